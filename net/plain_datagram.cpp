// The plain datagram builder and reader (see plain_datagram.h).
#include "net/plain_datagram.h"

#include <cstring>

#include "net/packet_ed.h"
#include "net/rb_udp.h"
#include "net/service_packet.h"
#include "runtime/clock.h"

// Fields not set here stay zero from value-initialization; the result is whatever the packet
// builder returns.
bool NPC_F_NET_PLAIN_BuildRequest(uint32_t funcId, const void* body, uint32_t bodyLen, std::vector<uint8_t>* out) {
  NPC_S_SMP_COM_PACKET_HEAD head{};
  head.usVersion = NPC_D_SMP_COM_VERSION;
  head.usPacketType = NPC_D_SMP_COM_PACKET_TYPE_REQU;
  head.dwFuncId = funcId;
  return NPC_F_SMP_COM_BuildPacket(out, head, body, bodyLen);
}

bool NPC_F_NET_PLAIN_BuildDatagram(const uint8_t* packet, int len, uint16_t packetId, std::vector<uint8_t>* out) {
  // With the 28-byte head, len 65507 gives exactly 0xFFFF and is accepted, while 65508 is
  // rejected, so the size cast below never truncates.
  if (!out || len < 0 || (len > 0 && !packet) || len + NPC_D_RB_UDP_HEAD_LEN > 0xFFFF) return false;
  // Zero-filling the whole buffer leaves sequence, acknowledgement, flags, window and checksum at
  // 0 in the encoded head.
  out->assign(static_cast<size_t>(len) + NPC_D_RB_UDP_HEAD_LEN, 0);
  NPC_S_RB_UDP_PACKET_HEAD h{};
  h.usPacketId = packetId;
  h.usMagic = NPC_D_RB_UDP_MAGIC;
  h.dwPeerConnId = NPC_F_SYS_GetTickCount();
  h.dwOwnConnId = static_cast<uint32_t>(NPC_F_SYS_GetWallTime());
  h.usPacketSize = static_cast<uint16_t>(out->size());
  NPC_F_RB_UDP_EncodeHead(&h, out->data());
  if (len > 0) memcpy(out->data() + NPC_D_RB_UDP_HEAD_LEN, packet, static_cast<size_t>(len));
  return true;
}

int NPC_F_NET_PLAIN_ReadDatagram(const uint8_t* data, int len, std::vector<uint8_t>* packet) {
  // Both heads must fit before the head is decoded.
  if (!data || !packet || len < NPC_D_RB_UDP_HEAD_LEN + NPC_D_SMP_COM_HEAD_LEN) return 0;
  NPC_S_RB_UDP_PACKET_HEAD h{};
  NPC_F_RB_UDP_DecodeHead(data, &h);
  // RUT marks packets of a reliable UDP connection, which this reader does not take.
  if (h.usMagic != NPC_D_RB_UDP_MAGIC || (h.usFlags & NPC_D_RB_UDP_FLAG_RUT)) return 0;
  unsigned char* plain = nullptr;
  int plainLen = 0;
  int type = 0;
  if (!NPC_F_ED_DecUdpNetPacket(data, len, &plain, &plainLen, &type)) return 0;
  // A null plain means the body was not encrypted, so the received bytes are read in place.
  const uint8_t* dg = plain ? plain : data;
  const int dgLen = plain ? plainLen : len;
  int ok = 0;
  uint32_t size = 0;
  // The length is checked again because the decrypted datagram may be shorter.
  if (dgLen >= NPC_D_RB_UDP_HEAD_LEN + NPC_D_SMP_COM_HEAD_LEN &&
      NPC_F_SMP_COM_CheckFrame(dg + NPC_D_RB_UDP_HEAD_LEN, static_cast<uint64_t>(dgLen - NPC_D_RB_UDP_HEAD_LEN),
                               &size) == NPC_D_SMP_COM_FRAME_OK) {
    // Only the frame's own size is copied, so trailing bytes after the frame are dropped.
    packet->assign(dg + NPC_D_RB_UDP_HEAD_LEN, dg + NPC_D_RB_UDP_HEAD_LEN + size);
    ok = NPC_F_SMP_COM_OpenPacket(packet->data(), size) == NPC_D_SMP_COM_FRAME_OK ? 1 : 0;
  }
  // Reached on every path once decryption succeeded, including a failed frame check.
  NPC_F_ED_ReleasePacket(plain);
  return ok;
}
