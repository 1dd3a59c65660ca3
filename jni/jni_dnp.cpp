// The port mapping server of com.stream.Korven and NewAllStreamParser: a server logged in to a
// P2P server, mappings of a device's service, channel or an address behind it to local ports,
// the list of devices whose online states it asks for, and the library's log lines.
//
// Texts are cut to the fields they go to: the server's address to 127 bytes, user name and
// password to 63, device identifiers to 31 (UTF-8, at a character boundary).
#include <jni.h>

#include "client/dnp_server.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "jni/jni_util.h"

namespace {

NPC_H_MPI_MON_DNP_SERVER server(jlong h) { return NPC_F_JNI_FromHandle<NPC_MPI_MON_DNP_MCSERVER_DATA>(h); }

// How long a new mapping waits for the server login (ms).
constexpr int kAddPortWaitMs = 20000;

// A device identifier argument, cut to 31 bytes; get() is null for a null string, which the
// server refuses as no identifier.
struct DevId {
  char s[32];
  bool null;
  DevId(JNIEnv* env, jstring t) : null(t == nullptr) { jstringToChar(env, t, s, sizeof s); }
  const char* get() const { return null ? nullptr : s; }
};


}  // namespace

JNIEXPORT jlong JNICALL Java_com_stream_Korven_DNPCreatePortServer(JNIEnv* env, jobject, jstring address, jint port,
                                                                   jstring user, jstring password) {
  // A port outside 0..65535 is refused rather than cut to another port.
  if (port < 0 || port > 65535) return 0;
  char addr[128];
  char name[64];
  char pwd[64];
  jstringToChar(env, address, addr, sizeof addr);
  jstringToChar(env, user, name, sizeof name);
  jstringToChar(env, password, pwd, sizeof pwd);
  return NPC_F_JNI_ToHandle(
      NPC_F_MPI_MON_DNP_CreateDevNetPortServer(addr, static_cast<unsigned short>(port), name, pwd, 1));
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DNPDestroyPortServer(JNIEnv*, jobject, jlong h) {
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(server(h));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DNPAddPort(JNIEnv* env, jobject, jlong h, jstring devId) {
  // The port is read only after the call: it is what the call wrote.
  unsigned short port = 0;
  const int r = NPC_F_MPI_MON_DNP_AddPort(server(h), DevId(env, devId).get(), &port, kAddPortWaitMs);
  return r == 0 ? port : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DNPAddPortByChNo(JNIEnv* env, jobject, jlong h, jstring devId,
                                                               jint channel) {
  unsigned short port = 0;
  const int r = NPC_F_MPI_MON_DNP_AddPortByChNo(server(h), DevId(env, devId).get(), channel, &port, kAddPortWaitMs);
  return r == 0 ? port : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_DNPAddPortByByDestAddr(JNIEnv* env, jobject, jlong h,
                                                                                jstring devId, jstring destAddress,
                                                                                jint destPort) {
  char dest[128];
  jstringToChar(env, destAddress, dest, sizeof dest);
  unsigned short port = 0;
  const int r = NPC_F_MPI_MON_DNP_AddPortByDestAddr(server(h), DevId(env, devId).get(), dest, destPort, &port,
                                                    kAddPortWaitMs);
  return r == 0 ? port : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DNPDelPort(JNIEnv*, jobject, jlong h, jint port) {
  NPC_F_MPI_MON_DNP_DelPort(server(h), port);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_DNPCheckSrvConnState(JNIEnv*, jobject, jlong h) {
  if (!h) return 0;
  return NPC_F_MPI_MON_DNP_CheckSrvConnState(server(h));
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_DNPDevStateClearList(JNIEnv*, jobject, jlong h) {
  NPC_F_MPI_MON_DNP_DevState_ClearList(server(h));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_DNPDevStateAddDev(JNIEnv* env, jobject, jlong h,
                                                                           jstring devId) {
  if (!h) return 1;
  return NPC_F_MPI_MON_DNP_DevState_AddDev(server(h), DevId(env, devId).get()) ? 0 : 2;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_DNPDevStateRequQueryDevState(JNIEnv*, jobject, jlong h,
                                                                                      jint timeoutMs) {
  if (!h) return -1;
  int value = 0;
  if (!NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(server(h), &value, timeoutMs)) return -2;
  return value > 0 ? value : 10;
}

JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_DNPDevStateGetDevState(JNIEnv* env, jobject, jlong h,
                                                                                jstring devId) {
  if (!h) return -1;
  int state = 0;
  if (!NPC_F_MPI_MON_DNP_DevState_GetDevState(server(h), DevId(env, devId).get(), &state)) return -2;
  return state;
}

JNIEXPORT jstring JNICALL Java_com_stream_NewAllStreamParser_DNPGetLogData(JNIEnv* env, jobject, jint waitMs) {
  // The library's log texts are UTF-8: they go to Java as such, so that a Chinese line arrives as
  // it was written.
  char text[1024] = {};
  int level = 0;
  if (!NPC_F_MPI_MON_DNP_GetLogData(sizeof text, &level, text, waitMs)) return nullptr;
  text[sizeof text - 1] = '\0';
  return CharTojstring(env, text);
}
