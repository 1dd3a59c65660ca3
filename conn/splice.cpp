// Splices: two logical connections of a module whose bytes the engine relays to each other by
// itself (NET_TCP_SPLICE), so that a port relay's bytes do not climb through the module and
// back. Both sides are plain TCP connections (direct or accepted by a listener) of one module.
//
// Flow. Every relayed piece is queued on the other side's socket with a send-complete notice.
// When more than NPC_D_PVM_NET_SPLICE_PAUSE_BYTES wait there, the side that is ahead is no longer
// read; it is read again once its other side's queue has drained. So what waits toward a slow
// reader stays near 1 MiB per splice whatever the writer does; the kernel's socket buffers
// hold the writer back from there.
//
// Ends. A side that ends is deleted as before (its module hears NET_TCP_DISCONNECT); its other
// side is unlinked and read again (its bytes go up to the module from then on). When the module
// closes a side that was spliced while bytes still wait on its socket, the socket stays, unread
// and without its logical connection, until those bytes are written, and closes then: the end
// reaches the peer after every byte received before it. A socket whose peer never reads is
// closed after 30 s.
#include <cstring>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "net/netcom.h"
#include "runtime/log.h"

namespace {

// How long a closed spliced socket may take to write what waited on it.
constexpr int64_t kDrainMaxMs = 30000;

// The side's socket port when it is a plain TCP connection the engine can relay on, else null.
NPC_S_NXTP_NET_PORT_DATA* splicePort(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (!logic || !logic->dwSocketPortId) return nullptr;
  if (logic->iTransport != NPC_D_NXTP_TRANSPORT_DIRECT && logic->iTransport != NPC_D_NXTP_TRANSPORT_LISTEN)
    return nullptr;
  NPC_S_NXTP_NET_PORT_DATA* port = NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, logic->dwSocketPortId);
  return port && !port->bUdp && port->dwLogicTcpConnId == logic->dwLogicTcpConnId ? port : nullptr;
}

long long queuedOn(const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t portId) {
  return ctx->hNetcom ? NPC_F_NETCOM_StatSendQueueDataTotalLen(ctx->hNetcom, -1, portId) : 0;
}

void setRead(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, int flag) {
  logic->bSplicePaused = flag ? 0 : 1;
  if (ctx->hNetcom && logic->dwSocketPortId) NPC_F_NETCOM_SetRecvDataState(ctx->hNetcom, logic->dwSocketPortId, flag);
}

// The other side of a splice, when the link still holds both ways.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* otherSide(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (!logic || !logic->dwSpliceConnId) return nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* other =
      NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logic->dwSpliceConnId);
  return other && other->dwSpliceConnId == logic->dwLogicTcpConnId ? other : nullptr;
}

}  // namespace

// NET_TCP_SPLICE: links the two connections when both are the module's, connected plain TCP
// connections, distinct, and not spliced yet; answers in place with 0 or result 8.
void NPC_F_NXTP_SPLICE_PR_DoProtNetMsg(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                       uint32_t vendorId, uint8_t* msg, int len, const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_TCP_SPLICE m;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m) || m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_SPLICE message error.", 2);
    return;
  }
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* a = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, m.dwLogicTcpConnIdA);
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* b = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, m.dwLogicTcpConnIdB);
  const bool ok = a && b && a != b && a->dwVendorId == vendorId && b->dwVendorId == vendorId &&
                  a->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED &&
                  b->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED && !a->dwSpliceConnId &&
                  !b->dwSpliceConnId && splicePort(t, a) && splicePort(t, b);
  if (ok) {
    a->dwSpliceConnId = b->dwLogicTcpConnId;
    b->dwSpliceConnId = a->dwLogicTcpConnId;
    a->bSpliced = b->bSpliced = 1;
  } else {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_SPLICE connections not spliceable.", 2);
  }
  NPC_F_PVM_MSG_SetNetResp(msg, len, ok ? 0 : NPC_D_NXTP_CONN_RESULT_SETUP_FAIL);
  if (ctx->pfnSendNetDataToProtocol) ctx->pfnSendNetDataToProtocol(ctx->pUser, vendorId, msg, len);
}

// Bytes received on a spliced side go to the other side's socket. A piece that cannot be queued
// would leave a hole in the stream: the other side is closed instead (its module hears it and
// ends this side too).
bool NPC_F_NXTP_SPLICE_PR_Relay(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                NPC_S_NXTP_LOGIC_TCP_CONN_DATA* from, const uint8_t* data, int len) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* to = otherSide(t, from);
  if (!to) {
    from->dwSpliceConnId = 0;
    return false;
  }
  from->qwRecvBytes += static_cast<uint64_t>(len);
  if (!ctx->hNetcom || !NPC_F_NETCOM_SendTcpDataEx(ctx->hNetcom, to->dwSocketPortId, reinterpret_cast<const char*>(data),
                                                   len, 0, 0, 0, 1)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SPLICE NPC_F_NETCOM_SendTcpDataEx fail, close.", 2);
    const NPC_S_NXTP_TRANSPORT* tr = NPC_F_NXTP_CONN_PR_Transport(to->iTransport);
    to->bSpliced = 0;  // what waits there is not worth draining: the stream is broken
    if (tr && tr->pfnClose)
      tr->pfnClose(t, ctx, to);
    else
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, to, true);
    return true;
  }
  to->qwSentBytes += static_cast<uint64_t>(len);
  if (!from->bSplicePaused && queuedOn(ctx, to->dwSocketPortId) > NPC_D_PVM_NET_SPLICE_PAUSE_BYTES) setRead(ctx, from, 0);
  return true;
}

// A relayed piece was written. A side paused for this socket is read again once nothing waits
// on it; a closed spliced socket closes once its bytes are out.
void NPC_F_NXTP_SPLICE_PR_SendComplete(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                       NPC_S_NXTP_NET_PORT_DATA* port) {
  if (port->bDrainClose) {
    if (queuedOn(ctx, port->dwPortId) <= 0) NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
    return;
  }
  if (!port->dwLogicTcpConnId) return;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, port->dwLogicTcpConnId);
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* source = otherSide(t, logic);
  if (source && source->bSplicePaused && queuedOn(ctx, port->dwPortId) <= 0) setRead(ctx, source, 1);
}

// A connection leaves: its other side is unlinked and, if it was paused, read again.
void NPC_F_NXTP_SPLICE_PR_Unlink(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                 NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* other = otherSide(t, logic);
  logic->dwSpliceConnId = 0;
  if (!other) return;
  other->dwSpliceConnId = 0;
  if (other->bSplicePaused) setRead(ctx, other, 1);
}

// The module closes a connection that was spliced. With bytes still waiting on its socket, the
// socket is kept (unread, no longer the connection's) to write them and close after; the
// connection itself goes now, as any closed connection does.
bool NPC_F_NXTP_SPLICE_PR_CloseAfterDrain(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                          NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (!logic->bSpliced) return false;
  NPC_S_NXTP_NET_PORT_DATA* port = splicePort(t, logic);
  if (!port || queuedOn(ctx, port->dwPortId) <= 0) return false;
  port->dwLogicTcpConnId = 0;
  port->bDrainClose = 1;
  port->qwDrainTick = ctx->qwNowTick;
  if (ctx->hNetcom) NPC_F_NETCOM_SetRecvDataState(ctx->hNetcom, port->dwPortId, 0);
  logic->dwSocketPortId = 0;
  NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, logic, true);
  return true;
}

// Once a second: a draining socket whose bytes are out (the last of them may have been queued
// without a notice) or whose time ran out closes.
void NPC_F_NXTP_SPLICE_PR_DrainTimer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     NPC_S_NXTP_NET_PORT_DATA* port) {
  if (!port->bDrainClose) return;
  const bool late = ctx->qwNowTick - port->qwDrainTick >= kDrainMaxMs;
  if (late) NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SPLICE drain time out, close.", 2);
  if (late || queuedOn(ctx, port->dwPortId) <= 0) NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
}
