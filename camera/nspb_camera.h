// The direct camera (connect modes 1 and 3): a camera session that reaches a media service over
// service packets instead of the protocol bus. Until that session exists this class is a
// placeholder that keeps what the camera factory gives it and refuses every operation: each one
// stores and returns 141 ("Not support operate", "不支持该操作" in Chinese) without sending
// anything; getters of state report 0 (idle, no play) and SetP2pPortDataCallback returns 1 as
// the interface says. The factory picks this class by connect mode and releases it through it.
#ifndef KORVEN_CAMERA_NSPB_CAMERA_H
#define KORVEN_CAMERA_NSPB_CAMERA_H

#include <atomic>
#include <cstdint>

#include "camera/mon_camera.h"

// Error code of every refused operation.
constexpr int NPC_D_VPI_NSPB_NOT_SUPPORT = 141;

class NPC_C_VPI_NSPB_Camera : public NPC_I_MPI_MON_Camera {
 public:
  // Copies the two addresses (127 characters each at most) and keeps the values; contacts nobody.
  NPC_C_VPI_NSPB_Camera(const char* address, unsigned short port, const char* address2, unsigned short port2,
                        int languageFlag, int playTimeoutMs, int waitMediaStreamTimeout);
  // Virtual, as the protocol-bus camera's, so that a class built on this one is destroyed whole.
  virtual ~NPC_C_VPI_NSPB_Camera() = default;

  // What the creator handed over (read by tests and by the session that will replace this).
  char sAddress[128] = {};
  unsigned short usPort = 0;
  char sAddress2[128] = {};
  unsigned short usPort2 = 0;
  int iLanguageFlag = 1;
  int iPlayTimeoutMs = 0;
  int iWaitMediaStreamTimeout = 0;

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

 private:
  // Stores 141 as the last error and returns it.
  int notSupported();
  int lastError(int len, char* text);
  std::atomic<int> iLastError{0};
};

#endif
