// The reliable UDP module with two modules joined in-process under the fake clock: the wire
// format as the test reads it, the handshake and its time-outs, ordering, duplicate and
// selective acknowledgements, the window law second by second, MSS probing, heartbeats,
// closing after delivery, out-of-band datagrams, sequence numbers across 2^32, malformed
// datagrams and forged connection requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "net/rb_udp.h"
#include "rb_udp_pair.h"
#include "test_support.h"

namespace {

using namespace rb_udp_test;
using korven_test::FakeClock;
using korven_test::LogCapture;

std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

constexpr uint16_t SYN = NPC_D_RB_UDP_FLAG_SYN, ACK = NPC_D_RB_UDP_FLAG_ACK, DATA = NPC_D_RB_UDP_FLAG_DATA,
                   CTRL = NPC_D_RB_UDP_FLAG_CTRL, CAC = NPC_D_RB_UDP_FLAG_CAC, FIN = NPC_D_RB_UDP_FLAG_FIN,
                   RST = NPC_D_RB_UDP_FLAG_RST, OOB = NPC_D_RB_UDP_FLAG_OOB, RUT = NPC_D_RB_UDP_FLAG_RUT,
                   EFS = NPC_D_RB_UDP_FLAG_EFS, PKTID = NPC_D_RB_UDP_FLAG_PKTID;

class RbUdp : public ::testing::Test {
 protected:
  FakeClock clock{5000000};
  LogCapture log;
};

// --- Wire format and handshake -------------------------------------------------------------------

TEST_F(RbUdp, HandshakePacketsCarryTheHeadAsSpecified) {
  Pair p(2, 0);  // side 0 asks for numbered packet ids
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(p.connect(&a, &b, /*efs=*/true));
  auto syn = p.sentBy(0, [](const Dgram& d) { return d.has(SYN); });
  auto synAck = p.sentBy(1, [](const Dgram& d) { return d.has(SYN | ACK); });
  ASSERT_EQ(syn.size(), 1u);
  ASSERT_EQ(synAck.size(), 1u);
  const Dgram& s = *syn[0];
  EXPECT_EQ(s.magic(), 0xFFAB);
  EXPECT_EQ(s.pktId(), 0xEFC1);  // the peer has not asked for numbers
  EXPECT_EQ(s.peerConn(), 0u);
  EXPECT_EQ(s.ownConn(), a);
  EXPECT_EQ(s.seq(), 0u);
  EXPECT_EQ(s.flags(), SYN | CAC | RUT | EFS | PKTID);
  EXPECT_EQ(s.size(), 28);
  EXPECT_EQ(s.sum(), HeadSum(s.bytes.data()));
  EXPECT_EQ(s.prio, 3);
  const Dgram& sa = *synAck[0];
  EXPECT_EQ(sa.flags() & ~EFS, SYN | ACK | CAC | RUT);
  EXPECT_EQ(sa.peerConn(), a);
  EXPECT_EQ(sa.ownConn(), b);
  EXPECT_EQ(sa.ack(), 1u);
  EXPECT_EQ(sa.sum(), HeadSum(sa.bytes.data()));
  EXPECT_NE(sa.pktId(), 0xEFC1);  // side 0 asked: side 1 numbers its packets
  auto connect = p.findMsg(1, NPC_D_RB_UDP_MSG_CONNECT);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->ucEfsFlag, 1);
  EXPECT_EQ(connect->dwPeerIpaddr, p.side[0].ip);
  EXPECT_EQ(connect->usPeerPort, p.side[0].port);
  auto result = p.findMsg(0, NPC_D_RB_UDP_MSG_CONNECT_RESULT);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->dwResult, 0u);

  // Data and acknowledgements: flags, sequence from 1, window field of each kind.
  ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, "hello", 5, 7), 1);
  p.run(50);
  auto data = p.sentBy(0, [](const Dgram& d) { return d.isData(); });
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->flags(), DATA | ACK | RUT | PKTID);
  EXPECT_EQ(data[0]->seq(), 1u);
  EXPECT_EQ(data[0]->window(), 0);  // 65536 taken modulo 65536
  EXPECT_EQ(data[0]->size(), 33);
  EXPECT_EQ(data[0]->prio, 0);
  auto acks = p.sentBy(1, [](const Dgram& d) { return d.flags() == (ACK | RUT) && d.ack() == 6; });
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks[0]->window(), 65536 - 5);  // free room, sent before the owner read the 5 bytes
  EXPECT_EQ(p.side[1].received, "hello");
}

TEST_F(RbUdp, LostSynAckIsRepeatedAfterHalfASecond) {
  Pair p;
  int dropped = 0;
  p.channel = [&](const Dgram& d) {
    Pair::Fate f;
    if (d.has(SYN | ACK) && dropped++ == 0) f.drop = true;
    return f;
  };
  uint32_t a, b;
  int64_t t0 = p.now();
  ASSERT_TRUE(p.connect(&a, &b));
  int64_t took = p.now() - t0;
  EXPECT_GE(took, 500);
  EXPECT_LT(took, 600);
  EXPECT_EQ(p.sentBy(1, [](const Dgram& d) { return d.has(SYN | ACK); }).size(), 2u);
}

TEST_F(RbUdp, UnansweredConnectGivesResultTwoAfterTwentySeconds) {
  Pair p;
  p.channel = [](const Dgram&) { return Pair::Fate{true, false, 0}; };
  uint32_t a = 0;
  ASSERT_EQ(NPC_F_RB_UDP_SetupLogicConnect(p.mod(0), Pair::kPortId, p.side[1].ip, p.side[1].port, &a), 1);
  p.run(19990);
  EXPECT_EQ(p.findMsg(0, NPC_D_RB_UDP_MSG_CONNECT_RESULT), nullptr);
  EXPECT_GE(p.sentBy(0, [](const Dgram& d) { return d.has(SYN); }).size(), 39u);  // every 500 ms
  p.run(20);
  auto r = p.findMsg(0, NPC_D_RB_UDP_MSG_CONNECT_RESULT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dwResult, 2u);
  EXPECT_EQ(r->dwConnId, a);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 0);
  EXPECT_EQ(p.countMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT), 0);
}

// --- Ordering and acknowledgements ---------------------------------------------------------------

TEST_F(RbUdp, SegmentsTwoThreeOneAreDeliveredInOrderWithOneNotice) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  const std::string msg = Pattern(3 * 920);
  p.channel = [](const Dgram& d) {
    Pair::Fate f;
    if (d.isData() && d.seq() == 1) f.extraDelay = 5;  // the first segment arrives last
    return f;
  };
  size_t before = p.side[1].msgs.size();
  ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0), 1);
  p.run(12);  // segments 2 and 3 have arrived
  EXPECT_TRUE(p.side[1].received.empty());
  EXPECT_EQ(p.stat(1, b).dwCachedSegments, 2u);
  p.run(10);
  EXPECT_EQ(p.side[1].received, msg);
  int notices = 0;
  for (size_t i = before; i < p.side[1].msgs.size(); ++i)
    notices += p.side[1].msgs[i].dwMsgType == NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY;
  EXPECT_EQ(notices, 1);
}

TEST_F(RbUdp, ThirdDuplicateAckResendsTheFirstSegmentOnceAndAFourthDoesNot) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.channel = [](const Dgram& d) {
    Pair::Fate f;
    if (d.isData() && d.seq() == 1) f.drop = true;  // every copy of the first segment
    return f;
  };
  // Seven small segments fit the initial window; the six behind the lost one each bring an
  // acknowledgement of its sequence number.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, "0123456789", 10, 0), 1);
  int64_t rto = 2 * p.stat(0, a).dwSmoothedRtt;
  p.run(rto - 1);  // before the retransmission time-out
  auto firsts = p.sentBy(0, [](const Dgram& d) { return d.isData() && d.seq() == 1; });
  EXPECT_EQ(firsts.size(), 2u);  // the original and one fast resend
  EXPECT_EQ(p.stat(0, a).qwFastResends, 1u);
  auto dupAcks = p.sentBy(1, [](const Dgram& d) { return d.flags() == (ACK | RUT) && d.ack() == 1; });
  EXPECT_GE(dupAcks.size(), 5u);
}

TEST_F(RbUdp, TrafficBothWaysOnACleanLinkResendsNothing) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  const std::string chunk = Pattern(700);
  size_t sent[2] = {0, 0};
  uint32_t ids[2] = {a, b};
  p.onStep = [&] {
    for (int i = 0; i < 2; ++i)
      while (NPC_F_RB_UDP_CheckConnIfAllowSend(p.mod(i), ids[i]) &&
             NPC_F_RB_UDP_SendData(p.mod(i), ids[i], chunk.data(), static_cast<int>(chunk.size()), 0))
        sent[i] += chunk.size();
  };
  p.logEnabled = false;
  p.run(20000);
  for (int i = 0; i < 2; ++i) {
    auto st = p.stat(i, ids[i]);
    EXPECT_EQ(st.qwFastResends, 0u) << "side " << i;
    EXPECT_EQ(st.qwTimerResends, 0u) << "side " << i;
    EXPECT_GT(st.qwSegmentsSent, 1000u);
  }
  EXPECT_GT(p.side[1].received.size(), 1000000u);
  EXPECT_GT(p.side[0].received.size(), 1000000u);
}

TEST_F(RbUdp, SelectiveListSparesHeldSegmentsFromResending) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  bool droppedOnce = false;
  p.channel = [&](const Dgram& d) {
    Pair::Fate f;
    if (d.isData() && d.seq() == 1 && !droppedOnce) f.drop = droppedOnce = true;
    return f;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, "abcdefghij", 10, 0), 1);
  p.run(500);
  EXPECT_EQ(p.side[1].received, "abcdefghijabcdefghijabcdefghij");
  auto lists = p.sentBy(1, [](const Dgram& d) { return d.has(CTRL | CAC); });
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists[0]->prio, 9);
  ASSERT_EQ(lists[0]->payLen(), 48u);  // two 24-byte entries: sequence numbers 11 and 21
  EXPECT_EQ(Le32(&lists[0]->bytes[28]), 11u);
  EXPECT_EQ(Le32(&lists[0]->bytes[52]), 21u);
  EXPECT_TRUE(std::all_of(lists[0]->bytes.begin() + 32, lists[0]->bytes.begin() + 52, [](uint8_t c) { return c == 0; }));
  std::multiset<uint32_t> seqs;
  for (auto* d : p.sentBy(0, [](const Dgram& d) { return d.isData(); })) seqs.insert(d->seq());
  EXPECT_EQ(seqs.count(1), 2u);
  EXPECT_EQ(seqs.count(11), 1u);  // listed: never resent
}

// --- The window law --------------------------------------------------------------------------------

// The congestion window, second by second: it grows by growth x MSS per clean second below
// threshold - MSS, then the threshold grows by MSS / 5; lossy seconds shrink it by one MSS,
// and the third lossy second in a row sets the growth factor to 1, the threshold to
// window - MSS (after more than nine clean seconds) and the window to max(7 MSS, window - 3 MSS).
TEST_F(RbUdp, WindowLawSecondBySecond) {
  Pair p;
  p.delayMs = 5;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  // Probes pass up to 920 bytes only, so the MSS stays 920 and the figures are exact.
  std::set<int64_t> lossySeconds = {30, 31, 32};
  int64_t start = p.now();
  int64_t lastDropSecond = -1;
  p.channel = [&](const Dgram& d) {
    Pair::Fate f;
    if (d.isProbe() && d.payLen() > 920) f.drop = true;
    int64_t second = (d.at - start) / 1000;
    if (d.isData() && lossySeconds.count(second) && lastDropSecond != second && (d.at - start) % 1000 > 200) {
      f.drop = true;
      lastDropSecond = second;
    }
    return f;
  };
  const std::string chunk = Pattern(920);
  p.onStep = [&] {
    while (NPC_F_RB_UDP_CheckConnIfAllowSend(p.mod(0), a))
      NPC_F_RB_UDP_SendData(p.mod(0), a, chunk.data(), static_cast<int>(chunk.size()), 0);
  };
  p.logEnabled = false;
  auto prev = p.stat(0, a);
  std::vector<NPC_S_RB_UDP_CONN_STAT> changes;
  int clean = 0, lossy = 0, thirdLossy = 0;
  for (int ms = 0; ms < 40000; ++ms) {
    p.step();
    auto st = p.stat(0, a);
    ASSERT_EQ(st.dwMss, 920u);
    if (st.dwCongestionWindow == prev.dwCongestionWindow && st.dwThreshold == prev.dwThreshold) continue;
    const int64_t mss = 920;
    int64_t w = prev.dwCongestionWindow, t = prev.dwThreshold;
    if (st.dwCongestionWindow > w) {
      ASSERT_LT(w, t - mss);
      EXPECT_EQ(st.dwCongestionWindow, w + static_cast<int64_t>(prev.fGrowthFactor * mss));
      ++clean;
    } else if (st.dwCongestionWindow == w) {
      EXPECT_EQ(st.dwThreshold, t + mss / 5);
      ++clean;
    } else if (st.fGrowthFactor == prev.fGrowthFactor) {
      EXPECT_EQ(st.dwCongestionWindow, w - mss);
      ++lossy;
    } else {
      // The third lossy second: minus one MSS, then the threshold and minus three MSS.
      EXPECT_EQ(st.fGrowthFactor, 1.0f);
      EXPECT_EQ(st.dwThreshold, w - mss - mss);
      EXPECT_EQ(st.dwCongestionWindow, std::max<int64_t>(7 * mss, w - mss - 3 * mss));
      ++thirdLossy;
    }
    prev = st;
  }
  EXPECT_GT(clean, 20);  // 3640 -> past 60000 takes about 22 clean seconds
  EXPECT_EQ(lossy, 2);
  EXPECT_EQ(thirdLossy, 1);
  EXPECT_EQ(p.side[1].received.size() % 920, 0u);
}

// --- MSS probing and heartbeats ------------------------------------------------------------------

TEST_F(RbUdp, ProbesRaiseTheMssToFourteenTwentyThenStop) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(55000);
  std::vector<size_t> sizes;
  for (auto* d : p.sentBy(0, [](const Dgram& d) { return d.isProbe(); })) {
    sizes.push_back(d->payLen());
    EXPECT_TRUE(std::all_of(d->bytes.begin() + 28, d->bytes.end(), [](uint8_t c) { return c == 0xBB; }));
    EXPECT_EQ(d->prio, 2);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{920, 1020, 1120, 1220, 1320, 1420}));
  EXPECT_EQ(NPC_F_RB_UDP_GetConnMSS(p.mod(0), a), 1420);
  EXPECT_EQ(p.stat(0, a).bProbing, 0);
  // After probing, idle connections beat every 30 seconds.
  EXPECT_FALSE(p.sentBy(0, [](const Dgram& d) { return d.isHeartbeat(); }).empty());
}

TEST_F(RbUdp, ProbesCappedByThePathSettleBelowTheCap) {
  Pair p;
  p.channel = [](const Dgram& d) {
    Pair::Fate f;
    if (d.bytes.size() > 28 + 1100) f.drop = true;
    return f;
  };
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(80000);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnMSS(p.mod(0), a), 1020);
  EXPECT_EQ(p.stat(0, a).bProbing, 0);
  // Data now leaves in segments of the probed size.
  std::string msg = Pattern(3000);
  NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0);
  p.run(200);
  EXPECT_EQ(p.side[1].received, msg);
}

TEST_F(RbUdp, InstantProbeAnswersKeepTheSmoothedRttAtItsFloor) {
  Pair p;
  p.delayMs = 0;  // every answer arrives within the same millisecond
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(25000);
  EXPECT_EQ(p.stat(0, a).dwSmoothedRtt, 10u);
  std::string msg = Pattern(50000);
  NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0);
  p.run(500);
  EXPECT_EQ(p.side[1].received, msg);
  EXPECT_EQ(p.stat(0, a).qwTimerResends, 0u);
}

TEST_F(RbUdp, SilentPeerIsResetTwoMinutesAfterTheFirstUnansweredHeartbeat) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(30000);  // probing done
  ASSERT_EQ(p.stat(0, a).bProbing, 0);
  p.channel = [](const Dgram&) { return Pair::Fate{true, false, 0}; };
  std::string msg = Pattern(5000);
  NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0);
  size_t logFrom = p.log.size();
  p.runUntil([&] { return p.findMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT) != nullptr; }, 200000);
  ASSERT_NE(p.findMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT), nullptr);
  int64_t firstBeat = -1, rst = -1;
  for (size_t i = logFrom; i < p.log.size(); ++i) {
    const Dgram& d = p.log[i];
    if (d.from != 0) continue;
    if (firstBeat < 0 && d.isHeartbeat()) firstBeat = d.at;
    if (d.has(RST)) rst = d.at;
  }
  ASSERT_GE(firstBeat, 0);
  EXPECT_EQ(rst - firstBeat, 120000);
  EXPECT_TRUE(log.contains("NPC_F_RB_UDP_PR_DoStateTimer_ESTABLISHED heartbeat timeout, closeconnect."));
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 0);
}

TEST_F(RbUdp, PeerMovingToANewPortIsFollowed) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.side[1].port = 50999;  // side 1's NAT mapping changed
  NPC_F_RB_UDP_SendData(p.mod(1), b, "moved", 5, 0);
  p.run(50);
  EXPECT_EQ(p.side[0].received, "moved");
  NPC_F_RB_UDP_SendData(p.mod(0), a, "reply", 5, 0);
  p.run(50);
  EXPECT_EQ(p.side[1].received, "reply");
  EXPECT_EQ(p.sentBy(0).back()->peerPort, 50999);
}

// A NAT may also give the peer a new address while only its acknowledgements flow: an ACK that
// covers our data in flight moves the connection, whatever its sequence number.
TEST_F(RbUdp, PeerMovingIsFollowedOnAnAckOfDataInFlight) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(100);  // the first probes are answered; nothing is on the way
  p.channel = [](const Dgram& d) { return Pair::Fate{false, false, d.from == 0 && d.isData() ? 200 : 0}; };
  NPC_F_RB_UDP_SendData(p.mod(0), a, "xyz", 3, 0);  // bytes 1..3 in flight for a while
  p.run(1);
  p.side[1].port = 50999;
  p.inject(0, Craft(a, b, 999, 4, ACK));
  EXPECT_EQ(p.stat(0, a).dwFlightBytes, 0u);
  p.run(300);
  NPC_F_RB_UDP_SendData(p.mod(0), a, "more", 4, 0);
  p.run(300);
  EXPECT_EQ(p.sentBy(0).back()->peerPort, 50999);
  EXPECT_EQ(p.side[1].received, "xyzmore");
}

// Knowing the two connection ids is not enough to steer a connection. From a third address a
// packet that neither continues the peer's stream nor acknowledges our data in flight is
// dropped whole: it moves nothing, resets nothing and is not answered. A reset from the peer's
// own address counts only with a sequence inside the receive window.
TEST_F(RbUdp, ForgedPacketsNeitherMoveNorResetTheConnection) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  NPC_F_RB_UDP_SendData(p.mod(1), b, "abc", 3, 0);
  p.run(50);
  ASSERT_EQ(p.side[0].received, "abc");  // side 0 now expects sequence 4 and has nothing in flight
  const uint32_t kThirdIp = 0x0B0B0B0B;
  const uint16_t kThirdPort = 6666;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } forged[] = {
      {"ack of nothing in flight", Craft(a, b, 9, 1, ACK)},
      {"ack beyond what was sent", Craft(a, b, 9, 500, ACK)},
      {"data ahead", Craft(a, b, 10, 1, DATA | ACK, "zz")},
      {"data already taken", Craft(a, b, 1, 1, DATA | ACK, "abc")},
      {"heartbeat", Craft(a, b, 100, 1, CTRL)},
      {"reset in the window", Craft(a, b, 5, 1, RST)},
      {"fin", Craft(a, b, 2, 1, FIN)},
  };
  for (const Case& c : forged) {
    size_t sent = p.log.size();
    p.inject(0, c.bytes, kThirdIp, kThirdPort);
    EXPECT_EQ(p.log.size(), sent) << c.name << ": answered";
    EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 1) << c.name;
  }
  NPC_F_RB_UDP_SendData(p.mod(0), a, "still", 5, 0);
  p.run(50);
  EXPECT_EQ(p.side[1].received, "still");
  for (const Dgram* d : p.sentBy(0)) EXPECT_NE(d->peerIp, kThirdIp);
  EXPECT_EQ(p.side[0].received, "abc");

  struct Reset {
    uint32_t seq;
    bool takes;
  } resets[] = {{3, false}, {4 + 65536, false}, {4 + 0x80000000u, false}, {4 + 65535, true}};
  for (const Reset& r : resets) {
    p.inject(0, Craft(a, b, r.seq, 6, RST));
    EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), r.takes ? 0 : 1) << "sequence " << r.seq;
  }
  EXPECT_EQ(p.countMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT), 1);
}

// --- Closing -----------------------------------------------------------------------------------------

TEST_F(RbUdp, CloseRightAfterTheLastSendDeliversEverythingUnderLoss) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  int n = 0;
  p.channel = [&](const Dgram& d) {
    Pair::Fate f;
    if (d.isData() && ++n % 7 == 0) f.drop = true;
    if (d.has(FIN) && n < 1000) f.drop = (n++ % 2) == 0;
    return f;
  };
  std::string msg = Pattern(200000);
  ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0), 1);
  ASSERT_EQ(NPC_F_RB_UDP_CloseLogicConnect(p.mod(0), a), 1);
  EXPECT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, "x", 1, 0), 0);
  EXPECT_TRUE(log.contains("NPC_F_RB_UDP_SendData bIfAppCloseConn is TRUE."));
  ASSERT_TRUE(p.runUntil([&] { return p.findMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT) != nullptr; }, 60000));
  EXPECT_EQ(p.side[1].received, msg);
  // The FIN went out only after the last data byte was acknowledged, with sequence = next.
  auto fins = p.sentBy(0, [](const Dgram& d) { return d.has(FIN); });
  ASSERT_FALSE(fins.empty());
  EXPECT_EQ(fins[0]->seq(), 200001u);
  auto lastAck = p.sentBy(1, [](const Dgram& d) { return d.flags() == (ACK | RUT) && d.ack() == 200001u; });
  ASSERT_FALSE(lastAck.empty());
  EXPECT_GE(fins[0]->at, lastAck[0]->at + p.delayMs);
  p.run(1000);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 0);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 0);
  EXPECT_EQ(p.countMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT), 0);  // no notice after the owner's own close
}

// Crossed FINs: ours is lost, the peer closes too and, having our ACK of its FIN, goes away
// for good (its process ends). Our connection must end on the peer's FIN, not wait out
// FIN_WAIT1's 60 s for an ACK nobody will send.
TEST_F(RbUdp, CrossedFinsEndBothSidesWhenOursIsLost) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  int fins = 0;
  bool peerGone = false;
  p.channel = [&](const Dgram& d) {
    Pair::Fate f;
    if (d.from == 0 && d.has(FIN) && fins++ == 0) f.drop = true;
    if (d.from == 0 && peerGone) f.drop = true;
    return f;
  };
  p.onStep = [&] { peerGone = peerGone || NPC_F_RB_UDP_GetConnCount(p.mod(1)) == 0; };
  ASSERT_EQ(NPC_F_RB_UDP_CloseLogicConnect(p.mod(0), a), 1);
  p.run(5);
  ASSERT_EQ(NPC_F_RB_UDP_CloseLogicConnect(p.mod(1), b), 1);
  EXPECT_TRUE(p.runUntil([&] { return NPC_F_RB_UDP_GetConnCount(p.mod(0)) == 0; }, 2000));
  p.run(50);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 0);
  EXPECT_EQ(p.countMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT) + p.countMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT), 0);
}

// Under loss a data segment is often resent after it arrived, and each copy is acknowledged
// again; such a late acknowledgement may come in after our FIN went out. It acknowledges data,
// not the FIN: taking it for the FIN's acknowledgement ended our side while the FIN itself was
// lost, and the peer then heard of the close only from its two-minute heartbeat time-out.
TEST_F(RbUdp, LateDataAckDoesNotPassForTheAckOfOurFin) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  bool finLost = false;
  p.channel = [&](const Dgram& d) {
    Pair::Fate f;
    if (d.from == 0 && d.has(FIN) && !finLost) f.drop = finLost = true;
    return f;
  };
  std::string msg = Pattern(3000);
  ASSERT_EQ(NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0), 1);
  p.run(200);
  auto acks = p.sentBy(1, [](const Dgram& d) { return d.flags() == (ACK | RUT) && d.ack() == 3001u; });
  ASSERT_FALSE(acks.empty());
  std::vector<uint8_t> late = acks.back()->bytes;
  ASSERT_EQ(NPC_F_RB_UDP_CloseLogicConnect(p.mod(0), a), 1);
  ASSERT_TRUE(p.runUntil([&] { return finLost; }, 100));
  p.inject(0, late);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 1);
  // The FIN is repeated, the peer hears of the close, and its ACK of the FIN ends our side.
  ASSERT_TRUE(p.runUntil([&] { return p.findMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT) != nullptr; }, 2000));
  EXPECT_EQ(p.side[1].received, msg);
  p.run(100);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 0);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 0);
}

TEST_F(RbUdp, PeerFinWaitsUntilTheOwnerHasReadEverything) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.side[1].autoRead = false;
  std::string msg = Pattern(5000);
  NPC_F_RB_UDP_SendData(p.mod(0), a, msg.data(), static_cast<int>(msg.size()), 0);
  NPC_F_RB_UDP_CloseLogicConnect(p.mod(0), a);
  p.run(2000);
  EXPECT_EQ(p.countMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT), 0);
  EXPECT_EQ(p.stat(1, b).iState, NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 0);  // our FIN was acknowledged
  char buf[3000];
  EXPECT_EQ(NPC_F_RB_UDP_RecvData(p.mod(1), b, sizeof buf, buf, nullptr, nullptr, nullptr), 3000);
  p.side[1].received.assign(buf, 3000);
  EXPECT_EQ(p.countMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT), 0);
  EXPECT_EQ(NPC_F_RB_UDP_RecvData(p.mod(1), b, sizeof buf, buf, nullptr, nullptr, nullptr), 2000);
  p.side[1].received.append(buf, 2000);
  p.step();
  EXPECT_EQ(p.side[1].received, msg);
  EXPECT_EQ(p.countMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT), 1);
  EXPECT_EQ(NPC_F_RB_UDP_RecvData(p.mod(1), b, sizeof buf, buf, nullptr, nullptr, nullptr), -2);
}

TEST_F(RbUdp, ResetAndStrayFinAreHandled) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  // A FIN for a connection id nobody holds is answered by a bare ACK from that id.
  p.inject(0, Craft(0x12345678, 0x0badf00d, 77, 0, FIN));
  const Dgram& ans = p.log.back();
  EXPECT_EQ(ans.flags(), ACK | RUT);
  EXPECT_EQ(ans.ownConn(), 0x12345678u);
  EXPECT_EQ(ans.peerConn(), 0x0badf00du);
  EXPECT_EQ(ans.ack(), 78u);
  // RST drops the connection and tells the owner.
  p.inject(0, Craft(a, b, 1, 1, RST));
  EXPECT_EQ(p.countMsg(0, NPC_D_RB_UDP_MSG_DISCONNECT), 1);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(0)), 0);
  EXPECT_EQ(NPC_F_RB_UDP_RecvData(p.mod(0), a, 10, nullptr, nullptr, nullptr, nullptr), -2);
}

// --- Out-of-band ----------------------------------------------------------------------------------------

TEST_F(RbUdp, OutOfBandDatagramsAndPeerReports) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  std::string big = Pattern(1432);
  EXPECT_EQ(NPC_F_RB_UDP_SendOobData(p.mod(0), a, "\x05\x01\x00\x00", 4), 1);
  EXPECT_EQ(NPC_F_RB_UDP_SendOobData(p.mod(0), a, big.data(), 1432), 1);
  EXPECT_EQ(NPC_F_RB_UDP_SendOobData(p.mod(0), a, big.data(), 1433), 0);  // would be cut by the socket engine
  EXPECT_EQ(NPC_F_RB_UDP_SendOobData(p.mod(0), a, big.data(), 0), 0);
  p.run(20);
  ASSERT_EQ(p.side[1].oob.size(), 2u);
  EXPECT_EQ(p.side[1].oob[0].first, 0u);
  EXPECT_EQ(p.side[1].oob[1].first, 1u);
  EXPECT_EQ(p.side[1].oob[1].second, big);
  auto oob = p.sentBy(0, [](const Dgram& d) { return d.has(OOB); });
  ASSERT_EQ(oob.size(), 2u);
  EXPECT_EQ(oob[1]->bytes.size(), 1460u);
  EXPECT_EQ(oob[1]->flags(), OOB | RUT);
  // A peer report (type 7): the peer sent 10 data packets since its last report.
  auto report = [&](uint32_t sent, uint32_t loss) {
    std::string r(24, '\0');
    r[0] = 7;
    Put32(reinterpret_cast<uint8_t*>(&r[8]), sent);
    Put32(reinterpret_cast<uint8_t*>(&r[20]), loss);
    p.inject(1, Craft(b, a, 9, 0, OOB, r));
  };
  report(100, 3);
  report(110, 4);
  uint32_t sent, received, peerSent, own, peer, reports;
  ASSERT_EQ(NPC_F_RB_UDP_GetNetStatReport(p.mod(1), b, 0, &sent, &received, &peerSent, &own, &peer, &reports), 1);
  EXPECT_EQ(peerSent, 110u);
  EXPECT_EQ(peer, 4u);
  EXPECT_EQ(reports, 2u);
  EXPECT_EQ(own, 100u);  // nothing arrived on the data channel between the two reports
  EXPECT_EQ(p.side[1].oob.size(), 4u);  // reports reach the callback too
}

// --- Sequence numbers across 2^32 -------------------------------------------------------------------

TEST_F(RbUdp, PeerSequenceNumbersCrossTwoToTheThirtyTwo) {
  Pair p;
  // Side 1 plays a scripted peer whose first sequence number lies just below 2^32.
  const uint32_t peerId = 0x01020304;
  const uint32_t isn = 0xFFFFFFF0u;
  p.inject(0, Craft(0, peerId, isn, 0, SYN | CAC));
  auto msgsBefore = p.side[0].msgs.size();
  (void)msgsBefore;
  const Dgram synAck = p.log.back();
  ASSERT_TRUE(synAck.has(SYN | ACK));
  uint32_t id = synAck.ownConn();
  EXPECT_EQ(synAck.ack(), isn + 1);
  p.inject(0, Craft(id, peerId, isn + 1, 1, ACK));
  ASSERT_NE(p.findMsg(0, NPC_D_RB_UDP_MSG_CONNECT), nullptr);
  // Three 10-byte segments at 0xFFFFFFF1, 0xFFFFFFFB and 0x00000005, sent 3, 2, 1.
  std::string s1 = "AAAAAAAAAA", s2 = "BBBBBBBBBB", s3 = "CCCCCCCCCC";
  p.inject(0, Craft(id, peerId, isn + 21, 1, DATA | ACK, s3));
  p.inject(0, Craft(id, peerId, isn + 11, 1, DATA | ACK, s2));
  EXPECT_TRUE(p.side[0].received.empty());
  EXPECT_EQ(p.log.back().ack(), isn + 1);
  p.inject(0, Craft(id, peerId, isn + 1, 1, DATA | ACK, s1));
  EXPECT_EQ(p.side[0].received, s1 + s2 + s3);
  EXPECT_EQ(p.log.back().ack(), 15u);  // isn + 31 modulo 2^32
  // A segment from before the wrap is old: acknowledged, not delivered again.
  p.inject(0, Craft(id, peerId, isn + 11, 1, DATA | ACK, s2));
  EXPECT_EQ(p.side[0].received, s1 + s2 + s3);
  EXPECT_EQ(p.log.back().ack(), 15u);
}

// --- Malformed input and forged requests -----------------------------------------------------------------

TEST_F(RbUdp, MalformedDatagramsChangeNothing) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(100);
  auto valid = Craft(b, a, 1, 1, DATA | ACK, "payload");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* logLine;
  };
  auto mutate = [&](std::function<void(std::vector<uint8_t>&)> f, bool resum = true) {
    auto d = valid;
    f(d);
    if (resum) Put16(&d[24], HeadSum(d.data()));
    return d;
  };
  std::vector<Case> cases = {
      {"bad checksum", mutate([](auto& d) { d[24] ^= 1; }, false), "NPC_F_SYS_CheckSum fail."},
      {"size field too small", mutate([](auto& d) { Put16(&d[26], 30); }), "usPacketSize error."},
      {"size field too large", mutate([](auto& d) { Put16(&d[26], 0xFFFF); }), "usPacketSize error."},
      {"bad magic", mutate([](auto& d) { Put16(&d[2], 0xFFAC); }), "dwPacketFlag or usPacketSize error."},
      {"no RUT flag", mutate([](auto& d) { Put16(&d[20], DATA | ACK); }), "dwFlagRUT is 0."},
      {"truncated head", std::vector<uint8_t>(valid.begin(), valid.begin() + 27), "usPacketSize error."},
      {"empty", {}, "usPacketSize error."},
      {"data without payload", Craft(b, a, 1, 1, DATA | ACK), "iSjDataLen <= 0."},
      {"ragged selective list", Craft(b, a, 1, 1, CTRL | CAC, std::string(25, '\x01')), nullptr},
      {"short peer report", Craft(b, a, 1, 1, OOB, std::string("\x07\x01\x02", 3)), nullptr},
      {"ack beyond what was sent", Craft(b, a, 1, 0x7FFFFFFF, ACK), nullptr},
      {"foreign connection id", Craft(b ^ 0x01000000, a, 1, 1, DATA | ACK, "x"), nullptr},
      {"wrong sender id", Craft(b, a ^ 0x00010000, 1, 1, DATA | ACK, "x"), nullptr},
      {"request with sender id 0", Craft(0, 0, 5, 0, SYN), nullptr},
  };
  auto before = p.stat(1, b);
  size_t logBefore = p.log.size();
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(NPC_F_RB_UDP_InputRecvUdpData(p.mod(1), Pair::kPortId, p.side[0].ip, p.side[0].port,
                                            reinterpret_cast<const char*>(c.bytes.data()),
                                            static_cast<int>(c.bytes.size())),
              1)
        << c.name;
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.name;
    }
  }
  p.run(1);
  auto after = p.stat(1, b);
  EXPECT_EQ(after.dwUnreadBytes, before.dwUnreadBytes);
  EXPECT_EQ(after.dwCachedSegments, 0u);
  EXPECT_TRUE(p.side[1].received.empty());
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 1);
  EXPECT_EQ(p.side[1].oob.size(), 1u);  // only the short report's payload, handed on as it is
  for (size_t i = logBefore; i < p.log.size(); ++i) EXPECT_FALSE(p.log[i].isData());
  // The connection still works.
  NPC_F_RB_UDP_SendData(p.mod(0), a, "still", 5, 0);
  p.run(50);
  EXPECT_EQ(p.side[1].received, "still");
}

TEST_F(RbUdp, ForgedRequestFloodIsCapped) {
  Pair p;
  for (int i = 0; i < 3 * NPC_D_RB_UDP_MAX_HALF_OPEN; ++i)
    p.inject(1, Craft(0, 1000 + i, 0, 0, SYN | CAC), 0x0B000000 + i, 1234);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), NPC_D_RB_UDP_MAX_HALF_OPEN);
  // A repeated request of a held one is answered again, not doubled.
  size_t n = p.log.size();
  p.inject(1, Craft(0, 1000 + 3 * NPC_D_RB_UDP_MAX_HALF_OPEN - 1, 0, 0, SYN | CAC),
           0x0B000000 + 3 * NPC_D_RB_UDP_MAX_HALF_OPEN - 1, 1234);
  EXPECT_EQ(p.log.size(), n + 1);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), NPC_D_RB_UDP_MAX_HALF_OPEN);
  // A real client still gets in (the oldest half-open one goes), and the rest expire.
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  p.run(21000);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 1);
  EXPECT_EQ(p.countMsg(1, NPC_D_RB_UDP_MSG_DISCONNECT), 0);
}

// A request's sender may be forged: until its ACK arrives it gets at most three times the bytes
// it sent (the SYN+ACK and two repeats), and as much again for each repeated request. A port
// whose owner takes no inbound connections answers none at all, while connects from it work.
TEST_F(RbUdp, ConnectionRequestsAreNeverAmplified) {
  Pair p;
  const uint32_t kVictim = 0x0B000001;
  auto toVictim = [&] { return p.sentBy(1, [&](const Dgram& d) { return d.peerIp == kVictim; }); };
  p.inject(1, Craft(0, 4242, 0, 0, SYN | CAC), kVictim, 1234);
  p.run(21000);
  auto answers = toVictim();
  size_t bytes = 0;
  for (const Dgram* d : answers) bytes += d->bytes.size();
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_LE(bytes, 3u * 28u);
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 0) << "the half-open connection expires";

  p.log.clear();
  p.inject(1, Craft(0, 4243, 0, 0, SYN | CAC), kVictim, 1234);
  p.run(5000);
  p.inject(1, Craft(0, 4243, 0, 0, SYN | CAC), kVictim, 1234);  // a repeat earns as much again
  p.run(5000);
  EXPECT_EQ(toVictim().size(), 6u);

  p.log.clear();
  ASSERT_EQ(NPC_F_RB_UDP_SetPortNoInbound(p.mod(1), Pair::kPortId, 1), 1);
  p.inject(1, Craft(0, 4244, 0, 0, SYN | CAC), kVictim, 1234);
  p.run(2000);
  EXPECT_TRUE(toVictim().empty());
  EXPECT_EQ(NPC_F_RB_UDP_GetConnCount(p.mod(1)), 1) << "only the earlier half-open one";
  p.run(20000);
  uint32_t a = 0;
  ASSERT_EQ(NPC_F_RB_UDP_SetupLogicConnect(p.mod(1), Pair::kPortId, p.side[0].ip, p.side[0].port, &a), 1);
  p.run(100);
  const auto* r = p.findMsg(1, NPC_D_RB_UDP_MSG_CONNECT_RESULT);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dwResult, 0u);
}

// --- Cache-send -------------------------------------------------------------------------------------------

TEST_F(RbUdp, CacheSendCoalescesSmallSendsUpToOneMss) {
  Pair p;
  uint32_t a, b;
  ASSERT_TRUE(p.connect(&a, &b));
  ASSERT_EQ(NPC_F_RB_UDP_SetCacheSend(p.mod(0), a, 1), 1);
  std::string piece = Pattern(300);
  for (int i = 0; i < 4; ++i) NPC_F_RB_UDP_SendData(p.mod(0), a, piece.data(), 300, 0);  // 1200 bytes
  auto data = [&] { return p.sentBy(0, [](const Dgram& d) { return d.isData(); }); };
  ASSERT_EQ(data().size(), 1u);
  EXPECT_EQ(data()[0]->payLen(), 920u);
  p.run(150);
  EXPECT_EQ(data().size(), 1u);  // the 280-byte rest waits
  p.run(100);
  ASSERT_EQ(data().size(), 2u);  // ... 200 ms after it was started
  EXPECT_EQ(data()[1]->payLen(), 280u);
  EXPECT_EQ(p.side[1].received, piece + piece + piece + piece);
}

}  // namespace
