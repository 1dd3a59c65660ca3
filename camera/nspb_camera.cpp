// The direct camera placeholder: every operation refuses with 141 and sends nothing.
#include "camera/nspb_camera.h"

#include <cstring>

#include <cstdio>

namespace {
const char kNotSupportEn[] = "Not support operate";
const char kNotSupportCn[] = "不支持该操作";
}  // namespace

NPC_C_VPI_NSPB_Camera::NPC_C_VPI_NSPB_Camera(const char* address, unsigned short port, const char* address2,
                                             unsigned short port2, int languageFlag, int playTimeoutMs,
                                             int waitMediaStreamTimeout)
    : usPort(port),
      usPort2(port2),
      iLanguageFlag(languageFlag),
      iPlayTimeoutMs(playTimeoutMs),
      iWaitMediaStreamTimeout(waitMediaStreamTimeout) {
  if (address) snprintf(sAddress, sizeof sAddress, "%s", address);
  if (address2) snprintf(sAddress2, sizeof sAddress2, "%s", address2);
}

int NPC_C_VPI_NSPB_Camera::notSupported() {
  iLastError.store(NPC_D_VPI_NSPB_NOT_SUPPORT);
  return NPC_D_VPI_NSPB_NOT_SUPPORT;
}

int NPC_C_VPI_NSPB_Camera::lastError(int len, char* text) {
  const int code = iLastError.load();
  if (text && len > 0) {
    const char* t = code == 0 ? "" : (iLanguageFlag ? kNotSupportEn : kNotSupportCn);
    snprintf(text, static_cast<size_t>(len), "%s", t);
  }
  return code;
}

int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Connect(int, const char*, uint32_t, int) {
  return notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Disconnect() {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetState() {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetDisconnectCause() {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetPlayType() {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetPlayState() {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetLastError(int len, char* text) {
  return lastError(len, text);
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetDevConnectMode(int*) {
  return notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetMediaStreamCallback(NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK, void*) {
  notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetFileThumbCallback(NPC_F_MPI_MON_FILE_THUMB_CALLBACK, void*) {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK, void*, void*) {
  return 1;
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetRealMediaTransMode(int) {
  notSupported();
}
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchRecFileFromDev(const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*, uint32_t) {
  notSupported();
  return nullptr;
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchColl_Release(NPC_H_MPI_MON_RESULT_LIST) {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(NPC_H_MPI_MON_RESULT_LIST) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(NPC_H_MPI_MON_RESULT_LIST, NPC_S_MPI_MON_REC_FILE*) {
  return notSupported();
}
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryFile(int, int, uint32_t, int, const unsigned char*, int, const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*) {
  notSupported();
  return nullptr;
}
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryFileTimeRange(int, int, uint32_t, int, const unsigned char*, int, const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*) {
  notSupported();
  return nullptr;
}
NPC_H_MPI_MON_RESULT_LIST NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryFileDateRange(int, int, uint32_t, int, const unsigned char*, int, const NPC_S_TD_DATE*, const NPC_S_TD_DATE*) {
  notSupported();
  return nullptr;
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_Release(NPC_H_MPI_MON_RESULT_LIST) {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_MoveFirst(NPC_H_MPI_MON_RESULT_LIST) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFile(NPC_H_MPI_MON_RESULT_LIST, NPC_S_MON_FILE_HEAD_INFO*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFileRange(NPC_H_MPI_MON_RESULT_LIST, NPC_S_MON_FILE_RANGE_INFO*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(NPC_H_MPI_MON_RESULT_LIST, NPC_S_MON_FILE_RECORD_DATE*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Play(int, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Play(int, int, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK, void*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE*, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE*, int, NPC_F_MPI_MON_MEDIA_STREAM_CALLBACK, void*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlayFile(const NPC_S_MPI_MON_REC_FILE*, int, const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*, int, int, int, const unsigned char*, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_Stop(int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PlayControl(int, uint32_t) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PlayBackSpeedControl(int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartTalk(int, int, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartTalkV2(int, int, const unsigned char*, int, int, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartTalkEx(NPC_S_MON_MEDIA_TALK_INFO*, int) {
  return notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StopTalk() {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CtrlTalkEx(int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendVocData(int, const unsigned char*, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendMediaData(int, int, int, const unsigned char*, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendP2PPortData(const unsigned char*, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CtrlMediaStream(int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_OnlyIFrame(int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RequForceIFrame() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SwitchChannel(int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryChannelStreamNo(int*, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetVideoQualityCapList(NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetVideoQualityLevel(int) {
  return notSupported();
}
NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetMediaFrame(int) {
  notSupported();
  return nullptr;
}
NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(int) {
  notSupported();
  return nullptr;
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ReleaseFrameData(NPC_S_MPI_MON_MEDIA_FRAME*) {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetResidualFrameNum(int) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetResidualFrameTimestamp(int) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PtzControl(int, uint32_t, uint32_t, uint32_t, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartRecord() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StopRecord() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CheckRecordState() {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StartGetAlarmInfo() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_StopGetAlarmInfo() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CheckAlarmState() {
  return 0;
}
NPC_S_MPI_MON_ALARM_DATA* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetAlarmInfo(int) {
  notSupported();
  return nullptr;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetAlarmCallback(NPC_F_MPI_MON_ALARM_CALLBACK, void*) {
  return notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(NPC_S_MPI_MON_ALARM_DATA*) {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_StartDown(const char*, int, const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*, uint32_t*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(const NPC_S_TD_DATE_TIME*, const NPC_S_TD_DATE_TIME*, int, int, uint32_t*) {
  return notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_StopDown(uint32_t) {
  notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t) {
  return 0;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t) {
  return 0;
}
NPC_S_MPI_MON_MEDIA_FRAME* NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t, int) {
  notSupported();
  return nullptr;
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ModifyDevPwd(const char*, const char*, const char*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetConfig(int, char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetConfig(int, const void*, int, char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetConfig(int, const void*, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetDefConfig(int, int, char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ImportConfig(const void*, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ExportConfig(char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ComOpen(int, int, int, int, int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ComClose(int, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ComSendData(int, int, const unsigned char*, int) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_AddUser(const char*, const char*, uint32_t, int, const uint32_t*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_DeleteUser(const char*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_GetUserPop(const char*, uint32_t*, int*, uint32_t*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SetUserPop(const char*, uint32_t, int, const uint32_t*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_CallCustomFunc(int, const void*, int, char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryAbility(int, char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_TimerSnapshot(int, char**, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_DevReboot() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_DevClose() {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t*, unsigned char*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_RequestUpgrade(int, int, int, uint32_t*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t, int*) {
  return notSupported();
}
int NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t, const unsigned char*, int) {
  return notSupported();
}
void NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_ReleaseBuf(char*) {
  notSupported();
}
