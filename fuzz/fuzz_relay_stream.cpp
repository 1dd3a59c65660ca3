// Fuzz target: the stream from a transfer server. The connection tables hold one device record
// of kind 2 that went to the relay (a module asked by device id; the set-up answer said relay
// only; the relay answer named a loopback listener, whose real connect result brings the record
// to the attach). From there the input is a script of records: raw stream bytes on the transfer
// connection, well-framed packets of the relay's functions (with the latest logical connection's
// id where one is named, split at a fuzzed point), clock steps with timer passes, the module's
// network messages, the port's socket events, relay answers and the server link's loss. Whatever
// the order, nothing crashes and nothing grows without bound.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn.h"
#include "conn/ust_link.h"
#include "net/netcom.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "conn_driver.h"
#include "module_driver.h"

namespace {

struct World {
  std::vector<std::vector<char>> events;
  std::vector<uint8_t> setupBody;
  std::vector<uint8_t> transBody;
  uint32_t logicId = 0;
  uint32_t protId = 1;
};

World* g = nullptr;

int deliverNet(void*, uint32_t, unsigned char* m, int n) {
  NPC_S_PVM_NET_MSG_VIEW v;
  NPC_S_PVM_NET_MSG_TCP_CONNECT c;
  if (NPC_F_PVM_MSG_ReadNetMsg(m, n, &v) && v.tHead.iMsgId == NET_TCP_CONNECT && NPC_F_PVM_MSG_ReadNetFixed(v, &c) &&
      c.dwLogicTcpConnId != 0 && c.iAnswerStage == NPC_D_PVM_NET_CONN_STAGE_PROGRESS)
    g->logicId = c.dwLogicTcpConnId;
  return 1;
}
int ustSend(void*, uint32_t f, uint32_t, const void* body, int n) {
  const auto* b = static_cast<const uint8_t*>(body);
  if (f == 0x120001) g->setupBody.assign(b, b + n);
  if (f == 0x120004) g->transBody.assign(b, b + n);
  return 1;
}
void sendUp(void*, uint8_t*, int) {}
void onEvent(void*, const char* e, int n) {
  if (g->events.size() < 64) g->events.emplace_back(e, e + n);
}

int listener(unsigned short* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) != 0)
    return -1;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  *port = ntohs(a.sin_port);
  return fd;
}

std::vector<char> event(int type, uint32_t portId, const uint8_t* data, size_t n) {
  NPC_S_NETCOM_DATA_HEAD h{};
  h.iEventType = type;
  h.dwPortId = portId;
  h.iDataLen = static_cast<int32_t>(n);
  std::vector<char> e(sizeof h + n);
  memcpy(e.data(), &h, sizeof h);
  if (n) memcpy(e.data() + sizeof h, data, n);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned short lport = 0;
  static const int lfd = (korven_fuzz::quietLog(), listener(&lport));
  if (lfd < 0) return 0;
  NPC_F_SYS_CLOCK_InstallFake(1000000, 1700000000);
  World w;
  g = &w;
  NPC_H_NETCOM net = NPC_F_NETCOM_StartNetServerByNoThread(&onEvent, nullptr, 0);
  NPC_S_NXTP_CONN_TABLES* t = NPC_F_NXTP_CONN_CreateTables();
  NPC_S_NXTP_UST_LINK link{};
  link.iState = NPC_D_NXTP_UST_STATE_LOGGED_IN;
  memcpy(link.sPublicIpaddr, "10.0.0.1", 9);
  link.usPublicPort = 40001;
  link.iP2pTestTime = 2;
  auto ctx = [&] {
    NPC_S_NXTP_CONN_CONTEXT c{};
    c.hNetcom = net;
    c.qwNowTick = NPC_F_SYS_GetTickCount64();
    c.pfnSendNetDataToProtocol = &deliverNet;
    c.pUstLink = &link;
    c.pfnUstSend = &ustSend;
    c.pfnSendUp = &sendUp;
    c.iIdleDevP2pConnTimeout = 600;
    return c;
  };
  auto connect = [&] { korven_fuzz::askConnect(t, ctx(), "DEV-RZ", w.protId++); };
  auto feed = [&](const std::vector<char>& e) {
    const NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoNetEvent(t, &c, e.data(), static_cast<int>(e.size()));
  };

  // To the attach: relay only, the relay answer names the listener, the real connect result.
  uint32_t portId = 0;
  connect();
  if (net && w.setupBody.size() == 524) {
    std::vector<uint8_t> b = w.setupBody;
    b[490] = 0x80;
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, 0x120001, 1, 1, 0, b.data(), static_cast<uint32_t>(b.size()));
    if (w.transBody.size() == 252) {
      b = w.transBody;
      memcpy(&b[228], "127.0.0.1", 9);
      memcpy(&b[244], &lport, 2);
      NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, 0x120004, 1, 1, 0, b.data(), static_cast<uint32_t>(b.size()));
      for (int i = 0; i < 400 && portId == 0; ++i) {
        NPC_F_NETCOM_DoNetEvent(net, 5);
        std::vector<std::vector<char>> ev;
        ev.swap(w.events);
        for (const auto& e : ev) {
          NPC_S_NETCOM_DATA_HEAD h;
          memcpy(&h, e.data(), sizeof h);
          if (h.iEventType == NPC_D_NETCOM_EVENT_CONNECT_RESULT) portId = h.dwPortId;
          feed(e);
        }
      }
      for (int fd; (fd = accept(lfd, nullptr, nullptr)) >= 0;) close(fd);
    }
  }

  size_t at = 0;
  uint8_t kind = 0;
  const uint8_t* rec = nullptr;
  size_t len = 0;
  while (korven_fuzz::nextRecord(data, size, &at, &kind, &rec, &len)) {
    const NPC_S_NXTP_CONN_CONTEXT c = ctx();
    switch (kind % 6) {
      case 0:  // raw stream bytes
        feed(event(NPC_D_NETCOM_EVENT_DATA, portId, rec, len));
        break;
      case 1: {  // a well-framed packet of one of the relay's functions, split in two reads
        static const uint32_t kFuncs[] = {0x160101, 0x120101, 0x120102, 0x120103, 0x120105, 0x120106, 0x000001, 0x120004};
        const uint32_t func = kFuncs[(kind >> 3) & 7];
        std::vector<uint8_t> body(rec + (len > 0), rec + len);
        // With the high bit the packet names what the client expects: the session (an attach
        // answer, at 68) or the latest logical connection (at 0 and 4), past the id checks.
        if ((kind & 0x80) && func == 0x160101 && body.size() >= 72 && w.transBody.size() == 252) {
          memcpy(&body[68], &w.transBody[224], 4);
        } else if ((kind & 0x80) && body.size() >= 8) {
          memcpy(&body[0], &w.logicId, 4);
          memcpy(&body[4], &w.logicId, 4);
        }
        const int32_t result = len > 0 && (rec[0] & 1) ? rec[0] : 0;
        const std::vector<uint8_t> p =
            korven_fuzz::svcPacket(func, (kind & 0x40) ? 1 : 0, result, body.data(), body.size());
        const size_t cut = len > 0 ? rec[0] % (p.size() + 1) : p.size();
        feed(event(NPC_D_NETCOM_EVENT_DATA, portId, p.data(), cut));
        if (cut < p.size()) feed(event(NPC_D_NETCOM_EVENT_DATA, portId, p.data() + cut, p.size() - cut));
        break;
      }
      case 2: {  // the clock moves; timer passes
        const int64_t step = len > 0 ? static_cast<int64_t>(rec[0]) * (kind & 0x80 ? 1000 : 10) : 1;
        for (int64_t done = 0; done < step; done += 1000) {
          NPC_F_SYS_CLOCK_Advance(std::min<int64_t>(1000, step - done));
          const NPC_S_NXTP_CONN_CONTEXT c2 = ctx();
          NPC_F_NXTP_CONN_DoTimer(t, &c2);
          NPC_F_NXTP_CONN_DoSecondTimer(t, &c2);
        }
        break;
      }
      case 3: {  // the module: another connection, data, a disconnect, a clear-cache request
        switch ((kind >> 3) & 3) {
          case 0:
            if (w.protId < 64) connect();
            break;
          case 1: {
            std::vector<uint8_t> m;
            // Data is never empty: a record without bytes sends one zero byte.
            static const uint8_t kZero = 0;
            NPC_F_PVM_MSG_BuildNetSendData(&m, 1, w.logicId, 0, 0, len > 0 ? rec : &kZero, len > 0 ? len : 1);
            NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
            break;
          }
          case 2: {
            NPC_S_PVM_NET_MSG_CONN_IDS m;
            NPC_F_PVM_MSG_InitNetConnIds(&m, NET_TCP_DISCONNECT, 1, w.logicId);
            NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, reinterpret_cast<unsigned char*>(&m), sizeof m);
            break;
          }
          default: {
            NPC_S_PVM_NET_MSG_CONN_IDS m;
            NPC_F_PVM_MSG_InitNetConnIds(&m, NET_REQU_CLEAR_CACHE, 1, w.logicId);
            NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, reinterpret_cast<unsigned char*>(&m), sizeof m);
            break;
          }
        }
        break;
      }
      case 4:  // the transfer port's socket events
        if (kind & 0x80)
          feed(event(NPC_D_NETCOM_EVENT_DISCONNECT, portId, nullptr, 0));
        else
          feed(event(NPC_D_NETCOM_EVENT_CONNECT_RESULT, portId, rec, std::min<size_t>(len, 4)));
        break;
      default:  // a relay answer (the last request with fuzzed fields, or raw), or the link lost
        if (kind & 0x80) {
          NPC_F_NXTP_CONN_DropRelayedDevs(t, &c);
        } else {
          // The address stays the loopback listener's: a fuzzed one must never be dialled.
          std::vector<uint8_t> b = (kind & 0x40) || w.transBody.size() < 252 ? std::vector<uint8_t>(rec, rec + len)
                                                                              : w.transBody;
          if (!(kind & 0x40) && b.size() >= 252) memcpy(&b[244], rec, std::min<size_t>(len, 8));
          if (b.size() >= 244) {
            memset(&b[228], 0, 16);
            memcpy(&b[228], "127.0.0.1", 9);
          }
          NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, 0x120004, 1, 1, (kind & 0x20) ? 3 : 0, b.data(),
                                          static_cast<uint32_t>(b.size()));
        }
        break;
    }
  }
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t, &st);
  if (st.iLogicConnNum < 0 || st.iDevConnNum < 0 || st.iNetPortNum < 0) __builtin_trap();
  NPC_F_NXTP_CONN_DestroyTables(t);
  NPC_F_NETCOM_CloseNetServer(net);
  g = nullptr;
  return 0;
}
