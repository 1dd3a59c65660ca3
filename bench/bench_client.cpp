// The monitor client's start and stop, in local mode with the file-service loop in memory:
//   client_create_ms   p50 of: client creation (RTS_CreateClientLog: environment, client, bus,
//                      threads, ConnectServer) and the first camera (RTS_CreateCameraOfConnParam)
//   client_stop_ms     p50 of: StopClient until every thread the client started (the bus's
//                      included) has left the process's thread list
// Target: under 50 ms each.
#include <dirent.h>

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "camera/mon_camera.h"
#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "client/mnld_file.h"
#include "client/mon_client.h"

namespace {

// Threads of this process (entries of /proc/self/task).
int threadCount() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace

int main() {
  if (!NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv()) return 1;
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  if (!loop) return 1;
  std::vector<double> createMs, stopMs;
  const int rounds = korven_bench::pick(30, 3);
  for (int i = 0; i < rounds; ++i) {
    NPC_F_MPI_MON_CLT_InitClientLog(0);
    const int before = threadCount();
    const int64_t t0 = korven_bench::monoNs();
    NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_RTS_CreateClientLog("127.0.0.1", 9000, 0, 0, 0, 1);
    NPC_I_MPI_MON_Camera* cam =
        c ? NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 0, 1009, "bench",
                                                      "VendorId=1009,DevIp=127.0.0.1,DevPort=5800,DevUserName=admin,"
                                                      "DevUserPwd=x,DevChNo=0",
                                                      nullptr, 0)
          : nullptr;
    const int64_t t1 = korven_bench::monoNs();
    if (!cam) {
      fprintf(stderr, "bench_client: the client or the camera could not be created\n");
      return 1;
    }
    createMs.push_back(static_cast<double>(t1 - t0) / 1e6);
    NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
    const int64_t t2 = korven_bench::monoNs();
    NPC_F_MPI_MON_CLT_StopClient();
    while (threadCount() > before && korven_bench::monoNs() - t2 < 5000000000LL) {
    }
    stopMs.push_back(static_cast<double>(korven_bench::monoNs() - t2) / 1e6);
  }
  printf("BENCH client_create_ms %.2f ms\n", korven_bench::percentile(createMs, 0.5));
  printf("BENCH client_stop_ms %.2f ms\n", korven_bench::percentile(stopMs, 0.5));
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  return 0;
}
