// The alarm receive server: its packets, the framing and push handling of the alarm connection
// (on a detached object fed byte by byte), and the worker's states, time-outs and recovery against
// the alarm server simulator (sim/alarm_server.py) on the fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/alarm_srv.h"
#include "net/plain_datagram.h"
#include "net/service_packet.h"
#include "net/syscall.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

using korven_test::eventually;
using korven_test::FakeClock;
using korven_test::LogCapture;
using korven_test::SimProcess;

std::vector<uint8_t> Packet(uint32_t func, uint16_t type, int32_t result, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(40 + body.size(), 0);
  const uint32_t flag = 0xFFFFFFFF, size = static_cast<uint32_t>(out.size()), blen = static_cast<uint32_t>(body.size());
  const uint16_t ver = 0x0100;
  memcpy(&out[0], &flag, 4);
  memcpy(&out[4], &size, 4);
  memcpy(&out[16], &ver, 2);
  memcpy(&out[18], &type, 2);
  memcpy(&out[20], &func, 4);
  memcpy(&out[32], &result, 4);
  memcpy(&out[36], &blen, 4);
  if (!body.empty()) memcpy(&out[40], body.data(), body.size());
  return out;
}

std::vector<uint8_t> Body(size_t len, const std::vector<std::pair<size_t, std::string>>& texts) {
  std::vector<uint8_t> b(len, 0);
  for (const auto& t : texts) memcpy(&b[t.first], t.second.data(), t.second.size());
  return b;
}

std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char h[3];
  for (uint8_t c : b) {
    snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The peer port of a simulator's QUERY line ("QUERY 127.0.0.1:<port> <client id>").
std::string QueryPeer(const std::string& line) { return line.substr(6, line.find(' ', 6) - 6); }

std::string Text(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, size_t recordOffset) {
  return reinterpret_cast<const char*>(m.ucBody + recordOffset - 4);
}

// ---- Packets ----------------------------------------------------------------------------------

TEST(AlarmSrvPackets, QueryAndLoginLayout) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(NPC_F_MPI_MON_AS_PR_BuildQuery("client-1", "user text", &q));
  ASSERT_EQ(q.size(), 248u);
  EXPECT_EQ(q[2] | q[3] << 8, 0xFFAB);
  uint32_t func;
  memcpy(&func, &q[28 + 20], 4);
  EXPECT_EQ(func, 0x140005u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&q[68]), "client-1");
  EXPECT_STREQ(reinterpret_cast<const char*>(&q[68 + 32]), "user text");

  std::vector<uint8_t> l;
  // Texts longer than their fields are cut and stay terminated inside them.
  ASSERT_TRUE(NPC_F_MPI_MON_AS_PR_BuildLogin("id", -5, "u", "a", "b", std::string(40, 'c').c_str(), &l));
  ASSERT_EQ(l.size(), 324u);
  int32_t v;
  memcpy(&func, &l[20], 4);
  EXPECT_EQ(func, 0x30153u);
  memcpy(&v, &l[36], 4);
  EXPECT_EQ(v, 284);
  memcpy(&v, &l[72], 4);
  EXPECT_EQ(v, -5);
  EXPECT_STREQ(reinterpret_cast<const char*>(&l[204]), "a");
  EXPECT_STREQ(reinterpret_cast<const char*>(&l[236]), "b");
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(&l[268])), 27u);
  memcpy(&v, &l[296], 4);
  EXPECT_EQ(v, 2);
}

std::vector<uint8_t> QueryAnswer(uint16_t type, int32_t result, size_t bodyLen, const char* ip, uint16_t port) {
  std::vector<uint8_t> body(bodyLen, 0);
  if (bodyLen >= 176) strncpy(reinterpret_cast<char*>(&body[160]), ip, 16);
  if (bodyLen >= 178) memcpy(&body[176], &port, 2);
  std::vector<uint8_t> pkt = Packet(0x140005, type, result, body), dg;
  NPC_F_NET_PLAIN_BuildDatagram(pkt.data(), static_cast<int>(pkt.size()), 0xEFC1, &dg);
  return dg;
}

TEST(AlarmSrvPackets, QueryAnswerChecks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dg;
    bool ok;
  } cases[] = {
      {"good", QueryAnswer(1, 0, 180, "127.0.0.9", 7001), true},
      {"least body", QueryAnswer(1, 0, 178, "127.0.0.9", 7001), true},
      {"request, not answer", QueryAnswer(0, 0, 180, "127.0.0.9", 7001), false},
      {"result not 0", QueryAnswer(1, 4, 180, "127.0.0.9", 7001), false},
      {"body short of the port", QueryAnswer(1, 0, 177, "127.0.0.9", 7001), false},
      {"port 0", QueryAnswer(1, 0, 180, "127.0.0.9", 0), false},
      {"not an address", QueryAnswer(1, 0, 180, "alarm.example", 7001), false},
      {"address fills its field", QueryAnswer(1, 0, 180, "1234567890123456", 7001), false},
  };
  for (auto& c : cases) {
    char ip[16] = "x";
    unsigned short port = 0;
    EXPECT_EQ(NPC_F_MPI_MON_AS_PR_ParseQueryAnswer(c.dg.data(), static_cast<int>(c.dg.size()), ip, &port), c.ok ? 1 : 0)
        << c.name;
    if (c.ok) {
      EXPECT_STREQ(ip, "127.0.0.9");
      EXPECT_EQ(port, 7001);
    }
  }
  // Cut anywhere, the datagram is refused.
  auto good = QueryAnswer(1, 0, 180, "127.0.0.9", 7001);
  for (size_t n = 0; n < good.size(); ++n) {
    char ip[16];
    unsigned short port;
    EXPECT_EQ(NPC_F_MPI_MON_AS_PR_ParseQueryAnswer(good.data(), static_cast<int>(n), ip, &port), 0) << n;
  }
}

TEST(AlarmSrvPackets, NullHandles) {
  LogCapture log;
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  int state = 0;
  EXPECT_EQ(NPC_F_MPI_MON_AS_StopAlarmRecvServer(nullptr), 0);
  EXPECT_EQ(NPC_F_MPI_MON_AS_SetAlarmCallback(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NPC_F_MPI_MON_AS_GetAlarmMsg(nullptr, &m, 0), 0);
  EXPECT_EQ(NPC_F_MPI_MON_AS_QuerySrvConnState(nullptr, &state), 0);
  EXPECT_EQ(NPC_F_MPI_MON_AS_IfShowInfoTraceInfo(nullptr, 1), 0);
  for (const char* fn : {"NPC_F_MPI_MON_AS_StopAlarmRecvServer", "NPC_F_MPI_MON_AS_SetAlarmCallback",
                         "NPC_F_MPI_MON_AS_GetAlarmMsg", "NPC_F_MPI_MON_AS_QuerySrvConnState",
                         "NPC_F_MPI_MON_AS_IfShowInfoTraceInfo"})
    EXPECT_TRUE(log.contains(std::string(fn) + " in_hAlarmRecvServer error.")) << fn;
}

// ---- The alarm connection's stream (detached object) -----------------------------------------

struct Detached {
  NPC_H_MPI_MON_ALARM_RECV_SRV h;
  explicit Detached(int state = NPC_D_MPI_MON_AS_STATE_ONLINE) : h(NPC_F_MPI_MON_AS_PR_CreateDetached(state)) {}
  ~Detached() { NPC_F_MPI_MON_AS_StopAlarmRecvServer(h); }
  int feed(const std::vector<uint8_t>& b) { return NPC_F_MPI_MON_AS_PR_FeedStream(h, b.data(), static_cast<int>(b.size())); }
  std::vector<NPC_S_MPI_MON_CLT_PUSH_MSG> drain() {
    std::vector<NPC_S_MPI_MON_CLT_PUSH_MSG> out;
    NPC_S_MPI_MON_CLT_PUSH_MSG m;
    while (NPC_F_MPI_MON_AS_GetAlarmMsg(h, &m, 0)) out.push_back(m);
    return out;
  }
};

std::vector<uint8_t> DevAlarm(const std::string& devId) {
  return Packet(0x30407, 0, 0, Body(1024, {{68, devId}, {100, "front door"}, {248, "motion"}}));
}

TEST(AlarmSrvStream, SplitAtEveryOffsetAndMerged) {
  std::vector<uint8_t> stream = DevAlarm("dev-a");
  const auto second = DevAlarm("dev-b");
  stream.insert(stream.end(), second.begin(), second.end());
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Detached d;
    ASSERT_EQ(d.feed({stream.begin(), stream.begin() + static_cast<long>(cut)}), NPC_D_MPI_MON_AS_STATE_ONLINE);
    ASSERT_EQ(d.feed({stream.begin() + static_cast<long>(cut), stream.end()}), NPC_D_MPI_MON_AS_STATE_ONLINE);
    auto msgs = d.drain();
    ASSERT_EQ(msgs.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(Text(msgs[0], 72), "dev-a");
    EXPECT_EQ(Text(msgs[1], 72), "dev-b");
  }
}

TEST(AlarmSrvStream, BrokenFramingDropsTheConnection) {
  auto withSize = [](uint32_t size) {
    auto p = DevAlarm("x");
    memcpy(&p[4], &size, 4);
    return p;
  };
  auto badFlag = DevAlarm("x");
  badFlag[0] = 0xFE;
  auto badBody = DevAlarm("x");
  const uint32_t blen = 5000;
  memcpy(&badBody[36], &blen, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* log;
  } cases[] = {
      {"bad flag", badFlag, "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwNetHeadFlag error"},
      {"size 0", withSize(0), "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwPacketSize error"},
      {"size 39", withSize(39), "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwPacketSize error"},
      {"size 0x100000", withSize(0x100000), "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwPacketSize error"},
      {"body past the packet", badBody, "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwBodyLen error"},
  };
  for (auto& c : cases) {
    LogCapture log;
    Detached d;
    // A good packet first: it is delivered, the broken one behind it drops the connection.
    auto stream = DevAlarm("ok");
    stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(d.feed(stream), NPC_D_MPI_MON_AS_STATE_IDLE) << c.name;
    EXPECT_TRUE(log.contains(c.log)) << c.name;
    EXPECT_EQ(d.drain().size(), 1u) << c.name;
    // Only the head of a size error needs to be there: the ceiling is judged before the body.
  }
  Detached d;
  auto head = withSize(0x100000);
  EXPECT_EQ(d.feed({head.begin(), head.begin() + 8}), NPC_D_MPI_MON_AS_STATE_IDLE);
}

TEST(AlarmSrvStream, PushesBecomeRecords) {
  Detached d;
  struct Case {
    uint32_t func;
    int type;
    size_t textAt;  // a text of the record
    const char* text;
  } cases[] = {
      {0x30407, 7, 72, "dev-7"},     {0x30408, 8, 4, "second-form"}, {0x30409, 11, 4, "notice"},
      {0x3040a, 7, 4, "camera-1"},   {0x3040b, 7, 36, "extra-text"},
  };
  for (auto& c : cases) {
    d.feed(Packet(c.func, 0, 0, Body(1024, {{c.textAt - 4, c.text}})));
  }
  auto msgs = d.drain();
  ASSERT_EQ(msgs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(msgs[i].iMsgType, cases[i].type) << std::hex << cases[i].func;
    EXPECT_EQ(Text(msgs[i], cases[i].textAt), cases[i].text) << std::hex << cases[i].func;
  }
  // A short push is kept and zero-filled past what came; texts end inside their fields.
  std::vector<uint8_t> shortBody(80, 'A');
  d.feed(Packet(0x30407, 0, 0, shortBody));
  msgs = d.drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(Text(msgs[0], 72), std::string(12, 'A'));
  EXPECT_EQ(msgs[0].ucBody[80], 0);
  // Unknown ids and answers to nothing are ignored, the connection stays.
  EXPECT_EQ(d.feed(Packet(0x30402, 0, 0, {})), NPC_D_MPI_MON_AS_STATE_ONLINE);
  EXPECT_EQ(d.feed(Packet(0x30153, 1, 0, {1, 0, 0, 0})), NPC_D_MPI_MON_AS_STATE_ONLINE);
  EXPECT_TRUE(d.drain().empty());
}

TEST(AlarmSrvStream, SecondFormCameraAlarmGoesToTheCallback) {
  Detached d;
  struct Got {
    std::vector<NPC_S_MPI_MON_CLT_PUSH_MSG> msgs;
  } got;
  NPC_F_MPI_MON_AS_SetAlarmCallback(
      d.h, [](void* user, const NPC_S_MPI_MON_CLT_PUSH_MSG* m) { static_cast<Got*>(user)->msgs.push_back(*m); }, &got);
  d.feed(Packet(0x3040b, 0, 0, Body(1024, {{0, "cam-2"}})));
  d.feed(Packet(0x3040a, 0, 0, Body(1024, {{0, "cam-1"}})));
  ASSERT_EQ(got.msgs.size(), 1u);
  EXPECT_EQ(Text(got.msgs[0], 4), "cam-2");
  auto queued = d.drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(Text(queued[0], 4), "cam-1");
}

TEST(AlarmSrvStream, HeartbeatsAndAFullQueue) {
  LogCapture log;
  Detached d;
  // The server's heartbeat request goes back as an answer; its answer to ours is not echoed.
  d.feed(Packet(1, 0, 0, {}));
  d.feed(Packet(1, 1, 0, {}));
  std::vector<uint8_t> sent;
  NPC_F_MPI_MON_AS_PR_TakeSent(d.h, &sent);
  EXPECT_EQ(sent, Packet(1, 1, 0, {}));

  const auto push = DevAlarm("d");
  std::vector<uint8_t> many;
  for (int i = 0; i < NPC_D_MPI_MON_AS_QUEUE_CAP + 1; ++i) many.insert(many.end(), push.begin(), push.end());
  EXPECT_EQ(d.feed(many), NPC_D_MPI_MON_AS_STATE_ONLINE);
  EXPECT_EQ(log.count("NPC_F_MPI_MON_PR_ARWD_DoAlarmPush NPC_F_TOOLS_QUEUE_SetData fail."), 1);
  EXPECT_EQ(d.drain().size(), static_cast<size_t>(NPC_D_MPI_MON_AS_QUEUE_CAP));
}

// ---- The worker against the simulator ---------------------------------------------------------

struct AlarmSim {
  SimProcess p;
  unsigned short tcp = 0, udp = 0;
  explicit AlarmSim(std::vector<std::string> args = {}) : p("sim.alarm_server", withPort(std::move(args))) {
    std::string line;
    if (p.waitFor("PORT ", 10000, &line)) {
      unsigned t = 0, u = 0;
      sscanf(line.c_str(), "PORT %u %u", &t, &u);
      tcp = static_cast<unsigned short>(t);
      udp = static_cast<unsigned short>(u);
    }
  }
  static std::vector<std::string> withPort(std::vector<std::string> a) {
    a.insert(a.begin(), {"--port", "0"});
    return a;
  }
  bool cmd(const std::string& json) { return p.command(json); }
};

class AlarmSrvWorker : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }
  void start(unsigned short udpPort, const char* host = "127.0.0.1") {
    // Information lines on from the first one.
    const NPC_S_MPI_MON_AS_START_OPTIONS options = {1, nullptr, nullptr};
    h_ = NPC_F_MPI_MON_AS_StartAlarmRecvServerEx(host, udpPort, "client-7", 42, "user", "t1", "t2", "t3", &options);
    ASSERT_NE(h_, nullptr);
  }
  void stop() {
    if (h_) NPC_F_MPI_MON_AS_StopAlarmRecvServer(h_);
    h_ = nullptr;
  }
  int conn() {
    int s = -1;
    NPC_F_MPI_MON_AS_QuerySrvConnState(h_, &s);
    return s;
  }
  bool waitConn(int want) { return eventually([&] { return conn() == want; }); }
  // Moves the fake clock in steps of stepMs, letting the worker take each step.
  void advance(int64_t ms, int64_t stepMs = 1000) {
    for (int64_t done = 0; done < ms; done += stepMs) {
      clock_->advance(stepMs < ms - done ? stepMs : ms - done);
      usleep(2000);
    }
  }

  // Failed connects and dropped connections so far.
  int failures() {
    return log_.count("Connect server fail.") + log_.count("NPC_F_MPI_MON_PR_ARWD_DoWork NPC_F_SYS_SOCKET_Recv fail.");
  }
  std::string dump() {
    std::string out;
    for (const auto& l : log_.lines()) out += l.text + "\n";
    return out;
  }

  LogCapture log_;
  std::unique_ptr<FakeClock> clock_ = std::make_unique<FakeClock>();
  NPC_H_MPI_MON_ALARM_RECV_SRV h_ = nullptr;
};

TEST_F(AlarmSrvWorker, FindsLogsInAndReceives) {
  AlarmSim sim;
  ASSERT_NE(sim.udp, 0);
  start(sim.udp);
  ASSERT_TRUE(sim.p.waitFor("LOGIN 1 client-7 42 user t1 t2 t3 2", 10000));
  ASSERT_TRUE(log_.waitFor("Login Alarm Srv Success.", 5000));
  EXPECT_TRUE(log_.contains("Start query auth server addr."));
  EXPECT_TRUE(log_.contains("Query auth server success, server ip: 127.0.0.1, port: " + std::to_string(sim.tcp) + "."));
  EXPECT_TRUE(waitConn(2));
  EXPECT_EQ(sim.p.count("QUERY"), 1u);

  ASSERT_TRUE(sim.cmd(R"({"cmd": "push", "func": 197639, "body": ")" +
                      Hex(Body(1024, {{68, "dev-9"}, {100, "gate"}})) + R"(", "count": 3})"));
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NPC_F_MPI_MON_AS_GetAlarmMsg(h_, &m, 5000), 1);
    EXPECT_EQ(m.iMsgType, 7);
    EXPECT_EQ(Text(m, 72), "dev-9");
    EXPECT_EQ(Text(m, 104), "gate");
  }
  // Heartbeats both ways: ours every 20 s, the server's answered.
  ASSERT_TRUE(sim.cmd(R"({"cmd": "heartbeat"})"));
  EXPECT_TRUE(sim.p.waitFor("HBR 1", 5000));
  advance(20000);
  EXPECT_TRUE(sim.p.waitFor("HB 1", 5000));
  // Data keeps the connection: after 70 s with answered heartbeats it is the same one.
  advance(50000);
  EXPECT_EQ(conn(), 2);
  EXPECT_EQ(sim.p.count("CONN"), 1u);
}

TEST_F(AlarmSrvWorker, QueryRoundGivesUpAfter3599Sends) {
  AlarmSim sim;
  ASSERT_TRUE(sim.cmd(R"({"cmd": "query", "mode": "silent"})"));
  start(sim.udp);
  ASSERT_TRUE(sim.p.waitCount("QUERY", 1, 5000));
  EXPECT_EQ(conn(), 1);
  // Nothing before 2 s, then one query per 2 s.
  clock_->advance(1999);
  usleep(20000);
  EXPECT_EQ(sim.p.count("QUERY"), 1u);
  for (size_t n = 2; n <= 3599; ++n) {
    clock_->advance(n == 2 ? 1 : 2000);
    ASSERT_TRUE(sim.p.waitCount("QUERY", n, 5000)) << n;
  }
  const int fds = OpenFds();
  std::string last, next;
  ASSERT_TRUE(sim.p.waitFor("QUERY", 1000, &last, sim.p.lines().size() - 1));
  // The round gives up; the last round started long ago, so the next starts at once, from a
  // new query socket, and the old one is closed (no descriptor more than during the round).
  clock_->advance(2000);
  ASSERT_TRUE(sim.p.waitCount("QUERY", 3600, 5000));
  ASSERT_TRUE(sim.p.waitFor("QUERY", 1000, &next, sim.p.lines().size() - 1));
  EXPECT_NE(QueryPeer(last), QueryPeer(next));
  EXPECT_EQ(OpenFds(), fds);
  EXPECT_EQ(conn(), 1);
}

TEST_F(AlarmSrvWorker, LoginResults) {
  AlarmSim redirectTarget;
  struct Case {
    std::string login;  // the simulator's answer
    std::string log;
    bool queriesAgain;   // the next round asks for the server
    bool redirected;     // the next round goes to the second server
  } cases[] = {
      {R"({"cmd": "login", "result": 3})", "Alarm Client Login Fail, Reason: UserName Error, UserName: client-7.",
       true, false},
      {R"({"cmd": "login", "result": 11, "addr": "127.0.0.1", "port": )" + std::to_string(redirectTarget.tcp) + "}",
       "Alarm Client Login Fail, Need Redirect Srv: 127.0.0.1:" + std::to_string(redirectTarget.tcp) + ".", false,
       true},
      // A redirect without its address and port fails like any other code.
      {R"({"cmd": "login", "result": 11})", "Login server fail, code: 11.", false, false},
      {R"({"cmd": "login", "result": 5})", "Login server fail, code: 5.", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.log);
    AlarmSim sim;
    ASSERT_TRUE(sim.cmd(c.login));
    log_.clear();
    start(sim.udp);
    ASSERT_TRUE(log_.waitFor(c.log, 5000));
    ASSERT_TRUE(waitConn(0));
    const size_t targetConns = redirectTarget.p.count("CONN");
    ASSERT_TRUE(sim.cmd(R"({"cmd": "login", "result": 0})"));
    // The 10 s pace: nothing new before it.
    clock_->advance(9000);
    usleep(20000);
    EXPECT_EQ(sim.p.count("QUERY"), 1u);
    EXPECT_EQ(sim.p.count("CONN"), 1u);
    clock_->advance(1000);
    ASSERT_TRUE(waitConn(2));
    // The simulators' lines may trail the state by a moment.
    if (c.queriesAgain) {
      EXPECT_TRUE(sim.p.waitCount("QUERY", 2, 5000));
    }
    if (c.redirected) {
      EXPECT_TRUE(redirectTarget.p.waitCount("CONN", targetConns + 1, 5000));
    } else {
      EXPECT_TRUE(sim.p.waitCount("CONN", 2, 5000));
    }
    EXPECT_EQ(sim.p.count("QUERY"), c.queriesAgain ? 2u : 1u);
    EXPECT_EQ(redirectTarget.p.count("CONN"), targetConns + (c.redirected ? 1u : 0u));
    EXPECT_EQ(sim.p.count("CONN"), c.redirected ? 1u : 2u);
    stop();
  }
}

TEST_F(AlarmSrvWorker, StateTwoOnlyAfterLoginSuccessAndLoginTimeout) {
  AlarmSim sim;
  ASSERT_TRUE(sim.cmd(R"({"cmd": "silent", "on": true})"));
  start(sim.udp);
  const int first = conn();
  EXPECT_TRUE(first == 0 || first == 1);
  ASSERT_TRUE(sim.p.waitFor("LOGIN", 5000));
  usleep(50000);
  EXPECT_EQ(conn(), 1);
  EXPECT_FALSE(log_.contains("Login Alarm Srv Success."));
  clock_->advance(29999);
  usleep(20000);
  EXPECT_EQ(conn(), 1);
  clock_->advance(1);
  ASSERT_TRUE(log_.waitFor("Login server timeout.", 5000));
  // The round started 30 s ago, so the next one starts at once, on the known server.
  ASSERT_TRUE(sim.p.waitFor("LOGIN 2", 5000));
  EXPECT_EQ(sim.p.count("QUERY"), 1u);
}

TEST_F(AlarmSrvWorker, SilenceDropsTheConnectionAfter60s) {
  AlarmSim sim;
  ASSERT_TRUE(sim.cmd(R"({"cmd": "hb_answer", "on": false})"));
  start(sim.udp);
  ASSERT_TRUE(waitConn(2));
  advance(59000);
  EXPECT_EQ(conn(), 2);
  EXPECT_GE(sim.p.count("HB 1"), 2u);
  advance(1000);
  ASSERT_TRUE(log_.waitFor("Connect heartbeat timeout.", 5000));
  ASSERT_TRUE(sim.p.waitFor("DISC 1", 5000));
  // The last round started more than 10 s ago: the next pass connects again, to the known server.
  ASSERT_TRUE(sim.p.waitFor("LOGIN 2", 5000));
  EXPECT_EQ(sim.p.count("QUERY"), 1u);
}

TEST_F(AlarmSrvWorker, ServerRestartAndMove) {
  AlarmSim sim;
  start(sim.udp);
  ASSERT_TRUE(waitConn(2));
  advance(10000);
  // Restart: the drop is followed at once by a connect that the closing server refuses or
  // resets; it listens again after 1.5 s, and the next round (10 s later) logs in again.
  const int dropped = failures();
  ASSERT_TRUE(sim.cmd(R"({"cmd": "restart", "refuse_ms": 1500})"));
  ASSERT_TRUE(eventually([&] { return failures() == dropped + 2 && conn() == 0; })) << dump();
  usleep(1600000);
  clock_->advance(10000);
  ASSERT_TRUE(waitConn(2));
  EXPECT_EQ(sim.p.count("QUERY"), 1u);
  // Moved: the known address fails three rounds in a row, then it is forgotten and queried anew.
  advance(10000);
  const int before = failures();
  ASSERT_TRUE(sim.cmd(R"({"cmd": "move"})"));
  for (int i = 1; i <= 3; ++i) {
    if (i > 1) clock_->advance(10000);
    ASSERT_TRUE(eventually([&] { return failures() == before + 1 + i && conn() == 0; })) << i << dump();
    EXPECT_EQ(sim.p.count("QUERY"), 1u);
  }
  clock_->advance(10000);
  ASSERT_TRUE(waitConn(2));
  EXPECT_TRUE(sim.p.waitCount("QUERY", 2, 5000));
  ASSERT_TRUE(sim.cmd(R"({"cmd": "push", "func": 197641, "body": "616263", "count": 1})"));
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  ASSERT_EQ(NPC_F_MPI_MON_AS_GetAlarmMsg(h_, &m, 5000), 1);
  EXPECT_EQ(m.iMsgType, 11);
  EXPECT_EQ(Text(m, 4), "abc");
}

// A redirect to a server that is not there: three failed connects to it, 10 s apart, forget it,
// and the next round asks for the server again.
TEST_F(AlarmSrvWorker, DeadRedirectTargetIsForgottenAfterThreeFailures) {
  AlarmSim sim;
  const unsigned short dead = korven_test::closedPort();
  ASSERT_NE(dead, 0);
  ASSERT_TRUE(sim.cmd(R"({"cmd": "login", "result": 11, "addr": "127.0.0.1", "port": )" + std::to_string(dead) + "}"));
  start(sim.udp);
  ASSERT_TRUE(log_.waitFor("Alarm Client Login Fail, Need Redirect Srv: 127.0.0.1:" + std::to_string(dead) + ".", 5000));
  ASSERT_TRUE(sim.cmd(R"({"cmd": "login", "result": 0})"));
  for (int i = 1; i <= 3; ++i) {
    clock_->advance(10000);
    ASSERT_TRUE(eventually([&] { return log_.count("Connect server fail.") == i && conn() == 0; })) << i << dump();
    EXPECT_EQ(sim.p.count("QUERY"), 1u);
  }
  clock_->advance(10000);
  ASSERT_TRUE(waitConn(2)) << dump();
  EXPECT_TRUE(sim.p.waitCount("QUERY", 2, 5000));
  EXPECT_EQ(sim.p.count("CONN"), 2u);
}

// A name service in which "alarm.test" has four addresses, 127.0.0.1 to 127.0.0.4 in this order;
// every other name goes to the C library. Installed for the life of the object.
class FourAddrDns {
 public:
  FourAddrDns() { NPC_F_NET_SYSCALL_Install(&table()); }
  ~FourAddrDns() { NPC_F_NET_SYSCALL_Install(nullptr); }

 private:
  static constexpr int kMark = 0x5A17;  // ai_protocol of the nodes made here
  static const NPC_S_NET_SYSCALL_TABLE& table() {
    static const NPC_S_NET_SYSCALL_TABLE t = [] {
      NPC_S_NET_SYSCALL_TABLE x = *NPC_F_NET_SYSCALL_Default();
      x.pfGetAddrInfo = &lookup;
      x.pfFreeAddrInfo = &release;
      return x;
    }();
    return t;
  }
  static int lookup(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    if (!node || std::string(node) != "alarm.test") return getaddrinfo(node, service, hints, res);
    addrinfo* head = nullptr;
    for (int i = 4; i >= 1; --i) {
      auto* ai = new addrinfo{};
      auto* sa = new sockaddr_in{};
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(0x7F000000u + static_cast<uint32_t>(i));
      ai->ai_family = AF_INET;
      ai->ai_socktype = SOCK_STREAM;
      ai->ai_protocol = kMark;
      ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
      ai->ai_addrlen = sizeof *sa;
      ai->ai_next = head;
      head = ai;
    }
    *res = head;
    return 0;
  }
  static void release(addrinfo* ai) {
    if (ai && ai->ai_protocol != kMark) return freeaddrinfo(ai);
    while (ai) {
      addrinfo* next = ai->ai_next;
      delete reinterpret_cast<sockaddr_in*>(ai->ai_addr);
      delete ai;
      ai = next;
    }
  }
};

// A plain UDP socket of the test at 127.0.0.4:port, where the fourth address's queries arrive.
struct FourthAddr {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  explicit FourthAddr(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000004u);
    a.sin_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~FourthAddr() { close(fd); }
  // Queries that arrived so far (each waited for up to 200 ms).
  int drain() {
    uint8_t buf[2048];
    int n = 0;
    while (recv(fd, buf, sizeof buf, 0) > 0) ++n;
    return n;
  }
  void sendTo(const std::vector<uint8_t>& dg, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(fd, dg.data(), dg.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool bound = false;
};

// The query round walks the host's address table from the index (wall time in seconds) modulo
// the table size, one address every 2 s; only an answer from an address asked in this round
// counts. A known server that fails three rounds in a row is forgotten, and the next round walks
// the table again from the index of its own start time.
TEST_F(AlarmSrvWorker, QueryRotationOverTheHostsAddresses) {
  FourAddrDns dns;
  // Addresses 1..3: simulators on one UDP port, silent to queries; address 4: the test's socket.
  AlarmSim a({"--host", "127.0.0.1"});
  ASSERT_NE(a.udp, 0);
  const std::string udp = std::to_string(a.udp);
  AlarmSim b({"--host", "127.0.0.2", "--udp-port", udp}), c({"--host", "127.0.0.3", "--udp-port", udp});
  ASSERT_EQ(b.udp, a.udp);
  ASSERT_EQ(c.udp, a.udp);
  FourthAddr d(a.udp);
  ASSERT_TRUE(d.bound);
  AlarmSim* sims[3] = {&a, &b, &c};
  for (AlarmSim* s : sims) ASSERT_TRUE(s->cmd(R"({"cmd": "query", "mode": "silent"})"));

  // Queries each address has had, waited for: the simulators' lines, the test socket's datagrams.
  size_t seen[4] = {0, 0, 0, 0};
  auto expectQueryTo = [&](int addr) {  // 1-based
    if (addr == 4) {
      EXPECT_EQ(d.drain(), 1) << "address 4";
    } else {
      EXPECT_TRUE(sims[addr - 1]->p.waitCount("QUERY", seen[addr - 1] + 1, 5000)) << "address " << addr;
    }
    ++seen[addr - 1];
    // No other address had one.
    usleep(20000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sims[i]->p.count("QUERY"), seen[i]) << "address " << i + 1;
  };

  clock_->setWall(1700000001);  // index 1 of 4: the second address first
  start(a.udp, "alarm.test");
  struct Step {
    int64_t advanceMs;
    int to;  // address (1-based) the next query goes to
  } round1[] = {{0, 2}, {2000, 3}, {2000, 4}, {2000, 1}, {2000, 2}};
  for (const Step& st : round1) {
    SCOPED_TRACE(st.to);
    clock_->advance(st.advanceMs);
    expectQueryTo(st.to);
  }
  EXPECT_EQ(conn(), 1);

  // Address 3 answers from now on: the next query (to it) finds its server, which logs us in.
  ASSERT_TRUE(c.cmd(R"({"cmd": "query", "mode": "answer"})"));
  clock_->advance(2000);
  expectQueryTo(3);
  ASSERT_TRUE(waitConn(2)) << dump();
  EXPECT_TRUE(log_.contains("Query auth server success, server ip: 127.0.0.3, port: " + std::to_string(c.tcp) + "."));
  ASSERT_TRUE(c.cmd(R"({"cmd": "query", "mode": "silent"})"));

  // The server moves: the drop, then the known address fails three rounds (10 s apart; a
  // connect may still reach the closing listener and be reset), then it is forgotten.
  const int before = failures();
  ASSERT_TRUE(c.cmd(R"({"cmd": "move"})"));
  std::string moved;
  ASSERT_TRUE(c.p.waitFor("MOVED ", 5000, &moved));
  const auto movedPort = static_cast<uint16_t>(std::stoi(moved.substr(6)));
  for (int i = 1; i <= 3; ++i) {
    if (i > 1) clock_->advance(10000);
    ASSERT_TRUE(eventually([&] { return failures() == before + 1 + i && conn() == 0; })) << i << dump();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sims[i]->p.count("QUERY"), seen[i]);
  EXPECT_EQ(d.drain(), 0);

  // The next round starts 10 s on at the index of its own start time: 1700000000 % 4, the first
  // address.
  clock_->setWall(1700000000 - 10);
  clock_->advance(10000);
  expectQueryTo(1);
  std::string q;
  ASSERT_TRUE(a.p.waitFor("QUERY", 1000, &q, a.p.lines().size() - 1));
  const std::string peer = QueryPeer(q);
  const auto clientPort = static_cast<unsigned short>(std::stoi(peer.substr(peer.find(':') + 1)));
  // An answer from address 4, not asked yet in this round, is dropped.
  const auto answer = QueryAnswer(1, 0, 180, "127.0.0.3", movedPort);
  d.sendTo(answer, clientPort);
  usleep(100000);
  EXPECT_EQ(conn(), 1);
  EXPECT_EQ(c.p.count("CONN"), 1u);
  clock_->advance(2000);
  expectQueryTo(2);
  clock_->advance(2000);
  expectQueryTo(3);
  clock_->advance(2000);
  expectQueryTo(4);
  // Asked now, address 4's answer counts: the server at its new port logs us in.
  d.sendTo(answer, clientPort);
  ASSERT_TRUE(waitConn(2)) << dump();
  EXPECT_TRUE(log_.contains("Query auth server success, server ip: 127.0.0.3, port: " + std::to_string(movedPort) + "."));
  EXPECT_EQ(c.p.count("CONN"), 2u);
}

// A listener that never accepts, its queue filled: a connect to it stays in progress.
struct StuckListener {
  int fd = -1;
  std::vector<int> fillers;
  unsigned short port = 0;
  StuckListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
    usleep(50000);
  }
  ~StuckListener() {
    for (int c : fillers) close(c);
    close(fd);
  }
};

TEST_F(AlarmSrvWorker, ConnectTimesOutAfter20s) {
  StuckListener stuck;
  ASSERT_NE(stuck.port, 0);
  AlarmSim sim;
  ASSERT_TRUE(sim.cmd(R"({"cmd": "query", "port": )" + std::to_string(stuck.port) + "}"));
  start(sim.udp);
  ASSERT_TRUE(eventually([&] { return log_.contains("Query auth server success"); }));
  usleep(50000);
  EXPECT_EQ(conn(), 1);
  clock_->advance(19999);
  usleep(20000);
  EXPECT_FALSE(log_.contains("Connect server timeout."));
  clock_->advance(1);
  EXPECT_TRUE(log_.waitFor("Connect server timeout.", 5000)) << dump();
}

TEST_F(AlarmSrvWorker, StopEndsAtOnce) {
  AlarmSim sim;
  ASSERT_TRUE(sim.cmd(R"({"cmd": "query", "mode": "silent"})"));
  start(sim.udp);
  ASSERT_TRUE(sim.p.waitCount("QUERY", 1, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(korven_test::scaledMs(500)));
}

}  // namespace
