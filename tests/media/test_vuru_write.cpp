// The container writers: a container written from the live-view vectors reads back through the
// simulator's independent reader record for record and through our parser frame for frame; head
// fields; refused arguments; and writes that fail or stop short leave counts and files that agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "media/vuru.h"
#include "tests/media/vuru_fixture.h"
#include "tests/support/live_vectors.h"
#include "tests/support/test_support.h"

namespace {

using vuru_test::Bytes;
using vuru_test::Harness;

int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void setPath(char* dst, const std::string& path) { snprintf(dst, NPC_D_VURU_PATH_LEN, "%s", path.c_str()); }

NPC_S_VURU_GEN_INFO genIn(const vuru_test::TempDir& dir) {
  NPC_S_VURU_GEN_INFO gen{};
  setPath(gen.sFileName, dir / "out.vuru");
  setPath(gen.sMediaTmpFileName, dir / "media.tmp");
  setPath(gen.sIndexTmpFileName, dir / "index.tmp");
  return gen;
}

// The head fields as the simulator's reader prints them (HEAD line) or null.
struct SimRead {
  int exitCode;
  std::vector<std::string> lines;
};

SimRead simRead(const std::string& file) {
  const auto r = vuru_test::runSim({"read", file});
  SimRead out{r.exitCode, {}};
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.lines.push_back(line);
  return out;
}

std::string hex64(uint64_t v) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST(VuruWrite, VectorsReadBackThroughSimulatorAndParser) {
  vuru_test::TempDir dir;
  NPC_S_VURU_GEN_INFO gen = genIn(dir);
  gen.ucVideoFlag = 1;
  gen.tVideoDesc[0] = {4, {0x80, 2, 0, 0, 0x68, 1, 0, 0, 25, 0, 0, 0, 0x20, 3, 0, 0}};
  gen.ucAudioFlag = 1;
  gen.tAudioDesc[0] = {2, 16, 8000, 1};
  gen.tAudioDesc[3] = {3, 16, 16000, 2};
  gen.qwStartTimeMs = 1700000000000;
  gen.qwEndTimeMs = gen.qwStartTimeMs + 4999;

  const auto units = korven_test::liveAccessUnits();
  const Bytes alaw = korven_test::readSourceFile(korven_test::kLiveAlaw);
  ASSERT_EQ(units.size(), 100u);
  struct Rec {
    int kind;
    uint32_t time;
    Bytes payload;
    int codec;
    Bytes frame;  // what the parser delivers
  };
  std::vector<Rec> recs;
  std::vector<std::string> index;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t t = static_cast<uint32_t>(i * 40);
    const Bytes& au = units[i].bytes;
    ASSERT_TRUE(au.size() > 4 && au[0] == 0 && au[1] == 0 && au[2] == 0 && au[3] == 1);
    const Bytes payload(au.begin() + 4, au.end());
    if (units[i].key) {
      uint8_t off[4];
      const uint32_t at = static_cast<uint32_t>(gen.qwMediaSize);
      memcpy(off, &at, 4);
      ASSERT_EQ(NPC_VURU_TF_WriteINode(&gen, 0, t, off, 4), 0);
      index.push_back("INDEX IV " + std::to_string(t) + " 4 " + hex64(vuru_test::fnv1a64(off, 4)));
    }
    ASSERT_EQ(NPC_VURU_TF_WriteVideoData(&gen, 0, t, payload.data(), static_cast<int>(payload.size())), 0);
    recs.push_back({2, t, payload, 4, au});
    const Bytes chunk(alaw.begin() + static_cast<long>(i * 320), alaw.begin() + static_cast<long>(i * 320 + 320));
    const int stream = i % 2 ? 3 : 0;
    ASSERT_EQ(NPC_VURU_TF_WriteAudioData(&gen, stream, t, chunk.data(), 320), 0);
    recs.push_back({3, t, chunk, stream ? 3 : 2, chunk});
  }
  ASSERT_EQ(NPC_VURU_TF_WriteINode(&gen, 1, 77, nullptr, 0), 0);
  index.push_back("INDEX IA 77 0 " + hex64(vuru_test::fnv1a64(nullptr, 0)));
  const Bytes tail = {0x41, 0xE0};
  ASSERT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 1, 4000, tail.data(), 2), 0);
  recs.push_back({1, 4000, tail, -1, tail});
  ASSERT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 0, 4040, tail.data(), 2), 0);
  Bytes prefixed = {0, 0, 0, 1, 0x41, 0xE0};
  recs.push_back({0, 4040, tail, -1, prefixed});

  EXPECT_EQ(fileSize(gen.sMediaTmpFileName), static_cast<int64_t>(gen.qwMediaSize));
  EXPECT_EQ(fileSize(gen.sIndexTmpFileName), static_cast<int64_t>(gen.qwIndexSize));
  ASSERT_EQ(NPC_VURU_WriteHead(&gen), 0);
  ASSERT_EQ(NPC_VURU_WriteMediaData(&gen), 0);
  EXPECT_EQ(fileSize(gen.sIndexTmpFileName), -1);
  EXPECT_EQ(fileSize(gen.sMediaTmpFileName), -1);
  const int64_t total = 64 + static_cast<int64_t>(gen.qwIndexSize + gen.qwMediaSize);
  EXPECT_EQ(fileSize(gen.sFileName), total);

  const SimRead read = simRead(gen.sFileName);
  ASSERT_EQ(read.exitCode, 0) << (read.lines.empty() ? "" : read.lines[0]);
  std::vector<std::string> want = {"HEAD 1 " + std::to_string(total) + " " + std::to_string(64 + gen.qwIndexSize) +
                                   " 4 1 4 1 2 8000 1"};
  want.insert(want.end(), index.begin(), index.end());
  for (const Rec& r : recs)
    want.push_back("REC " + std::to_string(r.kind) + " " + std::to_string(r.time) + " " +
                   std::to_string(r.payload.size()) + " " + hex64(vuru_test::fnv1a64(r.payload.data(), r.payload.size())) +
                   " " + std::to_string(r.codec));
  want.push_back("END " + std::to_string(recs.size()));
  EXPECT_EQ(read.lines, want);

  Harness h("out.vuru");
  ASSERT_EQ(h.start(0), 0);
  ASSERT_EQ(h.feed(korven_test::readFileBytes(gen.sFileName), 10000), 0);
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.events(), std::vector<int>{255});
  const auto got = h.frames();
  ASSERT_EQ(got.size(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(got[i].data, recs[i].frame) << i;
    EXPECT_EQ(got[i].audio, recs[i].kind == 3 ? 1 : 0) << i;
    EXPECT_EQ(got[i].time, static_cast<int>(recs[i].time)) << i;
  }
}

TEST(VuruWrite, HeadOfAnEmptyRecording) {
  struct Case {
    int64_t start, end;
    uint32_t duration;
  };
  for (const Case& c : {Case{1000, 3999, 2}, Case{5000, 1000, 0}}) {
    vuru_test::TempDir dir;
    NPC_S_VURU_GEN_INFO gen = genIn(dir);
    gen.qwStartTimeMs = c.start;
    gen.qwEndTimeMs = c.end;
    ASSERT_EQ(NPC_VURU_WriteHead(&gen), 0);
    ASSERT_EQ(NPC_VURU_WriteMediaData(&gen), 0);
    const SimRead read = simRead(gen.sFileName);
    ASSERT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.lines, (std::vector<std::string>{"HEAD 1 64 64 " + std::to_string(c.duration) + " 0 0 0 0 0 0",
                                                   "END 0"}));
  }
}

TEST(VuruWrite, RefusedArgumentsWriteAndCountNothing) {
  vuru_test::TempDir dir;
  NPC_S_VURU_GEN_INFO gen = genIn(dir);
  const Bytes data(16, 1);
  EXPECT_EQ(NPC_VURU_TF_WriteVideoData(nullptr, 0, 0, data.data(), 1), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteVideoData(&gen, -1, 0, data.data(), 1), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteVideoData(&gen, NPC_D_VURU_MAX_STREAM_NUM, 0, data.data(), 1), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteAudioData(&gen, NPC_D_VURU_MAX_STREAM_NUM, 0, data.data(), 1), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteAudioData(&gen, 0, 0, data.data(), -1), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 0, 0, nullptr, 1), 1);
  // A payload over 10 MiB would make an invalid head word.
  EXPECT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 0, 0, data.data(), static_cast<int>(NPC_D_VURU_MAX_PAYLOAD) + 1), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteINode(&gen, 0, 0, data.data(), 0xFFFF - 7), 1);
  EXPECT_EQ(NPC_VURU_TF_WriteINode(nullptr, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(NPC_VURU_WriteHead(nullptr), 1);
  EXPECT_EQ(NPC_VURU_WriteMediaData(nullptr), 1);
  EXPECT_EQ(gen.qwMediaSize, 0u);
  EXPECT_EQ(gen.qwIndexSize, 0u);
  EXPECT_EQ(fileSize(gen.sMediaTmpFileName), -1);
  // The limits themselves are accepted.
  const Bytes big(NPC_D_VURU_MAX_PAYLOAD, 0);
  EXPECT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 0, 0, big.data(), static_cast<int>(big.size())), 0);
  EXPECT_EQ(NPC_VURU_TF_WriteINode(&gen, 0, 0, big.data(), 0xFFFF - 8), 0);
  EXPECT_EQ(gen.qwMediaSize, 8u + NPC_D_VURU_MAX_PAYLOAD);
  EXPECT_EQ(gen.qwIndexSize, 0xFFFFu);
}

// A full device: nothing is written, nothing counted.
TEST(VuruWrite, FailedWritesReturn2) {
  vuru_test::TempDir dir;
  korven_test::LogCapture log;
  NPC_S_VURU_GEN_INFO gen = genIn(dir);
  setPath(gen.sMediaTmpFileName, "/dev/full");
  setPath(gen.sIndexTmpFileName, "/dev/full");
  const Bytes data(100, 7);
  EXPECT_EQ(NPC_VURU_TF_WriteVideoData(&gen, 0, 0, data.data(), 100), 2);
  EXPECT_EQ(NPC_VURU_TF_WriteINode(&gen, 0, 0, data.data(), 100), 2);
  EXPECT_EQ(gen.qwMediaSize, 0u);
  EXPECT_EQ(gen.qwIndexSize, 0u);
  setPath(gen.sMediaTmpFileName, dir / "no/such/dir.tmp");
  EXPECT_EQ(NPC_VURU_TF_WriteAudioData(&gen, 0, 0, data.data(), 100), 2);
  EXPECT_TRUE(log.contains("NPC_VURU_TF_WriteVideoData write fail."));
  EXPECT_TRUE(log.contains("NPC_VURU_TF_WriteAudioData open fail."));

  // The container cannot be written (or, for the media, opened): the temporary files stay.
  gen = genIn(dir);
  ASSERT_EQ(NPC_VURU_TF_WriteINode(&gen, 0, 1, data.data(), 10), 0);
  ASSERT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 0, 1, data.data(), 10), 0);
  setPath(gen.sFileName, "/dev/full");
  EXPECT_EQ(NPC_VURU_WriteHead(&gen), 2);
  EXPECT_EQ(fileSize(gen.sIndexTmpFileName), 18);
  setPath(gen.sFileName, dir / "missing.vuru");
  EXPECT_EQ(NPC_VURU_WriteMediaData(&gen), 2);
  EXPECT_EQ(fileSize(gen.sMediaTmpFileName), 18);

  // A temporary file that does not hold the counted bytes would give a head that lies.
  setPath(gen.sFileName, dir / "out.vuru");
  gen.qwIndexSize = 17;
  EXPECT_EQ(NPC_VURU_WriteHead(&gen), 2);
  gen.qwIndexSize = 18;
  ASSERT_EQ(NPC_VURU_WriteHead(&gen), 0);
  gen.qwMediaSize = 19;
  EXPECT_EQ(NPC_VURU_WriteMediaData(&gen), 2);
  gen.qwMediaSize = 0xFFFFFFFFull;
  EXPECT_EQ(NPC_VURU_WriteHead(&gen), 2);  // the sizes no longer fit the head
}

// A write that stops part way (the file size limit here) cuts the temporary file back and counts
// nothing, so the next record follows the last whole one.
TEST(VuruWrite, ShortWriteIsUndone) {
  vuru_test::TempDir dir;
  korven_test::LogCapture log;
  NPC_S_VURU_GEN_INFO gen = genIn(dir);
  const Bytes data(100, 7);
  ASSERT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 0, 0, data.data(), 100), 0);
  ASSERT_EQ(gen.qwMediaSize, 108u);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lim = old;
  lim.rlim_cur = 108 + 50;
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  const int video = NPC_VURU_TF_WriteVideoData(&gen, 0, 1, data.data(), 100);
  const int64_t after = fileSize(gen.sMediaTmpFileName);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(video, 2);
  EXPECT_EQ(after, 108);
  EXPECT_EQ(gen.qwMediaSize, 108u);
  ASSERT_EQ(NPC_VURU_TF_WriteMediaData(&gen, 1, 2, data.data(), 10), 0);
  EXPECT_EQ(fileSize(gen.sMediaTmpFileName), 126);
  EXPECT_EQ(gen.qwMediaSize, 126u);
}

}  // namespace
