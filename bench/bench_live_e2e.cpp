// End-to-end live view benchmark over loopback: N protocol-bus cameras (N = 1, 16, 64, 256, 512),
// each its own NPC_C_VPI_NXTP_Camera with its own device login and media connection, play live
// from QXSP devices in benchmark mode: 25 frames per second, 2 Mbit/s per camera (10000-byte
// frames) up to 64 cameras, 512 kbit/s (sub streams, 2560-byte frames) above. Every video frame
// carries, in its first 8 payload bytes, the CLOCK_MONOTONIC time in nanoseconds at which it was
// sent (u64, little-endian).
//
// The devices. By default the replay sender (bench/replay_sender.cpp, one process for all the
// cameras of a round): before the rounds, one camera of this library plays from the QXSP device
// simulator with --record, once per bit rate (50 frames), and the rounds replay those recordings;
// so the library sees the simulator's session and frames, paced and stamped by the sender at
// sending. The sender spreads the N streams' frames evenly over the 40 ms frame interval
// (--spread N), so every round, the baselines' included, sees the same arrival pattern however
// quickly its streams were opened. KORVEN_BENCH_SENDER=python runs the rounds on the Python
// simulators instead, as described next. One application thread per camera pulls every frame
// with GetMediaFrameFromQueue and reads the same clock; the difference is the frame's latency
// through the kernel's loopback, the engine, the QXSP module, the call layer, the camera's frame
// list and the wake-up of the waiting reader.
//
// The simulators (and the replay sender) run outside this process: they neither count in the CPU figure
// nor in the RSS figure. One simulator process keeps the pace of 64 cameras on 2 cores (about
// 8 % of a core, every camera at 25.00 frames per second); the cameras are still spread over
// several processes (KORVEN_BENCH_CAMS_PER_SIM cameras each, 16 by default; camera i talks to
// simulator i % count) so that a pause of one Python process stalls a quarter of the streams,
// not all of them. The sim_cpu and sender_late figures below show whether a simulator lagged.
//
// Each round: the cameras connect and play, a warm-up (2 s) lets every stream settle, then a
// window (10 s by default, or argv[1] seconds) is measured. Figures:
//   BENCH live_e2e_latency_p50_us_N, live_e2e_latency_p99_us_N   send -> pull, frames pulled in
//                                                                 the window, all cameras
//   BENCH live_e2e_frames_lost_N       gaps in each camera's frame sequence (see below)
//   BENCH live_e2e_cpu_pct_N           this process's CPU time / wall time over the window, in %
//                                      of one core (getrusage RUSAGE_SELF: every thread of this
//                                      process, the pullers included; the simulators excluded)
//   BENCH live_rss_mib_per_camera      (RSS with 64 cameras playing - RSS before the first of them
//                                      was created) / 64; the puller threads and their buffers
//                                      exist before the first reading, and this round runs first
//                                      (its output is still printed last), so the difference is
//                                      the library's
// and, to tell where a delay comes from, diagnostics:
//   BENCH live_e2e_fps_per_camera_N    frames pulled per camera per second of the window (25 when
//                                      the simulators keep pace)
//   BENCH live_e2e_sender_late_p99_us_N  how late the simulators stamp frames against their own
//                                      25 fps schedule (a simulator that falls behind shows here,
//                                      not in the latency, since the stamp is taken at sending)
//   BENCH live_e2e_sim_cpu_pct_N       CPU of the busiest simulator process over the window, in %
//                                      of one core (near 100: that simulator is the limit)
//   BENCH live_e2e_tcp_latency_p50_us_N, live_e2e_tcp_latency_p99_us_N   the baseline, measured
//                                      right after each round on fresh simulators (1 s warm-up,
//                                      4 s window):
//                                      the same N streams read by a bare reader, one thread with
//                                      one epoll loop, non-blocking recv() of up to 64 KiB; what
//                                      loopback, the simulators and the scheduler cost without
//                                      the library
//   BENCH live_e2e_bare_cpu_pct_N      that reader's process CPU over its window, % of one core
//   BENCH live_e2e_cpu_vs_bare_N       live_e2e_cpu_pct_N / live_e2e_bare_cpu_pct_N
//   BENCH live_e2e_latency_vs_bare_p50_N, _p99_N   the library's latency over the bare reader's
//   BENCH live_e2e_handoff_cpu_pct_N, live_e2e_handoff_latency_p50_us_N, _p99_us_N   a second
//                                      baseline, run before the bare one the same way: the bare
//                                      reader hands each frame's stamp to a waiting thread per
//                                      camera (mutex, condition variable, 100 ms timed wait), the
//                                      least any blocking pull API costs on top of the reading
//   BENCH live_e2e_cpu_vs_handoff_N    live_e2e_cpu_pct_N / live_e2e_handoff_cpu_pct_N: what the
//                                      library adds to a bare reader plus that hand-off
//
// At 64 cameras the library round runs on each wait backend of the socket engine: the plain
// names are the build's default backend (epoll on Linux), the names ending in _poll the poll
// backend.
//
// Lost frames. The simulator numbers its synthetic frames: frame i carries the timestamp
// round(i * 1000 / 25) ms = 40 i ms in the packet, which the module hands on unchanged as the
// frame head's iTimestamp. A puller therefore knows each frame's index; every step from index a
// to index b > a + 1 between two consecutive frames of a camera counts b - a - 1 lost frames, and
// a step backwards or a repeat counts as one (it would be a reordering fault). This is counted
// from each camera's first pulled frame to the end of the window, warm-up included, so a frame
// dropped by a full frame list or by a resynchronisation at any time shows. A shortfall of the
// simulators (frames sent late, never skipped) is not a loss; it shows in the fps figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_syn.h"
#include "net/netcom.h"
#include "bus/pvm_msg.h"
#include "camera/nxtp_camera.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "runtime/log.h"
#include "protocols/registry.h"
#include "bench_support.h"

namespace {

constexpr uint32_t kVendor = 1009;
constexpr int kFps = 25;
constexpr int kRecordFrames = 50;  // frames in a recording; the sender repeats them

// Main streams up to 64 cameras, sub streams above.
int bitrateFor(int n) { return n > 64 ? 512000 : 2000000; }

// The replay sender's recordings by bit rate, and the open message each recorded (the bare
// reader sends the same one). Empty: the rounds run on the Python simulators.
struct Recorded {
  std::string path;
  uint16_t openNum = 0x0201;
};
std::map<int, Recorded> g_recordings;
constexpr int64_t kFrameMs = 1000 / kFps;  // the timestamp step between consecutive frames
const double kWarmupS = korven_bench::pick(2.0, 0.3);
const double kBaselineWarmupS = korven_bench::pick(1.0, 0.2);
const double kBaselineWindowS = korven_bench::pick(4.0, 0.3);
constexpr uint32_t kLoginId = 0x10203040;  // the simulator's default login id

using korven_bench::cpuSeconds;
using korven_bench::monoNs;
using korven_bench::rssMiB;
using korven_bench::Simulator;

// What one camera's puller gathers. The vectors are reserved before the cameras exist, so that
// the RSS figure holds the library's memory and not the benchmark's.
struct Puller {
  std::atomic<NPC_C_VPI_NXTP_Camera*> cam{nullptr};
  std::vector<int64_t> latency;     // ns, frames pulled inside the window
  std::vector<int64_t> sendLate;    // ns, the simulator's stamp against its schedule, same frames
  int64_t frames = 0;               // frames pulled inside the window
  int64_t lost = 0;                 // see the file comment
  bool seen = false;                // a first frame has come
  int64_t lastIndex = -1;
  std::thread thread;
};

// The shared clock of a round: the window's bounds, set by the main thread.
struct Round {
  std::atomic<int64_t> windowStart{INT64_MAX};
  std::atomic<int64_t> windowEnd{INT64_MAX};
  std::atomic<bool> stop{false};
};

// Pulls every frame of its camera until the round stops. Frames that are not video (none are
// expected) are released uncounted.
void pull(Puller* p, Round* r) {
  NPC_C_VPI_NXTP_Camera* cam = nullptr;
  while (!r->stop.load() && !(cam = p->cam.load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  while (!r->stop.load()) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
    if (!f) continue;
    const int64_t now = monoNs();
    if (f->tFrameHead.iMediaType != NPC_D_MON_MEDIA_TYPE_VIDEO || f->iFrameDataLen < 8) {
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      continue;
    }
    int64_t sentAt = 0;
    memcpy(&sentAt, f->pFrameData, sizeof sentAt);
    const int64_t index = static_cast<int64_t>(static_cast<uint32_t>(f->tFrameHead.iTimestamp)) / kFrameMs;
    cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    if (now > r->windowEnd.load()) continue;  // after the window: drained, not counted
    if (!p->seen) {
      p->seen = true;
    } else if (index > p->lastIndex + 1) {
      p->lost += index - p->lastIndex - 1;
    } else if (index <= p->lastIndex) {
      p->lost += 1;
    }
    p->lastIndex = std::max(p->lastIndex, index);
    if (now >= r->windowStart.load()) {
      p->latency.push_back(now - sentAt);
      // The stamp against the simulator's schedule (frame i due at t0 + 40 i ms); t0 is taken
      // afterwards as the earliest of these, so what remains is how late each frame was sent.
      p->sendLate.push_back(sentAt - index * kFrameMs * 1000000LL);
      ++p->frames;
    }
  }
}

// The baseline: the same streams opened by bare clients (a realplay open with the simulator's
// login id, no login) and read by one thread with one epoll loop, non-blocking recv() of up to
// 64 KiB per ready socket, reading the clock when a video packet is whole. It has the same
// simulators, loopback and scheduler as the library's path, and nothing else.
//
// The hand-off baseline adds to that reader what any blocking pull costs: each video packet's
// stamp is handed to a thread of its camera, which waits for it as a puller waits in
// GetMediaFrameFromQueue (a mutex, a condition variable signalled only while the thread waits,
// a timed wait of 100 ms) and reads the clock when it wakes. No library code runs; the ratio of
// the library's CPU to this one's is what the library itself adds to a bare reader plus that
// hand-off.
struct HandOff {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<int64_t> stamps;
  bool waiting = false;
  std::vector<int64_t> latency;  // ns, packets taken inside the window
  std::thread thread;
};

struct BareClient {
  int fd = -1;
  std::vector<uint8_t> buf = std::vector<uint8_t>(256 * 1024);
  size_t have = 0;
  bool dead = false;
  HandOff* handOff = nullptr;  // set in the hand-off baseline
};

// A hand-off thread: takes its camera's stamps until the round stops.
void handOffLoop(HandOff* h, Round* r) {
  std::unique_lock<std::mutex> lk(h->mu);
  while (!r->stop.load(std::memory_order_relaxed)) {
    if (h->stamps.empty()) {
      h->waiting = true;
      h->ready.wait_until(lk, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      h->waiting = false;
      continue;
    }
    const int64_t sentAt = h->stamps.front();
    h->stamps.pop_front();
    const int64_t now = monoNs();
    if (now >= r->windowStart.load() && now <= r->windowEnd.load()) h->latency.push_back(now - sentAt);
  }
}

bool bareOpen(BareClient* c, unsigned short port, uint16_t openNum) {
  c->fd = socket(AF_INET, SOCK_STREAM, 0);
  if (c->fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  // 0x0201 (28 bytes) or 0x0221 (36 bytes: the client's media connection id and a 0 follow).
  const uint8_t len = openNum == 0x0221 ? 36 : 28;
  uint8_t open[36] = {0xEE, 0xEE, 0xFF, 0xFF, len, 0, 0, 0, static_cast<uint8_t>(openNum), static_cast<uint8_t>(openNum >> 8)};
  memcpy(open + 20, &kLoginId, 4);
  if (send(c->fd, open, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) return false;
  return fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK) == 0;
}

// Takes the whole packets in a client's buffer; video packets (0x0E01) inside the window give a
// latency.
void bareParse(BareClient* c, Round* r, int64_t now, std::vector<int64_t>* latency) {
  size_t off = 0;
  while (c->have - off >= 20) {
    int32_t len = 0;
    memcpy(&len, c->buf.data() + off + 4, 4);
    if (len < 20 || static_cast<size_t>(len) > c->buf.size()) {
      c->dead = true;  // not this simulator's stream
      return;
    }
    if (c->have - off < static_cast<size_t>(len)) break;
    const uint16_t num = static_cast<uint16_t>(c->buf[off + 8] | c->buf[off + 9] << 8);
    if (num == 0x0E01 && len >= 40) {
      int64_t sentAt = 0;
      memcpy(&sentAt, c->buf.data() + off + 32, sizeof sentAt);
      if (c->handOff) {
        bool wake = false;
        {
          std::lock_guard<std::mutex> lk(c->handOff->mu);
          c->handOff->stamps.push_back(sentAt);
          wake = c->handOff->waiting;
        }
        if (wake) c->handOff->ready.notify_one();
      } else if (now >= r->windowStart.load() && now <= r->windowEnd.load()) {
        latency->push_back(now - sentAt);
      }
    }
    off += static_cast<size_t>(len);
  }
  memmove(c->buf.data(), c->buf.data() + off, c->have - off);
  c->have -= off;
}

// The reader's loop, until the round stops.
void bareLoop(std::vector<std::unique_ptr<BareClient>>* clients, Round* r, std::vector<int64_t>* latency) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < clients->size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, (*clients)[i]->fd, &ev);
  }
  std::vector<epoll_event> events(clients->size() + 1);
  while (!r->stop.load(std::memory_order_relaxed)) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
    for (int k = 0; k < n; ++k) {
      BareClient* c = (*clients)[events[static_cast<size_t>(k)].data.u64].get();
      if (c->dead) continue;
      const ssize_t got = recv(c->fd, c->buf.data() + c->have, std::min<size_t>(65536, c->buf.size() - c->have), 0);
      if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          c->dead = true;
          epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
        }
        continue;
      }
      c->have += static_cast<size_t>(got);
      bareParse(c, r, monoNs(), latency);
    }
  }
  close(ep);
}

double percentileUs(const std::vector<int64_t>& v, double q) { return korven_bench::percentile(v, q) / 1000.0; }

// Appends a formatted line to a round's output.
void add(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string* out, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  *out += line;
}

// Starts the devices of a round of n cameras: the replay sender with the recording of the round's
// bit rate, or the Python simulators.
bool startSims(int n, int camsPerSim, std::vector<std::unique_ptr<Simulator>>* sims) {
  const int bitrate = bitrateFor(n);
  if (!g_recordings.empty()) {
    sims->emplace_back(new Simulator());
    return sims->back()->start(KORVEN_REPLAY_SENDER,
                               {"--file", g_recordings[bitrate].path, "--spread", std::to_string(n)});
  }
  const int simCount = (n + camsPerSim - 1) / camsPerSim;
  for (int i = 0; i < simCount; ++i) {
    sims->emplace_back(new Simulator());
    if (!sims->back()->start("sim.qxsp_device", {"--quiet", "--bench-fps", std::to_string(kFps), "--bench-bitrate",
                                                 std::to_string(bitrate)}))
      return false;
  }
  return true;
}

// The baseline round of n bare clients: p50 and p99 of their latency and the process's CPU over
// the window (% of one core).
bool runBaseline(int n, int camsPerSim, bool handOff, double* p50, double* p99, double* cpuPct) {
  std::vector<std::unique_ptr<Simulator>> sims;
  bool ok = startSims(n, camsPerSim, &sims);
  Round round;
  std::vector<std::unique_ptr<BareClient>> clients;
  for (int i = 0; i < n && ok; ++i) {
    clients.emplace_back(new BareClient());
    ok = bareOpen(clients.back().get(), sims[static_cast<size_t>(i) % sims.size()]->port(),
                  g_recordings.empty() ? 0x0201 : g_recordings[bitrateFor(n)].openNum);
  }
  std::vector<int64_t> lat;
  lat.reserve(static_cast<size_t>(kFps * (kBaselineWindowS + 2)) * static_cast<size_t>(n));
  std::vector<std::unique_ptr<HandOff>> handOffs;
  if (handOff) {
    for (auto& c : clients) {
      handOffs.emplace_back(new HandOff());
      handOffs.back()->latency.reserve(static_cast<size_t>(kFps * (kBaselineWindowS + 2)));
      c->handOff = handOffs.back().get();
      c->handOff->thread = std::thread(handOffLoop, c->handOff, &round);
    }
  }
  std::thread reader;
  if (ok) reader = std::thread(bareLoop, &clients, &round, &lat);
  *cpuPct = 0;
  if (ok) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kBaselineWarmupS));
    const double cpu0 = cpuSeconds();
    round.windowStart = monoNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(kBaselineWindowS));
    round.windowEnd = monoNs();
    const double cpu1 = cpuSeconds();
    *cpuPct = 100.0 * (cpu1 - cpu0) / (static_cast<double>(round.windowEnd.load() - round.windowStart.load()) / 1e9);
  }
  round.stop = true;
  if (reader.joinable()) reader.join();
  for (auto& h : handOffs) {
    h->ready.notify_one();
    h->thread.join();
    lat.insert(lat.end(), h->latency.begin(), h->latency.end());
  }
  for (auto& c : clients)
    if (c->fd >= 0) close(c->fd);
  for (auto& s : sims) s->stop();
  *p50 = percentileUs(lat, 0.50);
  *p99 = percentileUs(lat, 0.99);
  if (!ok) fprintf(stderr, "bench_live_e2e: the baseline of %d clients did not start\n", n);
  return ok;
}

// One library round of n cameras on a wait backend; names get the suffix. With a baseline, the
// bare reader's round follows and the ratios are printed.
bool run(int n, double window, int camsPerSim, bool reportRss, int backend, const char* sfx, bool baseline,
         std::string* out) {
  NPC_F_NETCOM_SetBackend(backend);
  std::vector<std::unique_ptr<Simulator>> sims;
  bool ok = startSims(n, camsPerSim, &sims);
  const int simCount = static_cast<int>(sims.size());
  NPC_H_NXTP_SYN syn = nullptr;
  if (ok) {
    NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
    syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
    ok = syn != nullptr;
  }
  if (!ok) {
    fprintf(stderr, "bench_live_e2e: %s did not start\n", syn ? "a simulator" : "the engine");
    for (auto& s : sims) s->stop();
    return false;
  }

  Round round;
  const size_t reserve = static_cast<size_t>(kFps * (window + 2)) + 64;
  std::vector<std::unique_ptr<Puller>> pullers;
  for (int i = 0; i < n; ++i) {
    pullers.emplace_back(new Puller());
    pullers.back()->latency.reserve(reserve);
    pullers.back()->sendLate.reserve(reserve);
    // Touch the reserved pages, so that they are resident before the first RSS reading.
    pullers.back()->latency.assign(reserve, 0);
    pullers.back()->latency.clear();
    pullers.back()->sendLate.assign(reserve, 0);
    pullers.back()->sendLate.clear();
  }
  for (auto& p : pullers) p->thread = std::thread(pull, p.get(), &round);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double rssBefore = rssMiB();

  std::vector<std::unique_ptr<NPC_C_VPI_NXTP_Camera>> cams;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    char conn[256];
    // The same device address, user and channel for every camera of a simulator: the module then
    // logs in once per camera, so each camera has its own order and media connections.
    snprintf(conn, sizeof conn,
             "VendorId=%u,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0", kVendor,
             sims[static_cast<size_t>(i % simCount)]->port());
    cams.emplace_back(new NPC_C_VPI_NXTP_Camera(syn, "bench", kVendor, "", "", "", 0, conn, 1, 5000, 0));
    NPC_C_VPI_NXTP_Camera* c = cams.back().get();
    int rc = c->NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0);
    if (rc == 0) rc = c->NPC_F_MPI_MON_Camera_Play(0, 0, 0);
    if (rc != 0) {
      char text[256] = "";
      c->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
      fprintf(stderr, "bench_live_e2e: camera %d: %d %s\n", i, rc, text);
      ++failed;
      continue;
    }
    pullers[static_cast<size_t>(i)]->cam = c;
  }

  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmupS));
  std::vector<double> simCpu0;
  for (auto& s : sims) simCpu0.push_back(s->cpuSeconds());
  const double cpu0 = cpuSeconds();
  const int64_t wall0 = monoNs();
  round.windowStart = wall0;
  std::this_thread::sleep_for(std::chrono::duration<double>(window));
  const int64_t wall1 = monoNs();
  round.windowEnd = wall1;
  const double cpu1 = cpuSeconds();
  double simCpuMax = 0;
  for (size_t i = 0; i < sims.size(); ++i) simCpuMax = std::max(simCpuMax, sims[i]->cpuSeconds() - simCpu0[i]);
  const double rssLive = rssMiB();
  const double wall = static_cast<double>(wall1 - wall0) / 1e9;

  // Frames stamped before the window's end may still be on their way: give them 200 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  round.stop = true;
  for (auto& p : pullers) p->thread.join();
  for (auto& c : cams) {
    c->NPC_F_MPI_MON_Camera_Stop(5000);
    c->NPC_F_MPI_MON_Camera_Disconnect();
  }
  cams.clear();
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  for (auto& s : sims) s->stop();

  std::vector<int64_t> lat, late;
  int64_t lost = 0, frames = 0;
  for (auto& p : pullers) {
    lat.insert(lat.end(), p->latency.begin(), p->latency.end());
    if (!p->sendLate.empty()) {
      const int64_t t0 = *std::min_element(p->sendLate.begin(), p->sendLate.end());
      for (int64_t v : p->sendLate) late.push_back(v - t0);
    }
    lost += p->lost;
    frames += p->frames;
  }
  NPC_F_NETCOM_SetBackend(NPC_D_NETCOM_BACKEND_DEFAULT);
  const double p50 = percentileUs(lat, 0.50), p99 = percentileUs(lat, 0.99);
  const double cpuPct = 100.0 * (cpu1 - cpu0) / wall;
  add(out, "BENCH live_e2e_latency_p50_us_%d%s %.1f us\n", n, sfx, p50);
  add(out, "BENCH live_e2e_latency_p99_us_%d%s %.1f us\n", n, sfx, p99);
  add(out, "BENCH live_e2e_frames_lost_%d%s %lld frames\n", n, sfx, static_cast<long long>(lost));
  add(out, "BENCH live_e2e_cpu_pct_%d%s %.1f %%\n", n, sfx, cpuPct);
  add(out, "BENCH live_e2e_fps_per_camera_%d%s %.2f frames/s\n", n, sfx,
      static_cast<double>(frames) / wall / static_cast<double>(n));
  add(out, "BENCH live_e2e_sender_late_p99_us_%d%s %.1f us\n", n, sfx, percentileUs(late, 0.99));
  add(out, "BENCH live_e2e_sim_cpu_pct_%d%s %.1f %%\n", n, sfx, 100.0 * simCpuMax / wall);
  if (reportRss) add(out, "BENCH live_rss_mib_per_camera %.3f MiB\n", (rssLive - rssBefore) / n);
  double b50 = 0, b99 = 0, bcpu = 0;
  if (baseline && runBaseline(n, camsPerSim, true, &b50, &b99, &bcpu)) {
    add(out, "BENCH live_e2e_handoff_latency_p50_us_%d %.1f us\n", n, b50);
    add(out, "BENCH live_e2e_handoff_latency_p99_us_%d %.1f us\n", n, b99);
    add(out, "BENCH live_e2e_handoff_cpu_pct_%d %.1f %%\n", n, bcpu);
    add(out, "BENCH live_e2e_cpu_vs_handoff_%d %.2f ratio\n", n, bcpu > 0 ? cpuPct / bcpu : 0.0);
  } else if (baseline) {
    ok = false;
  }
  if (baseline && runBaseline(n, camsPerSim, false, &b50, &b99, &bcpu)) {
    add(out, "BENCH live_e2e_tcp_latency_p50_us_%d %.1f us\n", n, b50);
    add(out, "BENCH live_e2e_tcp_latency_p99_us_%d %.1f us\n", n, b99);
    add(out, "BENCH live_e2e_bare_cpu_pct_%d %.1f %%\n", n, bcpu);
    add(out, "BENCH live_e2e_cpu_vs_bare_%d %.2f ratio\n", n, bcpu > 0 ? cpuPct / bcpu : 0.0);
    add(out, "BENCH live_e2e_latency_vs_bare_p50_%d %.2f ratio\n", n, b50 > 0 ? p50 / b50 : 0.0);
    add(out, "BENCH live_e2e_latency_vs_bare_p99_%d %.2f ratio\n", n, b99 > 0 ? p99 / b99 : 0.0);
  } else if (baseline) {
    ok = false;
  }
  if (failed) fprintf(stderr, "bench_live_e2e: %d of %d cameras did not play\n", failed, n);
  return ok && failed == 0;
}

// The open message a recording answered (0x0201 or 0x0221); 0 when the file holds none.
uint16_t recordedOpen(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + got);
  fclose(f);
  for (size_t off = 8; off + 20 <= d.size();) {
    uint32_t num = 0, len = 0;
    memcpy(&num, &d[off + 4], 4);
    memcpy(&len, &d[off + 16], 4);
    if (d[off] == 1 && (num == 0x0201 || num == 0x0221)) return static_cast<uint16_t>(num);
    if (len > d.size() - off - 20) break;
    off += 20 + len;
  }
  return 0;
}

// Records, at a bit rate, what the simulator sends one camera of this library (see the file
// comment); the path of the recording, or empty.
std::string record(int bitrate) {
  char path[128];
  snprintf(path, sizeof path, "/tmp/bench_live_e2e_%d_%d.rec", static_cast<int>(getpid()), bitrate);
  Simulator sim;
  if (!sim.start("sim.qxsp_device", {"--quiet", "--bench-fps", std::to_string(kFps), "--bench-bitrate",
                                     std::to_string(bitrate), "--bench-frames", std::to_string(kRecordFrames),
                                     "--rate", "max", "--record", path}))
    return "";
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  if (!syn) return "";
  char conn[256];
  snprintf(conn, sizeof conn,
           "VendorId=%u,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0", kVendor,
           sim.port());
  bool ok = false;
  {
    NPC_C_VPI_NXTP_Camera cam(syn, "bench", kVendor, "", "", "", 0, conn, 1, 5000, 0);
    sim.watchFor("RECORDED");
    if (cam.NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0) == 0 && cam.NPC_F_MPI_MON_Camera_Play(0, 0, 0) == 0) {
      ok = sim.waitWatched(10000);
      // The close's answer is recorded too, before the stop returns.
      cam.NPC_F_MPI_MON_Camera_Stop(5000);
    }
    cam.NPC_F_MPI_MON_Camera_Disconnect();
  }
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  sim.stop();
  return ok ? path : "";
}

}  // namespace

// Usage: bench_live_e2e [window-seconds [camera counts, comma-separated]]; by default a 10 s
// window and the counts 1, 16, 64, 256 and 512. The RSS figure comes with a count of 64.
int main(int argc, char** argv) {
  const double window = argc > 1 && atof(argv[1]) > 0 ? atof(argv[1]) : korven_bench::pick(10.0, 0.3);
  std::vector<int> counts;
  for (const char* s = argc > 2 ? argv[2] : "1,16,64,256,512"; *s;) {
    char* end = nullptr;
    const long v = strtol(s, &end, 10);
    if (end == s) break;
    if (v > 0 && v <= 512) counts.push_back(static_cast<int>(v));
    s = *end == ',' ? end + 1 : end;
  }
  const char* per = getenv("KORVEN_BENCH_CAMS_PER_SIM");
  const int camsPerSim = per && atoi(per) > 0 ? atoi(per) : 16;
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  const char* sender = getenv("KORVEN_BENCH_SENDER");
  if (!sender || strcmp(sender, "python") != 0) {
    for (int bitrate : {2000000, 512000}) {
      Recorded r;
      r.path = record(bitrate);
      r.openNum = r.path.empty() ? 0 : recordedOpen(r.path);
      if (r.path.empty() || r.openNum == 0) {
        fprintf(stderr, "bench_live_e2e: no recording at %d bit/s\n", bitrate);
        return 1;
      }
      g_recordings[bitrate] = r;
    }
  }
  // The round of 64 runs first, in a process whose heap no earlier round has grown (pages an
  // earlier round freed would be reused and hide part of the growth); the figures are printed
  // in the order asked.
  std::vector<std::string> out(counts.size());
  bool ok = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < counts.size(); ++i) {
      if ((counts[i] == 64) != (pass == 0)) continue;
      ok = run(counts[i], window, camsPerSim, counts[i] == 64, NPC_D_NETCOM_BACKEND_DEFAULT, "", true, &out[i]) && ok;
      // At 64 cameras the poll backend's round follows, for comparison in the same run.
      if (counts[i] == 64)
        ok = run(counts[i], window, camsPerSim, false, NPC_D_NETCOM_BACKEND_POLL, "_poll", false, &out[i]) && ok;
    }
  }
  for (const std::string& o : out) fputs(o.c_str(), stdout);
  for (auto& r : g_recordings) remove(r.second.path.c_str());
  return ok ? 0 : 1;
}
