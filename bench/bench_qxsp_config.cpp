// Benchmark of a configuration read through the whole stack over loopback: a protocol-bus camera
// calls GetConfig (type 5, the codec settings, 268 bytes) through the call layer, the engine and
// the QXSP module to the device simulator (sim/qxsp_device.py, its own process) and back, 10,000
// calls in a row on one connected camera. Each call is timed from the camera call to its return.
//
// Prints:
//   BENCH qxsp_config_rtt_p50_us   median round trip, microseconds
//   BENCH qxsp_config_rtt_p99_us   99th percentile, microseconds
//   BENCH qxsp_config_rtt_max_us   slowest call, microseconds
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "sim_camera.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"

namespace {

using korven_bench::monoNs;

const int kWarmUp = korven_bench::pick(500, 20);
const int kCalls = korven_bench::pick(10000, 200);
constexpr int kTimeoutMs = 5000;

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  korven_bench::Simulator sim;
  if (!sim.start("sim.qxsp_device", {"--quiet"})) {
    fprintf(stderr, "bench_qxsp_config: the device simulator did not start\n");
    return 1;
  }
  const NPC_S_NXTP_CREATE_PARAM param = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&param);
  if (!syn) {
    fprintf(stderr, "bench_qxsp_config: no protocol bus\n");
    return 1;
  }
  NPC_C_VPI_NXTP_Camera* cam = korven_bench::newQxspSimCamera(syn, sim.port(), kTimeoutMs);
  int rc = 0;
  if (cam->NPC_F_MPI_MON_Camera_Connect(kTimeoutMs, nullptr, 0, 0) != 0) {
    fprintf(stderr, "bench_qxsp_config: connect failed\n");
    rc = 1;
  } else {
    std::vector<int64_t> ns;
    ns.reserve(kCalls);
    int failures = 0;
    for (int i = 0; i < kWarmUp + kCalls; ++i) {
      char* buf = nullptr;
      int len = 0;
      const int64_t t0 = monoNs();
      const int r = cam->NPC_F_MPI_MON_Camera_GetConfig(5, &buf, &len);
      const int64_t t1 = monoNs();
      if (r != 0 || len != 268) ++failures;
      if (buf) cam->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
      if (i >= kWarmUp) ns.push_back(t1 - t0);
    }
    if (failures) {
      fprintf(stderr, "bench_qxsp_config: %d calls failed\n", failures);
      rc = 1;
    }
    korven_bench::printMicros("qxsp_config_rtt", ns);
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  delete cam;
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  sim.stop();
  return rc;
}
