// Device states of the monitor client: applying a state to the parameter list and the tree
// (message 4 for every node whose state changed, the node file written about a second later),
// the direct-device checks that the worker hands to the device-state-check thread, and that
// thread's prober.
//
// The prober. Every due direct device (connect mode 0 with an address and a port) comes as a
// 132-byte request record (address 128, port 2, state 2). All pending checks run at once in one
// poll set: each is a non-blocking TCP connect, judged by SO_ERROR when it settles (on line
// only when it connected; a refused connect is off line), and given up as off line after 8 s.
// A finished check answers a new request for the same address and port for 2 s. The answer is
// the request record with its state, queued for the worker. The thread waits on its sockets and
// a wake-up descriptor, so a settled connect counts at once and a stop ends the wait at once;
// its wait is at most one second.
//
// Threads: SetDevState and SetDirectDevState run on the worker, QueueDirectChecks too; the
// prober on the device-state-check thread. The lists are touched only under their mutexes.
#ifndef KORVEN_CLIENT_MON_DEVSTATE_H
#define KORVEN_CLIENT_MON_DEVSTATE_H

#include <cstddef>
#include <cstdint>

#include "client/mon_client.h"

// The request and answer record of a direct check.
struct NPC_S_MPI_MON_CLT_DEV_CHECK {
  char sDevAddr[128];
  uint16_t usDevPort;
  uint16_t usDevState;  // (answer) 1 on line, 0 off line
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_DEV_CHECK) == 132, "direct check record is 132 bytes");

constexpr int NPC_D_MPI_MON_CLT_DEV_CHECK_LIMIT_MS = 8000;  // a check that has not settled is off line
constexpr int NPC_D_MPI_MON_CLT_DEV_CHECK_KEEP_MS = 2000;   // a finished check answers for this long

// Sets the state of every parameter entry with that device identifier (read within devIdSize
// bytes) and of every node of type 1 to 3 that shows it; queues message 4 (flag 1, the node)
// for each node whose state changed. The number of nodes changed.
int NPC_F_MPI_MON_CLT_PR_SetDevState(NPC_H_MPI_MON_CLIENT client, const char* devId, size_t devIdSize, int state);
// The same for the direct devices (connect mode 0) at that address and port.
int NPC_F_MPI_MON_CLT_PR_SetDirectDevState(NPC_H_MPI_MON_CLIENT client, const char* addr, int port, int state);
// Hands every direct device with an address and a port to the device-state-check thread (one
// request per address and port). The number of requests queued.
int NPC_F_MPI_MON_CLT_PR_QueueDirectChecks(NPC_H_MPI_MON_CLIENT client);
// Writes the node file when the tree changed more than a second ago (worker thread).
void NPC_F_MPI_MON_CLT_PR_SaveChangedTree(NPC_H_MPI_MON_CLIENT client);
// Wakes the device-state-check thread (a request was queued, or it must stop).
void NPC_F_MPI_MON_CLT_PR_WakeDevCheck(NPC_H_MPI_MON_CLIENT client);
// The device-state-check thread's body: runs until the client's bDevCheckRun is cleared.
void NPC_F_MPI_MON_CLT_PR_DevCheckLoop(NPC_H_MPI_MON_CLIENT client);

#endif
