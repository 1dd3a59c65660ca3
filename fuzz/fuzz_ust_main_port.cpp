// Fuzz target: the engine's main UDP port and the UST link. The link is driven to the logged-in
// state through a recording context; the input is then a script of records: plain datagrams,
// stream bytes cut at any point, reliable UDP connection events and clock steps with timer
// passes. After every record the link's stream buffer and state stay within their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "conn/ust_link.h"
#include "runtime/log.h"
#include "conn_driver.h"
#include "module_driver.h"

namespace {

struct Ctx {
  uint32_t nextConn = 5;
};

int sendDgram(void*, const char*, unsigned short, const uint8_t*, int len) { return len > 0 ? 1 : 0; }
int rbConnect(void* u, const char*, unsigned short, uint32_t* id) {
  *id = static_cast<Ctx*>(u)->nextConn++;
  return 1;
}
void rbClose(void*, uint32_t) {}
int rbSend(void*, uint32_t, const uint8_t*, int) { return 1; }
int rbWaiting(void*, uint32_t) { return 0; }
int checkStart(void*, const char*, unsigned short, int) { return 1; }
int checkRunning(void*) { return 1; }
int checkQuery(void*, NPC_S_NET_STP_CHECK_RESULT_DATA* r) {
  *r = NPC_S_NET_STP_CHECK_RESULT_DATA{};
  memcpy(r->sSrvIpaddr, "10.0.0.1", 9);
  r->usSrvPort = 9000;
  return 1;
}
void checkStop(void*) {}
void sendUp(void*, uint8_t* msg, int len) {
  // Whatever goes up is read whole, as the call layer would.
  volatile uint8_t sink = 0;
  for (int i = 0; i < len; ++i) sink ^= msg[i];
  (void)sink;
}
int takeIdentity(void*, char* id, char* text, int32_t* kind) {
  id[0] = text[0] = '\0';
  *kind = 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  Ctx ctx;
  NPC_S_NXTP_UST_ENV env{};
  env.pUser = &ctx;
  env.qwNowTick = 1000000;
  env.tSettings.iNicState = 1;
  env.tSettings.iNetActionMsgTime = 10;
  env.tSettings.iTransVersion = 2;
  env.pfnSendDatagram = sendDgram;
  env.pfnRbConnect = rbConnect;
  env.pfnRbClose = rbClose;
  env.pfnRbSend = rbSend;
  env.pfnRbWaiting = rbWaiting;
  env.pfnCheckStart = checkStart;
  env.pfnCheckRunning = checkRunning;
  env.pfnCheckQuery = checkQuery;
  env.pfnCheckStop = checkStop;
  env.pfnSendUp = sendUp;
  env.pfnTakeIdentity = takeIdentity;
  NPC_S_NXTP_UST_LINK link;
  NPC_F_NXTP_UST_Init(&link, "10.0.0.1", 9000, "", 0, 1, 20000, 0, 0, env.qwNowTick);
  // To the logged-in state: network check, connect, registration, server addresses.
  NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(&link, &env);
  NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(&link, &env);
  NPC_F_NXTP_UST_DoConnectResult(&link, &env, 0);
  NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(&link, &env);
  std::vector<uint8_t> reg(360, 0);
  const auto regPkt = korven_fuzz::svcPacket(0x140003, 1, 0, reg.data(), reg.size());
  NPC_F_NXTP_MC_RbUdp_DoRecvData(&link, &env, regPkt.data(), static_cast<int>(regPkt.size()));
  const std::vector<uint8_t> auth(180, 0);
  const auto authPkt = korven_fuzz::svcPacket(0x140005, 1, 0, auth.data(), auth.size());
  NPC_F_NXTP_MC_RbUdp_DoRecvData(&link, &env, authPkt.data(), static_cast<int>(authPkt.size()));

  // Records: kind byte, then a 16-bit length and that many bytes.
  size_t at = 0;
  uint8_t kind = 0;
  const uint8_t* rec = nullptr;
  size_t len = 0;
  while (korven_fuzz::nextRecord(data, size, &at, &kind, &rec, &len)) {
    switch (kind % 5) {
      case 0:  // a datagram on the main port (reliable UDP traffic goes nowhere: no module here)
        NPC_F_NXTP_UST_DoMainUdpData(&link, &env, nullptr, 1, "10.0.0.1", 9000, rec, static_cast<int>(len));
        break;
      case 1:  // stream bytes
        NPC_F_NXTP_MC_RbUdp_DoRecvData(&link, &env, rec, static_cast<int>(len));
        break;
      case 2:  // clock step and a pass
        env.qwNowTick += len > 0 ? static_cast<int64_t>(rec[0]) * 1000 : 1;
        NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(&link, &env);
        break;
      case 3:  // connection events
        if (len > 0 && (rec[0] & 1))
          NPC_F_NXTP_UST_DoDisconnect(&link, &env);
        else
          NPC_F_NXTP_UST_DoConnectResult(&link, &env, len > 0 ? rec[0] >> 1 : 0);
        break;
      default:  // a server order
        NPC_F_NXTP_UST_SendServerOrder(&link, &env, rec, static_cast<int>(len));
        break;
    }
    if (link.iState < 0 || link.iState > 7) abort();
    if (link.dwRecvStart > link.tRecvBuf.size()) abort();
    if (link.tRecvBuf.size() - link.dwRecvStart > NPC_D_NXTP_UST_MAX_STREAM_PACKET + 65536 + len) abort();
  }
  return 0;
}
