// Pre-connection of com.stream.Korven: the preconnect service of a client (background sessions
// to a list of cloud devices), created, fed with its JSON device and removal lists, started,
// stopped and destroyed. The lists go to the service whole, as UTF-8, however long.
#include <jni.h>

#include <string>

#include "client/mon_client.h"
#include "client/preconnect.h"
#include "com_stream_Korven.h"
#include "jni/jni_util.h"

namespace {

NPC_H_MPI_MON_PC pc(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_PC_DATA>(h); }

// How many devices the service keeps connected at a time.
constexpr int kCapacity = 10;

// The list text, or null for a null string (the service takes a null list as nothing to do).
struct ListText {
  std::string s;
  bool ok;
  ListText(JNIEnv* env, jstring t) : ok(NPC_F_JNI_StringBytes(env, t, "utf-8", &s)) {}
  const char* get() const { return ok ? s.c_str() : nullptr; }
};

}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_PreconnectInit(JNIEnv*, jobject, jlong client) {
  if (!client) return 0;
  return NPC_F_JNI_ToHandle(
      NPC_F_MPI_MON_PC_Init(NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(client), kCapacity, nullptr));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_PreconnectDestory(JNIEnv*, jobject, jlong h) {
  if (!h) return 0;
  NPC_F_MPI_MON_PC_UnInit(pc(h));
  return 1;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_PreconnectAddDev(JNIEnv* env, jobject, jlong h, jstring list) {
  if (!h) return -1;
  return NPC_F_MPI_MON_PC_AddDevInfo(pc(h), ListText(env, list).get());
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_PreconnectDelDev(JNIEnv* env, jobject, jlong h, jstring list) {
  if (!h) return -1;
  return NPC_F_MPI_MON_PC_DelDevConn(pc(h), ListText(env, list).get());
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_PreconnectStart(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  return NPC_F_MPI_MON_PC_Start(pc(h));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_PreconnectStop(JNIEnv*, jobject, jlong h) {
  if (!h) return -1;
  return NPC_F_MPI_MON_PC_Stop(pc(h));
}
