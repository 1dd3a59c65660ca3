// Peer-to-peer connect. Two ways to run it:
//
// On loopback (no arguments): an engine logged in to the UST server simulator (sim/ust_login.py)
// reaches device simulators (sim/p2p_device.py) by device id. Loopback has no NAT and no delay,
// so these figures are the engine's and the simulators' own share of the connect. The devices
// say they are not on the client's LAN (fault not-local), or the engine would dial them over TCP.
//
// On the peer-to-peer bed (--bed ADDR:PORT, run by bench/p2p_bed.py inside the client namespace):
// the client and the devices each behind a port-restricted NAT, 10 ms one way from the internet
// namespace, the simulators started by the script: devices DEV-B0..DEV-B19 (echo), DEV-RSS
// (echo) and DEV-LIVE (bridged to a QXSP device simulator in its benchmark mode).
//
//   BENCH p2p_connect_ms_p50 / _p99   request to final response, 20 devices, one link each
//   BENCH p2p_second_conn_ms_p50      another logical connection on an established link (20)
//   BENCH p2p_rss_kib_per_conn        bed: (RSS with 200 logical connections on one link - RSS
//                                     before the first) / 200
//   BENCH p2p_live_latency_p99_ms     bed: a protocol-bus camera by device id playing DEV-LIVE
//                                     (25 frames per second, 2 Mbit/s, each frame stamped with the
//                                     simulator's CLOCK_MONOTONIC at sending, the same clock here
//                                     since namespaces share it); send to pull, over a window
//                                     after the warm-up (30 s: the reliable UDP window law starts
//                                     a sender small and grows)
//   BENCH p2p_live_latency_p50_ms, p2p_live_fps  the same window, for reading the p99
//   BENCH p2p_logic_mb_s              bed, --phase stream: one bare logical connection to a
//                                     device (--device, bridged by bench/p2p_bed.py to a TCP
//                                     fixture flooding it): the bytes it brings over the window
//                                     after the warm-up; the figure beside the EPMY relay's
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_conn_module.h"
#include "bench/bench_support.h"
#include "bus/pvm_msg.h"
#include "camera/nxtp_camera.h"
#include "engine/nxtp_syn.h"
#include "protocols/registry.h"
#include "runtime/log.h"

namespace {

using korven_bench::ConnectModule;
using korven_bench::nearestPercentile;

struct Options {
  std::string bedHost;  // empty: loopback
  unsigned short bedPort = 0;
  int devices = korven_bench::pick(20, 3);
  int rssConns = 200;
  double warmupS = 30;
  double windowS = 10;
  std::string phase = "all";  // bed: "links" (connects and RSS), "live", both, or "stream"
  std::string device = "DEV-EPMY";  // --phase stream
};

// One logical connection to the flooding device: what it brings per second over the window.
bool streamFigure(ConnectModule& m, const Options& o) {
  const uint32_t prot = 1;
  m.connect(prot, o.device);
  if (m.waitFinal(prot) != 0) {
    fprintf(stderr, "bench_p2p: connect to %s failed\n", o.device.c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmupS));
  const uint64_t from = m.received.load();
  const int64_t t0 = korven_bench::monoNs();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.windowS));
  const uint64_t bytes = m.received.load() - from;
  const double s = static_cast<double>(korven_bench::monoNs() - t0) / 1e9;
  printf("BENCH p2p_logic_mb_s %.2f MB/s\n", static_cast<double>(bytes) / s / 1e6);
  return bytes > 0;
}

// Connects to each device twice: the first (a fresh link) and a second logical connection on it.
bool connectFigures(ConnectModule& m, int devices, uint32_t* prot) {
  std::vector<double> first, second;
  for (int i = 0; i < devices; ++i) {
    const std::string id = "DEV-B" + std::to_string(i);
    int64_t t0 = korven_bench::monoNs();
    m.connect(*prot, id);
    if (m.waitFinal((*prot)++) != 0) {
      fprintf(stderr, "bench_p2p: connect to %s failed\n", id.c_str());
      return false;
    }
    first.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
    t0 = korven_bench::monoNs();
    m.connect(*prot, id);
    if (m.waitFinal((*prot)++) != 0) return false;
    second.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
  }
  printf("BENCH p2p_connect_ms_p50 %.1f ms\n", nearestPercentile(first, 0.5));
  printf("BENCH p2p_connect_ms_p99 %.1f ms\n", nearestPercentile(first, 0.99));
  printf("BENCH p2p_second_conn_ms_p50 %.1f ms\n", nearestPercentile(second, 0.5));
  return true;
}

// n logical connections on the one link to DEV-RSS: the first makes the link, the rest join it
// at once; the RSS growth per connection once every one is connected.
bool rssFigure(ConnectModule& m, int n, uint32_t* prot) {
  const double before = korven_bench::rssMiB();
  const uint32_t first = *prot;
  m.connect((*prot)++, "DEV-RSS");
  if (m.waitFinal(first) != 0) {
    fprintf(stderr, "bench_p2p: connect to DEV-RSS failed\n");
    return false;
  }
  for (int i = 1; i < n; ++i) m.connect(*prot + static_cast<uint32_t>(i - 1), "DEV-RSS");
  for (int i = 1; i < n; ++i)
    if (m.waitFinal(*prot + static_cast<uint32_t>(i - 1)) != 0) {
      fprintf(stderr, "bench_p2p: connection %d to DEV-RSS failed\n", i);
      return false;
    }
  *prot += static_cast<uint32_t>(n - 1);
  printf("BENCH p2p_rss_kib_per_conn %.1f KiB\n", (korven_bench::rssMiB() - before) * 1024.0 / n);
  return true;
}

// A camera by device id over the peer-to-peer link to DEV-LIVE, pulling every frame.
bool liveFigure(const Options& o) {
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, o.bedHost.c_str(), o.bedPort, o.bedHost.c_str(), o.bedPort,
                                                         "", 0, 0, "user-bench", 1, "info", 0, 0, 0, 1, 0);
  p.pModuleTable = NPC_F_PVM_GetModuleTable();
  NPC_H_NXTP_SYN syn = NPC_F_NXTP_SYN_CreateProtocolBusServerEx(&p);
  if (!syn || NPC_F_NXTP_SYN_WaitLoginServerState(syn, 10000) != 1) {
    fprintf(stderr, "bench_p2p: the camera's engine did not log in\n");
    if (syn) NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
    return false;
  }
  const char* conn = "VendorId=1009,DevId=DEV-LIVE,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=admin123,"
                     "DevChNo=0,DevStreamNo=0";
  std::unique_ptr<NPC_C_VPI_NXTP_Camera> cam(
      new NPC_C_VPI_NXTP_Camera(syn, "DEV-LIVE", 1009u, "", "", "", 0, conn, 1, 15000, 0));
  int rc = cam->NPC_F_MPI_MON_Camera_Connect(15000, nullptr, 0, 0);
  int mode = 0;
  if (rc == 0) cam->NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode);
  if (rc == 0) rc = cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0);
  bool ok = rc == 0 && mode == 1;
  std::vector<double> latency;
  if (!ok) {
    char text[256] = "";
    cam->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    fprintf(stderr, "bench_p2p: the live camera: %d %s (mode %d)\n", rc, text, mode);
  } else {
    const int64_t start = korven_bench::monoNs();
    const int64_t windowStart = start + static_cast<int64_t>(o.warmupS * 1e9);
    const int64_t windowEnd = windowStart + static_cast<int64_t>(o.windowS * 1e9);
    for (int64_t now = start; now < windowEnd; now = korven_bench::monoNs()) {
      NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
      if (!f) continue;
      const int64_t at = korven_bench::monoNs();
      if (f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f->iFrameDataLen >= 8 && at >= windowStart) {
        int64_t sentAt = 0;
        memcpy(&sentAt, f->pFrameData, sizeof sentAt);
        latency.push_back(static_cast<double>(at - sentAt) / 1e6);
      }
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    cam->NPC_F_MPI_MON_Camera_Stop(5000);
    ok = !latency.empty();
    if (ok) {
      printf("BENCH p2p_live_latency_p50_ms %.1f ms\n", nearestPercentile(latency, 0.5));
      printf("BENCH p2p_live_latency_p99_ms %.1f ms\n", nearestPercentile(latency, 0.99));
      printf("BENCH p2p_live_fps %.2f fps\n", static_cast<double>(latency.size()) / o.windowS);
    } else {
      fprintf(stderr, "bench_p2p: no frame in the window\n");
    }
  }
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  cam.reset();
  NPC_F_NXTP_SYN_DestroyProtocolBusServer(syn);
  return ok;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return false;
    ++i;
    if (a == "--bed") {
      const std::string hp = v;
      const size_t colon = hp.rfind(':');
      if (colon == std::string::npos) return false;
      o->bedHost = hp.substr(0, colon);
      o->bedPort = static_cast<unsigned short>(atoi(hp.c_str() + colon + 1));
    } else if (a == "--devices") {
      o->devices = atoi(v);
    } else if (a == "--rss-conns") {
      o->rssConns = atoi(v);
    } else if (a == "--warmup") {
      o->warmupS = atof(v);
    } else if (a == "--window") {
      o->windowS = atof(v);
    } else if (a == "--phase") {
      o->phase = v;
    } else if (a == "--device") {
      o->device = v;
    } else {
      return false;
    }
  }
  return o->devices > 0 && o->rssConns > 0 && o->windowS > 0 &&
         (o->phase == "all" || o->phase == "links" || o->phase == "live" || o->phase == "stream");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr,
            "usage: bench_p2p [--bed ADDR:PORT [--devices N] [--rss-conns N] [--warmup S] [--window S]\n"
            "                 [--phase all|links|live|stream] [--device ID]]\n");
    return 2;
  }
  NPC_F_LOG_SR_SetIfShowLog(0);
  const bool bed = !o.bedHost.empty();
  korven_bench::Simulator ust;
  std::vector<std::unique_ptr<korven_bench::Simulator>> devs;
  std::string host = o.bedHost;
  unsigned short port = o.bedPort;
  if (!bed) {
    if (!ust.start("sim.ust_login", {"--client-id", "CLIENT-BENCH"})) {
      fprintf(stderr, "bench_p2p: no UST simulator\n");
      return 1;
    }
    host = "127.0.0.1";
    port = static_cast<unsigned short>(ust.port());
    const std::string server = host + ":" + std::to_string(port);
    for (int i = 0; i < o.devices; ++i) {
      devs.emplace_back(new korven_bench::Simulator());
      if (!devs.back()->start("sim.p2p_device",
                              {"--server", server, "--id", "DEV-B" + std::to_string(i), "--fault", "not-local"})) {
        fprintf(stderr, "bench_p2p: no device simulator\n");
        return 1;
      }
    }
  }
  printf("machine: %ld cores, %s\n", sysconf(_SC_NPROCESSORS_ONLN),
         bed ? "peer-to-peer bed (port-restricted NATs, 10 ms one way from the internet namespace)"
             : "loopback (no NAT, no delay)");
  if (bed && o.phase == "live") return liveFigure(o) ? 0 : 1;
  NPC_H_NXTP_MC bus = korven_bench::loginWithConnectModule(host, port, 10000);
  if (!bus) {
    fprintf(stderr, "bench_p2p: no login\n");
    return 1;
  }
  if (!bed) std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the devices register
  ConnectModule& m = *ConnectModule::instance();
  if (bed && o.phase == "stream") {
    const bool ok = streamFigure(m, o);
    NPC_F_NXTP_DestroyProtocolBusServer(bus);
    return ok ? 0 : 1;
  }
  uint32_t prot = 1;
  bool ok = connectFigures(m, o.devices, &prot);
  if (ok && bed) ok = rssFigure(m, o.rssConns, &prot);
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  if (ok && bed && o.phase == "all") ok = liveFigure(o);
  return ok ? 0 : 1;
}
