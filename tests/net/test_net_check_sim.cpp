// The network check against the UST server farm (sim/ust_server.py) on loopback: three server
// addresses 127.0.0.1-3 on one port, real sockets and the real clock. On loopback nothing
// filters, so the farm's withheld answers play the NAT kinds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/net_check.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::SimProcess;

// One farm variant: name becomes the test-name suffix, args are appended to the farm's command
// line, and type and detail are the expected iNetType and iNetDetail.
struct FarmCase {
  const char* name;
  std::vector<std::string> args;
  int type, detail;
};

class NetCheckFarm : public ::testing::TestWithParam<FarmCase> {};

TEST_P(NetCheckFarm, ChoosesAndClassifies) {
  korven_test::LogCapture log;
  std::vector<std::string> args = {"--addr", "127.0.0.1", "--addr", "127.0.0.2", "--addr", "127.0.0.3",
                                   "--server", "127.0.0.1,load=5,named=127.0.0.2;127.0.0.3",
                                   "--server", "127.0.0.2,load=1", "--server", "127.0.0.3,load=3"};
  // Case arguments go after the shared layout, so they add withholding or faults on top of it.
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  SimProcess farm("sim.ust_server", args);
  ASSERT_TRUE(farm.ok());
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServer("127.0.0.1", farm.port(), 1, 1, 1, 0, 0);
  ASSERT_NE(s, nullptr);
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  // QueryCheckState gives 1 once the check has finished; it is polled for up to 15000 ms and the
  // last call fills r.
  EXPECT_TRUE(korven_test::eventually([&] { return NPC_F_NET_STP_MC_QueryCheckState(s, &r) == 1; }, 15000));
  NPC_F_NET_STP_MC_StopCheckServer(s);
  EXPECT_EQ(r.iResult, 0);
  EXPECT_STREQ(r.sSrvIpaddr, "127.0.0.2");  // the named server with the least load
  EXPECT_EQ(r.usSrvPort, farm.port());
  EXPECT_EQ(r.iNetType, GetParam().type);
  EXPECT_EQ(r.iNetDetail, GetParam().detail);
  EXPECT_STREQ(r.sPublicIpaddr, "127.0.0.1");
  EXPECT_NE(r.usPublicPort, 0);
  EXPECT_TRUE(log.contains("Recv server addr: 127.0.0.3."));
  EXPECT_TRUE(farm.waitFor("TEST 127.0.0.3", 1000));
}

// Withholding answers from server 3 gives type 3, and withholding from servers 2 and 3 gives type
// 4; encrypted or garbage-prefixed answers still classify as 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NetCheckFarm,
    ::testing::Values(FarmCase{"all_answers", {}, 2, 0}, FarmCase{"no_third", {"--withhold", "3"}, 3, 0},
                      FarmCase{"first_only", {"--withhold", "2,3"}, 4, 0},
                      FarmCase{"encrypted_answers", {"--fault", "encrypted"}, 2, 0},
                      FarmCase{"garbage_before_answers", {"--fault", "garbage"}, 2, 0}),
    [](const ::testing::TestParamInfo<FarmCase>& i) { return std::string(i.param.name); });

TEST(NetCheckFarmSync, SynCheckServerReturnsTheRecord) {
  korven_test::LogCapture log;
  SimProcess farm("sim.ust_server", {"--addr", "127.0.0.1"});
  ASSERT_TRUE(farm.ok());
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  // The synchronous call blocks and fills r itself, so no polling is needed.
  EXPECT_EQ(NPC_F_NET_STP_MC_SynCheckServer("127.0.0.1", farm.port(), 1, &r), 1);
  EXPECT_EQ(r.iResult, 0);
  EXPECT_STREQ(r.sSrvIpaddr, "127.0.0.1");
  EXPECT_EQ(r.iNetType, 2);
}

TEST(NetCheckFarmSync, WrongLengthNamesAreDropped) {
  korven_test::LogCapture log;
  // With "wrong-n" the name list has a bad length; the check still finishes with iResult 0, and
  // the log shows the length test rejected the list.
  SimProcess farm("sim.ust_server", {"--addr", "127.0.0.1", "--addr", "127.0.0.2", "--server",
                                     "127.0.0.1,named=127.0.0.2", "--fault", "wrong-n"});
  ASSERT_TRUE(farm.ok());
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServer("127.0.0.1", farm.port(), 0, 0, 1, 0, 0);
  ASSERT_TRUE(korven_test::eventually([&] { return NPC_F_NET_STP_MC_QueryCheckState(s, &r) == 1; }, 15000));
  EXPECT_EQ(NPC_F_NET_STP_MC_GetServerList(s, nullptr, 0), 1);
  NPC_F_NET_STP_MC_StopCheckServer(s);
  EXPECT_EQ(r.iResult, 0);
  EXPECT_TRUE(log.contains("in_iPacketDataLen fail."));
}

}  // namespace
