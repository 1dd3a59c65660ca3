// HZXM record search benchmark, in process: one search answer of 5,000 files (below the 2 MiB
// packet limit) parsed and turned into the 224-byte records of order 545.
//
//   hzxm_search_files_per_s   files per second through parser and records
//
// The figure is the fastest of several rounds (the machine is shared).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_quick.h"
#include "bus/pvm_msg.h"
#include "protocols/hzxm/hzxm_search.h"

int main() {
  const int kFiles = korven_bench::pick(5000, 100);
  const int kRounds = korven_bench::pick(7, 1);
  std::string text = "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : [ ";
  for (int i = 0; i < kFiles; ++i) {
    char f[320];
    const int m = i % 60, h = 10 + (i / 60) % 12;
    snprintf(f, sizeof f,
             "%s{ \"BeginTime\" : \"2024-05-06 %02d:%02d:00\", \"EndTime\" : \"2024-05-06 %02d:%02d:59\", "
             "\"FileLength\" : %d, \"FileName\" : \"/idea0/2024-05-06/001/%02d.%02d.00-%02d.%02d.59[R][@%x][0].h264\" }",
             i ? ", " : "", h, m, h, m, 1000 + i, h, m, h, m, i);
    text += f;
  }
  text += " ], \"Ret\" : 100, \"SessionID\" : \"0x0000abcd\" }";
  if (text.size() >= (2u << 20) - 20) abort();
  NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE fixed = {};
  double best = 0;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    int ret = 0;
    std::vector<NPC_S_PVM_DP_HZXM_FILE> files;
    std::vector<uint8_t> body;
    if (NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(text.data(), text.size(), &ret, &files) != 1 ||
        files.size() != static_cast<size_t>(kFiles) ||
        !NPC_F_PVM_DP_HZXM_SearchAnswerBody(ORDER_NSP_QUERY_FILE, reinterpret_cast<const uint8_t*>(&fixed),
                                            sizeof fixed, 0, 1, files, &body) ||
        body.size() != sizeof fixed + 224u * static_cast<unsigned>(kFiles)) {
      abort();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, kFiles / s);
  }
  printf("BENCH hzxm_search_files_per_s %.0f files/s\n", best);
  return 0;
}
