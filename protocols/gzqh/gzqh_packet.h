// The GZQH wire format, free of module state: the 23-byte head of every packet (magic "MO_O" for
// commands, "MO_V" for media, opcode u16 at 4, body length u32 at 15, the other head bytes 0 in
// what the module sends), the builder of the module's head-only requests (the camera-parameter
// request, opcode 16, and the keep-alive, opcode 255), and the packet reader that cuts packets out
// of a connection's byte stream. All integers are little-endian. Every reader checks the lengths
// it is given before it reads.
#ifndef KORVEN_PROTOCOLS_GZQH_GZQH_PACKET_H
#define KORVEN_PROTOCOLS_GZQH_GZQH_PACKET_H

#include <cstddef>
#include <cstdint>

#include "protocols/common/session_base.h"

constexpr size_t NPC_D_PVM_DP_GZQH_HEAD_LEN = 23;
constexpr size_t NPC_D_PVM_DP_GZQH_MAGIC_LEN = 4;
constexpr size_t NPC_D_PVM_DP_GZQH_OPCODE_OFF = 4;
constexpr size_t NPC_D_PVM_DP_GZQH_BODY_LEN_OFF = 15;
// A head that declares a longer body is not a plausible head: the bytes are taken for garbage.
constexpr uint32_t NPC_D_PVM_DP_GZQH_MAX_BODY_LEN = 0x1FFFFF;

constexpr uint16_t NPC_D_PVM_DP_GZQH_OP_CAMERA_PARAM = 16;  // the camera parameters: asked after the connect
constexpr uint16_t NPC_D_PVM_DP_GZQH_OP_KEEP_ALIVE = 255;

// The head of a packet.
struct NPC_S_PVM_DP_GZQH_HEAD {
  bool bMedia;  // "MO_V" (else "MO_O")
  uint16_t usOpcode;
  uint32_t dwBodyLen;
};
// Whether p starts with one of the two magics (4 bytes needed).
bool NPC_F_PVM_DP_GZQH_IsMagic(const uint8_t* p, size_t len);
// Reads a plausible head at the start of p: a magic, 23 bytes, a body length of at most
// NPC_D_PVM_DP_GZQH_MAX_BODY_LEN. False otherwise.
bool NPC_F_PVM_DP_GZQH_ReadHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_GZQH_HEAD* out);
// Writes a command request without a body ("MO_O", the opcode, every other byte 0) into p (23
// bytes) and returns its length.
size_t NPC_F_PVM_DP_GZQH_PGT_Generate_Request(uint8_t* p, uint16_t usOpcode);

// The packet reader of one connection. In step, a plausible head whose packet is complete is a
// packet at once, whatever follows it (the device's last packet may have nothing after it for a
// long time). Bytes that do not start a plausible head are garbage: the reader goes out of step
// (*bResync set) and looks for the next magic; out of step, a candidate whose packet is complete
// is taken when another magic follows it or nothing does, or when no other magic lies inside it;
// candidates that overlap are a tie, which the next magic breaks (failing that, the first whole
// one is taken unless an earlier one is still arriving). Garbage is reported as
// bytes to skip (or, with no candidate in sight, as bytes to drop while waiting for more, keeping
// a tail that may be the start of a magic); *bResync is cleared when a packet is taken.
NPC_S_PVM_DP_FRAME NPC_F_PVM_DP_GZQH_PPR_ParserNextProPacket(bool* bResync, const uint8_t* data, size_t len);

#endif
