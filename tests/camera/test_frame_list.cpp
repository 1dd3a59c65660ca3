// The frame, alarm and pass-through lists: capacity rules (a full frame list drops and still
// reports success, a full alarm list refuses), refused arguments, typed pulls that keep the
// other kind in order, per-type counts and the newest timestamps, frames without data, waits
// that end as soon as an item arrives, and a writer and readers on different threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/frame_list.h"
#include "runtime/thread.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;

// Builds a zeroed frame head with only the media type, timestamp and play position set, so a later
// whole-head memcmp sees zeros in every other field.
NPC_S_MON_MEDIA_FRAME_HEAD head(int mediaType, int timestamp, int playPos = 0) {
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iMediaType = mediaType;
  h.iTimestamp = timestamp;
  h.iPlayPos = playPos;
  return h;
}

// Adds a frame of a kind whose data is its timestamp as text.
int addFrame(NPC_H_VPI_TOOLS_MFL l, int mediaType, int timestamp, int playPos = 0) {
  const NPC_S_MON_MEDIA_FRAME_HEAD h = head(mediaType, timestamp, playPos);
  // The length passed is the string's size without its terminator: timestamp 12 gives "frame-12"
  // and a length of 8.
  const std::string data = "frame-" + std::to_string(timestamp);
  return NPC_F_VPI_TOOLS_MFL_AddFrameData(l, &h, data.data(), static_cast<int>(data.size()));
}

// Takes frames with a getter until none is left and returns their timestamps.
template <typename Take>
std::vector<int> drain(Take take) {
  // Collects timestamps oldest first and releases each frame once it is read, so the caller never
  // holds a frame; with a getter that waits 0 the loop ends as soon as the list is empty.
  std::vector<int> out;
  while (NPC_S_MPI_MON_MEDIA_FRAME* f = take()) {
    out.push_back(f->tFrameHead.iTimestamp);
    NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
  }
  return out;
}

// Ties a list to a scope so it is released even when an ASSERT leaves the test early; the first
// test below finds a default-capacity list full after 1024 frames.
struct FrameList {
  NPC_H_VPI_TOOLS_MFL l;
  explicit FrameList(int capacity = NPC_D_VPI_TOOLS_MFL_CAMERA_CAPACITY)
      : l(NPC_F_VPI_TOOLS_MFL_CreateFrameList(capacity)) {}
  ~FrameList() { NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(l); }
};

// Elapsed whole milliseconds on the steady clock, so wall-clock changes cannot skew the timing
// checks.
int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

TEST(FrameList, FullListDropsTheArrivingFrameAndStillReportsSuccess) {
  FrameList fl;
  for (int i = 1; i <= 1024; ++i) ASSERT_EQ(addFrame(fl.l, 0, i), 1);
  // The 1025th frame meets a full list: the add still returns 1, but the node count stays at 1024.
  EXPECT_EQ(addFrame(fl.l, 0, 1025), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l), 1024);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 1), 1024);
  // The dropped frame left no trace, not even in the newest timestamp.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 1), 1024);
  // A wait of 0 drains without blocking; the frames come out oldest first, 1 through 1024.
  std::vector<int> got = drain([&] { return NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0); });
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.front(), 1);
  EXPECT_EQ(got.back(), 1024);
  // Room again: the next frame is taken.
  EXPECT_EQ(addFrame(fl.l, 0, 2000), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l), 1);
}

// An application that pulls only video: the audio it never pulls fills the list, and from then
// on every frame is dropped. The add still reports success, but each drop is counted, the first
// of a run is logged, and so is the run's length when a frame is taken in again.
TEST(FrameList, DropsAreCountedAndEachRunIsLoggedOnceWithItsLength) {
  LogCapture log;
  // With a capacity of 8, the eight audio frames of the next line fill the list with nothing ever
  // pulling them.
  FrameList fl(8);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(addFrame(fl.l, 1, i), 1);  // audio nobody pulls
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetDroppedNum(fl.l), 0);
  // i % 2 gives media types 0, 1, 0, 1, 0; all five are dropped whatever their kind, and the
  // "frames are dropped" line is logged once for the run.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(addFrame(fl.l, i % 2, 100 + i), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetDroppedNum(fl.l), 5);
  EXPECT_EQ(log.count("NPC_F_VPI_TOOLS_MFL_AddFrameData the frame list is full, frames are dropped."), 1);
  // Kind 1 selects media type 0 frames; none exist because every one arrived while the list was
  // full.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 1), nullptr) << "no video ever got in";
  // Taking one audio frame (kind 2 selects media type 1) frees one slot.
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 2));
  // This frame fills the freed slot, ending the run, and the run's length of 5 is logged.
  EXPECT_EQ(addFrame(fl.l, 0, 200), 1);
  EXPECT_TRUE(log.contains("NPC_F_VPI_TOOLS_MFL_AddFrameData 5 frames dropped, the frame list is full."));
  // A second run is logged again; the count goes on.
  EXPECT_EQ(addFrame(fl.l, 0, 201), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetDroppedNum(fl.l), 6);
  EXPECT_EQ(log.count("the frame list is full, frames are dropped."), 2);
  // The alarm and pass-through lists count their refusals the same way.
  NPC_H_VPI_TOOLS_AL al = NPC_F_VPI_TOOLS_AL_CreateP2pPortList(1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_AddP2pPortData(al, "a", 1), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_AddP2pPortData(al, "b", 1), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_GetDroppedNum(al), 1);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortList(al);
}

TEST(FrameList, RefusedArgumentsLeaveTheListAsItWas) {
  LogCapture log;
  FrameList fl;
  const NPC_S_MON_MEDIA_FRAME_HEAD h = head(0, 7);
  const char data[4] = {1, 2, 3, 4};
  // Each row holds the bad argument, the expected log line and a label for the failure message.
  struct Case {
    const char* what;
    NPC_H_VPI_TOOLS_MFL list;
    const NPC_S_MON_MEDIA_FRAME_HEAD* head;
    const void* data;
    int length;
    const char* logged;
  } cases[] = {
      {"null list", nullptr, &h, data, 4, "NPC_F_VPI_TOOLS_MFL_AddFrameData in_hFrameList is NULL."},
      {"negative length", fl.l, &h, data, -1, "NPC_F_VPI_TOOLS_MFL_AddFrameData in_iMediaDataLen < 0."},
      {"negative length, no data", fl.l, &h, nullptr, -5, "NPC_F_VPI_TOOLS_MFL_AddFrameData in_iMediaDataLen < 0."},
      {"null data with a length", fl.l, &h, nullptr, 4, "NPC_F_VPI_TOOLS_MFL_AddFrameData in_pMediaData is NULL."},
      {"null head", fl.l, nullptr, data, 4, "NPC_F_VPI_TOOLS_MFL_AddFrameData in_pMediaData is NULL."},
  };
  for (const Case& c : cases) {
    // Clearing before each call means each check sees only the log lines of its own case.
    log.clear();
    EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_AddFrameData(c.list, c.head, c.data, c.length), 0) << c.what;
    EXPECT_TRUE(log.contains(c.logged)) << c.what;
  }
  // No refused add left a node or moved the newest timestamp off 0.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 1), 0);
}

TEST(FrameList, MemoryFailureFailsTheAddAndKeepsTheList) {
  LogCapture log;
  FrameList fl;
  ASSERT_EQ(addFrame(fl.l, 0, 1), 1);
  // Arms the named allocation to fail, so the next add takes the allocation-failure path.
  NPC_F_THREAD_TEST_FailNext("NPC_F_VPI_TOOLS_MFL_AddFrameData malloc", 1);
  EXPECT_EQ(addFrame(fl.l, 0, 2), 0);
  EXPECT_TRUE(log.contains("NPC_F_VPI_TOOLS_MFL_AddFrameData malloc fail."));
  // The frame added before the failure is still there, and the newest timestamp is still 1.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 1), 1);
}

TEST(FrameList, FrameWithoutDataHasAZeroedBufferAndLengthZero) {
  FrameList fl;
  const NPC_S_MON_MEDIA_FRAME_HEAD h = head(0, 5);
  // Null data with length 0 is accepted, unlike null data with a positive length.
  ASSERT_EQ(NPC_F_VPI_TOOLS_MFL_AddFrameData(fl.l, &h, nullptr, 0), 1);
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->iFrameDataLen, 0);
  // The buffer is never null and its first NPC_D_VPI_TOOLS_MFL_EMPTY_DATA_SIZE bytes are zero, so
  // a reader that skips the length check reads zeros.
  ASSERT_NE(f->pFrameData, nullptr);
  for (int i = 0; i < NPC_D_VPI_TOOLS_MFL_EMPTY_DATA_SIZE; ++i) EXPECT_EQ(f->pFrameData[i], 0);
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
}

TEST(FrameList, CopiesHeadAndDataWithAZeroByteBehind) {
  FrameList fl;
  NPC_S_MON_MEDIA_FRAME_HEAD h = head(0, 42);
  h.iVideoFrameType = 1;
  h.iVideoWidth = 640;
  std::vector<uint8_t> data = {0, 0, 0, 1, 0x65, 0xAA};
  ASSERT_EQ(NPC_F_VPI_TOOLS_MFL_AddFrameData(fl.l, &h, data.data(), static_cast<int>(data.size())), 1);
  // The caller's byte changes after the add; the frame still shows 0x65 because the list keeps its
  // own copy.
  data[4] = 0;  // the list holds its own copy
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(memcmp(&f->tFrameHead, &h, sizeof h), 0);
  ASSERT_EQ(f->iFrameDataLen, 6);
  EXPECT_EQ(std::vector<uint8_t>(f->pFrameData, f->pFrameData + 6), (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0xAA}));
  // Index 6 lies one past the six data bytes and holds the zero byte the list writes after them.
  EXPECT_EQ(f->pFrameData[6], 0);
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
}

// A steady stream reuses the blocks its reader released: the frame record of the next frame of
// a similar size lies where the last one did, and its copy is whole. A frame may be held past
// the release of its list (ASan reports a leak or a use after free here).
TEST(FrameList, ReleasedBlocksAreReusedAndFramesMayOutliveTheList) {
  NPC_H_VPI_TOOLS_MFL l = NPC_F_VPI_TOOLS_MFL_CreateFrameList(8);
  ASSERT_NE(l, nullptr);
  auto addSized = [l](int ts, size_t n) {
    const NPC_S_MON_MEDIA_FRAME_HEAD h = head(0, ts);
    const std::string data(n, static_cast<char>('a' + ts % 26));
    return NPC_F_VPI_TOOLS_MFL_AddFrameData(l, &h, data.data(), static_cast<int>(data.size()));
  };
  ASSERT_EQ(addSized(1, 9000), 1);
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(l, 0);
  ASSERT_NE(f, nullptr);
  // Keeps only the address of the first frame record, to compare with the next record after this
  // one is released.
  const void* first = f;
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
  // Timestamp 2 fills 9500 bytes with 'a' + 2, i.e. 'c', which the check below expects.
  ASSERT_EQ(addSized(2, 9500), 1);
  f = NPC_F_VPI_TOOLS_MFL_GetFrameData(l, 0);
  ASSERT_NE(f, nullptr);
  // The record of the slightly larger frame lands at the released address.
  EXPECT_EQ(static_cast<const void*>(f), first);
  ASSERT_EQ(f->iFrameDataLen, 9500);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->pFrameData), 9500), std::string(9500, 'c'));
  EXPECT_EQ(f->pFrameData[9500], 0);
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
  // A larger frame than the spare block takes a new one.
  ASSERT_EQ(addSized(3, 40000), 1);
  ASSERT_EQ(addSized(4, 10), 1);
  // The oldest frame, the 40000-byte one, comes out first.
  f = NPC_F_VPI_TOOLS_MFL_GetFrameData(l, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->iFrameDataLen, 40000);
  EXPECT_EQ(f->pFrameData[39999], 'd');
  // The list is released while the frame is still held; releasing the frame afterwards must still
  // be valid.
  NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
}

TEST(FrameList, TypedPullTakesTheOldestOfItsKindAndKeepsTheOthersInOrder) {
  FrameList fl;
  // Media types 0, 0, 0, 1, 0, 1 with timestamps 1 to 6.
  addFrame(fl.l, 0, 1);
  addFrame(fl.l, 0, 2);
  addFrame(fl.l, 0, 3);
  addFrame(fl.l, 1, 4);
  addFrame(fl.l, 0, 5);
  addFrame(fl.l, 1, 6);
  // Kind 2 selects media type 1, whose oldest frame is timestamp 4, taken from the middle of the
  // list.
  NPC_S_MPI_MON_MEDIA_FRAME* a = NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->tFrameHead.iTimestamp, 4);
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(a);
  // One media-1 frame (timestamp 6) and four media-0 frames (1, 2, 3, 5) remain.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 2), 1);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 1), 4);
  // The last frame is taken from the tail: a later add must still link behind the new tail.
  a = NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->tFrameHead.iTimestamp, 6);
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(a);
  // If the tail were stale after frame 6 left, this frame would be lost or break the order below.
  addFrame(fl.l, 1, 7);
  // Kind 1 takes media-0 frames in their arrival order, skipping over the media-1 frame at
  // timestamp 7.
  EXPECT_EQ(drain([&] { return NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 1); }), (std::vector<int>{1, 2, 3, 5}));
  // Kind 0 takes any frame, here the media-1 frame at timestamp 7.
  EXPECT_EQ(drain([&] { return NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 0); }), (std::vector<int>{7}));
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 0), 0);
}

TEST(FrameList, TypedPullOfAMissingKindGivesNullAndZeroesThatCount) {
  FrameList fl;
  addFrame(fl.l, 0, 1);
  addFrame(fl.l, 0, 2);
  // No media-1 frame exists: the pull gives null and that kind's count is 0.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 2), nullptr);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 2), 0);
  // Kinds outside 0 to 2 give null as well, and neither removes a node.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, 3), nullptr);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(fl.l, -1), nullptr);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l), 2);
}

TEST(FrameList, CountsAndNewestTimestampsFollowEveryAddAndTake) {
  FrameList fl;
  // Media types 0, 1, 100, 0, 1; only the media-0 frames carry play positions, 100 and 130.
  addFrame(fl.l, 0, 10, 100);
  addFrame(fl.l, 1, 11);
  addFrame(fl.l, 100, 12);
  addFrame(fl.l, 0, 13, 130);
  addFrame(fl.l, 1, 14);
  struct Expect {
    int type;
    int num;
    int timestamp;
  } table[] = {{0, 5, 0}, {1, 2, 13}, {2, 2, 14}, {7, 0, 0}};
  for (const Expect& e : table) {
    EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, e.type), e.num) << e.type;
    EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, e.type), e.timestamp) << e.type;
  }
  // The one marker counted is the frame of media type 100.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetMarkerNum(fl.l), 1);
  // 130 comes from the media-0 frame at timestamp 13; the later frame with play position 0 does
  // not replace it.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_RP_GetLastPlayPos(fl.l), 130);
  // Taking frames lowers the counts by kind, the marker included; the newest timestamps stay.
  EXPECT_EQ(drain([&] { return NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0); }), (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 1), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetMarkerNum(fl.l), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 1), 13);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 2), 14);
}

TEST(FrameList, ClearZeroesTheCountsButKeepsTimestampsAndPlayPosition) {
  FrameList fl;
  addFrame(fl.l, 0, 20, 200);
  addFrame(fl.l, 1, 21);
  addFrame(fl.l, 100, 22);
  // Empties the list: the counts below fall to 0, while the newest timestamps and the last play
  // position keep their values.
  NPC_F_VPI_TOOLS_MFL_ClearListData(fl.l);
  for (int type = 0; type <= 2; ++type) EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, type), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetMarkerNum(fl.l), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0), nullptr);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 1), 20);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 2), 21);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_RP_GetLastPlayPos(fl.l), 200);
}

TEST(FrameList, OtherAddAndTakeLeaveTypeCountsAndTimestampsAlone) {
  // Uses the download capacity for a list filled only through the OTH calls.
  FrameList fl(NPC_D_VPI_TOOLS_MFL_DOWNLOAD_CAPACITY);
  const NPC_S_MON_MEDIA_FRAME_HEAD v = head(0, 30);
  const NPC_S_MON_MEDIA_FRAME_HEAD a = head(1, 31);
  ASSERT_EQ(NPC_F_VPI_TOOLS_MFL_OTH_AddFrameData(fl.l, &v, "x", 1), 1);
  ASSERT_EQ(NPC_F_VPI_TOOLS_MFL_OTH_AddFrameData(fl.l, &a, "y", 1), 1);
  // The two nodes are there, yet the per-kind count and newest timestamp stay 0.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l), 2);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameNum(fl.l, 1), 0);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameTimestamp(fl.l, 1), 0);
  EXPECT_EQ(drain([&] { return NPC_F_VPI_TOOLS_MFL_OTH_GetFrameData(fl.l, 0); }), (std::vector<int>{30, 31}));
}

TEST(FrameList, UpdateFrameRateTouchesOnlyVideoFramesAtThatPosition) {
  FrameList fl;
  addFrame(fl.l, 0, 1, 5);
  addFrame(fl.l, 1, 2, 5);
  addFrame(fl.l, 0, 3, 6);
  // Position 5 holds a video frame (ts 1) and an audio frame (ts 2); only the video frame gets
  // rate 25, and the frame at position 6 keeps 0.
  NPC_F_VPI_TOOLS_MFL_RP_UpdateVFrameRate(fl.l, 5, 25);
  std::vector<int> rates;
  while (NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0)) {
    rates.push_back(f->tFrameHead.iVideoFrameRate);
    NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
  }
  EXPECT_EQ(rates, (std::vector<int>{25, 0, 0}));
}

TEST(FrameList, WaitOfZeroOnAnEmptyListReturnsAtOnce) {
  FrameList fl;
  const auto t0 = std::chrono::steady_clock::now();
  // A wait of 0 and a negative wait both return null at once on an empty list.
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 0), nullptr);
  EXPECT_EQ(NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, -5), nullptr);
  EXPECT_LT(msSince(t0), 1000);
}

TEST(FrameList, WaitingReaderWakesWhenAFrameArrivesAndNotAtItsDeadline) {
  FrameList fl;
  // The writer adds the frame 50 ms after the reader has begun its 20 s wait.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    addFrame(fl.l, 0, 99);
  });
  const auto t0 = std::chrono::steady_clock::now();
  NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 20000);
  const int64_t took = msSince(t0);
  writer.join();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->tFrameHead.iTimestamp, 99);
  EXPECT_LT(took, 10000);  // woke with the frame, far before its 20 s ceiling
  NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
}

TEST(FrameList, OfTwoReadersOnlyOneGetsTheFrameAndTheOtherWaitsOutItsTime) {
  FrameList fl;
  std::atomic<int> got{0}, none{0};
  // Each reader waits 300 ms; one frame arrives after about 30 ms, so one reader takes it and the
  // other times out with null.
  auto reader = [&] {
    NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 300);
    if (f) {
      ++got;
      NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
    } else {
      ++none;
    }
  };
  std::thread r1(reader), r2(reader);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  addFrame(fl.l, 0, 1);
  r1.join();
  r2.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(none.load(), 1);
}

TEST(FrameList, WriterAndReadersOnOtherThreadsLoseNothingAndKeepOrder) {
  // A capacity of 4096 sits above the writer's 4000-node throttle, so no frame is ever dropped.
  FrameList fl(4096);
  constexpr int kFrames = 20000;
  std::atomic<bool> done{false};
  std::vector<int> seen[2];
  auto reader = [&](int i) {
    for (;;) {
      NPC_S_MPI_MON_MEDIA_FRAME* f = NPC_F_VPI_TOOLS_MFL_GetFrameData(fl.l, 50);
      if (!f) {
        // A null only ends the reader once the writer has finished and the list is empty;
        // otherwise it pulls again, so no frame is left behind.
        if (done && NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l) == 0) return;
        continue;
      }
      seen[i].push_back(f->tFrameHead.iTimestamp);
      NPC_F_VPI_TOOLS_MFL_ReleaseFrame(f);
    }
  };
  std::thread r0(reader, 0), r1(reader, 1);
  for (int i = 0; i < kFrames; ++i) {
    // The writer never waits: slow down instead of letting the list fill and drop.
    while (NPC_F_VPI_TOOLS_MFL_GetNodeNum(fl.l) >= 4000) std::this_thread::yield();
    // Alternating media types 0 and 1, with timestamps equal to the loop index.
    ASSERT_EQ(addFrame(fl.l, i % 2, i), 1);
  }
  done = true;
  r0.join();
  r1.join();
  // Every frame reached exactly one of the two readers.
  EXPECT_EQ(seen[0].size() + seen[1].size(), static_cast<size_t>(kFrames));
  // Each reader's own timestamps strictly increase, so frames leave the list in the order they
  // were added.
  for (const auto& s : seen)
    for (size_t k = 1; k < s.size(); ++k) ASSERT_LT(s[k - 1], s[k]);
}

// --- Alarm and pass-through lists ----------------------------------------------------------------

NPC_S_MPI_MON_ALARM_HEAD alarmHead(int type) {
  NPC_S_MPI_MON_ALARM_HEAD h{};
  // "dev-1" is copied with its terminator, 6 bytes, into the zeroed head.
  memcpy(h.DeviceID, "dev-1", 6);
  h.nAlarmType = type;
  h.iAlarmParam = 3;
  return h;
}

TEST(AlarmList, FullListAndRefusedArgumentsGiveZero) {
  // Both lists hold 3 items, and the loop below fills them.
  NPC_H_VPI_TOOLS_AL al = NPC_F_VPI_TOOLS_AL_CreateAlarmList(3);
  NPC_H_VPI_TOOLS_AL pl = NPC_F_VPI_TOOLS_AL_CreateP2pPortList(3);
  const NPC_S_MPI_MON_ALARM_HEAD h = alarmHead(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h, "motion", 7), 1);
    ASSERT_EQ(NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, "abc", 3), 1);
  }
  struct Case {
    const char* what;
    int result;
  } cases[] = {
      {"alarm list full", NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h, "motion", 7)},
      {"pass-through list full", NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, "abc", 3)},
      {"null list", NPC_F_VPI_TOOLS_AL_AddAlarmData(nullptr, &h, "x", 2)},
      {"null head", NPC_F_VPI_TOOLS_AL_AddAlarmData(al, nullptr, "x", 2)},
      {"null text", NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h, nullptr, 2)},
      {"zero length", NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, "x", 0)},
      {"negative length", NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, "x", -4)},
      {"null data", NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, nullptr, 3)},
      // An alarm list is not a pass-through list.
      {"wrong list kind", NPC_F_VPI_TOOLS_AL_AddP2pPortData(al, "abc", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
  // Every refused add, the full-list ones included, left three items in each list.
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_GetNodeNum(al), 3);
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_GetNodeNum(pl), 3);
  NPC_F_VPI_TOOLS_AL_ClearListData(al);
  NPC_F_VPI_TOOLS_AL_ClearP2pPortListData(pl);
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_GetNodeNum(al), 0);
  // After the clear the alarm list takes a new item again.
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h, "motion", 7), 1);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmList(al);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortList(pl);
}

TEST(AlarmList, ItemsComeOutAsCopiesInOrderWithAZeroByteBehind) {
  NPC_H_VPI_TOOLS_AL al = NPC_F_VPI_TOOLS_AL_CreateAlarmList(NPC_D_VPI_TOOLS_AL_CAPACITY);
  NPC_H_VPI_TOOLS_AL pl = NPC_F_VPI_TOOLS_AL_CreateP2pPortList(NPC_D_VPI_TOOLS_AL_CAPACITY);
  const NPC_S_MPI_MON_ALARM_HEAD h1 = alarmHead(1), h2 = alarmHead(2);
  // The length of 6 includes the terminator of "first", and iAlarmTextLen gives the same 6 back.
  ASSERT_EQ(NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h1, "first", 6), 1);
  ASSERT_EQ(NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h2, "second", 7), 1);
  const uint8_t raw[3] = {0xFF, 0x00, 0x7F};
  ASSERT_EQ(NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, raw, 3), 1);

  NPC_S_MPI_MON_ALARM_DATA* a = NPC_F_VPI_TOOLS_AL_GetAlarmData(al, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memcmp(&a->tAlarmHead, &h1, sizeof h1), 0);
  EXPECT_STREQ(a->pAlarmText, "first");
  EXPECT_EQ(a->iAlarmTextLen, 6);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmData(a);
  a = NPC_F_VPI_TOOLS_AL_GetAlarmData(al, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->tAlarmHead.nAlarmType, 2);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmData(a);
  // Both alarms have been taken oldest first, so a wait of 0 now gives null.
  EXPECT_EQ(NPC_F_VPI_TOOLS_AL_GetAlarmData(al, 0), nullptr);

  NPC_S_MPI_MON_P2PPORT_DATA* p = NPC_F_VPI_TOOLS_AL_GetP2pPortData(pl, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->iDataLen, 3);
  EXPECT_EQ(memcmp(p->pData, raw, 3), 0);
  // The zero byte sits one past the three data bytes, after the 0x00 byte inside them.
  EXPECT_EQ(p->pData[3], 0);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortData(p);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmList(al);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortList(pl);
}

TEST(AlarmList, WaitingReadersWakeWhenAnItemArrives) {
  NPC_H_VPI_TOOLS_AL al = NPC_F_VPI_TOOLS_AL_CreateAlarmList(10);
  NPC_H_VPI_TOOLS_AL pl = NPC_F_VPI_TOOLS_AL_CreateP2pPortList(10);
  // The writer adds the alarm and then the pass-through item 50 ms after the reader starts waiting
  // on the alarm list.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const NPC_S_MPI_MON_ALARM_HEAD h = alarmHead(9);
    NPC_F_VPI_TOOLS_AL_AddAlarmData(al, &h, "door", 5);
    NPC_F_VPI_TOOLS_AL_AddP2pPortData(pl, "z", 1);
  });
  const auto t0 = std::chrono::steady_clock::now();
  NPC_S_MPI_MON_ALARM_DATA* a = NPC_F_VPI_TOOLS_AL_GetAlarmData(al, 20000);
  NPC_S_MPI_MON_P2PPORT_DATA* p = NPC_F_VPI_TOOLS_AL_GetP2pPortData(pl, 20000);
  const int64_t took = msSince(t0);
  writer.join();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(a->tAlarmHead.nAlarmType, 9);
  // Both waits together end well inside one 20 s ceiling, so each woke when its item arrived.
  EXPECT_LT(took, 10000);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmData(a);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortData(p);
  NPC_F_VPI_TOOLS_AL_ReleaseAlarmList(al);
  NPC_F_VPI_TOOLS_AL_ReleaseP2pPortList(pl);
}

}  // namespace
