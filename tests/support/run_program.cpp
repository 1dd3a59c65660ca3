// Child processes for the program tests: posix_spawn with standard output and error sent to
// temporary files, a bounded wait, and the captured text read back.
#include "run_program.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace korven_test {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string tempPath(const char* what) {
  char tmpl[] = "/tmp/korven_prog_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return std::string(tmpl) + what;
}

}  // namespace

// Child output goes to uniquely named files rather than pipes, so the child never blocks on a full
// pipe while this thread only polls for its exit; on a spawn failure the result keeps exitCode -1
// and empty text.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args, int timeoutMs) {
  ProgramResult r;
  // mkstemp creates the file under this name, which makes the name unique; the two capture files
  // reuse it with suffixes, and the base file itself is removed at the end.
  const std::string base = tempPath("");
  const std::string outPath = base + ".out", errPath = base + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard input reads /dev/null, so a program that asks for input sees end of file at once
  // instead of waiting until the deadline.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Under a cross build's emulator the program starts through it (programCommand).
  std::vector<std::string> cmd = programCommand(path);
  cmd.insert(cmd.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : cmd) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], which is the emulator rather than path when
  // programCommand put one first.
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
  // Polls every 5 ms without blocking; with timeoutMs 60000 and a time scale of 10, the child gets
  // 600 s before SIGKILL.
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      // -1 marks a killed child, so the check below leaves exitCode at -1 even though the reaped
      // status would show a signal.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only a normal exit sets exitCode; a child ended by a signal also keeps -1.
  if (status != -1 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  unlink(base.c_str());
  return r;
}

}  // namespace korven_test
