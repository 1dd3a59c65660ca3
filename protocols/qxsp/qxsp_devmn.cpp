// QXSP device management over a virtual device connection: the address change (P9_MODIFY_NET_ADDR)
// and the password change (P9_MODIFY_USER_PWD), each one request and its answer, and the DHCP
// change that only proves the device can be reached. No module state: any thread may call.
#include <cstdio>
#include <cstring>
#include <vector>

#include "protocols/common/devmn.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies a text of at most max characters into its field (zeroed before); 0 when longer.
int PutText(uint8_t* p, const char* text, int max) {
  const char* t = text ? text : "";
  const size_t n = strnlen(t, static_cast<size_t>(max) + 1);
  if (n > static_cast<size_t>(max)) return 0;
  std::memcpy(p, t, n);
  return 1;
}

const uint8_t kMagic[4] = {0xEE, 0xEE, 0xFF, 0xFF};

// Sends one request and waits for its answer; 1 when the answer's result is 0.
int Exchange(const char* devId, const char* fn, uint16_t msg, const std::function<int(uint8_t*, int, const char*)>& build) {
  NPC_S_MPI_MON_DEVMN_VDC_LINK link;
  if (!NPC_F_MPI_MON_DEVMN_VdcOpen(&link, devId, fn)) return 0;
  uint8_t req[NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN];
  const int n = build(req, sizeof req, link.sText1);
  if (!n) {
    NPC_F_MPI_MON_DEVMN_Wipe(req, sizeof req);
    std::string line = std::string(fn) + " param error.";
    NPC_F_LOG_SR_WriteLog(line.c_str(), 2);
    return 0;
  }
  const int sent = NPC_F_MPI_MON_DEVMN_VdcSend(&link, req, static_cast<size_t>(n));
  NPC_F_MPI_MON_DEVMN_Wipe(req, sizeof req);
  if (!sent) {
    std::string line = std::string(fn) + " NPC_F_MPI_MON_DNCW_SendData fail.";
    NPC_F_LOG_SR_WriteLog(line.c_str(), 2);
    return 0;
  }
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + NPC_D_PVM_DP_QXSP_DEVMN_ANSWER_MS;
  std::vector<uint8_t> pkt;
  while (NPC_F_MPI_MON_DEVMN_VdcReadPacket(&link, deadline, NPC_F_PVM_QXSP_DevmnFrame, &pkt, fn)) {
    uint8_t result = 0xFF;
    if (!NPC_F_PVM_QXSP_ReadDevmnAnswer(pkt.data(), pkt.size(), msg, &result)) continue;  // not ours
    if (result == 0) return 1;
    char line[160];
    snprintf(line, sizeof line, "%s device result %u.", fn, static_cast<unsigned>(result));
    NPC_F_LOG_SR_WriteLog(line, 2);
    return 0;
  }
  std::string line = std::string(fn) + " no answer.";
  NPC_F_LOG_SR_WriteLog(line.c_str(), 2);
  return 0;
}

}  // namespace

int NPC_F_PVM_QXSP_PutModifyNetAddr(uint8_t* p, int cap, const char* sMac, const char* sAddr1, const char* sAddr2,
                                    const char* sAddr3, int32_t iValue) {
  if (!p || cap < NPC_D_PVM_DP_QXSP_MODIFY_NET_ADDR_LEN) return 0;
  std::memset(p, 0, NPC_D_PVM_DP_QXSP_MODIFY_NET_ADDR_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P9_MODIFY_NET_ADDR, NPC_D_PVM_DP_QXSP_MODIFY_NET_ADDR_LEN, 0);
  PutText(p + 20, "eth0", 31);
  if (!NPC_F_MPI_MON_DEVMN_MacTextToBytes(sMac, p + 52)) return 0;
  PutU32(p + 58, static_cast<uint32_t>(iValue));
  if (!PutText(p + 62, sAddr1, NPC_D_PVM_DP_QXSP_DEVMN_ADDR_MAX) ||
      !PutText(p + 78, sAddr2, NPC_D_PVM_DP_QXSP_DEVMN_ADDR_MAX) ||
      !PutText(p + 94, sAddr3, NPC_D_PVM_DP_QXSP_DEVMN_ADDR_MAX))
    return 0;
  return NPC_D_PVM_DP_QXSP_MODIFY_NET_ADDR_LEN;
}

int NPC_F_PVM_QXSP_PutModifyUserPwd(uint8_t* p, int cap, const char* sUserName, const char* sOldPwd,
                                    const char* sNewPwd) {
  if (!p || cap < NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN) return 0;
  std::memset(p, 0, NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P9_MODIFY_USER_PWD, NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN, 0);
  if (!PutText(p + 20, sUserName, NPC_D_PVM_DP_QXSP_DEVMN_TEXT_MAX) ||
      !PutText(p + 52, sOldPwd, NPC_D_PVM_DP_QXSP_DEVMN_TEXT_MAX) ||
      !PutText(p + 84, sNewPwd, NPC_D_PVM_DP_QXSP_DEVMN_TEXT_MAX)) {
    NPC_F_MPI_MON_DEVMN_Wipe(p, NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN);
    return 0;
  }
  return NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN;
}

int NPC_F_PVM_QXSP_ReadDevmnAnswer(const uint8_t* pkt, size_t len, uint16_t usMsgFuncId, uint8_t* ucResult) {
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!pkt || !NPC_F_PVM_QXSP_ReadHead(pkt, len, &h)) return 0;
  if (h.dwPacketFlag != NPC_D_PVM_DP_QXSP_PACKET_FLAG ||
      (h.ucFlags & NPC_D_PVM_DP_QXSP_FLAG_KIND_MASK) != NPC_D_PVM_DP_QXSP_FLAG_RESPONSE || h.usMsgFuncId != usMsgFuncId)
    return 0;
  if (ucResult) *ucResult = h.ucResult;
  return 1;
}

int NPC_F_PVM_QXSP_DevmnFrame(const uint8_t* data, size_t len, size_t* n) {
  if (!data || !n) return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  int32_t packetLen = 0;
  switch (NPC_F_PVM_QXSP_FrameNext(data, len, &packetLen)) {
    case NPC_D_PVM_DP_QXSP_FRAME_PACKET:
      *n = static_cast<size_t>(packetLen);
      return NPC_D_MPI_MON_DEVMN_FRAME_PACKET;
    case NPC_D_PVM_DP_QXSP_FRAME_BAD_FLAG: {
      // Up to the next magic (keeping a magic that the buffer's end may have cut).
      size_t i = 1;
      for (; i < len; ++i) {
        const size_t k = len - i < 4 ? len - i : 4;
        if (std::memcmp(data + i, kMagic, k) == 0) break;
      }
      *n = i;
      return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
    }
    case NPC_D_PVM_DP_QXSP_FRAME_BAD_LEN:
      *n = 4;  // past this magic: the next one may start a packet
      return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
    case NPC_D_PVM_DP_QXSP_FRAME_TOO_LONG:
      *n = len;
      return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
    default:
      return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  }
}

int NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevIpaddr(const char* devId, const char* mac, const char* /*extra*/,
                                             const char* address1, const char* address2, const char* address3,
                                             int value) {
  const char* fn = "NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevIpaddr";
  // Refused before any traffic: a text the request cannot carry or a malformed MAC.
  uint8_t probe[NPC_D_PVM_DP_QXSP_MODIFY_NET_ADDR_LEN];
  if (!NPC_F_PVM_QXSP_PutModifyNetAddr(probe, sizeof probe, mac, address1, address2, address3, value)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevIpaddr param error.", 2);
    return 0;
  }
  return Exchange(devId, fn, NPC_D_PVM_DP_QXSP_P9_MODIFY_NET_ADDR, [&](uint8_t* p, int cap, const char*) {
    return NPC_F_PVM_QXSP_PutModifyNetAddr(p, cap, mac, address1, address2, address3, value);
  });
}

int NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevDhcp(const char* devId, const char* /*mac*/, const char* /*interfaceName*/,
                                           int /*enable*/) {
  NPC_S_MPI_MON_DEVMN_VDC_LINK link;
  return NPC_F_MPI_MON_DEVMN_VdcOpen(&link, devId, "NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevDhcp");
}

int NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevPwd(const char* devId, const char* /*mac*/, const char* /*extra*/,
                                          const char* oldPassword, const char* newPassword) {
  // Texts the request cannot carry are refused before any traffic (the user name is the
  // device's and is checked once it is known).
  uint8_t probe[NPC_D_PVM_DP_QXSP_MODIFY_USER_PWD_LEN];
  const int fits = NPC_F_PVM_QXSP_PutModifyUserPwd(probe, sizeof probe, "", oldPassword, newPassword);
  NPC_F_MPI_MON_DEVMN_Wipe(probe, sizeof probe);
  if (!fits) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevPwd param error.", 2);
    return 0;
  }
  return Exchange(devId, "NPC_F_MPI_MON_DEVMN_QXSP_ModifyDevPwd", NPC_D_PVM_DP_QXSP_P9_MODIFY_USER_PWD,
                  [&](uint8_t* p, int cap, const char* user) {
                    return NPC_F_PVM_QXSP_PutModifyUserPwd(p, cap, user, oldPassword, newPassword);
                  });
}
