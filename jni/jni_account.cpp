// The account requests of com.stream.Korven: the device tree walk, node removal, the local
// list reload and the rights check. Each method is one row of the table below (its null-handle
// answer and how the library's 1/0 maps to its Java result) and a body that converts the
// arguments; a new account request adds a row and a body.
#include <jni.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "com_stream_Korven.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"

namespace {

// How a method reports: the answer for a null client, and the results for the library's 1 and 0.
struct AccountRow {
  const char* sMethod;
  int iNullResult;
  int iOkResult;
  int iFailResult;
};

enum AccountRowId { kMoveFirst, kRelease, kLocalList, kGlobalPop, kDelNode, kPushMsg, kRowCount };

constexpr AccountRow kRows[kRowCount] = {
    {"CLTDevListMoveFirst", -1, 1, 1},
    {"CLTDevListRelease", 1, 1, 1},
    {"LocalDeviceList", 0, 0, 0},
    {"CLTCheckGlobalPop", 0, 1, 0},
    {"CLTDelDevNode", -1, 1, 0},
    {"CLTGetPushMsg", -10, 0, -10},  // success: the message type, filled in by the body
};

NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }

// Runs fn (a library call giving nonzero for success) under the row's conventions.
template <typename F>
jint run(AccountRowId id, jlong h, F fn) {
  const AccountRow& row = kRows[id];
  if (!h) return row.iNullResult;
  return fn() ? row.iOkResult : row.iFailResult;
}

// The one-byte node fields. Applications declare them as byte or as int (and the recording
// flag also as boolean), so each is written with the type its class declares: byte first,
// then int, then boolean for the b... flag. The ids and types are found once per class.
enum NodeFieldType : char { kFieldAbsent, kFieldByte, kFieldInt, kFieldBoolean };
constexpr const char* kNodeByteFields[] = {"ucNodeKind", "ucIfPtz",    "ucIfVocTalk", "ucIfArming",
                                           "ucIfLongLat", "ucDevState", "bIfRecording"};
constexpr int kNodeByteFieldCount = sizeof kNodeByteFields / sizeof kNodeByteFields[0];

struct NodeClassFields {
  jclass cls = nullptr;  // global reference
  jfieldID id[kNodeByteFieldCount] = {};
  NodeFieldType type[kNodeByteFieldCount] = {};
};
// One entry per node class seen; an application has one or two, so a short list searched by
// class identity is enough.
std::mutex g_nodeClassesMu;
std::vector<NodeClassFields> g_nodeClasses;

// The field of this name and signature, or null (its NoSuchFieldError cleared): probing a type
// the class does not declare is expected here, so nothing is logged.
jfieldID probeField(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID id = env->GetFieldID(cls, name, sig);
  if (!id) env->ExceptionClear();
  return id;
}

// The one-byte fields of the class cls (a reference the caller keeps): from the list, or found
// now and added to it.
bool nodeClassFields(JNIEnv* env, jclass cls, NodeClassFields* out) {
  if (!cls) return false;
  // The class this thread saw last, checked without the lock (list entries are never removed).
  thread_local NodeClassFields t_last;
  if (t_last.cls && env->IsSameObject(t_last.cls, cls)) {
    *out = t_last;
    return true;
  }
  {
    std::lock_guard<std::mutex> lk(g_nodeClassesMu);
    for (const NodeClassFields& e : g_nodeClasses)
      if (env->IsSameObject(e.cls, cls)) {
        *out = t_last = e;
        return true;
      }
  }
  NodeClassFields f;
  for (int i = 0; i < kNodeByteFieldCount; ++i) {
    const char* name = kNodeByteFields[i];
    if ((f.id[i] = probeField(env, cls, name, "B"))) {
      f.type[i] = kFieldByte;
    } else if ((f.id[i] = probeField(env, cls, name, "I"))) {
      f.type[i] = kFieldInt;
    } else if (name[0] == 'b' && (f.id[i] = probeField(env, cls, name, "Z"))) {
      f.type[i] = kFieldBoolean;
    } else {
      KORVEN_JNI_LOGD("field %s not found as %s.\n", name, name[0] == 'b' ? "byte, int or boolean" : "byte or int");
    }
  }
  f.cls = static_cast<jclass>(env->NewGlobalRef(cls));
  *out = f;
  if (!f.cls) return true;  // usable for this call, found again next time
  std::lock_guard<std::mutex> lk(g_nodeClassesMu);
  for (const NodeClassFields& e : g_nodeClasses)
    if (env->IsSameObject(e.cls, f.cls)) {  // another thread added the class meanwhile
      env->DeleteGlobalRef(f.cls);
      return true;
    }
  g_nodeClasses.push_back(f);
  return true;
}

void setNodeByteField(JNIEnv* env, jobject o, const NodeClassFields& f, int i, uint8_t value) {
  switch (f.type[i]) {
    case kFieldByte: env->SetByteField(o, f.id[i], static_cast<jbyte>(value)); break;
    case kFieldInt: env->SetIntField(o, f.id[i], value); break;
    case kFieldBoolean: env->SetBooleanField(o, f.id[i], value ? JNI_TRUE : JNI_FALSE); break;
    case kFieldAbsent: break;
  }
}

}  // namespace

// Writes a device node into a Java node object. connMode is the connect mode of the node's
// device (what a camera made for the node connects with; 0 for folders); a negative one (a
// pushed node, which carries none) leaves iConnMode as it is.
void NPC_F_JNI_PR_FillNode(JNIEnv* env, jobject o, const NPC_S_MPI_MON_DEV_NODE& n, int connMode) {
  char name[sizeof n.sNodeName + 1];
  char id[sizeof n.sDevId + 1];
  memcpy(name, n.sNodeName, sizeof n.sNodeName);
  name[sizeof n.sNodeName] = '\0';
  memcpy(id, n.sDevId, sizeof n.sDevId);
  id[sizeof n.sDevId] = '\0';
  NPC_C_JNI_Fields f(env, o);
  f.SetInt("dwNodeId", static_cast<int>(n.dwNodeId));
  if (connMode >= 0) f.SetInt("iConnMode", connMode);
  f.SetInt("dwParentNodeId", static_cast<int>(n.dwParentNodeId));
  f.SetInt("iNodeType", n.iNodeType);
  f.SetString("sNodeName", name);
  f.SetString("sDevId", id);
  NodeClassFields nf;
  if (nodeClassFields(env, f.cls(), &nf)) {
    // In the order of kNodeByteFields.
    const uint8_t bytes[kNodeByteFieldCount] = {n.ucNodeKind, n.ucIfPtz,    n.ucIfVocTalk, n.ucIfArming,
                                                n.ucIfLongLat, n.ucDevState, n.bIfRecording};
    for (int i = 0; i < kNodeByteFieldCount; ++i) setNodeByteField(env, o, nf, i, bytes[i]);
  }
  f.SetInt("dwLongitude", static_cast<int>(n.dwLongitude));
  f.SetInt("dwLatitude", static_cast<int>(n.dwLatitude));
  f.SetByteArray("ucDevPopTable", n.ucDevPopTable, sizeof n.ucDevPopTable);
  f.SetInt("iDevPopNum", n.iDevPopNum);
  f.SetInt("iPromptId", n.iPromptId);
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CLTDevListQuery(JNIEnv*, jobject, jlong h, jint parent) {
  if (!h) return 0;
  return NPC_F_JNI_ToHandle(
      NPC_F_MPI_MON_CLT_DevList_Query(client(h), static_cast<uint32_t>(parent)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTDevListRelease(JNIEnv*, jobject, jlong, jlong list) {
  // The list is the caller's to free even when the client handle is gone.
  if (list) NPC_F_MPI_MON_CLT_DevList_Release(NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLT_DEV_LIST>(list));
  return kRows[kRelease].iOkResult;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTDevListMoveFirst(JNIEnv*, jobject, jlong h, jlong list) {
  if (!list) return kRows[kMoveFirst].iNullResult;
  return run(kMoveFirst, h, [&] {
    NPC_F_MPI_MON_CLT_DevList_MoveFirst(NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLT_DEV_LIST>(list));
    return 1;
  });
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTDevListGetNextDevNode(JNIEnv* env, jobject, jlong h, jlong list,
                                                                          jobject node) {
  if (!h || !list || !node) return nullptr;
  NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLT_DEV_LIST>(list);
  const NPC_S_MPI_MON_DEV_NODE* n = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l);
  if (!n) return nullptr;
  NPC_F_JNI_PR_FillNode(env, node, *n, NPC_F_MPI_MON_CLT_DevList_GetConnMode(l, n));
  return node;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_LocalDeviceList(JNIEnv*, jobject, jlong h, jstring) {
  return run(kLocalList, h, [&] { return NPC_F_MPI_MON_CLT_LocalDeviceList(client(h)); });
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTCheckGlobalPop(JNIEnv*, jobject, jlong h, jint pop) {
  return run(kGlobalPop, h, [&] { return NPC_F_MPI_MON_CLT_CheckGlobalPop(client(h), pop); });
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTDelDevNode(JNIEnv* env, jobject, jlong h, jobject node) {
  if (!node) return -1;
  const int id = BS_GetObjectFieldValue_Int(env, node, "dwNodeId");
  return run(kDelNode, h, [&] { return NPC_F_MPI_MON_CLT_DelDevNode(client(h), static_cast<uint32_t>(id)); });
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetPushMsg(JNIEnv*, jobject, jlong h, jint waitMs) {
  NPC_S_MPI_MON_CLT_PUSH_MSG msg{};
  const int r = run(kPushMsg, h, [&] { return NPC_F_MPI_MON_CLT_GetPushMsg(client(h), &msg, waitMs); });
  if (r == kRows[kPushMsg].iFailResult) return r;
  // Kept under the push lock, so that a reader on another thread never sees half of it.
  NPC_F_JNI_PR_SetPushMsg(msg);
  return msg.iMsgType;
}
