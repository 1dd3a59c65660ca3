// The header rules of each format, one table per format: the audio rate codes, the 44 48 41 56
// extension entries, kinds and faulty headers, every 00 00 01 Fx code, and the codes an
// OldStream key frame is read for. Times are checked in the pinned zone (UTC+8).
#include <gtest/gtest.h>

#include "tests/media/stream_parser_util.h"

namespace {

using namespace korven_test;

// Tests that compare iTimeStamp with localStamp use this fixture, because localStamp assumes a
// zone eight hours ahead of UTC.
class StreamFormats : public PinnedTz {};

// The table expects rate codes 1 to 9 to map to their own rates, and codes 0, 2, 10 and 255 all to
// give 8000. Code 2 therefore matches the out-of-range fallback.
TEST(StreamFormatsAudio, RateCodesAndBits) {
  const std::pair<int, uint32_t> rates[] = {{0, 8000},  {1, 4000},  {2, 8000},  {3, 11025}, {4, 16000}, {5, 20000},
                                            {6, 22050}, {7, 32000}, {8, 44100}, {9, 48000}, {10, 8000}, {255, 8000}};
  for (const auto& [code, rate] : rates) {
    STREAM_FRAME_INFO f{};
    const unsigned char c = static_cast<unsigned char>(code);
    // Each call gets a zeroed record, so iEncodeType is 0 here and only the rate field is judged.
    StreamParser::AudioInfoOpr(&f, c);
    EXPECT_EQ(f.dwSamplesPerSec, rate) << code;
  }
  // The rate code is fixed at 0 and only the encode type varies. Encode types 7 and 30 expect 8
  // bits per sample; 22, 0 and 31 expect 16.
  for (const auto& [encode, bits] : std::vector<std::pair<int, uint32_t>>{{7, 8}, {30, 8}, {22, 16}, {0, 16}, {31, 16}}) {
    STREAM_FRAME_INFO f{};
    f.iEncodeType = encode;
    StreamParser::AudioInfoOpr(&f, 0);
    EXPECT_EQ(f.dwBitsPerSample, bits) << encode;
  }
}

// The records a whole stream gives.
std::vector<GotFrame> parse(Format f, const Bytes& s) { return feedAll(f, s, {s.size(), 0, 0}); }

// timegm reads the fields as UTC, and subtracting eight hours gives the epoch second of that wall
// time in UTC+8. For example, 2031-12-31 23:59:58 becomes 15:59:58 UTC on the same day.
int64_t localStamp(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(timegm(&t)) - 8 * 3600;
}

TEST_F(StreamFormats, StdKeyFrameExtensions) {
  struct Case {
    const char* name;
    uint8_t kind;
    Bytes ext;
    bool rejected;
    int encode;
    uint32_t width, height, fps;
    // With no earlier frames the stream gives two records; with them it gives three. The assertion
    // below and the index of the checked record both depend on this.
    Bytes before = {};  // frames fed ahead of it in the same stream
  };
  // After 0x88 the walk passes over these seven bytes, so the 0x80 entry behind them is still read
  // (128 by 128).
  const Bytes fill7 = {1, 2, 3, 4, 5, 6, 7};
  // In these rows each width or height is eight times its byte (80 to 640, 45 to 360, 16 to 128).
  // The 0x82 and 0xFF entries carry little-endian 16-bit sizes (0x0780 is 1920). Codec bytes 1, 2,
  // 5 and 8 expect encode types 1, 2, 3 and 4, and codec 3 is rejected.
  const Case cases[] = {
      {"0x80 and 0x81", 0xFD, {0x80, 0, 80, 45, 0x81, 0, 8, 25}, false, 4, 640, 360, 25},
      {"codec 1", 0xFD, {0x81, 0, 1, 15}, false, 1, 0, 0, 15},
      {"codec 2", 0xFD, {0x81, 0, 2, 15}, false, 2, 0, 0, 15},
      {"codec 5", 0xFD, {0x81, 0, 5, 15}, false, 3, 0, 0, 15},
      {"unknown codec 3", 0xFD, {0x81, 0, 3, 15}, true, 0, 0, 0, 0},
      {"no codec entry", 0xFD, {0x80, 0, 80, 45}, true, 0, 0, 0, 0},
      {"0x82", 0xFD, {0x81, 0, 8, 25, 0x82, 0, 0, 0, 0x80, 0x07, 0x38, 0x04}, false, 4, 1920, 1080, 25},
      {"0x88 skipped", 0xFD, cat({{0x81, 0, 8, 25, 0x88}, fill7, {0x80, 0, 16, 16}}), false, 4, 128, 128, 25},
      {"0xFF", 0xFD, cat({{0x81, 0, 8, 25, 0xFF, 0, 0xC0, 0x03, 0x1C, 0x02, 30}, Bytes(9, 0)}), false, 4, 960, 540, 30},
      {"another byte ends the walk", 0xFD, {0x81, 0, 8, 25, 0x00, 0, 0, 0, 0x80, 0, 16, 16}, false, 4, 0, 0, 25},
      {"0x82 past the extension", 0xFD, {0x81, 0, 8, 25, 0x82, 0, 0, 0}, true, 0, 0, 0, 0},
      {"0xFF past the extension", 0xFD, cat({{0x81, 0, 8, 25, 0xFF}, Bytes(10, 0)}), true, 0, 0, 0, 0},
      {"0xFB before any key frame", 0xFB, {0x80, 0, 80, 45}, false, 0, 640, 360, 0},
      {"0xFB after a key frame", 0xFB, {}, false, 2, 0, 0, 0, stdFrame(0xFD, 1, {0x81, 0, 2, 25}, filler(20))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes payload = filler(40, 9);
    const Bytes frame = stdFrame(c.kind, 5, c.ext, payload);
    // A predicted frame behind it carries the key frame's encode type.
    const std::vector<GotFrame> got = parse(Format::Std, cat({c.before, frame, stdFrame(0xFC, 6, {}, filler(20))}));
    ASSERT_EQ(got.size(), c.before.empty() ? 2u : 3u);
    // A predicted frame always follows the case's frame, so the case's record is second from the
    // end.
    const GotFrame& g = got[got.size() - 2];
    EXPECT_EQ(g.head, Bytes(frame.begin(), frame.begin() + 24 + static_cast<long>(c.ext.size())));
    // A rejected key frame still gives one record, of type 3 with payload length 0, and its head
    // still spans 24 + E bytes.
    if (c.rejected) {
      EXPECT_EQ(g.info.iType, 3);
      EXPECT_EQ(g.info.qwPayloadLen, 0u);
      continue;
    }
    EXPECT_EQ(g.info.iType, 1);
    EXPECT_EQ(g.info.dwSubType, 0u);
    EXPECT_EQ(g.payload, payload);
    EXPECT_EQ(g.info.qwFrameLen, frame.size());
    EXPECT_EQ(g.info.iEncodeType, c.encode);
    EXPECT_EQ(g.info.dwWidth, c.width);
    EXPECT_EQ(g.info.dwHeight, c.height);
    EXPECT_EQ(g.info.dwFrameRate, c.fps);
    // The predicted frame behind takes the encode type of the last accepted key frame. In the case
    // "0xFB after a key frame", an extension-less 0xFB takes type 2 from the earlier frame with
    // codec byte 2.
    EXPECT_EQ(got.back().info.iEncodeType, c.encode);
  }
}

TEST_F(StreamFormats, StdFirstExtensionByte0x72MovesThePayload) {
  // The payload starts at byte 28 and keeps the length frame length - E - 32.
  const Bytes body = filler(60, 4);
  const Bytes frame = stdFrame(0xFB, 1, {0x72, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, body);
  const std::vector<GotFrame> got = parse(Format::Std, frame);
  ASSERT_EQ(got.size(), 1u);
  // The head is 28 bytes whatever the extension length. With a six-byte extension starting at byte
  // 24, frame bytes 28 and 29 are the extension's 0xDD and 0xEE. The payload is therefore compared
  // with raw frame bytes 28 to 88, not with body.
  EXPECT_EQ(got[0].head, Bytes(frame.begin(), frame.begin() + 28));
  EXPECT_EQ(got[0].payload, Bytes(frame.begin() + 28, frame.begin() + 28 + 60));
}

TEST_F(StreamFormats, StdKindsAndTime) {
  const uint32_t packed = packedTime(2031, 12, 31, 23, 59, 58);
  // In the first two audio frames byte 1 gives the channels and the last byte gives the rate code
  // (4 is 16000, 9 is 48000). The encode byte 10 is expected as 22, while 7 stays 7.
  const Bytes s = cat({stdFrame(0xF0, 0, {0x83, 2, 10, 4}, filler(30, 1), packed),
                       stdFrame(0xF0, 0, {0x83, 1, 7, 9}, filler(30, 2), packed),
                       stdFrame(0xF0, 0, {0x83, 1, 7}, filler(30, 3), packed),  // extension too short
                       stdFrame(0xFD, 1, {0x81, 0, 5, 25}, filler(30, 4), packed),
                       stdFrame(0xFC, 2, {}, filler(30, 5), packedTime(2032, 1, 1, 0, 0, 0)),
                       stdFrame(0xFE, 3, {}, filler(30, 6), packed), stdFrame(0x33, 0, {}, filler(30, 7), packed)});
  const std::vector<GotFrame> got = parse(Format::Std, s);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].info.iType, 2);
  EXPECT_EQ(got[0].info.dwChannels, 2u);
  EXPECT_EQ(got[0].info.iEncodeType, 22);
  EXPECT_EQ(got[0].info.dwSamplesPerSec, 16000u);
  EXPECT_EQ(got[0].info.dwBitsPerSample, 16u);
  EXPECT_EQ(got[0].payload, filler(30, 1));
  EXPECT_EQ(got[1].info.iEncodeType, 7);
  EXPECT_EQ(got[1].info.dwBitsPerSample, 8u);
  EXPECT_EQ(got[1].info.dwSamplesPerSec, 48000u);
  // The three-byte 0x83 extension still yields a record, but with payload length 0.
  EXPECT_EQ(got[2].info.qwPayloadLen, 0u);
  EXPECT_EQ(got[3].info.iEncodeType, 3);
  EXPECT_EQ(got[4].info.dwSubType, 1u);
  EXPECT_EQ(got[4].info.iEncodeType, 3);
  EXPECT_EQ(got[5].info.dwSubType, 2u);
  EXPECT_EQ(got[5].info.iEncodeType, 3);
  EXPECT_EQ(got[6].info.iType, 3);
  EXPECT_EQ(got[6].payload, filler(30, 7));
  // Records 1 and 2 are left out of the time checks. Record 4 is checked apart because its packed
  // time crosses into the next year.
  for (int i : {0, 3, 5, 6}) {
    const STREAM_FRAME_INFO& f = got[static_cast<size_t>(i)].info;
    EXPECT_EQ(f.iYear, 2031);
    EXPECT_EQ(f.iMonth, 12);
    EXPECT_EQ(f.iDay, 31);
    EXPECT_EQ(f.iHour, 23);
    EXPECT_EQ(f.iMinute, 59);
    EXPECT_EQ(f.iSecond, 58);
    EXPECT_EQ(f.iTimeStamp, localStamp(2031, 12, 31, 23, 59, 58));
  }
  EXPECT_EQ(got[4].info.iTimeStamp, localStamp(2032, 1, 1, 0, 0, 0));
}

// Headers that are no frame: each becomes one record of type 3 with payload length 0, and the
// frame after it (even one starting inside its bytes) is found.
TEST_F(StreamFormats, StdFaultyHeaders) {
  const Bytes next = stdFrame(0xFC, 0, {}, filler(50, 2));
  struct Case {
    const char* name;
    Bytes bad;
  };
  // The lengths are chosen around the 32 bytes of fixed header and tail. 24 + 4 + 7 is one byte
  // short of 24 + 4 + 8 for a four-byte extension, and 31 is one below the 32 that is subtracted
  // for the payload.
  const Case cases[] = {
      {"bad checksum", cat({stdHeader(0xFC, 1, 100, 0, 0, true), filler(40, 1)})},
      {"a frame right behind the signature", Bytes{'D', 'H', 'A', 'V'}},
      {"length below header, extension and tail", cat({stdHeader(0xFC, 1, 24 + 4 + 7, 0, 4), filler(40, 1)})},
      {"length 0", cat({stdHeader(0xFC, 1, 0, 0, 0), filler(40, 1)})},
      {"length that wraps", cat({stdHeader(0xFC, 1, 31, 0, 0), filler(40, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes s = cat({c.bad, next});
    // Whole, 1-byte and 7-byte pieces must all give the faulty record and then the next frame, so
    // recovery must not depend on where a piece ends.
    for (size_t piece : {s.size(), size_t{1}, size_t{7}}) {
      const std::vector<GotFrame> got = feedAll(Format::Std, s, {piece, 0, 0});
      ASSERT_EQ(got.size(), 2u) << piece;
      EXPECT_EQ(got[0].info.iType, 3);
      EXPECT_EQ(got[0].info.qwPayloadLen, 0u);
      // The faulty record's head starts at its signature, even when the header behind it is cut
      // short.
      EXPECT_EQ(Bytes(got[0].head.begin(), got[0].head.begin() + 4), (Bytes{'D', 'H', 'A', 'V'}));
      EXPECT_EQ(got[1].payload, filler(50, 2));
    }
  }
  // A frame length of 4 GiB: the frame cannot be held, and the next piece is scanned afresh.
  Parser p(Format::Std);
  std::vector<GotFrame> got = p.feed(cat({stdHeader(0x33, 1, 0xFFFFFFFFu, 0, 0), filler(100)}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.qwPayloadLen, 0u);
  // The 10 filler bytes before the frame check that scanning starts again from the new piece and
  // not inside the frame that was given up.
  got = p.feed(cat({filler(10), next}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, filler(50, 2));
}

TEST_F(StreamFormats, NewCodes) {
  const Bytes big = filler(70000, 3);  // a 24-bit length above 16 bits
  const uint32_t packed = packedTime(2025, 2, 3, 4, 5, 6);
  const Bytes s = cat({newKey(0xFD, 1, filler(30, 1)),  // a record used before, for the 0x1F1 records to reuse
                       newAudio(10, 5, filler(30, 2)), newFrame(0xF1, {8, 9, 9, 9, 9, 9, 9, 9, 5, 0, 0, 0}, filler(5, 4)),
                       newFrame(0xF1, {7, 9, 9, 9}, filler(4, 5)), newKey(0xFB, 2, big, 0x44, 0xE0 | 17, 90, 72, packed),
                       newKey(0xFE, 3, filler(30, 6)), newPredicted(0xFA, 4, filler(30, 7)),
                       newPredicted(0xFC, 5, filler(30, 8))});
  const std::vector<GotFrame> got = parse(Format::New, s);
  ASSERT_EQ(got.size(), 8u);
  const STREAM_FRAME_INFO& a = got[1].info;
  EXPECT_EQ(a.iType, 2);
  // Audio code 10 is expected as encode type 22, and rate code 5 as 20000. qwFrameLen 38 is the
  // 30-byte payload plus 8.
  EXPECT_EQ(a.iEncodeType, 22);
  EXPECT_EQ(a.dwSamplesPerSec, 20000u);
  EXPECT_EQ(a.dwChannels, 1u);
  EXPECT_EQ(a.qwFrameLen, 38u);
  EXPECT_EQ(got[1].payload, filler(30, 2));
  // Data records: frame start and payload are set, in both forms.
  EXPECT_EQ(got[2].info.iType, 3);
  EXPECT_EQ(got[2].info.qwFrameLen, 21u);
  EXPECT_EQ(got[2].head, (Bytes{0, 0, 1, 0xF1, 8, 9, 9, 9, 9, 9, 9, 9, 5, 0, 0, 0}));
  EXPECT_EQ(got[2].payload, filler(5, 4));
  EXPECT_EQ(got[3].info.iType, 3);
  EXPECT_EQ(got[3].info.qwFrameLen, 0u);
  EXPECT_EQ(got[3].head, (Bytes{0, 0, 1, 0xF1, 7, 9, 9, 9}));
  EXPECT_EQ(got[3].payload, filler(4, 5));
  const STREAM_FRAME_INFO& k = got[4].info;
  EXPECT_EQ(k.iType, 1);
  EXPECT_EQ(k.dwSubType, 0u);
  EXPECT_EQ(k.iEncodeType, 1);
  EXPECT_EQ(k.qwParam2, 0x44u);
  EXPECT_EQ(k.qwParam1, 7u);
  EXPECT_EQ(k.dwFrameRate, 17u);
  EXPECT_EQ(k.dwWidth, 720u);
  EXPECT_EQ(k.dwHeight, 576u);
  EXPECT_EQ(k.qwFrameLen, big.size() + 16);
  EXPECT_EQ(got[4].payload, big);
  EXPECT_EQ(k.iYear, 2025);
  EXPECT_EQ(k.iSecond, 6);
  EXPECT_EQ(k.iTimeStamp, localStamp(2025, 2, 3, 4, 5, 6));
  EXPECT_EQ(got[0].info.iEncodeType, 4);
  EXPECT_EQ(got[5].info.iEncodeType, 3);
  for (size_t i : {6, 7}) {
    EXPECT_EQ(got[i].info.dwSubType, 1u);
    EXPECT_EQ(got[i].info.qwFrameLen, 38u);
  }
  // A predicted frame's encode type follows its own kind byte: 0xFA gives 1 and 0xFC gives 4,
  // whatever key frame came before.
  EXPECT_EQ(got[6].info.iEncodeType, 1);
  EXPECT_EQ(got[7].info.iEncodeType, 4);
  EXPECT_EQ(got[7].payload, filler(30, 8));

  // A data record declaring 4 GiB cannot be held: payload length 0.
  Parser p(Format::New);
  // The long form's length bytes are all 0xFF, so the record is handed out at once with payload
  // length 0 rather than held.
  const std::vector<GotFrame> huge = p.feed(newFrame(0xF1, {8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, filler(100)));
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].info.qwPayloadLen, 0u);
}

// What an OldStream video payload makes of its record.
TEST_F(StreamFormats, OldVideoPayloads) {
  // A payload that starts with vo makes a key record (subtype 0), and one that starts with pic
  // makes a predicted record (subtype 1). The last two cases start otherwise and keep payload
  // length 0.
  const Bytes vo = {0, 0, 1, 0};
  const Bytes pic = {0, 0, 1, 0xB6, 0x55};
  auto userData = [](uint8_t rate) { return Bytes{0, 0, 1, 0xB2, 'x', 'x', 'x', 'x', 'x', 'x', rate}; };
  auto vol = [](uint8_t form, std::initializer_list<uint8_t> rest) {
    return cat({Bytes{0, 0, 1, 0x20, 0, form}, Bytes(rest)});
  };
  struct Case {
    const char* name;
    Bytes payload;
    bool kept;
    uint32_t subtype, fps, width, height;
    int64_t stamp;  // -1: no time code
  };
  // The user-data rate byte is expected as 30 and 150 unchanged, 151 as 25 and 255 as 1. Time code
  // bytes 0x0A 0x8D 0x40 are expected as 1:20:53, 4853 seconds.
  const Case cases[] = {
      {"predicted", cat({pic, filler(20)}), true, 1, 0, 0, 0, -1},
      {"time code", cat({vo, {0, 0, 1, 0xB3, 0x0A, 0x8D, 0x40}, pic}), true, 0, 0, 0, 0, 1 * 3600 + 20 * 60 + 53},
      {"user data rate 30", cat({vo, userData(30), pic}), true, 0, 30, 0, 0, -1},
      {"user data rate 150", cat({vo, userData(150), pic}), true, 0, 150, 0, 0, -1},
      {"user data rate 151", cat({vo, userData(151), pic}), true, 0, 25, 0, 0, -1},
      {"user data rate 255", cat({vo, userData(255), pic}), true, 0, 1, 0, 0, -1},
      {"form 6", cat({vo, vol(6, {0, 0, 0, 0, 90, 0, 144}), pic}), true, 0, 0, 720, 288, -1},
      {"form 4", cat({vo, vol(4, {0, 0, 0, 0xB4, 0x42, 0x40}), pic}), true, 0, 0, 721, 576, -1},
      {"another form", cat({vo, vol(0xC4, {0x8D, 0x88, 0, 0xCD}), pic}), true, 0, 0, 352, 288, -1},
      {"codes after the picture are not read", cat({vo, pic, userData(30), vol(6, {0, 0, 0, 0, 90, 0, 144})}), true, 0,
       0, 0, 0, -1},
      {"a form 6 layer cut short", cat({vo, vol(6, {0, 0, 0, 0, 90})}), true, 0, 0, 0, 0, -1},
      {"a layer code at the very end", cat({vo, Bytes{0, 0, 1, 0x20, 0}}), true, 0, 0, 0, 0, -1},
      {"all codes", cat({vo, vol(4, {0, 0, 0, 0xB4, 0x42, 0x40}), userData(255), {0, 0, 1, 0xB3, 0x0A, 0x8D, 0x40}, pic}),
       true, 0, 1, 721, 576, 4853},
      {"another beginning", cat({Bytes{0, 0, 1, 0xB3}, filler(20)}), false, 0, 0, 0, 0, -1},
      {"three bytes", Bytes{0, 0, 1}, false, 0, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes s = cat({oldVideo(c.payload), newAudio(10, 3, filler(20))});
    const std::vector<GotFrame> got = parse(Format::Old, s);
    ASSERT_EQ(got.size(), 2u);
    const STREAM_FRAME_INFO& f = got[0].info;
    EXPECT_EQ(f.iType, 1);
    EXPECT_EQ(f.iEncodeType, 1);
    // In every case qwFrameLen is the payload size plus 8, kept payload or not.
    EXPECT_EQ(f.qwFrameLen, c.payload.size() + 8);
    if (!c.kept) {
      EXPECT_EQ(f.qwPayloadLen, 0u);
      continue;
    }
    EXPECT_EQ(got[0].payload, c.payload);
    EXPECT_EQ(f.dwSubType, c.subtype);
    EXPECT_EQ(f.dwFrameRate, c.fps);
    EXPECT_EQ(f.dwWidth, c.width);
    EXPECT_EQ(f.dwHeight, c.height);
    if (c.stamp >= 0) {
      EXPECT_EQ(f.iTimeStamp, c.stamp);
      EXPECT_EQ(f.iHour * 3600 + f.iMinute * 60 + f.iSecond, c.stamp);
    }
    // Audio behind it: the encode type as it stands (10 stays 10).
    EXPECT_EQ(got[1].info.iType, 2);
    // Unlike the New format, where audio code 10 became 22, the Old parser leaves it at 10. Rate
    // code 3 gives 11025.
    EXPECT_EQ(got[1].info.iEncodeType, 10);
    EXPECT_EQ(got[1].info.dwSamplesPerSec, 11025u);
  }
}

TEST(StreamFormatsTs, YieldsNothing) {
  Parser p(Format::Ts);
  // Neither Std-framed nor New-framed bytes yield records for this format, on the first feed or
  // the second.
  const Bytes s = cat({stdFrame(0xFD, 1, {0x81, 0, 8, 25}, filler(40)), newKey(0xFD, 1, filler(40))});
  EXPECT_TRUE(p.feed(s).empty());
  EXPECT_TRUE(p.feed(s).empty());
}

}  // namespace
