// The relay under the fake clock, in process: the connection tables with a thread-less socket
// engine, a logged-in UST link record, and the test playing the UST server (its answers go in
// through the link's entry) and the transfer server (a loopback TCP listener it reads and writes
// with its own reading of the wire layouts).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/conn_harness.h"
#include "conn/nxtp_conn.h"
#include "conn/svc_wire.h"
#include "conn/ust_link.h"
#include "net/netcom.h"
#include "runtime/clock.h"
#include "test_support.h"

namespace {

using conn_test::NetEvent;
using conn_test::NetModule;
using conn_test::PutText;
using conn_test::Svc;
using conn_test::Text;
using korven_test::FakeClock;
using korven_test::LogCapture;
using rb_udp_test::Le16;
using rb_udp_test::Le32;
using rb_udp_test::Put16;
using rb_udp_test::Put32;

constexpr uint32_t kSetup = 0x120001, kTrans = 0x120004, kTcpConnect = 0x120101, kTcpDisconnect = 0x120102,
                   kSendData = 0x120103, kActive = 0x120106, kAttach = 0x160101;
constexpr uint32_t kDevConnId = 0x6161;
constexpr uint32_t kServerValue = 0x7E57;

class Relay : public ::testing::Test {
 public:
  void SetUp() override {
    t = NPC_F_NXTP_CONN_CreateTables();
    net = NPC_F_NETCOM_StartNetServerByNoThread(
        [](void* u, const char* e, int n) { static_cast<Relay*>(u)->netEvents.emplace_back(e, e + n); }, this, 0);
    ASSERT_NE(net, nullptr);
    link.iState = NPC_D_NXTP_UST_STATE_LOGGED_IN;
    strcpy(link.sPublicIpaddr, "10.0.0.1");
    link.usPublicPort = 40001;
    link.iP2pTestTime = 6;
    mod.NPC_F_PVM_InitDevProtocolModule(1009, nullptr, nullptr);
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 8), 0);
    socklen_t al = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
    lport = ntohs(a.sin_port);
  }
  void TearDown() override {
    NPC_F_NXTP_CONN_DestroyTables(t);
    NPC_F_NETCOM_CloseNetServer(net);
    if (sfd >= 0) close(sfd);
    close(lfd);
  }

  NPC_S_NXTP_CONN_CONTEXT ctx() {
    NPC_S_NXTP_CONN_CONTEXT c{};
    c.hNetcom = net;
    c.pUser = this;
    c.qwNowTick = NPC_F_SYS_GetTickCount64();
    c.pfnSendNetDataToProtocol = [](void* u, uint32_t, unsigned char* m, int n) {
      return static_cast<Relay*>(u)->mod.NPC_F_PVM_InputNetData(m, n);
    };
    c.pUstLink = &link;
    c.pfnUstSend = [](void* u, uint32_t f, uint32_t, const void* b, int n) {
      static_cast<Relay*>(u)->ust.push_back(
          {f, std::vector<uint8_t>(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n)});
      return 1;
    };
    c.pfnSendUp = [](void*, uint8_t*, int) {};
    c.iIdleDevP2pConnTimeout = 600;
    return c;
  }

  // One pass of the engine: socket events (waiting up to waitMs), then the timers.
  void pass(int waitMs = 0) {
    NPC_F_NETCOM_DoNetEvent(net, waitMs);
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    std::vector<std::vector<char>> ev;
    ev.swap(netEvents);
    for (const auto& e : ev) NPC_F_NXTP_CONN_DoNetEvent(t, &c, e.data(), static_cast<int>(e.size()));
    NPC_F_NXTP_CONN_DoTimer(t, &c);
    NPC_F_NXTP_CONN_DoSecondTimer(t, &c);
  }
  // Real-time passes until cond holds (at most 3 s).
  bool until(const std::function<bool()>& cond) {
    for (int i = 0; i < 600 && !cond(); ++i) pass(5);
    return cond();
  }
  // Fake time moves on in steps of step ms, a pass after each.
  void advance(int64_t ms, int64_t step = 500) {
    for (int64_t done = 0; done < ms; done += step) {
      clock.advance(std::min(step, ms - done));
      pass();
    }
  }

  void connect(uint32_t protId, const char* devId) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m = conn_test::connectRequest(protId, "127.0.0.1", 9000, devId);
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, reinterpret_cast<unsigned char*>(&m), sizeof m);
  }
  std::vector<NetEvent> finals(uint32_t protId) { return conn_test::connectAnswers(mod.events(), protId, 2); }
  NPC_S_NXTP_CONN_STATS stats() {
    NPC_S_NXTP_CONN_STATS st{};
    NPC_F_NXTP_CONN_GetStats(t, &st);
    return st;
  }

  // The UST server: the set-up answer says relay only; the relay answer names the transfer server.
  void answerSetupRelayOnly() {
    ASSERT_EQ(ust.back().first, kSetup);
    std::vector<uint8_t> b = ust.back().second;
    Put32(&b[328], 0xABCD);
    b[490] = 0x80 | 0x02;
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, kSetup, 1, 1, 0, b.data(), static_cast<uint32_t>(b.size()));
  }
  void answerTrans(int32_t result, const char* ip, uint16_t port, size_t cut = 0) {
    ASSERT_EQ(ust.back().first, kTrans);
    std::vector<uint8_t> b = ust.back().second;
    ASSERT_EQ(b.size(), 252u);
    PutText(b, 228, ip);
    Put16(&b[244], port);
    Put32(&b[248], kServerValue);
    b.resize(b.size() - cut);
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, kTrans, 1, 1, result, b.data(), static_cast<uint32_t>(b.size()));
  }

  // The transfer server's side of the TCP connection.
  bool accept1() {
    return until([&] {
      pollfd p{lfd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        sfd = accept(lfd, nullptr, nullptr);
        fcntl(sfd, F_SETFL, O_NONBLOCK);
      }
      return sfd >= 0;
    });
  }
  // The next whole packet the client wrote (empty when none came within 3 s).
  std::vector<uint8_t> readPacket() {
    std::vector<uint8_t> out;
    until([&] {
      uint8_t b[65536];
      ssize_t n;
      while ((n = recv(sfd, b, sizeof b, 0)) > 0) inbox.insert(inbox.end(), b, b + n);
      return inbox.size() >= 40 && inbox.size() >= Le32(&inbox[4]);
    });
    if (inbox.size() < 40 || inbox.size() < Le32(&inbox[4])) return out;
    out.assign(inbox.begin(), inbox.begin() + Le32(&inbox[4]));
    inbox.erase(inbox.begin(), inbox.begin() + Le32(&inbox[4]));
    return out;
  }
  void devWrite(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(sfd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Runs the flow to state 6 (relay asked), 7 (transfer connect started), 8 (attach sent) or 9.
  void toState(int state, uint32_t protId = 1, const char* devId = "DEV-R") {
    connect(protId, devId);
    answerSetupRelayOnly();
    if (state == 6) return;
    answerTrans(0, "127.0.0.1", lport);
    if (state == 7) return;
    ASSERT_TRUE(accept1());
    attach = readPacket();
    ASSERT_EQ(attach.size(), 240u);
    if (state == 8) return;
    std::vector<uint8_t> body(attach.begin() + 40, attach.end());
    devWrite(Svc(1, kAttach, Le32(&attach[24]), 0, body));
  }
  // From state 9: the device accepts the logical connection that the link just asked for.
  uint32_t acceptLogic(uint32_t protId = 1) {
    std::vector<uint8_t> pk = readPacket();
    EXPECT_EQ(pk.size(), 76u);
    if (pk.size() != 76u) return 0;
    EXPECT_EQ(Le32(&pk[20]), kTcpConnect);
    std::vector<uint8_t> ans(pk.begin() + 40, pk.end());
    Put32(&ans[32], kDevConnId);
    devWrite(Svc(1, kTcpConnect, Le32(&pk[24]), 0, ans));
    until([&] { return !finals(protId).empty(); });
    return Le32(&pk[40]);
  }

  FakeClock clock{7000000};
  LogCapture log;
  NPC_H_NETCOM net = nullptr;
  std::vector<std::vector<char>> netEvents;
  NPC_S_NXTP_CONN_TABLES* t = nullptr;
  NPC_S_NXTP_UST_LINK link{};
  NetModule mod;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ust;
  int lfd = -1, sfd = -1;
  uint16_t lport = 0;
  std::vector<uint8_t> inbox;
  std::vector<uint8_t> attach;
};

// The whole relay: the requests' layouts, the final response in mode 2, STCP_ both ways in
// packets split across reads, the keep-alive echo, a second connection on the established link,
// and the record gone as soon as the transfer connection closes.
TEST_F(Relay, AttachesAndCarriesLogicalConnections) {
  toState(8);
  const std::vector<uint8_t>& tr = ust.back().second;
  EXPECT_EQ(Text(&tr[0], 32), "DEV-R");
  const std::string flag = Text(&tr[160], 64);
  EXPECT_EQ(flag.rfind("DEV-R", 0), 0u);
  const uint32_t sid = Le32(&tr[224]);
  EXPECT_EQ(Le32(&attach[20]), kAttach);
  EXPECT_EQ(Le16(&attach[18]), 0) << "a request";
  EXPECT_EQ(Le32(&attach[36]), 200u);
  EXPECT_EQ(Text(&attach[40], 64), flag);
  EXPECT_EQ(Le32(&attach[40 + 64]), kServerValue) << "the relay answer's server value";
  EXPECT_EQ(Le32(&attach[40 + 68]), sid);
  EXPECT_TRUE(finals(1).empty());

  std::vector<uint8_t> body(attach.begin() + 40, attach.end());
  devWrite(Svc(1, kAttach, Le32(&attach[24]), 0, body));
  const uint32_t logicId = acceptLogic(1);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 0);
  EXPECT_EQ(finals(1)[0].iConnMode, 2) << "relayed";

  // Module to device.
  std::vector<uint8_t> m = conn_test::sendData(1, logicId, {1, 2, 3});
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
  std::vector<uint8_t> pk = readPacket();
  ASSERT_EQ(pk.size(), 59u);
  EXPECT_EQ(Le32(&pk[20]), kSendData);
  EXPECT_EQ(Le32(&pk[40]), kDevConnId);
  EXPECT_EQ(Le32(&pk[44]), logicId);
  EXPECT_EQ(std::vector<uint8_t>(pk.begin() + 56, pk.end()), (std::vector<uint8_t>{1, 2, 3}));

  // Device to module: two 3000-byte packets written a few bytes at a time; one acknowledgement.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> b(16 + 3000, static_cast<uint8_t>(i + 7));
    Put32(&b[0], kDevConnId);
    Put32(&b[4], logicId);
    Put32(&b[8], 3000);
    std::vector<uint8_t> s = Svc(0, kSendData, 0, 0, b);
    stream.insert(stream.end(), s.begin(), s.end());
  }
  for (size_t at = 0; at < stream.size(); at += 1000) {
    devWrite(std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(at + 1000, stream.size())));
    pass(5);
  }
  ASSERT_TRUE(until([&] { return conn_test::received(mod.events(), logicId).size() == 6000; }));
  pk = readPacket();
  ASSERT_EQ(pk.size(), 56u);
  EXPECT_EQ(Le32(&pk[20]), kSendData);
  EXPECT_EQ(Le16(&pk[18]), 1);
  EXPECT_EQ(Le32(&pk[48]), 6000u);

  // The device's keep-alive is echoed.
  devWrite(Svc(0, kActive, 5, 0, std::vector<uint8_t>(32, 0x41)));
  pk = readPacket();
  ASSERT_EQ(pk.size(), 72u);
  EXPECT_EQ(Le32(&pk[20]), kActive);
  EXPECT_EQ(Le16(&pk[18]), 1);

  // A second request joins the established link and asks the device at once.
  connect(2, "DEV-R");
  EXPECT_EQ(ust.size(), 2u) << "no new server request";
  const uint32_t second = acceptLogic(2);
  ASSERT_EQ(finals(2).size(), 1u);
  EXPECT_EQ(finals(2)[0].iConnMode, 2);

  // The transfer server closes: both go at once.
  close(sfd);
  sfd = -1;
  ASSERT_TRUE(until([&] { return stats().iDevConnNum == 0; }));
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
  EXPECT_EQ(conn_test::disconnects(mod.events(), second), 1);
  EXPECT_EQ(stats().iNetPortNum, 0);
}

// What the client sends back on the relay in response to a request carries the request's whole
// transaction key (transaction id and sequence number): the heartbeat and keep-alive echoes, and a
// logical connection's disconnect echo, which goes through the relay's logical-connection send.
TEST_F(Relay, ResponsesCarryTheRequestsWholeTransactionKey) {
  toState(9);
  const uint32_t logicId = acceptLogic(1);
  ASSERT_NE(logicId, 0u);
  std::vector<uint8_t> ids(8);
  Put32(&ids[0], kDevConnId);
  Put32(&ids[4], logicId);
  struct Case {
    const char* what;
    uint32_t func;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"heartbeat echo", 0x000001, {}},
      {"keep-alive echo", kActive, std::vector<uint8_t>(32, 0x41)},
      {"disconnect echo", kTcpDisconnect, ids},
  };
  uint32_t seq = 0x2F31;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seq += 0x101;
    const uint32_t trans = 0x80000000u | (seq * 3);
    devWrite(Svc(0, c.func, trans, 0, c.body, seq));
    const std::vector<uint8_t> pk = readPacket();
    ASSERT_EQ(pk.size(), 40 + c.body.size()) << "the request's body back";
    EXPECT_EQ(Le32(&pk[20]), c.func);
    EXPECT_EQ(Le16(&pk[18]), 1) << "a response";
    EXPECT_EQ(Le32(&pk[24]), trans);
    EXPECT_EQ(Le32(&pk[28]), seq) << "the sequence number, the second half of the key";
  }
}

// Every way states 6 to 8 fail: the waiting connection ends with 1003, the record and its port
// are gone, and the next request for the device starts afresh instead of joining a dead record.
TEST_F(Relay, EveryFailureBeforeEstablishmentEndsWith1003) {
  // Nothing comes: the request ends at 60 s and not before.
  const auto unanswered = [](Relay& r, uint32_t prot) {
    r.advance(59500);
    EXPECT_TRUE(r.finals(prot).empty()) << "not before 60 s";
    r.advance(500);
  };
  struct Case {
    const char* name;
    int state;
    std::function<void(Relay&, uint32_t)> fault;
  } cases[] = {
      {"relay refused", 6, [](Relay& r, uint32_t) { r.answerTrans(9, "127.0.0.1", r.lport); }},
      {"relay never answered", 6, unanswered},
      {"short relay answer, then silence", 6,
       [](Relay& r, uint32_t) {
         r.answerTrans(0, "127.0.0.1", r.lport, 1);
         r.advance(60000);
       }},
      {"no transfer address", 6, [](Relay& r, uint32_t) { r.answerTrans(0, "", 0); }},
      {"transfer connect refused", 6,
       [](Relay& r, uint32_t prot) {
         r.answerTrans(0, "127.0.0.1", korven_test::closedPort());
         r.until([&] { return !r.finals(prot).empty(); });
       }},
      {"attach refused", 8,
       [](Relay& r, uint32_t prot) {
         std::vector<uint8_t> body(r.attach.begin() + 40, r.attach.end());
         r.devWrite(Svc(1, kAttach, 0, 7, body));
         r.until([&] { return !r.finals(prot).empty(); });
       }},
      {"attach never answered", 8, unanswered},
      {"closed while attaching", 8,
       [](Relay& r, uint32_t prot) {
         close(r.sfd);
         r.sfd = -1;
         r.until([&] { return !r.finals(prot).empty(); });
       }},
      {"bad frame head", 8,
       [](Relay& r, uint32_t prot) {
         r.devWrite(std::vector<uint8_t>(48, 0x5A));
         r.until([&] { return !r.finals(prot).empty(); });
       }},
  };
  uint32_t prot = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (sfd >= 0) close(sfd);
    sfd = -1;
    inbox.clear();
    const std::string dev = "DEV-F" + std::to_string(prot);
    toState(c.state, prot, dev.c_str());
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(finals(prot).empty());
    c.fault(*this, prot);
    ASSERT_EQ(finals(prot).size(), 1u);
    EXPECT_EQ(finals(prot)[0].iResult, 1003);
    EXPECT_EQ(stats().iNetPortNum, 0);
    const size_t asked = ust.size();
    connect(prot + 1, dev.c_str());
    ASSERT_EQ(ust.size(), asked + 1);
    EXPECT_EQ(ust.back().first, kSetup) << "a fresh record";
    prot += 2;
  }
}

// An attach wait that nobody waits on any more ends once it is 5 s old: a device that missed the
// relay offer never attaches, and the next request must start a fresh flow instead of joining
// that wait. A younger one stays for the next request to join; the relay request (state 6) keeps
// its 60 s.
TEST_F(Relay, AnAttachWaitWithoutLogicalConnectionsEndsAfterFiveSeconds) {
  for (int state : {6, 8}) {
    SCOPED_TRACE(state);
    if (sfd >= 0) close(sfd);
    sfd = -1;
    inbox.clear();
    const uint32_t prot = 300 + static_cast<uint32_t>(state) * 2;
    const std::string dev = "DEV-W" + std::to_string(state);
    const NPC_S_NXTP_CONN_STATS before = stats();
    toState(state, prot, dev.c_str());
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<NetEvent> progress = conn_test::connectAnswers(mod.events(), prot, 1);
    ASSERT_EQ(progress.size(), 1u);
    NPC_S_PVM_NET_MSG_CONN_IDS ids = conn_test::disconnectRequest(prot, progress[0].dwLogicTcpConnId);
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, reinterpret_cast<unsigned char*>(&ids), sizeof ids);
    advance(4500);
    EXPECT_EQ(stats().iDevConnNum, before.iDevConnNum + 1) << "kept for the next request";
    advance(1000);
    EXPECT_EQ(stats().iDevConnNum, before.iDevConnNum + (state == 8 ? 0 : 1));
    EXPECT_EQ(stats().iNetPortNum, before.iNetPortNum);
    const size_t asked = ust.size();
    connect(prot + 1, dev.c_str());
    if (state == 8) {
      ASSERT_EQ(ust.size(), asked + 1);
      EXPECT_EQ(ust.back().first, kSetup) << "a fresh record";
    } else {
      EXPECT_EQ(ust.size(), asked) << "joined the relay request";
    }
  }
}

// The keep-alive of an established relay: STCP_ACTIVE_MSG every 30 s; an answer is traffic; 120 s
// without any packet from the relay ends the link and its connections.
TEST_F(Relay, SilenceOf120SecondsEndsTheLink) {
  toState(9);
  const uint32_t logicId = acceptLogic(1);
  ASSERT_NE(logicId, 0u);
  advance(30000);
  std::vector<uint8_t> pk = readPacket();
  ASSERT_EQ(pk.size(), 72u);
  EXPECT_EQ(Le32(&pk[20]), kActive);
  EXPECT_EQ(Le16(&pk[18]), 0);
  EXPECT_EQ(pk[40], 0x41);
  devWrite(Svc(1, kActive, Le32(&pk[24]), 0, std::vector<uint8_t>(pk.begin() + 40, pk.end())));
  for (int i = 0; i < 10; ++i) pass(5);
  advance(119500);
  EXPECT_EQ(stats().iDevConnNum, 1) << "the answer counted as traffic";
  advance(500);
  EXPECT_EQ(stats().iDevConnNum, 0);
  EXPECT_TRUE(log.contains("P2P Con KeepAlive Test TimeOut 2."));
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
}

// The server link goes: every relayed record goes with it (established or still asking), a
// peer-to-peer record stays.
TEST_F(Relay, LosingTheServerLinkDropsRelayedRecordsOnly) {
  toState(9, 1, "DEV-R");
  const uint32_t logicId = acceptLogic(1);
  toState(6, 2, "DEV-R2");
  connect(3, "DEV-P");
  EXPECT_EQ(stats().iDevConnNum, 3);
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DropRelayedDevs(t, &c);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
  ASSERT_EQ(finals(2).size(), 1u);
  EXPECT_EQ(finals(2)[0].iResult, 1003);
  EXPECT_TRUE(finals(3).empty());
  EXPECT_EQ(stats().iDevConnNum, 1);
  EXPECT_EQ(stats().iNetPortNum, 0);
}

}  // namespace
