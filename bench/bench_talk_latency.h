// The talk latency benchmark shared by the device modules: a protocol-bus camera starts a talk in
// A-law and sends 320-byte pieces with SendVocData, 25 a second for 20 seconds, through the call
// layer, the engine and the module to the device simulator (its own process). Each payload begins
// with its send time in CLOCK_MONOTONIC nanoseconds; the simulator subtracts it from its receipt
// time on the same clock and writes the difference to the file named by --talk-latency-file,
// which is read at the end. Prints BENCH <figure>_p50_us, _p99_us and _max_us.
#pragma once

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

namespace korven_bench {

// bench names the program in its messages; simModule and simArgs start the simulator (the
// latency file's option is added); newCamera makes the camera for the simulator's port.
inline int runTalkLatency(const char* bench, const char* simModule, std::vector<std::string> simArgs,
                          NPC_C_VPI_NXTP_Camera* (*newCamera)(NPC_H_NXTP_SYN, unsigned, int), const char* figure) {
  const int kPieces = pick(25 * 20, 10);
  constexpr int kPieceBytes = 320;
  constexpr int kTimeoutMs = 5000;
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  char path[] = "/tmp/bench_talk_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    fprintf(stderr, "%s: no temporary file\n", bench);
    return 1;
  }
  close(fd);
  simArgs.push_back("--talk-latency-file");
  simArgs.push_back(path);
  Simulator sim;
  if (!sim.start(simModule, simArgs)) {
    fprintf(stderr, "%s: the device simulator did not start\n", bench);
    unlink(path);
    return 1;
  }
  const NPC_S_NXTP_CREATE_PARAM param = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&param);
  if (!syn) {
    fprintf(stderr, "%s: no protocol bus\n", bench);
    unlink(path);
    return 1;
  }
  NPC_C_VPI_NXTP_Camera* cam = newCamera(syn, sim.port(), kTimeoutMs);
  int rc = 0;
  if (cam->NPC_F_MPI_MON_Camera_Connect(kTimeoutMs, nullptr, 0, 0) != 0 || cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0) != 0 ||
      cam->NPC_F_MPI_MON_Camera_StartTalk(21, 16, 8000, -1) != 0) {
    fprintf(stderr, "%s: connect, live view or talk start failed\n", bench);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(500, 200)));
    cam->NPC_F_MPI_MON_Camera_StopTalk();
    std::vector<int64_t> ns;
    if (FILE* f = fopen(path, "r")) {
      long long v;
      while (fscanf(f, "%lld", &v) == 1) ns.push_back(v);
      fclose(f);
    }
    if (failures || static_cast<int>(ns.size()) != kPieces) {
      fprintf(stderr, "%s: %d sends failed, %zu of %d pieces arrived\n", bench, failures, ns.size(), kPieces);
      rc = 1;
    }
    printMicros(figure, ns);
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  delete cam;
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  sim.stop();
  unlink(path);
  return rc;
}

}  // namespace korven_bench
