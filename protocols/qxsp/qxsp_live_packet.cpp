// The live-view part of the QXSP wire format: request builders, checked answer readers, media
// packet readers, codec mapping, audio conversion and the boundary scan. No module state.
#include "protocols/qxsp/qxsp_live_packet.h"

#include <cstring>

#include "media/adpcm.h"
#include "media/g711.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "runtime/reader.h"

namespace {

// Stores the value little-endian, low byte first: 0x1234 becomes 34 12.
void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Stores the value little-endian over four bytes, so 0x11223344 becomes 44 33 22 11.
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to uint32_t before shifting, so p[3] << 24 with the top bit set stays
// unsigned instead of overflowing a promoted int.
uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The magic as it lies in memory: EE EE FF FF.
constexpr uint8_t kMagic[4] = {0xEE, 0xEE, 0xFF, 0xFF};

// Reads four bytes at p; callers only pass positions with a full head behind them.
bool magicAt(const uint8_t* p) { return memcmp(p, kMagic, sizeof kMagic) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests.

void NPC_F_PVM_QXSP_PutRealplayOpen(uint8_t* p, uint16_t usMsgFuncId, uint32_t dwTransId, uint32_t dwLoginId,
                                    uint16_t usChNo, uint16_t usStreamNo) {
  // The head fills the first 20 bytes, so every body field starts at offset 20. Bytes 20..27 here
  // hold login, channel and stream; p must hold the full REALPLAY_OPEN length.
  NPC_F_PVM_QXSP_PutHead(p, usMsgFuncId, NPC_D_PVM_DP_QXSP_REALPLAY_OPEN_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putU16(p + 24, usChNo);
  putU16(p + 26, usStreamNo);
}

void NPC_F_PVM_QXSP_PutExRealplayOpen(uint8_t* p, uint32_t dwLoginId, uint16_t usChNo, uint16_t usStreamNo,
                                      uint32_t dwMediaConnId) {
  // This request always goes out with transaction id 0 and its last word at offset 32 zeroed, so
  // the body covers offsets 20..35.
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P2_EX_REALPLAY_OPEN, NPC_D_PVM_DP_QXSP_EX_REALPLAY_OPEN_LEN, 0);
  putU32(p + 20, dwLoginId);
  putU16(p + 24, usChNo);
  putU16(p + 26, usStreamNo);
  putU32(p + 28, dwMediaConnId);
  putU32(p + 32, 0);
}

// Unlike the open requests, channel and stream go out here as 32-bit words at offsets 24 and 28.
void NPC_F_PVM_QXSP_PutForceIFrame(uint8_t* p, uint32_t dwLoginId, uint32_t dwChNo, uint32_t dwStreamNo) {
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P2_FORCE_I_FRAME, NPC_D_PVM_DP_QXSP_FORCE_I_FRAME_LEN, 0);
  putU32(p + 20, dwLoginId);
  putU32(p + 24, dwChNo);
  putU32(p + 28, dwStreamNo);
}

void NPC_F_PVM_QXSP_PutCtrlStream(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, uint32_t dwMediaSessionId,
                                  uint32_t dwValue1, uint32_t dwValue2) {
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P2_CTRL_STREAM, NPC_D_PVM_DP_QXSP_CTRL_STREAM_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putU32(p + 24, dwMediaSessionId);
  putU32(p + 28, dwValue1);
  putU32(p + 32, dwValue2);
}

void NPC_F_PVM_QXSP_PutOnlyIFrame(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, uint32_t dwMediaSessionId,
                                  uint32_t dwValue) {
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P2_ONLY_I_FRAME, NPC_D_PVM_DP_QXSP_ONLY_I_FRAME_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putU32(p + 24, dwMediaSessionId);
  putU32(p + 28, dwValue);
}

void NPC_F_PVM_QXSP_PutGetVideoQualityCap(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, uint16_t usChNo,
                                          uint16_t usStreamNo) {
  // The whole message length is cleared first, so any bytes past offset 27 that the head and
  // fields do not write go out as zero.
  memset(p, 0, NPC_D_PVM_DP_QXSP_GET_VIDEO_QUALITY_CAP_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P2_GET_VIDEO_QUALITY_CAP, NPC_D_PVM_DP_QXSP_GET_VIDEO_QUALITY_CAP_LEN,
                         dwTransId);
  putU32(p + 20, dwLoginId);
  putU16(p + 24, usChNo);
  putU16(p + 26, usStreamNo);
}

void NPC_F_PVM_QXSP_PutVideoQualityLevel(uint8_t* p, uint16_t usMsgFuncId, uint32_t dwTransId, uint32_t dwLoginId,
                                         uint16_t usChNo, uint16_t usStreamNo, uint32_t dwLevel) {
  // The function id comes from the caller, so this one layout with the level at offset 28 serves
  // whichever message id is passed.
  NPC_F_PVM_QXSP_PutHead(p, usMsgFuncId, NPC_D_PVM_DP_QXSP_VIDEO_QUALITY_LEVEL_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putU16(p + 24, usChNo);
  putU16(p + 26, usStreamNo);
  putU32(p + 28, dwLevel);
}

// ---------------------------------------------------------------------------------------------
// Answers.

int NPC_F_PVM_QXSP_ReadRealplayOpenResp(const uint8_t* pkt, size_t len, bool bExtended,
                                        NPC_S_PVM_DP_QXSP_REALPLAY_OPEN_RESP* out) {
  // A return of 0 means StartResp rejected the packet. A return of 1 only means it was accepted;
  // bComplete tells whether every field was read.
  if (!NPC_F_PVM_QXSP_StartResp(pkt, len, out)) return 0;
  if (!bExtended) {
    out->bComplete = true;
    return 1;
  }
  // The extended answer adds a media session id at offset 32. If the packet ends before byte 36,
  // r.ok() fails, the id is reset to 0 and bComplete stays false, but 1 is still returned.
  NPC_S_READER r(pkt, len);
  r.seek(32);
  out->dwMediaSessionId = r.u32();
  out->bComplete = r.ok();
  if (!out->bComplete) out->dwMediaSessionId = 0;
  return 1;
}

// The count is cut to 0..8 before the entries are measured, so a device that claims more levels
// than it sends (or more than 8) is judged by what would be copied.
int NPC_F_PVM_QXSP_ReadQualityCapResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_QUALITY_CAP_RESP* out) {
  if (!NPC_F_PVM_QXSP_StartResp(pkt, len, out)) return 0;
  NPC_S_READER r(pkt, len);
  r.seek(28);
  uint32_t count = r.u32();
  // A packet too short for the count returns 1 without setting bComplete.
  if (!r.ok()) return 1;
  if (count > static_cast<uint32_t>(NPC_D_PVM_DP_QXSP_QUALITY_LEVEL_MAX_NUM)) {
    count = NPC_D_PVM_DP_QXSP_QUALITY_LEVEL_MAX_NUM;
  }
  // The product is formed in 64 bits, so a count times the entry length cannot wrap before take
  // checks it against the remaining bytes.
  const uint8_t* entries = r.take(uint64_t{count} * NPC_D_PVM_DP_QXSP_QUALITY_LEVEL_ENTRY_LEN);
  if (!r.ok()) return 1;
  out->iLevelNum = static_cast<int32_t>(count);
  // With a count of 0 the answer carries no entries and pEntries is null rather than a pointer to
  // zero bytes.
  out->pEntries = count ? entries : nullptr;
  out->bComplete = true;
  return 1;
}

int NPC_F_PVM_QXSP_ReadQualityLevelResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_QUALITY_LEVEL_RESP* out) {
  if (!NPC_F_PVM_QXSP_StartResp(pkt, len, out)) return 0;
  NPC_S_READER r(pkt, len);
  r.seek(28);
  // The level is read as signed, so the device may send a negative value; a short packet leaves
  // bComplete unset.
  int32_t level = r.i32();
  if (!r.ok()) return 1;
  out->iLevel = level;
  out->bComplete = true;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Media packets.

int NPC_F_PVM_QXSP_ReadVideoFrame(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_VIDEO_FRAME* out) {
  if (!out) return 0;
  // out is cleared before any check, so every failed call leaves a zeroed frame.
  memset(out, 0, sizeof *out);
  if (!pkt || len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN)) return 0;
  const uint32_t a = getU32(pkt + 20);
  const uint32_t b = getU32(pkt + 24);
  // Word a packs codec in bits 0-3, frame type in bits 4-7, width in bits 8-19 and height in bits
  // 20-31. For example, a = 0x2D050011 gives codec 1, type 1, width 0x500 = 1280 and height 0x2D0
  // = 720.
  out->uiCodec = a & 0x0F;
  out->uiFrameType = (a >> 4) & 0x0F;
  out->uiWidth = (a >> 8) & 0x0FFF;
  out->uiHeight = (a >> 20) & 0x0FFF;
  // Word b holds the frame rate in bits 0-6 (at most 127) and the bit rate in bits 7-21. Bits
  // 22-31 are ignored.
  out->uiFrameRate = b & 0x7F;
  out->uiBitRate = (b >> 7) & 0x7FFF;
  out->dwTimestamp = getU32(pkt + 28);
  // The payload is not copied: pData points into pkt just past the media head, so it lives only as
  // long as pkt.
  out->pData = pkt + NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN;
  out->iDataLen = static_cast<int32_t>(len - NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN);
  return 1;
}

int NPC_F_PVM_QXSP_ReadAudioFrame(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_AUDIO_FRAME* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!pkt || len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN)) return 0;
  const uint32_t a = getU32(pkt + 20);
  out->uiCodec = a & 0x0F;
  // The sample rate is 16 bits wide, in bits 4-19 of word a. The bit rate is a little-endian
  // 16-bit value at bytes 24-25, and the channel count uses only the low two bits of byte 26
  // (0..3).
  out->uiSampleRate = (a >> 4) & 0xFFFF;
  out->uiBitRate = static_cast<uint32_t>(pkt[24] | pkt[25] << 8);
  out->uiChNum = pkt[26] & 0x03;
  out->dwTimestamp = getU32(pkt + 28);
  out->pData = pkt + NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN;
  out->iDataLen = static_cast<int32_t>(len - NPC_D_PVM_DP_QXSP_MEDIA_PACKET_HEAD_LEN);
  return 1;
}

void NPC_F_PVM_QXSP_FillVideoFrameHead(const NPC_S_PVM_DP_QXSP_VIDEO_FRAME& f, NPC_S_MON_MEDIA_FRAME_HEAD* head) {
  memset(head, 0, sizeof *head);
  head->iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
  head->iTimestamp = static_cast<int32_t>(f.dwTimestamp);
  // Device codecs 1..4 map to FIRST..FIRST+3, so codec 3 gives FIRST+2. Any other value falls back
  // to FIRST, the same as codec 1.
  head->iVideoCodecId = (f.uiCodec >= 1 && f.uiCodec <= 4) ? NPC_D_MON_VIDEO_CODEC_FIRST - 1 + static_cast<int32_t>(f.uiCodec)
                                                          : NPC_D_MON_VIDEO_CODEC_FIRST;
  head->iVideoWidth = static_cast<int32_t>(f.uiWidth);
  head->iVideoHeight = static_cast<int32_t>(f.uiHeight);
  head->iVideoBitRate = static_cast<int32_t>(f.uiBitRate);
  head->iVideoFrameRate = static_cast<int32_t>(f.uiFrameRate);
  // Frame types 1..6 pass through unchanged; anything else, 0 included, is reported as type 2.
  head->iVideoFrameType = (f.uiFrameType >= 1 && f.uiFrameType <= 6) ? static_cast<int32_t>(f.uiFrameType) : 2;
}

int NPC_F_PVM_QXSP_AudioConvOfDevCodec(uint32_t uiCodec, int32_t* iCodecIdUp) {
  // Codec 5 and any unlisted value fall to DROP, and the upstream id is still written as 0 when a
  // pointer is given.
  int conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_DROP;
  int32_t id = 0;
  switch (uiCodec) {
    case 1:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_PASS;
      id = NPC_D_MON_AUDIO_CODEC_RAW;
      break;
    case 2:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_ALAW;
      id = NPC_D_MON_AUDIO_CODEC_PCM;
      break;
    case 3:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_ULAW;
      id = NPC_D_MON_AUDIO_CODEC_PCM;
      break;
    case 4:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_ADPCM;
      id = NPC_D_MON_AUDIO_CODEC_PCM;
      break;
    case 6:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_PASS;
      id = NPC_D_MON_AUDIO_CODEC_DEV6;
      break;
    default:
      break;
  }
  if (iCodecIdUp) *iCodecIdUp = id;
  return conv;
}

// This is the same mapping keyed by monitor codec ids; there is no DEV6 case, so that id is
// dropped here.
int NPC_F_PVM_QXSP_AudioConvOfUdpCodec(int32_t iAudioCodecId, int32_t* iCodecIdUp) {
  int conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_DROP;
  int32_t id = 0;
  switch (iAudioCodecId) {
    case NPC_D_MON_AUDIO_CODEC_RAW:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_PASS;
      id = NPC_D_MON_AUDIO_CODEC_RAW;
      break;
    case NPC_D_MON_AUDIO_CODEC_G711A:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_ALAW;
      id = NPC_D_MON_AUDIO_CODEC_PCM;
      break;
    case NPC_D_MON_AUDIO_CODEC_G711U:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_ULAW;
      id = NPC_D_MON_AUDIO_CODEC_PCM;
      break;
    case NPC_D_MON_AUDIO_CODEC_ADPCM:
      conv = NPC_D_PVM_DP_QXSP_AUDIO_CONV_ADPCM;
      id = NPC_D_MON_AUDIO_CODEC_PCM;
      break;
    default:
      break;
  }
  if (iCodecIdUp) *iCodecIdUp = id;
  return conv;
}

int64_t NPC_F_PVM_QXSP_AudioConvOutLen(int conv, int64_t n) {
  // Zero or negative input yields 0 for every conversion, which AudioConvert treats as nothing to
  // do.
  if (n <= 0) return 0;
  switch (conv) {
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_PASS:
      return n;
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_ALAW:
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_ULAW:
      // Each G.711 byte decodes to one 16-bit sample, so n bytes become 2n.
      return 2 * n;
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_ADPCM:
      // Only whole ADPCM blocks count. The integer division discards a trailing partial block, so
      // 2.5 blocks of input size as 2 blocks of samples.
      return n / NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_LEN * (2 * NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_SAMPLES);
    default:
      return 0;
  }
}

// The G.711 decoders take an int count; frames come from packets bounded far below INT32_MAX,
// but the loop keeps each call within an int anyway.
int64_t NPC_F_PVM_QXSP_AudioConvert(int conv, const uint8_t* in, int64_t n, uint8_t* out) {
  // out must hold at least outLen bytes. A DROP conversion, n <= 0 or a null buffer all return 0
  // without writing.
  const int64_t outLen = NPC_F_PVM_QXSP_AudioConvOutLen(conv, n);
  if (outLen <= 0 || !in || !out) return 0;
  auto* pcm = reinterpret_cast<int16_t*>(out);
  switch (conv) {
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_PASS:
      memcpy(out, in, static_cast<size_t>(n));
      return n;
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_ALAW:
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_ULAW: {
      constexpr int64_t kPiece = 1 << 20;
      // Input is fed in pieces of 1,048,576 bytes; one input byte yields one sample, so pcm + off
      // matches in + off. With n = 2,500,000 the calls take 1,048,576, 1,048,576 and 402,848
      // bytes.
      for (int64_t off = 0; off < n; off += kPiece) {
        const int m = static_cast<int>(n - off < kPiece ? n - off : kPiece);
        if (conv == NPC_D_PVM_DP_QXSP_AUDIO_CONV_ALAW) {
          g711a_decode(pcm + off, in + off, m);
        } else {
          g711u_decode(pcm + off, in + off, m);
        }
      }
      return outLen;
    }
    case NPC_D_PVM_DP_QXSP_AUDIO_CONV_ADPCM: {
      const int64_t blocks = n / NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_LEN;
      // Block b reads BLOCK_LEN bytes from b * BLOCK_LEN and writes BLOCK_SAMPLES samples at b *
      // BLOCK_SAMPLES. A trailing partial block is skipped, matching AudioConvOutLen.
      for (int64_t b = 0; b < blocks; ++b) {
        ima_adpcm_decoder(0, in + b * NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_LEN, pcm + b * NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_SAMPLES,
                          NPC_D_PVM_DP_QXSP_ADPCM_BLOCK_SAMPLES, 1);
      }
      return outLen;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Boundary scan.

// A head that can only start a media packet: a media message number, a request or answer flag,
// an encryption byte of 0 or 2 and a length the scan accepts at all.
static bool plausibleMediaHead(const uint8_t* p, int64_t declared) {
  // The message number is little-endian at bytes 8-9. The checks read up to p[16], which the scan
  // guarantees because every scanned position has a full head after it.
  const uint16_t num = static_cast<uint16_t>(p[8] | (p[9] << 8));
  return (num == NPC_D_PVM_DP_QXSP_PE_VIDEO_FRAME || num == NPC_D_PVM_DP_QXSP_PE_AUDIO_FRAME) && p[10] <= 1 &&
         (p[16] == 0 || p[16] == 2) && declared <= NPC_D_PVM_DP_QXSP_RESYNC_MAX_PACKET_LEN;
}

// Positions are measured from the scan position p, never from the start of the buffer, in
// 64-bit arithmetic; a declared length below the head size is no packet at all. A position with
// the magic and a plausible media head starts a packet as soon as the whole packet is buffered:
// a device that pads or corrupts the bytes between packets must not lose the packets themselves.
// Any other position with the magic needs the confirmation of the next magic at p + L, which
// needs p + L + 20 bytes.
NPC_S_PVM_DP_QXSP_RESYNC_RESULT NPC_F_PVM_QXSP_ScanPacketStart(const uint8_t* data, size_t len) {
  constexpr uint64_t kHead = NPC_D_PVM_DP_QXSP_HEAD_LEN;
  // The default answer is NEED_MORE with nothing dropped, which is also what a null or too-short
  // buffer gets.
  NPC_S_PVM_DP_QXSP_RESYNC_RESULT r{NPC_D_PVM_DP_QXSP_RESYNC_NEED_MORE, 0};
  if (!data || len < kHead) return r;
  // Every position up to last has a full head behind it; later bytes are not scanned.
  const uint64_t last = len - kHead;  // the last position scanned
  uint64_t p = 0;
  while (p <= last) {
    // memchr finds candidates by the first magic byte alone, and magicAt then confirms all four.
    const void* hit = memchr(data + p, kMagic[0], static_cast<size_t>(last - p + 1));
    if (!hit) break;
    p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data);
    if (magicAt(data + p)) {
      // The length is read as signed 32-bit, so a value such as 0xFFFFFFF0 becomes -16 and fails
      // the head-size test.
      const int64_t declared = static_cast<int32_t>(getU32(data + p + 4));
      if (declared >= static_cast<int64_t>(kHead)) {
        const uint64_t L = static_cast<uint64_t>(declared);
        if (plausibleMediaHead(data + p, declared)) {
          // Bytes before p are dropped in both cases. FOUND needs the whole packet in the buffer;
          // otherwise the caller waits with the packet start kept.
          r.iResult = p + L <= len ? NPC_D_PVM_DP_QXSP_RESYNC_FOUND : NPC_D_PVM_DP_QXSP_RESYNC_NEED_MORE;
          r.qwDrop = p;
          return r;
        }
        // Without room for the next head the length cannot be confirmed. An oversized claim
        // empties the buffer, while a smaller one keeps from p and waits. With len 100, p 10 and L
        // 80, 10 + 80 + 20 = 110 > 100, so the result is NEED_MORE dropping 10.
        if (p + L + kHead > len) {
          if (declared > NPC_D_PVM_DP_QXSP_RESYNC_MAX_PACKET_LEN) {
            r.iResult = NPC_D_PVM_DP_QXSP_RESYNC_EMPTY;
            r.qwDrop = len;
          } else {
            r.qwDrop = p;
          }
          return r;
        }
        // If no magic sits at p + L, the loop moves on to p + 1 and searches again.
        if (magicAt(data + p + L)) {
          r.iResult = NPC_D_PVM_DP_QXSP_RESYNC_FOUND;
          r.qwDrop = p;
          return r;
        }
      }
    }
    ++p;
  }
  // The result stays NEED_MORE and the unscanned tail is kept, since a magic starting there may be
  // completed by later bytes.
  r.qwDrop = last;  // all but the last 20 bytes
  return r;
}
