// LAN virtual device connections inside the private test LAN, against the LAN device simulator
// (sim/lan_devices.py, its VDC side echoing): the blocking VDC client (connect with the device's
// texts, data both ways, the device's disconnect, a refusal), and the engine's broadcast transport
// through a running engine: a listed, reachable device is dialled over TCP on its device port; a
// listed device whose adapter cannot be reached connects by VDC at once and carries 64 KiB whole
// and in order; an unlisted device connects by VDC after the 2 s search; the device's disconnect
// reaches the module. And korvenctl reaching a QXSP device simulator by device id through a VDC
// bridge: login and live view, the recording equal to the vector. Every VDC datagram goes to
// 255.255.255.255 here.
// On the two-namespace bed (tests/support/lan_client_ns: korvenctl in a namespace of its own
// without a default route, the LAN namespace with a device on the client's subnet and one off
// it that the client has no route to): the first is dialled over TCP from the search table, the
// second connects by VDC; both carry a QXSP login and live view. The engine in the client's
// namespace: VDC at once for the listed off-subnet device (64 KiB, its disconnect), after the 2 s
// search for an unlisted one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conn/conn_harness.h"
#include "conn/lan_search_answer.h"
#include "lan_net.h"
#include "net/broadcast_addr.h"
#include "live_vectors.h"
#include "net/vdc.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(4);

using korven_test::SimProcess;
using namespace conn_test;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

class VdcLan : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVEN_REQUIRE_LAN_NAMESPACE();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);
  }
  void TearDown() override {
    sim_.reset();
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1");
  }
  void startSim(std::vector<std::string> args) {
    args.insert(args.end(), {"--devices", "2", "--pool", "2", "--form", "3", "--vdc-password", "pw1"});
    sim_ = std::make_unique<SimProcess>("sim.lan_devices", args);
    ASSERT_TRUE(sim_->ok());
  }
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(VdcLan, ClientConnectsExchangesAndHearsTheDisconnect) {
  startSim({});
  char user[64] = "", pw[64] = "";
  NPC_H_MPI_MON_DNCW h = NPC_F_MPI_MON_DNCW_ConnectDev("LAN00002", user, pw);
  ASSERT_NE(nullptr, h);
  EXPECT_STREQ("admin", user);
  EXPECT_STREQ("pw1", pw);
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00002", 2000));

  // 3000 bytes out in one datagram, back in pieces of at most 1404.
  const std::vector<uint8_t> out = pattern(3000, 1);
  ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_SendData(h, out.data(), static_cast<int>(out.size())));
  std::vector<uint8_t> back;
  int cap = 0, len = 0, disc = 0;
  uint8_t* buf = nullptr;
  while (back.size() < out.size()) {
    ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_RecvData(h, &buf, &cap, &len, &disc, 3000));
    ASSERT_EQ(0, disc);
    EXPECT_LE(len, 1404);
    back.insert(back.end(), buf, buf + len);
  }
  EXPECT_EQ(out, back);
  ASSERT_TRUE(sim_->command(R"({"cmd": "vdc_disconnect"})"));
  ASSERT_EQ(1, NPC_F_MPI_MON_DNCW_RecvData(h, &buf, &cap, &len, &disc, 3000));
  EXPECT_EQ(1, disc);
  std::free(buf);
  NPC_F_MPI_MON_DNCW_DisconnectDev(h);

  // A refusal ends the connect at once.
  ASSERT_TRUE(sim_->command(R"({"cmd": "vdc_fault", "kind": "result", "value": 7})"));
  EXPECT_EQ(nullptr, NPC_F_MPI_MON_DNCW_ConnectDev("LAN00001", nullptr, nullptr));
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00001 0", 1000));
}

// The engine: one case per search outcome.
class VdcEngineLan : public VdcLan {
 protected:
  uint32_t connectOk(uint32_t protId, const char* devId, NetEvent* fin) {
    auto req = connectRequest(protId, "255.255.255.255", 80, devId);
    engine_->module().send(&req, sizeof req);
    if (!engine_->module().waitUntil(
            [&](const std::vector<NetEvent>& ev) { return !connectAnswers(ev, protId, 2).empty(); }, 10000))
      return 0;
    *fin = connectAnswers(engine_->module().events(), protId, 2)[0];
    return fin->iResult == 0 ? fin->dwLogicTcpConnId : 0;
  }
  bool echoes(uint32_t protId, uint32_t logicId, size_t n) {
    const std::vector<uint8_t> data = pattern(n, static_cast<uint32_t>(n));
    engine_->module().send(sendData(protId, logicId, data));
    engine_->module().waitUntil(
        [&](const std::vector<NetEvent>& ev) { return received(ev, logicId).size() >= data.size(); }, 10000);
    return received(engine_->module().events(), logicId) == data;
  }
  std::unique_ptr<Engine> engine_;
};

TEST_F(VdcEngineLan, ListedReachableDeviceIsDialledOverTcp) {
  startSim({"--dev-tcp", "--dev-port", "5810"});
  engine_ = std::make_unique<Engine>();
  ASSERT_TRUE(engine_->ok());
  // The engine's search probed the device; its worker takes the probe's answer a moment later.
  ASSERT_TRUE(sim_->waitFor("ECHO 10.77.1.2", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  NetEvent fin{};
  const uint32_t id = connectOk(1, "LAN00002", &fin);
  ASSERT_NE(0u, id);
  EXPECT_EQ("10.77.1.2", fin.sReached);
  EXPECT_EQ(5810, fin.usReachedPort);
  EXPECT_TRUE(sim_->waitFor("DEV_TCP 10.77.1.2", 2000));
  EXPECT_EQ(0u, sim_->count("VDC_CONNECT"));
  EXPECT_TRUE(echoes(1, id, 5000));
}

// A second LAN host answers the search with the id of device 2, from its own address and MAC:
// neither address is dialled over TCP, and the connect goes by VDC as if the LAN search had no
// entry for the id.
TEST_F(VdcEngineLan, DeviceIdClaimedByTwoMacAddressesIsNotDialled) {
  startSim({"--dev-tcp", "--dev-port", "5810"});
  engine_ = std::make_unique<Engine>();
  ASSERT_TRUE(engine_->ok());
  ASSERT_TRUE(sim_->waitFor("ECHO 10.77.1.2", 5000));
  const std::vector<uint8_t> impostor = searchAnswer("LAN00002", {0x0A4D0101u}, 2, 5810, 0x77);
  std::string hex;
  for (uint8_t b : impostor) {
    char h[3];
    snprintf(h, sizeof h, "%02x", b);
    hex += h;
  }
  ASSERT_TRUE(sim_->command(R"({"cmd": "raw", "from": "10.77.1.1", "hex": ")" + hex + R"("})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  NetEvent fin{};
  const uint32_t id = connectOk(1, "LAN00002", &fin);
  ASSERT_NE(0u, id);
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00002", 2000));
  EXPECT_EQ(0u, sim_->count("DEV_TCP"));
  EXPECT_TRUE(echoes(1, id, 5000));
}

TEST_F(VdcEngineLan, UnreachableDeviceConnectsByVdcAndCarriesData) {
  startSim({"--adapter-addr", "10.99.0.5"});
  engine_ = std::make_unique<Engine>();
  ASSERT_TRUE(engine_->ok());
  ASSERT_TRUE(sim_->waitFor("SEARCH", 5000));
  NetEvent fin{};
  const uint32_t id = connectOk(1, "LAN00001", &fin);
  ASSERT_NE(0u, id);
  EXPECT_EQ(NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP, fin.iConnMode);
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00001", 1000));
  EXPECT_TRUE(echoes(1, id, 65536));  // 64 KiB: whole and in order
  ASSERT_TRUE(sim_->command(R"({"cmd": "vdc_disconnect"})"));
  EXPECT_TRUE(engine_->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return disconnects(ev, id) == 1; }, 5000));
}

TEST_F(VdcEngineLan, UnlistedDeviceWaitsForTheSearchThenUsesVdc) {
  startSim({});
  ASSERT_TRUE(sim_->command(R"({"cmd": "silent", "on": true})"));
  engine_ = std::make_unique<Engine>();
  ASSERT_TRUE(engine_->ok());
  const auto t0 = std::chrono::steady_clock::now();
  NetEvent fin{};
  const uint32_t id = connectOk(1, "LAN00001", &fin);
  ASSERT_NE(0u, id);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_TRUE(echoes(1, id, 100));
  auto dis = disconnectRequest(1, id);
  engine_->module().send(&dis, sizeof dis);
  EXPECT_TRUE(sim_->waitFor("VDC_DISCONNECT", 3000));
}

TEST_F(VdcLan, KorvenctlLiveReachesADeviceByIdThroughVdc) {
  SimProcess qxsp("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(qxsp.ok());
  // The device is listed but off the client's subnet: the engine connects by VDC, the simulator
  // bridges the connection to the QXSP device.
  startSim({"--adapter-addr", "10.99.0.5", "--vdc-target", "127.0.0.1:" + std::to_string(qxsp.port())});
  const std::string out = ::testing::TempDir() + "/korvenctl_vdc_" + std::to_string(getpid()) + ".h264";
  const korven_test::ProgramResult r = korven_test::runProgram(
      KORVENCTL_PATH,
      {"live", "--lan-search-addr", "255.255.255.255", "--conn",
       "VendorId=1009,DevId=LAN00001,DevIp=255.255.255.255,DevPort=5800,DevUserName=admin,DevUserPwd=admin123,"
       "DevChNo=0,DevStreamNo=0",
       "--seconds", "4", "--out", out, "--quiet"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00001", 1000));
  EXPECT_EQ(korven_test::readFileBytes(out), korven_test::readFileBytes(korven_test::sourceDir() + "/" +
                                                                        korven_test::kLiveVideo));
  std::remove(out.c_str());
}

// The client in a namespace of its own: 10.88.0.1/16 without a default route. The LAN (the
// test's namespace) holds a device at 10.88.1.1 on the client's subnet and one at 10.89.0.5
// outside it.
class VdcBed : public VdcLan {
 protected:
  void SetUp() override {
    VdcLan::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const korven_test::ProgramResult r = korven_test::runProgram(
        korven_test::sourceDir() + "/tests/support/lan_client_ns", {"10.88.0.1/16", "10.88.1.1/16", "10.89.0.5/24"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    holder_ = atoi(r.out.c_str());
    ASSERT_GT(holder_, 0);
  }
  void TearDown() override {
    engine_.reset();
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);  // reaped here when it was ours; harmless otherwise
    }
    VdcLan::TearDown();
  }
  // korvenctl live in the client's namespace, to device devId through the broadcast transport;
  // the recording must equal the vector.
  void liveById(const char* devId) {
    const std::string out = ::testing::TempDir() + "/korvenctl_bed_" + std::to_string(getpid()) + ".h264";
    // nsenter starts korvenctl through the emulator of a cross build (programCommand).
    std::vector<std::string> args = {"-t", std::to_string(holder_), "-n"};
    for (const std::string& w : korven_test::programCommand(KORVENCTL_PATH)) args.push_back(w);
    for (const std::string& w :
         {std::string("live"), std::string("--lan-search-addr"), std::string("255.255.255.255"), std::string("--conn"),
          std::string("VendorId=1009,DevId=") + devId +
              ",DevIp=255.255.255.255,DevPort=5800,DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0",
          std::string("--seconds"), std::string("4"), std::string("--out"), out, std::string("--quiet")})
      args.push_back(w);
    const korven_test::ProgramResult r = korven_test::runProgram("/usr/bin/nsenter", args);
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
    EXPECT_EQ(korven_test::readFileBytes(out),
              korven_test::readFileBytes(korven_test::sourceDir() + "/" + korven_test::kLiveVideo));
    std::remove(out.c_str());
  }
  // The LAN simulator, bridged to a QXSP device simulator (or echoing, without one).
  void startBedSims(bool qxsp = true) {
    std::vector<std::string> args = {"--devices",    "2",         "--pool-base", "10.88.1.1", "--pool",
                                     "1",            "--form",    "3",           "--off-subnet", "10.89.0.5",
                                     "--dev-tcp",    "--dev-port", "5800",       "--vdc-broadcast"};
    if (qxsp) {
      qxsp_ = std::make_unique<SimProcess>(
          "sim.qxsp_device", std::vector<std::string>{"--port", "0", "--quiet", "--video", korven_test::kLiveVideo,
                                                      "--rate", "max"});
      ASSERT_TRUE(qxsp_->ok());
      args.insert(args.end(), {"--vdc-target", "127.0.0.1:" + std::to_string(qxsp_->port())});
    }
    sim_ = std::make_unique<SimProcess>("sim.lan_devices", args);
    ASSERT_TRUE(sim_->ok());
  }
  // Moves this thread, and the engine threads it starts from now on, into the client's namespace
  // (the process ends with the test, so it never needs to come back).
  bool enterClient() {
    const std::string ns = "/proc/" + std::to_string(holder_) + "/ns/net";
    const int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
  }
  pid_t holder_ = -1;
  std::unique_ptr<SimProcess> qxsp_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(VdcBed, DeviceOnTheClientsSubnetIsDialledOverTcp) {
  startBedSims();
  liveById("LAN00002");
  EXPECT_TRUE(sim_->waitFor("DEV_TCP 10.88.1.1", 1000));
  EXPECT_EQ(0u, sim_->count("VDC_CONNECT"));
}

// The engine itself in the client's namespace: the off-subnet device, listed, connects by VDC
// at once and echoes 64 KiB whole and in order; its disconnect reaches the module.
TEST_F(VdcBed, OffSubnetDeviceCarries64KiBAndItsDisconnect) {
  startBedSims(false);
  ASSERT_TRUE(enterClient());
  engine_ = std::make_unique<Engine>();
  ASSERT_TRUE(engine_->ok());
  ASSERT_TRUE(sim_->waitFor("SEARCH", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the search worker takes the answers
  const auto t0 = std::chrono::steady_clock::now();
  NetEvent fin{};
  auto req = connectRequest(1, "255.255.255.255", 80, "LAN00001");
  engine_->module().send(&req, sizeof req);
  ASSERT_TRUE(engine_->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return !connectAnswers(ev, 1, 2).empty(); }, 10000));
  fin = connectAnswers(engine_->module().events(), 1, 2)[0];
  ASSERT_EQ(0, fin.iResult);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));  // no 2 s search wait
  const uint32_t id = fin.dwLogicTcpConnId;
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00001", 1000));
  const std::vector<uint8_t> data = pattern(65536, 7);
  engine_->module().send(sendData(1, id, data));
  engine_->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return received(ev, id).size() >= data.size(); }, 10000);
  EXPECT_EQ(data, received(engine_->module().events(), id));
  ASSERT_TRUE(sim_->command(R"({"cmd": "vdc_disconnect"})"));
  EXPECT_TRUE(engine_->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return disconnects(ev, id) == 1; }, 5000));
  engine_.reset();
}

// A device the search never lists (it answers no search, only VDC): the connect waits the 2 s
// search and then uses VDC.
TEST_F(VdcBed, UnlistedDeviceWaitsForTheSearchThenUsesVdc) {
  startBedSims(false);
  ASSERT_TRUE(sim_->command(R"({"cmd": "silent", "on": true})"));
  ASSERT_TRUE(enterClient());
  engine_ = std::make_unique<Engine>();
  ASSERT_TRUE(engine_->ok());
  const auto t0 = std::chrono::steady_clock::now();
  auto req = connectRequest(1, "255.255.255.255", 80, "LAN00002");
  engine_->module().send(&req, sizeof req);
  ASSERT_TRUE(engine_->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return !connectAnswers(ev, 1, 2).empty(); }, 10000));
  EXPECT_EQ(0, connectAnswers(engine_->module().events(), 1, 2)[0].iResult);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00002", 1000));
  EXPECT_EQ(0u, sim_->count("DEV_TCP"));
  engine_.reset();
}

TEST_F(VdcBed, DeviceOffTheSubnetConnectsByVdc) {
  startBedSims();
  liveById("LAN00001");
  EXPECT_TRUE(sim_->waitFor("VDC_CONNECT LAN00001", 1000));
  EXPECT_EQ(0u, sim_->count("DEV_TCP"));
}

}  // namespace
