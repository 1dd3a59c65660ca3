// The direct camera against the media-service simulator (sim/media_service.py) on loopback:
// connect results in both languages and the second address; live view by play index with the
// frames compared to the committed vector, media selection and the list caps; the first-frame and
// media time-outs under the fake clock with the Stop and Disconnect state rules; every request's
// codes, texts and wire fields; malformed pushes and answers; the download reassembled across
// fetch answers cut at any byte, with refused record lengths; talk audio; recovery after a
// service restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/nspb_camera.h"
#include "camera/nspb_wire.h"
#include "live_vectors.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::closedPort;
using korven_test::eventually;
using korven_test::FakeClock;
using korven_test::LogCapture;
using korven_test::SimProcess;

// Runs the direct camera class against the simulated media service and checks both sides of the
// link: the codes and texts the camera returns and stores, and the event lines the simulator
// prints for what it read. The DirectCamera fixture starts the simulator on a free port and builds
// cameras pointed at it. It steers the service with one-line JSON commands: reset, scripted
// replies for a function number, frame on/off, restart, raw pushes and download layouts. The
// helpers then pull, release and compare frames or wait for a given event line. Most tests follow
// one order: start the simulator, connect, script the service's next answers, call the camera,
// then read the stored error and the simulator's lines.
constexpr const char* kUser = "admin";
constexpr const char* kPwd = "pw-9";

// Writes n bytes as lowercase hex, two digits per byte with the high nibble first, so 0x5A becomes
// "5a". It is used both to pass binary bodies inside the JSON push command and to rebuild the
// simulator's TALKDATA line for comparison.
std::string hex(const void* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Holds one simulator process and at most one camera at a time. cam is declared after sim, so on
// teardown the camera is destroyed before the simulator process is.
class DirectCamera : public ::testing::Test {
 protected:
  // The next frame of a download: a fetch that completes no record gives null, so the caller
  // asks again (at most maxCalls times).
  NPC_S_MPI_MON_MEDIA_FRAME* nextDownFrame(uint32_t id, int maxCalls = 20000) {
    // A null from the fetch can mean either that the answer held only part of a record or that the
    // fetch failed. The stored error code tells the two apart.
    for (int i = 0; i < maxCalls; ++i) {
      if (NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0)) return f;
      int code = 0;
      lastError(&code);
      // A non-zero stored code means the fetch failed, so asking again would only repeat the
      // failure. Code 0 means the answer simply completed no record yet.
      if (code != 0) return nullptr;
    }
    // After maxCalls fruitless fetches the caller gets null, which its ASSERT_NE reports together
    // with the last error.
    return nullptr;
  }
  void startSim(std::vector<std::string> extra = {}) {
    // Port 0 lets the simulator pick a free port, which sim->port() reads back. The user and
    // password here are the ones the service accepts, so cameras from makeCamera log in unless
    // given other credentials.
    std::vector<std::string> args = {"--port", "0", "--user", kUser, "--password", kPwd};
    args.insert(args.end(), extra.begin(), extra.end());
    // Extra switches such as --rate max or --quiet are appended after the fixed ones.
    sim = std::make_unique<SimProcess>("sim.media_service", args);
    ASSERT_TRUE(sim->ok());
  }
  std::unique_ptr<NPC_C_VPI_NSPB_Camera> makeCamera(int language = 1, const char* user = kUser,
                                                    const char* pwd = kPwd, const char* addr2 = "",
                                                    unsigned short port2 = 0, unsigned short port = 0) {
    // A port of 0 means the simulator's port, so a test can pass closedPort() to make the first
    // address refuse. In the English/Chinese texts below, language 1 is English and 0 is Chinese.
    // The trailing 15 is the media time-out that the time-out test counts in seconds.
    auto c = std::make_unique<NPC_C_VPI_NSPB_Camera>("127.0.0.1", port ? port : sim->port(), addr2, port2, language,
                                                     3000, 15);
    // The camera id set here comes back in alarms as tAlarmHead.DeviceID ("cam-direct").
    snprintf(c->sCameraId, sizeof c->sCameraId, "cam-direct");
    c->dwVendorId = 1009;
    // The connect text carries the credentials. The tests check that the password never reaches
    // the log.
    snprintf(c->sConnParam, sizeof c->sConnParam, "DevUserName=%s,DevUserPwd=%s", user, pwd);
    return c;
  }
  void connect(int language = 1) {
    // Replaces any earlier camera, which is destroyed first. On failure the stored error text is
    // printed with the assertion.
    cam = makeCamera(language);
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0) << lastError();
  }
  std::string lastError(int* code = nullptr, NPC_C_VPI_NSPB_Camera* c = nullptr) {
    char text[512];
    // The returned value is the stored error code; the text goes into the 512-byte buffer. With no
    // camera given, the fixture's cam is read.
    const int got = (c ? c : cam.get())->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    if (code) *code = got;
    return text;
  }
  bool cmd(const std::string& line) { return sim->command(line); }
  // The next line of an event kind after line index from.
  std::string event(const std::string& prefix, size_t from = 0, int ms = 5000) {
    std::string line;
    // A time-out gives an empty string, so tests check the result with empty().
    return sim->waitFor(prefix, ms, &line, from) ? line : std::string();
  }
  // Pulls frames (up to ms) until n frames of a media type came; returns them in order.
  std::vector<NPC_S_MPI_MON_MEDIA_FRAME*> pull(int type, size_t n, int ms = 10000) {
    std::vector<NPC_S_MPI_MON_MEDIA_FRAME*> out;
    eventually(
        [&] {
          // Each wait is 20 ms, and the inner loop drains everything queued before eventually
          // checks again. Frames of another type, or beyond the n wanted, are released at once so
          // none are held.
          while (NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(20)) {
            if (f->tFrameHead.iMediaType == type && out.size() < n)
              out.push_back(f);
            else
              cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
          }
          // The result may hold fewer than n frames if ms ran out, so callers assert the size.
          return out.size() >= n;
        },
        ms);
    return out;
  }
  void release(std::vector<NPC_S_MPI_MON_MEDIA_FRAME*>& frames) {
    // Every pulled frame has to go back through ReleaseFrameData. The vector is cleared so it can
    // be reused for the next pull.
    for (auto* f : frames) cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    frames.clear();
  }

  // The simulator child process; its port and event lines are read through this object.
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<NPC_C_VPI_NSPB_Camera> cam;
};

// --- Connect ----------------------------------------------------------------------------------------

TEST_F(DirectCamera, ConnectResultsInBothLanguages) {
  startSim();
  // One connect outcome per row. The script is spliced into a reply command for function 262145,
  // which is 0x40001, the connect request.
  struct Case {
    const char* name;
    const char* user;
    const char* pwd;
    const char* script;  // reply to 0x40001, or null
    int code;
    const char* en;
    const char* cn;
  };
  // The scripted results map to camera codes: 5 gives 103, 33 gives 113, and any other value, such
  // as 9, gives 7 with the raw value in the text. A cut answer gives 19, and a closed connection
  // gives 6 with the call-failure text.
  const Case cases[] = {
      {"success", kUser, kPwd, nullptr, 0, "", ""},
      {"user", "nobody", kPwd, nullptr, 101, "Connect camera fail, userid error.", "连接设备失败，原因：用户名错误."},
      {"password", kUser, "wrong", nullptr, 102, "Connect camera fail, pwd error.", "连接设备失败，原因：密码错误."},
      {"either", kUser, kPwd, "\"result\": 5", 103, "Connect camera fail, user or pwd error.",
       "连接设备失败，原因：用户名或密码错误."},
      {"logged", kUser, kPwd, "\"result\": 33", 113, "Connect camera fail, Account has been logged.",
       "连接设备失败，原因：帐号已被其它客户端登录."},
      {"other", kUser, kPwd, "\"result\": 9", 7, "Connect camera fail, ret is 9.", "连接设备失败，原因：9."},
      {"short answer", kUser, kPwd, "\"short\": 1060", 19, "Connect camera: resp msg format error.",
       "连接设备：返回应答消息格式错误."},
      {"closed", kUser, kPwd, "\"action\": \"close\"", 6, "Connect camera call fail, [-5]Wait timeout.",
       "连接设备调用失败, [-5]等待应答超时."},
  };
  // Every row runs twice, English (1) first, then Chinese (0).
  for (int lang : {1, 0}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (lang ? " en" : " cn"));
      // Each case starts from a reset and then adds at most its own scripted reply, so one row's
      // script cannot shape the next row.
      ASSERT_TRUE(cmd("{\"cmd\": \"reset\"}"));
      if (k.script) {
        ASSERT_TRUE(cmd(std::string("{\"cmd\": \"reply\", \"func\": 262145, ") + k.script + "}"));
      }
      // The capture is created per case, so the password check on the last line of the loop body
      // only sees this connect's log.
      LogCapture log;
      auto c = makeCamera(lang, k.user, k.pwd);
      EXPECT_EQ(c->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), k.code);
      int code = -1;
      const std::string text = lastError(&code, c.get());
      if (k.code == 0) {
        // Only success moves the camera to CONNECTED. Every failing row leaves it IDLE, so a later
        // Connect is not answered with 105.
        EXPECT_EQ(c->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
        EXPECT_TRUE(log.contains(lang ? "Connect camera success!" : "连接设备成功!"));
        // A second connect changes nothing.
        EXPECT_EQ(c->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 105);
        EXPECT_EQ(lastError(nullptr, c.get()), lang ? "Connected." : "连接成功.");
      } else {
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(text, lang ? k.en : k.cn);
        // A failed connect must leave the state IDLE, otherwise the next Connect would not be
        // attempted.
        EXPECT_EQ(c->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_IDLE);
      }
      EXPECT_FALSE(log.contains(kPwd));
    }
  }
  // The request: camera id, vendor and connect text at their offsets, as the simulator read them.
  EXPECT_FALSE(event("CONNECT admin 0").empty());
}

TEST_F(DirectCamera, SecondAddressOnlyWhenTheFirstRefuses) {
  startSim();
  // First refused: the second is tried.
  auto c = makeCamera(1, kUser, kPwd, "127.0.0.1", sim->port(), closedPort());
  EXPECT_EQ(c->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0) << lastError(nullptr, c.get());
  c.reset();
  // Both refused: 2, state 0; no second address: the same.
  auto d = makeCamera(0, kUser, kPwd, "127.0.0.1", closedPort(), closedPort());
  EXPECT_EQ(d->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 2);
  EXPECT_EQ(lastError(nullptr, d.get()), "连接设备失败.");
  EXPECT_EQ(d->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_IDLE);
  // The first reachable: the second (a refusing port) is never needed.
  auto e = makeCamera(1, kUser, kPwd, "127.0.0.1", closedPort());
  EXPECT_EQ(e->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0);
}

// --- Live view -------------------------------------------------------------------------------------

TEST_F(DirectCamera, PlayIndexSelectsKindsAndFramesEqualTheVector) {
  startSim();
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  ASSERT_GE(units.size(), 30u);
  // What each play index should deliver: 0 gives video and audio, 1 video only, 2 audio only.
  struct Case {
    int index;
    bool video, audio;
  };
  for (const Case& k : {Case{0, true, true}, Case{1, true, false}, Case{2, false, true}}) {
    SCOPED_TRACE(k.index);
    // A fresh camera per index, because the previous iteration destroyed its camera after Stop.
    connect();
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, k.index, 0), 0) << lastError();
    // A second Play on the same camera is refused with 108 while the first is still playing.
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, k.index, 0), 108);
    EXPECT_EQ(lastError(), "Realplay fail, playing.");
    // Media type 0 is video and 1 is audio in the frame head. The audio-only index is checked by
    // pulling audio.
    std::vector<NPC_S_MPI_MON_MEDIA_FRAME*> got = pull(k.video ? 0 : 1, 8);
    ASSERT_EQ(got.size(), 8u);
    if (k.video) {
      for (size_t i = 0; i < got.size(); ++i) {
        // The first eight video frames must match the committed access units in order: length,
        // bytes, and key-frame flag, with iVideoFrameType 1 for a key frame.
        ASSERT_EQ(static_cast<size_t>(got[i]->iFrameDataLen), units[i].bytes.size()) << i;
        EXPECT_EQ(memcmp(got[i]->pFrameData, units[i].bytes.data(), units[i].bytes.size()), 0) << i;
        EXPECT_EQ(got[i]->tFrameHead.iVideoFrameType == 1, units[i].key) << i;
      }
    }
    release(got);
    // Let more arrive, then check that no unwanted kind was stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!k.audio) {
      EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(2), 0);
    }
    if (!k.video) {
      EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(1), 0);
    }
    if (k.index == 1) {
      // Audio turned on by stream control.
      EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CtrlMediaStream(1, 1), 0) << lastError();
      EXPECT_FALSE(event("CTRL 1 1").empty());
      got = pull(1, 3);
      EXPECT_EQ(got.size(), 3u);
      release(got);
    }
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(0), 0) << lastError();
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), 0);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
    cam.reset();
  }
}

TEST_F(DirectCamera, ListCapsHoldVideoAt300AndAudioAt600) {
  // At max rate with no reader, both lists fill quickly. --quiet keeps the simulator from printing
  // event lines for the flood.
  startSim({"--rate", "max", "--quiet"});
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  // Audio fills more slowly than its cap allows the wait, so the test waits for audio at 600 and
  // then checks video at 300. The extra 100 ms sleep shows that neither list grows past its cap.
  EXPECT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(2) == 600; }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(1), 300);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(2), 600);
}

TEST_F(DirectCamera, CtrlMediaStreamChecksArgumentsAndPlay) {
  startSim();
  connect();
  // Stream kind 2 is outside the accepted range: the call returns 12 but stores 107 with the
  // parameter text.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CtrlMediaStream(2, 0), 12);
  int code = 0;
  EXPECT_EQ(lastError(&code), "Controlling the flow of media failure, reason: incoming parameters error.");
  EXPECT_EQ(code, 107);
  LogCapture log;
  // With nothing playing, the call succeeds and only logs. No CTRL line reaches the simulator.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CtrlMediaStream(1, 0), 0);
  EXPECT_TRUE(log.contains("Not playing!"));
  EXPECT_EQ(sim->count("CTRL "), 0u);
}

// --- Time-outs and session rules ------------------------------------------------------------------

TEST_F(DirectCamera, FirstFrameAndMediaTimeOutsThenStopRecovers) {
  // The fake clock moves the camera's time-outs. Each advance is followed by a real sleep so the
  // camera's worker has time to notice.
  FakeClock clock;
  startSim();
  connect();
  // Frames are turned off so that no first frame ever arrives. The command is sent again after
  // Play.
  ASSERT_TRUE(cmd("{\"cmd\": \"frames\", \"n\": 0}"));
  LogCapture log;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 1, 0), 0);
  ASSERT_TRUE(cmd("{\"cmd\": \"frames\", \"n\": 0}"));
  // At 58 s the camera is still connected, and at 61 s it has dropped with cause 6. So the
  // first-frame time-out lies between 58 s and 61 s, independent of the 15 s media time-out.
  clock.advance(58000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED; }));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDisconnectCause(), 6);
  // The time-out also ends playing, so the play state reads 0.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), 0);
  EXPECT_TRUE(log.contains("Long time did not receive the media data!"));
  // Stop answers "not connected" but takes the session back to 2: the link is still up.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(0), 107);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);

  // A time-out followed by a lost link: Stop no longer brings the session back.
  {
    auto other = makeCamera();
    // A second camera on the same service shows that once a lost link (cause 1) follows the
    // time-out, Stop leaves the state DISCONNECTED.
    ASSERT_EQ(other->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0);
    ASSERT_EQ(other->NPC_F_MPI_MON_Camera_Play(0, 1, 0), 0);
    clock.advance(61000);
    ASSERT_TRUE(eventually([&] { return other->NPC_F_MPI_MON_Camera_GetDisconnectCause() == 6; }));
    // Restarting the service drops every connection to it, including the fixture's cam. That is
    // why cam is reconnected before the media time-out part.
    ASSERT_TRUE(cmd("{\"cmd\": \"restart\"}"));
    ASSERT_TRUE(eventually([&] { return other->NPC_F_MPI_MON_Camera_GetDisconnectCause() == 1; }));
    EXPECT_EQ(other->NPC_F_MPI_MON_Camera_Stop(0), 107);
    EXPECT_EQ(other->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED);
    // The restart dropped the first camera's link too; its worker may see that after the other's.
    ASSERT_TRUE(eventually([&] {
      return cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED &&
             cam->NPC_F_MPI_MON_Camera_GetDisconnectCause() == 1;
    }));
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0);
  }

  // After the first frame the media time-out (15 s here) counts.
  ASSERT_TRUE(cmd("{\"cmd\": \"frames\", \"n\": -1}"));
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 1, 0), 0) << lastError();
  {
    auto got = pull(0, 2);
    ASSERT_EQ(got.size(), 2u);
    release(got);
  }
  // Frames stop after the first two. The short sleep lets frames already on the way land before
  // fake time moves.
  ASSERT_TRUE(cmd("{\"cmd\": \"frames\", \"n\": 0}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 13 s is under the 15 s media time-out, so the camera stays connected. The next 3 s bring it to
  // 16 s, past the limit, and cause 6 follows.
  clock.advance(13000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED; }));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDisconnectCause(), 6);
}

TEST_F(DirectCamera, StopKeepsIdleAndLostSessionsAsTheyAre) {
  startSim();
  // The camera is built but never connected, so it starts IDLE.
  cam = makeCamera();
  // From state 0 Stop must not claim a connection (Connect would then answer 105 for ever).
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(0), 107);
  EXPECT_EQ(lastError(), "Stop play no connect camera.");
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_IDLE);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0);
  // Connected but not playing: Stop returns 109 and does not change the state.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(0), 109);
  EXPECT_EQ(lastError(), "Stop play fail, no play.");
  // After a lost link (cause 1) Stop must not claim the dead link is up.
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  LogCapture log;
  // Restarting the service drops the link while playing. The camera must report cause 1, clear the
  // play state and log Disconnected!.
  ASSERT_TRUE(cmd("{\"cmd\": \"restart\"}"));
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED; }));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDisconnectCause(), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), 0);
  EXPECT_TRUE(log.contains("Disconnected!"));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(0), 107);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED);
}

TEST_F(DirectCamera, RestartMidStreamThenConnectAndPlayBringFramesBack) {
  startSim();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  // An alarm is pushed and alarm reporting turned on, so the old session holds an alarm flag as
  // well as frames.
  ASSERT_TRUE(cmd("{\"cmd\": \"alarm\", \"type\": 1, \"text\": \"x\"}"));
  ASSERT_TRUE(cam->NPC_F_MPI_MON_Camera_StartGetAlarmInfo());
  {
    auto got = pull(0, 3);
    ASSERT_EQ(got.size(), 3u);
    release(got);
  }
  ASSERT_TRUE(cmd("{\"cmd\": \"restart\"}"));
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED; }));
  // A dropped session refuses Play with 107 until Connect is called again.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 107);
  // A fresh session: nothing of the old one (play, alarm flag, frames) is left.
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0) << lastError();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CheckAlarmState(), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetAlarmInfo(0), nullptr);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0) << lastError();
  auto got = pull(0, 3);
  EXPECT_EQ(got.size(), 3u);
  release(got);
  // Disconnect and connect again: Play works (no 108 from the old play state).
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetPlayState(), 0);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0) << lastError();
}

// --- Operations ------------------------------------------------------------------------------------

// Each request-sending operation: not connected, a non-zero result, a call failure, success
// (with the request's fields as the simulator read them).
TEST_F(DirectCamera, OperationsCodesTextsAndRequests) {
  startSim();
  // A file record is needed by the playback row; only its name is filled in.
  NPC_S_MPI_MON_REC_FILE file{};
  snprintf(file.sFileName, sizeof file.sFileName, "rec_1.h264");
  struct Case {
    const char* name;
    int func;
    std::function<int(NPC_C_VPI_NSPB_Camera&)> run;  // the result code of the operation
    int okCode, failCode;  // returned on success / on failure (for the 1-or-0 and 0-or-1 operations)
    const char* noConnect;                           // last error text when not connected
    const char* failText;                            // result 5
    const char* event;                               // the simulator's reading on success
    bool needsPlay;
  };
  const Case cases[] = {
      {"ptz", 0x40008, [](auto& c) { return c.NPC_F_MPI_MON_Camera_PtzControl(21, 2, 3, 4, 0); }, 0, 7,
       "Ptz control no connect camera.", "Ptz control fail, ret is 5.", "PTZ 21 2 3 4", false},
      {"record", 0x40009, [](auto& c) { return c.NPC_F_MPI_MON_Camera_StartRecord(); }, 0, 7,
       "Start record no connect camera.", "Start record fail, ret is 5.", "RECORD 1", false},
      {"alarm", 0x4000F, [](auto& c) { return c.NPC_F_MPI_MON_Camera_StartGetAlarmInfo(); }, 1, 0,
       "Start get alarm info no connect camera.", "Start get alarm info fail, ret is 5.", "ALARMCTRL 1", false},
      {"password", 0x40014, [](auto& c) { return c.NPC_F_MPI_MON_Camera_ModifyDevPwd("admin", kPwd, kPwd); },
       0, 1, "Modify the device password no connect camera.", "Modify the device password fail, ret is 5.",
       "PWD admin", false},
      {"download", 0x40011,
       [](auto& c) {
         uint32_t id = 0;
         return c.NPC_F_MPI_MON_Camera_RecFile_StartDown("rec_1.h264", 0, nullptr, nullptr, &id);
       },
       1, 0, "Start download file info no connect camera.", "Start download file fail, ret is 5.", "DOWN rec_1.h264",
       false},
      {"playback", 0x4000C, [&](auto& c) { return c.NPC_F_MPI_MON_Camera_StartPlayFile(&file, 1); }, 0, 7,
       "Backplay no connect camera.", "Backplay fail, ret is 5.", "PLAYFILE rec_1.h264 1", false},
      {"talk", 0x40006, [](auto& c) { return c.NPC_F_MPI_MON_Camera_StartTalk(2, 8, 8000, 0); }, 0, 7,
       "Start a voice intercom failure, reason: not connecting device.", "Start a voice intercom fail, ret is 5.",
       "TALK 2 8 8000 1", true},
      {"play control", 0x4000E, [](auto& c) { return c.NPC_F_MPI_MON_Camera_PlayControl(1, 0); }, 0, 7,
       "Play control no connect camera.", "Play control fail, ret is 5.", "PBCTRL 1 0", true},
  };
  // Each row runs four phases: unconnected, scripted result 5, scripted close, then a fresh
  // connection that succeeds.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(cmd("{\"cmd\": \"reset\"}"));
    cam = makeCamera();
    int code = 0;
    // Operations returning a camera code return the stored one; the others their failure value.
    const bool codes = k.failCode == 7;
    // Unconnected, code-returning operations give 107. The others give their plain failure value,
    // but every operation stores code 107 and its own text.
    EXPECT_EQ(k.run(*cam), codes ? 107 : k.failCode);
    EXPECT_EQ(lastError(&code), k.noConnect);
    EXPECT_EQ(code, 107);
    connect();
    // Talk and play control need a live view before they send anything, so Play runs first for
    // them.
    if (k.needsPlay) {
      ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
    }
    // The number is spliced into the JSON as decimal, as the simulator's func field expects.
    ASSERT_TRUE(cmd("{\"cmd\": \"reply\", \"func\": " + std::to_string(k.func) + ", \"result\": 5}"));
    EXPECT_EQ(k.run(*cam), k.failCode);
    EXPECT_EQ(lastError(&code), k.failText);
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(cmd("{\"cmd\": \"reply\", \"func\": " + std::to_string(k.func) + ", \"action\": \"close\"}"));
    // A closed connection is a call failure: code-returning operations return 6, and every
    // operation stores code 6 with a text containing " call fail, [-".
    EXPECT_EQ(k.run(*cam), codes ? 6 : k.failCode);
    EXPECT_NE(lastError(&code).find(" call fail, [-"), std::string::npos) << lastError();
    EXPECT_EQ(code, 6);
    // The close left the camera without a link, so the script is reset and a new camera connects
    // for the success phase.
    ASSERT_TRUE(cmd("{\"cmd\": \"reset\"}"));
    cam.reset();
    connect();
    if (k.needsPlay) {
      ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
    }
    // Events are only searched after this index, so a line from an earlier phase cannot satisfy
    // the success check.
    const size_t from = sim->lines().size();
    LogCapture log;
    // The success return is checked first, then that the simulator read the expected fields, such
    // as PTZ 21 2 3 4 or DOWN rec_1.h264.
    EXPECT_EQ(k.run(*cam), k.okCode) << lastError();
    EXPECT_FALSE(event(k.event, from).empty()) << k.event;
    EXPECT_FALSE(log.contains(kPwd));
    cam.reset();
  }
}

TEST_F(DirectCamera, FlagOperationsAndShortAnswers) {
  startSim();
  connect();
  LogCapture log;
  // The record flag goes to 1 after a successful start.
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartRecord(), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_CheckRecordState(), 1);
  // Recording already: nothing is sent.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartRecord(), 0);
  EXPECT_TRUE(log.contains("Current recording!"));
  // The first stop sends RECORD 0; the second only logs Current no record! and sends nothing.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StopRecord(), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StopRecord(), 0);
  EXPECT_TRUE(log.contains("Current no record!"));
  // The simulator's event lines may come after its answers, but in the order of the requests:
  // once the one stop is seen, a second start would have been seen too.
  ASSERT_TRUE(eventually([&] { return sim->count("RECORD 0") >= 1; }));
  EXPECT_EQ(sim->count("RECORD 1"), 1u);
  EXPECT_EQ(sim->count("RECORD 0"), 1u);
  // Alarm reporting was never started, so stopping it returns 1 and only logs.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StopGetAlarmInfo(), 1);
  EXPECT_TRUE(log.contains("Current alarm is closed!"));

  // Answers too short for the field read: 19 with the format text; nothing is kept.
  ASSERT_TRUE(cmd("{\"cmd\": \"reply\", \"func\": 262161, \"short\": 135}"));
  uint32_t id = 0;
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("f", 0, nullptr, nullptr, &id), 0);
  int code = 0;
  EXPECT_EQ(lastError(&code), "Start download file: resp msg format error.");
  EXPECT_EQ(code, 19);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  // 262150 is 0x40006, the talk start. A 167-byte answer gives 19 and leaves the talk flag at 0.
  ASSERT_TRUE(cmd("{\"cmd\": \"reply\", \"func\": 262150, \"short\": 167}"));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalk(2, 8, 8000, 0), 19);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetTalkFlag(), 0);
  // Talk needs a live view.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Stop(0), 0);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalk(2, 8, 8000, 0), 107);
  EXPECT_EQ(lastError(), "Start a voice intercom failure, reason: No open Preview.");
  // Index checks return 12 and store 107.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 3, 0), 12);
  EXPECT_EQ(lastError(&code), "Start real-time preview failed, reason: incoming parameters error.");
  EXPECT_EQ(code, 107);
  // Stubs.
  int mode = 0;
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode), 0);
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_PlayBackSpeedControl(1, 1), -1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_QueryChannelStreamNo(nullptr, nullptr), 9);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_FileList_MoveFirst(nullptr), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_DevReboot(), 0);
}

// Every request the camera sends, answered one byte short of the last field the camera reads
// there: 19 with the row's format text and no state changed. A request whose answer is only its
// result takes an empty body as success.
TEST_F(DirectCamera, ShortAnswersForEveryRequest) {
  startSim();
  NPC_S_MPI_MON_REC_FILE file{};
  snprintf(file.sFileName, sizeof file.sFileName, "rec_1.h264");
  // The search window covers one whole day, from 00:00:00 to 23:59:59.
  NPC_S_TD_DATE_TIME b{2026, 12, 14, 0, 0, 0, 0}, e{2026, 12, 14, 23, 59, 59, 0};
  using Cam = NPC_C_VPI_NSPB_Camera;
  uint32_t down = 0;  // the download the setup started, if any
  // Rows whose request needs a live view use this as their setup. The ASSERT only leaves the
  // lambda, which the loop checks with HasFatalFailure.
  auto play = [](Cam& c) { ASSERT_EQ(c.NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0); };
  auto startDown = [&](Cam& c) {
    // The scripted download sends two frames in fetch answers of up to 65536 bytes; the id goes
    // into down for the run and checks.
    ASSERT_TRUE(cmd("{\"cmd\": \"download\", \"cut\": 65536, \"frames\": 2}"));
    ASSERT_EQ(c.NPC_F_MPI_MON_Camera_RecFile_StartDown("rec_0.h264", 0, nullptr, nullptr, &down), 1);
  };
  struct Case {
    const char* name;
    int func;
    int shortLen;                          // the answer body is cut to this many bytes
    std::function<void(Cam&)> setup;       // on a connected camera (null: none)
    std::function<int(Cam&)> run;
    int want;                              // what run returns
    const char* formatText;                // the stored text with code 19, or null for success
    std::function<void(Cam&)> unchanged;   // checks the state the short answer must not touch
  };
  const Case cases[] = {
      {"connect", 0x40001, 1063, nullptr, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0); },
       19, "Connect camera: resp msg format error.",
       [](Cam& c) { EXPECT_EQ(c.NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_IDLE); }},
      {"play", 0x40005, 0, nullptr, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_Play(0, 0, 0); }, 0, nullptr, nullptr},
      {"talk", 0x40006, 167, play, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_StartTalk(2, 8, 8000, 0); }, 19,
       "Start a voice intercom: resp msg format error.",
       [](Cam& c) { EXPECT_EQ(c.NPC_F_MPI_MON_Camera_GetTalkFlag(), 0); }},
      {"stop", 0x40007, 0, play, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_Stop(0); }, 0, nullptr, nullptr},
      {"stop talk", 0x40007, 0,
       [&](Cam& c) {
         play(c);
         ASSERT_EQ(c.NPC_F_MPI_MON_Camera_StartTalk(2, 8, 8000, 0), 0);
       },
       [](Cam& c) {
         // StopTalk returns nothing, so the talk flag is the row's result: 0 shows the empty
         // answer still ended the talk.
         c.NPC_F_MPI_MON_Camera_StopTalk();
         return c.NPC_F_MPI_MON_Camera_GetTalkFlag();
       },
       0, nullptr, nullptr},
      {"ptz", 0x40008, 0, nullptr, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_PtzControl(1, 2, 3, 4, 0); }, 0,
       nullptr, nullptr},
      {"start record", 0x40009, 0, nullptr, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_StartRecord(); }, 0, nullptr,
       nullptr},
      {"stop record", 0x4000A, 0, [](Cam& c) { ASSERT_EQ(c.NPC_F_MPI_MON_Camera_StartRecord(), 0); },
       [](Cam& c) { return c.NPC_F_MPI_MON_Camera_StopRecord(); }, 0, nullptr, nullptr},
      {"search", 0x4000B, 35, nullptr,
       [&](Cam& c) {
         // A short search answer gives a null list, so the row returns 0 but still expects the
         // format text and code 19.
         NPC_H_MPI_MON_RESULT_LIST l = c.NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 1);
         if (l) c.NPC_F_MPI_MON_Camera_SearchColl_Release(l);
         return l ? 1 : 0;
       },
       0, "Search record file: resp msg format error.", nullptr},
      {"play file", 0x4000C, 139, nullptr, [&](Cam& c) { return c.NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0); }, 19,
       "Backplay: resp msg format error.",
       [](Cam& c) {
         // A short playback answer must not start playback, so the play state stays STOP and
         // PlayControl is refused with 108.
         EXPECT_EQ(c.NPC_F_MPI_MON_Camera_GetPlayState(), NPC_D_MPI_MON_CAMERA_PLAY_STATE_STOP);
         EXPECT_EQ(c.NPC_F_MPI_MON_Camera_PlayControl(1, 0), 108);
       }},
      {"stop play file", 0x4000D, 0, [&](Cam& c) { ASSERT_EQ(c.NPC_F_MPI_MON_Camera_StartPlayFile(&file, 0), 0); },
       [](Cam& c) { return c.NPC_F_MPI_MON_Camera_Stop(0); }, 0, nullptr, nullptr},
      {"play control", 0x4000E, 0, play, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_PlayControl(1, 0); }, 0, nullptr,
       nullptr},
      {"alarm", 0x4000F, 0, nullptr, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_StartGetAlarmInfo(); }, 1, nullptr,
       nullptr},
      {"media control", 0x40010, 0, play, [](Cam& c) { return c.NPC_F_MPI_MON_Camera_CtrlMediaStream(0, 1); }, 0,
       nullptr, nullptr},
      {"start download", 0x40011, 135, startDown,
       [](Cam& c) {
         uint32_t id = 0;
         return c.NPC_F_MPI_MON_Camera_RecFile_StartDown("rec_1.h264", 0, nullptr, nullptr, &id);
       },
       0, "Start download file: resp msg format error.",
       [&](Cam& c) {
         // The download under way is still the camera's: pulling from it sends a fetch (the
         // service has moved on to the new one, which the camera never took).
         const size_t from = sim->lines().size();
         NPC_S_MPI_MON_MEDIA_FRAME* f = c.NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(down, 0);
         if (f) c.NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
         EXPECT_FALSE(event("REQ " + std::to_string(0x40013) + " ", from).empty());
       }},
      {"stop download", 0x40012, 0, startDown,
       [&](Cam& c) {
         c.NPC_F_MPI_MON_Camera_RecFile_StopDown(down);
         // After StopDown the id is gone, so the next frame request gives null and the row returns
         // 0.
         return c.NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(down, 0) == nullptr ? 0 : 1;
       },
       0, nullptr, nullptr},
      {"fetch", 0x40013, 19, startDown,
       [&](Cam& c) { return c.NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(down, 0) == nullptr ? 0 : 1; }, 0,
       "Gets the file data: resp msg format error.",
       [&](Cam& c) { EXPECT_EQ(c.NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(down), 0); }},
      {"password", 0x40014, 0, nullptr,
       [](Cam& c) { return c.NPC_F_MPI_MON_Camera_ModifyDevPwd("admin", kPwd, kPwd); }, 0, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(cmd("{\"cmd\": \"reset\"}"));
    cam = makeCamera();
    // The connect row is not connected first, because connecting is the call under test.
    if (k.func != 0x40001) {
      ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(3000, nullptr, 0, 0), 0) << lastError();
    }
    if (k.setup) k.setup(*cam);
    // An ASSERT inside a setup lambda only leaves the lambda, so this check stops the test instead
    // of running on a half-built setup.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cmd("{\"cmd\": \"reply\", \"func\": " + std::to_string(k.func) +
                    ", \"short\": " + std::to_string(k.shortLen) + "}"));
    // Taken after setup, so the REQ line found must come from this row's run.
    const size_t from = sim->lines().size();
    EXPECT_EQ(k.run(*cam), k.want);
    // The request did reach the service: the answer, not the send, was short.
    EXPECT_FALSE(event("REQ " + std::to_string(k.func) + " ", from).empty());
    int code = 0;
    const std::string text = lastError(&code);
    if (k.formatText) {
      EXPECT_EQ(code, 19);
      EXPECT_EQ(text, k.formatText);
      // A plain reply for the function is scripted back before the unchanged check runs.
      ASSERT_TRUE(cmd("{\"cmd\": \"reply\", \"func\": " + std::to_string(k.func) + "}"));
      if (k.unchanged) k.unchanged(*cam);
    } else {
      // Rows with no format text must store code 0, including those with an empty answer body.
      EXPECT_EQ(code, 0) << text;
    }
    cam.reset();
  }
}

// --- Talk ------------------------------------------------------------------------------------------

TEST_F(DirectCamera, TalkAudioReachesTheServiceUnchanged) {
  startSim();
  connect();
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  // Talk needs a live view, so Play comes first. The flag then reads 1.
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_StartTalk(2, 8, 8000, 0), 0) << lastError();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetTalkFlag(), 1);
  const std::vector<uint8_t> alaw = korven_test::readSourceFile(korven_test::kLiveAlaw);
  ASSERT_GT(alaw.size(), 3200u);
  // 3200 bytes are sent as ten 320-byte chunks. The first argument, off/8, runs 0, 40, ..., 360.
  const size_t n = 3200;
  for (size_t off = 0; off < n; off += 320)
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(static_cast<int>(off / 8), alaw.data() + off, 320, 1000), 0);
  // Waits until the simulator has logged all ten VOC packets before asking for the collected talk
  // data.
  ASSERT_TRUE(sim->waitCount("VOC ", 10, 5000));
  std::string line;
  const size_t from = sim->lines().size();
  // The talk command makes the simulator print every talk byte it received as hex after TALKDATA.
  // Matching the 3200 source bytes shows they arrived whole and in order.
  ASSERT_TRUE(cmd("{\"cmd\": \"talk\"}"));
  ASSERT_TRUE(sim->waitFor("TALKDATA ", 5000, &line, from));
  EXPECT_EQ(line, "TALKDATA " + hex(alaw.data(), n));
  // Null data and a negative length are both refused with 12.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(0, nullptr, 10, 1000), 12);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(0, alaw.data(), -1, 1000), 12);
  cam->NPC_F_MPI_MON_Camera_StopTalk();
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetTalkFlag(), 0);
  EXPECT_FALSE(event("TALKSTOP 501").empty());
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  // After Disconnect the call returns 10 here and stores Failed sending data..
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SendVocData(0, alaw.data(), 10, 100), 10);
  EXPECT_EQ(lastError(), "Failed sending data.");
}

// --- Pushes ----------------------------------------------------------------------------------------

std::string pushCmd(int func, const std::vector<uint8_t>& body) {
  // Wraps a raw body for the simulator's push command. The body travels as hex inside the JSON
  // string.
  return "{\"cmd\": \"push\", \"func\": " + std::to_string(func) + ", \"body\": \"" + hex(body.data(), body.size()) +
         "\"}";
}

std::vector<uint8_t> mediaBody(int type, int declared, size_t actual) {
  // The body is an 80-byte area followed by actual payload bytes, all filled with 0x5A. The frame
  // head goes at offset 8 and the declared length at offset 76. For example, mediaBody(0, 11, 10)
  // is 90 bytes declaring 11 with only 10 behind it.
  std::vector<uint8_t> b(80 + actual, 0x5A);
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iMediaType = type;
  memcpy(b.data() + 8, &h, sizeof h);
  NPC_F_VPI_NSPB_PutI32(b.data() + 76, declared);
  return b;
}

TEST_F(DirectCamera, MalformedPushesAreDroppedAndTheConnectionStays) {
  startSim();
  connect();
  // Frames are turned off so the only frame that can arrive is the pushed good one.
  ASSERT_TRUE(cmd("{\"cmd\": \"frames\", \"n\": 0}"));
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  LogCapture log;
  // Negative length, a length past the body, a body shorter than its head.
  ASSERT_TRUE(cmd(pushCmd(0x40102, mediaBody(0, -1, 10))));
  ASSERT_TRUE(cmd(pushCmd(0x40102, mediaBody(0, 11, 10))));
  ASSERT_TRUE(cmd(pushCmd(0x40102, std::vector<uint8_t>(79, 0))));
  // An alarm text without its NUL, and one shorter than its head.
  ASSERT_TRUE(cmd("{\"cmd\": \"alarm\", \"type\": 3, \"text\": \"door\", \"nul\": false}"));
  ASSERT_TRUE(cmd(pushCmd(0x40101, std::vector<uint8_t>(12, 0))));
  // Then good ones: a frame with exactly its data, and an alarm.
  ASSERT_TRUE(cmd(pushCmd(0x40102, mediaBody(0, 10, 10))));
  ASSERT_TRUE(cmd("{\"cmd\": \"alarm\", \"type\": 3, \"text\": \"door\"}"));
  // The first frame out is the good push with its 10 bytes; the three bad frames were never
  // queued.
  NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(3000);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->iFrameDataLen, 10);
  cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  NPC_S_MPI_MON_ALARM_DATA* a = cam->NPC_F_MPI_MON_Camera_GetAlarmInfo(3000);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->pAlarmText, "door");
  // The length 5 counts "door" plus the NUL the camera keeps, while the alarm sent without its NUL
  // was dropped.
  EXPECT_EQ(a->iAlarmTextLen, 5);
  EXPECT_EQ(a->tAlarmHead.nAlarmType, 3);
  EXPECT_STREQ(a->tAlarmHead.DeviceID, "cam-direct");
  EXPECT_EQ(a->tAlarmHead.tAlarmTime.iYear, 2026);
  cam->NPC_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
  // Nothing else is queued, so each malformed push was dropped rather than stored.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetAlarmInfo(0), nullptr);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
  EXPECT_EQ(log.count("bad packet"), 5);
  // Dropping bad pushes keeps the connection up, unlike unframable bytes in the next test.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetState(), NPC_D_MPI_MON_CAMERA_STATE_CONNECTED);
}

// Answers and pushes cut into 997-byte pieces still frame; bytes that cannot be framed drop the
// connection: state 3, cause 1.
TEST_F(DirectCamera, SplitPacketsFrameAndGarbageDropsTheConnection) {
  startSim();
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  connect();
  // From here the simulator cuts its answers and pushes into 997-byte pieces, so frames span
  // several reads.
  ASSERT_TRUE(cmd("{\"cmd\": \"mode\", \"split\": 997}"));
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 1, 0), 0) << lastError();
  auto got = pull(0, 3);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Split delivery must not change the frames: length and bytes equal the first three access
    // units.
    ASSERT_EQ(static_cast<size_t>(got[i]->iFrameDataLen), units[i].bytes.size());
    EXPECT_EQ(memcmp(got[i]->pFrameData, units[i].bytes.data(), units[i].bytes.size()), 0);
  }
  release(got);
  // Splitting is turned off and silent mode set before 40 zero bytes (80 hex digits) are written
  // raw.
  ASSERT_TRUE(cmd("{\"cmd\": \"mode\", \"split\": 0, \"silent\": true}"));
  ASSERT_TRUE(cmd("{\"cmd\": \"raw\", \"hex\": \"" + std::string(80, '0') + "\"}"));
  ASSERT_TRUE(eventually([&] { return cam->NPC_F_MPI_MON_Camera_GetState() == NPC_D_MPI_MON_CAMERA_STATE_DISCONNECTED; }));
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDisconnectCause(), 1);
}

// --- Search ----------------------------------------------------------------------------------------

TEST_F(DirectCamera, SearchReadsRecordsAndRefusesCountsThatDoNotFit) {
  startSim();
  connect();
  NPC_S_TD_DATE_TIME b{2026, 12, 14, 0, 0, 0, 0}, e{2026, 12, 14, 23, 59, 59, 0};
  // The last argument, 7, comes back in the simulator's SEARCH 7 line.
  NPC_H_MPI_MON_RESULT_LIST list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 7);
  ASSERT_NE(list, nullptr) << lastError();
  EXPECT_FALSE(event("SEARCH 7").empty());
  NPC_S_MPI_MON_REC_FILE r;
  // MoveFirst has to come before GetNextRecFile, which returns 0 after the last record.
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_MoveFirst(list), 1);
  int n = 0;
  while (cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r)) {
    // The default list has three records. Record n is rec_n.h264 with size 1000*(n+1), length 60+n
    // and begin minute n.
    EXPECT_EQ(std::string(r.sFileName), "rec_" + std::to_string(n) + ".h264");
    EXPECT_EQ(r.iFileSize, 1000 * (n + 1));
    EXPECT_EQ(r.iRecTimeLen, 60 + n);
    EXPECT_EQ(r.iFileType, 1);
    EXPECT_EQ(r.tBeginTime.iMinute, n);
    EXPECT_EQ(r.tEndTime.iSecond, 59);
    EXPECT_EQ(r.iFileFormat, 1);
    EXPECT_EQ(r.iParam1, 2);
    EXPECT_EQ(r.iParam2, 3);
    EXPECT_EQ(r.iReserve, 0);
    ++n;
  }
  EXPECT_EQ(n, 3);
  cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);

  struct Case {
    const char* script;
    int code;
  };
  // A negative count, a count above the records present and the largest int are all refused with
  // code 9. A 35-byte answer gives 19 with the same text.
  for (const Case& k : {Case{"\"count\": -1", 9}, Case{"\"count\": 4", 9}, Case{"\"count\": 2147483647", 9},
                        Case{"\"short\": 35", 19}}) {
    SCOPED_TRACE(k.script);
    ASSERT_TRUE(cmd(std::string("{\"cmd\": \"reply\", \"func\": 262155, ") + k.script + "}"));
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 7), nullptr);
    int code = 0;
    EXPECT_EQ(lastError(&code), "Search record file: resp msg format error.");
    EXPECT_EQ(code, k.code);
  }
  // No records: an empty list.
  ASSERT_TRUE(cmd("{\"cmd\": \"reset\"}"));
  // With an empty list the search still returns a non-null list, and reading it gives nothing.
  ASSERT_TRUE(cmd("{\"cmd\": \"files\", \"list\": []}"));
  list = cam->NPC_F_MPI_MON_Camera_SearchRecFileFromDev(&b, &e, 7);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &r), 0);
  cam->NPC_F_MPI_MON_Camera_SearchColl_Release(list);
}

// --- Download --------------------------------------------------------------------------------------

TEST_F(DirectCamera, DownloadRecordsSplitAtAnyByteEqualTheVector) {
  startSim({"--quiet"});
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  connect();
  struct Case {
    int cut;
    int frames;
  };
  // Fetch answers cut at 1, 79, 80, 81, 4097 and 65536 bytes. 79 to 81 sit around the 80-byte area
  // that the record-length test refuses below, so records break before, at and after it.
  for (const Case& k : {Case{1, 1}, Case{79, 2}, Case{80, 2}, Case{81, 3}, Case{4097, 10}, Case{65536, 100}}) {
    SCOPED_TRACE(k.cut);
    ASSERT_TRUE(cmd("{\"cmd\": \"download\", \"cut\": " + std::to_string(k.cut) + ", \"frames\": " +
                    std::to_string(k.frames) + "}"));
    uint32_t id = 0;
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("rec_0.h264", 0, nullptr, nullptr, &id), 1) << lastError();
    // An id the camera never handed out gives null.
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id + 1, 0), nullptr);
    for (int i = 0; i < k.frames; ++i) {
      NPC_S_MPI_MON_MEDIA_FRAME* f = nextDownFrame(id);
      ASSERT_NE(f, nullptr) << i << " " << lastError();
      ASSERT_EQ(static_cast<size_t>(f->iFrameDataLen), units[i].bytes.size()) << i;
      EXPECT_EQ(memcmp(f->pFrameData, units[i].bytes.data(), units[i].bytes.size()), 0) << i;
      // Records carry timestamps 40 apart, so frame i reads i*40.
      EXPECT_EQ(f->tFrameHead.iTimestamp, i * 40);
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    // After the last frame the download reads 100 percent; an unknown id reads 0.
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id), 100);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id + 1), 0);
    // The end: an answer without data is a fetch that added nothing.
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);
    cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);
  }
}

TEST_F(DirectCamera, DownloadRecordLengthsOutsideTheLimitsFailTheFetch) {
  startSim({"--quiet"});
  connect();
  // Refused record lengths: 0 and 79 lie below the 80-byte minimum, 8 MiB+1 lies above the
  // maximum, and -5 is negative. at 1 places the bad record second.
  for (int len : {0, 79, 8 * 1024 * 1024 + 1, -5}) {
    SCOPED_TRACE(len);
    ASSERT_TRUE(cmd("{\"cmd\": \"download\", \"cut\": 65536, \"frames\": 3, \"record_len\": " + std::to_string(len) +
                    ", \"at\": 1}"));
    uint32_t id = 0;
    ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("rec_0.h264", 0, nullptr, nullptr, &id), 1);
    // The fetch holding the bad record fails (the record before it was taken in whole), and
    // the stream held is dropped: nothing further is read from it.
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);
    int code = 0;
    EXPECT_EQ(lastError(&code), "Gets the file data fail, bad record length.");
    EXPECT_EQ(code, 1);
    // The first, good record (timestamp 0) is still handed out after the failed fetch; after it
    // nothing more comes and percent stays 0.
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tFrameHead.iTimestamp, 0);
    cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);
    EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(id), 0);
    cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  }
}

TEST_F(DirectCamera, NewDownloadStartsWithoutThePartialRecordOfTheOld) {
  startSim({"--quiet"});
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  connect();
  // 100-byte fetch answers, so the first fetch leaves a partial record held.
  ASSERT_TRUE(cmd("{\"cmd\": \"download\", \"cut\": 100, \"frames\": 2}"));
  uint32_t first = 0, second = 0;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("a", 0, nullptr, nullptr, &first), 1);
  // One fetch of 100 bytes: a partial record is held, no frame yet.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(first, 0), nullptr);
  ASSERT_TRUE(cmd("{\"cmd\": \"download\", \"cut\": 65536}"));
  // Starting a second download must drop the first one's partial bytes. Otherwise they would be
  // joined to the new stream and the first frame would not equal units[0].
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("b", 0, nullptr, nullptr, &second), 1);
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownPercent(second), 0);
  NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(second, 0);
  ASSERT_NE(f, nullptr) << lastError();
  ASSERT_EQ(static_cast<size_t>(f->iFrameDataLen), units[0].bytes.size());
  EXPECT_EQ(memcmp(f->pFrameData, units[0].bytes.data(), units[0].bytes.size()), 0);
  cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  // The first download's id is no longer served once the second has started.
  EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(first, 0), nullptr);
}

// Readers waiting on the frame list or a download's list wake when the camera is destroyed.
TEST_F(DirectCamera, DestroyWakesWaitingReaders) {
  startSim({"--quiet"});
  connect();
  NPC_C_VPI_NSPB_Camera* c = cam.get();
  // The puller waits up to 60 s. If destruction did not wake it, join would block for that long.
  std::thread puller([c] { EXPECT_EQ(c->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(60000), nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Destroying the camera while the puller waits must make it return null.
  cam.reset();
  puller.join();
}

}  // namespace
