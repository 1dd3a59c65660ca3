// Fuzz target for the HZXM configuration documents: the input is a device's answer text. Every
// reader converts it into its record, and every writer changes it with a record made of the
// input's bytes; the value encodings see it too. A writer's output must be JSON that jsoncpp
// reads back, and nothing may read out of bounds, throw, hang or grow without bound.
//
// Input: byte 0 picks the type (its value modulo 6: 5, 6, 7, 10, 40, 50), byte 1 the channel
// (signed), the rest is the document text; the record written back repeats the input's bytes.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocols/hzxm/hzxm_cfg.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void checkJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string err;
  check(r->parse(text.data(), text.data() + text.size(), &v, &err));
}

template <class R>
void fill(R* r, const uint8_t* data, size_t size) {
  auto* p = reinterpret_cast<uint8_t*>(r);
  for (size_t i = 0; i < sizeof(R); ++i) p[i] = size ? data[i % size] : 0;
}

template <class R>
void roundTrip(int (*rd)(const char*, size_t, R*), int (*wr)(const R&, const char*, size_t, std::string*),
               const char* text, size_t len, const uint8_t* data, size_t size, int ch) {
  R r;
  memset(&r, 0, sizeof r);
  memcpy(&r, &ch, sizeof ch);
  rd(text, len, &r);
  fill(&r, data, size);
  std::string out;
  if (wr(r, text, len, &out)) checkJson(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int which = data[0] % 6;
  const int ch = static_cast<int8_t>(data[1]);
  const char* text = reinterpret_cast<const char*>(data + 2);
  const size_t len = size - 2;
  switch (which) {
    case 0:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_Codec, &NPC_F_PVM_DP_HZXM_CFG_Write_Codec, text, len, data, size, ch);
      break;
    case 1:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect, &NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect, text, len, data,
                size, ch);
      break;
    case 2:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_Probe, &NPC_F_PVM_DP_HZXM_CFG_Write_Probe, text, len, data, size, ch);
      break;
    case 3:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_Email, &NPC_F_PVM_DP_HZXM_CFG_Write_Email, text, len, data, size, ch);
      break;
    case 4:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam, &NPC_F_PVM_DP_HZXM_CFG_Write_CameraParam, text, len, data,
                size, ch);
      break;
    default:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan, &NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan, text, len, data,
                size, ch);
      break;
  }
  // The answer head and the value encodings over the same text (made a C string).
  const std::string s(text, strnlen(text, len));
  int ret = 0;
  char name[65];
  NPC_F_PVM_DP_HZXM_CFG_ReadAnswerHead(text, len, &ret, name, sizeof name);
  check(strlen(name) < sizeof name);
  char ip[16], addr[11];
  if (NPC_F_PVM_DP_HZXM_CFG_AddrTextToIp(s.c_str(), ip)) {
    check(NPC_F_PVM_DP_HZXM_CFG_IpToAddrText(ip, addr) == 1);
  }
  NPC_F_PVM_DP_HZXM_CFG_IpToAddrText(s.c_str(), addr);
  NPC_S_PVM_IMD_CFG_TIME_SECT sect = {};
  NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(s.c_str(), &sect);
  int chOut = 0;
  if (NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(s.c_str(), &chOut)) check(chOut >= 0);
  NPC_F_PVM_DP_HZXM_CFG_FlagWord(s.c_str());
  NPC_F_PVM_DP_HZXM_CFG_RegionWord(s.c_str());
  return 0;
}
