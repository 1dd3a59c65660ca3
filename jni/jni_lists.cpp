// List requests of com.stream.Korven (the custom configuration and vendor tables, the demo
// list and its cameras), the second registration form and the password-reset client.
#include <jni.h>

#include <mutex>

#include "client/mon_client.h"
#include "client/mon_demo_camera.h"
#include "client/mon_hnp.h"
#include "client/mona_lists.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"

namespace {

NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }
// The custom tables and the demo list both come back as this generic item list. What each entry
// points to depends on which query made the list.
NPC_H_MPI_MON_CLT_ITEM_LIST itemList(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLT_ITEM_LIST>(h); }
NPC_H_MPI_MON_HNP hnp(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_HNP_CLIENT>(h); }

struct Text {
  char s[256];
  // This is the same bounded copy as in the other files: max + 1 bytes, capped at 256, valid until
  // the end of the full expression.
  Text(JNIEnv* env, jstring t, int max = 255) { jstringToChar(env, t, s, max + 1 < 256 ? max + 1 : 256); }
  operator const char*() const { return s; }
};

// The custom tables have no release call: the binding keeps the last list of each kind and
// frees it when the next one of that kind arrives, so a handle stays valid until then.
std::mutex g_customMu;
// The config and vendor tables are kept in separate slots, so a new list of one kind never
// invalidates a handle of the other kind.
NPC_H_MPI_MON_CLT_ITEM_LIST g_configList = nullptr;
NPC_H_MPI_MON_CLT_ITEM_LIST g_vendorList = nullptr;

jlong keepList(NPC_H_MPI_MON_CLT_ITEM_LIST* slot, NPC_H_MPI_MON_CLT_ITEM_LIST list) {
  // A failed query answers 0 and leaves the list already kept, and its handle, in place.
  if (!list) return 0;
  std::lock_guard<std::mutex> lk(g_customMu);
  // The old list of this kind is released before the new one takes its slot. From then on any Java
  // handle to the old list fails the check in nextKept.
  NPC_F_MPI_MON_CLT_ItemList_Release(*slot);
  *slot = list;
  return NPC_F_JNI_ToHandle(list);
}

// The next entry of a kept list, copied under the lock; false at the end or for a list that is
// not (or no longer) the kept one.
template <typename T>
bool nextKept(NPC_H_MPI_MON_CLT_ITEM_LIST* slot, jlong h, T* out) {
  std::lock_guard<std::mutex> lk(g_customMu);
  // A zero handle, or one that is not the list currently kept, answers false instead of reading
  // from a released list.
  if (!h || itemList(h) != *slot) return false;
  const void* e = NPC_F_MPI_MON_CLT_ItemList_GetNext(*slot);
  if (!e) return false;
  *out = *static_cast<const T*>(e);
  return true;
}

}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_ClientCltGetCustomConfigTable(JNIEnv* env, jobject, jlong h, jint value,
                                                                             jstring text1, jstring text2) {
  if (!h) return 0;
  // Both texts use the default limit of 255 characters.
  return keepList(&g_configList,
                  NPC_F_MPI_MON_CLT_GetCustomConfigTable(client(h), value, Text(env, text1), Text(env, text2)));
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_ClientCltGetCustomVendorTable(JNIEnv* env, jobject, jlong h, jint value,
                                                                             jstring text1, jstring text2) {
  if (!h) return 0;
  return keepList(&g_vendorList,
                  NPC_F_MPI_MON_CLT_GetCustomVendorTable(client(h), value, Text(env, text1), Text(env, text2)));
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_ClientCltGetNextCustomConfig(JNIEnv* env, jobject, jlong list,
                                                                              jobject item) {
  NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM e;
  // A null item answers before nextKept runs, so the list does not advance; e is read only after
  // nextKept has filled it.
  if (!item || !nextKept(&g_configList, list, &e)) return nullptr;
  NPC_F_JNI_SetText(env, item, "sParamName", e.sParamName, sizeof e.sParamName);
  NPC_F_JNI_SetText(env, item, "sParamValue", e.sParamValue, sizeof e.sParamValue);
  return item;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_ClientCltGetNextCustomVendor(JNIEnv* env, jobject, jlong list,
                                                                              jobject item) {
  NPC_S_MPI_MON_CUSTOM_VENDOR_DATA e;
  if (!item || !nextKept(&g_vendorList, list, &e)) return nullptr;
  BS_SetObjectFieldValue_Int(env, item, "iVendorId", e.iVendorId);
  NPC_F_JNI_SetText(env, item, "sVendorName", e.sVendorName, sizeof e.sVendorName);
  // The Java field iProVendorId receives the entry's iTransVendorId.
  BS_SetObjectFieldValue_Int(env, item, "iProVendorId", e.iTransVendorId);
  return item;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTRegisterAccountByNoActiveV2(JNIEnv* env, jobject, jlong h, jstring user,
                                                                             jint type, jstring password, jstring email,
                                                                             jstring phone, jstring nickName,
                                                                             jstring code, jstring extra) {
  if (!h) {
    KORVEN_JNI_LOGD("CLTRegisterAccountByNoActiveV2 PMonClient error.");
    // -8 marks a missing client, kept apart from -1 for a failed registration and 1 for success.
    return -8;
  }
  // The texts have these limits: user, phone and nick name 127 characters; password and email 63;
  // code and extra 31.
  return NPC_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(client(h), Text(env, user, 127), type, Text(env, password, 63),
                                                        Text(env, email, 63), Text(env, phone, 127),
                                                        Text(env, nickName, 127), Text(env, code, 31),
                                                        Text(env, extra, 31))
             ? 1
             : -1;
}

// --- Demo list -------------------------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_stream_Korven_DLQueryVideodemoList(JNIEnv* env, jobject, jlong h, jstring text,
                                                                    jint value1, jint value2) {
  if (!h) return 0;
  // Unlike the custom tables, the demo list is not kept by the binding. The caller owns the handle
  // and frees it with DLReleaseList.
  return NPC_F_JNI_ToHandle(
      NPC_F_MPI_MON_CLT_DemoList_QueryVideodemoList(client(h), Text(env, text, 63), value1, value2));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DLReleaseList(JNIEnv*, jobject, jlong list) {
  // After this call the handle must not be passed to DLMoveFirstDev or DLGetNextDev.
  NPC_F_MPI_MON_CLT_ItemList_Release(itemList(list));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DLMoveFirstDev(JNIEnv*, jobject, jlong list) {
  // Rewinds the list, so the next DLGetNextDev starts again from the first device.
  NPC_F_MPI_MON_CLT_ItemList_MoveFirst(itemList(list));
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_DLGetNextDev(JNIEnv* env, jobject, jlong list, jobject dev) {
  if (!list || !dev) return nullptr;
  // The generic entry is read as a demo device; null marks the end of the list and leaves dev
  // unchanged.
  const auto* e = static_cast<const NPC_S_MPI_MON_DEMO_DEV*>(NPC_F_MPI_MON_CLT_ItemList_GetNext(itemList(list)));
  if (!e) return nullptr;
  NPC_F_JNI_SetText(env, dev, "sDevName", e->sDevName, sizeof e->sDevName);
  NPC_F_JNI_SetText(env, dev, "sShareName", e->sShareName, sizeof e->sShareName);
  NPC_F_JNI_SetText(env, dev, "sCameraId", e->sCameraId, sizeof e->sCameraId);
  BS_SetObjectFieldValue_Int(env, dev, "iVendorId", e->iVendorId);
  BS_SetObjectFieldValue_Int(env, dev, "iConnMode", e->iConnMode);
  NPC_F_JNI_SetText(env, dev, "sConnParam", e->sConnParam, sizeof e->sConnParam);
  NPC_F_JNI_SetText(env, dev, "sPicLink", e->sPicLink, sizeof e->sPicLink);
  return dev;
}

JNIEXPORT jlong JNICALL Java_com_stream_Korven_CreateDemoCamera(JNIEnv* env, jobject, jlong h, jstring address,
                                                                jint port, jstring cameraId, jint connMode,
                                                                jint vendorId, jstring connParam) {
  if (!h) return 0;
  // The address takes at most 15 characters, the length of a dotted IPv4 address such as
  // 255.255.255.255. The camera id takes 31 and the connect parameter 255.
  return NPC_F_JNI_ToHandle(NPC_F_MPI_MON_VNS_CreateDemoCamera(client(h), Text(env, address, 15), port,
                                                               Text(env, cameraId, 31), connMode, vendorId,
                                                               Text(env, connParam, 255)));
}

// --- Password-reset client -------------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_stream_Korven_createSendResetPWDHandle(JNIEnv* env, jobject, jstring address, jint port,
                                                                        jstring a, jstring b) {
  int code = 0;
  // The port is narrowed to 16 bits, so 70000 would become 4464. Both unnamed texts use the
  // default limit of 255 characters.
  NPC_H_MPI_MON_HNP h = NPC_F_MPI_MON_HNP_CreateClient(Text(env, address, 127), static_cast<unsigned short>(port),
                                                       Text(env, a), 3, Text(env, b), &code);
  // The creation code is only logged; the caller gets only the handle.
  KORVEN_JNI_LOGD("ResetPWDCreateClient-----?%d", code);
  return NPC_F_JNI_ToHandle(h);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_destroySendResetPWDHandle(JNIEnv*, jobject, jlong h) {
  NPC_F_MPI_MON_HNP_DestroyClient(hnp(h));
  // Always answers 1, whatever the handle.
  return 1;
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_queryRegEmailSendResetPWD(JNIEnv* env, jobject, jlong h, jstring user) {
  if (!h) return nullptr;
  char email[65];
  // A nonzero result or an empty address answers null. The library is given the full 65-byte
  // buffer size.
  if (NPC_F_MPI_MON_HNP_QueryRegEmail(hnp(h), Text(env, user, 31), email, sizeof email) != 0 || !email[0])
    return nullptr;
  return CharTojstring(env, email);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SendResetPWD(JNIEnv* env, jobject, jlong h, jstring user,
                                                           jstring language) {
  if (!h) return -1;
  // -1 means there is no handle; otherwise the library's result is passed through unchanged.
  return NPC_F_MPI_MON_HNP_SendResetPasswordEmail(hnp(h), Text(env, user, 31), Text(env, language, 31));
}
