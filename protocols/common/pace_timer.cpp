/*
 * Starts, re-paces and kills a playback's tick timer through the pointers the pace-timer record
 * holds. Run makes the tick queue first, then either marks a hand-ticked timer or starts the timer
 * service when missing and sets or resets the timer; Kill stops a set timer and zeroes the id and
 * period.
 */
#include "protocols/common/pace_timer.h"

#include "runtime/log.h"
#include "runtime/queue.h"

void NPC_F_PVM_DP_PaceTimer_Run(const NPC_S_PVM_DP_PACE_TIMER& t, int iInterval) {
  if (!*t.phTickQueue && !NPC_F_TOOLS_QUEUE_InitQueue(t.phTickQueue, t.iTickCapacity)) {
    NPC_F_LOG_SR_WriteLogF("%s NPC_F_TOOLS_QUEUE_InitQueue fail.", t.sWho);
    return;
  }
  // Hand-posted ticks touch no service: id 1 only marks the timer running, so Kill just zeroes it.
  if (t.bManualTicks) {
    if (!*t.pdwTimerId) *t.pdwTimerId = 1;
    *t.piInterval = iInterval;
    return;
  }
  if (!*t.phTimerServer) {
    // Granularity 0 with no service returns quietly, leaving no timer and logging nothing.
    if (t.iServerGranularity <= 0) return;
    if (!(*t.phTimerServer = NPC_F_SYS_TIMER_StartTimerServer(t.iServerGranularity))) {
      NPC_F_LOG_SR_WriteLogF("%s NPC_F_SYS_TIMER_StartTimerServer fail.", t.sWho);
      return;
    }
  }
  if (!*t.pdwTimerId) {
    *t.pdwTimerId = NPC_F_SYS_TIMER_SetTimer(*t.phTimerServer, 1, iInterval, *t.phTickQueue, nullptr, t.pfnNotify,
                                             t.pNotifyUser);
    if (!*t.pdwTimerId) {
      NPC_F_LOG_SR_WriteLogF("%s NPC_F_SYS_TIMER_SetTimer fail.", t.sWho);
      return;
    }
    *t.piInterval = iInterval;
    return;
  }
  // A failed reset leaves the old period stored, so the next Run at this interval tries the reset
  // again.
  if (iInterval != *t.piInterval && NPC_F_SYS_TIMER_ReSetTimer(*t.phTimerServer, *t.pdwTimerId, iInterval)) {
    *t.piInterval = iInterval;
  }
}

void NPC_F_PVM_DP_PaceTimer_Kill(const NPC_S_PVM_DP_PACE_TIMER& t) {
  if (*t.pdwTimerId && !t.bManualTicks && *t.phTimerServer) NPC_F_SYS_TIMER_KillTimer(*t.phTimerServer, *t.pdwTimerId);
  *t.pdwTimerId = 0;
  *t.piInterval = 0;
}
