// The LAN search module against the LAN device simulator, inside the private test LAN: the three
// answer forms as the devices sent them with the reachability probe, faulty answers, expiry and
// the refresh interval on a fake clock, device and SDK tracing, the SDK table, every transaction
// type with result 0 and nonzero, the transaction time-out, the ECHO reflector, and the
// broadcast target that keeps everything off the veth when it is 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lan_net.h"
#include "net/lan_search.h"
#include "net/sys_socket.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

// Runs once at static initialisation; the value is never read.
[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(16);

using korven_test::eventually;
using korven_test::FakeClock;
using korven_test::SimProcess;
using Entry = NPC_S_MPI_MON_SEARCH_DEV_DATA;

class LanSearchNet : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEN_REQUIRE_LAN_NAMESPACE();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  }
  void TearDown() override {
    stopModule();
    sim_.reset();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  }

  void startSim(std::vector<std::string> args) {
    sim_ = std::make_unique<SimProcess>("sim.lan_devices", args);
    ASSERT_TRUE(sim_->ok());
  }
  // Defaults to auto refresh on with a 5 s interval; a null handle stops the test here.
  void startModule(int autoRefresh = 1, int interval = 5) {
    m_ = NPC_F_MPI_MON_CLT_StartSearchDev(autoRefresh, interval);
    ASSERT_NE(nullptr, m_);
  }
  // Clears the handle after stopping, so TearDown's call after a test's own stop does nothing.
  void stopModule() {
    if (m_) NPC_F_MPI_MON_CLT_StopSearchDev(m_);
    m_ = nullptr;
  }
  // Copies the n returned entries into a vector, so callers work on a snapshot and not on the
  // returned pointer; n of 0 gives an empty vector.
  std::vector<Entry> table() {
    int n = 0;
    Entry* t = nullptr;
    EXPECT_EQ(1, NPC_F_MPI_MON_CLT_GetSearchDevTable(m_, &n, &t));
    return std::vector<Entry>(t, t + n);
  }
  // Polls until the table holds exactly n entries, for up to ms; too few and too many both keep it
  // waiting.
  bool waitEntries(size_t n, int ms = 5000) {
    return eventually([&] { return table().size() == n; }, ms);
  }
  // The returned pointer points into t, so t must outlive its use.
  const Entry* find(const std::vector<Entry>& t, const char* id) {
    for (const auto& e : t)
      if (std::strcmp(e.sDevId, id) == 0) return &e;
    return nullptr;
  }
  bool cmd(const std::string& json) { return sim_->command(json); }

  std::unique_ptr<SimProcess> sim_;
  NPC_H_MPI_MON_SEARCH m_ = nullptr;
};

TEST_F(LanSearchNet, EachFormArrivesAsTheDevicesSentIt) {
  // Each form gets a fresh simulator and module, both torn down at the end of the loop, so every
  // form starts from an empty table.
  for (int form = 1; form <= 3; ++form) {
    SCOPED_TRACE(form);
    // Six devices on a pool of three addresses, so LAN00001 and LAN00004 share an address; each
    // device has two adapters.
    startSim({"--form", std::to_string(form), "--devices", "6", "--pool", "3", "--adapters", "2", "--vendor", "2060"});
    startModule();
    // Every answer with reachability 0 is probed with an ECHO, whose answer marks the adapter
    // at the device's address as reached.
    ASSERT_TRUE(eventually([&] {
      auto t = table();
      if (t.size() != 6) return false;
      for (const auto& e : t)
        if (e.tAdapter[0].iReachState != 2) return false;
      return true;
    }));
    auto t = table();
    const Entry* e = find(t, "LAN00004");  // shares 10.77.1.1 with LAN00001
    ASSERT_NE(nullptr, e);
    ASSERT_NE(nullptr, find(t, "LAN00001"));
    EXPECT_EQ(form, e->iMsgVerNo);
    EXPECT_EQ(2060u, e->dwVendorId);
    EXPECT_STREQ(("M-" + std::to_string(form)).c_str(), e->sDevModel);
    EXPECT_STREQ(("QX-" + std::to_string(form)).c_str(), e->sQXDevModel);
    EXPECT_STREQ("cam-4", e->sDevName);
    EXPECT_STREQ("admin", e->sDevUserName);
    EXPECT_EQ(1, e->bIfSetPwd);
    EXPECT_STREQ("cloud.example", e->sCloudServerAddr);
    EXPECT_EQ(7000, e->usCloudServerPort);
    EXPECT_EQ(4, e->usChNum);
    EXPECT_EQ(2, e->iDevIdType);
    EXPECT_EQ(1, e->bIfAllowSetIpaddr);
    EXPECT_EQ(1, e->bIfEnableDhcp);
    ASSERT_EQ(2, e->iAdapterNum);
    EXPECT_STREQ("eth0", e->tAdapter[0].sAdapterName);
    EXPECT_STREQ("02-4B-00-00-00-04", e->tAdapter[0].sMacAddr);
    EXPECT_STREQ("10.77.1.1", e->tAdapter[0].sIpaddr);
    EXPECT_STREQ("255.255.0.0", e->tAdapter[0].sNetmask);
    EXPECT_STREQ("10.77.0.1", e->tAdapter[0].sGateway);
    EXPECT_STREQ("10.78.1.4", e->tAdapter[1].sIpaddr);
    // The second adapter is not at the address the answer came from, so it stays at 0.
    EXPECT_EQ(0, e->tAdapter[1].iReachState);
    // Port, NTS port, empower fields and answer data come only from form 2 on; form 1 leaves the
    // port at 0.
    if (form >= 2) {
      EXPECT_STREQ("10.77.1.1", e->sDevIpaddr);
      EXPECT_EQ(5800, e->iDevPort);
      EXPECT_EQ(6000, e->iDevNtsUdpPort);
      EXPECT_EQ(1, e->iEmpowerMode);
      EXPECT_STREQ("code-4", e->sEmpowerCode);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(i, e->ucAnswerData[i]);
    } else {
      EXPECT_EQ(0, e->iDevPort);
    }
    if (form == 3) {
      EXPECT_STREQ("custom", e->sCustomFlag);
      EXPECT_EQ(258, e->iProtocolVer);
      EXPECT_EQ(1, e->bIfStateValid);
      EXPECT_EQ(2, e->connectState);
      EXPECT_EQ(1, e->iSrvConnResult);
    }
    EXPECT_TRUE(sim_->waitFor("ECHO 10.77.1.3 ", 1000));
    stopModule();
    sim_.reset();
  }
}

TEST_F(LanSearchNet, AnswersFromTheDeviceAreNotProbedWhenTheyReportReachability) {
  startSim({"--form", "3", "--devices", "2", "--pool", "2", "--reach", "3"});
  startModule();
  ASSERT_TRUE(eventually([&] {
    auto t = table();
    return t.size() == 2 && t[0].tAdapter[0].iReachState == 3 && t[1].tAdapter[0].iReachState == 3;
  }));
  // The answers already carry a reachability (3), so no ECHO probe goes out and the state stays as
  // the devices sent it.
  EXPECT_EQ(0u, sim_->count("ECHO "));
}

TEST_F(LanSearchNet, FaultyAnswersAreDropped) {
  struct Case {
    int form;
    std::string fault;
  } cases[] = {{1, R"("kind": "short", "len": 283)"}, {2, R"("kind": "short", "len": 419)"},
               {3, R"("kind": "short", "len": 491)"}, {3, R"("kind": "short", "len": 100)"},
               {2, R"("kind": "mislabel")"},          {3, R"("kind": "garbage", "len": 600)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.form) + c.fault);
    startSim({"--form", std::to_string(c.form), "--devices", "3", "--pool", "3"});
    // Auto refresh is off, so searches go out only on RequRefresh.
    startModule(0);
    ASSERT_TRUE(cmd(R"({"cmd": "fault", )" + c.fault + "}"));
    ASSERT_EQ(1, NPC_F_MPI_MON_CLT_RequRefresh(m_));
    ASSERT_TRUE(sim_->waitFor("SEARCH ", 5000));
    // Then one good answer from one device: once it is in, the faulty ones before it were handled.
    ASSERT_TRUE(cmd(R"({"cmd": "config", "devices": 1})"));
    ASSERT_TRUE(cmd(R"({"cmd": "fault", "kind": "none"})"));
    ASSERT_EQ(1, NPC_F_MPI_MON_CLT_RequRefresh(m_));
    // The table must hold exactly one entry, so none of the faulty answers added an entry.
    ASSERT_TRUE(waitEntries(1));
    auto t = table();
    EXPECT_STREQ("LAN00001", t[0].sDevId);
    EXPECT_EQ(c.form, t[0].iMsgVerNo);
    stopModule();
    sim_.reset();
  }
}

TEST_F(LanSearchNet, ASilentDeviceIsGoneWithin11Seconds) {
  FakeClock clock;
  startSim({"--devices", "2", "--pool", "2"});
  startModule(1, 5);
  ASSERT_TRUE(waitEntries(2));
  ASSERT_TRUE(cmd(R"({"cmd": "silent", "on": true})"));
  // At 9 s (a search was due at 5 s, so a pass has run) the entries are still there.
  clock.advance(9000);
  ASSERT_TRUE(sim_->waitCount("SEARCH ", 2, 5000));
  EXPECT_EQ(2u, table().size());
  // At 11 s both entries must be gone, since no answers came once the simulator fell silent.
  clock.advance(2000);
  EXPECT_TRUE(waitEntries(0));
}

TEST_F(LanSearchNet, AnIntervalBelowOneSecondSearchesOncePerSecond) {
  FakeClock clock;
  startSim({"--devices", "50", "--pool", "10"});
  // An interval of 0 is below one second, so searching runs once per second.
  startModule(1, 0);
  ASSERT_TRUE(waitEntries(50));
  ASSERT_TRUE(cmd(R"({"cmd": "stats"})"));
  // Fifty answers woke fifty passes; the clock has not moved, so no second search went out.
  EXPECT_EQ(1u, sim_->count("SEARCH "));
  clock.advance(1000);
  ASSERT_TRUE(sim_->waitCount("SEARCH ", 2, 5000));
  // A negative interval (-3) is also taken as once per second. The second search went out at 1000
  // ms, so nothing may follow by 1999 ms and the third search comes at 2000 ms.
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_SetRefreshMode(m_, 1, -3));
  clock.advance(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(2u, sim_->count("SEARCH "));
  clock.advance(1);
  EXPECT_TRUE(sim_->waitCount("SEARCH ", 3, 5000));
}

TEST_F(LanSearchNet, TracingADevice) {
  startSim({"--devices", "2", "--pool", "2", "--log-interval", "0.05"});
  startModule();
  ASSERT_TRUE(waitEntries(2));
  char want[128];
  // The record expected from the simulator: the MAC in upper case, flag 1, then the module's local
  // port and module id carried by the request.
  snprintf(want, sizeof want, "TRACE 02-4B-00-00-00-02 1 %u %u", NPC_F_MPI_MON_SEARCH_GetLocalPort(m_),
           NPC_F_MPI_MON_SEARCH_GetModuleId(m_));
  // The MAC is given in lower case here but appears in upper case in the expected record.
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_TraceDevLogInfo(m_, "02-4b-00-00-00-02", 1));
  ASSERT_TRUE(sim_->waitFor(want, 3000));
  char line[256];
  ASSERT_TRUE(eventually([&] { return NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, line, sizeof line) == 1; }));
  EXPECT_NE(nullptr, std::strstr(line, "  tick of LAN00002")) << line;
  // The setting is repeated once a second while tracing is on.
  EXPECT_TRUE(sim_->waitCount(want, 2, 3000));

  // A null MAC with 0 turns tracing off; the simulator still records the off switch for the traced
  // MAC.
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_TraceDevLogInfo(m_, nullptr, 0));
  ASSERT_TRUE(sim_->waitFor("TRACE 02-4B-00-00-00-02 0 ", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Drains the log lines already queued; after the pause nothing new may arrive, which shows
  // tracing stopped.
  while (NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, line, sizeof line)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_GetDevLogInfo(m_, line, sizeof line));
}

TEST_F(LanSearchNet, SdkDevicesTableTracingAndDebugValues) {
  // No ordinary devices, only three SDK devices; auto refresh is off, so only the explicit SDK
  // search goes out.
  startSim({"--devices", "0", "--pool", "2", "--sdk-devices", "3", "--log-interval", "0.05"});
  startModule(0);
  const unsigned moduleId = NPC_F_MPI_MON_SEARCH_GetModuleId(m_);
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_RequSearchSdkDev(m_));
  ASSERT_TRUE(sim_->waitFor("SDK_SEARCH " + std::to_string(moduleId) + " 1", 3000));
  int n = 0;
  NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA* t = nullptr;
  // The same call reports n and fills t; the checks below read the second entry, device number 2.
  ASSERT_TRUE(eventually([&] { return NPC_F_MPI_MON_CLT_GetSearchSdkDevTable(m_, &n, &t) && n == 3; }));
  EXPECT_EQ(2, t[1].iDevNo);
  EXPECT_STREQ("10.77.1.2", t[1].sIpaddr);
  EXPECT_STREQ("S2", t[1].sText12);
  EXPECT_STREQ("sdk-name-2", t[1].sText32A);
  EXPECT_STREQ("10.77.1.2", t[1].sText32B);
  EXPECT_EQ(2, t[1].ucBlockA[15]);
  EXPECT_EQ(15, t[1].ucBlockB[15]);
  EXPECT_EQ(11, t[1].iValueA);
  EXPECT_EQ(22, t[1].iValueB);

  // Includes a negative value, to check that signed values arrive intact and in order.
  const int32_t values[6] = {1, 2, 3, 4, 5, -6};
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_SetSdkDevParam(m_, 2, values));
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_TraceSdkDevLogInfo(m_, 2, 1));
  const std::string port = std::to_string(NPC_F_MPI_MON_SEARCH_GetLocalPort(m_));
  ASSERT_TRUE(sim_->waitFor("SDK_TRACE 2 1 " + port + " " + std::to_string(moduleId), 3000));
  std::string debug;
  ASSERT_TRUE(sim_->waitFor("SDK_DEBUG ", 3000, &debug));
  EXPECT_NE(std::string::npos, debug.find(" 2 " + std::to_string(moduleId) + " 1 2 3 4 5 -6")) << debug;
  char line[128];
  ASSERT_TRUE(eventually([&] { return NPC_F_MPI_MON_CLT_GetSdkDevLogInfo(m_, line, sizeof line) == 1; }));
  EXPECT_NE(nullptr, std::strstr(line, "  sdk tick 2")) << line;
  ASSERT_EQ(1, NPC_F_MPI_MON_CLT_TraceSdkDevLogInfo(m_, 2, 0));
  EXPECT_TRUE(sim_->waitFor("SDK_TRACE 2 0 ", 3000));
}

// The hex text of a body built field by field from the request layouts.
struct Body {
  // Zero-filled at n bytes, so any field that is not set stays 0; each setter writes at a byte
  // offset that, with the field's size, must lie within n.
  std::vector<uint8_t> b;
  explicit Body(size_t n) : b(n) {}
  Body& text(size_t off, const std::string& s) {
    std::memcpy(&b[off], s.data(), s.size());
    return *this;
  }
  // Little-endian, low byte first: 0x0A4D0132 becomes 32 01 4d 0a.
  Body& u32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  // Low byte first: 7001 (0x1B59) becomes 59 1b.
  Body& u16(size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  // Writes a 6-byte test MAC, 02-4B-00-00-00 followed by last.
  Body& mac(size_t off, uint8_t last) {
    const uint8_t m[6] = {2, 0x4B, 0, 0, 0, last};
    std::memcpy(&b[off], m, 6);
    return *this;
  }
  // Two lower-case hex digits per byte, in order, the form used in the simulator's TRANS records.
  std::string hex() const {
    std::string s;
    char x[3];
    for (uint8_t c : b) {
      snprintf(x, sizeof x, "%02x", c);
      s += x;
    }
    return s;
  }
};

TEST_F(LanSearchNet, EveryTransactionWithResultZeroAndNonzero) {
  startSim({"--devices", "2", "--pool", "2"});
  // Filled by the type 7 query and checked after the loop.
  NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM nts{};
  int mode = 0;
  char code[64] = "";
  struct Case {
    int type;
    std::function<int()> call;
    std::string key, bodyHex;
  } cases[] = {
      {7, [&] { return NPC_F_MPI_MON_CLT_QueryNtsDevParam("LAN00002", &nts); }, "LAN00002",
       Body(200).text(0, "LAN00002").hex()},
      {8, [&] { return NPC_F_MPI_MON_CLT_ModifyDevRegSrvAddr("LAN00001", "reg.example", 7001); }, "LAN00001",
       Body(164).text(0, "LAN00001").text(32, "reg.example").u16(160, 7001).hex()},
      {9, [&] { return NPC_F_MPI_MON_CLT_ModifyDevTraceParam("LAN00001", "02-4B-00-00-00-01", 1, "10.77.0.1", 9000); },
       "LAN00001", Body(68).text(0, "LAN00001").mac(32, 1).u32(40, 1).text(44, "10.77.0.1").u16(60, 9000).hex()},
      {15, [&] { return NPC_F_MPI_MON_CLT_ModifyDevName(1009, "LAN00001", "02-4B-00-00-00-01", "porch"); },
       "LAN00001", Body(76).u32(0, 1009).text(4, "LAN00001").mac(36, 1).text(42, "porch").hex()},
      {16, [&] { return NPC_F_MPI_MON_CLT_ModifyDevId("02-4B-00-00-00-02", "LAN00002"); }, "02-4B-00-00-00-02",
       Body(38).mac(0, 2).text(6, "LAN00002").hex()},
      {17, [&] { return NPC_F_MPI_MON_CLT_ModifyDevAuthCode("LAN00001", "02-4B-00-00-00-01", "auth"); }, "LAN00001",
       Body(70).text(0, "LAN00001").mac(32, 1).text(38, "auth").hex()},
      {21, [&] { return NPC_F_MPI_MON_CLT_SetDevEmpower("LAN00002", "02-4B-00-00-00-02", 5, "grant"); }, "LAN00002",
       Body(176).text(0, "LAN00002").mac(32, 2).u32(40, 5).text(44, "grant").hex()},
      {20, [&] { return NPC_F_MPI_MON_CLT_GetDevEmpower("LAN00002", "02-4B-00-00-00-02", &mode, code, sizeof code); },
       "LAN00002", Body(176).text(0, "LAN00002").mac(32, 2).hex()},
  };
  // Result 3 runs first, so each call must return 0 on a nonzero result and 1 on result 0. The
  // cases run in the order listed, so type 21 sets empower before type 20 reads it.
  for (int result : {3, 0}) {
    ASSERT_TRUE(cmd(R"({"cmd": "config", "trans_result": )" + std::to_string(result) + "}"));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(result));
      // Matching only from the log's current size keeps an earlier record of the same type, from
      // the result 3 round, from matching.
      const size_t from = sim_->lines().size();
      EXPECT_EQ(result == 0 ? 1 : 0, c.call());
      std::string line;
      ASSERT_TRUE(sim_->waitFor("TRANS " + std::to_string(c.type) + " ", 1000, &line, from));
      // The key is the device id for most types, but the MAC for type 16.
      EXPECT_EQ("TRANS " + std::to_string(c.type) + " " + c.key + " " + c.bodyHex, line);
    }
  }
  // These values come from the type 7 call in the result 0 round.
  EXPECT_STREQ("LAN00002", nts.sDevId);
  EXPECT_STREQ("nts.example:1", nts.sText128);
  EXPECT_EQ(6000, nts.iValue[0]);
  EXPECT_EQ(3, nts.iValue[3]);
  EXPECT_STREQ("10.77.1.2", nts.sText16);
  // The set before the get changed what the device reports.
  EXPECT_EQ(5, mode);
  EXPECT_STREQ("grant", code);
  // A malformed MAC sends nothing.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevId("02-4B-00", "X"));
}

TEST_F(LanSearchNet, ModifyDevNameGivesUpAfterFiveSeconds) {
  FakeClock clock;
  startSim({"--devices", "1", "--pool", "1"});
  ASSERT_TRUE(cmd(R"({"cmd": "silent", "on": true})"));
  auto call = std::async(std::launch::async, [] {
    return NPC_F_MPI_MON_CLT_ModifyDevName(1009, "LAN00001", "02-4B-00-00-00-01", "porch");
  });
  // Waits in real time until the request has gone out, so the clock moves only once the call is
  // waiting.
  ASSERT_TRUE(sim_->waitFor("TRANS 15 LAN00001 ", 3000));
  // 100 ms short of the 5 s bound, so the call must still be running.
  clock.advance(4900);
  EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(400)));
  clock.advance(100);
  const bool ready = call.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(ready);
  if (!ready) clock.advance(60000);  // lets the call end, so the test does not hang on it
  EXPECT_EQ(0, call.get());
}

TEST_F(LanSearchNet, TheEchoProbeOfAPeerIsReflected) {
  startSim({"--devices", "1", "--pool", "2"});
  startModule();
  ASSERT_TRUE(waitEntries(1));
  ASSERT_TRUE(cmd(R"({"cmd": "echo", "addr": "10.77.1.2"})"));
  EXPECT_TRUE(sim_->waitFor("ECHO_BACK ", 3000));
}

TEST_F(LanSearchNet, WithTheTargetAt127NothingCrossesTheVeth) {
  startSim({"--devices", "1", "--pool", "1"});
  const long long before = korven_test::lanVethTxPackets();
  ASSERT_GE(before, 0);
  // Set after the baseline is taken and before the module starts.
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  startModule();
  // The search still reaches the simulator's wildcard socket, through loopback.
  ASSERT_TRUE(sim_->waitFor("SEARCH 127.0.0.1 ", 3000));
  ASSERT_TRUE(waitEntries(1));
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_SendBroadcastMsg(28450, "x", 1));
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevId("02-4B-00-00-00-01", "LAN00001"));
  EXPECT_EQ(before, korven_test::lanVethTxPackets());
  // The same with the default target goes out of the veth: the count does see broadcasts.
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  EXPECT_EQ(1, NPC_F_SYS_SOCKET_SendBroadcastMsg(28450, "x", 1));
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_RequRefresh(m_));
  // Back on the default target, the broadcast and the refresh must raise the count by at least
  // three.
  EXPECT_TRUE(eventually([&] { return korven_test::lanVethTxPackets() >= before + 3; }));
}

}  // namespace
