// Login round-trip benchmark shared by the per-protocol login benchmarks: posts camera-connect
// orders through the real protocol bus engine over loopback against a device simulator (a separate
// Python process) and times each until its answer comes up; the camera is disconnected after each
// round, which ends the device record and its connection.
#ifndef KORVEN_BENCH_BENCH_LOGIN_H
#define KORVEN_BENCH_BENCH_LOGIN_H

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/nxtp_mc.h"
#include "bus/pvm_msg.h"
#include "runtime/log.h"
#include "protocols/registry.h"
#include "bench_support.h"

namespace korven_bench {

// What differs between the protocols' login benchmarks.
struct LoginBench {
  const char* name;       // program and BENCH line prefix, e.g. "qxsp_login"
  const char* simModule;  // simulator module, e.g. "sim.qxsp_device"
  unsigned vendorId;      // VendorId in the connect parameters and the order header
  double tail;            // the tail percentile printed beside p50 and max, e.g. 0.99
};

// Answers coming up, matched by transaction id.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, int32_t>> got;

  static void Callback(void* user, unsigned char* msg, int len) {
    auto* a = static_cast<Answers*>(user);
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v) || v.tHead.iMsgType != NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE) return;
    std::lock_guard<std::mutex> lk(a->mu);
    a->got.emplace_back(v.tHead.dwTransId, v.tHead.iResult);
    a->cv.notify_all();
  }
  // The result of a transaction, or INT32_MIN after 10 s.
  int32_t wait(uint32_t trans) {
    std::unique_lock<std::mutex> lk(mu);
    int32_t result = INT32_MIN;
    cv.wait_for(lk, std::chrono::seconds(10), [&] {
      for (auto& g : got) {
        if (g.first == trans) {
          result = g.second;
          return true;
        }
      }
      return false;
    });
    return result;
  }
};

// Runs the benchmark; returns the program's exit status (nonzero when any login failed).
inline int runLoginBench(const LoginBench& b, int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : pick(300, 10);
  if (rounds < 10) rounds = 10;
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  korven_bench::Simulator sim;
  if (!sim.start(b.simModule, {"--quiet"})) {
    fprintf(stderr, "bench_%s: simulator did not start\n", b.name);
    sim.stop();
    return 1;
  }
  Answers answers;
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  p.fnUpperCallback = &Answers::Callback;
  p.pUpperUser = &answers;
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  if (!bus) {
    fprintf(stderr, "bench_%s: engine did not start\n", b.name);
    sim.stop();
    return 1;
  }

  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  snprintf(body.sConnParam, sizeof body.sConnParam,
           "VendorId=%u,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0", b.vendorId,
           sim.port());
  std::vector<double> ms;
  uint32_t trans = 0x100;
  std::vector<uint8_t> msg;
  int failures = 0;
  const int warmup = pick(5, 1);
  for (int i = 0; i < rounds + warmup; ++i) {
    body.dwCameraConnId = 0x10000u + static_cast<uint32_t>(i);
    NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_CAMERA_CONNECT, ++trans, b.vendorId, &body, sizeof body);
    auto t0 = std::chrono::steady_clock::now();
    NPC_F_NXTP_SendMsgData(bus, msg.data(), static_cast<int>(msg.size()), 1000);
    int32_t result = answers.wait(trans);
    auto t1 = std::chrono::steady_clock::now();
    if (result != 0) ++failures;
    if (i >= warmup) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    uint32_t camId = body.dwCameraConnId;
    NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_CAMERA_DISCONNECT, ++trans, b.vendorId, &camId, sizeof camId);
    NPC_F_NXTP_SendMsgData(bus, msg.data(), static_cast<int>(msg.size()), 1000);
    answers.wait(trans);
  }
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  sim.stop();
  if (failures) fprintf(stderr, "bench_%s: %d logins failed\n", b.name, failures);
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  printf("BENCH %s_ms_p50 %.3f ms\n", b.name, pct(0.5));
  printf("BENCH %s_ms_p%d %.3f ms\n", b.name, static_cast<int>(b.tail * 100 + 0.5), pct(b.tail));
  printf("BENCH %s_ms_max %.3f ms\n", b.name, ms.back());
  return failures ? 1 : 0;
}

}  // namespace korven_bench

#endif
