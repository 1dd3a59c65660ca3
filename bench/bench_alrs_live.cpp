// Benchmark of ALRS live view throughput over loopback: the device simulator (a separate Python
// process) streams the H.264 vector as frames in media packets of 8192 bytes, as fast as the
// socket takes them, and the frames go through the real protocol bus engine, the ALRS module
// (packet framing, frame reassembly) and the call layer to a camera whose media callback only
// counts. The baseline, measured in the same run from the same simulator, is a bare client that
// asks for the realplay itself and reads the stream with recv() into an 8192-byte buffer (the
// size the engine reads with). Rounds alternate between the two; the medians are reported.
//
// Prints BENCH alrs_live_mb_s (the stream's bytes that reached the camera per second: frame data,
// frame heads and the packet heads that carried them), BENCH alrs_tcp_mb_s (the bare client's),
// BENCH alrs_live_vs_tcp (their ratio) and BENCH alrs_live_frames_s.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bench_live_rate.h"
#include "bench_support.h"
#include "engine/nxtp_syn.h"
#include "protocols/alrs/alrs_packet.h"
#include "protocols/registry.h"

namespace {

constexpr int kPacketMax = 8192;  // the simulator's packets, head included

// The baseline: a bare client sends the realplay request on its own connection, reads the
// 16-byte answer and then the stream for warmup + window seconds; the bytes of the window per second.
double bareRecvRate(unsigned short port, double warmup, double window) {
  const int media = korven_bench::dialLoopback(port);
  if (media < 0) return 0;
  uint8_t req[NPC_D_PVM_DP_ALRS_REALPLAY_REQ_LEN];
  NPC_F_PVM_DP_ALRS_BuildRealplayReq(req, 1, 0, 0);
  double rate = 0;
  uint8_t answer[NPC_D_PVM_DP_ALRS_HEAD_LEN];
  size_t got = 0;
  if (send(media, req, sizeof req, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req)) {
    while (got < sizeof answer) {
      const ssize_t n = recv(media, answer + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof answer) rate = korven_bench::recvRate(media, warmup, window);
  }
  close(media);
  return rate;
}

// A frame on the wire: its data and its 40-byte frame head, with the share of the 12-byte packet
// heads.
uint64_t wireBytes(const NPC_S_MON_MEDIA_FRAME_HEAD*, int len) {
  const double wire = static_cast<double>(len) + NPC_D_PVM_DP_ALRS_FRAME_HEAD_LEN;
  return static_cast<uint64_t>(wire * kPacketMax / (kPacketMax - NPC_D_PVM_DP_ALRS_MEDIA_HEAD_LEN));
}

}  // namespace

int main(int argc, char** argv) {
  return korven_bench::runLiveRateBench<korven_bench::VideoCounter<&wireBytes>>(
      argc, argv, "bench_alrs_live", "alrs", 2150,
      "VendorId=2150,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=1", "sim.alrs_device",
      {"--quiet", "--video", "tests/data/live/h264_640x360_25fps.h264", "--rate", "max", "--repeat", "0", "--packet-max",
       "8192"},
      &bareRecvRate);
}
