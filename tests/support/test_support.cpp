// Log capture, fake clock guard and paths for the test suites.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/clock.h"
#include "runtime/log.h"

namespace korven_test {

// Console and file output go off and every log line goes to hook with this object as its user
// pointer.
LogCapture::LogCapture() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetHook(&LogCapture::hook, this);
}

// Clearing the hook keeps the log from calling into a destroyed capture.
LogCapture::~LogCapture() { NPC_F_LOG_SR_SetHook(nullptr, nullptr); }

// Runs on whichever thread logs; a null text is stored as an empty line.
void LogCapture::hook(int level, const char* text, void* user) {
  auto* self = static_cast<LogCapture*>(user);
  {
    std::lock_guard<std::mutex> lk(self->mu_);
    self->lines_.push_back({level, text ? text : ""});
  }
  self->cv_.notify_all();
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard<std::mutex> lk(mu_);
  return lines_;
}

int LogCapture::count(const std::string& needle) const {
  std::lock_guard<std::mutex> lk(mu_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.text.find(needle) != std::string::npos) ++n;
  return n;
}

bool LogCapture::waitFor(const std::string& needle, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(mu_);
  // Lines captured before the call count too, so clear() first when only new lines should match.
  return cv_.wait_for(lk, std::chrono::milliseconds(scaledMs(timeoutMs)), [&] {
    for (const auto& l : lines_)
      if (l.text.find(needle) != std::string::npos) return true;
    return false;
  });
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  lines_.clear();
}

FakeClock::FakeClock(int64_t tickMs, int64_t wallSeconds) { NPC_F_SYS_CLOCK_InstallFake(tickMs, wallSeconds); }
FakeClock::~FakeClock() { NPC_F_SYS_CLOCK_RemoveFake(); }
void FakeClock::advance(int64_t ms) { NPC_F_SYS_CLOCK_Advance(ms); }
void FakeClock::setWall(int64_t seconds) { NPC_F_SYS_CLOCK_SetWallTime(seconds); }

// Reads in 64 KiB chunks; a missing or unreadable file gives an empty vector.
std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
  }
  return out;
}

std::string sourceDir() {
  const char* env = std::getenv("KORVEN_SOURCE_DIR");
  // A non-empty KORVEN_SOURCE_DIR in the environment overrides the path built in at compile time.
  return env && *env ? env : KORVEN_SOURCE_DIR;
}

// A cross build whose tests run under an emulator builds in its command and a time scale.
#ifndef KORVEN_TEST_EMULATOR_DEFAULT
#define KORVEN_TEST_EMULATOR_DEFAULT ""
#endif
#ifndef KORVEN_TEST_TIME_SCALE_DEFAULT
#define KORVEN_TEST_TIME_SCALE_DEFAULT 1
#endif

int timeScale() {
  // Computed once on the first call; later changes to the environment are ignored.
  static const int scale = [] {
    const char* env = std::getenv("KORVEN_TEST_TIME_SCALE");
    const long v = env ? std::strtol(env, nullptr, 10) : KORVEN_TEST_TIME_SCALE_DEFAULT;
    // Values outside 1..1000 fall back to 1: "0", "abc" (strtol gives 0) and "5000" all give 1.
    return v >= 1 && v <= 1000 ? static_cast<int>(v) : 1;
  }();
  return scale;
}

namespace {

// True when path is an ELF program for the machine this test program was built for; host
// programs (the shell, python3) and scripts run as they are.
bool builtForOurMachine(const std::string& path) {
#if defined(__aarch64__)
  const unsigned ours = 183;  // EM_AARCH64
#elif defined(__x86_64__)
  const unsigned ours = 62;  // EM_X86_64
#else
  // On other machines no file matches, so no program ever gets the emulator.
  const unsigned ours = 0;
#endif
  std::ifstream f(path, std::ios::binary);
  unsigned char h[20] = {};
  // A file shorter than 20 bytes, such as a small script, is never treated as ours.
  if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[5] != 1) return false;  // little-endian ELF
  // The machine field is the little-endian 16-bit value at bytes 18 and 19.
  return ours != 0 && (h[18] | h[19] << 8) == ours;
}

}  // namespace

std::vector<std::string> programCommand(const std::string& path) {
  std::vector<std::string> cmd;
  const char* env = std::getenv("KORVEN_TEST_EMULATOR");
  // A set but empty KORVEN_TEST_EMULATOR overrides the built-in default and yields no words.
  std::istringstream words(env ? env : KORVEN_TEST_EMULATOR_DEFAULT);
  if (builtForOurMachine(path))
    for (std::string w; words >> w;) cmd.push_back(w);
  cmd.push_back(path);
  return cmd;
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back; the socket never
// listens and is closed, so connects to it are refused. Returns 0 when the socket cannot be made
// or bound.
unsigned short closedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  close(s);
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace korven_test
