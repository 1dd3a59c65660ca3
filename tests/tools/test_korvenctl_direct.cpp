// korvenctl with --direct against the media-service simulator: live view, search, playback,
// download and talk through the direct camera, with the outputs compared to the committed vectors,
// the second address used when the first refuses, and the exit codes of the protocol-bus runs
// (3 unreachable, 4 wrong password, 2 bad arguments); the password is never printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::closedPort;
using korven_test::ProgramResult;
using korven_test::runProgram;
using korven_test::SimProcess;

// kPwd is the simulator's password, and noPassword checks that it never appears in any output.
const std::string kPwd = "pw-direct-secret";
// kConn has no DevIp or DevPort; every run supplies the address through --direct.
const std::string kConn = "VendorId=1009,DevUserName=admin,DevUserPwd=" + kPwd;

ProgramResult korvenctl(std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--lan-search-addr", "127.0.0.1"});
  return runProgram(KORVENCTL_PATH, args);
}

// readFile reads the whole file in 64 KiB chunks. A file that cannot be opened yields an empty
// vector, so the size and content checks fail instead of the test stopping.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

class KorvenctlDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>("sim.media_service",
                                       std::vector<std::string>{"--port", "0", "--user", "admin", "--password", kPwd});
    ASSERT_TRUE(sim->ok());
    addr = "127.0.0.1:" + std::to_string(sim->port());
    dir = ::testing::TempDir();
  }
  void noPassword(const ProgramResult& r) {
    EXPECT_EQ(r.out.find(kPwd), std::string::npos);
    EXPECT_EQ(r.err.find(kPwd), std::string::npos);
  }
  std::unique_ptr<SimProcess> sim;
  std::string addr, dir;
};

TEST_F(KorvenctlDirect, LiveAndDownloadWriteTheVector) {
  const std::vector<uint8_t> vector = korven_test::readSourceFile(korven_test::kLiveVideo);
  ASSERT_FALSE(vector.empty());
  // The first address refuses: the second is used.
  const std::string out = dir + "/direct_live.h264";
  // --direct takes a comma-separated list. The first entry is a closed port, so korvenctl must
  // move on to the second.
  ProgramResult r = korvenctl({"live", "--conn", kConn, "--direct", "127.0.0.1:" + std::to_string(closedPort()) + "," + addr,
                               "--seconds", "1", "--out", out, "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  noPassword(r);
  const std::vector<uint8_t> live = readFile(out);
  ASSERT_GT(live.size(), 1000u);
  // This passes when the live file's bytes equal the first live.size() bytes of the vector.
  EXPECT_TRUE(std::equal(live.begin(), live.end(), vector.begin())) << "the live file is a prefix of the vector";

  const std::string down = dir + "/direct_down.h264";
  r = korvenctl({"download", "--conn", kConn, "--direct", addr, "--file", "rec_0.h264", "--out", down, "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A download must give the whole vector, byte for byte.
  EXPECT_EQ(readFile(down), vector);
  // The simulator's DOWN line confirms which recording name reached it.
  EXPECT_TRUE(sim->waitFor("DOWN rec_0.h264", 1000));

  r = korvenctl({"playback", "--conn", kConn, "--direct", addr, "--file", "rec_1.h264", "--seconds", "1", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // For playback only the exit code and the simulator's PLAYFILE line with the requested name are
  // checked.
  EXPECT_TRUE(sim->waitFor("PLAYFILE rec_1.h264 0", 1000));
}

TEST_F(KorvenctlDirect, SearchAndTalk) {
  ProgramResult r = korvenctl({"search", "--conn", kConn, "--direct", addr, "--from", "2026-12-14 00:00:00", "--to",
                               "2026-12-14 23:59:59"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("rec_2.h264"), std::string::npos) << r.out;
  // The search lists each recording by name, then a total line.
  EXPECT_NE(r.out.find("total: 3 recordings"), std::string::npos) << r.out;

  // A WAV of 16-bit mono PCM: its samples reach the service unchanged.
  const std::vector<uint8_t> pcm = korven_test::readSourceFile("tests/data/live/tone_8k.s16");
  // 6400 bytes is 3200 16-bit samples, which is 0.4 s at 8000 Hz.
  ASSERT_GE(pcm.size(), 6400u);
  const std::string wav = dir + "/direct_talk.wav";
  {
    // The 44-byte header is written field by field. The RIFF size is 36 + n. The 16-byte fmt chunk
    // gives PCM format 1, one channel, 8000 Hz, a byte rate of 16000 (8000 × 2), a block align of
    // 2 and 16 bits. The data chunk size is n.
    FILE* f = fopen(wav.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint32_t n = 6400;
    auto le32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto le16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    le32(36 + n);
    fwrite("WAVEfmt ", 1, 8, f);
    le32(16);
    le16(1);
    le16(1);
    le32(8000);
    le32(16000);
    le16(2);
    le16(16);
    fwrite("data", 1, 4, f);
    le32(n);
    fwrite(pcm.data(), 1, n, f);
    fclose(f);
  }
  r = korvenctl({"talk", "--conn", kConn, "--direct", addr, "--wav", wav, "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string line;
  // The line count is taken before the talk command so that waitFor, given from, matches only what
  // the simulator prints afterward.
  const size_t from = sim->lines().size();
  ASSERT_TRUE(sim->command("{\"cmd\": \"talk\"}"));
  ASSERT_TRUE(sim->waitFor("TALKDATA ", 5000, &line, from));
  // Each byte becomes two hex digits, high nibble first, so 0x3c gives "3c". The TALKDATA line
  // must carry exactly the 6400 PCM bytes sent.
  static const char d[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < 6400; ++i) {
    hex += d[pcm[i] >> 4];
    hex += d[pcm[i] & 15];
  }
  EXPECT_EQ(line, "TALKDATA " + hex);
}

TEST_F(KorvenctlDirect, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  // The wrong password contains kPwd, so noPassword also proves that the mistyped password is not
  // echoed.
  const std::string bad = "VendorId=1009,DevUserName=admin,DevUserPwd=wrong-" + kPwd;
  // The cases are a wrong password (4), a closed port (3), an address without a port (2), a second
  // list entry with port 0 (2), and a download by time with --direct (2).
  const Case cases[] = {
      {{"live", "--conn", bad, "--direct", addr, "--seconds", "1"}, 4, "pwd error"},
      {{"live", "--conn", kConn, "--direct", "127.0.0.1:" + std::to_string(closedPort()), "--seconds", "1"}, 3,
       "Connect camera fail."},
      {{"live", "--conn", kConn, "--direct", "127.0.0.1"}, 2, "--direct wants HOST:PORT"},
      {{"live", "--conn", kConn, "--direct", addr + ",x:0"}, 2, "--direct wants HOST:PORT"},
      {{"download", "--conn", kConn, "--direct", addr, "--from", "2026-12-14 00:00:00", "--to", "2026-12-14 01:00:00"},
       2, "takes --file only"},
  };
  // Every case checks the exit code, the expected text on stderr, and that the password is absent
  // from both streams.
  for (const Case& c : cases) {
    const ProgramResult r = korvenctl(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.says << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    noPassword(r);
  }
}

}  // namespace
