// Benchmark of HZXM talk audio through the whole stack over loopback (bench_talk_latency.h): the
// talk goes in A-law, which the module sends unchanged (one 0xFA frame per 1432 packet), to the
// device simulator (sim/hzxm_device.py).
//
// Prints:
//   BENCH hzxm_talk_latency_p50_us   median SendVocData-to-device latency, microseconds
//   BENCH hzxm_talk_latency_p99_us   99th percentile, microseconds
//   BENCH hzxm_talk_latency_max_us   slowest piece, microseconds
#include <string>

#include "bench_talk_latency.h"

namespace {

NPC_C_VPI_NXTP_Camera* newHzxmSimCamera(NPC_H_NXTP_SYN syn, unsigned port, int timeoutMs) {
  const std::string conn = "VendorId=2060,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
  auto* cam = new NPC_C_VPI_NXTP_Camera(syn, "", 2060u, "", "", "", 0, conn.c_str(), 1, timeoutMs, 0);
  cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  return cam;
}

}  // namespace

int main() {
  return korven_bench::runTalkLatency("bench_hzxm_talk", "sim.hzxm_device", {"--quiet"}, &newHzxmSimCamera,
                                      "hzxm_talk_latency");
}
