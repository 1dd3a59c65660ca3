// StartSearchDevEx inside the private test LAN: with a local-mode client (whose bus reports its
// server flag) it starts a search module that finds the simulator's devices; without a client it
// fails with "Param Error: in_hMonClient" (code 12).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/mon_client.h"
#include "lan_net.h"
#include "net/broadcast_addr.h"
#include "net/lan_search.h"
#include "runtime/last_error.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(16);

class SearchDevExNet : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEN_REQUIRE_LAN_NAMESPACE();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  }
  void TearDown() override {
    if (m_) NPC_F_MPI_MON_CLT_StopSearchDev(m_);
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    sim_.reset();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  }
  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_MPI_MON_SEARCH m_ = nullptr;
};

TEST_F(SearchDevExNet, ClientSearchFindsTheDevicesAndNoClientIsRefused) {
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartSearchDevEx(nullptr, 1, 2), nullptr);
  int code = 0;
  char text[128] = "";
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
  EXPECT_EQ(code, 12);
  EXPECT_STREQ(text, "Param Error: in_hMonClient");

  sim_ = std::make_unique<korven_test::SimProcess>(
      "sim.lan_devices", std::vector<std::string>{"--form", "3", "--devices", "4", "--pool", "2"});
  ASSERT_TRUE(sim_->ok());
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_RTS_CreateClient("127.0.0.1", 9000);
  ASSERT_NE(c, nullptr);
  m_ = NPC_F_MPI_MON_CLT_StartSearchDevEx(c, 1, 2);
  ASSERT_NE(m_, nullptr);
  EXPECT_TRUE(korven_test::eventually([&] { return NPC_F_MPI_MON_SEARCH_GetDevCount(m_) == 4; }));
}

}  // namespace
