// The engine's server side: the reliable UDP module sending on the main UDP port, the network
// check at start and stop, the UST link (conn/ust_link.h) driven from the timer step with the
// context the engine gives it, the main port's datagrams, and the server orders 257 and 258.
//
// Everything here runs on the work thread, except the getters' published copy, which the
// timer step writes under tSrvInfoMutex.
#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "engine/nxtp_mc_data.h"
#include "conn/oob_media.h"
#include "bus/pvm_msg.h"
#include "net/log_service.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

NPC_H_NXTP_MC busOf(void* user) { return static_cast<NPC_H_NXTP_MC>(user); }

// The module's datagrams leave from the main UDP port with its priorities.
void rbSend(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort, const char* data, int len, int priority,
            uint32_t tag, int notify, int dataClass) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (!bus->hNetcom) return;
  in_addr a{};
  a.s_addr = htonl(peerIp);
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, ip, sizeof ip);
  NPC_F_NETCOM_SendUdpData(bus->hNetcom, portId, ip, peerPort, data, len, priority, tag, notify, dataClass);
}

// Out-of-band payloads belong to the logical connections of device links over reliable UDP
// (media pieces, the media switch acknowledgement); the connection tables sort them out.
void rbOob(void* user, uint32_t connId, uint32_t, uint16_t, uint32_t, const char* payload, int len) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (!bus->pConnTables) return;
  const NPC_S_NXTP_CONN_CONTEXT ctx = NPC_F_NXTP_MC_ConnContext(bus, NPC_F_NXTP_MC_PassTick(bus));
  NPC_F_NXTP_MC_DoRecvOobData(bus->pConnTables, &ctx, connId, reinterpret_cast<const uint8_t*>(payload), len);
}

int envSendDatagram(void* user, const char* ip, unsigned short port, const uint8_t* data, int len) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (!bus->hNetcom || !ip || strcmp(ip, NPC_D_NXTP_NO_SERVER_IPADDR) == 0) return 0;
  return NPC_F_NETCOM_SendUdpData(bus->hNetcom, bus->dwUdpPortId, ip, port, reinterpret_cast<const char*>(data), len,
                                  NPC_D_RB_UDP_PRIO_CONTROL, 0, 0, 0);
}

// The UST link's connection: the module's connection and the engine's record of kind 1.
int envRbConnect(void* user, const char* ip, unsigned short port, uint32_t* connId) {
  NPC_H_NXTP_MC bus = busOf(user);
  in_addr a{};
  if (!bus->hRbUdp || !bus->pRbUdpTable || !ip || inet_pton(AF_INET, ip, &a) != 1) return 0;
  uint32_t id = 0;
  if (!NPC_F_RB_UDP_SetupLogicConnect(bus->hRbUdp, bus->dwUdpPortId, ntohl(a.s_addr), port, &id)) return 0;
  if (!NPC_F_NXTP_MC_RBUDP_CreateConnData(bus->pRbUdpTable, NPC_D_NXTP_RB_UDP_CONN_TYPE_UST, id, ip, port)) {
    NPC_F_RB_UDP_CloseLogicConnect(bus->hRbUdp, id);
    return 0;
  }
  *connId = id;
  return 1;
}

void envRbClose(void* user, uint32_t connId) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (bus->hRbUdp) NPC_F_RB_UDP_CloseLogicConnect(bus->hRbUdp, connId);
  NPC_F_NXTP_MC_RBUDP_DeleteConnData(bus->pRbUdpTable, NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(bus->pRbUdpTable, connId));
}

// Packets for the server go through the record's send buffer, which hands them to the module
// as its congestion window allows.
int envRbSend(void* user, uint32_t connId, const uint8_t* data, int len) {
  NPC_H_NXTP_MC bus = busOf(user);
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(bus->pRbUdpTable, connId);
  if (!bus->hRbUdp || !rec) return 0;
  return NPC_F_NXTP_MC_RBUDP_SendData(bus->pRbUdpTable, bus->hRbUdp, rec, data, len, 0, NPC_F_NXTP_MC_PassTick(bus));
}

int envRbWaiting(void* user, uint32_t connId) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (!bus->hRbUdp) return 0;
  const size_t queued = NPC_F_NXTP_MC_RBUDP_QueuedBytes(NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(bus->pRbUdpTable, connId));
  return NPC_F_RB_UDP_GetWaitSendDataLen(bus->hRbUdp, connId) + static_cast<int>(queued);
}

// The module's messages for connections other than the UST link's: the device connections'
// (the connection tables), and room in a connection's window (its send buffer moves on).
int envOtherRbUdpMsg(void* user, const NPC_S_RB_UDP_BODY_MSG_DATA* m) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (m->dwMsgType == NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY) {
    NPC_F_NXTP_MC_RBUDP_Flush(bus->pRbUdpTable, bus->hRbUdp,
                              NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(bus->pRbUdpTable, m->dwConnId));
    return 1;
  }
  const NPC_S_NXTP_CONN_CONTEXT ctx = NPC_F_NXTP_MC_ConnContext(bus, NPC_F_NXTP_MC_PassTick(bus));
  return NPC_F_NXTP_CONN_DoRbUdpMsg(bus->pConnTables, &ctx, m);
}

void envOtherPlainPacket(void* user, const char* ip, unsigned short port, const uint8_t* pkt, int len) {
  NPC_H_NXTP_MC bus = busOf(user);
  const NPC_S_NXTP_CONN_CONTEXT ctx = NPC_F_NXTP_MC_ConnContext(bus, NPC_F_NXTP_MC_PassTick(bus));
  NPC_F_NXTP_CONN_DoMainUdpPacket(bus->pConnTables, &ctx, ip, port, pkt, len);
}

void envOtherLinkPacket(void* user, const NPC_S_SMP_COM_PACKET_HEAD* h, const uint8_t* body) {
  NPC_H_NXTP_MC bus = busOf(user);
  const NPC_S_NXTP_CONN_CONTEXT ctx = NPC_F_NXTP_MC_ConnContext(bus, NPC_F_NXTP_MC_PassTick(bus));
  NPC_F_NXTP_CONN_DoUstLinkPacket(bus->pConnTables, &ctx, h->dwFuncId, h->usPacketType, h->dwTransId, h->iResult, body,
                                  h->dwBodyLen);
}

// The link reset: every device connection relayed through a transfer server goes with it.
void envDropRelayedDevs(void* user) {
  NPC_H_NXTP_MC bus = busOf(user);
  const NPC_S_NXTP_CONN_CONTEXT ctx = NPC_F_NXTP_MC_ConnContext(bus, NPC_F_NXTP_MC_PassTick(bus));
  NPC_F_NXTP_CONN_DropRelayedDevs(bus->pConnTables, &ctx);
}

void connGetUserText(void* user, char* out128) {
  NPC_H_NXTP_MC bus = busOf(user);
  std::lock_guard<std::mutex> lk(bus->tUserInfoMutex);
  memcpy(out128, bus->sUserText, 128);
  out128[127] = '\0';
}

int connUstSend(void* user, uint32_t funcId, uint32_t transId, const void* body, int bodyLen) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (!bus->pUstLink) return 0;
  const NPC_S_NXTP_UST_ENV env = NPC_F_NXTP_MC_UstEnv(bus, NPC_F_NXTP_MC_PassTick(bus));
  return NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(bus->pUstLink, &env, funcId, transId, body, bodyLen);
}

// A finished check wakes the work thread (the check's worker calls this), so the link reads
// the result on the next pass rather than after the socket wait runs out.
void checkResultHook(void* user) { NPC_F_NXTP_MC_WakeUp(busOf(user)); }

int envCheckStart(void* user, const char* host, unsigned short port, int skip) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (bus->hNetCheck) return 1;
  NPC_S_NET_STP_MC_OPTIONS o{};
  o.pfnResultHook = &checkResultHook;
  o.pResultHookUser = bus;
  bus->hNetCheck = NPC_F_NET_STP_MC_StartCheckServerEx(host, port, 1, 0, bus->iTransVersion, skip,
                                                       bus->iEncryptType.load(), &o);
  return bus->hNetCheck ? 1 : 0;
}

int envCheckRunning(void* user) { return busOf(user)->hNetCheck ? 1 : 0; }

int envCheckQuery(void* user, NPC_S_NET_STP_CHECK_RESULT_DATA* out) {
  NPC_H_NXTP_MC bus = busOf(user);
  return bus->hNetCheck ? NPC_F_NET_STP_MC_QueryCheckState(bus->hNetCheck, out) : 0;
}

void envCheckStop(void* user) {
  NPC_H_NXTP_MC bus = busOf(user);
  if (!bus->hNetCheck) return;
  NPC_F_NET_STP_MC_StopCheckServer(bus->hNetCheck);
  bus->hNetCheck = nullptr;
}

void envSendUp(void* user, uint8_t* msg, int len) { NPC_F_NXTP_MC_SendDataToUpApp(busOf(user), msg, len); }

int envTakeIdentity(void* user, char* userId32, char* userText128, int32_t* userKind) {
  NPC_H_NXTP_MC bus = busOf(user);
  const int changed = bus->bIdentityChanged.exchange(0);
  std::lock_guard<std::mutex> lk(bus->tUserInfoMutex);
  memcpy(userId32, bus->sUserId, sizeof bus->sUserId);
  userId32[31] = '\0';
  memcpy(userText128, bus->sUserText, sizeof bus->sUserText);
  userText128[127] = '\0';
  *userKind = bus->iUserValue;
  return changed;
}

int envStartLogUpload(void* user, const char* ip, unsigned short port) {
  NPC_H_NXTP_MC bus = busOf(user);
  return NPC_F_LOG_SR_StartLogUpClient("客户端", bus->pUstLink ? bus->pUstLink->sClientId : "", ip, port);
}

void envStopLogUpload(void*) { NPC_F_LOG_SR_StopLogUpClient(); }

// Orders 257 and 258 through the link.
int sendServerOrder(void* user, NPC_H_NXTP_MC bus, const unsigned char* msg, int len) {
  (void)user;
  if (!bus->pUstLink) return 0;
  const NPC_S_NXTP_UST_ENV env = NPC_F_NXTP_MC_UstEnv(bus, NPC_F_NXTP_MC_PassTick(bus));
  return NPC_F_NXTP_UST_SendServerOrder(bus->pUstLink, &env, msg, len);
}

// Copies what the link learned for the getters, and tells the login waiters.
void publish(NPC_H_NXTP_MC bus) {
  NPC_S_NXTP_UST_LINK* l = bus->pUstLink;
  if (!l) return;
  const int old = bus->iUstState.exchange(l->iState);
  {
    std::lock_guard<std::mutex> lk(bus->tSrvInfoMutex);
    bus->bSrvIpKnown = l->sUstIpaddr[0] != '\0' && l->iState >= NPC_D_NXTP_UST_STATE_CONNECTING;
    memcpy(bus->sSrvIpaddr, l->sUstIpaddr, sizeof bus->sSrvIpaddr);
    bus->usSrvPort = l->usUstPort;
    bus->bAuthSrvKnown = l->bAuthKnown;
    memcpy(bus->sAuthSrvIpaddr, l->sAuthIpaddr, sizeof bus->sAuthSrvIpaddr);
    bus->usAuthSrvPort = l->usAuthPort;
    bus->bStorageKnown = l->bStorageKnown;
    if (l->bStorageKnown) memcpy(bus->ucStorageInfo, l->ucStorage, sizeof bus->ucStorageInfo);
    memcpy(bus->sClientId, l->sClientId, sizeof bus->sClientId);
    memcpy(bus->sPublicIpaddr, l->sPublicIpaddr, sizeof bus->sPublicIpaddr);
    bus->usPublicPort = l->usPublicPort;
    bus->iNatType = l->iNatType;
    bus->iNatDetail = l->iNatDetail;
  }
  const bool in = l->iState == NPC_D_NXTP_UST_STATE_LOGGED_IN;
  if (in != (old == NPC_D_NXTP_UST_STATE_LOGGED_IN) || (in && !bus->iLoginServerOver.load()))
    NPC_F_NXTP_MC_SetLoginServerOver(bus, in ? 1 : 0);
}

}  // namespace

int NPC_F_NXTP_GetLoginInfo(NPC_H_NXTP_MC bus, NPC_S_NXTP_LOGIN_INFO* out) {
  if (!bus || !out) return 0;
  *out = NPC_S_NXTP_LOGIN_INFO{};
  out->iLinkState = bus->iUstState.load();
  std::lock_guard<std::mutex> lk(bus->tSrvInfoMutex);
  memcpy(out->sUstIpaddr, bus->sSrvIpaddr, sizeof out->sUstIpaddr);
  out->usUstPort = bus->usSrvPort;
  memcpy(out->sAuthIpaddr, bus->sAuthSrvIpaddr, sizeof out->sAuthIpaddr);
  out->usAuthPort = bus->usAuthSrvPort;
  memcpy(out->sClientId, bus->sClientId, sizeof out->sClientId);
  memcpy(out->sPublicIpaddr, bus->sPublicIpaddr, sizeof out->sPublicIpaddr);
  out->usPublicPort = bus->usPublicPort;
  out->iNatType = bus->iNatType;
  out->iNatDetail = bus->iNatDetail;
  out->sUstIpaddr[15] = out->sAuthIpaddr[15] = out->sClientId[31] = out->sPublicIpaddr[15] = '\0';
  return 1;
}

NPC_S_NXTP_UST_ENV NPC_F_NXTP_MC_UstEnv(NPC_H_NXTP_MC bus, int64_t nowTick) {
  NPC_S_NXTP_UST_ENV e{};
  e.pUser = bus;
  e.qwNowTick = nowTick;
  e.tSettings.iNicState = bus->iNicState.load();
  e.tSettings.qwNicStateChangeTick = bus->qwNicStateChangeTick.load();
  e.tSettings.iNetActionMsgTime = bus->iNetActionMsgTime.load();
  e.tSettings.iConnectSpecServer = bus->iConnectSpecServer.load();
  e.tSettings.iEncryptType = bus->iEncryptType.load();
  e.tSettings.iTransVersion = bus->iTransVersion;
  e.pfnSendDatagram = &envSendDatagram;
  e.pfnRbConnect = &envRbConnect;
  e.pfnRbClose = &envRbClose;
  e.pfnRbSend = &envRbSend;
  e.pfnRbWaiting = &envRbWaiting;
  e.pfnCheckStart = &envCheckStart;
  e.pfnCheckRunning = &envCheckRunning;
  e.pfnCheckQuery = &envCheckQuery;
  e.pfnCheckStop = &envCheckStop;
  e.pfnSendUp = &envSendUp;
  e.pfnDropRelayedDevs = &envDropRelayedDevs;
  e.pfnTakeIdentity = &envTakeIdentity;
  e.pfnStartLogUpload = &envStartLogUpload;
  e.pfnStopLogUpload = &envStopLogUpload;
  e.pfnOtherRbUdpMsg = &envOtherRbUdpMsg;
  e.pfnOtherPlainPacket = &envOtherPlainPacket;
  e.pfnOtherLinkPacket = &envOtherLinkPacket;
  return e;
}

// Start step 2 (end): the reliable UDP module on the main UDP port, and the UST link.
int NPC_F_NXTP_MC_StartRbUdp(NPC_H_NXTP_MC bus) {
  bus->hRbUdp = NPC_F_RB_UDP_CreateRbUdpModule(&rbSend, bus, &rbOob, bus, bus->iTransVersion);
  if (!bus->hRbUdp) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_StartNetServer NPC_F_RB_UDP_CreateRbUdpModule fail.", 2);
    return 0;
  }
  // The engine only connects out from its main port (the UST server, devices): a connection
  // request arriving there is dropped unanswered rather than accepted and closed again.
  NPC_F_RB_UDP_SetPortNoInbound(bus->hRbUdp, bus->dwUdpPortId, 1);
  bus->pRbUdpTable = NPC_F_NXTP_MC_RBUDP_CreateTable();
  bus->pUstLink = new (std::nothrow) NPC_S_NXTP_UST_LINK();
  if (!bus->pUstLink || !bus->pRbUdpTable) return 0;
  NPC_F_NXTP_UST_Init(bus->pUstLink, bus->sServerIpaddr, bus->usServerPort, bus->sP2pSrvIpaddr, bus->usP2pSrvPort,
                      bus->iSkipNetCheck, bus->usLocalUdpPort, bus->iBusValue1, bus->iBusValue2,
                      NPC_F_SYS_GetTickCount64());
  // A server login runs unless the server address switches it off: the attempt is not over yet.
  NPC_F_NXTP_MC_SetLoginServerOver(bus, bus->pUstLink->bOff ? 1 : 0);
  if (!bus->tSrvOrderLink.pfnSendOrder) bus->tSrvOrderLink = NPC_S_NXTP_SRV_ORDER_LINK{&sendServerOrder, nullptr};
  return 1;
}

// Start step 3: the full network check, unless skipped (or no server is in use).
int NPC_F_NXTP_MC_NC_StartNetCheckFlow(NPC_H_NXTP_MC bus) {
  if (bus->iSkipNetCheck || !bus->pUstLink || bus->pUstLink->bOff) return 1;
  return envCheckStart(bus, bus->sServerIpaddr, bus->usServerPort, 0);
}

// After the work thread and the socket engine have ended.
void NPC_F_NXTP_MC_StopServerSide(NPC_H_NXTP_MC bus) {
  if (bus->hRbUdp) {
    NPC_F_RB_UDP_DestroyRbUdpModule(bus->hRbUdp);
    bus->hRbUdp = nullptr;
  }
  envCheckStop(bus);
  delete bus->pUstLink;
  bus->pUstLink = nullptr;
  NPC_F_NXTP_MC_RBUDP_DestroyTable(bus->pRbUdpTable);
  bus->pRbUdpTable = nullptr;
}

void NPC_F_NXTP_MC_DoServerTimer(NPC_H_NXTP_MC bus, int64_t nowTick) {
  if (!bus->hRbUdp || !bus->pUstLink) return;
  const NPC_S_NXTP_UST_ENV env = NPC_F_NXTP_MC_UstEnv(bus, nowTick);
  // The module's timer, its messages, then the send lists: what waits in the records' send
  // buffers moves into the room the timer and the acknowledgements made.
  NPC_F_RB_UDP_Timer(bus->hRbUdp);
  NPC_F_NXTP_UST_DoRbUdpMsgs(bus->pUstLink, &env, bus->hRbUdp);
  NPC_F_NXTP_MC_RBUDP_FlushAll(bus->pRbUdpTable, bus->hRbUdp);
  NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(bus->pUstLink, &env);
  publish(bus);
}

void NPC_F_NXTP_MC_ServerLogoff(NPC_H_NXTP_MC bus, int64_t nowTick) {
  if (!bus->pUstLink || bus->pUstLink->bOff) return;
  const NPC_S_NXTP_UST_ENV env = NPC_F_NXTP_MC_UstEnv(bus, nowTick);
  if (bus->pUstLink->dwAuthRbUdpConnId != 0 || bus->pUstLink->iState != NPC_D_NXTP_UST_STATE_IDLE)
    NPC_F_NXTP_MC_LA_AuthSrvDisconnect(bus->pUstLink, &env);
  publish(bus);
}

void NPC_F_NXTP_MC_DoMainUdpData(NPC_H_NXTP_MC bus, const NPC_S_NETCOM_DATA_HEAD& h, const uint8_t* data) {
  if (!bus->pUstLink) return;
  char peer[sizeof h.szPeerIpaddr + 1];
  memcpy(peer, h.szPeerIpaddr, sizeof h.szPeerIpaddr);
  peer[sizeof h.szPeerIpaddr] = '\0';
  const NPC_S_NXTP_UST_ENV env = NPC_F_NXTP_MC_UstEnv(bus, NPC_F_NXTP_MC_PassTick(bus));
  NPC_F_NXTP_UST_DoMainUdpData(bus->pUstLink, &env, bus->hRbUdp, h.dwPortId, peer, h.usPeerPort, data, h.iDataLen);
  publish(bus);
}

bool NPC_F_NXTP_MC_LogoffDone(NPC_H_NXTP_MC bus) { return !bus->hRbUdp || NPC_F_RB_UDP_GetConnCount(bus->hRbUdp) == 0; }

void NPC_F_NXTP_MC_FillConnServerSide(NPC_H_NXTP_MC bus, NPC_S_NXTP_CONN_CONTEXT* ctx) {
  ctx->hRbUdp = bus->hRbUdp;
  ctx->dwMainUdpPortId = bus->dwUdpPortId;
  ctx->pRbUdpTable = bus->pRbUdpTable;
  ctx->pUstLink = bus->pUstLink;
  ctx->pfnUstSend = &connUstSend;
  ctx->pfnSendDatagram = &envSendDatagram;
  ctx->pfnSendUp = &envSendUp;
  ctx->pfnGetUserText = &connGetUserText;
  ctx->iLocalUdpMode = bus->iLocalUdpMode.load();
  ctx->iIdleDevP2pConnTimeout = bus->iIdleDevP2pConnTimeout.load();
  ctx->bPrivateTrans = bus->iPrivateTrans1.load() != 0;
  ctx->iPrivateTrans = bus->iPrivateTrans2.load();
  ctx->iUdpTransConn = bus->iUdpTransConn.load();
  ctx->iEncryptType = bus->iEncryptType.load();
  ctx->iTransVersion = bus->iTransVersion;
}

int NPC_F_NXTP_MC_RbUdpNextTimeout(NPC_H_NXTP_MC bus) {
  return bus->hRbUdp ? NPC_F_RB_UDP_GetNextTimeout(bus->hRbUdp) : -1;
}
