// The ALRS wire format, free of module state: the 16-byte message head of the order and media
// connections, the request builders (login, heartbeat, realplay, PTZ), the readers of the login
// and realplay answers, and the media side: the 12-byte media packet head, the 40-byte frame
// head of packet 0 (tag "RSFm") and the scan for the next frame start. All integers are
// little-endian. Every reader checks the lengths it is given before it reads.
#ifndef KORVEN_PROTOCOLS_ALRS_ALRS_PACKET_H
#define KORVEN_PROTOCOLS_ALRS_ALRS_PACKET_H

#include <cstddef>
#include <cstdint>

// Message head: 0..1 zero, 2 u16 acknowledge flag (answers; 0 success), 4 u16 message type,
// 6 u16 PTZ command code, 8 u32 body length, 12..15 zero.
constexpr size_t NPC_D_PVM_DP_ALRS_HEAD_LEN = 16;
// A declared body length above this empties the order connection's buffer.
constexpr uint32_t NPC_D_PVM_DP_ALRS_MAX_BODY_LEN = 0x1FFFFF;

constexpr uint16_t NPC_D_PVM_DP_ALRS_MSG_LOGIN = 31;
constexpr uint16_t NPC_D_PVM_DP_ALRS_MSG_HEARTBEAT = 32;
constexpr uint16_t NPC_D_PVM_DP_ALRS_MSG_REALPLAY = 71;
constexpr uint16_t NPC_D_PVM_DP_ALRS_MSG_PTZ = 101;

// Request sizes (head included).
constexpr size_t NPC_D_PVM_DP_ALRS_LOGIN_REQ_LEN = 96;
constexpr size_t NPC_D_PVM_DP_ALRS_REALPLAY_REQ_LEN = 28;
constexpr size_t NPC_D_PVM_DP_ALRS_PTZ_REQ_LEN = 28;
// The login request's text fields: 36 bytes, at most 35 characters and a NUL.
constexpr size_t NPC_D_PVM_DP_ALRS_LOGIN_TEXT_LEN = 36;
constexpr int NPC_D_PVM_DP_ALRS_LOGIN_TEXT_MAX = 35;
// The login answer's fields: the session value (u32 at 176) and the second value (u8 at 182).
constexpr size_t NPC_D_PVM_DP_ALRS_LOGIN_ANSWER_MIN_LEN = 183;

// Media packets: 2 u16 packet count of the frame, 8 u16 packet number (0 first), 10 u16 payload
// length (the packet is 12 + payload bytes). Packet 0's payload opens with the 40-byte frame
// head: 12 tag "RSFm", 16 frame type ('A', 'I', 'P'), 44 width u16 and height u16 (audio: the
// sample rate u32), 48 frame rate (audio: channels), 49 audio bit rate value; data from 52.
constexpr size_t NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN = 12;
constexpr size_t NPC_D_PVM_DP_ALRS_FRAME_HEAD_LEN = 40;
constexpr size_t NPC_D_PVM_DP_ALRS_FIRST_DATA_OFF = NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN + NPC_D_PVM_DP_ALRS_FRAME_HEAD_LEN;
// A frame start is searched only where a whole frame head and one data byte can lie.
constexpr size_t NPC_D_PVM_DP_ALRS_FRAME_START_MIN = NPC_D_PVM_DP_ALRS_FIRST_DATA_OFF + 1;
// The largest frame the module assembles; a bigger one is dropped.
constexpr size_t NPC_D_PVM_DP_ALRS_MAX_FRAME_LEN = 8u << 20;

// The head of a message.
struct NPC_S_PVM_DP_ALRS_HEAD {
  uint16_t usAckFlag;
  uint16_t usMsgType;
  uint16_t usPtzCode;
  uint32_t dwBodyLen;
};
// Reads the head at the start of p (at least 16 bytes); false when there are fewer.
bool NPC_F_PVM_DP_ALRS_ReadHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_ALRS_HEAD* out);
// Writes a head into p (16 bytes).
void NPC_F_PVM_DP_ALRS_WriteHead(uint8_t* p, uint16_t usMsgType, uint16_t usPtzCode, uint32_t dwBodyLen);

// The builders write a whole request into p (room for its size) and return its length, or 0
// when the request cannot be made (a text too long for its field).
size_t NPC_F_PVM_DP_ALRS_BuildLoginReq(uint8_t* p, const char* sUserName, const char* sUserPwd);
size_t NPC_F_PVM_DP_ALRS_BuildHeartbeatReq(uint8_t* p);
size_t NPC_F_PVM_DP_ALRS_BuildRealplayReq(uint8_t* p, int iChNo, int iStreamNo, uint32_t dwSession);
size_t NPC_F_PVM_DP_ALRS_BuildPtzReq(uint8_t* p, uint16_t usCode, int iChNo, bool bStop, uint32_t dwClass);

// The login answer's values; false when the packet is too short for them.
bool NPC_F_PVM_DP_ALRS_ReadLoginValues(const uint8_t* p, size_t len, uint32_t* dwSession, uint8_t* ucSecond);

// The media packet head; false when fewer than 12 bytes are given.
struct NPC_S_PVM_DP_ALRS_MEDIA_HEAD {
  uint16_t usPacketCount;
  uint16_t usPacketNo;
  uint16_t usPayloadLen;
};
bool NPC_F_PVM_DP_ALRS_ReadMediaHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_ALRS_MEDIA_HEAD* out);

// The frame head of packet 0 (the packet from its start); false when the packet is shorter than
// head and frame head, or the tag is not "RSFm" (*bTagOk tells which).
struct NPC_S_PVM_DP_ALRS_FRAME_HEAD {
  uint8_t ucFrameType;  // 'A', 'I', 'P' or another byte
  uint16_t usWidth, usHeight;
  uint32_t dwSampleRate;
  uint8_t ucRateOrChannels;
  uint8_t ucBitRate;
};
bool NPC_F_PVM_DP_ALRS_ReadFrameHead(const uint8_t* p, size_t len, NPC_S_PVM_DP_ALRS_FRAME_HEAD* out, bool* bTagOk);

// Whether a frame start (packet number 0, the tag 12 bytes later) lies at p (16 bytes needed).
bool NPC_F_PVM_DP_ALRS_IsFrameStart(const uint8_t* p, size_t len);
// The offset of the first frame start in data that has at least 53 bytes from it on, or -1.
// *qwSafe is how many leading bytes can never start a frame, whatever arrives next.
int64_t NPC_F_PVM_DP_ALRS_FindFrameHead(const uint8_t* data, size_t len, size_t* qwSafe);

#endif
