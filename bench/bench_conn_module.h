// The benchmarks' own device protocol modules: the part every one of them has (the engine's
// callback kept, the live instance reachable from the benchmark's thread, network messages handed
// to the engine), and the module that asks for logical connections by device id and records the
// final answers, with the engine that logs it in to a UST server.
#ifndef KORVEN_BENCH_BENCH_CONN_MODULE_H
#define KORVEN_BENCH_BENCH_CONN_MODULE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "bus/pvm_msg.h"
#include "engine/nxtp_mc.h"

namespace korven_bench {

// The skeleton of a benchmark's module: Derived's instance() is the one the engine made, from its
// init to its uninit. Derived reads the network messages; orders and timer ticks are ignored.
template <typename Derived>
class BenchModule : public NPC_I_PVM_DevProtocol {
 public:
  static Derived*& instance() {
    static Derived* m = nullptr;
    return m;
  }
  int NPC_F_PVM_InitDevProtocolModule(int vendorId, NPC_F_PVM_EVENT_CALLBACK cb, void* user) override {
    vendor_ = static_cast<uint32_t>(vendorId);
    cb_ = cb;
    user_ = user;
    instance() = static_cast<Derived*>(this);
    return 1;
  }
  void NPC_F_PVM_UninitDevProtocolModule() override { instance() = nullptr; }
  int NPC_F_PVM_InputUpOrderData(unsigned char*, int) override { return 1; }
  int NPC_F_PVM_Timer() override { return 1; }

  // Hands a network message to the engine from the caller's thread.
  void send(void* msg, int len) {
    cb_(user_, NPC_D_PVM_EVENT_TYPE_NET_DATA, vendor_, static_cast<unsigned char*>(msg), len);
  }

 private:
  uint32_t vendor_ = 0;
  NPC_F_PVM_EVENT_CALLBACK cb_ = nullptr;
  void* user_ = nullptr;
};

// A module that asks for connections to devices by id and records the final answers; the data
// bytes its connections bring are counted in received.
class ConnectModule final : public BenchModule<ConnectModule> {
 public:
  int NPC_F_PVM_InputNetData(unsigned char* msg, int len) override {
    NPC_S_PVM_NET_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v)) return 1;
    if (v.tHead.iMsgId == NET_SEND_DATA) {
      NPC_S_PVM_NET_DATA_VIEW d;
      if (NPC_F_PVM_MSG_ReadNetSendData(v, &d)) received += static_cast<uint64_t>(d.iDataLen);
      return 1;
    }
    NPC_S_PVM_NET_MSG_TCP_CONNECT c;
    if (v.tHead.iMsgId != NET_TCP_CONNECT || !NPC_F_PVM_MSG_ReadNetFixed(v, &c) ||
        c.iAnswerStage != NPC_D_PVM_NET_CONN_STAGE_FINAL)
      return 1;
    std::lock_guard<std::mutex> lk(mu_);
    finals_.push_back({c.dwProtConnId, c.tHead.iResult});
    cv_.notify_all();
    return 1;
  }

  // Asks for a logical connection protId to the device devId.
  void connect(uint32_t protId, const std::string& devId) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT m;
    NPC_F_PVM_MSG_InitNetTcpConnect(&m);
    memcpy(m.sDevId, devId.data(), std::min(devId.size(), sizeof m.sDevId - 1));
    memcpy(m.sDevIpaddr, "127.0.0.1", 9);
    m.usDevPort = 9000;
    m.dwProtConnId = protId;
    send(&m, sizeof m);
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
  std::atomic<uint64_t> received{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<uint32_t, int32_t>> finals_;
};

inline NPC_I_PVM_DevProtocol* createConnectModule() { return new ConnectModule(); }
inline void destroyConnectModule(NPC_I_PVM_DevProtocol* m) { delete static_cast<ConnectModule*>(m); }

// An engine with ConnectModule as vendor 1009's module, logged in to the UST server at host:port
// as "user-bench"; nullptr where it did not log in within waitMs (ConnectModule::instance() is set
// when it did).
inline NPC_H_NXTP_MC loginWithConnectModule(const std::string& host, unsigned short port, int waitMs) {
  // The engine keeps the table for its life: it outlives every engine made here.
  static const korven_test::ModuleTable table{
      korven_test::moduleRecord(1009, "QXSP", &createConnectModule, &destroyConnectModule)};
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, host.c_str(), port, host.c_str(), port, "", 0, 0,
                                                         "user-bench", 1, "info", 0, 0, 0, 1, 0);
  p.pModuleTable = table.get();
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  if (bus && NPC_F_NXTP_MC_WaitLoginServerOver(bus, waitMs) == 1 && ConnectModule::instance()) return bus;
  if (bus) NPC_F_NXTP_DestroyProtocolBusServer(bus);
  return nullptr;
}

// The sample nearest to fraction p (0..1) of the sorted samples; 0 without samples.
inline double nearestPercentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace korven_bench

#endif
