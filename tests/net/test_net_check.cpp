// The network check: the NAT check module as a state machine, and the check server's server
// test, selection, NAT classification and hourly re-run, driven with the fake clock and the
// instance's send seam (nothing leaves the process). Answers are written byte by byte here from
// the wire layout, not with the library's packet builders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/nat_check.h"
#include "net/net_check.h"
#include "net/packet_ed.h"
#include "net/syscall.h"
#include "runtime/clock.h"
#include "test_support.h"

namespace {

using korven_test::FakeClock;
using korven_test::LogCapture;

// Writes v little-endian, low byte first: 0x0100 becomes the bytes 00 01, the order every reader
// in this file expects.
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
// Byte i takes bits 8i to 8i+7, so 0x110101 becomes 01 01 11 00.
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Only the top byte is cast before its shift: a byte of 0x80 or more shifted 24 places as int
// would reach the sign bit. The lower three bytes promote to int and fit.
uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
// Reads what Put16 writes, for the fields at offsets 0, 2 and 26 of a captured datagram.
uint16_t Get16(const std::vector<uint8_t>& b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }
// Copies at most 16 bytes and adds no terminator. The buffers are zero-filled, so a shorter text
// still ends in a NUL; a text of 16 or more fills the field with none.
void PutText(std::vector<uint8_t>& b, size_t off, const std::string& t) {
  memcpy(b.data() + off, t.data(), std::min<size_t>(t.size(), 16));
}

// A service packet (frame head + service head + body) of an answer.
std::vector<uint8_t> ServicePacket(uint32_t funcId, const std::vector<uint8_t>& body) {
  // A 40-byte head, zero-filled so every field not set below reads as 0, then the body. A 32-byte
  // body gives 72 bytes.
  std::vector<uint8_t> p(40 + body.size(), 0);
  Put32(p, 0, 0xFFFFFFFFu);
  // The total length counts the head as well as the body.
  Put32(p, 4, static_cast<uint32_t>(p.size()));
  Put16(p, 16, 0x0100);
  Put16(p, 18, 1);
  Put32(p, 20, funcId);
  // Parsers check this body length against the bytes present; the malformed-input tests overwrite
  // it to make the body run past the packet.
  Put32(p, 36, static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), p.begin() + 40);
  return p;
}

// The same with the 28-byte plain head in front.
std::vector<uint8_t> Plain(const std::vector<uint8_t>& packet) {
  // The 28-byte plain head comes in front of the service packet, as in a datagram from the check
  // server.
  std::vector<uint8_t> d(28, 0);
  Put16(d, 0, 0xEFC1);
  Put16(d, 2, 0xFFAB);
  // The length at 26 covers both heads and the body: 28 + 72 = 100 for a test answer that names no
  // servers.
  Put16(d, 26, static_cast<uint16_t>(28 + packet.size()));
  d.insert(d.end(), packet.begin(), packet.end());
  return d;
}

// Returns the address in host order so it can be added to, shifted and compared with Get32
// results. Text that does not parse leaves 0.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

// The body is 32 fixed bytes then 8 per named server. A positive extraBytes pads zeros after the
// list and a negative one cuts bytes from the end. A non-negative n overrides the count at 22, so
// count and length can disagree. Two named servers give 100 + 16 = 116 bytes.
std::vector<uint8_t> TestAnswer(uint32_t srvIp, uint8_t flag, uint16_t group, uint16_t load,
                                const std::vector<uint32_t>& named = {}, int extraBytes = 0, int n = -1) {
  std::vector<uint8_t> body(32 + 8 * named.size() + static_cast<size_t>(std::max(extraBytes, 0)), 0);
  Put32(body, 0, srvIp);
  body[8] = flag;
  Put16(body, 18, group);
  Put16(body, 20, load);
  Put16(body, 22, static_cast<uint16_t>(n >= 0 ? n : static_cast<int>(named.size())));
  for (size_t i = 0; i < named.size(); ++i) Put32(body, 32 + 8 * i, named[i]);
  // The negative int converted to size_t wraps around, and the unsigned sum wraps back: a 32-byte
  // body with extraBytes -1 ends at 31 bytes.
  if (extraBytes < 0) body.resize(body.size() + static_cast<size_t>(extraBytes));
  return Plain(ServicePacket(0x110101, body));
}

// Default body lengths are 26 for 0x110002, 44 for kind 1 and 8 for other kinds; bodyLen overrides
// them. The body is built at 44 bytes or more so every field can be written, then cut to len. A
// bodyLen of 43 drops the last byte of the second address text. No plain head is added here.
std::vector<uint8_t> NatAnswer(uint32_t funcId, uint32_t checkId, uint32_t kind, const std::string& pubIp,
                               uint16_t pubPort, uint16_t secondPort = 0, const std::string& secondIp = "",
                               size_t bodyLen = 0) {
  size_t len = bodyLen ? bodyLen : (funcId == 0x110002 ? 26 : (kind == 1 ? 44 : 8));
  std::vector<uint8_t> body(std::max<size_t>(len, 44), 0);
  Put32(body, 0, checkId);
  Put32(body, 4, kind);
  PutText(body, 8, pubIp);
  Put16(body, 24, pubPort);
  Put16(body, 26, secondPort);
  PutText(body, 28, secondIp);
  body.resize(len);
  return ServicePacket(funcId, body);
}

// A captured datagram: the 28-byte plain head, the 40-byte packet head and the body. The function
// id sits at 28 + 20 = 48 and the body at 28 + 40 = 68.
struct Sent {
  std::string ip;
  unsigned short port;
  std::vector<uint8_t> data;
  // Data too short to hold the function id reads as 0, which matches no id used here.
  uint32_t func() const { return data.size() >= 52 ? Get32(data, 48) : 0; }
  // Assumes at least 68 bytes of data, which every packet checked with it has.
  std::vector<uint8_t> body() const { return std::vector<uint8_t>(data.begin() + 68, data.end()); }
};

// --- A name service for "ust.test": three addresses -------------------------------------------------

int ThreeAddrs(const char* node, const char*, const addrinfo*, addrinfo** res) {
  // Every other name fails with EAI_NONAME, so resolve-failure tests can use the same table.
  if (!node || std::string(node) != "ust.test") return EAI_NONAME;
  addrinfo* head = nullptr;
  // Each node is prepended, so building from 3 down to 1 leaves the list in the order .1, .2, .3.
  for (int i = 3; i >= 1; --i) {
    auto* ai = new addrinfo{};
    auto* sa = new sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(Ip("192.0.2.0") + static_cast<uint32_t>(i));
    ai->ai_family = AF_INET;
    ai->ai_socktype = SOCK_STREAM;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    ai->ai_addrlen = sizeof *sa;
    ai->ai_next = head;
    head = ai;
  }
  *res = head;
  return 0;
}
// Frees with delete what ThreeAddrs made with new. That is why DnsTable replaces both lookup
// entries together.
void FreeThree(addrinfo* ai) {
  while (ai) {
    addrinfo* next = ai->ai_next;
    delete reinterpret_cast<sockaddr_in*>(ai->ai_addr);
    delete ai;
    ai = next;
  }
}
// A function-local static built once: every call returns the same table, which lives for the whole
// run.
const NPC_S_NET_SYSCALL_TABLE& DnsTable() {
  static const NPC_S_NET_SYSCALL_TABLE t = [] {
    // Starts from the default table so every entry except the lookup pair behaves as usual.
    NPC_S_NET_SYSCALL_TABLE x = *NPC_F_NET_SYSCALL_Default();
    x.pfGetAddrInfo = &ThreeAddrs;
    x.pfFreeAddrInfo = &FreeThree;
    return x;
  }();
  return t;
}

// --- NAT check module ---------------------------------------------------------------------------------

class NatModuleTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  NPC_S_NET_NC_LOCAL_ADDR_TABLE local_{};
  NPC_H_NET_NC m_ = nullptr;

  void SetUp() override {
    strcpy(local_.sIpaddr[0], "10.9.0.2");
    local_.iIpNum = 1;
    local_.usLocalPort = 31000;
    m_ = NPC_F_NET_NC_CreateModule("198.51.100.1", 6100, &local_);
    ASSERT_NE(m_, nullptr);
  }
  void TearDown() override { NPC_F_NET_NC_DestroyModule(m_); }

  // Pulls every queued datagram. The module reuses buf through len and cap across calls, so it is
  // released once after the loop. The 28 zero bytes give each datagram the same offsets as those
  // captured from the check server.
  std::vector<Sent> drain() {
    std::vector<Sent> out;
    unsigned char* buf = nullptr;
    int len = 0, cap = 0;
    char ip[16];
    unsigned short port = 0;
    while (NPC_F_NET_NC_GetSendUdpData(m_, ip, &port, &buf, &len, &cap)) {
      Sent s{ip, port, {}};
      s.data.assign(28, 0);  // same offsets as a datagram
      s.data.insert(s.data.end(), buf, buf + len);
      out.push_back(s);
    }
    NPC_F_NET_NC_ReleaseDataBuf(buf);
    return out;
  }
  // These tests expect 1 also for answers with a wrong check id, a short body or the wrong state.
  // A 1 means only that the data was taken, not that it counted; only the packet without the frame
  // flag gets 0.
  void input(const std::vector<uint8_t>& p) {
    EXPECT_EQ(NPC_F_NET_NC_InputRecvUdpData(m_, "198.51.100.1", 6100, p.data(), static_cast<int>(p.size())), 1);
  }
  uint32_t id() const { return NPC_F_NET_NC_GetCheckId(m_); }
  void first(const std::string& pubIp = "203.0.113.9", uint16_t pubPort = 40000) {
    input(NatAnswer(0x110001, id(), 1, pubIp, pubPort, 6200, "198.51.100.2"));
  }
  // The module acts on time only inside Timer, so moving the clock alone changes nothing.
  void advance(int64_t ms) {
    clock_.advance(ms);
    NPC_F_NET_NC_Timer(m_);
  }
  // The -1 defaults show through if GetCheckResult leaves a value unset.
  std::pair<int, int> result() {
    int t = -1, d = -1;
    EXPECT_EQ(NPC_F_NET_NC_GetCheckResult(m_, &t, &d, nullptr, nullptr), 1);
    return {t, d};
  }
};

// One request exists at creation; the repeat is due at exactly 200 ms, so 199 ms gives none.
TEST_F(NatModuleTest, FirstRequestRepeatsEvery200msWithCheckId) {
  auto s = drain();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].ip, "198.51.100.1");
  EXPECT_EQ(s[0].port, 6100);
  EXPECT_EQ(s[0].func(), 0x110001u);
  EXPECT_EQ(s[0].body().size(), 44u);
  EXPECT_EQ(Get32(s[0].body(), 0), id());
  advance(199);
  EXPECT_TRUE(drain().empty());
  advance(1);
  EXPECT_EQ(drain().size(), 1u);
}

// The check id is what tells the NAT answers from forgeries, as they come from other ports and
// addresses by design: all 32 bits are random, none taken from the clock, and an answer with
// another id or outside the wait state it belongs to changes nothing.
TEST_F(NatModuleTest, CheckIdIsRandomInAll32BitsAndGuardsTheAnswers) {
  // orHigh and andHigh are equal only if all 16 modules had the same upper 16 bits. A
  // clock-derived half would repeat while the fake clock stands still; 16 random halves match only
  // by rare chance.
  uint32_t orHigh = 0, andHigh = 0xFFFF;
  for (int i = 0; i < 16; ++i) {
    NPC_H_NET_NC m = NPC_F_NET_NC_CreateModule("198.51.100.1", 6100, &local_);
    ASSERT_NE(m, nullptr);
    uint32_t high = NPC_F_NET_NC_GetCheckId(m) >> 16;  // the wall clock stands still meanwhile
    orHigh |= high;
    andHigh &= high;
    NPC_F_NET_NC_DestroyModule(m);
  }
  EXPECT_NE(orHigh, andHigh) << "the upper half must not follow the clock";

  // The id with one upper-half bit flipped, then a second-server answer in the first wait: if
  // neither counts, nothing moves the module past the first wait and 8 s later the result is
  // blocked.
  input(NatAnswer(0x110001, id() ^ 0x00010000u, 1, "203.0.113.9", 40000, 6200, "198.51.100.2"));
  input(NatAnswer(0x110002, id(), 0, "203.0.113.9", 40000));  // second-server answer, first wait
  advance(8000);
  EXPECT_EQ(result(), std::make_pair(static_cast<int>(NPC_D_NET_NC_NET_TYPE_BLOCKED), 0));
}

// The first wait ends at exactly 8000 ms with type 0 and detail 0; 7999 ms is not over.
TEST_F(NatModuleTest, NoFirstAnswerIsBlockedAfter8s) {
  advance(7999);
  EXPECT_EQ(NPC_F_NET_NC_IfCheckOver(m_), 0);
  advance(1);
  EXPECT_EQ(result(), std::make_pair(0, 0));
}

// A first answer after 150 ms sets the wait to 2 * 150 + 200 = 500 ms: 150 + 349 is still the
// first wait and 500 moves on. The second wait is the same 500 ms: 200 + 299 is open, 500 ends as
// type 4.
TEST_F(NatModuleTest, WaitsAreTwiceFirstAnswerTimePlus200) {
  drain();
  clock_.advance(150);
  first();
  advance(349);  // 499 ms in the first wait
  EXPECT_EQ(NPC_F_NET_NC_GetState(m_), NPC_D_NET_NC_STATE_WAIT_FIRST_RESP);
  drain();
  advance(1);  // 500 ms: on to the second server
  EXPECT_EQ(NPC_F_NET_NC_GetState(m_), NPC_D_NET_NC_STATE_WAIT_SECOND_RESP);
  auto s = drain();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].ip, "198.51.100.2");
  EXPECT_EQ(s[0].port, 6200);
  EXPECT_EQ(s[0].func(), 0x110002u);
  EXPECT_EQ(s[0].body().size(), 28u);
  advance(200);
  EXPECT_EQ(drain().size(), 1u);  // repeated every 200 ms
  advance(299);
  EXPECT_EQ(NPC_F_NET_NC_IfCheckOver(m_), 0);
  advance(1);
  EXPECT_EQ(result(), std::make_pair(4, 0));
}

// Which answers arrive, and what they classify as.
struct MatrixCase {
  const char* name;
  // Kind 1 is the answer that carries the public endpoint and the second server; kinds 2 and 3
  // carry no texts here.
  std::vector<int> kinds;     // MULT_RESP answer kinds in arrival order
  int imm;                    // -1 none; 0 same endpoint; 1 other port; 2 other address
  bool local;                 // the first answer shows a local address and port
  int type, detail;
};

// The fixture plus a parameter, so each case gets a fresh module and clock.
class NatMatrix : public NatModuleTest, public ::testing::WithParamInterface<MatrixCase> {};

// All answers come 20 ms into the first wait, so 240 ms ends it when the answers have not already
// finished the check. The second wait then gets its answer or runs out within the 8000 ms.
TEST_P(NatMatrix, Classifies) {
  const MatrixCase& c = GetParam();
  clock_.advance(20);
  for (int k : c.kinds) {
    if (k == 1) {
      first(c.local ? "10.9.0.2" : "203.0.113.9", c.local ? 31000 : 40000);
    } else {
      input(NatAnswer(0x110001, id(), static_cast<uint32_t>(k), "", 0));
    }
  }
  if (!NPC_F_NET_NC_IfCheckOver(m_)) advance(240);  // first wait: 2 * 20 + 200
  if (c.imm >= 0) {
    ASSERT_EQ(NPC_F_NET_NC_GetState(m_), NPC_D_NET_NC_STATE_WAIT_SECOND_RESP);
    input(NatAnswer(0x110002, id(), 0, c.imm == 2 ? "203.0.113.10" : "203.0.113.9", c.imm == 1 ? 40001 : 40000));
  }
  if (!NPC_F_NET_NC_IfCheckOver(m_)) advance(8000);
  EXPECT_EQ(result(), std::make_pair(c.type, c.detail));
}

// Kinds 1, 2 and 3 in any order, or 1 with 3, give type 2; 1 with 2 gives 3. With only kind 1, an
// answer from the same endpoint or none gives 4, another port 5/2 and another address 5/3. Kinds 2
// and 3 without kind 1 stay at type 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, NatMatrix,
    ::testing::Values(MatrixCase{"none", {}, -1, false, 0, 0}, MatrixCase{"local", {1}, -1, true, 1, 0},
                      MatrixCase{"all_123", {1, 2, 3}, -1, false, 2, 0}, MatrixCase{"all_321", {3, 2, 1}, -1, false, 2, 0},
                      MatrixCase{"all_231", {2, 3, 1}, -1, false, 2, 0}, MatrixCase{"first_third", {1, 3}, -1, false, 2, 0},
                      MatrixCase{"first_second", {1, 2}, -1, false, 3, 0}, MatrixCase{"imm_same", {1}, 0, false, 4, 0},
                      MatrixCase{"imm_port", {1}, 1, false, 5, 2}, MatrixCase{"imm_addr", {1}, 2, false, 5, 3},
                      MatrixCase{"second_lost", {1}, -1, false, 4, 0},
                      MatrixCase{"kinds_23_only", {2, 3}, -1, false, 0, 0}),
    [](const ::testing::TestParamInfo<MatrixCase>& i) { return std::string(i.param.name); });

// Kinds 3 and 1 leave the check open; the kind 2 answer that completes all three ends it at once,
// with the endpoint from the kind 1 answer.
TEST_F(NatModuleTest, ThirdAnswerFinishesAtOnce) {
  clock_.advance(30);
  input(NatAnswer(0x110001, id(), 3, "", 0));
  first();
  EXPECT_EQ(NPC_F_NET_NC_IfCheckOver(m_), 0);
  input(NatAnswer(0x110001, id(), 2, "", 0));
  EXPECT_EQ(NPC_F_NET_NC_IfCheckOver(m_), 1);
  char ip[16];
  unsigned short port = 0;
  int t = 0, d = 0;
  NPC_F_NET_NC_GetCheckResult(m_, &t, &d, ip, &port);
  EXPECT_EQ(std::string(ip), "203.0.113.9");
  EXPECT_EQ(port, 40000);
}

// Each input below must leave the module as if nothing came, so it ends blocked (0, 0) after 8 s.
TEST_F(NatModuleTest, MalformedAnswersAreIgnored) {
  std::vector<uint8_t> noFlag = NatAnswer(0x110001, id(), 1, "203.0.113.9", 40000, 6200, "198.51.100.2");
  // Clears the first byte of the frame flag; this is the only input the module refuses with 0.
  noFlag[0] = 0;
  EXPECT_EQ(NPC_F_NET_NC_InputRecvUdpData(m_, "x", 1, noFlag.data(), static_cast<int>(noFlag.size())), 0);
  input(NatAnswer(0x110001, id() ^ 1, 1, "203.0.113.9", 40000, 6200, "198.51.100.2"));  // wrong check id
  input(NatAnswer(0x110001, id(), 1, "203.0.113.9", 40000, 6200, "198.51.100.2", 43));  // short kind 1
  input(NatAnswer(0x110001, id(), 2, "", 0, 0, "", 7));                                 // short kind 2
  std::vector<uint8_t> overlong = NatAnswer(0x110001, id(), 3, "", 0);
  // Body length 9 at offset 36 against the 8 body bytes that are there.
  Put32(overlong, 36, 9);  // body runs past the packet
  input(overlong);
  // All 0xFF bytes begin with the frame flag, but 39 bytes or fewer cannot hold the 40-byte head.
  for (size_t n : {4, 10, 20, 39}) input(std::vector<uint8_t>(n, 0xFF));  // frame flag, no whole head
  input(NatAnswer(0x110002, id(), 0, "203.0.113.9", 40000));  // IMM answer while waiting for the first
  advance(8000);
  EXPECT_EQ(result(), std::make_pair(0, 0));
}

// Both text fields are filled with 16 non-NUL characters; the public address comes back as 15
// characters, which fits ip[16] with its NUL.
TEST_F(NatModuleTest, TextsWithoutNulEndAt16Characters) {
  std::vector<uint8_t> a = NatAnswer(0x110001, id(), 1, "", 40000, 6200, "");
  memset(a.data() + 40 + 8, '7', 16);
  memset(a.data() + 40 + 28, '8', 16);
  input(a);
  input(NatAnswer(0x110001, id(), 2, "", 0));
  input(NatAnswer(0x110001, id(), 3, "", 0));
  char ip[16];
  ASSERT_EQ(NPC_F_NET_NC_GetCheckResult(m_, nullptr, nullptr, ip, nullptr), 1);
  EXPECT_EQ(strlen(ip), 15u);
}

// After 100 ms the fake clock is set up anew at a tick the module takes as having gone back. The
// full 8000 ms then count from that Timer call: 7999 ms is not over, 8000 is.
TEST_F(NatModuleTest, BackwardTickRestartsWait) {
  clock_.advance(100);
  // A tick that ran backwards: the module rebases instead of timing out at once.
  NPC_F_SYS_CLOCK_RemoveFake();
  NPC_F_SYS_CLOCK_InstallFake(500000, 1700000000);
  NPC_F_NET_NC_Timer(m_);
  EXPECT_EQ(NPC_F_NET_NC_GetState(m_), NPC_D_NET_NC_STATE_WAIT_FIRST_RESP);
  advance(7999);
  EXPECT_EQ(NPC_F_NET_NC_IfCheckOver(m_), 0);
  advance(1);
  EXPECT_EQ(result(), std::make_pair(0, 0));
}

// An empty address and port 0 are each refused with the same log line, so it is counted twice.
TEST(NatModuleCreate, RefusesEmptyServer) {
  LogCapture log;
  EXPECT_EQ(NPC_F_NET_NC_CreateModule("", 6100, nullptr), nullptr);
  EXPECT_EQ(NPC_F_NET_NC_CreateModule("198.51.100.1", 0, nullptr), nullptr);
  EXPECT_EQ(log.count("NPC_F_NET_NC_CreateModule in_pSrvIpaddr or in_usSrvPort error."), 2);
}

// --- Check server ----------------------------------------------------------------------------------

class CheckServerTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  LogCapture log_;
  std::vector<Sent> sent_;
  NPC_S_NET_NC_LOCAL_ADDR_TABLE local_{};
  NPC_H_NET_STP s_ = nullptr;

  // Stands in for sending: user is the fixture, and each datagram is stored whole, plain head
  // included.
  static void hook(void* user, const char* ip, unsigned short port, const uint8_t* d, int len) {
    static_cast<CheckServerTest*>(user)->sent_.push_back(Sent{ip, port, std::vector<uint8_t>(d, d + len)});
  }
  // bNoThread means nothing runs until step() calls DoTimer, so time and answers interleave only
  // as each test orders them. The arguments go through as host, port 6100, netCheck, 1, mode,
  // skip, enc.
  void start(const char* host, int netCheck = 1, int skip = 0, int enc = 0, int mode = 1) {
    strcpy(local_.sIpaddr[0], "10.9.0.2");
    local_.iIpNum = 1;
    NPC_S_NET_STP_MC_OPTIONS o{};
    o.bNoThread = 1;
    o.pfSendHook = &hook;
    o.pSendHookUser = this;
    o.pLocalTable = &local_;
    s_ = NPC_F_NET_STP_MC_StartCheckServerEx(host, 6100, netCheck, 1, mode, skip, enc, &o);
    ASSERT_NE(s_, nullptr);
  }
  // s_ may be null after a test that stopped its own instances. Installing null drops DnsTable
  // before the next test.
  void TearDown() override {
    NPC_F_NET_STP_MC_StopCheckServer(s_);
    NPC_F_NET_SYSCALL_Install(nullptr);
  }
  void step() { NPC_F_NET_STP_MC_DoTimer(s_); }
  void advance(int64_t ms) {
    clock_.advance(ms);
    step();
  }
  // Hands a datagram to the instance as if from:port had sent it; without from, a test
  // answer comes from the server it names, as a real one does.
  void input(const std::vector<uint8_t>& d, const char* from = nullptr, unsigned short port = 6100) {
    char named[16] = "192.0.2.1";
    if (!from && d.size() >= 72 && Get32(d, 48) == 0x110101) {
      in_addr a{};
      a.s_addr = htonl(Get32(d, 68));
      inet_ntop(AF_INET, &a, named, sizeof named);
    }
    NPC_F_NET_STP_MC_InputUdpData(s_, from ? from : named, port, d.data(), static_cast<int>(d.size()));
  }
  // Swapping leaves sent_ empty, so each take() returns only what came since the last one.
  std::vector<Sent> take() {
    std::vector<Sent> out;
    out.swap(sent_);
    return out;
  }
  int state() { return NPC_F_NET_STP_MC_GetState(s_); }
  bool query(NPC_S_NET_STP_CHECK_RESULT_DATA* r) { return NPC_F_NET_STP_MC_QueryCheckState(s_, r) == 1; }
  // Sized to the maximum so the library can fill it, then shrunk to the count it returns.
  std::vector<NPC_S_NET_STP_UST_SERVER_DATA> servers() {
    std::vector<NPC_S_NET_STP_UST_SERVER_DATA> v(NPC_D_NET_STP_MAX_SERVER_NUM);
    v.resize(static_cast<size_t>(NPC_F_NET_STP_MC_GetServerList(s_, v.data(), static_cast<int>(v.size()))));
    return v;
  }
  // Answers every test probe just sent after `ms`, with group and load per address.
  void answerProbes(const std::vector<Sent>& probes, int64_t ms, uint16_t group, uint16_t load) {
    // The clock moves once before all the answers, so every probe shows the same response time of
    // ms. The address and flag byte are copied back from the probe body.
    clock_.advance(ms);
    for (const Sent& p : probes) {
      if (p.func() != 0x110101) continue;
      auto b = p.body();
      input(TestAnswer(Get32(b, 0), b[8], group, load));
    }
  }
};

// DnsTable resolves ust.test to three configured servers. Each pass sends one probe to each, with
// flag byte 0x10 | pass; the next pass is due at 200 ms, not 199, and after three passes no more
// probes go.
TEST_F(CheckServerTest, ThreeAddressesGetThreeProbes200msApart) {
  NPC_F_NET_SYSCALL_Install(&DnsTable());
  start("ust.test");
  step();
  ASSERT_EQ(state(), NPC_D_NET_STP_STATE_PROBING);
  auto recs = servers();
  ASSERT_EQ(recs.size(), 3u);
  for (const auto& r : recs) EXPECT_EQ(r.ucConfigured, 1);
  EXPECT_NE(NPC_F_NET_STP_MC_GetUdpPort(s_), 0);
  for (int pass = 0; pass < 3; ++pass) {
    auto s = take();
    ASSERT_EQ(s.size(), 3u) << "pass " << pass;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s[i].port, 6100);
      EXPECT_EQ(s[i].func(), 0x110101u);
      EXPECT_EQ(Get16(s[i].data, 0), 0xEFC1);
      EXPECT_EQ(Get16(s[i].data, 2), 0xFFAB);
      EXPECT_EQ(Get16(s[i].data, 26), s[i].data.size());
      auto b = s[i].body();
      ASSERT_EQ(b.size(), 32u);
      EXPECT_EQ(s[i].ip, "192.0.2." + std::to_string(i + 1));
      EXPECT_EQ(Get32(b, 0), Ip(s[i].ip.c_str()));
      EXPECT_EQ(b[8], 0x10 | pass);
    }
    advance(199);
    EXPECT_TRUE(sent_.empty());
    advance(1);
  }
  EXPECT_TRUE(take().empty());  // three probes per server, no more
  EXPECT_TRUE(log_.contains("Send test msg：192.0.2.1:6100."));
}

// The named .7 and .8 are answered from their own addresses on each probe, while .1 answers only
// once, with flag 0. Ten ms plus 699 steps of 10 reach 7000 ms without a result; 200 ms more
// report NO_ANSWER and go idle.
TEST_F(CheckServerTest, NoConfiguredAnswerEndsWithCode2After7s) {
  start("192.0.2.1");
  step();
  auto p = take();
  // The configured server answers without the configured bit and names two servers, which
  // answer too: none of this is an answer from a configured server.
  clock_.advance(10);
  input(TestAnswer(Ip("192.0.2.1"), 0, 1, 5, {Ip("192.0.2.7"), Ip("192.0.2.8")}));
  EXPECT_EQ(servers().size(), 3u);
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  for (int t = 10; t < 7000; t += 10) {
    clock_.advance(10);
    step();
    for (const Sent& s : take()) {
      if (s.ip != "192.0.2.1") input(TestAnswer(Get32(s.body(), 0), s.body()[8], 1, 1), s.ip.c_str());
    }
  }
  EXPECT_FALSE(query(&r));
  advance(200);
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iResult, NPC_D_NET_STP_RESULT_NO_ANSWER);
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_IDLE);
}

// Only the exact length of 100 + 8 * 2 = 116 adds the two named servers. One byte short, one byte
// long, and eight short (a whole entry gone while the count still says 2) each log one length
// failure and add nothing.
TEST_F(CheckServerTest, NamedServersOnlyWithExactLength) {
  struct Case {
    int extra;
    int n;
    size_t records;
  } cases[] = {{0, 2, 3}, {-1, 2, 1}, {1, 2, 1}, {-8, 2, 1}};
  for (const Case& c : cases) {
    sent_.clear();
    start("192.0.2.1");
    step();
    clock_.advance(5);
    auto a = TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1, {Ip("192.0.2.7"), Ip("192.0.2.8")}, c.extra, c.n);
    if (c.extra == 0) {
      EXPECT_EQ(a.size(), 116u);
    }
    input(a);
    EXPECT_EQ(servers().size(), c.records) << "extra " << c.extra;
    auto recs = servers();
    if (recs.size() == 3) {
      EXPECT_EQ(recs[1].ucConfigured, 0);
      EXPECT_EQ(recs[2].dwIpaddr, Ip("192.0.2.8"));
    }
    EXPECT_EQ(recs[0].usGroup, 1);  // the server's own answer still counts
    NPC_F_NET_STP_MC_StopCheckServer(s_);
    s_ = nullptr;
  }
  EXPECT_EQ(log_.count("NPC_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER in_iPacketDataLen fail."), 3);
}

TEST_F(CheckServerTest, MalformedTestAnswersAreDropped) {
  start("192.0.2.1");
  step();
  clock_.advance(5);
  auto shortBody = TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1, {}, -1);
  input(shortBody);
  auto badMagic = TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1);
  badMagic[2] = 0;
  input(badMagic);
  auto rut = TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1);
  rut[21] = 0x01;  // the reliable-transport flag
  input(rut);
  input(TestAnswer(Ip("192.0.2.1"), 0x13, 1, 1));   // probe index 3
  input(TestAnswer(Ip("192.0.2.9"), 0x10, 1, 1));   // no such server
  input(TestAnswer(Ip("192.0.2.1"), 0x11, 1, 1));   // probe 1 was never sent
  auto longHead = TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1);
  // Offset 28 + 36 is the body length in the packet head behind the plain head.
  Put32(longHead, 28 + 36, 1000);  // body length beyond the datagram
  input(longHead);
  // Cuts inside the plain head (27), at its end (28), inside the packet head (40) and inside the
  // body (43).
  for (size_t n : {27, 28, 40, 43}) {
    std::vector<uint8_t> cut(TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1));
    cut.resize(n);
    input(cut);
  }
  for (const auto& r : servers()) {
    for (const auto& slot : r.tProbe) EXPECT_FALSE(slot.usFlags & NPC_D_NET_STP_PROBE_ANSWERED);
  }
}

// Named servers 10.77.x.y, n of them.
std::vector<uint32_t> NamedServers(int n) {
  std::vector<uint32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(Ip("10.77.0.0") + 1 + static_cast<uint32_t>(i));
  return v;
}

// An answer counts only from the address of the server it names and the port the probes went
// to. Forged answers from elsewhere naming 150 servers, or claiming the fastest time and no
// load, change nothing: no probe goes to a named server, the slots stay unanswered, and the
// real server's later answer still ends the test with it chosen.
TEST_F(CheckServerTest, AnswersCountOnlyFromTheProbedServerAndPort) {
  start("192.0.2.1", 0);
  step();
  auto probes = take();
  ASSERT_EQ(probes.size(), 1u);
  // 100 + 8 * 150 = 1300 bytes, claiming group 9 and no load.
  const auto forged = TestAnswer(Ip("192.0.2.1"), 0x10, 9, 0, NamedServers(150));
  ASSERT_EQ(forged.size(), 1300u);
  struct Sender {
    const char* ip;
    unsigned short port;
  } senders[] = {{"198.51.100.66", 6100}, {"192.0.2.1", 6101}, {"192.0.2.2", 6100}};
  clock_.advance(1);
  for (const Sender& f : senders) input(forged, f.ip, f.port);
  const auto recs = servers();
  ASSERT_EQ(recs.size(), 1u);
  for (const auto& slot : recs[0].tProbe) EXPECT_FALSE(slot.usFlags & NPC_D_NET_STP_PROBE_ANSWERED);

  std::vector<Sent> all;
  // Every 200 ms a pass of probes is taken; the loop ends once the instance leaves probing or
  // after ten passes.
  for (int t = 0; t < 2000 && state() == NPC_D_NET_STP_STATE_PROBING; t += 200) {
    advance(200);
    for (Sent& p : take()) {
      // The real server answers each probe after 30 ms, from its own address.
      if (p.ip == "192.0.2.1") {
        clock_.advance(30);
        input(TestAnswer(Get32(p.body(), 0), p.body()[8], 1, 40));
      }
      all.push_back(p);
    }
  }
  // No probe went to any of the 150 forged names.
  for (const Sent& p : all) EXPECT_EQ(p.ip, "192.0.2.1");
  // Up to five more 20 ms ticks for the instance to settle into idle.
  for (int i = 0; i < 5 && state() != NPC_D_NET_STP_STATE_IDLE; ++i) advance(20);
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iResult, 0);
  EXPECT_STREQ(r.sSrvIpaddr, "192.0.2.1");
}

// A real server's answer may name further servers, but one test adds at most 16 of them, also
// when the named servers name more in turn; probes go only to the servers on the list.
TEST_F(CheckServerTest, NamedServersAreCappedPerTest) {
  start("192.0.2.1", 0);
  step();
  auto p = take();
  clock_.advance(5);
  // The configured server names 150; only the first 16 join, so the list holds 17, the last being
  // 10.77.0.16.
  input(TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1, NamedServers(150)));
  ASSERT_EQ(servers().size(), 17u);
  EXPECT_EQ(servers()[16].dwIpaddr, Ip("10.77.0.16"));
  advance(200);
  std::vector<Sent> probes = take();
  ASSERT_EQ(probes.size(), 17u);
  std::vector<uint32_t> more;
  for (int i = 0; i < 40; ++i) more.push_back(Ip("10.78.0.1") + static_cast<uint32_t>(i));
  for (const Sent& q : probes) {
    // Every named server answers naming 40 servers of 10.78.0.x, and the list still stays at 17.
    if (q.ip != "192.0.2.1") input(TestAnswer(Get32(q.body(), 0), q.body()[8], 1, 1, more));
  }
  EXPECT_EQ(servers().size(), 17u);
  for (int pass = 0; pass < 3; ++pass) {
    advance(200);
    for (const Sent& q : take())
      EXPECT_TRUE(q.ip == "192.0.2.1" || (Ip(q.ip.c_str()) >> 8) == (Ip("10.77.0.0") >> 8)) << q.ip;
  }
}

TEST_F(CheckServerTest, LeastLoadInFastestGroup) {
  NPC_F_NET_SYSCALL_Install(&DnsTable());
  start("ust.test", 0);
  step();
  // Response times: .1 10 ms (group 1, load 50), .2 30 ms (group 1, load 10), .3 20 ms
  // (group 2, load 0). The fastest is .1; its group's least load is .2.
  const uint16_t group[] = {1, 1, 2}, load[] = {50, 10, 0};
  const int delay[] = {10, 30, 20};
  for (int pass = 0; pass < 3; ++pass) {
    auto p = take();
    int spent = 0;
    // Answers in order of delay, .1, .3 then .2; spent holds the time already moved, so the clock
    // steps 10, 10 and 10, and 200 - 30 = 170 closes the pass.
    for (int i : {0, 2, 1}) {
      clock_.advance(delay[i] - spent);
      spent = delay[i];
      auto b = p[static_cast<size_t>(i)].body();
      input(TestAnswer(Get32(b, 0), b[8], group[i], load[i]));
    }
    advance(200 - spent);
  }
  for (int i = 0; i < 5 && state() != NPC_D_NET_STP_STATE_IDLE; ++i) advance(20);
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iResult, 0);
  EXPECT_STREQ(r.sSrvIpaddr, "192.0.2.2");
  EXPECT_EQ(r.usSrvPort, 6100);
}

// Only .1 answers, in group 0. With load 7 it is chosen even though the silent .2 and .3 show load
// 0. With load 0xFFFF nothing can be chosen: result 2, an empty address and one "iMinLoadSrvIndex
// fail." line.
TEST_F(CheckServerTest, SilentRecordsAndFullServersAreNeverChosen) {
  struct Case {
    uint16_t group, load;
    int result;
    const char* chosen;
  } cases[] = {
      {0, 7, 0, "192.0.2.1"},   // .2 and .3 stay silent with group 0, load 0: not taken
      {0, 0xFFFF, 2, ""},       // the only answering server is full
  };
  for (const Case& c : cases) {
    // Installed and the log cleared for each case, so the log count belongs to that case alone.
    NPC_F_NET_SYSCALL_Install(&DnsTable());
    log_.clear();
    start("ust.test", 0);
    step();
    for (int pass = 0; pass < 3; ++pass) {
      auto p = take();
      clock_.advance(10);
      auto b = p[0].body();
      input(TestAnswer(Get32(b, 0), b[8], c.group, c.load));
      // 10 + 190 ms puts each pass at 200 ms, when the next pass of probes is due.
      advance(190);
    }
    // 50 ticks of 20 ms, 1000 ms in all, after the last pass for the instance to finish choosing.
    for (int i = 0; i < 50; ++i) advance(20);
    NPC_S_NET_STP_CHECK_RESULT_DATA r{};
    ASSERT_TRUE(query(&r));
    EXPECT_EQ(r.iResult, c.result);
    EXPECT_STREQ(r.sSrvIpaddr, c.chosen);
    EXPECT_EQ(state(), NPC_D_NET_STP_STATE_IDLE);
    EXPECT_EQ(log_.count("iMinLoadSrvIndex fail."), c.result ? 1 : 0);
    NPC_F_NET_STP_MC_StopCheckServer(s_);
    s_ = nullptr;
  }
}

TEST_F(CheckServerTest, NatClassificationAndHourlyRerun) {
  start("192.0.2.1");
  step();
  for (int pass = 0; pass < 3; ++pass) {
    // Every probe answered at 20 ms with group 1 and load 1, then 180 ms more to the next pass.
    answerProbes(take(), 20, 1, 1);
    advance(180);
  }
  ASSERT_EQ(state(), NPC_D_NET_STP_STATE_CHOSEN);
  // One more step moves from chosen to the NAT check and sends its first request to the chosen
  // server.
  step();
  ASSERT_EQ(state(), NPC_D_NET_STP_STATE_NAT_CHECK);
  EXPECT_TRUE(log_.contains("Start check network type."));
  auto req = take();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].func(), 0x110001u);
  EXPECT_EQ(req[0].ip, "192.0.2.1");
  uint32_t id = Get32(req[0].body(), 0);
  clock_.advance(15);
  for (uint32_t k : {1u, 2u, 3u}) {
    // The instance takes NAT answers with the plain head in front, unlike the bare module above.
    input(Plain(NatAnswer(0x110001, id, k, "203.0.113.9", 40000, 6200, "192.0.2.2")));
  }
  step();
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iResult, 0);
  EXPECT_EQ(r.iNetType, 2);
  EXPECT_STREQ(r.sPublicIpaddr, "203.0.113.9");
  EXPECT_EQ(r.usPublicPort, 40000);
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_IDLE);
  EXPECT_GT(NPC_F_NET_STP_MC_GetNextWait(s_), 3000000);  // idle sleeps until the re-run

  // An hour later the classification runs again and the record changes in place.
  advance(3600 * 1000 - 1);
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_IDLE);
  advance(1);
  step();
  ASSERT_EQ(state(), NPC_D_NET_STP_STATE_NAT_CHECK);
  ASSERT_TRUE(query(&r));  // the old record stays readable meanwhile
  EXPECT_EQ(r.usPublicPort, 40000);
  req = take();
  ASSERT_EQ(req.size(), 1u);
  id = Get32(req[0].body(), 0);
  clock_.advance(15);
  input(Plain(NatAnswer(0x110001, id, 1, "203.0.113.9", 40002, 6200, "192.0.2.2")));
  advance(230);
  req = take();
  ASSERT_EQ(req.back().func(), 0x110002u);
  EXPECT_EQ(req.back().ip, "192.0.2.2");
  EXPECT_EQ(req.back().port, 6200);
  // The answer from the second server shows port 40003, not 40002: the imm_port case, type 5
  // detail 2, while the record keeps the first answer's port.
  input(Plain(NatAnswer(0x110002, id, 0, "203.0.113.9", 40003)));
  step();
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iNetType, 5);
  EXPECT_EQ(r.iNetDetail, 2);
  EXPECT_EQ(r.usPublicPort, 40002);
}

// With skip set, starting sends no probes and leaves the state at chosen. The step resolves the
// name through DnsTable, which knows only ust.test, and reports NO_ADDR.
TEST_F(CheckServerTest, SkipFlagResolvesOnWorkerAndReportsCode1) {
  NPC_F_NET_SYSCALL_Install(&DnsTable());
  start("no-such-name.invalid", 1, 1);
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_CHOSEN);
  step();
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iResult, NPC_D_NET_STP_RESULT_NO_ADDR);
  EXPECT_TRUE(log_.contains("Check net type error: ip error ."));
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_IDLE);
}

TEST_F(CheckServerTest, SkipFlagGoesStraightToNatCheck) {
  // With skip set and an address, one step sends the NAT request straight to that address.
  start("192.0.2.5", 1, 1);
  step();
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_NAT_CHECK);
  auto req = take();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].ip, "192.0.2.5");
  // The local port given to the module is the instance's UDP port: an answer that shows the
  // local address and that port means no NAT.
  uint32_t id = Get32(req[0].body(), 0);
  unsigned short port = NPC_F_NET_STP_MC_GetUdpPort(s_);
  clock_.advance(3);
  input(Plain(NatAnswer(0x110001, id, 1, "10.9.0.2", port, 6200, "192.0.2.6")), "192.0.2.5");
  step();
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iNetType, 1);
}

// Without skip a failed resolve reports result 1 and goes back to start. Each new attempt logs
// "Start check net...", due at exactly 60000 ms.
TEST_F(CheckServerTest, ResolveFailureRetriesAfter60s) {
  NPC_F_NET_SYSCALL_Install(&DnsTable());
  start("no-such-name.invalid");
  step();
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  ASSERT_TRUE(query(&r));
  EXPECT_EQ(r.iResult, 1);
  EXPECT_EQ(state(), NPC_D_NET_STP_STATE_START);
  int lines = log_.count("Start check net...");
  advance(59999);
  EXPECT_EQ(log_.count("Start check net..."), lines);
  advance(1);
  EXPECT_EQ(log_.count("Start check net..."), lines + 1);
}

TEST_F(CheckServerTest, NumberingModeAndEncryption) {
  // Encryption 2 and numbering mode 2; nothing is taken between step and advance, so both passes'
  // probes are in s.
  start("192.0.2.1", 1, 0, 2, 2);
  step();
  advance(200);
  auto s = take();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(Get16(s[0].data, 0), 2);
  EXPECT_EQ(Get16(s[1].data, 0), 4);
  EXPECT_EQ(s[0].data[28 + 14], 2);  // encrypted body
  // An encrypted answer is read after decryption; the 100 + 8 n rule applies to the plain one.
  auto a = TestAnswer(Ip("192.0.2.1"), 0x10, 1, 1, {Ip("192.0.2.7")});
  unsigned char* enc = nullptr;
  int encLen = 0;
  // The library encrypts with the same method 2 and returns a buffer freed by ReleasePacket once
  // copied. The one named server, .7, joins the list as a second record.
  ASSERT_EQ(NPC_F_ED_EncUdpNetPacket(a.data(), static_cast<int>(a.size()), 2, &enc, &encLen), 1);
  std::vector<uint8_t> e(enc, enc + encLen);
  NPC_F_ED_ReleasePacket(enc);
  input(e, "192.0.2.1");
  EXPECT_EQ(servers().size(), 2u);
}

// --- Threads ------------------------------------------------------------------------------------

TEST(CheckServerThread, ReadersSeeWholeRecordsAcrossRerun) {
  // No bNoThread here: a worker thread runs the instance and calls the hook, so peer.sent is
  // guarded by peer.mu.
  FakeClock clock;
  LogCapture log;
  struct Peer {
    std::mutex mu;
    std::vector<Sent> sent;
  } peer;
  NPC_S_NET_NC_LOCAL_ADDR_TABLE local{};
  NPC_S_NET_STP_MC_OPTIONS o{};
  o.pfSendHook = [](void* u, const char* ip, unsigned short port, const uint8_t* d, int len) {
    auto* p = static_cast<Peer*>(u);
    std::lock_guard<std::mutex> lk(p->mu);
    p->sent.push_back(Sent{ip, port, std::vector<uint8_t>(d, d + len)});
  };
  o.pSendHookUser = &peer;
  o.pLocalTable = &local;
  // netCheck 1 and skip 1: the worker goes straight to the NAT check at 192.0.2.5.
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServerEx("192.0.2.5", 6100, 1, 0, 1, 1, 0, &o);
  ASSERT_NE(s, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // Each round pairs 10.77.round.1 with port 40000 + round, so a record whose address and port
  // come from different rounds is counted as torn.
  std::thread reader([&] {
    NPC_S_NET_STP_CHECK_RESULT_DATA r{};
    while (!stop) {
      int round = -1;
      if (NPC_F_NET_STP_MC_QueryCheckState(s, &r) &&
          (sscanf(r.sPublicIpaddr, "10.77.%d.1", &round) != 1 || r.usPublicPort != 40000 + round)) {
        ++torn;
      }
    }
  });
  // Each round answers full cone with an address that matches its port.
  for (int round = 0; round < 20; ++round) {
    uint32_t id = 0;
    // Repeated requests may have piled up; the id of the last first-server request is kept and the
    // list cleared.
    ASSERT_TRUE(korven_test::eventually([&] {
      std::lock_guard<std::mutex> lk(peer.mu);
      for (const Sent& x : peer.sent) {
        if (x.func() == 0x110001) id = Get32(x.body(), 0);
      }
      peer.sent.clear();
      return id != 0;
    }));
    uint16_t port = static_cast<uint16_t>(40000 + round);
    std::string ip = "10.77." + std::to_string(round) + ".1";
    for (uint32_t k : {1u, 2u, 3u}) {
      auto a = Plain(NatAnswer(0x110001, id, k, ip, port, 6200, "192.0.2.6"));
      NPC_F_NET_STP_MC_InputUdpData(s, "192.0.2.5", 6100, a.data(), static_cast<int>(a.size()));
    }
    // The answer counts once the record shows this round's port; the worker must then be idle
    // before the hour passes and starts the next round.
    ASSERT_TRUE(korven_test::eventually([&] {
      NPC_S_NET_STP_CHECK_RESULT_DATA r{};
      return NPC_F_NET_STP_MC_QueryCheckState(s, &r) && r.usPublicPort == port;
    }));
    ASSERT_TRUE(korven_test::eventually([&] { return NPC_F_NET_STP_MC_GetState(s) == NPC_D_NET_STP_STATE_IDLE; }));
    clock.advance(3600 * 1000);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  NPC_F_NET_STP_MC_StopCheckServer(s);
}

TEST(CheckServerThread, StopWakesAndJoinsAnIdleWorker) {
  NPC_S_NET_NC_LOCAL_ADDR_TABLE local{};
  NPC_S_NET_STP_MC_OPTIONS o{};
  o.pfSendHook = [](void*, const char*, unsigned short, const uint8_t*, int) {};
  o.pLocalTable = &local;
  LogCapture log;
  // No NAT classification wanted: the worker resolves, reports and sleeps in state 5.
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServerEx("192.0.2.5", 6100, 0, 0, 1, 1, 0, &o);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(korven_test::eventually([&] { return NPC_F_NET_STP_MC_GetState(s) == NPC_D_NET_STP_STATE_IDLE; }));
  // At most one pass in 300 ms shows the idle worker waits rather than looping; stop must then
  // wake and join it within a second.
  uint64_t passes = NPC_F_NET_STP_MC_GetPassCount(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(NPC_F_NET_STP_MC_GetPassCount(s) - passes, 1u);  // an idle worker does not spin
  auto t0 = std::chrono::steady_clock::now();
  NPC_F_NET_STP_MC_StopCheckServer(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(CheckServerParse, TestAnswerLengthRules) {
  NPC_S_NET_STP_TEST_ANSWER a;
  // A 116-byte answer with flag 0x12, group 3, load 4 and two named servers.
  auto ok = TestAnswer(Ip("192.0.2.1"), 0x12, 3, 4, {Ip("192.0.2.7"), Ip("192.0.2.8")});
  ASSERT_EQ(NPC_F_NET_STP_MC_ParseTestAnswer(ok.data(), static_cast<int>(ok.size()), &a), 1);
  EXPECT_EQ(a.dwSrvIpaddr, Ip("192.0.2.1"));
  EXPECT_EQ(a.ucFlag, 0x12);
  EXPECT_EQ(a.usGroup, 3);
  EXPECT_EQ(a.usLoad, 4);
  EXPECT_EQ(a.iNamedNum, 2);
  // Cut to 99 bytes, below the 100 of an answer naming none, it gives 0. A count of 0xFFFF in a
  // 100-byte answer with no entries gives -1, a different code.
  EXPECT_EQ(NPC_F_NET_STP_MC_ParseTestAnswer(ok.data(), 99, &a), 0);
  auto n0 = TestAnswer(Ip("192.0.2.1"), 0, 1, 1);
  EXPECT_EQ(n0.size(), 100u);
  EXPECT_EQ(NPC_F_NET_STP_MC_ParseTestAnswer(n0.data(), 100, &a), 1);
  auto big = TestAnswer(Ip("192.0.2.1"), 0, 1, 1, {}, 0, 0xFFFF);
  EXPECT_EQ(NPC_F_NET_STP_MC_ParseTestAnswer(big.data(), static_cast<int>(big.size()), &a), -1);
}

}  // namespace
