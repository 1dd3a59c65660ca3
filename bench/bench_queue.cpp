// Queue benchmarks: the hand-over latency between two threads and the streaming throughput
// of large items.
//
//   queue_handoff_p50_us / _p99_us  ping-pong of a 64-byte item through two queues between two
//                                   threads; one-way latency = round trip / 2
//   queue_items_per_s_64k           one producer streams 64 KiB items to one consumer (GetDataEx)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "runtime/queue.h"
#include "bench_support.h"

namespace {

using korven_bench::percentile;

using SteadyClock = std::chrono::steady_clock;

const int kPingWarmup = korven_bench::pick(2000, 50);
const int kPingSamples = korven_bench::pick(50000, 500);
const int kStreamItems = korven_bench::pick(20000, 200);
constexpr int kStreamItemLen = 64 * 1024;

// The main thread sends one item on there and the echo thread returns it on back, so each timed
// round trip crosses the two threads twice. Half of it is recorded as the one-way figure.
void benchHandoff() {
  void* there = nullptr;
  void* back = nullptr;
  NPC_F_TOOLS_QUEUE_InitQueue(&there, 16);
  NPC_F_TOOLS_QUEUE_InitQueue(&back, 16);
  const int total = kPingWarmup + kPingSamples;
  // The echo thread takes exactly total items, the same count the main loop sends, so the join
  // below returns once the last reply is sent.
  std::thread echo([&] {
    char item[64];
    for (int i = 0; i < total; ++i) {
      // len is reset to the buffer's size before each attempt, because the loop also resets it
      // after a failed get.
      int len = sizeof item;
      while (!NPC_F_TOOLS_QUEUE_GetData(there, item, &len, 1000)) len = sizeof item;
      NPC_F_TOOLS_QUEUE_SetData(back, item, len, 1000);
    }
  });
  std::vector<double> oneWayUs;
  oneWayUs.reserve(kPingSamples);
  char item[64] = {1};
  for (int i = 0; i < total; ++i) {
    const auto t0 = SteadyClock::now();
    NPC_F_TOOLS_QUEUE_SetData(there, item, sizeof item, 1000);
    int len = sizeof item;
    while (!NPC_F_TOOLS_QUEUE_GetData(back, item, &len, 1000)) len = sizeof item;
    const auto rt = std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count();
    // Warm-up rounds are dropped. For example, a 10 us round trip is stored as 5 us.
    if (i >= kPingWarmup) oneWayUs.push_back(rt / 2);
  }
  echo.join();
  std::printf("BENCH queue_handoff_p50_us %.2f us\n", percentile(oneWayUs, 0.50));
  std::printf("BENCH queue_handoff_p99_us %.2f us\n", percentile(oneWayUs, 0.99));
  NPC_F_TOOLS_QUEUE_FreeQueue(&there);
  NPC_F_TOOLS_QUEUE_FreeQueue(&back);
}

// A single producer fills a queue created with 64 and retries each SetData until it is accepted.
// The consumer takes every item with GetDataEx into one buffer (buf, cap), which is reused across
// calls and freed once at the end.
void benchStream() {
  void* q = nullptr;
  NPC_F_TOOLS_QUEUE_InitQueue(&q, 64);
  // The clock starts before the producer thread exists, so thread start-up counts in the time.
  const auto t0 = SteadyClock::now();
  std::thread producer([&] {
    std::vector<char> item(kStreamItemLen, 'x');
    for (int i = 0; i < kStreamItems; ++i)
      while (!NPC_F_TOOLS_QUEUE_SetData(q, item.data(), kStreamItemLen, 1000)) {
      }
  });
  char* buf = nullptr;
  int len = 0, cap = 0;
  long long bytes = 0;
  for (int i = 0; i < kStreamItems; ++i) {
    while (!NPC_F_TOOLS_QUEUE_GetDataEx(q, &buf, &len, &cap, 1000)) {
    }
    bytes += len;
  }
  // The time is read before the join, when the consumer has taken the last item.
  const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  producer.join();
  NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
  NPC_F_TOOLS_QUEUE_FreeQueue(&q);
  // For example, 20000 items of 64 KiB in 2 s gives 10000 items/s and 1250 MiB / 2 s = 625 MiB/s.
  std::printf("BENCH queue_items_per_s_64k %.0f items/s\n", kStreamItems / secs);
  std::printf("BENCH queue_mib_per_s_64k %.0f MiB/s\n", static_cast<double>(bytes) / secs / (1024.0 * 1024.0));
}

}  // namespace

int main() {
  benchHandoff();
  benchStream();
  return 0;
}
