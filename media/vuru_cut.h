// The container cutter: the download parser's single-threaded core. It keeps the bytes handed in
// (a ring of at most NPC_D_VURU_INPUT_BUF_LEN bytes with a read offset, so a record is taken
// without moving the rest), parses the head, and cuts one media record at a time into the frame
// buffer, laid out as the delivered frame (NPC_S_VURU_MFRAME, then the data and a zero byte).
// The parser's worker drives it under the parser's mutex; the fuzz target drives it directly.
//
// Also here: the byte encoding of the stream descriptions, shared by the writers and the cutter.
#ifndef KORVEN_MEDIA_VURU_CUT_H
#define KORVEN_MEDIA_VURU_CUT_H

#include <cstdint>

#include "media/vuru.h"

// Parse states.
constexpr int NPC_D_VURU_STATE_HEAD = 0;
constexpr int NPC_D_VURU_STATE_MEDIA = 1;
constexpr int NPC_D_VURU_STATE_END = 3;
constexpr int NPC_D_VURU_STATE_FAILED = 255;

// Results of NPC_VURU_CUT_Step.
constexpr int NPC_D_VURU_CUT_NEED_MORE = 0;  // wait for more input
constexpr int NPC_D_VURU_CUT_HEAD = 1;       // the head and index were taken
constexpr int NPC_D_VURU_CUT_FRAME = 2;      // a frame stands in the frame buffer
constexpr int NPC_D_VURU_CUT_END = 3;        // the read position reached the file size
constexpr int NPC_D_VURU_CUT_FAIL = 4;       // failed; *code holds the abnormal-event code

struct NPC_S_VURU_CUTTER {
  // Input ring: qwFill bytes from qwHead on (wrapping at qwCap).
  uint8_t* pRing = nullptr;
  uint64_t qwCap = 0;
  uint64_t qwHead = 0;
  uint64_t qwFill = 0;

  int iState = NPC_D_VURU_STATE_HEAD;
  int iFailCode = 0;
  NPC_S_VURU_FILE_HEAD tHead{};  // the copied head, fields in host order
  uint8_t* pIndex = nullptr;     // the index area with a terminating zero
  uint32_t dwIndexLen = 0;
  uint64_t qwReadPos = 0;        // position in the file of the next unread byte
  NPC_S_VURU_VIDEO_DESC tVideoDesc{};  // current descriptions
  NPC_S_VURU_AUDIO_DESC tAudioDesc{};

  // Frame buffer: an NPC_S_VURU_MFRAME followed by room for qwFrameRoom bytes of data.
  uint8_t* pFrameBuf = nullptr;
  uint64_t qwFrameRoom = 0;
};

// Frees the buffers and returns the cutter to its initial state.
void NPC_VURU_CUT_Reset(NPC_S_VURU_CUTTER* c);
// Appends len bytes (len >= 0). 0, or NPC_D_VURU_ERR_NO_ROOM when fill + len would pass
// NPC_D_VURU_INPUT_BUF_LEN or the ring cannot grow; then nothing is taken.
int NPC_VURU_CUT_Input(NPC_S_VURU_CUTTER* c, const void* data, int64_t len);
// Takes the next piece: the head (in the head state) or one media record. See the results above.
int NPC_VURU_CUT_Step(NPC_S_VURU_CUTTER* c, int* code);
// The frame the last NPC_D_VURU_CUT_FRAME step put into the frame buffer.
NPC_S_VURU_MFRAME* NPC_VURU_CUT_Frame(NPC_S_VURU_CUTTER* c);

// The frame kind of video data of the given codec (see NPC_S_VURU_MFRAME::iFrameKind).
int32_t NPC_VURU_FrameKind(uint32_t codecId, const uint8_t* data, int64_t len);

// A 32-bit value in little-endian byte order.
void NPC_VURU_Put32(uint8_t* p, uint32_t v);
// Stream descriptions in their byte form (20 and 16 bytes, little-endian).
void NPC_VURU_PutVideoDesc(uint8_t* out, const NPC_S_VURU_VIDEO_DESC& d);
void NPC_VURU_PutAudioDesc(uint8_t* out, const NPC_S_VURU_AUDIO_DESC& d);
void NPC_VURU_GetVideoDesc(const uint8_t* in, NPC_S_VURU_VIDEO_DESC* d);
void NPC_VURU_GetAudioDesc(const uint8_t* in, NPC_S_VURU_AUDIO_DESC* d);

#endif
