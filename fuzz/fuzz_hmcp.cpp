// Fuzz target for the HMCP module's receive paths: the input goes through the pure wire readers
// (service head, login session, media packet, the frame-head scan) and then, cut into chunks,
// through a real HMCP module over a fake engine, on the camera's one connection: while the login
// answer is awaited (byte 0 bits 0 and 3 clear), as the body of the login's answer (bit 3: the
// driver answers the login with the request's own key, the result from the backlog bytes and the
// first chunk as its body), or once the camera plays (bit 0: the driver answers the login and
// the open with their keys), where the media packets, the resynchronisation, heartbeat echoes
// and the backlog check see it. Bit 1 runs the timer after each chunk; bit 2 sends a close and
// an open between chunks. Whatever the module hands to its callback must be well formed, every
// media notice's length field must match its data and carry media type 0, 1 or 100 with zeroed
// playback fields, and nothing may read out of bounds, hang or grow without bound.
//
// Input: byte 0 the scenario, byte 1 the chunk size (1..256), bytes 2-5 the backlog value the
// engine reports; the rest is what the device sends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "module_driver.h"
#include "protocols/hmcp/hmcp_packet.h"
#include "protocols/hmcp/hmcp_protocol.h"

namespace {

using korven_fuzz::check;
constexpr uint32_t kCam = 0x10001;
constexpr unsigned kVendor = 1007;

struct Engine {
  std::vector<uint32_t> connIds;
  std::vector<uint8_t> lastSent;  // the last packet the module sent
};

void callback(void* user, int kind, unsigned int, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  if (kind == NPC_D_PVM_EVENT_TYPE_NET_DATA) {
    const NPC_S_PVM_NET_MSG_VIEW v = korven_fuzz::netView(msg, len);
    uint32_t id = 0;
    if (korven_fuzz::connectRequest(v, &id)) e->connIds.push_back(id);
    NPC_S_PVM_NET_DATA_VIEW d;
    if (v.tHead.iMsgId == NET_SEND_DATA && NPC_F_PVM_MSG_ReadNetSendData(v, &d) && d.iDataLen > 0) {
      e->lastSent.assign(d.pData, d.pData + d.iDataLen);
    }
    return;
  }
  const NPC_S_PVM_ORDER_MSG_VIEW v = korven_fuzz::orderView(msg, len);
  if (!korven_fuzz::mediaNotice(v, kCam)) return;
  NPC_S_MON_MEDIA_FRAME_HEAD h;
  memcpy(&h, v.pBody + 4, sizeof h);
  check(h.iMediaType == 0 || h.iMediaType == 1 || h.iMediaType == 100);
  check(h.iFrameFlag == 0 && h.iPlayPos == 0 && h.iFileTotalLen == 0);
}

void readers(const uint8_t* d, size_t n) {
  NPC_S_SMP_COM_PACKET_HEAD h;
  NPC_F_PVM_DP_HMCP_ReadHead(d, n, &h);
  uint32_t session = 0;
  NPC_F_PVM_DP_HMCP_ReadLoginSession(d, n, &session);
  NPC_S_MON_MEDIA_FRAME_HEAD fh;
  const uint8_t* data = nullptr;
  size_t len = 0;
  if (NPC_F_PVM_DP_HMCP_ReadMediaPacket(d, n, &fh, &data, &len)) check(data + len == d + n);
  size_t safe = 0;
  const int64_t at = NPC_F_PVM_DP_HMCP_FindNextHead(d, n, &safe);
  check(safe <= n && (at < 0 || (at >= 1 && static_cast<size_t>(at) == safe && d[at] == 0xFF)));
}

void order(NPC_C_PVM_DP_HMCP_Protocol& m, int32_t code, const void* body, size_t len) {
  std::vector<uint8_t> msg;
  NPC_F_PVM_MSG_BuildRequest(&msg, code, 2, kVendor, body, len);
  m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
}

// The device's answer to the last request the module sent: its key, type 1, the result, body.
void answerLast(NPC_C_PVM_DP_HMCP_Protocol& m, uint32_t conn, const Engine& e, int32_t result, const uint8_t* body,
                size_t n) {
  if (e.lastSent.size() < 40) return;
  NPC_S_SMP_COM_PACKET_HEAD req;
  NPC_F_PVM_DP_HMCP_ReadHead(e.lastSent.data(), e.lastSent.size(), &req);
  NPC_S_SMP_COM_PACKET_HEAD h = req;
  h.usPacketType = NPC_D_SMP_COM_PACKET_TYPE_RESP;
  h.iResult = result;
  std::vector<uint8_t> pkt;
  if (!NPC_F_SMP_COM_BuildPacket(&pkt, h, body, static_cast<uint32_t>(n))) return;
  korven_fuzz::feed(m, conn, pkt.data(), pkt.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::startInput(&data, &size, 6, readers, &sc)) return 0;
  Engine e;
  NPC_C_PVM_DP_HMCP_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(kVendor, &callback, &e)) return 0;
  const uint32_t conn = korven_fuzz::connectCamera(
      m, kVendor, "VendorId=1007,DevIp=127.0.0.1,DevPort=80,DevUserName=a,DevUserPwd=b,DevChNo=1,DevStreamNo=0",
      e.connIds);
  NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY open{kCam, 0, 0};
  NPC_S_PVM_ORDER_BODY_CAMERA_ID close{kCam};
  if (sc.mode & 1) {
    const uint8_t session[68] = {};
    answerLast(m, conn, e, 0, session, sizeof session);
    order(m, ORDER_OPEN_REALPLAY, &open, sizeof open);
    answerLast(m, conn, e, 0, nullptr, 0);
  } else if (sc.mode & 8) {
    const size_t n = size < sc.chunk ? size : sc.chunk;
    answerLast(m, conn, e, static_cast<int32_t>(sc.backlog & 0xFF), data, n);
    data += n;
    size -= n;
  }
  for (size_t off = 0; off < size; off += sc.chunk) {
    const size_t n = size - off < sc.chunk ? size - off : sc.chunk;
    korven_fuzz::feed(m, conn, data + off, n, sc.backlog);
    if (sc.mode & 2) m.NPC_F_PVM_Timer();
    if (sc.mode & 4) {
      order(m, data[off] & 1 ? ORDER_CLOSE_REALPLAY : ORDER_OPEN_REALPLAY, data[off] & 1 ? static_cast<void*>(&close)
                                                                                          : static_cast<void*>(&open),
            data[off] & 1 ? sizeof close : sizeof open);
    }
  }
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
