// The HZXM module's media and camera orders, free of module state: the camera's live-view
// record (flow, media buffer, last I-frame, statistics, last PTZ request), the request texts of
// live view, PTZ, alarms and the forced I-frame, the PTZ command table and the device alarm's
// reading and conversion. The module's handlers are in hzxm_live.cpp.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_LIVE_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_LIVE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/pvm_records.h"
#include "protocols/common/media_stats.h"
#include "protocols/common/live_flow.h"
#include "runtime/systime.h"

// Flow states of a camera's media connection: the live flow's (a claim is HZXM's open), and the
// paused playback (hzxm_playback.h) above them.
constexpr int NPC_D_PVM_DP_HZXM_FLOW_STATE_IDLE = NPC_D_PVM_DP_LIVE_STATE_IDLE;
constexpr int NPC_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING = NPC_D_PVM_DP_LIVE_STATE_MEDIA_CONNECTING;
constexpr int NPC_D_PVM_DP_HZXM_FLOW_STATE_CLAIM_SENT = NPC_D_PVM_DP_LIVE_STATE_WAIT_OPEN;
constexpr int NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING = NPC_D_PVM_DP_LIVE_STATE_PLAYING;
// The backlog that asks the engine to clear its cache: about this many seconds of video.
constexpr int64_t NPC_D_PVM_DP_HZXM_CACHE_FACTOR = 20;

// What HZXM keeps of a camera's media flow beside the live flow's record (the camera's tFlow).
struct NPC_S_PVM_DP_HZXM_LIVE_DATA {
  int iWorkMode = 0;   // 0 live view, 1 playback
  int64_t tLastDataTime = 0;
  NPC_C_PVM_DP_RecvBuf tMediaBuf;  // elementary stream not yet cut into frames
  bool bStreamError = false;       // the buffer must find a frame start before it is cut again
  NPC_S_MON_MEDIA_FRAME_HEAD tLastI = {};  // video fields of the last I-frame
  uint32_t iLastITimestamp = 0;
  // The last PTZ request sent.
  char sPtzCmd[32] = {};
  int iPtzStep = 0;
  bool bPtzStop = false;
  bool bPtzSent = false;
};

// ---------------------------------------------------------------------------------------------
// Request texts (every text argument escaped).

// "Main" for stream 0, "Extra1" otherwise.
const char* NPC_F_PVM_DP_HZXM_StreamTypeText(int iStreamNo);
// The monitor claim (1413) and the monitor start or stop (1410).
std::string NPC_F_PVM_DP_HZXM_PGT_MonitorClaimText(int iChNo, int iStreamNo, const char* sSessionId);
std::string NPC_F_PVM_DP_HZXM_PGT_MonitorText(const char* sAction, int iChNo, int iStreamNo, const char* sSessionId);
std::string NPC_F_PVM_DP_HZXM_PGT_PtzText(const char* sCommand, int iChNo, int iPreset, int iStep, int iTour,
                                          const char* sSessionId);
// The guard and unguard requests (1500, 1502).
std::string NPC_F_PVM_DP_HZXM_PGT_SessionOnlyText(const char* sSessionId);
// The alarm answer (1505): "Ret" quoted as a JSON member.
std::string NPC_F_PVM_DP_HZXM_PGT_AlarmAnswerText(const char* sSessionId, int iRet);
// The forced I-frame (1562).
std::string NPC_F_PVM_DP_HZXM_PGT_ForceIFrameText(const char* sSessionId);

// ---------------------------------------------------------------------------------------------
// PTZ.

// One row of the PTZ table: the command text, and where step, preset and tour come from.
enum NPC_E_PVM_DP_HZXM_PTZ_SRC {
  NPC_D_PVM_DP_HZXM_PTZ_CONST = 0,  // the row's value
  NPC_D_PVM_DP_HZXM_PTZ_P1 = 1,     // the order's first parameter (offset 32)
  NPC_D_PVM_DP_HZXM_PTZ_P3 = 3,     // the order's third (offset 40)
};
struct NPC_S_PVM_DP_HZXM_PTZ_REQ {
  const char* sCommand;
  int iStep, iPreset, iTour;
};
// The request for a command code other than the stop (0); false for an unknown code.
bool NPC_F_PVM_DP_HZXM_PtzRequest(int iPtzCmd, uint32_t dwParam1, uint32_t dwParam3, NPC_S_PVM_DP_HZXM_PTZ_REQ* out);

// ---------------------------------------------------------------------------------------------
// Device alarms (1504).

struct NPC_S_PVM_DP_HZXM_ALARM {
  char sSessionId[33];
  int iChannel;
  char sEvent[33];
  char sStartTime[21];
  char sStatus[21];
};
// Reads the alarm's members; 0 when one is missing or of the wrong type (or too long).
int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C21_ALARM_REQ(const char* text, size_t len, NPC_S_PVM_DP_HZXM_ALARM* out);
// The alarm type, parameter and text (UTF-8, into text of size bytes) of an alarm; its time from
// "StartTime" ("YYYY-MM-DD hh:mm:ss"; zero when it does not read).
void NPC_F_PVM_DP_HZXM_AlarmConvert(const NPC_S_PVM_DP_HZXM_ALARM& a, int32_t* iType, int32_t* iParam, char* text,
                                    size_t size, NPC_S_TD_DATE_TIME* time);

#endif
