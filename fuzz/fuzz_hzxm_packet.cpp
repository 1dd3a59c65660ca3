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
#include "runtime/log.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

struct Engine {
  uint32_t dwOrderConnId = 0;
  bool bHaveConn = false;
  uint32_t dwLastSequence = 0;
};

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  auto* e = static_cast<Engine*>(user);
  check(vendor == 2060 && msg && len > 0);
  if (kind == 0) {
    NPC_S_PVM_NET_MSG_VIEW v;
    check(NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v) == 1);
    if (v.tHead.iMsgId == NET_TCP_CONNECT && !e->bHaveConn) {
      NPC_S_PVM_NET_MSG_TCP_CONNECT m;
      check(NPC_F_PVM_MSG_ReadNetFixed(v, &m) == 1);
      e->dwOrderConnId = m.dwProtConnId;
      e->bHaveConn = true;
    }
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
    NPC_S_PVM_ORDER_MSG_VIEW v;
    check(NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v) == 1);
  }
}

std::vector<uint8_t> packet(uint16_t num, const std::string& text, uint32_t session) {
  std::vector<uint8_t> b(20 + text.size(), 0);
  b[0] = 0xFF;
  b[1] = 1;
  memcpy(b.data() + 4, &session, 4);
  b[14] = static_cast<uint8_t>(num);
  b[15] = static_cast<uint8_t>(num >> 8);
  uint32_t l = static_cast<uint32_t>(text.size());
  memcpy(b.data() + 16, &l, 4);
  memcpy(b.data() + 20, text.data(), text.size());
  return b;
}

void feed(NPC_C_PVM_DP_HZXM_Protocol& m, uint32_t connId, const uint8_t* data, size_t n) {
  std::vector<uint8_t> msg;
  if (!NPC_F_PVM_MSG_BuildNetSendData(&msg, connId, 77, 0, 0, data, n)) return;
  m.NPC_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
}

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
  static const bool quiet = (NPC_F_LOG_SR_SetIfShowLog(0), NPC_F_LOG_SR_SetIfWriteLogToFile(0), true);
  (void)quiet;
  if (size > 1 << 20) return 0;
  fuzzReader(data, size);
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t chunk = static_cast<size_t>(data[1]) + 1;
  data += 2;
  size -= 2;

  Engine e;
  NPC_C_PVM_DP_HZXM_Protocol m;
  check(m.NPC_F_PVM_InitDevProtocolModule(2060, &callback, &e) == 1);
  NPC_S_PVM_ORDER_BODY_CAMERA_CONNECT body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = 0x10001;
  const char param[] = "VendorId=2060,DevIp=127.0.0.1,DevPort=34567,DevUserName=admin,DevUserPwd=pw,DevChNo=0";
  memcpy(body.sConnParam, param, sizeof param);
  std::vector<uint8_t> order;
  NPC_F_PVM_MSG_BuildRequest(&order, ORDER_CAMERA_CONNECT, 1, 2060, &body, sizeof body);
  m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
  check(e.bHaveConn);

  NPC_S_PVM_NET_MSG_TCP_CONNECT answer;
  NPC_F_PVM_MSG_InitNetTcpConnect(&answer);
  answer.tHead.iMsgType = NPC_D_PVM_NET_MSG_TYPE_RESPONSE;
  answer.dwProtConnId = e.dwOrderConnId;
  answer.dwLogicTcpConnId = 77;
  answer.iAnswerStage = NPC_D_PVM_NET_CONN_STAGE_FINAL;
  answer.iConnMode = 3;
  m.NPC_F_PVM_InputNetData(reinterpret_cast<uint8_t*>(&answer), sizeof answer);

  if (mode & 1) {
    auto la = packet(1001,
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
      NPC_F_PVM_MSG_BuildRequest(&order, ORDER_CUSTOM, 2, 2060, b.data(), b.size());
      m.NPC_F_PVM_InputUpOrderData(order.data(), static_cast<int>(order.size()));
    }
  }
  for (size_t off = 0; off < size; off += chunk) {
    size_t n = size - off < chunk ? size - off : chunk;
    feed(m, e.dwOrderConnId, data + off, n);
    if (mode & 4) m.NPC_F_PVM_Timer();
  }
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
