// The base feeding algorithm of the stream parsers, the record hand-out and the helpers the
// formats share (audio rate codes, sequence gaps, packed times, MPEG-4 time codes).
//
// Buffering. Bytes that must wait for the next piece are held in the working buffer, at an
// offset that is usually 0: after a frame completed from held bytes, the bytes kept behind the
// piece go where they do not overlap that frame (before it when they fit, else after it), so a
// byte is copied once when it is held and the held bytes move to the buffer's start only when
// the next piece would not fit behind them. Every write stays within NPC_D_STREAM_WORK_BUF_SIZE:
// held bytes plus a piece stay below NPC_D_STREAM_HELD_LIMIT, and a piece that reaches it is
// parsed in place after the held bytes are given up.
#include <cstring>

#include "media/stream_parser.h"
#include "runtime/systime.h"

StreamParser::StreamParser(unsigned char* workBuf) : m_pWorkBuf(workBuf) {}

StreamParser::~StreamParser() {
  ReleaseHandedOut();
  if (m_pCurFrame) m_tFrameList.AddToFreeList(m_pCurFrame);
  m_pCurFrame = nullptr;
}

int StreamParser::ParseOneFrame() { return 0; }

int StreamParser::CheckIfFrameValid() { return 1; }

void StreamParser::ReleaseHandedOut() {
  if (m_pLastFrame) m_tFrameList.AddToFreeList(m_pLastFrame);
  m_pLastFrame = nullptr;
}

void StreamParser::QueueCurrent() {
  if (m_pCurFrame) m_tFrameList.AddToDataList(m_pCurFrame);
  m_pCurFrame = nullptr;
}

void StreamParser::Rebase(STREAM_FRAME_INFO* info, int64_t delta) {
  if (!info || delta == 0) return;
  if (info->pFrameStart) info->pFrameStart += delta;
  if (info->pPayload) info->pPayload += delta;
}

void StreamParser::DropHeld() {
  if (m_qwMissing > 0 && m_pCurFrame) {
    m_pCurFrame->qwPayloadLen = 0;
    QueueCurrent();
  }
  m_qwMissing = 0;
  m_qwHeld = 0;
  m_qwHeldOff = 0;
}

void StreamParser::Compact() {
  if (m_qwHeldOff == 0) return;
  memmove(m_pWorkBuf, m_pWorkBuf + m_qwHeldOff, static_cast<size_t>(m_qwHeld));
  if (m_qwMissing > 0) Rebase(m_pCurFrame, -m_qwHeldOff);
  m_qwHeldOff = 0;
}

unsigned char* StreamParser::Keep(unsigned char* src, int64_t n, bool inWorkBuf) {
  if (n <= 0) {
    m_qwHeld = 0;
    m_qwHeldOff = 0;
    return src;
  }
  if (inWorkBuf) {  // already where it must wait
    m_qwHeldOff = src - m_pWorkBuf;
    m_qwHeld = n;
    return src;
  }
  int64_t at;
  if (n <= m_qwBusyLo)
    at = 0;
  else if (m_qwBusyHi + n <= NPC_D_STREAM_WORK_BUF_SIZE)
    at = m_qwBusyHi;
  else {
    m_qwHeld = 0;
    m_qwHeldOff = 0;
    return nullptr;
  }
  memmove(m_pWorkBuf + at, src, static_cast<size_t>(n));
  m_qwHeldOff = at;
  m_qwHeld = n;
  return m_pWorkBuf + at;
}

int StreamParser::ParseData(unsigned char* data, int len) {
  if (!data || len <= 0) return -1;
  const int64_t n = len;
  // Frames of the previous piece are gone now, and so is the one handed out last.
  m_tFrameList.Reset();
  ReleaseHandedOut();
  ResetSign();
  m_qwBusyLo = m_qwBusyHi = 0;
  // Held bytes that would not leave room for the piece are given up; the piece is parsed.
  if (m_qwHeld + n >= NPC_D_STREAM_HELD_LIMIT) DropHeld();
  if (m_qwMissing > 0 && !m_pCurFrame) DropHeld();
  if (m_qwHeld == 0)
    m_qwHeldOff = 0;
  else if (m_qwHeldOff + m_qwHeld + n > NPC_D_STREAM_WORK_BUF_SIZE)
    Compact();

  if (m_qwMissing > 0) {  // a frame waits for the rest of its bytes
    unsigned char* end = m_pWorkBuf + m_qwHeldOff + m_qwHeld;
    if (n < m_qwMissing) {
      memcpy(end, data, static_cast<size_t>(n));
      m_qwHeld += n;
      m_qwMissing -= n;
      return 0;
    }
    const int64_t took = m_qwMissing;
    memcpy(end, data, static_cast<size_t>(took));
    m_qwBusyLo = m_qwHeldOff;
    m_qwBusyHi = m_qwHeldOff + m_qwHeld + took;
    m_qwHeld = 0;
    m_qwHeldOff = 0;
    m_qwMissing = 0;
    m_pReadPos = data + took;
    m_qwRemain = n - took;
    if (!CheckIfFrameValid()) {
      m_pCurFrame->qwPayloadLen = 0;
      m_pReadPos = data;
      m_qwRemain = n;
      ResetSign();
    }
    QueueCurrent();
    return ScanLoop(false);
  }
  if (m_qwHeld > 0) {  // a partial header or the tail of the last piece: scan it with the piece
    unsigned char* start = m_pWorkBuf + m_qwHeldOff;
    memcpy(start + m_qwHeld, data, static_cast<size_t>(n));
    m_pReadPos = start;
    m_qwRemain = m_qwHeld + n;
    m_qwHeld = 0;
    return ScanLoop(true);
  }
  m_pReadPos = data;
  m_qwRemain = n;
  return ScanLoop(false);
}

// The scan over the buffer at m_pReadPos (the piece itself, or the working buffer holding the
// held bytes and the piece). The register's scanned bytes always lie right before the read
// position in this buffer, so whatever is kept for the next call is one run of its bytes.
int StreamParser::ScanLoop(bool inWorkBuf) {
  for (;;) {
    if (m_qwRemain >= 1 && m_qwRemain <= 15) {
      Keep(m_pReadPos - m_iSignBytes, m_qwRemain + m_iSignBytes, inWorkBuf);
      return 0;
    }
    while (!CheckSign(m_dwSign)) {
      if (m_qwRemain <= 0) {
        Keep(m_pReadPos - m_iSignBytes, m_iSignBytes, inWorkBuf);
        return 0;
      }
      ShiftSign();
    }
    unsigned char* const sign = m_pReadPos - 4;
    unsigned char* const end = m_pReadPos + m_qwRemain;
    if (!m_pCurFrame) m_pCurFrame = m_tFrameList.GetFreeNote();
    memset(m_pCurFrame, 0, sizeof *m_pCurFrame);
    m_qwMissing = 0;
    if (!ParseOneFrame()) {
      Keep(sign, end - sign, inWorkBuf);
      return 0;
    }
    ResetSign();
    if (m_qwMissing < 0) m_qwMissing = 0;
    if (m_qwMissing > m_qwRemain) {
      // The frame goes on in the next piece: keep it from its signature on.
      if (m_qwMissing <= NPC_D_STREAM_MAX_MISSING) {
        if (unsigned char* at = Keep(sign, end - sign, inWorkBuf)) {
          Rebase(m_pCurFrame, at - sign);
          m_qwMissing -= m_qwRemain;
          return 0;
        }
      }
      m_pCurFrame->qwPayloadLen = 0;
      m_qwMissing = 0;
      QueueCurrent();
      m_qwHeld = 0;
      m_qwHeldOff = 0;
      return 0;
    }
    unsigned char* const skipped = m_pReadPos;
    m_pReadPos += m_qwMissing;
    m_qwRemain -= m_qwMissing;
    m_qwMissing = 0;
    if (!CheckIfFrameValid()) {
      // No signature behind the frame: reject it and look for one inside it.
      m_pCurFrame->qwPayloadLen = 0;
      m_pReadPos = skipped;
      m_qwRemain = end - skipped;
      ResetSign();
    }
    QueueCurrent();
  }
}

STREAM_FRAME_INFO* StreamParser::GetNextFrame() {
  ReleaseHandedOut();
  m_pLastFrame = m_tFrameList.GetDataNote();
  return m_pLastFrame;
}

STREAM_FRAME_INFO* StreamParser::GetNextKeyFrame() {
  ReleaseHandedOut();
  while (STREAM_FRAME_INFO* f = m_tFrameList.GetDataNote()) {
    if (f->iType == NPC_D_STREAM_TYPE_VIDEO && f->dwSubType == 0 && f->qwPayloadLen > 0) {
      m_pLastFrame = f;
      return f;
    }
    m_tFrameList.AddToFreeList(f);
  }
  return nullptr;
}

int StreamParser::Reset(int flag) {
  if (flag == 2) return 0;
  m_tFrameList.Reset();
  ReleaseHandedOut();
  if (m_pCurFrame) m_tFrameList.AddToFreeList(m_pCurFrame);
  m_pCurFrame = nullptr;
  m_qwHeld = 0;
  m_qwHeldOff = 0;
  m_qwMissing = 0;
  m_iLastSeq = 0;
  m_qwRemain = 0;
  m_pReadPos = nullptr;
  ResetSign();
  return 0;
}

void StreamParser::AudioInfoOpr(STREAM_FRAME_INFO* info, const unsigned char& code) {
  if (!info) return;
  static const uint32_t kRates[] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
  info->dwSamplesPerSec = code < sizeof kRates / sizeof kRates[0] ? kRates[code] : 8000;
  info->dwBitsPerSample = (info->iEncodeType == 7 || info->iEncodeType == 30) ? 8 : 16;
}

int StreamParser::CheckSignPrefix(const uint32_t* signs, int count, int width) {
  for (int k = 1; k <= width && k <= 4; ++k) {
    if (m_qwRemain <= 0) return 1;
    ShiftSign();
    const int shift = 8 * (4 - k);
    const uint32_t got = k == 4 ? m_dwSign : (m_dwSign & ((1u << (8 * k)) - 1));
    bool prefix = false;
    for (int i = 0; i < count && !prefix; ++i) prefix = (signs[i] >> shift) == got;
    if (!prefix) return 0;
  }
  return 1;
}

int StreamParser::CheckSequence(int32_t seq, bool wrap256) {
  const int32_t last = m_iLastSeq;
  m_iLastSeq = seq;
  if (last == 0) return 1;
  if (wrap256 && last == 255 && seq == 0) return 1;
  return seq >= last && static_cast<int64_t>(seq) <= static_cast<int64_t>(last) + 1;
}

void StreamParser::SetPackedTime(STREAM_FRAME_INFO* info, uint32_t packed) {
  info->iSecond = packed & 0x3F;
  info->iMinute = (packed >> 6) & 0x3F;
  info->iHour = (packed >> 12) & 0x1F;
  info->iDay = (packed >> 17) & 0x1F;
  info->iMonth = (packed >> 22) & 0x0F;
  info->iYear = 2000 + (packed >> 26);
  // Frames of one second share the packed value: convert it once.
  if (!m_bStampCached || packed != m_dwPackedCache) {
    m_iStampCache = NPC_F_SYS_TimeParam_To_Timet(static_cast<int>(info->iYear), static_cast<int>(info->iMonth),
                                                 static_cast<int>(info->iDay), static_cast<int>(info->iHour),
                                                 static_cast<int>(info->iMinute), static_cast<int>(info->iSecond));
    m_dwPackedCache = packed;
    m_bStampCached = true;
  }
  info->iTimeStamp = m_iStampCache;
}

void StreamParser::SetTimeCode(STREAM_FRAME_INFO* info, const unsigned char* code) {
  // time_code: hours (5 bits), minutes (6), a marker bit, seconds (6), from byte 4 on.
  const unsigned b4 = code[4], b5 = code[5], b6 = code[6];
  info->iHour = b4 >> 3;
  info->iMinute = ((b4 & 7) << 3) | (b5 >> 5);
  info->iSecond = ((b5 & 0x0F) << 2) | (b6 >> 6);
  info->iTimeStamp = info->iHour * 3600 + info->iMinute * 60 + info->iSecond;
}
