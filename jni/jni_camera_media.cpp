// Camera entry points of com.stream.Korven and NewAllStreamParser for live view, talk, the serial
// port, the device password, alarms and custom functions. Every method checks the camera handle
// first: −99 for methods returning the operation's value, −1 in the signed style (1 / −1), 0 for
// 1-or-0 methods, null for objects; a few rows keep codes of their own (99, 110, 1). Lengths from
// Java are checked against their arrays before anything is read.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "camera/mon_camera.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "jni/jni_util.h"
#include "runtime/clock.h"

namespace {

NPC_I_MPI_MON_Camera* cam(jlong h) { return NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(h); }
jint signedStyle(int r) { return r == 0 ? 1 : -1; }

// A byte range [0, len) of a Java array copied out, or false when it does not lie in the array.
bool copyRange(JNIEnv* env, jbyteArray data, jint len, std::string* out) {
  if (!NPC_F_JNI_ArrayRangeOk(env, data, 0, len)) return false;
  out->resize(static_cast<size_t>(len));
  if (len > 0) env->GetByteArrayRegion(data, 0, len, reinterpret_cast<jbyte*>(&(*out)[0]));
  return true;
}

// Appends a JSON string of the text (at most max bytes, stopping at a NUL): quotes, backslashes
// and control characters escaped, so that no name a device sends can break the document.
void jsonText(std::string* out, const char* text, size_t max) {
  out->push_back('"');
  for (size_t i = 0; i < max && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

void jsonNumber(std::string* out, long long v) {
  char num[32];
  snprintf(num, sizeof num, "\"%lld\"", v);
  out->append(num);
}

// The answer kept by CallCustomFuncEx for CallCustomFuncData.
std::mutex g_customMu;
char* pBuf_CustomFunc = nullptr;
int iBufLen_CustomFunc = 0;

// The custom function's input: the text's UTF-8 bytes (none for a null or empty text).
int callCustom(JNIEnv* env, jlong h, jint function, jstring input, char** buf, int* len) {
  std::string in;
  if (input && !NPC_F_JNI_StringBytes(env, input, "utf-8", &in)) in.clear();
  return cam(h)->NPC_F_MPI_MON_Camera_CallCustomFunc(function, in.empty() ? nullptr : in.data(),
                                                     static_cast<int>(in.size()), buf, len);
}

}  // namespace

// --- Live view ----------------------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraCtrlMediaStream(JNIEnv*, jobject, jlong h, jint control,
                                                                    jint selector) {
  if (!h) return -1;
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_CtrlMediaStream(control, selector));
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraOnlyIFrame(JNIEnv*, jobject, jlong h, jint on) {
  if (!h) {
    KORVEN_JNI_LOGD("CameraOnlyIFrame pMONCamera error.");
    return 99;
  }
  if (cam(h)->NPC_F_MPI_MON_Camera_OnlyIFrame(on) != 0) {
    KORVEN_JNI_LOGD("CameraOnlyIFrame NPC_F_MPI_MON_Camera_OnlyIFrame fail.");
    return 1;
  }
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraRequForceIFrame(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_RequForceIFrame());
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSwitchChannel(JNIEnv*, jobject, jlong h, jint channel,
                                                                  jint stream) {
  if (!h) return 99;
  return cam(h)->NPC_F_MPI_MON_Camera_SwitchChannel(channel, stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraQueryChInfo(JNIEnv* env, jobject, jlong h, jobject info) {
  if (!h) return 99;
  if (!info) return 0;
  int ch = 0, stream = 0;
  if (cam(h)->NPC_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &stream) != 0) return 0;
  BS_SetObjectFieldValue_Int(env, info, "iChNo", ch);
  BS_SetObjectFieldValue_Int(env, info, "streamtype", stream);
  return 1;
}

// The video quality levels as JSON: every value quoted, names escaped, never cut. The four
// numbers after a level's value are the 16-bit width, height, frame rate and bit rate of the
// level's 8 further bytes.
JNIEXPORT jstring JNICALL Java_com_stream_NewAllStreamParser_CameraGetVQCapList(JNIEnv* env, jobject, jlong h) {
  if (!h) return nullptr;
  NPC_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST list;
  memset(&list, 0, sizeof list);
  if (cam(h)->NPC_F_MPI_MON_Camera_GetVideoQualityCapList(&list) != 0) return nullptr;
  const int n = list.iLevelNum < 0 ? 0 : list.iLevelNum > 8 ? 8 : list.iLevelNum;
  std::string out = "{ \"iLevelNum\" : ";
  jsonNumber(&out, n);
  out += ", \"LevelList\" : [ ";
  for (int i = 0; i < n; ++i) {
    const NPC_S_MPI_MON_VIDEO_CODEC_LEVEL& l = list.tLevel[i];
    uint16_t us[4];
    memcpy(us, l.ucReserve, sizeof us);
    if (i) out += ", ";
    out += "{ \"sLevelName\" : ";
    jsonText(&out, l.sLevelName, sizeof l.sLevelName);
    out += ", \"iLevelValue\" : ";
    jsonNumber(&out, l.iLevelValue);
    static const char* const kNames[4] = {"usWidth", "usHeight", "usFrameRate", "usBitRate"};
    for (int k = 0; k < 4; ++k) {
      out += ", \"";
      out += kNames[k];
      out += "\" : ";
      jsonNumber(&out, us[k]);
    }
    out += " }";
  }
  out += " ] }";
  return CharTojstring(env, out.c_str());
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraGetVQLevel(JNIEnv*, jobject, jlong h) {
  if (!h) return -99;
  int level = 0;
  return cam(h)->NPC_F_MPI_MON_Camera_GetCurVideoQualityLevel(&level) == 0 ? level : -2;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CameraSetVQLevel(JNIEnv*, jobject, jlong h, jint level) {
  if (!h) return -99;
  return cam(h)->NPC_F_MPI_MON_Camera_SetVideoQualityLevel(level) == 0 ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPlayControl(JNIEnv*, jobject, jlong h, jint type, jint value) {
  if (!h) return -1;
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_PlayControl(type, static_cast<uint32_t>(value)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPlayBackSpeedControl(JNIEnv*, jobject, jlong h, jint speed1,
                                                                         jint speed2) {
  if (!h) return -99;
  return cam(h)->NPC_F_MPI_MON_Camera_PlayBackSpeedControl(speed1, speed2);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPtzControl(JNIEnv*, jobject, jlong h, jint command, jint p1,
                                                               jint p2, jint p3) {
  if (!h) return -1;
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_PtzControl(command, static_cast<uint32_t>(p1),
                                                             static_cast<uint32_t>(p2), static_cast<uint32_t>(p3), 0));
}

// --- Talk ---------------------------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartTalk(JNIEnv*, jobject, jlong h, jint codec, jint bits,
                                                              jint rate, jint channel) {
  if (!h) return -1;
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_StartTalk(codec == 21 ? 30 : codec, bits, rate, channel));
}

// The talk with a mode and extra data goes as StartTalkV2; a plain talk (mode 0, no extra data)
// as StartTalk, codec 21 sent as 30 as CameraStartTalk does. A length beyond the array (or
// negative) is refused (-1) before anything is sent.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartTalkV2(JNIEnv* env, jobject, jlong h, jint talkMode,
                                                                jint len, jbyteArray data, jint channel, jint codec,
                                                                jint bits, jint rate) {
  std::string ext;
  if (!h || ((len != 0 || data) && !copyRange(env, data, len, &ext))) return -1;
  NPC_I_MPI_MON_Camera* c = cam(h);
  if (talkMode == 0 && len == 0)
    return signedStyle(c->NPC_F_MPI_MON_Camera_StartTalk(codec == 21 ? 30 : codec, bits, rate, channel));
  return signedStyle(c->NPC_F_MPI_MON_Camera_StartTalkV2(
      talkMode, len, len ? reinterpret_cast<const unsigned char*>(ext.data()) : nullptr, channel, codec, bits, rate));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStopTalk(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  cam(h)->NPC_F_MPI_MON_Camera_StopTalk();
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CtrlTalkEx(JNIEnv*, jobject, jlong h, jint mediaType, jint ctrlType) {
  if (!h) return -1;
  KORVEN_JNI_LOGD("NPC_F_MPI_MON_Camera_CtrlTalkEx in_iMediaType=%d,in_iCtrlType=%d", mediaType, ctrlType);
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_CtrlTalkEx(mediaType, ctrlType));
}

// A length beyond the array is refused (−1), never padded or read past.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSendVocData(JNIEnv* env, jobject, jlong h, jbyteArray data,
                                                                jint len, jint reserved) {
  std::string copy;
  if (!h || !copyRange(env, data, len, &copy)) return -1;
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_SendVocData(
      0, reinterpret_cast<const unsigned char*>(copy.data()), len, reserved));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSendMedia(JNIEnv* env, jobject, jlong h, jint isAudio,
                                                              jint frameType, jbyteArray data, jint len,
                                                              jint reserved) {
  std::string copy;
  if (!h || !copyRange(env, data, len, &copy)) return -1;
  const int now = static_cast<int>(NPC_F_SYS_GetTickCount());
  return signedStyle(cam(h)->NPC_F_MPI_MON_Camera_SendMediaData(
      now, isAudio, frameType, reinterpret_cast<const unsigned char*>(copy.data()), len, reserved));
}

// --- Serial port, password, alarms -------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraComOpen(JNIEnv*, jobject, jlong h, jint port, jint p2, jint p3,
                                                            jint p4, jint p5, jint p6) {
  if (!h) return 110;
  return cam(h)->NPC_F_MPI_MON_Camera_ComOpen(port, p2, p3, p4, p5, p6);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraComClose(JNIEnv*, jobject, jlong h, jint port, jint selector) {
  if (!h) return 110;
  cam(h)->NPC_F_MPI_MON_Camera_ComClose(port, selector);
  return 0;
}

// 111 missing data (or a length beyond the array), 112 empty data.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraComSendData(JNIEnv* env, jobject, jlong h, jint port,
                                                                jint selector, jbyteArray data, jint len) {
  if (!h) return 110;
  if (!data) return 111;
  if (len == 0) return 112;
  std::string copy;
  if (!copyRange(env, data, len, &copy)) return 111;
  return cam(h)->NPC_F_MPI_MON_Camera_ComSendData(port, selector, reinterpret_cast<const unsigned char*>(copy.data()),
                                                  len);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraSetDevPassword(JNIEnv* env, jobject, jlong h, jstring user,
                                                                   jstring oldPwd, jstring newPwd) {
  if (!h) return 0;
  char u[32], o[32], n[32];
  jstringToChar(env, user, u, sizeof u);
  jstringToChar(env, oldPwd, o, sizeof o);
  jstringToChar(env, newPwd, n, sizeof n);
  const int r = cam(h)->NPC_F_MPI_MON_Camera_ModifyDevPwd(u, o, n);
  memset(o, 0, sizeof o);
  memset(n, 0, sizeof n);
  return r == 0 ? 1 : r;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartGetAlarmInfo(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  return cam(h)->NPC_F_MPI_MON_Camera_StartGetAlarmInfo() ? 1 : -1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStopGetAlarmInfo(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  return cam(h)->NPC_F_MPI_MON_Camera_StopGetAlarmInfo() ? 1 : -1;
}

// --- Custom functions ---------------------------------------------------------------------------------

JNIEXPORT jbyteArray JNICALL Java_com_stream_Korven_CallCustomFunc(JNIEnv* env, jobject, jlong h, jint function,
                                                                   jstring input) {
  if (!h) return nullptr;
  char* buf = nullptr;
  int len = 0;
  const int r = callCustom(env, h, function, input, &buf, &len);
  jbyteArray out = r == 0 ? BS_DataBuf_C_2_Java(env, buf, len) : nullptr;
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return out;
}

// Keeps the answer for CallCustomFuncData, freeing the one it replaces (under the mutex, so that
// a reader on another thread never sees a freed answer).
JNIEXPORT jint JNICALL Java_com_stream_Korven_CallCustomFuncEx(JNIEnv* env, jobject, jlong h, jint function,
                                                               jstring input) {
  if (!h) return -1;
  char* buf = nullptr;
  int len = 0;
  const int r = callCustom(env, h, function, input, &buf, &len);
  char* copy = nullptr;
  if (r == 0 && buf && len > 0) {
    copy = static_cast<char*>(malloc(static_cast<size_t>(len)));
    if (copy) memcpy(copy, buf, static_cast<size_t>(len));
  }
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  std::lock_guard<std::mutex> lk(g_customMu);
  free(pBuf_CustomFunc);
  pBuf_CustomFunc = copy;
  iBufLen_CustomFunc = copy ? len : 0;
  return signedStyle(r);
}

JNIEXPORT jbyteArray JNICALL Java_com_stream_Korven_CallCustomFuncData(JNIEnv* env, jobject) {
  std::lock_guard<std::mutex> lk(g_customMu);
  return BS_DataBuf_C_2_Java(env, pBuf_CustomFunc, iBufLen_CustomFunc);
}

// A new com.stream.CustomFuncResult: iRet the operation's result, sData the answer as UTF-8 text
// (null without one); null for a null camera.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CallCustomFuncExEx(JNIEnv* env, jobject, jlong h, jint function,
                                                                    jstring input) {
  if (!h) return nullptr;
  char* buf = nullptr;
  int len = 0;
  const int r = callCustom(env, h, function, input, &buf, &len);
  jbyteArray bytes = r == 0 ? BS_DataBuf_C_2_Java(env, buf, len) : nullptr;
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  jobject result = nullptr;
  jclass cls = env->FindClass("com/stream/CustomFuncResult");
  jmethodID ctor = cls ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
  if (ctor) result = env->NewObject(cls, ctor);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    result = nullptr;
  }
  if (result) {
    BS_SetObjectFieldValue_Int(env, result, "iRet", r);
    if (bytes) {
      jclass strCls = env->FindClass("java/lang/String");
      jmethodID sctor = strCls ? env->GetMethodID(strCls, "<init>", "([BLjava/lang/String;)V") : nullptr;
      jstring charset = env->NewStringUTF("UTF-8");
      jobject text = sctor && charset ? env->NewObject(strCls, sctor, bytes, charset) : nullptr;
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        text = nullptr;
      }
      if (text) {
        jfieldID f = NPC_F_JNI_FieldId(env, result, "sData", "Ljava/lang/String;");
        if (f) env->SetObjectField(result, f, text);
        env->DeleteLocalRef(text);
      }
      if (charset) env->DeleteLocalRef(charset);
      if (strCls) env->DeleteLocalRef(strCls);
    }
  }
  if (bytes) env->DeleteLocalRef(bytes);
  if (cls) env->DeleteLocalRef(cls);
  return result;
}

// The oldest alarm of the camera (without waiting) into DeviceID, AlarmInfo, nAlarmType (its low
// 16 bits), year ... second, nParam1, nParam2; null when none is queued.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraGetAlarmInfo(JNIEnv* env, jobject, jlong h, jobject alarm) {
  if (!h || !alarm) return nullptr;
  NPC_S_MPI_MON_ALARM_DATA* a = cam(h)->NPC_F_MPI_MON_Camera_GetAlarmInfo(0);
  if (!a) return nullptr;
  const NPC_S_MPI_MON_ALARM_HEAD& hd = a->tAlarmHead;
  NPC_C_JNI_Fields o(env, alarm);
  o.SetText("DeviceID", hd.DeviceID, sizeof hd.DeviceID);
  if (a->pAlarmText && a->iAlarmTextLen > 0)
    o.SetText("AlarmInfo", a->pAlarmText, static_cast<size_t>(a->iAlarmTextLen));
  else
    o.SetString("AlarmInfo", "");
  o.SetInt("nAlarmType", hd.nAlarmType & 0xFFFF);
  o.SetInt("year", hd.tAlarmTime.iYear);
  o.SetInt("month", hd.tAlarmTime.iMonth);
  o.SetInt("day", hd.tAlarmTime.iDay);
  o.SetInt("hour", hd.tAlarmTime.iHour);
  o.SetInt("minute", hd.tAlarmTime.iMinute);
  o.SetInt("second", hd.tAlarmTime.iSecond);
  o.SetInt("nParam1", hd.nParam1);
  o.SetInt("nParam2", hd.nParam2);
  cam(h)->NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
  return alarm;
}

// A timed snapshot of the object's i_iChNo; o_sPicUrl is the first 64-byte block of the answer
// (at 12, behind the camera id, the 1 and the snapshot type). 0; −2 the camera refused, −3 no
// answer (a call failure or time-out, or an answer too short to hold the block); −99 null camera.
JNIEXPORT jint JNICALL Java_com_stream_Korven_remoteSnapShot(JNIEnv* env, jobject, jlong h, jobject o) {
  if (!h) return -99;
  if (!o) return -3;
  const int ch = BS_GetObjectFieldValue_Int(env, o, "i_iChNo");
  char* buf = nullptr;
  int len = 0;
  const int r = cam(h)->NPC_F_MPI_MON_Camera_TimerSnapshot(ch, &buf, &len);
  int code = 0;
  if (r == NPC_D_MPI_MON_ERROR_CALL_FAIL || r == NPC_D_MPI_MON_ERROR_NO_MEMORY || (r == 0 && (!buf || len < 76)))
    code = -3;
  else if (r != 0)
    code = -2;
  else
    NPC_F_JNI_SetText(env, o, "o_sPicUrl", buf + 12, 64);
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return code;
}

// The talk format is read from the object's eleven fields and, on success, the device's format
// is written back into the same fields. 1 success, else the operation's code; −1 null camera.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStartTalkEx(JNIEnv* env, jobject, jlong h, jobject info,
                                                                jint channel) {
  if (!h) return -1;
  static const char* const kNames[11] = {"iAudioCodecId", "iAudioSampleRate", "iAudioSampleBit", "iAudioBitRate",
                                         "iAudioChNum",   "iVideoCodecId",    "iVideoWidth",     "iVideoHeight",
                                         "iVideoBitRate", "iVideoFrameRate",  "iVideoFrameType"};
  static_assert(sizeof(NPC_S_MON_MEDIA_TALK_FORMAT) == 11 * sizeof(int32_t), "eleven words");
  NPC_S_MON_MEDIA_TALK_INFO t;
  memset(&t, 0, sizeof t);
  int32_t words[11] = {};
  if (info)
    for (int i = 0; i < 11; ++i) words[i] = BS_GetObjectFieldValue_Int(env, info, kNames[i]);
  memcpy(&t.tRequFormat, words, sizeof words);
  const int r = cam(h)->NPC_F_MPI_MON_Camera_StartTalkEx(&t, channel);
  if (r != 0) {
    KORVEN_JNI_LOGD("NPC_F_MPI_MON_Camera_StartTalkEx Fail..%d\n", r);
    return r;
  }
  KORVEN_JNI_LOGD("NPC_F_MPI_MON_Camera_StartTalkEx Sucess..\n");
  if (info) {
    memcpy(words, &t.tDevFormat, sizeof words);
    NPC_C_JNI_Fields o(env, info);
    for (int i = 0; i < 11; ++i) o.SetInt(kNames[i], words[i]);
  }
  return 1;
}
