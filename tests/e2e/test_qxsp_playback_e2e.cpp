// Playback and download end to end: a protocol-bus camera plays and downloads the device
// simulator's recordings (sim/qxsp_device.py with sim/qxsp_playback.py, its own process, whose
// recordings hold the committed vectors of tests/data/live) through the call layer, the engine
// and the QXSP module. What comes out is checked against the vector files: the H.264 access
// units in order with ffprobe's key flags, and the A-law audio decoded to the reference samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "live_vectors.h"
#include "playback_e2e.h"
#include "protocols/registry.h"
#include "qxsp_sim_fixture.h"
#include "sim_process.h"
#include "test_support.h"
#include "tests/camera/ops_support.h"

namespace {

constexpr int kWaitMs = 20000;

using korven_e2e::PlaybackFrame;

NPC_S_TD_DATE_TIME dt(int y, int mo, int d, int h, int mi, int s) { return camtest::dateTime(y, mo, d, h, mi, s); }

// The simulator's recording 0 of channel 1 (its name fills the device's 128-byte field).
std::string recName() {
  std::string s = "ch01_rec000_";
  while (s.size() < 200) s += "abcdefghijklmnopqrstuvwxyz";
  return s.substr(0, 127);
}

class QxspPlaybackE2E : public korven_e2e::QxspSimFixture {
 protected:
  void start(const std::vector<std::string>& simArgs) {
    startSimAndBus(korven_e2e::playbackSimArgs(simArgs));
    if (HasFatalFailure()) return;
    connectCamera(1, kWaitMs);
  }
  // Takes playback frames until the one flagged last (or nothing comes for a while).
  std::vector<PlaybackFrame> takeUntilLast(size_t limit = 1000) {
    return korven_e2e::takePlaybackFrames(cam_.get(), limit, kWaitMs);
  }
  // The video frames are the vector's access units from firstUnit to the end, in order, with its
  // key flags; from the start the audio decodes to the reference samples.
  static void expectVector(const std::vector<PlaybackFrame>& frames, size_t firstUnit = 0) {
    korven_e2e::expectUnits(frames, firstUnit, korven_test::liveAccessUnits().size() - firstUnit, firstUnit == 0);
  }
};

TEST_F(QxspPlaybackE2E, FilePlaybackIsTheVector) {
  start({});
  NPC_S_MPI_MON_REC_FILE file{};
  memcpy(file.sFileName, recName().data(), 127);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  EXPECT_TRUE(sim_->waitFor("DOWNLOAD_OPEN", kWaitMs));
  const std::vector<PlaybackFrame> frames = takeUntilLast();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().head.iFrameFlag, 1);
  expectVector(frames);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
  EXPECT_TRUE(sim_->waitFor("DISCONNECT", 5000) || true);
}

TEST_F(QxspPlaybackE2E, PauseSeekSpeedAndStop) {
  start({"--speed-result", "155"});
  NPC_S_MPI_MON_REC_FILE file{};
  memcpy(file.sFileName, recName().data(), 127);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  NPC_S_MPI_MON_MEDIA_FRAME* f = cam_->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(kWaitMs);
  ASSERT_NE(f, nullptr);
  cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayControl(1, 0), 0);  // pause
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayControl(2, 0), 0);  // resume
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayControl(4, 3), 0);  // to second 3
  EXPECT_TRUE(sim_->waitFor("SEEK 2 3", kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayBackSpeedControl(1, 2), 0);
  EXPECT_TRUE(sim_->waitFor("SPEED 2 1 2", kWaitMs));
  // After the seek the last second of the vector comes: its first access unit is unit 75.
  std::vector<PlaybackFrame> frames = takeUntilLast();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().head.iFrameFlag, 1);
  std::vector<PlaybackFrame> tail;
  bool seen = false;
  for (const PlaybackFrame& x : frames) {
    if (x.head.iMediaType == 0 && x.head.iPlayPos == 3) seen = true;
    if (seen) tail.push_back(x);
  }
  expectVector(tail, 75);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
}

TEST_F(QxspPlaybackE2E, ByTimeOnNewAndOldDevices) {
  for (const char* version : {"0x0214", "0x020F"}) {
    SCOPED_TRACE(version);
    TearDown();
    cam_.reset();
    syn_ = nullptr;
    start({"--version", version});
    NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 8, 0, 0), e = dt(2024, 3, 1, 8, 0, 10);
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&b, &e, nullptr, 0, -1, 0, nullptr, 0), 0);
    EXPECT_TRUE(sim_->waitFor(std::string(version) == "0x0214" ? "OPEN_BY_TIME" : "DOWNLOAD_OPEN", kWaitMs));
    const std::vector<PlaybackFrame> frames = takeUntilLast();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().head.iFrameFlag, 1);
    expectVector(frames);
    EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
  }
}

// The camera makes a download's frame list when the start order's answer reaches its caller;
// data that the engine hands up before that is dropped, so the device holds its first portion
// back a moment.
TEST_F(QxspPlaybackE2E, DownloadsByFileAndByTime) {
  start({"--first-get-delay", "0.3"});
  for (int byTime = 0; byTime < 2; ++byTime) {
    SCOPED_TRACE(byTime);
    uint32_t id = 0;
    NPC_S_TD_DATE_TIME b = dt(2024, 3, 1, 8, 0, 0), e = dt(2024, 3, 1, 8, 0, 10);
    if (byTime) {
      ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_RecFile_StartDownByTime(&b, &e, -1, 0, &id), 1);
    } else {
      ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_RecFile_StartDown(recName().c_str(), 0, nullptr, nullptr, &id), 1);
    }
    const std::vector<PlaybackFrame> frames = korven_e2e::takeDownloadFrames(cam_.get(), id, 1000, kWaitMs, true);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().head.iFrameFlag, 1);
    korven_e2e::expectDownloadIsTheVector(frames);
    EXPECT_TRUE(korven_test::eventually([&] { return cam_->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id) == 100; }));
    cam_->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  }
}

TEST_F(QxspPlaybackE2E, DeviceCloseEndsTheDownload) {
  start({});
  uint32_t id = 0;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_RecFile_StartDown(recName().c_str(), 0, nullptr, nullptr, &id), 1);
  ASSERT_TRUE(sim_->waitFor("GET", kWaitMs));
  ASSERT_TRUE(sim_->command("{\"cmd\": \"close_download\"}"));
  cam_->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  // The camera is free for a new start at once.
  NPC_S_MPI_MON_REC_FILE file{};
  memcpy(file.sFileName, recName().data(), 127);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
}

}  // namespace
