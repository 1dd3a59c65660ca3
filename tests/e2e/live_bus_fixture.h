// A live-view fixture over the real protocol bus engine: a device simulator in its own process,
// the engine with an upper callback that keeps answers by transaction, media frames and alarms in
// order, and orders to the module of one vendor.
#ifndef KORVEN_TESTS_E2E_LIVE_BUS_FIXTURE_H
#define KORVEN_TESTS_E2E_LIVE_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_mc.h"
#include "protocols/registry.h"
#include "sim_process.h"

namespace korven_e2e {

constexpr int kLiveWaitMs = 20000;
constexpr uint32_t kLiveCam = 0x10001;

struct LiveFrame {
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  std::vector<uint8_t> data;
};

// What came up through the engine's upper callback: answers by transaction, media frames and
// alarms in order.
class LiveUpper {
 public:
  static void Callback(void* user, unsigned char* msg, int len) {
    auto* u = static_cast<LiveUpper*>(user);
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v)) return;
    std::lock_guard<std::mutex> lk(u->mu_);
    NPC_S_PVM_FRAME_DATA_VIEW f;
    if (v.tHead.iMsgId == ORDER_MEDIA_DATA && NPC_F_PVM_MSG_ReadMediaData(v, &f)) {
      u->frames_.push_back({f.tFrameHead, std::vector<uint8_t>(f.pData, f.pData + f.iDataLen)});
    } else if (v.tHead.iMsgId == ORDER_ALARM_DATA) {
      u->alarms_.emplace_back(v.pBody, v.pBody + v.tHead.iBodyLen);
    } else if (v.tHead.iMsgType == NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE) {
      u->answers_[v.tHead.dwTransId] = v.tHead.iResult;
    }
    u->cv_.notify_all();
  }
  int32_t waitAnswer(uint32_t trans, int timeoutMs = kLiveWaitMs) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return answers_.count(trans) > 0; });
    return answers_.count(trans) ? answers_[trans] : -1;
  }
  // Waits until n frames of a media type came up; the frames of that type.
  std::vector<LiveFrame> waitFrames(int32_t type, size_t n, int timeoutMs = kLiveWaitMs) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(type) >= n; });
    std::vector<LiveFrame> out;
    for (const LiveFrame& f : frames_) {
      if (f.head.iMediaType == type) out.push_back(f);
    }
    return out;
  }
  std::vector<std::vector<uint8_t>> waitAlarms(size_t n, int timeoutMs = kLiveWaitMs) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return alarms_.size() >= n; });
    return alarms_;
  }
  void clearFrames() {
    std::lock_guard<std::mutex> lk(mu_);
    frames_.clear();
  }

 private:
  size_t countLocked(int32_t type) const {
    size_t n = 0;
    for (const LiveFrame& f : frames_) n += f.head.iMediaType == type;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LiveFrame> frames_;
  std::vector<std::vector<uint8_t>> alarms_;
  std::map<uint32_t, int32_t> answers_;
};

// The engine and the simulator of one vendor's device; camera kLiveCam logs in at start().
class LiveBusFixture : public ::testing::Test {
 protected:
  // simModule: the simulator's module (e.g. "sim.qxsp_device"); connFormat: the camera's connect
  // parameter text with one %u for the simulator's port.
  LiveBusFixture(uint32_t vendorId, const char* simModule, const char* connFormat)
      : vendorId_(vendorId), simModule_(simModule), connFormat_(connFormat) {}

  void TearDown() override {
    if (bus_) NPC_F_NXTP_DestroyProtocolBusServer(bus_);
    bus_ = nullptr;
    if (sim_) sim_->stop();
  }

  // Starts the simulator with the given options, the engine, and logs camera kLiveCam in.
  void start(const std::vector<std::string>& simArgs) {
    std::vector<std::string> args = {"--port", "0", "--quiet"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    sim_ = std::make_unique<korven_test::SimProcess>(simModule_, args);
    ASSERT_TRUE(sim_->ok());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    p.fnUpperCallback = &LiveUpper::Callback;
    p.pUpperUser = &up_;
    bus_ = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
    ASSERT_NE(bus_, nullptr);
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
    memset(&body, 0, sizeof body);
    body.dwCameraConnId = kLiveCam;
    snprintf(body.sConnParam, sizeof body.sConnParam, connFormat_, sim_->port());
    ASSERT_EQ(up_.waitAnswer(order(ORDER_CAMERA_CONNECT, &body, sizeof body)), 0);
  }
  uint32_t order(int32_t code, const void* body, size_t len) {
    uint32_t trans = ++trans_;
    std::vector<uint8_t> msg;
    EXPECT_EQ(NPC_F_PVM_MSG_BuildRequest(&msg, code, trans, vendorId_, body, len), 1);
    EXPECT_EQ(NPC_F_NXTP_SendMsgData(bus_, msg.data(), static_cast<int>(msg.size()), 1000), 1);
    return trans;
  }
  int32_t open(int32_t stream = -1) {
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{kLiveCam, stream, 0};
    return up_.waitAnswer(order(ORDER_OPEN_REALPLAY, &b, sizeof b));
  }
  int32_t close() {
    NPC_S_PVM_ORDER_BODY_CAMERA_ID b{kLiveCam};
    return up_.waitAnswer(order(ORDER_CLOSE_REALPLAY, &b, sizeof b));
  }

  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_NXTP_MC bus_ = nullptr;
  LiveUpper up_;
  uint32_t trans_ = 0x1000;

 private:
  uint32_t vendorId_;
  const char* simModule_;
  const char* connFormat_;
};

}  // namespace korven_e2e

#endif  // KORVEN_TESTS_E2E_LIVE_BUS_FIXTURE_H
