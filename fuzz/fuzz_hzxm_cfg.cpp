// Fuzz target for the HZXM configuration documents: the input is a device's answer text. Every
// reader converts it into its record, and every writer changes it with a record made of the
// input's bytes; the value encodings see it too. A writer's output must be JSON that jsoncpp
// reads back, and nothing may read out of bounds, throw, hang or grow without bound.
//
// Input: byte 0 picks the document (its value modulo 16: types 5, 6, 7, 10, 40, 50, 71, then
// the DHCP list with the wired document, the wired document alone, the wireless document with
// its templates, the access points, the encode capability, the time, the channel titles, the
// system and the storage information), byte 1 the channel (signed), the rest is the document
// text; the records handed to writers repeat the input's bytes.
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

// The video-widget table is too large for the stack of a fuzzing thread.
void widgets(const char* text, size_t len, const uint8_t* data, size_t size) {
  std::unique_ptr<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE> r(new NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE());
  if (NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget(text, len, r.get())) check(r->iChannelNum >= 0 && r->iChannelNum <= 64);
  const int32_t keep = r->iChannelNum;
  fill(r.get(), data, size);
  // Half the time a count the document holds, so the writer goes past its checks.
  if (size && data[size - 1] & 1) r->iChannelNum = keep;
  std::string out;
  if (NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget(*r, text, len, &out)) checkJson(out);
}

void checkText(const std::string& t) {
  Json::CharReaderBuilder b;
  Json::CharReaderBuilder::strictMode(&b.settings_);
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string err;
  check(r->parse(t.data(), t.data() + t.size(), &v, &err));
}

// The documents read by other means than one named document changed in place.
void others(int which, const char* text, size_t len, const uint8_t* data, size_t size) {
  NPC_S_PVM_DP_HZXM_CFG_DHCP dhcp = {};
  switch (which) {
    case 7:
    case 8: {
      if (which == 7) {
        NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(text, len, &dhcp);
        check(dhcp.iNum >= 0 && dhcp.iNum <= NPC_D_PVM_DP_HZXM_CFG_DHCP_MAX);
        checkText(NPC_F_PVM_DP_HZXM_CFG_DhcpText(dhcp, "s"));
      }
      NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED r = {};
      NPC_F_PVM_DP_HZXM_CFG_Read_NetCommon(text, len, dhcp, &r);
      break;
    }
    case 9: {
      NPC_S_PVM_DP_HZXM_CFG_WIFI w = {};
      NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI r;
      fill(&r, data, size);
      if (NPC_F_PVM_DP_HZXM_CFG_Read_Wifi(text, len, &w)) NPC_F_PVM_DP_HZXM_CFG_FillWifi(w, dhcp, &r);
      fill(&r, data, size);
      NPC_S_PVM_DP_HZXM_CFG_AP ap;
      fill(&ap, data, size);
      NPC_F_PVM_DP_HZXM_CFG_ApplyWifi(r, &ap, &w);
      fill(&w, data, size);
      checkText(NPC_F_PVM_DP_HZXM_CFG_WifiText(w, "s"));
      fill(&dhcp, data, size);
      checkText(NPC_F_PVM_DP_HZXM_CFG_DhcpText(dhcp, "s"));
      break;
    }
    case 10: {
      std::unique_ptr<NPC_S_PVM_DP_HZXM_CFG_AP_LIST> l(new NPC_S_PVM_DP_HZXM_CFG_AP_LIST());
      std::unique_ptr<NPC_S_PVM_IMD_CFG_WIFI_AP_LIST> r(new NPC_S_PVM_IMD_CFG_WIFI_AP_LIST());
      if (NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(text, len, l.get()))
        check(NPC_F_PVM_DP_HZXM_CFG_FillWifiAp(*l, r.get()) <= sizeof *r);
      break;
    }
    case 11: {
      NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY r = {};
      NPC_F_PVM_DP_HZXM_CFG_Read_EncodeCapability(text, len, &r);
      break;
    }
    case 12: {
      NPC_S_PVM_IMD_CFG_DEV_SYS_TIME r = {};
      NPC_F_PVM_DP_HZXM_CFG_Read_SysTime(text, len, &r);
      break;
    }
    case 13: {
      std::unique_ptr<NPC_S_PVM_IMD_CFG_CH_NAME> r(new NPC_S_PVM_IMD_CFG_CH_NAME());
      int num = -1;
      if (NPC_F_PVM_DP_HZXM_CFG_Read_ChannelTitles(text, len, r.get(), &num)) check(num >= 0 && num <= 64);
      fill(r.get(), data, size);
      checkText(NPC_F_PVM_DP_HZXM_CFG_ChannelTitleText(*r, num < 0 ? 64 : num, "s"));
      break;
    }
    case 14: {
      NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO r = {};
      NPC_F_PVM_DP_HZXM_CFG_Read_SystemInfo(text, len, &r);
      break;
    }
    default: {
      NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO r = {};
      if (NPC_F_PVM_DP_HZXM_CFG_Read_StorageInfo(text, len, &r))
        check(r.iStorageNum >= 0 && r.iStorageNum <= NPC_D_PVM_CFG_STORAGE_PART_MAX);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int which = data[0] % 16;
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
    case 5:
      roundTrip(&NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan, &NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan, text, len, data,
                size, ch);
      break;
    case 6:
      widgets(text, len, data, size);
      break;
    default:
      others(which, text, len, data, size);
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
