// korvenctl's container output, checked with ffprobe: live view from the QXSP and HZXM device
// simulators, playback and download of a recording, and convert of a record container made by
// sim/vuru.py each give one MP4 whose codecs, frame count, first key frame, video duration (the
// span sent, within one frame interval) and audio duration (within 100 ms of the video's) are
// right; a fragmented MP4 cut by SIGKILL still probes with its fragments. The writer itself is fed
// the faults of a stream (a change of picture size or codec, timestamps going back, audio it
// cannot decode, a frame stream that starts without a key frame, a full disk) in one table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"
#include "tools/korvenctl_mp4.h"

namespace {

using korven_test::ProgramResult;
using korven_test::runProgram;

bool haveFfprobe() { return system("ffprobe -version >/dev/null 2>&1") == 0; }

std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    pclose(p);
  }
  return out;
}

// What ffprobe says about a file: per stream its codec and picture size, and from the packets
// the count, the first packet's key flag, the span from the first presentation time to the end
// of the last packet, and whether the video times only go forward.
struct StreamFacts {
  std::string codec;
  int width = 0, height = 0;
  int64_t packets = 0;
  bool firstKey = false;
  double first = 1e18, end = -1e18;
  bool increasing = true;
  double last = -1e18;
  // The encoder's priming packet plays before 0 and is not shown: the span counts from 0.
  double span() const { return packets ? end - std::max(first, 0.0) : 0; }
};
struct Probe {
  bool ok = false;
  StreamFacts video, audio;
  bool hasAudio = false;
};

Probe probe(const std::string& path) {
  Probe p;
  const std::string q = "'" + path + "'";
  const std::string streams =
      capture("ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height -of csv=p=0 " + q);
  std::map<int, StreamFacts*> byIndex;
  std::istringstream ss(streams);
  std::string line;
  while (std::getline(ss, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) f.push_back(cell);
    if (f.size() < 3) continue;
    StreamFacts* s = f[2] == "video" ? &p.video : f[2] == "audio" ? &p.audio : nullptr;
    if (!s) continue;
    if (s == &p.audio) p.hasAudio = true;
    s->codec = f[1];
    if (f.size() >= 5) {
      s->width = atoi(f[3].c_str());
      s->height = atoi(f[4].c_str());
    }
    byIndex[atoi(f[0].c_str())] = s;
    p.ok = true;
  }
  const std::string packets =
      capture("ffprobe -v error -show_entries packet=stream_index,pts_time,duration_time,flags -of csv=p=0 " + q);
  std::istringstream ps(packets);
  while (std::getline(ps, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) f.push_back(cell);
    if (f.size() < 4 || !byIndex.count(atoi(f[0].c_str()))) continue;
    StreamFacts* s = byIndex[atoi(f[0].c_str())];
    const double pts = atof(f[1].c_str()), dur = atof(f[2].c_str());
    if (s->packets == 0) s->firstKey = f[3].find('K') != std::string::npos;
    if (pts <= s->last) s->increasing = false;
    s->last = pts;
    s->first = std::min(s->first, pts);
    s->end = std::max(s->end, pts + dur);
    ++s->packets;
  }
  return p;
}

// The number after `label` in text ("container: 100 video frames" -> 100), or -1.
int64_t numberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return atoll(text.c_str() + at + label.size());
}

// The received frames (the command's own summary), the frames written, and the file's facts
// agree; the video lasts the span the device sent within one frame interval (40 ms at 25 fps) and
// the audio as long as the video within 100 ms. The simulators send the vectors' 100 frames 40 ms
// apart, pass after pass, a pass every `passMs`: frame i is sent at (i / 100) passMs + (i % 100) 40.
void expectRecording(const ProgramResult& r, const std::string& cmd, const std::string& mp4, int64_t passMs = 4000) {
  const size_t at = r.out.find(" s, ", r.out.find(cmd + ": "));
  ASSERT_NE(at, std::string::npos) << r.out;
  const int64_t frames = atoll(r.out.c_str() + at + 4);
  EXPECT_GT(frames, 0) << r.out;
  EXPECT_EQ(numberAfter(r.out, "container: "), frames) << r.out;
  const Probe p = probe(mp4);
  ASSERT_TRUE(p.ok) << mp4;
  EXPECT_EQ(p.video.codec, "h264");
  EXPECT_EQ(p.video.packets, frames);
  EXPECT_TRUE(p.video.firstKey);
  EXPECT_TRUE(p.video.increasing);
  const int64_t last = frames - 1;
  const double sent = static_cast<double>((last / 100) * passMs + (last % 100) * 40 + 40) / 1000.0;
  EXPECT_NEAR(p.video.span(), sent, 0.040) << r.out;
  ASSERT_TRUE(p.hasAudio);
  EXPECT_EQ(p.audio.codec, "aac");
  EXPECT_NEAR(p.audio.span(), p.video.span(), 0.100);
}

std::string conn(int vendor, unsigned short port) {
  return "VendorId=" + std::to_string(vendor) + ",DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
         ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
}

std::string tempName(const std::string& stem, const std::string& ext) {
  return ::testing::TempDir() + "/korvenctl_mp4_" + stem + "_" + std::to_string(getpid()) + ext;
}

#define REQUIRE_MP4()                                                                           \
  do {                                                                                          \
    if (!korvenctl_mp4::Available()) GTEST_SKIP() << "this build has no MP4 support";          \
    if (!haveFfprobe()) GTEST_SKIP() << "ffprobe is not installed (scripts/bootstrap installs it)"; \
  } while (0)

// 10 s of live view from each device protocol's simulator, streaming the vectors in real time
// over and over.
TEST(KorvenctlMp4, LiveViewOfEachDeviceIsOnePlayableFile) {
  REQUIRE_MP4();
  // A QXSP pass lasts as long as the longer of the vectors (the audio's 4.04 s); the HZXM
  // simulator's passes follow the video's 4 s.
  struct Case {
    const char* sim;
    int vendor;
    int64_t passMs;
  } cases[] = {{"sim.qxsp_device", 1009, 4040}, {"sim.hzxm_device", 2060, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    korven_test::SimProcess sim(c.sim, {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--audio",
                                        korven_test::kLiveAlaw, "--rate", "real", "--repeat", "0"});
    ASSERT_TRUE(sim.ok());
    const std::string mp4 = tempName(std::string("live") + std::to_string(c.vendor), ".mp4");
    const ProgramResult r =
        runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--conn", conn(c.vendor, sim.port()),
                                    "--seconds", "10", "--out", mp4, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectRecording(r, "live", mp4, c.passMs);
    EXPECT_EQ(r.out.find("admin123"), std::string::npos);
    remove(mp4.c_str());
  }
}

// A recording played back and downloaded from each device protocol's simulator: by its time span
// from the QXSP one, by the name its search lists from the HZXM one.
TEST(KorvenctlMp4, PlaybackAndDownloadOfARecording) {
  REQUIRE_MP4();
  struct Case {
    const char* sim;
    int vendor;
    std::vector<std::string> extra;  // simulator options
    const char* day;                 // the recordings' day
  } cases[] = {{"sim.qxsp_device", 1009, {"--recordings", "2"}, "2024-03-01"},
               {"sim.hzxm_device", 2060, {}, "2024-05-06"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    std::vector<std::string> args = {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--audio",
                                     korven_test::kLiveAlaw, "--rate", "max"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    korven_test::SimProcess sim(c.sim, args);
    ASSERT_TRUE(sim.ok());
    const std::string from = std::string(c.day) + " 00:00:00", to = std::string(c.day) + " 23:59:59";
    std::vector<std::string> which = {"--from", from, "--to", to};
    if (c.vendor == 2060) {
      const ProgramResult s = runProgram(KORVENCTL_PATH, {"search", "--lan-search-addr", "127.0.0.1", "--conn",
                                                          conn(c.vendor, sim.port()), "--from", from, "--to", to});
      ASSERT_EQ(s.exitCode, 0) << s.err;
      const size_t at = s.out.find("XMRF[");
      ASSERT_NE(at, std::string::npos) << s.out;
      which = {"--file", s.out.substr(at, s.out.find('\n', at) - at)};
    }
    for (const char* cmd : {"playback", "download"}) {
      SCOPED_TRACE(cmd);
      const std::string mp4 = tempName(std::string(cmd) + std::to_string(c.vendor), ".mp4");
      std::vector<std::string> run = {cmd, "--lan-search-addr", "127.0.0.1", "--conn", conn(c.vendor, sim.port()),
                                      "--out", mp4, "--quiet"};
      run.insert(run.end(), which.begin(), which.end());
      const ProgramResult r = runProgram(KORVENCTL_PATH, run);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
      expectRecording(r, cmd, mp4);
      remove(mp4.c_str());
    }
  }
}

ProgramResult runVuruSim(std::vector<std::string> args) {
  setenv("PYTHONPATH", korven_test::sourceDir().c_str(), 1);
  args.insert(args.begin(), {"-m", "sim.vuru"});
  return runProgram(korven_test::SimProcess::interpreter(), args);
}

// Containers of each audio codec the device sends: the audio decoded and encoded to AAC beside
// the copied video; to Matroska as well.
TEST(KorvenctlMp4, ConvertOfARecordContainer) {
  REQUIRE_MP4();
  struct Case {
    const char* audio;
    const char* out;
  } cases[] = {{"tests/data/live/tone_8k.ima", ".mp4"},
               {"tests/data/live/tone_8k.alaw", ".mp4"},
               {"tests/data/live/tone_8k.s16", ".mkv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    const std::string vuru = tempName("convert", ".vuru");
    const std::string out = tempName("convert", c.out);
    const ProgramResult made = runVuruSim({"make", vuru, "--video", korven_test::sourceDir() + "/" + korven_test::kLiveVideo,
                                           "--audio", korven_test::sourceDir() + "/" + c.audio});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ProgramResult r = runProgram(KORVENCTL_PATH, {"convert", vuru, out, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(numberAfter(r.out, "container: "), 100) << r.out;
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.video.codec, "h264");
    EXPECT_EQ(p.video.packets, 100);
    EXPECT_TRUE(p.video.firstKey);
    EXPECT_NEAR(p.video.span(), 4.0, 0.040);
    ASSERT_TRUE(p.hasAudio);
    EXPECT_EQ(p.audio.codec, "aac");
    // Matroska keeps no edit list: the encoder's priming packet stays in the stream (players skip
    // it by the track's codec delay), so only the MP4 files' audio spans are compared.
    if (std::string(c.out) == ".mp4") {
      EXPECT_NEAR(p.audio.span(), p.video.span(), 0.100);
    }
    remove(vuru.c_str());
    remove(out.c_str());
  }
  // A file that is not a container: exit 1 and one line saying so.
  const std::string bad = tempName("bad", ".vuru");
  if (FILE* f = fopen(bad.c_str(), "wb")) {
    fputs("not a container at all, not even close to sixty-four bytes of head....", f);
    fclose(f);
  }
  const ProgramResult r = runProgram(KORVENCTL_PATH, {"convert", bad, tempName("bad", ".mp4"), "--quiet"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("is not a valid record container"), std::string::npos) << r.err;
  EXPECT_EQ(runProgram(KORVENCTL_PATH, {"convert", bad, tempName("bad", ".avi")}).exitCode, 2);
  remove(bad.c_str());

  // A full disk (the output's name leads to /dev/full): exit 1 and the reason.
  const std::string vuru = tempName("full", ".vuru"), full = tempName("full", ".mp4");
  ASSERT_EQ(runVuruSim({"make", vuru, "--video", korven_test::sourceDir() + "/" + korven_test::kLiveVideo}).exitCode, 0);
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0) << strerror(errno);
  const ProgramResult f = runProgram(KORVENCTL_PATH, {"convert", vuru, full, "--quiet"});
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_NE(f.err.find("No space left on device"), std::string::npos) << f.err;
  unlink(full.c_str());
  remove(vuru.c_str());
}

// A fragmented MP4 whose writer is killed outright after 5 s still plays: ffprobe reads the
// whole fragments written (one per key frame, a second of video each).
TEST(KorvenctlMp4, FragmentedFileCutBySigkillStillProbes) {
  REQUIRE_MP4();
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo,
                                                  "--audio", korven_test::kLiveAlaw, "--rate", "real", "--repeat",
                                                  "0"});
  ASSERT_TRUE(sim.ok());
  const std::string mp4 = tempName("frag", ".mp4");
  std::vector<std::string> run = korven_test::programCommand(KORVENCTL_PATH);
  std::string cmd;
  for (const std::string& w : run) cmd += (cmd.empty() ? "" : " ") + std::string("'") + w + "'";
  const ProgramResult r = runProgram(
      "/bin/sh", {"-c", cmd + " live --lan-search-addr 127.0.0.1 --quiet --seconds 60 --fragmented --out \"$0\" "
                              "--conn \"$1\" & p=$!; sleep 5; kill -9 $p; wait $p; exit 0",
                  mp4, conn(1009, sim.port())});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Probe p = probe(mp4);
  ASSERT_TRUE(p.ok) << "the cut file does not probe";
  EXPECT_EQ(p.video.codec, "h264");
  EXPECT_GE(p.video.packets, 75);  // at least three whole fragments of 25 frames
  EXPECT_EQ(p.video.packets % 25, 0) << p.video.packets;
  EXPECT_TRUE(p.video.firstKey);
  EXPECT_TRUE(p.hasAudio);
  remove(mp4.c_str());
}

// --- the writer fed directly ---------------------------------------------------------------------

struct Unit {
  std::vector<uint8_t> bytes;
  bool key;
};

std::vector<Unit> units(const std::string& stream, const std::string& list, size_t count = SIZE_MAX) {
  std::vector<Unit> out;
  for (const korven_test::AccessUnit& u : korven_test::accessUnits(stream, list)) {
    if (out.size() >= count) break;
    out.push_back({u.bytes, u.key});
  }
  return out;
}

// A fed stream: video units 40 ms apart from the time `t0`, arriving 40 ms apart from `arrival`
// (-1: as their times say), and 40 ms A-law pieces (or pieces of another codec) beside them.
struct Feed {
  std::vector<korvenctl_mp4::Frame> frames;
  std::vector<std::vector<uint8_t>> store;
  std::vector<int64_t> arrivals;
  void video(const std::vector<Unit>& us, int64_t t0, int headCodec = 10, int64_t arrival = -1) {
    for (size_t i = 0; i < us.size(); ++i) {
      arrivals.push_back((arrival < 0 ? t0 : arrival) + static_cast<int64_t>(i) * 40);
      korvenctl_mp4::Frame f;
      f.timeMs = t0 + static_cast<int64_t>(i) * 40;
      f.key = us[i].key;
      f.videoCodec = korvenctl_mp4::VideoCodecOfFrameHead(headCodec);
      f.frameRate = 25;
      store.push_back(us[i].bytes);
      frames.push_back(f);
    }
  }
  void audio(int64_t t0, size_t pieces, int headCodec = 21) {
    for (size_t i = 0; i < pieces; ++i) {
      arrivals.push_back(t0 + static_cast<int64_t>(i) * 40);
      korvenctl_mp4::Frame f;
      f.audio = true;
      f.timeMs = t0 + static_cast<int64_t>(i) * 40;
      f.audioCodec = korvenctl_mp4::AudioCodecOfFrameHead(headCodec);
      f.rawAudioCodec = headCodec;
      f.sampleRate = 8000;
      f.channels = 1;
      store.emplace_back(320, static_cast<uint8_t>(0xD5 ^ (i & 0x0F)));
      frames.push_back(f);
    }
  }
  // AAC units of 1024 samples at 8 kHz (128 ms apart), one per frame of codec 20: as ADTS frames,
  // or bare (the ADTS header stripped; the frame head gives the format).
  void aac(int64_t t0, const std::vector<std::vector<uint8_t>>& adts, bool bare) {
    for (size_t i = 0; i < adts.size(); ++i) {
      arrivals.push_back(t0 + static_cast<int64_t>(i) * 128);
      korvenctl_mp4::Frame f;
      f.audio = true;
      f.timeMs = t0 + static_cast<int64_t>(i) * 128;
      f.audioCodec = korvenctl_mp4::AudioCodecOfFrameHead(20);
      f.rawAudioCodec = 20;
      f.sampleRate = 8000;
      f.channels = 1;
      store.emplace_back(adts[i].begin() + (bare ? 7 : 0), adts[i].end());
      frames.push_back(f);
    }
  }
  // Frames in order of arrival, video before audio that arrives at the same time.
  void play(korvenctl_mp4::Writer* w, bool* ok) {
    std::vector<size_t> order(frames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return arrivals[a] < arrivals[b]; });
    for (size_t i = 0; i < frames.size(); ++i) {
      frames[i].data = store[i].data();
      frames[i].len = store[i].size();
    }
    *ok = true;
    for (size_t i : order)
      if (!w->Add(frames[i])) {
        *ok = false;
        return;
      }
    *ok = w->Finish();
  }
};

TEST(KorvenctlMp4, WriterTakesTheFaultsOfAStream) {
  REQUIRE_MP4();
  const std::vector<Unit> big = units(korven_test::kLiveVideo, "tests/data/live/h264_640x360_25fps.packets.csv", 50);
  const std::vector<Unit> small =
      units("tests/data/mp4/h264_320x180_25fps.h264", "tests/data/mp4/h264_320x180_25fps.packets.csv");
  const std::vector<Unit> hevc =
      units("tests/data/mp4/h265_320x180_25fps.h265", "tests/data/mp4/h265_320x180_25fps.packets.csv");
  ASSERT_EQ(big.size(), 50u);
  ASSERT_EQ(small.size(), 20u);
  ASSERT_EQ(hevc.size(), 20u);

  // The first key frame cut in two: its parameter sets (and SEI) as a frame of their own, then
  // the rest from the IDR slice on, as some devices send them.
  std::vector<Unit> split = big;
  {
    const std::vector<uint8_t>& k = big[0].bytes;
    size_t idr = 0;
    for (size_t i = 0; i + 4 < k.size(); ++i)
      if (k[i] == 0 && k[i + 1] == 0 && k[i + 2] == 1 && (k[i + 3] & 0x1F) == 5) {
        idr = i > 0 && k[i - 1] == 0 ? i - 1 : i;
        break;
      }
    ASSERT_GT(idr, 0u);
    split[0].bytes.assign(k.begin() + static_cast<long>(idr), k.end());
    split.insert(split.begin(), Unit{std::vector<uint8_t>(k.begin(), k.begin() + static_cast<long>(idr)), false});
  }

  // The AAC vector's ADTS frames (7-byte headers, no CRC), 16 of them: 2.048 s.
  std::vector<std::vector<uint8_t>> adts;
  {
    std::vector<uint8_t> all = korven_test::readFileBytes(korven_test::sourceDir() + "/tests/data/mp4/tone_8k.aac");
    for (size_t at = 0; at + 7 <= all.size() && adts.size() < 16;) {
      const size_t len = (size_t(all[at + 3] & 3) << 11) | (size_t(all[at + 4]) << 3) | (all[at + 5] >> 5);
      ASSERT_TRUE(all[at] == 0xFF && len > 7 && at + len <= all.size()) << at;
      adts.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + len));
      at += len;
    }
    ASSERT_EQ(adts.size(), 16u);
  }
  std::vector<std::vector<uint8_t>> cutAdts = adts;
  cutAdts[0].resize(cutAdts[0].size() / 2);  // its header says more bytes than there are

  struct Expected {
    const char* codec;
    int width, height;
    int64_t packets;
  };
  struct Case {
    const char* name;
    std::function<void(Feed*)> make;
    std::vector<Expected> files;  // the first file, then "-1", "-2", ...
    const char* note;             // a line said once (empty: no line at all)
    bool audio;                   // the first file has an AAC stream
    bool writeError;              // to /dev/full
  };
  const std::vector<Case> cases = {
      {"picture size changes: a second file",
       [&](Feed* f) {
         f->video(big, 1000);
         f->video(small, 1000 + 50 * 40);
       },
       {{"h264", 640, 360, 50}, {"h264", 320, 180, 20}},
       "continuing in",
       false,
       false},
      {"codec changes to H.265: a second file",
       [&](Feed* f) {
         f->video(big, 0);
         f->video(hevc, 50 * 40, 13);
       },
       {{"h264", 640, 360, 50}, {"hevc", 320, 180, 20}},
       "to H.265 320x180",
       false,
       false},
      {"times go backwards: re-stamped",
       [&](Feed* f) {
         f->video(std::vector<Unit>(big.begin(), big.begin() + 25), 5000);
         f->video(std::vector<Unit>(big.begin() + 25, big.end()), 4000, 10, 6000);  // the clock jumps back
         f->audio(5000, 50);
       },
       {{"h264", 640, 360, 50}},
       "timestamps go backwards",
       true,
       false},
      {"audio of a codec it cannot decode: left out",
       [&](Feed* f) {
         f->video(big, 0);
         f->audio(0, 50, 25);
       },
       {{"h264", 640, 360, 50}},
       "audio of codec 25 cannot be decoded",
       false,
       false},
      {"AAC audio (codec 20) in ADTS frames: copied",
       [&](Feed* f) {
         f->video(big, 0);
         f->aac(0, adts, false);
       },
       {{"h264", 640, 360, 50}},
       "",
       true,
       false},
      {"bare AAC frames (codec 20): copied in the frame head's format",
       [&](Feed* f) {
         f->video(big, 0);
         f->aac(0, adts, true);
       },
       {{"h264", 640, 360, 50}},
       "",
       true,
       false},
      {"an ADTS frame cut short: the audio is left out",
       [&](Feed* f) {
         f->video(big, 0);
         f->aac(0, cutAdts, false);
       },
       {{"h264", 640, 360, 50}},
       "AAC audio that this tool cannot carry",
       false,
       false},
      {"no key frame at first: starts at the first one",
       [&](Feed* f) {
         f->video(std::vector<Unit>(big.begin() + 10, big.end()), 400);
         f->audio(0, 50);
       },
       {{"h264", 640, 360, 25}},
       "",
       true,
       false},
      {"parameter sets in a frame of their own: carried to the key frame",
       [&](Feed* f) {
         f->video(std::vector<Unit>(split.begin(), split.begin() + 1), 0);
         f->video(std::vector<Unit>(split.begin() + 1, split.end()), 0);
       },
       {{"h264", 640, 360, 50}},
       "",
       false,
       false},
      {"a full disk: stops with the error", [&](Feed* f) { f->video(big, 0); }, {}, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempName("faults", ".mp4");
    std::vector<std::string> notes;
    korvenctl_mp4::Settings s;
    s.note = [&](const std::string& line) { notes.push_back(line); };
    std::string why;
    // A full disk: the file's name leads to /dev/full.
    if (c.writeError && symlink("/dev/full", path.c_str()) != 0) {
      ADD_FAILURE() << "no link to /dev/full: " << strerror(errno);
      continue;
    }
    std::unique_ptr<korvenctl_mp4::Writer> w = korvenctl_mp4::Open(path, s, &why);
    ASSERT_NE(w, nullptr) << why;
    Feed feed;
    c.make(&feed);
    bool ok = false;
    feed.play(w.get(), &ok);
    if (c.writeError) {
      EXPECT_FALSE(ok);
      EXPECT_NE(w->Error().find("No space left on device"), std::string::npos) << w->Error();
      EXPECT_FALSE(w->Add(feed.frames[0]));  // the recording stays stopped
      unlink(path.c_str());
      continue;
    }
    ASSERT_TRUE(ok) << w->Error();
    if (*c.note) {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
    } else {
      EXPECT_TRUE(notes.empty()) << notes[0];
    }
    ASSERT_EQ(w->Result().files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      const std::string name = korvenctl_mp4::NumberedName(path, static_cast<int>(i));
      EXPECT_EQ(w->Result().files[i], name);
      const Probe p = probe(name);
      ASSERT_TRUE(p.ok) << name;
      EXPECT_EQ(p.video.codec, c.files[i].codec) << name;
      EXPECT_EQ(p.video.width, c.files[i].width) << name;
      EXPECT_EQ(p.video.height, c.files[i].height) << name;
      EXPECT_EQ(p.video.packets, c.files[i].packets) << name;
      EXPECT_TRUE(p.video.firstKey) << name;
      EXPECT_TRUE(p.video.increasing) << name;
      EXPECT_NEAR(p.video.span(), static_cast<double>(c.files[i].packets) * 0.040, 0.040) << name;
      if (i == 0) {
        EXPECT_EQ(p.hasAudio, c.audio) << name;
        if (c.audio) {
          EXPECT_EQ(p.audio.codec, "aac") << name;
          EXPECT_NEAR(p.audio.span(), p.video.span(), 0.100) << name;
        }
      }
      remove(name.c_str());
    }
  }
}

TEST(KorvenctlMp4, NamesAndOptions) {
  EXPECT_TRUE(korvenctl_mp4::IsContainerName("a/live.MP4"));
  EXPECT_TRUE(korvenctl_mp4::IsContainerName("live.mkv"));
  EXPECT_FALSE(korvenctl_mp4::IsContainerName("live.h264"));
  EXPECT_FALSE(korvenctl_mp4::IsContainerName("a.mp4/live"));
  EXPECT_EQ(korvenctl_mp4::NumberedName("a.b/live.mp4", 2), "a.b/live-2.mp4");
  EXPECT_EQ(korvenctl_mp4::NumberedName("live.mp4", 0), "live.mp4");
  const ProgramResult help = runProgram(KORVENCTL_PATH, {"--help"});
  for (const char* s : {"--fragmented", "korvenctl convert", ".mp4"}) EXPECT_NE(help.out.find(s), std::string::npos) << s;
  // An output that cannot be created fails before anything connects.
  const ProgramResult r = runProgram(KORVENCTL_PATH, {"live", "--lan-search-addr", "127.0.0.1", "--conn",
                                                      conn(1009, 1), "--out", "/nonexistent-dir/x/live.mp4"});
  EXPECT_EQ(r.exitCode, korvenctl_mp4::Available() ? 1 : 2);
  EXPECT_NE(r.err.find(korvenctl_mp4::Available() ? "cannot write /nonexistent-dir/x/live.mp4" : "no MP4 support"),
            std::string::npos)
      << r.err;
}

}  // namespace
