// Playback and download of the QXSP module: the start orders (by file, by time natively or
// through an old device's file list, the two downloads), the media connection of type 4 with its
// open request, the pulled data (P3_DOWNLOAD_GET one portion at a time), the frames queued and
// paced out by the module's own timer, frame-rate estimation, the controls (pause, jump, I-frame
// only, stream change, pacing interval, speed), the device's close, the time limits and stop.
// Downloads go up as they arrive with progress notices.
//
// Everything runs on the engine's work thread except the timer service, whose threads only post
// notices into a camera's tick queue and call the engine's wake-up hook; the notices are drained
// in the module's timer step.
#include <algorithm>
#include <climits>
#include <cstring>

#include "bus/pvm_result.h"
#include "protocols/common/pace_timer.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/random.h"
#include "runtime/timer.h"

using Self = NPC_C_PVM_DP_QXSP_Protocol;

namespace {

// Granularity of every pace-timer description built in this file; StopTimer passes the same value
// and the same three fields as SetInterval, so the kill is aimed at the timer the run made.
constexpr int kTimerGranularity = 1;

// Device video codecs 1 to 4 become 10 to 13 (3 gives 12); 0 and every other value fall back to
// 10.
int32_t videoCodecUp(uint32_t c) { return c >= 1 && c <= 4 ? static_cast<int32_t>(9 + c) : 10; }
// Device audio codecs 1 to 6 become 20 to 25 (4 gives 23); 0 and every other value fall back to
// 21.
int32_t audioCodecUp(uint32_t c) { return c >= 1 && c <= 6 ? static_cast<int32_t>(19 + c) : 21; }
// Frame types 1, 3, 4 and 5 pass through unchanged; every other value, 0 and 2 included, goes up
// as 2.
int32_t frameTypeUp(uint8_t t) { return t == 1 || t == 3 || t == 4 || t == 5 ? t : 2; }
// The frame-head fields are 32-bit while times and sizes here are 64-bit; out-of-range values
// saturate instead of wrapping, e.g. 3,000,000,000 gives 2147483647.
int32_t clampI32(int64_t v) { return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(v, INT32_MAX))); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records, states and the timer.

void Self::NPC_F_PVM_QXSP_SetBackplayState(Cam* cam, int iState) {
  // Every state change restamps the state time, so CameraTimer's 31-second limit counts from the
  // latest change and not from the start of the playback.
  cam->tBp.iBackplayFlowState = iState;
  cam->tBp.tBackplayStateTime = NowMono();
}

// The camera a playback connection serves, or null.
NPC_S_PVM_DP_QXSP_CAMERA_DATA* Self::NPC_F_PVM_QXSP_BackplayCamera(const Conn* conn, Dev** outDev) const {
  // Only a logic connection of the file-download type can serve a playback; live or order
  // connections give null here.
  if (!conn || conn->dwLogicConnId == 0 || conn->iLogicConnType != NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_FILE_DOWN) {
    return nullptr;
  }
  Dev* dev = DevAt(conn->iDevIndex);
  Cam* cam = dev ? dev->tCameraTable.At(conn->iCameraIndex) : nullptr;
  // The connection must still be the camera's current media connection, so late packets on a
  // replaced or stopped connection find no camera and are dropped by the callers.
  if (!cam || cam->dwMediaProTcpConnId != conn->dwLogicConnId) return nullptr;
  if (outDev) *outDev = dev;
  return cam;
}

// Starts the pacing timer at the interval of the current frame rate (or the caller's preset),
// or moves a running one when its interval changed. I-frame-only play with a known GOP keeps
// the interval its answer set.
void Self::NPC_F_PVM_QXSP_BackplayTimer_StartTimer(Cam* cam) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The interval is recomputed on every call even when it is not applied, so the RECOVER_ALLFRAME
  // answer can restore iTimerInterval after I-frame-only play ends.
  bp.iTimerInterval = NPC_F_PVM_QXSP_PacingInterval(bp.iPresetInterval, bp.iCurFrameRate);
  // While I-frame-only play with a known GOP has a running timer, the interval set from the
  // ONLY_IFRAME answer is kept; each new video frame would otherwise reset it to the frame-rate
  // interval.
  if (bp.bOnlyIFrame && bp.iVideoGop > 0 && bp.dwTimerId) return;
  NPC_F_PVM_QXSP_BackplayTimer_SetInterval(cam, bp.iTimerInterval);
}

// Makes the timer run at iInterval: created (with the tick queue and the service) when missing,
// reset when its interval differs.
void Self::NPC_F_PVM_QXSP_BackplayTimer_SetInterval(Cam* cam, int iInterval) {
  // The pace timer gets the addresses of the tick queue, timer id and active interval fields, so
  // StopTimer, which passes the same fields, reaches the same timer.
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The module's timer service starts at first use.
  NPC_F_PVM_DP_PaceTimer_Run(PaceTimer("NPC_F_PVM_QXSP_BackplayTimer_StartTimer", kTimerGranularity,
                                       NPC_D_PVM_DP_QXSP_BACKPLAY_TICK_CAPACITY, &bp.hTickQueue, &bp.dwTimerId,
                                       &bp.iActiveInterval),
                             iInterval);
}

// Kills the timer first: once the kill returns the service posts nothing more, so the tick
// queue can then be freed safely.
void Self::NPC_F_PVM_QXSP_BackplayTimer_StopTimer(Cam* cam) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The description is built exactly as in SetInterval, with the same name string and fields.
  NPC_F_PVM_DP_PaceTimer_Kill(PaceTimer("NPC_F_PVM_QXSP_BackplayTimer_StartTimer", kTimerGranularity,
                                        NPC_D_PVM_DP_QXSP_BACKPLAY_TICK_CAPACITY, &bp.hTickQueue, &bp.dwTimerId,
                                        &bp.iActiveInterval));
  // The handle is checked because StopTimer runs on every stop, including stops in states that
  // never started a timer.
  if (bp.hTickQueue) NPC_F_TOOLS_QUEUE_FreeQueue(&bp.hTickQueue);
}

// Stops a playback or download: the media connection goes (with a disconnect to the engine
// unless the engine has let it go), the timer is killed before the tick queue is freed, the
// frames, file list and audio buffer go, a file query still waiting is dropped, every field is
// reset and the camera is idle again.
void Self::NPC_F_PVM_QXSP_Backplay_StopBackplay(Cam* cam, bool bTellEngine) {
  // With no media connection id there is nothing to free; the rest of the cleanup still runs.
  if (cam->dwMediaProTcpConnId) {
    Conn* media = QueryConn(cam->dwMediaProTcpConnId);
    // bTellEngine is false when the engine has already reported the connection as failed, so no
    // disconnect goes back for a connection that never came up.
    if (media && media->iLogicConnType == NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_FILE_DOWN) {
      FreeConn(media, bTellEngine);
      cam->dwMediaProTcpConnId = 0;
    }
  }
  NPC_F_PVM_QXSP_BackplayTimer_StopTimer(cam);
  // Deleting the file-query transaction makes a late file-list answer find no transaction, so
  // DoProPacket_Backplay passes it on instead of treating it as a playback answer.
  if (cam->tBp.dwQueryTransId) DeleteTrans(cam->tBp.dwQueryTransId);
  // The record is reset only after the timer is killed and its queue freed, because the fresh
  // record drops hTickQueue and dwTimerId and the timer could no longer be reached.
  cam->tBp = NPC_S_PVM_DP_QXSP_BACKPLAY_DATA();
  // Only the two playback modes fall back to idle; a camera in any other work mode keeps it, which
  // matters when OnCameraDelete stops a camera only because a tick queue is left.
  if (cam->iCameraWorkMode == NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY ||
      cam->iCameraWorkMode == NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_DOWNLOAD) {
    cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE;
  }
}

void Self::OnCameraDelete(Dev*, Cam* cam) {
  // A leftover tick queue alone is enough, so the timer and its queue are released before the
  // camera goes, whatever its mode.
  if (cam->iCameraWorkMode == NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY ||
      cam->iCameraWorkMode == NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_DOWNLOAD || cam->tBp.hTickQueue) {
    NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
  }
}

// The playback's time rules, from the camera timer. States 1, 2 and 4 end after more than 31
// seconds with 1007 (a file query the device never answers would otherwise keep the camera busy
// for good); state 3 paces the frames.
void Self::NPC_F_PVM_QXSP_Backplay_CameraTimer(Dev* dev, Cam* cam) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  switch (bp.iBackplayFlowState) {
    case NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_CONNECTING:
    case NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP:
    case NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST:
      if (NowMono() - bp.tBackplayStateTime > NPC_D_PVM_DP_QXSP_BACKPLAY_STATE_TIMEOUT_SECS) {
        NPC_F_LOG_SR_WriteLogF("QXSP Backplay TimeOut, state: %d.", bp.iBackplayFlowState);
        // The pending start order gets the timeout code first; StopBackplay's own code answers no
        // order.
        AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
        NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
      }
      return;
    case NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_RECEIVING:
      // Downloads are not paced: their data goes up as it arrives, so only a playback drains ticks
      // and requests data from here.
      if (!bp.bDownloadMode) NPC_F_PVM_QXSP_Backplay_DoBackplayTimer(dev, cam);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Requests.

// A request of the form login id, download id (and one value) on the camera's media connection.
int Self::NPC_F_PVM_QXSP_SendBackplayReq(Cam* cam, uint16_t usMsgId, uint32_t dwValue) {
  Dev* dev = DevAt(cam->iDevIndex);
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  // A missing device or media connection returns 0, the same as a failed send, so callers handle
  // both the same way.
  if (!dev || !media) return 0;
  int n = 0;
  // The packet length is picked from the message id: CLOSE and RECOVER_ALLFRAME carry only the
  // ids, SEEK and ONLY_IFRAME have their own lengths, and every other id, such as CHANGE_STREAM,
  // uses the change-stream length.
  switch (usMsgId) {
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CLOSE:
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_RECOVER_ALLFRAME:
      n = NPC_D_PVM_DP_QXSP_DOWNLOAD_CLOSE_LEN;
      break;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SEEK:
      n = NPC_D_PVM_DP_QXSP_DOWNLOAD_SEEK_LEN;
      break;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_ONLY_IFRAME:
      n = NPC_D_PVM_DP_QXSP_DOWNLOAD_ONLY_IFRAME_LEN;
      break;
    default:
      n = NPC_D_PVM_DP_QXSP_DOWNLOAD_CHANGE_STREAM_LEN;
      break;
  }
  uint8_t* p = BeginNetSendData(static_cast<size_t>(n));
  if (!p) return 0;
  // A close-length message is written with the ids only, so dwValue is ignored for CLOSE and
  // RECOVER_ALLFRAME.
  if (n == NPC_D_PVM_DP_QXSP_DOWNLOAD_CLOSE_LEN) {
    NPC_F_PVM_QXSP_PutDownloadIdOnly(p, usMsgId, dev->dwLoginId, cam->tBp.dwDownloadId);
  } else {
    NPC_F_PVM_QXSP_PutDownloadValue(p, usMsgId, n, dev->dwLoginId, cam->tBp.dwDownloadId, dwValue);
  }
  // The send result is returned as is; 0 means the request did not go out.
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, n, 0);
}

// The sequence comes from the caller: playback passes iGetSeq + 1 and then advances it, while
// downloads pass the current iGetSeq unchanged.
int Self::NPC_F_PVM_QXSP_SendDownloadGet(Cam* cam, int iSeq) {
  Dev* dev = DevAt(cam->iDevIndex);
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  if (!dev || !media) return 0;
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_DOWNLOAD_GET_LEN);
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutDownloadGet(p, dev->dwLoginId, cam->tBp.dwDownloadId, static_cast<uint32_t>(iSeq));
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_DOWNLOAD_GET_LEN, 0);
}

int Self::NPC_F_PVM_QXSP_SendDownloadOpen(Dev* dev, Cam* cam, Conn* media) {
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_LEN);
  if (!p) return 0;
  // The open carries the file name and iStartOffset, the seconds into the file set by the
  // file-list answer, a move to the next file (0) or a jump.
  NPC_F_PVM_QXSP_PutDownloadOpen(p, dev->dwLoginId, cam->tBp.szBackplayFileName,
                                 static_cast<uint32_t>(cam->tBp.iStartOffset));
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_LEN, 0);
}

int Self::NPC_F_PVM_QXSP_SendDownloadOpenByTime(Dev* dev, Cam* cam, Conn* media, const NPC_S_TD_DATE_TIME& tBegin,
                                                const NPC_S_TD_DATE_TIME& tEnd, const NPC_S_TD_DATE_TIME& tPos) {
  const NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  NPC_S_PVM_DP_QXSP_OPEN_BY_TIME_REQ r;
  // Zeroing first leaves unused event bytes and any padding at 0 in the request.
  memset(&r, 0, sizeof r);
  r.dwChannel = static_cast<uint32_t>(cam->iChNo);
  r.dwStreamSel = static_cast<uint32_t>(bp.iReqStreamSel);
  r.dwSecondSel = static_cast<uint32_t>(bp.iReqSelector);
  // All event bytes are copied, but only the first iEventDataLen, at most four, are set by the 550
  // order.
  memcpy(r.ucEventData, bp.ucEventData, sizeof r.ucEventData);
  r.iEventDataLen = bp.iEventDataLen;
  r.tPosTime = tPos;
  r.tBeginTime = tBegin;
  r.tEndTime = tEnd;
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_BY_TIME_LEN);
  if (!p) return 0;
  NPC_F_PVM_QXSP_PutDownloadOpenByTime(p, dev->dwLoginId, r);
  return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_BY_TIME_LEN, 0);
}

// ---------------------------------------------------------------------------------------------
// Starting.

// The media connection of type 4 for the camera, and the records of a new playback or download.
int Self::QxspBackPlayStart(Dev* dev, Cam* cam, const char* sFileName) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // At most sizeof - 1 bytes of the name are copied into a zeroed buffer, so the name stays
  // terminated; a null name leaves it empty.
  memset(bp.szBackplayFileName, 0, sizeof bp.szBackplayFileName);
  if (sFileName) memcpy(bp.szBackplayFileName, sFileName, strnlen(sFileName, sizeof bp.szBackplayFileName - 1));
  // If the media connection cannot be started, 0 comes back with only the name changed; callers
  // then answer and stop.
  if (!StartMediaConn(dev, cam, NPC_D_PVM_DP_QXSP_LOGIN_CONN_TYPE_FILE_DOWN)) return 0;
  bp.tFrames.clear();
  // Speed code 0 marks confirmed, so a new playback starts at normal speed.
  bp.nPBSpeed = 0;
  bp.bSpeedConfirmed = 1;
  bp.tAudioBuf.clear();
  bp.tAudioBuf.reserve(1024);
  // State 1 starts the 31-second limit, during which DoBackplayConnResult must see the
  // connection's outcome.
  NPC_F_PVM_QXSP_SetBackplayState(cam, NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_CONNECTING);
  return 1;
}

// 547: by file name; the camera must be idle.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_START_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE body;
  Dev* dev = nullptr;
  // With a null camera the order is not handled further here; the code passed in is the one
  // OrderCamera gets for that case.
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  // A busy camera is refused, so a new playback never replaces the media connection of live view
  // or of another playback.
  if (cam->iCameraWorkMode != NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_START_PLAY_RECFILE iCameraWorkMode error.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  // The order is kept before anything starts because the open answer, a failure or the timeout
  // answers it later through AnswerPending; if it cannot be kept, it is answered at once.
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  // A fresh record before the start, so nothing from an earlier playback (list, offsets, flags)
  // leaks into this one.
  cam->tBp = NPC_S_PVM_DP_QXSP_BACKPLAY_DATA();
  char name[128] = {};
  // The body's name is copied into a zeroed 128-byte buffer leaving the last byte 0, so the name
  // is terminated even if the body fills its field.
  memcpy(name, body.sFileName, sizeof name - 1);
  if (!QxspBackPlayStart(dev, cam, name)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_START_PLAY_RECFILE QxspBackPlayStart fail.", 2);
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    // Stopping after a failed start releases whatever the start left behind; the work mode is
    // still idle at this point and stays so.
    NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
    return;
  }
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The requested times are kept even for this by-name start, but bByTime is set to 0 below, so
  // positions come from the device's play position and jumps are plain file seeks.
  if (body.iByTime) {
    bp.tReqBeginTime = body.tBeginTime;
    bp.tReqEndTime = body.tEndTime;
    bp.tReqBeginSec = NPC_F_SYS_TdTime_To_Timet(&body.tBeginTime);
    bp.tReqEndSec = NPC_F_SYS_TdTime_To_Timet(&body.tEndTime);
  }
  bp.bByTime = 0;
  bp.bDownloadMode = 0;
  // The work mode is set only once the connection is underway.
  cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY;
}

// 550: natively by time on devices above 0x020F with capability byte 1, otherwise through the
// file list of a P3_QUERY_FILE. The camera must be idle: a by-time start during live view or
// another playback would replace the camera's media connection and leak it.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(uint8_t* msg, int len,
                                                                 const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_PLAYBACK_BY_TIMESECT body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  if (cam->iCameraWorkMode != NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT iCameraWorkMode error.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  // The order connection is checked before anything changes, so a failure here leaves the camera
  // idle with a clean record.
  Conn* order = OrderConn(dev);
  if (!order) {
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  cam->tBp = NPC_S_PVM_DP_QXSP_BACKPLAY_DATA();
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  bp.tReqBeginTime = body.tBeginTime;
  bp.tReqEndTime = body.tEndTime;
  bp.tReqBeginSec = NPC_F_SYS_TdTime_To_Timet(&body.tBeginTime);
  bp.tReqEndSec = NPC_F_SYS_TdTime_To_Timet(&body.tEndTime);
  const int64_t now = NowMono();
  // Same native test as in DoBackplayConnResult, which decides there between the open by time and
  // the open by name.
  if (dev->usProVersion > NPC_D_PVM_DP_QXSP_VER_020F && dev->iAbility[NPC_D_PVM_DP_QXSP_ABILITY_RECORD_TIME] == 1) {
    NPC_F_LOG_SR_ShowInfo("Support Record time");
    bp.tReqPosTime = body.tStartPosTime;
    // A stream selector of -1 takes the camera's current stream number.
    bp.iReqStreamSel = body.iStreamSel == -1 ? cam->iStreamNo : body.iStreamSel;
    bp.iReqSelector = body.iSecondSel;
    // The event length is bounded to 0..4 before the copy: 7 gives 4, -3 gives 0.
    bp.iEventDataLen = std::max(0, std::min(4, body.iEventDataLen));
    memcpy(bp.ucEventData, body.ucEventData, static_cast<size_t>(bp.iEventDataLen));
    bp.tBackplayStateTime = now;
    // The mode is set before the start, so a failed start's StopBackplay finds BACKPLAY and
    // returns the camera to idle.
    cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY;
    bp.bByTime = 1;
    bp.bNativeByTime = 1;
    bp.bDownloadMode = 0;
    // The empty name is because the native open by time sends no file name.
    if (!QxspBackPlayStart(dev, cam, "")) {
      AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
      NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
    }
    return;
  }
  NPC_F_LOG_SR_ShowInfo("verno < 2.10");
  // The transaction is linked to the camera's connection id; DoProPacket_Backplay finds the camera
  // from that link when the file list comes back.
  NPC_S_PVM_DP_TRANS_DATA* t = CreateTrans(cam->dwCameraConnId, nullptr, 0);
  if (!t) {
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
    // The mode was never changed, so resetting the record is enough to leave the camera idle.
    cam->tBp = NPC_S_PVM_DP_QXSP_BACKPLAY_DATA();
    return;
  }
  uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN);
  int ok = 0;
  if (p) {
    // The query asks for the requested span with an all-zero query kind.
    NPC_F_PVM_QXSP_PutQueryFile(p, t->dwTransId, dev->dwLoginId, static_cast<uint32_t>(cam->iChNo),
                                NPC_S_PVM_DP_QXSP_QUERY_KIND{0, 0, 0}, body.tBeginTime, body.tEndTime);
    ok = NPC_F_PVM_QXSP_SendProDataAtTypeToUp(order, p, NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN, 0);
  }
  if (!ok) {
    // A query that did not go out must not keep its transaction, or a later answer with that id
    // could be taken for this camera.
    DeleteTrans(t->dwTransId);
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    cam->tBp = NPC_S_PVM_DP_QXSP_BACKPLAY_DATA();
    return;
  }
  // The transaction id on the camera is what marks the answer as belonging to this playback rather
  // than to a file search.
  bp.dwQueryTransId = t->dwTransId;
  // State 4 starts the 31-second limit on the device's file list.
  NPC_F_PVM_QXSP_SetBackplayState(cam, NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST);
  cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY;
  bp.bByTime = 1;
  bp.bDownloadMode = 0;
}

// 608 and 610: the download id the caller knows goes into the order before it is kept.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_REC_DOWNLOAD_START(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v,
                                                               bool bByTimeOrder) {
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START byFile;
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START_BY_TIME byTime;
  Dev* dev = nullptr;
  Cam* cam = bByTimeOrder ? OrderCamera(msg, len, v, &byTime, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED)
                          : OrderCamera(msg, len, v, &byFile, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  if (cam->iCameraWorkMode != NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_IDLE) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoOrderData_ORDER_REC_DOWNLOAD_START iCameraWorkMode error.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
    return;
  }
  // Low 16 bits come from the camera's connection id, bits 16 to 30 are random and bit 31 is 0:
  // random 0x12345678 and id 0x0003ABCD give 0x5678ABCD.
  const uint32_t upId = (NPC_F_SYS_RANDOM_Next32() & 0x7FFFu) << 16 | (cam->dwCameraConnId & 0xFFFFu);
  // The id is written into the order buffer itself, after the message head, at the body's
  // dwDownloadId offset, so the kept copy and its answers carry it.
  const size_t idOff = NPC_D_PVM_ORDER_MSG_HEAD_LEN +
                       (bByTimeOrder ? offsetof(NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START_BY_TIME, dwDownloadId)
                                     : offsetof(NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START, dwDownloadId));
  memcpy(msg + idOff, &upId, sizeof upId);
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  cam->tBp = NPC_S_PVM_DP_QXSP_BACKPLAY_DATA();
  char name[128] = {};
  // A by-time download has no file name, so the name stays empty.
  if (!bByTimeOrder) memcpy(name, byFile.sFileName, sizeof name - 1);
  if (!QxspBackPlayStart(dev, cam, name)) {
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
    return;
  }
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  bp.dwUpDownloadId = upId;
  // A by-file download with iByTime keeps the requested times, but its bByTime stays 0 below.
  const bool times = bByTimeOrder || byFile.iByTime;
  if (times) {
    bp.tReqBeginTime = bByTimeOrder ? byTime.tBeginTime : byFile.tBeginTime;
    bp.tReqEndTime = bByTimeOrder ? byTime.tEndTime : byFile.tEndTime;
    bp.tReqBeginSec = NPC_F_SYS_TdTime_To_Timet(&bp.tReqBeginTime);
    bp.tReqEndSec = NPC_F_SYS_TdTime_To_Timet(&bp.tReqEndTime);
  }
  if (bByTimeOrder) {
    bp.iReqStreamSel = byTime.iStreamSel == -1 ? cam->iStreamNo : byTime.iStreamSel;
    bp.iReqSelector = byTime.iSecondSel;
    bp.tBackplayStateTime = NowMono();
    // bNativeByTime decides how a later jump works; the open itself is chosen in
    // DoBackplayConnResult from the version, the capability and bByTime.
    bp.bNativeByTime = dev->usProVersion > NPC_D_PVM_DP_QXSP_VER_020F &&
                       dev->iAbility[NPC_D_PVM_DP_QXSP_ABILITY_RECORD_TIME] == 1;
  }
  cam->iCameraWorkMode = NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_DOWNLOAD;
  bp.bDownloadMode = 1;
  bp.bByTime = bByTimeOrder ? 1 : 0;
  // State notice 1 with progress 0; the open answer sends 2, the data sends 2 with a percentage,
  // and the last data sends 3 with 100.
  SendDownloadState(cam->dwCameraConnId, upId, 1, 0);
}

// 548 and 609: answered 0 whatever the camera.
void Self::NPC_F_PVM_QXSP_DoOrderData_StopBackplay(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
  Dev* dev = nullptr;
  // NO_ANSWER because the order is answered 0 below in every case, camera found or not.
  if (Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_DP_NO_ANSWER)) {
    const int mode = cam->iCameraWorkMode;
    if (mode == NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY || mode == NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_DOWNLOAD) {
      NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
    }
  }
  AnswerOrder(msg, len, 0);
}

// The outcome of the type-4 connection, in state 1: the open request goes out (state 2), or the
// pending order gets 1003 and the playback stops.
void Self::NPC_F_PVM_QXSP_DoBackplayConnResult(Conn* conn, int32_t iResult) {
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_BackplayCamera(conn, &dev);
  if (!cam) {
    // A connection no camera claims any more is freed; the engine is told only when the connection
    // did come up.
    FreeConn(conn, iResult == 0);
    return;
  }
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // Outcomes outside state 1 are ignored, e.g. after the timeout already stopped the playback.
  if (bp.iBackplayFlowState != NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_CONNECTING) return;
  if (iResult != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT Connect file down ch fail, result: %d.", iResult);
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
    // false: the connection failed, so no disconnect goes back to the engine for it.
    NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, false);
    return;
  }
  // A failed open send is only logged; the state still moves to 2, and the 31-second limit ends a
  // playback whose open never left.
  if (dev->usProVersion > NPC_D_PVM_DP_QXSP_VER_020F && bp.bByTime &&
      dev->iAbility[NPC_D_PVM_DP_QXSP_ABILITY_RECORD_TIME] == 1) {
    if (NPC_F_PVM_QXSP_SendDownloadOpenByTime(dev, cam, conn, bp.tReqBeginTime, bp.tReqEndTime, bp.tReqPosTime)) {
      NPC_F_LOG_SR_ShowInfo("DownLoad Open By Time Success.");
    } else {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT P3_DOWNLOAD_OPEN_BY_TIME fail.", 2);
    }
  } else if (NPC_F_PVM_QXSP_SendDownloadOpen(dev, cam, conn)) {
    NPC_F_LOG_SR_ShowInfoF("Request DownLoad Open Success. login id: %d.", static_cast<int>(dev->dwLoginId));
  } else {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoNetData_NET_TCP_CONNECT P3_DOWNLOAD_OPEN fail.", 2);
  }
  NPC_F_PVM_QXSP_SetBackplayState(cam, NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP);
}

// ---------------------------------------------------------------------------------------------
// Device messages.

bool Self::NPC_F_PVM_QXSP_DoProPacket_Backplay(Conn* conn, const NPC_S_PVM_DP_QXSP_MSG_HEAD& h, const uint8_t* pkt,
                                               int len) {
  const uint16_t num = h.usMsgFuncId;
  // The file query shares its message id with searches, so it is claimed only when the transaction
  // links to a camera whose playback waits on exactly that transaction id.
  if (num == NPC_D_PVM_DP_QXSP_P3_QUERY_FILE) {
    // Only the file query of a by-time playback, marked by its transaction id on the camera;
    // every other search answer goes to the search.
    NPC_S_PVM_DP_TRANS_DATA* t = h.dwTransId ? QueryTrans(h.dwTransId) : nullptr;
    Dev* dev = nullptr;
    Cam* cam = t ? FindCamera(t->dwLinkId, &dev) : nullptr;
    // false hands the packet back for the search to handle.
    if (!cam || cam->tBp.dwQueryTransId != h.dwTransId) return false;
    NPC_F_PVM_QXSP_TimeBack_DoQueryFileResp(cam, dev, pkt, len);
    return true;
  }
  // Ids outside the download range are not playback traffic and go back to the caller.
  if (num < NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_OPEN || num > NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CHANGE_STREAM) return false;
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_BackplayCamera(conn, &dev);
  // Download traffic on a connection that serves no playback is consumed and dropped.
  if (!cam) return true;
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // Only the kind bits of the flags decide between a device request and an answer.
  const bool request = (h.ucFlags & NPC_D_PVM_DP_QXSP_FLAG_KIND_MASK) == NPC_D_PVM_DP_QXSP_FLAG_REQUEST;
  switch (num) {
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_OPEN:
      NPC_F_PVM_QXSP_DoProData_DownloadOpen(conn, pkt, len, false);
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_OPEN_BY_TIME:
      NPC_F_PVM_QXSP_DoProData_DownloadOpen(conn, pkt, len, true);
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_GET:
      // Data outside state 3 is dropped, e.g. a late answer after a reopen moved the state back to
      // 2.
      if (bp.iBackplayFlowState != NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_RECEIVING) return true;
      if (bp.bDownloadMode) {
        NPC_F_PVM_QXSP_FileDown_DoFileDownloadProc(dev, cam, pkt, len);
      } else if (!bp.bWaitSeek) {
        NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData(dev, cam, pkt, len);
      }
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CLOSE:
      // A close counts as the device's own only when the flags are exactly the request value, with
      // no other bits set.
      if (request && h.ucFlags == NPC_D_PVM_DP_QXSP_FLAG_REQUEST) {
        NPC_F_LOG_SR_ShowInfo("QXSP Dev Close Download.");
        AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
        NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
      }
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SEEK:
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SEEK_BY_TIME:
      // An answer ends the seek wait, and the next portion is asked for with a new sequence, since
      // the jump cleared the frame list.
      if (request) return true;
      bp.bWaitSeek = 0;
      bp.iGetSeq += 1;
      if (!NPC_F_PVM_QXSP_SendDownloadGet(cam, bp.iGetSeq)) {
        NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProData_P3_DOWNLOAD_SEEK P3_DOWNLOAD_GET fail.", 2);
      }
      bp.tLastGetTime = NowMono();
      bp.bNeedGet = 0;
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_ONLY_IFRAME: {
      if (request) return true;
      NPC_S_PVM_DP_QXSP_TWO_VALUES r;
      // A failed or short answer changes nothing: the interval and the GOP stay as they were.
      NPC_F_PVM_QXSP_ReadOnlyIFrameResp(pkt, static_cast<size_t>(len), &r);
      if (r.ucResult != 0 || !r.bComplete) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_DoProData_P3_DOWNLOAD_ONLY_IFRAME result %d, length %d.", r.ucResult, len);
        return true;
      }
      int gop = r.iValue2;
      int rate = r.iValue1;
      if (gop <= 0) {
        NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProData_P3_DOWNLOAD_ONLY_IFRAME o_iVideoGop<=0.", 2);
        // Defaults when the device gives no usable value: GOP 50, and a rate from the file's
        // record or else 25.
        gop = 50;
      }
      if (rate <= 0) {
        NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProData_P3_DOWNLOAD_ONLY_IFRAME o_iVideoFrameRate<=0.", 2);
        rate = bp.tCurFileInfo.iFrameRate > 0 ? bp.tCurFileInfo.iFrameRate : 25;
      }
      bp.iVideoGop = gop;
      // The interval changes only if I-frame-only play is still on; a RECOVER_ALLFRAME control in
      // between turned it off.
      if (bp.bOnlyIFrame) {
        NPC_F_PVM_QXSP_BackplayTimer_SetInterval(cam,
                                                 NPC_F_PVM_QXSP_OnlyIFrameInterval(gop, rate, bp.iOnlyIFrameValue));
      }
      return true;
    }
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_RECOVER_ALLFRAME:
      // The answer to RECOVER_ALLFRAME puts a running timer back at the frame-rate interval
      // StartTimer last computed.
      if (!request && bp.dwTimerId && bp.iTimerInterval > 0) {
        NPC_F_PVM_QXSP_BackplayTimer_SetInterval(cam, bp.iTimerInterval);
      }
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CHANGE_STREAM:
      if (!request) bp.bWaitChangeStream = 0;
      return true;
    case NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SPEED_CTL: {
      if (request) return true;
      NPC_S_PVM_DP_QXSP_TWO_VALUES r;
      NPC_F_PVM_QXSP_ReadSpeedCtlResp(pkt, static_cast<size_t>(len), &r);
      int32_t result = r.ucResult;
      // Result 0 and SPEED_BY_APP both confirm the speed with the multiplier reset to 1; only
      // SPEED_BY_APP then sets a new multiplier from the two values.
      if (result == 0 || result == NPC_D_PVM_DP_QXSP_RESULT_SPEED_BY_APP) {
        bp.bSpeedConfirmed = 1;
        bp.fSpeedMultiple = 1.0f;
      }
      if (result == NPC_D_PVM_DP_QXSP_RESULT_SPEED_BY_APP) {
        if (!r.bComplete) {
          // A SPEED_BY_APP answer too short for its two values answers the order with a format
          // error.
          result = NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR;
        } else {
          NPC_F_PVM_QXSP_SpeedByApp(r.iValue1, r.iValue2, bp.nPBSpeed, &bp.nPBSpeed, &bp.fSpeedMultiple);
          NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_QXSP_DoProData_P3_DOWNLOAD_SPEED_CTL, iRet is %d, %d - %d, RM = %f",
                                 static_cast<int>(r.ucResult), r.iValue1, r.iValue2,
                                 static_cast<double>(bp.fSpeedMultiple));
          result = 0;
        }
      }
      // This answers the 551 order kept by ORDER_CTRL_PLAY_BACK_SPEED; every other result code
      // goes up as it is.
      AnswerPending(&cam->tRequ, result);
      return true;
    }
    default:
      return true;  // P3_DOWNLOAD_QVIDEO and answers nobody waits for
  }
}

// Both open answers. Taken in state 2, while a by-time playback walks its file list (index above
// 0) or after a jump reopened a file of the list.
void Self::NPC_F_PVM_QXSP_DoProData_DownloadOpen(Conn* conn, const uint8_t* pkt, int len, bool bByTime) {
  Dev* dev = nullptr;
  Cam* cam = NPC_F_PVM_QXSP_BackplayCamera(conn, &dev);
  if (!cam) return;
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // Walking means a by-time playback, not a download, already past the first file of its list,
  // where the state is still 3 when the next open is answered.
  const bool walking = bp.bByTime && !bp.bDownloadMode && bp.iCurFileIndex > 0;
  // Accepted in state 2, while walking, or once after a reopen; any other open answer is dropped.
  if (bp.iBackplayFlowState != NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP && !walking && !bp.bReopenSent) {
    return;
  }
  // A new or reopened file starts its sequence again, so its first request goes out as 1.
  if (walking || bp.bReopenSent) bp.iGetSeq = 0;
  // The reopen flag is cleared before the packet is read, so one reopen lets exactly one answer
  // through.
  bp.bReopenSent = 0;
  NPC_S_PVM_DP_QXSP_OPEN_RESP r;
  // An unreadable answer is dropped with the state unchanged; in state 2 the 31-second limit ends
  // the playback.
  if (!NPC_F_PVM_QXSP_ReadDownloadOpenResp(pkt, static_cast<size_t>(len), bByTime, &r)) return;
  char text[64];
  int32_t code = NPC_F_PVM_QXSP_TransProErrorCode(r.ucResult, sizeof text, text);
  NPC_F_LOG_SR_ShowInfoF("QXSP Pro Response: %s，Result: %s.", bByTime ? "DOWNLOAD_OPEN_BY_TIME" : "DOWNLOAD_OPEN", text);
  // A success with a short packet is turned into a format error and handled as a failed open.
  if (code == 0 && !r.bComplete) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_DoProData_P3_DOWNLOAD_OPEN iPacketLen error.", 2);
    code = NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR;
  }
  if (code != 0) {
    NPC_F_PVM_QXSP_Backplay_OpenFailed(dev, cam, code, r.ucResult);
    return;
  }
  // Later requests carry this download id.
  bp.dwDownloadId = r.dwDownloadId;
  // The file record from the answer supplies the codecs, size, rate and total length used by the
  // frame heads.
  NPC_F_PVM_QXSP_ReadFileInfo(r.ucFileRec, sizeof r.ucFileRec, &bp.tCurFileInfo);
  NPC_F_PVM_QXSP_SetBackplayState(cam, NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_RECEIVING);
  bp.bDataEnd = 0;
  if (bp.bDownloadMode) {
    SendDownloadState(cam->dwCameraConnId, bp.dwUpDownloadId, 2, 0);
  } else if (bp.bByTime) {
    // A jump by reopen set bWaitSeek; for a by-time playback it is the open answer, not a seek
    // answer, that ends the wait.
    bp.bWaitSeek = 0;
  }
  // I-frame-only mode is asked for again under the new download id, so it carries over to each new
  // file.
  if (bp.bOnlyIFrame && !NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_ONLY_IFRAME,
                                                         static_cast<uint32_t>(bp.iOnlyIFrameValue))) {
    NPC_F_PVM_QXSP_Backplay_OpenFailed(dev, cam, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL, 0);
    return;
  }
  // The first portion is requested at once; iGetSeq moves only when the send succeeded.
  if (!NPC_F_PVM_QXSP_SendDownloadGet(cam, bp.iGetSeq + 1)) {
    NPC_F_PVM_QXSP_Backplay_OpenFailed(dev, cam, NPC_D_PVM_ERRORCODE_NET_CONN_FAIL, 0);
    return;
  }
  bp.iGetSeq += 1;
  bp.tLastGetTime = NowMono();
  bp.bNeedGet = 0;
  // The pending start order gets success only once the first data request has gone out.
  AnswerPending(&cam->tRequ, 0);
}

// A failed open: a by-time playback goes on with the next file of its list unless the device
// has no resource free (12); without a next file it ends with the empty end frame.
void Self::NPC_F_PVM_QXSP_Backplay_OpenFailed(Dev* dev, Cam* cam, int32_t iCode, uint8_t ucDevResult) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The pending order gets the failure code before any move to the next file.
  AnswerPending(&cam->tRequ, iCode);
  if (bp.bByTime && !bp.bDownloadMode) {
    // A device without a free resource gets no further opens; otherwise the next file of the list
    // is tried, and a successful request keeps the playback going.
    if (ucDevResult != NPC_D_PVM_DP_QXSP_RESULT_NO_IDLE && NPC_F_PVM_QXSP_TimeBack_DownNextFile(dev, cam)) return;
    // With no next file, the caller gets the end frame before the stop.
    NPC_F_PVM_QXSP_SendEndFrameToUpApp(cam);
  }
  NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
}

// Closes the current download and opens the next file of the list. 0 when there is no next file
// (a native by-time playback has no list at all) or the request cannot go out.
int Self::NPC_F_PVM_QXSP_TimeBack_DownNextFile(Dev* dev, Cam* cam) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  // No media connection means no next file can be opened.
  if (!media) return 0;
  // The current download is closed and its id cleared whether or not a next file exists.
  if (bp.dwDownloadId) NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CLOSE, 0);
  bp.dwDownloadId = 0;
  // With 3 files and index 2, 3 >= 3 ends the list; a native by-time playback has an empty list,
  // so it always ends here.
  if (bp.iCurFileIndex + 1 >= static_cast<int>(bp.tFileList.size())) return 0;
  bp.iCurFileIndex += 1;
  bp.tCurFileInfo = bp.tFileList[static_cast<size_t>(bp.iCurFileIndex)];
  memcpy(bp.szBackplayFileName, bp.tCurFileInfo.sFileName, sizeof bp.szBackplayFileName);
  // The next file is read from its beginning.
  bp.iStartOffset = 0;
  // The open goes out on the same media connection without a state change; DownloadOpen accepts
  // its answer because the index is now past 0.
  return NPC_F_PVM_QXSP_SendDownloadOpen(dev, cam, media);
}

// The file list of an old device, in state 4. Any failure answers 2008 and stops the playback,
// so that the camera is free again; the transaction goes in any case.
void Self::NPC_F_PVM_QXSP_TimeBack_DoQueryFileResp(Cam* cam, Dev* dev, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The transaction is deleted before the state check, so it goes even when the answer comes late.
  DeleteTrans(bp.dwQueryTransId);
  bp.dwQueryTransId = 0;
  // An answer after the playback left state 4, e.g. after the timeout, is dropped.
  if (bp.iBackplayFlowState != NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST) return;
  uint32_t n = 0;
  // Byte 11 must be 0, and CheckRecordAnswer gives the record count n from a 64-byte head with
  // records of FILE_REC_LEN.
  bool ok = pkt[11] == 0 && NPC_F_PVM_QXSP_CheckRecordAnswer(pkt, static_cast<size_t>(len), 64,
                                                             NPC_D_PVM_DP_QXSP_FILE_REC_LEN, &n);
  if (ok && n == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_TimeBack_DoQueryFileResp file num is 0.", 2);
    ok = false;
  }
  if (ok) {
    std::vector<NPC_S_PVM_DP_QXSP_FILE_INFO> recs(n);
    for (uint32_t i = 0; i < n; ++i) {
      // Records are read from byte 68, one FILE_REC_LEN apart.
      NPC_F_PVM_QXSP_ReadFileInfo(pkt + 68 + size_t{i} * NPC_D_PVM_DP_QXSP_FILE_REC_LEN, NPC_D_PVM_DP_QXSP_FILE_REC_LEN,
                                  &recs[i]);
    }
    // OrderFileList returns the indexes of the files to play, in play order, from the requested
    // begin; an empty result means none fits.
    const std::vector<int> order = NPC_F_PVM_QXSP_OrderFileList(recs, bp.tReqBeginSec);
    if (order.empty()) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_TimeBack_DoQueryFileResp BackplayData file num is 0.", 2);
      ok = false;
    } else {
      NPC_F_LOG_SR_ShowInfo("found the first file.");
      bp.tFileList.clear();
      for (int i : order) bp.tFileList.push_back(recs[static_cast<size_t>(i)]);
      bp.iCurFileIndex = 0;
      bp.tCurFileInfo = bp.tFileList.front();
      const auto& f = bp.tCurFileInfo;
      // The start offset is the requested begin's distance into the first file: file 1000..1600
      // with begin 1300 gives 300, and begin 900 gives 0.
      bp.iStartOffset = bp.tReqBeginSec >= f.tBeginSec && bp.tReqBeginSec < f.tEndSec
                            ? static_cast<int>(bp.tReqBeginSec - f.tBeginSec)
                            : 0;
      // The type-4 connection is opened for the first file; the mode is already BACKPLAY, and the
      // connection result sends the open by name because this device fails the native test.
      ok = QxspBackPlayStart(dev, cam, f.sFileName) != 0;
    }
  }
  if (!ok) {
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_QUERY_FILE_FAIL);
    NPC_F_PVM_QXSP_Backplay_StopBackplay(cam, true);
  }
}

// ---------------------------------------------------------------------------------------------
// Playback data.

void Self::NPC_F_PVM_QXSP_Backplay_QueueFrame(Cam* cam, const NPC_S_MON_MEDIA_FRAME_HEAD& head, const uint8_t* data,
                                              int64_t len) {
  auto& frames = cam->tBp.tFrames;
  // A full list drops the new frame and logs it; nothing is evicted.
  if (static_cast<int>(frames.size()) >= NPC_D_PVM_DP_QXSP_BACKPLAY_FRAME_CAPACITY) {
    NPC_F_LOG_SR_WriteLog("NPC_F_VPI_TOOLS_MFL_AddFrameData list full.", 2);
    return;
  }
  NPC_S_PVM_DP_QXSP_BACKPLAY_FRAME f;
  f.tHead = head;
  // A frame with no data is queued with an empty buffer.
  if (len > 0) f.tData.assign(data, data + len);
  frames.push_back(std::move(f));
}

// Audio before it is queued: raw codecs stay; G.711 is decoded in whole 160-byte units (the
// rest waits for the next packet); IMA ADPCM in 256-byte blocks; anything else is dropped.
void Self::NPC_F_PVM_QXSP_Backplay_QueueAudio(Cam* cam, NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data,
                                              int64_t len) {
  const int32_t codec = head->iAudioCodecId;
  // Codecs 20 and 25 are queued as they come.
  if (codec == 20 || codec == 25) {
    NPC_F_PVM_QXSP_Backplay_QueueFrame(cam, *head, data, len);
    return;
  }
  int32_t up = 0;
  // The conversion and the codec the decoded frame goes up with depend on the device codec.
  const int conv = NPC_F_PVM_QXSP_AudioConvOfUdpCodec(codec, &up);
  if (codec == 21 || codec == 22) {
    std::vector<uint8_t>& buf = cam->tBp.tAudioBuf;
    buf.insert(buf.end(), data, data + len);
    const size_t held = buf.size();
    // Whole units only once 160 bytes are held: 370 bytes decode 320 and keep 50, while 100 bytes
    // held decode all 100 and empty the buffer.
    const size_t take = held < static_cast<size_t>(NPC_D_PVM_DP_QXSP_G711_UNIT)
                            ? held
                            : held / NPC_D_PVM_DP_QXSP_G711_UNIT * NPC_D_PVM_DP_QXSP_G711_UNIT;
    std::vector<uint8_t> pcm(static_cast<size_t>(NPC_F_PVM_QXSP_AudioConvOutLen(conv, static_cast<int64_t>(take))));
    NPC_F_PVM_QXSP_AudioConvert(conv, buf.data(), static_cast<int64_t>(take), pcm.data());
    // The taken bytes leave the buffer; the rest waits for the next audio packet.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(take));
    // The head then describes the decoded data, not the device codec.
    head->iAudioCodecId = up;
    NPC_F_PVM_QXSP_Backplay_QueueFrame(cam, *head, pcm.data(), static_cast<int64_t>(pcm.size()));
    return;
  }
  if (codec == 23) {
    // A length that is not a multiple of 256 is only logged; the whole length is still converted.
    if (len % NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_LEN != 0) {
      NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData ADPCM length %lld is not a multiple of 256.",
                             static_cast<long long>(len));
    }
    std::vector<uint8_t> pcm(static_cast<size_t>(NPC_F_PVM_QXSP_AudioConvOutLen(conv, len)));
    NPC_F_PVM_QXSP_AudioConvert(conv, data, len, pcm.data());
    head->iAudioCodecId = up;
    NPC_F_PVM_QXSP_Backplay_QueueFrame(cam, *head, pcm.data(), static_cast<int64_t>(pcm.size()));
    return;
  }
  NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData i_uiCodec error, i_uiCodec: %d.", codec);
}

// One P3_DOWNLOAD_GET answer of a playback: the frame head, the end rules, the frame-rate
// estimation at each recorded second, the frame queued, then the timer and the next request.
void Self::NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData(Dev* dev, Cam* cam, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA d;
  // A short packet is dropped without marking a request as due; the timer's one-unit rule asks
  // again.
  if (!NPC_F_PVM_QXSP_ReadDownloadData(pkt, static_cast<size_t>(len), &d)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData iPacketLen error.", 2);
    return;
  }
  if (d.ucResult != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData result: %d.", d.ucResult);
    return;
  }
  const int64_t now = NowMono();
  // Until a rate is known, every packet restamps the first-frame time, so estimation starts only
  // after frames arrive for more than two units of NowMono.
  if (bp.iCurFrameRate == 0) bp.tFirstFrameTime = now;
  const NPC_S_PVM_DP_QXSP_FILE_INFO& file = bp.tCurFileInfo;
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  memset(&head, 0, sizeof head);
  const bool video = d.ucMediaType == 1;
  if (video) {
    head.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
    // Codec 0 in the packet falls back to the file record's codec.
    head.iVideoCodecId = videoCodecUp(d.ucCodec ? d.ucCodec : file.dwVideoCodec);
    head.iVideoWidth = file.iWidth;
    head.iVideoHeight = file.iHeight;
    head.iVideoBitRate = file.iVideoBitRate;
    if (d.ucFrameRate) {
      // A device rate of 25 gives way to the estimate once there is one; any other non-zero rate
      // is taken as sent.
      head.iVideoFrameRate = d.ucFrameRate == 25 && bp.bEstFrameRate ? bp.iEstFrameRate : d.ucFrameRate;
    } else {
      head.iVideoFrameRate = bp.bEstFrameRate ? bp.iEstFrameRate : file.iFrameRate;
    }
    head.iVideoFrameType = frameTypeUp(d.ucFrameType);
  } else if (d.ucMediaType == 2) {
    head.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
    head.iAudioCodecId = audioCodecUp(d.ucCodec ? d.ucCodec : file.dwAudioCodec);
    head.iAudioBitRate = file.iAudioBitRate;
    head.iAudioSampleRate = file.iAudioSampleRate;
    head.iAudioChNum = file.iAudioChNum;
  } else {
    // Other media types are dropped without queueing and without marking a request as due.
    NPC_F_LOG_SR_WriteLogF(
        "NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData iMediaType error, iMediaType: %d,o_ucIfDataEnd is %d,CH is[%d]",
        d.ucMediaType, d.ucIfDataEnd, cam->iChNo);
    return;
  }
  int64_t pos = d.dwPlayPos;
  // By time, positions count from the requested begin: begin 10:00:00 and a frame at 10:02:05 give
  // position 125, and a one-hour span gives total 3600.
  if (bp.bByTime) {
    const int64_t t = NPC_F_SYS_TdTime_To_Timet(&d.tFrameTime);
    head.iTimestamp = clampI32(t);
    pos = t - bp.tReqBeginSec;
    head.iPlayPos = clampI32(pos);
    head.iFileTotalLen = clampI32(bp.tReqEndSec - bp.tReqBeginSec);
  } else {
    // By file, the device's play position and the file's total length go up unchanged.
    head.iPlayPos = clampI32(pos);
    head.iFileTotalLen = clampI32(file.dwTotalLen);
  }
  if (d.ucIfDataEnd == NPC_D_PVM_DP_QXSP_DATA_END_LAST) {
    NPC_F_LOG_SR_ShowInfoF("recv back play data end.CH is[%d]", cam->iChNo);
    bp.bDataEnd = 1;
    // By name the last data is flagged as last at once; by time the next file is opened first, and
    // only without one is the frame flagged.
    if (!bp.bByTime || !NPC_F_PVM_QXSP_TimeBack_DownNextFile(dev, cam)) head.iFrameFlag = NPC_D_MON_FRAME_FLAG_LAST_DATA;
  }
  // Video frames are counted per recorded second; the count is used at the second marker.
  if (video) ++bp.dwSecVFrame;
  if (d.ucIfDataEnd == NPC_D_PVM_DP_QXSP_DATA_END_SECOND) {
    // A first-frame stamp more than two units old is cleared, so estimation begins after that
    // settling time, including after a jump restamps it.
    if (bp.tFirstFrameTime && now - bp.tFirstFrameTime > 2) bp.tFirstFrameTime = 0;
    // The counted rate is taken only when the packet's rate is 25 or unknown; without it the
    // rate stays as it is.
    if (!bp.tFirstFrameTime && (d.ucFrameRate == 25 || d.ucFrameRate == 0)) {
      int rm = static_cast<int>(bp.dwSecVFrame);
      // The counted rate is scaled by a multiplier in (0, 3]: 12 frames at 2.0 give 24.
      if (bp.fSpeedMultiple > 0.0f && bp.fSpeedMultiple <= 3.0f) {
        rm = static_cast<int>(static_cast<float>(bp.dwSecVFrame) * bp.fSpeedMultiple);
      }
      auto setRate = [&](int64_t from, int64_t to) {
        for (auto& f : bp.tFrames) {
          if (f.tHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f.tHead.iPlayPos >= from && f.tHead.iPlayPos <= to) {
            f.tHead.iVideoFrameRate = rm;
          }
        }
      };
      // At a changed speed, the queued video frames of the second just counted are retagged: from
      // the last second's position + 1 to pos when the last frame is already at pos, else from the
      // last second's position to pos - 1.
      if (bp.nPBSpeed != 0 && rm != bp.iCurFrameRate) {
        NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData speed rate %d -> %d.", bp.iCurFrameRate, rm);
        if (!bp.tFrames.empty()) {
          const int64_t last = bp.tFrames.back().tHead.iPlayPos;
          if (last == pos) {
            setRate(int64_t{bp.iLastSecPos} + 1, pos);
          } else {
            setRate(bp.iLastSecPos, pos - 1);
          }
        }
      } else if (bp.nPBSpeed == 0 && bp.iCurFrameRate >= 4 && bp.iCurFrameRate <= 99 &&
                 (rm - bp.iCurFrameRate > 2 || bp.iCurFrameRate - rm > 2)) {
        NPC_F_LOG_SR_ShowInfoF("NPC_F_PVM_QXSP_Backplay_DoRecvBackplayData rate %d -> %d.", bp.iCurFrameRate, rm);
        if (!bp.tFrames.empty()) {
          const int64_t last = bp.tFrames.back().tHead.iPlayPos;
          setRate(last, last);
        }
      }
      // Once set, the estimate replaces 25 or 0 in the heads of later video frames.
      bp.iEstFrameRate = rm;
      bp.bEstFrameRate = 1;
      if (video) head.iVideoFrameRate = rm;
    }
    // The count and the second's position restart at every second marker, taken or not.
    bp.dwSecVFrame = 0;
    bp.iLastSecPos = clampI32(pos);
    bp.iSecCount += 1;
  }
  if (video) {
    NPC_F_PVM_QXSP_Backplay_QueueFrame(cam, head, d.pData, d.iDataLen);
    // The first video frame fixes the current rate from the packet or else the file record; later
    // packets only update the device rate.
    if (bp.iCurFrameRate == 0) {
      bp.iCurFrameRate = d.ucFrameRate ? d.ucFrameRate : file.iFrameRate;
      if (d.ucFrameRate) bp.iDevFrameRate = d.ucFrameRate;
    } else if (d.ucFrameRate) {
      bp.iDevFrameRate = d.ucFrameRate;
    }
    // Called on every video packet; StartTimer resets a running timer only when the interval
    // changed.
    NPC_F_PVM_QXSP_BackplayTimer_StartTimer(cam);
  } else if (d.iDataLen > 0) {
    NPC_F_PVM_QXSP_Backplay_QueueAudio(cam, &head, d.pData, d.iDataLen);
  }
  if (d.ucIfDataEnd == NPC_D_PVM_DP_QXSP_DATA_END_SECOND || d.ucIfDataEnd == NPC_D_PVM_DP_QXSP_DATA_END_LAST) {
    // At a second or last marker the next portion is due at the next timer pass.
    bp.bNeedGet = 1;
  }
}

// The timer pass of a playback in state 3: each tick hands up the audio frames before the next
// video frame and that video frame; ticks that come while nothing may be delivered (paused,
// waiting for a seek) are dropped so that they do not burst out later. Then the next portion is
// requested when the list runs low.
void Self::NPC_F_PVM_QXSP_Backplay_DoBackplayTimer(Dev* dev, Cam* cam) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The current rate is read once per pass, before delivered frames may change it.
  const int r = bp.iCurFrameRate;
  const int64_t now = NowMono();
  const uint32_t camId = cam->dwCameraConnId;
  if (bp.hTickQueue) {
    NPC_S_SYS_TIMER_NOTICE notice;
    int n = sizeof notice;
    // Each notice is one tick; n is set back before the next read since the read writes the
    // length.
    while (NPC_F_TOOLS_QUEUE_GetData(bp.hTickQueue, &notice, &n, 0)) {
      n = sizeof notice;
      // Ticks while paused or waiting for a seek are drained without delivery.
      if (bp.bPause || bp.bWaitSeek) continue;
      while (!bp.tFrames.empty()) {
        // With a current rate above 100, delivery waits until rate - 100 units of NowMono have
        // passed since the last video frame: rate 103 waits 3.
        if (r > 100 && now - bp.tLastVideoSendTime < r - 100) break;
        NPC_S_PVM_DP_QXSP_BACKPLAY_FRAME f = std::move(bp.tFrames.front());
        bp.tFrames.pop_front();
        const bool video = f.tHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO;
        // With I-frame-only and a known GOP, audio and non-I video are dropped without ending the
        // tick, so one tick can skip ahead to the next I-frame.
        if (bp.bOnlyIFrame && bp.iVideoGop >= 1 && !(video && f.tHead.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I)) {
          continue;
        }
        const int rate = f.tHead.iVideoFrameRate;
        // Video rates above 100 go up as 1; the raw rate still becomes the current rate below.
        if (video && rate > 100) f.tHead.iVideoFrameRate = 1;
        SendMediaDataToUp(camId, f.tHead, f.tData.data(), static_cast<int64_t>(f.tData.size()));
        if (video) {
          bp.tLastVideoSendTime = now;
          // The rate of the delivered frame becomes the current rate, and the next video packet's
          // StartTimer turns it into the interval.
          if (rate > 0) bp.iCurFrameRate = rate;
          break;
        }
      }
    }
  }
  // More than one unit without a request forces one, which covers lost answers and the dropped
  // error packets.
  if (now - bp.tLastGetTime > 1) {
    bp.tLastGetTime = now;
    bp.bNeedGet = 1;
  } else if (!bp.bNeedGet) {
    return;
  }
  // After the last data no more requests go out until an open answer clears the end.
  if (bp.bDataEnd) return;
  int64_t v = 0, a = 0;
  for (const auto& f : bp.tFrames) (f.tHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO ? v : a) += 1;
  // With enough queued, bNeedGet stays set, so the next pass checks again.
  if (NPC_F_PVM_QXSP_EnoughBuffered(bp.tCurFileInfo.bHasVideo, bp.tCurFileInfo.bHasAudio, bp.bOnlyIFrame, v, a,
                                    bp.iDevFrameRate)) {
    return;
  }
  (void)dev;
  if (!NPC_F_PVM_QXSP_SendDownloadGet(cam, bp.iGetSeq + 1)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_Backplay_DoBackplayTimer P3_DOWNLOAD_GET fail.", 2);
  }
  // The sequence advances even when the send failed, and the one-unit rule retries.
  bp.iGetSeq += 1;
  bp.bNeedGet = 0;
  bp.tLastGetTime = now;
}

// ---------------------------------------------------------------------------------------------
// Downloads.

// One P3_DOWNLOAD_GET answer of a download: a 769 notice at once, then the 770 progress.
void Self::NPC_F_PVM_QXSP_FileDown_DoFileDownloadProc(Dev*, Cam* cam, const uint8_t* pkt, int len) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA d;
  if (!NPC_F_PVM_QXSP_ReadDownloadData(pkt, static_cast<size_t>(len), &d)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_FileDown_DoFileDownloadProc iPacketLen error.", 2);
    return;
  }
  if (d.ucResult != 0) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_QXSP_FileDown_DoFileDownloadProc result: %d.", d.ucResult);
    return;
  }
  const NPC_S_PVM_DP_QXSP_FILE_INFO& file = bp.tCurFileInfo;
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  memset(&head, 0, sizeof head);
  uint64_t pos = d.dwPlayPos;
  uint64_t total = file.dwTotalLen;
  switch (d.ucMediaType) {
    // Video and audio report the play position and file length; type 3 reports the byte position
    // against the file size.
    case 1:
      head.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
      head.iVideoCodecId = videoCodecUp(file.dwVideoCodec);
      head.iVideoWidth = file.iWidth;
      head.iVideoHeight = file.iHeight;
      head.iVideoBitRate = file.iVideoBitRate;
      head.iVideoFrameRate = file.iFrameRate;
      head.iVideoFrameType = frameTypeUp(d.ucFrameType);
      break;
    case 2:
      head.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
      head.iAudioCodecId = audioCodecUp(file.dwAudioCodec);
      head.iAudioBitRate = file.iAudioBitRate;
      head.iAudioSampleRate = file.iAudioSampleRate;
      head.iAudioChNum = file.iAudioChNum;
      break;
    case 3:
      // Type 3 and unknown types go up with media type value 2 and no codec fields.
      head.iMediaType = 2;
      pos = d.dwFilePos;
      total = uint64_t{file.dwSizeKb} * 1024;  // 64 bits: sizes past 2 GiB do not wrap
      break;
    default:
      head.iMediaType = 2;
      break;
  }
  head.iPlayPos = clampI32(static_cast<int64_t>(pos));
  head.iFileTotalLen = clampI32(static_cast<int64_t>(total));
  const bool last = d.ucIfDataEnd == NPC_D_PVM_DP_QXSP_DATA_END_LAST;
  if (last) head.iFrameFlag = NPC_D_MON_FRAME_FLAG_LAST_DATA;
  const uint32_t camId = cam->dwCameraConnId;
  const uint32_t upId = bp.dwUpDownloadId;
  std::vector<uint8_t> msg;
  // If the data message cannot be built nothing goes up, but the progress notice below still does.
  if (NPC_F_PVM_MSG_BuildRecDownloadData(&msg, static_cast<uint32_t>(VendorId()), camId, upId, head, d.pData,
                                         static_cast<size_t>(d.iDataLen))) {
    SendOrderUp(msg.data(), static_cast<int>(msg.size()));
  }
  if (last) {
    // The last data reports state 3 at 100 percent; anything else reports state 2 with the
    // percentage of pos in total.
    SendDownloadState(camId, upId, 3, 100);
  } else {
    SendDownloadState(camId, upId, 2, NPC_F_PVM_QXSP_DownloadPercent(pos, total));
  }
  // Downloads ask for more only at a second marker, with iGetSeq unchanged; without a second
  // marker no further request goes out from here.
  if (d.ucIfDataEnd == NPC_D_PVM_DP_QXSP_DATA_END_SECOND && !NPC_F_PVM_QXSP_SendDownloadGet(cam, bp.iGetSeq)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_QXSP_FileDown_DoFileDownloadProc P3_DOWNLOAD_GET fail.", 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Controls.

// 549, answered at once.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  int32_t result = 0;
  switch (body.iCtrlType) {
    case 1:
      // While paused the timer drains ticks without delivering, but requests for data go on.
      bp.bPause = 1;
      break;
    case 2:
      bp.bPause = 0;
      break;
    case 3:
      NPC_F_LOG_SR_WriteLog("PalyBack Ctrl Not Support.", 2);
      result = NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE;
      break;
    case 4:
      if (NPC_F_PVM_QXSP_Backplay_JumpPlay(dev, cam, static_cast<int32_t>(body.dwCtrlValue))) {
        // Only a successful jump sets the seek wait; the seek answer or, for a reopen, the open
        // answer clears it.
        bp.bWaitSeek = 1;
      } else {
        NPC_F_LOG_SR_WriteLog("PlayBack Jump Fail.", 2);
        result = NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
      }
      break;
    case 11: {
      // Values above 100 become 100 and are written back into the order, so its answer carries the
      // value used.
      uint32_t value = body.dwCtrlValue > 100 ? 100 : body.dwCtrlValue;
      memcpy(msg + NPC_D_PVM_ORDER_MSG_HEAD_LEN + offsetof(NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE, dwCtrlValue), &value,
             sizeof value);
      bp.bOnlyIFrame = 1;
      bp.iOnlyIFrameValue = static_cast<int>(value);
      if (!NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_ONLY_IFRAME, value)) {
        NPC_F_LOG_SR_WriteLog("Request Only I Frame Fail.", 2);
        result = NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
      }
      break;
    }
    case 12:
      // Clearing the GOP makes the timer deliver every frame again and lets StartTimer reset the
      // interval.
      bp.bOnlyIFrame = 0;
      bp.iOnlyIFrameValue = 0;
      bp.iVideoGop = 0;
      if (!NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_RECOVER_ALLFRAME, 0)) {
        NPC_F_LOG_SR_WriteLog("Request Recover AllFrame Fail.", 2);
        result = NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
      }
      break;
    case 13:
      // Without the change-stream capability nothing is sent and the order is still answered 0.
      if (dev->iAbility[NPC_D_PVM_DP_QXSP_ABILITY_CHANGE_STREAM] != 0) {
        if (NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CHANGE_STREAM, body.dwCtrlValue)) {
          bp.bWaitChangeStream = 1;
        } else {
          NPC_F_LOG_SR_WriteLog("PalyBack Change Stream Fail.", 2);
          result = NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
        }
      }
      break;
    case 14:
      // Values above the maximum are only logged; the order is still answered 0.
      if (body.dwCtrlValue <= static_cast<uint32_t>(NPC_D_PVM_DP_QXSP_BACKPLAY_MAX_PRESET_MS)) {
        bp.iPresetInterval = static_cast<int>(body.dwCtrlValue);
        // A running timer is moved to the new interval at once; otherwise StartTimer uses the
        // preset when the timer starts.
        if (bp.dwTimerId) NPC_F_PVM_QXSP_BackplayTimer_StartTimer(cam);
      } else {
        NPC_F_LOG_SR_WriteLog("ctrl fail, playback sleep time > 10 * 1000", 2);
      }
      break;
    default:
      NPC_F_LOG_SR_WriteLog("PlayBack Not Support.", 2);
      result = NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE;
      break;
  }
  // Every control is answered here, before any device answer to a request it sent.
  AnswerOrder(msg, len, result);
}

// A jump by iValue seconds: a seek in the file, or for a by-time playback a seek by time, a
// reopen by time, or a move within the file list, chosen by how the playback was opened.
int Self::NPC_F_PVM_QXSP_Backplay_JumpPlay(Dev* dev, Cam* cam, int iValue) {
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  if (!media) return 0;
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // A by-name playback seeks by seconds within its file; a by-time playback takes one of the time
  // paths.
  int ok = bp.bByTime ? NPC_F_PVM_QXSP_Backplay_TimePlayback_JumpPlay(dev, cam, media, iValue)
                      : NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SEEK, static_cast<uint32_t>(iValue));
  if (!ok) return 0;
  // Queued frames from the old position are dropped, and the first-frame time restarts rate
  // estimation.
  bp.tFrames.clear();
  bp.tFirstFrameTime = NowMono();
  return 1;
}

int Self::NPC_F_PVM_QXSP_Backplay_TimePlayback_JumpPlay(Dev* dev, Cam* cam, Conn* media, int iValue) {
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The target is the requested begin plus iValue seconds: begin 08:00:00 and 90 give 08:01:30.
  const int64_t t = bp.tReqBeginSec + iValue;
  NPC_S_TD_DATE_TIME target;
  memset(&target, 0, sizeof target);
  NPC_F_SYS_Timet_To_TdTime(t, &target);
  if (bp.bNativeByTime) {
    // Below 0x0212 the download is closed and reopened by time; bDataEnd stops the timer's
    // requests until the open answer clears it in state 2.
    if (dev->usProVersion < NPC_D_PVM_DP_QXSP_VER_0212) {
      bp.bDataEnd = 1;
      if (bp.dwDownloadId) NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CLOSE, 0);
      bp.dwDownloadId = 0;
      // Begin and position carry the target, the end stays the requested end: a device that
      // reads either the begin or the position starts at the target.
      if (!NPC_F_PVM_QXSP_SendDownloadOpenByTime(dev, cam, media, target, bp.tReqEndTime, target)) return 0;
      bp.iStartOffset = 0;
      NPC_F_PVM_QXSP_SetBackplayState(cam, NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP);
      return 1;
    }
    NPC_F_LOG_SR_ShowInfo("Ver >= 2.1.2,time seek");
    uint8_t* p = BeginNetSendData(NPC_D_PVM_DP_QXSP_DOWNLOAD_SEEK_BY_TIME_LEN);
    if (!p) return 0;
    // The seek by time goes out on the current download; its answer clears the wait and asks for
    // data.
    NPC_F_PVM_QXSP_PutDownloadSeekByTime(p, dev->dwLoginId, bp.dwDownloadId, target);
    return NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_DOWNLOAD_SEEK_BY_TIME_LEN, 0);
  }
  const NPC_S_PVM_DP_QXSP_FILE_INFO& cur = bp.tCurFileInfo;
  // Within the current file a plain seek is enough: file 1000..1600 and target 1250 seek to 250.
  if (t >= cur.tBeginSec && t < cur.tEndSec) {
    return NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SEEK, static_cast<uint32_t>(t - cur.tBeginSec));
  }
  int found = -1;
  // The first file not yet ended at the target is taken: files 1000..1600 and 2000..2600 with
  // target 1700 give the second file at offset 0.
  for (size_t i = 0; i < bp.tFileList.size() && found < 0; ++i) {
    if (bp.tFileList[i].tBeginSec >= t || bp.tFileList[i].tEndSec > t) found = static_cast<int>(i);
  }
  // A target past the last file fails the jump.
  if (found < 0) return 0;
  bp.iCurFileIndex = found;
  bp.tCurFileInfo = bp.tFileList[static_cast<size_t>(found)];
  memcpy(bp.szBackplayFileName, bp.tCurFileInfo.sFileName, sizeof bp.szBackplayFileName);
  bp.iStartOffset = static_cast<int>(std::max<int64_t>(0, t - bp.tCurFileInfo.tBeginSec));
  bp.bDataEnd = 1;
  if (bp.dwDownloadId) NPC_F_PVM_QXSP_SendBackplayReq(cam, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_CLOSE, 0);
  bp.dwDownloadId = 0;
  if (!NPC_F_PVM_QXSP_SendDownloadOpen(dev, cam, media)) return 0;
  // The reopen flag lets DownloadOpen accept the answer while the state is still 3.
  bp.bReopenSent = 1;
  return 1;
}

// 551: the speed code from direction and level, and the device asked; its answer answers the
// order.
void Self::NPC_F_PVM_QXSP_DoOrderData_ORDER_CTRL_PLAY_BACK_SPEED(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CTRL_PLAY_BACK_SPEED body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  if (!cam) return;
  // Without the speed capability the order is refused at once and nothing is kept.
  if (dev->iAbility[NPC_D_PVM_DP_QXSP_ABILITY_SPEED] == 0) {
    NPC_F_LOG_SR_WriteLog("PlayBack Speed Control Not Support.", 2);
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
    return;
  }
  // The kept order is answered by the SPEED_CTL answer in DoProPacket_Backplay, or below when the
  // request cannot go out.
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
    return;
  }
  NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp = cam->tBp;
  // The new code is built from the two parameters and the previous code.
  bp.nPBSpeed = NPC_F_PVM_QXSP_SpeedCode(body.iSpeedParam1, body.iSpeedParam2, bp.nPBSpeed);
  // The speed stays unconfirmed until the device's answer confirms it.
  bp.bSpeedConfirmed = 0;
  Conn* media = cam->dwMediaProTcpConnId ? QueryConn(cam->dwMediaProTcpConnId) : nullptr;
  uint8_t* p = media ? BeginNetSendData(NPC_D_PVM_DP_QXSP_DOWNLOAD_SPEED_CTL_LEN) : nullptr;
  if (p) {
    NPC_F_PVM_QXSP_PutDownloadSpeedCtl(p, dev->dwLoginId, bp.dwDownloadId, body.iSpeedParam1, body.iSpeedParam2);
  }
  // A missing media connection or a failed send answers the kept order with a system error.
  if (!p || !NPC_F_PVM_QXSP_SendProDataAtTypeToUp(media, p, NPC_D_PVM_DP_QXSP_DOWNLOAD_SPEED_CTL_LEN, 0)) {
    AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR);
  }
}
