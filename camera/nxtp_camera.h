// The protocol-bus camera: a camera session that reaches its device through the synchronous
// call layer (engine/nxtp_syn.h), the protocol bus engine and the device protocol module registered
// under the camera's vendor id. It owns the connection and play states, the registration in the
// call layer's camera table with its five callbacks, the frame list, the alarm list and the
// pass-through list, the media time-out, the four download work slots and the camera's last
// error in its language.
//
// Threads. Operations run on application threads and block in the call layer up to their
// time-out. The five callbacks run on the engine's work thread with the call layer's mutex held:
// they only copy into lists and set fields, and never call the call layer. Fields that both
// sides touch are atomics; the callback/user pairs are swapped and read under a camera-local
// mutex (held while a pair's callback runs, so that after a setter returns the old pair is never
// called again: a callback must not call the camera's setters); the download slots are guarded
// by their own mutex, never held across a call-layer call.
//
// Every operation that sends an order runs from its row of the operation table
// (camera/nxtp_camera_ops.h): preconditions, the order through NPC_F_MPI_MON_Camera_PR_CallOrder,
// the outcome's last error, the success line. Answers are read through checked offsets: an answer
// too short for what the operation reads fails with 19, a record count that does not match the
// answer's length with 9 (both with "%s: resp msg format error."), unless the operation has a
// malformed-answer code of its own.
#ifndef KORVEN_CAMERA_NXTP_CAMERA_H
#define KORVEN_CAMERA_NXTP_CAMERA_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/nxtp_syn.h"
#include "camera/frame_list.h"
#include "camera/mon_camera.h"
#include "camera/nxtp_camera_ops.h"

// Seconds without a frame after which a live view ends (state 3, cause 6), and the same for a
// recording playback; before the first frame, the seconds after the play started.
constexpr int NPC_D_VPI_NXTP_LIVE_MEDIA_TIMEOUT_S = 15;
constexpr int NPC_D_VPI_NXTP_RECORD_MEDIA_TIMEOUT_S = 120;
constexpr int NPC_D_VPI_NXTP_FIRST_FRAME_TIMEOUT_S = 29;
// Call time-out of a camera constructed with a value below 1 (milliseconds).
constexpr int NPC_D_VPI_NXTP_DEF_CALL_TIMEOUT_MS = 20;
// Time-out of the disconnect order.
constexpr int NPC_D_VPI_NXTP_DISCONNECT_TIMEOUT_MS = 32000;
// Download work slots per camera.
constexpr int NPC_D_VPI_NXTP_DOWN_WORK_NUM = 4;
// Bytes of the caller's buffer that Dev_PublicIpAddr fills at most: the size of its order's body.
constexpr int NPC_D_VPI_NXTP_PUBLIC_IPADDR_LEN = static_cast<int>(sizeof(NPC_S_PVM_ORDER_BODY_DEV_PUBLIC_IPADDR));

// One download in progress.
struct NPC_S_VPI_NXTP_DOWN_WORK_DATA {
  uint32_t dwWorkId;       // a random number in the high 16 bits, the slot index in the low 16 bits
  uint32_t dwDownloadId;   // given by the module
  NPC_H_VPI_TOOLS_MFL hFrameList;  // capacity 4096
  int iDownloadState;
  int iDownloadPercent;
};

class NPC_C_VPI_NXTP_Camera : public NPC_I_MPI_MON_Camera {
 public:
  // Copies the texts (device id 32, customisation texts 32 each, custom flag text and connect
  // parameter text 1024 each, always NUL-terminated), sets the live media time-out to 15 s and a
  // call time-out below 1 to 20 ms; creates nothing and contacts nobody. waitMediaStreamTimeout
  // is not used by this class.
  NPC_C_VPI_NXTP_Camera(NPC_H_NXTP_SYN callLayer, const char* deviceId, uint32_t vendorId,
                        const char* customisationId, const char* secondCustomisationText,
                        const char* customFlagText, int customFlagValue, const char* connectParameterText,
                        int languageFlag, int callTimeoutMs, int waitMediaStreamTimeout);
  // The call layer the camera was made on (its bus's other queries, such as the local relay's
  // clients, go there).
  NPC_H_NXTP_SYN CallLayer() const { return m_hCallLayer; }
  // Disconnects, then releases the lists and the download work data and any registration left.
  // Virtual here (not in the interface, whose slots stay the 94 operations) so that a class
  // built on this one is destroyed whole.
  virtual ~NPC_C_VPI_NXTP_Camera();

  // The client flag that the connect order carries; the creator sets it from the client
  // environment (0 when there is none) before connecting.
  int iClientFlag = 0;

  // --- Slots 0-7 --------------------------------------------------------------------------------
  int NPC_F_MPI_MON_Camera_Connect(int timeoutMs, const char* customFlagText, uint32_t spareFlag,
                                   int connectMode) override;
  void NPC_F_MPI_MON_Camera_Disconnect() override;
  int NPC_F_MPI_MON_Camera_GetState() override;
  int NPC_F_MPI_MON_Camera_GetDisconnectCause() override;
  // 1 while a talk is open (started and neither stopped nor ended by the device).
  int NPC_F_MPI_MON_Camera_GetTalkFlag() const { return m_iTalkFlag.load(); }
  int NPC_F_MPI_MON_Camera_GetPlayType() override;
  int NPC_F_MPI_MON_Camera_GetPlayState() override;
  int NPC_F_MPI_MON_Camera_GetLastError(int len, char* text) override;
  int NPC_F_MPI_MON_Camera_GetDevConnectMode(int* mode) override;

  // --- Slots 8-11 -------------------------------------------------------------------------------
  void NPC_F_MPI_MON_Camera_SetMediaStreamCallback(NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) override;
  void NPC_F_MPI_MON_Camera_SetFileThumbCallback(NPC_F_MPI_MON_FILE_THUMB_CALLBACK cb, void* user) override;
  int NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK cb, void* user,
                                                  void* extra) override;
  void NPC_F_MPI_MON_Camera_SetRealMediaTransMode(int mode) override;

  // --- Slots 12-23 ------------------------------------------------------------------------------
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_SearchRecFileFromDev(const NPC_S_TD_DATE_TIME* begin,
                                                                      const NPC_S_TD_DATE_TIME* end,
                                                                      uint32_t fileType) override;
  void NPC_F_MPI_MON_Camera_SearchColl_Release(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(NPC_H_MPI_MON_RESULT_LIST list,
                                                     NPC_S_MPI_MON_REC_FILE* record) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_QueryFile(int chNo, int streamNo, uint32_t fileType, int createMode,
                                                           const unsigned char* alarmEventTable, int alarmEventNum,
                                                           const NPC_S_TD_DATE_TIME* begin,
                                                           const NPC_S_TD_DATE_TIME* end) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_QueryFileTimeRange(int chNo, int streamNo, uint32_t fileType,
                                                                    int createMode,
                                                                    const unsigned char* alarmEventTable,
                                                                    int alarmEventNum,
                                                                    const NPC_S_TD_DATE_TIME* begin,
                                                                    const NPC_S_TD_DATE_TIME* end) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_QueryFileDateRange(int chNo, int streamNo, uint32_t fileType,
                                                                    int createMode,
                                                                    const unsigned char* alarmEventTable,
                                                                    int alarmEventNum, const NPC_S_TD_DATE* beginDate,
                                                                    const NPC_S_TD_DATE* endDate) override;
  void NPC_F_MPI_MON_Camera_FileList_Release(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_FileList_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_FileList_GetNextFile(NPC_H_MPI_MON_RESULT_LIST list,
                                                NPC_S_MON_FILE_HEAD_INFO* record) override;
  int NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(NPC_H_MPI_MON_RESULT_LIST list,
                                                     NPC_S_MON_FILE_RANGE_INFO* record) override;
  int NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(NPC_H_MPI_MON_RESULT_LIST list,
                                                    NPC_S_MON_FILE_RECORD_DATE* record) override;

  // --- Slots 24-32 ------------------------------------------------------------------------------
  int NPC_F_MPI_MON_Camera_Play(int streamNo, int index, int autoSub) override;
  int NPC_F_MPI_MON_Camera_Play(int streamNo, int index, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb,
                                void* user) override;
  int NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index) override;
  int NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index,
                                         NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) override;
  int NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int byTime,
                                         const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end,
                                         int index) override;
  int NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end,
                                                   const NPC_S_TD_DATE_TIME* startPos, int index, int chNo,
                                                   int selector, const unsigned char* eventData,
                                                   int eventLen) override;
  int NPC_F_MPI_MON_Camera_Stop(int timeoutMs) override;
  int NPC_F_MPI_MON_Camera_PlayControl(int type, uint32_t value) override;
  int NPC_F_MPI_MON_Camera_PlayBackSpeedControl(int speed1, int speed2) override;

  // --- Slots 33-48 ------------------------------------------------------------------------------
  int NPC_F_MPI_MON_Camera_StartTalk(int codec, int bitsPerSample, int sampleRate, int talkChannel) override;
  int NPC_F_MPI_MON_Camera_StartTalkV2(int talkMode, int extLen, const unsigned char* extData, int talkChannel,
                                       int codec, int bitsPerSample, int sampleRate) override;
  int NPC_F_MPI_MON_Camera_StartTalkEx(NPC_S_MON_MEDIA_TALK_INFO* talkInfo, int talkChannel) override;
  void NPC_F_MPI_MON_Camera_StopTalk() override;
  int NPC_F_MPI_MON_Camera_CtrlTalkEx(int mediaType, int control) override;
  int NPC_F_MPI_MON_Camera_SendVocData(int timestamp, const unsigned char* data, int length, int reserved) override;
  int NPC_F_MPI_MON_Camera_SendMediaData(int timestamp, int isAudio, int frameType, const unsigned char* data,
                                         int length, int reserved) override;
  int NPC_F_MPI_MON_Camera_SendP2PPortData(const unsigned char* data, int length, int timeoutMs) override;
  int NPC_F_MPI_MON_Camera_CtrlMediaStream(int control, int selector) override;
  int NPC_F_MPI_MON_Camera_OnlyIFrame(int flag) override;
  int NPC_F_MPI_MON_Camera_RequForceIFrame() override;
  int NPC_F_MPI_MON_Camera_SwitchChannel(int chNo, int streamNo) override;
  int NPC_F_MPI_MON_Camera_QueryChannelStreamNo(int* chNo, int* streamNo) override;
  int NPC_F_MPI_MON_Camera_GetVideoQualityCapList(NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* list) override;
  int NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* level) override;
  int NPC_F_MPI_MON_Camera_SetVideoQualityLevel(int level) override;

  // --- Slots 49-53 ------------------------------------------------------------------------------
  NPC_S_MPI_MON_MEDIA_FRAME* NPC_F_MPI_MON_Camera_GetMediaFrame(int type) override;
  NPC_S_MPI_MON_MEDIA_FRAME* NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(int waitMs) override;
  void NPC_F_MPI_MON_Camera_ReleaseFrameData(NPC_S_MPI_MON_MEDIA_FRAME* frame) override;
  int NPC_F_MPI_MON_Camera_GetResidualFrameNum(int type) override;
  int NPC_F_MPI_MON_Camera_GetResidualFrameTimestamp(int type) override;

  // --- Slots 54-69 ------------------------------------------------------------------------------
  int NPC_F_MPI_MON_Camera_PtzControl(int command, uint32_t param1, uint32_t param2, uint32_t param3,
                                      int timeoutMs) override;
  int NPC_F_MPI_MON_Camera_StartRecord() override;
  int NPC_F_MPI_MON_Camera_StopRecord() override;
  int NPC_F_MPI_MON_Camera_CheckRecordState() override;
  int NPC_F_MPI_MON_Camera_StartGetAlarmInfo() override;
  int NPC_F_MPI_MON_Camera_StopGetAlarmInfo() override;
  int NPC_F_MPI_MON_Camera_CheckAlarmState() override;
  NPC_S_MPI_MON_ALARM_DATA* NPC_F_MPI_MON_Camera_GetAlarmInfo(int waitMs) override;
  int NPC_F_MPI_MON_Camera_SetAlarmCallback(NPC_F_MPI_MON_ALARM_CALLBACK cb, void* user) override;
  void NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(NPC_S_MPI_MON_ALARM_DATA* alarm) override;
  int NPC_F_MPI_MON_Camera_RecFile_StartDown(const char* fileName, int byTime, const NPC_S_TD_DATE_TIME* begin,
                                             const NPC_S_TD_DATE_TIME* end, uint32_t* downloadId) override;
  int NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end,
                                                   int selector1, int selector2, uint32_t* downloadId) override;
  void NPC_F_MPI_MON_Camera_RecFile_StopDown(uint32_t downloadId) override;
  int NPC_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t downloadId) override;
  int NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t downloadId) override;
  NPC_S_MPI_MON_MEDIA_FRAME* NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t downloadId, int waitMs) override;

  // --- Slots 70-93 ------------------------------------------------------------------------------
  int NPC_F_MPI_MON_Camera_ModifyDevPwd(const char* user, const char* oldPassword, const char* newPassword) override;
  int NPC_F_MPI_MON_Camera_GetConfig(int type, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_GetConfig(int type, const void* request, int requestLength, char** buf,
                                     int* length) override;
  int NPC_F_MPI_MON_Camera_SetConfig(int type, const void* data, int length) override;
  int NPC_F_MPI_MON_Camera_GetDefConfig(int type, int selector, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_ImportConfig(const void* data, int length) override;
  int NPC_F_MPI_MON_Camera_ExportConfig(char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_ComOpen(int port, int p2, int p3, int p4, int p5, int p6) override;
  int NPC_F_MPI_MON_Camera_ComClose(int port, int selector) override;
  int NPC_F_MPI_MON_Camera_ComSendData(int port, int selector, const unsigned char* data, int length) override;
  int NPC_F_MPI_MON_Camera_AddUser(const char* user, const char* password, uint32_t flags, int rightNum,
                                   const uint32_t* rights) override;
  int NPC_F_MPI_MON_Camera_DeleteUser(const char* user) override;
  int NPC_F_MPI_MON_Camera_GetUserPop(const char* user, uint32_t* flags, int* rightNum, uint32_t* rights) override;
  int NPC_F_MPI_MON_Camera_SetUserPop(const char* user, uint32_t flags, int rightNum,
                                      const uint32_t* rights) override;
  int NPC_F_MPI_MON_Camera_CallCustomFunc(int functionId, const void* data, int length, char** buf,
                                          int* outLength) override;
  int NPC_F_MPI_MON_Camera_QueryAbility(int abilityType, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_TimerSnapshot(int snapshotType, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_DevReboot() override;
  int NPC_F_MPI_MON_Camera_DevClose() override;
  int NPC_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* versions, unsigned char* versionData) override;
  int NPC_F_MPI_MON_Camera_RequestUpgrade(int first, int second, int value, uint32_t* upgradeId) override;
  int NPC_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t upgradeId, int* progress) override;
  int NPC_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t upgradeId, const unsigned char* data, int length) override;
  void NPC_F_MPI_MON_Camera_ReleaseBuf(char* buf) override;

  // --- Outside the interface (port-mapping service) ----------------------------------------------
  // Order 676: copies the device's public address information (the answer body) into buf, which
  // holds NPC_D_VPI_NXTP_PUBLIC_IPADDR_LEN (136) bytes; at most that many are copied and *length
  // receives the number copied. 0 on success; 9 when nothing could be copied (no buffer, or an
  // empty answer); 107, 6 or the mapped module code as any operation.
  int NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(char* buf, int* length);
  // The oldest pass-through data item, waiting up to waitMs; null when none came.
  NPC_S_MPI_MON_P2PPORT_DATA* NPC_F_MPI_MON_Camera_GetP2pPortData(int waitMs);
  void NPC_F_MPI_MON_Camera_ReleaseP2pPortBuf(NPC_S_MPI_MON_P2PPORT_DATA* record);

  // Frames of live view and playback dropped because the frame list was full (1024 frames held:
  // nobody pulled them), since the camera's first connect.
  int64_t NPC_F_MPI_MON_Camera_GetDroppedFrameNum();

  // The camera's id in the call layer (0 while not registered).
  uint32_t NPC_F_MPI_MON_Camera_GetCameraConnId() const { return m_dwCameraConnId.load(); }

  // --- The five call-layer callbacks (engine thread, call layer mutex held) ----------------------
  static void NPC_F_VPI_NXTP_SYN_CameraMediaDataCallback(void* user, uint32_t cameraId, int kind, uint32_t subId,
                                                         const NPC_S_MON_MEDIA_FRAME_HEAD* head,
                                                         const unsigned char* data, int length);
  static void NPC_F_VPI_NXTP_SYN_CameraAlarmDataCallback(void* user, uint32_t cameraId,
                                                         const NPC_S_NXTP_SYN_ALARM_RECORD* record, int length);
  static void NPC_F_VPI_NXTP_SYN_CameraTimerCallback(void* user, uint32_t cameraId);
  static void NPC_F_VPI_NXTP_SYN_CameraStateNotifyCallback(void* user, uint32_t cameraId, int kind, uint32_t subId,
                                                           int value, const char* text);
  static void NPC_F_VPI_NXTP_SYN_CameraP2pPortDataCallback(void* user, uint32_t cameraId,
                                                           const unsigned char* data, int length);

 protected:
  // Download work data: a successful download start takes the first free slot (work id a random
  // number above the slot index), gives it a frame list of 4096 and the module's download id.
  // Returns 1, or 0 when no slot is free or memory runs out.
  int NPC_F_MPI_MON_Camera_PR_CreateDownWork(uint32_t downloadId);
  // Deletes the work data of a download id (its frame list included); 0 when there is none.
  int NPC_F_MPI_MON_Camera_PR_DeleteDownWork(uint32_t downloadId);
  // The number of application threads inside a pull of the frame, alarm or pass-through list.
  int NPC_F_MPI_MON_Camera_PR_GetPullerNum();

 private:
  using Op = NPC_S_VPI_NXTP_OP;

  // The answer of a call: the call layer's result, the module's result and the answer body in
  // the call layer's buffer, which is released with the record.
  struct CallAnswer {
    int iRet = 0;     // the call layer's result (0, or a negative code)
    int iResult = 0;  // the module's iResult when iRet is 0
    char* pBuf = nullptr;
    int iCap = 0;
    int iLen = 0;
    CallAnswer() = default;
    CallAnswer(const CallAnswer&) = delete;
    CallAnswer& operator=(const CallAnswer&) = delete;
    ~CallAnswer() { NPC_F_NXTP_SYN_ReleaseDataBuf(pBuf); }
    // The answer as an order message view (body only) for the bus's checked readers.
    NPC_S_PVM_ORDER_MSG_VIEW view(int32_t iMsgId) const;
  };

  // The text of a pair in the camera's language.
  const char* NPC_F_MPI_MON_Camera_PR_Lang(const NPC_S_VPI_NXTP_TEXT& text) const {
    return m_iLanguage ? text.sEnglish : text.sChinese;
  }
  // Stores the last error (code and text cut to 511 characters) and logs "[%d]%s".
  void NPC_F_MPI_MON_Camera_PR_SetLastErrorInfo(int code, const char* text);
  // The same with a pair in the camera's language; for a generic call the text is a format that
  // takes the operation's name.
  void NPC_F_MPI_MON_Camera_PR_SetLastError(int code, const Op& op, const NPC_S_VPI_NXTP_TEXT& text);
  // Stores the code with the pair (as SetLastError) and returns `returned`, which differs from
  // the stored code where an operation says so (an index check returns 12 and stores 107).
  int NPC_F_MPI_MON_Camera_PR_Refuse(const Op& op, int stored, const NPC_S_VPI_NXTP_TEXT& text, int returned);
  // Stores 19 or 9 with "%s: resp msg format error." and the operation's module-error name;
  // returns the code.
  int NPC_F_MPI_MON_Camera_PR_FormatError(const Op& op, int code);
  // Stores 6 with "应答消息错误." (a malformed answer of 516, 533 and the video quality calls).
  void NPC_F_MPI_MON_Camera_PR_AnswerError();
  // Shows the operation's success line (none when it has none).
  void NPC_F_MPI_MON_Camera_PR_ShowSuccess(const Op& op);
  // The time-out of the operation's order; callerMs where the row takes the caller's.
  int NPC_F_MPI_MON_Camera_PR_Timeout(const Op& op, int callerMs) const;
  // The standard operation's first step: the connection (107) and the play state (the row's
  // code). 0, or the code after storing the last error.
  int NPC_F_MPI_MON_Camera_PR_CheckOp(const Op& op);
  // Sends one order and waits for its answer (the standard operation's steps 2, 3, 4 and 6):
  // returns 0 when the module answered success, otherwise the camera error code after storing
  // the last error: 6 with the call-failure text of the row's call name (for a generic call
  // "%s: fail, ret: %d."), or the mapped module code with "%s: %s." and the error name. The
  // answer, also of a module error, stays in *answer. An order the vendor's module record does
  // not list is not sent: it fails at once as the module's 2016 ("Not support operate").
  int NPC_F_MPI_MON_Camera_PR_CallOrder(const Op& op, const void* body, int bodyLen, int timeoutMs,
                                        CallAnswer* answer);
  // Whether the vendor's module record lists orders and iMsgId is not among them.
  bool NPC_F_MPI_MON_Camera_PR_ModuleRefuses(int32_t iMsgId) const;
  // CheckOp, then CallOrder with the row's time-out (callerMs where it takes the caller's).
  int NPC_F_MPI_MON_Camera_PR_RunOp(const Op& op, const void* body, int bodyLen, CallAnswer* answer,
                                    int callerMs = 0);
  // RunOp, then the success line when it succeeded: the operations whose answer carries nothing.
  int NPC_F_MPI_MON_Camera_PR_RunAndShow(const Op& op, const void* body, int bodyLen, int callerMs = 0);
  // Sends the row's order without waiting for an answer, waiting up to timeoutMs for room in the
  // engine's queue. 1 when it was queued.
  int NPC_F_MPI_MON_Camera_PR_PostOrder(const Op& op, const void* body, int bodyLen, int timeoutMs);
  // Joins a fixed part and the caller's data into one order body (the camera's allocation
  // failure point "NPC_F_MPI_MON_Camera_PR_JoinBody malloc"). False when memory runs out or the
  // body would not fit an order.
  static bool NPC_F_MPI_MON_Camera_PR_JoinBody(const void* fixed, size_t fixedLen, const void* data, size_t dataLen,
                                               std::vector<uint8_t>* out);
  // The generic calls (serial port, users, device management, upgrade): not connected 107, a
  // call failure 6, a module error, success; texts made from the row's name. The body is the
  // fixed part followed by dataLen bytes of data (two-part calls; a body that cannot be made
  // gives 1). With answerInPlace, the answer must be exactly as long as the fixed part (else 19)
  // and is copied over it.
  int NPC_F_MPI_MON_Camera_PR_GenericCall(const Op& op, void* fixed, size_t fixedLen, const void* data = nullptr,
                                          size_t dataLen = 0, bool answerInPlace = false);
  // The body of an order that carries the caller's data (StartTalkV2, SetConfig, CallCustomFunc):
  // a negative length or a length without data is 12 (refused before anything is sent), then
  // the preconditions, then the fixed part and the data joined; a body that cannot be made
  // returns 9 and stores allocStored with the row's text. 0 with *body filled, or the code.
  int NPC_F_MPI_MON_Camera_PR_DataOrderBody(const Op& op, const void* fixed, size_t fixedLen, const void* data,
                                            int length, int allocStored, std::vector<uint8_t>* body);
  // Sends talk audio, media or pass-through data down without waiting: the fixed part and
  // length bytes of data. 0 when queued; 1 (stored with the row's text) for a negative length or
  // a length without data, a body that cannot be made or an order that finds no room.
  int NPC_F_MPI_MON_Camera_PR_SendDown(const Op& op, const void* fixed, size_t fixedLen, const unsigned char* data,
                                       int length, int timeoutMs);
  // RunOp, then TakeAnswerData and the success line: the operations that hand out answer data.
  int NPC_F_MPI_MON_Camera_PR_CallForData(const Op& op, const void* body, int bodyLen, int offset, bool allowEmpty,
                                          char** buf, int* length);
  // Hands out the answer's data from offset on in a new NUL-terminated buffer (freed with
  // ReleaseBuf). The body must be longer than offset, or at least that long with allowEmpty;
  // otherwise 9 with the row's data text. 9 with the row's copy text when the buffer cannot be
  // made. Null outputs take nothing.
  int NPC_F_MPI_MON_Camera_PR_TakeAnswerData(const Op& op, const CallAnswer& ans, int offset, bool allowEmpty,
                                             char** buf, int* length);
  // A search's result list, after the preconditions (null when they fail, stored by CheckOp),
  // or null with 11 and the row's allocation text stored when the list cannot be made.
  void* NPC_F_MPI_MON_Camera_PR_NewResultList(const Op& op);
  // Adds one record to a result list: 0, or 11 with the row's data text stored.
  int NPC_F_MPI_MON_Camera_PR_AddResult(const Op& op, void* list, const void* record, int size);
  // A file query (545, 771, 772): the result list with every record of the answer (count at
  // countOffset, records of recSize bytes from recordsOffset). Null after storing the error.
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_PR_QueryFileList(const Op& op, const void* body, int bodyLen,
                                                                  int countOffset, int recordsOffset, int recSize);
  // Checks that an answer holds recordsOffset bytes (19 otherwise) and recNum records of
  // recSize bytes after them, exactly (9 otherwise). 0 with *records filled, or the stored code.
  int NPC_F_MPI_MON_Camera_PR_ReadRecords(const Op& op, const CallAnswer& ans, int countOffset, int recordsOffset,
                                          int recSize, NPC_S_PVM_RECORD_ARRAY* records);
  // A play started: its type, play state 1, the start time now, no frame yet. Nothing when a
  // disconnect notice ended the session meanwhile.
  void NPC_F_MPI_MON_Camera_PR_SetPlaying(int playType);
  // Sends a playback start (547, 550) whose preconditions were checked; once answered, the
  // success line and a recording play. 0, or the stored code.
  int NPC_F_MPI_MON_Camera_PR_CallStartPlay(const Op& op, const void* body, int bodyLen);
  // The start of a recording playback (547), shared by the three StartPlayFile forms.
  int NPC_F_MPI_MON_Camera_PR_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int byTime,
                                            const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, int index);
  // The video quality operations' preconditions and call, with their own results: 1 not
  // connected (stored 107), 2 not playing (stored 109), 3 call failure (stored 6), or the
  // module's mapped code. 0 when the module answered success.
  int NPC_F_MPI_MON_Camera_PR_VideoQualityCall(const Op& op, const void* body, int bodyLen, CallAnswer* answer);
  // VideoQualityCall with *body, whose answer must be exactly that long and is read into it (5
  // otherwise, "应答消息错误." stored).
  template <typename Body>
  int NPC_F_MPI_MON_Camera_PR_VideoQualityRead(const Op& op, Body* body);
  // A download start (608, 610): the preconditions, a free download slot (else 1 with the row's
  // allocation text), the order; then the download id read at idOffset of the answer (19 when
  // the answer is too short), and the work data made (1 with the row's text when it cannot, and
  // the device's download is stopped again). 1 on success with the id, 0 on failure.
  int NPC_F_MPI_MON_Camera_PR_StartDown(const Op& op, const void* body, int bodyLen, int idOffset,
                                        uint32_t* downloadId);
  // A talk is open: the format of SendVocData's heads and, from StartTalkEx, the media head
  // template of SendMediaData; talk flag 1, unless the device ended the talk already (its notice
  // can overtake the caller between the start's answer and this step).
  void NPC_F_MPI_MON_Camera_PR_SetTalk(int codec, int bitsPerSample, int sampleRate,
                                       const NPC_S_MON_MEDIA_TALK_FORMAT* mediaFormat);
  // Forgets the end of an earlier talk: a talk start is about to be sent, or the talk was stopped.
  void NPC_F_MPI_MON_Camera_PR_ClearTalkEnd();
  // The device ended the open talk with a module result (engine thread, from its notice): talk
  // flag 0 and the last error set from the result; the talk's sends fail with it until the next
  // start or stop.
  void NPC_F_MPI_MON_Camera_PR_TalkEnded(int32_t iResult);
  // Talk data down once the device has ended the talk: 0 while it has not, else the camera code
  // of the end's result with the last error set again.
  int NPC_F_MPI_MON_Camera_PR_CheckTalkEnd();
  // Stores a module's error answer to op as the last error ("%s: %s." with the row's error name)
  // and returns the camera code it maps to (never 0).
  int NPC_F_MPI_MON_Camera_PR_ModuleError(const Op& op, int32_t iResult);
  // 1 when one of the four download slots is free.
  int NPC_F_MPI_MON_Camera_PR_HasFreeDownSlot();
  // Resets play type and state, talk and alarm flags, the media timing and any play left open by
  // a media time-out (connect, disconnect).
  void NPC_F_MPI_MON_Camera_PR_ResetSession();
  // Sends the order that ends a play of the given type: live view 529 with timeoutMs, playback
  // 548 with the call time-out. 0 or the camera error code, as CallOrder.
  int NPC_F_MPI_MON_Camera_PR_ClosePlay(int playType, int timeoutMs);
  // Closes the play that a media time-out ended on this side only, when there is one (Stop and
  // Connect in state 3). A failure is stored and logged as for any call and stops neither.
  void NPC_F_MPI_MON_Camera_PR_CloseTimedOutPlay(int timeoutMs);
  // True when the calling thread runs one of the call layer's callbacks (an application callback
  // of this or another camera): the operation is refused at once, storing 6 with the call-failure
  // text of the call layer's "not allowed here" result (-7) under the operation's name.
  bool NPC_F_MPI_MON_Camera_PR_RefusedInCallback(const char* operation);
  // True in connection states 1 and 2.
  bool NPC_F_MPI_MON_Camera_PR_IsConnected() const;
  // The media time-out check (timer callback).
  void NPC_F_MPI_MON_Camera_PR_DoTimer();
  // Seconds of the monotonic clock (media timing).
  static int64_t NPC_F_MPI_MON_Camera_PR_NowSeconds();
  // The download work data of a download id (slot mutex held), or null.
  std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> NPC_F_MPI_MON_Camera_PR_FindDownWork(uint32_t downloadId);
  // The work data that takes a download's frames and notices (slot mutex held): its slot's; while
  // a download start waits for its answer, a held one for an id not yet known (the module pulls
  // at once and the first frames may come before the answer is read); null otherwise.
  std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> NPC_F_MPI_MON_Camera_PR_DownWorkForData(uint32_t downloadId);

  // Creator's and constructor's data (constant after construction).
  NPC_H_NXTP_SYN m_hCallLayer;
  char m_sDeviceId[32];
  uint32_t m_dwVendorId;
  char m_sCustomId[32];
  char m_sCustomText[32];
  char m_sCustomFlagText[1024];
  int m_iCustomFlagValue;
  char m_sConnParam[1024];
  int m_iLanguage;
  int m_iCallTimeoutMs;
  int m_iLiveMediaTimeoutS;
  std::atomic<int> m_iMediaTransMode{0};

  // Session state: written by operations and by the engine thread.
  std::atomic<int> m_iState{NPC_D_MPI_MON_CAMERA_STATE_IDLE};
  std::atomic<int> m_iDisconnectCause{0};
  std::atomic<int> m_iPlayType{NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE};
  std::atomic<int> m_iPlayState{NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP};
  std::atomic<int> m_iTalkFlag{0};
  std::atomic<int> m_iAlarmFlag{0};
  std::atomic<uint32_t> m_dwCameraConnId{0};
  // Media timing: seconds of the last frame (0 none), whether a frame came since the play
  // started, and the second the play started.
  std::atomic<int64_t> m_qwLastFrameTime{0};
  std::atomic<int> m_bGotFirstFrame{0};
  std::atomic<int64_t> m_qwPlayStartTime{0};
  // A play that the media time-out ended on this side only: 1 + its play type, 0 none. The
  // device link is still up and the module still runs that stream, but the time-out runs on the
  // engine thread and may not call the call layer, so the next Stop or Connect closes it.
  std::atomic<int> m_iTimedOutPlay{0};

  // Serialises registration, list creation and the state change of Connect, and the whole of
  // Disconnect (never taken by the engine thread).
  std::mutex m_connMutex;
  // Makes the changes of connection state together with the disconnect cause and the play
  // fields one step for both sides; held briefly, never across a call.
  std::mutex m_stateMutex;
  // Lists: made by the first Connect before the registration, released by the destructor after
  // the registration is gone, so the engine thread always sees them made.
  std::atomic<NPC_H_VPI_TOOLS_MFL> m_hFrameList{nullptr};
  std::atomic<NPC_H_VPI_TOOLS_AL> m_hAlarmList{nullptr};
  std::atomic<NPC_H_VPI_TOOLS_AL> m_hP2pList{nullptr};

  // Application threads inside a pull of the frame, alarm or pass-through list. The destructor
  // closes the lists (waking the pullers, who get null), waits here until none is inside, and
  // only then frees the lists; a pull that starts once the destructor has begun gets null.
  // One word holds the number of pullers and the closed bit, so that entering and leaving a
  // pull is one atomic operation each (a pull runs for every frame, and the frame list takes
  // its own lock) and the last puller out learns from its own decrement that the destructor
  // waits, without reading the camera again (the destructor may free it at once).
  static constexpr uint32_t kPullClosed = 0x80000000u;
  std::atomic<uint32_t> m_dwPullState{0};
  // Enters a pull (false once the camera is being destroyed) and leaves it.
  bool NPC_F_MPI_MON_Camera_PR_EnterPull();
  void NPC_F_MPI_MON_Camera_PR_LeavePull();
  template <typename R, typename F>
  R* NPC_F_MPI_MON_Camera_PR_Pull(F take) {
    if (!NPC_F_MPI_MON_Camera_PR_EnterPull()) return nullptr;
    R* r = take();
    NPC_F_MPI_MON_Camera_PR_LeavePull();
    return r;
  }

  // The callback/user pairs.
  std::mutex m_cbMutex;
  NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK m_fnMediaStream = nullptr;
  void* m_pMediaStreamUser = nullptr;
  NPC_F_MPI_MON_FILE_THUMB_CALLBACK m_fnFileThumb = nullptr;
  void* m_pFileThumbUser = nullptr;
  NPC_F_MPI_MON_ALARM_CALLBACK m_fnAlarm = nullptr;
  void* m_pAlarmUser = nullptr;
  NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK m_fnP2pPortData = nullptr;
  void* m_pP2pPortDataUser = nullptr;
  void* m_pP2pPortDataExtra = nullptr;

  // The download work slots. A reader waiting on a download's frame list holds its own
  // reference, so a concurrent stop frees the list only after the wait ends.
  std::mutex m_downMutex;
  std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA> m_pDownWork[NPC_D_VPI_NXTP_DOWN_WORK_NUM];
  // Download starts waiting for their answer, and the work data held meanwhile for ids that no
  // slot has yet (at most one per slot); a start's slot adopts its id's, the last start to end
  // drops the rest.
  int m_iDownStarting = 0;
  std::vector<std::shared_ptr<NPC_S_VPI_NXTP_DOWN_WORK_DATA>> m_pHeldDownWork;

  // The open talk's format for SendVocData (codec, bits per sample, sample rate) and the media
  // head template of SendMediaData (from StartTalkEx).
  std::mutex m_talkMutex;
  int m_iTalkCodecId = 0;
  int m_iTalkSampleBit = 0;
  int m_iTalkSampleRate = 0;
  NPC_S_MON_MEDIA_FRAME_HEAD m_tMediaTemplate{};
  int32_t m_iTalkEndResult = 0;  // the module result the device ended the talk with (0: not ended)

  // The last error.
  std::mutex m_errMutex;
  int m_iLastErrorCode = 0;
  char m_sLastErrorText[512] = {};
};

#endif
