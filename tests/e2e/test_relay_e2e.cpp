// The relay on loopback: the engine logs in to the UST server simulator, which says "relay only"
// and names the transfer server simulator (sim/transfer_server.py); the device simulator
// (sim/p2p_device.py) is told of the relay and attaches too, and the transfer server pairs the two
// and carries the STCP_ packets between them.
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

struct RelayBed {
  std::unique_ptr<SimProcess> transfer;
  std::unique_ptr<SimProcess> ust;
  std::unique_ptr<SimProcess> dev;
  korven_test::ModuleTable table{korven_test::moduleRecord(conn_test::kVendor, "QXSP", &conn_test::createModule,
                                                           &conn_test::destroyModule)};
  NPC_H_NXTP_MC bus = nullptr;

  explicit RelayBed(std::vector<std::string> transferArgs = {}, const char* ids = "dev-first") {
    std::vector<std::string> ta = {"--port", "0"};
    ta.insert(ta.end(), transferArgs.begin(), transferArgs.end());
    transfer.reset(new SimProcess("sim.transfer_server", ta));
    if (!transfer->ok()) return;
    ust.reset(new SimProcess("sim.ust_login", {"--port", "0", "--client-id", "CLIENT-RELAY", "--transfer",
                                               "127.0.0.1:" + std::to_string(transfer->port())}));
    if (!ust->ok() || !ust->command(R"({"cmd": "p2p", "relay_only": true})")) return;
    dev.reset(new SimProcess("sim.p2p_device", {"--port", "0", "--server", "127.0.0.1:" + std::to_string(ust->port()),
                                                "--id", "DEV-RELAY", "--ids", ids}));
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", ust->port(), "127.0.0.1", ust->port(), "", 0,
                                                           0, "user-relay", 1, "info", 0, 0, 0, 1, 0);
    p.pModuleTable = table.get();
    bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  }
  ~RelayBed() {
    if (bus) NPC_F_NXTP_DestroyProtocolBusServer(bus);
  }
  bool ready() {
    return bus && dev && dev->ok() && NetModule::instance() && dev->waitFor("REGISTERED", 5000) &&
           NPC_F_NXTP_MC_WaitLoginServerOver(bus, 10000) == 1;
  }
  NetModule& m() { return *NetModule::instance(); }
  // Asks for a logical connection to the device and waits for its final answer.
  bool connect(uint32_t protId, NetEvent* out) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT c = conn_test::connectRequest(protId, "127.0.0.1", 9000, "DEV-RELAY");
    m().send(&c, sizeof c);
    const bool ok = m().waitUntil(
        [&](const std::vector<NetEvent>& ev) { return !conn_test::connectAnswers(ev, protId, 2).empty(); });
    if (ok) *out = conn_test::connectAnswers(m().events(), protId, 2)[0];
    return ok;
  }
};

// The device writes the two ids of its STCP_ bodies in either order: its own connection id first
// (as the layout reads from the client's side) or the logical connection's id first.
class RelayE2EIds : public ::testing::TestWithParam<const char*> {};

TEST_P(RelayE2EIds, ConnectsThroughTheTransferServerAndEchoes) {
  RelayBed b({}, GetParam());
  ASSERT_TRUE(b.ready());
  NetEvent f;
  ASSERT_TRUE(b.connect(1, &f));
  ASSERT_EQ(f.iResult, 0);
  EXPECT_EQ(f.iConnMode, 2) << "relayed";
  EXPECT_TRUE(b.ust->waitFor("TRANS DEV-RELAY", 1000));
  EXPECT_TRUE(b.transfer->waitFor("PAIRED", 1000));
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  for (size_t at = 0; at < data.size(); at += 7000)
    b.m().send(conn_test::sendData(1, f.dwLogicTcpConnId,
                                   std::vector<uint8_t>(data.begin() + at, data.begin() + std::min(at + 7000, data.size()))));
  ASSERT_TRUE(b.m().waitUntil([&](const std::vector<NetEvent>& ev) {
    return conn_test::received(ev, f.dwLogicTcpConnId).size() >= data.size();
  }));
  EXPECT_EQ(conn_test::received(b.m().events(), f.dwLogicTcpConnId), data);
  EXPECT_TRUE(b.dev->waitFor("ACKED", 2000)) << "the engine acknowledges what it received";
  // A second logical connection on the established relay, then the transfer server goes: both end.
  NetEvent g;
  ASSERT_TRUE(b.connect(2, &g));
  EXPECT_EQ(g.iResult, 0);
  ASSERT_TRUE(b.transfer->command(R"({"cmd": "close"})"));
  EXPECT_TRUE(b.m().waitUntil([&](const std::vector<NetEvent>& ev) {
    return conn_test::disconnects(ev, f.dwLogicTcpConnId) == 1 && conn_test::disconnects(ev, g.dwLogicTcpConnId) == 1;
  }));
}

INSTANTIATE_TEST_SUITE_P(IdOrders, RelayE2EIds, ::testing::Values("dev-first", "logic-first"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string name = i.param;
                           name[name.find('-')] = '_';
                           return name;
                         });

// Responses on the relay carry their request's whole key (transaction id and a non-zero sequence
// number that changes with every request): the engine's data acknowledgement and its keep-alive
// and disconnect echoes to the device's requests, and its heartbeat echo to the transfer
// server's. The device and transfer server simulators check it (a CONFORMANCE line otherwise).
TEST(RelayE2E, ResponsesCarryTheRequestsWholeKey) {
  RelayBed b;
  ASSERT_TRUE(b.ready());
  NetEvent f;
  ASSERT_TRUE(b.connect(1, &f));
  ASSERT_EQ(f.iResult, 0);
  struct Case {
    SimProcess* sim;      // the peer that sends the request and checks the response
    std::string command;  // empty: the module sends data, which the device echoes
    const char* response;
  };
  const Case cases[] = {
      {b.dev.get(), "", "RESP 120103 "},
      {b.dev.get(), R"({"cmd": "push_active"})", "RESP 120106 "},
      {b.transfer.get(), R"({"cmd": "heartbeat"})", "HEARTBEAT_RESP "},
      {b.transfer.get(), R"({"cmd": "heartbeat"})", "HEARTBEAT_RESP "},  // a second request: another key
      {b.dev.get(), R"({"cmd": "close_logic", "logic": )" + std::to_string(f.dwLogicTcpConnId) + "}", "RESP 120102 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    const size_t from = c.sim->lines().size();
    if (c.command.empty())
      b.m().send(conn_test::sendData(1, f.dwLogicTcpConnId, std::vector<uint8_t>(20000, 0x5A)));
    else
      ASSERT_TRUE(c.sim->command(c.command));
    EXPECT_TRUE(c.sim->waitFor(c.response, 5000, nullptr, from));
  }
  EXPECT_TRUE(b.m().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, f.dwLogicTcpConnId) == 1; }));
  for (SimProcess* s : {b.dev.get(), b.transfer.get()})
    for (const std::string& line : s->lines()) EXPECT_EQ(line.rfind("CONFORMANCE", 0), std::string::npos) << line;
}

// The UST server link goes (the server resets it): the engine's link reset ends every relayed
// record, and with it the connected logical connection.
TEST(RelayE2E, ServerLinkResetEndsTheRelayedLink) {
  RelayBed b;
  ASSERT_TRUE(b.ready());
  NetEvent f;
  ASSERT_TRUE(b.connect(1, &f));
  ASSERT_EQ(f.iResult, 0);
  ASSERT_TRUE(b.ust->command(R"({"cmd": "drop"})"));
  EXPECT_TRUE(b.m().waitUntil(
      [&](const std::vector<NetEvent>& ev) { return conn_test::disconnects(ev, f.dwLogicTcpConnId) == 1; }));
  EXPECT_TRUE(b.transfer->waitFor("DISC", 2000)) << "the transfer connection is closed";
}

// A transfer server that refuses the attach, or breaks the stream, ends the request with 1003.
TEST(RelayE2E, TransferFaultsEndTheRequestWith1003) {
  for (const char* fault : {"refuse=5", "bad-frame"}) {
    SCOPED_TRACE(fault);
    RelayBed b({"--fault", fault});
    ASSERT_TRUE(b.ready());
    NetEvent f;
    ASSERT_TRUE(b.connect(1, &f));
    EXPECT_EQ(f.iResult, 1003);
  }
}

}  // namespace
