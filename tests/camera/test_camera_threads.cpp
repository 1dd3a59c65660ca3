// The camera's thread rules: a camera or call-layer call made from one of the application's
// callbacks (which run on the engine's work thread) fails at once instead of freezing the layer,
// and a camera destroyed while application threads wait in its pulls wakes them and frees
// nothing under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"

using namespace camtest;
using korven_test::eventually;
using korven_test::LogCapture;

namespace {

// A hung engine thread cannot be torn down: the test would hang in its tear-down instead of
// failing. So a wait that should have ended ends the process with a message.
void mustHappen(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "FATAL: %s did not happen: a thread hangs\n", what);
  fflush(stderr);
  std::_Exit(1);
}

// What a callback saw when it called back into the camera and the call layer.
struct Reentry {
  TestCamera* cam = nullptr;
  NPC_H_NXTP_SYN syn = nullptr;
  std::atomic<int> stopRet{-100};
  std::atomic<int> callRet{100};
  std::atomic<int> sendRet{100};
  std::atomic<bool> pullWasNull{false};
  std::atomic<bool> done{false};
  std::string stopText;

  void run() {
    if (done.load()) return;
    stopRet = cam->NPC_F_MPI_MON_Camera_Stop(kCallTimeoutMs);
    char text[512];
    cam->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    stopText = text;
    int result = 0;
    char* buf = nullptr;
    int cap = 0, len = 0;
    uint32_t id = cam->NPC_F_MPI_MON_Camera_GetCameraConnId();
    callRet = NPC_F_NXTP_SYN_CallRemoteProcess(syn, ORDER_CAMERA_DISCONNECT, kVendor, &id, 4, &result, &buf, &cap,
                                               &len, kCallTimeoutMs);
    NPC_F_NXTP_SYN_ReleaseDataBuf(buf);
    sendRet = NPC_F_NXTP_SYN_SendRequData(syn, ORDER_FORCE_I_FRAME, kVendor, &id, 4, nullptr, kCallTimeoutMs);
    // A swap of the callbacks and a waiting pull from here would deadlock on the camera's own
    // lock or stall the engine: both are refused at once.
    cam->NPC_F_MPI_MON_Camera_SetMediaStreamCallback(nullptr, nullptr);
    cam->NPC_F_MPI_MON_Camera_SetAlarmCallback(nullptr, nullptr);
    pullWasNull = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(10000) == nullptr;
    done = true;
  }
};

enum class Kind { Media, Alarm, PassThrough, Thumb };

struct ReentryCase {
  const char* name;
  Kind kind;
};

class CameraReentryTest : public CameraTest, public ::testing::WithParamInterface<ReentryCase> {};

}  // namespace

// Each of the application's callbacks calls Stop, a call and a send of the call layer, the
// callback setters and a waiting pull: every one fails at once with the "not allowed here"
// result, and afterwards the camera and the layer serve other threads as before.
TEST_P(CameraReentryTest, CallsFromACallbackFailAtOnceAndNothingFreezes) {
  LogCapture log;
  start();
  connectAndPlay();
  Reentry r;
  r.cam = cam.get();
  r.syn = syn;
  const uint32_t id = cam->NPC_F_MPI_MON_Camera_GetCameraConnId();
  std::vector<uint8_t> msg;
  switch (GetParam().kind) {
    case Kind::Media:
      cam->NPC_F_MPI_MON_Camera_SetMediaStreamCallback(
          [](void* u, const NPC_S_MON_MEDIA_FRAME_HEAD*, const unsigned char*, int) { static_cast<Reentry*>(u)->run(); },
          &r);
      sendFrame(0, 1, {1, 2, 3});
      break;
    case Kind::Alarm: {
      cam->NPC_F_MPI_MON_Camera_SetAlarmCallback(
          [](void* u, const NPC_S_MPI_MON_ALARM_HEAD*, const char*, int) { static_cast<Reentry*>(u)->run(); }, &r);
      NPC_S_TD_DATE_TIME when{};
      ASSERT_EQ(NPC_F_PVM_MSG_BuildAlarmData(&msg, kVendor, id, 1, when, 0, "door"), 1);
      dev().emit(msg);
      break;
    }
    case Kind::PassThrough:
      cam->NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(
          [](void* u, void*, const unsigned char*, int) { static_cast<Reentry*>(u)->run(); }, &r, nullptr);
      ASSERT_EQ(NPC_F_PVM_MSG_BuildRawDataCustom(&msg, kVendor, id, 1, "abc", 3), 1);
      dev().emit(msg);
      break;
    case Kind::Thumb: {
      cam->NPC_F_MPI_MON_Camera_SetFileThumbCallback(
          [](void* u, uint32_t, const unsigned char*, int) { static_cast<Reentry*>(u)->run(); }, &r);
      const uint8_t pic[4] = {0xFF, 0xD8, 0xFF, 0xD9};
      ASSERT_EQ(NPC_F_PVM_MSG_BuildThumbData(&msg, kVendor, id, 9, pic, sizeof pic), 1);
      dev().emit(msg);
      break;
    }
  }
  mustHappen(eventually([&] { return r.done.load(); }, 10000), "the callback's return");

  EXPECT_EQ(r.stopRet.load(), NPC_D_MPI_MON_ERROR_CALL_FAIL);
  EXPECT_NE(r.stopText.find("[-7]"), std::string::npos) << r.stopText;
  EXPECT_EQ(r.callRet.load(), NPC_D_NXTP_SYN_CALL_NOT_ALLOWED);
  EXPECT_EQ(r.sendRet.load(), 0);
  EXPECT_TRUE(r.pullWasNull.load());
  EXPECT_TRUE(log.contains("not allowed on the engine thread")) << "a refusal is logged";

  // Nothing froze: another thread's calls go through, and the camera is still playing.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), NPC_D_MPI_MON_CAMERA_PLAY_STATE_PLAYING);
  std::atomic<int> stopped{-1};
  std::thread other([&] { stopped = cam->NPC_F_MPI_MON_Camera_Stop(kCallTimeoutMs); });
  mustHappen(eventually([&] { return stopped.load() != -1; }, 10000), "a Stop from another thread");
  other.join();
  EXPECT_EQ(stopped.load(), 0) << lastError();
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CameraReentryTest,
                         ::testing::Values(ReentryCase{"Media", Kind::Media}, ReentryCase{"Alarm", Kind::Alarm},
                                           ReentryCase{"PassThrough", Kind::PassThrough},
                                           ReentryCase{"Thumb", Kind::Thumb}),
                         [](const ::testing::TestParamInfo<ReentryCase>& i) { return std::string(i.param.name); });

// The refusal text in both languages sits beside the other call failures.
TEST(CallLayerTexts, NotAllowedHereHasItsTextInBothLanguages) {
  char en[256], zh[256];
  ASSERT_EQ(NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(1, "Stop", NPC_D_NXTP_SYN_CALL_NOT_ALLOWED, en, sizeof en), 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(0, "Stop", NPC_D_NXTP_SYN_CALL_NOT_ALLOWED, zh, sizeof zh), 1);
  EXPECT_STRNE(strstr(en, "]"), "]Other error.");
  EXPECT_EQ(std::string(zh).find("其它错误"), std::string::npos);
}

// --- Teardown while application threads pull --------------------------------------------------

namespace {

struct ListCase {
  const char* name;
  int which;  // 0 frame list, 1 alarm list, 2 pass-through list
};

class ListReleaseTest : public ::testing::TestWithParam<ListCase> {};

}  // namespace

// Releasing a list while a reader waits in it wakes the reader, which gets null at once, and
// frees the list only after the reader has left (ASan sees any use of the freed lock).
TEST_P(ListReleaseTest, ReleaseWakesTheWaitingReaderAndFreesAfterIt) {
  for (int round = 0; round < 50; ++round) {
    NPC_H_VPI_TOOLS_MFL frames = nullptr;
    NPC_H_VPI_TOOLS_AL items = nullptr;
    switch (GetParam().which) {
      case 0:
        frames = NPC_F_VPI_TOOLS_MFL_CreateFrameList(16);
        break;
      case 1:
        items = NPC_F_VPI_TOOLS_AL_CreateAlarmList(16);
        break;
      default:
        items = NPC_F_VPI_TOOLS_AL_CreateP2pPortList(16);
        break;
    }
    std::atomic<int> state{0};  // 1 about to wait, 2 returned null, 3 returned an item
    std::thread reader([&] {
      state = 1;
      void* got = nullptr;
      switch (GetParam().which) {
        case 0:
          got = NPC_F_VPI_TOOLS_MFL_GetFrameData(frames, 60000);
          break;
        case 1:
          got = NPC_F_VPI_TOOLS_AL_GetAlarmData(items, 60000);
          break;
        default:
          got = NPC_F_VPI_TOOLS_AL_GetP2pPortData(items, 60000);
          break;
      }
      state = got ? 3 : 2;
    });
    // The reader must be inside its wait: no call may start on a list once its release began.
    mustHappen(eventually([&] {
                 return (frames ? NPC_F_VPI_TOOLS_MFL_GetWaitingReaderNum(frames)
                                : NPC_F_VPI_TOOLS_AL_GetWaitingReaderNum(items)) == 1;
               }, 10000),
               "the reader's wait");
    const auto t0 = std::chrono::steady_clock::now();
    if (frames) NPC_F_VPI_TOOLS_MFL_ReleaseFrameList(frames);
    if (GetParam().which == 1) NPC_F_VPI_TOOLS_AL_ReleaseAlarmList(items);
    if (GetParam().which == 2) NPC_F_VPI_TOOLS_AL_ReleaseP2pPortList(items);
    mustHappen(eventually([&] { return state.load() >= 2; }, 10000), "the reader's wake-up");
    reader.join();
    EXPECT_EQ(state.load(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListReleaseTest,
                         ::testing::Values(ListCase{"Frames", 0}, ListCase{"Alarms", 1}, ListCase{"PassThrough", 2}),
                         [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

// Destroying a playing camera while three application threads wait in its frame, alarm and
// pass-through pulls: each pull returns null at once and nothing is freed under them. Repeated
// create/connect/play/destroy cycles while frames flow.
TEST_F(CameraTest, DestroyWhileThreadsPullWakesThemAndFreesNothingUnderThem) {
  start();
  cam.reset();
  constexpr int kCycles = 200;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    cam = makeCamera(1, kCallTimeoutMs);
    connectAndPlay();
    std::atomic<int> returned{0};
    std::atomic<int> frames{0};
    TestCamera* c = cam.get();
    std::thread framePuller([&] {
      // The first frame, then a second wait that the next frame or the destruction ends; the
      // camera is not touched after that.
      NPC_S_MPI_MON_MEDIA_FRAME* f = c->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(60000);
      EXPECT_NE(f, nullptr);
      c->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      frames++;
      NPC_F_VPI_TOOLS_MFL_ReleaseFrame(c->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(60000));
      returned++;
    });
    std::thread alarmPuller([&] {
      EXPECT_EQ(c->NPC_F_MPI_MON_Camera_GetAlarmInfo(60000), nullptr);
      returned++;
    });
    std::thread dataPuller([&] {
      EXPECT_EQ(c->NPC_F_MPI_MON_Camera_GetP2pPortData(60000), nullptr);
      returned++;
    });
    sendFrame(0, cycle, {0, 0, 0, 1, 0x65});
    mustHappen(eventually([&] { return frames.load() >= 1 && c->NPC_F_MPI_MON_Camera_PR_GetPullerNum() == 3; },
                          10000),
               "three pullers inside");
    sendFrame(0, cycle + 1, {0, 0, 0, 1, 0x41});  // frames keep coming while the camera goes
    cam.reset();
    mustHappen(eventually([&] { return returned.load() == 3; }, 10000), "the pullers' return");
    framePuller.join();
    alarmPuller.join();
    dataPuller.join();
  }
}
