// A scripted device protocol module for the camera tests, the camera benchmarks and any harness
// that needs a device without a network. Registered in a test module table, it answers every
// order in place with the result the script gives its code (0 by default) and, where the script
// gives them, with answer bodies of its own (each answer takes the next body of the code's list,
// the last one repeating: short, oversized or paged answers). It never answers the codes the
// script drops, answers a code after the delay the script gives it (from a thread of its own, as
// a module's timer thread would), writes the script's connection mode into the answer of order
// 516 (or answers it with a body too short to hold it), echoes a downward pass-through order
// (675) back up as pass-through data for the same camera, and records every order it saw. The
// test thread sends notices up through it (media frames, disconnect notices, alarms,
// pass-through data, download data and states) as a module's own thread would.
//
// It needs only the bus headers and the standard library. One script per process (the engine
// constructs the module itself); each fixture resets it.
#ifndef KORVEN_TESTS_CAMERA_FAKE_DEVICE_H
#define KORVEN_TESTS_CAMERA_FAKE_DEVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_modules.h"
#include "tests/support/test_support.h"

namespace fakedev {

// The bytes of a record, for answer bodies.
template <typename T>
std::vector<uint8_t> bytesOf(const T& record) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, int> results;                              // order code -> iResult of its answer
  std::map<int, std::deque<std::vector<uint8_t>>> bodies;  // order code -> answer bodies to give
  std::map<int, int> delays;                               // order code -> answer delay in ms
  std::set<int> dropped;                                   // order codes never answered
  int connMode = NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP;
  bool shortConnModeAnswer = false;          // answer 516 with the camera id alone
  bool recordOrders = true;                  // off for benchmarks
  std::vector<std::vector<uint8_t>> orders;  // every order received, whole
  // The module's callback, once initialised.
  NPC_F_PVM_EVENT_CALLBACK cb = nullptr;
  void* user = nullptr;
  uint32_t vendor = 0;
  std::atomic<int> timerCalls{0};

  static Script& get() {
    static Script* s = new Script();
    return *s;
  }
  void reset() {
    std::lock_guard<std::mutex> lk(mu);
    results.clear();
    bodies.clear();
    delays.clear();
    dropped.clear();
    connMode = NPC_D_PVM_NET_CONN_MODE_DIRECT_TCP;
    shortConnModeAnswer = false;
    recordOrders = true;
    orders.clear();
  }
  void setResult(int code, int result) {
    std::lock_guard<std::mutex> lk(mu);
    results[code] = result;
  }
  // The answers of this code carry these bodies in turn (the last one repeats); none given: the
  // request body comes back.
  void setAnswerBodies(int code, std::vector<std::vector<uint8_t>> list) {
    std::lock_guard<std::mutex> lk(mu);
    bodies[code] = std::deque<std::vector<uint8_t>>(list.begin(), list.end());
  }
  void setAnswerBody(int code, std::vector<uint8_t> body) { setAnswerBodies(code, {std::move(body)}); }
  void setDelay(int code, int ms) {
    std::lock_guard<std::mutex> lk(mu);
    delays[code] = ms;
  }
  void drop(int code, bool on = true) {
    std::lock_guard<std::mutex> lk(mu);
    if (on)
      dropped.insert(code);
    else
      dropped.erase(code);
  }
  void setConnMode(int mode, bool shortAnswer = false) {
    std::lock_guard<std::mutex> lk(mu);
    connMode = mode;
    shortConnModeAnswer = shortAnswer;
  }
  // The codes of the orders received so far, in order.
  std::vector<int> orderCodes() {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<int> out;
    for (const auto& o : orders) {
      int32_t code;
      memcpy(&code, o.data(), 4);
      out.push_back(code);
    }
    return out;
  }
  // The bodies of every order with this code, in order.
  std::vector<std::vector<uint8_t>> bodiesOf(int code) {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& o : orders) {
      int32_t c;
      memcpy(&c, o.data(), 4);
      if (c == code) out.emplace_back(o.begin() + NPC_D_PVM_ORDER_MSG_HEAD_LEN, o.end());
    }
    return out;
  }
  // The body of the last order with this code (empty when none came).
  std::vector<uint8_t> lastBody(int code) {
    std::vector<std::vector<uint8_t>> all = bodiesOf(code);
    return all.empty() ? std::vector<uint8_t>() : all.back();
  }
  // The head of the last order with this code (zero when none came).
  NPC_S_PVM_ORDER_MSG_HEAD lastHead(int code) {
    std::lock_guard<std::mutex> lk(mu);
    NPC_S_PVM_ORDER_MSG_HEAD h{};
    for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
      memcpy(&h, it->data(), sizeof h);
      if (h.iMsgId == code) return h;
    }
    return NPC_S_PVM_ORDER_MSG_HEAD{};
  }
  // Answers the last order with this code in place (for an order the script dropped).
  bool answerLast(int code, int result) {
    std::vector<uint8_t> m;
    {
      std::lock_guard<std::mutex> lk(mu);
      for (auto it = orders.rbegin(); it != orders.rend() && m.empty(); ++it) {
        int32_t c;
        memcpy(&c, it->data(), 4);
        if (c == code) m = *it;
      }
    }
    if (m.empty()) return false;
    NPC_F_PVM_MSG_SetOrderResp(m.data(), static_cast<int64_t>(m.size()), result);
    emit(m);
    return true;
  }
  // Hands a message up as the module would (event kind 1), from the calling thread.
  void emit(std::vector<uint8_t>& msg) {
    cb(user, NPC_D_PVM_EVENT_TYPE_ORDER_DATA, vendor, msg.data(), static_cast<int>(msg.size()));
  }
  // Waits until at least n more module timer calls than `from` happened (engine passes).
  bool waitTimerCalls(int from, int n, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
      if (timerCalls.load() >= from + n) return true;
      std::unique_lock<std::mutex> lk(mu);
      cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    return false;
  }
};

class Device final : public NPC_I_PVM_DevProtocol {
 public:
  int NPC_F_PVM_InitDevProtocolModule(int vendorId, NPC_F_PVM_EVENT_CALLBACK cb, void* user) override {
    Script& s = Script::get();
    {
      std::lock_guard<std::mutex> lk(s.mu);
      s.cb = cb;
      s.user = user;
      s.vendor = static_cast<uint32_t>(vendorId);
    }
    later_ = std::thread([this] { deliverLater(); });
    return 1;
  }
  void NPC_F_PVM_UninitDevProtocolModule() override {
    {
      std::lock_guard<std::mutex> lk(laterMu_);
      stop_ = true;
    }
    laterCv_.notify_all();
    if (later_.joinable()) later_.join();
  }
  int NPC_F_PVM_InputNetData(unsigned char*, int) override { return 1; }
  int NPC_F_PVM_InputUpOrderData(unsigned char* msg, int len) override {
    Script& s = Script::get();
    if (len < NPC_D_PVM_ORDER_MSG_HEAD_LEN) return 1;
    std::vector<uint8_t> m(msg, msg + len);
    int32_t code;
    memcpy(&code, msg, 4);
    int result = 0, delay = 0;
    bool ownBody = false, shortAnswer = false;
    std::vector<uint8_t> body;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      if (s.recordOrders) s.orders.push_back(m);
      if (s.dropped.count(code)) return 1;
      auto it = s.results.find(code);
      if (it != s.results.end()) result = it->second;
      auto d = s.delays.find(code);
      if (d != s.delays.end()) delay = d->second;
      auto b = s.bodies.find(code);
      if (b != s.bodies.end() && !b->second.empty()) {
        ownBody = true;
        body = b->second.front();
        if (b->second.size() > 1) b->second.pop_front();
      }
      if (code == ORDER_CAMERA_QUERY_CONN_MODE && len >= NPC_D_PVM_ORDER_MSG_HEAD_LEN + 8) {
        int32_t mode = s.connMode;
        memcpy(m.data() + NPC_D_PVM_ORDER_MSG_HEAD_LEN + 4, &mode, 4);
        shortAnswer = s.shortConnModeAnswer;
      }
    }
    if (code == ORDER_RAW_DATA) {
      // Pass-through data comes back up for the same camera, as a notification.
      NPC_S_PVM_ORDER_MSG_HEAD h;
      memcpy(&h, m.data(), sizeof h);
      h.iMsgType = NPC_D_PVM_ORDER_MSG_TYPE_REQUEST;
      h.dwTransId = 0;
      memcpy(m.data(), &h, sizeof h);
      s.emit(m);
      return 1;
    }
    std::vector<uint8_t> out;
    if (ownBody || shortAnswer) {
      if (shortAnswer)
        body.assign(m.begin() + NPC_D_PVM_ORDER_MSG_HEAD_LEN, m.begin() + NPC_D_PVM_ORDER_MSG_HEAD_LEN + 4);
      NPC_F_PVM_MSG_BuildOrderResp(&out, m.data(), static_cast<int64_t>(m.size()), result, body.data(), body.size());
    } else {
      NPC_F_PVM_MSG_SetOrderResp(m.data(), static_cast<int64_t>(m.size()), result);
      out.swap(m);
    }
    if (delay > 0) {
      std::lock_guard<std::mutex> lk(laterMu_);
      pending_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), std::move(out)});
      laterCv_.notify_all();
      return 1;
    }
    s.emit(out);
    return 1;
  }
  int NPC_F_PVM_Timer() override {
    Script::get().timerCalls++;
    return 1;
  }

 private:
  struct Later {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> msg;
  };
  // Sends each delayed answer when it is due, in the order they were given.
  void deliverLater() {
    std::unique_lock<std::mutex> lk(laterMu_);
    while (!stop_) {
      if (pending_.empty()) {
        laterCv_.wait(lk);
        continue;
      }
      if (laterCv_.wait_until(lk, pending_.front().due) != std::cv_status::timeout && !stop_) continue;
      if (stop_) break;
      std::vector<uint8_t> msg = std::move(pending_.front().msg);
      pending_.pop_front();
      lk.unlock();
      Script::get().emit(msg);
      lk.lock();
    }
  }

  std::thread later_;
  std::mutex laterMu_;
  std::condition_variable laterCv_;
  std::deque<Later> pending_;
  bool stop_ = false;
};

inline NPC_I_PVM_DevProtocol* create() { return new Device(); }
inline void destroy(NPC_I_PVM_DevProtocol* m) { delete static_cast<Device*>(m); }
// The scripted module's record under a vendor id and name, with the capability flags its camera
// asks the call layer about (paged record search by default, as the QXSP module's).
inline NPC_S_PVM_MODULE_RECORD record(uint32_t vendor, const char* name = "QXSP",
                                      uint32_t caps = NPC_D_PVM_CAP_PAGED_REC_QUERY) {
  return korven_test::moduleRecord(vendor, name, &create, &destroy, caps);
}

}  // namespace fakedev

#endif
