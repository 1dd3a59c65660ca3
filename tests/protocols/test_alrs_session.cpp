// The ALRS module against a fake engine on a fake clock: login (flags, a short answer, a shared
// login, limits of the user name and password), the replacement of a camera, heartbeat and time
// rules, the realplay answer, frames reassembled from media packets (in order, split at every
// offset, out of order, broken heads, the size cap), the I-frame gate and PTZ. Device packets
// are written here byte by byte from the wire format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hzxm_frames.h"
#include "module_fixture.h"
#include "protocols/alrs/alrs_protocol.h"

namespace {

using module_test::putU16;
using module_test::putU32;
using module_test::u16At;
using module_test::u32At;

constexpr uint32_t kCam = 0x00110001;
constexpr uint32_t kOrderEngine = 501;
constexpr uint32_t kMediaEngine = 601;

// A message: 16-byte head (flag at 2, type at 4, body length at 8) and body bytes.
std::vector<uint8_t> msg(uint16_t type, uint16_t flag = 0, size_t bodyLen = 0) {
  std::vector<uint8_t> b(16 + bodyLen, 0);
  putU16(b, 2, flag);
  putU16(b, 4, type);
  putU32(b, 8, static_cast<uint32_t>(bodyLen));
  return b;
}
std::vector<uint8_t> loginAnswer(uint16_t flag, uint32_t session = 0xA1B2C3D4, size_t total = 200) {
  std::vector<uint8_t> b = msg(31, flag, total - 16);
  if (total >= 180) putU32(b, 176, session);
  if (total >= 183) b[182] = 9;
  return b;
}
// A media packet: 2 count, 8 number, 10 payload length, then the payload.
std::vector<uint8_t> mediaPacket(uint16_t count, uint16_t no, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b(12 + payload.size(), 0);
  putU16(b, 2, count);
  putU16(b, 8, no);
  putU16(b, 10, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), b.begin() + 12);
  return b;
}
// The 40-byte frame head of packet 0 (from offset 12): tag, type, then at 44 width/height or
// the sample rate, 48 rate or channels, 49 bit rate.
std::vector<uint8_t> frameHead(char type, uint8_t rate = 25, const char* tag = "RSFm") {
  std::vector<uint8_t> h(40, 0);
  memcpy(h.data(), tag, 4);
  h[4] = static_cast<uint8_t>(type);
  if (type == 'A') {
    putU32(h, 32, 8000);
    h[36] = 1;
    h[37] = 64;
  } else {
    putU16(h, 32, 640);
    putU16(h, 34, 360);
    h[36] = rate;
  }
  return h;
}
// A whole frame cut into packets of at most max payload bytes (packet 0 holds the frame head).
std::vector<std::vector<uint8_t>> framePackets(char type, const std::vector<uint8_t>& data, size_t max = 1000) {
  std::vector<uint8_t> all = frameHead(type);
  all.insert(all.end(), data.begin(), data.end());
  const uint16_t count = static_cast<uint16_t>((all.size() + max - 1) / max);
  std::vector<std::vector<uint8_t>> out;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t off = i * max;
    out.push_back(mediaPacket(count, i, std::vector<uint8_t>(all.begin() + off, all.begin() + std::min(all.size(), off + max))));
  }
  return out;
}
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

class AlrsModule : public module_test::ModuleSession<NPC_C_PVM_DP_ALRS_Protocol> {
 protected:
  AlrsModule() : ModuleSession(2150) {}
  static std::string param(int ch = 1, int stream = 0, const std::string& user = "admin",
                           const std::string& pwd = "secret") {
    return "VendorId=2150,DevId=D1,DevIp=10.0.0.5,DevPort=8000,DevUserName=" + user + ",DevUserPwd=" + pwd +
           ",DevChNo=" + std::to_string(ch) + ",DevStreamNo=" + std::to_string(stream);
  }
  // Connects the first camera and brings its order connection up; returns the order's transaction.
  uint32_t startLogin(uint32_t cam = kCam, int ch = 1) {
    const uint32_t t = connect(cam, param(ch));
    EXPECT_EQ(connReqs().size(), 1u);
    orderId = connReqs().at(0).dwModuleId;
    accept(orderId, kOrderEngine);
    return t;
  }
  uint32_t loggedIn(uint32_t cam = kCam, int ch = 1) {
    const uint32_t t = startLogin(cam, ch);
    feed(orderId, kOrderEngine, loginAnswer(0));
    EXPECT_EQ(resultOf(t), 0);
    return t;
  }
  // Opens the realplay of a logged-in camera up to the device's answer (not fed).
  uint32_t openToAnswer(uint32_t cam = kCam) {
    const uint32_t t = openOrder(cam);
    mediaId = connReqs().back().dwModuleId;
    accept(mediaId, kMediaEngine);
    return t;
  }
  uint32_t playing(uint32_t cam = kCam) {
    const uint32_t t = openToAnswer(cam);
    feed(mediaId, kMediaEngine, msg(71));
    EXPECT_EQ(resultOf(t), 0);
    return t;
  }
  std::vector<hzxm_test::Frame> frames(uint32_t cam = kCam) const { return hzxm_test::mediaFrames(ups(), cam); }
  uint32_t openOrder(uint32_t cam) {
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{cam, 0, 0};
    return order(ORDER_OPEN_REALPLAY, &b, sizeof b);
  }
  uint32_t ptz(int cmd, uint32_t cam = kCam) {
    NPC_S_PVM_ORDER_BODY_PTZ b{cam, cmd, 5, 0, 0};
    return order(ORDER_PTZ, &b, sizeof b);
  }

  uint32_t orderId = 0;
  uint32_t mediaId = 0;
};

// ---- Login ---------------------------------------------------------------------------------

TEST_F(AlrsModule, LoginRequestCarriesThePlainTextsAndTheAnswerStoresTheSession) {
  const uint32_t t = startLogin();
  EXPECT_EQ(connReqs()[0].sAddr, "10.0.0.5");
  EXPECT_EQ(connReqs()[0].usPort, 8000);
  auto sent = sentRaw(orderId);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t>& req = sent[0];
  ASSERT_EQ(req.size(), 96u);
  EXPECT_EQ(u16At(req, 4), 31);
  EXPECT_EQ(u32At(req, 8), 80u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[16])), "admin");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[52])), "secret");
  EXPECT_EQ(u32At(req, 88), 0u);
  EXPECT_EQ(resultOf(t), -1);
  feed(orderId, kOrderEngine, loginAnswer(0, 0x01020304));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_TRUE(log.contains("Login ALRS Dev Success."));
  // The session value goes with the realplay request.
  openToAnswer();
  auto rp = sentRaw(mediaId);
  ASSERT_EQ(rp.size(), 1u);
  ASSERT_EQ(rp[0].size(), 28u);
  EXPECT_EQ(u16At(rp[0], 4), 71);
  EXPECT_EQ(u32At(rp[0], 16), 1u);
  EXPECT_EQ(rp[0][20], 0);
  EXPECT_EQ(u32At(rp[0], 24), 0x01020304u);
}

// The flag answers the camera unchanged; a success too short for the session value fails (2001);
// every failure deletes the device, so the next connect logs in anew.
TEST_F(AlrsModule, LoginAnswerFlagsAndShortAnswers) {
  struct Case {
    uint16_t flag;
    size_t len;
    int32_t result;
  } cases[] = {{0, 183, 0}, {0, 182, 2001}, {0, 16, 2001}, {5, 16, 5}, {1, 200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    mod.NPC_F_PVM_UninitDevProtocolModule();
    eng.events.clear();
    ASSERT_EQ(mod.NPC_F_PVM_InitDevProtocolModule(2150, &module_test::FakeEngine::Callback, &eng), 1);
    const uint32_t t = startLogin();
    feed(orderId, kOrderEngine, loginAnswer(c.flag, 7, c.len));
    EXPECT_EQ(resultOf(t), c.result);
    EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), c.result == 0 ? 1 : 0);
  }
  EXPECT_TRUE(log.contains("Login ALRS Dev Fail, Ack Flag: 5."));
}

// A declared body above 0x1FFFFF empties the order connection's buffer (what came with it is
// gone, the next arrival frames afresh); 0x1FFFFF itself is a body to wait for.
TEST_F(AlrsModule, DeclaredBodyLengthEdge) {
  auto declaring = [](uint32_t n) {
    std::vector<uint8_t> h = msg(99);
    putU32(h, 8, n);
    return h;
  };
  uint32_t t = startLogin();
  feed(orderId, kOrderEngine, module_test::concat({declaring(0x200000), loginAnswer(0)}));
  EXPECT_EQ(resultOf(t), -1);
  feed(orderId, kOrderEngine, loginAnswer(0));
  EXPECT_EQ(resultOf(t), 0);

  t = connect(kCam + 1, param(1, 0, "other"));
  const uint32_t other = connReqs().back().dwModuleId;
  accept(other, kOrderEngine + 1);
  feed(other, kOrderEngine + 1, declaring(0x1FFFFF));
  feed(other, kOrderEngine + 1, loginAnswer(0));
  EXPECT_EQ(resultOf(t), -1);  // taken as the declared body
}

TEST_F(AlrsModule, TwoCamerasShareOneLoginAndAThirdConnectReplacesTheOldCamera) {
  const uint32_t first = startLogin(kCam, 1);
  const uint32_t second = connect(kCam + 1, param(2));
  EXPECT_EQ(connReqs().size(), 1u);  // no second login
  feed(orderId, kOrderEngine, loginAnswer(0));
  EXPECT_EQ(resultOf(first), 0);
  EXPECT_EQ(resultOf(second), 0);
  // The first camera plays; another caller's connect for its channel replaces it: the media
  // connection closes, the old camera is told, the device and its login stay.
  playing(kCam);
  const uint32_t third = connect(kCam + 2, param(1));
  EXPECT_EQ(resultOf(third), 0);
  EXPECT_EQ(connReqs().size(), 2u);  // the order connection and the one media connection
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 1);
  bool mediaClosed = false;
  for (auto& d : disconnects()) mediaClosed = mediaClosed || d.first == mediaId;
  EXPECT_TRUE(mediaClosed);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].camId, kCam);
  EXPECT_EQ(resultOf(openOrder(kCam)), 1);  // the old camera is gone
}

// Replacing a device's only camera keeps the device: the replacement is answered at once.
TEST_F(AlrsModule, ReplacingTheLastCameraKeepsTheLogin) {
  loggedIn(kCam, 1);
  const uint32_t again = connect(kCam + 5, param(1));
  EXPECT_EQ(resultOf(again), 0);
  EXPECT_EQ(connReqs().size(), 1u);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 1);
  EXPECT_TRUE(disconnects().empty());  // the order connection stays
}

TEST_F(AlrsModule, UserNameAndPasswordUpTo35Characters) {
  const std::string s35(35, 'u'), s36(36, 'u');
  struct Case {
    std::string user, pwd;
    bool ok;
  } cases[] = {{s35, s35, true}, {s36, "p", false}, {"u", s36, false}};
  uint32_t cam = kCam;
  for (const Case& c : cases) {
    const size_t before = connReqs().size();
    ++cam;
    const uint32_t t = connect(cam, param(static_cast<int>(cam & 0xFF), 0, c.user, c.pwd));
    EXPECT_EQ(connReqs().size(), before + (c.ok ? 1 : 0));
    if (!c.ok) {
      EXPECT_EQ(resultOf(t), 1);
    }
  }
  // The 35-character texts go whole into their fields.
  accept(connReqs()[0].dwModuleId, kOrderEngine);
  auto req = sentRaw(connReqs()[0].dwModuleId).at(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[16])), s35);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[52])), s35);
  EXPECT_TRUE(log.contains("user name longer than 35 characters."));
}

// ---- Time rules and connection loss ----------------------------------------------------------

TEST_F(AlrsModule, HeartbeatEveryFiveSecondsAndTheTimeOutTellsTheCameras) {
  loggedIn(kCam, 1);
  const uint32_t waiting = connect(kCam + 1, param(2));  // connected at once
  EXPECT_EQ(resultOf(waiting), 0);
  const size_t sent0 = sentRaw(orderId).size();
  advance(4);
  EXPECT_EQ(sentRaw(orderId).size(), sent0);
  advance(1);
  auto sent = sentRaw(orderId);
  ASSERT_EQ(sent.size(), sent0 + 1);
  EXPECT_EQ(sent.back().size(), 16u);
  EXPECT_EQ(u16At(sent.back(), 4), 32);
  // Answers keep the device; 120 s without one ends it, both cameras told.
  for (int i = 0; i < 30; ++i) {
    advance(5);
    feed(orderId, kOrderEngine, msg(32));
  }
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 1);
  advance(119);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 1);
  advance(1);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 0);
  EXPECT_TRUE(log.contains("ALRS Dev HearBeat TimeOut."));
  EXPECT_EQ(notices().size(), 2u);
}

// Every wait ends in its own code: connecting 6, the login answer 7, a failed order connection 6.
TEST_F(AlrsModule, TimerCodes) {
  uint32_t t = connect(kCam, param());
  advance(119);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 6);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 0);

  t = connect(kCam, param());
  uint32_t id = connReqs().back().dwModuleId;
  accept(id, kOrderEngine);
  advance(120);
  EXPECT_EQ(resultOf(t), 7);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 0);

  t = connect(kCam, param());
  id = connReqs().back().dwModuleId;
  connectAnswer(id, kOrderEngine, 0, 1);
  connectAnswer(id, kOrderEngine, 1002, 2);
  EXPECT_EQ(resultOf(t), 6);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 0);
  EXPECT_TRUE(log.contains("Connect ALRS Order Channel Dev Fail."));
}

TEST_F(AlrsModule, OrderConnectionLossDeletesTheDeviceAndTellsItsCameras) {
  loggedIn();
  playing();
  lost(orderId, kOrderEngine);
  EXPECT_EQ(mod.NPC_F_PVM_ALRS_GetDevNum(), 0);
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices()[0].camId, kCam);
  // The lost connection is not disconnected again; the media connection is.
  for (auto& d : disconnects()) EXPECT_NE(d.first, orderId);
}

// ---- Realplay -------------------------------------------------------------------------------

TEST_F(AlrsModule, RealplayAnswers) {
  loggedIn();
  // A refusal answers the open with the flag and closes the connection: the next open starts anew.
  uint32_t t = openToAnswer();
  feed(mediaId, kMediaEngine, msg(71, 9));
  EXPECT_EQ(resultOf(t), 9);
  EXPECT_TRUE(log.contains("Open RealPlay Fail, Ack Flag: 9."));
  bool closed = false;
  for (auto& d : disconnects()) closed = closed || d.first == mediaId;
  EXPECT_TRUE(closed);
  // Something other than the answer first is dropped; the answer behind it still counts.
  t = openToAnswer();
  feed(mediaId, kMediaEngine, module_test::concat({msg(32), msg(71)}));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_TRUE(log.contains("NPC_F_PVM_ALRS_DoMediaData usMsgType error."));
  // Running: a second open is refused with 3.
  EXPECT_EQ(resultOf(openOrder(kCam)), 3);
  // Close, and open again.
  EXPECT_EQ(resultOf(camOrder(ORDER_CLOSE_REALPLAY, kCam)), 0);
  t = openToAnswer();
  EXPECT_EQ(resultOf(t), -1);
}

TEST_F(AlrsModule, RealplayThatIsNotAnsweredOrNotConnectedEndsWith4) {
  loggedIn();
  uint32_t t = openToAnswer();
  advance(31);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 4);
  t = openOrder(kCam);
  const uint32_t id = connReqs().back().dwModuleId;
  connectAnswer(id, kMediaEngine, 0, 1);
  connectAnswer(id, kMediaEngine, 1002, 2);
  EXPECT_EQ(resultOf(t), 4);
  t = openOrder(kCam);  // free again
  advance(32);
  EXPECT_EQ(resultOf(t), 4);
}

// ---- Media ---------------------------------------------------------------------------------

TEST_F(AlrsModule, FramesReassembleInOrderAndAudioWaitsForTheFirstIFrame) {
  loggedIn();
  playing();
  const auto audio = bytes(320, 1), key = bytes(2500, 2), delta = bytes(700, 3);
  feed(mediaId, kMediaEngine, joined(framePackets('A', audio)));
  feed(mediaId, kMediaEngine, joined(framePackets('P', delta)));
  EXPECT_TRUE(frames().empty());
  feed(mediaId, kMediaEngine, joined(framePackets('I', key)));
  feed(mediaId, kMediaEngine, joined(framePackets('A', audio)));
  feed(mediaId, kMediaEngine, joined(framePackets('P', delta)));
  auto f = frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].data, key);
  EXPECT_EQ(f[0].head.iMediaType, 0);
  EXPECT_EQ(f[0].head.iVideoCodecId, 10);
  EXPECT_EQ(f[0].head.iVideoFrameType, 1);
  EXPECT_EQ(f[0].head.iVideoWidth, 640);
  EXPECT_EQ(f[0].head.iVideoHeight, 360);
  EXPECT_EQ(f[0].head.iVideoFrameRate, 25);
  EXPECT_EQ(f[0].head.iTimestamp, 0);
  EXPECT_EQ(f[1].data, audio);
  EXPECT_EQ(f[1].head.iMediaType, 1);
  EXPECT_EQ(f[1].head.iAudioCodecId, 21);
  EXPECT_EQ(f[1].head.iAudioSampleRate, 8000);
  EXPECT_EQ(f[1].head.iAudioChNum, 1);
  EXPECT_EQ(f[2].data, delta);
  EXPECT_EQ(f[2].head.iVideoFrameType, 2);
}

// The stream split at every offset of the first packets (answer, heads, frame head) reassembles
// the same.
TEST_F(AlrsModule, SplitsAtEveryOffset) {
  loggedIn();
  const auto key = bytes(1500, 4), delta = bytes(300, 5);
  const std::vector<uint8_t> stream =
      module_test::concat({msg(71), joined(framePackets('I', key, 600)), joined(framePackets('P', delta, 600))});
  for (size_t cut = 1; cut < 16 + 12 + 40 + 12 + 2; ++cut) {
    SCOPED_TRACE(cut);
    eng.events.clear();
    const uint32_t t = openToAnswer();
    feed(mediaId, kMediaEngine, std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    feed(mediaId, kMediaEngine, std::vector<uint8_t>(stream.begin() + cut, stream.end()));
    EXPECT_EQ(resultOf(t), 0);
    auto f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].data, key);
    EXPECT_EQ(f[1].data, delta);
    camOrder(ORDER_CLOSE_REALPLAY, kCam);
  }
}

// A broken frame is dropped whole and delivery resumes at the next packet 0 with the tag.
TEST_F(AlrsModule, BrokenFramesAreDroppedAndTheStreamResynchronises) {
  const auto key = bytes(2500, 6), next = bytes(900, 7);
  auto reordered = framePackets('I', key);
  std::swap(reordered[1], reordered[2]);
  auto badTag = framePackets('I', key);
  memcpy(badTag[0].data() + 12, "XXXX", 4);
  auto count0 = framePackets('I', key);
  putU16(count0[0], 2, 0);
  auto shortHead = framePackets('I', key);
  shortHead[0] = mediaPacket(3, 0, std::vector<uint8_t>(shortHead[0].begin() + 12, shortHead[0].begin() + 12 + 30));
  struct Case {
    const char* name;
    std::vector<uint8_t> bad;
    const char* line;
  } cases[] = {
      {"reordered", joined(reordered), "PacketNo Error."},
      {"bad tag", joined(badTag), "sFrameTag error."},
      {"count 0", joined(count0), "usPacketNum error."},
      {"short packet 0", joined(shortHead), "NPC_F_PVM_ALRS_DoSingleMediaPacket"},
      {"stray packet", mediaPacket(2, 1, bytes(50, 9)), "PacketNo Error."},
  };
  loggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eng.events.clear();
    log.clear();
    playing();
    feed(mediaId, kMediaEngine, joined(framePackets('I', next)));
    feed(mediaId, kMediaEngine, c.bad);
    feed(mediaId, kMediaEngine, joined(framePackets('P', next)));
    feed(mediaId, kMediaEngine, joined(framePackets('I', key)));
    auto f = frames();
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f.front().data, next);
    EXPECT_EQ(f.back().data, key);
    for (const auto& fr : f) EXPECT_TRUE(fr.data == next || fr.data == key);
    EXPECT_TRUE(log.contains(c.line));
    camOrder(ORDER_CLOSE_REALPLAY, kCam);
  }
}

TEST_F(AlrsModule, AFrameOverTheCapIsDropped) {
  loggedIn();
  playing();
  // 200 packets of 60000 bytes declare a frame of 12 MB.
  const std::vector<uint8_t> chunk(60000, 0x55);
  std::vector<uint8_t> first = frameHead('I');
  first.insert(first.end(), chunk.begin(), chunk.end() - 40);
  feed(mediaId, kMediaEngine, mediaPacket(200, 0, first));
  for (uint16_t i = 1; i < 200; ++i) feed(mediaId, kMediaEngine, mediaPacket(200, i, chunk));
  EXPECT_TRUE(log.contains("frame too long."));
  EXPECT_TRUE(frames().empty());
  const auto key = bytes(100, 1);
  feed(mediaId, kMediaEngine, joined(framePackets('I', key)));
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0].data, key);
}

// The backlog check: once the engine holds about 20 s of video, it is asked once to clear its
// cache; the redirect that follows sends the reopen marker.
TEST_F(AlrsModule, BacklogAsksForACacheClearOnce) {
  loggedIn();
  playing();
  const auto key = bytes(1000, 1), delta = bytes(1000, 2);
  feed(mediaId, kMediaEngine, joined(framePackets('I', key)));
  for (int i = 0; i < 4; ++i) feed(mediaId, kMediaEngine, joined(framePackets('P', delta)));
  feed(mediaId, kMediaEngine, joined(framePackets('I', key)));
  // Average 1000 bytes per frame, 25 frames a second, factor 20: 500000 bytes.
  auto feedWithBacklog = [&](uint32_t backlog) {
    std::vector<uint8_t> m;
    const auto p = joined(framePackets('P', delta));
    NPC_F_PVM_MSG_BuildNetSendData(&m, mediaId, kMediaEngine, backlog, 0, p.data(), p.size());
    mod.NPC_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
  };
  auto clears = [&] {
    int n = 0;
    for (const auto& e : eng.events) n += e.kind == 0 && u32At(e.msg, 0) == NET_REQU_CLEAR_CACHE;
    return n;
  };
  feedWithBacklog(499999);
  EXPECT_EQ(clears(), 0);
  feedWithBacklog(500000);
  feedWithBacklog(600000);
  EXPECT_EQ(clears(), 1);
  EXPECT_TRUE(log.contains("Request Peer Clear Cache Data."));
  NPC_S_PVM_NET_MSG_CONN_IDS r;
  NPC_F_PVM_MSG_InitNetConnIds(&r, NET_REDIRECT_DATA, mediaId, kMediaEngine);
  net(&r, sizeof r);
  EXPECT_EQ(frames().back().head.iMediaType, 100);
}

// ---- PTZ ----------------------------------------------------------------------------------

TEST_F(AlrsModule, PtzMapAndStopRule) {
  loggedIn();
  struct Case {
    int cmd;
    int32_t result;
    int code;  // -1: nothing sent
    uint32_t cls, stop;
  } cases[] = {
      {0, 0, -1, 0, 0},    // at rest: a stop sends nothing
      {11, 0, 11, 2, 0}, {16, 0, 16, 2, 0}, {0, 0, 16, 1, 1}, {0, 0, -1, 0, 0},  // stop after stop
      {21, 0, 1, 4, 0},  {28, 0, 8, 4, 0},  {0, 0, 8, 1, 1},
      {10, 3, -1, 0, 0}, {17, 3, -1, 0, 0}, {29, 3, -1, 0, 0}, {-1, 3, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const size_t before = sentRaw(orderId).size();
    EXPECT_EQ(resultOf(ptz(c.cmd)), c.result);
    auto sent = sentRaw(orderId);
    if (c.code < 0) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    const auto& p = sent.back();
    ASSERT_EQ(p.size(), 28u);
    EXPECT_EQ(u16At(p, 4), 101);
    EXPECT_EQ(u16At(p, 6), c.code);
    EXPECT_EQ(u32At(p, 8), 12u);
    EXPECT_EQ(u32At(p, 16), 1u);
    EXPECT_EQ(u32At(p, 20), c.stop);
    EXPECT_EQ(u32At(p, 24), c.cls);
  }
  EXPECT_TRUE(log.contains("NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ bIfSendPtzOrder fail."));
  EXPECT_TRUE(log.contains("NPC_F_PVM_ALRS_DoOrderData_ORDER_PTZ i_iPtzCmd fail."));
  EXPECT_EQ(resultOf(ptz(11, kCam + 99)), 1);
}

}  // namespace
