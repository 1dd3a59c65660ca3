// Playback and download of the HZXM module: the start orders by file (547) and by time (550), the
// claim on a new media connection, the control requests on the order connection, the data
// buffered and paced out by the module's timer service, the flow control, the end mark and end
// frame, the controls (549) and stop (548); downloads (608, 609) on connections of their own,
// their data cut into frames and sent up as it arrives, with their state notices.
//
// Everything runs on the engine's work thread except the timer service, whose thread only posts
// ticks into a camera's tick queue and calls the engine's wake-up hook; the ticks are drained in
// the camera timer.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "bus/pvm_result.h"
#include "protocols/common/pace_timer.h"
#include "protocols/hzxm/hzxm_live_stream.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/random.h"
#include "runtime/text.h"
#include "runtime/timer.h"

using Self = NPC_C_PVM_DP_HZXM_Protocol;

namespace {

// Answer codes of the playback orders.
constexpr int32_t kUnknownCamera = 1;
constexpr int32_t kBusy = 2;
constexpr int32_t kParamError = 3;
constexpr int32_t kKeepFail = 4;
constexpr int32_t kConnFail = 5;
constexpr int32_t kClaimRefused = 4;
constexpr int32_t kCtrlSendFail = 2;
constexpr int32_t kCtrlNotPlaying = 4;
// Answer codes of the download start.
constexpr int32_t kDownNameError = 3;
constexpr int32_t kDownFail = 5;

int32_t clampI32(int64_t v) { return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(v, INT32_MAX))); }

// The time text of the requests ("YYYY-MM-DD hh:mm:ss").
void timeText(int64_t t, char* out /* 20 bytes */) {
  char buf[64] = {};
  if (!NPC_F_SYS_Time_To_Str(t, buf)) buf[0] = '\0';
  NPC_F_TEXT_Copy(out, 20, buf);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free helpers.

std::string NPC_F_PVM_DP_HZXM_PGT_PlayBackText(const char* sAction, const char* sEndTime, const char* sFileName,
                                               const char* sPlayMode, const char* sStartTime, const char* sSessionId) {
  std::string t = "{ \"Name\" : \"OPPlayBack\", \"OPPlayBack\" : { \"Action\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sAction);
  t += "\", \"EndTime\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sEndTime);
  t += "\", \"Parameter\" : { \"FileName\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sFileName);
  t += "\", \"PlayMode\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sPlayMode);
  t += "\", \"Stream_Type\" : 1, \"TransMode\" : \"TCP\", \"Value\" : 0 }, \"StartTime\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sStartTime);
  t += "\" }, \"SessionID\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sSessionId);
  t += "\" }";
  return t;
}

int NPC_F_PVM_DP_HZXM_PlayInterval(int iFrameRate) {
  if (iFrameRate < 1) return 100;
  if (iFrameRate < 100) return 1000 / iFrameRate;
  return 20;
}

bool NPC_F_PVM_DP_HZXM_PlayShouldPause(uint64_t qwBuffered, int64_t iAvgFrameSize) {
  if (iAvgFrameSize <= 0) return false;
  return qwBuffered / static_cast<uint64_t>(iAvgFrameSize) >= static_cast<uint64_t>(NPC_D_PVM_DP_HZXM_PLAY_PAUSE_FRAMES);
}

bool NPC_F_PVM_DP_HZXM_PlayShouldContinue(uint64_t qwBuffered, int64_t iAvgFrameSize) {
  if (iAvgFrameSize <= 0) return false;
  return qwBuffered / static_cast<uint64_t>(iAvgFrameSize) <=
         static_cast<uint64_t>(NPC_D_PVM_DP_HZXM_PLAY_CONTINUE_FRAMES);
}

int NPC_F_PVM_DP_HZXM_DownPercent(uint64_t qwDone, uint64_t qwSize) {
  if (qwSize == 0) return 0;
  if (qwDone >= qwSize) return 100;
  // 128-bit product: exact for every 64-bit size.
  return static_cast<int>(static_cast<unsigned __int128>(qwDone) * 100 / qwSize);
}

// ---------------------------------------------------------------------------------------------
// The pacing timer, on the module's timer service (started with the module, so granularity 0:
// no service is started here).

// Runs the pacing timer at the period of the stream's frame rate: created with its tick queue
// when missing, moved when the rate changed.
void Self::NPC_F_PVM_HZXM_PlayTimerStart(Cam* cam) {
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  NPC_F_PVM_DP_PaceTimer_Run(PaceTimer("NPC_F_PVM_HZXM_PlayTimerStart", 0, NPC_D_PVM_DP_HZXM_PLAY_TICK_CAPACITY,
                                       &p.hTickQueue, &p.dwTimerId, &p.iInterval),
                             NPC_F_PVM_DP_HZXM_PlayInterval(cam->tFlow.tStats.iFrameRate));
}

// Kills the timer; once the kill returns the service posts nothing more. Ticks still queued are
// dropped, so a restart does not burst.
void Self::NPC_F_PVM_HZXM_PlayTimerStop(Cam* cam) {
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  NPC_F_PVM_DP_PaceTimer_Kill(PaceTimer("NPC_F_PVM_HZXM_PlayTimerStart", 0, NPC_D_PVM_DP_HZXM_PLAY_TICK_CAPACITY,
                                        &p.hTickQueue, &p.dwTimerId, &p.iInterval));
  if (p.hTickQueue) {
    NPC_S_SYS_TIMER_NOTICE notice;
    int n = sizeof notice;
    while (NPC_F_TOOLS_QUEUE_GetData(p.hTickQueue, &notice, &n, 0)) n = sizeof notice;
  }
}

// Clears the playback record: the timer killed before its queue is freed.
void Self::NPC_F_PVM_HZXM_PlayReset(Cam* cam) {
  NPC_F_PVM_HZXM_PlayTimerStop(cam);
  if (cam->tPlay.hTickQueue) NPC_F_TOOLS_QUEUE_FreeQueue(&cam->tPlay.hTickQueue);
  cam->tPlay = NPC_S_PVM_DP_HZXM_PLAY_DATA();
}

// Ends the camera's playback: its media connection closed, the flow idle, the record cleared.
void Self::NPC_F_PVM_HZXM_StopBackplay(Cam* cam, bool bCloseConn) {
  NPC_F_PVM_HZXM_StopCameraRealplayFlow(cam, bCloseConn);  // resets the playback too
}

// ---------------------------------------------------------------------------------------------
// Requests.

int Self::NPC_F_PVM_HZXM_SendPlayCtrl(Dev* dev, Cam* cam, const char* sAction) {
  Conn* order = OrderConn(dev);
  if (!order) return 0;
  const NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  char start[20], end[20];
  timeText(p.tStart, start);
  timeText(p.tEnd, end);
  return NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_REQ,
                                    NPC_F_PVM_DP_HZXM_PGT_PlayBackText(sAction, end, p.sFileName,
                                                                       p.bByTime ? "ByTime" : "ByName", start,
                                                                       dev->sSessionId));
}

// The media connection of a playback is up: the claim goes out on it.
int Self::NPC_F_PVM_HZXM_SendPlayClaim(Dev* dev, Cam* cam, Conn* conn) {
  const NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  char start[20], end[20];
  timeText(p.tStart, start);
  timeText(p.tEnd, end);
  return NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_CLAIM,
                                    NPC_F_PVM_DP_HZXM_PGT_PlayBackText("Claim", end, p.sFileName,
                                                                       p.bByTime ? "ByTime" : "ByName", start,
                                                                       dev->sSessionId));
}

// ---------------------------------------------------------------------------------------------
// Orders.

// 547 (by a recording name, optionally with a time section clamped into the file) and 550 (by a
// time section, begin before end). The camera must be idle: its media connection becomes the
// playback's.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v,
                                                       bool bByTime) {
  NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE byName;
  NPC_S_PVM_ORDER_BODY_PLAYBACK_BY_TIMESECT byTime;
  Dev* dev = nullptr;
  Cam* cam = bByTime ? OrderCamera(msg, len, v, &byTime, &dev, kUnknownCamera)
                     : OrderCamera(msg, len, v, &byName, &dev, kUnknownCamera);
  if (!cam) return;
  if (cam->tFlow.iState != NPC_D_PVM_DP_HZXM_FLOW_STATE_IDLE || cam->tRequ.Has()) {
    NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK iFlowState error: %d.", cam->tFlow.iState);
    AnswerOrder(msg, len, kBusy);
    return;
  }
  char fileName[sizeof cam->tPlay.sFileName] = {};
  int64_t fileBegin = 0, fileEnd = 0, start = 0, end = 0;
  uint32_t size = 0;
  if (bByTime) {
    fileBegin = NPC_F_SYS_TdTime_To_Timet(&byTime.tBeginTime);
    fileEnd = NPC_F_SYS_TdTime_To_Timet(&byTime.tEndTime);
    if (fileBegin < 0 || fileEnd < 0 || fileBegin >= fileEnd) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT param error.", 2);
      AnswerOrder(msg, len, kParamError);
      return;
    }
    char begin[20];
    timeText(fileBegin, begin);
    snprintf(fileName, sizeof fileName, "%2.2d_%s", cam->iChNo, begin);
    start = fileBegin;
    end = fileEnd;
  } else {
    uint32_t b = 0, e = 0;
    if (!NPC_F_PVM_HZXM_ParserBackplayFileName(byName.sFileName, sizeof byName.sFileName, &b, &e, &size, fileName) ||
        b >= e) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY_RECFILE file name error.", 2);
      AnswerOrder(msg, len, kParamError);
      return;
    }
    fileBegin = b;
    fileEnd = e;
    start = fileBegin;
    end = fileEnd;
    if (byName.iByTime) {
      // The section is clamped into the file; one that leaves nothing of the file is refused.
      const int64_t rb = NPC_F_SYS_TdTime_To_Timet(&byName.tBeginTime);
      const int64_t re = NPC_F_SYS_TdTime_To_Timet(&byName.tEndTime);
      start = std::min(std::max(rb, fileBegin), fileEnd);
      end = std::min(std::max(re, fileBegin), fileEnd);
      if (rb < 0 || re < 0 || start >= end) {
        NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY_RECFILE time section error.", 2);
        AnswerOrder(msg, len, kParamError);
        return;
      }
    }
  }
  if (!cam->tRequ.Keep(msg, len)) {
    AnswerOrder(msg, len, kKeepFail);
    return;
  }
  NPC_F_PVM_HZXM_PlayReset(cam);
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  p.bByTime = bByTime;
  memcpy(p.sFileName, fileName, sizeof p.sFileName);
  p.tFileBegin = fileBegin;
  p.tFileEnd = fileEnd;
  p.dwFileSize = size;
  p.tStart = start;
  p.tEnd = end;
  p.iStartOffset = clampI32(start - fileBegin);
  if (!OrderConn(dev) || !StartLiveFlow(dev, cam)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK NPC_F_PVM_HZXM_StartCameraConnectFlow fail.", 2);
    AnswerPending(&cam->tRequ, kConnFail);
    NPC_F_PVM_HZXM_PlayReset(cam);
    return;
  }
  cam->tLive.iWorkMode = NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK;
}

// 548: "Stop" to the device, the pacing ended, the playback reset; answered 0 whatever the camera.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CAMERA_ID body;
  Dev* dev = nullptr;
  if (Cam* cam = OrderCamera(msg, len, v, &body, &dev, NPC_D_PVM_DP_NO_ANSWER)) {
    if (cam->tLive.iWorkMode == NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK &&
        cam->tFlow.iState != NPC_D_PVM_DP_HZXM_FLOW_STATE_IDLE) {
      if (cam->tFlow.iState >= NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, "Stop");
      AnswerPending(&cam->tRequ, NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
      NPC_F_PVM_HZXM_StopBackplay(cam, true);
    }
  }
  AnswerOrder(msg, len, 0);
}

// 549: pause (1), continue (2) and set position (4, seconds from the file's begin).
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, kUnknownCamera);
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  const bool playback = cam->tLive.iWorkMode == NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK;
  const int st = playback ? cam->tFlow.iState : NPC_D_PVM_DP_HZXM_FLOW_STATE_IDLE;
  int32_t result = 0;
  switch (body.iCtrlType) {
    case NPC_D_PVM_PLAY_CTRL_PAUSE:
      if (st == NPC_D_PVM_DP_HZXM_FLOW_STATE_PAUSED) break;
      if (st != NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) {
        result = kCtrlNotPlaying;
        break;
      }
      NPC_F_PVM_HZXM_PlayTimerStop(cam);
      NPC_F_LOG_SR_ShowInfo("Upper Order Data: BackPlay Pause.");
      if (!NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, "Pause")) result = kCtrlSendFail;
      SetLiveState(cam, NPC_D_PVM_DP_HZXM_FLOW_STATE_PAUSED);
      break;
    case NPC_D_PVM_PLAY_CTRL_RESUME:
      if (st == NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) break;
      if (st != NPC_D_PVM_DP_HZXM_FLOW_STATE_PAUSED) {
        result = kCtrlNotPlaying;
        break;
      }
      NPC_F_LOG_SR_ShowInfo("Upper Order Data: BackPlay Continue.");
      if (!NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, "Continue")) result = kCtrlSendFail;
      p.bFlowPause = false;
      SetLiveState(cam, NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING);
      NPC_F_PVM_HZXM_PlayTimerStart(cam);
      break;
    case 4: {
      if (st != NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) {
        NPC_F_LOG_SR_WriteLog("Set Play Pos Fail, Not Playing.", 2);
        result = kCtrlNotPlaying;
        break;
      }
      const int64_t target = p.tFileBegin + int64_t{body.dwCtrlValue};
      if (target >= p.tFileEnd) {
        NPC_F_LOG_SR_WriteLog("Set Play Pos Fail, Play Pos Error.", 2);
        result = kCtrlNotPlaying;
        break;
      }
      // What is buffered belongs to the old position; video waits for the next I-frame.
      NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
      l.tMediaBuf.Clear();
      l.bStreamError = false;
      cam->tFlow.bGotIFrame = 0;
      cam->tFlow.tStats.Reset();
      p.tGaps.clear();
      p.qwConsumed = 0;
      p.bEof = false;
      p.bFlowPause = false;
      p.tStart = target;
      p.iStartOffset = clampI32(target - p.tFileBegin);
      static const char* const kByTime[] = {"Stop", "Start"};
      static const char* const kByName[] = {"Pause", "Locate", "Continue"};
      const char* const* steps = p.bByTime ? kByTime : kByName;
      const int n = p.bByTime ? 2 : 3;
      for (int i = 0; i < n && result == 0; ++i) {
        if (!NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, steps[i])) result = kCtrlSendFail;
      }
      break;
    }
    default:
      NPC_F_LOG_SR_WriteLog("PlayBack Not Support.", 2);
      result = NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE;
      break;
  }
  AnswerOrder(msg, len, result);
}

// ---------------------------------------------------------------------------------------------
// Device packets of playback and download: true when taken.

bool Self::NPC_F_PVM_HZXM_DoProData_Backplay(Conn* conn, const uint8_t* pkt, int len,
                                             const NPC_S_PVM_DP_HZXM_PRO_HEAD& h) {
  if (conn->iLogicConnType == NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWN) {
    NPC_F_PVM_HZXM_DOWN_DoDownloadData(conn, pkt, len, h);
    return true;
  }
  Dev* dev = nullptr;
  Cam* cam = LiveCamera(conn, &dev);
  if (!cam || cam->tLive.iWorkMode != NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK) return true;
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  switch (h.usMessageId) {
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_CLAIM_RSP: {
      if (cam->tFlow.iState != NPC_D_PVM_DP_HZXM_FLOW_STATE_CLAIM_SENT) return true;
      int has = 0, ret = 0;
      if (NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
                                               static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN), true, &has,
                                               &ret) != NPC_D_PVM_DP_HZXM_PARSE_OK) {
        NPC_F_LOG_SR_WriteLog("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket NPC_F_PVM_DP_HZXM_PPR_ParserBody_C15_PLAY_CLAIM_RSP fail.", 2);
        return true;
      }
      if (ret != NPC_D_PVM_DP_HZXM_RET_OK) {
        NPC_F_LOG_SR_WriteLogF("PlayBack Claim Response: Fail: %d", ret);
        AnswerPending(&cam->tRequ, kClaimRefused);
        NPC_F_PVM_HZXM_StopBackplay(cam, true);
        return true;
      }
      NPC_F_LOG_SR_ShowInfo("PlayBack Claim Response: Success.");
      if (!NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, "Start")) {
        NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoProData_C15_PLAY_CLAIM_RSP Start fail.", 2);
        AnswerPending(&cam->tRequ, kConnFail);
        NPC_F_PVM_HZXM_StopBackplay(cam, true);
        return true;
      }
      AnswerPending(&cam->tRequ, 0);
      SetLiveState(cam, NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING);
      cam->tFlow.bGotIFrame = 0;
      l.bStreamError = false;
      l.tMediaBuf.Clear();
      NPC_F_PVM_HZXM_PlayTimerStart(cam);
      return true;
    }
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_EOF:
      if (cam->tFlow.iState >= NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING && !p.bEof) {
        NPC_F_LOG_SR_ShowInfo("Play Data: EOF.");
        p.bEof = true;
      }
      return true;
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_DATA:
      break;
    default:
      return true;
  }
  if (cam->tFlow.iState < NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) return true;
  l.tLastDataTime = Now().tMono;
  if (h.ucCurPacket == 1) {
    if (!p.bEof) NPC_F_LOG_SR_ShowInfo("Play Data: Over Flag.");
    p.bEof = true;
    return true;
  }
  const size_t n = static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN);
  if (n == 0) return true;
  p.qwBytes += n;
  if (l.tMediaBuf.Len() + n > NPC_D_PVM_DP_HZXM_PLAY_BUF_CAP) {
    // A device that ignores "Pause": the data is dropped and the stream is cut where it was.
    const uint64_t at = p.qwConsumed + l.tMediaBuf.Len();
    if (p.tGaps.empty() || p.tGaps.back() != at) {
      NPC_F_LOG_SR_WriteLog("Play Data: Buffer Full, Lose Data.", 2);
      p.tGaps.push_back(at);
    }
    return true;
  }
  if (!l.tMediaBuf.Append(pkt + NPC_D_PVM_DP_HZXM_HEAD_LEN, n)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoProData_C15_PLAY_DATA NPC_F_MEM_MG_AddDataToBuf fail.", 2);
    const uint64_t at = p.qwConsumed + l.tMediaBuf.Len();
    if (p.tGaps.empty() || p.tGaps.back() != at) p.tGaps.push_back(at);
    return true;
  }
  if (!p.bFlowPause && NPC_F_PVM_DP_HZXM_PlayShouldPause(l.tMediaBuf.Len(), cam->tFlow.tStats.iAvgFrameSize)) {
    if (NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, "Pause")) {
      NPC_F_LOG_SR_ShowInfo("Pause BackPlay.");
      p.bFlowPause = true;
    }
  }
  return true;
}

// Cuts frames off the playback buffer and sends them up, up to and including the next video
// frame. Returns 1 when a video frame was taken, 0 when the buffer holds no whole frame. A frame
// that would span data the buffer had to drop is a stream error.
int Self::NPC_F_PVM_HZXM_PlayCutFrames(Cam* cam) {
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  auto consume = [&](size_t n) {
    l.tMediaBuf.Consume(n);
    p.qwConsumed += n;
  };
  for (;;) {
    if (!p.tGaps.empty() && p.tGaps.front() <= p.qwConsumed) {
      // The data behind the gap may start anywhere: taken as it is only when it starts a frame,
      // otherwise a frame start is searched; either way video waits for an I-frame.
      const uint8_t* d = l.tMediaBuf.Data();
      const size_t have = l.tMediaBuf.Len();
      if (have < 4 && p.tGaps.size() == 1) return 0;  // too little to judge yet
      p.tGaps.pop_front();
      cam->tFlow.bGotIFrame = 0;
      l.bStreamError = !(have >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] >= NPC_D_PVM_DP_HZXM_SP_TYPE_INFO &&
                         d[3] <= NPC_D_PVM_DP_HZXM_SP_TYPE_PICTURE && d[3] != 0xFB);
    }
    const size_t beforeGap = p.tGaps.empty() ? SIZE_MAX : static_cast<size_t>(p.tGaps.front() - p.qwConsumed);
    const size_t avail = std::min(l.tMediaBuf.Len(), beforeGap);
    if (l.bStreamError) {
      size_t skip = 0;
      const int found = NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(l.tMediaBuf.Data(), avail, &skip);
      consume(skip);
      if (!found) {
        if (avail < l.tMediaBuf.Len()) {
          consume(avail - skip);  // nothing before the gap can start a frame any more
          continue;
        }
        return 0;
      }
      l.bStreamError = false;
      continue;  // the bytes before the gap were counted before the skip
    }
    NPC_S_PVM_DP_HZXM_SP_FRAME f;
    const int r = NPC_F_PVM_DP_HZXM_SP_GetFrameData(l.tMediaBuf.Data(), avail, &f);
    if (r == NPC_D_PVM_DP_HZXM_SP_NEED_MORE) {
      if (avail < l.tMediaBuf.Len()) {
        // The frame runs into the gap: drop what is left of it.
        NPC_F_LOG_SR_WriteLog("Lose Data 1, ReFind IFrame Data.", 2);
        consume(avail);
        continue;
      }
      return 0;
    }
    if (r != NPC_D_PVM_DP_HZXM_SP_FRAME) {
      if (r == NPC_D_PVM_DP_HZXM_SP_BAD_TYPE) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_SP_GetFrameData frame type error.0x%x", f.ucType);
      }
      NPC_F_LOG_SR_WriteLog("Lose Data 1, ReFind IFrame Data.", 2);
      l.bStreamError = true;
      cam->tFlow.bGotIFrame = 0;
      continue;
    }
    const bool video = NPC_F_PVM_HZXM_TakeFrame(cam, &f);
    consume(static_cast<size_t>(f.qwFrameLen));
    if (video) {
      ++p.qwPlayFrameNum;
      return 1;
    }
  }
}

// The pacing pass of a playback, from the camera timer: each tick hands up the frames up to the
// next video frame. Ticks that come while the caller paused are dropped. After the end mark, once
// the buffer is drained, the end frame goes up with the duration and the playback ends.
void Self::NPC_F_PVM_HZXM_DoRecordBackplayTimer(Dev* dev, Cam* cam) {
  NPC_S_PVM_DP_HZXM_PLAY_DATA& p = cam->tPlay;
  NPC_S_PVM_DP_HZXM_LIVE_DATA& l = cam->tLive;
  if (!p.hTickQueue) return;
  NPC_S_SYS_TIMER_NOTICE notice;
  int n = sizeof notice;
  while (NPC_F_TOOLS_QUEUE_GetData(p.hTickQueue, &notice, &n, 0)) {
    n = sizeof notice;
    if (cam->tFlow.iState != NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) continue;
    ++p.qwTimerNum;
    if (NPC_F_PVM_HZXM_PlayCutFrames(cam)) continue;
    if (!p.bEof) continue;
    NPC_S_MON_MEDIA_FRAME_HEAD head;
    memset(&head, 0, sizeof head);
    head.iFrameFlag = NPC_D_MON_FRAME_FLAG_END;
    head.iPlayPos = clampI32(p.tFileEnd - p.tFileBegin);
    head.iFileTotalLen = head.iPlayPos;
    SendMediaDataToUp(cam->dwCameraConnId, head, nullptr, 0);
    NPC_F_LOG_SR_ShowInfoF("Play Over, TimerNum: %ld, PlayFrameNum: %ld.", static_cast<long>(p.qwTimerNum),
                           static_cast<long>(p.qwPlayFrameNum));
    NPC_F_PVM_HZXM_StopBackplay(cam, true);
    return;
  }
  if (p.bFlowPause && NPC_F_PVM_DP_HZXM_PlayShouldContinue(l.tMediaBuf.Len(), cam->tFlow.tStats.iAvgFrameSize)) {
    NPC_F_LOG_SR_ShowInfo("Continue BackPlay.");
    if (NPC_F_PVM_HZXM_SendPlayCtrl(dev, cam, "Continue")) p.bFlowPause = false;
  }
  if (cam->tFlow.iState == NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING && p.dwTimerId &&
      p.iInterval != NPC_F_PVM_DP_HZXM_PlayInterval(cam->tFlow.tStats.iFrameRate)) {
    NPC_F_PVM_HZXM_PlayTimerStart(cam);
  }
  const int64_t now = NowMono();
  if (now != p.tLastLog) {
    p.tLastLog = now;
    NPC_F_LOG_SR_ShowInfoF("%s    TimerNum: %ld, PlayFrameNum：%ld.", p.sFileName, static_cast<long>(p.qwTimerNum),
                           static_cast<long>(p.qwPlayFrameNum));
  }
}

// ---------------------------------------------------------------------------------------------
// Downloads.

NPC_S_PVM_DP_HZXM_DOWN_DATA* Self::NPC_F_PVM_HZXM_DOWN_Find(uint32_t dwDownloadId) const {
  for (const auto& d : m_tDowns) {
    if (d && d->dwDownloadId == dwDownloadId) return d.get();
  }
  return nullptr;
}

NPC_S_PVM_DP_HZXM_DOWN_DATA* Self::NPC_F_PVM_HZXM_DOWN_FindByConn(uint32_t dwConnId) const {
  for (const auto& d : m_tDowns) {
    if (d && d->dwConnId == dwConnId) return d.get();
  }
  return nullptr;
}

void Self::NPC_F_PVM_HZXM_DOWN_Notice(const NPC_S_PVM_DP_HZXM_DOWN_DATA& d, int iState, int iPercent) {
  SendDownloadState(d.dwCameraConnId, d.dwDownloadId, iState, iPercent);
}

// A work record for the recording name, with its id (never 0, never one in use).
NPC_S_PVM_DP_HZXM_DOWN_DATA* Self::NPC_F_PVM_HZXM_DOWN_CreateDownWorkData(Cam* cam, const char* sName, size_t nameLen) {
  auto d = std::make_unique<NPC_S_PVM_DP_HZXM_DOWN_DATA>();
  uint32_t b = 0, e = 0;
  if (!NPC_F_PVM_HZXM_ParserBackplayFileName(sName, nameLen, &b, &e, &d->dwFileSize, d->sFileName)) return nullptr;
  d->tFileBegin = b;
  d->tFileEnd = e;
  d->dwCameraConnId = cam->dwCameraConnId;
  d->iDevIndex = cam->iDevIndex;
  do {
    d->dwDownloadId = NPC_F_SYS_RANDOM_Next32();
  } while (d->dwDownloadId == 0 || NPC_F_PVM_HZXM_DOWN_Find(d->dwDownloadId));
  m_tDowns.push_back(std::move(d));
  return m_tDowns.back().get();
}

// Ends a download: its connection closed (unless the engine let it go), the notice sent when
// one is given (iState 0: none), the record freed.
void Self::NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(NPC_S_PVM_DP_HZXM_DOWN_DATA* d, bool bCloseConn, int iState,
                                                int iPercent) {
  if (d->dwConnId) {
    if (Conn* c = QueryConn(d->dwConnId)) FreeConn(c, bCloseConn);
    d->dwConnId = 0;
  }
  if (iState) NPC_F_PVM_HZXM_DOWN_Notice(*d, iState, iPercent);
  for (auto it = m_tDowns.begin(); it != m_tDowns.end(); ++it) {
    if (it->get() == d) {
      m_tDowns.erase(it);
      break;
    }
  }
}

// 608: the work record and its connection first, then the answer with the download id and the
// notice of its creation.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START body;
  Dev* dev = nullptr;
  Cam* cam = OrderCamera(msg, len, v, &body, &dev, kUnknownCamera);
  if (!cam) return;
  NPC_S_PVM_DP_HZXM_DOWN_DATA* d = NPC_F_PVM_HZXM_DOWN_CreateDownWorkData(cam, body.sFileName, sizeof body.sFileName);
  if (!d) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START file name error.", 2);
    AnswerOrder(msg, len, kDownNameError);
    return;
  }
  if (!NPC_F_PVM_HZXM_DOWN_StartDownloadFlow(dev, cam, d)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START NPC_F_PVM_HZXM_DOWN_StartDownloadFlow fail.", 2);
    NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, false, 0, 0);
    AnswerOrder(msg, len, kDownFail);
    return;
  }
  const uint32_t id = d->dwDownloadId;
  memcpy(msg + NPC_D_PVM_ORDER_MSG_HEAD_LEN + offsetof(NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START, dwDownloadId), &id,
         sizeof id);
  AnswerOrder(msg, len, 0);
  NPC_F_PVM_HZXM_DOWN_Notice(*d, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_CREATED, 0);
}

// The download's own connection (type 5) with the camera's transport mode; it belongs to the
// camera, so the camera's deletion closes it.
int Self::NPC_F_PVM_HZXM_DOWN_StartDownloadFlow(Dev* dev, Cam* cam, NPC_S_PVM_DP_HZXM_DOWN_DATA* d) {
  if (!OrderConn(dev)) return 0;
  Conn* conn = CreateConn(NPC_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWN, dev->iDevIndex, cam->iCameraIndex);
  if (!conn) return 0;
  conn->bOfCamera = true;
  if (!SendNetTcpConnect(ConnTarget(dev, cam->iTransMode), conn->dwLogicConnId)) {
    FreeConn(conn, false);
    return 0;
  }
  d->dwConnId = conn->dwLogicConnId;
  d->iState = NPC_D_PVM_DP_HZXM_DOWN_STATE_CONNECTING;
  return 1;
}

// 609: the download ends with notice 4; answered 0 whatever the id.
void Self::NPC_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_STOP body;
  if (NPC_F_PVM_MSG_ReadOrderBody(v, &body)) {
    NPC_S_PVM_DP_HZXM_DOWN_DATA* d = NPC_F_PVM_HZXM_DOWN_Find(body.dwDownloadId);
    if (d && d->dwCameraConnId == body.dwCameraConnId) {
      NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, true, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_STOPPED, 0);
    }
  }
  AnswerOrder(msg, len, 0);
}

// The download connection's outcome: the claim on it, or the end (3, 0).
void Self::NPC_F_PVM_HZXM_DOWN_ConnResult(Conn* conn, int32_t iResult) {
  NPC_S_PVM_DP_HZXM_DOWN_DATA* d = NPC_F_PVM_HZXM_DOWN_FindByConn(conn->dwLogicConnId);
  if (!d) {
    FreeConn(conn, iResult == 0);
    return;
  }
  if (d->iState != NPC_D_PVM_DP_HZXM_DOWN_STATE_CONNECTING) return;
  Dev* dev = DevAt(d->iDevIndex);
  Dev* camDev = nullptr;
  Cam* cam = FindCamera(d->dwCameraConnId, &camDev);
  if (iResult != 0 || !dev || !cam || camDev != dev) {
    NPC_F_LOG_SR_WriteLogF("Connect XM Down Channel Fail, Failure Code: %d.", iResult);
    NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, iResult == 0, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED, 0);
    return;
  }
  char start[20], end[20];
  timeText(d->tFileBegin, start);
  timeText(d->tFileEnd, end);
  if (!NPC_F_PVM_HZXM_SendProData(conn, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_CLAIM,
                                  NPC_F_PVM_DP_HZXM_PGT_PlayBackText("Claim", end, d->sFileName, "ByName", start,
                                                                     dev->sSessionId))) {
    NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, true, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED, 0);
    return;
  }
  d->iState = NPC_D_PVM_DP_HZXM_DOWN_STATE_CLAIM_SENT;
}

// The download connection was lost: the download ends (3, 0).
void Self::NPC_F_PVM_HZXM_DOWN_ConnLost(Conn* conn) {
  NPC_S_PVM_DP_HZXM_DOWN_DATA* d = NPC_F_PVM_HZXM_DOWN_FindByConn(conn->dwLogicConnId);
  if (!d) return;
  NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DoNetData_NET_TCP_DISCONNECT down channel lost.", 2);
  d->dwConnId = 0;  // the engine has let it go; the caller frees the record
  NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, false, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED, 0);
}

// The camera goes: its downloads end without notices (nobody listens any more).
void Self::NPC_F_PVM_HZXM_DOWN_DropCamera(uint32_t dwCameraConnId) {
  for (size_t i = m_tDowns.size(); i-- > 0;) {
    if (m_tDowns[i] && m_tDowns[i]->dwCameraConnId == dwCameraConnId) {
      NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(m_tDowns[i].get(), true, 0, 0);
    }
  }
}

// A packet on a download connection: the claim answer, data (1426) cut into frames and sent up
// as 769 with the progress as 770, and the end mark.
void Self::NPC_F_PVM_HZXM_DOWN_DoDownloadData(Conn* conn, const uint8_t* pkt, int len,
                                             const NPC_S_PVM_DP_HZXM_PRO_HEAD& h) {
  NPC_S_PVM_DP_HZXM_DOWN_DATA* d = NPC_F_PVM_HZXM_DOWN_FindByConn(conn->dwLogicConnId);
  if (!d) return;
  Dev* dev = DevAt(d->iDevIndex);
  if (!dev) return;
  if (h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_CLAIM_RSP) {
    if (d->iState != NPC_D_PVM_DP_HZXM_DOWN_STATE_CLAIM_SENT) return;
    int has = 0, ret = 0;
    const int r = NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
                                                       static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN), true,
                                                       &has, &ret);
    if (r != NPC_D_PVM_DP_HZXM_PARSE_OK || ret != NPC_D_PVM_DP_HZXM_RET_OK) {
      NPC_F_LOG_SR_WriteLogF("Down Claim Response: Fail: %d", r == NPC_D_PVM_DP_HZXM_PARSE_OK ? ret : -1);
      NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, true, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED, 0);
      return;
    }
    Conn* order = OrderConn(dev);
    char start[20], end[20];
    timeText(d->tFileBegin, start);
    timeText(d->tFileEnd, end);
    if (!order || !NPC_F_PVM_HZXM_SendProData(order, dev->dwSessionId, NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_REQ,
                                              NPC_F_PVM_DP_HZXM_PGT_PlayBackText("DownloadStart", end, d->sFileName,
                                                                                 "ByName", start, dev->sSessionId))) {
      NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, true, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED, 0);
      return;
    }
    NPC_F_LOG_SR_ShowInfo("Down Claim Response: Success.");
    d->iState = NPC_D_PVM_DP_HZXM_DOWN_STATE_RECEIVING;
    d->iLastPercent = 0;
    NPC_F_PVM_HZXM_DOWN_Notice(*d, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_RUNNING, 0);
    return;
  }
  if (d->iState != NPC_D_PVM_DP_HZXM_DOWN_STATE_RECEIVING) return;
  const bool over = h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_EOF ||
                    (h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C15_DOWNLOAD_DATA && h.ucCurPacket == 1);
  if (h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C15_DOWNLOAD_DATA && !over) {
    const size_t n = static_cast<size_t>(len - NPC_D_PVM_DP_HZXM_HEAD_LEN);
    d->qwBytes += n;
    if (n > 0 && !d->tBuf.Append(pkt + NPC_D_PVM_DP_HZXM_HEAD_LEN, n)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_PVM_HZXM_DOWN_DoDownloadData NPC_F_MEM_MG_AddDataToBuf fail.", 2);
      d->tBuf.Clear();
      d->bStreamError = true;
    }
    NPC_F_PVM_HZXM_DOWN_CutFrames(d);
    const int pct = std::min(99, NPC_F_PVM_DP_HZXM_DownPercent(d->qwBytes, d->dwFileSize));
    if (pct != d->iLastPercent) {
      d->iLastPercent = pct;
      NPC_F_PVM_HZXM_DOWN_Notice(*d, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_RUNNING, pct);
    }
    return;
  }
  if (!over) return;
  NPC_F_LOG_SR_ShowInfo("Down Data: Over Flag.");
  NPC_F_PVM_HZXM_DOWN_StopDownloadFlow(d, true, NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED, 100);
}

// Cuts the download's whole frames and sends each up as 769. Information frames are skipped; a
// P-frame carries the video fields of the last I-frame; a stream error drops bytes up to the next
// frame start.
void Self::NPC_F_PVM_HZXM_DOWN_CutFrames(NPC_S_PVM_DP_HZXM_DOWN_DATA* d) {
  const int64_t duration = d->tFileEnd - d->tFileBegin;
  NPC_F_PVM_DP_HZXM_SP_CutFrames(
      d->tBuf, d->bStreamError,
      [&](NPC_S_PVM_DP_HZXM_SP_FRAME& f) {
        NPC_S_MON_MEDIA_FRAME_HEAD& head = f.tHead;
        if (head.iMediaType == NPC_D_PVM_DP_HZXM_SP_MEDIA_TYPE_INFO) return;
        if (head.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
          if (head.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I) {
            d->tLastI = head;
          } else {
            head.iVideoCodecId = d->tLastI.iVideoCodecId;
            head.iVideoWidth = d->tLastI.iVideoWidth;
            head.iVideoHeight = d->tLastI.iVideoHeight;
            head.iVideoFrameRate = d->tLastI.iVideoFrameRate;
            head.iTimestamp = d->tLastI.iTimestamp;
          }
        }
        head.iFileTotalLen = clampI32(duration);
        std::vector<uint8_t> msg;
        if (NPC_F_PVM_MSG_BuildRecDownloadData(&msg, static_cast<uint32_t>(VendorId()), d->dwCameraConnId,
                                               d->dwDownloadId, head, f.pData, f.dwDataLen)) {
          SendOrderUp(msg.data(), static_cast<int>(msg.size()));
        }
      },
      [](int, const NPC_S_PVM_DP_HZXM_SP_FRAME&) {
        NPC_F_LOG_SR_WriteLog("Down Data: Lose Data, ReFind Frame Data.", 2);
      });
}
