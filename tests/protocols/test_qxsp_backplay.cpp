// QXSP playback and download on the fake engine: the start matrix, old devices' file lists, the
// end rules, pacing with ticks posted by hand, the controls and speed, downloads with their
// notices, the device's close, the time limits, and the wire rules of qxsp_backplay_packet.h.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/qxsp/qxsp_backplay_packet.h"
#include "qxsp_fixture.h"
#include "runtime/queue.h"
#include "runtime/timer.h"

// Reaches what the tests set by hand: ticks instead of the timer service, capability bytes.
class NPC_C_PVM_DP_QXSP_BackplayTestPeer {
 public:
  using M = NPC_C_PVM_DP_QXSP_Protocol;
  // Set in SetUp before any login, so pacing runs only on the notices that postTicks puts on the
  // camera's tick queue.
  static void manualTicks(M& m) { m.m_bManualTicks = true; }
  // Returns null for an unknown camera id; tests dereference it only after loginWith has created
  // the camera.
  static M::Cam* cam(M& m, uint32_t camId) { return m.FindCamera(camId); }
};

namespace qxsp_test {
namespace {

using Peer = NPC_C_PVM_DP_QXSP_BackplayTestPeer;

// The camera connection id of every order here; the download test checks its low 16 bits against
// the download's up id.
constexpr uint32_t kCam = 0x00170001;
// Records and time ranges are built as offsets from this base, e.g. kBase + 600 for a file of ten
// minutes.
constexpr int64_t kBase = 1700000000;  // the fake clock's wall time

// Zeroed first so bytes the converter leaves untouched compare equal in the memcmp checks on sent
// packets.
NPC_S_TD_DATE_TIME td(int64_t t) {
  NPC_S_TD_DATE_TIME d;
  memset(&d, 0, sizeof d);
  NPC_F_SYS_Timet_To_TdTime(t, &d);
  return d;
}
// Writes the date-time for t at a byte offset; callers leave room there for the whole struct.
void putTd(std::vector<uint8_t>& b, size_t off, int64_t t) {
  NPC_S_TD_DATE_TIME d = td(t);
  memcpy(b.data() + off, &d, sizeof d);
}

// A 220-byte device file record.
std::vector<uint8_t> fileRec(const std::string& name, int64_t begin, int64_t end, uint32_t total = 600,
                             uint32_t rate = 25, uint32_t sizeKb = 1000) {
  // The name is copied at offset 0, at most 127 bytes, so the zero-filled record always keeps a
  // terminating zero within its first 128 bytes.
  std::vector<uint8_t> r(220, 0);
  memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 127));
  // Begin and end at 140 and 152, count at 164 and size in kilobytes at 168; the audio rate and
  // channels at 208 and 212 are what the open test reads past byte 208.
  putTd(r, 140, begin);
  putTd(r, 152, end);
  putU32(r, 164, total);
  putU32(r, 168, sizeKb);
  putU32(r, 172, 1);  // video
  putU32(r, 176, 1);  // audio
  putU32(r, 184, 1);  // H.264
  putU32(r, 188, rate);
  putU16(r, 196, 640);
  putU16(r, 198, 360);
  putU32(r, 200, 2);  // A-law
  putU32(r, 208, 8000);
  putU32(r, 212, 1);
  return r;
}
// Parses a fileRec back through the module's own reader, the form the list-order rule takes; the
// reader's result is not checked.
NPC_S_PVM_DP_QXSP_FILE_INFO info(int64_t begin, int64_t end, const std::string& name = "f") {
  NPC_S_PVM_DP_QXSP_FILE_INFO f;
  auto r = fileRec(name, begin, end);
  NPC_F_PVM_QXSP_ReadFileInfo(r.data(), r.size(), &f);
  return f;
}

// The download id sits at 160 in a file open answer (0x0311) and at 84 in a by-time one (0x0318),
// with the whole record after it, e.g. 160 + 4 + 220 = 384 bytes.
std::vector<uint8_t> openAnswer(uint32_t downloadId, const std::vector<uint8_t>& rec, uint8_t result = 0,
                                bool byTime = false) {
  const size_t off = byTime ? 84 : 160;
  std::vector<uint8_t> b = devPacket(byTime ? 0x0318 : 0x0311, off + 4 + rec.size(), result);
  putU32(b, off, downloadId);
  std::copy(rec.begin(), rec.end(), b.begin() + static_cast<long>(off) + 4);
  return b;
}

// A P3_DOWNLOAD_GET answer: media type, frame type, end bits, frame rate, play position.
std::vector<uint8_t> frame(uint8_t media, uint8_t ftype, uint8_t end, uint8_t rate, uint32_t pos, size_t n = 10,
                           int64_t when = 0, uint8_t codec = 0) {
  // A 64-byte head then n data bytes; byte 35 packs the frame type in its low nibble and the end
  // bits in its high one, e.g. ftype 1 and end 2 give 0x21.
  std::vector<uint8_t> b = devPacket(0x0313, 64 + n);
  b[34] = media;
  b[35] = static_cast<uint8_t>(ftype | end << 4);
  b[36] = codec;
  b[37] = rate;
  // The position goes to both 40 and 44; the download test overwrites 40 to drive its percentage.
  putU32(b, 40, pos);
  putU32(b, 44, pos);
  // The time at 48 is written only when given; the by-time end tests use it to place the last
  // frame.
  if (when) putTd(b, 48, when);
  // Data bytes are i + pos, so frames at different positions differ in content.
  for (size_t i = 0; i < n; ++i) b[64 + i] = static_cast<uint8_t>(i + pos);
  return b;
}

class QxspBackplay : public QxspSession {
 protected:
  void SetUp() override {
    QxspSession::SetUp();
    Peer::manualTicks(mod);
  }
  // Logs the camera in with a version and capability bytes; the order connection's id.
  uint32_t loginWith(uint16_t version, std::initializer_list<std::pair<int, uint8_t>> ability = {}) {
    // The first connection request after this point is the one connect() made; its module id is
    // the order connection.
    const size_t before = connReqs().size();
    const uint32_t trans = connect(kCam, param("", "10.0.0.9", 7000, "u", "p"));
    orderId = connReqs()[before].dwModuleId;
    accept(orderId, 50);
    feed(orderId, 50, consultAnswer(version, "tok"));
    std::vector<uint8_t> la = loginAnswer(0, 0x77);
    // Capability bytes start at 512 of the login answer, e.g. {1, 1} sets byte 513 and {3, 1} byte
    // 515.
    for (auto a : ability) la[512 + static_cast<size_t>(a.first)] = a.second;
    feed(orderId, 50, la);
    // The connect order must be answered 0 once the login answer is in.
    EXPECT_EQ(resultOf(trans), 0);
    return orderId;
  }
  // The type-4 connection requested last, accepted.
  uint32_t acceptMedia() {
    // The newest connection request is the type-4 media connection a start or download opened; it
    // must exist before this is called.
    mediaId = connReqs().back().dwModuleId;
    accept(mediaId, 60);
    return mediaId;
  }
  uint32_t startFile(const std::string& name = "rec1.dat") {
    NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE b;
    memset(&b, 0, sizeof b);
    b.dwCameraConnId = kCam;
    setText(b.sFileName, name);
    return order(ORDER_START_PLAY_RECFILE, &b, sizeof b);
  }
  uint32_t startByTime(int64_t begin, int64_t end, int32_t stream = -1) {
    NPC_S_PVM_ORDER_BODY_PLAYBACK_BY_TIMESECT b;
    memset(&b, 0, sizeof b);
    b.dwCameraConnId = kCam;
    b.tBeginTime = td(begin);
    b.tEndTime = td(end);
    b.iStreamSel = stream;
    return order(ORDER_PLAYBACK_BY_TIMESECT, &b, sizeof b);
  }
  uint32_t ctrl(int32_t type, uint32_t value = 0) {
    NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE b{kCam, type, value};
    return order(ORDER_CTRL_PLAY_RECFILE, &b, sizeof b);
  }
  // Plays a file to state 3 (open answered); the trans of the start order.
  uint32_t playFile(uint32_t rate = 25) {
    loginWith(0x0214);
    const uint32_t t = startFile();
    acceptMedia();
    feed(mediaId, 60, openAnswer(0xD1, fileRec("rec1.dat", kBase, kBase + 600, 600, rate)));
    return t;
  }
  // The playback data of kCam; valid only while the camera exists.
  const NPC_S_PVM_DP_QXSP_BACKPLAY_DATA& bp() { return Peer::cam(mod, kCam)->tBp; }
  // Each notice stands for one pacing tick; a later tick() lets the module take them off the
  // queue.
  void postTicks(int n) {
    NPC_S_SYS_TIMER_NOTICE notice{1, 40, nullptr};
    for (int i = 0; i < n; ++i) ASSERT_EQ(NPC_F_TOOLS_QUEUE_SetData(bp().hTickQueue, &notice, sizeof notice, 0), 1);
  }
  // Media frames that came up for the camera: (media type, first data byte, frame flag, rate).
  struct Media {
    int32_t type, flag, rate, pos;
    size_t len;
  };
  // Bodies shorter than 76 bytes, the 4-byte prefix plus the frame head, are skipped; len is what
  // follows, 0 for the empty end frame.
  std::vector<Media> media() const {
    std::vector<Media> out;
    for (const Up& u : ups()) {
      if (u.iMsgId != ORDER_MEDIA_DATA || u.body.size() < 76) continue;
      NPC_S_MON_MEDIA_FRAME_HEAD h;
      memcpy(&h, u.body.data() + 4, sizeof h);
      out.push_back({h.iMediaType, h.iFrameFlag, h.iVideoFrameRate, h.iPlayPos, u.body.size() - 76});
    }
    return out;
  }
  size_t videoUp() const {
    size_t n = 0;
    // Up type 0 is video: device media 1 goes up as type 0 and device media 2 as type 1, as the
    // audio-before-video test shows.
    for (const Media& m : media()) n += m.type == 0;
    return n;
  }
  // The last packet on the media connection whose command number at byte 8 equals num; empty when
  // there is none.
  std::vector<uint8_t> lastSent(uint16_t num) const {
    std::vector<uint8_t> out;
    for (const auto& p : sent(mediaId))
      if (u16At(p, 8) == num) out = p;
    return out;
  }
  size_t countSent(uint16_t num) const {
    size_t n = 0;
    for (uint16_t s : sentNums(mediaId)) n += s == num;
    return n;
  }

  // Set by loginWith and acceptMedia; mediaId stays 0 until a media connection is accepted.
  uint32_t orderId = 0, mediaId = 0;
};

// ---------------------------------------------------------------------------------------------
// The start matrix: which order opens how, on which devices, and which refusals.

struct StartCase {
  const char* name;
  int32_t order;         // 547, 550, 608, 610
  uint16_t version;
  // Written into capability byte 1 of the login answer.
  uint8_t ability1;
  uint16_t expectOnMedia;  // first request on the type-4 connection (0: none)
  bool expectQuery;        // P3_QUERY_FILE on the order connection
};

TEST_F(QxspBackplay, StartMatrix) {
  // Native by-time opening (0x0318) needs capability byte 1 and a version above 0x020F; playback
  // by time without either queries the file list first, while a download by time on 0x020F opens
  // by file (0x0311) at once.
  const StartCase cases[] = {
      {"file", 547, 0x0214, 1, 0x0311, false},
      {"time native", 550, 0x0214, 1, 0x0318, false},
      {"time, no capability", 550, 0x0214, 0, 0, true},
      {"time, version 0x020F", 550, 0x020F, 1, 0, true},
      {"download file", 608, 0x0214, 1, 0x0311, false},
      {"download time native", 610, 0x0214, 1, 0x0318, false},
      {"download time old", 610, 0x020F, 1, 0x0311, false},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module per case, with the engine's events cleared, so connReqs and resultOf see only
    // this case.
    TearDown();
    eng.events.clear();
    SetUp();
    loginWith(c.version, {{1, c.ability1}});
    const size_t reqsBefore = connReqs().size();
    uint32_t t = 0;
    if (c.order == 547) {
      t = startFile();
    } else if (c.order == 550) {
      t = startByTime(kBase, kBase + 100);
    } else if (c.order == 608) {
      NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START b;
      memset(&b, 0, sizeof b);
      b.dwCameraConnId = kCam;
      setText(b.sFileName, "rec1.dat");
      t = order(ORDER_REC_DOWNLOAD_START, &b, sizeof b);
    } else {
      NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START_BY_TIME b;
      memset(&b, 0, sizeof b);
      b.dwCameraConnId = kCam;
      b.tBeginTime = td(kBase);
      b.tEndTime = td(kBase + 100);
      b.iStreamSel = -1;
      t = order(ORDER_REC_DOWNLOAD_START_BY_TIME, &b, sizeof b);
    }
    // -1 means no answer yet: every start waits for the device.
    EXPECT_EQ(resultOf(t), -1) << "waits for the device";
    // A start that must first query the file list sends 0x0301 on the order connection instead of
    // asking for a media connection.
    const bool query = !sentNums(orderId).empty() && sentNums(orderId).back() == 0x0301;
    EXPECT_EQ(query, c.expectQuery);
    if (c.expectOnMedia) {
      ASSERT_EQ(connReqs().size(), reqsBefore + 1);
      acceptMedia();
      ASSERT_FALSE(sentNums(mediaId).empty());
      EXPECT_EQ(sentNums(mediaId).front(), c.expectOnMedia);
      // State 2: the open request is out and its answer awaited.
      EXPECT_EQ(bp().iBackplayFlowState, 2);
      // A second start on the busy camera is refused with 1005.
      EXPECT_EQ(resultOf(startFile()), 1005);
      EXPECT_EQ(resultOf(startByTime(kBase, kBase + 5)), 1005);
    }
  }
}

TEST_F(QxspBackplay, ByTimeDuringLiveViewIsBusy) {
  // Live view puts the camera in work mode 1; a playback by time then answers 1005 without a file
  // query or a new connection.
  loginWith(0x0214, {{1, 1}});
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY live{kCam, -1, 0};
  order(ORDER_OPEN_REALPLAY, &live, sizeof live);
  ASSERT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 1);
  const size_t reqs = connReqs().size();
  EXPECT_EQ(resultOf(startByTime(kBase, kBase + 100)), 1005);
  EXPECT_EQ(connReqs().size(), reqs) << "the live media connection is kept";
  EXPECT_TRUE(sent(orderId).empty() || sentNums(orderId).back() != 0x0301);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 1);
}

// The 308-byte 0x0318 request carries the login answer's 0x77 at 20, stream at 28, second
// selection at 36, event data at 40 and its length at 56, start position at 44, begin at 60 and
// end at 72.
TEST_F(QxspBackplay, OpenRequestsCarryTheirFields) {
  loginWith(0x0214, {{1, 1}});
  NPC_S_PVM_ORDER_BODY_PLAYBACK_BY_TIMESECT b;
  memset(&b, 0, sizeof b);
  b.dwCameraConnId = kCam;
  b.tBeginTime = td(kBase);
  b.tEndTime = td(kBase + 100);
  b.iStreamSel = 1;
  b.iSecondSel = 9;
  b.iEventDataLen = 7;  // at most 4 go out
  memcpy(b.ucEventData, "\x01\x02\x03\x04", 4);
  b.tStartPosTime = td(kBase + 10);
  order(ORDER_PLAYBACK_BY_TIMESECT, &b, sizeof b);
  acceptMedia();
  auto p = lastSent(0x0318);
  ASSERT_EQ(p.size(), 308u);
  EXPECT_EQ(u32At(p, 20), 0x77u);
  EXPECT_EQ(u32At(p, 28), 1u);
  EXPECT_EQ(u32At(p, 36), 9u);
  // The four event bytes 01 02 03 04 read back little-endian as 0x04030201.
  EXPECT_EQ(u32At(p, 40), 0x04030201u);
  EXPECT_EQ(u32At(p, 56), 4u);
  EXPECT_EQ(memcmp(p.data() + 60, &b.tBeginTime, 12), 0);
  EXPECT_EQ(memcmp(p.data() + 72, &b.tEndTime, 12), 0);
  EXPECT_EQ(memcmp(p.data() + 44, &b.tStartPosTime, 12), 0);
}

// ---------------------------------------------------------------------------------------------
// Opening and the first request.

TEST_F(QxspBackplay, OpenAnswerStartsPullingAndKeepsTheWholeRecord) {
  const uint32_t t = playFile();
  EXPECT_EQ(resultOf(t), 0);
  // State 3 after the open answer, with the device's download id kept for the requests that
  // follow.
  EXPECT_EQ(bp().iBackplayFlowState, 3);
  EXPECT_EQ(bp().dwDownloadId, 0xD1u);
  // The audio fields lie beyond byte 208 of the record.
  EXPECT_EQ(bp().tCurFileInfo.iAudioSampleRate, 8000);
  EXPECT_EQ(bp().tCurFileInfo.iAudioChNum, 1);
  auto get = lastSent(0x0313);
  // The first data request is 64 bytes: download id at 24, sequence 1 at 28, then the bytes 0 and
  // 1 at 32 and 33.
  ASSERT_EQ(get.size(), 64u);
  EXPECT_EQ(u32At(get, 24), 0xD1u);
  EXPECT_EQ(u32At(get, 28), 1u);
  EXPECT_EQ(get[32], 0);
  EXPECT_EQ(get[33], 1);
  auto open = lastSent(0x0311);
  // The file open request is 384 bytes with the file name from byte 24.
  ASSERT_EQ(open.size(), 384u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.data() + 24)), "rec1.dat");
}

TEST_F(QxspBackplay, ShortSuccessfulAnswersAre2001) {
  loginWith(0x0214);
  const uint32_t t = startFile();
  acceptMedia();
  // A 200-byte open answer is incomplete, since a file open answer needs 372 bytes as the reader
  // test shows; it ends the start with 2001 and frees the camera.
  std::vector<uint8_t> shortOpen = devPacket(0x0311, 200);
  feed(mediaId, 60, shortOpen);
  EXPECT_EQ(resultOf(t), 2001);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
}

TEST_F(QxspBackplay, FailedOpenAndConnectEndThePlayback) {
  loginWith(0x0214);
  uint32_t t = startFile();
  acceptMedia();
  // Result 3 in the open answer: the start is answered with something other than 0 or pending, and
  // the camera is freed.
  feed(mediaId, 60, openAnswer(0, fileRec("x", kBase, kBase + 1), 3));
  EXPECT_NE(resultOf(t), 0);
  EXPECT_NE(resultOf(t), -1);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
  t = startFile();
  const uint32_t m = connReqs().back().dwModuleId;
  connectAnswer(m, 61, 0, 1);
  connectAnswer(m, 61, -1, 2);
  // A failed media connect ends the second start with 1003.
  EXPECT_EQ(resultOf(t), 1003);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
}

// ---------------------------------------------------------------------------------------------
// Pacing.

TEST_F(QxspBackplay, EachTickDeliversAudioBeforeItsVideoFrame) {
  playFile();
  // An I-frame, 160 bytes of raw audio, then a P-frame: the first tick sends only the I-frame, the
  // second sends the audio before the next video frame.
  feed(mediaId, 60, frame(1, 1, 0, 25, 0));
  feed(mediaId, 60, frame(2, 0, 0, 0, 0, 160, 0, 6));  // raw audio (device codec 6)
  feed(mediaId, 60, frame(1, 2, 0, 25, 0));
  EXPECT_EQ(bp().iActiveInterval, 40) << "1020 / 25";
  postTicks(1);
  tick();
  auto m = media();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].type, 0);
  postTicks(1);
  tick();
  m = media();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].type, 1);
  EXPECT_EQ(m[2].type, 0);
}

TEST_F(QxspBackplay, PauseDropsTicksSoResumeDoesNotBurst) {
  playFile();
  // Twenty frames are buffered; the ten ticks posted during the pause are dropped, so resuming
  // with no tick sends nothing and one tick sends one frame.
  for (int i = 0; i < 20; ++i) feed(mediaId, 60, frame(1, i == 0 ? 1 : 2, 0, 25, 0));
  ctrl(1);
  postTicks(10);
  tick();
  EXPECT_EQ(videoUp(), 0u);
  ctrl(2);
  tick();
  EXPECT_EQ(videoUp(), 0u) << "the ticks of the pause are gone";
  postTicks(1);
  tick();
  EXPECT_EQ(videoUp(), 1u);
}

TEST_F(QxspBackplay, RateAbove100PacesBySecondsAndGoesUpAsOne) {
  playFile();
  // A rate of 102 paces at 1000 ms, sends each frame up with rate 1 and waits 2 seconds after the
  // last video frame: 1 s later nothing, 3 s later the second frame.
  feed(mediaId, 60, frame(1, 1, 0, 102, 0));
  feed(mediaId, 60, frame(1, 2, 0, 102, 0));
  EXPECT_EQ(bp().iActiveInterval, 1000);
  postTicks(1);
  tick();
  ASSERT_EQ(videoUp(), 1u);
  EXPECT_EQ(media()[0].rate, 1);
  postTicks(1);
  clock.advance(1000);
  tick();
  EXPECT_EQ(videoUp(), 1u) << "fewer than 2 seconds since the last video frame";
  postTicks(1);
  clock.advance(2000);
  tick();
  EXPECT_EQ(videoUp(), 2u);
}

TEST_F(QxspBackplay, PresetIntervalControl) {
  playFile();
  feed(mediaId, 60, frame(1, 1, 0, 25, 0));
  // Type 14 with 100 presets the interval; 0 returns to the one derived from the rate; 20000 is
  // answered 0 but leaves both interval and preset unchanged.
  EXPECT_EQ(resultOf(ctrl(14, 100)), 0);
  EXPECT_EQ(bp().iActiveInterval, 100);
  EXPECT_EQ(resultOf(ctrl(14, 0)), 0);
  EXPECT_EQ(bp().iActiveInterval, 40) << "derived again from the frame rate";
  EXPECT_EQ(resultOf(ctrl(14, 20000)), 0);
  EXPECT_EQ(bp().iActiveInterval, 40);
  EXPECT_EQ(bp().iPresetInterval, 0);
}

TEST_F(QxspBackplay, RequestsWhenLowAndStopsWhenEnoughIsBuffered) {
  playFile();
  const size_t gets = countSent(0x0313);
  // One recorded second of 25 frames closes a portion: less than two seconds buffered.
  for (int i = 0; i < 25; ++i) feed(mediaId, 60, frame(1, i == 0 ? 1 : 2, i == 24 ? 1 : 0, 25, 0));
  tick();
  EXPECT_EQ(countSent(0x0313), gets + 1);
  EXPECT_EQ(u32At(lastSent(0x0313), 28), 2u);
  for (int i = 0; i < 25; ++i) feed(mediaId, 60, frame(1, 2, i == 24 ? 1 : 0, 25, 1));
  tick();
  EXPECT_EQ(countSent(0x0313), gets + 1) << "50 frames at 25 fps are enough";
  clock.advance(2000);
  tick();
  EXPECT_EQ(countSent(0x0313), gets + 1) << "the 1-second rule does not pass the buffer rule";
}

TEST_F(QxspBackplay, FrameRateEstimateNeedsThePacketRate) {
  playFile();
  // Each 3-second clock step puts the following frames into a new second, so each group is counted
  // on its own; only a group at packet rate 25 yields an estimate.
  clock.advance(3000);
  // Packet rate 30: no estimate is taken.
  feed(mediaId, 60, frame(1, 1, 0, 30, 0));
  clock.advance(3000);
  feed(mediaId, 60, frame(1, 2, 1, 30, 0));
  EXPECT_EQ(bp().bEstFrameRate, 0);
  // Packet rate 25: the second counted (here 2 frames) becomes the estimate.
  feed(mediaId, 60, frame(1, 2, 0, 25, 1));
  feed(mediaId, 60, frame(1, 2, 1, 25, 1));
  EXPECT_EQ(bp().bEstFrameRate, 1);
  EXPECT_EQ(bp().iEstFrameRate, 2);
}

// ---------------------------------------------------------------------------------------------
// End rules.

TEST_F(QxspBackplay, LastFrameOfAFileIsFlagged) {
  playFile();
  // End bits 2 at position 599 mark the file's last frame: it goes up with flag 1 and bDataEnd is
  // set.
  feed(mediaId, 60, frame(1, 1, 2, 25, 599));
  postTicks(1);
  tick();
  ASSERT_EQ(media().size(), 1u);
  EXPECT_EQ(media()[0].flag, 1);
  EXPECT_EQ(bp().bDataEnd, 1);
}

TEST_F(QxspBackplay, NativeByTimeEndHasNoNextFile) {
  loginWith(0x0214, {{1, 1}});
  startByTime(kBase, kBase + 100);
  acceptMedia();
  // A by-time open answer from a native device: at the end frame the module closes with 0x0312 and
  // sends no file open, and the frame goes up with flag 1 and position 99, its time minus the
  // begin.
  feed(mediaId, 60, openAnswer(0xD2, fileRec("", kBase, kBase + 100), 0, true));
  feed(mediaId, 60, frame(1, 1, 2, 25, 0, 10, kBase + 99));
  EXPECT_EQ(countSent(0x0311), 0u) << "no file list to move on in";
  EXPECT_EQ(countSent(0x0312), 1u);
  postTicks(1);
  tick();
  ASSERT_EQ(media().size(), 1u);
  EXPECT_EQ(media()[0].flag, 1);
  EXPECT_EQ(media()[0].pos, 99);
}

// An old device: the file query, its list in play order, the next file at each end, and the
// busy result 12 that ends with the empty end frame.
TEST_F(QxspBackplay, OldDeviceWalksItsFileList) {
  // Version 0x020F queries the list; the query id at byte 12 of the sent packet is echoed in the
  // answer, and state 4 means waiting for the list.
  loginWith(0x020F, {{1, 1}});
  const uint32_t t = startByTime(kBase + 50, kBase + 1000);
  ASSERT_EQ(sentNums(orderId).back(), 0x0301);
  const uint32_t q = u32At(sent(orderId).back(), 12);
  EXPECT_EQ(bp().iBackplayFlowState, 4);
  // Answer order: c, a (ends before the begin), b, b again (same begin), d.
  std::vector<std::vector<uint8_t>> recs = {fileRec("c", kBase + 300, kBase + 400), fileRec("a", kBase, kBase + 50),
                                           fileRec("b", kBase + 40, kBase + 200), fileRec("b2", kBase + 40, kBase + 210),
                                           fileRec("d", kBase + 500, kBase + 600)};
  // A 68-byte head with the record count at 64, then 220 bytes per record.
  std::vector<uint8_t> ans = devPacket(0x0301, 68 + 220 * recs.size(), 0, 1, q);
  putU32(ans, 64, static_cast<uint32_t>(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) std::copy(recs[i].begin(), recs[i].end(), ans.begin() + 68 + 220 * static_cast<long>(i));
  feed(orderId, 50, ans);
  // "a" ends at the requested begin and is skipped, "b2" shares b's begin and is dropped, and the
  // rest are sorted by begin: b, c, d.
  ASSERT_EQ(bp().tFileList.size(), 3u);
  EXPECT_STREQ(bp().tFileList[0].sFileName, "b");
  EXPECT_STREQ(bp().tFileList[1].sFileName, "c");
  EXPECT_STREQ(bp().tFileList[2].sFileName, "d");
  acceptMedia();
  auto open = lastSent(0x0311);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.data() + 24)), "b");
  // The offset is the requested begin minus b's begin: kBase + 50 - (kBase + 40) = 10 seconds.
  EXPECT_EQ(u32At(open, 156), 10u) << "starts at the requested begin";
  feed(mediaId, 60, openAnswer(0xE1, recs[2]));
  EXPECT_EQ(resultOf(t), 0);
  // The end of "b" opens "c" on the same connection; its answer is taken in state 3.
  feed(mediaId, 60, frame(1, 1, 2, 25, 0, 10, kBase + 199));
  EXPECT_EQ(countSent(0x0312), 1u);
  open = lastSent(0x0311);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.data() + 24)), "c");
  feed(mediaId, 60, openAnswer(0xE2, recs[0]));
  EXPECT_EQ(bp().dwDownloadId, 0xE2u);
  EXPECT_EQ(u32At(lastSent(0x0313), 28), 1u) << "the sequence restarts";
  // "d" answers "resource no idle": the playback ends with the empty end frame.
  feed(mediaId, 60, frame(1, 1, 2, 25, 0, 10, kBase + 399));
  feed(mediaId, 60, openAnswer(0, recs[4], 12));
  const auto m = media();
  ASSERT_FALSE(m.empty());
  // Result 12 on the open of "d" sends the empty end frame, flag 2 with no data, and frees the
  // camera.
  EXPECT_EQ(m.back().flag, 2);
  EXPECT_EQ(m.back().len, 0u);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
}

TEST_F(QxspBackplay, UnansweredFileQueryEndsAfter31Seconds) {
  loginWith(0x020F);
  const uint32_t t = startByTime(kBase, kBase + 100);
  // Still pending at 31 seconds; at 32 the start is answered 1007, its transaction is freed and
  // the camera takes a new start in work mode 2.
  advance(31);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 1007);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
  EXPECT_EQ(mod.NPC_F_PVM_QXSP_TransCount(), 0);
  // The camera takes a new playback.
  startFile();
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 2);
}

TEST_F(QxspBackplay, EmptyFileListAnswers2008AndFreesTheCamera) {
  loginWith(0x020F);
  const uint32_t t = startByTime(kBase + 500, kBase + 1000);
  const uint32_t q = u32At(sent(orderId).back(), 12);
  // The only record ends before the requested begin, so the list is empty and the start is
  // answered 2008.
  auto rec = fileRec("a", kBase, kBase + 100);  // ends before the begin
  std::vector<uint8_t> ans = devPacket(0x0301, 68 + 220, 0, 1, q);
  putU32(ans, 64, 1);
  std::copy(rec.begin(), rec.end(), ans.begin() + 68);
  feed(orderId, 50, ans);
  EXPECT_EQ(resultOf(t), 2008);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
}

TEST_F(QxspBackplay, SearchDuringByTimePlaybackIsAnswered) {
  loginWith(0x020F);
  startByTime(kBase, kBase + 100);
  NPC_S_PVM_ORDER_BODY_QUERY_RECFILE s;
  memset(&s, 0, sizeof s);
  s.dwCameraConnId = kCam;
  s.dwFileType = 1;
  // A search during the pending list query sends its own 0x0301; the answer carrying the search's
  // id answers the search alone and leaves the playback in state 4.
  const uint32_t st = order(ORDER_QUERY_RECFILE, &s, sizeof s);
  const uint32_t q = u32At(sent(orderId).back(), 12);
  std::vector<uint8_t> ans = devPacket(0x0301, 68, 0, 1, q);
  feed(orderId, 50, ans);
  EXPECT_EQ(resultOf(st), 0);
  EXPECT_EQ(bp().iBackplayFlowState, 4) << "the playback still waits for its own list";
}

// ---------------------------------------------------------------------------------------------
// Controls, jumps and speed.

TEST_F(QxspBackplay, ControlTable) {
  playFile();
  struct {
    int32_t type;
    uint32_t value;
    int32_t result;
    uint16_t sentNum;
  } cases[] = {
      {3, 0, 2016, 0},       {99, 0, 2016, 0},      {11, 250, 0, 0x0316},
      {12, 0, 0, 0x0317},    {13, 1, 0, 0},  // no capability byte 7: nothing sent
      {4, 30, 0, 0x0314},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The packet count before each control, so exactly one or no new packet can be checked.
    const size_t before = sent(mediaId).size();
    const uint32_t t = ctrl(c.type, c.value);
    EXPECT_EQ(resultOf(t), c.result);
    const auto s = sent(mediaId);
    if (c.sentNum) {
      ASSERT_EQ(s.size(), before + 1);
      EXPECT_EQ(u16At(s.back(), 8), c.sentNum);
    } else {
      EXPECT_EQ(s.size(), before);
    }
  }
  EXPECT_EQ(u32At(lastSent(0x0316), 28), 100u) << "the I-frame value is capped at 100";
  EXPECT_EQ(u32At(answersTo(nextTrans - 3).front().body, 8), 100u) << "and so is the answer's";
  EXPECT_EQ(u32At(lastSent(0x0314), 28), 30u);
  // A jump (type 4) waits for its answer: data in the meantime is dropped, and the 28-byte 0x0314
  // answer clears the wait and asks for more.
  EXPECT_EQ(bp().bWaitSeek, 1);
  // Data is ignored until the seek is answered; the answer asks for more.
  feed(mediaId, 60, frame(1, 1, 0, 25, 0));
  EXPECT_TRUE(bp().tFrames.empty());
  const size_t gets = countSent(0x0313);
  feed(mediaId, 60, devPacket(0x0314, 28));
  EXPECT_EQ(bp().bWaitSeek, 0);
  EXPECT_EQ(countSent(0x0313), gets + 1);
}

TEST_F(QxspBackplay, OnlyIFrameAnswerSetsTheIntervalIn64Bits) {
  playFile();
  feed(mediaId, 60, frame(1, 1, 0, 25, 0));
  ctrl(11, 100);
  // A GOP of 30,000,000 at rate 1 gives an interval beyond INT32_MAX; it is computed in 64 bits
  // and capped, and type 12 with its answer restores the 40 ms of rate 25.
  std::vector<uint8_t> a = devPacket(0x0316, 40);
  putU32(a, 32, 1);           // rate
  putU32(a, 36, 30000000u);   // GOP
  feed(mediaId, 60, a);
  EXPECT_EQ(bp().iVideoGop, 30000000);
  EXPECT_EQ(bp().iActiveInterval, INT32_MAX) << "capped, not wrapped";
  ctrl(12);
  feed(mediaId, 60, devPacket(0x0317, 28));
  EXPECT_EQ(bp().iActiveInterval, 40);
}

TEST_F(QxspBackplay, JumpOfAnOldDeviceListReopensByItsList) {
  // A device above 0x020F without capability byte 1 plays through a list; a jump there must not
  // reopen by time.
  loginWith(0x0214);
  startByTime(kBase, kBase + 1000);
  const uint32_t q = u32At(sent(orderId).back(), 12);
  std::vector<std::vector<uint8_t>> recs = {fileRec("a", kBase, kBase + 100), fileRec("b", kBase + 100, kBase + 200)};
  std::vector<uint8_t> ans = devPacket(0x0301, 68 + 440, 0, 1, q);
  putU32(ans, 64, 2);
  for (size_t i = 0; i < 2; ++i) std::copy(recs[i].begin(), recs[i].end(), ans.begin() + 68 + 220 * static_cast<long>(i));
  feed(orderId, 50, ans);
  acceptMedia();
  feed(mediaId, 60, openAnswer(0xA1, recs[0]));
  EXPECT_EQ(resultOf(ctrl(4, 150)), 0);
  EXPECT_EQ(countSent(0x0318), 0u);
  EXPECT_EQ(countSent(0x0319), 0u);
  auto open = lastSent(0x0311);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.data() + 24)), "b");
  EXPECT_EQ(u32At(open, 156), 50u);
  // Back to the first file of the list: its open answer is taken although the state stays 3.
  EXPECT_EQ(resultOf(ctrl(4, 10)), 0);
  feed(mediaId, 60, openAnswer(0xA3, recs[0]));
  EXPECT_EQ(bp().dwDownloadId, 0xA3u);
  EXPECT_EQ(bp().bWaitSeek, 0);
}

TEST_F(QxspBackplay, NativeJumpBelow0212ReopensByTime) {
  // Version 0x0211 with capability byte 1 opens natively; a jump closes with 0x0312 and sends a
  // new 0x0318 whose begin and start position are the target and whose end stays, back in state 2.
  loginWith(0x0211, {{1, 1}});
  startByTime(kBase, kBase + 1000);
  acceptMedia();
  feed(mediaId, 60, openAnswer(0xB1, fileRec("", kBase, kBase + 1000), 0, true));
  EXPECT_EQ(resultOf(ctrl(4, 60)), 0);
  auto p = lastSent(0x0318);
  const NPC_S_TD_DATE_TIME target = td(kBase + 60), end = td(kBase + 1000);
  EXPECT_EQ(memcmp(p.data() + 60, &target, 12), 0);
  EXPECT_EQ(memcmp(p.data() + 44, &target, 12), 0);
  EXPECT_EQ(memcmp(p.data() + 72, &end, 12), 0);
  EXPECT_EQ(bp().iBackplayFlowState, 2);
  EXPECT_EQ(countSent(0x0312), 1u);
}

TEST_F(QxspBackplay, SpeedOrders) {
  // Without capability byte 3: 2016.
  playFile();
  struct {
    int32_t dir, level;
  } b0{1, 2};
  NPC_S_PVM_ORDER_BODY_CTRL_PLAY_BACK_SPEED b{kCam, b0.dir, b0.level};
  EXPECT_EQ(resultOf(order(ORDER_CTRL_PLAY_BACK_SPEED, &b, sizeof b)), 2016);
  TearDown();
  eng.events.clear();
  SetUp();
  loginWith(0x0214, {{3, 1}});
  startFile();
  acceptMedia();
  feed(mediaId, 60, openAnswer(0xD1, fileRec("rec1.dat", kBase, kBase + 600)));
  // Direction -1 at level 3 gives speed code 19, sent as a 36-byte request with direction at 28
  // and level at 32; its answer sets a multiple of 0.2.
  b = {kCam, -1, 3};
  const uint32_t t = order(ORDER_CTRL_PLAY_BACK_SPEED, &b, sizeof b);
  EXPECT_EQ(bp().nPBSpeed, 19);
  auto p = lastSent(0x031A);
  ASSERT_EQ(p.size(), 36u);
  EXPECT_EQ(static_cast<int32_t>(u32At(p, 28)), -1);
  EXPECT_EQ(u32At(p, 32), 3u);
  std::vector<uint8_t> a = devPacket(0x031A, 36, 155);
  putU32(a, 28, static_cast<uint32_t>(-1));
  putU32(a, 32, 3);
  feed(mediaId, 60, a);
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_FLOAT_EQ(bp().fSpeedMultiple, 0.2f);
  // Counted rates follow the multiple: 10 frames in a second count as 2.
  clock.advance(3000);
  feed(mediaId, 60, frame(1, 1, 0, 25, 0));
  clock.advance(3000);
  // Counted rates are scaled by the multiple: 10 frames in one second times 0.2 give 2.
  for (int i = 0; i < 9; ++i) feed(mediaId, 60, frame(1, 2, i == 8 ? 1 : 0, 25, 0));
  EXPECT_EQ(bp().iEstFrameRate, 2);
}

TEST_F(QxspBackplay, DeviceCloseEndsThePlayback) {
  loginWith(0x0214);
  const uint32_t t = startFile();
  acceptMedia();
  // A close from the device before the open answer ends the start with 1005, frees the camera and
  // sends a disconnect notice.
  feed(mediaId, 60, devPacket(0x0312, 28, 0, 0));
  EXPECT_EQ(resultOf(t), 1005);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
  EXPECT_FALSE(disconnects().empty());
}

TEST_F(QxspBackplay, StopAnswersZeroEvenForUnknownCameras) {
  // Stop orders are answered 0 even for a camera that does not exist; a real stop removes the tick
  // queue and timer and frees the camera.
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_PLAY_RECFILE, 0x999)), 0);
  EXPECT_EQ(resultOf(camOrder(ORDER_REC_DOWNLOAD_STOP, 0x999)), 0);
  playFile();
  feed(mediaId, 60, frame(1, 1, 0, 25, 0));
  EXPECT_NE(bp().hTickQueue, nullptr);
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_PLAY_RECFILE, kCam)), 0);
  EXPECT_EQ(bp().hTickQueue, nullptr);
  EXPECT_EQ(bp().dwTimerId, 0u);
  EXPECT_EQ(Peer::cam(mod, kCam)->iCameraWorkMode, 0);
}

// ---------------------------------------------------------------------------------------------
// Downloads.

struct Notice770 {
  uint32_t id;
  int32_t state, pct;
};

TEST_F(QxspBackplay, DownloadNoticesPast43MB) {
  loginWith(0x0214);
  NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START b;
  memset(&b, 0, sizeof b);
  b.dwCameraConnId = kCam;
  setText(b.sFileName, "big.dat");
  const uint32_t t = order(ORDER_REC_DOWNLOAD_START, &b, sizeof b);
  acceptMedia();
  // 3 GiB file: 3 x 1024 x 1024 kilobytes.
  feed(mediaId, 60, openAnswer(0xF1, fileRec("big.dat", kBase, kBase + 600, 600, 25, 3u * 1024 * 1024)));
  auto ans = answersTo(t);
  ASSERT_EQ(ans.size(), 1u);
  EXPECT_EQ(ans[0].iResult, 0);
  // The up id of the download is at byte 160 of the start's answer; the data and state notices all
  // carry it.
  const uint32_t upId = u32At(ans[0].body, 160);
  EXPECT_EQ(upId & 0xFFFFu, kCam & 0xFFFFu);
  const size_t gets = countSent(0x0313);
  auto data = frame(3, 0, 1, 0, 0, 100);
  putU32(data, 40, 0xC0000000u);  // 3 GiB x 1 / 1.0: 100 %, below: 93 %
  putU32(data, 40, 3000000000u);
  feed(mediaId, 60, data);
  // End bit 1 ends a portion and asks again at once, with the same sequence 1.
  EXPECT_EQ(countSent(0x0313), gets + 1) << "the portion's end asks again at once";
  EXPECT_EQ(u32At(lastSent(0x0313), 28), 1u) << "with the same sequence";
  // End bits 2 end the download: notices go 1, 2 at 0 %, 2 at 93 %, then 3 at 100 %.
  feed(mediaId, 60, frame(3, 0, 2, 0, 0, 10));
  std::vector<Notice770> n;
  size_t dataNotices = 0;
  for (const Up& u : ups()) {
    if (u.iMsgId == EVENT_REC_DOWNLOAD_STATE) {
      ASSERT_EQ(u.body.size(), 16u);
      n.push_back({u32At(u.body, 4), static_cast<int32_t>(u32At(u.body, 8)), static_cast<int32_t>(u32At(u.body, 12))});
    }
    if (u.iMsgId == EVENT_REC_DOWNLOAD_DATA) {
      ++dataNotices;
      EXPECT_EQ(u32At(u.body, 4), upId);
    }
  }
  EXPECT_EQ(dataNotices, 2u);
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].state, 1);
  EXPECT_EQ(n[1].state, 2);
  EXPECT_EQ(n[1].pct, 0);
  EXPECT_EQ(n[2].state, 2);
  EXPECT_EQ(n[2].pct, 93);  // 3e9 x 100 / 3221225472
  EXPECT_EQ(n[3].state, 3);
  EXPECT_EQ(n[3].pct, 100);
  for (const auto& x : n) EXPECT_EQ(x.id, upId);
}

// ---------------------------------------------------------------------------------------------
// Wire rules.

TEST(QxspBackplayRules, FileListOrder) {
  // The expected list holds record indexes in play order: by begin, one file per begin, and
  // without files ending at or before the requested begin.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> files;  // begin, end (relative)
    int reqBegin;
    std::vector<int> expect;
  } cases[] = {
      {"sorted by begin", {{200, 300}, {0, 100}, {100, 200}}, 0, {1, 2, 0}},
      {"equal begins once", {{0, 100}, {0, 150}, {100, 200}}, 0, {0, 2}},
      {"ends before begin skipped", {{0, 50}, {50, 100}, {100, 200}}, 60, {1, 2}},
      {"ending at begin skipped", {{0, 60}, {60, 100}}, 60, {1}},
      {"overlap kept", {{0, 100}, {50, 150}}, 60, {0, 1}},
      {"all before", {{0, 10}, {10, 20}}, 60, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NPC_S_PVM_DP_QXSP_FILE_INFO> recs;
    for (auto f : c.files) recs.push_back(info(kBase + f.first, kBase + f.second));
    EXPECT_EQ(NPC_F_PVM_QXSP_OrderFileList(recs, kBase + c.reqBegin), c.expect);
  }
  // From 300 records on only the first is chosen by begin; the rest follow in answer order.
  std::vector<NPC_S_PVM_DP_QXSP_FILE_INFO> many;
  // Begins fall as i rises, so record 299 has the earliest begin and comes first; records 0 to 298
  // then follow in answer order.
  for (int i = 0; i < 300; ++i) many.push_back(info(kBase + (299 - i) * 10, kBase + (300 - i) * 10));
  auto order = NPC_F_PVM_QXSP_OrderFileList(many, kBase);
  ASSERT_EQ(order.size(), 300u);
  EXPECT_EQ(order[0], 299);
  EXPECT_EQ(order[1], 0);
  EXPECT_EQ(order[299], 298);
}

TEST(QxspBackplayRules, IntervalsBuffersSpeedsPercent) {
  // With no preset the interval is 1000 / rate, 50 ms for rate 0 and 1000 ms above 100; a preset
  // such as 70 wins over the rate.
  EXPECT_EQ(NPC_F_PVM_QXSP_PacingInterval(0, 0), 50);
  EXPECT_EQ(NPC_F_PVM_QXSP_PacingInterval(0, 25), 40);
  EXPECT_EQ(NPC_F_PVM_QXSP_PacingInterval(0, 100), 10);
  EXPECT_EQ(NPC_F_PVM_QXSP_PacingInterval(0, 101), 1000);
  EXPECT_EQ(NPC_F_PVM_QXSP_PacingInterval(70, 25), 70);
  EXPECT_EQ(NPC_F_PVM_QXSP_OnlyIFrameInterval(50, 25, 1), 4000);
  // At rates 0 and 25 a fourth argument of 50 is enough and 49 is not; at rate 102, or with the
  // third flag set, 1 already is.
  EXPECT_TRUE(NPC_F_PVM_QXSP_EnoughBuffered(true, true, false, 50, 0, 0));
  EXPECT_FALSE(NPC_F_PVM_QXSP_EnoughBuffered(true, true, false, 49, 0, 0));
  EXPECT_FALSE(NPC_F_PVM_QXSP_EnoughBuffered(true, true, false, 49, 0, 25));
  EXPECT_TRUE(NPC_F_PVM_QXSP_EnoughBuffered(true, true, false, 50, 0, 25));
  EXPECT_TRUE(NPC_F_PVM_QXSP_EnoughBuffered(true, true, false, 1, 0, 102));
  EXPECT_TRUE(NPC_F_PVM_QXSP_EnoughBuffered(true, true, true, 1, 0, 25));
  EXPECT_TRUE(NPC_F_PVM_QXSP_EnoughBuffered(false, false, false, 0, 0, 25));
  EXPECT_FALSE(NPC_F_PVM_QXSP_EnoughBuffered(false, true, false, 0, 39, 25));
  struct {
    int dir, level, code;
  } codes[] = {{-2, 0, 32}, {-2, 5, 37}, {-2, 9, 32}, {-1, 0, 0}, {-1, 1, 17}, {-1, 5, 21},
               {-1, 6, 0},  {1, 0, 0},   {1, 5, 5},   {1, 6, 0},  {7, 1, 99}};
  // Direction -2 maps levels to 32 + level and out of range to 32; -1 to 16 + level for levels 1
  // to 5; 1 to the level itself; 0 otherwise; any other direction to the fallback, 99 here.
  for (auto c : codes) EXPECT_EQ(NPC_F_PVM_QXSP_SpeedCode(c.dir, c.level, 99), c.code) << c.dir << "," << c.level;
  struct {
    int dir, level, code;
    float mult;
  } app[] = {{-1, 0, 0, 1.0f}, {-1, 1, 17, 0.6f}, {-1, 4, 20, 0.1f}, {-1, 5, 21, 0.1f}, {-1, 8, 0, 1.0f},
             {1, 2, 2, 2.0f},  {1, 5, 5, 3.0f},   {1, 6, 0, 1.0f},   {3, 1, 7, 1.0f}};
  for (auto c : app) {
    int code = 0;
    float mult = 0;
    // Also returns the speed multiple, e.g. 0.6 at -1 level 1 and 3.0 at 1 level 5; an unknown
    // direction gives the fallback 7 at 1.0.
    NPC_F_PVM_QXSP_SpeedByApp(c.dir, c.level, 7, &code, &mult);
    EXPECT_EQ(code, c.code) << c.dir << "," << c.level;
    EXPECT_FLOAT_EQ(mult, c.mult) << c.dir << "," << c.level;
  }
  // Computed in 64 bits, since from 42,949,673 bytes on, bytes times 100 exceeds 32 bits; a zero
  // total gives 0 and more than the total gives 100.
  EXPECT_EQ(NPC_F_PVM_QXSP_DownloadPercent(50000000, 100000000), 50);  // past 42.9 MB
  EXPECT_EQ(NPC_F_PVM_QXSP_DownloadPercent(5, 0), 0);
  EXPECT_EQ(NPC_F_PVM_QXSP_DownloadPercent(200, 100), 100);
  EXPECT_EQ(NPC_F_PVM_QXSP_DownloadPercent(uint64_t{3} << 30, uint64_t{4} << 30), 75);
}

TEST(QxspBackplayRules, ReadersCheckLengths) {
  NPC_S_PVM_DP_QXSP_OPEN_RESP o;
  // A file open answer needs 372 bytes and a by-time one 308; shorter ones still read but are
  // marked incomplete.
  auto a = devPacket(0x0311, 371);
  ASSERT_TRUE(NPC_F_PVM_QXSP_ReadDownloadOpenResp(a.data(), a.size(), false, &o));
  EXPECT_FALSE(o.bComplete);
  a = devPacket(0x0311, 372);
  putU32(a, 160, 9);
  ASSERT_TRUE(NPC_F_PVM_QXSP_ReadDownloadOpenResp(a.data(), a.size(), false, &o));
  EXPECT_TRUE(o.bComplete);
  EXPECT_EQ(o.dwDownloadId, 9u);
  a = devPacket(0x0318, 307);
  ASSERT_TRUE(NPC_F_PVM_QXSP_ReadDownloadOpenResp(a.data(), a.size(), true, &o));
  EXPECT_FALSE(o.bComplete);
  NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA d;
  // Data answers need the full 64-byte head; one at exactly 64 reads with no data.
  a = devPacket(0x0313, 63);
  EXPECT_FALSE(NPC_F_PVM_QXSP_ReadDownloadData(a.data(), a.size(), &d));
  a = devPacket(0x0313, 64);
  ASSERT_TRUE(NPC_F_PVM_QXSP_ReadDownloadData(a.data(), a.size(), &d));
  EXPECT_EQ(d.iDataLen, 0);
  NPC_S_PVM_DP_QXSP_TWO_VALUES v;
  // 0x0316 answers need 40 bytes and 0x031A answers 36; shorter ones read as incomplete.
  a = devPacket(0x0316, 39);
  ASSERT_TRUE(NPC_F_PVM_QXSP_ReadOnlyIFrameResp(a.data(), a.size(), &v));
  EXPECT_FALSE(v.bComplete);
  a = devPacket(0x031A, 35);
  ASSERT_TRUE(NPC_F_PVM_QXSP_ReadSpeedCtlResp(a.data(), a.size(), &v));
  EXPECT_FALSE(v.bComplete);
}

}  // namespace
}  // namespace qxsp_test
