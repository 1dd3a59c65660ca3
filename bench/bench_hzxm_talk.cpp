// Benchmark of HZXM talk audio through the whole stack over loopback: a protocol-bus camera starts
// a talk in A-law (which the module sends unchanged, one 0xFA frame per 1432 packet) and sends
// 320-byte pieces with SendVocData, 25 a second for 20 seconds, through the call layer, the engine
// and the HZXM module to the device simulator (sim/hzxm_device.py, its own process). Each payload begins
// with its send time in CLOCK_MONOTONIC nanoseconds; the simulator subtracts it from its receipt
// time on the same clock and writes the difference to a file, which is read here at the end.
//
// Prints:
//   BENCH hzxm_talk_latency_p50_us   median SendVocData-to-device latency, microseconds
//   BENCH hzxm_talk_latency_p99_us   99th percentile, microseconds
//   BENCH hzxm_talk_latency_max_us   slowest piece, microseconds
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"

namespace {

using korven_bench::monoNs;

NPC_C_VPI_NXTP_Camera* newHzxmSimCamera(NPC_H_NXTP_SYN syn, unsigned port, int timeoutMs) {
  const std::string conn = "VendorId=2060,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
  auto* cam = new NPC_C_VPI_NXTP_Camera(syn, "", 2060u, "", "", "", 0, conn.c_str(), 1, timeoutMs, 0);
  cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  return cam;
}

constexpr int kPieces = 25 * 20;
constexpr int kPieceBytes = 320;
constexpr int kTimeoutMs = 5000;

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  char path[] = "/tmp/bench_hzxm_talk_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    fprintf(stderr, "bench_hzxm_talk: no temporary file\n");
    return 1;
  }
  close(fd);
  korven_bench::Simulator sim;
  if (!sim.start("sim.hzxm_device", {"--quiet", "--talk-latency-file", path})) {
    fprintf(stderr, "bench_hzxm_talk: the device simulator did not start\n");
    unlink(path);
    return 1;
  }
  const NPC_S_NXTP_CREATE_PARAM param = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&param);
  if (!syn) {
    fprintf(stderr, "bench_hzxm_talk: no protocol bus\n");
    unlink(path);
    return 1;
  }
  NPC_C_VPI_NXTP_Camera* cam = newHzxmSimCamera(syn, sim.port(), kTimeoutMs);
  int rc = 0;
  if (cam->NPC_F_MPI_MON_Camera_Connect(kTimeoutMs, nullptr, 0, 0) != 0 || cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0) != 0 ||
      cam->NPC_F_MPI_MON_Camera_StartTalk(21, 16, 8000, -1) != 0) {
    fprintf(stderr, "bench_hzxm_talk: connect, live view or talk start failed\n");
    rc = 1;
  } else {
    std::vector<unsigned char> piece(kPieceBytes, 0xD5);
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < kPieces; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
      const int64_t t = monoNs();
      memcpy(piece.data(), &t, sizeof t);
      if (cam->NPC_F_MPI_MON_Camera_SendVocData(40 * i, piece.data(), kPieceBytes, 0) != 0) ++failures;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cam->NPC_F_MPI_MON_Camera_StopTalk();
    std::vector<int64_t> ns;
    if (FILE* f = fopen(path, "r")) {
      long long v;
      while (fscanf(f, "%lld", &v) == 1) ns.push_back(v);
      fclose(f);
    }
    if (failures || static_cast<int>(ns.size()) != kPieces) {
      fprintf(stderr, "bench_hzxm_talk: %d sends failed, %zu of %d pieces arrived\n", failures, ns.size(), kPieces);
      rc = 1;
    }
    korven_bench::printMicros("hzxm_talk_latency", ns);
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  delete cam;
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  sim.stop();
  unlink(path);
  return rc;
}
