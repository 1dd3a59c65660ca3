// Benchmarks of the port relay (vendor 1010) over the direct transport, against a plain
// single-thread poll relay (64 KiB buffers) between the same ends in the same run:
//   epmy_relay_mb_s              one client reading the TCP device fixture's flood through the
//                                relay (1 GiB)
//   tcp_relay_mb_s               the same through the poll relay
//   epmy_relay_vs_tcp_relay      their ratio
//   epmy_relay_mb_s_8            eight clients at once, the sum of their rates
//   epmy_relay_rtt_us_p50        64-byte ping-pong with the fixture's echo through the relay
//   tcp_relay_rtt_us_p50         the same through the poll relay
//   epmy_relay_rtt_vs_tcp_relay  their ratio
//   epmy_relay_rss_growth_mib    this process's resident memory growth while a client writes flat
//                                out for 10 s toward the fixture sinking 1 MB/s
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "bench_support.h"
#include "poll_relay.h"

namespace {

constexpr uint32_t kEpmy = 1010;
const long long kBytes = korven_bench::pick(1024LL, 8LL) * 1024 * 1024;
const int kPings = korven_bench::pick(5000, 100);
const int kFloodMs = korven_bench::pick(10000, 500);

unsigned short freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

using korven_bench::PollRelay;

// --- Measurements --------------------------------------------------------------------------------

// Reads `bytes` from the fixture's flood through the relay port; MB/s, 0 on failure.
double readFlood(unsigned short port, long long bytes) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return 0;
  std::vector<char> buf(65536);
  long long got = 0;
  const int64_t t0 = korven_bench::monoNs();
  while (got < bytes) {
    const ssize_t k = recv(fd, buf.data(), buf.size(), 0);
    if (k <= 0) break;
    got += k;
  }
  const double secs = static_cast<double>(korven_bench::monoNs() - t0) / 1e9;
  close(fd);
  return got < bytes ? 0 : static_cast<double>(got) / 1e6 / secs;
}

double readFloodParallel(unsigned short port, int clients, long long bytes) {
  std::vector<std::thread> runs;
  std::atomic<bool> ok{true};
  const int64_t t0 = korven_bench::monoNs();
  for (int i = 0; i < clients; ++i)
    runs.emplace_back([&] {
      if (readFlood(port, bytes / clients) <= 0) ok = false;
    });
  for (auto& t : runs) t.join();
  const double secs = static_cast<double>(korven_bench::monoNs() - t0) / 1e9;
  return ok ? static_cast<double>(bytes) / 1e6 / secs : 0;
}

// The median round trip of 64 bytes through the port to the echo, microseconds.
double pingPong(unsigned short port) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return 0;
  char out[64] = {}, in[64];
  std::vector<int64_t> ns;
  for (int i = 0; i < kPings; ++i) {
    const int64_t t0 = korven_bench::monoNs();
    if (send(fd, out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out)) break;
    if (recv(fd, in, sizeof in, MSG_WAITALL) != static_cast<ssize_t>(sizeof in)) break;
    ns.push_back(korven_bench::monoNs() - t0);
  }
  close(fd);
  return static_cast<int>(ns.size()) == kPings ? korven_bench::percentile(ns, 0.5) / 1000.0 : 0;
}

// A mapping of the fixture's port to a fresh local port; null on failure.
std::unique_ptr<NPC_C_VPI_NXTP_Camera> mapPort(NPC_H_NXTP_SYN syn, unsigned short target, unsigned short* local) {
  *local = freePort();
  const std::string conn = "VendorId=1010,DevId=,DevIp=127.0.0.1,DevPort=" + std::to_string(target) +
                           ",ExtParam1=1,ExtParam2=0,ExtParam3=" + std::to_string(*local);
  auto cam = std::make_unique<NPC_C_VPI_NXTP_Camera>(syn, "", kEpmy, "", "", "", 0, conn.c_str(), 1, 10000, 0);
  cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_ADDR;
  if (cam->NPC_F_MPI_MON_Camera_Connect(10000, nullptr, 0, 0) != 0) return nullptr;
  return cam;
}

}  // namespace

int main() {
  const NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeLocalCreateParam(NPC_F_PVM_GetModuleTable());
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  if (!syn) return 1;
  int rc = 0;
  {
    // Throughput: the fixture floods every connection but the camera's own.
    korven_bench::Simulator flood;
    if (!flood.start("sim.tcp_device", {"--mode", "sink", "--quiet"})) return 1;
    unsigned short local = 0;
    auto cam = mapPort(syn, flood.port(), &local);
    flood.command(R"({"cmd": "mode", "mode": "flood"})");
    PollRelay baseline(flood.port());
    usleep(100000);
    const double relay = cam ? readFlood(local, kBytes) : 0;
    const double tcp = readFlood(baseline.port(), kBytes);
    const double relay8 = cam ? readFloodParallel(local, 8, kBytes) : 0;
    printf("BENCH epmy_relay_mb_s %.1f MB/s\n", relay);
    printf("BENCH tcp_relay_mb_s %.1f MB/s\n", tcp);
    printf("BENCH epmy_relay_vs_tcp_relay %.2f ratio\n", tcp > 0 ? relay / tcp : 0);
    printf("BENCH epmy_relay_mb_s_8 %.1f MB/s\n", relay8);
    if (relay <= 0 || tcp <= 0 || relay8 <= 0) rc = 1;
  }
  {
    korven_bench::Simulator echo;
    if (!echo.start("sim.tcp_device", {"--mode", "echo", "--quiet"})) return 1;
    unsigned short local = 0;
    auto cam = mapPort(syn, echo.port(), &local);
    PollRelay baseline(echo.port());
    const double relay = cam ? pingPong(local) : 0;
    const double tcp = pingPong(baseline.port());
    printf("BENCH epmy_relay_rtt_us_p50 %.1f us\n", relay);
    printf("BENCH tcp_relay_rtt_us_p50 %.1f us\n", tcp);
    printf("BENCH epmy_relay_rtt_vs_tcp_relay %.2f ratio\n", tcp > 0 ? relay / tcp : 0);
    if (relay <= 0 || tcp <= 0) rc = 1;
  }
  {
    korven_bench::Simulator sink;
    if (!sink.start("sim.tcp_device", {"--mode", "sink", "--rate", "1000000", "--quiet"})) return 1;
    unsigned short local = 0;
    auto cam = mapPort(syn, sink.port(), &local);
    const int fd = cam ? korven_bench::dialLoopback(local) : -1;
    const double before = korven_bench::rssMiB();
    std::vector<char> piece(65536, 'x');
    const int64_t end = korven_bench::monoNs() + static_cast<int64_t>(kFloodMs) * 1000000;
    while (fd >= 0 && korven_bench::monoNs() < end) {
      pollfd pf{fd, POLLOUT, 0};
      if (poll(&pf, 1, 20) > 0) send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const double growth = korven_bench::rssMiB() - before;
    if (fd >= 0) close(fd);
    printf("BENCH epmy_relay_rss_growth_mib %.1f MiB\n", growth);
    if (fd < 0) rc = 1;
  }
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  return rc;
}
