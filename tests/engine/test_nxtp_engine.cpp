// The protocol bus engine with fake modules: registration in table order and its failure, order
// routing (unknown vendors, the server orders), settings, the once-a-second step on the
// monotonic clock, module callbacks from a module's own thread, and the ordered stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_mc.h"
#include "bus/pvm_msg.h"
#include "bus_harness.h"
#include "fake_module.h"
#include "net/syscall.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;

std::vector<uint8_t> request(int32_t iMsgId, uint32_t transId, uint32_t vendor, std::vector<uint8_t> body) {
  std::vector<uint8_t> m;
  NPC_F_PVM_MSG_BuildRequest(&m, iMsgId, transId, vendor, body.data(), body.size());
  return m;
}

NPC_S_PVM_ORDER_MSG_HEAD headOf(const std::vector<uint8_t>& m) {
  NPC_S_PVM_ORDER_MSG_HEAD h{};
  memcpy(&h, m.data(), sizeof h);
  return h;
}

TEST(BusEngine, LocalPortZeroPicksThePortRangeAndSettingsHaveTheirDefaults) {
  LogCapture log;
  auto p = harness::params(nullptr);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  const unsigned port = NPC_F_NXTP_MC_GetLocalUdpPort(bus);
  EXPECT_GE(port, 20032u);
  EXPECT_LE(port, 30031u);

  NPC_S_NXTP_SETTINGS s;
  ASSERT_EQ(NPC_F_NXTP_MC_GetSettings(bus, &s), 1);
  EXPECT_EQ(s.iIdleDevP2pConnTimeout, 600);
  EXPECT_EQ(s.iNetActionMsgTime, 10);
  EXPECT_EQ(s.iNicState, 1);
  EXPECT_EQ(s.iUdpTransConn, 0);
  EXPECT_EQ(s.iLocalUdpTimeout, 5);
  EXPECT_EQ(s.iEncryptType, 2);

  struct Case {
    int (*set)(NPC_H_NXTP_MC, int);
    int given;
    int stored;
    int NPC_S_NXTP_SETTINGS::*field;
  };
  const Case cases[] = {
      {&NPC_F_NXTP_SetIdleDevP2pConnTimeout, 2, 3, &NPC_S_NXTP_SETTINGS::iIdleDevP2pConnTimeout},
      {&NPC_F_NXTP_SetIdleDevP2pConnTimeout, 3, 3, &NPC_S_NXTP_SETTINGS::iIdleDevP2pConnTimeout},
      {&NPC_F_NXTP_SetIdleDevP2pConnTimeout, 4, 4, &NPC_S_NXTP_SETTINGS::iIdleDevP2pConnTimeout},
      {&NPC_F_NXTP_SetNetActionMsgTime, 0, 10, &NPC_S_NXTP_SETTINGS::iNetActionMsgTime},
      {&NPC_F_NXTP_SetNetActionMsgTime, -5, 10, &NPC_S_NXTP_SETTINGS::iNetActionMsgTime},
      {&NPC_F_NXTP_SetNetActionMsgTime, 7, 7, &NPC_S_NXTP_SETTINGS::iNetActionMsgTime},
      {&NPC_F_NXTP_SetNicState, 0, 0, &NPC_S_NXTP_SETTINGS::iNicState},
      {&NPC_F_NXTP_SetUdpTransConn, 1, 1, &NPC_S_NXTP_SETTINGS::iUdpTransConn},
      {&NPC_F_NXTP_SetConnectSpecServer, 1, 1, &NPC_S_NXTP_SETTINGS::iConnectSpecServer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(bus, c.given), 1);
    NPC_F_NXTP_MC_GetSettings(bus, &s);
    EXPECT_EQ(s.*c.field, c.stored) << "given " << c.given;
  }
  EXPECT_EQ(NPC_F_NXTP_SetPrivateTrans(bus, 4, 5), 0);
  EXPECT_EQ(NPC_F_NXTP_SetPrivateTrans(nullptr, 4, 5), NPC_D_NXTP_SET_FAIL);
  EXPECT_EQ(NPC_F_NXTP_SetUserClientInfo(bus, "user-7", 9, "text"), 1);
  NPC_F_NXTP_MC_GetSettings(bus, &s);
  EXPECT_EQ(s.bUserClientInfoSet, 1);
  EXPECT_STREQ(s.sUserId, "user-7");

  char ident[64];
  EXPECT_EQ(NPC_F_NXTP_GetServerFlag(bus, ident, sizeof ident), 1);
  EXPECT_STREQ(ident, "client-ident-1");
  // No server login runs: its attempt counts as ended, and nothing about a server is known.
  EXPECT_NE(NPC_F_NXTP_CheckIfLoginServerOver(bus), 0);
  EXPECT_EQ(NPC_F_NXTP_QueryServerConnState(bus), 0);
  char addr[32];
  unsigned short srvPort = 1;
  EXPECT_EQ(NPC_F_NXTP_GetAuthSrvAddr(bus, addr, sizeof addr, &srvPort), 0);
  EXPECT_EQ(NPC_F_NXTP_GetServerIpaddr(bus, addr, sizeof addr), 0);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  EXPECT_TRUE(log.contains("iQuitState is 1."));
}

// "1.1.1.1" switches the server link off: state 2 is reported, the login counts as over at once,
// and from start to stop the socket seam sees no datagram leave for a server (no check, no login,
// no log-off); only the LAN search's requests go out.
std::atomic<int> g_sendTos{0};

TEST(BusEngine, NoServerAddressReportsStateTwoAndSendsNothing) {
  LogCapture log;
  NPC_S_NET_SYSCALL_TABLE seam = *NPC_F_NET_SYSCALL_Default();
  seam.pfSendTo = [](int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t toLen) {
    // The LAN search's own requests (port 28450) are not the server link's.
    if (to && to->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(to)->sin_port) != 28450)
      g_sendTos++;
    return NPC_F_NET_SYSCALL_Default()->pfSendTo(fd, buf, len, flags, to, toLen);
  };
  g_sendTos = 0;
  NPC_F_NET_SYSCALL_Install(&seam);
  fake::World& w = fake::World::get();
  const fake::Table table{fake::record(1009, "QXSP")};
  auto p = harness::params(table.get(), nullptr, NPC_D_NXTP_NO_SERVER_IPADDR);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(NPC_F_NXTP_QueryServerConnState(bus), 2);
  EXPECT_NE(NPC_F_NXTP_CheckIfLoginServerOver(bus), 0);
  const int passes = w.timerCalls.load();
  EXPECT_TRUE(korven_test::eventually([&] { return w.timerCalls.load() >= passes + 3; }));
  NPC_S_NXTP_LOGIN_INFO info{};
  NPC_F_NXTP_GetLoginInfo(bus, &info);
  EXPECT_EQ(info.iLinkState, 0);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  NPC_F_NET_SYSCALL_Install(nullptr);
  EXPECT_EQ(g_sendTos.load(), 0);
}

// The engine only connects out from its main UDP port. A reliable UDP connection request sent
// there (its sender may be forged) gets no answer at all: no SYN+ACK, and none repeated.
TEST(BusEngine, MainPortAnswersNoConnectionRequest) {
  LogCapture log;
  auto p = harness::params(nullptr);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  const uint16_t port = static_cast<uint16_t>(NPC_F_NXTP_MC_GetLocalUdpPort(bus));

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 28-byte request: packet id 0xEFC1, magic 0xFFAB, peer id 0, own id 0x4242, flags SYN, CAC, RUT.
  uint8_t req[28] = {0xC1, 0xEF, 0xAB, 0xFF, 0, 0, 0, 0, 0x42, 0x42, 0, 0};
  const uint16_t flags = 0x4000 | 0x0080 | 0x0100;
  req[20] = static_cast<uint8_t>(flags);
  req[21] = static_cast<uint8_t>(flags >> 8);
  req[22] = req[23] = 0xFF;
  req[26] = 28;
  uint32_t sum = 0;
  for (int i = 0; i < 28; i += 2) sum += static_cast<uint32_t>(req[i] | req[i + 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  req[24] = static_cast<uint8_t>(~sum);
  req[25] = static_cast<uint8_t>(~sum >> 8);
  ASSERT_EQ(sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 28);

  // Long enough for the first answer and two repeats 500 ms apart.
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int answers = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < end) {
    uint8_t buf[2048];
    if (recv(fd, buf, sizeof buf, 0) > 0) ++answers;
  }
  close(fd);
  EXPECT_EQ(answers, 0);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
}

TEST(BusEngine, ModulesRegisterInTableOrderAndAreReleasedInOrder) {
  LogCapture log;
  fake::World& w = fake::World::get();
  const fake::Table table{fake::record(1007, "HMCP"), fake::record(2060, "HZXM"),
                                             fake::record(1009, "QXSP", true)};
  auto p = harness::params(table.get());
  p.iEncryptType = 6;
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  // The module that takes the encryption type got the creation value right after registration.
  EXPECT_EQ(w.encryptType.load(), 6);
  // The registered vendors, in order, with their records' capabilities.
  ASSERT_EQ(NPC_F_NXTP_GetVendorNum(bus), 3);
  const uint32_t order[] = {1007, 2060, 1009};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NPC_F_NXTP_GetVendorRecord(bus, i)->dwVendorId, order[i]);
  EXPECT_EQ(NPC_F_NXTP_GetVendorRecord(bus, 3), nullptr);
  ASSERT_NE(NPC_F_NXTP_QueryVendor(bus, 1009), nullptr);
  EXPECT_TRUE(NPC_F_NXTP_QueryVendor(bus, 1009)->dwCapFlags & NPC_D_PVM_CAP_ENCRYPT_TYPE);
  EXPECT_FALSE(NPC_F_NXTP_QueryVendor(bus, 2060)->dwCapFlags & NPC_D_PVM_CAP_ENCRYPT_TYPE);
  EXPECT_EQ(NPC_F_NXTP_QueryVendor(bus, 4242), nullptr);
  EXPECT_TRUE(korven_test::eventually([&] { return w.timerCalls.load() >= 3; }));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  const std::vector<std::string> expected = {"init 1007",   "init 2060",    "init 1009",   "uninit 1007",
                                             "destroy 1007", "uninit 2060", "destroy 2060", "uninit 1009",
                                             "destroy 1009"};
  EXPECT_EQ(w.eventList(), expected);
}

TEST(BusEngine, AModuleFailingItsInitFailsTheStartAndTheStopReleasesThoseBefore) {
  LogCapture log;
  fake::World& w = fake::World::get();
  w.config(2060).failInit = true;
  const fake::Table table{fake::record(1007, "HMCP"), fake::record(2060, "HZXM"),
                                             fake::record(2140, "GZQH")};
  auto p = harness::params(table.get());
  EXPECT_EQ(NPC_F_NXTP_CreateProtocolBusServerEx(&p), nullptr);
  const std::vector<std::string> expected = {"init 1007", "init 2060", "destroy 2060", "uninit 1007", "destroy 1007"};
  EXPECT_EQ(w.eventList(), expected);
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_AddVendorAndInit NPC_F_PVM_InitDevProtocolModule fail."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_InitVendorModule NPC_F_NXTP_MC_AddVendorAndInit HZXM fail."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_StartProtocolBusServer NPC_F_NXTP_MC_InitVendorModule fail."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_CreateProtocolBusServer NPC_F_NXTP_MC_StartProtocolBusServer fail."));
}

// Refuses SO_BROADCAST, which only the LAN search asks for at start.
int refuseBroadcast(int fd, int level, int name, const void* value, socklen_t len) {
  if (level == SOL_SOCKET && name == SO_BROADCAST) {
    errno = EACCES;
    return -1;
  }
  return NPC_F_NET_SYSCALL_Default()->pfSetSockOpt(fd, level, name, value, len);
}

TEST(BusEngine, AFailingInnerSearchFailsTheStartAndTheModulesAreReleased) {
  LogCapture log;
  fake::World& w = fake::World::get();
  const fake::Table table{fake::record(1007, "HMCP")};
  NPC_S_NET_SYSCALL_TABLE sys = *NPC_F_NET_SYSCALL_Default();
  sys.pfSetSockOpt = &refuseBroadcast;
  NPC_F_NET_SYSCALL_Install(&sys);
  auto p = harness::params(table.get());
  EXPECT_EQ(NPC_F_NXTP_CreateProtocolBusServerEx(&p), nullptr);
  NPC_F_NET_SYSCALL_Install(nullptr);
  const std::vector<std::string> expected = {"init 1007", "uninit 1007", "destroy 1007"};
  EXPECT_EQ(w.eventList(), expected);
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer NPC_F_MPI_MON_SEARCH_StartDevSearchServer fail."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_StartProtocolBusServer NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer fail."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_CreateProtocolBusServer NPC_F_NXTP_MC_StartProtocolBusServer fail."));
}

TEST(BusEngine, EncryptTypeGoesToTheModuleThatTakesIt) {
  LogCapture log;
  fake::World& w = fake::World::get();
  const fake::Table t1{fake::record(1009, "QXSP", true)};
  auto p = harness::params(t1.get());
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(NPC_F_NXTP_SetEncryptType(bus, 0), 0);
  EXPECT_EQ(w.encryptType.load(), 0);
  EXPECT_TRUE(log.contains("Set Protocol Bus Encrypt Type [0]"));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);

  const fake::Table t2{fake::record(1007, "HMCP")};
  p = harness::params(t2.get());
  bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(NPC_F_NXTP_SetEncryptType(bus, 2), NPC_D_NXTP_SET_FAIL);
  EXPECT_EQ(NPC_F_NXTP_SetEncryptType(nullptr, 2), NPC_D_NXTP_SET_FAIL);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
}

// An order whose vendor has no module is dropped with the lookup line and no answer.
TEST(BusEngine, OrdersForUnknownVendorsAreDroppedWithTheLookupLine) {
  const fake::Table table{fake::record(1009, "QXSP")};
  for (uint32_t vendor : {4242u, 0u}) {
    LogCapture log;
    harness::Upper upper;
    auto p = harness::params(table.get(), &upper);
    NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
    ASSERT_NE(bus, nullptr);
    auto m = request(ORDER_CAMERA_DISCONNECT, 0x80000001u, vendor, {1, 0, 0, 0});
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus, m.data(), static_cast<int>(m.size()), 1000), 1);
    EXPECT_TRUE(log.waitFor("NPC_F_NXTP_MC_DoMsgQueue NPC_F_NXTP_MC_SendOrderDataToProtocol fail.", 5000));
    EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_SendOrderDataToProtocol NPC_F_NXTP_MC_QueryVendorDataByVendorId fail."));
    // A known vendor still gets its orders; the dropped one produced nothing.
    auto ok = request(ORDER_CAMERA_DISCONNECT, 0x80000002u, 1009, {1, 0, 0, 0});
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus, ok.data(), static_cast<int>(ok.size()), 1000), 1);
    ASSERT_TRUE(upper.waitCount(1));
    NPC_F_NXTP_DestroyProtocolBusServer(bus);
    ASSERT_EQ(upper.list().size(), 1u);
    EXPECT_EQ(headOf(upper.list()[0]).dwTransId, 0x80000002u);
  }
}

// The server orders are the engine's own: checked, and without a server link answered in place
// with "not sent"; parameters out of range give result 1.
TEST(BusEngine, ServerOrdersWithoutALinkAreAnsweredNotSent) {
  auto queryBody = [](int32_t count, int entries) {
    std::vector<uint8_t> b(8 + 36 * static_cast<size_t>(entries));
    memcpy(b.data(), &count, 4);
    return b;
  };
  auto transBody = [](const char* dev, int32_t n, int data) {
    std::vector<uint8_t> b(72 + static_cast<size_t>(data), 'x');
    memset(b.data(), 0, 72);
    memcpy(b.data(), dev, strlen(dev));
    memcpy(b.data() + 68, &n, 4);
    return b;
  };
  struct Case {
    const char* name;
    int32_t iMsgId;
    std::vector<uint8_t> body;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"query one", ORDER_SRV_QUERY_DEV_STATE, queryBody(1, 1), NPC_D_NXTP_SRV_ORDER_RESULT_NOT_SENT},
      {"query zero", ORDER_SRV_QUERY_DEV_STATE, queryBody(0, 0), NPC_D_NXTP_SRV_ORDER_RESULT_PARAM_ERROR},
      {"query 10001", ORDER_SRV_QUERY_DEV_STATE, queryBody(10001, 1), NPC_D_NXTP_SRV_ORDER_RESULT_PARAM_ERROR},
      {"query count past body", ORDER_SRV_QUERY_DEV_STATE, queryBody(3, 2), NPC_D_NXTP_SRV_ORDER_RESULT_PARAM_ERROR},
      {"trans", ORDER_SRV_TRANS_DATA_TO_DEV, transBody("dev1", 4, 4), NPC_D_NXTP_SRV_ORDER_RESULT_NOT_SENT},
      {"trans empty id", ORDER_SRV_TRANS_DATA_TO_DEV, transBody("", 4, 4), NPC_D_NXTP_SRV_ORDER_RESULT_PARAM_ERROR},
      {"trans 131073", ORDER_SRV_TRANS_DATA_TO_DEV, transBody("dev1", 131073, 131073),
       NPC_D_NXTP_SRV_ORDER_RESULT_PARAM_ERROR},
      {"trans length past body", ORDER_SRV_TRANS_DATA_TO_DEV, transBody("dev1", 9, 4),
       NPC_D_NXTP_SRV_ORDER_RESULT_PARAM_ERROR},
  };
  harness::Upper upper;
  auto p = harness::params(nullptr, &upper);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto m = request(cases[i].iMsgId, 0x80000100u + static_cast<uint32_t>(i), 0, cases[i].body);
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus, m.data(), static_cast<int>(m.size()), 1000), 1);
  }
  ASSERT_TRUE(upper.waitCount(cases.size()));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  auto got = upper.list();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto h = headOf(got[i]);
    EXPECT_EQ(h.dwTransId, 0x80000100u + i);
    EXPECT_EQ(h.iMsgType, NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    EXPECT_EQ(h.iResult, cases[i].result);
    EXPECT_EQ(h.dwVendorId, 0u);
    EXPECT_EQ(got[i].size(), 24 + cases[i].body.size());  // answered in place, same layout
  }
}

// The once-a-second step follows the monotonic tick: a wall clock stepped back does not stop
// it, and a fake-clock advance wakes the loop at once.
TEST(BusEngine, SecondTickFollowsTheMonotonicClock) {
  LogCapture log;
  korven_test::FakeClock clock;
  std::atomic<int> ticks{0};
  auto p = harness::params(nullptr);
  p.fnSecondCallback = [](void* u) { static_cast<std::atomic<int>*>(u)->fetch_add(1); };
  p.pSecondUser = &ticks;
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  ASSERT_TRUE(korven_test::eventually([&] { return ticks.load() == 1; }));
  clock.advance(999);
  clock.advance(1);
  ASSERT_TRUE(korven_test::eventually([&] { return ticks.load() == 2; }));
  clock.setWall(1700000000 - 3600);  // the wall clock steps back an hour
  clock.advance(1000);
  EXPECT_TRUE(korven_test::eventually([&] { return ticks.load() == 3; }));
  clock.advance(5000);  // a jump gives one tick, not a burst
  EXPECT_TRUE(korven_test::eventually([&] { return ticks.load() == 4; }));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  EXPECT_EQ(ticks.load(), 4);
}

// A module answering from its own thread: its events wait for queue room and wake the loop.
TEST(BusEngine, AModuleCallingBackFromItsOwnThreadIsHeard) {
  LogCapture log;
  fake::World& w = fake::World::get();
  w.config(1009).mode = fake::Mode::OwnThread;
  const fake::Table table{fake::record(1009, "QXSP")};
  harness::Upper upper;
  auto p = harness::params(table.get(), &upper);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (uint32_t i = 0; i < 50; ++i) {
        auto m = request(ORDER_CAMERA_DISCONNECT, 0x80000000u | (static_cast<uint32_t>(t) << 8) | i, 1009, {0, 0, 0, 0});
        NPC_F_NXTP_SendMsgData(bus, m.data(), static_cast<int>(m.size()), 1000);
      }
    });
  for (auto& s : senders) s.join();
  EXPECT_TRUE(upper.waitCount(200));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  EXPECT_EQ(upper.list().size(), 200u);
}

// Order messages a module raises on the work thread go up from its buffer at once, in the order
// raised, also when a network message it raised earlier waits in the queue; the network message
// is handled after the module's operation has returned (the tables' answer would otherwise enter
// the module inside its own operation).
TEST(BusEngine, NoticesGoUpInOrderAndNeverReenterTheModule) {
  LogCapture log;
  fake::World& w = fake::World::get();
  const unsigned short closed = korven_test::closedPort();
  harness::Upper upper;
  std::atomic<int> upAtOnce{0};
  w.config(1009).onOrder = [&](fake::Module& m, unsigned char* msg, int len) {
    auto notice = [&](uint8_t seq) {
      std::vector<uint8_t> n;
      NPC_F_PVM_MSG_BuildNotify(&n, ORDER_ALARM_DATA, 1009, &seq, 1);
      m.emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, n);
    };
    const size_t before = upper.list().size();
    notice(1);
    if (upper.list().size() == before + 1) ++upAtOnce;  // up before the module's operation ended
    NPC_S_PVM_NET_MSG_TCP_CONNECT c;  // answered by the tables with a provisional response
    NPC_F_PVM_MSG_InitNetTcpConnect(&c);
    memcpy(c.sDevIpaddr, "127.0.0.1", 10);
    c.usDevPort = closed;
    c.dwProtConnId = 77;
    std::vector<uint8_t> net(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + sizeof c);
    m.emit(NPC_D_PVM_EVENT_TYPE_NET_DATA, net);
    notice(2);
    NPC_F_PVM_MSG_SetOrderResp(msg, len, 0);
    std::vector<uint8_t> answer(msg, msg + len);
    m.emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, answer);
  };
  const fake::Table table{fake::record(1009, "QXSP")};
  auto p = harness::params(table.get(), &upper);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  for (uint32_t i = 1; i <= 3; ++i) {
    auto m = request(ORDER_CAMERA_DISCONNECT, 0x80000000u + i, 1009, {0, 0, 0, 0});
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus, m.data(), static_cast<int>(m.size()), 1000), 1);
    ASSERT_TRUE(upper.waitCount(3 * i));
  }
  fake::Module* mod = w.module(1009);
  ASSERT_NE(mod, nullptr);
  EXPECT_TRUE(korven_test::eventually([&] { return mod->netMsgs().size() >= 6; }));  // 3 x (stage 1, final)
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  const auto got = upper.list();
  ASSERT_EQ(got.size(), 9u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[3 * i][24], 1);
    EXPECT_EQ(got[3 * i + 1][24], 2);
    EXPECT_EQ(headOf(got[3 * i + 2]).dwTransId, 0x80000001u + i);
  }
  EXPECT_EQ(upAtOnce.load(), 3);
  EXPECT_FALSE(w.reentered.load());
}

// A module that sends notices up from its timer keeps the loop going, as queued events do: the
// next socket wait does not wait out its ceiling (100 ms) between the timer calls.
TEST(BusEngine, NoticesFromTheTimerKeepTheLoopGoing) {
  LogCapture log;
  fake::World& w = fake::World::get();
  std::atomic<bool> emit{false};
  w.config(1009).onTimer = [&](fake::Module& m) {
    if (!emit.load()) return;
    std::vector<uint8_t> n;
    const uint8_t b = 1;
    NPC_F_PVM_MSG_BuildNotify(&n, ORDER_ALARM_DATA, 1009, &b, 1);
    m.emit(NPC_D_PVM_EVENT_TYPE_ORDER_DATA, n);
  };
  const fake::Table table{fake::record(1009, "QXSP")};
  harness::Upper upper;
  auto p = harness::params(table.get(), &upper);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  emit = true;
  // 300 timer calls would take 30 s at one a ceiling.
  EXPECT_TRUE(upper.waitCount(300, 10000));
  emit = false;
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
}

// Stop while the loop is busy and orders are still queued: the loop stops draining, the queued
// orders are freed with the queue, and every module is released.
TEST(BusEngine, StopWithOrdersStillQueued) {
  LogCapture log;
  fake::World& w = fake::World::get();
  w.config(1009).mode = fake::Mode::Block;
  const fake::Table table{fake::record(1009, "QXSP")};
  auto p = harness::params(table.get());
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  ASSERT_NE(bus, nullptr);
  auto first = request(ORDER_CAMERA_DISCONNECT, 0x80000001u, 1009, {0, 0, 0, 0});
  ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus, first.data(), static_cast<int>(first.size()), 1000), 1);
  ASSERT_TRUE(w.waitBlocked(5000));
  for (uint32_t i = 0; i < 100; ++i) {
    auto m = request(ORDER_CAMERA_DISCONNECT, 0x80000010u + i, 1009, std::vector<uint8_t>(1000, 7));
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(bus, m.data(), static_cast<int>(m.size()), 1000), 1);
  }
  std::thread stopper([&] { NPC_F_NXTP_DestroyProtocolBusServer(bus); });
  // The stop asks the loop to quit; the loop is held in the module, so the quit is seen only
  // after the gate opens, and then nothing more is drained.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  w.openGate();
  stopper.join();
  EXPECT_LT(w.orderCount(), 101);
  const auto events = w.eventList();
  EXPECT_EQ(events.back(), "destroy 1009");
}

}  // namespace
