// Headers of the StdStream, NewStream and OldStream formats. Each ParseOneFrame is called with
// the read position right behind the four signature bytes and m_qwRemain bytes readable from
// there; it reads the header only when all of it is there (else returns 0 and consumes
// nothing), consumes it, and sets the record and the count of bytes to skip (m_qwMissing).
//
// A header that names no sound frame (a bad checksum or a length that cannot hold the header)
// becomes a rejected record (type 3, payload length 0) that skips only four bytes, so that the
// scan resumes just behind its signature; a header that is whole but unusable (an extension
// entry running past the extension, an unknown codec) is rejected and skipped whole.
#include "media/stream_parser_formats.h"

namespace {

using Le = StreamParser;

void reject(STREAM_FRAME_INFO* f) {
  f->iType = NPC_D_STREAM_TYPE_OTHER;
  f->qwPayloadLen = 0;
}

// Audio of the 00 00 01 F0 code: encode type, rate code and a 16-bit payload length.
void audioHeader(STREAM_FRAME_INFO* f, const unsigned char* p, bool mapCode10) {
  f->iType = NPC_D_STREAM_TYPE_AUDIO;
  f->iEncodeType = (mapCode10 && p[0] == 10) ? 22 : p[0];
  f->dwChannels = 1;
  StreamParser::AudioInfoOpr(f, p[1]);
  f->qwPayloadLen = Le::Le16(p + 2);
  f->pPayload = const_cast<unsigned char*>(p) + 4;
  f->qwFrameLen = f->qwPayloadLen + 8;
}

constexpr uint32_t kStdSigns[] = {0x44484156u};
constexpr uint32_t kNewSigns[] = {0x000001F0u, 0x000001F1u, 0x000001FAu, 0x000001FBu,
                                  0x000001FCu, 0x000001FDu, 0x000001FEu};
constexpr uint32_t kOldSigns[] = {0x000001F0u, 0x44485054u};

}  // namespace

// --- StdStream ---------------------------------------------------------------------------------

int StdStream::CheckSign(const unsigned& sign) { return sign == kStdSigns[0]; }

int StdStream::CheckIfFrameValid() { return CheckSignPrefix(kStdSigns, 1); }

int StdStream::ParseOneFrame() {
  constexpr int64_t kHead = 20;  // header bytes behind the signature
  if (m_qwRemain < kHead) return 0;
  unsigned char* const h = m_pReadPos - 4;  // byte 0 of the header
  STREAM_FRAME_INFO* f = m_pCurFrame;
  f->pFrameStart = h;

  unsigned sum = 0;
  for (int i = 0; i < 23; ++i) sum += h[i];
  const uint64_t frameLen = Le::Le32(h + 12);
  const uint64_t ext = h[22];
  if ((sum & 0xFF) != h[23] || frameLen < 24 + ext + 8) {
    reject(f);
    f->pPayload = h + 4;
    m_qwMissing = 4;
    return 1;
  }
  if (m_qwRemain < kHead + static_cast<int64_t>(ext)) return 0;  // the extension is read too

  const uint8_t kind = h[4];
  const int32_t seq = static_cast<int32_t>(Le::Le32(h + 8));
  const unsigned char* e = h + 24;
  f->qwFrameLen = frameLen;
  f->pPayload = h + 24 + ext;
  f->qwPayloadLen = frameLen - ext - 32;
  SetPackedTime(f, Le::Le32(h + 16));
  m_pReadPos += kHead;
  m_qwRemain -= kHead;
  m_qwMissing = static_cast<int64_t>(frameLen - 24);

  switch (kind) {
    case 0xF0:
      if (ext < 4) {
        reject(f);
        break;
      }
      f->iType = NPC_D_STREAM_TYPE_AUDIO;
      f->dwChannels = e[1];
      f->iEncodeType = e[2] == 10 ? 22 : e[2];
      AudioInfoOpr(f, e[3]);
      break;
    case 0xFB:
    case 0xFD: {
      f->iType = NPC_D_STREAM_TYPE_VIDEO;
      f->dwSubType = 0;
      if (ext >= 1 && e[0] == 0x72) f->pPayload = h + 28;
      int codec = -1;
      uint64_t i = 0;
      bool overrun = false;
      while (i < ext && !overrun) {
        const unsigned char* x = e + i;
        uint64_t size = 0;
        switch (x[0]) {
          case 0x80:
          case 0x81: size = 4; break;
          case 0x82:
          case 0x88: size = 8; break;
          case 0xFF: size = 16; break;
          default: break;
        }
        if (size == 0) break;  // any other byte ends the walk
        if (size > ext - i) {
          overrun = true;
          break;
        }
        switch (x[0]) {
          case 0x80:
            f->dwWidth = x[2] * 8u;
            f->dwHeight = x[3] * 8u;
            break;
          case 0x81:
            codec = x[2];
            f->dwFrameRate = x[3];
            break;
          case 0x82:
            f->dwWidth = Le::Le16(x + 4);
            f->dwHeight = Le::Le16(x + 6);
            break;
          case 0xFF:
            f->dwWidth = Le::Le16(x + 2);
            f->dwHeight = Le::Le16(x + 4);
            f->dwFrameRate = x[6];
            break;
          default: break;
        }
        i += size;
      }
      if (overrun) {
        reject(f);
        break;
      }
      if (kind == 0xFD) {
        switch (codec) {
          case 1: f->iEncodeType = 1; break;
          case 2: f->iEncodeType = 2; break;
          case 5: f->iEncodeType = 3; break;
          case 8: f->iEncodeType = 4; break;
          default: reject(f); return 1;  // a codec this format does not name
        }
      } else {
        f->iEncodeType = m_iKeyEncodeType;
      }
      m_iKeyEncodeType = f->iEncodeType;
      m_iLastSeq = seq;
      break;
    }
    case 0xFC:
    case 0xFE:
      f->iType = NPC_D_STREAM_TYPE_VIDEO;
      f->dwSubType = kind == 0xFC ? 1 : 2;
      f->iEncodeType = m_iKeyEncodeType;
      if (!CheckSequence(seq, false)) f->qwPayloadLen = 0;
      break;
    default:
      f->iType = NPC_D_STREAM_TYPE_OTHER;
      break;
  }
  return 1;
}

// --- NewStream ---------------------------------------------------------------------------------

int NewStream::CheckSign(const unsigned& sign) {
  return sign == 0x1F0u || sign == 0x1F1u || (sign >= 0x1FAu && sign <= 0x1FEu);
}

int NewStream::CheckIfFrameValid() {
  return CheckSignPrefix(kNewSigns, static_cast<int>(sizeof kNewSigns / sizeof kNewSigns[0]));
}

int NewStream::ParseOneFrame() {
  unsigned char* const p = m_pReadPos;  // header bytes are counted from here
  STREAM_FRAME_INFO* f = m_pCurFrame;
  const unsigned code = m_dwSign & 0xFF;
  f->pFrameStart = p - 4;
  int64_t used = 0;
  bool gap = false;
  switch (code) {
    case 0xF0:
      if (m_qwRemain < 4) return 0;
      audioHeader(f, p, true);
      used = 4;
      break;
    case 0xF1:
      if (m_qwRemain < 12) return 0;
      f->iType = NPC_D_STREAM_TYPE_OTHER;
      if (p[0] == 8) {
        f->qwPayloadLen = Le::Le32(p + 8);
        f->qwFrameLen = f->qwPayloadLen + 16;
        used = 12;
      } else {
        f->qwPayloadLen = 4;
        f->qwFrameLen = 0;
        used = 4;
      }
      f->pPayload = p + used;
      break;
    case 0xFB:
    case 0xFD:
    case 0xFE:
      if (m_qwRemain < 12) return 0;
      f->iType = NPC_D_STREAM_TYPE_VIDEO;
      f->dwSubType = 0;
      f->iEncodeType = code == 0xFB ? 1 : (code == 0xFD ? 4 : 3);
      f->qwParam2 = p[0];
      f->dwFrameRate = p[1] & 0x1F;
      f->qwParam1 = p[1] >> 5;
      f->dwWidth = p[2] * 8u;
      f->dwHeight = p[3] * 8u;
      SetPackedTime(f, Le::Le32(p + 4));
      f->qwPayloadLen = Le::Le24(p + 8);
      f->qwFrameLen = f->qwPayloadLen + 16;
      m_iLastSeq = p[11];
      f->pPayload = p + 12;
      used = 12;
      break;
    case 0xFA:
    case 0xFC:
      if (m_qwRemain < 4) return 0;
      f->iType = NPC_D_STREAM_TYPE_VIDEO;
      f->dwSubType = 1;
      f->iEncodeType = code == 0xFA ? 1 : 4;
      f->qwPayloadLen = Le::Le24(p);
      f->qwFrameLen = f->qwPayloadLen + 8;
      f->pPayload = p + 4;
      used = 4;
      gap = !CheckSequence(p[3], true);
      break;
    default:
      return 0;
  }
  // A frame out of sequence is skipped whole and delivered with payload length 0.
  m_qwMissing = static_cast<int64_t>(f->qwPayloadLen);
  if (gap) f->qwPayloadLen = 0;
  m_pReadPos += used;
  m_qwRemain -= used;
  return 1;
}

// --- OldStream ---------------------------------------------------------------------------------

int OldStream::CheckSign(const unsigned& sign) { return sign == kOldSigns[0] || sign == kOldSigns[1]; }

int OldStream::ParseOneFrame() {
  if (m_qwRemain < 4) return 0;
  unsigned char* const p = m_pReadPos;
  STREAM_FRAME_INFO* f = m_pCurFrame;
  f->pFrameStart = p - 4;
  if (m_dwSign == kOldSigns[0]) {
    audioHeader(f, p, false);
  } else {
    f->iType = NPC_D_STREAM_TYPE_VIDEO;
    f->iEncodeType = 1;
    f->qwPayloadLen = Le::Le32(p);
    f->qwFrameLen = f->qwPayloadLen + 8;
    f->pPayload = p + 4;
  }
  m_qwMissing = static_cast<int64_t>(f->qwPayloadLen);
  m_pReadPos += 4;
  m_qwRemain -= 4;
  return 1;
}

int OldStream::CheckIfFrameValid() {
  const int valid = CheckSignPrefix(kOldSigns, 2);
  if (valid && m_pCurFrame && m_pCurFrame->iType == NPC_D_STREAM_TYPE_VIDEO) InspectVideoPayload(m_pCurFrame);
  return valid;
}

// The payload is whole here (its bytes were skipped). A key frame's codes up to the first
// picture give its time code, frame rate and size; offsets count from each code's first byte,
// and a code whose bytes do not lie inside the payload is passed over.
void OldStream::InspectVideoPayload(STREAM_FRAME_INFO* f) {
  const unsigned char* p = f->pPayload;
  const uint64_t n = f->qwPayloadLen;
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6) {
    f->dwSubType = 1;
    return;
  }
  if (!(n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0x00)) {
    f->qwPayloadLen = 0;
    return;
  }
  f->dwSubType = 0;
  for (uint64_t i = 4; i + 4 <= n;) {
    if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
      ++i;
      continue;
    }
    const unsigned char* c = p + i;
    const uint64_t left = n - i;
    const unsigned code = c[3];
    if (code == 0xB6) break;
    if (code == 0xB3 && left >= 7) {
      SetTimeCode(f, c);
    } else if (code == 0xB2 && left >= 11) {
      unsigned rate = c[10];
      if (rate > 150) rate = rate == 255 ? 1 : 25;
      f->dwFrameRate = rate;
    } else if (code == 0x20 && left >= 6) {
      const unsigned form = c[5];
      if (form == 6) {
        if (left >= 13) {
          f->dwWidth = c[10] * 8u;
          f->dwHeight = c[12] * 2u;
        }
      } else if (form == 4) {
        if (left >= 12) {
          f->dwWidth = c[9] * 4u + c[10] / 64u;
          f->dwHeight = (c[10] & 0x0Fu) * 256u + c[11];
        }
      } else {
        f->dwWidth = 352;
        f->dwHeight = 288;
      }
    }
    i += 4;
  }
}
