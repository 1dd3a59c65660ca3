// The vendor dispatch of the device-management operations: a vendor without device-management
// functions answers 0 and opens no socket.
#include <gtest/gtest.h>

#include <atomic>

#include "client/lan_search_client.h"
#include "net/syscall.h"

namespace {

std::atomic<int> g_sockets{0};

int countingSocket(int domain, int type, int protocol) {
  ++g_sockets;
  return NPC_F_NET_SYSCALL_Default()->pfSocket(domain, type, protocol);
}

TEST(LanSearchClient, VendorsWithoutDeviceManagementAnswerZeroWithoutTraffic) {
  NPC_S_NET_SYSCALL_TABLE t = *NPC_F_NET_SYSCALL_Default();
  t.pfSocket = &countingSocket;
  NPC_F_NET_SYSCALL_Install(&t);
  for (uint32_t vendor : {1006u, 0u, 1009u, 2060u, 2160u}) {
    SCOPED_TRACE(vendor);
    EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(vendor, "D1", "02-4B-00-00-00-01", "", "old", "new"));
    EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(vendor, "D1", "02-4B-00-00-00-01", "eth0", 1));
    EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(vendor, "D1", "02-4B-00-00-00-01", "", "10.0.0.2",
                                                   "255.255.255.0", "10.0.0.1", 0));
  }
  NPC_F_NET_SYSCALL_Install(nullptr);
  EXPECT_EQ(0, g_sockets.load());
}

}  // namespace
