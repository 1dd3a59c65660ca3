// Benchmark of the reliable UDP module, C++ at both ends, each end a host (socket engine,
// module, loop thread).
//
// In this process, on loopback: BENCH rudp_loopback_mb_s (goodput over the last 10 s of a 30 s
// transfer: the window needs about 20 s to open) against a bare UDP loop with the same 64 KiB
// window and one acknowledgement per datagram in the same run (BENCH udp_loopback_mb_s,
// rudp_loopback_vs_udp), and BENCH rudp_idle_conn_kib: resident memory per idle connection
// with 1000 connected (both ends are in this process, so each counts twice).
//
// Through the namespace bed's hop (20 ms one way), when this process may make namespaces:
// bench/bench_rudp_hop.py sets the bed up and runs this program's roles ("bench_rudp role
// ...") inside the namespaces; it prints hop_rtt_ms, rudp_window_use_loss{0,1,5},
// rudp_goodput_kib_s_loss*, tcp_goodput_kib_s_loss*, rudp_vs_tcp_loss*,
// rudp_latency_p99_rtt_loss* and rudp_connect_rtt_p50.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "net/rb_udp_host.h"
#include "net/sys_socket.h"
#include "runtime/systime.h"
#include "runtime/log.h"

namespace {

using korven_bench::monoNs;
using korven_bench::percentile;
using korven_bench::rssMiB;

constexpr uint32_t kLoopback = 0x7F000001;
// Size of one latency record: bytes 0 to 7 hold the sender's monoNs at send time, byte 8 is the
// after-warm-up mark, the rest is padding.
constexpr size_t kLatencyMsg = 800;

double NowS() { return static_cast<double>(monoNs()) / 1e9; }

// A host name (from the namespace's hosts file) or address text to a host-order address.
uint32_t Resolve(const std::string& name) {
  // Returns 0 when the name does not resolve; SplitTo treats that 0 as failure.
  char text[64] = "";
  if (!NPC_F_SYS_SOCKET_GetNetIpAddr(name.c_str(), text, sizeof text)) return 0;
  return NPC_F_SYS_IpaddrStrToHostIpaddr(text);
}

// --- Handlers ------------------------------------------------------------------------------------

// Accepts every connection and reads everything; with latency records, measures the time from
// the send written in each record to its delivery here.
class Sink : public NPC_C_RB_UDP_Host::Handler {
 public:
  NPC_C_RB_UDP_Host host;
  bool latency = false;
  // Counts every byte read on all connections; the sink role prints it after the host stops.
  std::atomic<uint64_t> bytes{0};
  // The sink role compares these two to exit once every connection it saw has closed.
  std::atomic<int> connects{0}, disconnects{0};
  std::vector<double> latMs;  // loop thread only until the host stops

  // A receive notice can stand for more than one read, so the loop keeps calling RecvData until it
  // returns 0 or less, up to 64 KiB each time.
  void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& m) override {
    if (m.dwMsgType == NPC_D_RB_UDP_MSG_CONNECT) ++connects;
    if (m.dwMsgType == NPC_D_RB_UDP_MSG_DISCONNECT) ++disconnects;
    if (m.dwMsgType != NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY) return;
    static char buf[65536];
    int n;
    while ((n = NPC_F_RB_UDP_RecvData(host.Module(), m.dwConnId, sizeof buf, buf, nullptr, nullptr, nullptr)) > 0) {
      bytes += static_cast<uint64_t>(n);
      if (latency) takeRecords(m.dwConnId, buf, static_cast<size_t>(n));
    }
  }

 private:
  // Records can be split across reads, so each connection keeps its unparsed tail. Example: 1000
  // bytes arrive, one 800-byte record is taken and 200 are kept; 600 more make 800 and a second
  // record. Every record in one call gets the same arrival time, and only marked records are
  // counted.
  void takeRecords(uint32_t conn, const char* p, size_t n) {
    std::string& part = partial_[conn];
    part.append(p, n);
    size_t off = 0;
    int64_t now = monoNs();
    for (; off + kLatencyMsg <= part.size(); off += kLatencyMsg) {
      int64_t sent;
      memcpy(&sent, part.data() + off, sizeof sent);
      if (part[off + 8]) latMs.push_back(static_cast<double>(now - sent) / 1e6);
    }
    part.erase(0, off);
  }
  // Keyed by connection id; it is touched only from OnMsg.
  std::map<uint32_t, std::string> partial_;
};

// Opens one connection and keeps the module's waiting list full; samples acknowledged bytes,
// window and smoothed RTT every 100 ms.
class Sender : public NPC_C_RB_UDP_Host::Handler {
 public:
  NPC_C_RB_UDP_Host host;
  // Stays 0 until a connect succeeds, and OnPass sends nothing while it is 0.
  std::atomic<uint32_t> conn{0};
  // Set by a failed connect result or any disconnect; the send role then exits with 3.
  std::atomic<bool> failed{false};
  struct Sample {
    double t;
    uint64_t acked;
    uint32_t cwnd, srtt;
    uint64_t resends;
  };
  std::mutex mu;
  std::vector<Sample> samples;

  void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& m) override {
    if (m.dwMsgType == NPC_D_RB_UDP_MSG_CONNECT_RESULT) {
      if (m.dwResult == 0) conn = m.dwConnId;
      else failed = true;
    }
    if (m.dwMsgType == NPC_D_RB_UDP_MSG_DISCONNECT) failed = true;
  }
  // Fills the module in 16384-byte chunks until it refuses, and counts accepted bytes in queued_.
  // Every 100 ms, acknowledged bytes are derived as queued minus waiting minus in flight, e.g.
  // 1,000,000 − 200,000 − 64,000 = 736,000. The lock is needed because summarize runs on another
  // thread.
  void OnPass() override {
    uint32_t id = conn;
    if (!id || stop) return;
    NPC_H_RB_UDP mod = host.Module();
    static const std::string chunk(16384, 'd');
    while (NPC_F_RB_UDP_CheckConnIfAllowSend(mod, id) &&
           NPC_F_RB_UDP_SendData(mod, id, chunk.data(), static_cast<int>(chunk.size()), 0))
      queued_ += chunk.size();
    double t = NowS();
    if (t >= nextSample_) {
      nextSample_ = t + 0.1;
      NPC_S_RB_UDP_CONN_STAT st{};
      NPC_F_RB_UDP_GetConnStat(mod, id, &st);
      uint64_t acked = queued_ - st.dwWaitBytes - st.dwFlightBytes;
      std::lock_guard<std::mutex> lk(mu);
      samples.push_back({t, acked, st.dwCongestionWindow, st.dwSmoothedRtt, st.qwTimerResends + st.qwFastResends});
    }
  }
  int NextTimeoutMs() override { return 10; }
  // Set by the main thread before summarize, so no new data is queued while the figures are read.
  std::atomic<bool> stop{false};

  // Goodput and mean window over the samples of the last `lastS` seconds.
  void summarize(double lastS, double* bytesPerS, double* meanCwnd, double* meanSrtt, uint64_t* resends) {
    // Starts from the first sample no older than lastS before the last one. For example, with 10 s
    // and samples every 0.1 s, goodput is the rise in acked bytes divided by the time between
    // those two samples. With fewer than two samples, or only the last one in range, every output
    // stays 0.
    std::lock_guard<std::mutex> lk(mu);
    *bytesPerS = *meanCwnd = *meanSrtt = 0;
    *resends = 0;
    if (samples.size() < 2) return;
    double end = samples.back().t;
    size_t from = 0;
    while (from < samples.size() && samples[from].t < end - lastS) ++from;
    if (from >= samples.size() - 1) return;
    const Sample &a = samples[from], &b = samples.back();
    *bytesPerS = static_cast<double>(b.acked - a.acked) / (b.t - a.t);
    double cw = 0, rt = 0;
    for (size_t i = from; i < samples.size(); ++i) cw += samples[i].cwnd, rt += samples[i].srtt;
    *meanCwnd = cw / static_cast<double>(samples.size() - from);
    *meanSrtt = rt / static_cast<double>(samples.size() - from);
    *resends = b.resends - a.resends;
  }

 private:
  // Touched only on the loop thread, in OnPass.
  uint64_t queued_ = 0;
  // Starting at 0 makes the first pass take a sample at once.
  double nextSample_ = 0;
};

// Sends 800-byte records at a fixed rate, each with its send time; records after the warm-up
// carry a mark so the sink measures them.
class LatencySender : public NPC_C_RB_UDP_Host::Handler {
 public:
  NPC_C_RB_UDP_Host host;
  std::atomic<uint32_t> conn{0};
  // rateBytes is in bytes per second; warmupS is counted from startS, the moment the connect
  // succeeded.
  double rateBytes = 100000, warmupS = 5, startS = 0;
  std::atomic<bool> stop{false};

  void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& m) override {
    if (m.dwMsgType == NPC_D_RB_UDP_MSG_CONNECT_RESULT && m.dwResult == 0) {
      conn = m.dwConnId;
      startS = next_ = NowS();
    }
  }
  // Sends every record whose time has come, so a late pass catches up with a burst. At 100000 B/s
  // the step is 800/100000 = 8 ms, about 125 records a second. The timestamp is the actual send
  // time, not the scheduled one.
  void OnPass() override {
    uint32_t id = conn;
    if (!id || stop) return;
    double t = NowS();
    while (next_ <= t) {
      char rec[kLatencyMsg] = {};
      int64_t now = monoNs();
      memcpy(rec, &now, sizeof now);
      rec[8] = t - startS >= warmupS ? 1 : 0;
      NPC_F_RB_UDP_SendData(host.Module(), id, rec, sizeof rec, 0);
      next_ += static_cast<double>(kLatencyMsg) / rateBytes;
    }
  }
  // Before a connection it returns -1; after that it returns the time until the next record,
  // rounded up by adding 1 (3.2 ms gives 4), and 0 when a record is already due.
  int NextTimeoutMs() override {
    if (!conn) return -1;
    double ms = (next_ - NowS()) * 1000;
    return ms <= 0 ? 0 : static_cast<int>(ms) + 1;
  }

 private:
  double next_ = 0;
};

// Connects and closes, one after the other, timing each handshake.
class Connector : public NPC_C_RB_UDP_Host::Handler {
 public:
  NPC_C_RB_UDP_Host host;
  uint32_t ip = 0;
  unsigned short port = 0;
  int count = 50;
  std::vector<double> ms;
  std::atomic<bool> done{false};

  // Posts the first attempt onto the host's loop, where every later attempt also runs from OnMsg.
  void begin() {
    host.Post([this] { next(); });
  }
  // Each connect result, failed or not, starts the next attempt; only successes add a time, and
  // each success is closed at once.
  void OnMsg(const NPC_S_RB_UDP_BODY_MSG_DATA& m) override {
    if (m.dwMsgType != NPC_D_RB_UDP_MSG_CONNECT_RESULT) return;
    if (m.dwResult == 0) {
      ms.push_back(static_cast<double>(monoNs() - start_) / 1e6);
      NPC_F_RB_UDP_CloseLogicConnect(host.Module(), m.dwConnId);
    }
    next();
  }

 private:
  void next() {
    // Stops after count successes or more than twice count attempts, so with 50 it makes at most
    // 100 tries.
    if (static_cast<int>(ms.size()) >= count || ++tries_ > 2 * count) {
      done = true;
      return;
    }
    uint32_t id;
    start_ = monoNs();
    NPC_F_RB_UDP_SetupLogicConnect(host.Module(), host.PortId(), ip, port, &id);
  }
  int64_t start_ = 0;
  int tries_ = 0;
};

void SleepS(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// --- In-process figures ----------------------------------------------------------------------------

double BareUdpLoopMbS(double seconds, size_t window, size_t dgram) {
  int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
  // Large receive buffers on both ends, since tx also receives the acknowledgements.
  int big = 4 << 20;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(tx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  bind(tx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sockaddr_in ra{}, ta{};
  socklen_t n = sizeof ra;
  getsockname(rx, reinterpret_cast<sockaddr*>(&ra), &n);
  n = sizeof ta;
  getsockname(tx, reinterpret_cast<sockaddr*>(&ta), &n);
  // Connecting each socket to the other lets plain send and recv work with no addresses.
  connect(rx, reinterpret_cast<sockaddr*>(&ta), sizeof ta);
  connect(tx, reinterpret_cast<sockaddr*>(&ra), sizeof ra);
  std::atomic<bool> run{true};
  std::thread echo([&] {
    std::vector<char> buf(65536);
    pollfd p{rx, POLLIN, 0};
    while (run) {
      // The 50 ms poll lets the thread see run go false and exit.
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t r = recv(rx, buf.data(), buf.size(), MSG_DONTWAIT);
      if (r >= 8) send(rx, buf.data(), 8, 0);  // one acknowledgement per datagram
    }
  });
  std::vector<char> payload(dgram, 'u');
  uint64_t sent = 0, acked = 0, ackedAtMark = 0;
  double start = NowS(), mark = start + seconds / 3, end = start + seconds;
  bool marked = false;
  pollfd p{tx, POLLIN, 0};
  while (true) {
    double t = NowS();
    // Acknowledgements counted before the mark at one third of the run are left out of the figure.
    if (!marked && t >= mark) marked = true, ackedAtMark = acked;
    if (t >= end) break;
    while ((sent - acked) * dgram + dgram <= window) {
      memcpy(payload.data(), &sent, sizeof sent);
      // A failed send ends this fill; it is tried again after the next poll.
      if (send(tx, payload.data(), payload.size(), 0) < 0) break;
      ++sent;
    }
    if (poll(&p, 1, 10) > 0) {
      char ack[64];
      while (recv(tx, ack, sizeof ack, MSG_DONTWAIT) > 0) ++acked;
    }
  }
  run = false;
  echo.join();
  close(rx);
  close(tx);
  // Only acknowledged datagrams count, over the last two thirds of the run. Example: 15 s runs
  // gives a 10 s divisor.
  return static_cast<double>(acked - ackedAtMark) * static_cast<double>(dgram) / (seconds * 2 / 3) / 1e6;
}

// Both hosts bind ephemeral ports. The connect goes through Call on the sender's host, and sending
// runs for 30 s (1 s in a quick run), of which the last 10 s are summarized. The hosts stop before
// the bare UDP loop, so the two figures are not taken at the same time.
void LoopbackFigures() {
  Sink sink;
  Sender sender;
  if (!sink.host.Start(0, &sink) || !sender.host.Start(0, &sender)) {
    printf("# loopback: cannot open UDP ports\n");
    return;
  }
  unsigned short port = sink.host.Port();
  sender.host.Call([&] {
    uint32_t id;
    return NPC_F_RB_UDP_SetupLogicConnect(sender.host.Module(), sender.host.PortId(), kLoopback, port, &id);
  });
  SleepS(korven_bench::pick(30.0, 1.0));
  sender.stop = true;
  double bps, cwnd, srtt;
  uint64_t resends;
  sender.summarize(korven_bench::pick(10.0, 0.5), &bps, &cwnd, &srtt, &resends);
  sender.host.Stop();
  sink.host.Stop();
  double udp = BareUdpLoopMbS(korven_bench::pick(15.0, 0.6), 65536, 1448);
  printf("BENCH rudp_loopback_mb_s %.1f MB/s\n", bps / 1e6);
  printf("BENCH udp_loopback_mb_s %.1f MB/s\n", udp);
  // A zero bare figure gives a ratio of 0 instead of a division by zero.
  printf("BENCH rudp_loopback_vs_udp %.2f ratio\n", udp > 0 ? bps / 1e6 / udp : 0);
  printf("# loopback: mean window %.0f bytes, smoothed RTT %.1f ms, %llu resends in the last 10 s\n", cwnd, srtt,
         static_cast<unsigned long long>(resends));
  fflush(stdout);
}

// Both ends are Sinks in this process. Connections are opened in batches of 100, and each batch
// waits up to 500 × 10 ms for the server to count them. Per connection: the MiB growth × 1024 /
// kConns, so 12 MiB over 1000 gives about 12.3 KiB.
void IdleConnFigure() {
  const int kConns = korven_bench::pick(1000, 100);
  Sink server, client;
  if (!server.host.Start(0, &server) || !client.host.Start(0, &client)) return;
  unsigned short port = server.host.Port();
  // Lets both hosts settle before the baseline RSS is read.
  SleepS(0.2);
  double before = rssMiB();
  // Batches below the half-open cap.
  for (int batch = 0; batch < kConns / 100; ++batch) {
    client.host.Call([&] {
      for (int i = 0; i < 100; ++i) {
        uint32_t id;
        NPC_F_RB_UDP_SetupLogicConnect(client.host.Module(), client.host.PortId(), kLoopback, port, &id);
      }
      return 0;
    });
    for (int w = 0; w < 500 && server.connects < (batch + 1) * 100; ++w) SleepS(0.01);
  }
  SleepS(korven_bench::pick(5.0, 0.3));  // idle: probes answered, nothing else
  double after = rssMiB();
  // Read on the client's loop through Call, like every other module call here.
  int held = client.host.Call([&] { return NPC_F_RB_UDP_GetConnCount(client.host.Module()); });
  printf("BENCH rudp_idle_conn_kib %.2f KiB\n", (after - before) * 1024.0 / kConns);
  printf("# idle: %d connections held by the client, %d accepted, RSS %.1f -> %.1f MiB\n", held,
         server.connects.load(), before, after);
  fflush(stdout);
  client.host.Stop();
  server.host.Stop();
}

// --- Roles (run inside the bed's namespaces by bench_rudp_hop.py) ------------------------------------

struct Args {
  std::map<std::string, std::string> kv;
  std::string get(const std::string& k, const std::string& d = "") const {
    auto it = kv.find(k);
    return it == kv.end() ? d : it->second;
  }
  // A missing key gives the default; a present value goes through atof.
  double num(const std::string& k, double d) const {
    auto it = kv.find(k);
    return it == kv.end() ? d : atof(it->second.c_str());
  }
};

// Splits at the last colon; it fails when there is no colon or when the host does not resolve.
bool SplitTo(const std::string& to, uint32_t* ip, unsigned short* port) {
  size_t c = to.rfind(':');
  if (c == std::string::npos) return false;
  *ip = Resolve(to.substr(0, c));
  *port = static_cast<unsigned short>(atoi(to.c_str() + c + 1));
  return *ip != 0;
}

// Listens on --port (7300 by default) and prints READY so the driving script knows when to start
// the sender. It takes one connection and records the running total about every 100 ms, plus once
// at close. Goodput is taken over the last --measure-last seconds (10 by default), and is 0 with
// fewer than two marks in that span.
int TcpSink(const Args& a) {
  int ls = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<unsigned short>(a.num("--port", 7300)));
  if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 1) != 0) return 1;
  printf("READY\n");
  fflush(stdout);
  int c = accept(ls, nullptr, nullptr);
  std::vector<char> buf(1 << 16);
  std::vector<std::pair<double, uint64_t>> marks;
  uint64_t total = 0;
  double nextMark = 0;
  ssize_t r;
  while ((r = recv(c, buf.data(), buf.size(), 0)) > 0) {
    total += static_cast<uint64_t>(r);
    double t = NowS();
    if (t >= nextMark) marks.emplace_back(t, total), nextMark = t + 0.1;
  }
  marks.emplace_back(NowS(), total);
  double last = a.num("--measure-last", 10);
  size_t from = 0;
  while (from < marks.size() && marks[from].first < marks.back().first - last) ++from;
  double rate = from + 1 < marks.size() ? static_cast<double>(marks.back().second - marks[from].second) /
                                              (marks.back().first - marks[from].first)
                                        : 0;
  printf("RESULT goodput=%.0f\n", rate);
  close(c);
  close(ls);
  return 0;
}

// Sends 64 KiB writes for --seconds (20 by default); closing the socket ends the sink's receive
// loop.
int TcpSend(const Args& a) {
  uint32_t ip;
  unsigned short port;
  if (!SplitTo(a.get("--to"), &ip, &port)) return 1;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(ip);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
  std::vector<char> buf(1 << 16, 't');
  double end = NowS() + a.num("--seconds", 20);
  while (NowS() < end)
    if (send(s, buf.data(), buf.size(), MSG_NOSIGNAL) < 0) break;
  close(s);
  return 0;
}

// argv[0] is the role name, and the rest are "--key value" pairs; a trailing key with no value is
// ignored.
int Role(int argc, char** argv) {
  if (argc < 1) return 1;
  std::string role = argv[0];
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) a.kv[argv[i]] = argv[i + 1];
  if (role == "tcp-sink") return TcpSink(a);
  if (role == "tcp-send") return TcpSend(a);
  // Waits up to --seconds (60 by default). Unless --exit-on-close is something other than "1", it
  // also stops once it has seen a connection and all its connections have closed. The latency
  // results are printed after Stop, when the loop thread no longer writes latMs.
  if (role == "sink") {
    Sink s;
    s.latency = a.get("--latency") == "1";
    if (!s.host.Start(static_cast<unsigned short>(a.num("--port", 7200)), &s)) return 1;
    printf("READY\n");
    fflush(stdout);
    double seconds = a.num("--seconds", 60);
    double end = NowS() + seconds;
    bool untilClose = a.get("--exit-on-close", "1") == "1";
    while (NowS() < end && !(untilClose && s.connects > 0 && s.disconnects >= s.connects)) SleepS(0.05);
    s.host.Stop();
    if (s.latency) {
      printf("RESULT count=%zu p50=%.3f p99=%.3f\n", s.latMs.size(), percentile(s.latMs, 0.5),
             percentile(s.latMs, 0.99));
    }
    printf("RESULT bytes=%llu\n", static_cast<unsigned long long>(s.bytes.load()));
    return 0;
  }
  uint32_t ip;
  unsigned short port;
  // Every role below needs --to; an unknown role or a bad address returns 1.
  if (!SplitTo(a.get("--to"), &ip, &port)) return 1;
  // Sends for --seconds (45 by default) and summarizes the last --measure-last (20 by default).
  // The connection is closed before the host stops, with half a second for the close to go out.
  if (role == "send") {
    Sender s;
    if (!s.host.Start(0, &s)) return 1;
    s.host.Call([&] {
      uint32_t id;
      return NPC_F_RB_UDP_SetupLogicConnect(s.host.Module(), s.host.PortId(), ip, port, &id);
    });
    SleepS(a.num("--seconds", 45));
    s.stop = true;
    double bps, cwnd, srtt;
    uint64_t resends;
    s.summarize(a.num("--measure-last", 20), &bps, &cwnd, &srtt, &resends);
    s.host.Call([&] { return NPC_F_RB_UDP_CloseLogicConnect(s.host.Module(), s.conn); });
    SleepS(0.5);
    s.host.Stop();
    printf("RESULT goodput=%.0f cwnd=%.0f srtt=%.1f resends=%llu\n", bps, cwnd, srtt,
           static_cast<unsigned long long>(resends));
    return s.failed ? 3 : 0;
  }
  // Only sends; the sink with --latency 1 measures and prints the figures.
  if (role == "latency") {
    LatencySender s;
    s.rateBytes = a.num("--rate", 100000);
    s.warmupS = a.num("--warmup", 5);
    if (!s.host.Start(0, &s)) return 1;
    s.host.Call([&] {
      uint32_t id;
      return NPC_F_RB_UDP_SetupLogicConnect(s.host.Module(), s.host.PortId(), ip, port, &id);
    });
    SleepS(a.num("--seconds", 25));
    s.stop = true;
    s.host.Call([&] { return NPC_F_RB_UDP_CloseLogicConnect(s.host.Module(), s.conn); });
    SleepS(2);
    s.host.Stop();
    return 0;
  }
  // Gives the handshakes up to 120 s in all, then prints how many succeeded and their median.
  if (role == "connect-rtt") {
    Connector c;
    c.ip = ip;
    c.port = port;
    c.count = static_cast<int>(a.num("--count", 50));
    if (!c.host.Start(0, &c)) return 1;
    c.begin();
    double end = NowS() + 120;
    while (!c.done && NowS() < end) SleepS(0.05);
    c.host.Stop();
    printf("RESULT connects=%zu p50=%.3f\n", c.ms.size(), percentile(c.ms, 0.5));
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  // "role" shifts argv past the program name and "role", so Role sees the role name first.
  if (argc > 1 && std::string(argv[1]) == "role") return Role(argc - 2, argv + 2);
  // An optional section name runs only that part; with no argument every section runs.
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "loopback") LoopbackFigures();
  if (only.empty() || only == "idle") IdleConnFigure();
  if (only.empty() || only == "hop") {
    // A quick run leaves out the hop only when every section was asked for; naming "hop" still
    // runs it.
    if (korven_bench::quickMode() && only.empty()) {
      printf("# hop figures are left out of a quick run\n");
      return 0;
    }
    if (geteuid() != 0) {
      printf("# hop figures need root (network namespaces)\n");
      return 0;
    }
    char self[4096];
    // The helper script is given this program's own path so it can run its roles inside the
    // namespaces.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::string cmd = std::string("python3 ") + KORVEN_SOURCE_DIR + "/bench/bench_rudp_hop.py --self " + self;
    // Flushed first so this process's buffered output comes before the child's.
    fflush(stdout);
    return system(cmd.c_str()) == 0 ? 0 : 1;
  }
  return 0;
}
