// Benchmark of HZXM live view throughput over loopback: the device simulator (a separate Python
// process) streams the H.264 vector as elementary-stream frames in 1412 packets of 8192 bytes, as
// fast as the socket takes them, and the frames go through the real protocol bus engine, the HZXM
// module (media buffer, frame cutting) and the call layer to a camera whose media callback only
// counts. The baseline, measured in the same run from the same simulator, is a bare client that
// logs in, claims and starts the stream itself and reads it with recv() into an 8192-byte buffer
// (the size the engine reads with). Rounds alternate between the two; the medians are reported.
//
// Prints BENCH hzxm_live_mb_s (the stream's bytes that reached the camera per second: frame data,
// frame heads and the packet heads that carried them), BENCH hzxm_tcp_mb_s (the bare client's),
// BENCH hzxm_live_vs_tcp (their ratio) and BENCH hzxm_live_frames_s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bench_live_rate.h"
#include "bus/pvm_msg.h"
#include "engine/nxtp_syn.h"
#include "protocols/common/md5.h"
#include "protocols/registry.h"
#include "runtime/log.h"

namespace {


constexpr int kPacketMax = 8192;  // the simulator's packets, head included
constexpr int kHead = 20;

std::vector<uint8_t> packet(uint16_t num, uint32_t session, const std::string& text) {
  std::vector<uint8_t> p(kHead + text.size(), 0);
  p[0] = 0xFF;
  p[1] = 1;
  memcpy(&p[4], &session, 4);
  memcpy(&p[14], &num, 2);
  const uint32_t n = static_cast<uint32_t>(text.size());
  memcpy(&p[16], &n, 4);
  memcpy(&p[kHead], text.data(), text.size());
  return p;
}

bool sendAll(int fd, const std::vector<uint8_t>& b) {
  return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// Reads one whole packet's head and data (small answers only).
bool readPacket(int fd, std::string* text, uint32_t* session) {
  uint8_t h[kHead];
  for (size_t got = 0; got < sizeof h;) {
    ssize_t n = recv(fd, h + got, sizeof h - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  uint32_t len;
  memcpy(&len, h + 16, 4);
  memcpy(session, h + 4, 4);
  if (len > 65536) return false;
  text->resize(len);
  for (size_t got = 0; got < len;) {
    ssize_t n = recv(fd, &(*text)[got], len - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The baseline: a bare client logs in, claims the stream on a second connection, starts it on
// the first and reads the second for warmup + window seconds; the bytes of the window per second.
double bareRecvRate(unsigned short port, double warmup, double window) {
  const int order = korven_bench::dialLoopback(port);
  const int media = korven_bench::dialLoopback(port);
  double rate = 0;
  if (order >= 0 && media >= 0) {
    char pwd[9];
    NPC_F_PVM_DP_PwdShortForm("admin123", pwd);
    std::string text;
    uint32_t session = 0;
    const std::string login = std::string("{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"") +
                              pwd + "\", \"UserName\" : \"admin\" }";
    if (sendAll(order, packet(1000, 0, login)) && readPacket(order, &text, &session)) {
      const size_t at = text.find("\"SessionID\" : \"");
      const std::string sid = at == std::string::npos ? "" : text.substr(at + 15, text.find('"', at + 15) - at - 15);
      const std::string param = "\"Parameter\" : { \"Channel\" : 0, \"CombinMode\" : \"NONE\", \"StreamType\" : \"Main\", "
                                "\"TransMode\" : \"TCP\" } }, \"SessionID\" : \"" + sid + "\" }";
      sendAll(media, packet(1413, session, "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", " + param));
      readPacket(media, &text, &session);
      sendAll(order, packet(1410, session, "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Start\", " + param));
      rate = korven_bench::recvRate(media, warmup, window);
    }
  }
  if (order >= 0) close(order);
  if (media >= 0) close(media);
  return rate;
}

// A frame on the wire: its data and its elementary-stream head (16 bytes for an I-frame, 8 for a
// P-frame), with the share of the 1412 packet heads that carried them.
uint64_t wireBytes(const NPC_S_MON_MEDIA_FRAME_HEAD* head, int len) {
  const double es = static_cast<double>(len) + (head->iVideoFrameType == 1 ? 16 : 8);
  return static_cast<uint64_t>(es * kPacketMax / (kPacketMax - kHead));
}

}  // namespace

int main(int argc, char** argv) {
  return korven_bench::runLiveRateBench<korven_bench::VideoCounter<&wireBytes>>(
      argc, argv, "bench_hzxm_live", "hzxm", 2060,
      "VendorId=2060,DevIp=127.0.0.1,DevPort=%u,DevUserName=admin,DevUserPwd=admin123,DevChNo=0", "sim.hzxm_device",
      {"--quiet", "--video", "tests/data/live/h264_640x360_25fps.h264", "--rate", "max", "--repeat", "0", "--packet-max", "8192"}, &bareRecvRate);
}
