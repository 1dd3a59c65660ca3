// The preconnect service over the whole stack: a monitor client logged in to the UST server
// simulator keeps a peer-to-peer device (bridged to the QXSP device simulator) connected, and
// comes back after faults: a device restart (a new UDP port behind its NAT), a device that stays
// silent longer than the link's keep-alive, and a UST server restart. Each time the device is
// back in state 4 within 10 s of the fault's end or of the loss being noticed, and a live view
// opened then plays.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "client/mon_client.h"
#include "client/preconnect.h"
#include "live_vectors.h"
#include "runtime/clock.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::eventually;
using korven_test::SimProcess;

const char* const kUid = "DEV-PCE2E";

struct Bed {
  SimProcess ust{"sim.ust_login", {"--port", "0", "--quiet"}};
  SimProcess qxsp{"sim.qxsp_device",
                  {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "real", "--repeat", "0"}};
  std::unique_ptr<SimProcess> dev;
  void* loop = nullptr;
  NPC_H_MPI_MON_CLIENT client = nullptr;
  NPC_H_MPI_MON_PC pc = nullptr;

  bool start() {
    if (!ust.ok() || !qxsp.ok()) return false;
    dev.reset(new SimProcess("sim.p2p_device",
                             {"--port", "0", "--server", "127.0.0.1:" + std::to_string(ust.port()), "--id", kUid,
                              "--target", "127.0.0.1:" + std::to_string(qxsp.port()), "--fault", "not-local"}));
    if (!dev->ok() || !dev->waitFor("REGISTERED", 5000) || !NPC_F_MPI_MON_CLT_InitClientLog(0)) return false;
    loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
    NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
    client = NPC_F_MPI_MON_RTS_CreateClientLog("127.0.0.1", ust.port(), 1, 0, 0, 1);
    const std::string list =
        std::string("{\"datas\":[{\"uid\":\"") + kUid + "\",\"user\":\"admin\",\"passwd\":\"admin123\"}]}";
    pc = client ? NPC_F_MPI_MON_PC_Init(client, 1, list.c_str()) : nullptr;
    return pc && NPC_F_MPI_MON_PC_Start(pc) == 0;
  }
  ~Bed() {
    NPC_F_MPI_MON_PC_UnInit(pc);
    if (client) {
      NPC_F_MPI_MON_CLT_DisconnectServer(client);
      NPC_F_MPI_MON_CLT_StopClient();
    }
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
    NPC_F_MPI_MON_CLT_UninitClientEnv();
  }
  int state() {
    int s = -1;
    NPC_F_MPI_MON_PC_GetDevState(pc, kUid, &s);
    return s;
  }
  // A live view on a camera of its own: true once a video frame came.
  bool plays() {
    NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfCloud(client, kUid, "admin", "admin123", 0, 0);
    if (!cam) return false;
    bool ok = false;
    if (cam->NPC_F_MPI_MON_Camera_Connect(15000, nullptr, 0, 0) == 0 && cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0) == 0) {
      const int64_t end = NPC_F_SYS_GetTickCount64() + korven_test::scaledMs(10000);
      while (!ok && NPC_F_SYS_GetTickCount64() < end) {
        NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(500);
        if (!f) continue;
        ok = f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f->iFrameDataLen > 0;
        cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      }
      cam->NPC_F_MPI_MON_Camera_Stop(5000);
    }
    NPC_F_MPI_MON_RTS_DestroyCamera(client, cam);
    return ok;
  }
};

struct Fault {
  const char* name;
  bool onServer;      // the command goes to the UST server, else to the device
  int downMs;         // how long the restart keeps it away
  bool lossNoticed;   // the device's session is lost (the link's keep-alive must notice it)
};

class PreconnectRecovery : public ::testing::TestWithParam<Fault> {};

TEST_P(PreconnectRecovery, BackInStateFourAndPlays) {
  const Fault& f = GetParam();
  korven_test::LogCapture log;
  Bed b;
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(eventually([&] { return b.state() == NPC_D_MPI_MON_PC_STATE_CONNECTED; }, 20000));
  SimProcess& target = f.onServer ? b.ust : *b.dev;
  ASSERT_TRUE(target.command("{\"cmd\": \"restart\", \"ms\": " + std::to_string(f.downMs) + "}"));
  const int64_t faultEnd = NPC_F_SYS_GetTickCount64() + f.downMs;
  int64_t from = faultEnd;
  if (f.lossNoticed) {
    // The link notices a silent device within its 29 s keep-alive (plus one 10 s test period);
    // the wait leaves room for a loaded machine, since what is measured is the recovery after it.
    ASSERT_TRUE(eventually([&] { return b.state() != NPC_D_MPI_MON_PC_STATE_CONNECTED; }, 60000)) << [&] {
      std::string t;
      for (const auto& l : log.lines())
        if (l.text.find("TimeOut") != std::string::npos || l.text.find("PC_") != std::string::npos ||
            l.text.find("isconnect") != std::string::npos)
          t += l.text + "\n";
      return t;
    }();
    from = std::max(from, NPC_F_SYS_GetTickCount64());
  } else {
    ASSERT_TRUE(eventually([&] { return NPC_F_SYS_GetTickCount64() >= faultEnd; }, f.downMs + 1000));
  }
  ASSERT_TRUE(eventually([&] { return b.state() == NPC_D_MPI_MON_PC_STATE_CONNECTED; }, 10000))
      << "not back within 10 s, state " << b.state();
  EXPECT_LE(NPC_F_SYS_GetTickCount64() - from, korven_test::scaledMs(10000));
  EXPECT_TRUE(b.plays());
}

INSTANTIATE_TEST_SUITE_P(Faults, PreconnectRecovery,
                         ::testing::Values(Fault{"DeviceRestart", false, 500, true},
                                           Fault{"SilentDevice", false, 35000, true},
                                           Fault{"UstRestart", true, 3000, false}),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

}  // namespace
