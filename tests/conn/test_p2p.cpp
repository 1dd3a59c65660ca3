// The peer-to-peer transport's flow under the fake clock, in process: the connection tables with
// a reliable UDP module whose peer (the device's module) is joined through the scripted channel
// of rb_udp_pair.h, a logged-in UST link record, and the test playing the server and the device
// with its own reading of the wire layouts (set-up answers, test messages, STCP_ packets). A
// thread-less socket engine and a LAN search module serve the LAN paths (the search table's
// shortcut, the LAN dial of a device that answered on its LAN address), with a TCP listener on
// loopback as the device's TCP port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/conn_harness.h"
#include "conn/lan_search_answer.h"
#include "conn/nxtp_conn.h"
#include "conn/rb_udp_table.h"
#include "conn/svc_wire.h"
#include "conn/ust_link.h"
#include "net/lan_search.h"
#include "net/netcom.h"
#include "net/rb_udp_pair.h"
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
using rb_udp_test::Pair;
using rb_udp_test::Put16;
using rb_udp_test::Put32;

constexpr uint32_t kSetup = 0x120001, kTest = 0x120002, kClose = 0x120003, kTcpConnect = 0x120101,
                   kTcpDisconnect = 0x120102, kSendData = 0x120103;
constexpr uint32_t kDevConnId = 0x5151;

// A TCP listener on loopback: the device's TCP port for the LAN paths.
struct Listener {
  int fd = -1;
  int conn = -1;
  uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (conn >= 0) close(conn);
    if (fd >= 0) close(fd);
  }
  bool accepted() {
    if (conn < 0) conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    return conn >= 0;
  }
  // What the device has received so far (read without waiting).
  const std::vector<uint8_t>& received() {
    uint8_t b[256];
    ssize_t n;
    while (conn >= 0 && (n = recv(conn, b, sizeof b, MSG_DONTWAIT)) > 0) got.insert(got.end(), b, b + n);
    return got;
  }
  std::vector<uint8_t> got;
};

struct Dgram {
  std::string ip;
  uint16_t port;
  std::vector<uint8_t> bytes;  // whole datagram, 28-byte head first
  uint32_t kind() const { return Le32(&bytes[28 + 40 + 92]); }
};

class P2p : public ::testing::Test {
 protected:
  void SetUp() override {
    t = NPC_F_NXTP_CONN_CreateTables();
    rb = NPC_F_NXTP_MC_RBUDP_CreateTable();
    p.side[0].autoRead = false;  // the tables read their own connections
    link.iState = NPC_D_NXTP_UST_STATE_LOGGED_IN;
    strcpy(link.sPublicIpaddr, "10.0.0.1");
    link.usPublicPort = 40001;
    link.iP2pTestTime = 6;
    mod.NPC_F_PVM_InitDevProtocolModule(1009, nullptr, nullptr);
    net = NPC_F_NETCOM_StartNetServerByNoThread(
        [](void* u, const char* ev, int n) { static_cast<P2p*>(u)->netEvents.emplace_back(ev, ev + n); }, this, 0);
    search = NPC_F_MPI_MON_SEARCH_CreateModule();
  }
  void TearDown() override {
    NPC_F_NXTP_CONN_DestroyTables(t);
    NPC_F_NXTP_MC_RBUDP_DestroyTable(rb);
    NPC_F_NETCOM_CloseNetServer(net);
    NPC_F_MPI_MON_SEARCH_FreeModule(search);
  }

  NPC_S_NXTP_CONN_CONTEXT ctx() {
    NPC_S_NXTP_CONN_CONTEXT c{};
    c.pUser = this;
    c.qwNowTick = p.now();
    c.pfnSendNetDataToProtocol = [](void* u, uint32_t, unsigned char* m, int n) {
      return static_cast<P2p*>(u)->mod.NPC_F_PVM_InputNetData(m, n);
    };
    c.hRbUdp = p.mod(0);
    c.dwMainUdpPortId = Pair::kPortId;
    c.pRbUdpTable = rb;
    c.pUstLink = &link;
    c.pfnUstSend = [](void* u, uint32_t f, uint32_t, const void* b, int n) {
      auto* self = static_cast<P2p*>(u);
      self->ust.push_back({f, std::vector<uint8_t>(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n)});
      return self->ustUp ? 1 : 0;
    };
    c.pfnSendDatagram = [](void* u, const char* ip, unsigned short port, const uint8_t* d, int n) {
      static_cast<P2p*>(u)->dgrams.push_back({ip, port, std::vector<uint8_t>(d, d + n)});
      return 1;
    };
    c.pfnSendUp = [](void* u, uint8_t* m, int n) { static_cast<P2p*>(u)->up.emplace_back(m, m + n); };
    c.iIdleDevP2pConnTimeout = 600;
    c.hNetcom = net;
    c.pfnInnerSearch = [](void* u) { return static_cast<P2p*>(u)->search; };
    return c;
  }

  // Time moves in 1 ms steps: the channel, the engine side's module messages, the timer step.
  void run(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      p.step();
      pump();
    }
  }
  void pump() {
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    while (seen < p.side[0].msgs.size()) {
      const NPC_S_RB_UDP_BODY_MSG_DATA m = p.side[0].msgs[seen++];
      if (m.dwMsgType == NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY)
        NPC_F_NXTP_MC_RBUDP_Flush(rb, p.mod(0), NPC_F_NXTP_MC_RBUDP_QueryByRbUdpConnId(rb, m.dwConnId));
      else
        NPC_F_NXTP_CONN_DoRbUdpMsg(t, &c, &m);
    }
    std::vector<std::vector<char>> evs;
    evs.swap(netEvents);
    for (const auto& e : evs) NPC_F_NXTP_CONN_DoNetEvent(t, &c, e.data(), static_cast<int>(e.size()));
    NPC_F_NXTP_CONN_DoTimer(t, &c);
    NPC_F_NXTP_MC_RBUDP_FlushAll(rb, p.mod(0));
    if (const auto* m = p.findMsg(1, NPC_D_RB_UDP_MSG_CONNECT)) devConn = m->dwConnId;
  }
  // Steps with the socket engine's real sockets too (a TCP connect on loopback), until pred holds
  // or 3 s of real time have gone.
  template <typename F>
  bool runNet(F pred) {
    for (int i = 0; i < 300 && !pred(); ++i) {
      NPC_F_NETCOM_DoNetEvent(net, 10);
      run(1);
    }
    return pred();
  }

  void connect(uint32_t protId, const char* devId, uint16_t option = 0, uint8_t flags = 0, uint32_t vendor = 1009,
               uint16_t port = 9000) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m = conn_test::connectRequest(protId, "127.0.0.1", port, devId);
    m.usConnOption = option;
    m.ucConnFlags = flags;
    m.usConnParam = 0x77;
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, vendor, reinterpret_cast<unsigned char*>(&m), sizeof m);
  }
  std::vector<NetEvent> finals(uint32_t protId) { return conn_test::connectAnswers(mod.events(), protId, 2); }

  // The server's answer to the last set-up request (the request echoed with the server's fields).
  void answerSetup(int32_t result, uint8_t flags490 = 0x01, int32_t mode = 0, bool withLocal = true,
                   const std::vector<uint16_t>& alt = {}) {
    ASSERT_FALSE(ust.empty());
    ASSERT_EQ(ust.back().first, kSetup);
    std::vector<uint8_t> b = ust.back().second;
    ASSERT_EQ(b.size(), 524u);
    Put32(&b[328], 0xABCD);
    PutText(b, 340, "10.0.0.2");
    Put16(&b[356], 40002);
    Put16(&b[358], 40002);
    if (withLocal) {
      PutText(b, 360, "10.0.0.9");
      Put32(&b[424], 1);
      Put16(&b[428], 30000);
    }
    Put32(&b[432], static_cast<uint32_t>(mode));
    PutText(b, 472, "10.0.0.2");
    Put16(&b[488], 40002);
    b[490] = flags490;
    b[491] = static_cast<uint8_t>(alt.size());
    for (size_t i = 0; i < alt.size(); ++i) Put16(&b[494 + 2 * i], alt[i]);
    b[506] = 0;
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, kSetup, 1, 1, result, b.data(), static_cast<uint32_t>(b.size()));
  }
  // The device's answer to one of our test messages, from the device's address.
  void answerTest(const Dgram& req, int32_t result, const char* fromIp = "10.0.0.2", uint16_t fromPort = 40002) {
    std::vector<uint8_t> body(req.bytes.begin() + 28 + 40, req.bytes.begin() + 28 + 40 + 96);
    Put32(&body[92], static_cast<uint32_t>(result));
    std::vector<uint8_t> pkt = Svc(1, kTest, Le32(&req.bytes[28 + 24]), 0, body);
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoMainUdpPacket(t, &c, fromIp, fromPort, pkt.data(), static_cast<int>(pkt.size()));
  }
  // Packets the device received on its reliable UDP connection, in order.
  std::vector<std::vector<uint8_t>> devPackets() {
    std::vector<std::vector<uint8_t>> out;
    const std::string& s = p.side[1].received;
    size_t at = 0;
    while (at + 40 <= s.size()) {
      const uint32_t size = Le32(reinterpret_cast<const uint8_t*>(s.data()) + at + 4);
      if (size < 40 || at + size > s.size()) break;
      out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
    }
    return out;
  }
  void devSend(const std::vector<uint8_t>& pkt) {
    ASSERT_NE(devConn, 0u);
    ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(1), devConn, reinterpret_cast<const char*>(pkt.data()), static_cast<int>(pkt.size()), 0), 1);
  }
  // Runs the flow to a connected logical connection; returns its id.
  uint32_t connectAll(uint32_t protId, uint32_t vendor = 1009) {
    connect(protId, "DEV-P2P", 0, 0, vendor);
    return acceptAll();
  }
  // The rest of it for the record just asked for: set-up, test answer, the device's acceptance.
  uint32_t acceptAll() {
    answerSetup(0);
    run(1);
    EXPECT_FALSE(dgrams.empty());
    if (dgrams.empty()) return 0;
    answerTest(dgrams.back(), 1);
    run(100);
    std::vector<std::vector<uint8_t>> pk = devPackets();
    EXPECT_EQ(pk.size(), 1u);
    if (pk.empty()) return 0;
    const uint32_t logicId = Le32(&pk[0][40]);
    std::vector<uint8_t> ans(pk[0].begin() + 40, pk[0].end());
    ans.resize(36);
    Put32(&ans[32], kDevConnId);
    devSend(Svc(1, kTcpConnect, Le32(&pk[0][24]), 0, ans));
    run(50);
    return logicId;
  }

  FakeClock clock{5000000};
  LogCapture log;
  Pair p;
  NPC_S_NXTP_CONN_TABLES* t = nullptr;
  NPC_S_NXTP_RB_UDP_TABLE* rb = nullptr;
  NPC_S_NXTP_UST_LINK link{};
  NetModule mod;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ust;
  bool ustUp = true;
  std::vector<Dgram> dgrams;
  std::vector<std::vector<uint8_t>> up;
  size_t seen = 0;
  uint32_t devConn = 0;
  NPC_H_NETCOM net = nullptr;
  NPC_H_MPI_MON_SEARCH search = nullptr;
  std::vector<std::vector<char>> netEvents;
};

TEST_F(P2p, SetupPunchAndALogicalConnectionCarryDataBothWays) {
  connect(1, "DEV-P2P", 0, NPC_F_PVM_MSG_MakeConnFlags(2, true, 3));
  ASSERT_EQ(ust.size(), 1u);
  const std::vector<uint8_t>& req = ust[0].second;
  EXPECT_EQ(Text(&req[0], 32), "DEV-P2P");
  const std::string flag = Text(&req[160], 64);
  EXPECT_EQ(flag.rfind("DEV-P2P0a0000014000", 0), 0u) << flag;  // id, public address in hex, port
  EXPECT_LE(flag.size(), 62u);
  EXPECT_EQ(Le32(&req[224]) & 0xFFFF, 0u) << "session id: the record's slot below random bits";
  EXPECT_EQ(Le16(&req[490]) & 0x50, 0) << "first request: not relay-grade";
  EXPECT_EQ(conn_test::connectAnswers(mod.events(), 1, 1).size(), 1u) << "accepted, in progress";

  answerSetup(0);
  ASSERT_EQ(up.size(), 1u) << "device on line";
  // The first test pass goes at once: local address (kind 2), test address (0), second address (1).
  ASSERT_EQ(dgrams.size(), 3u);
  EXPECT_EQ(dgrams[0].ip, "10.0.0.9");
  EXPECT_EQ(dgrams[0].port, 30000);
  EXPECT_EQ(dgrams[0].kind(), 2u);
  EXPECT_EQ(dgrams[1].kind(), 0u);
  EXPECT_EQ(dgrams[2].kind(), 1u);
  EXPECT_EQ(Le16(&dgrams[2].bytes[2]), 0xFFAB);
  EXPECT_EQ(Text(&dgrams[2].bytes[68], 64), flag);
  run(200);
  EXPECT_EQ(dgrams.size(), 6u) << "a test pass every 200 ms";

  answerTest(dgrams.back(), 1);
  EXPECT_EQ(ust.back().first, kClose) << "the session is closed once the link stands";
  run(100);
  std::vector<std::vector<uint8_t>> pk = devPackets();
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(Le32(&pk[0][20]), kTcpConnect);
  const uint32_t logicId = Le32(&pk[0][40]);
  EXPECT_EQ(Le16(&pk[0][40 + 20]), 9000);
  EXPECT_EQ(Le16(&pk[0][40 + 22]), 0x77);
  EXPECT_EQ(pk[0][40 + 24], 0x08 | 0x30 | 0x01) << "no-direct bit, port index 3, mode other than 1";
  std::vector<uint8_t> ans(pk[0].begin() + 40, pk[0].end());
  ans.resize(36);
  Put32(&ans[32], kDevConnId);
  devSend(Svc(1, kTcpConnect, Le32(&pk[0][24]), 0, ans));
  run(50);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 0);
  EXPECT_EQ(finals(1)[0].iConnMode, 1);

  // Module to device.
  std::vector<uint8_t> m = conn_test::sendData(1, logicId, {1, 2, 3});
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
  run(50);
  pk = devPackets();
  ASSERT_EQ(pk.size(), 2u);
  EXPECT_EQ(Le32(&pk[1][20]), kSendData);
  EXPECT_EQ(Le32(&pk[1][40]), kDevConnId);
  EXPECT_EQ(Le32(&pk[1][44]), logicId);
  EXPECT_EQ(Le32(&pk[1][48]), 3u);
  EXPECT_EQ(std::vector<uint8_t>(pk[1].begin() + 56, pk[1].end()), (std::vector<uint8_t>{1, 2, 3}));

  // Device to module: 6000 bytes in two packets; one acknowledgement with the count once 5120 came.
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> b(16 + 3000, static_cast<uint8_t>(i + 7));
    Put32(&b[0], kDevConnId);
    Put32(&b[4], logicId);
    Put32(&b[8], 3000);
    Put32(&b[12], 5);
    devSend(Svc(0, kSendData, 0, 0, b));
  }
  // A packet naming another connection and one under 56 bytes are dropped.
  std::vector<uint8_t> other(16 + 4, 0);
  Put32(&other[4], logicId ^ 0x100);
  Put32(&other[8], 4);
  devSend(Svc(0, kSendData, 0, 0, other));
  devSend(Svc(0, kSendData, 0, 0, std::vector<uint8_t>(8, 0)));
  run(50);
  EXPECT_EQ(conn_test::received(mod.events(), logicId).size(), 6000u);
  pk = devPackets();
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_EQ(Le16(&pk[2][18]), 1) << "a response";
  EXPECT_EQ(pk[2].size(), 56u);
  EXPECT_EQ(Le32(&pk[2][48]), 6000u);

  // The device closes: echoed, and the module hears once.
  std::vector<uint8_t> d(8);
  Put32(&d[0], kDevConnId);
  Put32(&d[4], logicId);
  devSend(Svc(0, kTcpDisconnect, 0, 0, d));
  run(50);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
  pk = devPackets();
  EXPECT_EQ(Le32(&pk.back()[20]), kTcpDisconnect);
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t, &st);
  EXPECT_EQ(st.iLogicConnNum, 0);
  EXPECT_EQ(st.iDevConnNum, 1) << "the link stays for its idle time";
  run(600000);
  NPC_F_NXTP_CONN_GetStats(t, &st);
  EXPECT_EQ(st.iDevConnNum, 0) << "idle teardown";
}

// A device packet names its logical connection by two ids: the device's connection id and the
// logical connection id, taken in either order; both must match, or the packet is dropped.
TEST_F(P2p, DevicePacketsNameTheConnectionByBothIdsInEitherOrder) {
  const uint32_t logicId = connectAll(1);
  ASSERT_NE(logicId, 0u);
  struct Case {
    const char* what;
    uint32_t first, second;
    bool taken;
  };
  const Case cases[] = {
      {"device's id first", kDevConnId, logicId, true},
      {"logical connection's id first", logicId, kDevConnId, true},
      {"another device id before ours", kDevConnId + 1, logicId, false},
      {"ours before another device id", logicId, kDevConnId + 1, false},
      {"another logical connection", kDevConnId, logicId ^ 0x100, false},
      {"the logical connection's id twice", logicId, logicId, false},
  };
  size_t got = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(16 + 4, 0x5A);
    Put32(&b[0], c.first);
    Put32(&b[4], c.second);
    Put32(&b[8], 4);
    Put32(&b[12], 0);
    devSend(Svc(0, kSendData, 0, 0, b));
    run(50);
    if (c.taken) got += 4;
    EXPECT_EQ(conn_test::received(mod.events(), logicId).size(), got);
  }
  // The device closes in the other order: taken, echoed, and the module hears once.
  std::vector<uint8_t> d(8);
  Put32(&d[0], logicId);
  Put32(&d[4], kDevConnId);
  devSend(Svc(0, kTcpDisconnect, 0, 0, d));
  run(50);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
  EXPECT_EQ(Le32(&devPackets().back()[20]), kTcpDisconnect);
}

// Set-up answers that fail: the device's state goes up as off line and every waiting connection
// ends with the code the result maps to; 700 with the relay allowed asks for the relay instead
// (code 0 here: no answer yet; last, as its record stays).
TEST_F(P2p, FailedSetupAnswersEndEveryWaiterWithTheirCode) {
  struct Case {
    int32_t result;
    uint8_t flags;
    int32_t code;
  } cases[] = {{1, 0x01, 1002},   {10001, 0x01, 10001}, {10500, 0x01, 10500}, {11001, 0x01, 1003},
               {700, 0x01, 1003}, {5, 0x01, 1003},      {700, 0x03, 0}};
  uint32_t prot = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ust.clear();
    up.clear();
    connect(prot, "DEV-F");
    connect(prot + 1, "DEV-F");
    ASSERT_EQ(ust.size(), 1u) << "the second joins the same record";
    answerSetup(c.result, c.flags);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(Le32(&up[0][24 + 32]), 0u) << "off line";
    for (uint32_t id : {prot, prot + 1}) {
      if (c.code == 0) {
        EXPECT_TRUE(finals(id).empty());
        EXPECT_EQ(ust.back().first, 0x120004u) << "the relay is asked for";
        continue;
      }
      ASSERT_EQ(finals(id).size(), 1u);
      EXPECT_EQ(finals(id)[0].iResult, c.code);
    }
    prot += 2;
  }
}

// Punching without an answer: one relay-grade re-request, then the relay (its flow is in
// test_relay.cpp). Mode 2 without relay takes the same road.
TEST_F(P2p, PunchTimeOutReRequestsOnceThenGivesUp) {
  connect(1, "DEV-T");
  answerSetup(0, 0x01);
  run(6000);
  ASSERT_GE(ust.size(), 3u);
  EXPECT_EQ(ust[ust.size() - 2].first, kClose);
  EXPECT_EQ(ust.back().first, kSetup);
  EXPECT_EQ(Le16(&ust.back().second[490]) & 0x10, 0x10) << "relay-grade";
  EXPECT_TRUE(log.contains("P2P Net Test, TimeOut Start Conn Flow 3."));
  answerSetup(0, 0x01, 2);  // mode 2 after the one re-request: the relay
  EXPECT_EQ(ust.back().first, 0x120004u) << "the relay is asked for";
  EXPECT_TRUE(finals(1).empty());
}

// Test messages must carry the record's session: an answer with another flag redirects nothing,
// and one from the device's request is answered to its sender.
TEST_F(P2p, TestMessagesOfAnotherSessionAreIgnored) {
  connect(1, "DEV-S");
  answerSetup(0);
  Dgram forged = dgrams.back();
  forged.bytes[28 + 40 + 3] ^= 0x20;
  answerTest(forged, 1, "10.0.0.66", 5555);
  run(10);
  EXPECT_TRUE(devPackets().empty());
  EXPECT_NE(ust.back().first, kClose);
  EXPECT_TRUE(log.contains("session error"));
  // The device's own request (session id at 64) is echoed as a response to its sender.
  std::vector<uint8_t> body(dgrams.back().bytes.begin() + 68, dgrams.back().bytes.begin() + 68 + 96);
  Put32(&body[64], Le32(&body[68]));
  std::vector<uint8_t> pkt = Svc(0, kTest, 9, 0, body);
  const size_t before = dgrams.size();
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoMainUdpPacket(t, &c, "10.0.0.2", 40002, pkt.data(), static_cast<int>(pkt.size()));
  ASSERT_EQ(dgrams.size(), before + 1);
  EXPECT_EQ(dgrams.back().ip, "10.0.0.2");
  EXPECT_EQ(Le16(&dgrams.back().bytes[28 + 18]), 1);
}

// An established link sends a keep-alive test message every 10 s; an answered one keeps it, and
// once neither an answer nor traffic has come for 29 s the link goes and its connected logical
// connection hears NET_TCP_DISCONNECT.
TEST_F(P2p, KeepAliveTimeOutTearsTheLinkDown) {
  const uint32_t logicId = connectAll(1);
  ASSERT_NE(logicId, 0u);
  ASSERT_EQ(finals(1).size(), 1u);
  run(10000);
  ASSERT_EQ(dgrams.back().kind(), 200u) << "a keep-alive test message every 10 s";
  EXPECT_EQ(dgrams.back().ip, "10.0.0.2");
  // Its send tick (the datagram head's tick count) goes in the sequence fields of both heads, not
  // in the transaction id.
  const std::vector<uint8_t>& ka = dgrams.back().bytes;
  const uint32_t tick = Le32(&ka[4]);
  EXPECT_GE(tick, static_cast<uint32_t>(p.now() - 10000));
  EXPECT_EQ(Le32(&ka[28 + 28]), tick) << "the service head's sequence number";
  EXPECT_EQ(Le32(&ka[12]), tick) << "the datagram head's sequence number";
  EXPECT_EQ(Le32(&ka[28 + 24]), 0u) << "the transaction id";
  run(5);
  answerTest(dgrams.back(), 200);
  run(28900);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 0) << "answered 28.9 s ago";
  EXPECT_EQ(dgrams.back().kind(), 200u);
  run(200);
  EXPECT_TRUE(log.contains("P2P Con KeepAlive Test TimeOut 1."));
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
}

// What the client sends is not a sign of life from the device: a module that keeps sending to a
// device that fell silent (a restart behind a NAT, say) still sees the link go after 29 s.
TEST_F(P2p, SendingDoesNotKeepASilentLinkAlive) {
  const uint32_t logicId = connectAll(1);
  ASSERT_NE(logicId, 0u);
  for (int i = 0; i < 7; ++i) {
    run(4500);
    std::vector<uint8_t> m = conn_test::sendData(1, logicId, {1, 2, 3});
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
  }
  run(200);
  EXPECT_TRUE(log.contains("P2P Con KeepAlive Test TimeOut 1."));
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
}

// A lost server link leaves an established peer-to-peer link alone: its connection keeps
// carrying data, and a new request for the device joins the link without the server.
TEST_F(P2p, LostServerLinkLeavesTheLinkAlone) {
  const uint32_t logicId = connectAll(1);
  ASSERT_NE(logicId, 0u);
  link.iState = NPC_D_NXTP_UST_STATE_IDLE;
  ustUp = false;
  const size_t ustBefore = ust.size();
  run(5000);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 0);
  std::vector<uint8_t> m = conn_test::sendData(1, logicId, {5, 6});
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
  run(50);
  EXPECT_EQ(Le32(&devPackets().back()[20]), kSendData);
  connect(2, "DEV-P2P");
  run(100);
  const std::vector<std::vector<uint8_t>> pk = devPackets();
  ASSERT_EQ(Le32(&pk.back()[20]), kTcpConnect) << "the second connection asks the device over the link";
  EXPECT_EQ(ust.size(), ustBefore) << "nothing for the server";
}

// A set-up request the server link cannot take waits in state 0 and goes out once a second when
// the link is back; a link that stays away ends the record after 60 s with 1003.
TEST_F(P2p, SetupRequestWaitsForTheServerLink) {
  ustUp = false;
  connect(1, "DEV-Z");
  ASSERT_EQ(ust.size(), 1u) << "tried at once";
  EXPECT_TRUE(finals(1).empty()) << "waiting, not refused";
  run(1000);
  EXPECT_EQ(ust.size(), 2u) << "again after a second";
  ustUp = true;
  link.iState = NPC_D_NXTP_UST_STATE_IDLE;
  run(2000);
  EXPECT_EQ(ust.size(), 2u) << "nothing while the link is not logged in";
  link.iState = NPC_D_NXTP_UST_STATE_LOGGED_IN;
  run(1000);
  ASSERT_EQ(ust.size(), 3u);
  EXPECT_EQ(Le16(&ust.back().second[490]) & 0x10, 0) << "the first request: not relay-grade";
  answerSetup(1);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 1002);

  ustUp = false;
  connect(2, "DEV-Y");
  run(59000);
  EXPECT_TRUE(finals(2).empty());
  run(1000);
  ASSERT_EQ(finals(2).size(), 1u);
  EXPECT_EQ(finals(2)[0].iResult, 1003);
  EXPECT_TRUE(log.contains("Start Connect Dev Flow Fail, Reason: Server Unconnect."));
}

// Connect option 2: a test answer through NAT (result 1) waits in state 10, sending test
// messages to the test address every 100 ms; a later answer of another kind moves the link to
// its address, and with none the link goes up on the first address 200 ms after entering.
TEST_F(P2p, OptionTwoWaitsForAPeerToPeerTestAnswer) {
  struct Case {
    const char* name;
    int32_t laterResult;  // 0: none
    const char* reached;
  } cases[] = {{"a LAN answer moves the link", 2, "10.0.0.9"}, {"none: the first address", 0, "10.0.0.2"}};
  uint32_t prot = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string devId = std::string("DEV-10-") + std::to_string(prot);
    connect(prot, devId.c_str(), NPC_D_PVM_NET_CONN_OPTION_WAIT_P2P_TEST);
    answerSetup(0);
    answerTest(dgrams.back(), 1);
    EXPECT_TRUE(log.contains("Recv Trans Test Pack, Waiting P2P Test Pack"));
    const size_t before = dgrams.size();
    run(150);
    ASSERT_EQ(dgrams.size(), before + 1) << "one test message after 100 ms";
    EXPECT_EQ(dgrams.back().kind(), 0u);
    EXPECT_EQ(dgrams.back().ip, "10.0.0.2");
    if (k.laterResult) answerTest(dgrams.back(), k.laterResult, "10.0.0.9", 30000);
    run(100);
    EXPECT_EQ(ust.back().first, kClose) << "the session is closed once the link stands";
    bool found = false;
    for (NPC_S_NXTP_RB_UDP_CONN_DATA* r : rb->pConns) found |= r && r->sPeerIpaddr == std::string(k.reached);
    EXPECT_TRUE(found) << "the reliable UDP connect goes to " << k.reached;
    prot += 1;
  }
  EXPECT_TRUE(log.contains("Change to New Connect: 2,ip is 10.0.0.9:30000"));
  EXPECT_TRUE(log.contains("Start Trans Conn."));
}

// A device that answered the test on its LAN address is dialled over TCP at that address for
// each logical connection, at the port its index chooses (0 the module's port, n the n-th
// alternative port of the set-up answer); the no-direct bit, vendor 1010 (no LAN shortcut), an
// index beyond the ports received and a device reached through NAT go over the link instead.
TEST_F(P2p, DeviceReachedOnItsLanIsDialledOverTcp) {
  struct Case {
    const char* name;
    int32_t testResult;
    bool noDirect;
    int index;
    uint32_t vendor;
    bool dial;
  } cases[] = {
      {"LAN, the module's port", 2, false, 0, 1009, true},
      {"LAN, alternative port 1", 2, false, 1, 1009, true},
      {"LAN, an index beyond the ports", 2, false, 2, 1009, false},
      {"LAN, the no-direct bit", 2, true, 0, 1009, false},
      {"LAN, vendor 1010", 2, false, 0, 1010, false},
      {"through NAT", 1, false, 0, 1009, false},
  };
  p.side[1].ip = 0x7F000001;  // the device's module answers from loopback, where its TCP port is
  uint32_t prot = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Listener dev;
    ASSERT_NE(dev.port, 0);
    const std::string devId = std::string("DEV-LAN-") + std::to_string(prot);
    const uint16_t modulePort = k.index == 0 ? dev.port : 9000;
    connect(prot, devId.c_str(), 0, NPC_F_PVM_MSG_MakeConnFlags(2, k.noDirect, k.index), k.vendor, modulePort);
    answerSetup(0, 0x01, 0, true, {dev.port});
    const size_t stcpBefore = devPackets().size();
    answerTest(dgrams.back(), k.testResult, "127.0.0.1", 40002);
    if (!k.dial) {
      run(100);
      const std::vector<std::vector<uint8_t>> pk = devPackets();
      ASSERT_EQ(pk.size(), stcpBefore + 1);
      EXPECT_EQ(Le32(&pk.back()[20]), kTcpConnect);
      EXPECT_FALSE(dev.accepted());
      prot += 1;
      continue;
    }
    ASSERT_TRUE(runNet([&] { return !finals(prot).empty(); }));
    EXPECT_EQ(devPackets().size(), stcpBefore) << "no STCP_TCP_CONNECT";
    const NetEvent f = finals(prot)[0];
    EXPECT_EQ(f.iResult, 0);
    EXPECT_EQ(f.iConnMode, NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
    EXPECT_EQ(f.sReached, "127.0.0.1");
    EXPECT_EQ(f.usReachedPort, dev.port);
    EXPECT_TRUE(log.contains("Login Conn Direct Conn Dev, 127.0.0.1:" + std::to_string(dev.port)));
    ASSERT_TRUE(runNet([&] { return dev.accepted(); }));
    for (NPC_S_NXTP_RB_UDP_CONN_DATA* r : rb->pConns)
      EXPECT_FALSE(r && r->dwLogicTcpConnId == f.dwLogicTcpConnId) << "its reliable UDP connection is closed";
    // Both ways over the TCP connection.
    std::vector<uint8_t> m = conn_test::sendData(prot, f.dwLogicTcpConnId, {1, 2, 3});
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, k.vendor, m.data(), static_cast<int>(m.size()));
    runNet([&] { return dev.received().size() >= 3; });
    EXPECT_EQ(dev.received(), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(send(dev.conn, "\x04\x05", 2, MSG_NOSIGNAL), 2);
    EXPECT_TRUE(runNet([&] { return conn_test::received(mod.events(), f.dwLogicTcpConnId).size() == 2; }));
    prot += 1;
  }
}

// A device in the LAN search table is dialled directly over TCP; the server is never asked.
TEST_F(P2p, DeviceInTheLanSearchTableIsDialledWithoutTheServer) {
  Listener dev;
  const std::vector<uint8_t> ans = conn_test::searchAnswer("DEV-SRCH", {0x7F000001u}, 2, dev.port);
  NPC_F_MPI_MON_SEARCH_DoEvent(search, ans.data(), static_cast<int>(ans.size()), 0x7F000001u, 28450);
  connect(1, "DEV-SRCH");
  ASSERT_TRUE(runNet([&] { return !finals(1).empty(); }));
  EXPECT_EQ(finals(1)[0].iResult, 0);
  EXPECT_EQ(finals(1)[0].iConnMode, NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
  EXPECT_TRUE(ust.empty());
  EXPECT_TRUE(log.contains("Start Establish Direct Conn Dev Connect 11.ip is 127.0.0.1:" + std::to_string(dev.port)));
}

// A device id that two MAC addresses claim in the LAN search table is not dialled on the LAN (a
// second host may be answering with the victim's id): the connect goes through the server as if
// the LAN had no entry, and succeeds there.
TEST_F(P2p, DeviceIdClaimedByTwoMacAddressesGoesThroughTheServer) {
  Listener lanHost;
  for (uint8_t mac : {1, 2}) {
    const std::vector<uint8_t> ans = conn_test::searchAnswer("DEV-P2P", {0x7F000001u}, 2, lanHost.port, mac);
    NPC_F_MPI_MON_SEARCH_DoEvent(search, ans.data(), static_cast<int>(ans.size()), 0x7F000001u, 28450);
  }
  const uint32_t logicId = connectAll(1);
  ASSERT_NE(logicId, 0u);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 0);
  EXPECT_NE(finals(1)[0].iConnMode, NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
  EXPECT_FALSE(log.contains("Start Establish Direct Conn Dev Connect 11."));
  EXPECT_EQ(log.count("LAN Search Dev Id Claimed By Two MAC Addresses: DEV-P2P."), 1);
  run(100);
  EXPECT_FALSE(lanHost.accepted());
}

// After the test answer the link waits for the first reliable UDP result (state 5): a device that
// never completes the handshake ends the waiting connection with 1003 and the record goes.
TEST_F(P2p, ReliableUdpConnectThatNeverCompletesEndsTheRecord) {
  p.channel = [](const rb_udp_test::Dgram&) {
    Pair::Fate f;
    f.drop = true;
    return f;
  };
  connect(1, "DEV-R");
  answerSetup(0);
  answerTest(dgrams.back(), 1);
  EXPECT_EQ(ust.back().first, kClose);
  const size_t before = dgrams.size();
  run(19000);
  EXPECT_TRUE(finals(1).empty());
  EXPECT_EQ(dgrams.size(), before) << "no keep-alive before the link stands";
  run(41000);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 1003);
  NPC_S_NXTP_CONN_STATS st{};
  NPC_F_NXTP_CONN_GetStats(t, &st);
  EXPECT_EQ(st.iDevConnNum, 0);
}

// Clear cache: asked once until the device answers "done", then NET_REDIRECT_DATA. A vendor 1010
// connection the device closes lingers 3 s in the closing state before the module hears.
TEST_F(P2p, ClearCacheAndTheClosingStateOfVendor1010) {
  const uint32_t logicId = connectAll(1, 1010);
  ASSERT_NE(logicId, 0u);
  NPC_S_PVM_NET_MSG_CONN_IDS cc;
  NPC_F_PVM_MSG_InitNetConnIds(&cc, NET_REQU_CLEAR_CACHE, 1, logicId);
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1010, reinterpret_cast<unsigned char*>(&cc), sizeof cc);
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1010, reinterpret_cast<unsigned char*>(&cc), sizeof cc);  // pending: not again
  run(50);
  std::vector<std::vector<uint8_t>> pk = devPackets();
  ASSERT_EQ(pk.size(), 2u);
  EXPECT_EQ(Le32(&pk[1][20]), 0x120105u);
  EXPECT_EQ(Le32(&pk[1][48]), 0u) << "asked";
  std::vector<uint8_t> ans(pk[1].begin() + 40, pk[1].end());
  devSend(Svc(1, 0x120105, 0, 0, ans));
  run(50);
  int redirects = 0;
  for (const NetEvent& e : mod.events()) redirects += e.iMsgId == NET_REDIRECT_DATA && e.dwLogicTcpConnId == logicId;
  EXPECT_EQ(redirects, 1);
  pk = devPackets();
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_EQ(Le32(&pk[2][48]), 2u) << "the answer goes back marked done";

  std::vector<uint8_t> d(8);
  Put32(&d[0], kDevConnId);
  Put32(&d[4], logicId);
  devSend(Svc(0, kTcpDisconnect, 0, 0, d));
  run(2900);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 0) << "closing";
  run(200);
  EXPECT_EQ(conn_test::disconnects(mod.events(), logicId), 1);
}

// Every packet the link sends back in response to the device's carries that packet's whole
// transaction key (transaction id and sequence number), as the device matches its answers by it:
// the keep-alive and disconnect echoes, the data acknowledgement, the clear-cache reply.
TEST_F(P2p, ResponsesCarryTheDevicesWholeTransactionKey) {
  const uint32_t logicId = connectAll(1, 1010);
  ASSERT_NE(logicId, 0u);
  std::vector<uint8_t> ids(8);
  Put32(&ids[0], kDevConnId);
  Put32(&ids[4], logicId);
  struct Case {
    const char* what;
    uint32_t func;
    std::function<void(uint32_t trans, uint32_t seq)> send;  // the device's packet with that key
  };
  const Case cases[] = {
      {"keep-alive echo", 0x120106,
       [&](uint32_t tr, uint32_t sq) { devSend(Svc(0, 0x120106, tr, 0, std::vector<uint8_t>(32, 0x41), sq)); }},
      {"data acknowledgement", kSendData,
       [&](uint32_t tr, uint32_t sq) {
         std::vector<uint8_t> b = ids;
         b.resize(16 + 5120, 0x33);
         Put32(&b[8], 5120);
         Put32(&b[12], 0);
         devSend(Svc(0, kSendData, tr, 0, b, sq));
       }},
      {"clear-cache reply", 0x120105,
       [&](uint32_t tr, uint32_t sq) {
         NPC_S_PVM_NET_MSG_CONN_IDS cc;
         NPC_F_PVM_MSG_InitNetConnIds(&cc, NET_REQU_CLEAR_CACHE, 1, logicId);
         NPC_S_NXTP_CONN_CONTEXT c = ctx();
         NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1010, reinterpret_cast<unsigned char*>(&cc), sizeof cc);
         run(50);
         const std::vector<uint8_t> ask = devPackets().back();
         ASSERT_EQ(Le32(&ask[20]), 0x120105u);
         devSend(Svc(1, 0x120105, tr, 0, std::vector<uint8_t>(ask.begin() + 40, ask.end()), sq));
       }},
      {"disconnect echo", kTcpDisconnect, [&](uint32_t tr, uint32_t sq) { devSend(Svc(0, kTcpDisconnect, tr, 0, ids, sq)); }},
  };
  uint32_t seq = 0x2F31;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seq += 0x101;
    const uint32_t trans = 0x80000000u | (seq * 3);
    const size_t before = devPackets().size();
    c.send(trans, seq);
    run(50);
    const std::vector<std::vector<uint8_t>> pk = devPackets();
    ASSERT_GT(pk.size(), before);
    const std::vector<uint8_t>& r = pk.back();
    EXPECT_EQ(Le32(&r[20]), c.func);
    EXPECT_EQ(Le16(&r[18]), 1) << "a response";
    EXPECT_EQ(Le32(&r[24]), trans);
    EXPECT_EQ(Le32(&r[28]), seq) << "the sequence number, the second half of the key";
  }
}

// Data the module sends before the device accepted the connection waits and leaves first once
// it has, as a connecting TCP socket would hold it.
TEST_F(P2p, DataBeforeTheDevicesAcceptanceWaits) {
  connect(1, "DEV-W");
  answerSetup(0);
  answerTest(dgrams.back(), 1);
  run(100);
  std::vector<std::vector<uint8_t>> pk = devPackets();
  ASSERT_EQ(pk.size(), 1u);
  const uint32_t logicId = Le32(&pk[0][40]);
  std::vector<uint8_t> m = conn_test::sendData(1, logicId, {9, 8, 7});
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, m.data(), static_cast<int>(m.size()));
  run(50);
  EXPECT_EQ(devPackets().size(), 1u) << "nothing before the acceptance";
  std::vector<uint8_t> ans(pk[0].begin() + 40, pk[0].end());
  ans.resize(36);
  Put32(&ans[32], kDevConnId);
  devSend(Svc(1, kTcpConnect, 0, 0, ans));
  run(50);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 0);
  pk = devPackets();
  ASSERT_EQ(pk.size(), 2u);
  EXPECT_EQ(Le32(&pk[1][20]), kSendData);
  EXPECT_EQ(Le32(&pk[1][40]), kDevConnId);
  EXPECT_EQ(std::vector<uint8_t>(pk[1].begin() + 56, pk[1].end()), (std::vector<uint8_t>{9, 8, 7}));
}

// Set-up answers too short for their fields are dropped; the record keeps waiting and the
// module hears nothing until the next full answer.
TEST_F(P2p, ShortSetupAnswersAreDropped) {
  connect(1, "DEV-SH");
  std::vector<uint8_t> b = ust.back().second;
  b.resize(400);
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_CONN_DoUstLinkPacket(t, &c, kSetup, 1, 1, 0, b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_TRUE(up.empty());
  EXPECT_TRUE(finals(1).empty());
  answerSetup(1);
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, 1002);
}

// Without a server login a new record is not made: the module hears result 8 at once.
TEST_F(P2p, NoServerLoginRefusesAtOnce) {
  link.iState = NPC_D_NXTP_UST_STATE_IDLE;
  connect(1, "DEV-N");
  ASSERT_EQ(finals(1).size(), 1u);
  EXPECT_EQ(finals(1)[0].iResult, NPC_D_NXTP_CONN_RESULT_SETUP_FAIL);
  EXPECT_TRUE(log.contains("Start Connect Dev Flow Fail, Reason: Server Unconnect."));
  EXPECT_TRUE(ust.empty());
}

}  // namespace
