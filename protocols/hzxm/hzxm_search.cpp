// HZXM record search: the mask table, the request text, the answer's parser, the recording
// file names and the answer records. Nothing here touches module state.
#include "protocols/hzxm/hzxm_search.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "bus/pvm_msg.h"
#include "bus/pvm_records.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "runtime/json_parser.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

// One row of the mask lookup: the order's record-type mask value and the request's "Type" and
// "Event" texts that value asks for.
struct MaskRow {
  uint32_t dwMask;
  const char* sType;
  const char* sEvent;
};

// Rows are matched by exact equality, not by bits, so a mask that combines bits, such as 3 (1 and
// 2), matches no row and takes the default of NPC_F_PVM_DP_HZXM_SearchMask. Several picture masks
// share the event "*".
const MaskRow kMaskTable[] = {
    {1, "h264", "R"},      {2, "h264", "M"},     {4, "h264", "H"},      {8, "h264", "A"},
    {254, "h264", "AM"},   {256, "jpg", "R"},    {512, "jpg", "M"},     {1024, "jpg", "H"},
    {2048, "jpg", "A"},    {4096, "jpg", "*"},   {8192, "jpg", "*"},    {0x4000, "jpg", "*"},
    {0x8000, "jpg", "*"},  {65280, "jpg", "*"},  {0xFE00, "jpg", "AM"},
};

// Holds one parsed answer for the length of a scope. bOk is true only when the text is non-null
// and non-empty, the parser succeeds and a root exists. Copying is deleted so the document is
// released exactly once.
struct JsonDoc {
  NPC_S_JSON_DOC tDoc = {};
  bool bOk = false;
  JsonDoc(const char* text, size_t len) {
    bOk = text && len > 0 && NPC_F_JSON_PARSER_ParserJsonDoc(&tDoc, text, len) && tDoc.pRoot;
  }
  ~JsonDoc() { NPC_F_JSON_PARSER_ReleaseJsonDoc(&tDoc); }
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;
};

// Reads a JSON number as a signed 64-bit value. Signed and unsigned integers pass as they are. A
// real passes only when it is whole and within plus or minus 2^53; a NaN fails both comparisons
// and is refused.
bool GetInt64(const NPC_S_JSON_NODE* n, int64_t* v) {
  if (!n) return false;
  switch (n->iType) {
    case NPC_D_JSON_TYPE_INT:
      *v = n->iValue;
      return true;
    case NPC_D_JSON_TYPE_UINT:
      *v = n->dwValue;
      return true;
    case NPC_D_JSON_TYPE_DOUBLE:
      // Lengths beyond 32 bits arrive as reals; whole numbers only, within 2^53.
      if (!(n->dValue >= -9007199254740992.0 && n->dValue <= 9007199254740992.0)) return false;
      // Truncating and converting back refuses fractions: 2.5 becomes 2, then 2.0, which differs
      // from 2.5, so the read fails.
      if (static_cast<double>(static_cast<int64_t>(n->dValue)) != n->dValue) return false;
      *v = static_cast<int64_t>(n->dValue);
      return true;
    default:
      return false;
  }
}

// A number member the answer gives no type for, read leniently: a JSON number as GetInt64 takes
// it, or a text holding a decimal number ("130", "-1") or a hexadecimal one ("0x00000082"). Text
// with anything else in it, an empty number or one past 64 bits is refused.
bool GetNumberLenient(const NPC_S_JSON_NODE* n, int64_t* v) {
  if (!n) return false;
  // Anything that is not text, including a null node type, takes the plain number path.
  if (n->iType != NPC_D_JSON_TYPE_STRING) return GetInt64(n, v);
  const char* s = n->sValue;
  if (!s) return false;
  bool negative = false;
  int base = 10;
  // A "0x" prefix and a sign exclude each other. "-0x10" keeps the sign, then meets 'x' as a digit
  // and is refused. A bare "0x" or "-" leaves nothing and fails the next test.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  } else if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    ++s;
  }
  if (*s == '\0') return false;
  uint64_t acc = 0;
  for (; *s; ++s) {
    int d;
    if (*s >= '0' && *s <= '9') {
      d = *s - '0';
    } else if (base == 16 && *s >= 'a' && *s <= 'f') {
      d = *s - 'a' + 10;
    } else if (base == 16 && *s >= 'A' && *s <= 'F') {
      d = *s - 'A' + 10;
    } else {
      return false;
    }
    // Refuses before multiplying whenever acc * base + d would pass UINT64_MAX. Sixteen
    // hexadecimal digits always fit, and a seventeenth non-zero-prefixed digit is refused here.
    if (acc > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Hexadecimal texts are bit patterns of up to 64 bits; decimal ones must fit a signed value.
  if (base == 10 && acc > (negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX))) return false;
  *v = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

// Null when the member is missing or is not text; a member given as a number is not turned into
// text.
const char* GetText(NPC_S_JSON_NODE* obj, const char* name) {
  NPC_S_JSON_NODE* n = NPC_F_JSON_PARSER_QueryChildNodeByName(obj, name);
  return n && n->iType == NPC_D_JSON_TYPE_STRING ? n->sValue : nullptr;
}

// Converts the text to seconds and then to date fields. A negative result from the text conversion
// counts as unreadable. *t is already written when the second conversion fails.
bool ReadTime(NPC_S_JSON_NODE* obj, const char* name, int64_t* t, NPC_S_TD_DATE_TIME* td) {
  const char* s = GetText(obj, name);
  if (!s) return false;
  *t = NPC_F_SYS_Str_To_Time(s);
  if (*t < 0) return false;
  return NPC_F_SYS_Timet_To_TdTime(*t, td) != 0;
}

// Value of one hexadecimal digit in either case, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 1 to 8 hexadecimal digits at s[*pos], up to the separator sep.
bool ReadHex(const char* s, size_t len, size_t* pos, char sep, uint32_t* out) {
  uint32_t v = 0;
  size_t digits = 0;
  while (*pos < len && s[*pos] != sep) {
    const int h = Hex(s[*pos]);
    // The ninth digit is refused, so the eight-digit shift never loses bits of a 32-bit value.
    if (h < 0 || ++digits > 8) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
    ++*pos;
  }
  // At least one digit is needed and the separator must be present before len. For example, "1A-"
  // leaves *pos past the '-' with value 0x1A, and an immediate '-' fails.
  if (digits == 0 || *pos >= len) return false;
  ++*pos;  // the separator
  *out = v;
  return true;
}

// Negative inputs become 0 and larger inputs saturate at the field's maximum. For example, -5
// gives 0, and 5,000,000,000 gives 4294967295 or 2147483647.
uint32_t ClampU32(int64_t v) { return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }
int32_t ClampI32(int64_t v) { return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

void NPC_F_PVM_DP_HZXM_SearchMask(uint32_t dwMask, const char** type, const char** event) {
  // Mask 0 (no type filter) and any mask the table has no row for ask for every video recording:
  // Type "h264" with Event "*", the event the table's every-kind row (65280) uses. The row of 254
  // ("AM") leaves the regular recordings out, so it cannot stand for "every recording".
  *type = "h264";
  *event = "*";
  for (const MaskRow& r : kMaskTable) {
    // The first row whose value is equal wins; *type and *event are written in every case.
    if (r.dwMask == dwMask) {
      *type = r.sType;
      *event = r.sEvent;
      return;
    }
  }
}

// Field order and the constant "DriverTypeMask" are fixed. Every caller text goes through the
// escaper, and the channel is written as a decimal number without quotes.
std::string NPC_F_PVM_DP_HZXM_PGT_FileQueryText(const char* sBegin, int iChNo, const char* sEnd, const char* sEvent,
                                                const char* sType, const char* sSessionId) {
  std::string t = "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : { \"BeginTime\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sBegin);
  t += "\", \"Channel\" : " + std::to_string(iChNo) + ", \"DriverTypeMask\" : \"0x0000FFFF\", \"EndTime\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sEnd);
  t += "\", \"Event\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sEvent);
  t += "\", \"Type\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sType);
  t += "\" }, \"SessionID\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&t, sSessionId);
  t += "\" }";
  return t;
}

int NPC_F_PVM_HZXM_CreateBackplayFileName(uint32_t dwBegin, uint32_t dwEnd, uint32_t dwSize, const char* sDevName,
                                          char* out) {
  // out is emptied first, so every refusal leaves an empty name.
  out[0] = '\0';
  if (!sDevName) return 0;
  // strnlen stops at MAX + 1, so an over-long name is detected without reading it to its end. The
  // maximum of 95 plus the 32-character prefix gives 127 characters and the NUL: exactly 128
  // bytes.
  const size_t n = strnlen(sDevName, NPC_D_PVM_DP_HZXM_DEV_FILE_NAME_MAX + 1);
  if (n == 0 || n > NPC_D_PVM_DP_HZXM_DEV_FILE_NAME_MAX) return 0;
  // %8.8X always writes exactly eight upper-case digits for a 32-bit value, which keeps the prefix
  // at 32 characters.
  snprintf(out, NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE, "XMRF[%8.8X-%8.8X-%8.8X]%s", dwBegin, dwEnd, dwSize, sDevName);
  return 1;
}

int NPC_F_PVM_HZXM_ParserBackplayFileName(const char* name, size_t len, uint32_t* dwBegin, uint32_t* dwEnd,
                                          uint32_t* dwSize, char* devName) {
  devName[0] = '\0';
  if (!name) return 0;
  // The text is read up to its first NUL, within both the caller's len and 128 bytes.
  len = strnlen(name, std::min(len, NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE));
  if (len < 5 || memcmp(name, "XMRF[", 5) != 0) return 0;
  size_t pos = 5;
  uint32_t b = 0, e = 0, s = 0;
  // The three numbers end in '-', '-' and ']'. Lower-case digits and shorter numbers such as
  // "XMRF[1-2-3]x" are also taken, although the create function never writes them.
  if (!ReadHex(name, len, &pos, '-', &b) || !ReadHex(name, len, &pos, '-', &e) || !ReadHex(name, len, &pos, ']', &s)) {
    return 0;
  }
  // Everything after ']' is the device name and must not be empty. devName, cleared first, gets
  // these bytes and a NUL; the numbers are written only on success.
  const size_t rest = len - pos;
  if (rest == 0 || rest >= NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE) return 0;
  memcpy(devName, name + pos, rest);
  devName[rest] = '\0';
  *dwBegin = b;
  *dwEnd = e;
  *dwSize = s;
  return 1;
}

int NPC_F_PVM_DP_HZXM_FileRecType(const char* sDevName, int iDefault) {
  if (!sDevName) return iDefault;
  // The tags are tested in this order, so a name holding both "[R]" and "[A]" gives 1.
  if (strstr(sDevName, "[H]") || strstr(sDevName, "[R]")) return 1;
  if (strstr(sDevName, "[A]")) return 8;
  if (strstr(sDevName, "[M]")) return 2;
  return iDefault;
}

int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(const char* text, size_t len, int* iRet,
                                                        std::vector<NPC_S_PVM_DP_HZXM_FILE>* files) {
  // The list and *iRet are reset first, so every failure leaves them empty and zero.
  files->clear();
  *iRet = 0;
  JsonDoc doc(text, len);
  if (!doc.bOk) return NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON;
  NPC_S_JSON_NODE* root = doc.tDoc.pRoot;
  int64_t ret = 0;
  // A "Ret" outside the int range is refused rather than cut.
  if (!GetNumberLenient(NPC_F_JSON_PARSER_QueryChildNodeByName(root, "Ret"), &ret) || ret < INT_MIN ||
      ret > INT_MAX) {
    return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  }
  *iRet = static_cast<int>(ret);
  // Any other "Ret" is a successful parse without files; the caller decides what that code means.
  if (ret != 100) return NPC_D_PVM_DP_HZXM_PARSE_OK;
  NPC_S_JSON_NODE* list = NPC_F_JSON_PARSER_QueryChildNodeByName(root, "OPFileQuery");
  if (!list || list->iType == NPC_D_JSON_TYPE_NULL) return NPC_D_PVM_DP_HZXM_PARSE_OK;
  if (list->iType != NPC_D_JSON_TYPE_ARRAY) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  try {
    // A file the device describes badly is skipped on its own (logged by its place in the list,
    // never by its content): the other recordings of the answer stay usable.
    int index = 0;
    // index counts every entry, kept or skipped, so the logged number is the entry's place in the
    // list.
    for (NPC_S_JSON_NODE* f = list->pFirstChild; f; f = f->pNext, ++index) {
      const char* bad = nullptr;
      NPC_S_PVM_DP_HZXM_FILE out;
      const char* name = nullptr;
      // Members are checked in this order, and the first bad one is the one logged.
      if (f->iType != NPC_D_JSON_TYPE_OBJECT) {
        bad = "entry";
      } else if (!(name = GetText(f, "FileName"))) {
        bad = "FileName";
      } else if (!ReadTime(f, "BeginTime", &out.tBegin, &out.tBeginTd)) {
        bad = "BeginTime";
      } else if (!ReadTime(f, "EndTime", &out.tEnd, &out.tEndTd)) {
        bad = "EndTime";
      } else if (!GetNumberLenient(NPC_F_JSON_PARSER_QueryChildNodeByName(f, "FileLength"), &out.qwSizeKb) ||
                 out.qwSizeKb < 0) {
        bad = "FileLength";
      }
      if (bad) {
        NPC_F_LOG_SR_WriteLogF("NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP file %d skipped, bad %s.", index,
                               bad);
        continue;
      }
      // The name is copied only for entries that are kept.
      out.sName = name;
      files->push_back(std::move(out));
    }
  } catch (const std::bad_alloc&) {
    files->clear();
    return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  }
  return NPC_D_PVM_DP_HZXM_PARSE_OK;
}

bool NPC_F_PVM_DP_HZXM_SearchAnswerBody(int32_t iOrderCode, const uint8_t* fixed, size_t fixedLen, int iChNo,
                                        uint32_t dwMask, const std::vector<NPC_S_PVM_DP_HZXM_FILE>& files,
                                        std::vector<uint8_t>* body) {
  // Order 544 takes the plain record; 545 and 771 take the file-head record.
  const bool plain = iOrderCode == ORDER_QUERY_RECFILE;
  const size_t recLen = plain ? sizeof(NPC_S_MON_DEV_REC_FILE) : sizeof(NPC_S_MON_FILE_HEAD_INFO);
  const size_t countAt = plain ? offsetof(NPC_S_PVM_ORDER_BODY_QUERY_RECFILE, iRecNum)
                               : offsetof(NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE, iRecNum);
  // The fixed body must reach the 4-byte count field that is overwritten at the end.
  if (fixedLen < countAt + 4) return false;
  const char* type = nullptr;
  const char* event = nullptr;
  NPC_F_PVM_DP_HZXM_SearchMask(dwMask, &type, &event);
  // The kind comes from the order's mask, not from each file: 2 when the mask asks for "jpg",
  // otherwise 1.
  const int kind = strcmp(type, "jpg") == 0 ? 2 : 1;
  try {
    // The answer starts as a copy of the order's fixed body, and reserving memory up front lets
    // the inserts in the loop run without a bad_alloc handler.
    body->assign(fixed, fixed + fixedLen);
    body->reserve(fixedLen + files.size() * recLen);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int32_t n = 0;
  char name[NPC_D_PVM_DP_HZXM_FILE_NAME_SIZE];
  for (const NPC_S_PVM_DP_HZXM_FILE& f : files) {
    // Sizes past 4 GiB (or 2 GiB in signed fields) are clamped to what each field holds.
    const int64_t bytes = f.qwSizeKb > (INT64_MAX >> 10) ? INT64_MAX : f.qwSizeKb << 10;
    // Files whose names cannot be built are skipped and not counted.
    if (!NPC_F_PVM_HZXM_CreateBackplayFileName(ClampU32(f.tBegin), ClampU32(f.tEnd), ClampU32(bytes), f.sName.c_str(),
                                               name)) {
      continue;
    }
    // Without a tag in the name the mask itself is the type. For 545 and 771 a value outside 1 to
    // 15, such as mask 254, becomes 1.
    const int recType = NPC_F_PVM_DP_HZXM_FileRecType(f.sName.c_str(), static_cast<int>(dwMask));
    const int64_t duration = f.tEnd - f.tBegin;
    // A zeroed buffer that can hold either record; only recLen bytes of it are appended.
    uint8_t rec[sizeof(NPC_S_MON_FILE_HEAD_INFO)] = {};
    if (plain) {
      NPC_S_MON_DEV_REC_FILE r = {};
      NPC_F_TEXT_Copy(r.sFileName, sizeof r.sFileName, name);
      r.iRecTimeLen = ClampI32(duration);
      r.iFileSize = ClampI32(bytes);
      r.iFileType = kind;
      r.tBeginTime = f.tBeginTd;
      r.tEndTime = f.tEndTd;
      r.iFileFormat = kind == 1 ? 1 : 258;
      r.iParam2 = recType;
      memcpy(rec, &r, sizeof r);
    } else {
      NPC_S_MON_FILE_HEAD_INFO r = {};
      NPC_F_TEXT_Copy(r.sFileName, sizeof r.sFileName, name);
      r.iChNo = iChNo;
      r.iFileKind = kind;
      r.iRecType = recType >= 1 && recType <= 15 ? recType : 1;
      r.tBeginTime = f.tBeginTd;
      r.tEndTime = f.tEndTd;
      r.iFileTotalLen = ClampI32(duration);
      r.iFileSize = ClampI32(f.qwSizeKb);
      r.iHaveVideo = kind == 1;
      r.iFileFlag = 1;
      memcpy(rec, &r, sizeof r);
    }
    body->insert(body->end(), rec, rec + recLen);
    ++n;
  }
  // The count covers only appended records. memcpy writes it without an alignment need, and the
  // earlier fixedLen check keeps it inside the body.
  memcpy(body->data() + countAt, &n, sizeof n);
  return true;
}
