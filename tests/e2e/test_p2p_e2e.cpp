// Peer-to-peer device connect on loopback: the engine logs in to the UST server simulator
// (sim/ust_login.py with its signalling, sim/ust_p2p.py), a device simulator (sim/p2p_device.py)
// registers there, and a module asks for a logical connection by device id. The set-up, the test
// messages, the reliable UDP connection and the STCP_ packets all run between the processes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/conn_harness.h"
#include "engine/nxtp_mc.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using conn_test::NetEvent;
using conn_test::NetModule;
using korven_test::SimProcess;

// An engine logged in to the server simulator, with the harness module and one device. On
// loopback the client's test messages reach the device's local address too; unless a test asks
// for the LAN path the device says it is not on the client's LAN (fault not-local), so the
// connections go peer-to-peer.
struct Bed {
  SimProcess ust{"sim.ust_login", {"--port", "0", "--client-id", "CLIENT-P2P"}};
  std::unique_ptr<SimProcess> dev;
  korven_test::ModuleTable table{korven_test::moduleRecord(conn_test::kVendor, "QXSP", &conn_test::createModule,
                                                           &conn_test::destroyModule)};
  NPC_H_NXTP_MC bus = nullptr;

  explicit Bed(std::vector<std::string> devArgs = {"--fault", "not-local"}) {
    if (!ust.ok()) return;
    std::vector<std::string> a = {"--port", "0", "--server", "127.0.0.1:" + std::to_string(ust.port()), "--id",
                                  "DEV-E2E"};
    a.insert(a.end(), devArgs.begin(), devArgs.end());
    dev.reset(new SimProcess("sim.p2p_device", a));
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", ust.port(), "127.0.0.1", ust.port(), "", 0,
                                                           0, "user-p2p", 1, "info", 0, 0, 0, 1, 0);
    p.pModuleTable = table.get();
    bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  }
  ~Bed() {
    if (bus) NPC_F_NXTP_DestroyProtocolBusServer(bus);
  }
  bool ready() {
    return bus && dev && dev->ok() && NetModule::instance() && dev->waitFor("REGISTERED", 5000) &&
           NPC_F_NXTP_MC_WaitLoginServerOver(bus, 10000) == 1;
  }
  NetModule& m() { return *NetModule::instance(); }
  void connect(uint32_t protId, const char* devId, unsigned short port = 9000) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT c = conn_test::connectRequest(protId, "127.0.0.1", port, devId);
    m().send(&c, sizeof c);
  }
  bool final(uint32_t protId, NetEvent* out) {
    const bool ok = m().waitUntil([&](const std::vector<NetEvent>& ev) { return !conn_test::connectAnswers(ev, protId, 2).empty(); });
    if (ok) *out = conn_test::connectAnswers(m().events(), protId, 2)[0];
    return ok;
  }
};

// Every case runs with the device writing the two ids of its STCP_ bodies in either order: its
// own connection id first (as the layout reads from the client's side) or the logical
// connection's id first.
class P2pE2EIds : public ::testing::TestWithParam<const char*> {};

TEST_P(P2pE2EIds, ConnectsByIdAndEchoesThroughTheDevice) {
  Bed b({"--fault", "not-local", "--ids", GetParam()});
  ASSERT_TRUE(b.ready());
  b.connect(1, "DEV-E2E");
  NetEvent f;
  ASSERT_TRUE(b.final(1, &f));
  ASSERT_EQ(f.iResult, 0);
  EXPECT_EQ(f.iConnMode, 1);
  EXPECT_TRUE(b.ust.waitFor("SETUP DEV-E2E", 1000));
  EXPECT_TRUE(b.ust.waitFor("CLOSE_SESSION", 2000)) << "the session is closed once the link stands";
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  b.m().send(conn_test::sendData(1, f.dwLogicTcpConnId, data));
  ASSERT_TRUE(b.m().waitUntil([&](const std::vector<NetEvent>& ev) {
    return conn_test::received(ev, f.dwLogicTcpConnId).size() >= data.size();
  }));
  EXPECT_EQ(conn_test::received(b.m().events(), f.dwLogicTcpConnId), data);
  EXPECT_TRUE(b.dev->waitFor("ACKED", 2000)) << "the engine acknowledges what it received";
  // A second logical connection joins the established link.
  b.connect(2, "DEV-E2E");
  NetEvent g;
  ASSERT_TRUE(b.final(2, &g));
  EXPECT_EQ(g.iResult, 0);
  const NPC_S_PVM_NET_MSG_CONN_IDS d = conn_test::disconnectRequest(1, f.dwLogicTcpConnId);
  b.m().send(&d, sizeof d);
  EXPECT_TRUE(b.dev->waitFor("LCLOSE " + std::to_string(f.dwLogicTcpConnId), 3000));
}

INSTANTIATE_TEST_SUITE_P(IdOrders, P2pE2EIds, ::testing::Values("dev-first", "logic-first"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string name = i.param;
                           name[name.find('-')] = '_';
                           return name;
                         });

// The established link's keep-alive test message (10 s after the link stands) carries its send
// tick in the sequence fields, which the device's answer copies; the device simulator reports a
// CONFORMANCE line when it does not.
TEST(P2pE2E, KeepAliveCarriesItsTickAsTheSequenceNumber) {
  Bed b;
  ASSERT_TRUE(b.ready());
  b.connect(1, "DEV-E2E");
  NetEvent f;
  ASSERT_TRUE(b.final(1, &f));
  ASSERT_EQ(f.iResult, 0);
  ASSERT_TRUE(b.dev->waitFor("TEST_IN 200 ", 15000));
  for (const std::string& line : b.dev->lines()) EXPECT_EQ(line.rfind("CONFORMANCE", 0), std::string::npos) << line;
}

// The device's own requests carry a transaction id and a non-zero sequence number that change with
// every request; the engine's responses to them (the data acknowledgement, the keep-alive and
// disconnect echoes) must carry the whole key, which the device simulator checks (a CONFORMANCE
// line otherwise).
TEST(P2pE2E, ResponsesToTheDevicesRequestsCarryTheWholeKey) {
  Bed b;
  ASSERT_TRUE(b.ready());
  b.connect(1, "DEV-E2E");
  NetEvent f;
  ASSERT_TRUE(b.final(1, &f));
  ASSERT_EQ(f.iResult, 0);
  struct Case {
    std::string command;  // to the device; empty: the module sends data, which the device echoes
    const char* response;
  };
  const Case cases[] = {
      {"", "RESP 120103 "},
      {R"({"cmd": "push_active"})", "RESP 120106 "},
      {R"({"cmd": "push_active"})", "RESP 120106 "},  // a second request: another key
      {R"({"cmd": "close_logic", "logic": )" + std::to_string(f.dwLogicTcpConnId) + "}", "RESP 120102 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    const size_t from = b.dev->lines().size();
    if (c.command.empty())
      b.m().send(conn_test::sendData(1, f.dwLogicTcpConnId, std::vector<uint8_t>(20000, 0x5A)));
    else
      ASSERT_TRUE(b.dev->command(c.command));
    EXPECT_TRUE(b.dev->waitFor(c.response, 5000, nullptr, from));
  }
  EXPECT_TRUE(b.m().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, f.dwLogicTcpConnId) == 1; }));
  for (const std::string& line : b.dev->lines()) EXPECT_EQ(line.rfind("CONFORMANCE", 0), std::string::npos) << line;
}

// The server's and the device's refusals reach the module as their codes.
TEST(P2pE2E, RefusalsReachTheModule) {
  {
    Bed b;
    ASSERT_TRUE(b.ready());
    b.connect(1, "NOT-THERE");  // not registered: the server says off line
    NetEvent f;
    ASSERT_TRUE(b.final(1, &f));
    EXPECT_EQ(f.iResult, 1002);
  }
  {
    Bed b({"--fault", "refuse-connect", "--fault", "not-local"});
    ASSERT_TRUE(b.ready());
    b.connect(1, "DEV-E2E");
    NetEvent f;
    ASSERT_TRUE(b.final(1, &f));
    EXPECT_EQ(f.iResult, 1003);
  }
}

// A device that answers the test on its LAN address is dialled over TCP at its own TCP port: the
// connection is direct (mode 3) and its bytes go through the device's TCP service, not STCP_.
TEST(P2pE2E, DeviceOnTheLanIsDialledOverTcp) {
  Bed b({"--tcp-port", "0"});
  ASSERT_TRUE(b.ready());
  std::string line;
  ASSERT_TRUE(b.dev->waitFor("TCPPORT ", 2000, &line));
  b.connect(1, "DEV-E2E", static_cast<unsigned short>(std::stoi(line.substr(8))));
  NetEvent f;
  ASSERT_TRUE(b.final(1, &f));
  ASSERT_EQ(f.iResult, 0);
  EXPECT_EQ(f.iConnMode, NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP);
  EXPECT_TRUE(b.dev->waitFor("TCPCONN", 2000));
  const std::vector<uint8_t> data = {9, 8, 7, 6};
  b.m().send(conn_test::sendData(1, f.dwLogicTcpConnId, data));
  ASSERT_TRUE(b.m().waitUntil([&](const std::vector<NetEvent>& ev) {
    return conn_test::received(ev, f.dwLogicTcpConnId).size() >= data.size();
  }));
  EXPECT_EQ(conn_test::received(b.m().events(), f.dwLogicTcpConnId), data) << "echoed by the device's TCP service";
  EXPECT_FALSE(b.dev->waitFor("LCONN", 0)) << "no STCP_TCP_CONNECT";
}

}  // namespace
