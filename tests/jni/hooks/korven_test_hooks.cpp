// The natives of com.stream.KorvenTestHooks, linked only into the test build of the library
// (libKorvenTest.so): cameras on the scripted device module of the camera suites, frames sent
// up through it, port data echoed back, and the last-error seam.
#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/nxtp_camera.h"
#include "com_stream_KorvenTestHooks.h"
#include "engine/nxtp_syn.h"
#include "jni/jni_fields.h"
#include "jni/jni_state.h"
#include "client/mon_account.h"
#include "client/mona_arm.h"
#include "client/mon_client.h"
#include "client/mon_client_data.h"
#include "net/lan_search.h"
#include "runtime/last_error.h"
#include "tests/camera/fake_device.h"

namespace {

constexpr uint32_t kVendor = 1009;
constexpr const char* kConnParam =
    "VendorId=1009,DevId=jni-fake,DevIp=127.0.0.1,DevPort=5000,DevUserName=admin,DevUserPwd=pw,DevChNo=0,"
    "DevStreamNo=0";

// g_mu guards the creation and teardown of the shared engine in g_syn; it is not held while a
// camera is used or destroyed.
std::mutex g_mu;
// The table in g_table points at g_records, and g_records points at g_record, so all three sit in
// static storage rather than on the stack of makeFakeCamera.
NPC_S_PVM_MODULE_RECORD g_record;
const NPC_S_PVM_MODULE_RECORD* g_records[1];
NPC_S_NXTP_MODULE_TABLE g_table;
// One engine is shared by every fake camera. It is built by the first makeFakeCamera and stays
// until fakeShutdown.
NPC_H_NXTP_SYN g_syn = nullptr;

// Turns a Java handle back into the camera pointer through intptr_t. A handle of 0 gives nullptr,
// which every caller checks before use.
NPC_C_VPI_NXTP_Camera* camOf(jlong h) { return reinterpret_cast<NPC_C_VPI_NXTP_Camera*>(static_cast<intptr_t>(h)); }

}  // namespace

namespace {
// Builds the engine on first use, then creates a connected, playing camera on it. Returns the
// camera pointer as a jlong, or 0 if the engine or the camera could not be started.
jlong makeFakeCamera(int callTimeoutMs) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_syn) {
    // The script is reset and order recording switched off only when a new engine is built, so
    // cameras made later on the same engine keep the script the tests set.
    fakedev::Script::get().reset();
    fakedev::Script::get().recordOrders = false;
    g_record = fakedev::record(kVendor);
    g_records[0] = &g_record;
    g_table = NPC_S_NXTP_MODULE_TABLE{g_records, 1};
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&g_table);
    g_syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    if (!g_syn) return 0;
  }
  auto* c = new NPC_C_VPI_NXTP_Camera(g_syn, "jni-fake", kVendor, "", "", "", 0, kConnParam, 1, callTimeoutMs, 0);
  c->iConnectMode = 0;
  // Connect and Play must both return 0. If either fails, the camera is deleted and 0 goes back to
  // Java, while the engine stays for the next call.
  if (c->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0) != 0 || c->NPC_F_MPI_MON_Camera_Play(0, 0, 0) != 0) {
    delete c;
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(c));
}
}  // namespace

// The default call time-out of 3000 is passed through to the camera constructor.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_fakeCamera(JNIEnv*, jclass) { return makeFakeCamera(3000); }

// The same camera with a short call time-out, for the rows of a device that never answers.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_fakeCameraAt(JNIEnv*, jclass, jint callTimeoutMs) {
  return makeFakeCamera(callTimeoutMs);
}

// Stops and disconnects before deleting, so the camera is torn down in the same order a client
// would use. A 0 handle is ignored, and the handle must not be used after this call.
JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_fakeDestroy(JNIEnv*, jclass, jlong h) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c) return;
  c->NPC_F_MPI_MON_Camera_Stop(3000);
  c->NPC_F_MPI_MON_Camera_Disconnect();
  delete c;
}

// Destroys the shared engine. The next makeFakeCamera builds a fresh one and resets the script.
JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_fakeShutdown(JNIEnv*, jclass) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(g_syn);
  g_syn = nullptr;
}

// Emits count frames through the fake module and returns the camera's residual frame count once it
// has grown by count, or whatever it reached after 10 s. Returns -1 for a null handle or a
// negative len or count.
JNIEXPORT jint JNICALL Java_com_stream_KorvenTestHooks_pushFrames(JNIEnv*, jclass, jlong h, jint mediaType,
                                                                  jint codec, jint frameType, jint playPos, jint len,
                                                                  jint count, jint seed) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c || len < 0 || count < 0) return -1;
  // The starting count is read first, so frames already waiting in the list don't satisfy the wait
  // below.
  const int before = c->NPC_F_MPI_MON_Camera_GetResidualFrameNum(0);
  std::vector<uint8_t> data(static_cast<size_t>(len));
  std::vector<uint8_t> msg;
  for (int i = 0; i < count; ++i) {
    // Byte k of frame i is (k + i + seed) mod 256. For example, with len 3, i 1 and seed 2 the
    // frame holds 3, 4, 5, and each frame's bytes shift by one, so the receiver can check order
    // and content.
    for (int k = 0; k < len; ++k) data[static_cast<size_t>(k)] = static_cast<uint8_t>(k + i + seed);
    NPC_S_MON_MEDIA_FRAME_HEAD hd{};
    hd.iMediaType = mediaType;
    // Time stamps step by 40 per frame: 0, 40, 80 and so on.
    hd.iTimestamp = i * 40;
    hd.iReserve1 = 11;
    hd.iReserve2 = 22;
    if (mediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
      hd.iVideoCodecId = codec;
      hd.iVideoFrameType = frameType;
      hd.iVideoWidth = 640;
      hd.iVideoHeight = 360;
      hd.iVideoFrameRate = 25;
    } else {
      hd.iAudioCodecId = codec;
      hd.iAudioSampleRate = 8000;
      hd.iAudioChNum = 1;
      hd.iVideoFrameRate = 50;
    }
    hd.iPlayPos = playPos;
    // A zero-length frame passes nullptr rather than the data pointer of an empty vector.
    NPC_F_PVM_MSG_BuildMediaData(&msg, kVendor, c->NPC_F_MPI_MON_Camera_GetCameraConnId(), hd,
                                 len ? data.data() : nullptr, static_cast<size_t>(len));
    fakedev::Script::get().emit(msg);
  }
  // The frames travel through the engine thread: wait until the list holds them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int now = c->NPC_F_MPI_MON_Camera_GetResidualFrameNum(0);
  while (now < before + count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = c->NPC_F_MPI_MON_Camera_GetResidualFrameNum(0);
  }
  // Can be less than before + count if the deadline passed first, so the caller compares the
  // result itself.
  return now;
}

// Copies the Java bytes and passes them to SendP2PPortData, with 1000 as its last argument.
// Returns that call's result, or -1 for a null handle or array.
JNIEXPORT jint JNICALL Java_com_stream_KorvenTestHooks_sendPortData(JNIEnv* env, jclass, jlong h, jbyteArray block) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c || !block) return -1;
  std::vector<uint8_t> b(static_cast<size_t>(env->GetArrayLength(block)));
  if (!b.empty()) env->GetByteArrayRegion(block, 0, static_cast<jsize>(b.size()), reinterpret_cast<jbyte*>(b.data()));
  return c->NPC_F_MPI_MON_Camera_SendP2PPortData(b.data(), static_cast<int>(b.size()), 1000);
}

// A null array stores an empty text with the code. The bytes are copied into a std::string, so
// c_str() adds the terminator the Java bytes lack, but a zero byte inside the array ends the
// stored text there.
JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_setLastError(JNIEnv* env, jclass, jint code, jbyteArray utf8) {
  std::string text;
  if (utf8) {
    text.resize(static_cast<size_t>(env->GetArrayLength(utf8)));
    if (!text.empty())
      env->GetByteArrayRegion(utf8, 0, static_cast<jsize>(text.size()), reinterpret_cast<jbyte*>(&text[0]));
  }
  NPC_F_ERROR_LEI_SetLastErrorInfo(code, text.c_str());
}

JNIEXPORT jbyteArray JNICALL Java_com_stream_KorvenTestHooks_peek(JNIEnv* env, jclass, jlong address, jint len) {
  if (!address || len < 0) return nullptr;
  jbyteArray arr = env->NewByteArray(len);
  if (arr && len > 0) {
    env->SetByteArrayRegion(arr, 0, len, reinterpret_cast<const jbyte*>(static_cast<intptr_t>(address)));
  }
  return arr;
}

// Returns one "class field signature" string per row of the binding's field table, joined by
// single spaces. Returns null if the String class or the array can't be made.
JNIEXPORT jobjectArray JNICALL Java_com_stream_KorvenTestHooks_fieldTable(JNIEnv* env, jclass) {
  int count = 0;
  const NPC_S_JNI_FIELD_ROW* rows = NPC_F_JNI_FieldTable(&count);
  jclass stringClass = env->FindClass("java/lang/String");
  if (!stringClass) return nullptr;
  jobjectArray out = env->NewObjectArray(count, stringClass, nullptr);
  // Local references are dropped as soon as they have been used, so a long table doesn't fill the
  // JNI local reference table.
  env->DeleteLocalRef(stringClass);
  for (int i = 0; out && i < count; ++i) {
    const std::string text = std::string(rows[i].sClass) + " " + rows[i].sField + " " + rows[i].sSig;
    jstring s = env->NewStringUTF(text.c_str());  // ASCII names of ours
    env->SetObjectArrayElement(out, i, s);
    env->DeleteLocalRef(s);
  }
  return out;
}

// --- Which native methods ran -------------------------------------------------------------------
// The binding's sources of the test library are built with -finstrument-functions: every function
// entry lands here, and its address is kept in a lock-free open-addressing set. calledNatives
// turns the addresses into names and keeps the Java_com_stream_ ones.

namespace {
// 16384 slots, a power of two, so the mask (kEntrySlots - 1) wraps the probe index.
constexpr size_t kEntrySlots = 1 << 14;
std::atomic<void*> g_entered[kEntrySlots];
}  // namespace

// no_instrument_function keeps the hook itself from being instrumented, which would recurse on
// every entry. Slot choice example: fn 0x1230 shifts to 0x123 and masks to slot 291, then probing
// steps forward one slot at a time. Each address is stored once and never removed. If all slots
// are full, the address is dropped after a full cycle.
extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void*) {
  size_t i = (reinterpret_cast<uintptr_t>(fn) >> 4) & (kEntrySlots - 1);
  for (size_t n = 0; n < kEntrySlots; ++n, i = (i + 1) & (kEntrySlots - 1)) {
    void* cur = g_entered[i].load(std::memory_order_relaxed);
    if (cur == fn) return;
    if (!cur) {
      void* expected = nullptr;
      // If the exchange fails and the slot now holds a different function, another thread took it
      // first, so probing moves on to the next slot.
      if (g_entered[i].compare_exchange_strong(expected, fn) || expected == fn) return;
    }
  }
}

// The exit hook does nothing, but it must still be defined, because instrumented code calls it on
// every function exit.
extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

// Walks the slots in slot order, not call order, and returns the names of Java_com_stream_ symbols
// whose start address was entered.
JNIEXPORT jobjectArray JNICALL Java_com_stream_KorvenTestHooks_calledNatives(JNIEnv* env, jclass) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kEntrySlots; ++i) {
    void* fn = g_entered[i].load();
    Dl_info info;
    // dli_saddr == fn keeps only addresses that are the exact start of a named symbol. The 16 in
    // strncmp is the length of "Java_com_stream_".
    if (fn && dladdr(fn, &info) && info.dli_sname && info.dli_saddr == fn &&
        strncmp(info.dli_sname, "Java_com_stream_", 16) == 0)
      names.emplace_back(info.dli_sname);
  }
  jclass stringClass = env->FindClass("java/lang/String");
  if (!stringClass) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(names.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  for (size_t i = 0; out && i < names.size(); ++i) {
    jstring s = env->NewStringUTF(names[i].c_str());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return out;
}

// Whether each exported name is defined in this library (the names the JVM looks up when it binds
// a native method), found through this library's own handle.
JNIEXPORT jbooleanArray JNICALL Java_com_stream_KorvenTestHooks_bound(JNIEnv* env, jclass, jobjectArray names) {
  if (!names) return nullptr;
  const jsize n = env->GetArrayLength(names);
  std::vector<jboolean> found(static_cast<size_t>(n), JNI_FALSE);
  Dl_info self;
  void* lib = nullptr;
  // dladdr on this very function gives the file name of the library holding it. RTLD_NOLOAD then
  // returns a handle only if that library is already loaded, and it adds a reference, which is why
  // dlclose follows. If no handle is found, every entry stays false.
  if (dladdr(reinterpret_cast<void*>(&Java_com_stream_KorvenTestHooks_bound), &self) && self.dli_fname)
    lib = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  for (jsize i = 0; lib && i < n; ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    // A null element, or a name the VM can't convert, leaves its entry false.
    if (!s) continue;
    const char* name = env->GetStringUTFChars(s, nullptr);
    if (name) {
      found[static_cast<size_t>(i)] = dlsym(lib, name) ? JNI_TRUE : JNI_FALSE;
      env->ReleaseStringUTFChars(s, name);
    }
    env->DeleteLocalRef(s);
  }
  if (lib) dlclose(lib);
  jbooleanArray out = env->NewBooleanArray(n);
  if (out && n > 0) env->SetBooleanArrayRegion(out, 0, n, found.data());
  return out;
}

// --- Benchmark seams --------------------------------------------------------------------------------

JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_bareCall(JNIEnv*, jclass) {}

// Fills the binding's search copy with up to 1000 synthetic devices. A count of zero or less makes
// no entries.
JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_fillSearchCopy(JNIEnv*, jclass, jint count) {
  if (count > 1000) count = 1000;
  std::vector<NPC_S_MPI_MON_SEARCH_DEV_DATA> entries(count > 0 ? static_cast<size_t>(count) : 0);
  for (unsigned i = 0; i < entries.size(); ++i) {
    NPC_S_MPI_MON_SEARCH_DEV_DATA& e = entries[i];
    memset(&e, 0, sizeof e);
    e.iMsgVerNo = 3;
    e.dwVendorId = 1009;
    snprintf(e.sDevId, sizeof e.sDevId, "BENCH%05u", i % 1000u);
    snprintf(e.sDevName, sizeof e.sDevName, "bench device %u", i % 1000u);
    snprintf(e.sDevIpaddr, sizeof e.sDevIpaddr, "10.77.%u.%u", (i % 1000u) / 250u, i % 250u + 1u);
    snprintf(e.sDevModel, sizeof e.sDevModel, "model");
    e.iDevPort = 5800;
  }
  NPC_F_JNI_PR_SetSearchCopy(entries.data(), count);
}

// A local-mode client whose tree holds count device nodes under the root, loaded without files.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_treeClient(JNIEnv*, jclass, jint count) {
  // Returns the client as a jlong, or 0 if it can't be created. The node list is filled under
  // tDevListLock, and then bDevListLoaded is set, with no server or file involved.
  NPC_F_MPI_MON_CLT_InitClientEnv(nullptr, nullptr);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 1, 1, 0, 1);
  if (!c) return 0;
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  if (count > 100000) count = 100000;
  c->tAccount.tNodes.assign(count > 0 ? static_cast<size_t>(count) : 0, NPC_S_MPI_MON_DEV_NODE{});
  for (unsigned i = 0; i < c->tAccount.tNodes.size(); ++i) {
    NPC_S_MPI_MON_DEV_NODE& n = c->tAccount.tNodes[i];
    // Node ids run from 1 to count, and node 0 is named "node 0" with device DEV000000. Count is
    // clamped to 100000.
    n.dwNodeId = static_cast<uint32_t>(i + 1);
    n.iNodeType = 1;
    n.ucDevState = 1;
    snprintf(n.sNodeName, sizeof n.sNodeName, "node %u", i % 1000000u);
    snprintf(n.sDevId, sizeof n.sDevId, "DEV%06u", i % 1000000u);
  }
  c->bDevListLoaded = true;
  return static_cast<jlong>(reinterpret_cast<intptr_t>(c));
}

// The C++ walk of the root alone (query, every node, release), in nanoseconds.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_nativeTreeWalkNs(JNIEnv*, jclass, jlong client) {
  // The handle is used without a check, so it must be a live client from treeClient.
  auto* c = reinterpret_cast<NPC_H_MPI_MON_CLIENT>(static_cast<intptr_t>(client));
  const auto t0 = std::chrono::steady_clock::now();
  NPC_H_MPI_MON_CLT_DEV_LIST list = NPC_F_MPI_MON_CLT_DevList_Query(c, 0);
  // sink is volatile so the compiler can't drop the walk whose result is otherwise unused.
  volatile uint32_t sink = 0;
  while (const NPC_S_MPI_MON_DEV_NODE* n = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(list)) sink = sink + n->dwNodeId;
  NPC_F_MPI_MON_CLT_DevList_Release(list);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

// An alarm record list of count records, read from an answer built here (no server).
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_alarmRecordList(JNIEnv*, jclass, jint count) {
  // The range check runs before the size arithmetic, so a negative or huge count can't wrap the
  // buffer size. Such a count returns 0.
  if (count < 0 || count > 100000) return 0;
  const size_t head = sizeof(NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY);
  const size_t entry = sizeof(NPC_S_SMP_COM_MONA_ARM_ALARM_RECORD_ENTRY);
  std::vector<uint8_t> answer(head + entry * static_cast<size_t>(count), 0);
  const int32_t n = count;
  // The answer is the query body followed by count raw entries, with the record count written at
  // the body's iRecordNum offset, the layout ReadAlarmRecords reads.
  memcpy(answer.data() + offsetof(NPC_S_SMP_COM_BODY_MONA_ARM_ALARM_RECORD_QUERY, iRecordNum), &n, sizeof n);
  for (int i = 0; i < count; ++i) {
    NPC_S_SMP_COM_MONA_ARM_ALARM_RECORD_ENTRY e;
    memset(&e, 0, sizeof e);
    // Record i gets id R plus seven digits. For example, i 8 gives R0000008, type 1 + 8 % 7 = 2,
    // and second 8.
    snprintf(e.sAlarmRecordId, sizeof e.sAlarmRecordId, "R%07d", i);
    snprintf(e.sDevId, sizeof e.sDevId, "BENCHDEV01");
    snprintf(e.sDevName, sizeof e.sDevName, "bench device");
    e.iAlarmType = 1 + i % 7;
    e.tAlarmTime = NPC_S_MPI_MON_CLT_ALARM_TIME{2026, 12, 14, 9, 5, static_cast<uint8_t>(i % 60)};
    e.iValue = i;
    snprintf(e.sAlarmInfo, sizeof e.sAlarmInfo, "motion on channel %d", i % 16);
    memcpy(answer.data() + head + entry * static_cast<size_t>(i), &e, entry);
  }
  // Returns the list handle from ReadAlarmRecords as a jlong.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(
      NPC_F_MPI_MON_CLT_ARM_PR_ReadAlarmRecords(nullptr, answer.data(), static_cast<int>(answer.size()))));
}

// The C++ walk of the list from its first record, in nanoseconds.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_nativeAlarmRecordWalkNs(JNIEnv*, jclass, jlong list) {
  auto l = reinterpret_cast<NPC_H_MPI_MON_CLT_ALARM_RECORD_LIST>(static_cast<intptr_t>(list));
  const auto t0 = std::chrono::steady_clock::now();
  // MoveFirst rewinds the list, so each call times a full walk even if the list was walked before.
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(l);
  NPC_S_MPI_MON_CLT_ALARM_RECORD r;
  volatile int sink = 0;
  while (NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r)) sink = sink + r.iValue;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Queues count type-7 alarm messages in the client's message queue, as the account
// connection's device alarm pushes (0x30407) queue them. Returns how many were queued.
JNIEXPORT jint JNICALL Java_com_stream_KorvenTestHooks_queueAlarms(JNIEnv*, jclass, jlong client, jint count) {
  auto* c = reinterpret_cast<NPC_H_MPI_MON_CLIENT>(static_cast<intptr_t>(client));
  // The packet is a 24-byte head, with the function code at offset 4 and the body length at offset
  // 20, followed by a 1024-byte body.
  std::vector<uint8_t> packet(24 + 1024, 0);
  const uint32_t func = 0x30407, bodyLen = 1024;
  memcpy(packet.data() + 4, &func, 4);
  memcpy(packet.data() + 20, &bodyLen, 4);
  uint8_t* body = packet.data() + 24;
  memcpy(body + 68, "BENCHDEV01", 10);
  memcpy(body + 100, "bench device", 12);
  const int32_t type = 3, state = 1;
  memcpy(body + 228, &type, 4);
  const NPC_S_MPI_MON_CLT_ALARM_TIME t{2026, 12, 14, 9, 5, 3};
  memcpy(body + 232, &t, sizeof t);
  memcpy(body + 244, &state, 4);
  memcpy(body + 248, "motion on channel 1", 19);
  int queued = 0;
  // The same packet is pushed count times. The sum of DoSrvPush results is how many were queued.
  for (int i = 0; i < count; ++i)
    queued += NPC_F_MPI_MON_CLT_PR_DoSrvPush(c, packet.data(), static_cast<int>(packet.size()));
  return queued;
}

// Takes count messages from the client's queue in C++, in nanoseconds.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_nativePushMsgNs(JNIEnv*, jclass, jlong client, jint count) {
  auto* c = reinterpret_cast<NPC_H_MPI_MON_CLIENT>(static_cast<intptr_t>(client));
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  const auto t0 = std::chrono::steady_clock::now();
  // A wait of 0 is passed to every take, and the results are not checked, so takes beyond the
  // queued messages are timed as well.
  for (int i = 0; i < count; ++i) NPC_F_MPI_MON_CLT_GetPushMsg(c, &m, 0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

// --- Scripting the fake camera's module from Java ------------------------------------------------

JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_scriptClear(JNIEnv*, jclass) {
  // Clears every scripted table under the script's own lock and turns order recording back on,
  // which makeFakeCamera turned off.
  fakedev::Script& s = fakedev::Script::get();
  std::lock_guard<std::mutex> lk(s.mu);
  s.results.clear();
  s.bodies.clear();
  s.delays.clear();
  s.dropped.clear();
  s.orders.clear();
  s.recordOrders = true;
}

JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_scriptAnswer(JNIEnv* env, jclass, jint code, jint result,
                                                                    jbyteArray body) {
  fakedev::Script& s = fakedev::Script::get();
  // The result is set before the body. A null body removes any stored body for the code, under the
  // script lock, since the erase is done here directly.
  s.setResult(code, result);
  if (!body) {
    std::lock_guard<std::mutex> lk(s.mu);
    s.bodies.erase(code);
    return;
  }
  std::vector<uint8_t> b(static_cast<size_t>(env->GetArrayLength(body)));
  if (!b.empty()) env->GetByteArrayRegion(body, 0, static_cast<jsize>(b.size()), reinterpret_cast<jbyte*>(b.data()));
  s.setAnswerBody(code, std::move(b));
}

JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_scriptDrop(JNIEnv*, jclass, jint code, jboolean on) {
  fakedev::Script::get().drop(code, on != JNI_FALSE);
}

// Returns the last body recorded for this order code, or null if none was recorded, which also
// happens while recordOrders is off.
JNIEXPORT jbyteArray JNICALL Java_com_stream_KorvenTestHooks_orderBody(JNIEnv* env, jclass, jint code) {
  std::vector<std::vector<uint8_t>> all = fakedev::Script::get().bodiesOf(code);
  if (all.empty()) return nullptr;
  const std::vector<uint8_t>& b = all.back();
  jbyteArray arr = env->NewByteArray(static_cast<jsize>(b.size()));
  if (arr && !b.empty())
    env->SetByteArrayRegion(arr, 0, static_cast<jsize>(b.size()), reinterpret_cast<const jbyte*>(b.data()));
  return arr;
}

// Sends count download frames (len bytes of (k + i) & 0xFF, time stamps i * 40) of a download up
// to the camera, then a download state with its percentage.
JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_pushDownload(JNIEnv*, jclass, jlong h, jint downloadId,
                                                                    jint count, jint len, jint state, jint percent) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c || len < 0 || count < 0) return;
  // Frame bytes are built as in pushFrames but without a seed. For example, frame 2 of len 3 holds
  // 2, 3, 4.
  std::vector<uint8_t> data(static_cast<size_t>(len));
  std::vector<uint8_t> msg;
  const uint32_t id = c->NPC_F_MPI_MON_Camera_GetCameraConnId();
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < len; ++k) data[static_cast<size_t>(k)] = static_cast<uint8_t>(k + i);
    NPC_S_MON_MEDIA_FRAME_HEAD hd{};
    hd.iMediaType = 2;
    hd.iTimestamp = i * 40;
    hd.iReserve1 = 11;
    hd.iReserve2 = 22;
    NPC_F_PVM_MSG_BuildRecDownloadData(&msg, kVendor, id, static_cast<uint32_t>(downloadId), hd,
                                       len ? data.data() : nullptr, static_cast<size_t>(len));
    fakedev::Script::get().emit(msg);
  }
  // The state message goes out after every frame, reusing the same message buffer.
  NPC_F_PVM_MSG_BuildRecDownloadState(&msg, kVendor, id, static_cast<uint32_t>(downloadId), state, percent);
  fakedev::Script::get().emit(msg);
}

// Sends an alarm notice up to the camera (the time 2026-12-14 10:20:30) and waits until the camera
// has queued it, for up to 5 s.
JNIEXPORT void JNICALL Java_com_stream_KorvenTestHooks_pushAlarm(JNIEnv* env, jclass, jlong h, jint type,
                                                                 jbyteArray utf8) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c) return;
  // A null array sends an empty text, and a zero byte inside the array ends the text at c_str().
  std::string text;
  if (utf8) {
    text.resize(static_cast<size_t>(env->GetArrayLength(utf8)));
    if (!text.empty())
      env->GetByteArrayRegion(utf8, 0, static_cast<jsize>(text.size()), reinterpret_cast<jbyte*>(&text[0]));
  }
  NPC_S_TD_DATE_TIME t{};
  t.iYear = 2026;
  t.iMonth = 12;
  t.iDay = 14;
  t.iHour = 10;
  t.iMinute = 20;
  t.iSecond = 30;
  std::vector<uint8_t> msg;
  // The alarm carries the fixed time set above and the connection id of this camera, then is
  // emitted through the fake module.
  NPC_F_PVM_MSG_BuildAlarmData(&msg, kVendor, c->NPC_F_MPI_MON_Camera_GetCameraConnId(), type, t, 0, text.c_str());
  fakedev::Script::get().emit(msg);
}

// --- C++ baselines of the camera benchmarks (tests/jni/java/CameraBench.java) ---------------------

namespace {
// Runs f count times and returns the whole-nanosecond average, truncated. For example, 10 calls
// taking 1005 ns give 100. A count below 1 returns 0 without calling f, which avoids a division by
// zero.
template <typename F>
jlong perCallNs(jint count, F&& f) {
  if (count < 1) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (jint i = 0; i < count; ++i) f();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<jlong>(ns / count);
}
}  // namespace

// ns per GetConfig of this type (the answer released), count calls on the camera.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_nativeGetConfigNs(JNIEnv*, jclass, jlong h, jint type,
                                                                          jint count) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c) return -1;
  int failures = 0;
  // Every returned buffer is released, even when the call failed, so repeated calls don't pile up
  // answers.
  const jlong ns = perCallNs(count, [&] {
    char* buf = nullptr;
    int len = 0;
    if (c->NPC_F_MPI_MON_Camera_GetConfig(type, &buf, &len) != 0) ++failures;
    if (buf) c->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  });
  // A single failed call makes the result -1, the same value as a null handle.
  return failures ? -1 : ns;
}

// ns per SetConfig of a zeroed record of this type and size, count calls.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_nativeSetConfigNs(JNIEnv*, jclass, jlong h, jint type,
                                                                          jint size, jint count) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c || size < 0) return -1;
  // The record is zero-filled and reused unchanged for every call.
  std::vector<uint8_t> rec(static_cast<size_t>(size));
  int failures = 0;
  const jlong ns = perCallNs(count, [&] {
    if (c->NPC_F_MPI_MON_Camera_SetConfig(type, rec.data(), size) != 0) ++failures;
  });
  return failures ? -1 : ns;
}

// ns per SendVocData of len bytes, count calls.
JNIEXPORT jlong JNICALL Java_com_stream_KorvenTestHooks_nativeSendVocNs(JNIEnv*, jclass, jlong h, jint len,
                                                                        jint count) {
  NPC_C_VPI_NXTP_Camera* c = camOf(h);
  if (!c || len < 0) return -1;
  // Every call sends the same len bytes, all set to one constant value.
  std::vector<unsigned char> data(static_cast<size_t>(len), 0x55);
  int failures = 0;
  const jlong ns = perCallNs(count, [&] {
    if (c->NPC_F_MPI_MON_Camera_SendVocData(0, data.data(), len, 0) != 0) ++failures;
  });
  return failures ? -1 : ns;
}
