// Benchmark of QXSP live view throughput over loopback: the device simulator (a separate Python
// process) streams the H.264 vector as fast as the socket takes it, and the frames go through the
// real protocol bus engine, the QXSP module and the call layer to a camera whose media callback
// only counts. The baseline, measured in the same run from the same simulator, is a bare client
// that opens the stream itself and reads it with recv() into an 8192-byte buffer (the size the
// engine reads with). Rounds alternate between the two; the medians are reported.
//
// Prints BENCH qxsp_live_mb_s (the stream's bytes on the wire, frame heads included, that reached
// the camera per second), BENCH qxsp_tcp_mb_s (the bare client's), BENCH qxsp_live_vs_tcp (their
// ratio) and BENCH qxsp_live_frames_s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_syn.h"
#include "bus/pvm_msg.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "runtime/log.h"
#include "protocols/registry.h"
#include "bench_support.h"
#include "bench_live_rate.h"

namespace {


constexpr uint32_t kLoginId = 0x10203040;  // the simulator's default login id
constexpr int kPacketHead = 32;            // head and fields of a video packet

// The baseline: a bare client opens the stream (P2_REALPLAY_OPEN with the simulator's login id)
// and reads it for warmup + window seconds; the bytes of the window per second.
double bareRecvRate(unsigned short port, double warmup, double window) {
  const int fd = korven_bench::dialLoopback(port);
  if (fd < 0) return 0;
  uint8_t open[28] = {0xEE, 0xEE, 0xFF, 0xFF, 28, 0, 0, 0, 0x01, 0x02};
  memcpy(open + 20, &kLoginId, 4);
  if (send(fd, open, sizeof open, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof open)) {
    close(fd);
    return 0;
  }
  const double rate = korven_bench::recvRate(fd, warmup, window);
  close(fd);
  return rate;
}

// A frame on the wire: its data and the packet head.
uint64_t wireBytes(const NPC_S_MON_MEDIA_FRAME_HEAD*, int len) {
  return static_cast<uint64_t>(len) + kPacketHead;
}

}  // namespace

int main(int argc, char** argv) {
  return korven_bench::runLiveRateBench<korven_bench::VideoCounter<&wireBytes>>(
      argc, argv, "bench_qxsp_live", "qxsp", 1009,
      "VendorId=1009,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0", "sim.qxsp_device",
      {"--quiet", "--video", "tests/data/live/h264_640x360_25fps.h264", "--rate", "max", "--repeat", "0"}, &bareRecvRate);
}
