// Arming, notification and push settings, alarm records and pushed alarms of the account service:
// the requests whose functions begin NPC_F_MPI_MON_CLT_ARM_, their bodies, the readers of their
// answers, and the conversion of the alarm pushes of the account connection into application
// messages.
//
// Every request goes through the account request path (NPC_F_MPI_MON_CLT_CallRequest): the
// login number first in the body ("No Login", 124, before any traffic without one), the client's
// wait-response time-out (the alarm record query waits 30000 ms), the call-failure text (code 6)
// or the result text, and "<name> success!" on success. Device ids and other texts are sent cut
// to one less than their field and NUL-filled. Answers are read only where they reach: a getter
// whose answer is too short for its value, an arming information answer under 2884 bytes and an
// alarm record answer whose length is not 72 + 244 x count fail with "iRespDataLen error"
// (code 1) and hand nothing out.
//
// Threads: every operation may be called from any thread and blocks for at most its wait; the
// record list and its cursor belong to the caller (no locking).
#ifndef KORVEN_CLIENT_MONA_ARM_H
#define KORVEN_CLIENT_MONA_ARM_H

#include <cstddef>
#include <cstdint>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_records.h"
#include "runtime/systime.h"

// ---- Records --------------------------------------------------------------------------------

// Alarm time as the server sends it (8 bytes).
struct NPC_S_MPI_MON_CLT_ALARM_TIME {
  uint16_t usYear;
  uint16_t usMonth;
  uint8_t ucDay;
  uint8_t ucHour;
  uint8_t ucMinute;
  uint8_t ucSecond;
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_ALARM_TIME) == 8, "alarm time is 8 bytes");

// The arming information of a device: the request 0x3021e (login number and device id) and its
// 2884-byte answer in one record, as it travels.
struct NPC_S_MPI_MON_CLT_ARM_NOTIFY {
  int32_t iNotifyType;
  char sNotifyParam[128];
};
struct NPC_S_MPI_MON_CLT_ARM_ACTION {
  int32_t iActionType;
  int32_t iStopType;
  int32_t iPhotoInterval;
  int32_t iValue1;
  int32_t iValue2;
};
constexpr int NPC_D_MPI_MON_CLT_ARM_MAX_NOTIFY = 20;
constexpr int NPC_D_MPI_MON_CLT_ARM_MAX_ACTION = 6;
struct NPC_S_MPI_MON_CLT_ARM_INFO {
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t bArmed;
  uint8_t ucAlarmTypeTable[64];
  int32_t iArmState;
  int32_t iNotifyState;
  int32_t iActionState;
  int32_t iNotifyNum;  // 0..20 once read
  NPC_S_MPI_MON_CLT_ARM_NOTIFY tNotify[NPC_D_MPI_MON_CLT_ARM_MAX_NOTIFY];
  int32_t iActionNum;  // 0..6 once read
  NPC_S_MPI_MON_CLT_ARM_ACTION tAction[NPC_D_MPI_MON_CLT_ARM_MAX_ACTION];
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_ARM_INFO) == 2884, "arming information is 2884 bytes");
KORVEN_MONA_PIN(NPC_S_MPI_MON_CLT_ARM_INFO, bArmed, 36);
KORVEN_MONA_PIN(NPC_S_MPI_MON_CLT_ARM_INFO, iArmState, 104);
KORVEN_MONA_PIN(NPC_S_MPI_MON_CLT_ARM_INFO, iActionState, 112);
KORVEN_MONA_PIN(NPC_S_MPI_MON_CLT_ARM_INFO, tNotify, 120);
KORVEN_MONA_PIN(NPC_S_MPI_MON_CLT_ARM_INFO, iActionNum, 2760);
KORVEN_MONA_PIN(NPC_S_MPI_MON_CLT_ARM_INFO, tAction, 2764);

// The alarm record query (0x30220, 72 bytes), also the head of its answer (the count at 68).
struct NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY {
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t iValue;
  int32_t bIfTimeRange;
  NPC_S_TD_DATE_TIME tFromTime;
  NPC_S_TD_DATE_TIME tToTime;
  int32_t iRecordNum;  // (answer)
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY) == 72, "alarm record query is 72 bytes");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY, tFromTime, 44);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY, iRecordNum, 68);

// One alarm record of the answer (244 bytes).
struct NPC_S_SMP_COM_MONA_ARM_ALARM_RECORD_ENTRY {
  char sAlarmRecordId[32];
  char sDevId[32];
  char sDevName[32];
  int32_t iAlarmType;
  int32_t iAlarmState;
  NPC_S_MPI_MON_CLT_ALARM_TIME tAlarmTime;
  int32_t iValue;
  char sAlarmInfo[128];
};
static_assert(sizeof(NPC_S_SMP_COM_MONA_ARM_ALARM_RECORD_ENTRY) == 244, "alarm record entry is 244 bytes");

// An alarm record as the list hands it out; every text ends inside its field.
struct NPC_S_MPI_MON_CLT_ALARM_RECORD {
  char sAlarmRecordId[32];
  char sDevId[32];
  char sDevName[128];
  int32_t iAlarmType;
  int32_t iAlarmState;
  NPC_S_MPI_MON_CLT_ALARM_TIME tAlarmTime;
  int32_t iValue;
  char sAlarmInfo[128];
};

// ---- Arming and notification ----------------------------------------------------------------

// types: the 64-byte alarm type table (null sends zeros).
int NPC_F_MPI_MON_CLT_ARM_SetAlarm(NPC_H_MPI_MON_CLIENT client, const char* devId, const uint8_t* types);
int NPC_F_MPI_MON_CLT_ARM_CancelAlarm(NPC_H_MPI_MON_CLIENT client, const char* devId);
int NPC_F_MPI_MON_CLT_ARM_SetNotifyParam(NPC_H_MPI_MON_CLIENT client, const char* devId, int type, const char* param);
int NPC_F_MPI_MON_CLT_ARM_CancelNotifyParam(NPC_H_MPI_MON_CLIENT client, const char* devId, int type,
                                            const char* param);
int NPC_F_MPI_MON_CLT_ARM_SetAlarmAction(NPC_H_MPI_MON_CLIENT client, const char* devId, int actionType, int stopType,
                                         int photoInterval, int value1, int value2);
int NPC_F_MPI_MON_CLT_ARM_CancelAlarmAction(NPC_H_MPI_MON_CLIENT client, const char* devId, int actionType);
// The device's arming information; the counts are clamped to 0..20 and 0..6 and the notify
// parameters end inside their fields.
int NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(NPC_H_MPI_MON_CLIENT client, const char* devId, NPC_S_MPI_MON_CLT_ARM_INFO* info);
int NPC_F_MPI_MON_CLT_ARM_ArmCtrl(NPC_H_MPI_MON_CLIENT client, const char* devId, int on);
// types: 64 bytes (null sends zeros).
int NPC_F_MPI_MON_CLT_ARM_SetAlarmEx(NPC_H_MPI_MON_CLIENT client, const char* devId, const uint8_t* types,
                                     const char* text);

// ---- Alarm records --------------------------------------------------------------------------

typedef void* NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST;
// The device's alarm records, between from and to when both are given (else all of them), as a
// list (null on failure).
NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(NPC_H_MPI_MON_CLIENT client,
                                                                           const char* devId, int value,
                                                                           const NPC_S_TD_DATE_TIME* from,
                                                                           const NPC_S_TD_DATE_TIME* to);
void NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list);
// 1 with the next record, 0 at the end or for a null list.
int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list,
                                              NPC_S_MPI_MON_CLT_ALARM_RECORD* record);
void NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list);
int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(NPC_H_MPI_MON_CLIENT client, const char* recordId);
int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(NPC_H_MPI_MON_CLIENT client, int value, const char* devId);
// The second form of the query: query is 36 bytes sent after the login number. On success the
// answer is handed out in *answer (*answerLen bytes; NPC_F_VP_COM_TRANS_ReleaseDataBuf) when
// answer is non-null.
int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(NPC_H_MPI_MON_CLIENT client, const void* query, char** answer,
                                                    int* answerLen);
int NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(NPC_H_MPI_MON_CLIENT client, const char* id,
                                                             const char* text);

// Reads an alarm record answer into a new list (the fuzz target's entry): null when the answer
// is malformed ("iRespDataLen error", 1) or the list cannot be made; the client (may be null)
// gets the last error.
NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST NPC_F_MPI_MON_CLT_ARM_PR_ReadAlarmRecords(NPC_H_MPI_MON_CLIENT client,
                                                                            const void* answer, int len);
// Reads an arming information answer (the fuzz target's entry). 1/0 with the last error.
int NPC_F_MPI_MON_CLT_ARM_PR_ReadArmInfo(NPC_H_MPI_MON_CLIENT client, const void* answer, int len,
                                         NPC_S_MPI_MON_CLT_ARM_INFO* info);

// ---- Client notification and push settings --------------------------------------------------

// language: a buffer of 32 bytes, gets the language text of the answer (at most 31 characters).
int NPC_F_MPI_MON_CLT_ARM_GetNotifyLanguage(NPC_H_MPI_MON_CLIENT client, int value, const char* text, char* language);
int NPC_F_MPI_MON_CLT_ARM_SetNotifyLanguage(NPC_H_MPI_MON_CLIENT client, int value, const char* text,
                                            const char* language);
int NPC_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(NPC_H_MPI_MON_CLIENT client, int* value);
int NPC_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(NPC_H_MPI_MON_CLIENT client, int value);
int NPC_F_MPI_MON_CLT_ARM_UpdateClientToken(NPC_H_MPI_MON_CLIENT client, const char* token);
int NPC_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(NPC_H_MPI_MON_CLIENT client, int* on);
int NPC_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(NPC_H_MPI_MON_CLIENT client, int on);
// Both send the client's push token (the sign-in's client token).
int NPC_F_MPI_MON_CLT_ARM_GetClientPushParam(NPC_H_MPI_MON_CLIENT client, int* value1, int* value2);
int NPC_F_MPI_MON_CLT_ARM_SetClientPushParam(NPC_H_MPI_MON_CLIENT client, int value1, int value2, int value3,
                                             int value4);
// Stores the two values for the push activation (0x3022f) and makes the background login thread
// send it again with them. 1, or 0 for a null client.
int NPC_F_MPI_MON_CLT_ARM_ActivateUserPush(NPC_H_MPI_MON_CLIENT client, int value1, int value2);

// ---- Pushed alarms --------------------------------------------------------------------------

// Converts an alarm push body (0x30407 device alarm, 0x30408 its second form, 0x30409
// announcement, 0x3040a and 0x3040b camera alarms) into an application message of type 7, 8,
// 11, 7 or 7: the body's first 1024 bytes behind the type, zeros after a shorter body (logged),
// every text field terminated inside its field. 1, or 0 for another id or a bad argument.
int NPC_F_MPI_MON_CLT_PR_ParseAlarmPush(uint32_t funcId, const uint8_t* body, int len, NPC_S_MPI_MON_CLT_PUSH_MSG* msg);

#endif
