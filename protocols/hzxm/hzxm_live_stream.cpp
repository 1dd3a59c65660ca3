// The HZXM elementary-stream reader: one frame at a time off the front of a buffer, and the scan
// for the next frame start after a stream error.
#include "protocols/hzxm/hzxm_live_stream.h"

#include <cstring>

namespace {

uint32_t u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool isStart(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

bool knownType(uint8_t t) { return t >= 0xF9 && t <= 0xFE && t != 0xFB; }

// The head length of a frame of type t (0 for an unknown type); the information frame needs its
// byte 4, so at least 5 bytes must be there for it (0 otherwise, as for too few bytes).
size_t headLen(uint8_t t, const uint8_t* p, size_t len) {
  switch (t) {
    case NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_I:
    case NPC_D_PVM_DP_HZXM_SP_TYPE_PICTURE:
      return 16;
    case NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_P:
    case NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO:
      return 8;
    case NPC_D_PVM_DP_HZXM_SP_TYPE_INFO:
      if (len < 5) return 0;
      return p[4] == 6 ? 24 : 16;
    default:
      return 0;
  }
}

// The data length a whole head declares.
uint64_t dataLen(uint8_t t, const uint8_t* p) {
  switch (t) {
    case NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_I:
    case NPC_D_PVM_DP_HZXM_SP_TYPE_PICTURE:
      return u32le(p + 12);
    case NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_P:
      return u32le(p + 4);
    case NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO:
      return u16le(p + 6);
    default:
      return 0;
  }
}

uint64_t limitOf(uint8_t t) {
  return t == NPC_D_PVM_DP_HZXM_SP_TYPE_PICTURE ? NPC_D_PVM_DP_HZXM_SP_MAX_PICTURE_LEN
                                                 : NPC_D_PVM_DP_HZXM_SP_MAX_VIDEO_LEN;
}

}  // namespace

int32_t NPC_F_PVM_DP_HZXM_SP_AudioCodec(uint8_t c) {
  switch (c) {
    case 10:
      return 22;
    case 14:
      return 21;
    case 15:
      return 20;
    default:
      return 0;
  }
}

int32_t NPC_F_PVM_DP_HZXM_SP_AudioSampleRate(uint8_t c) {
  switch (c) {
    case 2:
      return 8000;
    case 4:
      return 16000;
    case 8:
      return 44100;
    case 9:
      return 48000;
    default:
      return 0;
  }
}

int32_t NPC_F_PVM_DP_HZXM_SP_VideoCodec(uint8_t c) { return c == 3 || c == 19 || c == 83 ? 13 : 10; }

int NPC_F_PVM_DP_HZXM_SP_GetFrameData(const uint8_t* buf, size_t len, NPC_S_PVM_DP_HZXM_SP_FRAME* out) {
  memset(out, 0, sizeof *out);
  if (len < 3) {
    // A front that can no longer become 00 00 01 is an error at once.
    if ((len >= 1 && buf[0] != 0) || (len >= 2 && buf[1] != 0)) return NPC_D_PVM_DP_HZXM_SP_NO_START;
    return NPC_D_PVM_DP_HZXM_SP_NEED_MORE;
  }
  if (!isStart(buf)) return NPC_D_PVM_DP_HZXM_SP_NO_START;
  if (len < 4) return NPC_D_PVM_DP_HZXM_SP_NEED_MORE;
  const uint8_t t = buf[3];
  out->ucType = t;
  if (!knownType(t)) return NPC_D_PVM_DP_HZXM_SP_BAD_TYPE;
  const size_t hl = headLen(t, buf, len);
  if (hl == 0 || len < hl) return NPC_D_PVM_DP_HZXM_SP_NEED_MORE;
  const uint64_t dl = dataLen(t, buf);
  const uint64_t total = hl + dl;
  if (static_cast<uint64_t>(len) < total) {
    // Audio cannot declare more than 65535 bytes; the video kinds have their limits.
    if (t != NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO && dl >= limitOf(t)) return NPC_D_PVM_DP_HZXM_SP_TOO_LONG;
    return NPC_D_PVM_DP_HZXM_SP_NEED_MORE;
  }
  NPC_S_MON_MEDIA_FRAME_HEAD& h = out->tHead;
  switch (t) {
    case NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_I:
    case NPC_D_PVM_DP_HZXM_SP_TYPE_PICTURE:
      h.iMediaType = t == NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_I ? NPC_D_MON_MEDIA_TYPE_VIDEO
                                                             : NPC_D_PVM_DP_HZXM_SP_MEDIA_TYPE_PICTURE;
      h.iVideoCodecId = t == NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_I ? NPC_F_PVM_DP_HZXM_SP_VideoCodec(buf[4]) : 12;
      h.iVideoFrameRate = buf[5] & 0x1F;
      h.iVideoWidth = buf[6] * 8;
      h.iVideoHeight = buf[7] * 8;
      h.iVideoFrameType = NPC_D_MON_VIDEO_FRAME_TYPE_I;
      h.iTimestamp = static_cast<int32_t>(u32le(buf + 8));
      break;
    case NPC_D_PVM_DP_HZXM_SP_TYPE_VIDEO_P:
      h.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
      h.iVideoFrameType = 2;
      break;
    case NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO:
      h.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
      h.iAudioCodecId = NPC_F_PVM_DP_HZXM_SP_AudioCodec(buf[4]);
      h.iAudioSampleRate = NPC_F_PVM_DP_HZXM_SP_AudioSampleRate(buf[5]);
      h.iAudioBitRate = 16;
      h.iAudioChNum = 1;
      break;
    default:
      h.iMediaType = NPC_D_PVM_DP_HZXM_SP_MEDIA_TYPE_INFO;
      break;
  }
  out->pData = buf + hl;
  out->dwDataLen = static_cast<uint32_t>(dl);
  out->qwFrameLen = total;
  return NPC_D_PVM_DP_HZXM_SP_FRAME;
}

int NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(const uint8_t* buf, size_t len, size_t* skip) {
  *skip = 0;
  for (size_t q = 1; q + 3 <= len; ++q) {
    if (!isStart(buf + q)) continue;
    const size_t rest = len - q;
    if (rest < 4) {
      *skip = q;
      return 0;
    }
    const uint8_t t = buf[q + 3];
    if (!knownType(t)) continue;
    const size_t hl = headLen(t, buf + q, rest);
    if (hl == 0 || rest < hl) {
      *skip = q;
      return 0;
    }
    const uint64_t dl = dataLen(t, buf + q);
    if (t != NPC_D_PVM_DP_HZXM_SP_TYPE_AUDIO && dl >= limitOf(t)) continue;
    const uint64_t next = hl + dl;
    if (static_cast<uint64_t>(rest) < next + 3) {
      *skip = q;
      return 0;
    }
    if (isStart(buf + q + next)) {
      *skip = q;
      return 1;
    }
  }
  // No start yet: only the last two bytes can still begin one.
  *skip = len > 2 ? len - 2 : 0;
  return 0;
}
