// Record-file downloads of com.stream.Korven. The download id never reaches Java: the starts
// return 1 or 0 and the binding keeps each camera's last id (cleared by the stop and when the
// camera is destroyed) for the stop, the state, the percentage and the frame pull.
#include <jni.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "camera/mon_camera.h"
#include "com_stream_Korven.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"
#include "runtime/systime.h"

namespace {

NPC_I_MPI_MON_Camera* cam(jlong h) { return NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(h); }

// Guards g_lastDown: the starts, the stop, the queries and the forget run from different Java
// threads.
std::mutex g_downMu;
// A camera with no entry reads as id 0, which the stop and the frame pull take as "no download".
std::map<jlong, uint32_t> g_lastDown;  // camera handle -> its last download id

// Overwrites any earlier id of the same camera, so after two starts only the second download can
// be stopped or read.
void keep(jlong h, uint32_t id) {
  std::lock_guard<std::mutex> lk(g_downMu);
  g_lastDown[h] = id;
}

uint32_t lastOf(jlong h) {
  std::lock_guard<std::mutex> lk(g_downMu);
  auto it = g_lastDown.find(h);
  return it == g_lastDown.end() ? 0 : it->second;
}

// A time object's iYear ... iMinsecond (all zero for a null object).
NPC_S_TD_DATE_TIME timeOf(JNIEnv* env, jobject t) {
  // Zero-initialised so that a null time object yields an all-zero time.
  NPC_S_TD_DATE_TIME d{};
  if (!t) return d;
  // The casts truncate: an iHour of 300 becomes 44 (300 − 256); iMinsecond alone keeps the full
  // int.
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

// Erasing a handle with no entry does nothing, so this may run more than once for a camera.
void NPC_F_JNI_PR_ForgetDownload(jlong camera) {
  std::lock_guard<std::mutex> lk(g_downMu);
  g_lastDown.erase(camera);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraRecFileStartDown(JNIEnv* env, jobject, jlong h, jstring file,
                                                                     jint byTime, jobject from, jobject to) {
  if (!h) return 0;
  char name[128];
  jstringToChar(env, file, name, sizeof name);
  const NPC_S_TD_DATE_TIME b = timeOf(env, from);
  const NPC_S_TD_DATE_TIME e = timeOf(env, to);
  uint32_t id = 0;
  // A refused start returns 0 and leaves the previously kept id in place.
  if (!cam(h)->NPC_F_MPI_MON_Camera_RecFile_StartDown(name, byTime, &b, &e, &id)) return 0;
  keep(h, id);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartDownFile(JNIEnv* env, jobject, jlong h, jint selector,
                                                                  jobject from, jobject to) {
  if (!h) return 0;
  const NPC_S_TD_DATE_TIME b = timeOf(env, from);
  const NPC_S_TD_DATE_TIME e = timeOf(env, to);
  uint32_t id = 0;
  if (!cam(h)->NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(&b, &e, selector, 0, &id)) return 0;
  keep(h, id);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraRecFileStopDown(JNIEnv*, jobject, jlong h) {
  if (!h) return -99;
  // The id is read and forgotten before stopping, so later state, percent and frame calls see 0
  // even if the stop fails; the result is 0 either way.
  const uint32_t id = lastOf(h);
  NPC_F_JNI_PR_ForgetDownload(h);
  if (id) cam(h)->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraRecFileQueryState(JNIEnv*, jobject, jlong h) {
  if (!h) return -99;
  // Without a kept download the id passed is 0, and the camera's answer for it is returned as is.
  return cam(h)->NPC_F_MPI_MON_Camera_RecFile_QueryDownState(lastOf(h));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraRecFileGetPercent(JNIEnv*, jobject, jlong h) {
  if (!h) return -99;
  return cam(h)->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(lastOf(h));
}

// The next frame of the camera's download: the frame info filled, the data as a new array; null
// without a frame (or without a download).
JNIEXPORT jbyteArray JNICALL Java_com_stream_Korven_CameraRecFileGetFrame(JNIEnv* env, jobject, jlong h, jint waitMs,
                                                                          jobject info) {
  if (!h) return nullptr;
  const uint32_t id = lastOf(h);
  if (!id) return nullptr;
  NPC_I_MPI_MON_Camera* c = cam(h);
  // A negative wait is clamped to 0, that is, no waiting.
  NPC_S_MPI_MON_MEDIA_FRAME* f = c->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, waitMs < 0 ? 0 : waitMs);
  if (!f) return nullptr;
  // A frame without data gives an empty array, and iLen is 0.
  const int len = f->pFrameData ? f->iFrameDataLen : 0;
  jbyteArray data = env->NewByteArray(len);
  // On a failed allocation the pending exception is cleared and the frame still released, so null
  // is returned without an exception in Java.
  if (!data) {
    env->ExceptionClear();
    c->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    return nullptr;
  }
  if (len > 0) env->SetByteArrayRegion(data, 0, len, reinterpret_cast<const jbyte*>(f->pFrameData));
  if (info) {
    const NPC_S_MON_MEDIA_FRAME_HEAD& hd = f->tFrameHead;
    NPC_C_JNI_Fields o(env, info);
    o.SetInt("iPTS", hd.iTimestamp);
    o.SetInt("iFrameFlag", hd.iFrameFlag);
    o.SetInt("iLen", len);
    // Multiplied as unsigned so that a large position wraps instead of overflowing a signed int; a
    // play position of 5 gives 5000.
    o.SetInt("dwPlayPos", static_cast<int>(static_cast<uint32_t>(hd.iPlayPos) * 1000u));
    o.SetInt("iVideoFrameRate", hd.iVideoFrameRate);
    o.SetInt("nParam1", hd.iReserve1);
    o.SetInt("nParam2", hd.iReserve2);
  }
  // Released only after the data and header are copied, since both live in the frame.
  c->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  return data;
}
