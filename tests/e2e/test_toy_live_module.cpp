// A toy live-view module written only by filling the module base's hooks and its order table:
// login, keep-alive, live view (a media connection per camera, open and close, frames up to the
// camera) and PTZ as one order, over the toy device (sim/toy_live_device.py, which documents the
// wire format). It is registered through its record with the real engine and call layer and
// driven end to end through the protocol-bus camera's operations. The proof that a small
// live-view module is small.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus/pvm_result.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/common/live_flow.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

// ---- The toy module: protocol and packet code ----------------------------------------------

constexpr uint32_t kToyVendor = 4322;
constexpr uint16_t kMagic = 0x4C54;
constexpr size_t kHead = 8;
constexpr uint32_t kMaxBody = 1 << 20;
// The packet type sits in head byte 2. OnPacket acts on login, beat, open and frame answers and
// ignores any other type; close and PTZ packets only go out.
enum : uint8_t { kLogin = 1, kBeat = 2, kOpen = 3, kClose = 4, kPtz = 5, kFrame = 6 };
constexpr int kConnMedia = 2;
// OnPacket accepts a login answer only while the device is in this state, so a repeated or stray
// login answer after login changes nothing.
constexpr int kLoginWait = 2;  // login state: the login request is out

struct ToyConn : NPC_S_PVM_DP_LOGIC_CONN_BASE {};
struct ToyCam : NPC_S_PVM_DP_LIVE_CAMERA_BASE {};
struct ToyDev : NPC_S_PVM_DP_DEV_BASE<ToyCam> {};

// Reads four bytes as a little-endian value. The top byte is widened to uint32_t before its shift
// so that a byte of 0x80 or more is not shifted into the sign bit of an int; bytes 00 01 00 00
// give 256.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

class ToyModule final : public NPC_C_PVM_DP_LiveSessionBase<ToyConn, ToyDev, ToyCam> {
 public:
  ToyModule();
  static const NPC_S_PVM_ORDER_ROW kOrders[];

 private:
  // One packet: the head, then the body.
  bool Send(ToyConn* c, uint8_t type, const void* body, uint32_t n) {
    // With no connection, or before its protocol TCP id is known, no buffer is taken and the send
    // fails. Once a buffer is taken, EndNetSendData is always reached.
    uint8_t* p = c && c->bProTcpConnIdKnown ? BeginNetSendData(kHead + n) : nullptr;
    if (!p) return false;
    // The head is magic, type, a zero status byte and the body length as four little-endian bytes.
    // A two-byte channel body gives length bytes 02 00 00 00 and a 10-byte packet.
    const uint8_t head[kHead] = {kMagic & 0xFF, kMagic >> 8, type, 0, static_cast<uint8_t>(n),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 24)};
    memcpy(p, head, kHead);
    if (n) memcpy(p + kHead, body, n);
    return EndNetSendData(c->dwLogicConnId, c->dwProTcpConnId, 0, kHead + n) != 0;
  }
  bool SendChannel(ToyConn* c, uint8_t type, const ToyCam* cam) {
    // Channel and stream numbers are each cut to one byte.
    const uint8_t body[2] = {static_cast<uint8_t>(cam->iChNo), static_cast<uint8_t>(cam->iStreamNo)};
    return Send(c, type, body, sizeof body);
  }

  // Session: login with the user name and password in 32-byte fields, a keep-alive every 5 s.
  NPC_S_PVM_DP_LOGIN_LIMITS LoginLimits() const override { return {31, 31}; }
  bool OnOrderConnUp(ToyDev* dev, ToyConn* conn) override {
    // Zeroing the body first means each 32-byte field ends in zeros whenever its string is shorter
    // than 32, since the copies leave out the terminator.
    uint8_t body[64] = {};
    memcpy(body, dev->sUserName, strlen(dev->sUserName));
    memcpy(body + 32, dev->sUserPwd, strlen(dev->sUserPwd));
    const bool sent = Send(conn, kLogin, body, sizeof body);
    // The password copy is wiped from the stack whether or not the send worked.
    NPC_F_PVM_DP_Wipe(body, sizeof body);
    // The state moves only once the request is out, so a failed send leaves the login state as it
    // was.
    if (sent) SetLoginState(dev, kLoginWait);
    return sent;
  }
  void OnDevTimer(ToyDev* dev) override {
    // The base timer runs first; the keep-alive goes out only for a live, logged-in device.
    NPC_C_PVM_DP_LiveSessionBase::OnDevTimer(dev);
    if (!DevAlive(dev) || dev->iDevLoginState != NPC_D_PVM_DP_DEV_LOGIN_STATE_LOGINED) return;
    if (NowMono() - dev->tLastBeatSend < 5) return;
    // The send time is stamped before sending, so a failed keep-alive still waits the full
    // interval before the next try.
    dev->tLastBeatSend = NowMono();
    Send(OrderConn(dev), kBeat, nullptr, 0);
  }
  // Splits the stream into packets. Under 8 bytes it asks for more; a wrong magic or a length
  // above kMaxBody is an error. Otherwise the packet is 8 plus the length: a length of 200 with
  // 150 bytes buffered asks for more, and 208 bytes yields one packet of 208.
  NPC_S_PVM_DP_FRAME FrameNext(ToyConn*, const uint8_t* d, size_t len) override {
    if (len < kHead) return NPC_F_PVM_DP_FrameNeedMore();
    if ((d[0] | d[1] << 8) != kMagic || le32(d + 4) > kMaxBody) return NPC_F_PVM_DP_FrameError(1);
    const size_t n = kHead + le32(d + 4);
    return len < n ? NPC_F_PVM_DP_FrameNeedMore() : NPC_F_PVM_DP_FramePacket(n);
  }
  void OnPacket(ToyConn* conn, const uint8_t* p, int len) override {
    ToyDev* dev = DevAt(conn->iDevIndex);
    if (!dev) return;
    // Packets come whole from FrameNext, so the head bytes read here are always present.
    switch (p[2]) {
      case kLogin:
        // Head byte 3 is the status: 0 becomes result 0 and anything else 1. Only an answer on the
        // device's order connection counts.
        if (dev->iDevLoginState == kLoginWait && OrderConn(dev) == conn) LoginDone(dev, p[3] == 0 ? 0 : 1);
        break;
      case kBeat:
        dev->tLastBeatRecv = NowMono();
        break;
      case kOpen:
        // An open answer arrives on the camera's own connection; status 0 becomes 0 and anything
        // else 2.
        if (ToyCam* cam = LiveCamera(conn)) LiveOpened(dev, cam, p[3] == 0 ? 0 : 2);
        break;
      case kFrame: {
        ToyCam* cam = LiveCamera(conn);
        // A frame body carries its kind at byte 8, a timestamp at byte 12 and the payload from
        // byte 16. Frames that arrive before the flow is playing, or are shorter than 16 bytes,
        // are dropped.
        if (!cam || cam->tFlow.iState != NPC_D_PVM_DP_LIVE_STATE_PLAYING || len < 16) return;
        NPC_S_MON_MEDIA_FRAME_HEAD head{};
        head.iTimestamp = static_cast<int32_t>(le32(p + 12));
        if (p[8] == 3) {
          head.iMediaType = NPC_D_MON_MEDIA_TYPE_AUDIO;
          head.iAudioCodecId = 30;  // PCM
          head.iAudioSampleRate = 8000;
        } else {
          head.iMediaType = NPC_D_MON_MEDIA_TYPE_VIDEO;
          head.iVideoFrameType = p[8] == 1 ? NPC_D_MON_VIDEO_FRAME_TYPE_I : 2;
          // Only video passes the gate. When it returns false the frame is not sent up.
          if (!LiveVideoGate(cam, p[8] == 1, len - 16, 25)) return;
        }
        LiveFrameUp(cam, &head, p + 16, len - 16);
        break;
      }
      default:
        break;
    }
  }

  // Live view: the open on the camera's own connection, the close on the order connection.
  const NPC_S_PVM_DP_LIVE_RULES& LiveRules() const override {
    // One static, positional rule table is shared by every instance.
    static const NPC_S_PVM_DP_LIVE_RULES kRules = {
        kConnMedia, 20, 1, 3, 2, 4, 1, 1, NPC_D_PVM_DP_LIVE_CONN_CLOSE, 1, 1, NPC_D_PVM_DP_LIVE_ENGINE_RESULT, 4, true,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return kRules;
  }
  bool OnLiveConnUp(ToyDev*, ToyCam* cam, ToyConn* conn) override { return SendChannel(conn, kOpen, cam); }
  // An idle flow has nothing to close. Otherwise the close goes out on the order connection and
  // the close is reported as handled here, whatever the send returned.
  int SendLiveClose(ToyDev* dev, ToyCam* cam, uint8_t*, int, uint32_t*) override {
    if (cam->tFlow.iState == NPC_D_PVM_DP_LIVE_STATE_IDLE) return NPC_D_PVM_DP_LIVE_CLOSE_NOTHING;
    SendChannel(OrderConn(dev), kClose, cam);
    return NPC_D_PVM_DP_LIVE_CLOSE_HERE;
  }
  void SwitchLive(ToyDev*, ToyCam*, int, int, uint8_t* msg, int len) override {
    // Switching is answered as not supported at once.
    AnswerOrder(msg, len, NPC_D_PVM_ERRORCODE_NOT_SUPPORT_OPERATE);
  }

  // PTZ: the command and its speed, answered once sent.
  void DoPtz(uint8_t* msg, int len, const NPC_S_PVM_ORDER_MSG_VIEW& v) {
    NPC_S_PVM_ORDER_BODY_PTZ body;
    ToyDev* dev = nullptr;
    // OrderCamera fills the PTZ body and the device; when it fails, this method returns without
    // answering.
    if (!OrderCamera(msg, len, v, &body, &dev, 1)) return;
    // Command and speed go out as two raw 32-bit words; the test's command 21 with speed 5 shows
    // on the device as "PTZ 21 5".
    const uint32_t cmd[2] = {static_cast<uint32_t>(body.iPtzCmd), body.dwParam1};
    // The answer is 0 when the packet went out and 2 when it did not.
    AnswerOrder(msg, len, Send(OrderConn(dev), kPtz, cmd, sizeof cmd) ? 0 : 2);
  }
};

using Self = ToyModule;
// The session rows come first; live view maps to the base's Live* handlers and PTZ to DoPtz.
const NPC_S_PVM_ORDER_ROW ToyModule::kOrders[] = {
    NPC_D_PVM_DP_SESSION_ORDER_ROWS,
    NPC_D_PVM_DP_ORDER_ROW(ORDER_OPEN_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderOpen),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_CLOSE_REALPLAY, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderClose),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_PTZ, NPC_D_PVM_ORDER_DEV_WORK, DoPtz),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_SWITCH_CHANNEL, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderSwitch),
    NPC_D_PVM_DP_ORDER_ROW(ORDER_QUERY_CUR_CHSTREAMNO, NPC_D_PVM_ORDER_DEV_WORK, LiveOrderQuery),
};
NPC_I_PVM_DevProtocol* createToy() { return new ToyModule(); }
// The cast back to ToyModule matches createToy, which builds only ToyModule objects.
void destroyToy(NPC_I_PVM_DevProtocol* m) { delete static_cast<ToyModule*>(m); }
// The vendor here must match the VendorId in the camera's connection string for the engine to pick
// this module.
const NPC_S_PVM_MODULE_RECORD kToyRecord = {
    kToyVendor, "TOYL", "ToyModule", 0, ToyModule::kOrders, 9, 64, 16, 8, 16, 119, 256, &createToy, &destroyToy,
    nullptr,    &NPC_F_PVM_DP_SetWakeUp};
ToyModule::ToyModule() : NPC_C_PVM_DP_LiveSessionBase(kToyRecord) {}

// ---- The test -------------------------------------------------------------------------------

constexpr int kWaitMs = 10000;

class ToyLiveE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(&table_);
    syn_ = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ASSERT_NE(syn_, nullptr);
  }
  void TearDown() override {
    // The camera was made on syn_, so it is released before the engine is destroyed.
    cam_.reset();
    if (syn_) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn_);
  }
  void makeCamera(unsigned short port, const std::string& pwd, int ch = 1) {
    const std::string conn = "VendorId=4322,DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
                             ",DevUserName=admin,DevUserPwd=" + pwd + ",DevChNo=" + std::to_string(ch) +
                             ",DevStreamNo=0";
    // Each call replaces the camera, and the previous one is destroyed first.
    cam_ = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn_, "", kToyVendor, "", "", "", 0, conn.c_str(), 1, kWaitMs, 0);
    cam_->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  }
  const NPC_S_PVM_MODULE_RECORD* records_[1] = {&kToyRecord};
  NPC_S_NXTP_MODULE_TABLE table_ = {records_, 1};
  NPC_H_NXTP_SYN syn_ = nullptr;
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam_;
};

TEST_F(ToyLiveE2E, LogsInPlaysMovesAndStopsThroughTheCameraOperations) {
  korven_test::SimProcess dev("sim.toy_live_device", {"--port", "0", "--frames", "30"});
  ASSERT_TRUE(dev.ok());
  makeCamera(dev.port(), "admin");
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(dev.waitFor("LOGIN admin 0", kWaitMs));
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_TRUE(dev.waitFor("OPEN 1 0", kWaitMs));
  ASSERT_TRUE(dev.waitFor("SENT 1 30", kWaitMs));
  // Every frame reaches the camera, byte for byte and in order: 30 video, 30 audio.
  ASSERT_TRUE(korven_test::eventually([&] {
    // Stream 1 holds the video and stream 2 the audio; the wait lasts until 30 of each are queued.
    return cam_->NPC_F_MPI_MON_Camera_GetResidualFrameNum(1) >= 30 && cam_->NPC_F_MPI_MON_Camera_GetResidualFrameNum(2) >= 30;
  }, kWaitMs));
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    NPC_S_MPI_MON_MEDIA_FRAME* v = cam_->NPC_F_MPI_MON_Camera_GetMediaFrame(1);
    ASSERT_NE(v, nullptr);
    char tag[8];
    snprintf(tag, sizeof tag, "V%04d", i);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v->pFrameData), 5), tag);
    EXPECT_EQ(v->iFrameDataLen, 200);
    EXPECT_EQ(v->tFrameHead.iVideoFrameType == NPC_D_MON_VIDEO_FRAME_TYPE_I, i % 10 == 0);
    EXPECT_EQ(v->tFrameHead.iTimestamp, 40 * i);
    cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(v);
    NPC_S_MPI_MON_MEDIA_FRAME* a = cam_->NPC_F_MPI_MON_Camera_GetMediaFrame(2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->iFrameDataLen, 320);
    cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(a);
  }
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_PtzControl(21, 5, 0, 0, kWaitMs), 0);
  EXPECT_TRUE(dev.waitFor("PTZ 21 5", kWaitMs));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_Stop(kWaitMs), 0);
  EXPECT_TRUE(dev.waitFor("CLOSE 1 0", kWaitMs));
  // A second Play succeeding, and a second OPEN reaching the device, show that Stop returned the
  // flow to idle.
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);  // the flow is free again
  EXPECT_TRUE(dev.waitCount("OPEN 1 0", 2, kWaitMs));
  cam_->NPC_F_MPI_MON_Camera_Disconnect();
  EXPECT_TRUE(dev.waitFor("DISC", kWaitMs));
}

TEST_F(ToyLiveE2E, RefusedLoginAndRefusedOpenReachTheCaller) {
  korven_test::SimProcess dev("sim.toy_live_device", {"--port", "0"});
  ASSERT_TRUE(dev.ok());
  makeCamera(dev.port(), "wrong");
  // With the wrong password the device answers the login with status 1, so Connect fails.
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_TRUE(dev.waitFor("LOGIN admin 1", kWaitMs));
  // Here the login succeeds, but the device refuses channel 20, so Play fails after the OPEN
  // reaches the device.
  makeCamera(dev.port(), "admin", 20);  // a channel the device refuses
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Connect(kWaitMs, nullptr, 0, 0), 0);
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  EXPECT_TRUE(dev.waitFor("OPEN 20 0", kWaitMs));
}

}  // namespace
