// The HMCP module against a fake engine on a fake clock: the login (its request, results, short
// answers, answers that are not the login's), one device record per camera connect, the open and
// close answered by transaction key, media packets (every media type, packets under 116 bytes,
// the playback fields, the I-frame gate, splits at every offset, garbage before a packet), the
// heartbeat echo, PTZ answered locally, time rules and connection loss, the cache clear. Device
// packets are written here byte by byte from the service-packet layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hzxm_frames.h"
#include "module_fixture.h"
#include "protocols/hmcp/hmcp_protocol.h"

namespace {

using module_test::concat;
using module_test::putU16;
using module_test::putU32;
using module_test::u16At;
using module_test::u32At;

constexpr uint32_t kCam = 0x00110001;
constexpr uint32_t kEngine = 501;
constexpr uint32_t kLogin = 0x60001, kOpen = 0x60003, kClose = 0x60004, kMedia = 0x60102;

// A service packet: frame head (flag, size), service head (version, type, function id, key,
// result, body length), body.
std::vector<uint8_t> packet(uint32_t func, uint16_t type, uint32_t trans, uint32_t seq, int32_t result,
                            const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b(40, 0);
  putU32(b, 0, 0xFFFFFFFF);
  putU32(b, 4, static_cast<uint32_t>(40 + body.size()));
  putU16(b, 16, 0x0100);
  putU16(b, 18, type);
  putU32(b, 20, func);
  putU32(b, 24, trans);
  putU32(b, 28, seq);
  putU32(b, 32, static_cast<uint32_t>(result));
  putU32(b, 36, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// The answer to a request the module sent: its function id and key, type 1, the result, a body
// making the packet total bytes long (at least 40).
std::vector<uint8_t> answer(const std::vector<uint8_t>& req, int32_t result, size_t total = 40, uint32_t session = 0) {
  std::vector<uint8_t> body(total - 40, 0);
  if (total >= 108) putU32(body, 104 - 40, session);
  return packet(u32At(req, 20), 1, u32At(req, 24), u32At(req, 28), result, body);
}
// A media packet: 4 bytes, the 68-byte frame head at 44, 4 bytes, the data from 116.
struct Head {
  int32_t type = 0, frameType = 1, rate = 25, flag = 0, pos = 0, total = 0;
};
std::vector<uint8_t> media(const Head& h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body(76, 0);
  putU32(body, 4 + 0, static_cast<uint32_t>(h.type));
  putU32(body, 4 + 4, 4000);  // timestamp
  if (h.type == 1) {
    putU32(body, 4 + 40, 21);
    putU32(body, 4 + 48, 8000);
    putU32(body, 4 + 52, 1);
  } else {
    putU32(body, 4 + 12, 10);
    putU32(body, 4 + 16, 640);
    putU32(body, 4 + 20, 360);
    putU32(body, 4 + 28, static_cast<uint32_t>(h.rate));
    putU32(body, 4 + 32, static_cast<uint32_t>(h.frameType));
  }
  putU32(body, 4 + 56, static_cast<uint32_t>(h.flag));
  putU32(body, 4 + 60, static_cast<uint32_t>(h.pos));
  putU32(body, 4 + 64, static_cast<uint32_t>(h.total));
  putU32(body, 72, static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return packet(kMedia, 0, 0, 0, 0, body);
}
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}
Head video(bool key) {
  Head h;
  h.frameType = key ? 1 : 2;
  return h;
}
Head audio() {
  Head h;
  h.type = 1;
  return h;
}

class HmcpModule : public module_test::ModuleSession<NPC_C_PVM_DP_HMCP_Protocol> {
 protected:
  HmcpModule() : ModuleSession(1007) {}
  static std::string param(int ch = 1, int stream = 0, const std::string& user = "admin",
                           const std::string& pwd = "secret") {
    return "VendorId=1007,DevId=D1,DevIp=10.0.0.5,DevPort=8000,DevUserName=" + user + ",DevUserPwd=" + pwd +
           ",DevChNo=" + std::to_string(ch) + ",DevStreamNo=" + std::to_string(stream);
  }
  // Connects the camera and brings its connection up (the login request goes out).
  uint32_t startLogin(uint32_t cam = kCam, const std::string& p = param()) {
    const uint32_t t = connect(cam, p);
    connId = connReqs().back().dwModuleId;
    accept(connId, kEngine);
    return t;
  }
  std::vector<uint8_t> lastSent() const {
    auto s = sentRaw(connId);
    return s.empty() ? std::vector<uint8_t>() : s.back();
  }
  void loggedIn(uint32_t session = 0x0A0B0C0D) {
    const uint32_t t = startLogin();
    feed(connId, kEngine, answer(lastSent(), 0, 108, session));
    ASSERT_EQ(resultOf(t), 0);
  }
  uint32_t openOrder(uint32_t cam = kCam, int stream = 0) {
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{cam, stream, 0};
    return order(ORDER_OPEN_REALPLAY, &b, sizeof b);
  }
  uint32_t closeOrder(uint32_t cam = kCam) { return camOrder(ORDER_CLOSE_REALPLAY, cam); }
  void playing() {
    loggedIn();
    const uint32_t t = openOrder();
    feed(connId, kEngine, answer(lastSent(), 0));
    ASSERT_EQ(resultOf(t), 0);
  }
  std::vector<hzxm_test::Frame> frames() const { return hzxm_test::mediaFrames(ups(), kCam); }

  uint32_t connId = 0;
};

// ---- Login ---------------------------------------------------------------------------------

TEST_F(HmcpModule, LoginRequestLayoutAndTheSessionInOpenAndClose) {
  const uint32_t t = startLogin();
  EXPECT_EQ(connReqs()[0].sAddr, "10.0.0.5");
  EXPECT_EQ(connReqs()[0].usPort, 8000);
  const auto req = lastSent();
  ASSERT_EQ(req.size(), 112u);
  EXPECT_EQ(u32At(req, 0), 0xFFFFFFFFu);
  EXPECT_EQ(u32At(req, 4), 112u);
  EXPECT_EQ(u32At(req, 12), 0u);  // plain: scramble flag and encryption type 0
  EXPECT_EQ(u16At(req, 16), 0x0100);
  EXPECT_EQ(u16At(req, 18), 0);
  EXPECT_EQ(u32At(req, 20), kLogin);
  EXPECT_NE(u32At(req, 24) & 0x80000000u, 0u);  // the sender waits
  EXPECT_EQ(u32At(req, 36), 72u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[40])), "admin");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[72])), "secret");
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 104, req.end()), std::vector<uint8_t>(8, 0));
  feed(connId, kEngine, answer(req, 0, 120, 0x01020304));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_TRUE(log.contains("Login HMCP Dev Success."));

  // Open and close go on the same connection with session, channel and stream at 0, 4, 8.
  openOrder(kCam, 1);
  auto checkRealplay = [&](const std::vector<uint8_t>& p, uint32_t func) {
    ASSERT_EQ(p.size(), 64u);
    EXPECT_EQ(u32At(p, 20), func);
    EXPECT_EQ(u32At(p, 36), 24u);
    EXPECT_EQ(u32At(p, 40), 0x01020304u);
    EXPECT_EQ(u32At(p, 44), 1u);
    EXPECT_EQ(u32At(p, 48), 1u);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 52, p.end()), std::vector<uint8_t>(12, 0));
  };
  const auto open = lastSent();
  checkRealplay(open, kOpen);
  EXPECT_NE(u32At(open, 24), u32At(req, 24));
  feed(connId, kEngine, answer(open, 0));
  closeOrder();
  checkRealplay(lastSent(), kClose);
  EXPECT_EQ(connReqs().size(), 1u);  // no connection besides the camera's
}

// A failed login answers 4, whatever the device's result; so does a success that ends before the
// session value at 104. Every failure deletes the device.
TEST_F(HmcpModule, LoginResultsAndShortAnswers) {
  struct Case {
    int32_t result;
    size_t len;
    int32_t expect;
  } cases[] = {{0, 108, 0}, {0, 107, 4}, {0, 40, 4}, {5, 200, 4}, {-1, 40, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    mod.NPC_F_PVM_UninitDevProtocolModule();
    eng.events.clear();
    ASSERT_EQ(mod.NPC_F_PVM_InitDevProtocolModule(1007, &module_test::FakeEngine::Callback, &eng), 1);
    const uint32_t t = startLogin();
    feed(connId, kEngine, answer(lastSent(), c.result, c.len, 7));
    EXPECT_EQ(resultOf(t), c.expect);
    EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), c.expect == 0 ? 1 : 0);
  }
  EXPECT_TRUE(log.contains("Login HMCP Dev Fail, Result: 5."));
  EXPECT_TRUE(log.contains("NPC_F_PVM_HMCP_DoRecvProData login answer too short."));
}

// Only the login's answer ends the login: another key, a request, another function id are
// dropped; user names and passwords of up to 31 characters go (the fields are 32 bytes).
TEST_F(HmcpModule, OnlyTheLoginsAnswerCountsAndTextLimits) {
  const uint32_t t = startLogin();
  const auto req = lastSent();
  auto other = answer(req, 0, 108);
  putU32(other, 28, u32At(req, 28) + 1);
  auto request = answer(req, 0, 108);
  putU16(request, 18, 0);
  auto otherFunc = answer(req, 0, 108);
  putU32(otherFunc, 20, kOpen);
  feed(connId, kEngine, concat({other, request, otherFunc}));
  EXPECT_EQ(resultOf(t), -1);
  feed(connId, kEngine, answer(req, 0, 108));
  EXPECT_EQ(resultOf(t), 0);

  const std::string s31(31, 'u'), s32(32, 'u');
  EXPECT_EQ(resultOf(connect(kCam + 1, param(1, 0, s32, "p"))), 1);
  EXPECT_EQ(resultOf(connect(kCam + 2, param(1, 0, "u", s32))), 1);
  startLogin(kCam + 3, param(1, 0, s31, s31));
  const auto full = lastSent();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&full[40]), 31), s31);
  EXPECT_EQ(full[71], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&full[72]), 31), s31);
}

// Every camera connect has a device record and a connection of its own, even for the same login.
TEST_F(HmcpModule, OneConnectionPerCamera) {
  const uint32_t a = startLogin(kCam);
  const uint32_t first = connId;
  feed(first, kEngine, answer(lastSent(), 0, 108));
  const uint32_t b = startLogin(kCam + 1);
  ASSERT_NE(connId, first);
  feed(connId, kEngine + 1, answer(lastSent(), 0, 108));
  EXPECT_EQ(resultOf(a), 0);
  EXPECT_EQ(resultOf(b), 0);
  EXPECT_EQ(connReqs().size(), 2u);
  EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), 2);
  // Disconnecting one camera closes its connection only.
  EXPECT_EQ(resultOf(camOrder(ORDER_CAMERA_DISCONNECT, kCam)), 0);
  EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), 1);
  ASSERT_EQ(disconnects().size(), 1u);
  EXPECT_EQ(disconnects()[0].first, first);
}

// ---- Open and close --------------------------------------------------------------------------

// The open's answer is passed up unchanged; a refusal ends the flow, so the camera can open
// again; an answer with another key is not the open's; an open unanswered for more than 31 s
// is answered 4.
TEST_F(HmcpModule, OpenAnswersRefusalsAndTimeOut) {
  loggedIn();
  uint32_t t = openOrder();
  auto req = lastSent();
  auto stale = answer(req, 0);
  putU32(stale, 24, u32At(req, 24) ^ 1);
  feed(connId, kEngine, stale);
  EXPECT_EQ(resultOf(t), -1);
  EXPECT_EQ(resultOf(openOrder()), 3);  // busy
  feed(connId, kEngine, answer(req, 9));
  EXPECT_EQ(resultOf(t), 9);
  EXPECT_TRUE(log.contains("Open RealPlay Fail, Result: 9."));

  t = openOrder();
  req = lastSent();
  EXPECT_EQ(u32At(req, 20), kOpen);
  advance(31);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 4);
  feed(connId, kEngine, answer(req, 0));  // too late: nothing plays
  feed(connId, kEngine, media(video(true), bytes(10, 1)));
  EXPECT_TRUE(frames().empty());
  t = openOrder();
  feed(connId, kEngine, answer(lastSent(), 0));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_EQ(resultOf(openOrder(kCam + 9)), 1);  // unknown camera
}

// The close's answer is passed up unchanged and ends the stream; a close with nothing open is
// answered 0 at once; a close while the open waits answers the open 1005.
TEST_F(HmcpModule, CloseIsAnsweredByTheDevice) {
  playing();
  feed(connId, kEngine, media(video(true), bytes(10, 1)));
  uint32_t t = closeOrder();
  const auto req = lastSent();
  EXPECT_EQ(u32At(req, 20), kClose);
  EXPECT_EQ(resultOf(t), -1);
  feed(connId, kEngine, media(video(true), bytes(10, 2)));  // the device has not stopped yet
  feed(connId, kEngine, answer(req, 6));
  EXPECT_EQ(resultOf(t), 6);
  feed(connId, kEngine, media(video(true), bytes(10, 3)));
  EXPECT_EQ(frames().size(), 1u);

  const size_t sent = sentRaw(connId).size();
  EXPECT_EQ(resultOf(closeOrder()), 0);
  EXPECT_EQ(sentRaw(connId).size(), sent);

  const uint32_t open = openOrder();
  t = closeOrder();
  EXPECT_EQ(resultOf(open), 1005);
  feed(connId, kEngine, answer(lastSent(), 0));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_EQ(resultOf(openOrder()), -1);  // the camera can open again
}

TEST_F(HmcpModule, PtzIsAnsweredZeroWithoutDeviceWork) {
  loggedIn();
  const size_t sent = sentRaw(connId).size();
  NPC_S_PVM_ORDER_BODY_PTZ b{kCam, 13, 5, 0, 0};
  EXPECT_EQ(resultOf(order(ORDER_PTZ, &b, sizeof b)), 0);
  EXPECT_EQ(sentRaw(connId).size(), sent);
}

// ---- Media ---------------------------------------------------------------------------------

// Only video and audio pass; the playback fields are zeroed; the data runs from 116 to the end.
TEST_F(HmcpModule, EveryMediaType) {
  playing();
  feed(connId, kEngine, media(video(true), bytes(5, 0)));
  const struct Case {
    int32_t type;
    bool passes;
  } cases[] = {{0, true}, {1, true}, {2, false}, {100, false}, {200, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Head h = c.type == 1 ? audio() : video(false);
    h.type = c.type;
    h.flag = 2;
    h.pos = 77;
    h.total = 99;
    const auto data = bytes(33, static_cast<uint8_t>(c.type));
    const size_t before = frames().size();
    feed(connId, kEngine, media(h, data));
    const auto f = frames();
    ASSERT_EQ(f.size(), before + (c.passes ? 1 : 0));
    if (!c.passes) continue;
    EXPECT_EQ(f.back().head.iMediaType, c.type);
    EXPECT_EQ(f.back().head.iTimestamp, 4000);
    EXPECT_EQ(f.back().head.iFrameFlag, 0);
    EXPECT_EQ(f.back().head.iPlayPos, 0);
    EXPECT_EQ(f.back().head.iFileTotalLen, 0);
    EXPECT_EQ(f.back().data, data);
  }
  EXPECT_TRUE(log.contains("NPC_F_PVM_HMCP_DoMediaData iMediaType 100 error."));
  EXPECT_TRUE(log.contains("NPC_F_PVM_HMCP_DoMediaData iMediaType 200 error."));
}

// A packet under 116 bytes has no whole frame head: dropped and logged, the stream goes on. A
// frame of 116 bytes has no data and sends nothing up.
TEST_F(HmcpModule, PacketsUnder116Bytes) {
  playing();
  for (size_t len : {40u, 44u, 112u, 115u, 116u}) {
    SCOPED_TRACE(len);
    auto p = media(video(true), {});
    p.resize(len);
    putU32(p, 4, static_cast<uint32_t>(len));
    putU32(p, 36, static_cast<uint32_t>(len - 40));
    feed(connId, kEngine, p);
  }
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(log.contains("NPC_F_PVM_HMCP_DoMediaData packet of 115 bytes shorter than its frame head."));
  feed(connId, kEngine, media(video(true), bytes(3, 1)));
  EXPECT_EQ(frames().size(), 1u);
}

// Video goes up from the first I-frame; audio only once video runs.
TEST_F(HmcpModule, FramesWaitForTheFirstIFrame) {
  playing();
  feed(connId, kEngine, concat({media(audio(), bytes(8, 1)), media(video(false), bytes(8, 2)),
                                media(video(true), bytes(8, 3)), media(audio(), bytes(8, 4)),
                                media(video(false), bytes(8, 5))}));
  const auto f = frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].data, bytes(8, 3));
  EXPECT_EQ(f[1].data, bytes(8, 4));
  EXPECT_EQ(f[2].data, bytes(8, 5));
}

// The same stream cut in two at every offset, and in single bytes, gives the same frames; so
// does a device heartbeat between the frames (echoed as the response).
TEST_F(HmcpModule, SplitsAtEveryOffset) {
  playing();
  const auto beat = packet(1, 0, 0x80000011u, 3, 0, {});
  const auto stream = concat({media(video(true), bytes(50, 1)), beat, media(audio(), bytes(20, 2)),
                              media(video(false), bytes(70, 3))});
  feed(connId, kEngine, stream);
  const auto whole = frames();
  ASSERT_EQ(whole.size(), 3u);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    eng.events.clear();
    feed(connId, kEngine, std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    feed(connId, kEngine, std::vector<uint8_t>(stream.begin() + cut, stream.end()));
    const auto f = frames();
    ASSERT_EQ(f.size(), 3u) << cut;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(f[i].data, whole[i].data) << cut;
  }
  eng.events.clear();
  for (uint8_t byte : stream) feed(connId, kEngine, {byte});
  EXPECT_EQ(frames().size(), 3u);
  auto echoes = sentRaw(connId);
  ASSERT_EQ(echoes.size(), 1u);
  auto expect = beat;
  putU16(expect, 18, 1);
  EXPECT_EQ(echoes[0], expect);
}

// Bytes that do not frame (a wrong flag, a size under 40 or over 20 MiB) are passed over up to the
// next frame head; the packets behind them, the login answer among them, are taken.
TEST_F(HmcpModule, GarbageBeforeAPacketIsPassedOver) {
  struct Case {
    const char* name;
    std::vector<uint8_t> junk;
  };
  std::vector<uint8_t> small(16, 0), large(16, 0);
  putU32(small, 0, 0xFFFFFFFF);
  putU32(small, 4, 39);
  putU32(large, 0, 0xFFFFFFFF);
  putU32(large, 4, 20 * 1024 * 1024 + 1);
  const Case cases[] = {{"flag", bytes(37, 9)}, {"size 39", small}, {"over 20 MiB", large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mod.NPC_F_PVM_UninitDevProtocolModule();
    eng.events.clear();
    ASSERT_EQ(mod.NPC_F_PVM_InitDevProtocolModule(1007, &module_test::FakeEngine::Callback, &eng), 1);
    const uint32_t t = startLogin();
    feed(connId, kEngine, concat({c.junk, answer(lastSent(), 0, 108)}));
    EXPECT_EQ(resultOf(t), 0);
  }
  EXPECT_TRUE(log.contains("looking for the next frame head."));
  // A body length that runs past its packet drops that packet only.
  playing();
  auto bad = media(video(true), bytes(4, 1));
  putU32(bad, 36, 1000);
  feed(connId, kEngine, concat({bad, media(video(true), bytes(4, 2))}));
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0].data, bytes(4, 2));
}

// ---- Time rules, loss and the cache clear -----------------------------------------------------

TEST_F(HmcpModule, TimerCodes) {
  uint32_t t = connect(kCam, param());
  advance(119);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 6);
  EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), 0);

  t = startLogin();
  advance(119);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 7);
  EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), 0);

  t = connect(kCam, param());
  connectAnswer(connReqs().back().dwModuleId, kEngine, 0, 1);
  connectAnswer(connReqs().back().dwModuleId, kEngine, 1002, 2);
  EXPECT_EQ(resultOf(t), 6);
  EXPECT_TRUE(log.contains("Connect HMCP Order Channel Dev Fail."));

  // Logged in, the module sends nothing of its own and keeps the device without a silence rule.
  loggedIn();
  const size_t sent = sentRaw(connId).size();
  advance(600);
  EXPECT_EQ(sentRaw(connId).size(), sent);
  EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), 1);
}

// The connection's loss ends the device: the camera is told, an open still waiting is answered.
TEST_F(HmcpModule, ConnectionLossAnswersTheWaitingOpen) {
  loggedIn();
  const uint32_t t = openOrder();
  lost(connId, kEngine);
  EXPECT_EQ(resultOf(t), 1005);
  EXPECT_EQ(mod.NPC_F_PVM_HMCP_GetDevNum(), 0);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].camId, kCam);
  EXPECT_TRUE(disconnects().empty());
}

// About 20 s of video held by the engine asks it once to clear its cache; the redirect sends the
// reopen marker, and the stream, which may now start inside a packet, resumes at the next frame
// head and the next I-frame.
TEST_F(HmcpModule, CacheClearAndRedirect) {
  playing();
  const auto key = bytes(1000, 1), delta = bytes(1000, 2);
  feed(connId, kEngine, media(video(true), key));
  for (int i = 0; i < 4; ++i) feed(connId, kEngine, media(video(false), delta));
  feed(connId, kEngine, media(video(true), key));
  auto feedWithBacklog = [&](uint32_t backlog, const std::vector<uint8_t>& p) {
    std::vector<uint8_t> m;
    NPC_F_PVM_MSG_BuildNetSendData(&m, connId, kEngine, backlog, 0, p.data(), p.size());
    mod.NPC_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
  };
  auto clears = [&] {
    int n = 0;
    for (const auto& e : eng.events) n += e.kind == 0 && u32At(e.msg, 0) == NET_REQU_CLEAR_CACHE;
    return n;
  };
  feedWithBacklog(499999, media(video(false), delta));
  EXPECT_EQ(clears(), 0);
  feedWithBacklog(500000, media(video(false), delta));
  feedWithBacklog(600000, media(video(false), delta));
  EXPECT_EQ(clears(), 1);
  EXPECT_TRUE(log.contains("Request Peer Clear Cache Data."));
  NPC_S_PVM_NET_MSG_CONN_IDS r;
  NPC_F_PVM_MSG_InitNetConnIds(&r, NET_REDIRECT_DATA, connId, kEngine);
  net(&r, sizeof r);
  EXPECT_EQ(frames().back().head.iMediaType, 100);
  const size_t before = frames().size();
  const auto cut = media(video(false), delta);
  feed(connId, kEngine, concat({std::vector<uint8_t>(cut.begin() + 50, cut.end()), media(video(false), delta),
                                media(video(true), bytes(9, 7))}));
  ASSERT_EQ(frames().size(), before + 1);
  EXPECT_EQ(frames().back().data, bytes(9, 7));
}

}  // namespace
