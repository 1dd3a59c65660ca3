// The baseline of the relay benchmarks: a plain single-thread poll relay with 64 KiB buffers,
// shared by bench_epmy_relay and bench_dnp so that both compare against the same program.
#ifndef KORVEN_BENCH_POLL_RELAY_H
#define KORVEN_BENCH_POLL_RELAY_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace korven_bench {

// Accepts clients on a loopback port and relays each to 127.0.0.1:target with 64 KiB buffers,
// one poll over every socket, until stopped.
class PollRelay {
 public:
  explicit PollRelay(unsigned short target) : target_(target) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 64);
    socklen_t n = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~PollRelay() {
    stop_ = true;
    thread_.join();
    for (auto& p : pairs_) {
      close(p.a);
      close(p.b);
    }
    close(lfd_);
  }
  unsigned short port() const { return port_; }

 private:
  struct Pair {
    int a, b;  // the client, the target
    std::vector<char> ab, ba;  // bytes waiting toward b and toward a
  };
  void run() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{lfd_, POLLIN, 0}};
      for (auto& p : pairs_) {
        fds.push_back({p.a, static_cast<short>((p.ba.empty() ? 0 : POLLOUT) | (p.ab.empty() ? POLLIN : 0)), 0});
        fds.push_back({p.b, static_cast<short>((p.ab.empty() ? 0 : POLLOUT) | (p.ba.empty() ? POLLIN : 0)), 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept(lfd_, nullptr, nullptr);
        const int t = c >= 0 ? korven_bench::dialLoopback(target_) : -1;
        if (t >= 0) pairs_.push_back({c, t, {}, {}});
        else if (c >= 0) close(c);
      }
      // A pair accepted in this pass has no pollfd yet: it is polled from the next pass on.
      const size_t polled = (fds.size() - 1) / 2;
      for (size_t i = 0; i < polled; ++i) {
        Pair& p = pairs_[i];
        const pollfd& fa = fds[1 + 2 * i];
        const pollfd& fb = fds[2 + 2 * i];
        bool end = false;
        auto move = [&](int from, short rev, std::vector<char>* q) {
          if (!(rev & (POLLIN | POLLHUP))) return;
          const ssize_t k = recv(from, buf, sizeof buf, 0);
          if (k <= 0) end = true;
          else q->insert(q->end(), buf, buf + k);
        };
        auto flush = [&](int to, short rev, std::vector<char>* q) {
          if (!(rev & POLLOUT) || q->empty()) return;
          const ssize_t k = send(to, q->data(), q->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (k > 0) q->erase(q->begin(), q->begin() + k);
          else if (k < 0 && errno != EAGAIN) end = true;
        };
        move(p.a, fa.revents, &p.ab);
        move(p.b, fb.revents, &p.ba);
        flush(p.b, fb.revents, &p.ab);
        flush(p.a, fa.revents, &p.ba);
        if (end) {
          close(p.a);
          close(p.b);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
          break;  // the pollfd indexes no longer match: next pass
        }
      }
    }
  }
  unsigned short target_;
  unsigned short port_ = 0;
  int lfd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<Pair> pairs_;
  std::thread thread_;
};

}  // namespace korven_bench

#endif
