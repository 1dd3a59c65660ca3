// The engine's reliable UDP records: ids and stale-id refusal, and the send buffer between the
// engine and the module: packets beyond the congestion window wait in order, move on as the
// peer acknowledges, and never take the buffer past 1 MiB.
#include <gtest/gtest.h>

#include <string>

#include "conn/rb_udp_table.h"
#include "net/rb_udp_pair.h"
#include "test_support.h"

namespace {

using korven_test::FakeClock;
using korven_test::LogCapture;
using rb_udp_test::Pair;

class RbUdpTable : public ::testing::Test {
 protected:
  void SetUp() override { t = NPC_F_NXTP_MC_RBUDP_CreateTable(); }
  void TearDown() override { NPC_F_NXTP_MC_RBUDP_DestroyTable(t); }
  FakeClock clock{5000000};
  LogCapture log;
  NPC_S_NXTP_RB_UDP_TABLE* t = nullptr;
};

TEST_F(RbUdpTable, RecordsAreFoundByIdAndConnectionAndAStaleIdIsRefused) {
  NPC_S_NXTP_RB_UDP_CONN_DATA* a = NPC_F_NXTP_MC_RBUDP_CreateConnData(t, NPC_D_NXTP_RB_UDP_CONN_TYPE_UST, 77, "10.0.0.1", 6100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(NPC_F_NXTP_MC_RBUDP_CreateConnData(t, NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC, 77, "10.0.0.2", 1), nullptr)
      << "one record per module connection";
  const uint32_t oldId = a->dwId;
  EXPECT_NE(oldId, 0u);
  EXPECT_EQ(NPC_F_NXTP_MC_RBUDP_QueryById(t, oldId), a);
  EXPECT_EQ(NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(t, 77), a);
  EXPECT_STREQ(a->sPeerIpaddr, "10.0.0.1");
  NPC_F_NXTP_MC_RBUDP_DeleteConnData(t, a);
  EXPECT_EQ(NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(t, 77), nullptr);
  NPC_S_NXTP_RB_UDP_CONN_DATA* b = NPC_F_NXTP_MC_RBUDP_CreateConnData(t, NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC, 78, "10.0.0.2", 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->iSlotIndex, 0);
  EXPECT_NE(b->dwId, oldId);
  EXPECT_EQ(NPC_F_NXTP_MC_RBUDP_QueryById(t, oldId), nullptr);
}

TEST_F(RbUdpTable, TheSendBufferHoldsWhatTheWindowRefusesInOrderUpToOneMebibyte) {
  Pair p;
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(p.connect(&a, &b));
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec = NPC_F_NXTP_MC_RBUDP_CreateConnData(t, NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC, a, "127.0.0.1", 1);
  ASSERT_NE(rec, nullptr);
  // 300 numbered packets of 4000 bytes: far more than the window and than the buffer's 1 MiB.
  std::string expect;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    std::string pkt(4000, static_cast<char>('a' + i % 26));
    memcpy(&pkt[0], &i, sizeof i);
    if (NPC_F_NXTP_MC_RBUDP_SendData(t, p.mod(0), rec, reinterpret_cast<const uint8_t*>(pkt.data()),
                                     static_cast<int>(pkt.size()), 0, p.now())) {
      EXPECT_EQ(refused, 0) << "nothing is taken after the first refusal while nothing moved";
      expect += pkt;
    } else {
      ++refused;
    }
    EXPECT_LE(rec->tSendBuf.size() - rec->dwSendStart, NPC_D_NXTP_RB_UDP_SEND_BUF_MAX);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(NPC_F_NXTP_MC_RBUDP_QueuedBytes(rec), 900000u);
  EXPECT_EQ(t->qwRefusedNum, static_cast<uint64_t>(refused));
  // The timer step's send lists and the window notices move the rest; the peer reads as it comes.
  p.onStep = [&] {
    for (const auto& m : p.side[0].msgs)
      if (m.dwMsgType == NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY) NPC_F_NXTP_MC_RBUDP_Flush(t, p.mod(0), rec);
    p.side[0].msgs.clear();
    NPC_F_NXTP_MC_RBUDP_FlushAll(t, p.mod(0));
    p.readAll(1, b);
  };
  ASSERT_TRUE(p.runUntil([&] { return p.side[1].received.size() == expect.size(); }, 120000));
  EXPECT_EQ(p.side[1].received, expect) << "packets leave in the order they were queued";
  EXPECT_EQ(NPC_F_NXTP_MC_RBUDP_QueuedBytes(rec), 0u);
  EXPECT_EQ(t->iPendingNum, 0);
}

}  // namespace
