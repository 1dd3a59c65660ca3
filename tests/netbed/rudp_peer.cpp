// A reliable UDP peer for the namespace test bed: one host (socket engine, module, loop) that
// either accepts one connection or opens one, sends a file's bytes, writes what it receives to
// a file, and ends the connection in one of two ways:
//
//   rudp_peer serve --port P | connect --to HOST:PORT
//             [--send FILE] [--recv-out FILE] [--expect N] [--close-after-send] [--timeout S]
//
// Without --close-after-send the peer closes once it has received --expect bytes and all of
// its own bytes are acknowledged; with it, the peer closes right after its last send (the
// module still delivers what is queued) and ends when the connection is gone. A peer that
// only receives ends when the other side's close arrives. The host lives 2 s past the end, to
// answer a FIN the other side repeats. Prints "DONE sent=<n> recv=<n>
// timer_resends=<n> fast_resends=<n> ... peer_moves=<n>" (how often the peer's address or port
// changed under the data read) and exits 0, or 3 on a time-out or failed connect.
#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "net/rb_udp_host.h"
#include "net/sys_socket.h"
#include "runtime/systime.h"

namespace {

struct Options {
  bool serve = false;
  unsigned short port = 0;
  std::string host;
  unsigned short peerPort = 0;
  std::string sendFile, recvFile;
  size_t expect = 0;
  bool closeAfterSend = false;
  int timeoutS = 120;
};

class Peer : public NPC_C_RB_UDP_Host::Handler {
 public:
  NPC_C_RB_UDP_Host host;
  Options opt;
  std::string data;
  FILE* out = nullptr;

  void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& m) override {
    NPC_H_RB_UDP mod = host.Module();
    switch (m.dwMsgType) {
      case NPC_D_RB_UDP_MSG_CONNECT:
        if (conn_ == 0) conn_ = m.dwConnId;
        else NPC_F_RB_UDP_CloseLogicConnect(mod, m.dwConnId);
        break;
      case NPC_D_RB_UDP_MSG_CONNECT_RESULT:
        if (m.dwResult != 0) finish(false);
        else conn_ = m.dwConnId;
        break;
      case NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY: {
        char buf[16384];
        int n;
        uint32_t ip = 0;
        uint16_t port = 0;
        while ((n = NPC_F_RB_UDP_RecvData(mod, m.dwConnId, sizeof buf, buf, nullptr, &ip, &port)) > 0) {
          if (peerIp_ && (ip != peerIp_ || port != peerPort_)) ++peerMoves_;
          peerIp_ = ip;
          peerPort_ = port;
          recvd_ += static_cast<size_t>(n);
          if (out) fwrite(buf, 1, static_cast<size_t>(n), out);
        }
        break;
      }
      case NPC_D_RB_UDP_MSG_DISCONNECT:
        if (m.dwConnId == conn_) {
          peerGone_ = true;
          finish(recvd_ >= opt.expect && sent_ == data.size());
        }
        break;
      default:
        break;
    }
  }

  void OnPass() override {
    NPC_H_RB_UDP mod = host.Module();
    if (conn_ == 0 || done_) return;
    if (!closed_) {
      NPC_S_RB_UDP_CONN_STAT st;
      if (NPC_F_RB_UDP_GetConnStat(mod, conn_, &st)) last_ = st;
    }
    while (!closed_ && sent_ < data.size() && NPC_F_RB_UDP_CheckConnIfAllowSend(mod, conn_)) {
      size_t n = std::min<size_t>(16384, data.size() - sent_);
      if (!NPC_F_RB_UDP_SendData(mod, conn_, data.data() + sent_, static_cast<int>(n), 0)) break;
      sent_ += n;
    }
    if (closed_) {
      if (NPC_F_RB_UDP_GetConnCount(mod) == 0) finish(true);
      return;
    }
    bool allSent = sent_ == data.size();
    if (opt.closeAfterSend && allSent && !data.empty()) {
      close();
    } else if (allSent && !data.empty() && recvd_ >= opt.expect && NPC_F_RB_UDP_GetWaitSendDataLen(mod, conn_) == 0) {
      close();
    }
  }

  bool wait() {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(opt.timeoutS), [&] { return done_; }) && ok_;
  }
  uint32_t conn() const { return conn_; }
  size_t sent() const { return sent_; }
  size_t recvd() const { return recvd_; }
  int peerMoves() const { return peerMoves_; }
  const NPC_S_RB_UDP_CONN_STAT& last() const { return last_; }

 private:
  void close() {
    NPC_F_RB_UDP_CloseLogicConnect(host.Module(), conn_);
    closed_ = true;
    closedAt_ = std::chrono::steady_clock::now();
  }
  void finish(bool ok) {
    std::lock_guard<std::mutex> lk(mu_);
    if (done_) return;
    done_ = true;
    ok_ = ok;
    doneAt_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }

  uint32_t conn_ = 0;
  size_t sent_ = 0, recvd_ = 0;
  uint32_t peerIp_ = 0;
  uint16_t peerPort_ = 0;
  int peerMoves_ = 0;
  bool closed_ = false, peerGone_ = false, done_ = false, ok_ = false;

 public:
  std::chrono::steady_clock::time_point closedAt_{}, doneAt_{};

 private:
  NPC_S_RB_UDP_CONN_STAT last_{};
  std::mutex mu_;
  std::condition_variable cv_;
};

// A host name (from the namespace's hosts file) or address text to a host-order address.
uint32_t Resolve(const std::string& name) {
  char text[64] = "";
  if (!NPC_F_SYS_SOCKET_GetNetIpAddr(name.c_str(), text, sizeof text)) return 0;
  return NPC_F_SYS_IpaddrStrToHostIpaddr(text);
}

int Usage() {
  fprintf(stderr,
          "usage: rudp_peer serve --port P | connect --to HOST:PORT [--send FILE] [--recv-out FILE] "
          "[--expect N] [--close-after-send] [--timeout S]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  Peer peer;
  Options& o = peer.opt;
  std::string mode = argv[1];
  if (mode != "serve" && mode != "connect") return Usage();
  o.serve = mode == "serve";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") o.port = static_cast<unsigned short>(atoi(next().c_str()));
    else if (a == "--to") {
      std::string to = next();
      size_t colon = to.rfind(':');
      if (colon == std::string::npos) return Usage();
      o.host = to.substr(0, colon);
      o.peerPort = static_cast<unsigned short>(atoi(to.c_str() + colon + 1));
    } else if (a == "--send") o.sendFile = next();
    else if (a == "--recv-out") o.recvFile = next();
    else if (a == "--expect") o.expect = static_cast<size_t>(atoll(next().c_str()));
    else if (a == "--close-after-send") o.closeAfterSend = true;
    else if (a == "--timeout") o.timeoutS = atoi(next().c_str());
    else return Usage();
  }
  if (!o.sendFile.empty()) {
    std::ifstream f(o.sendFile, std::ios::binary);
    peer.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (!o.recvFile.empty() && !(peer.out = fopen(o.recvFile.c_str(), "wb"))) return 1;
  if (!peer.host.Start(o.serve ? o.port : 0, &peer)) {
    fprintf(stderr, "rudp_peer: cannot open the UDP port\n");
    return 3;
  }
  printf("PORT %u\n", peer.host.Port());
  fflush(stdout);
  if (!o.serve) {
    uint32_t ip = Resolve(o.host);
    uint32_t id = 0;
    if (!ip || !peer.host.Call([&] {
          return NPC_F_RB_UDP_SetupLogicConnect(peer.host.Module(), peer.host.PortId(), ip, o.peerPort, &id);
        })) {
      fprintf(stderr, "rudp_peer: cannot connect to %s\n", o.host.c_str());
      return 3;
    }
  }
  auto started = std::chrono::steady_clock::now();
  bool ok = peer.wait();
  // The module stays a little longer, as it would in a running client: a peer whose last ACK
  // of our FIN was lost repeats its FIN, and only a live module answers it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  NPC_S_RB_UDP_CONN_STAT st = peer.host.Call([&] { return peer.last(); });
  const int moves = peer.host.Call([&] { return peer.peerMoves(); });
  peer.host.Stop();
  if (peer.out) fclose(peer.out);
  auto secs = [&](std::chrono::steady_clock::time_point t) {
    return t.time_since_epoch().count() ? std::chrono::duration<double>(t - started).count() : -1.0;
  };
  printf("DONE sent=%zu recv=%zu timer_resends=%llu fast_resends=%llu mss=%u closed_at=%.1f done_at=%.1f %s "
         "peer_moves=%d\n",
         peer.sent(), peer.recvd(), static_cast<unsigned long long>(st.qwTimerResends),
         static_cast<unsigned long long>(st.qwFastResends), st.dwMss, secs(peer.closedAt_), secs(peer.doneAt_),
         ok ? "ok" : "failed", moves);
  return ok ? 0 : 3;
}
