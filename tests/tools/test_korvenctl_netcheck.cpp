// korvenctl netcheck run as a program against the UST server farm (sim/ust_server.py) on
// loopback: the servers with their response times, the chosen server, public address and NAT
// class on success, and the exit codes for bad arguments, silent servers and time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;
using korven_test::runProgram;
using korven_test::SimProcess;

TEST(KorvenctlNetcheck, PrintsServersChoiceAndNatClass) {
  SimProcess farm("sim.ust_server", {"--addr", "127.0.0.1", "--addr", "127.0.0.2", "--server",
                                     "127.0.0.1,load=4,named=127.0.0.2", "--server", "127.0.0.2,load=2",
                                     "--withhold", "2,3"});
  ASSERT_TRUE(farm.ok());
  const std::string port = std::to_string(farm.port());
  ProgramResult r = runProgram(KORVENCTL_PATH, {"netcheck", "--server", "127.0.0.1:" + port});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // All three probes of the configured server were answered: three times, none missing.
  const std::string first = "server 127.0.0.1:" + port + " configured group=1 load=4 rtt_ms=";
  size_t at = r.out.find(first);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string times = r.out.substr(at + first.size(), r.out.find('\n', at) - at - first.size());
  EXPECT_EQ(std::count(times.begin(), times.end(), ','), 2) << times;
  EXPECT_EQ(times.find('-'), std::string::npos) << times;
  EXPECT_NE(r.out.find("server 127.0.0.2:" + port + " named group=1 load=2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("chosen 127.0.0.2:" + port + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("public 127.0.0.1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nat 4 port-restricted detail 0\n"), std::string::npos) << r.out;
}

TEST(KorvenctlNetcheck, ExitCodes) {
  SimProcess farm("sim.ust_server", {"--addr", "127.0.0.1", "--server", "127.0.0.1,silent"});
  ASSERT_TRUE(farm.ok());
  const std::string server = "127.0.0.1:" + std::to_string(farm.port());
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{"netcheck"}, 2, "needs --server"},
      {{"netcheck", "--server", "127.0.0.1:0"}, 2, "bad port"},
      {{"netcheck", "--server", server, "--timeout", "0"}, 2, "--timeout"},
      {{"netcheck", "--server", server, "--timeout", "1"}, 5, "no result within 1 s"},
      {{"netcheck", "--server", server}, 3, "no server answered"},
  };
  for (const Case& c : cases) {
    ProgramResult r = runProgram(KORVENCTL_PATH, c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
