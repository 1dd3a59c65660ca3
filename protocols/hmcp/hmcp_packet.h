// The HMCP wire format, free of module state. HMCP devices speak service packets
// (net/service_packet.h): the 16-byte frame head, the 24-byte service head (function id,
// transaction key, result, body length) and the body. Everything goes plain; the module writes
// scramble flag 0 and encryption type 0. This header owns the requests the module sends (login,
// open and close of the live stream, the heartbeat echo), the readers of the login answer and of
// a media packet, and the scan for the next frame head of a stream out of step.
//
//   login 0x60001       request body 72: user name (32 bytes, NUL-padded), password (32), 8 zero;
//                       answer: result at 32 of the packet (the service head's), session u32 at 104
//   open  0x60003       request body 24: session, channel, stream as u32 at 0, 4, 8, the rest 0;
//                       answer: the result in the head
//   close 0x60004       the open's body; answer: the result in the head
//   media 0x60102       from the device: the library's 68-byte media frame head at 44 of the
//                       packet, the frame data from 116 to the packet's end
//   heartbeat 0x000001  a device's request is echoed as the response (packet type 1)
//
// All integers are little-endian. Every reader checks the lengths it is given before it reads.
#ifndef KORVEN_PROTOCOLS_HMCP_HMCP_PACKET_H
#define KORVEN_PROTOCOLS_HMCP_HMCP_PACKET_H

#include <cstddef>
#include <cstdint>

#include "bus/pvm_records.h"
#include "net/service_packet.h"

// Request sizes, both heads included.
constexpr size_t NPC_D_PVM_DP_HMCP_LOGIN_BODY_LEN = 72;
constexpr size_t NPC_D_PVM_DP_HMCP_LOGIN_REQ_LEN = NPC_D_SMP_COM_HEAD_LEN + NPC_D_PVM_DP_HMCP_LOGIN_BODY_LEN;
constexpr size_t NPC_D_PVM_DP_HMCP_REALPLAY_BODY_LEN = 24;
constexpr size_t NPC_D_PVM_DP_HMCP_REALPLAY_REQ_LEN = NPC_D_SMP_COM_HEAD_LEN + NPC_D_PVM_DP_HMCP_REALPLAY_BODY_LEN;
// The login's text fields: 32 bytes, at most 31 characters and a NUL.
constexpr size_t NPC_D_PVM_DP_HMCP_LOGIN_TEXT_LEN = 32;
constexpr int NPC_D_PVM_DP_HMCP_LOGIN_TEXT_MAX = 31;
// The login answer's session value (u32 at 104): an answer shorter than 108 bytes has none.
constexpr size_t NPC_D_PVM_DP_HMCP_LOGIN_SESSION_OFF = 104;
constexpr size_t NPC_D_PVM_DP_HMCP_LOGIN_ANSWER_MIN_LEN = NPC_D_PVM_DP_HMCP_LOGIN_SESSION_OFF + 4;
// A media packet: the frame head at 44, the data from 116.
constexpr size_t NPC_D_PVM_DP_HMCP_MEDIA_HEAD_OFF = 44;
constexpr size_t NPC_D_PVM_DP_HMCP_MEDIA_DATA_OFF = 116;

// The service head of a packet (from its start); false when it holds fewer than 40 bytes.
bool NPC_F_PVM_DP_HMCP_ReadHead(const uint8_t* pkt, size_t len, NPC_S_SMP_COM_PACKET_HEAD* out);

// The builders write a whole packet into p (room for its size) and return its length, or 0 when
// the request cannot be made (a text too long for its field).
size_t NPC_F_PVM_DP_HMCP_BuildLoginReq(uint8_t* p, const char* sUserName, const char* sUserPwd, uint32_t dwTransId,
                                       uint32_t dwSeqNo);
// The open (HMCP_OPEN_REALPLAY) or the close (HMCP_CLOSE_REALPLAY): the same body.
size_t NPC_F_PVM_DP_HMCP_BuildRealplayReq(uint8_t* p, uint32_t dwFuncId, uint32_t dwSession, int iChNo,
                                          int iStreamNo, uint32_t dwTransId, uint32_t dwSeqNo);

// The login answer's session value; false when the packet ends before it.
bool NPC_F_PVM_DP_HMCP_ReadLoginSession(const uint8_t* pkt, size_t len, uint32_t* dwSession);

// A media packet: its frame head as the device wrote it, and where the data lies (from 116 to
// the packet's end, possibly empty). False when the packet is shorter than 116 bytes.
bool NPC_F_PVM_DP_HMCP_ReadMediaPacket(const uint8_t* pkt, size_t len, NPC_S_MON_MEDIA_FRAME_HEAD* head,
                                       const uint8_t** data, size_t* dataLen);

// For a stream out of step: the offset of the first frame-head flag (0xFFFFFFFF) after the first
// byte of data, or -1. *qwSafe is how many leading bytes can never start a packet, whatever
// arrives next (all but the last three when no flag is found).
int64_t NPC_F_PVM_DP_HMCP_FindNextHead(const uint8_t* data, size_t len, size_t* qwSafe);

#endif
