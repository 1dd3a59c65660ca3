// Benchmark of QXSP talk audio through the whole stack over loopback (bench_talk_latency.h): the
// talk goes in A-law to a device simulator of codec 2 (sim/qxsp_device.py), which takes it
// unchanged.
//
// Prints:
//   BENCH qxsp_talk_latency_p50_us   median SendVocData-to-device latency, microseconds
//   BENCH qxsp_talk_latency_p99_us   99th percentile, microseconds
//   BENCH qxsp_talk_latency_max_us   slowest piece, microseconds
#include "bench_talk_latency.h"
#include "sim_camera.h"

int main() {
  return korven_bench::runTalkLatency("bench_qxsp_talk", "sim.qxsp_device", {"--quiet", "--talk-codec", "2"},
                                      &korven_bench::newQxspSimCamera, "qxsp_talk_latency");
}
