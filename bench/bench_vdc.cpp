// Benchmarks of the engine's LAN broadcast transport on the two-namespace bed: the program runs in
// the tests' private LAN (tests/support/lan_netns), which plays the LAN with the LAN device
// simulator (sim/lan_devices.py, echoing), and moves itself into a client namespace of its own
// (tests/support/lan_client_ns: 10.88.0.1/16, no default route) before the engine starts. Device
// LAN00001 lives at 10.89.0.5, off the client's subnet (listed, unreachable: VDC at once);
// LAN00002 at 10.88.1.1 on it, with its device port 5800 (listed, reachable: TCP). A module of the
// conn tests' harness asks for the connections with NET_TCP_CONNECT to "255.255.255.255".
//
// Prints:
//   BENCH vdc_connect_ms        median, request to final answer, the off-subnet device (VDC)
//   BENCH lan_tcp_connect_ms    median, the same for the device on the subnet (TCP)
//   BENCH vdc_rtt_us_p50 / _p99 a 1 KiB request and its 1 KiB echo through VDC
//   BENCH lan_tcp_rtt_us_p50 / _p99   the same over the TCP connection to the same simulator
//   BENCH vdc_vs_tcp_rtt        the ratio of the two medians
// Then, back in the LAN's namespace, device management against devices that answer at once:
//   BENCH dncw_connect_ms       median, the blocking VDC client's connect (connect to handle)
//   BENCH devmn_qxsp_pwd_ms     median, a QXSP password change over VDC (bridged to the QXSP
//                               simulator), connect to answer
//   BENCH devmn_hzxm_addr_ms    median, an HZXM address change by broadcast (1530 to 1533)
//   BENCH devmn_common_pwd_ms   median, the common LAN password request (type 14)
//   BENCH devmn_gzjk_pwd_ms     one GZJK password change (its 2000 ms pause included)
//
// Usage: bench_vdc [connects (20)] [round trips (500)]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "conn_harness.h"
#include "net/broadcast_addr.h"
#include "net/vdc.h"
#include "protocols/common/devmn.h"
#include "protocols/gzjk/gzjk_packet.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "runtime/log.h"

namespace {

using conn_test::Engine;
using conn_test::NetEvent;
using korven_bench::monoNs;
using korven_bench::percentile;

std::unique_ptr<Engine> engine;
uint32_t nextProt = 1;

// One connect to devId: the final answer's logical connection id (0 on failure) and the time
// from the request to that answer in *ms.
uint32_t connectTimed(const char* devId, double* ms) {
  const uint32_t prot = nextProt++;
  auto req = conn_test::connectRequest(prot, "255.255.255.255", 80, devId);
  const int64_t t0 = monoNs();
  engine->module().send(&req, sizeof req);
  NetEvent fin{};
  const bool got = engine->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) {
        for (auto it = ev.rbegin(); it != ev.rend(); ++it)
          if (it->iMsgId == NET_TCP_CONNECT && it->dwProtConnId == prot && it->iStage == 2) {
            fin = *it;
            return true;
          }
        return false;
      },
      10000);
  *ms = static_cast<double>(monoNs() - t0) / 1e6;
  return got && fin.iResult == 0 ? fin.dwLogicTcpConnId : 0;
}

void disconnect(uint32_t logicId) {
  auto d = conn_test::disconnectRequest(0, logicId);
  engine->module().send(&d, sizeof d);
}

// One 1 KiB request and its echo on a connected logical connection: nanoseconds, or -1.
int64_t roundTrip(uint32_t logicId, const std::vector<uint8_t>& msg) {
  size_t from = engine->module().events().size();
  const std::vector<uint8_t> m = conn_test::sendData(0, logicId, msg);
  const int64_t t0 = monoNs();
  engine->module().send(m);
  size_t got = 0;
  const bool ok = engine->module().waitUntil(
      [&](const std::vector<NetEvent>& ev) {
        for (; from < ev.size(); ++from)
          if (ev[from].iMsgId == NET_SEND_DATA && ev[from].dwLogicTcpConnId == logicId) got += ev[from].tData.size();
        return got >= msg.size();
      },
      5000);
  return ok ? monoNs() - t0 : -1;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// The client's namespace, made by lan_client_ns (which also puts the LAN's addresses in place):
// the pid of the process that holds it, or -1.
pid_t makeClientNamespace() {
  const char* src = getenv("KORVEN_SOURCE_DIR");
  const std::string cmd = std::string(src && *src ? src : KORVEN_SOURCE_DIR) +
                          "/tests/support/lan_client_ns 10.88.0.1/16 10.88.1.1/16 10.89.0.5/24";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  int pid = -1;
  if (fscanf(p, "%d", &pid) != 1) pid = -1;
  if (pclose(p) != 0 || pid <= 0) return -1;
  return pid;
}

// Moves the calling thread (and the threads it starts afterwards) into the holder's namespace.
bool enterNamespace(pid_t holder) {
  const std::string ns = "/proc/" + std::to_string(holder) + "/ns/net";
  const int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

// Median milliseconds of n runs of call; -1 when a run fails.
double timedMedian(int n, const std::function<int(int)>& call) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const int64_t t0 = monoNs();
    if (!call(i)) return -1;
    ms.push_back(static_cast<double>(monoNs() - t0) / 1e6);
  }
  return median(ms);
}

// The device-management figures, in the LAN's namespace: one LAN simulator per device kind,
// bridged to that kind's simulator. 0 when every figure came.
int devmnFigures(int rounds) {
  const char* mac = "02-4B-00-00-00-01";
  double dncw = -1, qxsp = -1, hzxm = -1, common = -1, gzjk = -1;
  {
    korven_bench::Simulator dev, lan;
    if (!dev.start("sim.qxsp_device", {"--quiet"}) ||
        !lan.start("sim.lan_devices", {"--devices", "1", "--pool", "1", "--hzxm", "--quiet", "--vdc-target",
                                       "127.0.0.1:" + std::to_string(dev.port())}))
      return 1;
    dncw = timedMedian(rounds, [](int) {
      NPC_H_MPI_MON_DNCW h = NPC_F_MPI_MON_DNCW_ConnectDev("LAN00001", nullptr, nullptr);
      NPC_F_MPI_MON_DNCW_DisconnectDev(h);
      return h != nullptr;
    });
    qxsp = timedMedian(rounds, [](int i) {
      // admin123 -> x -> admin123 ...: every change is taken.
      return NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevPwd("LAN00001", "", "", i % 2 ? "x" : "admin123", i % 2 ? "admin123" : "x");
    });
    hzxm = timedMedian(rounds, [mac](int) {
      return NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr("LAN00001", mac, "", "10.77.1.1", "255.255.0.0", "", 0);
    });
    common = timedMedian(rounds, [mac](int) {
      return NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd(2060, "LAN00001", mac, "", "x");
    });
  }
  {
    korven_bench::Simulator dev, lan;
    if (!dev.start("sim.gzjk_device", {}) ||
        !lan.start("sim.lan_devices", {"--devices", "1", "--pool", "1", "--quiet", "--vdc-target",
                                       "127.0.0.1:" + std::to_string(dev.port())}))
      return 1;
    gzjk = timedMedian(1, [mac](int) { return NPC_F_MPI_MON_DEVMN_GZJK_ModifyDevPwd("LAN00001", mac, "", "admin123", "y"); });
  }
  if (dncw < 0 || qxsp < 0 || hzxm < 0 || common < 0 || gzjk < 0) {
    fprintf(stderr, "bench_vdc: device management failed (%.1f %.1f %.1f %.1f %.1f)\n", dncw, qxsp, hzxm, common, gzjk);
    return 1;
  }
  printf("BENCH dncw_connect_ms %.2f ms\n", dncw);
  printf("BENCH devmn_qxsp_pwd_ms %.2f ms\n", qxsp);
  printf("BENCH devmn_hzxm_addr_ms %.2f ms\n", hzxm);
  printf("BENCH devmn_common_pwd_ms %.2f ms\n", common);
  printf("BENCH devmn_gzjk_pwd_ms %.2f ms\n", gzjk);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!korven_bench::enterLanNamespace(argv, 1)) return 0;  // no namespaces here: nothing to measure
  const int connects = argc > 1 ? std::max(3, atoi(argv[1])) : korven_bench::pick(20, 3);
  const int trips = argc > 2 ? std::max(10, atoi(argv[2])) : korven_bench::pick(500, 20);
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr);  // 255.255.255.255: inside the private LAN

  // This thread's namespace (the LAN's), to come back to for the device-management figures.
  const int lanNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const pid_t holder = makeClientNamespace();
  if (holder <= 0) {
    fprintf(stderr, "bench_vdc: no client namespace\n");
    return 1;
  }
  // The LAN: the device simulator, echoing on VDC and on the device port (no target).
  korven_bench::Simulator lan;
  if (!lan.start("sim.lan_devices", {"--devices", "2", "--pool-base", "10.88.1.1", "--pool", "1", "--form", "3",
                                     "--off-subnet", "10.89.0.5", "--dev-tcp", "--dev-port", "5800",
                                     "--vdc-broadcast", "--quiet"})) {
    fprintf(stderr, "bench_vdc: LAN simulator did not start\n");
    kill(holder, SIGKILL);
    return 1;
  }
  // The simulator's reader thread stays in the LAN's namespace; it only reads a pipe.
  if (!enterNamespace(holder)) {
    fprintf(stderr, "bench_vdc: cannot enter the client namespace\n");
    kill(holder, SIGKILL);
    return 1;
  }
  engine = std::make_unique<Engine>();
  int failures = 0;
  if (!engine->ok()) {
    fprintf(stderr, "bench_vdc: engine did not start\n");
    failures = 1;
  }
  // The engine's search lists both devices and probes the one on the subnet: a first pair of
  // connects (not counted) waits for that.
  double ms = 0;
  for (int i = 0; !failures && i < 50; ++i) {
    const uint32_t a = connectTimed("LAN00002", &ms);
    if (a) disconnect(a);
    if (a && ms < 1000) break;  // listed and reachable: no 2 s search wait
    usleep(100000);
  }
  std::vector<double> vdcMs, tcpMs;
  for (int i = 0; !failures && i < connects; ++i) {
    const uint32_t v = connectTimed("LAN00001", &ms);
    vdcMs.push_back(ms);
    const uint32_t t = connectTimed("LAN00002", &ms);
    tcpMs.push_back(ms);
    if (!v || !t) ++failures;
    if (v) disconnect(v);
    if (t) disconnect(t);
  }
  std::vector<int64_t> vdcRtt, tcpRtt;
  if (!failures) {
    const uint32_t v = connectTimed("LAN00001", &ms);
    const uint32_t t = connectTimed("LAN00002", &ms);
    std::vector<uint8_t> msg(1024);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 31 + 7);
    for (int i = 0; v && t && i < trips; ++i) {  // interleaved: both see the same machine
      const int64_t a = roundTrip(v, msg), b = roundTrip(t, msg);
      if (a < 0 || b < 0) {
        ++failures;
        break;
      }
      vdcRtt.push_back(a);
      tcpRtt.push_back(b);
    }
    if (!v || !t) ++failures;
  }
  engine.reset();
  kill(holder, SIGKILL);
  lan.stop();
  // Back in the LAN's namespace (the simulators start there).
  if (!failures && (lanNs < 0 || setns(lanNs, CLONE_NEWNET) != 0)) {
    fprintf(stderr, "bench_vdc: cannot return to the LAN namespace\n");
    ++failures;
  }
  if (lanNs >= 0) close(lanNs);
  if (!failures) failures += devmnFigures(korven_bench::pick(20, 3));
  if (failures) {
    fprintf(stderr, "bench_vdc: %d failures\n", failures);
    return 1;
  }
  printf("BENCH vdc_connect_ms %.2f ms\n", median(vdcMs));
  printf("BENCH lan_tcp_connect_ms %.2f ms\n", median(tcpMs));
  const double v50 = percentile(vdcRtt, 0.5) / 1000.0, t50 = percentile(tcpRtt, 0.5) / 1000.0;
  printf("BENCH vdc_rtt_us_p50 %.1f us\n", v50);
  printf("BENCH vdc_rtt_us_p99 %.1f us\n", percentile(vdcRtt, 0.99) / 1000.0);
  printf("BENCH lan_tcp_rtt_us_p50 %.1f us\n", t50);
  printf("BENCH lan_tcp_rtt_us_p99 %.1f us\n", percentile(tcpRtt, 0.99) / 1000.0);
  printf("BENCH vdc_vs_tcp_rtt %.2f ratio\n", t50 > 0 ? v50 / t50 : 0.0);
  return 0;
}
