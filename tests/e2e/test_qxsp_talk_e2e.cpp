// Talk end to end: a protocol-bus camera starts a talk through the call layer, the engine and the
// QXSP module on the device simulator (sim/qxsp_device.py with sim/qxsp_talk.py, its own process,
// which reads the media packets from the wire format in its own code) and sends the committed PCM
// with SendVocData in pieces that do not line up with the device's. The payloads the simulator
// records must equal the committed bytes that sox made (A-law, µ-law) and the committed ADPCM
// blocks whose decode by ffmpeg was checked when they were made (tests/data/talk).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "qxsp_sim_fixture.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr int kWaitMs = 10000;

std::vector<uint8_t> talkData(const std::string& name) {
  return korven_test::readFileBytes(korven_test::sourceDir() + "/tests/data/talk/" + name);
}

std::vector<uint8_t> fromHex(const std::string& h) {
  std::vector<uint8_t> out(h.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return out;
}

// One TALK_AUDIO event: id codec rate bits kbps chs ts n recv_ns hex.
struct AudioEvent {
  int codec = 0, rate = 0, bits = 0, chs = 0, n = 0;
  std::vector<uint8_t> data;
};
std::vector<AudioEvent> audioEvents(korven_test::SimProcess& sim) {
  std::vector<AudioEvent> out;
  for (const std::string& l : sim.lines()) {
    if (l.rfind("TALK_AUDIO ", 0) != 0) continue;
    std::istringstream in(l.substr(11));
    AudioEvent e;
    int id, kbps;
    long long ts, recv;
    std::string hex;
    in >> id >> e.codec >> e.rate >> e.bits >> kbps >> e.chs >> ts >> e.n >> recv >> hex;
    e.data = fromHex(hex);
    out.push_back(e);
  }
  return out;
}

class QxspTalkE2E : public korven_e2e::QxspSimFixture {
 protected:
  void start(const std::vector<std::string>& simArgs) {
    ASSERT_NO_FATAL_FAILURE(startSimAndBus(simArgs));
    ASSERT_NO_FATAL_FAILURE(connectCamera(1, kWaitMs));
    // The camera talks from a running live view.
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  }
};

struct CodecCase {
  int devCodec;
  const char* expected;  // committed payload bytes
  size_t pieces;         // packets the device receives
};

class QxspTalkCodecE2E : public QxspTalkE2E, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(QxspTalkCodecE2E, PcmArrivesAsTheCommittedBytes) {
  const CodecCase& c = GetParam();
  start({"--talk-codec", std::to_string(c.devCodec)});
  const std::vector<uint8_t> pcm = talkData("talk_pcm.s16");
  const std::vector<uint8_t> want = talkData(c.expected);
  ASSERT_EQ(pcm.size(), 64640u);
  ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_StartTalk(30, 16, 8000, -1), 0);
  EXPECT_TRUE(sim_->waitFor("TALK_START ", kWaitMs));
  std::string line;
  ASSERT_TRUE(sim_->waitFor("TALK_START ", kWaitMs, &line));
  EXPECT_NE(line.find(" plain 1 0"), std::string::npos) << line;  // the camera's channel
  // Pieces of 1000 bytes: neither a G.711 piece nor an ADPCM block lines up with them.
  int ts = 0;
  for (size_t at = 0; at < pcm.size(); at += 1000, ts += 62) {
    const int n = static_cast<int>(std::min<size_t>(1000, pcm.size() - at));
    ASSERT_EQ(cam_->NPC_F_MPI_MON_Camera_SendVocData(ts, pcm.data() + at, n, 0), 0);
  }
  // Every whole piece arrives (the input is a whole number of pieces and of blocks).
  std::vector<uint8_t> got;
  ASSERT_TRUE(korven_test::eventually(
      [&] {
        got.clear();
        for (const AudioEvent& e : audioEvents(*sim_)) got.insert(got.end(), e.data.begin(), e.data.end());
        return got.size() >= want.size();
      },
      kWaitMs));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "payloads differ from " << c.expected;
  auto ev = audioEvents(*sim_);
  if (c.pieces) {
    EXPECT_EQ(ev.size(), c.pieces);
  }
  for (const AudioEvent& e : ev) {
    EXPECT_EQ(e.codec, c.devCodec);
    EXPECT_EQ(e.rate, 8000);
    EXPECT_EQ(e.bits, 16);
    EXPECT_EQ(e.chs, 1);
  }
  cam_->NPC_F_MPI_MON_Camera_StopTalk();
  EXPECT_TRUE(sim_->waitCount("DISC ", 1, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Codecs, QxspTalkCodecE2E,
                         ::testing::Values(CodecCase{2, "talk_alaw.bin", 101}, CodecCase{3, "talk_ulaw.bin", 101},
                                           // ADPCM: the blocks of each order go out together.
                                           CodecCase{4, "talk_adpcm.bin", 0}),
                         [](const ::testing::TestParamInfo<CodecCase>& i) {
                           return "codec" + std::to_string(i.param.devCodec);
                         });

TEST_F(QxspTalkE2E, RefusedAndShortAnswersFailTheStart) {
  start({"--talk-result", "54"});
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_StartTalk(30, 16, 8000, -1), 0);
  ASSERT_TRUE(sim_->command(R"({"cmd": "config", "talk_result": 0, "talk_fault": "short"})"));
  EXPECT_NE(cam_->NPC_F_MPI_MON_Camera_StartTalk(30, 16, 8000, -1), 0);
  ASSERT_TRUE(sim_->command(R"({"cmd": "config", "talk_fault": ""})"));
  EXPECT_EQ(cam_->NPC_F_MPI_MON_Camera_StartTalk(21, 16, 8000, 2), 0);
  // The device's lines are read on another thread: wait for the third, not just any.
  EXPECT_TRUE(sim_->waitCount("TALK_START ", 3, kWaitMs));
  EXPECT_EQ(sim_->count("TALK_START "), 3u);
}

}  // namespace
