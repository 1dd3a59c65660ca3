// The listen transport through a running engine: a fake module asks for a local listening port,
// claims what it accepts and echoes through the logical connections; plain loopback clients
// play the peers. Which address a listener is bound to is read back from the kernel's socket
// table (/proc/net/tcp), not from the engine's answer alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conn_harness.h"
#include "test_support.h"

namespace {

using conn_test::Engine;
using conn_test::NetEvent;
using conn_test::NetModule;
using korven_test::LogCapture;

// A blocking loopback client (the peer of an accepted connection).
class Client {
 public:
  explicit Client(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    err_ = connected_ ? 0 : errno;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  int error() const { return err_; }
  void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  // Reads exactly n bytes (empty on time-out or close).
  std::string read(size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) return {};
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  // True when the engine's side closed before the time-out: an orderly close, or a reset when
  // it closed with our bytes still unread.
  bool closedByPeer() {
    char c;
    const ssize_t r = ::recv(fd_, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int err_ = 0;
};

// The local address (as /proc/net/tcp writes it, e.g. "0100007F") of the listening socket on
// port, or "" when none listens there.
std::string listeningAddr(unsigned short port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string sl, local, remote, state;
    ls >> sl >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return local.substr(0, colon);
  }
  return "";
}

NPC_S_PVM_NET_MSG_TCP_LISTEN listenAnswer(const NetEvent& e) {
  NPC_S_PVM_NET_MSG_TCP_LISTEN m{};
  memcpy(&m, e.tRaw.data(), std::min(sizeof m, e.tRaw.size()));
  return m;
}

NPC_S_PVM_NET_MSG_TCP_ACCEPTED acceptedNotice(const NetEvent& e) {
  NPC_S_PVM_NET_MSG_TCP_ACCEPTED m{};
  memcpy(&m, e.tRaw.data(), std::min(sizeof m, e.tRaw.size()));
  return m;
}

std::vector<NetEvent> byCode(const std::vector<NetEvent>& ev, int32_t code) {
  std::vector<NetEvent> out;
  for (const auto& e : ev)
    if (e.iMsgId == code) out.push_back(e);
  return out;
}

// Asks for a listener and waits for its answer.
NPC_S_PVM_NET_MSG_TCP_LISTEN requestListen(NetModule& m, uint32_t protListenId, const char* addr, unsigned short port) {
  NPC_S_PVM_NET_MSG_TCP_LISTEN req;
  NPC_F_PVM_MSG_InitNetTcpListen(&req, protListenId, addr, port);
  m.send(&req, sizeof req);
  NetEvent ans{};
  EXPECT_TRUE(m.waitUntil([&](const std::vector<NetEvent>& ev) {
    for (const auto& e : byCode(ev, NET_TCP_LISTEN))
      if (e.dwProtConnId == protListenId) {
        ans = e;
        return true;
      }
    return false;
  }));
  EXPECT_EQ(ans.iMsgType, NPC_D_PVM_NET_MSG_TYPE_RESPONSE);
  return listenAnswer(ans);
}

// The module's claim of an accepted connection under its own id.
void claim(NetModule& m, const NPC_S_PVM_NET_MSG_TCP_ACCEPTED& notice, uint32_t protConnId) {
  NPC_S_PVM_NET_MSG_TCP_ACCEPTED c = notice;
  c.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  c.dwProtConnId = protConnId;
  m.send(&c, sizeof c);
}

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

// Two clients on one ephemeral 127.0.0.1 listener: each becomes a logical connection of the
// module, bytes sent before the claim arrive once, the module echoes through NET_SEND_DATA, and
// the closes (peer first, module first, then the listener) are each reported exactly once.
TEST(ListenTransport, AcceptsTwoClientsEchoesAndClosesCleanly) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  NetModule& m = engine.module();
  const NPC_S_PVM_NET_MSG_TCP_LISTEN ans = requestListen(m, 0x51, "", 0);
  ASSERT_EQ(ans.tHead.iResult, 0);
  ASSERT_NE(ans.usBindPort, 0);
  ASSERT_NE(ans.dwLogicListenId, 0u);
  EXPECT_STREQ(ans.sBindIpaddr, "127.0.0.1");
  EXPECT_EQ(listeningAddr(ans.usBindPort), "0100007F");

  Client a(ans.usBindPort), b(ans.usBindPort);
  ASSERT_TRUE(a.connected() && b.connected());
  a.send("hello from a");  // before the claim: held, not lost
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_ACCEPTED).size() == 2; }));
  const auto notices = byCode(m.events(), NET_TCP_ACCEPTED);
  uint32_t logic[2];
  for (int i = 0; i < 2; ++i) {
    const auto n = acceptedNotice(notices[i]);
    EXPECT_EQ(n.tHead.iMsgType, NPC_D_PVM_NET_MSG_TYPE_REQUEST);
    EXPECT_EQ(n.dwProtConnId, 0x51u);  // the listener's id until the claim
    EXPECT_EQ(n.dwLogicListenId, ans.dwLogicListenId);
    EXPECT_STREQ(n.sPeerIpaddr, "127.0.0.1");
    EXPECT_EQ(n.usLocalPort, ans.usBindPort);
    logic[i] = n.dwLogicTcpConnId;
    claim(m, n, 0x100 + i);
  }
  ASSERT_NE(logic[0], logic[1]);
  b.send("b speaks");

  // Echo whatever each connection brings, until both clients heard themselves back.
  const std::string want[2] = {"hello from a", "b speaks"};
  // Which logical connection is whose depends on the accept order: find it by the bytes.
  ASSERT_TRUE(m.waitUntil([&](const std::vector<NetEvent>& ev) {
    return conn_test::received(ev, logic[0]).size() + conn_test::received(ev, logic[1]).size() ==
           want[0].size() + want[1].size();
  }));
  for (int i = 0; i < 2; ++i) {
    const std::string got = text(conn_test::received(m.events(), logic[i]));
    ASSERT_TRUE(got == want[0] || got == want[1]) << got;
    m.send(conn_test::sendData(0x100 + i, logic[i], std::vector<uint8_t>(got.begin(), got.end())));
  }
  EXPECT_EQ(a.read(want[0].size()), want[0]);
  EXPECT_EQ(b.read(want[1].size()), want[1]);
  // After the claim the connection's messages carry the module's own id.
  for (const auto& e : byCode(m.events(), NET_SEND_DATA))
    EXPECT_EQ(e.dwProtConnId, e.dwLogicTcpConnId == logic[0] ? 0x100u : 0x101u);

  const int ia = text(conn_test::received(m.events(), logic[0])) == want[0] ? 0 : 1;
  const int ib = 1 - ia;
  // The peer closes a: the module hears it once. The module closes b: the client sees the close.
  a.close();
  ASSERT_TRUE(m.waitUntil([&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, logic[ia]) == 1; }));
  auto dis = conn_test::disconnectRequest(0x100 + ib, logic[ib]);
  m.send(&dis, sizeof dis);
  EXPECT_TRUE(b.closedByPeer());
  ASSERT_TRUE(m.waitUntil([&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, logic[ib]) == 1; }));

  // The listener closes: answered once, and the port takes no more connections.
  NPC_S_PVM_NET_MSG_CONN_IDS close;
  NPC_F_PVM_MSG_InitNetConnIds(&close, NET_TCP_LISTEN_CLOSED, 0x51, ans.dwLogicListenId);
  m.send(&close, sizeof close);
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_LISTEN_CLOSED).size() == 1; }));
  EXPECT_EQ(byCode(m.events(), NET_TCP_LISTEN_CLOSED)[0].iMsgType, NPC_D_PVM_NET_MSG_TYPE_RESPONSE);
  EXPECT_EQ(listeningAddr(ans.usBindPort), "");
  Client late(ans.usBindPort);
  EXPECT_FALSE(late.connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(conn_test::disconnects(m.events(), logic[0]), 1);
  EXPECT_EQ(conn_test::disconnects(m.events(), logic[1]), 1);
  EXPECT_EQ(byCode(m.events(), NET_TCP_ACCEPTED).size(), 2u);
}

// The bind address: 127.0.0.1 unless the module asks for another; only an IPv4 literal is
// taken (no name is looked up), and a refusal is an answer with result 8, not silence.
TEST(ListenTransport, BindsLoopbackUnlessAsked) {
  struct Case {
    const char* ask;
    int32_t result;
    const char* bound;   // answered
    const char* kernel;  // as /proc/net/tcp shows it
  };
  const Case cases[] = {
      {"", 0, "127.0.0.1", "0100007F"},
      {"127.0.0.1", 0, "127.0.0.1", "0100007F"},
      {"0.0.0.0", 0, "0.0.0.0", "00000000"},
      {"localhost", NPC_D_NXTP_CONN_RESULT_SETUP_FAIL, "", ""},
      {"::1", NPC_D_NXTP_CONN_RESULT_SETUP_FAIL, "", ""},
      {"10.255.255.1", NPC_D_NXTP_CONN_RESULT_SETUP_FAIL, "", ""},  // not an address of this host
  };
  Engine engine;
  ASSERT_TRUE(engine.ok());
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    const NPC_S_PVM_NET_MSG_TCP_LISTEN ans = requestListen(engine.module(), id++, c.ask, 0);
    EXPECT_EQ(ans.tHead.iResult, c.result);
    if (c.result != 0) continue;
    EXPECT_STREQ(ans.sBindIpaddr, c.bound);
    EXPECT_EQ(listeningAddr(ans.usBindPort), c.kernel);
  }
}

// A connection the module never claims is not read and is closed after the connect time-out,
// with one NET_TCP_DISCONNECT to the module; its peer sees the close.
TEST(ListenTransport, UnclaimedConnectionClosesAfterTimeOut) {
  LogCapture log;
  korven_test::FakeClock clock;
  Engine engine;
  ASSERT_TRUE(engine.ok());
  NetModule& m = engine.module();
  const NPC_S_PVM_NET_MSG_TCP_LISTEN ans = requestListen(m, 7, "", 0);
  ASSERT_EQ(ans.tHead.iResult, 0);
  Client c(ans.usBindPort);
  ASSERT_TRUE(c.connected());
  c.send("unread");
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_ACCEPTED).size() == 1; }));
  const uint32_t logic = acceptedNotice(byCode(m.events(), NET_TCP_ACCEPTED)[0]).dwLogicTcpConnId;
  clock.advance(NPC_D_NXTP_TCP_CONN_TIMEOUT_MS - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(conn_test::disconnects(m.events(), logic), 0) << "closed before the time-out";
  clock.advance(1000);
  ASSERT_TRUE(m.waitUntil([&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, logic) == 1; }));
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_TRUE(conn_test::received(m.events(), logic).empty()) << "an unclaimed connection's bytes went up";
  EXPECT_EQ(byCode(m.events(), NET_TCP_DISCONNECT)[0].dwProtConnId, 7u);
}

// The module refuses an accepted connection before claiming it: the peer sees the close and the
// module hears it once; a later claim of that connection (a stale id) changes nothing.
TEST(ListenTransport, RefusedConnectionClosesOnceAndCannotBeClaimed) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  NetModule& m = engine.module();
  const NPC_S_PVM_NET_MSG_TCP_LISTEN ans = requestListen(m, 3, "", 0);
  ASSERT_EQ(ans.tHead.iResult, 0);
  Client c(ans.usBindPort);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_ACCEPTED).size() == 1; }));
  const auto notice = acceptedNotice(byCode(m.events(), NET_TCP_ACCEPTED)[0]);
  auto dis = conn_test::disconnectRequest(3, notice.dwLogicTcpConnId);
  m.send(&dis, sizeof dis);
  EXPECT_TRUE(c.closedByPeer());
  ASSERT_TRUE(m.waitUntil(
      [&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, notice.dwLogicTcpConnId) == 1; }));
  claim(m, notice, 0x200);
  m.send(conn_test::sendData(0x200, notice.dwLogicTcpConnId, {'x'}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(conn_test::disconnects(m.events(), notice.dwLogicTcpConnId), 1);
  EXPECT_EQ(m.events().back().iMsgId, NET_TCP_DISCONNECT);  // nothing answered the stale claim or send
}
