// The client environment and the monitor client: creation in its ten steps, the keep-one-client
// rules, destruction (the worker and the state-check thread are told to stop, wake at once and
// are joined before anything they use is freed), settings with their clamps, the forwarding
// setters, the worker over its five queues with the timer step, the saved configuration record
// (read at creation, reset for another server, written on the bus's notice 338), the connection
// to the account server, and the real-time stream client.
#include "client/mon_client.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "bus/pvm_msg.h"
#include "client/mnld_file.h"
#include "client/mon_devstate.h"
#include "client/mon_client_data.h"
#include "client/vp_com.h"
#include "net/log_service.h"
#include "protocols/registry.h"
#include "runtime/clock.h"
#include "runtime/last_error.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {

// --- The environment ---------------------------------------------------------------------------

struct ClientEnv {
  // Queue that collects log records while bLogRecv is set; GetLogData pops records from it and
  // GetLogNotifyEvent hands out its read event.
  void* hLogQueue = nullptr;
  // Starts at 1; SetNetState acts only when the new value differs, and each change is copied into
  // g_netStateMirror.
  std::atomic<int> iNetState{1};
  // Wall time of the last network state change, stamped at initialisation and on each change.
  std::atomic<int64_t> tNetStateTime{0};
  // Only stored and read back through SetClientFlag and GetClientFlag in this code.
  std::atomic<int> iClientFlag{0};
  // Passed as specServer to every client creation; while it is nonzero, CreateClient reuses the
  // current client whatever address it is given.
  std::atomic<int> iConnectSpecServer{0};
  // The one client kept by StartClient, CreateClient and the real-time stream calls; StopClient, a
  // replacing CreateClient and the environment teardown destroy it.
  NPC_H_MPI_MON_CLIENT pCurClient = nullptr;  // under tClientLock
  // How many real-time stream creations hand out pCurClient and are not yet destroyed (under
  // tClientLock, reset whenever pCurClient changes): creating the real-time stream client twice
  // for the same server gives the same client, which lives until the last of them is destroyed.
  int iRtsHolds = 0;
  // Wherever both locks are taken, g_envLock is taken first and this one second.
  std::mutex tClientLock;
  // Whether hLogQueue is installed as the log sink; InitClientLog flips it only when the wanted
  // value differs.
  std::atomic<int> bLogRecv{0};
  // Stored by SetEncrypt and given to the bus of each client created afterwards.
  std::atomic<int> iEncryptType{0};
};

// pClientEnvData: null until initialised. Creation and teardown of the environment run under
// g_envLock; the operations that only read a flag take it too, so the environment is never freed
// under them.
std::mutex g_envLock;
// The environment's network state, readable without g_envLock by the client's own threads
// (which a teardown under g_envLock joins, so they must not wait for it).
std::atomic<int> g_netStateMirror{1};
// Set only after every part of the environment is built, and cleared before the environment is
// deleted, both under g_envLock.
ClientEnv* pClientEnvData = nullptr;

// --- The bus seam ---------------------------------------------------------------------------------

const NPC_S_MPI_MON_CLT_BUS_CALLS kDefaultBusCalls = {
    NPC_F_NXTP_SYN_QueryServerConnState, NPC_F_NXTP_SYN_GetAuthSrvAddr, NPC_F_NXTP_SYN_WaitLoginServerState};
// Guards g_busCalls and g_srvOrderLink.
std::mutex g_seamLock;
// The three bus calls the client makes through the seam; SetBusCalls overrides them one entry at a
// time.
NPC_S_MPI_MON_CLT_BUS_CALLS g_busCalls = kDefaultBusCalls;
// Copied into the bus create parameters at creation, so a later change reaches only buses created
// afterwards.
NPC_S_NXTP_SRV_ORDER_LINK g_srvOrderLink = {nullptr, nullptr};
// Pause between attempts to get the authentication server address; with 100 ms and 100 attempts,
// at most 99 pauses, about 9.9 s.
std::atomic<int> g_authRetryMs{100};

// Returns a copy so that callers make the bus call without holding g_seamLock.
NPC_S_MPI_MON_CLT_BUS_CALLS busCalls() {
  std::lock_guard<std::mutex> lk(g_seamLock);
  return g_busCalls;
}

// --- Texts ----------------------------------------------------------------------------------------

void copyText(char* dst, size_t dstSize, const char* src) {
  // A null or zero-sized destination is left untouched; a null source gives an empty text.
  if (!dst || dstSize == 0) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  // strnlen stops at dstSize, so a long source is scanned only that far; NPC_F_TEXT_Utf8CutLen
  // then picks how many bytes within dstSize - 1 are copied.
  const size_t n = NPC_F_TEXT_Utf8CutLen(src, strnlen(src, dstSize), dstSize - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A text field read from a file or a notice: at most its size - 1 bytes up to the first NUL.
template <size_t N>
void copyField(char (&dst)[N], const char* src, size_t srcSize) {
  // Example: N = 16 and srcSize = 64 copies at most 15 bytes; with srcSize = 8 and no NUL it
  // copies 8 bytes, and in both cases the rest of dst, terminator included, is zero-filled.
  const size_t n = strnlen(src, srcSize < N ? srcSize : N - 1);
  memcpy(dst, src, n);
  memset(dst + n, 0, N - n);
}

// A null client counts as English, and any nonzero language does too; only 0 selects the second
// text.
bool english(NPC_H_MPI_MON_CLIENT c) { return !c || c->iMsgLanguage.load() != 0; }

// --- Queues -----------------------------------------------------------------------------------------

void freeQueue(void** q) {
  // Skips null handles, so it can run on a client whose creation stopped half way.
  if (*q) NPC_F_TOOLS_QUEUE_FreeQueue(q);
}

// The bus event callback: copies each event into the bus event queue (engine thread; never waits).
void busEventCallback(void* user, unsigned char* msg, int len) {
  auto* c = static_cast<NPC_H_MPI_MON_CLIENT>(user);
  // Empty or null events are dropped before the queue is touched.
  if (!c || !msg || len <= 0) return;
  if (!NPC_F_TOOLS_QUEUE_SetData(c->hBusEventQueue, msg, len, 0))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_NxtpEventCallback NPC_F_TOOLS_QUEUE_SetData fail.", 2);
}

// The socket event engine's callback: into the network receive queue.
void netEventCallback(void* user, const char* event, int len) {
  // An event the queue refuses is dropped without a log entry.
  auto* c = static_cast<NPC_H_MPI_MON_CLIENT>(user);
  if (c && event && len > 0) NPC_F_TOOLS_QUEUE_SetData(c->hNetRecvQueue, event, len, 0);
}

// --- Configuration record ------------------------------------------------------------------------

void resetConfigFor(NPC_H_MPI_MON_CLIENT c) {
  // Keeps only the version, clearing the P2P and authentication servers and the identifiers, then
  // stamps the current server so that the step 5 comparison matches on the next creation.
  NPC_S_MPI_MON_CLT_SAVE_CONFIG& r = c->tSaveConfig;
  const uint32_t version = r.dwVersion;
  memset(&r, 0, sizeof r);
  r.dwVersion = version;
  copyText(r.sSrvAddr, sizeof r.sSrvAddr, c->sSrvAddr);
  r.usSrvPort = c->usSrvPort;
}

// Writes the record (caller holds tLock).
void writeConfig(NPC_H_MPI_MON_CLIENT c) {
  // A failed write is only logged; the record in memory keeps its new values.
  if (!NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&c->tSaveConfig))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_WriteConfigFile fail.", 2);
}

// --- Worker ---------------------------------------------------------------------------------------------

void doBusEvent(NPC_H_MPI_MON_CLIENT c, const char* msg, int len) {
  NPC_S_MPI_MON_CLT_NXTP_EVENT ev;
  // Returns below 0 for an unknown message id, 0 for a malformed one, 1 when parsed.
  const int parsed = NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent(msg, len, &ev);
  if (parsed < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_DoNxtpEventQueue iMsgId error.", 2);
    return;
  }
  if (parsed == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_DoNxtpEventQueue NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent fail.", 2);
    return;
  }
  // State replies and state notices update each listed device; a failed query parses to an empty
  // list and changes nothing.
  if (ev.iMsgId != CONN_SRV_INFO_NOTIFY) {
    for (const NPC_S_PVM_DEV_STATE_ENTRY& e : ev.tStates)
      NPC_F_MPI_MON_CLT_PR_SetDevState(c, e.sDevId, sizeof e.sDevId, e.iDevState);
    return;
  }
  const NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY& info = ev.tSrvInfo;
  // The record is changed and written under tLock, the same lock ConnectServer and GetSaveConfig
  // read it under.
  std::lock_guard<std::mutex> lk(c->tLock);
  NPC_S_MPI_MON_CLT_SAVE_CONFIG& r = c->tSaveConfig;
  copyField(r.sP2pSrvAddr, info.sP2pSrvIpaddr, sizeof info.sP2pSrvIpaddr);
  r.usP2pSrvPort = info.usP2pSrvPort;
  copyField(r.sAuthSrvAddr, info.sAuthSrvIpaddr, sizeof info.sAuthSrvIpaddr);
  r.usAuthSrvPort = info.usAuthSrvPort;
  copyField(r.sClientId, info.sClientIdent, sizeof info.sClientIdent);
  r.iBusValue[0] = info.iBusValue1;
  r.iBusValue[1] = info.iBusValue2;
  // Stamping the current version makes the next creation accept this file at its version check.
  r.dwVersion = NPC_D_MPI_MON_CLT_CONFIG_VERSION;
  writeConfig(c);
}

// The device state query: every device of connect mode 2, once the bus is connected (and in
// server mode the tree loaded), then every interval.
void timerStep(NPC_H_MPI_MON_CLIENT c) {
  // A zero interval becomes 30 seconds and is stored back, so the next step and GetSettings see
  // 30.
  int interval = c->iCheckDevStateInterval.load();
  if (interval == 0) {
    interval = 30;
    c->iCheckDevStateInterval.store(30);
  }
  const int64_t now = NPC_F_SYS_GetTickCount64();
  // The direct devices: checked at once, then every interval.
  if (!c->bFirstProbeSent || now - c->qwLastProbeTick >= int64_t(interval) * 1000) {
    // With no direct device yet, the list is looked at again a second later.
    const bool queued = NPC_F_MPI_MON_CLT_PR_QueueDirectChecks(c) > 0;
    // Example: interval 30 and nothing queued at tick 100000 stores 71000, so the next check comes
    // at tick 101000, one second later.
    c->qwLastProbeTick = queued ? now : now - int64_t(interval) * 1000 + 1000;
    c->bFirstProbeSent = true;
  }
  // Runs on every worker step, independent of the query interval.
  NPC_F_MPI_MON_CLT_PR_SaveChangedTree(c);
  // The first query goes out at once; after that only when interval * 1000 ms have passed since
  // qwLastQueryTick.
  if (c->bFirstQuerySent && now - c->qwLastQueryTick < int64_t(interval) * 1000) return;
  const bool server = c->iSaveMode.load() == NPC_D_MPI_MON_CLT_SERVER_MODE;
  // Returning here leaves qwLastQueryTick unchanged, so the next worker step tries again.
  if (busCalls().pfnQueryServerConnState(c->hBus) != 2) return;
  if (server) {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    // In server mode nothing is queried until the device tree is loaded; the tick again stays
    // unchanged.
    if (!c->bDevListLoaded) return;
  }
  std::vector<NPC_S_PVM_DEV_STATE_ENTRY> entries;
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams) {
      // Only devices of connect mode 2 with a nonempty id are queried.
      if (it.tParam.iConnMode != 2 || !it.tParam.sDevId[0]) continue;
      bool seen = false;
      for (const NPC_S_PVM_DEV_STATE_ENTRY& e : entries)
        if (strncmp(e.sDevId, it.tParam.sDevId, sizeof e.sDevId) == 0) seen = true;
      // Duplicate ids are sent once, and devices past NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM are left out
      // of this query.
      if (seen || entries.size() >= size_t(NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM)) continue;
      NPC_S_PVM_DEV_STATE_ENTRY e{};
      copyField(e.sDevId, it.tParam.sDevId, sizeof it.tParam.sDevId);
      e.iDevState = it.iDevState;
      entries.push_back(e);
    }
  }
  // The tick advances even for an empty list, so an empty or unbuildable query waits a full
  // interval before the next one.
  c->qwLastQueryTick = now;
  const bool first = !c->bFirstQuerySent;
  c->bFirstQuerySent = true;
  if (entries.empty()) return;
  std::vector<uint8_t> body, msg;
  if (!NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), static_cast<int32_t>(entries.size()), 0) ||
      !NPC_F_PVM_MSG_BuildRequest(&msg, ORDER_SRV_QUERY_DEV_STATE, 0, 0, body.data(), body.size()))
    return;
  // The first and later queries are told apart in the log, and only in server mode.
  if (server) NPC_F_LOG_SR_ShowInfo(first ? "Send Query Dev State Msg 1." : "Send Query Dev State Msg 2.");
  NPC_F_NXTP_SYN_SendNoTransRequData(c->hBus, msg.data(), static_cast<int>(msg.size()));
}

// Takes one item of a queue into the worker's buffer; false when it was empty.
bool takeItem(void* q, char** buf, int* len, int* cap) { return NPC_F_TOOLS_QUEUE_GetDataEx(q, buf, len, cap, 0) == 1; }

// Runs until bRunFlag is cleared; each wakeup handles at most one queue item, then runs the timer
// step.
void workerLoop(NPC_H_MPI_MON_CLIENT c) {
  // One buffer is reused for every item; takeItem grows it through cap, and it is freed when the
  // loop ends.
  char* buf = nullptr;
  int cap = 0, len = 0;
  while (c->bRunFlag.load()) {
    // The result is the index of the signalled object in the order they were added in
    // createMonClient: 0 to 4 the five queues, 5 the stop event, which falls to default.
    const int r = NPC_F_THREAD_WaitObj_WaitEvent(c->hWaitObj, 0, NPC_D_MPI_MON_CLT_WORKER_WAIT_MS);
    // Checked again after the wait so a stop set during it ends the loop before any queue is
    // touched.
    if (!c->bRunFlag.load()) break;
    if (r < -1) {
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_DoEvent NPC_F_THREAD_WaitObj_WaitEvent fail.", 2);
      // After a failed wait the loop pauses on the stop event rather than spinning, so a stop
      // still ends the pause at once.
      NPC_F_THREAD_Event_Wait(c->hStopEvent, 100);
      continue;
    }
    switch (r) {
      case 0:  // up-order: account requests queued by API calls (none are queued yet)
        takeItem(c->hUpOrderQueue, &buf, &len, &cap);
        break;
      case 1:
        if (takeItem(c->hBusEventQueue, &buf, &len, &cap)) doBusEvent(c, buf, len);
        break;
      case 2:  // state events
        takeItem(c->hStateEventQueue, &buf, &len, &cap);
        break;
      case 3:  // socket events of the client's own ports
        takeItem(c->hNetRecvQueue, &buf, &len, &cap);
        break;
      case 4:  // direct-device check results: address (128), port (2), state (2)
        // Items shorter than the record are dropped, so memcpy never reads past the item.
        if (takeItem(c->hDevCheckResultQueue, &buf, &len, &cap) && len >= static_cast<int>(sizeof(NPC_S_MPI_MON_CLT_DEV_CHECK))) {
          NPC_S_MPI_MON_CLT_DEV_CHECK rec;
          memcpy(&rec, buf, sizeof rec);
          // The device address is NUL-terminated before it is used as a text.
          rec.sDevAddr[sizeof rec.sDevAddr - 1] = 0;
          NPC_F_MPI_MON_CLT_PR_SetDirectDevState(c, rec.sDevAddr, rec.usDevPort, rec.usDevState);
        }
        break;
      default:
        break;
    }
    // Also runs after a timeout, so the timer step runs at least every
    // NPC_D_MPI_MON_CLT_WORKER_WAIT_MS.
    timerStep(c);
  }
  NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
}

// --- Creation and destruction --------------------------------------------------------------------

void stopWorker(NPC_H_MPI_MON_CLIENT c) {
  // The flag is cleared before the event is set so the woken worker sees 0 and leaves; join is
  // skipped when no worker was started.
  c->bRunFlag.store(0);
  if (c->hStopEvent) NPC_F_THREAD_Event_SetEvent(c->hStopEvent);
  if (c->tWorker.joinable()) c->tWorker.join();
}

void stopDevCheck(NPC_H_MPI_MON_CLIENT c) {
  // Flag, stop event and wakeup are all sent before the join, and the eventfd is closed only after
  // the thread is joined, so the thread never sees it closed.
  c->bDevCheckRun.store(0);
  if (c->hDevCheckStopEvent) NPC_F_THREAD_Event_SetEvent(c->hDevCheckStopEvent);
  NPC_F_MPI_MON_CLT_PR_WakeDevCheck(c);
  if (c->tDevCheckThread.joinable()) c->tDevCheckThread.join();
  if (c->iDevCheckWakeFd >= 0) ::close(c->iDevCheckWakeFd);
  c->iDevCheckWakeFd = -1;
}

// The handle is taken and cleared under tSrvConnLock and stopped after the lock is released, so
// two callers cannot both take the same handle.
void closeSrvConn(NPC_H_MPI_MON_CLIENT c) {
  NPC_H_VP_COM conn;
  {
    std::lock_guard<std::mutex> lk(c->tSrvConnLock);
    conn = c->hSrvConn;
    c->hSrvConn = nullptr;
  }
  NPC_F_VP_COM_StopServer(conn);
}

// Destroys a client: worker first (so no handler runs during the teardown), then the socket
// engine, the wait object, the bus, the server connection, the state-check thread, the rest.
void destroyClient(NPC_H_MPI_MON_CLIENT c) {
  // Also used by createFail on a client built only in part; every step checks its handle or flag
  // first.
  if (!c) return;
  NPC_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(c);
  stopWorker(c);
  // The socket engine is closed only after the worker is joined, so its queue is no longer read.
  if (c->hNetCom) NPC_F_NETCOM_CloseNetServer(c->hNetCom);
  if (c->hWaitObj) NPC_F_THREAD_WaitObj_Destroy(c->hWaitObj);
  // hBus is nulled after destruction so that forwardable rejects the client from here on.
  if (c->hBus) NPC_F_NXTP_SYN_DestroyProtocolBusServer(c->hBus);
  c->hBus = nullptr;
  closeSrvConn(c);
  // The state-check thread is joined before its two queues and its stop event are freed below.
  stopDevCheck(c);
  freeQueue(&c->hDevCheckRequQueue);
  freeQueue(&c->hDevCheckResultQueue);
  if (c->hDevCheckStopEvent) NPC_F_THREAD_Event_Destroy(c->hDevCheckStopEvent);
  if (c->hStopEvent) NPC_F_THREAD_Event_Destroy(c->hStopEvent);
  freeQueue(&c->hMsgQueue);
  freeQueue(&c->hUpOrderQueue);
  freeQueue(&c->hBusEventQueue);
  freeQueue(&c->hStateEventQueue);
  freeQueue(&c->hNetRecvQueue);
  {
    // The local lists are released under their own lock.
    std::lock_guard<std::mutex> lk(c->tLocalLists.tLock);
    NPC_F_MPI_MON_MNLD_DM_ReleaseLocalList(&c->tLocalLists);
  }
  delete c;
}

void createFail(NPC_H_MPI_MON_CLIENT c, int code, const char* en, const char* zh) {
  // The error text follows the client's language, then the half-built client is torn down.
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, code, en, zh);
  destroyClient(c);
}

// The creation shared by StartClient, StartClientEx, CreateClient and the RTS calls.
NPC_H_MPI_MON_CLIENT createMonClient(const char* addr, unsigned short port, int saveMode, int intercomMode,
                                     uint32_t transportVersion, int specServer, int encryptType) {
  NPC_F_LOG_SR_ShowInfo(intercomMode ? "[Building intercom mode]!" : "[Video Surveillance mode]!");
  NPC_F_LOG_SR_ShowInfo(NPC_D_MPI_MON_CLT_BUILD_TEXT);
  // 2. The record, its queues and lists.
  auto* c = new (std::nothrow) NPC_S_MPI_MON_CLIENT_DATA;
  if (!c) {
    // With no client the English text is always used.
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Create Monitor Client Fail, Reason: Malloc Fail.", nullptr);
    return nullptr;
  }
  // Every queue is created before the bus, so busEventCallback and the worker never find a missing
  // queue.
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&c->hMsgQueue, NPC_D_MPI_MON_CLT_MSG_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&c->hUpOrderQueue, NPC_D_MPI_MON_CLT_UP_ORDER_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&c->hBusEventQueue, NPC_D_MPI_MON_CLT_EVENT_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&c->hStateEventQueue, NPC_D_MPI_MON_CLT_EVENT_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&c->hNetRecvQueue, NPC_D_MPI_MON_CLT_EVENT_QUEUE_SIZE)) {
    createFail(c, 1, "Create Monitor Client Fail, Reason: Init Queue Fail.", nullptr);
    return nullptr;
  }
  // 3. Arguments.
  if (!addr || strlen(addr) >= sizeof c->sSrvAddr || port == 0) {
    createFail(c, 1, "Create Monitor Client Fail, Reason: Param Error.", nullptr);
    return nullptr;
  }
  copyText(c->sSrvAddr, sizeof c->sSrvAddr, addr);
  c->usSrvPort = port;
  // The connect target starts as the server itself; in server mode ConnectServer replaces it with
  // the authentication server.
  copyText(c->sConnAddr, sizeof c->sConnAddr, addr);
  c->usConnPort = port;
  c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_NONE);
  c->iSaveMode.store(saveMode);
  c->dwTransVersion = transportVersion;
  // 4. The saved record (server mode, not for a specified server).
  NPC_S_MPI_MON_CLT_SAVE_CONFIG& r = c->tSaveConfig;
  // The file is read only in server mode and not for a specified server; otherwise the record
  // keeps its construction values.
  if (saveMode == NPC_D_MPI_MON_CLT_SERVER_MODE && !specServer) {
    NPC_S_MPI_MON_CLT_SAVE_CONFIG read;
    // A file of another version is treated as a failed read: logged, and the record left as it
    // was.
    if (NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(&read) && read.dwVersion == NPC_D_MPI_MON_CLT_CONFIG_VERSION) {
      r = read;
      // Texts from the file are cut to their fields.
      r.sSrvAddr[sizeof r.sSrvAddr - 1] = 0;
      r.sP2pSrvAddr[sizeof r.sP2pSrvAddr - 1] = 0;
      r.sAuthSrvAddr[sizeof r.sAuthSrvAddr - 1] = 0;
      r.sClientId[sizeof r.sClientId - 1] = 0;
      r.sUserId[sizeof r.sUserId - 1] = 0;
      r.sUserPwd[sizeof r.sUserPwd - 1] = 0;
      r.sLoginClientId[sizeof r.sLoginClientId - 1] = 0;
      c->bReadConfig = true;
    } else {
      NPC_F_LOG_SR_WriteLog("Read Config File Fail!", 2);
    }
  }
  // 5. A record of another server starts empty.
  if (strcmp(r.sSrvAddr, c->sSrvAddr) != 0 || r.usSrvPort != port) resetConfigFor(c);
  // 6. A specified server is both servers.
  if (specServer && (!r.sP2pSrvAddr[0] || !r.usP2pSrvPort || !r.sAuthSrvAddr[0] || !r.usAuthSrvPort)) {
    copyText(r.sP2pSrvAddr, sizeof r.sP2pSrvAddr, addr);
    r.usP2pSrvPort = port;
    copyText(r.sAuthSrvAddr, sizeof r.sAuthSrvAddr, addr);
    r.usAuthSrvPort = port;
  }
  // 7. The bus.
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, c->sSrvAddr, port, r.sP2pSrvAddr, r.usP2pSrvPort,
                                                         r.sClientId, r.iBusValue[0], r.iBusValue[1], "", 0, "",
                                                         specServer, specServer, intercomMode,
                                                         static_cast<int>(transportVersion), encryptType);
  // Bus events arrive on the bus's own thread; the callback only queues them for this client's
  // worker.
  p.fnUpperCallback = busEventCallback;
  p.pUpperUser = c;
  p.pModuleTable = NPC_F_PVM_GetModuleTable();
  {
    std::lock_guard<std::mutex> lk(g_seamLock);
    // The link is copied at this moment under g_seamLock.
    p.tSrvOrderLink = g_srvOrderLink;
  }
  c->hBus = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  if (!c->hBus) {
    createFail(c, 9, "Start protocol bus service failure.", "启动协议总线服务失败.");
    return nullptr;
  }
  // 8. The device-state-check thread.
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&c->hDevCheckRequQueue, NPC_D_MPI_MON_CLT_DEV_CHECK_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&c->hDevCheckResultQueue, NPC_D_MPI_MON_CLT_DEV_CHECK_QUEUE_SIZE) ||
      !(c->hDevCheckStopEvent = NPC_F_THREAD_Event_Create(1, 0)) ||
      (c->iDevCheckWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
    createFail(c, 9, "Start dev state check thread failure.", "启动设备状态检测工作线程失败.");
    return nullptr;
  }
  // Set before the thread starts, and cleared again if std::thread throws, so the teardown sees a
  // consistent flag.
  c->bDevCheckRun.store(1);
  try {
    c->tDevCheckThread = std::thread(NPC_F_MPI_MON_CLT_PR_DevCheckLoop, c);
  } catch (...) {
    c->bDevCheckRun.store(0);
    createFail(c, 9, "Start dev state check thread failure.", "启动设备状态检测工作线程失败.");
    return nullptr;
  }
  // 9. The client server: wait object over the five queues (and the stop event), the socket
  // engine, the worker.
  const char* step = nullptr;
  if (!(c->hWaitObj = NPC_F_THREAD_WaitObj_Create()) || !(c->hStopEvent = NPC_F_THREAD_Event_Create(1, 0))) {
    step = "NPC_F_SMP_TRANS_PR_StartServer NPC_F_THREAD_WaitObj_Create fail.";
  } else {
    // This order fixes the worker's indices: 0 up-order, 1 bus events, 2 state events, 3 socket
    // events, 4 check results; the stop event comes last.
    for (void* q : {c->hUpOrderQueue, c->hBusEventQueue, c->hStateEventQueue, c->hNetRecvQueue,
                    c->hDevCheckResultQueue})
      if (!step && !NPC_F_THREAD_WaitObj_AddEvent(c->hWaitObj, NPC_F_TOOLS_QUEUE_GetReadEventHandle(q)))
        step = "NPC_F_SMP_TRANS_PR_StartServer NPC_F_THREAD_WaitObj_AddEvent fail.";
    if (!step && !NPC_F_THREAD_WaitObj_AddEvent(c->hWaitObj, c->hStopEvent))
      step = "NPC_F_SMP_TRANS_PR_StartServer NPC_F_THREAD_WaitObj_AddEvent fail.";
  }
  // The socket engine runs without its own thread and feeds hNetRecvQueue through
  // netEventCallback.
  if (!step && !(c->hNetCom = NPC_F_NETCOM_StartNetServerByNoThread(netEventCallback, c, 0)))
    step = "NPC_F_SMP_TRANS_PR_StartServer StartNetServer fail.";
  if (!step) {
    c->bRunFlag.store(1);
    try {
      c->tWorker = std::thread(workerLoop, c);
    } catch (...) {
      c->bRunFlag.store(0);
      step = "NPC_F_SMP_TRANS_PR_StartServer NPC_F_MPI_MON_CLT_PR_StartThread fail.";
    }
  }
  // One failure path for the whole step: logged, reported as error 9, and the client destroyed
  // with whatever was started.
  if (step) {
    NPC_F_LOG_SR_WriteLog(step, 2);
    createFail(c, 9, "Start client server failure.", "启动客户端服务失败.");
    return nullptr;
  }
  return c;
}

// StartClient/StartClientEx: a client is created only when none is current.
int startClient(const char* addr, unsigned short port, int saveMode, int intercomMode, uint32_t transportVersion) {
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  if (!env) return 0;
  std::lock_guard<std::mutex> lk(env->tClientLock);
  if (env->pCurClient) return 1;
  env->pCurClient = createMonClient(addr, port, saveMode, intercomMode, transportVersion,
                                    env->iConnectSpecServer.load(), env->iEncryptType.load());
  return env->pCurClient ? 1 : 0;
}

// Forwarding setters without client or bus.
bool forwardable(NPC_H_MPI_MON_CLIENT c, const char* fn) {
  // Both checks log with the calling function's name and make the caller return 0.
  if (!c) {
    NPC_F_LOG_SR_WriteLogF("%s in_hMonClient error.", fn);
    return false;
  }
  if (!c->hBus) {
    NPC_F_LOG_SR_WriteLogF("%s hNxtpSynSrv error.", fn);
    return false;
  }
  return true;
}

void applyPlayTimeoutEntry(NPC_H_MPI_MON_CLIENT c) {
  int type = 0, value = 0;
  double d = 0;
  char text[64];
  // Only an integer entry (type 0) of the play timeout key is used; an absent key leaves
  // iPlayTimeout unchanged.
  if (!NPC_F_MPI_MON_CLT_CfgParam_GetParam(c, NPC_D_MPI_MON_CLT_CFG_KEY_PLAY_TIMEOUT, &type, &value, &d, text,
                                           sizeof text) ||
      type != 0)
    return;
  // Example: 5000 is kept as 5000 ms, while 150 or 4000000 falls back to the default.
  c->iPlayTimeout.store(value >= 200 && value <= 3600000 ? value : NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
}

}  // namespace

// --- Bus events -------------------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent(const void* msg, int len, NPC_S_MPI_MON_CLT_NXTP_EVENT* out) {
  // Null or empty input returns 0; out is cleared first so a failed parse leaves an empty event.
  if (!msg || len <= 0 || !out) return 0;
  *out = NPC_S_MPI_MON_CLT_NXTP_EVENT();
  NPC_S_PVM_ORDER_MSG_VIEW v;
  if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v)) return 0;
  // A 64-bit length keeps the size sums below from overflowing.
  const int64_t bodyLen = v.tHead.iBodyLen;
  auto entryAt = [&](int64_t off) {
    NPC_S_PVM_DEV_STATE_ENTRY e;
    // Copied rather than cast, so the entry is read whatever the body's alignment; the id is then
    // NUL-terminated.
    memcpy(&e, v.pBody + off, sizeof e);
    e.sDevId[sizeof e.sDevId - 1] = 0;
    return e;
  };
  // The id is stored before the switch, so even an unknown id (-1) is left in out.
  out->iMsgId = v.tHead.iMsgId;
  switch (v.tHead.iMsgId) {
    case ORDER_SRV_QUERY_DEV_STATE: {
      // A failed query returns 1 with no entries.
      if (v.tHead.iResult != 0) return 1;  // a failed query changes nothing
      NPC_S_PVM_ORDER_BODY_SRV_QUERY_DEV_STATE head;
      if (bodyLen < static_cast<int64_t>(sizeof head)) return 0;
      memcpy(&head, v.pBody, sizeof head);
      // Example: 3 devices need sizeof head + 3 entry sizes of body; a negative count or one above
      // NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM is rejected before the reserve.
      const int64_t need = static_cast<int64_t>(sizeof head) +
                           int64_t(head.iDevNum) * static_cast<int64_t>(sizeof(NPC_S_PVM_DEV_STATE_ENTRY));
      if (head.iDevNum < 0 || head.iDevNum > NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM || need > bodyLen) return 0;
      out->tStates.reserve(static_cast<size_t>(head.iDevNum));
      for (int i = 0; i < head.iDevNum; ++i)
        out->tStates.push_back(entryAt(static_cast<int64_t>(sizeof head) +
                                       int64_t(i) * static_cast<int64_t>(sizeof(NPC_S_PVM_DEV_STATE_ENTRY))));
      return 1;
    }
    case DEV_STATE_NOTIFY:
      if (bodyLen < static_cast<int64_t>(sizeof(NPC_S_PVM_DEV_STATE_ENTRY))) return 0;
      out->tStates.push_back(entryAt(0));
      return 1;
    case CONN_SRV_INFO_NOTIFY:
      // A notice shorter than the info structure is rejected as malformed.
      if (bodyLen < static_cast<int64_t>(sizeof out->tSrvInfo)) return 0;
      memcpy(&out->tSrvInfo, v.pBody, sizeof out->tSrvInfo);
      return 1;
    default:
      return -1;
  }
}

// --- Shared ---------------------------------------------------------------------------------------------

void NPC_F_MPI_MON_CLT_PR_SetLastError(NPC_H_MPI_MON_CLIENT client, int code, const char* en, const char* zh) {
  // The second text is used only for a known client with language 0 and a nonnull zh; every other
  // case takes en.
  const char* text = (!english(client) && zh) ? zh : en;
  NPC_F_ERROR_LEI_SetLastErrorInfo(code, text);
  NPC_F_LOG_SR_WriteLogF("[%d]%s", code, text ? text : "");
}

// --- Seam ---------------------------------------------------------------------------------------------------

void NPC_F_MPI_MON_CLT_SetBusCalls(const NPC_S_MPI_MON_CLT_BUS_CALLS* calls) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  // Defaults are restored first, so a null table or a null entry means the default call.
  g_busCalls = kDefaultBusCalls;
  if (calls) {
    if (calls->pfnQueryServerConnState) g_busCalls.pfnQueryServerConnState = calls->pfnQueryServerConnState;
    if (calls->pfnGetAuthSrvAddr) g_busCalls.pfnGetAuthSrvAddr = calls->pfnGetAuthSrvAddr;
    if (calls->pfnWaitLoginServerState) g_busCalls.pfnWaitLoginServerState = calls->pfnWaitLoginServerState;
  }
}

void NPC_F_MPI_MON_CLT_SetBusSrvOrderLink(const NPC_S_NXTP_SRV_ORDER_LINK* link) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  // A null link clears the stored link.
  g_srvOrderLink = link ? *link : NPC_S_NXTP_SRV_ORDER_LINK{nullptr, nullptr};
}

NPC_S_MPI_MON_CLT_BUS_CALLS NPC_F_MPI_MON_CLT_GetBusCalls() { return busCalls(); }

// Zero or negative values become 100 ms.
void NPC_F_MPI_MON_CLT_SetAuthAddrRetryMs(int ms) { g_authRetryMs.store(ms > 0 ? ms : 100); }

// --- Environment ---------------------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_InitClientEnv(void*, void*) { return NPC_F_MPI_MON_CLT_InitClientLog(1); }

int NPC_F_MPI_MON_CLT_InitClientLog(int receiveLog) {
  std::lock_guard<std::mutex> g(g_envLock);
  // A second call only switches log receiving; example: init with 1, then a call with 0 detaches
  // the queue but keeps the environment, and both return 1.
  if (pClientEnvData) {
    ClientEnv* env = pClientEnvData;
    const int want = receiveLog ? 1 : 0;
    if (env->bLogRecv.load() != want) {
      NPC_F_LOG_SR_SetRecvLogQueue(want ? env->hLogQueue : nullptr);
      env->bLogRecv.store(want);
    }
    return 1;
  }
  // First initialisation turns off showing logs and writing them to a file.
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  auto* env = new (std::nothrow) ClientEnv;
  if (!env) return 0;
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&env->hLogQueue, NPC_D_MPI_MON_CLT_LOG_QUEUE_SIZE)) {
    delete env;
    return 0;
  }
  env->tNetStateTime.store(NPC_F_SYS_GetWallTime());
  g_netStateMirror.store(env->iNetState.load());
  // A failed file environment undoes the queue and the environment record.
  if (!NPC_F_MPI_MON_MNLD_DM_InitOpFileEnv()) {
    NPC_F_TOOLS_QUEUE_FreeQueue(&env->hLogQueue);
    delete env;
    return 0;
  }
  if (receiveLog) {
    NPC_F_LOG_SR_SetRecvLogQueue(env->hLogQueue);
    env->bLogRecv.store(1);
  }
  // Published last, under g_envLock, so other callers see only a complete environment.
  pClientEnvData = env;
  return 1;
}

namespace {

// The environment's teardown; the caller holds g_envLock.
void uninitEnvLocked() {
  ClientEnv* env = pClientEnvData;
  if (!env) return;
  // The current client runs on the environment: stop it before the environment goes.
  {
    std::lock_guard<std::mutex> lk(env->tClientLock);
    // destroyClient ignores a null client; the hold count is reset together with the pointer.
    destroyClient(env->pCurClient);
    env->pCurClient = nullptr;
    env->iRtsHolds = 0;
  }
  // The log sink is detached before its queue is freed, so logging never writes into a freed
  // queue.
  if (env->bLogRecv.load()) NPC_F_LOG_SR_SetRecvLogQueue(nullptr);
  NPC_F_TOOLS_QUEUE_FreeQueue(&env->hLogQueue);
  NPC_F_MPI_MON_MNLD_DM_UninitOpFileEnv();
  // Cleared before the delete, both under g_envLock held by the caller.
  pClientEnvData = nullptr;
  delete env;
}

}  // namespace

void NPC_F_MPI_MON_CLT_UninitClientEnv() {
  std::lock_guard<std::mutex> g(g_envLock);
  uninitEnvLocked();
}

// The type is kept for clients created later and applied to the current bus; the result is 0 only
// without an environment or when the bus refuses it, so with no client it is 1.
int NPC_F_MPI_MON_CLT_SetEncrypt(int type) {
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  if (!env) {
    NPC_F_LOG_SR_WriteLog("Set Encrypt Fail! pClientEnvData is NULL", 2);
    return 0;
  }
  env->iEncryptType.store(type);
  NPC_F_LOG_SR_WriteLogF("Set Encrypt type [%d]", type);
  std::lock_guard<std::mutex> lk(env->tClientLock);
  if (env->pCurClient && NPC_F_NXTP_SYN_SetEncryptType(env->pCurClient->hBus, type) == 0) return 0;
  return 1;
}

void NPC_F_MPI_MON_CLT_SetNetState(int state, int idleP2pTimeout, int netActionMsgTime) {
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  // A call with the current state does nothing, not even applying the timeouts below.
  if (!env || env->iNetState.load() == state) return;
  env->iNetState.store(state);
  g_netStateMirror.store(state);
  env->tNetStateTime.store(NPC_F_SYS_GetWallTime());
  NPC_F_LOG_SR_WriteLog(state ? "Network Connect." : "Network Disconnect.", 2);
  std::lock_guard<std::mutex> lk(env->tClientLock);
  if (!env->pCurClient) return;
  // The timeouts reach the bus only when positive and a client exists.
  if (idleP2pTimeout > 0) NPC_F_NXTP_SYN_SetIdleDevP2pConnTimeout(env->pCurClient->hBus, idleP2pTimeout);
  if (netActionMsgTime > 0) NPC_F_NXTP_SYN_SetNetActionMsgTime(env->pCurClient->hBus, netActionMsgTime);
}

void NPC_F_MPI_MON_CLT_SetClientFlag(int flag) {
  std::lock_guard<std::mutex> g(g_envLock);
  if (pClientEnvData) pClientEnvData->iClientFlag.store(flag);
}

void NPC_F_MPI_MON_CLT_SetConnectSpecServer(int flag) {
  std::lock_guard<std::mutex> g(g_envLock);
  if (pClientEnvData) pClientEnvData->iConnectSpecServer.store(flag);
}

int NPC_F_MPI_MON_CLT_GetClientFlag() {
  std::lock_guard<std::mutex> g(g_envLock);
  // Without an environment the flag reads as 0.
  return pClientEnvData ? pClientEnvData->iClientFlag.load() : 0;
}

int NPC_F_MPI_MON_CLT_GetConnectSpecServer() {
  std::lock_guard<std::mutex> g(g_envLock);
  return pClientEnvData ? pClientEnvData->iConnectSpecServer.load() : 0;
}

// Takes no lock, so the client's own threads can read it while a teardown under g_envLock joins
// them.
int NPC_F_MPI_MON_CLT_PR_PeekNetState() { return g_netStateMirror.load(); }

int NPC_F_MPI_MON_CLT_GetNetState() {
  std::lock_guard<std::mutex> g(g_envLock);
  return pClientEnvData ? pClientEnvData->iNetState.load() : 0;
}

// The queue handle is read under g_envLock, and the wait up to waitMs happens outside it.
int NPC_F_MPI_MON_CLT_GetLogData(int len, int* level, char* text, int waitMs) {
  void* q;
  {
    std::lock_guard<std::mutex> g(g_envLock);
    if (!pClientEnvData) return 0;
    q = pClientEnvData->hLogQueue;
  }
  // The queue lives as long as the environment; a caller must not uninitialise it meanwhile.
  NPC_S_LOG_RECORD rec;
  int n = static_cast<int>(sizeof rec);
  // Only a record of exactly the record size counts; anything else returns 0.
  if (!NPC_F_TOOLS_QUEUE_GetData(q, &rec, &n, waitMs) || n != static_cast<int>(sizeof rec)) return 0;
  if (level) *level = rec.iLevel;
  rec.sText[sizeof rec.sText - 1] = 0;
  // The text is cut to len - 1 bytes; level and text are each optional.
  if (text && len > 0) copyText(text, static_cast<size_t>(len), rec.sText);
  return 1;
}

void* NPC_F_MPI_MON_CLT_GetLogNotifyEvent() {
  std::lock_guard<std::mutex> g(g_envLock);
  return pClientEnvData ? NPC_F_TOOLS_QUEUE_GetReadEventHandle(pClientEnvData->hLogQueue) : nullptr;
}

// The first argument is ignored; without an environment the result is 0.
int NPC_F_MPI_MON_CLT_SetLogQueueSize(int, int n) {
  std::lock_guard<std::mutex> g(g_envLock);
  return pClientEnvData ? NPC_F_TOOLS_QUEUE_SetMaxStoreDataNum(pClientEnvData->hLogQueue, n) : 0;
}

void NPC_F_MPI_MON_CLT_SetIfWriteLogToFile(int flag) { NPC_F_LOG_SR_SetIfWriteLogToFile(flag); }
void NPC_F_MPI_MON_CLT_SetLogDir(const char* dir) { NPC_F_LOG_SR_SetLogDir(dir); }
int NPC_F_MPI_MON_CLT_StartLogNetServer(unsigned short port) { return NPC_F_LOG_SR_StartLogService(port); }
void NPC_F_MPI_MON_CLT_StopLogNetServer() { NPC_F_LOG_SR_StopLogService(); }

namespace {
std::atomic<int> g_logNetOnCreate{1};
}  // namespace

void NPC_F_MPI_MON_CLT_SetLogNetServerOnCreate(int on) {
  g_logNetOnCreate.store(on ? 1 : 0);
  // Switching off also stops a running log service; switching on starts nothing here.
  if (!on) NPC_F_LOG_SR_StopLogService();
}
int NPC_F_MPI_MON_CLT_GetLogNetServerOnCreate() { return g_logNetOnCreate.load(); }
int NPC_F_MPI_MON_CLT_StartLogUpServer(const char* name, const char* ident, const char* srvAddr,
                                       unsigned short srvPort) {
  return NPC_F_LOG_SR_StartLogUpClient(name, ident, srvAddr, srvPort);
}
void NPC_F_MPI_MON_CLT_StopLogUpServer() { NPC_F_LOG_SR_StopLogUpClient(); }

int NPC_F_MPI_MON_CLT_GetLastError(NPC_H_MPI_MON_CLIENT, int len, char* text) {
  // The client argument is ignored; the last error is the same whatever client is passed.
  return NPC_F_MPI_MON_CLT_GetLastErrorEx(len, text);
}

int NPC_F_MPI_MON_CLT_GetLastErrorEx(int len, char* text) {
  int code = 0;
  // -1 when no error is recorded or its code is 0; otherwise the code, with its text in text.
  if (!NPC_F_ERROR_LEI_GetLastErrorInfo(&code, text, len) || code == 0) return -1;
  return code;
}

const char* NPC_F_MPI_MON_CLT_VERSION() { return NPC_D_MPI_MON_CLT_VERSION; }

// --- Monitor client ------------------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_StartClient(const char* addr, unsigned short port) {
  // Server mode, no intercom, transport version 1.
  return startClient(addr, port, NPC_D_MPI_MON_CLT_SERVER_MODE, 0, 1);
}

int NPC_F_MPI_MON_CLT_StartClientEx(const char* addr, unsigned short port, int saveMode, int intercomMode,
                                    uint32_t transportVersion) {
  return startClient(addr, port, saveMode, intercomMode, transportVersion);
}

// Reuses the current client when the spec-server flag is set or the address and port match,
// updating only its save mode; otherwise replaces it.
NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_CLT_CreateClient(const char* addr, unsigned short port, int saveMode,
                                                    int intercomMode, uint32_t transportVersion) {
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  if (!env) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Client env not init", nullptr);
    return nullptr;
  }
  if (!addr) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 1, "Srv addr is null", nullptr);
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(env->tClientLock);
  NPC_H_MPI_MON_CLIENT cur = env->pCurClient;
  // Example: current client "a":1 and a call for "b":1 with the flag 0 leads to the replacement
  // below.
  if (cur && (env->iConnectSpecServer.load() || (strcmp(cur->sSrvAddr, addr) == 0 && cur->usSrvPort == port))) {
    cur->iSaveMode.store(saveMode);
    return cur;
  }
  if (cur) {
    NPC_F_LOG_SR_WriteLog("Delete Monitor Client!", 2);
    // The old client is destroyed and its real-time stream holds dropped before the new one is
    // built.
    destroyClient(cur);
    env->pCurClient = nullptr;
    env->iRtsHolds = 0;
  }
  (void)transportVersion;  // a replacing client always speaks transport version 1
  NPC_F_LOG_SR_WriteLog("Create Monitor Client!", 2);
  NPC_H_MPI_MON_CLIENT c = createMonClient(addr, port, saveMode, intercomMode, 1, env->iConnectSpecServer.load(),
                                           env->iEncryptType.load());
  if (c) c->iSaveMode.store(saveMode);
  // A failed creation leaves no current client.
  env->pCurClient = c;
  return c;
}

NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_CLT_GetCurrentClient() {
  std::lock_guard<std::mutex> g(g_envLock);
  if (!pClientEnvData) return nullptr;
  std::lock_guard<std::mutex> lk(pClientEnvData->tClientLock);
  // The handle is returned after both locks are released; a later StopClient or replacing
  // CreateClient deletes it.
  return pClientEnvData->pCurClient;
}

void NPC_F_MPI_MON_CLT_StopClient() {
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  if (!env) return;
  std::lock_guard<std::mutex> lk(env->tClientLock);
  destroyClient(env->pCurClient);
  env->pCurClient = nullptr;
  // Drops every real-time stream hold along with the client.
  env->iRtsHolds = 0;
}

void NPC_F_MPI_MON_CLT_DestroyClient(NPC_H_MPI_MON_CLIENT) {}

int NPC_F_MPI_MON_CLT_ConnectServer(NPC_H_MPI_MON_CLIENT c, int timeoutMs) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "NPC_F_MPI_MON_CLT_ConnectServer Param Error: in_hMonClient",
                                      nullptr);
    return 0;
  }
  // 1. Close an earlier connection.
  closeSrvConn(c);
  c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_CONNECTING);
  NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_CLT_ConnectServer Start......");
  const bool server = c->iSaveMode.load() == NPC_D_MPI_MON_CLT_SERVER_MODE;
  char addr[128];
  unsigned short port;
  bool ok = true;
  // 2. The target.
  {
    // The target is copied under tLock; the rest of the call uses the copies.
    std::lock_guard<std::mutex> lk(c->tLock);
    copyText(addr, sizeof addr, c->sConnAddr);
    port = c->usConnPort;
  }
  if (server) {
    char authAddr[128] = "";
    unsigned short authPort = 0;
    {
      std::lock_guard<std::mutex> lk(c->tLock);
      copyText(authAddr, sizeof authAddr, c->tSaveConfig.sAuthSrvAddr);
      authPort = c->tSaveConfig.usAuthSrvPort;
    }
    // A saved authentication server is used directly, without asking the bus.
    if (authAddr[0] && authPort) {
      NPC_F_LOG_SR_ShowInfoF("NPC_F_MPI_MON_CLT_ConnectServer Start!,%s,%d", authAddr, authPort);
    } else {
      const NPC_S_MPI_MON_CLT_BUS_CALLS calls = busCalls();
      bool got = false;
      // Up to 100 attempts with a pause between them but none after the last.
      for (int i = 0; i < 100 && !got; ++i) {
        // The bus writes the address into 16 bytes, which are terminated before copying.
        char buf[16] = "";
        unsigned short p = 0;
        if (calls.pfnGetAuthSrvAddr(c->hBus, buf, sizeof buf, &p) && buf[0] && p) {
          buf[sizeof buf - 1] = 0;
          copyText(authAddr, sizeof authAddr, buf);
          authPort = p;
          got = true;
        } else if (i + 1 < 100) {
          std::this_thread::sleep_for(std::chrono::milliseconds(g_authRetryMs.load()));
        }
      }
      if (!got) {
        NPC_F_MPI_MON_CLT_PR_SetLastError(c, 2, "Get auth server addr fail.", "获取认证服务器IP地址失败.");
        ok = false;
      } else {
        NPC_F_LOG_SR_ShowInfoF("获取认证服务器IP地址成功!,%s,%d", authAddr, authPort);
      }
    }
    // On success the authentication server becomes the target and is kept as sConnAddr for later
    // calls.
    if (ok) {
      copyText(addr, sizeof addr, authAddr);
      port = authPort;
      std::lock_guard<std::mutex> lk(c->tLock);
      copyText(c->sConnAddr, sizeof c->sConnAddr, authAddr);
      c->usConnPort = authPort;
    }
  }
  // 3. The connection.
  if (ok) {
    // Pushed data arrives through NPC_F_MPI_MON_CLT_PR_SrvPushCallback with the client as user.
    NPC_H_VP_COM conn = NPC_F_VP_COM_StartServer(c, addr, port, NPC_F_MPI_MON_CLT_PR_SrvPushCallback, c, timeoutMs);
    if (conn) {
      {
        std::lock_guard<std::mutex> lk(c->tSrvConnLock);
        c->hSrvConn = conn;
      }
      // 4. Connected.
      c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_CONNECTED);
      {
        std::lock_guard<std::mutex> lk(c->tCfgLock);
        c->tConfigTable.clear();
      }
      c->iPlayTimeout.store(NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
      // Outside server mode the state goes straight to READY; in server mode it stays CONNECTED
      // here.
      if (!server) c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_READY);
      NPC_F_LOG_SR_ShowInfo(english(c) ? "Connect auth server success!" : "连接认证服务器成功!");
      return 1;
    }
    // 5. The saved authentication server is forgotten so that the next attempt asks the bus.
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 2, "Connect server fail.", "连接服务器失败.");
    // Clearing and writing the saved authentication server makes the next attempt ask the bus
    // again.
    if (server) {
      std::lock_guard<std::mutex> lk(c->tLock);
      memset(c->tSaveConfig.sAuthSrvAddr, 0, sizeof c->tSaveConfig.sAuthSrvAddr);
      c->tSaveConfig.usAuthSrvPort = 0;
      writeConfig(c);
    }
  }
  // 6. Failure.
  closeSrvConn(c);
  c->iLoginNum.store(0);
  c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_NONE);
  return 0;
}

void NPC_F_MPI_MON_CLT_DisconnectServer(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return;
  // The login server is stopped before the connection is closed.
  NPC_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(c);
  closeSrvConn(c);
  c->iLoginNum.store(0);
  c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_NONE);
}

// --- Settings -----------------------------------------------------------------------------------------------

void NPC_F_MPI_MON_CLT_SetMsgLanguage(NPC_H_MPI_MON_CLIENT c, int lang) {
  if (c) c->iMsgLanguage.store(lang);
}

void NPC_F_MPI_MON_CLT_SetWaitRespTimeout(NPC_H_MPI_MON_CLIENT c, int ms) {
  // Values below 1 become 20000 ms.
  if (c) c->iWaitRespTimeout.store(ms < 1 ? 20000 : ms);
}

void NPC_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(NPC_H_MPI_MON_CLIENT c, int ms) {
  // Values below 1 become 10000 ms.
  if (c) c->iWaitMediaStreamTimeout.store(ms < 1 ? 10000 : ms);
}

void NPC_F_MPI_MON_RTS_SetWaitMediaStreamTimeout(NPC_H_MPI_MON_CLIENT c, int ms) {
  NPC_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(c, ms);
}

void NPC_F_MPI_MON_RTS_SetPlayTimeout(NPC_H_MPI_MON_CLIENT c, int seconds) {
  // Takes seconds; example: 10 gives 10000 ms, while 4 or 4000 gives the default.
  if (c) c->iPlayTimeout.store(seconds >= 5 && seconds <= 3600 ? seconds * 1000 : NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
}

int NPC_F_MPI_MON_CLT_SetPlayTimeoutMs(NPC_H_MPI_MON_CLIENT c, int ms) {
  // Out-of-range values are rejected and leave the current timeout unchanged.
  if (!c || ms < 1 || ms > 3600000) return 0;
  c->iPlayTimeout.store(ms);
  return 1;
}

int NPC_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(NPC_H_MPI_MON_CLIENT c, int seconds) {
  // Accepts 5 to 3600 seconds; anything else returns 0 and keeps the current interval.
  if (!c || seconds < 5 || seconds > 3600) return 0;
  c->iCheckDevStateInterval.store(seconds);
  return 1;
}

void NPC_F_MPI_MON_CLT_SetDebugFlag(NPC_H_MPI_MON_CLIENT c, int flag) {
  if (!c) return;
  c->iDebugFlag.store(flag);
  // Also switches writing of info logs to file, which the log module applies to every client.
  NPC_F_LOG_SR_SetIfShowInfoWriteFile(flag);
}

void NPC_F_MPI_MON_CLT_SetVendorClientFlag(NPC_H_MPI_MON_CLIENT c, const char* flag1, const char* flag2,
                                           const char* customFlag, int value) {
  if (!c) return;
  // Null flags become empty texts through copyText.
  std::lock_guard<std::mutex> lk(c->tLock);
  copyText(c->sVendorFlag1, sizeof c->sVendorFlag1, flag1);
  copyText(c->sVendorFlag2, sizeof c->sVendorFlag2, flag2);
  copyText(c->sCustomFlag, sizeof c->sCustomFlag, customFlag);
  c->iVendorFlagValue = value;
}

int NPC_F_MPI_MON_CLT_GetSettings(NPC_H_MPI_MON_CLIENT c, NPC_S_MPI_MON_CLT_SETTINGS* out) {
  if (!c || !out) return 0;
  // Each field is loaded on its own, so the result is not one consistent snapshot.
  out->iDebugFlag = c->iDebugFlag.load();
  out->iMsgLanguage = c->iMsgLanguage.load();
  out->iWaitRespTimeout = c->iWaitRespTimeout.load();
  out->iWaitMediaStreamTimeout = c->iWaitMediaStreamTimeout.load();
  out->iCheckDevStateInterval = c->iCheckDevStateInterval.load();
  out->iPlayTimeout = c->iPlayTimeout.load();
  out->iSaveMode = c->iSaveMode.load();
  out->iConnState = c->iConnState.load();
  out->iLoginNum = c->iLoginNum.load();
  return 1;
}

int NPC_F_MPI_MON_CLT_SetLocalUDP(NPC_H_MPI_MON_CLIENT c, int mode, int timeout) {
  // These forwarders return 0 without a client or bus and otherwise return the bus call's result.
  if (!forwardable(c, "NPC_F_MPI_MON_CLT_SetLocalUDP")) return 0;
  return NPC_F_NXTP_SYN_SetLocalUDP(c->hBus, mode, timeout);
}

int NPC_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout(NPC_H_MPI_MON_CLIENT c, int seconds) {
  if (!forwardable(c, "NPC_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout")) return 0;
  return NPC_F_NXTP_SYN_SetIdleDevP2pConnTimeout(c->hBus, seconds);
}

int NPC_F_MPI_MON_CLT_SetIfUdpTransConn(NPC_H_MPI_MON_CLIENT c, int flag) {
  if (!forwardable(c, "NPC_F_MPI_MON_CLT_SetIfUdpTransConn")) return 0;
  return NPC_F_NXTP_SYN_SetUdpTransConn(c->hBus, flag);
}

int NPC_F_MPI_MON_RTS_SetPrivateTrans(NPC_H_MPI_MON_CLIENT c, int value1, int value2) {
  if (!forwardable(c, "NPC_F_MPI_MON_RTS_SetPrivateTrans")) return 0;
  return NPC_F_NXTP_SYN_SetPrivateTrans(c->hBus, value1, value2);
}

int NPC_F_MPI_MON_CLT_GetStorageSrvAddr(NPC_H_MPI_MON_CLIENT c, unsigned char* buf, int bufLen) {
  if (!forwardable(c, "NPC_F_MPI_MON_CLT_GetStorageSrvAddr")) return 0;
  return NPC_F_NXTP_SYN_GetStorageSrvAddr(c->hBus, buf, bufLen);
}

int NPC_F_MPI_MON_CLT_QueryP2pServerConnState(NPC_H_MPI_MON_CLIENT c) {
  if (!forwardable(c, "NPC_F_MPI_MON_CLT_QueryP2pServerConnState")) return 0;
  // Goes through the seam, so a replaced pfnQueryServerConnState answers here too.
  return busCalls().pfnQueryServerConnState(c->hBus);
}

int NPC_F_MPI_MON_RTS_QueryP2pServerConnState(NPC_H_MPI_MON_CLIENT c) {
  if (!forwardable(c, "NPC_F_MPI_MON_RTS_QueryP2pServerConnState")) return 0;
  return busCalls().pfnQueryServerConnState(c->hBus);
}

int NPC_F_MPI_MON_RTS_SendTransDataToDevice(NPC_H_MPI_MON_CLIENT c, const char* devId, int value,
                                            const unsigned char* data, int len, char** outBuf, int* outLen,
                                            int timeoutMs) {
  // A null client or one without a bus is reported as error 1 and returns 0.
  if (!c || !c->hBus) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, "UST Disconnect.", nullptr);
    return 0;
  }
  return NPC_F_NXTP_SYN_TransDataToDev(c->hBus, devId, value, data, len, outBuf, outLen, timeoutMs);
}

int NPC_F_MPI_MON_CLT_GetClientState(void* x) { return x ? 3 : 0; }

int NPC_F_MPI_MON_CLT_GetClientDiscause(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return 0;
  // The cause is reported only in the DISCONNECTED state; any other state gives 0.
  return c->iConnState.load() == NPC_D_MPI_MON_CLT_STATE_DISCONNECTED ? c->iDiscause.load() : 0;
}

int NPC_F_MPI_MON_CLT_GetClientConfigTable(NPC_H_MPI_MON_CLIENT c, int* count,
                                           NPC_S_MPI_MON_CLIENT_CONFIG_DATA** items) {
  // The copy is made under tCfgLock; an empty table returns 1 with count 0 and items null.
  if (!c || !count || !items) return 0;
  std::lock_guard<std::mutex> lk(c->tCfgLock);
  *count = static_cast<int>(c->tConfigTable.size());
  *items = nullptr;
  if (*count > 0) {
    *items = static_cast<NPC_S_MPI_MON_CLIENT_CONFIG_DATA*>(malloc(c->tConfigTable.size() * sizeof **items));
    if (!*items) {
      *count = 0;
      NPC_F_MPI_MON_CLT_PR_SetLastError(c, 4, "Alloc memory fail.", nullptr);
      return 0;
    }
    memcpy(*items, c->tConfigTable.data(), c->tConfigTable.size() * sizeof **items);
  }
  NPC_F_LOG_SR_ShowInfo("Get the client configuration parameters success!");
  return 1;
}

void NPC_F_MPI_MON_CLT_ReleaseClientConfigTable(NPC_S_MPI_MON_CLIENT_CONFIG_DATA* items) { free(items); }

int NPC_F_MPI_MON_CLT_CfgParam_GetParam(NPC_H_MPI_MON_CLIENT c, int key, int* type, int* intValue,
                                        double* floatValue, char* text, int textLen) {
  if (!c) return 0;
  std::lock_guard<std::mutex> lk(c->tCfgLock);
  // The first entry with the key wins; only the output matching its value type is written, and 1
  // is returned for any type.
  for (const NPC_S_MPI_MON_CLIENT_CONFIG_DATA& e : c->tConfigTable) {
    if (e.iKey != key) continue;
    if (type) *type = e.iValueType;
    if (e.iValueType == 0 && intValue) *intValue = e.iIntValue;
    if (e.iValueType == 1 && floatValue) *floatValue = e.dFloatValue;
    if (e.iValueType == 2 && text && textLen > 0) {
      char t[64];
      // The field goes through a 64-byte buffer, so at most 63 bytes arrive, and then at most
      // textLen - 1.
      copyField(t, e.sTextValue, sizeof e.sTextValue);
      copyText(text, static_cast<size_t>(textLen), t);
    }
    return 1;
  }
  return 0;
}

int NPC_F_MPI_MON_CLT_SetClientConfigTable(NPC_H_MPI_MON_CLIENT c, const NPC_S_MPI_MON_CLIENT_CONFIG_DATA* items,
                                           int count) {
  // A zero count clears the table; a negative count, or a null array with a positive count,
  // returns 0.
  if (!c || count < 0 || (count > 0 && !items)) return 0;
  {
    std::lock_guard<std::mutex> lk(c->tCfgLock);
    c->tConfigTable.assign(items, items + count);
    for (NPC_S_MPI_MON_CLIENT_CONFIG_DATA& e : c->tConfigTable) {
      // Names keep at most 11 characters; texts are cut to their fields.
      e.sName[11] = 0;
      e.sTextValue[sizeof e.sTextValue - 1] = 0;
    }
  }
  // Called after tCfgLock is released: it reads through CfgParam_GetParam, which takes the same
  // non-recursive mutex.
  applyPlayTimeoutEntry(c);
  return 1;
}

int NPC_F_MPI_MON_CLT_SetCustomVendorTable(NPC_H_MPI_MON_CLIENT c, const NPC_S_MPI_MON_CUSTOM_VENDOR_DATA* items,
                                           int count) {
  if (!c || count < 0 || (count > 0 && !items)) return 0;
  std::lock_guard<std::mutex> lk(c->tCfgLock);
  // Replaces the whole vendor table under tCfgLock.
  c->tCustomVendors.assign(items, items + count);
  return 1;
}

NPC_H_NXTP_SYN NPC_F_MPI_MON_CLT_GetBus(NPC_H_MPI_MON_CLIENT c) { return c ? c->hBus : nullptr; }

int NPC_F_MPI_MON_CLT_GetSaveConfig(NPC_H_MPI_MON_CLIENT c, NPC_S_MPI_MON_CLT_SAVE_CONFIG* out) {
  if (!c || !out) return 0;
  // Returns a copy taken under tLock, the lock the bus notices and ConnectServer write the record
  // under.
  std::lock_guard<std::mutex> lk(c->tLock);
  *out = c->tSaveConfig;
  return 1;
}

int NPC_F_MPI_MON_CLT_SetDevParamList(NPC_H_MPI_MON_CLIENT c, const NPC_S_SMP_COM_BODY_MONA_DEV_PARAM* items,
                                      int count) {
  if (!c || count < 0 || (count > 0 && !items)) return 0;
  // Replaces the list timerStep reads, under the same lock, with the id and connect parameter of
  // each item terminated.
  std::lock_guard<std::mutex> lk(c->tUserDevListLock);
  c->tDevParams.clear();
  for (int i = 0; i < count; ++i) {
    NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM it;
    it.tParam = items[i];
    it.tParam.sDevId[sizeof it.tParam.sDevId - 1] = 0;
    it.tParam.sConnParam[sizeof it.tParam.sConnParam - 1] = 0;
    c->tDevParams.push_back(it);
  }
  return 1;
}

int NPC_F_MPI_MON_CLT_GetDevParamState(NPC_H_MPI_MON_CLIENT c, const char* devId) {
  // -1 for a null argument or an id not in the list.
  if (!c || !devId) return -1;
  std::lock_guard<std::mutex> lk(c->tUserDevListLock);
  for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams)
    if (strncmp(it.tParam.sDevId, devId, sizeof it.tParam.sDevId) == 0) return it.iDevState;
  return -1;
}

NPC_H_MPI_MON_SEARCH NPC_F_MPI_MON_CLT_StartSearchDevEx(NPC_H_MPI_MON_CLIENT c, int autoRefresh,
                                                        int refreshInterval) {
  if (!c) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient", nullptr);
    return nullptr;
  }
  char flag[64];
  // A search needs the bus to report a server flag; the search itself is started without the
  // client.
  if (!NPC_F_NXTP_SYN_GetServerFlag(c->hBus, flag, sizeof flag)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_StartSearchDevEx NPC_F_NXTP_SYN_GetServerFlag fail.", 2);
    return nullptr;
  }
  return NPC_F_MPI_MON_CLT_StartSearchDev(autoRefresh, refreshInterval);
}

// --- Real-time stream client -----------------------------------------------------------------------------------

namespace {

// Every step takes and releases g_envLock on its own, which is why the client is checked again
// under the lock at the end.
NPC_H_MPI_MON_CLIENT rtsCreate(const char* fn, bool initLog, const char* addr, unsigned short port, int specServer,
                               int receiveLog, int saveMode, int intercomMode, uint32_t transportVersion) {
  const int inited = initLog ? NPC_F_MPI_MON_CLT_InitClientLog(receiveLog) : NPC_F_MPI_MON_CLT_InitClientEnv(nullptr, nullptr);
  if (!inited) {
    NPC_F_LOG_SR_WriteLogF("%s NPC_F_MPI_MON_CLT_InitClientLog Fail!", fn);
    return nullptr;
  }
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(specServer);
  // Returns 1 when any client is current; CreateClient then decides whether to reuse it or replace
  // it.
  if (!NPC_F_MPI_MON_CLT_StartClientEx(addr, port, saveMode, intercomMode, transportVersion)) {
    NPC_F_LOG_SR_WriteLogF("%s NPC_F_MPI_MON_CLT_StartClientEx Fail!", fn);
    return nullptr;
  }
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient(addr, port, saveMode, intercomMode, transportVersion);
  if (!c) {
    NPC_F_LOG_SR_WriteLogF("%s NPC_F_MPI_MON_CLT_CreateClient Fail!", fn);
    return nullptr;
  }
  // Connects with a 10 s limit and without g_envLock held.
  const bool connected = NPC_F_MPI_MON_CLT_ConnectServer(c, 10000) != 0;
  if (!connected) NPC_F_LOG_SR_WriteLogF("%s NPC_F_MPI_MON_CLT_ConnectServer Fail!", fn);
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  if (!env) return nullptr;
  bool held = false;
  {
    std::lock_guard<std::mutex> lk(env->tClientLock);
    if (env->pCurClient != c) return nullptr;  // replaced or stopped meanwhile by another caller
    if (connected) {
      // Each successful creation adds a hold that NPC_F_MPI_MON_RTS_DestroyClient removes.
      ++env->iRtsHolds;
      return c;
    }
    // Read under tClientLock; the teardown below runs with g_envLock still held.
    held = env->iRtsHolds > 0;
  }
  // The environment goes with its client (the teardown stops the client first), unless an earlier
  // creation still holds this client: its handle stays valid.
  if (!held) uninitEnvLocked();
  return nullptr;
}

}  // namespace

NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_RTS_CreateClientLog(const char* addr, unsigned short port, int specServer,
                                                       int receiveLog, int intercomMode, uint32_t transportVersion) {
  // Real-time stream clients use the local save mode, so no configuration file is read.
  return rtsCreate("NPC_F_MPI_MON_RTS_CreateClientLog", true, addr, port, specServer, receiveLog,
                   NPC_D_MPI_MON_CLT_LOCAL_MODE, intercomMode, transportVersion);
}

NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_RTS_CreateClient(const char* addr, unsigned short port) {
  // No specified server, log receiving on, no intercom, transport version 1.
  return NPC_F_MPI_MON_RTS_CreateClientLog(addr, port, 0, 1, 0, 1);
}

NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_RTS_CreateClientEx(const char* addr, unsigned short port) {
  // InitClientEnv also receives logs, so this behaves like CreateClient except for the name in its
  // logs.
  return rtsCreate("NPC_F_MPI_MON_RTS_CreateClientEx", false, addr, port, 0, 1, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
}

void NPC_F_MPI_MON_RTS_DestroyClient(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return;
  // Checked and torn down under one hold of the environment lock, so a handle destroyed twice, or
  // one whose client was replaced or stopped, is never dereferenced.
  std::lock_guard<std::mutex> g(g_envLock);
  ClientEnv* env = pClientEnvData;
  if (!env) return;
  {
    std::lock_guard<std::mutex> lk(env->tClientLock);
    // Only the current client is accepted; any other handle is logged and ignored.
    if (env->pCurClient != c) {
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_RTS_DestroyClient in_hMonClient error.", 2);
      return;
    }
    // Example: two creations give 2 holds; the first destroy lowers it to 1, the second tears
    // everything down.
    if (env->iRtsHolds > 1) {
      --env->iRtsHolds;  // another creation still uses this client
      return;
    }
  }
  // A client from CreateClient, with no hold, is also torn down here together with the
  // environment.
  NPC_F_MPI_MON_CLT_DisconnectServer(c);
  uninitEnvLocked();
}

int NPC_F_MPI_MON_RTS_SetEncrypt(int type) {
  // Makes sure an environment exists first, which also turns on log receiving.
  NPC_F_MPI_MON_CLT_InitClientEnv(nullptr, nullptr);
  if (NPC_F_MPI_MON_CLT_SetEncrypt(type) == 1) return 1;
  NPC_F_LOG_SR_WriteLog("Set Encrypt Fail!", 2);
  return 0;
}
