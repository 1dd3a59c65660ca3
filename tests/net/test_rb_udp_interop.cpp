// The reliable UDP module, driven by its host on a real UDP port, against sim/rudp.py on
// loopback: both handshake roles, data both ways with dropped, duplicated and reordered
// segments and selective lists, out-of-band datagrams, FIN and RST, probes capped by the
// peer, a peer that moves to a new source port, malformed heads, a peer whose sequence
// numbers cross 2^32, and datagrams forged with the connection's ids.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/rb_udp_host.h"
#include "rb_udp_pair.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::LogCapture;
using korven_test::SimProcess;

constexpr uint32_t kLoopback = 0x7F000001;

std::string Pattern(size_t start, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((start + i) % 251);
  return s;
}

// The host's owner side: collects messages, received bytes and out-of-band payloads.
class Owner : public NPC_C_RB_UDP_Host::Handler {
 public:
  NPC_C_RB_UDP_Host host;

  bool start() { return host.Start(0, this); }

  void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& m) override {
    std::lock_guard<std::mutex> lk(mu_);
    msgs_.push_back(m);
    if (m.dwMsgType == NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY) {
      char buf[8192];
      int n;
      while ((n = NPC_F_RB_UDP_RecvData(host.Module(), m.dwConnId, sizeof buf, buf, nullptr, nullptr, nullptr)) > 0)
        received_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
  void OnOob(uint32_t, uint32_t seq, const char* data, int len) override {
    std::lock_guard<std::mutex> lk(mu_);
    oob_.emplace_back(seq, std::string(data, static_cast<size_t>(len)));
    cv_.notify_all();
  }

  bool waitMsg(uint32_t type, int timeoutMs, NPC_S_RB_UDP_BODY_MSG_DATA* out = nullptr) {
    std::unique_lock<std::mutex> lk(mu_);
    bool ok = cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
      for (auto& m : msgs_)
        if (m.dwMsgType == type) return true;
      return false;
    });
    if (ok && out)
      for (auto& m : msgs_)
        if (m.dwMsgType == type) {
          *out = m;
          break;
        }
    return ok;
  }
  bool waitBytes(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= n; });
  }
  bool waitOob(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return oob_.size() >= n; });
  }
  std::string received() {
    std::lock_guard<std::mutex> lk(mu_);
    return received_;
  }
  std::vector<std::pair<uint32_t, std::string>> oob() {
    std::lock_guard<std::mutex> lk(mu_);
    return oob_;
  }

  uint32_t connect(unsigned short port) {
    uint32_t id = 0;
    host.Call([&] { return NPC_F_RB_UDP_SetupLogicConnect(host.Module(), host.PortId(), kLoopback, port, &id); });
    NPC_S_RB_UDP_BODY_MSG_DATA m{};
    if (!waitMsg(NPC_D_RB_UDP_MSG_CONNECT_RESULT, 10000, &m) || m.dwResult != 0) return 0;
    return id;
  }
  // Sends all of data, waiting for room whenever the module says the window is full; false
  // when no room came for 15 s.
  bool sendAll(uint32_t id, const std::string& data) {
    size_t off = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (off < data.size()) {
      if (std::chrono::steady_clock::now() > end) return false;
      bool sent = host.Call([&] {
        if (!NPC_F_RB_UDP_CheckConnIfAllowSend(host.Module(), id)) return false;
        size_t n = std::min<size_t>(8192, data.size() - off);
        NPC_F_RB_UDP_SendData(host.Module(), id, data.data() + off, static_cast<int>(n), 0);
        off += n;
        return true;
      });
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  NPC_S_RB_UDP_CONN_STAT stat(uint32_t id) {
    NPC_S_RB_UDP_CONN_STAT st{};
    host.Call([&] { return NPC_F_RB_UDP_GetConnStat(host.Module(), id, &st); });
    return st;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NPC_S_RB_UDP_BODY_MSG_DATA> msgs_;
  std::string received_;
  std::vector<std::pair<uint32_t, std::string>> oob_;
};

std::string Field(const std::string& line, int index) {
  size_t pos = 0;
  for (int i = 0; i < index; ++i) pos = line.find(' ', pos) + 1;
  return line.substr(pos, line.find(' ', pos) - pos);
}

TEST(RbUdpInterop, OurConnectToTheEchoPeerWithLossDuplicationReorderingAndClose) {
  LogCapture log;
  SimProcess sim("sim.rudp", {"--port", "0", "--quiet", "echo"});
  ASSERT_TRUE(sim.ok());
  // The peer loses, doubles and reorders some of its own segments and loses some of ours.
  ASSERT_TRUE(sim.command(R"({"cmd": "config", "drop_out": [4, 30], "dup_out": [7], "reorder_out": [12], "drop_in": [3, 50, 51], "withhold_acks": 0})"));
  Owner o;
  ASSERT_TRUE(o.start());
  uint32_t id = o.connect(sim.port());
  ASSERT_NE(id, 0u);
  const std::string data = Pattern(0, 300000);
  o.sendAll(id, data);
  ASSERT_TRUE(o.waitBytes(data.size(), 20000));
  EXPECT_EQ(o.received(), data);
  // Both kinds of selective list crossed: the peer's (after the segments it lost) and ours.
  EXPECT_TRUE(sim.waitFor("SACK_SENT", 1000));
  EXPECT_TRUE(sim.waitFor("SACK ", 1000));
  // Out-of-band both ways.
  ASSERT_EQ(o.host.Call([&] { return NPC_F_RB_UDP_SendOobData(o.host.Module(), id, "\x05\x01oob", 5); }), 1);
  ASSERT_TRUE(o.waitOob(1, 5000));
  EXPECT_EQ(o.oob()[0].second, std::string("\x05\x01oob", 5));
  std::string line;
  ASSERT_TRUE(sim.waitFor("OOB ", 1000, &line));
  EXPECT_EQ(Field(line, 3), "05016f6f62");
  // Our close: FIN after everything is acknowledged; the peer's report shows all bytes.
  ASSERT_EQ(o.host.Call([&] { return NPC_F_RB_UDP_CloseLogicConnect(o.host.Module(), id); }), 1);
  ASSERT_TRUE(sim.waitFor("RECV ", 5000, &line));
  EXPECT_EQ(Field(line, 2), std::to_string(data.size()));
  EXPECT_TRUE(korven_test::eventually([&] {
    return o.host.Call([&] { return NPC_F_RB_UDP_GetConnCount(o.host.Module()); }) == 0;
  }));
}

TEST(RbUdpInterop, PeerConnectsToUsAcrossTheWrapAndResets) {
  LogCapture log;
  Owner o;
  ASSERT_TRUE(o.start());
  SimProcess sim("sim.rudp", {"--port", "0", "--quiet", "--isn", "4294960000", "sink"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.command(R"({"cmd": "config", "pktid": true})"));
  ASSERT_TRUE(sim.command(R"({"cmd": "connect", "port": )" + std::to_string(o.host.Port()) + R"(, "efs": true})"));
  ASSERT_TRUE(sim.waitFor("CONNECTED", 5000));
  NPC_S_RB_UDP_BODY_MSG_DATA m{};
  ASSERT_TRUE(o.waitMsg(NPC_D_RB_UDP_MSG_CONNECT, 5000, &m));
  EXPECT_EQ(m.ucEfsFlag, 1);
  EXPECT_EQ(m.dwPeerIpaddr, kLoopback);
  // 100000 bytes from sequence 4294960001 on cross 2^32; a malformed burst in between.
  ASSERT_TRUE(sim.command(R"({"cmd": "send", "len": 50000})"));
  ASSERT_TRUE(sim.command(R"({"cmd": "malformed"})"));
  ASSERT_TRUE(sim.command(R"({"cmd": "send", "len": 50000})"));
  ASSERT_TRUE(o.waitBytes(100000, 10000));
  EXPECT_EQ(o.received(), Pattern(0, 100000));
  EXPECT_TRUE(log.contains("NPC_F_RB_UDP_PR_InputRecvUdpData NPC_F_SYS_CheckSum fail."));
  EXPECT_TRUE(log.contains("NPC_F_RB_UDP_PR_InputRecvUdpData dwFlagRUT is 0."));
  // Our data to the peer, numbered as it asked.
  o.sendAll(m.dwConnId, Pattern(7, 20000));
  ASSERT_TRUE(korven_test::eventually([&] { return o.stat(m.dwConnId).dwFlightBytes == 0; }, 10000));
  ASSERT_TRUE(sim.command(R"({"cmd": "stats"})"));
  std::string stats;
  ASSERT_TRUE(sim.waitFor("STATS", 2000, &stats));
  EXPECT_NE(stats.find("pktid_plain=0 "), std::string::npos) << stats;
  // The peer's RST drops the connection and tells us.
  ASSERT_TRUE(sim.command(R"({"cmd": "rst"})"));
  ASSERT_TRUE(o.waitMsg(NPC_D_RB_UDP_MSG_DISCONNECT, 5000));
}

TEST(RbUdpInterop, ProbesCappedByThePeerAndASourcePortMove) {
  LogCapture log;
  SimProcess sim("sim.rudp", {"--port", "0", "--quiet", "--probe-cap", "1100", "echo"});
  ASSERT_TRUE(sim.ok());
  Owner o;
  ASSERT_TRUE(o.start());
  uint32_t id = o.connect(sim.port());
  ASSERT_NE(id, 0u);
  // Probes of 920 and 1020 are answered, 1120 is not: the MSS stays 1020.
  ASSERT_TRUE(korven_test::eventually([&] { return sim.count("PROBE") >= 3; }, 15000));
  std::vector<std::string> probes;
  for (auto& l : sim.lines())
    if (l.rfind("PROBE", 0) == 0) probes.push_back(Field(l, 2) + " " + Field(l, 3));
  probes.resize(3);
  EXPECT_EQ(probes, (std::vector<std::string>{"920 ok", "1020 ok", "1120 dropped"}));
  EXPECT_EQ(o.host.Call([&] { return NPC_F_RB_UDP_GetConnMSS(o.host.Module(), id); }), 1020);
  // The peer moves to a new source port in the middle of a stream; we follow it.
  const std::string first = Pattern(0, 100000), second = Pattern(3, 100000);
  o.sendAll(id, first);
  ASSERT_TRUE(sim.command(R"({"cmd": "move_port"})"));
  o.sendAll(id, second);
  ASSERT_TRUE(o.waitBytes(200000, 20000));
  EXPECT_EQ(o.received(), first + second);
  std::string line;
  ASSERT_TRUE(sim.waitFor("MOVED", 100, &line));
  NPC_S_RB_UDP_BODY_MSG_DATA none{};
  EXPECT_FALSE(o.waitMsg(NPC_D_RB_UDP_MSG_DISCONNECT, 10, &none));
  // The peer's FIN after its data: every echoed byte was read before DISCONNECT.
  ASSERT_TRUE(sim.command(R"({"cmd": "close"})"));
  ASSERT_TRUE(o.waitMsg(NPC_D_RB_UDP_MSG_DISCONNECT, 5000));
  EXPECT_EQ(o.received(), first + second);
  ASSERT_TRUE(sim.waitFor("CLOSED", 2000));
}

// A forger that knows both connection ids: its ACK from a third socket does not move the
// connection (the echo still comes back through the real peer and nothing reaches the
// forger), and an RST from the peer's own address with a sequence outside the window leaves
// the connection up. The peer's own RST still ends it.
TEST(RbUdpInterop, ForgedAckAndOutOfWindowResetAreDropped) {
  LogCapture log;
  SimProcess sim("sim.rudp", {"--port", "0", "--quiet", "echo"});
  ASSERT_TRUE(sim.ok());
  Owner o;
  ASSERT_TRUE(o.start());
  uint32_t id = o.connect(sim.port());
  ASSERT_NE(id, 0u);
  std::string line;
  ASSERT_TRUE(sim.waitFor("CONN ", 2000, &line));
  const uint32_t simId = static_cast<uint32_t>(std::stoul(Field(line, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first probes are answered

  int forger = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(forger, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(0x7F000002);  // another loopback address
  ASSERT_EQ(bind(forger, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(o.host.Port());
  to.sin_addr.s_addr = htonl(kLoopback);
  const auto ack = rb_udp_test::Craft(id, simId, 0x12345, 1, NPC_D_RB_UDP_FLAG_ACK);
  ASSERT_EQ(sendto(forger, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(ack.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop takes it
  uint32_t peerIp = 0;
  uint16_t peerPort = 0;
  o.host.Call([&] { return NPC_F_RB_UDP_RecvData(o.host.Module(), id, 0, nullptr, nullptr, &peerIp, &peerPort); });
  EXPECT_EQ(peerIp, kLoopback);
  EXPECT_EQ(peerPort, sim.port());

  const std::string data = Pattern(0, 30000);
  ASSERT_TRUE(o.sendAll(id, data));
  ASSERT_TRUE(o.waitBytes(data.size(), 10000));
  EXPECT_EQ(o.received(), data);
  uint8_t buf[2048];
  EXPECT_LT(recv(forger, buf, sizeof buf, MSG_DONTWAIT), 0) << "the forger got our datagrams";
  close(forger);

  ASSERT_TRUE(sim.command(R"({"cmd": "forge_rst", "seq_offset": 1073741824})"));
  o.sendAll(id, Pattern(5, 1000));  // its echo comes after the forged RST
  ASSERT_TRUE(o.waitBytes(data.size() + 1000, 10000));
  EXPECT_EQ(o.host.Call([&] { return NPC_F_RB_UDP_GetConnCount(o.host.Module()); }), 1);
  ASSERT_TRUE(sim.command(R"({"cmd": "rst"})"));
  ASSERT_TRUE(o.waitMsg(NPC_D_RB_UDP_MSG_DISCONNECT, 5000));
}

TEST(RbUdpInterop, WithheldAcknowledgementsAreCoveredByTimerResends) {
  LogCapture log;
  SimProcess sim("sim.rudp", {"--port", "0", "--quiet", "sink"});
  ASSERT_TRUE(sim.ok());
  Owner o;
  ASSERT_TRUE(o.start());
  uint32_t id = o.connect(sim.port());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(sim.command(R"({"cmd": "config", "withhold_acks": 12, "drop_in": [2, 3, 4, 5]})"));
  o.sendAll(id, Pattern(0, 60000));
  ASSERT_TRUE(korven_test::eventually([&] { return o.stat(id).dwFlightBytes == 0; }, 15000));
  EXPECT_GT(o.stat(id).qwTimerResends, 0u);
  ASSERT_EQ(o.host.Call([&] { return NPC_F_RB_UDP_CloseLogicConnect(o.host.Module(), id); }), 1);
  std::string line;
  ASSERT_TRUE(sim.waitFor("RECV ", 5000, &line));
  EXPECT_EQ(Field(line, 2), "60000");
}

}  // namespace
