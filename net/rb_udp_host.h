// A small owner of one reliable UDP module: a thread-less socket event engine with one UDP
// port, the module, and one loop thread that drives both. It serves the tests, the bed peer
// and the benchmarks until the protocol bus engine owns the module.
//
// The loop thread is the only one that enters the engine and the module. Each pass it runs
// what other threads posted, the module's timer, hands the module's messages to the handler,
// then waits on the engine no longer than the module's next deadline (and at most 100 ms);
// arriving datagrams with the reliable UDP magic go to the module, others to the handler's raw
// hook. Other threads act through Post (queued, wakes the loop at once) or Call (waits for
// the result). Handler hooks run on the loop thread and may use Module() freely.
#ifndef KORVEN_NET_RB_UDP_HOST_H
#define KORVEN_NET_RB_UDP_HOST_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/netcom.h"
#include "net/rb_udp.h"

class NPC_C_RB_UDP_Host {
 public:
  // Hooks called on the loop thread.
  struct Handler {
    virtual ~Handler() = default;
    virtual void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& msg) { (void)msg; }
    virtual void OnOob(uint32_t connId, uint32_t oobSeq, const char* data, int len) {
      (void)connId, (void)oobSeq, (void)data, (void)len;
    }
    // A datagram without the reliable UDP magic.
    virtual void OnRawDatagram(uint32_t peerIp, uint16_t peerPort, const char* data, int len) {
      (void)peerIp, (void)peerPort, (void)data, (void)len;
    }
    // Once per loop pass, after the timer and the messages.
    virtual void OnPass() {}
    // Milliseconds until the owner next wants a pass (-1: no wish); the loop waits no longer.
    virtual int NextTimeoutMs() { return -1; }
  };

  NPC_C_RB_UDP_Host() = default;
  ~NPC_C_RB_UDP_Host() { Stop(); }
  NPC_C_RB_UDP_Host(const NPC_C_RB_UDP_Host&) = delete;
  NPC_C_RB_UDP_Host& operator=(const NPC_C_RB_UDP_Host&) = delete;

  // Opens the UDP port (0: the system chooses), creates the module and starts the loop.
  // handler may be null; it must outlive Stop().
  bool Start(unsigned short port, Handler* handler, int numberingMode = 0);
  // Ends the loop, destroys the module and closes the port. Idempotent.
  void Stop();

  unsigned short Port() const { return port_; }
  uint32_t PortId() const { return portId_; }
  // The module and the engine: on the loop thread only (handler hooks, posted work).
  NPC_H_RB_UDP Module() const { return mod_; }
  NPC_H_NETCOM Engine() const { return net_; }
  bool OnLoopThread() const { return std::this_thread::get_id() == loopId_; }

  // Queues fn for the loop thread and wakes it.
  void Post(std::function<void()> fn);
  // Runs fn on the loop thread (at once when called there) and returns its result.
  template <typename F>
  auto Call(F fn) -> decltype(fn()) {
    if (OnLoopThread()) return fn();
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    Post([task] { (*task)(); });
    return result.get();
  }

  // Sends a plain datagram from the host's port (loop thread only).
  bool SendRaw(uint32_t peerIp, uint16_t peerPort, const char* data, int len);

 private:
  static void OnNetEvent(void* user, const char* event, int len);
  static void OnSend(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort, const char* data, int len,
                     int priority, uint32_t tag, int notify, int dataClass);
  static void OnOobData(void* user, uint32_t connId, uint32_t peerIp, uint16_t peerPort, uint32_t oobSeq,
                        const char* data, int len);
  void Loop();
  void RunPosted();
  void DrainMessages();

  NPC_H_NETCOM net_ = nullptr;
  NPC_H_RB_UDP mod_ = nullptr;
  Handler* handler_ = nullptr;
  unsigned short port_ = 0;
  uint32_t portId_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::thread::id loopId_;
  std::mutex postMu_;
  std::vector<std::function<void()>> posted_;
};

#endif
