// HMCP end to end through the protocol-bus camera's operations: the production module table, the
// real engine and call layer, and the HMCP device simulator (sim/hmcp_device.py, its own process)
// streaming the committed vectors (tests/data/live) in media packets on the camera's one
// connection. Frames are checked against the vector files themselves; then the device's faults
// (a refused or short login, a refused open, other media types, short media packets, garbage and
// split packets) and its heartbeats.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "live_vectors.h"
#include "protocols/registry.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr int kVideo = 1, kAudio = 2;

class HmcpE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
  }
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0"});
    sim_ = std::make_unique<korven_test::SimProcess>("sim.hmcp_device", args);
    ASSERT_TRUE(sim_->ok());
    const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
  }
  // The P2PGeneral form with the id the module registers under.
  void makeCamera(const std::string& pwd = "admin123") {
    const std::string conn = "VendorId=1007,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                             ",DevUserName=admin,DevUserPwd=" + pwd + ",DevChNo=1,DevStreamNo=0";
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 1007, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  }
  std::vector<std::pair<NPC_S_MON_MEDIA_FRAME_HEAD, std::vector<uint8_t>>> take(int kind) {
    std::vector<std::pair<NPC_S_MON_MEDIA_FRAME_HEAD, std::vector<uint8_t>>> out;
    while (NPC_S_MPI_MON_MEDIA_FRAME* f = cam_->NPC_F_MPI_MON_Camera_GetMediaFrame(kind)) {
      out.push_back({f->tFrameHead, std::vector<uint8_t>(f->pFrameData, f->pFrameData + f->iFrameDataLen)});
      cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    return out;
  }
  bool waitFrames(int kind, int n) {
    return korven_test::eventually([&] { return cam_->NPC_F_MPI_MON_Camera_GetResidualFrameNum(kind) >= n; }, kWaitMs);
  }

  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<korven_test::SimProcess> sim_;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
};

// The vectors flat out: every access unit byte for byte with its key flag, size and rate, the
// A-law bytes exactly the audio vector's; the stop closes the stream on the same connection.
TEST_F(HmcpE2E, LiveViewCarriesTheVectors) {
  start({"--video", korven_test::kLiveVideo, "--audio", korven_test::kLiveAlaw, "--rate", "max", "--session", "4660"});
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("LOGIN 1 admin ok", kWaitMs));
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("OPEN 1 4660 1 0", kWaitMs));
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  const std::vector<uint8_t> alaw = korven_test::readSourceFile(korven_test::kLiveAlaw);
  ASSERT_TRUE(waitFrames(kVideo, static_cast<int>(units.size())));
  ASSERT_TRUE(waitFrames(kAudio, static_cast<int>(alaw.size() / 320)));
  const auto video = take(kVideo);
  ASSERT_EQ(video.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(video[i].second, units[i].bytes);
    EXPECT_EQ(video[i].first.iVideoFrameType, units[i].key ? 1 : 2);
    EXPECT_EQ(video[i].first.iVideoCodecId, 10);
    EXPECT_EQ(video[i].first.iVideoWidth, 640);
    EXPECT_EQ(video[i].first.iVideoHeight, 360);
    EXPECT_EQ(video[i].first.iVideoFrameRate, 25);
  }
  std::vector<uint8_t> sound;
  for (const auto& a : take(kAudio)) {
    EXPECT_EQ(a.first.iAudioCodecId, 21);
    EXPECT_EQ(a.first.iAudioSampleRate, 8000);
    sound.insert(sound.end(), a.second.begin(), a.second.end());
  }
  EXPECT_EQ(sound, alaw);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("CLOSE 1 4660 1 0", kWaitMs));
  EXPECT_EQ(sim_->count("CONN"), 1u);  // the whole session on one connection
}

// Every fourth frame a stream reset (100), a short media packet before every fifth, junk before
// every packet, all in pieces: no marker reaches the camera, and every video frame that does is
// the next whole access unit of the vector.
TEST_F(HmcpE2E, BadMediaIsDroppedAndTheRestArrivesWhole) {
  start({"--video", korven_test::kLiveVideo, "--rate", "max", "--media-type", "100", "--media-every", "4",
         "--short-media", "5", "--garbage", "13", "--split", "700", "--split-random", "--split-gap", "0"});
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  ASSERT_TRUE(sim_->waitFor("STREAM_END", kWaitMs));
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  ASSERT_TRUE(waitFrames(kVideo, 40));
  korven_test::eventually([] { return false; }, 300);  // what is still on its way
  const auto video = take(kVideo);
  EXPECT_LT(video.size(), units.size());
  size_t at = 0;
  for (const auto& f : video) {
    EXPECT_EQ(f.first.iMediaType, 0);
    while (at < units.size() && units[at].bytes != f.second) ++at;
    ASSERT_LT(at, units.size()) << "a frame that is not the next whole access unit";
    ++at;
  }
}

TEST_F(HmcpE2E, RefusedAndShortLoginsAndARefusedOpenReachTheCaller) {
  start({"--short-login"});
  makeCamera();
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("LOGIN 1 admin ok", kWaitMs));
  sim_.reset();
  cam_.reset();
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
  syn_ = nullptr;

  start({"--open-result", "9"});
  makeCamera("wrong");
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("LOGIN 1 admin fail", kWaitMs));
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("OPEN", kWaitMs));
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);  // refused again, not "already running"
  EXPECT_TRUE(sim_->waitCount("OPEN", 2, kWaitMs));
}

// The device's heartbeats come back through the real engine; the device closing the connection
// ends the session, and the camera connects again over a new login.
TEST_F(HmcpE2E, HeartbeatsAreEchoedAndTheDeviceClosing) {
  start({"--heartbeat", "0.05"});
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitCount("HBR 1", 3, kWaitMs));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"close\"}"));
  EXPECT_TRUE(sim_->waitFor("DISC 1", kWaitMs));
  ASSERT_TRUE(korven_test::eventually([&] { return cam_->NPC_F_MPI_MON_Camera_GetState() == 3; }, kWaitMs));
  cam_->NPC_F_MPI_MON_Camera_Disconnect();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitCount("LOGIN", 2, kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
}

}  // namespace
