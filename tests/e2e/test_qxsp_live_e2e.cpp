// Live view end to end over loopback: a camera logs in and opens realplay through the real
// protocol bus engine and its direct connect to the QXSP device simulator, which streams the
// committed vectors (tests/data/live). The frames that come up are checked against the vector
// files themselves: the H.264 access units as ffprobe listed them (sizes and key flags), the
// frame rate, size and timestamps, and the audio samples the reference tools produced. Then
// close and reopen, packets split at random points, and garbage thrown into a running stream.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/nxtp_mc.h"
#include "bus/pvm_msg.h"
#include "live_vectors.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "protocols/registry.h"
#include "live_bus_fixture.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = korven_e2e::kLiveWaitMs;
constexpr uint32_t kCam = korven_e2e::kLiveCam;
using Frame = korven_e2e::LiveFrame;
using korven_test::AccessUnit;
const char* const kVideo = korven_test::kLiveVideo;

std::vector<uint8_t> readFile(const std::string& rel) { return korven_test::readSourceFile(rel); }
std::vector<AccessUnit> ffprobeUnits() { return korven_test::liveAccessUnits(); }

std::map<std::string, std::string> facts() {
  std::map<std::string, std::string> out;
  std::ifstream f(korven_test::sourceDir() + "/tests/data/live/h264_640x360_25fps.facts");
  std::string line;
  while (std::getline(f, line)) {
    const size_t eq = line.find('=');
    if (!line.empty() && line[0] != '#' && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class QxspLiveE2E : public korven_e2e::LiveBusFixture {
 protected:
  QxspLiveE2E()
      : LiveBusFixture(1009, "sim.qxsp_device",
                       "VendorId=1009,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=2,DevStreamNo=0") {}
  // The video frames compared with the access units: byte for byte and in order, key flags, size,
  // rate, bit rate and timestamps (frame i at 40 i ms).
  void expectVideoIsTheVector(const std::vector<Frame>& video) {
    const std::vector<AccessUnit> units = ffprobeUnits();
    auto f = facts();
    ASSERT_EQ(units.size(), 100u);
    ASSERT_EQ(video.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(i);
      const NPC_S_MON_MEDIA_FRAME_HEAD& h = video[i].head;
      ASSERT_EQ(video[i].data, units[i].bytes);
      EXPECT_EQ(h.iVideoFrameType == 1, units[i].key);
      EXPECT_EQ(h.iVideoCodecId, 10);
      EXPECT_EQ(h.iVideoWidth, std::stoi(f["width"]));
      EXPECT_EQ(h.iVideoHeight, std::stoi(f["height"]));
      EXPECT_EQ(h.iVideoFrameRate, std::stoi(f["fps"]));
      EXPECT_EQ(h.iVideoBitRate, std::stoi(f["bit_rate_kbps"]));
      EXPECT_EQ(h.iTimestamp, static_cast<int32_t>(i * 1000 / 25));
    }
  }

};

// The H.264 vector and the A-law audio, flat out: every access unit byte for byte, and the audio
// decoded to exactly the samples ffmpeg's decoder gives.
TEST_F(QxspLiveE2E, VideoAndAlawAudioAreTheVectors) {
  start({"--video", kVideo, "--audio", "tests/data/live/tone_8k.alaw", "--rate", "max"});
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(sim_->waitFor("OPEN 2 ex 2 0 0", kWaitMs));  // the media connection, channel 2, main stream
  expectVideoIsTheVector(up_.waitFrames(0, 100));
  const std::vector<Frame> audio = up_.waitFrames(1, 101);
  ASSERT_EQ(audio.size(), 101u);
  std::vector<uint8_t> pcm;
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].head.iAudioCodecId, 30);
    EXPECT_EQ(audio[i].head.iAudioSampleRate, 8000);
    EXPECT_EQ(audio[i].head.iAudioChNum, 1);
    EXPECT_EQ(audio[i].head.iTimestamp, static_cast<int32_t>(40 * i));
    pcm.insert(pcm.end(), audio[i].data.begin(), audio[i].data.end());
  }
  EXPECT_EQ(pcm, readFile("tests/data/live/tone_8k_alaw_ref.s16"));
}

// The mu-law and IMA ADPCM vectors: mu-law exactly as ffmpeg decodes it, ADPCM exactly the
// committed reference samples (505 per 256-byte block, two blocks per frame).
TEST_F(QxspLiveE2E, MulawAndAdpcmAudio) {
  struct Case {
    const char* file;
    const char* ref;
    size_t frames;
  };
  for (const Case& c : {Case{"tests/data/live/tone_8k.ulaw", "tests/data/live/tone_8k_ulaw_ref.s16", 101},
                        Case{"tests/data/live/tone_8k.ima", "tests/data/live/tone_8k_ima_ref.s16", 32}}) {
    SCOPED_TRACE(c.file);
    start({"--audio", c.file, "--rate", "max"});
    ASSERT_EQ(open(), 0);
    const std::vector<Frame> audio = up_.waitFrames(1, c.frames);
    ASSERT_EQ(audio.size(), c.frames);
    std::vector<uint8_t> pcm;
    for (const Frame& f : audio) {
      EXPECT_EQ(f.head.iAudioCodecId, 30);
      pcm.insert(pcm.end(), f.data.begin(), f.data.end());
    }
    EXPECT_EQ(pcm, readFile(c.ref));
    TearDown();
    up_.clearFrames();
  }
}

// Close answers once the device has closed, the media connection goes, and a new open streams
// the vector again from its start.
TEST_F(QxspLiveE2E, CloseAndOpenAgain) {
  start({"--video", kVideo, "--rate", "max"});
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(up_.waitFrames(0, 100).size(), 100u);
  EXPECT_EQ(close(), 0);
  EXPECT_TRUE(sim_->waitFor("CLOSE 2", kWaitMs));
  EXPECT_TRUE(sim_->waitFor("DISC 2", kWaitMs));
  up_.clearFrames();
  ASSERT_EQ(open(1), 0);
  EXPECT_TRUE(sim_->waitFor("OPEN 3 ex 2 1 0", kWaitMs));
  expectVideoIsTheVector(up_.waitFrames(0, 100));
}

// A device that echoes every packet past its login sends the open request back as it came (flags
// 0): the module drops it as a request it does not serve, and the open is not reported as a
// success; the live open of a device that answers is.
TEST_F(QxspLiveE2E, AnEchoingDeviceDoesNotOpenTheLiveView) {
  struct Case {
    std::vector<std::string> args;
    int32_t answer;  // -1: no answer within the wait
  };
  const Case cases[] = {{{"--video", kVideo, "--rate", "max"}, 0}, {{"--echo"}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    korven_test::LogCapture log;
    start(c.args);
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{kCam, -1, 0};
    EXPECT_EQ(up_.waitAnswer(order(ORDER_OPEN_REALPLAY, &b, sizeof b), c.answer == 0 ? kWaitMs : 2000), c.answer);
    if (c.answer != 0) {
      EXPECT_TRUE(sim_->waitFor("ECHO 2 545", kWaitMs));
      EXPECT_TRUE(log.waitFor("device request 00000221 not served, dropped.", kWaitMs));
      EXPECT_FALSE(log.contains("REALPLAY_OPEN，Result: success."));
    }
    TearDown();
  }
}

// Packets cut at random points and sent piece by piece arrive whole.
TEST_F(QxspLiveE2E, RandomSplitsArriveWhole) {
  start({"--video", kVideo, "--rate", "max", "--split", "1500", "--split-random", "--split-gap", "0.05"});
  ASSERT_EQ(open(), 0);
  expectVideoIsTheVector(up_.waitFrames(0, 100));
}

// Garbage thrown into a running stream (between two of its packets): the module finds the next
// packet boundary and goes on; every video frame that comes up is the access unit of its
// timestamp, and since the garbage cut no packet, none is lost and video does not wait for a key
// frame.
TEST_F(QxspLiveE2E, GarbageInARunningStream) {
  korven_test::LogCapture log;
  start({"--video", kVideo, "--audio", "tests/data/live/tone_8k.alaw", "--rate", "real", "--fps", "100"});
  ASSERT_EQ(open(), 0);
  ASSERT_GE(up_.waitFrames(0, 20).size(), 20u);
  ASSERT_TRUE(sim_->command("{\"cmd\": \"raw\", \"hex\": \"0102030405060708090a0b0c0d\"}"));
  const std::vector<AccessUnit> units = ffprobeUnits();
  std::vector<Frame> video;
  ASSERT_TRUE(korven_test::eventually([&] {
    video = up_.waitFrames(0, 0, 0);
    return !video.empty() && video.back().head.iTimestamp == 990;
  }, kWaitMs));
  EXPECT_TRUE(log.contains("NPC_F_PVM_QXSP_DoRecvProData dwPacketFlag error."));
  EXPECT_TRUE(log.contains("NPC_F_PVM_QXSP_DoRecvProData find frame head."));
  int32_t last = -1;
  bool gap = false;
  for (const Frame& f : video) {
    const size_t i = static_cast<size_t>(f.head.iTimestamp / 10);
    ASSERT_LT(i, units.size());
    ASSERT_EQ(f.data, units[i].bytes) << "frame " << i;
    ASSERT_GT(f.head.iTimestamp, last);
    if (last >= 0 && f.head.iTimestamp != last + 10) gap = true;
    last = f.head.iTimestamp;
  }
  EXPECT_FALSE(gap);
}

}  // namespace
