// korvenctl live against the HMCP device simulator (VendorId=1007 in the P2PGeneral form): the
// video file is the H.264 vector's access units one after another, and the WAV file holds exactly
// the samples of the A-law vector (the module hands the A-law up as it came; korvenctl decodes it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

TEST(KorvenctlHmcp, LiveRecordsTheVectors) {
  korven_test::SimProcess sim("sim.hmcp_device", {"--port", "0", "--video", korven_test::kLiveVideo, "--audio",
                                                  korven_test::kLiveAlaw, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  const std::string conn = "VendorId=1007,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=1,DevStreamNo=0";
  const std::string base = ::testing::TempDir() + "/korvenctl_hmcp_" + std::to_string(getpid());
  const std::string h264 = base + ".h264", wav = base + ".wav";
  const korven_test::ProgramResult r =
      korven_test::runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--conn", conn, "--seconds",
                                               "3", "--out", h264, "--audio", wav, "--data-dir",
                                               ::testing::TempDir(), "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key), 101 audio frames"), std::string::npos) << r.out;
  std::vector<uint8_t> units;
  for (const korven_test::AccessUnit& u : korven_test::liveAccessUnits())
    units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  EXPECT_TRUE(korven_test::readFileBytes(h264) == units) << "the video file is not the access units of the vector";
  const std::vector<uint8_t> w = korven_test::readFileBytes(wav);
  const std::vector<uint8_t> pcm = korven_test::readSourceFile(korven_test::kLiveAlawRef);
  ASSERT_EQ(w.size(), 44 + pcm.size());
  EXPECT_TRUE(std::vector<uint8_t>(w.begin() + 44, w.end()) == pcm) << "the WAV samples are not the vector's";
  remove(h264.c_str());
  remove(wav.c_str());
}

}  // namespace
