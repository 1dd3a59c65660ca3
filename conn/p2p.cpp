// The peer-to-peer transport (transport 2): device connection records of kind 2, reached through
// the maker's servers. A module's request with a device id goes to the LAN first (a device the
// LAN search found is dialled directly), otherwise to the record of that device id: the record
// asks the UST server to set a link up (STCP_REQU_SETUP_CONNECT over the logged-in link), punches
// through NAT with test datagrams from the main UDP port, and once a test answer names the
// device's reachable address, carries each logical connection over its own reliable UDP
// connection, speaking STCP_ packets on it.
//
// Flow states of a record: 0 waiting for the server link (a set-up request that could not go
// out), 1 waiting for the set-up answer, 2 hole punching, 5 waiting for the first reliable UDP
// connect to the reached address, 9 established, 10 waiting for a peer-to-peer test answer.
// Where the flow starts the relay, conn/relay.cpp takes the record over (states 6 to 8); a
// relayed link carries the same STCP_ packets on its transfer connection, handled here as well.
//
// A device that answered the test on its LAN address (reach kind 2) is dialled over TCP for each
// logical connection (unless the module set the no-direct bit or the LAN shortcut is off): the
// logical connection becomes a direct one (transport 1) once its reliable UDP connect succeeded.
//
// Checks on what arrives (from the server, the device or anyone on the network):
// - set-up answers are taken only at their full length, by session id and session flag;
// - test messages must carry the record's session flag and id, requests and answers alike, so
//   no other host can redirect the link;
// - an STCP_ packet on a logical connection's reliable UDP connection must name that logical
//   connection; a packet naming any other is dropped;
// - an STCP_SEND_DATA under 56 bytes is dropped.
//
// Everything runs on the engine's work thread.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_relay_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "conn/nxtp_wire_pr.h"
#include "conn/rb_udp_table.h"
#include "conn/ust_link.h"
#include "net/packet_ed.h"
#include "net/service_packet.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

// Flow states.
constexpr int kFlowWaitServer = 0;
constexpr int kFlowWaitSetup = 1;  // NPC_D_NXTP_DEV_CONN_FLOW_WAIT_P2P_CONN_RESP
constexpr int kFlowPunch = 2;
constexpr int kFlowWaitRbUdp = 5;
constexpr int kFlowEstablished = 9;
constexpr int kFlowWaitP2pTest = 10;

// Time rules (monotonic milliseconds).
constexpr int64_t kServerLookMs = 1000;
constexpr int64_t kSetupWaitMs = 60000;
constexpr int64_t kServerWaitMs = 60000;
constexpr int64_t kRbUdpResultWaitMs = 60000;
constexpr int64_t kPunchStepMs = 200;
constexpr int64_t kWaitTestStepMs = 100;
constexpr int64_t kWaitTestMs = 200;
constexpr int64_t kKeepAliveMs = 10000;
constexpr int64_t kKeepAliveTimeoutMs = 29000;
constexpr int64_t kLogicRbWaitMs = 20000;
constexpr int64_t kLogicResultWaitMs = 30000;
constexpr int64_t kMediaSwitchRepeatMs = 2000;
constexpr int64_t kVendor1010CloseMs = 3000;
constexpr uint64_t kAckEveryBytes = 5120;
constexpr uint32_t kVendorNoLanShortcut = 1010;

// Body sizes.
constexpr uint32_t kSetupBodyLen = 524;
constexpr uint32_t kSetupAnswerMinLen = 507;  // through the link encryption type at 506
constexpr uint32_t kCloseBodyLen = 104;
constexpr uint32_t kTestBodyLen = 96;
constexpr uint32_t kTcpConnectBodyLen = 36;
constexpr uint32_t kSendDataHeadLen = 16;
constexpr int32_t kTestKindPublic = 0;
constexpr int32_t kTestKindSecond = 1;
constexpr int32_t kTestKindLocal = 2;
constexpr int32_t kTestKindKeepAlive = 200;
constexpr int32_t kResultDevOffline = 1002;
constexpr int32_t kConnModeP2p = 1;
constexpr int kReachLan = 2;

using namespace nxtp_wire;

bool sameFlag(const uint8_t* field, const char* flag) {
  char got[65];
  takeText(got, sizeof got, field, 64);
  return flag[0] != '\0' && strcmp(got, flag) == 0;
}

// The LAN shortcut (the search table look-up and the LAN dial): off for vendor 1010 and in the
// local UDP mode.
bool lanShortcutOn(const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId) {
  return vendorId != kVendorNoLanShortcut && ctx->iLocalUdpMode == 0;
}

void sendUp(const NPC_S_NXTP_CONN_CONTEXT* ctx, std::vector<uint8_t>& msg) {
  if (ctx->pfnSendUp && !msg.empty()) ctx->pfnSendUp(ctx->pUser, msg.data(), static_cast<int>(msg.size()));
}

// Order 0x151: the device is on line (1) or not (0).
void sendDevState(const NPC_S_NXTP_CONN_CONTEXT* ctx, const NPC_S_NXTP_NET_DEV_CONN_DATA* dev, int32_t state) {
  std::vector<uint8_t> msg;
  char id[32];
  takeText(id, sizeof id, reinterpret_cast<const uint8_t*>(dev->sDevId), 31);
  if (NPC_F_PVM_MSG_BuildDevStateNotify(&msg, id, state)) sendUp(ctx, msg);
}

NPC_S_NXTP_NET_DEV_CONN_DATA* findDevById(NPC_S_NXTP_CONN_TABLES* t, const char* devId) {
  for (NPC_S_NXTP_NET_DEV_CONN_DATA* dev : t->pDevConns)
    if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_SERVER && strncmp(dev->sDevId, devId, sizeof dev->sDevId) == 0)
      return dev;
  return nullptr;
}

NPC_S_NXTP_NET_DEV_CONN_DATA* findDevBySession(NPC_S_NXTP_CONN_TABLES* t, uint32_t sessionId) {
  const uint32_t slot = sessionId & 0xFFFFu;
  if (sessionId == 0 || slot >= static_cast<uint32_t>(NPC_D_NXTP_DEV_CONN_NUM)) return nullptr;
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[slot];
  return dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_SERVER && dev->tP2p.dwSessionId == sessionId ? dev : nullptr;
}

// Tears the record down: every logical connection is deleted with code (each module hears once).
void teardown(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev,
              int32_t code) {
  dev->iFailCode = code;
  NPC_F_NXTP_MC_DTT_ReleaseDev(t, ctx, dev);
  NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, ctx, dev);
}

// --- Messages to the server ----------------------------------------------------------------------

// A fresh session id and flag. The flag is the device id, the public address in 8 hex digits,
// the public port, the time in 8 hex digits, a random number and a running counter; the last two
// are taken modulo 100000 so the flag never passes 62 characters and fits its 64 bytes.
void newSession(NPC_S_NXTP_NET_DEV_CONN_DATA* dev, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  static std::atomic<uint32_t> counter{0};
  uint32_t tag = NPC_F_SYS_RANDOM_NewTag(dev->tP2p.dwSessionId >> 16, 0xFFFF);
  dev->tP2p.dwSessionId = (tag << 16) | static_cast<uint32_t>(dev->iSlotIndex);
  uint32_t pub = 0;
  in_addr a{};
  if (ctx->pUstLink && inet_pton(AF_INET, ctx->pUstLink->sPublicIpaddr, &a) == 1) pub = ntohl(a.s_addr);
  char id[33];
  takeText(id, sizeof id, reinterpret_cast<const uint8_t*>(dev->sDevId), 32);
  snprintf(dev->tP2p.sSessionFlag, sizeof dev->tP2p.sSessionFlag, "%s%8.8x%5.5d%8.8x%5.5d%5.5d", id, pub,
           ctx->pUstLink ? ctx->pUstLink->usPublicPort : 0, static_cast<uint32_t>(NPC_F_SYS_GetWallTime()),
           static_cast<int>(NPC_F_SYS_RANDOM_Below(100000)), static_cast<int>(counter.fetch_add(1) % 100000));
}

int sendSetupRequest(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev, bool relayGrade) {
  if (!ctx->pfnUstSend || !ctx->pUstLink) return 0;
  const NPC_S_NXTP_UST_LINK* l = ctx->pUstLink;
  newSession(dev, ctx);
  uint8_t b[kSetupBodyLen] = {};
  NPC_F_NXTP_P2P_PR_PutDevAndUser(b, ctx, dev, 128);
  putText(b + 160, 64, dev->tP2p.sSessionFlag);
  put32(b + 224, dev->tP2p.dwSessionId);
  put32(b + 228, static_cast<uint32_t>(l->iNatType));
  put32(b + 232, static_cast<uint32_t>(l->iNatDetail));
  putText(b + 236, 16, l->sPublicIpaddr);
  put16(b + 252, l->usPublicPort);
  for (int i = 0; i < l->iLocalIpNum && i < 4; ++i) putText(b + 256 + 16 * i, 16, l->sLocalIpaddr[i]);
  put32(b + 320, static_cast<uint32_t>(std::min(l->iLocalIpNum, 4)));
  put16(b + 324, l->usLocalUdpPort);
  put16(b + 490, relayGrade ? 0x10 : 0);  // bit 4 the relay-grade path, bit 6 clear
  b[502] = static_cast<uint8_t>(ctx->iEncryptType);
  if (ctx->bPrivateTrans) put32(b + 512, static_cast<uint32_t>(ctx->iPrivateTrans));
  return ctx->pfnUstSend(ctx->pUser, STCP_REQU_SETUP_CONNECT, dev->tP2p.dwSessionId, b, sizeof b);
}

void sendCloseSession(const NPC_S_NXTP_CONN_CONTEXT* ctx, const NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  if (!ctx->pfnUstSend) return;
  uint8_t b[kCloseBodyLen] = {};
  char id[33];
  takeText(id, sizeof id, reinterpret_cast<const uint8_t*>(dev->sDevId), 32);
  putText(b, 32, id);
  putText(b + 32, 64, dev->tP2p.sSessionFlag);
  put32(b + 96, dev->tP2p.dwServerValue);
  put32(b + 100, dev->tP2p.dwSessionId);
  ctx->pfnUstSend(ctx->pUser, STCP_CLOSE_SESSION, dev->tP2p.dwSessionId, b, sizeof b);
}

// The relay takes the record over (conn/relay.cpp).
void startRelay(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(t, ctx, dev);
}

// A set-up request that cannot go out now (the server link is down or refused it) waits in
// state 0, which sends it once a second while the link is logged in.
void waitServer(NPC_S_NXTP_NET_DEV_CONN_DATA* dev, bool relayGrade, int64_t now) {
  dev->tP2p.bRelayGradeNext = relayGrade ? 1 : 0;
  NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowWaitServer, now);
}

// At most one relay-grade re-request per record; after it the relay. A re-request the server
// link cannot take now waits for the link in state 0.
void reRequestOrRelay(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  if (dev->tP2p.iReRequests == 0) {
    ++dev->tP2p.iReRequests;
    if (NPC_F_NXTP_P2P_PR_LoggedIn(ctx) && sendSetupRequest(ctx, dev, true))
      NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowWaitSetup, ctx->qwNowTick);
    else
      waitServer(dev, true, ctx->qwNowTick);
    return;
  }
  startRelay(t, ctx, dev);
}

// --- Test datagrams ----------------------------------------------------------------------------------

// One test message to ip:port with transaction id 0. seq goes in the sequence number of the
// service head, which the device's answer copies with the rest of the transaction key; the
// keep-alive puts its send tick there (and in the sequence field of the datagram head too, the
// other field of that name, so that a peer reading either finds it).
void sendTestMsg(const NPC_S_NXTP_CONN_CONTEXT* ctx, const NPC_S_NXTP_NET_DEV_CONN_DATA* dev, const char* ip,
                 unsigned short port, int32_t kind, uint32_t seq) {
  if (!ip || ip[0] == '\0' || port == 0 || !ctx->pfnSendDatagram) return;
  thread_local uint16_t packetIdSeq = 0;
  uint8_t b[kTestBodyLen] = {};
  putText(b, 64, dev->tP2p.sSessionFlag);
  put32(b + 64, dev->tP2p.dwServerValue);
  put32(b + 68, dev->tP2p.dwSessionId);
  putText(b + 72, 16, ip);
  put16(b + 88, port);
  put32(b + 92, static_cast<uint32_t>(kind));
  std::vector<uint8_t> d;
  if (!NPC_F_NXTP_UST_BuildPlainDatagram(&d, STCP_SEND_TEST_MSG, NPC_D_SMP_COM_PACKET_TYPE_REQU, 0, 0, b, sizeof b,
                                         dev->tP2p.iLinkEncType, ctx->iTransVersion, &packetIdSeq, ctx->qwNowTick, seq))
    return;
  put32(d.data() + 12, seq);
  NPC_F_LOG_SR_ShowInfoF("Send Msg Of P2P Net Test%s:%d,%d.", ip, port, kind);
  ctx->pfnSendDatagram(ctx->pUser, ip, port, d.data(), static_cast<int>(d.size()));
}

// One hole-punching pass: the local addresses (kind 2) and the test address (kind 0) unless the
// connect option skips the test, and always the second address (kind 1).
void testPass(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  const NPC_S_NXTP_P2P_DEV_DATA& p = dev->tP2p;
  if (p.iConnOption != NPC_D_PVM_NET_CONN_OPTION_SKIP_HOLE_PUNCH) {
    for (int i = 0; i < p.iDevLocalNum; ++i) sendTestMsg(ctx, dev, p.sDevLocalIpaddr[i], p.usDevLocalPort, kTestKindLocal, 0);
    sendTestMsg(ctx, dev, p.sTestIpaddr, p.usTestPort, kTestKindPublic, 0);
  }
  sendTestMsg(ctx, dev, p.sDevPublicIpaddr, p.usDevSecondPort, kTestKindSecond, 0);
  dev->tP2p.qwLastStepTick = ctx->qwNowTick;
}

// --- Logical connections ---------------------------------------------------------------------------

NPC_S_NXTP_RB_UDP_CONN_DATA* rbOf(const NPC_S_NXTP_CONN_CONTEXT* ctx, const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  return logic->dwRbUdpConnId ? NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(ctx->pRbUdpTable, logic->dwRbUdpConnId) : nullptr;
}

// A service packet on the logical connection's reliable UDP connection (or its relay), encrypted
// with the link's encryption type where the body allows it. transId and seqNo are its transaction
// key: a response carries its request's whole key, which is how the device matches it.
int sendOnLogic(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, uint32_t funcId,
                uint16_t type, uint32_t transId, int32_t result, const uint8_t* body, uint32_t bodyLen, int prio,
                uint32_t seqNo = 0) {
  if (NPC_F_NXTP_RELAY_PR_IsRelayed(logic->pDevConn))
    return NPC_F_NXTP_MC_DTT_SendOnLogic(ctx, logic, funcId, type, transId, result, body, bodyLen, prio, seqNo);
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = rbOf(ctx, logic);
  if (!rec || !ctx->hRbUdp) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SendDataToDev dwDevRbUdpConnId is 0.", 2);
    return 0;
  }
  const int enc = logic->pDevConn ? logic->pDevConn->tP2p.iLinkEncType : 0;
  std::vector<uint8_t> pkt;
  if (!nxtp_wire::buildPacket(&pkt, funcId, type, transId, result, body, bodyLen, enc, seqNo)) return 0;
  return NPC_F_NXTP_MC_RBUDP_SendData(ctx->pRbUdpTable, ctx->hRbUdp, rec, pkt.data(), static_cast<int>(pkt.size()),
                                      prio, ctx->qwNowTick);
}

// The LAN dial: a device that answered the test on its LAN address (reach kind 2) of a
// peer-to-peer link is dialled over TCP at the reached address and the port the port index
// chooses (0 the module's device port, n the n-th alternative port of the set-up answer), unless
// the module set the no-direct bit or the LAN shortcut is off. The logical connection becomes a
// direct one (transport 1, connection mode 3): its reliable UDP connection, which has served its
// purpose, is closed, and the direct transport's connect result answers the module. An index
// beyond the ports received skips the dial. true when the dial took the connection (a connect
// that cannot start deletes it with 1003).
bool lanDial(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  const NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
  if (!dev || dev->iNetDevConnMode != 0 || dev->tP2p.iReachKind != kReachLan ||
      NPC_F_PVM_MSG_ConnFlagsNoDirect(logic->ucConnFlags) || !lanShortcutOn(ctx, logic->dwVendorId))
    return false;
  const int index = NPC_F_PVM_MSG_ConnFlagsPortIndex(logic->ucConnFlags);
  const unsigned short port =
      index == 0 ? logic->usPeerPort : (index <= dev->tP2p.iAltPortNum ? dev->tP2p.usAltPort[index - 1] : 0);
  if (port == 0 || dev->sConnIpaddr[0] == '\0') return false;
  NPC_F_LOG_SR_ShowInfoF("Login Conn Direct Conn Dev, %s:%d", dev->sConnIpaddr, port);
  if (logic->dwRbUdpConnId) {
    if (ctx->hRbUdp) NPC_F_RB_UDP_CloseLogicConnect(ctx->hRbUdp, logic->dwRbUdpConnId);
    NPC_F_NXTP_MC_RBUDP_DeleteConnData(ctx->pRbUdpTable, rbOf(ctx, logic));
    logic->dwRbUdpConnId = 0;
  }
  logic->iTransport = NPC_D_NXTP_TRANSPORT_DIRECT;
  logic->iConnMode = NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP;
  NPC_F_TEXT_CopyRaw(logic->sPeerIpaddr, sizeof logic->sPeerIpaddr, dev->sConnIpaddr, sizeof dev->sConnIpaddr);
  logic->usPeerPort = port;
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT, ctx->qwNowTick);
  if (!NPC_F_NXTP_MC_SDDC_StartConnect(t, ctx, logic)) {
    logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  }
  return true;
}

// Starts a logical connection on an established link: the LAN dial where it applies, else
// STCP_TCP_CONNECT, with which the device opens its side toward its port.
void startLogicTcpConnect(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                          NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (lanDial(t, ctx, logic)) return;
  uint8_t b[kTcpConnectBodyLen] = {};
  put32(b, logic->dwLogicTcpConnId);
  putText(b + 4, 16, logic->sPeerIpaddr);
  put16(b + 20, logic->usPeerPort);
  put16(b + 22, logic->usConnParam);
  uint8_t flags = NPC_F_PVM_MSG_ConnFlagsMode(logic->ucConnFlags) == 1 ? 0 : 1;
  flags |= static_cast<uint8_t>(logic->ucConnFlags & 0xF8);  // the no-direct bit and the port index as asked
  b[24] = flags;
  NPC_F_LOG_SR_ShowInfo("Send Msg To Nev Establish Connect Request.");
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT, ctx->qwNowTick);
  if (!sendOnLogic(ctx, logic, STCP_TCP_CONNECT, NPC_D_SMP_COM_PACKET_TYPE_REQU, logic->dwLogicTcpConnId, 0, b,
                   sizeof b, 0)) {
    logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  }
}

// Opens the logical connection's own reliable UDP connection to the reached address.
void startLogicRbUdp(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
  in_addr a{};
  uint32_t id = 0;
  bool ok = ctx->hRbUdp && ctx->pRbUdpTable && inet_pton(AF_INET, dev->sConnIpaddr, &a) == 1 && dev->usConnPort != 0;
  if (ok) {
    ok = logic->ucEfsWish
             ? NPC_F_RB_UDP_SetupEfsLogicConnect(ctx->hRbUdp, ctx->dwMainUdpPortId, ntohl(a.s_addr), dev->usConnPort, &id)
             : NPC_F_RB_UDP_SetupLogicConnect(ctx->hRbUdp, ctx->dwMainUdpPortId, ntohl(a.s_addr), dev->usConnPort, &id);
  }
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec =
      ok ? NPC_F_NXTP_MC_RBUDP_CreateConnData(ctx->pRbUdpTable, NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC, id, dev->sConnIpaddr,
                                              dev->usConnPort)
         : nullptr;
  if (!rec) {
    if (id) NPC_F_RB_UDP_CloseLogicConnect(ctx->hRbUdp, id);
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_StartLogicTcpConnect NPC_F_RB_UDP_SetupLogicConnect fail.", 2);
    logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
    return;
  }
  rec->iDevSlot = dev->iSlotIndex;
  rec->iLogicSlot = logic->iSlotIndex;
  rec->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  logic->dwRbUdpConnId = id;
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_RBUDP_CONNECTING, ctx->qwNowTick);
}

// Starts the reliable UDP connect of every logical connection that waits for the link. The
// number started.
int startWaiting(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  if (!dev->ppLogicConn) return 0;
  const int slot = dev->iSlotIndex;
  int started = 0;
  for (int i = 0; i < NPC_D_NXTP_LOGIC_CONN_NUM && t->pDevConns[slot] == dev; ++i) {
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = dev->ppLogicConn[i];
    if (!logic || logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN) continue;
    startLogicRbUdp(t, ctx, logic);
    started += dev->ppLogicConn[i] == logic;
  }
  return started;
}

// State 9: the link stands; its keep-alive clocks start now.
void linkUp(NPC_S_NXTP_NET_DEV_CONN_DATA* dev, int64_t now) {
  NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowEstablished, now);
  dev->tP2p.qwLastTestAnswerTick = now;
  dev->tP2p.qwLastTrafficTick = now;
  dev->tP2p.qwLastKeepAliveTick = now;
}

// A test answer named the reached address: the session on the server is closed and every logical
// connection that waits starts its reliable UDP connect. The link waits for the first result in
// state 5 (the first success makes it established; a failure tears it down); with nothing to
// start it is established at once.
void establish(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  sendCloseSession(ctx, dev);
  NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowWaitRbUdp, ctx->qwNowTick);
  const int started = startWaiting(t, ctx, dev);
  if (t->pDevConns[dev->iSlotIndex] == dev && started == 0) linkUp(dev, ctx->qwNowTick);
}

// --- Link answers ------------------------------------------------------------------------------------

void onSetupAnswer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, int32_t result, const uint8_t* b,
                   uint32_t len) {
  if (len < kSetupAnswerMinLen) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT body %u too short.", len);
    return;
  }
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDevBySession(t, get32(b + 224));
  if (!dev || !sameFlag(b + 160, dev->tP2p.sSessionFlag)) {
    NPC_F_LOG_SR_WriteLog(
        "NPC_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT NPC_F_NXTP_MC_NETDEV_QueryNetDevConnDataByP2pSessionId fail.", 2);
    return;
  }
  if (dev->iDevConnFlowState != kFlowWaitSetup) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT iDevConnFlowState != "
                          "NPC_D_NXTP_DEV_CONN_FLOW_WAIT_P2P_CONN_RESP.", 2);
    return;
  }
  NPC_S_NXTP_P2P_DEV_DATA& p = dev->tP2p;
  const uint8_t f490 = b[490];
  p.iAllowedRetries = f490 & 0x0F;
  p.bRelayAllowed = (f490 & 0x0E) != 0;
  p.bPreferLan = (f490 & 0x20) != 0;
  p.dwServerValue = get32(b + 328);
  if (result != 0) {
    sendDevState(ctx, dev, 0);
    int32_t code = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
    if (result == 10001) {
      NPC_F_LOG_SR_WriteLogF("uid expired，[%s][%ld].", dev->sDevId, static_cast<long>(result));
      code = result;
    } else if (result == 700) {
      NPC_F_LOG_SR_WriteLog("Establish Dev Conn Fail, Reason: Dev Not Support UDP.", 2);
      if (p.bRelayAllowed) {
        sendCloseSession(ctx, dev);
        startRelay(t, ctx, dev);
        return;
      }
    } else if (result == 1) {
      NPC_F_LOG_SR_WriteLog("Establish Dev Conn Fail, Reason: Dev Offline.", 2);
      code = kResultDevOffline;
    } else {
      NPC_F_LOG_SR_WriteLogF("Establish Dev Conn Fail, Reason: %ld.", static_cast<long>(result));
      if (result >= 10001 && result <= 11000) code = result;
    }
    teardown(t, ctx, dev, code);
    return;
  }
  sendDevState(ctx, dev, 1);
  if (f490 & 0x80) {  // relay only
    startRelay(t, ctx, dev);
    return;
  }
  takeText(p.sDevPublicIpaddr, sizeof p.sDevPublicIpaddr, b + 340, 16);
  p.usDevPublicPort = get16(b + 356);
  p.usDevSecondPort = get16(b + 358);
  uint32_t localNum = get32(b + 424);
  if (localNum > 4) {
    NPC_F_LOG_SR_WriteLogF("create device conn ip:%x", localNum);
    localNum = 4;
  }
  p.iDevLocalNum = static_cast<int>(localNum);
  for (uint32_t i = 0; i < localNum; ++i) takeText(p.sDevLocalIpaddr[i], 16, b + 360 + 16 * i, 16);
  p.usDevLocalPort = get16(b + 428);
  p.iServerMode = static_cast<int32_t>(get32(b + 432));
  takeText(p.sTestIpaddr, sizeof p.sTestIpaddr, b + 472, 16);
  p.usTestPort = get16(b + 488);
  p.iAltPortNum = 0;
  if ((f490 & 0x0F) == 1 && (b[491] & 0x0F) != 0) {
    // The ports lie inside the answer: at most 4, and only those the body holds.
    const uint32_t want = std::min<uint32_t>(b[491] & 0x0F, 4);
    for (uint32_t i = 0; i < want && 494 + 2 * i + 2 <= len; ++i) p.usAltPort[p.iAltPortNum++] = get16(b + 494 + 2 * i);
  }
  p.iLinkEncType = b[506];
  NPC_F_LOG_SR_ShowInfoF("create device conn respond，device ip：%s:%d.", p.sDevPublicIpaddr, p.usDevPublicPort);
  if (p.iServerMode == 2) {
    sendCloseSession(ctx, dev);
    NPC_F_LOG_SR_ShowInfo("Start the connection 2.");
    if (p.bRelayAllowed)
      startRelay(t, ctx, dev);
    else
      reRequestOrRelay(t, ctx, dev);
    return;
  }
  NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowPunch, ctx->qwNowTick);
  testPass(ctx, dev);
}

// --- The module's side ---------------------------------------------------------------------------------

NPC_S_NXTP_LOGIC_TCP_CONN_DATA* setup(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId,
                                      const NPC_S_PVM_NET_MSG_TCP_CONNECT& req, const char* devId, const char* devIpaddr) {
  NPC_F_LOG_SR_ShowInfoF("Request Establish P2P Dev Connect.[%s]", devId);
  char lanIp[16] = {};
  unsigned short lanPort = 0;
  const bool lanShortcut = lanShortcutOn(ctx, vendorId);
  // 1. The LAN shortcut: a device the LAN search found is dialled directly.
  if (lanShortcut && NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(ctx, devId, lanIp, &lanPort)) {
    NPC_F_LOG_SR_ShowInfoF("Start Establish Direct Conn Dev Connect 11.ip is %s:%d", lanIp, lanPort);
    return NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect(t, ctx, vendorId, req.dwProtConnId, lanIp, lanPort);
  }
  // 2. The device's record, or a new one that asks the server at once.
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDevById(t, devId);
  bool fresh = false;
  if (!dev) {
    if (!NPC_F_NXTP_P2P_PR_LoggedIn(ctx)) {
      NPC_F_LOG_SR_WriteLog("Start Connect Dev Flow Fail, Reason: Server Unconnect.", 2);
      // The LAN fall-back: the LAN search knows the device (vendor 1010 and a switched-off
      // shortcut looked nowhere yet).
      if (req.dwLanFallback == 1 && !lanShortcut && NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(ctx, devId, lanIp, &lanPort))
        return NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect(t, ctx, vendorId, req.dwProtConnId, lanIp, lanPort);
      return nullptr;
    }
    dev = NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_SERVER, devId);
    if (!dev) return nullptr;
    fresh = true;
    NPC_F_LOG_SR_ShowInfoF("Start Connect Dev Flow[%d].", dev->iSlotIndex);
    dev->tP2p.iConnOption = req.usConnOption;
    dev->tP2p.iKeepAliveDelayMs = 0;
    if (sendSetupRequest(ctx, dev, false))
      NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowWaitSetup, ctx->qwNowTick);
    else
      waitServer(dev, false, ctx->qwNowTick);  // the link would not take it now: again in a second
  }
  // 3. The logical connection waits for the link.
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(t, dev, vendorId, devIpaddr, req.usDevPort, req.dwProtConnId);
  if (!logic) {
    if (fresh) NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, ctx, dev);
    return nullptr;
  }
  logic->iTransport = NPC_D_NXTP_TRANSPORT_P2P;
  logic->iConnMode = kConnModeP2p;
  logic->usConnParam = req.usConnParam;
  logic->ucConnFlags = req.ucConnFlags;
  logic->ucEfsWish = req.ucEfsWish;
  logic->usConnOption = req.usConnOption;
  dev->tP2p.qwNoLogicSinceTick = 0;
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN, ctx->qwNowTick);
  // 4. On an established link the connection starts at once.
  if (dev->iDevConnFlowState == kFlowEstablished) {
    if (NPC_F_NXTP_RELAY_PR_IsRelayed(dev)) {
      NPC_F_LOG_SR_ShowInfo("Start Logic Tcp Connect.");
      startLogicTcpConnect(t, ctx, logic);
    } else {
      startLogicRbUdp(t, ctx, logic);
    }
    if (!NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logic->dwLogicTcpConnId)) return nullptr;
  }
  return logic;
}

// NET_SEND_DATA: one STCP_SEND_DATA, the data class as send priority.
int sendBytes(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const uint8_t* data, size_t len,
              int prio) {
  std::vector<uint8_t> b(kSendDataHeadLen + len);
  put32(b.data(), logic->dwPeerConnId);
  put32(b.data() + 4, logic->dwLogicTcpConnId);
  put32(b.data() + 8, static_cast<uint32_t>(len));
  put32(b.data() + 12, 0);
  memcpy(b.data() + kSendDataHeadLen, data, len);
  // What we send is not traffic from the device: only what comes from it keeps the link's
  // keep-alive clock, so a device that fell silent is noticed however busy the module is.
  return sendOnLogic(ctx, logic, STCP_SEND_DATA, NPC_D_SMP_COM_PACKET_TYPE_REQU, 0, 0, b.data(),
                     static_cast<uint32_t>(b.size()), prio);
}

// NET_SEND_DATA: one STCP_SEND_DATA, the data class as send priority. Data a module sends before
// the device accepted the connection waits (as a TCP socket would hold it while connecting) and
// goes first once it has; at most 1 MiB waits.
int sendData(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
             const NPC_S_PVM_NET_DATA_VIEW& d) {
  if (logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED)
    return sendBytes(ctx, logic, d.pData, static_cast<size_t>(d.iDataLen), static_cast<int>(d.iDataType));
  if (logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CLOSING ||
      logic->tPendingSend.size() + static_cast<size_t>(d.iDataLen) > NPC_D_NXTP_RB_UDP_SEND_BUF_MAX) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SendDataToDev iNetDevConnMode error.", 2);
    return 0;
  }
  logic->tPendingSend.insert(logic->tPendingSend.end(), d.pData, d.pData + d.iDataLen);
  return 1;
}

// The data that waited for the device's acceptance, in pieces of at most 8 KiB.
void flushPending(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  std::vector<uint8_t> pending;
  pending.swap(logic->tPendingSend);
  for (size_t at = 0; at < pending.size(); at += 8192)
    sendBytes(ctx, logic, pending.data() + at, std::min<size_t>(8192, pending.size() - at), 0);
}

// NET_TCP_DISCONNECT: the device hears STCP_TCP_DISCONNECT; the connection goes and its module
// hears once.
void closeLogic(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED) {
    uint8_t b[8];
    put32(b, logic->dwPeerConnId);
    put32(b + 4, logic->dwLogicTcpConnId);
    sendOnLogic(ctx, logic, STCP_TCP_DISCONNECT, NPC_D_SMP_COM_PACKET_TYPE_REQU, 0, 0, b, sizeof b, 0);
  }
  NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
}

void clearCache(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  uint8_t b[12];
  put32(b, logic->dwPeerConnId);
  put32(b + 4, logic->dwLogicTcpConnId);
  put32(b + 8, 0);
  sendOnLogic(ctx, logic, STCP_REQU_CLEAR_CACHE, NPC_D_SMP_COM_PACKET_TYPE_REQU, 0, 0, b, sizeof b, 0);
}

void sendMediaSwitch(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, int32_t mode) {
  uint8_t b[8] = {5, 1, 0, 0};
  put32(b + 4, static_cast<uint32_t>(mode));
  if (ctx->hRbUdp && logic->dwRbUdpConnId)
    NPC_F_RB_UDP_SendOobData(ctx->hRbUdp, logic->dwRbUdpConnId, reinterpret_cast<const char*>(b), sizeof b);
  logic->qwMediaSwitchTick = ctx->qwNowTick;
}

void switchMediaMode(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
                     int32_t mode) {
  sendMediaSwitch(ctx, logic, mode);
}

// The connection's reliable UDP connection and its record go with it.
// What still waits in the connection's send buffer (the last data, the STCP_TCP_DISCONNECT that
// ends it) is handed to the reliable UDP module first: the module closes with its FIN only after
// everything it holds is acknowledged, so the device gets every byte and the end after them.
void release(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (logic->dwRbUdpConnId) {
    if (ctx && ctx->hRbUdp) {
      NPC_F_NXTP_MC_RBUDP_HandOverAll(ctx->pRbUdpTable, ctx->hRbUdp, rbOf(ctx, logic));
      NPC_F_RB_UDP_CloseLogicConnect(ctx->hRbUdp, logic->dwRbUdpConnId);
    }
    if (ctx) NPC_F_NXTP_MC_RBUDP_DeleteConnData(ctx->pRbUdpTable, rbOf(ctx, logic));
    logic->dwRbUdpConnId = 0;
  }
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
  if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_SERVER && dev->iLogicConnNum == 0 && ctx)
    dev->tP2p.qwNoLogicSinceTick = ctx->qwNowTick;
  (void)t;
}

// --- STCP_ packets on a logical connection ------------------------------------------------------------

void onLogicPacket(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
                   const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body, uint32_t len) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
  // Packets that name a logical connection must name this one: the connect answer by the id at
  // 0, the others by both ids, in either order.
  auto names = [&](uint32_t off) {
    if (off == 0 ? len >= 4 && get32(body) == logic->dwLogicTcpConnId : NPC_F_NXTP_P2P_PR_NamesLogic(logic, body, len))
      return true;
    NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_DoRbUdpMsg %x names another logical connection.", h.dwFuncId);
    return false;
  };
  const bool request = h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_REQU;
  switch (h.dwFuncId) {
    case STCP_TCP_CONNECT: {
      if (request || logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT || !names(0)) return;
      if (h.iResult == 0 && len >= kTcpConnectBodyLen) {
        logic->dwPeerConnId = get32(body + 32);
        NPC_F_LOG_SR_ShowInfo("Request Establish Reliable UDP Conn(Response): Conn Success.");
        NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED, ctx->qwNowTick);
        flushPending(ctx, logic);
        NPC_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(
            t, ctx, logic, 0, NPC_F_NXTP_RELAY_PR_IsRelayed(dev) ? NPC_D_NXTP_CONN_MODE_REPORT_RELAY : kConnModeP2p);
        return;
      }
      NPC_F_LOG_SR_WriteLogF("Request Establish Reliable UDP Conn(Response) Fail, Failure Code: %ld.",
                             static_cast<long>(h.iResult));
      logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      return;
    }
    case STCP_TCP_DISCONNECT: {
      if (!request || !names(4)) return;
      NPC_F_LOG_SR_ShowInfo("Recv Disconnect TCP Logic Connect Request.");
      // Echoed: the request's whole key and result, the type set to response.
      sendOnLogic(ctx, logic, STCP_TCP_DISCONNECT, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, h.iResult, body, 8, 0,
                  h.dwSeqNo);
      if (logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED && logic->dwVendorId == kVendorNoLanShortcut) {
        NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_CLOSING, ctx->qwNowTick);
        logic->qwCloseDeadlineTick = ctx->qwNowTick + kVendor1010CloseMs;
        return;
      }
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      return;
    }
    case STCP_SEND_DATA: {
      if (!request) return;
      if (len < kSendDataHeadLen) {
        NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_SEND_DATA packet too short.", 2);
        return;
      }
      if (!names(4) || logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED) return;
      const uint32_t dataLen = len - kSendDataHeadLen;
      if (get32(body + 8) != dataLen)
        NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_SEND_DATA pComPacketBody->i_iDataLen != iSjDataLen.", 2);
      dev->tP2p.qwLastTrafficTick = ctx->qwNowTick;
      logic->qwAckBytes += dataLen;
      const uint32_t connId = logic->dwLogicTcpConnId;
      if (dataLen > 0)
        NPC_F_NXTP_MC_SendLogicConnRecvDataToProtocol(t, ctx, logic, get32(body + 12), body + kSendDataHeadLen,
                                                      static_cast<int>(dataLen));
      // The module may have closed the connection while it took the data.
      if (NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, connId) != logic) return;
      if (logic->qwAckBytes >= kAckEveryBytes) {
        uint8_t ack[kSendDataHeadLen];
        memcpy(ack, body, kSendDataHeadLen);
        put32(ack + 8, static_cast<uint32_t>(std::min<uint64_t>(logic->qwAckBytes, 0xFFFFFFFFu)));
        // The packet that crossed the mark is turned into the acknowledgement: its key, the count.
        sendOnLogic(ctx, logic, STCP_SEND_DATA, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, 0, ack, sizeof ack, 0,
                    h.dwSeqNo);
        logic->qwAckBytes = 0;
      }
      return;
    }
    case STCP_REQU_CLEAR_CACHE: {
      if (request || len < 12 || !names(4) || !logic->bClearCachePending) return;
      uint8_t b[12];
      memcpy(b, body, 12);
      put32(b + 8, 2);
      // The device's answer goes back, key and all, with the state word set to done.
      sendOnLogic(ctx, logic, STCP_REQU_CLEAR_CACHE, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, 0, b, sizeof b, 0,
                  h.dwSeqNo);
      logic->bClearCachePending = 0;
      NPC_F_NXTP_MC_SendNetRequDataToProtocol_NET_REDIRECT_DATA(t, ctx, logic);
      return;
    }
    case STCP_ACTIVE_MSG:
      if (request)
        // Echoed with the request's whole key and result, the type set to response.
        sendOnLogic(ctx, logic, STCP_ACTIVE_MSG, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, h.iResult, body,
                    std::min<uint32_t>(len, 32), 0, h.dwSeqNo);
      return;
    default:
      return;
  }
}

// Every stream byte of the logical connection's reliable UDP connection, cut into packets. A
// framing error ends the logical connection.
void readLogicStream(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_RB_UDP_CONN_DATA* rec,
                     uint32_t logicId) {
  thread_local std::vector<char> buf(65536);
  const uint32_t rbId = rec->dwRbUdpConnId;
  for (;;) {
    // Handling a packet may delete the logical connection and with it this record.
    if (NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(ctx->pRbUdpTable, rbId) != rec) return;
    // A spliced connection whose other side has too much waiting is not read: the bytes stay
    // with the reliable UDP module, whose receive window then holds the device back. Reading
    // resumes (NPC_F_NXTP_P2P_PR_ReadLogic) once the other side has drained.
    const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* reader = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logicId);
    if (reader && reader->bSplicePaused) return;
    const int n = NPC_F_RB_UDP_RecvData(ctx->hRbUdp, rbId, static_cast<int>(buf.size()), buf.data(), nullptr, nullptr, nullptr);
    if (n <= 0) break;
    NPC_F_SMP_COM_FRAMER_Append(&rec->tRecv, buf.data(), static_cast<size_t>(n));
    for (;;) {
      if (NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(ctx->pRbUdpTable, rbId) != rec) return;
      uint8_t* pkt = nullptr;
      uint32_t size = 0;
      const int r = NPC_F_SMP_COM_FRAMER_Next(&rec->tRecv, &pkt, &size);
      if (r == NPC_D_SMP_COM_FRAME_NEED_MORE) break;
      NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logicId);
      if (!logic || logic->dwRbUdpConnId != rbId) return;
      if (r != NPC_D_SMP_COM_FRAME_OK) {
        NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoRecvData packet frame error.", 2);
        logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
        NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
        return;
      }
      std::vector<uint8_t> plain;
      NPC_S_SMP_COM_PACKET_HEAD h;
      const uint8_t* body = nullptr;
      if (nxtp_wire::readPacket(pkt, size, "NPC_F_NXTP_MC_RbUdp_DoRecvData NPC_F_ED_DecNetPacket fail.", &plain, &h,
                                &body))
        onLogicPacket(t, ctx, logic, h, body, h.dwBodyLen);
    }
  }
}

// --- Timers -------------------------------------------------------------------------------------------

void logicTimers(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  if (!dev->ppLogicConn || dev->iLogicConnNum == 0) return;
  const int slot = dev->iSlotIndex;
  const int64_t now = ctx->qwNowTick;
  for (int i = 0; i < NPC_D_NXTP_LOGIC_CONN_NUM && t->pDevConns[slot] == dev; ++i) {
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = dev->ppLogicConn[i];
    if (!logic) continue;
    const int64_t age = now - logic->qwStateTick;
    if ((logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_RBUDP_CONNECTING && age >= kLogicRbWaitMs) ||
        (logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT && age >= kLogicResultWaitMs)) {
      NPC_F_LOG_SR_WriteLog("Logic Tcp Conn TimeOut.", 2);
      logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      continue;
    }
    if (logic->bMediaSwitchPending && now - logic->qwMediaSwitchTick >= kMediaSwitchRepeatMs)
      sendMediaSwitch(ctx, logic, logic->iMediaSwitchMode);
  }
}

void devTimer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  NPC_S_NXTP_P2P_DEV_DATA& p = dev->tP2p;
  const int64_t now = ctx->qwNowTick;
  switch (dev->iDevConnFlowState) {
    case kFlowWaitServer:
      // Bounded like the wait for the answer: a link that does not come back ends the record.
      if (now - p.qwFlowTick >= kServerWaitMs) {
        NPC_F_LOG_SR_WriteLog("Start Connect Dev Flow Fail, Reason: Server Unconnect.", 2);
        teardown(t, ctx, dev, NPC_D_NXTP_CONN_RESULT_NET_FAIL);
        return;
      }
      if (now - p.qwLastStepTick >= kServerLookMs) {
        p.qwLastStepTick = now;
        if (NPC_F_NXTP_P2P_PR_LoggedIn(ctx) && sendSetupRequest(ctx, dev, p.bRelayGradeNext != 0))
          NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowWaitSetup, now);
      }
      return;
    case kFlowWaitSetup:
      if (now - p.qwFlowTick >= kSetupWaitMs) {
        NPC_F_LOG_SR_WriteLog("Wait P2P Conn Response TimeOut.", 2);
        teardown(t, ctx, dev, NPC_D_NXTP_CONN_RESULT_NET_FAIL);
      }
      return;
    case kFlowPunch: {
      const int testMs = (ctx->pUstLink ? std::max(2, ctx->pUstLink->iP2pTestTime) : 6) * 1000;
      if (now - p.qwFlowTick >= testMs) {
        sendCloseSession(ctx, dev);
        NPC_F_LOG_SR_WriteLog("P2P Net Test, TimeOut Start Conn Flow 3.", 2);
        if (p.iAllowedRetries < 2)
          reRequestOrRelay(t, ctx, dev);
        else
          startRelay(t, ctx, dev);
        return;
      }
      if (now - p.qwLastStepTick >= kPunchStepMs) testPass(ctx, dev);
      return;
    }
    case kFlowWaitRbUdp:
      if (now - p.qwFlowTick >= kRbUdpResultWaitMs) {
        NPC_F_LOG_SR_WriteLog("Wait Reliable UDP Con Dev Result TimeOut.", 2);
        teardown(t, ctx, dev, NPC_D_NXTP_CONN_RESULT_NET_FAIL);
        return;
      }
      logicTimers(t, ctx, dev);
      return;
    case kFlowWaitP2pTest:
      if (now - p.qwFlowTick >= kWaitTestMs) {
        NPC_F_LOG_SR_ShowInfo("Start Trans Conn.");
        establish(t, ctx, dev);
        return;
      }
      if (now - p.qwLastStepTick >= kWaitTestStepMs) {
        sendTestMsg(ctx, dev, p.sTestIpaddr, p.usTestPort, kTestKindPublic, 0);
        p.qwLastStepTick = now;
      }
      return;
    case kFlowEstablished: {
      if (dev->usConnPort != 0 && !NPC_F_NXTP_RELAY_PR_IsRelayed(dev)) {
        if (now - p.qwLastTestAnswerTick > kKeepAliveTimeoutMs && now - p.qwLastTrafficTick > kKeepAliveTimeoutMs) {
          NPC_F_LOG_SR_WriteLog("P2P Con KeepAlive Test TimeOut 1.", 2);
          teardown(t, ctx, dev, NPC_D_NXTP_CONN_RESULT_NET_FAIL);
          return;
        }
        if (now - p.qwLastKeepAliveTick >= kKeepAliveMs) {
          sendTestMsg(ctx, dev, dev->sConnIpaddr, dev->usConnPort, kTestKindKeepAlive, static_cast<uint32_t>(now));
          p.qwLastKeepAliveTick = now;
        }
      }
      logicTimers(t, ctx, dev);
      if (t->pDevConns[dev->iSlotIndex] != dev) return;
      const int64_t idleMs = static_cast<int64_t>(ctx->iIdleDevP2pConnTimeout > 0 ? ctx->iIdleDevP2pConnTimeout : 600) * 1000;
      if (dev->iLogicConnNum == 0) {
        if (p.qwNoLogicSinceTick == 0) p.qwNoLogicSinceTick = now;
        if (now - p.qwNoLogicSinceTick >= idleMs) {
          NPC_F_LOG_SR_ShowInfo("Dev P2P Con TimeOut, Not Logic Con, Del P2P Con.");
          teardown(t, ctx, dev, 0);
        }
      }
      return;
    }
    default:
      return;
  }
}

void timer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  if (t->iDevConnNum == 0) return;
  for (int slot = 0; slot < t->iDevConnBound; ++slot) {
    NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[slot];
    if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_SERVER) devTimer(t, ctx, dev);
  }
}

}  // namespace

void NPC_F_NXTP_P2P_PR_ReadLogic(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                 NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (!t || !ctx || !logic || !ctx->hRbUdp || NPC_F_NXTP_RELAY_PR_IsRelayed(logic->pDevConn)) return;
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = rbOf(ctx, logic);
  if (rec) readLogicStream(t, ctx, rec, logic->dwLogicTcpConnId);
}

int64_t NPC_F_NXTP_P2P_PR_WaitingToward(const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                        const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (!ctx || !logic) return 0;
  int64_t n = static_cast<int64_t>(logic->tPendingSend.size());
  if (NPC_F_NXTP_RELAY_PR_IsRelayed(logic->pDevConn)) {
    const uint32_t portId = logic->pDevConn->tP2p.dwTransPortId;
    if (ctx->hNetcom && portId) n += std::max<long long>(0, NPC_F_NETCOM_StatSendQueueDataTotalLen(ctx->hNetcom, -1, portId));
    return n;
  }
  const NPC_S_NXTP_RB_UDP_CONN_DATA* rec = rbOf(ctx, logic);
  if (rec) {
    n += static_cast<int64_t>(NPC_F_NXTP_MC_RBUDP_QueuedBytes(rec));
    if (ctx->hRbUdp) n += std::max(0, NPC_F_RB_UDP_GetWaitSendDataLen(ctx->hRbUdp, logic->dwRbUdpConnId));
  }
  return n;
}

const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_P2P_TRANSPORT = {
    &setup,
    &sendData,
    &closeLogic,
    &clearCache,
    &switchMediaMode,
    nullptr,  // no sockets of its own: its connections are the main port's reliable UDP ones
    nullptr,
    nullptr,
    &timer,
    &release,
    nullptr,
    nullptr,
};

// --- Entries from the engine ----------------------------------------------------------------------------

int NPC_F_NXTP_CONN_DoRbUdpMsg(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                               const NPC_S_RB_UDP_BODY_MSG_DATA* m) {
  if (!t || !ctx || !m) return 0;
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(ctx->pRbUdpTable, m->dwConnId);
  if (!rec || rec->iConnType != NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC) return 0;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, rec->dwLogicTcpConnId);
  if (!logic || logic->dwRbUdpConnId != m->dwConnId) {
    // A record whose connection is gone: drop both.
    if (ctx->hRbUdp) NPC_F_RB_UDP_CloseLogicConnect(ctx->hRbUdp, m->dwConnId);
    NPC_F_NXTP_MC_RBUDP_DeleteConnData(ctx->pRbUdpTable, rec);
    return 1;
  }
  switch (m->dwMsgType) {
    case NPC_D_RB_UDP_MSG_CONNECT_RESULT:
      if (logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_RBUDP_CONNECTING) return 1;
      if (m->dwResult == NPC_D_RB_UDP_CONNECT_RESULT_OK) {
        NPC_F_LOG_SR_ShowInfo("Reliable UDP Conn Success, Start Establish Logic TCP Conn.");
        NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
        const uint32_t logicId = logic->dwLogicTcpConnId;
        if (dev && dev->iDevConnFlowState == kFlowWaitRbUdp) {
          // The first reliable UDP connection proves the link: established, and the logical
          // connections that came while it waited start too.
          linkUp(dev, ctx->qwNowTick);
          startWaiting(t, ctx, dev);
          if (NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logicId) != logic) return 1;
        }
        startLogicTcpConnect(t, ctx, logic);
      } else {
        NPC_F_LOG_SR_WriteLog("Reliable UDP Connect Fail.......................", 2);
        logic->dwRbUdpConnId = 0;  // the module has dropped it
        NPC_F_NXTP_MC_RBUDP_DeleteConnData(ctx->pRbUdpTable, rec);
        teardown(t, ctx, logic->pDevConn, NPC_D_NXTP_CONN_RESULT_NET_FAIL);
      }
      return 1;
    case NPC_D_RB_UDP_MSG_DISCONNECT:
      logic->dwRbUdpConnId = 0;
      NPC_F_NXTP_MC_RBUDP_DeleteConnData(ctx->pRbUdpTable, rec);
      logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      return 1;
    case NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY:
      readLogicStream(t, ctx, rec, logic->dwLogicTcpConnId);
      return 1;
    default:
      return 1;
  }
}

void NPC_F_NXTP_CONN_DoUstLinkPacket(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t funcId,
                                     uint16_t packetType, uint32_t, int32_t result, const uint8_t* body,
                                     uint32_t bodyLen) {
  if (!t || !ctx || !body) return;
  if (funcId == STCP_REQU_SETUP_CONNECT && packetType == NPC_D_SMP_COM_PACKET_TYPE_RESP)
    onSetupAnswer(t, ctx, result, body, bodyLen);
  else if (funcId == STCP_REQU_SETUP_TCP_TRANS_CONNECT && packetType == NPC_D_SMP_COM_PACKET_TYPE_RESP)
    NPC_F_NXTP_MC_DTT_DoTransConnectAnswer(t, ctx, result, body, bodyLen);
}

// Test messages. A request from the device carries the session id at 64, an answer to ours
// (our request echoed) at 68; both carry the session flag at 0.
int NPC_F_NXTP_CONN_DoMainUdpPacket(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, const char* peerIp,
                                    unsigned short peerPort, const uint8_t* pkt, int len) {
  if (!t || !ctx || !peerIp || !pkt || len < NPC_D_SMP_COM_HEAD_LEN) return 0;
  NPC_S_SMP_COM_PACKET_HEAD h;
  if (!NPC_F_SMP_COM_ReadPacketHead(pkt + NPC_D_SMP_COM_NET_HEAD_LEN, static_cast<uint64_t>(len) - NPC_D_SMP_COM_NET_HEAD_LEN, &h) ||
      h.dwFuncId != STCP_SEND_TEST_MSG || h.dwBodyLen > static_cast<uint32_t>(len - NPC_D_SMP_COM_HEAD_LEN) ||
      h.dwBodyLen < kTestBodyLen)
    return 0;
  const uint8_t* b = pkt + NPC_D_SMP_COM_HEAD_LEN;
  const bool request = h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_REQU;
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDevBySession(t, get32(b + (request ? 64 : 68)));
  if (!dev || !sameFlag(b, dev->tP2p.sSessionFlag)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoNotRbUdpMsg_STCP_SEND_TEST_MSG session error.", 2);
    return 1;
  }
  NPC_S_NXTP_P2P_DEV_DATA& p = dev->tP2p;
  const int32_t result = static_cast<int32_t>(get32(b + 92));
  if (request) {
    if (dev->iDevConnFlowState == kFlowPunch && result == 0) {
      NPC_F_TEXT_CopyRaw(p.sTestIpaddr, sizeof p.sTestIpaddr, peerIp, 15);
      p.usTestPort = peerPort;
    }
    std::vector<uint8_t> d;
    thread_local uint16_t packetIdSeq = 0;
    if (NPC_F_NXTP_UST_BuildPlainDatagram(&d, STCP_SEND_TEST_MSG, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, 0, b,
                                          kTestBodyLen, p.iLinkEncType, ctx->iTransVersion, &packetIdSeq, ctx->qwNowTick,
                                          h.dwSeqNo) &&
        ctx->pfnSendDatagram)
      ctx->pfnSendDatagram(ctx->pUser, peerIp, peerPort, d.data(), static_cast<int>(d.size()));
    return 1;
  }
  const int reach = result == 1 ? 1 : (result != 0 ? 2 : 0);
  switch (dev->iDevConnFlowState) {
    case kFlowPunch:
      NPC_F_LOG_SR_ShowInfoF("Analysis Result: %d,ip is %s:%d", result, peerIp, peerPort);
      p.iReachKind = reach;
      NPC_F_TEXT_CopyRaw(dev->sConnIpaddr, sizeof dev->sConnIpaddr, peerIp, 15);
      dev->usConnPort = peerPort;
      if (p.iConnOption == NPC_D_PVM_NET_CONN_OPTION_WAIT_P2P_TEST && reach == 1) {
        NPC_F_LOG_SR_ShowInfo("Recv Trans Test Pack, Waiting P2P Test Pack");
        NPC_F_NXTP_P2P_PR_SetFlow(dev, kFlowWaitP2pTest, ctx->qwNowTick);
        return 1;
      }
      establish(t, ctx, dev);
      return 1;
    case kFlowWaitP2pTest:
      if (result == 1) return 1;
      NPC_F_LOG_SR_ShowInfoF("Change to New Connect: %d,ip is %s:%d", result, peerIp, peerPort);
      p.iReachKind = reach;
      NPC_F_TEXT_CopyRaw(dev->sConnIpaddr, sizeof dev->sConnIpaddr, peerIp, 15);
      dev->usConnPort = peerPort;
      establish(t, ctx, dev);
      return 1;
    case kFlowEstablished:
      if (result == kTestKindKeepAlive) {
        // The request carried its send tick as the sequence number, which the answer copies; an
        // answer without it gives no delay sample.
        if (h.dwSeqNo != 0) {
          const int sample = static_cast<int>(static_cast<uint32_t>(ctx->qwNowTick) - h.dwSeqNo) & 0x7FFFFFFF;
          p.iKeepAliveDelayMs =
              p.iKeepAliveDelayMs == 0 ? (sample ? sample : 10) : (30 * sample + 70 * p.iKeepAliveDelayMs) / 100;
        }
        p.qwLastTestAnswerTick = ctx->qwNowTick;
      }
      return 1;
    default:
      return 1;
  }
}

// --- What the relay uses (conn/nxtp_relay_pr.h) ----------------------------------------------------------

void NPC_F_NXTP_P2P_PR_Teardown(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                NPC_S_NXTP_NET_DEV_CONN_DATA* dev, int32_t code) {
  teardown(t, ctx, dev, code);
}

void NPC_F_NXTP_P2P_PR_StartLogicTcpConnect(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                            NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  startLogicTcpConnect(t, ctx, logic);
}

void NPC_F_NXTP_P2P_PR_PutDevAndUser(uint8_t* body, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     const NPC_S_NXTP_NET_DEV_CONN_DATA* dev, size_t userLen) {
  char id[33];
  takeText(id, sizeof id, reinterpret_cast<const uint8_t*>(dev->sDevId), 32);
  putText(body, 32, id);
  char userText[128] = {};
  if (ctx->pfnGetUserText) ctx->pfnGetUserText(ctx->pUser, userText);
  userText[127] = '\0';
  putText(body + 32, userLen, userText);
}

bool NPC_F_NXTP_P2P_PR_NamesLogic(const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const uint8_t* body, uint32_t len) {
  if (!logic || !body || len < 8) return false;
  const uint32_t first = get32(body);
  const uint32_t second = get32(body + 4);
  const uint32_t own = logic->dwLogicTcpConnId;
  const uint32_t peer = logic->dwPeerConnId;
  return (first == peer && second == own) || (first == own && second == peer);
}

void NPC_F_NXTP_P2P_PR_DoLogicPacket(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const NPC_S_SMP_COM_PACKET_HEAD& h,
                                     const uint8_t* body, uint32_t len) {
  onLogicPacket(t, ctx, logic, h, body, len);
}
