// The Java binding's shared helpers: the Java VM kept at load, thread attachment for callbacks,
// string conversion (UTF-8 and GB2312 through java.lang.String with a charset; NewStringUTF only
// for a text checked to be plain ASCII, which is the same in every charset here), the cached field and
// method lookups, and the BS_ field helpers with their result codes and log lines.
//
// Rules every helper keeps: a missing field or method is logged and its pending
// NoSuchFieldError / NoSuchMethodError is cleared, so the native call goes on with a valid
// environment; local references made in a helper are deleted before it returns.
#ifndef KORVEN_JNI_JNI_UTIL_H
#define KORVEN_JNI_JNI_UTIL_H

#include <jni.h>

#include <cstdint>
#include <string>

#include "platform/android_log.h"

// Debug lines of the binding (tag "keymatch", debug level) and its few error lines (tag
// "libc", error level).
#define KORVEN_JNI_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "keymatch", __VA_ARGS__)
#define KORVEN_JNI_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "libc", __VA_ARGS__)

// The Java VM of the process (set by JNI_OnLoad).
JavaVM* NPC_F_JNI_GetVm();

// Handles cross as long values.
template <typename T>
inline T* NPC_F_JNI_FromHandle(jlong h) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(h));
}
template <typename T>
inline jlong NPC_F_JNI_ToHandle(T* p) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(p));
}

// The environment of the calling library thread for one callback: attaches the thread when it
// is not attached yet (and then detaches it on destruction). Each thread uses only the
// environment it got itself. env() is null when attaching failed.
class NPC_C_JNI_AttachedEnv {
 public:
  NPC_C_JNI_AttachedEnv();
  ~NPC_C_JNI_AttachedEnv();
  NPC_C_JNI_AttachedEnv(const NPC_C_JNI_AttachedEnv&) = delete;
  NPC_C_JNI_AttachedEnv& operator=(const NPC_C_JNI_AttachedEnv&) = delete;
  JNIEnv* env() const { return m_env; }

 private:
  JNIEnv* m_env = nullptr;
  bool m_attached = false;
};

// Attaches the calling thread (the JDK declares the out parameter as void**, Android as
// JNIEnv**; this compiles against both). Returns JNI_OK or the VM's error.
jint NPC_F_JNI_AttachCurrentThread(JavaVM* vm, JNIEnv** env);

// --- Strings ---------------------------------------------------------------------------------------

// The Java string's bytes in the charset ("utf-8" or "gb2312"), or false for a null string or
// a failed conversion (any exception is cleared).
bool NPC_F_JNI_StringBytes(JNIEnv* env, jstring s, const char* charset, std::string* out);
// A new native copy of the string's UTF-8 bytes (free with delete[]); null for a null or empty
// string.
char* jstringToChar(JNIEnv* env, jstring s);
// Copies at most len - 1 bytes of the string's UTF-8 bytes into buf, cut at a character
// boundary, always terminated (an empty text for a null string). Returns buf.
char* jstringToChar(JNIEnv* env, jstring s, char* buf, int len);
char* jstringToGBKChar(JNIEnv* env, jstring s);
char* jstringToGBKChar(JNIEnv* env, jstring s, char* buf, int len);
// A Java string made from the text's bytes with the charset "utf-8" (null for a null text or a
// failed conversion).
jstring CharTojstring(JNIEnv* env, const char* text);
// The same from bytes in GB2312 ("gb2312").
jstring CharToGBKjstring(JNIEnv* env, const char* text);
// A Java string for a UTF-8 text that older hosts read as GB2312: the text is converted to
// GB2312 bytes and decoded with that charset, so the string equals the UTF-8 text; a text that
// GB2312 cannot hold is decoded as UTF-8 instead.
jstring NPC_F_JNI_Utf8ToGBKjstring(JNIEnv* env, const char* text);
// The byte length of the string's UTF-8 form (-1 for a null string).
int NPC_F_JNI_Utf8Length(JNIEnv* env, jstring s);

// --- Cached lookups --------------------------------------------------------------------------------

// The field or method of the object's class with this name and signature, looked up once per
// class and then taken from the cache. A missing one logs "<what> <name> <sig> not found." and
// clears the pending error; the result is then null.
jfieldID NPC_F_JNI_FieldId(JNIEnv* env, jobject obj, const char* name, const char* sig);
jmethodID NPC_F_JNI_MethodId(JNIEnv* env, jobject obj, const char* name, const char* sig);
// The same without a log line for a missing method (optional callbacks).
jmethodID NPC_F_JNI_OptionalMethodId(JNIEnv* env, jobject obj, const char* name, const char* sig);

// --- Field helpers ---------------------------------------------------------------------------------

void BS_GetObjectFieldValue_String(JNIEnv* env, jobject obj, const char* name, char* buf, int len);
void BS_GetObjectFieldValue_GBKString(JNIEnv* env, jobject obj, const char* name, char* buf, int len);
int BS_GetObjectFieldValue_Int(JNIEnv* env, jobject obj, const char* name);
int BS_GetObjectFieldValue_Boolean(JNIEnv* env, jobject obj, const char* name);
jlong BS_GetObjectFieldValue_Object(JNIEnv* env, jobject obj, const char* name, const char* sig);
// Allocates len bytes (new[]), copies what the "[B" field holds up to len and zeroes the rest.
// *outLen = len; *buf null when len < 1 or the field is missing.
void BS_GetObjectFieldValue_ByteArray(JNIEnv* env, jobject obj, const char* name, int len, unsigned char** buf,
                                      int* outLen);
void BS_GetObjectFieldValue_LongArray(JNIEnv* env, jobject obj, const char* name, int max, jlong* dst, int* count);
jobjectArray BS_GetObjectFieldValue_ObjectArray(JNIEnv* env, jobject obj, const char* name, const char* className,
                                                int dims);
int BS_SetObjectFieldValue_String(JNIEnv* env, jobject obj, const char* name, const char* text);
int BS_SetObjectFieldValue_GBKString(JNIEnv* env, jobject obj, const char* name, const char* text);
int BS_SetObjectFieldValue_Int(JNIEnv* env, jobject obj, const char* name, int value);
int BS_SetObjectFieldValue_Byte(JNIEnv* env, jobject obj, const char* name, int value);
int BS_SetObjectFieldValue_Boolean(JNIEnv* env, jobject obj, const char* name, int value);
int BS_SetObjectFieldValue_Float(JNIEnv* env, jobject obj, const char* name, float value);
int BS_SetObjectFieldValue_ByteArray(JNIEnv* env, jobject obj, const char* name, const void* data, int len);
int BS_SetObjectFieldValue_IntArray(JNIEnv* env, jobject obj, const char* name, const int* values, int count);
int BS_SetObjectFieldValue_LongArray(JNIEnv* env, jobject obj, const char* name, const jlong* values, int count);
int BS_SetObjectFieldValue_ObjectArray(JNIEnv* env, jobject obj, const char* name, const char* sig,
                                       jobjectArray array);
// A new byte[] holding a copy of the data; null for no data or len < 1.
jbyteArray BS_DataBuf_C_2_Java(JNIEnv* env, const void* data, int len);
// Allocates size bytes (new[]), copies what the array holds up to size and zeroes the rest.
// 0 ok (also 1 when size <= 0, doing nothing), 2 no memory.
int BS_DataBuf_Java_2_C(JNIEnv* env, jbyteArray array, int size, unsigned char** buf, int* outSize);

// --- Wrong input -----------------------------------------------------------------------------------
// Every native method answers wrong input before the library is called: a null object or array,
// a length below 0 or beyond its array, an index outside its table give the method's failure
// value, and nothing reads past an array. A null text counts as an empty one unless the method
// fails on it.

// True when the array is non-null and [offset, offset + len) lies inside it (64-bit sums).
bool NPC_F_JNI_ArrayRangeOk(JNIEnv* env, jarray array, jlong offset, jlong len);
// True when 0 <= index < count.
inline bool NPC_F_JNI_IndexOk(jint index, int count) { return index >= 0 && index < count; }

// A fixed text field of a record (size bytes, terminated within them or not) set into the
// object's String field: as UTF-8 or, for the GBK form, as GB2312.
int NPC_F_JNI_SetText(JNIEnv* env, jobject obj, const char* name, const char* field, size_t size);
int NPC_F_JNI_SetGBKText(JNIEnv* env, jobject obj, const char* name, const char* field, size_t size);

// The fields of one object, filled through one class lookup (the class is found once, each
// field id through the cache). For records of many fields; a missing field is skipped.
class NPC_C_JNI_Fields {
 public:
  NPC_C_JNI_Fields(JNIEnv* env, jobject obj);
  ~NPC_C_JNI_Fields();
  NPC_C_JNI_Fields(const NPC_C_JNI_Fields&) = delete;
  NPC_C_JNI_Fields& operator=(const NPC_C_JNI_Fields&) = delete;
  jfieldID id(const char* name, const char* sig);
  void SetInt(const char* name, int value);
  void SetBoolean(const char* name, int value);
  // A text as UTF-8 (or, gbk, GB2312).
  void SetString(const char* name, const char* text, bool gbk = false);
  // A fixed text field of size bytes, terminated within them or not (at most 1024 kept).
  void SetText(const char* name, const char* field, size_t size, bool gbk = false);
  void SetByteArray(const char* name, const void* data, int len);
  // The object's class (a local reference the object keeps; null when there is none).
  jclass cls() const { return m_cls; }

 private:
  JNIEnv* m_env;
  jobject m_obj;
  jclass m_cls = nullptr;
  jclass m_known = nullptr;  // a cached global reference found to be m_cls
};

#endif
