// GZQH end to end through the protocol-bus camera's operations: the production module table, the
// real engine and call layer, and the GZQH device simulator (sim/gzqh_device.py, its own process).
// The camera connects on the answer to the camera-parameter request, also when that answer is the
// last thing the device sends or comes behind junk and in pieces; live view is refused; the
// keep-alive goes every 5 s; disconnecting closes the device's connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = 20000;

class GzqhE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
  }
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0"});
    sim_ = std::make_unique<korven_test::SimProcess>("sim.gzqh_device", args);
    ASSERT_TRUE(sim_->ok());
    const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
    const std::string conn = "VendorId=2140,DevIp=127.0.0.1,DevPort=" + std::to_string(sim_->port()) +
                             ",DevUserName=admin,DevUserPwd=x,DevChNo=1,DevStreamNo=0";
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", 2140, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  }

  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<korven_test::SimProcess> sim_;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
};

TEST_F(GzqhE2E, ConnectAndDisconnect) {
  const std::vector<std::vector<std::string>> devices = {
      {},
      {"--lone-answer"},  // nothing ever follows the answer
      {"--garbage", "37", "--split", "5", "--split-gap", "2"},
  };
  for (const auto& args : devices) {
    SCOPED_TRACE(args.empty() ? "plain" : args[0]);
    start(args);
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
    EXPECT_TRUE(sim_->waitFor("PARAM 1", kWaitMs));
    EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
    cam_->NPC_F_MPI_MON_Camera_Disconnect();
    EXPECT_TRUE(sim_->waitFor("DISC 1", kWaitMs));
    TearDown();
    syn_ = nullptr;
  }
}

TEST_F(GzqhE2E, KeepAliveEveryFiveSeconds) {
  korven_test::FakeClock clock;
  start({"--lone-answer"});
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  for (int n = 1; n <= 3; ++n) {
    clock.advance(4000);
    korven_test::eventually([] { return false; }, 100);  // the engine's passes at 4 s
    EXPECT_EQ(sim_->count("KEEPALIVE"), static_cast<size_t>(n - 1));
    clock.advance(1000);
    ASSERT_TRUE(sim_->waitCount("KEEPALIVE 1", static_cast<size_t>(n), kWaitMs)) << n;
  }
  // The device never answers a keep-alive: the camera stays connected.
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
}

}  // namespace
