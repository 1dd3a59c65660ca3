// The tagged binary encoding: writers that append items to a growable buffer and readers that
// take items from received bytes through the checked reader. Writers grow the buffer
// geometrically so that a long body costs amortised constant work per item; readers never
// look past the given length and change nothing when they refuse an item.
#include "runtime/ds_cpx.h"

#include <climits>
#include <cstring>
#include <type_traits>

#include "runtime/mem_mg.h"
#include "runtime/reader.h"

namespace {

// The largest fill length a growable buffer may reach (its blocks keep one spare byte).
constexpr uint64_t kMaxBufLen = static_cast<uint64_t>(INT_MAX) - 1;

// Length of a string item's head: tag plus u16 or u32 length.
constexpr int kSmallHead = 3;
constexpr int kBigHead = 5;
// Array head: tag, element type, three zero bytes, i32 count.
constexpr int kArrayHead = 9;
// Complex head: tag, u32 nested length.
constexpr int kComplexHead = 5;

// Appends head[0..headLen) and body[0..bodyLen) as one item. The buffer grows to at least
// twice its capacity when it must grow, so a sequence of appends stays linear. On refusal
// or lack of memory the buffer is left as it was.
int appendItem(char** buf, int* cap, int* len, const uint8_t* head, int headLen, const void* body, uint64_t bodyLen) {
  if (!buf || !cap || !len) return 0;
  if (*cap < 0 || *len < 0 || *len > *cap || (*buf == nullptr && *cap > 0)) return 0;
  const uint64_t total = static_cast<uint64_t>(*len) + static_cast<uint64_t>(headLen) + bodyLen;
  if (total > kMaxBufLen) return 0;
  if (*buf == nullptr || total > static_cast<uint64_t>(*cap)) {
    uint64_t grown = static_cast<uint64_t>(*cap) * 2;
    if (grown < 64) grown = 64;
    if (grown < total) grown = total;
    if (grown > kMaxBufLen) grown = kMaxBufLen;
    if (!NPC_F_MEM_MG_ExpandDataBuf(buf, cap, *len, static_cast<int>(grown))) return 0;
  }
  memcpy(*buf + *len, head, static_cast<size_t>(headLen));
  if (bodyLen) memcpy(*buf + *len + headLen, body, static_cast<size_t>(bodyLen));
  *len = static_cast<int>(total);
  return 1;
}

void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes a fixed-size item: the tag and n payload bytes taken little-endian from v.
int addFixed(uint8_t tag, uint64_t v, int n, char** buf, int* cap, int* len) {
  uint8_t item[9];
  item[0] = tag;
  putU64(item + 1, v);
  return appendItem(buf, cap, len, item, 1 + n, nullptr, 0);
}

int addString(bool big, const char* text, char** buf, int* cap, int* len) {
  static const char kEmpty[] = "";
  if (!text) text = kEmpty;
  const uint64_t n = static_cast<uint64_t>(strlen(text)) + 1;  // with its NUL
  uint8_t head[kBigHead];
  if (big) {
    if (n > UINT32_MAX) return 0;
    head[0] = NPC_D_DS_CPX_TAG_STRING_BIG;
    putU32(head + 1, static_cast<uint32_t>(n));
    return appendItem(buf, cap, len, head, kBigHead, text, n);
  }
  if (n >= 65535) return 0;
  head[0] = NPC_D_DS_CPX_TAG_STRING_SMALL;
  putU16(head + 1, static_cast<uint16_t>(n));
  return appendItem(buf, cap, len, head, kSmallHead, text, n);
}

// A checked reader over the caller's bytes placed at *pos, or a failed one when the
// arguments do not describe a position inside the bytes.
NPC_S_READER readerAt(const void* data, int len, const int* pos) {
  if (!data || !pos || len < 0 || *pos < 0 || *pos > len) {
    NPC_S_READER r;
    r.bOk = false;
    return r;
  }
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  r.seek(static_cast<uint64_t>(*pos));
  return r;
}

// Reads a fixed-size item of n payload bytes after the expected tag; the payload comes back as
// an unsigned little-endian value.
bool readFixed(const void* data, int len, int* pos, uint8_t tag, int n, uint64_t* v) {
  NPC_S_READER r = readerAt(data, len, pos);
  if (!r.ok() || r.remaining() < 1 || r.pData[r.pos()] != tag) return false;
  const uint8_t* p = r.take(1 + static_cast<uint64_t>(n));
  if (!p) return false;
  uint64_t x = 0;
  for (int i = n; i >= 1; --i) x = x << 8 | p[i];
  *v = x;
  *pos = static_cast<int>(r.pos());
  return true;
}

// Reads a fixed-size item whose payload is one value of type T (sizeof(T) bytes).
template <typename T>
int readValue(const void* data, int len, int* pos, uint8_t tag, T* out) {
  static_assert(sizeof(T) <= 8, "a payload of at most 8 bytes");
  uint64_t v;
  if (!readFixed(data, len, pos, tag, sizeof(T), &v)) return 0;
  if (out) {
    if constexpr (std::is_floating_point_v<T>)
      memcpy(out, &v, sizeof(T));
    else
      *out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
  }
  return 1;
}

// Finds the string item at *pos (either kind): its text bytes and their count, and the
// position after it. False when no whole string item lies there.
bool locateString(const void* data, int len, const int* pos, const char** text, uint64_t* n, uint64_t* after) {
  NPC_S_READER r = readerAt(data, len, pos);
  const uint8_t tag = r.u8();
  if (!r.ok()) return false;
  uint64_t count;
  if (tag == NPC_D_DS_CPX_TAG_STRING_SMALL)
    count = r.u16();
  else if (tag == NPC_D_DS_CPX_TAG_STRING_BIG)
    count = r.u32();
  else
    return false;
  const uint8_t* p = r.take(count);
  if (!p) return false;
  *text = reinterpret_cast<const char*>(p);
  *n = count;
  *after = r.pos();
  return true;
}

// Length of the whole item at the reader's position, or 0 when it is not a whole item that
// CheckComplex accepts.
uint64_t checkedItemLen(NPC_S_READER& r) {
  const uint64_t start = r.pos();
  const uint8_t tag = r.u8();
  if (!r.ok() || (tag & 0x0F) != 0x0F || tag >= 0xD0 || tag == NPC_D_DS_CPX_TAG_ARRAY) return 0;
  static const uint8_t kFixed[] = {0, 1, 1, 1, 2, 2, 4, 4, 8};
  const unsigned type = tag >> 4;
  if (type <= 8) {
    r.skip(kFixed[type]);
  } else if (tag == NPC_D_DS_CPX_TAG_STRING_SMALL) {
    r.skip(r.u16());
  } else {  // STRING_BIG and COMPLEX: a u32 length
    r.skip(r.u32());
  }
  return r.ok() ? r.pos() - start : 0;
}

}  // namespace

int NPC_F_DS_CPX_ArrayElementSize(int elementType) {
  static const int kSizes[] = {0, 1, 1, 1, 2, 2, 4, 4, 8};
  return elementType >= 1 && elementType <= 8 ? kSizes[elementType] : 0;
}

// ---- Writers ----

int NPC_F_DS_CPX_AddData_NULL(char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_NULL, 0, 0, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_CHAR(char ch, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_CHAR, static_cast<uint8_t>(ch), 1, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_BYTE(unsigned char value, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_BYTE, value, 1, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_BOOL(int value, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_BOOL, value ? 1 : 0, 1, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_SHORT(short value, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_SHORT, static_cast<uint16_t>(value), 2, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_USHORT(unsigned short value, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_USHORT, value, 2, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_INT(int value, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_INT, static_cast<uint32_t>(value), 4, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_UINT(unsigned int value, char** buf, int* cap, int* len) {
  return addFixed(NPC_D_DS_CPX_TAG_UINT, value, 4, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_FLOAT(double value, char** buf, int* cap, int* len) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return addFixed(NPC_D_DS_CPX_TAG_FLOAT, bits, 8, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_STRING_SMALL(const char* text, char** buf, int* cap, int* len) {
  return addString(false, text, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_STRING_BIG(const char* text, char** buf, int* cap, int* len) {
  return addString(true, text, buf, cap, len);
}

int NPC_F_DS_CPX_AddData_ARRAY(const void* data, int length, int elementType, int count, char** buf, int* cap,
                               int* len) {
  const int size = NPC_F_DS_CPX_ArrayElementSize(elementType);
  if (size == 0 || count < 0 || length < 0) return 0;
  if (static_cast<int64_t>(count) * size != length) return 0;
  if (length > 0 && !data) return 0;
  uint8_t head[kArrayHead] = {NPC_D_DS_CPX_TAG_ARRAY, static_cast<uint8_t>(elementType), 0, 0, 0};
  putU32(head + 5, static_cast<uint32_t>(count));
  return appendItem(buf, cap, len, head, kArrayHead, data, static_cast<uint64_t>(length));
}

int NPC_F_DS_CPX_AddData_COMPLEX(const void* data, int length, char** buf, int* cap, int* len) {
  if (!data || length < 1) length = 0;
  uint8_t head[kComplexHead] = {NPC_D_DS_CPX_TAG_COMPLEX};
  putU32(head + 1, static_cast<uint32_t>(length));
  return appendItem(buf, cap, len, head, kComplexHead, data, static_cast<uint64_t>(length));
}

int NPC_F_DS_CPX_ModifyComplexDataLen(char* item, int totalLength) {
  if (!item || totalLength < kComplexHead || static_cast<uint8_t>(item[0]) != NPC_D_DS_CPX_TAG_COMPLEX) return 0;
  putU32(reinterpret_cast<uint8_t*>(item) + 1, static_cast<uint32_t>(totalLength - kComplexHead));
  return 1;
}

// ---- Readers ----

int NPC_F_DS_CPX_GetNextData_NULL(const void* data, int len, int* pos) {
  uint64_t v;
  return readFixed(data, len, pos, NPC_D_DS_CPX_TAG_NULL, 0, &v) ? 1 : 0;
}

int NPC_F_DS_CPX_GetNextData_CHAR(const void* data, int len, int* pos, char* ch) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_CHAR, ch);
}

int NPC_F_DS_CPX_GetNextData_BYTE(const void* data, int len, int* pos, unsigned char* value) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_BYTE, value);
}

int NPC_F_DS_CPX_GetNextData_BOOL(const void* data, int len, int* pos, int* value) {
  unsigned char b;
  if (!readValue(data, len, pos, NPC_D_DS_CPX_TAG_BOOL, &b)) return 0;
  if (value) *value = b ? 1 : 0;
  return 1;
}

int NPC_F_DS_CPX_GetNextData_SHORT(const void* data, int len, int* pos, short* value) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_SHORT, value);
}

int NPC_F_DS_CPX_GetNextData_USHORT(const void* data, int len, int* pos, unsigned short* value) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_USHORT, value);
}

int NPC_F_DS_CPX_GetNextData_INT(const void* data, int len, int* pos, int* value) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_INT, value);
}

int NPC_F_DS_CPX_GetNextData_UINT(const void* data, int len, int* pos, unsigned int* value) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_UINT, value);
}

int NPC_F_DS_CPX_GetNextData_FLOAT(const void* data, int len, int* pos, double* value) {
  return readValue(data, len, pos, NPC_D_DS_CPX_TAG_FLOAT, value);
}

int NPC_F_DS_CPX_GetNextData_STRING(const void* data, int len, int* pos, char** buf, int* cap) {
  const char* text;
  uint64_t n, after;
  if (!buf || !cap || !locateString(data, len, pos, &text, &n, &after)) return 0;
  // The text keeps its bytes; a NUL is added when they do not end in one.
  const bool terminated = n > 0 && text[n - 1] == '\0';
  const uint64_t need = terminated ? n : n + 1;
  if (need > kMaxBufLen) return 0;
  if (!NPC_F_MEM_MG_AllocDataBuf(buf, cap, static_cast<int>(need))) return 0;
  if (n) memcpy(*buf, text, static_cast<size_t>(n));
  (*buf)[need - 1] = '\0';
  *pos = static_cast<int>(after);
  return 1;
}

int NPC_F_DS_CPX_GetNextData_PB_STRING(const void* data, int len, int* pos, int size, char* dst) {
  const char* text;
  uint64_t n, after;
  if (!dst || size < 1 || !locateString(data, len, pos, &text, &n, &after)) return 0;
  NPC_F_TEXT_CopyRaw(dst, static_cast<size_t>(size), text, static_cast<size_t>(n));
  *pos = static_cast<int>(after);
  return 1;
}

int NPC_F_DS_CPX_GetNextData_ARRAY(const void* data, int len, int* pos, int* elementType, int* count, char** buf,
                                   int* cap, int* length) {
  NPC_S_READER r = readerAt(data, len, pos);
  if (r.u8() != NPC_D_DS_CPX_TAG_ARRAY) return 0;
  const int type = r.u8();
  r.skip(3);
  const int32_t n = r.i32();
  const int size = NPC_F_DS_CPX_ArrayElementSize(type);
  if (!r.ok() || size == 0 || n < 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(size);
  const uint8_t* p = r.take(bytes);
  if (!p || bytes > kMaxBufLen) return 0;
  if (bytes > 0) {
    if (!buf || !cap || !NPC_F_MEM_MG_AllocDataBuf(buf, cap, static_cast<int>(bytes))) return 0;
    memcpy(*buf, p, static_cast<size_t>(bytes));
  }
  if (elementType) *elementType = type;
  if (count) *count = n;
  if (length) *length = static_cast<int>(bytes);
  *pos = static_cast<int>(r.pos());
  return 1;
}

int NPC_F_DS_CPX_GetNextData_COMPLEX(const void* data, int len, int* pos, int* nestedLen) {
  NPC_S_READER r = readerAt(data, len, pos);
  if (r.u8() != NPC_D_DS_CPX_TAG_COMPLEX) return 0;
  const uint32_t n = r.u32();
  if (!r.ok() || n > r.remaining()) return 0;
  if (nestedLen) *nestedLen = static_cast<int>(n);
  *pos = static_cast<int>(r.pos());
  return 1;
}

int NPC_F_DS_CPX_CheckComplex(const void* data, int len) {
  if (!data || len < 0) return 0;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  while (r.remaining() > 0) {
    if (checkedItemLen(r) == 0) return 0;
  }
  return 1;
}
