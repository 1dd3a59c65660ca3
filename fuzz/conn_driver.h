// Pieces shared by the fuzz targets that script the connection layer (the server link, the
// peer-to-peer link, the relay): the input read as records, well-framed service packets, and a
// module's connection request.
#ifndef KORVEN_FUZZ_CONN_DRIVER_H
#define KORVEN_FUZZ_CONN_DRIVER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn.h"

namespace korven_fuzz {

// The next record of the input at *at: a kind byte, a 16-bit length, then that many bytes (cut
// at the end of the input). False when fewer than three bytes are left.
inline bool nextRecord(const uint8_t* data, size_t size, size_t* at, uint8_t* kind, const uint8_t** rec,
                       size_t* len) {
  if (*at + 3 > size) return false;
  *kind = data[*at];
  *len = std::min<size_t>(static_cast<size_t>(data[*at + 1] | (data[*at + 2] << 8)), size - *at - 3);
  *rec = data + *at + 3;
  *at += 3 + *len;
  return true;
}

// A plain service packet: frame head (0xFFFFFFFF, size, zeros), service head (version 0x0100,
// type, function, result, body length), then the body.
inline std::vector<uint8_t> svcPacket(uint32_t func, uint16_t type, int32_t result, const uint8_t* body, size_t n) {
  std::vector<uint8_t> p(40 + n, 0);
  memset(p.data(), 0xFF, 4);
  const uint32_t size = static_cast<uint32_t>(p.size()), bl = static_cast<uint32_t>(n);
  memcpy(&p[4], &size, 4);
  p[17] = 0x01;
  memcpy(&p[18], &type, 2);
  memcpy(&p[20], &func, 4);
  memcpy(&p[32], &result, 4);
  memcpy(&p[36], &bl, 4);
  if (n) memcpy(&p[40], body, n);
  return p;
}

// A module (vendor 1009) asks the tables for a logical connection to device devId (port 9000 of
// 127.0.0.1) as its connection protId.
inline void askConnect(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT& c, const char* devId,
                       uint32_t protId) {
  NPC_S_PVM_NET_MSG_TCP_CONNECT req;
  NPC_F_PVM_MSG_InitNetTcpConnect(&req);
  memcpy(req.sDevId, devId, std::min(strlen(devId), sizeof req.sDevId - 1));
  memcpy(req.sDevIpaddr, "127.0.0.1", 9);
  req.usDevPort = 9000;
  req.dwProtConnId = protId;
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, reinterpret_cast<unsigned char*>(&req), sizeof req);
}

}  // namespace korven_fuzz

#endif
