// Benchmark of HZXM configuration reads through the real protocol bus engine over loopback: one
// logged-in camera of the HZXM device simulator, then 10,000 motion-detection reads (type 6), each
// timed from posting the order until its answer with the record comes up.
//
// Prints BENCH hzxm_config_rtt_p50_us and _p99_us (microseconds).
#include "protocols/hzxm/hzxm_protocol.h"
#include "bench_login.h"

int main(int argc, char** argv) {
  // A missing or non-numeric argument falls back or becomes 0, and anything under 10 is raised to
  // 10.
  int rounds = argc > 1 ? atoi(argv[1]) : korven_bench::pick(10000, 100);
  if (rounds < 10) rounds = 10;
  // Logging is turned off so log output is not part of the timed reads.
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  korven_bench::Simulator sim;
  if (!sim.start("sim.hzxm_device", {"--quiet"})) {
    fprintf(stderr, "bench_hzxm_config_rtt: simulator did not start\n");
    sim.stop();
    return 1;
  }
  korven_bench::Answers answers;
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  p.fnUpperCallback = &korven_bench::Answers::Callback;
  p.pUpperUser = &answers;
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  if (!bus) {
    fprintf(stderr, "bench_hzxm_config_rtt: engine did not start\n");
    sim.stop();
    return 1;
  }
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = 0x10001;
  snprintf(body.sConnParam, sizeof body.sConnParam,
           "VendorId=2060,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0", sim.port());
  std::vector<uint8_t> msg;
  uint32_t trans = 0x100;
  // The connect takes transaction 0x101; each read then takes the next id.
  NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_CAMERA_CONNECT, ++trans, 2060, &body, sizeof body);
  NPC_F_NXTP_SendMsgData(bus, msg.data(), static_cast<int>(msg.size()), 1000);
  // A failed connect sets failures, which skips the loop entirely and reports a failed read.
  int failures = answers.wait(trans) != 0 ? 1 : 0;

  // Reads the motion-detection configuration of the camera just connected.
  NPC_S_PVM_ORDER_BODY_CONFIG cfg = {body.dwCameraConnId, NPC_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT, 0};
  std::vector<double> us;
  us.reserve(static_cast<size_t>(rounds));
  const int warmup = korven_bench::pick(50, 5);
  // The loop stops at the first failed read.
  for (int i = 0; i < rounds + warmup && !failures; ++i) {
    NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_GET_CONFIG, ++trans, 2060, &cfg, sizeof cfg);
    const auto t0 = std::chrono::steady_clock::now();
    NPC_F_NXTP_SendMsgData(bus, msg.data(), static_cast<int>(msg.size()), 1000);
    if (answers.wait(trans) != 0) ++failures;
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // Rounds 0, 256, 512 and so on clear the collected answers; each round's answer has already
    // been waited for by then.
    if ((i & 255) == 0) {
      std::lock_guard<std::mutex> lk(answers.mu);
      answers.got.clear();  // keeps the answer search short
    }
  }
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  sim.stop();
  if (failures || us.empty()) {
    fprintf(stderr, "bench_hzxm_config_rtt: a read failed\n");
    return 1;
  }
  std::sort(us.begin(), us.end());
  // The index is q times (n - 1), truncated: with 10,000 samples, p99 is sample 9899 of the sorted
  // list.
  auto pct = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
  printf("BENCH hzxm_config_rtt_p50_us %.1f us\n", pct(0.5));
  printf("BENCH hzxm_config_rtt_p99_us %.1f us\n", pct(0.99));
  return 0;
}
