// The base feeding algorithm, on crafted streams: the same frames at every split, frames held
// across pieces and completed, the sequence-gap rule, the bounds on missing and held bytes (and a
// large piece that is parsed, not lost), key-frame fetching, Reset, and records going back to the
// free queue.
#include <gtest/gtest.h>

#include "tests/media/stream_parser_util.h"

namespace {

using namespace korven_test;

// Field-by-field equality of two hand-outs (pointers aside).
bool same(const GotFrame& a, const GotFrame& b) {
  STREAM_FRAME_INFO x = a.info, y = b.info;
  x.pFrameStart = y.pFrameStart = nullptr;
  x.pPayload = y.pPayload = nullptr;
  return memcmp(&x, &y, sizeof x) == 0 && a.head == b.head && a.payload == b.payload;
}

void expectSame(const std::vector<GotFrame>& got, const std::vector<GotFrame>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << "record " << i;
}

// A small stream of each format with every kind of record, rejected ones included.
Bytes crafted(Format f) {
  switch (f) {
    case Format::Std:
      return cat({stdFrame(0xFD, 10, {0x80, 0, 80, 45, 0x81, 0, 8, 25}, filler(40, 1)),
                  stdFrame(0xF0, 0, {0x83, 1, 10, 4}, filler(20, 2)), stdFrame(0xFC, 11, {}, filler(30, 3)),
                  stdHeader(0xFC, 12, 100, 0, 0, true), filler(30, 4), stdFrame(0xFE, 12, {}, filler(25, 5)),
                  stdFrame(0xFC, 14, {}, filler(5, 6)), stdFrame(0x42, 0, {}, filler(3, 7)),
                  stdFrame(0xFB, 15, {0x72, 0, 0, 0}, filler(17, 8))});
    case Format::New:
      return cat({newKey(0xFD, 9, filler(40, 1)), newFrame(0xF1, {8, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}, filler(6, 2)),
                  newFrame(0xF1, {1, 2, 3, 4}, filler(4, 3)), newAudio(10, 4, filler(30, 4)),
                  newPredicted(0xFC, 10, filler(33, 5)), newPredicted(0xFC, 12, filler(9, 6)),
                  newPredicted(0xFA, 13, filler(2, 7)), newKey(0xFE, 14, filler(21, 8))});
    case Format::Old:
      return cat({oldVideo(cat({{0, 0, 1, 0, 0, 0, 1, 0x20, 0, 0xC4}, {0, 0, 1, 0xB3, 0x10, 0x30, 0x40}, {0, 0, 1, 0xB6},
                                filler(20, 1)})),
                  newAudio(10, 3, filler(16, 2)), oldVideo(cat({{0, 0, 1, 0xB6}, filler(30, 3)})),
                  oldVideo(filler(12, 4)), oldVideo(cat({{0, 0, 1, 0xB6}, filler(13, 5)}))});
    default: break;
  }
  return {};
}

class BaseAlgorithm : public PinnedTz, public ::testing::WithParamInterface<Format> {};

// Two pieces cut at every offset, three pieces cut at every pair of offsets inside the first
// two headers, and 1-byte pieces all give what the whole stream gives.
TEST_P(BaseAlgorithm, FramesDoNotDependOnTheSplit) {
  const Bytes s = crafted(GetParam());
  const std::vector<GotFrame> whole = feedCuts(GetParam(), s, {});
  ASSERT_GE(whole.size(), 5u);
  for (size_t c = 1; c < s.size(); ++c) {
    SCOPED_TRACE("cut at " + std::to_string(c));
    expectSame(feedCuts(GetParam(), s, {c}), whole);
  }
  for (size_t a = 1; a < 60; ++a)
    for (size_t b = a + 1; b < 70; ++b) {
      SCOPED_TRACE("cuts at " + std::to_string(a) + " and " + std::to_string(b));
      expectSame(feedCuts(GetParam(), s, {a, b}), whole);
    }
  expectSame(feedAll(GetParam(), s, {1, 0, 0}), whole);
}

INSTANTIATE_TEST_SUITE_P(Formats, BaseAlgorithm, ::testing::Values(Format::Std, Format::New, Format::Old),
                         [](const ::testing::TestParamInfo<Format>& i) {
                           return std::string(i.param == Format::Std ? "Std" : i.param == Format::New ? "New" : "Old");
                         });

TEST(StreamParserBase, NullOrEmptyPiecesAreRefused) {
  Parser p(Format::Std);
  uint8_t b = 0x44;
  EXPECT_EQ(p->ParseData(nullptr, 4), -1);
  EXPECT_EQ(p->ParseData(&b, 0), -1);
  EXPECT_EQ(p->ParseData(&b, -5), -1);
  EXPECT_EQ(p->ParseData(&b, 1), 0);  // a lone byte completes nothing and is kept
  EXPECT_EQ(p->GetNextFrame(), nullptr);
  EXPECT_EQ(p->GetNextKeyFrame(), nullptr);
}

// A frame whose header came with one piece and whose payload ends in the next: the frame before
// it goes out at once from the piece itself; it goes out after the next piece, from the working
// buffer, whole.
TEST(StreamParserBase, SecondFrameCutAfterItsHeaderIsHeldAndCompleted) {
  const Bytes a = stdFrame(0xFD, 1, {0x81, 0, 8, 25}, filler(100, 1));
  const Bytes b = stdFrame(0xFC, 2, {}, filler(300, 2));
  const Bytes c = stdFrame(0xFC, 3, {}, filler(10, 3));
  Parser p(Format::Std);
  std::vector<GotFrame> first = p.feed(cat({a, Bytes(b.begin(), b.begin() + 24)}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].inWorkBuf);
  EXPECT_EQ(first[0].payload, filler(100, 1));
  std::vector<GotFrame> second = p.feed(cat({Bytes(b.begin() + 24, b.end()), c}));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(second[0].inWorkBuf);
  EXPECT_EQ(second[0].head, Bytes(b.begin(), b.begin() + 24));
  EXPECT_EQ(second[0].payload, filler(300, 2));
  EXPECT_FALSE(second[1].inWorkBuf);
  EXPECT_EQ(second[1].payload, filler(10, 3));
}

// The sequence-gap rule: a predicted frame numbered below the last or more than one above it is
// handed out with payload length 0, and the frames after it are judged from its number. The
// result is the same in 1-byte pieces, where the frame ends with its piece.
TEST(StreamParserBase, SequenceGaps) {
  struct Step {
    bool key;
    int seq;
    bool kept;
  };
  struct Case {
    const char* name;
    Format format;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"std in order, a jump of two, then in order", Format::Std,
       {{true, 10, true}, {false, 11, true}, {false, 13, false}, {false, 14, true}}},
      {"std lower and equal", Format::Std, {{true, 10, true}, {false, 9, false}, {false, 9, true}}},
      {"std none yet", Format::Std, {{false, 7, true}, {false, 8, true}, {false, 10, false}}},
      {"std 255 then 0 is lower", Format::Std, {{true, 255, true}, {false, 0, false}}},
      {"std key frames only set the number", Format::Std, {{true, 50, true}, {true, 3, true}, {false, 4, true}}},
      {"new 255 then 0", Format::New, {{true, 254, true}, {false, 255, true}, {false, 0, true}, {false, 9, true}}},
      {"new 255 then 1", Format::New, {{true, 255, true}, {false, 1, false}, {false, 2, true}}},
      {"new jump of two", Format::New, {{true, 20, true}, {false, 22, false}, {false, 23, true}, {false, 25, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      const Bytes payload = filler(20 + i, static_cast<uint32_t>(i + 1));
      if (c.format == Format::Std)
        s = cat({s, stdFrame(st.key ? 0xFD : 0xFC, st.seq, st.key ? Bytes{0x81, 0, 8, 25} : Bytes{}, payload)});
      else
        s = cat({s, st.key ? newKey(0xFD, static_cast<uint8_t>(st.seq), payload)
                           : newPredicted(0xFC, static_cast<uint8_t>(st.seq), payload)});
    }
    for (size_t piece : {s.size(), size_t{1}}) {
      const std::vector<GotFrame> got = feedAll(c.format, s, {piece, 0, 0});
      ASSERT_EQ(got.size(), c.steps.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].info.qwPayloadLen != 0, c.steps[i].kept) << "frame " << i << ", pieces of " << piece;
        EXPECT_EQ(got[i].info.iType, 1);
      }
    }
  }
}

// 264,097 missing bytes are held (the frame completes over later pieces); 264,098 are given up:
// the record goes out with payload length 0 and the scan resumes in the next piece.
TEST(StreamParserBase, MissingBytesBound) {
  for (uint32_t missing : {264097u, 264098u}) {
    SCOPED_TRACE(missing);
    const Bytes big = stdFrame(0xFC, 0, {}, filler(missing - 8, 1));  // missing = frame length - 24
    const Bytes next = stdFrame(0xFC, 0, {}, filler(50, 2));
    const Bytes s = cat({big, next});
    Parser p(Format::Std);
    std::vector<GotFrame> got = p.feed(Bytes(s.begin(), s.begin() + 1000));
    if (missing == 264098u) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].info.qwPayloadLen, 0u);
    } else {
      EXPECT_TRUE(got.empty());
    }
    for (size_t off = 1000; off < s.size(); off += 65536) {
      std::vector<GotFrame> more = p.feed(Bytes(s.begin() + static_cast<long>(off),
                                                s.begin() + static_cast<long>(std::min(s.size(), off + 65536))));
      got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].info.qwPayloadLen, missing == 264097u ? missing - 8 : 0u);
    if (missing == 264097u) {
      EXPECT_EQ(got[0].payload, filler(missing - 8, 1));
    }
    EXPECT_EQ(got[1].payload, filler(50, 2));
  }
}

// Held bytes plus a piece reaching 528,197: the held bytes are given up (their frame goes out
// with payload length 0) and the piece itself is parsed; one byte less and the held frame
// completes.
TEST(StreamParserBase, HeldPlusPieceLimit) {
  const Bytes first = stdFrame(0xFC, 0, {}, filler(264097 - 8, 1));
  for (int64_t total : {528196, 528197}) {
    SCOPED_TRACE(total);
    const size_t held = 1024;
    const size_t rest = first.size() - held;
    const size_t pieceLen = static_cast<size_t>(total) - held;
    // The piece: the rest of the first frame, then one frame that fills it exactly.
    const Bytes fill = stdFrame(0xFE, 0, {}, filler(pieceLen - rest - 32, 2));
    Parser p(Format::Std);
    EXPECT_TRUE(p.feed(Bytes(first.begin(), first.begin() + held)).empty());
    const std::vector<GotFrame> got = p.feed(cat({Bytes(first.begin() + held, first.end()), fill}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].info.qwPayloadLen, total == 528196 ? first.size() - 32 : 0u);
    EXPECT_EQ(got[1].info.dwSubType, 2u);
    EXPECT_EQ(got[1].payload, filler(pieceLen - rest - 32, 2));
  }
}

// One piece of 528,197 bytes (and one far larger) is parsed whole; what it leaves for the next
// piece is a partial frame, which completes.
TEST(StreamParserBase, LargePiecesAreParsed) {
  for (size_t size : {size_t{528197}, size_t{2000000}}) {
    SCOPED_TRACE(size);
    const Bytes tail = stdFrame(0xFC, 0, {}, filler(5000, 100));
    const size_t frames = size - 3000;  // the piece ends with 3000 bytes of the tail frame
    Bytes s;
    int n = 0;
    while (s.size() + 70000 < frames) s = cat({s, stdFrame(0xFC, 0, {}, filler(60000, static_cast<uint32_t>(++n)))});
    s = cat({s, stdFrame(0xFE, 0, {}, filler(frames - s.size() - 32, 99)), Bytes(tail.begin(), tail.begin() + 3000)});
    ASSERT_EQ(s.size(), size);
    Parser p(Format::Std);
    std::vector<GotFrame> got = p.feed(s);
    EXPECT_EQ(got.size(), static_cast<size_t>(n + 1));
    for (const GotFrame& g : got) EXPECT_GT(g.info.qwPayloadLen, 0u);
    got = p.feed(Bytes(tail.begin() + 3000, tail.end()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, filler(5000, 100));
  }
}

TEST(StreamParserBase, KeyFrameFetchDropsTheOthers) {
  Parser p(Format::New);
  // Only predicted frames: null, and the queue is empty afterwards.
  Bytes s = cat({newPredicted(0xFC, 1, filler(10)), newAudio(7, 0, filler(8)), newKey(0xFD, 2, filler(12, 5)),
                 newPredicted(0xFC, 3, filler(10)), newKey(0xFB, 4, filler(14, 6))});
  EXPECT_EQ(p->ParseData(s.data(), static_cast<int>(s.size())), 0);
  STREAM_FRAME_INFO* k = p->GetNextKeyFrame();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->iEncodeType, 4);
  k = p->GetNextKeyFrame();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->iEncodeType, 1);
  EXPECT_EQ(p->GetNextKeyFrame(), nullptr);
  EXPECT_EQ(p->GetNextFrame(), nullptr);

  const Bytes predicted = cat({newPredicted(0xFC, 1, filler(10)), newPredicted(0xFC, 2, filler(10))});
  Bytes copy = predicted;
  EXPECT_EQ(p->ParseData(copy.data(), static_cast<int>(copy.size())), 0);
  EXPECT_EQ(p->GetNextKeyFrame(), nullptr);
  EXPECT_EQ(p->GetNextFrame(), nullptr);
}

// A parser that shows where its records are.
class ProbeStd : public StdStream {
 public:
  using StdStream::StdStream;
  int records() const {
    return m_tFrameList.GetFreeCount() + m_tFrameList.GetDataCount() + (m_pCurFrame ? 1 : 0) + (m_pLastFrame ? 1 : 0);
  }
  int freeRecords() const { return m_tFrameList.GetFreeCount(); }
};

// Reset drops the held bytes, the queued frames and the sequence number; the record under
// construction and the one handed out go back to the free queue. Reset(2) does nothing.
TEST(StreamParserBase, ResetDropsStateAndKeepsEveryRecord) {
  Bytes work(static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  ProbeStd p(work.data());
  Bytes s;
  for (int i = 0; i < 30; ++i) s = cat({s, stdFrame(0xFC, 100 + i, {}, filler(10, static_cast<uint32_t>(i)))});
  const Bytes held = stdFrame(0xFC, 130, {}, filler(400, 77));
  s = cat({s, Bytes(held.begin(), held.begin() + 100)});  // a frame under construction
  ASSERT_EQ(p.ParseData(s.data(), static_cast<int>(s.size())), 0);
  ASSERT_NE(p.GetNextFrame(), nullptr);  // one handed out, 29 queued
  const int records = p.records();
  EXPECT_GE(records, 31);
  EXPECT_EQ(p.Reset(2), 0);  // nothing happens: the frame completes
  Bytes rest(held.begin() + 100, held.end());
  ASSERT_EQ(p.ParseData(rest.data(), static_cast<int>(rest.size())), 0);
  STREAM_FRAME_INFO* f = p.GetNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->qwPayloadLen, 400u);
  EXPECT_EQ(p.records(), records);

  s = cat({stdFrame(0xFC, 131, {}, filler(10)), Bytes(held.begin(), held.begin() + 100)});
  ASSERT_EQ(p.ParseData(s.data(), static_cast<int>(s.size())), 0);
  ASSERT_NE(p.GetNextFrame(), nullptr);
  EXPECT_EQ(p.Reset(0), 0);
  EXPECT_EQ(p.freeRecords(), records);  // every record is back in the free queue
  // After the reset the held frame's remaining bytes are passed over, and number 7 follows
  // nothing.
  s = cat({rest, stdFrame(0xFC, 7, {}, filler(10, 3))});
  ASSERT_EQ(p.ParseData(s.data(), static_cast<int>(s.size())), 0);
  f = p.GetNextFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->qwPayloadLen, 10u);
  EXPECT_EQ(p.GetNextFrame(), nullptr);
  // A parser destroyed with a frame under construction and one handed out frees both (the leak
  // checker watches).
  s = cat({stdFrame(0xFC, 8, {}, filler(10)), Bytes(held.begin(), held.begin() + 100)});
  ASSERT_EQ(p.ParseData(s.data(), static_cast<int>(s.size())), 0);
  ASSERT_NE(p.GetNextFrame(), nullptr);
}

}  // namespace
