// The portable wait backend of the socket event engine (see netcom_backend.h): every pass
// builds one pollfd array, the wake-up descriptor first and then every registered socket in
// slot order, and polls it. poll() has no descriptor-number limit, unlike select() with fd_set.
#include <poll.h>

#include <new>
#include <vector>

#include "net/netcom.h"
#include "net/netcom_backend.h"
#include "net/syscall.h"

namespace {

struct Entry {
  bool bUsed = false;
  int iFd = -1;
  uint32_t dwPortId = 0;
  short sEvents = 0;
};

struct PollState {
  int iWakeFd = -1;
  Entry entries[NPC_D_NETCOM_MAX_SOCKET_NUM];
  int iHighest = -1;  // highest slot registered
  std::vector<pollfd> fds;       // [0] the wake-up descriptor
  std::vector<uint32_t> ids;     // port id of fds[i]
  nfds_t nCount = 0;             // entries of fds in the current set
};

void* Create(int wakeFd) {
  auto* s = new (std::nothrow) PollState();
  if (!s) return nullptr;
  try {
    s->fds.resize(NPC_D_NETCOM_MAX_SOCKET_NUM + 1);
    s->ids.resize(NPC_D_NETCOM_MAX_SOCKET_NUM + 1);
  } catch (...) {
    delete s;
    return nullptr;
  }
  s->iWakeFd = wakeFd;
  return s;
}

void Destroy(void* state) { delete static_cast<PollState*>(state); }

int Set(void* state, int slot, int fd, uint32_t portId, short events) {
  auto* s = static_cast<PollState*>(state);
  if (slot < 0 || slot >= NPC_D_NETCOM_MAX_SOCKET_NUM) return 0;
  s->entries[slot] = Entry{true, fd, portId, events};
  if (slot > s->iHighest) s->iHighest = slot;
  return 1;
}

void Remove(void* state, int slot, int) {
  auto* s = static_cast<PollState*>(state);
  if (slot < 0 || slot >= NPC_D_NETCOM_MAX_SOCKET_NUM) return;
  s->entries[slot] = Entry{};
  while (s->iHighest >= 0 && !s->entries[s->iHighest].bUsed) --s->iHighest;
}

void Prepare(void* state) {
  auto* s = static_cast<PollState*>(state);
  s->fds[0] = pollfd{s->iWakeFd, POLLIN, 0};
  nfds_t n = 1;
  for (int i = 0; i <= s->iHighest; ++i) {
    const Entry& e = s->entries[i];
    if (!e.bUsed) continue;
    s->fds[n] = pollfd{e.iFd, e.sEvents, 0};
    s->ids[n] = e.dwPortId;
    ++n;
  }
  s->nCount = n;
}

int Wait(void* state, int waitMs) {
  auto* s = static_cast<PollState*>(state);
  return NPC_F_NET_SYSCALL_Get()->pfPoll(s->fds.data(), s->nCount, waitMs);
}

int Collect(void* state, NPC_S_NETCOM_READY* out, int cap, bool* woke) {
  auto* s = static_cast<PollState*>(state);
  *woke = s->fds[0].revents != 0;
  int n = 0;
  for (nfds_t i = 1; i < s->nCount && n < cap; ++i) {
    if (s->fds[i].revents) out[n++] = NPC_S_NETCOM_READY{s->ids[i], s->fds[i].revents};
  }
  return n;
}

const NPC_S_NETCOM_BACKEND kPoll = {NPC_D_NETCOM_BACKEND_POLL, "poll", Create, Destroy, Set, Set,
                                    Remove, Prepare, Wait, Collect};

}  // namespace

const NPC_S_NETCOM_BACKEND* NPC_F_NETCOM_PR_PollBackend() { return &kPoll; }
