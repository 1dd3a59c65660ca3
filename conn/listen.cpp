// The listen transport: local listening TCP ports that modules ask for (NET_TCP_LISTEN), and the
// connections those listeners accept, each a logical connection of the module that asked.
//
// A listener binds 127.0.0.1 unless its module names another address, so that nothing beyond
// this host reaches it by default. The engine's id of a listener is its socket's port id (tagged,
// so a stale id never matches). An accepted connection lives on the one listen record (a device
// connection of kind 3) and its socket on a network port of kind 5. The module hears of it with
// NET_TCP_ACCEPTED and claims it by answering that message with its own connection id; until the
// claim the socket is not read (what a race let in before is held on the port and handed over
// with the claim), and a connection still unclaimed after the TCP connect time-out is closed.
// From the claim on it behaves as a direct connection: NET_SEND_DATA is queued on its socket,
// received bytes go up as NET_SEND_DATA, and either side's close ends it with one
// NET_TCP_DISCONNECT to the module. Closing a listener (NET_TCP_LISTEN_CLOSED) leaves the
// connections it accepted open.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "net/sys_socket.h"
#include "runtime/log.h"
#include "runtime/text.h"

struct NPC_S_NXTP_LISTENER {
  uint32_t dwPortId;  // the listening socket: also the engine's listener id
  uint32_t dwVendorId;
  uint32_t dwProtListenId;
  unsigned short usPort;
};

struct NPC_S_NXTP_LISTEN_TABLE {
  std::vector<NPC_S_NXTP_LISTENER> tListeners;
};

namespace {

// Bytes an unclaimed connection may hold: what one read can bring before reading stops.
constexpr size_t kUnclaimedHoldMax = 2 * static_cast<size_t>(NPC_D_NETCOM_READ_BUDGET);

int deliver(const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId, uint8_t* msg, int len) {
  return ctx->pfnSendNetDataToProtocol ? ctx->pfnSendNetDataToProtocol(ctx->pUser, vendorId, msg, len) : 0;
}

void putI32(uint8_t* msg, size_t off, int32_t v) { memcpy(msg + off, &v, 4); }

// Turns a module's request in place into its response with a result.
void setResp(uint8_t* msg, int32_t result) {
  putI32(msg, offsetof(NPC_S_PVM_NET_MSG_HEAD, iMsgType), NPC_D_PVM_NET_MSG_TYPE_RESPONSE);
  putI32(msg, offsetof(NPC_S_PVM_NET_MSG_HEAD, iResult), result);
}

// Hands the response back as exactly its record (size bytes, the request having been read as at
// least that): whatever a longer request carried behind the record does not go back with it.
void answer(const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId, uint8_t* msg, size_t size) {
  putI32(msg, offsetof(NPC_S_PVM_NET_MSG_HEAD, iBodyLen), static_cast<int32_t>(size - sizeof(NPC_S_PVM_NET_MSG_HEAD)));
  deliver(ctx, vendorId, msg, static_cast<int>(size));
}

NPC_S_NXTP_LISTEN_TABLE* listenTable(NPC_S_NXTP_CONN_TABLES* t) {
  if (!t->pListen) t->pListen = new (std::nothrow) NPC_S_NXTP_LISTEN_TABLE();
  return t->pListen;
}

// The one record that holds the accepted connections, made with the first.
NPC_S_NXTP_NET_DEV_CONN_DATA* listenDevConn(NPC_S_NXTP_CONN_TABLES* t) {
  for (int i = 0; i < t->iDevConnBound; ++i) {
    NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[i];
    if (dev && dev->iRecordKind == NPC_D_NXTP_DEV_KIND_LISTEN) return dev;
  }
  return NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_LISTEN, "");
}

// The logical connection an accepted port carries, or null.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* portLogic(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_NET_PORT_DATA* port) {
  if (port->iPortKind != NPC_D_NXTP_PORT_KIND_ACCEPTED_TCP || !port->dwLogicTcpConnId) return nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, port->dwLogicTcpConnId);
  return logic && logic->dwSocketPortId == port->dwPortId ? logic : nullptr;
}

// NET_TCP_LISTEN: bind (127.0.0.1 unless the module names an address literal), listen, keep the
// listener, answer in place with the listener id and what was bound, or with result 8.
void doListen(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId, uint8_t* msg, int len,
              const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_TCP_LISTEN req;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &req)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_LISTEN iMsgLen %d < %d.", len,
                           static_cast<int>(sizeof req));
    return;
  }
  if (req.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_LISTEN iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST.", 2);
    return;
  }
  char addr[sizeof req.sBindIpaddr + 1];
  NPC_F_TEXT_CopyRaw(addr, sizeof addr, req.sBindIpaddr, sizeof req.sBindIpaddr);
  if (addr[0] == '\0') {
    // The bus's setting, or this host alone.
    in_addr a{};
    a.s_addr = ctx->dwListenIpaddr;
    if (!ctx->bListenIpaddrSet || !inet_ntop(AF_INET, &a, addr, sizeof addr))
      NPC_F_TEXT_Copy(addr, sizeof addr, NPC_D_PVM_NET_LISTEN_DEFAULT_IPADDR);
  }
  NPC_F_LOG_SR_ShowInfoF("Request Establish Listen TCP Port.[%s:%d]", addr, req.usBindPort);

  NPC_S_NXTP_LISTEN_TABLE* table = listenTable(t);
  const char* step = nullptr;
  unsigned short port = req.usBindPort;
  uint32_t portId = 0;
  if (!table) {
    step = "malloc";
  } else if (static_cast<int>(table->tListeners.size()) >= NPC_D_NXTP_LISTEN_NUM) {
    step = "no idle pos";
  } else if (strlen(addr) >= sizeof req.sBindIpaddr || !NPC_F_SYS_SOCKET_CheckIpaddr(addr) || NPC_F_SYS_SOCKET_Ipv6(addr)) {
    step = "sBindIpaddr error";  // a literal IPv4 address only: no name is looked up here
  } else if (!ctx->hNetcom || !NPC_F_NETCOM_StartTcpListenEx(ctx->hNetcom, addr, &port, &portId)) {
    step = "NPC_F_NETCOM_StartTcpListenEx";
  } else {
    try {
      table->tListeners.push_back({portId, vendorId, req.dwProtListenId, port});
    } catch (const std::bad_alloc&) {
      NPC_F_NETCOM_CloseTcpListenByPortId(ctx->hNetcom, portId);
      step = "malloc";
    }
  }
  if (step) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_LISTEN %s fail.", step);
    setResp(msg, NPC_D_NXTP_CONN_RESULT_SETUP_FAIL);
    answer(ctx, vendorId, msg, sizeof req);
    return;
  }
  setResp(msg, 0);
  putI32(msg, offsetof(NPC_S_PVM_NET_MSG_TCP_LISTEN, dwLogicListenId), static_cast<int32_t>(portId));
  char* bound = reinterpret_cast<char*>(msg + offsetof(NPC_S_PVM_NET_MSG_TCP_LISTEN, sBindIpaddr));
  memset(bound, 0, sizeof req.sBindIpaddr);
  NPC_F_TEXT_CopyRaw(bound, sizeof req.sBindIpaddr, addr, sizeof req.sBindIpaddr);
  memcpy(msg + offsetof(NPC_S_PVM_NET_MSG_TCP_LISTEN, usBindPort), &port, 2);
  answer(ctx, vendorId, msg, sizeof req);
}

// NET_TCP_LISTEN_CLOSED from the module: its listener (the engine's id at 24) closes and the
// message comes back as the response. The accepted connections stay.
void doListenClose(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId, uint8_t* msg,
                   int, const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_CONN_IDS ids;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &ids) || ids.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_LISTEN_CLOSED message error.", 2);
    return;
  }
  NPC_S_NXTP_LISTEN_TABLE* table = t->pListen;
  auto it = table ? std::find_if(table->tListeners.begin(), table->tListeners.end(),
                                 [&](const NPC_S_NXTP_LISTENER& l) {
                                   return l.dwPortId == ids.dwLogicTcpConnId && l.dwVendorId == vendorId;
                                 })
                  : std::vector<NPC_S_NXTP_LISTENER>::iterator();
  if (!table || it == table->tListeners.end()) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_LISTEN_CLOSED listener not found fail.", 2);
    return;
  }
  if (ctx->hNetcom) NPC_F_NETCOM_CloseTcpListenByPortId(ctx->hNetcom, it->dwPortId);
  table->tListeners.erase(it);
  setResp(msg, 0);
  answer(ctx, vendorId, msg, sizeof ids);
}

// NET_TCP_ACCEPTED answered by the module: the claim. The connection takes the module's id, its
// held bytes go up and its socket is read from now on. A claim for a connection that is not the
// module's, not accepted, or claimed already is ignored.
void doClaim(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t vendorId,
             const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_TCP_ACCEPTED m;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m) || m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_RESPONSE) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_ACCEPTED message error.", 2);
    return;
  }
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, m.dwLogicTcpConnId);
  NPC_S_NXTP_NET_PORT_DATA* port =
      logic ? NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, logic->dwSocketPortId) : nullptr;
  if (!logic || logic->dwVendorId != vendorId || logic->iTransport != NPC_D_NXTP_TRANSPORT_LISTEN || !port ||
      port->dwLogicTcpConnId != logic->dwLogicTcpConnId || port->iPortState != NPC_D_NXTP_PORT_STATE_CONNECTING) {
    NPC_F_LOG_SR_WriteLog(
        "NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_ACCEPTED NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId fail.",
        2);
    return;
  }
  logic->dwProtConnId = m.dwProtConnId;
  port->iPortState = NPC_D_NXTP_PORT_STATE_CONNECTED;
  port->qwStateTick = ctx->qwNowTick;
  if (!port->tRecvBuf.empty()) {
    std::vector<uint8_t> held;
    held.swap(port->tRecvBuf);
    const uint32_t id = logic->dwLogicTcpConnId;
    NPC_F_NXTP_MC_SendLogicConnRecvDataToProtocol(t, ctx, logic, 0, held.data(), static_cast<int>(held.size()));
    // The module may have closed it while taking the bytes.
    if (NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, id) != logic) return;
  }
  if (ctx->hNetcom) NPC_F_NETCOM_SetRecvDataState(ctx->hNetcom, logic->dwSocketPortId, 1);
}

// --- Transport operations ------------------------------------------------------------------------

// Never chosen for a NET_TCP_CONNECT: a listen connection is made by an accept only.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* setup(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT*, uint32_t,
                                      const NPC_S_PVM_NET_MSG_TCP_CONNECT&, const char*, const char*) {
  return nullptr;
}

int sendData(NPC_S_NXTP_CONN_TABLES*, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
             const NPC_S_PVM_NET_DATA_VIEW& d) {
  if (!NPC_F_NETCOM_SendTcpDataEx(ctx->hNetcom, logic->dwSocketPortId, reinterpret_cast<const char*>(d.pData),
                                  d.iDataLen, d.iDataType, 0, 0, 0)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA NPC_F_NETCOM_SendTcpDataEx fail.", 2);
    return 0;
  }
  return 1;
}

// NET_TCP_DISCONNECT from the module: the port goes, closing the socket and the connection.
void closeConn(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  NPC_S_NXTP_NET_PORT_DATA* port = NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, logic->dwSocketPortId);
  if (port && port->dwLogicTcpConnId == logic->dwLogicTcpConnId)
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
  else
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
}

// The only outcome an accepted port gets is the tables' connect time-out on a connection still
// unclaimed: it is closed, and its module hears NET_TCP_DISCONNECT.
void connectResult(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port,
                   int result) {
  if (result == 0 || port->iPortState != NPC_D_NXTP_PORT_STATE_CONNECTING) return;
  NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_LISTEN accepted connection not claimed, close.", 2);
  NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
}

void portClosed(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = portLogic(t, port);
  if (logic)
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  else
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
}

// Peer data: up once the module claimed the connection; before that held on the port (reading
// stopped with the accept, so at most what one read brought in the meantime).
void portData(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port, int bUdp,
              const uint8_t* data, int len) {
  if (bUdp || len <= 0) return;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = portLogic(t, port);
  if (!logic) return;
  if (port->iPortState == NPC_D_NXTP_PORT_STATE_CONNECTED) {
    NPC_F_NXTP_MC_SendLogicConnRecvDataToProtocol(t, ctx, logic, 0, data, len);
    return;
  }
  if (port->tRecvBuf.size() + static_cast<size_t>(len) > kUnclaimedHoldMax) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_LISTEN unclaimed connection data overflow, close.", 2);
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
    return;
  }
  try {
    port->tRecvBuf.insert(port->tRecvBuf.end(), data, data + len);
  } catch (const std::bad_alloc&) {
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
  }
}

NPC_S_NXTP_LISTEN_CLIENT clientOf(const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, int closed) {
  NPC_S_NXTP_LISTEN_CLIENT c{};
  c.usLocalPort = logic->usListenPort;
  NPC_F_TEXT_CopyRaw(c.sPeerIpaddr, sizeof c.sPeerIpaddr, logic->sPeerIpaddr, sizeof logic->sPeerIpaddr);
  c.usPeerPort = logic->usPeerPort;
  c.qwBytesFromClient = logic->qwRecvBytes;
  c.qwBytesToClient = logic->qwSentBytes;
  c.bClosed = closed;
  return c;
}

// An accepted connection goes: its final counts wait for the engine to take them (the oldest
// go first when nobody takes them).
void release(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT*, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  try {
    if (!t->pListenClientsDone) t->pListenClientsDone = new std::vector<NPC_S_NXTP_LISTEN_CLIENT>();
    std::vector<NPC_S_NXTP_LISTEN_CLIENT>& done = *t->pListenClientsDone;
    if (done.size() >= NPC_D_NXTP_LISTEN_CLIENT_DONE_MAX) done.erase(done.begin());
    done.push_back(clientOf(logic, 1));
  } catch (const std::bad_alloc&) {
    // The counts are a report only; the connection goes either way.
  }
}

void destroy(NPC_S_NXTP_CONN_TABLES* t) {
  delete t->pListen;  // the sockets close with the socket engine
  t->pListen = nullptr;
}

}  // namespace

void NPC_F_NXTP_LISTEN_PR_DoProtNetMsg(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                       uint32_t vendorId, uint8_t* msg, int len, const NPC_S_PVM_NET_MSG_VIEW& v) {
  switch (v.tHead.iMsgId) {
    case NET_TCP_LISTEN:
      doListen(t, ctx, vendorId, msg, len, v);
      return;
    case NET_TCP_ACCEPTED:
      doClaim(t, ctx, vendorId, v);
      return;
    case NET_TCP_LISTEN_CLOSED:
      doListenClose(t, ctx, vendorId, msg, len, v);
      return;
    default:
      return;
  }
}

// A listener accepted a connection (the event names the new socket and the listener's port).
// Reading stops until the module claims it; it becomes a logical connection on the listen
// record with its network port, and the module that owns the listener hears NET_TCP_ACCEPTED.
// A connection no listener of ours accounts for, or one that finds no room, is closed.
void NPC_F_NXTP_LISTEN_PR_DoAccept(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                   const NPC_S_NETCOM_DATA_HEAD& h) {
  if (!ctx->hNetcom) return;
  const NPC_S_NXTP_LISTENER* listener = nullptr;
  if (t->pListen)
    for (const NPC_S_NXTP_LISTENER& l : t->pListen->tListeners)
      if (l.usPort == h.usLocalPort) listener = &l;
  if (!listener) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoNetEvent_CONNECT listener not found fail.", 2);
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, h.dwPortId);
    return;
  }
  NPC_F_NETCOM_SetRecvDataState(ctx->hNetcom, h.dwPortId, 0);
  char peer[NPC_D_SYS_SOCKET_IPV4_TEXT_LEN];
  NPC_F_TEXT_CopyRaw(peer, sizeof peer, h.szPeerIpaddr, sizeof h.szPeerIpaddr);
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = listenDevConn(t);
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      dev ? NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(t, dev, listener->dwVendorId, peer, h.usPeerPort,
                                                       listener->dwProtListenId)
          : nullptr;
  if (!logic) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoNetEvent_CONNECT NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData fail.", 2);
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, h.dwPortId);
    return;
  }
  logic->iTransport = NPC_D_NXTP_TRANSPORT_LISTEN;
  logic->usListenPort = h.usLocalPort;
  logic->iConnMode = NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP;
  logic->bFinalRespSent = 1;  // no NET_TCP_CONNECT was asked, so none is answered
  NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED, ctx->qwNowTick);
  NPC_S_NXTP_NET_PORT_DATA* port =
      NPC_F_NXTP_MC_CreateNetPortData(t, ctx, h.dwPortId, 0, NPC_D_NXTP_PORT_KIND_ACCEPTED_TCP,
                                      NPC_D_NXTP_PORT_STATE_CONNECTING, NPC_D_NXTP_TRANSPORT_LISTEN);
  if (!port) {
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, h.dwPortId);
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, false);
    return;
  }
  port->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  NPC_F_TEXT_Copy(port->sPeerIpaddr, sizeof port->sPeerIpaddr, peer);
  port->usPeerPort = h.usPeerPort;
  port->usLocalPort = h.usLocalPort;
  logic->dwSocketPortId = h.dwPortId;

  NPC_S_PVM_NET_MSG_TCP_ACCEPTED m;
  NPC_F_PVM_MSG_InitNetTcpAccepted(&m, listener->dwProtListenId, logic->dwLogicTcpConnId, listener->dwPortId);
  NPC_F_TEXT_Copy(m.sPeerIpaddr, sizeof m.sPeerIpaddr, peer);
  m.usPeerPort = h.usPeerPort;
  m.usLocalPort = h.usLocalPort;
  uint8_t* msg = NPC_F_NXTP_CONN_PR_MsgBuf(t, sizeof m);
  if (!msg) return;  // unclaimed, it goes with the time-out
  memcpy(msg, &m, sizeof m);
  deliver(ctx, logic->dwVendorId, msg, static_cast<int>(sizeof m));
}

void NPC_F_NXTP_CONN_TakeListenClients(NPC_S_NXTP_CONN_TABLES* t, std::vector<NPC_S_NXTP_LISTEN_CLIENT>* open,
                                       std::vector<NPC_S_NXTP_LISTEN_CLIENT>* done) {
  if (!t) return;
  try {
    for (int d = 0; d < t->iDevConnBound; ++d) {
      const NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[d];
      if (!dev || dev->iRecordKind != NPC_D_NXTP_DEV_KIND_LISTEN || !dev->ppLogicConn || !open) continue;
      for (int i = 0; i < NPC_D_NXTP_LOGIC_CONN_NUM; ++i)
        if (const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = dev->ppLogicConn[i]) open->push_back(clientOf(logic, 0));
    }
    if (t->pListenClientsDone && done) {
      done->insert(done->end(), t->pListenClientsDone->begin(), t->pListenClientsDone->end());
      t->pListenClientsDone->clear();
    }
  } catch (const std::bad_alloc&) {
  }
}

const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_LISTEN_TRANSPORT = {
    &setup,
    &sendData,
    &closeConn,
    nullptr,  // no relay cache to clear
    nullptr,  // no media mode to switch
    &connectResult,
    &portClosed,
    &portData,
    nullptr,  // its only time rule is the tables' connect time-out
    &release,  // nothing beyond its socket but its counts
    nullptr,
    &destroy,
};
