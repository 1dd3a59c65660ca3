// The fixture of the camera suites: a call layer and engine whose module table holds the scripted
// device (fake_device.h) under one vendor id, and protocol-bus cameras on it.
#ifndef KORVEN_TESTS_CAMERA_CAMERA_FIXTURE_H
#define KORVEN_TESTS_CAMERA_CAMERA_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/nxtp_syn.h"
#include "bus/pvm_msg.h"
#include "bus/vcp.h"
#include "camera/nxtp_camera.h"
#include "fake_device.h"
#include "test_support.h"

namespace camtest {

constexpr uint32_t kVendor = 1009;
constexpr const char* kConnParam =
    "VendorId=1009,DevId=dev-7,DevIp=127.0.0.1,DevPort=5000,DevUserName=admin,DevUserPwd=s3cr3tpw,DevChNo=0,"
    "DevStreamNo=0";
constexpr int kCallTimeoutMs = 3000;

// A camera whose download slots a test can fill (they are filled by a download start otherwise).
class TestCamera : public NPC_C_VPI_NXTP_Camera {
 public:
  using NPC_C_VPI_NXTP_Camera::NPC_C_VPI_NXTP_Camera;
  using NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_CreateDownWork;
  using NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_DeleteDownWork;
  using NPC_C_VPI_NXTP_Camera::NPC_F_MPI_MON_Camera_PR_GetPullerNum;
};

// A call layer and engine with the scripted module, and one camera on it.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override { fakedev::Script::get().reset(); }
  void TearDown() override {
    cam.reset();
    if (syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  }

  // Starts the bus (after a fake clock, when the test installs one) with the scripted module
  // under the given vendor id, name and capability flags, and makes the camera.
  void start(int language = 1, int callTimeoutMs = kCallTimeoutMs, const char* connParam = kConnParam,
             uint32_t vendor = kVendor, const char* vendorName = "QXSP",
             uint32_t caps = NPC_D_PVM_CAP_PAGED_REC_QUERY) {
    record = fakedev::record(vendor, vendorName, caps);
    orderRows.clear();
    for (int32_t code : devOrders) orderRows.push_back({code, NPC_D_PVM_ORDER_DEV_WORK, nullptr});
    record.pOrders = orderRows.empty() ? nullptr : orderRows.data();
    record.iOrderNum = static_cast<int>(orderRows.size());
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&table);
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn, nullptr);
    cam = makeCamera(language, callTimeoutMs, connParam, vendor);
  }
  std::unique_ptr<TestCamera> makeCamera(int language, int callTimeoutMs, const char* connParam = kConnParam,
                                         uint32_t vendor = 0) {
    if (vendor == 0) {
      NPC_S_MPI_MON_VCP_PARAM_SET set;
      NPC_F_MPI_MON_VCP_ParseConnParam(connParam, &set);
      int v = 0;
      NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &v);
      vendor = static_cast<uint32_t>(v);
    }
    auto c = std::make_unique<TestCamera>(syn, "dev-7", vendor, "cust-id", "cust-text", "", 0, connParam, language,
                                          callTimeoutMs, 0);
    c->iConnectMode = 0;
    c->iClientFlag = 0;
    return c;
  }
  fakedev::Script& dev() { return fakedev::Script::get(); }
  static std::string lastErrorOf(TestCamera& c, int* code = nullptr) {
    char text[512];
    const int got = c.NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    if (code) *code = got;
    return text;
  }
  std::string lastError(int* code = nullptr) { return lastErrorOf(*cam, code); }
  void connectAndPlay() {
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(kCallTimeoutMs, nullptr, 0, 0), 0) << lastError();
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0) << lastError();
  }
  // Sends one media frame up to the camera: its kind, timestamp and data.
  void sendFrame(int mediaType, int timestamp, const std::vector<uint8_t>& data, int frameType = 2) {
    NPC_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = mediaType;
    h.iTimestamp = timestamp;
    h.iVideoFrameType = frameType;
    std::vector<uint8_t> msg;
    ASSERT_EQ(NPC_F_PVM_MSG_BuildMediaData(&msg, kVendor, cam->NPC_F_MPI_MON_Camera_GetCameraConnId(), h, data.data(),
                                           data.size()),
              1);
    dev().emit(msg);
  }
  void sendDisconnect(uint32_t cameraId, int cause = 1005) {
    std::vector<uint8_t> msg;
    ASSERT_EQ(NPC_F_PVM_MSG_BuildNotifyDisconnect(&msg, kVendor, cameraId, cause, "peer closed"), 1);
    dev().emit(msg);
  }
  // Waits until the engine has run at least one whole pass after now.
  void settle() { ASSERT_TRUE(dev().waitTimerCalls(dev().timerCalls.load(), 3)); }

  // The orders the scripted module's record lists, sorted (none: the module takes every order).
  std::vector<int32_t> devOrders;
  std::vector<NPC_S_PVM_ORDER_ROW> orderRows;
  NPC_S_PVM_MODULE_RECORD record = fakedev::record(kVendor);
  const NPC_S_PVM_MODULE_RECORD* records[1] = {&record};
  NPC_S_NXTP_MODULE_TABLE table = {records, 1};
  NPC_H_NXTP_SYN syn = nullptr;
  std::unique_ptr<TestCamera> cam;
};

}  // namespace camtest

#endif
