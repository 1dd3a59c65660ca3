// HZXM live view end to end over loopback: a camera logs in and opens live view through the real
// protocol bus engine and its direct connect to the HZXM device simulator (sim/hzxm_device.py with
// sim/hzxm_media.py, its own process), which streams the committed vectors (tests/data/live) as
// elementary-stream frames in 1412 packets. The frames that come up are checked against the
// vector files themselves; then random splits, stream faults, a reopen while the old connection
// lingers, a switch, PTZ and alarms as the simulator saw them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_mc.h"
#include "live_vectors.h"
#include "protocols/registry.h"
#include "live_bus_fixture.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = korven_e2e::kLiveWaitMs;
constexpr uint32_t kCam = korven_e2e::kLiveCam;
using Frame = korven_e2e::LiveFrame;
using korven_test::AccessUnit;

class HzxmLiveE2E : public korven_e2e::LiveBusFixture {
 protected:
  HzxmLiveE2E()
      : LiveBusFixture(2060, "sim.hzxm_device",
                       "VendorId=2060,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0") {}
  void TearDown() override {
    if (bus_) NPC_F_NXTP_DestroyProtocolBusServer(bus_);
    bus_ = nullptr;
    if (sim_) {
      EXPECT_EQ(sim_->count("JSONERR"), 0u) << "the simulator refused a JSON text";
      EXPECT_EQ(sim_->count("ERR "), 0u) << "the simulator saw a protocol error";
    }
    LiveBusFixture::TearDown();
  }
  // Video frames compared with the access units from unit `first` on: byte for byte and in
  // order, key flags, codec, size and rate of the I-frames, and every frame stamped with the
  // timestamp of its group's I-frame (unit i is stamped 40 i ms by the device).
  static void expectUnits(const std::vector<Frame>& video, size_t first, size_t n) {
    const std::vector<AccessUnit> units = korven_test::liveAccessUnits();
    ASSERT_EQ(units.size(), 100u);
    ASSERT_GE(video.size(), n);
    int32_t keyTs = -1;
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(first + i);
      const NPC_S_MON_MEDIA_FRAME_HEAD& h = video[i].head;
      const AccessUnit& u = units[first + i];
      ASSERT_EQ(video[i].data, u.bytes);
      EXPECT_EQ(h.iVideoFrameType, u.key ? 1 : 2);
      if (u.key) keyTs = static_cast<int32_t>((first + i) * 40);
      EXPECT_EQ(h.iTimestamp, keyTs);
      EXPECT_EQ(h.iVideoCodecId, 10);
      EXPECT_EQ(h.iVideoWidth, 640);
      EXPECT_EQ(h.iVideoHeight, 360);
      EXPECT_EQ(h.iVideoFrameRate, 25);
    }
  }

};

// The H.264 vector and the A-law audio flat out, frames spanning 1000-byte packets: every access
// unit byte for byte, and the audio decoded to exactly the samples ffmpeg's decoder gives.
TEST_F(HzxmLiveE2E, VideoAndAlawAudioAreTheVectors) {
  start({"--video", korven_test::kLiveVideo, "--audio", korven_test::kLiveAlaw, "--rate", "max", "--packet-max",
         "1000"});
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(sim_->waitFor("CLAIM 2 0 Main", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("MONITOR 1 Start 0 Main", kWaitMs));
  expectUnits(up_.waitFrames(0, 100), 0, 100);
  const std::vector<Frame> audio = up_.waitFrames(1, 101);
  ASSERT_EQ(audio.size(), 101u);
  std::vector<uint8_t> pcm;
  for (const Frame& f : audio) {
    EXPECT_EQ(f.head.iAudioCodecId, 30);
    EXPECT_EQ(f.head.iAudioSampleRate, 8000);
    EXPECT_EQ(f.head.iAudioChNum, 1);
    pcm.insert(pcm.end(), f.data.begin(), f.data.end());
  }
  EXPECT_EQ(pcm, korven_test::readSourceFile(korven_test::kLiveAlawRef));
}

// Packets cut at random points and sent piece by piece arrive whole.
TEST_F(HzxmLiveE2E, RandomSplitsArriveWhole) {
  start({"--video", korven_test::kLiveVideo, "--rate", "max", "--split", "1500", "--split-random", "--split-gap",
         "0.05"});
  ASSERT_EQ(open(), 0);
  expectUnits(up_.waitFrames(0, 100), 0, 100);
}

// A fault before unit 59 of the stream: the frames before it come up whole, the P-frames behind
// it wait for the next I-frame (unit 75), and from there the stream is the vector again. Heads
// of information frames are skipped without loss.
TEST_F(HzxmLiveE2E, StreamFaultsResumeAtTheNextKeyFrame) {
  for (const char* kind : {"garbage", "unknown", "huge"}) {
    SCOPED_TRACE(kind);
    korven_test::LogCapture log;
    start({"--video", korven_test::kLiveVideo, "--rate", "max", "--stream-fault", kind, "--fault-every", "60"});
    ASSERT_EQ(open(), 0);
    std::vector<Frame> video = up_.waitFrames(0, 84);
    ASSERT_EQ(video.size(), 84u);
    expectUnits(video, 0, 59);
    expectUnits(std::vector<Frame>(video.begin() + 59, video.end()), 75, 25);
    EXPECT_TRUE(log.contains("Lose Data 1, ReFind IFrame Data."));
    TearDown();
    up_.clearFrames();
  }
  start({"--video", korven_test::kLiveVideo, "--rate", "max", "--stream-fault", "info", "--fault-every", "7"});
  ASSERT_EQ(open(), 0);
  expectUnits(up_.waitFrames(0, 100), 0, 100);
}

// A close stops the device; its media connection lingers (the device closes it late), but the
// reopen closes it and the new stream is the vector from its start, without a byte of the old.
TEST_F(HzxmLiveE2E, ReopenWhileTheOldConnectionLingers) {
  start({"--video", korven_test::kLiveVideo, "--rate", "real", "--repeat", "0", "--media-close", "late",
         "--close-late", "30"});
  ASSERT_EQ(open(), 0);
  ASSERT_GE(up_.waitFrames(0, 5).size(), 5u);
  ASSERT_EQ(close(), 0);
  EXPECT_TRUE(sim_->waitFor("MONITOR 1 Stop 0 Main", kWaitMs));
  up_.clearFrames();
  ASSERT_EQ(open(1), 0);
  EXPECT_TRUE(sim_->waitFor("DISC 2", kWaitMs)) << "the reopen closes the lingering connection";
  EXPECT_TRUE(sim_->waitFor("CLAIM 3 0 Extra1", kWaitMs));
  expectUnits(up_.waitFrames(0, 30), 0, 30);
}

// A switch stops the stream, claims the new channel on a new connection and answers once it
// streams again.
TEST_F(HzxmLiveE2E, SwitchChannel) {
  start({"--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(up_.waitFrames(0, 100).size(), 100u);
  up_.clearFrames();
  NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL sw{kCam, 3, 0xFFFF};
  ASSERT_EQ(up_.waitAnswer(order(ORDER_SWITCH_CHANNEL, &sw, sizeof sw)), 0);
  EXPECT_TRUE(sim_->waitFor("MONITOR 1 Stop 0 Main", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("CLAIM 3 3 Main", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("MONITOR 1 Start 3 Main", kWaitMs));
  expectUnits(up_.waitFrames(0, 100), 0, 100);
}

// PTZ requests as the device read them, and the stop rule.
TEST_F(HzxmLiveE2E, PtzAsTheDeviceSawIt) {
  start({});
  const struct {
    int32_t cmd;
    uint32_t p1, p3;
    const char* seen;  // nullptr: nothing sent
  } steps[] = {
      {0, 0, 0, nullptr},
      {21, 5, 0, "PTZ 1 DirectionUp 0 65535 5 0"},
      {0, 0, 0, "PTZ 1 DirectionUp 0 -1 5 0"},
      {0, 0, 0, nullptr},
      {39, 7, 0, "PTZ 1 GotoPreset 0 7 1 0"},
      {30, 2, 9, "PTZ 1 AddTour 0 9 4 2"},
      {29, 0, 0, "PTZ 1 AutoPanOn 0 0 0 0"},
      {0, 0, 0, "PTZ 1 AutoPanOff 0 -1 0 0"},
  };
  size_t seen = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cmd);
    NPC_S_PVM_ORDER_BODY_PTZ b{kCam, s.cmd, s.p1, 0, s.p3};
    ASSERT_EQ(up_.waitAnswer(order(ORDER_PTZ, &b, sizeof b)), 0);
    if (s.seen) {
      ++seen;
      EXPECT_TRUE(sim_->waitFor(s.seen, kWaitMs));
    }
  }
  ASSERT_TRUE(sim_->command("{\"cmd\": \"stats\"}"));
  EXPECT_EQ(sim_->count("PTZ "), seen);
}

// Guard and unguard reach the device; its alarms come up with their types and texts, and each is
// answered with valid JSON.
TEST_F(HzxmLiveE2E, GuardAndAlarms) {
  start({});
  NPC_S_PVM_ORDER_BODY_CAMERA_ID id{kCam};
  ASSERT_EQ(up_.waitAnswer(order(ORDER_START_GET_ALARM, &id, sizeof id)), 0);
  EXPECT_TRUE(sim_->waitFor("GUARD 1 on", kWaitMs));
  ASSERT_TRUE(sim_->command(
      "{\"cmd\": \"alarm\", \"channel\": 0, \"event\": \"VideoMotion\", \"status\": \"Start\", \"time\": "
      "\"2024-05-06 07:08:09\"}"));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"alarm\", \"channel\": 0, \"event\": \"LocalIO\", \"status\": \"Stop\"}"));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"alarm\", \"channel\": 2, \"event\": \"LocalIO\", \"status\": \"Stop\"}"));
  EXPECT_TRUE(sim_->waitFor("ALARMRSP 1 100", kWaitMs));
  auto alarms = up_.waitAlarms(2);
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(alarms[0].data() + 56), "移动侦测报警开始");
  EXPECT_STREQ(reinterpret_cast<const char*>(alarms[1].data() + 56), "探头报警停止");
  int32_t type = 0;
  memcpy(&type, alarms[1].data() + 36, 4);
  EXPECT_EQ(type, 5);
  ASSERT_EQ(up_.waitAnswer(order(ORDER_STOP_GET_ALARM, &id, sizeof id)), 0);
  EXPECT_TRUE(sim_->waitFor("GUARD 1 off", kWaitMs));
}

// Talk: the caller's PCM reaches the device as exactly sox's A-law of it, in 0xFA frames of
// 1432 packets; the device's A-law comes up as exactly the reference samples.
TEST_F(HzxmLiveE2E, TalkBothWays) {
  char dir[] = "/tmp/korven_hzxm_talk_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string rec = std::string(dir) + "/rec.bin";
  start({"--talk-audio", korven_test::kLiveAlaw, "--talk-record", rec});
  NPC_S_PVM_ORDER_BODY_START_TALK b{};
  b.dwCameraConnId = kCam;
  b.tAudioFormat.iAudioCodecId = 30;
  b.tAudioFormat.iAudioSampleBit = 16;
  b.tAudioFormat.iAudioSampleRate = 8000;
  b.iTalkChNo = -1;
  ASSERT_EQ(up_.waitAnswer(order(ORDER_START_TALK, &b, sizeof b)), 0);
  EXPECT_TRUE(sim_->waitFor("TALKCLAIM 2 0 G711_ALAW 8 8000 128", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("TALK 1 Start 0 G711_ALAW", kWaitMs));
  // The device's audio.
  const std::vector<Frame> audio = up_.waitFrames(1, 101);
  ASSERT_EQ(audio.size(), 101u);
  std::vector<uint8_t> pcm;
  for (const Frame& f : audio) {
    EXPECT_EQ(f.head.iAudioCodecId, 30);
    pcm.insert(pcm.end(), f.data.begin(), f.data.end());
  }
  EXPECT_EQ(pcm, korven_test::readSourceFile(korven_test::kLiveAlawRef));
  // The caller's audio, 640 bytes (320 samples) an order.
  const std::vector<uint8_t> talk = korven_test::readSourceFile("tests/data/talk/talk_pcm.s16");
  ASSERT_EQ(talk.size(), 64640u);
  for (size_t at = 0; at < talk.size(); at += 640) {
    NPC_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = 1;
    h.iAudioCodecId = 30;
    std::vector<uint8_t> msg;
    ASSERT_EQ(NPC_F_PVM_MSG_BuildMediaData(&msg, 2060, kCam, h, talk.data() + at, std::min<size_t>(640, talk.size() - at)), 1);
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus_, msg.data(), static_cast<int>(msg.size()), 1000), 1);
  }
  ASSERT_TRUE(korven_test::eventually([&] {
    return sim_->command("{\"cmd\": \"talkbytes\"}") && sim_->waitFor("TALKBYTES 32320", 200);
  }, kWaitMs));
  EXPECT_TRUE(sim_->waitFor("TALKFMT 2 14 2", kWaitMs));
  EXPECT_EQ(korven_test::readFileBytes(rec), korven_test::readSourceFile("tests/data/talk/talk_alaw.bin"));
  NPC_S_PVM_ORDER_BODY_CAMERA_ID id{kCam};
  ASSERT_EQ(up_.waitAnswer(order(ORDER_STOP_TALK, &id, sizeof id)), 0);
  EXPECT_TRUE(sim_->waitFor("TALK 1 Stop 0 G711_ALAW", kWaitMs));
  std::remove(rec.c_str());
  rmdir(dir);
}

}  // namespace
