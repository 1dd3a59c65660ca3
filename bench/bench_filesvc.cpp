// Local file service benchmarks, with the file-service loop answering from memory on its own
// thread (the application's part):
//
//   filesvc_read_p50_us / _p99_us  a 1580-byte configuration file read: order queued, taken by
//                                  the loop, answered, matched, unmasked, checked and copied out
//   filesvc_write_mb_s             a 4 MiB node file written: file head, check sum, mask, hand-over
//                                  to the loop and its answer (MB = 10^6 bytes of data)
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "client/file_loop.h"
#include "client/mnld_file.h"
#include "client/mnld_local.h"
#include "client/mnld_user.h"
#include "runtime/mem_mg.h"

namespace {

using korven_bench::percentile;
using SteadyClock = std::chrono::steady_clock;

const int kReadWarmup = korven_bench::pick(500, 20);
const int kReadSamples = korven_bench::pick(20000, 300);
const int kWriteRounds = korven_bench::pick(40, 2);
constexpr size_t kNodeFileBytes = 4u << 20;

// Both return false when a read or write fails.
bool benchRead(void* loop) {
  std::vector<uint8_t> record(sizeof(NPC_S_MPI_MON_CLT_SAVE_CONFIG), 0x41), content;
  NPC_F_MPI_MON_MNLD_BuildFileContent(257, 0, record.data(), record.size(), &content);
  NPC_F_MPI_MON_MNLD_ScrambleData(content.data(), content.size());
  NPC_F_MPI_MON_MNLD_LOOP_PutFile(loop, NPC_D_MPI_MON_MNLD_CONFIG_FILE, content.data(), content.size());
  NPC_S_MPI_MON_MNLD_FILE_HEAD head;
  char* buf = nullptr;
  int cap = 0, len = 0;
  std::vector<double> us;
  us.reserve(kReadSamples);
  for (int i = 0; i < kReadWarmup + kReadSamples; ++i) {
    const auto t0 = SteadyClock::now();
    if (!NPC_F_MPI_MON_MNLD_DM_ReadFileData(NPC_D_MPI_MON_MNLD_CONFIG_FILE, &head, &buf, &cap, &len) ||
        len != static_cast<int>(record.size())) {
      std::fprintf(stderr, "read failed\n");
      NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
      return false;
    }
    if (i >= kReadWarmup) us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
  std::printf("BENCH filesvc_read_p50_us %.2f us\n", percentile(us, 0.50));
  std::printf("BENCH filesvc_read_p99_us %.2f us\n", percentile(us, 0.99));
  return true;
}

bool benchWrite() {
  const size_t count = kNodeFileBytes / sizeof(NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA);
  std::vector<NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA> nodes(count);
  for (size_t i = 0; i < count; ++i) {
    nodes[i] = NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA{};
    nodes[i].dwNodeId = static_cast<uint32_t>(i + 1);
    std::snprintf(nodes[i].sNodeName, sizeof nodes[i].sNodeName, "Camera %zu", i);
  }
  const int bytes = static_cast<int>(count * sizeof nodes[0]);
  double seconds = 0;
  for (int i = 0; i < kWriteRounds + 2; ++i) {
    const auto t0 = SteadyClock::now();
    if (!NPC_F_MPI_MON_MNLD_DM_WriteFileData(NPC_D_MPI_MON_MNLD_NODE_LIST_FILE, 259, static_cast<uint32_t>(count),
                                             nodes.data(), bytes)) {
      std::fprintf(stderr, "write failed\n");
      return false;
    }
    if (i >= 2) seconds += std::chrono::duration<double>(SteadyClock::now() - t0).count();
  }
  std::printf("BENCH filesvc_write_mb_s %.1f MB/s\n", static_cast<double>(bytes) * kWriteRounds / seconds / 1e6);
  return true;
}

}  // namespace

int main() {
  NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv();
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  const bool ok = benchRead(loop) && benchWrite();
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  return ok ? 0 : 1;
}
