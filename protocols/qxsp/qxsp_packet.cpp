// The QXSP wire format: names, framing, session readers and builders, login digest and result
// translation. No module state lives here.
#include "protocols/qxsp/qxsp_packet.h"

#include <cstdio>
#include <cstring>

#include "bus/pvm_result.h"
#include "protocols/common/md5.h"
#include "runtime/reader.h"
#include "runtime/text.h"

const uint16_t NPC_D_PVM_DP_QXSP_OFFER_VERSIONS[4] = {0x0101, 0x0102, 0x0103, 0x0201};

namespace {

// Little-endian: the low byte goes first, so 0x0102 is written as 02 01.
void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Byte i takes bits 8i to 8i+7, so the magic 0xFFFFEEEE goes out as EE EE FF FF and a length of
// 548 as 24 02 00 00.
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The result-only responses and the operation names their answers are logged with.
struct ResultOnlyOp {
  uint16_t usMsgFuncId;
  const char* sOpName;
};
// NPC_F_PVM_QXSP_GetResultOnlyOpName searches this table from the top, and the first matching
// number wins. A message number that is not listed gets null.
const ResultOnlyOp kResultOnlyOps[] = {
    {NPC_D_PVM_DP_QXSP_P2_PTZ, "云台控制"},
    {NPC_D_PVM_DP_QXSP_P2_CTRL_STREAM, "Ctrl Stream"},
    {NPC_D_PVM_DP_QXSP_P2_ONLY_I_FRAME, "请求只发I帧/恢复全帧"},
    {NPC_D_PVM_DP_QXSP_P2_SET_VIDEO_QUALITY_LEVEL, "Set Video Quality Level"},
    {NPC_D_PVM_DP_QXSP_P5_GUARD, "GUARD"},
    {NPC_D_PVM_DP_QXSP_P5_UNGUARD, "UNGUARD"},
    {NPC_D_PVM_DP_QXSP_P9_MODIFY_USER_PWD, "修改用户密码"},
    {NPC_D_PVM_DP_QXSP_P9_SET_CONFIG, "设置配置参数"},
    {NPC_D_PVM_DP_QXSP_P9_IEC_IMP_CONFIG, "导入配置"},
    {NPC_D_PVM_DP_QXSP_P9_MODIFY_NET_ADDR, "修改网络地址"},
    {NPC_D_PVM_DP_QXSP_P9_COM_OPEN, "打开串口"},
    {NPC_D_PVM_DP_QXSP_P9_COM_CLOSE, "关闭串口"},
    {NPC_D_PVM_DP_QXSP_P9_COM_SEND_DATA, "发送串口数据"},
    {NPC_D_PVM_DP_QXSP_P9_UNS_ADD_USER, "增加用户"},
    {NPC_D_PVM_DP_QXSP_P9_UNS_DEL_USER, "删除用户"},
    {NPC_D_PVM_DP_QXSP_P9_UNS_SET_USER_POP, "设置用户权限列表"},
    {NPC_D_PVM_DP_QXSP_PB_RMY_REBOOT, "重启设备"},
    {NPC_D_PVM_DP_QXSP_PB_RMY_STOP, "停止设备"},
};

// Device result codes of transaction answers: (device code, library code, log text).
struct ProError {
  uint8_t ucResult;
  int32_t iCode;
  const char* sText;
};
// NPC_F_PVM_QXSP_TransProErrorCode searches this table before it tries the custom range. So a code
// listed here, such as 200, is never treated as custom even if the range were widened to include
// it.
const ProError kProErrors[] = {
    {0, 0, "success"},
    {1, NPC_D_PVM_ERRORCODE_SYSTEM_ERROR, "system error"},
    {2, NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR, "pro param error"},
    {3, NPC_D_PVM_ERRORCODE_USER_NAME_ERROR, "username error"},
    {4, NPC_D_PVM_ERRORCODE_PWD_ERROR, "pwd error"},
    {5, NPC_D_PVM_ERRORCODE_WITHOUT_PERMISSION, "without permission"},
    {6, NPC_D_PVM_ERRORCODE_NO_LOGIN, "未登录"},
    {7, NPC_D_PVM_ERRORCODE_TALKING, "talking"},
    {8, NPC_D_PVM_ERRORCODE_QUERY_FILE_FAIL, "query file fail"},
    {9, NPC_D_PVM_ERRORCODE_NO_SUBSCRIBE, "no subscribe"},
    {10, NPC_D_PVM_ERRORCODE_RES_OCCUPIED, "no subscribe"},
    {11, NPC_D_PVM_ERRORCODE_RES_NOT_OPENED, "resource not open"},
    {12, NPC_D_PVM_ERRORCODE_RES_NO_IDLE, "resource no idle"},
    {13, NPC_D_PVM_ERRORCODE_RES_NOT_EXIST, "resource not exist"},
    {14, NPC_D_PVM_ERRORCODE_RES_OPEN_FAIL, "resource open fail"},
    {15, NPC_D_PVM_ERRORCODE_FILE_OPERATE_FAIL, "file op fail"},
    {40, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE, "not support op"},
    {41, NPC_D_PVM_ERRORCODE_BAN_MODIFY, "not support op"},
    {42, NPC_D_PVM_ERRORCODE_MSG_FUNC_ERROR, "msgfunc error"},
    {43, NPC_D_PVM_ERRORCODE_ID_ERROR, "ID error"},
    {50, NPC_D_PVM_ERRORCODE_OPEN_STREAM_FAIL, "open stream fail"},
    {51, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_SUB_STREAM, "not support substream"},
    {52, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_PTZ, "not support "},
    {53, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_FORCE_I_FRAME, "not support force i frame"},
    {54, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_TALK, "not support talk"},
    {55, NPC_D_PVM_ERRORCODE_CHANNEL_NO_ERROR, "channel no error"},
    {56, NPC_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR, "sub stream no error"},
    {57, NPC_D_PVM_ERRORCODE_START_TALK_FAIL, "start talk fail"},
    {99, NPC_D_PVM_ERRORCODE_OTHER_FAIL, "other error"},
    {200, NPC_D_PVM_ERRORCODE_SUCC_NEED_RESTART, "success and restart"},
};
// Device codes 150..179 are the device's own and travel as 6000 + code.
constexpr uint8_t kCustomFirst = 150;
// These bounds are inclusive. Device code 150 becomes 6150, 165 becomes 6165 and 179 becomes 6179.
constexpr uint8_t kCustomLast = 179;
constexpr int32_t kCustomBase = 6000;

}  // namespace

// The message list expands into one case per entry, and each case returns the stringized name. For
// example, 0x0102 returns "P1_LOGIN".
const char* NPC_F_PVM_QXSP_GetMsgName(uint16_t usMsgFuncId) {
  switch (usMsgFuncId) {
#define KORVEN_QXSP_X(num, name) \
  case num:                      \
    return #name;
    NPC_PVM_DP_QXSP_MSG_LIST(KORVEN_QXSP_X)
#undef KORVEN_QXSP_X
    default:
      return nullptr;
  }
}

const char* NPC_F_PVM_QXSP_GetResultOnlyOpName(uint16_t usMsgFuncId) {
  for (const ResultOnlyOp& op : kResultOnlyOps) {
    if (op.usMsgFuncId == usMsgFuncId) return op.sOpName;
  }
  return nullptr;
}

// The start of buffered data, judged in the order the module acts on it: too little to judge,
// a wrong magic, a declared length that cannot be a packet (below the head), a packet still
// arriving (or one that has run past the 10 MiB bound), or a whole packet.
int NPC_F_PVM_QXSP_FrameNext(const uint8_t* data, size_t len, int32_t* packetLen) {
  // A null pointer or fewer than 20 bytes cannot yet show the magic and the length, so the answer
  // is "need more" rather than an error.
  if (!data || len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_HEAD_LEN)) return NPC_D_PVM_DP_QXSP_FRAME_NEED_MORE;
  NPC_S_READER r(data, len);
  // Both reads succeed here because at least 20 bytes are present. The magic comes from bytes 0 to
  // 3 and the signed length from bytes 4 to 7.
  uint32_t flag = r.u32();
  int32_t declared = r.i32();
  // The magic is judged before the length, so garbage data reports BAD_FLAG even when its length
  // field also looks wrong.
  if (flag != NPC_D_PVM_DP_QXSP_PACKET_FLAG) return NPC_D_PVM_DP_QXSP_FRAME_BAD_FLAG;
  // declared is signed, so 0, negative values and anything below 20 all end here and are never
  // waited on.
  if (declared < NPC_D_PVM_DP_QXSP_HEAD_LEN) return NPC_D_PVM_DP_QXSP_FRAME_BAD_LEN;
  // declared is at least 20 at this point, so widening it to 64 bits compares it with len without
  // sign trouble. With declared 548 and 300 bytes buffered, the result is NEED_MORE. With 10 485
  // 760 or more bytes buffered and the packet still short, the result is TOO_LONG.
  if (static_cast<uint64_t>(declared) > len) {
    return static_cast<int64_t>(len) >= NPC_D_PVM_DP_QXSP_MAX_RECV_LEN ? NPC_D_PVM_DP_QXSP_FRAME_TOO_LONG
                                                                       : NPC_D_PVM_DP_QXSP_FRAME_NEED_MORE;
  }
  // Only the first declared bytes belong to this packet. Any bytes after them start the next one,
  // so the caller consumes exactly *packetLen bytes.
  if (packetLen) *packetLen = declared;
  return NPC_D_PVM_DP_QXSP_FRAME_PACKET;
}

int NPC_F_PVM_QXSP_ReadHead(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_MSG_HEAD* out) {
  if (!out) return 0;
  // out is cleared first so that a failed read leaves no stale head behind.
  memset(out, 0, sizeof *out);
  NPC_S_READER r(pkt, len);
  out->dwPacketFlag = r.u32();
  out->iPacketLen = r.i32();
  out->usMsgFuncId = r.u16();
  out->ucFlags = r.u8();
  out->ucResult = r.u8();
  out->dwTransId = r.u32();
  out->ucEncType = r.u8();
  r.bytes(out->ucReserve, sizeof out->ucReserve);
  // The reads cover 4+4+2+1+1+4+1+3 = 20 bytes. ok() turns false if any of them ran past len, and
  // then the partly filled head is cleared again before 0 is returned.
  if (!r.ok()) {
    memset(out, 0, sizeof *out);
    return 0;
  }
  return 1;
}

void NPC_F_PVM_QXSP_PutHead(uint8_t* p, uint16_t usMsgFuncId, int32_t iPacketLen, uint32_t dwTransId,
                            uint8_t ucFlags) {
  // p must hold 20 bytes. Clearing them leaves the result byte (11), the type byte (16) and the
  // reserve at 0, since no put below touches them.
  memset(p, 0, NPC_D_PVM_DP_QXSP_HEAD_LEN);
  putU32(p, NPC_D_PVM_DP_QXSP_PACKET_FLAG);
  // The signed length is stored as its unsigned bit pattern.
  putU32(p + 4, static_cast<uint32_t>(iPacketLen));
  putU16(p + 8, usMsgFuncId);
  p[10] = ucFlags;
  putU32(p + 12, dwTransId);
}

void NPC_F_PVM_QXSP_PutHeartbeat(uint8_t* p) {
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P0_HEARTBEAT, NPC_D_PVM_DP_QXSP_HEARTBEAT_LEN, 0);
  // The body is 32 ASCII '0' characters (bytes 0x30), not zero bytes, filling bytes 20 to 51.
  memset(p + NPC_D_PVM_DP_QXSP_HEAD_LEN, '0', NPC_D_PVM_DP_QXSP_HEARTBEAT_LEN - NPC_D_PVM_DP_QXSP_HEAD_LEN);
}

void NPC_F_PVM_QXSP_PutVerConsult(uint8_t* p, const uint16_t* versions, int versionNum, uint8_t ucConsultOption) {
  // All 112 bytes are zeroed first, so unused version slots and every field not written below stay
  // 0.
  memset(p, 0, NPC_D_PVM_DP_QXSP_VER_CONSULT_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P1_VER_CONSULT_GET_TOKEN, NPC_D_PVM_DP_QXSP_VER_CONSULT_LEN, 0);
  // A negative count or a null array sends no versions. A count above 12 is cut to 12. The 12
  // two-byte slots fill bytes 20 to 43, and the count sits at 44.
  if (versionNum < 0 || !versions) versionNum = 0;
  if (versionNum > NPC_D_PVM_DP_QXSP_VER_MAX_NUM) versionNum = NPC_D_PVM_DP_QXSP_VER_MAX_NUM;
  for (int i = 0; i < versionNum; ++i) putU16(p + 20 + 2 * i, versions[i]);
  putU16(p + 44, static_cast<uint16_t>(versionNum));
  // The consult option is the only byte written between the count and the end of the packet.
  p[109] = ucConsultOption;
}

// p must hold 548 bytes. The user name goes into its 32-byte field at 20, and the digest at 52
// gets room for 33 bytes: 32 characters and a NUL.
void NPC_F_PVM_QXSP_PutLogin(uint8_t* p, const char* sUserName, const char* sDigest) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_LOGIN_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P1_LOGIN, NPC_D_PVM_DP_QXSP_LOGIN_LEN, 0);
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(p + 20), NPC_D_PVM_DP_QXSP_USER_NAME_LEN, sUserName,
                     NPC_D_PVM_DP_QXSP_USER_NAME_LEN);
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(p + 52), NPC_D_PVM_DP_QXSP_DIGEST_LEN + 1, sDigest,
                     NPC_D_PVM_DP_QXSP_DIGEST_LEN);
}

// p must hold 556 + dataLen bytes. Only the fixed part is cleared, and the custom data is appended
// right after it.
void NPC_F_PVM_QXSP_PutLoginCustom(uint8_t* p, const char* sUserName, const char* sDigest, int32_t iCustomNum,
                                   const void* customData, uint32_t dataLen) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_FIXED_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P1_LOGIN_CUSTOM,
                         static_cast<int32_t>(NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_FIXED_LEN + dataLen), 0);
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(p + 20), NPC_D_PVM_DP_QXSP_USER_NAME_LEN, sUserName,
                     NPC_D_PVM_DP_QXSP_USER_NAME_LEN);
  NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(p + 52), NPC_D_PVM_DP_QXSP_DIGEST_LEN + 1, sDigest,
                     NPC_D_PVM_DP_QXSP_DIGEST_LEN);
  // The custom count goes at 308 and the data length at 312. The data length is written even when
  // customData is null.
  putU32(p + 308, static_cast<uint32_t>(iCustomNum));
  putU32(p + 312, dataLen);
  if (customData && dataLen) memcpy(p + NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_FIXED_LEN, customData, dataLen);
}

// The result byte is read from any packet with a whole head; the fields behind it only when all
// 112 bytes arrived, so a short answer never makes the module read past what it received.
int NPC_F_PVM_QXSP_ReadVerConsultResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_VER_CONSULT_RESP* out) {
  // StartResp zeroes out and copies the head's result byte. It returns false only for a missing
  // record or a packet without a whole head.
  if (!NPC_F_PVM_QXSP_StartResp(pkt, len, out)) return 0;
  // A packet with a whole head but under 112 bytes still returns 1. It keeps only ucResult, and
  // bComplete stays false because StartResp cleared it.
  if (len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_VER_CONSULT_LEN)) return 1;
  NPC_S_READER r(pkt, len);
  // The version is at 46 and the 60-byte token spans 48 to 107. The login mode is at 108, byte 109
  // is skipped, and the encryption type is at 110.
  r.seek(46);
  out->usProVersion = r.u16();
  r.text(out->sToken, sizeof out->sToken, NPC_D_PVM_DP_QXSP_TOKEN_FIELD_LEN);
  out->ucLoginMode = r.u8();  // 108
  r.skip(1);
  out->ucEncType = r.u8();  // 110
  out->bComplete = r.ok();
  return 1;
}

// The login answer's fields from 308 on (316 for the custom login). The seventh text ends where
// the capability bytes begin (512), so it is read as the 24 bytes in between.
int NPC_F_PVM_QXSP_ReadLoginResp(const uint8_t* pkt, size_t len, bool bCustom, NPC_S_PVM_DP_QXSP_LOGIN_RESP* out) {
  if (!NPC_F_PVM_QXSP_StartResp(pkt, len, out)) return 0;
  size_t need = bCustom ? NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_RESP_LEN : NPC_D_PVM_DP_QXSP_LOGIN_RESP_LEN;
  // A short login answer returns 1 with only ucResult set. Its fields stay zero and bComplete
  // stays false.
  if (len < need) return 1;
  uint64_t base = bCustom ? NPC_D_PVM_DP_QXSP_LOGIN_CUSTOM_SHIFT : 0;
  NPC_S_READER r(pkt, len);
  // For the custom login every offset moves by 8, so dwLoginId is at 316 instead of 308. The text
  // widths 8+36+32+32+36+32+24 run from 312 to 512, and the capability bytes, channel info and
  // three values then end exactly at 548 (556 for the custom login).
  r.seek(base + 308);
  out->dwLoginId = r.u32();
  r.text(out->sText1, sizeof out->sText1, 8);
  r.text(out->sText2, sizeof out->sText2, 36);
  r.text(out->sText3, sizeof out->sText3, 32);
  r.text(out->sText4, sizeof out->sText4, 32);
  r.text(out->sText5, sizeof out->sText5, 36);
  r.text(out->sText6, sizeof out->sText6, 32);
  r.text(out->sText7, sizeof out->sText7, 24);
  r.bytes(out->ucAbility, sizeof out->ucAbility);          // 512
  r.bytes(out->ucChannelInfo, sizeof out->ucChannelInfo);  // 520
  for (uint32_t& v : out->dwValue) v = r.u32();            // 536, 540, 544
  out->bComplete = r.ok();
  return 1;
}

// The order of the checks matters. The empty-password kind needs version exactly 0x0101 and that
// fixed custom id, and it wins over everything else. The custom kind needs version 0x0213 or above
// and a positive count, so version 0x0214 with a count of 0 still gets PLAIN.
int NPC_F_PVM_QXSP_ChooseLoginKind(uint16_t usProVersion, const char* szCustomId, int32_t iCustomNum) {
  if (usProVersion == NPC_D_PVM_DP_QXSP_VER_0101 && szCustomId && strcmp(szCustomId, "sorvanet") == 0) {
    return NPC_D_PVM_DP_QXSP_LOGIN_KIND_EMPTY_PWD;
  }
  if (usProVersion >= NPC_D_PVM_DP_QXSP_VER_0213 && iCustomNum > 0) return NPC_D_PVM_DP_QXSP_LOGIN_KIND_CUSTOM;
  return NPC_D_PVM_DP_QXSP_LOGIN_KIND_PLAIN;
}

void NPC_F_PVM_QXSP_MakeLoginDigest(const char* sToken, const char* sPwd, int iClientFlag, int iLoginMode,
                                    char out[33]) {
  char shortForm[9];
  // A null password is treated as an empty string, and a null token likewise below, so strlen
  // never sees null.
  const char* p = sPwd ? sPwd : "";
  // Either condition alone selects the short form. For example, client flag 10 with login mode 0
  // still hashes the short form, not the password.
  if (iClientFlag == 10 || iLoginMode == 1) {
    NPC_F_PVM_DP_PwdShortForm(p, shortForm);
    p = shortForm;
  }
  const char* token = sToken ? sToken : "";
  NPC_S_PVM_DP_MD5_CTX ctx;
  NPC_F_PVM_DP_MD5_Init(&ctx);
  NPC_F_PVM_DP_MD5_Update(&ctx, token, strlen(token));
  NPC_F_PVM_DP_MD5_Update(&ctx, ":", 1);
  NPC_F_PVM_DP_MD5_Update(&ctx, p, strlen(p));
  uint8_t d[16];
  NPC_F_PVM_DP_MD5_Final(&ctx, d);
  NPC_F_PVM_DP_MD5_ToHex(d, out);
  // The short form and the raw digest are overwritten with zeros before returning. Only the hex
  // text in out remains.
  memset(shortForm, 0, sizeof shortForm);
  memset(d, 0, sizeof d);
}

int32_t NPC_F_PVM_QXSP_TransLoginResult(uint16_t usProVersion, uint8_t ucResult, char* text, size_t textSize) {
  char tmp[128];
  int32_t code = 0;
  // tmp starts empty, so a success writes an empty log text.
  tmp[0] = '\0';
  if (ucResult == 0) {
    code = 0;
  } else if (usProVersion <= NPC_D_PVM_DP_QXSP_VER_0102) {
    code = NPC_D_PVM_ERRORCODE_OTHER_FAIL;
    snprintf(tmp, sizeof tmp, "登录失败1，失败码为：%d.", ucResult);
  } else {
    switch (ucResult) {
      case 1:
        code = NPC_D_PVM_ERRORCODE_SYSTEM_ERROR;
        snprintf(tmp, sizeof tmp, "Login Fail, Reason: System Error.");
        break;
      case 2:
        code = NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR;
        snprintf(tmp, sizeof tmp, "Login Fail, Reason: Protocal Param Error.");
        break;
      case 3:
        code = NPC_D_PVM_ERRORCODE_USER_NAME_ERROR;
        snprintf(tmp, sizeof tmp, "Login Fail, Reason: User Name Error.");
        break;
      case 4:
        code = NPC_D_PVM_ERRORCODE_PWD_ERROR;
        snprintf(tmp, sizeof tmp, "Login Fail, Reason: Pwd Error.");
        break;
      case 5:
        code = NPC_D_PVM_ERRORCODE_WITHOUT_PERMISSION;
        snprintf(tmp, sizeof tmp, "Login Fail, Reason: Without Permission.");
        break;
      default:
        code = NPC_D_PVM_ERRORCODE_OTHER_FAIL;
        snprintf(tmp, sizeof tmp, "Login Fail, Failure Code: %d.", ucResult);
        break;
    }
  }
  // The text is written only when a buffer with a nonzero size is given. The code is returned
  // either way.
  if (text && textSize) NPC_F_TEXT_Copy(text, textSize, tmp);
  return code;
}

// This works in three stages: the table first, then the device's own range, then OTHER_FAIL. For
// example, 165 gives 6165 with "Custom error codes: 165", while 100 gives OTHER_FAIL with "other
// error, error codes: 100".
int32_t NPC_F_PVM_QXSP_TransProErrorCode(uint8_t ucResult, int bufLen, char* buf) {
  char tmp[64];
  int32_t code = NPC_D_PVM_ERRORCODE_OTHER_FAIL;
  bool found = false;
  for (const ProError& e : kProErrors) {
    if (e.ucResult == ucResult) {
      code = e.iCode;
      snprintf(tmp, sizeof tmp, "%s", e.sText);
      found = true;
      break;
    }
  }
  if (!found) {
    if (ucResult >= kCustomFirst && ucResult <= kCustomLast) {
      code = kCustomBase + ucResult;
      snprintf(tmp, sizeof tmp, "Custom error codes: %d", ucResult);
    } else {
      code = NPC_D_PVM_ERRORCODE_OTHER_FAIL;
      snprintf(tmp, sizeof tmp, "other error, error codes: %d", ucResult);
    }
  }
  // A zero or negative bufLen skips the text. The translated code is still returned.
  if (buf && bufLen > 0) NPC_F_TEXT_Copy(buf, static_cast<size_t>(bufLen), tmp);
  return code;
}
