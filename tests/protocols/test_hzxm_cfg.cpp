// HZXM configuration documents without a module: the value encodings with their failure rules,
// the readers and writers against the reference conversions in
// tests/data/protocols/hzxm_cfg_reference.json (made by the script beside it from the
// simulator's documents), malformed and mistyped documents, and the answer queue.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocols/hzxm/hzxm_cfg.h"
#include "module_fixture.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Value encodings.

TEST(HzxmCfgEncoding, AddressTexts) {
  struct Case {
    const char* text;
    const char* ip;  // null: refused
  } cases[] = {
      {"0x0100A8C0", "192.168.0.1"},
      {"0x0100a8c0", "192.168.0.1"},
      {"0xFFFFFFFF", "255.255.255.255"},
      {"0x00000000", "0.0.0.0"},
      {"0x100A8C0", nullptr},    // 9 characters
      {"0x0100A8C00", nullptr},  // 11 characters
      {"000100A8C0", nullptr},   // no "0x"
      {"0x0100A8G0", nullptr},   // not hexadecimal
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char ip[16] = "unchanged";
    const int ok = NPC_F_PVM_DP_HZXM_CFG_AddrTextToIp(c.text, ip);
    EXPECT_EQ(ok, c.ip ? 1 : 0) << c.text;
    if (c.ip) {
      EXPECT_STREQ(ip, c.ip) << c.text;
    }
  }
  char out[11];
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_IpToAddrText("192.168.0.1", out), 1);
  EXPECT_STREQ(out, "0x0100A8C0");
  for (const char* bad : {"192.168.0", "192.168.0.256", "1.2.3.4.5", "a.b.c.d", "", "1..2.3", "1.2.3.4 "})
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_IpToAddrText(bad, out), 0) << bad;
}

std::string sectStr(const NPC_S_PVM_IMD_CFG_TIME_SECT& s) {
  return std::to_string(s.bEnable) + " " + NPC_F_PVM_DP_HZXM_CFG_TimeToText(s.tBeginTime) + "-" +
         NPC_F_PVM_DP_HZXM_CFG_TimeToText(s.tEndTime);
}

TEST(HzxmCfgEncoding, TimeSections) {
  struct Case {
    const char* text;
    const char* want;  // from a section that held "0 09:09:09-10:10:10"
  } cases[] = {
      {"1 08:30:00-17:45:10", "1 08:30:00-17:45:10"},
      {"0 00:00:00-24:00:00", "0 00:00:00-24:00:00"},
      {"2 01:02:03-04:05:06", "0 01:02:03-04:05:06"},  // only '1' enables
      {"1 \t 7:8:9-\t1:2", "1 07:08:09-01:02:00"},     // blanks and tabs, a missing value is 0
      {"1 01:02:03", "1 01:02:03-10:10:10"},           // no '-': the end stays
      {"1", "1 09:09:09-10:10:10"},                    // shorter than three: the times stay
      {"1 ", "1 09:09:09-10:10:10"},
      {"", "0 09:09:09-10:10:10"},
      {"1 300:00:00-00:00:00", "1 44:00:00-00:00:00"},  // kept in its byte
  };
  for (const Case& c : cases) {
    NPC_S_PVM_IMD_CFG_TIME_SECT s = {0, {9, 9, 9, 0}, {10, 10, 10, 0}};
    NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(c.text, &s);
    EXPECT_EQ(sectStr(s), c.want) << '"' << c.text << '"';
  }
  NPC_S_TD_TIME b = {1, 2, 3, 0}, e = {23, 59, 58, 0};
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(7, b, e), "1 01:02:03-23:59:58");
}

TEST(HzxmCfgEncoding, ChannelNamesAndWords) {
  struct Case {
    const char* name;
    int ch;  // -1: refused
  } cases[] = {
      {"Detect.MotionDetect.[0]", 0}, {"Record.[15]", 15}, {"A.[1].[2]", 2}, {"Record.[-1]", -1},
      {"Record.[-2]", -1},            {"Record.[3", -1},   {"Record.3]", -1}, {"Record.[]", -1},
      {"Record.[1x]", -1},            {"Record.[99999999999]", -1},
  };
  for (const Case& c : cases) {
    int ch = 77;
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(c.name, &ch), c.ch >= 0 ? 1 : 0) << c.name;
    if (c.ch >= 0) {
      EXPECT_EQ(ch, c.ch) << c.name;
    }
  }
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_RegionWord("0x003FFFFF"), 0x3FFFFFu);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_RegionText(0x3FFFFF), "0x003FFFFF");
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_MaskWord("0x00000005"), 5u);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_MaskText(0xAB), "0x000000ab");
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_FlagWord("0x00000001"), 1);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_FlagWord("0x00000000"), 0);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_FlagWord("0x0000000a"), 0);  // decimal after "0x": "0000000a" is 0
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_FlagWord("12"), 1);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_FlagText(1), "0x00000001");
}

// ---------------------------------------------------------------------------------------------
// Readers and writers against the reference.

Json::Value parseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string err;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) ADD_FAILURE() << "not JSON: " << err << text;
  return v;
}

std::unique_ptr<Json::Value> hzxmStrictJson(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::CharReaderBuilder::strictMode(&b.settings_);
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  auto v = std::make_unique<Json::Value>();
  std::string err;
  if (!r->parse(text.data(), text.data() + text.size(), v.get(), &err)) return nullptr;
  return v;
}

std::string canon(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Reader and writer of one type over raw record bytes. The reader gives the order's result:
// 0, a conversion code, or -1 for a document that does not parse.
struct TypeOps {
  size_t size;
  std::function<int(const std::string&, void*)> read;
  std::function<int(const void*, const std::string&, std::string*)> write;
};

template <class R>
TypeOps ops(int (*rd)(const char*, size_t, R*), int (*wr)(const R&, const char*, size_t, std::string*)) {
  return {sizeof(R),
          [rd](const std::string& t, void* r) { return rd(t.data(), t.size(), static_cast<R*>(r)) == 1 ? 0 : -1; },
          [wr](const void* r, const std::string& t, std::string* out) {
            return wr(*static_cast<const R*>(r), t.data(), t.size(), out);
          }};
}

TypeOps opsFor(int type) {
  switch (type) {
    case 5: {
      TypeOps o = ops(&NPC_F_PVM_DP_HZXM_CFG_Read_Codec, &NPC_F_PVM_DP_HZXM_CFG_Write_Codec);
      o.read = [](const std::string& t, void* r) {
        return NPC_F_PVM_DP_HZXM_CFG_Read_Codec(t.data(), t.size(), static_cast<NPC_S_PVM_IMD_CFG_DEV_CODEC*>(r));
      };
      return o;
    }
    case 6: return ops(&NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect, &NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect);
    case 7: return ops(&NPC_F_PVM_DP_HZXM_CFG_Read_Probe, &NPC_F_PVM_DP_HZXM_CFG_Write_Probe);
    case 10: return ops(&NPC_F_PVM_DP_HZXM_CFG_Read_Email, &NPC_F_PVM_DP_HZXM_CFG_Write_Email);
    case 40: return ops(&NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam, &NPC_F_PVM_DP_HZXM_CFG_Write_CameraParam);
    case 50: return ops(&NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan, &NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan);
    case 71: return ops(&NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget, &NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget);
  }
  return {0, nullptr, nullptr};
}

Json::Value referenceCases() {
  const std::vector<uint8_t> raw =
      korven_test::readFileBytes(korven_test::sourceDir() + "/tests/data/protocols/hzxm_cfg_reference.json");
  return parseJson(std::string(raw.begin(), raw.end()));
}

TEST(HzxmCfgReference, ReadAndWriteMatchTheReference) {
  const Json::Value cases = referenceCases();
  ASSERT_TRUE(cases.isArray() && cases.size() > 0);
  for (const Json::Value& c : cases) {
    SCOPED_TRACE(c["name"].asString());
    if (!opsFor(c["type"].asInt()).read) continue;  // the documents read by other means, below
    TypeOps o = opsFor(c["type"].asInt());
    const std::string answer = c["answer"].asString();
    const std::vector<uint8_t> want = unhex(c["record"].asString());
    ASSERT_EQ(want.size(), o.size);
    std::vector<uint8_t> rec(o.size, 0);
    // A read order may carry a record whose channel selects the element (type 5).
    if (c.isMember("read_ch")) module_test::putU32(rec, 0, static_cast<uint32_t>(c["read_ch"].asInt()));
    ASSERT_EQ(o.read(answer, rec.data()), c.get("read_result", 0).asInt());
    for (size_t i = 0; i < rec.size(); ++i)
      if (rec[i] != want[i]) {
        ADD_FAILURE() << "record differs first at offset " << i;
        break;
      }
    if (!c.isMember("changed")) continue;
    const std::vector<uint8_t> changed = unhex(c["changed"].asString());
    ASSERT_EQ(changed.size(), o.size);
    std::string written;
    ASSERT_EQ(o.write(changed.data(), answer, &written), 1);
    EXPECT_EQ(canon(parseJson(written)), canon(c["written"]));
  }
}

Json::Value refCase(const std::string& name) {
  for (const Json::Value& c : referenceCases())
    if (c["name"].asString() == name) return c;
  ADD_FAILURE() << "no reference case " << name;
  return Json::Value();
}

template <class R>
std::vector<uint8_t> bytesOf(const R& r, size_t n = sizeof(R)) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(p, p + n);
}

// The documents that are not one named document changed in place: the network documents read
// with the DHCP list, the system-information answers, the capability, time and title documents.
TEST(HzxmCfgReference, NetworkAndInformationDocuments) {
  auto text = [](const Json::Value& c, const char* k) { return c[k].asString(); };
  NPC_S_PVM_DP_HZXM_CFG_DHCP dhcp = {};
  {
    const Json::Value c = refCase("wired");
    const std::string d = text(c, "dhcp_answer"), a = text(c, "answer");
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(d.data(), d.size(), &dhcp), 1);
    NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED r = {};
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_NetCommon(a.data(), a.size(), dhcp, &r), 1);
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record")));
  }
  {
    const Json::Value c = refCase("wifi_read");
    const std::string a = text(c, "answer");
    NPC_S_PVM_DP_HZXM_CFG_WIFI w = {};
    NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIFI r = {};
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_Wifi(a.data(), a.size(), &w), 1);
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_FillWifi(w, dhcp, &r), 1);
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record")));
  }
  {
    const Json::Value c = refCase("wifi_ap");
    const std::string a = text(c, "answer");
    NPC_S_PVM_DP_HZXM_CFG_AP_LIST l = {};
    NPC_S_PVM_IMD_CFG_WIFI_AP_LIST r;
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(a.data(), a.size(), &l), 1);
    const size_t n = NPC_F_PVM_DP_HZXM_CFG_FillWifiAp(l, &r);
    EXPECT_EQ(n, 4u + 2 * 104u);
    EXPECT_EQ(bytesOf(r, n), unhex(text(c, "record")));
  }
  {
    const Json::Value c = refCase("encode_capability");
    const std::string a = text(c, "answer");
    NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY r;
    memset(&r, 0x5A, sizeof r);
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_EncodeCapability(a.data(), a.size(), &r), 1);
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record")));
  }
  {
    const Json::Value c = refCase("sys_time");
    const std::string a = text(c, "answer");
    NPC_S_PVM_IMD_CFG_DEV_SYS_TIME r = {};
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_SysTime(a.data(), a.size(), &r), 1);
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record")));
  }
  for (const char* name : {"system_info", "system_info_partial"}) {
    const Json::Value c = refCase(name);
    const std::string a = text(c, "answer");
    NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO r;
    memset(&r, 0x5A, sizeof r);
    r.iAudioInChannel = 0;  // not from the document: the caller's value stays
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_SystemInfo(a.data(), a.size(), &r), 1) << name;
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record"))) << name;
  }
  {
    const Json::Value c = refCase("storage_info");
    const std::string a = text(c, "answer");
    NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO r;
    memset(&r, 0x5A, sizeof r);
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_StorageInfo(a.data(), a.size(), &r), 1);
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record")));
  }
  {
    const Json::Value c = refCase("titles");
    const std::string a = text(c, "answer");
    NPC_S_PVM_IMD_CFG_CH_NAME r;
    memset(&r, 0x5A, sizeof r);
    r.iChNo = c["read_ch"].asInt();
    int num = 0;
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_ChannelTitles(a.data(), a.size(), &r, &num), 1);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(bytesOf(r), unhex(text(c, "record")));
    const std::vector<uint8_t> changed = unhex(text(c, "changed"));
    NPC_S_PVM_IMD_CFG_CH_NAME w;
    ASSERT_EQ(changed.size(), sizeof w);
    memcpy(&w, changed.data(), sizeof w);
    const std::string out = NPC_F_PVM_DP_HZXM_CFG_ChannelTitleText(w, num, "0x00000011");
    ASSERT_TRUE(hzxmStrictJson(out)) << out;
    EXPECT_EQ(canon(parseJson(out)), canon(c["written"]));
  }
}

// Counts a device sends outside the record's room fail the parse, and a caller's count outside
// the table fails the writer; lists the records cap are refused rather than cut.
TEST(HzxmCfgReference, CountsOutOfRangeAreRefused) {
  auto edited = [](const char* name, const std::function<void(Json::Value&)>& edit) {
    Json::Value d = parseJson(refCase(name)["answer"].asString());
    edit(d);
    return canon(d);
  };
  for (int n : {-1, 33, 3}) {  // 3: more than the list holds
    const std::string t = edited("wifi_ap", [n](Json::Value& d) { d["WifiAP"]["Numbers"] = n; });
    NPC_S_PVM_DP_HZXM_CFG_AP_LIST l = {};
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_WifiAp(t.data(), t.size(), &l), 0) << n;
  }
  for (int n : {-1, 17, 3}) {
    const std::string t = edited("storage_info", [n](Json::Value& d) { d["StorageInfo"][0]["PartNumber"] = n; });
    NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO r = {};
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_StorageInfo(t.data(), t.size(), &r), 0) << n;
  }
  {
    const std::string t = edited("video_widget", [](Json::Value& d) {
      Json::Value& a = d["AVEnc.VideoWidget"];
      while (a.size() < 65) a.append(a[0]);
    });
    std::unique_ptr<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE> r(new NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE());
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget(t.data(), t.size(), r.get()), 0);
    const std::string ok = refCase("video_widget")["answer"].asString();
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget(ok.data(), ok.size(), r.get()), 1);
    std::string out;
    for (int32_t n : {-1, 65, 4}) {  // 4: past the document's 3 elements
      r->iChannelNum = n;
      EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget(*r, ok.data(), ok.size(), &out), 0) << n;
    }
  }
  {
    const std::string t = edited("wired", [](Json::Value& d) { d["NetWork.NetCommon"]["HostIP"] = "0x100A8C0"; });
    NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED r = {};
    NPC_S_PVM_DP_HZXM_CFG_DHCP none = {};
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_NetCommon(t.data(), t.size(), none, &r), 0);
  }
  std::string dh = "{ \"NetWork.NetDHCP\" : [";
  for (int i = 0; i < 5; ++i) dh += std::string(i ? "," : "") + "{ \"Enable\" : true, \"Interface\" : \"eth0\" }";
  dh += "] }";
  NPC_S_PVM_DP_HZXM_CFG_DHCP d = {};
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(dh.data(), dh.size(), &d), 0);
  std::string ti = "{ \"ChannelTitle\" : [";
  for (int i = 0; i < 65; ++i) ti += std::string(i ? "," : "") + "\"T\"";
  ti += "] }";
  NPC_S_PVM_IMD_CFG_CH_NAME titles = {};
  int num = 0;
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_ChannelTitles(ti.data(), ti.size(), &titles, &num), 0);
}

// The template documents escape every text: quotes, backslashes and control characters in a
// network name or key cannot break the document or add members.
TEST(HzxmCfgReference, TemplatesEscapeTheirTexts) {
  NPC_S_PVM_DP_HZXM_CFG_WIFI w = {};
  snprintf(w.sSSID, sizeof w.sSSID, "a\"b\\c\n\", \"Enable\" : false");
  snprintf(w.sKeys, sizeof w.sKeys, "k\"\x01");
  w.bEnable = 1;
  const std::string t = NPC_F_PVM_DP_HZXM_CFG_WifiText(w, "sid\"");
  auto v = hzxmStrictJson(t);
  ASSERT_TRUE(v) << t;
  EXPECT_EQ((*v)["NetWork.Wifi"]["SSID"].asString(), w.sSSID);
  EXPECT_EQ((*v)["NetWork.Wifi"]["Keys"].asString(), w.sKeys);
  EXPECT_TRUE((*v)["NetWork.Wifi"]["Enable"].asBool());
  EXPECT_EQ((*v)["NetWork.Wifi"]["KeyType"].asInt(), 1);
  EXPECT_EQ((*v)["SessionID"].asString(), "sid\"");
  NPC_S_PVM_DP_HZXM_CFG_DHCP d = {};
  d.iNum = 4;
  snprintf(d.sInterface[3], sizeof d.sInterface[3], "e\"th");
  d.bEnable[3] = 1;
  auto dv = hzxmStrictJson(NPC_F_PVM_DP_HZXM_CFG_DhcpText(d, "s"));
  ASSERT_TRUE(dv);
  ASSERT_EQ((*dv)["NetWork.NetDHCP"].size(), 4u);
  EXPECT_EQ((*dv)["NetWork.NetDHCP"][3]["Interface"].asString(), "e\"th");
  EXPECT_TRUE((*dv)["NetWork.NetDHCP"][3]["Enable"].asBool());
  // A record's text field without its terminator is read within the field.
  NPC_S_PVM_IMD_CFG_CH_NAME r;
  memset(&r, 'x', sizeof r);
  auto tv = hzxmStrictJson(NPC_F_PVM_DP_HZXM_CFG_ChannelTitleText(r, 2, "s"));
  ASSERT_TRUE(tv);
  EXPECT_EQ((*tv)["ChannelTitle"][1].asString(), std::string(64, 'x'));
}

// ---------------------------------------------------------------------------------------------
// Malformed and mistyped documents: the reader refuses (the answer counts as unparsable) and
// leaves the record as it was; the writer refuses (the order answers 2).

std::string motionDoc(const std::function<void(Json::Value&)>& edit) {
  Json::Value doc = parseJson(referenceCases()[0u]["answer"].asString());
  edit(doc);
  return canon(doc);
}

TEST(HzxmCfgReference, MalformedMotionDocuments) {
  const std::string n = "Detect.MotionDetect.[1]";
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> edit;
  } cases[] = {
      {"Enable as text", [&](Json::Value& d) { d[n]["Enable"] = "true"; }},
      {"Level missing", [&](Json::Value& d) { d[n].removeMember("Level"); }},
      {"Level as real", [&](Json::Value& d) { d[n]["Level"] = 2.5; }},
      {"Region of 31", [&](Json::Value& d) { d[n]["Region"].resize(31); }},
      {"Region entry a number", [&](Json::Value& d) { d[n]["Region"][5] = 7; }},
      {"week of 6 days", [&](Json::Value& d) { d[n]["EventHandler"]["TimeSection"].resize(6); }},
      {"day of 5 sections", [&](Json::Value& d) { d[n]["EventHandler"]["TimeSection"][2].resize(5); }},
      {"section a number", [&](Json::Value& d) { d[n]["EventHandler"]["TimeSection"][2][0] = 1; }},
      {"EventHandler a list", [&](Json::Value& d) { d[n]["EventHandler"] = Json::Value(Json::arrayValue); }},
      {"name without ]", [&](Json::Value& d) {
         d["Name"] = "Detect.MotionDetect.[1";
         d["Detect.MotionDetect.[1"] = d[n];
       }},
      {"name -1", [&](Json::Value& d) {
         d["Name"] = "Detect.MotionDetect.[-1]";
         d["Detect.MotionDetect.[-1]"] = d[n];
       }},
      {"name a number", [&](Json::Value& d) { d["Name"] = 6; }},
  };
  for (const Case& c : cases) {
    const std::string text = motionDoc(c.edit);
    NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT r;
    memset(&r, 0x5A, sizeof r);
    const NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT before = r;
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect(text.data(), text.size(), &r), 0) << c.what;
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0) << c.what;
  }
  // Not JSON at all, and a text cut short.
  const std::string good = motionDoc([](Json::Value&) {});
  NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT r = {};
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect("{ \"Name\" : ", 11, &r), 0);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect(good.data(), good.size() / 2, &r), 0);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect(good.data(), good.size(), &r), 1);

  // A writer needs the members it changes, in their types.
  NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT all = r;
  std::string out;
  for (const Case& c : cases) {
    const std::string text = motionDoc(c.edit);
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect(all, text.data(), text.size(), &out), 0) << c.what;
  }
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect(all, "", 0, &out), 0);
}

TEST(HzxmCfgReference, FlagsKeepTheDevicesType) {
  // A device that sends its flags as integers reads them as 0/1 and gets integers back.
  const std::string n = "Detect.MotionDetect.[1]";
  const std::string text = motionDoc([&](Json::Value& d) {
    d[n]["Enable"] = 4;
    d[n]["EventHandler"]["BeepEnable"] = 0;
  });
  NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT r = {};
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect(text.data(), text.size(), &r), 1);
  EXPECT_EQ(r.bIfEnable, 1);
  EXPECT_EQ(r.bBeepEnable, 0);
  r.bIfEnable = 0;
  r.bBeepEnable = 9;
  std::string out;
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect(r, text.data(), text.size(), &out), 1);
  const Json::Value w = parseJson(out);
  EXPECT_TRUE(w[n]["Enable"].isInt());
  EXPECT_EQ(w[n]["Enable"].asInt(), 0);
  EXPECT_EQ(w[n]["EventHandler"]["BeepEnable"].asInt(), 1);
  EXPECT_TRUE(w[n]["EventHandler"]["MailEnable"].isBool());
  EXPECT_FALSE(w.isMember("Ret"));
}

TEST(HzxmCfgReference, ProbeSensorTextsAndCameraFlags) {
  const Json::Value cases = referenceCases();
  for (const char* sensor : {"NC ", "no", "", "X"}) {
    Json::Value d;
    for (const Json::Value& c : cases)
      if (c["type"].asInt() == 7) d = parseJson(c["answer"].asString());
    d[d["Name"].asString()]["SensorType"] = sensor;
    const std::string t = canon(d);
    NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE r = {};
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_Probe(t.data(), t.size(), &r), 0) << '"' << sensor << '"';
  }
  const std::string cam = "{ \"Name\" : \"Camera.Param.[0]\", \"Camera.Param.[0]\" : { \"PictureFlip\" : 1, "
                          "\"PictureMirror\" : \"0x00000000\" } }";
  NPC_S_PVM_IMD_CFG_CAMERA_PARAM p = {};
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam(cam.data(), cam.size(), &p), 0);  // a flag text must be text
}

// ---------------------------------------------------------------------------------------------
// The answer queue: answers carry no request id, so a lost, early or unawaited one must never
// move later answers onto the wrong request.

constexpr uint16_t kGetRsp = 1043, kSetRsp = 1041, kSysRsp = 1021;

TEST(HzxmCfgQueue, AnswersGoToTheOldestEntryOfTheirNumberAndName) {
  NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE q = {};
  NPC_S_PVM_DP_HZXM_CFG_EXPECT e = {};
  // The DHCP read and the Wi-Fi read are both out; the Wi-Fi answer comes first.
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 1, kGetRsp, "NetWork.NetDHCP", 100), 1);
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 2, kGetRsp, "NetWork.Wifi", 100), 1);
  // Full: a third request is not sent.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 3, kSetRsp, "", 100), 0);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&q, kGetRsp, "NetWork.Wifi", &e), 1);
  EXPECT_EQ(e.iKind, 2);
  // An answer of another name or number is not ours.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&q, kGetRsp, "NetWork.Wifi", &e), 0);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&q, kSysRsp, "NetWork.NetDHCP", &e), 0);
  // An answer that did not parse far enough to name itself takes the oldest of its number.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&q, kGetRsp, nullptr, &e), 1);
  EXPECT_EQ(e.iKind, 1);
  EXPECT_EQ(q.iNum, 0);

  // A write's entry carries no name and takes its answer whatever the answer names.
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 5, kSetRsp, "", 100), 1);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&q, kSetRsp, "Record.[0]", &e), 1);
  EXPECT_EQ(e.iKind, 5);
  // A name too long to keep is refused rather than cut (a cut name would match wrongly).
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 1, kGetRsp, std::string(64, 'a').c_str(), 0), 0);
}

TEST(HzxmCfgQueue, EntriesOlderThanThirtySecondsAreGivenUp) {
  NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE q = {};
  NPC_S_PVM_DP_HZXM_CFG_EXPECT e = {};
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 1, kGetRsp, "Record.[0]", 1000), 1);
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectPush(&q, 2, kSetRsp, "", 1020), 1);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(&q, 1030, &e), 0);  // exactly 30 s: still waiting
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(&q, 1031, &e), 1);
  EXPECT_EQ(e.iKind, 1);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(&q, 1031, &e), 0);
  // The late answer of the given-up read finds no entry: it cannot answer the write.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTake(&q, kGetRsp, "Record.[0]", &e), 0);
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(&q, 1051, &e), 1);
  EXPECT_EQ(e.iKind, 2);
}

}  // namespace

namespace {

// The codec document over jsoncpp: mistyped members refuse the read, a channel past the array
// refuses the write (never grows the array), and a styled text over 1024 bytes is never sent cut.
TEST(HzxmCfgCodec, WrongShapesAndLimits) {
  Json::Value base;
  for (const Json::Value& c : referenceCases())
    if (c["name"].asString() == "codec_ch1") base = parseJson(c["answer"].asString());
  ASSERT_TRUE(base.isObject());
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> edit;
  } cases[] = {
      {"array a text", [](Json::Value& d) { d["Simplify.Encode"] = "x"; }},
      {"element a number", [](Json::Value& d) { d["Simplify.Encode"][1] = 5; }},
      {"VideoEnable a text", [](Json::Value& d) { d["Simplify.Encode"][1]["MainFormat"]["VideoEnable"] = "yes"; }},
      {"Video missing", [](Json::Value& d) { d["Simplify.Encode"][1]["ExtraFormat"].removeMember("Video"); }},
      {"Video an array", [](Json::Value& d) { d["Simplify.Encode"][1]["MainFormat"]["Video"] = Json::arrayValue; }},
      {"FPS a real", [](Json::Value& d) { d["Simplify.Encode"][1]["ExtraFormat"]["Video"]["FPS"] = 2.5; }},
  };
  for (const Case& c : cases) {
    Json::Value d = base;
    c.edit(d);
    const std::string t = canon(d);
    NPC_S_PVM_IMD_CFG_DEV_CODEC r = {};
    r.iChNo = 1;
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_Codec(t.data(), t.size(), &r), -1) << c.what;
  }
  const std::string t = canon(base);
  NPC_S_PVM_IMD_CFG_DEV_CODEC r = {};
  std::string out;
  for (int32_t ch : {2, -1, 64}) {
    r.iChNo = ch;
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_Codec(r, t.data(), t.size(), &out), 0) << ch;
  }
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Read_Codec("[1,", 3, &r), -1);
  // Long texts inside the element push the styled form past 1024 bytes.
  Json::Value big = base;
  big["Simplify.Encode"][0]["MainFormat"]["Extra"] = std::string(1100, 'a');
  const std::string bt = canon(big);
  r.iChNo = 0;
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_Codec(r, bt.data(), bt.size(), &out), 0);
  r.iChNo = 1;
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_CFG_Write_Codec(r, bt.data(), bt.size(), &out), 1);
}

}  // namespace
