// Device sharing of com.stream.Korven: granting and taking back rights on a device, the table of
// users that hold rights on a device (out_pAccUserNum / out_pAccUserTable, read by index) and the
// user who granted a device.
//
// The accepter table is replaced by each query (the old one is freed), freed by
// CLTReleaseDevAccepterUserList and by CLTCreateClient; it is read and replaced under one lock,
// so a read by index never meets a table being freed.
#include <jni.h>

#include <mutex>

#include "client/mon_client.h"
#include "client/mona_share.h"
#include "com_stream_Korven.h"
#include "jni/jni_state.h"
#include "jni/jni_util.h"

int out_pAccUserNum = 0;
NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* out_pAccUserTable = nullptr;

namespace {

std::mutex& accepterLock() {
  static std::mutex m;
  return m;
}

NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }

// A text argument as UTF-8, cut at a character boundary to N - 1 bytes (its request field less
// the terminator); a null string is an empty text.
template <size_t N>
struct Text {
  char s[N] = {};
  Text(JNIEnv* env, jstring t) { jstringToChar(env, t, s, static_cast<int>(N)); }
  operator const char*() const { return s; }
};
using DevId = Text<32>;

}  // namespace

void NPC_F_JNI_PR_SetAccepterList(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* table, int count) {
  std::lock_guard<std::mutex> lk(accepterLock());
  if (out_pAccUserTable && out_pAccUserTable != table) NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(out_pAccUserTable);
  out_pAccUserTable = table;
  out_pAccUserNum = table && count > 0 ? count : 0;
}

void NPC_F_JNI_PR_ClearAccepterList() { NPC_F_JNI_PR_SetAccepterList(nullptr, 0); }

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTEMPDevEmpower(JNIEnv* env, jobject, jlong h, jstring devId,
                                                               jstring user, jstring rights) {
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_EMP_DevEmpower(client(h), DevId(env, devId), Text<128>(env, user), Text<256>(env, rights))
             ? 1
             : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTCancelDevEmpower(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                  jstring users) {
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_EMP_CancelDevEmpower(client(h), DevId(env, devId), Text<256>(env, users)) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTQueryDevAccepterUserList(JNIEnv* env, jobject, jlong h,
                                                                          jstring devId) {
  if (!h) return 0;
  NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* table = nullptr;
  int count = 0;
  if (!NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(client(h), DevId(env, devId), &table, &count)) {
    // A failed query leaves no table behind: the old one belonged to an earlier answer.
    NPC_F_JNI_PR_SetAccepterList(nullptr, 0);
    return 0;
  }
  NPC_F_JNI_PR_SetAccepterList(table, count);
  return table ? count : 0;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTGetAccepterUserByIndex(JNIEnv* env, jobject, jint index,
                                                                          jobject user) {
  if (!user) return nullptr;
  NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER entry;
  {
    std::lock_guard<std::mutex> lk(accepterLock());
    if (!out_pAccUserTable || !NPC_F_JNI_IndexOk(index, out_pAccUserNum)) return nullptr;
    entry = out_pAccUserTable[index];
  }
  NPC_C_JNI_Fields f(env, user);
  f.SetText("sUserId", entry.sUserId, sizeof entry.sUserId);
  f.SetText("sPopIdTable", entry.sPopIdTable, sizeof entry.sPopIdTable);
  return user;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTReleaseDevAccepterUserList(JNIEnv*, jobject) {
  NPC_F_JNI_PR_SetAccepterList(nullptr, 0);
  return 1;
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTQueryDevEmpowerUserId(JNIEnv* env, jobject, jlong h,
                                                                         jstring devId) {
  if (!h) return nullptr;
  char user[NPC_D_MPI_MON_CLT_EMP_USER_ID_SIZE] = {};
  if (!NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(client(h), DevId(env, devId), user)) return nullptr;
  user[sizeof user - 1] = '\0';
  return CharTojstring(env, user);
}
