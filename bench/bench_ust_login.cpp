// Server login benchmarks.
//
// On the NAT bed (tests/netbed/test_login.py --bench: the client behind a port-restricted NAT,
// the UST server simulator sim/ust_login.py 10 ms one way, three servers under one name), this
// program runs inside the client namespace with --server HOST:PORT and logs in through the
// network check:
//   BENCH login_after_check_ms         the check's result ("Net Check Success.") to state 7
//   BENCH login_ms                     the engine's creation to state 7, the check included
//   BENCH devstate_10000_ms            order 257 for 10,000 devices to its answer (median of 3)
//   BENCH login_idle_cpu_pct           this process's CPU over 60 s logged in, % of one core
//   BENCH engine_logged_in_rss_mib     resident memory logged in (before order 257)
//   BENCH engine_idle_rss_mib          the same engine with the link switched off ("1.1.1.1")
// Without arguments it first measures on loopback (the UST address given, so no check):
//   BENCH login_loopback_ms, BENCH devstate_10000_loopback_ms
// and then runs the bed (root and nftables needed; without them those lines are left out).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bus/pvm_msg.h"
#include "runtime/log.h"

namespace {

// The upper callback: the answer of order 257 with the transaction id awaited.
struct Up {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t awaited = 0;
  bool answered = false;
  static void Cb(void* u, unsigned char* m, int n) {
    Up* self = static_cast<Up*>(u);
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(m, n, &v) || v.tHead.iMsgId != ORDER_SRV_QUERY_DEV_STATE) return;
    std::lock_guard<std::mutex> lk(self->mu);
    if (v.tHead.dwTransId == self->awaited) {
      self->answered = true;
      self->cv.notify_all();
    }
  }
};

// The monotonic time of the first "Net Check Success." line (the engine took the check's result).
std::mutex g_checkMu;
int64_t g_checkNs = 0;
void logHook(int, const char* text, void*) {
  if (strstr(text, "Net Check Success.") == nullptr) return;
  std::lock_guard<std::mutex> lk(g_checkMu);
  if (g_checkNs == 0) g_checkNs = korven_bench::monoNs();
}

NPC_H_NXTP_MC makeBus(const std::string& host, unsigned short port, const char* ust, Up* up) {
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, host.c_str(), port, ust, ust[0] ? port : 0, "", 0, 0,
                                                         "user-bench", 1, "info", 0, 0, 0, 1, 0);
  p.fnUpperCallback = &Up::Cb;
  p.pUpperUser = up;
  return NPC_F_NXTP_CreateProtocolBusServerEx(&p);
}

// Order 257 for 10,000 devices, three times: the median time to the answer in ms, or -1.
double devState10000(NPC_H_NXTP_MC bus, Up* up) {
  std::vector<NPC_S_PVM_DEV_STATE_ENTRY> entries(10000);
  for (size_t i = 0; i < entries.size(); ++i) {
    memset(&entries[i], 0, sizeof entries[i]);
    snprintf(entries[i].sDevId, sizeof entries[i].sDevId, "DEV-%06zu", i);
  }
  std::vector<uint8_t> body;
  NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), static_cast<int32_t>(entries.size()), 0);
  std::vector<double> ms;
  for (uint32_t round = 0; round < 3; ++round) {
    const uint32_t trans = 0x80001000u + round;
    std::vector<uint8_t> order;
    NPC_F_PVM_MSG_BuildRequest(&order, ORDER_SRV_QUERY_DEV_STATE, trans, 0, body.data(), body.size());
    {
      std::lock_guard<std::mutex> lk(up->mu);
      up->awaited = trans;
      up->answered = false;
    }
    const int64_t t0 = korven_bench::monoNs();
    if (NPC_F_NXTP_SendMsgData(bus, order.data(), static_cast<int>(order.size()), 1000) != 1) return -1;
    std::unique_lock<std::mutex> lk(up->mu);
    if (!up->cv.wait_for(lk, std::chrono::seconds(30), [&] { return up->answered; })) return -1;
    ms.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[1];
}

// Inside the bed's client namespace: the whole set against the server named host.
int onServer(const char* hostPort) {
  std::string host = hostPort;
  unsigned short port = 6100;
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    port = static_cast<unsigned short>(atoi(host.c_str() + colon + 1));
    host.resize(colon);
  }
  Up up;
  const double rssBefore = korven_bench::rssMiB();
  NPC_H_NXTP_MC idle = makeBus(host, port, "1.1.1.1", &up);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rssIdle = korven_bench::rssMiB() - rssBefore;
  NPC_F_NXTP_DestroyProtocolBusServer(idle);

  NPC_F_LOG_SR_SetHook(&logHook, nullptr);
  const int64_t t0 = korven_bench::monoNs();
  NPC_H_NXTP_MC bus = makeBus(host, port, "", &up);
  if (!bus || NPC_F_NXTP_MC_WaitLoginServerOver(bus, 60000) != 1) {
    fprintf(stderr, "bench_ust_login: no login through %s\n", hostPort);
    return 1;
  }
  const int64_t t7 = korven_bench::monoNs();
  NPC_F_LOG_SR_SetHook(nullptr, nullptr);
  int64_t tCheck;
  {
    std::lock_guard<std::mutex> lk(g_checkMu);
    tCheck = g_checkNs;
  }
  printf("BENCH login_after_check_ms %.1f ms\n", tCheck ? static_cast<double>(t7 - tCheck) / 1e6 : -1.0);
  printf("BENCH login_ms %.1f ms\n", static_cast<double>(t7 - t0) / 1e6);
  fflush(stdout);
  const double cpu0 = korven_bench::cpuSeconds();
  const int64_t w0 = korven_bench::monoNs();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const double cpuPct =
      (korven_bench::cpuSeconds() - cpu0) * 100.0 / (static_cast<double>(korven_bench::monoNs() - w0) / 1e9);
  // Against the same start as the idle engine (its freed memory is reused, not returned).
  const double rssLogged = korven_bench::rssMiB() - rssBefore;
  const bool still = NPC_F_NXTP_CheckIfLoginServerOver(bus) != 0;
  const double devMs = devState10000(bus, &up);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  printf("BENCH devstate_10000_ms %.1f ms\n", devMs);
  printf("BENCH login_idle_cpu_pct %.3f %%\n", cpuPct);
  printf("BENCH engine_logged_in_rss_mib %.2f MiB\n", rssLogged);
  printf("BENCH engine_idle_rss_mib %.2f MiB\n", rssIdle);
  if (!still) fprintf(stderr, "bench_ust_login: the login did not last\n");
  return still && devMs > 0 ? 0 : 1;
}

int onLoopback() {
  korven_bench::Simulator ust;
  if (!ust.start("sim.ust_login", {"--quiet"})) {
    fprintf(stderr, "bench_ust_login: no UST simulator\n");
    return 1;
  }
  Up up;
  const int64_t t0 = korven_bench::monoNs();
  NPC_H_NXTP_MC bus = makeBus("127.0.0.1", ust.port(), "127.0.0.1", &up);
  if (!bus || NPC_F_NXTP_MC_WaitLoginServerOver(bus, 20000) != 1) {
    fprintf(stderr, "bench_ust_login: no login\n");
    return 1;
  }
  const double loginMs = static_cast<double>(korven_bench::monoNs() - t0) / 1e6;
  const double devMs = devState10000(bus, &up);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  printf("BENCH login_loopback_ms %.1f ms\n", loginMs);
  printf("BENCH devstate_10000_loopback_ms %.1f ms\n", devMs);
  fflush(stdout);
  return devMs > 0 ? 0 : 1;
}

void onBed() {
  if (korven_bench::quickMode()) {
    printf("# the NAT bed is left out of a quick run\n");
    return;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  const std::string cmd = std::string("python3 ") + KORVEN_SOURCE_DIR + "/tests/netbed/test_login.py --bench " + self +
                          " | grep '^BENCH'";
  fflush(stdout);
  if (system(cmd.c_str()) != 0) fprintf(stderr, "bench_ust_login: the NAT bed did not run\n");
}

}  // namespace

int main(int argc, char** argv) {
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(0);
  if (argc == 3 && strcmp(argv[1], "--server") == 0) return onServer(argv[2]);
  printf("machine: %ld cores\n", sysconf(_SC_NPROCESSORS_ONLN));
  const int rc = onLoopback();
  onBed();
  return rc;
}
