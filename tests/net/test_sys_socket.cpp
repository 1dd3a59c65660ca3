// The socket layer: address texts, connects judged by SO_ERROR, receive states, chunked and
// waiting sends, UDP pieces, the IPv6 family with IPv4-mapped senders, resolution and the
// local interface tables.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/sys_socket.h"
#include "net/syscall.h"
#include "net_test_util.h"

namespace {
// The test's SIGPIPE handler sets this, and it must still be 0 after a send to a closed peer; it
// is a volatile sig_atomic_t because a signal handler writes it.
volatile sig_atomic_t sigpipeSeen = 0;
}  // namespace

namespace {

using namespace net_test;

// --- Address texts ----------------------------------------------------------------------------

struct Ipv4Case {
  // Text given to NPC_F_SYS_SOCKET_GetIPV4.
  const char* in;
  // Expected return: 1 when an address or copied text was written, 0 for malformed IPv6 text.
  int result;
  // Expected buffer contents; the empty string for a 0 result, which proves the buffer's "junk"
  // was cleared.
  const char* out;
};

// Lets gtest name each case in its output by the input text rather than by a dump of the struct's
// bytes.
void PrintTo(const Ipv4Case& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class GetIpv4Test : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(GetIpv4Test, RebuildsTheIpv4Address) {
  const Ipv4Case& c = GetParam();
  // Pre-filled so that a result which writes nothing still fails the string comparison below.
  char out[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN] = "junk";
  EXPECT_EQ(c.result, NPC_F_SYS_SOCKET_GetIPV4(c.in, out, sizeof out));
  EXPECT_STREQ(c.out, out);
}

// Worked example: for "2001:db8::c0a8:0164" the last two groups c0a8 and 0164 give 192.168 and
// 1.100; for "fe80::a:b%eth0" the groups a and b give 0.10 and 0.11, and the scope suffix is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetIpv4Test,
    ::testing::Values(
        // inet_ntop writes mapped addresses in dotted form: the dotted part is the address.
        Ipv4Case{"::ffff:192.168.1.1", 1, "192.168.1.1"},
        Ipv4Case{"::FFFF:10.0.0.254", 1, "10.0.0.254"},
        // Hexadecimal groups: last two digits the lower octet, the digits before the upper.
        Ipv4Case{"::ffff:c0a8:101", 1, "192.168.1.1"},
        Ipv4Case{"2001:db8::c0a8:0164", 1, "192.168.1.100"},
        Ipv4Case{"::1", 1, "0.0.0.1"},
        Ipv4Case{"fe80::a:b%eth0", 1, "0.10.0.11"},
        // Other text is copied.
        Ipv4Case{"172.16.5.4", 1, "172.16.5.4"},
        Ipv4Case{"host.example", 1, "host.example"},
        // Malformed IPv6 text gives nothing rather than a made-up address.
        Ipv4Case{"::12345", 0, ""}, Ipv4Case{"::ffff:999.1.1.1", 0, ""},
        Ipv4Case{"::zz:1", 0, ""}));

// "a:b" counts as neither IPv6 nor valid, so Ipv6 needs a parseable address, not just a colon.
// "1.2.3" and "localhost" are rejected as addresses, and null gives 0 from both functions.
TEST(SocketTextTest, Ipv6AndCheckIpaddr) {
  struct {
    const char* text;
    int ipv6;
    int valid;
  } cases[] = {{"127.0.0.1", 0, 1}, {"::1", 1, 1},           {"fe80::1", 1, 1},
               {"1.2.3", 0, 0},     {"localhost", 0, 0},     {"", 0, 0},
               {"a:b", 0, 0},       {"256.1.1.1", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.ipv6, NPC_F_SYS_SOCKET_Ipv6(c.text)) << c.text;
    EXPECT_EQ(c.valid, NPC_F_SYS_SOCKET_CheckIpaddr(c.text)) << c.text;
  }
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_Ipv6(nullptr));
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_CheckIpaddr(nullptr));
}

// --- Connects ---------------------------------------------------------------------------------

// Both helpers that other layers use for their own connects report a refused connect as a
// failure, and an accepted one as success.
// The library leaves the process's SIGPIPE disposition alone (its sends pass MSG_NOSIGNAL): an
// application's handler stays installed, and a send to a closed peer raises nothing.
TEST(SocketLibTest, InitLeavesTheApplicationsSigpipeHandling) {
  // Holds the earlier disposition so it can be restored at the end and later tests are left as
  // they were.
  struct sigaction old{};
  struct sigaction mine{};
  // A captureless lambda converts to the plain function pointer sa_handler needs.
  mine.sa_handler = [](int) { sigpipeSeen = 1; };
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &mine, &old), 0);
  // Init must succeed without replacing the handler installed just above.
  EXPECT_EQ(NPC_F_SYS_SOCKET_InitSocketLib(), 1);
  struct sigaction now{};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  // Comparing handler pointers proves the library did not install SIG_IGN or a handler of its own.
  EXPECT_EQ(now.sa_handler, mine.sa_handler);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // With the other end closed, a plain send on sv[0] would raise SIGPIPE.
  close(sv[1]);
  int sent = 0, state = 0;
  // The send reports failure through its return and state -2, not through a signal.
  EXPECT_EQ(NPC_F_SYS_SOCKET_SendEx(sv[0], "x", 1, &sent, &state, nullptr, 0), 0);
  EXPECT_EQ(state, -2);
  close(sv[0]);
  // The handler never ran, so the failed send raised no SIGPIPE.
  EXPECT_EQ(sigpipeSeen, 0);
  // Restores the disposition saved at the start.
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(SocketConnectTest, RefusedConnectIsAFailure) {
  unsigned short openPort = 0, refusedPort = 0;
  int listener = ListenTcp(&openPort);
  int refusing = RefusingPort(&refusedPort);
  // A return of 1 from Connect means connected and 0 means failed; CheckConnectResult gives 0 for
  // connected, 2 for failed and 1 for still pending.
  struct {
    unsigned short port;
    int connectResult;  // NPC_F_SYS_SOCKET_Connect with a wait
    int checkResult;    // StartConnect, then CheckConnectResult
  } cases[] = {{openPort, 1, 0}, {refusedPort, 0, 2}};
  for (const auto& c : cases) {
    int s = NPC_F_SYS_SOCKET_Create(0);
    ASSERT_GE(s, 0);
    // Non-blocking mode lets StartConnect return before the outcome is known.
    ASSERT_EQ(1, NPC_F_SYS_SOCKET_SetBlockMode(s, 0));
    EXPECT_EQ(c.connectResult, NPC_F_SYS_SOCKET_Connect(s, "127.0.0.1", c.port, 3000)) << c.port;
    NPC_F_SYS_SOCKET_Close(s);

    s = NPC_F_SYS_SOCKET_Create(0);
    ASSERT_EQ(1, NPC_F_SYS_SOCKET_SetBlockMode(s, 0));
    // This succeeds even for the refusing port, because the refusal only shows up when the result
    // is checked.
    ASSERT_EQ(1, NPC_F_SYS_SOCKET_StartConnect(s, "127.0.0.1", c.port));
    EXPECT_EQ(c.checkResult, NPC_F_SYS_SOCKET_CheckConnectResult(s, 3000)) << c.port;
    NPC_F_SYS_SOCKET_Close(s);
  }
  close(listener);
  close(refusing);
}

// The SO_ERROR value the getsockopt seam reports.
std::atomic<int> g_injectedSoError{0};

// Answers SO_ERROR queries with the injected value and passes every other option to the real
// getsockopt; the length check keeps it from writing past a buffer smaller than an int.
int SoErrorGetSockOpt(int fd, int level, int name, void* value, socklen_t* len) {
  if (level == SOL_SOCKET && name == SO_ERROR && *len >= sizeof(int)) {
    *static_cast<int*>(value) = g_injectedSoError.load();
    *len = sizeof(int);
    return 0;
  }
  return getsockopt(fd, level, name, value, len);
}

// A connect that the kernel reports writable but whose pending error says refused is a
// failure: writability alone proves nothing.
TEST(SocketConnectTest, PendingErrorDecidesEvenWhenWritable) {
  unsigned short port = 0;
  // A real listener, so the kernel connect itself succeeds and the socket turns writable; only the
  // injected SO_ERROR says refused.
  int listener = ListenTcp(&port);
  SyscallOverride seam;
  seam.table().pfGetSockOpt = SoErrorGetSockOpt;
  g_injectedSoError = ECONNREFUSED;
  seam.install();
  int s = NPC_F_SYS_SOCKET_Create(0);
  NPC_F_SYS_SOCKET_SetBlockMode(s, 0);
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_Connect(s, "127.0.0.1", port, 3000));
  // A wait of 0 still yields failure, because the pending error is read rather than waited for.
  EXPECT_EQ(2, NPC_F_SYS_SOCKET_CheckConnectResult(s, 0));
  // GetConnectError hands back the injected errno itself.
  EXPECT_EQ(ECONNREFUSED, NPC_F_SYS_SOCKET_GetConnectError(s, POLLOUT));
  NPC_F_SYS_SOCKET_Close(s);
  close(listener);
}

TEST(SocketConnectTest, ConnectWaitTimesOutOnAHungConnect) {
  // A connect the kernel never finishes: poll reports nothing.
  SyscallOverride seam;
  // Every connect reports EINPROGRESS, so port 9 is never really contacted.
  seam.table().pfConnect = [](int, const sockaddr*, socklen_t) -> int {
    errno = EINPROGRESS;
    return -1;
  };
  // Poll always times out with no events, as for a connect the kernel never completes.
  seam.table().pfPoll = [](pollfd* fds, nfds_t n, int) -> int {
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
    return 0;
  };
  seam.install();
  int s = NPC_F_SYS_SOCKET_Create(0);
  // EINPROGRESS counts as a started connect.
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_StartConnect(s, "127.0.0.1", 9));
  // 1 means still pending after the 50 ms wait.
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_CheckConnectResult(s, 50));
  // The waiting Connect turns the same timeout into failure.
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_Connect(s, "127.0.0.1", 9, 50));
  NPC_F_SYS_SOCKET_Close(s);
}

// --- Receive states ---------------------------------------------------------------------------

class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned short port = 0;
    // The listener is closed once the single connection is accepted.
    int listener = ListenTcp(&port);
    client_ = ConnectTcp(port);
    server_ = AcceptWithin(listener, 2000);
    close(listener);
    ASSERT_GE(client_, 0);
    ASSERT_GE(server_, 0);
    // Only the server end is non-blocking, so a receive with nothing queued returns at once with
    // NODATA instead of blocking.
    ASSERT_EQ(1, NPC_F_SYS_SOCKET_SetBlockMode(server_, 0));
  }
  void TearDown() override {
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
  }
  int client_ = -1;
  int server_ = -1;
};

TEST_F(SocketPairTest, RecvReportsDataNoDataCloseAndReset) {
  char buf[64];
  char err[128];
  int state = 99;
  // No data gives a return of 0, told apart from a peer close only by state and text.
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_Recv(server_, buf, sizeof buf, &state, err, sizeof err));
  EXPECT_EQ(NPC_D_SYS_SOCKET_STATE_NODATA, state);
  EXPECT_STREQ("no data.", err);

  SendAll(client_, "abc");
  EXPECT_EQ(3, NPC_F_SYS_SOCKET_WaitRecv(server_, buf, sizeof buf, 2000, &state, err, sizeof err));
  EXPECT_EQ(0, state);

  // A timed-out wait returns 0 with state 2.
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_WaitRecv(server_, buf, sizeof buf, 10, &state, err, sizeof err));
  EXPECT_EQ(2, state);
  EXPECT_STREQ("time out", err);

  // Half-closing the client sends FIN, so the server reads end of stream.
  shutdown(client_, SHUT_WR);
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_WaitRecv(server_, buf, sizeof buf, 2000, &state, err, sizeof err));
  // A peer close returns 0 with state 0, and only the text marks it as a close.
  EXPECT_EQ(0, state);
  EXPECT_STREQ("NPC_F_SYS_SOCKET_Recv peer close.", err);

  SyscallOverride seam;
  // From here every recv fails with ECONNRESET; the real socket is no longer read.
  seam.table().pfRecv = [](int, void*, size_t, int) -> ssize_t {
    errno = ECONNRESET;
    return -1;
  };
  seam.install();
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_Recv(server_, buf, sizeof buf, &state, err, sizeof err));
  EXPECT_EQ(NPC_D_SYS_SOCKET_STATE_ERROR, state);
  EXPECT_STREQ("NPC_F_SYS_SOCKET_Recv peer reset.", err);
}

// The cause beside the state: a reset is told from another hard error by the reason alone,
// while the state and the text stay what NPC_F_SYS_SOCKET_Recv gives.
std::atomic<ssize_t> g_recvResult{0};
// Errno the scripted recv leaves behind.
std::atomic<int> g_recvErr{0};
// Sets errno before returning, so the library sees the pair a failing recv would give.
ssize_t ScriptedRecv(int, void*, size_t, int) {
  errno = g_recvErr.load();
  return g_recvResult.load();
}

TEST_F(SocketPairTest, RecvExReportsTheCause) {
  struct {
    ssize_t ret;
    int err;
    int state;
    int reason;
    const char* text;
  } cases[] = {
      {5, 0, NPC_D_SYS_SOCKET_STATE_DONE, NPC_D_SYS_SOCKET_RECV_DATA, ""},
      {-1, EAGAIN, NPC_D_SYS_SOCKET_STATE_NODATA, NPC_D_SYS_SOCKET_RECV_NODATA, "no data."},
      {0, 0, NPC_D_SYS_SOCKET_STATE_DONE, NPC_D_SYS_SOCKET_RECV_PEER_CLOSE, "NPC_F_SYS_SOCKET_Recv peer close."},
      {-1, ECONNRESET, NPC_D_SYS_SOCKET_STATE_ERROR, NPC_D_SYS_SOCKET_RECV_PEER_RESET, "NPC_F_SYS_SOCKET_Recv peer reset."},
      {-1, EIO, NPC_D_SYS_SOCKET_STATE_ERROR, NPC_D_SYS_SOCKET_RECV_ERROR, "Input/output error"},
  };
  SyscallOverride seam;
  seam.table().pfRecv = ScriptedRecv;
  seam.install();
  for (const auto& c : cases) {
    // Labels a failure with the reason code of the case.
    SCOPED_TRACE(c.reason);
    g_recvResult = c.ret;
    g_recvErr = c.err;
    char buf[64];
    char err[128] = "";
    int state = 99;
    int reason = 99;
    // Positive results come back as the byte count, everything else as 0; for example 5 gives 5,
    // and both -1 and 0 give 0.
    EXPECT_EQ(c.ret > 0 ? c.ret : 0, NPC_F_SYS_SOCKET_RecvEx(server_, buf, sizeof buf, &state, &reason, err, sizeof err));
    EXPECT_EQ(c.state, state);
    EXPECT_EQ(c.reason, reason);
    EXPECT_STREQ(c.text, err);
    // The plain receive reports the same state and text.
    char err2[128] = "";
    int state2 = 99;
    // Run against the same scripted result, so the two receive functions are compared on equal
    // input.
    NPC_F_SYS_SOCKET_Recv(server_, buf, sizeof buf, &state2, err2, sizeof err2);
    EXPECT_EQ(state, state2);
    EXPECT_STREQ(err, err2);
  }
}

// Every send of the seam takes at most 7 bytes and every third call would block.
std::atomic<int> g_shortSendCalls{0};
// Calls 3, 6, 9 and so on fail with EAGAIN, and the rest pass at most 7 bytes to the real send;
// for example, two calls move 14 bytes before the third would block.
ssize_t ShortSend(int fd, const void* buf, size_t len, int flags) {
  if (++g_shortSendCalls % 3 == 0) {
    errno = EAGAIN;
    return -1;
  }
  return send(fd, buf, len < 7 ? len : 7, flags);
}

TEST_F(SocketPairTest, SendSpecDataBufKeepsTheUnsentRestAtTheFront) {
  SyscallOverride seam;
  seam.table().pfSend = ShortSend;
  // Reset before the seam is installed, so the every-third-call pattern starts fresh for this
  // test.
  g_shortSendCalls = 0;
  seam.install();
  std::string msg;
  // A 26-letter cycle over 500 bytes makes a wrong shift of the remainder show up as a mismatch.
  for (int i = 0; i < 500; ++i) msg += static_cast<char>('a' + i % 26);
  std::vector<char> buf(msg.begin(), msg.end());
  int len = static_cast<int>(buf.size());
  std::string sent;
  int rounds = 0;
  // The round cap stops the loop if the sender ever stops making progress.
  while (len > 0 && rounds++ < 1000) {
    int before = len;
    int state = 0;
    // len goes in as the bytes to send and comes back as the bytes still unsent; a return of 1
    // means all were sent, and otherwise state is WOULDBLOCK.
    int r = NPC_F_SYS_SOCKET_SendSpecDataBuf(server_, buf.data(), &len, &state, nullptr, 0);
    EXPECT_EQ(r == 1 ? 0 : NPC_D_SYS_SOCKET_STATE_WOULDBLOCK, state);
    // The bytes sent by this call start where the unsent tail began, msg.size() - before, and run
    // for before - len bytes.
    sent += msg.substr(msg.size() - static_cast<size_t>(before), static_cast<size_t>(before - len));
    // What is left is exactly the tail of the message, moved to the front.
    EXPECT_EQ(msg.substr(msg.size() - static_cast<size_t>(len)), std::string(buf.data(), static_cast<size_t>(len)));
  }
  EXPECT_EQ(0, len);
  // The client must read all 500 bytes in their original order.
  EXPECT_EQ(msg, ReadUpTo(client_, msg.size(), 2000));
}

TEST_F(SocketPairTest, WaitSendTimesOutOnAPeerThatNeverReads) {
  // 1 MiB per call; since the client never reads, the socket buffers fill within the 64 rounds.
  std::string chunk(1 << 20, 'x');
  int state = 0;
  char err[64];
  int r = 1;
  // The loop stops at the first call that fails.
  for (int i = 0; i < 64 && r == 1; ++i)
    r = NPC_F_SYS_SOCKET_WaitSend(server_, chunk.data(), static_cast<int>(chunk.size()), 100, &state, err, sizeof err);
  // The failing call is a 100 ms timeout, reported as WOULDBLOCK with the text "time out".
  EXPECT_EQ(0, r);
  EXPECT_EQ(NPC_D_SYS_SOCKET_STATE_WOULDBLOCK, state);
  EXPECT_STREQ("time out", err);
}

// --- UDP --------------------------------------------------------------------------------------

TEST(SocketUdpTest, LongMessageLeavesInPiecesOf1460) {
  unsigned short rxPort = 0;
  int rx = BindUdp(&rxPort);
  // Argument 1 gives a datagram socket, where 0 gives the stream sockets used above.
  int tx = NPC_F_SYS_SOCKET_Create(1);
  ASSERT_EQ(1, NPC_F_SYS_SOCKET_BindEx(tx, "127.0.0.1", 0, 0));
  std::vector<char> msg(3000, 'u');
  int len = static_cast<int>(msg.size());
  // A sentinel, so the check below proves the call set state.
  int state = 9;
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_SendUdpSpecDataBuf(tx, "127.0.0.1", rxPort, msg.data(), &len, &state, nullptr, 0));
  // All 3000 bytes are reported as sent.
  EXPECT_EQ(0, len);
  std::vector<int> sizes;
  char buf[4096];
  for (int i = 0; i < 3; ++i) {
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));
    sizes.push_back(static_cast<int>(recv(rx, buf, sizeof buf, 0)));
  }
  // 3000 bytes leave as 1460 + 1460 + 80.
  EXPECT_EQ((std::vector<int>{1460, 1460, 80}), sizes);
  NPC_F_SYS_SOCKET_Close(tx);
  close(rx);
}

TEST(SocketUdpTest, SendToAndRecvFromCarryTheSender) {
  unsigned short rxPort = 0, txPort = 0;
  int rx = NPC_F_SYS_SOCKET_Create(1);
  ASSERT_EQ(1, NPC_F_SYS_SOCKET_BindEx(rx, "127.0.0.1", 0, 0));
  // Null text with zero length asks only for the bound port.
  ASSERT_EQ(1, NPC_F_SYS_SOCKET_GetSocketLocalAddr(rx, nullptr, 0, &rxPort));
  int tx = BindUdp(&txPort);
  // With nothing queued, the 10 ms wait ends in -1 without touching the null buffers.
  EXPECT_EQ(-1, NPC_F_SYS_SOCKET_RecvFrom_WaitRecv(rx, nullptr, 0, nullptr, 0, nullptr, 10));
  EXPECT_EQ(5, NPC_F_SYS_SOCKET_SendTo_WaitSend(tx, "127.0.0.1", rxPort, "hello", 5, 1000));
  char buf[16];
  char peer[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
  unsigned short peerPort = 0;
  EXPECT_EQ(5, NPC_F_SYS_SOCKET_RecvFrom_WaitRecv(rx, buf, sizeof buf, peer, sizeof peer, &peerPort, 2000));
  EXPECT_STREQ("127.0.0.1", peer);
  EXPECT_EQ(txPort, peerPort);
  // Text that is not an address fails with -1.
  EXPECT_EQ(-1, NPC_F_SYS_SOCKET_SendTo(tx, "not an address", rxPort, "x", 1));
  NPC_F_SYS_SOCKET_Close(rx);
  close(tx);
}

// In IPv6 mode sockets are dual-stack: an IPv4 sender arrives as a mapped address and is
// reported in dotted form, and IPv4 texts are reached through mapped addresses.
TEST(SocketUdpTest, Ipv6FamilyReportsMappedSendersAsIpv4) {
  // A process-wide switch that makes the library's sockets IPv6; it is set back to AF_INET at the
  // end so later tests use IPv4.
  set_ai_family(AF_INET6);
  int rx = NPC_F_SYS_SOCKET_Create(1);
  ASSERT_GE(rx, 0);
  unsigned short rxPort = 0;
  // A null address binds the wildcard, which takes IPv4 senders as mapped addresses.
  ASSERT_EQ(1, NPC_F_SYS_SOCKET_BindEx(rx, nullptr, 0, 0));
  ASSERT_EQ(1, NPC_F_SYS_SOCKET_GetSocketLocalAddr(rx, nullptr, 0, &rxPort));
  unsigned short txPort = 0;
  int tx = BindUdp(&txPort);
  // A plain IPv4 destination, so the datagram reaches the IPv6 socket as a mapped sender.
  sockaddr_in to = Loopback(rxPort);
  ASSERT_EQ(3, sendto(tx, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  char buf[16];
  char peer[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
  unsigned short peerPort = 0;
  EXPECT_EQ(3, NPC_F_SYS_SOCKET_RecvFrom_WaitRecv(rx, buf, sizeof buf, peer, sizeof peer, &peerPort, 2000));
  EXPECT_STREQ("127.0.0.1", peer);
  EXPECT_EQ(txPort, peerPort);
  // An IPv4 text sent from the IPv6 socket reaches the IPv4 receiver.
  EXPECT_EQ(2, NPC_F_SYS_SOCKET_SendTo(rx, "127.0.0.1", txPort, "ok", 2));
  pollfd p{tx, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 2000));
  EXPECT_EQ(2, recv(tx, buf, sizeof buf, 0));
  NPC_F_SYS_SOCKET_Close(rx);
  close(tx);
  set_ai_family(AF_INET);
}

// --- Resolution and local tables --------------------------------------------------------------

TEST(SocketResolveTest, AddressTextsResolverErrorsAndBadArguments) {
  NPC_S_SYS_IPADDR* table = nullptr;
  int count = 0;
  // A null name gives 99.
  EXPECT_EQ(99, NPC_F_SYS_SOCKET_GetDomainIpAddrTable(nullptr, &table, &count));
  // 0 is success here, and a literal address yields exactly one entry.
  ASSERT_EQ(0, NPC_F_SYS_SOCKET_GetDomainIpAddrTable("127.0.0.1", &table, &count));
  ASSERT_EQ(1, count);
  EXPECT_STREQ("127.0.0.1", table[0].sIpaddr);
  // The table comes from the library and goes back through its release function.
  NPC_F_SYS_SOCKET_ReleaseIpAddrTable(table);

  char out[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_GetNetIpAddr("127.0.0.1", out, sizeof out));
  EXPECT_STREQ("127.0.0.1", out);

  SyscallOverride seam;
  // From here every resolution fails with EAI_FAIL.
  seam.table().pfGetAddrInfo = [](const char*, const char*, const addrinfo*, addrinfo**) -> int { return EAI_FAIL; };
  seam.install();
  EXPECT_EQ(2, NPC_F_SYS_SOCKET_GetDomainIpAddrTable("device.invalid", &table, &count));
  EXPECT_EQ(2, NPC_F_SYS_SOCKET_GetRandomNetIpAddr("device.invalid", out, sizeof out));
  // GetNetIpAddr uses the opposite convention, 1 for success and 0 for failure, while the two
  // table calls give 0 for success and 2 for a resolver error.
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_GetNetIpAddr("device.invalid", out, sizeof out));
}

TEST(SocketResolveTest, LocalhostResolvesToLoopback) {
  char out[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN];
  // Depends on the host's resolver mapping localhost to the IPv4 loopback.
  ASSERT_EQ(0, NPC_F_SYS_SOCKET_GetRandomNetIpAddr("localhost", out, sizeof out));
  EXPECT_STREQ("127.0.0.1", out);
}

TEST(SocketLocalTableTest, InterfaceAddressesSkipLoopback) {
  NPC_S_SYS_IPADDR_TABLE table;
  ASSERT_EQ(0, NPC_F_SYS_SOCKET_QueryLocalIpaddrTable(&table));
  // The count never goes beyond the fixed capacity of the table.
  EXPECT_LE(table.iIpaddrNum, NPC_D_SYS_SOCKET_LOCAL_IPADDR_MAX);
  for (int i = 0; i < table.iIpaddrNum; ++i) {
    in_addr a;
    // Every entry is dotted IPv4 text, and loopback is never listed.
    EXPECT_EQ(1, inet_pton(AF_INET, table.tIpaddr[i].sIpaddr, &a)) << table.tIpaddr[i].sIpaddr;
    EXPECT_STRNE("127.0.0.1", table.tIpaddr[i].sIpaddr);
  }
}

TEST(SocketLocalTableTest, HardwareAddressOfAnInterfaceAddress) {
  // The "junk" pre-fill shows that a miss empties the buffer.
  char mac[32] = "junk";
  // The loopback interface holds 127.0.0.1 and has an all-zero hardware address.
  ASSERT_EQ(0, NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.1", mac, sizeof mac));
  EXPECT_STREQ("00-00-00-00-00-00", mac);
  // An address no interface holds: done, nothing found.
  EXPECT_EQ(0, NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.2", mac, sizeof mac));
  EXPECT_STREQ("", mac);
  // Four bytes cannot hold "00-00-00-00-00-00" and its terminator, so the call returns 1.
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.1", mac, 4));
}

TEST(SocketLocalTableTest, FailingStepsGiveTheirCodes) {
  NPC_S_SYS_IPADDR_TABLE table;
  char mac[32];
  {
    SyscallOverride seam;
    // A failing socket() gives code 2 from both queries.
    seam.table().pfSocket = [](int, int, int) -> int {
      errno = EMFILE;
      return -1;
    };
    seam.install();
    EXPECT_EQ(2, NPC_F_SYS_SOCKET_QueryLocalIpaddrTable(&table));
    EXPECT_EQ(2, NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.1", mac, sizeof mac));
  }
  {
    SyscallOverride seam;
    // Failing the interface list gives code 3; any other request goes to fd -1 and fails too.
    seam.table().pfIoctl = [](int, unsigned long request, void* arg) -> int {
      if (request == SIOCGIFCONF) {
        errno = EINVAL;
        return -1;
      }
      return ioctl(-1, request, arg);
    };
    seam.install();
    EXPECT_EQ(3, NPC_F_SYS_SOCKET_QueryLocalIpaddrTable(&table));
    EXPECT_EQ(3, NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.1", mac, sizeof mac));
  }
  {
    SyscallOverride seam;
    // Every other request reaches the real ioctl, so the list and address steps succeed and only
    // the hardware lookup fails, giving code 4.
    seam.table().pfIoctl = [](int fd, unsigned long request, void* arg) -> int {
      if (request == SIOCGIFHWADDR) {
        errno = ENODEV;
        return -1;
      }
      return ioctl(fd, request, arg);
    };
    seam.install();
    EXPECT_EQ(4, NPC_F_SYS_SOCKET_QueryAdpMacByIpaddr("127.0.0.1", mac, sizeof mac));
  }
}

}  // namespace
