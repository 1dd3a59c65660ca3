// Benchmark of the cost a catalogue operation adds to the call it makes: a protocol-bus camera on
// one protocol bus whose module is the scripted device of the camera tests (tests/camera/
// fake_device.h), answering at once. GetConfig with a 1 KiB answer is timed against a bare
// NPC_F_NXTP_SYN_CallRemoteProcess with the same order and the same answer, interleaved in the
// same run so that both see the same machine. The difference of the medians is what the camera
// adds: its preconditions, its row, the answer checks, the copy handed out and the success line.
//
// Prints:
//   BENCH camera_getconfig_p50_us     GetConfig, 1 KiB answer
//   BENCH camera_bare_call_p50_us     CallRemoteProcess, same order and answer
//   BENCH camera_op_overhead_us       the first minus the second
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "bus/pvm_msg.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "fake_device.h"
#include "runtime/log.h"

namespace {

using korven_bench::monoNs;
using korven_bench::percentile;

constexpr uint32_t kVendor = 1009;
const int kWarmUp = korven_bench::pick(2000, 50);
const int kRounds = korven_bench::pick(20000, 500);
constexpr int kAnswerData = 1024;
constexpr int kTimeoutMs = 5000;

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  fakedev::Script& dev = fakedev::Script::get();
  dev.reset();
  dev.recordOrders = false;
  const NPC_S_PVM_MODULE_RECORD record = fakedev::record(kVendor);
  const NPC_S_PVM_MODULE_RECORD* const records[1] = {&record};
  NPC_S_NXTP_MODULE_TABLE table = {records, 1};
  NPC_S_NXTP_CREATE_PARAM param = NPC_F_NXTP_MakeLocalCreateParam(&table);
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&param);
  if (!syn) {
    fprintf(stderr, "bench_camera_ops: no protocol bus\n");
    return 1;
  }
  int failures = 0;
  {
    NPC_C_VPI_NXTP_Camera cam(syn, "bench", kVendor, "", "", "", 0, "VendorId=1009,DevIp=127.0.0.1,DevPort=1", 1,
                              kTimeoutMs, 0);
    if (cam.NPC_F_MPI_MON_Camera_Connect(kTimeoutMs, nullptr, 0, 0) != 0) {
      fprintf(stderr, "bench_camera_ops: connect failed\n");
      return 1;
    }
    // The answer: the configuration order's 12-byte fixed part, then 1 KiB of data.
    std::vector<uint8_t> answer(12 + kAnswerData);
    for (int i = 0; i < kAnswerData; ++i) answer[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    dev.setAnswerBody(ORDER_GET_CONFIG, answer);
    const NPC_S_PVM_ORDER_BODY_CONFIG body{cam.NPC_F_MPI_MON_Camera_GetCameraConnId(), 1, 0};

    auto getConfig = [&] {
      char* buf = nullptr;
      int len = 0;
      if (cam.NPC_F_MPI_MON_Camera_GetConfig(1, &buf, &len) != 0 || len != kAnswerData) ++failures;
      cam.NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
    };
    auto bareCall = [&] {
      char* buf = nullptr;
      int cap = 0, len = 0, result = -1;
      if (NPC_F_NXTP_SYN_CallRemoteProcess(syn, ORDER_GET_CONFIG, kVendor, &body, sizeof body, &result, &buf, &cap,
                                           &len, kTimeoutMs) != 0 ||
          result != 0 || len != 12 + kAnswerData)
        ++failures;
      NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
    };
    for (int i = 0; i < kWarmUp; ++i) {
      getConfig();
      bareCall();
    }
    std::vector<int64_t> op, bare;
    op.reserve(kRounds);
    bare.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
      const int64_t t0 = monoNs();
      getConfig();
      const int64_t t1 = monoNs();
      bareCall();
      const int64_t t2 = monoNs();
      op.push_back(t1 - t0);
      bare.push_back(t2 - t1);
    }
    const double opUs = percentile(op, 0.5) / 1000.0;
    const double bareUs = percentile(bare, 0.5) / 1000.0;
    printf("BENCH camera_getconfig_p50_us %.2f us\n", opUs);
    printf("BENCH camera_bare_call_p50_us %.2f us\n", bareUs);
    printf("BENCH camera_op_overhead_us %.2f us\n", opUs - bareUs);
    fflush(stdout);
    cam.NPC_F_MPI_MON_Camera_Disconnect();
  }
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  if (failures) {
    fprintf(stderr, "bench_camera_ops: %d calls failed\n", failures);
    return 1;
  }
  return 0;
}
