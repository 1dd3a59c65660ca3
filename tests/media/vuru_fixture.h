// Fixtures of the record-file container tests: containers built byte by byte from the layout
// (independently of the library's writers), a parser harness that records what the callbacks
// received, the container simulator (python3 -m sim.vuru) and a temporary directory.
#ifndef KORVEN_TESTS_MEDIA_VURU_FIXTURE_H
#define KORVEN_TESTS_MEDIA_VURU_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/vuru.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vuru_test {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A container put together from the layout: 64-byte head, index area, media records.
struct Box {
  Bytes index, media;
  // Head fields; -1 means "as the areas say".
  std::string magic = "VURU";
  int64_t mediaOffset = -1, fileSize = -1;

  Box& video(uint32_t time, uint32_t codec, const Bytes& payload) {
    record(2, time, payload);
    put32(media, codec);
    for (uint32_t i = 0; i < 4; ++i) put32(media, 100 + i);  // the caller's 16 bytes
    return body(payload);
  }
  Box& audio(uint32_t time, uint32_t codec, uint32_t rate, uint32_t channels, const Bytes& payload) {
    record(3, time, payload);
    put32(media, codec);
    put32(media, 16);
    put32(media, rate);
    put32(media, channels);
    return body(payload);
  }
  Box& plain(uint32_t flag, uint32_t time, const Bytes& payload) {
    record(flag ? 1 : 0, time, payload);
    return body(payload);
  }
  Box& word(uint32_t headWord, uint32_t time) {
    put32(media, headWord);
    put32(media, time);
    return *this;
  }
  Box& indexRecord(const char* tag, uint32_t value, const Bytes& data) {
    index.push_back(static_cast<uint8_t>(tag[0]));
    index.push_back(static_cast<uint8_t>(tag[1]));
    const uint32_t len = 8 + static_cast<uint32_t>(data.size());
    index.push_back(static_cast<uint8_t>(len));
    index.push_back(static_cast<uint8_t>(len >> 8));
    put32(index, value);
    index.insert(index.end(), data.begin(), data.end());
    return *this;
  }
  Bytes bytes() const {
    Bytes b(magic.begin(), magic.end());
    b.resize(4);
    put32(b, 1);
    put32(b, static_cast<uint32_t>(fileSize >= 0 ? fileSize : static_cast<int64_t>(64 + index.size() + media.size())));
    put32(b, static_cast<uint32_t>(mediaOffset >= 0 ? mediaOffset : static_cast<int64_t>(64 + index.size())));
    put32(b, 0);
    b.resize(64, 0);
    b.insert(b.end(), index.begin(), index.end());
    b.insert(b.end(), media.begin(), media.end());
    return b;
  }

 private:
  void record(uint32_t kind, uint32_t time, const Bytes& payload) {
    put32(media, static_cast<uint32_t>(payload.size()) << 2 | kind);
    put32(media, time);
  }
  Box& body(const Bytes& payload) {
    media.insert(media.end(), payload.begin(), payload.end());
    return *this;
  }
};

// What a frame callback (or the queue) handed over, copied.
struct Got {
  int audio;
  int time;
  uint32_t codec;
  int kind;
  uint32_t rate;
  uint32_t channels;
  Bytes data;
  bool zeroBehind;  // the byte behind the data is 0
};

inline Got copyFrame(const NPC_S_VURU_MFRAME* f) {
  Got g{f->iAudioFlag,
        f->iTime,
        f->iAudioFlag ? f->tAudioDesc.dwCodecId : f->tVideoDesc.dwCodecId,
        f->iFrameKind,
        f->tAudioDesc.dwSamplesPerSec,
        f->tAudioDesc.dwChannels,
        Bytes(f->pData, f->pData + f->iDataLen),
        f->pData[f->iDataLen] == 0};
  return g;
}

// One parser with recording callbacks. `onFrame` and `onEvent` run inside the callbacks.
class Harness {
 public:
  explicit Harness(const char* name = nullptr) {
    parser_ = NPC_VURU_Parse_open(name, &Harness::event, this);
    if (parser_) NPC_VURU_Parse_SetUserRelease(parser_, &Harness::release);
  }
  ~Harness() {
    if (parser_) NPC_VURU_Parse_close(parser_);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void* parser() const { return parser_; }
  // The parser was closed elsewhere (from a callback); the destructor leaves it alone.
  void forget() { parser_ = nullptr; }

  int start(int mode, bool withCallback = true) {
    return NPC_VURU_Parse_start(parser_, mode, withCallback ? &Harness::frame : nullptr, this);
  }
  // Feeds b in pieces of `piece` bytes; returns the first non-zero result.
  int feed(const Bytes& b, size_t piece = 65536) {
    for (size_t off = 0; off < b.size(); off += piece) {
      const int r = NPC_VURU_Parse_input(parser_, b.data() + off, static_cast<int>(std::min(piece, b.size() - off)));
      if (r) return r;
    }
    return 0;
  }
  // Takes every queued frame into frames().
  void pull() {
    while (NPC_S_VURU_MFRAME* f = NPC_VURU_Parse_GetMFrameData(parser_)) {
      add(copyFrame(f));
      NPC_VURU_Parse_ReleaseMFrameData(&f);
    }
  }

  bool waitEvent(int code, int ms = 10000) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms),
                        [&] { return std::find(events_.begin(), events_.end(), code) != events_.end(); });
  }
  bool waitFrames(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
  }
  bool waitReleased(int ms = 10000) {
    return korven_test::eventually([&] { return releases.load() > 0; }, ms);
  }
  std::vector<int> events() {
    std::lock_guard<std::mutex> lk(mu_);
    return events_;
  }
  std::vector<Got> frames() {
    std::lock_guard<std::mutex> lk(mu_);
    return frames_;
  }
  size_t frameCount() {
    std::lock_guard<std::mutex> lk(mu_);
    return frames_.size();
  }

  std::function<void(void* parser, const NPC_S_VURU_MFRAME*)> onFrame;
  std::function<void(void* parser, int code)> onEvent;
  std::atomic<int> releases{0};

 private:
  void add(Got g) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      frames_.push_back(std::move(g));
    }
    cv_.notify_all();
  }
  static void frame(void* parser, void* user, NPC_S_VURU_MFRAME* f) {
    auto* self = static_cast<Harness*>(user);
    self->add(copyFrame(f));
    if (self->onFrame) self->onFrame(parser, f);
  }
  static void event(void* parser, void* user, int code) {
    auto* self = static_cast<Harness*>(user);
    {
      std::lock_guard<std::mutex> lk(self->mu_);
      self->events_.push_back(code);
    }
    self->cv_.notify_all();
    if (self->onEvent) self->onEvent(parser, code);
  }
  static void release(void* user) { ++static_cast<Harness*>(user)->releases; }

  void* parser_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> events_;
  std::vector<Got> frames_;
};

// A directory of its own under the test temporary directory, removed with its content.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "korven_vuru_XXXXXX";
    path = mkdtemp(&tmpl[0]) ? tmpl : ::testing::TempDir();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs "python3 -m sim.vuru <args>" with the repository on the module path.
inline korven_test::ProgramResult runSim(std::vector<std::string> args) {
  setenv("PYTHONPATH", korven_test::sourceDir().c_str(), 1);
  args.insert(args.begin(), {"-m", "sim.vuru"});
  return korven_test::runProgram(korven_test::SimProcess::interpreter(), args);
}

// FNV-1a, 64 bits: what the simulator prints for each payload.
inline uint64_t fnv1a64(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace vuru_test

#endif
