// The process-wide broadcast target (see broadcast_addr.h): one atomic IPv4 value, read on
// every broadcast send.
#include "net/broadcast_addr.h"

#include <arpa/inet.h>

#include <atomic>

#include "runtime/systime.h"
#include "runtime/text.h"

namespace {

std::atomic<uint32_t> g_broadcastAddr{0xFFFFFFFFu};

}  // namespace

int NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(const char* addr) {
  if (!addr || !*addr) {
    g_broadcastAddr.store(0xFFFFFFFFu);
    return 1;
  }
  in_addr a;
  if (inet_pton(AF_INET, addr, &a) != 1) return 0;
  g_broadcastAddr.store(ntohl(a.s_addr));
  return 1;
}

uint32_t NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue() { return g_broadcastAddr.load(); }

void NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(char* buf, int bufLen) {
  if (!buf || bufLen <= 0) return;
  char text[16];
  NPC_F_SYS_GetIpaddrStrByHost(g_broadcastAddr.load(), text);
  NPC_F_TEXT_CopyRaw(buf, static_cast<size_t>(bufLen), text, sizeof text);
}
