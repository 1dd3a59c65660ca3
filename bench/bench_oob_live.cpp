// Out-of-band live view: an engine with the production modules, logged in to the UST server
// simulator, reaches the peer-to-peer device simulator by id with media transport mode 1; the
// device bridges a QXSP device simulator that sends benchmark video (2 Mbit/s, 25 fps, a key
// frame a second, each frame carrying its CLOCK_MONOTONIC send time in its first 8 bytes) and
// sends every frame as out-of-band pieces, dropping the given share of them (seeded). Two ways
// to run it:
//
// On loopback (no arguments): the benchmark starts the simulators. Loopback has no delay, so the
// latency is the simulators', the kernel's and the engine's own share.
//
// On the peer-to-peer bed (--bed ADDR:PORT, run by bench/p2p_bed.py inside the client namespace):
// the client and the devices each behind a port-restricted NAT, 10 ms one way from the internet
// namespace to each router, so 20 ms one way from device to client. The script starts the
// devices DEV-OOB-L0, DEV-OOB-L1 and DEV-OOB-L5 (0, 1 and 5 % of the pieces lost), each bridged
// to a QXSP device simulator that sends 200 frames a connection. Namespaces share
// CLOCK_MONOTONIC, so the send stamps read the same here.
//
//   BENCH oob_latency_p50_ms_loss0, oob_latency_p99_ms_loss0   send -> the engine's upper callback
//   BENCH oob_frames_pct_loss1, oob_frames_pct_loss5           video frames that came up, of those
//                                                              sent (a lost piece costs the frames
//                                                              up to the next complete key frame)
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bus/pvm_msg.h"
#include "protocols/registry.h"
#include "runtime/log.h"

namespace {

const int kFrames = korven_bench::pick(200, 10);  // the bed sends 200: it runs only in full
constexpr uint32_t kCam = 0x10001;

struct Upper {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> latencyNs;
  int answers[2] = {-1, -1};  // connect, open
  uint32_t connectTrans = 0, openTrans = 0;

  static void Callback(void* user, unsigned char* msg, int len) {
    const int64_t now = korven_bench::monoNs();
    auto* u = static_cast<Upper*>(user);
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v)) return;
    std::lock_guard<std::mutex> lk(u->mu);
    NPC_S_PVM_FRAME_DATA_VIEW f;
    if (v.tHead.iMsgId == ORDER_MEDIA_DATA && NPC_F_PVM_MSG_ReadMediaData(v, &f)) {
      if (f.tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && f.iDataLen >= 8) {
        int64_t sent = 0;
        memcpy(&sent, f.pData, 8);
        u->latencyNs.push_back(now - sent);
      }
    } else if (v.tHead.iMsgType == NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE) {
      if (v.tHead.dwTransId == u->connectTrans) u->answers[0] = v.tHead.iResult;
      if (v.tHead.dwTransId == u->openTrans) u->answers[1] = v.tHead.iResult;
    }
    u->cv.notify_all();
  }
};

bool sendOrder(NPC_H_NXTP_MC bus, int32_t code, uint32_t trans, const void* body, size_t len) {
  std::vector<uint8_t> msg;
  return NPC_F_PVM_MSG_BuildRequest(&msg, code, trans, 1009, body, len) == 1 &&
         NPC_F_NXTP_SendMsgData(bus, msg.data(), static_cast<int>(msg.size()), 1000) == 1;
}

// Where a round's engine logs in and which device it plays.
struct Target {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string devId;
};

// One live view of the target's device; the latencies of the video frames that came up.
bool play(const Target& t, std::vector<int64_t>* latency) {
  Upper up;
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, t.host.c_str(), t.port, t.host.c_str(), t.port, "", 0, 0,
                                                         "user-bench", 1, "info", 0, 0, 0, 1, 0);
  p.pModuleTable = NPC_F_PVM_GetModuleTable();
  p.fnUpperCallback = &Upper::Callback;
  p.pUpperUser = &up;
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  bool ok = bus && NPC_F_NXTP_MC_WaitLoginServerOver(bus, 10000) == 1;
  // The device registers with the server on its own time: a connect it did not yet register for
  // is answered off line, and tried again.
  uint32_t trans = 0x3000;
  for (int attempt = 0; ok && attempt < 20; ++attempt) {
    NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT c;
    memset(&c, 0, sizeof c);
    c.dwCameraConnId = kCam;
    c.iMediaTransMode = 1;
    snprintf(c.sConnParam, sizeof c.sConnParam,
             "VendorId=1009,DevId=%s,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=admin123,DevChNo=0",
             t.devId.c_str());
    {
      std::lock_guard<std::mutex> lk(up.mu);
      up.connectTrans = ++trans;
      up.answers[0] = -1;
    }
    sendOrder(bus, ORDER_CAMERA_CONNECT, up.connectTrans, &c, sizeof c);
    std::unique_lock<std::mutex> lk(up.mu);
    up.cv.wait_for(lk, std::chrono::seconds(10), [&] { return up.answers[0] != -1; });
    if (up.answers[0] == 0) break;
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ok = ok && up.answers[0] == 0;
  if (ok) {
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY o{kCam, -1, 0};
    {
      std::lock_guard<std::mutex> lk(up.mu);
      up.openTrans = ++trans;
    }
    sendOrder(bus, ORDER_OPEN_REALPLAY, up.openTrans, &o, sizeof o);
    std::unique_lock<std::mutex> lk(up.mu);
    up.cv.wait_for(lk, std::chrono::seconds(10), [&] { return up.answers[1] != -1; });
    ok = up.answers[1] == 0;
    // The frames leave at 25 a second: 8 s, and a second for the last ones.
    if (ok)
      up.cv.wait_for(lk, std::chrono::milliseconds(kFrames * 40 + 1000),
                     [&] { return up.latencyNs.size() >= static_cast<size_t>(kFrames); });
  }
  if (!ok) fprintf(stderr, "bench_oob_live: the live view did not start (connect %d, open %d)\n", up.answers[0], up.answers[1]);
  if (bus) NPC_F_NXTP_DestroyProtocolBusServer(bus);
  std::lock_guard<std::mutex> lk(up.mu);
  *latency = up.latencyNs;
  return ok;
}

// A round on loopback: the simulators for one share of pieces lost, then the live view.
bool loopbackRound(const char* loss, std::vector<int64_t>* latency) {
  korven_bench::Simulator ust, qxsp, dev;
  if (!ust.start("sim.ust_login", {}) ||
      !qxsp.start("sim.qxsp_device", {"--quiet", "--bench-fps", "25", "--bench-bitrate", "2000000", "--bench-frames",
                                      std::to_string(kFrames), "--rate", "real"}) ||
      !dev.start("sim.p2p_device", {"--server", "127.0.0.1:" + std::to_string(ust.port()), "--id", "DEV-BENCH",
                                    "--target", "127.0.0.1:" + std::to_string(qxsp.port()), "--oob-loss", loss,
                                    "--oob-seed", "3", "--fault", "not-local", "--quiet"})) {
    fprintf(stderr, "bench_oob_live: a simulator did not start\n");
    return false;
  }
  Target t;
  t.port = ust.port();
  t.devId = "DEV-BENCH";
  return play(t, latency);
}

}  // namespace

int main(int argc, char** argv) {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  Target bed;
  if (argc == 3 && strcmp(argv[1], "--bed") == 0) {
    const std::string hp = argv[2];
    const size_t colon = hp.rfind(':');
    bed.host = hp.substr(0, colon);
    bed.port = colon == std::string::npos ? 0 : atoi(hp.c_str() + colon + 1);
  }
  if ((argc > 1 && bed.port <= 0) || bed.port > 65535) {
    fprintf(stderr, "usage: bench_oob_live [--bed ADDR:PORT]\n");
    return 2;
  }
  printf("machine: %ld cores, %s\n", sysconf(_SC_NPROCESSORS_ONLN),
         bed.port ? "peer-to-peer bed (port-restricted NATs, device to client 20 ms one way)"
                  : "loopback (no NAT, no delay)");
  auto round = [&](int lossPct, std::vector<int64_t>* lat) {
    if (!bed.port) return loopbackRound(lossPct == 0 ? "0" : lossPct == 1 ? "0.01" : "0.05", lat);
    Target t = bed;
    t.devId = "DEV-OOB-L" + std::to_string(lossPct);
    return play(t, lat);
  };
  std::vector<int64_t> lat;
  if (!round(0, &lat)) return 1;
  printf("BENCH oob_frames_pct_loss0 %.1f %%\n", 100.0 * static_cast<double>(lat.size()) / kFrames);
  printf("BENCH oob_latency_p50_ms_loss0 %.2f ms\n", korven_bench::percentile(lat, 0.50) / 1e6);
  printf("BENCH oob_latency_p99_ms_loss0 %.2f ms\n", korven_bench::percentile(lat, 0.99) / 1e6);
  for (int loss : {1, 5}) {
    if (!round(loss, &lat)) return 1;
    printf("BENCH oob_frames_pct_loss%d %.1f %%\n", loss, 100.0 * static_cast<double>(lat.size()) / kFrames);
  }
  return 0;
}
