// What the benchmarks share: a simulator of sim/ as a child process, a loopback TCP connection,
// the clocks and the memory figure they read, percentiles, and the record of a benchmark's own
// module.
#ifndef KORVEN_BENCH_BENCH_SUPPORT_H
#define KORVEN_BENCH_BENCH_SUPPORT_H

#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_mc.h"
#include "net/broadcast_addr.h"
#include "tests/support/test_support.h"
#include "bench_quick.h"

extern char** environ;

namespace korven_bench {

// Every benchmark that includes this header starts with its broadcasts pointed at 127.0.0.1
// (set before main runs), so the LAN search of a bus it starts sends nothing onto a real
// network. A benchmark that runs in a private namespace of its own sets it back.
inline const bool kLoopbackBroadcast = NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1") == 1;

// Re-executes this program inside the tests' private LAN (tests/support/lan_netns, pool addresses
// 10.77.1.1 .. 10.77.1.<pool>) unless it already runs there. Returns false, with the reason on
// standard error, where no namespace can be made; returns true inside.
inline bool enterLanNamespace(char** argv, int pool) {
  const char* inside = getenv("KORVEN_LAN_NETNS");
  if (inside && strcmp(inside, "1") == 0) return true;
  if (system("unshare -rn true >/dev/null 2>&1") != 0) {
    fprintf(stderr, "%s: network namespaces unavailable (unshare -rn)\n", argv[0]);
    return false;
  }
  const char* src = getenv("KORVEN_SOURCE_DIR");
  std::string script = std::string(src && *src ? src : KORVEN_SOURCE_DIR) + "/tests/support/lan_netns";
  std::string poolText = std::to_string(pool);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  std::vector<char*> av = {&script[0], const_cast<char*>("--pool"), &poolText[0], const_cast<char*>("--"), self};
  for (char** a = argv + 1; *a; ++a) av.push_back(*a);
  av.push_back(nullptr);
  fflush(stdout);
  execv(script.c_str(), av.data());
  fprintf(stderr, "%s: cannot run %s\n", argv[0], script.c_str());
  return false;
}

// A simulator run as "python3 -u -m <module> --port 0 <args...>" in the source tree (or, for a
// module given as an absolute path, that program: the replay sender). Its first
// line gives the port; what it prints afterwards is read and dropped on a thread of its own, so
// that the pipe never fills. Closing its standard input ends it; stop() kills it if it has not
// gone within 2 s.
class Simulator {
 public:
  Simulator() = default;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() { stop(); }

  bool start(const char* module, const std::vector<std::string>& extraArgs) {
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* src = getenv("KORVEN_SOURCE_DIR");
    posix_spawn_file_actions_addchdir_np(&fa, src && *src ? src : KORVEN_SOURCE_DIR);
    // An absolute path is a program of this build (the replay sender), else a module of sim/.
    std::vector<std::string> args = {"python3", "-u", "-m", module, "--port", "0"};
    if (module[0] == '/') args = {module, "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return false;
    }
    fromChild_ = fdopen(out[0], "r");
    if (!fromChild_) {
      close(out[0]);
      return false;
    }
    char line[128];
    unsigned p = 0;
    if (!fgets(line, sizeof line, fromChild_) || sscanf(line, "PORT %u", &p) != 1 || p == 0 || p > 65535)
      return false;
    port_ = static_cast<unsigned short>(p);
    drain_ = std::thread([this, f = fromChild_] {
      char buf[256];
      while (fgets(buf, sizeof buf, f)) {
        std::lock_guard<std::mutex> lk(mu_);
        if (!waitPrefix_.empty() && strncmp(buf, waitPrefix_.c_str(), waitPrefix_.size()) == 0) {
          waitPrefix_.clear();
          lineSeen_.notify_all();
        }
      }
    });
    return true;
  }

  unsigned short port() const { return port_; }
  // Writes one control line (a JSON command) to the simulator's standard input.
  bool command(const std::string& line) {
    const std::string l = line + "\n";
    return toChild_ >= 0 && write(toChild_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }

  // Watches for the next line of the simulator that starts with prefix (one at a time; lines
  // printed before the call are not looked at); waitWatched() waits up to timeoutMs for it.
  void watchFor(const std::string& prefix) {
    std::lock_guard<std::mutex> lk(mu_);
    waitPrefix_ = prefix;
  }
  bool waitWatched(int timeoutMs) {
    std::unique_lock<std::mutex> lk(mu_);
    return lineSeen_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return waitPrefix_.empty(); });
  }

  // User and system CPU seconds of the simulator so far (/proc/<pid>/stat fields 14 and 15).
  double cpuSeconds() const {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid_));
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');  // the command name may hold spaces
    if (!p) return 0;
    unsigned long long ut = 0, st = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2) return 0;
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  void stop() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    if (pid_ > 0) {
      for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    // The simulator is gone, so its output ends and the drain thread with it.
    if (drain_.joinable()) drain_.join();
    if (fromChild_) fclose(fromChild_);
    fromChild_ = nullptr;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
  unsigned short port_ = 0;
  std::thread drain_;
  std::mutex mu_;
  std::condition_variable lineSeen_;
  std::string waitPrefix_;  // what waitLine() waits for; emptied when it came
};

// A TCP socket connected to 127.0.0.1:port, or -1 (errno says why).
inline int dialLoopback(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

inline int64_t monoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// CPU seconds (user and system) of every thread of this process so far.
inline double cpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident memory of this process, MiB.
inline double rssMiB() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The sample at fraction p (0..1) of the sorted samples; 0 without samples.
template <typename T>
double percentile(std::vector<T> v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]);
}

// Prints the BENCH lines <name>_p50_us, _p99_us and _max_us of nanosecond samples, in microseconds.
inline void printMicros(const char* name, const std::vector<int64_t>& ns) {
  printf("BENCH %s_p50_us %.1f us\n", name, percentile(ns, 0.50) / 1000.0);
  printf("BENCH %s_p99_us %.1f us\n", name, percentile(ns, 0.99) / 1000.0);
  printf("BENCH %s_max_us %.1f us\n", name, percentile(ns, 1.0) / 1000.0);
}

// The record of a benchmark's own module (vendor id, name, constructor, destructor): the tests'
// helper; the benchmarks of the real modules pass the production table (protocols/registry.h).
using korven_test::moduleRecord;

}  // namespace korven_bench

#endif
