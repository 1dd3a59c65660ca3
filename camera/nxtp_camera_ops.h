// The operation catalogue of the protocol-bus camera as data: one row per operation that sends
// an order to the device protocol module, with its order code, its preconditions, the time-out
// of its order and every text it stores as last error or shows as information, in English and
// Chinese. The camera (camera/nxtp_camera.cpp, camera/nxtp_camera_calls.cpp) runs every
// operation from its row through one shared sequence: preconditions, the call, the outcome's
// last error, the success line. Keeping the texts here, beside each other, keeps names, codes
// and texts from drifting apart, and lets a test walk every Chinese text (the Java side decodes
// last errors as GB2312, so each must survive that conversion).
//
// Texts are exact: they are what callers and logs see. Where an operation has no text of a
// kind, both members are null.
#ifndef KORVEN_CAMERA_NXTP_CAMERA_OPS_H
#define KORVEN_CAMERA_NXTP_CAMERA_OPS_H

#include <cstdint>

// One message in both languages (UTF-8). The camera's language flag picks one: non-zero
// English, 0 Chinese.
struct NPC_S_VPI_NXTP_TEXT {
  const char* sEnglish;
  const char* sChinese;
};

// The operations, in table order.
enum NPC_E_VPI_NXTP_OP : int {
  NPC_D_VPI_NXTP_OP_CONNECT,
  NPC_D_VPI_NXTP_OP_DISCONNECT,
  NPC_D_VPI_NXTP_OP_GET_DEV_CONNECT_MODE,
  NPC_D_VPI_NXTP_OP_SEARCH_REC_FILE,
  NPC_D_VPI_NXTP_OP_QUERY_FILE,
  NPC_D_VPI_NXTP_OP_QUERY_FILE_TIME_RANGE,
  NPC_D_VPI_NXTP_OP_QUERY_FILE_DATE_RANGE,
  NPC_D_VPI_NXTP_OP_PLAY,
  NPC_D_VPI_NXTP_OP_START_PLAY_FILE,
  NPC_D_VPI_NXTP_OP_PLAYBACK_BY_TIME_SECT,
  NPC_D_VPI_NXTP_OP_STOP_LIVE,
  NPC_D_VPI_NXTP_OP_STOP_PLAYBACK,
  NPC_D_VPI_NXTP_OP_PLAY_CONTROL,
  NPC_D_VPI_NXTP_OP_PLAYBACK_SPEED_CONTROL,
  NPC_D_VPI_NXTP_OP_START_TALK,
  NPC_D_VPI_NXTP_OP_START_TALK_V2,
  NPC_D_VPI_NXTP_OP_START_TALK_EX,
  NPC_D_VPI_NXTP_OP_CTRL_TALK_EX,
  NPC_D_VPI_NXTP_OP_STOP_TALK,
  NPC_D_VPI_NXTP_OP_SEND_VOC_DATA,
  NPC_D_VPI_NXTP_OP_SEND_MEDIA_DATA,
  NPC_D_VPI_NXTP_OP_SEND_P2P_PORT_DATA,
  NPC_D_VPI_NXTP_OP_CTRL_MEDIA_STREAM,
  NPC_D_VPI_NXTP_OP_ONLY_I_FRAME,
  NPC_D_VPI_NXTP_OP_REQU_FORCE_I_FRAME,
  NPC_D_VPI_NXTP_OP_SWITCH_CHANNEL,
  NPC_D_VPI_NXTP_OP_QUERY_CHANNEL_STREAM_NO,
  NPC_D_VPI_NXTP_OP_GET_VIDEO_QUALITY_CAP_LIST,
  NPC_D_VPI_NXTP_OP_GET_CUR_VIDEO_QUALITY_LEVEL,
  NPC_D_VPI_NXTP_OP_SET_VIDEO_QUALITY_LEVEL,
  NPC_D_VPI_NXTP_OP_PTZ_CONTROL,
  NPC_D_VPI_NXTP_OP_START_GET_ALARM_INFO,
  NPC_D_VPI_NXTP_OP_STOP_GET_ALARM_INFO,
  NPC_D_VPI_NXTP_OP_REC_FILE_START_DOWN,
  NPC_D_VPI_NXTP_OP_REC_FILE_START_DOWN_BY_TIME,
  NPC_D_VPI_NXTP_OP_REC_FILE_STOP_DOWN,
  NPC_D_VPI_NXTP_OP_MODIFY_DEV_PWD,
  NPC_D_VPI_NXTP_OP_GET_CONFIG,
  NPC_D_VPI_NXTP_OP_SET_CONFIG,
  NPC_D_VPI_NXTP_OP_GET_DEF_CONFIG,
  NPC_D_VPI_NXTP_OP_IMPORT_CONFIG,
  NPC_D_VPI_NXTP_OP_EXPORT_CONFIG,
  NPC_D_VPI_NXTP_OP_CALL_CUSTOM_FUNC,
  NPC_D_VPI_NXTP_OP_QUERY_ABILITY,
  NPC_D_VPI_NXTP_OP_TIMER_SNAPSHOT,
  NPC_D_VPI_NXTP_OP_DEV_PUBLIC_IPADDR,
  NPC_D_VPI_NXTP_OP_COM_OPEN,
  NPC_D_VPI_NXTP_OP_COM_CLOSE,
  NPC_D_VPI_NXTP_OP_COM_SEND_DATA,
  NPC_D_VPI_NXTP_OP_ADD_USER,
  NPC_D_VPI_NXTP_OP_DELETE_USER,
  NPC_D_VPI_NXTP_OP_GET_USER_POP,
  NPC_D_VPI_NXTP_OP_SET_USER_POP,
  NPC_D_VPI_NXTP_OP_DEV_REBOOT,
  NPC_D_VPI_NXTP_OP_DEV_CLOSE,
  NPC_D_VPI_NXTP_OP_QUERY_DEV_VER_INFO,
  NPC_D_VPI_NXTP_OP_REQUEST_UPGRADE,
  NPC_D_VPI_NXTP_OP_QUERY_UPGRADE_PROGRESS,
  NPC_D_VPI_NXTP_OP_SEND_UPGRADE_FILE_DATA,
  NPC_D_VPI_NXTP_OP_NUM
};

// Flags of a row.
constexpr int NPC_D_VPI_NXTP_OPF_CONNECTED = 0x01;  // needs connection state 1 or 2 (else 107)
constexpr int NPC_D_VPI_NXTP_OPF_GENERIC = 0x02;    // texts are formats that take the name (generic calls)

// What the play state must be, checked after the connection.
constexpr int NPC_D_VPI_NXTP_PLAY_ANY = 0;      // no condition
constexpr int NPC_D_VPI_NXTP_PLAY_STOPPED = 1;  // play state 0 (a play starts)
constexpr int NPC_D_VPI_NXTP_PLAY_STARTED = 2;  // play state 1 or 2 (something plays, maybe paused)
constexpr int NPC_D_VPI_NXTP_PLAY_RUNNING = 3;  // play state 1 (a live view for talk)

// Time-outs of a row other than a number of milliseconds.
constexpr int NPC_D_VPI_NXTP_OP_TIMEOUT_CALL = 0;     // the camera's call time-out
constexpr int NPC_D_VPI_NXTP_OP_TIMEOUT_CALLER = -1;  // the caller's argument
// The time-out of PlayControl, PlayBackSpeedControl and the talk orders.
constexpr int NPC_D_VPI_NXTP_LONG_CALL_TIMEOUT_MS = 30000;
// How long SendVocData and SendMediaData wait for room in the engine's queue.
constexpr int NPC_D_VPI_NXTP_MEDIA_SEND_TIMEOUT_MS = 1000;

// One operation. For a generic call (NPC_D_VPI_NXTP_OPF_GENERIC) the no-connect, success and
// allocation texts are formats whose %s takes the operation's name.
struct NPC_S_VPI_NXTP_OP {
  int iOp;              // NPC_E_VPI_NXTP_OP: the row's own index
  int32_t iMsgId;       // order code (0: none of its own)
  int iFlags;           // NPC_D_VPI_NXTP_OPF_*
  int iPlayNeed;        // NPC_D_VPI_NXTP_PLAY_*
  int iPlayCode;        // the code of a failed play-state check: 107, 108 or 109
  int iTimeoutMs;       // milliseconds, or NPC_D_VPI_NXTP_OP_TIMEOUT_*
  NPC_S_VPI_NXTP_TEXT tCallName;   // the name in the call-failure text
  NPC_S_VPI_NXTP_TEXT tErrorName;  // the name in the module-error text "%s: %s."
  NPC_S_VPI_NXTP_TEXT tNoConnect;  // not connected (107)
  NPC_S_VPI_NXTP_TEXT tPlayState;  // the play-state check failed (iPlayCode)
  NPC_S_VPI_NXTP_TEXT tIndex;      // the play index is outside 0..2 (returns 12, stores 107)
  NPC_S_VPI_NXTP_TEXT tParam;      // a parameter the caller gave is refused
  NPC_S_VPI_NXTP_TEXT tSuccess;    // shown as information on success
  NPC_S_VPI_NXTP_TEXT tAllocFail;  // a result list, work data or buffer cannot be made
  NPC_S_VPI_NXTP_TEXT tDataFail;   // a record cannot be added, or the answer data has a wrong length
  NPC_S_VPI_NXTP_TEXT tCopyFail;   // the answer data cannot be copied out, or the order not sent
};

// The row of an operation (never null for a value of NPC_E_VPI_NXTP_OP; null otherwise).
const NPC_S_VPI_NXTP_OP* NPC_F_VPI_NXTP_GetOp(int op);
// All rows in order; *count receives NPC_D_VPI_NXTP_OP_NUM when not null.
const NPC_S_VPI_NXTP_OP* NPC_F_VPI_NXTP_GetOpTable(int* count);

// Texts the operations share, and those of the session itself (connect, disconnect notice,
// media time-out).
enum NPC_E_VPI_NXTP_TEXT : int {
  NPC_D_VPI_NXTP_TEXT_CONNECTING,          // 104
  NPC_D_VPI_NXTP_TEXT_CONNECTED,           // 105
  NPC_D_VPI_NXTP_TEXT_CREATE_CAMERA_FAIL,  // 4
  NPC_D_VPI_NXTP_TEXT_CREATE_FRAME_LIST_FAIL,
  NPC_D_VPI_NXTP_TEXT_CREATE_ALARM_LIST_FAIL,
  NPC_D_VPI_NXTP_TEXT_CREATE_P2P_LIST_FAIL,
  NPC_D_VPI_NXTP_TEXT_DISCONNECT_FAIL,     // 7, "%ld" the module's result
  NPC_D_VPI_NXTP_TEXT_DISCONNECTED,        // the disconnect notice's log line
  NPC_D_VPI_NXTP_TEXT_MEDIA_TIMEOUT,       // "%s" address, "%d" port
  NPC_D_VPI_NXTP_TEXT_MODULE_ERROR,        // "%s: %s.": name and the module result's text
  NPC_D_VPI_NXTP_TEXT_GENERIC_CALL_FAIL,   // "%s" name, "%d" the call layer's result
  NPC_D_VPI_NXTP_TEXT_RESP_FORMAT_ERROR,   // "%s" name: an answer that cannot be read
  NPC_D_VPI_NXTP_TEXT_ANSWER_ERROR,        // 6: a malformed answer of 516, 533 and the video quality calls
  NPC_D_VPI_NXTP_TEXT_NUM
};
// The shared text of that index (null outside the list); *count, when asked for, receives
// NPC_D_VPI_NXTP_TEXT_NUM.
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NXTP_GetText(int text);
const NPC_S_VPI_NXTP_TEXT* NPC_F_VPI_NXTP_GetTextTable(int* count);

#endif
