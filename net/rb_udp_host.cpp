// The reliable UDP host: one socket engine, one UDP port, one module, one loop thread.
#include "net/rb_udp_host.h"

#include <cstring>

#include "runtime/log.h"
#include "runtime/systime.h"

namespace {
// The longest socket wait of a pass when the module has nothing due sooner.
constexpr int kMaxWaitMs = 100;
}  // namespace

bool NPC_C_RB_UDP_Host::Start(unsigned short port, Handler* handler, int numberingMode) {
  // A second Start while the loop runs fails without touching any state.
  if (running_) return false;
  handler_ = handler;
  net_ = NPC_F_NETCOM_StartNetServerByNoThread(&NPC_C_RB_UDP_Host::OnNetEvent, this, 0);
  if (!net_) return false;
  port_ = port;
  if (!NPC_F_NETCOM_StartUdpListen(net_, &port_, &portId_)) {
    // Each failure path closes what was already opened and nulls net_, so Stop stays a no-op and
    // Start can be called again.
    NPC_F_NETCOM_CloseNetServer(net_);
    net_ = nullptr;
    return false;
  }
  mod_ = NPC_F_RB_UDP_CreateRbUdpModule(&NPC_C_RB_UDP_Host::OnSend, this, &NPC_C_RB_UDP_Host::OnOobData, this,
                                        numberingMode);
  if (!mod_) {
    NPC_F_NETCOM_CloseNetServer(net_);
    net_ = nullptr;
    return false;
  }
  // Set before the thread starts, so the first check in Loop already sees true.
  running_ = true;
  std::promise<void> started;
  auto ready = started.get_future();
  // started is captured by reference; this is safe only because Start blocks on ready until
  // set_value has run.
  thread_ = std::thread([this, &started] {
    loopId_ = std::this_thread::get_id();
    started.set_value();
    Loop();
  });
  // Waiting here guarantees loopId_ is set before Start returns, so OnLoopThread and Call give
  // correct answers at once.
  ready.wait();
  return true;
}

void NPC_C_RB_UDP_Host::Stop() {
  // A thread that was never started is not joinable, so Stop is a no-op after a failed Start or a
  // second call.
  if (!thread_.joinable()) return;
  running_ = false;
  // Without the wake the loop could sit in DoNetEvent for up to kMaxWaitMs before it sees running_
  // cleared.
  NPC_F_NETCOM_WakeUp(net_);
  thread_.join();
  // The module is destroyed only after the join, so no loop pass can touch it afterwards.
  NPC_F_RB_UDP_DestroyRbUdpModule(mod_);
  NPC_F_NETCOM_CloseNetServer(net_);
  mod_ = nullptr;
  net_ = nullptr;
  std::lock_guard<std::mutex> lk(postMu_);
  // Dropping a queued Call task destroys its packaged_task unrun, so the waiting caller's get()
  // throws broken_promise.
  posted_.clear();
}

void NPC_C_RB_UDP_Host::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lk(postMu_);
    posted_.push_back(std::move(fn));
  }
  NPC_F_NETCOM_WakeUp(net_);
}

bool NPC_C_RB_UDP_Host::SendRaw(uint32_t peerIp, uint16_t peerPort, const char* data, int len) {
  char addr[16];
  NPC_F_SYS_GetIpaddrStrByHost(peerIp, addr);
  return NPC_F_NETCOM_SendUdpData(net_, portId_, addr, peerPort, data, len, 0, 0, 0, 0) != 0;
}

void NPC_C_RB_UDP_Host::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lk(postMu_);
    // Swapping under the lock and running outside it lets posted work call Post again without
    // deadlock; such work runs on a later pass.
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
}

void NPC_C_RB_UDP_Host::DrainMessages() {
  NPC_S_RB_UDP_BODY_MSG_DATA msg;
  // Messages are still pulled when handler_ is null, and are then discarded.
  while (NPC_F_RB_UDP_GetMsgData(mod_, &msg))
    if (handler_) handler_->OnMsg(msg);
}

void NPC_C_RB_UDP_Host::Loop() {
  while (running_) {
    RunPosted();
    NPC_F_RB_UDP_Timer(mod_);
    DrainMessages();
    if (handler_) handler_->OnPass();
    int wait = NPC_F_RB_UDP_GetNextTimeout(mod_);
    // For example, a module deadline of -1 or 250 becomes 100; a handler wish of 20 then lowers it
    // to 20.
    if (wait < 0 || wait > kMaxWaitMs) wait = kMaxWaitMs;
    if (handler_) {
      int own = handler_->NextTimeoutMs();
      if (own >= 0 && own < wait) wait = own;
    }
    {
      std::lock_guard<std::mutex> lk(postMu_);
      // Work posted after RunPosted forces a zero wait so it runs on the next pass.
      if (!posted_.empty()) wait = 0;
    }
    NPC_F_NETCOM_DoNetEvent(net_, wait);
  }
}

void NPC_C_RB_UDP_Host::OnNetEvent(void* user, const char* event, int len) {
  auto* self = static_cast<NPC_C_RB_UDP_Host*>(user);
  NPC_S_NETCOM_DATA_HEAD head;
  if (len < static_cast<int>(sizeof head)) return;
  // The head is copied out because event need not be aligned.
  memcpy(&head, event, sizeof head);
  if (head.iEventType != NPC_D_NETCOM_EVENT_DATA || head.usTransType != NPC_D_NETCOM_TRANS_TYPE_UDP) return;
  if (head.iDataLen < 0 || head.iDataLen > len - static_cast<int>(sizeof head)) return;
  const char* data = event + sizeof head;
  // Forces a terminator so the address conversion never reads past the field.
  head.szPeerIpaddr[sizeof head.szPeerIpaddr - 1] = '\0';
  uint32_t ip = NPC_F_SYS_IpaddrStrToHostIpaddr(head.szPeerIpaddr);
  // Bytes 2 and 3 hold the magic, low byte first; datagrams shorter than 4 bytes always take the
  // raw path.
  bool rudp = head.iDataLen >= 4 && static_cast<uint8_t>(data[2]) == (NPC_D_RB_UDP_MAGIC & 0xFF) &&
              static_cast<uint8_t>(data[3]) == (NPC_D_RB_UDP_MAGIC >> 8);
  if (rudp) {
    NPC_F_RB_UDP_InputRecvUdpData(self->mod_, head.dwPortId, ip, head.usPeerPort, data, head.iDataLen);
    // Draining here delivers new messages before the next loop pass.
    self->DrainMessages();
  } else if (self->handler_) {
    self->handler_->OnRawDatagram(ip, head.usPeerPort, data, head.iDataLen);
  }
}

void NPC_C_RB_UDP_Host::OnSend(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort, const char* data,
                               int len, int priority, uint32_t tag, int notify, int dataClass) {
  auto* self = static_cast<NPC_C_RB_UDP_Host*>(user);
  char addr[16];
  NPC_F_SYS_GetIpaddrStrByHost(peerIp, addr);
  NPC_F_NETCOM_SendUdpData(self->net_, portId, addr, peerPort, data, len, priority, tag, notify, dataClass);
}

void NPC_C_RB_UDP_Host::OnOobData(void* user, uint32_t connId, uint32_t, uint16_t, uint32_t oobSeq,
                                  const char* data, int len) {
  auto* self = static_cast<NPC_C_RB_UDP_Host*>(user);
  if (self->handler_) self->handler_->OnOob(connId, oobSeq, data, len);
}
