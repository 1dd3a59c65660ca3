// Server login on loopback against the UST login simulator (sim/ust_login.py): the time from the
// engine's creation to state 7 (UST check, reliable UDP connect, registration, server
// addresses), the engine's CPU while it stays logged in for 60 s (heartbeats, activations, the
// reliable UDP timers), and its memory logged in against an engine with the link switched off.
//
//   BENCH login_ms                     creation to logged in (UST address given: no network check)
//   BENCH login_idle_cpu_pct           this process's CPU over 60 s logged in, % of one core
//   BENCH engine_logged_in_rss_mib     resident memory logged in, and the idle engine's beside it
#include <chrono>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "runtime/log.h"

namespace {

NPC_H_NXTP_MC makeBus(const char* ust, unsigned short port) {
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", port, ust, port, "", 0, 0, "user-bench", 1,
                                                         "info", 0, 0, 0, 1, 0);
  return NPC_F_NXTP_CreateProtocolBusServerEx(&p);
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  korven_bench::Simulator ust;
  if (!ust.start("sim.ust_login", {"--quiet"})) {
    fprintf(stderr, "bench_ust_login: no UST simulator\n");
    return 1;
  }
  // The idle engine: the same creation with the link switched off.
  const double rssBefore = korven_bench::rssMiB();
  NPC_H_NXTP_MC idle = makeBus("1.1.1.1", ust.port());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rssIdle = korven_bench::rssMiB() - rssBefore;
  NPC_F_NXTP_DestroyProtocolBusServer(idle);

  const int64_t t0 = korven_bench::monoNs();
  NPC_H_NXTP_MC bus = makeBus("127.0.0.1", ust.port());
  if (!bus || NPC_F_NXTP_MC_WaitLoginServerOver(bus, 20000) != 1) {
    fprintf(stderr, "bench_ust_login: no login\n");
    return 1;
  }
  const double loginMs = static_cast<double>(korven_bench::monoNs() - t0) / 1e6;
  const double cpu0 = korven_bench::cpuSeconds();
  const int64_t w0 = korven_bench::monoNs();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const double cpuPct = (korven_bench::cpuSeconds() - cpu0) * 100.0 / (static_cast<double>(korven_bench::monoNs() - w0) / 1e9);
  // Against the same start as the idle engine (its freed memory is reused, not returned).
  const double rssLogged = korven_bench::rssMiB() - rssBefore;
  const bool still = NPC_F_NXTP_CheckIfLoginServerOver(bus) != 0;
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  printf("machine: %ld cores, loopback\n", sysconf(_SC_NPROCESSORS_ONLN));
  printf("BENCH login_ms %.1f ms\n", loginMs);
  printf("BENCH login_idle_cpu_pct %.3f %%\n", cpuPct);
  printf("BENCH engine_logged_in_rss_mib %.2f MiB\n", rssLogged);
  printf("BENCH engine_idle_rss_mib %.2f MiB\n", rssIdle);
  if (!still) fprintf(stderr, "bench_ust_login: the login did not last\n");
  return still ? 0 : 1;
}
