// The vendor dispatch of the device-management operations through the module records: a vendor
// without a record, or whose record leaves the operation out, answers 0 and opens no socket; so
// does a change whose texts the vendor's function refuses before any traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "client/lan_search_client.h"
#include "net/syscall.h"

namespace {

std::atomic<int> g_sockets{0};

int countingSocket(int domain, int type, int protocol) {
  ++g_sockets;
  return NPC_F_NET_SYSCALL_Default()->pfSocket(domain, type, protocol);
}

TEST(LanSearchClient, ChangesWithoutAFunctionOrWithRefusedTextsAnswerZeroWithoutTraffic) {
  NPC_S_NET_SYSCALL_TABLE t = *NPC_F_NET_SYSCALL_Default();
  t.pfSocket = &countingSocket;
  NPC_F_NET_SYSCALL_Install(&t);
  const char* mac = "02-4B-00-00-00-01";
  // No record (1006, 0), a record without device management (EPMY 1010).
  for (uint32_t vendor : {1006u, 0u, 1010u}) {
    SCOPED_TRACE(vendor);
    EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(vendor, "D1", mac, "", "old", "new"));
    EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(vendor, "D1", mac, "eth0", 1));
    EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(vendor, "D1", mac, "", "10.0.0.2", "255.255.255.0", "10.0.0.1", 0));
  }
  // QXSP takes no DHCP change; texts the functions refuse before sending.
  const std::string longPwd(32, 'p');
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(1009, "D1", mac, "eth0", 1));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(1009, "D1", mac, "", "192.168.100.1000", "", "", 0));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(1009, "D1", "02-4B", "", "10.0.0.2", "", "", 0));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(1009, "D1", mac, "", "old", longPwd.c_str()));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "D1", mac, "", "abc", "255.255.255.0", "10.0.0.1", 0));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "D1", "", "", "10.0.0.2", "255.255.255.0", "10.0.0.1", 0));
  NPC_F_NET_SYSCALL_Install(nullptr);
  EXPECT_EQ(0, g_sockets.load());
}

}  // namespace
