// The container cutter: input ring, head and media record parsing, the frame buffer.
//
// Everything read from the input is checked before use: the head's media offset must lie
// between the end of the head and both the file size and the input buffer's size (so the index
// copy has a length of zero or more and the head can be buffered whole), and a record's head
// word bounds its payload to 10 MiB, so a record always fits the input buffer. Sizes are
// computed in 64 bits.
#include "media/vuru_cut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/log.h"
#include "runtime/reader.h"
#include "runtime/thread.h"

namespace {

// The ring's smallest capacity once it is first allocated; later growth doubles it or jumps
// straight to what is needed.
constexpr uint64_t kRingMin = 64 * 1024;
// A record never gets a frame buffer smaller than this, so the many small records that follow a
// first one reuse one allocation.
constexpr uint64_t kFrameRoomMin = 1024 * 1024;  // the frame buffer's first size
// The prefix put in front of video of codecs 1 and 4, and the pattern NPC_VURU_FrameKind looks
// for.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Copies n bytes from offset off of the buffered input (off + n <= fill) into dst.
void ringPeek(const NPC_S_VURU_CUTTER* c, uint64_t off, void* dst, uint64_t n) {
  // A zero-length copy returns before the modulo below, which needs a nonzero capacity.
  if (n == 0) return;
  // off counts from the oldest buffered byte; a copy that runs past the ring's end continues at
  // its start. Example: cap 100, head 90, off 5, n 10 copies bytes 95..99 and then 0..4.
  const uint64_t start = (c->qwHead + off) % c->qwCap;
  const uint64_t first = std::min(n, c->qwCap - start);
  memcpy(dst, c->pRing + start, static_cast<size_t>(first));
  if (first < n) memcpy(static_cast<uint8_t*>(dst) + first, c->pRing, static_cast<size_t>(n - first));
}

void ringConsume(NPC_S_VURU_CUTTER* c, uint64_t n) {
  c->qwFill -= n;
  // An emptied ring starts over at offset 0, so the next input is written in one piece where it
  // can be.
  c->qwHead = c->qwFill == 0 ? 0 : (c->qwHead + n) % c->qwCap;
}

// Grows the ring to hold need bytes (need <= the input buffer's size), keeping its content.
bool ringReserve(NPC_S_VURU_CUTTER* c, uint64_t need) {
  if (need <= c->qwCap) return true;
  // Example: cap 64 KiB and need 70 KiB give 128 KiB. The cap at the input buffer's size never
  // falls below need, because Input refuses more than that first.
  const uint64_t cap = std::min<uint64_t>(std::max({need, c->qwCap * 2, kRingMin}), NPC_D_VURU_INPUT_BUF_LEN);
  auto* ring = NPC_F_THREAD_TEST_ShouldFail("NPC_VURU_CUT_Input malloc")
                   ? nullptr
                   : static_cast<uint8_t*>(malloc(static_cast<size_t>(cap)));
  if (!ring) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_CUT_Input malloc fail.", 2);
    return false;
  }
  // The content is copied out in order, so the new ring starts at offset 0 and qwHead is reset to
  // match. On a failed allocation the old ring stays as it was.
  if (c->qwFill) ringPeek(c, 0, ring, c->qwFill);
  free(c->pRing);
  c->pRing = ring;
  c->qwCap = cap;
  c->qwHead = 0;
  return true;
}

// Makes room in the frame buffer for n bytes of data and the zero behind them.
bool frameReserve(NPC_S_VURU_CUTTER* c, uint64_t n) {
  // The extra byte is the zero written behind the data. The old frame is not kept: each record
  // rewrites the whole buffer.
  if (n + 1 <= c->qwFrameRoom) return true;
  const uint64_t room = std::max(n + 1, kFrameRoomMin);
  auto* buf = NPC_F_THREAD_TEST_ShouldFail("NPC_VURU_CUT_Step malloc")
                  ? nullptr
                  : static_cast<uint8_t*>(malloc(static_cast<size_t>(sizeof(NPC_S_VURU_MFRAME) + room)));
  if (!buf) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_CUT_Step malloc fail.", 2);
    return false;
  }
  free(c->pFrameBuf);
  c->pFrameBuf = buf;
  c->qwFrameRoom = room;
  return true;
}

// The failed state is sticky: every later NPC_VURU_CUT_Step repeats iFailCode without reading
// input.
int fail(NPC_S_VURU_CUTTER* c, int code, int* out) {
  c->iState = NPC_D_VURU_STATE_FAILED;
  c->iFailCode = code;
  if (out) *out = code;
  return NPC_D_VURU_CUT_FAIL;
}

// State 0: the head and the index area.
int stepHead(NPC_S_VURU_CUTTER* c, int* code) {
  // The first 16 bytes hold the magic, version, file size and media offset. The offset is checked
  // here, before the step waits for the whole index area.
  if (c->qwFill < 16) return NPC_D_VURU_CUT_NEED_MORE;
  uint8_t first[16];
  ringPeek(c, 0, first, sizeof first);
  NPC_S_READER r(first, sizeof first);
  const uint8_t* magic = r.take(4);
  r.skip(4);
  const uint32_t fileSize = r.u32();
  const uint32_t mediaOffset = r.u32();
  if (memcmp(magic, "VURU", 4) != 0) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_CUT_Step magic fail.", 2);
    return fail(c, NPC_D_VURU_EVENT_BAD_HEAD, code);
  }
  // At least 64 keeps the index length from underflowing. At most the input buffer's size makes
  // the wait at the next check finite, since Input never buffers more than that.
  if (mediaOffset < NPC_D_VURU_HEAD_LEN || mediaOffset > fileSize ||
      static_cast<int64_t>(mediaOffset) > NPC_D_VURU_INPUT_BUF_LEN) {
    NPC_F_LOG_SR_WriteLogF("NPC_VURU_CUT_Step media offset %u fail.", mediaOffset);
    return fail(c, NPC_D_VURU_EVENT_BAD_HEAD, code);
  }
  if (c->qwFill < mediaOffset) return NPC_D_VURU_CUT_NEED_MORE;

  uint8_t head[NPC_D_VURU_HEAD_LEN];
  ringPeek(c, 0, head, sizeof head);
  NPC_S_READER h(head, sizeof head);
  NPC_S_VURU_FILE_HEAD& t = c->tHead;
  h.bytes(t.sMagic, 4);
  t.dwVersion = h.u32();
  t.dwFileSize = h.u32();
  t.dwMediaOffset = h.u32();
  t.dwDuration = h.u32();
  t.ucVideoFlag = h.u8();
  h.bytes(t.ucReserved1, 3);
  NPC_VURU_GetVideoDesc(h.take(20), &t.tVideoDesc);
  t.ucAudioFlag = h.u8();
  h.bytes(t.ucReserved2, 3);
  NPC_VURU_GetAudioDesc(h.take(16), &t.tAudioDesc);

  // Example: media offset 100 gives a 36-byte index area; offset 64 gives an empty one.
  const uint32_t indexLen = mediaOffset - NPC_D_VURU_HEAD_LEN;
  auto* index = NPC_F_THREAD_TEST_ShouldFail("NPC_VURU_CUT_Step malloc")
                    ? nullptr
                    : static_cast<uint8_t*>(malloc(static_cast<size_t>(indexLen) + 1));
  if (!index) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_CUT_Step malloc fail.", 2);
    return fail(c, NPC_D_VURU_EVENT_NO_MEMORY, code);
  }
  ringPeek(c, NPC_D_VURU_HEAD_LEN, index, indexLen);
  index[indexLen] = 0;
  free(c->pIndex);
  c->pIndex = index;
  c->dwIndexLen = indexLen;
  ringConsume(c, mediaOffset);
  c->qwReadPos = mediaOffset;
  // A container whose media offset equals its file size holds no records and ends at once.
  c->iState = c->qwReadPos >= fileSize ? NPC_D_VURU_STATE_END : NPC_D_VURU_STATE_MEDIA;
  return NPC_D_VURU_CUT_HEAD;
}

// States 1 and 2: one media record into the frame buffer.
int stepRecord(NPC_S_VURU_CUTTER* c, int* code) {
  if (c->qwFill < NPC_D_VURU_PLAIN_HEAD_LEN) return NPC_D_VURU_CUT_NEED_MORE;
  // Sized for the longest record head (video, 28 bytes); only the first 8 are read until the kind
  // is known.
  uint8_t rec[NPC_D_VURU_VIDEO_HEAD_LEN];
  ringPeek(c, 0, rec, NPC_D_VURU_PLAIN_HEAD_LEN);
  NPC_S_READER r(rec, NPC_D_VURU_PLAIN_HEAD_LEN);
  const uint32_t word = r.u32();
  const uint32_t time = r.u32();
  // This bounds the payload to 0x2800003 >> 2 = 10 MiB, so a whole record always fits the input
  // buffer and the wait below ends.
  if (word > NPC_D_VURU_MAX_HEAD_WORD) {
    NPC_F_LOG_SR_WriteLogF("NPC_VURU_CUT_Step head word 0x%X fail.", word);
    return fail(c, NPC_D_VURU_EVENT_BAD_RECORD, code);
  }
  const uint32_t kind = word & 3;
  // Example: word 0x1002 gives kind 2 (video) and a payload of 0x400 = 1024 bytes, with a 28-byte
  // head, so 1052 bytes must be buffered.
  const uint64_t payload = word >> 2;
  const uint64_t headLen = kind == NPC_D_VURU_KIND_VIDEO   ? NPC_D_VURU_VIDEO_HEAD_LEN
                           : kind == NPC_D_VURU_KIND_AUDIO ? NPC_D_VURU_AUDIO_HEAD_LEN
                                                           : NPC_D_VURU_PLAIN_HEAD_LEN;
  if (c->qwFill < headLen + payload) return NPC_D_VURU_CUT_NEED_MORE;

  // The description goes in first: the prefix rule reads the current video codec.
  NPC_S_VURU_VIDEO_DESC video = c->tVideoDesc;
  NPC_S_VURU_AUDIO_DESC audio = c->tAudioDesc;
  if (headLen > NPC_D_VURU_PLAIN_HEAD_LEN) {
    ringPeek(c, NPC_D_VURU_PLAIN_HEAD_LEN, rec + NPC_D_VURU_PLAIN_HEAD_LEN, headLen - NPC_D_VURU_PLAIN_HEAD_LEN);
    if (kind == NPC_D_VURU_KIND_VIDEO)
      NPC_VURU_GetVideoDesc(rec + NPC_D_VURU_PLAIN_HEAD_LEN, &video);
    else
      NPC_VURU_GetAudioDesc(rec + NPC_D_VURU_PLAIN_HEAD_LEN, &audio);
  }
  const bool isAudio = kind == NPC_D_VURU_KIND_AUDIO;
  // Bit 0 clear means kind 0 or 2; audio (kind 3) and kind 1 are never prefixed. A kind-0 record
  // follows the codec of the last video description.
  const bool prefix = (word & 1) == 0 && (video.dwCodecId == 1 || video.dwCodecId == 4);
  const uint64_t dataLen = payload + (prefix ? sizeof kStartCode : 0);
  // On failure the record stays in the ring unconsumed.
  if (!frameReserve(c, dataLen)) return fail(c, NPC_D_VURU_EVENT_NO_MEMORY, code);
  // The descriptions are stored only after the frame buffer is secured, so a failed step leaves
  // the current ones untouched.
  c->tVideoDesc = video;
  c->tAudioDesc = audio;

  auto* f = reinterpret_cast<NPC_S_VURU_MFRAME*>(c->pFrameBuf);
  uint8_t* data = c->pFrameBuf + sizeof(NPC_S_VURU_MFRAME);
  if (prefix) memcpy(data, kStartCode, sizeof kStartCode);
  ringPeek(c, headLen, data + (prefix ? sizeof kStartCode : 0), payload);
  data[dataLen] = 0;
  // Zeroing leaves the description of the other kind and iFrameKind of audio at zero.
  memset(f, 0, sizeof *f);
  f->iAudioFlag = isAudio ? 1 : 0;
  f->iTime = static_cast<int32_t>(time);
  if (isAudio) {
    f->tAudioDesc = audio;
  } else {
    f->tVideoDesc = video;
    // The kind is read from the data with its prefix. Example: codec 4 and a 1024-byte payload
    // give 1028 bytes starting 00 00 00 01.
    f->iFrameKind = NPC_VURU_FrameKind(video.dwCodecId, data, static_cast<int64_t>(dataLen));
  }
  f->pData = data;
  f->iDataLen = static_cast<int32_t>(dataLen);

  ringConsume(c, headLen + payload);
  c->qwReadPos += headLen + payload;
  // A record that crosses the file size is still delivered; bytes buffered behind the end stay in
  // the ring.
  if (c->qwReadPos >= c->tHead.dwFileSize) c->iState = NPC_D_VURU_STATE_END;
  return NPC_D_VURU_CUT_FRAME;
}

}  // namespace

void NPC_VURU_CUT_Reset(NPC_S_VURU_CUTTER* c) {
  if (!c) return;
  free(c->pRing);
  free(c->pIndex);
  free(c->pFrameBuf);
  *c = NPC_S_VURU_CUTTER();
}

int NPC_VURU_CUT_Input(NPC_S_VURU_CUTTER* c, const void* data, int64_t len) {
  if (!c || len < 0 || (len > 0 && !data)) return NPC_D_VURU_ERR_ARG;
  const uint64_t n = static_cast<uint64_t>(len);
  // Written as a subtraction so that fill + n cannot overflow; fill never exceeds the input
  // buffer's size.
  if (n > static_cast<uint64_t>(NPC_D_VURU_INPUT_BUF_LEN) - c->qwFill) return NPC_D_VURU_ERR_NO_ROOM;
  // An empty input returns before the ring is reserved, so the capacity may still be zero.
  if (n == 0) return NPC_D_VURU_OK;
  if (!ringReserve(c, c->qwFill + n)) return NPC_D_VURU_ERR_NO_ROOM;
  // New bytes go behind the buffered ones and wrap at the ring's end, as in ringPeek.
  const uint64_t tail = (c->qwHead + c->qwFill) % c->qwCap;
  const uint64_t first = std::min(n, c->qwCap - tail);
  memcpy(c->pRing + tail, data, static_cast<size_t>(first));
  if (first < n) memcpy(c->pRing, static_cast<const uint8_t*>(data) + first, static_cast<size_t>(n - first));
  c->qwFill += n;
  return NPC_D_VURU_OK;
}

int NPC_VURU_CUT_Step(NPC_S_VURU_CUTTER* c, int* code) {
  // c must not be null; unlike Reset and Input, Step does not check it.
  if (code) *code = 0;
  switch (c->iState) {
    case NPC_D_VURU_STATE_HEAD:
      return stepHead(c, code);
    case NPC_D_VURU_STATE_MEDIA:
      return stepRecord(c, code);
    case NPC_D_VURU_STATE_END:
      return NPC_D_VURU_CUT_END;
    default:
      if (code) *code = c->iFailCode;
      return NPC_D_VURU_CUT_FAIL;
  }
}

NPC_S_VURU_MFRAME* NPC_VURU_CUT_Frame(NPC_S_VURU_CUTTER* c) {
  // The frame stays valid only until the next record step, which overwrites it or, when it grows
  // the buffer, frees it.
  return c->pFrameBuf ? reinterpret_cast<NPC_S_VURU_MFRAME*>(c->pFrameBuf) : nullptr;
}

int32_t NPC_VURU_FrameKind(uint32_t codecId, const uint8_t* data, int64_t len) {
  if (codecId != 1 && codecId != 4) return 0;
  if (len < 4 || memcmp(data, kStartCode, sizeof kStartCode) != 0) return -1;
  // Example: 00 00 00 01 41 gives 0x41 & 0x1F = 1, so 2; 00 00 00 01 65 gives 5, so 1; exactly
  // four bytes give 1.
  return len > 4 && (data[4] & 0x1F) == 1 ? 2 : 1;
}

void NPC_VURU_Put32(uint8_t* p, uint32_t v) {
  // Example: 0x12345678 is written as 78 56 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void NPC_VURU_PutVideoDesc(uint8_t* out, const NPC_S_VURU_VIDEO_DESC& d) {
  // The codec id, then the 16 parameter bytes unchanged: 20 bytes, matching NPC_VURU_GetVideoDesc.
  NPC_VURU_Put32(out, d.dwCodecId);
  memcpy(out + 4, d.ucParam, sizeof d.ucParam);
}

void NPC_VURU_PutAudioDesc(uint8_t* out, const NPC_S_VURU_AUDIO_DESC& d) {
  NPC_VURU_Put32(out, d.dwCodecId);
  NPC_VURU_Put32(out + 4, d.dwValue);
  NPC_VURU_Put32(out + 8, d.dwSamplesPerSec);
  NPC_VURU_Put32(out + 12, d.dwChannels);
}

void NPC_VURU_GetVideoDesc(const uint8_t* in, NPC_S_VURU_VIDEO_DESC* d) {
  // Reads the same 20-byte form NPC_VURU_PutVideoDesc writes.
  NPC_S_READER r(in, 20);
  d->dwCodecId = r.u32();
  r.bytes(d->ucParam, sizeof d->ucParam);
}

void NPC_VURU_GetAudioDesc(const uint8_t* in, NPC_S_VURU_AUDIO_DESC* d) {
  // Field order as NPC_VURU_PutAudioDesc writes it: codec, value, samples per second, channels.
  NPC_S_READER r(in, 16);
  d->dwCodecId = r.u32();
  d->dwValue = r.u32();
  d->dwSamplesPerSec = r.u32();
  d->dwChannels = r.u32();
}
