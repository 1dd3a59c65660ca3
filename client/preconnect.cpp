// The preconnect service: the device and pending-disconnect tables, the list parsers, the work,
// connect and disconnect threads and the application operations (see client/preconnect.h for
// the ownership rules they keep).
//
// Every wait is on a condition variable through the clock seam, so tests move time with the fake
// clock: connect threads wait for the server link, their entry's events and stop; the 1 s pause
// after a failure is the only timed wait of a connect thread. The work thread alone watches the
// server link (one wait on the bus's login event at a time) and the connected cameras' states.
// Cameras are created, connected and closed outside the handle's mutex; whoever takes a camera
// out of a table under the mutex is the one who closes it.
#include "client/preconnect.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "client/camera_factory.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {

// A wait with no deadline of its own still ends after this (it is re-entered when nothing
// changed), so a lost wake-up could only cost this much.
constexpr int64_t kLongWaitMs = 3600000;
// Joins wait at most this long for a thread's entry function before joining anyway.
constexpr int kJoinWaitMs = 600000;
constexpr int kDefaultInterval = 30;
constexpr int kDefaultTimeout = 6;

// --- The real client ------------------------------------------------------------------------------

NPC_I_MPI_MON_Camera* realCreate(NPC_H_MPI_MON_CLIENT c, const char* uid, const char* user, const char* pwd) {
  return NPC_F_MPI_MON_RTS_CreateCameraOfCloud(c, uid, user, pwd, 0, 0);
}
int realQueryLink(NPC_H_MPI_MON_CLIENT c) { return NPC_F_MPI_MON_RTS_QueryP2pServerConnState(c); }
// Waits on the bus's login event (it ends as soon as the login succeeds).
int realWaitLinkUp(NPC_H_MPI_MON_CLIENT c, int timeoutMs) {
  if (NPC_F_MPI_MON_RTS_QueryP2pServerConnState(c) == 2) return 1;
  NPC_H_NXTP_SYN bus = NPC_F_MPI_MON_CLT_GetBus(c);
  if (!bus) return 0;
  NPC_F_MPI_MON_CLT_GetBusCalls().pfnWaitLoginServerState(bus, std::max(timeoutMs, 100));
  return NPC_F_MPI_MON_RTS_QueryP2pServerConnState(c) == 2 ? 1 : 0;
}
int realConnect(NPC_I_MPI_MON_Camera* cam, int timeoutMs) {
  return cam->NPC_F_MPI_MON_Camera_Connect(timeoutMs, nullptr, 0, 0);
}
int realCameraState(NPC_I_MPI_MON_Camera* cam) { return cam->NPC_F_MPI_MON_Camera_GetState(); }
void realClose(NPC_H_MPI_MON_CLIENT c, NPC_I_MPI_MON_Camera* cam) {
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
}

const NPC_S_MPI_MON_PC_CLIENT_CALLS kRealCalls = {realCreate,  realQueryLink,   realWaitLinkUp,
                                                  realConnect, realCameraState, realClose};
std::mutex g_callsMutex;
NPC_S_MPI_MON_PC_CLIENT_CALLS g_calls = kRealCalls;

// --- Records --------------------------------------------------------------------------------------

struct PcEntry {
  int iInUse = 0;
  char sUid[32] = {};
  char sUser[32] = {};
  char sPasswd[32] = {};
  int iInterval = kDefaultInterval;
  int iTimeout = kDefaultTimeout;
  int iState = NPC_D_MPI_MON_PC_STATE_EMPTY;
  NPC_I_MPI_MON_Camera* pCamera = nullptr;  // null while a connect runs: the thread holds it
  uint32_t dwGen = 0;                       // moves on whenever the entry's device changes
  bool bLost = false;                       // the work thread saw the connected camera drop
};

struct ConnThread {
  NPC_H_MPI_MON_PC pc = nullptr;
  int iIndex = 0;
  uint32_t dwGen = 0;
  void* hThread = nullptr;
  bool bDone = false;
  std::condition_variable tCv;  // the entry's events, the link coming up, stop
};

}  // namespace

struct NPC_S_MPI_MON_PC_DATA {
  NPC_H_MPI_MON_CLIENT hClient = nullptr;
  int iCapacity = 0;
  NPC_S_MPI_MON_PC_CLIENT_CALLS tCalls{};

  std::mutex tLifeMutex;  // serialises Start, Stop and UnInit (never held by the service's threads)

  std::mutex tMutex;  // guards everything below
  int iWorkRun = 0;
  void* hWorkThread = nullptr;
  int iDisconnRun = 0;
  void* hDisconnThread = nullptr;
  bool bLinkUp = false;     // the work thread's view of the server link
  bool bWorkDirty = false;  // something for the work thread to look at
  std::condition_variable tWorkCv;
  std::condition_variable tDisconnCv;
  PcEntry tDev[NPC_D_MPI_MON_PC_MAX_DEV];
  PcEntry tPending[NPC_D_MPI_MON_PC_MAX_DEV];
  std::vector<std::unique_ptr<ConnThread>> tThreads;
};

namespace {

using Lock = std::unique_lock<std::mutex>;
typedef std::vector<NPC_I_MPI_MON_Camera*> CameraList;

void info(const char* fn, const char* what) { NPC_F_LOG_SR_ShowInfoF("%s %s", fn, what); }
void fail(const char* text) { NPC_F_LOG_SR_WriteLog(text, 2); }
bool nullHandle(NPC_H_MPI_MON_PC pc, const char* fn) {
  if (pc) return false;
  NPC_F_LOG_SR_WriteLogF("%s invalid handle", fn);
  return true;
}

bool waitUntil(Lock& lk, std::condition_variable& cv, int64_t ms, const std::function<bool()>& pred) {
  return NPC_F_SYS_CLOCK_WaitUntil(lk, cv, NPC_F_SYS_GetTickCount64() + ms, pred);
}

// Wakes every connect thread of entry index (or of every entry for -1). Under the mutex.
void wakeEntry(NPC_H_MPI_MON_PC pc, int index) {
  for (auto& t : pc->tThreads)
    if (index < 0 || t->iIndex == index) t->tCv.notify_one();
}
void wakeWork(NPC_H_MPI_MON_PC pc) {
  pc->bWorkDirty = true;
  pc->tWorkCv.notify_one();
}

void clearEntry(PcEntry* e) {
  const uint32_t gen = e->dwGen;
  *e = PcEntry{};
  e->dwGen = gen + 1;
}

// Takes the camera out of device entry index, ends the entry's generation and clears it. The
// camera goes to the pending table for the disconnect thread, or into closeNow when that table
// is full (the caller closes those after leaving the mutex). A camera being connected is not in
// the entry: its connect thread closes it when its connect returns. Under the mutex.
void handOverAndClear(NPC_H_MPI_MON_PC pc, int index, CameraList* closeNow) {
  PcEntry* e = &pc->tDev[index];
  if (e->pCamera) {
    PcEntry* slot = nullptr;
    for (PcEntry& p : pc->tPending)
      if (!p.iInUse) {
        slot = &p;
        break;
      }
    if (slot) {
      const uint32_t gen = slot->dwGen;
      *slot = *e;
      slot->iInUse = 1;
      slot->dwGen = gen;
      pc->tDisconnCv.notify_one();
    } else {
      closeNow->push_back(e->pCamera);
    }
    e->pCamera = nullptr;
  }
  clearEntry(e);
  wakeEntry(pc, index);
}

void closeAll(NPC_H_MPI_MON_PC pc, const CameraList& cams) {
  for (NPC_I_MPI_MON_Camera* c : cams) pc->tCalls.pfnCloseCamera(pc->hClient, c);
}

void cutCopy(char (&dst)[32], const char* src) { NPC_F_TEXT_Copy(dst, sizeof dst, src); }

int findUid(NPC_H_MPI_MON_PC pc, const char* uid) {
  for (int i = 0; i < NPC_D_MPI_MON_PC_MAX_DEV; ++i)
    if (pc->tDev[i].iInUse && strcmp(pc->tDev[i].sUid, uid) == 0) return i;
  return -1;
}

// Takes in a device list. A device already in the table keeps its entry: with the same user and
// password nothing but interval and timeout changes (its session goes on); with new ones its
// generation ends (the old camera is handed over) and it is connected afresh. Other devices take
// the first free entry; with none free they are skipped. Unparsable text changes nothing. Under
// the mutex.
void takeIn(NPC_H_MPI_MON_PC pc, const char* text, CameraList* closeNow) {
  std::vector<NPC_S_MPI_MON_PC_DEV_ITEM> items;
  if (!NPC_F_MPI_MON_PC_PR_ParseDevList(text, &items)) return;
  for (const NPC_S_MPI_MON_PC_DEV_ITEM& it : items) {
    int index = findUid(pc, it.sUid);
    if (index >= 0) {
      PcEntry* e = &pc->tDev[index];
      if (strcmp(e->sUser, it.sUser) != 0 || strcmp(e->sPasswd, it.sPasswd) != 0) handOverAndClear(pc, index, closeNow);
    } else {
      for (int i = 0; i < NPC_D_MPI_MON_PC_MAX_DEV && index < 0; ++i)
        if (!pc->tDev[i].iInUse) index = i;
      if (index < 0) continue;
    }
    PcEntry* e = &pc->tDev[index];
    if (!e->iInUse) {
      e->iInUse = 1;
      memcpy(e->sUid, it.sUid, sizeof e->sUid);
      memcpy(e->sUser, it.sUser, sizeof e->sUser);
      memcpy(e->sPasswd, it.sPasswd, sizeof e->sPasswd);
      e->iState = NPC_D_MPI_MON_PC_STATE_ADDED;
    }
    if (it.bHasInterval) e->iInterval = it.iInterval;
    if (it.bHasTimeout) e->iTimeout = it.iTimeout;
  }
  wakeWork(pc);
}

// --- Connect thread -------------------------------------------------------------------------------

void finishThread(ConnThread* t) {
  NPC_H_MPI_MON_PC pc = t->pc;
  t->bDone = true;
  wakeWork(pc);
}

// Serves entry t->iIndex for generation t->dwGen: creates the camera once the server link is
// up, connects it, waits while it stays connected and connects it again when it drops. Ends
// when the generation moves on or the work stops; a camera still held then is closed.
void connProc(void* arg) {
  ConnThread* t = static_cast<ConnThread*>(arg);
  NPC_H_MPI_MON_PC pc = t->pc;
  const NPC_S_MPI_MON_PC_CLIENT_CALLS& calls = pc->tCalls;
  NPC_F_LOG_SR_ShowInfo("PC_ConnectProc start for device");
  Lock lk(pc->tMutex);
  PcEntry* e = &pc->tDev[t->iIndex];
  auto mine = [&] { return e->iInUse && e->dwGen == t->dwGen; };
  auto going = [&] { return pc->iWorkRun && mine(); };
  if (!mine() || e->iState != NPC_D_MPI_MON_PC_STATE_DUE) {
    fail("PC_ConnectProc Param error");
    finishThread(t);
    return;
  }
  while (going()) {
    if (!pc->bLinkUp || calls.pfnQueryLinkState(pc->hClient) != 2) {
      if (pc->bLinkUp) {
        pc->bLinkUp = false;  // the work thread watches for it to come back
        wakeWork(pc);
      }
      waitUntil(lk, t->tCv, kLongWaitMs, [&] { return !going() || pc->bLinkUp; });
      continue;
    }
    if (!e->pCamera) {
      char uid[32], user[32], pwd[32];
      memcpy(uid, e->sUid, sizeof uid);
      memcpy(user, e->sUser, sizeof user);
      memcpy(pwd, e->sPasswd, sizeof pwd);
      NPC_F_LOG_SR_ShowInfoF("[%d][THREAD]create cam, info is uid = %s, user = %s, pwd = %s ", t->iIndex, uid, user,
                             "***");
      lk.unlock();
      NPC_I_MPI_MON_Camera* cam = calls.pfnCreateCamera(pc->hClient, uid, user, pwd);
      lk.lock();
      if (!cam) {
        fail("PC_ConnectProc camera create failed, retrying");
        waitUntil(lk, t->tCv, NPC_D_MPI_MON_PC_RETRY_MS, [&] { return !going(); });
        continue;
      }
      if (!going()) {
        lk.unlock();
        calls.pfnCloseCamera(pc->hClient, cam);
        lk.lock();
        break;
      }
      e->pCamera = cam;
      NPC_F_LOG_SR_ShowInfo("PC_ConnectProc camera created, connecting");
    }
    if (e->iState == NPC_D_MPI_MON_PC_STATE_DUE) {
      NPC_I_MPI_MON_Camera* cam = e->pCamera;
      e->pCamera = nullptr;  // this thread owns the camera until the connect returns
      e->iState = NPC_D_MPI_MON_PC_STATE_CONNECTING;
      e->bLost = false;
      lk.unlock();
      const int r = calls.pfnConnect(cam, NPC_D_MPI_MON_PC_CONNECT_TIMEOUT_MS);
      lk.lock();
      if (!mine() || r != 0) {
        // Removed or replaced while connecting, or a failed connect: the camera is closed and
        // a fresh one is created on the next pass.
        const bool retry = mine();
        if (retry) e->iState = NPC_D_MPI_MON_PC_STATE_DUE;
        lk.unlock();
        calls.pfnCloseCamera(pc->hClient, cam);
        lk.lock();
        if (!retry) break;
        fail("PC_ConnectProc connect failed, retrying");
        waitUntil(lk, t->tCv, NPC_D_MPI_MON_PC_RETRY_MS, [&] { return !going(); });
        continue;
      }
      e->pCamera = cam;
      e->iState = NPC_D_MPI_MON_PC_STATE_CONNECTED;
      NPC_F_LOG_SR_ShowInfo("PC_ConnectProc connected successfully");
      wakeWork(pc);  // one more camera to watch
      continue;
    }
    if (e->iState == NPC_D_MPI_MON_PC_STATE_CONNECTED) {
      waitUntil(lk, t->tCv, kLongWaitMs, [&] { return !going() || e->bLost; });
      if (going() && e->bLost) {
        // Connect the same camera again at once; only failures wait a second.
        e->bLost = false;
        e->iState = NPC_D_MPI_MON_PC_STATE_DUE;
        fail("PC_ConnectProc connection lost, retrying");
      }
      continue;
    }
    break;  // no other state is left to this thread
  }
  NPC_I_MPI_MON_Camera* cam = nullptr;
  if (mine()) {
    cam = e->pCamera;
    e->pCamera = nullptr;
    e->bLost = false;
    e->iState = NPC_D_MPI_MON_PC_STATE_ADDED;
  }
  lk.unlock();
  if (cam) calls.pfnCloseCamera(pc->hClient, cam);
  NPC_F_LOG_SR_ShowInfo("PC_ConnectProc exit");
  lk.lock();
  finishThread(t);
}

// --- Work thread ----------------------------------------------------------------------------------

// Joins the connect threads that have ended. Under the mutex (released while joining).
void reapThreads(NPC_H_MPI_MON_PC pc, Lock& lk) {
  std::vector<std::unique_ptr<ConnThread>> done;
  for (auto it = pc->tThreads.begin(); it != pc->tThreads.end();) {
    if ((*it)->bDone) {
      done.push_back(std::move(*it));
      it = pc->tThreads.erase(it);
    } else {
      ++it;
    }
  }
  if (done.empty()) return;
  lk.unlock();
  for (auto& t : done) NPC_F_THREAD_WaitExitThread(t->hThread, kJoinWaitMs);
  lk.lock();
}

// Starts a connect thread for every entry waiting for one. Under the mutex.
void startConnectThreads(NPC_H_MPI_MON_PC pc) {
  for (int i = 0; i < NPC_D_MPI_MON_PC_MAX_DEV && pc->iWorkRun; ++i) {
    PcEntry* e = &pc->tDev[i];
    if (!e->iInUse || e->iState != NPC_D_MPI_MON_PC_STATE_ADDED) continue;
    NPC_F_LOG_SR_ShowInfoF("[%d]new dev, info is uid = %s, user = %s, pwd = %s ", i, e->sUid, e->sUser, "***");
    auto t = std::make_unique<ConnThread>();
    t->pc = pc;
    t->iIndex = i;
    t->dwGen = e->dwGen;
    e->iState = NPC_D_MPI_MON_PC_STATE_DUE;
    t->hThread = NPC_F_THREAD_CreateThread(connProc, t.get());
    if (!t->hThread) {
      // Left waiting, so that the next pass tries again.
      e->iState = NPC_D_MPI_MON_PC_STATE_ADDED;
      fail("PC_WorkProc thread create failed");
      continue;
    }
    NPC_F_LOG_SR_ShowInfo("PC_WorkProc starting connection thread");
    pc->tThreads.push_back(std::move(t));
  }
}

// Marks connected entries whose camera dropped, for their connect threads. Under the mutex.
// Returns whether any entry is connected.
bool watchCameras(NPC_H_MPI_MON_PC pc) {
  bool any = false;
  for (int i = 0; i < NPC_D_MPI_MON_PC_MAX_DEV; ++i) {
    PcEntry* e = &pc->tDev[i];
    if (!e->iInUse || e->iState != NPC_D_MPI_MON_PC_STATE_CONNECTED || !e->pCamera || e->bLost) continue;
    any = true;
    if (pc->tCalls.pfnGetCameraState(e->pCamera) != NPC_D_MPI_MON_CAMERA_STATE_CONNECTED) {
      e->bLost = true;
      wakeEntry(pc, i);
    }
  }
  return any;
}

bool anyInUse(NPC_H_MPI_MON_PC pc) {
  for (const PcEntry& e : pc->tDev)
    if (e.iInUse) return true;
  return false;
}

void workProc(void* arg) {
  NPC_H_MPI_MON_PC pc = static_cast<NPC_H_MPI_MON_PC>(arg);
  NPC_F_LOG_SR_ShowInfo("PC_WorkProc start");
  Lock lk(pc->tMutex);
  auto woken = [pc] { return !pc->iWorkRun || pc->bWorkDirty; };
  while (pc->hClient && pc->iWorkRun) {
    pc->bWorkDirty = false;
    reapThreads(pc, lk);
    if (!pc->iWorkRun) break;
    startConnectThreads(pc);
    if (!pc->bLinkUp) {
      const int64_t deadline = NPC_F_SYS_GetTickCount64() + NPC_D_MPI_MON_PC_RETRY_MS;
      if (anyInUse(pc)) {
        lk.unlock();
        const int up = pc->tCalls.pfnWaitLinkUp(pc->hClient, NPC_D_MPI_MON_PC_RETRY_MS);
        lk.lock();
        if (up) {
          pc->bLinkUp = true;
          wakeEntry(pc, -1);
          continue;
        }
      }
      NPC_F_SYS_CLOCK_WaitUntil(lk, pc->tWorkCv, deadline, woken);
      continue;
    }
    if (pc->tCalls.pfnQueryLinkState(pc->hClient) != 2) {
      pc->bLinkUp = false;
      continue;
    }
    const bool watching = watchCameras(pc);
    waitUntil(lk, pc->tWorkCv, watching ? NPC_D_MPI_MON_PC_WATCH_MS : NPC_D_MPI_MON_PC_RETRY_MS, woken);
  }
  NPC_F_LOG_SR_ShowInfo("PC_WorkProc exit");
}

// --- Disconnect thread ------------------------------------------------------------------------------

// Closes the cameras of the pending table as they come; before it ends it closes what is left.
void disconnProc(void* arg) {
  NPC_H_MPI_MON_PC pc = static_cast<NPC_H_MPI_MON_PC>(arg);
  NPC_F_LOG_SR_ShowInfo("PC_DisconnProc start");
  Lock lk(pc->tMutex);
  auto pendingAny = [pc] {
    for (const PcEntry& p : pc->tPending)
      if (p.iInUse) return true;
    return false;
  };
  for (;;) {
    CameraList cams;
    for (PcEntry& p : pc->tPending) {
      if (!p.iInUse) continue;
      if (p.pCamera) cams.push_back(p.pCamera);
      clearEntry(&p);
    }
    if (!cams.empty()) {
      lk.unlock();
      for (NPC_I_MPI_MON_Camera* c : cams) {
        pc->tCalls.pfnCloseCamera(pc->hClient, c);
        NPC_F_LOG_SR_ShowInfo("PC_DisconnProc disconnected a camera");
      }
      lk.lock();
      continue;
    }
    if (!pc->iDisconnRun) break;
    waitUntil(lk, pc->tDisconnCv, kLongWaitMs, [&] { return !pc->iDisconnRun || pendingAny(); });
  }
  lk.unlock();
  NPC_F_LOG_SR_ShowInfo("PC_DisconnProc exit");
}

// Stop's work; the caller holds the life mutex.
void stopLocked(NPC_H_MPI_MON_PC pc) {
  Lock lk(pc->tMutex);
  if (pc->iWorkRun) {
    pc->iWorkRun = 0;
    pc->tWorkCv.notify_one();
    wakeEntry(pc, -1);
    void* h = pc->hWorkThread;
    pc->hWorkThread = nullptr;
    lk.unlock();
    NPC_F_THREAD_WaitExitThread(h, kJoinWaitMs);
    NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_PC_Stop work thread stopped");
    lk.lock();
  }
  // Every connect thread sees the run flag clear; a connect in progress returns within its
  // time-out and the thread closes what it holds.
  while (!pc->tThreads.empty()) {
    std::vector<std::unique_ptr<ConnThread>> all;
    all.swap(pc->tThreads);
    lk.unlock();
    for (auto& t : all) NPC_F_THREAD_WaitExitThread(t->hThread, kJoinWaitMs);
    lk.lock();
  }
  CameraList cams;
  for (PcEntry& e : pc->tDev) {
    if (!e.iInUse) continue;
    if (e.pCamera) {
      cams.push_back(e.pCamera);
      e.pCamera = nullptr;
      NPC_F_LOG_SR_ShowInfo("PC_F_MPI_MON_PC_Stop disconnected a camera directly");
    }
    e.bLost = false;
    e.iState = NPC_D_MPI_MON_PC_STATE_ADDED;
  }
  pc->bLinkUp = false;
  lk.unlock();
  closeAll(pc, cams);
}

}  // namespace

// --- List parsing ---------------------------------------------------------------------------------

int NPC_F_MPI_MON_PC_PR_ParseDevList(const char* text, std::vector<NPC_S_MPI_MON_PC_DEV_ITEM>* out) {
  if (!text || !out) return 0;
  out->clear();
  cJSON* doc = cJSON_Parse(text);
  if (!doc) return 0;
  const cJSON* datas = cJSON_IsObject(doc) ? cJSON_GetObjectItemCaseSensitive(doc, "datas") : nullptr;
  if (!cJSON_IsArray(datas)) {
    cJSON_Delete(doc);
    return 0;
  }
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, datas) {
    if (!cJSON_IsObject(item)) continue;
    const cJSON* uid = cJSON_GetObjectItemCaseSensitive(item, "uid");
    if (!cJSON_IsString(uid) || !uid->valuestring || !uid->valuestring[0]) continue;
    NPC_S_MPI_MON_PC_DEV_ITEM d{};
    cutCopy(d.sUid, uid->valuestring);
    const cJSON* user = cJSON_GetObjectItemCaseSensitive(item, "user");
    if (cJSON_IsString(user) && user->valuestring) cutCopy(d.sUser, user->valuestring);
    const cJSON* pwd = cJSON_GetObjectItemCaseSensitive(item, "passwd");
    if (cJSON_IsString(pwd) && pwd->valuestring) cutCopy(d.sPasswd, pwd->valuestring);
    const cJSON* interval = cJSON_GetObjectItemCaseSensitive(item, "interval");
    if (cJSON_IsNumber(interval)) {
      d.bHasInterval = true;
      d.iInterval = interval->valueint;  // cJSON saturates out-of-range numbers
    }
    const cJSON* timeout = cJSON_GetObjectItemCaseSensitive(item, "timeout");
    if (cJSON_IsNumber(timeout)) {
      d.bHasTimeout = true;
      d.iTimeout = timeout->valueint;
    }
    out->push_back(d);
  }
  cJSON_Delete(doc);
  return 1;
}

int NPC_F_MPI_MON_PC_PR_ParseUidList(const char* text, std::vector<std::string>* out) {
  if (!text || !out) return 0;
  out->clear();
  cJSON* doc = cJSON_Parse(text);
  if (!doc) return 0;
  const cJSON* uids = cJSON_IsObject(doc) ? cJSON_GetObjectItemCaseSensitive(doc, "uids") : nullptr;
  if (!cJSON_IsArray(uids)) {
    cJSON_Delete(doc);
    return 0;
  }
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, uids) {
    if (!cJSON_IsString(item) || !item->valuestring || !item->valuestring[0]) continue;
    char uid[32];
    cutCopy(uid, item->valuestring);
    out->emplace_back(uid);
  }
  cJSON_Delete(doc);
  return 1;
}

// --- Operations -----------------------------------------------------------------------------------

void NPC_F_MPI_MON_PC_SetClientCalls(const NPC_S_MPI_MON_PC_CLIENT_CALLS* calls) {
  std::lock_guard<std::mutex> g(g_callsMutex);
  g_calls = kRealCalls;
  if (!calls) return;
  if (calls->pfnCreateCamera) g_calls.pfnCreateCamera = calls->pfnCreateCamera;
  if (calls->pfnQueryLinkState) g_calls.pfnQueryLinkState = calls->pfnQueryLinkState;
  if (calls->pfnWaitLinkUp) g_calls.pfnWaitLinkUp = calls->pfnWaitLinkUp;
  if (calls->pfnConnect) g_calls.pfnConnect = calls->pfnConnect;
  if (calls->pfnGetCameraState) g_calls.pfnGetCameraState = calls->pfnGetCameraState;
  if (calls->pfnCloseCamera) g_calls.pfnCloseCamera = calls->pfnCloseCamera;
}

NPC_H_MPI_MON_PC NPC_F_MPI_MON_PC_Init(NPC_H_MPI_MON_CLIENT client, int capacity, const char* devList) {
  static const char* fn = "NPC_F_MPI_MON_PC_Init";
  info(fn, "start");
  if (!client || capacity < 1 || capacity > NPC_D_MPI_MON_PC_MAX_DEV) {
    fail("NPC_F_MPI_MON_PC_Init invalid parameters");
    return nullptr;
  }
  NPC_H_MPI_MON_PC pc = new (std::nothrow) NPC_S_MPI_MON_PC_DATA;
  if (!pc) {
    fail("NPC_F_MPI_MON_PC_Init malloc failed");
    return nullptr;
  }
  pc->hClient = client;
  pc->iCapacity = capacity;
  {
    std::lock_guard<std::mutex> g(g_callsMutex);
    pc->tCalls = g_calls;
  }
  pc->iDisconnRun = 1;
  pc->hDisconnThread = NPC_F_THREAD_CreateThread(disconnProc, pc);
  if (!pc->hDisconnThread) {
    fail("NPC_F_MPI_MON_PC_Init disconn thread create failed");
    fail("NPC_F_MPI_MON_PC_Init failed");
    delete pc;
    return nullptr;
  }
  if (devList) {
    CameraList none;  // a new handle holds no camera
    Lock lk(pc->tMutex);
    takeIn(pc, devList, &none);
    NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_PC_Init parsed initial device list");
  }
  info(fn, "success");
  return pc;
}

int NPC_F_MPI_MON_PC_UnInit(NPC_H_MPI_MON_PC pc) {
  static const char* fn = "NPC_F_MPI_MON_PC_UnInit";
  info(fn, "start");
  if (nullHandle(pc, fn)) return 1;
  {
    std::lock_guard<std::mutex> life(pc->tLifeMutex);
    stopLocked(pc);
    // Whatever the entries still hold goes to the disconnect thread, which closes everything
    // pending before it ends.
    CameraList closeNow;
    Lock lk(pc->tMutex);
    for (int i = 0; i < NPC_D_MPI_MON_PC_MAX_DEV; ++i)
      if (pc->tDev[i].iInUse) handOverAndClear(pc, i, &closeNow);
    pc->iDisconnRun = 0;
    pc->tDisconnCv.notify_one();
    void* h = pc->hDisconnThread;
    pc->hDisconnThread = nullptr;
    lk.unlock();
    closeAll(pc, closeNow);
    NPC_F_THREAD_WaitExitThread(h, kJoinWaitMs);
    NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_PC_UnInit disconn thread stopped");
  }
  delete pc;
  info(fn, "success");
  return 0;
}

int NPC_F_MPI_MON_PC_Start(NPC_H_MPI_MON_PC pc) {
  static const char* fn = "NPC_F_MPI_MON_PC_Start";
  info(fn, "start");
  if (nullHandle(pc, fn)) return 1;
  std::lock_guard<std::mutex> life(pc->tLifeMutex);
  {
    Lock lk(pc->tMutex);
    if (pc->iWorkRun) {
      info(fn, "success");
      return 0;
    }
    pc->iWorkRun = 1;
    pc->bWorkDirty = false;
    pc->hWorkThread = NPC_F_THREAD_CreateThread(workProc, pc);
    if (pc->hWorkThread) {
      info(fn, "success");
      return 0;
    }
    pc->iWorkRun = 0;
  }
  fail("NPC_F_MPI_MON_PC_Start thread create failed");
  stopLocked(pc);
  return 2;
}

int NPC_F_MPI_MON_PC_Stop(NPC_H_MPI_MON_PC pc) {
  static const char* fn = "NPC_F_MPI_MON_PC_Stop";
  info(fn, "start");
  if (nullHandle(pc, fn)) return 1;
  std::lock_guard<std::mutex> life(pc->tLifeMutex);
  stopLocked(pc);
  info(fn, "success");
  return 0;
}

int NPC_F_MPI_MON_PC_AddDevInfo(NPC_H_MPI_MON_PC pc, const char* devList) {
  static const char* fn = "NPC_F_MPI_MON_PC_AddDevInfo";
  info(fn, "start");
  if (nullHandle(pc, fn)) return 1;
  if (!devList) {
    fail("NPC_F_MPI_MON_PC_AddDevInfo no dev list");
    return 0;
  }
  CameraList closeNow;
  {
    Lock lk(pc->tMutex);
    takeIn(pc, devList, &closeNow);
  }
  closeAll(pc, closeNow);
  info(fn, "success");
  return 0;
}

int NPC_F_MPI_MON_PC_DelDevConn(NPC_H_MPI_MON_PC pc, const char* uidList) {
  static const char* fn = "NPC_F_MPI_MON_PC_DelDevConn";
  info(fn, "start");
  if (nullHandle(pc, fn)) return 1;
  if (!uidList) {
    fail("NPC_F_MPI_MON_PC_DelDevConn no uid list");
    return 0;
  }
  std::vector<std::string> uids;
  CameraList closeNow;
  if (NPC_F_MPI_MON_PC_PR_ParseUidList(uidList, &uids)) {
    Lock lk(pc->tMutex);
    for (const std::string& uid : uids) {
      const int index = findUid(pc, uid.c_str());
      if (index >= 0) handOverAndClear(pc, index, &closeNow);
    }
  }
  closeAll(pc, closeNow);
  info(fn, "success");
  return 0;
}

int NPC_F_MPI_MON_PC_SetDevList(NPC_H_MPI_MON_PC pc, const char* devList) {
  static const char* fn = "NPC_F_MPI_MON_PC_SetDevList";
  info(fn, "start");
  if (nullHandle(pc, fn)) return 1;
  if (!devList) {
    fail("NPC_F_MPI_MON_PC_SetDevList no dev list");
    return 1;
  }
  CameraList closeNow;
  {
    Lock lk(pc->tMutex);
    for (int i = 0; i < NPC_D_MPI_MON_PC_MAX_DEV; ++i) handOverAndClear(pc, i, &closeNow);
    takeIn(pc, devList, &closeNow);
  }
  closeAll(pc, closeNow);
  info(fn, "success");
  return 0;
}

int NPC_F_MPI_MON_PC_GetDevState(NPC_H_MPI_MON_PC pc, const char* uid, int* state) {
  if (nullHandle(pc, "NPC_F_MPI_MON_PC_GetDevState")) return 1;
  if (!uid || !state) return 2;
  char cut[32];
  cutCopy(cut, uid);
  Lock lk(pc->tMutex);
  const int index = findUid(pc, cut);
  if (index < 0) return 2;
  *state = pc->tDev[index].iState;
  return 0;
}
