// A throw-away second module written by filling the session base's hooks only: a line-echo
// protocol over the TCP device fixture (sim/tcp_device.py in echo mode). It is registered through
// its record with the real engine and call layer, connects its cameras, and answers ORDER_CUSTOM
// with what the device echoed; PTZ is a local order its record names. The proof that the base
// carries a module.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_syn.h"
#include "protocols/common/session_base.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

struct EchoConn : NPC_S_PVM_DP_LOGIC_CONN_BASE {};
struct EchoCam : NPC_S_PVM_DP_CAMERA_BASE {};
struct EchoDev : NPC_S_PVM_DP_DEV_BASE<EchoCam> {};

// One line per order on the device's order connection: "<transaction id>:<data>\n"; the device's
// echo answers the transaction with the data.
class EchoModule final : public NPC_C_PVM_DP_SessionBase<EchoConn, EchoDev, EchoCam> {
 public:
  EchoModule();
  ~EchoModule() { instance() = nullptr; }
  static const NPC_S_PVM_ORDER_ROW kOrders[];
  // The module the engine made (one engine at a time in these tests).
  static EchoModule*& instance() {
    static EchoModule* m = nullptr;
    return m;
  }
  // Transactions still waiting for the device, as the engine's last pass saw them (any thread).
  int Pending() const { return m_iPending.load(); }

 private:
  std::atomic<int> m_iPending{0};
  void OnDevTimer(EchoDev* dev) override {
    m_iPending.store(TransCount());
    NPC_C_PVM_DP_SessionBase::OnDevTimer(dev);
  }
  NPC_S_PVM_DP_FRAME FrameNext(EchoConn*, const uint8_t* data, size_t len) override {
    const void* nl = memchr(data, '\n', len);
    if (!nl) return NPC_F_PVM_DP_FrameNeedMore();
    return NPC_F_PVM_DP_FramePacket(static_cast<size_t>(static_cast<const uint8_t*>(nl) - data + 1));
  }
  void OnPacket(EchoConn*, const uint8_t* pkt, int len) override {
    const std::string line(reinterpret_cast<const char*>(pkt), static_cast<size_t>(len) - 1);
    const size_t colon = line.find(':');
    NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 10)));
    if (colon == std::string::npos || !t || !t->tRequ.Has()) return;
    std::vector<uint8_t> answer;
    const std::string data = line.substr(colon + 1);
    NPC_F_PVM_MSG_BuildOrderResp(&answer, reinterpret_cast<uint8_t*>(t->tRequ.pRequDataBuf), t->tRequ.iRequDataLen,
                                 0, t->tRequ.pRequDataBuf + NPC_D_PVM_ORDER_MSG_HEAD_LEN,
                                 sizeof(NPC_S_PVM_ORDER_BODY_CUSTOM), data.data(), data.size());
    SendOrderUp(answer.data(), static_cast<int>(answer.size()));
    DeleteTrans(t->dwTransId);
  }
  void DoCustom(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_CUSTOM body;
    EchoDev* dev = nullptr;
    if (!OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED)) return;
    const uint8_t* data = nullptr;
    int32_t n = 0;
    NPC_F_PVM_MSG_GetOrderBodyTail(v, sizeof body, &data, &n);
    NPC_S_PVM_DP_TRANS_DATA* t = CreateTrans(body.dwCameraConnId, msg, len);
    EchoConn* order = OrderConn(dev);
    const std::string line = std::to_string(t ? t->dwTransId : 0) + ":" +
                             std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n)) + "\n";
    if (!t || !order || !SendNetSendData(order->dwLogicConnId, order->dwProTcpConnId, 0, line.data(), line.size())) {
      if (t) DeleteTrans(t->dwTransId);
      AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    }
  }
};

NPC_I_PVM_DevProtocol* createEcho() { return new EchoModule(); }
void destroyEcho(NPC_I_PVM_DevProtocol* m) { delete static_cast<EchoModule*>(m); }

constexpr uint32_t kEchoVendor = 4321;
using Self = EchoModule;
// Connect and disconnect by the session base, the custom order by the module, PTZ answered at once.
const NPC_S_PVM_ORDER_ROW EchoModule::kOrders[] = {
    {ORDER_CAMERA_CONNECT, NPC_D_PVM_ORDER_DEV_WORK, nullptr},
    {ORDER_CAMERA_DISCONNECT, NPC_D_PVM_ORDER_DEV_WORK, nullptr},
    {ORDER_PTZ, NPC_D_PVM_ORDER_LOCAL, nullptr},
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CUSTOM, NPC_D_PVM_ORDER_DEV_WORK, DoCustom),
};
const NPC_S_PVM_MODULE_RECORD kEchoRecord = {
    kEchoVendor, "ECHO", "EchoModule", 0, EchoModule::kOrders, 4, 8, 4, 2, 16, 119, 256, &createEcho, &destroyEcho,
    nullptr,     nullptr};

EchoModule::EchoModule() : NPC_C_PVM_DP_SessionBase(kEchoRecord) { instance() = this; }

// --- The test --------------------------------------------------------------------------------------

struct Call {
  int ret = -1, result = -1;
  std::vector<uint8_t> body;
};
Call call(NPC_H_NXTP_SYN syn, int32_t code, const void* body, size_t len, int timeoutMs = 10000) {
  Call c;
  char* buf = nullptr;
  int cap = 0, n = 0;
  c.ret = NPC_F_NXTP_SYN_CallRemoteProcess(syn, code, kEchoVendor, body, static_cast<int>(len), &c.result, &buf, &cap,
                                           &n, timeoutMs);
  if (c.ret == 0) c.body.assign(buf, buf + n);
  NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
  return c;
}
std::string customAnswer(NPC_H_NXTP_SYN syn, uint32_t cam, const std::string& text) {
  std::vector<uint8_t> b(sizeof(NPC_S_PVM_ORDER_BODY_CUSTOM) + text.size());
  NPC_S_PVM_ORDER_BODY_CUSTOM fixed{cam, 7, static_cast<int32_t>(text.size())};
  memcpy(b.data(), &fixed, sizeof fixed);
  memcpy(b.data() + sizeof fixed, text.data(), text.size());
  Call c = call(syn, ORDER_CUSTOM, b.data(), b.size());
  if (c.ret != 0 || c.result != 0 || c.body.size() < sizeof fixed) return "<failed>";
  return std::string(c.body.begin() + sizeof fixed, c.body.end());
}

TEST(EchoModule, ASecondModuleOnTheSessionBaseConnectsAndAnswersOrders) {
  korven_test::LogCapture log;
  korven_test::SimProcess device("sim.tcp_device", {"--port", "0", "--mode", "echo"});
  ASSERT_TRUE(device.ok());
  const NPC_S_PVM_MODULE_RECORD* records[] = {&kEchoRecord};
  const NPC_S_NXTP_MODULE_TABLE table = {records, 1};
  const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&table);
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  ASSERT_NE(syn, nullptr);
  EXPECT_EQ(NPC_F_NXTP_SYN_QueryVendor(syn, kEchoVendor), &kEchoRecord);

  const std::string param = "VendorId=4321,DevIp=127.0.0.1,DevPort=" + std::to_string(device.port()) +
                            ",DevUserName=u,DevUserPwd=p,DevChNo=";
  for (uint32_t cam : {0x00010001u, 0x00020002u}) {  // the second camera shares the logged-in device
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT connect{};
    connect.dwCameraConnId = cam;
    const std::string text = param + std::to_string(cam & 0xFF) + ",DevStreamNo=0";
    memcpy(connect.sConnParam, text.data(), text.size());
    EXPECT_EQ(call(syn, ORDER_CAMERA_CONNECT, &connect, sizeof connect).result, 0);
  }
  EXPECT_TRUE(device.waitCount("CONN ", 1, 5000));
  EXPECT_EQ(customAnswer(syn, 0x00010001u, "hello"), "hello");
  EXPECT_EQ(device.count("CONN "), 1u);  // one login, one connection, for both cameras
  EXPECT_EQ(customAnswer(syn, 0x00020002u, "second camera"), "second camera");
  EXPECT_EQ(customAnswer(syn, 0x00030003u, "nobody"), "<failed>");  // unknown camera: 1005
  const NPC_S_PVM_ORDER_BODY_PTZ ptz{0x00010001u, 1, 0, 0, 0};
  EXPECT_EQ(call(syn, ORDER_PTZ, &ptz, sizeof ptz).result, 0);  // the record's local order
  for (uint32_t cam : {0x00010001u, 0x00020002u}) EXPECT_EQ(call(syn, ORDER_CAMERA_DISCONNECT, &cam, 4).result, 0);
  EXPECT_TRUE(device.waitFor("DISC ", 5000));  // the last camera took the device and its connection
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
}

// A transaction the device never answers is dropped once it is older than the record's 119
// seconds on the monotonic clock, however far the wall clock lies from it.
TEST(EchoModule, AnUnansweredTransactionExpires) {
  korven_test::FakeClock clock(1000000, 1700000000);
  korven_test::SimProcess device("sim.tcp_device", {"--port", "0", "--mode", "silent"});
  ASSERT_TRUE(device.ok());
  const NPC_S_PVM_MODULE_RECORD* records[] = {&kEchoRecord};
  const NPC_S_NXTP_MODULE_TABLE table = {records, 1};
  const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&table);
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  ASSERT_NE(syn, nullptr);
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT connect{};
  connect.dwCameraConnId = 0x00010001u;
  const std::string text = "VendorId=4321,DevIp=127.0.0.1,DevPort=" + std::to_string(device.port()) +
                           ",DevUserName=u,DevUserPwd=p,DevChNo=1,DevStreamNo=0";
  memcpy(connect.sConnParam, text.data(), text.size());
  ASSERT_EQ(call(syn, ORDER_CAMERA_CONNECT, &connect, sizeof connect).result, 0);
  NPC_S_PVM_ORDER_BODY_CUSTOM custom{0x00010001u, 7, 0};
  EXPECT_NE(call(syn, ORDER_CUSTOM, &custom, sizeof custom, 200).ret, 0);  // the device stays silent
  ASSERT_NE(EchoModule::instance(), nullptr);
  EXPECT_TRUE(korven_test::eventually([] { return EchoModule::instance()->Pending() == 1; }));
  clock.advance(119000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(EchoModule::instance()->Pending(), 1) << "dropped before its expiry";
  clock.advance(1000);
  EXPECT_TRUE(korven_test::eventually([] { return EchoModule::instance()->Pending() == 0; }));
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
}

}  // namespace
