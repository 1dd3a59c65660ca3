// LAN search of com.stream.Korven: the search module, the binding's own copy of its device
// table, reads of that copy by index, and the device changes (address, DHCP, password).
//
// The module's table copy is freed by its next table call and by StopSearchDev, so the
// binding never hands it out: CLTGetSearchDevTable copies it whole into the binding's table
// under a mutex, and CLTSearchDevByIndex reads only that table.
#include <jni.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/lan_search_client.h"
#include "client/mon_client.h"
#include "com_stream_Korven.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"
#include "net/lan_search.h"

namespace {

// Turns the Java handle back into the search module pointer that every module call in this file
// takes.
NPC_H_MPI_MON_SEARCH search(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_SEARCH_DEV_MODULE>(h); }

// The module's table calls are serialized too: two callers on one module would free each
// other's copy.
std::mutex g_searchMu;
// The binding's copy of the table last read by CLTGetSearchDevTable or set by
// NPC_F_JNI_PR_SetSearchCopy. Entries are held by value, so they stay readable after the module
// frees its own copy. Guarded by g_searchMu.
std::vector<NPC_S_MPI_MON_SEARCH_DEV_DATA> g_searchCopy;

// Gives the text of a fixed-size char field that need not end in a NUL. It stops at the first NUL
// inside the field, or takes all size bytes when there is none. For a 32-byte field holding "cam7"
// and a NUL the result is "cam7"; with no NUL it is all 32 bytes.
std::string fieldText(const char* f, size_t size) {
  const void* end = memchr(f, 0, size);
  return std::string(f, end ? static_cast<size_t>(static_cast<const char*>(end) - f) : size);
}

// The vendor id and first MAC address of the module's entry with that device id; false when
// the module has none.
bool findDevice(jlong h, const char* devId, uint32_t* vendorId, std::string* mac) {
  std::lock_guard<std::mutex> lk(g_searchMu);
  int count = 0;
  NPC_S_MPI_MON_SEARCH_DEV_DATA* table = nullptr;
  // This table call frees the module's previous copy, so it runs under the same lock as
  // CLTGetSearchDevTable. g_searchMu's copy is not touched. A failed call gives false.
  if (!NPC_F_MPI_MON_CLT_GetSearchDevTable(search(h), &count, &table) || !table) return false;
  for (int i = 0; i < count; ++i) {
    const NPC_S_MPI_MON_SEARCH_DEV_DATA& e = table[i];
    // The device id is compared as whole text, so only an exact, case-sensitive match counts.
    if (fieldText(e.sDevId, sizeof e.sDevId) != devId) continue;
    *vendorId = e.dwVendorId;
    *mac = e.iAdapterNum > 0 ? fieldText(e.tAdapter[0].sMacAddr, sizeof e.tAdapter[0].sMacAddr) : std::string();
    return true;
  }
  return false;
}

struct Text {
  char s[256];
  // The limit handed to jstringToChar is max + 1 bytes, capped at the 256-byte array: max 31 gives
  // 32, and the default 255 gives 256. A temporary Text lives until the end of its full
  // expression, so its pointer stays valid through the library call it is passed to.
  Text(JNIEnv* env, jstring t, int max = 255) { jstringToChar(env, t, s, max + 1 < 256 ? max + 1 : 256); }
  operator const char*() const { return s; }
};

}  // namespace

// Empties the binding's copy, so every CLTSearchDevByIndex answers null until a new table is read
// or set.
void NPC_F_JNI_PR_ClearSearchCopy() {
  std::lock_guard<std::mutex> lk(g_searchMu);
  g_searchCopy.clear();
}

void NPC_F_JNI_PR_SetSearchCopy(const NPC_S_MPI_MON_SEARCH_DEV_DATA* entries, int count) {
  std::lock_guard<std::mutex> lk(g_searchMu);
  // A null array or a count of zero or less empties the copy; otherwise count entries are copied
  // from entries.
  if (entries && count > 0)
    g_searchCopy.assign(entries, entries + count);
  else
    g_searchCopy.clear();
}

// The two numbers are passed through unchanged. The handle wraps the module pointer that the
// table, stop and change calls take later.
JNIEXPORT jlong JNICALL Java_com_stream_Korven_CLTStartSearchDev(JNIEnv*, jobject) {
  return NPC_F_JNI_ToHandle(NPC_F_MPI_MON_CLT_StartSearchDev(1, 2));
}

// Same as CLTStartSearchDev, but the search module is started against the client behind handle h.
JNIEXPORT jlong JNICALL Java_com_stream_Korven_CLTStartSearchDevEx(JNIEnv*, jobject, jlong h) {
  return NPC_F_JNI_ToHandle(
      NPC_F_MPI_MON_CLT_StartSearchDevEx(NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h), 1, 2));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetSearchDevTable(JNIEnv*, jobject, jlong h) {
  if (!h) return 0;
  std::lock_guard<std::mutex> lk(g_searchMu);
  int count = 0;
  NPC_S_MPI_MON_SEARCH_DEV_DATA* table = nullptr;
  // A failed table call leaves the earlier copy as it was, so indexes from the last good read
  // still work.
  if (!NPC_F_MPI_MON_CLT_GetSearchDevTable(search(h), &count, &table)) return 0;
  // A negative count, or a positive count with no table, is taken as empty. This keeps assign
  // below from reading through a null pointer; with count 0 the copy is emptied.
  if (count < 0 || (count > 0 && !table)) count = 0;
  g_searchCopy.assign(table, table + count);
  return count;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTSearchDevByIndex(JNIEnv* env, jobject, jint index,
                                                                     jobject device) {
  if (!device) return nullptr;
  NPC_S_MPI_MON_SEARCH_DEV_DATA e;
  {
    std::lock_guard<std::mutex> lk(g_searchMu);
    // Answers null and leaves device unchanged when NPC_F_JNI_IndexOk rejects index against the
    // copy's current size.
    if (!NPC_F_JNI_IndexOk(index, static_cast<int>(g_searchCopy.size()))) return nullptr;
    // The entry is copied out before the lock is dropped. A table refresh on another thread during
    // the Java field writes below therefore cannot change what is written.
    e = g_searchCopy[static_cast<size_t>(index)];
  }
  NPC_C_JNI_Fields f(env, device);
  f.SetInt("iMsgVerNo", e.iMsgVerNo);
  // An unsigned vendor id above 2147483647 arrives in Java as a negative int; 0x80000000 becomes
  // -2147483648.
  f.SetInt("dwVendorId", static_cast<int>(e.dwVendorId));
  // Each text is passed with its field size, so a field with no NUL is still read only within its
  // own bytes.
  f.SetText("sDevModel", e.sDevModel, sizeof e.sDevModel);
  f.SetText("sQXDevModel", e.sQXDevModel, sizeof e.sQXDevModel);
  f.SetText("sDevName", e.sDevName, sizeof e.sDevName);
  f.SetText("sDevId", e.sDevId, sizeof e.sDevId);
  f.SetText("sDevUserName", e.sDevUserName, sizeof e.sDevUserName);
  f.SetBoolean("bIfSetPwd", e.bIfSetPwd);
  f.SetText("sCloudServerAddr", e.sCloudServerAddr, sizeof e.sCloudServerAddr);
  f.SetInt("usCloudServerPort", e.usCloudServerPort);
  f.SetText("sDevIpaddr", e.sDevIpaddr, sizeof e.sDevIpaddr);
  f.SetInt("iDevPort", e.iDevPort);
  f.SetInt("usChNum", e.usChNum);
  f.SetInt("iDevNtsUdpPort", e.iDevNtsUdpPort);
  f.SetInt("iProtocolVer", e.iProtocolVer);
  f.SetInt("iEmpowerMode", e.iEmpowerMode);
  f.SetText("sEmpowerCode", e.sEmpowerCode, sizeof e.sEmpowerCode);
  f.SetInt("iDevIdType", e.iDevIdType);
  f.SetBoolean("bIfAllowSetIpaddr", e.bIfAllowSetIpaddr);
  f.SetBoolean("bIfEnableDhcp", e.bIfEnableDhcp);
  f.SetBoolean("bIfStateValid", e.bIfStateValid);
  f.SetInt("connectState", e.connectState);
  f.SetInt("iSrvConnResult", e.iSrvConnResult);
  f.SetText("sCustomFlag", e.sCustomFlag, sizeof e.sCustomFlag);
  // Only the adapter count is written. No adapter entry, such as a MAC address, reaches the Java
  // object.
  f.SetInt("iAdapterNum", e.iAdapterNum);
  return device;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTStopSearchDev(JNIEnv*, jobject, jlong h) {
  if (!h) return 0;
  std::lock_guard<std::mutex> lk(g_searchMu);
  // Holding the lock keeps the stop from freeing the module's copy while findDevice or
  // CLTGetSearchDevTable is reading it. The binding's copy is kept, so CLTSearchDevByIndex still
  // answers afterwards.
  NPC_F_MPI_MON_CLT_StopSearchDev(search(h));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyDevIpaddr(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                 jstring mac, jstring extra, jstring address1,
                                                                 jstring address2, jstring address3) {
  if (!h) return 0;
  const Text id(env, devId, 31);
  uint32_t vendor = 0;
  std::string tableMac;
  // The vendor id comes from the module's current table, so the change answers 0 when the device
  // is not in the latest search results. The MAC address sent is the caller's one.
  if (!findDevice(h, id, &vendor, &tableMac)) return 0;
  return NPC_F_MPI_MON_CLT_ModifyDevIpaddr(vendor, id, Text(env, mac, 31), Text(env, extra), Text(env, address1, 15),
                                           Text(env, address2, 15), Text(env, address3, 15), 0);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTEnableDevDhcp(JNIEnv* env, jobject, jlong h, jstring devId,
                                                               jstring mac, jstring interfaceName, jint enable) {
  if (!h) return 0;
  const Text id(env, devId, 31);
  uint32_t vendor = 0;
  std::string tableMac;
  if (!findDevice(h, id, &vendor, &tableMac)) return 0;
  // As in CLTModifyDevIpaddr, the device must appear in the module's current table. The caller's
  // MAC address and interface name, up to 31 characters each, are sent.
  return NPC_F_MPI_MON_CLT_EnableDevDhcp(vendor, id, Text(env, mac, 31), Text(env, interfaceName, 31), enable);
}

// Three texts: the device id, the old and the new password; the MAC address comes from the
// device's table entry.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyDevPwd(JNIEnv* env, jobject, jlong h, jstring devId,
                                                              jstring oldPassword, jstring newPassword) {
  if (!h) return 0;
  const Text id(env, devId, 31);
  uint32_t vendor = 0;
  std::string mac;
  if (!findDevice(h, id, &vendor, &mac)) return 0;
  // mac is empty when the table entry lists no adapter.
  return NPC_F_MPI_MON_CLT_ModifyDevPwd(vendor, id, mac.c_str(), "", Text(env, oldPassword, 31),
                                        Text(env, newPassword, 31));
}
