// LAN virtual device connections: the datagram reader, the client's answer and data filters (one
// table each), and the blocking client against a loopback device peer written on plain sockets
// (made the broadcast target, so the client's datagrams reach it on port 28450).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/broadcast_addr.h"
#include "net/vdc.h"
#include "net_test_util.h"

namespace {

using namespace net_test;

// A datagram written field by field from the wire layout, independent of the library's builder.
std::vector<uint8_t> Dgram(uint8_t type, uint8_t answer, uint32_t requNo, int32_t result, const std::string& devId,
                           uint32_t connId, size_t size) {
  std::vector<uint8_t> d(size, 0);
  auto u32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4 && off + i < d.size(); ++i) d[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  u32(0, 0x1FAC07FFu);
  if (d.size() >= 6) {
    d[4] = static_cast<uint8_t>(size);
    d[5] = static_cast<uint8_t>(size >> 8);
  }
  if (d.size() >= 8) {
    d[6] = type;
    d[7] = answer;
  }
  u32(8, requNo);
  u32(12, static_cast<uint32_t>(result));
  for (size_t i = 0; i < devId.size() && 16 + i < d.size() && i < 32; ++i) d[16 + i] = static_cast<uint8_t>(devId[i]);
  u32(48, connId);
  return d;
}

std::vector<uint8_t> ConnectAnswer(uint32_t requNo, int32_t result, const std::string& devId, uint32_t connId) {
  std::vector<uint8_t> d = Dgram(2, 1, requNo, result, devId, connId, 180);
  std::memcpy(d.data() + 52, "admin", 5);
  std::memcpy(d.data() + 116, "secret", 6);
  return d;
}

std::vector<uint8_t> DevData(uint32_t connId, const std::string& payload, int64_t nField = -1) {
  std::vector<uint8_t> d = Dgram(6, 1, 0, 0, "DEV1", connId, 56 + payload.size());
  const uint32_t n = nField < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(nField);
  for (int i = 0; i < 4; ++i) d[52 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(d.data() + 56, payload.data(), payload.size());
  return d;
}

// --- The connect answer filter ---------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::vector<uint8_t> d;
  int verdict;
};

TEST(VdcClientFilter, ConnectAnswerTable) {
  std::vector<uint8_t> wrongMark = ConnectAnswer(7, 0, "DEV1", 9);
  wrongMark[0] ^= 1;
  std::vector<uint8_t> longer = ConnectAnswer(7, 0, "DEV1", 9);
  longer.push_back(0);  // the length field no longer matches
  std::vector<uint8_t> request = ConnectAnswer(7, 0, "DEV1", 9);
  request[7] = 0;
  const AnswerCase cases[] = {
      {"accepted", ConnectAnswer(7, 0, "DEV1", 9), 1},
      {"refused", ConnectAnswer(7, 1003, "DEV1", 9), -1},
      {"refused negative", ConnectAnswer(7, -1, "DEV1", 9), -1},
      {"wrong request number", ConnectAnswer(8, 0, "DEV1", 9), 0},
      {"refusal with a wrong number", ConnectAnswer(8, 5, "DEV1", 9), 0},
      {"another device", ConnectAnswer(7, 0, "DEV2", 9), 0},
      {"another device refusing", ConnectAnswer(7, 5, "DEV2", 9), 0},
      {"wrong mark", wrongMark, 0},
      {"length mismatch", longer, 0},
      {"request, not answer", request, 0},
      {"truncated to 56", Dgram(2, 1, 7, 0, "DEV1", 9, 56), 0},
      {"head only", Dgram(2, 1, 7, 0, "DEV1", 9, 16), 0},
      {"short head", Dgram(2, 1, 7, 0, "", 0, 10), 0},
      {"data type", Dgram(6, 1, 7, 0, "DEV1", 9, 56), 0},
  };
  for (const AnswerCase& c : cases) {
    uint32_t connId = 0;
    char t1[64] = "x", t2[64] = "x";
    EXPECT_EQ(c.verdict, NPC_F_MPI_MON_DNCW_CheckConnectAnswer(c.d.data(), static_cast<int>(c.d.size()), 7, "DEV1",
                                                               &connId, t1, t2))
        << c.name;
    if (c.verdict == 1) {
      EXPECT_EQ(9u, connId);
      EXPECT_STREQ("admin", t1);
      EXPECT_STREQ("secret", t2);
    }
  }
}

TEST(VdcClientFilter, ConnectAnswerTextsAreBounded) {
  std::vector<uint8_t> d = ConnectAnswer(7, 0, "DEV1", 9);
  std::memset(d.data() + 52, 'A', 128);  // both texts without a NUL
  char t1[64], t2[64];
  ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_CheckConnectAnswer(d.data(), 180, 7, "DEV1", nullptr, t1, t2));
  EXPECT_EQ(63u, strlen(t1));
  EXPECT_EQ(63u, strlen(t2));
}

// --- The data filter -----------------------------------------------------------------------------------

struct RecvCase {
  const char* name;
  std::vector<uint8_t> d;
  int verdict;
  int dataLen;
};

TEST(VdcClientFilter, RecvDataTable) {
  const RecvCase cases[] = {
      {"data", DevData(9, "hello"), 1, 5},
      {"56 bytes: empty data", DevData(9, ""), 1, 0},
      {"other connection", DevData(8, "hello"), 0, 0},
      {"n too small", DevData(9, "hello", 4), 0, 0},
      {"n too large", DevData(9, "hello", 6), 0, 0},
      {"n near 2^32 (no wrap)", DevData(9, "hello", 0xFFFFFFCDll), 0, 0},
      {"data head cut", Dgram(6, 1, 0, 0, "DEV1", 9, 54), 0, 0},
      {"disconnect", Dgram(5, 1, 0, 0, "DEV1", 9, 52), 2, 0},
      {"disconnect, longer", Dgram(5, 1, 0, 0, "DEV1", 9, 60), 2, 0},
      {"disconnect, other connection", Dgram(5, 1, 0, 0, "DEV1", 8, 52), 0, 0},
      {"disconnect cut", Dgram(5, 1, 0, 0, "DEV1", 9, 50), 0, 0},
      {"connect answer", ConnectAnswer(7, 0, "DEV1", 9), 0, 0},
      {"unknown type", Dgram(9, 1, 0, 0, "DEV1", 9, 60), 0, 0},
  };
  for (const RecvCase& c : cases) {
    int off = -1, n = -1, disc = -1;
    EXPECT_EQ(c.verdict, NPC_F_MPI_MON_DNCW_CheckRecvData(c.d.data(), static_cast<int>(c.d.size()), 9, &off, &n, &disc))
        << c.name;
    if (c.verdict == 1) {
      EXPECT_EQ(56, off) << c.name;
      EXPECT_EQ(c.dataLen, n) << c.name;
      EXPECT_EQ(0, disc) << c.name;
    } else if (c.verdict == 2) {
      EXPECT_EQ(1, disc) << c.name;
    }
  }
}

TEST(VdcWire, RequestsFollowTheLayout) {
  uint8_t buf[70000];
  ASSERT_EQ(180, NPC_F_VDC_BuildRequest(buf, sizeof buf, 2, 0x01020304, "DEVICE-ID-WITH-MORE-THAN-32-CHARACTERS", 5,
                                        nullptr, 0));
  const std::vector<uint8_t> want = Dgram(2, 0, 0x01020304, 0, "DEVICE-ID-WITH-MORE-THAN-32-CHA", 0, 180);
  EXPECT_EQ(0, std::memcmp(want.data(), buf, 180));  // id cut to 31 characters and its NUL, connection id 0
  ASSERT_EQ(52, NPC_F_VDC_BuildRequest(buf, sizeof buf, 3, 1, "D", 0xAABBCCDD, nullptr, 0));
  EXPECT_EQ(0, std::memcmp(Dgram(3, 0, 1, 0, "D", 0xAABBCCDD, 52).data(), buf, 52));
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(59, NPC_F_VDC_BuildRequest(buf, sizeof buf, 4, 1, "D", 7, data, 3));
  std::vector<uint8_t> d4 = Dgram(4, 0, 1, 0, "D", 7, 59);
  d4[52] = 3;
  d4[56] = 1, d4[57] = 2, d4[58] = 3;
  EXPECT_EQ(0, std::memcmp(d4.data(), buf, 59));
  // Limits: the 16-bit length, the buffer, the client's types only.
  std::vector<uint8_t> big(NPC_D_VDC_MAX_DATA_LEN + 1);
  EXPECT_EQ(65535, NPC_F_VDC_BuildRequest(buf, sizeof buf, 4, 1, "D", 7, big.data(), NPC_D_VDC_MAX_DATA_LEN));
  EXPECT_EQ(0, NPC_F_VDC_BuildRequest(buf, sizeof buf, 4, 1, "D", 7, big.data(), NPC_D_VDC_MAX_DATA_LEN + 1));
  EXPECT_EQ(0, NPC_F_VDC_BuildRequest(buf, 58, 4, 1, "D", 7, data, 3));
  EXPECT_EQ(0, NPC_F_VDC_BuildRequest(buf, sizeof buf, 6, 1, "D", 7, data, 3));
}

// --- The client against a loopback device ----------------------------------------------------------------

// A device peer on a loopback address of its own, port 28450, made the broadcast target while it
// lives (so no other test's traffic shares it).
class LoopbackDevice {
 public:
  LoopbackDevice() {
    NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(saved_, sizeof saved_);
    // One address per test process: ctest runs cases side by side.
    const uint32_t addr = 0x7F230000u | (static_cast<uint32_t>(getpid()) & 0xFFFFu);
    const std::string text = "127.35." + std::to_string(addr >> 8 & 255) + "." + std::to_string(addr & 255);
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(text.c_str());
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(28450);
    a.sin_addr.s_addr = htonl(addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~LoopbackDevice() {
    close(fd_);
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(saved_);
  }
  bool ok() const { return ok_; }

  // The next datagram (up to waitMs), with its sender.
  std::vector<uint8_t> Recv(sockaddr_in* from, int waitMs = 3000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return {};
    std::vector<uint8_t> d(65536);
    socklen_t fl = sizeof *from;
    const ssize_t n = recvfrom(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(from), &fl);
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
  }
  void Send(const std::vector<uint8_t>& d, const sockaddr_in& to) {
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  char saved_[16] = {};
  int fd_ = -1;
  bool ok_ = false;
};

uint32_t U32(const std::vector<uint8_t>& d, size_t off) {
  return d[off] | d[off + 1] << 8 | d[off + 2] << 16 | static_cast<uint32_t>(d[off + 3]) << 24;
}

// One test, since the peer holds the fixed port: a refusal ends the connect at once; noise before
// the right answer is skipped; then data both ways, a skipped bad datagram, the buffer growth, the
// device's disconnect and the client's.
TEST(VdcClient, ConnectsExchangesAndDisconnectsOverLoopback) {
  LoopbackDevice dev;
  ASSERT_TRUE(dev.ok());

  // A refusal: null at once, not after the 300 s ceiling.
  std::thread refuser([&] {
    sockaddr_in from{};
    std::vector<uint8_t> req = dev.Recv(&from);
    if (req.size() == 180) dev.Send(ConnectAnswer(U32(req, 8), 1003, "DEV1", 0), from);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, NPC_F_MPI_MON_DNCW_ConnectDev("DEV1", nullptr, nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  refuser.join();

  // Noise first (wrong number, another device, a truncated answer), then the answer.
  sockaddr_in client{};
  std::vector<uint8_t> req;
  std::thread answerer([&] {
    req = dev.Recv(&client);
    if (req.size() != 180) return;
    const uint32_t no = U32(req, 8);
    dev.Send(ConnectAnswer(no + 1, 0, "DEV1", 1), client);
    dev.Send(ConnectAnswer(no, 0, "DEV2", 2), client);
    dev.Send(Dgram(2, 1, no, 0, "DEV1", 3, 52), client);
    dev.Send(ConnectAnswer(no, 0, "DEV1", 4), client);
  });
  char t1[64] = {}, t2[64] = {};
  NPC_H_MPI_MON_DNCW h = NPC_F_MPI_MON_DNCW_ConnectDev("DEV1", t1, t2);
  answerer.join();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(4u, NPC_F_MPI_MON_DNCW_GetConnId(h));
  EXPECT_STREQ("admin", t1);
  EXPECT_STREQ("secret", t2);
  const std::vector<uint8_t> head = Dgram(2, 0, U32(req, 8), 0, "", 0, 180);
  EXPECT_EQ(0, std::memcmp(head.data(), req.data(), 16));  // mark, 180, type 2, request, result 0
  EXPECT_EQ("DEV1", std::string(reinterpret_cast<const char*>(req.data() + 16)));

  // Client data: one VDC_SEND_DATA with the connection id and n.
  const std::string msg(1500, 'q');
  ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_SendData(h, reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size())));
  sockaddr_in from{};
  std::vector<uint8_t> sent = dev.Recv(&from);
  ASSERT_EQ(56 + msg.size(), sent.size());
  EXPECT_EQ(4u, sent[6]);
  EXPECT_EQ(4u, U32(sent, 48));
  EXPECT_EQ(msg.size(), U32(sent, 52));
  EXPECT_EQ(msg, std::string(sent.begin() + 56, sent.end()));

  // Device data: a bad n is skipped; a payload larger than the caller's buffer replaces it.
  dev.Send(DevData(4, "skip me", 3), client);
  dev.Send(DevData(4, std::string(100, 'd')), client);
  int cap = 16, len = -1, disc = -1;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
  ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_RecvData(h, &buf, &cap, &len, &disc, 3000));
  EXPECT_EQ(100, len);
  EXPECT_EQ(101, cap);
  EXPECT_EQ(0, disc);
  EXPECT_EQ(std::string(100, 'd'), std::string(reinterpret_cast<char*>(buf), len));
  // Nothing more: 0 after the wait.
  EXPECT_EQ(0, NPC_F_MPI_MON_DNCW_RecvData(h, &buf, &cap, &len, &disc, 50));
  // Another connection's disconnect is skipped, ours is reported.
  dev.Send(Dgram(5, 1, 0, 0, "DEV1", 5, 52), client);
  dev.Send(Dgram(5, 1, 0, 0, "DEV1", 4, 52), client);
  ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_RecvData(h, &buf, &cap, &len, &disc, 3000));
  EXPECT_EQ(1, disc);
  std::free(buf);

  // Disconnect: VDC_DISCONNECT with the device id and connection id, a fresh request number.
  NPC_F_MPI_MON_DNCW_DisconnectDev(h);
  std::vector<uint8_t> bye = dev.Recv(&from);
  ASSERT_EQ(52u, bye.size());
  EXPECT_EQ(3u, bye[6]);
  EXPECT_EQ(0u, bye[7]);
  EXPECT_EQ(4u, U32(bye, 48));
  EXPECT_EQ("DEV1", std::string(reinterpret_cast<const char*>(bye.data() + 16)));
}

}  // namespace
