// korvenctl map against the UST and peer-to-peer device simulators: a line per mapping, the
// device states, the mappings removed at the end; no server login is exit code 5; bad arguments
// are refused before anything starts. korvenctl bestsrv against the best-server endpoint
// simulator, and a host name that cannot resolve inside a namespace without a resolver.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;
using korven_test::runProgram;
using korven_test::SimProcess;

// Whether a line of out starts with prefix and goes on with a port number and " mode ".
bool hasMapLine(const std::string& out, const std::string& prefix) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t digits = line.find_first_not_of("0123456789", prefix.size());
    if (digits > prefix.size() && digits != std::string::npos && line.compare(digits, 6, " mode ") == 0) return true;
  }
  return false;
}

ProgramResult korvenctl(std::vector<std::string> args, int timeoutMs = 60000) {
  if (args.front() == "map") args.insert(args.begin() + 1, {"--lan-search-addr", "127.0.0.1"});
  return runProgram(KORVENCTL_PATH, args, timeoutMs);
}

TEST(KorvenctlMap, MapsEachGroupShowsStatesAndRemovesThem) {
  SimProcess ust("sim.ust_login", {"--port", "0", "--quiet"});
  ASSERT_TRUE(ust.ok());
  const std::string server = "127.0.0.1:" + std::to_string(ust.port());
  SimProcess dev("sim.p2p_device", {"--port", "0", "--quiet", "--server", server, "--id", "DEV-MAP", "--fault",
                                    "not-local"});
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(dev.waitFor("REGISTERED", 5000));
  ASSERT_TRUE(ust.command("{\"cmd\": \"dev\", \"id\": \"DEV-MAP\", \"state\": 1}"));
  const ProgramResult r = korvenctl({"map", "--server", server, "--dev", "DEV-MAP", "--channel", "2", "--dev",
                                     "DEV-MAP", "--dest", "10.0.0.5:80", "--states", "--seconds", "3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(hasMapLine(r.out, "map DEV-MAP channel 2 127.0.0.1:")) << r.out;
  EXPECT_TRUE(hasMapLine(r.out, "map DEV-MAP 10.0.0.5:80 127.0.0.1:")) << r.out;
  EXPECT_NE(r.out.find("state DEV-MAP 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mappings removed"), std::string::npos) << r.out;
}

TEST(KorvenctlMap, NoServerLoginIsFive) {
  const ProgramResult r =
      korvenctl({"map", "--server", "127.0.0.1:" + std::to_string(korven_test::closedPort()), "--dev", "DEV-X",
                 "--channel", "0", "--timeout", "500", "--seconds", "1"});
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_NE(r.err.find("no server login"), std::string::npos) << r.err;
}

TEST(KorvenctlMap, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"map", "--server", "127.0.0.1", "--dev", "D"},                                     // no target
      {"map", "--server", "127.0.0.1", "--dev", "D", "--channel", "1", "--dest", "1.2.3.4:5"},  // both
      {"map", "--server", "127.0.0.1", "--channel", "1", "--dev", "D"},                   // before --dev
      {"map", "--server", "127.0.0.1", "--dev", "D", "--dest", "host.example:80"},        // not IPv4
      {"map", "--server", "127.0.0.1", "--dev", "D", "--channel", "1", "--port", "0"},    // port 0
      {"map", "--dev", "D", "--channel", "1"},                                             // no server
      {"bestsrv", "127.0.0.1"},
      {"bestsrv", "127.0.0.1", "70000"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = korvenctl(c, 10000);
    std::string line;
    for (const auto& a : c) line += a + " ";
    EXPECT_EQ(r.exitCode, 2) << line << r.err;
  }
}

TEST(KorvenctlBestsrv, PrintsTheServerOrTheCode) {
  SimProcess sim("sim.best_server", {"--port", "0", "--quiet"});
  ASSERT_TRUE(sim.ok());
  const std::string port = std::to_string(sim.port());
  ProgramResult r = korvenctl({"bestsrv", "127.0.0.1", port});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "10.1.2.3 7000\n");
  ASSERT_TRUE(sim.command("{\"cmd\": \"set\", \"e\": 404}"));
  r = korvenctl({"bestsrv", "127.0.0.1", port});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "error 404: the service answered with this code\n");
  EXPECT_EQ(sim.count("MISMATCH"), 0u);
}

// Inside a namespace that holds only loopback no resolver is reachable: a host name gives 501,
// and no query can leave the machine. Skipped where no such namespace can be made (the name is
// then never looked up).
TEST(KorvenctlBestsrv, AnUnresolvableHostIs501) {
  const std::string netns = korven_test::sourceDir() + "/scripts/netns_run";
  const ProgramResult probe = runProgram(netns, {"/bin/sh", "-c", "echo $KORVEN_PRIVATE_NETNS"}, 10000);
  if (probe.out != "1\n") GTEST_SKIP() << "no private network namespace here";
  const ProgramResult r = runProgram(netns, {KORVENCTL_PATH, "bestsrv", "korven-best.invalid", "80"}, 30000);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "error 501: the host name did not resolve\n");
}

}  // namespace
