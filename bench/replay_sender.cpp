// The replay sender: plays QXSP devices for many cameras from one process, from a recording of
// what the QXSP device simulator sent for one camera (python3 -m sim.qxsp_device --record FILE,
// format in sim/qxsp_record.py). Benchmarks and tests drive hundreds of cameras with it without
// one Python process per few dozen cameras; the recorded bytes, not an encoder of ours, are what
// the library under test receives.
//
//   replay_sender --file REC [--port P] [--frames N] [--spread N]
//
// It listens on 127.0.0.1:P (0: any free port), prints "PORT <n>", and serves every connection
// alike, as the simulator does:
//   - a request (head flags 0) whose message number the recording answered gets the recorded
//     answer packets, with the head's transaction id (offset 12) replaced by the request's where
//     the recorded answer echoed the recorded request's; the library therefore sees the same
//     consult, login and open answers as from the simulator, token and login id included;
//   - with no recorded answer, a heartbeat request (0x0001) is echoed with flags 1, and a realplay
//     close (0x0202, 0x0222) gets its head back with flags 1 and result 0: the simulator's
//     documented answers;
//   - other requests with no recorded answer are dropped ("MISS <number>" on standard output);
//   - a recorded open (0x0201, 0x0221) whose answer has result 0 starts the recorded stream on
//     that connection; a close (0x0202, 0x0222) stops it.
// A stream sends the recorded media packets paced by their timestamps (offset 28, milliseconds):
// packet i is due at the stream's start plus (ts_i - ts_0) ms, the recording is repeated without
// end (or until --frames N packets), and each pass adds the recording's length to the timestamps
// so that they keep rising by one frame interval. Each video packet (0x0E01) of at least 40 bytes gets
// the CLOCK_MONOTONIC time in nanoseconds of its sending in its first 8 payload bytes (offset
// 32), as the simulator's benchmark frames carry it. A packet goes out with one writev of the
// recorded bytes around the patched fields; what a full socket does not take waits in that
// connection's buffer, and later packets queue behind it (none is skipped).
//
// A stream starts at its open, unless --spread N: then the streams' frames are spread evenly over
// one frame interval of the recording (its pass length over its video packets), whatever the
// moments of the opens. The k-th stream started (counted modulo N) takes slot k: it starts at the
// first instant at or after its open that lies k/N of an interval after a multiple of the interval
// counted from the sender's start. Without it, streams opened together send their frames together,
// and a reader of them wakes once for many frames; with it, each round of a benchmark sees the
// same arrival pattern, one frame every interval/N, as independent cameras send.
//
// One thread, one epoll loop; a timerfd wakes it at the next due packet. Standard input: "stats"
// prints "STATS conns=<n> streams=<n> packets=<n> bytes=<n> queued_max=<bytes>"; end of input
// ends the program.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0xFFFFEEEEu;
constexpr size_t kHead = 20;
constexpr size_t kMaxPacket = 0xA00000;  // the simulator's bound on a packet
constexpr uint16_t kHeartbeat = 0x0001, kOpen = 0x0201, kExOpen = 0x0221, kClose = 0x0202, kExClose = 0x0222;
constexpr uint16_t kVideo = 0x0E01, kAudio = 0x0E02;

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
int64_t monoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Answer {
  uint32_t reqTrans;
  std::vector<uint8_t> pkt;
};
struct Media {
  std::vector<uint8_t> pkt;
  uint16_t num;
  uint32_t ts;  // ms, as recorded (0x0E01/0x0E02), else the previous packet's
};

struct Recording {
  std::map<uint16_t, std::vector<Answer>> answers;
  std::vector<Media> media;
  int64_t passMs = 0;  // added to the timestamps on each pass
};

// Reads a recording, checking every length against the file and every packet's own head.
bool load(const char* path, Recording* rec) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  if (d.size() < 8 || memcmp(d.data(), "KQXREC1\0", 8) != 0) return false;
  size_t off = 8;
  uint32_t lastTs = 0;
  while (off < d.size()) {
    if (d.size() - off < 20) return false;
    const uint8_t kind = d[off];
    const uint32_t num = rd32(&d[off + 4]), trans = rd32(&d[off + 8]), len = rd32(&d[off + 16]);
    off += 20;
    if (len < kHead || len > kMaxPacket || len > d.size() - off) return false;
    std::vector<uint8_t> pkt(d.begin() + static_cast<long>(off), d.begin() + static_cast<long>(off + len));
    off += len;
    if (rd32(pkt.data()) != kMagic || rd32(&pkt[4]) != len) return false;
    if (kind == 1) {
      rec->answers[static_cast<uint16_t>(num)].push_back({trans, std::move(pkt)});
    } else if (kind == 2) {
      const uint16_t pnum = rd16(&pkt[8]);
      if ((pnum == kVideo || pnum == kAudio) && len >= 32) lastTs = rd32(&pkt[28]);
      rec->media.push_back({std::move(pkt), pnum, lastTs});
    } else {
      return false;
    }
  }
  if (rec->media.size() > 1) {
    const int64_t span = int64_t(rec->media.back().ts) - rec->media.front().ts;
    rec->passMs = span + span / static_cast<int64_t>(rec->media.size() - 1);
  } else {
    rec->passMs = 40;
  }
  return true;
}

struct Conn {
  int fd = -1;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;  // what the socket has not taken yet
  size_t outOff = 0;
  bool streaming = false;
  uint64_t gen = 0;  // bumped when a stream starts or stops; stale heap entries are skipped
  int64_t t0 = 0;
  uint64_t sent = 0;  // stream packets sent
  bool wantOut = false;
};

struct Due {
  int64_t at;
  int slot;
  uint64_t gen;
  bool operator>(const Due& o) const { return at > o.at; }
};

class Replayer {
 public:
  Replayer(Recording rec, uint64_t limit, int spread)
      : rec_(std::move(rec)), limit_(limit), spread_(spread), epoch_(monoNs()) {
    size_t video = 0;
    for (const Media& m : rec_.media) video += m.num == kVideo;
    intervalNs_ = (video ? rec_.passMs / static_cast<int64_t>(video) : 40) * 1000000LL;
    if (intervalNs_ <= 0) intervalNs_ = 40 * 1000000LL;
  }

  bool listen(unsigned short port) {
    lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (lfd_ < 0) return false;
    int one = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 4096) != 0) return false;
    socklen_t al = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &al);
    port_ = ntohs(a.sin_port);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    tfd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (ep_ < 0 || tfd_ < 0) return false;
    add(lfd_, kListenTag, EPOLLIN);
    add(tfd_, kTimerTag, EPOLLIN);
    add(0, kStdinTag, EPOLLIN);
    return true;
  }
  unsigned short port() const { return port_; }

  void run() {
    std::vector<epoll_event> evs(256);
    while (running_) {
      armTimer();
      const int n = epoll_wait(ep_, evs.data(), static_cast<int>(evs.size()), -1);
      if (n < 0 && errno != EINTR) break;
      for (int k = 0; k < n; ++k) {
        const uint64_t tag = evs[static_cast<size_t>(k)].data.u64;
        const uint32_t e = evs[static_cast<size_t>(k)].events;
        if (tag == kListenTag) {
          acceptAll();
        } else if (tag == kTimerTag) {
          uint64_t x;
          while (read(tfd_, &x, sizeof x) > 0) {
          }
        } else if (tag == kStdinTag) {
          onStdin();
        } else {
          const int slot = static_cast<int>(tag);
          if (e & EPOLLOUT) flush(slot);
          if (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) onReadable(slot);
        }
      }
      sendDue();
    }
  }

 private:
  static constexpr uint64_t kListenTag = 1ull << 40, kTimerTag = kListenTag + 1, kStdinTag = kListenTag + 2;

  void add(int fd, uint64_t tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }

  void acceptAll() {
    for (;;) {
      const int fd = accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int slot = -1;
      for (size_t i = 0; i < conns_.size(); ++i)
        if (!conns_[i]) {
          slot = static_cast<int>(i);
          break;
        }
      if (slot < 0) {
        slot = static_cast<int>(conns_.size());
        conns_.emplace_back();
      }
      conns_[static_cast<size_t>(slot)].reset(new Conn());
      conns_[static_cast<size_t>(slot)]->fd = fd;
      conns_[static_cast<size_t>(slot)]->gen = ++genCounter_;
      add(fd, static_cast<uint64_t>(slot), EPOLLIN);
      ++open_;
    }
  }

  void drop(int slot) {
    Conn* c = conns_[static_cast<size_t>(slot)].get();
    if (c->streaming) --streams_;
    epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
    conns_[static_cast<size_t>(slot)].reset();
    --open_;
  }

  void onStdin() {
    char buf[256];
    const ssize_t n = read(0, buf, sizeof buf - 1);
    if (n <= 0) {
      running_ = false;
      return;
    }
    buf[n] = 0;
    if (strstr(buf, "stats")) {
      printf("STATS conns=%d streams=%d packets=%llu bytes=%llu queued_max=%zu\n", open_, streams_,
             static_cast<unsigned long long>(packets_), static_cast<unsigned long long>(bytes_), queuedMax_);
      fflush(stdout);
    }
  }

  void onReadable(int slot) {
    Conn* c = conns_[static_cast<size_t>(slot)].get();
    if (!c) return;
    uint8_t buf[16384];
    for (;;) {
      const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
      if (n > 0) {
        c->in.insert(c->in.end(), buf, buf + n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        drop(slot);
        return;
      }
      if (errno == EAGAIN) break;
    }
    size_t off = 0;
    while (c->in.size() - off >= kHead) {
      const uint8_t* p = c->in.data() + off;
      const uint32_t len = rd32(p + 4);
      if (rd32(p) != kMagic || len < kHead || len > kMaxPacket) {
        drop(slot);  // not a QXSP client: the simulator drops it too
        return;
      }
      if (c->in.size() - off < len) break;
      onPacket(slot, p, len);
      if (!conns_[static_cast<size_t>(slot)]) return;
      off += len;
    }
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<long>(off));
  }

  void onPacket(int slot, const uint8_t* p, uint32_t len) {
    if ((p[10] & 3) != 0) return;  // an answer to the device's own request
    const uint16_t num = rd16(p + 8);
    const uint32_t trans = rd32(p + 12);
    Conn* c = conns_[static_cast<size_t>(slot)].get();
    auto it = rec_.answers.find(num);
    if (it == rec_.answers.end()) {
      if (num == kHeartbeat || num == kClose || num == kExClose) {
        std::vector<uint8_t> echo(p, p + (num == kHeartbeat ? len : kHead));
        wr32(&echo[4], static_cast<uint32_t>(echo.size()));
        echo[10] = static_cast<uint8_t>((echo[10] & ~3) | 1);
        echo[11] = 0;
        echo[16] = 0;  // the head alone: no body to encrypt
        queue(c, echo.data(), echo.size());
        flush(slot);
        if (num != kHeartbeat && c->streaming) {
          c->streaming = false;
          --streams_;
          c->gen = ++genCounter_;
        }
      } else {
        printf("MISS %u\n", num);
        fflush(stdout);
      }
      return;
    }
    bool ok = false;
    for (const Answer& a : it->second) {
      std::vector<uint8_t> pkt = a.pkt;
      if (rd32(&pkt[12]) == a.reqTrans) wr32(&pkt[12], trans);
      if (rd16(&pkt[8]) == num) ok = pkt[11] == 0;
      queue(c, pkt.data(), pkt.size());
    }
    flush(slot);
    if (!conns_[static_cast<size_t>(slot)]) return;
    if ((num == kOpen || num == kExOpen) && ok && !rec_.media.empty()) {
      if (!c->streaming) ++streams_;
      c->streaming = true;
      c->gen = ++genCounter_;
      c->t0 = startAt(monoNs());
      c->sent = 0;
      heap_.push({c->t0, slot, c->gen});
    } else if (num == kClose || num == kExClose) {
      if (c->streaming) --streams_;
      c->streaming = false;
      c->gen = ++genCounter_;
    }
  }

  // When a stream opened at `now` starts: at once, or with --spread at its slot's next instant.
  int64_t startAt(int64_t now) {
    if (spread_ <= 0) return now;
    const int64_t offset = intervalNs_ * (started_++ % spread_) / spread_;
    const int64_t since = now - epoch_ - offset;
    const int64_t periods = since <= 0 ? 0 : (since + intervalNs_ - 1) / intervalNs_;
    return epoch_ + offset + periods * intervalNs_;
  }

  void queue(Conn* c, const uint8_t* p, size_t n) {
    if (c->outOff == c->out.size()) {
      c->out.clear();
      c->outOff = 0;
    }
    c->out.insert(c->out.end(), p, p + n);
  }

  // Writes what waits in a connection's buffer; watches for room while some is left.
  void flush(int slot) {
    Conn* c = conns_[static_cast<size_t>(slot)].get();
    if (!c) return;
    while (c->outOff < c->out.size()) {
      const ssize_t n = send(c->fd, c->out.data() + c->outOff, c->out.size() - c->outOff, MSG_NOSIGNAL);
      if (n > 0) {
        c->outOff += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      drop(slot);
      return;
    }
    const bool want = c->outOff < c->out.size();
    if (want != c->wantOut) {
      epoll_event ev{};
      ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
      ev.data.u64 = static_cast<uint64_t>(slot);
      epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &ev);
      c->wantOut = want;
    }
    if (!want) {
      c->out.clear();
      c->outOff = 0;
    }
  }

  // Sends every stream packet that is due, each with one writev around the patched fields.
  void sendDue() {
    const int64_t now = monoNs();
    while (!heap_.empty() && heap_.top().at <= now) {
      const Due d = heap_.top();
      heap_.pop();
      Conn* c = conns_[static_cast<size_t>(d.slot)].get();
      if (!c || c->gen != d.gen || !c->streaming) continue;
      const size_t i = static_cast<size_t>(c->sent % rec_.media.size());
      const uint64_t pass = c->sent / rec_.media.size();
      const Media& m = rec_.media[i];
      sendOne(d.slot, c, m, pass);
      c = conns_[static_cast<size_t>(d.slot)].get();
      if (!c) continue;
      ++c->sent;
      if (limit_ && c->sent >= limit_) {
        c->streaming = false;
        --streams_;
        printf("STREAM_END %d %llu\n", d.slot, static_cast<unsigned long long>(c->sent));
        fflush(stdout);
        continue;
      }
      const size_t j = static_cast<size_t>(c->sent % rec_.media.size());
      const int64_t ms = int64_t(rec_.media[j].ts) - rec_.media.front().ts +
                         static_cast<int64_t>(c->sent / rec_.media.size()) * rec_.passMs;
      heap_.push({c->t0 + ms * 1000000LL, d.slot, c->gen});
    }
  }

  void sendOne(int slot, Conn* c, const Media& m, uint64_t pass) {
    const uint8_t* p = m.pkt.data();
    const size_t len = m.pkt.size();
    uint8_t patch[12];
    size_t patchLen = 0;
    if ((m.num == kVideo || m.num == kAudio) && len >= 32) {
      wr32(patch, static_cast<uint32_t>(m.ts + pass * static_cast<uint64_t>(rec_.passMs)));
      patchLen = 4;
      if (m.num == kVideo && len >= 40) {
        const uint64_t now = static_cast<uint64_t>(monoNs());
        for (int b = 0; b < 8; ++b) patch[4 + b] = static_cast<uint8_t>(now >> (8 * b));
        patchLen = 12;
      }
    }
    iovec iov[3];
    int cnt = 0;
    if (patchLen) {
      iov[cnt++] = {const_cast<uint8_t*>(p), 28};
      iov[cnt++] = {patch, patchLen};
      iov[cnt++] = {const_cast<uint8_t*>(p + 28 + patchLen), len - 28 - patchLen};
    } else {
      iov[cnt++] = {const_cast<uint8_t*>(p), len};
    }
    ++packets_;
    bytes_ += len;
    if (c->outOff < c->out.size()) {  // earlier bytes still wait: queue behind them
      for (int k = 0; k < cnt; ++k) queue(c, static_cast<uint8_t*>(iov[k].iov_base), iov[k].iov_len);
      queuedMax_ = std::max(queuedMax_, c->out.size() - c->outOff);
      return;
    }
    ssize_t n;
    do {
      n = writev(c->fd, iov, cnt);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN) {
      drop(slot);
      return;
    }
    size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    if (done == len) return;
    for (int k = 0; k < cnt; ++k) {  // keep the rest
      const size_t l = iov[k].iov_len;
      if (done >= l) {
        done -= l;
        continue;
      }
      queue(c, static_cast<uint8_t*>(iov[k].iov_base) + done, l - done);
      done = 0;
    }
    queuedMax_ = std::max(queuedMax_, c->out.size() - c->outOff);
    flush(slot);
  }

  void armTimer() {
    itimerspec its{};
    while (!heap_.empty()) {
      const Due& d = heap_.top();
      Conn* c = conns_[static_cast<size_t>(d.slot)].get();
      if (c && c->gen == d.gen && c->streaming) break;
      heap_.pop();
    }
    if (!heap_.empty()) {
      const int64_t at = std::max<int64_t>(heap_.top().at, 1);
      its.it_value.tv_sec = at / 1000000000LL;
      its.it_value.tv_nsec = at % 1000000000LL;
    }
    timerfd_settime(tfd_, TFD_TIMER_ABSTIME, &its, nullptr);
  }

  Recording rec_;
  uint64_t limit_;
  int spread_;          // --spread N, 0 when off
  int64_t epoch_;       // the sender's start, where slot 0 of every interval lies
  int64_t intervalNs_;  // one frame interval of the recording
  int64_t started_ = 0;  // streams started so far
  int lfd_ = -1, ep_ = -1, tfd_ = -1;
  unsigned short port_ = 0;
  bool running_ = true;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> heap_;
  uint64_t genCounter_ = 0;
  int open_ = 0, streams_ = 0;
  uint64_t packets_ = 0, bytes_ = 0;
  size_t queuedMax_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  unsigned port = 0;
  unsigned long long frames = 0;
  int spread = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--file")) file = argv[i + 1];
    else if (!strcmp(argv[i], "--port")) port = static_cast<unsigned>(atoi(argv[i + 1]));
    else if (!strcmp(argv[i], "--frames")) frames = strtoull(argv[i + 1], nullptr, 10);
    else if (!strcmp(argv[i], "--spread")) spread = atoi(argv[i + 1]);
  }
  Recording rec;
  if (!file || port > 65535 || spread < 0 || !load(file, &rec)) {
    fprintf(stderr, "usage: replay_sender --file RECORDING [--port P] [--frames N] [--spread N] (a valid recording)\n");
    return 2;
  }
  Replayer r(std::move(rec), frames, spread);
  if (!r.listen(static_cast<unsigned short>(port))) {
    perror("replay_sender: listen");
    return 1;
  }
  printf("PORT %u\n", r.port());
  fflush(stdout);
  r.run();
  return 0;
}
