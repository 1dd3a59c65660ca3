// The playback and download part of a QXSP camera record: the flow state, what the order asked
// for, the file being played (and an old device's file list), the frames received and waiting
// to be paced out, the pacing timer with its tick queue, the controls and the frame-rate
// estimation. The module's playback code (qxsp_backplay.cpp) owns every field; the timer
// service's threads only post into the tick queue.
#ifndef KORVEN_PROTOCOLS_QXSP_QXSP_BACKPLAY_H
#define KORVEN_PROTOCOLS_QXSP_QXSP_BACKPLAY_H

#include <cstdint>
#include <deque>
#include <vector>

#include "bus/pvm_records.h"
#include "protocols/qxsp/qxsp_backplay_packet.h"

// Work modes of playback and download (0 idle and 1 realplay are live view's).
constexpr int NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_BACKPLAY = 2;
constexpr int NPC_D_PVM_DP_QXSP_CAMERA_WORK_MODE_DOWNLOAD = 3;

// iBackplayFlowState.
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_IDLE = 0;
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_CONNECTING = 1;
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP = 2;
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_RECEIVING = 3;
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST = 4;

// States 1, 2 and 4 end after more than this many seconds with 1007.
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_STATE_TIMEOUT_SECS = 31;
// Capacities of the frame list and the tick queue.
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_FRAME_CAPACITY = 10000;
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_TICK_CAPACITY = 10000;
// The caller's pacing interval may not pass this (control 14).
constexpr int NPC_D_PVM_DP_QXSP_BACKPLAY_MAX_PRESET_MS = 10000;
// G.711 is decoded in whole units of this many bytes.
constexpr int NPC_D_PVM_DP_QXSP_G711_UNIT = 160;

// A received playback frame waiting to be paced out.
struct NPC_S_PVM_DP_QXSP_BACKPLAY_FRAME {
  NPC_S_MON_MEDIA_FRAME_HEAD tHead;
  std::vector<uint8_t> tData;
};

struct NPC_S_PVM_DP_QXSP_BACKPLAY_DATA {
  int iBackplayFlowState = 0;
  int64_t tBackplayStateTime = 0;
  int bDownloadMode = 0;
  int bByTime = 0;
  int bNativeByTime = 0;  // opened with P3_DOWNLOAD_OPEN_BY_TIME (not through a file list)
  char szBackplayFileName[128] = {};
  NPC_S_PVM_DP_QXSP_FILE_INFO tCurFileInfo = {};
  NPC_S_TD_DATE_TIME tReqBeginTime = {}, tReqEndTime = {};
  int64_t tReqBeginSec = 0, tReqEndSec = 0;
  NPC_S_TD_DATE_TIME tReqPosTime = {};
  int iReqStreamSel = 0, iReqSelector = 0;
  uint8_t ucEventData[4] = {};
  int iEventDataLen = 0;
  int iStartOffset = 0;
  uint32_t dwDownloadId = 0;
  uint32_t dwUpDownloadId = 0;
  int iGetSeq = 0;
  std::vector<NPC_S_PVM_DP_QXSP_FILE_INFO> tFileList;  // iFileNum = its size
  int iCurFileIndex = 0;
  int bReopenSent = 0;          // a file-list jump reopened a file: its open answer is taken
  uint32_t dwQueryTransId = 0;  // the file query of an old device's by-time playback
  std::deque<NPC_S_PVM_DP_QXSP_BACKPLAY_FRAME> tFrames;
  uint32_t dwTimerId = 0;
  int iTimerInterval = 0;   // the interval derived from the frame rate (or preset)
  int iActiveInterval = 0;  // what the timer runs at (I-frame-only play changes it)
  int iPresetInterval = 0;
  void* hTickQueue = nullptr;
  int bPause = 0, bWaitSeek = 0, bWaitChangeStream = 0;
  int bOnlyIFrame = 0, iOnlyIFrameValue = 0, iVideoGop = 0;
  int bNeedGet = 0, bDataEnd = 0;
  int64_t tLastGetTime = 0, tLastVideoSendTime = 0;
  int nPBSpeed = 0;
  int bSpeedConfirmed = 0;
  float fSpeedMultiple = 1.0f;
  int iCurFrameRate = 0, iDevFrameRate = 0;
  int iEstFrameRate = 0, bEstFrameRate = 0;
  uint32_t dwSecVFrame = 0;
  int64_t tFirstFrameTime = 0;
  int iLastSecPos = 0, iSecCount = 0;
  std::vector<uint8_t> tAudioBuf;  // G.711 bytes waiting for a whole unit
};

#endif
