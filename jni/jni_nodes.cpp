// Device tree edits of com.stream.Korven beyond the walk of jni_account.cpp: adding nodes,
// renaming, a device's connect parameters, the per-device rights check, coordinates, the device
// prompt texts and the system message list.
#include <jni.h>

#include <cstring>
#include <mutex>

#include "bus/vcp.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_requests.h"
#include "com_stream_Korven.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"
#include "net/lan_search.h"

namespace {

NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }
// System message lists have their own handle type and release call, not the item list of the demo
// and custom tables.
NPC_H_MPI_MON_CLT_SYS_MSG_LIST msgList(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLT_SYS_MSG_LIST>(h); }

struct Text {
  char s[256];
  // This is the same bounded copy as in the other files: max + 1 bytes, capped at 256, valid until
  // the end of the full expression.
  Text(JNIEnv* env, jstring t, int max = 255) { jstringToChar(env, t, s, max + 1 < 256 ? max + 1 : 256); }
  operator const char*() const { return s; }
};

// The node id of a parent object; 0 (the root) when none is given.
uint32_t parentIdOf(JNIEnv* env, jobject parent) {
  // The Java int is read as unsigned, so a node id above 2147483647 survives the round trip
  // through a negative Java int.
  return parent ? static_cast<uint32_t>(BS_GetObjectFieldValue_Int(env, parent, "dwNodeId")) : 0;
}

// Adds the node and answers as the Java rows do: a device's id, "ok" for a folder, null on failure.
jstring addNode(JNIEnv* env, jlong h, jobject parent, jint mode, jstring name, jint vendorId, jint connMode,
                const char* connParam) {
  NPC_S_MPI_MON_DEV_NODE node;
  // The node is zeroed so that fields the library leaves unfilled hold no stale stack bytes.
  memset(&node, 0, sizeof node);
  if (!NPC_F_MPI_MON_CLT_AddDevNodeEx(client(h), mode, parentIdOf(env, parent), Text(env, name, 127), vendorId,
                                      connMode, connParam, &node))
    return nullptr;
  // Mode 0 adds a folder, which has no device id to return.
  if (mode == 0) return CharTojstring(env, "ok");
  // sDevId may fill its whole field with no NUL, so it is copied into a buffer one byte longer and
  // terminated there; a 32-byte field would give a 33-byte buffer.
  char id[sizeof node.sDevId + 1];
  memcpy(id, node.sDevId, sizeof node.sDevId);
  id[sizeof node.sDevId] = '\0';
  return CharTojstring(env, id);
}

}  // namespace

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTAddDevNode(JNIEnv* env, jobject, jlong h, jobject parent,
                                                               jint mode, jstring name, jint vendorId, jint connMode,
                                                               jstring devId, jstring password, jint channel) {
  if (!h) return nullptr;
  // For a folder (mode 0) no connect parameters are built, and the empty string is passed on.
  char conn[1024] = "";
  // A device gets connect parameters in the HDTP form, built from a device id and password of up
  // to 31 characters each and the channel. If the build fails, nothing is added and the answer is
  // null.
  if (mode != 0 &&
      !NPC_F_MPI_MON_VCP_HDTP_SetConnParam(conn, sizeof conn, Text(env, devId, 31), Text(env, password, 31), channel))
    return nullptr;
  return addNode(env, h, parent, mode, name, vendorId, connMode, conn);
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTAddDevNodeEx(JNIEnv* env, jobject, jlong h, jobject parent,
                                                                 jint mode, jstring name, jint vendorId, jint connMode,
                                                                 jstring devId, jstring user, jstring password,
                                                                 jint channel, jint stream) {
  if (!h) return nullptr;
  // Here the device id may be up to 63 characters, against 31 in CLTAddDevNode.
  const Text id(env, devId, 63);
  KORVEN_JNI_LOGD("----------add this szpDevId is:%s-----------", static_cast<const char*>(id));
  char conn[1024] = "";
  // The P2PGeneral form is built with an empty address and port 0. The user and password take up
  // to 63 characters each.
  if (mode != 0 && !NPC_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, sizeof conn, vendorId, id, "", 0,
                                                              Text(env, user, 63), Text(env, password, 63), channel,
                                                              stream))
    return nullptr;
  return addNode(env, h, parent, mode, name, vendorId, connMode, conn);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyNodeName(JNIEnv* env, jobject, jlong h, jint nodeId,
                                                                jstring name) {
  if (!h) return 0;
  // nodeId is read as unsigned, so -1 becomes 4294967295.
  return NPC_F_MPI_MON_CLT_ModifyNodeName(client(h), static_cast<uint32_t>(nodeId), Text(env, name, 127));
}

// The LAN device-management rename: the device is named by vendor, id and MAC address.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyDevName(JNIEnv* env, jobject, jlong, jint vendorId,
                                                               jstring devId, jstring mac, jstring name) {
  // The client handle is ignored here. The name takes at most 31 characters.
  return NPC_F_MPI_MON_CLT_ModifyDevName(static_cast<uint32_t>(vendorId), Text(env, devId, 31), Text(env, mac, 31),
                                         Text(env, name, 31));
}

// Fills the node object from the device's parameter entry and its connect parameters, read
// with the General (extended) getter for an address form and the P2PGeneral getter otherwise.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTQueryDevNodeInfo(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                     jobject node) {
  if (!h || !node) return nullptr;
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
  // The entry is zeroed so that a partly filled answer leaves empty texts and zero numbers rather
  // than stack garbage.
  memset(&p, 0, sizeof p);
  if (!NPC_F_MPI_MON_CLT_QueryDevNodeInfo(client(h), Text(env, devId, 31), &p)) return nullptr;
  // sConnParam may fill its field with no NUL, so it is terminated in a buffer one byte longer
  // before it is parsed.
  char conn[sizeof p.sConnParam + 1];
  memcpy(conn, p.sConnParam, sizeof p.sConnParam);
  conn[sizeof p.sConnParam] = '\0';
  int vendor = 0, port = 0, ch = 0, stream = 0;
  char addr[128] = "", user[128] = "", pwd[128] = "", id[64] = "";
  // The P2PGeneral getter is tried only when the extended General form fails to parse. When both
  // fail, the answer is null and node is left untouched. The id buffer serves only the parse; the
  // Java sDevId comes from the parameter entry.
  if (!NPC_F_MPI_MON_VCP_General_GetConnParamEx(conn, &vendor, addr, sizeof addr, &port, user, sizeof user, pwd,
                                                sizeof pwd, &ch, &stream) &&
      !NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam(conn, &vendor, id, sizeof id, addr, sizeof addr, &port, user,
                                                 sizeof user, pwd, sizeof pwd, &ch, &stream))
    return nullptr;
  // Nothing is written to node until the connect parameters have parsed, so a failure never leaves
  // it half filled.
  NPC_F_JNI_SetText(env, node, "sDevId", p.sDevId, sizeof p.sDevId);
  BS_SetObjectFieldValue_Int(env, node, "iVendorId", p.iVendorId);
  BS_SetObjectFieldValue_Int(env, node, "iConnMode", p.iConnMode);
  // addr, user and pwd start as empty 128-byte strings, so a getter that leaves one unset gives an
  // empty Java string.
  BS_SetObjectFieldValue_String(env, node, "sDevIp", addr);
  BS_SetObjectFieldValue_Int(env, node, "iDevPort", port);
  BS_SetObjectFieldValue_String(env, node, "sDevUserName", user);
  BS_SetObjectFieldValue_String(env, node, "sDevUserPwd", pwd);
  BS_SetObjectFieldValue_Int(env, node, "iDevChNo", ch);
  BS_SetObjectFieldValue_Int(env, node, "iDevStreamNo", stream);
  return node;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyDevNodeInfo(JNIEnv* env, jobject, jlong h, jint nodeId,
                                                                   jstring name, jstring devId, jint vendorId,
                                                                   jstring address, jint port, jstring user,
                                                                   jstring password, jint channel, jint stream) {
  // A missing client answers -1 here, where most calls in this file answer 0 or null.
  if (!h) return -1;
  const Text id(env, devId, 31);
  char conn[1024];
  // The connect parameters are built first, so a set that fails to build changes nothing on the
  // server. Unlike the add calls, this P2PGeneral form carries an address and a port.
  if (!NPC_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, sizeof conn, vendorId, id, Text(env, address, 63), port,
                                                 Text(env, user, 63), Text(env, password, 63), channel, stream))
    return -1;
  // The rename comes before the connect change. If the rename succeeds and the connect change
  // fails, the answer is -1 but the new name is already in place.
  if (!NPC_F_MPI_MON_CLT_ModifyNodeName(client(h), static_cast<uint32_t>(nodeId), Text(env, name, 127))) return -1;
  // The answer is 1 only when both the rename and the connect change succeed.
  return NPC_F_MPI_MON_CLT_ModifyDevConnParam(client(h), id, conn) ? 1 : -1;
}

// The node is found in the tree by its three identifying integers, so the check sees the
// device rights the server gave it; a node that is not there has only the global rights.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTCheckDevPop(JNIEnv* env, jobject, jlong h, jobject node, jint pop) {
  if (!h || !node) return 0;
  NPC_S_MPI_MON_DEV_NODE n;
  // The node is zeroed so that every field not read from Java starts at zero for a node that is
  // not found.
  memset(&n, 0, sizeof n);
  n.dwNodeId = static_cast<uint32_t>(BS_GetObjectFieldValue_Int(env, node, "dwNodeId"));
  n.dwParentNodeId = static_cast<uint32_t>(BS_GetObjectFieldValue_Int(env, node, "dwParentNodeId"));
  n.iNodeType = BS_GetObjectFieldValue_Int(env, node, "iNodeType");
  // Only the children of dwParentNodeId are listed, so the node is found only when it sits
  // directly under that parent.
  NPC_H_MPI_MON_CLT_DEV_LIST list = NPC_F_MPI_MON_CLT_DevList_Query(client(h), n.dwParentNodeId);
  if (list) {
    NPC_F_MPI_MON_CLT_DevList_MoveFirst(list);
    while (const NPC_S_MPI_MON_DEV_NODE* e = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(list)) {
      // A match needs both the node id and the node type, so a folder and a device that share an
      // id are told apart.
      if (e->dwNodeId == n.dwNodeId && e->iNodeType == n.iNodeType) {
        // From here the whole tree entry, not only the three integers read from Java, is what the
        // check sees.
        n = *e;
        break;
      }
    }
    // Once a list has been obtained it is released whether or not the node was found.
    NPC_F_MPI_MON_CLT_DevList_Release(list);
  }
  return NPC_F_MPI_MON_CLT_CheckDevPop(client(h), &n, pop) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTCoordinateSetDevCoor(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                      jint longitude, jint latitude) {
  if (!h) return 0;
  // Longitude and latitude are passed on as the Java ints, with no scaling here.
  return NPC_F_MPI_MON_CLT_Coordinate_SetDevCoor(client(h), Text(env, devId, 31), longitude, latitude) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTCoordinateDelDevCoor(JNIEnv* env, jobject, jlong h, jstring devId) {
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_Coordinate_DelDevCoor(client(h), Text(env, devId, 31)) ? 1 : 0;
}

// The prompt entries are a 32-bit id and a 64-byte text (17 words each).
JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTGetMessage(JNIEnv* env, jobject, jint id) {
  // The lock is held for the whole walk and for the text copy, the same lock that other users of
  // NPC_F_JNI_PR_PromptLock take.
  std::lock_guard<std::mutex> lk(NPC_F_JNI_PR_PromptLock());
  // A null table or a count of zero or less ends the loop at once, and the answer is null.
  for (int i = 0; i < iDevPromptNum && pDevPromptTable; ++i) {
    // Each step moves 17 words: entry 2 starts at word 34, with its id there and its text in words
    // 35 to 50.
    const int32_t* e = pDevPromptTable + static_cast<size_t>(i) * 17;
    if (e[0] == id) {
      char text[65];
      // The text can fill all 64 bytes, so it goes into a 65-byte buffer and is terminated there.
      // The first entry with a matching id wins.
      memcpy(text, e + 1, 64);
      text[64] = '\0';
      return CharTojstring(env, text);
    }
  }
  // An id that is not in the table answers null.
  return nullptr;
}

// --- System messages -------------------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_stream_Korven_SMLQuerySysMsgList(JNIEnv* env, jobject, jlong h, jstring text) {
  if (!h) return 0;
  // The text takes at most 31 characters. The handle is freed with SMLRelSysMsgList.
  return NPC_F_JNI_ToHandle(NPC_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(client(h), Text(env, text, 31)));
}

// Frees the list (moving to its first message, as a plain rewind does, would leak it).
JNIEXPORT jint JNICALL Java_com_stream_Korven_SMLRelSysMsgList(JNIEnv*, jobject, jlong list) {
  if (list) NPC_F_MPI_MON_CLT_SysMsgList_ReleaseList(msgList(list));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SMLMoveFirstMsg(JNIEnv*, jobject, jlong list) {
  if (list) NPC_F_MPI_MON_CLT_SysMsgList_MoveFirstMsg(msgList(list));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SMLQueryMsgNum(JNIEnv*, jobject, jlong list) {
  // A zero handle counts as an empty list.
  return list ? NPC_F_MPI_MON_CLT_SysMsgList_GetMsgNum(msgList(list)) : 0;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_SMLGetNextMsg(JNIEnv* env, jobject, jlong list, jobject msg) {
  if (!list || !msg) return nullptr;
  // Null marks the end of the list and leaves msg unchanged.
  const NPC_S_MPI_MON_CLT_SYS_MSG* m = NPC_F_MPI_MON_CLT_SysMsgList_GetNextMsg(msgList(list));
  if (!m) return nullptr;
  NPC_F_JNI_SetText(env, msg, "sMsgId", m->sMsgId, sizeof m->sMsgId);
  NPC_F_JNI_SetText(env, msg, "sMsgTime", m->sMsgTime, sizeof m->sMsgTime);
  // Only the title goes through the GBK setter; the id, time and content use the plain text
  // setter.
  NPC_F_JNI_SetGBKText(env, msg, "sMsgTitle", m->sMsgTitle, sizeof m->sMsgTitle);
  NPC_F_JNI_SetText(env, msg, "sMsgContent", m->sMsgContent, sizeof m->sMsgContent);
  return msg;
}
