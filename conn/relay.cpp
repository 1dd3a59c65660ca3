// The relay: a device record of kind 2 that cannot be reached peer-to-peer is carried through a
// transfer server. The record asks the UST server for one (STCP_REQU_SETUP_TCP_TRANS_CONNECT on
// the logged-in link, state 6), opens a TCP connection to the address in the answer (network
// port kind 4, state 7), attaches it to the device's session with TRSP_HMA_SETUP_TCP_CONNECT
// (state 8), and once the transfer server accepts, the link is established (state 9): every
// logical connection of the record speaks its STCP_ packets on that one TCP connection, framed
// as service packets, through the same handlers as a peer-to-peer link (conn/p2p.cpp).
//
// Time rules: states 6 to 8 end after 60 seconds, as the wait for the set-up answer does; an
// established relay that carries nothing for 120 seconds goes, and STCP_ACTIVE_MSG keeps it
// alive every 30 seconds. Every packet from the relay counts as traffic, the answers to our own
// STCP_ACTIVE_MSG included.
//
// Failures: a refused relay answer, a failed or timed-out transfer connect, a refused attach, a
// closed transfer connection, a bad frame on it and the loss of the server link all tear the
// record down, and its logical connections end with 1003, so no later request can join a record
// that will never be answered.
//
// Checks on what arrives: the relay answer only at its full length, by session id and flag; the
// transfer stream only in whole service packets (a bad frame head ends the link); STCP_ packets
// only when they name a logical connection of this record.
//
// Everything runs on the engine's work thread.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "conn/nxtp_conn_pr.h"
#include "conn/nxtp_relay_pr.h"
#include "conn/nxtp_transport_pr.h"
#include "conn/nxtp_wire_pr.h"
#include "conn/ust_link.h"
#include "net/packet_ed.h"
#include "net/service_packet.h"
#include "net/sys_socket.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

// Time rules (monotonic milliseconds).
constexpr int64_t kRelayFlowWaitMs = 60000;
constexpr int64_t kRelayAttachIdleMs = 5000;  // an attach wait nobody waits on, from this age
constexpr int64_t kRelaySilenceMs = 120000;
constexpr int64_t kActiveEveryMs = 30000;

// Body sizes.
constexpr uint32_t kTransRequBodyLen = 252;
constexpr uint32_t kTransAnswerMinLen = 252;  // through the server value at 248
constexpr uint32_t kAttachBodyLen = 200;
constexpr uint32_t kAttachSessionEnd = 72;    // an attach answer that carries the session id
constexpr uint32_t kActiveBodyLen = 32;

using namespace nxtp_wire;

void fail(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  NPC_F_NXTP_P2P_PR_Teardown(t, ctx, dev, NPC_D_NXTP_CONN_RESULT_NET_FAIL);
}

// The relayed record a transfer port serves, or null when it is gone (or serves another port).
NPC_S_NXTP_NET_DEV_CONN_DATA* devOfPort(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_NET_PORT_DATA* port) {
  const uint32_t slot = port->dwLinkId & 0xFFFFu;
  if (slot >= static_cast<uint32_t>(NPC_D_NXTP_DEV_CONN_NUM)) return nullptr;
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[slot];
  return dev && dev->dwNxtpNetDevPosId == port->dwLinkId && NPC_F_NXTP_RELAY_PR_IsRelayed(dev) &&
                 dev->tP2p.dwTransPortId == port->dwPortId
             ? dev
             : nullptr;
}

// Whether the record with this id still stands, relayed, on this transfer port.
bool stillThere(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_NET_DEV_CONN_DATA* dev, uint32_t devId, uint32_t portId) {
  const uint32_t slot = devId & 0xFFFFu;
  return slot < static_cast<uint32_t>(NPC_D_NXTP_DEV_CONN_NUM) && t->pDevConns[slot] == dev &&
         dev->dwNxtpNetDevPosId == devId && dev->tP2p.dwTransPortId == portId &&
         NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, portId) != nullptr;
}

// One service packet on the transfer connection, encrypted with encType where the body allows.
// transId and seqNo are its transaction key: a response carries its request's.
int sendPacket(const NPC_S_NXTP_CONN_CONTEXT* ctx, const NPC_S_NXTP_NET_DEV_CONN_DATA* dev, uint32_t funcId,
               uint16_t type, uint32_t transId, int32_t result, const uint8_t* body, uint32_t bodyLen, int prio,
               int encType, uint32_t seqNo = 0) {
  if (!ctx->hNetcom || dev->tP2p.dwTransPortId == 0) return 0;
  std::vector<uint8_t> pkt;
  if (!nxtp_wire::buildPacket(&pkt, funcId, type, transId, result, body, bodyLen, encType, seqNo)) return 0;
  if (!NPC_F_NETCOM_SendTcpDataEx(ctx->hNetcom, dev->tP2p.dwTransPortId, reinterpret_cast<const char*>(pkt.data()),
                                  static_cast<int>(pkt.size()), 0, prio, 0, 0)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SendDataToDev NPC_F_NETCOM_SendTcpDataEx fail.", 2);
    return 0;
  }
  return 1;
}

// The transfer server accepted the attach: the link stands and every waiting logical
// connection sends its STCP_TCP_CONNECT.
void establish(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  NPC_F_LOG_SR_ShowInfo("TCP Trans Connect Success, Start Logic Tcp Connect.");
  NPC_F_NXTP_P2P_PR_SetFlow(dev, NPC_D_NXTP_DEV_CONN_FLOW_ESTABLISHED, ctx->qwNowTick);
  dev->tP2p.qwLastTrafficTick = ctx->qwNowTick;
  dev->tP2p.qwLastActiveSendTick = ctx->qwNowTick;
  if (!dev->ppLogicConn) return;
  const int slot = dev->iSlotIndex;
  for (int i = 0; i < NPC_D_NXTP_LOGIC_CONN_NUM && t->pDevConns[slot] == dev; ++i) {
    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = dev->ppLogicConn[i];
    if (logic && logic->iLogicConnState == NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN)
      NPC_F_NXTP_P2P_PR_StartLogicTcpConnect(t, ctx, logic);
  }
}

// One whole packet from the transfer server (opened: unscrambled, body within the packet).
void onPacket(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_DEV_CONN_DATA* dev,
              const uint8_t* pkt, uint32_t size) {
  std::vector<uint8_t> plain;
  NPC_S_SMP_COM_PACKET_HEAD h;
  const uint8_t* body = nullptr;
  if (!nxtp_wire::readPacket(pkt, size, "NPC_F_NXTP_MC_DTT_DoRecvData NPC_F_ED_DecNetPacket fail.", &plain, &h, &body))
    return;
  const uint32_t len = h.dwBodyLen;
  const bool request = h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_REQU;
  if (h.dwFuncId == GCOM_HEARTBEAT) {
    // A heartbeat request goes back as the very packet: its whole head (transaction key and
    // result) and body, only the type set to response.
    if (request)
      sendPacket(ctx, dev, GCOM_HEARTBEAT, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, h.iResult, body, len, 0, 0,
                 h.dwSeqNo);
    if (dev->iDevConnFlowState == NPC_D_NXTP_DEV_CONN_FLOW_ESTABLISHED) dev->tP2p.qwLastTrafficTick = ctx->qwNowTick;
    return;
  }
  if (dev->iDevConnFlowState == NPC_D_NXTP_DEV_CONN_FLOW_RELAY_ATTACHING) {
    if (h.dwFuncId != TRSP_HMA_SETUP_TCP_CONNECT || request) return;
    if (len >= kAttachSessionEnd && get32(body + 68) != dev->tP2p.dwSessionId) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoTcpMsg_TRSP_HMA_SETUP_TCP_CONNECT session id error.", 2);
      return;
    }
    if (h.iResult != 0) {
      NPC_F_LOG_SR_WriteLogF("TCP Trans Connect Request Fail, Failure Code: %ld.", static_cast<long>(h.iResult));
      fail(t, ctx, dev);
      return;
    }
    establish(t, ctx, dev);
    return;
  }
  if (dev->iDevConnFlowState != NPC_D_NXTP_DEV_CONN_FLOW_ESTABLISHED) return;
  dev->tP2p.qwLastTrafficTick = ctx->qwNowTick;
  uint32_t idAt = 4;
  switch (h.dwFuncId) {
    case STCP_ACTIVE_MSG:
      // Echoed with the request's whole transaction key and result, the type set to response.
      if (request)
        sendPacket(ctx, dev, STCP_ACTIVE_MSG, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId, h.iResult, body,
                   std::min(len, kActiveBodyLen), 0, dev->tP2p.iLinkEncType, h.dwSeqNo);
      return;
    case STCP_TCP_CONNECT:
      idAt = 0;
      break;
    case STCP_TCP_DISCONNECT:
    case STCP_SEND_DATA:
    case STCP_REQU_CLEAR_CACHE:
      break;
    default:
      return;
  }
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = nullptr;
  if (idAt == 0) {
    logic = len >= 4 ? NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, get32(body)) : nullptr;
  } else if (len >= 8) {
    // The logical connection's id stands at 4, or at 0 from a device that writes the two ids the
    // other way round; the one whose pair of ids matches is taken.
    for (uint32_t at : {4u, 0u}) {
      NPC_S_NXTP_LOGIC_TCP_CONN_DATA* c = NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(t, get32(body + at));
      if (c && c->pDevConn == dev && NPC_F_NXTP_P2P_PR_NamesLogic(c, body, len)) {
        logic = c;
        break;
      }
    }
  }
  if (!logic || logic->pDevConn != dev) {
    ++dev->dwStrayNum;
    if (dev->qwStrayLogTick == 0 || ctx->qwNowTick - dev->qwStrayLogTick >= 1000) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_DTT_DoRecvData %x names no logical connection of the link (%u such packets).",
                             h.dwFuncId, dev->dwStrayNum);
      dev->qwStrayLogTick = ctx->qwNowTick == 0 ? 1 : ctx->qwNowTick;
      dev->dwStrayNum = 0;
    }
    return;
  }
  NPC_F_NXTP_P2P_PR_DoLogicPacket(t, ctx, logic, h, body, len);
}

// --- Socket events of the transfer port ------------------------------------------------------------

// The TCP connect to the transfer server ended: attach (state 8), or the record goes.
void connectResult(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port,
                   int result) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = devOfPort(t, port);
  if (!dev) {
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
    return;
  }
  if (dev->iDevConnFlowState != NPC_D_NXTP_DEV_CONN_FLOW_RELAY_CONNECTING) return;
  if (result != 0) {
    NPC_F_LOG_SR_WriteLogF("Connect Trans Server Fail, Failure Code: %d.", result);
    fail(t, ctx, dev);
    return;
  }
  port->iPortState = NPC_D_NXTP_PORT_STATE_CONNECTED;
  port->qwStateTick = ctx->qwNowTick;
  uint8_t b[kAttachBodyLen] = {};
  putText(b, 64, dev->tP2p.sSessionFlag);
  put32(b + 64, dev->tP2p.dwServerValue);
  put32(b + 68, dev->tP2p.dwSessionId);
  if (!sendPacket(ctx, dev, TRSP_HMA_SETUP_TCP_CONNECT, NPC_D_SMP_COM_PACKET_TYPE_REQU, dev->tP2p.dwSessionId, 0, b,
                  sizeof b, 0, NPC_D_ED_ENC_TYPE_NONE)) {
    fail(t, ctx, dev);
    return;
  }
  NPC_F_NXTP_P2P_PR_SetFlow(dev, NPC_D_NXTP_DEV_CONN_FLOW_RELAY_ATTACHING, ctx->qwNowTick);
}

// The transfer server closed the connection: the record goes at once.
void portClosed(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = devOfPort(t, port);
  if (!dev) {
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
    return;
  }
  NPC_F_LOG_SR_WriteLogF("Trans Server Conn Disconnect, Dev Conn [%s] closed.", dev->sDevId);
  fail(t, ctx, dev);
}

// Stream bytes from the transfer server, cut into service packets. The buffer is taken out of
// the port while its packets are handled, since a handler may tear the record (and the port)
// down; what is left goes back only if the port still serves the record.
void portData(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port, int bUdp,
              const uint8_t* data, int len) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = devOfPort(t, port);
  if (bUdp || !dev || len <= 0) return;
  const uint32_t devId = dev->dwNxtpNetDevPosId;
  const uint32_t portId = port->dwPortId;
  std::vector<uint8_t> buf;
  buf.swap(port->tRecvBuf);
  buf.insert(buf.end(), data, data + len);
  size_t at = 0;
  for (;;) {
    uint32_t size = 0;
    const int r = NPC_F_SMP_COM_CheckFrame(buf.data() + at, buf.size() - at, &size);
    if (r == NPC_D_SMP_COM_FRAME_NEED_MORE) break;
    if (r != NPC_D_SMP_COM_FRAME_OK || NPC_F_SMP_COM_OpenPacket(buf.data() + at, size) != NPC_D_SMP_COM_FRAME_OK) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoNetEvent_DATA_TcpRecv net head error.", 2);
      fail(t, ctx, dev);
      return;
    }
    onPacket(t, ctx, dev, buf.data() + at, size);
    at += size;
    if (!stillThere(t, dev, devId, portId)) return;
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
  port->tRecvBuf.swap(buf);
}

// States 6 to 8 end after 60 seconds. A wait for the device's attach (state 8) also ends once it
// is 5 seconds old and no logical connection waits on it any more: a device that got the relay
// offer attaches within moments, one that missed it (its site cut off while the server passed it
// on) never does, and later requests would join that dead wait until its end instead of starting
// a fresh flow that reaches the device. Younger waits stay for the next request to join, since a
// flow longer than a caller's patience completes over its retries. An established relay keeps
// itself alive.
void timer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  if (t->iDevConnNum == 0) return;
  const int64_t now = ctx->qwNowTick;
  for (int slot = 0; slot < t->iDevConnBound; ++slot) {
    NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[slot];
    if (!NPC_F_NXTP_RELAY_PR_IsRelayed(dev)) continue;
    NPC_S_NXTP_P2P_DEV_DATA& p = dev->tP2p;
    switch (dev->iDevConnFlowState) {
      case NPC_D_NXTP_DEV_CONN_FLOW_RELAY_REQUESTED:
      case NPC_D_NXTP_DEV_CONN_FLOW_RELAY_CONNECTING:
      case NPC_D_NXTP_DEV_CONN_FLOW_RELAY_ATTACHING:
        if (now - p.qwFlowTick >= kRelayFlowWaitMs) {
          NPC_F_LOG_SR_WriteLogF("Wait TCP Trans Conn TimeOut, Flow State %d.", dev->iDevConnFlowState);
          fail(t, ctx, dev);
        } else if (dev->iDevConnFlowState == NPC_D_NXTP_DEV_CONN_FLOW_RELAY_ATTACHING && dev->iLogicConnNum == 0 &&
                   now - p.qwFlowTick >= kRelayAttachIdleMs) {
          NPC_F_LOG_SR_WriteLogF("Relay Wait Abandoned, Not Logic Con, Flow State %d.", dev->iDevConnFlowState);
          fail(t, ctx, dev);
        }
        break;
      case NPC_D_NXTP_DEV_CONN_FLOW_ESTABLISHED:
        if (now - p.qwLastTrafficTick >= kRelaySilenceMs) {
          NPC_F_LOG_SR_WriteLog("P2P Con KeepAlive Test TimeOut 2.", 2);
          fail(t, ctx, dev);
          break;
        }
        if (now - p.qwLastActiveSendTick >= kActiveEveryMs) {
          uint8_t b[kActiveBodyLen];
          memset(b, 0x41, sizeof b);
          sendPacket(ctx, dev, STCP_ACTIVE_MSG, NPC_D_SMP_COM_PACKET_TYPE_REQU, 0, 0, b, sizeof b, 0, p.iLinkEncType);
          p.qwLastActiveSendTick = now;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// The relay owns no logical connections: only the socket events of its transfer ports and the
// time rules of relayed records come here.
const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_RELAY_TRANSPORT = {
    nullptr,  // never chosen for a request: relayed logical connections are transport 2
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &connectResult,
    &portClosed,
    &portData,
    &timer,
    nullptr,
    nullptr,
    nullptr,
};

void NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                   NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  NPC_F_LOG_SR_ShowInfo("NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow Start.");
  if (!NPC_F_NXTP_P2P_PR_LoggedIn(ctx) || !ctx->pfnUstSend) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow Fail, Reason: Server Unconnect.", 2);
    fail(t, ctx, dev);
    return;
  }
  dev->iNetDevConnMode = NPC_D_NXTP_DEV_CONN_MODE_RELAY;
  uint8_t b[kTransRequBodyLen] = {};
  NPC_F_NXTP_P2P_PR_PutDevAndUser(b, ctx, dev, 124);
  if (ctx->bPrivateTrans) put32(b + 156, static_cast<uint32_t>(ctx->iPrivateTrans));
  putText(b + 160, 64, dev->tP2p.sSessionFlag);
  put32(b + 224, dev->tP2p.dwSessionId);
  if (!ctx->pfnUstSend(ctx->pUser, STCP_REQU_SETUP_TCP_TRANS_CONNECT, dev->tP2p.dwSessionId, b, sizeof b)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow NPC_F_NXTP_MC_ToAuthSrvSendRequMsg fail.", 2);
    fail(t, ctx, dev);
    return;
  }
  NPC_F_NXTP_P2P_PR_SetFlow(dev, NPC_D_NXTP_DEV_CONN_FLOW_RELAY_REQUESTED, ctx->qwNowTick);
}

void NPC_F_NXTP_MC_DTT_DoTransConnectAnswer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, int32_t result,
                                            const uint8_t* b, uint32_t len) {
  if (!t || !ctx || !b) return;
  if (len < kTransAnswerMinLen) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT body %u too short.", len);
    return;
  }
  const uint32_t sessionId = get32(b + 224);
  const uint32_t slot = sessionId & 0xFFFFu;
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev =
      sessionId != 0 && slot < static_cast<uint32_t>(NPC_D_NXTP_DEV_CONN_NUM) ? t->pDevConns[slot] : nullptr;
  char flag[65];
  takeText(flag, sizeof flag, b + 160, 64);
  if (!NPC_F_NXTP_RELAY_PR_IsRelayed(dev) || dev->tP2p.dwSessionId != sessionId || flag[0] == '\0' ||
      strcmp(flag, dev->tP2p.sSessionFlag) != 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT "
                          "NPC_F_NXTP_MC_NETDEV_QueryNetDevConnDataByP2pSessionId fail.", 2);
    return;
  }
  if (dev->iDevConnFlowState != NPC_D_NXTP_DEV_CONN_FLOW_RELAY_REQUESTED) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT iDevConnFlowState error.", 2);
    return;
  }
  if (result != 0) {
    NPC_F_LOG_SR_WriteLogF("Connection failed 2，Error ID：%d.", static_cast<int>(result));
    fail(t, ctx, dev);
    return;
  }
  NPC_S_NXTP_P2P_DEV_DATA& p = dev->tP2p;
  takeText(p.sTransIpaddr, sizeof p.sTransIpaddr, b + 228, 16);
  p.usTransPort = get16(b + 244);
  p.dwServerValue = get32(b + 248);
  NPC_F_LOG_SR_ShowInfoF("Recv TCP Trans Conn Response, Start Conn Trans Server: %s:%d.", p.sTransIpaddr, p.usTransPort);
  uint32_t portId = 0;
  if (p.usTransPort == 0 || NPC_F_SYS_SOCKET_CheckIpaddr(p.sTransIpaddr) == 0 || !ctx->hNetcom ||
      !NPC_F_NETCOM_AddTcpConnect(ctx->hNetcom, p.sTransIpaddr, p.usTransPort, &portId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DTT_StartConnTransServer NPC_F_NETCOM_AddTcpConnect fail.", 2);
    fail(t, ctx, dev);
    return;
  }
  NPC_S_NXTP_NET_PORT_DATA* port = NPC_F_NXTP_MC_CreateNetPortData(
      t, ctx, portId, 0, NPC_D_NXTP_PORT_KIND_TRANSFER_TCP, NPC_D_NXTP_PORT_STATE_CONNECTING, NPC_D_NXTP_TRANSPORT_RELAY);
  if (!port) {
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, portId);
    fail(t, ctx, dev);
    return;
  }
  port->dwLinkId = dev->dwNxtpNetDevPosId;
  NPC_F_TEXT_CopyRaw(port->sPeerIpaddr, sizeof port->sPeerIpaddr, p.sTransIpaddr, sizeof p.sTransIpaddr);
  port->usPeerPort = p.usTransPort;
  p.dwTransPortId = portId;
  NPC_F_NXTP_P2P_PR_SetFlow(dev, NPC_D_NXTP_DEV_CONN_FLOW_RELAY_CONNECTING, ctx->qwNowTick);
}

int NPC_F_NXTP_MC_DTT_SendOnLogic(const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
                                  uint32_t funcId, uint16_t type, uint32_t transId, int32_t result, const uint8_t* body,
                                  uint32_t bodyLen, int prio, uint32_t seqNo) {
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = logic->pDevConn;
  if (!NPC_F_NXTP_RELAY_PR_IsRelayed(dev) || dev->iDevConnFlowState != NPC_D_NXTP_DEV_CONN_FLOW_ESTABLISHED) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SendDataToDev iNetDevConnMode error.", 2);
    return 0;
  }
  return sendPacket(ctx, dev, funcId, type, transId, result, body, bodyLen, prio, dev->tP2p.iLinkEncType, seqNo);
}

void NPC_F_NXTP_MC_DTT_ReleaseDev(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                  NPC_S_NXTP_NET_DEV_CONN_DATA* dev) {
  if (!t || !dev || dev->tP2p.dwTransPortId == 0) return;
  const uint32_t portId = dev->tP2p.dwTransPortId;
  dev->tP2p.dwTransPortId = 0;
  NPC_S_NXTP_NET_PORT_DATA* port = NPC_F_NXTP_MC_QueryNetPortDataByPortId(t, portId);
  if (port && port->iPortKind == NPC_D_NXTP_PORT_KIND_TRANSFER_TCP && port->dwLinkId == dev->dwNxtpNetDevPosId)
    NPC_F_NXTP_MC_DeleteNetPortData(t, ctx, port);
  else if (!port && ctx && ctx->hNetcom)
    NPC_F_NETCOM_CloseTcpConnect(ctx->hNetcom, portId);
}

void NPC_F_NXTP_CONN_DropRelayedDevs(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx) {
  if (!t || !ctx || t->iDevConnNum == 0) return;
  for (int slot = 0; slot < NPC_D_NXTP_DEV_CONN_NUM; ++slot) {
    NPC_S_NXTP_NET_DEV_CONN_DATA* dev = t->pDevConns[slot];
    if (!NPC_F_NXTP_RELAY_PR_IsRelayed(dev)) continue;
    NPC_F_LOG_SR_WriteLogF("Server Link Lost, Relayed Dev Conn [%s] closed.", dev->sDevId);
    NPC_F_NXTP_P2P_PR_Teardown(t, ctx, dev, dev->iFailCode != 0 ? dev->iFailCode : NPC_D_NXTP_CONN_RESULT_NET_FAIL);
  }
}
