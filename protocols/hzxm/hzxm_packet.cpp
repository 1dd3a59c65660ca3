// The HZXM wire format: head, message list, packet builder, JSON text helpers, the packet reader
// with its resynchronisation and the answer parsers.
#include "protocols/hzxm/hzxm_packet.h"

#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/json_parser.h"
#include "runtime/reader.h"
#include "runtime/text.h"

int NPC_F_PVM_DP_HZXM_ReadHead(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_HZXM_PRO_HEAD* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  NPC_S_READER r(pkt, len);
  out->ucHeadFlag = r.u8();
  out->ucVersion = r.u8();
  r.bytes(out->ucReserve, sizeof out->ucReserve);
  out->dwSessionId = r.u32();
  out->dwSequence = r.u32();
  out->ucTotalPacket = r.u8();
  out->ucCurPacket = r.u8();
  out->usMessageId = r.u16();
  out->dwDataLen = r.u32();
  if (!r.ok()) {
    memset(out, 0, sizeof *out);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Message list.

int NPC_F_PVM_DP_HZXM_MsgReadKind(uint16_t usMessageId) {
  switch (usMessageId) {
#define KORVEN_HZXM_MSG_KIND(num, name, kind) \
  case num:                                   \
    return NPC_D_PVM_DP_HZXM_READ_##kind;
    NPC_PVM_DP_HZXM_MSG_LIST(KORVEN_HZXM_MSG_KIND)
#undef KORVEN_HZXM_MSG_KIND
    default:
      return NPC_D_PVM_DP_HZXM_READ_UNKNOWN;
  }
}

const char* NPC_F_PVM_DP_HZXM_MsgName(uint16_t usMessageId) {
  switch (usMessageId) {
#define KORVEN_HZXM_MSG_NAME(num, name, kind) \
  case num:                                   \
    return #name;
    NPC_PVM_DP_HZXM_MSG_LIST(KORVEN_HZXM_MSG_NAME)
#undef KORVEN_HZXM_MSG_NAME
    default:
      return nullptr;
  }
}

bool NPC_F_PVM_DP_HZXM_IsRawMediaMsg(uint16_t usMessageId) {
  switch (usMessageId) {
    case NPC_D_PVM_DP_HZXM_MSG_C14_MONITOR_DATA:
    case NPC_D_PVM_DP_HZXM_MSG_C15_PLAY_DATA:
    case NPC_D_PVM_DP_HZXM_MSG_C15_DOWNLOAD_DATA:
    case NPC_D_PVM_DP_HZXM_MSG_C16_TALK_PU_CU_DATA:
    case NPC_D_PVM_DP_HZXM_MSG_C17_PIC_THUMB_DATA:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Building.

static void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(uint16_t usMessageId, uint32_t dwSessionId, const void* data,
                                                 size_t dataLen, uint8_t* out, size_t outSize, uint32_t dwSequence,
                                                 uint8_t ucVersion, uint8_t ucTotalPacket, uint8_t ucCurPacket) {
  const uint64_t total = static_cast<uint64_t>(dataLen) + NPC_D_PVM_DP_HZXM_HEAD_LEN;
  if (!out || (dataLen && !data) || total >= NPC_D_PVM_DP_HZXM_MAX_PACKET_LEN || total > outSize) return 0;
  out[0] = NPC_D_PVM_DP_HZXM_HEAD_FLAG;
  out[1] = ucVersion;
  out[2] = 0;
  out[3] = 0;
  PutU32(out + 4, dwSessionId);
  PutU32(out + 8, dwSequence);
  out[12] = ucTotalPacket;
  out[13] = ucCurPacket;
  out[14] = static_cast<uint8_t>(usMessageId);
  out[15] = static_cast<uint8_t>(usMessageId >> 8);
  PutU32(out + 16, static_cast<uint32_t>(dataLen));
  if (dataLen) memcpy(out + NPC_D_PVM_DP_HZXM_HEAD_LEN, data, dataLen);
  return static_cast<size_t>(total);
}

void NPC_F_PVM_DP_HZXM_PGT_EscapeJson(std::string* out, const char* text) {
  if (!out || !text) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(*p));
    } else if (*p < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", *p);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(*p));
    }
  }
}

std::string NPC_F_PVM_DP_HZXM_PGT_Escaped(const char* text) {
  std::string s;
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&s, text);
  return s;
}

static void AppendName(std::string* out, const char* name) {
  out->push_back('"');
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(out, name ? name : "");
  out->append("\" : ");
}

void NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(std::string* out, const char* name, const char* value) {
  if (!out) return;
  AppendName(out, name);
  out->push_back('"');
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(out, value ? value : "");
  out->push_back('"');
}

void NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(std::string* out, const char* name, int value) {
  if (!out) return;
  AppendName(out, name);
  out->append(std::to_string(value));
}

void NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(std::string* out, const char* name, double value) {
  if (!out) return;
  AppendName(out, name);
  char buf[64];
  snprintf(buf, sizeof buf, "%.6f", value);
  // Trailing zeros go; one digit after the point stays.
  size_t n = strlen(buf);
  const char* dot = strchr(buf, '.');
  if (dot) {
    size_t keep = static_cast<size_t>(dot - buf) + 2;
    while (n > keep && buf[n - 1] == '0') --n;
  }
  out->append(buf, n);
}

// printf into a string of any length (a text longer than the module's 4096-byte buffer grows it
// instead of being cut).
static std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&s[0], s.size(), fmt, ap2);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return s;
}

#define ESC(x) NPC_F_PVM_DP_HZXM_PGT_Escaped(x).c_str()

std::string NPC_F_PVM_DP_HZXM_PGT_LoginText(const char* sUserName, const char* sShortPwd) {
  return Format(
      "{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"%s\", \"UserName\" : \"%s\" }",
      ESC(sShortPwd), ESC(sUserName));
}

std::string NPC_F_PVM_DP_HZXM_PGT_KeepAliveText(const char* sSessionId) {
  return Format("{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"%s\" }", ESC(sSessionId));
}

std::string NPC_F_PVM_DP_HZXM_PGT_KeepAliveAnswerText(int iRet, const char* sSessionId) {
  return Format("{ \"Name\" : \"KeepAlive\", \"Ret\" : %d, \"SessionID\" : \"%s\" }", iRet, ESC(sSessionId));
}

std::string NPC_F_PVM_DP_HZXM_PGT_ModifyPasswordText(const char* sNewShortPwd, const char* sOldShortPwd,
                                                     const char* sSessionId, const char* sUserName) {
  return Format(
      "{ \"EncryptType\" : \"MD5\", \"NewPassWord\" : \"%s\", \"PassWord\" : \"%s\", \"SessionID\" : \"%s\", "
      "\"UserName\" : \"%s\" }",
      ESC(sNewShortPwd), ESC(sOldShortPwd), ESC(sSessionId), ESC(sUserName));
}

std::string NPC_F_PVM_DP_HZXM_PGT_TransCommText(const char* sAction, const char* sCommName, const char* sSessionId) {
  return Format(
      "{ \"Name\" : \"OPTrans\", \"OPTrans\" : { \"Action\" : \"%s\", \"CommName\" : \"%s\" }, \"SessionID\" : \"%s\" }",
      ESC(sAction), ESC(sCommName), ESC(sSessionId));
}

// The text ends with the closing brace: no stray quote behind it, so that it is JSON.
std::string NPC_F_PVM_DP_HZXM_PGT_SerialParamText(bool bRs485, int iBaudRate, int iDataBits, const char* sSessionId) {
  const char* name = bRs485 ? "Uart.RS485.[0]" : "Uart.RS232.[0]";
  return Format(
      "{ \"Name\" : \"%s\", \"SessionID\" : \"%s\", \"%s\" : { \"Attribute\" : [ %d, \"None\", %d, 1 ], "
      "\"DeviceNo\" : 1, \"NumberInMatrixs\" : 0, \"PortNo\" : 2, \"ProtocolName\" : \"Transparent\" } }",
      name, ESC(sSessionId), name, iBaudRate, iDataBits);
}

#undef ESC

int NPC_F_PVM_DP_HZXM_PGT_CustomText(const char* text, size_t len, const char* sSessionId, std::string* out) {
  if (!text || !out) return 0;
  // cJSON reads up to a NUL: the caller's text is copied with one behind it.
  std::string copy(text, strnlen(text, len));
  cJSON* doc = cJSON_ParseWithLength(copy.c_str(), copy.size());
  if (doc && cJSON_IsObject(doc) && cJSON_GetObjectItem(doc, "SessionID")) {
    cJSON_DeleteItemFromObject(doc, "SessionID");
    if (cJSON_AddStringToObject(doc, "SessionID", sSessionId ? sSessionId : "")) {
      char* printed = cJSON_Print(doc);
      if (printed) {
        out->assign(printed);
        cJSON_free(printed);
        cJSON_Delete(doc);
        return 1;
      }
    }
  }
  if (doc) cJSON_Delete(doc);
  out->assign(copy);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Reading.

static uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
static uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A resynchronisation candidate at q (20 head bytes available): 0xFF, a number of the list and a
// data length below 1 MiB.
static bool Plausible(const uint8_t* data, size_t q) {
  return data[q] == NPC_D_PVM_DP_HZXM_HEAD_FLAG &&
         NPC_F_PVM_DP_HZXM_MsgReadKind(U16At(data + q + 14)) != NPC_D_PVM_DP_HZXM_READ_UNKNOWN &&
         U32At(data + q + 16) < NPC_D_PVM_DP_HZXM_MAX_RESYNC_DATA_LEN;
}

// Whether the candidate at q is followed by another head start (only when that byte is there).
static bool FollowedByHead(const uint8_t* data, size_t len, size_t q) {
  const uint64_t next = static_cast<uint64_t>(q) + NPC_D_PVM_DP_HZXM_HEAD_LEN + U32At(data + q + 16);
  return next < len && data[next] == NPC_D_PVM_DP_HZXM_HEAD_FLAG;
}

int NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(const uint8_t* data, size_t len, uint32_t* packetLen, size_t* skip) {
  if (skip) *skip = 0;
  if (packetLen) *packetLen = 0;
  if (!data || len == 0) return NPC_D_PVM_DP_HZXM_FRAME_NEED_MORE;
  if (data[0] == NPC_D_PVM_DP_HZXM_HEAD_FLAG) {
    if (len < static_cast<size_t>(NPC_D_PVM_DP_HZXM_HEAD_LEN)) return NPC_D_PVM_DP_HZXM_FRAME_NEED_MORE;
    const uint64_t total = static_cast<uint64_t>(U32At(data + 16)) + NPC_D_PVM_DP_HZXM_HEAD_LEN;
    if (total >= NPC_D_PVM_DP_HZXM_MAX_PACKET_LEN) return NPC_D_PVM_DP_HZXM_FRAME_TOO_LONG;
    if (total > len) return NPC_D_PVM_DP_HZXM_FRAME_NEED_MORE;
    if (packetLen) *packetLen = static_cast<uint32_t>(total);
    return NPC_D_PVM_DP_HZXM_FRAME_PACKET;
  }
  // Out of step: a candidate needs its head and two bytes more in the buffer; positions closer
  // to the end wait.
  const size_t need = NPC_D_PVM_DP_HZXM_RESYNC_TAIL + 1;
  size_t q = 1;
  for (; q + need <= len; ++q) {
    if (!Plausible(data, q)) continue;
    size_t pick = q;
    if (!FollowedByHead(data, len, q)) {
      // A later candidate inside this one's span that is followed by a head breaks the tie.
      const uint64_t end = static_cast<uint64_t>(q) + NPC_D_PVM_DP_HZXM_HEAD_LEN + U32At(data + q + 16);
      for (size_t r = q + 1; r < end && r + need <= len; ++r) {
        if (Plausible(data, r) && FollowedByHead(data, len, r)) {
          pick = r;
          break;
        }
      }
    }
    if (skip) *skip = pick;
    return NPC_D_PVM_DP_HZXM_FRAME_SKIP;
  }
  // No candidate yet: every position before q has been ruled out for good.
  if (skip) *skip = q < len ? q : len;
  return NPC_D_PVM_DP_HZXM_FRAME_NEED_MORE;
}

// ---------------------------------------------------------------------------------------------
// Parsers.

namespace {

// A parsed JSON text, released on scope exit.
struct JsonDoc {
  NPC_S_JSON_DOC tDoc = {};
  bool bOk = false;
  JsonDoc(const char* text, size_t len) {
    bOk = text && len > 0 && NPC_F_JSON_PARSER_ParserJsonDoc(&tDoc, text, len) && tDoc.pRoot;
  }
  ~JsonDoc() { NPC_F_JSON_PARSER_ReleaseJsonDoc(&tDoc); }
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;
  NPC_S_JSON_NODE* Root() const { return tDoc.pRoot; }
};

// An integer member that fits a signed 32-bit int (the parser types non-negative numbers as
// unsigned); 0 when missing, of another type or out of range.
int GetInt(NPC_S_JSON_NODE* root, const char* name, int* value) {
  NPC_S_JSON_NODE* n = NPC_F_JSON_PARSER_QueryChildNodeByName(root, name);
  if (!n) return 0;
  if (n->iType == NPC_D_JSON_TYPE_INT) {
    *value = n->iValue;
    return 1;
  }
  if (n->iType == NPC_D_JSON_TYPE_UINT && n->dwValue <= static_cast<uint32_t>(INT32_MAX)) {
    *value = static_cast<int>(n->dwValue);
    return 1;
  }
  return 0;
}

// A text member of at most maxLen bytes, copied with a NUL into buf (maxLen + 1 bytes): 0 when
// missing, of another type or longer.
int GetText(NPC_S_JSON_NODE* root, const char* name, char* buf, size_t maxLen) {
  NPC_S_JSON_NODE* n = NPC_F_JSON_PARSER_QueryChildNodeByName(root, name);
  if (!n || n->iType != NPC_D_JSON_TYPE_STRING || !n->sValue) return 0;
  size_t len = strlen(n->sValue);
  if (len > maxLen) return 0;
  memcpy(buf, n->sValue, len);
  buf[len] = '\0';
  return 1;
}

}  // namespace

int NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(const char* text, size_t len, bool bRequired, int* bHasRet, int* iRet) {
  JsonDoc doc(text, len);
  if (!doc.bOk) return NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON;
  int ret = 0;
  int has = GetInt(doc.Root(), "Ret", &ret);
  if (bHasRet) *bHasRet = has;
  if (iRet) *iRet = has ? ret : 0;
  if (!has && bRequired) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  return NPC_D_PVM_DP_HZXM_PARSE_OK;
}

int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C1_LOGIN_RSP(const char* text, size_t len, NPC_S_PVM_DP_HZXM_BODY_C1_LOGIN_RSP* out) {
  if (!out) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  memset(out, 0, sizeof *out);
  JsonDoc doc(text, len);
  if (!doc.bOk) return NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON;
  NPC_S_JSON_NODE* root = doc.Root();
  if (!GetInt(root, "Ret", &out->iRet)) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  if (out->iRet != 100) return NPC_D_PVM_DP_HZXM_PARSE_OK;
  // The device type's key carries a trailing blank; a longer type than 12 bytes is cut (it only
  // picks the device kind).
  char type[256];
  NPC_S_JSON_NODE* t = NPC_F_JSON_PARSER_QueryChildNodeByName(root, "DeviceType ");
  if (!t || t->iType != NPC_D_JSON_TYPE_STRING || !t->sValue) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  NPC_F_TEXT_Copy(type, sizeof type, t->sValue);
  NPC_F_TEXT_Copy(out->sDeviceType, sizeof out->sDeviceType, type);
  if (!GetInt(root, "AliveInterval", &out->iAliveInterval) || !GetInt(root, "ChannelNum", &out->iChannelNum) ||
      !GetInt(root, "ExtraChannel", &out->iExtraChannel) ||
      !GetText(root, "SessionID", out->sSessionId, NPC_D_PVM_DP_HZXM_SESSION_ID_LEN)) {
    return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  }
  return NPC_D_PVM_DP_HZXM_PARSE_OK;
}

int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C1_KEEPALIVE_REQ(const char* text, size_t len,
                                                     NPC_S_PVM_DP_HZXM_BODY_C1_KEEPALIVE_REQ* out) {
  if (!out) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  memset(out, 0, sizeof *out);
  JsonDoc doc(text, len);
  if (!doc.bOk) return NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON;
  if (!GetText(doc.Root(), "Name", out->sName, NPC_D_PVM_DP_HZXM_SESSION_ID_LEN) ||
      !GetText(doc.Root(), "SessionID", out->sSessionId, NPC_D_PVM_DP_HZXM_SESSION_ID_LEN)) {
    return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  }
  return NPC_D_PVM_DP_HZXM_PARSE_OK;
}

int NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_HZXM_PARSED* out) {
  if (!out) return NPC_D_PVM_DP_HZXM_PARSE_FAIL;
  out->iReadKind = NPC_D_PVM_DP_HZXM_READ_UNKNOWN;
  out->bCustom = false;
  out->bHasRet = 0;
  out->iRet = 0;
  out->pPacket = pkt;
  out->qwPacketLen = len;
  if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt, len, &out->tHead) ||
      static_cast<uint64_t>(out->tHead.dwDataLen) + NPC_D_PVM_DP_HZXM_HEAD_LEN != len) {
    return NPC_D_PVM_DP_HZXM_PARSE_BAD_PACKET;
  }
  const uint16_t num = out->tHead.usMessageId;
  const int kind = NPC_F_PVM_DP_HZXM_MsgReadKind(num);
  out->iReadKind = kind;
  if (out->tHead.dwSequence >= NPC_D_PVM_DP_HZXM_CUSTOM_SEQUENCE_MIN && !NPC_F_PVM_DP_HZXM_IsRawMediaMsg(num)) {
    out->bCustom = true;
    return NPC_D_PVM_DP_HZXM_PARSE_OK;
  }
  const char* text = reinterpret_cast<const char*>(pkt + NPC_D_PVM_DP_HZXM_HEAD_LEN);
  const size_t textLen = out->tHead.dwDataLen;
  switch (kind) {
    case NPC_D_PVM_DP_HZXM_READ_B:
      return NPC_D_PVM_DP_HZXM_PARSE_OK;
    case NPC_D_PVM_DP_HZXM_READ_L:
      return NPC_F_PVM_DP_HZXM_PPR_ParserBody_C1_LOGIN_RSP(text, textLen, &out->tLogin);
    case NPC_D_PVM_DP_HZXM_READ_K:
      return NPC_F_PVM_DP_HZXM_PPR_ParserBody_C1_KEEPALIVE_REQ(text, textLen, &out->tKeepAlive);
    case NPC_D_PVM_DP_HZXM_READ_R:
      return NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(text, textLen, true, &out->bHasRet, &out->iRet);
    case NPC_D_PVM_DP_HZXM_READ_J:
    case NPC_D_PVM_DP_HZXM_READ_Q:
      return NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(text, textLen, false, &out->bHasRet, &out->iRet);
    default:
      return NPC_D_PVM_DP_HZXM_PARSE_UNKNOWN_MSG;
  }
}

int NPC_F_PVM_DP_HZXM_DevKind(const char* sDeviceType) {
  if (!sDeviceType) return 0;
  if (!strcmp(sDeviceType, "DVR")) return 1;
  if (!strcmp(sDeviceType, "DVS")) return 2;
  if (!strcmp(sDeviceType, "IPC")) return 3;
  if (!strcmp(sDeviceType, "HVR")) return 4;
  return 0;
}
