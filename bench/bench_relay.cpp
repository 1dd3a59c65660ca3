// The relay on loopback: an engine logged in to the UST server simulator (sim/ust_login.py, relay
// only, naming sim/transfer_server.py) reaches a device by id through the transfer server. The
// benchmark plays the device itself, in C++, so that the figures are the engine's and the
// transfer simulator's: it registers its ids with the UST simulator, takes the relay offers,
// attaches, accepts the logical connection and then sends STCP_SEND_DATA packets as fast as the
// path takes them.
//
//   BENCH relay_connect_ms_p50 / _p99   request to final response (20 devices)
//   BENCH relay_mb_s                    device to module through the transfer server
//   BENCH relay_tcp_mb_s                the same sender, a bare recv loop attached to the same
//                                       transfer simulator as the receiver
//   BENCH relay_vs_tcp                  the ratio
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_conn_module.h"
#include "bench/bench_support.h"
#include "bus/pvm_msg.h"
#include "runtime/log.h"

namespace {

using korven_bench::ConnectModule;
using korven_bench::nearestPercentile;

constexpr uint32_t kDevReg = 0x12F001, kRelayOffer = 0x12F003, kAttach = 0x160101, kTcpConnect = 0x120101,
                   kSendData = 0x120103;
constexpr size_t kChunk = 16384;
const uint64_t kBytes = korven_bench::pick(256ull, 4ull) << 20;

void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

std::vector<uint8_t> svc(uint32_t func, uint16_t type, uint32_t trans, int32_t result, const uint8_t* body, size_t n) {
  std::vector<uint8_t> p(40 + n, 0);
  put32(&p[0], 0xFFFFFFFFu);
  put32(&p[4], static_cast<uint32_t>(p.size()));
  p[17] = 0x01;
  memcpy(&p[18], &type, 2);
  put32(&p[20], func);
  put32(&p[24], trans);
  memcpy(&p[32], &result, 4);
  put32(&p[36], static_cast<uint32_t>(n));
  if (n) memcpy(&p[40], body, n);
  return p;
}

int tcpTo(unsigned short port) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& b) {
  size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The next whole packet on fd (blocking, 5 s), or empty.
std::vector<uint8_t> readPacket(int fd, std::vector<uint8_t>& buf) {
  for (;;) {
    if (buf.size() >= 40 && buf.size() >= get32(&buf[4])) {
      const size_t n = get32(&buf[4]);
      std::vector<uint8_t> out(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      return out;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return {};
    uint8_t tmp[65536];
    const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return {};
    buf.insert(buf.end(), tmp, tmp + n);
  }
}

std::vector<uint8_t> attachPacket(const uint8_t* flag64, uint32_t value, uint32_t sid) {
  uint8_t b[200] = {};
  memcpy(b, flag64, 64);
  put32(b + 64, value);
  put32(b + 68, sid);
  return svc(kAttach, 0, sid, 0, b, sizeof b);
}

// Accepts the logical connection request req (at least 76 bytes) on fd: the answer repeats its
// body with the device's connection id 0xD00D.
bool acceptConnect(int fd, const std::vector<uint8_t>& req) {
  std::vector<uint8_t> body(req.begin() + 40, req.begin() + 76);
  put32(&body[32], 0xD00D);
  return sendAll(fd, svc(kTcpConnect, 1, get32(&req[24]), 0, body.data(), body.size()));
}

// The benchmark's device: one UDP socket registered with the UST simulator under every id.
struct Device {
  int udp = -1;
  sockaddr_in ust{};

  bool start(unsigned short ustPort, int ids) {
    udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t al = sizeof a;
    getsockname(udp, reinterpret_cast<sockaddr*>(&a), &al);
    ust.sin_family = AF_INET;
    ust.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ust.sin_port = htons(ustPort);
    for (int i = 0; i < ids; ++i) {
      uint8_t body[50] = {};
      snprintf(reinterpret_cast<char*>(body), 32, "DEV-RB%d", i);
      memcpy(body + 32, "127.0.0.1", 9);
      const uint16_t port = ntohs(a.sin_port);
      memcpy(body + 48, &port, 2);
      std::vector<uint8_t> pkt = svc(kDevReg, 0, 1, 0, body, sizeof body);
      std::vector<uint8_t> d(28, 0);
      const uint16_t magic[2] = {0xEFC1, 0xFFAB};
      memcpy(d.data(), magic, 4);
      const uint16_t total = static_cast<uint16_t>(28 + pkt.size());
      memcpy(&d[26], &total, 2);
      d.insert(d.end(), pkt.begin(), pkt.end());
      sendto(udp, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&ust), sizeof ust);
      if (waitDatagram(kDevReg).empty()) return false;
    }
    return true;
  }
  // The next datagram with this function id (its service packet), skipping others; empty after 5 s.
  std::vector<uint8_t> waitDatagram(uint32_t func) {
    for (;;) {
      pollfd p{udp, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return {};
      uint8_t b[2048];
      const ssize_t n = recv(udp, b, sizeof b, 0);
      if (n >= 28 + 40 && get32(b + 28 + 20) == func) return std::vector<uint8_t>(b + 28, b + n);
    }
  }
  // Takes the relay offer, attaches, accepts the logical connection: the relay socket, or -1.
  int serve(std::vector<uint8_t>& buf) {
    std::vector<uint8_t> offer = waitDatagram(kRelayOffer);
    if (offer.size() < 40 + 92) return -1;
    const uint8_t* o = offer.data() + 40;
    const int fd = tcpTo(static_cast<unsigned short>(o[88] | o[89] << 8));
    if (fd < 0 || !sendAll(fd, attachPacket(o, get32(o + 68), get32(o + 64)))) return -1;
    std::vector<uint8_t> ans = readPacket(fd, buf);
    if (ans.size() < 40 || get32(&ans[32]) != 0) return -1;
    std::vector<uint8_t> req = readPacket(fd, buf);
    if (req.size() < 76 || get32(&req[20]) != kTcpConnect) return -1;
    if (!acceptConnect(fd, req)) return -1;
    return fd;
  }
};

// Sends kBytes of data as STCP_SEND_DATA packets on fd, reading and dropping whatever comes back.
void blast(int fd, uint32_t logicId) {
  std::vector<uint8_t> body(16 + kChunk, 0x5A);
  put32(&body[0], 0xD00D);
  put32(&body[4], logicId);
  put32(&body[8], kChunk);
  const std::vector<uint8_t> pkt = svc(kSendData, 0, 0, 0, body.data(), body.size());
  uint64_t sent = 0;
  size_t at = 0;
  while (sent < kBytes) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 5000) != 1) return;
    if (p.revents & POLLIN) {
      uint8_t tmp[65536];
      if (recv(fd, tmp, sizeof tmp, MSG_DONTWAIT) == 0) return;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = send(fd, pkt.data() + at, pkt.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        at += static_cast<size_t>(n);
        if (at == pkt.size()) {
          at = 0;
          sent += kChunk;
        }
      }
    }
  }
}

// With --server HOST:PORT --ids N --prefix P [--name NAME]: the UST server, transfer server and
// devices P0 to P(N-1) run elsewhere (tests/netbed/test_relay_bed.py and bench/p2p_bed.py start
// them on a bed); only the connect times are measured, one after another, as BENCH NAME_p50,
// _p99 and _max (NAME relay_connect_ms_bed unless given).
int remoteConnects(const char* server, int ids, const std::string& prefix, const std::string& name) {
  std::string host = server;
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos) return 2;
  const unsigned short port = static_cast<unsigned short>(atoi(host.c_str() + colon + 1));
  host.resize(colon);
  NPC_H_NXTP_MC bus = korven_bench::loginWithConnectModule(host, port, 30000);
  if (!bus) {
    fprintf(stderr, "bench_relay: no login\n");
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < ids; ++i) {
    const int64_t t0 = korven_bench::monoNs();
    ConnectModule::instance()->connect(static_cast<uint32_t>(i + 1), prefix + std::to_string(i));
    if (ConnectModule::instance()->waitFinal(static_cast<uint32_t>(i + 1)) != 0) {
      fprintf(stderr, "bench_relay: relay connect %d failed\n", i);
      return 1;
    }
    ms.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
  }
  printf("BENCH %s_p50 %.1f ms\n", name.c_str(), nearestPercentile(ms, 0.5));
  printf("BENCH %s_p99 %.1f ms\n", name.c_str(), nearestPercentile(ms, 0.99));
  printf("BENCH %s_max %.1f ms\n", name.c_str(), nearestPercentile(ms, 1.0));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int kDevices = korven_bench::pick(20, 3);
  NPC_F_LOG_SR_SetIfShowLog(0);
  if (argc >= 7 && strcmp(argv[1], "--server") == 0 && strcmp(argv[3], "--ids") == 0 && strcmp(argv[5], "--prefix") == 0)
    return remoteConnects(argv[2], atoi(argv[4]), argv[6],
                          argc >= 9 && strcmp(argv[7], "--name") == 0 ? argv[8] : "relay_connect_ms_bed");
  korven_bench::Simulator transfer, ust;
  if (!transfer.start("sim.transfer_server", {}) ||
      !ust.start("sim.ust_login", {"--client-id", "CLIENT-BENCH", "--transfer", "127.0.0.1:" + std::to_string(transfer.port())})) {
    fprintf(stderr, "bench_relay: no simulators\n");
    return 1;
  }
  ust.command(R"({"cmd": "p2p", "relay_only": true})");
  Device dev;
  if (!dev.start(ust.port(), kDevices)) {
    fprintf(stderr, "bench_relay: the device did not register\n");
    return 1;
  }
  NPC_H_NXTP_MC bus = korven_bench::loginWithConnectModule("127.0.0.1", ust.port(), 15000);
  if (!bus) {
    fprintf(stderr, "bench_relay: no login\n");
    return 1;
  }
  ConnectModule& m = *ConnectModule::instance();

  // Connect: the device's part runs on this thread while the engine works on its own.
  std::vector<double> connectMs;
  std::vector<int> socks;
  uint32_t prot = 1;
  for (int i = 0; i < kDevices; ++i, ++prot) {
    const int64_t t0 = korven_bench::monoNs();
    m.connect(prot, "DEV-RB" + std::to_string(i));
    std::vector<uint8_t> buf;
    const int fd = dev.serve(buf);
    if (fd < 0 || m.waitFinal(prot) != 0) {
      fprintf(stderr, "bench_relay: relay connect %d failed\n", i);
      return 1;
    }
    connectMs.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
    socks.push_back(fd);
  }

  // Throughput through the engine: the last connection's logical id is in its connect request.
  // Every connection so far is a fresh record; take one more, on the first device, to know its id.
  m.connect(prot, "DEV-RB0");
  std::vector<uint8_t> buf;
  std::vector<uint8_t> req = readPacket(socks[0], buf);
  if (req.size() < 76) return 1;
  acceptConnect(socks[0], req);
  if (m.waitFinal(prot) != 0) return 1;
  const uint32_t logicId = get32(&req[40]);
  m.received = 0;
  int64_t t0 = korven_bench::monoNs();
  blast(socks[0], logicId);
  while (m.received.load() < kBytes && korven_bench::monoNs() - t0 < 60000000000LL)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double relayMbS = static_cast<double>(m.received.load()) / 1e6 / (static_cast<double>(korven_bench::monoNs() - t0) / 1e9);

  // The same sender and transfer simulator, a bare recv loop as the receiver.
  uint8_t flag[64] = {};
  memcpy(flag, "BENCH-BARE", 10);
  const int a = tcpTo(transfer.port()), b = tcpTo(transfer.port());
  sendAll(a, attachPacket(flag, 1, 0xBEEF0001));
  sendAll(b, attachPacket(flag, 1, 0xBEEF0001));
  std::vector<uint8_t> ba, bb;
  if (readPacket(a, ba).empty() || readPacket(b, bb).empty()) return 1;
  uint64_t got = 0;
  t0 = korven_bench::monoNs();
  std::thread sender([&] { blast(a, 1); });
  const uint64_t want = kBytes + (kBytes / kChunk) * 56;
  while (got < want) {
    uint8_t tmp[65536];
    const ssize_t n = recv(b, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  const double tcpMbS = static_cast<double>(got) / 1e6 / (static_cast<double>(korven_bench::monoNs() - t0) / 1e9);
  sender.join();

  printf("machine: %ld cores, loopback (no NAT, no delay)\n", sysconf(_SC_NPROCESSORS_ONLN));
  printf("BENCH relay_connect_ms_p50 %.1f ms\n", nearestPercentile(connectMs, 0.5));
  printf("BENCH relay_connect_ms_p99 %.1f ms\n", nearestPercentile(connectMs, 0.99));
  printf("BENCH relay_mb_s %.1f MB/s\n", relayMbS);
  printf("BENCH relay_tcp_mb_s %.1f MB/s\n", tcpMbS);
  printf("BENCH relay_vs_tcp %.2f ratio\n", tcpMbS > 0 ? relayMbS / tcpMbS : 0.0);
  for (int fd : socks) close(fd);
  close(a);
  close(b);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  return 0;
}
