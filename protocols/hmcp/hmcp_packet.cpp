// The HMCP wire format: request builders, the login answer and media packet readers, and the
// head scan of a stream out of step.
#include "protocols/hmcp/hmcp_packet.h"

#include <cstring>

namespace {

// Writes v little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Both heads of a plain request with a body of bodyLen bytes (zeroed).
void WriteRequestHeads(uint8_t* p, uint32_t dwFuncId, uint32_t dwTransId, uint32_t dwSeqNo, size_t bodyLen) {
  // The caller's buffer must hold NPC_D_SMP_COM_HEAD_LEN + bodyLen bytes. Zeroing first leaves
  // every field not set below at 0, including the whole body.
  memset(p, 0, NPC_D_SMP_COM_HEAD_LEN + bodyLen);
  PutU32(p, NPC_D_SMP_COM_NET_HEAD_FLAG);
  // The net head's length counts both heads and the body, not the body alone.
  PutU32(p + 4, static_cast<uint32_t>(NPC_D_SMP_COM_HEAD_LEN + bodyLen));
  NPC_S_SMP_COM_PACKET_HEAD h{};
  h.usVersion = NPC_D_SMP_COM_VERSION;
  h.usPacketType = NPC_D_SMP_COM_PACKET_TYPE_REQU;
  h.dwFuncId = dwFuncId;
  h.dwTransId = dwTransId;
  h.dwSeqNo = dwSeqNo;
  h.dwBodyLen = static_cast<uint32_t>(bodyLen);
  NPC_F_SMP_COM_WritePacketHead(p + NPC_D_SMP_COM_NET_HEAD_LEN, h);
}

// Copies a login text into its 32-byte field; false when it has more than 31 characters.
bool PutLoginText(uint8_t* field, const char* s) {
  // strnlen stops at the field length, so an unterminated or over-long text is measured as the
  // full field and is then rejected by the check below. A null text counts as empty.
  const size_t n = s ? strnlen(s, NPC_D_PVM_DP_HMCP_LOGIN_TEXT_LEN) : 0;
  if (n > static_cast<size_t>(NPC_D_PVM_DP_HMCP_LOGIN_TEXT_MAX)) return false;
  // The field was zeroed by WriteRequestHeads, so a shorter text stays NUL-padded.
  if (n) memcpy(field, s, n);
  return true;
}

}  // namespace

bool NPC_F_PVM_DP_HMCP_ReadHead(const uint8_t* pkt, size_t len, NPC_S_SMP_COM_PACKET_HEAD* out) {
  if (!pkt || len < static_cast<size_t>(NPC_D_SMP_COM_HEAD_LEN)) return false;
  return NPC_F_SMP_COM_ReadPacketHead(pkt + NPC_D_SMP_COM_NET_HEAD_LEN, len - NPC_D_SMP_COM_NET_HEAD_LEN, out);
}

size_t NPC_F_PVM_DP_HMCP_BuildLoginReq(uint8_t* p, const char* sUserName, const char* sUserPwd, uint32_t dwTransId,
                                       uint32_t dwSeqNo) {
  WriteRequestHeads(p, HMCP_LOGIN, dwTransId, dwSeqNo, NPC_D_PVM_DP_HMCP_LOGIN_BODY_LEN);
  uint8_t* body = p + NPC_D_SMP_COM_HEAD_LEN;
  if (!PutLoginText(body, sUserName) || !PutLoginText(body + NPC_D_PVM_DP_HMCP_LOGIN_TEXT_LEN, sUserPwd)) {
    // The whole request is cleared on failure, so no half-written user name stays in the buffer. A
    // return of 0 means there is nothing to send.
    memset(p, 0, NPC_D_PVM_DP_HMCP_LOGIN_REQ_LEN);
    return 0;
  }
  return NPC_D_PVM_DP_HMCP_LOGIN_REQ_LEN;
}

size_t NPC_F_PVM_DP_HMCP_BuildRealplayReq(uint8_t* p, uint32_t dwFuncId, uint32_t dwSession, int iChNo,
                                          int iStreamNo, uint32_t dwTransId, uint32_t dwSeqNo) {
  WriteRequestHeads(p, dwFuncId, dwTransId, dwSeqNo, NPC_D_PVM_DP_HMCP_REALPLAY_BODY_LEN);
  uint8_t* body = p + NPC_D_SMP_COM_HEAD_LEN;
  // The body holds three u32 values: the session at 0, the channel at 4 and the stream at 8. A
  // negative channel or stream number wraps to its two's-complement bit pattern.
  PutU32(body, dwSession);
  PutU32(body + 4, static_cast<uint32_t>(iChNo));
  PutU32(body + 8, static_cast<uint32_t>(iStreamNo));
  return NPC_D_PVM_DP_HMCP_REALPLAY_REQ_LEN;
}

bool NPC_F_PVM_DP_HMCP_ReadLoginSession(const uint8_t* pkt, size_t len, uint32_t* dwSession) {
  // Only the length is checked here; matching the function id of the head is left to the caller.
  if (!pkt || len < NPC_D_PVM_DP_HMCP_LOGIN_ANSWER_MIN_LEN) return false;
  *dwSession = U32(pkt + NPC_D_PVM_DP_HMCP_LOGIN_SESSION_OFF);
  return true;
}

bool NPC_F_PVM_DP_HMCP_ReadMediaPacket(const uint8_t* pkt, size_t len, NPC_S_MON_MEDIA_FRAME_HEAD* head,
                                       const uint8_t** data, size_t* dataLen) {
  // A packet that ends exactly at the data offset is accepted, with *dataLen 0.
  if (!pkt || len < NPC_D_PVM_DP_HMCP_MEDIA_DATA_OFF) return false;
  // Field by field: the head is seventeen little-endian i32, and the packet need not be aligned.
  int32_t f[sizeof(NPC_S_MON_MEDIA_FRAME_HEAD) / 4];
  for (size_t i = 0; i < sizeof f / sizeof f[0]; ++i) {
    f[i] = static_cast<int32_t>(U32(pkt + NPC_D_PVM_DP_HMCP_MEDIA_HEAD_OFF + 4 * i));
  }
  static_assert(sizeof f == sizeof(NPC_S_MON_MEDIA_FRAME_HEAD), "the frame head is seventeen i32");
  // The decoded values are copied as bytes into the struct, so no unaligned struct read of the
  // packet happens.
  memcpy(head, f, sizeof f);
  *data = pkt + NPC_D_PVM_DP_HMCP_MEDIA_DATA_OFF;
  *dataLen = len - NPC_D_PVM_DP_HMCP_MEDIA_DATA_OFF;
  return true;
}

int64_t NPC_F_PVM_DP_HMCP_FindNextHead(const uint8_t* data, size_t len, size_t* qwSafe) {
  // The scan starts at 1 so that the head at 0, which was already rejected, is not found again.
  for (size_t i = 1; i + 4 <= len; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xFF && data[i + 2] == 0xFF && data[i + 3] == 0xFF) {
      *qwSafe = i;
      return static_cast<int64_t>(i);
    }
  }
  *qwSafe = len > 3 ? len - 3 : 0;
  return -1;
}
