// Live view of the QXSP module on the shared live flow (protocols/common/live_flow.h): QXSP's
// codes and texts, the spare connection taken over, the open, close and switch requests, the
// device's answers, its video and audio packets turned into ORDER_MEDIA_DATA notices, audio
// frames that arrived over UDP, the live-view control orders (I-frame-only, stream control,
// video quality) and the search for a packet boundary after the engine cleared its cache.
//
// Everything runs on the engine's work thread, inside the module's five operations.
#include <cstring>

#include "bus/pvm_result.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "runtime/log.h"

namespace {

constexpr int kVideoQualityCapOrderLen = NPC_D_PVM_ORDER_MSG_HEAD_LEN + 232;  // 256
constexpr int kVideoQualityLevelOrderLen = NPC_D_PVM_ORDER_MSG_HEAD_LEN + 8;  // 32

void putOrderI32(uint8_t* msg, int offset, int32_t v) { memcpy(msg + offset, &v, sizeof v); }

// The order code of a kept order (0 when none is kept).
int32_t keptOrderCode(const NPC_S_PVM_DP_PENDING_ORDER& requ) {
  if (!requ.Has() || requ.iRequDataLen < NPC_D_PVM_ORDER_MSG_HEAD_LEN) return 0;
  int32_t code = 0;
  memcpy(&code, requ.pRequDataBuf, sizeof code);
  return code;
}

}  // namespace

using Self = NPC_C_PVM_DP_QXSP_Protocol;

// ---------------------------------------------------------------------------------------------
// The live flow's rules and hooks. The flow itself (open, close, switch, query, the media
// connection's outcome and loss, the 31 s limit on an unanswered open or close, the backlog
// check, the reopen marker, UDP frames) is the live session base's.

const NPC_S_PVM_DP_LIVE_RULES& Self::LiveRules() const {
  static const NPC_S_PVM_DP_LIVE_RULES kRules = {
      NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_REALPLAY,
      NPC_D_PVM_DP_QXSP_CACHE_FACTOR,
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,  // open: unknown camera
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,  // open: busy
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,  // open: cannot keep the order
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,  // open: the flow cannot start
      NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED,  // close: unknown camera
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,      // close: no transaction
      NPC_D_PVM_DP_LIVE_CONN_CLOSE,
      NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED,  // switch: unknown camera
      NPC_D_PVM_DP_NO_ANSWER,                // query: unknown camera, answered 0 unchanged
      NPC_D_PVM_ERRORCODE_NET_CONN_FAIL,     // the media connection failed
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,      // the open could not be sent
      false,
      "NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY NPC_F_PVM_QXSP_QueryCameraData fail.",
      "NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY iRealplayFlowState error: %d.",
      "NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY NPC_F_MEM_MG_SetDataToBuf fail.",
      "NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY NPC_F_PVM_QXSP_StartCameraRealplayFlow fail.",
      "NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT Connect media ch fail, result: %d.",
      "Switch ChNo: ChNo And StreamNo Same.",
      "NPC_F_PVM_QXSP_DoRecvProData NPC_F_PVM_QXSP_SendNetRequMsg_NET_REQU_CLEAR_CACHE.",
  };
  return kRules;
}

// The camera must be connected and idle (playback and talk use the same work mode).
int32_t Self::LiveMayOpen(Dev*, Cam* cam) {
  if (cam->iConnState != NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY iConnState error.", 2);
    return NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
  }
  if (cam->iCameraWorkMode != NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY iCameraWorkMode error.", 2);
    return NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
  }
  return 0;
}

// Devices of version 0x0205 or lower have two streams.
int32_t Self::LiveOpenStream(Dev* dev, Cam*, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body, int* stream) {
  if (body.iStreamNo >= 0) *stream = body.iStreamNo;
  if (dev->usProVersion <= NPC_D_PVM_DP_QXSP_VER_0205 && *stream >= 2) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_OPEN_REALPLAY iStreamNo error: %d.", *stream);
    return NPC_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR;
  }
  return 0;
}

// A spare connection of the device that is established becomes the camera's media connection,
// and the open goes out on it at once.
Self::Conn* Self::LiveTakeConn(Dev* dev, Cam*) {
  Conn* spare = nullptr;
  ForEachConn([&](Conn* c) {
    if (!spare && c->iDevIndex == dev->iDevIndex && c->iLogicConnType == NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_SPARE &&
        c->bSpareReady && c->bProTcpConnIdKnown) {
      spare = c;
    }
  });
  if (!spare) return nullptr;
  spare->bSpareReady = 0;
  NPC_F_LOG_SR_ShowInfoF("Switch QXSP Dev Spare to Media CHannel Success [0]   %.8x ", spare->dwLogicConnId);
  return spare;
}

void Self::OnLiveStart(Dev*, Cam* cam) {
  cam->dwMediaSessionId = 0;
  cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_REALPLAY;
}

void Self::OnLiveStop(Cam* cam) { cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE; }

void Self::OnLiveReset(Cam* cam) { cam->bResync = 0; }

bool Self::OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) {
  if (NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_OPEN(dev, cam, conn)) return true;
  NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_OPEN fail.", 2);
  return false;
}

// A stream being set up ends here; one that waits for its open answer or plays is closed by the
// device, whose answer to the close (a transaction) ends the flow. Without an order connection,
// a media connection or a way to send, it ends here too. Any other state has nothing to close.
int Self::SendLiveClose(Dev* dev, Cam* cam, uint8_t* msg, int len, uint32_t* dwTransId) {
  const int st = cam->tFlow.iState;
  if (st == NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING) {
    NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_QXSP_DoOrderData_ORDER_CLOSE_REALPLAY play state is %d", st);
    return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
  }
  if (st != NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN && st != NPC_D_PVM_DP_LIVE_STATE_PLAYING) {
    NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_QXSP_DoOrderData_ORDER_CLOSE_REALPLAY play state is %d", st);
    return NPC_D_PVM_DP_LIVE_CLOSE_NOTHING;
  }
  Conn* order = OrderConn(dev);
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  if (!order || !media) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_CLOSE_REALPLAY no order channel, closed here.", 2);
    return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
  }
  NPC_S_PVM_DP_TRANS_DATA* t = CreateTrans(cam->dwCameraConnId, msg, len);
  if (!t) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_CLOSE_REALPLAY NPC_F_PVM_QXSP_CreateTransData fail.", 2);
    return NPC_D_PVM_DP_LIVE_CLOSE_FAILED;
  }
  if (!NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_CLOSE(dev, media, t->dwTransId, cam->iChNo, cam->iStreamNo)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_CLOSE_REALPLAY NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_CLOSE fail.", 2);
    DeleteTrans(t->dwTransId);
    return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
  }
  *dwTransId = t->dwTransId;
  return NPC_D_PVM_DP_LIVE_CLOSE_WAIT;
}

int32_t Self::LiveSwitchRefusal(Dev* dev, Cam*) {
  if (strcmp(dev->szCustomId, "rqvl") == 0 && dev->usProVersion <= NPC_D_PVM_DP_QXSP_VER_0210) {
    NPC_F_LOG_SR_WriteLog("[rqvl]version < 2.11, not support.", 2);
    return NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE;
  }
  return 0;
}

// Before the stream is opened the new values are only stored. While it plays, the old stream is
// closed and the new one opened on the same media connection, and the order waits for the open
// answer. A stream in any other state with a flow (being set up, waiting for an answer, closing)
// is busy: switching it would replace the order that waits there.
void Self::SwitchLive(Dev* dev, Cam* cam, int ch, int stream, uint8_t* msg, int len) {
  const int st = cam->tFlow.iState;
  if (st == NPC_D_PVM_DP_LIVE_STATE_IDLE) {
    cam->iChNo = ch;
    cam->iStreamNo = stream;
    cam->tFlow.bGotIFrame = 0;
    AnswerOrder(msg, len, 0);
    return;
  }
  if (st != NPC_D_PVM_DP_LIVE_STATE_PLAYING || cam->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData_ORDER_SWITCH_CHANNEL iRealplayFlowState error: %d.", st);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  if (!media) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  uint8_t* p = nullptr;
  bool ok = NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_CLOSE(dev, media, 0, cam->iChNo, cam->iStreamNo) != 0;
  if (ok) {
    p = BeginNetSendData(NPC_D_PVM_DP_QXSP_REALPLAY_OPEN_LEN);
    ok = p != nullptr;
  }
  if (ok) {
    NPC_F_PVM_QXSP_PutRealplayOpen(p, NPC_D_PVM_DP_QXSP_P2_REALPLAY_OPEN, 0, dev->dwLoginId, static_cast<uint16_t>(ch),
                                   static_cast<uint16_t>(stream));
    ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_REALPLAY_OPEN_LEN, 0) != 0;
  }
  if (!ok) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_SWITCH_CHANNEL NPC_F_PVM_QXSP_SendProDataToDev fail.", 2);
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  cam->iChNo = ch;
  cam->iStreamNo = stream;
  SetLiveState(cam, NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN);
  cam->tFlow.bGotIFrame = 0;
  NPC_F_PVM_QXSP_SendEndFrameToUpApp(cam);
}

void Self::SendForceIFrame(Dev* dev, Cam* cam) {
  Conn* order = OrderConn(dev);
  if (!order) return;
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_FORCE_I_FRAME_LEN);
  if (!p) return;
  NPC_F_PVM_QXSP_PutForceIFrame(p, dev->dwLoginId, static_cast<uint32_t>(cam->iChNo),
                                static_cast<uint32_t>(cam->iStreamNo));
  NPC_F_PVM_QXSP_SendProDataAtTypeToUp(order, p, NPC_D_PVM_DP_QXSP_FORCE_I_FRAME_LEN, 0);
}

void Self::LogLiveTimeOut(int st) {
  NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoCameraTimer realplay %s response time out.",
                         st == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN ? "open" : "close");
}

void Self::OnCameraTimer(Dev* dev, Cam* cam) {
  NPC_C_PVM_DP_LiveSessionBase::OnCameraTimer(dev, cam);
  NPC_F_PVM_QXSP_Talk_DoTimer(cam);
  NPC_F_PVM_QXSP_Backplay_CameraTimer(dev, cam);
}

// ---------------------------------------------------------------------------------------------
// Requests to the device.

int Self::NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_OPEN(Dev* dev, Cam* cam, Conn* media) {
  const uint16_t ch = static_cast<uint16_t>(cam->iChNo);
  const uint16_t stream = static_cast<uint16_t>(cam->iStreamNo);
  if (dev->usProVersion > NPC_D_PVM_DP_QXSP_VER_0202) {
    uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_EX_REALPLAY_OPEN_LEN);
    if (!p) return 0;
    NPC_F_PVM_QXSP_PutExRealplayOpen(p, dev->dwLoginId, ch, stream, media->dwLogicConnId);
    return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_EX_REALPLAY_OPEN_LEN, 0);
  }
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_REALPLAY_OPEN_LEN);
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutRealplayOpen(p, NPC_D_PVM_DP_QXSP_P2_REALPLAY_OPEN, 0, dev->dwLoginId, ch, stream);
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_REALPLAY_OPEN_LEN, 0);
}

int Self::NPC_F_PVM_QXSP_PRO_SendProData_P2_REALPLAY_CLOSE(Dev* dev, Conn* media, uint32_t dwTransId, int iChNo,
                                                           int iStreamNo) {
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_REALPLAY_CLOSE_LEN);
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutRealplayOpen(p, NPC_D_PVM_DP_QXSP_P2_REALPLAY_CLOSE, dwTransId, dev->dwLoginId,
                                 static_cast<uint16_t>(iChNo), static_cast<uint16_t>(iStreamNo));
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_REALPLAY_CLOSE_LEN, 0);
}

// Video quality (534, 535, 536), stream control (592) and I-frame-only (593): a transaction on
// the device's order connection, answered by the device's answer. Devices of version 0x0202 or
// lower know none of them.
void Self::NPC_F_PVM_QXSP_DoOrderData_LiveCtrl(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  const int32_t code = v.tHead.iMsgId;
  NPC_S_PVM_ORDER_BODY_CAMERA_ID id;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &id, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  if (dev->usProVersion <= NPC_D_PVM_DP_QXSP_VER_0202) {
    if (code == ORDER_CTRL_MEDIA_STREAM) {
      AnswerOrder(msg, len, 0);
    } else if (code == ORDER_ONLY_I_FRAME) {
      NPC_F_LOG_SR_WriteLog("Only I Frame Fail, Reason: Dev Not Support This Op.", 2);
      AnswerOrder(msg, len, NPC_D_PVM_DP_QXSP_ERRORCODE_ONLY_I_NOT_SUPPORT);
    } else {
      NPC_F_LOG_SR_WriteLog("Get Video Quality Level List Fail, Reason: Dev Not Support.", 2);
      AnswerOrder(msg, len, NPC_D_PVM_DP_QXSP_ERRORCODE_QUALITY_NOT_SUPPORT);
    }
    return;
  }
  // The answers are written into the kept order at fixed offsets: its length is checked now.
  int32_t value1 = 0, value2 = 0;
  bool shapeOk = true;
  switch (code) {
    case ORDER_GET_VIDEO_QUALITY_CAP:
      shapeOk = len == kVideoQualityCapOrderLen;
      break;
    case ORDER_GET_VIDEO_QUALITY_LEVEL:
      shapeOk = len == kVideoQualityLevelOrderLen;
      break;
    case ORDER_SET_VIDEO_QUALITY_LEVEL: {
      NPC_S_PVM_ORDER_BODY_VIDEO_QUALITY_LEVEL b;
      shapeOk = NPC_F_PVM_MSG_ReadOrderBody(v, &b) != 0;
      value1 = b.iLevel;
      break;
    }
    case ORDER_CTRL_MEDIA_STREAM: {
      NPC_S_PVM_ORDER_BODY_CTRL_MEDIA_STREAM b;
      shapeOk = NPC_F_PVM_MSG_ReadOrderBody(v, &b) != 0;
      value1 = b.iStreamSel;
      value2 = b.iCtrlValue;
      break;
    }
    default: {
      NPC_S_PVM_ORDER_BODY_ONLY_I_FRAME b;
      shapeOk = NPC_F_PVM_MSG_ReadOrderBody(v, &b) != 0;
      value1 = b.iOnlyIFrame;
      break;
    }
  }
  if (!shapeOk) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData %d iMsgLen error: %d.", code, len);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  Conn* order = OrderConn(dev);
  if (!order) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  NPC_S_PVM_DP_TRANS_DATA* t = CreateTrans(cam->dwCameraConnId, msg, len);
  if (!t) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData %d NPC_F_PVM_QXSP_CreateTransData fail.", code);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  const uint16_t ch = static_cast<uint16_t>(cam->iChNo);
  const uint16_t stream = static_cast<uint16_t>(cam->iStreamNo);
  int n = 0;
  uint8_t* p = nullptr;
  switch (code) {
    case ORDER_GET_VIDEO_QUALITY_CAP:
      n = NPC_D_PVM_DP_QXSP_GET_VIDEO_QUALITY_CAP_LEN;
      if ((p = BeginNetSendData(static_cast<size_t>(n)))) {
        NPC_F_PVM_QXSP_PutGetVideoQualityCap(p, t->dwTransId, dev->dwLoginId, ch, stream);
      }
      break;
    case ORDER_GET_VIDEO_QUALITY_LEVEL:
    case ORDER_SET_VIDEO_QUALITY_LEVEL:
      n = NPC_D_PVM_DP_QXSP_VIDEO_QUALITY_LEVEL_LEN;
      if ((p = BeginNetSendData(static_cast<size_t>(n)))) {
        NPC_F_PVM_QXSP_PutVideoQualityLevel(p,
                                            code == ORDER_GET_VIDEO_QUALITY_LEVEL
                                                ? NPC_D_PVM_DP_QXSP_P2_GET_VIDEO_QUALITY_LEVEL
                                                : NPC_D_PVM_DP_QXSP_P2_SET_VIDEO_QUALITY_LEVEL,
                                            t->dwTransId, dev->dwLoginId, ch, stream, static_cast<uint32_t>(value1));
      }
      break;
    case ORDER_CTRL_MEDIA_STREAM:
      n = NPC_D_PVM_DP_QXSP_CTRL_STREAM_LEN;
      if ((p = BeginNetSendData(static_cast<size_t>(n)))) {
        NPC_F_PVM_QXSP_PutCtrlStream(p, t->dwTransId, dev->dwLoginId, cam->dwMediaSessionId,
                                     static_cast<uint32_t>(value1), static_cast<uint32_t>(value2));
      }
      break;
    default:
      n = NPC_D_PVM_DP_QXSP_ONLY_I_FRAME_LEN;
      if ((p = BeginNetSendData(static_cast<size_t>(n)))) {
        NPC_F_PVM_QXSP_PutOnlyIFrame(p, t->dwTransId, dev->dwLoginId, cam->dwMediaSessionId,
                                     static_cast<uint32_t>(value1));
      }
      break;
  }
  if (!p || !NPC_F_PVM_QXSP_SendProDataAtTypeToUp(order, p, n, 0)) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoOrderData %d NPC_F_PVM_QXSP_SendProDataToDev fail.", code);
    DeleteTrans(t->dwTransId);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  }
}

// ---------------------------------------------------------------------------------------------
// Answers from the device.

// The open answer, taken in state 2 on the camera's media connection. Success plays (state 3);
// a failure ends the flow, so that the camera can open again, and "not logged in" (6) makes the
// next camera connect log the device in again. A successful extended answer too short to carry
// the media session id is a format error (2001).
void Self::NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_OPEN(Conn* conn, const uint8_t* pkt, int len, bool bExtended) {
  NPC_S_PVM_DP_QXSP_REALPLAY_OPEN_RESP r;
  if (!NPC_F_PVM_QXSP_ReadRealplayOpenResp(pkt, static_cast<size_t>(len), bExtended, &r)) return;
  char text[64];
  int32_t code = NPC_F_PVM_QXSP_TransProErrorCode(r.ucResult, sizeof text, text);
  NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", "REALPLAY_OPEN", text);
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_RealplayCamera(conn, &dev);
  if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN) return;
  if (code == 0 && !r.bComplete) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_P2_EX_REALPLAY_OPEN iPacketLen error.", 2);
    code = NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR;
  }
  if (code != 0 && r.ucResult == 6) SetLoginState(dev, NPC_D_PVM_DP_QXSP_DEV_LOGIN_STATE_IDLE);
  if (code == 0 && bExtended) cam->dwMediaSessionId = r.dwMediaSessionId;
  LiveOpened(dev, cam, code);
}

// The close answer names the close order's transaction (the closes of a channel switch carry
// none and end here). The order is answered with the device's result and the flow ends either
// way: a refused close would otherwise leave the camera closing for ever, refusing every open.
void Self::NPC_F_PVM_QXSP_DoProPacket_P2_REALPLAY_CLOSE(Conn* /*conn*/, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, static_cast<size_t>(len), &h) || h.dwTransId == 0) return;
  NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(h.dwTransId);
  if (!t || keptOrderCode(t->tRequ) != ORDER_CLOSE_REALPLAY) return;
  char text[64];
  const int32_t code = NPC_F_PVM_QXSP_TransProErrorCode(h.ucResult, sizeof text, text);
  NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", "REALPLAY_CLOSE", text);
  Cam* cam = FindCamera(t->dwLinkId);
  const bool ours = cam && cam->tFlow.dwCloseTransId == h.dwTransId;
  if (ours) cam->tFlow.dwCloseTransId = 0;
  AnswerPending(&t->tRequ, code);
  DeleteTrans(h.dwTransId);
  if (ours && cam->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_WAIT_CLOSE) StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
}

// The capability answer fills the kept 256-byte order: the level count (cut to 0..8) at 28 and
// the entries byte for byte from 32. A success too short for the entries it claims is 2001.
void Self::NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_CAP(const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  NPC_S_PVM_DP_QXSP_QUALITY_CAP_RESP r;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, static_cast<size_t>(len), &h) ||
      !NPC_F_PVM_QXSP_ReadQualityCapResp(pkt, static_cast<size_t>(len), &r)) {
    return;
  }
  char text[64];
  int32_t code = NPC_F_PVM_QXSP_TransProErrorCode(r.ucResult, sizeof text, text);
  NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", "Get Video Quality Cap", text);
  NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(h.dwTransId);
  if (!t || keptOrderCode(t->tRequ) != ORDER_GET_VIDEO_QUALITY_CAP || t->tRequ.iRequDataLen != kVideoQualityCapOrderLen) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_CAP NPC_F_PVM_QXSP_QueryTransDataByTransId fail.", 2);
    return;
  }
  if (code == 0 && !r.bComplete) code = NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR;
  if (code == 0) {
    auto* order = reinterpret_cast<uint8_t*>(t->tRequ.pRequDataBuf);
    putOrderI32(order, NPC_D_PVM_ORDER_MSG_HEAD_LEN + 4, r.iLevelNum);
    if (r.iLevelNum > 0) {
      memcpy(order + NPC_D_PVM_ORDER_MSG_HEAD_LEN + 8, r.pEntries,
             static_cast<size_t>(r.iLevelNum) * NPC_D_PVM_DP_QXSP_QUALITY_LEVEL_ENTRY_LEN);
    }
  }
  AnswerPending(&t->tRequ, code);
  DeleteTrans(h.dwTransId);
}

void Self::NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_LEVEL(const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  NPC_S_PVM_DP_QXSP_QUALITY_LEVEL_RESP r;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, static_cast<size_t>(len), &h) ||
      !NPC_F_PVM_QXSP_ReadQualityLevelResp(pkt, static_cast<size_t>(len), &r)) {
    return;
  }
  char text[64];
  int32_t code = NPC_F_PVM_QXSP_TransProErrorCode(r.ucResult, sizeof text, text);
  NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", "Get Video Quality Level", text);
  NPC_S_PVM_DP_TRANS_DATA* t = QueryTrans(h.dwTransId);
  if (!t || keptOrderCode(t->tRequ) != ORDER_GET_VIDEO_QUALITY_LEVEL ||
      t->tRequ.iRequDataLen != kVideoQualityLevelOrderLen) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProPacket_P2_GET_VIDEO_QUALITY_LEVEL NPC_F_PVM_QXSP_QueryTransDataByTransId fail.", 2);
    return;
  }
  if (code == 0 && !r.bComplete) code = NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR;
  if (code == 0) {
    putOrderI32(reinterpret_cast<uint8_t*>(t->tRequ.pRequDataBuf), NPC_D_PVM_ORDER_MSG_HEAD_LEN + 4, r.iLevel);
  }
  AnswerPending(&t->tRequ, code);
  DeleteTrans(h.dwTransId);
}

// ---------------------------------------------------------------------------------------------
// Media.

// A video packet, in state 3 only. The group statistics that the backlog check needs count every
// frame; video goes up from the first I-frame after an open, a switch or a resynchronisation.
void Self::NPC_F_PVM_QXSP_DoMediaPacket_PE_VIDEO_FRAME(Conn* conn, const uint8_t* pkt, int len) {
  Cam* cam = NPC_F_PVM_QXSP_RealplayCamera(conn);
  if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING) return;
  NPC_S_PVM_DP_QXSP_VIDEO_FRAME f;
  if (!NPC_F_PVM_QXSP_ReadVideoFrame(pkt, static_cast<size_t>(len), &f)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoMediaPacket_PE_VIDEO_FRAME iPacketLen error.", 2);
    return;
  }
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  NPC_F_PVM_QXSP_FillVideoFrameHead(f, &head);
  const bool key = head.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I;
  if (LiveVideoGate(cam, key, f.iDataLen, static_cast<int>(f.uiFrameRate))) LiveFrameUp(cam, &head, f.pData, f.iDataLen);
}

// An audio packet with data, in state 3 only; not held back by the I-frame gate.
void Self::NPC_F_PVM_QXSP_DoMediaPacket_PE_AUDIO_FRAME(Conn* conn, const uint8_t* pkt, int len) {
  Cam* cam = NPC_F_PVM_QXSP_RealplayCamera(conn);
  if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING) return;
  NPC_S_PVM_DP_QXSP_AUDIO_FRAME f;
  if (!NPC_F_PVM_QXSP_ReadAudioFrame(pkt, static_cast<size_t>(len), &f)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoMediaPacket_PE_AUDIO_FRAME iPacketLen error.", 2);
    return;
  }
  if (f.iDataLen <= 0) return;
  int32_t codecUp = 0;
  const int conv = NPC_F_PVM_QXSP_AudioConvOfDevCodec(f.uiCodec, &codecUp);
  if (conv == NPC_D_PVM_DP_QXSP_AUDIO_CONV_DROP) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoMediaPacket_PE_AUDIO_FRAME i_uiCodec error, i_uiCodec: %d.",
                           static_cast<int>(f.uiCodec));
    return;
  }
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  memset(&head, 0, sizeof head);
  head.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
  head.iTimestamp = static_cast<int32_t>(f.dwTimestamp);
  head.iAudioCodecId = codecUp;
  head.iAudioBitRate = static_cast<int32_t>(f.uiBitRate);
  head.iAudioSampleRate = static_cast<int32_t>(f.uiSampleRate);
  head.iAudioChNum = static_cast<int32_t>(f.uiChNum);
  NPC_F_PVM_QXSP_SendAudioToUp(cam, &head, conv, f.pData, f.iDataLen);
}

// Converts straight into the notice: the decoded samples are written where they go up from.
void Self::NPC_F_PVM_QXSP_SendAudioToUp(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, int conv, const uint8_t* data,
                                        int64_t len) {
  if (conv == NPC_D_PVM_DP_QXSP_AUDIO_CONV_ADPCM && len % NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_LEN != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_SendAudioToUp ADPCM length %lld is not a multiple of 256, tail ignored.",
                           static_cast<long long>(len));
  }
  const int64_t n = NPC_F_PVM_QXSP_AudioConvOutLen(conv, len);
  uint8_t* out = BeginMediaData(n);
  if (!out) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_SendAudioToUp malloc fail.", 2);
    return;
  }
  NPC_F_PVM_QXSP_AudioConvert(conv, data, len, out);
  EndMediaData(cam->dwCameraConnId, *head, n);
}

// An audio frame the engine collected from UDP pieces, converted by its codec id; the other
// kinds are not QXSP's.
void Self::SendLiveMedia(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int64_t n) {
  if (head->iMediaType != NPC_D_MON_MEDIA_TYPE_AUDIO) return;
  int32_t codecUp = 0;
  const int conv = NPC_F_PVM_QXSP_AudioConvOfUdpCodec(head->iAudioCodecId, &codecUp);
  if (conv == NPC_D_PVM_DP_QXSP_AUDIO_CONV_DROP) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoNetData_NET_RECV_MEDIA_FRAME iAudioCodecId error, iAudioCodecId: %d.",
                           head->iAudioCodecId);
    return;
  }
  head->iAudioCodecId = codecUp;
  NPC_F_PVM_QXSP_SendAudioToUp(cam, head, conv, data, n);
}

// ---------------------------------------------------------------------------------------------
// Resynchronisation.

// After the engine cleared its cache (the reopen marker is up), a realplay connection looks for
// the next packet boundary before it frames again.
void Self::OnLiveRedirect(Cam* cam) { cam->bResync = NPC_D_PVM_DP_QXSP_RESYNC_LOST; }
