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

#include "live_vectors.h"
#include "sim_camera_fixture.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = korven_e2e::kSimCameraWaitMs;
constexpr int kVideo = 1;

class HmcpE2E : public korven_e2e::SimCameraFixture {
 protected:
  HmcpE2E() : SimCameraFixture("sim.hmcp_device", 1007) {}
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
  expectCarriesTheVectors();
  if (HasFatalFailure()) return;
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
