// The engine at the call layer's full 512 cameras: each camera logs in on its own (its own order
// and media connection, 1024 device sockets in one engine) and plays live from the replay sender
// (bench/replay_sender.cpp), which serves every camera the session and stream that the QXSP
// device simulator recorded for one camera driven by this library. Every camera must get every
// frame of its bounded stream, in order, none twice. Correctness only: the rate is low (10 frames
// per second of 400 bytes) so that it runs in a few seconds under the sanitizers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// --spread N: streams opened together still send their frames on N evenly spaced slots of the
// frame interval, so that a benchmark's rounds see the same arrival pattern however quickly they
// open their streams. The recording is written here: an open answer and two 40 ms video frames.
std::vector<uint8_t> qxspPacket(uint16_t num, uint8_t flags, uint32_t trans, uint32_t len, uint32_t ts) {
  std::vector<uint8_t> p(len, 0);
  const uint32_t magic = 0xFFFFEEEEu;
  memcpy(&p[0], &magic, 4);
  memcpy(&p[4], &len, 4);
  memcpy(&p[8], &num, 2);
  p[10] = flags;
  memcpy(&p[12], &trans, 4);
  if (len >= 32) memcpy(&p[28], &ts, 4);
  return p;
}

void appendRecord(std::vector<uint8_t>* file, uint8_t kind, uint32_t num, uint32_t trans,
                  const std::vector<uint8_t>& pkt) {
  uint8_t rec[20] = {kind};
  const uint32_t n = static_cast<uint32_t>(pkt.size());
  memcpy(rec + 4, &num, 4);
  memcpy(rec + 8, &trans, 4);
  memcpy(rec + 16, &n, 4);
  file->insert(file->end(), rec, rec + sizeof rec);
  file->insert(file->end(), pkt.begin(), pkt.end());
}

TEST(ReplaySender, SpreadPutsStreamsOpenedTogetherOnEvenSlots) {
  constexpr int kStreams = 4, kFramesEach = 6;
  constexpr int64_t kIntervalNs = 40 * 1000000LL, kSlotNs = kIntervalNs / kStreams;
  std::vector<uint8_t> file = {'K', 'Q', 'X', 'R', 'E', 'C', '1', 0};
  appendRecord(&file, 1, 0x0201, 7, qxspPacket(0x0201, 1, 7, 20, 0));
  appendRecord(&file, 2, 0, 0, qxspPacket(0x0E01, 0, 0, 48, 0));
  appendRecord(&file, 2, 0, 0, qxspPacket(0x0E01, 0, 0, 48, 40));
  const std::string rec = ::testing::TempDir() + "spread_" + std::to_string(getpid()) + ".rec";
  // The recording and the clients go when the test ends, a failed assertion included.
  std::vector<int> fds;
  struct Cleanup {
    const std::string& rec;
    std::vector<int>& fds;
    ~Cleanup() {
      for (int fd : fds) close(fd);
      std::remove(rec.c_str());
    }
  } cleanup{rec, fds};
  FILE* f = fopen(rec.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const size_t wrote = fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  ASSERT_EQ(wrote, file.size());
  korven_test::SimProcess sender(KORVEN_REPLAY_SENDER, {"--file", rec, "--spread", std::to_string(kStreams),
                                                        "--frames", std::to_string(kFramesEach)});
  ASSERT_TRUE(sender.ok());

  // The streams open back to back, well inside one slot.
  for (int k = 0; k < kStreams; ++k) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sender.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::vector<uint8_t> open = qxspPacket(0x0201, 0, 100u + static_cast<uint32_t>(k), 20, 0);
    ASSERT_EQ(send(fd, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
  }
  // Each stream's phase: the earliest of its frames' send stamps, each taken modulo the frame
  // interval against stream 0's first (a late send only adds).
  std::vector<std::vector<int64_t>> stamps(kStreams);
  for (int k = 0; k < kStreams; ++k) {
    std::vector<uint8_t> in;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<int>(stamps[static_cast<size_t>(k)].size()) < kFramesEach &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fds[static_cast<size_t>(k)], POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = recv(fds[static_cast<size_t>(k)], buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      in.insert(in.end(), buf, buf + n);
      while (in.size() >= 20) {
        uint32_t len = 0;
        uint16_t num = 0;
        memcpy(&len, &in[4], 4);
        memcpy(&num, &in[8], 2);
        ASSERT_GE(len, 20u);
        if (in.size() < len) break;
        if (num == 0x0E01 && len >= 40) {
          int64_t at = 0;
          memcpy(&at, &in[32], 8);
          stamps[static_cast<size_t>(k)].push_back(at);
        }
        in.erase(in.begin(), in.begin() + len);
      }
    }
    ASSERT_EQ(static_cast<int>(stamps[static_cast<size_t>(k)].size()), kFramesEach) << "stream " << k;
  }
  // Stream 0's schedule origin: its n-th frame is due n intervals after it, and a send can only be
  // late, so the earliest of (stamp - n intervals) is the best reading of it.
  int64_t origin = stamps[0][0];
  for (size_t n = 0; n < stamps[0].size(); ++n)
    origin = std::min(origin, stamps[0][n] - static_cast<int64_t>(n) * kIntervalNs);
  for (int k = 0; k < kStreams; ++k) {
    // Each frame's offset from stream k's slot, folded into (-interval/2, interval/2]; the frame
    // sent closest to its slot speaks for the stream, so frames a loaded machine sent late do not
    // count against it.
    int64_t best = kIntervalNs;
    for (int64_t at : stamps[static_cast<size_t>(k)]) {
      int64_t off = ((at - origin - k * kSlotNs) % kIntervalNs + kIntervalNs) % kIntervalNs;
      if (off > kIntervalNs / 2) off -= kIntervalNs;
      if (std::llabs(off) < std::llabs(best)) best = off;
    }
    EXPECT_LT(static_cast<double>(std::llabs(best)), kSlotNs / 3.0)
        << "stream " << k << " is " << best / 1000 << " us off its slot " << k;
  }
}

}  // namespace
