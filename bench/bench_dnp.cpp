// Benchmarks of the port mapping server on loopback:
//   portmap_mb_s           one client reading 1 GiB of the TCP device fixture's flood through a
//                          mapping made by AddPortByDestAddr on a server logged in to the UST
//                          server simulator, with the fixture's address and no device id, so that
//                          the relay's connections are direct TCP (the engine never takes the LAN
//                          shortcut for the relay's vendor: a mapping through a device id always
//                          rides the device's peer-to-peer link)
//   portmap_tcp_relay_mb_s the same through the plain poll relay to the fixture
//   portmap_vs_tcp_relay   their ratio (the server adds nothing to the relay's path)
//   bestsrv_ms_p50         a best-server query against sim/best_server.py, median
//
// On the peer-to-peer bed (--bed ADDR:PORT, run by bench/p2p_bed.py inside the client namespace,
// with the echoing devices DEV-B0..DEV-B<n-1> behind their NAT):
//   portmap_add_ms_p50         AddPortByChNo on a logged-in server until a local client of the
//                              new port has its first byte echoed, one mapping per device
//   portmap_first_byte_ms_p50  on those mappings, a new local client to its first echoed byte
//   portmap_client_rtt_ms_p50  the round trip of one byte on an open client (the client-device
//                              round trip through the relay, beside the two above)
//   hop_rtt_ms                 the same median under the bed's name for the path's round trip:
//                              the floor the two figures above are read against
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "client/dnp_server.h"
#include "client/file_loop.h"
#include "client/mon_client.h"
#include "poll_relay.h"

namespace {

const long long kBytes = korven_bench::pick(1024LL, 8LL) * 1024 * 1024;
const int kQueries = korven_bench::pick(200, 10);

// Reads `bytes` through the port; MB/s, 0 on failure.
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

int throughput() {
  korven_bench::Simulator ust, flood;
  if (!ust.start("sim.ust_login", {"--quiet"}) || !flood.start("sim.tcp_device", {"--mode", "sink", "--quiet"})) {
    fprintf(stderr, "bench_dnp: the simulators did not start\n");
    return 1;
  }
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) return 1;
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  NPC_H_MPI_MON_DNP_SERVER srv =
      NPC_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", ust.port(), "bench", "", 1);
  unsigned short port = 0;
  const int r = srv ? NPC_F_MPI_MON_DNP_AddPortByDestAddr(srv, "", "127.0.0.1", flood.port(), &port, 20000) : -1;
  int mode = -1;
  if (r == 0) NPC_F_MPI_MON_DNP_GetDevConnectMode(srv, port, &mode);
  // Only now does the fixture flood: the camera's own connection was made while it sank.
  flood.command(R"({"cmd": "mode", "mode": "flood"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double mapped = 0, tcp = 0;
  {
    korven_bench::PollRelay baseline(flood.port());
    mapped = r == 0 ? readFlood(port, kBytes) : 0;
    tcp = readFlood(baseline.port(), kBytes);
  }
  printf("BENCH portmap_mb_s %.1f MB/s\n", mapped);
  printf("BENCH portmap_tcp_relay_mb_s %.1f MB/s\n", tcp);
  printf("BENCH portmap_vs_tcp_relay %.2f ratio\n", tcp > 0 ? mapped / tcp : 0);
  if (r != 0) fprintf(stderr, "bench_dnp: the mapping failed (%d)\n", r);
  else if (mode != 3) fprintf(stderr, "bench_dnp: the mapping's connection mode is %d, not direct\n", mode);
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(srv);
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  return mapped > 0 && tcp > 0 ? 0 : 1;
}

int bestSrv() {
  korven_bench::Simulator sim;
  if (!sim.start("sim.best_server", {"--quiet"})) {
    fprintf(stderr, "bench_dnp: the best-server endpoint did not start\n");
    return 1;
  }
  std::vector<int64_t> ns;
  for (int i = 0; i < kQueries; ++i) {
    char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN];
    int port = 0;
    const int64_t t0 = korven_bench::monoNs();
    if (NPC_F_MPI_MON_DNP_GetBestSrv("127.0.0.1", sim.port(), addr, &port) != 0) break;
    ns.push_back(korven_bench::monoNs() - t0);
  }
  const bool ok = static_cast<int>(ns.size()) == kQueries;
  printf("BENCH bestsrv_ms_p50 %.2f ms\n", ok ? korven_bench::percentile(ns, 0.5) / 1e6 : 0.0);
  return ok ? 0 : 1;
}

// A new local client of the port sends one byte: ms until it comes back, or -1.
double firstByteMs(unsigned short port) {
  const int64_t t0 = korven_bench::monoNs();
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return -1;
  char c = 'x';
  bool ok = send(fd, &c, 1, MSG_NOSIGNAL) == 1;
  if (ok) {
    pollfd p{fd, POLLIN, 0};
    ok = poll(&p, 1, 10000) == 1 && recv(fd, &c, 1, 0) == 1;
  }
  const double ms = static_cast<double>(korven_bench::monoNs() - t0) / 1e6;
  close(fd);
  return ok ? ms : -1;
}

int onBed(const std::string& server, int devices) {
  const size_t colon = server.rfind(':');
  if (colon == std::string::npos) return 2;
  const std::string host = server.substr(0, colon);
  const unsigned short ustPort = static_cast<unsigned short>(atoi(server.c_str() + colon + 1));
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) return 1;
  void* loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  NPC_H_MPI_MON_DNP_SERVER srv = NPC_F_MPI_MON_DNP_CreateDevNetPortServer(host.c_str(), ustPort, "bench", "", 1);
  int rc = srv ? 0 : 1;
  unsigned short first = 0;
  // The login first, so that the add figures hold the mapping alone.
  if (srv && !NPC_F_MPI_MON_DNP_AddPortByChNo(srv, "DEV-B0", 0, &first, 30000)) NPC_F_MPI_MON_DNP_DelPort(srv, first);
  std::vector<int64_t> add, firstByte, rtt;
  std::vector<unsigned short> ports;
  for (int i = 0; srv && i < devices; ++i) {
    const std::string id = "DEV-B" + std::to_string(i);
    unsigned short port = 0;
    const int64_t t0 = korven_bench::monoNs();
    if (NPC_F_MPI_MON_DNP_AddPortByChNo(srv, id.c_str(), 0, &port, 20000) != 0 || firstByteMs(port) < 0) {
      fprintf(stderr, "bench_dnp: the mapping of %s failed\n", id.c_str());
      rc = 1;
      continue;
    }
    add.push_back(korven_bench::monoNs() - t0);
    ports.push_back(port);
  }
  for (int round = 0; round < 5; ++round)
    for (unsigned short port : ports) {
      const double ms = firstByteMs(port);
      if (ms >= 0) firstByte.push_back(static_cast<int64_t>(ms * 1e6));
    }
  if (!ports.empty()) {
    const int fd = korven_bench::dialLoopback(ports[0]);
    char c = 'x';
    for (int i = 0; fd >= 0 && i < 50; ++i) {
      const int64_t t0 = korven_bench::monoNs();
      if (send(fd, &c, 1, MSG_NOSIGNAL) != 1 || recv(fd, &c, 1, 0) != 1) break;
      rtt.push_back(korven_bench::monoNs() - t0);
    }
    if (fd >= 0) close(fd);
  }
  auto p50 = [](const std::vector<int64_t>& v) { return v.empty() ? 0.0 : korven_bench::percentile(v, 0.5) / 1e6; };
  printf("BENCH portmap_add_ms_p50 %.1f ms\n", p50(add));
  printf("BENCH portmap_first_byte_ms_p50 %.1f ms\n", p50(firstByte));
  printf("BENCH portmap_client_rtt_ms_p50 %.1f ms\n", p50(rtt));
  printf("BENCH hop_rtt_ms %.1f ms\n", p50(rtt));
  if (add.empty() || firstByte.empty() || rtt.empty()) rc = 1;
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(srv);
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "--bed") == 0) return onBed(argv[2], argc >= 5 ? atoi(argv[4]) : 10);
  if (argc > 1) {
    fprintf(stderr, "usage: bench_dnp [--bed ADDR:PORT [--devices N]]\n");
    return 2;
  }
  int rc = throughput();
  rc |= bestSrv();
  return rc;
}
