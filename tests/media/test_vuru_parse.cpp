// The download parser: containers from the simulator and from byte-built fixtures cut into the
// frames they hold (start-code prefix and frame kind included), bad heads and records, the input
// buffer's bound, the frame queue and its high mark, pacing and pauses on the fake clock, and
// closing from inside the callbacks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media/vuru.h"
#include "runtime/thread.h"
#include "tests/media/vuru_fixture.h"
#include "tests/support/live_vectors.h"
#include "tests/support/test_support.h"

namespace {

using vuru_test::Box;
using vuru_test::Bytes;
using vuru_test::Got;
using vuru_test::Harness;

// Four-byte start code that the parser puts in front of codec 4 and codec 1 video payloads, and
// that the expected frames below are built with.
const Bytes kStart = {0, 0, 0, 1};

// Joins a behind b, used to build an expected frame as prefix plus payload.
Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Waits a little real time, for checks that something does not happen.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// A container made by the simulator from the live H.264 and A-law vectors must come out as exactly
// those access units and 320-byte audio pieces, whether the frames go through the callback or the
// queue, in whatever piece size they are fed, and whether the input arrives before or after the
// worker starts.
TEST(VuruParse, SimulatorContainerGivesTheVectorsFrames) {
  vuru_test::TempDir dir;
  const std::string file = dir / "live.vuru";
  // The simulator's make command writes the container to file from the two source streams; a
  // nonzero exit fails with its error output.
  const auto made = vuru_test::runSim({"make", file, "--video", korven_test::sourceDir() + "/" + korven_test::kLiveVideo,
                                       "--audio", korven_test::sourceDir() + "/" + korven_test::kLiveAlaw});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const Bytes container = korven_test::readFileBytes(file);
  const auto units = korven_test::liveAccessUnits();
  const Bytes alaw = korven_test::readSourceFile(korven_test::kLiveAlaw);
  // The video checks below count on 100 access units.
  ASSERT_EQ(units.size(), 100u);

  struct Case {
    size_t piece;
    bool callback;
    // startAfter is clamped to the container size, so with 1 << 20 a shorter container is fed
    // whole before the start and rest is empty.
    int startAfter;  // bytes fed before the worker starts
  };
  // Pieces of 7 bytes with 100 bytes fed early split the head and the records; 4096 uses the
  // queue; 1 << 20 feeds everything before the start.
  for (const Case& c : {Case{65536, true, 0}, Case{7, true, 100}, Case{4096, false, 0}, Case{1 << 20, true, 1 << 20}}) {
    SCOPED_TRACE(testing::Message() << "piece " << c.piece << (c.callback ? " callback" : " queue"));
    Harness h("live.vuru");
    ASSERT_NE(h.parser(), nullptr);
    const Bytes first(container.begin(), container.begin() + std::min<size_t>(c.startAfter, container.size()));
    const Bytes rest(container.begin() + static_cast<long>(first.size()), container.end());
    ASSERT_EQ(h.feed(first, c.piece), 0);
    ASSERT_EQ(h.start(0, c.callback), 0);
    ASSERT_EQ(h.feed(rest, c.piece), 0);
    // With the callback, frames arrive by themselves and the end event suffices; in queue mode the
    // test has to pull frames, here until at least 201 are held, before the end is awaited.
    if (c.callback) {
      ASSERT_TRUE(h.waitEvent(255));
    } else {
      ASSERT_TRUE(korven_test::eventually([&] {
        h.pull();
        return h.frameCount() >= 201;
      }));
      ASSERT_TRUE(h.waitEvent(255));
    }
    EXPECT_EQ(h.events(), std::vector<int>{255});

    size_t v = 0, a = 0;
    int lastTime = 0;
    for (const Got& g : h.frames()) {
      // Video and audio are interleaved, and their times together never go back.
      EXPECT_GE(g.time, lastTime);
      lastTime = g.time;
      // Every frame's data is followed by a zero byte.
      EXPECT_TRUE(g.zeroBehind);
      if (!g.audio) {
        ASSERT_LT(v, units.size());
        EXPECT_EQ(g.data, units[v].bytes) << "video " << v;
        EXPECT_EQ(g.codec, 4u);
        EXPECT_EQ(g.kind, units[v].key ? 1 : 2) << "video " << v;
        // Video frames are 40 ms apart, so frame v has time v * 40.
        EXPECT_EQ(g.time, static_cast<int>(v * 40));
        ++v;
      } else {
        // Audio piece a is bytes a * 320 up to (a + 1) * 320 of the A-law file, the last one cut
        // at the file's end; 320 one-byte samples at 8000 Hz mono are 40 ms, hence time a * 40.
        const Bytes chunk(alaw.begin() + static_cast<long>(a * 320),
                          alaw.begin() + static_cast<long>(std::min(alaw.size(), (a + 1) * 320)));
        EXPECT_EQ(g.data, chunk) << "audio " << a;
        EXPECT_EQ(g.codec, 2u);
        EXPECT_EQ(g.rate, 8000u);
        EXPECT_EQ(g.channels, 1u);
        EXPECT_EQ(g.time, static_cast<int>(a * 40));
        ++a;
      }
    }
    EXPECT_EQ(v, 100u);
    // Rounds up: a 1000-byte file gives (1000 + 319) / 320 = 4 pieces, the last of 40 bytes.
    EXPECT_EQ(a, (alaw.size() + 319) / 320);
  }
}

// The prefix and the frame kind depend on the codec of the last video record, which plain records
// also follow, so the cases must stay in this order inside one container.
TEST(VuruParse, PrefixAndFrameKindFollowTheCurrentVideoCodec) {
  struct Case {
    const char* what;
    std::function<void(Box&)> add;
    int audio;
    uint32_t codec;
    int kind;
    Bytes data;
  };
  const Bytes p41 = {0x41, 0x9A, 0x22};
  const Bytes idr = {0x65, 0x88};
  const Bytes sps = {0x67, 0x4D};
  const Bytes annexB = cat(kStart, p41);
  // Kind 1 marks an IDR or SPS payload, 2 a NAL type 1 payload, 0 audio or another codec, and -1 a
  // flagged plain record without its own start code.
  const std::vector<Case> cases = {
      {"codec 4, NAL type 1", [&](Box& b) { b.video(0, 4, p41); }, 0, 4, 2, cat(kStart, p41)},
      {"codec 4, IDR", [&](Box& b) { b.video(40, 4, idr); }, 0, 4, 1, cat(kStart, idr)},
      {"plain, flag clear: current codec 4", [&](Box& b) { b.plain(0, 80, p41); }, 0, 4, 2, cat(kStart, p41)},
      {"plain, flag set: no prefix", [&](Box& b) { b.plain(1, 120, p41); }, 0, 4, -1, p41},
      {"plain, flag set, own start code", [&](Box& b) { b.plain(1, 130, cat(kStart, idr)); }, 0, 4, 1, cat(kStart, idr)},
      {"audio keeps the video codec", [&](Box& b) { b.audio(140, 2, 8000, 1, p41); }, 1, 2, 0, p41},
      {"codec 1, SPS", [&](Box& b) { b.video(160, 1, sps); }, 0, 1, 1, cat(kStart, sps)},
      {"codec 4, empty payload", [&](Box& b) { b.video(170, 4, {}); }, 0, 4, 1, kStart},
      {"other codec: as it stands", [&](Box& b) { b.video(200, 2, annexB); }, 0, 2, 0, annexB},
      {"plain after other codec", [&](Box& b) { b.plain(0, 240, p41); }, 0, 2, 0, p41},
  };
  // All the records go into one box so that each one sees the codec state left by those before it.
  Box box;
  for (const Case& c : cases) c.add(box);
  Harness h;
  // 5-byte pieces split every record, and everything is fed before the worker starts.
  ASSERT_EQ(h.feed(box.bytes(), 5), 0);
  ASSERT_EQ(h.start(0), 0);
  ASSERT_TRUE(h.waitEvent(255));
  const auto got = h.frames();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].audio, cases[i].audio);
    EXPECT_EQ(got[i].codec, cases[i].codec);
    EXPECT_EQ(got[i].kind, cases[i].kind);
    EXPECT_EQ(got[i].data, cases[i].data);
    EXPECT_TRUE(got[i].zeroBehind);
  }
}

// The frame buffer starts at 1 MiB and must hold the payload, the prefix and a zero byte.
TEST(VuruParse, LargeFramesAroundTheFirstBufferSize) {
  // A payload plus the 4-byte prefix and the zero byte needs size + 5 bytes: (1 << 20) - 5 fills 1
  // MiB exactly, - 4 is one byte over, and the last two sizes need the buffer to grow more than
  // once.
  const std::vector<size_t> sizes = {(1u << 20) - 5, (1u << 20) - 4, (1u << 20) + 3, 3u << 20};
  Box box;
  std::vector<Bytes> payloads;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes p(sizes[i]);
    // The pattern differs from one payload to the next, so bytes left over from an earlier frame
    // would show; the first byte 0x41 is the NAL type 1 byte of the codec-4 case.
    for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<uint8_t>(j * 7 + i);
    p[0] = 0x41;
    box.video(static_cast<uint32_t>(i), 4, p);
    payloads.push_back(std::move(p));
  }
  Harness h;
  // Started before any input, so the worker has to wait for the feed.
  ASSERT_EQ(h.start(0), 0);
  ASSERT_EQ(h.feed(box.bytes()), 0);
  ASSERT_TRUE(h.waitEvent(255));
  const auto got = h.frames();
  ASSERT_EQ(got.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(got[i].data, cat(kStart, payloads[i])) << sizes[i];
    EXPECT_TRUE(got[i].zeroBehind);
  }
}

// The magic and a media offset below 64, beyond the input buffer or beyond the declared file size
// end the worker with code 2 before any frame; an offset of exactly 64 is accepted.
TEST(VuruParse, BadHeadsEndWithCode2) {
  struct Case {
    const char* what;
    std::string magic;
    int64_t mediaOffset;
    int64_t fileSize;
    bool good;
  };
  for (const Case& c : {Case{"magic", "VURX", -1, -1, false}, Case{"media offset 0", "VURU", 0, -1, false},
                        Case{"media offset 63", "VURU", 63, -1, false}, Case{"media offset 64", "VURU", 64, -1, true},
                        Case{"media offset beyond the input buffer", "VURU", (20 << 20) + 1, 21 << 20, false},
                        Case{"media offset beyond the file size", "VURU", 200, 100, false}}) {
    SCOPED_TRACE(c.what);
    Box box;
    box.magic = c.magic;
    box.mediaOffset = c.mediaOffset;
    box.fileSize = c.fileSize;
    box.video(0, 4, {0x41});
    Harness h;
    ASSERT_EQ(h.start(0), 0);
    ASSERT_EQ(h.feed(box.bytes()), 0);
    ASSERT_TRUE(h.waitEvent(255));
    // A rejected head gives event 2 and then the usual 255, with no frame.
    EXPECT_EQ(h.events(), (c.good ? std::vector<int>{255} : std::vector<int>{2, 255}));
    EXPECT_EQ(h.frameCount(), c.good ? 1u : 0u);
  }
}

// Index records between the head and the media are skipped, and a container with no media records
// ends normally.
TEST(VuruParse, IndexAreaIsSkippedAndAnEmptyContainerEnds) {
  Box withIndex;
  withIndex.indexRecord("IV", 0, {1, 2, 3, 4}).indexRecord("IA", 7, {}).video(0, 4, {0x65});
  Box empty;
  empty.indexRecord("IV", 0, {9});
  for (const Box* b : {&withIndex, &empty}) {
    Harness h;
    ASSERT_EQ(h.feed(b->bytes()), 0);
    ASSERT_EQ(h.start(0), 0);
    ASSERT_TRUE(h.waitEvent(255));
    EXPECT_EQ(h.events(), std::vector<int>{255});
    EXPECT_EQ(h.frameCount(), b->media.empty() ? 0u : 1u);
  }
}

// A bad head word after one good record ends with code 4, and the frame before it is still
// delivered; 0x2800004 is one above the largest valid word checked below.
TEST(VuruParse, InvalidHeadWordEndsWithCode4AfterTheGoodFrames) {
  for (uint32_t word : {0x2800004u, 0xFFFFFFFFu}) {
    Box box;
    box.video(0, 4, {0x65}).word(word, 40);
    Harness h;
    ASSERT_EQ(h.start(0), 0);
    ASSERT_EQ(h.feed(box.bytes()), 0);
    ASSERT_TRUE(h.waitEvent(255));
    EXPECT_EQ(h.events(), (std::vector<int>{4, 255}));
    EXPECT_EQ(h.frameCount(), 1u);
  }
  // The largest valid record: 10 MiB of audio.
  Box box;
  // 10 MiB of audio, fed in 1 MiB pieces, is accepted as one frame.
  Bytes payload(10u << 20, 0x5A);
  box.audio(0, 2, 8000, 1, payload);
  // The first four media bytes, read little-endian, are the head word of this record.
  ASSERT_EQ(box.media[0] | box.media[1] << 8 | box.media[2] << 16 | box.media[3] << 24, 0x2800003);
  Harness h;
  ASSERT_EQ(h.start(0), 0);
  ASSERT_EQ(h.feed(box.bytes(), 1 << 20), 0);
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.events(), std::vector<int>{255});
  ASSERT_EQ(h.frameCount(), 1u);
  EXPECT_EQ(h.frames()[0].data.size(), payload.size());
}

// Input larger than the room left is refused whole, so nothing of it is buffered and the container
// fed next parses as if it came first.
TEST(VuruParse, InputBeyondTheBufferIsRefusedAndNothingTaken) {
  Box box;
  box.video(0, 4, {0x65}).audio(0, 2, 8000, 1, {1, 2});
  const Bytes container = box.bytes();
  Harness h;
  const Bytes big(21u << 20, 0xEE);
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), big.data(), static_cast<int>(big.size())), NPC_D_VURU_ERR_NO_ROOM);
  ASSERT_EQ(h.feed(container), 0);
  // Room is counted from what is buffered: exactly the rest fits, one byte more does not.
  const Bytes rest(NPC_D_VURU_INPUT_BUF_LEN - container.size(), 0);
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), rest.data(), static_cast<int>(rest.size()) + 1), NPC_D_VURU_ERR_NO_ROOM);
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), rest.data(), static_cast<int>(rest.size())), 0);
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), rest.data(), 1), NPC_D_VURU_ERR_NO_ROOM);
  ASSERT_EQ(h.start(0), 0);
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.events(), std::vector<int>{255});
  // The zero bytes behind the container give neither a frame nor an error event.
  EXPECT_EQ(h.frameCount(), 2u);
}

TEST(VuruParse, ArgumentsAndNames) {
  const std::string longName = std::string(250, 'a') + ".vuru";  // 255 characters
  const std::string tooLong = longName + "x";
  struct Case {
    const char* name;
    bool opens;
  };
  // Null or names ending in .vuru or .vuru.part open; another extension or an empty name does not,
  // and 256 characters is one too many.
  for (const Case& c : {Case{nullptr, true}, Case{"rec.vuru", true}, Case{"/sd/rec.vuru.part", true},
                        Case{"rec.mp4", false}, Case{"", false}, Case{longName.c_str(), true},
                        Case{tooLong.c_str(), false}}) {
    void* p = NPC_VURU_Parse_open(c.name, nullptr, nullptr);
    EXPECT_EQ(p != nullptr, c.opens) << (c.name ? c.name : "(null)");
    NPC_VURU_Parse_close(p);
  }
  // Each call given a null parser returns 1, or null for GetMFrameData, and releasing null frame
  // data returns without effect.
  EXPECT_EQ(NPC_VURU_Parse_start(nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(NPC_VURU_Parse_input(nullptr, "x", 1), 1);
  EXPECT_EQ(NPC_VURU_Parse_CtrlMedia(nullptr, 1), 1);
  EXPECT_EQ(NPC_VURU_Parse_close(nullptr), 1);
  EXPECT_EQ(NPC_VURU_Parse_GetMFrameData(nullptr), nullptr);
  NPC_VURU_Parse_ReleaseMFrameData(nullptr);
  Harness h;
  // Null data and zero or negative lengths are refused with 1.
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), nullptr, 1), 1);
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), "x", 0), 1);
  EXPECT_EQ(NPC_VURU_Parse_input(h.parser(), "x", -1), 1);
  // The user value given at open comes back unchanged.
  EXPECT_EQ(NPC_VURU_Parse_GetUserValue(h.parser()), &h);
}

TEST(VuruParse, StartFailureAndSecondStart) {
  Box box;
  box.video(0, 4, {0x65});
  Harness h;
  // Makes the next pthread_create fail once.
  NPC_F_THREAD_TEST_FailNext("NPC_F_THREAD_CreateThread pthread_create", 1);
  EXPECT_EQ(h.start(0), NPC_D_VURU_ERR_THREAD);
  EXPECT_EQ(h.start(0), 0);  // the failed start left nothing behind
  // A second start while the worker runs is refused with the same thread error.
  EXPECT_EQ(h.start(0), NPC_D_VURU_ERR_THREAD);
  ASSERT_EQ(h.feed(box.bytes()), 0);
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.frameCount(), 1u);
}

// An allocation failure in the cut step (callback mode) ends the worker with code 3; one in the
// queue's add (queue mode) ends it with code 5; either way 255 follows.
TEST(VuruParse, OutOfMemoryAndQueueRefusalEndTheWorker) {
  struct Case {
    const char* point;
    bool callback;
    int code;
  };
  for (const Case& c : {Case{"NPC_VURU_CUT_Step malloc", true, 3}, Case{"NPC_F_TOOLS_QUEUE_SetData malloc", false, 5}}) {
    SCOPED_TRACE(c.point);
    Box box;
    box.video(0, 4, {0x65}).video(40, 4, {0x41});
    Harness h;
    ASSERT_EQ(h.feed(box.bytes()), 0);
    NPC_F_THREAD_TEST_FailNext(c.point, 1);
    ASSERT_EQ(h.start(0, c.callback), 0);
    ASSERT_TRUE(h.waitEvent(255));
    // Sets the point's count back to 0 so that later cases run without a forced failure.
    NPC_F_THREAD_TEST_FailNext(c.point, 0);
    EXPECT_EQ(h.events(), (std::vector<int>{c.code, 255}));
  }
}

// Without a frame callback the worker stops queueing at 512 frames instead of running into the
// queue's limit of 1000 (where a frame would be refused with code 5).
TEST(VuruParse, QueueWaitsForTheApplicationAtItsHighMark) {
  Box box;
  // 1500 flagged plain records, time i, whose payloads are the two low bytes of i.
  for (uint32_t i = 0; i < 1500; ++i) box.plain(1, i, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
  Harness h;
  ASSERT_EQ(h.feed(box.bytes()), 0);
  ASSERT_EQ(h.start(0, false), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // long enough for a refused add
  // No code 5 came while the test was not pulling, so the worker held at its mark instead of
  // adding past the limit.
  EXPECT_TRUE(h.events().empty());
  // Pulling drains the queue and lets the worker go on until all 1500 frames are out.
  ASSERT_TRUE(korven_test::eventually([&] {
    h.pull();
    return h.frameCount() == 1500;
  }));
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.events(), std::vector<int>{255});
  const auto got = h.frames();
  // The frames keep their order through the waits.
  for (uint32_t i = 0; i < 1500; ++i) ASSERT_EQ(got[i].time, static_cast<int>(i));
}

// A pause set before the start holds every frame until delivery is resumed.
TEST(VuruParse, PauseHoldsDelivery) {
  Box box;
  box.video(0, 4, {0x65}).video(40, 4, {0x41});
  Harness h;
  EXPECT_EQ(NPC_VURU_Parse_CtrlMedia(h.parser(), 0), 0);
  ASSERT_EQ(h.feed(box.bytes()), 0);
  ASSERT_EQ(h.start(0), 0);
  settle();
  EXPECT_EQ(h.frameCount(), 0u);
  EXPECT_EQ(NPC_VURU_Parse_CtrlMedia(h.parser(), 1), 0);
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.frameCount(), 2u);
}

// In mode 1 the worker paces records by their times on the fake clock.
TEST(VuruParse, Mode1DeliversARecordNoEarlierThanItsTime) {
  korven_test::FakeClock clock;
  Box box;
  box.video(0, 4, {0x65}).video(3000, 4, {0x41});
  Harness h;
  ASSERT_EQ(h.feed(box.bytes()), 0);
  ASSERT_EQ(h.start(1), 0);
  ASSERT_TRUE(h.waitFrames(1));  // time 0: at once, so the head has been parsed
  // At 2999 ms the record at 3000 must still be held; the one further millisecond releases it.
  clock.advance(2999);
  settle();
  EXPECT_EQ(h.frameCount(), 1u);
  clock.advance(1);
  ASSERT_TRUE(h.waitFrames(2));
  ASSERT_TRUE(h.waitEvent(255));
}

// After a pause the pacing counts from the resume, so the 10000 ms spent paused does not release
// the held records at once.
TEST(VuruParse, Mode1PauseMovesThePacingOriginOn) {
  korven_test::FakeClock clock;
  Box box;
  for (uint32_t i = 0; i < 20; ++i) box.video(i * 40, 4, {0x41});
  Harness h;
  ASSERT_EQ(h.feed(box.bytes()), 0);
  ASSERT_EQ(h.start(1), 0);
  ASSERT_TRUE(h.waitFrames(1));
  clock.advance(40);
  ASSERT_TRUE(h.waitFrames(2));
  EXPECT_EQ(NPC_VURU_Parse_CtrlMedia(h.parser(), 0), 0);
  clock.advance(10000);
  settle();
  EXPECT_EQ(h.frameCount(), 2u);
  EXPECT_EQ(NPC_VURU_Parse_CtrlMedia(h.parser(), 1), 0);
  settle();
  EXPECT_EQ(h.frameCount(), 2u) << "the paused stretch came out in a burst";
  // The next record comes only 40 ms after the resume, and only one of them.
  clock.advance(40);
  ASSERT_TRUE(h.waitFrames(3));
  settle();
  EXPECT_EQ(h.frameCount(), 3u);
}

// close called inside a callback returns 0 and only marks the parser; the user value is released
// once, after the worker has sent 255.
TEST(VuruParse, CloseFromInsideTheCallbacksOnlyMarksTheParser) {
  Box box;
  box.video(0, 4, {0x65}).video(40, 4, {0x41}).video(80, 4, {0x41});
  struct Case {
    const char* what;
    bool inFrame;  // close in the first frame callback, else in the 255 callback
  };
  for (const Case& c : {Case{"frame callback", true}, Case{"end callback", false}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    std::atomic<int> closed{-1};
    if (c.inFrame)
      h.onFrame = [&](void* p, const NPC_S_VURU_MFRAME*) {
        if (closed < 0) closed = NPC_VURU_Parse_close(p);
      };
    else
      h.onEvent = [&](void* p, int code) {
        if (code == 255) closed = NPC_VURU_Parse_close(p);
      };
    ASSERT_EQ(h.feed(box.bytes()), 0);
    ASSERT_EQ(h.start(0), 0);
    ASSERT_TRUE(h.waitReleased());
    h.forget();
    EXPECT_EQ(closed.load(), 0);
    EXPECT_EQ(h.releases.load(), 1);
    EXPECT_EQ(h.events(), std::vector<int>{255});
    // Closing in the first frame callback stops delivery after that frame; closing in the end
    // callback comes after all three.
    EXPECT_EQ(h.frameCount(), c.inFrame ? 1u : 3u);
  }
}

// Whether the worker never ran, is waiting for input or has ended, close releases the user value
// exactly once.
TEST(VuruParse, CloseReleasesTheUserValueOnceInEveryState) {
  Box box;
  box.video(0, 4, {0x65});
  const Bytes full = box.bytes();
  // 70 bytes stop inside the first record, so the started worker is left waiting for more input.
  const Bytes half(full.begin(), full.begin() + 70);
  struct Case {
    const char* what;
    bool start;
    Bytes input;
    bool waitEnd;
  };
  for (const Case& c : {Case{"never started", false, {}, false}, Case{"waiting for input", true, half, false},
                        Case{"ended", true, full, true}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    ASSERT_EQ(h.feed(c.input), 0);
    if (c.start) {
      ASSERT_EQ(h.start(0), 0);
    }
    if (c.waitEnd) {
      ASSERT_TRUE(h.waitEvent(255));
    }
    EXPECT_EQ(NPC_VURU_Parse_close(h.parser()), 0);
    h.forget();
    EXPECT_EQ(h.releases.load(), 1);
    // A started worker still sends 255 when closed, an unstarted one sends nothing.
    EXPECT_EQ(h.events(), (c.start ? std::vector<int>{255} : std::vector<int>{}));
  }
}

// The rest of a container may be fed from inside the frame callback.
TEST(VuruParse, InputFromInsideTheCallback) {
  Box tail;
  tail.plain(1, 1, {1}).plain(1, 2, {2});
  Box box;
  // The file size counts the head and the first record as 64 + 9 bytes, plus the tail, so after
  // the first frame the parser waits for the tail instead of ending.
  box.fileSize = static_cast<uint32_t>(64 + 9 + tail.media.size());
  box.plain(1, 0, {0});
  Harness h;
  h.onFrame = [&](void* p, const NPC_S_VURU_MFRAME* f) {
    // Only the frame at time 0 feeds the tail, so it is fed once.
    if (f->iTime == 0) {
      EXPECT_EQ(NPC_VURU_Parse_input(p, tail.media.data(), static_cast<int>(tail.media.size())), 0);
    }
  };
  ASSERT_EQ(h.start(0), 0);
  // Fed after the start in 3-byte pieces, so the callback feeds while earlier pieces may still be
  // buffered.
  ASSERT_EQ(h.feed(box.bytes(), 3), 0);
  ASSERT_TRUE(h.waitEvent(255));
  EXPECT_EQ(h.frameCount(), 3u);
}

}  // namespace
