// The shared harness of the device protocol module tests: a fake engine that records what a
// module hands to its callback, and a fixture that feeds the module network messages and orders
// on a fake clock and reads back the connect requests, sent packets, answers and notices.
// Protocol fixtures (qxsp_fixture.h, hzxm_fixture.h) derive from ModuleSession<Module> and add
// their device's packets, written byte by byte from the wire format.
#ifndef KORVEN_TESTS_PROTOCOLS_MODULE_FIXTURE_H
#define KORVEN_TESTS_PROTOCOLS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bus/pvm_msg.h"
#include "bus/pvm_result.h"
#include "test_support.h"

namespace module_test {

inline void putU32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putU16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
// Copies a text into a fixed field, cut to the field (the field is zeroed first).
template <size_t N>
void setText(char (&dst)[N], const std::string& s) {
  memset(dst, 0, N);
  memcpy(dst, s.data(), std::min(N, s.size()));
}

inline uint32_t u32At(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
  return v;
}
inline uint16_t u16At(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Event {
  int kind;
  std::vector<uint8_t> msg;
};

// What the module hands to its callback, kept in order.
class FakeEngine {
 public:
  static void Callback(void* user, int kind, unsigned int /*vendor*/, unsigned char* msg, int len) {
    static_cast<FakeEngine*>(user)->events.push_back({kind, std::vector<uint8_t>(msg, msg + len)});
  }
  std::vector<Event> events;
};

// A NET_TCP_CONNECT request the module sent.
struct ConnReq {
  uint32_t dwModuleId;
  std::string sDevId, sAddr;
  uint16_t usPort;
  uint8_t ucFlags;
};

// An order message that came up.
struct Up {
  int32_t iMsgId, iMsgType;
  uint32_t dwTransId;
  int32_t iResult;
  std::vector<uint8_t> body;
  uint32_t camId() const { return body.size() >= 4 ? u32At(body, 0) : 0; }
};

struct ConnectOpts {
  std::string customId;
  std::string customText;
  std::string customData;
  int customNum = 0;
  int clientFlag = 0;
  int transMode = 0;
  uint32_t spare = 0;
  int connectMode = 0;
};

template <typename Module>
class ModuleSession : public ::testing::Test {
 protected:
  explicit ModuleSession(uint32_t vendorId) : vendor(vendorId) {}
  void SetUp() override {
    ASSERT_EQ(mod.NPC_F_PVM_InitDevProtocolModule(static_cast<int>(vendor), &FakeEngine::Callback, &eng), 1);
  }
  void TearDown() override { mod.NPC_F_PVM_UninitDevProtocolModule(); }

  // Sends ORDER_CAMERA_CONNECT; the transaction id is returned.
  uint32_t connect(uint32_t camId, const std::string& connParam, const ConnectOpts& o = ConnectOpts()) {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
    memset(&body, 0, sizeof body);
    body.dwCameraConnId = camId;
    setText(body.sConnParam, connParam);
    setText(body.szCustomId, o.customId);
    setText(body.szCustomText, o.customText);
    setText(body.szCustomData, o.customData);
    body.iClientFlag = o.clientFlag;
    body.iMediaTransMode = o.transMode;
    body.iCustomNum = o.customNum;
    body.dwSpareConnFlag = o.spare;
    body.iConnectMode = o.connectMode;
    return order(ORDER_CAMERA_CONNECT, &body, sizeof body);
  }
  uint32_t order(int32_t code, const void* body, size_t len) {
    uint32_t trans = ++nextTrans;
    std::vector<uint8_t> msg;
    NPC_F_PVM_MSG_BuildRequest(&msg, code, trans, vendor, body, len);
    mod.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
    return trans;
  }
  uint32_t camOrder(int32_t code, uint32_t camId, int32_t value = 0) {
    struct {
      uint32_t id;
      int32_t v;
    } b{camId, value};
    return order(code, &b, sizeof b);
  }

  // --- engine side ---
  void net(const void* msg, size_t len) {
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(msg), static_cast<const uint8_t*>(msg) + len);
    mod.NPC_F_PVM_InputNetData(copy.data(), static_cast<int>(copy.size()));
  }
  void connectAnswer(uint32_t moduleId, uint32_t engineId, int32_t result, int stage = 2, int32_t mode = 3) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m;
    NPC_F_PVM_MSG_InitNetTcpConnect(&m);
    m.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
    m.tHead.iResult = result;
    m.dwProtConnId = moduleId;
    m.dwLogicTcpConnId = engineId;
    m.iAnswerStage = stage;
    m.iConnMode = mode;
    memcpy(m.sConnIpaddr, "127.0.0.1", 10);
    m.usConnPort = 9000;
    net(&m, sizeof m);
  }
  // The engine's two answers for an accepted connection: in progress, then the outcome.
  void accept(uint32_t moduleId, uint32_t engineId, int32_t result = 0, int32_t mode = 3) {
    connectAnswer(moduleId, engineId, 0, 1, mode);
    connectAnswer(moduleId, engineId, result, 2, mode);
  }
  void feed(uint32_t moduleId, uint32_t engineId, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> msg;
    NPC_F_PVM_MSG_BuildNetSendData(&msg, moduleId, engineId, 0, 0, bytes.data(), bytes.size());
    mod.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
  }
  void lost(uint32_t moduleId, uint32_t engineId) {
    NPC_S_PVM_NET_MSG_CONN_IDS m;
    NPC_F_PVM_MSG_InitNetConnIds(&m, NET_TCP_DISCONNECT, moduleId, engineId);
    net(&m, sizeof m);
  }
  void tick() { mod.NPC_F_PVM_Timer(); }
  void advance(int seconds) {
    clock.advance(int64_t{seconds} * 1000);
    tick();
  }

  // --- what came out ---
  std::vector<ConnReq> connReqs() const {
    std::vector<ConnReq> out;
    for (const Event& e : eng.events) {
      if (e.kind != 0 || e.msg.size() != 344 || u32At(e.msg, 0) != NET_TCP_CONNECT) continue;
      NPC_S_PVM_NET_MSG_TCP_CONNECT m;
      memcpy(&m, e.msg.data(), sizeof m);
      out.push_back({m.dwProtConnId, m.sDevId, m.sDevIpaddr, m.usDevPort, m.ucConnFlags});
    }
    return out;
  }
  // NET_TCP_DISCONNECT requests: (module id, engine id).
  std::vector<std::pair<uint32_t, uint32_t>> disconnects() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Event& e : eng.events) {
      if (e.kind == 0 && e.msg.size() == 28 && u32At(e.msg, 0) == NET_TCP_DISCONNECT) {
        out.push_back({u32At(e.msg, 20), u32At(e.msg, 24)});
      }
    }
    return out;
  }
  std::vector<Up> ups() const {
    std::vector<Up> out;
    for (const Event& e : eng.events) {
      if (e.kind != 1) continue;
      NPC_S_PVM_ORDER_MSG_VIEW v;
      if (!NPC_F_PVM_MSG_ReadOrderMsg(e.msg.data(), static_cast<int64_t>(e.msg.size()), &v)) {
        ADD_FAILURE() << "malformed order came up";
        continue;
      }
      out.push_back({v.tHead.iMsgId, v.tHead.iMsgType, v.tHead.dwTransId, v.tHead.iResult,
                     std::vector<uint8_t>(v.pBody, v.pBody + v.tHead.iBodyLen)});
    }
    return out;
  }
  // The answers to one transaction.
  std::vector<Up> answersTo(uint32_t trans) const {
    std::vector<Up> out;
    for (const Up& u : ups()) {
      if (u.iMsgType == NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE && u.dwTransId == trans) out.push_back(u);
    }
    return out;
  }
  // The single answer to a transaction, or a result of -1 when there is none.
  int32_t resultOf(uint32_t trans) const {
    auto a = answersTo(trans);
    EXPECT_LE(a.size(), 1u) << "answered more than once";
    return a.empty() ? -1 : a.front().iResult;
  }
  // Disconnect notices: (camera id, cause, text).
  struct Notice {
    uint32_t camId;
    int32_t cause;
    std::string text;
  };
  std::vector<Notice> notices() const {
    std::vector<Notice> out;
    for (const Up& u : ups()) {
      if (u.iMsgId != ORDER_NOTIFY_DISCONNECT || u.body.size() != 72) continue;
      out.push_back({u32At(u.body, 0), static_cast<int32_t>(u32At(u.body, 4)),
                     std::string(reinterpret_cast<const char*>(u.body.data() + 8))});
    }
    return out;
  }

  // Packets sent on one connection, as they went to the engine.
  std::vector<std::vector<uint8_t>> sentRaw(uint32_t moduleId) const {
    std::vector<std::vector<uint8_t>> out;
    for (const Event& e : eng.events) {
      if (e.kind != 0 || e.msg.size() < 40 || u32At(e.msg, 0) != NET_SEND_DATA || u32At(e.msg, 20) != moduleId) {
        continue;
      }
      out.emplace_back(e.msg.begin() + 40, e.msg.end());
    }
    return out;
  }

  korven_test::FakeClock clock;
  korven_test::LogCapture log;
  FakeEngine eng;
  Module mod;
  uint32_t vendor;
  uint32_t nextTrans = 100;
};

}  // namespace module_test

#endif
