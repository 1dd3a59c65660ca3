// The engine's upper side for whole-stack tests that post orders: keeps every message that came up
// and waits for the answer to a transaction or the disconnect notice of a camera.
#ifndef KORVEN_TESTS_E2E_ORDER_UPPER_H
#define KORVEN_TESTS_E2E_ORDER_UPPER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"

namespace korven_e2e {

// What came up through the engine's upper callback.
class OrderUpper {
 public:
  static void Callback(void* user, unsigned char* msg, int len) {
    auto* u = static_cast<OrderUpper*>(user);
    std::lock_guard<std::mutex> lk(u->mu_);
    u->msgs_.emplace_back(msg, msg + len);
    u->cv_.notify_all();
  }
  // The answer to a transaction: its result, or -1 after timeoutMs.
  int32_t waitAnswer(uint32_t trans, int timeoutMs, std::vector<uint8_t>* body = nullptr) {
    int32_t result = -1;
    waitFor(timeoutMs, [&](const NPC_S_PVM_ORDER_MSG_VIEW& v) {
      if (v.tHead.iMsgType != NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE || v.tHead.dwTransId != trans) return false;
      result = v.tHead.iResult;
      if (body) body->assign(v.pBody, v.pBody + v.tHead.iBodyLen);
      return true;
    });
    return result;
  }
  // A disconnect notice for a camera: its cause, or -1 after timeoutMs.
  int32_t waitNotice(uint32_t camId, int timeoutMs, std::string* text = nullptr) {
    int32_t cause = -1;
    waitFor(timeoutMs, [&](const NPC_S_PVM_ORDER_MSG_VIEW& v) {
      NPC_S_PVM_ORDER_BODY_NOTIFY_DISCONNECT n;
      if (v.tHead.iMsgId != ORDER_NOTIFY_DISCONNECT || !NPC_F_PVM_MSG_ReadOrderBodyExact(v, &n) ||
          n.dwCameraConnId != camId) {
        return false;
      }
      cause = n.iCause;
      if (text) *text = std::string(n.sCauseText, strnlen(n.sCauseText, sizeof n.sCauseText));
      return true;
    });
    return cause;
  }

 private:
  template <typename F>
  void waitFor(int timeoutMs, F match) {
    std::unique_lock<std::mutex> lk(mu_);
    size_t seen = 0;
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
      for (; seen < msgs_.size(); ++seen) {
        NPC_S_PVM_ORDER_MSG_VIEW v;
        if (NPC_F_PVM_MSG_ReadOrderMsg(msgs_[seen].data(), static_cast<int64_t>(msgs_[seen].size()), &v) && match(v)) {
          return true;
        }
      }
      return false;
    });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> msgs_;
};

}  // namespace korven_e2e

#endif
