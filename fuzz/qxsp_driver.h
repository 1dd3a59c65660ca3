// Pieces shared by the fuzz targets that drive a QXSP module: device packets as a device frames
// them, and the check that every packet the module sends frames as exactly one packet.
#ifndef KORVEN_FUZZ_QXSP_DRIVER_H
#define KORVEN_FUZZ_QXSP_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "module_driver.h"
#include "protocols/qxsp/qxsp_packet.h"

namespace korven_fuzz {

// A device packet of len bytes (head included, the rest zero): the start mark, the length, the
// number, kind answer and the result byte.
inline std::vector<uint8_t> qxspDevPacket(uint16_t num, size_t len, uint8_t result = 0) {
  std::vector<uint8_t> b(len, 0);
  const uint8_t head[] = {0xEE, 0xEE, 0xFF, 0xFF};
  memcpy(b.data(), head, 4);
  const uint32_t l = static_cast<uint32_t>(len);
  memcpy(b.data() + 4, &l, 4);
  b[8] = static_cast<uint8_t>(num);
  b[9] = static_cast<uint8_t>(num >> 8);
  b[10] = 1;
  b[11] = result;
  return b;
}

// A packet the module sent (NET_SEND_DATA, which must be whole): true with its data, which must
// frame as exactly one packet.
inline bool sentPacket(const NPC_S_PVM_NET_MSG_VIEW& v, NPC_S_PVM_NET_DATA_VIEW* d) {
  if (v.tHead.iMsgId != NET_SEND_DATA) return false;
  check(NPC_F_PVM_MSG_ReadNetSendData(v, d) == 1);
  int32_t plen = 0;
  check(NPC_F_PVM_QXSP_FrameNext(d->pData, static_cast<size_t>(d->iDataLen), &plen) == NPC_D_PVM_DP_QXSP_FRAME_PACKET);
  check(plen == d->iDataLen);
  return true;
}

}  // namespace korven_fuzz

#endif
