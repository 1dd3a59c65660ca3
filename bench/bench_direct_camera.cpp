// Benchmarks of the direct camera against the media-service simulator (sim/media_service.py, a
// separate Python process) on loopback:
//   direct_live_mb_s          the live stream (--rate max, video only) as a reader thread pulls it
//                             from the camera's frame list: wire bytes of the pulled frames per second
//   direct_live_tcp_mb_s      a bare client that opens the same stream itself and reads it with
//                             recv() into an 8192-byte buffer, in the same run
//   direct_live_vs_tcp        their ratio
//   direct_download_mb_s      a whole download of the vector pulled with RecFile_GetDownFrameData
//   direct_raw_download_mb_s  the same download by a bare loop of 0x40013 calls on a raw socket,
//                             started with 0x40011 and stopped with 0x40012 as the camera does
//   direct_download_vs_raw    their ratio
//   direct_first_frame_ms_p50 Connect + Play until the first frame is pulled (25 fps stream)
//   direct_latency_p99_ms     bench mode (25 fps, 2 Mbit/s): the service's send time to the pull
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_live_rate.h"
#include "bench_quick.h"
#include "bench_support.h"
#include "camera/nspb_camera.h"
#include "net/service_packet.h"

namespace {

using korven_bench::pick;

constexpr int kWireHead = 40 + 80;  // frame and service heads, then the push's own 80 bytes

// --- A bare client of the service -----------------------------------------------------------------

bool sendAll(int fd, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    const ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool recvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> request(uint32_t func, uint32_t trans, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(40 + body.size(), 0);
  const uint32_t flag = 0xFFFFFFFF, size = static_cast<uint32_t>(p.size());
  memcpy(p.data(), &flag, 4);
  memcpy(p.data() + 4, &size, 4);
  NPC_S_SMP_COM_PACKET_HEAD h{};
  h.usVersion = 0x0100;
  h.dwFuncId = func;
  h.dwTransId = trans | 0x80000000u;
  h.dwSeqNo = trans;
  h.dwBodyLen = static_cast<uint32_t>(body.size());
  NPC_F_SMP_COM_WritePacketHead(p.data() + 16, h);
  if (!body.empty()) memcpy(p.data() + 40, body.data(), body.size());
  return p;
}

// Reads packets until the answer to func; its body.
bool answer(int fd, uint32_t func, std::vector<uint8_t>* body) {
  for (;;) {
    uint8_t head[40];
    if (!recvAll(fd, head, sizeof head)) return false;
    uint32_t size;
    memcpy(&size, head + 4, 4);
    if (size < 40 || size > (64u << 20)) return false;
    body->resize(size - 40);
    if (!body->empty() && !recvAll(fd, body->data(), body->size())) return false;
    NPC_S_SMP_COM_PACKET_HEAD h;
    NPC_F_SMP_COM_ReadPacketHead(head + 16, 24, &h);
    if (h.dwFuncId == func && h.usPacketType == 1) return true;
  }
}

std::vector<uint8_t> le32s(std::initializer_list<int32_t> v, size_t size) {
  std::vector<uint8_t> b(size, 0);
  size_t off = 0;
  for (int32_t x : v) {
    memcpy(b.data() + off, &x, 4);
    off += 4;
  }
  return b;
}

// Connects a bare client and returns the session id, or 0.
int32_t bareConnect(int fd) {
  std::vector<uint8_t> b(1064, 0);
  const char conn[] = "DevUserName=admin,DevUserPwd=pw";
  memcpy(b.data() + 36, conn, sizeof conn - 1);
  std::vector<uint8_t> ans;
  if (!sendAll(fd, request(0x40001, 1, b)) || !answer(fd, 0x40001, &ans) || ans.size() < 1064) return 0;
  int32_t sid;
  memcpy(&sid, ans.data() + 1060, 4);
  return sid;
}

double bareLiveRate(unsigned short port, double warmup, double window) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return 0;
  const int32_t sid = bareConnect(fd);
  double rate = 0;
  if (sid && sendAll(fd, request(0x40005, 2, le32s({sid, 0, 1}, 172)))) rate = korven_bench::recvRate(fd, warmup, window);
  close(fd);
  return rate;
}

// One whole download by 0x40013 calls on a raw socket; its data bytes per second.
double bareDownloadRate(unsigned short port, int rounds) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return 0;
  const int32_t sid = bareConnect(fd);
  uint64_t bytes = 0;
  const int64_t t0 = korven_bench::monoNs();
  uint32_t trans = 10;
  for (int r = 0; sid && r < rounds; ++r) {
    std::vector<uint8_t> name = le32s({sid}, 140);
    memcpy(name.data() + 4, "rec_0.h264", 10);
    std::vector<uint8_t> ans;
    if (!sendAll(fd, request(0x40011, ++trans, name)) || !answer(fd, 0x40011, &ans) || ans.size() < 136) break;
    int32_t did;
    memcpy(&did, ans.data() + 132, 4);
    for (;;) {
      if (!sendAll(fd, request(0x40013, ++trans, le32s({sid, did, 65536}, 20))) || !answer(fd, 0x40013, &ans) ||
          ans.size() < 20)
        break;
      bytes += ans.size() - 20;
      if (ans.size() == 20) break;
    }
    // The stop the camera sends at the end of each download too, so that both make the same
    // requests and the service does the same work for both.
    if (!sendAll(fd, request(0x40012, ++trans, le32s({sid, did}, 8))) || !answer(fd, 0x40012, &ans)) break;
  }
  const double secs = static_cast<double>(korven_bench::monoNs() - t0) / 1e9;
  close(fd);
  return secs > 0 ? static_cast<double>(bytes) / secs : 0;
}

// --- The camera ---------------------------------------------------------------------------------

std::unique_ptr<NPC_C_VPI_NSPB_Camera> camera(unsigned short port) {
  auto c = std::make_unique<NPC_C_VPI_NSPB_Camera>("127.0.0.1", port, "", 0, 1, 5000, 15);
  snprintf(c->sConnParam, sizeof c->sConnParam, "DevUserName=admin,DevUserPwd=pw");
  return c;
}

double cameraLiveRate(unsigned short port, double warmup, double window) {
  auto cam = camera(port);
  if (cam->NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0) != 0 || cam->NPC_F_MPI_MON_Camera_Play(0, 1, 0) != 0)
    return 0;
  uint64_t bytes = 0;
  const int64_t t0 = korven_bench::monoNs();
  int64_t start = 0;
  for (;;) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(1000);
    const int64_t now = korven_bench::monoNs();
    if (f) {
      if (start) bytes += static_cast<uint64_t>(f->iFrameDataLen) + kWireHead;
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    if (!start && now - t0 >= static_cast<int64_t>(warmup * 1e9)) start = now;
    if (start && now - start >= static_cast<int64_t>(window * 1e9)) break;
    if (!f && now - t0 > static_cast<int64_t>((warmup + window + 5) * 1e9)) break;
  }
  const double secs = static_cast<double>(korven_bench::monoNs() - start) / 1e9;
  return secs > 0 ? static_cast<double>(bytes) / secs : 0;
}

double cameraDownloadRate(unsigned short port, int rounds) {
  auto cam = camera(port);
  if (cam->NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0) != 0) return 0;
  uint64_t bytes = 0;
  const int64_t t0 = korven_bench::monoNs();
  for (int r = 0; r < rounds; ++r) {
    uint32_t id = 0;
    if (!cam->NPC_F_MPI_MON_Camera_RecFile_StartDown("rec_0.h264", 0, nullptr, nullptr, &id)) break;
    while (NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0)) {
      bytes += static_cast<uint64_t>(f->iFrameDataLen) + 80;
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    cam->NPC_F_MPI_MON_Camera_RecFile_StopDown(id);
  }
  const double secs = static_cast<double>(korven_bench::monoNs() - t0) / 1e9;
  return secs > 0 ? static_cast<double>(bytes) / secs : 0;
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  // Throughput, rounds alternating between the camera and the bare client.
  {
    korven_bench::Simulator sim;
    if (!sim.start("sim.media_service", {"--quiet", "--rate", "max", "--user", "admin", "--password", "pw"})) {
      fprintf(stderr, "bench_direct_camera: the simulator did not start\n");
      return 1;
    }
    const double warmup = pick(0.5, 0.1), window = pick(3.0, 0.3);
    std::vector<double> cam, tcp;
    for (int r = 0; r < pick(3, 1); ++r) {
      cam.push_back(cameraLiveRate(sim.port(), warmup, window));
      tcp.push_back(bareLiveRate(sim.port(), warmup, window));
    }
    const double c = korven_bench::median(cam) / 1e6, t = korven_bench::median(tcp) / 1e6;
    printf("BENCH direct_live_mb_s %.2f MB/s\n", c);
    printf("BENCH direct_live_tcp_mb_s %.2f MB/s\n", t);
    printf("BENCH direct_live_vs_tcp %.3f ratio\n", t > 0 ? c / t : 0);

    std::vector<double> down, raw;
    const int rounds = pick(100, 2);
    for (int r = 0; r < pick(5, 1); ++r) {
      down.push_back(cameraDownloadRate(sim.port(), rounds));
      raw.push_back(bareDownloadRate(sim.port(), rounds));
    }
    const double d = korven_bench::median(down) / 1e6, w = korven_bench::median(raw) / 1e6;
    printf("BENCH direct_download_mb_s %.2f MB/s\n", d);
    printf("BENCH direct_raw_download_mb_s %.2f MB/s\n", w);
    printf("BENCH direct_download_vs_raw %.3f ratio\n", w > 0 ? d / w : 0);
  }
  // First frame: Connect + Play until a frame is pulled, a fresh camera each time.
  {
    korven_bench::Simulator sim;
    if (!sim.start("sim.media_service", {"--quiet", "--user", "admin", "--password", "pw"})) return 1;
    std::vector<double> ms;
    for (int i = 0; i < pick(20, 3); ++i) {
      auto cam = camera(sim.port());
      const int64_t t0 = korven_bench::monoNs();
      if (cam->NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0) != 0 || cam->NPC_F_MPI_MON_Camera_Play(0, 1, 0) != 0)
        continue;
      NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(5000);
      if (!f) continue;
      ms.push_back(static_cast<double>(korven_bench::monoNs() - t0) / 1e6);
      cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    printf("BENCH direct_first_frame_ms_p50 %.2f ms\n", korven_bench::percentile(ms, 0.5));
  }
  // Latency in bench mode: the send time the service stamped into the frame head to the pull.
  {
    korven_bench::Simulator sim;
    if (!sim.start("sim.media_service", {"--quiet", "--bench", "--user", "admin", "--password", "pw"})) return 1;
    auto cam = camera(sim.port());
    std::vector<double> ms;
    if (cam->NPC_F_MPI_MON_Camera_Connect(5000, nullptr, 0, 0) == 0 && cam->NPC_F_MPI_MON_Camera_Play(0, 1, 0) == 0) {
      const size_t n = pick<size_t>(250, 10);
      while (ms.size() < n) {
        NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(2000);
        if (!f) break;
        const int64_t nowUs = korven_bench::monoNs() / 1000;
        const int64_t sentUs = static_cast<int64_t>(static_cast<uint32_t>(f->tFrameHead.iReserve1)) |
                               static_cast<int64_t>(f->tFrameHead.iReserve2) << 31;
        ms.push_back(static_cast<double>(nowUs - sentUs) / 1000.0);
        cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
      }
    }
    printf("BENCH direct_latency_p99_ms %.3f ms\n", korven_bench::percentile(ms, 0.99));
  }
  return 0;
}
