// The epoll wait backend of the socket event engine (see netcom_backend.h), for Linux and
// Android. Each socket is registered once, level-triggered, with its port id as the event's
// data; its interest changes only when the engine changes the socket's read or write flag (in
// practice when its send queue fills or runs empty). A wait therefore costs the ready sockets,
// not every socket, which is what lets one engine carry hundreds of camera streams. The wake-up
// descriptor is registered with the data 0, which is never a port id.
#include "net/netcom_backend.h"

#if defined(__linux__)

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "net/netcom.h"
#include "net/syscall.h"

namespace {

constexpr int kMaxEvents = NPC_D_NETCOM_MAX_SOCKET_NUM + 1;

struct EpollState {
  int iEpollFd = -1;
  int iReady = 0;  // entries of events filled by the last wait
  epoll_event events[kMaxEvents];
};

const NPC_S_NET_SYSCALL_TABLE& Sys() { return *NPC_F_NET_SYSCALL_Get(); }

uint32_t ToEpoll(short events) {
  uint32_t e = 0;
  if (events & POLLIN) e |= EPOLLIN;
  if (events & POLLOUT) e |= EPOLLOUT;
  return e;
}

short FromEpoll(uint32_t e) {
  short r = 0;
  if (e & EPOLLIN) r |= POLLIN;
  if (e & EPOLLOUT) r |= POLLOUT;
  if (e & EPOLLERR) r |= POLLERR;
  if (e & EPOLLHUP) r |= POLLHUP;
  return r;
}

void* Create(int wakeFd) {
  auto* s = new (std::nothrow) EpollState();
  if (!s) return nullptr;
  s->iEpollFd = Sys().pfEpollCreate1(EPOLL_CLOEXEC);
  if (s->iEpollFd < 0) {
    delete s;
    return nullptr;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  if (Sys().pfEpollCtl(s->iEpollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
    ::close(s->iEpollFd);
    delete s;
    return nullptr;
  }
  return s;
}

void Destroy(void* state) {
  auto* s = static_cast<EpollState*>(state);
  if (s->iEpollFd >= 0) ::close(s->iEpollFd);
  delete s;
}

int Control(void* state, int op, int fd, uint32_t portId, short events) {
  auto* s = static_cast<EpollState*>(state);
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = portId;
  return Sys().pfEpollCtl(s->iEpollFd, op, fd, &ev) == 0 ? 1 : 0;
}

int Add(void* state, int, int fd, uint32_t portId, short events) {
  return Control(state, EPOLL_CTL_ADD, fd, portId, events);
}

int Modify(void* state, int, int fd, uint32_t portId, short events) {
  return Control(state, EPOLL_CTL_MOD, fd, portId, events);
}

// Dropped before the descriptor is closed, so a descriptor shared with another process (after a
// fork) cannot keep reporting into this set.
void Remove(void* state, int, int fd) {
  auto* s = static_cast<EpollState*>(state);
  epoll_event ev{};
  Sys().pfEpollCtl(s->iEpollFd, EPOLL_CTL_DEL, fd, &ev);
}

void Prepare(void*) {}

int Wait(void* state, int waitMs) {
  auto* s = static_cast<EpollState*>(state);
  s->iReady = 0;
  const int r = Sys().pfEpollWait(s->iEpollFd, s->events, kMaxEvents, waitMs);
  if (r > 0) s->iReady = r;
  return r;
}

// The kernel hands ready sockets in the order they became ready; they are handed on in slot
// order, as the poll backend does, so both backends produce the same events in the same order.
int Collect(void* state, NPC_S_NETCOM_READY* out, int cap, bool* woke) {
  auto* s = static_cast<EpollState*>(state);
  *woke = false;
  int n = 0;
  for (int i = 0; i < s->iReady; ++i) {
    const uint64_t id = s->events[i].data.u64;
    if (id == 0) {
      *woke = true;
      continue;
    }
    if (n < cap) out[n++] = NPC_S_NETCOM_READY{static_cast<uint32_t>(id), FromEpoll(s->events[i].events)};
  }
  std::sort(out, out + n, [](const NPC_S_NETCOM_READY& a, const NPC_S_NETCOM_READY& b) {
    return (a.dwPortId & 0xFFFFu) < (b.dwPortId & 0xFFFFu);
  });
  s->iReady = 0;
  return n;
}

const NPC_S_NETCOM_BACKEND kEpoll = {NPC_D_NETCOM_BACKEND_EPOLL, "epoll", Create, Destroy, Add, Modify,
                                     Remove, Prepare, Wait, Collect};

}  // namespace

const NPC_S_NETCOM_BACKEND* NPC_F_NETCOM_PR_EpollBackend() { return &kEpoll; }

#else

const NPC_S_NETCOM_BACKEND* NPC_F_NETCOM_PR_EpollBackend() { return nullptr; }

#endif
