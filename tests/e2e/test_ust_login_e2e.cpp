// The engine logs in to the UST server simulator (sim/ust_login.py) over its main UDP port on
// loopback: the UST check, the reliable UDP link, registration and the server addresses, then
// order 257, pushes and the log-off at stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_mc.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;
using korven_test::SimProcess;

uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

struct Up {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> msgs;
  static void cb(void* u, unsigned char* m, int n) {
    Up* self = static_cast<Up*>(u);
    std::lock_guard<std::mutex> lk(self->mu);
    self->msgs.emplace_back(m, m + n);
    self->cv.notify_all();
  }
  // The first message with this order code, waiting up to ms.
  bool waitFor(uint32_t code, std::vector<uint8_t>* out, int ms = 5000) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      for (auto& m : msgs)
        if (m.size() >= 24 && rd32(m.data()) == code) {
          if (out) *out = m;
          return true;
        }
      return false;
    });
  }
};

struct Login {
  SimProcess sim;
  Up up;
  NPC_H_NXTP_MC bus = nullptr;
  Login(int encType, std::vector<std::string> args = {})
      : sim("sim.ust_login", [&] {
          std::vector<std::string> a = {"--port", "0", "--client-id", "CLIENT-E2E", "--auth", "127.0.0.1:9711",
                                        "--storage", "127.0.0.1:9801", "--dev", "DEV-B=1"};
          a.insert(a.end(), args.begin(), args.end());
          return a;
        }()) {
    if (!sim.ok()) return;
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", sim.port(), "127.0.0.1", sim.port(), "",
                                                           0, 0, "user-e2e", 1, "info", 0, 0, 0, 1, encType);
    p.fnUpperCallback = &Up::cb;
    p.pUpperUser = &up;
    bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  }
  ~Login() {
    if (bus) NPC_F_NXTP_DestroyProtocolBusServer(bus);
  }
};

TEST(UstLoginE2E, LogsInAndCarriesServerOrdersAndPushes) {
  for (int encType : {0, 2}) {
    SCOPED_TRACE(encType);
    LogCapture log;
    Login l(encType);
    ASSERT_TRUE(l.sim.ok());
    ASSERT_NE(l.bus, nullptr);
    ASSERT_EQ(NPC_F_NXTP_MC_WaitLoginServerOver(l.bus, 10000), 1);
    EXPECT_EQ(NPC_F_NXTP_QueryServerConnState(l.bus), 2);
    EXPECT_TRUE(l.sim.waitFor("CHECK 127.0.0.1:", 1000));
    std::vector<uint8_t> info;
    ASSERT_TRUE(l.up.waitFor(338, &info));
    EXPECT_STREQ(reinterpret_cast<const char*>(info.data() + 24 + 36), "CLIENT-E2E");
    char addr[32];
    unsigned short port = 0;
    ASSERT_EQ(NPC_F_NXTP_GetAuthSrvAddr(l.bus, addr, sizeof addr, &port), 1);
    EXPECT_STREQ(addr, "127.0.0.1");
    EXPECT_EQ(port, 9711);
    ASSERT_EQ(NPC_F_NXTP_GetServerIpaddr(l.bus, addr, sizeof addr), 1);
    EXPECT_STREQ(addr, "127.0.0.1");
    unsigned char storage[NPC_D_NXTP_STORAGE_SRV_INFO_LEN];
    ASSERT_TRUE(korven_test::eventually([&] { return NPC_F_NXTP_GetStorageSrvAddr(l.bus, storage, sizeof storage); }));
    EXPECT_EQ(storage[0], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(storage + 4), "127.0.0.1");

    // Order 257 for three devices comes back as one answer with their states.
    std::vector<uint8_t> body(8 + 3 * 36, 0);
    body[0] = 3;
    const char* ids[] = {"DEV-A", "DEV-B", "DEV-C"};
    for (int i = 0; i < 3; ++i) memcpy(body.data() + 8 + 36 * i, ids[i], strlen(ids[i]));
    std::vector<uint8_t> order;
    NPC_F_PVM_MSG_BuildRequest(&order, ORDER_SRV_QUERY_DEV_STATE, 0x80000042u, 0, body.data(), body.size());
    ASSERT_EQ(NPC_F_NXTP_SendMsgData(l.bus, order.data(), static_cast<int>(order.size()), 1000), 1);
    std::vector<uint8_t> ans;
    ASSERT_TRUE(l.up.waitFor(257, &ans));
    EXPECT_EQ(rd32(ans.data() + 8), 0x80000042u);
    EXPECT_EQ(rd32(ans.data() + 16), 0u);
    ASSERT_EQ(ans.size(), 24u + 8 + 3 * 36);
    EXPECT_EQ(rd32(ans.data() + 24 + 8 + 36 + 32), 1u) << "DEV-B online";
    EXPECT_EQ(rd32(ans.data() + 24 + 8 + 32), 0u);

    // A pushed device state becomes notice 337; a server heartbeat is answered.
    ASSERT_TRUE(l.sim.command(R"({"cmd": "push_state", "id": "DEV-C", "state": 1})"));
    std::vector<uint8_t> n;
    ASSERT_TRUE(l.up.waitFor(337, &n));
    EXPECT_STREQ(reinterpret_cast<const char*>(n.data() + 24), "DEV-C");
    ASSERT_TRUE(l.sim.command(R"({"cmd": "push_heartbeat"})"));
    EXPECT_TRUE(l.sim.waitFor("RESP 000001", 5000));

    // Stop logs off: the server sees the link close.
    NPC_F_NXTP_DestroyProtocolBusServer(l.bus);
    l.bus = nullptr;
    EXPECT_TRUE(l.sim.waitFor("CLOSED", 5000));
    EXPECT_FALSE(l.sim.waitFor("BAD stream", 10));
  }
}

// The server's own requests carry a non-zero sequence number that changes with every push; each
// response must carry the request's whole transaction key, and a heartbeat or active message
// comes back as it was sent (the simulator reports a CONFORMANCE line otherwise), encrypted
// link or not; so does the answer to a plain activation request the server sends to the address
// the client's own activation requests come from.
TEST(UstLoginE2E, ResponsesToServerRequestsCarryTheWholeKey) {
  struct Case {
    const char* command;
    const char* response;
  };
  const Case cases[] = {
      {R"({"cmd": "push_heartbeat"})", "RESP 000001 "},
      {R"({"cmd": "push_active"})", "RESP 120106 "},
      {R"({"cmd": "push_heartbeat"})", "RESP 000001 "},  // a second push: another sequence number
      {R"({"cmd": "push_log", "addr": "127.0.0.1", "port": 9})", "RESP 140101 "},
      {R"({"cmd": "push_stop_log"})", "RESP 140102 "},
      {R"({"cmd": "push_plain_active"})", "ACTIVE_RESP "},
      {R"({"cmd": "push_plain_active"})", "ACTIVE_RESP "},
  };
  for (int encType : {0, 2}) {
    SCOPED_TRACE(encType);
    LogCapture log;
    Login l(encType);
    ASSERT_TRUE(l.sim.ok());
    ASSERT_NE(l.bus, nullptr);
    ASSERT_EQ(NPC_F_NXTP_MC_WaitLoginServerOver(l.bus, 10000), 1);
    ASSERT_TRUE(l.sim.waitFor("ACTIVE ", 5000)) << "the client's address is known to the server";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      const size_t from = l.sim.lines().size();
      ASSERT_TRUE(l.sim.command(c.command));
      EXPECT_TRUE(l.sim.waitFor(c.response, 5000, nullptr, from));
    }
    for (const std::string& line : l.sim.lines()) EXPECT_EQ(line.rfind("CONFORMANCE", 0), std::string::npos) << line;
  }
}

// A server that drops the link: the engine resets and logs in again 4 s later.
TEST(UstLoginE2E, LinkDroppedLogsInAgain) {
  LogCapture log;
  Login l(0);
  ASSERT_TRUE(l.sim.ok());
  ASSERT_NE(l.bus, nullptr);
  ASSERT_EQ(NPC_F_NXTP_MC_WaitLoginServerOver(l.bus, 10000), 1);
  ASSERT_TRUE(l.sim.command(R"({"cmd": "drop"})"));
  ASSERT_TRUE(korven_test::eventually([&] { return NPC_F_NXTP_CheckIfLoginServerOver(l.bus) == 0; }, 5000));
  EXPECT_TRUE(log.waitFor("UST Srv Reliable UDP Conn Recv Disconn Msg.", 1000));
  ASSERT_EQ(NPC_F_NXTP_MC_WaitLoginServerOver(l.bus, 10000), 1);
  EXPECT_EQ(NPC_F_NXTP_QueryServerConnState(l.bus), 2);
}

// A stream size below 40 from the server drops the link.
TEST(UstLoginE2E, SmallFrameDropsTheLink) {
  LogCapture log;
  Login l(0, {"--fault", "small-frame"});
  ASSERT_TRUE(l.sim.ok());
  ASSERT_NE(l.bus, nullptr);
  EXPECT_TRUE(log.waitFor("iPacketDataLen error.", 5000));
  EXPECT_EQ(NPC_F_NXTP_CheckIfLoginServerOver(l.bus), 0);
}

// A host that is not the UST server sends activation answers naming another public address to
// the engine's main UDP port, from a second socket on loopback, with every transaction id it
// might guess: the public address the login learned stays as it is.
TEST(UstLoginE2E, ForgedActivationAnswersLeaveThePublicAddress) {
  LogCapture log;
  Login l(0);
  ASSERT_TRUE(l.sim.ok());
  ASSERT_NE(l.bus, nullptr);
  ASSERT_EQ(NPC_F_NXTP_MC_WaitLoginServerOver(l.bus, 10000), 1);
  NPC_S_NXTP_LOGIN_INFO before{};
  ASSERT_EQ(NPC_F_NXTP_GetLoginInfo(l.bus, &before), 1);
  ASSERT_STREQ(before.sPublicIpaddr, "127.0.0.1");

  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(NPC_F_NXTP_MC_GetLocalUdpPort(l.bus));
  auto put16 = [](std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = v & 0xFF;
    d[at + 1] = v >> 8;
  };
  auto put32 = [](std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = (v >> (8 * i)) & 0xFF;
  };
  // Plain head (28), service head (40), activation answer body (88): port 6666, "6.6.6.6".
  std::vector<uint8_t> d(28 + 40 + 88, 0);
  put16(d, 0, 0xEFC1);
  put16(d, 2, 0xFFAB);
  put16(d, 26, static_cast<uint16_t>(d.size()));
  put32(d, 28, 0xFFFFFFFF);
  put32(d, 32, 40 + 88);
  put16(d, 44, 0x0100);
  put16(d, 46, 1);
  put32(d, 48, 0x110004);
  put32(d, 64, 88);
  put16(d, 68 + 36, 6666);
  memcpy(&d[68 + 38], "6.6.6.6", 7);
  for (uint32_t trans = 0; trans < 2000; ++trans) {
    put32(d, 52, trans);
    ASSERT_EQ(static_cast<ssize_t>(d.size()),
              sendto(sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    if (trans % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(sock);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  NPC_S_NXTP_LOGIN_INFO after{};
  ASSERT_EQ(NPC_F_NXTP_GetLoginInfo(l.bus, &after), 1);
  EXPECT_STREQ(after.sPublicIpaddr, before.sPublicIpaddr);
  EXPECT_EQ(after.usPublicPort, before.usPublicPort);
  EXPECT_EQ(NPC_F_NXTP_QueryServerConnState(l.bus), 2);
  EXPECT_TRUE(log.contains("UST Net Active Answer Not From Server, Dropped."));
}

}  // namespace
