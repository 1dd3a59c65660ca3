// Shared parts of the live-view throughput benchmarks: the bare client's read loop (the baseline),
// an order call through the call layer, and the engine round that streams into a counting camera.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"
#include "bench_support.h"

namespace korven_bench {

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Reads an open stream with recv() into an 8192-byte buffer (the size the engine reads with) for
// warmup + window seconds; the bytes of the window per second.
inline double recvRate(int fd, double warmup, double window) {
  std::vector<uint8_t> buf(8192);
  const auto t0 = std::chrono::steady_clock::now();
  auto start = t0;
  uint64_t bytes = 0;
  bool counting = false;
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (!counting && seconds(now - t0) >= warmup) {
      counting = true;
      start = now;
    } else if (counting) {
      bytes += static_cast<uint64_t>(n);
      if (seconds(now - start) >= window) break;
    }
  }
  const double secs = seconds(std::chrono::steady_clock::now() - start);
  return secs > 0 ? static_cast<double>(bytes) / secs : 0;
}

// An order to the module of vendorId: the module's result, or the call's own failure.
inline int callOrder(NPC_H_NXTP_SYN syn, int vendorId, int code, const void* body, int len) {
  int result = -1;
  char* ans = nullptr;
  int cap = 0, ansLen = 0;
  int rc = NPC_F_NXTP_SYN_CallRemoteProcess(syn, code, vendorId, body, len, &result, &ans, &cap, &ansLen, 5000);
  NPC_F_NXTP_SYN_ReleaseDataBuf(ans);
  return rc == 0 ? result : rc;
}

// A camera's media callback that counts the video frames it gets and their bytes as the wire
// carried them, which Wire(head, data length) reckons for each protocol.
template <uint64_t (*Wire)(const NPC_S_MON_MEDIA_FRAME_HEAD* head, int len)>
struct VideoCounter {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  static void Media(void* user, uint32_t, int kind, uint32_t, const NPC_S_MON_MEDIA_FRAME_HEAD* head,
                    const unsigned char*, int len) {
    auto* c = static_cast<VideoCounter*>(user);
    if (kind != NPC_D_NXTP_SYN_MEDIA_KIND_MEDIA || !head || head->iMediaType != 0) return;
    c->frames.fetch_add(1, std::memory_order_relaxed);
    c->bytes.fetch_add(Wire(head, len), std::memory_order_relaxed);
  }
};

// The stream through the engine to a camera whose media callback is Counter::Media (it counts
// into the counter's bytes and frames): bytes per second and frames per second of the window.
// connParam is the camera's connect parameter text.
template <typename Counter>
bool liveRate(NPC_H_NXTP_SYN syn, int vendorId, const char* connParam, double warmup, double window,
              double* bytesPerSec, double* framesPerSec) {
  Counter counter;
  uint32_t cam = NPC_F_NXTP_SYN_CreateCameraData(syn, &Counter::Media, &counter, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  if (!cam) return false;
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = cam;
  snprintf(body.sConnParam, sizeof body.sConnParam, "%s", connParam);
  bool ok = callOrder(syn, vendorId, ORDER_CAMERA_CONNECT, &body, sizeof body) == 0;
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY open{cam, -1, 0};
  ok = ok && callOrder(syn, vendorId, ORDER_OPEN_REALPLAY, &open, sizeof open) == 0;
  if (ok) {
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const uint64_t b0 = counter.bytes.load(), f0 = counter.frames.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const double secs = seconds(std::chrono::steady_clock::now() - t0);
    *bytesPerSec = static_cast<double>(counter.bytes.load() - b0) / secs;
    *framesPerSec = static_cast<double>(counter.frames.load() - f0) / secs;
    NPC_S_PVM_ORDER_BODY_CAMERA_ID id{cam};
    callOrder(syn, vendorId, ORDER_CLOSE_REALPLAY, &id, sizeof id);
  }
  NPC_S_PVM_ORDER_BODY_CAMERA_ID id{cam};
  callOrder(syn, vendorId, ORDER_CAMERA_DISCONNECT, &id, sizeof id);
  NPC_F_NXTP_SYN_DeleteCameraData(syn, cam);
  return ok;
}

// The whole benchmark: alternating rounds of the bare client (bareRate(port, warmup, window)) and
// the engine to a counting camera, against the simulator started from simModule and simArgs;
// prints BENCH <figure>_live_mb_s, _tcp_mb_s, _live_vs_tcp and _live_frames_s (medians).
// argv: [rounds (5)] [window seconds (2)]. connFormat has one %u for the simulator's port.
template <typename Counter>
int runLiveRateBench(int argc, char** argv, const char* bench, const char* figure, int vendorId,
                     const char* connFormat, const char* simModule, const std::vector<std::string>& simArgs,
                     double (*bareRate)(unsigned short, double, double)) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : pick(5, 1);
  const double window = argc > 2 ? atof(argv[2]) : pick(2.0, 0.2);
  const double warmup = pick(0.3, 0.1);
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  Simulator sim;
  if (!sim.start(simModule, simArgs)) {
    fprintf(stderr, "%s: simulator did not start\n", bench);
    sim.stop();
    return 1;
  }
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  if (!syn) {
    fprintf(stderr, "%s: engine did not start\n", bench);
    sim.stop();
    return 1;
  }
  std::vector<double> tcp, live, fps;
  int failures = 0;
  char param[160];
  snprintf(param, sizeof param, connFormat, sim.port());
  for (int r = 0; r < rounds; ++r) {
    tcp.push_back(bareRate(sim.port(), warmup, window));
    double b = 0, f = 0;
    if (!liveRate<Counter>(syn, vendorId, param, warmup, window, &b, &f)) ++failures;
    live.push_back(b);
    fps.push_back(f);
  }
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  sim.stop();
  if (failures) fprintf(stderr, "%s: %d rounds failed to open\n", bench, failures);
  const double tcpRate = median(tcp), liveRateMb = median(live);
  printf("BENCH %s_live_mb_s %.1f MB/s\n", figure, liveRateMb / 1e6);
  printf("BENCH %s_tcp_mb_s %.1f MB/s\n", figure, tcpRate / 1e6);
  printf("BENCH %s_live_vs_tcp %.2f ratio\n", figure, tcpRate > 0 ? liveRateMb / tcpRate : 0.0);
  printf("BENCH %s_live_frames_s %.0f frames/s\n", figure, median(fps));
  return failures ? 1 : 0;
}

}  // namespace korven_bench
