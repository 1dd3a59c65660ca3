// The preconnect service on loopback:
//  - preconnect_wakeups_per_s: the process's voluntary context switches per second with 64
//    devices listed and the server link down, less the same client's idle rate without them;
//  - preconnect_64_ms: 64 devices from Start to all in state 4, with a scripted client whose
//    creation and connect each take 20 ms (the service's own threads and waits, not a network);
//  - cold_first_frame_ms and preconnect_first_frame_ms: a fresh logged-in client creates a cloud
//    camera for a peer-to-peer device (the UST, P2P device and QXSP device simulators), connects,
//    plays and takes the first video frame, with the device not preconnected and preconnected;
//    preconnect_vs_cold the ratio of their medians.
// With --bed HOST:PORT --device ID (bench/p2p_bed.py, in the client namespace of the peer-to-peer
// bed) only the first-frame figures are taken, against that UST server and device: the viewer's
// camera on the sub stream (sharing the service's login), and as *_same_stream on the service's
// own channel and stream, where the module logs in once more and only the link is saved. The restart
// recovery is measured by bench/p2p_bed.py itself, from korvenctl preconnect's lines.
#include <sys/resource.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "bench_support.h"
#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "client/mon_client.h"
#include "client/preconnect.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

using korven_bench::pick;

long voluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

std::string listOf(int n, const char* prefix) {
  std::string t = "{\"datas\":[";
  for (int i = 0; i < n; ++i)
    t += std::string(i ? "," : "") + "{\"uid\":\"" + prefix + std::to_string(i) +
         "\",\"user\":\"admin\",\"passwd\":\"admin123\"}";
  return t + "]}";
}

// A client of the monitor environment logged in (or trying to log in) to the UST at port.
struct Client {
  void* loop = nullptr;
  NPC_H_MPI_MON_CLIENT c = nullptr;
  explicit Client(unsigned short ustPort, const char* host = "127.0.0.1") {
    NPC_F_MPI_MON_CLT_InitClientLog(0);
    NPC_F_LOG_SR_SetIfShowLog(0);
    loop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
    NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
    c = NPC_F_MPI_MON_RTS_CreateClientLog(host, ustPort, 1, 0, 0, 1);
  }
  ~Client() {
    if (c) {
      NPC_F_MPI_MON_CLT_DisconnectServer(c);
      NPC_F_MPI_MON_CLT_StopClient();
    }
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop);
    NPC_F_MPI_MON_CLT_UninitClientEnv();
  }
  bool waitLogin(int ms) {
    const int64_t end = NPC_F_SYS_GetTickCount64() + ms;
    while (NPC_F_MPI_MON_RTS_QueryP2pServerConnState(c) != 2) {
      if (NPC_F_SYS_GetTickCount64() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

// Creation to first video frame of a cloud camera, in ms; -1 on failure.
double firstFrameMs(NPC_H_MPI_MON_CLIENT c, const char* uid, int stream = 0) {
  const int64_t t0 = korven_bench::monoNs();
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfCloud(c, uid, "admin", "admin123", 0, stream);
  if (!cam) return -1;
  double ms = -1;
  if (cam->NPC_F_MPI_MON_Camera_Connect(15000, nullptr, 0, 0) == 0 && cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0) == 0) {
    for (int i = 0; i < 200 && ms < 0; ++i) {
      NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
      if (!f) continue;
      if (f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f->iFrameDataLen > 0)
        ms = static_cast<double>(korven_bench::monoNs() - t0) / 1e6;
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    cam->NPC_F_MPI_MON_Camera_Stop(5000);
  }
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
  return ms;
}

// --- The scripted client of preconnect_64_ms -----------------------------------------------------

NPC_I_MPI_MON_Camera* sCreate(NPC_H_MPI_MON_CLIENT, const char*, const char*, const char*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return reinterpret_cast<NPC_I_MPI_MON_Camera*>(new int(0));
}
int sUp(NPC_H_MPI_MON_CLIENT) { return 2; }
int sWait(NPC_H_MPI_MON_CLIENT, int) { return 1; }
int sConnect(NPC_I_MPI_MON_Camera* cam, int) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  *reinterpret_cast<int*>(cam) = NPC_D_MPI_MON_CAMERA_STATE_CONNECTED;
  return 0;
}
int sState(NPC_I_MPI_MON_Camera* cam) { return *reinterpret_cast<int*>(cam); }
void sClose(NPC_H_MPI_MON_CLIENT, NPC_I_MPI_MON_Camera* cam) { delete reinterpret_cast<int*>(cam); }

bool allConnected(NPC_H_MPI_MON_PC pc, int n, const char* prefix) {
  for (int i = 0; i < n; ++i) {
    int s = 0;
    if (NPC_F_MPI_MON_PC_GetDevState(pc, (prefix + std::to_string(i)).c_str(), &s) != 0 ||
        s != NPC_D_MPI_MON_PC_STATE_CONNECTED)
      return false;
  }
  return true;
}

// Cold and preconnected first frames, rounds of each against a UST server and a peer-to-peer
// device; prints the three figures. False when either kind never got a frame.
bool firstFrames(const std::string& host, unsigned short port, const std::string& uid, int rounds, int stream = 0,
                 const char* suffix = "") {
  const std::string list = "{\"datas\":[{\"uid\":\"" + uid + "\",\"user\":\"admin\",\"passwd\":\"admin123\"}]}";
  std::vector<double> cold, pre;
  for (int r = 0; r < rounds; ++r) {
    {
      Client cl(port, host.c_str());
      if (cl.waitLogin(10000)) cold.push_back(firstFrameMs(cl.c, uid.c_str(), stream));
    }
    {
      Client cl(port, host.c_str());
      NPC_H_MPI_MON_PC pc = cl.c ? NPC_F_MPI_MON_PC_Init(cl.c, 1, list.c_str()) : nullptr;
      NPC_F_MPI_MON_PC_Start(pc);
      int s = 0;
      const int64_t end = NPC_F_SYS_GetTickCount64() + 15000;
      while (NPC_F_SYS_GetTickCount64() < end &&
             !(NPC_F_MPI_MON_PC_GetDevState(pc, uid.c_str(), &s) == 0 && s == NPC_D_MPI_MON_PC_STATE_CONNECTED))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (s == NPC_D_MPI_MON_PC_STATE_CONNECTED) pre.push_back(firstFrameMs(cl.c, uid.c_str(), stream));
      NPC_F_MPI_MON_PC_UnInit(pc);
    }
  }
  auto ok = [](std::vector<double>& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    return !v.empty();
  };
  if (!ok(cold) || !ok(pre)) {
    fprintf(stderr, "bench_preconnect: no first frame (cold %zu, preconnected %zu)\n", cold.size(), pre.size());
    return false;
  }
  const double c50 = korven_bench::percentile(cold, 0.5), p50 = korven_bench::percentile(pre, 0.5);
  printf("BENCH cold_first_frame_ms%s %.1f ms\n", suffix, c50);
  printf("BENCH preconnect_first_frame_ms%s %.1f ms\n", suffix, p50);
  printf("BENCH preconnect_vs_cold%s %.2f ratio\n", suffix, c50 > 0 ? p50 / c50 : 0.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bed, device = "DEV-LIVE";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--bed")) bed = argv[i + 1];
    if (!strcmp(argv[i], "--device")) device = argv[i + 1];
  }
  if (!bed.empty()) {
    NPC_F_LOG_SR_SetIfWriteLogToFile(0);
    NPC_F_LOG_SR_SetIfShowLog(0);
    const size_t colon = bed.rfind(':');
    if (colon == std::string::npos) {
      fprintf(stderr, "bench_preconnect: --bed HOST:PORT\n");
      return 2;
    }
    const int port = atoi(bed.c_str() + colon + 1);
    // The viewer opens the sub stream, so its camera shares the login the service keeps (the
    // service's camera holds channel 0, stream 0); on that same stream the module logs in a
    // second time, and only the link is saved: both are reported.
    const std::string host = bed.substr(0, colon);
    const bool ok = firstFrames(host, static_cast<unsigned short>(port), device, pick(20, 2), 1) &&
                    firstFrames(host, static_cast<unsigned short>(port), device, pick(20, 2), 0, "_same_stream");
    return ok ? 0 : 1;
  }
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(0);
  int failures = 0;

  // --- Wake-ups with the server link down -------------------------------------------------------
  {
    // A UDP port of our own that never answers: the client's login goes nowhere else.
    const int hole = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(hole, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(hole, reinterpret_cast<sockaddr*>(&a), &len);
    Client cl(ntohs(a.sin_port));
    const int windowMs = pick(5000, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(1000, 100)));
    long s0 = voluntarySwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    const double idle = static_cast<double>(voluntarySwitches() - s0) * 1000.0 / windowMs;
    NPC_H_MPI_MON_PC pc = NPC_F_MPI_MON_PC_Init(cl.c, 64, listOf(64, "DOWN").c_str());
    NPC_F_MPI_MON_PC_Start(pc);
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(1000, 100)));
    s0 = voluntarySwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    const double busy = static_cast<double>(voluntarySwitches() - s0) * 1000.0 / windowMs;
    NPC_F_MPI_MON_PC_UnInit(pc);
    close(hole);
    printf("BENCH preconnect_wakeups_per_s %.1f per_s\n", std::max(0.0, busy - idle));
  }

  // --- 64 devices from Start to state 4 (scripted client) ---------------------------------------
  {
    const NPC_S_MPI_MON_PC_CLIENT_CALLS calls = {sCreate, sUp, sWait, sConnect, sState, sClose};
    NPC_F_MPI_MON_PC_SetClientCalls(&calls);
    int dummy = 0;
    NPC_H_MPI_MON_PC pc = NPC_F_MPI_MON_PC_Init(reinterpret_cast<NPC_H_MPI_MON_CLIENT>(&dummy), 64,
                                                listOf(64, "S").c_str());
    const int64_t t0 = korven_bench::monoNs();
    NPC_F_MPI_MON_PC_Start(pc);
    while (!allConnected(pc, 64, "S") && korven_bench::monoNs() - t0 < 30000000000LL)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double ms = static_cast<double>(korven_bench::monoNs() - t0) / 1e6;
    if (!allConnected(pc, 64, "S")) ++failures;
    NPC_F_MPI_MON_PC_UnInit(pc);
    NPC_F_MPI_MON_PC_SetClientCalls(nullptr);
    printf("BENCH preconnect_64_ms %.1f ms\n", ms);
  }

  // --- First frame, cold and preconnected ---------------------------------------------------------
  {
    korven_bench::Simulator ust, qxsp, dev;
    const bool up = ust.start("sim.ust_login", {"--quiet"}) &&
                    qxsp.start("sim.qxsp_device", {"--quiet", "--video", "tests/data/live/h264_640x360_25fps.h264",
                                                   "--rate", "real", "--repeat", "0"}) &&
                    dev.start("sim.p2p_device", {"--server", "127.0.0.1:" + std::to_string(ust.port()), "--id",
                                                 "DEV-BENCH", "--target", "127.0.0.1:" + std::to_string(qxsp.port()),
                                                 "--fault", "not-local", "--quiet"});
    if (!up) {
      fprintf(stderr, "bench_preconnect: the simulators did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the device registers
    if (!firstFrames("127.0.0.1", static_cast<unsigned short>(ust.port()), "DEV-BENCH", pick(20, 2))) return 1;
  }
  return failures ? 1 : 0;
}
