// The LAN broadcast transport (transport 3): a module's connect to "255.255.255.255" with a device
// id. The connection first looks the device up in the engine's LAN search table for up to 2 s
// (WAIT_SEARCH_DEV): a listed device with a reachable adapter and a TCP port is dialled over TCP
// and the connection becomes a direct one (transport 1); otherwise it connects by VDC: a UDP
// socket of its own (a kind-3 port naming the connection) broadcasts VDC_CONNECT, the device's
// answer connects it, and from then on module data goes out as VDC_SEND_DATA and device data
// comes in as VDC_DEV_SEND_DATA. Every VDC datagram goes to the process-wide broadcast target of
// the LAN search, port 28450. Also the two look-ups in the LAN search table.
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "net/broadcast_addr.h"
#include "net/lan_search.h"
#include "net/vdc.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

NPC_S_NXTP_NET_DEV_CONN_DATA* findDirectDevConn(const NPC_S_NXTP_CONN_TABLES* t) {
  for (NPC_S_NXTP_NET_DEV_CONN_DATA* dev : t->pDevConns)
    if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_DIRECT) return dev;
  return nullptr;
}

NPC_H_MPI_MON_SEARCH innerSearch(const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  return ctx && ctx->pfnInnerSearch ? ctx->pfnInnerSearch(ctx->pUser) : nullptr;
}

// The logical connection a kind-3 port names, or null.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* portLogic(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_NET_PORT_DATA* port) {
  if (port->iPortKind != NPC_D_NXTP_PORT_KIND_BROADCAST_UDP || !port->dwLogicTcpConnId) return nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, port->dwLogicTcpConnId);
  return logic && logic->iTransport == NPC_D_NXTP_TRANSPORT_BROADCAST && logic->dwSocketPortId == port->dwPortId
             ? logic
             : nullptr;
}

// Sends one VDC datagram from the connection's broadcast socket to the broadcast target.
int sendBroad(const NPC_S_NXTP_CONN_CONTEXT* ctx, const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const uint8_t* d,
              int len) {
  char target[16];
  NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(target, sizeof target);
  return NPC_F_NETCOM_SendUdpData(ctx->hNetcom, logic->dwSocketPortId, target, NPC_D_MPI_MON_SEARCH_DEV_PORT,
                                  reinterpret_cast<const char*>(d), len, 0, 0, 0, 0);
}

// The connection leaves transport 3 (switched to TCP or deleted): one fewer for the timer.
void leaveBroadcast(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (logic->iTransport == NPC_D_NXTP_TRANSPORT_BROADCAST && t->iBroadcastNum > 0) --t->iBroadcastNum;
}

}  // namespace

// --- Look-ups ----------------------------------------------------------------------------------------

int NPC_F_NXTP_MC_INSS_GetLocalAddrTableBySearchDevData(const NPC_S_MPI_MON_SEARCH_DEV_DATA* entry,
                                                        NPC_S_NTS_CMN_LOCAL_ADDR_TABLE* table, char* useAddr) {
  if (useAddr) useAddr[0] = '\0';
  if (!entry || !table) return 0;
  std::memset(table, 0, sizeof *table);
  int adapters = entry->iAdapterNum;
  if (adapters > NPC_D_MPI_MON_SEARCH_ADAPTER_MAX) adapters = NPC_D_MPI_MON_SEARCH_ADAPTER_MAX;
  for (int i = 0; i < adapters && table->iIpaddrNum < 4; ++i) {
    const NPC_S_MPI_MON_SEARCH_ADAPTER& a = entry->tAdapter[i];
    if (a.sIpaddr[0] == '\0') continue;
    char* slot = table->sIpaddr[table->iIpaddrNum++];
    NPC_F_TEXT_CopyRaw(slot, 16, a.sIpaddr, sizeof a.sIpaddr);
    if (useAddr && useAddr[0] == '\0' && a.iReachState == 2) NPC_F_TEXT_Copy(useAddr, 16, slot);
  }
  table->iDevNtsUdpPort = entry->iDevNtsUdpPort;
  table->iDevPort = entry->iDevPort;
  return table->iIpaddrNum > 0 ? 1 : 0;
}

int NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(const NPC_S_NXTP_CONN_CONTEXT* ctx, const char* devId, char* addr,
                                                 unsigned short* port) {
  if (!devId || !addr || !port) return 0;
  NPC_H_MPI_MON_SEARCH search = innerSearch(ctx);
  if (!search) {
    NPC_F_LOG_SR_WriteLog(
        "NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer Fail.", 2);
    return 0;
  }
  // An id that two MAC addresses claim is not dialled on the LAN: one of them may be any host
  // answering with another device's id. The connect goes on as if the LAN had no entry.
  if (NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(search, devId)) return 0;
  int count = 0;
  NPC_S_MPI_MON_SEARCH_DEV_DATA* table = nullptr;
  if (!NPC_F_MPI_MON_CLT_GetSearchDevTable(search, &count, &table) || !table) return 0;
  for (int i = 0; i < count; ++i) {
    const NPC_S_MPI_MON_SEARCH_DEV_DATA& e = table[i];
    if (e.iDevPort == 0 || strncmp(e.sDevId, devId, sizeof e.sDevId) != 0) continue;
    const int adapters = e.iAdapterNum < NPC_D_MPI_MON_SEARCH_ADAPTER_MAX ? e.iAdapterNum : NPC_D_MPI_MON_SEARCH_ADAPTER_MAX;
    for (int k = 0; k < adapters; ++k) {
      const NPC_S_MPI_MON_SEARCH_ADAPTER& a = e.tAdapter[k];
      if (a.sIpaddr[0] == '\0' || a.iReachState != 2) continue;
      NPC_F_TEXT_CopyRaw(addr, 16, a.sIpaddr, sizeof a.sIpaddr);
      *port = e.iDevPort;
      return 1;
    }
    return 0;  // the first entry with that id and a port decides
  }
  return 0;
}

namespace {

// --- Senders ---------------------------------------------------------------------------------------

int NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_CONNECT(const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                   const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  uint8_t d[NPC_D_VDC_CONNECT_LEN];
  const int n = NPC_F_VDC_BuildRequest(d, sizeof d, NPC_D_VDC_CONNECT, logic->dwBroadRequNo, logic->sBroadDevId, 0,
                                       nullptr, 0);
  if (n <= 0 || !sendBroad(ctx, logic, d, n)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_CONNECT NPC_F_NETCOM_SendUdpData fail.", 2);
    return 0;
  }
  return 1;
}

// Module data as VDC_SEND_DATA datagrams of at most 1404 data bytes each, in order: the socket
// engine sends at most 1460 bytes a datagram, so a longer one would leave cut into pieces that
// carry no head. 1 when every piece was queued.
int NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_SEND_DATA(const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                     const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const uint8_t* data,
                                                     int len) {
  uint8_t d[NPC_D_VDC_DATA_HEAD_LEN + NPC_D_NXTP_BROAD_MAX_SEND_DATA_LEN];
  int off = 0;
  do {
    const int piece = len - off < NPC_D_NXTP_BROAD_MAX_SEND_DATA_LEN ? len - off : NPC_D_NXTP_BROAD_MAX_SEND_DATA_LEN;
    const int n = NPC_F_VDC_BuildRequest(d, sizeof d, NPC_D_VDC_SEND_DATA, logic->dwBroadRequNo, logic->sBroadDevId,
                                         logic->dwBroadDevConnId, data + off, piece);
    if (n <= 0 || !sendBroad(ctx, logic, d, n)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_SEND_DATA NPC_F_NETCOM_SendUdpData fail.", 2);
      return 0;
    }
    off += piece;
  } while (off < len);
  return 1;
}

int NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_DISCONNECT(const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                      const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  uint8_t d[NPC_D_VDC_DISCONNECT_LEN];
  const int n = NPC_F_VDC_BuildRequest(d, sizeof d, NPC_D_VDC_DISCONNECT, logic->dwBroadRequNo, logic->sBroadDevId,
                                       logic->dwBroadDevConnId, nullptr, 0);
  if (n <= 0 || !sendBroad(ctx, logic, d, n)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_DISCONNECT NPC_F_NETCOM_SendUdpData fail.", 2);
    return 0;
  }
  return 1;
}

// --- Set-up and the steps ----------------------------------------------------------------------------

// The request's device id is kept with the connection: every broadcast connection hangs on the
// one direct record, whose own device id is empty.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* NPC_F_NXTP_MC_SDDC_SetupBroadcastDevConnect(NPC_S_NXTP_CONN_TABLES* t,
                                                                            const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                                            uint32_t vendorId, uint32_t protConnId,
                                                                            const char* devId) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDirectDevConn(t);
  if (!dev) dev = NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_DIRECT, "");
  if (!dev) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupBroadcastDevConnect NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData fail.",
                          2);
    return nullptr;
  }
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(
      t, dev, vendorId, NPC_D_PVM_NET_BROADCAST_IPADDR, NPC_D_MPI_MON_SEARCH_DEV_PORT, protConnId);
  if (!logic) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SDDC_SetupBroadcastDevConnect NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData fail.",
                          2);
    return nullptr;
  }
  logic->iTransport = NPC_D_NXTP_TRANSPORT_BROADCAST;
  ++t->iBroadcastNum;
  logic->iConnMode = NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP;
  NPC_F_TEXT_Copy(logic->sBroadDevId, sizeof logic->sBroadDevId, devId);
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT, ctx->qwNowTick);
  logic->iLogicSubConnState = NPC_D_NXTP_LOGIC_SUB_STATE_WAIT_SEARCH_DEV;
  logic->qwSubStateTick = ctx->qwNowTick;
  logic->qwLastSearchTick = 0;
  if (!innerSearch(ctx)) {
    NPC_F_LOG_SR_WriteLog(
        "NPC_F_NXTP_MC_SDDC_SetupBroadcastDevConnect NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer fail.", 2);
    // Silently: the caller answers the module once, with the set-up failure.
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, false);
    return nullptr;
  }
  return logic;
}

// The broadcast connect: a UDP socket of the connection's own, broadcast on, registered as a
// kind-3 port naming it; a fresh request number and VDC_CONNECT; then waiting for the answer.
int NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                               NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  unsigned short localPort = 0;
  uint32_t portId = 0;
  if (!ctx->hNetcom || !NPC_F_NETCOM_StartUdpListen(ctx->hNetcom, &localPort, &portId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow NPC_F_NETCOM_StartUdpListen fail.", 2);
    return 0;
  }
  if (portId == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow dwBroadcastUdpPortId fail.", 2);
    return 0;
  }
  if (!NPC_F_NETCOM_SetBroadcastFlag(ctx->hNetcom, portId, 1)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow NPC_F_NETCOM_SetBroadcastFlag fail.", 2);
    NPC_F_NETCOM_CloseUdpListenByPortId(ctx->hNetcom, portId);
    return 0;
  }
  NPC_S_NXTP_NET_PORT_DATA* port =
      NPC_F_NXTP_MC_CreateNetPortData(t, ctx, portId, 1, NPC_D_NXTP_PORT_KIND_BROADCAST_UDP,
                                      NPC_D_NXTP_PORT_STATE_CONNECTED, NPC_D_NXTP_TRANSPORT_BROADCAST);
  if (!port) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow NPC_F_NXTP_MC_CreateNetPortData fail.", 2);
    NPC_F_NETCOM_CloseUdpListenByPortId(ctx->hNetcom, portId);
    return 0;
  }
  port->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  port->usLocalPort = localPort;
  NPC_F_TEXT_CopyRaw(port->sPeerIpaddr, sizeof port->sPeerIpaddr, logic->sPeerIpaddr, sizeof logic->sPeerIpaddr);
  port->usPeerPort = logic->usPeerPort;
  logic->dwSocketPortId = portId;
  logic->dwBroadRequNo = NPC_F_SYS_RANDOM_Next32() + NPC_F_SYS_GetTickCount();
  if (!NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_CONNECT(ctx, logic)) {
    NPC_F_LOG_SR_WriteLog(
        "NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_CONNECT fail.", 2);
    logic->dwSocketPortId = 0;
    port->dwLogicTcpConnId = 0;
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
    return 0;
  }
  logic->iLogicSubConnState = 0;
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT, ctx->qwNowTick);
  return 1;
}

// The listed device is dialled over TCP: from here the connection is a direct one.
int switchToTcp(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
                const char* addr, unsigned short port) {
  leaveBroadcast(t, logic);
  logic->iTransport = NPC_D_NXTP_TRANSPORT_DIRECT;
  logic->iLogicSubConnState = 0;
  NPC_F_TEXT_Copy(logic->sPeerIpaddr, sizeof logic->sPeerIpaddr, addr);
  logic->usPeerPort = port;
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT, ctx->qwNowTick);
  uint32_t portId = 0;
  if (!ctx->hNetcom || !NPC_F_NETCOM_AddTcpConnect(ctx->hNetcom, addr, port, &portId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV NPC_F_NETCOM_AddTcpConnect fail.", 2);
    return 0;
  }
  NPC_S_NXTP_NET_PORT_DATA* netPort = NPC_F_NXTP_MC_CreateNetPortData(
      t, ctx, portId, 0, NPC_D_NXTP_PORT_KIND_DIRECT_TCP, NPC_D_NXTP_PORT_STATE_CONNECTING, NPC_D_NXTP_TRANSPORT_DIRECT);
  if (!netPort) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV NPC_F_NXTP_MC_CreateNetPortData fail.",
                          2);
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, portId);
    return 0;
  }
  netPort->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  NPC_F_TEXT_CopyRaw(netPort->sPeerIpaddr, sizeof netPort->sPeerIpaddr, logic->sPeerIpaddr, sizeof logic->sPeerIpaddr);
  netPort->usPeerPort = port;
  logic->dwSocketPortId = portId;
  return 1;
}

// One step of a connection in WAIT_SEARCH_DEV: within 2 s, at most every 200 ms, the search
// table is read for the device; a listed device with a reachable adapter and a TCP port is
// dialled over TCP; a listed device without one, or 2 s without an entry, connects by VDC.
void NPC_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                          NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  const int64_t now = ctx->qwNowTick;
  const bool searching = now - logic->qwSubStateTick < NPC_D_NXTP_BROAD_SEARCH_WAIT_MS;
  const NPC_S_MPI_MON_SEARCH_DEV_DATA* entry = nullptr;
  if (searching) {
    if (logic->qwLastSearchTick != 0 && now - logic->qwLastSearchTick < NPC_D_NXTP_BROAD_SEARCH_STEP_MS) return;
    logic->qwLastSearchTick = now != 0 ? now : 1;
    NPC_H_MPI_MON_SEARCH search = innerSearch(ctx);
    int count = 0;
    NPC_S_MPI_MON_SEARCH_DEV_DATA* table = nullptr;
    if (search && NPC_F_MPI_MON_CLT_GetSearchDevTable(search, &count, &table) && table) {
      for (int i = 0; i < count && !entry; ++i)
        if (table[i].iAdapterNum > 0 && strncmp(table[i].sDevId, logic->sBroadDevId, sizeof table[i].sDevId) == 0)
          entry = &table[i];
    }
    if (!entry) return;  // look again at the next step
    // Two MAC addresses claim the id: no direct dial to either; connect by VDC at once, as for
    // an entry without a usable address.
    if (NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(search, logic->sBroadDevId)) entry = nullptr;
  }
  if (searching && entry) {
    NPC_S_NTS_CMN_LOCAL_ADDR_TABLE addrs;
    char useAddr[16] = "";
    NPC_F_NXTP_MC_INSS_GetLocalAddrTableBySearchDevData(entry, &addrs, useAddr);
    if (useAddr[0] != '\0' && addrs.iDevPort != 0) {
      if (!switchToTcp(t, ctx, logic, useAddr, addrs.iDevPort)) {
        logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
        NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      }
      return;
    }
  }
  if (!NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow(t, ctx, logic)) {
    NPC_F_LOG_SR_WriteLog(
        "NPC_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV NPC_F_NXTP_MC_BU_StartBroadcastConnDevFlow fail.", 2);
    logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  }
}

void reapLingering(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx);
void closeConn(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
               bool notify);

// Every pass, for each connection on transport 3: the search step, and the end of a VDC connect
// that has waited 30 s for the device (1003).
void NPC_F_NXTP_MC_BU_DoBroadConnState(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  if (t->iBroadcastLingerNum > 0) reapLingering(t, ctx);
  if (t->iBroadcastNum <= 0) return;
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = findDirectDevConn(t);
  if (!dev || !dev->ppLogicConn) return;
  const int devSlot = dev->iSlotIndex;
  for (int i = 0; i < NPC_D_NXTP_LOGIC_CONN_NUM && t->iBroadcastNum > 0; ++i) {
    if (t->pDevConns[devSlot] != dev) return;  // the record went with a failure
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = dev->ppLogicConn[i];
    if (!logic || logic->iTransport != NPC_D_NXTP_TRANSPORT_BROADCAST) continue;
    if (logic->iLogicSubConnState == NPC_D_NXTP_LOGIC_SUB_STATE_WAIT_SEARCH_DEV) {
      NPC_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV(t, ctx, logic);
    } else if (logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT &&
               ctx->qwNowTick - logic->qwStateTick >= NPC_D_NXTP_BROAD_CONN_TIMEOUT_MS) {
      NPC_F_LOG_SR_WriteLog("VDC Direct Connect Fail.", 2);
      logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
    }
  }
}

// --- Datagrams of a kind-3 port ----------------------------------------------------------------------

void NPC_F_NXTP_MC_DoBroadcastUdpPortRecvData(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                              NPC_S_NXTP_NET_PORT_DATA* port, int bUdp, const uint8_t* data, int len) {
  if (!bUdp) return;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = portLogic(t, port);
  if (!logic) return;
  NPC_S_VDC_DATAGRAM d;
  if (!NPC_F_VDC_ParseDatagram(data, len, &d)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_DoBroadcastUdpPortRecvData drop datagram of %d bytes.", len);
    return;
  }
  const bool sameDev = strncmp(d.sDevId, logic->sBroadDevId, sizeof logic->sBroadDevId) == 0;
  switch (d.ucType) {
    case NPC_D_VDC_CONNECT:
      if (logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT || d.ucAnswerFlag != 1 ||
          !sameDev || d.dwRequNo != logic->dwBroadRequNo)
        return;
      if (d.iResult == 0) {
        logic->dwBroadDevConnId = d.dwConnId;
        NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED, ctx->qwNowTick);
        if (!NPC_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(t, ctx, logic, 0,
                                                                     NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP)) {
          // Nobody learnt of the connection, so nobody would ever use or close it: it goes now,
          // silently, and the device hears VDC_DISCONNECT.
          NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoBroadcastUdpPortRecvData connect answer not delivered.", 2);
          closeConn(t, ctx, logic, false);
        }
        return;
      }
      NPC_F_LOG_SR_WriteLog("VDC Direct Connect Fail.", 2);
      NPC_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(t, ctx, logic, NPC_D_NXTP_CONN_RESULT_NET_FAIL,
                                                              NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      return;
    case NPC_D_VDC_DEV_DISCONNECT:
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_BU_DoBroadData_VDC_DEV_DISCONNECT.", 2);
      if (!sameDev || d.dwConnId != logic->dwBroadDevConnId) return;
      logic->iLogicConnFailCode = NPC_D_NXTP_CONN_RESULT_NET_FAIL;
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
      return;
    case NPC_D_VDC_DEV_SEND_DATA:
      if (d.iDataLen <= 0 || !sameDev || d.dwConnId != logic->dwBroadDevConnId ||
          logic->iLogicConnState != NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED)
        return;
      NPC_F_NXTP_MC_SendLogicConnRecvDataToProtocol(t, ctx, logic, 0, data + d.iDataOffset, d.iDataLen);
      return;
    default:
      return;
  }
}

// --- The module's messages -----------------------------------------------------------------------------

// NET_SEND_DATA: nothing goes out before the broadcast socket exists, and that counts as sent.
int sendData(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
             const NPC_S_PVM_NET_DATA_VIEW& v) {
  if (!logic->dwSocketPortId) return 1;
  return NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_SEND_DATA(ctx, logic, v.pData, v.iDataLen);
}

// NET_TCP_DISCONNECT: VDC_DISCONNECT to the device (when there is a socket), then the connection
// goes and its module hears once (notify; not when the module could not be reached at all).
// The datagram is only queued, so the socket outlives the connection: its port, no longer naming
// the connection, lingers until the queue is empty (at most 1 s) and then goes.
void closeConn(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
               bool notify) {
  if (logic->dwSocketPortId && NPC_F_NXTP_MC_BU_SendBroadRequData_VDC_DISCONNECT(ctx, logic)) {
    NPC_S_NXTP_NET_PORT_DATA* port = NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, logic->dwSocketPortId);
    if (port && port->dwLogicTcpConnId == logic->dwLogicTcpConnId) {
      port->dwLogicTcpConnId = 0;
      port->qwStateTick = ctx->qwNowTick;
      logic->dwSocketPortId = 0;
      ++t->iBroadcastLingerNum;
    }
  }
  NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, notify);
}

void closeByModule(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                   NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  closeConn(t, ctx, logic, true);
}

// Lingering kind-3 ports go once their queue is empty, or after 1 s.
void reapLingering(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  for (int i = 0; i < NPC_D_NXTP_NET_PORT_NUM && t->iBroadcastLingerNum > 0; ++i) {
    NPC_S_NXTP_NET_PORT_DATA* port = t->pPorts[i];
    if (!port || port->iPortKind != NPC_D_NXTP_PORT_KIND_BROADCAST_UDP || port->dwLogicTcpConnId) continue;
    if (ctx->hNetcom && NPC_F_NETCOM_QuerySendQueueSize(ctx->hNetcom, port->dwPortId) > 0 &&
        ctx->qwNowTick - port->qwStateTick < 1000)
      continue;
    --t->iBroadcastLingerNum;
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
  }
}

NPC_S_NXTP_LOGIC_TCP_CONN_DATA* setup(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId,
                                      const NPC_S_PVM_NET_MSG_TCP_CONNECT& req, const char* devId, const char*) {
  NPC_F_LOG_SR_ShowInfo("Request Establish BroadCast Dev Connect.");
  return NPC_F_NXTP_MC_SDDC_SetupBroadcastDevConnect(t, ctx, vendorId, req.dwProtConnId, devId);
}

// The connection is deleted (its broadcast port, named by dwSocketPortId, went already).
void release(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT*, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  leaveBroadcast(t, logic);
  logic->iTransport = NPC_D_NXTP_TRANSPORT_NONE;
}

}  // namespace

const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_BROADCAST_TRANSPORT = {
    &setup,
    &sendData,
    &closeByModule,
    nullptr,  // no relay cache
    nullptr,  // no media mode
    nullptr,  // UDP: no connect result
    nullptr,  // nor a close by the peer
    &NPC_F_NXTP_MC_DoBroadcastUdpPortRecvData,
    &NPC_F_NXTP_MC_BU_DoBroadConnState,
    &release,
    nullptr,
    nullptr,
};
