// AutoStreamParser (see media/stream_parser_auto.h).
//
// Recognition scans a block byte by byte with a 32-bit register and notes what it finds: MPEG-4
// pictures (counted), program-stream packs, 00 00 01 F0 audio, ShStream video blocks, NewStream
// frames, 44 48 41 56 headers, an AVI file, an ASF header. Every check reads only bytes of the
// block. Past the first 51,200 bytes the first frame code found ends the scan; an AVI file or an
// ASF stream's first media type ends it at once. The parser is then chosen in a fixed order.
#include "media/stream_parser_auto.h"

#include <climits>
#include <cstring>

#include "media/stream_parser_asf.h"
#include "media/stream_parser_formats.h"
#include "media/stream_parser_ps.h"
#include "media/stream_parser_rw.h"

namespace {

const unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfVideo[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0xE7, 0x2B};
const unsigned char kAsfAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// From the ASF header GUID: the file properties' packet size. From a media GUID: the stream
// properties' flags (the stream number in the low 7 bits).
constexpr uint64_t kAsfPacketSizeAt = 122;
constexpr uint64_t kAsfHeaderNeed = 130;
constexpr uint64_t kAsfFlagsAt = 48;
constexpr uint64_t kAsfMediaNeed = 80;
constexpr uint32_t kAsfMinPacket = 26;

uint32_t Le16(const unsigned char* p) { return StreamParser::Le16(p); }
uint32_t Le32(const unsigned char* p) { return StreamParser::Le32(p); }

bool ShWidth(uint32_t w) { return w == 176 || w == 352 || w == 704 || w == 720; }
bool ShHeight(uint32_t h) { return h == 144 || h == 240 || h == 288 || h == 480 || h == 576; }

// The first place at or after `from` where the 4 bytes of `tag` begin, or len.
uint64_t Find(const unsigned char* d, uint64_t len, uint64_t from, const char* tag) {
  for (uint64_t i = from; i + 4 <= len; ++i)
    if (memcmp(d + i, tag, 4) == 0) return i;
  return len;
}

// The template of an AVI file's RwStream: frame rate, width and height from "avih"; bits per
// sample and samples per second from the audio stream's "strf".
STREAM_FRAME_INFO AviTemplate(const unsigned char* d, uint64_t len) {
  STREAM_FRAME_INFO t{};
  t.dwBitsPerSample = 8;
  t.dwSamplesPerSec = 8000;
  const uint64_t avih = Find(d, len, 0, "avih");
  if (avih + 48 <= len) {  // the chunk header and the main header's first 40 bytes
    const uint32_t usPerFrame = Le32(d + avih + 8);
    if (usPerFrame != 0) t.dwFrameRate = 1000000u / usPerFrame;  // a rate of 0 stays unset
    t.dwWidth = Le32(d + avih + 40);
    t.dwHeight = Le32(d + avih + 44);
  }
  for (uint64_t h = Find(d, len, 0, "strh"); h < len; h = Find(d, len, h + 4, "strh")) {
    if (h + 12 > len || memcmp(d + h + 8, "auds", 4) != 0) continue;
    const uint64_t f = Find(d, len, h + 4, "strf");
    if (f + 24 > len) break;  // the chunk header and the wave format's first 16 bytes
    const uint32_t rate = Le32(d + f + 12);
    const uint32_t bits = Le16(d + f + 20) * 8u;
    t.dwBitsPerSample = (bits == 8 || bits == 16) ? bits : 8;
    t.dwSamplesPerSec = (rate >= 4000 && rate <= 48000) ? rate : 8000;
    break;
  }
  return t;
}

}  // namespace

AutoStreamParser::AutoStreamParser(int, int)
    : m_pWorkBuf(new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)]) {}

AutoStreamParser::~AutoStreamParser() = default;

int AutoStreamParser::InputData(unsigned char* data, unsigned long len) {
  if (!data || len == 0 || len > static_cast<unsigned long>(INT_MAX)) return -1;
  if (m_iStreamType == NPC_D_STREAM_KIND_NONE || m_iStreamType == NPC_D_STREAM_KIND_AUDIO) {
    if (AutoScanStream(data, len) < 0 && !(m_iStreamType == NPC_D_STREAM_KIND_AUDIO && m_pParser)) return -1;
  }
  if (!m_pParser) return -1;
  return m_pParser->ParseData(data, static_cast<int>(len));
}

STREAM_FRAME_INFO* AutoStreamParser::GetNextFrame() { return m_pParser ? m_pParser->GetNextFrame() : nullptr; }

STREAM_FRAME_INFO* AutoStreamParser::GetNextKeyFrame() { return m_pParser ? m_pParser->GetNextKeyFrame() : nullptr; }

int AutoStreamParser::Reset(int flag, int type) {
  if (m_iStreamType != NPC_D_STREAM_KIND_NONE) {
    if (flag != 0) return m_pParser ? m_pParser->Reset(flag) : -1;
    if (type == NPC_D_STREAM_KIND_NEW) {
      m_pParser.reset();
      m_pParser.reset(new NewStream(m_pWorkBuf.get()));
      m_iStreamType = NPC_D_STREAM_KIND_NEW;
    } else {
      m_iStreamType = NPC_D_STREAM_KIND_NONE;
    }
    return 0;
  }
  if (flag == 0 && type == NPC_D_STREAM_KIND_NEW) {
    m_pParser.reset();
    m_pParser.reset(new NewStream(m_pWorkBuf.get()));
    m_iStreamType = NPC_D_STREAM_KIND_NEW;
  }
  return -1;
}

int AutoStreamParser::SetStreamType(int t) {
  m_pParser.reset();
  if (t == 1) {
    m_pParser.reset(new RwStream(m_pWorkBuf.get()));
    m_iStreamType = NPC_D_STREAM_KIND_RW;
  } else if (t == 0) {
    m_pParser.reset(new StdStream(m_pWorkBuf.get()));
    m_iStreamType = NPC_D_STREAM_KIND_STD;
  } else {
    m_iStreamType = t;
  }
  return 1;
}

int AutoStreamParser::AutoScanStream(const unsigned char* d, uint64_t n) {
  int pictures = 0;
  bool ps = false, audio = false, sh = false, news = false, std = false, avi = false, asf = false;
  bool asfHeader = false;
  uint32_t asfPacket = 0;
  int asfVideo = 1;  // when no stream properties follow the header in this block
  STREAM_FRAME_INFO aviTemplate{};
  uint32_t reg = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < n; ++i) {
    reg = reg << 8 | d[i];
    if (i < 3) continue;
    const uint64_t at = i - 3;  // the first byte of what the register holds
    const uint64_t avail = n - at;
    const unsigned char* c = d + at;
    bool hit = false;
    if ((reg & 0xFFFFFF00u) == 0x00000100u) {
      const unsigned code = reg & 0xFF;
      if (code == 0xB6) {
        ++pictures;
        hit = true;
      } else if (code == 0xBA) {
        ps = hit = true;
      } else if (code == 0xF0) {
        audio = hit = true;
      } else if (code == 0xF2) {
        if (avail >= 13) {
          const unsigned char* h = c + 4;
          const uint32_t w = ((h[3] * 256u + h[2]) * 2u) & 0x3F0u, ht = (h[3] * 8u) & 0x7F0u;
          if (ShWidth(w) && ShHeight(ht) && h[1] >= 8) sh = hit = true;
        }
      } else if (code >= 0xFA && code <= 0xFE) {
        if (avail >= 12) {
          const unsigned char* h = c + 4;
          const bool key = code == 0xFB || code == 0xFD;
          if (!key || (h[2] >= 20 && h[2] <= 240 && h[3] >= 15 && h[3] <= 152 && (h[1] & 0x1F) != 0))
            news = hit = true;
        }
      }
    } else if (reg == 0x44484156u) {
      if (avail >= 24) {
        unsigned sum = 0;
        for (int k = 0; k < 23; ++k) sum += c[k];
        if ((sum & 0xFF) == c[23]) std = hit = true;
      }
    } else if (reg == 0x52494646u) {  // "RIFF"
      if (avail >= 12 && memcmp(c + 8, "AVI ", 4) == 0) {
        avi = true;
        aviTemplate = AviTemplate(d, n);
        break;
      }
    }
    if (avail >= 16) {
      if (c[0] == kAsfHeader[0] && memcmp(c, kAsfHeader, 16) == 0 && avail >= kAsfHeaderNeed) {
        asfHeader = true;
        asfPacket = Le32(c + kAsfPacketSizeAt);
        asf = asfPacket >= kAsfMinPacket;
      } else if (asfHeader && avail >= kAsfMediaNeed &&
                 ((c[0] == kAsfVideo[0] && memcmp(c, kAsfVideo, 16) == 0) ||
                  (c[0] == kAsfAudio[0] && memcmp(c, kAsfAudio, 16) == 0))) {
        const int number = static_cast<int>(Le16(c + kAsfFlagsAt) & 0x7F);
        asfVideo = c[0] == kAsfVideo[0] ? number : (number == 1 ? 2 : 1);
        break;
      }
    }
    if (hit && at >= static_cast<uint64_t>(NPC_D_STREAM_SCAN_WINDOW)) break;
  }
  m_iPictureCount = pictures;
  if (pictures > 0 || ps || sh || news || std || avi || asf) m_pParser.reset();
  unsigned char* const work = m_pWorkBuf.get();
  int type;
  if (sh) {
    m_pParser.reset(new ShStream(work));
    type = NPC_D_STREAM_KIND_SH;
  } else if (asf) {
    m_pParser.reset(new ASFStream(work, asfPacket, asfVideo));
    type = NPC_D_STREAM_KIND_ASF;
  } else if (avi) {
    m_pParser.reset(new RwStream(work, MPEGTYPE_AVI, &aviTemplate));
    type = NPC_D_STREAM_KIND_RW;
  } else if (std) {
    m_pParser.reset(new StdStream(work));
    type = NPC_D_STREAM_KIND_STD;
  } else if (news) {
    m_pParser.reset(new NewStream(work));
    type = NPC_D_STREAM_KIND_NEW;
  } else if (ps) {
    m_pParser.reset(new PSStream(work));
    type = NPC_D_STREAM_KIND_PS;
  } else if (pictures > 0) {
    if (pictures < 3) return -1;
    m_pParser.reset(new RwStream(work));
    type = NPC_D_STREAM_KIND_RW;
  } else if (audio) {
    if (m_iStreamType == NPC_D_STREAM_KIND_AUDIO && m_pParser) return NPC_D_STREAM_KIND_AUDIO;
    m_pParser.reset();
    m_pParser.reset(new NewStream(work));
    type = NPC_D_STREAM_KIND_AUDIO;
  } else {
    return -1;
  }
  m_iStreamType = type;
  return type;
}
