// The EPMY port-mapping module: see epmy_protocol.h.
//
// The camera connect (513) reaches the target over the device's "order" connection, the
// session base's, which here is the camera's own connection; with a local port it then asks the
// engine for a listener (NET_TCP_LISTEN) and answers the connect once the listener is open (2010
// when the port cannot be had). Each client the listener accepts is held unread by the engine
// until its own connection to the target is up; the module then claims it (the engine starts
// reading it) and relays what either side sends to the other. A side that ends closes the other
// after the bytes it sent before: the engine handles the module's messages in order.
#include "protocols/epmy/epmy_protocol.h"

#include <cstring>
#include <vector>

#include "bus/pvm_result.h"
#include "bus/vcp.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/text.h"

using Self = NPC_C_PVM_DP_EPMY_Protocol;

namespace {

// Listener ids carry bit 31, which no connection id of the module's tables has, so that the
// engine's messages about a client it has not yet handed over (they name the listener) are told
// apart from messages about a connection.
constexpr uint32_t kListenIdBit = 0x80000000u;

NPC_I_PVM_DevProtocol* createEpmy() { return new NPC_C_PVM_DP_EPMY_Protocol(); }
void destroyEpmy(NPC_I_PVM_DevProtocol* m) { delete static_cast<NPC_C_PVM_DP_EPMY_Protocol*>(m); }

}  // namespace

const NPC_S_PVM_ORDER_ROW NPC_C_PVM_DP_EPMY_Protocol::kOrders[] = {
    {ORDER_CAMERA_CONNECT, NPC_D_PVM_ORDER_DEV_WORK, nullptr},
    {ORDER_CAMERA_DISCONNECT, NPC_D_PVM_ORDER_DEV_WORK, nullptr},
    {ORDER_CAMERA_QUERY_CONN_MODE, NPC_D_PVM_ORDER_DEV_WORK, nullptr},
    NPC_D_PVM_DP_ORDER_ROW(ORDER_RAW_DATA, NPC_D_PVM_ORDER_DEV_WORK, DoRawData),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_Dev_PublicIpAddr, NPC_D_PVM_ORDER_DEV_WORK, DoPublicIpAddr),
};

const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_EPMY_MODULE_RECORD = {
    NPC_D_PVM_VENDOR_ID_EPMY,
    "EPMY",
    "NPC_C_PVM_DP_EPMY_Protocol",
    NPC_D_PVM_CAP_DEV_PER_CONNECT,  // each connect has its own target and its own local port
    Self::kOrders,
    static_cast<int>(sizeof Self::kOrders / sizeof Self::kOrders[0]),
    // 512 mappings (as many as the call layer has cameras, so that a port mapping server's
    // table of 256 fills before the module does), each with its camera connection; the clients'
    // connections (two each, at most 64 clients per mapping) share a pool as large as 32 busy
    // mappings need.
    512 + 32 * 2 * NPC_D_PVM_DP_EPMY_MAX_CLIENTS,
    512,
    1,
    0,
    0,
    4096,
    &createEpmy,
    &destroyEpmy,
    nullptr,
    &NPC_F_PVM_DP_SetWakeUp,
};

NPC_C_PVM_DP_EPMY_Protocol::NPC_C_PVM_DP_EPMY_Protocol() : NPC_C_PVM_DP_SessionBase(NPC_D_PVM_DP_EPMY_MODULE_RECORD) {}

// --- Connect ------------------------------------------------------------------------------------

bool Self::ParseConnect(const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT& body, NPC_S_PVM_DP_CONNECT_PARAMS* out) {
  char text[sizeof body.sConnParam + 1];
  NPC_F_TEXT_CopyRaw(text, sizeof text, body.sConnParam, sizeof body.sConnParam);
  char devId[sizeof out->tLogin.sDevId] = {};
  char addr[sizeof out->tLogin.sDevAddr] = {};
  int kind = -1, port = -1, channel = -1, localPort = -1;
  const int ok = NPC_F_MPI_MON_VCP_EPMY_GetConnParam(text, devId, sizeof devId, &kind, addr, sizeof addr, &port,
                                                      &channel, &localPort);
  const bool kindOk = kind == NPC_D_PVM_DP_EPMY_KIND_CHANNEL || kind == NPC_D_PVM_DP_EPMY_KIND_ADDRESS;
  // Kind 1 needs a port to reach; kind 0 sends the channel as the u16 connect parameter.
  const bool targetOk = kind == NPC_D_PVM_DP_EPMY_KIND_ADDRESS ? port > 0 && port <= 65535 && addr[0] != '\0'
                                                                : channel >= 0 && channel <= 65535 && devId[0] != '\0';
  if (!ok || !kindOk || !targetOk || localPort < 0 || localPort > 65535) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_EPMY_DoOrderData_ORDER_CAMERA_CONNECT NPC_F_MPI_MON_VCP_EPMY_GetConnParam fail.", 2);
    return false;
  }
  NPC_F_TEXT_Copy(out->tLogin.sDevId, sizeof out->tLogin.sDevId, devId);
  if (kind == NPC_D_PVM_DP_EPMY_KIND_ADDRESS) {
    NPC_F_TEXT_Copy(out->tLogin.sDevAddr, sizeof out->tLogin.sDevAddr, addr);
    out->tLogin.usDevPort = static_cast<uint16_t>(port);
  }
  out->iChNo = channel;
  out->iStreamNo = kind;  // the camera record carries the mapping kind in its stream field
  m_iParsedKind = kind;
  m_iParsedLocalPort = localPort;
  return true;
}

NPC_S_PVM_DP_CONN_TARGET Self::ConnTarget(const Dev* dev, int iMode) const {
  NPC_S_PVM_DP_CONN_TARGET t = NPC_C_PVM_DP_SessionBase::ConnTarget(dev, iMode);
  // The camera is in the table before the first connection is asked for; the device record's
  // own fields are filled after it (OnCameraConnect), so read the camera.
  const Cam* cam = nullptr;
  for (int i = 0; i < dev->tCameraTable.Bound() && !cam; ++i) cam = dev->tCameraTable.At(i);
  if (cam && cam->iStreamNo == NPC_D_PVM_DP_EPMY_KIND_CHANNEL) {
    t.sDevAddr = "";
    t.usDevPort = 0;
    t.usConnParam = static_cast<uint16_t>(cam->iChNo);
  }
  return t;
}

void Self::OnCameraConnect(Dev* dev, Cam* cam, const NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT&) {
  dev->iKind = m_iParsedKind;
  dev->iChannel = cam->iChNo;
  dev->usLocalPort = static_cast<uint16_t>(m_iParsedLocalPort);
}

// The camera's connection is up: without a local port the connect is answered now; with one the
// listener is asked for and the connect waits for its answer.
bool Self::OnOrderConnUp(Dev* dev, Conn*) {
  if (dev->usLocalPort == 0) {
    LoginDone(dev, 0);
    return true;
  }
  const uint32_t tag = NPC_F_SYS_RANDOM_NewTag(0, 0x7FFFu) & 0x7FFFu;
  dev->dwProtListenId = kListenIdBit | (tag << 16) | static_cast<uint32_t>(dev->iDevIndex);
  NPC_S_PVM_NET_MSG_TCP_LISTEN m;
  NPC_F_PVM_MSG_InitNetTcpListen(&m, dev->dwProtListenId, nullptr, dev->usLocalPort);
  if (!SendNetMsg(reinterpret_cast<uint8_t*>(&m), static_cast<int>(sizeof m))) return false;
  SetLoginState(dev, NPC_D_PVM_DP_EPMY_DEV_STATE_LISTENING);
  return true;
}

Self::Dev* Self::DevByListenId(uint32_t dwProtListenId) const {
  if ((dwProtListenId & kListenIdBit) == 0) return nullptr;
  Dev* dev = DevAt(static_cast<int>(dwProtListenId & 0xFFFFu));
  return dev && dev->dwProtListenId == dwProtListenId ? dev : nullptr;
}

void Self::DoListenAnswer(const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_TCP_LISTEN m;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m) || m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_RESPONSE) return;
  Dev* dev = DevByListenId(m.dwProtListenId);
  if (!dev || dev->iDevLoginState != NPC_D_PVM_DP_EPMY_DEV_STATE_LISTENING) {
    // The mapping went while the listener was being opened: close it again.
    if (m.tHead.iResult == 0) {
      NPC_S_PVM_NET_MSG_CONN_IDS c;
      NPC_F_PVM_MSG_InitNetConnIds(&c, NET_TCP_LISTEN_CLOSED, m.dwProtListenId, m.dwLogicListenId);
      SendNetMsg(reinterpret_cast<uint8_t*>(&c), static_cast<int>(sizeof c));
    }
    return;
  }
  if (m.tHead.iResult != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_EPMY_StartListen local port %u fail.", static_cast<unsigned>(dev->usLocalPort));
    LoginDone(dev, NPC_D_PVM_ERRORCODE_RES_OCCUPIED);
    return;
  }
  dev->dwLogicListenId = m.dwLogicListenId;
  dev->bListening = true;
  dev->usBoundPort = m.usBindPort;
  char bound[sizeof m.sBindIpaddr + 1];
  NPC_F_TEXT_CopyRaw(bound, sizeof bound, m.sBindIpaddr, sizeof m.sBindIpaddr);
  NPC_F_LOG_SR_ShowInfoF("EPMY Listen Local Port Success.[%s:%u]", bound, static_cast<unsigned>(m.usBindPort));
  LoginDone(dev, 0);
}

void Self::CloseListener(Dev* dev) {
  if (!dev->bListening) return;
  dev->bListening = false;
  NPC_S_PVM_NET_MSG_CONN_IDS c;
  NPC_F_PVM_MSG_InitNetConnIds(&c, NET_TCP_LISTEN_CLOSED, dev->dwProtListenId, dev->dwLogicListenId);
  SendNetMsg(reinterpret_cast<uint8_t*>(&c), static_cast<int>(sizeof c));
}

void Self::OnCameraDelete(Dev* dev, Cam*) { CloseListener(dev); }

// --- Clients ------------------------------------------------------------------------------------

int Self::ClientCount(const Dev* dev) {
  int n = 0;
  ForEachConn([&](Conn* c) {
    if (c->iDevIndex == dev->iDevIndex && c->iLogicConnType == NPC_D_PVM_DP_EPMY_CONN_TYPE_CLIENT) ++n;
  });
  return n;
}

// A client was accepted: it gets a connection to the target; the engine holds it unread until
// that connection is up and the module claims it.
void Self::DoAccepted(const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_TCP_ACCEPTED m;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m) || m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_REQUEST) return;
  Dev* dev = DevByListenId(m.dwProtConnId);
  if (!dev || !dev->bListening) {
    SendNetTcpDisconnect(m.dwProtConnId, m.dwLogicTcpConnId);
    return;
  }
  if (ClientCount(dev) >= NPC_D_PVM_DP_EPMY_MAX_CLIENTS) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_EPMY_DoNetData_NET_TCP_ACCEPTED %d clients already, close.",
                           NPC_D_PVM_DP_EPMY_MAX_CLIENTS);
    SendNetTcpDisconnect(m.dwProtConnId, m.dwLogicTcpConnId);
    return;
  }
  Conn* client = CreateConn(NPC_D_PVM_DP_EPMY_CONN_TYPE_CLIENT, dev->iDevIndex, 0);
  Conn* target = client ? CreateConn(NPC_D_PVM_DP_EPMY_CONN_TYPE_TARGET, dev->iDevIndex, 0) : nullptr;
  if (!client || !target) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_EPMY_DoNetData_NET_TCP_ACCEPTED NPC_F_PVM_EPMY_CreateLogicTcpConnData fail.", 2);
    if (client) FreeConn(client, false);
    SendNetTcpDisconnect(m.dwProtConnId, m.dwLogicTcpConnId);
    return;
  }
  client->dwProTcpConnId = m.dwLogicTcpConnId;
  client->bProTcpConnIdKnown = true;
  client->dwPeerConnId = target->dwLogicConnId;
  target->dwPeerConnId = client->dwLogicConnId;
  if (!SendNetTcpConnect(ConnTarget(dev, dev->iConnectMode), target->dwLogicConnId)) {
    FreeConn(target, false);
    FreeConn(client, true);
  }
}

// A client the engine still held (never claimed) is gone: its message names the listener.
void Self::DoUnclaimedLost(const NPC_S_PVM_NET_MSG_CONN_IDS& ids) {
  Dev* dev = DevByListenId(ids.dwProtConnId);
  if (!dev) return;
  Conn* client = nullptr;
  ForEachConn([&](Conn* c) {
    if (!client && c->iDevIndex == dev->iDevIndex && c->iLogicConnType == NPC_D_PVM_DP_EPMY_CONN_TYPE_CLIENT &&
        !c->bClaimed && c->dwProTcpConnId == ids.dwLogicTcpConnId)
      client = c;
  });
  if (!client) return;
  Conn* target = client->dwPeerConnId ? QueryConn(client->dwPeerConnId) : nullptr;
  FreeConn(client, false);
  if (target) FreeConn(target, true);
}

void Self::OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) {
  if (conn->iLogicConnType != NPC_D_PVM_DP_EPMY_CONN_TYPE_TARGET) {
    NPC_C_PVM_DP_SessionBase::OnConnResult(conn, m, iResult);
    return;
  }
  Conn* client = conn->dwPeerConnId ? QueryConn(conn->dwPeerConnId) : nullptr;
  if (iResult != 0 || !client) {
    if (iResult != 0) NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_EPMY client target connect fail %d, close client.", iResult);
    FreeConn(conn, iResult == 0);
    if (client) FreeConn(client, true);
    return;
  }
  // The target is up. The engine is asked to relay the pair itself first, so that the bytes it
  // held for the client go straight to the target with the claim and none overtakes another;
  // what the target sent before goes out ahead (the engine handles our messages in order).
  // When it cannot splice the two, the bytes come up here and are relayed below.
  NPC_S_PVM_NET_MSG_TCP_SPLICE splice{};
  splice.tHead = NPC_F_PVM_MSG_NetHead(NET_TCP_SPLICE, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0);
  splice.tHead.iBodyLen = static_cast<int32_t>(sizeof splice - sizeof splice.tHead);
  splice.dwProtConnIdA = client->dwLogicConnId;
  splice.dwLogicTcpConnIdA = client->dwProTcpConnId;
  splice.dwProtConnIdB = conn->dwLogicConnId;
  splice.dwLogicTcpConnIdB = conn->dwProTcpConnId;
  SendNetMsg(reinterpret_cast<uint8_t*>(&splice), static_cast<int>(sizeof splice));
  // The engine may read the client now.
  NPC_S_PVM_NET_MSG_TCP_ACCEPTED claim;
  Dev* dev = DevAt(conn->iDevIndex);
  NPC_F_PVM_MSG_InitNetTcpAccepted(&claim, client->dwLogicConnId, client->dwProTcpConnId,
                                   dev ? dev->dwLogicListenId : 0);
  claim.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  client->bClaimed = true;
  SendNetMsg(reinterpret_cast<uint8_t*>(&claim), static_cast<int>(sizeof claim));
}

// One side of a pair ended: the other is closed after what was relayed to it.
void Self::ClosePair(Conn* conn) {
  Conn* peer = conn->dwPeerConnId ? QueryConn(conn->dwPeerConnId) : nullptr;
  conn->dwPeerConnId = 0;
  if (!peer) return;
  peer->dwPeerConnId = 0;
  FreeConn(peer, true);
}

void Self::OnConnLost(Dev*, Conn* conn) {
  if (conn->iLogicConnType == NPC_D_PVM_DP_EPMY_CONN_TYPE_CLIENT ||
      conn->iLogicConnType == NPC_D_PVM_DP_EPMY_CONN_TYPE_TARGET) {
    ClosePair(conn);
  }
}

bool Self::OnNetMsg(uint8_t*, int, const NPC_S_PVM_NET_MSG_VIEW& v) {
  switch (v.tHead.iMsgId) {
    case NET_TCP_LISTEN:
      DoListenAnswer(v);
      return true;
    case NET_TCP_ACCEPTED:
      DoAccepted(v);
      return true;
    case NET_TCP_LISTEN_CLOSED:
      return true;
    case NET_TCP_SPLICE:
      DoSpliceAnswer(v);
      return true;
    case NET_TCP_DISCONNECT: {
      NPC_S_PVM_NET_MSG_CONN_IDS ids;
      if (!NPC_F_PVM_MSG_ReadNetFixed(v, &ids) || (ids.dwProtConnId & kListenIdBit) == 0) return false;
      DoUnclaimedLost(ids);
      return true;
    }
    default:
      return false;
  }
}

// The engine's answer to a splice: a pair it relays itself no longer passes bytes through here.
void Self::DoSpliceAnswer(const NPC_S_PVM_NET_MSG_VIEW& v) {
  NPC_S_PVM_NET_MSG_TCP_SPLICE m;
  if (!NPC_F_PVM_MSG_ReadNetFixed(v, &m) || m.tHead.iMsgType != NPC_D_PVM_NET_MSG_TYPE_RESPONSE) return;
  Conn* a = QueryConn(m.dwProtConnIdA);
  Conn* b = QueryConn(m.dwProtConnIdB);
  if (!a || !b || a->dwPeerConnId != b->dwLogicConnId) return;
  a->bSpliced = b->bSpliced = m.tHead.iResult == 0;
  if (m.tHead.iResult != 0)
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_EPMY NET_TCP_SPLICE fail, the module relays the pair.", 2);
}

// --- Bytes --------------------------------------------------------------------------------------

// What arrives is relayed as it came (the default framer hands over each arrival whole): a
// client's bytes to its target and back; the camera connection's bytes go up as 675.
void Self::OnPacket(Conn* conn, const uint8_t* pkt, int len) {
  conn->qwBytesIn += static_cast<uint64_t>(len);
  if (conn->iLogicConnType == NPC_D_PVM_DP_CONN_TYPE_ORDER) {
    if (Dev* dev = DevAt(conn->iDevIndex)) SendRawUp(dev, pkt, len);
    return;
  }
  Conn* peer = conn->dwPeerConnId ? QueryConn(conn->dwPeerConnId) : nullptr;
  if (!peer || !peer->bProTcpConnIdKnown) return;
  if (!SendNetSendData(peer->dwLogicConnId, peer->dwProTcpConnId, 0, pkt, static_cast<size_t>(len))) {
    // A lost byte would corrupt the stream: end the pair instead.
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_EPMY relay send fail, close.", 2);
    ClosePair(conn);
    FreeConn(conn, true);
  }
}

// 675 up in the form the camera's pass-through reads: camera id, 0, then a 12-byte head (0, 0,
// n) and the n bytes, in pieces of at most NPC_D_PVM_DP_EPMY_RAW_UP_MAX.
void Self::SendRawUp(Dev* dev, const uint8_t* data, int len) {
  Cam* cam = nullptr;
  ForEachCamera(dev, [&](Cam* c) {
    if (!cam && c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) cam = c;
  });
  if (!cam) return;
  std::vector<uint8_t> out;
  for (int off = 0; off < len;) {
    const int n = len - off < NPC_D_PVM_DP_EPMY_RAW_UP_MAX ? len - off : NPC_D_PVM_DP_EPMY_RAW_UP_MAX;
    NPC_S_PVM_ORDER_BODY_RAW_DATA_CUSTOM fixed{cam->dwCameraConnId, 0, 0, 0, n};
    if (NPC_F_PVM_MSG_BuildNotify(&out, ORDER_RAW_DATA, NPC_D_PVM_VENDOR_ID_EPMY, &fixed, sizeof fixed, data + off,
                                  static_cast<size_t>(n)))
      SendOrderUp(out.data(), static_cast<int>(out.size()));
    off += n;
  }
}

// --- Orders -------------------------------------------------------------------------------------

// 675 down: n bytes on the camera's connection. No answer; what cannot be sent is dropped, logged.
void Self::DoRawData(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_RAW_DATA body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_DP_NO_ANSWER)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_EPMY_DoOrderData_ORDER_RAW_DATA camera not found, dropped.", 2);
    return;
  }
  const uint8_t* data = nullptr;
  int32_t tail = 0;
  NPC_F_PVM_MSG_GetOrderBodyTail(v, sizeof body, &data, &tail);
  if (body.iDataLen < 0 || body.iDataLen > tail) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_EPMY_DoOrderData_ORDER_RAW_DATA iDataLen %d error, dropped.", body.iDataLen);
    return;
  }
  Conn* conn = OrderConn(dev);
  if (!conn || !conn->bProTcpConnIdKnown || dev->iDevLoginState != NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_EPMY_DoOrderData_ORDER_RAW_DATA camera connection down, dropped.", 2);
    return;
  }
  if (body.iDataLen > 0)
    SendNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, data, static_cast<size_t>(body.iDataLen));
}

// 676: where the camera's connection reached the device (the last connect): the address at 4
// (128 bytes, at most 15 characters) and the port at 132 of the answer body.
void Self::DoPublicIpAddr(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_DEV_PUBLIC_IPADDR body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED)) return;
  uint8_t* out = msg + NPC_D_PVM_ORDER_MSG_HEAD_LEN;
  memset(out + 4, 0, 132);
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(out + 4), 16, dev->sConnAddr, sizeof dev->sConnAddr);
  memcpy(out + 132, &dev->usConnPort, 2);
  AnswerOrder(msg, len, 0);
}
