// UDP media reassembly in process: a 2 Mbit/s-like stream (groups of 25 frames: a 50 KB key
// frame, 8 KB P-frames, 320-byte audio frames) cut into pieces of 1400 data bytes, fed to one
// reassembly list as parsed out-of-band payloads.
//   BENCH reasm_mb_s_inorder          pieces in order
//   BENCH reasm_mb_s_shuffled_loss1   pieces shuffled within blocks of 32, 1 % lost (seeded)
//   BENCH reasm_memcpy_mb_s           the same data bytes copied once, piece by piece
//   BENCH reasm_vs_memcpy             the in-order figure over the copy's
//   BENCH reasm_peak_kib              the most a list held under a stream of key frames of 2048
//                                     pieces each missing one piece (the cap is 16384 KiB)
// Each throughput is the best of several passes over 64 MiB of data.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_quick.h"
#include "conn/udp_media.h"
#include "runtime/log.h"

namespace {

constexpr size_t kPiece = 1400;
const size_t kTotal = korven_bench::pick(size_t{64}, size_t{2}) << 20;
const int kPasses = korven_bench::pick(5, 1);

struct Payload {
  size_t off;
  size_t len;
};

// The out-of-band payloads of a stream of about kTotal data bytes, back to back in pool.
void makeStream(std::vector<uint8_t>* pool, std::vector<Payload>* out, size_t* dataBytes) {
  std::mt19937 rng(7);
  uint32_t no = 0;
  *dataBytes = 0;
  auto frame = [&](bool audio, bool key, size_t size) {
    const uint16_t count = static_cast<uint16_t>((size + kPiece - 1) / kPiece);
    for (uint16_t i = 0; i < count; ++i) {
      const size_t n = std::min(kPiece, size - i * kPiece);
      const size_t head = audio ? NPC_D_NXTP_OOB_AUDIO_HEAD_LEN : NPC_D_NXTP_OOB_VIDEO_HEAD_LEN;
      const size_t at = pool->size();
      pool->resize(at + head + n);
      uint8_t* p = pool->data() + at;
      memset(p, 0, head);
      p[0] = audio ? NPC_D_NXTP_OOB_TYPE_AUDIO : NPC_D_NXTP_OOB_TYPE_VIDEO;
      memcpy(p + 4, &no, 4);
      memcpy(p + 8, &count, 2);
      memcpy(p + 10, &i, 2);
      p[12] = audio ? 2 : 1;
      p[13] = audio ? 1 : (key ? 1 : 2);
      for (size_t k = 0; k < n; ++k) p[head + k] = static_cast<uint8_t>(rng());
      out->push_back({at, head + n});
      *dataBytes += n;
    }
    ++no;
  };
  while (*dataBytes < kTotal) {
    for (int f = 0; f < 25; ++f) {
      frame(false, f == 0, f == 0 ? 50000 : 8000);
      frame(true, false, 320);
    }
  }
}

uint64_t g_sink = 0;
void sink(void*, uint8_t* msg, int len) { g_sink += msg[len - 1] + static_cast<uint64_t>(len); }

double feed(const std::vector<uint8_t>& pool, const std::vector<Payload>& order, uint64_t* held,
            uint64_t* delivered = nullptr) {
  NPC_S_NXTP_UDP_MEDIA_LIST* list = NPC_F_NXTP_MC_UDP_MEDIA_CreateList();
  const auto t0 = std::chrono::steady_clock::now();
  for (const Payload& p : order) {
    NPC_S_NXTP_UDP_MEDIA_FRAME_HEAD h;
    const uint8_t* d = nullptr;
    int n = 0;
    if (NPC_F_NXTP_MC_UDP_MEDIA_ParsePiece(pool.data() + p.off, static_cast<int>(p.len), &h, &d, &n))
      NPC_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(list, &h, d, n, &sink, nullptr);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  NPC_S_NXTP_UDP_MEDIA_STATS st{};
  NPC_F_NXTP_MC_UDP_MEDIA_GetStats(list, &st);
  if (held) *held = st.qwPeakHeldBytes;
  if (delivered) *delivered = st.qwDeliveredFrames;
  NPC_F_NXTP_MC_UDP_MEDIA_ReleaseAllMediaFrame(list);
  return s;
}

double copyOnce(const std::vector<uint8_t>& pool, const std::vector<Payload>& order, std::vector<uint8_t>* dst) {
  const auto t0 = std::chrono::steady_clock::now();
  size_t at = 0;
  for (const Payload& p : order) {
    const size_t head = pool[p.off] == NPC_D_NXTP_OOB_TYPE_AUDIO ? NPC_D_NXTP_OOB_AUDIO_HEAD_LEN : NPC_D_NXTP_OOB_VIDEO_HEAD_LEN;
    const size_t n = p.len - head;
    if (at + n > dst->size()) at = 0;  // a frame-sized window, reused like a frame buffer
    memcpy(dst->data() + at, pool.data() + p.off + head, n);
    at += n;
    g_sink += (*dst)[at - 1];
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  std::vector<uint8_t> pool;
  std::vector<Payload> inOrder;
  size_t bytes = 0;
  makeStream(&pool, &inOrder, &bytes);
  std::vector<Payload> shuffled;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  size_t shuffledBytes = 0;
  for (size_t at = 0; at < inOrder.size(); at += 32) {
    std::vector<Payload> block(inOrder.begin() + static_cast<std::ptrdiff_t>(at),
                               inOrder.begin() + static_cast<std::ptrdiff_t>(std::min(at + 32, inOrder.size())));
    std::shuffle(block.begin(), block.end(), rng);
    for (const Payload& p : block) {
      if (u(rng) < 0.01) continue;
      shuffled.push_back(p);
      shuffledBytes += p.len - (pool[p.off] == NPC_D_NXTP_OOB_TYPE_AUDIO ? NPC_D_NXTP_OOB_AUDIO_HEAD_LEN
                                                                           : NPC_D_NXTP_OOB_VIDEO_HEAD_LEN);
    }
  }
  std::vector<uint8_t> dst(256 * 1024);
  double bestIn = 1e9, bestShuf = 1e9, bestCopy = 1e9;
  for (int i = 0; i < kPasses; ++i) {
    bestCopy = std::min(bestCopy, copyOnce(pool, inOrder, &dst));
    bestIn = std::min(bestIn, feed(pool, inOrder, nullptr));
    bestShuf = std::min(bestShuf, feed(pool, shuffled, nullptr));
  }
  // What went up: every frame in order, and the whole frames of the lossy run.
  uint64_t upIn = 0, upShuf = 0;
  feed(pool, inOrder, nullptr, &upIn);
  feed(pool, shuffled, nullptr, &upShuf);
  fprintf(stderr, "reasm: %zu pieces, %llu frames up in order, %llu of them with 1 %% lost\n", inOrder.size(),
          static_cast<unsigned long long>(upIn), static_cast<unsigned long long>(upShuf));
  const double mb = static_cast<double>(bytes) / 1e6;
  printf("BENCH reasm_mb_s_inorder %.0f MB/s\n", mb / bestIn);
  printf("BENCH reasm_mb_s_shuffled_loss1 %.0f MB/s\n", static_cast<double>(shuffledBytes) / 1e6 / bestShuf);
  printf("BENCH reasm_memcpy_mb_s %.0f MB/s\n", mb / bestCopy);
  printf("BENCH reasm_vs_memcpy %.2f ratio\n", bestCopy / bestIn);

  // Key frames of 2048 pieces, each missing its last piece, 40 of them.
  std::vector<uint8_t> keyPool;
  std::vector<Payload> keys;
  std::vector<uint8_t> data(kPiece, 0x5A);
  const uint32_t keyFrames = korven_bench::pick(40u, 2u);
  for (uint32_t no = 0; no < keyFrames; ++no) {
    for (uint16_t i = 0; i + 1 < 2048; ++i) {
      const size_t at = keyPool.size();
      keyPool.resize(at + NPC_D_NXTP_OOB_VIDEO_HEAD_LEN + kPiece);
      uint8_t* p = keyPool.data() + at;
      memset(p, 0, NPC_D_NXTP_OOB_VIDEO_HEAD_LEN);
      p[0] = NPC_D_NXTP_OOB_TYPE_VIDEO;
      memcpy(p + 4, &no, 4);
      const uint16_t count = 2048;
      memcpy(p + 8, &count, 2);
      memcpy(p + 10, &i, 2);
      p[12] = 1;
      p[13] = 1;
      memcpy(p + NPC_D_NXTP_OOB_VIDEO_HEAD_LEN, data.data(), kPiece);
      keys.push_back({at, NPC_D_NXTP_OOB_VIDEO_HEAD_LEN + kPiece});
    }
  }
  uint64_t peak = 0;
  feed(keyPool, keys, &peak);
  printf("BENCH reasm_peak_kib %.0f KiB\n", static_cast<double>(peak) / 1024.0);
  return g_sink == 42 ? 1 : 0;
}
