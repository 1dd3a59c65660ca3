// Name resolution for the engine's transports on a thread of its own. The state is shared between
// the owner and the thread, so that a destroy never waits for a slow lookup: the thread keeps the
// state alive until its lookup returns, then sees the resolver closed and ends.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "conn/nxtp_resolver_pr.h"
#include "runtime/log.h"

namespace {

constexpr size_t kHostMaxLen = 127;

struct Request {
  uint64_t qwKey;
  std::string sHost;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Request> requests;
  std::vector<NPC_S_NXTP_RESOLVED> results;
  bool closed = false;
  bool busy = false;  // the thread is inside a lookup
  void (*wake)(void*) = nullptr;
  void* user = nullptr;
};

// The thread: one lookup at a time, without the lock; the answer is stored and the owner woken
// under the lock, so neither happens after the resolver was closed.
void work(std::shared_ptr<State> s) {
  std::unique_lock<std::mutex> lk(s->mu);
  for (;;) {
    s->cv.wait(lk, [&] { return s->closed || !s->requests.empty(); });
    if (s->closed) return;
    Request req = std::move(s->requests.front());
    s->requests.pop_front();
    s->busy = true;
    lk.unlock();
    NPC_S_NXTP_RESOLVED res{};
    res.qwKey = req.qwKey;
    if (!NPC_F_SYS_SOCKET_GetNetIpAddr(req.sHost.c_str(), res.sIpaddr, sizeof res.sIpaddr)) res.sIpaddr[0] = '\0';
    lk.lock();
    s->busy = false;
    if (s->closed) return;
    try {
      s->results.push_back(res);
    } catch (const std::bad_alloc&) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_RESOLVER work push_back fail.", 2);
      continue;
    }
    if (s->wake) s->wake(s->user);
  }
}

}  // namespace

struct NPC_S_NXTP_RESOLVER {
  std::shared_ptr<State> pState;
  std::thread tThread;
};

NPC_S_NXTP_RESOLVER* NPC_F_NXTP_RESOLVER_Create(void (*wake)(void* user), void* user) {
  auto* r = new (std::nothrow) NPC_S_NXTP_RESOLVER();
  if (!r) return nullptr;
  try {
    r->pState = std::make_shared<State>();
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  r->pState->wake = wake;
  r->pState->user = user;
  return r;
}

void NPC_F_NXTP_RESOLVER_Destroy(NPC_S_NXTP_RESOLVER* r) {
  if (!r) return;
  bool busy = false;
  {
    std::lock_guard<std::mutex> lk(r->pState->mu);
    r->pState->closed = true;
    busy = r->pState->busy;
    r->pState->cv.notify_all();
  }
  if (r->tThread.joinable()) {
    // A lookup in progress may take as long as the system's resolver likes: the thread is left to
    // finish it and end by itself.
    if (busy)
      r->tThread.detach();
    else
      r->tThread.join();
  }
  delete r;
}

int NPC_F_NXTP_RESOLVER_Request(NPC_S_NXTP_RESOLVER* r, uint64_t key, const char* host) {
  if (!r || !host || !*host) return 0;
  try {
    if (!r->tThread.joinable()) r->tThread = std::thread(&work, r->pState);
    std::lock_guard<std::mutex> lk(r->pState->mu);
    r->pState->requests.push_back({key, std::string(host, strnlen(host, kHostMaxLen))});
    r->pState->cv.notify_all();
  } catch (const std::exception&) {
    return 0;  // no memory, or no thread
  }
  return 1;
}

void NPC_F_NXTP_RESOLVER_TakeResults(NPC_S_NXTP_RESOLVER* r, std::vector<NPC_S_NXTP_RESOLVED>* out) {
  if (!r || !out) return;
  std::lock_guard<std::mutex> lk(r->pState->mu);
  if (r->pState->results.empty()) return;
  try {
    out->insert(out->end(), r->pState->results.begin(), r->pState->results.end());
  } catch (const std::bad_alloc&) {
    return;  // taken on a later pass
  }
  r->pState->results.clear();
}
