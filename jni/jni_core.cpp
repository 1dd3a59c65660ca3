// The core entry points of com.stream.Korven: library load, the client environment and the
// monitor client, sign-in, the real-time stream client, cameras with connect, play, frame
// pulling, stop and teardown, and the local file service (SFI). Results follow the per-method
// conventions: null handles are answered here without calling the library.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "camera/mon_camera.h"
#include "client/camera_factory.h"
#include "client/mnld_file.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"

// Set by CLTCreateClient to whatever client it created, null included. Cleared by
// CLTUninitClientEnv and CLTStopClient, by CLTDestroyClient when the destroyed handle matches, and
// by RTSDestroyClient when it matches and the library no longer reports it as its current client.
NPC_H_MPI_MON_CLIENT hMonClient_Main = nullptr;
// Entry count of pDevPromptTable. It is only written inside NPC_F_JNI_PR_SetPromptList under the
// prompt lock, and it is 0 whenever the table is null.
int iDevPromptNum = 0;
// Owned by this file from the moment NPC_F_JNI_PR_SetPromptList stores it until the next set or
// clear hands it back to NPC_F_MPI_MON_CLT_ReleaseDevPromptList. Readers should hold
// NPC_F_JNI_PR_PromptLock so the table cannot be released while they read it.
int32_t* pDevPromptTable = nullptr;

// The version the load line reports.
static constexpr int kSoVersion = 5;
// The log network service's fixed port.
static constexpr unsigned short kLogNetPort = 20139;
// Frame kinds of the camera's pull and count calls.
static constexpr int kPullVideo = 1;
// kPullVideo and kPullAudio are the kind argument of GetMediaFrame and GetResidualFrameNum. The
// video path and the audio path each keep to their own constant.
static constexpr int kPullAudio = 2;

// A function-local static is built on first use, and C++11 makes that initialisation thread-safe,
// so callers in any file get the same mutex regardless of static initialisation order.
std::mutex& NPC_F_JNI_PR_PromptLock() {
  static std::mutex mu;
  return mu;
}

// Goes through the setter with a null table, so any previous table is handed back to the library
// under the lock and the count drops to 0.
void NPC_F_JNI_PR_ClearPromptList() { NPC_F_JNI_PR_SetPromptList(0, nullptr); }

// Takes ownership of table and returns the old one to the library before replacing it. The count
// is ignored for a null table, so a failed query never leaves a non-zero count without entries
// behind it.
void NPC_F_JNI_PR_SetPromptList(int count, int32_t* table) {
  std::lock_guard<std::mutex> lk(NPC_F_JNI_PR_PromptLock());
  if (pDevPromptTable) NPC_F_MPI_MON_CLT_ReleaseDevPromptList(pDevPromptTable);
  pDevPromptTable = table;
  iDevPromptNum = table ? count : 0;
}

namespace {

// Handles cross JNI as jlong. These helpers turn them back into the library's camera pointer and
// client handle and do not check for 0, so every caller tests the handle first.
NPC_I_MPI_MON_Camera* cam(jlong h) { return NPC_F_JNI_FromHandle<NPC_I_MPI_MON_Camera>(h); }
NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }

// The frame info object's fields, looked up once per class: the pull path runs for every
// frame, so it pays one class comparison instead of a lookup per field.
struct FrameInfoIds {
  // A global reference to the class, set only in published records. Copies handed out by a first
  // lookup keep it null. A field id the class lacks is left null and later skipped by setInt.
  jclass cls = nullptr;
  jfieldID iPTS, iFrameFlag, iLen, Framekind, EncodeType, dwPlayPos, iVideoFrameRate, nParam1, nParam2,
      iVideoWidth, iVideoHeight, iAudioSampleRate;
};
// The classes seen so far (an application uses one or two), each record published once and kept
// for the life of the library, so that a pull reads them without a lock. Further classes are
// looked up on every pull.
constexpr int kFrameIdClasses = 4;
// Slots are filled front to back under g_frameIdsMu and never cleared. A null slot therefore means
// every later slot is null too. Each record is allocated once and never freed.
std::atomic<const FrameInfoIds*> g_frameIds[kFrameIdClasses];
std::mutex g_frameIdsMu;  // serialises publishing

// Returns false only when the object's class cannot be had, with the pending exception cleared. On
// a hit the cached ids are copied out. On a miss all twelve ids are looked up, copied to out
// first, and then published if a slot is free. With all four slots taken, nothing is published and
// the next pull looks the class up again.
bool frameIds(JNIEnv* env, jobject info, FrameInfoIds* out) {
  jclass cls = env->GetObjectClass(info);
  if (!cls) {
    env->ExceptionClear();
    return false;
  }
  // The acquire loads pair with the release store when a record is published, so a record that is
  // seen is also seen fully written.
  for (const auto& slot : g_frameIds) {
    const FrameInfoIds* known = slot.load(std::memory_order_acquire);
    // Slots fill in order, so the first empty slot ends the search.
    if (!known) break;
    if (env->IsSameObject(known->cls, cls)) {
      *out = *known;
      env->DeleteLocalRef(cls);
      return true;
    }
  }
  // Built on the stack and copied to out before publishing, so the caller gets usable ids even
  // when no slot is free or NewGlobalRef fails.
  FrameInfoIds ids;
  ids.iPTS = NPC_F_JNI_FieldId(env, info, "iPTS", "I");
  ids.iFrameFlag = NPC_F_JNI_FieldId(env, info, "iFrameFlag", "I");
  ids.iLen = NPC_F_JNI_FieldId(env, info, "iLen", "I");
  ids.Framekind = NPC_F_JNI_FieldId(env, info, "Framekind", "I");
  ids.EncodeType = NPC_F_JNI_FieldId(env, info, "EncodeType", "I");
  ids.dwPlayPos = NPC_F_JNI_FieldId(env, info, "dwPlayPos", "I");
  ids.iVideoFrameRate = NPC_F_JNI_FieldId(env, info, "iVideoFrameRate", "I");
  ids.nParam1 = NPC_F_JNI_FieldId(env, info, "nParam1", "I");
  ids.nParam2 = NPC_F_JNI_FieldId(env, info, "nParam2", "I");
  ids.iVideoWidth = NPC_F_JNI_FieldId(env, info, "iVideoWidth", "I");
  ids.iVideoHeight = NPC_F_JNI_FieldId(env, info, "iVideoHeight", "I");
  ids.iAudioSampleRate = NPC_F_JNI_FieldId(env, info, "iAudioSampleRate", "I");
  *out = ids;
  {
    // Publishers are serialised here. Readers never take this lock; they rely on the atomic slots
    // instead.
    std::lock_guard<std::mutex> lk(g_frameIdsMu);
    for (auto& slot : g_frameIds) {
      // A relaxed load is enough because every earlier store to a slot was made under this same
      // mutex.
      const FrameInfoIds* known = slot.load(std::memory_order_relaxed);
      // A thread that lost the race leaves the record it found in place, so one class never takes
      // two slots.
      if (known && env->IsSameObject(known->cls, cls)) break;  // another thread was first
      if (known) continue;
      // The local class reference dies when this call returns, so the cached record needs a global
      // reference to stay comparable on later pulls.
      ids.cls = static_cast<jclass>(env->NewGlobalRef(cls));
      // If NewGlobalRef fails, nothing is stored and the slot stays free for a later pull.
      if (ids.cls) slot.store(new FrameInfoIds(ids), std::memory_order_release);
      break;
    }
  }
  env->DeleteLocalRef(cls);
  return true;
}

// Null ids, for fields absent from the caller's class, are skipped rather than passed to
// SetIntField.
void setInt(JNIEnv* env, jobject o, jfieldID id, int v) {
  if (id) env->SetIntField(o, id, v);
}

// Maps the frame head's video codec id to the value reported in EncodeType: 11 gives 1, 12 gives
// 3, 13 gives 4, and any other id gives 0.
int videoEncodeType(int codec) {
  switch (codec) {
    case 11: return 1;
    case 12: return 3;
    case 13: return 4;
    default: return 0;
  }
}

// Maps the audio codec id the same way: 20 gives 17, 21 gives 11, 23 gives 15, 25 gives 12, 26
// gives 16, and anything else gives 10.
int audioEncodeType(int codec) {
  switch (codec) {
    case 20: return 17;
    case 21: return 11;
    case 23: return 15;
    case 25: return 12;
    case 26: return 16;
    default: return 10;
  }
}

// A frame's data was written by the engine thread, on another core and often long before (a
// viewer that falls behind pulls from a list of many megabytes), so the copy reads memory that
// no cache holds. It goes in chunks with the reads of the next two chunks asked for ahead,
// which keeps many cache-line fetches in flight instead of waiting for each in turn.
constexpr int kCopyChunk = 8192;

// Asks for the cache lines of p[from, min(to, len)).
void prefetch(const char* p, int64_t from, int64_t to, int64_t len) {
  // Clamped to the frame length, so no line past the frame's end is asked for.
  if (to > len) to = len;
  // Steps of 64 bytes, one request per assumed cache line. __builtin_prefetch is only a hint and
  // does not fault.
  for (int64_t off = from; off < to; off += 64) __builtin_prefetch(p + off);
}

// Copies a frame's data to the start of the caller's array: false (nothing copied) when the
// array is missing or shorter than the frame.
bool copyFrameData(JNIEnv* env, jbyteArray data, const NPC_S_MPI_MON_MEDIA_FRAME* f, const char* method) {
  // A null data pointer counts as an empty frame. An empty frame returns true with nothing copied,
  // so callers still fill the info and report iLen 0.
  const int len = f->pFrameData ? f->iFrameDataLen : 0;
  if (len <= 0) return true;
  // A missing array counts as capacity 0, so any non-empty frame is refused when the caller passes
  // no array.
  const jsize cap = data ? env->GetArrayLength(data) : 0;
  if (len > cap) {
    KORVEN_JNI_LOGD("%s frame of %d bytes longer than the array of %d bytes, dropped.\n", method, len,
                    static_cast<int>(cap));
    return false;
  }
  const char* src = reinterpret_cast<const char*>(f->pFrameData);
  // Primes the first two chunks. Each loop pass then asks for the chunk two ahead of the one it
  // copies. For a 20000-byte frame: the start covers 0..16384, pass 0 asks for 16384..20000
  // (clamped), and passes 1 and 2 ask for nothing.
  prefetch(src, 0, 2 * kCopyChunk, len);
  for (int64_t off = 0; off < len; off += kCopyChunk) {
    // Full 8192-byte chunks, then the remainder. In the 20000-byte example the chunks are 8192,
    // 8192 and 3616.
    const int64_t n = len - off < kCopyChunk ? len - off : kCopyChunk;
    prefetch(src, off + 2 * kCopyChunk, off + 3 * kCopyChunk, len);
    // off and n fit in jsize because len was already checked against the array length, which is
    // itself a jsize.
    env->SetByteArrayRegion(data, static_cast<jsize>(off), static_cast<jsize>(n),
                            reinterpret_cast<const jbyte*>(src + off));
  }
  return true;
}

}  // namespace

// --- Load --------------------------------------------------------------------------------------------

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  // Logged before anything else, so the loaded version shows even when the load then fails.
  KORVEN_JNI_LOGD("so_version NewAllStreamParser.so: %d", kSoVersion);
  void* env = nullptr;
  // Refusing JNI 1.6 or failing to get an env makes the VM abort the library load.
  if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK || !env) return JNI_ERR;
  // The shared utility state must be ready before any entry point runs. If it fails, the library
  // does not load at all.
  if (!NPC_F_JNI_PR_InitUtil(vm, static_cast<JNIEnv*>(env))) return JNI_ERR;
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*) {}

// --- Client environment ------------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTInitClientEnv(JNIEnv*, jobject) {
  // Inverts the library's flag: 0 on success, 1 on failure. This is the opposite of the 1/-1
  // convention of CLTConnectServer.
  return NPC_F_MPI_MON_CLT_InitClientEnv(nullptr, nullptr) ? 0 : 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTUninitClientEnv(JNIEnv*, jobject) {
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  // The environment is gone, so the main client pointer is dropped rather than left dangling.
  hMonClient_Main = nullptr;
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTStartClient(JNIEnv* env, jobject, jstring address, jint port) {
  char addr[256];
  jstringToChar(env, address, addr, sizeof addr);
  // Same 0-on-success convention as CLTInitClientEnv. The port is cut to 16 bits.
  return NPC_F_MPI_MON_CLT_StartClient(addr, static_cast<unsigned short>(port)) ? 0 : 1;
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CLTCreateClient(JNIEnv* env, jobject, jstring address, jint port,
                                                               jint saveMode) {
  // Only 0 (server mode) and 1 (local mode) are accepted. The -5 comes back through the jlong
  // handle return, so callers must treat -5 as an error code and not as a handle.
  if (saveMode != 0 && saveMode != 1) {
    KORVEN_JNI_LOGD("CLTCreateClient iSaveMode error\n");
    return -5;
  }
  KORVEN_JNI_LOGD(saveMode == 1 ? "CLTCreateClient iSaveMode local mode.\n" : "CLTCreateClient iSaveMode server mode.\n");
  char addr[256];
  jstringToChar(env, address, addr, sizeof addr);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient(addr, static_cast<unsigned short>(port), saveMode, 0, 1);
  // Replaced even when creation failed, so the main client is then null.
  hMonClient_Main = c;
  if (c) {
    // A 20000 ms wait for responses, and message language 1, the value setLanguage uses for
    // non-Chinese text.
    NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c, 20000);
    NPC_F_MPI_MON_CLT_SetMsgLanguage(c, 1);
  }
  // The prompt table, accepter list and search copy of any earlier client are cleared whether or
  // not this creation succeeded.
  NPC_F_JNI_PR_ClearPromptList();
  NPC_F_JNI_PR_ClearAccepterList();
  NPC_F_JNI_PR_ClearSearchCopy();
  // The log service is on unless the application switched it off (CLTSetLogNetServer).
  if (!NPC_F_MPI_MON_CLT_GetLogNetServerOnCreate()) {
    // The switch is read at creation time, so CLTSetLogNetServer must be called before
    // CLTCreateClient to take effect here.
    KORVEN_JNI_LOGD("NPC_F_MPI_MON_CLT_StartLogNetServer switched off.\n");
  } else if (NPC_F_MPI_MON_CLT_StartLogNetServer(kLogNetPort)) {
    KORVEN_JNI_LOGD("NPC_F_MPI_MON_CLT_StartLogNetServer sucess...\n");
  } else {
    KORVEN_JNI_LOGD("NPC_F_MPI_MON_CLT_StartLogNetServer fail...\n");
  }
  return NPC_F_JNI_ToHandle(c);
}

// Switches the log network service that CLTCreateClient starts on (non-zero, the default) or off
// (0; a running service stops). Always 0.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetLogNetServer(JNIEnv*, jobject, jint on) {
  NPC_F_MPI_MON_CLT_SetLogNetServerOnCreate(on);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetVendorClientFlag(JNIEnv* env, jobject, jlong h, jstring f1,
                                                                     jstring f2) {
  // A null client returns 1 without calling the library. Otherwise 0 is returned whatever the
  // library did.
  if (!h) return 1;
  char a[32], b[32];
  jstringToChar(env, f1, a, sizeof a);
  jstringToChar(env, f2, b, sizeof b);
  // The plain variant sends an empty custom flag and value 0.
  NPC_F_MPI_MON_CLT_SetVendorClientFlag(client(h), a, b, "", 0);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetVendorClientFlagEx(JNIEnv* env, jobject, jlong h, jstring f1,
                                                                       jstring f2, jstring custom, jint value) {
  if (!h) return 1;
  // c is zero-filled, so a null custom string is sent as an empty flag.
  char a[32], b[32], c[32] = {};
  jstringToChar(env, f1, a, sizeof a);
  jstringToChar(env, f2, b, sizeof b);
  if (custom) {
    jstringToChar(env, custom, c, sizeof c);
  } else {
    KORVEN_JNI_LOGE("sClientFlag is null");
  }
  NPC_F_MPI_MON_CLT_SetVendorClientFlag(client(h), a, b, c, value);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetNetState(JNIEnv*, jobject, jint state) {
  // The two extra arguments are fixed at 0.
  NPC_F_MPI_MON_CLT_SetNetState(state, 0, 0);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetClientFlag(JNIEnv*, jobject, jint flag) {
  NPC_F_MPI_MON_CLT_SetClientFlag(flag);
  return 0;
}

// Bound to the NewAllStreamParser class, not Korven, and answers 1 where the neighbouring setters
// answer 0.
JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CLTSetConnectSpecServer(JNIEnv*, jobject, jint flag) {
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(flag);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTConnectServer(JNIEnv*, jobject, jlong h, jint timeoutMs) {
  // Maps the library's flag to 1 or -1.
  if (!h) return -1;
  return NPC_F_MPI_MON_CLT_ConnectServer(client(h), timeoutMs) ? 1 : -1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTLoginEx(JNIEnv* env, jobject, jlong h, jstring user, jstring pwd,
                                                         jstring devFlag, jobject info, jobject rights) {
  // Zero-initialised, so a null info object sends zero and empty fields.
  NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in{};
  if (info) {
    in.iClientType = BS_GetObjectFieldValue_Int(env, info, "iClientType");
    BS_GetObjectFieldValue_String(env, info, "sClientToke", in.sClientToken, sizeof in.sClientToken);
    BS_GetObjectFieldValue_String(env, info, "sDevVendorName", in.sDevVendorName, sizeof in.sDevVendorName);
    BS_GetObjectFieldValue_String(env, info, "sDevName", in.sDevName, sizeof in.sDevName);
    BS_GetObjectFieldValue_String(env, info, "sDevModel", in.sDevModel, sizeof in.sDevModel);
    BS_GetObjectFieldValue_String(env, info, "sDevVersion", in.sDevVersion, sizeof in.sDevVersion);
    BS_GetObjectFieldValue_String(env, info, "sDevParam1", in.sDevParam1, sizeof in.sDevParam1);
    BS_GetObjectFieldValue_String(env, info, "sDevParam2", in.sDevParam2, sizeof in.sDevParam2);
    BS_GetObjectFieldValue_String(env, info, "sDevParam3", in.sDevParam3, sizeof in.sDevParam3);
    BS_GetObjectFieldValue_String(env, info, "sDevInfo", in.sDevInfo, 32);
    BS_GetObjectFieldValue_String(env, info, "sClientVerNo", in.sClientVerNo, sizeof in.sClientVerNo);
    BS_GetObjectFieldValue_String(env, info, "sClientOwner", in.sClientOwner, sizeof in.sClientOwner);
    BS_GetObjectFieldValue_String(env, info, "sClientLanguage", in.sClientLanguage, sizeof in.sClientLanguage);
    BS_GetObjectFieldValue_String(env, info, "sClientCustomFlag", in.sClientCustomFlag, sizeof in.sClientCustomFlag);
    // Any non-empty custom flag replaces the version number read from info with "1.0".
    if (in.sClientCustomFlag[0]) snprintf(in.sClientVerNo, sizeof in.sClientVerNo, "%s", "1.0");
  }
  // The native fields hold 31 bytes (127 for the device flag) and a NUL: the limits are byte
  // lengths of the UTF-8 form, so a name of few but wide characters is refused, not cut.
  const int userLen = NPC_F_JNI_Utf8Length(env, user);
  // Lengths are checked before the null-client test, so a bad name gives -201, -202 or -203 even
  // with handle 0. For example, eleven three-byte characters make 33 bytes and are refused. A
  // negative length is refused as well.
  if (userLen < 0 || userLen >= 32) {
    KORVEN_JNI_LOGD("Login Fail, username error!\n");
    return -201;
  }
  const int pwdLen = NPC_F_JNI_Utf8Length(env, pwd);
  if (pwdLen < 0 || pwdLen >= 32) {
    KORVEN_JNI_LOGD("Login Fail, password error!\n");
    return -202;
  }
  const int flagLen = NPC_F_JNI_Utf8Length(env, devFlag);
  if (flagLen < 0 || flagLen >= 128) {
    KORVEN_JNI_LOGD("Login Fail, deviceflag error!\n");
    return -203;
  }
  // Reached only after all three strings have passed their length checks.
  if (!h) return -1;
  char u[32], p[32], f[128];
  jstringToChar(env, user, u, sizeof u);
  jstringToChar(env, pwd, p, sizeof p);
  jstringToChar(env, devFlag, f, sizeof f);
  // Charset 1 is set before every login, overriding an earlier CLTSetCharset on this client.
  NPC_F_MPI_MON_CLT_SetCharset(client(h), 1);
  NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
  const int ok = NPC_F_MPI_MON_CLT_LoginEx(client(h), u, p, f, &in, &out);
  // The password copy is wiped right after the call, on both the success and the failure path.
  memset(p, 0, sizeof p);
  if (!ok) {
    KORVEN_JNI_LOGD("Login Fail.......................!\n");
    return -1;
  }
  // Rights are written only after a successful login.
  if (rights) {
    BS_SetObjectFieldValue_Int(env, rights, "bIfAllPop", out.bIfAllPop);
    BS_SetObjectFieldValue_ByteArray(env, rights, "ucUserPopTable", out.ucPopTable, sizeof out.ucPopTable);
    BS_SetObjectFieldValue_Int(env, rights, "iUserPopNum", out.iPopNum);
  }
  int count = 0;
  int32_t* table = nullptr;
  // A failed query leaves the table null, so the setter stores count 0 and still releases the
  // previous client's table.
  if (!NPC_F_MPI_MON_CLT_GetDevPromptList(client(h), &count, &table)) table = nullptr;
  NPC_F_JNI_PR_SetPromptList(count, table);
  return 1;
}

// Always -1; CLTLoginEx is the working sign-in.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTLogin(JNIEnv*, jobject, jstring, jstring, jstring) { return -1; }

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTGetLastError(JNIEnv* env, jobject, jlong h) {
  // Zero-filled so that text the library does not write comes out as an empty string. The handle
  // is not checked for 0.
  char text[512] = {};
  NPC_F_MPI_MON_CLT_GetLastError(client(h), sizeof text, text);
  // The stored text is UTF-8; hosts read it as GB2312, so it goes out through that charset.
  return NPC_F_JNI_Utf8ToGBKjstring(env, text);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetLastErrorEx(JNIEnv*, jobject, jlong h) {
  char text[512];
  // Returns only the library's result; the text is fetched and thrown away.
  return NPC_F_MPI_MON_CLT_GetLastError(client(h), sizeof text, text);
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTGetLogData(JNIEnv* env, jobject, jint waitMs) {
  char text[1024] = {};
  int level = 0;
  // Null when no log line arrives within waitMs. The level is read but not passed on.
  if (!NPC_F_MPI_MON_CLT_GetLogData(sizeof text, &level, text, waitMs)) return nullptr;
  // Forces a terminator in case the library filled the whole buffer.
  text[sizeof text - 1] = '\0';
  return CharTojstring(env, text);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTLogout(JNIEnv*, jobject, jlong h) {
  // Answers 1 whether or not a client was given, as CLTDisconnectServer and CLTDestroyClient do.
  if (h) NPC_F_MPI_MON_CLT_Logout(client(h));
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTDisconnectServer(JNIEnv*, jobject, jlong h) {
  if (h) NPC_F_MPI_MON_CLT_DisconnectServer(client(h));
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTDestroyClient(JNIEnv*, jobject, jlong h) {
  if (h) {
    NPC_F_MPI_MON_CLT_DestroyClient(client(h));
    // Compares only the pointer value after the destroy, so the main handle is never left naming a
    // freed client.
    if (client(h) == hMonClient_Main) hMonClient_Main = nullptr;
  }
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTStopClient(JNIEnv*, jobject) {
  NPC_F_MPI_MON_CLT_StopClient();
  // Stopping the client service drops the main client handle just as uninit does.
  hMonClient_Main = nullptr;
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetCharset(JNIEnv*, jobject, jlong h, jint charset) {
  if (h) NPC_F_MPI_MON_CLT_SetCharset(client(h), charset);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_setLanguage(JNIEnv*, jobject, jlong h, jboolean chinese) {
  // true selects language 0 and false selects 1, the same 1 set at client creation.
  if (h) NPC_F_MPI_MON_CLT_SetMsgLanguage(client(h), chinese ? 0 : 1);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_GetLoginStatus(JNIEnv*, jobject, jlong h) {
  // No null check; the library's status is passed straight through.
  return NPC_F_MPI_MON_CLT_GetLoginStatus(client(h));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_GetClientState(JNIEnv*, jobject, jlong h) {
  // Each state getter has its own null answer: -13 here, -12, -15 and -14 for the camera getters.
  if (!h) return -13;
  return NPC_F_MPI_MON_CLT_GetClientState(client(h));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_QueryP2pServerConnState(JNIEnv*, jobject, jlong h) {
  // A null client reads as 0.
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_QueryP2pServerConnState(client(h));
}

// --- Real-time stream client -------------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_stream_Korven_RTSCreateClient(JNIEnv* env, jobject, jstring address, jint port) {
  char addr[256];
  jstringToChar(env, address, addr, sizeof addr);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_RTS_CreateClient(addr, static_cast<unsigned short>(port));
  // The RTS clients get the same message language 1 as CLTCreateClient.
  if (c) NPC_F_MPI_MON_CLT_SetMsgLanguage(c, 1);
  return NPC_F_JNI_ToHandle(c);
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_RTSCreateClientEx(JNIEnv* env, jobject, jstring address, jint port,
                                                                 jboolean intercom, jint transportVersion) {
  char addr[256];
  jstringToChar(env, address, addr, sizeof addr);
  // The two 1 arguments are fixed; intercom is narrowed to 0 or 1.
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_RTS_CreateClientLog(addr, static_cast<unsigned short>(port), 1, 1,
                                                             intercom ? 1 : 0, static_cast<uint32_t>(transportVersion));
  if (c) NPC_F_MPI_MON_CLT_SetMsgLanguage(c, 1);
  return NPC_F_JNI_ToHandle(c);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_RTSDestroyClient(JNIEnv*, jobject, jlong h) {
  if (!h) return 1;
  NPC_F_MPI_MON_RTS_DestroyClient(client(h));
  // The client outlives this destroy while another creation still holds it.
  if (client(h) == hMonClient_Main && NPC_F_MPI_MON_CLT_GetCurrentClient() != client(h)) hMonClient_Main = nullptr;
  return 0;
}

// --- Cameras -----------------------------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CreateCamera(JNIEnv* env, jobject, jlong h, jstring devId) {
  // 0 for a null client and, through the handle conversion, for a failed creation.
  if (!h) return 0;
  char id[32];
  jstringToChar(env, devId, id, sizeof id);
  return NPC_F_JNI_ToHandle(NPC_F_MPI_MON_CreateCamera(client(h), id));
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_RTSCreateCameraOfAddr(JNIEnv* env, jobject, jlong h, jint vendor,
                                                                     jstring address, jint port, jstring user,
                                                                     jstring pwd, jint ch, jint stream) {
  if (!h) return 0;
  char addr[128], u[32], p[32];
  jstringToChar(env, address, addr, sizeof addr);
  jstringToChar(env, user, u, sizeof u);
  jstringToChar(env, pwd, p, sizeof p);
  NPC_I_MPI_MON_Camera* c = NPC_F_MPI_MON_RTS_CreateCameraOfAddr(client(h), vendor, addr, port, u, p, ch, stream);
  // The password copy is wiped as soon as the library has been called.
  memset(p, 0, sizeof p);
  return NPC_F_JNI_ToHandle(c);
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_RTSCreateCameraOfCloud(JNIEnv* env, jobject, jlong h, jint,
                                                                      jstring devId, jstring user, jstring pwd,
                                                                      jint ch, jint stream) {
  if (!h) return 0;
  char id[32], u[32], p[32];
  jstringToChar(env, devId, id, sizeof id);
  jstringToChar(env, user, u, sizeof u);
  jstringToChar(env, pwd, p, sizeof p);
  NPC_I_MPI_MON_Camera* c = NPC_F_MPI_MON_RTS_CreateCameraOfCloud(client(h), id, u, p, ch, stream);
  // Wiped here as in RTSCreateCameraOfAddr.
  memset(p, 0, sizeof p);
  return NPC_F_JNI_ToHandle(c);
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_RTSCreateCameraOfConnParam(JNIEnv* env, jobject, jlong h, jint mode,
                                                                          jint vendor, jstring cameraId,
                                                                          jstring connParam, jstring address,
                                                                          jint port) {
  if (!h) return 0;
  char id[32], addr[20];
  jstringToChar(env, cameraId, id, sizeof id);
  jstringToChar(env, address, addr, sizeof addr);
  // Allocated with nothrow, so running out of memory gives a 0 handle instead of an exception
  // crossing JNI.
  char* conn = new (std::nothrow) char[128];
  if (!conn) return 0;
  jstringToChar(env, connParam, conn, 128);
  NPC_I_MPI_MON_Camera* c = NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(client(h), mode, vendor, id, conn, addr, port);
  // The connect parameters are wiped before the buffer is freed.
  memset(conn, 0, 128);
  delete[] conn;
  return NPC_F_JNI_ToHandle(c);
}

namespace {
// 0 becomes 1, and a non-zero library result r becomes -r; for example 7 gives -7.
jint connectResult(int r) { return r == 0 ? 1 : -r; }
}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraConnect(JNIEnv*, jobject, jlong c) {
  if (!c) return -99;
  // The plain connect uses a fixed 30000 ms timeout.
  return connectResult(cam(c)->NPC_F_MPI_MON_Camera_Connect(30000, nullptr, 0, 0));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraConnectAtTimeout(JNIEnv*, jobject, jlong c, jint timeoutMs) {
  if (!c) return -99;
  return connectResult(cam(c)->NPC_F_MPI_MON_Camera_Connect(timeoutMs, nullptr, 0, 0));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraConnectAtTimeoutEx(JNIEnv*, jobject, jlong c, jint timeoutMs,
                                                                       jint mode, jint flag) {
  if (!c) return -99;
  // Only the low 8 bits of mode are sent: 0x1FF is sent as 0xFF.
  return connectResult(cam(c)->NPC_F_MPI_MON_Camera_Connect(timeoutMs, nullptr, static_cast<uint32_t>(mode & 0xFF),
                                                            static_cast<uint32_t>(flag)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPlay(JNIEnv*, jobject, jlong c, jint first, jint second) {
  if (!c) return -99;
  // CameraPlay fixes the third argument at 1; CameraPlay1 lets the caller choose it.
  return cam(c)->NPC_F_MPI_MON_Camera_Play(first, second, 1);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraPlay1(JNIEnv*, jobject, jlong c, jint first, jint second,
                                                          jint third) {
  if (!c) return -99;
  return cam(c)->NPC_F_MPI_MON_Camera_Play(first, second, third);
}

// The first jlong is not used; only the camera handle matters.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_HsumGetNextVideoFrame(JNIEnv* env, jobject, jlong, jlong c,
                                                                       jbyteArray data, jobject info) {
  if (!c) return nullptr;
  NPC_I_MPI_MON_Camera* camera = cam(c);
  // From here on every path must hand the frame back through ReleaseFrameData.
  NPC_S_MPI_MON_MEDIA_FRAME* f = camera->NPC_F_MPI_MON_Camera_GetMediaFrame(kPullVideo);
  if (!f) return nullptr;
  // A frame that does not fit the caller's array is dropped whole: a partial frame would feed
  // the decoder corrupt data.
  if (!copyFrameData(env, data, f, "HsumGetNextVideoFrame")) {
    camera->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    return nullptr;
  }
  FrameInfoIds ids;
  // The info is filled only when its field ids could be had. The frame is released either way, and
  // info is returned even when unfilled.
  if (info && frameIds(env, info, &ids)) {
    const NPC_S_MON_MEDIA_FRAME_HEAD& hd = f->tFrameHead;
    setInt(env, info, ids.iPTS, hd.iTimestamp);
    setInt(env, info, ids.iFrameFlag, hd.iFrameFlag);
    setInt(env, info, ids.iLen, f->pFrameData ? f->iFrameDataLen : 0);
    // Only frame types 6 and 1 are passed through; any other type is reported as 0.
    setInt(env, info, ids.Framekind, (hd.iVideoFrameType == 6 || hd.iVideoFrameType == 1) ? hd.iVideoFrameType : 0);
    setInt(env, info, ids.EncodeType, videoEncodeType(hd.iVideoCodecId));
    // Multiplied in unsigned 32-bit arithmetic, so a large position wraps instead of overflowing a
    // signed int. For example, 5 becomes 5000.
    setInt(env, info, ids.dwPlayPos, static_cast<int>(static_cast<uint32_t>(hd.iPlayPos) * 1000u));
    setInt(env, info, ids.iVideoFrameRate, hd.iVideoFrameRate);
    setInt(env, info, ids.nParam1, hd.iReserve1);
    setInt(env, info, ids.nParam2, hd.iReserve2);
    setInt(env, info, ids.iVideoWidth, hd.iVideoWidth);
    setInt(env, info, ids.iVideoHeight, hd.iVideoHeight);
  }
  camera->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  return info;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_GetNextAudioFrame(JNIEnv* env, jobject, jlong c, jbyteArray data,
                                                                   jobject info) {
  if (!c) return nullptr;
  NPC_I_MPI_MON_Camera* camera = cam(c);
  // With more than 900 audio frames queued, the whole queue is drained and released. The pull
  // below then usually finds nothing and returns null.
  if (camera->NPC_F_MPI_MON_Camera_GetResidualFrameNum(kPullAudio) > 900) {
    // The application fell behind: drop the backlog rather than play stale sound.
    for (NPC_S_MPI_MON_MEDIA_FRAME* f; (f = camera->NPC_F_MPI_MON_Camera_GetMediaFrame(kPullAudio));) {
      camera->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
  }
  NPC_S_MPI_MON_MEDIA_FRAME* f = camera->NPC_F_MPI_MON_Camera_GetMediaFrame(kPullAudio);
  if (!f) return nullptr;
  // An empty frame is logged, and its info is still written with iLen 0, but null is returned
  // after the frame is released.
  const bool hasData = f->pFrameData && f->iFrameDataLen > 0;
  if (!hasData) {
    KORVEN_JNI_LOGD("GetNextAudioFrame error!!  pMediaDataBuf is null or iMediaDataLen=0");
  }
  if (!copyFrameData(env, data, f, "GetNextAudioFrame")) {
    camera->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    return nullptr;
  }
  FrameInfoIds ids;
  if (info && frameIds(env, info, &ids)) {
    const NPC_S_MON_MEDIA_FRAME_HEAD& hd = f->tFrameHead;
    setInt(env, info, ids.iPTS, hd.iTimestamp);
    setInt(env, info, ids.iFrameFlag, hd.iFrameFlag);
    setInt(env, info, ids.iLen, hasData ? f->iFrameDataLen : 0);
    // Audio frames always report Framekind 1.
    setInt(env, info, ids.Framekind, 1);
    setInt(env, info, ids.EncodeType, audioEncodeType(hd.iAudioCodecId));
    setInt(env, info, ids.dwPlayPos, static_cast<int>(static_cast<uint32_t>(hd.iPlayPos) * 1000u));
    setInt(env, info, ids.iVideoFrameRate, hd.iVideoFrameRate);
    setInt(env, info, ids.iAudioSampleRate, hd.iAudioSampleRate);
  }
  camera->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  return hasData ? info : nullptr;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_GetVideoFrameLeft(JNIEnv*, jobject, jlong c) {
  // A null camera reads as 0 frames left, as in GetAudioFrameLeft.
  return c ? cam(c)->NPC_F_MPI_MON_Camera_GetResidualFrameNum(kPullVideo) : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_GetAudioFrameLeft(JNIEnv*, jobject, jlong c) {
  return c ? cam(c)->NPC_F_MPI_MON_Camera_GetResidualFrameNum(kPullAudio) : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetState(JNIEnv*, jobject, jlong c) {
  return c ? cam(c)->NPC_F_MPI_MON_Camera_GetState() : -12;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetDisconnectCause(JNIEnv*, jobject, jlong c) {
  return c ? cam(c)->NPC_F_MPI_MON_Camera_GetDisconnectCause() : -15;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetPlayState(JNIEnv*, jobject, jlong c) {
  return c ? cam(c)->NPC_F_MPI_MON_Camera_GetPlayState() : -14;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetConnectedType(JNIEnv*, jobject, jlong c) {
  if (!c) return -1;
  int mode = 0;
  // A library result of 0 means success and yields the mode; anything else yields -1.
  return cam(c)->NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode) == 0 ? mode : -1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CameraGetLastError(JNIEnv*, jobject, jlong c) {
  if (!c) return -99;
  char text[256] = {};
  // The library's code is returned negated; the text only goes to the log.
  const int code = cam(c)->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
  text[sizeof text - 1] = '\0';
  KORVEN_JNI_LOGD("CameraGetLastError: %s", text);
  return -code;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_HsumCameraStop(JNIEnv*, jobject, jlong c) {
  // Stops with a 1000 ms wait and returns the library's result.
  return c ? cam(c)->NPC_F_MPI_MON_Camera_Stop(1000) : -1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_HsumCameraDisconnect(JNIEnv*, jobject, jlong c) {
  if (!c) return -1;
  cam(c)->NPC_F_MPI_MON_Camera_Disconnect();
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DestroyCamera(JNIEnv*, jobject, jlong h, jlong c) {
  if (!c) return -1;
  // Called before the destroy, while the handle still names a live camera.
  NPC_F_JNI_PR_ForgetDownload(c);
  // The client handle is not checked for 0 here, unlike in RTSDestroyCamera.
  NPC_F_MPI_MON_DestroyCamera(client(h), cam(c));
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_TestDestroyCamera(JNIEnv* env, jobject thiz, jlong h, jlong c) {
  // Identical to DestroyCamera.
  return Java_com_stream_Korven_DestroyCamera(env, thiz, h, c);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_RTSDestroyCamera(JNIEnv*, jobject, jlong h, jlong c) {
  // Returns 1 for a null client, 2 for a null camera and 0 once destroyed.
  if (!h) return 1;
  if (!c) return 2;
  NPC_F_JNI_PR_ForgetDownload(c);
  NPC_F_MPI_MON_RTS_DestroyCamera(client(h), cam(c));
  return 0;
}

// --- Local file service ------------------------------------------------------------------------------

JNIEXPORT jbyteArray JNICALL Java_com_stream_Korven_SFIGetOpFileOrder(JNIEnv* env, jobject, jobject order,
                                                                      jint waitMs) {
  char* buf = nullptr;
  // The library allocates buf. Every path below hands it back through ReleaseOpFileOrderBuf.
  const int len = NPC_F_MPI_MON_SFI_GetOpFileOrder(&buf, waitMs);
  // An empty order still releases a buffer that was returned with it.
  if (len <= 0 || !buf) {
    if (buf) NPC_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(buf);
    return nullptr;
  }
  jbyteArray out = nullptr;
  // A reply shorter than the header is not parsed: null is returned and the buffer is released.
  if (static_cast<size_t>(len) >= sizeof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD)) {
    NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
    memcpy(&head, buf, sizeof head);
    // The name comes from the library's buffer, so a terminator is forced before it is used as a
    // string.
    head.sFileName[sizeof head.sFileName - 1] = '\0';
    const size_t have = static_cast<size_t>(len) - sizeof head;
    // Clamped to the bytes actually present: a header claiming 5000 with only 3000 bytes after it
    // gives 3000.
    const int dataLen = head.dwDataLen <= have ? static_cast<int>(head.dwDataLen) : static_cast<int>(have);
    const bool write = head.dwOrderId == NPC_D_MPI_MON_MNLD_OP_FILE_WRITE;
    if (order) {
      BS_SetObjectFieldValue_Int(env, order, "iOrderId", static_cast<int>(head.dwOrderId));
      BS_SetObjectFieldValue_Int(env, order, "iRequId", static_cast<int>(head.dwRequId));
      // Only write orders report a data length; every other order reports 0.
      BS_SetObjectFieldValue_Int(env, order, "iFileDataLen", write ? dataLen : 0);
      BS_SetObjectFieldValue_String(env, order, "sFileName", head.sFileName);
    }
    // Orders without data still get a 10-byte zero array, so a parsed order never returns null.
    static const uint8_t zeros[10] = {};
    if (write && dataLen > 0) {
      out = BS_DataBuf_C_2_Java(env, buf + sizeof head, dataLen);
    } else {
      out = BS_DataBuf_C_2_Java(env, zeros, sizeof zeros);
    }
  }
  NPC_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(buf);
  return out;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SFIReturnReadFileResp(JNIEnv* env, jobject, jint result, jint requId,
                                                                    jstring fileName, jbyteArray data, jint len) {
  char name[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  jstringToChar(env, fileName, name, sizeof name);
  // An error result sends no content, whatever data was passed.
  if (result != 0) return NPC_F_MPI_MON_SFI_ReturnReadFileResp(result, static_cast<uint32_t>(requId), name, nullptr, 0);
  // The content is the caller's array: a length it does not hold is refused, never read past.
  if (len < 0 || (len > 0 && (!data || env->GetArrayLength(data) < len))) return 3;
  unsigned char* copy = nullptr;
  int size = 0;
  // A failed copy returns 2, while a bad length returns 3. With len 0 nothing is copied and null
  // is sent.
  if (len > 0 && BS_DataBuf_Java_2_C(env, data, len, &copy, &size) != 0) return 2;
  // The requested len is sent, not the size the copy reported.
  const int r = NPC_F_MPI_MON_SFI_ReturnReadFileResp(0, static_cast<uint32_t>(requId), name, copy, len);
  delete[] copy;
  return r;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SFIReturnWriteFileResp(JNIEnv* env, jobject, jint result, jint requId,
                                                                     jstring fileName) {
  char name[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  jstringToChar(env, fileName, name, sizeof name);
  // The library's result is returned as is.
  return NPC_F_MPI_MON_SFI_ReturnWriteFileResp(result, static_cast<uint32_t>(requId), name);
}
