// The port mapping server over the whole stack: a server logged in to the UST server simulator
// (sim/ust_login.py) maps local ports to a peer-to-peer device (sim/p2p_device.py, whose logical
// connections echo). Ports follow the seeded choice and skip ports other programs hold; channel
// and destination mappings carry bytes both ways intact; a full table, a refused device, a cloud
// connection's pass-through, the device-state list against the server's table; destruction with
// mappings left; recovery after a device restart and a UST server restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/dnp_server.h"
#include "client/file_loop.h"
#include "client/mon_client.h"
#include "runtime/clock.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::eventually;
using korven_test::SimProcess;

const char* const kDev = "DEV-DNPE2E";
constexpr int kTimeoutMs = 20000;

// The port try i takes when the generator was seeded with seed.
unsigned short candidate(uint32_t seed, int i) {
  std::minstd_rand g(seed);
  return static_cast<unsigned short>(i + static_cast<int>(g() % 10000) + 32300);
}

// Whether port is what the seeded choice gives from seed counter *next on (a candidate that was
// held by another program is skipped, so a few tries are allowed); *next moves past the seeds used.
bool followsSeed(unsigned short port, int* next) {
  for (int i = 0; i < 8; ++i) {
    if (candidate(static_cast<uint32_t>(*next + i), i) == port) {
      *next += i + 1;
      return true;
    }
  }
  return false;
}

int connectTo(unsigned short port, const char* addr = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until n bytes came, the peer ended, or nothing came for waitMs; *ended tells an end.
std::vector<uint8_t> readUpTo(int fd, size_t n, int waitMs, bool* ended = nullptr) {
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    const ssize_t k = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (k <= 0) {
      if (ended) *ended = true;
      break;
    }
    out.insert(out.end(), buf, buf + k);
  }
  return out;
}

// Sends n random bytes through a new local client of the port and reads the echo alongside:
// true when the echo is the bytes sent, whole and in order.
bool relaysIntact(unsigned short port, size_t n, unsigned seed, const char* addr = "127.0.0.1") {
  const int fd = connectTo(port, addr);
  if (fd < 0) return false;
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(n);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> got;
  std::thread reader([&] { got = readUpTo(fd, n, 10000); });
  bool sent = true;
  for (size_t off = 0; off < n && sent;) {
    const size_t k = std::min<size_t>(n - off, 1 + rng() % 20000);
    const ssize_t w = send(fd, data.data() + off, k, MSG_NOSIGNAL);
    sent = w > 0;
    if (sent) off += static_cast<size_t>(w);
  }
  reader.join();
  close(fd);
  return sent && got == data;
}

struct Bed {
  SimProcess ust{"sim.ust_login", {"--port", "0"}};
  std::unique_ptr<SimProcess> dev;
  void* loop = nullptr;
  NPC_H_MPI_MON_DNP_SERVER srv = nullptr;

  bool start(const std::vector<std::string>& devFaults = {}) {
    if (!ust.ok()) return false;
    std::vector<std::string> args = {"--port", "0", "--quiet", "--server", "127.0.0.1:" + std::to_string(ust.port()),
                                     "--id", kDev, "--fault", "not-local"};
    for (const auto& f : devFaults) args.insert(args.end(), {"--fault", f});
    dev.reset(new SimProcess("sim.p2p_device", args));
    if (!dev->ok() || !dev->waitFor("REGISTERED", 5000)) return false;
    loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
    NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
    srv = NPC_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", ust.port(), "admin", "admin123", 1);
    return srv != nullptr;
  }
  // Cloud connections do not wait for the server login themselves.
  bool loggedIn() {
    return NPC_F_MPI_MON_CLT_GetBusCalls().pfnWaitLoginServerState(
               NPC_F_MPI_MON_CLT_GetBus(NPC_F_MPI_MON_DNP_GetClient(srv)), kTimeoutMs) == 1;
  }
  ~Bed() {
    NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(srv);
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
    NPC_F_MPI_MON_CLT_UninitClientEnv();
  }
};

TEST(DnpE2E, MappingsFollowTheSeededChoiceAndRelayBothWays) {
  Bed b;
  ASSERT_TRUE(b.start());
  int seed = 0;
  unsigned short byCh = 0, byDest = 0, plain = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 1, &byCh, kTimeoutMs), 0);
  EXPECT_TRUE(followsSeed(byCh, &seed)) << byCh;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByDestAddr(b.srv, kDev, "192.168.1.9", 8080, &byDest, kTimeoutMs), 0);
  EXPECT_TRUE(followsSeed(byDest, &seed)) << byDest;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPort(b.srv, kDev, &plain, kTimeoutMs), 0);
  for (unsigned short p : {byCh, byDest, plain}) {
    EXPECT_GE(p, 32300);
    EXPECT_LE(p, 43298);
  }
  // Both kinds carry 1 MiB each way intact, at the same time.
  bool ok[2] = {};
  std::thread t0([&] { ok[0] = relaysIntact(byCh, 1 << 20, 1); });
  std::thread t1([&] { ok[1] = relaysIntact(byDest, 1 << 20, 2); });
  t0.join();
  t1.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  // Listeners are on 127.0.0.1 only.
  EXPECT_LT(connectTo(byCh, "127.0.0.2"), 0);
  int mode = -1;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetDevConnectMode(b.srv, byCh, &mode), 0);
  unsigned short ports[4] = {};
  ASSERT_EQ(NPC_F_MPI_MON_DNP_GetPortList(b.srv, ports, 4), 3);
  EXPECT_EQ(ports[0], byCh);
  EXPECT_EQ(ports[2], plain);
  // Deleting a mapping closes its port.
  NPC_F_MPI_MON_DNP_DelPort(b.srv, plain);
  EXPECT_LT(connectTo(plain), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetPortList(b.srv, nullptr, 0), 2);

  // The application may bind later mappings elsewhere.
  ASSERT_EQ(NPC_F_MPI_MON_DNP_SetListenAddr(b.srv, "127.0.0.2"), 1);
  unsigned short other = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &other, kTimeoutMs), 0);
  EXPECT_TRUE(relaysIntact(other, 4096, 3, "127.0.0.2"));
  EXPECT_LT(connectTo(other, "127.0.0.1"), 0);
  ASSERT_EQ(NPC_F_MPI_MON_DNP_SetListenAddr(b.srv, ""), 1);

  // Destroying the server with mappings left deletes them: their ports close.
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(b.srv);
  b.srv = nullptr;
  for (unsigned short p : {byCh, byDest}) EXPECT_LT(connectTo(p), 0) << p;
}

// A candidate port held by another program is passed over; a given port that cannot be had, or
// one a mapping already uses, fails that mapping.
TEST(DnpE2E, TakenPortsAreSkippedOrRefused) {
  Bed b;
  ASSERT_TRUE(b.start());
  // The first seeds go to mappings of their own, so that the candidate taken below is one that
  // the other tests of this suite, which may run at the same time, never choose.
  int seed = 0;
  for (int i = 0; i < 3; ++i) {
    unsigned short p = 0;
    ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &p, kTimeoutMs), 0);
    ASSERT_TRUE(followsSeed(p, &seed)) << p;
  }
  // The next by-channel candidate (try 0) is taken before the server asks.
  const unsigned short first = candidate(static_cast<uint32_t>(seed), 0);
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;  // an earlier run may have left the port in TIME_WAIT
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(first);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  unsigned short port = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &port, kTimeoutMs), 0);
  // The next try's candidate (unless that one too is held: ports of other programs' connections
  // come from the same range).
  EXPECT_NE(port, first);
  EXPECT_TRUE(followsSeed(port, &seed)) << port;
  EXPECT_TRUE(relaysIntact(port, 4096, 4));

  // Given ports are used as given: held by another program, or by a mapping, the relay cannot
  // listen and the mapping fails (the camera's 134, "Resources have been occupied", + 3000).
  unsigned short given = first;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(b.srv, kDev, &given, kTimeoutMs), 6);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &given, kTimeoutMs), 63134);
  given = port;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(b.srv, kDev, &given, kTimeoutMs), 6);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetPortList(b.srv, nullptr, 0), 4);
  EXPECT_TRUE(relaysIntact(port, 4096, 5));
  close(holder);
}

TEST(DnpE2E, AFullTableReleasesTheNewCamera) {
  Bed b;
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(b.loggedIn());
  std::vector<NPC_H_MPI_MON_DNP_PORT_MAP> cloud;
  for (int i = 0; i < NPC_D_MPI_MON_DNP_MAX_PORT_MAP; ++i) {
    NPC_H_MPI_MON_DNP_PORT_MAP e = NPC_F_MPI_MON_DNP_ConnDevAtCloud(b.srv, kDev, kTimeoutMs);
    ASSERT_NE(e, nullptr) << i;
    cloud.push_back(e);
  }
  EXPECT_EQ(NPC_F_MPI_MON_DNP_ConnDevAtCloud(b.srv, kDev, kTimeoutMs), nullptr);
  unsigned short port = 0;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(b.srv, kDev, &port, kTimeoutMs), 6);
  port = 0;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &port, kTimeoutMs), 60004);
  // The refused mapping's listener went with its camera.
  unsigned short given = korven_test::closedPort();
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(b.srv, kDev, &given, kTimeoutMs), 6);
  EXPECT_LT(connectTo(given), 0);
  // Freeing a slot lets the next mapping in.
  NPC_F_MPI_MON_DNP_DisconnectDevAtCloud(b.srv, cloud[7]);
  port = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &port, kTimeoutMs), 0);
  EXPECT_TRUE(relaysIntact(port, 4096, 6));
}

TEST(DnpE2E, ARefusedDeviceFailsTheMapping) {
  Bed b;
  ASSERT_TRUE(b.start({"refuse-connect"}));
  ASSERT_TRUE(b.loggedIn());
  unsigned short port = 0;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(b.srv, kDev, &port, kTimeoutMs), 6);
  EXPECT_EQ(port, 0);
  const int r = NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &port, kTimeoutMs);
  EXPECT_GT(r, 63000) << r;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_ConnDevAtCloud(b.srv, kDev, kTimeoutMs), nullptr);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetPortList(b.srv, nullptr, 0), 0);
}

// A cloud connection has no port: its camera's own connection carries the pass-through data.
TEST(DnpE2E, ACloudConnectionCarriesPassThrough) {
  Bed b;
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(b.loggedIn());
  NPC_H_MPI_MON_DNP_PORT_MAP e = NPC_F_MPI_MON_DNP_ConnDevAtCloud(b.srv, kDev, kTimeoutMs);
  ASSERT_NE(e, nullptr);
  const char msg[] = "hello device";
  ASSERT_EQ(NPC_F_MPI_MON_DNP_SendData(e, reinterpret_cast<const unsigned char*>(msg), sizeof msg - 1, 5000), 1);
  std::vector<char> buf(NPC_D_MPI_MON_DNP_DATA_BUF_LEN);
  int len = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_GetData(e, buf.data(), &len, 10000), 1);
  // The piece is the relay's 12-byte head (0, 0, n) and the device's bytes.
  ASSERT_EQ(len, 12 + static_cast<int>(sizeof msg - 1));
  EXPECT_EQ(std::string(buf.data() + 12, sizeof msg - 1), msg);
  EXPECT_EQ(buf[len], 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetData(e, buf.data(), &len, 100), 0);
  char ip[NPC_D_MPI_MON_DNP_PUBLIC_IPADDR_LEN] = {};
  int ipLen = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_Dev_PublicIpAddr(e, ip, &ipLen), 0);
  EXPECT_EQ(ipLen, NPC_D_MPI_MON_DNP_PUBLIC_IPADDR_LEN);
  NPC_F_MPI_MON_DNP_DisconnectDevAtCloud(b.srv, e);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetPortList(b.srv, nullptr, 0), 0);
  // A handle the server no longer holds is ignored, without being read.
  NPC_F_MPI_MON_DNP_DisconnectDevAtCloud(b.srv, e);
}

TEST(DnpE2E, DeviceStatesComeFromTheServer) {
  Bed b;
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(b.loggedIn());
  ASSERT_TRUE(b.ust.command("{\"cmd\": \"dev\", \"id\": \"DEV-ON\", \"state\": 1}"));
  ASSERT_TRUE(b.ust.command("{\"cmd\": \"dev\", \"id\": \"DEV-OFF\", \"state\": 2}"));
  int value = -1, state = -1;
  // An empty list asks nothing.
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(b.srv, &value, 5000), 0);
  EXPECT_EQ(b.ust.count("REQ 140004"), 0u);
  for (const char* id : {"DEV-ON", "DEV-OFF", "DEV-UNKNOWN", "DEV-ON"})
    ASSERT_EQ(NPC_F_MPI_MON_DNP_DevState_AddDev(b.srv, id), 1);
  ASSERT_EQ(NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(b.srv, &value, 5000), 1);
  const struct {
    const char* id;
    int state;
  } want[] = {{"DEV-ON", 1}, {"DEV-OFF", 2}, {"DEV-UNKNOWN", 0}};
  for (const auto& w : want) {
    ASSERT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(b.srv, w.id, &state), 1) << w.id;
    EXPECT_EQ(state, w.state) << w.id;
  }
  // An answer whose count does not match its entries is refused; the states stay.
  ASSERT_TRUE(b.ust.command("{\"cmd\": \"dev\", \"id\": \"DEV-ON\", \"state\": 0}"));
  ASSERT_TRUE(b.ust.command("{\"cmd\": \"fault\", \"name\": \"bad-count\", \"on\": true}"));
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(b.srv, &value, 1000), 0);
  ASSERT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(b.srv, "DEV-ON", &state), 1);
  EXPECT_EQ(state, 1);
  ASSERT_TRUE(b.ust.command("{\"cmd\": \"fault\", \"name\": \"bad-count\", \"on\": false}"));
  ASSERT_EQ(NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(b.srv, &value, 5000), 1);
  ASSERT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(b.srv, "DEV-ON", &state), 1);
  EXPECT_EQ(state, 0);
}

// A UST server restart leaves the mappings relaying (their links go to the device), and new
// mappings work again once the server link is back.
TEST(DnpE2E, MappingsOutliveAUstServerRestart) {
  Bed b;
  ASSERT_TRUE(b.start());
  unsigned short port = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &port, kTimeoutMs), 0);
  ASSERT_TRUE(b.ust.command("{\"cmd\": \"restart\", \"ms\": 3000}"));
  EXPECT_TRUE(relaysIntact(port, 64 << 10, 7));
  unsigned short later = 0;
  ASSERT_TRUE(eventually(
      [&] {
        later = 0;
        return NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &later, 3000) == 0;
      },
      30000));
  EXPECT_TRUE(relaysIntact(later, 64 << 10, 8));
}

// A device restart ends the local clients of its mappings; once the device is back, a new client
// of the same mapping relays again, without the mapping being added again.
TEST(DnpE2E, AMappingRelaysAgainAfterADeviceRestart) {
  korven_test::LogCapture log;
  Bed b;
  ASSERT_TRUE(b.start());
  unsigned short port = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(b.srv, kDev, 0, &port, kTimeoutMs), 0);
  const int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(relaysIntact(port, 4096, 9));
  ASSERT_TRUE(b.dev->command("{\"cmd\": \"restart\", \"ms\": 500}"));
  // The loss is noticed within the link's keep-alive; the client then ends.
  bool ended = false;
  const int64_t end = NPC_F_SYS_GetTickCount64() + korven_test::scaledMs(60000);
  while (!ended && NPC_F_SYS_GetTickCount64() < end) readUpTo(fd, SIZE_MAX, 1000, &ended);
  EXPECT_TRUE(ended);
  close(fd);
  EXPECT_TRUE(eventually([&] { return relaysIntact(port, 64 << 10, 10); }, 30000)) << [&] {
    std::string t;
    for (const auto& l : log.lines()) t += l.text + "\n";
    return t.substr(t.size() > 20000 ? t.size() - 20000 : 0);
  }();
}

}  // namespace
