// Live view, PTZ and alarms of the HZXM module on the shared live flow (protocols/common/
// live_flow.h): HZXM's codes and texts, the claim on a camera's media connection (type 3) and
// the monitor start and stop on the order connection, the elementary stream of its 1412 packets
// cut into frames and sent up, A-law audio decoded, channel switching over a new connection, the
// forced I-frame, PTZ by the command table with its stop rule, guard and unguard, and the
// device's alarms.
//
// A closed flow lets its media connection go: the connection stays open until the device closes
// it, the camera opens another or goes, but it is no longer the camera's, so its late data and
// its loss touch nothing. Everything runs on the engine's work thread.
#include <cstring>

#include "bus/pvm_result.h"
#include "media/g711.h"
#include "protocols/hzxm/hzxm_live_stream.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

// Answer codes of the media orders.
constexpr int32_t kUnknownCamera = 1;
constexpr int32_t kNoOrderConn = 2;
constexpr int32_t kOpenKeepFail = 2;
constexpr int32_t kOpenBusy = 3;
constexpr int32_t kOpenConnFail = 4;
constexpr int32_t kClaimRefused = 4;
constexpr int32_t kSwitchStartFail = 3;
constexpr int32_t kSwitchKeepFail = 4;
constexpr int32_t kPtzSendFail = 3;
constexpr int32_t kGuardSendFail = 4;
// The library's PCM codec id, for decoded A-law.
constexpr int32_t kCodecPcm = 30;
constexpr int32_t kCodecAlaw = 21;

}  // namespace

using Self = NPC_C_PVM_DP_HZXM_Protocol;

// ---------------------------------------------------------------------------------------------
// The live flow's rules and hooks. A camera's media connection (type 3) carries live view and
// playback alike; the work mode picks the claim. The flow itself is the live session base's.

const NPC_S_PVM_DP_LIVE_RULES& Self::LiveRules() const {
  static const NPC_S_PVM_DP_LIVE_RULES kRules = {
      NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA,
      NPC_D_PVM_DP_HZXM_CACHE_FACTOR,
      kUnknownCamera,   // open: unknown camera
      kOpenBusy,        // open: busy
      kOpenKeepFail,    // open: cannot keep the order
      kOpenConnFail,    // open: the flow cannot start
      kUnknownCamera,   // close: unknown camera
      NPC_D_PVM_ERRORCODE_SYSTEM_ERROR,  // close: never fails
      NPC_D_PVM_DP_LIVE_CONN_LET_GO,     // a closed stream's connection is left to the device
      kUnknownCamera,                    // switch: unknown camera
      kUnknownCamera,                    // query: unknown camera
      NPC_D_PVM_DP_LIVE_ENGINE_RESULT,   // the media connection failed: the engine's code
      kOpenConnFail,                     // the claim could not be sent
      true,                              // a connection awaited 31 s ends the flow too
      nullptr,
      "NPC_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY iFlowState error: %d.",
      nullptr,
      "NPC_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY NPC_F_PVM_HZXM_StartCameraConnectFlow fail.",
      "Connect XM Media Channel Fail, Failure Code: %d.",
      "Change Channel: ChNo Is The Same As StreamNo.",
      "Request Peer Clear Cache Data.",
  };
  return kRules;
}

// The device has a main (0) and an extra (1) stream; any other value keeps the camera's.
int32_t Self::LiveOpenStream(Dev*, Cam*, const NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY& body, int* stream) {
  if (body.iStreamNo == 0 || body.iStreamNo == 1) *stream = body.iStreamNo;
  return 0;
}

// A new flow is live view until the playback that started it says otherwise.
void Self::OnLiveStart(Dev*, Cam* cam) { cam->tLive.iWorkMode = NPC_D_PVM_DP_HZXM_WORK_MODE_LIVE; }

// A playback ends with its flow: pacing stopped, its record cleared.
void Self::OnLiveStop(Cam* cam) {
  if (cam->tLive.iWorkMode == NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK) NPC_F_PVM_HZXM_PlayReset(cam);
  cam->tLive.iWorkMode = NPC_D_PVM_DP_HZXM_WORK_MODE_LIVE;
}

// The elementary stream not yet cut belongs to the old stream.
void Self::OnLiveReset(Cam* cam) {
  cam->tLive.tMediaBuf.Clear();
  cam->tLive.bStreamError = false;
}

// The media connection is up: the work mode decides the claim, live view's monitor claim or the
// playback claim.
bool Self::OnLiveConnUp(Dev* dev, Cam* cam, Conn* conn) {
  const bool playback = cam->tLive.iWorkMode == NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK;
  const int sent =
      playback ? NPC_F_PVM_HZXM_SendPlayClaim(dev, cam, conn)
               : NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_CLAIM,
                                            NPC_F_PVM_DP_HZXM_PGT_MonitorClaimText(cam->iChNo, cam->iStreamNo,
                                                                                   dev->sSessionId));
  if (sent) return true;
  NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT NPC_F_PVM_HZXM_SendProData fail.", 2);
  return false;
}

// The claim succeeded: the stream starts on the order connection and arrives afresh.
void Self::OnLiveOpened(Dev* dev, Cam* cam) {
  if (Conn* order = OrderConn(dev)) {
    NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_REQ,
                               NPC_F_PVM_DP_HZXM_PGT_MonitorText("Start", cam->iChNo, cam->iStreamNo, dev->sSessionId));
  }
  cam->tFlow.bGotIFrame = 0;
  OnLiveReset(cam);
}

// The device is asked to stop and the flow ends at once; the media connection is let go (the
// device closes it).
int Self::SendLiveClose(Dev* dev, Cam* cam, uint8_t*, int, uint32_t*) {
  if (Conn* order = OrderConn(dev)) {
    NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_REQ,
                               NPC_F_PVM_DP_HZXM_PGT_MonitorText("Stop", cam->iChNo, cam->iStreamNo, dev->sSessionId));
  }
  return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
}

// A switch while a flow is being set up or an order waits would overwrite it.
int32_t Self::LiveSwitchRefusal(Dev*, Cam* cam) {
  const int st = cam->tFlow.iState;
  if (st == NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING || st == NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN || cam->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL iFlowState error: %d.", st);
    return NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
  }
  return 0;
}

// The stream is stopped, its connection closed, and a new flow started whose claim answer
// answers the switch.
void Self::SwitchLive(Dev* dev, Cam* cam, int ch, int stream, uint8_t* msg, int len) {
  Conn* order = OrderConn(dev);
  if (!order) {
    AnswerOrder(msg, len, kNoOrderConn);
    return;
  }
  NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_REQ,
                             NPC_F_PVM_DP_HZXM_PGT_MonitorText("Stop", cam->iChNo, cam->iStreamNo, dev->sSessionId));
  StopLiveFlow(cam, NPC_D_PVM_DP_LIVE_CONN_CLOSE);
  cam->iChNo = ch;
  cam->iStreamNo = stream;
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, kSwitchKeepFail);
    return;
  }
  if (!StartLiveFlow(dev, cam)) AnswerPending(&cam->tRequ, kSwitchStartFail);
}

// The forced I-frame: channel and stream in the head's bytes 12 and 13.
void Self::SendForceIFrame(Dev* dev, Cam* cam) {
  Conn* order = OrderConn(dev);
  if (!order || !order->bProTcpConnIdKnown) return;
  const std::string text = NPC_F_PVM_DP_HZXM_PGT_ForceIFrameText(dev->sSessionId);
  const uint64_t total = text.size() + NPC_D_PVM_DP_HZXM_HEAD_LEN;
  uint8_t* out = BeginNetSendData(static_cast<size_t>(total));
  if (!out) return;
  const size_t n = NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(
      NPC_D_PVM_DP_HZXM_MSG_C26_FORCE_IFRAME_REQ, dev->dwSessionId, text.data(), text.size(), out,
      static_cast<size_t>(total), 0, NPC_D_PVM_DP_HZXM_VERSION, static_cast<uint8_t>(cam->iChNo),
      static_cast<uint8_t>(cam->iStreamNo));
  if (n) EndNetSendData(order->dwLogicConnId, order->dwProTcpConnId, 0, n);
}

void Self::LogLiveTimeOut(int st) { NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoCameraTimer media flow %d time out.", st); }

// ---------------------------------------------------------------------------------------------
// Connections.

void Self::OnConnResult(Conn* conn, const NPC_S_PVM_NET_MSG_TCP_CONNECT& m, int32_t iResult) {
  if (conn->iLogicConnType == NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK) {
    NPC_F_PVM_HZXM_TalkConnResult(conn, iResult);
    return;
  }
  if (conn->iLogicConnType == NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWN) {
    NPC_F_PVM_HZXM_DOWN_ConnResult(conn, iResult);
    return;
  }
  // The order connection is the session base's, the media connection the live flow's.
  NPC_C_PVM_DP_LiveSessionBase::OnConnResult(conn, m, iResult);
}

int32_t Self::MediaLostResult(const Conn*) const { return kOpenConnFail; }

// The engine cleared its cache: a live-data body in progress is gone with the rest.
void Self::OnRedirect(Conn* conn) {
  conn->dwPayloadLeft = 0;
  NPC_C_PVM_DP_LiveSessionBase::OnRedirect(conn);
}

// The engine cleared its cache: what the media buffer holds belongs to the old stream, and video
// waits for the next I-frame.
void Self::OnLiveRedirect(Cam* cam) {
  ResetLive(cam);
}

// A frame other than video up; A-law audio is decoded straight into the notice.
void Self::SendLiveMedia(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int64_t n) {
  if (head->iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO && head->iAudioCodecId == kCodecAlaw) {
    if (n > INT32_MAX / 2) return;
    uint8_t* out = BeginMediaData(n * 2);
    if (!out) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_SendMediaDataToUp malloc fail.", 2);
      return;
    }
    int16_t pcm[512];
    for (int64_t at = 0; at < n;) {
      const int k = static_cast<int>(n - at < 512 ? n - at : 512);
      G711_Decode(pcm, data + at, k);
      memcpy(out + at * 2, pcm, static_cast<size_t>(k) * 2);
      at += k;
    }
    head->iAudioCodecId = kCodecPcm;
    EndMediaData(cam->dwCameraConnId, *head, n * 2);
    return;
  }
  SendMediaDataToUp(cam->dwCameraConnId, *head, data, n);
}

// ---------------------------------------------------------------------------------------------
// Packets.

bool Self::NPC_F_PVM_HZXM_DoProData_Media(Conn* conn, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD h;
  if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt, static_cast<size_t>(len), &h)) return false;
  switch (h.usMessageId) {
    case NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_DATA:
      NPC_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(conn, pkt, len);
      return true;
    case NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_CLAIM_RSP:
      if (h.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN) return false;
      NPC_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(conn, pkt, len);
      return true;
    case NPC_D_PVM_DP_HZXM_MSG_C21_ALARM_REQ:
      if (h.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN) return false;
      NPC_F_PVM_HZXM_DoProData_C21_ALARM_REQ(conn, pkt, len);
      return true;
    case NPC_D_PVM_DP_HZXM_MSG_C16_TALK_PU_CU_DATA:
      return NPC_F_PVM_HZXM_DoProData_Talk(conn, pkt, len, h.usMessageId);
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_DATA:
    case NPC_D_PVM_DP_HZXM_MSG_C15_DOWNLOAD_DATA:
      return NPC_F_PVM_HZXM_DoProData_Backplay(conn, pkt, len, h);
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_EOF:
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_CLAIM_RSP:
      if (h.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN) return false;
      if (conn->iLogicConnType == NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER) return false;
      return NPC_F_PVM_HZXM_DoProData_Backplay(conn, pkt, len, h);
    case NPC_D_PVM_DP_HZXM_MSG_C16_TALK_RSP:
    case NPC_D_PVM_DP_HZXM_MSG_C16_TALK_CLAIM_RSP:
      if (h.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN) return false;
      return NPC_F_PVM_HZXM_DoProData_Talk(conn, pkt, len, h.usMessageId);
    default:
      return false;
  }
}

// The claim answer, taken in state 2 on the camera's media connection. Success starts the
// stream on the order connection and answers the waiting order 0; a refusal answers it 4 and
// ends the flow, so the camera can open again.
void Self::NPC_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(Conn* conn, const uint8_t* pkt, int len) {
  int has = 0, ret = 0;
  const int r = NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
                                                     static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN), true, &has,
                                                     &ret);
  if (r != NPC_D_PVM_DP_HZXM_PARSE_OK) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_C14_MONITOR_CLAIM_RSP fail.", 2);
    return;
  }
  Dev* dev = nullptr;
  Cam* cam = LiveCamera(conn, &dev);
  if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN) return;
  if (ret != NPC_D_PVM_DP_HZXM_RET_OK) {
    NPC_F_LOG_SR_WriteLogF("Monitor Request's Response: Fail: %d", ret);
    LiveOpened(dev, cam, kClaimRefused);
    return;
  }
  NPC_F_LOG_SR_ShowInfo("Monitor Request's Response: Success.");
  LiveOpened(dev, cam, 0);
}

// Live data whole (a 1412 packet on a connection that is not a camera's live media connection
// any more is dropped): the body goes to the camera.
void Self::NPC_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(Conn* conn, const uint8_t* pkt, int len) {
  NPC_F_PVM_HZXM_TakeMonitorData(LiveCamera(conn), pkt + NPC_D_PVM_DP_HZXM_HEAD_LEN,
                                 static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN));
}

// Live data, whole or in the pieces it arrived in: appended to the camera's media buffer and cut
// into frames.
void Self::NPC_F_PVM_HZXM_TakeMonitorData(Cam* cam, const uint8_t* data, size_t n) {
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  l.tLastDataTime = Now().tMono;
  if (n == 0) return;
  if (!l.tMediaBuf.Append(data, n)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoProData_C14_MONITOR_DATA NPC_F_MEM_MG_AddDataToBuf fail.", 2);
    l.tMediaBuf.Clear();
    l.bStreamError = true;
    cam->tFlow.bGotIFrame = 0;
    return;
  }
  NPC_F_PVM_HZXM_CutMediaFrames(cam);
}

// Cuts whole frames off the media buffer. A stream error drops only what lies before the next
// frame start that is followed by another one, so the frames behind garbage survive; video then
// waits for an I-frame. Frames go up only while streaming.
void Self::NPC_F_PVM_HZXM_CutMediaFrames(Cam* cam) {
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  NPC_F_PVM_DP_HZXM_SP_CutFrames(
      l.tMediaBuf, l.bStreamError, [&](NPC_S_PVM_DP_HZXM_SP_FRAME& f) { NPC_F_PVM_HZXM_TakeFrame(cam, &f); },
      [&](int r, const NPC_S_PVM_DP_HZXM_SP_FRAME& f) {
        if (r == NPC_D_PVM_DP_HZXM_SP_BAD_TYPE) {
          NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_SP_GetFrameData frame type error.0x%x", f.ucType);
        }
        NPC_F_LOG_SR_WriteLog("Lose Data 1, ReFind IFrame Data.", 2);
        cam->tFlow.bGotIFrame = 0;
      });
}

// One frame cut from the media buffer: an I-frame's parameters are kept, a P-frame gets them, the
// statistics count it, and it goes up while streaming (video from the first I-frame on).
// Returns true when a video frame went up.
bool Self::NPC_F_PVM_HZXM_TakeFrame(Cam* cam, NPC_S_PVM_DP_HZXM_SP_FRAME* f) {
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  NPC_S_MON_MEDIA_FRAME_HEAD& h = f->tHead;
  const bool streaming = cam->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_PLAYING;
  bool up = streaming && h.iMediaType != NPC_D_PVM_DP_HZXM_SP_MEDIA_TYPE_INFO;
  const bool video = h.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO;
  if (video) {
    const bool key = h.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I;
    if (key) {
      l.tLastI = h;
      l.iLastITimestamp = static_cast<uint32_t>(h.iTimestamp);
    } else {
      h.iVideoCodecId = l.tLastI.iVideoCodecId;
      h.iVideoWidth = l.tLastI.iVideoWidth;
      h.iVideoHeight = l.tLastI.iVideoHeight;
      h.iVideoBitRate = l.tLastI.iVideoBitRate;
      h.iVideoFrameRate = l.tLastI.iVideoFrameRate;
      h.iTimestamp = static_cast<int32_t>(l.iLastITimestamp);
    }
    up = LiveVideoGate(cam, key, f->dwDataLen, key ? h.iVideoFrameRate : 0) && up;
  }
  // The frame's data lies in the media buffer, which the notice does not touch.
  if (up) LiveFrameUp(cam, &h, f->pData, f->dwDataLen);
  return up && video;
}

// A device alarm: answered, then sent up for the open camera of its channel.
void Self::NPC_F_PVM_HZXM_DoProData_C21_ALARM_REQ(Conn* conn, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_HZXM_ALARM a;
  if (!NPC_F_PVM_DP_HZXM_PPR_ParserBody_C21_ALARM_REQ(reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
                                                      static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN), &a)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_C21_ALARM_REQ fail.", 2);
    return;
  }
  Dev* dev = DevAt(conn->iDevIndex);
  if (!dev || OrderConn(dev) != conn) return;
  NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C21_ALARM_RSP,
                             NPC_F_PVM_DP_HZXM_PGT_AlarmAnswerText(dev->sSessionId, NPC_D_PVM_DP_HZXM_RET_OK));
  Cam* target = nullptr;
  if (a.iChannel >= 0 && a.iChannel < 32) {
    ForEachCamera(dev, [&](Cam* c) {
      if (!target && c->iChNo == a.iChannel && c->iConnState == NPC_D_PVM_DP_CAMERA_CONN_STATE_CONNECTED) target = c;
    });
  }
  if (!target) {
    NPC_F_LOG_SR_ShowInfoF("Alarm Request: The Channel Not Open, ChNo: %d.", a.iChannel);
    return;
  }
  int32_t type = 0, param = 0;
  char text[128];
  NPC_S_TD_DATE_TIME when;
  NPC_F_PVM_DP_HZXM_AlarmConvert(a, &type, &param, text, sizeof text, &when);
  std::vector<uint8_t> m;
  if (NPC_F_PVM_MSG_BuildAlarmData(&m, static_cast<uint32_t>(VendorId()), target->dwCameraConnId, type, when, param,
                                   text)) {
    SendOrderUp(m.data(), static_cast<int>(m.size()));
  }
}

// ---------------------------------------------------------------------------------------------
// Orders.

// PTZ by the command table. The stop (0) repeats the last command (an auto pan is stopped with
// "AutoPanOff") with preset -1 and goes out only when the last request was not a stop; before
// any command there is nothing to stop.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_PTZ(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_PTZ body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, kUnknownCamera);
  if (!cam) return;
  Conn* order = OrderConn(dev);
  if (!order) {
    AnswerOrder(msg, len, kNoOrderConn);
    return;
  }
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  NPC_S_PVM_DP_HZXM_PTZ_REQ req;
  const bool stop = body.iPtzCmd == 0;
  char last[sizeof l.sPtzCmd];
  if (stop) {
    if (!l.bPtzSent || l.bPtzStop) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_PTZ bIfSendPtzOrder fail.", 2);
      AnswerOrder(msg, len, 0);
      return;
    }
    NPC_F_TEXT_Copy(last, sizeof last, strcmp(l.sPtzCmd, "AutoPanOn") == 0 ? "AutoPanOff" : l.sPtzCmd);
    req.sCommand = last;
    req.iStep = l.iPtzStep;
    req.iPreset = -1;
    req.iTour = 0;
  } else if (!NPC_F_PVM_DP_HZXM_PtzRequest(body.iPtzCmd, body.dwParam1, body.dwParam3, &req)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_PTZ i_iPtzCmd fail.", 2);
    AnswerOrder(msg, len, 0);
    return;
  }
  const std::string text =
      NPC_F_PVM_DP_HZXM_PGT_PtzText(req.sCommand, cam->iChNo & 0xFF, req.iPreset, req.iStep, req.iTour, dev->sSessionId);
  if (!NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C13_PTZ_REQ, text)) {
    AnswerOrder(msg, len, kPtzSendFail);
    return;
  }
  NPC_F_TEXT_Copy(l.sPtzCmd, sizeof l.sPtzCmd, req.sCommand);
  l.iPtzStep = req.iStep;
  l.bPtzStop = stop;
  l.bPtzSent = true;
  AnswerOrder(msg, len, 0);
}

void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_GUARD(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v, bool bGuard) {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
  Dev* dev = nullptr;
  if (!OrderCamera(msg, len, v, &body, &dev, kUnknownCamera)) return;
  Conn* order = OrderConn(dev);
  if (!order) {
    AnswerOrder(msg, len, kNoOrderConn);
    return;
  }
  const int sent = NPC_F_PVM_HZXM_SendProData(
      order, dev->dwSessionId, bGuard ? NPC_D_PVM_DP_HZXM_MSG_C21_GUARD_REQ : NPC_D_PVM_DP_HZXM_MSG_C21_UNGUARD_REQ,
      NPC_F_PVM_DP_HZXM_PGT_SessionOnlyText(dev->sSessionId));
  AnswerOrder(msg, len, sent ? 0 : kGuardSendFail);
}
