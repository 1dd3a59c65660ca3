// The direct transport: a plain TCP connection from this host to the device's address and port.
// Set-up of a logical connection on the one direct device record (a host name looked up off the
// work thread, a literal address at once), the connect result (success,
// the socket engine's failure, or the engine's own 15-second time-out), the direct-connect
// failure counter that tears the direct record down on its fourth failure, device data and the
// device closing the connection.
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_resolver_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "net/sys_socket.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

// The logical connection a direct port carries, or null.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* portLogic(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_NET_PORT_DATA* port) {
  if (port->iPortKind != NPC_D_NXTP_PORT_KIND_DIRECT_TCP || !port->dwLogicTcpConnId) return nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, port->dwLogicTcpConnId);
  return logic && logic->dwSocketPortId == port->dwPortId ? logic : nullptr;
}

// The direct record (the first kind-1 record in slot order), or null.
NPC_S_NXTP_NET_DEV_CONN_DATA* findDirectDevConn(const NPC_S_NXTP_CONN_TABLES* t) {
  for (NPC_S_NXTP_NET_DEV_CONN_DATA* dev : t->pDevConns)
    if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_DIRECT) return dev;
  return nullptr;
}

}  // namespace

// Starts the TCP connect of a direct logical connection to its resolved address and registers its
// network port. 0 after logging; the caller deletes the connection.
int NPC_F_NXTP_MC_SDDC_StartConnect(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  uint32_t portId = 0;
  if (!NPC_F_NETCOM_AddTcpConnect(ctx->hNetcom, logic->sPeerIpaddr, logic->usPeerPort, &portId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_NETCOM_AddTcpConnect fail.", 2);
    return 0;
  }
  NPC_S_NXTP_NET_PORT_DATA* netPort = NPC_F_NXTP_MC_CreateNetPortData(
      t, ctx, portId, 0, NPC_D_NXTP_PORT_KIND_DIRECT_TCP, NPC_D_NXTP_PORT_STATE_CONNECTING, NPC_D_NXTP_TRANSPORT_DIRECT);
  if (!netPort) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_NXTP_MC_CreateNetPortData fail.", 2);
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, portId);
    return 0;
  }
  netPort->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  NPC_F_TEXT_CopyRaw(netPort->sPeerIpaddr, sizeof netPort->sPeerIpaddr, logic->sPeerIpaddr, sizeof logic->sPeerIpaddr);
  netPort->usPeerPort = logic->usPeerPort;
  logic->dwSocketPortId = portId;
  return 1;
}

// Sets a direct logical connection up: address and port checked, the direct record found or
// made, the logical connection made (waiting for its result). A literal address is connected to
// at once: the TCP connect starts and its network port is registered. A host name is handed to
// the resolver, so that a slow DNS answer stalls nothing on the work thread; the connection waits
// (accepted, no socket yet) and the connect starts when the answer comes (resolvedTimer). Any
// failure after the logical connection exists closes what was opened and deletes the connection
// silently: the caller sends the one answer. Returns the logical connection or null.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect(NPC_S_NXTP_CONN_TABLES* t,
                                                                         const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                                         uint32_t vendorId, uint32_t protConnId,
                                                                         const char* ipaddr, unsigned short port) {
  if (!ipaddr || ipaddr[0] == '\0' || port == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect i_sMonDevIpaddr or i_usMonDevPort error.", 2);
    return nullptr;
  }
  const bool literal = NPC_F_SYS_SOCKET_CheckIpaddr(ipaddr) != 0;
  if (!literal && !t->pResolver && !(t->pResolver = NPC_F_NXTP_RESOLVER_Create(ctx->pfnWakeUp, ctx->pUser))) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_NXTP_RESOLVER_Create fail.", 2);
    return nullptr;
  }
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDirectDevConn(t);
  if (!dev) dev = NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_DIRECT, "");
  if (!dev) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData fail.", 2);
    return nullptr;
  }
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(t, dev, vendorId, literal ? ipaddr : "", port, protConnId);
  if (!logic) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData fail.", 2);
    return nullptr;
  }
  logic->iTransport = NPC_D_NXTP_TRANSPORT_DIRECT;
  logic->iConnMode = NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP;
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT, ctx->qwNowTick);
  if (!literal) {
    // The key is the connection's id and the lookup's number: a slot's ids repeat in time, so an
    // answer is taken only by the very connection that asked.
    logic->dwResolveSeq = ++t->dwResolveSeq;
    const uint64_t key = static_cast<uint64_t>(logic->dwResolveSeq) << 32 | logic->dwLogicTcpConnId;
    if (!NPC_F_NXTP_RESOLVER_Request(t->pResolver, key, ipaddr)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_NXTP_RESOLVER_Request fail.", 2);
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, false);
      return nullptr;
    }
    logic->bResolving = 1;
    return logic;
  }
  if (!NPC_F_NXTP_MC_SDDC_StartConnect(t, ctx, logic)) {
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, false);
    return nullptr;
  }
  return logic;
}

namespace {

// Every pass: the host names the resolver has answered. A connection still waiting for its name
// connects now; a name that did not resolve (or a connect that cannot start) ends the connection
// with the set-up failure, 8, as its final answer. An answer for a connection that is gone (the
// module closed it, the direct record was torn down) is dropped: no connection waits for it.
void resolvedTimer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  if (!t->pResolver) return;
  std::vector<NPC_S_NXTP_RESOLVED> done;
  NPC_F_NXTP_RESOLVER_TakeResults(t->pResolver, &done);
  for (const NPC_S_NXTP_RESOLVED& r : done) {
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
        NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, static_cast<uint32_t>(r.qwKey));
    if (!logic || !logic->bResolving || logic->dwResolveSeq != static_cast<uint32_t>(r.qwKey >> 32)) continue;
    logic->bResolving = 0;
    if (r.sIpaddr[0] == '\0') {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect NPC_F_SYS_SOCKET_GetNetIpAddr fail.", 2);
    } else {
      NPC_F_TEXT_CopyRaw(logic->sPeerIpaddr, sizeof logic->sPeerIpaddr, r.sIpaddr, sizeof r.sIpaddr);
      if (NPC_F_NXTP_MC_SDDC_StartConnect(t, ctx, logic)) continue;
    }
    logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_SETUP_FAIL;
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  }
}

// The outcome of a pending connect on one of the engine's TCP ports. Success answers the module
// (result 0, direct mode) and marks connection and port connected. A failure (socket engine
// result or the engine's time-out) answers 1003, deletes the connection and counts against the
// direct record, which goes, with every connection it holds, on its fourth failure.
void NPC_F_NXTP_MC_DoNetEvent_CONNECT_RESULT(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                             NPC_S_NXTP_NET_PORT_DATA* port, int result) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = portLogic(t, port);
  if (!logic) {
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
    return;
  }
  if (logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT) return;
  if (result == 0) {
    NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED, ctx->qwNowTick);
    port->iPortState = NPC_D_NXTP_PORT_STATE_CONNECTED;
    port->qwStateTick = ctx->qwNowTick;
    // The direct record notes where it reached; a device record reached over the servers keeps
    // the link's own address (its keep-alives go there), whichever of its connections dials TCP.
    NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
    if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_DIRECT) {
      NPC_F_TEXT_CopyRaw(dev->sConnIpaddr, sizeof dev->sConnIpaddr, logic->sPeerIpaddr, sizeof logic->sPeerIpaddr);
      dev->usConnPort = logic->usPeerPort;
    }
    NPC_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(t, ctx, logic, 0, NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
    return;
  }
  NPC_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(t, ctx, logic, NPC_D_NXTP_CONN_RESULT_NET_FAIL,
                                                          NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
  NPC_F_LOG_SR_WriteLog("Direct Conn Dev Fail.", 2);
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
  NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);  // answered already: nothing more is sent
  if (!dev || dev->iRecordKind != NPC_D_NXTP_DEV_KIND_DIRECT) return;
  if (++dev->iDirectConnFailNum > NPC_D_NXTP_DIRECT_FAIL_MAX) {
    NPC_F_LOG_SR_WriteLog("Direct Conn Dev Fail Num > 3, Reconnect Dev.", 2);
    // The connections still on the record report a network failure.
    dev->iFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
    NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, ctx, dev);
  }
}

// The device closed (or reset) the connection: the logical connection goes (its module hears
// once); a port without one goes by itself.
void NPC_F_NXTP_MC_DoNetEvent_DISCONNECT(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                         NPC_S_NXTP_NET_PORT_DATA* port) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = portLogic(t, port);
  if (logic)
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  else
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
}

// Device data: to the module as NET_SEND_DATA (channel 0) once the connection is reported
// connected; dropped before that.
void NPC_F_NXTP_MC_DoNetEvent_DATA_TcpRecv(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                           NPC_S_NXTP_NET_PORT_DATA* port, int bUdp, const uint8_t* data, int len) {
  if (bUdp) return;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = portLogic(t, port);
  if (!logic || logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED) return;
  NPC_F_NXTP_MC_SendLogicConnRecvDataToProtocol(t, ctx, logic, 0, data, len);
}

// NET_SEND_DATA: queued on the connection's socket with the message's data class, priority 0.
int NPC_F_NXTP_MC_SDDC_SendData(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const NPC_S_PVM_NET_DATA_VIEW& d) {
  if (!NPC_F_NETCOM_SendTcpDataEx(ctx->hNetcom, logic->dwSocketPortId, reinterpret_cast<const char*>(d.pData),
                                  d.iDataLen, d.iDataType, 0, 0, 0)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA NPC_F_NETCOM_SendTcpDataEx fail.", 2);
    return 0;
  }
  return 1;
}

// NET_TCP_DISCONNECT from the module: the port goes (which closes the socket and deletes the
// connection); a connection without its port goes by itself.
void NPC_F_NXTP_MC_SDDC_Close(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                              NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (logic->dwSocketPortId) {
    NPC_S_NXTP_NET_PORT_DATA* port = NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, logic->dwSocketPortId);
    if (port && port->dwLogicTcpConnId == logic->dwLogicTcpConnId) {
      NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
      return;
    }
  }
  NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
}

NPC_S_NXTP_LOGIC_TCP_CONN_DATA* setup(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId,
                                      const NPC_S_PVM_NET_MSG_TCP_CONNECT& req, const char*, const char* devIpaddr) {
  NPC_F_LOG_SR_ShowInfoF("Request Establish Direct Logic TCP Connect.[%s:%d]", devIpaddr, req.usDevPort);
  return NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect(t, ctx, vendorId, req.dwProtConnId, devIpaddr, req.usDevPort);
}

void stats(const NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_CONN_STATS* out) {
  if (const NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDirectDevConn(t)) out->iDirectConnFailNum = dev->iDirectConnFailNum;
}

}  // namespace

const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_DIRECT_TRANSPORT = {
    &setup,
    &NPC_F_NXTP_MC_SDDC_SendData,
    &NPC_F_NXTP_MC_SDDC_Close,
    nullptr,  // a direct connection has no relay cache to clear
    nullptr,  // nor a media mode to switch
    &NPC_F_NXTP_MC_DoNetEvent_CONNECT_RESULT,
    &NPC_F_NXTP_MC_DoNetEvent_DISCONNECT,
    &NPC_F_NXTP_MC_DoNetEvent_DATA_TcpRecv,
    &resolvedTimer,
    nullptr,  // nothing beyond its socket
    &stats,
    nullptr,
};
