// The ALRS wire format: heads, request builders, answer readers and the media packet readers.
#include "protocols/alrs/alrs_packet.h"

#include <cstring>

namespace {

// Little-endian: p[0] is the low byte, so bytes 0x34 0x12 read as 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies a login text into its 36-byte field; false when it has more than 35 characters.
bool PutLoginText(uint8_t* field, const char* s) {
  // strnlen stops at 36, so a text with no NUL in its first 36 bytes counts 36 and fails; a null
  // text counts as empty. The NUL after the characters comes from the zeroed field.
  const size_t n = s ? strnlen(s, NPC_D_PVM_DP_ALRS_LOGIN_TEXT_LEN) : 0;
  if (n > static_cast<size_t>(NPC_D_PVM_DP_ALRS_LOGIN_TEXT_MAX)) return false;
  if (n) memcpy(field, s, n);
  return true;
}

}  // namespace

bool NPC_F_PVM_DP_ALRS_ReadHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_ALRS_HEAD* out) {
  if (!p || len < NPC_D_PVM_DP_ALRS_HEAD_LEN) return false;
  out->usAckFlag = U16(p + 2);
  out->usMsgType = U16(p + 4);
  out->usPtzCode = U16(p + 6);
  out->dwBodyLen = U32(p + 8);
  return true;
}

void NPC_F_PVM_DP_ALRS_WriteHead(uint8_t* p, uint16_t usMsgType, uint16_t usPtzCode, uint32_t dwBodyLen) {
  // Clearing first leaves the acknowledge flag and bytes 0..1 and 12..15 at 0.
  memset(p, 0, NPC_D_PVM_DP_ALRS_HEAD_LEN);
  PutU16(p + 4, usMsgType);
  PutU16(p + 6, usPtzCode);
  PutU32(p + 8, dwBodyLen);
}

size_t NPC_F_PVM_DP_ALRS_BuildLoginReq(uint8_t* p, const char* sUserName, const char* sUserPwd) {
  constexpr size_t n = NPC_D_PVM_DP_ALRS_LOGIN_REQ_LEN;
  memset(p, 0, n);
  NPC_F_PVM_DP_ALRS_WriteHead(p, NPC_D_PVM_DP_ALRS_MSG_LOGIN, 0, n - NPC_D_PVM_DP_ALRS_HEAD_LEN);
  // The user name fills bytes 16..51 and the password 52..87; the head's body length is 96 - 16 =
  // 80.
  if (!PutLoginText(p + 16, sUserName) || !PutLoginText(p + 52, sUserPwd)) {
    memset(p, 0, n);  // no half-written password is left behind
    return 0;
  }
  return n;  // 88 and 92 stay 0
}

size_t NPC_F_PVM_DP_ALRS_BuildHeartbeatReq(uint8_t* p) {
  NPC_F_PVM_DP_ALRS_WriteHead(p, NPC_D_PVM_DP_ALRS_MSG_HEARTBEAT, 0, 0);
  return NPC_D_PVM_DP_ALRS_HEAD_LEN;
}

size_t NPC_F_PVM_DP_ALRS_BuildRealplayReq(uint8_t* p, int iChNo, int iStreamNo, uint32_t dwSession) {
  constexpr size_t n = NPC_D_PVM_DP_ALRS_REALPLAY_REQ_LEN;
  memset(p, 0, n);
  NPC_F_PVM_DP_ALRS_WriteHead(p, NPC_D_PVM_DP_ALRS_MSG_REALPLAY, 0, n - NPC_D_PVM_DP_ALRS_HEAD_LEN);
  // Only the channel's low byte is sent in its u32 field, and the stream number is cut to a byte:
  // channel 258 goes out as 2.
  PutU32(p + 16, static_cast<uint32_t>(iChNo) & 0xFF);
  p[20] = static_cast<uint8_t>(iStreamNo);
  PutU32(p + 24, dwSession);
  return n;
}

size_t NPC_F_PVM_DP_ALRS_BuildPtzReq(uint8_t* p, uint16_t usCode, int iChNo, bool bStop, uint32_t dwClass) {
  constexpr size_t n = NPC_D_PVM_DP_ALRS_PTZ_REQ_LEN;
  memset(p, 0, n);
  NPC_F_PVM_DP_ALRS_WriteHead(p, NPC_D_PVM_DP_ALRS_MSG_PTZ, usCode, n - NPC_D_PVM_DP_ALRS_HEAD_LEN);
  PutU32(p + 16, static_cast<uint32_t>(iChNo));
  PutU32(p + 20, bStop ? 1 : 0);
  PutU32(p + 24, dwClass);
  return n;
}

bool NPC_F_PVM_DP_ALRS_ReadLoginValues(const uint8_t* p, size_t len, uint32_t* dwSession, uint8_t* ucSecond) {
  // 183 bytes reach the second value at 182; the answer's other bytes are not read here.
  if (!p || len < NPC_D_PVM_DP_ALRS_LOGIN_ANSWER_MIN_LEN) return false;
  *dwSession = U32(p + 176);
  *ucSecond = p[182];
  return true;
}

bool NPC_F_PVM_DP_ALRS_ReadMediaHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_ALRS_MEDIA_HEAD* out) {
  if (!p || len < NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN) return false;
  out->usPacketCount = U16(p + 2);
  out->usPacketNo = U16(p + 8);
  out->usPayloadLen = U16(p + 10);
  return true;
}

bool NPC_F_PVM_DP_ALRS_ReadFrameHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_ALRS_FRAME_HEAD* out, bool* bTagOk) {
  *bTagOk = false;
  if (!p || len < NPC_D_PVM_DP_ALRS_FIRST_DATA_OFF) return false;
  if (memcmp(p + 12, "RSFm", 4) != 0) return false;
  *bTagOk = true;
  out->ucFrameType = p[16];
  out->usWidth = U16(p + 44);
  out->usHeight = U16(p + 46);
  // The sample rate shares bytes 44..47 with width and height: width 640 and height 480 read as
  // 640 + 480 * 65536, and the frame type decides which is meant.
  out->dwSampleRate = U32(p + 44);
  out->ucRateOrChannels = p[48];
  out->ucBitRate = p[49];
  return true;
}

bool NPC_F_PVM_DP_ALRS_IsFrameStart(const uint8_t* p, size_t len) {
  // Packet number 0 at bytes 8..9 and the tag at 12 both lie within the first 16 bytes.
  return p && len >= 16 && p[8] == 0 && p[9] == 0 && memcmp(p + 12, "RSFm", 4) == 0;
}

int64_t NPC_F_PVM_DP_ALRS_FindFrameHead(const uint8_t* data, size_t len, size_t* qwSafe) {
  size_t i = 0;
  // A tagged start with fewer than 53 bytes from it to the end stops the scan, since more data may
  // complete it.
  for (; i + 16 <= len; ++i) {
    if (!NPC_F_PVM_DP_ALRS_IsFrameStart(data + i, len - i)) continue;
    if (i + NPC_D_PVM_DP_ALRS_FRAME_START_MIN <= len) {
      *qwSafe = i;
      return static_cast<int64_t>(i);
    }
    break;  // a start that waits for its frame head
  }
  *qwSafe = i;
  return -1;
}
