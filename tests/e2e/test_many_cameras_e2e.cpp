// The engine at the call layer's full 512 cameras: each camera logs in on its own (its own order
// and media connection, 1024 device sockets in one engine) and plays live from the replay sender
// (bench/replay_sender.cpp), which serves every camera the session and stream that the QXSP
// device simulator recorded for one camera driven by this library. Every camera must get every
// frame of its bounded stream, in order, none twice. Correctness only: the rate is low (10 frames
// per second of 400 bytes) so that it runs in a few seconds under the sanitizers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kFps = 10;
constexpr int kFrames = 20;     // per camera: 2 s of stream
constexpr int kRecorded = 10;   // frames in the recording; the sender repeats it
constexpr int kFrameMs = 1000 / kFps;

std::string connText(unsigned port) {
  return "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
         ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
}

// A camera of the bus on a device at port; connected and playing, or null (with the reason added
// to the test's failures).
std::unique_ptr<NPC_C_VPI_NXTP_Camera> playingCamera(NPC_H_NXTP_SYN syn, unsigned port) {
  const std::string conn = connText(port);
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> c(
      new NPC_C_VPI_NXTP_Camera(syn, "many", 1009u, "", "", "", 0, conn.c_str(), 1, 10000, 0));
  int rc = c->NPC_F_MPI_MON_Camera_Connect(10000, nullptr, 0, 0);
  if (rc == 0) rc = c->NPC_F_MPI_MON_Camera_Play(0, 0, 0);
  if (rc != 0) {
    char text[256] = "";
    c->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    ADD_FAILURE() << "camera did not play: " << rc << " " << text;
    return nullptr;
  }
  return c;
}

struct Bus {
  Bus() {
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  }
  ~Bus() {
    if (syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  }
  NPC_H_NXTP_SYN syn = nullptr;
};

TEST(ManyCamerasE2E, FiveHundredTwelveCamerasGetEveryFrameInOrder) {
  // 1024 sockets here and as many in the sender, plus the rest of the process.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 4096 && rl.rlim_max >= 4096) {
    rl.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 2300) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " too low for 512 cameras";

  // 512 cameras log alike; the log of one is enough to read.
  NPC_F_LOG_SR_SetIfShowLog(0);
  struct ShowLogAgain {
    ~ShowLogAgain() { NPC_F_LOG_SR_SetIfShowLog(1); }
  } showLogAgain;

  // The recording: one camera of this library plays from the simulator, which writes what it
  // sent for that camera.
  const std::string rec = ::testing::TempDir() + "many_cameras_" + std::to_string(getpid()) + ".rec";
  {
    korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--quiet", "--bench-fps", std::to_string(kFps),
                                                    "--bench-bitrate", std::to_string(400 * 8 * kFps),
                                                    "--bench-frames", std::to_string(kRecorded), "--record", rec});
    ASSERT_TRUE(sim.ok());
    Bus bus;
    ASSERT_NE(bus.syn, nullptr);
    auto cam = playingCamera(bus.syn, sim.port());
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(sim.waitFor("RECORDED", 10000));
    cam->NPC_F_MPI_MON_Camera_Stop(5000);
    cam->NPC_F_MPI_MON_Camera_Disconnect();
  }

  korven_test::SimProcess sender(KORVEN_REPLAY_SENDER, {"--file", rec, "--frames", std::to_string(kFrames)});
  ASSERT_TRUE(sender.ok());
  Bus bus;
  ASSERT_NE(bus.syn, nullptr);
  constexpr int kCameras = NPC_D_NXTP_SYN_CAMERA_NUM;
  std::vector<std::unique_ptr<NPC_C_VPI_NXTP_Camera>> cams;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCameras; ++i) {
    cams.push_back(playingCamera(bus.syn, sender.port()));
    ASSERT_NE(cams.back(), nullptr) << "camera " << i;
  }
  const auto t1 = std::chrono::steady_clock::now();

  // One thread pulls every camera's frames without waiting; a camera is done after its last.
  std::vector<std::vector<int64_t>> got(kCameras);
  int done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < kCameras && std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (int i = 0; i < kCameras; ++i) {
      while (NPC_S_MPI_MON_MEDIA_FRAME* f = cams[static_cast<size_t>(i)]->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
        any = true;
        std::vector<int64_t>& g = got[static_cast<size_t>(i)];
        if (f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) {
          g.push_back(static_cast<uint32_t>(f->tFrameHead.iTimestamp) / kFrameMs);
          if (g.size() == kFrames) ++done;
        }
        cams[static_cast<size_t>(i)]->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      }
    }
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<int64_t> want(kFrames);
  for (int k = 0; k < kFrames; ++k) want[static_cast<size_t>(k)] = k;
  int bad = 0;
  for (int i = 0; i < kCameras; ++i) {
    if (got[static_cast<size_t>(i)] != want && ++bad <= 3) {
      std::string seen;
      for (int64_t v : got[static_cast<size_t>(i)]) seen += std::to_string(v) + " ";
      ADD_FAILURE() << "camera " << i << " got: " << seen;
    }
  }
  EXPECT_EQ(bad, 0) << "cameras that missed, repeated or reordered a frame";
  printf("512 cameras: connected and playing in %lld ms, every stream ended %lld ms later\n",
         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()),
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count()));
  for (auto& c : cams) {
    c->NPC_F_MPI_MON_Camera_Stop(5000);
    c->NPC_F_MPI_MON_Camera_Disconnect();
  }
  cams.clear();
  std::remove(rec.c_str());
}

}  // namespace
