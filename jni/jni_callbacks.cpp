// Calls into Java from the library's threads: the P2P port data and the file thumbnails of a
// camera. Each callback runs on the library thread that delivers it, with the Java environment
// that thread got when attaching (two callbacks on two threads never share one). The registered
// object is held by a global reference that a new registration swaps under a lock; a callback
// takes its own local reference under the same lock, so a registration that drops the old
// object while a callback runs cannot pull it away from under that call.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "camera/mon_camera.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"

// The Java VM and the callback targets.
JavaVM* callback_jvm = nullptr;
jobject p2p_object = nullptr;
jobject thumb_object = nullptr;

namespace {

std::mutex g_targetsMu;

// The value of the 12-byte head in front of port data: second word passed on, third word the
// payload length.
constexpr int kPortHeadLen = 12;
// The kind passed with a thumbnail.
constexpr int kThumbKind = 2038;

// Stores obj as the new target in *slot and deletes the old global reference.
void swapTarget(JNIEnv* env, jobject* slot, jobject obj) {
  jobject fresh = obj ? env->NewGlobalRef(obj) : nullptr;
  jobject old;
  {
    std::lock_guard<std::mutex> lk(g_targetsMu);
    old = *slot;
    *slot = fresh;
  }
  if (old) env->DeleteGlobalRef(old);
}

// A local reference to the current target, or null.
jobject takeTarget(JNIEnv* env, jobject* slot) {
  std::lock_guard<std::mutex> lk(g_targetsMu);
  return *slot ? env->NewLocalRef(*slot) : nullptr;
}

// Clears and logs an exception the Java method left behind: it must not cross into the library.
void clearJavaException(JNIEnv* env, const char* method) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    KORVEN_JNI_LOGD("%s threw; cleared.\n", method);
  }
}

// The camera's port data: (camera handle as user, extra, data block, its length).
void portDataCallback(void* user, void*, const unsigned char* data, int length) {
  if (!data || length < kPortHeadLen) return;
  uint32_t head[3];
  memcpy(head, data, sizeof head);
  const int value = static_cast<int>(head[1]);
  const uint32_t payloadLen = head[2];
  // The head's length is the device's word: never read beyond the block it came in.
  if (payloadLen > static_cast<uint32_t>(length - kPortHeadLen)) {
    KORVEN_JNI_LOGD("setP2pPortDataCallback payload length %u beyond the block of %d bytes, dropped.\n", payloadLen,
                    length);
    return;
  }
  NPC_C_JNI_AttachedEnv attached;
  JNIEnv* env = attached.env();
  if (!env) return;
  jobject target = takeTarget(env, &p2p_object);
  if (!target) return;
  const jlong camera = static_cast<jlong>(reinterpret_cast<intptr_t>(user));
  const int len = static_cast<int>(payloadLen);
  // The copy whose address Java gets lives until both calls have returned.
  unsigned char* copy = static_cast<unsigned char*>(malloc(payloadLen ? payloadLen : 1));
  if (copy) {
    if (len > 0) memcpy(copy, data + kPortHeadLen, payloadLen);
    jmethodID m = NPC_F_JNI_OptionalMethodId(env, target, "callBackData", "(JIJI)V");
    if (!m) {
      KORVEN_JNI_LOGD("can't find Method callBackData(byte [],int)");
    } else {
      env->CallVoidMethod(target, m, camera, value, static_cast<jlong>(reinterpret_cast<intptr_t>(copy)), len);
      clearJavaException(env, "callBackData");
    }
  }
  jmethodID mEx = NPC_F_JNI_OptionalMethodId(env, target, "callBackDataEx", "(JI[BI)V");
  if (!mEx) {
    KORVEN_JNI_LOGD("can't find Method callBackDataEx(byte [],int)");
  } else {
    jbyteArray arr = env->NewByteArray(len);
    if (!arr) {
      env->ExceptionClear();
    } else {
      if (len > 0) env->SetByteArrayRegion(arr, 0, len, reinterpret_cast<const jbyte*>(data + kPortHeadLen));
      env->CallVoidMethod(target, mEx, camera, value, arr, len);
      clearJavaException(env, "callBackDataEx");
      env->DeleteLocalRef(arr);
    }
  }
  free(copy);
  env->DeleteLocalRef(target);
}

// A camera's file thumbnail: (camera handle as user, thumbnail index, image, length).
void thumbCallback(void* user, uint32_t thumbId, const unsigned char* data, int length) {
  NPC_C_JNI_AttachedEnv attached;
  JNIEnv* env = attached.env();
  if (!env) return;
  jobject target = takeTarget(env, &thumb_object);
  if (!target) return;
  jmethodID m = NPC_F_JNI_OptionalMethodId(env, target, "callBackDataEx", "(JIJ[BI)V");
  if (!m) {
    KORVEN_JNI_LOGD("can't find Method callBackDataEx(byte [],int)");
  } else {
    const int len = (data && length > 0) ? length : 0;
    jbyteArray arr = env->NewByteArray(len);
    if (!arr) {
      env->ExceptionClear();
    } else {
      if (len > 0) env->SetByteArrayRegion(arr, 0, len, reinterpret_cast<const jbyte*>(data));
      env->CallVoidMethod(target, m, static_cast<jlong>(reinterpret_cast<intptr_t>(user)), kThumbKind,
                          static_cast<jlong>(thumbId), arr, len);
      clearJavaException(env, "callBackDataEx");
      env->DeleteLocalRef(arr);
    }
  }
  env->DeleteLocalRef(target);
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_setP2pPortDataCallback(JNIEnv* env, jobject thiz, jlong c) {
  if (!c) return -99;
  callback_jvm = NPC_F_JNI_GetVm();
  swapTarget(env, &p2p_object, thiz);
  NPC_I_MPI_MON_Camera* camera = NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(c);
  camera->NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(portDataCallback, camera, nullptr);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_setFileThumbCallback(JNIEnv* env, jobject thiz, jlong c) {
  if (!c) return -99;
  callback_jvm = NPC_F_JNI_GetVm();
  swapTarget(env, &thumb_object, thiz);
  NPC_I_MPI_MON_Camera* camera = NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(c);
  camera->NPC_F_MPI_MON_Camera_SetFileThumbCallback(thumbCallback, camera);
  return 0;
}
