// HZXM playback and download on the fake engine with ticks posted by hand: the start matrix of
// 547 and 550 (busy, no recording name, an empty time section, clamping), the claim and its
// answer, pacing at unknown, 25 and 31 frames per second, the 100/29 flow control (never while the
// average frame size is unknown), the controls, the end mark and end frame, the buffer cap, and
// downloads with their notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hzxm_fixture.h"
#include "hzxm_frames.h"
#include "protocols/hzxm/hzxm_playback.h"
#include "protocols/hzxm/hzxm_search.h"
#include "runtime/queue.h"
#include "runtime/systime.h"
#include "runtime/timer.h"

// Reaches what the tests set by hand: ticks instead of the timer service, the camera record.
class NPC_C_PVM_DP_HZXM_PlaybackTestPeer {
 public:
  using M = NPC_C_PVM_DP_HZXM_Protocol;
  static void manualTicks(M& m) { m.m_bManualTicks = true; }
  static M::Cam* cam(M& m, uint32_t camId) { return m.FindCamera(camId); }
};

namespace hzxm_test {
namespace {

using Peer = NPC_C_PVM_DP_HZXM_PlaybackTestPeer;

constexpr uint32_t kCam = 0x00420001;
constexpr uint32_t kMediaEngine = 60;
constexpr uint32_t kDownEngine = 61;

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}
// A group of pictures: one I-frame and n - 1 P-frames of size bytes each.
std::vector<uint8_t> gop(int n, size_t size, uint8_t rateByte = 25, uint8_t seed = 1) {
  std::vector<uint8_t> out = iFrame(0, bytes(size, seed), 2, rateByte);
  for (int i = 1; i < n; ++i) {
    auto p = pFrame(bytes(size, static_cast<uint8_t>(seed + i)));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
std::vector<uint8_t> playData(const std::vector<uint8_t>& es, uint16_t num = 1422, uint8_t cur = 0) {
  auto p = hzPacket(num, std::string(es.begin(), es.end()), 0x5E55);
  p[13] = cur;
  return p;
}

NPC_S_TD_DATE_TIME td(int64_t t) {
  NPC_S_TD_DATE_TIME d = {};
  NPC_F_SYS_Timet_To_TdTime(t, &d);
  return d;
}
std::string timeText(int64_t t) {
  char b[64] = {};
  NPC_F_SYS_Time_To_Str(t, b);
  return b;
}

const int64_t kBegin = NPC_F_SYS_Str_To_Time("2024-05-06 10:00:00");
const int64_t kEnd = kBegin + 600;
const char* kDevName = "/idea0/2024-05-06/001/10.00.00-10.10.00[R][@1][0].h264";

std::string recName(int64_t b = kBegin, int64_t e = kEnd, uint32_t size = 0x00100000, const char* dev = kDevName) {
  char out[128] = {};
  EXPECT_TRUE(NPC_F_PVM_HZXM_CreateBackplayFileName(static_cast<uint32_t>(b), static_cast<uint32_t>(e), size, dev, out));
  return out;
}

TEST(HzxmPlaybackRules, IntervalFlowMarksAndPercent) {
  // The rate field has 5 bits: 31 frames per second is the most a stream can say.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PlayInterval(0), 100);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PlayInterval(25), 40);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PlayInterval(31), 32);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PlayInterval(100), 20);
  // An unknown average never pauses or continues (the average is a divisor).
  EXPECT_FALSE(NPC_F_PVM_DP_HZXM_PlayShouldPause(UINT64_MAX, 0));
  EXPECT_FALSE(NPC_F_PVM_DP_HZXM_PlayShouldContinue(0, 0));
  EXPECT_FALSE(NPC_F_PVM_DP_HZXM_PlayShouldPause(99 * 1000 + 999, 1000));
  EXPECT_TRUE(NPC_F_PVM_DP_HZXM_PlayShouldPause(100 * 1000, 1000));
  EXPECT_TRUE(NPC_F_PVM_DP_HZXM_PlayShouldContinue(29 * 1000 + 999, 1000));
  EXPECT_FALSE(NPC_F_PVM_DP_HZXM_PlayShouldContinue(30 * 1000, 1000));
  struct {
    uint64_t done, size;
    int pct;
  } cases[] = {{5, 0, 0}, {0, 10, 0}, {5, 10, 50}, {10, 10, 100}, {11, 10, 100},
               {uint64_t{3} << 40, uint64_t{4} << 40, 75}, {UINT64_MAX - 1, UINT64_MAX, 99}};
  for (const auto& c : cases) EXPECT_EQ(NPC_F_PVM_DP_HZXM_DownPercent(c.done, c.size), c.pct) << c.done << "/" << c.size;
}

class HzxmPlayback : public HzxmSession {
 protected:
  void SetUp() override {
    HzxmSession::SetUp();
    Peer::manualTicks(mod);
    orderId = login(kCam);
  }
  NPC_S_PVM_DP_HZXM_CAMERA_DATA* cam() { return Peer::cam(mod, kCam); }
  uint32_t startByName(const std::string& name, bool section = false, int64_t b = 0, int64_t e = 0) {
    NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE body = {};
    body.dwCameraConnId = kCam;
    module_test::setText(body.sFileName, name);
    body.iByTime = section;
    if (section) {
      body.tBeginTime = td(b);
      body.tEndTime = td(e);
    }
    return order(ORDER_START_PLAY_RECFILE, &body, sizeof body);
  }
  uint32_t startByTime(int64_t b, int64_t e) {
    NPC_S_PVM_ORDER_BODY_PLAYBACK_BY_TIMESECT body = {};
    body.dwCameraConnId = kCam;
    body.tBeginTime = td(b);
    body.tEndTime = td(e);
    body.iStreamSel = -1;
    return order(ORDER_PLAYBACK_BY_TIMESECT, &body, sizeof body);
  }
  uint32_t lastConnReq() const {
    auto r = connReqs();
    return r.empty() ? 0 : r.back().dwModuleId;
  }
  // The claim sent on the new media connection, read as a device would.
  Json::Value claim() {
    auto s = sentNum(mediaId, 1424);
    EXPECT_EQ(s.size(), 1u);
    auto j = s.empty() ? nullptr : strictJson(s.back().text);
    EXPECT_TRUE(j);
    return j ? (*j)["OPPlayBack"] : Json::Value();
  }
  // Up to streaming: the connection accepted, the claim answered 100.
  void play(const std::string& name = recName()) {
    uint32_t t = startByName(name);
    mediaId = lastConnReq();
    accept(mediaId, kMediaEngine);
    feed(mediaId, kMediaEngine, hzPacket(1425, retText(100), kSession));
    ASSERT_EQ(resultOf(t), 0);
  }
  void data(const std::vector<uint8_t>& es, uint8_t cur = 0) { feed(mediaId, kMediaEngine, playData(es, 1422, cur)); }
  void ticks(int n) {
    auto* c = cam();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->tPlay.hTickQueue, nullptr) << "no pacing timer";
    NPC_S_SYS_TIMER_NOTICE notice = {c->tPlay.dwTimerId, c->tPlay.iInterval, nullptr};
    for (int i = 0; i < n; ++i) ASSERT_EQ(NPC_F_TOOLS_QUEUE_SetData(c->tPlay.hTickQueue, &notice, sizeof notice, 0), 1);
    tick();
  }
  std::vector<Frame> frames() const { return mediaFrames(ups(), kCam); }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const Sent& s : sentNum(orderId, 1420)) {
      auto j = strictJson(s.text);
      EXPECT_TRUE(j) << s.text;
      if (j) out.push_back((*j)["OPPlayBack"]["Action"].asString());
    }
    return out;
  }
  Json::Value lastCtrl() {
    auto s = sentNum(orderId, 1420);
    auto j = s.empty() ? nullptr : strictJson(s.back().text);
    return j ? (*j)["OPPlayBack"] : Json::Value();
  }
  int videoCount() const {
    int n = 0;
    for (const Frame& f : frames()) n += f.head.iMediaType == 0 && f.head.iFrameFlag == 0;
    return n;
  }
  uint32_t ctrl(int32_t type, uint32_t value = 0) {
    NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE b{kCam, type, value};
    return order(ORDER_CTRL_PLAY_RECFILE, &b, sizeof b);
  }
  uint32_t orderId = 0;
  uint32_t mediaId = 0;
};

TEST_F(HzxmPlayback, StartMatrix) {
  // Unknown camera.
  NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE other = {};
  other.dwCameraConnId = kCam + 1;
  module_test::setText(other.sFileName, recName());
  EXPECT_EQ(resultOf(order(ORDER_START_PLAY_RECFILE, &other, sizeof other)), 1);
  // No recording name, a name whose end is not after its begin, and by time with begin not
  // before end: 3, and no connection is asked for.
  const size_t reqs = connReqs().size();
  EXPECT_EQ(resultOf(startByName("/idea0/plain.h264")), 3);
  EXPECT_EQ(resultOf(startByName(recName(kEnd, kBegin))), 3);
  EXPECT_EQ(resultOf(startByName("XMRF[zz-1-1]x")), 3);
  EXPECT_EQ(resultOf(startByTime(kBegin, kBegin)), 3);
  EXPECT_EQ(resultOf(startByTime(kEnd, kBegin)), 3);
  // A section that leaves nothing of the file.
  EXPECT_EQ(resultOf(startByName(recName(), true, kEnd + 10, kEnd + 20)), 3);
  EXPECT_EQ(connReqs().size(), reqs);
  // A start while another waits for its claim answer: busy.
  const uint32_t first = startByName(recName());
  EXPECT_EQ(connReqs().size(), reqs + 1);
  EXPECT_EQ(resultOf(startByTime(kBegin, kEnd)), 2);
  EXPECT_EQ(resultOf(first), -1);
}

TEST_F(HzxmPlayback, ClaimsCarryTheFileAndTheClampedSection) {
  struct Case {
    const char* name;
    bool byTime, section;
    int64_t b, e;
    std::string file, mode, start, end;
  } cases[] = {
      {"by name", false, false, 0, 0, kDevName, "ByName", timeText(kBegin), timeText(kEnd)},
      {"section clamped", false, true, kBegin - 100, kEnd + 100, kDevName, "ByName", timeText(kBegin), timeText(kEnd)},
      {"section inside", false, true, kBegin + 60, kBegin + 120, kDevName, "ByName", timeText(kBegin + 60),
       timeText(kBegin + 120)},
      {"by time", true, false, kBegin + 5, kBegin + 65, "00_" + timeText(kBegin + 5), "ByTime", timeText(kBegin + 5),
       timeText(kBegin + 65)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t t = c.byTime ? startByTime(c.b, c.e) : startByName(recName(), c.section, c.b, c.e);
    mediaId = lastConnReq();
    accept(mediaId, kMediaEngine);
    Json::Value cl = claim();
    EXPECT_EQ(cl["Action"].asString(), "Claim");
    EXPECT_EQ(cl["Parameter"]["FileName"].asString(), c.file);
    EXPECT_EQ(cl["Parameter"]["PlayMode"].asString(), c.mode);
    EXPECT_EQ(cl["Parameter"]["TransMode"].asString(), "TCP");
    EXPECT_EQ(cl["StartTime"].asString(), c.start);
    EXPECT_EQ(cl["EndTime"].asString(), c.end);
    // Refused: answered 4, the camera free again.
    feed(mediaId, kMediaEngine, hzPacket(1425, retText(101), kSession));
    EXPECT_EQ(resultOf(t), 4);
    EXPECT_EQ(cam()->tFlow.iState, 0);
  }
  // Accepted: "Start" on the order connection with the same fields, answered 0.
  play();
  EXPECT_EQ(actions(), std::vector<std::string>({"Start"}));
  Json::Value st = lastCtrl();
  EXPECT_EQ(st["Parameter"]["FileName"].asString(), kDevName);
  EXPECT_EQ(st["StartTime"].asString(), timeText(kBegin));
  EXPECT_EQ(cam()->tFlow.iState, NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING);
}

TEST_F(HzxmPlayback, EachTickDeliversUpToTheNextVideoFrameAtTheStreamRate) {
  play();
  EXPECT_EQ(cam()->tPlay.iInterval, 100) << "unknown rate";
  std::vector<uint8_t> es = iFrame(40, bytes(300, 1), 2, 25);
  auto a = aFrame(15, 8, bytes(64, 9));
  auto p = pFrame(bytes(200, 2));
  es.insert(es.end(), a.begin(), a.end());
  es.insert(es.end(), p.begin(), p.end());
  data(es);
  EXPECT_TRUE(frames().empty()) << "nothing goes up before a tick";
  ticks(1);
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0].head.iVideoFrameType, 1);
  EXPECT_EQ(cam()->tPlay.iInterval, 40) << "25 fps";
  ticks(1);
  auto f = frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].head.iMediaType, 1) << "audio before its video frame";
  EXPECT_EQ(f[2].head.iVideoFrameType, 2);
  EXPECT_EQ(f[2].head.iTimestamp, 40) << "a P-frame carries its I-frame's timestamp";
  EXPECT_EQ(f[2].data, bytes(200, 2));
  // A new I-frame with 31 fps (the 5-bit field) moves the timer.
  data(iFrame(80, bytes(100, 3), 2, 0xFF));
  ticks(1);
  EXPECT_EQ(frames().back().head.iVideoFrameRate, 31);
  EXPECT_EQ(cam()->tPlay.iInterval, 32);
  // Ticks with nothing buffered deliver nothing and do not end the playback.
  ticks(5);
  EXPECT_EQ(frames().size(), 4u);
  EXPECT_EQ(cam()->tFlow.iState, NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING);
}

TEST_F(HzxmPlayback, FlowControlWaitsForTheAverageThenPausesAt100AndContinuesAt29) {
  play();
  // 150 frames before any whole group: the average is unknown, so no "Pause" (the average would
  // be a division by zero).
  std::vector<uint8_t> es = iFrame(0, bytes(100, 1));
  for (int i = 1; i < 150; ++i) {
    auto p = pFrame(bytes(100, static_cast<uint8_t>(i)));
    es.insert(es.end(), p.begin(), p.end());
  }
  data(es);
  EXPECT_EQ(actions(), std::vector<std::string>({"Start"}));
  // Play out the group and let the next I-frame close it: the average is now about 100 bytes.
  ticks(150);
  data(gop(10, 100));
  ticks(1);
  ASSERT_GT(cam()->tFlow.tStats.iAvgFrameSize, 0);
  // 120 frames of about the average arrive at once: "Pause" once.
  data(gop(60, 100));
  EXPECT_EQ(actions(), std::vector<std::string>({"Start"}));
  data(gop(60, 100));
  EXPECT_EQ(actions(), std::vector<std::string>({"Start", "Pause"}));
  data(gop(10, 100));
  EXPECT_EQ(actions(), std::vector<std::string>({"Start", "Pause"}));
  // Drained to 29 frames or fewer: "Continue".
  ticks(90);
  EXPECT_EQ(actions(), std::vector<std::string>({"Start", "Pause"}));
  ticks(30);
  EXPECT_EQ(actions(), std::vector<std::string>({"Start", "Pause", "Continue"}));
}

TEST_F(HzxmPlayback, PauseContinueAndSetPositionInBothModes) {
  // Not playing: pause, continue and set position answer 4.
  EXPECT_EQ(resultOf(ctrl(1)), 4);
  EXPECT_EQ(resultOf(ctrl(4, 10)), 4);
  play();
  data(gop(20, 50));
  EXPECT_EQ(resultOf(ctrl(1)), 0);
  EXPECT_EQ(cam()->tFlow.iState, NPC_D_PVM_DP_HZXM_FLOW_STATE_PAUSED);
  EXPECT_EQ(cam()->tPlay.dwTimerId, 0u) << "pacing stops on pause";
  EXPECT_EQ(resultOf(ctrl(4, 10)), 4) << "set position only while streaming";
  EXPECT_EQ(resultOf(ctrl(2)), 0);
  EXPECT_EQ(cam()->tFlow.iState, NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING);
  EXPECT_NE(cam()->tPlay.dwTimerId, 0u) << "pacing starts again on continue";
  ticks(1);
  EXPECT_EQ(videoCount(), 1);
  // Set position by name: "Pause", "Locate", "Continue" with the new start; the buffer is dropped.
  EXPECT_EQ(resultOf(ctrl(4, 120)), 0);
  EXPECT_EQ(actions(), std::vector<std::string>({"Start", "Pause", "Continue", "Pause", "Locate", "Continue"}));
  EXPECT_EQ(lastCtrl()["StartTime"].asString(), timeText(kBegin + 120));
  EXPECT_EQ(cam()->tLive.tMediaBuf.Len(), 0u);
  ticks(3);
  EXPECT_EQ(videoCount(), 1);
  // Past the end: 4.
  EXPECT_EQ(resultOf(ctrl(4, 600)), 4);
  // By time: "Stop" then "Start".
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_PLAY_RECFILE, kCam)), 0);
  const uint32_t t = startByTime(kBegin, kBegin + 300);
  mediaId = lastConnReq();
  accept(mediaId, kMediaEngine + 1);
  feed(mediaId, kMediaEngine + 1, hzPacket(1425, retText(100), kSession));
  ASSERT_EQ(resultOf(t), 0);
  const size_t before = actions().size();
  EXPECT_EQ(resultOf(ctrl(4, 30)), 0);
  auto all = actions();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            std::vector<std::string>({"Stop", "Start"}));
  EXPECT_EQ(lastCtrl()["StartTime"].asString(), timeText(kBegin + 30));
  EXPECT_EQ(lastCtrl()["Parameter"]["PlayMode"].asString(), "ByTime");
}

TEST_F(HzxmPlayback, EndMarkDrainsThenSendsTheEndFrameWithTheDuration) {
  for (uint16_t endBy : {uint16_t{1422}, uint16_t{1423}}) {
    SCOPED_TRACE(endBy);
    eng.events.clear();
    play();
    data(gop(3, 80));
    if (endBy == 1422) {
      data({}, 1);
    } else {
      feed(mediaId, kMediaEngine, hzPacket(1423, "{ \"Name\" : \"OPPlayBack\" }", kSession));
    }
    ticks(2);
    EXPECT_EQ(videoCount(), 2);
    EXPECT_EQ(cam()->tFlow.iState, NPC_D_PVM_DP_HZXM_FLOW_STATE_STREAMING) << "frames still buffered";
    ticks(2);
    auto f = frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f.back().head.iFrameFlag, 2);
    EXPECT_EQ(f.back().head.iPlayPos, 600);
    EXPECT_EQ(f.back().head.iFileTotalLen, 600);
    EXPECT_TRUE(f.back().data.empty());
    EXPECT_EQ(cam()->tFlow.iState, 0);
    EXPECT_EQ(cam()->tPlay.hTickQueue, nullptr);
  }
}

TEST_F(HzxmPlayback, StopAndLossEndThePlayback) {
  play();
  data(gop(5, 80));
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_PLAY_RECFILE, kCam)), 0);
  EXPECT_EQ(actions(), std::vector<std::string>({"Start", "Stop"}));
  EXPECT_EQ(disconnects().back().first, mediaId);
  EXPECT_EQ(cam()->tFlow.iState, 0);
  // A connection lost mid-stream: the camera is told, the flow ends.
  play();
  lost(mediaId, kMediaEngine);
  EXPECT_EQ(cam()->tFlow.iState, 0);
  EXPECT_EQ(cam()->tPlay.hTickQueue, nullptr);
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices().back().cause, 1);
}

TEST_F(HzxmPlayback, BufferCapDropsDataAndRecoversAtTheNextIFrame) {
  play();
  // A device that ignores "Pause": about 40 MiB of P-frames behind one I-frame, with no tick.
  const std::vector<uint8_t> big = bytes(1000000, 7);
  data(iFrame(0, bytes(10, 1)));
  auto p = pFrame(big);
  std::vector<uint8_t> half(p.begin(), p.begin() + 500000), rest(p.begin() + 500000, p.end());
  for (int i = 0; i < 40; ++i) {
    data(half);  // frames split over packets: a drop cuts one in the middle
    data(rest);
    ASSERT_LE(cam()->tLive.tMediaBuf.Len(), NPC_D_PVM_DP_HZXM_PLAY_BUF_CAP);
  }
  EXPECT_FALSE(cam()->tPlay.tGaps.empty());
  // Then an I-frame and a P-frame after the gap.
  data(iFrame(4000, bytes(50, 3)));
  data(pFrame(bytes(60, 4)));
  ticks(200);
  auto f = frames();
  ASSERT_GE(f.size(), 3u);
  // Nothing after the gap goes up before the new I-frame, and the frames that did are whole.
  size_t newI = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i].head.iVideoFrameType == 1 && f[i].head.iTimestamp == 4000) newI = i;
  }
  ASSERT_GT(newI, 0u);
  for (size_t i = 1; i < newI; ++i) EXPECT_EQ(f[i].data, big) << i;
  EXPECT_EQ(f[newI + 1].data, bytes(60, 4));
  EXPECT_LT(newI, 35u) << "data beyond the cap was dropped";
}

// ---------------------------------------------------------------------------------------------
// Downloads.

class HzxmDownload : public HzxmPlayback {
 protected:
  uint32_t start(const std::string& name = recName(), uint32_t* downloadId = nullptr) {
    NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START b = {};
    b.dwCameraConnId = kCam;
    module_test::setText(b.sFileName, name);
    const uint32_t t = order(ORDER_REC_DOWNLOAD_START, &b, sizeof b);
    auto a = answersTo(t);
    if (downloadId && !a.empty()) *downloadId = u32At(a[0].body, 160);
    return t;
  }
  struct Notice770 {
    uint32_t id;
    int32_t state, pct;
  };
  std::vector<Notice770> states() const {
    std::vector<Notice770> out;
    for (const Up& u : ups()) {
      if (u.iMsgId != 770) continue;
      EXPECT_EQ(u32At(u.body, 0), kCam);
      out.push_back({u32At(u.body, 4), static_cast<int32_t>(u32At(u.body, 8)), static_cast<int32_t>(u32At(u.body, 12))});
    }
    return out;
  }
  std::vector<Frame> downFrames(uint32_t id) const {
    std::vector<Frame> out;
    for (const Up& u : ups()) {
      if (u.iMsgId != 769 || u32At(u.body, 4) != id) continue;
      Frame f;
      memcpy(&f.head, u.body.data() + 8, sizeof f.head);
      f.data.assign(u.body.begin() + 80, u.body.end());
      EXPECT_EQ(u32At(u.body, 76), f.data.size());
      out.push_back(f);
    }
    return out;
  }
  // Started and claimed: the download's connection id.
  uint32_t running(uint32_t* id) {
    EXPECT_EQ(resultOf(start(recName(kBegin, kEnd, 1000), id)), 0);
    const uint32_t conn = lastConnReq();
    accept(conn, kDownEngine);
    auto claims = sentNum(conn, 1424);
    EXPECT_EQ(claims.size(), 1u);
    feed(conn, kDownEngine, hzPacket(1425, retText(100), kSession));
    return conn;
  }
};

TEST_F(HzxmDownload, DataGoesUpAsFramesWithNoticesInOrder) {
  uint32_t id = 0;
  const uint32_t conn = running(&id);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(actions(), std::vector<std::string>({"DownloadStart"}));
  EXPECT_EQ(lastCtrl()["Parameter"]["FileName"].asString(), kDevName);
  // 1000 bytes of file: a 420-byte and a 580-byte packet, a frame split between them.
  std::vector<uint8_t> es = iFrame(0, bytes(300, 1));
  auto p = pFrame(bytes(676, 2));
  es.insert(es.end(), p.begin(), p.end());
  ASSERT_EQ(es.size(), 1000u);
  feed(conn, kDownEngine, playData(std::vector<uint8_t>(es.begin(), es.begin() + 420), 1426));
  feed(conn, kDownEngine, playData(std::vector<uint8_t>(es.begin() + 420, es.end()), 1426));
  feed(conn, kDownEngine, playData({}, 1426, 1));
  auto f = downFrames(id);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].data, bytes(300, 1));
  EXPECT_EQ(f[1].head.iVideoFrameType, 2);
  EXPECT_EQ(f[1].head.iVideoWidth, 640) << "P-frames carry the I-frame's fields";
  auto s = states();
  ASSERT_EQ(s.size(), 5u);
  const int32_t want[][2] = {{1, 0}, {2, 0}, {2, 42}, {2, 99}, {3, 100}};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].id, id);
    EXPECT_EQ(s[i].state, want[i][0]) << i;
    EXPECT_EQ(s[i].pct, want[i][1]) << i;
  }
  EXPECT_EQ(disconnects().back().first, conn);
}

TEST_F(HzxmDownload, RefusedClaimLostConnectionAndStop) {
  // A name that is no recording name: 3, nothing started.
  EXPECT_EQ(resultOf(start("plain.h264")), 3);
  struct Case {
    const char* name;
    int how;  // 0 refused claim, 1 connection lost, 2 stop, 3 connect failed
    int32_t state, pct;
  } cases[] = {{"refused", 0, 3, 0}, {"lost", 1, 3, 0}, {"stopped", 2, 4, 0}, {"connect failed", 3, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eng.events.clear();
    uint32_t id = 0;
    ASSERT_EQ(resultOf(start(recName(), &id)), 0);
    const uint32_t conn = lastConnReq();
    if (c.how == 3) {
      connectAnswer(conn, kDownEngine, 1003);
    } else {
      accept(conn, kDownEngine);
    }
    if (c.how == 0) feed(conn, kDownEngine, hzPacket(1425, retText(101), kSession));
    if (c.how == 1) lost(conn, kDownEngine);
    if (c.how == 2) {
      NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_STOP b{kCam, id};
      EXPECT_EQ(resultOf(order(ORDER_REC_DOWNLOAD_STOP, &b, sizeof b)), 0);
    }
    auto s = states();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front().state, 1);
    EXPECT_EQ(s.back().state, c.state);
    EXPECT_EQ(s.back().pct, c.pct);
    EXPECT_EQ(mod.NPC_F_PVM_HZXM_QueryConn(conn), nullptr);
    // Late data of the ended download goes nowhere.
    feed(conn, kDownEngine, playData(iFrame(0, bytes(10, 1)), 1426));
    EXPECT_TRUE(downFrames(id).empty());
  }
}

}  // namespace
}  // namespace hzxm_test
