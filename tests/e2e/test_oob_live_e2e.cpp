// Live view with the media out of band, on loopback: the engine logs in to the UST server
// simulator, reaches the peer-to-peer device simulator by id, and the QXSP module asks for its
// media connection with transport mode 1, so the device (bridging a QXSP device simulator that
// streams the committed vectors) sends every frame as out-of-band pieces of the connection's
// reliable UDP link. What comes up must be the vector's frames, whole and in order; with pieces
// lost on the way, only whole frames, each equal to a frame of the vector, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "e2e/live_bus_fixture.h"
#include "engine/nxtp_mc.h"
#include "live_vectors.h"
#include "protocols/registry.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_e2e::LiveFrame;
using korven_e2e::LiveUpper;
using korven_test::SimProcess;

// The server, the QXSP device, the peer-to-peer device in front of it, and an engine logged in.
struct OobBed {
  SimProcess ust{"sim.ust_login", {"--port", "0"}};
  std::unique_ptr<SimProcess> qxsp, dev;
  NPC_H_NXTP_MC bus = nullptr;
  LiveUpper up;
  uint32_t trans = 0x2000;

  OobBed(const std::vector<std::string>& qxspArgs, const std::vector<std::string>& devArgs) {
    if (!ust.ok()) return;
    std::vector<std::string> q = {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--audio",
                                  korven_test::kLiveAlaw, "--rate", "max"};
    q.insert(q.end(), qxspArgs.begin(), qxspArgs.end());
    qxsp.reset(new SimProcess("sim.qxsp_device", q));
    if (!qxsp->ok()) return;
    std::vector<std::string> d = {"--port", "0", "--server", "127.0.0.1:" + std::to_string(ust.port()), "--id",
                                  "DEV-OOB", "--target", "127.0.0.1:" + std::to_string(qxsp->port()),
                                  "--fault", "not-local"};  // on loopback: peer-to-peer, not the LAN dial
    d.insert(d.end(), devArgs.begin(), devArgs.end());
    dev.reset(new SimProcess("sim.p2p_device", d));
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", ust.port(), "127.0.0.1", ust.port(), "", 0,
                                                           0, "user-oob", 1, "info", 0, 0, 0, 1, 0);
    p.pModuleTable = NPC_F_PVM_GetModuleTable();
    p.fnUpperCallback = &LiveUpper::Callback;
    p.pUpperUser = &up;
    bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  }
  ~OobBed() {
    if (bus) NPC_F_NXTP_DestroyProtocolBusServer(bus);
  }
  bool ready() {
    return bus && dev && dev->ok() && dev->waitFor("REGISTERED", 5000) && NPC_F_NXTP_MC_WaitLoginServerOver(bus, 10000) == 1;
  }
  uint32_t order(int32_t code, const void* body, size_t len) {
    const uint32_t t = ++trans;
    std::vector<uint8_t> msg;
    EXPECT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, code, t, 1009, body, len), 1);
    EXPECT_EQ(NPC_F_NXTP_SendMsgData(bus, msg.data(), static_cast<int>(msg.size()), 1000), 1);
    return t;
  }
  // Connects the camera by device id with media transport mode 1 and starts its live view.
  bool play() {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT c;
    memset(&c, 0, sizeof c);
    c.dwCameraConnId = korven_e2e::kLiveCam;
    c.iMediaTransMode = 1;
    snprintf(c.sConnParam, sizeof c.sConnParam, "%s",
             "VendorId=1009,DevId=DEV-OOB,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=admin123,DevChNo=0");
    if (up.waitAnswer(order(ORDER_CAMERA_CONNECT, &c, sizeof c)) != 0) return false;
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY o{korven_e2e::kLiveCam, -1, 0};
    return up.waitAnswer(order(ORDER_OPEN_REALPLAY, &o, sizeof o)) == 0;
  }
  void dumpOnFailure() {
    if (!::testing::Test::HasFailure() || !dev) return;
    for (const std::string& l : dev->lines()) ADD_FAILURE() << "p2p device: " << l;
  }
};

TEST(OobLiveE2E, EveryFrameOfTheVectorComesUpWholeAndInOrder) {
  OobBed b({}, {});
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.play());
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  const std::vector<LiveFrame> video = b.up.waitFrames(NPC_D_MON_MEDIA_TYPE_VIDEO, units.size());
  ASSERT_EQ(video.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_TRUE(video[i].data == units[i].bytes) << "video frame " << i;
    EXPECT_EQ(video[i].head.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I, units[i].key) << i;
    EXPECT_EQ(video[i].head.iVideoCodecId, 10);
    EXPECT_EQ(video[i].head.iVideoWidth, 640);
  }
  // The A-law audio came out of band too and was decoded like the audio of the stream.
  const std::vector<uint8_t> ref = korven_test::readSourceFile(korven_test::kLiveAlawRef);
  std::vector<uint8_t> pcm;
  ASSERT_TRUE(korven_test::eventually([&] {
    pcm.clear();
    for (const LiveFrame& f : b.up.waitFrames(NPC_D_MON_MEDIA_TYPE_AUDIO, 0, 0)) pcm.insert(pcm.end(), f.data.begin(), f.data.end());
    return pcm.size() >= ref.size();
  }, 10000));
  EXPECT_TRUE(pcm == ref) << pcm.size() << " PCM bytes";
  EXPECT_TRUE(b.dev->waitFor("OOB_MODE", 1000)) << "the device took the connection out of band";
  b.dumpOnFailure();
}

// Pieces lost on the way (5 %, a fixed seed): whatever comes up is whole frames of the vector
// (it plays twice), in their order, each one byte for byte.
TEST(OobLiveE2E, WithPiecesLostOnlyWholeFramesComeUpInOrder) {
  OobBed b({"--repeat", "2"}, {"--oob-loss", "0.05", "--oob-seed", "5"});
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.play());
  ASSERT_TRUE(b.qxsp->waitFor("STREAM_END", 20000));
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  // The pieces leave within tens of milliseconds of the stream's end; wait until nothing more comes.
  size_t last = 0;
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t n = b.up.waitFrames(NPC_D_MON_MEDIA_TYPE_VIDEO, 0, 0).size();
    quiet = n == last ? quiet + 1 : 0;
    last = n;
  }
  const std::vector<LiveFrame> video = b.up.waitFrames(NPC_D_MON_MEDIA_TYPE_VIDEO, 0, 0);
  ASSERT_GT(video.size(), 0u) << "at least one key frame and its group came through";
  EXPECT_LT(video.size(), 2 * units.size()) << "with 5 % of the pieces lost some frames must be missing";
  size_t at = 0;  // position in the vector played twice
  for (size_t i = 0; i < video.size(); ++i) {
    while (at < 2 * units.size() && units[at % units.size()].bytes != video[i].data) ++at;
    ASSERT_LT(at, 2 * units.size()) << "frame " << i << " is not the next whole frame of the vector";
    ++at;
  }
  EXPECT_EQ(video[0].head.iVideoFrameType, NPC_D_MON_VIDEO_FRAME_TYPE_I);
  printf("[ info ] %zu of %zu video frames came up with 5 %% of the pieces lost\n", video.size(), 2 * units.size());
  b.dumpOnFailure();
}

}  // namespace
