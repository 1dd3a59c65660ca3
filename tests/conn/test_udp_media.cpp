// UDP media reassembly: the list of one logical connection fed piece by piece (ordering, the
// wrap, the window, resynchronisation on key frames, combining, the caps), and the out-of-band
// dispatch of a peer-to-peer logical connection over a scripted pair of reliable UDP modules
// (media pieces to the module, the switch and its acknowledgement, other payloads).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/oob_media.h"
#include "conn/rb_udp_table.h"
#include "conn/udp_media.h"
#include "net/rb_udp_pair.h"
#include "test_support.h"

namespace {

using korven_test::FakeClock;
using korven_test::LogCapture;
using rb_udp_test::Le32;
using rb_udp_test::Pair;
using rb_udp_test::Put16;
using rb_udp_test::Put32;

struct Frame {
  NPC_S_MON_MEDIA_FRAME_HEAD head;
  std::vector<uint8_t> data;
};

// A piece as a device sends it: the video (24-byte) or audio (20-byte) piece head, then data.
struct Piece {
  bool audio = false;
  uint32_t no = 0;
  uint16_t count = 1;
  uint16_t index = 0;
  uint8_t codec = 1;
  uint8_t type = 2;  // video frame type (1 key), or the audio's first parameter
  std::vector<uint8_t> data{0xAB};

  std::vector<uint8_t> bytes() const {
    const size_t h = audio ? 20 : 24;
    std::vector<uint8_t> p(h + data.size(), 0);
    p[0] = audio ? 2 : 1;
    Put32(&p[4], no);
    Put16(&p[8], count);
    Put16(&p[10], index);
    p[12] = codec;
    p[13] = type;
    if (audio) {
      Put16(&p[14], 8000);
      Put32(&p[16], no * 40);
    } else {
      p[14] = 25;
      Put16(&p[16], 640);
      Put16(&p[18], 360);
      Put32(&p[20], no * 40);
    }
    memcpy(p.data() + h, data.data(), data.size());
    return p;
  }
};

Piece Video(uint32_t no, bool key, uint16_t count = 1, uint16_t index = 0, std::vector<uint8_t> data = {0xAB}) {
  Piece p;
  p.no = no;
  p.type = key ? 1 : 2;
  p.count = count;
  p.index = index;
  p.data = std::move(data);
  return p;
}
Piece Audio(uint32_t no) {
  Piece p;
  p.audio = true;
  p.no = no;
  p.codec = 2;
  p.type = 1;
  return p;
}

// One list and what it delivered.
class Reasm : public ::testing::Test {
 protected:
  void TearDown() override { NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(list); }
  int add(const Piece& p) {
    const std::vector<uint8_t> b = p.bytes();
    NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD h;
    const uint8_t* d = nullptr;
    int n = 0;
    if (!NPC_F_NXTP_MC_UDP_MEDIA_ParsePiece(b.data(), static_cast<int>(b.size()), &h, &d, &n)) return -1;
    return NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(list, &h, d, n, &Reasm::Sink, this);
  }
  static void Sink(void* u, uint8_t* msg, int len) {
    Frame f;
    memcpy(&f.head, msg + 32, sizeof f.head);
    f.data.assign(msg + 100, msg + len);
    static_cast<Reasm*>(u)->out.push_back(std::move(f));
  }
  // The timestamps of what went up: the frame numbers times 40.
  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> v;
    for (const Frame& f : out) v.push_back(static_cast<uint32_t>(f.head.iTimestamp) / 40);
    return v;
  }
  NPC_S_NXTP_UDP_MEDIA_STATS stats() const {
    NPC_S_NXTP_UDP_MEDIA_STATS s{};
    NPC_F_NXTP_MC_UDP_MEDIA_GetStats(list, &s);
    return s;
  }

  LogCapture log;
  NPC_S_NXTP_UDP_MEDIA_LIST* list = NPC_F_NXTP_MC_UDP_MEDIA_CreateList();
  std::vector<Frame> out;
};

TEST_F(Reasm, PiecesOutOfOrderMakeOneFrameInIndexOrderWithItsHead) {
  EXPECT_EQ(add(Video(7, true, 3, 2, {5, 6})), 1);
  EXPECT_EQ(add(Video(7, true, 3, 0, {1, 2})), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(add(Video(7, true, 3, 1, {3, 4})), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  const NPC_S_MON_MEDIA_FRAME_HEAD& h = out[0].head;
  EXPECT_EQ(h.iMediaType, NPC_D_MON_MEDIA_TYPE_VIDEO);
  EXPECT_EQ(h.iVideoCodecId, 10);
  EXPECT_EQ(h.iVideoFrameType, 1);
  EXPECT_EQ(h.iVideoFrameRate, 25);
  EXPECT_EQ(h.iVideoWidth, 640);
  EXPECT_EQ(h.iVideoHeight, 360);
  EXPECT_EQ(h.iTimestamp, 280);
  EXPECT_EQ(h.iAudioCodecId, 0);
  // A duplicate of a delivered frame's piece lies behind the next expected number; a duplicate
  // inside a frame being collected is ignored.
  EXPECT_EQ(add(Video(8, false, 2, 0, {9})), 1);
  EXPECT_EQ(add(Video(8, false, 2, 0, {9})), 1);
  EXPECT_EQ(add(Video(8, false, 2, 1, {8})), 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].data, (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(add(Video(7, true, 3, 1, {3, 4})), 0);
  EXPECT_EQ(out.size(), 2u);
}

TEST_F(Reasm, NothingGoesUpBeforeTheFirstKeyFrameThenAudioFollows) {
  add(Audio(1));
  add(Video(2, false));
  EXPECT_TRUE(out.empty()) << "complete audio and P-frames before the first key frame are dropped";
  EXPECT_EQ(stats().qwDroppedFrames, 2u);
  add(Video(3, true));
  add(Audio(4));
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{3, 4}));
  const NPC_S_MON_MEDIA_FRAME_HEAD& a = out[1].head;
  EXPECT_EQ(a.iMediaType, NPC_D_MON_MEDIA_TYPE_AUDIO);
  EXPECT_EQ(a.iAudioCodecId, 21);
  EXPECT_EQ(a.iAudioChNum, 1);
  EXPECT_EQ(a.iAudioSampleRate, 8000);
  EXPECT_EQ(a.iVideoCodecId, 0);
}

// The window is 1000 frames beyond the next expected one, counted modulo 2^32 from anywhere in
// the range, and the frames after the wrap sort behind those before it.
TEST_F(Reasm, WindowAndOrderHoldAcrossTheWrap) {
  struct Case {
    uint32_t first;
  } cases[] = {{10}, {0xFFFFFFF0u}, {0xFFFFFFFEu}, {0x7FFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(list);
    list = NPC_F_NXTP_MC_UDP_MEDIA_CreateList();
    out.clear();
    add(Video(c.first, true));
    const uint32_t next = c.first + 1;
    EXPECT_EQ(add(Video(next + 1001, false)), 0) << "1001 beyond is dropped";
    EXPECT_EQ(add(Video(c.first - 1, false)), 0) << "behind the next expected";
    EXPECT_EQ(add(Video(next + 1000, false, 2, 0)), 1) << "1000 beyond is taken";
    // Frames next+2 and next+1 (both complete) wait behind next, which arrives in two pieces.
    add(Video(next, false, 2, 1));
    add(Video(next + 2, false));
    add(Video(next + 1, false));
    EXPECT_EQ(out.size(), 1u);
    add(Video(next, false, 2, 0));
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t>(out[i].head.iTimestamp), static_cast<uint32_t>(c.first + static_cast<uint32_t>(i)) * 40u);
    EXPECT_EQ(stats().dwNextFrameNo, next + 3);
  }
  // Before anything went up the list is ordered around the first number seen: a key frame just
  // before the wrap still goes ahead of the frame after it.
  NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(list);
  list = NPC_F_NXTP_MC_UDP_MEDIA_CreateList();
  out.clear();
  add(Video(0xFFFFFFFFu, true, 2, 1));
  add(Video(0, false));
  EXPECT_TRUE(out.empty());
  add(Video(0xFFFFFFFFu, true, 2, 0));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].head.iVideoFrameType, 1);
  EXPECT_EQ(out[1].head.iVideoFrameType, 2);
}

TEST_F(Reasm, BadCountsAndIndexesAreRefused) {
  struct Case {
    Piece p;
    int result;
    const char* log;
  } cases[] = {
      {Video(1, true, 0, 0), 0, "usFramePackNum error."},
      {Video(1, true, 2049, 0), 0, "usFramePackNum error."},
      {Video(1, true, 2, 2), 0, "usFramePackIndex error."},
      {Video(2, true, 2048, 2047), 1, nullptr},
      {Video(3, true, 2, 0), 1, nullptr},
      {Video(3, true, 3, 2), 0, "usFramePackIndex error."},  // the frame keeps the count of its first piece
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add(c.p), c.result) << c.p.count << " " << c.p.index;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
  EXPECT_EQ(stats().iFrameNum, 2);
  EXPECT_TRUE(out.empty());
  Piece shortPiece = Video(1, true);
  shortPiece.data.clear();
  EXPECT_EQ(add(shortPiece), -1) << "a piece head without data is not a piece";
}

TEST_F(Reasm, CombiningRefusesUnknownCodecsAndTypesButMovesOn) {
  add(Video(1, true));
  Piece badCodec = Video(2, false);
  badCodec.codec = 5;
  Piece badType = Video(3, false);
  badType.type = 6;
  Piece badAudio = Audio(4);
  badAudio.codec = 7;
  add(badCodec);
  add(badType);
  add(badAudio);
  add(Audio(5));
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 5}));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usMediaCodec error."));
  EXPECT_TRUE(log.contains("NPC_F_NXTP_MC_UDP_MEDIA_CombinedFrameData usVideoFrameType error."));
  EXPECT_EQ(stats().iFrameNum, 0);
}

// A complete key frame behind incomplete frames takes the front; a complete frame at the front
// goes up even though frames before it never came.
TEST_F(Reasm, ResynchronisesOnACompleteKeyFrameAndCrossesGapsOfWholeFramesMissing) {
  add(Video(1, true));
  add(Video(2, false, 2, 0));  // never completes
  add(Audio(3));
  add(Video(4, true));
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(add(Video(2, false, 2, 1)), 0) << "a late piece of a frame given up on";
  add(Video(6, false));  // 5 never arrives
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 4, 6}));
}

TEST_F(Reasm, FiveIncompleteKeyFramesCutTheFrontBackToTheSecond) {
  add(Video(1, true));
  for (uint32_t k = 0; k < 4; ++k) {
    add(Video(10 + 10 * k, true, 2, 0));
    add(Video(11 + 10 * k, false));
  }
  EXPECT_EQ(stats().iFrameNum, 8);
  add(Video(50, true, 2, 0));  // the fifth
  EXPECT_EQ(stats().iFrameNum, 7) << "frames 10 and 11 dropped; 20 is the front";
  add(Video(20, true, 2, 1));
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 20, 21}));
}

// Memory: the list never holds more than its cap; over it, frames go from the front and the
// list waits for a key frame again.
TEST_F(Reasm, HeldBytesStayUnderTheCap) {
  add(Video(1, true));
  const std::vector<uint8_t> piece(1400, 0x5A);
  for (uint32_t n = 2; n < 40; ++n) add(Video(n, false, 2048, 0, piece));  // P-frames that never complete
  NPC_S_NXTP_UDP_MEDIA_STATS s = stats();
  EXPECT_LE(s.qwPeakHeldBytes, NPC_D_NXTP_UDP_MEDIA_MAX_HELD);
  EXPECT_GT(s.qwPeakHeldBytes, NPC_D_NXTP_UDP_MEDIA_MAX_HELD / 2);
  EXPECT_LT(s.iFrameNum, 38);
  EXPECT_EQ(s.bStarted, 0);
  add(Video(40, false));
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1})) << "no P-frame after the cap cut, until a key frame";
  for (uint32_t n = 2; n < 40; ++n) add(Video(n, false, 2048, 1, piece));  // the fronts that remain stay incomplete
  add(Video(41, true));
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 41}));
  // One frame that alone would pass the cap is given up.
  const std::vector<uint8_t> big(60000, 1);
  for (uint16_t i = 0; i < 300; ++i) add(Video(42, false, 300, i, big));
  EXPECT_LE(stats().qwPeakHeldBytes, NPC_D_NXTP_UDP_MEDIA_MAX_HELD);
  EXPECT_LT(stats().qwHeldBytes, NPC_D_NXTP_UDP_MEDIA_MAX_HELD);
}

// --- The dispatch over a reliable UDP link ----------------------------------------------------

// The tables with one peer-to-peer logical connection over a connection of the scripted pair
// (side 0 the engine, side 1 the device), and the messages its module received.
class Oob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.connect(&rbId, &devId));
    t = NPC_F_NXTP_CONN_CreateTables();
    rb = NPC_F_NXTP_MC_RBUDP_CreateTable();
    dev = NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_SERVER, "DEV-OOB");
    ASSERT_NE(dev, nullptr);
    dev->iDevConnFlowState = 9;  // established; no reached port, so no keep-alive traffic
    logic = NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(t, dev, 1009, "10.0.0.2", 9000, 0x77);
    ASSERT_NE(logic, nullptr);
    logic->iTransport = NPC_D_NXTP_TRANSPORT_P2P;
    logic->dwRbUdpConnId = rbId;
    NPC_F_NXTP_CONN_PR_SetLogicState(t, logic, NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED, p.now());
    NPC_S_NXTP_RB_UDP_CONN_DATA* rec =
        NPC_F_NXTP_MC_RBUDP_CreateConnData(rb, NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC, rbId, "10.0.0.2", 40002);
    ASSERT_NE(rec, nullptr);
    rec->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  }
  void TearDown() override {
    NPC_F_NXTP_CONN_DestroyTables(t);
    NPC_F_NXTP_MC_RBUDP_DestroyTable(rb);
  }
  NPC_S_NXTP_CONN_CONTEXT ctx() {
    NPC_S_NXTP_CONN_CONTEXT c{};
    c.pUser = this;
    c.qwNowTick = p.now();
    c.pfnSendNetDataToProtocol = [](void* u, uint32_t vendor, unsigned char* m, int n) {
      EXPECT_EQ(vendor, 1009u);
      auto* self = static_cast<Oob*>(u);
      self->msgs.emplace_back(m, m + n);
      if (self->closeOnFrame && self->logic) {
        // The module closes the connection from its delivery.
        NPC_S_NXTP_CONN_CONTEXT c2 = self->ctx();
        NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(self->t, &c2, self->logic, false);
        self->logic = nullptr;
      }
      return 1;
    };
    c.hRbUdp = p.mod(0);
    c.pRbUdpTable = rb;
    c.iIdleDevP2pConnTimeout = 600;
    return c;
  }
  // Time moves in 1 ms steps; what reaches the engine side out of band is dispatched.
  void run(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      p.step();
      NPC_S_NXTP_CONN_CONTEXT c = ctx();
      for (; seen < p.side[0].oob.size(); ++seen) {
        const std::string& s = p.side[0].oob[seen].second;
        NPC_F_NXTP_MC_DoRecvOobData(t, &c, rbId, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
      }
      NPC_F_NXTP_CONN_DoTimer(t, &c);
    }
  }
  void devOob(const std::vector<uint8_t>& payload) {
    ASSERT_EQ(NPC_F_RB_UDP_SendOobData(p.mod(1), devId, reinterpret_cast<const char*>(payload.data()),
                                       static_cast<int>(payload.size())),
              1);
  }
  void switchMode(int32_t mode) {
    NPC_S_PVM_NET_MSG_SWITCH_MEDIA_TRANS_MODE m;
    NPC_F_PVM_MSG_InitNetSwitchMediaTransMode(&m, 0x77, logic->dwLogicTcpConnId, mode);
    NPC_S_NXTP_CONN_CONTEXT c = ctx();
    NPC_F_NXTP_CONN_DoProtNetMsg(t, &c, 1009, reinterpret_cast<unsigned char*>(&m), sizeof m);
  }
  // The switch messages the device received.
  int switches() const {
    int n = 0;
    for (const auto& o : p.side[1].oob) n += o.second == std::string("\x05\x01\x00\x00\x01\x00\x00\x00", 8);
    return n;
  }

  FakeClock clock{7000000};
  LogCapture log;
  Pair p;
  uint32_t rbId = 0, devId = 0;
  NPC_S_NXTP_CONN_TABLES* t = nullptr;
  NPC_S_NXTP_RB_UDP_TABLE* rb = nullptr;
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = nullptr;
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic = nullptr;
  std::vector<std::vector<uint8_t>> msgs;
  size_t seen = 0;
  bool closeOnFrame = false;
};

TEST_F(Oob, PiecesGoUpAsWholeFramesToTheModule) {
  devOob(Video(3, true, 2, 1, {3, 4}).bytes());
  devOob(Video(3, true, 2, 0, {1, 2}).bytes());
  run(20);
  ASSERT_EQ(msgs.size(), 1u);
  const std::vector<uint8_t>& m = msgs[0];
  ASSERT_EQ(m.size(), 32u + 68 + 4);
  EXPECT_EQ(Le32(&m[0]), static_cast<uint32_t>(NET_RECV_MEDIA_FRAME));
  EXPECT_EQ(Le32(&m[4]), 0u) << "a request";
  EXPECT_EQ(Le32(&m[16]), 68u + 4 + 12) << "body length: the frame length plus 12";
  EXPECT_EQ(Le32(&m[20]), 0x77u);
  EXPECT_EQ(Le32(&m[24]), logic->dwLogicTcpConnId);
  EXPECT_EQ(Le32(&m[28]), 68u + 4);
  EXPECT_EQ(Le32(&m[32 + 12]), 10u) << "video codec";
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 100, m.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
  NPC_S_NXTP_UDP_MEDIA_STATS s{};
  ASSERT_EQ(NPC_F_NXTP_MC_GetUdpMediaStats(t, logic->dwLogicTcpConnId, &s), 1);
  EXPECT_EQ(s.qwDeliveredFrames, 1u);
}

// Three frames become deliverable at once; the module closes the connection while it takes the
// first: the rest never go up and nothing is touched after the connection went.
TEST_F(Oob, AModuleClosingTheConnectionFromItsDeliveryStopsTheRest) {
  devOob(Video(1, true, 2, 1).bytes());
  devOob(Video(2, false).bytes());
  devOob(Video(3, false).bytes());
  run(20);
  EXPECT_TRUE(msgs.empty());
  closeOnFrame = true;
  devOob(Video(1, true, 2, 0).bytes());
  run(20);
  EXPECT_EQ(msgs.size(), 1u);
  EXPECT_EQ(logic, nullptr);
  const std::vector<uint8_t> late = Video(4, false).bytes();
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  NPC_F_NXTP_MC_DoRecvOobData(t, &c, rbId, late.data(), static_cast<int>(late.size()));
  EXPECT_EQ(msgs.size(), 1u) << "a connection that is gone takes no more pieces";
}

TEST_F(Oob, OtherPayloadsGoUpFromTheirFifthByteAndReportsAndShortOnesDoNot) {
  devOob({9, 0, 0, 0, 'a', 'b'});
  devOob({9, 0, 0, 0});        // nothing behind the fourth byte
  devOob({7, 0, 0, 0, 0, 0});  // a peer report
  devOob({1, 0, 0, 0, 5});     // a video piece head cut short
  run(20);
  ASSERT_EQ(msgs.size(), 1u);
  const std::vector<uint8_t>& m = msgs[0];
  EXPECT_EQ(Le32(&m[0]), static_cast<uint32_t>(NET_OOB_RECV));
  EXPECT_EQ(Le32(&m[16]), 12u + 2);
  EXPECT_EQ(Le32(&m[28]), 2u);
  EXPECT_EQ(std::string(m.begin() + 32, m.end()), "ab");
  // Payloads of a reliable UDP connection no logical connection owns are ignored.
  NPC_S_NXTP_CONN_CONTEXT c = ctx();
  const uint8_t other[] = {9, 0, 0, 0, 'x'};
  NPC_F_NXTP_MC_DoRecvOobData(t, &c, rbId + 1, other, sizeof other);
  EXPECT_EQ(msgs.size(), 1u);
}

TEST_F(Oob, TheSwitchIsResentEveryTwoSecondsUntilTheDeviceAcknowledges) {
  switchMode(1);
  run(10);
  EXPECT_EQ(switches(), 1);
  run(1980);
  EXPECT_EQ(switches(), 1);
  run(40);
  EXPECT_EQ(switches(), 2) << "resent after 2 s";
  devOob({5, 1, 0, 0, 1, 0, 0, 0});
  run(20);
  EXPECT_EQ(logic->bMediaSwitchPending, 0);
  run(6000);
  EXPECT_EQ(switches(), 2) << "no resend after the acknowledgement";
  EXPECT_TRUE(msgs.empty()) << "the acknowledgement is not the module's";
  // A connection without a reliable UDP link (a relayed one) does not take the switch at all.
  logic->dwRbUdpConnId = 0;
  switchMode(1);
  EXPECT_EQ(logic->bMediaSwitchPending, 0);
  logic->dwRbUdpConnId = rbId;
}

}  // namespace
