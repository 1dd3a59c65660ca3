// Fuzz target for the HZXM packet reader and answer parsers: the input is what a device sends. It
// goes through the pure reader (framing and resynchronisation) and the parser of every packet it
// cuts, then, in chunks, through a real HZXM module brought to a chosen state over a fake engine,
// so the reader, the parsers and every session handler see it. Whatever the module hands to its
// callback must be a well-formed message, every packet it sends must frame as exactly one packet,
// and nothing may read out of bounds, hang or grow without bound.
//
// Input: byte 0 picks the scenario (bit 0 logged in, else waiting for the login answer; bit 1 a
// custom request waits for its answer; bit 2 run the timer after each chunk), byte 1 the chunk
// size (1..256); the rest is the device's byte stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "tests/support/hzxm_wire.h"
#include "module_driver.h"

namespace {

using korven_fuzz::check;

struct Engine {
  uint32_t dwOrderConnId = 0;
  bool bHaveConn = false;
  uint32_t dwLastSequence = 0;
};

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  check(vendor == 2060 && msg && len > 0);
  if (kind == 0) {
    const NPC_S_PVM_NET_MSG_VIEW v = korven_fuzz::netView(msg, len);
    if (!e->bHaveConn && korven_fuzz::connectRequest(v, &e->dwOrderConnId)) e->bHaveConn = true;
    if (v.tHead.iMsgId == NET_SEND_DATA) {
      NPC_S_PVM_NET_DATA_VIEW d;
      check(NPC_F_PVM_MSG_ReadNetSendData(v, &d) == 1);
      uint32_t plen = 0;
      size_t skip = 0;
      check(NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(d.pData, static_cast<size_t>(d.iDataLen), &plen, &skip) ==
            NPC_D_PVM_DP_HZXM_FRAME_PACKET);
      check(plen == static_cast<uint32_t>(d.iDataLen));
      NPC_S_PVM_DP_HZXM_PRO_HEAD h;
      check(NPC_F_PVM_DP_HZXM_ReadHead(d.pData, plen, &h) == 1);
      e->dwLastSequence = h.dwSequence;
    }
  } else {
    korven_fuzz::orderView(msg, len);
  }
}

using korven_test::hzxmPacket;

using korven_fuzz::feed;

void fuzzReader(const uint8_t* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    uint32_t plen = 0;
    size_t skip = 0;
    const int r = NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(data + off, size - off, &plen, &skip);
    check(skip <= size - off);
    if (r == NPC_D_PVM_DP_HZXM_FRAME_SKIP) {
      check(skip > 0);
      off += skip;
      continue;
    }
    if (r != NPC_D_PVM_DP_HZXM_FRAME_PACKET) break;
    check(plen >= NPC_D_PVM_DP_HZXM_HEAD_LEN && plen <= size - off);
    NPC_S_PVM_DP_HZXM_PARSED p;
    if (NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(data + off, plen, &p) == NPC_D_PVM_DP_HZXM_PARSE_OK) {
      check(strlen(p.tLogin.sSessionId) <= NPC_D_PVM_DP_HZXM_SESSION_ID_LEN);
      check(strlen(p.tLogin.sDeviceType) <= NPC_D_PVM_DP_HZXM_DEVICE_TYPE_LEN);
      check(strlen(p.tKeepAlive.sSessionId) <= NPC_D_PVM_DP_HZXM_SESSION_ID_LEN);
    }
    off += plen;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::Scenario sc;
  if (!korven_fuzz::startInput(&data, &size, 2, fuzzReader, &sc)) return 0;
  const uint8_t mode = sc.mode;

  Engine e;
  NPC_C_PVM_DP_HZXM_Protocol m;
  check(m.NPC_F_PVM_InitDevProtocolModule(2060, &callback, &e) == 1);
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body = korven_fuzz::connectBody(
      "VendorId=2060,DevIp=127.0.0.1,DevPort=34567,DevUserName=admin,DevUserPwd=pw,DevChNo=0");
  korven_fuzz::postConnect(m, 2060, body);
  check(e.bHaveConn);

  korven_fuzz::answerConnect(m, e.dwOrderConnId);

  if (mode & 1) {
    auto la = hzxmPacket(1001,
                     "{ \"AliveInterval\" : 20, \"ChannelNum\" : 1, \"DeviceType \" : \"IPC\", \"ExtraChannel\" : 0, "
                     "\"Ret\" : 100, \"SessionID\" : \"0x1\" }",
                     9);
    feed(m, e.dwOrderConnId, la.data(), la.size());
    if (mode & 2) {
      const char text[] = "{ \"Name\" : \"X\", \"SessionID\" : \"\" }";
      std::vector<uint8_t> b(12 + sizeof text - 1);
      const uint32_t cam = 0x10001, num = 1020, n = sizeof text - 1;
      memcpy(b.data(), &cam, 4);
      memcpy(b.data() + 4, &num, 4);
      memcpy(b.data() + 8, &n, 4);
      memcpy(b.data() + 12, text, n);
      std::vector<uint8_t> order;
      NPC_F_PVM_MSG_BuildRequest(&order, ORDER_CUSTOM, 2, 2060, b.data(), b.size());
      m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
    }
  }
  korven_fuzz::feedChunks(m, e.dwOrderConnId, data, size, sc.chunk, mode & 4);
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
