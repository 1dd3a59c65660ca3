// The talk part of the QXSP wire format: start and control requests, the checked readers of the
// start answers, the media heads sent to the device, and the talk audio packer.
#include "protocols/qxsp/qxsp_talk_packet.h"

#include <cstring>
#include <new>

#include "media/g711.h"
#include "protocols/qxsp/qxsp_packet.h"

namespace {

// Builds the talk-session messages for the QXSP protocol and turns talk audio into packets for the
// device. The request builders zero a caller-supplied buffer, write the shared head with
// NPC_F_PVM_QXSP_PutHead and then lay out native-order integer fields from offset 20 onward. The
// answer readers check the length first and then copy fields out at fixed offsets. A caller first
// picks a path with NPC_F_PVM_QXSP_TalkAudioPath and then calls NPC_F_PVM_QXSP_TalkPackAudio with
// that path for each chunk of input. The packer keeps leftover bytes and ADPCM state in the packer
// struct between calls.
void putU32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }
void putI32(uint8_t* p, int32_t v) { memcpy(p, &v, sizeof v); }
void putU16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }
// memcpy reads a possibly unaligned int32 without breaking alignment rules; the bytes are taken in
// host order, the same order the put helpers write.
int32_t i32At(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The PCM order codec and any unknown codec fall to the default and give 0. RAW25 pairs with RAW6
// here, which matches the pass case in NPC_F_PVM_QXSP_TalkAudioPath.
int NPC_F_PVM_QXSP_TalkDevCodecOfOrderCodec(int32_t iAudioCodecId) {
  switch (iAudioCodecId) {
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_RAW:
      return NPC_D_PVM_DP_QXSP_DEV_AUDIO_RAW;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_G711A:
      return NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711A;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_G711U:
      return NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711U;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_RAW25:
      return NPC_D_PVM_DP_QXSP_DEV_AUDIO_RAW6;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Requests.

void NPC_F_PVM_QXSP_PutTalkStart(uint8_t* p, uint32_t dwLoginId, int32_t iTalkChNo) {
  // The buffer must hold at least TALK_START_LEN bytes. Zeroing it first leaves every byte not
  // written below at zero.
  memset(p, 0, NPC_D_PVM_DP_QXSP_TALK_START_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P4_TALK_START, NPC_D_PVM_DP_QXSP_TALK_START_LEN, 0);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iTalkChNo);
}

void NPC_F_PVM_QXSP_PutTalkStartEx(uint8_t* p, uint32_t dwLoginId, int32_t iTalkChNo,
                                   const NPC_S_PVM_DP_QXSP_TALK_EX_FORMAT& f) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_TALK_START_EX_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P4_TALK_START_EX, NPC_D_PVM_DP_QXSP_TALK_START_EX_LEN, 0);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iTalkChNo);
  // The nine format fields follow the login id and channel as consecutive int32s, from offset 28
  // through offset 60.
  putI32(p + 28, f.iAudioCodecId);
  putI32(p + 32, f.iAudioBitRate);
  putI32(p + 36, f.iAudioSampleRate);
  putI32(p + 40, f.iAudioChNum);
  putI32(p + 44, f.iVideoCodecId);
  putI32(p + 48, f.iVideoWidth);
  putI32(p + 52, f.iVideoHeight);
  putI32(p + 56, f.iVideoBitRate);
  putI32(p + 60, f.iLastField);
}

void NPC_F_PVM_QXSP_PutTalkV2StartFixed(uint8_t* p, uint32_t dwLoginId, int32_t iTalkChNo, int32_t iTalkMode,
                                        int32_t n) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_TALK_V2_START_FIXED_LEN);
  // Only the fixed part is zeroed and filled, but the head length counts n more bytes. The caller
  // must append n bytes of payload right after the fixed part; for example, n = 100 gives a head
  // length of FIXED_LEN + 100.
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P4_TALK_V2_START, NPC_D_PVM_DP_QXSP_TALK_V2_START_FIXED_LEN + n, 0);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iTalkChNo);
  putI32(p + 28, iTalkMode);
  putI32(p + 32, n);
}

void NPC_F_PVM_QXSP_PutTalkCtrlEx(uint8_t* p, uint32_t dwLoginId, int32_t iChNo, int32_t iMediaType,
                                  int32_t iCtrlType) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_TALK_CTRL_EX_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P4_TALK_CTRL_EX, NPC_D_PVM_DP_QXSP_TALK_CTRL_EX_LEN, 0);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iChNo);
  putI32(p + 28, iMediaType);
  putI32(p + 32, iCtrlType);
}

// ---------------------------------------------------------------------------------------------
// Answers.

int NPC_F_PVM_QXSP_ReadTalkStartResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TALK_AUDIO_FORMAT* out) {
  // A null out returns 0 and writes nothing. Otherwise out is zeroed before the length check, so a
  // short or null packet leaves an all-zero format and returns 0.
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!pkt || len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_TALK_START_RESP_LEN)) return 0;
  out->iCodecId = i32At(pkt + 28);
  out->iBitRate = i32At(pkt + 32);
  out->iSampleRate = i32At(pkt + 36);
  out->iChNum = i32At(pkt + 40);
  return 1;
}

int NPC_F_PVM_QXSP_ReadTalkStartExResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TALK_DEV_FORMAT* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!pkt || len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_TALK_START_EX_RESP_LEN)) return 0;
  // The raw format bytes are kept as they arrived, next to the decoded fields. The int at offset
  // 84, between the channel count and the video codec, is not decoded.
  memcpy(out->ucRaw, pkt + NPC_D_PVM_DP_QXSP_TALK_FORMAT_AT, NPC_D_PVM_DP_QXSP_TALK_FORMAT_LEN);
  out->iAudioCodecId = i32At(pkt + 68);
  out->iAudioBitRate = i32At(pkt + 72);
  out->iAudioSampleRate = i32At(pkt + 76);
  out->iAudioChNum = i32At(pkt + 80);
  out->iVideoCodecId = i32At(pkt + 88);
  out->iVideoWidth = i32At(pkt + 92);
  out->iVideoHeight = i32At(pkt + 96);
  out->iVideoBitRate = i32At(pkt + 100);
  out->iVideoFrameRate = i32At(pkt + 104);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Media heads.

void NPC_F_PVM_QXSP_PutTalkAudioHead(uint8_t* p, int32_t iCodecId, int32_t iSampleRate, int32_t iBitRate,
                                     int32_t iChNum, uint32_t dwTimestamp, int32_t n) {
  // The 32 in the length covers the head and the fields, which end with the timestamp at bytes 28
  // to 31; n payload bytes follow.
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_PE_AUDIO_FRAME, 32 + n, 0);
  // The codec goes in bits 0 to 3, the sample rate in bits 4 to 19 and the constant 16 from bit
  // 20. For example, codec 2 at 8000 Hz gives 2 + 128000 + 16777216 = 16905218.
  const uint32_t fields = (static_cast<uint32_t>(iCodecId) & 0xFu) | (static_cast<uint32_t>(iSampleRate) & 0xFFFFu) << 4 |
                          uint32_t{16} << 20;
  putU32(p + 20, fields);
  putU16(p + 24, static_cast<uint16_t>(iBitRate));
  // Only the low two bits of the channel count survive, so 4 channels would be written as 0.
  putU16(p + 26, static_cast<uint16_t>(static_cast<uint32_t>(iChNum) & 0x3u));
  putU32(p + 28, dwTimestamp);
}

void NPC_F_PVM_QXSP_PutTalkVideoHead(uint8_t* p, int32_t iCodecId, int32_t iFrameType, int32_t iWidth,
                                     int32_t iHeight, int32_t iFrameRate, int32_t iBitRate, uint32_t dwTimestamp,
                                     int32_t n) {
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_PE_VIDEO_FRAME, 32 + n, 0);
  // Width and height each get 12 bits, so values up to 4095 fit: 1920 by 1080 goes in unchanged,
  // but 4096 would wrap to 0.
  const uint32_t a = (static_cast<uint32_t>(iCodecId) & 0xFu) | (static_cast<uint32_t>(iFrameType) & 0xFu) << 4 |
                     (static_cast<uint32_t>(iWidth) & 0xFFFu) << 8 | (static_cast<uint32_t>(iHeight) & 0xFFFu) << 20;
  // The frame rate gets 7 bits (at most 127) and the bit rate gets 15 bits (at most 32767).
  const uint32_t b = (static_cast<uint32_t>(iFrameRate) & 0x7Fu) | (static_cast<uint32_t>(iBitRate) & 0x7FFFu) << 7;
  putU32(p + 20, a);
  putU32(p + 24, b);
  putU32(p + 28, dwTimestamp);
}

// ---------------------------------------------------------------------------------------------
// The packer.

int NPC_F_PVM_QXSP_TalkAudioPath(int32_t iOrderCodec, int32_t iDevCodec, int* drop) {
  // The path stays NONE whenever a drop reason is set. Only the PCM order codec has more than one
  // matching device codec, because it is encoded on the way out. The G711U match takes the ULAW
  // path, which cuts the audio into pieces instead of passing it straight through.
  int why = NPC_D_PVM_DP_QXSP_TALK_DROP_NONE;
  int path = NPC_D_PVM_DP_QXSP_TALK_PATH_NONE;
  switch (iOrderCodec) {
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_RAW:
      if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_RAW) path = NPC_D_PVM_DP_QXSP_TALK_PATH_PASS;
      else why = NPC_D_PVM_DP_QXSP_TALK_DROP_NO_ACC;
      break;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_G711A:
      if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711A) path = NPC_D_PVM_DP_QXSP_TALK_PATH_PASS;
      else why = NPC_D_PVM_DP_QXSP_TALK_DROP_DEV_CODEC;
      break;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_G711U:
      if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711U) path = NPC_D_PVM_DP_QXSP_TALK_PATH_ULAW;
      else why = NPC_D_PVM_DP_QXSP_TALK_DROP_NO_PCMU;
      break;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_RAW25:
      if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_RAW6) path = NPC_D_PVM_DP_QXSP_TALK_PATH_PASS;
      else why = NPC_D_PVM_DP_QXSP_TALK_DROP_DEV_CODEC;
      break;
    case NPC_D_PVM_DP_QXSP_TALK_CODEC_PCM:
      if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711A) path = NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ALAW;
      else if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_G711U) path = NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ULAW;
      else if (iDevCodec == NPC_D_PVM_DP_QXSP_DEV_AUDIO_ADPCM) path = NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ADPCM;
      else why = NPC_D_PVM_DP_QXSP_TALK_DROP_DEV_CODEC;
      break;
    default:
      why = NPC_D_PVM_DP_QXSP_TALK_DROP_ORDER_CODEC;
      break;
  }
  // drop may be null when the caller does not need the reason.
  if (drop) *drop = why;
  return path;
}

int NPC_F_PVM_QXSP_TalkPackAudio(NPC_S_PVM_DP_QXSP_TALK_PACKER* pk, int iPath, const uint8_t* data, int64_t n,
                                 std::vector<uint8_t>* out, std::vector<int>* lens) {
  // Bad arguments return 0 before the outputs are cleared. An empty input (n == 0) is accepted
  // even with null data.
  if (!pk || !out || !lens || n < 0 || (n > 0 && !data)) return 0;
  out->clear();
  lens->clear();
  if (iPath == NPC_D_PVM_DP_QXSP_TALK_PATH_NONE) return 0;
  try {
    if (iPath == NPC_D_PVM_DP_QXSP_TALK_PATH_PASS) {
      // Passed unchanged: nothing is collected.
      if (pk->iPath != iPath) pk->tSendBuf.clear();
      pk->iPath = iPath;
      // An empty chunk still records the path, so a later path change is still seen.
      if (n == 0) return 0;
      out->assign(data, data + n);
      lens->push_back(static_cast<int>(n));
      return 1;
    }
    if (pk->iPath != iPath) pk->tSendBuf.clear();
    pk->iPath = iPath;
    std::vector<uint8_t>& buf = pk->tSendBuf;
    // New input goes after the bytes left over from earlier calls, so a piece can span two calls.
    buf.insert(buf.end(), data, data + n);
    size_t used = 0;
    switch (iPath) {
      case NPC_D_PVM_DP_QXSP_TALK_PATH_ULAW: {
        const size_t piece = NPC_D_PVM_DP_QXSP_TALK_G711U_PIECE;
        // Only whole pieces go out, and the remainder waits for more input. For example, were the
        // piece 160 bytes, 400 buffered bytes would give two pieces and leave 80.
        for (; buf.size() - used >= piece; used += piece) {
          out->insert(out->end(), buf.begin() + static_cast<long>(used), buf.begin() + static_cast<long>(used + piece));
          lens->push_back(static_cast<int>(piece));
        }
        break;
      }
      case NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ALAW:
      case NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ULAW: {
        const size_t piece = NPC_D_PVM_DP_QXSP_TALK_G711_PCM_PIECE;
        // Each PCM piece is copied into this array before encoding, so PCM_PIECE bytes must fit in
        // OUT_PIECE int16 samples.
        int16_t samples[NPC_D_PVM_DP_QXSP_TALK_G711_OUT_PIECE];
        for (; buf.size() - used >= piece; used += piece) {
          memcpy(samples, buf.data() + used, piece);
          const size_t at = out->size();
          // The output grows by one encoded piece of OUT_PIECE bytes, and the encoder writes into
          // that new space in place.
          out->resize(at + NPC_D_PVM_DP_QXSP_TALK_G711_OUT_PIECE);
          if (iPath == NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ALAW) {
            g711a_encode(out->data() + at, samples, NPC_D_PVM_DP_QXSP_TALK_G711_OUT_PIECE);
          } else {
            g711u_encode(out->data() + at, samples, NPC_D_PVM_DP_QXSP_TALK_G711_OUT_PIECE);
          }
          lens->push_back(NPC_D_PVM_DP_QXSP_TALK_G711_OUT_PIECE);
        }
        break;
      }
      case NPC_D_PVM_DP_QXSP_TALK_PATH_PCM_ADPCM: {
        // Every whole block of this order goes out in one packet.
        const size_t block = NPC_D_PVM_DP_QXSP_TALK_ADPCM_PCM_BLOCK;
        int16_t samples[NPC_D_PVM_DP_QXSP_TALK_ADPCM_SAMPLES];
        for (; buf.size() - used >= block; used += block) {
          memcpy(samples, buf.data() + used, block);
          const size_t at = out->size();
          out->resize(at + NPC_D_PVM_DP_QXSP_TALK_ADPCM_BLOCK);
          // The encoder state in pk->tAdpcm carries over from block to block and from call to
          // call, so the stream continues across packets.
          ima_adpcm_encoder(0, 0, &pk->tAdpcm, samples, out->data() + at, NPC_D_PVM_DP_QXSP_TALK_ADPCM_SAMPLES, 1);
        }
        // Unlike the other paths, all the ADPCM blocks from one call are reported as a single
        // length.
        if (!out->empty()) lens->push_back(static_cast<int>(out->size()));
        break;
      }
      default:
        break;
    }
    // Only the consumed prefix is removed, so the partial tail stays for the next call.
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(used));
  } catch (const std::bad_alloc&) {
    // After an allocation failure the packer is reset and both outputs are emptied, so the caller
    // sees -1 with no partial packets.
    pk->Reset();
    out->clear();
    lens->clear();
    return -1;
  }
  // The result is the number of packets in lens: one per piece on the G711 paths, and at most one
  // on the ADPCM path.
  return static_cast<int>(lens->size());
}
