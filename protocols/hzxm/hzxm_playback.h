// HZXM playback (orders 547 to 550) and download (608, 609): the camera's playback record, the
// download work record, the OPPlayBack request texts and the pacing rules. The module's handlers
// are in hzxm_playback.cpp; everything declared here outside the records is free of module state.
//
// A playback claims a new media connection (1424), is started on the order connection (1420
// "Start"), and its data (1422) is buffered as the elementary stream and paced out one video
// frame per tick of the module's timer service. The device is paused while about 100 frames wait
// and continued at 29 or fewer. A download claims a connection of its own (type 5), is started
// with "DownloadStart", and its data (1426) goes up as it arrives, cut into frames.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_PLAYBACK_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_PLAYBACK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "bus/pvm_records.h"
#include "protocols/common/module_base.h"

// The caller paused the playback (549 code 1).
constexpr int NPC_D_PVM_DP_HZXM_FLOW_STATE_PAUSED = 5;
constexpr int NPC_D_PVM_DP_HZXM_WORK_MODE_LIVE = 0;
constexpr int NPC_D_PVM_DP_HZXM_WORK_MODE_PLAYBACK = 1;

// Flow control: the device is paused at this many buffered frames and continued at the lower
// mark or below.
constexpr int64_t NPC_D_PVM_DP_HZXM_PLAY_PAUSE_FRAMES = 100;
constexpr int64_t NPC_D_PVM_DP_HZXM_PLAY_CONTINUE_FRAMES = 29;
// A device that ignores "Pause" may not grow the playback buffer past this: further data is
// dropped and the stream recovers at the next I-frame.
constexpr size_t NPC_D_PVM_DP_HZXM_PLAY_BUF_CAP = 32u << 20;
// Ticks the pacing queue holds.
constexpr int NPC_D_PVM_DP_HZXM_PLAY_TICK_CAPACITY = 10000;

// The camera's playback.
struct NPC_S_PVM_DP_HZXM_PLAY_DATA {
  bool bByTime = false;       // "ByTime" (550) or "ByName" (547)
  char sFileName[128] = {};   // the device's file name, or "%2.2d_%s" by time
  int64_t tFileBegin = 0;     // the file's (or the time section's) begin and end, seconds
  int64_t tFileEnd = 0;
  uint32_t dwFileSize = 0;    // bytes, from the recording name
  int64_t tStart = 0;         // what is asked of the device: start and end
  int64_t tEnd = 0;
  int iStartOffset = 0;       // seconds after the file's begin
  uint64_t qwBytes = 0;       // data bytes received
  bool bEof = false;          // the device marked the end
  bool bFlowPause = false;    // "Pause" sent by the flow control
  // Pacing.
  uint32_t dwTimerId = 0;
  int iInterval = 0;          // the running timer's period
  void* hTickQueue = nullptr;
  int64_t qwTimerNum = 0;
  int64_t qwPlayFrameNum = 0;
  int64_t tLastLog = 0;
  // Stream positions where received data was dropped (the buffer was full), counted from the
  // start of the stream; qwConsumed counts the bytes taken off the buffer.
  std::deque<uint64_t> tGaps;
  uint64_t qwConsumed = 0;
};

// Download work record states.
constexpr int NPC_D_PVM_DP_HZXM_DOWN_STATE_CONNECTING = 1;
constexpr int NPC_D_PVM_DP_HZXM_DOWN_STATE_CLAIM_SENT = 2;
constexpr int NPC_D_PVM_DP_HZXM_DOWN_STATE_RECEIVING = 3;
// Download notices (order 770): created, accepted or running, ended (percent 100 done, 0
// failed), stopped by the caller.
constexpr int NPC_D_PVM_DP_HZXM_DOWN_NOTICE_CREATED = 1;
constexpr int NPC_D_PVM_DP_HZXM_DOWN_NOTICE_RUNNING = 2;
constexpr int NPC_D_PVM_DP_HZXM_DOWN_NOTICE_ENDED = 3;
constexpr int NPC_D_PVM_DP_HZXM_DOWN_NOTICE_STOPPED = 4;

// One download: its own connection (type 5), the file, the bytes received and the stream being
// cut into frames.
struct NPC_S_PVM_DP_HZXM_DOWN_DATA {
  uint32_t dwDownloadId = 0;
  uint32_t dwCameraConnId = 0;
  int iDevIndex = 0;
  uint32_t dwConnId = 0;
  int iState = 0;
  char sFileName[128] = {};
  int64_t tFileBegin = 0, tFileEnd = 0;
  uint32_t dwFileSize = 0;
  uint64_t qwBytes = 0;
  int iLastPercent = -1;
  NPC_C_PVM_DP_RecvBuf tBuf;
  bool bStreamError = false;
  NPC_S_MON_MEDIA_FRAME_HEAD tLastI = {};
};

// The OPPlayBack text of the claim (1424, sAction "Claim") and of the controls (1420); every
// text is escaped.
std::string NPC_F_PVM_DP_HZXM_PGT_PlayBackText(const char* sAction, const char* sEndTime, const char* sFileName,
                                               const char* sPlayMode, const char* sStartTime, const char* sSessionId);

// The pacing period for a frame rate: 100 ms while unknown (below 1), 1000 / rate below 100
// frames per second, 20 ms otherwise.
int NPC_F_PVM_DP_HZXM_PlayInterval(int iFrameRate);

// Whether the flow control pauses or continues the device: buffered bytes over the average
// frame size against the marks. Both are false while the average is unknown.
bool NPC_F_PVM_DP_HZXM_PlayShouldPause(uint64_t qwBuffered, int64_t iAvgFrameSize);
bool NPC_F_PVM_DP_HZXM_PlayShouldContinue(uint64_t qwBuffered, int64_t iAvgFrameSize);

// Percent done of a download in 64 bits, 0..100; 0 while the size is unknown.
int NPC_F_PVM_DP_HZXM_DownPercent(uint64_t qwDone, uint64_t qwSize);

#endif
