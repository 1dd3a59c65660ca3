// HZXM record search, playback and download end to end: a protocol-bus camera searches, plays and
// downloads the HZXM simulator's recordings (sim/hzxm_device.py with sim/hzxm_playback.py, its own
// process, whose recordings hold the committed vectors of tests/data/live) through the call layer,
// the engine and the HZXM module. The video frames are checked against the vector's access units
// in order; the A-law audio of a playback against the reference samples.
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
#include "sim_process.h"
#include "test_support.h"
#include "tests/camera/ops_support.h"

namespace {

// One bound, in milliseconds, for every wait in these tests: the camera's construction and
// connect, the simulator's log lines, the frame takes and each stop.
constexpr int kWaitMs = 20000;

using korven_e2e::PlaybackFrame;
using korven_e2e::expectUnits;

NPC_S_TD_DATE_TIME dt(int y, int mo, int d, int h, int mi, int s) { return camtest::dateTime(y, mo, d, h, mi, s); }

// Each test calls start first; it launches the simulator, builds the bus and connects one camera,
// and TearDown undoes these three in reverse.
class HzxmPlaybackE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    // The camera is built on syn_, so it is released before the bus is destroyed; the simulator
    // process stops last.
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
    if (sim_) sim_->stop();
  }
  void start(const std::vector<std::string>& simArgs) {
    // Port 0 lets the simulator take any free port, which sim_->port() reads back for the
    // connection text.
    std::vector<std::string> args = {"--port", "0"};
    // The test's own arguments pass through korven_e2e::playbackSimArgs and are appended after the
    // port.
    const std::vector<std::string> media = korven_e2e::playbackSimArgs(simArgs);
    args.insert(args.end(), media.begin(), media.end());
    sim_ = std::make_unique<korven_test::SimProcess>("sim.hzxm_device", args);
    ASSERT_TRUE(sim_->ok());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
    const std::string conn = "VendorId=2060,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                             ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
    // The vendor id 2060 matches the VendorId in the connection text.
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 2060u, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  }
  // The first recording of channel 0 as the search gives it.
  NPC_S_MPI_MON_REC_FILE firstRecording() {
    // The search spans the whole of 2024-05-06, the day the simulator's recordings are looked for
    // on.
    NPC_S_TD_DATE_TIME b = dt(2024, 5, 6, 0, 0, 0), e = dt(2024, 5, 6, 23, 59, 59);
    NPC_H_MPI_MON_RESULT_LIST list = cam_->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 0xFF);
    EXPECT_NE(list, nullptr);
    std::vector<NPC_S_MPI_MON_REC_FILE> recs;
    NPC_S_MPI_MON_REC_FILE r{};
    if (list) {
      cam_->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
      while (cam_->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r) == 1 && recs.size() < 20) recs.push_back(r);
      cam_->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
    }
    EXPECT_EQ(recs.size(), 4u);
    // On an empty search a zero record is returned, so the caller's assertions fail instead of
    // indexing an empty vector.
    return recs.empty() ? NPC_S_MPI_MON_REC_FILE{} : recs[0];
  }
  // Takes playback frames until the end frame (or nothing comes for a while).
  std::vector<PlaybackFrame> takeUntilEnd(size_t limit = 2000) {
    return korven_e2e::takePlaybackFrames(cam_.get(), limit, kWaitMs);
  }

  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
};

TEST_F(HzxmPlaybackE2E, SearchThenFilePlaybackIsTheVector) {
  start({"--rate", "max"});
  const NPC_S_MPI_MON_REC_FILE file = firstRecording();
  // Only the first five characters of the recording's name are compared.
  ASSERT_EQ(std::string(file.sFileName, 5), "XMRF[");
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  EXPECT_TRUE(sim_->waitFor("PLAYCTRL", kWaitMs));
  const std::vector<PlaybackFrame> frames = takeUntilEnd();
  ASSERT_FALSE(frames.empty());
  // The last frame taken must be the end frame, flag 2.
  EXPECT_EQ(frames.back().head.iFrameFlag, 2);
  EXPECT_GT(frames.back().head.iFileTotalLen, 0);
  expectUnits(frames, 0, korven_test::liveAccessUnits().size(), true);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
}

TEST_F(HzxmPlaybackE2E, PauseSeekAndStop) {
  start({});
  const NPC_S_MPI_MON_REC_FILE file = firstRecording();
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  NPC_S_MPI_MON_MEDIA_FRAME* f = cam_->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(kWaitMs);
  ASSERT_NE(f, nullptr);
  cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayControl(1, 0), 0);  // pause
  EXPECT_TRUE(sim_->waitFor("PLAYCTRL 1 Pause", kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayControl(2, 0), 0);  // continue
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PlayControl(4, 3), 0);  // to second 3
  EXPECT_TRUE(sim_->waitFor("PLAYCTRL 1 Locate", kWaitMs));
  // After the seek the device starts at the I-frame of second 3: unit 75 onwards.
  const std::vector<PlaybackFrame> frames = takeUntilEnd();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().head.iFrameFlag, 2);
  std::vector<PlaybackFrame> tail;
  bool seen = false;
  for (const PlaybackFrame& x : frames) {
    // The tail begins at the first video I-frame stamped 3000 ms or later; at 40 ms a unit that is
    // unit 75 (3000 / 40). Frames sent before the seek took effect are dropped.
    if (x.head.iMediaType == 0 && x.head.iVideoFrameType == 1 && x.head.iTimestamp >= 3000) seen = true;
    if (seen) tail.push_back(x);
  }
  const size_t total = korven_test::liveAccessUnits().size();
  // Guards total - 75 below against unsigned wrap-around.
  ASSERT_GT(total, 75u);
  expectUnits(tail, 75, total - 75, false);
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
}

TEST_F(HzxmPlaybackE2E, ByTimeSectionPlaysItsSecond) {
  start({"--rate", "max"});
  // A section of exactly one second, from 10:00:00 to 10:00:01.
  NPC_S_TD_DATE_TIME b = dt(2024, 5, 6, 10, 0, 0), e = dt(2024, 5, 6, 10, 0, 1);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlaybackByTimeSect(&b, &e, nullptr, 0, -1, 0, nullptr, 0), 0);
  std::string claim;
  ASSERT_TRUE(sim_->waitFor("PLAYCLAIM", kWaitMs, &claim));
  // The claim line must carry the start time and the section's two ends as the device received
  // them.
  EXPECT_NE(claim.find(" 00_2024-05-06 10:00:00 ByTime 2024-05-06 10:00:00 2024-05-06 10:00:01"), std::string::npos)
      << claim;
  const std::vector<PlaybackFrame> frames = takeUntilEnd();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().head.iFrameFlag, 2);
  // The end frame reports a total length of 1 for this one-second section.
  EXPECT_EQ(frames.back().head.iFileTotalLen, 1);
  expectUnits(frames, 0, 25, false);  // one second at 25 frames a second
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
}

TEST_F(HzxmPlaybackE2E, DownloadIsTheVector) {
  start({});
  const NPC_S_MPI_MON_REC_FILE file = firstRecording();
  uint32_t id = 0;
  // Unlike the other calls here, which return 0, the download start returns 1 on success and
  // writes the download's id into id.
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_RecFile_StartDown(file.sFileName, 0, nullptr, nullptr, &id), 1);
  // The frames are taken only once the download reports 100 percent.
  ASSERT_TRUE(korven_test::eventually([&] { return cam_->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id) == 100; }));
  korven_e2e::expectDownloadIsTheVector(korven_e2e::takeDownloadFrames(cam_.get(), id, 2000, 200, false));
  // The simulator logs DOWN_END once it has sent the whole recording.
  EXPECT_TRUE(sim_->waitFor("DOWN_END", kWaitMs));
  cam_->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
}

}  // namespace
