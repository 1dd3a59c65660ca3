// Device management inside the private test LAN: the common LAN requests 12 to 14 against the
// LAN device simulator (bodies as it recorded them, refusals, texts that must not convert); QXSP,
// HZXM and GZJK changes over a virtual device connection that the LAN simulator bridges to the
// protocol's device simulator (the fields each simulator recorded, refusal, silence on the fake
// clock); the HZXM address change by broadcast on UDP 34569 (escaping, another host's answer, a
// malformed answer); the client's dispatch by vendor through the module records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/lan_search_client.h"
#include "lan_net.h"
#include "net/broadcast_addr.h"
#include "net/sys_socket.h"
#include "protocols/common/devmn.h"
#include "protocols/common/md5.h"
#include "protocols/gzjk/gzjk_packet.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(4);

using korven_test::FakeClock;
using korven_test::SimProcess;

constexpr const char* kMac1 = "02-4B-00-00-00-01";

std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char x[3];
  for (uint8_t c : b) {
    snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

// A request body built field by field from the request layouts.
struct Body {
  std::vector<uint8_t> b;
  explicit Body(size_t n) : b(n) {}
  Body& text(size_t off, const std::string& s) {
    std::memcpy(&b[off], s.data(), s.size());
    return *this;
  }
  Body& u32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  Body& mac(size_t off, uint8_t last) {
    const uint8_t m[6] = {2, 0x4B, 0, 0, 0, last};
    std::memcpy(&b[off], m, 6);
    return *this;
  }
  std::string hex() const { return Hex(b); }
};

// A blocking call that must end exactly on its bound of the fake clock: still running just
// before it, done just after. The call reaches its wait in pauseMs of real time first.
void ExpectEndsOnBound(FakeClock& clock, const std::function<int()>& call, int64_t boundMs, int pauseMs = 500) {
  auto f = std::async(std::launch::async, call);
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  clock.advance(boundMs - 100);
  EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::milliseconds(1200)));
  clock.advance(200);
  const bool ready = f.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(ready);
  while (f.wait_for(std::chrono::seconds(1)) != std::future_status::ready) clock.advance(60000);
  EXPECT_EQ(0, f.get());
}

class DevmnLan : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEN_REQUIRE_LAN_NAMESPACE();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  }
  void TearDown() override {
    lan_.reset();
    dev_.reset();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  }
  // The LAN simulator (two devices on two addresses), bridged to dev_ when it runs.
  void startLan(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--devices", "2", "--pool", "2", "--form", "3"};
    if (dev_) args.insert(args.end(), {"--vdc-target", "127.0.0.1:" + std::to_string(dev_->port())});
    args.insert(args.end(), extra.begin(), extra.end());
    lan_ = std::make_unique<SimProcess>("sim.lan_devices", args);
    ASSERT_TRUE(lan_->ok());
  }
  void startDev(const char* module, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0"});
    dev_ = std::make_unique<SimProcess>(module, args);
    ASSERT_TRUE(dev_->ok());
  }
  std::unique_ptr<SimProcess> lan_, dev_;
};

// --- The common requests -------------------------------------------------------------------------

TEST_F(DevmnLan, CommonRequestsCarryTheirBodiesAndTakeTheResult) {
  startLan();
  struct Case {
    int type;
    std::function<int()> call;
    std::string bodyHex;
  } cases[] = {
      {12,
       [] {
         return NPC_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(2060, "LAN00001", kMac1, "10.77.1.50", "255.255.0.0",
                                                           "10.77.0.1", "");
       },
       Body(60).u32(0, 2060).text(4, "LAN00001").mac(36, 1).u32(44, 0x0A4D0132).u32(48, 0xFFFF0000).u32(52, 0x0A4D0001).hex()},
      {13, [] { return NPC_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(2060, "LAN00002", "02-4b-00-00-00-02", "eth0", 1); },
       Body(80).u32(0, 2060).text(4, "LAN00002").mac(36, 2).text(42, "eth0").u32(76, 1).hex()},
      {14, [] { return NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd(2060, "LAN00001", kMac1, "", "n3w-pw"); },
       Body(172).u32(0, 2060).text(4, "LAN00001").mac(36, 1).text(106, "n3w-pw").hex()},
  };
  for (int result : {3, 0}) {
    ASSERT_TRUE(lan_->command(R"({"cmd": "config", "trans_result": )" + std::to_string(result) + "}"));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(result));
      const size_t from = lan_->lines().size();
      EXPECT_EQ(result == 0 ? 1 : 0, c.call());
      std::string line;
      ASSERT_TRUE(lan_->waitFor("TRANS " + std::to_string(c.type) + " ", 1000, &line, from));
      EXPECT_EQ("TRANS " + std::to_string(c.type) + " LAN0000" + (c.type == 13 ? "2 " : "1 ") + c.bodyHex, line);
    }
  }
}

TEST_F(DevmnLan, CommonRequestGivesUpOnItsTimeOut) {
  startLan();
  ASSERT_TRUE(lan_->command(R"({"cmd": "silent", "on": true})"));
  FakeClock clock;
  ExpectEndsOnBound(clock, [] { return NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd(2060, "LAN00001", kMac1, "", "x"); },
                    5000);
  EXPECT_TRUE(lan_->waitFor("TRANS 14 LAN00001 ", 1000));
}

// Texts that are no address or MAC end the change before anything is sent (an address "abc"
// would otherwise go out as 255.255.255.255).
TEST_F(DevmnLan, TextsThatDoNotConvertSendNothing) {
  startLan({"--hzxm"});
  EXPECT_EQ(0, NPC_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(2060, "LAN00001", kMac1, "abc", "", "", ""));
  EXPECT_EQ(0, NPC_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(2060, "LAN00001", kMac1, "10.1.1.256", "", "", ""));
  EXPECT_EQ(0, NPC_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(2060, "LAN00001", "02-4B-00", "eth0", 1));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "LAN00001", kMac1, "", "abc", "255.255.0.0", "10.77.0.1", 0));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "LAN00001", "zz", "", "10.77.1.9", "255.255.0.0", "", 0));
  // A QXSP text of 16 characters does not fit its field: no connection is even opened.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(1009, "LAN00001", kMac1, "", "192.168.100.1000", "", "", 0));
  // A vendor without device management: nothing at all.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(1006, "LAN00001", kMac1, "", "a", "b"));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(1006, "LAN00001", kMac1, "eth0", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, lan_->count("TRANS"));
  EXPECT_EQ(0u, lan_->count("HZ_QUERY"));
  EXPECT_EQ(0u, lan_->count("VDC_CONNECT"));
}

// --- QXSP over VDC ---------------------------------------------------------------------------------

TEST_F(DevmnLan, QxspAddressAndPasswordChanges) {
  startDev("sim.qxsp_device", {"--quiet"});
  startLan({"--vdc-user", "admin"});
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(1009, "LAN00001", kMac1, "x", "10.77.1.50", "255.255.0.0",
                                                 "10.77.0.1", 7));
  std::string line;
  ASSERT_TRUE(dev_->waitFor("MODIFY_NET_ADDR ", 2000, &line));
  EXPECT_EQ("MODIFY_NET_ADDR eth0 02-4B-00-00-00-01 7 10.77.1.50 255.255.0.0 10.77.0.1 0", line);
  EXPECT_TRUE(lan_->waitFor("VDC_DISCONNECT", 2000));  // closed after the answer

  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevPwd(1009, "LAN00002", "", "", "admin123", "n3w-pw"));
  ASSERT_TRUE(dev_->waitFor("MODIFY_PWD_VAL ", 2000, &line));
  EXPECT_EQ("MODIFY_PWD_VAL admin admin123 n3w-pw", line);
  EXPECT_EQ(0u, lan_->count("TRANS"));  // QXSP repeats nothing through the LAN request

  // A refusal, and a password the request cannot carry (32 characters).
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(1009, "LAN00002", "", "", "wrong", "other"));
  EXPECT_TRUE(dev_->waitFor("MODIFY_PWD admin 4", 2000));
  const size_t connects = lan_->count("VDC_CONNECT");
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(1009, "LAN00002", "", "", "n3w-pw", std::string(32, 'p').c_str()));
  EXPECT_EQ(connects, lan_->count("VDC_CONNECT"));
  // The DHCP change of a QXSP device is no operation of the client's.
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(1009, "LAN00001", kMac1, "eth0", 1));
}

// Silence: the answer's wait runs out after 8 s on the clock; an unanswered connect after 10 s.
TEST_F(DevmnLan, QxspSilenceAndAnUnansweredConnectEndOnTheirBounds) {
  startDev("sim.qxsp_device", {"--quiet", "--drop", "0x0912"});
  startLan();
  FakeClock clock;
  ExpectEndsOnBound(clock, [] {
    return NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevIpaddr("LAN00001", kMac1, "", "10.77.1.50", "", "", 0);
  }, 8000);
  EXPECT_TRUE(dev_->waitFor("DROPPED", 1000));

  ASSERT_TRUE(lan_->command(R"({"cmd": "vdc_fault", "kind": "silent"})"));
  ExpectEndsOnBound(clock, [] { return NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevPwd("LAN00001", kMac1, "", "admin123", "x"); },
                    10000);
}

// --- HZXM over VDC ---------------------------------------------------------------------------------

TEST_F(DevmnLan, HzxmDhcpWritesTheWholeListAndIsRepeatedByTheCommonRequest) {
  startDev("sim.hzxm_device", {"--quiet"});
  startLan({"--vdc-password", "admin123"});
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_EnableDevDhcp(2060, "LAN00001", kMac1, "eth1", 1));
  std::string line;
  ASSERT_TRUE(dev_->waitFor("CFGVAL ", 3000, &line));
  EXPECT_NE(std::string::npos,
            line.find(R"(NetWork.NetDHCP [{"Enable": true, "Interface": "eth0"}, {"Enable": true, "Interface": "eth1"}, )"
                      R"({"Enable": false, "Interface": "eth2"}, {"Enable": false, "Interface": "bond0"}])"))
      << line;
  ASSERT_TRUE(lan_->waitFor("TRANS 13 LAN00001 ", 2000, &line));
  EXPECT_EQ("TRANS 13 LAN00001 " + Body(80).u32(0, 2060).text(4, "LAN00001").mac(36, 1).text(42, "eth1").u32(76, 1).hex(),
            line);

  // Absent, or already so: success without a write (and repeated all the same).
  for (const char* iface : {"eth9", "eth0"}) {
    SCOPED_TRACE(iface);
    const size_t sets = dev_->count("CFGSET"), gets = dev_->count("CFGGET");
    EXPECT_EQ(1, NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp("LAN00001", kMac1, iface, 1));
    EXPECT_TRUE(dev_->waitCount("CFGGET", gets + 1, 1000));
    EXPECT_EQ(sets, dev_->count("CFGSET"));
  }
}

// Five entries, or a read the device refuses: 0 with nothing written and nothing repeated.
TEST_F(DevmnLan, HzxmDhcpWithFiveEntriesOrARefusedReadWritesNothing) {
  startDev("sim.hzxm_device", {"--quiet", "--dhcp-entries", "5"});
  startLan({"--vdc-password", "admin123"});
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(2060, "LAN00001", kMac1, "eth1", 1));
  EXPECT_TRUE(dev_->waitFor("CFGGET", 1000));
  ASSERT_TRUE(dev_->command(R"({"cmd": "cfgfault", "name": "NetWork.NetDHCP", "kind": "ret:607"})"));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(2060, "LAN00001", kMac1, "eth1", 1));
  EXPECT_TRUE(dev_->waitCount("CFGGET", 2, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0u, dev_->count("CFGSET"));
  EXPECT_EQ(0u, lan_->count("TRANS"));
}

TEST_F(DevmnLan, HzxmPasswordChangeIsSentTwice) {
  startDev("sim.hzxm_device", {"--quiet"});
  startLan({"--vdc-password", "admin123"});
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevPwd(2060, "LAN00002", "02-4B-00-00-00-02", "", "admin123", "n3w-pw"));
  std::string line;
  ASSERT_TRUE(dev_->waitFor("PWDVAL ", 2000, &line));
  // The short forms of the two passwords (MD5, then 8 characters of 62).
  char oldShort[9], newShort[9];
  NPC_F_PVM_DP_PwdShortForm("admin123", oldShort);
  NPC_F_PVM_DP_PwdShortForm("n3w-pw", newShort);
  EXPECT_EQ(std::string("PWDVAL 1 {\"EncryptType\": \"MD5\", \"NewPassWord\": \"") + newShort +
                "\", \"PassWord\": \"" + oldShort + "\", \"UserName\": \"admin\"}",
            line);
  ASSERT_TRUE(lan_->waitFor("TRANS 14 LAN00002 ", 2000, &line));
  EXPECT_EQ("TRANS 14 LAN00002 " + Body(172).u32(0, 2060).text(4, "LAN00002").mac(36, 2).text(106, "n3w-pw").hex(), line);

  // Refused by the device (the old password given is no longer the device's): 0 and no repeat.
  ASSERT_TRUE(lan_->command(R"({"cmd": "config", "vdc_password": "n3w-pw"})"));
  const size_t trans = lan_->count("TRANS");
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevPwd(2060, "LAN00002", "02-4B-00-00-00-02", "", "admin123", "x"));
  EXPECT_TRUE(dev_->waitFor("PWD 2 fail", 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(trans, lan_->count("TRANS"));
}

TEST_F(DevmnLan, HzxmSilentLoginEndsAfterThreeSeconds) {
  startDev("sim.hzxm_device", {"--quiet", "--drop", "1000"});
  startLan({"--vdc-password", "admin123"});
  FakeClock clock;
  ExpectEndsOnBound(clock, [] { return NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd("LAN00001", kMac1, "", "admin123", "x"); },
                    3000);
}

// --- HZXM address change by broadcast --------------------------------------------------------------

TEST_F(DevmnLan, HzxmAddressChangeByBroadcast) {
  startLan({"--hzxm"});
  // A host name with quotes and backslashes must come back as the same string.
  const std::string hostName = "cam \"one\" \\ two";
  ASSERT_TRUE(lan_->command(R"({"cmd": "hzxm", "host_name": "cam \"one\" \\ two"})"));
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "LAN00001", kMac1, "", "10.77.1.50", "255.255.0.0",
                                                 "10.77.0.1", 0));
  EXPECT_TRUE(lan_->waitFor("HZ_QUERY 10.77.0.1 34569", 1000));
  std::string line;
  ASSERT_TRUE(lan_->waitFor("HZ_MODIFY ", 1000, &line));
  EXPECT_EQ(
      "HZ_MODIFY LAN00001 {\"DeviceID\": \"LAN00001\", \"GateWay\": \"0x01004D0A\", \"HostIP\": \"0x32014D0A\", "
      "\"HostName\": \"cam \\\"one\\\" \\\\ two\", \"HttpPort\": 80, \"MAC\": \"02:4b:00:00:00:01\", \"MaxBps\": 0, "
      "\"MonMode\": \"TCP\", \"SSLPort\": 8443, \"Submask\": \"0x0000FFFF\", \"TCPMaxConn\": 10, \"TCPPort\": 34567, "
      "\"TransferPlan\": \"Quality\", \"UDPPort\": 34568, \"UseHSDownLoad\": false}",
      line);
  EXPECT_EQ(0u, lan_->count("HZ_MODIFY_BAD"));

  // The second device, behind a malformed 1531 of the first.
  ASSERT_TRUE(lan_->command(R"({"cmd": "hzxm", "fault": "bad_json"})"));
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2060, "LAN00002", "02-4B-00-00-00-02", "", "10.77.1.51",
                                                 "255.255.0.0", "10.77.0.1", 0));
  EXPECT_TRUE(lan_->waitFor("HZ_MODIFY LAN00002 ", 1000));
}

TEST_F(DevmnLan, HzxmAddressChangeFailures) {
  startLan({"--hzxm"});
  // Another host's 1533 (Ret 100) comes first and must not decide: the device itself refuses.
  ASSERT_TRUE(lan_->command(R"({"cmd": "hzxm", "fault": "other_first"})"));
  const auto change = [] {
    return NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr("LAN00001", kMac1, "", "10.77.1.50", "255.255.0.0", "10.77.0.1",
                                                    0);
  };
  EXPECT_EQ(0, change());
  EXPECT_TRUE(lan_->waitFor("HZ_MODIFY LAN00001 ", 1000));

  // Port 34569 held by another socket: the change fails at once.
  {
    const int holder = NPC_F_SYS_SOCKET_Create(1);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(1, NPC_F_SYS_SOCKET_BindEx(holder, nullptr, NPC_D_PVM_DP_HZXM_DEVMN_BROADCAST_PORT, 0));
    const size_t queries = lan_->count("HZ_QUERY");
    EXPECT_EQ(0, change());
    EXPECT_EQ(queries, lan_->count("HZ_QUERY"));
    NPC_F_SYS_SOCKET_Close(holder);
  }

  // Silence: 3 s for the 1531 on the clock.
  ASSERT_TRUE(lan_->command(R"({"cmd": "hzxm", "fault": "silent"})"));
  FakeClock clock;
  ExpectEndsOnBound(clock, change, 3000);
}

// --- GZJK over VDC ---------------------------------------------------------------------------------

TEST_F(DevmnLan, GzjkPasswordChange) {
  startDev("sim.gzjk_device", {});
  startLan({"--vdc-user", "admin"});
  const auto t0 = std::chrono::steady_clock::now();
  // Through the client: the GZJK record names its password change.
  EXPECT_EQ(1, NPC_F_MPI_MON_CLT_ModifyDevPwd(2160, "LAN00001", kMac1, "", "admin123", "n3w-pw"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));  // the device's pause
  std::string line;
  ASSERT_TRUE(dev_->waitFor("HTTP ", 1000, &line));
  EXPECT_EQ("HTTP 1 255 GET /cgi-bin/video_stream.cgi HTTP/1.1", line);
  ASSERT_TRUE(dev_->waitFor("PWD ", 1000, &line));
  EXPECT_EQ(0u, line.find("PWD 1 admin admin123 n3w-pw 0 ")) << line;
  EXPECT_EQ(0u, dev_->count("ERR"));
  // Refused (the old password changed), and texts longer than 13 characters.
  EXPECT_EQ(0, NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd("LAN00001", kMac1, "", "admin123", "x"));
  EXPECT_TRUE(dev_->waitFor("PWD 2 admin admin123 x 1 ", 1000));
  EXPECT_EQ(0, NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd("LAN00001", kMac1, "", "n3w-pw", "fourteen-chars"));
  EXPECT_EQ(0, NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevIpaddr("LAN00001", kMac1, "", "10.77.1.50", "", "", 0));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_ModifyDevIpaddr(2160, "LAN00001", kMac1, "", "10.77.1.50", "", "", 0));
  EXPECT_EQ(0, NPC_F_MPI_MON_CLT_EnableDevDhcp(2160, "LAN00001", kMac1, "eth0", 1));
  EXPECT_EQ(2u, lan_->count("VDC_CONNECT"));

  // Silence: the pause, then 8 s for the answer, both on the clock.
  ASSERT_TRUE(dev_->command(R"({"cmd": "silent", "on": true})"));
  FakeClock clock;
  auto f = std::async(std::launch::async,
                      [] { return NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd("LAN00001", kMac1, "", "n3w-pw", "z"); });
  ASSERT_TRUE(dev_->waitFor("HTTP 3 ", 2000));
  clock.advance(2000);
  ASSERT_TRUE(dev_->waitFor("IGNORED 3 27", 2000));
  clock.advance(7900);
  EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::milliseconds(500)));
  clock.advance(200);
  EXPECT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(3)));
  while (f.wait_for(std::chrono::seconds(1)) != std::future_status::ready) clock.advance(60000);
  EXPECT_EQ(0, f.get());
}

// --- korvenctl devset -------------------------------------------------------------------------------

TEST_F(DevmnLan, KorvenctlDevset) {
  startDev("sim.qxsp_device", {"--quiet"});
  startLan({"--hzxm"});
  setenv("KORVEN_DEV_OLD_PWD", "admin123", 1);
  setenv("KORVEN_DEV_NEW_PWD", "n3w-pw", 1);
  const std::vector<std::string> hz = {"--vendor", "2060", "--id", "LAN00001", "--mac", kMac1};
  const std::vector<std::string> qx = {"--vendor", "1009", "--id", "LAN00002", "--mac", "02-4B-00-00-00-02"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& who, std::vector<std::string> tail) {
    head.insert(head.end(), who.begin(), who.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {with({"devset", "addr"}, hz, {"--ip", "10.77.1.50", "--mask", "255.255.0.0", "--gateway", "10.77.0.1"}), 0},
      {with({"devset", "pwd"}, qx, {}), 0},
      {with({"devset", "addr"}, hz, {"--ip", "abc"}), 2},
      {with({"devset", "dhcp"}, qx, {"--interface", "eth0", "--on"}), 2},  // QXSP takes no DHCP change
      {{"devset", "pwd", "--vendor", "1006", "--id", "LAN00001", "--mac", kMac1}, 2},
      {{"devset", "pwd", "--vendor", "1009", "--id", "LAN00001", "--mac", "02-4B"}, 2},
      {{"devset", "move"}, 2},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const std::string& a : c.args) all += a + " ";
    SCOPED_TRACE(all);
    const korven_test::ProgramResult r = korven_test::runProgram(KORVENCTL_PATH, c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.out << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("n3w-pw"));  // passwords are never printed
  }
  EXPECT_EQ(1u, lan_->count("HZ_MODIFY LAN00001 "));
  EXPECT_TRUE(dev_->waitFor("MODIFY_PWD_VAL admin admin123 n3w-pw", 1000));

  // The device refuses: exit 1.
  ASSERT_TRUE(lan_->command(R"({"cmd": "hzxm", "fault": "refuse"})"));
  const korven_test::ProgramResult r = korven_test::runProgram(
      KORVENCTL_PATH, with({"devset", "addr"}, hz, {"--ip", "10.77.1.50", "--mask", "255.255.0.0"}));
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  unsetenv("KORVEN_DEV_OLD_PWD");
  unsetenv("KORVEN_DEV_NEW_PWD");
}

}  // namespace
