// Camera custom functions of com.stream.Korven with fixed blocks: the lists of 260-byte entries
// (MP3 files, channel names, alarm types, record types), the MP3 file orders and the upload.
//
// Blocks this binding lays out itself:
// - a list entry is 260 bytes: a 32-bit value at 0 and a text of 256 bytes at 4; an answer that
//   is not a whole number of entries gives no list (a partial entry would be read past);
// - the 256-byte request of 258 ... 262 is the text argument, or for 261 the volume (int32 at 0);
// - 262's answer is the upload id (int32 at 0) and the accepted block size (int32 at 4);
// - 264's request is the data length (int32 at 0), 4 zero bytes, then the data.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "camera/mon_camera.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"

namespace {

NPC_I_MPI_MON_Camera* cam(jlong h) { return NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(h); }

constexpr int kEntrySize = 260;
constexpr int kRequestSize = 256;

struct CustomList {
  std::vector<uint8_t> entries;  // whole entries only
  size_t pos = 0;
  int count() const { return static_cast<int>(entries.size() / kEntrySize); }
};
CustomList* listOf(jlong h) { return NPC_F_JNI_FromHandle<CustomList>(h); }

// Calls the function; 0 with the answer in *out, else the operation's code.
int call(jlong h, int function, const void* req, int reqLen, std::vector<uint8_t>* out) {
  char* buf = nullptr;
  int len = 0;
  const int r = cam(h)->NPC_F_MPI_MON_Camera_CallCustomFunc(function, req, reqLen, &buf, &len);
  if (r == 0 && out && buf && len > 0) out->assign(buf, buf + len);
  if (buf) cam(h)->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return r;
}

jlong queryList(jlong h, int function) {
  if (!h) return 0;
  std::vector<uint8_t> ans;
  if (call(h, function, nullptr, 0, &ans) != 0 || ans.size() % kEntrySize != 0) return 0;
  CustomList* l = new (std::nothrow) CustomList();
  if (!l) return 0;
  l->entries.swap(ans);
  return NPC_F_JNI_ToHandle(l);
}

// The text argument as a 256-byte request.
std::vector<uint8_t> textRequest(JNIEnv* env, jstring text) {
  std::vector<uint8_t> req(kRequestSize, 0);
  jstringToChar(env, text, reinterpret_cast<char*>(req.data()), kRequestSize);
  return req;
}

// The next entry into iValue and sName, or null at the end.
jobject nextEntry(JNIEnv* env, jlong l, jobject entry) {
  CustomList* list = listOf(l);
  if (!list || !entry || list->pos >= static_cast<size_t>(list->count())) return nullptr;
  const uint8_t* e = list->entries.data() + list->pos * kEntrySize;
  ++list->pos;
  int32_t v;
  memcpy(&v, e, 4);
  NPC_C_JNI_Fields o(env, entry);
  o.SetInt("iValue", v);
  o.SetText("sName", reinterpret_cast<const char*>(e + 4), kEntrySize - 4);
  return entry;
}

}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraCallCustomFuncQueryMp3FileList(JNIEnv*, jobject, jlong h) {
  return queryList(h, 257);
}
JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraCallCustomFuncQueryDevCHName(JNIEnv*, jobject, jlong h) {
  return queryList(h, 1794);
}
JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraCallCustomFuncQueryDevAlarmType(JNIEnv*, jobject, jlong h) {
  return queryList(h, 1795);
}
JNIEXPORT jlong JNICALL Java_com_stream_Korven_CameraCallCustomFuncQueryDevRecordType(JNIEnv*, jobject, jlong h) {
  return queryList(h, 1796);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraListMoveFirst(JNIEnv*, jobject, jlong l) {
  if (!l) return 1;
  listOf(l)->pos = 0;
  return 0;
}
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraListQueryNodeNum(JNIEnv*, jobject, jlong l) {
  return l ? listOf(l)->count() : 0;
}
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraListQueryNextNode(JNIEnv* env, jobject, jlong l, jobject e) {
  return nextEntry(env, l, e);
}
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraListQueryNextChannel(JNIEnv* env, jobject, jlong l,
                                                                            jobject e) {
  return nextEntry(env, l, e);
}
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraListQueryNextAlarmType(JNIEnv* env, jobject, jlong l,
                                                                              jobject e) {
  return nextEntry(env, l, e);
}
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraListQueryNextRecordType(JNIEnv* env, jobject, jlong l,
                                                                               jobject e) {
  return nextEntry(env, l, e);
}
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraReleaseList(JNIEnv*, jobject, jlong l) {
  if (!l) return 1;
  delete listOf(l);
  return 0;
}

// 0 success, 2 refused, 1 null camera.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraCallCustomFuncDeleteMp3File(JNIEnv* env, jobject, jlong h,
                                                                                jstring name) {
  if (!h) return 1;
  const std::vector<uint8_t> req = textRequest(env, name);
  return call(h, 258, req.data(), kRequestSize, nullptr) == 0 ? 0 : 2;
}
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraCallCustomFuncStartPlayMp3File(JNIEnv* env, jobject, jlong h,
                                                                                   jstring name) {
  if (!h) return 1;
  const std::vector<uint8_t> req = textRequest(env, name);
  return call(h, 259, req.data(), kRequestSize, nullptr) == 0 ? 0 : 2;
}
// 0 success, 1 refused or null camera.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraCallCustomFuncStopPlayMp3File(JNIEnv* env, jobject, jlong h,
                                                                                  jstring name) {
  if (!h) return 1;
  const std::vector<uint8_t> req = textRequest(env, name);
  return call(h, 260, req.data(), kRequestSize, nullptr) == 0 ? 0 : 1;
}
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraCallCustomFuncCtrlVolume(JNIEnv*, jobject, jlong h, jint volume) {
  if (!h) return 1;
  std::vector<uint8_t> req(kRequestSize, 0);
  const int32_t v = volume;
  memcpy(req.data(), &v, 4);
  return call(h, 261, req.data(), kRequestSize, nullptr) == 0 ? 0 : 1;
}

// Object style: iUploadId and iBlockSize from the answer; null when refused or the answer is
// shorter than 8 bytes.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CameraStartUploadMp3File(JNIEnv* env, jobject, jlong h,
                                                                          jstring name, jobject info) {
  if (!h || !info) return nullptr;
  const std::vector<uint8_t> req = textRequest(env, name);
  std::vector<uint8_t> ans;
  if (call(h, 262, req.data(), kRequestSize, &ans) != 0 || ans.size() < 8) return nullptr;
  int32_t id, block;
  memcpy(&id, ans.data(), 4);
  memcpy(&block, ans.data() + 4, 4);
  BS_SetObjectFieldValue_Int(env, info, "iUploadId", id);
  BS_SetObjectFieldValue_Int(env, info, "iBlockSize", block);
  return info;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraStopUploadMp3File(JNIEnv*, jobject, jlong h) {
  if (!h) return 1;
  return call(h, 263, nullptr, 0, nullptr) == 0 ? 0 : 2;
}

// 0 success, 1 null camera, 2 no data (or a length beyond the array), 3 no memory, 4 refused.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraUploadFileData(JNIEnv* env, jobject, jlong h, jbyteArray data,
                                                                   jint len) {
  if (!h) return 1;
  if (!data || len <= 0 || !NPC_F_JNI_ArrayRangeOk(env, data, 0, len)) return 2;
  std::vector<uint8_t> req;
  try {
    req.assign(8 + static_cast<size_t>(len), 0);
  } catch (const std::bad_alloc&) {
    return 3;
  }
  const int32_t n = len;
  memcpy(req.data(), &n, 4);
  env->GetByteArrayRegion(data, 0, len, reinterpret_cast<jbyte*>(req.data() + 8));
  return call(h, 264, req.data(), static_cast<int>(req.size()), nullptr) == 0 ? 0 : 4;
}
