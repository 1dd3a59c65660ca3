// The device connection table's bound: the walks over device records (some on every engine
// pass) stop one past the highest slot in use, so the bound must follow every create and delete
// and never leave a live record behind it.
#include <gtest/gtest.h>

#include <vector>

#include "conn/nxtp_conn.h"
#include "conn/nxtp_conn_pr.h"

namespace {

TEST(DevConnTable, BoundFollowsTheHighestRecordInUse) {
  NPC_S_NXTP_CONN_TABLES* t = NPC_F_NXTP_CONN_CreateTables();
  ASSERT_NE(t, nullptr);
  NPC_S_NXTP_CONN_CONTEXT ctx{};
  std::vector<NPC_S_NXTP_NET_DEV_CONN_DATA*> d;
  for (int i = 0; i < 4; ++i) d.push_back(NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_SERVER, "D"));
  EXPECT_EQ(t->iDevConnBound, 4);
  NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, &ctx, d[1]);  // a hole below the top: bound stays
  EXPECT_EQ(t->iDevConnBound, 4);
  NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, &ctx, d[3]);  // the top goes: down to slot 2's end
  EXPECT_EQ(t->iDevConnBound, 3);
  NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, &ctx, d[2]);  // and past the hole to slot 0's end
  EXPECT_EQ(t->iDevConnBound, 1);
  d[1] = NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_SERVER, "E");  // lowest free slot
  EXPECT_EQ(d[1]->iSlotIndex, 1);
  EXPECT_EQ(t->iDevConnBound, 2);
  NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, &ctx, d[0]);
  NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(t, &ctx, d[1]);
  EXPECT_EQ(t->iDevConnBound, 0);
  NPC_F_NXTP_CONN_DestroyTables(t);
}

}  // namespace
