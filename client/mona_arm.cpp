// Arming, notification and push settings, alarm records and pushed alarms of the account service
// (see mona_arm.h). The bodies are laid out here field by field at their wire offsets; stated
// sizes longer than the fields are filled with zeros, since the server may check the size.
#include "client/mona_arm.h"

#include <cstdio>
#include <cstring>

#include "client/mon_client_data.h"
#include "client/mona_requests.h"
#include "client/vp_com.h"
#include "runtime/list.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

using Client = NPC_H_MPI_MON_CLIENT;

// Passed only to the alarm record query, whose answer grows by 244 bytes per record; every other
// request here goes through the plain call.
constexpr int kRecordQueryWaitMs = 30000;

void setError(Client c, int code, const char* en, const char* zh = nullptr) {
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, code, en, zh);
}

// A null client is reported with code 12 on a null handle; callers return 0 or null at once.
bool checkClient(Client c) {
  if (c) return true;
  setError(nullptr, 12, "Param Error: in_hMonClient");
  return false;
}

// Returns 0 so a caller can fail with return respLenError(c), or pair it with nullptr through the
// comma operator.
int respLenError(Client c) {
  setError(c, 1, "iRespDataLen error");
  return 0;
}

// A text into a field at off of the body: at most size - 1 bytes, NUL-filled.
void putText(uint8_t* body, int off, int size, const char* text) {
  // The whole field is cleared first, so a short or null text leaves zeros behind it rather than
  // earlier bytes of the body.
  memset(body + off, 0, static_cast<size_t>(size));
  // Example: a 40-character device id in the 32-byte field at 4 keeps its first 31 characters, and
  // byte 35 of the body stays 0.
  if (text) NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(body + off), static_cast<size_t>(size), text, size - 1);
}

// Written in host byte order through memcpy, since the body is a byte array with no alignment for
// an int32.
void putInt(uint8_t* body, int off, int32_t v) { memcpy(body + off, &v, 4); }

// Callers read only offsets that the answer's checked length covers, for example 4 in an 8-byte
// answer.
int32_t getInt(const char* data, int off) {
  int32_t v;
  memcpy(&v, data + off, 4);
  return v;
}

// A fixed text field of a received record, terminated inside it.
template <size_t N>
void endText(char (&field)[N]) {
  // Sets the last byte whatever came before it, so a full 32-byte field yields at most 31
  // characters.
  field[N - 1] = 0;
}

// Sends a table request whose answer is not read.
int send(Client c, uint32_t msgId, uint8_t* body, int len) {
  // With null answer pointers no answer data is handed out; the result is the call's 1 or 0.
  return NPC_F_MPI_MON_CLT_CallRequest(c, msgId, body, len, nullptr, nullptr);
}

// Sends a table request and hands the answer out when it holds at least need bytes; a shorter
// answer fails with "iRespDataLen error" (1) and is released.
int sendRead(Client c, uint32_t msgId, uint8_t* body, int len, int need, char** ans, int* ansLen) {
  // A failed call has already set its own error, which is kept.
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, msgId, body, len, ans, ansLen)) return 0;
  // A missing answer counts as too short. Example: getValue needs 8 bytes, so a 6-byte answer is
  // released and the call fails with code 1.
  if (!*ans || *ansLen < need) {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(*ans);
    *ans = nullptr;
    return respLenError(c);
  }
  // On success the caller owns *ans and must release it with NPC_F_VP_COM_TRANS_ReleaseDataBuf.
  return 1;
}

bool devIdOk(Client c, const char* devId) {
  // An empty id is refused like a null one.
  if (devId && devId[0]) return true;
  setError(c, 12, "Param Error: in_pDevId");
  return false;
}

// The login number, device id (32) and an int32: the shape of several requests (40 bytes).
int devValue(Client c, uint32_t msgId, const char* devId, int value) {
  // Layout: bytes 0..3 left zero for the login number, 4..35 the device id, 36..39 the value.
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  uint8_t b[40] = {};
  putText(b, 4, 32, devId);
  putInt(b, 36, value);
  return send(c, msgId, b, sizeof b);
}

int notifyParam(Client c, uint32_t msgId, const char* devId, int type, const char* param) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  // 168 = 4 + 32 + 4 + 128: login number, device id, type, then the parameter cut to 127
  // characters; set and cancel differ only in message id.
  uint8_t b[168] = {};
  putText(b, 4, 32, devId);
  putInt(b, 36, type);
  putText(b, 40, 128, param);
  return send(c, msgId, b, sizeof b);
}

// A getter of one int32 at offset 4 (8-byte body).
int getValue(Client c, uint32_t msgId, int* value) {
  if (!checkClient(c)) return 0;
  // The request carries only the zeroed login number field and zeros; the answer must hold at
  // least 8 bytes, and a null value pointer still sends it.
  uint8_t b[8] = {};
  char* ans = nullptr;
  int ansLen = 0;
  if (!sendRead(c, msgId, b, sizeof b, 8, &ans, &ansLen)) return 0;
  if (value) *value = getInt(ans, 4);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return 1;
}

int setValue(Client c, uint32_t msgId, int value) {
  if (!checkClient(c)) return 0;
  uint8_t b[8] = {};
  putInt(b, 4, value);
  return send(c, msgId, b, sizeof b);
}

void clientToken(Client c, uint8_t* body, int off) {
  // tAccount.tLock is held only for the copy, so the request itself is sent without holding it.
  std::lock_guard<std::mutex> lk(c->tAccount.tLock);
  // The 128-byte field keeps at most 127 characters of the token.
  putText(body, off, 128, c->tAccount.tIn.sClientToken);
}

}  // namespace

// ==== Arming and notification ===================================================================

int NPC_F_MPI_MON_CLT_ARM_SetAlarm(NPC_H_MPI_MON_CLIENT c, const char* devId, const uint8_t* types) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  // 100 = 4 + 32 + 64: login number, device id, alarm type table.
  uint8_t b[100] = {};
  putText(b, 4, 32, devId);
  // Exactly 64 bytes are read from types, so a non-null pointer must reach that far.
  if (types) memcpy(b + 36, types, 64);
  return send(c, 0x30218, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_CancelAlarm(NPC_H_MPI_MON_CLIENT c, const char* devId) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  // Same 100-byte shape as SetAlarm with the type table left zero.
  uint8_t b[100] = {};
  putText(b, 4, 32, devId);
  return send(c, 0x30219, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_SetNotifyParam(NPC_H_MPI_MON_CLIENT c, const char* devId, int type, const char* param) {
  return notifyParam(c, 0x3021a, devId, type, param);
}

int NPC_F_MPI_MON_CLT_ARM_CancelNotifyParam(NPC_H_MPI_MON_CLIENT c, const char* devId, int type, const char* param) {
  return notifyParam(c, 0x3021b, devId, type, param);
}

int NPC_F_MPI_MON_CLT_ARM_SetAlarmAction(NPC_H_MPI_MON_CLIENT c, const char* devId, int actionType, int stopType,
                                         int photoInterval, int value1, int value2) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  uint8_t b[56] = {};
  putText(b, 4, 32, devId);
  // Same order as the fields of NPC_S_MPI_MON_CLT_ARM_ACTION, written from offset 36 to 55.
  const int32_t v[5] = {actionType, stopType, photoInterval, value1, value2};
  memcpy(b + 36, v, sizeof v);
  return send(c, 0x3021c, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_CancelAlarmAction(NPC_H_MPI_MON_CLIENT c, const char* devId, int actionType) {
  return devValue(c, 0x3021d, devId, actionType);
}

int NPC_F_MPI_MON_CLT_ARM_PR_ReadArmInfo(NPC_H_MPI_MON_CLIENT c, const void* answer, int len,
                                         NPC_S_MPI_MON_CLT_ARM_INFO* info) {
  // Only a minimum length is checked; bytes past 2884 are ignored.
  if (!answer || !info || len < static_cast<int>(sizeof *info)) return respLenError(c);
  // Working on a copy reads an answer of any alignment and leaves *info unwritten until every
  // fix-up is done.
  NPC_S_MPI_MON_CLT_ARM_INFO r;
  memcpy(&r, answer, sizeof r);
  endText(r.sDevId);
  // Example: a count of 25 becomes 20 and -3 becomes 0, so a loop over tNotify up to iNotifyNum
  // stays within the array; iActionNum is held to 6 the same way.
  if (r.iNotifyNum < 0) r.iNotifyNum = 0;
  if (r.iNotifyNum > NPC_D_MPI_MON_CLT_ARM_MAX_NOTIFY) r.iNotifyNum = NPC_D_MPI_MON_CLT_ARM_MAX_NOTIFY;
  if (r.iActionNum < 0) r.iActionNum = 0;
  if (r.iActionNum > NPC_D_MPI_MON_CLT_ARM_MAX_ACTION) r.iActionNum = NPC_D_MPI_MON_CLT_ARM_MAX_ACTION;
  for (NPC_S_MPI_MON_CLT_ARM_NOTIFY& n : r.tNotify) endText(n.sNotifyParam);
  *info = r;
  return 1;
}

int NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(NPC_H_MPI_MON_CLIENT c, const char* devId, NPC_S_MPI_MON_CLT_ARM_INFO* info) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  if (!info) return setError(c, 12, "Param Error: out_pArmInfo"), 0;
  // Only the device id is filled here; the rest of the 2884-byte record goes out as zeros.
  NPC_S_MPI_MON_CLT_ARM_INFO b;
  memset(&b, 0, sizeof b);
  putText(reinterpret_cast<uint8_t*>(&b), 4, 32, devId);
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x3021e, &b, sizeof b, &ans, &ansLen)) return 0;
  const int ok = NPC_F_MPI_MON_CLT_ARM_PR_ReadArmInfo(c, ans, ansLen, info);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return ok;
}

int NPC_F_MPI_MON_CLT_ARM_ArmCtrl(NPC_H_MPI_MON_CLIENT c, const char* devId, int on) {
  return devValue(c, 0x3021f, devId, on);
}

int NPC_F_MPI_MON_CLT_ARM_SetAlarmEx(NPC_H_MPI_MON_CLIENT c, const char* devId, const uint8_t* types,
                                     const char* text) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  // 4 + 32 + 64 + 128 = 228 bytes are filled; bytes 228..291 stay zero.
  uint8_t b[292] = {};
  putText(b, 4, 32, devId);
  if (types) memcpy(b + 36, types, 64);
  putText(b, 100, 128, text);
  return send(c, 0x30226, b, sizeof b);
}

// ==== Alarm records =============================================================================

NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST NPC_F_MPI_MON_CLT_ARM_PR_ReadAlarmRecords(NPC_H_MPI_MON_CLIENT c,
                                                                            const void* answer, int len) {
  using Head = NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY;
  using Entry = NPC_S_SMP_COM_MONA_ARM_ALARM_RECORD_ENTRY;
  // A null answer or one shorter than the 72-byte head fails before the count is read.
  if (!answer || len < static_cast<int>(sizeof(Head))) return respLenError(c), nullptr;
  const auto* data = static_cast<const uint8_t*>(answer);
  int32_t count;
  // Example: a count of 2 needs exactly 72 + 2 × 244 = 560 bytes; 559 or 561 fail.
  memcpy(&count, data + offsetof(Head, iRecordNum), 4);
  // The count is checked in 64 bits: a huge one must not wrap to the answer's length.
  if (count < 0 || static_cast<int64_t>(sizeof(Head)) + int64_t{count} * static_cast<int64_t>(sizeof(Entry)) !=
                       static_cast<int64_t>(len))
    return respLenError(c), nullptr;
  // A count of 0 with a 72-byte answer yields an empty list, not null.
  void* list = NPC_F_TOOLS_LIST_CreateList();
  if (!list) return setError(c, 1, "NPC_F_TOOLS_LIST_CreateList fail"), nullptr;
  for (int32_t i = 0; i < count; ++i) {
    Entry e;
    // Entry i starts at 72 + 244 × i, which the exact length check keeps inside the answer.
    memcpy(&e, data + sizeof(Head) + static_cast<size_t>(i) * sizeof e, sizeof e);
    NPC_S_MPI_MON_CLT_ALARM_RECORD r;
    // Zeroed so bytes a text does not reach are 0; the device name goes into a 128-byte field from
    // a 32-byte one.
    memset(&r, 0, sizeof r);
    NPC_F_TEXT_CopyRaw(r.sAlarmRecordId, sizeof r.sAlarmRecordId, e.sAlarmRecordId, sizeof e.sAlarmRecordId);
    NPC_F_TEXT_CopyRaw(r.sDevId, sizeof r.sDevId, e.sDevId, sizeof e.sDevId);
    NPC_F_TEXT_CopyRaw(r.sDevName, sizeof r.sDevName, e.sDevName, sizeof e.sDevName);
    r.iAlarmType = e.iAlarmType;
    r.iAlarmState = e.iAlarmState;
    r.tAlarmTime = e.tAlarmTime;
    r.iValue = e.iValue;
    NPC_F_TEXT_CopyRaw(r.sAlarmInfo, sizeof r.sAlarmInfo, e.sAlarmInfo, sizeof e.sAlarmInfo);
    // On failure the partly built list is released, so the caller never gets a partial list.
    if (!NPC_F_TOOLS_LIST_AddData(list, &r, sizeof r)) {
      NPC_F_TOOLS_LIST_ReleaseList(list);
      return setError(c, 1, "NPC_F_TOOLS_LIST_AddData fail"), nullptr;
    }
  }
  NPC_F_TOOLS_LIST_MoveFirst(list);
  return list;
}

NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(NPC_H_MPI_MON_CLIENT c, const char* devId,
                                                                           int value, const NPC_S_TD_DATE_TIME* from,
                                                                           const NPC_S_TD_DATE_TIME* to) {
  if (!checkClient(c) || !devIdOk(c, devId)) return nullptr;
  NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY b;
  memset(&b, 0, sizeof b);
  putText(reinterpret_cast<uint8_t*>(&b), 4, 32, devId);
  b.iValue = value;
  // With only one bound given, no range is sent at all and bIfTimeRange stays 0.
  if (from && to) {
    b.bIfTimeRange = 1;
    b.tFromTime = *from;
    b.tToTime = *to;
  }
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequestWait(c, 0x30220, &b, sizeof b, &ans, &ansLen, kRecordQueryWaitMs)) return nullptr;
  NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list = NPC_F_MPI_MON_CLT_ARM_PR_ReadAlarmRecords(c, ans, ansLen);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return list;
}

void NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list) {
  if (list) NPC_F_TOOLS_LIST_MoveFirst(list);
}

int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list,
                                              NPC_S_MPI_MON_CLT_ALARM_RECORD* record) {
  if (!list || !record) return 0;
  int len = 0;
  const void* node = NPC_F_TOOLS_LIST_QueryNextNode(list, &len);
  // A node whose length is not a record's ends the walk like the end of the list.
  if (!node || len != static_cast<int>(sizeof *record)) return 0;
  memcpy(record, node, sizeof *record);
  return 1;
}

void NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list) {
  if (list) NPC_F_TOOLS_LIST_ReleaseList(list);
}

int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(NPC_H_MPI_MON_CLIENT c, const char* recordId) {
  if (!checkClient(c)) return 0;
  if (!recordId || !recordId[0]) return setError(c, 12, "Param Error: in_pAlarmRecordId"), 0;
  // 36 = 4 + 32: login number and record id.
  uint8_t b[36] = {};
  putText(b, 4, 32, recordId);
  return send(c, 0x30221, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(NPC_H_MPI_MON_CLIENT c, int value, const char* devId) {
  if (!checkClient(c) || !devIdOk(c, devId)) return 0;
  uint8_t b[40] = {};
  // Unlike devValue, the value comes first at 4 and the device id follows at 8..39.
  putInt(b, 4, value);
  putText(b, 8, 32, devId);
  return send(c, 0x30227, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(NPC_H_MPI_MON_CLIENT c, const void* query, char** answer,
                                                    int* answerLen) {
  if (!checkClient(c)) return 0;
  if (!query) return setError(c, 12, "Param Error: in_pQuery"), 0;
  uint8_t b[40] = {};
  // Exactly 36 bytes are read from query and copied unchanged; the answer is handed out without
  // any length check.
  memcpy(b + 4, query, 36);
  return NPC_F_MPI_MON_CLT_CallRequest(c, 0x30222, b, sizeof b, answer, answerLen);
}

int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(NPC_H_MPI_MON_CLIENT c, const char* id,
                                                             const char* text) {
  if (!checkClient(c)) return 0;
  if (!id || !id[0]) return setError(c, 12, "Param Error: in_pId"), 0;
  // 100 = 4 + 32 + 64; the text keeps at most 63 characters.
  uint8_t b[100] = {};
  putText(b, 4, 32, id);
  putText(b, 36, 64, text);
  return send(c, 0x30223, b, sizeof b);
}

// ==== Client notification and push settings =====================================================

int NPC_F_MPI_MON_CLT_ARM_GetNotifyLanguage(NPC_H_MPI_MON_CLIENT c, int value, const char* text, char* language) {
  if (!checkClient(c)) return 0;
  if (!language) return setError(c, 12, "Param Error: out_pLanguage"), 0;
  // Filled bytes: value at 4, text at 8..135; the language field 136..167 and bytes 168..231 stay
  // zero.
  uint8_t b[232] = {};
  putInt(b, 4, value);
  putText(b, 8, 128, text);
  char* ans = nullptr;
  int ansLen = 0;
  // The answer must reach the end of the language field, 136 + 32 = 168 bytes.
  if (!sendRead(c, 0x30224, b, sizeof b, 136 + 32, &ans, &ansLen)) return 0;
  NPC_F_TEXT_CopyRaw(language, 32, ans + 136, 32);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return 1;
}

int NPC_F_MPI_MON_CLT_ARM_SetNotifyLanguage(NPC_H_MPI_MON_CLIENT c, int value, const char* text,
                                            const char* language) {
  if (!checkClient(c)) return 0;
  uint8_t b[232] = {};
  putInt(b, 4, value);
  putText(b, 8, 128, text);
  putText(b, 136, 32, language);
  return send(c, 0x30225, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(NPC_H_MPI_MON_CLIENT c, int* value) {
  return getValue(c, 0x30228, value);
}

int NPC_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(NPC_H_MPI_MON_CLIENT c, int value) {
  return setValue(c, 0x30229, value);
}

int NPC_F_MPI_MON_CLT_ARM_UpdateClientToken(NPC_H_MPI_MON_CLIENT c, const char* token) {
  if (!checkClient(c)) return 0;
  // Only null is refused; unlike device ids, an empty token is sent.
  if (!token) return setError(c, 12, "Param Error: in_pToken"), 0;
  uint8_t b[132] = {};
  putText(b, 4, 128, token);
  return send(c, 0x3022a, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(NPC_H_MPI_MON_CLIENT c, int* on) { return getValue(c, 0x3022b, on); }

int NPC_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(NPC_H_MPI_MON_CLIENT c, int on) { return setValue(c, 0x3022c, on); }

int NPC_F_MPI_MON_CLT_ARM_GetClientPushParam(NPC_H_MPI_MON_CLIENT c, int* value1, int* value2) {
  if (!checkClient(c)) return 0;
  // 140 = 4 + 128-byte token + 8 bytes left zero; the answer must be at least 140 bytes, with the
  // two values right after the token at 132 and 136.
  uint8_t b[140] = {};
  clientToken(c, b, 4);
  char* ans = nullptr;
  int ansLen = 0;
  if (!sendRead(c, 0x3022d, b, sizeof b, 140, &ans, &ansLen)) return 0;
  if (value1) *value1 = getInt(ans, 132);
  if (value2) *value2 = getInt(ans, 136);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return 1;
}

int NPC_F_MPI_MON_CLT_ARM_SetClientPushParam(NPC_H_MPI_MON_CLIENT c, int value1, int value2, int value3, int value4) {
  if (!checkClient(c)) return 0;
  // 148 = 4 + 128 + 4 × 4; the four values start at 132.
  uint8_t b[148] = {};
  clientToken(c, b, 4);
  const int32_t v[4] = {value1, value2, value3, value4};
  memcpy(b + 132, v, sizeof v);
  return send(c, 0x3022e, b, sizeof b);
}

int NPC_F_MPI_MON_CLT_ARM_ActivateUserPush(NPC_H_MPI_MON_CLIENT c, int value1, int value2) {
  if (!checkClient(c)) return 0;
  {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    c->tAccount.iPushValue1 = value1;
    c->tAccount.iPushValue2 = value2;
  }
  // Cleared after the values are stored and the lock released, so a thread that sees it cleared
  // and then takes the lock finds the new values.
  c->tAccount.bPushSent.store(false);
  return 1;
}

// ==== Pushed alarms =============================================================================

namespace {

// Text fields of each message type as (offset, size) from the message body (the record's
// offset less the 4-byte type).
struct TextField {
  int iOffset;
  int iSize;
};
// Type 7: device id, device name, alarm information; a camera alarm adds the camera id in
// front, and its second form a further text behind that.
constexpr TextField kAlarmTexts[] = {{68, 32}, {100, 128}, {248, 128}};
// Camera alarm forms: the camera id at 0, and in the second form a further 32-byte text at 32.
constexpr TextField kCameraAlarmTexts[] = {{0, 32}, {68, 32}, {100, 128}, {248, 128}};
constexpr TextField kCameraAlarmV2Texts[] = {{0, 32}, {32, 32}, {68, 32}, {100, 128}, {248, 128}};
// Type 8: three texts, alarm information, four further texts.
constexpr TextField kAlarmV2Texts[] = {{0, 32}, {32, 32}, {64, 128}, {212, 128},
                                       {348, 32}, {380, 32}, {412, 20}, {432, 68}};
// Type 11: the announcement text.
constexpr TextField kNoticeTexts[] = {{0, 1024}};

}  // namespace

int NPC_F_MPI_MON_CLT_PR_ParseAlarmPush(uint32_t funcId, const uint8_t* body, int len, NPC_S_MPI_MON_CLT_PUSH_MSG* m) {
  // A zero length with a null body is accepted and gives an all-zero body.
  if (!m || len < 0 || (len > 0 && !body)) return 0;
  const TextField* texts;
  size_t textNum;
  int type;
  switch (funcId) {
    case NPC_D_MONA_PUSH_DEV_ALARM:
      type = NPC_D_MPI_MON_CLT_MSG_ALARM;
      texts = kAlarmTexts;
      textNum = sizeof kAlarmTexts / sizeof kAlarmTexts[0];
      break;
    case NPC_D_MONA_PUSH_CAMERA_ALARM:
      type = NPC_D_MPI_MON_CLT_MSG_ALARM;
      texts = kCameraAlarmTexts;
      textNum = sizeof kCameraAlarmTexts / sizeof kCameraAlarmTexts[0];
      break;
    case NPC_D_MONA_PUSH_CAMERA_ALARM_V2:
      type = NPC_D_MPI_MON_CLT_MSG_ALARM;
      texts = kCameraAlarmV2Texts;
      textNum = sizeof kCameraAlarmV2Texts / sizeof kCameraAlarmV2Texts[0];
      break;
    case NPC_D_MONA_PUSH_DEV_ALARM_V2:
      type = NPC_D_MPI_MON_CLT_MSG_ALARM_V2;
      texts = kAlarmV2Texts;
      textNum = sizeof kAlarmV2Texts / sizeof kAlarmV2Texts[0];
      break;
    case NPC_D_MONA_PUSH_NOTICE:
      type = NPC_D_MPI_MON_CLT_MSG_NOTICE;
      texts = kNoticeTexts;
      textNum = 1;
      break;
    default:
      return 0;
  }
  memset(m, 0, sizeof *m);
  m->iMsgType = type;
  // Example: a 300-byte notice keeps 300 bytes and is logged; a 2000-byte body keeps its first
  // 1024 bytes without a log line.
  const size_t kept = static_cast<size_t>(len) < sizeof m->ucBody ? static_cast<size_t>(len) : sizeof m->ucBody;
  if (kept > 0) memcpy(m->ucBody, body, kept);
  // A short push keeps what came (an announcement may carry only its text); the rest is zero.
  if (kept < sizeof m->ucBody)
    NPC_F_LOG_SR_WriteLogF("NPC_F_MPI_MON_CLT_PR_ParseAlarmPush 0x%x short body: %d bytes.", funcId, len);
  // Each text's last byte is zeroed whether or not the body reached it; for {248, 128} that is
  // byte 375, and the notice's {0, 1024} zeroes byte 1023.
  for (size_t i = 0; i < textNum; ++i) m->ucBody[texts[i].iOffset + texts[i].iSize - 1] = 0;
  return 1;
}
