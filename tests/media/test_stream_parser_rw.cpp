// The code-scanning parsers on crafted streams: RwStream's key-frame rule, frame-rate forms,
// key-frame sizes, audio and data records, the AVI tag move, the template of the inner mode,
// ReSet, long records, and ShStream's block-number rules. Every crafted stream is also fed in
// every two-piece cut, which must give the same records.
#include <gtest/gtest.h>

#include "media/stream_parser_mpeg4.h"
#include "tests/media/stream_parser_util.h"
#include "tests/support/live_vectors.h"

namespace {

using namespace korven_test;

Bytes code(uint8_t c) { return {0, 0, 1, c}; }
const Bytes kPicture = code(0xB6);
// A data record of a kind that is handed out with 2 payload bytes; used to close the record
// before it.
const Bytes kClose = {0, 0, 1, 0xF1, 0, 0};

bool same(const GotFrame& a, const GotFrame& b) {
  STREAM_FRAME_INFO x = a.info, y = b.info;
  x.pFrameStart = y.pFrameStart = nullptr;
  x.pPayload = y.pPayload = nullptr;
  return memcmp(&x, &y, sizeof x) == 0 && a.head == b.head && a.payload == b.payload;
}

// The records of a whole stream; every two-piece cut of it (every few bytes for a long one) must
// give the same ones.
std::vector<GotFrame> parseAllCuts(Format f, const Bytes& s) {
  const std::vector<GotFrame> whole = feedAll(f, s, {s.size(), 0, 0});
  const size_t stride = s.size() / 400 + 1;
  for (size_t cut = 1; cut < s.size(); cut += stride) {
    const std::vector<GotFrame> got = feedCuts(f, s, {cut});
    EXPECT_EQ(got.size(), whole.size()) << "cut at " << cut;
    if (got.size() != whole.size()) break;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], whole[i])) << "cut at " << cut << ", record " << i;
  }
  return whole;
}

Bytes payloadOf(const Bytes& s, size_t from, size_t n) {
  return Bytes(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + n));
}

// --- Key frames ---------------------------------------------------------------------------------

// A header code that begins within the 60 bytes in front of a picture makes it a key frame that
// begins at the header; the record before is cut there. Gaps of 0 to 61 bytes between the
// header's end and the picture put its first byte 4 to 65 bytes in front.
TEST(RwStreamKeyFrames, HeadersWithinSixtyBytesBeforeAPicture) {
  for (const uint8_t header : {0x00, 0x01, 0xB0, 0x20}) {
    for (size_t gap = 0; gap <= 61; ++gap) {
      SCOPED_TRACE("header " + std::to_string(header) + ", gap " + std::to_string(gap));
      const bool key = gap + 4 <= 60;
      const Bytes lead = cat({code(0xF1), {9, 0}, filler(40, 1)});  // an open record before
      const Bytes frame = cat({code(header), filler(gap, 2), kPicture, filler(30, 3)});
      const Bytes s = cat({lead, frame, kClose});
      const std::vector<GotFrame> got =
          (gap == 0 || gap == 56 || gap == 57) ? parseAllCuts(Format::Rw, s) : feedAll(Format::Rw, s, {s.size(), 0, 0});
      ASSERT_EQ(got.size(), 2u);
      const size_t pictureAt = lead.size() + 4 + gap;
      const size_t start = key ? lead.size() : pictureAt;
      EXPECT_EQ(got[0].info.qwFrameLen, start);  // the record before ends where the frame begins
      EXPECT_EQ(got[1].info.iType, 1);
      EXPECT_EQ(got[1].info.dwSubType, key ? 0u : 1u);
      EXPECT_EQ(got[1].info.iEncodeType, 1);
      EXPECT_EQ(got[1].payload, payloadOf(s, start, lead.size() + frame.size() - start));
      EXPECT_EQ(got[1].info.qwFrameLen, got[1].info.qwPayloadLen);
    }
  }
}

// The back-walk stops at the record before (a header in front of its code does not count) and at
// the first byte fed; the earliest header in reach is where the key frame begins.
TEST(RwStreamKeyFrames, BackWalkBounds) {
  struct Case {
    const char* name;
    Bytes s;
    std::vector<std::pair<uint32_t, size_t>> records;  // (subtype or kind, frame length)
  };
  const Bytes audio = cat({code(0xF0), {7, 0, 4, 0}, filler(4, 1)});
  const Case cases[] = {
      {"header before the record before's code", cat({code(0xB0), {1}, audio, kPicture, filler(9, 2), kClose}),
       {{0, 12}, {1, 13}}},
      {"header behind the record before's payload", cat({audio, code(0x20), filler(5, 3), kPicture, filler(9, 4), kClose}),
       {{0, 12}, {0, 4 + 5 + 4 + 9}}},
      {"header inside the record before's payload",
       cat({code(0xF0), {7, 0, 4, 0}, filler(2, 3), code(0x20), filler(5, 3), kPicture, filler(9, 4), kClose}),
       {{0, 4 + 5 + 4 + 9}}},  // the audio record is cut short of its payload: dropped
      {"earliest of several headers", cat({audio, code(0xB0), {1}, code(0x00), code(0x20), filler(3, 5), kPicture,
                                           filler(2, 6), kClose}),
       {{0, 12}, {0, 5 + 4 + 4 + 3 + 4 + 2}}},
      {"header at the stream's first byte", cat({code(0x00), filler(20, 7), kPicture, filler(5, 8), kClose}),
       {{0, 4 + 20 + 4 + 5}}},
      {"picture near the stream's first byte", cat({filler(3, 9), kPicture, filler(5, 10), kClose}), {{1, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GotFrame> got = parseAllCuts(Format::Rw, c.s);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].info.iType == 1) {
        EXPECT_EQ(got[i].info.dwSubType, c.records[i].first) << i;
      }
      EXPECT_EQ(got[i].info.qwFrameLen, c.records[i].second) << i;
    }
  }
}

// The frame-rate forms of a raw key frame's layer header (offsets from the code's first byte),
// the user data's byte 10, and the time code.
TEST_F(PinnedTz, RwStreamRawKeyFrameRates) {
  struct Case {
    const char* name;
    Bytes vol;    // bytes 4-11 of the 00 00 01 20 header
    Bytes after;  // codes behind it
    uint32_t fps;
  };
  const Bytes userData25 = cat({code(0xB2), {'L', 'a', 'v', 'c', 'x', 'y', 25, 'z'}});
  const Case cases[] = {
      {"0xC8 0x88: 60 / 2", {0x00, 0xC8, 0x88, 0x00, 30, 0x00, 0x00, 0x80}, {}, 30},
      {"0xC8 0x88 whatever byte 4 is", {0x55, 0xC8, 0x88, 0x00, 30, 0x00, 0x00, 0x80}, {}, 30},
      {"0xC8 0x88 divisor 0: unset", {0x00, 0xC8, 0x88, 0x00, 30, 0x80, 0x00, 0x3F}, {}, 0},
      {"0x86: 100 / 4", {0x00, 0x86, 0x00, 0x00, 100, 0xAA, 0xAA, 0xAA}, {}, 25},
      {"0x86: 96 / 4", {0x00, 0x86, 0x00, 0x00, 96, 0xAA, 0xAA, 0xAA}, {}, 24},
      {"0x86 above 30 becomes 25", {0x00, 0x86, 0x00, 0x00, 200, 0xAA, 0xAA, 0xAA}, {}, 25},
      {"0x86 needs byte 4 = 0", {0x10, 0x86, 0x00, 0x00, 96, 0xAA, 0xAA, 0xAA}, {}, 0},
      {"0xCA: byte 9 / 8", {0x00, 0xCA, 0xAA, 0xAA, 0xAA, 0xF0, 0xAA, 0xAA}, {}, 30},
      {"0xCA passes over later user data", {0x00, 0xCA, 0xAA, 0xAA, 0xAA, 0x78, 0xAA, 0xAA}, userData25, 15},
      {"0xC8 0x08 0x80", {0x00, 0xC8, 0x08, 0x80, 0x0C, 0x80, 0xAA, 0xAA}, {}, 25},
      {"0xC8 0x08 without 0x80", {0x00, 0xC8, 0x08, 0x81, 0x0C, 0x80, 0xAA, 0xAA}, {}, 0},
      {"form 4 gives none", {0x00, 0x04, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, {}, 0},
      {"form 6 gives none; user data does", {0x00, 0x06, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, userData25, 25},
      {"user data above 150 becomes 25", {0x00, 0x04, 0xAA}, cat({code(0xB2), {1, 2, 3, 4, 5, 6, 200, 7}}), 25},
      {"user data 255 becomes 1", {0x00, 0x04, 0xAA}, cat({code(0xB2), {1, 2, 3, 4, 5, 6, 255, 7}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes s = cat({code(0xB0), {1}, code(0x20), c.vol, c.after, kPicture, filler(10, 1), kClose});
    const std::vector<GotFrame> got = feedAll(Format::Rw, s, {s.size(), 0, 0});
    ASSERT_EQ(got.size(), 1u);  // the closing record stays open
    EXPECT_EQ(got[0].info.dwSubType, 0u);
    EXPECT_EQ(got[0].info.dwFrameRate, c.fps);
    EXPECT_EQ(got[0].info.dwWidth, 352u);  // no layer header Mpeg4_Analyse can read
    EXPECT_EQ(got[0].info.dwHeight, 288u);
  }
  // The group-of-pictures time code: 13:45:50.
  const Bytes gov = cat({code(0xB3), {13 << 3 | 45 >> 3, static_cast<uint8_t>((45 & 7) << 5 | 1 << 4 | 50 >> 2),
                                      static_cast<uint8_t>((50 & 3) << 6)}});
  const Bytes s = cat({code(0x00), gov, kPicture, filler(10, 2), kClose});
  const std::vector<GotFrame> got = parseAllCuts(Format::Rw, s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.iHour, 13);
  EXPECT_EQ(got[0].info.iMinute, 45);
  EXPECT_EQ(got[0].info.iSecond, 50);
  EXPECT_EQ(got[0].info.iTimeStamp, 13 * 3600 + 45 * 60 + 50);
}

// The sizes ffprobe reports for the layer headers of four ffmpeg encodings.
struct VolVector {
  std::string file;
  int width, height;
};
std::vector<VolVector> volVectors() {
  std::vector<VolVector> out;
  for (const Row& r : readRows("tests/data/parsers/mpeg4_vol_headers.csv"))
    out.push_back({r.at("file"), std::stoi(r.at("width")), std::stoi(r.at("height"))});
  return out;
}
Bytes volBytes(const VolVector& v) { return readSourceFile("tests/data/parsers/" + v.file); }

// A raw key frame's size is the one of its layer header; a successful analysis keeps it, and
// 352 x 288 is set only when the analysis fails.
TEST(RwStreamKeyFrames, SizeFromTheLayerHeader) {
  const std::vector<VolVector> vols = volVectors();
  ASSERT_EQ(vols.size(), 4u);
  for (const VolVector& v : vols) {
    SCOPED_TRACE(v.file);
    const Bytes s = cat({volBytes(v), kPicture, filler(50, 1), kPicture, filler(20, 2), kClose});
    const std::vector<GotFrame> got = feedAll(Format::Rw, s, {s.size(), 0, 0});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].info.dwSubType, 0u);
    EXPECT_EQ(got[0].info.dwWidth, static_cast<uint32_t>(v.width));
    EXPECT_EQ(got[0].info.dwHeight, static_cast<uint32_t>(v.height));
    EXPECT_EQ(got[1].info.dwWidth, 0u);  // a predicted frame has none
  }
  // A key frame without a layer header, and one whose layer is not rectangular.
  for (const Bytes& head : {cat({code(0xB0), {1}}), cat({code(0x20), {0x00, 0x04, 0x80, 0x00, 0x00}})}) {
    const Bytes s = cat({head, kPicture, filler(10, 3), kClose});
    const std::vector<GotFrame> got = feedAll(Format::Rw, s, {s.size(), 0, 0});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].info.dwSubType, 0u);
    EXPECT_EQ(got[0].info.dwWidth, 352u);
    EXPECT_EQ(got[0].info.dwHeight, 288u);
  }
}

// In the inner mode a key frame takes time, date, size and frame rate from the template stored
// when its picture code arrived, and parameter 1 = 2; a predicted frame takes nothing.
TEST(RwStreamKeyFrames, InnerModeTemplate) {
  Bytes work(static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  RwStream p(work.data(), MPEGTYPE_SH);
  STREAM_FRAME_INFO t{};
  t.iYear = 2024, t.iMonth = 5, t.iDay = 17, t.iHour = 13, t.iMinute = 45, t.iSecond = 50, t.iTimeStamp = 1715924750;
  t.dwWidth = 704, t.dwHeight = 576, t.dwFrameRate = 25, t.qwParam1 = 77, t.dwChannels = 9;
  p.GetShFrameInfo(&t);
  Bytes a = cat({code(0xB0), {1}, code(0x20), filler(8, 1)});  // the key frame's picture is not here yet
  ASSERT_EQ(p.ParseData(a.data(), static_cast<int>(a.size())), 0);
  STREAM_FRAME_INFO later = t;
  later.dwWidth = 176, later.dwHeight = 144, later.dwFrameRate = 12, later.iSecond = 51;
  p.GetShFrameInfo(&later);
  Bytes b = cat({kPicture, filler(20, 2), kPicture, filler(10, 3), kClose});
  ASSERT_EQ(p.ParseData(b.data(), static_cast<int>(b.size())), 0);
  const STREAM_FRAME_INFO* k = p.GetNextFrame();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->dwSubType, 0u);
  EXPECT_EQ(k->qwParam1, 2u);
  EXPECT_EQ(k->dwWidth, 176u);
  EXPECT_EQ(k->dwHeight, 144u);
  EXPECT_EQ(k->dwFrameRate, 12u);
  EXPECT_EQ(k->iYear, 2024);
  EXPECT_EQ(k->iMonth, 5);
  EXPECT_EQ(k->iDay, 17);
  EXPECT_EQ(k->iSecond, 51);
  EXPECT_EQ(k->iTimeStamp, 1715924750);
  EXPECT_EQ(k->dwChannels, 0u);
  EXPECT_EQ(k->qwPayloadLen, a.size() + 4 + 20);
  EXPECT_EQ(k->pPayload, work.data());  // inner-mode frames lie in the working buffer
  const STREAM_FRAME_INFO* f = p.GetNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->dwSubType, 1u);
  EXPECT_EQ(f->qwParam1, 0u);
  EXPECT_EQ(f->dwWidth, 0u);
  EXPECT_EQ(f->iYear, 0);
}

// --- Audio and data records --------------------------------------------------------------------

// Each record is followed by a data record that closes it. Expected: handed out or dropped, and
// the fields.
TEST(RwStreamRecords, AudioAndDataKinds) {
  struct Case {
    const char* name;
    Format format;
    Bytes record;
    bool out;
    int type;
    uint32_t subtype;
    int encode;
    size_t payloadAt, payloadLen;
    std::function<void(const STREAM_FRAME_INFO&)> more = nullptr;
  };
  const Bytes p5 = filler(5, 1);
  const Case cases[] = {
      {"audio", Format::Rw, cat({code(0xF0), {10, 3, 5, 0}, p5}), true, 2, 0, 10, 8, 5,
       [](const STREAM_FRAME_INFO& f) {
         EXPECT_EQ(f.dwSamplesPerSec, 11025u);
         EXPECT_EQ(f.dwBitsPerSample, 16u);
         EXPECT_EQ(f.dwChannels, 1u);
       }},
      {"audio with bytes behind its payload", Format::Rw, cat({code(0xF0), {7, 9, 5, 0}, p5, filler(7, 2)}), true, 2,
       0, 7, 8, 5,
       [](const STREAM_FRAME_INFO& f) {
         EXPECT_EQ(f.dwSamplesPerSec, 48000u);
         EXPECT_EQ(f.dwBitsPerSample, 8u);
         EXPECT_EQ(f.qwFrameLen, 8u + 5 + 7);
       }},
      {"audio longer than its record", Format::Rw, cat({code(0xF0), {7, 0, 6, 0}, p5}), false, 0, 0, 0, 0, 0},
      {"audio cut before its length", Format::Rw, cat({code(0xF0), {7, 0, 0}}), false, 0, 0, 0, 0, 0},
      {"data kind 1 with the flag", Format::Rw, cat({code(0xF1), {1, 1, 0x34, 0x12, 40, 0, 23, 0}, p5}), true, 3, 1,
       0, 12, 5,
       [](const STREAM_FRAME_INFO& f) {
         EXPECT_EQ(f.qwParam1, 0x1234u);
         EXPECT_EQ(f.qwParam2, 1u);
         EXPECT_EQ(f.dwWidth, 640u);
         EXPECT_EQ(f.dwHeight, 368u);
       }},
      {"data kind 2 with the flag", Format::Rw, cat({code(0xF1), {2, 3, 7, 0, 11, 0, 9, 0}}), true, 3, 2, 0, 12, 0,
       [](const STREAM_FRAME_INFO& f) {
         EXPECT_EQ(f.qwParam2, 3u);
         EXPECT_EQ(f.dwWidth, 176u);
       }},
      {"data kind 1 cut short", Format::Rw, cat({code(0xF1), {1, 1, 7, 0, 11, 0, 9}}), false, 0, 0, 0, 0, 0},
      {"data kind 1 without the flag", Format::Rw, cat({code(0xF1), {1, 0}, p5}), true, 3, 1, 0, 4, 2,
       [](const STREAM_FRAME_INFO& f) { EXPECT_EQ(f.dwWidth, 0u); }},
      {"data kind 6 with the flag", Format::Rw,
       cat({code(0xF1), {6, 1, 0xE8, 0x07, 5, 0, 0x80, 0x02, 0x68, 0x01, 13, 45, 50}, p5}), true, 3, 6, 0, 0, 22,
       [](const STREAM_FRAME_INFO& f) {
         EXPECT_EQ(f.iYear, 2024);
         EXPECT_EQ(f.iMonth, 5);
         EXPECT_EQ(f.dwWidth, 640u);
         EXPECT_EQ(f.dwHeight, 360u);
         EXPECT_EQ(f.iHour, 13);
         EXPECT_EQ(f.iMinute, 45);
         EXPECT_EQ(f.iSecond, 50);
         EXPECT_EQ(f.qwParam2, 1u);
       }},
      {"data kind 6 cut short", Format::Rw, cat({code(0xF1), {6, 1, 0xE8, 0x07, 5, 0, 0x80, 0x02, 0x68, 0x01, 13, 45}}),
       false, 0, 0, 0, 0, 0},
      {"data kind 6 without the flag", Format::Rw, cat({code(0xF1), {6, 0}, p5}), true, 3, 6, 0, 4, 2},
      {"data of another kind", Format::Rw, cat({code(0xF1), {4, 9}, p5}), true, 3, 4, 0, 4, 2,
       [](const STREAM_FRAME_INFO& f) { EXPECT_EQ(f.qwParam2, 0u); }},
      {"data cut before its flag", Format::Rw, cat({code(0xF1), {4}}), false, 0, 0, 0, 0, 0},
      {"AVI audio chunk of 32 bytes", Format::RwAvi, cat({{'0', '1', 'w', 'b', 32, 0, 0, 0}, filler(32, 3)}), true, 2, 0,
       31, 8, 32,
       [](const STREAM_FRAME_INFO& f) {
         EXPECT_EQ(f.dwBitsPerSample, 8u);
         EXPECT_EQ(f.dwSamplesPerSec, 8000u);
         EXPECT_EQ(f.dwChannels, 1u);
       }},
      {"AVI audio chunk of 31 bytes", Format::RwAvi, cat({{'0', '1', 'w', 'b', 31, 0, 0, 0}, filler(32, 3)}), false, 0,
       0, 0, 0, 0},
      {"AVI audio chunk longer than its record", Format::RwAvi, cat({{'0', '1', 'w', 'b', 33, 0, 0, 0}, filler(32, 3)}),
       false, 0, 0, 0, 0, 0},
      {"00 00 01 F0 in an AVI is a chunk too", Format::RwAvi, cat({code(0xF0), {40, 0, 0, 0}, filler(40, 4)}), true, 2,
       0, 31, 8, 40},
      {"01wb outside an AVI is no code", Format::Rw, cat({code(0xF0), {7, 0, 40, 0}, {'0', '1', 'w', 'b', 32, 0, 0, 0},
                                                          filler(32, 5)}),
       true, 2, 0, 7, 8, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes s = cat({c.record, kClose});
    const std::vector<GotFrame> got = parseAllCuts(c.format, s);
    ASSERT_EQ(got.size(), c.out ? 1u : 0u);
    if (!c.out) continue;
    const STREAM_FRAME_INFO& f = got[0].info;
    EXPECT_EQ(f.iType, c.type);
    EXPECT_EQ(f.dwSubType, c.subtype);
    EXPECT_EQ(f.iEncodeType, c.encode);
    EXPECT_EQ(f.qwFrameLen, c.record.size());
    EXPECT_EQ(got[0].payload, payloadOf(c.record, c.payloadAt, c.payloadLen));
    if (c.more) c.more(f);
  }
}

// --- The AVI tag -----------------------------------------------------------------------------------

Bytes tagHeader(uint32_t seed) { return cat({{0x44, 0x61, 0x68, 0x75, 0x61, 0x5F, 0x5A, 0x48}, filler(34, seed)}); }

// In the AVI mode a record with the tag 42 bytes in front of it begins at the tag (its payload does
// not move); the tag must lie behind the record before's code and within the bytes fed.
TEST(RwStreamAvi, RecordsMoveBackToTheirTag) {
  const Bytes chunk = cat({{'0', '1', 'w', 'b', 40, 0, 0, 0}, filler(40, 1)});
  const Bytes key = cat({code(0xB0), {1}, kPicture, filler(30, 2)});
  const Bytes tag = tagHeader(3);
  struct Case {
    const char* name;
    Format format;
    Bytes s;
    std::vector<std::pair<size_t, size_t>> records;  // (frame start, payload start) in s
  };
  const Case cases[] = {
      {"tag at the stream's first byte", Format::RwAvi, cat({tagHeader(3), chunk, kClose}), {{0, 50}}},
      {"tag cut by the stream's start", Format::RwAvi,
       cat({Bytes(tag.begin() + 1, tag.end()), chunk, kClose}), {{41, 49}}},
      {"tag before a key frame's header", Format::RwAvi, cat({chunk, tagHeader(4), key, kClose}), {{0, 8}, {48, 90}}},
      {"tag before a predicted picture", Format::RwAvi, cat({chunk, tagHeader(5), kPicture, filler(9, 6), kClose}),
       {{0, 8}, {48, 90}}},
      {"tag 43 bytes in front", Format::RwAvi, cat({chunk, tagHeader(6), {0x99}, chunk, kClose}), {{0, 8}, {91, 99}}},
      {"no move outside the AVI mode", Format::Rw, cat({code(0xF1), {9, 0}, tagHeader(7), key, kClose}),
       {{0, 4}, {48, 48}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GotFrame> got = parseAllCuts(c.format, c.s);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const size_t start = c.records[i].first, payload = c.records[i].second;
      const size_t end = i + 1 < got.size() ? c.records[i + 1].first : c.s.size() - kClose.size();
      EXPECT_EQ(got[i].info.qwFrameLen, end - start) << i;
      EXPECT_EQ(got[i].head, payloadOf(c.s, start, std::min<size_t>(64, payload - start))) << i;
      EXPECT_EQ(got[i].payload.front(), c.s[payload]) << i;
    }
  }
}

// --- Carrying, ReSet and long records ------------------------------------------------------------

// A parser that shows where its records are.
class ProbeRw : public RwStream {
 public:
  using RwStream::RwStream;
  int records() const {
    return m_tFrameList.GetFreeCount() + m_tFrameList.GetDataCount() + (m_pCurFrame ? 1 : 0) + (m_pLastFrame ? 1 : 0);
  }
  int freeRecords() const { return m_tFrameList.GetFreeCount(); }
};

// ReSet(1) drops the queued frames and moves the open one to the buffer's start, where it is
// completed; ReSet(0) drops the open frame and what was carried; Reset gives every record back.
TEST(RwStreamReset, ReSetKeepsOrDropsTheOpenFrame) {
  Bytes work(static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  ProbeRw p(work.data(), MPEGTYPE_SH);
  const Bytes first = cat({kPicture, filler(100, 1)});
  const Bytes second = cat({kPicture, filler(80, 2)});
  Bytes a = cat({first, Bytes(second.begin(), second.begin() + 50)});
  ASSERT_EQ(p.ParseData(a.data(), static_cast<int>(a.size())), 0);
  STREAM_FRAME_INFO* f = p.GetNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pFrameStart, work.data());
  EXPECT_EQ(p.GetNextFrame(), nullptr);
  p.ReSet(1);  // the open frame (50 bytes at offset 104) moves to the start
  Bytes b = cat({Bytes(second.begin() + 50, second.end()), kClose});
  ASSERT_EQ(p.ParseData(b.data(), static_cast<int>(b.size())), 0);
  f = p.GetNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pFrameStart, work.data());
  EXPECT_EQ(Bytes(f->pPayload, f->pPayload + f->qwPayloadLen), second);
  const int records = p.records();

  // ReSet(0): the open frame is gone; its remaining bytes belong to no record.
  Bytes c = cat({kPicture, filler(30, 3)});
  ASSERT_EQ(p.ParseData(c.data(), static_cast<int>(c.size())), 0);
  p.ReSet(0);
  Bytes d = cat({filler(20, 4), kPicture, filler(10, 5), kClose});
  ASSERT_EQ(p.ParseData(d.data(), static_cast<int>(d.size())), 0);
  std::vector<size_t> lens;
  while ((f = p.GetNextFrame())) lens.push_back(f->qwFrameLen);
  EXPECT_EQ(lens, (std::vector<size_t>{6, 14}));  // the closing data record, then the new picture
  EXPECT_EQ(p.records(), records);

  // Reset returns the open record and the one handed out; destruction frees everything.
  ASSERT_EQ(p.ParseData(c.data(), static_cast<int>(c.size())), 0);
  ASSERT_NE(p.GetNextFrame(), nullptr);
  EXPECT_EQ(p.Reset(0), 0);
  EXPECT_EQ(p.freeRecords(), p.records());
  ASSERT_EQ(p.ParseData(c.data(), static_cast<int>(c.size())), 0);
}

// A record of up to 528,196 bytes is carried and handed out whole; a longer one is dropped, in
// one piece as in many; the records after it are not disturbed.
TEST(RwStreamReset, LongRecords) {
  for (const size_t len : {size_t{300000}, size_t{528196}, size_t{528197}}) {
    SCOPED_TRACE(len);
    const Bytes big = cat({kPicture, filler(len - 4, 1)});
    const Bytes after = cat({kPicture, filler(100, 2)});
    const Bytes s = cat({filler(10, 3), big, after, kClose});
    for (const Split& split : {Split{s.size(), 0, 0}, Split{65536, 0, 0}, Split{0, 4, 200000}}) {
      SCOPED_TRACE(split.name());
      const std::vector<GotFrame> got = feedAll(Format::Rw, s, split);
      const bool kept = len <= 528196;
      ASSERT_EQ(got.size(), kept ? 2u : 1u);  // the closing record stays open
      if (kept) {
        EXPECT_EQ(got[0].payload, big);
      }
      EXPECT_EQ(got[kept ? 1 : 0].payload, after);
    }
  }
}

// --- ShStream ------------------------------------------------------------------------------------

// A video block: 12 header bytes (frame rate byte, packed size, UTC time, number) and 1024 bytes.
Bytes shVideo(uint32_t number, const Bytes& payload, uint8_t b2 = 0x58, uint8_t b3 = 0x24, uint8_t rate = 203,
              uint32_t utc = 1715924750) {
  Bytes h = {0, 0, 1, 0xF2, 0, rate, b2, b3};
  put32(h, utc);
  put32(h, number);
  Bytes p = payload;
  p.resize(1024, 0xAA);
  return cat({h, p});
}
Bytes shAudio(const Bytes& payload, uint8_t encode = 7, uint8_t rateCode = 0) {
  const auto n = static_cast<uint16_t>(payload.size());
  return cat({{0, 0, 1, 0xF0, encode, rateCode, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}, Bytes(8, 0),
              payload});
}
// The picture block i carries: a whole 1024-byte picture (the first a key frame).
Bytes shPicture(int i) {
  if (i == 1) return cat({code(0xB0), {1}, kPicture, filler(1024 - 9, 100)});
  return cat({kPicture, filler(1020, static_cast<uint32_t>(100 + i))});
}

// The block-number rules: pictures i (one per block) are handed out when the next one arrives;
// a lower number or a gap drops the picture being cut and its own block, an empty payload drops
// the picture being cut, a repeated number is in order.
TEST_F(PinnedTz, ShStreamBlockNumbers) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> blocks;  // (number, picture; 0 for a rejected block)
    std::vector<int> pictures;                     // the pictures handed out
  };
  const Case cases[] = {
      {"in order", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, {1, 2, 3, 4, 5}},
      {"first number any", {{40, 1}, {41, 2}, {42, 3}}, {1, 2}},
      {"repeated number", {{1, 1}, {2, 2}, {3, 3}, {3, 4}, {4, 5}, {5, 6}}, {1, 2, 3, 4, 5}},
      {"lower number", {{1, 1}, {2, 2}, {3, 3}, {1, 4}, {5, 5}, {6, 6}}, {1, 2, 5}},
      {"gap", {{1, 1}, {2, 2}, {3, 3}, {5, 4}, {6, 5}, {7, 6}}, {1, 2, 5}},
      {"empty payload", {{1, 1}, {2, 2}, {3, 3}, {4, 0}, {4, 4}, {5, 5}, {6, 6}}, {1, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s;
    for (const auto& [number, picture] : c.blocks) {
      if (picture == 0) {
        s = cat({s, shVideo(number, filler(1024, 7)), {0x99}});  // no code behind its payload
      } else {
        s = cat({s, shVideo(number, shPicture(picture))});
      }
    }
    const std::vector<GotFrame> got = feedAll(Format::Sh, s, {s.size(), 0, 0});
    ASSERT_EQ(got.size(), c.pictures.size());
    for (size_t i = 0; i < got.size(); ++i) {
      Bytes want = shPicture(c.pictures[i]);
      EXPECT_EQ(got[i].payload, want) << i;
      EXPECT_EQ(got[i].info.dwSubType, c.pictures[i] == 1 ? 0u : 1u) << i;
      EXPECT_TRUE(got[i].inWorkBuf);
    }
  }
}

// Block fields: the key frame gets its block's frame rate (byte 1 / 8), packed size and UTC time
// (date fields in UTC, the time stamp as mktime reads them), and parameter 1 = 2. Audio blocks
// are handed out when they are read; one without a payload drops the picture being cut.
TEST_F(PinnedTz, ShStreamBlockFieldsAndAudio) {
  const Bytes piece = filler(320, 9);
  // Size 720 x 576: bytes 2 and 3 are 0x68 and 0x49.
  const Bytes s = cat({shVideo(7, shPicture(1), 0x68, 0x49, 201, 1715953550), shAudio(piece, 10, 4),
                       shVideo(8, shPicture(2)), shVideo(9, shPicture(3))});
  const std::vector<GotFrame> got = parseAllCuts(Format::Sh, s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].info.iType, 2);  // the audio block, read before the first picture closed
  EXPECT_EQ(got[0].info.iEncodeType, 10);
  EXPECT_EQ(got[0].info.dwSamplesPerSec, 16000u);
  EXPECT_EQ(got[0].info.dwChannels, 1u);
  EXPECT_EQ(got[0].info.qwFrameLen, 336u);
  EXPECT_EQ(got[0].payload, piece);
  const STREAM_FRAME_INFO& k = got[1].info;
  EXPECT_EQ(k.dwSubType, 0u);
  EXPECT_EQ(k.dwFrameRate, 25u);
  EXPECT_EQ(k.dwWidth, 720u);
  EXPECT_EQ(k.dwHeight, 576u);
  EXPECT_EQ(k.qwParam1, 2u);
  // 1715953550 is 2024-05-17 13:45:50 UTC; read as local time of UTC+8 it is 8 hours earlier.
  EXPECT_EQ(k.iYear, 2024);
  EXPECT_EQ(k.iMonth, 5);
  EXPECT_EQ(k.iDay, 17);
  EXPECT_EQ(k.iHour, 13);
  EXPECT_EQ(k.iMinute, 45);
  EXPECT_EQ(k.iSecond, 50);
  EXPECT_EQ(k.iTimeStamp, 1715953550 - 8 * 3600);
  EXPECT_EQ(got[2].info.dwSubType, 1u);

  // An audio block without a payload (no code behind it) drops the picture being cut.
  const Bytes t = cat({shVideo(1, shPicture(2)), shVideo(2, shPicture(3)), shAudio(piece), {0x99},
                       shVideo(3, shPicture(4)), shVideo(4, shPicture(5))});
  const std::vector<GotFrame> got2 = feedAll(Format::Sh, t, {t.size(), 0, 0});
  ASSERT_EQ(got2.size(), 2u);
  EXPECT_EQ(got2[0].payload, shPicture(2));
  EXPECT_EQ(got2[1].payload, shPicture(4));
}

// The blocks are found in a buffer of the ShStream's own, which must take what the base algorithm
// holds: a few bytes kept from one piece and a large piece behind them.
TEST_F(PinnedTz, ShStreamHeldBytesAndALargePiece) {
  Bytes s;
  for (uint32_t i = 1; i <= 300; ++i) s = cat({s, shVideo(i, shPicture(i % 7 == 1 ? 1 : 2 + static_cast<int>(i)))});
  const std::vector<GotFrame> whole = feedAll(Format::Sh, s, {s.size(), 0, 0});
  ASSERT_EQ(whole.size(), 299u);
  const std::vector<GotFrame> cut = feedCuts(Format::Sh, s, {5});
  ASSERT_EQ(cut.size(), whole.size());
  for (size_t i = 0; i < cut.size(); ++i) EXPECT_TRUE(same(cut[i], whole[i])) << i;
}

// --- Mpeg4_Analyse --------------------------------------------------------------------------------

struct BitWriter {
  Bytes out;
  int used = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) out.push_back(0);
      out.back() = static_cast<uint8_t>(out.back() | ((v >> i) & 1) << (7 - used % 8));
      ++used;
    }
  }
};

// A layer header written field by field.
struct Vol {
  bool layerId = false;
  uint32_t aspect = 1;
  bool control = false, vbv = false;
  uint32_t shape = 0;
  uint32_t resolution = 25;
  bool fixedRate = false;
  uint32_t width = 352, height = 288;
  int badMarker = -1;  // which marker to clear: 0 before the resolution, 1 before the width
  Bytes bytes() const {
    BitWriter w;
    w.put(0, 1);
    w.put(1, 8);
    w.put(layerId, 1);
    if (layerId) w.put(0x2 << 3 | 1, 7);
    w.put(aspect, 4);
    if (aspect == 15) w.put(0x0B0A, 16);
    w.put(control, 1);
    if (control) {
      w.put(1, 2);
      w.put(1, 1);
      w.put(vbv, 1);
      if (vbv) {
        for (int i = 0; i < 3; ++i) {
          w.put(0x1234, 15);
          w.put(1, 1);
        }
        w.put(5, 3);
        w.put(0x3FF, 11);
        w.put(1, 1);
        w.put(0x777, 15);
        w.put(1, 1);
      }
    }
    w.put(shape, 2);
    w.put(badMarker == 0 ? 0 : 1, 1);
    w.put(resolution, 16);
    w.put(1, 1);
    w.put(fixedRate, 1);
    if (fixedRate) {
      int bits = 1;
      while ((resolution - 1) >> bits) ++bits;
      w.put(1, bits);
    }
    w.put(badMarker == 1 ? 0 : 1, 1);
    w.put(width, 13);
    w.put(1, 1);
    w.put(height, 13);
    w.put(1, 1);
    w.put(0, 12);  // what follows in a layer header
    return cat({code(0xB0), {1}, code(0x20), w.out});
  }
};

TEST(Mpeg4Analyse, SizesOfFfmpegLayerHeaders) {
  for (const VolVector& v : volVectors()) {
    SCOPED_TRACE(v.file);
    Bytes b = volBytes(v);
    int w = 0, h = 0, extra = 0;
    ASSERT_EQ(Mpeg4_Analyse(b.data(), static_cast<int>(b.size()), &w, &h, &extra), 0);
    EXPECT_EQ(w, v.width);
    EXPECT_EQ(h, v.height);
    EXPECT_GT(extra, 0);
    // Cut anywhere before the layer's size ends, the header is refused.
    const size_t vol = static_cast<size_t>(std::search(b.begin(), b.end(), kPicture.begin(), kPicture.begin() + 3) - b.begin());
    for (size_t n = 0; n < b.size(); ++n) {
      Bytes cut(b.begin(), b.begin() + static_cast<long>(n));
      const int r = Mpeg4_Analyse(cut.data(), static_cast<int>(n), &w, &h, nullptr);
      if (r == 0) {
        EXPECT_GT(n, vol + 12) << n;
      }
    }
  }
}

TEST(Mpeg4Analyse, LayerFields) {
  struct Case {
    const char* name;
    Vol vol;
    int result;
  };
  Vol plain;
  Vol all;
  all.layerId = true, all.aspect = 15, all.control = true, all.vbv = true, all.resolution = 30000, all.fixedRate = true;
  all.width = 1920, all.height = 1080;
  Vol control;
  control.control = true, control.resolution = 1, control.fixedRate = true, control.width = 176, control.height = 144;
  Vol binary;
  binary.shape = 1;
  Vol gray;
  gray.shape = 3;
  Vol marker0;
  marker0.badMarker = 0;
  Vol marker1;
  marker1.badMarker = 1;
  Vol noWidth;
  noWidth.width = 0;
  Vol noResolution;
  noResolution.resolution = 0;
  const Case cases[] = {{"plain", plain, 0},           {"every optional field", all, 0},
                        {"control without vbv", control, 0}, {"binary shape", binary, -1},
                        {"grayscale shape", gray, -1}, {"marker before the resolution", marker0, -1},
                        {"marker before the width", marker1, -1}, {"width 0", noWidth, -1},
                        {"resolution 0", noResolution, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.vol.bytes();
    int w = -1, h = -1, extra = -1;
    ASSERT_EQ(Mpeg4_Analyse(b.data(), static_cast<int>(b.size()), &w, &h, &extra), c.result);
    if (c.result == 0) {
      EXPECT_EQ(w, static_cast<int>(c.vol.width));
      EXPECT_EQ(h, static_cast<int>(c.vol.height));
      EXPECT_EQ(extra, static_cast<int>(c.vol.resolution));
    } else {
      EXPECT_EQ(w, -1);  // nothing is written on failure
    }
  }
  // No layer start code, a null buffer, fewer than 4 bytes, null outputs.
  Bytes none = cat({code(0xB0), {1}, code(0xB6), filler(20)});
  EXPECT_EQ(Mpeg4_Analyse(none.data(), static_cast<int>(none.size()), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Mpeg4_Analyse(nullptr, 100, nullptr, nullptr, nullptr), -1);
  Bytes b = plain.bytes();
  EXPECT_EQ(Mpeg4_Analyse(b.data(), 3, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Mpeg4_Analyse(b.data(), -5, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Mpeg4_Analyse(b.data(), static_cast<int>(b.size()), nullptr, nullptr, nullptr), 0);
}

}  // namespace
