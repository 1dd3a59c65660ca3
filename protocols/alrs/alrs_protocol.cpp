// The ALRS module on the live session base: its record and order table, the login and heartbeat
// on the order connection, the realplay answer and the media packets on each camera's media
// connection (frames reassembled from numbered packets, resynchronised at the next packet 0 with
// the tag), PTZ, and ALRS's time rules and codes.
#include "protocols/alrs/alrs_protocol.h"

#include <new>

#include "runtime/log.h"

namespace {

NPC_I_PVM_DevProtocol* NPC_F_PVM_DP_ALRS_Create() { return new (std::nothrow) NPC_C_PVM_DP_ALRS_Protocol(); }
void NPC_F_PVM_DP_ALRS_Destroy(NPC_I_PVM_DevProtocol* module) { delete static_cast<NPC_C_PVM_DP_ALRS_Protocol*>(module); }

// The media notice's fixed part, in front of the frame data in a camera's frame buffer.
constexpr size_t kNoticeHead = NPC_D_PVM_MEDIA_DATA_MSG_FIXED_LEN;

// PTZ classes.
constexpr uint32_t kPtzClassStop = 1;
constexpr uint32_t kPtzClassMove = 2;
constexpr uint32_t kPtzClassLens = 4;

}  // namespace

using Self = NPC_C_PVM_DP_ALRS_Protocol;
const NPC_S_PVM_ORDER_ROW NPC_C_PVM_DP_ALRS_Protocol::kOrders[] = {
    NPC_D_PVM_DP_SESSION_ORDER_ROWS,
    NPC_D_PVM_DP_ORDER_ROW(ORDER_OPEN_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderOpen),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CLOSE_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderClose),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PTZ, NPC_D_PVM_ORDER_DEV_WORK, NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ),
};

const NPC_S_PVM_MODULE_RECORD NPC_D_PVM_DP_ALRS_MODULE_RECORD = {
    NPC_D_PVM_VENDOR_ID_ALRS,
    "ALRS",
    "NPC_C_PVM_DP_ALRS_Protocol",
    NPC_D_PVM_CAP_LIVE_VIEW,
    Self::kOrders,
    static_cast<int>(sizeof Self::kOrders / sizeof Self::kOrders[0]),
    256,   // logical connections
    256,   // devices
    32,    // cameras per device
    0,     // no transactions: every order is answered in place or kept on its camera
    119,
    4096,  // scratch
    &NPC_F_PVM_DP_ALRS_Create,
    &NPC_F_PVM_DP_ALRS_Destroy,
    nullptr,
    nullptr,
};

NPC_C_PVM_DP_ALRS_Protocol::NPC_C_PVM_DP_ALRS_Protocol() : NPC_C_PVM_DP_LiveSessionBase(NPC_D_PVM_DP_ALRS_MODULE_RECORD) {}

NPC_C_PVM_DP_ALRS_Protocol::~NPC_C_PVM_DP_ALRS_Protocol() {
  if (Ready()) NPC_F_PVM_UninitDevProtocolModule();
}

// ---------------------------------------------------------------------------------------------
// Session.

const NPC_S_PVM_DP_SESSION_RESULTS& NPC_C_PVM_DP_ALRS_Protocol::SessionResults() const {
  static const NPC_S_PVM_DP_SESSION_RESULTS kResults = {1, 2, 4, 5, 6, 1, 0};
  return kResults;
}

NPC_S_PVM_DP_LOGIN_LIMITS NPC_C_PVM_DP_ALRS_Protocol::LoginLimits() const {
  return {NPC_D_PVM_DP_ALRS_LOGIN_TEXT_MAX, NPC_D_PVM_DP_ALRS_LOGIN_TEXT_MAX};
}

// A connect for a channel and stream the device serves replaces that camera; the device and its
// login stay. Another caller's camera is told it is gone and its waiting order answered 1.
void NPC_C_PVM_DP_ALRS_Protocol::OnCameraReplaced(Dev*, Cam* old, uint32_t dwNewCameraConnId) {
  AnswerPending(&old->tRequ, 1);
  if (old->dwCameraConnId != dwNewCameraConnId && old->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) {
    SendNotifyDisconnect(old->dwCameraConnId, NPC_D_PVM_DP_DISCONN_CAUSE_MEDIA, NPC_D_PVM_DP_DISCONN_TEXT_MEDIA);
  }
}

int32_t NPC_C_PVM_DP_ALRS_Protocol::OnOrderConnFail(Dev* dev, int32_t) {
  NPC_F_LOG_SR_WriteLog("Connect ALRS Order Channel Dev Fail.", 2);
  ForEachCamera(dev, [&](Cam* c) {
    if (c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) {
      SendNotifyDisconnect(c->dwCameraConnId, NPC_D_PVM_DP_DISCONN_CAUSE_ORDER, NPC_D_PVM_DP_DISCONN_TEXT_ORDER);
    }
  });
  return 6;
}

bool NPC_C_PVM_DP_ALRS_Protocol::OnOrderConnUp(Dev* dev, Conn* conn) {
  if (!NPC_F_PVM_ALRS_PRO_SendProData_LoginReq(dev, conn)) return false;
  SetLoginState(dev, NPC_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
  return true;
}

// The order connection is gone (the cameras are told by the session base): the device goes.
void NPC_C_PVM_DP_ALRS_Protocol::OnOrderConnLost(Dev* dev) {
  DeleteDevAfterOrderConnLost(dev);
}

void NPC_C_PVM_DP_ALRS_Protocol::OnDevTimer(Dev* dev) {
  const int64_t now = NowMono();
  const int64_t inState = now - dev->tLoginStateTime;
  switch (dev->iDevLoginState) {
    case NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED:
      if (now - dev->tLastBeatRecv >= NPC_D_PVM_DP_ALRS_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("ALRS Dev HearBeat TimeOut.", 2);
        EndDev(dev, 6);
        return;
      }
      if (now - dev->tLastBeatSend >= NPC_D_PVM_DP_ALRS_HEARTBEAT_SECS) {
        dev->tLastBeatSend = now;
        NPC_F_PVM_ALRS_PRO_SendProData_HeartbeatReq(dev);
      }
      return;
    case NPC_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
      if (inState >= NPC_D_PVM_DP_ALRS_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("ALRS Dev Login TimeOut.", 2);
        EndDev(dev, 7);
      }
      return;
    case NPC_D_PVM_DP_ALRS_DEV_LOGIN_STATE_CONNECTING:
      if (inState >= NPC_D_PVM_DP_ALRS_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLog("ALRS Dev Connect TimeOut.", 2);
        EndDev(dev, 6);
      }
      return;
    default:
      return;
  }
}

// A camera waiting for its device 120 s is answered 4 and goes idle; a realplay waiting for its
// media connection or the device's answer more than 31 s is answered 4 and ends, so that the
// camera can open again.
void NPC_C_PVM_DP_ALRS_Protocol::OnCameraTimer(Dev*, Cam* cam) {
  const int64_t now = NowMono();
  if (cam->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTING &&
      now - cam->tConnStateTime >= NPC_D_PVM_DP_ALRS_TIMEOUT_SECS) {
    cam->iConnState = NPC_D_PVM_DP_CAMERA_CONN_STATE_IDLE;
    cam->tConnStateTime = now;
    AnswerPending(&cam->tRequ, 4);
  }
  const int st = cam->tFlow.iState;
  if ((st == NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING || st == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN) &&
      now - cam->tFlow.tStateTime > NPC_D_PVM_DP_ALRS_LIVE_WAIT_SECS) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_ALRS_DoCameraTimer realplay flow %d time out.", st);
    AnswerPending(&cam->tRequ, 4);
    StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
  }
}

// ---------------------------------------------------------------------------------------------
// Sending.

bool NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_SendProDataToUp(Conn* conn, const uint8_t* pkt, size_t n) {
  if (!conn || !conn->bProTcpConnIdKnown) return false;
  return SendNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, pkt, n) != 0;
}

bool NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_PRO_SendProData_LoginReq(Dev* dev, Conn* conn) {
  uint8_t* p = conn && conn->bProTcpConnIdKnown ? BeginNetSendData(NPC_D_PVM_DP_ALRS_LOGIN_REQ_LEN) : nullptr;
  if (!p) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_PRO_SendProData_LoginReq NPC_F_PVM_ALRS_SendProDataToUp fail.", 2);
    return false;
  }
  const size_t n = NPC_F_PVM_DP_ALRS_BuildLoginReq(p, dev->sUserName, dev->sUserPwd);
  if (n == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_PRO_SendProData_LoginReq user name or password too long.", 2);
    return false;
  }
  const bool sent = EndNetSendData(conn->dwLogicConnId, conn->dwProTcpConnId, 0, n) != 0;
  NPC_F_PVM_DP_Wipe(p, n);
  return sent;
}

bool NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_PRO_SendProData_HeartbeatReq(Dev* dev) {
  uint8_t pkt[NPC_D_PVM_DP_ALRS_HEAD_LEN];
  const size_t n = NPC_F_PVM_DP_ALRS_BuildHeartbeatReq(pkt);
  return NPC_F_PVM_ALRS_SendProDataToUp(OrderConn(dev), pkt, n);
}

bool NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_PRO_SendProData_RealplayReq(Dev* dev, Cam* cam, Conn* conn) {
  uint8_t pkt[NPC_D_PVM_DP_ALRS_REALPLAY_REQ_LEN];
  const size_t n = NPC_F_PVM_DP_ALRS_BuildRealplayReq(pkt, cam->iChNo, cam->iStreamNo, dev->dwLoginSession);
  return NPC_F_PVM_ALRS_SendProDataToUp(conn, pkt, n);
}

bool NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(Dev* dev, Cam* cam, uint16_t usCode,
                                                                           bool bStop, uint32_t dwClass) {
  uint8_t pkt[NPC_D_PVM_DP_ALRS_PTZ_REQ_LEN];
  const size_t n = NPC_F_PVM_DP_ALRS_BuildPtzReq(pkt, usCode, cam->iChNo, bStop, dwClass);
  return NPC_F_PVM_ALRS_SendProDataToUp(OrderConn(dev), pkt, n);
}

// ---------------------------------------------------------------------------------------------
// Receiving.

// The order connection and a media connection waiting for the realplay answer carry messages of
// 16 + body length bytes; a playing media connection carries media packets of 12 + payload
// bytes, and, after a broken frame, is searched for the next packet 0 with the tag.
NPC_S_PVM_DP_FRAME NPC_C_PVM_DP_ALRS_Protocol::FrameNext(Conn* conn, const uint8_t* data, size_t len) {
  Cam* cam = nullptr;
  if (conn->iLogicConnType == NPC_D_PVM_DP_ALRS_CONN_TYPE_MEDIA) {
    cam = LiveCamera(conn);
    if (!cam || (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN &&
                 cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING)) {
      return len ? NPC_F_PVM_DP_FrameSkip(len) : NPC_F_PVM_DP_FrameNeedMore();  // nobody reads it
    }
  }
  if (cam && cam->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_PLAYING) {
    if (cam->bResync) {
      size_t safe = 0;
      const int64_t at = NPC_F_PVM_DP_ALRS_FindFrameHead(data, len, &safe);
      if (at < 0) return NPC_F_PVM_DP_FrameNeedMore(safe);
      cam->bResync = false;
      NPC_F_LOG_SR_ShowInfo("Found Frame Head.");
      if (at > 0) return NPC_F_PVM_DP_FrameSkip(static_cast<size_t>(at));
    }
    NPC_S_PVM_DP_ALRS_MEDIA_HEAD mh;
    if (!NPC_F_PVM_DP_ALRS_ReadMediaHead(data, len, &mh)) return NPC_F_PVM_DP_FrameNeedMore();
    const size_t n = NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN + mh.usPayloadLen;
    return len < n ? NPC_F_PVM_DP_FrameNeedMore() : NPC_F_PVM_DP_FramePacket(n);
  }
  NPC_S_PVM_DP_ALRS_HEAD h;
  if (!NPC_F_PVM_DP_ALRS_ReadHead(data, len, &h)) return NPC_F_PVM_DP_FrameNeedMore();
  if (h.dwBodyLen > NPC_D_PVM_DP_ALRS_MAX_BODY_LEN) return NPC_F_PVM_DP_FrameError(1);
  const size_t n = NPC_D_PVM_DP_ALRS_HEAD_LEN + h.dwBodyLen;
  return len < n ? NPC_F_PVM_DP_FrameNeedMore() : NPC_F_PVM_DP_FramePacket(n);
}

void NPC_C_PVM_DP_ALRS_Protocol::OnPacket(Conn* conn, const uint8_t* pkt, int len) {
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || len <= 0) return;
  if (conn->iLogicConnType == NPC_D_PVM_DP_ALRS_CONN_TYPE_ORDER) {
    if (OrderConn(dev) == conn) NPC_F_PVM_ALRS_DoRecvProData(dev, conn, pkt, static_cast<size_t>(len));
    return;
  }
  if (Cam* cam = LiveCamera(conn)) NPC_F_PVM_ALRS_DoMediaData(dev, cam, pkt, static_cast<size_t>(len));
}

void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_DoRecvProData(Dev* dev, Conn*, const uint8_t* pkt, size_t len) {
  NPC_S_PVM_DP_ALRS_HEAD h;
  if (!NPC_F_PVM_DP_ALRS_ReadHead(pkt, len, &h)) return;
  switch (h.usMsgType) {
    case NPC_D_PVM_DP_ALRS_MSG_HEARTBEAT:
      dev->tLastBeatRecv = NowMono();
      return;
    case NPC_D_PVM_DP_ALRS_MSG_LOGIN:
      if (dev->iDevLoginState == NPC_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        NPC_F_PVM_ALRS_DoLoginResp(dev, pkt, len, h.usAckFlag);
      }
      return;
    default:
      return;  // the device's own requests (its heartbeats included) are not answered
  }
}

// The login answer: its flag answers every waiting camera. A success too short to carry the
// session value fails the login (2001) rather than logging in with a session the device never gave.
void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_DoLoginResp(Dev* dev, const uint8_t* pkt, size_t len,
                                                          uint16_t usAckFlag) {
  if (usAckFlag != 0) {
    NPC_F_LOG_SR_WriteLogF("Login ALRS Dev Fail, Ack Flag: %d.", usAckFlag);
    LoginDone(dev, usAckFlag);
    return;
  }
  uint32_t session = 0;
  uint8_t second = 0;
  if (!NPC_F_PVM_DP_ALRS_ReadLoginValues(pkt, len, &session, &second)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_DoRecvProData login answer too short.", 2);
    LoginDone(dev, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR);
    return;
  }
  dev->dwLoginSession = session;
  dev->ucLoginSecond = second;
  dev->tLastBeatRecv = NowMono();
  dev->tLastBeatSend = NowMono();
  NPC_F_LOG_SR_ShowInfo("Login ALRS Dev Success.");
  LoginDone(dev, 0);
}

void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_DoMediaData(Dev* dev, Cam* cam, const uint8_t* pkt, size_t len) {
  if (cam->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_PLAYING) {
    NPC_F_PVM_ALRS_DoSingleMediaPacket(cam, pkt, len);
    return;
  }
  if (cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN) return;
  NPC_S_PVM_DP_ALRS_HEAD h;
  if (!NPC_F_PVM_DP_ALRS_ReadHead(pkt, len, &h)) return;
  if (h.usMsgType != NPC_D_PVM_DP_ALRS_MSG_REALPLAY) {
    // Anything before the realplay answer is dropped; waiting for it to change would block the
    // stream for good.
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_DoMediaData usMsgType error.", 2);
    return;
  }
  if (h.usAckFlag == 0) {
    NPC_F_LOG_SR_ShowInfo("Open RealPlay Success.");
  } else {
    NPC_F_LOG_SR_WriteLogF("Open RealPlay Fail, Ack Flag: %d.", h.usAckFlag);
  }
  // A refusal answers the open with the flag and closes the media connection (state 0).
  LiveOpened(dev, cam, h.usAckFlag);
}

void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_DropFrame(Cam* cam, bool bResync) {
  cam->bFrameOpen = false;
  cam->bFrameSkip = false;
  cam->usExpectNo = 0;
  cam->usPacketCount = 0;
  cam->tFrameBuf.clear();
  if (bResync) cam->bResync = true;
}

// One media packet (12 + payload bytes). Packets of a frame come numbered from 0; a number out
// of turn drops the frame, and a packet 0 that does not carry a usable frame head is dropped too:
// in both cases the stream is searched for the next packet 0 with the tag.
void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_DoSingleMediaPacket(Cam* cam, const uint8_t* pkt, size_t len) {
  NPC_S_PVM_DP_ALRS_MEDIA_HEAD mh;
  if (!NPC_F_PVM_DP_ALRS_ReadMediaHead(pkt, len, &mh)) return;
  if (mh.usPacketNo != cam->usExpectNo) {
    NPC_F_LOG_SR_WriteLog("PacketNo Error.", 2);
    NPC_F_PVM_ALRS_DropFrame(cam, mh.usPacketNo != 0);
    // A packet 0 that cuts a frame short starts the next one.
    if (mh.usPacketNo != 0) return;
  }
  const uint8_t* data = pkt + NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN;
  size_t n = len - NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN;
  if (mh.usPacketNo == 0) {
    NPC_S_PVM_DP_ALRS_FRAME_HEAD fh;
    bool tagOk = false;
    if (!NPC_F_PVM_DP_ALRS_ReadFrameHead(pkt, len, &fh, &tagOk)) {
      NPC_F_LOG_SR_WriteLog(len < NPC_D_PVM_DP_ALRS_FIRST_DATA_OFF && NPC_F_PVM_DP_ALRS_IsFrameStart(pkt, len)
                                ? "NPC_F_PVM_ALRS_DoSingleMediaPacket packet shorter than its frame head."
                                : "NPC_F_PVM_ALRS_DoSingleMediaPacket sFrameTag error.",
                            2);
      NPC_F_PVM_ALRS_DropFrame(cam, true);
      return;
    }
    if (mh.usPacketCount == 0) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_DoSingleMediaPacket usPacketNum error.", 2);
      NPC_F_PVM_ALRS_DropFrame(cam, true);
      return;
    }
    NPC_S_MON_MEDIA_FRAME_HEAD& head = cam->tFrameHead;
    memset(&head, 0, sizeof head);
    cam->bFrameSkip = false;
    switch (fh.ucFrameType) {
      case 'A':
        head.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
        head.iAudioCodecId = 21;  // G.711 A-law
        head.iAudioSampleRate = static_cast<int32_t>(fh.dwSampleRate);
        head.iAudioChNum = fh.ucRateOrChannels;
        head.iAudioBitRate = fh.ucBitRate;
        break;
      case 'I':
      case 'P':
        head.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
        head.iVideoCodecId = 10;  // H.264
        head.iVideoWidth = fh.usWidth;
        head.iVideoHeight = fh.usHeight;
        head.iVideoFrameRate = fh.ucRateOrChannels;
        head.iVideoFrameType = fh.ucFrameType == 'I' ? NPC_D_MON_VIDEO_FRAME_TYPE_I : 2;
        break;
      default:
        // A frame type the module does not take: its packets are passed over.
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_ALRS_DoSingleMediaPacket frame type %d error.", fh.ucFrameType);
        cam->bFrameSkip = true;
        break;
    }
    cam->bFrameOpen = true;
    cam->usPacketCount = mh.usPacketCount;
    cam->tFrameBuf.resize(kNoticeHead);
    data = pkt + NPC_D_PVM_DP_ALRS_FIRST_DATA_OFF;
    n = len - NPC_D_PVM_DP_ALRS_FIRST_DATA_OFF;
  }
  if (!cam->bFrameSkip) {
    if (cam->tFrameBuf.size() < kNoticeHead || cam->tFrameBuf.size() - kNoticeHead + n > NPC_D_PVM_DP_ALRS_MAX_FRAME_LEN) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_DoSingleMediaPacket frame too long.", 2);
      NPC_F_PVM_ALRS_DropFrame(cam, true);
      return;
    }
    cam->tFrameBuf.insert(cam->tFrameBuf.end(), data, data + n);
  }
  cam->usExpectNo = static_cast<uint16_t>(mh.usPacketNo + 1);
  if (mh.usPacketNo + 1 >= cam->usPacketCount) {
    if (!cam->bFrameSkip) NPC_F_PVM_ALRS_SendMediaDataToUp(cam);
    NPC_F_PVM_ALRS_DropFrame(cam, false);
  }
}

// A whole frame up: video counted and gated at the first I-frame; audio only once video runs. The
// notice's head is written in front of the data where it was assembled, and it goes up from there.
void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_SendMediaDataToUp(Cam* cam) {
  NPC_S_MON_MEDIA_FRAME_HEAD& head = cam->tFrameHead;
  std::vector<uint8_t>& buf = cam->tFrameBuf;
  const int64_t n = buf.size() > kNoticeHead ? static_cast<int64_t>(buf.size() - kNoticeHead) : 0;
  if (head.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
    const bool key = head.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I;
    if (!LiveVideoGate(cam, key, n, head.iVideoFrameRate)) return;
  } else if (!cam->tFlow.bGotIFrame) {
    return;
  }
  if (n > 0) SendMediaNoticeInPlace(buf.data(), buf.size(), cam->dwCameraConnId, head, n);
}

// ---------------------------------------------------------------------------------------------
// Live view.

const NPC_S_PVM_DP_LIVE_RULES& NPC_C_PVM_DP_ALRS_Protocol::LiveRules() const {
  static const NPC_S_PVM_DP_LIVE_RULES kRules = {
      NPC_D_PVM_DP_ALRS_CONN_TYPE_MEDIA,
      20,  // cache factor
      1,   // open: unknown camera
      3,   // open: realplay running
      2,   // open: order not kept
      4,   // open: media connection not requested
      1,   // close: unknown camera
      2,   // close failed (not used)
      NPC_D_PVM_DP_LIVE_CONN_CLOSE,
      1,   // switch: unknown camera (not in the table)
      NPC_D_PVM_DP_NO_ANSWER,
      4,   // the media connection failed
      4,   // the realplay request could not be sent
      true,
      nullptr,
      "NPC_F_PVM_ALRS_DoOrderData_ORDER_OPEN_REALPLAY state fail.",
      "NPC_F_PVM_ALRS_DoOrderData_ORDER_OPEN_REALPLAY NPC_F_PVM_DP_KeepOrder fail.",
      "NPC_F_PVM_ALRS_StartCameraRealplayFlow fail.",
      "Connect ALRS Media Channel Fail, Result: %d.",
      nullptr,
      "Request Peer Clear Cache Data.",
  };
  return kRules;
}

// The order's stream number 0 or 1 becomes the camera's; another value keeps the camera's.
int32_t NPC_C_PVM_DP_ALRS_Protocol::LiveOpenStream(Dev*, Cam*, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body,
                                                   int* stream) {
  if (body.iStreamNo == 0 || body.iStreamNo == 1) *stream = body.iStreamNo;
  return 0;
}

bool NPC_C_PVM_DP_ALRS_Protocol::OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) {
  if (NPC_F_PVM_ALRS_PRO_SendProData_RealplayReq(dev, cam, conn)) return true;
  NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_PRO_SendProData_RealplayReq fail.", 2);
  return false;
}

void NPC_C_PVM_DP_ALRS_Protocol::OnLiveReset(Cam* cam) {
  NPC_F_PVM_ALRS_DropFrame(cam, false);
  cam->bResync = false;
  std::vector<uint8_t>().swap(cam->tFrameBuf);  // a large frame's memory goes with the stream
}

void NPC_C_PVM_DP_ALRS_Protocol::SwitchLive(Dev*, Cam*, int, int, uint8_t* msg, int len) {
  AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
}

// ---------------------------------------------------------------------------------------------
// PTZ: 0 stops with the last command's code (nothing is sent after a stop), 11..16 move
// (class 2, the same codes), 21..28 work the lens (class 4, codes 1..8).
void NPC_C_PVM_DP_ALRS_Protocol::NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ(uint8_t* msg, int len,
                                                                    const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_PTZ body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, 1);
  if (!cam) return;
  uint16_t code = 0;
  uint32_t cls = 0;
  const bool stop = body.iPtzCmd == 0;
  if (stop) {
    if (cam->bLastPtzStop) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ bIfSendPtzOrder fail.", 2);
      AnswerOrder(msg, len, 0);
      return;
    }
    code = cam->usLastPtzCode;
    cls = kPtzClassStop;
  } else if (body.iPtzCmd >= 11 && body.iPtzCmd <= 16) {
    code = static_cast<uint16_t>(body.iPtzCmd);
    cls = kPtzClassMove;
  } else if (body.iPtzCmd >= 21 && body.iPtzCmd <= 28) {
    code = static_cast<uint16_t>(body.iPtzCmd - 20);
    cls = kPtzClassLens;
  } else {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ i_iPtzCmd fail.", 2);
    AnswerOrder(msg, len, 3);
    return;
  }
  if (!OrderConn(dev)) {
    AnswerOrder(msg, len, 2);
    return;
  }
  if (!NPC_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(dev, cam, code, stop, cls)) {
    AnswerOrder(msg, len, 3);
    return;
  }
  cam->usLastPtzCode = code;
  cam->dwLastPtzClass = cls;
  cam->bLastPtzStop = stop;
  AnswerOrder(msg, len, 0);
}
