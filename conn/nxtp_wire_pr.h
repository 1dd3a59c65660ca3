// Shared inside conn/: the wire pieces the server link (conn/ust_link.cpp), the peer-to-peer
// transport (conn/p2p.cpp) and the relay (conn/relay.cpp) all speak: little-endian fields, fixed
// text fields, and service packets built (encrypted where the body allows) and opened.
#ifndef KORVEN_CONN_NXTP_WIRE_PR_H
#define KORVEN_CONN_NXTP_WIRE_PR_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/service_packet.h"

namespace nxtp_wire {

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Copies a text field of n bytes into out (n + 1 bytes at least), ending it inside the field.
inline void takeText(char* out, size_t outLen, const uint8_t* field, size_t n) {
  size_t len = 0;
  while (len < n && len + 1 < outLen && field[len] != 0) ++len;
  memcpy(out, field, len);
  out[len] = '\0';
}
// Writes a text into a field of n bytes, zero-filled, always ending with a NUL inside it.
inline void putText(uint8_t* field, size_t n, const char* text) {
  memset(field, 0, n);
  if (text) memcpy(field, text, strnlen(text, n - 1));
}

// A service packet (both heads and the body) into out, encrypted with encType when the body
// allows it: an empty body, or one over the encryptor's limit, goes plain. False when it cannot
// be built.
bool buildPacket(std::vector<uint8_t>* out, uint32_t funcId, uint16_t packetType, uint32_t transId, int32_t result,
                 const void* body, uint32_t bodyLen, int encType, uint32_t seqNo = 0);

// The same from a whole service head (version, type, function id, transaction key and result as
// given; the body length is the body's): what a response built from its request's head uses.
bool buildPacketFromHead(std::vector<uint8_t>* out, const NPC_S_SMP_COM_PACKET_HEAD& head, const void* body,
                         uint32_t bodyLen, int encType);

// Opens one whole packet cut from a stream (framed and unscrambled already): decrypts it where its
// frame head says so (into *plain, which then holds the packet) and reads its service head, whose
// body must lie inside the packet. True with the head and the body; false for a packet to drop. A
// packet that does not decrypt is logged with decFailLog.
bool readPacket(const uint8_t* pkt, uint32_t size, const char* decFailLog, std::vector<uint8_t>* plain,
                NPC_S_SMP_COM_PACKET_HEAD* h, const uint8_t** body);

}  // namespace nxtp_wire

#endif
