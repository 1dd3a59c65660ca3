// The protocol bus's inner-network search in the private test LAN: it searches from the start
// (every 5 s, auto refresh), its table fills and is probed, and the stop ends it; with the
// broadcast target at 127.0.0.1 a running bus sends nothing onto the veth.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/nxtp_mc.h"
#include "engine/nxtp_mc_data.h"
#include "lan_net.h"
#include "net/lan_search.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

// Runs once at static initialisation; the value is never read, so only the call matters.
[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(16);

using korven_test::eventually;
using korven_test::SimProcess;

// An empty module table, a null pointer with zero entries, so the bus under test carries no
// protocol modules.
const NPC_S_NXTP_MODULE_TABLE kNoModules = {nullptr, 0};

class LanBusSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEN_REQUIRE_LAN_NAMESPACE();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  }
  void TearDown() override { NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1"); }
  // Wraps the empty module table in a local create parameter; a null handle means the bus did not
  // start, and each test asserts on that.
  NPC_H_NXTP_MC startBus() {
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&kNoModules);
    return NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  }
};

TEST_F(LanBusSearch, TheBusSearchesFromItsStartUntilItsStop) {
  korven_test::FakeClock clock;
  SimProcess sim("sim.lan_devices", {"--devices", "3", "--pool", "3"});
  ASSERT_TRUE(sim.ok());
  NPC_H_NXTP_MC bus = startBus();
  ASSERT_NE(nullptr, bus);
  NPC_H_MPI_MON_SEARCH search = bus->hInnerSearch;
  ASSERT_NE(nullptr, search);
  ASSERT_TRUE(sim.waitFor("SEARCH 10.77.0.1 " + std::to_string(NPC_F_MPI_MON_SEARCH_GetLocalPort(search)), 5000));
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    NPC_S_MPI_MON_SEARCH_DEV_DATA* t = nullptr;
    NPC_F_MPI_MON_CLT_GetSearchDevTable(search, &n, &t);
    // Three entries, with the first and last adapters reached (state 2), show that the table
    // filled and its entries were probed.
    return n == 3 && t[0].tAdapter[0].iReachState == 2 && t[2].tAdapter[0].iReachState == 2;
  }));
  // Auto refresh every 5 s.
  clock.advance(4999);
  // Gives an early refresh real time to reach the simulator's log; at 4999 ms only the first
  // search may be there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, sim.count("SEARCH "));
  // The last millisecond completes the 5 s interval, so a second search must follow.
  clock.advance(1);
  ASSERT_TRUE(sim.waitCount("SEARCH ", 2, 5000));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  // A full interval after destroy must bring no third search, which shows the stop ended the
  // periodic search.
  clock.advance(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(2u, sim.count("SEARCH "));
}

TEST_F(LanBusSearch, WithTheTargetAt127ABusSendsNothingOntoTheVeth) {
  SimProcess sim("sim.lan_devices", {"--devices", "1", "--pool", "1"});
  ASSERT_TRUE(sim.ok());
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  // The veth's sent-packet count before the bus starts; it must be unchanged once the bus has
  // searched and been destroyed.
  const long long before = korven_test::lanVethTxPackets();
  NPC_H_NXTP_MC bus = startBus();
  ASSERT_NE(nullptr, bus);
  ASSERT_TRUE(sim.waitFor("SEARCH 127.0.0.1 ", 5000));
  ASSERT_TRUE(eventually([&] { return NPC_F_MPI_MON_SEARCH_GetDevCount(bus->hInnerSearch) == 1; }));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  EXPECT_EQ(before, korven_test::lanVethTxPackets());
}

}  // namespace
