// The account requests and the direct device probes:
//   account_call_rtt_p50_us   p50 of QueryDevState (0x30209) against sim/account_server.py on
//                             loopback, 10,000 calls through the request path. Target: < 500 us.
//   devstate_probe_100_ms     100 direct devices on loopback (45 listening, 45 refusing, 10
//                             black holes whose accept queue is full) until every state is known.
//                             Bounded below by the 8 s limit of the black holes; a prober that
//                             checks one device at a time takes over 80 s. Target: < 9,000 ms.
//   account_call_2mb_ms       a bare NPC_F_VP_COM_TRANS_CallRemoteProcess of the alarm record query
//                             (0x30220) answered with 10,000 records (2.4 MB), best of 5.
//   arm_records_10k_ms        the same answer through AlarmRecord_Query until the list has been
//                             walked, best of 5; arm_records_vs_call is their ratio. Target: <= 1.3.
//   alarm_push_to_msg_us_p99  from the simulator's write of a 0x30407 push (its monotonic clock in
//                             the push) until GetPushMsg hands the message over. Target: <= 1000.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "client/file_loop.h"
#include "client/mnld_file.h"
#include "client/mona_arm.h"
#include "client/mona_requests.h"
#include "client/vp_com.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mon_client_data.h"
#include "runtime/log.h"

namespace {

int listener(int backlog, unsigned short* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

// A client signed in to the simulator as u1, or null.
NPC_H_MPI_MON_CLIENT signIn(unsigned short port) {
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", port, 0, 0, 1);
  if (!c || !NPC_F_MPI_MON_CLT_ConnectServer(c, 5000)) return nullptr;
  NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c, 5000);
  NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
  memset(&in, 0, sizeof in);
  in.iClientType = 1;
  strcpy(in.sClientLanguage, "en");
  strcpy(in.sClientCustomFlag, "bench");
  strcpy(in.sClientToken, "token");
  strcpy(in.sClientVerNo, "1.0");
  NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
  return NPC_F_MPI_MON_CLT_LoginEx(c, "u1", "p1", "bench", &in, &out) ? c : nullptr;
}

int callRtt(unsigned short port) {
  NPC_H_MPI_MON_CLIENT c = signIn(port);
  if (!c) return 1;
  std::vector<int64_t> ns;
  const int calls = korven_bench::pick(10200, 250);
  ns.reserve(static_cast<size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    int state = -1;
    const int64_t t0 = korven_bench::monoNs();
    if (!NPC_F_MPI_MON_CLT_QueryDevState(c, "D0000001", &state)) return 1;
    if (i >= 200) ns.push_back(korven_bench::monoNs() - t0);
  }
  printf("BENCH account_call_rtt_p50_us %.1f us\n", korven_bench::percentile(ns, 0.5) / 1000.0);
  fflush(stdout);
  NPC_F_MPI_MON_CLT_StopClient();
  return 0;
}

// The record query answered with 10,000 records: the bare call against the whole operation.
int armRecords(unsigned short port, int records) {
  NPC_H_MPI_MON_CLIENT c = signIn(port);
  if (!c) return 1;
  int64_t bare = INT64_MAX, whole = INT64_MAX;
  for (int round = 0; round < korven_bench::pick(5, 2); ++round) {
    NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY b;
    memset(&b, 0, sizeof b);
    b.dwLoginNo = static_cast<uint32_t>(c->iLoginNum.load());
    strcpy(b.sDevId, "D1");
    int result = -1, len = 0;
    char* ans = nullptr;
    int64_t t0 = korven_bench::monoNs();
    const int rc = NPC_F_VP_COM_TRANS_CallRemoteProcess(c->hSrvConn, 0x30220, &b, sizeof b, &result, &ans, &len,
                                                        nullptr, 30000);
    bare = std::min(bare, korven_bench::monoNs() - t0);
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    if (rc != 0 || result != 0 || len != 72 + 244 * records) return 1;
    t0 = korven_bench::monoNs();
    void* l = NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c, "D1", 0, nullptr, nullptr);
    if (!l) return 1;
    NPC_S_MPI_MON_CLT_ALARM_RECORD r;
    int n = 0;
    while (NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r)) ++n;
    NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);
    whole = std::min(whole, korven_bench::monoNs() - t0);
    if (n != records) return 1;
  }
  printf("BENCH account_call_2mb_ms %.1f ms\n", static_cast<double>(bare) / 1e6);
  printf("BENCH arm_records_10k_ms %.1f ms\n", static_cast<double>(whole) / 1e6);
  printf("BENCH arm_records_vs_call %.2f ratio\n", static_cast<double>(whole) / static_cast<double>(bare));
  fflush(stdout);
  NPC_F_MPI_MON_CLT_StopClient();
  return 0;
}

// Pushed alarms: the simulator stamps each 0x30407 push with its monotonic clock at the write.
int alarmPush(korven_bench::Simulator* srv) {
  NPC_H_MPI_MON_CLIENT c = signIn(srv->port());
  if (!c) return 1;
  std::vector<int64_t> ns;
  const int pushes = korven_bench::pick(2000, 100);
  for (int i = 0; i < pushes; ++i) {
    if (!srv->command(R"({"cmd": "push_alarm", "func": 197639, "stamp": true, "fields": {"dev_id": "D1"}})"))
      return 1;
    NPC_S_MPI_MON_CLT_PUSH_MSG m;
    if (!NPC_F_MPI_MON_CLT_GetPushMsg(c, &m, 5000)) return 1;
    const int64_t now = korven_bench::monoNs();
    if (m.iMsgType != NPC_D_MPI_MON_CLT_MSG_ALARM) return 1;
    uint32_t lo, hi;
    memcpy(&lo, m.ucBody + 376, 4);
    memcpy(&hi, m.ucBody + 380, 4);
    ns.push_back(now - static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo));
  }
  printf("BENCH alarm_push_to_msg_us_p50 %.1f us\n", korven_bench::percentile(ns, 0.50) / 1000.0);
  printf("BENCH alarm_push_to_msg_us_p99 %.1f us\n", korven_bench::percentile(ns, 0.99) / 1000.0);
  fflush(stdout);
  NPC_F_MPI_MON_CLT_StopClient();
  return 0;
}

int probe100() {
  std::vector<int> fds;
  std::vector<NPC_S_MPI_MON_DEV_NODE> nodes;
  std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM> params;
  std::vector<int> want;  // the state each node must reach
  auto add = [&](unsigned short port, int initial, int expected) {
    const int i = static_cast<int>(nodes.size());
    NPC_S_MPI_MON_DEV_NODE n;
    memset(&n, 0, sizeof n);
    n.dwNodeId = static_cast<uint32_t>(i + 10);
    n.iNodeType = 1;
    snprintf(n.sDevId, sizeof n.sDevId, "dev-%d", i);
    n.ucDevState = static_cast<uint8_t>(initial);
    nodes.push_back(n);
    NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
    memset(&p, 0, sizeof p);
    snprintf(p.sDevId, sizeof p.sDevId, "dev-%d", i);
    snprintf(p.sConnParam, sizeof p.sConnParam, "DevIp=127.0.0.1,DevPort=%u", port);
    params.push_back(p);
    want.push_back(expected);
  };
  // A quick run probes a few devices of the first two kinds and leaves the black holes out
  // (their 8 s limit alone would outlast it).
  const int kinds = korven_bench::pick(45, 5), holes = korven_bench::pick(10, 0);
  for (int i = 0; i < kinds; ++i) {
    unsigned short port = 0;
    fds.push_back(listener(64, &port));
    add(port, 0, 1);
  }
  for (int i = 0; i < kinds; ++i) {
    unsigned short port = 0;
    const int fd = listener(1, &port);
    close(fd);
    add(port, 1, 0);
  }
  for (int i = 0; i < holes; ++i) {
    unsigned short port = 0;
    fds.push_back(listener(0, &port));
    for (int k = 0; k < 2; ++k) {
      const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fds.push_back(f);
    }
    add(port, 1, 0);
  }
  usleep(100000);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
  if (!c) return 1;
  const int64_t t0 = korven_bench::monoNs();
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    c->tAccount.tNodes = nodes;
  }
  NPC_F_MPI_MON_CLT_SetDevParamList(c, params.data(), static_cast<int>(params.size()));
  for (;;) {
    bool all = true;
    {
      std::lock_guard<std::mutex> lk(c->tDevListLock);
      for (size_t i = 0; i < want.size(); ++i) all = all && c->tAccount.tNodes[i].ucDevState == want[i];
    }
    if (all) break;
    if (korven_bench::monoNs() - t0 > 60000000000LL) {
      fprintf(stderr, "bench_account_requests: states not known after 60 s\n");
      return 1;
    }
    usleep(2000);
  }
  printf("BENCH devstate_probe_100_ms %.0f ms\n", static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
  fflush(stdout);
  NPC_F_MPI_MON_CLT_StopClient();
  for (int fd : fds) close(fd);
  return 0;
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  const char* usersPath = "/tmp/korven_bench_account_requests_users.json";
  const int records = korven_bench::pick(10000, 1000);
  std::ofstream(usersPath) << R"({"users": {"u1": {"password": "p1"}}, "gen_records": {"dev_id": "D1", "count": )"
                           << records << "}}";
  korven_bench::Simulator srv;
  if (!srv.start("sim.account_server", {"--users", usersPath})) {
    fprintf(stderr, "bench_account_requests: the account server simulator did not start\n");
    return 1;
  }
  if (!NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv()) return 1;
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  if (!loop) return 1;
  NPC_F_MPI_MON_CLT_InitClientLog(0);
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  int rc = callRtt(srv.port());
  if (rc == 0) rc = armRecords(srv.port(), records);
  if (rc == 0) rc = alarmPush(&srv);
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
  if (rc == 0) rc = probe100();
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  return rc;
}
