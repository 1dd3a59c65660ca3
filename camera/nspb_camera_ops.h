// The direct camera's operation list as data: one row per request it sends to the media service,
// with the function id, the time-out and every text the operation stores as last error or shows
// as information, in English and Chinese. The camera (camera/nspb_camera.cpp) runs each request
// through one shared sequence: connection check, the call, the answer's result, the success line.
// Keeping the texts here beside each other keeps names and texts from drifting apart and lets a
// test walk every Chinese text (the Java side decodes last errors as GB2312).
//
// Texts are exact. Where an operation has no text of a kind, both members are null.
#ifndef KORVEN_CAMERA_NSPB_CAMERA_OPS_H
#define KORVEN_CAMERA_NSPB_CAMERA_OPS_H

#include <cstdint>

#include "camera/nxtp_camera_ops.h"

enum NPC_E_VPI_NSPB_OP : int {
  NPC_D_VPI_NSPB_OP_CONNECT,
  NPC_D_VPI_NSPB_OP_PLAY,
  NPC_D_VPI_NSPB_OP_START_PLAY_FILE,
  NPC_D_VPI_NSPB_OP_STOP_LIVE,
  NPC_D_VPI_NSPB_OP_STOP_PLAYBACK,
  NPC_D_VPI_NSPB_OP_PLAY_CONTROL,
  NPC_D_VPI_NSPB_OP_START_TALK,
  NPC_D_VPI_NSPB_OP_STOP_TALK,
  NPC_D_VPI_NSPB_OP_SEND_VOC_DATA,
  NPC_D_VPI_NSPB_OP_CTRL_MEDIA_STREAM,
  NPC_D_VPI_NSPB_OP_PTZ_CONTROL,
  NPC_D_VPI_NSPB_OP_START_RECORD,
  NPC_D_VPI_NSPB_OP_STOP_RECORD,
  NPC_D_VPI_NSPB_OP_START_GET_ALARM_INFO,
  NPC_D_VPI_NSPB_OP_STOP_GET_ALARM_INFO,
  NPC_D_VPI_NSPB_OP_SEARCH_REC_FILE,
  NPC_D_VPI_NSPB_OP_REC_FILE_START_DOWN,
  NPC_D_VPI_NSPB_OP_REC_FILE_STOP_DOWN,
  NPC_D_VPI_NSPB_OP_GET_DOWN_DATA,
  NPC_D_VPI_NSPB_OP_MODIFY_DEV_PWD,
  NPC_D_VPI_NSPB_OP_NUM
};

// Time-out of a row that is not a number of milliseconds.
constexpr int NPC_D_VPI_NSPB_OP_TIMEOUT_CALL = 0;     // the camera's call time-out
constexpr int NPC_D_VPI_NSPB_OP_TIMEOUT_CALLER = -1;  // the caller's argument

struct NPC_S_VPI_NSPB_OP {
  int iOp;                         // NPC_E_VPI_NSPB_OP: the row's own index
  uint32_t dwFuncId;               // function id of the request
  int iTimeoutMs;                  // milliseconds, or NPC_D_VPI_NSPB_OP_TIMEOUT_*
  int iPlayCode;                   // code of a failed play-state check (108 or 109; 0 none)
  NPC_S_VPI_NXTP_TEXT tName;       // the name in the call-failure and format-error texts
  NPC_S_VPI_NXTP_TEXT tNoConnect;  // not connected (107)
  NPC_S_VPI_NXTP_TEXT tPlayState;  // the play-state check failed (iPlayCode)
  NPC_S_VPI_NXTP_TEXT tParam;      // a parameter refused (returns 12, stores 107)
  NPC_S_VPI_NXTP_TEXT tFail;       // "%ld": a non-zero answer result (7)
  NPC_S_VPI_NXTP_TEXT tSuccess;    // shown as information on success
  NPC_S_VPI_NXTP_TEXT tAlready;    // shown when the flag already has the wanted value
};

// The row of an operation (null outside the list); all rows, *count receiving the number.
const NPC_S_VPI_NSPB_OP* NPC_F_VPI_NSPB_GetOp(int op);
const NPC_S_VPI_NSPB_OP* NPC_F_VPI_NSPB_GetOpTable(int* count);

// Texts of the session itself and of the outcomes that no single row owns.
enum NPC_E_VPI_NSPB_TEXT : int {
  NPC_D_VPI_NSPB_TEXT_CONNECTING,           // 104
  NPC_D_VPI_NSPB_TEXT_CONNECTED,            // 105
  NPC_D_VPI_NSPB_TEXT_CREATE_FRAME_LIST_FAIL,
  NPC_D_VPI_NSPB_TEXT_CREATE_ALARM_LIST_FAIL,
  NPC_D_VPI_NSPB_TEXT_CONNECT_FAIL,         // 2: no transaction client
  NPC_D_VPI_NSPB_TEXT_START_TIMER_FAIL,     // 2
  NPC_D_VPI_NSPB_TEXT_USER_ERROR,           // 101
  NPC_D_VPI_NSPB_TEXT_PWD_ERROR,            // 102
  NPC_D_VPI_NSPB_TEXT_USER_OR_PWD_ERROR,    // 103
  NPC_D_VPI_NSPB_TEXT_ACCOUNT_LOGGED,       // 113
  NPC_D_VPI_NSPB_TEXT_DISCONNECT_OVER,      // shown by Disconnect
  NPC_D_VPI_NSPB_TEXT_DISCONNECTED,         // the connection was lost
  NPC_D_VPI_NSPB_TEXT_MEDIA_TIMEOUT,        // no media for too long
  NPC_D_VPI_NSPB_TEXT_NO_LIVE_VIEW,         // StartTalk without a live view (107)
  NPC_D_VPI_NSPB_TEXT_NOT_PLAYING,          // CtrlMediaStream without a live view
  NPC_D_VPI_NSPB_TEXT_NO_MEMORY,            // 4: SendVocData
  NPC_D_VPI_NSPB_TEXT_SEND_FAIL,            // 10: SendVocData
  NPC_D_VPI_NSPB_TEXT_SEARCH_LIST_FAIL,     // 4
  NPC_D_VPI_NSPB_TEXT_SEARCH_ADD_FAIL,      // 5
  NPC_D_VPI_NSPB_TEXT_DOWN_RECORD_ERROR,    // 1: a download record of a refused length
  NPC_D_VPI_NSPB_TEXT_NUM
};
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NSPB_GetText(int text);
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NSPB_GetTextTable(int* count);

#endif
