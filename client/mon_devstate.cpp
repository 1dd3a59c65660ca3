// Device states of the monitor client (see mon_devstate.h): applying states to the lists and
// the tree, the direct checks and the device-state-check thread's prober.
#include "client/mon_devstate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bus/vcp.h"
#include "client/mnld_user.h"
#include "client/mon_client_data.h"
#include "net/sys_socket.h"
#include "net/syscall.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/text.h"

namespace {

using Client = NPC_H_MPI_MON_CLIENT;

// Failure is only logged; the node's new state stays applied in the tree even when no message
// reaches the queue.
void queueNodeMsg(Client c, const NPC_S_MPI_MON_DEV_NODE& n) {
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  // Zeroing first leaves every byte after the flag and node at zero, whatever the message body's
  // size.
  memset(&m, 0, sizeof m);
  m.iMsgType = NPC_D_MPI_MON_CLT_MSG_NODE;
  const int32_t flag = 1;
  memcpy(m.ucBody, &flag, 4);
  memcpy(m.ucBody + 4, &n, sizeof n);
  if (!NPC_F_TOOLS_QUEUE_SetData(c->hMsgQueue, &m, sizeof m, 0))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_PutPushMsg NPC_F_TOOLS_QUEUE_SetData fail.", 2);
}

// The nodes of type 1 to 3 that show one of the devices take the state; message 4 for each
// node that changed.
int setNodes(Client c, const std::vector<std::string>& devIds, int state) {
  // Any nonzero state counts as on line, so a state of 5 matches a node already at 1 and changes
  // nothing.
  const uint8_t s = state ? 1 : 0;
  std::vector<NPC_S_MPI_MON_DEV_NODE> changed;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    for (NPC_S_MPI_MON_DEV_NODE& n : c->tAccount.tNodes) {
      // Nodes already at the target state are skipped, so the count and the messages cover only
      // real changes.
      if (n.iNodeType < 1 || n.iNodeType > 3 || n.ucDevState == s) continue;
      // The identifier field may be full with no terminator; strnlen keeps the read inside it.
      const std::string id(n.sDevId, strnlen(n.sDevId, sizeof n.sDevId));
      if (id.empty()) continue;
      for (const std::string& d : devIds)
        if (d == id) {
          n.ucDevState = s;
          changed.push_back(n);
          break;
        }
    }
    // The dirty flag and its tick are what SaveChangedTree waits on before it writes the node
    // file.
    if (!changed.empty()) {
      c->tAccount.bTreeDirty = true;
      c->tAccount.qwTreeChangedTick = NPC_F_SYS_GetTickCount64();
    }
  }
  // Messages are queued after tDevListLock is released, so the queue call never runs under the
  // list mutex.
  for (const NPC_S_MPI_MON_DEV_NODE& n : changed) queueNodeMsg(c, n);
  return static_cast<int>(changed.size());
}

// The address and port of a direct device's connect parameters; false when it has none.
bool directTarget(const NPC_S_SMP_COM_BODY_MONA_DEV_PARAM& p, char (&addr)[128], int* port) {
  if (p.iConnMode != 0) return false;
  // One byte more than the field, so a connect parameter that fills sConnParam still gets a
  // terminator before parsing.
  char cp[sizeof p.sConnParam + 1];
  NPC_F_TEXT_CopyRaw(cp, sizeof cp, p.sConnParam, sizeof p.sConnParam);
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  addr[0] = 0;
  *port = 0;
  if (!NPC_F_MPI_MON_VCP_ParseConnParam(cp, &set) ||
      !NPC_F_MPI_MON_VCP_GetParamText(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_IP, addr, sizeof addr) ||
      !NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_DEV_PORT, port))
    return false;
  // A parsed port of 0 or 70000, or an empty address, still yields false.
  return addr[0] && *port > 0 && *port <= 65535;
}

// ---- The prober -------------------------------------------------------------------------------

struct Probe {
  NPC_S_MPI_MON_CLT_DEV_CHECK tRec;
  std::string sKey;
  int iFd;
  int64_t qwStart;
};

struct Finished {
  int iState;
  int64_t qwTick;
};

std::string keyOf(const NPC_S_MPI_MON_CLT_DEV_CHECK& r) {
  char addr[129];
  NPC_F_TEXT_CopyRaw(addr, sizeof addr, r.sDevAddr, sizeof r.sDevAddr);
  return std::string(addr) + ":" + std::to_string(r.usDevPort);
}

// The record is taken by value, so setting its state leaves the caller's copy untouched.
void answer(Client c, NPC_S_MPI_MON_CLT_DEV_CHECK rec, int state) {
  rec.usDevState = static_cast<uint16_t>(state ? 1 : 0);
  if (!NPC_F_TOOLS_QUEUE_SetData(c->hDevCheckResultQueue, &rec, sizeof rec, 0))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_DevStateCheck NPC_F_TOOLS_QUEUE_SetData fail.", 2);
}

void clockHook(void* user) { NPC_F_MPI_MON_CLT_PR_WakeDevCheck(static_cast<Client>(user)); }

}  // namespace

int NPC_F_MPI_MON_CLT_PR_SetDevState(NPC_H_MPI_MON_CLIENT c, const char* devId, size_t devIdSize, int state) {
  if (!c || !devId) return 0;
  // At most 31 bytes are read: a devIdSize of 64 reads up to 31, a devIdSize of 10 up to 10.
  const std::string id(devId, strnlen(devId, devIdSize < 32 ? devIdSize : 31));
  if (id.empty()) return 0;
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams)
      if (std::string(it.tParam.sDevId, strnlen(it.tParam.sDevId, sizeof it.tParam.sDevId)) == id)
        it.iDevState = state ? 1 : 0;
  }
  // tUserDevListLock is already released here, so the two list mutexes are never held together;
  // the return counts nodes only, not parameter entries.
  return setNodes(c, {id}, state);
}

int NPC_F_MPI_MON_CLT_PR_SetDirectDevState(NPC_H_MPI_MON_CLIENT c, const char* addr, int port, int state) {
  if (!c || !addr) return 0;
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams) {
      char a[128];
      int p = 0;
      // The address must match the connect parameter's text exactly, and only entries that pass
      // directTarget are considered.
      if (!directTarget(it.tParam, a, &p) || p != port || strcmp(a, addr) != 0) continue;
      it.iDevState = state ? 1 : 0;
      ids.emplace_back(it.tParam.sDevId, strnlen(it.tParam.sDevId, sizeof it.tParam.sDevId));
    }
  }
  return ids.empty() ? 0 : setNodes(c, ids, state);
}

int NPC_F_MPI_MON_CLT_PR_QueueDirectChecks(NPC_H_MPI_MON_CLIENT c) {
  if (!c || !c->hDevCheckRequQueue) return 0;
  std::vector<NPC_S_MPI_MON_CLT_DEV_CHECK> recs;
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams) {
      NPC_S_MPI_MON_CLT_DEV_CHECK r;
      memset(&r, 0, sizeof r);
      int port = 0;
      if (!directTarget(it.tParam, r.sDevAddr, &port)) continue;
      r.usDevPort = static_cast<uint16_t>(port);
      bool seen = false;
      // Two devices at the same address and port give a single request, since the prober answers
      // per address and port.
      for (const auto& o : recs) seen = seen || (o.usDevPort == r.usDevPort && strcmp(o.sDevAddr, r.sDevAddr) == 0);
      if (!seen) recs.push_back(r);
    }
  }
  int n = 0;
  for (const auto& r : recs)
    if (NPC_F_TOOLS_QUEUE_SetData(c->hDevCheckRequQueue, &r, sizeof r, 0)) ++n;
  if (n) NPC_F_MPI_MON_CLT_PR_WakeDevCheck(c);
  return n;
}

void NPC_F_MPI_MON_CLT_PR_SaveChangedTree(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return;
  std::vector<NPC_S_MPI_MON_DEV_NODE> nodes;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    // Writes are batched: after a change at tick 5000, a call at 5600 returns with the flag still
    // set and a call at 6100 writes.
    if (!c->tAccount.bTreeDirty || NPC_F_SYS_GetTickCount64() - c->tAccount.qwTreeChangedTick < 1000) return;
    // The nodes are copied so the file is written outside the mutex; a change after the flag is
    // cleared sets it again for a later write.
    nodes = c->tAccount.tNodes;
    c->tAccount.bTreeDirty = false;
  }
  char uid[33];
  {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    memcpy(uid, c->tAccount.sUserId, sizeof uid);
  }
  // The terminator is forced whatever the copied bytes hold.
  uid[sizeof uid - 1] = 0;
  if (!NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile(uid, nodes))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_SaveDevNodeList fail.", 2);
}

void NPC_F_MPI_MON_CLT_PR_WakeDevCheck(NPC_H_MPI_MON_CLIENT c) {
  if (!c || c->iDevCheckWakeFd < 0) return;
  const uint64_t one = 1;
  // Each write adds 1 to the eventfd counter, which makes its descriptor readable for the prober's
  // poll.
  ssize_t r = ::write(c->iDevCheckWakeFd, &one, sizeof one);
  (void)r;  // a full counter already means "wake"
}

void NPC_F_MPI_MON_CLT_PR_DevCheckLoop(NPC_H_MPI_MON_CLIENT c) {
  std::vector<Probe> probes;
  std::unordered_map<std::string, Finished> finished;
  char* buf = nullptr;
  int cap = 0, len = 0;
  // Under a fake clock an advance wakes the wait, which then re-reads the time.
  const int hook = NPC_F_SYS_CLOCK_AddHook(clockHook, c);
  std::vector<pollfd> fds;
  // Erasing shifts later probes down, which is why every caller walks the probes from the back.
  auto finish = [&](size_t i, int state) {
    answer(c, probes[i].tRec, state);
    finished[probes[i].sKey] = Finished{state ? 1 : 0, NPC_F_SYS_GetTickCount64()};
    NPC_F_SYS_SOCKET_Close(probes[i].iFd);
    probes.erase(probes.begin() + static_cast<long>(i));
  };
  while (c->bDevCheckRun.load()) {
    // 1. New requests: answered from a recent check, joined to a running one, or started.
    while (NPC_F_TOOLS_QUEUE_GetDataEx(c->hDevCheckRequQueue, &buf, &len, &cap, 0) == 1) {
      if (len < static_cast<int>(sizeof(NPC_S_MPI_MON_CLT_DEV_CHECK))) continue;
      Probe p;
      memcpy(&p.tRec, buf, sizeof p.tRec);
      p.tRec.sDevAddr[sizeof p.tRec.sDevAddr - 1] = 0;
      p.sKey = keyOf(p.tRec);
      const int64_t now = NPC_F_SYS_GetTickCount64();
      auto f = finished.find(p.sKey);
      if (f != finished.end() && now - f->second.qwTick < NPC_D_MPI_MON_CLT_DEV_CHECK_KEEP_MS) {
        answer(c, p.tRec, f->second.iState);
        continue;
      }
      bool running = false;
      for (const Probe& q : probes) running = running || q.sKey == p.sKey;
      // A duplicate of a running probe gets no answer of its own; the running probe's answer
      // carries the same address and port.
      if (running) continue;
      p.iFd = NPC_F_SYS_SOCKET_Create(0);
      p.qwStart = now;
      // A socket that cannot be made or started is answered off line at once and cached, so
      // repeats within the keep time are answered from the cache.
      if (p.iFd < 0 || !NPC_F_SYS_SOCKET_SetBlockMode(p.iFd, 0) ||
          !NPC_F_SYS_SOCKET_StartConnect(p.iFd, p.tRec.sDevAddr, p.tRec.usDevPort)) {
        NPC_F_SYS_SOCKET_Close(p.iFd);
        answer(c, p.tRec, 0);
        finished[p.sKey] = Finished{0, now};
        continue;
      }
      probes.push_back(p);
    }
    // 2. Checks past their limit are off line; old results are forgotten.
    const int64_t now = NPC_F_SYS_GetTickCount64();
    for (size_t i = probes.size(); i-- > 0;)
      if (now - probes[i].qwStart >= NPC_D_MPI_MON_CLT_DEV_CHECK_LIMIT_MS) finish(i, 0);
    for (auto it = finished.begin(); it != finished.end();)
      it = now - it->second.qwTick >= NPC_D_MPI_MON_CLT_DEV_CHECK_KEEP_MS ? finished.erase(it) : std::next(it);
    // 3. One wait over the wake-up and every pending connect, at most a second.
    int64_t waitMs = 1000;
    for (const Probe& p : probes) {
      // The wait shrinks to the nearest deadline: a probe started 7600 ms ago leaves 400 ms, so
      // the poll waits at most 400.
      const int64_t left = p.qwStart + NPC_D_MPI_MON_CLT_DEV_CHECK_LIMIT_MS - now;
      if (left < waitMs) waitMs = left < 0 ? 0 : left;
    }
    // fds[0] is the wake descriptor and fds[i + 1] belongs to probes[i]; step 4 relies on this
    // order.
    fds.assign(1, pollfd{c->iDevCheckWakeFd, POLLIN, 0});
    for (const Probe& p : probes) fds.push_back(pollfd{p.iFd, POLLOUT, 0});
    const int n = NPC_F_NET_SYSCALL_Get()->pfPoll(fds.data(), fds.size(), static_cast<int>(waitMs));
    // On timeout or error the loop goes back to step 1, where expired probes are finished in step
    // 2.
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      // Reading resets the eventfd counter, so the next poll does not return at once for an old
      // wake.
      ssize_t r = ::read(c->iDevCheckWakeFd, &v, sizeof v);
      (void)r;
    }
    // 4. Settled connects: on line only when connected (a refused connect is writable too).
    for (size_t i = probes.size(); i-- > 0;) {
      // The index mapping still holds because each erase removes only index i, and every later
      // index has already been handled.
      const short re = fds[i + 1].revents;
      if (!re) continue;
      finish(i, NPC_F_SYS_SOCKET_GetConnectError(probes[i].iFd, re) == 0 ? 1 : 0);
    }
  }
  // On stop, pending probes are closed without an answer.
  for (const Probe& p : probes) NPC_F_SYS_SOCKET_Close(p.iFd);
  NPC_F_SYS_CLOCK_RemoveHook(hook);
  NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
}
