// Benchmark of HZXM talk audio through the whole stack over loopback (bench_talk_latency.h): the
// talk goes in A-law, which the module sends unchanged (one 0xFA frame per 1432 packet), to the
// device simulator (sim/hzxm_device.py).
//
// Prints:
//   BENCH hzxm_talk_latency_p50_us   median SendVocData-to-device latency, microseconds
//   BENCH hzxm_talk_latency_p99_us   99th percentile, microseconds
//   BENCH hzxm_talk_latency_max_us   slowest piece, microseconds
#include "bench_talk_latency.h"
#include "sim_camera.h"

int main() {
  return korven_bench::runTalkLatency("bench_hzxm_talk", "sim.hzxm_device", {"--quiet"},
                                      &korven_bench::newHzxmSimCamera, "hzxm_talk_latency");
}
