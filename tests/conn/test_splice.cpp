// Splices through a running engine: a fake module pairs two connections its listener accepted
// (NET_TCP_SPLICE) and the engine relays their bytes to each other without them reaching the
// module; a pair the engine cannot splice is refused with result 8; when one side ends the
// module hears it and the other side's bytes come up to the module again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conn_harness.h"
#include "test_support.h"

namespace {

using conn_test::Engine;
using conn_test::NetEvent;
using conn_test::NetModule;

int dial(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

std::string readN(int fd, size_t n) {
  std::string out(n, '\0');
  return recv(fd, &out[0], n, MSG_WAITALL) == static_cast<ssize_t>(n) ? out : std::string();
}

std::vector<NetEvent> byCode(const std::vector<NetEvent>& ev, int32_t code) {
  std::vector<NetEvent> out;
  for (const auto& e : ev)
    if (e.iMsgId == code) out.push_back(e);
  return out;
}

// Asks for a splice and returns the engine's answer (-1 when none came).
int32_t splice(NetModule& m, uint32_t logicA, uint32_t logicB) {
  const size_t before = byCode(m.events(), NET_TCP_SPLICE).size();
  NPC_S_PVM_NET_MSG_TCP_SPLICE s{};
  s.tHead = NPC_F_PVM_MSG_NetHead(NET_TCP_SPLICE, NPC_D_PVM_NET_MSG_TYPE_REQUEST, 0);
  s.tHead.iBodyLen = static_cast<int32_t>(sizeof s - sizeof s.tHead);
  s.dwProtConnIdA = 0x100;
  s.dwLogicTcpConnIdA = logicA;
  s.dwProtConnIdB = 0x101;
  s.dwLogicTcpConnIdB = logicB;
  m.send(&s, sizeof s);
  if (!m.waitUntil([&](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_SPLICE).size() > before; }))
    return -1;
  const NetEvent e = byCode(m.events(), NET_TCP_SPLICE)[before];
  EXPECT_EQ(e.iMsgType, NPC_D_PVM_NET_MSG_TYPE_RESPONSE);
  return e.iResult;
}

TEST(Splice, RelaysBothWaysInTheEngineAndRefusesWhatItCannotSplice) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  NetModule& m = engine.module();
  NPC_S_PVM_NET_MSG_TCP_LISTEN req;
  NPC_F_PVM_MSG_InitNetTcpListen(&req, 0x51, "", 0);
  m.send(&req, sizeof req);
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return !byCode(ev, NET_TCP_LISTEN).empty(); }));
  NPC_S_PVM_NET_MSG_TCP_LISTEN ans{};
  memcpy(&ans, byCode(m.events(), NET_TCP_LISTEN)[0].tRaw.data(), sizeof ans);
  ASSERT_EQ(ans.tHead.iResult, 0);

  const int a = dial(ans.usBindPort);
  const int b = dial(ans.usBindPort);
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_ACCEPTED).size() == 2; }));
  uint32_t logic[2];
  for (int i = 0; i < 2; ++i) {
    NPC_S_PVM_NET_MSG_TCP_ACCEPTED n{};
    memcpy(&n, byCode(m.events(), NET_TCP_ACCEPTED)[i].tRaw.data(), sizeof n);
    logic[i] = n.dwLogicTcpConnId;
  }
  // Refused: one connection with itself, an id the engine does not know.
  EXPECT_EQ(splice(m, logic[0], logic[0]), NPC_D_NXTP_CONN_RESULT_SETUP_FAIL);
  EXPECT_EQ(splice(m, logic[0], logic[1] ^ 0x00FF0000u), NPC_D_NXTP_CONN_RESULT_SETUP_FAIL);
  // Spliced before the claim, as a relay does it; then nothing splices either side again.
  ASSERT_EQ(splice(m, logic[0], logic[1]), 0);
  EXPECT_EQ(splice(m, logic[1], logic[0]), NPC_D_NXTP_CONN_RESULT_SETUP_FAIL);
  for (int i = 0; i < 2; ++i) {
    NPC_S_PVM_NET_MSG_TCP_ACCEPTED c{};
    memcpy(&c, byCode(m.events(), NET_TCP_ACCEPTED)[i].tRaw.data(), sizeof c);
    c.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
    c.dwProtConnId = 0x100 + i;
    m.send(&c, sizeof c);
  }
  // Which socket got which connection depends on the accept order; the relay is symmetric.
  ASSERT_EQ(send(a, "ping from a", 11, MSG_NOSIGNAL), 11);
  EXPECT_EQ(readN(b, 11), "ping from a");
  ASSERT_EQ(send(b, "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readN(a, 4), "pong");
  EXPECT_TRUE(byCode(m.events(), NET_SEND_DATA).empty()) << "spliced bytes went up to the module";

  // One side ends: the module hears it, and the other side's bytes come up to it again.
  close(a);
  ASSERT_TRUE(m.waitUntil([](const std::vector<NetEvent>& ev) { return byCode(ev, NET_TCP_DISCONNECT).size() == 1; }));
  const uint32_t gone = byCode(m.events(), NET_TCP_DISCONNECT)[0].dwLogicTcpConnId;
  const uint32_t left = gone == logic[0] ? logic[1] : logic[0];
  ASSERT_EQ(send(b, "alone", 5, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(m.waitUntil([&](const std::vector<NetEvent>& ev) { return conn_test::received(ev, left).size() == 5; }));
  close(b);
}

}  // namespace
