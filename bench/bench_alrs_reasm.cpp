// Benchmark of the ALRS module's media path alone, on a fake engine: a playing camera's media
// connection gets the stream in 8192-byte NET_SEND_DATA messages (built beforehand) and the module
// frames its media packets, reassembles the frames and hands each up to a callback that counts.
// Frames of 4 to 60 kB in 1400-byte packets, a key frame every 25; in the second run 1 % of the
// frames have two packets swapped, so the module drops them and searches for the next frame head.
// The baseline, in the same run: memcpy of the same bytes, chunk by chunk, into a frame buffer.
//
// Prints BENCH alrs_reasm_mb_s_inorder, BENCH alrs_reasm_mb_s_reorder1 and BENCH
// alrs_reasm_memcpy_mb_s (stream bytes per second).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_quick.h"
#include "bus/pvm_msg.h"
#include "protocols/alrs/alrs_packet.h"
#include "protocols/alrs/alrs_protocol.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t kCam = 0x10001;
constexpr size_t kChunk = 8192;
constexpr size_t kPacketPayload = 1400 - NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN;

struct Engine {
  std::vector<uint32_t> conns;
  uint64_t frames = 0;
  static void Callback(void* user, int kind, unsigned int, unsigned char* msg, int len) {
    auto* e = static_cast<Engine*>(user);
    if (kind == NPC_D_PVM_EVENT_TYPE_NET_DATA && len >= 24) {
      uint32_t id = 0;
      memcpy(&id, msg, 4);
      if (id == NET_TCP_CONNECT) {
        NPC_S_PVM_NET_MSG_TCP_CONNECT m;
        memcpy(&m, msg, std::min(static_cast<size_t>(len), sizeof m));
        e->conns.push_back(m.dwProtConnId);
      }
    } else if (kind == NPC_D_PVM_EVENT_TYPE_ORDER_DATA && len >= 4) {
      uint32_t id = 0;
      memcpy(&id, msg, 4);
      if (id == ORDER_MEDIA_DATA) ++e->frames;
    }
  }
};

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The stream: frames cut into packets; every reorderEvery-th frame (0: none) has packets 1 and 2 swapped.
std::vector<uint8_t> makeStream(int frames, int reorderEvery) {
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    const size_t n = 4000 + static_cast<size_t>((f * 7919) % 56000);
    std::vector<uint8_t> payload(NPC_D_PVM_DP_ALRS_FRAME_HEAD_LEN + n, static_cast<uint8_t>(f));
    memcpy(payload.data(), "RSFm", 4);
    payload[4] = f % 25 == 0 ? 'I' : 'P';
    put16(&payload[32], 640);
    put16(&payload[34], 360);
    payload[36] = 25;
    const size_t count = (payload.size() + kPacketPayload - 1) / kPacketPayload;
    std::vector<std::vector<uint8_t>> pkts;
    for (size_t i = 0; i < count; ++i) {
      const size_t off = i * kPacketPayload, len = std::min(kPacketPayload, payload.size() - off);
      std::vector<uint8_t> p(NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN + len, 0);
      put16(&p[2], static_cast<uint16_t>(count));
      put16(&p[8], static_cast<uint16_t>(i));
      put16(&p[10], static_cast<uint16_t>(len));
      memcpy(&p[12], &payload[off], len);
      pkts.push_back(std::move(p));
    }
    if (reorderEvery && f % reorderEvery == reorderEvery - 1 && pkts.size() > 2) std::swap(pkts[1], pkts[2]);
    for (const auto& p : pkts) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Stream bytes per second through a playing camera of a fresh module.
double reasmRate(const std::vector<uint8_t>& stream, int passes) {
  Engine e;
  NPC_C_PVM_DP_ALRS_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(2150, &Engine::Callback, &e)) return 0;
  std::vector<uint8_t> msg;
  auto order = [&](int code, const void* body, size_t n) {
    NPC_F_PVM_MSG_BuildRequest(&msg, code, 1, 2150, body, n);
    m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
  };
  auto up = [&](uint32_t id, uint32_t engineId) {
    NPC_S_PVM_NET_MSG_TCP_CONNECT a;
    NPC_F_PVM_MSG_InitNetTcpConnect(&a);
    a.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
    a.dwProtConnId = id;
    a.dwLogicTcpConnId = engineId;
    a.iAnswerStage = NPC_D_PVM_NET_CONN_STAGE_FINAL;
    m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&a), sizeof a);
  };
  auto feed = [&](uint32_t id, uint32_t engineId, const uint8_t* d, size_t n) {
    NPC_F_PVM_MSG_BuildNetSendData(&msg, id, engineId, 0, 0, d, n);
    m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
  };
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT c;
  memset(&c, 0, sizeof c);
  c.dwCameraConnId = kCam;
  snprintf(c.sConnParam, sizeof c.sConnParam, "VendorId=2150,DevIp=127.0.0.1,DevPort=80,DevUserName=a,DevUserPwd=b,DevChNo=1");
  order(ORDER_CAMERA_CONNECT, &c, sizeof c);
  if (e.conns.size() != 1) return 0;
  up(e.conns[0], 1);
  std::vector<uint8_t> login(200, 0);
  NPC_F_PVM_DP_ALRS_WriteHead(login.data(), NPC_D_PVM_DP_ALRS_MSG_LOGIN, 0, 184);
  feed(e.conns[0], 1, login.data(), login.size());
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY o{kCam, 0, 0};
  order(ORDER_OPEN_REALPLAY, &o, sizeof o);
  if (e.conns.size() != 2) return 0;
  const uint32_t media = e.conns[1];
  up(media, 2);
  uint8_t answer[NPC_D_PVM_DP_ALRS_HEAD_LEN];
  NPC_F_PVM_DP_ALRS_WriteHead(answer, NPC_D_PVM_DP_ALRS_MSG_REALPLAY, 0, 0);
  feed(media, 2, answer, sizeof answer);
  // The messages, built beforehand.
  std::vector<std::vector<uint8_t>> msgs;
  for (size_t off = 0; off < stream.size(); off += kChunk) {
    msgs.emplace_back();
    NPC_F_PVM_MSG_BuildNetSendData(&msgs.back(), media, 2, 0, 0, &stream[off], std::min(kChunk, stream.size() - off));
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    for (auto& mm : msgs) m.NPC_F_PVM_InputNetData(mm.data(), static_cast<int>(mm.size()));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (e.frames == 0) return 0;
  m.NPC_F_PVM_UninitDevProtocolModule();
  return static_cast<double>(stream.size()) * passes / s;
}

double memcpyRate(const std::vector<uint8_t>& stream, int passes) {
  std::vector<uint8_t> frame(64 << 10);
  size_t at = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    for (size_t off = 0; off < stream.size(); off += kChunk) {
      const size_t n = std::min(kChunk, stream.size() - off);
      if (at + n > frame.size()) at = 0;
      memcpy(&frame[at], &stream[off], n);
      at += n;
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  volatile uint8_t sink = frame[at / 2];
  (void)sink;
  return static_cast<double>(stream.size()) * passes / s;
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  const int frames = korven_bench::pick(500, 100);
  const int passes = korven_bench::pick(10, 1);
  const std::vector<uint8_t> inorder = makeStream(frames, 0), reorder = makeStream(frames, 100);
  const double a = reasmRate(inorder, passes), b = reasmRate(reorder, passes), c = memcpyRate(inorder, passes * 10);
  printf("BENCH alrs_reasm_mb_s_inorder %.0f MB/s\n", a / 1e6);
  printf("BENCH alrs_reasm_mb_s_reorder1 %.0f MB/s\n", b / 1e6);
  printf("BENCH alrs_reasm_memcpy_mb_s %.0f MB/s\n", c / 1e6);
  return a > 0 && b > 0 ? 0 : 1;
}
