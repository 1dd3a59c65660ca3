// Fuzz target for the HZXM playback and download data paths: a real HZXM module over a fake
// engine has a camera logged in, and a playback (547) or a download (608) of a recording brought
// to streaming; the input is the data the device sends on that connection. Pacing ticks are
// posted by hand (no timer thread), so the buffer, the flow control, the cap, the cutting to the
// next video frame, the end mark and the end frame all see the input. Whatever the module hands
// to its callback must be a well-formed message with consistent lengths, and nothing may read out
// of bounds, hang or grow without bound.
//
// Input: byte 0 picks the scenario (bit 0 a download instead of a playback, bit 1 a pause and a
// continue half-way, bit 2 a set position half-way, bit 3 the end mark after the data, bit 4 the
// input is whole device packets rather than data cut into 1422/1426 packets), byte 1 the chunk
// size (1..256), byte 2 the ticks after each chunk (0..7); the rest is the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "hzxm_driver.h"
#include "module_driver.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "protocols/hzxm/hzxm_search.h"
#include "runtime/queue.h"
#include "runtime/timer.h"

// Reaches the hand-posted ticks and the camera record.
class NPC_C_PVM_DP_HZXM_PlaybackTestPeer {
 public:
  using M = NPC_C_PVM_DP_HZXM_Protocol;
  static void manualTicks(M& m) { m.m_bManualTicks = true; }
  static M::Cam* cam(M& m, uint32_t camId) { return m.FindCamera(camId); }
};

namespace {

using Peer = NPC_C_PVM_DP_HZXM_PlaybackTestPeer;

using korven_fuzz::check;
using korven_fuzz::hzxmDataPacket;
using korven_fuzz::hzxmOrder;

constexpr uint32_t kCam = 0x10001;

using Engine = korven_fuzz::HzxmEngine;

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  NPC_S_PVM_ORDER_MSG_VIEW v;
  if (!korven_fuzz::hzxmEngineEvent(user, kind, vendor, msg, len, &v) || korven_fuzz::mediaNotice(v, kCam)) return;
  if (v.tHead.iMsgId == 769) {
    // Camera, download id, the 68-byte frame head, the length, the data.
    check(v.tHead.iBodyLen >= 80);
    uint32_t n = 0;
    memcpy(&n, v.pBody + 76, 4);
    check(n == static_cast<uint32_t>(v.tHead.iBodyLen - 80));
  } else if (v.tHead.iMsgId == 770) {
    check(v.tHead.iBodyLen >= 16);
    int32_t pct = 0;
    memcpy(&pct, v.pBody + 12, 4);
    check(pct >= 0 && pct <= 100);
  }
}

void ticks(NPC_C_PVM_DP_HZXM_Protocol& m, int n) {
  auto* cam = Peer::cam(m, kCam);
  if (!cam || !cam->tPlay.hTickQueue) {
    m.NPC_F_PVM_Timer();
    return;
  }
  NPC_S_SYS_TIMER_NOTICE notice = {cam->tPlay.dwTimerId, cam->tPlay.iInterval, nullptr};
  for (int i = 0; i < n; ++i) NPC_F_TOOLS_QUEUE_SetData(cam->tPlay.hTickQueue, &notice, sizeof notice, 0);
  m.NPC_F_PVM_Timer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  if (size < 3 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  const size_t chunk = static_cast<size_t>(data[1]) % 256 + 1;
  const int tickEach = data[2] & 7;
  const uint8_t* stream = data + 3;
  const size_t n = size - 3;
  const bool download = mode & 1;

  Engine e;
  NPC_C_PVM_DP_HZXM_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(2060, &callback, &e)) return 0;
  Peer::manualTicks(m);
  korven_fuzz::hzxmLogIn(m, e.connIds);

  char name[128] = {};
  check(NPC_F_PVM_HZXM_CreateBackplayFileName(1714989600u, 1714989660u, 4096, "/idea0/rec[R].h264", name) == 1);
  const size_t before = e.connIds.size();
  if (download) {
    NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START b{};
    b.dwCameraConnId = kCam;
    memcpy(b.sFileName, name, sizeof name);
    hzxmOrder(m, ORDER_REC_DOWNLOAD_START, &b, sizeof b);
  } else {
    NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE b{};
    b.dwCameraConnId = kCam;
    memcpy(b.sFileName, name, sizeof name);
    hzxmOrder(m, ORDER_START_PLAY_RECFILE, &b, sizeof b);
  }
  check(e.connIds.size() == before + 1);
  const uint32_t target = e.connIds.back();
  korven_fuzz::hzxmAcceptClaim(m, target, 1425);

  const uint16_t num = download ? 1426 : 1422;
  for (size_t at = 0; at < n; at += chunk) {
    const size_t k = n - at < chunk ? n - at : chunk;
    if (mode & 16) {
      korven_fuzz::feed(m, target, stream + at, k);
    } else {
      const auto p = hzxmDataPacket(num, stream + at, k);
      korven_fuzz::feed(m, target, p.data(), p.size());
    }
    if (at < n / 2 && at + chunk >= n / 2) {
      if (mode & 2) {
        NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE c{kCam, 1, 0};
        hzxmOrder(m, ORDER_CTRL_PLAY_RECFILE, &c, sizeof c);
        ticks(m, 2);
        c.iCtrlType = 2;
        hzxmOrder(m, ORDER_CTRL_PLAY_RECFILE, &c, sizeof c);
      }
      if (mode & 4) {
        NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE c{kCam, 4, static_cast<uint32_t>(k)};
        hzxmOrder(m, ORDER_CTRL_PLAY_RECFILE, &c, sizeof c);
      }
    }
    if (tickEach) ticks(m, tickEach);
  }
  if (mode & 8) {
    const auto end = hzxmDataPacket(num, nullptr, 0, 1);
    korven_fuzz::feed(m, target, end.data(), end.size());
  }
  // Drain what is left: every buffered frame goes, then (after an end mark) the end frame.
  for (int i = 0; i < 64; ++i) ticks(m, 64);
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
