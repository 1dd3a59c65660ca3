// Fuzz target: the peer-to-peer link messages in every flow state. The connection tables hold one
// device record of kind 2 (a module asked for a logical connection by device id on a logged-in
// link); an engine-side reliable UDP module is joined in process to a device-side one. The input
// is a script of records: set-up answers (the request echoed with fuzzed server fields, or raw),
// test messages (with the record's session or raw), STCP_ stream bytes from the device on any
// reliable UDP connection it accepted, the modules' network messages (a NET_TCP_CONNECT for
// another device id with connect option 2 reaches state 10), raw service packets and clock steps
// with timer passes. A clock record can also switch the server link's login off and on (state 0
// waits for it), make the link refuse requests, and make the wire between the reliable UDP
// modules drop everything (a link stays in state 5). Whatever the order, nothing crashes, and the
// tables' counts stay consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn.h"
#include "conn/rb_udp_table.h"
#include "conn/ust_link.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "conn_driver.h"
#include "module_driver.h"

namespace {

constexpr uint32_t kPort = 1;
constexpr uint32_t kIpA = 0x0A000001, kIpB = 0x0A000002;
constexpr uint16_t kPortA = 40001, kPortB = 40002;

struct Wire {
  int to;
  std::vector<uint8_t> bytes;
};

struct World {
  NPC_H_RB_UDP a = nullptr;  // the engine's
  NPC_H_RB_UDP b = nullptr;  // the device's
  std::deque<Wire> wire;
  std::vector<uint8_t> setupBody;
  std::vector<uint8_t> lastTest;  // body of the last test message sent
  std::vector<uint32_t> devConns;
  bool ustRefuses = false;
  bool wireDrops = false;
};

World* g = nullptr;

void sendA(void*, uint32_t, uint32_t, uint16_t, const char* d, int n, int, uint32_t, int, int) {
  if (g->wire.size() < 4096 && !g->wireDrops) g->wire.push_back({1, std::vector<uint8_t>(d, d + n)});
}
void sendB(void*, uint32_t, uint32_t, uint16_t, const char* d, int n, int, uint32_t, int, int) {
  if (g->wire.size() < 4096 && !g->wireDrops) g->wire.push_back({0, std::vector<uint8_t>(d, d + n)});
}
void oob(void*, uint32_t, uint32_t, uint16_t, uint32_t, const char*, int) {}

int deliverNet(void*, uint32_t, unsigned char* m, int n) {
  volatile uint8_t s = 0;
  for (int i = 0; i < n; ++i) s ^= m[i];
  return 1;
}
int ustSend(void*, uint32_t f, uint32_t, const void* body, int n) {
  if (g->ustRefuses) return 0;
  if (f == 0x120001) g->setupBody.assign(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + n);
  return 1;
}
int sendDgram(void*, const char*, unsigned short, const uint8_t* d, int n) {
  if (n >= 28 + 40 + 96) g->lastTest.assign(d + 68, d + 68 + 96);
  return 1;
}
void sendUp(void*, uint8_t*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  NPC_F_SYS_CLOCK_InstallFake(1000000, 1700000000);
  World w;
  g = &w;
  w.a = NPC_F_RB_UDP_CreateRbUdpModule(&sendA, nullptr, &oob, nullptr, 0);
  w.b = NPC_F_RB_UDP_CreateRbUdpModule(&sendB, nullptr, &oob, nullptr, 0);
  NPC_S_NXTP_CONN_TABLES* t = NPC_F_NXTP_CONN_CreateTables();
  NPC_S_NXTP_RB_UDP_TABLE* rb = NPC_F_NXTP_MC_RBUDP_CreateTable();
  NPC_S_NXTP_UST_LINK link{};
  link.iState = NPC_D_NXTP_UST_STATE_LOGGED_IN;
  memcpy(link.sPublicIpaddr, "10.0.0.1", 9);
  link.usPublicPort = kPortA;
  link.iP2pTestTime = 2;

  auto ctx = [&] {
    NPC_S_NXTP_CONN_CONTEXT c{};
    c.qwNowTick = NPC_F_SYS_GetTickCount64();
    c.pfnSendNetDataToProtocol = &deliverNet;
    c.hRbUdp = w.a;
    c.dwMainUdpPortId = kPort;
    c.pRbUdpTable = rb;
    c.pUstLink = &link;
    c.pfnUstSend = &ustSend;
    c.pfnSendDatagram = &sendDgram;
    c.pfnSendUp = &sendUp;
    c.iIdleDevP2pConnTimeout = 600;
    return c;
  };
  // The wire, both modules' messages and the engine side's tables, until nothing moves.
  auto settle = [&] {
    for (int round = 0; round < 64; ++round) {
      bool moved = false;
      while (!w.wire.empty()) {
        Wire x = std::move(w.wire.front());
        w.wire.pop_front();
        NPC_F_RB_UDP_InputRecvUdpData(x.to == 0 ? w.a : w.b, kPort, x.to == 0 ? kIpB : kIpA, x.to == 0 ? kPortB : kPortA,
                                      reinterpret_cast<const char*>(x.bytes.data()), static_cast<int>(x.bytes.size()));
        moved = true;
      }
      NPC_S_RB_UDP_BODY_MSG_DATA m;
      const NPC_S_NXTP_CONN_CONTEXT c = ctx();
      while (NPC_F_RB_UDP_GetMsgData(w.a, &m)) {
        moved = true;
        if (m.dwMsgType == NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY)
          NPC_F_NXTP_MC_RBUDP_Flush(rb, w.a, NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(rb, m.dwConnId));
        else if (!NPC_F_NXTP_CONN_DoRbUdpMsg(t, &c, &m) && m.dwMsgType == NPC_D_RB_UDP_MSG_CONNECT)
          NPC_F_RB_UDP_CloseLogicConnect(w.a, m.dwConnId);
      }
      while (NPC_F_RB_UDP_GetMsgData(w.b, &m)) {
        moved = true;
        if (m.dwMsgType == NPC_D_RB_UDP_MSG_CONNECT && w.devConns.size() < 16) w.devConns.push_back(m.dwConnId);
        char buf[4096];
        if (m.dwMsgType == NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY)
          while (NPC_F_RB_UDP_RecvData(w.b, m.dwConnId, sizeof buf, buf, nullptr, nullptr, nullptr) > 0) {
          }
      }
      if (!moved) break;
    }
  };

  korven_fuzz::askConnect(t, ctx(), "DEV-FZ", 1);

  size_t at = 0;
  uint8_t kind = 0;
  const uint8_t* rec = nullptr;
  size_t len = 0;
  while (korven_fuzz::nextRecord(data, size, &at, &kind, &rec, &len)) {
    const NPC_S_NXTP_CONN_CONTEXT c = ctx();
    switch (kind % 6) {
      case 0: {  // a set-up answer
        std::vector<uint8_t> body;
        if ((kind & 0x80) || w.setupBody.size() < 524) {
          body.assign(rec, rec + len);
        } else {
          body = w.setupBody;
          memset(&body[328], 0, 524 - 328);
          memcpy(&body[328], rec, std::min<size_t>(len, 524 - 328));
        }
        static const int32_t kResults[] = {0, 0, 0, 1, 700, 10001, 10500, 5};
        const int32_t result = kResults[(kind >> 3) & 7];
        NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, 0x120001, 1, 1, result, body.data(), static_cast<uint32_t>(body.size()));
        break;
      }
      case 1: {  // a test message from the device's address
        std::vector<uint8_t> body;
        if ((kind & 0x80) || w.lastTest.size() < 96) {
          body.assign(rec, rec + len);
        } else {
          body = w.lastTest;
          if (kind & 0x40) memcpy(&body[64], &body[68], 4);  // a request of the device
          memcpy(&body[72], rec, std::min<size_t>(len, 24));
        }
        const auto p = korven_fuzz::svcPacket(0x120002, (kind & 0x40) ? 0 : 1, 0, body.data(), body.size());
        NPC_F_NXTP_CONN_DoMainUdpPacket(t, &c, "10.0.0.2", kPortB, p.data(), static_cast<int>(p.size()));
        break;
      }
      case 2: {  // the clock moves; timer passes. Bits 0x40, 0x20, 0x10 switch the login, the
                 // link's refusal and the wire's loss first.
        if (kind & 0x40)
          link.iState = link.iState == NPC_D_NXTP_UST_STATE_LOGGED_IN ? NPC_D_NXTP_UST_STATE_IDLE
                                                                     : NPC_D_NXTP_UST_STATE_LOGGED_IN;
        if (kind & 0x20) w.ustRefuses = !w.ustRefuses;
        if (kind & 0x10) w.wireDrops = !w.wireDrops;
        const int64_t step = len > 0 ? static_cast<int64_t>(rec[0]) * (kind & 0x80 ? 1000 : 10) : 1;
        for (int64_t done = 0; done < step; done += 100) {
          NPC_F_SYS_CLOCK_Advance(std::min<int64_t>(100, step - done));
          NPC_F_RB_UDP_Timer(w.a);
          NPC_F_RB_UDP_Timer(w.b);
          const NPC_S_NXTP_CONN_CONTEXT c2 = ctx();
          NPC_F_NXTP_CONN_DoTimer(t, &c2);
          NPC_F_NXTP_MC_RBUDP_FlushAll(rb, w.a);
          settle();
        }
        break;
      }
      case 3: {  // STCP_ stream bytes from the device on one of its connections
        if (w.devConns.empty() || len == 0) break;
        std::vector<uint8_t> bytes(rec, rec + len);
        // With the high bit, the packet names the first logical connection (at body offsets 0
        // and 4), so the fuzzer reaches past the id checks.
        if ((kind & 0x80) && len >= 48)
          for (NPC_S_NXTP_RB_UDP_CONN_DATA* r : rb->pConns)
            if (r && r->iConnType == NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC) {
              memcpy(&bytes[40], &r->dwLogicTcpConnId, 4);
              memcpy(&bytes[44], &r->dwLogicTcpConnId, 4);
              break;
            }
        NPC_F_RB_UDP_SendData(w.b, w.devConns[(kind >> 3) % w.devConns.size()],
                              reinterpret_cast<const char*>(bytes.data()), static_cast<int>(len), 0);
        break;
      }
      case 4: {  // a module's network message, raw or a send on its connection
        std::vector<uint8_t> m(rec, rec + len);
        NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
        break;
      }
      default: {  // a whole raw service packet on the main port or the link
        std::vector<uint8_t> p(rec, rec + len);
        NPC_F_NXTP_CONN_DoMainUdpPacket(t, &c, "10.0.0.9", 1234, p.data(), static_cast<int>(p.size()));
        if (len >= 40) {
          uint32_t func = 0;
          memcpy(&func, rec + 20, 4);
          NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, func, rec[18], 0, 0, rec + 40, static_cast<uint32_t>(len - 40));
        }
        break;
      }
    }
    settle();
    NPC_S_NXTP_CONN_STATS st{};
    NPC_F_NXTP_CONN_GetStats(t, &st);
    if (st.iLogicConnNum < 0 || st.iDevConnNum < 0 || rb->iConnNum < 0 || rb->iPendingNum < 0) abort();
  }
  NPC_F_NXTP_CONN_DestroyTables(t);
  NPC_F_NXTP_MC_RBUDP_DestroyTable(rb);
  NPC_F_RB_UDP_DestroyRbUdpModule(w.a);
  NPC_F_RB_UDP_DestroyRbUdpModule(w.b);
  g = nullptr;
  NPC_F_SYS_CLOCK_RemoveFake();
  return 0;
}
