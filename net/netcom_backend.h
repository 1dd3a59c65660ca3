// The wait backends of the socket event engine (netcom.cpp): how the engine learns which of its
// sockets are ready. One backend per file, as a table of operations, picked per engine instance:
// netcom_poll.cpp (portable: one poll() over a set rebuilt every pass) and netcom_epoll.cpp
// (Linux and Android: interest registered once per socket, changed only when a socket's read or
// write flag changes, so a pass costs what is ready, not what exists). Private to net/.
//
// Contract shared by both backends:
// - The wake-up descriptor given at creation is always watched for input.
// - A socket is registered by slot with its interest (POLLIN, POLLOUT or both or neither);
//   errors and hang-ups are reported whatever the interest.
// - Prepare and Collect run where the engine's state may be read (under the instance mutex in
//   thread mode); Wait runs without it. A pass is Prepare, Wait, Collect.
// - Collect hands the ready sockets in slot order, each with its port id as registered, so the
//   engine re-checks every entry by its whole id (the socket may have been closed or its slot
//   reused since the wait).
#ifndef KORVEN_NET_NETCOM_BACKEND_H
#define KORVEN_NET_NETCOM_BACKEND_H

#include <cstdint>

// One ready socket of a pass: its port id and what was reported, in poll() bits (POLLIN,
// POLLOUT, POLLERR, POLLHUP, POLLNVAL).
struct NPC_S_NETCOM_READY {
  uint32_t dwPortId;
  short sEvents;
};

struct NPC_S_NETCOM_BACKEND {
  int iKind;  // NPC_D_NETCOM_BACKEND_...
  const char* pName;
  // The backend's state, watching wakeFd for input; null on failure (logged by the caller).
  void* (*pfCreate)(int wakeFd);
  void (*pfDestroy)(void* state);
  // Registers, changes or drops a socket's interest (POLLIN and POLLOUT bits). Add and Modify
  // return 1, or 0 when the system refused.
  int (*pfAdd)(void* state, int slot, int fd, uint32_t portId, short events);
  int (*pfModify)(void* state, int slot, int fd, uint32_t portId, short events);
  void (*pfRemove)(void* state, int slot, int fd);
  // Makes the next wait's set (poll builds it here).
  void (*pfPrepare)(void* state);
  // Waits up to waitMs for a ready socket or a wake-up: the number of ready entries (0 when the
  // time ran out), or -1 with errno set.
  int (*pfWait)(void* state, int waitMs);
  // The ready sockets of the last wait, in slot order, at most cap of them; *woke tells whether
  // the wake-up descriptor was ready. Returns the count written.
  int (*pfCollect)(void* state, NPC_S_NETCOM_READY* out, int cap, bool* woke);
};

const NPC_S_NETCOM_BACKEND* NPC_F_NETCOM_PR_PollBackend();
// Null where epoll does not exist.
const NPC_S_NETCOM_BACKEND* NPC_F_NETCOM_PR_EpollBackend();

#endif
