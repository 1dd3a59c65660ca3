// Fuzz target for the GZQH module's receive paths: the input first goes through the pure packet
// reader as a framer would drive it (every packet it gives must carry a plausible head that
// declares exactly its length, every skip and drop must lie inside the data, and the walk must end),
// then, cut into chunks, to a real GZQH module's order connection over a fake engine: while the
// camera-parameter answer is awaited (byte 0 bit 0 clear) or once connected (bit 0 set). Bit 1
// runs the timer after each chunk. Whatever the module hands to its callback must be well formed.
//
// Input: byte 0 the scenario, byte 1 the chunk size (1..256), bytes 2-5 the backlog value the
// engine reports; the rest is what the device sends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "module_driver.h"
#include "protocols/gzqh/gzqh_packet.h"
#include "protocols/gzqh/gzqh_protocol.h"

namespace {

using korven_fuzz::check;
constexpr unsigned kVendor = 2140;

struct Engine {
  std::vector<uint32_t> connIds;
};

void callback(void* user, int kind, unsigned int, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  if (kind == NPC_D_PVM_EVENT_TYPE_NET_DATA) {
    uint32_t id = 0;
    if (korven_fuzz::connectRequest(korven_fuzz::netView(msg, len), &id)) e->connIds.push_back(id);
    return;
  }
  korven_fuzz::orderView(msg, len);
}

// The reader driven over the whole input the way the session base drives a framer.
void readers(const uint8_t* d, size_t n) {
  bool resync = false;
  size_t at = 0;
  for (size_t steps = 0;; ++steps) {
    check(steps <= n + 1);
    const NPC_S_PVM_DP_FRAME r = NPC_F_PVM_DP_GZQH_PPR_ParserNextProPacket(&resync, d + at, n - at);
    if (r.iKind == NPC_D_PVM_DP_FRAME_PACKET) {
      NPC_S_PVM_DP_GZQH_HEAD h;
      check(NPC_F_PVM_DP_GZQH_ReadHead(d + at, n - at, &h));
      check(r.qwLen == NPC_D_PVM_DP_GZQH_HEAD_LEN + h.dwBodyLen && r.qwLen <= n - at);
      check(!resync);
      at += r.qwLen;
    } else if (r.iKind == NPC_D_PVM_DP_FRAME_SKIP) {
      check(r.qwLen >= 1 && r.qwLen <= n - at);
      at += r.qwLen;
    } else {
      check(r.iKind == NPC_D_PVM_DP_FRAME_NEED_MORE && r.qwLen <= n - at);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::startInput(&data, &size, 6, readers, &sc)) return 0;
  Engine e;
  NPC_C_PVM_DP_GZQH_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(kVendor, &callback, &e)) return 0;
  const uint32_t orderConn = korven_fuzz::connectCamera(
      m, kVendor, "VendorId=2140,DevIp=127.0.0.1,DevPort=80,DevUserName=a,DevUserPwd=b,DevChNo=1,DevStreamNo=0",
      e.connIds);
  if (sc.mode & 1) {
    uint8_t answer[NPC_D_PVM_DP_GZQH_HEAD_LEN];
    NPC_F_PVM_DP_GZQH_PGT_Generate_Request(answer, NPC_D_PVM_DP_GZQH_OP_CAMERA_PARAM);
    korven_fuzz::feed(m, orderConn, answer, sizeof answer);
    check(m.NPC_F_PVM_GZQH_GetDevNum() == 1);
  }
  for (size_t off = 0; off < size; off += sc.chunk) {
    const size_t n = size - off < sc.chunk ? size - off : sc.chunk;
    korven_fuzz::feed(m, orderConn, data + off, n, sc.backlog);
    if (sc.mode & 2) m.NPC_F_PVM_Timer();
  }
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
