// korvenctl account against the account server simulator: the device tree with the devices'
// states, JSON lines, the sign-out, and the exit codes of a wrong password, an unreachable server
// and a missing password; the password never shows in what korvenctl prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;

// Each test gets its own account server simulator and a users file for it. The file holds one user
// whose tree has three nodes: a root, a device under it, and a node under that device with the
// same device id.
class KorvenctlAccountVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrently running test binaries from sharing one file in
    // the common temp directory.
    users_ = ::testing::TempDir() + "/korvenctl_account_" + std::to_string(getpid()) + ".json";
    std::ofstream(users_) << R"({"users": {"alice": {"password": "acct-pw-secret", "nodes": [
      {"id": 1, "parent": 0, "type": 0, "name": "home"},
      {"id": 2, "parent": 1, "type": 1, "name": "door", "dev_id": "QX0001", "vendor": 1009, "conn_mode": 2},
      {"id": 4, "parent": 2, "type": 2, "name": "lens", "dev_id": "QX0001", "vendor": 1009, "conn_mode": 2}]}}})";
    // Port 0 lets the simulator pick a free port, and sim_->port() reads it back for each run.
    sim_ = std::make_unique<korven_test::SimProcess>("sim.account_server",
                                                     std::vector<std::string>{"--port", "0", "--users", users_});
    ASSERT_TRUE(sim_->ok());
  }
  void TearDown() override { remove(users_.c_str()); }
  // account() runs korvenctl account as alice with a 3 s timeout, appending extra. It targets the
  // fixture's simulator, or port when that is nonzero. After every run it checks that the password
  // text appears in neither stdout nor stderr.
  ProgramResult account(const std::string& pwd, std::vector<std::string> extra, unsigned short port = 0) {
    std::vector<std::string> args = {"account", "--lan-search-addr", "127.0.0.1", "--server",
                                     "127.0.0.1:" + std::to_string(port ? port : sim_->port()), "--user", "alice",
                                     "--timeout", "3000"};
    args.insert(args.end(), extra.begin(), extra.end());
    // An empty pwd leaves the variable unset, and the missing-password case depends on that.
    if (!pwd.empty()) setenv("KORVEN_ACCOUNT_PWD", pwd.c_str(), 1);
    ProgramResult r = korven_test::runProgram(KORVENCTL_PATH, args);
    // The variable is cleared after each run so that a password set by one call cannot carry into
    // the next.
    unsetenv("KORVEN_ACCOUNT_PWD");
    EXPECT_EQ((r.out + r.err).find("acct-pw-secret"), std::string::npos);
    return r;
  }
  std::string users_;
  std::unique_ptr<korven_test::SimProcess> sim_;
};

TEST_F(KorvenctlAccountVerb, PrintsTheTreeWithStatesAndSignsOut) {
  ProgramResult r = account("acct-pw-secret", {"--logout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The tree is indented two spaces per level. Device nodes add their device id and state in
  // brackets.
  EXPECT_NE(r.out.find("1 home\n  2 door  [QX0001, online]\n    4 lens  [QX0001, online]\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("account alice: 3 nodes"), std::string::npos) << r.out;
  // With --logout, the simulator must log this request line within 5 s.
  EXPECT_TRUE(sim_->waitFor("REQ 30104 4", 5000));
  // A second login with --json prints one JSON object per node, each on its own line.
  r = account("acct-pw-secret", {"--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("{\"node\":4,\"parent\":2,\"type\":2,\"name\":\"lens\",\"devId\":\"QX0001\",\"state\":\"online\"}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(KorvenctlAccountVerb, ExitCodes) {
  // A wrong password ends with 4, a closed port with 3, and no password with 2 and a message
  // naming the variable.
  EXPECT_EQ(account("wrong", {}).exitCode, 4);
  EXPECT_EQ(account("acct-pw-secret", {}, korven_test::closedPort()).exitCode, 3);
  const ProgramResult r = account("", {});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("KORVEN_ACCOUNT_PWD"), std::string::npos);
  // A --server without a port and with no password set also ends with 2.
  EXPECT_EQ(korven_test::runProgram(KORVENCTL_PATH, {"account", "--server", "127.0.0.1", "--user", "a"}).exitCode, 2);
}

}  // namespace
