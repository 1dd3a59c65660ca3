// The download parser: a worker thread that cuts container bytes into frames (media/vuru_cut.h)
// and hands each to the frame callback or the frame queue, paced by the frames' time values in
// mode 1.
//
// Threads: the application's threads call input, control, frame pulling and close; the worker
// parses and delivers. The cutter and the flags are guarded by the parser's mutex. The worker
// holds it while it parses and waits on the parser's condition variable for input, for room in
// the queue, for the end of a pause or for a frame's pacing time (through the clock seam, so a
// fake clock drives pacing in tests); it releases it while it calls back, so callbacks may call
// into their parser. Only the worker touches the frame buffer, and only while a frame is ready
// does it read it unlocked.
//
// Lifetime: close from another thread stops the worker, joins it and frees the parser. Close from
// the worker thread (inside a callback) only marks the parser; the worker leaves its loop after
// the callback returns, reports 255, detaches itself and frees the parser. Either way the open's
// user value is released last, after the last callback.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "media/vuru.h"
#include "media/vuru_cut.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/thread.h"

namespace {

constexpr size_t kMaxFileName = 255;
constexpr int kQueueAddWaitMs = 100;

struct VuruParser {
  char sFileName[kMaxFileName + 1] = {};  // empty in stream mode
  NPC_F_VURU_ABNORMAL_CALLBACK fnAbnormal = nullptr;
  void* pUser = nullptr;
  NPC_F_VURU_USER_RELEASE fnRelease = nullptr;
  // Set by start before the worker exists; read by the worker without the mutex.
  int iMode = 0;
  NPC_F_VURU_FRAME_CALLBACK fnFrame = nullptr;
  void* pFrameUser = nullptr;
  void* pQueue = nullptr;

  std::mutex mu;
  std::condition_variable cv;  // only the worker waits on it
  bool bStarted = false;
  bool bRunning = false;
  bool bStopped = false;
  bool bPaused = false;
  bool bCloseMarked = false;  // closed from a callback: the worker frees the parser
  void* pThread = nullptr;
  std::thread::id workerId;
  NPC_S_VURU_CUTTER tCut;
  bool bFrameReady = false;
  uint64_t qwInputSeq = 0;  // counts inputs, so the worker knows new bytes came
  bool bOriginSet = false;
  int64_t qwOrigin = 0;  // pacing origin: the tick the head was parsed, moved on by pauses
  int64_t qwPauseStart = 0;
};

void freeParser(VuruParser* p) {
  NPC_VURU_CUT_Reset(&p->tCut);
  NPC_F_TOOLS_QUEUE_FreeQueue(&p->pQueue);
  NPC_F_VURU_USER_RELEASE release = p->fnRelease;
  void* user = p->pUser;
  delete p;
  if (release) release(user);
}

// Hands the ready frame to the callback or the queue; called without the mutex. False when the
// queue refused it.
bool deliver(VuruParser* p, NPC_S_VURU_MFRAME* f) {
  if (p->fnFrame) {
    p->fnFrame(p, p->pFrameUser, f);
    return true;
  }
  // The copy carries the zero byte behind the data, as the frame buffer does.
  const int64_t len = static_cast<int64_t>(sizeof(NPC_S_VURU_MFRAME)) + f->iDataLen + 1;
  return NPC_F_TOOLS_QUEUE_SetData(p->pQueue, f, static_cast<int>(len), kQueueAddWaitMs) == 1;
}

// The worker. Each pass holds delivery while paused, delivers a ready frame (after its pacing
// time in mode 1 and while the queue has room below its high mark), or else cuts the next piece
// of input, waiting for more when the cutter needs it.
void NPC_VURU_PR_WorkThread(void* arg) {
  auto* p = static_cast<VuruParser*>(arg);
  std::unique_lock<std::mutex> lk(p->mu);
  p->workerId = std::this_thread::get_id();
  int code = 0;
  while (p->bRunning) {
    if (p->bPaused) {
      p->cv.wait(lk, [p] { return !p->bRunning || !p->bPaused; });
      continue;
    }
    if (p->bFrameReady) {
      NPC_S_VURU_MFRAME* f = NPC_VURU_CUT_Frame(&p->tCut);
      if (p->iMode == 1) {
        const int64_t due = p->qwOrigin + static_cast<uint32_t>(f->iTime);
        if (NPC_F_SYS_GetTickCount64() < due) {
          NPC_F_SYS_CLOCK_WaitUntil(lk, p->cv, due, [p] { return !p->bRunning || p->bPaused; });
          continue;
        }
      }
      if (!p->fnFrame && NPC_F_TOOLS_QUEUE_GetCount(p->pQueue) >= NPC_D_VURU_FRAME_QUEUE_HIGH) {
        p->cv.wait(lk, [p] {
          return !p->bRunning || p->bPaused || NPC_F_TOOLS_QUEUE_GetCount(p->pQueue) < NPC_D_VURU_FRAME_QUEUE_HIGH;
        });
        continue;
      }
      lk.unlock();
      const bool ok = deliver(p, f);
      lk.lock();
      if (!ok) {
        NPC_F_LOG_SR_WriteLog("NPC_VURU_PR_WorkThread NPC_F_TOOLS_QUEUE_SetData fail.", 2);
        p->tCut.iState = NPC_D_VURU_STATE_FAILED;
        code = NPC_D_VURU_EVENT_QUEUE_FULL;
        break;
      }
      p->bFrameReady = false;
      continue;
    }
    const int r = NPC_VURU_CUT_Step(&p->tCut, &code);
    if (r == NPC_D_VURU_CUT_NEED_MORE) {
      const uint64_t seen = p->qwInputSeq;
      p->cv.wait(lk, [p, seen] { return !p->bRunning || p->qwInputSeq != seen; });
    } else if (r == NPC_D_VURU_CUT_HEAD) {
      p->qwOrigin = NPC_F_SYS_GetTickCount64();
      p->bOriginSet = true;
    } else if (r == NPC_D_VURU_CUT_FRAME) {
      p->bFrameReady = true;
    } else {
      break;  // the end, or a failure with its code
    }
  }
  lk.unlock();

  if (p->fnAbnormal) {
    if (code) p->fnAbnormal(p, p->pUser, code);
    p->fnAbnormal(p, p->pUser, NPC_D_VURU_EVENT_END);
  }
  lk.lock();
  p->bStopped = true;
  const bool selfFree = p->bCloseMarked;
  void* thread = p->pThread;
  lk.unlock();
  if (selfFree) {
    NPC_F_THREAD_WaitExitThread(thread, 0);  // on itself: detaches, the record frees itself
    freeParser(p);
  }
}

}  // namespace

void* NPC_VURU_Parse_open(const char* fileName, NPC_F_VURU_ABNORMAL_CALLBACK abnormal, void* user) {
  if (fileName && (!strstr(fileName, ".vuru") || strlen(fileName) > kMaxFileName)) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_Parse_open file name fail.", 2);
    return nullptr;
  }
  auto* p = new (std::nothrow) VuruParser;
  if (!p) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_Parse_open malloc fail.", 2);
    return nullptr;
  }
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&p->pQueue, NPC_D_VURU_FRAME_QUEUE_LEN)) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_Parse_open NPC_F_TOOLS_QUEUE_InitQueue fail.", 2);
    delete p;
    return nullptr;
  }
  if (fileName) memcpy(p->sFileName, fileName, strlen(fileName));
  p->fnAbnormal = abnormal;
  p->pUser = user;
  return p;
}

int NPC_VURU_Parse_SetUserRelease(void* parser, NPC_F_VURU_USER_RELEASE release) {
  auto* p = static_cast<VuruParser*>(parser);
  if (!p) return NPC_D_VURU_ERR_ARG;
  std::lock_guard<std::mutex> lk(p->mu);
  p->fnRelease = release;
  return NPC_D_VURU_OK;
}

void* NPC_VURU_Parse_GetUserValue(void* parser) {
  auto* p = static_cast<VuruParser*>(parser);
  return p ? p->pUser : nullptr;
}

int NPC_VURU_Parse_start(void* parser, int mode, NPC_F_VURU_FRAME_CALLBACK frame, void* user) {
  auto* p = static_cast<VuruParser*>(parser);
  if (!p) return NPC_D_VURU_ERR_ARG;
  // The lock is held while the worker is created, so its first pass sees the handle stored.
  std::lock_guard<std::mutex> lk(p->mu);
  if (p->bStarted) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_Parse_start started fail.", 2);
    return NPC_D_VURU_ERR_THREAD;
  }
  p->iMode = mode;
  p->fnFrame = frame;
  p->pFrameUser = user;
  p->bRunning = true;
  p->pThread = NPC_F_THREAD_CreateThread(&NPC_VURU_PR_WorkThread, p);
  if (!p->pThread) {
    NPC_F_LOG_SR_WriteLog("NPC_VURU_Parse_start NPC_F_THREAD_CreateThread fail.", 2);
    p->bRunning = false;
    return NPC_D_VURU_ERR_THREAD;
  }
  p->bStarted = true;
  return NPC_D_VURU_OK;
}

int NPC_VURU_Parse_input(void* parser, const void* data, int len) {
  auto* p = static_cast<VuruParser*>(parser);
  if (!p || !data || len <= 0) return NPC_D_VURU_ERR_ARG;
  int ret;
  {
    std::lock_guard<std::mutex> lk(p->mu);
    ret = NPC_VURU_CUT_Input(&p->tCut, data, len);
    if (ret == NPC_D_VURU_OK) ++p->qwInputSeq;
  }
  if (ret == NPC_D_VURU_OK) p->cv.notify_one();
  return ret;
}

int NPC_VURU_Parse_CtrlMedia(void* parser, int play) {
  auto* p = static_cast<VuruParser*>(parser);
  if (!p) return NPC_D_VURU_ERR_ARG;
  {
    std::lock_guard<std::mutex> lk(p->mu);
    const int64_t now = NPC_F_SYS_GetTickCount64();
    if (!play && !p->bPaused) {
      p->bPaused = true;
      p->qwPauseStart = now;
    } else if (play && p->bPaused) {
      p->bPaused = false;
      // Frames keep their spacing across the pause instead of coming out in a burst.
      if (p->bOriginSet) p->qwOrigin += now - p->qwPauseStart;
    }
  }
  p->cv.notify_one();
  return NPC_D_VURU_OK;
}

NPC_S_VURU_MFRAME* NPC_VURU_Parse_GetMFrameData(void* parser) {
  auto* p = static_cast<VuruParser*>(parser);
  if (!p) return nullptr;
  char* buf = nullptr;
  int len = 0;
  int cap = 0;
  if (!NPC_F_TOOLS_QUEUE_GetDataEx(p->pQueue, &buf, &len, &cap, 0)) return nullptr;
  if (len < static_cast<int>(sizeof(NPC_S_VURU_MFRAME))) {
    NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
    return nullptr;
  }
  auto* f = reinterpret_cast<NPC_S_VURU_MFRAME*>(buf);
  f->pData = reinterpret_cast<uint8_t*>(buf) + sizeof(NPC_S_VURU_MFRAME);
  // The worker may be waiting for the queue to drop below its high mark.
  { std::lock_guard<std::mutex> lk(p->mu); }
  p->cv.notify_one();
  return f;
}

void NPC_VURU_Parse_ReleaseMFrameData(NPC_S_VURU_MFRAME** frame) {
  if (!frame) return;
  char* buf = reinterpret_cast<char*>(*frame);
  NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
  *frame = nullptr;
}

int NPC_VURU_Parse_close(void* parser) {
  auto* p = static_cast<VuruParser*>(parser);
  if (!p) return NPC_D_VURU_ERR_ARG;
  void* thread;
  {
    std::lock_guard<std::mutex> lk(p->mu);
    p->bRunning = false;
    if (p->bStarted && p->workerId == std::this_thread::get_id()) {
      // Inside a callback (the 255 one included): waiting for the worker would wait for this
      // very thread. The worker frees the parser when it leaves.
      p->bCloseMarked = true;
      return NPC_D_VURU_OK;
    }
    thread = p->pThread;
    p->pThread = nullptr;
  }
  p->cv.notify_one();
  if (thread) NPC_F_THREAD_WaitExitThread(thread, 100);  // joins in any case
  freeParser(p);
  return NPC_D_VURU_OK;
}
