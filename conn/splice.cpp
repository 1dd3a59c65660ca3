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
//
// Over the device's link. One side may instead be a logical connection carried by the device's
// peer-to-peer or relayed link (the other then is a plain TCP side). The module names such a
// pair when the engine accepts the link's connection, before the device can send on it, so none
// of its bytes goes up to the module. Toward the device, the plain side is not read while about
// 1 MiB waits on the way there (the connection's reliable UDP send buffer and window, or, relayed,
// the transfer connection's queue), and read again, from the timer, once half of that has gone;
// the mark keeps room for the last read under the send buffer's own 1 MiB limit. Toward the plain
// side, a peer-to-peer connection's reliable UDP stream is not read while more than 1 MiB waits
// on the socket (the module's receive window then holds the device back); a relayed one cannot
// be held back without stopping every connection that shares the transfer connection, so its
// splice is closed, logged, once 16 MiB wait on the socket. The link's own close puts its end
// behind every byte that went before it (conn/p2p.cpp hands what waits to the reliable UDP
// module, whose FIN follows the last acknowledged byte).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_relay_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "net/netcom.h"
#include "runtime/log.h"

namespace {

// How long a closed spliced socket may take to write what waited on it.
constexpr int64_t kDrainMaxMs = 30000;
// Toward the device's link: the plain side is paused above this many waiting bytes (two reads of
// the plain side, the held bytes a claim hands over among them, still fit under the send
// buffer's 1 MiB) and read again at half of it.
constexpr int64_t kLinkPauseBytes = NPC_D_PVM_NET_SPLICE_PAUSE_BYTES - 4 * static_cast<int64_t>(NPC_D_NETCOM_READ_BUDGET);
constexpr int64_t kLinkResumeBytes = kLinkPauseBytes / 2;
// A relayed connection's splice closes once this much waits on its plain side's socket.
constexpr int64_t kRelayedBacklogMax = 16ll << 20;

// A logical connection carried by the device's peer-to-peer or relayed link.
bool isLink(const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  return logic && logic->iTransport == NPC_D_NXTP_TRANSPORT_P2P && logic->dwSocketPortId == 0;
}

bool isRelayed(const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  return isLink(logic) && NPC_F_NXTP_RELAY_PR_IsRelayed(logic->pDevConn);
}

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

// Pauses or resumes reading a side: its socket, or a peer-to-peer connection's reliable UDP
// stream, which is read at once on resuming (the module will not tell again of what it holds).
void setRead(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
             int flag) {
  logic->bSplicePaused = flag ? 0 : 1;
  if (ctx->hNetcom && logic->dwSocketPortId) NPC_F_NETCOM_SetRecvDataState(ctx->hNetcom, logic->dwSocketPortId, flag);
  if (flag && isLink(logic)) NPC_F_NXTP_P2P_PR_ReadLogic(t, ctx, logic);
}

// A paused side looked at again from the timer: a plain side paused for its link side, or a link
// side whose splice ended while it was paused.
void waitForLink(NPC_S_NXTP_CONN_TABLES* t, uint32_t sideId) {
  try {
    if (!t->pSpliceLinkWaits) t->pSpliceLinkWaits = new std::vector<uint32_t>();
    t->pSpliceLinkWaits->push_back(sideId);
  } catch (const std::bad_alloc&) {
    // Without the list the side would never be read again: nothing is paused then.
  }
}

// The other side of a splice, when the link still holds both ways.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* otherSide(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  if (!logic || !logic->dwSpliceConnId) return nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* other =
      NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logic->dwSpliceConnId);
  return other && other->dwSpliceConnId == logic->dwLogicTcpConnId ? other : nullptr;
}

// Bytes of the plain side toward its link side, through the link's transport (which holds them
// while the device has not yet accepted). Bytes that cannot be queued would leave a hole: the
// link side is closed instead, and its module ends the plain side. Above the mark, the plain
// side is not read until the timer finds room.
bool relayToLink(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* from,
                 NPC_S_NXTP_LOGIC_TCP_CONN_DATA* to, const uint8_t* data, int len) {
  const NPC_S_NXTP_TRANSPORT* tr = NPC_F_NXTP_CONN_PR_Transport(to->iTransport);
  NPC_S_PVM_NET_DATA_VIEW d{};
  d.dwLogicTcpConnId = to->dwLogicTcpConnId;
  d.pData = data;
  d.iDataLen = len;
  d.iDataLenField = len;
  if (!tr || !tr->pfnSend || !tr->pfnSend(t, ctx, to, d)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SPLICE NPC_F_NXTP_MC_SendDataToDev fail, close.", 2);
    if (tr && tr->pfnClose)
      tr->pfnClose(t, ctx, to);
    else
      NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, to, true);
    return true;
  }
  to->qwSentBytes += static_cast<uint64_t>(len);
  if (!from->bSplicePaused && NPC_F_NXTP_P2P_PR_WaitingToward(ctx, to) > kLinkPauseBytes) {
    setRead(t, ctx, from, 0);
    waitForLink(t, from->dwLogicTcpConnId);
  }
  return true;
}

// A relayed connection's bytes outran its plain side's reader by 16 MiB. The transfer
// connection cannot be paused for one of the connections it carries, so the pair ends: the
// plain side at once (what waits there is dropped with it) and the link side with its end to
// the device; the module hears of both.
void closeRelayedBacklog(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                         NPC_S_NXTP_LOGIC_TCP_CONN_DATA* link, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* plain) {
  NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SPLICE relayed connection backlog over 16 MiB, close.", 2);
  const uint32_t linkId = link->dwLogicTcpConnId;
  plain->bSpliced = 0;  // not drained: the reader is what fell behind
  const NPC_S_NXTP_TRANSPORT* tr = NPC_F_NXTP_CONN_PR_Transport(plain->iTransport);
  if (tr && tr->pfnClose)
    tr->pfnClose(t, ctx, plain);
  else
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, plain, true);
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* still = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, linkId);
  if (!still) return;
  const NPC_S_NXTP_TRANSPORT* ltr = NPC_F_NXTP_CONN_PR_Transport(still->iTransport);
  if (ltr && ltr->pfnClose)
    ltr->pfnClose(t, ctx, still);
  else
    NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(t, ctx, still, true);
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
  // A plain side is a connected TCP connection; a link side (at most one) may still be on its way
  // up, so that it is spliced before the device can send on it.
  auto plain = [&](NPC_S_NXTP_LOGIC_TCP_CONN_DATA* x) {
    return x->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED && splicePort(t, x) != nullptr;
  };
  auto link = [&](NPC_S_NXTP_LOGIC_TCP_CONN_DATA* x) {
    return isLink(x) && x->iLogicConnState >= NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN &&
           x->iLogicConnState <= NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED;
  };
  const bool ok = a && b && a != b && a->dwVendorId == vendorId && b->dwVendorId == vendorId && !a->dwSpliceConnId &&
                  !b->dwSpliceConnId && ((plain(a) && (plain(b) || link(b))) || (link(a) && plain(b)));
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
  if (isLink(to)) return relayToLink(t, ctx, from, to, data, len);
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
  if (isRelayed(from)) {
    if (queuedOn(ctx, to->dwSocketPortId) > kRelayedBacklogMax) closeRelayedBacklog(t, ctx, from, to);
    return true;
  }
  if (!from->bSplicePaused && queuedOn(ctx, to->dwSocketPortId) > NPC_D_PVM_NET_SPLICE_PAUSE_BYTES) setRead(t, ctx, from, 0);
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
  if (source && source->bSplicePaused && queuedOn(ctx, port->dwPortId) <= 0) setRead(t, ctx, source, 1);
}

// A connection leaves: its other side is unlinked and, if it was paused, read again.
void NPC_F_NXTP_SPLICE_PR_Unlink(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                 NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* other = otherSide(t, logic);
  logic->dwSpliceConnId = 0;
  if (!other) return;
  other->dwSpliceConnId = 0;
  if (!other->bSplicePaused) return;
  // A link side is read again from the timer pass, not in the middle of this deletion: reading
  // hands its bytes to the module at once.
  if (isLink(other))
    waitForLink(t, other->dwLogicTcpConnId);
  else
    setRead(t, ctx, other, 1);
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

// Every pass: a plain side paused for its link side is read again once half the mark has gone
// toward the device; a side whose splice ended meanwhile (a link side, left paused by the unlink)
// is read again now. Resuming a plain side reads its socket later, in the socket pass; resuming a
// link side reads it here, which may list more sides: the list is walked by index.
void NPC_F_NXTP_SPLICE_PR_LinkTimer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  std::vector<uint32_t>* waits = t->pSpliceLinkWaits;
  if (!waits || waits->empty()) return;
  size_t keep = 0;
  for (size_t i = 0; i < waits->size(); ++i) {
    const uint32_t id = (*waits)[i];
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* side = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, id);
    if (!side || !side->bSplicePaused) continue;
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* link = otherSide(t, side);
    if (!link || NPC_F_NXTP_P2P_PR_WaitingToward(ctx, link) <= kLinkResumeBytes)
      setRead(t, ctx, side, 1);
    else
      (*waits)[keep++] = id;
  }
  waits->resize(keep);
}

void NPC_F_NXTP_SPLICE_PR_Destroy(NPC_S_NXTP_CONN_TABLES* t) {
  delete t->pSpliceLinkWaits;
  t->pSpliceLinkWaits = nullptr;
}
