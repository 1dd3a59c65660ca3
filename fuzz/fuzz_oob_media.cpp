// Fuzz target: sequences of out-of-band payloads on one peer-to-peer logical connection. The
// connection tables hold a logical connection over a reliable UDP connection record; the input is
// a script of records, each one payload handed to the out-of-band dispatch: raw bytes, or a video
// or audio piece whose head fields come from the input (frame number relative to a moving base,
// so that windows, the wrap, duplicates and gaps are reached), or a jump of that base. Every
// message the module receives must read back as a well-formed NET_RECV_MEDIA_FRAME or
// NET_OOB_RECV for this connection, and the reassembly never holds more than its cap.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn_pr.h"
#include "conn/oob_media.h"
#include "conn/rb_udp_table.h"
#include "conn/udp_media.h"
#include "runtime/log.h"
#include "module_driver.h"

namespace {

constexpr uint32_t kRbId = 0x00420007;
constexpr uint32_t kProtId = 0x77;
uint32_t g_logicId = 0;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int deliverNet(void*, uint32_t vendor, unsigned char* msg, int len) {
  NPC_S_PVM_NET_MSG_VIEW v;
  NPC_S_PVM_NET_DATA_VIEW d;
  if (vendor != 1009 || !NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v) || !NPC_F_PVM_MSG_ReadNetFrameData(v, &d)) abort();
  if (d.dwProtConnId != kProtId || d.dwLogicTcpConnId != g_logicId || d.iDataLenField != d.iDataLen) abort();
  if (v.tHead.iMsgId == NET_RECV_MEDIA_FRAME) {
    if (d.iDataLen <= static_cast<int32_t>(sizeof(NPC_S_MON_MEDIA_FRAME_HEAD))) abort();
    NPC_S_MON_MEDIA_FRAME_HEAD h;
    memcpy(&h, d.pData, sizeof h);
    const bool video = h.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO && h.iVideoCodecId >= 10 && h.iVideoCodecId <= 13 &&
                       h.iVideoFrameType >= 1 && h.iVideoFrameType <= 5;
    const bool audio = h.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO && h.iAudioCodecId >= 20 && h.iAudioCodecId <= 25;
    if (!video && !audio) abort();
  } else if (v.tHead.iMsgId != NET_OOB_RECV || d.iDataLen < 1) {
    abort();
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  NPC_S_NXTP_CONN_TABLES* t = NPC_F_NXTP_CONN_CreateTables();
  NPC_S_NXTP_RB_UDP_TABLE* rb = NPC_F_NXTP_MC_RBUDP_CreateTable();
  NPC_S_NXTP_NET_DEV_CONN_DATA* dev = NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(t, NPC_D_NXTP_DEV_KIND_SERVER, "DEV");
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic =
      dev ? NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(t, dev, 1009, "10.0.0.2", 9000, kProtId) : nullptr;
  NPC_S_NXTP_RB_UDP_CONN_DATA* rec =
      NPC_F_NXTP_MC_RBUDP_CreateConnData(rb, NPC_D_NXTP_RB_UDP_CONN_TYPE_LOGIC, kRbId, "10.0.0.2", 40002);
  if (!logic || !rec) abort();
  logic->iTransport = NPC_D_NXTP_TRANSPORT_P2P;
  logic->dwRbUdpConnId = kRbId;
  rec->dwLogicTcpConnId = logic->dwLogicTcpConnId;
  g_logicId = logic->dwLogicTcpConnId;
  NPC_S_NXTP_CONN_CONTEXT c{};
  c.pfnSendNetDataToProtocol = &deliverNet;
  c.pRbUdpTable = rb;

  uint32_t base = 0;
  std::vector<uint8_t> p;
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    p.clear();
    switch (op & 3) {
      case 0: {  // raw payload: a length byte, then the bytes
        if (at >= size) break;
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        p.assign(data + at + 1, data + at + 1 + n);
        at += 1 + n;
        break;
      }
      case 1:
      case 2: {  // a piece: frame number delta, count, index, codec, frame type, data length
        if (size - at < 6) {
          at = size;
          break;
        }
        const uint8_t* r = data + at;
        at += 6;
        const bool audio = (op & 3) == 2;
        const size_t h = audio ? NPC_D_NXTP_OOB_AUDIO_HEAD_LEN : NPC_D_NXTP_OOB_VIDEO_HEAD_LEN;
        const size_t n = r[5];
        p.assign(h + n, static_cast<uint8_t>(op));
        p[0] = audio ? NPC_D_NXTP_OOB_TYPE_AUDIO : NPC_D_NXTP_OOB_TYPE_VIDEO;
        put32(&p[4], base + static_cast<uint32_t>(static_cast<int8_t>(r[0])));
        put16(&p[8], static_cast<uint16_t>(op & 0x80 ? r[1] * 16u : r[1]));
        put16(&p[10], r[2]);
        p[12] = r[3];
        p[13] = r[4];
        if (op & 0x40) ++base;
        break;
      }
      default: {  // a jump of the base
        if (size - at < 4) {
          at = size;
          break;
        }
        base += static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) << (op & 0x80 ? 8 : 0);
        at += 4;
        continue;
      }
    }
    if (!p.empty()) NPC_F_NXTP_MC_DoRecvOobData(t, &c, kRbId, p.data(), static_cast<int>(p.size()));
    NPC_S_NXTP_UDP_MEDIA_STATS st{};
    if (!NPC_F_NXTP_MC_GetUdpMediaStats(t, g_logicId, &st) || st.qwHeldBytes > NPC_D_NXTP_UDP_MEDIA_MAX_HELD ||
        st.qwPeakHeldBytes > NPC_D_NXTP_UDP_MEDIA_MAX_HELD || st.iFrameNum < 0)
      abort();
  }
  NPC_F_NXTP_CONN_DestroyTables(t);
  NPC_F_NXTP_MC_RBUDP_DestroyTable(rb);
  return 0;
}
