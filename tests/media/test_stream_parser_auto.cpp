// AutoStreamParser: every committed stream is recognised and then gives its listed records; crafted
// blocks for each recognition row, the 51,200-byte rule and the choice order; the AVI template;
// ASF packet sizes and stream numbers; Reset and SetStreamType.
#include <gtest/gtest.h>

#include "media/stream_parser_asf.h"
#include "media/stream_parser_auto.h"
#include "media/stream_parser_ps.h"
#include "tests/media/stream_parser_util.h"

namespace {

using namespace korven_test;

// Builds the four-byte start code 00 00 01 c; with 0xB6 it gives kPicture, the picture code that
// the scan counts (the rows below need three of them before choosing type 1).
Bytes code(uint8_t c) { return {0, 0, 1, c}; }
// Takes the first n bytes of b; n must not exceed b.size(), or the iterator runs past the end.
Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
const Bytes kPicture = code(0xB6);

// Feeds a stream in pieces through a facade, fetching after every piece; *types gets the type after
// each piece.
std::vector<GotFrame> feedAuto(AutoStreamParser& a, const Bytes& stream, size_t piece, std::vector<int>* types) {
  std::vector<GotFrame> out;
  // Feeds the stream in pieces of `piece` bytes, the last one shorter when the size is not a
  // multiple, and pushes exactly one type per piece.
  for (size_t off = 0; off < stream.size(); off += piece) {
    // The std::min clamps the end of the last piece to the end of the stream.
    Bytes p(stream.begin() + static_cast<long>(off), stream.begin() + static_cast<long>(std::min(stream.size(), off + piece)));
    a.InputData(p.data(), p.size());
    // The type is recorded after every piece, so a caller can check that it was settled on the
    // first one and never changed.
    types->push_back(a.GetStreamType());
    // Drains every frame that is ready before the next piece is fed, so frames are fetched in the
    // order the parser hands them out.
    while (const STREAM_FRAME_INFO* f = a.GetNextFrame()) {
      GotFrame g{};
      g.info = *f;
      // A head is copied only when both pointers are set and the payload starts after the frame
      // start, and it is capped at 64 bytes.
      if (f->pFrameStart && f->pPayload && f->pPayload > f->pFrameStart)
        g.head.assign(f->pFrameStart, f->pFrameStart + std::min<ptrdiff_t>(64, f->pPayload - f->pFrameStart));
      // The payload is copied only for a non-null pointer with a non-zero length; otherwise it
      // stays empty.
      if (f->pPayload && f->qwPayloadLen) g.payload.assign(f->pPayload, f->pPayload + f->qwPayloadLen);
      out.push_back(std::move(g));
    }
  }
  return out;
}

// Every stream of the parser tests, fed in 64 KiB pieces: the first piece settles the type, and
// the records are the listed ones (the AVI's template comes from its header).
TEST_F(PinnedTz, AutoStreamParserRecognisesEveryVector) {
  struct Case {
    const char* file;
    int type;
    // With a null list only the type is checked; the records are not compared.
    const char* list;  // null: the records are not listed for this parser
    // Bytes appended to the file before feeding; the m4v gets one more picture start code, so its
    // last picture is followed by a start code like the others.
    Bytes suffix;
  };
  const Case cases[] = {
      {"std_stream.bin", 8, "std_stream.frames.csv", {}},
      {"new_stream.bin", 4, "new_stream.frames.csv", {}},
      {"old_stream.bin", 1, nullptr, {}},  // its MPEG-4 pictures
      {"mpeg4_640x360_25fps.m4v", 1, "mpeg4_640x360_25fps.frames.csv", {0, 0, 1, 0xB6}},
      {"rw_stream.bin", 1, "rw_stream.frames.csv", {}},
      {"mpeg4_alaw.avi", 1, "mpeg4_alaw.frames.csv", {}},
      {"mpeg4_alaw_tagged.avi", 1, "mpeg4_alaw_tagged.frames.csv", {}},
      {"sh_stream.bin", 5, "sh_stream.frames.csv", {}},
      {"ps_h264.bin", 7, "ps_h264.frames.csv", {}},
      {"ps_mpeg4.bin", 7, "ps_mpeg4.frames.csv", {}},
      {"ps_h264.vob", 7, "ps_h264.vob.frames.csv", {}},
      {"ps_mpeg4.vob", 7, "ps_mpeg4.vob.frames.csv", {}},
      {"asf_stream.bin", 9, "asf_stream.frames.csv", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes file = readSourceFile(std::string("tests/data/parsers/") + c.file);
    ASSERT_FALSE(file.empty());
    // The suffix is added to the file's bytes, so the listed records are compared against the
    // extended buffer.
    file.insert(file.end(), c.suffix.begin(), c.suffix.end());
    // A fresh parser for each file, so the type found for one vector cannot carry over to the
    // next.
    AutoStreamParser a(0, 0);
    std::vector<int> types;
    const std::vector<GotFrame> got = feedAuto(a, file, 65536, &types);
    // Every entry must equal the listed type, so a type that changed between pieces fails here.
    for (int t : types) EXPECT_EQ(t, c.type);
    if (!c.list) continue;
    expectListed(got, readRows(std::string("tests/data/parsers/") + c.list), file);
  }
}

// --- Recognition rows --------------------------------------------------------------------------

Bytes shVideo(uint8_t rate, uint8_t b2, uint8_t b3) {
  // Start code 00 00 01 F2, a zero, then the rate byte and the two size bytes, padded with 0x11 to
  // 16 bytes and followed by 1024 bytes of 0xAA; the rows vary only those three bytes.
  Bytes h = {0, 0, 1, 0xF2, 0, rate, b2, b3};
  h.resize(16, 0x11);
  return cat({h, Bytes(1024, 0xAA)});
}
// Start code 00 00 01 code, a fixed 0x12, then three bytes that the rows vary, padded with 0x22 to
// a 16-byte head with no body.
Bytes newHead(uint8_t code, uint8_t b1, uint8_t b2, uint8_t b3) {
  Bytes h = {0, 0, 1, code, 0x12, b1, b2, b3};
  h.resize(16, 0x22);
  return h;
}
// A stdHeader block whose checksum is made wrong when badSum is set; the rows show that such a
// header is not recognised.
Bytes stdHead(bool badSum) { return stdHeader(0xFC, 1, 100, 0, 0, badSum); }

// 16-byte GUIDs that are copied as the first bytes of the ASF header and media blocks built below.
const unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfVideo[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0xE7, 0x2B};
const unsigned char kAsfAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// An ASF header GUID with the packet size 122 bytes after its start (130 bytes), and a stream
// properties object's media GUID with the stream number 48 bytes after it (80 bytes).
Bytes asfHeader(uint32_t packet) {
  Bytes h(kAsfHeader, kAsfHeader + 16);
  h.resize(130, 0x01);
  // Writes the packet size little-endian at offset 122; for example, 1600 (0x640) becomes 40 06 00
  // 00.
  for (int i = 0; i < 4; ++i) h[122 + static_cast<size_t>(i)] = static_cast<uint8_t>(packet >> (8 * i));
  return h;
}
Bytes asfMedia(bool video, uint8_t number) {
  // The GUID chooses whether the object reads as a video or an audio stream, which decides the
  // stream number picked in AsfVideoStreamNumber.
  Bytes m = video ? Bytes(kAsfVideo, kAsfVideo + 16) : Bytes(kAsfAudio, kAsfAudio + 16);
  m.resize(80, 0x01);
  m[48] = static_cast<uint8_t>(0x80 | number);  // bit 7: another flag
  return m;
}

// A block's recognition: what InputData returns and the type afterwards.
TEST(AutoStreamParserScan, RecognitionRows) {
  // Filler that follows each marker, so every block is long enough to be scanned beyond it.
  const Bytes pad = filler(100, 1);
  const Bytes three = cat({kPicture, pad, kPicture, pad, kPicture, pad});
  struct Case {
    const char* name;
    Bytes block;
    int result;
    int type;
  };
  // The rows set the thresholds: three pictures but not two, 13 ShStream bytes but not 12, 12
  // predicted NewStream bytes but not 11, a full 24-byte 44 48 41 56 header, an ASF packet size of
  // at least 26, and all 130 bytes of the ASF header.
  const Case cases[] = {
      {"nothing", filler(5000, 2), -1, 0},
      {"two pictures", cat({kPicture, pad, kPicture, pad}), -1, 0},
      {"three pictures", three, 0, 1},
      {"a pack", cat({code(0xBA), pad}), 0, 7},
      {"audio alone", cat({code(0xF0), pad}), 0, 6},
      {"ShStream 720 x 576", cat({shVideo(8, 0x68, 0x49), pad}), 0, 5},
      {"ShStream 176 x 144", cat({shVideo(200, 0x58, 0x12), pad}), 0, 5},
      {"ShStream rate byte 7", cat({shVideo(7, 0x68, 0x49), pad}), -1, 0},
      {"ShStream width 800", cat({shVideo(8, 0x90, 0x49), pad}), -1, 0},
      {"ShStream height 592", cat({shVideo(8, 0x68, 0x4A), pad}), -1, 0},
      {"ShStream with 13 bytes", prefix(shVideo(8, 0x68, 0x49), 13), 0, 5},
      {"ShStream with 12 bytes", prefix(shVideo(8, 0x68, 0x49), 12), -1, 0},
      {"NewStream key frame", cat({newHead(0xFD, 25, 80, 45), pad}), 0, 4},
      {"NewStream key frame width byte 19", cat({newHead(0xFB, 25, 19, 45), pad}), -1, 0},
      {"NewStream key frame width byte 240", cat({newHead(0xFB, 25, 240, 45), pad}), 0, 4},
      {"NewStream key frame height byte 153", cat({newHead(0xFD, 25, 80, 153), pad}), -1, 0},
      {"NewStream key frame rate 0", cat({newHead(0xFD, 0xE0, 80, 45), pad}), -1, 0},
      {"NewStream 0x1FE needs no size", cat({newHead(0xFE, 0, 0, 0), pad}), 0, 4},
      {"NewStream predicted, 12 bytes", prefix(newHead(0xFA, 0, 0, 0), 12), 0, 4},
      {"NewStream predicted, 11 bytes", prefix(newHead(0xFC, 0, 0, 0), 11), -1, 0},
      {"44 48 41 56", cat({stdHead(false), pad}), 0, 8},
      {"44 48 41 56 with a bad checksum", cat({stdHead(true), pad}), -1, 0},
      {"44 48 41 56 with 23 bytes", prefix(stdHead(false), 23), -1, 0},
      {"AVI", cat({{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, pad}), 0, 1},
      {"RIFF of another kind", cat({{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, pad}), -1, 0},
      {"ASF", cat({asfHeader(1600), asfMedia(true, 2), pad}), 0, 9},
      {"ASF header alone", cat({asfHeader(1600), pad}), 0, 9},
      {"ASF packet size 26", cat({asfHeader(26), asfMedia(true, 2)}), 0, 9},
      {"ASF packet size 25", cat({asfHeader(25), asfMedia(true, 2)}), -1, 0},
      {"ASF packet size 0", cat({asfHeader(0), asfMedia(true, 2)}), -1, 0},
      {"ASF header with 129 bytes", prefix(asfHeader(1600), 129), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoStreamParser a(0, 0);
    Bytes b = c.block;
    // InputData gives 0 when a kind is chosen and -1 when nothing is, and the type stays 0 in the
    // -1 case.
    EXPECT_EQ(a.InputData(b.data(), b.size()), c.result);
    EXPECT_EQ(a.GetStreamType(), c.type);
    // A parser exists exactly when a type was set; an unrecognised block leaves none.
    EXPECT_EQ(a.GetParser() != nullptr, c.type != 0);
  }
}

// The choice order when several kinds are noted, and the 51,200-byte rule.
TEST(AutoStreamParserScan, ChoiceOrderAndTheScanWindow) {
  const Bytes pad = filler(100, 1);
  const Bytes three = cat({kPicture, pad, kPicture, pad, kPicture, pad});
  const Bytes sh = shVideo(8, 0x68, 0x49), news = newHead(0xFD, 25, 80, 45), std = stdHead(false);
  const Bytes pack = cat({code(0xBA), pad}), audio = cat({code(0xF0), pad});
  // Pads `before` with 0xAA up to offset and then appends `what`; resize would truncate instead if
  // offset were smaller than before.size().
  auto at = [](const Bytes& before, size_t offset, const Bytes& what) {
    Bytes b = before;
    b.resize(offset, 0xAA);
    return cat({b, what});
  };
  struct Case {
    const char* name;
    Bytes block;
    int type;
  };
  // The order runs from ShStream to ASF, 44 48 41 56, NewStream, a pack, pictures and audio, and
  // an AVI RIFF ends the scan at once. Hits inside the first 51,200 bytes are all noted, while the
  // first hit at or past that offset is noted and ends the scan; in the 51200 row the header found
  // there wins over the pictures before it, and the ShStream after it is never seen.
  const Case cases[] = {
      {"ShStream before ASF", cat({std, asfHeader(1600), sh}), 5},
      {"ASF before 44 48 41 56", cat({std, news, asfHeader(1600), asfMedia(false, 1)}), 9},
      {"AVI stops the scan", cat({{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, sh}), 1},
      {"44 48 41 56 before NewStream", cat({news, std}), 8},
      {"NewStream before a pack", cat({pack, news}), 4},
      {"a pack before pictures", cat({three, pack}), 7},
      {"pictures before audio", cat({audio, three}), 1},
      {"two pictures and audio", cat({audio, kPicture, pad, kPicture}), -1},
      {"a hit inside the window does not stop it", at(std, 51199, three), 8},
      {"past the window the first hit is noted and stops it", at(three, 51200, cat({std, sh})), 8},
      {"past the window a picture stops it", at(three, 51200, cat({kPicture, pad, std})), 1},
      {"past the window a pack stops it", at(three, 60000, cat({pack, std})), 7},
      {"past the window a bad header is no hit", at(three, 60000, cat({stdHead(true), std})), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoStreamParser a(0, 0);
    Bytes b = c.block;
    // A negative type in a row means no choice, so InputData must give -1 and the type must stay
    // 0.
    EXPECT_EQ(a.InputData(b.data(), b.size()), c.type < 0 ? -1 : 0);
    EXPECT_EQ(a.GetStreamType(), c.type < 0 ? 0 : c.type);
  }
}

// The ASF stream numbers: a video stream's own, or for an audio stream 2 when it is stream 1, else 1;
// the parser then hands out the video stream's NewStream frames.
TEST(AutoStreamParserScan, AsfVideoStreamNumber) {
  // A NewStream key frame with a 100-byte body, whose payload length the test checks after the
  // frame passes through the ASF packet.
  const Bytes key = newKey(0xFD, 1, filler(100, 3));
  struct Case {
    Bytes media;
    uint8_t videoStream;
  };
  // The cases are video stream 5 kept as 5, audio stream 1 giving video 2, audio stream 3 giving
  // video 1, and no media object at all giving the default 1.
  const Case cases[] = {{asfMedia(true, 5), 5}, {asfMedia(false, 1), 2}, {asfMedia(false, 3), 1}, {{}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.videoStream));
    // One single-payload packet of 200 bytes carrying the key frame on the video stream.
    Bytes packet = {0x10, 0x5D, static_cast<uint8_t>(200 - 25 - key.size()), 0, 0, 0, 0, 0, 0, 0, c.videoStream};
    // A 25-byte packet head filled with 0x07, then the key frame, then zeros up to 200 bytes,
    // which matches the packet size that asfHeader(200) announces.
    packet.resize(25, 0x07);
    packet = cat({packet, key});
    packet.resize(200, 0);
    // Two identical packets follow the header and media object; the frame from the first must come
    // out as a video frame.
    Bytes b = cat({asfHeader(200), c.media, packet, packet});
    AutoStreamParser a(0, 0);
    ASSERT_EQ(a.InputData(b.data(), b.size()), 0);
    ASSERT_EQ(a.GetStreamType(), 9);
    const STREAM_FRAME_INFO* f = a.GetNextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iType, 1);
    EXPECT_EQ(f->qwPayloadLen, 100u);
    // After the first frame, no further key frame is handed out.
    EXPECT_EQ(a.GetNextKeyFrame(), nullptr);
  }
}

// The AVI template: rate from "avih" (none when its microseconds per frame are 0), size from it,
// bits and rate from the audio stream's "strf" with their defaults.
TEST(AutoStreamParserScan, AviTemplate) {
  auto le32 = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  };
  // Builds an avih chunk with size 56 and the microseconds per frame, zeros up to byte 40 of the
  // chunk, then width 704 and height 576, then 16 zero bytes.
  auto avih = [&](uint32_t us) {
    Bytes h = cat({{'a', 'v', 'i', 'h'}, le32(56), le32(us)});
    h.resize(8 + 32, 0);
    return cat({h, le32(704), le32(576), Bytes(16, 0)});
  };
  // Builds an audio strh padded to 64 bytes, followed by an 18-byte strf holding format 6, one
  // channel, the rate twice, the block align and 8 bits.
  auto strl = [&](uint16_t align, uint32_t rate) {
    Bytes strh = cat({{'s', 't', 'r', 'h'}, le32(56), {'a', 'u', 'd', 's'}});
    strh.resize(8 + 56, 0);
    Bytes strf = cat({{'s', 't', 'r', 'f'}, le32(18), {6, 0, 1, 0}, le32(rate), le32(rate),
                      {static_cast<uint8_t>(align), static_cast<uint8_t>(align >> 8), 8, 0, 0, 0}});
    return cat({strh, strf});
  };
  const Bytes videoStrh = cat({{'s', 't', 'r', 'h'}, le32(56), {'v', 'i', 'd', 's'}, Bytes(52, 0), {'s', 't', 'r', 'f'}, le32(4),
                               {0x10, 0x1F, 0, 0}});
  struct Case {
    const char* name;
    Bytes header;
    uint32_t fps, width, bits, rate;
  };
  // The frame rate is 1,000,000 divided by the microseconds per frame, so 40000 gives 25 and 33333
  // gives 30. Bits are 16 for align 2, 8 for align 1, and the default 8 for align 3. Rates of 3000
  // and 48001 fall back to 8000, while 4000, 16000 and 48000 are kept. Without an avih chunk the
  // rate and width are 0.
  const Case cases[] = {
      {"all given", cat({avih(40000), videoStrh, strl(2, 16000)}), 25, 704, 16, 16000},
      {"0 microseconds per frame", cat({avih(0), strl(1, 48000)}), 0, 704, 8, 48000},
      {"block align 3 and rate 3000", cat({avih(33333), strl(3, 3000)}), 30, 704, 8, 8000},
      {"rate 48001", cat({avih(40000), strl(2, 48001)}), 25, 704, 16, 8000},
      {"no audio stream", cat({avih(40000), videoStrh}), 25, 704, 8, 8000},
      {"no avih", strl(2, 4000), 0, 0, 16, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An audio chunk tagged 01wb with a 40-byte body, which becomes the second record.
    const Bytes chunk = cat({{'0', '1', 'w', 'b', 40, 0, 0, 0}, filler(40, 1)});
    const Bytes key = cat({code(0xB0), {1}, kPicture, filler(30, 2)});
    // The trailing picture code ends the key frame, so the key frame is complete and is returned
    // before the audio chunk's record.
    Bytes b = cat({{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, c.header, key, chunk, kPicture, filler(9, 3)});
    AutoStreamParser a(0, 0);
    ASSERT_EQ(a.InputData(b.data(), b.size()), 0);
    ASSERT_EQ(a.GetStreamType(), 1);
    const STREAM_FRAME_INFO* k = a.GetNextFrame();
    ASSERT_NE(k, nullptr);
    // The first record is the key frame with sub-type 0, and it carries the template's rate and
    // width.
    EXPECT_EQ(k->dwSubType, 0u);
    EXPECT_EQ(k->dwFrameRate, c.fps);
    EXPECT_EQ(k->dwWidth, c.width);
    const STREAM_FRAME_INFO* s = a.GetNextFrame();
    ASSERT_NE(s, nullptr);
    // The second record is audio with encode type 31, and its bits and rate come from the
    // template.
    EXPECT_EQ(s->iType, 2);
    EXPECT_EQ(s->iEncodeType, 31);
    EXPECT_EQ(s->dwBitsPerSample, c.bits);
    EXPECT_EQ(s->dwSamplesPerSec, c.rate);
  }
}

// At type 6 every block is scanned again: audio alone keeps the parser, nothing found keeps feeding
// it, another kind replaces it, and pictures too few to choose leave none.
TEST(AutoStreamParserScan, AudioOnlyStreams) {
  AutoStreamParser a(0, 0);
  Bytes audio = cat({newAudio(7, 0, filler(20, 1)), newAudio(7, 0, filler(20, 2))});
  ASSERT_EQ(a.InputData(audio.data(), audio.size()), 0);
  ASSERT_EQ(a.GetStreamType(), 6);
  // The parser chosen for audio alone; the following steps check whether later blocks keep it or
  // replace it.
  StreamParser* const first = a.GetParser();
  ASSERT_NE(dynamic_cast<NewStream*>(first), nullptr);
  ASSERT_EQ(a.InputData(audio.data(), audio.size()), 0);
  // Audio again at type 6 keeps the very same parser object.
  EXPECT_EQ(a.GetParser(), first);
  Bytes nothing = filler(100, 3);
  // A block with no markers still returns 0 and keeps the parser.
  EXPECT_EQ(a.InputData(nothing.data(), nothing.size()), 0);
  EXPECT_EQ(a.GetParser(), first);
  Bytes two = cat({kPicture, filler(10, 4), kPicture});
  // Two pictures are too few to choose a kind; the parser is dropped while type 6 and the picture
  // count of 2 remain.
  EXPECT_EQ(a.InputData(two.data(), two.size()), -1);
  EXPECT_EQ(a.GetParser(), nullptr);
  EXPECT_EQ(a.GetStreamType(), 6);
  EXPECT_EQ(a.GetPictureCount(), 2);
  // With no parser, a block with nothing in it now gives -1.
  EXPECT_EQ(a.InputData(nothing.data(), nothing.size()), -1);
  Bytes pack = cat({code(0xBA), filler(10, 5)});
  // A pack found by the next scan replaces the parser with a PSStream, and the type becomes 7.
  EXPECT_EQ(a.InputData(pack.data(), pack.size()), 0);
  EXPECT_EQ(a.GetStreamType(), 7);
  EXPECT_NE(dynamic_cast<PSStream*>(a.GetParser()), nullptr);
  // Once typed, blocks are not scanned.
  EXPECT_EQ(a.InputData(audio.data(), audio.size()), 0);
  EXPECT_EQ(a.GetStreamType(), 7);
}

TEST(AutoStreamParserApi, ResetAndSetStreamType) {
  {
    AutoStreamParser a(0, 0);
    EXPECT_EQ(a.Reset(1, 4), -1);  // no type: nothing happens
    EXPECT_EQ(a.GetParser(), nullptr);
    // Reset with type 5 on an untyped parser creates nothing.
    EXPECT_EQ(a.Reset(0, 5), -1);
    EXPECT_EQ(a.GetParser(), nullptr);
    EXPECT_EQ(a.Reset(0, 4), -1);  // creates a NewStream, and still -1
    EXPECT_EQ(a.GetStreamType(), 4);
    EXPECT_NE(dynamic_cast<NewStream*>(a.GetParser()), nullptr);
    EXPECT_EQ(a.GetNextFrame(), nullptr);
  }
  {
    AutoStreamParser a(0, 0);
    // SetStreamType(0) returns 1 and selects type 8 with a StdStream parser.
    EXPECT_EQ(a.SetStreamType(0), 1);
    EXPECT_EQ(a.GetStreamType(), 8);
    EXPECT_NE(dynamic_cast<StdStream*>(a.GetParser()), nullptr);
    // Once a type is set, Reset(0, 4) returns 0 and builds a new NewStream of type 4.
    EXPECT_EQ(a.Reset(0, 4), 0);  // typed: a new NewStream
    EXPECT_EQ(a.GetStreamType(), 4);
    EXPECT_NE(dynamic_cast<NewStream*>(a.GetParser()), nullptr);
    EXPECT_EQ(a.Reset(1, 0), 0);  // forwarded
    EXPECT_EQ(a.Reset(0, 7), 0);  // type 0, the parser stays until the next scan
    // Reset to type 0 clears the type but keeps the parser, and the next InputData scans again and
    // finds the pack.
    EXPECT_EQ(a.GetStreamType(), 0);
    StreamParser* kept = a.GetParser();
    EXPECT_NE(kept, nullptr);
    Bytes pack = cat({code(0xBA), filler(10, 5)});
    EXPECT_EQ(a.InputData(pack.data(), pack.size()), 0);
    EXPECT_EQ(a.GetStreamType(), 7);
  }
  {
    AutoStreamParser a(0, 0);
    EXPECT_EQ(a.SetStreamType(1), 1);
    EXPECT_EQ(a.GetStreamType(), 1);
    auto* rw = dynamic_cast<RwStream*>(a.GetParser());
    ASSERT_NE(rw, nullptr);
    // Type 1 set directly gives an RwStream in raw MPEG mode.
    EXPECT_EQ(rw->GetMpegType(), MPEGTYPE_RAW);
    EXPECT_EQ(a.SetStreamType(3), 1);  // stored with no parser
    EXPECT_EQ(a.GetStreamType(), 3);
    // Type 3 is stored, but no parser is built for it.
    EXPECT_EQ(a.GetParser(), nullptr);
    Bytes three = cat({kPicture, kPicture, kPicture, filler(30, 6)});
    EXPECT_EQ(a.InputData(three.data(), three.size()), -1);  // no scan at type 3
    // With no parser, Reset and both frame getters fail.
    EXPECT_EQ(a.Reset(1, 0), -1);
    EXPECT_EQ(a.GetNextFrame(), nullptr);
    EXPECT_EQ(a.GetNextKeyFrame(), nullptr);
    // A null buffer or a zero length makes InputData give -1.
    EXPECT_EQ(a.InputData(nullptr, 10), -1);
    EXPECT_EQ(a.InputData(three.data(), 0), -1);
  }
}

}  // namespace
