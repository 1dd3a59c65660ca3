// The alarm receive server across a link that goes down and comes back: the alarm server simulator
// (sim/alarm_server.py) runs in a namespace of its own (tests/support/lan_client_ns) at
// 10.78.0.2, joined to the test's namespace by a veth pair whose end here (kc1, 10.78.0.1) the
// test takes down and up. The worker runs on the fake clock, so the minute of silence takes a
// moment: while the link is down no data comes, the 60 s silence drops the connection and the
// reconnects go nowhere; once the link is back the worker is logged in again within 20 s and the
// next push arrives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/alarm_srv.h"
#include "lan_net.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(1);

using korven_test::eventually;
using korven_test::FakeClock;
using korven_test::LogCapture;
using korven_test::SimProcess;

constexpr const char* kServerAddr = "10.78.0.2";

class AlarmSrvLinkBed : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEN_REQUIRE_LAN_NAMESPACE();
    const korven_test::ProgramResult r = korven_test::runProgram(
        korven_test::sourceDir() + "/tests/support/lan_client_ns", {"10.78.0.2/24", "10.78.0.1/24"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    holder_ = atoi(r.out.c_str());
    ASSERT_GT(holder_, 0);
  }
  void TearDown() override {
    if (h_) NPC_F_MPI_MON_AS_StopAlarmRecvServer(h_);
    sim_.reset();
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  int conn() {
    int s = -1;
    NPC_F_MPI_MON_AS_QuerySrvConnState(h_, &s);
    return s;
  }
  // Moves the fake clock one second, then gives the worker a moment of real time.
  void tick() {
    clock_.advance(1000);
    usleep(20000);
  }
  std::string dump() {
    std::string out;
    for (const auto& l : log_.lines()) out += l.text + "\n";
    return out;
  }

  LogCapture log_;
  FakeClock clock_;
  pid_t holder_ = -1;
  std::unique_ptr<SimProcess> sim_;
  NPC_H_MPI_MON_ALARM_RECV_SRV h_ = nullptr;
};

TEST_F(AlarmSrvLinkBed, LinkDownPastTheSilenceThenBack) {
  // The simulator in the far namespace, both of its sockets at 10.78.0.2.
  sim_ = std::make_unique<SimProcess>(
      "/usr/bin/nsenter", std::vector<std::string>{"-t", std::to_string(holder_), "-n", SimProcess::interpreter(),
                                                   "-u", "-m", "sim.alarm_server", "--port", "0", "--host", kServerAddr});
  std::string line;
  ASSERT_TRUE(sim_->waitFor("PORT ", 10000, &line));
  const std::string udp = line.substr(line.rfind(' ') + 1);
  const NPC_S_MPI_MON_AS_START_OPTIONS options = {1, nullptr, nullptr};
  h_ = NPC_F_MPI_MON_AS_StartAlarmRecvServerEx(kServerAddr, static_cast<unsigned short>(std::stoi(udp)), "client-7",
                                               42, "user", "", "", "", &options);
  ASSERT_NE(h_, nullptr);
  ASSERT_TRUE(eventually([&] { return conn() == 2; })) << dump();

  // The link goes down. Our heartbeats (20 s, 40 s) go nowhere; nothing comes back, so the
  // connection holds until the 60th second of silence drops it.
  ASSERT_EQ(0, std::system("ip link set kc1 down"));
  for (int s = 1; s < 60; ++s) tick();
  EXPECT_EQ(conn(), 2);
  EXPECT_FALSE(log_.contains("Connect heartbeat timeout."));
  tick();
  ASSERT_TRUE(log_.waitFor("Connect heartbeat timeout.", 5000)) << dump();
  // Ten more seconds down: the new connect to the known server finds no way there.
  for (int s = 0; s < 10; ++s) tick();
  EXPECT_NE(conn(), 2);

  // The link is back: logged in again within 20 s, and the next push arrives.
  ASSERT_EQ(0, std::system("ip link set kc1 up"));
  int waited = 0;
  while (waited <= 20 && !eventually([&] { return conn() == 2; }, 30)) {
    tick();
    ++waited;
  }
  ASSERT_EQ(conn(), 2) << dump();
  EXPECT_LE(waited, 20);
  ASSERT_TRUE(sim_->command(R"({"cmd": "push", "func": 197641, "body": "6261636b", "count": 1})"));
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  ASSERT_EQ(NPC_F_MPI_MON_AS_GetAlarmMsg(h_, &m, 5000), 1);
  EXPECT_EQ(m.iMsgType, 11);
  EXPECT_STREQ(reinterpret_cast<const char*>(m.ucBody), "back");
}

}  // namespace
