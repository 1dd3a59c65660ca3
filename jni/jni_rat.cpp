// Devices and cameras of com.stream.Korven added or changed by the way they are reached: the
// P2P cloud or a direct address. Adds answer 1 or 0; changes rename the node first when the
// name given differs from the node object's, and answer the last call's result.
#include <jni.h>

#include <cstring>
#include <string>

#include "client/mon_client.h"
#include "client/mona_rat.h"
#include "client/mona_requests.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"

namespace {

// Turns the jlong handle from Java back into the client pointer; every entry point below checks
// the handle for zero before calling this.
NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }

// Holds one text argument as UTF-8 in a 256-byte stack buffer, cut at a character boundary. A null
// or unreadable string gives an empty text.
struct Text {
  char s[256];
  // max is the largest byte count kept, and the buffer length passed is max + 1 so the terminator
  // fits. For example, max 127 passes 128, so at most 127 bytes are kept. The default 255 and
  // anything larger use the full 256.
  Text(JNIEnv* env, jstring t, int max = 255) { jstringToChar(env, t, s, max + 1 < 256 ? max + 1 : 256); }
  operator const char*() const { return s; }
};

// A null parent object gives parent id 0. Otherwise the id is the parent's dwNodeId int field, and
// a missing field also reads as 0.
uint32_t parentIdOf(JNIEnv* env, jobject parent) {
  return parent ? static_cast<uint32_t>(BS_GetObjectFieldValue_Int(env, parent, "dwNodeId")) : 0;
}

// Renames the node when the name differs from the one its object holds: 1 when nothing needed
// changing or the rename succeeded.
int renameIfChanged(JNIEnv* env, jlong h, jobject node, const char* name) {
  // Starts empty, so a missing or null sNodeName compares as "". A rename is then asked for unless
  // the new name is empty too.
  char old[256] = "";
  BS_GetObjectFieldValue_String(env, node, "sNodeName", old, sizeof old);
  if (strcmp(old, name) == 0) return 1;
  // The rename goes to the node's dwNodeId, so the node object must carry the id of the node being
  // changed.
  const uint32_t id = static_cast<uint32_t>(BS_GetObjectFieldValue_Int(env, node, "dwNodeId"));
  return NPC_F_MPI_MON_CLT_ModifyNodeName(client(h), id, name);
}

// These four signatures let the paired device and camera entry points share one body each. Each
// public function passes only the library call that differs.
typedef int (*AddCloudFn)(NPC_H_MPI_MON_CLIENT, uint32_t, const char*, int, const char*, const char*, const char*, int,
                          int, NPC_S_MPI_MON_DEV_NODE*);
typedef int (*AddDirectFn)(NPC_H_MPI_MON_CLIENT, uint32_t, const char*, int, const char*, int, const char*, const char*,
                           int, int, NPC_S_MPI_MON_DEV_NODE*);
typedef int (*ModDirectFn)(NPC_H_MPI_MON_CLIENT, const char*, int, const char*, int, const char*, const char*, int, int);
typedef int (*ModCloudFn)(NPC_H_MPI_MON_CLIENT, const char*, int, const char*, const char*, int, int);

// Zeroes the output node and passes it to the add call, but drops it afterwards: Java gets only 1
// for success or 0. Fields are cut to 127 bytes for the name, 31 for devId, and 63 for user and
// password.
jint addCloud(AddCloudFn fn, JNIEnv* env, jlong h, jobject parent, jstring name, jint vendorId, jstring devId,
              jstring user, jstring password, jint ch, jint stream) {
  // A zero handle answers 0, the same as a failed add, so the caller cannot tell the two apart.
  if (!h) return 0;
  NPC_S_MPI_MON_DEV_NODE node;
  memset(&node, 0, sizeof node);
  return fn(client(h), parentIdOf(env, parent), Text(env, name, 127), vendorId, Text(env, devId, 31),
            Text(env, user, 63), Text(env, password, 63), ch, stream, &node)
             ? 1
             : 0;
}

// Works like addCloud but takes an address (cut to 63 bytes) and a port, which goes through
// unchecked.
jint addDirect(AddDirectFn fn, JNIEnv* env, jlong h, jobject parent, jstring name, jint vendorId, jstring address,
               jint port, jstring user, jstring password, jint ch, jint stream) {
  if (!h) return 0;
  NPC_S_MPI_MON_DEV_NODE node;
  memset(&node, 0, sizeof node);
  return fn(client(h), parentIdOf(env, parent), Text(env, name, 127), vendorId, Text(env, address, 63), port,
            Text(env, user, 63), Text(env, password, 63), ch, stream, &node)
             ? 1
             : 0;
}

// Renames first, and a failed rename stops before the change call. The node object serves only the
// rename. The change call gets devId and the other arguments, not the node's id.
jint modDirect(ModDirectFn fn, JNIEnv* env, jlong h, jobject node, jstring name, jstring devId, jint vendorId,
               jstring address, jint port, jstring user, jstring password, jint ch, jint stream) {
  // A null node answers 0 without any library call, since the rename needs its fields.
  if (!h || !node) return 0;
  if (!renameIfChanged(env, h, node, Text(env, name, 127))) return 0;
  return fn(client(h), Text(env, devId, 31), vendorId, Text(env, address, 63), port, Text(env, user, 63),
            Text(env, password, 63), ch, stream);
}

jint modCloud(ModCloudFn fn, JNIEnv* env, jlong h, jobject node, jstring name, jstring devId, jint vendorId,
              jstring user, jstring password, jint ch, jint stream) {
  if (!h || !node) return 0;
  // Here, and in modDirect, a successful rename followed by a failed change leaves the new name in
  // place while the call answers the failure.
  if (!renameIfChanged(env, h, node, Text(env, name, 127))) return 0;
  return fn(client(h), Text(env, devId, 31), vendorId, Text(env, user, 63), Text(env, password, 63), ch, stream);
}

}  // namespace

// One of four add entry points. Each differs only in the library function handed to addCloud or
// addDirect.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAddP2pCloudDev(JNIEnv* env, jobject, jlong h, jobject parent,
                                                                jstring name, jint vendorId, jstring devId,
                                                                jstring user, jstring password, jint ch, jint stream) {
  return addCloud(NPC_F_MPI_MON_CLT_RAT_AddP2pCloudDev, env, h, parent, name, vendorId, devId, user, password, ch,
                  stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAddP2pCloudCamera(JNIEnv* env, jobject, jlong h, jobject parent,
                                                                   jstring name, jint vendorId, jstring devId,
                                                                   jstring user, jstring password, jint ch,
                                                                   jint stream) {
  return addCloud(NPC_F_MPI_MON_CLT_RAT_AddP2pCloudCamera, env, h, parent, name, vendorId, devId, user, password, ch,
                  stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAddDirectDev(JNIEnv* env, jobject, jlong h, jobject parent,
                                                              jstring name, jint vendorId, jstring address, jint port,
                                                              jstring user, jstring password, jint ch, jint stream) {
  return addDirect(NPC_F_MPI_MON_CLT_RAT_AddDirectDev, env, h, parent, name, vendorId, address, port, user, password,
                   ch, stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTAddDirectCamera(JNIEnv* env, jobject, jlong h, jobject parent,
                                                                 jstring name, jint vendorId, jstring address,
                                                                 jint port, jstring user, jstring password, jint ch,
                                                                 jint stream) {
  return addDirect(NPC_F_MPI_MON_CLT_RAT_AddDirectCamera, env, h, parent, name, vendorId, address, port, user,
                   password, ch, stream);
}

// One of four change entry points. The result is the change call's own return value, not mapped to
// 1 or 0.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyDirectDev(JNIEnv* env, jobject, jlong h, jobject node,
                                                                 jstring name, jstring devId, jint vendorId,
                                                                 jstring address, jint port, jstring user,
                                                                 jstring password, jint ch, jint stream) {
  return modDirect(NPC_F_MPI_MON_CLT_RAT_ModifyDirectDev, env, h, node, name, devId, vendorId, address, port, user,
                   password, ch, stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyDirectCamera(JNIEnv* env, jobject, jlong h, jobject node,
                                                                    jstring name, jstring devId, jint vendorId,
                                                                    jstring address, jint port, jstring user,
                                                                    jstring password, jint ch, jint stream) {
  return modDirect(NPC_F_MPI_MON_CLT_RAT_ModifyDirectCamera, env, h, node, name, devId, vendorId, address, port, user,
                   password, ch, stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyP2pCloudDev(JNIEnv* env, jobject, jlong h, jobject node,
                                                                   jstring name, jstring devId, jint vendorId,
                                                                   jstring user, jstring password, jint ch,
                                                                   jint stream) {
  return modCloud(NPC_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev, env, h, node, name, devId, vendorId, user, password, ch,
                  stream);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyP2pCloudCamera(JNIEnv* env, jobject, jlong h, jobject node,
                                                                      jstring name, jstring devId, jint vendorId,
                                                                      jstring user, jstring password, jint ch,
                                                                      jint stream) {
  return modCloud(NPC_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera, env, h, node, name, devId, vendorId, user, password, ch,
                  stream);
}
