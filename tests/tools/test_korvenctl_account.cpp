// korvenctl arm, records, share and thumb run as programs against the account server simulator
// on loopback: one line per result, the server's state changed as asked, and the exit codes for
// bad arguments, a refused sign-in, an unreachable server and a refused request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "sim_process.h"

namespace {

using korven_test::ProgramResult;
using korven_test::runProgram;
using korven_test::SimProcess;

// Each test gets its own account server, seeded from a JSON users file, with the sign-in password
// in KORVEN_PASSWORD so it never appears among the arguments; run() appends the account, user,
// loopback search address and timeout options after the test's own arguments.
class KorvenctlAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps test processes that run at the same time from sharing one users file.
    users_ = ::testing::TempDir() + "/korvenctl_account_" + std::to_string(getpid()) + ".json";
    // The seed state that the cases read and change: alice with password "secret", D1 armed with
    // one notify and one action entry, records R1 and R2 six days apart, a granter for D1, and
    // thumbnails CAM1 and CAM2, where CAM2's url is empty.
    std::ofstream(users_) << R"({"users": {"alice": {"password": "secret", "nodes": []}},
      "arm": {"D1": {"armed": 1, "arm_state": 1, "notify": [[1, "mail@x"]], "actions": [[1, 2, 3, 4, 5]]}},
      "records": [
        {"id": "R1", "dev_id": "D1", "dev_name": "door", "type": 1, "state": 0, "time": [2026, 12, 14, 10, 0, 0],
         "value": 3, "info": "motion"},
        {"id": "R2", "dev_id": "D1", "dev_name": "door", "type": 2, "state": 1, "time": [2026, 12, 20, 8, 30, 0],
         "value": 0, "info": "probe"}],
      "granters": {"D1": "owner"},
      "thumbs": {"CAM1": {"url": "http://127.0.0.1/1.jpg", "flag": 1, "value": 2, "user": "alice"},
                 "CAM2": {"url": "", "flag": 0, "value": 0, "user": "alice"}}})";
    // Port 0 lets the simulator choose a free port, which sim_->port() reports. If the simulator
    // fails to start, the ASSERT stops the test before any case runs.
    sim_ = std::make_unique<SimProcess>("sim.account_server", std::vector<std::string>{"--port", "0", "--users", users_});
    ASSERT_TRUE(sim_->ok());
    setenv("KORVEN_PASSWORD", "secret", 1);
  }
  void TearDown() override {
    // ExitCodes unsets and resets this variable, so clearing it here keeps the next test from
    // inheriting it.
    unsetenv("KORVEN_PASSWORD");
    unlink(users_.c_str());
  }
  // Runs korvenctl with the account options (and the loopback broadcast target) after args.
  ProgramResult run(std::vector<std::string> args, const std::string& port = "") {
    // An empty port means the fixture's own server; ExitCodes passes the port of a stopped server
    // instead.
    for (const std::string& a : {std::string("--account"), "127.0.0.1:" + (port.empty() ? std::to_string(sim_->port()) : port),
                                 std::string("--user"), std::string("alice"), std::string("--lan-search-addr"),
                                 std::string("127.0.0.1"), std::string("--timeout"), std::string("3000")})
      args.push_back(a);
    return runProgram(KORVENCTL_PATH, args);
  }

  std::string users_;
  std::unique_ptr<SimProcess> sim_;
};

// The cases share one server and run in order, so each depends on the ones before it: arm off and
// then on, share then list then cancel, and the last listing shows total 0 only because
// --delete-all ran just before it.
TEST_F(KorvenctlAccount, EachVerbPrintsOneLinePerResultAndChangesTheServer) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
    // Null for the cases that only read, where the printed output alone is checked.
    const char* event;  // what the server saw, when it keeps state
  } cases[] = {
      {{"arm", "D1", "info"}, "device D1 armed 1 arm_state 1 notify_state 0 action_state 0\nnotify 1 mail@x\naction 1 2 3 4 5\n",
       nullptr},
      {{"arm", "D1", "off"}, "disarmed D1\n", "ARM CTRL D1 0"},
      {{"arm", "D1", "on"}, "armed D1\n", "ARM CTRL D1 1"},
      {{"records", "D1"},
       "record R1 2026-12-14 10:00:00 type 1 state 0 value 3 door: motion\n"
       "record R2 2026-12-20 08:30:00 type 2 state 1 value 0 door: probe\ntotal 2\n",
       "RECORDS D1 0 2"},
      {{"records", "D1", "--from", "2026-12-15 00:00:00", "--to", "2026-12-31 00:00:00"},
       "record R2 2026-12-20 08:30:00 type 2 state 1 value 0 door: probe\ntotal 1\n", "RECORDS D1 1 1"},
      {{"records", "D1", "--delete", "R1"}, "deleted R1\n", "RECORD DELETE R1"},
      {{"share", "D1", "bob", "1,2"}, "granted D1 bob 1,2\n", "GRANT D1 bob 1,2"},
      {{"share", "D1", "--list"}, "accepter bob 1,2\ngranter owner\n", nullptr},
      {{"share", "D1", "--cancel", "bob"}, "cancelled D1 bob\n", "UNGRANT D1 bob"},
      {{"thumb", "CAM1"}, "thumb CAM1 1 http://127.0.0.1/1.jpg\n", nullptr},
      {{"thumb", "--all"}, "thumb CAM1 1 http://127.0.0.1/1.jpg\nthumb CAM2 0 -\n", nullptr},
      {{"records", "D1", "--delete-all"}, "deleted all D1\n", "RECORD DELETE_ALL D1"},
      {{"records", "D1"}, "total 0\n", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    const ProgramResult r = run(k.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole of standard output must match exactly.
    EXPECT_EQ(r.out, k.out);
    if (k.event) {
      // This checks that the server recorded the change, not just that korvenctl printed success.
      EXPECT_TRUE(sim_->waitFor(k.event, 3000)) << k.event;
    }
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
  }
}

// Covers 2 for bad arguments or no password, 4 for a refused sign-in, 6 for a refused request or
// malformed answer, 5 for no answer and 3 when nothing listens.
TEST_F(KorvenctlAccount, ExitCodes) {
  // Bad arguments never reach the server.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"arm", "D1", "maybe"}, {"arm", "D1"}, {"records", "D1", "--from", "2026-12-15 00:00:00"},
           {"records", "D1", "--from", "yesterday", "--to", "today"}, {"share", "D1", "bob"},
           {"thumb", "CAM1", "--all"}, {"thumb", "CAM1", "--password", "secret"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    EXPECT_EQ(run(args).exitCode, 2);
  }
  // No CONN line shows that none of the bad-argument runs connected.
  EXPECT_EQ(sim_->count("CONN"), 0u);
  // No password in the environment.
  unsetenv("KORVEN_PASSWORD");
  EXPECT_EQ(run({"arm", "D1", "info"}).exitCode, 2);
  // A refused sign-in.
  setenv("KORVEN_PASSWORD", "wrong", 1);
  ProgramResult r = run({"arm", "D1", "info"});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("Wrong password"), std::string::npos) << r.err;
  // The wrong password itself must not be echoed back.
  EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;
  setenv("KORVEN_PASSWORD", "secret", 1);
  // A refused request, a malformed answer and no answer.
  ASSERT_TRUE(sim_->command(R"({"cmd": "reply", "func": 197151, "result": 33, "times": 1})"));  // 0x3021f
  EXPECT_EQ(run({"arm", "D1", "on"}).exitCode, 6);
  ASSERT_TRUE(sim_->command(R"({"cmd": "answer_fault", "func": 197152, "count": 5})"));  // 0x30220
  r = run({"records", "D1"});
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_NE(r.err.find("iRespDataLen error"), std::string::npos) << r.err;
  // This request goes unanswered, so the 3000 ms timeout runs out and the run ends with 5.
  ASSERT_TRUE(sim_->command(R"({"cmd": "reply", "func": 197904, "action": "never", "times": 1})"));  // 0x30510
  EXPECT_EQ(run({"thumb", "CAM1"}).exitCode, 5);
  // Nobody listens.
  SimProcess gone("sim.account_server", {"--port", "0"});
  ASSERT_TRUE(gone.ok());
  const std::string port = std::to_string(gone.port());
  gone.stop();
  EXPECT_EQ(run({"arm", "D1", "info"}, port).exitCode, 3);
}

}  // namespace
