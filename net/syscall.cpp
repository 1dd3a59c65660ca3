// The default system-call table of the network layer and the atomic pointer to the table in
// use (see syscall.h).
#include "net/syscall.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace {

// fcntl and ioctl are variadic in the C library, so these wrappers give them the fixed shapes that
// the table's pointers need.
int SysFcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int SysIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

// The entries follow the table's field order, and the epoll entries exist only on Linux, matching
// the fields declared only there.
const NPC_S_NET_SYSCALL_TABLE kDefaultTable = {
    ::socket,     ::close,       ::bind,        ::listen,      ::accept,      ::connect,
    ::send,       ::recv,        ::sendto,      ::recvfrom,    ::poll,        ::getsockopt,
    ::setsockopt, ::getsockname, ::getpeername, SysFcntl,      SysIoctl,      ::getaddrinfo,
    ::freeaddrinfo,
#if defined(__linux__)
    ::epoll_create1, ::epoll_ctl,    ::epoll_wait,
#endif
};

// The pointer starts at the default table, so calls work before any install. Release on store and
// acquire on load let a reader see a newly installed table's entries as they were written.
std::atomic<const NPC_S_NET_SYSCALL_TABLE*> g_table{&kDefaultTable};

}  // namespace

const NPC_S_NET_SYSCALL_TABLE* NPC_F_NET_SYSCALL_Default() { return &kDefaultTable; }

const NPC_S_NET_SYSCALL_TABLE* NPC_F_NET_SYSCALL_Get() {
  return g_table.load(std::memory_order_acquire);
}

void NPC_F_NET_SYSCALL_Install(const NPC_S_NET_SYSCALL_TABLE* table) {
  // A null table is replaced by the default, so the pointer is never null.
  g_table.store(table ? table : &kDefaultTable, std::memory_order_release);
}
