// PSStream and ASFStream on crafted streams: the pack walk, the codec settled once, audio formats,
// key frames' sizes and rates, the reassembly of large frames (continuation lengths, byte 14,
// overflow, Reset), negative payload lengths; ASF single and multiple payloads, padding, lengths
// beyond the packet, packet sizes that cannot be read.
#include <gtest/gtest.h>

#include "media/stream_parser_asf.h"
#include "media/stream_parser_ps.h"
#include "tests/media/stream_parser_util.h"

namespace {

using namespace korven_test;

Bytes be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// A pack header; a key pack also holds a system header and a stream map long enough that pack
// bytes 80 and 81 lie in it.
Bytes pack(bool key = false, uint8_t b80 = 0x99, uint8_t b81 = 0x99) {
  Bytes p = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  if (!key) return p;
  p = cat({p, {0, 0, 1, 0xBB}, be16(12), Bytes(12, 0xE0)});
  Bytes map = filler(60, 5);
  map[80 - 38] = b80;
  map[81 - 38] = b81;
  return cat({p, {0, 0, 1, 0xBC}, be16(static_cast<uint32_t>(map.size())), map});
}
// A PES packet with 5 bytes of header data; length overrides the packet length field.
Bytes pes(uint8_t code, const Bytes& payload, int64_t length = -1, Bytes headData = {0x21, 0, 1, 0, 1}) {
  const uint32_t len = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(payload.size() + 3 + headData.size());
  return cat({{0, 0, 1, code}, be16(len), {0x81, 0x80, static_cast<uint8_t>(headData.size())}, headData, payload});
}
Bytes code(uint8_t c) { return {0, 0, 1, c}; }

const Bytes kH264 = cat({code(0x67), filler(30, 1)});       // a sequence parameter set
const Bytes kMpeg4 = cat({code(0xB0), {1}, filler(30, 2)});  // a visual object sequence

std::vector<GotFrame> parse(const Bytes& s) { return feedAll(Format::Ps, s, {s.size(), 0, 0}); }

TEST(PSStream, CodecSettledOnceAndAudio) {
  // Audio before any video, H.264 video, then audio and a payload that looks like MPEG-4.
  const Bytes a288 = filler(288, 3), a320 = filler(320, 4);
  const Bytes s = cat({pack(), pes(0xC0, a288), pack(true, 3, 25), pes(0xE0, kH264), pack(), pes(0xC0, a320),
                       pack(true, 3, 25), pes(0xE0, kMpeg4), pack()});
  const std::vector<GotFrame> got = parse(s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].info.iType, 2);  // before the codec is settled
  EXPECT_EQ(got[0].info.iEncodeType, 21);
  EXPECT_EQ(got[0].info.dwChannels, 1u);
  EXPECT_EQ(got[0].info.dwSamplesPerSec, 32000u);
  EXPECT_EQ(got[0].info.dwBitsPerSample, 16u);
  EXPECT_EQ(got[0].info.qwParam1, 1u);
  EXPECT_EQ(got[1].info.iEncodeType, 4);
  EXPECT_EQ(got[1].info.qwParam2, 1u);
  EXPECT_EQ(got[2].info.iEncodeType, 14);  // the stream's video is H.264
  EXPECT_EQ(got[2].info.dwSamplesPerSec, 8000u);
  EXPECT_EQ(got[2].info.dwChannels, 0u);
  EXPECT_EQ(got[3].info.iEncodeType, 4);  // settled once
  // MPEG-4 first: then it stays MPEG-4, and audio of 320 bytes is 16000 per second.
  const Bytes t = cat({pack(true), pes(0xE0, kMpeg4), pack(), pes(0xC0, a320), pack(), pes(0xE0, kH264), pack()});
  const std::vector<GotFrame> got2 = parse(t);
  ASSERT_EQ(got2.size(), 3u);
  EXPECT_EQ(got2[0].info.iEncodeType, 1);
  EXPECT_EQ(got2[0].info.qwParam2, 0u);
  EXPECT_EQ(got2[1].info.iEncodeType, 21);
  EXPECT_EQ(got2[1].info.dwSamplesPerSec, 16000u);
  EXPECT_EQ(got2[2].info.iEncodeType, 1);
  EXPECT_EQ(got2[2].info.dwSubType, 1u);
  // No code before 0xB0 or 0x61/0x67 at all: MPEG-4.
  const std::vector<GotFrame> got3 = parse(cat({pack(), pes(0xE0, filler(20, 6)), pack()}));
  ASSERT_EQ(got3.size(), 1u);
  EXPECT_EQ(got3[0].info.iEncodeType, 1);
}

// H.264 key frames: pack byte 80 picks the size, byte 81 is the rate.
TEST(PSStream, PackByteSizes) {
  const uint32_t sizes[][2] = {{704, 576}, {352, 576},  {704, 288},  {352, 288},   {176, 144},   {640, 480},  {320, 240},
                               {480, 480}, {800, 592}, {1024, 768}, {1280, 800}, {1280, 1024}, {1600, 1024}, {1600, 1200}};
  for (int code = 0; code <= 15; ++code) {
    SCOPED_TRACE(code);
    const Bytes s = cat({pack(true, static_cast<uint8_t>(code == 15 ? 255 : code), 30), pes(0xE0, kH264), pack()});
    const std::vector<GotFrame> got = parse(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].info.dwSubType, 0u);
    EXPECT_EQ(got[0].info.dwFrameRate, 30u);
    EXPECT_EQ(got[0].info.dwWidth, code < 14 ? sizes[code][0] : 0u);
    EXPECT_EQ(got[0].info.dwHeight, code < 14 ? sizes[code][1] : 0u);
  }
  // A key pack whose frame ends before byte 80: no size, no rate.
  const Bytes shortKey = cat({{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}, {0, 0, 1, 0xBB}, be16(6), Bytes(6, 0xE0),
                              pes(0xE0, kH264), pack()});
  const std::vector<GotFrame> got = parse(shortKey);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.dwSubType, 0u);
  EXPECT_EQ(got[0].info.dwFrameRate, 0u);
}

// MPEG-4 key frames: byte 81 is the rate; the layer header gives the size (352 x 288 when it
// cannot be read) and, with no rate yet, the 0xCA form's; the time code.
TEST_F(PinnedTz, PSStreamMpeg4KeyFrames) {
  const Bytes vol = readSourceFile("tests/data/parsers/mpeg4_vol_176x144.bin");  // ends with a time code
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t b81;
    uint32_t fps, width, height;
  };
  const Case cases[] = {
      {"layer header, rate from byte 81", cat({vol, code(0xB6), filler(9, 1)}), 25, 25, 176, 144},
      {"no layer header", cat({code(0xB0), {1}, code(0xB6), filler(9, 1)}), 25, 25, 352, 288},
      {"0x121 with the 0xCA form and no rate yet",
       cat({code(0xB0), {1}, code(0x21), {0x00, 0xCA, 0xAA, 0xAA, 0xAA, 0xF0, 0xAA, 0xAA}, code(0xB6)}), 0, 30, 352, 288},
      {"0xCA form after byte 81's rate", cat({code(0x20), {0x00, 0xCA, 0xAA, 0xAA, 0xAA, 0xF0}, code(0xB6)}), 12, 12, 352,
       288},
      {"a layer header behind the picture does not count", cat({code(0xB0), {1}, code(0xB6), vol}), 25, 25, 352, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GotFrame> got = parse(cat({pack(true, 0, c.b81), pes(0xE0, c.payload), pack()}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].info.iEncodeType, 1);
    EXPECT_EQ(got[0].info.dwFrameRate, c.fps);
    EXPECT_EQ(got[0].info.dwWidth, c.width);
    EXPECT_EQ(got[0].info.dwHeight, c.height);
  }
  const std::vector<GotFrame> got = parse(cat({pack(true, 0, 25), pes(0xE0, cat({vol, code(0xB6)})), pack()}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.iTimeStamp, got[0].info.iHour * 3600 + got[0].info.iMinute * 60 + got[0].info.iSecond);
}

// The pack walk: system headers and maps make key frames, other packets are passed over, a pack
// with no audio or video is a record thrown away, a negative payload length gives type 3 with
// frame length 0, and video PES packets count without a pack.
TEST(PSStream, PackWalk) {
  const Bytes v = cat({kMpeg4, filler(50, 7)});
  const Bytes s = cat({pack(), {0, 0, 1, 0xBE}, be16(10), Bytes(10, 0xFF), {0, 0, 1, 0xBD}, be16(4), Bytes(4, 0x11),
                       pes(0xE0, v),                                  // 1: predicted, behind padding and private data
                       pack(), {0, 0, 1, 0xBC}, be16(4), Bytes(4, 0x22), pes(0xE0, v),  // 2: a map: key
                       pes(0xE0, filler(40, 8)),                      // 3: without a pack
                       pack(), {0, 0, 1, 0xBE}, be16(4), Bytes(4, 0xFF),  // 4: no audio or video
                       pack(), pes(0xE0, {}, 4),                      // 5: length shorter than the header data
                       pack(), pes(0xC0, filler(10, 9)), pack()});
  const std::vector<GotFrame> got = parse(s);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].info.dwSubType, 1u);
  EXPECT_EQ(got[0].payload, v);
  EXPECT_EQ(got[0].info.qwParam1, 1u);
  EXPECT_EQ(got[1].info.dwSubType, 0u);
  EXPECT_EQ(got[2].info.qwParam1, 0u);
  EXPECT_EQ(got[2].info.dwSubType, 1u);
  EXPECT_EQ(got[2].payload, filler(40, 8));
  EXPECT_EQ(got[3].info.iType, 3);
  EXPECT_EQ(got[3].info.qwPayloadLen, 0u);
  EXPECT_EQ(got[4].info.iType, 3);
  EXPECT_EQ(got[4].info.qwFrameLen, 0u);
  EXPECT_EQ(got[4].info.qwPayloadLen, 0u);
  EXPECT_EQ(got[5].info.iType, 2);
  EXPECT_EQ(got[5].payload, filler(10, 9));
}

// Reassembly: a video PES packet of length 65,532 begins a frame; continuations of 65,510, 65,512
// and 65,522 bytes say more follows, any other length ends it; byte 14 above 85 gives it up, and so
// does a frame that would not fit 614,400 bytes.
TEST(PSStream, Reassembly) {
  const Bytes first = cat({kMpeg4, filler(65524 - kMpeg4.size(), 1)});  // 65,532 - 3 - 5
  auto part = [](size_t n, uint8_t byte14 = 0x30) {
    Bytes p = filler(n, static_cast<uint32_t>(n));
    p[0] = byte14;  // byte 14 of the packet: the first payload byte behind 5 bytes of header data
    return p;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> parts;  // continuation payload lengths and byte 14
    bool complete;
    size_t lostAt;  // the part whose record gets payload length 0 (when not complete)
  };
  const Case cases[] = {
      {"65,510 then an end", {{65510, 0x30}, {1000, 0x30}}, true, 0},
      {"65,512 then an end", {{65512, 0x30}, {2000, 0x30}}, true, 0},
      {"65,522 then an end", {{65522, 0x30}, {3000, 0x30}}, true, 0},
      {"every length, byte 14 at 85", {{65510, 85}, {65512, 0x30}, {65522, 0x30}, {4000, 85}}, true, 0},
      {"byte 14 at 86", {{65510, 0x30}, {65512, 86}, {5000, 0x30}}, false, 1},
      {"over 600 KiB", {{65510, 0x30}, {65512, 0x30}, {65522, 0x30}, {65510, 0x30}, {65512, 0x30}, {65522, 0x30},
                        {65510, 0x30}, {65512, 0x30}, {65522, 0x30}},
       false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = cat({pack(true, 0, 25), pes(0xE0, first)});
    Bytes whole = first;
    std::vector<Bytes> parts;
    for (const auto& [n, b14] : c.parts) {
      parts.push_back(part(n, b14));
      s = cat({s, pes(0xE0, parts.back())});
      whole = cat({whole, parts.back()});
    }
    s = cat({s, pack(), pes(0xE0, kMpeg4), pack()});
    for (const Split& split : {Split{s.size(), 0, 0}, Split{65536, 0, 0}, Split{0, 5, 40000}}) {
      SCOPED_TRACE(split.name());
      const std::vector<GotFrame> got = feedAll(Format::Ps, s, split);
      ASSERT_EQ(got.size(), c.parts.size() + 2);
      EXPECT_EQ(got[0].info.iType, 3);  // the first part is no frame of its own
      EXPECT_EQ(got[0].info.qwFrameLen, 0u);
      for (size_t i = 0; i < c.parts.size(); ++i) {
        const GotFrame& g = got[i + 1];
        if (c.complete && i + 1 == c.parts.size()) {
          EXPECT_EQ(g.info.iType, 1);
          EXPECT_EQ(g.info.dwSubType, 0u);
          EXPECT_EQ(g.info.iEncodeType, 1);
          EXPECT_EQ(g.info.dwFrameRate, 25u);  // the first part's
          EXPECT_EQ(g.info.dwWidth, 352u);
          EXPECT_EQ(g.info.qwFrameLen, whole.size());
          EXPECT_EQ(g.payload, whole);
        } else if (!c.complete && i == c.lostAt) {
          EXPECT_EQ(g.info.qwPayloadLen, 0u) << i;
        } else if (!c.complete && i > c.lostAt) {
          EXPECT_EQ(g.info.iType, 1) << i;  // an ordinary video record again
          EXPECT_EQ(g.info.dwSubType, 1u) << i;
          EXPECT_EQ(g.payload, parts[i]) << i;
        } else {
          EXPECT_EQ(g.info.iType, 3) << i;
          EXPECT_EQ(g.info.qwFrameLen, 0u) << i;
        }
      }
      EXPECT_EQ(got.back().payload, kMpeg4);
    }
  }
  // Reset leaves the reassembly: the continuation is an ordinary record.
  Bytes work(static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  PSStream p(work.data());
  Bytes a = cat({pack(true, 0, 25), pes(0xE0, first), pack()});
  ASSERT_EQ(p.ParseData(a.data(), static_cast<int>(a.size())), 0);
  EXPECT_EQ(p.Reset(0), 0);
  Bytes b = cat({pes(0xE0, part(1000)), pack()});
  ASSERT_EQ(p.ParseData(b.data(), static_cast<int>(b.size())), 0);
  const STREAM_FRAME_INFO* f = p.GetNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->iType, 1);
  EXPECT_EQ(f->dwSubType, 1u);
  EXPECT_EQ(f->qwPayloadLen, 1000u);
}

// --- ASF -----------------------------------------------------------------------------------------

constexpr uint32_t kPacket = 300;

// A single-payload packet; padding -1 fills the packet exactly.
Bytes asfSingle(uint8_t stream, const Bytes& payload, int64_t padding = -1, uint32_t packet = kPacket) {
  const uint32_t pad = padding >= 0 ? static_cast<uint32_t>(padding) : static_cast<uint32_t>(packet - 25 - payload.size());
  Bytes p = {0x10, 0x5D, static_cast<uint8_t>(pad), static_cast<uint8_t>(pad >> 8), 0, 0, 0, 0, 0, 0, stream};
  p.resize(25, 0x07);
  p = cat({p, payload});
  p.resize(packet, 0);
  return p;
}
// A multiple-payload packet; padding -1 fills the packet exactly; lengthExtra is added to every
// payload length field.
Bytes asfMultiple(const std::vector<std::pair<uint8_t, Bytes>>& payloads, int64_t padding = -1, int lengthExtra = 0) {
  Bytes body;
  for (const auto& [stream, data] : payloads) {
    Bytes h(17, 0x07);
    h[0] = stream;
    const uint32_t n = static_cast<uint32_t>(data.size() + lengthExtra);
    h[15] = static_cast<uint8_t>(n);
    h[16] = static_cast<uint8_t>(n >> 8);
    body = cat({body, h, data});
  }
  const uint32_t pad = padding >= 0 ? static_cast<uint32_t>(padding) : static_cast<uint32_t>(kPacket - 11 - body.size());
  Bytes p = cat({{0x11, 0x5D, static_cast<uint8_t>(pad), static_cast<uint8_t>(pad >> 8), 0, 0, 0, 0, 0, 0,
                  static_cast<uint8_t>(0x80 | payloads.size())},
                 body});
  p.resize(kPacket, 0);
  return p;
}

std::vector<GotFrame> parseAsf(const Bytes& s, uint32_t packet = kPacket, int video = 2) {
  Bytes work(static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  ASFStream p(work.data(), packet, video);
  Bytes copy = s;
  EXPECT_EQ(p.ParseData(copy.data(), static_cast<int>(copy.size())), 0);
  EXPECT_EQ(p.GetNextKeyFrame(), nullptr);
  std::vector<GotFrame> out;
  while (const STREAM_FRAME_INFO* f = p.GetNextFrame()) {
    GotFrame g{};
    g.info = *f;
    g.payload.assign(f->pPayload, f->pPayload + f->qwPayloadLen);
    out.push_back(g);
  }
  return out;
}

// The video stream's payloads are NewStream frames as they are; other streams' payloads become
// audio frames (encode type 14, rate code 2, their own length).
TEST_F(PinnedTz, AsfPayloads) {
  const Bytes key = newKey(0xFD, 1, filler(120, 1));
  const Bytes pred = newPredicted(0xFC, 2, filler(60, 2));
  const Bytes audio = filler(40, 3), audio2 = filler(175, 4);
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<size_t> payloads;  // of the frames handed out
  };
  const Case cases[] = {
      {"single payloads with padding",
       cat({asfSingle(2, Bytes(key.begin(), key.begin() + 100)), asfSingle(2, Bytes(key.begin() + 100, key.end())),
            asfSingle(1, audio2), asfSingle(2, pred)}),
       {120, 175, 60}},
      {"multiple payloads", cat({asfMultiple({{2, key}, {1, audio}}), asfMultiple({{2, pred}, {1, audio}})}),
       {120, 40, 60, 40}},
      {"a video payload cut across packets",
       cat({asfMultiple({{2, Bytes(key.begin(), key.begin() + 50)}}),
            asfMultiple({{2, Bytes(key.begin() + 50, key.end())}, {1, audio}})}),
       {120, 40}},
      {"padding beyond the packet", cat({asfSingle(2, key, 0xFFFF), asfSingle(1, audio)}), {40}},
      {"padding that leaves no single payload", cat({asfSingle(2, key, kPacket - 20), asfSingle(1, audio)}), {40}},
      {"a payload beyond the packet", cat({asfMultiple({{1, audio}, {2, key}}, 0, 300), asfSingle(1, audio)}), {40}},
      {"a payload beyond the padding", cat({asfMultiple({{1, audio}}, 250), asfSingle(1, audio)}), {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GotFrame> got = parseAsf(c.stream);
    ASSERT_EQ(got.size(), c.payloads.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].payload.size(), c.payloads[i]) << i;
      if (got[i].info.iType == 2) {
        EXPECT_EQ(got[i].info.iEncodeType, 14);
        EXPECT_EQ(got[i].info.dwSamplesPerSec, 8000u);
      }
    }
  }
  EXPECT_EQ(parseAsf(asfMultiple({{2, key}, {1, audio}}))[0].info.dwWidth, 640u);
}

// Packet sizes that cannot hold a packet read nothing and do not stall.
TEST(ASFStream, PacketSizesThatCannotBeRead) {
  const Bytes s = cat({asfSingle(1, filler(40, 3)), asfSingle(1, filler(40, 3))});
  for (const uint32_t size : {0u, 1u, 4u, 25u}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(parseAsf(s, size).empty());
  }
  EXPECT_EQ(parseAsf(s, kPacket).size(), 2u);
}

}  // namespace
