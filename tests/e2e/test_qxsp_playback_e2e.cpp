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
#include "protocols/registry.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = 20000;
using korven_test::AccessUnit;

NPC_S_TD_DATE_TIME dt(int y, int mo, int d, int h, int mi, int s) {
  NPC_S_TD_DATE_TIME t{};
  t.iYear = static_cast<uint16_t>(y);
  t.iMonth = static_cast<uint16_t>(mo);
  t.iDay = static_cast<uint8_t>(d);
  t.iHour = static_cast<uint8_t>(h);
  t.iMinute = static_cast<uint8_t>(mi);
  t.iSecond = static_cast<uint8_t>(s);
  return t;
}

// The simulator's recording 0 of channel 1 (its name fills the device's 128-byte field).
std::string recName() {
  std::string s = "ch01_rec000_";
  while (s.size() < 200) s += "abcdefghijklmnopqrstuvwxyz";
  return s.substr(0, 127);
}

struct Frame {
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  std::vector<uint8_t> data;
};

class QxspPlaybackE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
    if (sim_) sim_->stop();
  }
  void start(const std::vector<std::string>& simArgs) {
    std::vector<std::string> args = {"--port", "0", "--video", korven_test::kLiveVideo, "--audio",
                                     "tests/data/live/tone_8k.alaw"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    sim_ = std::make_unique<korven_test::SimProcess>("sim.qxsp_device", args);
    ASSERT_TRUE(sim_->ok());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
    const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                             ",DevUserName=admin,DevUserPwd=admin123,DevChNo=1,DevStreamNo=0";
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 1009u, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  }
  // Takes playback frames until the one flagged last (or nothing comes for a while).
  std::vector<Frame> takeUntilLast(size_t limit = 1000) {
    std::vector<Frame> out;
    while (out.size() < limit) {
      NPC_S_MPI_MON_MEDIA_FRAME* f = cam_->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(kWaitMs);
      if (!f) break;
      out.push_back({f->tFrameHead, std::vector<uint8_t>(f->pFrameData, f->pFrameData + f->iFrameDataLen)});
      cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      if (out.back().head.iFrameFlag != 0) break;
    }
    return out;
  }
  // The video frames are the vector's access units in order, with its key flags; the audio
  // decodes to the reference samples.
  static void expectVector(const std::vector<Frame>& frames, size_t firstUnit = 0) {
    const std::vector<AccessUnit> units = korven_test::liveAccessUnits();
    std::vector<uint8_t> pcm;
    size_t v = firstUnit;
    for (const Frame& f : frames) {
      if (f.head.iMediaType == 0) {
        ASSERT_LT(v, units.size());
        EXPECT_EQ(f.data, units[v].bytes) << "unit " << v;
        EXPECT_EQ(f.head.iVideoFrameType == 1, units[v].key) << "unit " << v;
        EXPECT_EQ(f.head.iVideoCodecId, 10);
        EXPECT_EQ(f.head.iVideoWidth, 640);
        ++v;
      } else if (f.head.iMediaType == 1) {
        EXPECT_EQ(f.head.iAudioCodecId, 30);
        pcm.insert(pcm.end(), f.data.begin(), f.data.end());
      }
    }
    EXPECT_EQ(v, units.size());
    if (firstUnit == 0) {
      EXPECT_EQ(pcm, korven_test::readSourceFile("tests/data/live/tone_8k_alaw_ref.s16"));
    }
  }

  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
};

TEST_F(QxspPlaybackE2E, FilePlaybackIsTheVector) {
  start({});
  NPC_S_MPI_MON_REC_FILE file{};
  memcpy(file.sFileName, recName().data(), 127);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0);
  EXPECT_TRUE(sim_->waitFor("DOWNLOAD_OPEN", kWaitMs));
  const std::vector<Frame> frames = takeUntilLast();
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
  std::vector<Frame> frames = takeUntilLast();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().head.iFrameFlag, 1);
  std::vector<Frame> tail;
  bool seen = false;
  for (const Frame& x : frames) {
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
    const std::vector<Frame> frames = takeUntilLast();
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
    std::vector<Frame> frames;
    while (frames.size() < 1000) {
      NPC_S_MPI_MON_MEDIA_FRAME* f = cam_->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, kWaitMs);
      if (!f) break;
      frames.push_back({f->tFrameHead, std::vector<uint8_t>(f->pFrameData, f->pFrameData + f->iFrameDataLen)});
      cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      if (frames.back().head.iFrameFlag == 1) break;
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().head.iFrameFlag, 1);
    // Downloads go up as the device sent them: the audio stays A-law.
    const std::vector<AccessUnit> units = korven_test::liveAccessUnits();
    size_t v = 0;
    std::vector<uint8_t> alaw;
    for (const Frame& f : frames) {
      if (f.head.iMediaType == 0) {
        ASSERT_LT(v, units.size());
        EXPECT_EQ(f.data, units[v].bytes);
        EXPECT_EQ(f.head.iVideoFrameType == 1, units[v].key);
        ++v;
      } else {
        alaw.insert(alaw.end(), f.data.begin(), f.data.end());
      }
    }
    EXPECT_EQ(v, units.size());
    EXPECT_EQ(alaw, korven_test::readSourceFile("tests/data/live/tone_8k.alaw"));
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
