// Peer-to-peer connect on loopback: an engine logged in to the UST server simulator
// (sim/ust_login.py) reaches device simulators (sim/p2p_device.py) by device id. Loopback has no
// NAT and no delay, so these figures are the engine's and the simulators' own share of the
// connect; the bed figures (NATs, 10 ms one-way) add the path.
//
//   BENCH p2p_connect_ms_p50 / _p99   request to final response, 20 devices, one link each
//   BENCH p2p_second_conn_ms_p50      another logical connection on an established link (20)
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bus/pvm_msg.h"
#include "runtime/log.h"

namespace {

// A module that asks for connections and records the final answers.
class Module final : public NPC_I_PVM_DevProtocol {
 public:
  static Module*& instance() {
    static Module* m = nullptr;
    return m;
  }
  int NPC_F_PVM_InitDevProtocolModule(int vendorId, NPC_F_PVM_EVENT_CALLBACK cb, void* user) override {
    vendor_ = static_cast<uint32_t>(vendorId);
    cb_ = cb;
    user_ = user;
    instance() = this;
    return 1;
  }
  void NPC_F_PVM_UninitDevProtocolModule() override { instance() = nullptr; }
  int NPC_F_PVM_InputNetData(unsigned char* msg, int len) override {
    NPC_S_PVM_NET_MSG_VIEW v;
    NPC_S_PVM_NET_MSG_TCP_CONNECT c;
    if (!NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v) || v.tHead.iMsgId != NET_TCP_CONNECT || !NPC_F_PVM_MSG_ReadNetFixed(v, &c) ||
        c.iAnswerStage != NPC_D_PVM_NET_CONN_STAGE_FINAL)
      return 1;
    std::lock_guard<std::mutex> lk(mu_);
    finals_.push_back({c.dwProtConnId, c.tHead.iResult});
    cv_.notify_all();
    return 1;
  }
  int NPC_F_PVM_InputUpOrderData(unsigned char*, int) override { return 1; }
  int NPC_F_PVM_Timer() override { return 1; }

  void connect(uint32_t protId, const std::string& devId) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m;
    NPC_F_PVM_MSG_InitNetTcpConnect(&m);
    memcpy(m.sDevId, devId.data(), std::min(devId.size(), sizeof m.sDevId - 1));
    memcpy(m.sDevIpaddr, "127.0.0.1", 9);
    m.usDevPort = 9000;
    m.dwProtConnId = protId;
    cb_(user_, NPC_D_PVM_EVENT_TYPE_NET_DATA, vendor_, reinterpret_cast<unsigned char*>(&m), sizeof m);
  }
  // The final answer's result for protId, or -1 after 10 s.
  int32_t waitFinal(uint32_t protId) {
    std::unique_lock<std::mutex> lk(mu_);
    int32_t r = -1;
    cv_.wait_for(lk, std::chrono::seconds(10), [&] {
      for (auto& f : finals_)
        if (f.first == protId) {
          r = f.second;
          return true;
        }
      return false;
    });
    return r;
  }

 private:
  uint32_t vendor_ = 0;
  NPC_F_PVM_EVENT_CALLBACK cb_ = nullptr;
  void* user_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<uint32_t, int32_t>> finals_;
};

NPC_I_PVM_DevProtocol* createModule() { return new Module(); }
void destroyModule(NPC_I_PVM_DevProtocol* m) { delete static_cast<Module*>(m); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main() {
  constexpr int kDevices = 20;
  NPC_F_LOG_SR_SetIfShowLog(0);
  korven_bench::Simulator ust;
  if (!ust.start("sim.ust_login", {"--client-id", "CLIENT-BENCH"})) {
    fprintf(stderr, "bench_p2p: no UST simulator\n");
    return 1;
  }
  const std::string server = "127.0.0.1:" + std::to_string(ust.port());
  std::vector<std::unique_ptr<korven_bench::Simulator>> devs;
  for (int i = 0; i < kDevices; ++i) {
    devs.emplace_back(new korven_bench::Simulator());
    if (!devs.back()->start("sim.p2p_device", {"--server", server, "--id", "DEV-B" + std::to_string(i)})) {
      fprintf(stderr, "bench_p2p: no device simulator\n");
      return 1;
    }
  }
  korven_test::ModuleTable table{korven_test::moduleRecord(1009, "QXSP", &createModule, &destroyModule)};
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, "127.0.0.1", ust.port(), "127.0.0.1", ust.port(), "", 0, 0,
                                                         "user-bench", 1, "info", 0, 0, 0, 1, 0);
  p.pModuleTable = table.get();
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  if (!bus || NPC_F_NXTP_MC_WaitLoginServerOver(bus, 10000) != 1 || !Module::instance()) {
    fprintf(stderr, "bench_p2p: no login\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the devices register
  Module& m = *Module::instance();
  std::vector<double> first, second;
  uint32_t prot = 1;
  for (int i = 0; i < kDevices; ++i) {
    const std::string id = "DEV-B" + std::to_string(i);
    int64_t t0 = korven_bench::monoNs();
    m.connect(prot, id);
    if (m.waitFinal(prot++) != 0) {
      fprintf(stderr, "bench_p2p: connect to %s failed\n", id.c_str());
      return 1;
    }
    first.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
    t0 = korven_bench::monoNs();
    m.connect(prot, id);
    if (m.waitFinal(prot++) != 0) return 1;
    second.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
  }
  printf("machine: %ld cores, loopback (no NAT, no delay)\n", sysconf(_SC_NPROCESSORS_ONLN));
  printf("BENCH p2p_connect_ms_p50 %.1f ms\n", percentile(first, 0.5));
  printf("BENCH p2p_connect_ms_p99 %.1f ms\n", percentile(first, 0.99));
  printf("BENCH p2p_second_conn_ms_p50 %.1f ms\n", percentile(second, 0.5));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  return 0;
}
