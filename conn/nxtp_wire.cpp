// The service packets of conn/nxtp_wire_pr.h.
#include "conn/nxtp_wire_pr.h"

#include <cstdlib>

#include "net/packet_ed.h"
#include "runtime/log.h"

namespace nxtp_wire {

// Zero-fills a service head, sets the given fields and builds through buildPacketFromHead; an
// omitted seqNo stays 0.
bool buildPacket(std::vector<uint8_t>* out, uint32_t funcId, uint16_t packetType, uint32_t transId, int32_t result,
                 const void* body, uint32_t bodyLen, int encType, uint32_t seqNo) {
  NPC_S_SMP_COM_PACKET_HEAD h{};
  h.usVersion = NPC_D_SMP_COM_VERSION;
  h.usPacketType = packetType;
  h.dwFuncId = funcId;
  h.dwTransId = transId;
  h.dwSeqNo = seqNo;
  h.iResult = result;
  return buildPacketFromHead(out, h, body, bodyLen, encType);
}

bool buildPacketFromHead(std::vector<uint8_t>* out, const NPC_S_SMP_COM_PACKET_HEAD& head, const void* body,
                         uint32_t bodyLen, int encType) {
  if (!NPC_F_SMP_COM_BuildPacket(out, head, body, bodyLen)) return false;
  // Only an RC4 request with a non-empty body within the encryptor's plain limit is encrypted. If
  // encryption fails, the plain packet built above stays in *out and true is still returned.
  if (encType == NPC_D_ED_ENC_TYPE_RC4 && bodyLen > 0 && bodyLen <= static_cast<uint32_t>(NPC_D_ED_MAX_PLAIN_BODY)) {
    unsigned char* enc = nullptr;
    int encLen = 0;
    if (NPC_F_ED_EncNetPacket(out->data(), static_cast<int>(out->size()), encType, &enc, &encLen) && enc) {
      out->assign(enc, enc + encLen);
      free(enc);
    }
  }
  return true;
}

bool readPacket(const uint8_t* pkt, uint32_t size, const char* decFailLog, std::vector<uint8_t>* plain,
                NPC_S_SMP_COM_PACKET_HEAD* h, const uint8_t** body) {
  // A nonzero byte 14 in the frame head marks an encrypted packet. pkt and size are then pointed
  // at the decrypted copy in *plain, so *body points into *plain and is valid only while *plain
  // is.
  if (size > 14 && pkt[14] != 0) {
    unsigned char* out = nullptr;
    int outLen = 0;
    int type = 0;
    if (!NPC_F_ED_DecNetPacket(pkt, static_cast<int>(size), &out, &outLen, &type) || !out) {
      NPC_F_LOG_SR_WriteLog(decFailLog, 2);
      return false;
    }
    plain->assign(out, out + outLen);
    free(out);
    if (NPC_F_SMP_COM_OpenPacket(plain->data(), static_cast<uint32_t>(plain->size())) != NPC_D_SMP_COM_FRAME_OK)
      return false;
    pkt = plain->data();
    size = static_cast<uint32_t>(plain->size());
  }
  // The service head must read, and dwBodyLen must fit in the bytes after both heads. Trailing
  // bytes past the body are tolerated.
  if (size < static_cast<uint32_t>(NPC_D_SMP_COM_HEAD_LEN) ||
      !NPC_F_SMP_COM_ReadPacketHead(pkt + NPC_D_SMP_COM_NET_HEAD_LEN, size - NPC_D_SMP_COM_NET_HEAD_LEN, h) ||
      h->dwBodyLen > size - NPC_D_SMP_COM_HEAD_LEN)
    return false;
  *body = pkt + NPC_D_SMP_COM_HEAD_LEN;
  return true;
}

}  // namespace nxtp_wire
