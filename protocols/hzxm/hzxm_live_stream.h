// The HZXM elementary stream: the frames that live view, playback, download and the device's
// talk audio carry, possibly split over many packets. Every frame starts with 00 00 01 and a type
// byte, then a head of its type and the data:
//
//   0xFC video I-frame  16-byte head: 4 codec, 5 bits 0-4 frame rate, 6 width / 8, 7 height / 8,
//                       8 u32 timestamp, 12 u32 data length
//   0xFD video P-frame   8-byte head: 4 u32 data length
//   0xFA audio           8-byte head: 4 codec, 5 sample-rate code, 6 u16 data length
//   0xFE picture        16-byte head as 0xFC
//   0xF9 information    16-byte head (24 when byte 4 is 6) and nothing behind it
//
// Free of module state: the reader cuts one frame off the front of a buffer and fills its media
// frame head; the scan finds the next frame start after a stream error. Every length is read
// unsigned and summed in 64 bits; a frame is taken only when all of it is in the buffer.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_LIVE_STREAM_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_LIVE_STREAM_H

#include <cstddef>
#include <cstdint>

#include "bus/pvm_records.h"

constexpr uint8_t NPC_D_PVM_DP_HZXM_SP_TYPE_INFO = 0xF9;
constexpr uint8_t NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO = 0xFA;
constexpr uint8_t NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_I = 0xFC;
constexpr uint8_t NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_P = 0xFD;
constexpr uint8_t NPC_D_PVM_DP_HZXM_SP_TYPE_PICTURE = 0xFE;
// An incomplete video frame declaring this many data bytes or more is a stream error; a picture
// has the larger limit.
constexpr uint64_t NPC_D_PVM_DP_HZXM_SP_MAX_VIDEO_LEN = 0x200000;     // 2 MiB
constexpr uint64_t NPC_D_PVM_DP_HZXM_SP_MAX_PICTURE_LEN = 0x1400000;  // 20 MiB
// The information frame's media type: skipped, never sent up.
constexpr int32_t NPC_D_PVM_DP_HZXM_SP_MEDIA_TYPE_INFO = 99;
constexpr int32_t NPC_D_PVM_DP_HZXM_SP_MEDIA_TYPE_PICTURE = 2;

enum NPC_E_PVM_DP_HZXM_SP {
  NPC_D_PVM_DP_HZXM_SP_NEED_MORE = 0,     // the frame at the front is not whole yet
  NPC_D_PVM_DP_HZXM_SP_FRAME = 1,         // a whole frame: *out filled
  NPC_D_PVM_DP_HZXM_SP_NO_START = -1,     // the front is not 00 00 01
  NPC_D_PVM_DP_HZXM_SP_BAD_TYPE = -2,     // a type outside 0xF9..0xFE, or 0xFB
  NPC_D_PVM_DP_HZXM_SP_TOO_LONG = -3,     // an incomplete frame declares more than its type's limit
};

// One frame cut from the front of a buffer: its head as it goes up, its data (inside the
// caller's buffer) and the bytes the frame takes in the buffer, head included.
struct NPC_S_PVM_DP_HZXM_SP_FRAME {
  NPC_S_MON_MEDIA_FRAME_HEAD tHead;
  uint8_t ucType;        // the stream's type byte
  const uint8_t* pData;
  uint32_t dwDataLen;
  uint64_t qwFrameLen;
};

// Cuts the frame at the front of buf: NPC_D_PVM_DP_HZXM_SP_FRAME with *out filled, NEED_MORE, or
// a stream error (negative); out->ucType holds the type byte whenever one was read (for the log).
int NPC_F_PVM_DP_HZXM_SP_GetFrameData(const uint8_t* buf, size_t len, NPC_S_PVM_DP_HZXM_SP_FRAME* out);

// After a stream error: looks past the front for the next 00 00 01 whose frame has a known type,
// a length within its limit, and another 00 00 01 right behind it. Returns 1 with *skip = the
// bytes before it, or 0 with *skip = the bytes that can no longer hold such a start (the rest
// waits for more data).
int NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(const uint8_t* buf, size_t len, size_t* skip);

// Cuts the whole frames off the front of a stream buffer (Data(), Len(), Consume()) in order:
// each goes to onFrame(f) and is then consumed. A stream error calls onError(r, f) (f.ucType holds
// the type byte whenever one was read) and sets bStreamError; while it is set, the bytes before
// the next frame start the scan finds are dropped. Returns when no whole frame is left.
template <typename Buf, typename OnFrame, typename OnError>
void NPC_F_PVM_DP_HZXM_SP_CutFrames(Buf& buf, bool& bStreamError, OnFrame onFrame, OnError onError) {
  for (;;) {
    if (bStreamError) {
      size_t skip = 0;
      const int found = NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(buf.Data(), buf.Len(), &skip);
      buf.Consume(skip);
      if (!found) return;
      bStreamError = false;
    }
    NPC_S_PVM_DP_HZXM_SP_FRAME f;
    const int r = NPC_F_PVM_DP_HZXM_SP_GetFrameData(buf.Data(), buf.Len(), &f);
    if (r == NPC_D_PVM_DP_HZXM_SP_NEED_MORE) return;
    if (r != NPC_D_PVM_DP_HZXM_SP_FRAME) {
      onError(r, f);
      bStreamError = true;
      continue;
    }
    onFrame(f);
    buf.Consume(static_cast<size_t>(f.qwFrameLen));
  }
}

// The codec and sample-rate maps of the audio head (0 for a byte the map does not know).
int32_t NPC_F_PVM_DP_HZXM_SP_AudioCodec(uint8_t ucCodec);
int32_t NPC_F_PVM_DP_HZXM_SP_AudioSampleRate(uint8_t ucCode);
// The video codec of an I-frame or picture head: 13 (H.265) for 3, 19 and 83, else 10 (H.264).
int32_t NPC_F_PVM_DP_HZXM_SP_VideoCodec(uint8_t ucCodec);

#endif
