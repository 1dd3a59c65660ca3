// Fuzz target for the HZXM module's configuration list with orders pending: a real HZXM module
// over a fake engine has a camera logged in and a run of configuration orders (624 reads, 625
// writes of every type, records made of the input's bytes) queued, then the device's answers
// arrive from the input on the order connection. The answer queue, the matching of answers to
// the oldest entry of their number and name, every reader and writer behind it and the start of
// the next order all see the input. Every answer to an order must be a well-formed message, and
// nothing may read out of bounds, hang or grow without bound.
//
// Input: byte 0 the number of orders (1 + its low 3 bits); then 3 bytes per order: the type (an
// index into the configuration types), bit 0 of the second byte a write and bits 1-3 the
// channel, and the byte the write's record is filled with (each record byte is that byte plus
// its offset); the rest is a list of answers, each [u8 message][u16 length][text], the message
// an index into the answer numbers; bit 7 of the message byte runs the module timer first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/pvm_cfg_records.h"
#include "bus/pvm_msg.h"
#include "hzxm_driver.h"
#include "module_driver.h"
#include "protocols/hzxm/hzxm_protocol.h"

namespace {

using korven_fuzz::check;

constexpr uint32_t kCam = 0x10001;

const int32_t kTypes[] = {2, 3, 4, 5, 6, 7, 10, 11, 12, 20, 21, 22, 24, 40, 50, 60, 61, 71, 99};
const uint16_t kAnswers[] = {1021, 1041, 1043, 1047, 1049, 1361, 1451, 1453, 1461, 1001};

// A record as large as the largest one, so every writer finds its record's whole length.
constexpr size_t kRecordMax = sizeof(NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE) + 4096;

void callback(void* user, int kind, unsigned int vendor, unsigned char* msg, int len) {
  NPC_S_PVM_ORDER_MSG_VIEW v;
  if (!korven_fuzz::hzxmEngineEvent(user, kind, vendor, msg, len, &v)) return;
  if (v.tHead.iMsgId != ORDER_GET_CONFIG && v.tHead.iMsgId != ORDER_SET_CONFIG) return;
  check(v.tHead.iBodyLen >= 0 && v.tHead.iBodyLen + 24 == len);
  if (v.tHead.iMsgId == ORDER_GET_CONFIG && v.tHead.iResult == 0) {
    // A read's answer carries the record behind the fixed part, its length stated there.
    check(v.tHead.iBodyLen >= static_cast<int32_t>(sizeof(NPC_S_PVM_ORDER_BODY_CONFIG)));
    NPC_S_PVM_ORDER_BODY_CONFIG fixed;
    memcpy(&fixed, v.pBody, sizeof fixed);
    check(fixed.iCfgDataLen >= 0 &&
          fixed.iCfgDataLen == v.tHead.iBodyLen - static_cast<int32_t>(sizeof(NPC_S_PVM_ORDER_BODY_CONFIG)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korven_fuzz::quietLog();
  if (size < 1 || size > (1 << 20)) return 0;
  const size_t orders = 1 + (data[0] & 7);
  if (size < 1 + 3 * orders) return 0;

  korven_fuzz::HzxmEngine e;
  NPC_C_PVM_DP_HZXM_Protocol m;
  if (!m.NPC_F_PVM_InitDevProtocolModule(2060, &callback, &e)) return 0;
  const uint32_t orderConn = korven_fuzz::hzxmLogIn(m, e.connIds);

  std::vector<uint8_t> body(sizeof(NPC_S_PVM_ORDER_BODY_CONFIG) + kRecordMax);
  for (size_t i = 0; i < orders; ++i) {
    const uint8_t* o = data + 1 + 3 * i;
    const int32_t type = kTypes[o[0] % (sizeof kTypes / sizeof kTypes[0])];
    const bool write = o[1] & 1;
    NPC_S_PVM_ORDER_BODY_CONFIG fixed{kCam, type, 0};
    size_t len = sizeof fixed;
    if (write) {
      for (size_t k = 0; k < kRecordMax; ++k) body[sizeof fixed + k] = static_cast<uint8_t>(o[2] + k);
      // The channel sits where the per-channel records keep it: the record's first field.
      const int32_t ch = (o[1] >> 1) & 7;
      memcpy(&body[sizeof fixed], &ch, sizeof ch);
      fixed.iCfgDataLen = static_cast<int32_t>(kRecordMax);
      len += kRecordMax;
    }
    memcpy(body.data(), &fixed, sizeof fixed);
    korven_fuzz::hzxmOrder(m, write ? ORDER_SET_CONFIG : ORDER_GET_CONFIG, body.data(), len);
  }

  const uint8_t* p = data + 1 + 3 * orders;
  size_t left = size - 1 - 3 * orders;
  while (left >= 3) {
    const uint8_t sel = p[0];
    size_t n = static_cast<size_t>(p[1]) | static_cast<size_t>(p[2]) << 8;
    p += 3;
    left -= 3;
    if (n > left) n = left;
    if (sel & 0x80) m.NPC_F_PVM_Timer();
    const auto pkt = korven_fuzz::hzxmDataPacket(kAnswers[(sel & 0x7F) % (sizeof kAnswers / sizeof kAnswers[0])], p, n);
    korven_fuzz::feed(m, orderConn, pkt.data(), pkt.size());
    p += n;
    left -= n;
  }
  m.NPC_F_PVM_Timer();
  m.NPC_F_PVM_UninitDevProtocolModule();
  return 0;
}
