// Timer service and event benchmarks: how fast the primitives react when woken.
//
//   timer_kill_60s_ms_max   KillTimer of the only timer of a 60 s interval (its tick thread is
//                           woken and joined), worst of 50 runs
//   timer_notice_late_ms_p99 lateness of the notices of a 20 ms periodic timer over 2 s
//   event_wake_p50_us       SetEvent to the return of a waiting Event_Wait on another thread
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_quick.h"
#include "runtime/queue.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Takes a copy and sorts it, then picks the element at index floor(p * size), clamped to the last.
// For example, 100 values at p = 0.99 give index 99, and 10 values at p = 0.5 give index 5.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void benchKill() {
  void* server = NPC_F_SYS_TIMER_StartTimerServer(10);
  void* q = nullptr;
  NPC_F_TOOLS_QUEUE_InitQueue(&q, 16);
  std::vector<double> ms;
  for (int i = 0; i < korven_bench::pick(50, 5); ++i) {
    // A 60 s interval cannot come due during the 2 ms pause, so the kill always meets a timer that
    // is still pending.
    const uint32_t id = NPC_F_SYS_TIMER_SetTimer(server, 1, 60000, q, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto t0 = SteadyClock::now();
    NPC_F_SYS_TIMER_KillTimer(server, id);
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  // Reports the worst run, not a percentile.
  std::printf("BENCH timer_kill_60s_ms_max %.3f ms\n", *std::max_element(ms.begin(), ms.end()));
  NPC_F_SYS_TIMER_StopTimerServer(server);
  NPC_F_TOOLS_QUEUE_FreeQueue(&q);
}

void benchTimerLateness() {
  const int kIntervalMs = 20, kNotices = korven_bench::pick(100, 10);
  void* server = NPC_F_SYS_TIMER_StartTimerServer(10);
  void* q = nullptr;
  NPC_F_TOOLS_QUEUE_InitQueue(&q, 1000);
  // t0 is taken before SetTimer, so lateness includes the cost of setting the timer.
  const auto t0 = SteadyClock::now();
  NPC_F_SYS_TIMER_SetTimer(server, 1, kIntervalMs, q, nullptr);
  std::vector<double> late;
  // Notice i is expected at i * 20 ms. For example, a third notice arriving 61.4 ms after t0
  // counts as 1.4 ms late. A 5 s wait with no notice ends the collection early.
  for (int i = 1; i <= kNotices; ++i) {
    NPC_S_SYS_TIMER_NOTICE n;
    int len = sizeof n;
    if (!NPC_F_TOOLS_QUEUE_GetData(q, &n, &len, 5000)) break;
    const double at = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    late.push_back(at - i * kIntervalMs);
  }
  std::printf("BENCH timer_notice_late_ms_p99 %.3f ms\n", percentile(late, 0.99));
  NPC_F_SYS_TIMER_StopTimerServer(server);
  NPC_F_TOOLS_QUEUE_FreeQueue(&q);
}

// Both events are created with the same two zero arguments. go wakes the waiter and done tells
// this thread that the wake time is stored.
void benchEventWake() {
  void* go = NPC_F_THREAD_Event_Create(0, 0);
  void* done = NPC_F_THREAD_Event_Create(0, 0);
  const int kRounds = korven_bench::pick(20000, 200);
  std::atomic<long long> wokeAt{0};
  std::thread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      NPC_F_THREAD_Event_Wait(go, 5000);
      // Stored as raw steady_clock ticks so that it can live in an atomic and be read by the main
      // thread.
      wokeAt = SteadyClock::now().time_since_epoch().count();
      NPC_F_THREAD_Event_SetEvent(done);
    }
  });
  std::vector<double> us;
  for (int i = 0; i < kRounds; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // let the waiter fall asleep
    const auto t0 = SteadyClock::now();
    NPC_F_THREAD_Event_SetEvent(go);
    // Waiting on done means wokeAt belongs to this round before it is read.
    NPC_F_THREAD_Event_Wait(done, 5000);
    // Rebuilds the tick count as a duration and subtracts the set time, both measured on the same
    // steady clock.
    us.push_back(std::chrono::duration<double, std::micro>(
                     SteadyClock::duration(wokeAt.load()) - t0.time_since_epoch()).count());
  }
  waiter.join();
  std::printf("BENCH event_wake_p50_us %.2f us\n", percentile(us, 0.50));
  NPC_F_THREAD_Event_Destroy(go);
  NPC_F_THREAD_Event_Destroy(done);
}

}  // namespace

int main() {
  benchKill();
  benchTimerLateness();
  benchEventWake();
  return 0;
}
