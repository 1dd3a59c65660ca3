// Network check benchmarks.
//
//   BENCH netcheck_idle_wakeups_per_s   worker passes per second of a check server idling in
//                                       state 5 (the hourly re-run is its only deadline)
//   BENCH netcheck_ms_<kind>            start to result of korvenctl netcheck on the NAT bed
//                                       (tests/netbed/test_nat.py), three servers of one name,
//                                       10 ms one way, median of 5 runs, for full_cone,
//                                       port_restricted and symmetric
//
// The bed needs root and nftables; without them its lines are left out.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_quick.h"
#include "net/net_check.h"
#include "runtime/log.h"

namespace {

void idleWakeups() {
  NPC_S_NET_NC_LOCAL_ADDR_TABLE local{};
  NPC_S_NET_STP_MC_OPTIONS o{};
  o.pfSendHook = [](void*, const char*, unsigned short, const uint8_t*, int) {};
  o.pLocalTable = &local;
  // No NAT classification and the skip flag: the worker publishes at once and then idles.
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServerEx("192.0.2.1", 6100, 0, 0, 1, 1, 0, &o);
  if (!s) return;
  while (NPC_F_NET_STP_MC_GetState(s) != NPC_D_NET_STP_STATE_IDLE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t before = NPC_F_NET_STP_MC_GetPassCount(s);
  const double seconds = korven_bench::pick(5.0, 0.3);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  uint64_t after = NPC_F_NET_STP_MC_GetPassCount(s);
  NPC_F_NET_STP_MC_StopCheckServer(s);
  printf("BENCH netcheck_idle_wakeups_per_s %.2f per_s\n", static_cast<double>(after - before) / seconds);
  fflush(stdout);
}

void onBed() {
  if (korven_bench::quickMode()) {
    printf("# the NAT bed is left out of a quick run\n");
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  std::string korvenctl = dir + "/../korvenctl";
  for (const char* kind : {"full_cone", "port_restricted", "symmetric"}) {
    std::string cmd = std::string("python3 ") + KORVEN_SOURCE_DIR + "/tests/netbed/test_nat.py --korvenctl " +
                      korvenctl + " --kind " + kind + " --delay 10 --runs 5 --bench | grep '^BENCH'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "bench_netcheck: the NAT bed did not run for %s\n", kind);
  }
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(0);
  idleWakeups();
  onBed();
  return 0;
}
