// The UST link's state machine, driven pass by pass on a test clock through a recording context:
// the plain datagrams and stream packets it sends are read back by offsets, and the server's
// answers are built here byte by byte from the wire layout, not by the library's encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conn/ust_link.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;

constexpr uint32_t kCheckUst = 0x140006;
constexpr uint32_t kRegServer = 0x140003;
constexpr uint32_t kQueryDevState = 0x140004;
constexpr uint32_t kQueryAuth = 0x140005;
constexpr uint32_t kQueryStorage = 0x140008;
constexpr uint32_t kPushDevState = 0x140111;
constexpr uint32_t kHeartbeat = 0x000001;
constexpr uint32_t kActiveEx = 0x110004;
constexpr uint32_t kTransData = 0x070211;

void le16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  if (v.size() < at + 2) v.resize(at + 2);
  v[at] = x & 0xFF;
  v[at + 1] = x >> 8;
}
void le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  if (v.size() < at + 4) v.resize(at + 4);
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}
uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void text(std::vector<uint8_t>& v, size_t at, const std::string& s) {
  if (v.size() < at + s.size()) v.resize(at + s.size());
  memcpy(v.data() + at, s.data(), s.size());
}

// A service packet as the server writes it: frame head, service head (seq the second half of
// the transaction key), body.
std::vector<uint8_t> packet(uint32_t funcId, uint16_t type, uint32_t trans, int32_t result,
                            const std::vector<uint8_t>& body, uint32_t seq = 0) {
  std::vector<uint8_t> p(40, 0);
  le32(p, 0, 0xFFFFFFFF);
  le32(p, 4, static_cast<uint32_t>(40 + body.size()));
  le16(p, 16, 0x0100);
  le16(p, 18, type);
  le32(p, 20, funcId);
  le32(p, 24, trans);
  le32(p, 28, seq);
  le32(p, 32, static_cast<uint32_t>(result));
  le32(p, 36, static_cast<uint32_t>(body.size()));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}
// The first 16 bytes of a stream packet that claims size bytes.
std::vector<uint8_t> sizedHead(uint32_t size) {
  std::vector<uint8_t> h(16, 0);
  le32(h, 0, 0xFFFFFFFF);
  le32(h, 4, size);
  return h;
}
// The 28-byte plain head in front of a service packet.
std::vector<uint8_t> plain(const std::vector<uint8_t>& pkt) {
  std::vector<uint8_t> d(28, 0);
  le16(d, 0, 0xEFC1);
  le16(d, 2, 0xFFAB);
  le16(d, 26, static_cast<uint16_t>(28 + pkt.size()));
  d.insert(d.end(), pkt.begin(), pkt.end());
  return d;
}

struct Sent {
  uint32_t funcId;
  uint16_t type;
  uint32_t trans;
  int32_t result;
  std::vector<uint8_t> body;
};
Sent parseService(const uint8_t* p, size_t len) {
  EXPECT_GE(len, 40u);
  Sent s{rd32(p + 20), rd16(p + 18), rd32(p + 24), static_cast<int32_t>(rd32(p + 32)), {}};
  const uint32_t bodyLen = rd32(p + 36);
  EXPECT_EQ(rd32(p + 4), 40 + bodyLen);
  EXPECT_EQ(p[14], 0) << "plain in these tests";
  s.body.assign(p + 40, p + 40 + bodyLen);
  return s;
}

struct Datagram {
  std::string ip;
  unsigned short port;
  std::vector<uint8_t> data;
};

// The recording context and the test clock.
struct Rig {
  NPC_S_NXTP_UST_LINK link{};
  NPC_S_NXTP_UST_ENV env{};
  int64_t now = 1000000;
  std::vector<Datagram> dgrams;
  std::vector<Sent> stream;  // packets sent on the link
  uint32_t nextConn = 7;
  int connects = 0;
  int closes = 0;
  bool connectOk = true;
  int checkStarts = 0;
  int checkStops = 0;
  int lastCheckSkip = -1;
  bool checkRunning = false;
  bool checkHasResult = false;
  NPC_S_NET_STP_CHECK_RESULT_DATA checkResult{};
  std::vector<std::vector<uint8_t>> up;
  int relayedDrops = 0;
  int identityChanged = 0;

  explicit Rig(const char* ust = "10.0.0.5", unsigned short ustPort = 9500, int skip = 0, int spec = 0,
               const char* host = "10.0.0.9") {
    NPC_F_NXTP_UST_Init(&link, host, 9600, ust, ustPort, skip, 20100, 0, 0, now);
    env.pUser = this;
    env.tSettings.iNicState = 1;
    env.tSettings.iNetActionMsgTime = 10;
    env.tSettings.iConnectSpecServer = spec;
    env.tSettings.iTransVersion = 1;
    env.pfnSendDatagram = [](void* u, const char* ip, unsigned short port, const uint8_t* d, int n) {
      static_cast<Rig*>(u)->dgrams.push_back({ip, port, std::vector<uint8_t>(d, d + n)});
      return 1;
    };
    env.pfnRbConnect = [](void* u, const char*, unsigned short, uint32_t* id) {
      Rig* r = static_cast<Rig*>(u);
      ++r->connects;
      if (!r->connectOk) return 0;
      *id = r->nextConn++;
      return 1;
    };
    env.pfnRbClose = [](void* u, uint32_t) { ++static_cast<Rig*>(u)->closes; };
    env.pfnRbSend = [](void* u, uint32_t, const uint8_t* d, int n) {
      static_cast<Rig*>(u)->stream.push_back(parseService(d, static_cast<size_t>(n)));
      return 1;
    };
    env.pfnRbWaiting = [](void*, uint32_t) { return 0; };
    env.pfnCheckStart = [](void* u, const char*, unsigned short, int skip) {
      Rig* r = static_cast<Rig*>(u);
      ++r->checkStarts;
      r->lastCheckSkip = skip;
      r->checkRunning = true;
      return 1;
    };
    env.pfnCheckRunning = [](void* u) { return static_cast<Rig*>(u)->checkRunning ? 1 : 0; };
    env.pfnCheckQuery = [](void* u, NPC_S_NET_STP_CHECK_RESULT_DATA* out) {
      Rig* r = static_cast<Rig*>(u);
      if (!r->checkRunning || !r->checkHasResult) return 0;
      *out = r->checkResult;
      return 1;
    };
    env.pfnCheckStop = [](void* u) {
      Rig* r = static_cast<Rig*>(u);
      ++r->checkStops;
      r->checkRunning = false;
      r->checkHasResult = false;
    };
    env.pfnSendUp = [](void* u, uint8_t* m, int n) { static_cast<Rig*>(u)->up.emplace_back(m, m + n); };
    env.pfnDropRelayedDevs = [](void* u) { ++static_cast<Rig*>(u)->relayedDrops; };
    env.pfnTakeIdentity = [](void* u, char* id, char* txt, int32_t* kind) {
      Rig* r = static_cast<Rig*>(u);
      snprintf(id, 32, "user-1");
      snprintf(txt, 128, "info-1");
      *kind = 3;
      const int c = r->identityChanged;
      r->identityChanged = 0;
      return c;
    };
  }

  void pass() {
    env.qwNowTick = now;
    NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(&link, &env);
  }
  // Moves the clock in steps of stepMs, one pass each.
  void run(int64_t ms, int64_t stepMs = 100) {
    for (int64_t t = 0; t < ms; t += stepMs) {
      now += std::min(stepMs, ms - t);
      pass();
    }
  }
  void serverSend(const std::vector<uint8_t>& bytes) {
    env.qwNowTick = now;
    NPC_F_NXTP_MC_RbUdp_DoRecvData(&link, &env, bytes.data(), static_cast<int>(bytes.size()));
  }
  void datagramIn(const std::vector<uint8_t>& d, const char* ip = "10.0.0.5", unsigned short port = 9500) {
    env.qwNowTick = now;
    NPC_F_NXTP_UST_DoPlainDatagram(&link, &env, ip, port, d.data(), static_cast<int>(d.size()));
  }
  int state() const { return link.iState; }
  int countStream(uint32_t funcId) const {
    int n = 0;
    for (const auto& s : stream) n += s.funcId == funcId;
    return n;
  }
  const Sent* lastStream(uint32_t funcId) const {
    for (auto it = stream.rbegin(); it != stream.rend(); ++it)
      if (it->funcId == funcId) return &*it;
    return nullptr;
  }

  // The transaction id of the last plain request of funcId sent (0: none).
  uint32_t lastPlainTrans(uint32_t funcId) const {
    for (auto it = dgrams.rbegin(); it != dgrams.rend(); ++it) {
      const Sent s = parseService(it->data.data() + 28, it->data.size() - 28);
      if (s.funcId == funcId && s.type == 0) return s.trans;
    }
    return 0;
  }

  // The network check's result: success, the UST server at ip:port.
  void checkFinds(const char* ip, unsigned short port) {
    checkHasResult = true;
    checkResult = NPC_S_NET_STP_CHECK_RESULT_DATA{};
    snprintf(checkResult.sSrvIpaddr, 16, "%s", ip);
    checkResult.usSrvPort = port;
  }

  // Answers the way a working server does.
  void answerCheck() {
    std::vector<uint8_t> b(52, 0);
    text(b, 32, "203.0.113.7");
    le16(b, 48, 40001);
    datagramIn(plain(packet(kCheckUst, 1, lastPlainTrans(kCheckUst), 0, b)));
  }
  void answerReg(int32_t result = 0) {
    std::vector<uint8_t> b(360, 0);
    le16(b, 326, 9);
    text(b, 328, "CLIENT-0042");
    serverSend(packet(kRegServer, 1, lastStream(kRegServer)->trans, result, b));
  }
  void answerAuth(int32_t result = 0) {
    std::vector<uint8_t> b(180, 0);
    text(b, 160, "10.0.0.20");
    le16(b, 176, 9700);
    serverSend(packet(kQueryAuth, 1, 2, result, b));
  }
  // From idle to the UST connection being made: the UST check sent and answered.
  void toConnecting() {
    pass();
    answerCheck();
  }
  // On to the registration sent: the connection up, one pass.
  void toRegistering() {
    toConnecting();
    env.qwNowTick = now;
    NPC_F_NXTP_UST_DoConnectResult(&link, &env, 0);
    pass();
  }
  void loginFromIdle() {
    toRegistering();
    answerReg();
    answerAuth();
  }
};

TEST(UstLink, LogsInThroughEveryEntry) {
  struct Case {
    const char* name;
    int skip;
    int spec;
    bool ustKnown;
    const char* wantUst;
  } cases[] = {
      {"UST check", 0, 0, true, "10.0.0.5"},
      {"skip: network check first", 1, 0, true, "10.0.0.77"},
      {"no UST address: network check", 0, 0, false, "10.0.0.77"},
      {"specified server taken as is", 1, 1, true, "10.0.0.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig r(c.ustKnown ? "10.0.0.5" : "", c.ustKnown ? 9500 : 0, c.skip, c.spec);
    r.pass();
    if (c.skip || !c.ustKnown) {
      ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_NET_CHECK);
      r.pass();
      EXPECT_EQ(r.checkStarts, 1);
      EXPECT_EQ(r.lastCheckSkip, c.skip);
      EXPECT_TRUE(r.dgrams.empty());
      r.checkFinds("10.0.0.77", 9511);
      r.checkResult.iNetType = 4;
      r.checkResult.iNetDetail = 17;
      r.pass();
      EXPECT_TRUE(log.contains("Net Check Success."));
    } else {
      ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CHECK_UST);
      ASSERT_EQ(r.dgrams.size(), 1u);
      const Datagram& d = r.dgrams[0];
      EXPECT_EQ(d.ip, "10.0.0.5");
      EXPECT_EQ(d.port, 9500);
      ASSERT_EQ(d.data.size(), 28u + 40 + 52);
      EXPECT_EQ(rd16(d.data.data()), 0xEFC1);
      EXPECT_EQ(rd16(d.data.data() + 2), 0xFFAB);
      EXPECT_EQ(rd16(d.data.data() + 20), 0) << "flags";
      EXPECT_EQ(rd16(d.data.data() + 26), d.data.size());
      EXPECT_EQ(parseService(d.data.data() + 28, d.data.size() - 28).funcId, kCheckUst);
      r.answerCheck();
      EXPECT_STREQ(r.link.sPublicIpaddr, "203.0.113.7");
      EXPECT_EQ(r.link.usPublicPort, 40001);
    }
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CONNECTING);
    EXPECT_STREQ(r.link.sUstIpaddr, c.wantUst);
    NPC_F_NXTP_UST_DoConnectResult(&r.link, &r.env, 0);
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CONNECTED);
    r.pass();
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_REGISTERING);
    const Sent* reg = r.lastStream(kRegServer);
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->body.size(), 360u);
    EXPECT_STREQ(reinterpret_cast<const char*>(reg->body.data()), "user-1");
    EXPECT_STREQ(reinterpret_cast<const char*>(reg->body.data() + 32), "info-1");
    EXPECT_EQ(rd16(reg->body.data() + 256), 20100) << "local UDP port";
    EXPECT_EQ(rd32(reg->body.data() + 264), 3u) << "user kind";
    r.answerReg();
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_QUERY_ADDR);
    EXPECT_STREQ(r.link.sClientId, "CLIENT-0042");
    EXPECT_EQ(r.link.iP2pTestTime, 9);
    ASSERT_NE(r.lastStream(kQueryAuth), nullptr);
    EXPECT_EQ(r.lastStream(kQueryAuth)->body.size(), 180u);
    ASSERT_NE(r.lastStream(kQueryStorage), nullptr);
    EXPECT_EQ(r.lastStream(kQueryStorage)->body.size(), 644u);
    r.answerAuth();
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_LOGGED_IN);
    EXPECT_STREQ(r.link.sAuthIpaddr, "10.0.0.20");
    EXPECT_EQ(r.link.usAuthPort, 9700);
    // Notice 338 went up with the servers, the client id and the NAT pair.
    ASSERT_EQ(r.up.size(), 1u);
    const auto& n = r.up[0];
    ASSERT_EQ(n.size(), 24u + 76);
    EXPECT_EQ(rd32(n.data()), 338u);
    EXPECT_STREQ(reinterpret_cast<const char*>(n.data() + 24), c.wantUst);
    EXPECT_EQ(rd16(n.data() + 24 + 18), 9700);
    EXPECT_STREQ(reinterpret_cast<const char*>(n.data() + 24 + 20), "10.0.0.20");
    EXPECT_STREQ(reinterpret_cast<const char*>(n.data() + 24 + 36), "CLIENT-0042");
    if (c.skip || !c.ustKnown) {
      EXPECT_EQ(rd32(n.data() + 24 + 68), 4u);
      EXPECT_EQ(rd32(n.data() + 24 + 72), 17u);
    }
    EXPECT_EQ(NPC_F_NXTP_UST_MapConnState(r.state()), 2);
  }
}

TEST(UstLink, NoServerStaysIdleAndSendsNothing) {
  Rig r("1.1.1.1");
  r.run(60000, 500);
  EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_IDLE);
  EXPECT_TRUE(r.dgrams.empty());
  EXPECT_EQ(r.connects, 0);
  EXPECT_EQ(r.checkStarts, 0);
  // Not even a plain activation request from a stranger is answered.
  std::vector<uint8_t> b(88, 0);
  r.datagramIn(plain(packet(kActiveEx, 0, 5, 0, b)), "10.9.9.9", 1234);
  EXPECT_TRUE(r.dgrams.empty());
}

// Every failure resets to state 0 and the next attempt follows 4 s later.
TEST(UstLink, EveryResetRetriesFourSecondsLater) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;  // brings the link to the failure
    const char* logLine;
  } cases[] = {
      {"connect result fail",
       [](Rig& r) {
         r.toConnecting();
         NPC_F_NXTP_UST_DoConnectResult(&r.link, &r.env, 2);
       },
       "Connect UST Srv Fail, Failure Code: 2."},
      {"handshake unanswered 20 s",
       [](Rig& r) {
         r.toConnecting();
         r.run(20000);
       },
       "Connect UST Srv TimeOut."},
      {"registration refused",
       [](Rig& r) {
         r.toRegistering();
         r.answerReg(5);
       },
       "Login UST Srv Fail."},
      {"registration unanswered",
       [](Rig& r) {
         r.toRegistering();
         r.run(20000);
       },
       "Wait Login UST Server Response TimeOut."},
      {"addresses unanswered",
       [](Rig& r) {
         r.toRegistering();
         r.answerReg();
         r.run(20000);
       },
       "Wait Query Srv Addr Response TimeOut."},
      {"auth address refused",
       [](Rig& r) {
         r.toRegistering();
         r.answerReg();
         r.answerAuth(1);
       },
       "Query AUTH Srv Addr Fail."},
      {"link lost",
       [](Rig& r) {
         r.loginFromIdle();
         NPC_F_NXTP_UST_DoDisconnect(&r.link, &r.env);
       },
       "UST Srv Reliable UDP Conn Recv Disconn Msg."},
      {"heartbeats unanswered 120 s",
       [](Rig& r) {
         r.loginFromIdle();
         r.run(1000);
         r.serverSend(packet(kHeartbeat, 1, 9, 0, {}));
         r.run(119000, 1000);
         ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_LOGGED_IN);
         r.run(1000, 1000);
       },
       "UST Srv Con HearBeat TimeOut."},
      {"activations unanswered",
       [](Rig& r) {
         r.loginFromIdle();
         r.pass();
         std::vector<uint8_t> b(88, 0);
         text(b, 38, "203.0.113.7");
         r.datagramIn(plain(packet(kActiveEx, 1, r.lastPlainTrans(kActiveEx), 0, b)));
         r.run(31000, 1000);
       },
       "UST Srv Con Net Active Msg TimeOut 1."},
      {"network down",
       [](Rig& r) {
         r.loginFromIdle();
         r.env.tSettings.iNicState = 0;
         r.env.tSettings.qwNicStateChangeTick = r.now;
         r.run(1100);
         r.env.tSettings.iNicState = 1;
       },
       "NXTP Net Disconnect."},
      {"stream size below 40",
       [](Rig& r) {
         r.loginFromIdle();
         r.serverSend(sizedHead(39));
       },
       "iPacketDataLen error."},
      {"stream size 20 MiB",
       [](Rig& r) {
         r.loginFromIdle();
         r.serverSend(sizedHead(20971520));
       },
       "iPacketDataLen >= 1024*1024*20."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig r;
    c.setup(r);
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_IDLE);
    EXPECT_TRUE(log.contains(c.logLine));
    EXPECT_EQ(r.link.dwAuthRbUdpConnId, 0u);
    EXPECT_EQ(r.link.qwResets, 1u);
    EXPECT_GE(r.relayedDrops, 1);
    const size_t before = r.dgrams.size();
    r.run(3900);
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_IDLE);
    r.run(200);
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CHECK_UST) << "next attempt 4 s after the reset";
    EXPECT_GT(r.dgrams.size(), before);
  }
}

// A failed or timed-out check, or a failed UST check, stops the check server, so the next
// attempt checks afresh instead of reading the old failure.
TEST(UstLink, FailedChecksDoNotLatch) {
  struct Case {
    const char* name;
    int resultCode;  // -1: the check never answers
    const char* logLine;
  } cases[] = {
      {"no answer from any server", 2, "Start Net Check Fail, Failure Code: 2."},
      {"no UDP port", 3, "Start Net Check Fail, Failure Code: 3."},
      {"check times out", -1, "Net Check TimeOut."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig r("10.0.0.5", 9500, 1);
    r.pass();
    r.pass();
    ASSERT_EQ(r.checkStarts, 1);
    if (c.resultCode >= 0) {
      r.checkHasResult = true;
      r.checkResult.iResult = c.resultCode;
      r.pass();
    } else {
      r.run(300000, 1000);
    }
    EXPECT_TRUE(log.contains(c.logLine));
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_IDLE);
    EXPECT_EQ(r.checkStops, 1);
    // The next attempt starts a fresh check, which now succeeds.
    r.run(4000);
    EXPECT_EQ(r.checkStarts, 2);
    r.checkFinds("10.0.0.5", 9500);
    r.pass();
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CONNECTING);
  }
  // A UST check that fails, or goes unanswered, falls back to a fresh network check.
  for (int answered = 0; answered < 2; ++answered) {
    LogCapture log;
    Rig r;
    r.checkRunning = true;  // the check of the start runs, with an old failure
    r.checkHasResult = true;
    r.checkResult.iResult = 2;
    r.pass();
    if (answered) {
      r.datagramIn(plain(packet(kCheckUst, 1, r.lastPlainTrans(kCheckUst), 4, std::vector<uint8_t>(52, 0))));
      EXPECT_TRUE(log.contains("UST Server Check Fail, Recheck Net."));
    } else {
      r.run(4000);
      EXPECT_GE(r.dgrams.size(), 4u) << "resent once a second";
      r.run(1000);
      EXPECT_TRUE(log.contains("Check UST Srv TimeOut, Start Net Check Flow."));
    }
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_NET_CHECK);
    EXPECT_EQ(r.checkStops, 1);
    r.pass();
    EXPECT_EQ(r.checkStarts, 1) << "a new check, not the old result";
  }
}

TEST(UstLink, LoggedInKeepsAliveAndRegistersOncePerIdentityChange) {
  Rig r;
  r.loginFromIdle();
  ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_LOGGED_IN);
  const int regs = r.countStream(kRegServer);
  r.identityChanged = 1;
  r.run(5000);
  EXPECT_EQ(r.countStream(kRegServer), regs + 1);
  // A registration answer while logged in updates the client id and the test time.
  std::vector<uint8_t> b(360, 0);
  le16(b, 326, 1);
  text(b, 328, "CLIENT-0043");
  r.serverSend(packet(kRegServer, 1, 77, 0, b));
  EXPECT_STREQ(r.link.sClientId, "CLIENT-0043");
  EXPECT_EQ(r.link.iP2pTestTime, 2) << "at least 2";
  EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_LOGGED_IN);
  // Heartbeats every 30 s on the link, activations every interval as plain datagrams.
  r.dgrams.clear();
  const int hb = r.countStream(kHeartbeat);
  r.env.tSettings.iNetActionMsgTime = 2;
  r.run(60000, 250);
  EXPECT_EQ(r.countStream(kHeartbeat) - hb, 2);
  int active = 0;
  for (const auto& d : r.dgrams) {
    const Sent s = parseService(d.data.data() + 28, d.data.size() - 28);
    if (s.funcId != kActiveEx) continue;
    ++active;
    ASSERT_EQ(s.body.size(), 88u);
    EXPECT_EQ(rd32(s.body.data()), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.body.data() + 4), "10.0.0.5");
    EXPECT_EQ(rd16(s.body.data() + 20), 9500);
  }
  EXPECT_EQ(active, 30);
}

TEST(UstLink, DevStateAnswersAndPushesGoUp) {
  Rig r;
  r.loginFromIdle();
  r.up.clear();
  // Order 257 for 3 devices goes as CINP_QUERY_DEV_STATE with the order's body and id.
  std::vector<uint8_t> order(24, 0);
  le32(order, 0, 257);
  le32(order, 8, 0x80001234);
  std::vector<uint8_t> ob(8 + 3 * 36, 0);
  le32(ob, 0, 3);
  for (int i = 0; i < 3; ++i) text(ob, 8 + 36 * i, "DEV" + std::to_string(i));
  le32(order, 20, static_cast<uint32_t>(ob.size()));
  order.insert(order.end(), ob.begin(), ob.end());
  ASSERT_EQ(NPC_F_NXTP_UST_SendServerOrder(&r.link, &r.env, order.data(), static_cast<int>(order.size())), 1);
  const Sent* q = r.lastStream(kQueryDevState);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->trans, 0x80001234u);
  EXPECT_EQ(q->body, ob);

  struct Case {
    const char* name;
    uint32_t count;
    size_t entries;
    bool goesUp;
    const char* logLine;
  } cases[] = {
      {"3 devices, 156 bytes", 3, 3, true, nullptr},
      {"count 0", 0, 0, false, "Dev Num is 0."},
      {"count above 10000", 10001, 1, false, "Dev Num is Too Big."},
      {"count above entries", 4, 3, false, "Data Packet Error."},
      {"count below entries", 2, 3, false, "Data Packet Error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    r.up.clear();
    std::vector<uint8_t> b(8 + 36 * c.entries, 0);
    le32(b, 0, c.count);
    for (size_t i = 0; i < c.entries; ++i) {
      text(b, 8 + 36 * i, "DEV" + std::to_string(i));
      le32(b, 8 + 36 * i + 32, static_cast<uint32_t>(i & 1));
    }
    const auto pkt = packet(kQueryDevState, 1, 0x80001234, 0, b);
    if (c.goesUp) {
      ASSERT_EQ(pkt.size(), 156u);
    }
    r.serverSend(pkt);
    if (!c.goesUp) {
      EXPECT_TRUE(r.up.empty());
      EXPECT_TRUE(log.contains(c.logLine));
      continue;
    }
    ASSERT_EQ(r.up.size(), 1u);
    const auto& m = r.up[0];
    EXPECT_EQ(rd32(m.data()), 257u);
    EXPECT_EQ(rd32(m.data() + 4), 1u) << "a response";
    EXPECT_EQ(rd32(m.data() + 8), 0x80001234u);
    EXPECT_EQ(rd32(m.data() + 20), 116u);
    EXPECT_EQ(rd32(m.data() + 24), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.data() + 24 + 8 + 72), "DEV2");
  }
  // 258 answers come back by their transaction id.
  r.up.clear();
  std::vector<uint8_t> tb(72 + 4, 0);
  text(tb, 0, "DEV1");
  le32(tb, 68, 4);
  r.serverSend(packet(kTransData, 1, 0x80000555, 0, tb));
  ASSERT_EQ(r.up.size(), 1u);
  EXPECT_EQ(rd32(r.up[0].data()), 258u);
  EXPECT_EQ(rd32(r.up[0].data() + 8), 0x80000555u);

  // A device state push becomes notice 337; a heartbeat request is echoed.
  r.up.clear();
  std::vector<uint8_t> pb(36, 0);
  text(pb, 0, std::string(40, 'X').substr(0, 32));
  le32(pb, 32, 1);
  r.serverSend(packet(kPushDevState, 0, 0, 0, pb));
  ASSERT_EQ(r.up.size(), 1u);
  EXPECT_EQ(rd32(r.up[0].data()), 337u);
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(r.up[0].data() + 24), 32), 31u) << "NUL at 31";
  EXPECT_EQ(rd32(r.up[0].data() + 24 + 32), 1u);
  const int echoes = r.countStream(kHeartbeat);
  r.serverSend(packet(kHeartbeat, 0, 31, 0, {}));
  ASSERT_EQ(r.countStream(kHeartbeat), echoes + 1);
  EXPECT_EQ(r.stream.back().type, 1);
  EXPECT_EQ(r.stream.back().trans, 31u);
}

TEST(UstLink, StreamIsCutInAnySplitAndResynchronised) {
  Rig r;
  r.loginFromIdle();
  r.up.clear();
  std::vector<uint8_t> pb(36, 0);
  text(pb, 0, "DEV-A");
  std::vector<uint8_t> all = {0x01, 0x02, 0x7F};  // bytes that start no frame
  for (int i = 0; i < 3; ++i) {
    const auto p = packet(kPushDevState, 0, 0, 0, pb);
    all.insert(all.end(), p.begin(), p.end());
  }
  for (size_t cut = 1; cut < all.size(); cut += 7) {
    r.up.clear();
    r.serverSend(std::vector<uint8_t>(all.begin(), all.begin() + static_cast<long>(cut)));
    r.serverSend(std::vector<uint8_t>(all.begin() + static_cast<long>(cut), all.end()));
    EXPECT_EQ(r.up.size(), 3u) << "cut at " << cut;
  }
  EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_LOGGED_IN);
}

TEST(UstLink, ShortAnswersAreDropped) {
  struct Case {
    const char* name;
    uint32_t funcId;
    std::vector<uint8_t> body;
  } cases[] = {
      {"storage count past the body", kQueryStorage, [] {
         std::vector<uint8_t> b(4 + 20, 0);
         le16(b, 0, 2);
         return b;
       }()},
      {"storage without count", kQueryStorage, std::vector<uint8_t>(2, 0)},
      {"auth address short", kQueryAuth, std::vector<uint8_t>(170, 0)},
      {"registration short", kRegServer, std::vector<uint8_t>(330, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.toRegistering();
    if (c.funcId != kRegServer) r.answerReg();
    const int before = r.state();
    r.serverSend(packet(c.funcId, 1, 1, 0, c.body));
    EXPECT_EQ(r.state(), before);
    EXPECT_FALSE(r.link.bStorageKnown);
    EXPECT_FALSE(r.link.bAuthKnown);
  }
  // A good storage answer keeps at most 32 entries, texts ended inside their fields.
  Rig r;
  r.loginFromIdle();
  std::vector<uint8_t> b(4 + 20 * 40, 0xAB);
  le16(b, 0, 40);
  b[2] = b[3] = 0;
  r.serverSend(packet(kQueryStorage, 1, 1, 0, b));
  ASSERT_TRUE(r.link.bStorageKnown);
  EXPECT_EQ(rd16(r.link.ucStorage), 32);
  EXPECT_EQ(r.link.ucStorage[4 + 15], 0);
}

TEST(UstLink, ActivationRequestsAreEchoedOnlyToTheSender) {
  Rig r;
  struct Case {
    size_t bodyLen;
    bool echoed;
  } cases[] = {{36, false}, {87, false}, {88, true}, {200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bodyLen);
    r.dgrams.clear();
    std::vector<uint8_t> b(c.bodyLen, 0x11);
    r.datagramIn(plain(packet(kActiveEx, 0, 5, 0, b, 0x2F31)), "192.168.7.8", 4567);
    if (!c.echoed) {
      EXPECT_TRUE(r.dgrams.empty());
      continue;
    }
    ASSERT_EQ(r.dgrams.size(), 1u);
    EXPECT_EQ(r.dgrams[0].ip, "192.168.7.8");
    EXPECT_EQ(r.dgrams[0].port, 4567);
    const Sent s = parseService(r.dgrams[0].data.data() + 28, r.dgrams[0].data.size() - 28);
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.trans, 5u);
    EXPECT_EQ(rd32(r.dgrams[0].data.data() + 28 + 28), 0x2F31u) << "the request's whole transaction key";
    ASSERT_EQ(s.body.size(), 88u) << "never larger than the request";
    EXPECT_EQ(rd16(s.body.data() + 36), 4567);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.body.data() + 38), "192.168.7.8");
  }
}

// Check and activation answers set the public address that every peer-to-peer set-up carries;
// only the UST server may send them, and only for a request still pending.
TEST(UstLink, PlainAnswersAreTakenOnlyFromTheServerForAPendingRequest) {
  auto activeAnswer = [](const char* addr, uint16_t port) {
    std::vector<uint8_t> b(88, 0);
    le16(b, 36, port);
    text(b, 38, addr);
    return b;
  };
  struct Case {
    const char* name;
    const char* ip;
    unsigned short port;
    bool pendingTrans;  // false: a transaction id the link never sent
  } cases[] = {
      {"another address", "10.0.0.66", 9500, true},
      {"another port", "10.0.0.5", 9501, true},
      {"unknown transaction", "10.0.0.5", 9500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The UST check: a forgery leaves the link waiting for the real answer.
    Rig r;
    r.pass();
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CHECK_UST);
    const uint32_t checkTrans = r.lastPlainTrans(kCheckUst);
    std::vector<uint8_t> cb(52, 0);
    text(cb, 32, "6.6.6.6");
    le16(cb, 48, 6666);
    r.datagramIn(plain(packet(kCheckUst, 1, c.pendingTrans ? checkTrans : checkTrans ^ 0x5A5A, 0, cb)), c.ip, c.port);
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CHECK_UST);
    EXPECT_STREQ(r.link.sPublicIpaddr, "");
    EXPECT_EQ(r.link.qwDroppedAnswers, 1u);
    r.answerCheck();
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_CONNECTING);

    // Logged in: a forged activation answer changes nothing; the server's own is taken once.
    NPC_F_NXTP_UST_DoConnectResult(&r.link, &r.env, 0);
    r.pass();
    r.answerReg();
    r.answerAuth();
    ASSERT_EQ(r.state(), NPC_D_NXTP_UST_STATE_LOGGED_IN);
    r.pass();
    const uint32_t trans = r.lastPlainTrans(kActiveEx);
    ASSERT_NE(trans, 0u);
    r.datagramIn(plain(packet(kActiveEx, 1, c.pendingTrans ? trans : trans + 1, 0, activeAnswer("6.6.6.6", 6666))),
                 c.ip, c.port);
    EXPECT_STREQ(r.link.sPublicIpaddr, "203.0.113.7");
    EXPECT_EQ(r.link.usPublicPort, 40001);
    EXPECT_EQ(r.link.qwLastActiveAnswerTick, 0);
    EXPECT_EQ(r.link.qwDroppedAnswers, 2u);
    r.datagramIn(plain(packet(kActiveEx, 1, trans, 0, activeAnswer("203.0.113.9", 40002))));
    EXPECT_STREQ(r.link.sPublicIpaddr, "203.0.113.9");
    EXPECT_EQ(r.link.usPublicPort, 40002);
    EXPECT_EQ(r.link.qwLastActiveAnswerTick, r.now);
    // The same answer again is no longer pending.
    r.datagramIn(plain(packet(kActiveEx, 1, trans, 0, activeAnswer("6.6.6.6", 6666))));
    EXPECT_STREQ(r.link.sPublicIpaddr, "203.0.113.9");
    EXPECT_EQ(r.link.qwDroppedAnswers, 3u);
  }
}

// A server that falls silent resets the link when its activation answers stop, whatever a third
// host sends in their place.
TEST(UstLink, SilentServerResetsDespiteForgedActivationAnswers) {
  int64_t resetAfter[2] = {-1, -1};
  for (int forged = 0; forged < 2; ++forged) {
    SCOPED_TRACE(forged ? "with forgeries" : "without");
    LogCapture log;
    Rig r;
    r.loginFromIdle();
    r.pass();
    std::vector<uint8_t> b(88, 0);
    text(b, 38, "203.0.113.7");
    r.datagramIn(plain(packet(kActiveEx, 1, r.lastPlainTrans(kActiveEx), 0, b)));
    const int64_t answered = r.now;
    while (r.state() == NPC_D_NXTP_UST_STATE_LOGGED_IN && r.now - answered < 60000) {
      r.run(1000, 1000);
      if (!forged) continue;
      // Every pending id from a third host, and guessed ids from the server's own address.
      const uint32_t trans = r.lastPlainTrans(kActiveEx);
      r.datagramIn(plain(packet(kActiveEx, 1, trans, 0, b)), "10.0.0.66", 9500);
      r.datagramIn(plain(packet(kActiveEx, 1, trans + 1, 0, b)));
    }
    EXPECT_EQ(r.state(), NPC_D_NXTP_UST_STATE_IDLE);
    EXPECT_TRUE(log.contains("UST Srv Con Net Active Msg TimeOut 1."));
    resetAfter[forged] = r.now - answered;
    if (forged) {
      EXPECT_GT(r.link.qwDroppedAnswers, 10u);
    }
  }
  EXPECT_EQ(resetAfter[1], resetAfter[0]);
  EXPECT_LE(resetAfter[0], 31000);
}

}  // namespace
