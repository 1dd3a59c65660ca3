// com.stream.FileDownloadParser: the record-file download parser of media/vuru.h driven from
// Java. Each parser holds its own global reference to the Java object that opened it, as the
// parser's user value; frames and events of that parser go to that object only, and the
// reference is deleted when the parser is freed (after its last callback, on whichever thread
// frees it). Callbacks run on the parser's worker thread with that thread's own environment.
#include <jni.h>

#include <cstring>
#include <new>

#include "com_stream_FileDownloadParser.h"
#include "jni/jni_util.h"
#include "media/vuru.h"

// The Java VM the parsers call back into.
JavaVM* gs_jvm = nullptr;

namespace {

#define KORVEN_PARSER_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "filedownloadparser_", __VA_ARGS__)
#define KORVEN_PARSER_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "filedownloadparser_", __VA_ARGS__)

// Samples per second and channels passed with a video frame.
constexpr int kVideoRate = 8000;
constexpr int kVideoChannels = 1;

void* parser(jlong h) { return NPC_F_JNI_FromHandle<void>(h); }

void clearJavaException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    KORVEN_PARSER_LOGE("java callback threw; cleared.");
  }
}

void releaseUser(void* user) {
  if (!user) return;
  NPC_C_JNI_AttachedEnv attached;
  if (attached.env()) attached.env()->DeleteGlobalRef(static_cast<jobject>(user));
}

void abnormalCallback(void*, void* user, int code) {
  KORVEN_PARSER_LOGE("return frame decode error");
  if (!user) return;
  NPC_C_JNI_AttachedEnv attached;
  JNIEnv* env = attached.env();
  if (!env) return;
  jobject target = static_cast<jobject>(user);
  jmethodID m = NPC_F_JNI_MethodId(env, target, "decodeFrameFail", "(I)V");
  if (!m) return;
  env->CallVoidMethod(target, m, code);
  clearJavaException(env);
}

void frameCallback(void*, void* user, NPC_S_VURU_MFRAME* frame) {
  if (!frame) {
    KORVEN_PARSER_LOGE("return frame obj error");
    return;
  }
  int mediaType, codec, rate, channels;
  if (frame->iAudioFlag == 0) {
    mediaType = 0;
    codec = static_cast<int>(frame->tVideoDesc.dwCodecId);
    rate = kVideoRate;
    channels = kVideoChannels;
  } else if (frame->iAudioFlag == 1) {
    mediaType = 1;
    codec = static_cast<int>(frame->tAudioDesc.dwCodecId);
    rate = static_cast<int>(frame->tAudioDesc.dwSamplesPerSec);
    channels = static_cast<int>(frame->tAudioDesc.dwChannels);
  } else {
    KORVEN_PARSER_LOGE("return frame media type error");
    return;
  }
  const int len = (frame->pData && frame->iDataLen > 0) ? frame->iDataLen : 0;
  KORVEN_PARSER_LOGD("return frame: iMediaType:%d, in_dwBufLen:%d, codeId:%d, iAudioSampleRate:%d, iAudioChNum:%d",
                     mediaType, len, codec, rate, channels);
  if (!user) return;
  NPC_C_JNI_AttachedEnv attached;
  JNIEnv* env = attached.env();
  if (!env) return;
  jobject target = static_cast<jobject>(user);
  jmethodID m = NPC_F_JNI_MethodId(env, target, "decodeFrameSuccess", "(II[BIII)V");
  if (!m) return;
  jbyteArray arr = env->NewByteArray(len);
  if (!arr) {
    env->ExceptionClear();
    return;
  }
  if (len > 0) env->SetByteArrayRegion(arr, 0, len, reinterpret_cast<const jbyte*>(frame->pData));
  env->CallVoidMethod(target, m, mediaType, len, arr, codec, rate, channels);
  clearJavaException(env);
  env->DeleteLocalRef(arr);
}

}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_FileDownloadParser_ParseOpen(JNIEnv* env, jobject thiz, jstring name) {
  gs_jvm = NPC_F_JNI_GetVm();
  char* file = name ? jstringToChar(env, name) : nullptr;
  jobject ref = env->NewGlobalRef(thiz);
  if (!ref) {
    delete[] file;
    return 0;
  }
  void* p = NPC_VURU_Parse_open(file, abnormalCallback, ref);
  delete[] file;
  if (!p) {
    env->DeleteGlobalRef(ref);
    return 0;
  }
  NPC_VURU_Parse_SetUserRelease(p, releaseUser);
  return NPC_F_JNI_ToHandle(p);
}

JNIEXPORT jint JNICALL Java_com_stream_FileDownloadParser_ParseStart(JNIEnv*, jobject, jlong h, jint mode) {
  void* p = parser(h);
  return NPC_VURU_Parse_start(p, mode, frameCallback, NPC_VURU_Parse_GetUserValue(p));
}

JNIEXPORT jint JNICALL Java_com_stream_FileDownloadParser_ParseInput(JNIEnv* env, jobject, jlong h, jbyteArray data,
                                                                      jint len) {
  if (!h || !data || len <= 0) return 1;
  // len is the caller's word: never read beyond the array it came with.
  if (env->GetArrayLength(data) < len) return 1;
  unsigned char* copy = new (std::nothrow) unsigned char[static_cast<size_t>(len)];
  if (!copy) return 1;
  env->GetByteArrayRegion(data, 0, len, reinterpret_cast<jbyte*>(copy));
  const int r = NPC_VURU_Parse_input(parser(h), copy, len);
  delete[] copy;
  return r;
}

JNIEXPORT jint JNICALL Java_com_stream_FileDownloadParser_ParseClose(JNIEnv*, jobject, jlong h) {
  return NPC_VURU_Parse_close(parser(h));
}

JNIEXPORT jint JNICALL Java_com_stream_FileDownloadParser_ParseCtrlMedia(JNIEnv*, jobject, jlong h, jint play) {
  return NPC_VURU_Parse_CtrlMedia(parser(h), play);
}
