// Fuzz target for the direct camera's packet handler: the input is one packet from its service
// head on, as the transaction client hands it over, dispatched to the media data and alarm push
// readers of a camera that is not connected (its lists not made), then read once more through
// the readers themselves, whose results must lie inside the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/nspb_camera.h"
#include "camera/nspb_wire.h"
#include "net/service_packet.h"

namespace {
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NPC_C_VPI_NSPB_Camera* cam = new NPC_C_VPI_NSPB_Camera("127.0.0.1", 1, "", 0, 1, 1000, 15);
  if (size > 1 << 20) return 0;
  // The first byte picks the push; the rest is the body behind a consistent head.
  const uint32_t func = size > 0 && (data[0] & 1) ? NSPB_ALARM_INFO : NSPB_MEDIA_DATA;
  std::vector<uint8_t> pkt(NPC_D_SMP_COM_PACKET_HEAD_LEN + (size > 0 ? size - 1 : 0));
  NPC_S_SMP_COM_PACKET_HEAD h{};
  h.usVersion = 0x0100;
  h.dwFuncId = func;
  h.dwBodyLen = static_cast<uint32_t>(pkt.size() - NPC_D_SMP_COM_PACKET_HEAD_LEN);
  NPC_F_SMP_COM_WritePacketHead(pkt.data(), h);
  if (size > 1) memcpy(pkt.data() + NPC_D_SMP_COM_PACKET_HEAD_LEN, data + 1, size - 1);
  NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PR_OnPacket(cam, pkt.data(), static_cast<int>(pkt.size()));
  // A head that claims more body than the packet holds is ignored.
  NPC_C_VPI_NSPB_Camera::NPC_F_MPI_MON_Camera_PR_OnPacket(cam, pkt.data(), static_cast<int>(pkt.size()) - 1);

  const uint8_t* body = size > 1 ? data + 1 : data;
  const int len = static_cast<int>(size > 1 ? size - 1 : 0);
  NPC_S_VPI_NSPB_MEDIA_PUSH m;
  if (NPC_F_VPI_NSPB_ReadMediaPush(body, len, &m)) {
    check(m.iDataLen >= 0 && m.pData >= body && m.pData + m.iDataLen <= body + len);
  }
  NPC_S_VPI_NSPB_ALARM_PUSH a;
  if (NPC_F_VPI_NSPB_ReadAlarmPush(body, len, &a)) {
    check(a.pText + a.iTextLen < reinterpret_cast<const char*>(body) + len && a.pText[a.iTextLen] == 0);
  }
  return 0;
}
