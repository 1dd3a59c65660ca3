// Record searches of com.stream.Korven: a search on the device gives a list handle, walked with
// MoveFirst / GetNextRecFile and freed with SearchRelease. Handles cross as long values; a null
// camera or list is refused before the library is called.
#include <jni.h>

#include <cstring>

#include "camera/mon_camera.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"
#include "runtime/systime.h"

namespace {

NPC_I_MPI_MON_Camera* cam(jlong h) { return NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(h); }
NPC_H_MPI_MON_RESULT_LIST list(jlong h) { return NPC_F_JNI_FromHandle<void>(h); }

// A search time object: year, month, day, hour, minute, second.
NPC_S_TD_DATE_TIME searchTime(JNIEnv* env, jobject t) {
  NPC_S_TD_DATE_TIME d{};
  if (!t) return d;
  d.iYear = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, t, "year"));
  d.iMonth = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, t, "month"));
  d.iDay = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "day"));
  d.iHour = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "hour"));
  d.iMinute = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "minute"));
  d.iSecond = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "second"));
  return d;
}

// The fields a found recording and a found file share: FileName, nFileSize, nFileType, Channel
// and the begin (s...) and end (e...) times.
void putFile(NPC_C_JNI_Fields& o, const char* name, size_t nameSize, int size, int type, int channel,
             const NPC_S_TD_DATE_TIME& b, const NPC_S_TD_DATE_TIME& e) {
  o.SetText("FileName", name, nameSize);
  o.SetInt("nFileSize", size);
  o.SetInt("nFileType", type);
  o.SetInt("Channel", channel);
  o.SetInt("syear", b.iYear);
  o.SetInt("smonth", b.iMonth);
  o.SetInt("sday", b.iDay);
  o.SetInt("shour", b.iHour);
  o.SetInt("sminute", b.iMinute);
  o.SetInt("ssecond", b.iSecond);
  o.SetInt("eyear", e.iYear);
  o.SetInt("emonth", e.iMonth);
  o.SetInt("eday", e.iDay);
  o.SetInt("ehour", e.iHour);
  o.SetInt("eminute", e.iMinute);
  o.SetInt("esecond", e.iSecond);
}

}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraSearchRecFile(JNIEnv* env, jobject, jlong h, jobject from,
                                                                   jobject to, jint fileType) {
  if (!h || !from || !to) return 0;
  const NPC_S_TD_DATE_TIME b = searchTime(env, from);
  const NPC_S_TD_DATE_TIME e = searchTime(env, to);
  return NPC_F_JNI_ToHandle(cam(h)->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, static_cast<uint32_t>(fileType)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSearchMoveFirst(JNIEnv*, jobject, jlong h, jlong l) {
  if (!h || !l) return -1;
  return cam(h)->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list(l)) ? 1 : -1;
}

// The next record into FileName, nFileSize, nFileType, Channel (the record's reserved word: a
// search names no channel of its own), the begin and end times and nParam1, nParam2.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraGetNextRecFile(JNIEnv* env, jobject, jlong h, jlong l,
                                                                      jobject file) {
  if (!h || !l || !file) return nullptr;
  NPC_S_MPI_MON_REC_FILE r;
  memset(&r, 0, sizeof r);
  if (!cam(h)->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list(l), &r)) return nullptr;
  NPC_C_JNI_Fields o(env, file);
  putFile(o, r.sFileName, sizeof r.sFileName, r.iFileSize, r.iFileType, r.iReserve, r.tBeginTime, r.tEndTime);
  o.SetInt("nParam1", r.iParam1);
  o.SetInt("nParam2", r.iParam2);
  return file;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSearchRelease(JNIEnv*, jobject, jlong h, jlong l) {
  if (!h || !l) return -1;
  cam(h)->NPC_F_MPI_MON_Camera_SearchColl_Release(list(l));
  return 1;
}

// --- Playback of recordings ---------------------------------------------------------------------------

namespace {
// A play-time object: iYear ... iMinsecond.
NPC_S_TD_DATE_TIME playTime(JNIEnv* env, jobject t) {
  NPC_S_TD_DATE_TIME d{};
  if (!t) return d;
  d.iYear = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, t, "iYear"));
  d.iMonth = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, t, "iMonth"));
  d.iDay = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "iDay"));
  d.iHour = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "iHour"));
  d.iMinute = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "iMinute"));
  d.iSecond = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, t, "iSecond"));
  d.iMinsecond = BS_GetObjectFieldValue_Int(env, t, "iMinsecond");
  return d;
}
}  // namespace

// Plays a recording named by a record object (the fields CameraGetNextRecFile fills).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPlayFile(JNIEnv* env, jobject, jlong h, jobject file, jint index) {
  if (!h) return -99;
  if (!file) return -1;
  NPC_S_MPI_MON_REC_FILE r;
  memset(&r, 0, sizeof r);
  BS_GetObjectFieldValue_String(env, file, "FileName", r.sFileName, sizeof r.sFileName);
  r.iFileSize = BS_GetObjectFieldValue_Int(env, file, "nFileSize");
  r.iFileType = BS_GetObjectFieldValue_Int(env, file, "nFileType");
  r.iReserve = BS_GetObjectFieldValue_Int(env, file, "Channel");
  r.tBeginTime.iYear = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, file, "syear"));
  r.tBeginTime.iMonth = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, file, "smonth"));
  r.tBeginTime.iDay = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "sday"));
  r.tBeginTime.iHour = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "shour"));
  r.tBeginTime.iMinute = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "sminute"));
  r.tBeginTime.iSecond = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "ssecond"));
  r.tEndTime.iYear = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, file, "eyear"));
  r.tEndTime.iMonth = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, file, "emonth"));
  r.tEndTime.iDay = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "eday"));
  r.tEndTime.iHour = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "ehour"));
  r.tEndTime.iMinute = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "eminute"));
  r.tEndTime.iSecond = static_cast<uint8_t>(BS_GetObjectFieldValue_Int(env, file, "esecond"));
  r.iParam1 = static_cast<uint16_t>(BS_GetObjectFieldValue_Int(env, file, "nParam1"));
  r.iParam2 = BS_GetObjectFieldValue_Int(env, file, "nParam2");
  return cam(h)->NPC_F_MPI_MON_Camera_StartPlayFile(&r, index);
}

// Plays the recordings between two times (a file without a name, by time).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPlayTimeFile(JNIEnv* env, jobject, jlong h, jobject from,
                                                                 jobject to, jint index) {
  if (!h) return -1;
  NPC_S_MPI_MON_REC_FILE r;
  memset(&r, 0, sizeof r);
  const NPC_S_TD_DATE_TIME b = playTime(env, from);
  const NPC_S_TD_DATE_TIME e = playTime(env, to);
  r.tBeginTime = b;
  r.tEndTime = e;
  return cam(h)->NPC_F_MPI_MON_Camera_StartPlayFile(&r, 1, &b, &e, index);
}

namespace {
jint byTimeSect(JNIEnv* env, jlong h, jobject from, jobject to, jobject pos, jint index, jint channel, jint selector,
                jbyteArray events) {
  if (!h) return -1;
  const NPC_S_TD_DATE_TIME b = playTime(env, from);
  const NPC_S_TD_DATE_TIME e = playTime(env, to);
  const NPC_S_TD_DATE_TIME p = playTime(env, pos);
  unsigned char ev[4] = {0, 0, 0, 0};
  int n = 0;
  if (events) {
    n = env->GetArrayLength(events);
    if (n > 4) n = 4;
    if (n > 0) env->GetByteArrayRegion(events, 0, n, reinterpret_cast<jbyte*>(ev));
  }
  return cam(h)->NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&b, &e, pos ? &p : nullptr, index, channel, selector,
                                                              n ? ev : nullptr, n);
}
}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartPlaybackByTimeSect(JNIEnv* env, jobject, jlong h, jobject from,
                                                                            jobject to, jobject pos, jint index,
                                                                            jint channel, jint selector) {
  return byTimeSect(env, h, from, to, pos, index, channel, selector, nullptr);
}

// As above with the event types (at most 4 bytes of the array are sent).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartPlaybackByTimeSectEventType(
    JNIEnv* env, jobject, jlong h, jobject from, jobject to, jobject pos, jint index, jint channel, jint selector,
    jbyteArray events) {
  return byTimeSect(env, h, from, to, pos, index, channel, selector, events);
}

// --- Extended file searches -----------------------------------------------------------------------------
// The records are the 224-byte file records: FileName, Channel (the channel), nFileType (the file
// kind), iCreateMode (the file attribute the device gives), iAlarmEvent (the recording type),
// nFileSize (kilobytes) and the begin and end times.

namespace {
jlong queryFiles(JNIEnv* env, jlong h, bool range, jint channel, jint stream, jint fileType, jint createMode,
                 jobject from, jobject to) {
  if (!h || !from || !to) return 0;
  const NPC_S_TD_DATE_TIME b = playTime(env, from);
  const NPC_S_TD_DATE_TIME e = playTime(env, to);
  NPC_I_MPI_MON_Camera* c = cam(h);
  return NPC_F_JNI_ToHandle(
      range ? c->NPC_F_MPI_MON_Camera_QueryFileTimeRange(channel, stream, static_cast<uint32_t>(fileType), createMode,
                                                         nullptr, 0, &b, &e)
            : c->NPC_F_MPI_MON_Camera_QueryFile(channel, stream, static_cast<uint32_t>(fileType), createMode, nullptr,
                                                0, &b, &e));
}
}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraQueryFile(JNIEnv* env, jobject, jlong h, jint channel,
                                                               jint stream, jint fileType, jint createMode,
                                                               jobject from, jobject to) {
  return queryFiles(env, h, false, channel, stream, fileType, createMode, from, to);
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraQueryFileTimeRange(JNIEnv* env, jobject, jlong h, jint channel,
                                                                        jint stream, jint fileType, jint createMode,
                                                                        jobject from, jobject to) {
  return queryFiles(env, h, true, channel, stream, fileType, createMode, from, to);
}

// The recording dates of a channel and stream between the dates of two time objects (iYear,
// iMonth, iDay): a list handle walked with CameraGetNextFileDate, or 0.
JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraQueryFileDateRange(JNIEnv* env, jobject, jlong h, jint channel,
                                                                        jint stream, jint fileType, jint createMode,
                                                                        jobject from, jobject to) {
  if (!h || !from || !to) return 0;
  const NPC_S_TD_DATE_TIME b = playTime(env, from);
  const NPC_S_TD_DATE_TIME e = playTime(env, to);
  const NPC_S_TD_DATE bd{b.iYear, static_cast<uint8_t>(b.iMonth), b.iDay};
  const NPC_S_TD_DATE ed{e.iYear, static_cast<uint8_t>(e.iMonth), e.iDay};
  return NPC_F_JNI_ToHandle(cam(h)->NPC_F_MPI_MON_Camera_QueryFileDateRange(
      channel, stream, static_cast<uint32_t>(fileType), createMode, nullptr, 0, &bd, &ed));
}

// The next recording date: 1 with iCreateMode, iAlarmEvent, year, month and day set, 0 at the
// end or for a null camera, list or object. The device's 28-byte date record, as this binding
// reads it: the date at 0 (u16 year, u8 month, u8 day), the channel at 4, the create mode
// (int32) at 8 and the alarm event (int32) at 12; the rest is reserved.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetNextFileDate(JNIEnv* env, jobject, jlong h, jlong l,
                                                                    jobject date) {
  if (!h || !l || !date) return 0;
  NPC_S_MON_FILE_RECORD_DATE r;
  memset(&r, 0, sizeof r);
  if (!cam(h)->NPC_F_MPI_MON_Camera_FileList_GetNextFileDate(list(l), &r)) return 0;
  uint16_t year;
  int32_t mode, event;
  memcpy(&year, r.ucData, 2);
  memcpy(&mode, r.ucData + 8, 4);
  memcpy(&event, r.ucData + 12, 4);
  NPC_C_JNI_Fields o(env, date);
  o.SetInt("iCreateMode", mode);
  o.SetInt("iAlarmEvent", event);
  o.SetInt("year", year);
  o.SetInt("month", r.ucData[2]);
  o.SetInt("day", r.ucData[3]);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraFileListMoveFirst(JNIEnv*, jobject, jlong h, jlong l) {
  if (!h || !l) return -1;
  return cam(h)->NPC_F_MPI_MON_Camera_FileList_MoveFirst(list(l)) ? 1 : -1;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraGetNextFile(JNIEnv* env, jobject, jlong h, jlong l,
                                                                   jobject file) {
  if (!h || !l || !file) return nullptr;
  NPC_S_MON_FILE_HEAD_INFO r;
  memset(&r, 0, sizeof r);
  if (!cam(h)->NPC_F_MPI_MON_Camera_FileList_GetNextFile(list(l), &r)) return nullptr;
  NPC_C_JNI_Fields o(env, file);
  putFile(o, r.sFileName, sizeof r.sFileName, r.iFileSize, r.iFileKind, r.iChNo, r.tBeginTime, r.tEndTime);
  o.SetInt("iCreateMode", r.iFileAttr);
  o.SetInt("iAlarmEvent", r.iRecType);
  return file;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraFileListRelease(JNIEnv*, jobject, jlong h, jlong l) {
  if (!h || !l) return -1;
  cam(h)->NPC_F_MPI_MON_Camera_FileList_Release(list(l));
  return 1;
}
