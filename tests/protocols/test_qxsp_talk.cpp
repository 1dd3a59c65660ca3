// QXSP talk against the fake engine and the fake clock: the three starts and their answers
// (success, refusal, too short), the version-2 capability gate and its extra data, the 32-second
// limit, control and stop, the audio codec table with its pieces and remainders, the media heads,
// and a second start on the talk connection that is up. Device answers are written here byte by
// byte from the wire format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/adpcm.h"
#include "media/g711.h"
#include "protocols/qxsp/qxsp_talk_packet.h"
#include "qxsp_fixture.h"

namespace qxsp_test {
namespace {

constexpr uint32_t kCam = 0x00020001;
// Engine handles passed to accept and feed, one for the login connection and one for the talk
// connection, so each answer reaches the connection it is meant for.
constexpr uint32_t kOrderEngine = 7;
constexpr uint32_t kTalkEngine = 9;
constexpr uint32_t kLoginId = 0x4321;
const std::string kParam = QxspSession::param("", "192.0.2.20", 8000, "admin", "admin123", 1, 0);

// Message numbers, read from offset 8 of each packet; each start expects its answer under the same
// number it was sent with.
constexpr uint16_t kStart = 0x0401, kStartEx = 0x0403, kCtrlEx = 0x0404, kStartV2 = 0x0405;
constexpr uint16_t kAudio = 0x0E02, kVideo = 0x0E01;

// The error the module itself reports for device result r, so the tables compare against the
// module's translation rather than a copied constant.
int32_t translated(uint8_t r) {
  char text[64];
  return NPC_F_PVM_QXSP_TransProErrorCode(r, sizeof text, text);
}
int32_t i32(const std::vector<uint8_t>& b, size_t off) { return static_cast<int32_t>(u32At(b, off)); }

// PCM samples as bytes: a ramp that reaches both signs.
std::vector<uint8_t> pcm(size_t bytes, int seed = 0) {
  std::vector<uint8_t> b(bytes);
  // The bound i + 1 < bytes writes whole samples only, so an odd length never writes past the end.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int16_t s = static_cast<int16_t>(((static_cast<int>(i) + seed) * 97) % 60000 - 30000);
    memcpy(&b[i], &s, 2);
  }
  if (bytes % 2) b.back() = 0x11;
  return b;
}

class QxspTalk : public QxspSession {
 protected:
  // Connects the camera, then answers the consult and the login on the order connection in that
  // order. Byte 6 of the login answer's capability block decides whether a version-2 start goes
  // out as version 2 or as a plain start.
  void loginDev(bool v2Capable = true) {
    size_t before = connReqs().size();
    uint32_t trans = connect(kCam, kParam);
    // The connect request added by connect is the first one after those already recorded, so its
    // module id names the order connection.
    orderId = connReqs().at(before).dwModuleId;
    accept(orderId, kOrderEngine);
    feed(orderId, kOrderEngine, consultAnswer(0x0216, "tok"));
    std::vector<uint8_t> la = loginAnswer(0, kLoginId);
    la[512 + 6] = v2Capable ? 1 : 0;
    feed(orderId, kOrderEngine, la);
    ASSERT_EQ(resultOf(trans), 0);
  }
  // Dereferences the camera lookup, so loginDev must have run first in each test.
  const NPC_S_PVM_DP_QXSP_TALK_DATA& talk() const { return mod.NPC_F_PVM_QXSP_QueryCamera(kCam)->tTalk; }

  // The start orders.
  uint32_t start(int32_t codec = 30, int32_t ch = -1, uint32_t cam = kCam) {
    // A negative channel makes the request carry 1 at offset 24, as the start table checks.
    NPC_S_PVM_ORDER_BODY_START_TALK b{cam, {codec, 16, 8000, 0, 1}, ch};
    return order(ORDER_START_TALK, &b, sizeof b);
  }
  uint32_t startEx(int32_t ch = 2) {
    // The request reorders this body: from offset 28 it carries 21, 64, 8000, 1, 3, 640, 480, 512,
    // 15. The channel goes to offset 24 and the 16 is not sent.
    NPC_S_PVM_ORDER_BODY_START_TALK_EX b{kCam, 21, 8000, 16, 64, 1, ch, 3, 640, 480, 512, 15};
    return order(ORDER_START_TALK_EX, &b, sizeof b);
  }
  // A version-2 start with ext as its extra data; declared overrides the length it names.
  uint32_t startV2(int32_t codec, const std::vector<uint8_t>& ext, int32_t declared = INT32_MIN) {
    // INT32_MIN means "use ext's real size"; any other value lets a test name a length that
    // disagrees with the bytes actually appended.
    NPC_S_PVM_ORDER_BODY_START_TALK_V2 f{kCam, codec, 16000, 16, 0, 1, -1, 2,
                                        declared == INT32_MIN ? static_cast<int32_t>(ext.size()) : declared};
    std::vector<uint8_t> body(sizeof f);
    memcpy(body.data(), &f, sizeof f);
    body.insert(body.end(), ext.begin(), ext.end());
    return order(ORDER_START_TALK_V2, body.data(), body.size());
  }
  uint32_t startKind(int kind) {
    // Kind 2 appends three bytes of extra data, which is why the version-2 request in the table is
    // 116 + 3 = 119 bytes.
    return kind == 0 ? start() : kind == 1 ? startEx() : startV2(21, {1, 2, 3});
  }
  // The camera's talk connection, or the connection the module asked for last.
  uint32_t talkId() const {
    // Until the camera records its talk connection, the newest connect request's module id is
    // used, so a start still in state 1 can be accepted. Returns 0 if nothing has been requested.
    if (const uint32_t id = talk().dwTalkProTcpConnId) return id;
    auto r = connReqs();
    return r.empty() ? 0 : r.back().dwModuleId;
  }
  std::vector<std::vector<uint8_t>> talkSent() const { return sent(talkId()); }

  // The device's answers.
  static std::vector<uint8_t> startAnswer(uint8_t result, int32_t devCodec = 2, size_t len = 44) {
    // The format fields are written only when len reaches 44, so the 43-byte answer used as "too
    // short" carries no format. The fields are 64, 8000 and 1, which the media head test reads
    // back as bit rate, rate and channels.
    std::vector<uint8_t> b = devPacket(kStart, len, result);
    if (len >= 44) {
      putU32(b, 28, static_cast<uint32_t>(devCodec));
      putU32(b, 32, 64);
      putU32(b, 36, 8000);
      putU32(b, 40, 1);
    }
    return b;
  }
  static std::vector<uint8_t> startExAnswer(uint8_t result, size_t len = 108) {
    std::vector<uint8_t> b = devPacket(kStartEx, len, result);
    // Each byte from 64 on holds its own index before the fields overwrite it, so any shift in the
    // 44 bytes copied into the order answer shows up. The std::min keeps short answers within
    // their length.
    for (size_t i = 64; i < std::min<size_t>(len, 108); ++i) b[i] = static_cast<uint8_t>(i);
    if (len >= 108) {
      putU32(b, 68, 3);
      putU32(b, 72, 64);
      putU32(b, 76, 8000);
      putU32(b, 80, 1);
      putU32(b, 88, 2);
      putU32(b, 92, 352);
      putU32(b, 96, 288);
      putU32(b, 100, 300);
      putU32(b, 104, 12);
    }
    return b;
  }

  // A talk up to state 4 with a plain start whose answer names devCodec.
  void talking(int32_t devCodec, int32_t orderCodec = 30) {
    // Leaves the talk in state 4 with the device codec from the answer; that codec decides how
    // later media is converted or dropped.
    uint32_t t = start(orderCodec);
    accept(talkId(), kTalkEngine);
    feed(talkId(), kTalkEngine, startAnswer(0, devCodec));
    ASSERT_EQ(resultOf(t), 0);
    ASSERT_EQ(talk().iTalkFlowState, 4);
  }
  void media(int32_t codec, const std::vector<uint8_t>& data, int32_t type = 1, int32_t ts = 1234,
             int32_t frameType = 0, int32_t declared = -1) {
    // Value-initialised so unset head fields are zero. Type 1 is audio and 0 is video. A declared
    // length of -1 means the real data size; a larger value makes the order claim more than it
    // carries.
    NPC_S_PVM_ORDER_BODY_MEDIA_DATA f{};
    f.dwCameraConnId = kCam;
    f.tFrameHead.iMediaType = type;
    f.tFrameHead.iTimestamp = ts;
    f.tFrameHead.iAudioCodecId = codec;
    f.tFrameHead.iVideoFrameType = frameType;
    f.iFrameDataLen = declared >= 0 ? declared : static_cast<int32_t>(data.size());
    std::vector<uint8_t> body(sizeof f);
    memcpy(body.data(), &f, sizeof f);
    body.insert(body.end(), data.begin(), data.end());
    order(ORDER_MEDIA_DATA, body.data(), body.size());
  }
  // Media packets sent on the talk connection since the events were last cleared.
  std::vector<std::vector<uint8_t>> mediaSent(uint16_t num = kAudio) const {
    // Counts only packets sent since the test last cleared eng.events, so tests clear events
    // before sending media.
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : talkSent())
      if (u16At(p, 8) == num) out.push_back(p);
    return out;
  }

  // Module id of the order connection, set by loginDev.
  uint32_t orderId = 0;
};

// ---------------------------------------------------------------------------------------------
// Starts and their answers.

struct StartCase {
  const char* name;
  int kind;          // 0 plain, 1 extended, 2 version 2
  bool v2Capable;    // capability byte 6
  uint16_t sentNum;  // the request that goes out
  // Also expected in the header length field at offset 4.
  size_t sentLen;
  int answer;        // 0 success, 1 refusal (result 5), 2 too short
  // Result once the device answers. -1 from resultOf means no answer yet.
  int32_t result;    // the order's answer
};

class QxspTalkStart : public QxspTalk, public ::testing::WithParamInterface<StartCase> {};

TEST_P(QxspTalkStart, AnswersTheOrderAndSetsTheState) {
  const StartCase& c = GetParam();
  loginDev(c.v2Capable);
  // Each start kind must open exactly one new connection, the talk connection.
  const size_t reqsBefore = connReqs().size();
  uint32_t t = startKind(c.kind);
  ASSERT_EQ(connReqs().size(), reqsBefore + 1);
  // State 1 while connecting, 3 once accepted and the request is out, 4 on success, 0 on any
  // failure, which also disconnects.
  EXPECT_EQ(talk().iTalkFlowState, 1);
  accept(talkId(), kTalkEngine);
  EXPECT_EQ(talk().iTalkFlowState, 3);
  auto s = talkSent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(u16At(s[0], 8), c.sentNum);
  EXPECT_EQ(s[0].size(), c.sentLen);
  EXPECT_EQ(u32At(s[0], 4), c.sentLen);
  EXPECT_EQ(u32At(s[0], 12), 0u);
  EXPECT_EQ(u32At(s[0], 20), kLoginId);
  EXPECT_EQ(u32At(s[0], 24), c.kind == 1 ? 2u : 1u);  // a negative channel is the camera's
  EXPECT_EQ(resultOf(t), -1);

  std::vector<uint8_t> a;
  const uint8_t r = c.answer == 1 ? 5 : 0;
  // The answer is chosen by the number actually sent, so the gated version-2 cases get a plain
  // 44-byte answer. "Too short" is one byte under 44 or 108, and the version-2 answer is 20 bytes
  // carrying the result alone.
  switch (c.sentNum) {
    case kStart:
      a = startAnswer(r, 2, c.answer == 2 ? 43 : 44);
      break;
    case kStartEx:
      a = startExAnswer(r, c.answer == 2 ? 107 : 108);
      break;
    default:
      a = devPacket(kStartV2, 20, r);
      break;
  }
  feed(talkId(), kTalkEngine, a);
  EXPECT_EQ(resultOf(t), c.result);
  EXPECT_EQ(talk().iTalkFlowState, c.result == 0 ? 4 : 0);
  EXPECT_EQ(disconnects().size(), c.result == 0 ? 0u : 1u);
  if (c.answer == 1) {
    const char* line = c.sentNum == kStart     ? "Start talk fail, fail code: 5."
                       : c.sentNum == kStartEx ? "Start ex talk fail, fail code: 5."
                                               : "Start talk V2 fail, fail code: 5.";
    EXPECT_TRUE(log.contains(line));
  }
  if (c.answer == 2) {
    EXPECT_TRUE(log.contains("iPacketLen error"));
  }
}

// Without the capability byte, a version-2 order goes out as a plain 44-byte start and is answered
// like one. The extended request is 140 bytes, and version 2 is 116 plus its 3 extra bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, QxspTalkStart,
    ::testing::Values(StartCase{"plain_ok", 0, true, kStart, 44, 0, 0},
                      StartCase{"plain_refused", 0, true, kStart, 44, 1, translated(5)},
                      StartCase{"plain_short", 0, true, kStart, 44, 2, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR},
                      StartCase{"ex_ok", 1, true, kStartEx, 140, 0, 0},
                      StartCase{"ex_refused", 1, true, kStartEx, 140, 1, translated(5)},
                      StartCase{"ex_short", 1, true, kStartEx, 140, 2, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR},
                      StartCase{"v2_ok", 2, true, kStartV2, 119, 0, 0},
                      StartCase{"v2_refused", 2, true, kStartV2, 119, 1, translated(5)},
                      StartCase{"v2_gate_ok", 2, false, kStart, 44, 0, 0},
                      StartCase{"v2_gate_refused", 2, false, kStart, 44, 1, translated(5)},
                      StartCase{"v2_gate_short", 2, false, kStart, 44, 2, NPC_D_PVM_ERRORCODE_PRO_PACKET_FORMAT_ERROR}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// The order's answer is 48 bytes followed by the device's 44 bytes from offset 64. The camera
// keeps the device's format fields: codec 3, width 352, frame rate 12.
TEST_F(QxspTalk, ExtendedStartSendsTheOrderFormatAndAnswersWithTheDeviceFormat) {
  loginDev();
  uint32_t t = startEx();
  accept(talkId(), kTalkEngine);
  auto s = talkSent().at(0);
  const int32_t want[] = {21, 64, 8000, 1, 3, 640, 480, 512, 15};  // from 28 on
  for (int i = 0; i < 9; ++i) EXPECT_EQ(i32(s, 28 + 4 * i), want[i]) << i;
  feed(talkId(), kTalkEngine, startExAnswer(0));
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].body.size(), 48u + 44u);
  for (size_t i = 0; i < 44; ++i) EXPECT_EQ(a[0].body[48 + i], startExAnswer(0)[64 + i]) << i;
  EXPECT_EQ(talk().iDevAudioCodecId, 3);
  EXPECT_EQ(talk().iDevVideoWidth, 352);
  EXPECT_EQ(talk().iDevVideoFrameRate, 12);
}

// A declared length of -1, of 6 with 5 bytes carried, or of INT32_MAX with none is each refused
// before any connection opens. A matching length sends 116 bytes plus the 5 extra, with the length
// at offset 32.
TEST_F(QxspTalk, VersionTwoExtraDataMustLieInsideTheOrder) {
  loginDev();
  const std::vector<uint8_t> ext = {9, 8, 7, 6, 5};
  const size_t before = connReqs().size();
  EXPECT_EQ(resultOf(startV2(21, ext, -1)), NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
  EXPECT_EQ(resultOf(startV2(21, ext, 6)), NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
  EXPECT_EQ(resultOf(startV2(21, {}, INT32_MAX)), NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
  EXPECT_EQ(connReqs().size(), before);
  startV2(21, ext);
  accept(talkId(), kTalkEngine);
  auto s = talkSent().at(0);
  ASSERT_EQ(s.size(), 116u + 5u);
  EXPECT_EQ(i32(s, 28), 2);  // talk mode
  EXPECT_EQ(i32(s, 32), 5);
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 116, s.end()), ext);
}

// A version-2 start answered with its result alone takes the order's codec as the device's
// where the codec table names one; PCM names none and stays dropped.
TEST_F(QxspTalk, VersionTwoSuccessSetsTheDeviceCodecFromTheOrder) {
  struct Row {
    int32_t orderCodec, devCodec;
  };
  // Each row rebuilds the fixture, so no talk state carries over. The sample rate 16000 comes from
  // the order, since the answer has no format; the 30 row checks that PCM maps to device codec 0.
  for (Row r : {Row{20, 1}, Row{21, 2}, Row{22, 3}, Row{25, 6}, Row{30, 0}}) {
    SCOPED_TRACE(r.orderCodec);
    TearDown();
    eng.events.clear();
    SetUp();
    loginDev();
    uint32_t t = startV2(r.orderCodec, {});
    accept(talkId(), kTalkEngine);
    feed(talkId(), kTalkEngine, devPacket(kStartV2, 20, 0));
    ASSERT_EQ(resultOf(t), 0);
    EXPECT_EQ(talk().iDevAudioCodecId, r.devCodec);
    EXPECT_EQ(talk().iDevAudioSampleRate, 16000);
    EXPECT_EQ(talk().iDevAudioChNum, 1);
  }
}

// Unknown camera gives peer-closed, a 4-byte body gives a parameter error, and a failed talk
// connect (1003) gives a connect failure and resets the state to 0.
TEST_F(QxspTalk, StartFailures) {
  loginDev();
  // Unknown camera.
  EXPECT_EQ(resultOf(start(30, -1, 0x7777)), NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  // Order too short.
  uint32_t id = kCam;
  EXPECT_EQ(resultOf(order(ORDER_START_TALK, &id, sizeof id)), NPC_D_PVM_ERRORCODE_PRO_PARAM_ERROR);
  // The talk connection fails.
  uint32_t t = start();
  connectAnswer(talkId(), kTalkEngine, 1003);
  EXPECT_EQ(resultOf(t), NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
  EXPECT_EQ(talk().iTalkFlowState, 0);
  EXPECT_TRUE(log.contains("Connect talk ch fail, result: 1003."));
  // An answer outside state 3 changes nothing.
  feed(talkId(), kTalkEngine, startAnswer(0));
  EXPECT_EQ(talk().iTalkFlowState, 0);
}

// For both the unconnected state 1 and the connected state 3: at 31 seconds the start is still
// pending, and at 32 it times out. Only the accepted connection is disconnected.
TEST_F(QxspTalk, StatesOneToThreeEndAfterThirtyTwoSeconds) {
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    TearDown();
    eng.events.clear();
    SetUp();
    loginDev();
    uint32_t t = start();
    if (connected) accept(talkId(), kTalkEngine);
    EXPECT_EQ(talk().iTalkFlowState, connected ? 3 : 1);
    advance(31);
    EXPECT_EQ(resultOf(t), -1);
    advance(1);
    EXPECT_EQ(resultOf(t), NPC_D_PVM_ERRORCODE_REQU_OPER_TIMEOUT);
    EXPECT_EQ(talk().iTalkFlowState, 0);
    EXPECT_EQ(disconnects().size(), connected ? 1u : 0u);
  }
  // A talk in state 4 has no limit.
  talking(2);
  advance(100);
  EXPECT_EQ(talk().iTalkFlowState, 4);
}

// Unknown camera gives peer-closed, and a known camera that is not talking gives a connect
// failure. While talking, the 36-byte request puts the order's 1 and 7 at offsets 28 and 32, and
// the device's result is translated like a start's.
TEST_F(QxspTalk, Control) {
  loginDev();
  auto ctrl = [&](uint32_t cam) {
    NPC_S_PVM_ORDER_BODY_CTRL_TALK_EX b{cam, 1, 7};
    return order(ORDER_CTRL_TALK_EX, &b, sizeof b);
  };
  EXPECT_EQ(resultOf(ctrl(0x7777)), NPC_D_PVM_ERRORCODE_PEER_CONN_CLOSED);
  EXPECT_EQ(resultOf(ctrl(kCam)), NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);  // not talking
  talking(2);
  for (uint8_t r : {uint8_t{0}, uint8_t{5}}) {
    eng.events.clear();
    uint32_t t = ctrl(kCam);
    auto s = talkSent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(u16At(s[0], 8), kCtrlEx);
    EXPECT_EQ(s[0].size(), 36u);
    EXPECT_EQ(u32At(s[0], 20), kLoginId);
    EXPECT_EQ(u32At(s[0], 24), 1u);
    EXPECT_EQ(u32At(s[0], 28), 1u);
    EXPECT_EQ(u32At(s[0], 32), 7u);
    EXPECT_EQ(resultOf(t), -1);
    feed(talkId(), kTalkEngine, devPacket(kCtrlEx, 20, r));
    EXPECT_EQ(resultOf(t), translated(r));
  }
  EXPECT_TRUE(log.contains("ctrl ex talk fail, fail code: 5."));
}

// Stop answers 0 even for an unknown camera. It closes the talk connection locally and clears its
// id.
TEST_F(QxspTalk, StopClosesTheTalkAndAnswersZero) {
  loginDev();
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_TALK, 0x7777)), 0);  // unknown camera
  talking(2);
  const uint32_t id = talkId();
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_TALK, kCam)), 0);
  EXPECT_EQ(talk().iTalkFlowState, 0);
  EXPECT_EQ(talk().dwTalkProTcpConnId, 0u);
  ASSERT_EQ(disconnects().size(), 1u);
  EXPECT_EQ(disconnects()[0].first, id);
  // No stop request goes to the device.
  for (auto& p : sent(id)) EXPECT_NE(u16At(p, 8), 0x0402);
  // A start waiting for the device is told it did not start.
  uint32_t t = start();
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_TALK, kCam)), 0);
  EXPECT_EQ(resultOf(t), NPC_D_PVM_ERRORCODE_NET_CONN_FAIL);
}

// In state 4 a new start makes no connect request (events were just cleared, so the list is
// empty). It drops to state 3 and sends a plain start with channel 3 at offset 24 on the existing
// connection. reqs > 0 proves the first talk did connect.
TEST_F(QxspTalk, SecondStartWhileTalkingReusesTheConnection) {
  loginDev();
  talking(2);
  const size_t reqs = connReqs().size();
  eng.events.clear();
  uint32_t t = start(21, 3);
  EXPECT_EQ(connReqs().size(), 0u);
  EXPECT_EQ(talk().iTalkFlowState, 3);
  auto s = talkSent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(u16At(s[0], 8), kStart);
  EXPECT_EQ(u32At(s[0], 24), 3u);
  feed(talkId(), kTalkEngine, startAnswer(0, 2));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_EQ(talk().iTalkFlowState, 4);
  EXPECT_GT(reqs, 0u);
}

// ---------------------------------------------------------------------------------------------
// Talk media.

struct CodecCase {
  int32_t orderCodec, devCodec;
  size_t inBytes;
  // Each sent packet is a 32-byte head plus this payload, so a piece count of zero means the order
  // was dropped.
  std::vector<size_t> pieces;  // payload lengths sent
  const char* dropLine;        // the log line of a drop, or null
};

class QxspTalkCodec : public QxspTalk, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(QxspTalkCodec, SentOrDropped) {
  const CodecCase& c = GetParam();
  loginDev();
  talking(c.devCodec, c.orderCodec);
  eng.events.clear();
  log.clear();
  media(c.orderCodec, pcm(c.inBytes));
  auto m = mediaSent();
  ASSERT_EQ(m.size(), c.pieces.size());
  // Only the sizes are checked here; the payload bytes are checked by the ADPCM and G.711 tests
  // below.
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].size(), 32 + c.pieces[i]) << i;
  if (c.dropLine) {
    EXPECT_TRUE(log.contains(c.dropLine)) << c.dropLine;
  }
}

// Worked rows: 1300 µ-law bytes give two 640-byte pieces and keep 20. 1300 PCM bytes to device 2
// give two 320-byte pieces, each from 640 PCM bytes. 700 gives one. 2000 PCM bytes to device 4
// give one 256-byte block from 1010 bytes, and 3030 gives three blocks in one 768-byte packet.
// Codecs 20, 21 and 25 pass through at their own size; any mismatched device codec, or the unknown
// order codec 23, is dropped with its log line.
INSTANTIATE_TEST_SUITE_P(
    Table, QxspTalkCodec,
    ::testing::Values(CodecCase{20, 1, 100, {100}, nullptr}, CodecCase{20, 2, 100, {}, "dev no acc."},
                      CodecCase{21, 2, 333, {333}, nullptr},
                      CodecCase{21, 3, 100, {}, "NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iDevAudioCodecId error."},
                      CodecCase{22, 3, 1300, {640, 640}, nullptr}, CodecCase{22, 2, 1300, {}, "dev no PCMU."},
                      CodecCase{25, 6, 50, {50}, nullptr},
                      CodecCase{25, 1, 50, {}, "NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iDevAudioCodecId error."},
                      CodecCase{30, 2, 1300, {320, 320}, nullptr}, CodecCase{30, 3, 700, {320}, nullptr},
                      CodecCase{30, 4, 2000, {256}, nullptr}, CodecCase{30, 4, 3030, {768}, nullptr},
                      CodecCase{30, 1, 2000, {}, "NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iDevAudioCodecId error."},
                      CodecCase{30, 6, 2000, {}, "NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iDevAudioCodecId error."},
                      CodecCase{23, 4, 2000, {},
                                "NPC_F_PVM_QXSP_DoOrderData_ORDER_MEDIA_DATA iAudioCodecId error, iAudioCodecId: 23."}));

// PCM to an ADPCM device: 2000 bytes give one block and keep 990; the next order's bytes complete
// the next block; the blocks are those of the block encoder with the step index carried over.
TEST_F(QxspTalk, AdpcmBlocksAndRemaindersAcrossOrders) {
  loginDev();
  talking(4);
  eng.events.clear();
  const std::vector<uint8_t> a = pcm(2000), b = pcm(1050, 7);
  media(30, a, 1, 40);
  EXPECT_EQ(talk().tPacker.tSendBuf.size(), 990u);
  media(30, b, 1, 80);
  // 990 kept + 1050 = 2040 bytes, which gives two more 1010-byte blocks and keeps 20.
  EXPECT_EQ(talk().tPacker.tSendBuf.size(), 2000u + 1050u - 3 * 1010u);
  auto m = mediaSent();
  ASSERT_EQ(m.size(), 2u);  // the second order's two blocks go out in one packet
  ASSERT_EQ(m[0].size(), 32u + 256u);
  ASSERT_EQ(m[1].size(), 32u + 512u);
  // Each packet carries the timestamp of the order that completed its blocks.
  EXPECT_EQ(u32At(m[0], 28), 40u);
  EXPECT_EQ(u32At(m[1], 28), 80u);
  std::vector<uint8_t> all = a, got;
  all.insert(all.end(), b.begin(), b.end());
  for (auto& p : m) got.insert(got.end(), p.begin() + 32, p.end());
  // One header across all three encoder calls carries the step index from block to block, matching
  // the module's packer; each call turns 505 samples (1010 bytes) into 256 bytes.
  adpcm_hdr hdr{0};
  for (int k = 0; k < 3; ++k) {
    int16_t s[505];
    memcpy(s, all.data() + 1010 * k, 1010);
    uint8_t blk[256];
    ASSERT_EQ(ima_adpcm_encoder(0, 0, &hdr, s, blk, 505, 1), 256);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 256 * k, got.begin() + 256 * (k + 1)),
              std::vector<uint8_t>(blk, blk + 256))
        << k;
  }
}

// G.711 pieces from PCM and µ-law pieces collect across orders; the payloads are the codec's.
TEST_F(QxspTalk, G711PiecesAcrossOrders) {
  struct Row {
    int32_t orderCodec, devCodec;
  };
  // The trace value is devCodec * 100 + orderCodec, e.g. 230, 330 and 322.
  for (Row r : {Row{30, 2}, Row{30, 3}, Row{22, 3}}) {
    SCOPED_TRACE(r.devCodec * 100 + r.orderCodec);
    TearDown();
    eng.events.clear();
    SetUp();
    loginDev();
    talking(r.devCodec, r.orderCodec);
    eng.events.clear();
    std::vector<uint8_t> all;
    // Five orders of 301 bytes total 1505, giving 1505 / 640 = 2 pieces and keeping 225 bytes.
    for (int i = 0; i < 5; ++i) {
      auto part = pcm(301, i);  // odd sizes: a sample may span two orders
      all.insert(all.end(), part.begin(), part.end());
      media(r.orderCodec, part);
    }
    auto m = mediaSent();
    const size_t piece = r.orderCodec == 22 ? 640 : 320;
    const size_t in = 640;  // µ-law bytes per piece, or PCM bytes per 320 codes
    ASSERT_EQ(m.size(), all.size() / in);
    for (size_t k = 0; k < m.size(); ++k) {
      std::vector<uint8_t> want(piece);
      if (r.orderCodec == 22) {
        memcpy(want.data(), all.data() + k * in, piece);
      } else {
        std::vector<int16_t> s(320);
        memcpy(s.data(), all.data() + k * in, in);
        if (r.devCodec == 2) g711a_encode(want.data(), s.data(), 320);
        else g711u_encode(want.data(), s.data(), 320);
      }
      EXPECT_EQ(std::vector<uint8_t>(m[k].begin() + 32, m[k].end()), want) << k;
    }
    EXPECT_EQ(talk().tPacker.tSendBuf.size(), all.size() % in);
  }
}

// The talk is started with the extended start, so the heads use the device format from the
// extended answer: codec 3, 352 by 288, frame rate 12.
TEST_F(QxspTalk, MediaHeadsCarryTheTalkFormat) {
  loginDev();
  uint32_t t = startEx();
  accept(talkId(), kTalkEngine);
  feed(talkId(), kTalkEngine, startExAnswer(0));
  ASSERT_EQ(resultOf(t), 0);
  eng.events.clear();
  media(22, std::vector<uint8_t>(640, 0x55), 1, 0x12345678);
  auto a = mediaSent(kAudio);
  ASSERT_EQ(a.size(), 1u);
  // Device format of the answer: codec 3, bit rate 64, 8000 Hz, one channel.
  EXPECT_EQ(u32At(a[0], 20), 3u | 8000u << 4 | 16u << 20);
  EXPECT_EQ(u16At(a[0], 24), 64u);
  EXPECT_EQ(u16At(a[0], 26), 1u);
  EXPECT_EQ(u32At(a[0], 28), 0x12345678u);
  media(0, std::vector<uint8_t>(10, 0xAB), 0, 99, 1);
  auto v = mediaSent(kVideo);
  ASSERT_EQ(v.size(), 1u);
  // The 10 video bytes go out unchanged after the 32-byte head.
  EXPECT_EQ(v[0].size(), 42u);
  // 2 and 1 sit below bit 8, width 352 from bit 8, height 288 from bit 20; the next word holds
  // frame rate 12 and 300 from bit 7.
  EXPECT_EQ(u32At(v[0], 20), 2u | 1u << 4 | 352u << 8 | 288u << 20);
  EXPECT_EQ(u32At(v[0], 24), 12u | 300u << 7);
  EXPECT_EQ(u32At(v[0], 28), 99u);
  // Nothing on the talk connection is encrypted and nothing is answered.
  for (auto& p : sent(talkId(), true)) EXPECT_EQ(p[16], 0);
  for (const Up& u : ups()) EXPECT_NE(u.iMsgId, ORDER_MEDIA_DATA);
}

TEST_F(QxspTalk, MediaOrdersThatAreDropped) {
  loginDev();
  // Before any talk starts, media is refused with a log line.
  media(21, pcm(100));  // no talk connection
  EXPECT_TRUE(log.contains("no talk channel"));
  talking(2, 21);
  eng.events.clear();
  // Empty data, a declared length of 101 over 100 carried bytes, and media type 7 are each dropped
  // silently, with no packet and no answer.
  media(21, {}, 1);                 // no data
  media(21, pcm(100), 1, 0, 0, 101);  // declares more than it carries
  media(21, pcm(100), 7);           // neither audio nor video
  EXPECT_TRUE(mediaSent().empty());
  EXPECT_TRUE(ups().empty());
}

}  // namespace
}  // namespace qxsp_test
