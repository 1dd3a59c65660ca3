// A whole-stack fixture for a device module driven through the protocol-bus camera: the device
// simulator in its own process, the production module table on the real engine and call layer,
// and one camera connecting by address with the P2PGeneral connect form.
#ifndef KORVEN_TESTS_E2E_SIM_CAMERA_FIXTURE_H
#define KORVEN_TESTS_E2E_SIM_CAMERA_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "live_vectors.h"
#include "protocols/registry.h"
#include "sim_process.h"
#include "test_support.h"

namespace korven_e2e {

constexpr int kSimCameraWaitMs = 20000;

class SimCameraFixture : public ::testing::Test {
 protected:
  // simModule: the simulator's Python module ("sim.alrs_device"); vendorId: the id the device's
  // module registers under.
  SimCameraFixture(const char* simModule, uint32_t vendorId) : simModule_(simModule), vendorId_(vendorId) {}

  // Also runs between the cases of a table that starts a device per case.
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
    syn_ = nullptr;
  }
  // Starts the simulator (on a port of its own) and then the bus, so that a fake clock a test
  // installed first times the bus from its start.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0"});
    sim_ = std::make_unique<korven_test::SimProcess>(simModule_, args);
    ASSERT_TRUE(sim_->ok());
    const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
  }
  // The camera for channel 1, stream 0 of the simulator, user admin.
  void makeCamera(const std::string& pwd = "admin123") {
    const std::string id = std::to_string(vendorId_);
    const std::string conn = "VendorId=" + id + ",DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                             ",DevUserName=admin,DevUserPwd=" + pwd + ",DevChNo=1,DevStreamNo=0";
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", vendorId_, "", "", "", 0, conn.c_str(), 1,
                                                   kSimCameraWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  }
  // Takes every frame of a kind the camera holds.
  std::vector<std::pair<NPC_S_MON_MEDIA_FRAME_HEAD, std::vector<uint8_t>>> take(int kind) {
    std::vector<std::pair<NPC_S_MON_MEDIA_FRAME_HEAD, std::vector<uint8_t>>> out;
    while (NPC_S_MPI_MON_MEDIA_FRAME* f = cam_->NPC_F_MPI_MON_Camera_GetMediaFrame(kind)) {
      out.push_back({f->tFrameHead, std::vector<uint8_t>(f->pFrameData, f->pFrameData + f->iFrameDataLen)});
      cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    return out;
  }
  bool waitFrames(int kind, int n) {
    return korven_test::eventually([&] { return cam_->NPC_F_MPI_MON_Camera_GetResidualFrameNum(kind) >= n; },
                                   kSimCameraWaitMs);
  }

  // The simulator streams the committed vectors flat out: every access unit arrives byte for byte
  // with its key flag, H.264 at 640x360 and 25 fps, and the A-law frames (8000 Hz) carry exactly
  // the audio vector's bytes.
  void expectCarriesTheVectors() {
    constexpr int kVideo = 1, kAudio = 2;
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
  }

  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<korven_test::SimProcess> sim_;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;

 private:
  const char* simModule_;
  uint32_t vendorId_;
};

}  // namespace korven_e2e

#endif
