// Dispatch of a peer-to-peer logical connection's out-of-band payloads (conn/oob_media.h) and
// the delivery of reassembled frames to the connection's module.
#include "conn/oob_media.h"

#include <cstring>
#include <utility>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/rb_udp_table.h"
#include "runtime/log.h"

namespace {

// Where a reassembled frame goes: the module of one logical connection.
struct Target {
  NPC_S_NXTP_CONN_TABLES* t;
  const NPC_S_NXTP_CONN_CONTEXT* ctx;
  uint32_t dwVendorId;
  uint32_t dwProtConnId;
  uint32_t dwLogicTcpConnId;
};

// Fills the message head in the room the list left in front of the frame and hands the whole
// to the module (NPC_F_NXTP_MC_SendUdpMediaFrameDataToProtocol). Once the module has closed the
// connection (from an earlier frame of the same piece), the rest goes nowhere.
void sendUdpMediaFrameDataToProtocol(void* user, uint8_t* msg, int len) {
  const Target* to = static_cast<const Target*>(user);
  if (!NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(to->t, to->dwLogicTcpConnId)) return;
  NPC_S_PVM_NET_MSG_FRAME_DATA head{};
  head.tHead = NPC_F_PVM_MSG_NetHead(NET_RECV_MEDIA_FRAME, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0);
  head.tHead.iBodyLen = len - static_cast<int>(sizeof(NPC_S_PVM_NET_MSG_HEAD));
  head.dwProtConnId = to->dwProtConnId;
  head.dwLogicTcpConnId = to->dwLogicTcpConnId;
  head.iDataLen = len - static_cast<int>(sizeof head);
  memcpy(msg, &head, sizeof head);
  if (!to->ctx->pfnSendNetDataToProtocol ||
      !to->ctx->pfnSendNetDataToProtocol(to->ctx->pUser, to->dwVendorId, msg, len))
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SendNetDataToProtocol NPC_F_NXTP_MC_QueryVendorDataByVendorId fail.", 2);
}

// The logical connection that owns the reliable UDP connection, or null.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* ownerOf(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t rbId) {
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(ctx->pRbUdpTable, rbId);
  if (!rec || rec->iConnType != NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC) return nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, rec->dwLogicTcpConnId);
  return logic && logic->dwRbUdpConnId == rbId ? logic : nullptr;
}

void addPiece(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
              const uint8_t* payload, int len) {
  NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD head;
  const uint8_t* data = nullptr;
  int dataLen = 0;
  if (!NPC_F_NXTP_MC_UDP_MEDIA_ParsePiece(payload, len, &head, &data, &dataLen)) return;  // too short
  // The list is held here while its frames go up: a module that closed the connection from its
  // delivery would otherwise free the list under the reassembly's feet.
  std::unique_ptr<NPC_S_NXTP_UDP_MEDIA_LIST, NPC_S_NXTP_UDP_MEDIA_LIST_DELETER> list = std::move(logic->pUdpMedia);
  if (!list) list.reset(NPC_F_NXTP_MC_UDP_MEDIA_CreateList());
  if (!list) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList malloc fail.", 2);
    return;
  }
  const uint32_t id = logic->dwLogicTcpConnId;
  Target to{t, ctx, logic->dwVendorId, logic->dwProtConnId, id};
  NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(list.get(), &head, data, dataLen, &sendUdpMediaFrameDataToProtocol, &to);
  if (NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, id) == logic && !logic->pUdpMedia)
    logic->pUdpMedia = std::move(list);
}

// NET_OOB_RECV: the ids, the length and the payload from its fifth byte on.
void sendOobToProtocol(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                       const NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, const uint8_t* payload, int len) {
  const size_t n = static_cast<size_t>(len) - 4;
  const size_t total = sizeof(NPC_S_PVM_NET_MSG_FRAME_DATA) + n;
  uint8_t* msg = NPC_F_NXTP_CONN_PR_MsgBuf(t, total);
  if (!msg) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRecvOobData malloc fail.", 2);
    return;
  }
  NPC_S_PVM_NET_MSG_FRAME_DATA head{};
  head.tHead = NPC_F_PVM_MSG_NetHead(NET_OOB_RECV, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0);
  head.tHead.iBodyLen = static_cast<int32_t>(total - sizeof(NPC_S_PVM_NET_MSG_HEAD));
  head.dwProtConnId = logic->dwProtConnId;
  head.dwLogicTcpConnId = logic->dwLogicTcpConnId;
  head.iDataLen = static_cast<int32_t>(n);
  memcpy(msg, &head, sizeof head);
  memcpy(msg + sizeof head, payload + 4, n);
  if (ctx->pfnSendNetDataToProtocol) ctx->pfnSendNetDataToProtocol(ctx->pUser, logic->dwVendorId, msg, static_cast<int>(total));
}

}  // namespace

void NPC_F_NXTP_MC_DoRecvOobData(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t rbUdpConnId,
                                 const uint8_t* payload, int len) {
  if (!t || !ctx || !payload || len < 1) return;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = ownerOf(t, ctx, rbUdpConnId);
  if (!logic) return;
  switch (payload[0]) {
    case NPC_D_NXTP_OOB_TYPE_VIDEO:
    case NPC_D_NXTP_OOB_TYPE_AUDIO:
      addPiece(t, ctx, logic, payload, len);
      return;
    case NPC_D_NXTP_OOB_TYPE_SWITCH_ACK:
      logic->bMediaSwitchPending = 0;
      return;
    case NPC_D_NXTP_OOB_TYPE_PEER_REPORT:
      return;
    default:
      if (len < NPC_D_NXTP_OOB_OTHER_MIN_LEN) return;
      sendOobToProtocol(t, ctx, logic, payload, len);
      return;
  }
}

int NPC_F_NXTP_MC_GetUdpMediaStats(NPC_S_NXTP_CONN_TABLES* t, uint32_t logicTcpConnId, NPC_S_NXTP_UDP_MEDIA_STATS* out) {
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, logicTcpConnId);
  if (!logic || !out) return 0;
  *out = NPC_S_NXTP_UDP_MEDIA_STATS{};
  if (logic->pUdpMedia) NPC_F_NXTP_MC_UDP_MEDIA_GetStats(logic->pUdpMedia.get(), out);
  return 1;
}
