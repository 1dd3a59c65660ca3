// The socket layer (see sys_socket.h): address texts and families, descriptors, connects
// judged by SO_ERROR, chunked sends, waits with poll(), resolution and the local interface
// tables. Every system call goes through the seam of net/syscall.h.
#include "net/sys_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/broadcast_addr.h"
#include "net/syscall.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

// Every system call in this file goes through the table this returns, so replacing that table
// reroutes socket, poll, send, resolver and ioctl calls without touching the code below.
const NPC_S_NET_SYSCALL_TABLE& Sys() { return *NPC_F_NET_SYSCALL_Get(); }

// Address family shared by every socket this layer creates and every address text it builds or
// resolves. Only the value itself is shared, so relaxed loads and stores are enough; a change
// affects only sockets created and addresses built after it.
std::atomic<int> g_family{AF_INET};
// Guards g_aiAddr, because a multi-byte text cannot be copied atomically the way g_family can.
std::mutex g_aiAddrMutex;
// Read and written only under g_aiAddrMutex through set_ai_addr and NPC_F_SYS_SOCKET_GetAiAddr;
// nothing else in this file uses it.
char g_aiAddr[256] = "2001:2:0:1baa::";

// Bounded copy of a NUL-terminated text; a null source gives an empty text.
void CopyText(char* dst, int dstLen, const char* src) {
  // A missing or empty destination is left untouched, so every caller may pass optional output
  // buffers.
  if (!dst || dstLen <= 0) return;
  if (!src) src = "";
  NPC_F_TEXT_CopyRaw(dst, static_cast<size_t>(dstLen), src, std::strlen(src));
}

// Writes the text of an error number into errText (may be null).
void SetErrno(char* errText, int errTextLen, int err) {
  if (!errText || errTextLen <= 0) return;
  char tmp[128];
  // The returned pointer is used rather than tmp, because strerror_r in this form may hand back a
  // fixed text instead of filling tmp.
  const char* msg = strerror_r(err, tmp, sizeof tmp);
  CopyText(errText, errTextLen, msg);
}

void SetText(char* errText, int errTextLen, const char* text) { CopyText(errText, errTextLen, text); }

void SetState(int* state, int value) {
  if (state) *state = value;
}

// EINTR is counted with the would-block codes, so an interrupted call is reported as "try again"
// instead of as an error.
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Builds the socket address of an address text and port in the current family. In IPv6 mode
// an IPv4 text becomes its IPv4-mapped address. A null or empty text is the any-address.
bool BuildAddr(const char* text, unsigned short port, sockaddr_storage* ss, socklen_t* len) {
  // Zeroing first leaves sin6_flowinfo, sin6_scope_id and the unused IPv4 padding at 0.
  std::memset(ss, 0, sizeof *ss);
  const bool any = !text || !*text;
  if (g_family.load(std::memory_order_relaxed) == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    *len = sizeof(sockaddr_in6);
    if (any) {
      a6->sin6_addr = in6addr_any;
      return true;
    }
    // A native IPv6 text is taken as is. Otherwise the IPv4 text is tried, and a text that is
    // neither makes the function fail.
    if (inet_pton(AF_INET6, text, &a6->sin6_addr) == 1) return true;
    in_addr v4;
    if (inet_pton(AF_INET, text, &v4) != 1) return false;
    unsigned char* b = a6->sin6_addr.s6_addr;
    b[10] = 0xFF;
    b[11] = 0xFF;
    std::memcpy(b + 12, &v4, 4);
    return true;
  }
  auto* a4 = reinterpret_cast<sockaddr_in*>(ss);
  a4->sin_family = AF_INET;
  a4->sin_port = htons(port);
  *len = sizeof(sockaddr_in);
  if (any) {
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // In IPv4 mode an IPv6 text fails here, so callers treat it as a bad address.
  return inet_pton(AF_INET, text, &a4->sin_addr) == 1;
}

// The text and port of a socket address; IPv4-mapped IPv6 addresses give their dotted text.
void AddrToText(const sockaddr_storage& ss, char* out, int outLen, unsigned short* port) {
  // Any other family leaves this text empty and the port 0, so the caller gets "" and port 0
  // rather than garbage.
  char text[INET6_ADDRSTRLEN] = "";
  unsigned short p = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a4->sin_addr, text, sizeof text);
    p = ntohs(a4->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      // The last four bytes of a mapped address hold the IPv4 address, so a peer reached through a
      // mapped address shows as dotted text, the same as in IPv4 mode.
      inet_ntop(AF_INET, a6->sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    }
    p = ntohs(a6->sin6_port);
  }
  CopyText(out, outLen, text);
  if (port) *port = p;
}

// Waits up to waitMs for the events on one descriptor: 1 ready (revents filled), 0 time-out,
// -1 poll failed.
int WaitFor(int sock, short events, int waitMs, short* revents) {
  pollfd p{sock, events, 0};
  // A negative wait becomes 0, which polls once without blocking instead of waiting forever.
  int r = Sys().pfPoll(&p, 1, waitMs < 0 ? 0 : waitMs);
  // An interrupted poll is reported as a time-out, so callers never see EINTR as a failure.
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (revents) *revents = p.revents;
  return 1;
}

int SetIntOpt(int sock, int level, int name, int value) {
  // Returns 1 on success and 0 otherwise, without any call for a negative descriptor, so the
  // option setters above share one result convention.
  if (sock < 0) return 0;
  return Sys().pfSetSockOpt(sock, level, name, &value, sizeof value) == 0 ? 1 : 0;
}

}  // namespace

// --- Process-wide settings ------------------------------------------------------------------

void set_ai_family(int family) {
  // Any other value is ignored, so the family is always AF_INET or AF_INET6.
  if (family == AF_INET || family == AF_INET6) g_family.store(family, std::memory_order_relaxed);
}

int NPC_F_SYS_SOCKET_GetAiFamily() { return g_family.load(std::memory_order_relaxed); }

void set_ai_addr(const char* addr) {
  std::lock_guard<std::mutex> lk(g_aiAddrMutex);
  // A null addr stores an empty text (see CopyText).
  CopyText(g_aiAddr, sizeof g_aiAddr, addr);
}

void NPC_F_SYS_SOCKET_GetAiAddr(char* buf, int bufLen) {
  std::lock_guard<std::mutex> lk(g_aiAddrMutex);
  CopyText(buf, bufLen, g_aiAddr);
}

// Every send passes MSG_NOSIGNAL, so the library needs no process-wide SIGPIPE setting: the
// application's signal handling stays its own.
int NPC_F_SYS_SOCKET_InitSocketLib() { return 1; }

void NPC_F_SYS_SOCKET_UninitSocketLib() {}

// --- Descriptors ------------------------------------------------------------------------------

int NPC_F_SYS_SOCKET_Create(int udpFlag) {
  const int family = g_family.load(std::memory_order_relaxed);
  // SOCK_CLOEXEC is set atomically at creation, so no other thread can start a program that
  // inherits the descriptor.
  int sock = Sys().pfSocket(family, (udpFlag ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  // IPv4 texts are reached through mapped addresses in IPv6 mode.
  if (family == AF_INET6) SetIntOpt(sock, IPPROTO_IPV6, IPV6_V6ONLY, 0);
  return sock;
}

void NPC_F_SYS_SOCKET_Close(int sock) {
  // Negative descriptors are ignored, so the -1 that Create and Accept return on failure can be
  // passed here.
  if (sock >= 0) Sys().pfClose(sock);
}

int NPC_F_SYS_SOCKET_BindEx(int sock, const char* addr, unsigned short port, int reuseAddr) {
  if (sock < 0) return 0;
  // SO_REUSEADDR must be set before bind to take effect. If setting it fails, the bind is not
  // attempted.
  if (reuseAddr && !SetIntOpt(sock, SOL_SOCKET, SO_REUSEADDR, 1)) return 0;
  sockaddr_storage ss;
  socklen_t len = 0;
  // A null or empty addr binds the any-address of the current family (see BuildAddr); an
  // unparsable text fails without a bind call.
  if (!BuildAddr(addr, port, &ss, &len)) return 0;
  return Sys().pfBind(sock, reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 1 : 0;
}

int NPC_F_SYS_SOCKET_Bind(int sock, const char* addr, unsigned short port) {
  return NPC_F_SYS_SOCKET_BindEx(sock, addr, port, 1);
}

int NPC_F_SYS_SOCKET_Listen(int sock) {
  if (sock < 0) return 0;
  // The pending-connection queue is fixed at 5.
  return Sys().pfListen(sock, 5) == 0 ? 1 : 0;
}

int NPC_F_SYS_SOCKET_Accept(int sock, char* peerAddr, int peerAddrLen, unsigned short* peerPort) {
  if (sock < 0) return -1;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  int fd = Sys().pfAccept(sock, reinterpret_cast<sockaddr*>(&ss), &len);
  if (fd < 0) return -1;
  // Accepted descriptors are not inherited by programs this process starts.
  int fl = Sys().pfFcntl(fd, F_GETFD, 0);
  // If reading the flags fails, the descriptor is still returned, just without FD_CLOEXEC.
  if (fl >= 0) Sys().pfFcntl(fd, F_SETFD, fl | FD_CLOEXEC);
  // The peer's text and port come from the address that accept filled in, so no separate
  // getpeername call is needed.
  AddrToText(ss, peerAddr, peerAddrLen, peerPort);
  return fd;
}

int NPC_F_SYS_SOCKET_SetBlockMode(int sock, int block) {
  if (sock < 0) return 0;
  int fl = Sys().pfFcntl(sock, F_GETFL, 0);
  if (fl < 0) return 0;
  // Read-modify-write, so all other status flags of the descriptor are kept and only O_NONBLOCK
  // changes.
  fl = block ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
  return Sys().pfFcntl(sock, F_SETFL, fl) == 0 ? 1 : 0;
}

int NPC_F_SYS_SOCKET_SetBroadcastParam(int sock, int on) {
  return SetIntOpt(sock, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

int NPC_F_SYS_SOCKET_SetSendBufSize(int sock, int bytes) {
  return SetIntOpt(sock, SOL_SOCKET, SO_SNDBUF, bytes);
}

int NPC_F_SYS_SOCKET_SetRecvBufSize(int sock, int bytes) {
  return SetIntOpt(sock, SOL_SOCKET, SO_RCVBUF, bytes);
}

// Reads one end's address of the socket through getName (the local or the peer end) as text.
static int SocketAddrText(int sock, int (*getName)(int, sockaddr*, socklen_t*), char* addr, int addrLen,
                          unsigned short* port) {
  if (sock < 0) return 0;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  // getName is getsockname or getpeername through the syscall table; one body serves both ends of
  // the socket.
  if (getName(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  AddrToText(ss, addr, addrLen, port);
  return 1;
}

int NPC_F_SYS_SOCKET_GetSocketLocalAddr(int sock, char* addr, int addrLen, unsigned short* port) {
  return SocketAddrText(sock, Sys().pfGetSockName, addr, addrLen, port);
}

int NPC_F_SYS_SOCKET_GetSocketPeerAddr(int sock, char* addr, int addrLen, unsigned short* port) {
  return SocketAddrText(sock, Sys().pfGetPeerName, addr, addrLen, port);
}

// --- Connects ---------------------------------------------------------------------------------

int NPC_F_SYS_SOCKET_StartConnect(int sock, const char* addr, unsigned short port) {
  // Unlike bind, a connect needs a real target, so a null or empty address is refused here instead
  // of becoming the any-address.
  if (sock < 0 || !addr || !*addr) return 0;
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!BuildAddr(addr, port, &ss, &len)) return 0;
  if (Sys().pfConnect(sock, reinterpret_cast<sockaddr*>(&ss), len) == 0) return 1;
  const int err = errno;
  // On a non-blocking socket EINPROGRESS means the connect has started. EISCONN means it has
  // already finished, so both count as started and the outcome is judged later by
  // NPC_F_SYS_SOCKET_CheckConnectResult.
  return (err == EINPROGRESS || err == EAGAIN || err == EINTR || err == EISCONN) ? 1 : 0;
}

int NPC_F_SYS_SOCKET_Connect(int sock, const char* addr, unsigned short port, int waitMs) {
  if (!NPC_F_SYS_SOCKET_StartConnect(sock, addr, port)) return 0;
  // With no wait the result only means the connect has started, not that it has succeeded.
  if (waitMs <= 0) return 1;
  // CheckConnectResult returns 0 only for a confirmed connect; a time-out (1) and a failure (2)
  // both give 0 here.
  return NPC_F_SYS_SOCKET_CheckConnectResult(sock, waitMs) == 0 ? 1 : 0;
}

// Judges the connect by its pending error. Linux reports a refused connect as readable,
// writable, error and hang-up at once, so readiness alone proves nothing.
int NPC_F_SYS_SOCKET_GetConnectError(int sock, int revents) {
  if (sock < 0) return EBADF;
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call sees 0. If getsockopt fails, errno is
  // returned, or EIO when errno is 0.
  if (Sys().pfGetSockOpt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno ? errno : EIO;
  if (err != 0) return err;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    // The error was already read once; a socket without a peer did not connect.
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    // getpeername succeeds only once the connect has finished, so it tells a finished connect
    // apart from a failed one whose error was already taken.
    if (Sys().pfGetPeerName(sock, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) return ENOTCONN;
  }
  return 0;
}

int NPC_F_SYS_SOCKET_CheckConnectResult(int sock, int waitMs) {
  if (sock < 0) return 2;
  // Without a wait the pending error is checked at once. A connect still in progress has no error
  // yet, so it counts as connected (0) here.
  if (waitMs <= 0) return NPC_F_SYS_SOCKET_GetConnectError(sock, 0) == 0 ? 0 : 2;
  short revents = 0;
  // Writability means the connect has finished either way; GetConnectError then decides which way.
  int r = WaitFor(sock, POLLOUT, waitMs, &revents);
  if (r < 0) return 2;
  // 1 means the connect is still pending after waitMs, so the caller may call again.
  if (r == 0) return 1;
  return NPC_F_SYS_SOCKET_GetConnectError(sock, revents) == 0 ? 0 : 2;
}

// --- TCP send and receive ---------------------------------------------------------------------

int NPC_F_SYS_SOCKET_RecvEx(int sock, char* buf, int len, int* state, int* reason, char* errText, int errTextLen) {
  // The reason stays RECV_ERROR unless a branch below sets a more specific one, and the count
  // stays 0 for every outcome except received data.
  int why = NPC_D_SYS_SOCKET_RECV_ERROR;
  int n = 0;
  if (sock < 0 || !buf || len <= 0) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
  } else {
    ssize_t r = Sys().pfRecv(sock, buf, static_cast<size_t>(len), 0);
    // errno is saved at once, before any state or text writer can change it.
    const int err = errno;
    if (r > 0) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_DONE);
      why = NPC_D_SYS_SOCKET_RECV_DATA;
      n = static_cast<int>(r);
    } else if (r == 0) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_DONE);
      SetText(errText, errTextLen, "NPC_F_SYS_SOCKET_Recv peer close.");
      why = NPC_D_SYS_SOCKET_RECV_PEER_CLOSE;
    } else if (WouldBlock(err)) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_NODATA);
      SetText(errText, errTextLen, "no data.");
      why = NPC_D_SYS_SOCKET_RECV_NODATA;
    } else if (err == ECONNRESET) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
      SetText(errText, errTextLen, "NPC_F_SYS_SOCKET_Recv peer reset.");
      why = NPC_D_SYS_SOCKET_RECV_PEER_RESET;
    } else {
      SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
      SetErrno(errText, errTextLen, err);
    }
  }
  if (reason) *reason = why;
  return n;
}

int NPC_F_SYS_SOCKET_Recv(int sock, char* buf, int len, int* state, char* errText, int errTextLen) {
  return NPC_F_SYS_SOCKET_RecvEx(sock, buf, len, state, nullptr, errText, errTextLen);
}

int NPC_F_SYS_SOCKET_SendEx(int sock, const char* data, int len, int* sent, int* state,
                            char* errText, int errTextLen) {
  if (sent) *sent = 0;
  if (sock < 0 || (!data && len > 0) || len < 0) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
    return 0;
  }
  // An empty send succeeds without a system call.
  if (len == 0) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_DONE);
    return 1;
  }
  ssize_t n = Sys().pfSend(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n == len) {
    if (sent) *sent = len;
    SetState(state, NPC_D_SYS_SOCKET_STATE_DONE);
    return 1;
  }
  // A partial write is reported as WOULDBLOCK with *sent giving the bytes taken, so the caller
  // resends from data + *sent. A zero-byte result for a non-empty buffer lands here too.
  if (n >= 0) {
    if (sent) *sent = static_cast<int>(n);
    SetState(state, NPC_D_SYS_SOCKET_STATE_WOULDBLOCK);
    return 0;
  }
  const int err = errno;
  SetState(state, WouldBlock(err) ? NPC_D_SYS_SOCKET_STATE_WOULDBLOCK : NPC_D_SYS_SOCKET_STATE_ERROR);
  SetErrno(errText, errTextLen, err);
  return 0;
}

int NPC_F_SYS_SOCKET_SendSpecData(int sock, const char* data, int len, int* state, char* errText,
                                  int errTextLen) {
  if (sock < 0 || len < 0 || (!data && len > 0)) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
    return 0;
  }
  int off = 0;
  int st = NPC_D_SYS_SOCKET_STATE_DONE;
  while (off < len) {
    // Each send is capped at NPC_D_SYS_SOCKET_SEND_PIECE bytes; the last piece is whatever is
    // left.
    const int piece = len - off < NPC_D_SYS_SOCKET_SEND_PIECE ? len - off : NPC_D_SYS_SOCKET_SEND_PIECE;
    ssize_t n = Sys().pfSend(sock, data + off, static_cast<size_t>(piece), MSG_NOSIGNAL);
    // A partial send just moves off, and the next iteration resends the rest.
    if (n > 0) {
      off += static_cast<int>(n);
      continue;
    }
    // A zero-byte send or a would-block error stops the loop with WOULDBLOCK; only other errors
    // give ERROR. Either way the bytes already sent are returned in off.
    if (n < 0 && !WouldBlock(errno)) {
      st = NPC_D_SYS_SOCKET_STATE_ERROR;
      SetErrno(errText, errTextLen, errno);
    } else {
      st = NPC_D_SYS_SOCKET_STATE_WOULDBLOCK;
    }
    break;
  }
  SetState(state, st);
  // The return value is the byte count, not a success flag; the state tells whether all bytes went
  // (DONE).
  return off;
}

int NPC_F_SYS_SOCKET_SendSpecDataBuf(int sock, char* buf, int* len, int* state, char* errText,
                                     int errTextLen) {
  if (sock < 0 || !len || *len < 0 || (!buf && *len > 0)) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
    return 0;
  }
  int st = 0;
  const int sent = NPC_F_SYS_SOCKET_SendSpecData(sock, buf, *len, &st, errText, errTextLen);
  // The unsent tail moves to the front of buf so the next call resumes with it. For *len 100 and
  // 60 sent, bytes 60 to 99 become bytes 0 to 39 and *len becomes 40. On a full send there is
  // nothing to move and *len becomes 0.
  if (sent > 0 && sent < *len) std::memmove(buf, buf + sent, static_cast<size_t>(*len - sent));
  *len -= sent;
  SetState(state, st);
  // Returns 1 only when the whole buffer went out; a partial send leaves the remainder in buf for
  // a later call.
  return st == NPC_D_SYS_SOCKET_STATE_DONE ? 1 : 0;
}

int NPC_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(int sock, char* buf, int* len) {
  if (sock < 0 || !len || *len < 0 || (!buf && *len > 0)) return -1;
  const int before = *len;
  int state = 0;
  NPC_F_SYS_SOCKET_SendSpecDataBuf(sock, buf, len, &state, nullptr, 0);
  if (state == NPC_D_SYS_SOCKET_STATE_ERROR) return -1;
  // Gives the number of bytes sent this call, which may be 0 on would-block, or -1 only for a real
  // error; buf and *len hold the unsent rest.
  return before - *len;
}

int NPC_F_SYS_SOCKET_WaitSend(int sock, const char* data, int len, int waitMs, int* state,
                              char* errText, int errTextLen) {
  if (sock < 0 || len < 0 || (!data && len > 0)) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
    return 0;
  }
  int off = 0;
  while (off < len) {
    // The wait applies to each piece, not to the whole send, so a large buffer can take longer
    // than waitMs in total.
    int r = WaitFor(sock, POLLOUT, waitMs, nullptr);
    if (r < 0) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
      SetText(errText, errTextLen, "select error");
      return 0;
    }
    if (r == 0) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_WOULDBLOCK);
      SetText(errText, errTextLen, "time out");
      return 0;
    }
    const int piece = len - off < NPC_D_SYS_SOCKET_SEND_PIECE ? len - off : NPC_D_SYS_SOCKET_SEND_PIECE;
    ssize_t n = Sys().pfSend(sock, data + off, static_cast<size_t>(piece), MSG_NOSIGNAL);
    // A zero-byte send or a would-block error neither advances nor fails; the loop returns to poll
    // and tries the same piece again.
    if (n > 0) {
      off += static_cast<int>(n);
    } else if (n < 0 && !WouldBlock(errno)) {
      SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
      SetErrno(errText, errTextLen, errno);
      return 0;
    }
  }
  SetState(state, NPC_D_SYS_SOCKET_STATE_DONE);
  return 1;
}

int NPC_F_SYS_SOCKET_WaitRecv(int sock, char* buf, int len, int waitMs, int* state, char* errText,
                              int errTextLen) {
  // A non-positive waitMs makes this a single non-blocking poll (see WaitFor).
  int r = WaitFor(sock, POLLIN, waitMs, nullptr);
  if (r < 0) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetText(errText, errTextLen, "select error");
    return 0;
  }
  if (r == 0) {
    SetState(state, 2);
    SetText(errText, errTextLen, "time out");
    return 0;
  }
  // After readiness this is an ordinary receive, so its count and state follow
  // NPC_F_SYS_SOCKET_RecvEx, including peer close.
  return NPC_F_SYS_SOCKET_Recv(sock, buf, len, state, errText, errTextLen);
}

// --- UDP --------------------------------------------------------------------------------------

int NPC_F_SYS_SOCKET_SendUdpSpecData(int sock, const char* addr, unsigned short port,
                                     const char* data, int len, int waitFlag, int* state,
                                     char* errText, int errTextLen) {
  sockaddr_storage ss;
  socklen_t sl = 0;
  // The target is checked and built once before the loop, and every piece goes to the same
  // address.
  if (sock < 0 || len < 0 || (!data && len > 0) || !addr || !*addr ||
      !BuildAddr(addr, port, &ss, &sl)) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
    return 0;
  }
  int off = 0;
  int st = NPC_D_SYS_SOCKET_STATE_DONE;
  while (off < len) {
    const int piece = len - off < NPC_D_SYS_SOCKET_SEND_PIECE ? len - off : NPC_D_SYS_SOCKET_SEND_PIECE;
    // When waitFlag is set, each datagram waits up to 6 ms for writability. A time-out is ignored
    // and the send is tried anyway.
    if (waitFlag) WaitFor(sock, POLLOUT, 6, nullptr);
    ssize_t n = Sys().pfSendTo(sock, data + off, static_cast<size_t>(piece), MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&ss), sl);
    if (n >= 0) {
      // A successful sendto counts the whole piece as sent, so each piece is one datagram of at
      // most NPC_D_SYS_SOCKET_SEND_PIECE bytes.
      off += piece;
      continue;
    }
    const int err = errno;
    if (WouldBlock(err)) {
      st = NPC_D_SYS_SOCKET_STATE_WOULDBLOCK;
    } else {
      st = NPC_D_SYS_SOCKET_STATE_ERROR;
      SetErrno(errText, errTextLen, err);
    }
    break;
  }
  SetState(state, st);
  return off;
}

int NPC_F_SYS_SOCKET_SendUdpSpecDataBufEx(int sock, const char* addr, unsigned short port,
                                          char* buf, int* len, int waitFlag, int* state,
                                          char* errText, int errTextLen) {
  if (!len || *len < 0 || (!buf && *len > 0)) {
    SetState(state, NPC_D_SYS_SOCKET_STATE_ERROR);
    SetErrno(errText, errTextLen, EINVAL);
    return 0;
  }
  int st = 0;
  const int sent = NPC_F_SYS_SOCKET_SendUdpSpecData(sock, addr, port, buf, *len, waitFlag, &st,
                                                    errText, errTextLen);
  // Same compaction as the TCP buffer variant: unsent datagrams move to the front and *len keeps
  // their size for a retry.
  if (sent > 0 && sent < *len) std::memmove(buf, buf + sent, static_cast<size_t>(*len - sent));
  *len -= sent;
  SetState(state, st);
  return st == NPC_D_SYS_SOCKET_STATE_DONE ? 1 : 0;
}

int NPC_F_SYS_SOCKET_SendUdpSpecDataBuf(int sock, const char* addr, unsigned short port, char* buf,
                                        int* len, int* state, char* errText, int errTextLen) {
  return NPC_F_SYS_SOCKET_SendUdpSpecDataBufEx(sock, addr, port, buf, len, 0, state, errText,
                                               errTextLen);
}

int NPC_F_SYS_SOCKET_UdpSendData_SendSpecDataBuf(int sock, const char* addr, unsigned short port,
                                                 char* buf, int* len) {
  // Returns the bytes sent this call or -1 on a real error. Invalid arguments also set the ERROR
  // state below, so they give -1 as well.
  if (!len || *len < 0) return -1;
  const int before = *len;
  int state = 0;
  NPC_F_SYS_SOCKET_SendUdpSpecDataBufEx(sock, addr, port, buf, len, 0, &state, nullptr, 0);
  if (state == NPC_D_SYS_SOCKET_STATE_ERROR) return -1;
  return before - *len;
}

int NPC_F_SYS_SOCKET_SendTo(int sock, const char* addr, unsigned short port, const char* data,
                            int len) {
  sockaddr_storage ss;
  socklen_t sl = 0;
  if (sock < 0 || len < 0 || (!data && len > 0) || !addr || !*addr ||
      !BuildAddr(addr, port, &ss, &sl))
    return -1;
  ssize_t n = Sys().pfSendTo(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&ss), sl);
  // The whole buffer goes as one datagram, with no piece cap, unlike
  // NPC_F_SYS_SOCKET_SendUdpSpecData.
  return n < 0 ? -1 : static_cast<int>(n);
}

int NPC_F_SYS_SOCKET_SendTo_WaitSend(int sock, const char* addr, unsigned short port,
                                     const char* data, int len, int waitMs) {
  if (sock < 0) return -1;
  // Both a time-out and a poll failure give -1, so the caller cannot tell them apart.
  if (WaitFor(sock, POLLOUT, waitMs, nullptr) != 1) return -1;
  return NPC_F_SYS_SOCKET_SendTo(sock, addr, port, data, len);
}

int NPC_F_SYS_SOCKET_RecvFrom(int sock, char* buf, int len, char* peerAddr, int peerAddrLen,
                              unsigned short* peerPort) {
  if (sock < 0 || !buf || len <= 0) return -1;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t sl = sizeof ss;
  ssize_t n = Sys().pfRecvFrom(sock, buf, static_cast<size_t>(len), 0,
                               reinterpret_cast<sockaddr*>(&ss), &sl);
  if (n < 0) return -1;
  char text[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
  AddrToText(ss, text, sizeof text, peerPort);
  // In IPv6 mode the peer text is passed through NPC_F_SYS_SOCKET_GetIPV4. Dotted text from a
  // mapped peer goes through unchanged, and a colon text has its last two groups turned into
  // dotted form. If GetIPV4 cannot convert, v4 is left empty.
  if (g_family.load(std::memory_order_relaxed) == AF_INET6) {
    char v4[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
    NPC_F_SYS_SOCKET_GetIPV4(text, v4, sizeof v4);
    CopyText(peerAddr, peerAddrLen, v4);
  } else {
    CopyText(peerAddr, peerAddrLen, text);
  }
  return static_cast<int>(n);
}

int NPC_F_SYS_SOCKET_RecvFrom_WaitRecv(int sock, char* buf, int len, char* peerAddr,
                                       int peerAddrLen, unsigned short* peerPort, int waitMs) {
  if (sock < 0) return -1;
  // Any result other than ready, whether a time-out or a poll failure, gives -1 without reading.
  if (WaitFor(sock, POLLIN, waitMs, nullptr) != 1) return -1;
  return NPC_F_SYS_SOCKET_RecvFrom(sock, buf, len, peerAddr, peerAddrLen, peerPort);
}

int NPC_F_SYS_SOCKET_SendBroadcastMsg(unsigned short port, const char* data, int len) {
  if (len < 0 || (!data && len > 0)) return 0;
  // Broadcast exists only in IPv4, whatever the layer's family.
  int sock = Sys().pfSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 0;
  // Both options must be set before the socket is used. The && skips SO_REUSEADDR if SO_BROADCAST
  // fails.
  int ok = SetIntOpt(sock, SOL_SOCKET, SO_BROADCAST, 1) && SetIntOpt(sock, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding to port 0 lets the system pick the source port; only the destination uses the given
  // port.
  if (ok) ok = Sys().pfBind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok) {
    a.sin_port = htons(port);
    // The broadcast address value comes from NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue in host
    // order, hence the htonl.
    a.sin_addr.s_addr = htonl(NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue());
    // Success means the whole message went out in one datagram.
    ok = Sys().pfSendTo(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&a), sizeof a) == len;
  }
  // The socket lives only for this one message and is closed on every path after it was created.
  Sys().pfClose(sock);
  return ok ? 1 : 0;
}

// --- Address texts ----------------------------------------------------------------------------

int NPC_F_SYS_SOCKET_Ipv6(const char* addr) {
  if (!addr) return 0;
  int colons = 0;
  for (const char* p = addr; *p; ++p)
    if (*p == ':') ++colons;
  // Two or more colons mean IPv6. A single colon, as in "host:80", does not, and neither does a
  // dotted IPv4 text.
  return colons > 1 ? 1 : 0;
}

int NPC_F_SYS_SOCKET_CheckIpaddr(const char* addr) {
  if (!addr || !*addr) return 0;
  // Only the colon count is checked, so any text with two or more colons is accepted without
  // further parsing.
  if (NPC_F_SYS_SOCKET_Ipv6(addr)) return 1;
  // Dotted IPv4 text is valid in both families: IPv6 mode reaches it through mapped addresses.
  in_addr v4;
  return inet_pton(AF_INET, addr, &v4) == 1 ? 1 : 0;
}

int NPC_F_SYS_SOCKET_GetIPV6(const char* in, char* out, int outLen) {
  if (!in || !out || outLen <= 0) return 0;
  // The text is copied unchanged; no conversion takes place.
  CopyText(out, outLen, in);
  return 1;
}

namespace {

// Reads one group of 1 to 4 hexadecimal digits [b, e); an empty group (from "::") is 0.
bool ParseHexGroup(const char* b, const char* e, unsigned* value) {
  // Groups longer than four digits would not fit in 16 bits and are refused. An empty range leaves
  // v at 0.
  if (e - b > 4) return false;
  unsigned v = 0;
  for (const char* p = b; p < e; ++p) {
    const char c = *p;
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * 16 + d;
  }
  *value = v;
  return true;
}

}  // namespace

int NPC_F_SYS_SOCKET_GetIPV4(const char* in, char* out, int outLen) {
  if (!in || !out || outLen <= 0) return 0;
  // Output is emptied first, so every failing return leaves an empty text.
  out[0] = '\0';
  if (!NPC_F_SYS_SOCKET_Ipv6(in)) {
    // A text with at most one colon is taken as IPv4 already and copied without checking.
    CopyText(out, outLen, in);
    return 1;
  }
  // A zone suffix ("fe80::1%eth0") is not part of the address.
  const char* end = std::strchr(in, '%');
  if (!end) end = in + std::strlen(in);
  const char* lastColon = nullptr;
  for (const char* p = in; p < end; ++p)
    if (*p == ':') lastColon = p;
  if (!lastColon) return 0;
  // An IPv4-mapped or -compatible text ends in dotted form: that part is the address.
  if (std::memchr(lastColon + 1, '.', static_cast<size_t>(end - lastColon - 1))) {
    char dotted[NPC_D_SYS_SOCKET_IPV4_TEXT_LEN];
    const size_t n = static_cast<size_t>(end - lastColon - 1);
    // Too long to be dotted IPv4, so the text is refused rather than truncated.
    if (n >= sizeof dotted) return 0;
    std::memcpy(dotted, lastColon + 1, n);
    dotted[n] = '\0';
    in_addr v4;
    if (inet_pton(AF_INET, dotted, &v4) != 1) return 0;
    CopyText(out, outLen, dotted);
    return 1;
  }
  const char* prevColon = nullptr;
  for (const char* p = in; p < lastColon; ++p)
    if (*p == ':') prevColon = p;
  // A single colon before the last one is required to find the start of the second-to-last group.
  if (!prevColon) return 0;
  unsigned hi = 0, lo = 0;
  if (!ParseHexGroup(prevColon + 1, lastColon, &hi) || !ParseHexGroup(lastColon + 1, end, &lo))
    return 0;
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u", (hi >> 8) & 0xFFu, hi & 0xFFu, (lo >> 8) & 0xFFu,
           lo & 0xFFu);
  CopyText(out, outLen, text);
  return 1;
}

// --- Resolution and local tables ----------------------------------------------------------------

namespace {

// Resolves host into address texts (at most 15 characters each, longer ones skipped):
// 0 done, 2 resolver error, 4 no result.
int Resolve(const char* host, std::vector<std::string>* out) {
  addrinfo hints{};
  // In IPv6 mode both families are accepted, since IPv4 results are reached through mapped
  // addresses; in IPv4 mode only IPv4 results are asked for.
  hints.ai_family = g_family.load(std::memory_order_relaxed) == AF_INET6 ? AF_UNSPEC : AF_INET;
  // Restricting to one socket type avoids getting each address once per protocol.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // On failure res is not set, so there is nothing to free.
  if (Sys().pfGetAddrInfo(host, nullptr, &hints, &res) != 0) return 2;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (!ai->ai_addr || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)) continue;
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    // The copy is clamped to the storage size, so an unexpectedly long ai_addrlen cannot overrun
    // ss.
    std::memcpy(&ss, ai->ai_addr,
                ai->ai_addrlen < sizeof ss ? ai->ai_addrlen : sizeof ss);
    char text[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
    AddrToText(ss, text, sizeof text, nullptr);
    if (!text[0] || std::strlen(text) >= sizeof(NPC_S_SYS_IPADDR::sIpaddr)) continue;
    bool seen = false;
    // Order of first appearance is kept and duplicates are dropped, so front() is the resolver's
    // first distinct answer.
    for (const auto& s : *out) seen = seen || s == text;
    if (!seen) out->emplace_back(text);
  }
  if (res) Sys().pfFreeAddrInfo(res);
  return out->empty() ? 4 : 0;
}

// Reads the interface list into a 512-byte buffer: the number of entries, or -1.
int ReadInterfaceList(int sock, ifreq* reqs, int maxReqs) {
  ifconf conf{};
  // ifc_len goes in as the buffer size in bytes and comes back as the bytes actually filled.
  conf.ifc_len = static_cast<int>(sizeof(ifreq)) * maxReqs;
  conf.ifc_req = reqs;
  if (Sys().pfIoctl(sock, SIOCGIFCONF, &conf) != 0) return -1;
  int n = conf.ifc_len / static_cast<int>(sizeof(ifreq));
  // The clamp keeps the count within reqs even if the reported length is larger.
  return n > maxReqs ? maxReqs : n;
}

// Number of whole ifreq entries that fit in 512 bytes; the buffer sizes below are based on it.
constexpr int kIfReqMax = 512 / static_cast<int>(sizeof(ifreq));

}  // namespace

int NPC_F_SYS_SOCKET_GetNetIpAddr(const char* host, char* out, int outLen) {
  if (!host || !*host || !out || outLen <= 0) return 0;
  // A literal address skips the resolver and is copied back unchanged.
  if (NPC_F_SYS_SOCKET_CheckIpaddr(host)) {
    CopyText(out, outLen, host);
    return 1;
  }
  std::vector<std::string> addrs;
  if (Resolve(host, &addrs) != 0) return 0;
  // front() is only reached after Resolve returned 0, which it does only with a non-empty list.
  CopyText(out, outLen, addrs.front().c_str());
  return 1;
}

int NPC_F_SYS_SOCKET_GetRandomNetIpAddr(const char* host, char* out, int outLen) {
  // Codes follow Resolve: 0 done, 2 bad arguments or resolver error, 4 no result.
  if (!host || !*host || !out || outLen <= 0) return 2;
  if (NPC_F_SYS_SOCKET_CheckIpaddr(host)) {
    CopyText(out, outLen, host);
    return 0;
  }
  std::vector<std::string> addrs;
  const int r = Resolve(host, &addrs);
  if (r != 0) return r;
  // The list is non-empty here because Resolve returned 0, so addrs.size() is at least 1 when
  // passed to NPC_F_SYS_RANDOM_Below.
  const uint32_t pick = NPC_F_SYS_RANDOM_Below(static_cast<uint32_t>(addrs.size()));
  CopyText(out, outLen, addrs[pick].c_str());
  return 0;
}

int NPC_F_SYS_SOCKET_GetDomainIpAddrTable(const char* host, NPC_S_SYS_IPADDR** table, int* count) {
  // Return codes: 99 bad arguments, 2 or 4 from Resolve, 5 out of memory, 0 done. The outputs are
  // cleared right after the check, so every failure leaves a null table and a zero count.
  if (!host || !*host || !table || !count) return 99;
  *table = nullptr;
  *count = 0;
  std::vector<std::string> addrs;
  if (NPC_F_SYS_SOCKET_CheckIpaddr(host)) {
    addrs.emplace_back(host);
  } else {
    const int r = Resolve(host, &addrs);
    if (r != 0) return r;
  }
  // calloc zero-fills each entry, so each text ends in NUL even before the copy. The caller owns
  // the table and must free it through NPC_F_SYS_SOCKET_ReleaseIpAddrTable, which uses the
  // matching free.
  auto* t = static_cast<NPC_S_SYS_IPADDR*>(std::calloc(addrs.size(), sizeof(NPC_S_SYS_IPADDR)));
  if (!t) return 5;
  for (size_t i = 0; i < addrs.size(); ++i) CopyText(t[i].sIpaddr, sizeof t[i].sIpaddr, addrs[i].c_str());
  *table = t;
  *count = static_cast<int>(addrs.size());
  return 0;
}

// std::free accepts null, so a table from a failed query can be passed here too.
void NPC_F_SYS_SOCKET_ReleaseIpAddrTable(NPC_S_SYS_IPADDR* table) { std::free(table); }

int NPC_F_SYS_SOCKET_QueryLocalIpaddrTable(NPC_S_SYS_IPADDR_TABLE* table) {
  if (!table) return 2;
  // The table is zeroed first, so every return, including failures, leaves iIpaddrNum at 0 or at
  // the count found.
  std::memset(table, 0, sizeof *table);
  int sock = Sys().pfSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 2;
  ifreq reqs[kIfReqMax];
  std::memset(reqs, 0, sizeof reqs);
  const int n = ReadInterfaceList(sock, reqs, kIfReqMax);
  // The socket serves only the SIOCGIFCONF ioctl, so it is closed before the list is walked.
  Sys().pfClose(sock);
  if (n < 0) return 3;
  // The loop stops once NPC_D_SYS_SOCKET_LOCAL_IPADDR_MAX entries are stored; further interfaces
  // are dropped.
  for (int i = 0; i < n && table->iIpaddrNum < NPC_D_SYS_SOCKET_LOCAL_IPADDR_MAX; ++i) {
    if (reqs[i].ifr_addr.sa_family != AF_INET) continue;
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(&reqs[i].ifr_addr);
    char text[NPC_D_SYS_SOCKET_IPV4_TEXT_LEN];
    if (!inet_ntop(AF_INET, &a4->sin_addr, text, sizeof text)) continue;
    if (std::strcmp(text, "127.0.0.1") == 0) continue;
    CopyText(table->tIpaddr[table->iIpaddrNum].sIpaddr, sizeof table->tIpaddr[0].sIpaddr, text);
    ++table->iIpaddrNum;
  }
  return 0;
}

int NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr(const char* addr, char* mac, int macLen) {
  // 18 bytes fit "XX-XX-XX-XX-XX-XX" (17 characters) plus its NUL. Return codes: 1 bad arguments,
  // 2 no socket, 3 no interface list, 4 hardware query failed, 0 otherwise.
  if (!addr || !*addr || !mac || macLen < 18) return 1;
  mac[0] = '\0';
  in_addr want;
  if (inet_pton(AF_INET, addr, &want) != 1) return 1;
  int sock = Sys().pfSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 2;
  ifreq reqs[kIfReqMax];
  std::memset(reqs, 0, sizeof reqs);
  // Unlike the table query, the socket stays open, because the hardware address ioctl below needs
  // it too.
  const int n = ReadInterfaceList(sock, reqs, kIfReqMax);
  if (n < 0) {
    Sys().pfClose(sock);
    return 3;
  }
  // The result stays 0 even when no interface has the address; then mac remains empty, so callers
  // must also check mac.
  int result = 0;
  for (int i = 0; i < n; ++i) {
    if (reqs[i].ifr_addr.sa_family != AF_INET) continue;
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(&reqs[i].ifr_addr);
    // Both sides are in network order, so they compare directly.
    if (a4->sin_addr.s_addr != want.s_addr) continue;
    ifreq hw;
    std::memset(&hw, 0, sizeof hw);
    std::memcpy(hw.ifr_name, reqs[i].ifr_name, sizeof hw.ifr_name);
    // Forced termination keeps the name a valid C string whatever the copied bytes held.
    hw.ifr_name[sizeof hw.ifr_name - 1] = '\0';
    if (Sys().pfIoctl(sock, SIOCGIFHWADDR, &hw) != 0) {
      result = 4;
      break;
    }
    // The first six bytes of the hardware address are printed as upper-case hex pairs joined by
    // '-'.
    const auto* b = reinterpret_cast<const unsigned char*>(hw.ifr_hwaddr.sa_data);
    snprintf(mac, static_cast<size_t>(macLen), "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", b[0], b[1],
             b[2], b[3], b[4], b[5]);
    // Only the first interface with the address is used.
    break;
  }
  Sys().pfClose(sock);
  return result;
}
