// LAN search in the private test LAN: 4000 form-3 devices with reachability 0 on 250 addresses
// (sim/lan_devices.py, which answers one request of each pair and keeps at most 256 answers not
// yet followed by the library's ECHO, so the library sets the pace).
//   lan_search_4000_ms       one refresh until the table holds all 4000
//   lan_search_found_4000    entries 5 s after the refresh (fewer means answers were dropped)
//   lan_table_copy_us_4000   p50 of NPC_F_MPI_MON_CLT_GetSearchDevTable over the full table
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "net/lan_search.h"

int main(int, char** argv) {
  if (!korven_bench::enterLanNamespace(argv, 250)) return 0;
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  // A quick run searches 200 devices and stops once it has them all (the figures keep their names).
  const int devices = korven_bench::pick(4000, 200);
  const int64_t watchNs = korven_bench::pick(5000000000LL, 1000000000LL);
  korven_bench::Simulator sim;
  if (!sim.start("sim.lan_devices", {"--devices", std::to_string(devices), "--pool", "250", "--form", "3", "--reach", "0", "--window",
                                     "256", "--quiet"})) {
    fprintf(stderr, "bench_lan_search: simulator did not start\n");
    return 1;
  }
  NPC_H_MPI_MON_SEARCH m = NPC_F_MPI_MON_CLT_StartSearchDev(0, 5);
  if (!m) return 1;
  const int64_t t0 = korven_bench::monoNs();
  NPC_F_MPI_MON_CLT_RequRefresh(m);
  int64_t tAll = 0;
  while (korven_bench::monoNs() - t0 < watchNs) {
    if (!tAll && NPC_F_MPI_MON_SEARCH_GetDevCount(m) >= devices) tAll = korven_bench::monoNs();
    if (tAll && korven_bench::quickMode()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(tAll ? 50 : 1));
  }
  const int found = NPC_F_MPI_MON_SEARCH_GetDevCount(m);
  printf("BENCH lan_search_4000_ms %.1f ms\n", tAll ? static_cast<double>(tAll - t0) / 1e6 : -1.0);
  printf("BENCH lan_search_found_4000 %d entries\n", found);

  std::vector<int64_t> copyNs;
  for (int i = 0; i < korven_bench::pick(200, 10); ++i) {
    int n = 0;
    NPC_S_MPI_MON_SEARCH_DEV_DATA* t = nullptr;
    const int64_t a = korven_bench::monoNs();
    NPC_F_MPI_MON_CLT_GetSearchDevTable(m, &n, &t);
    copyNs.push_back(korven_bench::monoNs() - a);
  }
  printf("BENCH lan_table_copy_us_4000 %.0f us\n", korven_bench::percentile(copyNs, 0.5) / 1e3);
  NPC_F_MPI_MON_CLT_StopSearchDev(m);
  sim.stop();
  return 0;
}
