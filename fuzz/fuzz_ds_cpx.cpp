// Fuzz target for the tagged encoding's readers and CheckComplex. The input is a body as an
// account server would send it. Checked properties:
//  - every reader at every position either refuses without moving or moves forward inside the
//    body, and the texts it gives are terminated inside their buffers;
//  - CheckComplex accepts exactly the bodies that a walk reading each item by its tag (passing
//    over the nested bytes of a complex, refusing arrays) reads to the last byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/ds_cpx.h"
#include "runtime/mem_mg.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

// Tries every reader at pos; each must refuse in place or move forward within len.
void everyReader(const uint8_t* d, int len, int pos, char** buf, int* cap) {
  auto tryRead = [&](auto read) {
    int p = pos;
    const int rc = read(&p);
    require(rc == 0 ? p == pos : p > pos && p <= len);
    return rc;
  };
  char ch;
  unsigned char uc;
  int i;
  short s;
  unsigned short us;
  unsigned u;
  double f;
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_NULL(d, len, p); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_CHAR(d, len, p, &ch); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_BYTE(d, len, p, &uc); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_BOOL(d, len, p, &i); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_SHORT(d, len, p, &s); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_USHORT(d, len, p, &us); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_INT(d, len, p, &i); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_UINT(d, len, p, &u); });
  tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_FLOAT(d, len, p, &f); });
  if (tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_STRING(d, len, p, buf, cap); }))
    require(memchr(*buf, '\0', static_cast<size_t>(*cap) + 1) != nullptr);
  char small[5];
  memset(small, 0x7E, sizeof small);
  if (tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_PB_STRING(d, len, p, 4, small); }))
    require(memchr(small, '\0', 4) != nullptr && small[4] == 0x7E);
  int type = 0, count = 0, length = 0;
  if (tryRead([&](int* p) { return NPC_F_DS_CPX_GetNextData_ARRAY(d, len, p, &type, &count, buf, cap, &length); }))
    require(count >= 0 && length == count * NPC_F_DS_CPX_ArrayElementSize(type) && length <= len);
  int nested = -1, after = pos;
  if (tryRead([&](int* p) {
        const int rc = NPC_F_DS_CPX_GetNextData_COMPLEX(d, len, p, &nested);
        after = *p;
        return rc;
      }))
    require(nested >= 0 && after + nested <= len);
}

// Reads the body item by item by tag, passing over nested complex bytes; true when it reads
// to the end without meeting an array or an item it cannot read.
bool walkTopLevel(const uint8_t* d, int len, char** buf, int* cap) {
  int pos = 0;
  char text[8];
  while (pos < len) {
    const int before = pos;
    int ok = 0;
    switch (d[pos]) {
      case NPC_D_DS_CPX_TAG_NULL: ok = NPC_F_DS_CPX_GetNextData_NULL(d, len, &pos); break;
      case NPC_D_DS_CPX_TAG_CHAR: ok = NPC_F_DS_CPX_GetNextData_CHAR(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_BYTE: ok = NPC_F_DS_CPX_GetNextData_BYTE(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_BOOL: ok = NPC_F_DS_CPX_GetNextData_BOOL(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_SHORT: ok = NPC_F_DS_CPX_GetNextData_SHORT(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_USHORT: ok = NPC_F_DS_CPX_GetNextData_USHORT(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_INT: ok = NPC_F_DS_CPX_GetNextData_INT(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_UINT: ok = NPC_F_DS_CPX_GetNextData_UINT(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_FLOAT: ok = NPC_F_DS_CPX_GetNextData_FLOAT(d, len, &pos, nullptr); break;
      case NPC_D_DS_CPX_TAG_STRING_SMALL:
        ok = NPC_F_DS_CPX_GetNextData_PB_STRING(d, len, &pos, sizeof text, text);
        break;
      case NPC_D_DS_CPX_TAG_STRING_BIG: ok = NPC_F_DS_CPX_GetNextData_STRING(d, len, &pos, buf, cap); break;
      case NPC_D_DS_CPX_TAG_COMPLEX: {
        int nested = 0;
        ok = NPC_F_DS_CPX_GetNextData_COMPLEX(d, len, &pos, &nested);
        if (ok) pos += nested;
        break;
      }
      default: ok = 0;  // arrays and tags that are no items
    }
    if (!ok) {
      require(pos == before);
      return false;
    }
  }
  return pos == len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // A copy of exactly the body's size, so a read past its end is caught.
  std::vector<uint8_t> body(data, data + size);
  const uint8_t* d = body.empty() ? reinterpret_cast<const uint8_t*>("") : body.data();
  const int len = static_cast<int>(size);
  char* buf = nullptr;
  int cap = 0;
  require(NPC_F_DS_CPX_CheckComplex(d, len) == (walkTopLevel(d, len, &buf, &cap) ? 1 : 0));
  const int limit = len < 4096 ? len : 4096;
  for (int pos = 0; pos <= limit; ++pos) everyReader(d, len, pos, &buf, &cap);
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, nullptr);
  return 0;
}
