// HZXM media against a fake engine and the fake clock: the elementary-stream reader (frame
// types, limits at every split, the scan after a stream error), live view (open, claim, start,
// close, switch) and its races and limits, frames over UDP, the backlog sequence, PTZ by the
// command table with its stop rule, guard and unguard, and device alarms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hzxm_fixture.h"
#include "hzxm_frames.h"
#include "media/g711.h"
#include "protocols/hzxm/hzxm_live_stream.h"

namespace hzxm_test {
namespace {

// The camera connection id that SetUp logs in and that every order, frame check and alarm check in
// this file names.
constexpr uint32_t kCam = 0x00010001;
// Engine id given to the media connection; later tests give a second media connection 51 and the
// talk connection 60, so replies are matched to their own connection.
constexpr uint32_t kMediaEngine = 50;

// --- stream frames, byte by byte from the format ------------------------------------------------

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  // Fills n bytes from the seed and the index, wrapping at 256 through the cast, so payloads with
  // different seeds differ and a frame cut at the wrong byte shows as a wrong byte. For example,
  // seed 3 and index 1 give 93 + 7 = 100.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}
std::vector<uint8_t> infoFrame(bool longHead) {
  // Builds an information frame: start code 00 00 01, type 0xF9, and byte 4 set to 6 for the
  // 24-byte form or 1 for the 16-byte form. The cases below expect both forms to be cut at exactly
  // that length, with media type 99 and no data.
  std::vector<uint8_t> b(longHead ? 24 : 16, 0);
  b[2] = 1;
  b[3] = 0xF9;
  b[4] = longHead ? 6 : 1;
  return b;
}
std::vector<uint8_t> monitorData(const std::vector<uint8_t>& es) {
  // Puts the elementary-stream bytes as the body of a 1412 packet, which is what every live-data
  // test here feeds on the media connection.
  return hzPacket(1412, std::string(es.begin(), es.end()), 0x5E55);
}

// --- the reader alone -----------------------------------------------------------------------------

TEST(HzxmStreamReader, FrameTypesAndTheirHeads) {
  // One 40-byte payload shared by every data-bearing case; the information frames carry none, so
  // their dataLen is 0.
  const auto data = pattern(40, 3);
  // Expected head per frame, with 0 where the reader leaves a field unset. The rows show these
  // mappings: codec byte 2 gives video codec 10, and 19 or 83 give 13. The I-frame rate byte 0x3F
  // comes up as 31. Audio codec bytes 14, 10 and 15 give 21, 22 and 20, and byte 9 gives 0. Audio
  // rate codes 2, 4 and 8 give 8000, 16000 and 44100 Hz, and code 3 gives 0.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t mediaType, videoCodec, frameType, width, height, rate, ts, audioCodec, sampleRate;
    uint32_t dataLen;
  } cases[] = {
      {"I h264", iFrame(4000, data, 2, 25), 0, 10, 1, 640, 360, 25, 4000, 0, 0, 40},
      {"I h265 (19)", iFrame(7, data, 19, 0x3F), 0, 13, 1, 640, 360, 31, 7, 0, 0, 40},
      {"I h265 (83)", iFrame(7, data, 83, 12), 0, 13, 1, 640, 360, 12, 7, 0, 0, 40},
      {"P", pFrame(data), 0, 0, 2, 0, 0, 0, 0, 0, 0, 40},
      {"A-law 8k", aFrame(14, 2, data), 1, 0, 0, 0, 0, 0, 0, 21, 8000, 40},
      {"mu-law 16k", aFrame(10, 4, data), 1, 0, 0, 0, 0, 0, 0, 22, 16000, 40},
      {"AAC 44.1k", aFrame(15, 8, data), 1, 0, 0, 0, 0, 0, 0, 20, 44100, 40},
      {"unknown codec, rate code 3", aFrame(9, 3, data), 1, 0, 0, 0, 0, 0, 0, 0, 0, 40},
      {"info 16", infoFrame(false), 99, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"info 24", infoFrame(true), 99, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NPC_S_PVM_DP_HZXM_SP_FRAME f;
    // Every prefix waits; the whole frame (with a byte behind it) is cut exactly.
    for (size_t k = 0; k < c.bytes.size(); ++k) {
      // Every length from 0 up to one byte short of the frame must report NEED_MORE and never a
      // cut or an error. A premature FRAME here would mean the reader trusted a head before its
      // data had arrived.
      ASSERT_EQ(NPC_F_PVM_DP_HZXM_SP_GetFrameData(c.bytes.data(), k, &f), NPC_D_PVM_DP_HZXM_SP_NEED_MORE) << k;
    }
    std::vector<uint8_t> more = c.bytes;
    more.push_back(0);
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_SP_GetFrameData(more.data(), more.size(), &f), NPC_D_PVM_DP_HZXM_SP_FRAME);
    // The frame length must cover this frame only, not the extra trailing byte, so a caller
    // advancing by qwFrameLen lands on the next start.
    EXPECT_EQ(f.qwFrameLen, c.bytes.size());
    EXPECT_EQ(f.dwDataLen, c.dataLen);
    EXPECT_EQ(f.tHead.iMediaType, c.mediaType);
    EXPECT_EQ(f.tHead.iVideoCodecId, c.videoCodec);
    EXPECT_EQ(f.tHead.iVideoFrameType, c.frameType);
    EXPECT_EQ(f.tHead.iVideoWidth, c.width);
    EXPECT_EQ(f.tHead.iVideoHeight, c.height);
    EXPECT_EQ(f.tHead.iVideoFrameRate, c.rate);
    EXPECT_EQ(f.tHead.iTimestamp, c.ts);
    EXPECT_EQ(f.tHead.iAudioCodecId, c.audioCodec);
    EXPECT_EQ(f.tHead.iAudioSampleRate, c.sampleRate);
    // Every audio frame, whatever its codec, is expected to report 16-bit mono.
    if (c.mediaType == 1) {
      EXPECT_EQ(f.tHead.iAudioBitRate, 16);
      EXPECT_EQ(f.tHead.iAudioChNum, 1);
    }
    if (c.dataLen) {
      // Compares the bytes the frame's data range covers with the payload, which checks that the
      // data offset skips exactly the head.
      EXPECT_EQ(std::vector<uint8_t>(f.pData, f.pData + f.dwDataLen), data);
    }
  }
}

TEST(HzxmStreamReader, LimitsAndErrors) {
  // Builds only a head: a P-frame (0xFD) has an 8-byte head with its length at offset 4, and the
  // other types have a 16-byte head with the length at offset 12. The resize drops everything
  // after the head. NEED_MORE therefore means the length was accepted and the body is awaited,
  // while TOO_LONG means the length was refused without waiting.
  auto head = [](uint8_t type, uint32_t len) {
    std::vector<uint8_t> b(16, 0);
    b[2] = 1;
    b[3] = type;
    putU32(b, type == 0xFD ? 4 : 12, len);
    b.resize(type == 0xFD ? 8 : 16);
    return b;
  };
  // The limits are checked one below and at each bound: I-frames refuse 2 MiB, and pictures (0xFE)
  // refuse 20 MiB. A P length near 4 GiB must be refused rather than wrap when the head is added.
  // A bad type is judged as soon as byte 3 is present, even with only 4 bytes. A non-00 00 01
  // start is judged from the first wrong byte. Two zero bytes could still begin a start, so they
  // wait.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int expect;
  } cases[] = {
      {"I just under 2 MiB waits", head(0xFC, 0x1FFFFF), NPC_D_PVM_DP_HZXM_SP_NEED_MORE},
      {"I of 2 MiB", head(0xFC, 0x200000), NPC_D_PVM_DP_HZXM_SP_TOO_LONG},
      {"P near 4 GiB (no wrap)", head(0xFD, 0xFFFFFFF0), NPC_D_PVM_DP_HZXM_SP_TOO_LONG},
      {"picture under 20 MiB waits", head(0xFE, 0x13FFFFF), NPC_D_PVM_DP_HZXM_SP_NEED_MORE},
      {"picture of 20 MiB", head(0xFE, 0x1400000), NPC_D_PVM_DP_HZXM_SP_TOO_LONG},
      {"type 0xFB", {0, 0, 1, 0xFB, 0, 0, 0, 0}, NPC_D_PVM_DP_HZXM_SP_BAD_TYPE},
      {"type 0xF8", {0, 0, 1, 0xF8, 0, 0, 0, 0}, NPC_D_PVM_DP_HZXM_SP_BAD_TYPE},
      {"type 0x00", {0, 0, 1, 0x00}, NPC_D_PVM_DP_HZXM_SP_BAD_TYPE},
      {"no start", {0, 1, 1, 0xFC}, NPC_D_PVM_DP_HZXM_SP_NO_START},
      {"no start, 1 byte", {7}, NPC_D_PVM_DP_HZXM_SP_NO_START},
      {"start pending", {0, 0}, NPC_D_PVM_DP_HZXM_SP_NEED_MORE},
  };
  for (const auto& c : cases) {
    NPC_S_PVM_DP_HZXM_SP_FRAME f;
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_SP_GetFrameData(c.bytes.data(), c.bytes.size(), &f), c.expect) << c.name;
  }
}

TEST(HzxmStreamReader, ScanFindsAStartFollowedByAnother) {
  // Junk layout: two 9s, then a false start at offset 2 that declares 2 data bytes. With its
  // 8-byte head, that frame would end at offset 12, where a 7 stands instead of 00 00 01, so the
  // scan must reject it.
  const auto a = pFrame(pattern(10, 1)), b = pFrame(pattern(12, 2));
  // Junk with a false start whose frame is not followed by a start, then two real frames.
  std::vector<uint8_t> junk = {9, 9, 0, 0, 1, 0xFD, 2, 0, 0, 0, 0x55, 0x66, 7, 7, 7};
  std::vector<uint8_t> buf = concat({junk, a, b});
  size_t skip = 0;
  // Returns 1 and a skip of 15, the offset of frame a, because a's whole frame is followed by b's
  // start code.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(buf.data(), buf.size(), &skip), 1);
  EXPECT_EQ(skip, junk.size());
  // The frame behind the candidate not there yet: wait, keeping the candidate.
  std::vector<uint8_t> part = concat({junk, a});
  // With a complete but nothing behind it, the scan cannot confirm the candidate. It answers 0 but
  // still reports the candidate's offset, so the caller drops only the junk and keeps a.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(part.data(), part.size(), &skip), 0);
  EXPECT_EQ(skip, junk.size());
  // Nothing like a start: all but the last two bytes go.
  std::vector<uint8_t> none(50, 0x77);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(none.data(), none.size(), &skip), 0);
  // 50 - 2 = 48: the last two bytes are kept because they could be the first two bytes of a start
  // code that the next read completes.
  EXPECT_EQ(skip, 48u);
}

// --- the module ------------------------------------------------------------------------------------

class HzxmLive : public HzxmSession {
 protected:
  // login registers the camera and yields the order connection's id, on which the monitor, PTZ,
  // talk-start and alarm packets are sent and checked.
  void SetUp() override {
    HzxmSession::SetUp();
    orderId = login(kCam);
  }
  uint32_t open(int32_t stream = -1) {
    // Body fields are camera, stream and 0. The default -1 lets the module choose the stream, and
    // open(1) yields "Extra1" in the claim.
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{kCam, stream, 0};
    return order(ORDER_OPEN_REALPLAY, &b, sizeof b);
  }
  uint32_t lastConnReq() const {
    // Module id of the newest connection the module asked the engine for, or 0 if it asked for
    // none. A new open or switch shows up here as a fresh id.
    auto r = connReqs();
    return r.empty() ? 0 : r.back().dwModuleId;
  }
  // Open up to streaming; the media connection's id.
  uint32_t play() {
    // open asks for a connection, accept completes it and triggers the 1413 claim, and the 1414
    // answer with Ret 100 completes the order with result 0.
    uint32_t t = open();
    mediaId = lastConnReq();
    accept(mediaId, kMediaEngine);
    feed(mediaId, kMediaEngine, hzPacket(1414, retText(100), kSession));
    EXPECT_EQ(resultOf(t), 0);
    return mediaId;
  }
  void media(const std::vector<uint8_t>& bytes, uint32_t backlog = 0, uint32_t id = 0) {
    std::vector<uint8_t> msg;
    // Wraps bytes as data received on a connection, the current media one unless id is given.
    // backlog is the pending-data count that the backlog test raises to trigger a clear-cache
    // request.
    NPC_F_PVM_MSG_BuildNetSendData(&msg, id ? id : mediaId, kMediaEngine, backlog, 0, bytes.data(), bytes.size());
    mod.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
  }
  void netIds(int32_t code, uint32_t moduleId, uint32_t engineId) {
    NPC_S_PVM_NET_MSG_CONN_IDS m;
    // Sends an engine message carrying only a code and a connection's ids, which the backlog test
    // uses to announce a redirect.
    NPC_F_PVM_MSG_InitNetConnIds(&m, code, moduleId, engineId);
    net(&m, sizeof m);
  }
  void udpFrame(const NPC_S_MON_MEDIA_FRAME_HEAD& head, const std::vector<uint8_t>& data, size_t headLen = 68) {
    // Copies the first headLen bytes of the head struct, then the data. A headLen below the full
    // head lets a test send a frame shorter than its head.
    std::vector<uint8_t> f(reinterpret_cast<const uint8_t*>(&head), reinterpret_cast<const uint8_t*>(&head) + headLen);
    f.insert(f.end(), data.begin(), data.end());
    std::vector<uint8_t> msg;
    NPC_F_PVM_MSG_BuildNetFrameData(&msg, NET_RECV_MEDIA_FRAME, mediaId, kMediaEngine, f.data(), f.size());
    mod.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
  }
  // Media frames that went up for kCam, in arrival order, read from everything captured since
  // events were last cleared.
  std::vector<Frame> frames() const { return mediaFrames(ups(), kCam); }
  int netCount(int32_t code) const {
    int n = 0;
    // Counts events of kind 0 whose message begins with the given code, which is how the
    // clear-cache requests to the engine are counted.
    for (const auto& e : eng.events) n += e.kind == 0 && u32At(e.msg, 0) == static_cast<uint32_t>(code);
    return n;
  }
  std::vector<std::string> monitorActions() const {
    std::vector<std::string> out;
    // Each 1410 packet on the order connection must parse as strict JSON; its OPMonitor Action is
    // collected so tests can check the Start/Stop order.
    for (const Sent& s : sentNum(orderId, 1410)) {
      auto j = strictJson(s.text);
      EXPECT_TRUE(j) << s.text;
      if (j) out.push_back((*j)["OPMonitor"]["Action"].asString());
    }
    return out;
  }
  uint32_t orderId = 0, mediaId = 0;
};

TEST_F(HzxmLive, OpenClaimsStartsAndCutsTheStreamAtEverySplit) {
  // Stream 1 is chosen so the claim shows the stream mapping, "Extra1". The result stays -1 until
  // the device answers the claim.
  uint32_t t = open(1);
  mediaId = lastConnReq();
  EXPECT_EQ(resultOf(t), -1);
  accept(mediaId, kMediaEngine);
  // The claim goes out only after accept, exactly once, on the media connection and with the login
  // session.
  auto claim = sentNum(mediaId, 1413);
  ASSERT_EQ(claim.size(), 1u);
  EXPECT_EQ(claim[0].session, kSession);
  EXPECT_EQ(claim[0].text,
            "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : { \"Channel\" : 0, "
            "\"CombinMode\" : \"NONE\", \"StreamType\" : \"Extra1\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : "
            "\"0x0000abcd\" }");
  feed(mediaId, kMediaEngine, hzPacket(1414, retText(100), kSession));
  EXPECT_EQ(resultOf(t), 0);
  // Only after the claim is accepted does the order connection get a Start.
  EXPECT_EQ(monitorActions(), std::vector<std::string>{"Start"});

  // A P-frame before any I-frame stays down; P-frames take the I-frame's fields and timestamp;
  // A-law becomes PCM (30); information frames are skipped; a sample-rate code 3 gives 0.
  media(monitorData(pFrame(pattern(30, 1))));
  EXPECT_TRUE(frames().empty());
  const auto alaw = pattern(160, 9);
  // Seven frames go in: an I-frame, a 24-byte information frame, a P-frame, A-law, mu-law with
  // rate code 3, a 16-byte information frame and a 1-byte P-frame. The two information frames are
  // skipped, so five come up.
  const std::vector<uint8_t> es = concat({iFrame(1234, pattern(300, 2), 2, 25),
                                          infoFrame(true), pFrame(pattern(50, 3)), aFrame(14, 2, alaw),
                                          aFrame(10, 3, pattern(20, 4)), infoFrame(false), pFrame(pattern(1, 5))});
  for (size_t split = 0; split <= es.size(); ++split) {
    SCOPED_TRACE(split);
    eng.events.clear();  // keeps each pass's reading of what came up short
    const size_t at = 0;
    // Split 0 first sends an empty packet and split es.size() sends an empty second one, so the
    // empty case is covered at both ends.
    media(monitorData(std::vector<uint8_t>(es.begin(), es.begin() + split)));
    media(monitorData(std::vector<uint8_t>(es.begin() + split, es.end())));
    auto f = frames();
    // `at` is 0 because the events were cleared; every pass must bring up exactly the five frames,
    // whatever the split.
    ASSERT_EQ(f.size() - at, 5u);
    EXPECT_EQ(f[at].head.iVideoFrameType, 1);
    EXPECT_EQ(f[at].head.iTimestamp, 1234);
    EXPECT_EQ(f[at].data, pattern(300, 2));
    EXPECT_EQ(f[at + 1].head.iVideoFrameType, 2);
    EXPECT_EQ(f[at + 1].head.iTimestamp, 1234);
    EXPECT_EQ(f[at + 1].head.iVideoWidth, 640);
    EXPECT_EQ(f[at + 1].head.iVideoCodecId, 10);
    EXPECT_EQ(f[at + 1].head.iVideoFrameRate, 25);
    EXPECT_EQ(f[at + 2].head.iAudioCodecId, 30);
    // 160 A-law samples become 160 16-bit PCM samples, 320 bytes, each checked against adecode.
    ASSERT_EQ(f[at + 2].data.size(), 320u);
    for (size_t i = 0; i < alaw.size(); ++i) {
      int16_t s;
      memcpy(&s, f[at + 2].data.data() + 2 * i, 2);
      ASSERT_EQ(s, adecode(alaw[i])) << i;
    }
    EXPECT_EQ(f[at + 3].head.iAudioCodecId, 22);
    EXPECT_EQ(f[at + 3].head.iAudioSampleRate, 0);
    EXPECT_EQ(f[at + 4].data.size(), 1u);
  }
}

// Two live-data packets cut into two reads at every byte, the heads included: the same frames come
// up, and the packets' bodies go to the camera as they arrive instead of waiting whole in the
// connection's receive buffer (which holds at most a head), so a frame is copied no more often
// for a packet split across reads.
TEST_F(HzxmLive, LiveDataSplitAcrossReadsIsStreamedNotBuffered) {
  // play leaves the flow streaming, so the first I-frame below lets the P-frames that follow it
  // pass.
  play();
  const std::vector<uint8_t> first = iFrame(40, pattern(3000, 2), 2, 25);
  const std::vector<uint8_t> second = concat({pFrame(pattern(2000, 3)), pFrame(pattern(10, 4))});
  const std::vector<uint8_t> bytes = concat({monitorData(first), monitorData(second)});
  for (size_t split = 0; split <= bytes.size(); ++split) {
    SCOPED_TRACE(split);
    eng.events.clear();
    media(std::vector<uint8_t>(bytes.begin(), bytes.begin() + split));
    const NPC_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = mod.NPC_F_PVM_HZXM_QueryConn(mediaId);
    ASSERT_NE(conn, nullptr);
    // Whatever the split, the receive buffer holds under 20 bytes between reads, never a partial
    // body. Bodies are passed on as they arrive.
    EXPECT_LT(conn->tRecvBuf.Len(), 20u);
    media(std::vector<uint8_t>(bytes.begin() + split, bytes.end()));
    // After the rest arrives nothing is left buffered, even when the split fell inside a packet
    // head.
    EXPECT_EQ(conn->tRecvBuf.Len(), 0u);
    const auto f = frames();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].data, pattern(3000, 2));
    EXPECT_EQ(f[1].data, pattern(2000, 3));
    EXPECT_EQ(f[2].data, pattern(10, 4));
  }
}

TEST_F(HzxmLive, GarbageAndErrorsResumeAtTheNextIFrame) {
  // Each fault is placed between an I-frame and a P-frame that must then be dropped, and another
  // I-frame follows. The huge P uses a length of 0xFFFFFFF0, which the reader refuses as too long.
  play();
  const std::vector<uint8_t> junk = {1, 2, 3, 0, 0, 1, 0xFD, 9, 0, 0, 0, 4, 5};
  const struct {
    const char* name;
    std::vector<uint8_t> fault;
  } faults[] = {
      {"garbage", junk},
      {"type 0xFB", {0, 0, 1, 0xFB, 1, 2, 3, 4}},
      {"huge P", {0, 0, 1, 0xFD, 0xF0, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.name);
    // Frames from earlier passes stay in the capture, including the closing I-frame of the
    // previous pass, so counting starts from here.
    const size_t at = frames().size();
    media(monitorData(concat({iFrame(1, pattern(10, 1)), c.fault, pFrame(pattern(11, 2)), aFrame(10, 2, pattern(8, 3)),
                              iFrame(2, pattern(12, 4)), pFrame(pattern(13, 5))})));
    media(monitorData(iFrame(3, pattern(5, 6))));  // makes the last P-frame's end known to the scan
    auto f = frames();
    // The I-frame before the fault; the P-frame behind it waits for the next I-frame, the audio
    // goes up; then the next I-frame and its P-frame.
    ASSERT_EQ(f.size() - at, 5u);
    EXPECT_EQ(f[at].data, pattern(10, 1));
    EXPECT_EQ(f[at + 1].head.iMediaType, 1);
    // The fifth frame, at at + 4, is the closing I-frame of pattern(5, 6), which is why five
    // frames are expected rather than four.
    EXPECT_EQ(f[at + 2].data, pattern(12, 4));
    EXPECT_EQ(f[at + 3].data, pattern(13, 5));
    // The scan's loss message must appear for every kind of fault, not only for junk.
    EXPECT_TRUE(log.contains("Lose Data 1, ReFind IFrame Data."));
  }
  // The bad type is logged in lower-case hex.
  EXPECT_TRUE(log.contains("NPC_F_PVM_DP_HZXM_SP_GetFrameData frame type error.0xfb"));
}

TEST_F(HzxmLive, RefusalsAreDecidedBeforeTheWaitingOrderIsKept) {
  // The first open keeps waiting, with no accept yet, while the refusals below are tried.
  uint32_t first = open();
  mediaId = lastConnReq();
  uint32_t second = open();
  // A second open for the same camera is answered 3 at once, and the waiting open stays the one in
  // progress.
  EXPECT_EQ(resultOf(second), 3);
  // A switch while the open waits (states 1 and 2) is refused too.
  NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL sw{kCam, 1, 0xFFFF};
  EXPECT_EQ(resultOf(order(ORDER_SWITCH_CHANNEL, &sw, sizeof sw)), 1001);
  accept(mediaId, kMediaEngine);
  EXPECT_EQ(resultOf(order(ORDER_SWITCH_CHANNEL, &sw, sizeof sw)), 1001);
  feed(mediaId, kMediaEngine, hzPacket(1414, retText(100), kSession));
  EXPECT_EQ(resultOf(first), 0);
  // The refused open got its single answer at once and is not answered again when the first
  // completes.
  EXPECT_EQ(answersTo(second).size(), 1u);
  // Unknown camera.
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{0x77, 0, 0};
  // A camera id that was never logged in gets 1.
  EXPECT_EQ(resultOf(order(ORDER_OPEN_REALPLAY, &b, sizeof b)), 1);
}

TEST_F(HzxmLive, AClosedFlowsConnectionIsNoLongerTheCameras) {
  const uint32_t old = play();
  media(monitorData(iFrame(1, pattern(10, 1))));
  ASSERT_EQ(frames().size(), 1u);
  // Close answers 0 at once and sends Stop on the order connection, after the Start from play.
  uint32_t close = camOrder(ORDER_CLOSE_REALPLAY, kCam);
  EXPECT_EQ(resultOf(close), 0);
  EXPECT_EQ(monitorActions(), (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_TRUE(disconnects().empty()) << "the device closes the media connection";
  // The lingering connection's data are dropped.
  media(monitorData(iFrame(2, pattern(10, 2))), 0, old);
  EXPECT_EQ(frames().size(), 1u);
  // A new open closes it; its late loss answers nothing and tells nobody.
  uint32_t t = open();
  const uint32_t fresh = lastConnReq();
  ASSERT_NE(fresh, old);
  ASSERT_FALSE(disconnects().empty());
  EXPECT_EQ(disconnects().back().first, old);
  lost(old, kMediaEngine);
  EXPECT_EQ(resultOf(t), -1);
  EXPECT_TRUE(notices().empty());
  mediaId = fresh;
  // The fresh connection comes from engine 51, so its replies are told apart from the old
  // connection's.
  accept(fresh, 51);
  feed(fresh, 51, hzPacket(1414, retText(100), kSession));
  EXPECT_EQ(resultOf(t), 0);
  // The current connection's loss tells the camera.
  lost(fresh, 51);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].cause, 1);
  EXPECT_EQ(notices()[0].text, "媒体连接断开");
}

TEST_F(HzxmLive, LossWhileAnOpenWaitsAnswersFour) {
  uint32_t t = open();
  mediaId = lastConnReq();
  accept(mediaId, kMediaEngine);
  // The loss comes after the connection but before the claim is answered, so the open is answered
  // 4 and no notice is sent.
  lost(mediaId, kMediaEngine);
  EXPECT_EQ(resultOf(t), 4);
  EXPECT_TRUE(notices().empty());
  // The flow is idle again.
  open();
  EXPECT_NE(lastConnReq(), mediaId);
}

TEST_F(HzxmLive, ClaimRefusedOrNeverAnswered) {
  uint32_t t = open();
  mediaId = lastConnReq();
  accept(mediaId, kMediaEngine);
  // A claim answered with any Ret other than 100, here 503, fails the open with 4 and logs the
  // code.
  feed(mediaId, kMediaEngine, hzPacket(1414, retText(503), kSession));
  EXPECT_EQ(resultOf(t), 4);
  EXPECT_TRUE(log.contains("Monitor Request's Response: Fail: 503"));
  // A claim never answered ends after more than 31 s, its order answered 1007.
  t = open();
  mediaId = lastConnReq();
  accept(mediaId, kMediaEngine);
  // At 31 s the claim is still awaited; the timeout fires strictly after 31 s, at 32.
  advance(31);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 1007);
  // A connection never answered the same.
  t = open();
  // With no accept at all, the connection step times out the same way and is also answered 1007.
  advance(32);
  EXPECT_EQ(resultOf(t), 1007);
  uint32_t again = open();
  // After the timeout the flow is idle, so the next open is not refused with 3 and waits normally.
  EXPECT_EQ(answersTo(again).size(), 0u) << "the camera can open again";
}

TEST_F(HzxmLive, SwitchRestartsTheFlowAndQueryAnswersTheValues) {
  const uint32_t old = play();
  // 0xFFFF in a field leaves it as it is, as the final query bears out: channel 2 from sw and
  // stream 0 kept. This switch names the current channel and stream, so it is answered 0 at once.
  NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL same{kCam, 0xFFFF, 0};
  EXPECT_EQ(resultOf(order(ORDER_SWITCH_CHANNEL, &same, sizeof same)), 0);
  NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL sw{kCam, 2, 0xFFFF};
  // A real switch waits like an open: it disconnects the old connection, connects anew, and is
  // answered only after the new claim.
  uint32_t t = order(ORDER_SWITCH_CHANNEL, &sw, sizeof sw);
  EXPECT_EQ(resultOf(t), -1);
  EXPECT_EQ(disconnects().back().first, old);
  mediaId = lastConnReq();
  accept(mediaId, kMediaEngine);
  auto claim = sentNum(mediaId, 1413);
  ASSERT_EQ(claim.size(), 1u);
  EXPECT_NE(claim[0].text.find("\"Channel\" : 2,"), std::string::npos);
  feed(mediaId, kMediaEngine, hzPacket(1414, retText(100), kSession));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_EQ(monitorActions(), (std::vector<std::string>{"Start", "Stop", "Start"}));
  NPC_S_PVM_ORDER_BODY_QUERY_CUR_CHSTREAMNO q{kCam, 0, 0};
  uint32_t qt = order(ORDER_QUERY_CUR_CHSTREAMNO, &q, sizeof q);
  auto a = answersTo(qt);
  ASSERT_EQ(a.size(), 1u);
  // The query answer carries the channel at offset 4 and the stream at offset 6, as 16-bit values.
  EXPECT_EQ(u16At(a[0].body, 4), 2);
  EXPECT_EQ(u16At(a[0].body, 6), 0);
}

TEST_F(HzxmLive, ForcedIFrameCarriesChannelAndStreamInTheHead) {
  uint32_t t = camOrder(ORDER_FORCE_I_FRAME, kCam);
  EXPECT_EQ(resultOf(t), -1);
  // A single 1562 packet goes to the order connection; the order is not answered at once.
  auto s = sentNum(orderId, 1562);
  ASSERT_EQ(s.size(), 1u);
  // The head's total and cur fields are both 0 here, and the JSON body has an empty Name and no
  // channel or stream.
  EXPECT_EQ(s[0].total, 0);
  EXPECT_EQ(s[0].cur, 0);
  EXPECT_EQ(s[0].text, "{ \"Name\" : \"\", \"SessionID\" : \"0x0000abcd\" }");
}

TEST_F(HzxmLive, UdpFramesAsOverTcp) {
  play();
  // A zeroed head gives media type 0 (video); each step changes only the fields under test.
  NPC_S_MON_MEDIA_FRAME_HEAD h{};
  h.iMediaType = 0;
  h.iVideoFrameType = 2;
  udpFrame(h, pattern(10, 1));  // P before I: down
  h.iVideoFrameType = 1;
  udpFrame(h, pattern(11, 2));
  h.iMediaType = 1;
  h.iAudioCodecId = 21;
  // A 2-byte A-law frame goes up as 4 bytes of PCM with codec 30, the same conversion as over TCP.
  udpFrame(h, {0xD5, 0x55});
  h.iAudioCodecId = 22;
  // mu-law (22) goes up unconverted, as it does over TCP.
  udpFrame(h, {1, 2, 3});
  udpFrame(h, {}, 40);  // shorter than its head
  auto f = frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].data, pattern(11, 2));
  EXPECT_EQ(f[1].head.iAudioCodecId, 30);
  ASSERT_EQ(f[1].data.size(), 4u);
  int16_t s;
  memcpy(&s, f[1].data.data(), 2);
  EXPECT_EQ(s, adecode(0xD5));
  EXPECT_EQ(f[2].head.iAudioCodecId, 22);
  EXPECT_EQ(f[2].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(log.contains("NPC_F_PVM_HZXM_DoNetData_NET_RECV_MEDIA_FRAME iFrameLen error."));
}

TEST_F(HzxmLive, BacklogClearsTheCacheOnceAndTheRedirectReopens) {
  play();
  // Two groups of 5 frames of 100 bytes at 25 fps: limit 100 * 25 * 20 = 50000.
  for (int g = 0; g < 2; ++g) {
    // Each group is an I-frame at 25 fps followed by four P-frames, all carrying 100 bytes.
    std::vector<uint8_t> es = iFrame(static_cast<uint32_t>(g), pattern(100, 1), 2, 25);
    for (int i = 0; i < 4; ++i) es = concat({es, pFrame(pattern(100, 2))});
    media(monitorData(es));
  }
  // 49999, one below the limit, must not ask the engine to clear.
  media(monitorData(iFrame(9, pattern(100, 3))), 49999);
  EXPECT_EQ(netCount(NET_REQU_CLEAR_CACHE), 0);
  // At exactly 50000 one clear-cache request goes out and is logged.
  media(monitorData(pFrame(pattern(100, 3))), 50000);
  EXPECT_EQ(netCount(NET_REQU_CLEAR_CACHE), 1);
  EXPECT_TRUE(log.contains("Request Peer Clear Cache Data."));
  // A larger backlog does not ask again until the check is re-armed.
  media(monitorData(pFrame(pattern(100, 3))), 90000);
  EXPECT_EQ(netCount(NET_REQU_CLEAR_CACHE), 1);
  // Half a frame buffered, then the engine redirects: marker up, buffer gone, video waits for
  // an I-frame; the check is armed again.
  const auto half = pFrame(pattern(100, 4));
  // Only the first 50 bytes of a P-frame arrive, so it sits buffered when the redirect comes.
  media(monitorData(std::vector<uint8_t>(half.begin(), half.begin() + 50)));
  const size_t at = frames().size();
  // The redirect must send the marker frame at once, before any further data.
  netIds(NET_REDIRECT_DATA, mediaId, kMediaEngine);
  auto f = frames();
  ASSERT_EQ(f.size(), at + 1);
  EXPECT_EQ(f[at].head.iMediaType, 100);
  EXPECT_EQ(f[at].data, std::vector<uint8_t>(20, 0));
  // The rest of the half frame arrives without its start, so it is junk and is scanned past. The
  // P-frame of 7 waits for the I-frame, and the I-frame of 8 and the P-frame of 9 come up.
  media(monitorData(concat({std::vector<uint8_t>(half.begin() + 50, half.end()), pFrame(pattern(7, 5)),
                            iFrame(10, pattern(8, 6)), pFrame(pattern(9, 7))})));
  // One more P-frame puts a start behind the P-frame of 9, so the scan can place its end.
  // ASSERT_GE allows for this closing frame itself coming up.
  media(monitorData(pFrame(pattern(1, 1))));
  f = frames();
  ASSERT_GE(f.size(), at + 3);
  EXPECT_EQ(f[at + 1].data, pattern(8, 6));
  EXPECT_EQ(f[at + 2].data, pattern(9, 7));
  // The redirect re-armed the check, so a backlog over the limit asks a second time.
  media(monitorData(pFrame(pattern(100, 3))), 60000);
  EXPECT_EQ(netCount(NET_REQU_CLEAR_CACHE), 2);
}

// --- PTZ, guard, alarms ------------------------------------------------------------------------------

class HzxmOrders : public HzxmLive {
 protected:
  uint32_t ptz(int32_t cmd, uint32_t p1 = 0, uint32_t p3 = 0) {
    // Fields in order: camera, command, p1, a fourth field set to 0x5555, and p3. No expected
    // value below carries the fourth field.
    NPC_S_PVM_ORDER_BODY_PTZ b{kCam, cmd, p1, 0x5555, p3};
    return order(ORDER_PTZ, &b, sizeof b);
  }
  struct Ptz {
    std::string cmd;
    int ch, preset, step, tour;
  };
  // Reads Command and the Parameter's Channel, Preset, Step and Tour from each 1400 packet on the
  // order connection; each must parse strictly.
  std::vector<Ptz> ptzSent() const {
    std::vector<Ptz> out;
    for (const Sent& s : sentNum(orderId, 1400)) {
      auto j = strictJson(s.text);
      EXPECT_TRUE(j) << s.text;
      if (!j) continue;
      const Json::Value& p = (*j)["OPPTZControl"]["Parameter"];
      out.push_back({(*j)["OPPTZControl"]["Command"].asString(), p["Channel"].asInt(), p["Preset"].asInt(),
                     p["Step"].asInt(), p["Tour"].asInt()});
    }
    return out;
  }
};

TEST_F(HzxmOrders, PtzTableAndStopRule) {
  // The rows show where p1 and p3 land. Preset set, clear and goto take p1 as the preset with step
  // 1. Lens and direction moves take preset 65535 and p1 as the step. Tour commands take p1 as the
  // tour, and AddTour and DeleteTour take p3 as the preset.
  const struct {
    int code;
    uint32_t p1, p3;
    const char* cmd;
    int preset, step, tour;
  } rows[] = {
      {8, 3, 0, "SetPreset", 3, 1, 0},        {9, 4, 0, "ClearPreset", 4, 1, 0},
      {11, 5, 0, "ZoomTile", 65535, 5, 0},    {12, 5, 0, "ZoomWide", 65535, 5, 0},
      {13, 5, 0, "FocusFar", 65535, 5, 0},    {14, 5, 0, "FocusNear", 65535, 5, 0},
      {15, 5, 0, "IRISLarge", 65535, 5, 0},   {16, 5, 0, "IRISSmall", 65535, 5, 0},
      {21, 6, 0, "DirectionUp", 65535, 6, 0}, {22, 6, 0, "DirectionDown", 65535, 6, 0},
      {23, 6, 0, "DirectionLeft", 65535, 6, 0}, {24, 6, 0, "DirectionRight", 65535, 6, 0},
      {25, 6, 0, "DirectionLeftUp", 65535, 6, 0}, {26, 6, 0, "DirectionRightUp", 65535, 6, 0},
      {27, 6, 0, "DirectionLeftDown", 65535, 6, 0}, {28, 6, 0, "DirectionRightDown", 65535, 6, 0},
      {29, 6, 0, "AutoPanOn", 0, 0, 0},       {30, 2, 7, "AddTour", 7, 4, 2},
      {33, 2, 7, "DeleteTour", 7, 0, 2},      {37, 2, 7, "StartTour", 0, 0, 2},
      {38, 2, 7, "StopTour", 0, 0, 2},        {39, 9, 0, "GotoPreset", 9, 1, 0},
      {40, 2, 7, "ClearTour", 0, 1, 2},
  };
  // A stop before any command sends nothing.
  EXPECT_EQ(resultOf(ptz(0)), 0);
  EXPECT_TRUE(ptzSent().empty());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(resultOf(ptz(r.code, r.p1, r.p3)), 0);
    auto s = ptzSent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().cmd, r.cmd);
    // Every command goes to channel 0, the camera's channel.
    EXPECT_EQ(s.back().ch, 0);
    EXPECT_EQ(s.back().preset, r.preset);
    EXPECT_EQ(s.back().step, r.step);
    EXPECT_EQ(s.back().tour, r.tour);
  }
  const size_t n = ptzSent().size();
  // Code 99 is not in the table: it is still answered 0, but only logged.
  EXPECT_EQ(resultOf(ptz(99)), 0);  // unknown: logged, nothing sent
  EXPECT_TRUE(log.contains("NPC_F_PVM_HZXM_DoOrderData_ORDER_PTZ i_iPtzCmd fail."));
  // The stop repeats the last command with preset -1; a second stop is not sent.
  ptz(23, 7);
  EXPECT_EQ(resultOf(ptz(0)), 0);
  EXPECT_EQ(resultOf(ptz(0)), 0);
  auto s = ptzSent();
  ASSERT_EQ(s.size(), n + 2);
  EXPECT_EQ(s.back().cmd, "DirectionLeft");
  EXPECT_EQ(s.back().step, 7);
  EXPECT_EQ(s.back().preset, -1);
  // An auto pan is stopped with "AutoPanOff".
  ptz(29);
  ptz(0);
  // AutoPanOn has its own stop command rather than the preset -1 repeat.
  EXPECT_EQ(ptzSent().back().cmd, "AutoPanOff");
  // Unknown camera; no order connection.
  NPC_S_PVM_ORDER_BODY_PTZ b{0x99, 21, 1, 0, 0};
  EXPECT_EQ(resultOf(order(ORDER_PTZ, &b, sizeof b)), 1);
  // With the order connection lost, a known camera's PTZ is answered 2, where an unknown camera
  // gets 1.
  lost(orderId, kEngineId);
  EXPECT_EQ(resultOf(ptz(21, 1)), 2);
}

TEST_F(HzxmOrders, GuardUnguardAndAlarms) {
  // Both guard orders are answered 0 at once, and each sends exactly one packet: 1500 to start and
  // 1502 to stop.
  EXPECT_EQ(resultOf(camOrder(ORDER_START_GET_ALARM, kCam)), 0);
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_GET_ALARM, kCam)), 0);
  ASSERT_EQ(sentNum(orderId, 1500).size(), 1u);
  ASSERT_EQ(sentNum(orderId, 1502).size(), 1u);
  EXPECT_EQ(sentNum(orderId, 1500)[0].text, "{ \"SessionID\" : \"0x0000abcd\" }");
  EXPECT_EQ(resultOf(camOrder(ORDER_START_GET_ALARM, 0x99)), 1);

  auto alarm = [&](int ch, const std::string& event, const std::string& status) {
    // Feeds a 1504 alarm on the order connection for a channel, event and status; only these three
    // vary between calls.
    feedE(orderId, hzPacket(1504,
                            "{ \"AlarmInfo\" : { \"Channel\" : " + std::to_string(ch) + ", \"Event\" : \"" + event +
                                "\", \"StartTime\" : \"2024-05-06 07:08:09\", \"Status\" : \"" + status +
                                "\" }, \"Name\" : \"AlarmInfo\", \"SessionID\" : \"0x0000abcd\" }",
                            kSession));
  };
  // Event names map to types 2, 3, 4, 5 and 1. Only Stop gives param 1; Start and Other give 0.
  // Each event has its own text.
  const struct {
    const char* event;
    const char* status;
    int type, param;
    const char* text;
  } cases[] = {
      {"VideoMotion", "Start", 2, 0, "移动侦测报警开始"}, {"VideoBlind", "Stop", 3, 1, "视频遮挡报警停止"},
      {"VideoLoss", "Start", 4, 0, "视频丢失报警开始"},   {"LocalIO", "Other", 5, 0, "探头报警"},
      {"Storage", "Stop", 1, 1, "设备故障报警停止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    alarm(0, c.event, c.status);
    std::vector<Up> al;
    for (const Up& u : ups())
      if (u.iMsgId == ORDER_ALARM_DATA) al.push_back(u);
    ASSERT_FALSE(al.empty());
    const Up& u = al.back();
    // The alarm body is 576 bytes: type at 36, param at 52 and the text from 56.
    ASSERT_EQ(u.body.size(), 576u);
    EXPECT_EQ(u.camId(), kCam);
    EXPECT_EQ(static_cast<int32_t>(u32At(u.body, 36)), c.type);
    EXPECT_EQ(static_cast<int32_t>(u32At(u.body, 52)), c.param);
    EXPECT_STREQ(reinterpret_cast<const char*>(u.body.data() + 56), c.text);
    // The StartTime string is split into fields: year at 40 and month at 42 as 16-bit values, day
    // at 44 and second at 47 as single bytes.
    EXPECT_EQ(u16At(u.body, 40), 2024);
    EXPECT_EQ(u16At(u.body, 42), 5);
    EXPECT_EQ(u.body[44], 6);
    EXPECT_EQ(u.body[47], 9);
  }
  // Each alarm is answered with valid JSON carrying "Ret" 100.
  auto answers = sentNum(orderId, 1505);
  // Five answers, one per case. The two alarms below are sent after this count is taken.
  ASSERT_EQ(answers.size(), 5u);
  auto j = strictJson(answers[0].text);
  ASSERT_TRUE(j) << answers[0].text;
  EXPECT_EQ((*j)["Ret"].asInt(), 100);
  EXPECT_EQ((*j)["SessionID"].asString(), "0x0000abcd");
  // A channel without a camera, and one out of range.
  size_t n = ups().size();
  // Channel 3 has no camera and is logged; channel 40 is beyond the channels. Neither may raise an
  // alarm upward.
  alarm(3, "VideoMotion", "Start");
  alarm(40, "VideoMotion", "Start");
  for (size_t i = n; i < ups().size(); ++i) EXPECT_NE(ups()[i].iMsgId, ORDER_ALARM_DATA);
  EXPECT_TRUE(log.contains("Alarm Request: The Channel Not Open, ChNo: 3."));
}

// --- talk ----------------------------------------------------------------------------------------------

class HzxmTalk : public HzxmLive {
 protected:
  uint32_t startTalk(int32_t codec) {
    // The caller's format is 16-bit at 8000 Hz, and the talk channel is left at -1.
    NPC_S_PVM_ORDER_BODY_START_TALK b{};
    b.dwCameraConnId = kCam;
    b.tAudioFormat.iAudioCodecId = codec;
    b.tAudioFormat.iAudioSampleBit = 16;
    b.tAudioFormat.iAudioSampleRate = 8000;
    b.iTalkChNo = -1;
    return order(ORDER_START_TALK, &b, sizeof b);
  }
  // Start up to the claim answer; the talk connection's id.
  uint32_t talk(int32_t codec) {
    // The claim on the talk connection (engine 60) is accepted with 1435 Ret 100, which completes
    // the order with 0. The order connection then answers the talk start with 1431 Ret 100.
    uint32_t t = startTalk(codec);
    talkId = lastConnReq();
    accept(talkId, 60);
    feed(talkId, 60, hzPacket(1435, retText(100), kSession));
    EXPECT_EQ(resultOf(t), 0);
    feedE(orderId, hzPacket(1431, retText(100), kSession));
    return talkId;
  }
  void sendAudio(int32_t codec, const std::vector<uint8_t>& data) {
    NPC_S_MON_MEDIA_FRAME_HEAD h{};
    h.iMediaType = 1;
    h.iAudioCodecId = codec;
    std::vector<uint8_t> msg;
    // Audio from the caller's side arrives as a 2060 media message through the up-order input, not
    // through the network input.
    NPC_F_PVM_MSG_BuildMediaData(&msg, 2060, kCam, h, data.data(), data.size());
    mod.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
  }
  // The audio bytes of the 1432 packets sent, frame by frame checked.
  std::vector<uint8_t> talkBytes(int codecByte, int rateByte, size_t* frameCount = nullptr) const {
    std::vector<uint8_t> out;
    size_t n = 0;
    // Each 1432 packet must have version 0 and carry 00 00 01 FA, a codec byte, a rate byte and a
    // 16-bit little-endian length of the audio that follows. Byte pair 14/2 is the pair the reader
    // reads as A-law at 8000 Hz.
    for (const Sent& s : sentNum(talkId, 1432)) {
      EXPECT_EQ(s.version, 0);
      EXPECT_GE(s.text.size(), 8u);
      const auto* d = reinterpret_cast<const uint8_t*>(s.text.data());
      EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{0, 0, 1, 0xFA}));
      EXPECT_EQ(d[4], codecByte);
      EXPECT_EQ(d[5], rateByte);
      EXPECT_EQ(static_cast<size_t>(d[6] | d[7] << 8), s.text.size() - 8);
      out.insert(out.end(), d + 8, d + s.text.size());
      ++n;
    }
    if (frameCount) *frameCount = n;
    return out;
  }
  uint32_t talkId = 0;
};

TEST_F(HzxmTalk, ClaimStartAndTheCallersAudio) {
  // PCM (30) is claimed as G711_ALAW, 8-bit at 8000 Hz, so the module converts before sending.
  uint32_t t = startTalk(30);
  talkId = lastConnReq();
  // One talk per device: a second start is refused while the first waits.
  EXPECT_EQ(resultOf(startTalk(21)), 2007);
  accept(talkId, 60);
  auto claim = sentNum(talkId, 1434);
  ASSERT_EQ(claim.size(), 1u);
  EXPECT_EQ(claim[0].text,
            "{ \"Name\" : \"OPTalk\", \"OPTalk\" : { \"Action\" : \"Claim\",\"Channel\" : 0, \"AudioFormat\" : { "
            "\"BitRate\" : 128, \"EncodeType\" : \"G711_ALAW\", \"SampleBit\" : 8, \"SampleRate\" : 8000 } }, "
            "\"SessionID\" : \"0x0000abcd\" }");
  feed(talkId, 60, hzPacket(1435, retText(100), kSession));
  EXPECT_EQ(resultOf(t), 0);
  auto start = sentNum(orderId, 1430);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_NE(start[0].text.find("\"Action\" : \"Start\""), std::string::npos);  // an IPC
  feedE(orderId, hzPacket(1431, retText(100), kSession));
  // PCM goes down as A-law, one frame per packet, 65535 bytes at most a frame.
  std::vector<uint8_t> pcm(2 * 70000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37 + 11);
  sendAudio(30, pcm);
  size_t frames = 0;
  auto sent = talkBytes(14, 2, &frames);
  EXPECT_EQ(frames, 2u);
  ASSERT_EQ(sent.size(), 70000u);
  for (size_t i = 0; i < sent.size(); ++i) {
    int16_t s;
    memcpy(&s, pcm.data() + 2 * i, 2);
    ASSERT_EQ(sent[i], aencode(s)) << i;
  }
  // Stop: the talk connection goes, the device is told.
  EXPECT_EQ(resultOf(camOrder(ORDER_STOP_TALK, kCam)), 0);
  // Stop closes the talk connection and sends a second 1430 with Action Stop.
  EXPECT_EQ(disconnects().back().first, talkId);
  auto stop = sentNum(orderId, 1430);
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_NE(stop[1].text.find("\"Action\" : \"Stop\""), std::string::npos);
  sendAudio(30, pcm);
  // The count stays at 70000, so audio after the stop is not sent.
  EXPECT_EQ(talkBytes(14, 2).size(), 70000u) << "nothing after the stop";
}

TEST_F(HzxmTalk, CodecsGoDownAsTheDeviceTakesThem) {
  const struct {
    int32_t codec;
    int codecByte, rateByte;
    const char* type;
  } cases[] = {{21, 14, 2, "G711_ALAW"}, {22, 14, 2, "G711_ALAW"}, {20, 15, 8, "AAC"}, {31, 14, 2, "G711_ALAW"}};
  const std::vector<uint8_t> in = {0x00, 0x7F, 0x80, 0xFF, 0x13, 0x55};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    // Each pass opens a new talk connection, so talkBytes reads only this pass's packets.
    talk(c.codec);
    EXPECT_NE(sentNum(talkId, 1434)[0].text.find(c.type), std::string::npos);
    sendAudio(c.codec, in);
    auto out = talkBytes(c.codecByte, c.rateByte);
    if (c.codec == 22) {
      ASSERT_EQ(out.size(), in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        int16_t s;
        // Each mu-law byte is decoded to a sample, which is then expected as its A-law encoding.
        g711u_decode(&s, &in[i], 1);
        EXPECT_EQ(out[i], aencode(s));
      }
    } else if (c.codec == 31) {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(log.contains("NPC_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA iAudioCodecId error: 31."));
    } else {
      EXPECT_EQ(out, in);
    }
    camOrder(ORDER_STOP_TALK, kCam);
  }
}

TEST_F(HzxmTalk, DeviceAudioComesUpDecoded) {
  talk(21);
  const auto alaw = pattern(100, 3);
  // A-law, a P-frame, then A-law, split after 30 bytes across two 1433 packets. The P-frame has no
  // I-frame before it and stays down, so only the two audio frames come up.
  const auto es = concat({aFrame(14, 2, alaw), pFrame(pattern(5, 1)), aFrame(14, 2, alaw)});
  feed(talkId, 60, hzPacket(1433, std::string(es.begin(), es.begin() + 30), kSession, 0, 1));
  feed(talkId, 60, hzPacket(1433, std::string(es.begin() + 30, es.end()), kSession, 0, 1));
  auto f = frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].head.iAudioCodecId, 30);
  // 100 A-law bytes come up as 200 bytes of PCM with codec 30.
  ASSERT_EQ(f[0].data.size(), 200u);
  int16_t s;
  memcpy(&s, f[1].data.data() + 2, 2);
  EXPECT_EQ(s, adecode(alaw[1]));
}

TEST_F(HzxmTalk, RefusalsLossAndLimits) {
  // The claim refused: 4, and the device can talk again.
  uint32_t t = startTalk(21);
  talkId = lastConnReq();
  accept(talkId, 60);
  // A refused claim answers 4 and logs the code; the later starts show the device is free again.
  feed(talkId, 60, hzPacket(1435, retText(502), kSession));
  EXPECT_EQ(resultOf(t), 4);
  EXPECT_TRUE(log.contains("Talk Claim Request's Response: Fail: 502"));
  // The start refused after the claim: the talk closes.
  talk(21);
  feedE(orderId, hzPacket(1431, retText(503), kSession));  // the state is 4 already: ignored
  camOrder(ORDER_STOP_TALK, kCam);
  t = startTalk(21);
  talkId = lastConnReq();
  accept(talkId, 60);
  feed(talkId, 60, hzPacket(1435, retText(100), kSession));
  EXPECT_EQ(resultOf(t), 0);
  // A refused start after an accepted claim logs the code and closes the talk connection.
  feedE(orderId, hzPacket(1431, retText(503), kSession));
  EXPECT_TRUE(log.contains("NPC_F_PVM_HZXM_DoProData_C16_TALK_RSP Fail, Failure Code: 503"));
  EXPECT_EQ(disconnects().back().first, talkId);
  // The talk connection lost while the start waits: 3.
  t = startTalk(21);
  talkId = lastConnReq();
  accept(talkId, 60);
  // Losing the talk connection while the claim waits answers 3, where the live-view open answers
  // 4.
  lost(talkId, 60);
  EXPECT_EQ(resultOf(t), 3);
  // A claim never answered: 1007 after more than 31 s.
  t = startTalk(21);
  talkId = lastConnReq();
  accept(talkId, 60);
  // The same timeout as live view: still waiting at 31 s, answered 1007 at 32.
  advance(31);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 1007);
  EXPECT_EQ(answersTo(startTalk(21)).size(), 0u) << "free to talk again";
}

// The start answered 0 at the claim and then refused by the device: the caller, who holds a
// successful start, is told with a talk-end notice (ORDER_STOP_TALK, dwTransId 0, result 2016),
// the talk connection closes and later audio stays here. An accepted start sends no notice.
TEST_F(HzxmTalk, AStartRefusedAfterTheClaimEndsWithANotice) {
  struct Case {
    int ret;     // the device's answer to the talk start
    bool ended;  // a notice went up and the talk is over
  };
  // Only Ret 100 counts as success; 101 ends the talk just as 503 does.
  for (const Case c : {Case{100, false}, Case{101, true}, Case{503, true}}) {
    SCOPED_TRACE(c.ret);
    const uint32_t t = startTalk(21);
    talkId = lastConnReq();
    accept(talkId, 60);
    feed(talkId, 60, hzPacket(1435, retText(100), kSession));
    ASSERT_EQ(resultOf(t), 0);
    // Only what goes up after this answer is counted, so earlier passes' notices are ignored.
    const size_t before = ups().size();
    feedE(orderId, hzPacket(1431, retText(c.ret), kSession));
    std::vector<Up> ends;
    for (size_t i = before; i < ups().size(); ++i) {
      if (ups()[i].iMsgId == ORDER_STOP_TALK) ends.push_back(ups()[i]);
    }
    // The count is taken per talk connection before one 320-byte A-law frame is offered, so a pass
    // shows whether that frame went down.
    const size_t sentBefore = sentNum(talkId, 1432).size();
    sendAudio(21, std::vector<uint8_t>(320, 0xD5));
    if (c.ended) {
      ASSERT_EQ(ends.size(), 1u);
      // The notice is a request with transaction id 0, not an answer to any order.
      EXPECT_EQ(ends[0].dwTransId, 0u);
      EXPECT_EQ(ends[0].iMsgType, NPC_D_PVM_ORDER_MSG_TYPE_REQUEST);
      EXPECT_EQ(ends[0].iResult, 2016);
      EXPECT_EQ(ends[0].camId(), kCam);
      EXPECT_EQ(disconnects().back().first, talkId);
      EXPECT_EQ(sentNum(talkId, 1432).size(), sentBefore);
    } else {
      EXPECT_TRUE(ends.empty());
      EXPECT_EQ(sentNum(talkId, 1432).size(), sentBefore + 1);
      // A talk that is still running is stopped, so the next pass can start.
      camOrder(ORDER_STOP_TALK, kCam);
    }
  }
}

}  // namespace
}  // namespace hzxm_test
