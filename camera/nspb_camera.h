// The direct camera (connect modes 1 and 3): a camera session that reaches a media service over
// service packets of its own transaction client instead of the protocol bus. One request per
// operation (function family 0x04), two kinds of packets pushed by the service (media data,
// alarms), live view with media selection, playback of one recording, one download at a time,
// talk audio, PTZ, manual recording, alarms, record search and password change; every other
// operation of the interface is a stub.
//
// Threads. Operations run on application threads and block in the transaction client up to
// their time-out. The client's worker thread runs the packet handler (frames and alarms into the
// lists or the application's callbacks), the state callback (a lost connection: state 3, cause
// 1) and the 1-second timer (the media time-out); these only copy into lists and set fields.
// Fields both sides touch are atomics or change together under the state mutex. The download
// state (its frame list, the reassembly buffer, the percent) is guarded by the camera's mutex,
// which is never held across a call. The callbacks of the application run on the worker thread
// and must not call back into this camera.
//
// Connect and Disconnect take turns: a Disconnect during a Connect waits for the connect request
// to end (its time-out at most).
//
// Lifetime. The frame and alarm lists are made by the first Connect, cleared by Disconnect and
// freed by the destructor once no reader is inside. The transaction client is stopped by
// Disconnect after the calls in flight have returned: its connection is dropped first, which
// wakes them at once.
#ifndef KORVEN_CAMERA_NSPB_CAMERA_H
#define KORVEN_CAMERA_NSPB_CAMERA_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "camera/frame_list.h"
#include "camera/mon_camera.h"
#include "camera/nspb_camera_ops.h"
#include "camera/nspb_wire.h"
#include "net/trans_client.h"

// Camera error codes of the connect answer's results.
constexpr int NPC_D_VPI_NSPB_ERROR_USER = 101;
constexpr int NPC_D_VPI_NSPB_ERROR_PWD = 102;
constexpr int NPC_D_VPI_NSPB_ERROR_USER_OR_PWD = 103;
constexpr int NPC_D_VPI_NSPB_ERROR_LOGGED = 113;
constexpr int NPC_D_VPI_NSPB_ERROR_START_FAIL = 2;   // no client, or its timer
constexpr int NPC_D_VPI_NSPB_ERROR_SEND_FAIL = 10;
// Frames held before a wanted kind is dropped (live view and playback).
constexpr int NPC_D_VPI_NSPB_MAX_VIDEO_FRAMES = 300;
constexpr int NPC_D_VPI_NSPB_MAX_AUDIO_FRAMES = 600;
// Seconds a play waits for its first frame; the media time-out at creation, in seconds.
constexpr int NPC_D_VPI_NSPB_FIRST_FRAME_TIMEOUT_S = 60;
constexpr int NPC_D_VPI_NSPB_DEF_MEDIA_TIMEOUT_S = 15;
constexpr int NPC_D_VPI_NSPB_DEF_CALL_TIMEOUT_MS = 15000;
// The disconnect cause of a lost connection to the media service.
constexpr int NPC_D_VPI_NSPB_DISCAUSE_LINK_LOST = 1;
// The connect mode this camera reports.
constexpr int NPC_D_VPI_NSPB_DEV_CONNECT_MODE = 4;
// The id of the media time-out timer on the camera's client.
constexpr uint32_t NPC_D_VPI_NSPB_TIMER_ID = 1;

class NPC_C_VPI_NSPB_Camera : public NPC_I_MPI_MON_Camera {
 public:
  // Copies the two addresses (127 characters each at most) and keeps the values; contacts
  // nobody. The call time-out is the client's play time-out (15000 ms below 1); the media
  // time-out is the client's wait-media-stream value, milliseconds from 1000 up, else seconds
  // (15 below 1).
  NPC_C_VPI_NSPB_Camera(const char* address, unsigned short port, const char* address2, unsigned short port2,
                        int languageFlag, int playTimeoutMs, int waitMediaStreamTimeout);
  // Disconnects, then frees the lists once no reader waits in them.
  virtual ~NPC_C_VPI_NSPB_Camera();

  // What the creator handed over.
  char sAddress[128] = {};
  unsigned short usPort = 0;
  char sAddress2[128] = {};
  unsigned short usPort2 = 0;
  int iLanguageFlag = 1;
  int iPlayTimeoutMs = 0;
  int iWaitMediaStreamTimeout = 0;

  // The call and media time-outs in use.
  int NPC_F_MPI_MON_Camera_GetCallTimeoutMs() const { return m_iCallTimeoutMs; }
  int NPC_F_MPI_MON_Camera_GetMediaTimeoutS() const { return m_iMediaTimeoutS; }
  int NPC_F_MPI_MON_Camera_GetTalkFlag() const { return m_iTalkFlag.load(); }

  int NPC_F_MPI_MON_Camera_Connect(int timeoutMs, const char* customFlagText, uint32_t spareFlag, int connectMode) override;
  void NPC_F_MPI_MON_Camera_Disconnect() override;
  int NPC_F_MPI_MON_Camera_GetState() override;
  int NPC_F_MPI_MON_Camera_GetDisconnectCause() override;
  int NPC_F_MPI_MON_Camera_GetPlayType() override;
  int NPC_F_MPI_MON_Camera_GetPlayState() override;
  int NPC_F_MPI_MON_Camera_GetLastError(int len, char* text) override;
  int NPC_F_MPI_MON_Camera_GetDevConnectMode(int* mode) override;
  void NPC_F_MPI_MON_Camera_SetMediaStreamCallback(NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) override;
  void NPC_F_MPI_MON_Camera_SetFileThumbCallback(NPC_F_MPI_MON_FILE_THUMB_CALLBACK cb, void* user) override;
  int NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK cb, void* user, void* extra) override;
  void NPC_F_MPI_MON_Camera_SetRealMediaTransMode(int mode) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_SearchRecFileFromDev(const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, uint32_t fileType) override;
  void NPC_F_MPI_MON_Camera_SearchColl_Release(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(NPC_H_MPI_MON_RESULT_LIST list, NPC_S_MPI_MON_REC_FILE* record) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_QueryFile(int chNo, int streamNo, uint32_t fileType, int createMode, const unsigned char* alarmEventTable, int alarmEventNum, const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_QueryFileTimeRange( int chNo, int streamNo, uint32_t fileType, int createMode, const unsigned char* alarmEventTable, int alarmEventNum, const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end) override;
  NPC_H_MPI_MON_RESULT_LIST NPC_F_MPI_MON_Camera_QueryFileDateRange( int chNo, int streamNo, uint32_t fileType, int createMode, const unsigned char* alarmEventTable, int alarmEventNum, const NPC_S_TD_DATE* beginDate, const NPC_S_TD_DATE* endDate) override;
  void NPC_F_MPI_MON_Camera_FileList_Release(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_FileList_MoveFirst(NPC_H_MPI_MON_RESULT_LIST list) override;
  int NPC_F_MPI_MON_Camera_FileList_GetNextFile(NPC_H_MPI_MON_RESULT_LIST list, NPC_S_MON_FILE_HEAD_INFO* record) override;
  int NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(NPC_H_MPI_MON_RESULT_LIST list, NPC_S_MON_FILE_RANGE_INFO* record) override;
  int NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(NPC_H_MPI_MON_RESULT_LIST list, NPC_S_MON_FILE_RECORD_DATE* record) override;
  int NPC_F_MPI_MON_Camera_Play(int streamNo, int index, int autoSub) override;
  int NPC_F_MPI_MON_Camera_Play(int streamNo, int index, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) override;
  int NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index) override;
  int NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK cb, void* user) override;
  int NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int byTime, const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, int index) override;
  int NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, const NPC_S_TD_DATE_TIME* startPos, int index, int chNo, int selector, const unsigned char* eventData, int eventLen) override;
  int NPC_F_MPI_MON_Camera_Stop(int timeoutMs) override;
  int NPC_F_MPI_MON_Camera_PlayControl(int type, uint32_t value) override;
  int NPC_F_MPI_MON_Camera_PlayBackSpeedControl(int speed1, int speed2) override;
  int NPC_F_MPI_MON_Camera_StartTalk(int codec, int bitsPerSample, int sampleRate, int talkChannel) override;
  int NPC_F_MPI_MON_Camera_StartTalkV2(int talkMode, int extLen, const unsigned char* extData, int talkChannel, int codec, int bitsPerSample, int sampleRate) override;
  int NPC_F_MPI_MON_Camera_StartTalkEx(NPC_S_MON_MEDIA_TALK_INFO* talkInfo, int talkChannel) override;
  void NPC_F_MPI_MON_Camera_StopTalk() override;
  int NPC_F_MPI_MON_Camera_CtrlTalkEx(int mediaType, int control) override;
  int NPC_F_MPI_MON_Camera_SendVocData(int timestamp, const unsigned char* data, int length, int reserved) override;
  int NPC_F_MPI_MON_Camera_SendMediaData(int timestamp, int isAudio, int frameType, const unsigned char* data, int length, int reserved) override;
  int NPC_F_MPI_MON_Camera_SendP2PPortData(const unsigned char* data, int length, int timeoutMs) override;
  int NPC_F_MPI_MON_Camera_CtrlMediaStream(int control, int selector) override;
  int NPC_F_MPI_MON_Camera_OnlyIFrame(int flag) override;
  int NPC_F_MPI_MON_Camera_RequForceIFrame() override;
  int NPC_F_MPI_MON_Camera_SwitchChannel(int chNo, int streamNo) override;
  int NPC_F_MPI_MON_Camera_QueryChannelStreamNo(int* chNo, int* streamNo) override;
  int NPC_F_MPI_MON_Camera_GetVideoQualityCapList(NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* list) override;
  int NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* level) override;
  int NPC_F_MPI_MON_Camera_SetVideoQualityLevel(int level) override;
  NPC_S_MPI_MON_MEDIA_FRAME* NPC_F_MPI_MON_Camera_GetMediaFrame(int type) override;
  NPC_S_MPI_MON_MEDIA_FRAME* NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(int waitMs) override;
  void NPC_F_MPI_MON_Camera_ReleaseFrameData(NPC_S_MPI_MON_MEDIA_FRAME* frame) override;
  int NPC_F_MPI_MON_Camera_GetResidualFrameNum(int type) override;
  int NPC_F_MPI_MON_Camera_GetResidualFrameTimestamp(int type) override;
  int NPC_F_MPI_MON_Camera_PtzControl(int command, uint32_t param1, uint32_t param2, uint32_t param3, int timeoutMs) override;
  int NPC_F_MPI_MON_Camera_StartRecord() override;
  int NPC_F_MPI_MON_Camera_StopRecord() override;
  int NPC_F_MPI_MON_Camera_CheckRecordState() override;
  int NPC_F_MPI_MON_Camera_StartGetAlarmInfo() override;
  int NPC_F_MPI_MON_Camera_StopGetAlarmInfo() override;
  int NPC_F_MPI_MON_Camera_CheckAlarmState() override;
  NPC_S_MPI_MON_ALARM_DATA* NPC_F_MPI_MON_Camera_GetAlarmInfo(int waitMs) override;
  int NPC_F_MPI_MON_Camera_SetAlarmCallback(NPC_F_MPI_MON_ALARM_CALLBACK cb, void* user) override;
  void NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(NPC_S_MPI_MON_ALARM_DATA* alarm) override;
  int NPC_F_MPI_MON_Camera_RecFile_StartDown(const char* fileName, int byTime, const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, uint32_t* downloadId) override;
  int NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(const NPC_S_TD_DATE_TIME* begin, const NPC_S_TD_DATE_TIME* end, int selector1, int selector2, uint32_t* downloadId) override;
  void NPC_F_MPI_MON_Camera_RecFile_StopDown(uint32_t downloadId) override;
  int NPC_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t downloadId) override;
  int NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t downloadId) override;
  NPC_S_MPI_MON_MEDIA_FRAME* NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t downloadId, int waitMs) override;
  int NPC_F_MPI_MON_Camera_ModifyDevPwd(const char* user, const char* oldPassword, const char* newPassword) override;
  int NPC_F_MPI_MON_Camera_GetConfig(int type, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_GetConfig(int type, const void* request, int requestLength, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_SetConfig(int type, const void* data, int length) override;
  int NPC_F_MPI_MON_Camera_GetDefConfig(int type, int selector, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_ImportConfig(const void* data, int length) override;
  int NPC_F_MPI_MON_Camera_ExportConfig(char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_ComOpen(int port, int p2, int p3, int p4, int p5, int p6) override;
  int NPC_F_MPI_MON_Camera_ComClose(int port, int selector) override;
  int NPC_F_MPI_MON_Camera_ComSendData(int port, int selector, const unsigned char* data, int length) override;
  int NPC_F_MPI_MON_Camera_AddUser(const char* user, const char* password, uint32_t flags, int rightNum, const uint32_t* rights) override;
  int NPC_F_MPI_MON_Camera_DeleteUser(const char* user) override;
  int NPC_F_MPI_MON_Camera_GetUserPop(const char* user, uint32_t* flags, int* rightNum, uint32_t* rights) override;
  int NPC_F_MPI_MON_Camera_SetUserPop(const char* user, uint32_t flags, int rightNum, const uint32_t* rights) override;
  int NPC_F_MPI_MON_Camera_CallCustomFunc(int functionId, const void* data, int length, char** buf, int* outLength) override;
  int NPC_F_MPI_MON_Camera_QueryAbility(int abilityType, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_TimerSnapshot(int snapshotType, char** buf, int* length) override;
  int NPC_F_MPI_MON_Camera_DevReboot() override;
  int NPC_F_MPI_MON_Camera_DevClose() override;
  int NPC_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* versions, unsigned char* versionData) override;
  int NPC_F_MPI_MON_Camera_RequestUpgrade(int first, int second, int value, uint32_t* upgradeId) override;
  int NPC_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t upgradeId, int* progress) override;
  int NPC_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t upgradeId, const unsigned char* data, int length) override;
  void NPC_F_MPI_MON_Camera_ReleaseBuf(char* buf) override;


  // The transaction client's packet handler (worker thread): media data and alarm pushes;
  // public for the fuzz target, which hands it packets from the service head on.
  static void NPC_F_MPI_MON_Camera_PR_OnPacket(void* user, const uint8_t* packet, int len);

 private:
  using Op = NPC_S_VPI_NSPB_OP;
  // The answer of a call: the transaction client's result, the answer's result and its body.
  struct Answer {
    int iRet = 0;
    int iResult = 0;
    char* pBuf = nullptr;
    int iCap = 0;
    int iLen = 0;
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { NPC_F_SMP_COM_TRANS_ReleaseDataBuf(pBuf); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(pBuf); }
    int len() const { return pBuf && iLen > 0 ? iLen : 0; }
  };
  struct DownState;

  const char* lang(const NPC_S_VPI_NXTP_TEXT& t) const { return m_iLanguage ? t.sEnglish : t.sChinese; }
  // Stores the last error (code, text cut to 511 bytes) and logs "[%d]%s".
  void setLastError(int code, const char* text);
  void setLastError(int code, const NPC_S_VPI_NXTP_TEXT& t) { setLastError(code, lang(t)); }
  void setLastErrorF(int code, const NPC_S_VPI_NXTP_TEXT& t, long value);
  // 19 or 9 with "%s: resp msg format error." and the row's name; returns the code.
  int formatError(const Op& op, int code);
  void showInfo(const NPC_S_VPI_NXTP_TEXT& t);
  bool isConnected() const;
  int timeoutOf(const Op& op, int callerMs) const;
  // The connection check of a row (107 with its text). 0 or the code.
  int checkConnected(const Op& op);
  // Sends the row's request and waits for the answer: 0 when the answer's result is 0; 6 with
  // the call-failure text for a failed call; 7 with the row's "fail, ret is" text for another
  // result. The answer stays in *ans.
  int call(const Op& op, const void* body, int len, Answer* ans, int callerMs = 0);
  // checkConnected, call, and the success line: the requests whose answer carries nothing.
  int runAndShow(const Op& op, const void* body, int len);
  // The client of the current connection for one call, counted so that Disconnect stops it only
  // once the call has returned; null when there is none.
  NPC_S_SMP_COM_TRANS_WORK_DATA* acquireClient();
  void releaseClient();
  // Stops the current client (drop, wait for calls in flight, stop); clears the session.
  void stopClient();
  // Play type and state, talk and alarm flags, wanted media and media timing to their start.
  void resetSession();
  void disconnectLocked();
  // A play is about to be asked for: no frame of it has come yet.
  void clearMediaTiming();
  // A play started: its type, play state 1, the start time now, the wanted media by index.
  void setPlaying(int playType, int index);
  static void setWanted(int index, std::atomic<int>* video, std::atomic<int>* audio);
  int startPlayFile(const NPC_S_MPI_MON_REC_FILE* file, int index);
  // The download fetch: 0 with *added the frames taken in, or the stored code.
  int fetchDownData(const std::shared_ptr<DownState>& down, int* added);
  std::shared_ptr<DownState> currentDown(uint32_t downloadId);
  void releaseDown();

  static void onState(void* user, int state);
  static void onTimer(uint32_t timerId, void* user);
  void onMedia(const uint8_t* body, int len);
  void onAlarm(const uint8_t* body, int len);
  void doTimer();
  static int64_t nowSeconds();

  bool enterPull();
  void leavePull();

  int m_iLanguage;
  int m_iCallTimeoutMs;
  int m_iMediaTimeoutS;

  // Session state.
  std::atomic<int> m_iState{NPC_D_MPI_MON_CAMERA_STATE_IDLE};
  std::atomic<int> m_iDisconnectCause{0};
  std::atomic<int> m_iPlayType{NPC_D_MPI_MON_CAMERA_PLAY_TYPE_LIVE};
  std::atomic<int> m_iPlayState{NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP};
  std::atomic<int> m_iTalkFlag{0};
  std::atomic<int> m_iRecordFlag{0};
  std::atomic<int> m_iAlarmFlag{0};
  std::atomic<int32_t> m_iSessionId{0};
  std::atomic<int32_t> m_iPlaybackId{0};
  std::atomic<int32_t> m_iTalkId{0};
  std::atomic<int> m_iTalkCodec{0};
  std::atomic<int> m_iTalkBits{0};
  std::atomic<int> m_iTalkRate{0};
  std::atomic<int> m_bVideoWanted{0};
  std::atomic<int> m_bAudioWanted{0};
  std::atomic<int64_t> m_qwLastFrameTime{0};
  std::atomic<int> m_bGotFirstFrame{0};
  std::atomic<int64_t> m_qwPlayStartTime{0};
  // Connection state with cause and play fields change together under this mutex.
  std::mutex m_stateMutex;
  // Serialises Connect and Disconnect.
  std::mutex m_connMutex;

  // The transaction client and the calls using it.
  std::mutex m_clientMutex;
  std::condition_variable m_clientIdle;
  NPC_S_SMP_COM_TRANS_WORK_DATA* m_pClient = nullptr;
  int m_iClientUsers = 0;

  // Lists.
  std::atomic<NPC_H_VPI_TOOLS_MFL> m_hFrameList{nullptr};
  std::atomic<NPC_H_VPI_TOOLS_AL> m_hAlarmList{nullptr};
  std::mutex m_pullMutex;
  std::condition_variable m_pullGone;
  int m_iPullers = 0;
  bool m_bPullClosed = false;

  // Callbacks of the application.
  std::mutex m_cbMutex;
  NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK m_fnMediaStream = nullptr;
  void* m_pMediaStreamUser = nullptr;
  NPC_F_MPI_MON_FILE_THUMB_CALLBACK m_fnFileThumb = nullptr;
  void* m_pFileThumbUser = nullptr;
  NPC_F_MPI_MON_ALARM_CALLBACK m_fnAlarm = nullptr;
  void* m_pAlarmUser = nullptr;

  // The running download (guarded by m_mutex, never held across a call).
  std::mutex m_mutex;
  std::shared_ptr<DownState> m_pDown;

  // The last error.
  std::mutex m_errMutex;
  int m_iLastErrorCode = 0;
  char m_sLastErrorText[512] = {};
};

#endif
