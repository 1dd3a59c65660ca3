// Arming, alarm records, notification and push settings, the pushed messages and the alarm
// receive server of com.stream.Korven and NewAllStreamParser.
//
// The two 1028-byte message records the binding keeps (tPushMsgData: the last message
// CLTGetPushMsg took; out_pPushMsgData: the last one getAlarmServerMsg took) are read by one
// reader of the alarm message record (AlarmMsg below), shared by CLTGetModifyNode,
// CLTGetPushAlarmInfo, CLTGetPushReLoginNotify and getAlarmServerMsg. Both records are written
// and copied out under one lock, so a CLTGetPushMsg on one thread never hands half a record to a
// reader on another; the Java objects are filled from the copy, outside the lock.
#include <jni.h>

#include <cstring>
#include <mutex>

#include "client/alarm_srv.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_arm.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"

// The last pushed message of the account connection and the last message of an alarm receive
// server, guarded by pushLock().
NPC_S_MPI_MON_CLT_PUSH_MSG tPushMsgData{};
NPC_S_MPI_MON_CLT_PUSH_MSG out_pPushMsgData{};

namespace {

std::mutex& pushLock() {
  static std::mutex m;
  return m;
}

NPC_S_MPI_MON_CLT_PUSH_MSG lastPush() {
  std::lock_guard<std::mutex> lk(pushLock());
  return tPushMsgData;
}

NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }
NPC_H_MPI_MON_ALARM_RECV_SRV alarmServer(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA>(h); }

// A list handle as applications hold it: 0, and -1 (the failure value of CLTAlarmRecordQuery,
// which applications test for), are no list.
NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST recordList(jlong h) {
  return h == 0 || h == -1 ? nullptr : NPC_F_JNI_FromHandle<void>(h);
}

// A text argument as UTF-8, cut at a character boundary to N - 1 bytes (the request field it
// goes into, less its terminator) and zero-filled: a null string is an empty text.
template <size_t N>
struct Text {
  char s[N] = {};
  Text(JNIEnv* env, jstring t) { jstringToChar(env, t, s, static_cast<int>(N)); }
  operator const char*() const { return s; }
};
using DevId = Text<32>;

jint booleanStyle(int ok) { return ok ? 1 : 0; }

// Appends v in decimal with at least minDigits digits (v < 100000).
char* putNumber(char* p, unsigned v, int minDigits) {
  char d[5];
  int n = 0;
  do {
    d[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 5);
  while (n < minDigits) d[n++] = '0';
  while (n) *p++ = d[--n];
  return p;
}

// The alarm time as "%d-%02d-%02d %02d:%02d:%02d" ("2026-12-14 09:05:03"), written by hand: it
// runs once per record of a walk. The widest form (65535-65535-255 255:255:255) fits 32 bytes.
void formatTime(const NPC_S_MPI_MON_CLT_ALARM_TIME& t, char out[32]) {
  char* p = putNumber(out, t.usYear, 1);
  *p++ = '-';
  p = putNumber(p, t.usMonth, 2);
  *p++ = '-';
  p = putNumber(p, t.ucDay, 2);
  *p++ = ' ';
  p = putNumber(p, t.ucHour, 2);
  *p++ = ':';
  p = putNumber(p, t.ucMinute, 2);
  *p++ = ':';
  p = putNumber(p, t.ucSecond, 2);
  *p = '\0';
}

// ---- The alarm message record ------------------------------------------------------------------
// Offsets from the record's start (the 32-bit type, then the 1024-byte body).

constexpr size_t kAlarmDevId = 72;      // 32
constexpr size_t kAlarmDevName = 104;   // 128
constexpr size_t kAlarmType = 232;      // int32
constexpr size_t kAlarmTime = 236;      // 8
constexpr size_t kAlarmState = 248;     // int32
constexpr size_t kAlarmInfo = 252;      // 128
constexpr size_t kAlarmParam1 = 380;    // int32
constexpr size_t kAlarmParam2 = 384;    // int32
constexpr size_t kFirstValue = 4;       // int32: node id (5), reason (10)
constexpr size_t kNodeRecord = 8;       // the node of type 4, behind its int32 flag
constexpr size_t kNoticeText = 4;       // 1024
constexpr int kNoticeParam1 = 11;       // dwParam1 of an announcement

static_assert(kAlarmParam2 + 4 <= sizeof(NPC_S_MPI_MON_CLT_PUSH_MSG), "alarm fields inside the record");
static_assert(kNodeRecord + sizeof(NPC_S_MPI_MON_DEV_NODE) <= sizeof(NPC_S_MPI_MON_CLT_PUSH_MSG),
              "pushed node inside the record");

// Reads the fields of one record copy; every offset above lies inside the record, so nothing
// reads past it, and texts are taken only up to the end of their field.
class AlarmMsg {
 public:
  explicit AlarmMsg(const NPC_S_MPI_MON_CLT_PUSH_MSG& m) : m_msg(m) {}
  int type() const { return m_msg.iMsgType; }
  int32_t i32(size_t at) const {
    int32_t v;
    memcpy(&v, bytes() + at, sizeof v);
    return v;
  }
  const char* text(size_t at) const { return reinterpret_cast<const char*>(bytes() + at); }
  NPC_S_MPI_MON_DEV_NODE node() const {
    NPC_S_MPI_MON_DEV_NODE n;
    memcpy(&n, bytes() + kNodeRecord, sizeof n);
    return n;
  }
  NPC_S_MPI_MON_CLT_ALARM_TIME time() const {
    NPC_S_MPI_MON_CLT_ALARM_TIME t;
    memcpy(&t, bytes() + kAlarmTime, sizeof t);
    return t;
  }

  // Type 7: the alarm's fields; type 11: the announcement's text and dwParam1 11. Other types
  // leave the object alone.
  void fillAlarm(JNIEnv* env, jobject o) const {
    NPC_C_JNI_Fields f(env, o);
    if (type() == NPC_D_MPI_MON_CLT_MSG_NOTICE) {
      f.SetText("sAlarmInfo", text(kNoticeText), sizeof m_msg.ucBody);
      f.SetInt("dwParam1", kNoticeParam1);
      return;
    }
    if (type() != NPC_D_MPI_MON_CLT_MSG_ALARM) return;
    char when[32];
    formatTime(time(), when);
    f.SetText("sDevId", text(kAlarmDevId), 32);
    f.SetText("sDevName", text(kAlarmDevName), 128);
    f.SetInt("iAlarmType", i32(kAlarmType));
    f.SetString("tAlarmTime", when);
    f.SetInt("iAlarmState", i32(kAlarmState));
    f.SetText("sAlarmInfo", text(kAlarmInfo), 128);
    f.SetInt("dwParam1", i32(kAlarmParam1));
    f.SetInt("dwParam2", i32(kAlarmParam2));
  }

  // Type 5: dwNodeId; type 4: the node's fields. Other types leave the object alone.
  void fillNode(JNIEnv* env, jobject o) const {
    if (type() == NPC_D_MPI_MON_CLT_MSG_NODE_DEL) {
      BS_SetObjectFieldValue_Int(env, o, "dwNodeId", i32(kFirstValue));
    } else if (type() == NPC_D_MPI_MON_CLT_MSG_NODE) {
      NPC_F_JNI_PR_FillNode(env, o, node(), -1);
    }
  }

 private:
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(&m_msg); }
  NPC_S_MPI_MON_CLT_PUSH_MSG m_msg;
};

}  // namespace

void NPC_F_JNI_PR_SetPushMsg(const NPC_S_MPI_MON_CLT_PUSH_MSG& msg) {
  std::lock_guard<std::mutex> lk(pushLock());
  tPushMsgData = msg;
}

// ---- Arming and notification --------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMSetAlarm(JNIEnv* env, jobject, jlong h, jstring devId,
                                                             jstring types) {
  if (!h) return 0;
  const Text<65> table(env, types);  // the 64-byte table, zero-filled past the text
  return booleanStyle(
      NPC_F_MPI_MON_CLT_ARM_SetAlarm(client(h), DevId(env, devId), reinterpret_cast<const uint8_t*>(table.s)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMSetAlarmEx(JNIEnv* env, jobject, jlong h, jstring devId,
                                                               jstring types, jstring text) {
  if (!h) return 0;
  const Text<65> table(env, types);
  return booleanStyle(NPC_F_MPI_MON_CLT_ARM_SetAlarmEx(client(h), DevId(env, devId),
                                                       reinterpret_cast<const uint8_t*>(table.s), Text<128>(env, text)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMCancelAlarm(JNIEnv* env, jobject, jlong h, jstring devId) {
  if (!h) return 0;
  return booleanStyle(NPC_F_MPI_MON_CLT_ARM_CancelAlarm(client(h), DevId(env, devId)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMSetNotifyParam(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                   jint type, jstring param) {
  if (!h) return 0;
  return booleanStyle(NPC_F_MPI_MON_CLT_ARM_SetNotifyParam(client(h), DevId(env, devId), type, Text<128>(env, param)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMCancelNotifyParam(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                      jint type, jstring param) {
  if (!h) return 0;
  return booleanStyle(
      NPC_F_MPI_MON_CLT_ARM_CancelNotifyParam(client(h), DevId(env, devId), type, Text<128>(env, param)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMSetAlarmAction(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                   jint actionType, jint stopType, jint photo,
                                                                   jint value1, jint value2) {
  if (!h) return 0;
  return booleanStyle(NPC_F_MPI_MON_CLT_ARM_SetAlarmAction(client(h), DevId(env, devId), actionType, stopType, photo,
                                                           value1, value2));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTARMCancelAlarmAction(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                      jint actionType) {
  if (!h) return 0;
  return booleanStyle(NPC_F_MPI_MON_CLT_ARM_CancelAlarmAction(client(h), DevId(env, devId), actionType));
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTARMArmQueryArmInfo(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                      jobject info) {
  if (!h || !info) return nullptr;
  NPC_S_MPI_MON_CLT_ARM_INFO a;
  memset(&a, 0, sizeof a);
  if (!NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(client(h), DevId(env, devId), &a)) return nullptr;
  // The library hands the counts out clamped to the tables; clamp again so that this reader
  // stands on its own.
  const int notifyNum = a.iNotifyNum < 0 ? 0 : a.iNotifyNum > NPC_D_MPI_MON_CLT_ARM_MAX_NOTIFY ? NPC_D_MPI_MON_CLT_ARM_MAX_NOTIFY : a.iNotifyNum;
  const int actionNum = a.iActionNum < 0 ? 0 : a.iActionNum > NPC_D_MPI_MON_CLT_ARM_MAX_ACTION ? NPC_D_MPI_MON_CLT_ARM_MAX_ACTION : a.iActionNum;
  NPC_C_JNI_Fields f(env, info);
  f.SetBoolean("bIfSetAlarm", a.bArmed);
  f.SetText("sAlarmTypeTable", reinterpret_cast<const char*>(a.ucAlarmTypeTable), sizeof a.ucAlarmTypeTable);
  f.SetInt("iArmState", a.iArmState);
  f.SetInt("iNotifyState", a.iNotifyState);
  f.SetInt("iActionState", a.iActionState);
  f.SetInt("iNotifyNum", notifyNum);
  // The Java class has six notify slots: the first six entries, those beyond the count 0 and "".
  static const char* const kTypes[] = {"iNotifyType_1", "iNotifyType_2", "iNotifyType_3",
                                       "iNotifyType_4", "iNotifyType_5", "iNotifyType_6"};
  static const char* const kParams[] = {"sNotifyParam_1", "sNotifyParam_2", "sNotifyParam_3",
                                        "sNotifyParam_4", "sNotifyParam_5", "sNotifyParam_6"};
  for (int i = 0; i < 6; ++i) {
    const bool set = i < notifyNum;
    f.SetInt(kTypes[i], set ? a.tNotify[i].iNotifyType : 0);
    f.SetText(kParams[i], set ? a.tNotify[i].sNotifyParam : "", set ? sizeof a.tNotify[i].sNotifyParam : 0);
  }
  f.SetInt("iActionNum", actionNum);
  NPC_S_MPI_MON_CLT_ARM_ACTION first{};
  if (actionNum > 0) first = a.tAction[0];
  f.SetInt("iActionType", first.iActionType);
  f.SetInt("iStopType", first.iStopType);
  f.SetInt("iPhotoSpaceTime", first.iPhotoInterval);
  f.SetInt("iActionValue1", first.iValue1);
  f.SetInt("iActionValue2", first.iValue2);
  return info;
}

// ---- Alarm records ------------------------------------------------------------------------------

namespace {

// A time object's six int fields.
NPC_S_TD_DATE_TIME readTime(JNIEnv* env, jobject o) {
  NPC_S_TD_DATE_TIME t;
  memset(&t, 0, sizeof t);
  t.iYear = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, o, "year"));
  t.iMonth = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, o, "month"));
  t.iDay = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, o, "day"));
  t.iHour = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, o, "hour"));
  t.iMinute = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, o, "minute"));
  t.iSecond = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, o, "second"));
  return t;
}

}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CLTAlarmRecordQuery(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                  jobject from, jobject to, jint value) {
  if (!h || !devId || !from || !to) return -1;
  const NPC_S_TD_DATE_TIME f = readTime(env, from);
  const NPC_S_TD_DATE_TIME t = readTime(env, to);
  NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list =
      NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client(h), DevId(env, devId), value, &f, &t);
  if (!list) return -1;
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(list);
  return NPC_F_JNI_ToHandle(list);
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CLTAlarmRecordQueryAll(JNIEnv* env, jobject, jlong h, jstring devId) {
  if (!h || !devId) return 0;
  NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST list =
      NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(client(h), DevId(env, devId), 0, nullptr, nullptr);
  if (!list) return 0;
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(list);
  return NPC_F_JNI_ToHandle(list);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAlarmRecordRelease(JNIEnv*, jobject, jlong list) {
  if (NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST l = recordList(list)) NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CLTAlarmRecordMoveFirst(JNIEnv*, jobject, jlong list) {
  if (NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST l = recordList(list)) NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(l);
  return 1;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTAlarmRecordGetNext(JNIEnv* env, jobject, jlong list,
                                                                      jobject record) {
  NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST l = recordList(list);
  if (!l || !record) return nullptr;
  NPC_S_MPI_MON_CLT_ALARM_RECORD r;
  if (!NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r)) return nullptr;
  char when[32];
  formatTime(r.tAlarmTime, when);
  NPC_C_JNI_Fields f(env, record);
  f.SetText("sAlarmRecordId", r.sAlarmRecordId, sizeof r.sAlarmRecordId);
  f.SetText("sDevId", r.sDevId, sizeof r.sDevId);
  f.SetText("sDevName", r.sDevName, sizeof r.sDevName);
  f.SetInt("iAlarmType", r.iAlarmType);
  f.SetString("tAlarmTime", when);
  f.SetInt("iAlarmState", r.iAlarmState);
  f.SetText("sAlarmInfo", r.sAlarmInfo, sizeof r.sAlarmInfo);
  f.SetInt("dwParam1", r.iValue);
  f.SetInt("dwParam2", 0);
  return record;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAlarmRecordDelete(JNIEnv* env, jobject, jlong h, jstring recordId) {
  if (h) NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(client(h), Text<32>(env, recordId));
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAlarmRecordDeleteAll(JNIEnv* env, jobject, jlong h, jint value,
                                                                     jstring devId) {
  if (!devId) return -1;
  if (!h) return -2;
  return NPC_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(client(h), value, DevId(env, devId)) ? 1 : -2;
}

// ---- Notification and push settings -----------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetClientAlarmNotifyParam(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  int value = 0;
  return NPC_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(client(h), &value) ? value : 9;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetClientAlarmNotifyParam(JNIEnv*, jobject, jlong h, jint value) {
  if (!h) return -1;
  return NPC_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(client(h), value) ? 0 : 9;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SetClientPush(JNIEnv*, jobject, jlong h, jboolean on) {
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_ARM_SetClientPushParam(client(h), 1, 0, on ? 1 : 0, 0);
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_UpdateClientToken(JNIEnv* env, jobject, jlong h,
                                                                           jstring token) {
  if (!h) return 0;
  return booleanStyle(NPC_F_MPI_MON_CLT_ARM_UpdateClientToken(client(h), Text<128>(env, token)));
}

// ---- Pushed messages ----------------------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTGetModifyNode(JNIEnv* env, jobject, jobject node) {
  if (!node) return nullptr;
  AlarmMsg(lastPush()).fillNode(env, node);
  return node;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTGetPushAlarmInfo(JNIEnv* env, jobject, jobject alarm) {
  if (!alarm) return nullptr;
  AlarmMsg(lastPush()).fillAlarm(env, alarm);
  return alarm;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CLTGetPushReLoginNotify(JNIEnv*, jobject) {
  return AlarmMsg(lastPush()).i32(kFirstValue);
}

// ---- Alarm receive server -----------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_stream_Korven_startAlarmServer(JNIEnv* env, jobject, jstring address, jint port,
                                                               jstring clientId, jint value, jstring userText,
                                                               jstring text1, jstring text2, jstring text3) {
  if (port < 0 || port > 65535) return 0;
  NPC_H_MPI_MON_ALARM_RECV_SRV s = NPC_F_MPI_MON_AS_StartAlarmRecvServer(
      Text<128>(env, address), static_cast<unsigned short>(port), Text<32>(env, clientId), value,
      Text<128>(env, userText), Text<32>(env, text1), Text<32>(env, text2), Text<28>(env, text3));
  // Only a started server can have its information lines switched on.
  if (s) NPC_F_MPI_MON_AS_IfShowInfoTraceInfo(s, 1);
  return NPC_F_JNI_ToHandle(s);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_stopAlarmServer(JNIEnv*, jobject, jlong h) {
  if (h) NPC_F_MPI_MON_AS_StopAlarmRecvServer(alarmServer(h));
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_queryAlarmServerState(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  int state = 0;
  return NPC_F_MPI_MON_AS_QuerySrvConnState(alarmServer(h), &state) ? state : -1;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_getAlarmServerMsg(JNIEnv* env, jobject, jlong h, jobject alarm) {
  if (!h || !alarm) return nullptr;
  NPC_S_MPI_MON_CLT_PUSH_MSG msg;
  if (!NPC_F_MPI_MON_AS_GetAlarmMsg(alarmServer(h), &msg, 1000)) return nullptr;
  {
    std::lock_guard<std::mutex> lk(pushLock());
    out_pPushMsgData = msg;
  }
  const AlarmMsg m(msg);
  if (m.type() != NPC_D_MPI_MON_CLT_MSG_ALARM) {
    // Only device and camera alarms are handed over; the record is taken all the same.
    KORVEN_JNI_LOGD("getAlarmServerMsg: message of type %d not handed over.\n", m.type());
    return nullptr;
  }
  m.fillAlarm(env, alarm);
  return alarm;
}
