// Client settings and diagnostics of com.stream.Korven and NewAllStreamParser: transport
// switches, time-outs, the new-version query, the protocol vendor list, the LAN device log
// trace and the pass-through to a device.
#include <jni.h>

#include <cstring>

#include "client/mon_client.h"
#include "client/mon_provendor.h"
#include "client/mona_requests.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "engine/nxtp_syn.h"
#include "jni/jni_util.h"
#include "net/lan_search.h"

namespace {
// Client handles and LAN search handles are different types; the trace calls below take the search
// one.
NPC_H_MPI_MON_CLIENT client(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_CLIENT_DATA>(h); }
NPC_H_MPI_MON_SEARCH search(jlong h) { return NPC_F_JNI_FromHandle<NPC_S_MPI_MON_SEARCH_DEV_MODULE>(h); }
}  // namespace

JNIEXPORT jint JNICALL Java_com_stream_Korven_SetClientCode(JNIEnv* env, jobject, jstring code) {
  // The code is only copied into this buffer (cut to 255 bytes) and logged. Nothing else uses it,
  // and the answer is always 0.
  char text[256];
  jstringToChar(env, code, text, sizeof text);
  KORVEN_JNI_LOGD("Java_com_stream_NewAllStreamParser_SetClientCode:%s", text);
  return 0;
}

// Does nothing and always answers 0.
JNIEXPORT jint JNICALL Java_com_stream_NewAllStreamParser_CLTGetLogRecord(JNIEnv*, jobject) { return 0; }

JNIEXPORT jint JNICALL Java_com_stream_Korven_SetIfUdpTransConn(JNIEnv*, jobject, jlong h, jboolean on) {
  if (!h) return 0;
  // The library result is mapped to 1/0, and a zero handle answers 0.
  return NPC_F_MPI_MON_CLT_SetIfUdpTransConn(client(h), on ? 1 : 0) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_SetDevP2pConnTimeout(JNIEnv*, jobject, jlong h, jint timeout) {
  if (!h) return 0;
  return NPC_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout(client(h), timeout) ? 1 : 0;
}

// The library answers 0 for success here. A null client is a failure (0), not handed on: the
// forwarding call answers 0 for a missing client too, which would read as success.
JNIEXPORT jint JNICALL Java_com_stream_Korven_SetPrivateTrans(JNIEnv*, jobject, jlong h, jboolean on, jint value) {
  if (h && NPC_F_MPI_MON_RTS_SetPrivateTrans(client(h), on ? 1 : 0, value) == 0) return 1;
  KORVEN_JNI_LOGD("SetPrivateTrans not work");
  return 0;
}

// The library call's result is not checked, so any non-zero handle answers 1.
JNIEXPORT jint JNICALL Java_com_stream_Korven_RTSSetPlayTimeout(JNIEnv*, jobject, jlong h, jint seconds) {
  if (!h) return 0;
  NPC_F_MPI_MON_RTS_SetPlayTimeout(client(h), seconds);
  return 1;
}

// Fills the caller's info object and returns that same object, or null when the handle, the object
// or the query fails. On failure the object's fields are left unchanged.
JNIEXPORT jobject JNICALL Java_com_stream_Korven_GetNewVerInfo(JNIEnv* env, jobject, jlong h, jint clientType,
                                                               jstring curVerNo, jstring customFlag, jobject info) {
  if (!h || !info) return nullptr;
  // customFlag and curVerNo are each cut to 31 bytes plus terminator at a UTF-8 boundary.
  char flag[32];
  char ver[32];
  jstringToChar(env, customFlag, flag, sizeof flag);
  jstringToChar(env, curVerNo, ver, sizeof ver);
  NPC_S_SMP_COM_BODY_MONA_GET_NEW_VER_INFO v;
  memset(&v, 0, sizeof v);
  if (!NPC_F_MPI_MON_CLT_GetNewVerInfo(client(h), clientType, flag, ver, &v)) return nullptr;
  // The text fields are fixed-size arrays, so the size is passed: the copy stops at the first zero
  // byte or at the field's end, whichever comes first.
  NPC_F_JNI_SetText(env, info, "sNewVerNo", v.sNewVerNo, sizeof v.sNewVerNo);
  BS_SetObjectFieldValue_Int(env, info, "iUpRequire", v.iUpRequire);
  NPC_F_JNI_SetText(env, info, "sFileName", v.sFileName, sizeof v.sFileName);
  BS_SetObjectFieldValue_Int(env, info, "iFileSize", v.iFileSize);
  NPC_F_JNI_SetText(env, info, "sUpPromptMsg", v.sUpPromptMsg, sizeof v.sUpPromptMsg);
  NPC_F_JNI_SetText(env, info, "sUpDownLinkAddr", v.sUpDownLinkAddr, sizeof v.sUpDownLinkAddr);
  return info;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTGetQueryMnVendor(JNIEnv*, jobject) {
  int count = 0;
  const NPC_S_MPI_MON_PRO_VENDOR* table = nullptr;
  // The library hands back its own table pointer; only the count is used here.
  return NPC_F_MPI_MON_CLT_GetProVendorList(&count, &table) ? count : 0;
}

JNIEXPORT jobject JNICALL Java_com_stream_Korven_CLTGetMnVendor(JNIEnv* env, jobject, jint index, jobject vendor) {
  int count = 0;
  const NPC_S_MPI_MON_PRO_VENDOR* table = nullptr;
  // Rereads the vendor table on every call, then checks index against its count, so a stale index
  // from an earlier count is refused rather than read.
  if (!vendor || !NPC_F_MPI_MON_CLT_GetProVendorList(&count, &table) || !NPC_F_JNI_IndexOk(index, count))
    return nullptr;
  BS_SetObjectFieldValue_Int(env, vendor, "dwVendorId", static_cast<int>(table[index].dwVendorId));
  // Vendor names are written through the GB2312 setter, unlike the UTF-8 text fields elsewhere.
  BS_SetObjectFieldValue_GBKString(env, vendor, "sVendorName", table[index].sVendorName);
  return vendor;
}

JNIEXPORT jint JNICALL Java_com_stream_Korven_CLTTraceDevLogInfo(JNIEnv* env, jobject, jlong h, jstring devId) {
  if (!h) return 0;
  char id[64];
  jstringToChar(env, devId, id, sizeof id);
  // The handle here is a LAN search module handle, not a client. The library's answer is passed
  // through as it is.
  return NPC_F_MPI_MON_CLT_TraceDevLogInfo(search(h), id, 1);
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_CLTGetDevLogInfo(JNIEnv* env, jobject, jlong h) {
  if (!h) return nullptr;
  char text[512];
  // A failed read answers null. On success the last byte is forced to zero in case the 512-byte
  // buffer was filled.
  if (!NPC_F_MPI_MON_CLT_GetDevLogInfo(search(h), text, sizeof text)) return nullptr;
  text[sizeof text - 1] = '\0';
  return CharTojstring(env, text);
}

// Hands data to a device through the server (6000 ms); the reply is not kept.
JNIEXPORT jint JNICALL Java_com_stream_Korven_RTSSendTransDataToDevice(JNIEnv* env, jobject, jlong h, jstring devId,
                                                                       jint value, jbyteArray data, jint len) {
  // Refuses a zero handle, a null array, and a len that is negative or longer than the array. So
  // len 0 is accepted only with a non-null array.
  if (!h || !NPC_F_JNI_ArrayRangeOk(env, data, 0, len)) return 0;
  char id[64];
  jstringToChar(env, devId, id, sizeof id);
  unsigned char* buf = nullptr;
  int size = 0;
  // With len 0 no buffer is made, and the library gets a null pointer with length 0.
  if (len > 0 && BS_DataBuf_Java_2_C(env, data, len, &buf, &size) != 0) return 0;
  char* out = nullptr;
  int outLen = 0;
  const int r = NPC_F_MPI_MON_RTS_SendTransDataToDevice(client(h), id, value, buf, len, &out, &outLen, 6000);
  // The reply buffer belongs to the transport library and goes back through its release call. The
  // request buffer came from new[] in BS_DataBuf_Java_2_C, so delete[] matches.
  if (out) NPC_F_NXTP_SYN_ReleaseDataBuf(out);
  delete[] buf;
  return r ? 1 : 0;
}
