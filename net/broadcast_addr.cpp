// The process-wide broadcast target (see broadcast_addr.h): one atomic IPv4 value, read on
// every broadcast send, and the guard that test and benchmark processes arm.
#include "net/broadcast_addr.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/systime.h"
#include "runtime/text.h"

namespace {

std::atomic<uint32_t> g_broadcastAddr{0xFFFFFFFFu};
std::atomic<bool> g_guardArmed{false};

bool flagSet(const char* name) {
  const char* v = getenv(name);
  return v && strcmp(v, "1") == 0;
}

// The target about to be used for a send. An armed guard lets through only loopback targets,
// or any target in a process that runs in a private network namespace; anything else would
// leave the machine, so the process ends there.
uint32_t checkedTarget(uint32_t addr) {
  if (!g_guardArmed.load() || (addr >> 24) == 127) return addr;
  if (flagSet("KORVEN_PRIVATE_NETNS") || flagSet("KORVEN_LAN_NETNS") || flagSet("KORVEN_JNI_NETNS")) return addr;
  char text[16];
  NPC_F_SYS_GetIpaddrStrByHost(addr, text);
  fprintf(stderr,
          "korven: broadcast to %s outside a private network namespace refused: set the loopback broadcast "
          "target (NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(\"127.0.0.1\")) or run in a namespace "
          "(KORVEN_PRIVATE_NETNS=1)\n",
          text);
  fflush(stderr);
  abort();
}

}  // namespace

void NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(int on) { g_guardArmed.store(on != 0); }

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

uint32_t NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue() { return checkedTarget(g_broadcastAddr.load()); }

void NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(char* buf, int bufLen) {
  if (!buf || bufLen <= 0) return;
  char text[16];
  NPC_F_SYS_GetIpaddrStrByHost(checkedTarget(g_broadcastAddr.load()), text);
  NPC_F_TEXT_CopyRaw(buf, static_cast<size_t>(bufLen), text, sizeof text);
}
