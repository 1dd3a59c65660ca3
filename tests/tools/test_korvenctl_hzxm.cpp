// korvenctl against the HZXM device simulator (VendorId=2060): live records the vectors the
// simulator streams (the video file is the H.264 vector's access units one after another, the WAV
// file holds exactly the samples of the A-law vector), and talk sends a WAV file that reaches the
// device as A-law.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "korvenctl_live_check.h"
#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

std::string conn(unsigned short port) {
  return "VendorId=2060,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
         ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
}

TEST(KorvenctlHzxm, LiveRecordsTheVectors) {
  korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo,
                                                  "--audio", korven_test::kLiveAlaw, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  korven_test::expectLiveRecordsTheVectors(conn(sim.port()), "hzxm");
}

// A WAV file of 16-bit mono PCM at 8000 Hz holding pcmBytes bytes of samples.
void writeTalkWav(const std::string& path, uint32_t pcmBytes) {
  std::vector<uint8_t> h(44, 0);
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  memcpy(h.data(), "RIFF", 4);
  le(4, 36 + pcmBytes, 4);
  memcpy(h.data() + 8, "WAVEfmt ", 8);
  le(16, 16, 4);
  le(20, 1, 2);
  le(22, 1, 2);
  le(24, 8000, 4);
  le(28, 16000, 4);
  le(32, 2, 2);
  le(34, 16, 2);
  memcpy(h.data() + 36, "data", 4);
  le(40, pcmBytes, 4);
  h.resize(44 + pcmBytes, 0x10);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(h.data(), 1, h.size(), f);
  fclose(f);
}

TEST(KorvenctlHzxm, TalkReachesTheDeviceAsAlaw) {
  korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0", "--quiet"});
  ASSERT_TRUE(sim.ok());
  // 0.5 s of 16-bit mono PCM at 8000 Hz: 4000 A-law bytes at the device.
  const std::string path = ::testing::TempDir() + "/korvenctl_hzxm_talk_" + std::to_string(getpid()) + ".wav";
  writeTalkWav(path, 8000);
  const korven_test::ProgramResult r = korven_test::runProgram(
      KORVENCTL_PATH, {"talk", "--lan-search-addr", "127.0.0.1", "--conn", conn(sim.port()), "--wav", path,
                       "--timeout", "5000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The live view takes the second connection, the talk the third.
  EXPECT_TRUE(sim.waitFor("TALKCLAIM 3 0 G711_ALAW 8 8000 128", 5000));
  EXPECT_TRUE(sim.waitFor("TALKFMT 3 14 2", 5000));
  EXPECT_TRUE(korven_test::eventually(
      [&] { return sim.command("{\"cmd\": \"talkbytes\"}") && sim.waitFor("TALKBYTES 4000", 200); }, 5000));
  EXPECT_EQ(r.out.find("admin123"), std::string::npos);
  remove(path.c_str());
}

// A device that takes the talk claim and then refuses the talk start: korvenctl stops sending,
// names the reason and exits 6 instead of reporting the talk done. A claim refused fails the
// start itself the same way.
TEST(KorvenctlHzxm, TalkRefusedByTheDeviceExitsSix) {
  struct Case {
    const char* fault;
    const char* value;
    const char* step;  // the step korvenctl names
  };
  const Case cases[] = {{"--talk-ret", "101", "send talk audio failed: Start talk: Not support operate."},
                        {"--talk-claim-ret", "101", "start talk failed:"}};
  const std::string path = ::testing::TempDir() + "/korvenctl_hzxm_refused_" + std::to_string(getpid()) + ".wav";
  writeTalkWav(path, 32000);  // 2 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0", "--quiet", c.fault, c.value});
    ASSERT_TRUE(sim.ok());
    const korven_test::ProgramResult r = korven_test::runProgram(
        KORVENCTL_PATH, {"talk", "--lan-search-addr", "127.0.0.1", "--conn", conn(sim.port()), "--wav", path,
                         "--timeout", "5000"});
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.err.find(c.step), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("talk: done"), std::string::npos) << r.out;
  }
  remove(path.c_str());
}

// korvenctl search against the simulator's recordings (one per kind, each one pass of the video
// vector): a line each with its recording name, then the total. Without --type the search asks
// for every video recording (Type "h264", Event "*").
TEST(KorvenctlHzxm, SearchListsTheRecordings) {
  korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0", "--video", korven_test::kLiveVideo});
  ASSERT_TRUE(sim.ok());
  const korven_test::ProgramResult r = korven_test::runProgram(
      KORVENCTL_PATH, {"search", "--lan-search-addr", "127.0.0.1", "--conn", conn(sim.port()), "--from",
                       "2024-05-06 00:00:00", "--to", "2024-05-06 23:59:59", "--data-dir", ::testing::TempDir(),
                       "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t kb = (korven_test::readSourceFile(korven_test::kLiveVideo).size() + 1023) / 1024;
  char line[160];
  snprintf(line, sizeof line, "2024-05-06 10:00:00  2024-05-06 10:00:04       4 s  %10zu bytes  type 1  XMRF[", kb * 1024);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  for (const char* kind : {"[R]", "[A]", "[M]", "[H]"}) EXPECT_NE(r.out.find(kind), std::string::npos) << kind;
  EXPECT_NE(r.out.find("total: 4 recordings, 16 s"), std::string::npos) << r.out;
  EXPECT_TRUE(sim.waitFor("SEARCH 0 2024-05-06 00:00:00 2024-05-06 23:59:59 h264 *", 5000));
}

// A download by time is no order of the HZXM module: korvenctl is told at once ("Not support
// operate", exit 6) instead of waiting out the call's time-out, and the device sees nothing of it.
TEST(KorvenctlHzxm, DownloadByTimeIsRefusedAtOnce) {
  korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0", "--video", korven_test::kLiveVideo});
  ASSERT_TRUE(sim.ok());
  const std::string h264 = ::testing::TempDir() + "/korvenctl_hzxm_bytime" + std::to_string(getpid()) + ".h264";
  const auto t0 = std::chrono::steady_clock::now();
  const korven_test::ProgramResult r = korven_test::runProgram(
      KORVENCTL_PATH, {"download", "--lan-search-addr", "127.0.0.1", "--conn", conn(sim.port()), "--from",
                       "2024-05-06 10:00:00", "--to", "2024-05-06 10:00:04", "--out", h264, "--data-dir",
                       ::testing::TempDir(), "--quiet", "--timeout", "20000"});
  EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("Not support operate"), std::string::npos) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  remove(h264.c_str());
}

// korvenctl playback and download of the first recording search lists: both write the vector's
// access units, the playback to the end frame, the download until the device's notice says done.
TEST(KorvenctlHzxm, PlaybackAndDownloadWriteTheVector) {
  korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo,
                                                  "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  const korven_test::ProgramResult s = korven_test::runProgram(
      KORVENCTL_PATH, {"search", "--lan-search-addr", "127.0.0.1", "--conn", conn(sim.port()), "--from",
                       "2024-05-06 00:00:00", "--to", "2024-05-06 23:59:59", "--data-dir", ::testing::TempDir(),
                       "--quiet"});
  ASSERT_EQ(s.exitCode, 0) << s.err;
  const size_t at = s.out.find("XMRF[");
  ASSERT_NE(at, std::string::npos) << s.out;
  const std::string name = s.out.substr(at, s.out.find('\n', at) - at);
  std::vector<uint8_t> units;
  for (const korven_test::AccessUnit& u : korven_test::liveAccessUnits())
    units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  for (const char* cmd : {"playback", "download"}) {
    SCOPED_TRACE(cmd);
    const std::string h264 = ::testing::TempDir() + "/korvenctl_hzxm_" + cmd + std::to_string(getpid()) + ".h264";
    const korven_test::ProgramResult r = korven_test::runProgram(
        KORVENCTL_PATH, {cmd, "--lan-search-addr", "127.0.0.1", "--conn", conn(sim.port()), "--file", name, "--out",
                         h264, "--data-dir", ::testing::TempDir(), "--quiet", "--seconds", "30"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("to the end"), std::string::npos) << r.out;
    EXPECT_TRUE(korven_test::readFileBytes(h264) == units) << "the video file is not the access units of the vector";
    remove(h264.c_str());
  }
}

}  // namespace
