// Benchmark of HMCP live view throughput over loopback: the device simulator (a separate Python
// process) streams the H.264 vector as media packets, one frame each, as fast as the socket
// takes them, on the camera's one connection, and the frames go through the real protocol bus
// engine, the HMCP module (service-packet framing, the frame head) and the call layer to a camera
// whose media callback only counts. The baseline, measured in the same run from the same
// simulator, is a bare client that logs in and opens the stream itself and reads it with recv()
// into an 8192-byte buffer (the size the engine reads with). Rounds alternate between the two;
// the medians are reported.
//
// Prints BENCH hmcp_live_mb_s (the stream's bytes that reached the camera per second: frame data
// and the 116 bytes of heads that carried each frame), BENCH hmcp_tcp_mb_s (the bare client's),
// BENCH hmcp_live_vs_tcp (their ratio) and BENCH hmcp_live_frames_s.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bench_live_rate.h"
#include "bench_support.h"
#include "engine/nxtp_syn.h"
#include "protocols/hmcp/hmcp_packet.h"
#include "protocols/registry.h"

namespace {

// Sends a request and reads its answer (a whole service packet); false when either fails.
bool exchange(int fd, const uint8_t* req, size_t n) {
  if (send(fd, req, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
  uint8_t buf[512];
  size_t got = 0;
  uint32_t size = 0;
  for (;;) {
    const int rc = NPC_F_SMP_COM_CheckFrame(buf, got, &size);
    if (rc == NPC_D_SMP_COM_FRAME_OK) return true;
    if (rc != NPC_D_SMP_COM_FRAME_NEED_MORE || got == sizeof buf) return false;
    const ssize_t r = recv(fd, buf + got, sizeof buf - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
}

// The baseline: a bare client logs in and opens the stream (the answers are read whole; the
// simulator sends nothing else before the media), then reads for warmup + window seconds; the
// bytes of the window per second.
double bareRecvRate(unsigned short port, double warmup, double window) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return 0;
  uint8_t login[NPC_D_PVM_DP_HMCP_LOGIN_REQ_LEN];
  uint8_t open[NPC_D_PVM_DP_HMCP_REALPLAY_REQ_LEN];
  const size_t nl = NPC_F_PVM_DP_HMCP_BuildLoginReq(login, "admin", "admin123", 0x80000001u, 1);
  const size_t no = NPC_F_PVM_DP_HMCP_BuildRealplayReq(open, HMCP_OPEN_REALPLAY, 0, 1, 0, 0x80000002u, 2);
  double rate = 0;
  if (exchange(fd, login, nl) && exchange(fd, open, no)) rate = korven_bench::recvRate(fd, warmup, window);
  close(fd);
  return rate;
}

// A frame on the wire: its data and the media packet's head.
uint64_t wireBytes(const NPC_S_MON_MEDIA_FRAME_HEAD*, int len) {
  return static_cast<uint64_t>(len) + NPC_D_PVM_DP_HMCP_MEDIA_DATA_OFF;
}

}  // namespace

int main(int argc, char** argv) {
  return korven_bench::runLiveRateBench<korven_bench::VideoCounter<&wireBytes>>(
      argc, argv, "bench_hmcp_live", "hmcp", 1007,
      "VendorId=1007,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=1", "sim.hmcp_device",
      {"--quiet", "--video", "tests/data/live/h264_640x360_25fps.h264", "--rate", "max", "--repeat", "0"},
      &bareRecvRate);
}
