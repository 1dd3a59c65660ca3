// Fuzz target for the EPMY port-mapping module over a fake engine: a mapping with a local port
// is connected, then the input is a script of engine messages and orders in any order (listener
// answers, accepted clients, connect answers, bytes and ends on any connection the module named,
// 675 orders with any length, 676, 516, 514, raw messages, timer passes). Whatever the module
// hands to its callback must be a well-formed message, and nothing may read out of bounds, hang
// or grow without bound.
//
// Input: records of one op byte and its operands (see run()).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "protocols/epmy/epmy_protocol.h"
#include "module_driver.h"

namespace {

using korven_fuzz::check;

struct Engine {
  std::vector<uint32_t> conns;  // module ids of connections it asked for
  uint32_t listenId = 0;
};

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  check(vendor == 1010 && msg && len > 0);
  if (kind != 0) {
    const NPC_S_PVM_ORDER_MSG_VIEW v = korven_fuzz::orderView(msg, len);
    if (v.tHead.iMsgId == ORDER_RAW_DATA) {
      check(v.tHead.iBodyLen >= 20);
      int32_t n = 0;
      memcpy(&n, v.pBody + 16, 4);
      check(n >= 0 && n <= 65523 && n == v.tHead.iBodyLen - 20);
    }
    return;
  }
  const NPC_S_PVM_NET_MSG_VIEW v = korven_fuzz::netView(msg, len);
  uint32_t id = 0;
  if (korven_fuzz::connectRequest(v, &id) && e->conns.size() < 256) e->conns.push_back(id);
  if (v.tHead.iMsgId == NET_TCP_LISTEN) {
    NPC_S_PVM_NET_MSG_TCP_LISTEN m;
    check(NPC_F_PVM_MSG_ReadNetFixed(v, &m) == 1);
    e->listenId = m.dwProtListenId;
  }
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A length of at most what is left, from the next byte.
  size_t len() {
    const uint8_t b = u8();
    return b % (n + 1);
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
};

void run(NPC_C_PVM_DP_EPMY_Protocol& m, Engine& e, Reader r) {
  for (int steps = 0; r.n > 0 && steps < 512; ++steps) {
    const uint8_t op = r.u8();
    const uint32_t pick = e.conns.empty() ? r.u32() : e.conns[r.u8() % e.conns.size()];
    switch (op % 10) {
      case 0: {  // the listener's answer
        NPC_S_PVM_NET_MSG_TCP_LISTEN a;
        NPC_F_PVM_MSG_InitNetTcpListen(&a, r.u8() & 1 ? e.listenId : r.u32(), nullptr, 5000);
        a.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
        a.tHead.iResult = r.u8() & 1;
        a.dwLogicListenId = 9;
        m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&a), sizeof a);
        break;
      }
      case 1: {  // a client accepted
        NPC_S_PVM_NET_MSG_TCP_ACCEPTED a;
        NPC_F_PVM_MSG_InitNetTcpAccepted(&a, r.u8() & 1 ? e.listenId : r.u32(), 1000 + r.u8(), 9);
        m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&a), sizeof a);
        break;
      }
      case 2: {  // a connect answer
        const uint8_t how = r.u8();
        NPC_S_PVM_NET_MSG_TCP_CONNECT a;
        NPC_F_PVM_MSG_InitNetTcpConnect(&a);
        a.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
        a.tHead.iResult = how & 1 ? 1003 : 0;
        a.dwProtConnId = pick;
        a.dwLogicTcpConnId = 2000 + (how >> 2);
        a.iAnswerStage = how & 2 ? NPC_D_PVM_NET_CONN_STAGE_PROGRESS : NPC_D_PVM_NET_CONN_STAGE_FINAL;
        a.iConnMode = 3;
        m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&a), sizeof a);
        break;
      }
      case 3: {  // bytes on a connection
        const uint32_t logic = 2000 + r.u8();
        const size_t n = r.len();
        korven_fuzz::feed(m, pick, r.p, n, 0, logic);
        r.p += n;
        r.n -= n;
        break;
      }
      case 4: {  // an end, on a connection or an unclaimed client (listener id)
        NPC_S_PVM_NET_MSG_CONN_IDS d;
        NPC_F_PVM_MSG_InitNetConnIds(&d, NET_TCP_DISCONNECT, r.u8() & 1 ? e.listenId : pick, 1000 + r.u8());
        m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&d), sizeof d);
        break;
      }
      case 5: {  // 675 with any declared length
        const int32_t declared = static_cast<int32_t>(r.u32());
        const size_t n = r.len();
        NPC_S_PVM_ORDER_BODY_RAW_DATA b{0x10001, declared};
        std::vector<uint8_t> body(sizeof b + n);
        memcpy(body.data(), &b, sizeof b);
        if (n) memcpy(body.data() + sizeof b, r.p, n);
        r.p += n;
        r.n -= n;
        std::vector<uint8_t> order;
        NPC_F_PVM_MSG_BuildRequest(&order, ORDER_RAW_DATA, 2, 1010, body.data(), body.size());
        m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
        break;
      }
      case 6: {  // 676, 516 or 514, whole or cut
        static const int32_t codes[] = {ORDER_Dev_PublicIpAddr, ORDER_CAMERA_QUERY_CONN_MODE, ORDER_CAMERA_DISCONNECT};
        uint8_t body[136] = {};
        const uint32_t cam = 0x10001;
        memcpy(body, &cam, 4);
        std::vector<uint8_t> order;
        NPC_F_PVM_MSG_BuildRequest(&order, codes[r.u8() % 3], 3, 1010, body, r.u8() % (sizeof body + 1));
        m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
        break;
      }
      case 7: {  // a raw network message
        const size_t n = r.len();
        std::vector<uint8_t> raw(r.p, r.p + n);
        r.p += n;
        r.n -= n;
        if (!raw.empty()) m.NPC_F_PVM_InputNetData(raw.data(), static_cast<int>(raw.size()));
        break;
      }
      default:
        m.NPC_F_PVM_Timer();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  if (size > 1 << 16) return 0;
  Engine e;
  NPC_C_PVM_DP_EPMY_Protocol m;
  check(m.NPC_F_PVM_InitDevProtocolModule(1010, &callback, &e) == 1);
  korven_fuzz::postConnect(m, 1010, korven_fuzz::connectBody("VendorId=1010,DevId=,DevIp=127.0.0.1,DevPort=80,"
                                                              "ExtParam1=1,ExtParam2=0,ExtParam3=5000"));
  if (!e.conns.empty()) korven_fuzz::answerConnect(m, e.conns[0]);
  run(m, e, Reader{data, size});
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
