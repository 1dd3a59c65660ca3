// Benchmark of what korven::Frame (client/korven.hpp) adds to pulling frames: a protocol-bus
// camera on one protocol bus whose module is the scripted device of the camera tests
// (tests/camera/fake_device.h). The frame list is filled with 1,000 video frames of 4 KiB, then
// drained by GetMediaFrame/ReleaseFrameData, or by korven::Frame pulls (the same calls, the
// release in the destructor); only the draining is timed, each way in turn in the same run.
//
// Prints:
//   BENCH cpp_raii_pull_vs_raw    frames per second through korven::Frame over the raw calls
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "bus/pvm_msg.h"
#include "camera/nxtp_camera.h"
#include "client/korven.hpp"
#include "engine/nxtp_syn.h"
#include "fake_device.h"
#include "runtime/log.h"

namespace {

using korven_bench::monoNs;

constexpr uint32_t kVendor = 1009;
constexpr int kFill = 1000;
constexpr int kFrameBytes = 4096;
const int kRounds = korven_bench::pick(41, 3);

// Fills the camera's frame list with kFill video frames and waits until they are in it.
bool fill(NPC_C_VPI_NXTP_Camera& cam) {
  std::vector<uint8_t> data(kFrameBytes, 0x5A), msg;
  for (int i = 0; i < kFill; ++i) {
    NPC_S_MON_MEDIA_FRAME_HEAD hd{};
    hd.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
    hd.iTimestamp = i * 40;
    hd.iVideoCodecId = 11;
    hd.iVideoFrameType = 1;
    NPC_F_PVM_MSG_BuildMediaData(&msg, kVendor, cam.NPC_F_MPI_MON_Camera_GetCameraConnId(), hd, data.data(),
                                 data.size());
    fakedev::Script::get().emit(msg);
  }
  const int64_t deadline = monoNs() + 10'000'000'000LL;
  while (cam.NPC_F_MPI_MON_Camera_GetResidualFrameNum(0) < kFill) {
    if (monoNs() > deadline) return false;
  }
  return true;
}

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
    fprintf(stderr, "bench_raii: no protocol bus\n");
    return 1;
  }
  int rc = 0;
  {
    NPC_C_VPI_NXTP_Camera cam(syn, "bench", kVendor, "", "", "", 0, "VendorId=1009,DevIp=127.0.0.1,DevPort=1", 1,
                              5000, 0);
    if (cam.NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0) != 0 || cam.NPC_F_MPI_MON_Camera_Play(0, 0, 0) != 0) {
      fprintf(stderr, "bench_raii: connect or play failed\n");
      return 1;
    }
    std::vector<double> ratios;
    uint64_t sink = 0;
    for (int r = 0; r < kRounds && rc == 0; ++r) {
      if (!fill(cam)) {
        rc = 1;
        break;
      }
      int n = 0;
      int64_t t0 = monoNs();
      while (NPC_S_MPI_MON_MEDIA_FRAME* f = cam.NPC_F_MPI_MON_Camera_GetMediaFrame(NPC_D_MON_MEDIA_TYPE_VIDEO)) {
        sink += f->pFrameData[0];
        cam.NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
        ++n;
      }
      const int64_t raw = monoNs() - t0;
      if (n != kFill || !fill(cam)) {
        rc = 1;
        break;
      }
      n = 0;
      t0 = monoNs();
      while (korven::Frame f{&cam, cam.NPC_F_MPI_MON_Camera_GetMediaFrame(NPC_D_MON_MEDIA_TYPE_VIDEO)}) {
        sink += f.data()[0];
        ++n;
      }
      const int64_t raii = monoNs() - t0;
      if (n != kFill) {
        rc = 1;
        break;
      }
      ratios.push_back(static_cast<double>(raw) / static_cast<double>(std::max<int64_t>(1, raii)));
    }
    if (rc == 0) {
      std::sort(ratios.begin(), ratios.end());
      printf("BENCH cpp_raii_pull_vs_raw %.3f ratio\n", ratios[ratios.size() / 2]);
    } else {
      fprintf(stderr, "bench_raii: the frame list did not fill or drain as expected\n");
    }
    if (sink == 1) printf("\n");
    cam.NPC_F_MPI_MON_Camera_Stop(5000);
    cam.NPC_F_MPI_MON_Camera_Disconnect();
  }
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  return rc;
}
