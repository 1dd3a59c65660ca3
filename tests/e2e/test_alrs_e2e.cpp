// ALRS end to end through the protocol-bus camera's operations: the production module table, the
// real engine and call layer, and the ALRS device simulator (sim/alrs_device.py, its own process)
// streaming the committed vectors (tests/data/live) in media packets. Frames are checked against
// the vector files themselves; then broken frames, a refused login and realplay, PTZ as the
// simulator saw it, and the device closing its connections.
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

class AlrsE2E : public korven_e2e::SimCameraFixture {
 protected:
  AlrsE2E() : SimCameraFixture("sim.alrs_device", 2150) {}
};

// The vectors flat out in 1000-byte packets: every access unit byte for byte with its key flag,
// size and rate, and the A-law bytes exactly the audio vector's.
TEST_F(AlrsE2E, LiveViewCarriesTheVectors) {
  start({"--video", korven_test::kLiveVideo, "--audio", korven_test::kLiveAlaw, "--rate", "max", "--packet-max",
         "1000", "--session", "4660"});
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("LOGIN 1 admin ok", kWaitMs));
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("REALPLAY 2 1 0 4660", kWaitMs));
  expectCarriesTheVectors();
  if (HasFatalFailure()) return;
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("DISC 2", kWaitMs));
}

// Reordered packets, bad tags and frames of count 0, sent in random pieces: each broken frame is
// dropped whole and every frame that comes up is the next whole access unit of the vector.
TEST_F(AlrsE2E, BrokenFramesAreDroppedWhole) {
  start({"--video", korven_test::kLiveVideo, "--rate", "max", "--packet-max", "700", "--reorder", "7", "--bad-tag",
         "11", "--count0", "13", "--split", "900", "--split-random", "--split-gap", "0"});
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
    while (at < units.size() && units[at].bytes != f.second) ++at;
    ASSERT_LT(at, units.size()) << "a frame that is not the next whole access unit";
    ++at;
  }
}

TEST_F(AlrsE2E, RefusedLoginAndRealplayReachTheCaller) {
  start({"--realplay-flag", "4"});
  makeCamera("wrong");
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("LOGIN 1 admin fail", kWaitMs));
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_TRUE(sim_->waitFor("REALPLAY", kWaitMs));
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);  // refused again, not "already running"
  EXPECT_TRUE(sim_->waitCount("REALPLAY", 2, kWaitMs));
}

TEST_F(AlrsE2E, PtzAsTheDeviceSawItAndTheDeviceClosing) {
  start({});
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);  // the camera takes PTZ while it plays
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PtzControl(13, 5, 0, 0, kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("PTZ 1 13 1 0 2", kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PtzControl(0, 0, 0, 0, kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("PTZ 1 13 1 1 1", kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PtzControl(0, 0, 0, 0, kWaitMs), 0);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PtzControl(25, 0, 0, 0, kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("PTZ 1 5 1 0 4", kWaitMs));
  EXPECT_EQ(sim_->count("PTZ 1 13 1 1 1"), 1u);  // the second stop sent nothing
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_PtzControl(40, 0, 0, 0, kWaitMs), 0);
  // The device closes both connections; the camera connects and plays again over a new login.
  ASSERT_TRUE(sim_->command("{\"cmd\": \"close\"}"));
  EXPECT_TRUE(sim_->waitFor("DISC 1", kWaitMs));
  cam_->NPC_F_MPI_MON_Camera_Disconnect();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(sim_->waitCount("LOGIN", 2, kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
}

// A device that stops answering after the login: the module beats every 5 s (the device sees each
// beat and lets it go), and 120 s (fake clock) after the login answer, the last thing it heard, it
// drops the device; the connected camera is told the device is gone (state 3) and the order
// connection closes.
TEST_F(AlrsE2E, DeviceSilenceEndsTheSession) {
  korven_test::FakeClock clock;
  start({"--silent-after", "31"});
  makeCamera();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  ASSERT_TRUE(sim_->waitFor("SILENT 1", kWaitMs));
  for (int beat = 1; beat <= 23; ++beat) {  // 115 s
    clock.advance(5000);
    ASSERT_TRUE(sim_->waitCount("IGNORED 1 32", static_cast<size_t>(beat), kWaitMs)) << beat;
  }
  clock.advance(4000);
  korven_test::eventually([] { return false; }, 200);  // the engine's passes at 119 s
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED) << "dropped before 120 s";
  EXPECT_EQ(sim_->count("DISC"), 0u);
  clock.advance(1000);
  ASSERT_TRUE(korven_test::eventually([&] { return cam_->NPC_F_MPI_MON_Camera_GetState() == 3; }, kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_GetDisconnectCause(), NPC_D_MPI_MON_CAMERA_DISCAUSE_DEV_DISCONNECT);
  EXPECT_TRUE(sim_->waitFor("DISC 1", kWaitMs));
  EXPECT_EQ(sim_->count("HB 1"), 0u);
}

}  // namespace
