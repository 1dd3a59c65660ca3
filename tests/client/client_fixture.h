// What the client suite's tests share: a fixture that runs the file service with the
// file-service loop serving from memory (or a folder) and a short answer wait, the committed
// file vectors of tests/data/client, and the Python checker of the files we write.
#ifndef KORVEN_TESTS_CLIENT_FIXTURE_H
#define KORVEN_TESTS_CLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/file_loop.h"
#include "client/mnld_file.h"
#include "support/run_program.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace korven_client_test {

// A committed vector of tests/data/client.
inline std::vector<uint8_t> vector(const std::string& name) {
  std::ifstream in(korven_test::sourceDir() + "/tests/data/client/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder removed with its files at the end.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string t = ::testing::TempDir() + "korven_client_XXXXXX";
    path = mkdtemp(&t[0]) ? t : "";
  }
  ~ScratchDir() {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(path.c_str());
  }
};

// The file service with a loop playing the application. The answer wait is short so that the
// no-answer cases end quickly; folder() switches the loop to a folder on disk.
class FileServiceTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 400;

  void SetUp() override {
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv(), 1);
    NPC_F_MPI_MON_MNLD_DM_SetAnswerWaitMs(kWaitMs);
    loop_ = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
    ASSERT_NE(loop_, nullptr);
  }
  void TearDown() override {
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop_);
    NPC_F_MPI_MON_MNLD_DM_SetAnswerWaitMs(0);
    NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  }
  // Serves from a folder from now on (files put before stay in the memory loop, which goes).
  void serveFolder(const std::string& dir) {
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop_);
    loop_ = NPC_F_MPI_MON_MNLD_LOOP_Start(dir.c_str());
    ASSERT_NE(loop_, nullptr);
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_LOOP_PutFile(loop_, name.c_str(), bytes.data(), bytes.size()), 1);
  }
  std::vector<uint8_t> stored(const std::string& name) {
    std::vector<uint8_t> out;
    EXPECT_EQ(NPC_F_MPI_MON_MNLD_LOOP_GetFile(loop_, name.c_str(), &out), 1) << name;
    return out;
  }
  int writes(const std::string& name) { return NPC_F_MPI_MON_MNLD_LOOP_GetWriteCount(loop_, name.c_str()); }
  void fault(int kind, int param = 0, const char* name = nullptr) {
    ASSERT_EQ(NPC_F_MPI_MON_MNLD_LOOP_AddFault(loop_, kind, param, name), 1);
  }

  korven_test::LogCapture log_;
  void* loop_ = nullptr;
};

// Runs "python3 -m sim.local_files check <kind> <file> ..." and gives its output (one JSON
// object per file); *exitCode gets its exit status.
inline std::string checkFiles(const std::vector<std::string>& kindsAndPaths, int* exitCode) {
  std::vector<std::string> args = {"-m", "sim.local_files", "check"};
  args.insert(args.end(), kindsAndPaths.begin(), kindsAndPaths.end());
  // The checker runs in the repository root so that "sim" is importable.
  const std::string cwd = korven_test::sourceDir();
  std::vector<std::string> shell = {"-c", "cd \"$0\" && exec \"$@\"", cwd, korven_test::SimProcess::interpreter()};
  shell.insert(shell.end(), args.begin(), args.end());
  const korven_test::ProgramResult r = korven_test::runProgram("/bin/sh", shell);
  *exitCode = r.exitCode;
  return r.out + r.err;
}

}  // namespace korven_client_test

#endif
