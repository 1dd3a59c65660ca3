// korvenctl live by device id through a relay: the UST server simulator answers "relay only" and
// names the transfer server simulator, the device simulator attaches there and bridges the
// logical connection to a QXSP device simulator; the video file is the vector byte for byte.
#include <gtest/gtest.h>

#include <string>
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

TEST(KorvenctlRelay, LiveByDeviceIdThroughTheTransferServer) {
  SimProcess transfer("sim.transfer_server", {"--port", "0"});
  ASSERT_TRUE(transfer.ok());
  SimProcess ust("sim.ust_login", {"--port", "0", "--transfer", "127.0.0.1:" + std::to_string(transfer.port())});
  SimProcess qxsp("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(ust.ok());
  ASSERT_TRUE(qxsp.ok());
  ASSERT_TRUE(ust.command(R"({"cmd": "p2p", "relay_only": true})"));
  const std::string server = "127.0.0.1:" + std::to_string(ust.port());
  SimProcess dev("sim.p2p_device", {"--port", "0", "--server", server, "--id", "DEV-RLY", "--target",
                                    "127.0.0.1:" + std::to_string(qxsp.port())});
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(dev.waitFor("REGISTERED", 5000));
  const std::string h264 = ::testing::TempDir() + "/korvenctl_relay_" + std::to_string(getpid()) + ".h264";
  ProgramResult r = runProgram(
      KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--server", server, "--conn",
                       "VendorId=1009,DevId=DEV-RLY,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=admin123,"
                       "DevChNo=0",
                       "--seconds", "4", "--out", h264, "--quiet", "--timeout", "30000"});
  if (r.exitCode != 0)
    for (const std::string& l : dev.lines()) ADD_FAILURE() << "device simulator: " << l;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
  EXPECT_TRUE(ust.waitFor("TRANS DEV-RLY", 1000));
  EXPECT_TRUE(transfer.waitFor("PAIRED", 1000));
  EXPECT_TRUE(dev.waitFor("RELAY_ATTACHED", 1000));
  std::vector<uint8_t> units;
  for (const korven_test::AccessUnit& u : korven_test::liveAccessUnits())
    units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  EXPECT_TRUE(korven_test::readFileBytes(h264) == units) << "the video file is not the access units of the vector";
  remove(h264.c_str());
}

}  // namespace
