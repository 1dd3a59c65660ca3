// korvenctl's container output against today's raw writer, in the same run, from memory.
//
//   annexb_write_mb_s        a 2 Mbit/s H.264 stream (the committed 640x360 vector's access units,
//                            each padded with a filler NAL unit to 10 000 bytes, 25 fps) with its
//                            8 kHz PCM audio (the committed tone vector) written as korvenctl
//                            writes raw output: the Annex-B
//                            units to one file, the samples to another. Media bytes per second
//                            (best of 3).
//   mp4_mux_mb_s             the same frames through the container writer into one MP4 (video
//                            copied, audio encoded to AAC).
//   mp4_mux_vs_annexb        the ratio of the two (the target: at least 0.5)
//   mp4_copy_vs_annexb       the same ratio for the video alone (both writers given no audio):
//                            what the container costs beside the AAC encoder, which takes most
//                            of the time of the first ratio
//   mp4_convert_x_realtime   korvenctl convert of a 10-minute record container (the vector at its
//                            own 800 kbit/s, A-law audio, written by the library's writers):
//                            recording seconds per second of conversion (the target: 100 or more)
//
// Quick mode (KORVEN_BENCH_QUICK=1): 4 s of stream, one pass, a 20-second container.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_quick.h"
#include "media/vuru.h"
#include "tools/korvenctl_mp4.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFps = 25;
constexpr size_t kPaddedFrame = 10000;  // 25 fps x 10 000 bytes = 2 Mbit/s
constexpr int kAudioPiece = 320;        // 40 ms of 8 kHz samples

struct Unit {
  std::vector<uint8_t> bytes;
  bool key;
};

std::string sourceDir() {
  const char* s = getenv("KORVEN_SOURCE_DIR");
  return s && *s ? s : KORVEN_SOURCE_DIR;
}

// The vector's access units, cut by the sizes of its packet list.
std::vector<Unit> vectorUnits() {
  const std::string base = sourceDir() + "/tests/data/live/h264_640x360_25fps";
  std::vector<uint8_t> all;
  if (FILE* f = fopen((base + ".h264").c_str(), "rb")) {
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) all.insert(all.end(), b, b + n);
    fclose(f);
  }
  std::vector<Unit> units;
  FILE* list = fopen((base + ".packets.csv").c_str(), "r");
  if (!list) return units;
  size_t at = 0, size = 0;
  char flags[16];
  while (fscanf(list, "%zu,%15s", &size, flags) == 2 && at + size <= all.size()) {
    units.push_back({std::vector<uint8_t>(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size)),
                     flags[0] == 'K'});
    at += size;
  }
  fclose(list);
  return units;
}

// Pads a unit with a filler NAL unit (type 12) up to `size` bytes.
std::vector<uint8_t> padded(const std::vector<uint8_t>& u, size_t size) {
  std::vector<uint8_t> out = u;
  if (out.size() + 6 >= size) return out;
  const uint8_t head[5] = {0, 0, 0, 1, 0x0C};
  out.insert(out.end(), head, head + 5);
  out.resize(size - 1, 0xFF);
  out.push_back(0x80);
  return out;
}

struct Stream {
  std::vector<std::vector<uint8_t>> video;
  std::vector<bool> key;
  std::vector<int16_t> pcm;  // 8 kHz mono, kAudioPiece samples per video frame
  size_t bytes = 0;
};

Stream makeStream(const std::vector<Unit>& units, int seconds) {
  Stream s;
  const size_t frames = static_cast<size_t>(seconds) * kFps;
  for (size_t i = 0; i < frames; ++i) {
    s.video.push_back(padded(units[i % units.size()].bytes, kPaddedFrame));
    s.key.push_back(units[i % units.size()].key);
    s.bytes += s.video.back().size();
  }
  // The committed audio vector (tones, a sweep and noise), over and over.
  std::vector<int16_t> tone;
  if (FILE* f = fopen((sourceDir() + "/tests/data/live/tone_8k.s16").c_str(), "rb")) {
    int16_t b[4096];
    size_t n;
    while ((n = fread(b, 2, 4096, f)) > 0) tone.insert(tone.end(), b, b + n);
    fclose(f);
  }
  if (tone.empty()) tone.assign(8000, 0);
  s.pcm.resize(frames * kAudioPiece);
  for (size_t i = 0; i < s.pcm.size(); ++i) s.pcm[i] = tone[i % tone.size()];
  s.bytes += s.pcm.size() * 2;
  return s;
}

std::string tempDir() {
  char tmpl[] = "/tmp/korven_bench_mp4_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

// Today's raw writer: the Annex-B units to one file, the samples (when `audio`) to another.
bool writeRaw(const Stream& s, const std::string& dir, bool audio) {
  FILE* v = fopen((dir + "/raw.h264").c_str(), "wb");
  FILE* a = audio ? fopen((dir + "/raw.pcm").c_str(), "wb") : nullptr;
  bool ok = v && (a || !audio);
  for (size_t i = 0; ok && i < s.video.size(); ++i) {
    ok = fwrite(s.video[i].data(), 1, s.video[i].size(), v) == s.video[i].size() &&
         (!audio || fwrite(s.pcm.data() + i * kAudioPiece, 2, kAudioPiece, a) == static_cast<size_t>(kAudioPiece));
  }
  if (v && fclose(v) != 0) ok = false;
  if (a && fclose(a) != 0) ok = false;
  return ok;
}

bool writeMp4(const Stream& s, const std::string& dir, bool audio) {
  std::string why;
  korvenctl_mp4::Settings settings;
  settings.note = [](const std::string&) {};
  std::unique_ptr<korvenctl_mp4::Writer> w = korvenctl_mp4::Open(dir + "/out.mp4", settings, &why);
  if (!w) {
    fprintf(stderr, "bench_mp4: %s\n", why.c_str());
    return false;
  }
  for (size_t i = 0; i < s.video.size(); ++i) {
    korvenctl_mp4::Frame f;
    f.timeMs = static_cast<int64_t>(i) * 40;
    f.key = s.key[i];
    f.videoCodec = korvenctl_mp4::VideoCodec::kH264;
    f.frameRate = kFps;
    f.data = s.video[i].data();
    f.len = s.video[i].size();
    if (!w->Add(f)) return false;
    if (!audio) continue;
    korvenctl_mp4::Frame a;
    a.audio = true;
    a.timeMs = f.timeMs;
    a.audioCodec = korvenctl_mp4::AudioCodec::kPcm16;
    a.sampleRate = 8000;
    a.channels = 1;
    a.data = reinterpret_cast<const uint8_t*>(s.pcm.data() + i * kAudioPiece);
    a.len = kAudioPiece * 2;
    if (!w->Add(a)) return false;
  }
  return w->Finish();
}

template <typename F>
double bestMbPerSec(const Stream& s, int runs, bool audio, F write, bool* ok) {
  double best = 0;
  const size_t bytes = audio ? s.bytes : s.bytes - s.pcm.size() * 2;
  for (int r = 0; r < runs; ++r) {
    const std::string dir = tempDir();
    const auto t0 = Clock::now();
    if (!write(s, dir, audio)) *ok = false;
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, static_cast<double>(bytes) / 1e6 / secs);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return best;
}

// A record container of `seconds` of the vector (codec 4: no start codes) with A-law audio.
bool makeContainer(const std::vector<Unit>& units, int seconds, const std::string& dir) {
  NPC_S_VURU_GEN_INFO gen{};
  snprintf(gen.sFileName, sizeof gen.sFileName, "%s/rec.vuru", dir.c_str());
  snprintf(gen.sMediaTmpFileName, sizeof gen.sMediaTmpFileName, "%s/m.tmp", dir.c_str());
  snprintf(gen.sIndexTmpFileName, sizeof gen.sIndexTmpFileName, "%s/i.tmp", dir.c_str());
  gen.ucVideoFlag = 1;
  gen.tVideoDesc[0].dwCodecId = 4;
  gen.ucAudioFlag = 1;
  gen.tAudioDesc[0].dwCodecId = 2;
  gen.tAudioDesc[0].dwValue = 16;
  gen.tAudioDesc[0].dwSamplesPerSec = 8000;
  gen.tAudioDesc[0].dwChannels = 1;
  std::vector<uint8_t> alaw(kAudioPiece);
  for (int i = 0; i < kAudioPiece; ++i) alaw[static_cast<size_t>(i)] = static_cast<uint8_t>(0xD5 ^ (i & 0x3F));
  bool ok = true;
  const size_t frames = static_cast<size_t>(seconds) * kFps;
  for (size_t i = 0; i < frames && ok; ++i) {
    const std::vector<uint8_t>& u = units[i % units.size()].bytes;
    const uint32_t t = static_cast<uint32_t>(i * 40);
    ok = NPC_VURU_TF_WriteVideoData(&gen, 0, t, u.data() + 4, static_cast<int>(u.size() - 4)) == 0 &&
         NPC_VURU_TF_WriteAudioData(&gen, 0, t, alaw.data(), kAudioPiece) == 0;
  }
  gen.qwStartTimeMs = 0;
  gen.qwEndTimeMs = static_cast<int64_t>(seconds) * 1000;
  return ok && NPC_VURU_WriteHead(&gen) == 0 && NPC_VURU_WriteMediaData(&gen) == 0;
}

}  // namespace

int main() {
  if (!korvenctl_mp4::Available()) {
    fprintf(stderr, "bench_mp4: this build has no MP4 support (FFmpeg development packages missing)\n");
    return 1;
  }
  const std::vector<Unit> units = vectorUnits();
  if (units.size() != 100) {
    fprintf(stderr, "bench_mp4: the H.264 vector could not be read\n");
    return 1;
  }
  bool ok = true;
  const Stream s = makeStream(units, korven_bench::pick(60, 4));
  const int runs = korven_bench::pick(3, 1);
  const double raw = bestMbPerSec(s, runs, true, writeRaw, &ok);
  const double mp4 = bestMbPerSec(s, runs, true, writeMp4, &ok);
  const double rawVideo = bestMbPerSec(s, runs, false, writeRaw, &ok);
  const double mp4Video = bestMbPerSec(s, runs, false, writeMp4, &ok);
  printf("BENCH annexb_write_mb_s %.1f MB/s\n", raw);
  printf("BENCH mp4_mux_mb_s %.1f MB/s\n", mp4);
  printf("BENCH mp4_mux_vs_annexb %.2f ratio\n", raw > 0 ? mp4 / raw : 0.0);
  printf("BENCH mp4_copy_vs_annexb %.2f ratio\n", rawVideo > 0 ? mp4Video / rawVideo : 0.0);
  fflush(stdout);

  const int seconds = korven_bench::pick(600, 20);
  const std::string dir = tempDir();
  if (!makeContainer(units, seconds, dir)) {
    fprintf(stderr, "bench_mp4: the record container could not be written\n");
    ok = false;
  } else {
    const std::string in = dir + "/rec.vuru", out = dir + "/rec.mp4";
    std::vector<std::string> args = {"korvenctl", "convert", in, out, "--quiet"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    // The convert command prints its summary: keep standard output for the figures.
    fflush(stdout);
    const int saved = dup(1);
    FILE* devnull = freopen("/dev/null", "w", stdout);
    const auto t0 = Clock::now();
    const int rc = korvenctl_mp4::RunConvert(static_cast<int>(argv.size()), argv.data());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    fflush(stdout);
    if (devnull) dup2(saved, 1);
    close(saved);
    if (rc != 0) {
      fprintf(stderr, "bench_mp4: convert failed with %d\n", rc);
      ok = false;
    }
    printf("BENCH mp4_convert_x_realtime %.0f x\n", static_cast<double>(seconds) / secs);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ok ? 0 : 1;
}
