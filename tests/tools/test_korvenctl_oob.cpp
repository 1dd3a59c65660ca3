// korvenctl live --media-mode 1 by device id: the camera's transport mode goes with its connect,
// the peer-to-peer device simulator sends the bridged QXSP device's media out of band, and the
// video file is still the vector byte for byte. A mode out of range is refused before anything
// starts.
#include <gtest/gtest.h>

#include <cstdio>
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

TEST(KorvenctlOob, LiveByDeviceIdWithTheMediaOutOfBand) {
  SimProcess ust("sim.ust_login", {"--port", "0"});
  SimProcess qxsp("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(ust.ok());
  ASSERT_TRUE(qxsp.ok());
  const std::string server = "127.0.0.1:" + std::to_string(ust.port());
  SimProcess dev("sim.p2p_device", {"--port", "0", "--server", server, "--id", "DEV-OOB", "--target",
                                    "127.0.0.1:" + std::to_string(qxsp.port()), "--fault", "not-local"});
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(dev.waitFor("REGISTERED", 5000));
  const std::string h264 = ::testing::TempDir() + "/korvenctl_oob_" + std::to_string(getpid()) + ".h264";
  const std::string conn = "VendorId=1009,DevId=DEV-OOB,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,"
                           "DevUserPwd=admin123,DevChNo=0";
  ProgramResult r = runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--server", server, "--conn",
                                                conn, "--media-mode", "1", "--seconds", "4", "--out", h264, "--quiet",
                                                "--timeout", "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
  std::string line;
  EXPECT_TRUE(dev.waitFor("OOB_MODE", 1000, &line));
  EXPECT_EQ(line.substr(line.size() - 2), " 1") << line;
  std::vector<uint8_t> units;
  for (const korven_test::AccessUnit& u : korven_test::liveAccessUnits())
    units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  EXPECT_TRUE(korven_test::readFileBytes(h264) == units) << "the video file is not the access units of the vector";
  remove(h264.c_str());

  r = runProgram(KORVENCTL_PATH, {"live", "--conn", conn, "--media-mode", "8"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--media-mode must be a whole number from 0 to 7"), std::string::npos) << r.err;
}

}  // namespace
