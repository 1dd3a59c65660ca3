// The main of every test suite. Before any test runs it points the process-wide broadcast
// target at 127.0.0.1, so that whatever a test starts (a protocol bus and its LAN search, a
// transaction request) never broadcasts onto a real network; tests that run in a private
// namespace set it back. It also arms the broadcast guard: a test that sends to any other
// target outside a private namespace ends the suite with a message. A suite that registered the need for the private LAN is re-executed
// inside it first (lan_net.h).
#include <gtest/gtest.h>

#include "lan_net.h"
#include "net/broadcast_addr.h"

int main(int argc, char** argv) {
  korven_test::enterLanNamespaceIfRequired(argc, argv);
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
