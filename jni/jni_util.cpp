// The Java binding's shared helpers (see jni_util.h).
#include "jni/jni_util.h"

#include <iconv.h>
#include <set>
#include <utility>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "jni/jni_fields.h"

namespace {

// Set by NPC_F_JNI_PR_InitUtil and read by AttachedEnv and NPC_F_JNI_GetVm. Until then it is null,
// and AttachedEnv gets no env.
JavaVM* g_vm = nullptr;
// java.lang.String, its getBytes(String) and its String(byte[], String) constructor, found at
// load so that string conversion needs no lookup.
jclass g_stringClass = nullptr;
// While either id is null (before load, or after a failed load), string conversion answers false
// or null instead of calling into Java.
jmethodID g_getBytes = nullptr;
jmethodID g_newString = nullptr;

// Clears a pending exception; true when there was one.
bool clearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// --- The lookup cache ----------------------------------------------------------------------------
// Field and method ids stay valid while their class is loaded; the cache keeps a global reference
// to each class it holds ids of, so the class stays loaded. Entries are found by a hash of
// kind, name and signature and then by class identity.
struct CacheEntry {
  // A global reference made when the entry is added and never released, which keeps the class
  // loaded for as long as the id is cached.
  jclass cls;
  std::string name;
  std::string sig;
  bool isMethod;
  // A jfieldID or jmethodID, depending on isMethod.
  void* id;
};
// Guards g_cache. The cache is a multimap because different classes with the same field name and
// signature share one key. Its element addresses stay fixed as entries are added, which the
// per-thread memo relies on.
std::mutex g_cacheMu;
std::multimap<uint64_t, CacheEntry> g_cache;

// Folds each byte into the hash with an xor then a multiply. The 0xFF step between name and
// signature makes moving a byte across the boundary change the key, and any remaining collision is
// settled by the full comparison in lookupInClass.
uint64_t cacheKey(bool isMethod, const char* name, const char* sig) {
  uint64_t h = 1469598103934665603ull ^ (isMethod ? 1u : 0u);
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  h = (h ^ 0xFFu) * 1099511628211ull;
  for (const char* p = sig; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return h;
}

// A per-thread memo in front of the shared cache: the entries this thread found last, in slots
// chosen by the name and signature pointers, each checked against the name, signature and the
// object's class before use, so a repeated lookup takes no lock. Cache entries are never
// removed or changed once added, so the memo's pointers stay valid.
struct MemoEntry {
  const CacheEntry* entry;
};
// Must stay a power of two: memoSlot masks with kMemoSlots - 1.
constexpr size_t kMemoSlots = 256;
// thread_local storage starts zeroed, so every slot's entry begins null and the first lookup on a
// thread always misses.
thread_local MemoEntry t_memo[kMemoSlots];

size_t memoSlot(const char* name, const char* sig, bool isMethod) {
  // Hashes the pointer values, not the text, so a call site that passes the same literals finds
  // its slot again. The same text at another address may land elsewhere, which stays correct
  // because a hit still compares the strings.
  uint64_t h = reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<uintptr_t>(sig) * 0xC2B2AE3D27D4EB4Full + (isMethod ? 1u : 0u);
  // The top 8 bits of the hash, masked, give a slot in 0..255.
  return static_cast<size_t>(h >> 56) & (kMemoSlots - 1);
}

// The id in the class cls (a reference the caller keeps). *known, when given, is a cached
// global class reference already found to be cls: an entry of that class needs no comparison.
void* lookupInClass(JNIEnv* env, jclass cls, const char* name, const char* sig, bool isMethod, bool logMissing,
                    jclass* known = nullptr) {
  MemoEntry& memo = t_memo[memoSlot(name, sig, isMethod)];
  if (const CacheEntry* e = memo.entry) {
    // With a known class reference equal to the entry's class, this skips the IsSameObject call
    // into the VM.
    if (e->isMethod == isMethod && strcmp(e->name.c_str(), name) == 0 && strcmp(e->sig.c_str(), sig) == 0 &&
        ((known && *known && e->cls == *known) || env->IsSameObject(e->cls, cls))) {
      if (known) *known = e->cls;
      return e->id;
    }
  }
  const uint64_t key = cacheKey(isMethod, name, sig);
  {
    std::lock_guard<std::mutex> lk(g_cacheMu);
    auto range = g_cache.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      const CacheEntry& e = it->second;
      // Compares the full kind, name, signature and class identity, since a key alone can collide.
      if (e.isMethod == isMethod && e.name == name && e.sig == sig && env->IsSameObject(e.cls, cls)) {
        memo.entry = &e;
        return e.id;
      }
    }
  }
  // Fields are looked up only by a row of the field table; the check runs on the first lookup
  // of each class, never on the cached path.
  if (!isMethod && !NPC_F_JNI_FieldInTable(name, sig)) {
    KORVEN_JNI_LOGD("field %s %s not in the field table.\n", name, sig);
    return nullptr;
  }
  // Reached only on a cache miss. Ids come from the class of the object passed, not from a
  // declared class.
  void* id = isMethod ? static_cast<void*>(env->GetMethodID(cls, name, sig))
                      : static_cast<void*>(env->GetFieldID(cls, name, sig));
  if (!id) {
    // The NoSuchFieldError / NoSuchMethodError must not stay pending: every later JNI call of
    // this native method would be made with an exception outstanding.
    clearException(env);
    if (logMissing) KORVEN_JNI_LOGD("%s %s %s not found.\n", isMethod ? "method" : "field", name, sig);
    return nullptr;
  }
  // If the global reference cannot be made, the id is still returned but not cached, so the next
  // lookup repeats the VM query.
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  if (global) {
    std::lock_guard<std::mutex> lk(g_cacheMu);
    // emplace returns an iterator to the new node. Its address stays valid, so the memo can point
    // at it.
    memo.entry = &g_cache.emplace(key, CacheEntry{global, name, sig, isMethod, id})->second;
  }
  return id;
}

void* lookup(JNIEnv* env, jobject obj, const char* name, const char* sig, bool isMethod, bool logMissing) {
  if (!env || !obj || !name || !sig) return nullptr;
  // GetObjectClass gives a local reference that is released right after the lookup. The cache
  // holds its own global one.
  jclass cls = env->GetObjectClass(obj);
  if (!cls) {
    clearException(env);
    return nullptr;
  }
  void* id = lookupInClass(env, cls, name, sig, isMethod, logMissing);
  env->DeleteLocalRef(cls);
  return id;
}

// Copies at most len - 1 bytes of text into buf without splitting a UTF-8 sequence.
void copyCut(const std::string& text, char* buf, int len) {
  // Nothing is written when len < 1.
  if (!buf || len < 1) return;
  size_t n = text.size();
  if (n > static_cast<size_t>(len - 1)) {
    n = static_cast<size_t>(len - 1);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

char* newCopy(const std::string& text) {
  // An empty text answers null, the same as a failure. A non-null result is owned by the caller
  // and must be freed with delete[].
  if (text.empty()) return nullptr;
  char* p = new (std::nothrow) char[text.size() + 1];
  if (!p) return nullptr;
  memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// True when every byte is 1..127: such a text is the same in UTF-8, GB2312 and the JVM's
// modified UTF-8, so NewStringUTF makes the same string as the charset decoder, much faster.
bool plainAscii(const char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // A zero byte is excluded because NewStringUTF would stop at it and drop the rest.
    if (c == 0 || c > 0x7F) return false;
  }
  return true;
}

jstring stringFromBytes(JNIEnv* env, const char* data, size_t len, const char* charset) {
  // Rejects lengths beyond jsize.
  if (!env || !data || !g_stringClass || len > 0x7FFFFFFF) return nullptr;
  // Reads data[len], so the byte just past the text must be readable. The fast path applies only
  // when that byte ends the text where len says.
  if (plainAscii(data, len) && data[len] == '\0') {
    jstring s = env->NewStringUTF(data);
    if (clearException(env)) return nullptr;
    return s;
  }
  // The slow path builds a byte array and runs the String(byte[], String) constructor, so the JVM
  // decodes the named charset.
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(len));
  if (!bytes) {
    clearException(env);
    return nullptr;
  }
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(len), reinterpret_cast<const jbyte*>(data));
  jstring cs = env->NewStringUTF(charset);  // an ASCII charset name of ours
  jstring out = nullptr;
  if (cs) out = static_cast<jstring>(env->NewObject(g_stringClass, g_newString, bytes, cs));
  // An unknown charset or an out-of-memory error is cleared and answers null rather than staying
  // pending.
  if (clearException(env)) out = nullptr;
  if (cs) env->DeleteLocalRef(cs);
  env->DeleteLocalRef(bytes);
  return out;
}

// A field id and the object's validity check shared by the setters: 0 with *id, 1 class not
// found, 2 field not found (each logged under the helper's name).
int setterField(JNIEnv* env, jobject obj, const char* helper, const char* name, const char* sig, jfieldID* id) {
  // A null env or object is reported as code 1, the same code as a missing class.
  if (!env || !obj) {
    KORVEN_JNI_LOGD("%s GetObjectClass fail.\n", helper);
    return 1;
  }
  *id = NPC_F_JNI_FieldId(env, obj, name, sig);
  if (!*id) {
    KORVEN_JNI_LOGD("%s GetFieldID fail.\n", helper);
    return 2;
  }
  return 0;
}

}  // namespace

// --- The field table ------------------------------------------------------------------------------

namespace {
// Built from jni_fields.def. A field name and signature missing from it is refused by
// lookupInClass before any VM lookup.
const NPC_S_JNI_FIELD_ROW kFieldRows[] = {
#define KORVEN_JNI_FIELD(cls, field, sig) {#cls, #field, sig},
#include "jni/jni_fields.def"
#undef KORVEN_JNI_FIELD
};
}  // namespace

const NPC_S_JNI_FIELD_ROW* NPC_F_JNI_FieldTable(int* count) {
  // The row count is taken from the array size, so adding a row needs no other change.
  if (count) *count = static_cast<int>(sizeof kFieldRows / sizeof kFieldRows[0]);
  return kFieldRows;
}

bool NPC_F_JNI_FieldInTable(const char* name, const char* sig) {
  // Built once, on first use. C++ guarantees the initialization runs once even if several threads
  // call at the same time.
  static const std::set<std::pair<std::string, std::string>> rows = [] {
    std::set<std::pair<std::string, std::string>> r;
    for (const NPC_S_JNI_FIELD_ROW& row : kFieldRows) r.emplace(row.sField, row.sSig);
    return r;
  }();
  // Matches on field name and signature only. The class name in a row plays no part in this check.
  return name && sig && rows.count(std::make_pair(std::string(name), std::string(sig))) > 0;
}

// --- Load ------------------------------------------------------------------------------------------

JavaVM* NPC_F_JNI_GetVm() { return g_vm; }

// Called from JNI_OnLoad: keeps the VM and the String members.
bool NPC_F_JNI_PR_InitUtil(JavaVM* vm, JNIEnv* env) {
  // Kept even if the String lookups below fail, so thread attachment still works.
  g_vm = vm;
  jclass cls = env->FindClass("java/lang/String");
  if (!cls) {
    clearException(env);
    return false;
  }
  // A global reference, because the local one from FindClass would be invalid once this native
  // call returns.
  g_stringClass = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  g_getBytes = env->GetMethodID(g_stringClass, "getBytes", "(Ljava/lang/String;)[B");
  g_newString = env->GetMethodID(g_stringClass, "<init>", "([BLjava/lang/String;)V");
  // On failure both method ids may be left null or half set. The string helpers check them and
  // refuse to convert.
  if (!g_getBytes || !g_newString) {
    clearException(env);
    return false;
  }
  return true;
}

// --- Threads ---------------------------------------------------------------------------------------

namespace {
// AttachCurrentThread's first parameter type as this jni.h declares it.
template <typename F>
struct AttachParam;
// Deduces the parameter type from the member function pointer, so the cast in
// NPC_F_JNI_AttachCurrentThread compiles whether jni.h declares it as JNIEnv** or void**.
template <typename R, typename C, typename P, typename A>
struct AttachParam<R (C::*)(P, A)> {
  using type = P;
};
using AttachOut = AttachParam<decltype(&JavaVM::AttachCurrentThread)>::type;
}  // namespace

jint NPC_F_JNI_AttachCurrentThread(JavaVM* vm, JNIEnv** env) {
  if (!vm || !env) return JNI_ERR;
  return vm->AttachCurrentThread(reinterpret_cast<AttachOut>(env), nullptr);
}

// m_env stays null when there is no VM or attaching fails, so users must check it.
NPC_C_JNI_AttachedEnv::NPC_C_JNI_AttachedEnv() {
  JavaVM* vm = g_vm;
  if (!vm) return;
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK && env) {
    // m_attached stays false here, so the destructor leaves this thread attached.
    m_env = static_cast<JNIEnv*>(env);  // already a Java thread: leave it attached
    return;
  }
  JNIEnv* e = nullptr;
  if (NPC_F_JNI_AttachCurrentThread(vm, &e) == JNI_OK && e) {
    m_env = e;
    // Only a thread this constructor attached is marked, so only such a thread is detached on
    // destruction.
    m_attached = true;
  }
}

NPC_C_JNI_AttachedEnv::~NPC_C_JNI_AttachedEnv() {
  if (m_attached && g_vm) g_vm->DetachCurrentThread();
}

// --- Strings ---------------------------------------------------------------------------------------

bool NPC_F_JNI_StringBytes(JNIEnv* env, jstring s, const char* charset, std::string* out) {
  // Cleared first, so every failure leaves out empty. A null string answers false.
  out->clear();
  if (!env || !s || !g_getBytes) return false;
  jstring cs = env->NewStringUTF(charset);
  if (!cs) {
    clearException(env);
    return false;
  }
  // getBytes can throw for an unknown charset. The exception is cleared below and the call answers
  // false.
  jbyteArray bytes = static_cast<jbyteArray>(env->CallObjectMethod(s, g_getBytes, cs));
  env->DeleteLocalRef(cs);
  if (clearException(env) || !bytes) {
    if (bytes) env->DeleteLocalRef(bytes);
    return false;
  }
  const jsize n = env->GetArrayLength(bytes);
  // The bytes are copied as they are. Embedded zero bytes stay in the std::string.
  out->resize(static_cast<size_t>(n));
  if (n > 0) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(&(*out)[0]));
  env->DeleteLocalRef(bytes);
  return true;
}

char* jstringToChar(JNIEnv* env, jstring s) {
  std::string t;
  // Answers null for a null string and also for an empty one, since newCopy refuses empty text.
  return NPC_F_JNI_StringBytes(env, s, "utf-8", &t) ? newCopy(t) : nullptr;
}

// Always returns buf. On failure buf holds an empty string, provided len >= 1.
char* jstringToChar(JNIEnv* env, jstring s, char* buf, int len) {
  std::string t;
  NPC_F_JNI_StringBytes(env, s, "utf-8", &t);
  copyCut(t, buf, len);
  return buf;
}

char* jstringToGBKChar(JNIEnv* env, jstring s) {
  std::string t;
  return NPC_F_JNI_StringBytes(env, s, "gb2312", &t) ? newCopy(t) : nullptr;
}

char* jstringToGBKChar(JNIEnv* env, jstring s, char* buf, int len) {
  std::string t;
  NPC_F_JNI_StringBytes(env, s, "GB2312", &t);
  if (buf && len > 0) {
    // GB2312 characters are two bytes with the high bit set: never cut one in half.
    size_t n = t.size() < static_cast<size_t>(len - 1) ? t.size() : static_cast<size_t>(len - 1);
    size_t i = 0;
    while (i < n) {
      const size_t step = (static_cast<unsigned char>(t[i]) & 0x80) ? 2 : 1;
      if (i + step > n) break;
      i += step;
    }
    memcpy(buf, t.data(), i);
    buf[i] = '\0';
  }
  return buf;
}

jstring CharTojstring(JNIEnv* env, const char* text) {
  // strlen stops at the first zero, so the stringFromBytes fast path sees its terminator where len
  // says.
  return text ? stringFromBytes(env, text, strlen(text), "utf-8") : nullptr;
}

jstring CharToGBKjstring(JNIEnv* env, const char* text) {
  return text ? stringFromBytes(env, text, strlen(text), "gb2312") : nullptr;
}

jstring NPC_F_JNI_Utf8ToGBKjstring(JNIEnv* env, const char* text) {
  if (!text) return nullptr;
  const size_t inLen = strlen(text);
  // Each UTF-8 character becomes at most two GB2312 bytes and took at least one byte in, so inLen
  // * 2 + 4 is always room enough.
  iconv_t cd = iconv_open("GB2312", "UTF-8");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // The vector is zero-filled, so the byte just past the converted text is zero. This is what
    // lets stringFromBytes take its ASCII fast path.
    std::vector<char> out(inLen * 2 + 4);
    char* in = const_cast<char*>(text);
    size_t inLeft = inLen;
    char* o = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // A failed or partial conversion, or no converter at all, falls back to reading the text as
    // UTF-8.
    if (r != static_cast<size_t>(-1) && inLeft == 0) {
      return stringFromBytes(env, out.data(), out.size() - outLeft, "gb2312");
    }
  }
  return CharTojstring(env, text);
}

int NPC_F_JNI_Utf8Length(JNIEnv* env, jstring s) {
  std::string t;
  // Answers -1 for a null or unconvertible string. Otherwise it answers the UTF-8 byte count, not
  // the character count.
  if (!NPC_F_JNI_StringBytes(env, s, "utf-8", &t)) return -1;
  return static_cast<int>(t.size());
}

// --- Lookups ---------------------------------------------------------------------------------------

jfieldID NPC_F_JNI_FieldId(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  // Missing fields are logged. NPC_F_JNI_OptionalMethodId below is the only lookup that stays
  // quiet when nothing is found.
  return static_cast<jfieldID>(lookup(env, obj, name, sig, false, true));
}

jmethodID NPC_F_JNI_MethodId(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  return static_cast<jmethodID>(lookup(env, obj, name, sig, true, true));
}

jmethodID NPC_F_JNI_OptionalMethodId(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  return static_cast<jmethodID>(lookup(env, obj, name, sig, true, false));
}

// --- Getters ---------------------------------------------------------------------------------------

namespace {
// A null object is logged. A missing or null field leaves buf as it was, so callers should set it
// first.
void getString(JNIEnv* env, jobject obj, const char* name, char* buf, int len, const char* charset,
               const char* helper) {
  if (!obj) {
    KORVEN_JNI_LOGD("%s obj is null.\n", helper);
    return;
  }
  jfieldID id = NPC_F_JNI_FieldId(env, obj, name, "Ljava/lang/String;");
  if (!id) return;
  jstring s = static_cast<jstring>(env->GetObjectField(obj, id));
  if (!s) return;  // a null field leaves buf alone
  std::string t;
  // A failed conversion gives an empty text, which overwrites buf.
  NPC_F_JNI_StringBytes(env, s, charset, &t);
  env->DeleteLocalRef(s);
  copyCut(t, buf, len);
}
}  // namespace

void BS_GetObjectFieldValue_String(JNIEnv* env, jobject obj, const char* name, char* buf, int len) {
  getString(env, obj, name, buf, len, "utf-8", "BS_GetObjectFieldValue_String");
}

void BS_GetObjectFieldValue_GBKString(JNIEnv* env, jobject obj, const char* name, char* buf, int len) {
  getString(env, obj, name, buf, len, "gb2312", "BS_GetObjectFieldValue_GBKString");
}

int BS_GetObjectFieldValue_Int(JNIEnv* env, jobject obj, const char* name) {
  jfieldID id = obj ? NPC_F_JNI_FieldId(env, obj, name, "I") : nullptr;
  // A null object, a missing field and a field holding 0 all answer 0.
  return id ? env->GetIntField(obj, id) : 0;
}

int BS_GetObjectFieldValue_Boolean(JNIEnv* env, jobject obj, const char* name) {
  jfieldID id = obj ? NPC_F_JNI_FieldId(env, obj, name, "Z") : nullptr;
  return id ? (env->GetBooleanField(obj, id) ? 1 : 0) : 0;
}

jlong BS_GetObjectFieldValue_Object(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  jfieldID id = obj ? NPC_F_JNI_FieldId(env, obj, name, sig) : nullptr;
  if (!id || !sig) return 0;
  // The first signature character picks the getter. References, float and double all answer 0.
  switch (sig[0]) {
    case 'I': return env->GetIntField(obj, id);
    case 'J': return env->GetLongField(obj, id);
    case 'Z': return env->GetBooleanField(obj, id) ? 1 : 0;
    case 'B': return env->GetByteField(obj, id);
    case 'S': return env->GetShortField(obj, id);
    case 'C': return env->GetCharField(obj, id);
    default: return 0;  // a reference is no integer: nothing to give
  }
}

void BS_GetObjectFieldValue_ByteArray(JNIEnv* env, jobject obj, const char* name, int len, unsigned char** buf,
                                      int* outLen) {
  // Both outputs are reset first, so every early return leaves a null buffer and a zero length.
  if (buf) *buf = nullptr;
  if (outLen) *outLen = 0;
  if (!buf || len < 1) return;
  jfieldID id = obj ? NPC_F_JNI_FieldId(env, obj, name, "[B") : nullptr;
  if (!id) return;
  // The caller owns the buffer and frees it with delete[]. A null array field still gives a zeroed
  // buffer of len bytes.
  unsigned char* p = new (std::nothrow) unsigned char[static_cast<size_t>(len)];
  if (!p) return;
  memset(p, 0, static_cast<size_t>(len));
  jbyteArray arr = static_cast<jbyteArray>(env->GetObjectField(obj, id));
  if (arr) {
    // The array may be shorter than len: copy what it holds, the rest stays zero.
    const jsize have = env->GetArrayLength(arr);
    const jsize n = have < len ? have : len;
    if (n > 0) env->GetByteArrayRegion(arr, 0, n, reinterpret_cast<jbyte*>(p));
    env->DeleteLocalRef(arr);
  }
  *buf = p;
  // Reports len, not the bytes copied. For example, len 8 with a 3-byte array copies 3 bytes,
  // leaves 5 zeros, and reports 8.
  if (outLen) *outLen = len;
}

void BS_GetObjectFieldValue_LongArray(JNIEnv* env, jobject obj, const char* name, int max, jlong* dst, int* count) {
  if (count) *count = 0;
  jfieldID id = obj ? NPC_F_JNI_FieldId(env, obj, name, "[J") : nullptr;
  if (!id || !dst || max < 1) return;
  jlongArray arr = static_cast<jlongArray>(env->GetObjectField(obj, id));
  if (!arr) return;
  const jsize have = env->GetArrayLength(arr);
  const jsize n = have < max ? have : max;
  if (n > 0) env->GetLongArrayRegion(arr, 0, n, dst);
  env->DeleteLocalRef(arr);
  // Reports the elements actually copied, at most max.
  if (count) *count = n;
}

jobjectArray BS_GetObjectFieldValue_ObjectArray(JNIEnv* env, jobject obj, const char* name, const char* className,
                                                int dims) {
  if (!obj || !className || dims < 1 || dims > 8) return nullptr;
  // Builds dims brackets and then the class type. For example, dims 2 with "java/lang/String"
  // gives "[[Ljava/lang/String;". dims is limited to 1..8.
  std::string sig(static_cast<size_t>(dims), '[');
  sig += "L";
  sig += className;
  sig += ";";
  jfieldID id = NPC_F_JNI_FieldId(env, obj, name, sig.c_str());
  return id ? static_cast<jobjectArray>(env->GetObjectField(obj, id)) : nullptr;
}

// --- Setters ---------------------------------------------------------------------------------------

namespace {
int setString(JNIEnv* env, jobject obj, const char* name, const char* text, bool gbk, const char* helper) {
  jfieldID id;
  const int r = setterField(env, obj, helper, name, "Ljava/lang/String;", &id);
  if (r) return r;
  // A null text is stored as an empty string, not as a null field.
  jstring s = gbk ? CharToGBKjstring(env, text ? text : "") : CharTojstring(env, text ? text : "");
  if (!s) {
    KORVEN_JNI_LOGD("%s CharTojstring fail.\n", helper);
    // Code 3 means the field was found but the Java string could not be made. The field keeps its
    // old value.
    return 3;
  }
  env->SetObjectField(obj, id, s);
  env->DeleteLocalRef(s);
  return 0;
}
}  // namespace

int BS_SetObjectFieldValue_String(JNIEnv* env, jobject obj, const char* name, const char* text) {
  return setString(env, obj, name, text, false, "BS_SetObjectFieldValue_String");
}

int BS_SetObjectFieldValue_GBKString(JNIEnv* env, jobject obj, const char* name, const char* text) {
  return setString(env, obj, name, text, true, "BS_SetObjectFieldValue_GBKString");
}

int BS_SetObjectFieldValue_Int(JNIEnv* env, jobject obj, const char* name, int value) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_Int", name, "I", &id);
  if (!r) env->SetIntField(obj, id, value);
  return r;
}

int BS_SetObjectFieldValue_Byte(JNIEnv* env, jobject obj, const char* name, int value) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_Byte", name, "B", &id);
  if (!r) env->SetByteField(obj, id, static_cast<jbyte>(value));
  return r;
}

int BS_SetObjectFieldValue_Boolean(JNIEnv* env, jobject obj, const char* name, int value) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_Boolean", name, "Z", &id);
  if (!r) env->SetBooleanField(obj, id, value ? JNI_TRUE : JNI_FALSE);
  return r;
}

int BS_SetObjectFieldValue_Float(JNIEnv* env, jobject obj, const char* name, float value) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_Float", name, "F", &id);
  if (!r) env->SetFloatField(obj, id, value);
  return r;
}

int BS_SetObjectFieldValue_ByteArray(JNIEnv* env, jobject obj, const char* name, const void* data, int len) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_ByteArray", name, "[B", &id);
  if (r) return r;
  jbyteArray arr = BS_DataBuf_C_2_Java(env, data, len);
  if (!arr) {
    KORVEN_JNI_LOGD("BS_SetObjectFieldValue_ByteArray BS_DataBuf_C_2_Java fail.\n");
    return 3;
  }
  env->SetObjectField(obj, id, arr);
  env->DeleteLocalRef(arr);
  return 0;
}

int BS_SetObjectFieldValue_IntArray(JNIEnv* env, jobject obj, const char* name, const int* values, int count) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_IntArray", name, "[I", &id);
  if (r) return r;
  // A null values pointer or a negative count gives code 3. count 0 with non-null values stores an
  // empty array.
  jintArray arr = (values && count >= 0) ? env->NewIntArray(count) : nullptr;
  if (!arr) {
    clearException(env);
    KORVEN_JNI_LOGD("BS_SetObjectFieldValue_IntArray NewIntArray fail.\n");
    return 3;
  }
  if (count > 0) env->SetIntArrayRegion(arr, 0, count, reinterpret_cast<const jint*>(values));
  env->SetObjectField(obj, id, arr);
  env->DeleteLocalRef(arr);
  return 0;
}

int BS_SetObjectFieldValue_LongArray(JNIEnv* env, jobject obj, const char* name, const jlong* values, int count) {
  jfieldID id;
  const int r = setterField(env, obj, "BS_SetObjectFieldValue_LongArray", name, "[J", &id);
  if (r) return r;
  jlongArray arr = (values && count >= 0) ? env->NewLongArray(count) : nullptr;
  if (!arr) {
    clearException(env);
    KORVEN_JNI_LOGD("BS_SetObjectFieldValue_LongArray NewLongArray fail.\n");
    return 3;
  }
  if (count > 0) env->SetLongArrayRegion(arr, 0, count, values);
  env->SetObjectField(obj, id, arr);
  env->DeleteLocalRef(arr);
  return 0;
}

int BS_SetObjectFieldValue_ObjectArray(JNIEnv* env, jobject obj, const char* name, const char* sig,
                                       jobjectArray array) {
  jfieldID id;
  if (setterField(env, obj, "BS_SetObjectFieldValue_ObjectArray", name, sig, &id) == 0) {
    // The field is set only when it is found, and the answer is 0 either way.
    env->SetObjectField(obj, id, array);
  }
  return 0;
}

jbyteArray BS_DataBuf_C_2_Java(JNIEnv* env, const void* data, int len) {
  // len below 1 or null data answers null. The setters report that as code 3.
  if (!env || !data || len < 1) return nullptr;
  jbyteArray arr = env->NewByteArray(len);
  if (!arr) {
    clearException(env);
    return nullptr;
  }
  env->SetByteArrayRegion(arr, 0, len, static_cast<const jbyte*>(data));
  return arr;
}

int BS_DataBuf_Java_2_C(JNIEnv* env, jbyteArray array, int size, unsigned char** buf, int* outSize) {
  // The answers are: 1 when size is not positive; 2 when allocation fails; 0 otherwise. A null
  // array still gives a zeroed buffer of size bytes.
  if (size <= 0) return 1;
  unsigned char* p = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
  if (!p) return 2;
  memset(p, 0, static_cast<size_t>(size));
  if (env && array) {
    // Copy what the array holds (it may be shorter than size); the rest stays zero.
    const jsize have = env->GetArrayLength(array);
    const jsize n = have < size ? have : size;
    if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(p));
  }
  // With no buf to hand the buffer to, it is freed at once. On success the caller owns it and
  // frees it with delete[].
  if (buf) *buf = p; else delete[] p;
  if (outSize) *outSize = size;
  return 0;
}

// --- Wrong input -----------------------------------------------------------------------------------

bool NPC_F_JNI_ArrayRangeOk(JNIEnv* env, jarray array, jlong offset, jlong len) {
  if (!env || !array || offset < 0 || len < 0) return false;
  // GetArrayLength is a jsize and both terms are non-negative, so the sum is compared in jlong.
  return offset + len <= static_cast<jlong>(env->GetArrayLength(array));
}

namespace {
std::string boundedText(const char* field, size_t size) {
  if (!field) return std::string();
  // Stops at the first zero within size, so a fixed-size field with no terminator is read only up
  // to its end. For example, size 4 holding "abcd" gives "abcd".
  const void* end = memchr(field, 0, size);
  return std::string(field, end ? static_cast<size_t>(static_cast<const char*>(end) - field) : size);
}
}  // namespace

int NPC_F_JNI_SetText(JNIEnv* env, jobject obj, const char* name, const char* field, size_t size) {
  return BS_SetObjectFieldValue_String(env, obj, name, boundedText(field, size).c_str());
}

int NPC_F_JNI_SetGBKText(JNIEnv* env, jobject obj, const char* name, const char* field, size_t size) {
  return BS_SetObjectFieldValue_GBKString(env, obj, name, boundedText(field, size).c_str());
}

// --- One object's fields ------------------------------------------------------------------------------

NPC_C_JNI_Fields::NPC_C_JNI_Fields(JNIEnv* env, jobject obj) : m_env(env), m_obj(obj) {
  if (env && obj) {
    // A local reference released by the destructor. It stays null when env or obj is null, and
    // every setter then does nothing.
    m_cls = env->GetObjectClass(obj);
    if (!m_cls) clearException(env);
  }
}

NPC_C_JNI_Fields::~NPC_C_JNI_Fields() {
  if (m_cls) m_env->DeleteLocalRef(m_cls);
}

jfieldID NPC_C_JNI_Fields::id(const char* name, const char* sig) {
  // Passing m_known lets the memo's stored class settle the class check for later fields of this
  // object, without an IsSameObject call.
  return m_cls ? static_cast<jfieldID>(lookupInClass(m_env, m_cls, name, sig, false, true, &m_known)) : nullptr;
}

void NPC_C_JNI_Fields::SetInt(const char* name, int value) {
  if (jfieldID f = id(name, "I")) m_env->SetIntField(m_obj, f, value);
}

void NPC_C_JNI_Fields::SetBoolean(const char* name, int value) {
  if (jfieldID f = id(name, "Z")) m_env->SetBooleanField(m_obj, f, value ? JNI_TRUE : JNI_FALSE);
}

void NPC_C_JNI_Fields::SetString(const char* name, const char* text, bool gbk) {
  jfieldID f = id(name, "Ljava/lang/String;");
  if (!f) return;
  // A null text is stored as an empty string. A failed conversion leaves the field unchanged.
  jstring s = gbk ? CharToGBKjstring(m_env, text ? text : "") : CharTojstring(m_env, text ? text : "");
  if (!s) return;
  m_env->SetObjectField(m_obj, f, s);
  m_env->DeleteLocalRef(s);
}

void NPC_C_JNI_Fields::SetText(const char* name, const char* field, size_t size, bool gbk) {
  char buf[1025];
  // Reads at most size bytes, and never more than 1024, stopping at the first zero. For example, a
  // 2048-byte field with no zero keeps its first 1024 bytes.
  const size_t n = field ? strnlen(field, size < sizeof buf - 1 ? size : sizeof buf - 1) : 0;
  if (n) memcpy(buf, field, n);
  buf[n] = '\0';
  SetString(name, buf, gbk);
}

void NPC_C_JNI_Fields::SetByteArray(const char* name, const void* data, int len) {
  jfieldID f = id(name, "[B");
  if (!f) return;
  // Null data or len below 1 gives no array, and the field is left as it was.
  jbyteArray arr = BS_DataBuf_C_2_Java(m_env, data, len);
  if (!arr) return;
  m_env->SetObjectField(m_obj, f, arr);
  m_env->DeleteLocalRef(arr);
}
