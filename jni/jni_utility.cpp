// The utility methods of com.stream.Korven and NewAllStreamParser: the digit and letter shift,
// the YUV 4:2:0 plane split, the QR code text decryption and the fixed key getters.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
#include "java_keys_gen.h"
#include "jni/jni_blowfish.h"
#include "jni/jni_util.h"

namespace {

// The non-negative remainder of offset by m (so -1 shifts by m - 1).
int shiftOf(jint offset, int m) {
  const int r = static_cast<int>(offset % m);
  return r < 0 ? r + m : r;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not the QR code form
}

// A key as Base64 pieces of 64 characters: each piece followed by sep (trailing), or pieces
// joined by sep (not trailing).
std::string cutKey(const char* base64, const char* sep, bool trailing) {
  const std::string b(base64);
  std::string out;
  for (size_t i = 0; i < b.size(); i += 64) {
    if (i > 0 && !trailing) out += sep;
    out += b.substr(i, 64);
    if (trailing) out += sep;
  }
  return out;
}

}  // namespace

JNIEXPORT jstring JNICALL Java_com_stream_Korven_StrOffset(JNIEnv* env, jobject, jstring text, jint offset) {
  std::string t;
  if (!NPC_F_JNI_StringBytes(env, text, "utf-8", &t)) return nullptr;
  const int digit = shiftOf(offset, 10);
  const int letter = shiftOf(offset, 26);
  for (char& c : t) {
    if (c >= '0' && c <= '9') {
      c = static_cast<char>('0' + (c - '0' + digit) % 10);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + (c - 'A' + letter) % 26);
    } else {
      KORVEN_JNI_LOGE("StrOffset, Illegal characters exist. \n");
      break;
    }
  }
  return CharTojstring(env, t.c_str());
}

// Splits a planar YUV 4:2:0 frame into its three planes. Every size is checked in 64 bits
// against its array before anything is copied: -1 and nothing written when one does not fit.
JNIEXPORT jint JNICALL Java_com_stream_Korven_YuvDeal(JNIEnv* env, jobject, jbyteArray frame, jint width,
                                                      jint height, jbyteArray y, jbyteArray u, jbyteArray v) {
  if (!frame || !y || !u || !v || width < 1 || height < 1) return -1;
  const int64_t area = static_cast<int64_t>(width) * height;
  const int64_t quarter = area / 4;
  const int64_t need = area * 5 / 4 + quarter;
  if (env->GetArrayLength(frame) < need || env->GetArrayLength(y) < area || env->GetArrayLength(u) < quarter ||
      env->GetArrayLength(v) < quarter)
    return -1;
  // All four arrays are pinned at once and copied with memcpy (no other JNI call in between).
  jbyteArray arrays[4] = {frame, y, u, v};
  jbyte* p[4] = {};
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) ok = (p[i] = static_cast<jbyte*>(env->GetPrimitiveArrayCritical(arrays[i], nullptr)));
  if (ok) {
    memmove(p[1], p[0], static_cast<size_t>(area));
    memmove(p[2], p[0] + area, static_cast<size_t>(quarter));
    memmove(p[3], p[0] + area * 5 / 4, static_cast<size_t>(quarter));
  }
  for (int i = 3; i >= 0; --i)
    if (p[i]) env->ReleasePrimitiveArrayCritical(arrays[i], p[i], i == 0 ? JNI_ABORT : 0);
  if (!ok) {
    env->ExceptionClear();
    return -1;
  }
  return 0;
}

// The text of a QR code: upper-case hexadecimal of whole 8-byte Blowfish blocks (ECB, no
// padding) under the library's fixed key; the plain text runs to its first zero byte.
JNIEXPORT jstring JNICALL Java_com_stream_Korven_GetQrcodeInfo(JNIEnv* env, jobject, jstring text) {
  std::string hex;
  if (!NPC_F_JNI_StringBytes(env, text, "utf-8", &hex)) return nullptr;
  if (hex.empty() || hex.size() % 16 != 0) return nullptr;
  std::vector<uint8_t> data(hex.size() / 2);
  for (size_t i = 0; i < data.size(); ++i) {
    const int hi = hexValue(hex[2 * i]);
    const int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return nullptr;
    data[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  uint8_t key[8];
  for (int i = 0; i < 8; ++i) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    key[i] = static_cast<uint8_t>(nibble(kJavaKey_qrcode_key[2 * i]) << 4 | nibble(kJavaKey_qrcode_key[2 * i + 1]));
  }
  NPC_S_JNI_BLOWFISH bf;
  NPC_F_JNI_Blowfish_SetKey(&bf, key, sizeof key);
  memset(key, 0, sizeof key);
  for (size_t i = 0; i < data.size(); i += 8) NPC_F_JNI_Blowfish_DecryptBlock(&bf, &data[i]);
  memset(&bf, 0, sizeof bf);
  data.push_back(0);
  return CharTojstring(env, reinterpret_cast<const char*>(data.data()));
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_GetLocalDataRsaPublicKey(JNIEnv* env, jobject) {
  return CharTojstring(env, cutKey(kJavaKey_local_rsa_public, "-1-", true).c_str());
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_GetLocalDataRsaPrivateKey(JNIEnv* env, jobject) {
  return CharTojstring(env, cutKey(kJavaKey_local_rsa_private, "-1-", true).c_str());
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_GetNetDataRsaPublicKey(JNIEnv* env, jobject) {
  return CharTojstring(env, cutKey(kJavaKey_net_rsa_public, "-1-", false).c_str());
}

JNIEXPORT jstring JNICALL Java_com_stream_Korven_GetRsaPublicKey(JNIEnv* env, jobject) {
  return CharTojstring(env, cutKey(kJavaKey_rsa_public, "\n", false).c_str());
}

// A diagnostic of the field helpers: fills a file order with fixed values and returns a copy of
// the 1024 bytes it put in baOrderData.
JNIEXPORT jbyteArray JNICALL Java_com_stream_NewAllStreamParser_TestAllocArray(JNIEnv* env, jobject, jobject order) {
  if (!order) return nullptr;
  uint8_t data[1024];
  memset(data, 9, sizeof data);
  BS_SetObjectFieldValue_Int(env, order, "iOrderId", 222);
  BS_SetObjectFieldValue_Int(env, order, "iRequId", 333);
  BS_SetObjectFieldValue_String(env, order, "sFileName", "TestAllocArray.dat");
  BS_SetObjectFieldValue_ByteArray(env, order, "baOrderData", data, sizeof data);
  return BS_DataBuf_C_2_Java(env, data, sizeof data);
}
