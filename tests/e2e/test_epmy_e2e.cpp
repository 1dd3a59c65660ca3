// The EPMY port-mapping module through the real engine and the production module table: a
// camera connect to the TCP device fixture opens a local port on 127.0.0.1, and every client of
// that port is relayed to the device byte for byte, both ways, with ends passed on after the
// bytes sent before them. The camera's own connection carries order 675 both ways; 516 and 676
// answer from it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bus/pvm_result.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr uint32_t kEpmy = 1010;

// A port free on 127.0.0.1 at the time of asking (the mapping names its local port itself).
unsigned short freePort() { return korven_test::closedPort(); }

// A local client of the mapped port.
class Client {
 public:
  // bufBytes > 0: small kernel buffers both ways, so that what the relay holds back shows.
  explicit Client(unsigned short port, const char* addr = "127.0.0.1", int bufBytes = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (bufBytes > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufBytes, sizeof bufBytes);
      setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bufBytes, sizeof bufBytes);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  bool sendAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  // Reads until n bytes came, the peer ended, or nothing came for timeoutMs.
  std::vector<uint8_t> read(size_t n, int timeoutMs = kWaitMs) {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) break;
      const ssize_t k = recv(fd_, buf, sizeof buf, 0);
      if (k <= 0) {
        ended_ = true;
        break;
      }
      out.insert(out.end(), buf, buf + k);
    }
    return out;
  }
  // Whether the peer ends the connection within timeoutMs (bytes before it are dropped).
  bool ends(int timeoutMs = kWaitMs) {
    read(SIZE_MAX, timeoutMs);
    return ended_;
  }
  void shutdownWrite() { shutdown(fd_, SHUT_WR); }
  // Writes a byte pattern as fast as the connection takes it for ms milliseconds; the bytes
  // taken, or -1 when the connection failed.
  int64_t floodFor(int ms) {
    std::vector<uint8_t> piece(65536, 0x5A);
    int64_t total = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) return -1;
      const ssize_t k = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (k > 0) total += k;
    }
    return total;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  bool ended_ = false;
};

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Sends data in random pieces while reading the echo on another thread; true when the echo is
// the data.
bool echoes(Client& c, const std::vector<uint8_t>& data, unsigned seed) {
  std::vector<uint8_t> got;
  std::thread reader([&] { got = c.read(data.size()); });
  std::mt19937 rng(seed);
  bool sent = true;
  for (size_t off = 0; off < data.size() && sent;) {
    const size_t n = std::min<size_t>(data.size() - off, 1 + rng() % 70000);
    sent = c.sendAll(data.data() + off, n);
    off += n;
  }
  reader.join();
  return sent && got == data;
}

std::string connParam(int kind, const std::string& addr, unsigned short port, int channel, int local,
                      const std::string& devId = "") {
  return "VendorId=1010,DevId=" + devId + ",DevIp=" + addr + ",DevPort=" + std::to_string(port) +
         ",ExtParam1=" + std::to_string(kind) + ",ExtParam2=" + std::to_string(channel) +
         ",ExtParam3=" + std::to_string(local);
}

class EpmyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
  }
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
  }
  // The mapping of the device's address and port to a fresh local port (kind 1).
  int map(unsigned short devicePort) {
    local_ = freePort();
    const std::string conn = connParam(1, "127.0.0.1", devicePort, 0, local_);
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", kEpmy, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
    return cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0);
  }
  // The camera connect order itself, for its result code.
  int connectResult(const std::string& text, uint32_t cam = 0x00010001u) {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    memcpy(c.sConnParam, text.data(), std::min(text.size(), sizeof c.sConnParam));
    int result = -1, cap = 0, n = 0;
    char* buf = nullptr;
    const int ret = NPC_F_NXTP_SYN_CallRemoteProcess(syn_, ORDER_CAMERA_CONNECT, kEpmy, &c, sizeof c, &result, &buf,
                                                     &cap, &n, kWaitMs);
    NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
    return ret == 0 ? result : -1;
  }
  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
  unsigned short local_ = 0;
};

TEST_F(EpmyE2E, ClientsAreRelayedBothWaysByteForByte) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo", "--quiet"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);
  // Three clients at once, each 2 MiB in random pieces.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(local_));
    ASSERT_TRUE(clients.back()->ok());
  }
  std::vector<std::thread> runs;
  bool ok[3] = {};
  for (int i = 0; i < 3; ++i)
    runs.emplace_back([&, i] { ok[i] = echoes(*clients[i], randomBytes(2 << 20, 11 + i), 7 + i); });
  for (auto& t : runs) t.join();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ok[i]) << "client " << i;
  // The listener is on 127.0.0.1 only.
  EXPECT_FALSE(Client(local_, "127.0.0.2").ok());
}

// The application may bind the local ports elsewhere through the bus; by default, and after the
// setting is cleared, they are on 127.0.0.1 alone. A text that is no IPv4 literal is refused.
TEST_F(EpmyE2E, TheListenAddressIsABusSetting) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo", "--quiet"});
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(NPC_F_NXTP_SYN_SetListenIpaddr(syn_, "localhost"), 0);
  EXPECT_EQ(NPC_F_NXTP_SYN_SetListenIpaddr(syn_, "127.0.0.300"), 0);
  ASSERT_EQ(NPC_F_NXTP_SYN_SetListenIpaddr(syn_, "127.0.0.2"), 1);
  ASSERT_EQ(map(dev.port()), 0);
  {
    Client c(local_, "127.0.0.2");
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(echoes(c, randomBytes(1000, 4), 4));
    EXPECT_FALSE(Client(local_, "127.0.0.1").ok());
  }
  cam_.reset();
  ASSERT_EQ(NPC_F_NXTP_SYN_SetListenIpaddr(syn_, ""), 1);
  ASSERT_EQ(map(dev.port()), 0);
  EXPECT_TRUE(Client(local_, "127.0.0.1").ok());
  EXPECT_FALSE(Client(local_, "127.0.0.2").ok());
}

// An end on either side reaches the other after every byte sent before it.
TEST_F(EpmyE2E, EndsArriveAfterEveryByte) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "sink"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);
  {
    Client c(local_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.read(1, 300).empty());  // the client's connection to the device comes up
    const std::vector<uint8_t> data = randomBytes(3 << 20, 5);
    ASSERT_TRUE(c.sendAll(data.data(), data.size()));
    c.shutdownWrite();
  }  // closed right after the last byte: the device still gets every byte, then its end
  EXPECT_TRUE(dev.waitFor("RECV 2 " + std::to_string(3 << 20), kWaitMs));
  EXPECT_TRUE(dev.waitFor("DISC 2", kWaitMs));

  ASSERT_TRUE(dev.command(R"({"cmd": "mode", "mode": "flood", "flood_bytes": 3000000})"));
  Client c(local_);
  ASSERT_TRUE(c.ok());
  const std::vector<uint8_t> got = c.read(SIZE_MAX);
  EXPECT_EQ(got.size(), 3000000u);
  EXPECT_TRUE(c.ends(100));
}

// A reader slower than the writer: the relay stops reading the writer's side while about 1 MiB
// waits toward the reader, so the writer is held back by the kernel's buffers instead of the
// relay's memory growing (unbounded, it would take all 64 MiB a socket may queue and then fail
// the pair). Both directions: a client flooding a slow device, and a flooding device whose
// client does not read.
TEST_F(EpmyE2E, ASlowReaderHoldsTheWriterBackInsteadOfFillingMemory) {
  constexpr int64_t kBound = 40ll << 20;
  {
    korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "sink", "--rate", "1000000", "--quiet"});
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(map(dev.port()), 0);
    Client c(local_, "127.0.0.1", 65536);
    ASSERT_TRUE(c.ok());
    const int64_t written = c.floodFor(3000);
    EXPECT_GT(written, 0) << "the pair failed";
    EXPECT_LT(written, kBound);
    cam_.reset();
  }
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "sink", "--quiet"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);  // the camera's own connection is not flooded
  ASSERT_TRUE(dev.command(R"({"cmd": "mode", "mode": "flood"})"));
  Client c(local_, "127.0.0.1", 16384);
  ASSERT_TRUE(c.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  std::string stats;
  ASSERT_TRUE(dev.send(R"({"cmd": "stats"})"));
  ASSERT_TRUE(dev.waitFor("STATS ", kWaitMs, &stats));
  const int64_t sent = std::stoll(stats.substr(stats.find("sent=") + 5));
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, kBound) << stats;
  // Reading resumes where it stopped: the flood's pattern, in order.
  const std::vector<uint8_t> got = c.read(4 << 20);
  ASSERT_GE(got.size(), 4u << 20);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
}

// Behind a slow device every byte still arrives in order, and a client's end reaches the device
// only after the bytes still waiting for it.
TEST_F(EpmyE2E, ASlowDeviceGetsEveryByteAndTheEndAfterThem) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo", "--rate", "8000000"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);
  Client echo(local_);
  ASSERT_TRUE(echo.ok());
  EXPECT_TRUE(echoes(echo, randomBytes(6 << 20, 21), 21));

  ASSERT_TRUE(dev.command(R"({"cmd": "mode", "mode": "sink", "rate": 4000000})"));
  {
    Client c(local_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.read(1, 300).empty());  // its connection to the device comes up
    const std::vector<uint8_t> data = randomBytes(3 << 20, 22);
    ASSERT_TRUE(c.sendAll(data.data(), data.size()));
  }  // closed while most of it still waits in the relay
  // The camera's connection is the device's first, the echo client's the second.
  EXPECT_TRUE(dev.waitFor("RECV 3 " + std::to_string(3 << 20), kWaitMs));
  EXPECT_TRUE(dev.waitFor("DISC 3", kWaitMs));
}

TEST_F(EpmyE2E, ATargetThatRefusesClosesOnlyThatClientAndANewClientRelaysOnceItIsBack) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);
  Client first(local_);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(echoes(first, randomBytes(1000, 1), 1));
  ASSERT_TRUE(dev.command(R"({"cmd": "mode", "mode": "reset"})"));
  Client refused(local_);
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(refused.ends());
  EXPECT_TRUE(echoes(first, randomBytes(1000, 2), 2)) << "the other client was closed too";
  ASSERT_TRUE(dev.command(R"({"cmd": "mode", "mode": "echo"})"));
  Client again(local_);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(echoes(again, randomBytes(5000, 3), 3));
}

TEST_F(EpmyE2E, SixtyFourClientsAtMostAndDisconnectClosesThemAll) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo", "--quiet"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<Client>(local_));
    ASSERT_TRUE(clients.back()->ok());
    ASSERT_TRUE(echoes(*clients.back(), {static_cast<uint8_t>(i)}, i)) << i;
  }
  Client extra(local_);
  ASSERT_TRUE(extra.ok());  // accepted by the kernel, then closed at once
  EXPECT_TRUE(extra.ends());
  cam_->NPC_F_MPI_MON_Camera_Disconnect();  // 514: the listener and every client go
  for (auto& c : clients) EXPECT_TRUE(c->ends());
  EXPECT_FALSE(Client(local_).ok());
}

TEST_F(EpmyE2E, ConnectFailuresAnswerWithTheirCodes) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo"});
  ASSERT_TRUE(dev.ok());
  // A local port in use.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t n = sizeof a;
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &n);
  const struct {
    std::string text;
    int result;
  } cases[] = {
      {connParam(1, "127.0.0.1", dev.port(), 0, ntohs(a.sin_port)), NPC_D_PVM_ERRORCODE_RES_OCCUPIED},
      {"VendorId=1010,DevId=,DevIp=127.0.0.1,DevPort=80", NPC_D_PVM_ERRORCODE_SYSTEM_ERROR},  // no ExtParams
      {connParam(2, "127.0.0.1", dev.port(), 0, 0), NPC_D_PVM_ERRORCODE_SYSTEM_ERROR},       // no such kind
      {connParam(1, "127.0.0.1", dev.port(), 0, 70000), NPC_D_PVM_ERRORCODE_SYSTEM_ERROR},   // local port
      {connParam(1, "127.0.0.1", freePort(), 0, 0), -2},  // refused: the engine's code, not 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const int r = connectResult(c.text);
    if (c.result == -2)
      EXPECT_TRUE(r != 0 && r != -1) << r;
    else
      EXPECT_EQ(r, c.result);
  }
  close(busy);
  // Local port 0 connects the camera only; 516 tells how it was reached.
  EXPECT_EQ(connectResult(connParam(1, "127.0.0.1", dev.port(), 0, 0)), 0);
  NPC_S_PVM_ORDER_BODY_CAMERA_QUERY_CONN_MODE q{0x00010001u, -1};
  int result = -1, cap = 0, len = 0;
  char* buf = nullptr;
  ASSERT_EQ(NPC_F_NXTP_SYN_CallRemoteProcess(syn_, ORDER_CAMERA_QUERY_CONN_MODE, kEpmy, &q, sizeof q, &result, &buf,
                                             &cap, &len, kWaitMs),
            0);
  ASSERT_GE(len, static_cast<int>(sizeof q));
  memcpy(&q, buf, sizeof q);
  NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(q.iConnMode, NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
}

// 675 down and up on the camera's connection, 516 and 676 from its connect.
TEST_F(EpmyE2E, CameraConnectionCarriesPassThroughAndAnswersWhereItReached) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(map(dev.port()), 0);
  const std::vector<uint8_t> data = randomBytes(100000, 9);  // two notices up: 65,523 and the rest
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_SendP2PPortData(data.data(), static_cast<int>(data.size()), kWaitMs), 0);
  std::vector<uint8_t> up;
  while (up.size() < data.size()) {
    NPC_S_MPI_MON_P2PPORT_DATA* d = cam_->NPC_F_MPI_MON_Camera_GetP2pPortData(kWaitMs);
    ASSERT_NE(d, nullptr);
    ASSERT_GE(d->iDataLen, 12);
    int32_t head[3];
    memcpy(head, d->pData, 12);
    EXPECT_EQ(head[0], 0);
    EXPECT_EQ(head[1], 0);
    EXPECT_EQ(head[2], d->iDataLen - 13);  // the list keeps a terminating zero byte behind
    EXPECT_LE(head[2], 65523);
    up.insert(up.end(), d->pData + 12, d->pData + 12 + head[2]);
    NPC_F_VPI_TOOLS_AL_ReleaseP2pPortData(d);
  }
  EXPECT_EQ(up, data);

  char buf[136] = {};
  int len = sizeof buf;
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(buf, &len), 0);
  EXPECT_STREQ(buf + 4, "127.0.0.1");
  uint16_t port = 0;
  memcpy(&port, buf + 132, 2);
  EXPECT_EQ(port, dev.port());
}

// 675 takes its n as given: a negative n, or one past the order's end, is dropped (675 has no
// answer); the next good one goes out alone.
TEST_F(EpmyE2E, PassThroughWithABadLengthIsDropped) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "sink"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(connectResult(connParam(1, "127.0.0.1", dev.port(), 0, 0)), 0);
  const struct {
    int32_t declared;
    std::string data;
  } cases[] = {{-1, "wxyz"}, {5, "wxyz"}, {INT32_MAX, "wxyz"}, {3, "abc"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> body(sizeof(NPC_S_PVM_ORDER_BODY_RAW_DATA) + c.data.size());
    const NPC_S_PVM_ORDER_BODY_RAW_DATA fixed{0x00010001u, c.declared};
    memcpy(body.data(), &fixed, sizeof fixed);
    memcpy(body.data() + sizeof fixed, c.data.data(), c.data.size());
    std::vector<uint8_t> order;
    ASSERT_TRUE(NPC_F_PVM_MSG_BuildRequest(&order, ORDER_RAW_DATA, 0, kEpmy, body.data(), body.size()));
    ASSERT_TRUE(NPC_F_NXTP_SYN_SendNoTransRequData(syn_, order.data(), static_cast<int>(order.size())));
  }
  ASSERT_TRUE(dev.waitFor("RECV 1 3", kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dev.count("RECV "), 1u);
}

// --- Over the device's link ----------------------------------------------------------------------

// A mapping by device id: the engine logged in to the server simulator, the device behind it
// (sim/p2p_device.py, not on the client's LAN, so its connections go peer-to-peer), or, with
// relayed, through the transfer server only; the device bridges every connection to the TCP
// device fixture. The engine relays each client's bytes over the link itself.
class EpmyLinkE2E : public ::testing::TestWithParam<bool> {
 protected:
  void start(const std::vector<std::string>& targetArgs, const std::vector<std::string>& devArgs = {}) {
    target_ = std::make_unique<korven_test::SimProcess>("sim.tcp_device", targetArgs);
    ASSERT_TRUE(target_->ok());
    std::vector<std::string> ustArgs = {"--port", "0", "--quiet"};
    if (GetParam()) {
      transfer_ = std::make_unique<korven_test::SimProcess>("sim.transfer_server",
                                                            std::vector<std::string>{"--port", "0"});
      ASSERT_TRUE(transfer_->ok());
      ustArgs.insert(ustArgs.end(), {"--transfer", "127.0.0.1:" + std::to_string(transfer_->port())});
    }
    ust_ = std::make_unique<korven_test::SimProcess>("sim.ust_login", ustArgs);
    ASSERT_TRUE(ust_->ok());
    if (GetParam()) {
      ASSERT_TRUE(ust_->command(R"({"cmd": "p2p", "relay_only": true})"));
    }
    std::vector<std::string> d = {"--port", "0", "--server", "127.0.0.1:" + std::to_string(ust_->port()), "--id",
                                  "DEV-EPMY", "--target", "127.0.0.1:" + std::to_string(target_->port()), "--fault",
                                  "not-local"};
    d.insert(d.end(), devArgs.begin(), devArgs.end());
    dev_ = std::make_unique<korven_test::SimProcess>("sim.p2p_device", d);
    ASSERT_TRUE(dev_->ok());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", ust_->port(), "127.0.0.1", ust_->port(),
                                                           "", 0, 0, "user-epmy", 1, "info", 0, 0, 0, 1, 0);
    p.pModuleTable = NPC_F_PVM_GetModuleTable();
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
    ASSERT_TRUE(dev_->waitFor("REGISTERED", kWaitMs));
    ASSERT_EQ(NPC_F_NXTP_SYN_WaitLoginServerState(syn_, kWaitMs), 1);
    local_ = freePort();
    const std::string conn = connParam(1, "127.0.0.1", target_->port(), 0, local_, "DEV-EPMY");
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "DEV-EPMY", kEpmy, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_P2P;
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  }
  void TearDown() override {
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
  }
  // What the engine has acknowledged to the device: the bytes it took off the link.
  int64_t acked() {
    int64_t n = 0;
    for (const std::string& line : dev_->lines())
      if (line.rfind("ACKED ", 0) == 0) n += std::stoll(line.substr(line.rfind(' ') + 1));
    return n;
  }
  std::unique_ptr<korven_test::SimProcess> target_, transfer_, ust_, dev_;
  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
  unsigned short local_ = 0;
};

// Both ways byte for byte in random pieces; then a client that writes faster than the device's
// target reads and closes at once: the target still gets every byte, then the end (the link's
// send buffer would refuse what passed 1 MiB, and its close would drop what still waited).
TEST_P(EpmyLinkE2E, BytesGoBothWaysAndAClientsEndFollowsItsLastByte) {
  start({"--port", "0", "--mode", "echo"});
  {
    Client c(local_);
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(echoes(c, randomBytes(1 << 20, 31), 31));
  }
  ASSERT_TRUE(target_->waitFor("DISC 2", kWaitMs));
  ASSERT_TRUE(target_->command(R"({"cmd": "mode", "mode": "sink", "rate": 3000000})"));
  const std::vector<uint8_t> data = randomBytes(6 << 20, 32);
  {
    Client c(local_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.sendAll(data.data(), data.size()));
  }
  EXPECT_TRUE(target_->waitFor("RECV 3 " + std::to_string(data.size()), 4 * kWaitMs));
  EXPECT_TRUE(target_->waitFor("DISC 3", kWaitMs));
}

// A client that does not read while the device floods it. Peer-to-peer, the engine stops taking
// the link's stream while about 1 MiB waits toward the client, so what it acknowledges to the
// device stays bounded (the device sends at most 1 MiB ahead of the acknowledgements, so that it
// keeps serving its link); reading then resumes in order. Relayed, the transfer connection
// carries other connections too and cannot stop: the pair closes once 16 MiB wait.
TEST_P(EpmyLinkE2E, AClientThatDoesNotReadBoundsWhatWaitsForIt) {
  korven_test::LogCapture log;
  start({"--port", "0", "--mode", "sink", "--quiet"}, {"--ack-window", std::to_string(1 << 20)});
  ASSERT_TRUE(target_->command(R"({"cmd": "mode", "mode": "flood"})"));
  Client c(local_, "127.0.0.1", 16384);
  ASSERT_TRUE(c.ok());
  if (GetParam()) {
    EXPECT_TRUE(log.waitFor("backlog over 16 MiB, close.", 3 * kWaitMs));
    const std::vector<uint8_t> got = c.read(SIZE_MAX, 3000);
    EXPECT_TRUE(c.ends(kWaitMs));
    EXPECT_LT(got.size(), 24u << 20) << "closed at 16 MiB, not when the socket's queue gave out";
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
    // The device goes on sending for the closed connection for a while: what it sends is
    // dropped with a line a second at most, not a line a packet.
    EXPECT_LE(log.count("names no logical connection of the link"), 30);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_LT(acked(), 4ll << 20);
  const std::vector<uint8_t> got = c.read(6 << 20);
  ASSERT_GE(got.size(), 6u << 20);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
}

// The device ends the target's connection after flooding it: the client gets every byte, then
// the end.
TEST_P(EpmyLinkE2E, TheDevicesEndFollowsItsLastByte) {
  start({"--port", "0", "--mode", "sink", "--quiet"});
  ASSERT_TRUE(target_->command(R"({"cmd": "mode", "mode": "flood", "flood_bytes": 5000000, "close_when_done": true})"));
  Client c(local_, "127.0.0.1", 16384);
  ASSERT_TRUE(c.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the client lags behind
  const std::vector<uint8_t> got = c.read(SIZE_MAX);
  EXPECT_EQ(got.size(), 5000000u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
  EXPECT_TRUE(c.ends(100));
}

INSTANTIATE_TEST_SUITE_P(Links, EpmyLinkE2E, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Relayed" : "PeerToPeer"; });

}  // namespace
