// Fuzz target for the HZXM media path: the input is the elementary stream a device sends in its
// live data (1412) and talk data (1433). It goes through the pure stream reader (frame cutting
// and the scan after a stream error) and then, cut into chunks, through a real HZXM module whose
// camera has been brought to streaming and whose talk is up over a fake engine: the media buffer,
// stream errors, the backlog check, A-law decoding and the UDP frame path all see it. Whatever
// the module hands to its callback must be a well-formed message, every media notice's length
// field must match its data, and nothing may read out of bounds, hang or grow without bound.
//
// Input: byte 0 picks the scenario (bit 0 a cache clear and redirect before the data, bit 1
// every third chunk goes up as a UDP frame, bit 2 a close and a reopen half-way, bit 3 the
// chunks go to the talk connection instead, bit 4 the timer after each chunk), byte 1 the chunk
// size (1..256), bytes 2-5 the backlog value the engine reports; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "hzxm_driver.h"
#include "module_driver.h"
#include "protocols/hzxm/hzxm_live_stream.h"
#include "protocols/hzxm/hzxm_protocol.h"

namespace {

using korven_fuzz::check;
using korven_fuzz::hzxmDataPacket;
using korven_fuzz::hzxmOrder;

constexpr uint32_t kCam = 0x10001;

using Engine = korven_fuzz::HzxmEngine;

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  NPC_S_PVM_ORDER_MSG_VIEW v;
  if (korven_fuzz::hzxmEngineEvent(user, kind, vendor, msg, len, &v)) korven_fuzz::mediaNotice(v, kCam);
}

// Opens live view: the media connection answered and the claim accepted; its module id.
uint32_t open(NPC_C_PVM_DP_HZXM_Protocol& m, Engine& e) {
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY b{kCam, 0, 0};
  hzxmOrder(m, ORDER_OPEN_REALPLAY, &b, sizeof b);
  if (e.connIds.empty()) return 0;
  const uint32_t media = e.connIds.back();
  korven_fuzz::hzxmAcceptClaim(m, media, 1414);
  return media;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::takeScenario(&data, &size, 6, &sc)) return 0;
  const uint8_t mode = sc.mode;
  const size_t chunk = sc.chunk;
  const uint32_t backlog = sc.backlog;
  const uint8_t* stream = data;
  const size_t n = size;

  // The pure reader over the whole stream.
  {
    size_t at = 0;
    bool error = false;
    for (int guard = 0; at < n && guard < 1000000; ++guard) {
      if (error) {
        size_t skip = 0;
        const int found = NPC_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(stream + at, n - at, &skip);
        check(skip <= n - at);
        at += skip;
        if (!found) break;
        error = false;
      }
      NPC_S_PVM_DP_HZXM_SP_FRAME f;
      const int r = NPC_F_PVM_DP_HZXM_SP_GetFrameData(stream + at, n - at, &f);
      if (r == NPC_D_PVM_DP_HZXM_SP_NEED_MORE) break;
      if (r != NPC_D_PVM_DP_HZXM_SP_FRAME) {
        error = true;
        continue;
      }
      check(f.qwFrameLen > 0 && f.qwFrameLen <= n - at);
      check(f.pData >= stream + at && f.pData + f.dwDataLen <= stream + at + f.qwFrameLen);
      at += static_cast<size_t>(f.qwFrameLen);
    }
  }

  Engine e;
  NPC_C_PVM_DP_HZXM_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(2060, &callback, &e)) return 0;
  korven_fuzz::hzxmLogIn(m, e.connIds);

  uint32_t target = 0;
  const bool talk = mode & 8;
  if (talk) {
    NPC_S_PVM_ORDER_BODY_START_TALK b{};
    b.dwCameraConnId = kCam;
    b.tAudioFormat.iAudioCodecId = 21;
    hzxmOrder(m, ORDER_START_TALK, &b, sizeof b);
    target = e.connIds.back();
    korven_fuzz::hzxmAcceptClaim(m, target, 1435);
  } else {
    target = open(m, e);
  }
  if (mode & 1) {
    NPC_S_PVM_NET_MSG_CONN_IDS ids;
    NPC_F_PVM_MSG_InitNetConnIds(&ids, NET_REDIRECT_DATA, target, korven_fuzz::kLogicTcpConnId);
    m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&ids), sizeof ids);
  }
  size_t count = 0;
  for (size_t at = 0; at < n; at += chunk, ++count) {
    const size_t k = n - at < chunk ? n - at : chunk;
    if ((mode & 2) && count % 3 == 2) {
      std::vector<uint8_t> msg;
      NPC_F_PVM_MSG_BuildNetFrameData(&msg, NET_RECV_MEDIA_FRAME, target, korven_fuzz::kLogicTcpConnId, stream + at, k);
      m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
    } else {
      const auto p = hzxmDataPacket(talk ? 1433 : 1412, stream + at, k);
      korven_fuzz::feed(m, target, p.data(), p.size(), backlog);
    }
    if ((mode & 4) && !talk && at < n / 2 && at + chunk >= n / 2) {
      NPC_S_PVM_ORDER_BODY_CAMERA_ID id{kCam};
      hzxmOrder(m, ORDER_CLOSE_REALPLAY, &id, sizeof id);
      target = open(m, e);
    }
    if (mode & 16) m.NPC_F_PVM_Timer();
  }
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
