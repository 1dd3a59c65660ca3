// The account service sign-in against sim/account_server.py with a tree of 10,000 nodes (the
// simulator encodes the answer before anyone signs in):
//   account_login_10k_ms   p50 of: LoginEx until it returns, the answer parsed, the tree and
//                          the parameter list replaced and both cache files written through
//                          the file-service loop (in memory)
// Two users take turns so that every sign-in goes to the server. Target: under 300 ms.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "client/file_loop.h"
#include "client/mnld_file.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "runtime/log.h"

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  const char* usersPath = "/tmp/korven_bench_account_users.json";
  std::ofstream(usersPath) << R"({"users": {"u1": {"password": "p1"}, "u2": {"password": "p2"}}, "gen_nodes": 10000})";
  korven_bench::Simulator srv;
  if (!srv.start("sim.account_server", {"--users", usersPath})) {
    fprintf(stderr, "bench_account: the account server simulator did not start\n");
    return 1;
  }
  if (!NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv()) return 1;
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  if (!loop) return 1;
  NPC_F_MPI_MON_CLT_InitClientLog(0);
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", srv.port(), 0, 0, 1);
  if (!c || !NPC_F_MPI_MON_CLT_ConnectServer(c, 5000)) {
    fprintf(stderr, "bench_account: no connection to the simulator\n");
    return 1;
  }
  NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c, 20000);
  NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
  memset(&in, 0, sizeof in);
  in.iClientType = 1;
  strcpy(in.sClientLanguage, "en");
  strcpy(in.sClientCustomFlag, "bench");
  strcpy(in.sClientToken, "token");
  strcpy(in.sClientVerNo, "1.0");
  std::vector<double> ms;
  const int rounds = korven_bench::pick(12, 3);
  for (int i = 0; i < rounds; ++i) {
    const bool first = (i & 1) == 0;
    NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
    const int64_t t0 = korven_bench::monoNs();
    const int ok = NPC_F_MPI_MON_CLT_LoginEx(c, first ? "u1" : "u2", first ? "p1" : "p2", "bench", &in, &out);
    const int64_t t1 = korven_bench::monoNs();
    if (!ok) {
      fprintf(stderr, "bench_account: sign-in failed\n");
      return 1;
    }
    if (i >= 2) ms.push_back(static_cast<double>(t1 - t0) / 1e6);
  }
  printf("BENCH account_login_10k_ms %.2f ms\n", korven_bench::percentile(ms, 0.5));
  fflush(stdout);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  return 0;
}
