// Fuzz target for the ALRS module's receive paths: the input goes through the pure wire readers
// (head, login values, media head, frame head, the frame-head scan) and then, cut into chunks,
// through a real ALRS module over a fake engine: either to the order connection while the login
// answer is awaited and after (byte 0 bit 0 clear), or to a camera's media connection from the
// realplay answer on (bit 0 set), where the reassembly, resynchronisation, frame cap and backlog
// check see it. Bit 1 runs the timer after each chunk; bit 2 sends a PTZ order of the chunk's
// first byte after each chunk. Whatever the module hands to its callback must be well formed,
// every media notice's length field must match its data, and nothing may read out of bounds,
// hang or grow without bound.
//
// Input: byte 0 the scenario, byte 1 the chunk size (1..256), bytes 2-5 the backlog value the
// engine reports; the rest is what the device sends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "module_driver.h"
#include "protocols/alrs/alrs_packet.h"
#include "protocols/alrs/alrs_protocol.h"

namespace {

using korven_fuzz::check;
constexpr uint32_t kCam = 0x10001;
constexpr unsigned kVendor = 2150;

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
  korven_fuzz::mediaNotice(korven_fuzz::orderView(msg, len), kCam);
}

void readers(const uint8_t* d, size_t n) {
  NPC_S_PVM_DP_ALRS_HEAD h;
  NPC_F_PVM_DP_ALRS_ReadHead(d, n, &h);
  uint32_t session = 0;
  uint8_t second = 0;
  NPC_F_PVM_DP_ALRS_ReadLoginValues(d, n, &session, &second);
  NPC_S_PVM_DP_ALRS_MEDIA_HEAD mh;
  NPC_F_PVM_DP_ALRS_ReadMediaHead(d, n, &mh);
  NPC_S_PVM_DP_ALRS_FRAME_HEAD fh;
  bool tag = false;
  NPC_F_PVM_DP_ALRS_ReadFrameHead(d, n, &fh, &tag);
  size_t safe = 0;
  const int64_t at = NPC_F_PVM_DP_ALRS_FindFrameHead(d, n, &safe);
  check(safe <= n && (at < 0 || (static_cast<size_t>(at) == safe && NPC_F_PVM_DP_ALRS_IsFrameStart(d + at, n - at))));
}

void order(NPC_C_PVM_DP_ALRS_Protocol& m, int32_t code, const void* body, size_t len) {
  std::vector<uint8_t> msg;
  NPC_F_PVM_MSG_BuildRequest(&msg, code, 2, kVendor, body, len);
  m.NPC_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::startInput(&data, &size, 6, readers, &sc)) return 0;
  Engine e;
  NPC_C_PVM_DP_ALRS_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(kVendor, &callback, &e)) return 0;
  const uint32_t orderConn = korven_fuzz::connectCamera(
      m, kVendor, "VendorId=2150,DevIp=127.0.0.1,DevPort=80,DevUserName=a,DevUserPwd=b,DevChNo=1,DevStreamNo=0",
      e.connIds);
  uint32_t target = orderConn;
  uint32_t logic = korven_fuzz::kLogicTcpConnId;
  if (sc.mode & 1) {
    uint8_t ok[200] = {};
    NPC_F_PVM_DP_ALRS_WriteHead(ok, NPC_D_PVM_DP_ALRS_MSG_LOGIN, 0, sizeof ok - NPC_D_PVM_DP_ALRS_HEAD_LEN);
    korven_fuzz::feed(m, orderConn, ok, sizeof ok);
    NPC_S_PVM_ORDER_BODY_OPEN_REALPLAY open{kCam, 0, 0};
    order(m, ORDER_OPEN_REALPLAY, &open, sizeof open);
    if (e.connIds.size() < 2) return 0;
    target = e.connIds.back();
    logic = 78;
    korven_fuzz::answerConnect(m, target, logic);
  }
  for (size_t off = 0; off < size; off += sc.chunk) {
    const size_t n = size - off < sc.chunk ? size - off : sc.chunk;
    korven_fuzz::feed(m, target, data + off, n, sc.backlog, logic);
    if (sc.mode & 2) m.NPC_F_PVM_Timer();
    if (sc.mode & 4) {
      NPC_S_PVM_ORDER_BODY_PTZ p{kCam, data[off], 0, 0, 0};
      order(m, ORDER_PTZ, &p, sizeof p);
    }
  }
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
