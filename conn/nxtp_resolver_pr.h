// Shared inside conn/: name resolution off the engine's work thread. A host name to connect to is
// looked up on a thread of the resolver's own, so a slow DNS answer stalls no socket of the
// engine; the answer comes back through a result list that the work thread takes on its next pass,
// and the work thread is woken when one is ready. Literal addresses never come here.
#ifndef KORVEN_CONN_NXTP_RESOLVER_PR_H
#define KORVEN_CONN_NXTP_RESOLVER_PR_H

#include <cstdint>
#include <vector>

#include "net/sys_socket.h"

struct NPC_S_NXTP_RESOLVER;

// One finished lookup: the caller's key, and the address (empty when the name did not resolve).
struct NPC_S_NXTP_RESOLVED {
  uint64_t qwKey;
  char sIpaddr[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
};

// A resolver whose thread starts with the first request; wake(user) is called from that thread
// when a result is ready (never after NPC_F_NXTP_RESOLVER_Destroy has returned). Null when memory
// runs out.
NPC_S_NXTP_RESOLVER* NPC_F_NXTP_RESOLVER_Create(void (*wake)(void* user), void* user);
// Ends the resolver without waiting for a lookup in progress: its thread finishes that lookup on
// its own and drops the answer. Requests not started yet are dropped.
void NPC_F_NXTP_RESOLVER_Destroy(NPC_S_NXTP_RESOLVER* r);
// Queues a lookup of host (cut to 127 characters) under key. 1, or 0 when it cannot be queued.
int NPC_F_NXTP_RESOLVER_Request(NPC_S_NXTP_RESOLVER* r, uint64_t key, const char* host);
// Moves the finished lookups into *out (appended, in the order they finished).
void NPC_F_NXTP_RESOLVER_TakeResults(NPC_S_NXTP_RESOLVER* r, std::vector<NPC_S_NXTP_RESOLVED>* out);

#endif
