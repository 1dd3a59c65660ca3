// The pacing timer of a recorded-stream playback, as the device modules run it: a periodic timer
// of a timer service posts ticks into the playback's tick queue and calls the module's wake-up
// hook from the service's thread; the module drains the ticks on the engine's work thread and
// hands up the frames one tick at a time. With hand-posted ticks (tests) no timer is set: the id
// is 1 and the ticks come from the test.
//
// The timer's state stays in the playback's own record; this names where it is and how the
// module runs its service.
#ifndef KORVEN_PROTOCOLS_COMMON_PACE_TIMER_H
#define KORVEN_PROTOCOLS_COMMON_PACE_TIMER_H

#include <cstdint>

#include "runtime/timer.h"

struct NPC_S_PVM_DP_PACE_TIMER {
  const char* sWho;             // heads the failure log lines ("<sWho> NPC_F_SYS_TIMER_SetTimer fail.")
  void** phTimerServer;         // the module's timer service
  int iServerGranularity;       // > 0: a missing service is started at first use with this
                                // granularity; 0: without a service no timer is set
  bool bManualTicks;            // the ticks are posted by hand
  int iTickCapacity;            // ticks the queue holds
  void** phTickQueue;           // the playback's tick queue, made at first use
  uint32_t* pdwTimerId;         // 0 while no timer runs
  int* piInterval;              // the running timer's period, milliseconds
  NPC_F_SYS_TIMER_NOTIFY pfnNotify;  // runs on the service's thread after a tick was posted
  void* pNotifyUser;
};

// Makes the timer run at iInterval milliseconds: the tick queue made and the timer set when
// missing, the timer reset when its period differs (the period is kept only when the reset took).
// A failure is logged and leaves no timer.
void NPC_F_PVM_DP_PaceTimer_Run(const NPC_S_PVM_DP_PACE_TIMER& t, int iInterval);

// Kills the timer; once the kill returns the service posts nothing more into the tick queue, so
// the queue can be drained or freed. The id and the period go back to 0; the queue stays.
void NPC_F_PVM_DP_PaceTimer_Kill(const NPC_S_PVM_DP_PACE_TIMER& t);

#endif
