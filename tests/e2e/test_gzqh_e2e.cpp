// GZQH end to end through the protocol-bus camera's operations: the production module table, the
// real engine and call layer, and the GZQH device simulator (sim/gzqh_device.py, its own process).
// The camera connects on the answer to the camera-parameter request, also when that answer is the
// last thing the device sends or comes behind junk and in pieces; live view is refused; the
// keep-alive goes every 5 s; disconnecting closes the device's connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_camera_fixture.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = korven_e2e::kSimCameraWaitMs;

class GzqhE2E : public korven_e2e::SimCameraFixture {
 protected:
  GzqhE2E() : SimCameraFixture("sim.gzqh_device", 2140) {}
  // The device and the camera: the module checks no password.
  void start(const std::vector<std::string>& args) {
    SimCameraFixture::start(args);
    if (!HasFatalFailure()) makeCamera("x");
  }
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
