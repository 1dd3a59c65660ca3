// RwStream and ShStream (see media/stream_parser_rw.h).
//
// RwStream positions. While a piece is scanned, positions count from the piece's first byte;
// negative positions lie in the carried bytes, which end right where the piece begins (the open
// record from its first byte, or the last bytes scanned). A record that began in the carried
// bytes and closes inside the piece is made whole by copying the piece's bytes up to its end
// behind the carried ones; a record that began in the piece and closes there points into the
// piece. Whatever a back-walk or a code check reads lies between the earliest byte still
// available and the piece's end, so nothing is read outside the two buffers.
//
// Every write into the working buffer stays below NPC_D_STREAM_WORK_BUF_SIZE: a record longer
// than 528,196 bytes is dropped, and carried bytes go only where no queued record's bytes lie.
#include "media/stream_parser_rw.h"

#include <algorithm>
#include <cstring>

#include "media/stream_parser_mpeg4.h"
#include "runtime/systime.h"

namespace {

constexpr int64_t kBufSize = NPC_D_STREAM_WORK_BUF_SIZE;
// The longest record carried or handed out.
constexpr int64_t kMaxRecord = NPC_D_STREAM_HELD_LIMIT - 1;
// How far in front of a picture its key-frame headers may begin.
constexpr int64_t kBackWalk = 60;
// An AVI record may be preceded by a 42-byte header opening with this tag.
constexpr int64_t kTagDistance = 42;
constexpr unsigned char kTag[8] = {0x44, 0x61, 0x68, 0x75, 0x61, 0x5F, 0x5A, 0x48};
// Bytes kept without an open record: enough for a picture code cut by the piece's end, the
// back-walk in front of it and a tag in front of that.
constexpr int64_t kLookback = 112;
// The inner mode appends at most this much at once.
constexpr int64_t kAppendChunk = 65536;
// An ShStream video block always carries this many payload bytes.
constexpr uint64_t kBlockPayload = 1024;

// Year, month and day of a count of days since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int64_t* year, int64_t* month, int64_t* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// The date fields and the time stamp.
void CopyTime(STREAM_FRAME_INFO* to, const STREAM_FRAME_INFO& from) {
  to->iYear = from.iYear;
  to->iMonth = from.iMonth;
  to->iDay = from.iDay;
  to->iHour = from.iHour;
  to->iMinute = from.iMinute;
  to->iSecond = from.iSecond;
  to->iTimeStamp = from.iTimeStamp;
}

}  // namespace

// --- RwStream ----------------------------------------------------------------------------------

RwStream::RwStream(unsigned char* workBuf, MPEGTYPE type, const STREAM_FRAME_INFO* tmpl)
    : StreamParser(workBuf), m_eType(type) {
  if (tmpl) m_tTemplate = *tmpl;
}

void RwStream::GetShFrameInfo(const STREAM_FRAME_INFO* info) {
  if (info) m_tTemplate = *info;
}

void RwStream::AddFrameInfo(const STREAM_FRAME_INFO* info) {
  if (!info) return;
  STREAM_FRAME_INFO* f = m_tFrameList.GetFreeNote();
  *f = *info;
  m_tFrameList.AddToDataList(f);
}

void RwStream::DropQueued() {
  m_tFrameList.Reset();
  ReleaseHandedOut();
  m_qwQueuedLo = m_qwQueuedHi = 0;
}

void RwStream::NoteQueued(const unsigned char* p, int64_t len) {
  if (p < m_pWorkBuf || p >= m_pWorkBuf + kBufSize) return;
  const int64_t lo = p - m_pWorkBuf;
  if (m_qwQueuedHi <= m_qwQueuedLo) {
    m_qwQueuedLo = lo;
    m_qwQueuedHi = lo + len;
  } else {
    m_qwQueuedLo = std::min(m_qwQueuedLo, lo);
    m_qwQueuedHi = std::max(m_qwQueuedHi, lo + len);
  }
}

int64_t RwStream::PlaceFor(int64_t len) const {
  if (m_qwQueuedHi <= m_qwQueuedLo || len <= m_qwQueuedLo) return 0;
  if (m_qwQueuedHi + len <= kBufSize) return m_qwQueuedHi;
  return -1;
}

void RwStream::DropOpen() {
  if (m_pCurFrame) m_tFrameList.AddToFreeList(m_pCurFrame);
  m_pCurFrame = nullptr;
}

void RwStream::ReSet(int flag) {
  if (flag == 1) {
    DropQueued();
    if (m_qwCarryOff > 0 && m_qwCarryLen > 0) memmove(m_pWorkBuf, m_pWorkBuf + m_qwCarryOff, static_cast<size_t>(m_qwCarryLen));
    m_qwCarryOff = 0;
    return;
  }
  DropOpen();
  m_qwCarryLen = 0;
  m_iPending = 0;
  m_qwCarryOff = m_qwQueuedHi > m_qwQueuedLo ? m_qwQueuedHi : 0;
}

int RwStream::Reset(int flag) {
  if (flag == 2) return 0;
  StreamParser::Reset(flag);
  m_qwCarryOff = m_qwCarryLen = 0;
  m_iPending = 0;
  m_qwQueuedLo = m_qwQueuedHi = 0;
  return 0;
}

int RwStream::ParseData(unsigned char* data, int len) {
  if (!data || len <= 0) return -1;
  if (m_eType != MPEGTYPE_SH) {
    // Frames of the previous piece are gone now; the carried bytes move to the buffer's start
    // only when the piece might not fit behind them.
    DropQueued();
    const int64_t n = len;
    if (m_qwCarryOff > 0 && m_qwCarryOff + m_qwCarryLen + n > kBufSize) {
      memmove(m_pWorkBuf, m_pWorkBuf + m_qwCarryOff, static_cast<size_t>(m_qwCarryLen));
      m_qwCarryOff = 0;
    }
    m_qwAppended = 0;
    ScanPiece(data, n);
    CarryInPlace();
    return 0;
  }
  // The inner mode: every byte goes behind the carried ones, and the queued frames stay.
  for (int64_t done = 0; done < len;) {
    const int64_t n = std::min<int64_t>(kAppendChunk, len - done);
    if (m_qwCarryOff + m_qwCarryLen + n > kBufSize) {
      // No room left: the frames not fetched by now are given up, and an open record that
      // cannot grow by n bytes is longer than any record kept.
      DropQueued();
      if (m_qwCarryLen + n > kBufSize) {
        DropOpen();
        const int64_t keep = std::min(kLookback, m_qwCarryLen);
        m_qwCarryOff += m_qwCarryLen - keep;
        m_qwCarryLen = keep;
      }
      memmove(m_pWorkBuf, m_pWorkBuf + m_qwCarryOff, static_cast<size_t>(m_qwCarryLen));
      m_qwCarryOff = 0;
    }
    unsigned char* in = m_pWorkBuf + m_qwCarryOff + m_qwCarryLen;
    memcpy(in, data + done, static_cast<size_t>(n));
    m_qwAppended = n;
    ScanPiece(in, n);
    CarryAppended();
    done += n;
  }
  return 0;
}

void RwStream::ScanPiece(unsigned char* in, int64_t n) {
  m_pIn = in;
  m_qwIn = n;
  m_pCarryEnd = m_pWorkBuf + m_qwCarryOff + m_qwCarryLen;
  if (m_pCurFrame) m_qwOpenPos = -m_qwCarryLen;
  // Codes that begin in the carried bytes and end in the piece.
  int64_t p = -m_iPending;
  for (; p < 0 && p + 3 < n; ++p) {
    const unsigned char b0 = ByteAt(p), b1 = ByteAt(p + 1), b2 = ByteAt(p + 2), b3 = ByteAt(p + 3);
    if (b0 == 0 && b1 == 0 && b2 == 1 && (b3 == 0xB6 || b3 == 0xF0 || b3 == 0xF1)) {
      OnCode(p, b3 == 0xB6 ? kPicture : (b3 == 0xF0 ? kAudio : kData));
      p += 3;
    } else if (m_eType == MPEGTYPE_AVI && b0 == '0' && b1 == '1' && b2 == 'w' && b3 == 'b') {
      OnCode(p, kAviAudio);
      p += 3;
    }
  }
  if (p + 3 < n) ScanInPlace(std::max<int64_t>(p, 0));
  else m_iPending = static_cast<int>(std::max<int64_t>(0, n - std::max(p, n - 3)));
}

// The scan inside the piece: a code has 01 (00 00 01 xx) or 'w' ("01wb") as its third byte, so
// the scan jumps from one such byte to the next.
void RwStream::ScanInPlace(int64_t p) {
  const int64_t n = m_qwIn;
  const unsigned char* in = m_pIn;
  const bool avi = m_eType == MPEGTYPE_AVI;
  // The next position j >= from (j <= n - 2, so that the code's fourth byte is there) holding b.
  auto find = [&](int b, int64_t from) -> int64_t {
    if (from > n - 2) return n;
    const void* r = memchr(in + from, b, static_cast<size_t>(n - 1 - from));
    return r ? static_cast<const unsigned char*>(r) - in : n;
  };
  int64_t nextOne = -1, nextW = -1;
  while (p + 3 < n) {
    const int64_t from = p + 2;
    if (nextOne < from) nextOne = find(0x01, from);
    if (avi && nextW < from) nextW = find('w', from);
    const int64_t j = avi ? std::min(nextOne, nextW) : nextOne;
    if (j > n - 2) {
      p = n - 3;
      break;
    }
    const int64_t q = j - 2;
    const unsigned char* c = in + q;
    if (j == nextOne && c[0] == 0 && c[1] == 0 && (c[3] == 0xB6 || c[3] == 0xF0 || c[3] == 0xF1)) {
      OnCode(q, c[3] == 0xB6 ? kPicture : (c[3] == 0xF0 ? kAudio : kData));
      p = q + 4;
    } else if (avi && j == nextW && c[0] == '0' && c[1] == '1' && c[3] == 'b') {
      OnCode(q, kAviAudio);
      p = q + 4;
    } else {
      p = q + 1;
    }
  }
  m_iPending = static_cast<int>(std::max<int64_t>(0, n - std::max(p, n - 3)));
}

bool RwStream::HeaderAt(int64_t pos) const {
  if (ByteAt(pos) != 0 || ByteAt(pos + 1) != 0 || ByteAt(pos + 2) != 1) return false;
  const unsigned char c = ByteAt(pos + 3);
  return c == 0x00 || c == 0x01 || c == 0xB0 || c == 0x20;
}

void RwStream::OnCode(int64_t pos, Code code) {
  // A new record never begins before the open record's code ends, nor before the earliest byte
  // still available.
  const int64_t bound = m_pCurFrame ? m_qwOpenPos + m_qwOpenCodeOff + 4 : -m_qwCarryLen;
  int64_t first = pos;
  bool key = false;
  if (code == kPicture) {
    for (int64_t k = std::max(pos - kBackWalk, bound); k + 4 <= pos; ++k) {
      if (HeaderAt(k)) {
        first = k;
        key = true;
        break;
      }
    }
  }
  int64_t start = first;
  if (m_eType == MPEGTYPE_AVI && start - kTagDistance >= bound) {
    bool tag = true;
    for (int i = 0; i < 8 && tag; ++i) tag = ByteAt(start - kTagDistance + i) == kTag[i];
    if (tag) start -= kTagDistance;
  }
  CloseOpen(start);

  STREAM_FRAME_INFO* f = m_tFrameList.GetFreeNote();
  memset(f, 0, sizeof *f);
  if (code == kPicture) {
    f->iType = NPC_D_STREAM_TYPE_VIDEO;
    f->iEncodeType = 1;
    f->dwSubType = key ? 0 : 1;
    if (key && m_eType == MPEGTYPE_SH) {
      // The block the picture code arrived in gives its time, size and frame rate.
      CopyTime(f, m_tTemplate);
      f->dwWidth = m_tTemplate.dwWidth;
      f->dwHeight = m_tTemplate.dwHeight;
      f->dwFrameRate = m_tTemplate.dwFrameRate;
      f->qwParam1 = 2;
    }
  } else {
    f->iType = code == kData ? NPC_D_STREAM_TYPE_OTHER : NPC_D_STREAM_TYPE_AUDIO;
  }
  m_pCurFrame = f;
  m_eOpenCode = code;
  m_qwOpenPos = start;
  m_qwOpenCodeOff = pos - start;
  m_qwOpenPayOff = first - start;
}

void RwStream::CloseOpen(int64_t end) {
  if (!m_pCurFrame) return;
  STREAM_FRAME_INFO* f = m_pCurFrame;
  m_pCurFrame = nullptr;
  const int64_t len = end - m_qwOpenPos;
  unsigned char* start = nullptr;
  if (len <= kMaxRecord) {
    if (m_qwOpenPos >= 0) {
      start = m_pIn + m_qwOpenPos;
    } else {
      // It began in the carried bytes: the piece's bytes up to its end go behind them.
      const int64_t carryEndOff = m_pCarryEnd - m_pWorkBuf;
      if (end > m_qwAppended && carryEndOff + end <= kBufSize) {
        memcpy(m_pCarryEnd + m_qwAppended, m_pIn + m_qwAppended, static_cast<size_t>(end - m_qwAppended));
        m_qwAppended = end;
      }
      if (end <= m_qwAppended) start = m_pCarryEnd + m_qwOpenPos;
    }
  }
  if (start && CheckIfIFrame(f, start, len)) {
    NoteQueued(start, len);
    m_tFrameList.AddToDataList(f);
  } else {
    m_tFrameList.AddToFreeList(f);
  }
}

void RwStream::CarryInPlace() {
  if (m_pCurFrame) {
    const int64_t len = m_qwIn - m_qwOpenPos;
    if (len <= kMaxRecord) {
      if (m_qwOpenPos >= 0) {
        const int64_t at = PlaceFor(len);
        if (at >= 0) {
          memmove(m_pWorkBuf + at, m_pIn + m_qwOpenPos, static_cast<size_t>(len));
          m_qwCarryOff = at;
          m_qwCarryLen = len;
          return;
        }
      } else {
        // It began in the carried bytes (and the piece's first m_qwAppended bytes lie behind
        // them already): the rest of the piece goes there too, or, when the buffer ends first,
        // the record moves to the buffer's start unless a queued record's bytes lie there.
        int64_t startOff = (m_pCarryEnd - m_pWorkBuf) + m_qwOpenPos;
        const int64_t there = m_qwAppended - m_qwOpenPos;
        bool fits = startOff + len <= kBufSize;
        if (!fits && (m_qwQueuedHi <= m_qwQueuedLo || len <= m_qwQueuedLo)) {
          memmove(m_pWorkBuf, m_pWorkBuf + startOff, static_cast<size_t>(there));
          startOff = 0;
          fits = true;
        }
        if (fits) {
          memcpy(m_pWorkBuf + startOff + there, m_pIn + m_qwAppended, static_cast<size_t>(m_qwIn - m_qwAppended));
          m_qwCarryOff = startOff;
          m_qwCarryLen = len;
          return;
        }
      }
    }
    DropOpen();
  }
  KeepLookback();
}

void RwStream::KeepLookback() {
  const int64_t keep = std::min(kLookback, m_qwCarryLen + m_qwIn);
  unsigned char tail[kLookback];
  for (int64_t i = 0; i < keep; ++i) tail[i] = ByteAt(m_qwIn - keep + i);
  int64_t at = PlaceFor(keep);
  if (at < 0) {
    at = 0;
    m_iPending = 0;
    m_qwCarryLen = 0;
  } else {
    m_qwCarryLen = keep;
  }
  memcpy(m_pWorkBuf + at, tail, static_cast<size_t>(m_qwCarryLen));
  m_qwCarryOff = at;
}

void RwStream::CarryAppended() {
  const int64_t endOff = (m_pCarryEnd - m_pWorkBuf) + m_qwIn;
  if (m_pCurFrame) {
    const int64_t len = m_qwIn - m_qwOpenPos;
    if (len <= kMaxRecord) {
      m_qwCarryOff = endOff - len;
      m_qwCarryLen = len;
      return;
    }
    DropOpen();
  }
  const int64_t keep = std::min(kLookback, m_qwCarryLen + m_qwIn);
  m_qwCarryOff = endOff - keep;
  m_qwCarryLen = keep;
}

int RwStream::CheckIfIFrame(STREAM_FRAME_INFO* f, unsigned char* start, int64_t len) {
  f->pFrameStart = start;
  f->qwFrameLen = static_cast<uint64_t>(len);
  unsigned char* const code = start + m_qwOpenCodeOff;
  const int64_t avail = len - m_qwOpenCodeOff;  // bytes from the code on, at least its 4
  switch (m_eOpenCode) {
    case kPicture:
      f->pPayload = start + m_qwOpenPayOff;
      f->qwPayloadLen = static_cast<uint64_t>(len - m_qwOpenPayOff);
      if (f->dwSubType == 0) {
        if (m_eType == MPEGTYPE_RAW) {
          ReadKeyFrame(f, start, len);
        } else if (m_eType == MPEGTYPE_AVI) {
          f->dwWidth = m_tTemplate.dwWidth;
          f->dwHeight = m_tTemplate.dwHeight;
          f->dwFrameRate = m_tTemplate.dwFrameRate;
        }
      }
      return 1;
    case kAudio:
    case kAviAudio: {
      if (avail < 8) return 0;
      int64_t size;
      if (m_eType == MPEGTYPE_AVI) {
        // A chunk: its size is at bytes 4-5, and a chunk of 31 bytes or less is no audio frame.
        size = Le16(code + 4);
        if (size <= 31) return 0;
        f->iEncodeType = 31;
        f->dwBitsPerSample = m_tTemplate.dwBitsPerSample;
        f->dwSamplesPerSec = m_tTemplate.dwSamplesPerSec;
      } else {
        size = Le16(code + 6);
        f->iEncodeType = code[4];
        AudioInfoOpr(f, code[5]);
      }
      if (size > avail - 8) return 0;  // the payload would run past the record
      f->dwChannels = 1;
      f->pPayload = code + 8;
      f->qwPayloadLen = static_cast<uint64_t>(size);
      return 1;
    }
    case kData: {
      if (avail < 6) return 0;
      const unsigned kind = code[4], flag = code[5];
      f->dwSubType = kind;
      f->qwParam2 = flag;
      if ((kind == 1 || kind == 2) && flag) {
        if (avail < 12) return 0;
        f->qwParam1 = Le16(code + 6);
        f->dwWidth = Le16(code + 8) * 16u;
        f->dwHeight = Le16(code + 10) * 16u;
        f->pPayload = code + 12;
        f->qwPayloadLen = static_cast<uint64_t>(avail - 12);
      } else if (kind == 6 && flag) {
        if (avail < 17) return 0;
        f->iYear = Le16(code + 6);
        f->iMonth = Le16(code + 8);
        f->dwWidth = Le16(code + 10);
        f->dwHeight = Le16(code + 12);
        f->iHour = code[14];
        f->iMinute = code[15];
        f->iSecond = code[16];
        f->pPayload = start;
        f->qwPayloadLen = static_cast<uint64_t>(len);
      } else {
        f->qwParam2 = 0;
        f->pPayload = code + 4;
        f->qwPayloadLen = 2;
      }
      return 1;
    }
  }
  return 0;
}

// A raw key frame: the codes from its first header up to the picture give its time code, frame
// rate and size. Offsets count from each code's first byte; a code whose bytes lie beyond the
// record is passed over.
void RwStream::ReadKeyFrame(STREAM_FRAME_INFO* f, unsigned char* start, int64_t len) {
  unsigned char* const head = start + m_qwOpenPayOff;
  const int64_t upTo = m_qwOpenCodeOff - m_qwOpenPayOff;  // header bytes before the picture
  const int64_t have = len - m_qwOpenPayOff;
  bool skipUserData = false;
  for (int64_t i = 0; i + 4 <= upTo;) {
    if (!(head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1)) {
      ++i;
      continue;
    }
    const unsigned char* c = head + i;
    const int64_t left = have - i;
    if (c[3] == 0xB3) {
      if (left >= 7) SetTimeCode(f, c);
    } else if (c[3] == 0xB2) {
      if (!skipUserData && left >= 11) {
        unsigned rate = c[10];
        if (rate > 150) rate = rate == 255 ? 1 : 25;
        f->dwFrameRate = rate;
      }
    } else if (c[3] == 0x20 && left >= 7) {
      if (c[5] == 0xC8 && c[6] == 0x88) {
        if (left >= 12) {
          const uint32_t num = (c[7] & 0x7Fu) * 512u + c[8] * 2u + c[9] / 128u;
          const uint32_t den = (c[9] & 0x1Fu) * 1024u + c[10] * 4u + c[11] / 64u;
          if (den != 0) f->dwFrameRate = num / den;  // a divisor of 0 leaves the rate unset
        }
      } else if (c[4] == 0) {
        if (c[5] == 0x86 && left >= 9) {
          uint32_t rate = ((c[6] * 65536u + c[7] * 256u + c[8]) / 4u) & 0xFFFFu;
          if (rate > 30) rate = 25;
          f->dwFrameRate = rate;
        } else if (c[5] == 0xCA && left >= 10) {
          f->dwFrameRate = c[9] / 8u;
          skipUserData = true;
        } else if (c[5] == 0xC8 && c[6] == 0x08 && left >= 10 && c[7] == 0x80) {
          f->dwFrameRate = ((c[8] * 2u) & 0x1Fu) + c[9] / 128u;
        }
      }
    }
    i += 4;
  }
  int w = 0, h = 0;
  if (Mpeg4_Analyse(head, static_cast<int>(upTo), &w, &h, nullptr) == 0) {
    f->dwWidth = static_cast<uint32_t>(w);
    f->dwHeight = static_cast<uint32_t>(h);
  } else {
    f->dwWidth = 352;
    f->dwHeight = 288;
  }
}

// --- ShStream ----------------------------------------------------------------------------------

ShStream::ShStream(unsigned char* workBuf) : StreamParser(pScanBuf.get()), m_tInner(workBuf, MPEGTYPE_SH) {}

int ShStream::CheckSign(const unsigned& sign) { return sign == 0x1F0u || sign == 0x1F2u; }

int ShStream::CheckIfFrameValid() {
  static constexpr uint32_t kSigns[] = {0x1F0u, 0x1F2u};
  return CheckSignPrefix(kSigns, 2);
}

int ShStream::ParseOneFrame() {
  if (m_qwRemain < 12) return 0;
  unsigned char* const p = m_pReadPos;
  STREAM_FRAME_INFO* f = m_pCurFrame;
  f->pFrameStart = p - 4;
  if ((m_dwSign & 0xFF) == 0xF0) {
    f->iType = NPC_D_STREAM_TYPE_AUDIO;
    f->iEncodeType = p[0];
    f->dwChannels = 1;
    AudioInfoOpr(f, p[1]);
    f->qwPayloadLen = Le16(p + 2);
  } else {
    f->iType = NPC_D_STREAM_TYPE_VIDEO;
    f->iEncodeType = 1;
    f->dwFrameRate = p[1] / 8u;
    f->dwWidth = ((p[3] * 256u + p[2]) * 2u) & 0x3F0u;
    f->dwHeight = (p[3] * 8u) & 0x7F0u;
    SetBlockTime(f, Le32(p + 4));
    f->qwParam1 = Le32(p + 8);
    f->qwPayloadLen = kBlockPayload;
  }
  f->pPayload = p + 12;
  f->qwFrameLen = f->qwPayloadLen + 16;
  m_qwMissing = static_cast<int64_t>(f->qwPayloadLen);
  m_pReadPos += 12;
  m_qwRemain -= 12;
  return 1;
}

// The block's UTC time broken down into the date fields, which mktime then reads as local time
// for the time stamp. Blocks of one second share the value: it is converted once.
void ShStream::SetBlockTime(STREAM_FRAME_INFO* f, uint32_t utc) {
  if (!m_bTimeCached || utc != m_dwCachedUtc) {
    STREAM_FRAME_INFO& t = m_tCachedTime;
    const int64_t secs = utc % 86400;
    CivilFromDays(utc / 86400, &t.iYear, &t.iMonth, &t.iDay);
    t.iHour = secs / 3600;
    t.iMinute = secs / 60 % 60;
    t.iSecond = secs % 60;
    t.iTimeStamp = NPC_F_SYS_TimeParam_To_Timet(static_cast<int>(t.iYear), static_cast<int>(t.iMonth),
                                                static_cast<int>(t.iDay), static_cast<int>(t.iHour),
                                                static_cast<int>(t.iMinute), static_cast<int>(t.iSecond));
    m_dwCachedUtc = utc;
    m_bTimeCached = true;
  }
  CopyTime(f, m_tCachedTime);
}

int ShStream::ParseData(unsigned char* data, int len) {
  if (!data || len <= 0) return -1;
  // The inner parser's frames of the previous piece are gone; its open frame moves to the start.
  m_tInner.ReSet(1);
  const int r = StreamParser::ParseData(data, len);
  while (STREAM_FRAME_INFO* f = m_tFrameList.GetDataNote()) {
    PassOn(f);
    m_tFrameList.AddToFreeList(f);
  }
  return r;
}

// One block to the inner parser. Video blocks must come in number order: the first block (no
// number yet) starts afresh; a lower number starts afresh with the next block; a gap, or a block
// the base rejected, drops the frame being cut.
void ShStream::PassOn(STREAM_FRAME_INFO* b) {
  if (b->iType == NPC_D_STREAM_TYPE_AUDIO) {
    if (b->qwPayloadLen)
      m_tInner.AddFrameInfo(b);
    else
      m_tInner.ReSet(0);
    return;
  }
  if (b->qwPayloadLen == 0) {
    m_tInner.ReSet(0);
    return;
  }
  const uint32_t num = static_cast<uint32_t>(b->qwParam1);
  if (m_dwLastBlock == 0) {
    m_tInner.ReSet(0);
  } else if (num < m_dwLastBlock) {
    m_tInner.ReSet(0);
    m_dwLastBlock = 0;
    return;
  } else if (static_cast<uint64_t>(num) > static_cast<uint64_t>(m_dwLastBlock) + 1) {
    // The number is taken, so that the blocks after the gap are in order again.
    m_tInner.ReSet(0);
    m_dwLastBlock = num;
    return;
  }
  m_dwLastBlock = num;
  m_tInner.GetShFrameInfo(b);
  m_tInner.ParseData(b->pPayload, static_cast<int>(kBlockPayload));
}

STREAM_FRAME_INFO* ShStream::GetNextFrame() {
  STREAM_FRAME_INFO* f = m_tInner.GetNextFrame();
  if (!f) m_tInner.ReSet(1);
  return f;
}

STREAM_FRAME_INFO* ShStream::GetNextKeyFrame() { return m_tInner.GetNextKeyFrame(); }

int ShStream::Reset(int flag) {
  if (flag == 2) return 0;
  StreamParser::Reset(flag);
  m_tInner.Reset(flag);
  m_dwLastBlock = 0;
  return 0;
}
