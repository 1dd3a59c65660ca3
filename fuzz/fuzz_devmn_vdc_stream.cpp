// Fuzz target for the device-management answers that come over a virtual device connection (any
// LAN host that answers the connect can send them): the byte stream is cut into packets by the
// QXSP, HZXM or GZJK framer and each packet goes to that protocol's answer readers. The input is
// [u8 protocol][chunks], a chunk being [u8 n][n bytes] as one datagram's data (a packet may span
// datagrams). Every packet must be non-empty and made of bytes that came; the cutter must always
// make progress and keep no more than it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocols/common/devmn.h"
#include "protocols/gzjk/gzjk_packet.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/qxsp/qxsp_packet.h"
#include "runtime/log.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

void readAnswers(int proto, const std::vector<uint8_t>& p) {
  if (proto == 0) {
    uint8_t result = 0;
    NPC_F_PVM_QXSP_ReadDevmnAnswer(p.data(), p.size(), NPC_D_PVM_DP_QXSP_P9_MODIFY_NET_ADDR, &result);
    NPC_F_PVM_QXSP_ReadDevmnAnswer(p.data(), p.size(), NPC_D_PVM_DP_QXSP_P9_MODIFY_USER_PWD, &result);
  } else if (proto == 1) {
    int ret = 0;
    for (uint16_t msg : {1001, 1041, 1043, 1489, 1533}) NPC_F_MPI_MON_DEVMN_HZXM_ReadRet(p.data(), p.size(), msg, &ret);
    NPC_S_PVM_DP_HZXM_PARSED parsed{};
    NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(p.data(), p.size(), &parsed);
    static const uint8_t kMac[6] = {2, 0x4B, 0, 0, 0, 1};
    NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON c;
    NPC_F_MPI_MON_DEVMN_HZXM_ParserMsg(p.data(), p.size(), kMac, &c);
  } else {
    uint32_t result = 0;
    NPC_F_PVM_DP_GZJK_PPR_ReadModifyPwdResp(p.data(), p.size(), &result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (NPC_F_LOG_SR_SetIfShowLog(0), NPC_F_LOG_SR_SetIfWriteLogToFile(0), true);
  (void)quiet;
  if (size < 1 || size > 1 << 20) return 0;
  const int proto = data[0] % 3;
  const NPC_F_MPI_MON_DEVMN_FRAMER framer = proto == 0   ? NPC_F_MPI_MON_DEVMN_FRAMER(NPC_F_PVM_QXSP_DevmnFrame)
                                            : proto == 1 ? NPC_F_MPI_MON_DEVMN_FRAMER(NPC_F_MPI_MON_DEVMN_HZXM_Frame)
                                                         : NPC_F_MPI_MON_DEVMN_FRAMER(
                                                               NPC_F_PVM_DP_GZJK_PPR_ParserNextProPacket);
  std::vector<uint8_t> stream, packet;
  size_t given = 0, taken = 0;
  for (size_t off = 1; off < size;) {
    const size_t n = data[off] < size - off - 1 ? data[off] : size - off - 1;
    stream.insert(stream.end(), data + off + 1, data + off + 1 + n);
    given += n;
    off += 1 + n;
    while (NPC_F_MPI_MON_DEVMN_CutPacket(&stream, framer, &packet, "fuzz")) {
      require(!packet.empty());
      taken += packet.size();
      require(taken + stream.size() <= given);
      readAnswers(proto, packet);
    }
    require(taken + stream.size() <= given);
  }
  return 0;
}
