// Benchmark of the HZXM packet path on a fake engine: a logged-in module receives a stream of the
// device's keep-alive requests in arrivals of 1 to 8 KiB (cut anywhere, packets split across
// arrivals), and frames, parses and answers each one. The figure counts answered keep-alives per
// second of the module's own work (no sockets, no engine thread).
//
// Prints BENCH hzxm_keepalive_per_s.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_quick.h"
#include "bus/pvm_msg.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/log.h"
#include "tests/support/hzxm_wire.h"

namespace {

struct Engine {
  uint32_t dwOrderConnId = 0;
  long lAnswers = 0;
  static void Callback(void* user, int kind, unsigned int, unsigned char* msg, int len) {
    auto* e = static_cast<Engine*>(user);
    if (kind != 0 || len < 4) return;
    uint32_t id;
    memcpy(&id, msg, 4);
    if (id == NET_TCP_CONNECT && !e->dwOrderConnId) {
      NPC_S_PVM_NET_MSG_TCP_CONNECT m;
      memcpy(&m, msg, sizeof m);
      e->dwOrderConnId = m.dwProtConnId;
    } else if (id == NET_SEND_DATA && len >= 40 + 20) {
      uint16_t num = static_cast<uint16_t>(msg[40 + 14] | msg[40 + 15] << 8);
      if (num == 1007) ++e->lAnswers;
    }
  }
};

using korven_test::hzxmPacket;

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? atol(argv[1]) : korven_bench::pick(400000L, 500L);
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  Engine e;
  NPC_C_PVM_DP_HZXM_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(2060, &Engine::Callback, &e)) return 1;
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = 0x10001;
  snprintf(body.sConnParam, sizeof body.sConnParam,
           "VendorId=2060,DevIp=127.0.0.1,DevPort=34567,DevUserName=admin,DevUserPwd=admin123,DevChNo=0");
  std::vector<uint8_t> msg;
  NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_CAMERA_CONNECT, 1, 2060, &body, sizeof body);
  m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
  NPC_S_PVM_NET_MSG_TCP_CONNECT a;
  NPC_F_PVM_MSG_InitNetTcpConnect(&a);
  a.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  a.dwProtConnId = e.dwOrderConnId;
  a.dwLogicTcpConnId = 77;
  a.iAnswerStage = NPC_D_PVM_NET_CONN_STAGE_FINAL;
  m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&a), sizeof a);
  auto login = hzxmPacket(1001,
                      "{ \"AliveInterval\" : 21, \"ChannelNum\" : 4, \"DeviceType \" : \"IPC\", \"ExtraChannel\" : 0, "
                      "\"Ret\" : 100, \"SessionID\" : \"0x00005E55\" }",
                      0x5E55);
  NPC_F_PVM_MSG_BuildNetSendData(&msg, e.dwOrderConnId, 77, 0, 0, login.data(), login.size());
  m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));

  // One long stream of keep-alive requests, cut into arrivals of 1..8 KiB, each prepared as the
  // engine's NET_SEND_DATA message beforehand.
  const auto ka = hzxmPacket(1006, "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x00005E55\" }", 0x5E55);
  const long perPass = korven_bench::pick(20000L, 500L);
  std::vector<uint8_t> stream;
  stream.reserve(ka.size() * perPass);
  for (long i = 0; i < perPass; ++i) stream.insert(stream.end(), ka.begin(), ka.end());
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> arrivals;
  for (size_t off = 0; off < stream.size();) {
    size_t n = std::min<size_t>(stream.size() - off, 1024 + rng() % (7 * 1024 + 1));
    std::vector<uint8_t> m2;
    NPC_F_PVM_MSG_BuildNetSendData(&m2, e.dwOrderConnId, 77, 0, 0, stream.data() + off, n);
    arrivals.push_back(std::move(m2));
    off += n;
  }
  const long passes = (total + perPass - 1) / perPass;
  const long before = e.lAnswers;
  auto t0 = std::chrono::steady_clock::now();
  for (long p = 0; p < passes; ++p) {
    for (auto& arr : arrivals) m.NPC_F_PVM_InputNetData(arr.data(), static_cast<int>(arr.size()));
  }
  auto t1 = std::chrono::steady_clock::now();
  const long answered = e.lAnswers - before;
  m.NPC_F_PVM_UninitDevProtocolModule();
  if (answered != passes * perPass) {
    fprintf(stderr, "bench_hzxm_keepalive: %ld of %ld answered\n", answered, passes * perPass);
    return 1;
  }
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  printf("BENCH hzxm_keepalive_per_s %.0f /s\n", answered / secs);
  return 0;
}
