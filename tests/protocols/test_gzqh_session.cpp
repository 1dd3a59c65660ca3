// The GZQH module against a fake engine on a fake clock: the camera-parameter request and its
// answer taken at once (alone, split anywhere, behind garbage and false magics), the keep-alive's
// pace, the time rules and codes, the orders it refuses without traffic, and the connection's
// loss. Device packets are written here byte by byte from the wire format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "protocols/gzqh/gzqh_protocol.h"

namespace {

using module_test::concat;
using module_test::putU16;
using module_test::putU32;
using module_test::u16At;
using module_test::u32At;

constexpr uint32_t kCam = 0x00210001;
constexpr uint32_t kOrderEngine = 701;

// A packet: 23-byte head (magic, opcode u16 at 4, body length u32 at 15) and a body.
std::vector<uint8_t> pkt(uint16_t opcode, size_t bodyLen = 0, const char* magic = "MO_O") {
  std::vector<uint8_t> b(23 + bodyLen, 0);
  memcpy(b.data(), magic, 4);
  putU16(b, 4, opcode);
  putU32(b, 15, static_cast<uint32_t>(bodyLen));
  for (size_t i = 0; i < bodyLen; ++i) b[23 + i] = static_cast<uint8_t>(0xA0 + i);
  return b;
}
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class GzqhModule : public module_test::ModuleSession<NPC_C_PVM_DP_GZQH_Protocol> {
 protected:
  GzqhModule() : ModuleSession(2140) {}
  static std::string param(int ch = 1) {
    return "VendorId=2140,DevIp=10.0.0.7,DevPort=5050,DevUserName=u,DevUserPwd=p,DevChNo=" + std::to_string(ch);
  }
  // Connects a camera and brings the order connection up; returns the order's transaction.
  uint32_t startConnect(uint32_t cam = kCam) {
    const uint32_t t = connect(cam, param());
    EXPECT_EQ(connReqs().size(), 1u);
    orderId = connReqs().at(0).dwModuleId;
    accept(orderId, kOrderEngine);
    return t;
  }
  uint32_t connected() {
    const uint32_t t = startConnect();
    feed(orderId, kOrderEngine, pkt(16, 40));
    EXPECT_EQ(resultOf(t), 0);
    return t;
  }
  std::vector<std::vector<uint8_t>> sent() const { return sentRaw(orderId); }
  void restart() {
    mod.NPC_F_PVM_UninitDevProtocolModule();
    eng.events.clear();
    ASSERT_EQ(mod.NPC_F_PVM_InitDevProtocolModule(2140, &module_test::FakeEngine::Callback, &eng), 1);
  }

  uint32_t orderId = 0;
};

// The request is the bare head; the answer, the last thing the device sends, connects the
// camera as soon as it is whole, wherever the arrival is cut.
TEST_F(GzqhModule, LoneAnswerIsTakenAtOnceWhereverItIsSplit) {
  const uint32_t t = startConnect();
  EXPECT_EQ(connReqs()[0].sAddr, "10.0.0.7");
  EXPECT_EQ(connReqs()[0].usPort, 5050);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], pkt(16));
  EXPECT_EQ(resultOf(t), -1);
  feed(orderId, kOrderEngine, pkt(16, 40));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_TRUE(log.contains("Login GZQH Dev Success."));

  const std::vector<uint8_t> answer = pkt(16, 40);
  for (size_t cut = 1; cut < answer.size(); ++cut) {
    SCOPED_TRACE(cut);
    restart();
    const uint32_t t2 = startConnect();
    feed(orderId, kOrderEngine, std::vector<uint8_t>(answer.begin(), answer.begin() + cut));
    EXPECT_EQ(resultOf(t2), -1);
    feed(orderId, kOrderEngine, std::vector<uint8_t>(answer.begin() + cut, answer.end()));
    EXPECT_EQ(resultOf(t2), 0);
  }
}

// Bytes that do not start a plausible head are passed over up to the next packet: junk, a head
// with an impossible length, a false magic inside the junk (its packet would swallow the answer;
// the answer, confirmed by the end of the data or the next magic, wins), a media packet.
TEST_F(GzqhModule, GarbageBeforeTheAnswerIsPassedOver) {
  std::vector<uint8_t> huge = pkt(16);
  putU32(huge, 15, 0x200000);
  std::vector<uint8_t> falseMagic = pkt(3, 0);
  putU32(falseMagic, 15, 500);  // claims the next 500 bytes
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"junk", concat({text("xyzzy-garbage-M"), pkt(16, 8)})},
      {"impossible length", concat({huge, pkt(16, 8)})},
      {"false magic, answer alone", concat({text("junk"), falseMagic, pkt(16, 8)})},
      {"false magic, answer and keep-alive", concat({text("junk"), falseMagic, pkt(16, 8), pkt(255)})},
      {"media then answer", concat({pkt(1, 30, "MO_V"), pkt(16)})},
      {"magic stems", concat({text("MOMO_MO_XMO_"), pkt(16)})},
      // Out of step, junk after a packet does not make it a false one: nothing competes with it.
      {"answer followed by junk", concat({text("junk"), pkt(16, 8), text("more junk")})},
      {"false magic swallowing an answer followed by junk",
       concat({text("junk"), std::vector<uint8_t>(falseMagic.begin(), falseMagic.begin() + 15),
               std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0}, pkt(16, 8), text("more junk, and more")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    const uint32_t t = startConnect();
    feed(orderId, kOrderEngine, c.bytes);
    EXPECT_EQ(resultOf(t), 0);
  }
  EXPECT_TRUE(log.contains("NPC_F_PVM_DP_GZQH_PPR_ParserNextProPacket garbage, looking for the next packet."));
}

// Out of step, a candidate followed by bytes that are not a magic waits for nothing and is passed
// over; a candidate not yet whole is waited for, and then taken once its end is confirmed.
TEST_F(GzqhModule, ResynchronisingWaitsForAWholeCandidate) {
  const uint32_t t = startConnect();
  const std::vector<uint8_t> answer = pkt(16, 100);
  feed(orderId, kOrderEngine, concat({text("??"), std::vector<uint8_t>(answer.begin(), answer.begin() + 50)}));
  EXPECT_EQ(resultOf(t), -1);
  feed(orderId, kOrderEngine, std::vector<uint8_t>(answer.begin() + 50, answer.end()));
  EXPECT_EQ(resultOf(t), 0);
  // In step again: keep-alive answers are taken one by one.
  feed(orderId, kOrderEngine, concat({pkt(255), pkt(255)}));
  EXPECT_EQ(resultOf(t), 0);
}

TEST_F(GzqhModule, KeepAliveEveryFiveSecondsWithoutASilenceRule) {
  connected();
  ASSERT_EQ(sent().size(), 1u);
  advance(4);
  EXPECT_EQ(sent().size(), 1u);
  advance(1);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1], pkt(255));
  advance(3);
  EXPECT_EQ(sent().size(), 2u);
  advance(2);
  EXPECT_EQ(sent().size(), 3u);
  // The device never answers: the session stays.
  for (int i = 0; i < 60; ++i) advance(5);
  EXPECT_EQ(sent().size(), 63u);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(mod.NPC_F_PVM_GZQH_GetDevNum(), 1);
}

// The time rules and codes, as the family numbers them.
TEST_F(GzqhModule, TimeOutsAndConnectFailure) {
  struct Case {
    const char* name;
    bool accepted;
    int32_t engineResult;
    int secs;
    int32_t result;
    const char* line;
  } cases[] = {
      {"connect refused", false, 1001, 0, 6, "Connect GZQH Order Channel Dev Fail."},
      {"connect unanswered", false, 0, 120, 6, "GZQH Dev Connect TimeOut."},
      {"opcode 16 unanswered", true, 0, 120, 7, "GZQH Dev Login TimeOut."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    const uint32_t t = connect(kCam, param());
    orderId = connReqs().at(0).dwModuleId;
    if (c.accepted) {
      accept(orderId, kOrderEngine);
    } else if (c.engineResult) {
      accept(orderId, kOrderEngine, c.engineResult);
    }
    if (c.secs) {
      advance(c.secs - 1);
      EXPECT_EQ(resultOf(t), -1);
      advance(1);
    }
    EXPECT_EQ(resultOf(t), c.result);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(mod.NPC_F_PVM_GZQH_GetDevNum(), 0);
  }
}

// Live view and PTZ are refused without traffic; a second camera joins the connected device at
// once; the connection's loss tells both cameras and the device goes.
TEST_F(GzqhModule, RefusedOrdersSharedDeviceAndLoss) {
  connected();
  const uint32_t cam2 = 0x00220002;
  EXPECT_EQ(resultOf(connect(cam2, param(2))), 0);
  EXPECT_EQ(connReqs().size(), 1u);
  const size_t before = eng.events.size();
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY open{kCam, 0, 0};
  EXPECT_EQ(resultOf(order(ORDER_OPEN_REALPLAY, &open, sizeof open)), 2016);
  EXPECT_EQ(resultOf(camOrder(ORDER_CLOSE_REALPLAY, kCam)), 2016);
  NPC_S_PVM_ORDER_BODY_PTZ ptz{kCam, 11, 5, 0, 0};
  EXPECT_EQ(resultOf(order(ORDER_PTZ, &ptz, sizeof ptz)), 2016);
  for (size_t i = before; i < eng.events.size(); ++i) EXPECT_EQ(eng.events[i].kind, 1);
  lost(orderId, kOrderEngine);
  ASSERT_EQ(notices().size(), 2u);
  EXPECT_EQ(notices()[0].cause, 200);
  EXPECT_EQ(mod.NPC_F_PVM_GZQH_GetDevNum(), 0);
}

}  // namespace
