// Account registration and passwords of com.stream.Korven: security codes, registration,
// password changes and resets, the bound login user and the device add limit.
#include <jni.h>

#include "client/mon_client.h"
#include "client/mona_requests.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"

namespace {

// Turns the Java handle back into the client pointer; each entry point checks it for zero first.
NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }

// A text argument as UTF-8, cut to the request field it goes into.
struct Text {
  // 256 bytes on the stack. Texts longer than max bytes are cut at a UTF-8 character boundary, not
  // refused.
  char s[256];
  Text(JNIEnv* env, jstring t, int max = 255) { jstringToChar(env, t, s, max + 1 < 256 ? max + 1 : 256); }
  operator const char*() const { return s; }
};

// Signed style: 1 success, -1 failure (also for a null client).
jint signedStyle(int ok) { return ok ? 1 : -1; }

}  // namespace

// On success it answers the code id the library writes, not 1. Failure and a zero handle both
// answer -1.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTRequestSendSecurityCode(JNIEnv* env, jobject, jlong h,
                                                                         jstring phone) {
  if (!h) return -1;
  int codeId = 0;
  return NPC_F_MPI_MON_CLT_RequestSendSecurityCode(client(h), Text(env, phone), &codeId) ? codeId : -1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTRegisterBySecurityCode(JNIEnv* env, jobject, jlong h, jstring a,
                                                                        jstring b, jstring c, jint n, jstring d) {
  // Refuses a null a, c or d with -1 before any conversion. A null b becomes an empty text.
  if (!h || !a || !c || !d) return -1;
  // The library takes the arguments in a different order from Java's: n first, then c, a, b, d.
  return signedStyle(NPC_F_MPI_MON_CLT_RegisterBySecurityCode(client(h), n, Text(env, c), Text(env, a),
                                                              Text(env, b), Text(env, d)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTModifyUserPwd(JNIEnv* env, jobject, jlong h, jstring user,
                                                               jstring oldPassword, jstring newPassword) {
  if (!h) return -1;
  return signedStyle(NPC_F_MPI_MON_CLT_ModifyUserPwd(client(h), Text(env, user), Text(env, oldPassword),
                                                     Text(env, newPassword)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTForgetPwd(JNIEnv* env, jobject, jlong h, jstring user) {
  if (!h) return -1;
  return signedStyle(NPC_F_MPI_MON_CLT_ForgetPwd(client(h), Text(env, user)));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTRegisterAccountByNoActive(JNIEnv* env, jobject, jlong h, jstring a,
                                                                           jint n, jstring b, jstring c, jstring d,
                                                                           jstring e, jstring f) {
  // This entry point uses the 1/0 style, unlike the signed style used by the password calls above.
  if (!h) return 0;
  // A null e is an empty text (Text's rule for every null text).
  return NPC_F_MPI_MON_CLT_RegisterAccountByNoActive(client(h), Text(env, a), n, Text(env, b), Text(env, c),
                                                     Text(env, d), Text(env, e), Text(env, f))
             ? 1
             : 0;
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTQueryRegEmail(JNIEnv* env, jobject, jlong h, jstring user) {
  if (!h) return nullptr;
  char email[128] = {};
  if (!NPC_F_MPI_MON_CLT_QueryRegEmail(client(h), Text(env, user), email, sizeof email)) return nullptr;
  // Forces a terminator in case the library filled all 128 bytes without one.
  email[sizeof email - 1] = '\0';
  return CharTojstring(env, email);
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSendResetPasswordEmail(JNIEnv* env, jobject, jlong h, jstring user) {
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_SendResetPasswordEmail(client(h), Text(env, user)) ? 1 : 0;
}

// -9 marks a zero handle. Any other value is the library's own answer, passed through unmapped.
JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetBindLoginUser(JNIEnv*, jobject, jlong h) {
  if (!h) return -9;
  return NPC_F_MPI_MON_CLT_GetBindLoginUser(client(h));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetBindLoginUser(JNIEnv*, jobject, jlong h, jint flag) {
  if (!h) return -9;
  return signedStyle(NPC_F_MPI_MON_CLT_SetBindLoginUser(client(h), flag));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetDevLimitAddPop(JNIEnv* env, jobject, jlong h, jstring devId) {
  if (!h) return -9;
  int limit = 0, ifSet = 0, value = 0;
  // The answers are: -2 when the query fails; 2 when nothing is set; the stored value when the
  // limit flag is on; and 3 when it is off. For example, ifSet 1, limit 1, value 5 gives 5, and
  // ifSet 1, limit 0 gives 3.
  if (!NPC_F_MPI_MON_CLT_GetDevLimitAddPop(client(h), Text(env, devId, 31), &limit, &ifSet, &value)) return -2;
  if (ifSet == 0) return 2;
  return limit ? value : 3;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTSetDevLimitAddPop(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                   jboolean flag) {
  if (!h) return -9;
  // The jboolean is narrowed to exactly 0 or 1 before it reaches the library.
  return signedStyle(NPC_F_MPI_MON_CLT_SetDevLimitAddPop(client(h), Text(env, devId, 31), flag ? 1 : 0));
}
