// Stream-parser throughput and allocations: the generator of the test streams
// (tests/data/parsers/make_streams.py --bench) writes at least 16 MiB of each of the Std, New and
// Old formats and ASF; the committed MPEG-4 stream (m4v), AVI file (avi), ShStream blocks (sh) and
// generated program stream (ps, and auto_ps through AutoStreamParser) are repeated to at least
// 16 MiB. Each is fed in 64 KiB pieces with every frame fetched (and its
// payload touched). One untimed pass warms the parser up; the best of the timed passes counts. An
// allocation hook counts every operator new during the timed passes.
// Prints "BENCH parser_<format>_mb_s" (MB/s, 10^6 bytes) and "BENCH parser_<format>_allocs_per_frame".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_quick.h"
#include "media/stream_parser.h"
#include "media/stream_parser_formats.h"
#include "media/stream_parser_asf.h"
#include "media/stream_parser_auto.h"
#include "media/stream_parser_ps.h"
#include "media/stream_parser_rw.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocs{0};

}  // namespace

// The replacements stay out of line, so that the compiler pairs every new with its delete.
__attribute__((noinline)) void* operator new(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](size_t n) { return operator new(n); }
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

constexpr size_t kPiece = 64 * 1024;
const int kRounds = korven_bench::pick(5, 1);
const size_t kMinBytes = korven_bench::pick(16u, 1u) << 20;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One pass over the stream; returns the frames fetched. Target: a StreamParser, or AutoTarget.
template <typename Target>
uint64_t pass(Target& p, std::vector<uint8_t>& data, volatile uint32_t* sink) {
  uint64_t frames = 0;
  uint32_t s = 0;
  for (size_t off = 0; off < data.size(); off += kPiece) {
    const size_t n = std::min(kPiece, data.size() - off);
    p.ParseData(data.data() + off, static_cast<int>(n));
    while (const STREAM_FRAME_INFO* f = p.GetNextFrame()) {
      ++frames;
      if (f->qwPayloadLen) s += f->pPayload[0] + f->pPayload[f->qwPayloadLen - 1];
    }
  }
  *sink = *sink + s;
  return frames;
}

// The facade as a target: each round starts with no type, so that it recognises the stream again.
struct AutoTarget {
  AutoStreamParser a{0, 0};
  int ParseData(unsigned char* data, int len) { return a.InputData(data, static_cast<unsigned long>(len)); }
  STREAM_FRAME_INFO* GetNextFrame() { return a.GetNextFrame(); }
  int Reset(int) { return a.Reset(0, 0); }
};

// Times the parser on data; expected is the frame count a pass must give (0: whatever the first
// pass gives). allocs: print the allocations per frame.
template <typename Target>
bool measure(const char* name, Target& parser, std::vector<uint8_t>& data, uint64_t expected, bool allocs = true) {
  volatile uint32_t sink = 0;
  const uint64_t first = pass(parser, data, &sink);
  if (expected == 0) expected = first;
  if (first != expected || first == 0) {
    fprintf(stderr, "bench_stream_parser: %s gave %llu frames, not %llu\n", name, static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(expected));
    return false;
  }
  double best = 0;
  uint64_t frames = 0;
  gAllocs = 0;
  for (int r = 0; r < kRounds; ++r) {
    parser.Reset(0);
    gCounting = true;
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t got = pass(parser, data, &sink);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gCounting = false;
    if (got != expected) {
      fprintf(stderr, "bench_stream_parser: %s gave %llu frames, not %llu\n", name,
              static_cast<unsigned long long>(got), static_cast<unsigned long long>(expected));
      return false;
    }
    frames += got;
    const double mbs = static_cast<double>(data.size()) / 1e6 / secs;
    if (mbs > best) best = mbs;
  }
  printf("BENCH parser_%s_mb_s %.0f MB/s\n", name, best);
  if (allocs) {
    printf("BENCH parser_%s_allocs_per_frame %.4f allocs/frame\n", name,
           static_cast<double>(gAllocs.load()) / static_cast<double>(frames));
  }
  fflush(stdout);
  return true;
}

template <typename Parser>
bool run(const char* name, const std::string& dir) {
  std::vector<uint8_t> data = readFile(dir + "/" + name + ".bin");
  uint64_t expected = 0;
  std::ifstream(dir + "/" + name + ".count") >> expected;
  if (data.empty() || expected == 0) {
    fprintf(stderr, "bench_stream_parser: no %s stream\n", name);
    return false;
  }
  std::unique_ptr<unsigned char[]> work(new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)]);
  Parser parser(work.get());
  return measure(name, parser, data, expected);
}

// A committed vector repeated to at least 16 MiB; *copies gets the number of copies.
std::vector<uint8_t> repeated(const std::string& path, uint64_t* copies) {
  const std::vector<uint8_t> once = readFile(path);
  std::vector<uint8_t> data;
  *copies = 0;
  while (!once.empty() && data.size() < kMinBytes) {
    data.insert(data.end(), once.begin(), once.end());
    ++*copies;
  }
  return data;
}

// The code-scanning parsers on the committed vectors. The raw stream gives its 100 pictures a
// copy (the last one stays open), the AVI its 201 records a copy (its last record, an index
// entry, is dropped anyway); the ShStream blocks restart their numbers with every copy, which
// costs a picture or two at each seam, so there the first pass sets the count.
bool runVectors(const std::string& root) {
  const std::string dir = root + "/tests/data/parsers/";
  std::unique_ptr<unsigned char[]> work(new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)]);
  uint64_t copies = 0;
  std::vector<uint8_t> m4v = repeated(dir + "mpeg4_640x360_25fps.m4v", &copies);
  RwStream raw(work.get());
  if (!measure("m4v", raw, m4v, copies * 100 - 1)) return false;
  std::vector<uint8_t> avi = repeated(dir + "mpeg4_alaw.avi", &copies);
  STREAM_FRAME_INFO t{};
  t.dwWidth = 640, t.dwHeight = 360, t.dwFrameRate = 50, t.dwBitsPerSample = 8, t.dwSamplesPerSec = 8000;
  RwStream aviParser(work.get(), MPEGTYPE_AVI, &t);
  if (!measure("avi", aviParser, avi, copies * 201)) return false;
  std::vector<uint8_t> sh = repeated(dir + "sh_stream.bin", &copies);
  ShStream shParser(work.get());
  if (!measure("sh", shParser, sh, 0)) return false;
  // The generated program stream gives its 201 records a copy; through the facade, recognition
  // (from the first piece on) is part of every round.
  std::vector<uint8_t> ps = repeated(dir + "ps_h264.bin", &copies);
  PSStream psParser(work.get());
  if (!measure("ps", psParser, ps, copies * 201)) return false;
  AutoTarget autoParser;
  return measure("auto_ps", autoParser, ps, copies * 201, false);
}

// ASF from the generator at bench time.
bool runAsf(const std::string& root, const std::string& dir) {
  const std::string file = dir + "/asf.bin";
  const std::string cmd = "python3 '" + root + "/tests/data/parsers/make_asf_stream.py' --bench '" + file + "' --min-bytes 16777216";
  if (system(cmd.c_str()) != 0) return false;
  std::vector<uint8_t> data = readFile(file);
  uint64_t expected = 0;
  std::ifstream(file + ".count") >> expected;
  std::unique_ptr<unsigned char[]> work(new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)]);
  ASFStream parser(work.get(), 1600, 2);
  const bool ok = measure("asf", parser, data, expected);
  unlink(file.c_str());
  unlink((file + ".count").c_str());
  return ok;
}

}  // namespace

int main() {
  const char* src = getenv("KORVEN_SOURCE_DIR");
  const std::string root = src && *src ? src : KORVEN_SOURCE_DIR;
  char dir[] = "/tmp/korven_parser_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string cmd = "python3 '" + root + "/tests/data/parsers/make_streams.py' --bench '" + dir +
                          "' --min-bytes 16777216";
  bool ok = system(cmd.c_str()) == 0;
  ok = ok && run<StdStream>("std", dir);
  ok = ok && run<NewStream>("new", dir);
  ok = ok && run<OldStream>("old", dir);
  ok = ok && runVectors(root);
  ok = ok && runAsf(root, dir);
  for (const char* f : {"std.bin", "std.count", "new.bin", "new.count", "old.bin", "old.count"})
    unlink((std::string(dir) + "/" + f).c_str());
  rmdir(dir);
  return ok ? 0 : 1;
}
