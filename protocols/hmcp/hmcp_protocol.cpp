// The HMCP module on the live session base: its record and order table, the login on the
// camera's one connection, the open and close of the live stream answered by transaction key,
// the media packets of that connection, the device's heartbeats echoed, a stream that lost its
// packet boundaries resynchronised at the next frame head, and ALRS's time rules and codes.
#include "protocols/hmcp/hmcp_protocol.h"

#include <new>

#include "runtime/log.h"
#include "runtime/random.h"

namespace {

NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_HMCP_Create() { return new (std::nothrow) NPC_C_PVM_DP_HMCP_Protocol(); }
void NPC_F_PVM_DP_HMCP_Destroy(NPC_I_PVM_DevProtocol* module) { delete static_cast<NPC_C_PVM_DP_HMCP_Protocol*>(module); }

bool SameTrans(const NPC_S_PVM_DP_HMCP_WIRE_TRANS& t, const NPC_S_SMP_COM_PACKET_HEAD& h) {
  return t.dwTransId != 0 && h.dwTransId == t.dwTransId && h.dwSeqNo == t.dwSeqNo;
}

}  // namespace

using Self = NPC_C_PVM_DP_HMCP_Protocol;
const NPC_S_PVM_ORDER_ROW NPC_C_PVM_DP_HMCP_Protocol::kOrders[] = {
    NPC_D_PVM_DP_SESSION_ORDER_ROWS,
    NPC_D_PVM_DP_ORDER_ROW(ORDER_OPEN_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_HMCP_DoOrderData_ORDER_OPEN_REALPLAY),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CLOSE_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderClose),
    {ORDER_PTZ, NPC_D_PVM_ORDER_LOCAL, nullptr},  // answered 0, no device work
};

const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_HMCP_MODULE_RECORD = {
    NPC_D_PVM_VENDOR_ID_HMCP,
    "HMCP",
    "NPC_C_PVM_DP_HMCP_Protocol",
    NPC_D_PVM_CAP_LIVE_VIEW | NPC_D_PVM_CAP_DEV_PER_CONNECT,
    Self::kOrders,
    static_cast<int>(sizeof Self::kOrders / sizeof Self::kOrders[0]),
    256,   // logical connections: one per camera
    256,   // devices: one per camera connect
    1,     // cameras per device
    256,   // transactions: the closes waiting for the device
    119,
    4096,  // scratch
    &NPC_F_PVM_DP_HMCP_Create,
    &NPC_F_PVM_DP_HMCP_Destroy,
    nullptr,
    nullptr,
};

NPC_C_PVM_DP_HMCP_Protocol::NPC_C_PVM_DP_HMCP_Protocol() : NPC_C_PVM_DP_LiveSessionBase(NPC_D_PVM_DP_HMCP_MODULE_RECORD) {}

NPC_C_PVM_DP_HMCP_Protocol::~NPC_C_PVM_DP_HMCP_Protocol() {
  if (Ready()) NPC_F_PVM_UninitDevProtocolModule();
}

// ---------------------------------------------------------------------------------------------
// Session.

const NPC_S_PVM_DP_SESSION_RESULTS& NPC_C_PVM_DP_HMCP_Protocol::SessionResults() const {
  static const NPC_S_PVM_DP_SESSION_RESULTS kResults = {1, 2, 4, 5, 6, 1, 0};
  return kResults;
}

NPC_S_PVM_DP_LOGIN_LIMITS NPC_C_PVM_DP_HMCP_Protocol::LoginLimits() const {
  return {NPC_D_PVM_DP_HMCP_LOGIN_TEXT_MAX, NPC_D_PVM_DP_HMCP_LOGIN_TEXT_MAX};
}

Self::Cam* NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_DevCamera(Dev* dev) const {
  Cam* cam = nullptr;
  ForEachCamera(dev, [&](Cam* c) {
    if (!cam) cam = c;
  });
  return cam;
}

int32_t NPC_C_PVM_DP_HMCP_Protocol::OnOrderConnFail(Dev*, int32_t) {
  NPC_F_LOG_SR_WriteLog("Connect HMCP Order Channel Dev Fail.", 2);
  return 6;
}

bool NPC_C_PVM_DP_HMCP_Protocol::OnOrderConnUp(Dev* dev, Conn* conn) {
  if (!NPC_F_PVM_HMCP_PRO_SendProData_LoginReq(dev, conn)) return false;
  SetLoginState(dev, NPC_D_PVM_DP_HMCP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
  return true;
}

// The camera's connection is gone (its camera told by the session base): the device goes.
void NPC_C_PVM_DP_HMCP_Protocol::OnOrderConnLost(Dev* dev) {
  DeleteDevAfterOrderConnLost(dev);
}

// A device that goes while its camera waits for the device: an open still unanswered gets 1005
// (the connection that would carry the answer is gone), a close is answered 0 (the stream ends).
void NPC_C_PVM_DP_HMCP_Protocol::OnDevDelete(Dev* dev) {
  ForEachCamera(dev, [&](Cam* c) {
    if (c->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN) {
      AnswerPending(&c->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    }
    if (c->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_IDLE) StopLiveFlow(c, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
  });
}

void NPC_C_PVM_DP_HMCP_Protocol::OnDevTimer(Dev* dev) {
  const int64_t inState = NowMono() - dev->tLoginStateTime;
  switch (dev->iDevLoginState) {
    case NPC_D_PVM_DP_HMCP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
      if (inState >= NPC_D_PVM_DP_HMCP_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("HMCP Dev Login TimeOut.", 2);
        EndDev(dev, 7);
      }
      return;
    case NPC_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING:
      if (inState >= NPC_D_PVM_DP_HMCP_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("HMCP Dev Connect TimeOut.", 2);
        EndDev(dev, 6);
      }
      return;
    default:
      return;  // logged in: the device keeps the connection alive with its own heartbeats
  }
}

// A camera waiting for its device 120 s is answered 4 and goes idle; an open without its answer
// more than 31 s is answered 4 and ends, so that the camera can open again; a close without its
// answer that long ends the stream here (the close is answered 0).
void NPC_C_PVM_DP_HMCP_Protocol::OnCameraTimer(Dev*, Cam* cam) {
  const int64_t now = NowMono();
  if (cam->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING &&
      now - cam->tConnStateTime >= NPC_D_PVM_DP_HMCP_TIMEOUT_SECS) {
    cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
    cam->tConnStateTime = now;
    AnswerPending(&cam->tRequ, 4);
  }
  const int st = cam->tFlow.iState;
  if ((st == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN || st == NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE) &&
      now - cam->tFlow.tStateTime > NPC_D_PVM_DP_HMCP_LIVE_WAIT_SECS) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoCameraTimer realplay flow %d time out.", st);
    AnswerPending(&cam->tRequ, 4);
    StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
  }
}

// ---------------------------------------------------------------------------------------------
// Sending.

// A waited-for request's key: a random byte and a counter, bit 31 set (the sender waits), and a
// sequence number of its own counter.
NPC_S_PVM_DP_HMCP_WIRE_TRANS NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_NewTrans() {
  NPC_S_PVM_DP_HMCP_WIRE_TRANS t;
  m_dwTransCounter = (m_dwTransCounter + 1) & 0xFFFFFF;
  t.dwTransId = NPC_D_SMP_COM_TRANS_WAIT_FLAG | (NPC_F_SYS_RANDOM_Below(128) << 24) | m_dwTransCounter;
  t.dwSeqNo = ++m_dwSeqCounter;
  return t;
}

bool NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_SendProDataToUp(Conn* conn, const uint8_t* pkt, size_t n) {
  if (!conn || !conn->bProTcpConnIdKnown) return false;
  return SendNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, pkt, n) != 0;
}

bool NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_PRO_SendProData_LoginReq(Dev* dev, Conn* conn) {
  uint8_t* p = conn && conn->bProTcpConnIdKnown ? BeginNetSendData(NPC_D_PVM_DP_HMCP_LOGIN_REQ_LEN) : nullptr;
  if (!p) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HMCP_PRO_SendProData_LoginReq NPC_F_PVM_HMCP_SendProDataToUp fail.", 2);
    return false;
  }
  const NPC_S_PVM_DP_HMCP_WIRE_TRANS t = NPC_F_PVM_HMCP_NewTrans();
  const size_t n = NPC_F_PVM_DP_HMCP_BuildLoginReq(p, dev->sUserName, dev->sUserPwd, t.dwTransId, t.dwSeqNo);
  if (n == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HMCP_PRO_SendProData_LoginReq user name or password too long.", 2);
    return false;
  }
  const bool sent = EndNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, n) != 0;
  NPC_F_PVM_DP_Wipe(p, n);
  if (sent) dev->tLogin = t;
  return sent;
}

bool NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_PRO_SendProData_RealplayReq(Dev* dev, Cam* cam, uint32_t dwFuncId,
                                                                          const NPC_S_PVM_DP_HMCP_WIRE_TRANS& t) {
  uint8_t pkt[NPC_D_PVM_DP_HMCP_REALPLAY_REQ_LEN];
  const size_t n = NPC_F_PVM_DP_HMCP_BuildRealplayReq(pkt, dwFuncId, dev->dwLoginSession, cam->iChNo, cam->iStreamNo,
                                                      t.dwTransId, t.dwSeqNo);
  return NPC_F_PVM_HMCP_SendProDataToUp(OrderConn(dev), pkt, n);
}

// ---------------------------------------------------------------------------------------------
// Receiving.

// Service packets by the shared framer's rules (flag, size at least 40 and at most 20 MiB). A
// stream whose head does not frame has lost its packet boundaries (a relay that cleared its
// cache cuts a packet anywhere): it is searched for the next frame-head flag whose head frames,
// rather than dropped with the login it carries.
NPC_S_PVM_DP_FRAME NPC_C_PVM_DP_HMCP_Protocol::FrameNext(Conn* conn, const uint8_t* data, size_t len) {
  uint32_t size = 0;
  const int rc = NPC_F_SMP_COM_CheckFrame(data, len, &size);
  if (rc == NPC_D_SMP_COM_FRAME_NEED_MORE) return NPC_F_PVM_DP_FrameNeedMore();
  if (rc == NPC_D_SMP_COM_FRAME_OK) {
    if (conn->bOutOfStep) {
      conn->bOutOfStep = false;
      NPC_F_LOG_SR_ShowInfo("NPC_F_PVM_HMCP_DoRecvProData Found Frame Head.");
    }
    return NPC_F_PVM_DP_FramePacket(size);
  }
  if (!conn->bOutOfStep) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoRecvProData framing error %d, looking for the next frame head.", rc);
    conn->bOutOfStep = true;
  }
  size_t safe = 0;
  const int64_t at = NPC_F_PVM_DP_HMCP_FindNextHead(data, len, &safe);
  if (at < 0) return NPC_F_PVM_DP_FrameNeedMore(safe);
  return NPC_F_PVM_DP_FrameSkip(static_cast<size_t>(at));
}

void NPC_C_PVM_DP_HMCP_Protocol::OnPacket(Conn* conn, const uint8_t* pkt, int len) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || OrderConn(dev) != conn || len < NPC_D_SMP_COM_HEAD_LEN) return;
  NPC_S_SMP_COM_NET_HEAD nh;
  if (!NPC_F_SMP_COM_ReadNetHead(pkt, static_cast<uint64_t>(len), &nh)) return;
  const uint8_t* p = pkt;
  if (NPC_F_SMP_COM_IfScrambled(nh.usScrambleFlag)) {
    // A scrambled packet is opened in a copy: the received bytes are the connection's buffer.
    m_tOpened.assign(pkt, pkt + len);
    p = m_tOpened.data();
  }
  int rc = NPC_D_SMP_COM_FRAME_OK;
  if (p == pkt) {
    NPC_S_SMP_COM_PACKET_HEAD h;
    NPC_F_PVM_DP_HMCP_ReadHead(p, static_cast<size_t>(len), &h);
    if (uint64_t{h.dwBodyLen} + NPC_D_SMP_COM_HEAD_LEN > static_cast<uint64_t>(len)) rc = NPC_D_SMP_COM_FRAME_BAD_BODY;
  } else {
    rc = NPC_F_SMP_COM_OpenPacket(m_tOpened.data(), static_cast<uint32_t>(len));
  }
  if (rc != NPC_D_SMP_COM_FRAME_OK) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HMCP_DoRecvProData dwBodyLen error.", 2);
    return;
  }
  if (nh.ucEncType != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoRecvProData ucEncType %d not taken, dropped.", nh.ucEncType);
    return;
  }
  NPC_F_PVM_HMCP_DoRecvProData(dev, conn, p, static_cast<size_t>(len));
}

void NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_DoRecvProData(Dev* dev, Conn* conn, const uint8_t* pkt, size_t len) {
  NPC_S_SMP_COM_PACKET_HEAD h;
  if (!NPC_F_PVM_DP_HMCP_ReadHead(pkt, len, &h)) return;
  const bool answer = h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_RESP;
  Cam* cam = NPC_F_PVM_HMCP_DevCamera(dev);
  switch (h.dwFuncId) {
    case GCOM_HEARTBEAT:
      // The device's heartbeat goes back as it came, as the response; its answers to ours (we
      // send none) are a sign of life only.
      if (!answer) {
        uint8_t* echo = BeginNetSendData(len);
        if (!echo) return;
        memcpy(echo, pkt, len);
        echo[18] = static_cast<uint8_t>(NPC_D_SMP_COM_PACKET_TYPE_RESP);
        echo[19] = 0;
        EndNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, len);
      }
      return;
    case HMCP_LOGIN:
      if (answer && dev->iDevLoginState == NPC_D_PVM_DP_HMCP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP && SameTrans(dev->tLogin, h)) {
        dev->tLogin = {};
        NPC_F_PVM_HMCP_DoLoginResp(dev, pkt, len, h.iResult);
        return;
      }
      break;
    case HMCP_OPEN_REALPLAY:
      if (answer && cam && cam->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN && SameTrans(cam->tOpen, h)) {
        cam->tOpen = {};
        if (h.iResult == 0) {
          NPC_F_LOG_SR_ShowInfo("Open RealPlay Success.");
        } else {
          NPC_F_LOG_SR_WriteLogF("Open RealPlay Fail, Result: %d.", h.iResult);
        }
        LiveOpened(dev, cam, h.iResult);
        return;
      }
      break;
    case HMCP_CLOSE_REALPLAY:
      if (answer && cam && SameTrans(cam->tClose, h)) {
        NPC_F_PVM_HMCP_DoCloseResp(cam, h.iResult);
        return;
      }
      break;
    case HMCP_MEDIA_DATA:
      if (cam) NPC_F_PVM_HMCP_DoMediaData(cam, pkt, len);
      return;
    default:
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoRecvProData dwFuncId %8.8x not served, dropped.", h.dwFuncId);
      return;
  }
  // An answer nobody waits for, or a request the device has no business sending.
  NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoRecvProData dwFuncId %8.8x not pending, dropped.", h.dwFuncId);
}

// The login answer: a result other than 0 fails the login (4), and so does a success that ends
// before its session value, rather than logging in with a session the device never gave.
void NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_DoLoginResp(Dev* dev, const uint8_t* pkt, size_t len, int32_t iResult) {
  if (iResult != 0) {
    NPC_F_LOG_SR_WriteLogF("Login HMCP Dev Fail, Result: %d.", iResult);
    LoginDone(dev, NPC_D_PVM_DP_HMCP_LOGIN_FAIL);
    return;
  }
  uint32_t session = 0;
  if (!NPC_F_PVM_DP_HMCP_ReadLoginSession(pkt, len, &session)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HMCP_DoRecvProData login answer too short.", 2);
    LoginDone(dev, NPC_D_PVM_DP_HMCP_LOGIN_FAIL);
    return;
  }
  dev->dwLoginSession = session;
  NPC_F_LOG_SR_ShowInfo("Login HMCP Dev Success.");
  LoginDone(dev, 0);
}

// The device's answer to the close: the close order gets its result as it came, and the stream
// ends here.
void NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_DoCloseResp(Cam* cam, int32_t iResult) {
  const uint32_t trans = cam->tFlow.dwCloseTransId;
  cam->tFlow.dwCloseTransId = 0;
  cam->tClose = {};
  if (NPC_S_PVM_DP_TRANS_DATA* t = trans ? QueryTrans(trans) : nullptr) {
    AnswerPending(&t->tRequ, iResult);
    DeleteTrans(trans);
  }
  StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
}

// One media packet while the stream plays. Only video (0) and audio (1) pass: a device's stream
// reset (100) or thumbnail (200) would reach the camera as the library's own marker or thumbnail.
// The playback fields mean nothing in live view and are zeroed. Video goes up from the first
// I-frame, audio only once video runs.
void NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_DoMediaData(Cam* cam, const uint8_t* pkt, size_t len) {
  if (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING) return;
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  const uint8_t* data = nullptr;
  size_t n = 0;
  if (!NPC_F_PVM_DP_HMCP_ReadMediaPacket(pkt, len, &head, &data, &n)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoMediaData packet of %zu bytes shorter than its frame head.", len);
    return;
  }
  if (head.iMediaType != NPC_D_MON_MEDIA_TYPE_VIDEO && head.iMediaType != NPC_D_MON_MEDIA_TYPE_AUDIO) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HMCP_DoMediaData iMediaType %d error.", head.iMediaType);
    return;
  }
  head.iFrameFlag = 0;
  head.iPlayPos = 0;
  head.iFileTotalLen = 0;
  if (head.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
    const bool key = head.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I;
    if (!LiveVideoGate(cam, key, static_cast<int64_t>(n), head.iVideoFrameRate)) return;
  } else if (!cam->tFlow.bGotIFrame) {
    return;
  }
  LiveFrameUp(cam, &head, data, static_cast<int64_t>(n));
}

// The backlog check on the camera's connection, which carries its media.
void NPC_C_PVM_DP_HMCP_Protocol::OnRecvData(Conn* conn, const NPC_S_PVM_NET_DATA_VIEW& d) {
  Dev* dev = DevAt(conn->iDevIndex);
  Cam* cam = dev && OrderConn(dev) == conn ? NPC_F_PVM_HMCP_DevCamera(dev) : nullptr;
  if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING) return;
  const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
  if (CheckBacklog(conn, cam->tFlow.tStats, &cam->tFlow.bCacheCleared, d.dwChannel, r.iCacheFactor)) {
    NPC_F_LOG_SR_ShowInfo(r.sClearCacheLog);
  }
}

// The engine cleared its cache for the camera's connection: the reopen marker goes up, video
// resumes at the next I-frame, and the bytes that follow may start inside a packet.
void NPC_C_PVM_DP_HMCP_Protocol::OnRedirect(Conn* conn) {
  Dev* dev = DevAt(conn->iDevIndex);
  Cam* cam = dev && OrderConn(dev) == conn ? NPC_F_PVM_HMCP_DevCamera(dev) : nullptr;
  conn->bOutOfStep = true;
  if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING) return;
  SendReopenMarker(cam->dwCameraConnId);
  ResetLive(cam);
}

// ---------------------------------------------------------------------------------------------
// Live view.

const NPC_S_PVM_DP_LIVE_RULES& NPC_C_PVM_DP_HMCP_Protocol::LiveRules() const {
  static const NPC_S_PVM_DP_LIVE_RULES kRules = {
      NPC_D_PVM_DP_HMCP_CONN_TYPE_LIVE,
      20,  // cache factor
      1,   // open: unknown camera
      3,   // open: live view running
      2,   // open: order not kept
      4,   // open: the request could not be sent
      1,   // close: unknown camera
      2,   // close: the order could not be kept
      NPC_D_PVM_DP_LIVE_CONN_CLOSE,
      1,   // switch: unknown camera (not in the table)
      NPC_D_PVM_DP_NO_ANSWER,
      4,   // a media connection failed (none is requested)
      4,   // the open could not be sent
      false,
      nullptr,
      "NPC_F_PVM_HMCP_DoOrderData_ORDER_OPEN_REALPLAY state fail.",
      "NPC_F_PVM_HMCP_DoOrderData_ORDER_OPEN_REALPLAY NPC_F_PVM_DP_KeepOrder fail.",
      "NPC_F_PVM_HMCP_StartCameraRealplayFlow fail.",
      nullptr,
      nullptr,
      "Request Peer Clear Cache Data.",
  };
  return kRules;
}

// Open: the live flow's checks, then the open request on the camera's connection (state 2); no
// media connection is requested, the media come on the same connection.
void NPC_C_PVM_DP_HMCP_Protocol::NPC_F_PVM_HMCP_DoOrderData_ORDER_OPEN_REALPLAY(uint8_t* msg, int len,
                                                                              const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  const NPC_S_PVM_DP_LIVE_RULES& r = LiveRules();
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, r.iOpenUnknown);
  if (!cam) return;
  if (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_IDLE || cam->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLogF(r.sOpenBusyLog, cam->tFlow.iState);
    AnswerOrder(msg, len, r.iOpenBusy);
    return;
  }
  if (!cam->tRequ.Keep(msg, len)) {
    NPC_F_LOG_SR_WriteLog(r.sOpenKeepLog, 2);
    AnswerOrder(msg, len, r.iOpenKeepFail);
    return;
  }
  // The order's stream number 0 or 1 becomes the camera's; another value keeps the camera's.
  if (body.iStreamNo == 0 || body.iStreamNo == 1) cam->iStreamNo = body.iStreamNo;
  cam->tFlow.dwCloseTransId = 0;
  cam->tFlow.tStats.Reset();
  ResetLive(cam);
  const NPC_S_PVM_DP_HMCP_WIRE_TRANS t = NPC_F_PVM_HMCP_NewTrans();
  if (!NPC_F_PVM_HMCP_PRO_SendProData_RealplayReq(dev, cam, HMCP_OPEN_REALPLAY, t)) {
    NPC_F_LOG_SR_WriteLog(r.sOpenStartLog, 2);
    AnswerPending(&cam->tRequ, r.iOpenStartFail);
    return;
  }
  cam->tOpen = t;
  SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN);
}

// The flow never requests a connection of its own, so the base never hands one over.
bool NPC_C_PVM_DP_HMCP_Protocol::OnLiveConnUp(Dev*, Cam*, Conn*) { return false; }

// Close: the close request with the open's body, answered by the device (its result passed up).
// Nothing runs: answered 0. A close that cannot be sent ends the stream here.
int NPC_C_PVM_DP_HMCP_Protocol::SendLiveClose(Dev* dev, Cam* cam, uint8_t* msg, int len, uint32_t* dwTransId) {
  const int st = cam->tFlow.iState;
  if (st == NPC_D_PVM_DP_LIVE_STATE_IDLE || st == NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE) {
    return NPC_D_PVM_DP_LIVE_CLOSE_NOTHING;
  }
  cam->tOpen = {};  // an answer to the open that comes now is too late
  NPC_S_PVM_DP_TRANS_DATA* trans = CreateTrans(cam->dwCameraConnId, msg, len);
  if (!trans) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HMCP_DoOrderData_ORDER_CLOSE_REALPLAY NPC_F_PVM_DP_CreateTrans fail.", 2);
    return NPC_D_PVM_DP_LIVE_CLOSE_FAILED;
  }
  const NPC_S_PVM_DP_HMCP_WIRE_TRANS t = NPC_F_PVM_HMCP_NewTrans();
  if (!NPC_F_PVM_HMCP_PRO_SendProData_RealplayReq(dev, cam, HMCP_CLOSE_REALPLAY, t)) {
    DeleteTrans(trans->dwTransId);
    return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
  }
  cam->tClose = t;
  *dwTransId = trans->dwTransId;
  return NPC_D_PVM_DP_LIVE_CLOSE_WAIT;
}

void NPC_C_PVM_DP_HMCP_Protocol::OnLiveStop(Cam* cam) {
  cam->tOpen = {};
  cam->tClose = {};
}

void NPC_C_PVM_DP_HMCP_Protocol::SwitchLive(Dev*, Cam*, int, int, uint8_t* msg, int len) {
  AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
}
