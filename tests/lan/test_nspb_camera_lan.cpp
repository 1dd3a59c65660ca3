// The direct camera's second address inside the private test LAN: the first address is a black
// hole (a host on the client's subnet whose neighbour entry points at a hardware address nobody
// has, so every SYN leaves the veth and is dropped without an answer, never refused). Connect
// gives up on it when the transaction client's connect time-out has passed (on the fake clock)
// and reaches the media-service simulator at the second address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "camera/nspb_camera.h"
#include "lan_net.h"
#include "net/trans_client.h"
#include "run_program.h"
#include "runtime/clock.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(1);

using korven_test::FakeClock;
using korven_test::LogCapture;
using korven_test::SimProcess;

// On the client's subnet, not one of the pool's addresses.
constexpr const char* kBlackHole = "10.77.9.9";

TEST(DirectCameraLan, BlackHoledFirstAddressGivesWayToTheSecondAfterTheConnectTimeOut) {
  KORVEN_REQUIRE_LAN_NAMESPACE();
  const korven_test::ProgramResult neigh = korven_test::runProgram(
      "/bin/sh", {"-c", std::string("ip neigh replace ") + kBlackHole + " lladdr 02:00:00:00:09:09 dev kv0 nud permanent"});
  ASSERT_EQ(neigh.exitCode, 0) << neigh.err;

  SimProcess sim("sim.media_service", {"--port", "0", "--user", "admin", "--password", "pw"});
  ASSERT_TRUE(sim.ok());
  NPC_C_VPI_NSPB_Camera cam(kBlackHole, 8000, "127.0.0.1", sim.port(), 1, 3000, 15);
  snprintf(cam.sCameraId, sizeof cam.sCameraId, "cam-lan");
  snprintf(cam.sConnParam, sizeof cam.sConnParam, "DevUserName=admin,DevUserPwd=pw");

  const long long txBefore = korven_test::lanVethTxPackets();
  LogCapture log;
  FakeClock clock;
  const int64_t start = NPC_F_SYS_GetTickCount64();
  // The clock moves on while the first address is tried and stands still from the moment the
  // second is reached, so the connect call there waits on a clock that does not run out.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done && !log.contains("Connect Success.")) {
      clock.advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const int ret = cam.NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0);
  done = true;
  mover.join();
  const int64_t spent = NPC_F_SYS_GetTickCount64() - start;

  char text[512];
  EXPECT_EQ(ret, 0) << (cam.NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text), text);
  EXPECT_EQ(cam.NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
  EXPECT_TRUE(sim.waitFor("CONNECT admin 0", 5000));
  // The first address went unanswered: its attempts ended by time-out, not by refusal, and the
  // second was tried only once the whole connect budget was spent.
  EXPECT_GE(log.count("Connect TimeOut, Reconnect"), 1);
  EXPECT_EQ(log.count("Connect Fail."), 0);
  EXPECT_GT(korven_test::lanVethTxPackets(), txBefore);  // the SYNs did leave
  EXPECT_GE(spent, NPC_D_SMP_COM_TRANS_START_BUDGET_MS);
  // The mover stops only at the success line, so on a slow (sanitizer) build the clock runs on
  // for the second address's connect and login: a bound with room for that, far below a second
  // budget.
  EXPECT_LT(spent, NPC_D_SMP_COM_TRANS_START_BUDGET_MS + 5000);
  cam.NPC_F_MPI_MON_Camera_Disconnect();
}

}  // namespace
