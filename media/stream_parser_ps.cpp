// PSStream (see media/stream_parser_ps.h). ParseOneFrame reads the pack and the PES header (all
// of it before anything is consumed) and skips the payload; the payload is inspected once it is
// whole, in CheckIfFrameValid: the codec, a key frame's size and rate, and the reassembly of
// large frames. Lengths in PES headers are big-endian.
#include "media/stream_parser_ps.h"

#include <cstring>

#include "media/stream_parser_mpeg4.h"

namespace {

constexpr uint32_t kSigns[] = {0x000001BAu, 0x000001E0u};
// A pack header is 14 bytes and its stuffing.
constexpr int64_t kPackHeader = 14;
// Walking a pack further than this finds no PES packet of a frame: the pack is garbage.
constexpr int64_t kMaxWalk = NPC_D_STREAM_MAX_MISSING;
// The packet length of a PES packet that a frame goes on behind.
constexpr uint32_t kFirstPart = 65532;

uint32_t Be16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

bool StartCode(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// H.264 sizes by pack byte 80.
struct Size {
  uint32_t w, h;
};
constexpr Size kSizes[] = {{704, 576}, {352, 576},  {704, 288},  {352, 288},   {176, 144},   {640, 480},  {320, 240},
                           {480, 480}, {800, 592}, {1024, 768}, {1280, 800}, {1280, 1024}, {1600, 1024}, {1600, 1200}};

void Reject(STREAM_FRAME_INFO* f) {
  f->iType = NPC_D_STREAM_TYPE_OTHER;
  f->qwPayloadLen = 0;
}

}  // namespace

PSStream::PSStream(unsigned char* workBuf)
    : StreamParser(workBuf), m_pReasm(new unsigned char[static_cast<size_t>(NPC_D_STREAM_PS_REASM_SIZE)]) {}

int PSStream::CheckSign(const unsigned& sign) { return sign == kSigns[0] || sign == kSigns[1]; }

int PSStream::CheckIfFrameValid() {
  const int valid = CheckSignPrefix(kSigns, 2);
  if (valid && m_pCurFrame && m_pCurFrame->iType == NPC_D_STREAM_TYPE_VIDEO) InspectVideo(m_pCurFrame);
  return valid;
}

int PSStream::Reset(int flag) {
  if (flag == 2) return 0;
  StreamParser::Reset(flag);
  m_bReassembling = false;
  m_qwReasmLen = 0;
  return 0;
}

int PSStream::ParseOneFrame() {
  unsigned char* const s = m_pReadPos - 4;  // the code's first byte
  const int64_t have = m_qwRemain + 4;      // bytes from there on
  STREAM_FRAME_INFO* f = m_pCurFrame;
  f->pFrameStart = s;
  m_bPack = m_dwSign == kSigns[0];
  m_bKeyPack = false;
  int64_t at = 0;  // the PES packet, from s
  if (m_bPack) {
    if (have < kPackHeader) return 0;
    at = kPackHeader + (s[13] & 7);
    for (;;) {
      if (at > kMaxWalk || (have >= at + 4 && !StartCode(s + at))) {
        Reject(f);  // no code where one must be: the scan goes on behind the pack code
        return 1;
      }
      if (have < at + 6) return 0;
      const unsigned code = s[at + 3];
      if (code == 0xC0 || code == 0xE0) break;
      if (code == 0xBA || code == 0xB9) {
        // Another pack or the end code: this pack holds no frame. Its bytes are passed over.
        Reject(f);
        m_pReadPos = s + at;
        m_qwRemain = have - at;
        return 1;
      }
      if (code == 0xBB || code == 0xBC) m_bKeyPack = true;
      at += 6 + Be16(s + at + 4);
    }
  }
  if (have < at + 9) return 0;
  const int64_t head = at + 9 + s[at + 8];  // the PES header with its data
  if (have < head) return 0;
  m_qwPesAt = at;
  m_dwPesLen = Be16(s + at + 4);
  const int64_t payload = static_cast<int64_t>(m_dwPesLen) - s[at + 8] - 3;
  m_pReadPos = s + head;
  m_qwRemain = have - head;
  f->pPayload = s + head;
  if (m_bPack) f->qwParam1 = 1;
  if (payload < 0) {
    f->iType = NPC_D_STREAM_TYPE_OTHER;
    f->qwFrameLen = 0;
    f->qwPayloadLen = 0;
    return 1;
  }
  f->qwPayloadLen = static_cast<uint64_t>(payload);
  f->qwFrameLen = static_cast<uint64_t>(head + payload);
  m_qwMissing = payload;
  if (s[at + 3] == 0xE0) {
    f->iType = NPC_D_STREAM_TYPE_VIDEO;  // the rest when the payload is whole
    return 1;
  }
  f->iType = NPC_D_STREAM_TYPE_AUDIO;
  f->dwBitsPerSample = 16;
  if (m_iCodec == 4) {
    f->iEncodeType = 14;
    f->dwSamplesPerSec = 8000;
  } else {
    f->iEncodeType = 21;
    f->dwChannels = 1;
    f->dwSamplesPerSec = payload == 288 ? 32000 : 16000;
  }
  return 1;
}

// The first video payload settles the codec: a NAL unit code 00 00 01 61 or 67 before any
// 00 00 01 B0 means H.264, anything else MPEG-4.
void PSStream::SettleCodec(const unsigned char* p, uint64_t n) {
  m_iCodec = 1;
  for (uint64_t i = 0; i + 4 <= n; ++i) {
    if (!StartCode(p + i)) continue;
    if (p[i + 3] == 0x61 || p[i + 3] == 0x67) {
      m_iCodec = 4;
      return;
    }
    if (p[i + 3] == 0xB0) return;
  }
}

// A video record whose payload is whole.
void PSStream::InspectVideo(STREAM_FRAME_INFO* f) {
  if (m_iCodec == 0) SettleCodec(f->pPayload, f->qwPayloadLen);
  f->iEncodeType = m_iCodec;
  if (m_iCodec == 4) f->qwParam2 = 1;
  f->dwSubType = m_bKeyPack ? 0 : 1;
  if (m_bReassembling) {
    Reassemble(f);
    return;
  }
  if (m_bKeyPack) ReadKeyFrame(f);
  if (m_dwPesLen == kFirstPart) {
    // The frame goes on in the next PES packets: it is put back together, and this part is no
    // frame of its own.
    memcpy(m_pReasm.get(), f->pPayload, static_cast<size_t>(f->qwPayloadLen));
    m_qwReasmLen = static_cast<int64_t>(f->qwPayloadLen);
    m_dwReasmWidth = f->dwWidth;
    m_dwReasmHeight = f->dwHeight;
    m_dwReasmRate = f->dwFrameRate;
    m_bReassembling = true;
    f->iType = NPC_D_STREAM_TYPE_OTHER;
    f->qwFrameLen = 0;
  }
}

// A PES packet behind the first part of a large frame: its payload is appended. Byte 14 above 85
// (from the packet's code), or a frame that would not fit the buffer, gives the frame up; the
// payload lengths 65,510, 65,512 and 65,522 say that more follows; any other completes it.
void PSStream::Reassemble(STREAM_FRAME_INFO* f) {
  const unsigned char* pes = f->pFrameStart + m_qwPesAt;
  const uint64_t n = f->qwPayloadLen;
  const bool abandon = (m_qwPesAt + 14 < static_cast<int64_t>(f->qwFrameLen) && pes[14] > 85) ||
                       m_qwReasmLen + static_cast<int64_t>(n) > NPC_D_STREAM_PS_REASM_SIZE;
  if (abandon) {
    m_bReassembling = false;
    m_qwReasmLen = 0;
    f->qwPayloadLen = 0;
    return;
  }
  memcpy(m_pReasm.get() + m_qwReasmLen, f->pPayload, static_cast<size_t>(n));
  m_qwReasmLen += static_cast<int64_t>(n);
  if (n == 65510 || n == 65512 || n == 65522) {
    f->iType = NPC_D_STREAM_TYPE_OTHER;
    f->qwFrameLen = 0;
    return;
  }
  f->pFrameStart = f->pPayload = m_pReasm.get();
  f->qwFrameLen = f->qwPayloadLen = static_cast<uint64_t>(m_qwReasmLen);
  f->dwSubType = 0;
  f->iEncodeType = 1;
  f->dwWidth = m_dwReasmWidth;
  f->dwHeight = m_dwReasmHeight;
  f->dwFrameRate = m_dwReasmRate;
  m_bReassembling = false;
  m_qwReasmLen = 0;
}

// A key frame: H.264 takes its size from pack byte 80 and its rate from byte 81; MPEG-4 its rate
// from byte 81 and its time code, size (and a rate when none is set) from the codes before its
// first picture. Bytes that lie beyond the frame are passed over.
void PSStream::ReadKeyFrame(STREAM_FRAME_INFO* f) {
  const unsigned char* s = f->pFrameStart;
  const bool bytes8081 = m_bPack && f->qwFrameLen >= 82;
  if (m_iCodec == 4) {
    if (bytes8081) {
      if (s[80] < sizeof kSizes / sizeof kSizes[0]) {
        f->dwWidth = kSizes[s[80]].w;
        f->dwHeight = kSizes[s[80]].h;
      }
      f->dwFrameRate = s[81];
    }
    return;
  }
  if (bytes8081) f->dwFrameRate = s[81];
  const unsigned char* p = f->pPayload;
  const uint64_t n = f->qwPayloadLen;
  uint64_t end = n;  // the first picture
  for (uint64_t i = 0; i + 4 <= n; ++i) {
    if (StartCode(p + i) && p[i + 3] == 0xB6) {
      end = i;
      break;
    }
  }
  bool sized = false;
  for (uint64_t i = 0; i + 4 <= end; ++i) {
    if (!StartCode(p + i)) continue;
    const unsigned char* c = p + i;
    const uint64_t left = n - i;
    if (c[3] == 0xB3 && left >= 7) {
      SetTimeCode(f, c);
    } else if ((c[3] == 0x20 || c[3] == 0x21) && !sized) {
      int w = 0, h = 0;
      if (Mpeg4_Analyse(const_cast<unsigned char*>(c), static_cast<int>(end - i), &w, &h, nullptr) == 0) {
        f->dwWidth = static_cast<uint32_t>(w);
        f->dwHeight = static_cast<uint32_t>(h);
        sized = true;
      }
      if (f->dwFrameRate == 0 && left >= 10 && c[4] == 0 && c[5] == 0xCA) f->dwFrameRate = c[9] / 8u;
    }
  }
  if (!sized) {
    f->dwWidth = 352;
    f->dwHeight = 288;
  }
}
