// Fuzz target for the QXSP media path: the input is what a device sends on a realplay connection
// (and, mixed in, frames the engine collected from UDP). It goes through the pure live-view
// readers (boundary scan, media packet readers, answer readers, audio conversion) and then, cut
// into chunks, through a real QXSP module whose camera has been brought to the playing state
// over a fake engine: framing, resynchronisation, the backlog check, video and audio conversion
// and the open, close and switch answers all see it. Whatever the module hands to its callback
// must be a well-formed message, every media notice's length field must match its data, and
// nothing may read out of bounds, hang or grow without bound.
//
// Input: byte 0 picks the scenario (bit 0 a device of version 0x0202 instead of 0x0214, bit 1 a
// cache clear and redirect before the data so that it starts resynchronising, bit 2 every third
// chunk goes up as a UDP frame instead, bit 3 a channel switch after the first chunk, bit 4 the
// timer after each chunk, bit 5 a close order half-way, bit 6 a playback instead of live view:
// the stream goes to a playback connection whose open was answered, so the download-open,
// P3_DOWNLOAD_GET and control answers parse it, with bit 7 a download instead, with bit 3 a
// jump and I-frame-only controls, with bit 4 hand-posted ticks and the timer), byte 1 the chunk
// size (1..256), bytes 2-5 the backlog value the engine reports with the data; the rest is the
// byte stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "protocols/qxsp/qxsp_backplay_packet.h"
#include "protocols/qxsp/qxsp_live_packet.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "protocols/qxsp/qxsp_protocol.h"
#include "module_driver.h"
#include "qxsp_driver.h"
#include "runtime/queue.h"
#include "runtime/timer.h"

// Playback runs with hand-posted ticks here: no timer service threads per input.
class NPC_C_PVM_DP_QXSP_BackplayTestPeer {
 public:
  static void manualTicks(NPC_C_PVM_DP_QXSP_Protocol& m) { m.m_bManualTicks = true; }
};

namespace {

using korven_fuzz::check;
using korven_fuzz::feed;
using korven_fuzz::qxspDevPacket;

constexpr uint32_t kCam = 0x10001;
constexpr uint32_t kOrderEngine = 77;
constexpr uint32_t kMediaEngine = 78;

struct Engine {
  std::vector<uint32_t> connIds;  // module ids of the NET_TCP_CONNECT requests, in order
};

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  check(vendor == 1009 && msg && len > 0);
  if (kind == 0) {
    const NPC_S_PVM_NET_MSG_VIEW v = korven_fuzz::netView(msg, len);
    uint32_t connId = 0;
    if (korven_fuzz::connectRequest(v, &connId)) e->connIds.push_back(connId);
    NPC_S_PVM_NET_DATA_VIEW d;
    korven_fuzz::sentPacket(v, &d);
    return;
  }
  const NPC_S_PVM_ORDER_MSG_VIEW v = korven_fuzz::orderView(msg, len);
  if (korven_fuzz::mediaNotice(v, kCam)) check(v.tHead.dwTransId == 0 && v.tHead.iMsgType == 0);
}

void net(NPC_C_PVM_DP_QXSP_Protocol& m, std::vector<uint8_t> msg) {
  m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
}

// The engine accepts the connection in its two stages.
void accept(NPC_C_PVM_DP_QXSP_Protocol& m, uint32_t connId, uint32_t engineId) {
  for (int stage : {1, 2}) korven_fuzz::answerConnect(m, connId, engineId, stage);
}

void order(NPC_C_PVM_DP_QXSP_Protocol& m, int32_t code, const void* body, size_t len) {
  static uint32_t trans = 1;
  std::vector<uint8_t> msg;
  NPC_F_PVM_MSG_BuildRequest(&msg, code, ++trans, 1009, body, len);
  m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
}

void fuzzReaders(const uint8_t* data, size_t size) {
  NPC_S_PVM_DP_QXSP_RESYNC_RESULT r = NPC_F_PVM_QXSP_ScanPacketStart(data, size);
  check(r.qwDrop <= size);
  if (r.iResult == NPC_D_PVM_DP_QXSP_RESYNC_FOUND) {
    int32_t plen = 0;
    check(NPC_F_PVM_QXSP_FrameNext(data + r.qwDrop, size - r.qwDrop, &plen) == NPC_D_PVM_DP_QXSP_FRAME_PACKET);
  }
  NPC_S_PVM_DP_QXSP_VIDEO_FRAME v;
  if (NPC_F_PVM_QXSP_ReadVideoFrame(data, size, &v)) check(v.iDataLen >= 0 && static_cast<size_t>(v.iDataLen) + 32 == size);
  NPC_S_PVM_DP_QXSP_AUDIO_FRAME a;
  if (NPC_F_PVM_QXSP_ReadAudioFrame(data, size, &a) && a.iDataLen > 0) {
    int32_t up = 0;
    const int conv = NPC_F_PVM_QXSP_AudioConvOfDevCodec(a.uiCodec, &up);
    const int64_t n = NPC_F_PVM_QXSP_AudioConvOutLen(conv, a.iDataLen);
    std::vector<int16_t> out(static_cast<size_t>(n / 2 + 1));
    check(NPC_F_PVM_QXSP_AudioConvert(conv, a.pData, a.iDataLen, reinterpret_cast<uint8_t*>(out.data())) == n);
  }
  NPC_S_PVM_DP_QXSP_QUALITY_CAP_RESP q;
  if (NPC_F_PVM_QXSP_ReadQualityCapResp(data, size, &q) && q.bComplete) {
    check(q.iLevelNum >= 0 && q.iLevelNum <= 8 && static_cast<size_t>(32 + 28 * q.iLevelNum) <= size);
  }
  NPC_S_PVM_DP_QXSP_REALPLAY_OPEN_RESP o;
  NPC_F_PVM_QXSP_ReadRealplayOpenResp(data, size, true, &o);
  NPC_S_PVM_DP_QXSP_QUALITY_LEVEL_RESP l;
  NPC_F_PVM_QXSP_ReadQualityLevelResp(data, size, &l);
  NPC_S_PVM_DP_QXSP_OPEN_RESP op;
  for (bool byTime : {false, true}) {
    if (NPC_F_PVM_QXSP_ReadDownloadOpenResp(data, size, byTime, &op) && op.bComplete) {
      NPC_S_PVM_DP_QXSP_FILE_INFO fi;
      NPC_F_PVM_QXSP_ReadFileInfo(op.ucFileRec, sizeof op.ucFileRec, &fi);
      check(fi.sFileName[127] == 0);
    }
  }
  NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA dd;
  if (NPC_F_PVM_QXSP_ReadDownloadData(data, size, &dd)) check(dd.iDataLen >= 0 && static_cast<size_t>(dd.iDataLen) + 64 == size);
  NPC_S_PVM_DP_QXSP_TWO_VALUES tv;
  NPC_F_PVM_QXSP_ReadOnlyIFrameResp(data, size, &tv);
  NPC_F_PVM_QXSP_ReadSpeedCtlResp(data, size, &tv);
}

// The playback scenario: a by-file playback (or download) brought to state 3, then the stream on
// its connection.
void fuzzPlayback(NPC_C_PVM_DP_QXSP_Protocol& m, Engine& e, uint8_t mode, size_t chunk, const uint8_t* data,
                  size_t size) {
  NPC_C_PVM_DP_QXSP_BackplayTestPeer::manualTicks(m);
  if (mode & 128) {
    NPC_S_PVM_ORDER_BODY_REC_DOWNLOAD_START d;
    memset(&d, 0, sizeof d);
    d.dwCameraConnId = kCam;
    memcpy(d.sFileName, "rec", 3);
    order(m, ORDER_REC_DOWNLOAD_START, &d, sizeof d);
  } else {
    NPC_S_PVM_ORDER_BODY_START_PLAY_RECFILE p;
    memset(&p, 0, sizeof p);
    p.dwCameraConnId = kCam;
    memcpy(p.sFileName, "rec", 3);
    order(m, ORDER_START_PLAY_RECFILE, &p, sizeof p);
  }
  check(e.connIds.size() == 2);
  const uint32_t media = e.connIds[1];
  accept(m, media, kMediaEngine);
  std::vector<uint8_t> oa = qxspDevPacket(0x0311, 384);
  oa[160] = 7;
  oa[164 + 172] = 1;  // video
  oa[164 + 188] = 25;
  feed(m, media, oa.data(), oa.size(), 0, kMediaEngine);
  size_t index = 0;
  for (size_t off = 0; off < size; off += chunk, ++index) {
    const size_t n = size - off < chunk ? size - off : chunk;
    feed(m, media, data + off, n, 0, kMediaEngine);
    if ((mode & 8) && index == 1) {
      NPC_S_PVM_ORDER_BODY_CTRL_PLAY_RECFILE c{kCam, 4, 3};
      order(m, ORDER_CTRL_PLAY_RECFILE, &c, sizeof c);
      c = {kCam, 11, 5};
      order(m, ORDER_CTRL_PLAY_RECFILE, &c, sizeof c);
    }
    if (mode & 16) {
      const NPC_S_PVM_DP_QXSP_CAMERA_DATA* cam = m.NPC_F_PVM_QXSP_QueryCamera(kCam);
      if (cam && cam->tBp.hTickQueue) {
        NPC_S_SYS_TIMER_NOTICE t{1, 40, nullptr};
        NPC_F_TOOLS_QUEUE_SetData(cam->tBp.hTickQueue, &t, sizeof t, 0);
      }
      m.NPC_F_PVM_Timer();
    }
    if (const auto* cam = m.NPC_F_PVM_QXSP_QueryCamera(kCam)) {
      check(static_cast<int>(cam->tBp.tFrames.size()) <= NPC_D_PVM_DP_QXSP_BACKPLAY_FRAME_CAPACITY);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::startInput(&data, &size, 6, fuzzReaders, &sc)) return 0;
  const uint8_t mode = sc.mode;
  const size_t chunk = sc.chunk;
  const uint32_t backlog = sc.backlog;

  Engine e;
  NPC_C_PVM_DP_QXSP_Protocol m;
  check(m.NPC_F_PVM_InitDevProtocolModule(1009, &callback, &e) == 1);

  // Log in.
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = kCam;
  const char param[] = "VendorId=1009,DevIp=127.0.0.1,DevPort=8000,DevUserName=admin,DevUserPwd=pw,DevChNo=1";
  memcpy(body.sConnParam, param, sizeof param);
  order(m, ORDER_CAMERA_CONNECT, &body, sizeof body);
  check(e.connIds.size() == 1);
  const uint32_t orderConn = e.connIds[0];
  accept(m, orderConn, kOrderEngine);
  std::vector<uint8_t> vc = qxspDevPacket(0x0101, 112);
  vc[46] = (mode & 1) ? 0x02 : 0x14;
  vc[47] = 0x02;
  memcpy(vc.data() + 48, "token", 5);
  feed(m, orderConn, vc.data(), vc.size(), 0, kOrderEngine);
  std::vector<uint8_t> la = qxspDevPacket(0x0102, 548);
  feed(m, orderConn, la.data(), la.size(), 0, kOrderEngine);

  if (mode & 64) {
    fuzzPlayback(m, e, mode, chunk, data, size);
    m.NPC_F_PVM_UninitDevProtocolModule();
    return 0;
  }

  // Open realplay and play.
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY open{kCam, -1, 0};
  order(m, ORDER_OPEN_REALPLAY, &open, sizeof open);
  check(e.connIds.size() == 2);
  const uint32_t media = e.connIds[1];
  accept(m, media, kMediaEngine);
  std::vector<uint8_t> oa = (mode & 1) ? qxspDevPacket(0x0201, 20) : qxspDevPacket(0x0221, 36);
  feed(m, media, oa.data(), oa.size(), 0, kMediaEngine);
  if (mode & 2) {
    NPC_S_PVM_NET_MSG_CONN_IDS r;
    NPC_F_PVM_MSG_InitNetConnIds(&r, NET_REDIRECT_DATA, media, kMediaEngine);
    net(m, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r));
  }

  size_t index = 0;
  for (size_t off = 0; off < size; off += chunk, ++index) {
    const size_t n = size - off < chunk ? size - off : chunk;
    if ((mode & 4) && index % 3 == 2) {
      std::vector<uint8_t> msg;
      if (NPC_F_PVM_MSG_BuildNetFrameData(&msg, NET_RECV_MEDIA_FRAME, media, kMediaEngine, data + off, n)) net(m, msg);
    } else {
      feed(m, media, data + off, n, backlog, kMediaEngine);
    }
    if ((mode & 8) && index == 0) {
      NPC_S_PVM_ORDER_BODY_SWITCH_CHANNEL sw{kCam, 2, 0xFFFF};
      order(m, ORDER_SWITCH_CHANNEL, &sw, sizeof sw);
    }
    if ((mode & 32) && off <= size / 2 && off + n > size / 2) {
      NPC_S_PVM_ORDER_BODY_CAMERA_ID c{kCam};
      order(m, ORDER_CLOSE_REALPLAY, &c, sizeof c);
    }
    if (mode & 16) m.NPC_F_PVM_Timer();
  }
  // The receive buffer never holds more than the resynchronisation bound allows.
  if (const auto* conn = m.NPC_F_PVM_QXSP_QueryConn(media)) check(conn->tRecvBuf.Len() <= size);
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
