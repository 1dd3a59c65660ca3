// Linked into every benchmark program: before main runs, the broadcast target is 127.0.0.1 and
// the broadcast guard is armed, so that a benchmark (or a bus it starts) never broadcasts onto
// the machine's network; one that runs in a private namespace sets the target back, which the
// guard allows there (net/broadcast_addr.h).
#include "net/broadcast_addr.h"

namespace {

const bool kGuarded = [] {
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(1);
  return true;
}();

}  // namespace
