// korvenctl login and devstate run as programs against the login simulator (sim/ust_login.py) on
// loopback: the states as they change and the facts of the login, the device states, and the exit
// codes for bad arguments and a server that does not answer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;
using korven_test::runProgram;
using korven_test::SimProcess;

// By address the server is checked as the UST server first; by host name the network check
// (server test and NAT classification, answered on the login port) comes first. Either way the
// states end in 7, the facts of the login follow and a pushed device state is printed.
TEST(KorvenctlLogin, ShowsTheStatesThenTheLoginAndPushes) {
  SimProcess sim("sim.ust_login", {"--port", "0", "--client-id", "CLIENT-CTL", "--auth", "127.0.0.1:9712"});
  ASSERT_TRUE(sim.ok());
  const std::string port = std::to_string(sim.port());
  struct Case {
    std::string host;
    const char* via;  // a state the login must be seen in first (the UST check path is too quick)
    const char* nat;
  } cases[] = {
      {"127.0.0.1", nullptr, "nat 0 0\n"},
      {"localhost", "state 2\n", "nat 2 0\n"},
  };
  size_t regs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ProgramResult r;
    std::thread run([&] { r = runProgram(KORVENCTL_PATH, {"login", "--server", c.host + ":" + port, "--seconds", "3"}); });
    const bool in = sim.waitCount("REQ 140003", ++regs, 3000);
    if (in) {
      EXPECT_TRUE(sim.command(R"({"cmd": "push_state", "id": "CAM-9", "state": 1})"));
    }
    run.join();
    ASSERT_TRUE(in);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t s7 = r.out.find("state 7\n");
    ASSERT_NE(s7, std::string::npos) << r.out;
    if (c.via) {
      EXPECT_LT(r.out.find(c.via), s7) << r.out;
    }
    EXPECT_EQ(r.out.rfind("state "), s7) << "no change after the login: " << r.out;
    EXPECT_NE(r.out.find("client CLIENT-CTL\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ust 127.0.0.1:" + port + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("auth 127.0.0.1:9712\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.nat), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("public 127.0.0.1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("push CAM-9 1\n"), std::string::npos) << r.out;
  }
}

TEST(KorvenctlLogin, DevstatePrintsEachDevice) {
  SimProcess sim("sim.ust_login", {"--port", "0", "--dev", "CAM-1=1", "--dev", "CAM-3=1"});
  ASSERT_TRUE(sim.ok());
  const std::string server = "127.0.0.1:" + std::to_string(sim.port());
  ProgramResult r = runProgram(KORVENCTL_PATH, {"devstate", "--server", server, "CAM-1", "CAM-2", "CAM-3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "CAM-1 1\nCAM-2 0\nCAM-3 1\n");
}

TEST(KorvenctlLogin, ExitCodes) {
  SimProcess sim("sim.ust_login", {"--port", "0", "--fault", "refuse"});
  ASSERT_TRUE(sim.ok());
  const std::string server = "127.0.0.1:" + std::to_string(sim.port());
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{"login"}, 2, "needs --server"},
      {{"login", "--server", "127.0.0.1:0"}, 2, "bad --server"},
      {{"login", "--server", server, "--seconds", "0"}, 2, "--seconds"},
      {{"login", "--server", server, "--active-secs", "0"}, 2, "--active-secs"},
      {{"devstate", "--server", server}, 2, "device ids"},
      {{"devstate", "--server", server, "--timeout", "1", "CAM-1"}, 3, "not logged in"},
      {{"login", "--server", server, "--seconds", "1"}, 3, "not logged in"},
  };
  for (const Case& c : cases) {
    ProgramResult r = runProgram(KORVENCTL_PATH, c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// With --server, search (and live, which shares the set-up) logs the bus in to the server
// before it reaches the device; a bad --server is refused before anything starts.
TEST(KorvenctlLogin, SearchLogsInToTheServerFirst) {
  SimProcess ust("sim.ust_login", {"--port", "0"});
  SimProcess dev("sim.qxsp_device", {"--port", "0", "--recordings", "2"});
  ASSERT_TRUE(ust.ok());
  ASSERT_TRUE(dev.ok());
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(dev.port()) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0";
  ProgramResult r = runProgram(KORVENCTL_PATH, {"search", "--lan-search-addr", "127.0.0.1", "--server",
                                                "127.0.0.1:" + std::to_string(ust.port()), "--conn", conn, "--from",
                                                "2024-03-01 00:00:00", "--to", "2024-03-02 00:00:00"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("total: 2 recordings"), std::string::npos) << r.out;
  EXPECT_TRUE(ust.waitFor("REQ 140003", 2000)) << "the bus registered with the server";
  r = runProgram(KORVENCTL_PATH, {"live", "--server", "127.0.0.1:0", "--conn", conn});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--server takes HOST[:PORT]"), std::string::npos) << r.err;
}

// live by device id: the bus logs in, the device is reached peer-to-peer through the device
// simulator, which bridges to a QXSP device simulator; the video file is the vector byte for
// byte. A device the server reports off line ends with 3 and the camera's text.
TEST(KorvenctlLogin, LiveByDeviceIdOverPeerToPeer) {
  SimProcess ust("sim.ust_login", {"--port", "0"});
  SimProcess qxsp("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(ust.ok());
  ASSERT_TRUE(qxsp.ok());
  const std::string server = "127.0.0.1:" + std::to_string(ust.port());
  // On loopback the device also answers the tests sent to its local address; it says it is not on
  // the client's LAN, so the connection goes peer-to-peer.
  SimProcess dev("sim.p2p_device", {"--port", "0", "--server", server, "--id", "DEV-CTL", "--target",
                                    "127.0.0.1:" + std::to_string(qxsp.port()), "--fault", "not-local"});
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(dev.waitFor("REGISTERED", 5000));
  const std::string h264 = ::testing::TempDir() + "/korvenctl_p2p_" + std::to_string(getpid()) + ".h264";
  auto conn = [](const char* id) {
    return std::string("VendorId=1009,DevId=") + id +
           ",DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=admin123,DevChNo=0";
  };
  ProgramResult r = runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--server", server, "--conn",
                                                conn("DEV-CTL"), "--seconds", "4", "--out", h264, "--quiet",
                                                "--timeout", "30000"});
  if (r.exitCode != 0)
    for (const std::string& l : dev.lines()) ADD_FAILURE() << "device simulator: " << l;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("connect: P2P (by device id through the server), "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
  EXPECT_TRUE(ust.waitFor("SETUP DEV-CTL", 1000));
  EXPECT_TRUE(dev.waitFor("LCONN", 1000));
  std::vector<uint8_t> units;
  for (const korven_test::AccessUnit& u : korven_test::liveAccessUnits())
    units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  EXPECT_TRUE(korven_test::readFileBytes(h264) == units) << "the video file is not the access units of the vector";
  remove(h264.c_str());

  r = runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--server", server, "--conn",
                                  conn("DEV-GONE"), "--seconds", "1", "--timeout", "30000"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("dev offline"), std::string::npos) << r.err;
}

}  // namespace
