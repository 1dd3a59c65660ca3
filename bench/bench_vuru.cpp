// Download parser benchmarks. The containers are written by the library's writers into a
// temporary directory and read into memory; the parser is fed from memory.
//
//   vuru_parse_mb_s_64k         a 20 MiB container of 64 KiB video records (codec 4, so each frame
//                               gets its start code), mode 0, fed in 64 KiB pieces, a counting frame
//                               callback: container bytes per second from the first input to the
//                               end event (median of 5 runs)
//   vuru_parse_frames_per_s_1k  the same with 1 KiB records: frames per second
//   vuru_pace_late_p99_ms       mode 1, 25 fps for 10 s: lateness of each delivery against the
//                               pacing origin plus the record's time, 99th percentile. The origin is
//                               taken as the delivery of the first record (time 0), which the worker
//                               hands over without waiting right after it parsed the head; that
//                               leaves out only the microseconds it takes to cut that record.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "media/vuru.h"

namespace {

using korven_bench::percentile;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kContainerMax = 20u << 20;
constexpr size_t kPiece = 64 * 1024;

// Set when a container was not written or a parse lost frames: the program then fails.
bool g_failed = false;

// Writes a container of `count` video records of `len` bytes, `stepMs` apart, and reads it back.
std::vector<uint8_t> makeContainer(size_t len, size_t count, uint32_t stepMs) {
  char tmpl[] = "/tmp/korven_bench_vuru_XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const std::string dir = tmpl;
  NPC_S_VURU_GEN_INFO gen{};
  snprintf(gen.sFileName, sizeof gen.sFileName, "%s/c.vuru", dir.c_str());
  snprintf(gen.sMediaTmpFileName, sizeof gen.sMediaTmpFileName, "%s/m.tmp", dir.c_str());
  snprintf(gen.sIndexTmpFileName, sizeof gen.sIndexTmpFileName, "%s/i.tmp", dir.c_str());
  gen.ucVideoFlag = 1;
  gen.tVideoDesc[0].dwCodecId = 4;
  std::vector<uint8_t> payload(len);
  for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i * 31);
  payload[0] = 0x41;
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i)
    ok = NPC_VURU_TF_WriteVideoData(&gen, 0, static_cast<uint32_t>(i * stepMs), payload.data(), static_cast<int>(len)) == 0;
  ok = ok && NPC_VURU_WriteHead(&gen) == 0 && NPC_VURU_WriteMediaData(&gen) == 0;
  std::vector<uint8_t> out;
  if (ok) {
    if (FILE* f = fopen(gen.sFileName, "rb")) {
      out.resize(64 + gen.qwMediaSize);
      if (fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
      fclose(f);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

struct Run {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  size_t frames = 0;
  std::vector<double> deliveredMs;  // mode 1: delivery time after start, per frame
  std::vector<int> times;
  SteadyClock::time_point start;
  bool record = false;
};

void onEvent(void*, void* user, int code) {
  auto* r = static_cast<Run*>(user);
  if (code != 255) std::fprintf(stderr, "vuru event %d\n", code);
  if (code == 255) {
    std::lock_guard<std::mutex> lk(r->mu);
    r->ended = true;
    r->cv.notify_all();
  }
}

void onFrame(void*, void* user, NPC_S_VURU_MFRAME* f) {
  auto* r = static_cast<Run*>(user);
  ++r->frames;  // only the worker touches it until the end event
  if (r->record) {
    r->deliveredMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - r->start).count());
    r->times.push_back(f->iTime);
  }
}

// One parse of the container in mode 0, fed in 64 KiB pieces; returns the seconds taken.
double parseOnce(const std::vector<uint8_t>& c, size_t* frames) {
  Run run;
  void* p = NPC_VURU_Parse_open(nullptr, &onEvent, &run);
  NPC_VURU_Parse_start(p, 0, &onFrame, &run);
  const auto t0 = SteadyClock::now();
  for (size_t off = 0; off < c.size(); off += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, c.size() - off));
    while (NPC_VURU_Parse_input(p, c.data() + off, n) == NPC_D_VURU_ERR_NO_ROOM) std::this_thread::yield();
  }
  {
    std::unique_lock<std::mutex> lk(run.mu);
    run.cv.wait(lk, [&] { return run.ended; });
  }
  const double s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  NPC_VURU_Parse_close(p);
  *frames = run.frames;
  return s;
}

void benchThroughput(size_t recordLen, bool framesPerSecond) {
  const size_t count = (korven_bench::pick(kContainerMax, size_t{2} << 20) - 64) / (recordLen + 28);
  const std::vector<uint8_t> c = makeContainer(recordLen, count, 40);
  if (c.empty()) {
    std::fprintf(stderr, "vuru: container not written\n");
    g_failed = true;
    return;
  }
  std::vector<double> rates;
  for (int i = 0; i < korven_bench::pick(5, 1); ++i) {
    size_t frames = 0;
    const double s = parseOnce(c, &frames);
    if (frames != count) {
      std::fprintf(stderr, "vuru: %zu of %zu frames\n", frames, count);
      g_failed = true;
    }
    rates.push_back(framesPerSecond ? frames / s : c.size() / s / 1e6);
  }
  if (framesPerSecond)
    std::printf("BENCH vuru_parse_frames_per_s_1k %.0f frames/s\n", percentile(rates, 0.5));
  else
    std::printf("BENCH vuru_parse_mb_s_64k %.0f MB/s\n", percentile(rates, 0.5));
}

void benchPacing() {
  const size_t count = korven_bench::pick<size_t>(250, 10);  // 10 s at 25 fps
  const std::vector<uint8_t> c = makeContainer(4096, count, 40);
  Run run;
  run.record = true;
  run.deliveredMs.reserve(count);
  run.times.reserve(count);
  void* p = NPC_VURU_Parse_open(nullptr, &onEvent, &run);
  NPC_VURU_Parse_input(p, c.data(), static_cast<int>(c.size()));
  run.start = SteadyClock::now();
  NPC_VURU_Parse_start(p, 1, &onFrame, &run);  // 250 records from time 0, 40 ms apart
  {
    std::unique_lock<std::mutex> lk(run.mu);
    run.cv.wait(lk, [&] { return run.ended; });
  }
  NPC_VURU_Parse_close(p);
  if (run.deliveredMs.size() != count) {
    std::fprintf(stderr, "vuru pacing: %zu of %zu frames\n", run.deliveredMs.size(), count);
    g_failed = true;
    return;
  }
  std::vector<double> late;
  for (size_t i = 1; i < count; ++i) late.push_back(run.deliveredMs[i] - run.deliveredMs[0] - run.times[i]);
  std::printf("BENCH vuru_pace_late_p99_ms %.2f ms\n", percentile(late, 0.99));
}

}  // namespace

int main() {
  benchThroughput(64 * 1024, false);
  benchThroughput(1024, true);
  benchPacing();
  return g_failed ? 1 : 0;
}
