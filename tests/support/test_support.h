// Helpers shared by the test suites: capture of the process log through its hook, a guard
// that installs the fake clock for one test, and module tables over test modules' records.
#ifndef KORVEN_TESTS_SUPPORT_H
#define KORVEN_TESTS_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/nxtp_modules.h"

namespace korven_test {

// Collects every log line (WriteLog and ShowInfo) while it lives. Also silences the console
// and file output of the log for the test's duration.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines() const;
  // Number of captured lines whose text contains needle.
  int count(const std::string& needle) const;
  bool contains(const std::string& needle) const { return count(needle) > 0; }
  // Waits (real time, timeoutMs scaled by timeScale()) until a line containing needle was captured.
  bool waitFor(const std::string& needle, int timeoutMs) const;
  void clear();

 private:
  static void hook(int level, const char* text, void* user);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Line> lines_;
};

// Installs the fake clock for its lifetime (tick and wall start where given).
class FakeClock {
 public:
  explicit FakeClock(int64_t tickMs = 1000000, int64_t wallSeconds = 1700000000);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void advance(int64_t ms);
  void setWall(int64_t seconds);
};

// The factor by which real-time upper bounds in tests stretch (KORVEN_TEST_TIME_SCALE; unset,
// 1 or the factor a cross build built in): an emulated run (qemu-user) is many times slower.
// Lower bounds ("never ends early") and everything the fake clock times stay exact.
int timeScale();

// An upper bound of ms milliseconds of real time, stretched by timeScale().
inline int scaledMs(int ms) { return ms * timeScale(); }

// Polls cond (real time) until it holds or timeoutMs (scaled) passes; for conditions that
// another thread makes true and that offer nothing to wait on.
template <typename F>
bool eventually(F cond, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The record of a test module: vendor id, name, constructor and destructor; the option hook and
// the capability flags where given.
inline NPC_S_PVM_MODULE_RECORD moduleRecord(uint32_t vendor, const char* name, NPC_I_PVM_DevProtocol* (*create)(),
                                            void (*destroy)(NPC_I_PVM_DevProtocol*), uint32_t caps = 0,
                                            void (*setOption)(NPC_I_PVM_DevProtocol*, int, int) = nullptr) {
  NPC_S_PVM_MODULE_RECORD r{};
  r.dwVendorId = vendor;
  r.sName = name;
  r.sClassName = "test module";
  r.dwCapFlags = caps;
  r.pfnCreate = create;
  r.pfnDestroy = destroy;
  r.pfnSetOption = setOption;
  return r;
}

// A module table over records it keeps itself, for an engine of test modules.
class ModuleTable {
 public:
  ModuleTable(std::initializer_list<NPC_S_PVM_MODULE_RECORD> records) : records_(records) {
    for (const auto& r : records_) ptrs_.push_back(&r);
    table_ = {ptrs_.data(), static_cast<int>(ptrs_.size())};
  }
  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;
  const NPC_S_NXTP_MODULE_TABLE* get() const { return &table_; }

 private:
  std::vector<NPC_S_PVM_MODULE_RECORD> records_;
  std::vector<const NPC_S_PVM_MODULE_RECORD*> ptrs_;
  NPC_S_NXTP_MODULE_TABLE table_{};
};

// The repository's root (from KORVEN_SOURCE_DIR), for test data and simulators.
std::string sourceDir();

// The command that runs a program: for a program of this build's machine, the emulator first
// when there is one (KORVEN_TEST_EMULATOR, words split at spaces, or the command a cross build
// whose programs run under qemu-user built in), then path. A child of an emulated test built for
// the target starts only through it; host programs (the shell, python3) start as they are.
std::vector<std::string> programCommand(const std::string& path);

// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> readFileBytes(const std::string& path);

// A loopback TCP port that nothing listens on (bound, read back and closed), for refused connects.
unsigned short closedPort();

}  // namespace korven_test

#endif
