// The HZXM configuration list on the module: orders 624 and 625 worked one at a time, the
// requests they send, the records they answer with (against the reference conversions), the
// failure codes, and answers that are dropped, early, unexpected or late never answering the
// wrong order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "hzxm_fixture.h"
#include "runtime/log.h"

namespace {

using namespace hzxm_test;

const uint32_t kCam = 0x00410001;

Json::Value parseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string err;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) ADD_FAILURE() << "not JSON: " << err;
  return v;
}
std::string canon(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
// A reference case by name.
Json::Value ref(const std::string& name) {
  const std::vector<uint8_t> raw =
      korven_test::readFileBytes(korven_test::sourceDir() + "/tests/data/protocols/hzxm_cfg_reference.json");
  for (const Json::Value& c : parseJson(std::string(raw.begin(), raw.end())))
    if (c["name"].asString() == name) return c;
  ADD_FAILURE() << "no reference case " << name;
  return Json::Value();
}

class HzxmCfgList : public HzxmSession {
 protected:
  // A configuration order: camera, type, the data length field, then data.
  uint32_t cfg(int32_t code, int32_t type, const std::vector<uint8_t>& data, uint32_t cam = kCam) {
    std::vector<uint8_t> b(12 + data.size());
    putU32(b, 0, cam);
    putU32(b, 4, static_cast<uint32_t>(type));
    putU32(b, 8, code == 625 ? static_cast<uint32_t>(data.size()) : 0);
    std::copy(data.begin(), data.end(), b.begin() + 12);
    return order(code, b.data(), b.size());
  }
  std::vector<uint8_t> record(size_t size, int32_t ch) {
    std::vector<uint8_t> r(size, 0);
    putU32(r, 0, static_cast<uint32_t>(ch));
    return r;
  }
  // The names of the reads sent so far.
  std::vector<std::string> reads(uint32_t id) {
    std::vector<std::string> out;
    for (const Sent& s : sentNum(id, 1042)) {
      auto v = strictJson(s.text);
      EXPECT_TRUE(v) << s.text;
      if (v) {
        EXPECT_EQ((*v)["SessionID"].asString(), "0x0000abcd");
        out.push_back((*v)["Name"].asString());
      }
    }
    return out;
  }
  void answerRead(uint32_t id, const std::string& text) { feedE(id, hzPacket(1043, text, kSession)); }
  bool answered(uint32_t trans) { return !answersTo(trans).empty(); }
};

TEST_F(HzxmCfgList, ReadAnswersTheRecordOfTheDocument) {
  const uint32_t id = login(kCam);
  const Json::Value c = ref("motion_all_valid");  // channel 1
  const uint32_t t = cfg(624, 6, record(1724, 1));
  ASSERT_EQ(reads(id), std::vector<std::string>{"Detect.MotionDetect.[1]"});
  answerRead(id, c["answer"].asString());
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].iResult, 0);
  ASSERT_EQ(a[0].body.size(), 12u + 1724u);
  EXPECT_EQ(u32At(a[0].body, 4), 6u);
  EXPECT_EQ(u32At(a[0].body, 8), 1724u);
  EXPECT_EQ(std::vector<uint8_t>(a[0].body.begin() + 12, a[0].body.end()), unhex(c["record"].asString()));
  EXPECT_TRUE(log.contains("Get Config Response: Success: [201]"));

  // Without a record the camera's channel names the document; a refusal answers 1.
  const uint32_t t2 = cfg(624, 40, {});
  EXPECT_EQ(reads(id).back(), "Camera.Param.[0]");
  answerRead(id, "{ \"Name\" : \"Camera.Param.[0]\", \"Ret\" : 107 }");
  EXPECT_EQ(resultOf(t2), 1);
  // Codec reads answer the conversion's code with the fields converted so far.
  for (const char* name : {"codec_ch1", "codec_ch2_of_2", "codec_960h"}) {
    const Json::Value k = ref(name);
    const uint32_t tc = cfg(624, 5, record(268, k["read_ch"].asInt()));
    EXPECT_EQ(reads(id).back(), "Simplify.Encode");
    answerRead(id, k["answer"].asString());
    auto ac = answersTo(tc);
    ASSERT_EQ(ac.size(), 1u) << name;
    EXPECT_EQ(ac[0].iResult, k["read_result"].asInt()) << name;
    EXPECT_EQ(std::vector<uint8_t>(ac[0].body.begin() + 12, ac[0].body.end()), unhex(k["record"].asString())) << name;
  }
  // Type 21 comes from the login: the channel count.
  auto info = answersTo(cfg(624, 21, {}));
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(info[0].body.size(), 12u + 212u);
  EXPECT_EQ(u32At(info[0].body, 12 + 176), 4u);
}

TEST_F(HzxmCfgList, WriteReadsChangesAndSendsTheDocument) {
  const uint32_t id = login(kCam);
  struct Case {
    const char* ref;
    int32_t type;
    const char* name;
  } cases[] = {
      {"camera_param", 40, "Camera.Param.[3]"},
      {"motion_beep_only", 6, "Detect.MotionDetect.[0]"},
      {"probe_sensor_5", 7, "Alarm.LocalAlarm.[2]"},
      {"record_plan_mask5", 50, "Record.[0]"},
      {"codec_ch1", 5, "Simplify.Encode"},
      {"email_enabled", 10, "NetWork.NetEmail"},
  };
  int ret = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ref);
    const Json::Value c = ref(k.ref);
    const uint32_t t = cfg(625, k.type, unhex(c["changed"].asString()));
    EXPECT_EQ(reads(id).back(), k.name);
    const size_t sets = sentNum(id, 1040).size();
    answerRead(id, c["answer"].asString());
    auto set = sentNum(id, 1040);
    ASSERT_EQ(set.size(), sets + 1);
    EXPECT_EQ(canon(parseJson(set.back().text)), canon(c["written"]));
    EXPECT_FALSE(answered(t));
    feedE(id, hzPacket(1041, retText(ret), kSession));
    EXPECT_EQ(resultOf(t), ret == 100 ? 0 : 1);
    ret = ret == 100 ? 101 : 100;
  }
}

// The record-plan writer's copy of the document lies outside the application's files, so it is
// written only while the application has debug logging on.
TEST_F(HzxmCfgList, RecordPlanCopyOnlyWithDebugLogging) {
  const uint32_t id = login(kCam);
  const std::string path = ::testing::TempDir() + "korven_plan_copy_" + std::to_string(getpid()) + ".txt";
  NPC_F_PVM_DP_HZXM_CFG_SetRecordPlanCopyPath(path.c_str());
  const Json::Value c = ref("record_plan_mask5");
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    std::remove(path.c_str());
    NPC_F_LOG_SR_SetIfShowInfoWriteFile(debug);
    const uint32_t t = cfg(625, 50, unhex(c["changed"].asString()));
    answerRead(id, c["answer"].asString());
    feedE(id, hzPacket(1041, retText(100), kSession));
    EXPECT_EQ(resultOf(t), 0);
    const auto set = sentNum(id, 1040);
    ASSERT_FALSE(set.empty());
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_EQ(f != nullptr, debug == 1);
    if (f) {
      fclose(f);
      const std::vector<uint8_t> copy = korven_test::readFileBytes(path);
      EXPECT_EQ(canon(parseJson(std::string(copy.begin(), copy.end()))), canon(parseJson(set.back().text)));
    }
  }
  NPC_F_LOG_SR_SetIfShowInfoWriteFile(0);
  NPC_F_PVM_DP_HZXM_CFG_SetRecordPlanCopyPath(nullptr);
  std::remove(path.c_str());
}

TEST_F(HzxmCfgList, RefusedOrdersAndDocumentsOfTheWrongShape) {
  const uint32_t id = login(kCam);
  EXPECT_EQ(resultOf(cfg(624, 6, {}, 0xDEAD)), 1);
  // Short data: a write without its whole record, a read with a part of one.
  for (int32_t type : {6, 7, 40, 50}) {
    EXPECT_EQ(resultOf(cfg(625, type, std::vector<uint8_t>(11, 0))), 1001) << type;
    EXPECT_EQ(resultOf(cfg(624, type, std::vector<uint8_t>(4, 0))), 1001) << type;
  }
  EXPECT_EQ(resultOf(cfg(624, 99, {})), 112);
  EXPECT_TRUE(sentNum(id, 1042).empty());
  // A read answer of the wrong shape answers 2001; a write's read of the wrong shape answers 2.
  const uint32_t r = cfg(624, 40, {});
  answerRead(id, "{ \"Name\" : \"Camera.Param.[0]\", \"Ret\" : 100, \"Camera.Param.[0]\" : { \"PictureFlip\" : 1 } }");
  EXPECT_EQ(resultOf(r), 2001);
  const uint32_t w = cfg(625, 40, record(12, 0));
  answerRead(id, "{ \"Name\" : \"Camera.Param.[0]\", \"Ret\" : 100, \"Camera.Param.[0]\" : [] }");
  EXPECT_EQ(resultOf(w), 2);
  EXPECT_TRUE(sentNum(id, 1040).empty());
}

TEST_F(HzxmCfgList, DroppedEarlyAndLateAnswersNeverAnswerTheWrongOrder) {
  const uint32_t id = login(kCam);
  const Json::Value cam = ref("camera_param");       // Camera.Param.[3]
  const Json::Value rec = ref("record_plan_mask5");  // Record.[0]
  // One order at a time: the second waits for the first.
  const uint32_t a = cfg(624, 40, record(12, 3));
  const uint32_t b = cfg(624, 50, {});
  EXPECT_EQ(reads(id), std::vector<std::string>{"Camera.Param.[3]"});
  // An answer for a document nobody asked for is not taken.
  answerRead(id, rec["answer"].asString());
  EXPECT_FALSE(answered(a));
  EXPECT_FALSE(answered(b));
  // An answer that does not parse answers the oldest read: 2001, and the next order starts.
  answerRead(id, "{ \"Name\" : \"Camera.Param.[3]\", \"Ret\" : 1");
  EXPECT_EQ(resultOf(a), 2001);
  EXPECT_EQ(reads(id).back(), "Record.[0]");
  // The real answer of the first order now comes late: it is not taken for the second.
  answerRead(id, cam["answer"].asString());
  EXPECT_FALSE(answered(b));
  answerRead(id, rec["answer"].asString());
  auto ab = answersTo(b);
  ASSERT_EQ(ab.size(), 1u);
  EXPECT_EQ(ab[0].iResult, 0);
  EXPECT_EQ(std::vector<uint8_t>(ab[0].body.begin() + 12, ab[0].body.end()), unhex(rec["record"].asString()));

  // No answer within 30 s answers 1007; its late answer does not answer the next order.
  const uint32_t c = cfg(625, 40, record(12, 3));
  const uint32_t d = cfg(624, 50, {});
  advance(30);
  EXPECT_FALSE(answered(c));
  advance(2);
  EXPECT_EQ(resultOf(c), 1007);
  EXPECT_EQ(reads(id).back(), "Record.[0]");
  answerRead(id, cam["answer"].asString());
  EXPECT_FALSE(answered(d));
  EXPECT_TRUE(sentNum(id, 1040).empty());
}

TEST_F(HzxmCfgList, SerialParametersAnswerIsNotTakenForAWrite) {
  const uint32_t id = login(kCam);
  const Json::Value cam = ref("camera_param");
  const uint32_t w = cfg(625, 40, unhex(cam["changed"].asString()));
  answerRead(id, cam["answer"].asString());
  ASSERT_EQ(sentNum(id, 1040).size(), 1u);
  // A serial open now sends its own 1040; the device answers the write first, then the serial.
  NPC_S_PVM_ORDER_BODY_COM_OPEN open{};
  open.dwCameraConnId = kCam;
  EXPECT_EQ(resultOf(order(641, &open, sizeof open)), 0);
  const uint32_t next = cfg(624, 40, {});
  feedE(id, hzPacket(1041, retText(100), kSession));
  EXPECT_EQ(resultOf(w), 0);
  // The next order waits for the serial answer, which does not answer it.
  EXPECT_EQ(reads(id).size(), 1u);
  feedE(id, hzPacket(1041, retText(102), kSession));
  EXPECT_FALSE(answered(next));
  EXPECT_EQ(reads(id).back(), "Camera.Param.[0]");
}

TEST_F(HzxmCfgList, HumanDetectionIsWrittenWhole) {
  const uint32_t id = login(kCam);
  std::vector<uint8_t> rec(8, 0);
  putU32(rec, 4, 3);
  const uint32_t t = cfg(625, 12, rec);
  EXPECT_FALSE(answered(t)) << resultOf(t);
  auto set = sentNum(id, 1040);
  ASSERT_EQ(set.size(), 1u);
  auto v = strictJson(set[0].text);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["Detect.HumanDetection"][0]["Enable"].asInt(), 1);
  EXPECT_EQ((*v)["Name"].asString(), "Detect.HumanDetection");
  EXPECT_TRUE(sentNum(id, 1042).empty());
  feedE(id, hzPacket(1041, retText(100), kSession));
  EXPECT_EQ(resultOf(t), 0);
  EXPECT_EQ(resultOf(cfg(625, 12, std::vector<uint8_t>(4, 0))), 1001);
  EXPECT_EQ(resultOf(cfg(624, 12, {})), 112);  // not read
}

TEST_F(HzxmCfgList, NetworkReadsTakeTheDhcpListFirst) {
  const uint32_t id = login(kCam);
  const Json::Value c = ref("wired");
  const uint32_t t = cfg(624, 2, {});
  EXPECT_EQ(reads(id), (std::vector<std::string>{"NetWork.NetDHCP", "NetWork.NetCommon"}));
  answerRead(id, c["dhcp_answer"].asString());
  EXPECT_FALSE(answered(t));  // the DHCP list answers nothing
  answerRead(id, c["answer"].asString());
  auto a = answersTo(t);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].iResult, 0);
  EXPECT_EQ(std::vector<uint8_t>(a[0].body.begin() + 12, a[0].body.end()), unhex(c["record"].asString()));
  EXPECT_TRUE(log.contains("Get Config Response: Success: [102]"));

  // A refused DHCP read answers at once while the wireless read is still out; that read's
  // answer, when it comes, is not taken for the next order.
  const Json::Value w = ref("wifi_read");
  const uint32_t t3 = cfg(624, 3, {});
  answerRead(id, "{ \"Name\" : \"NetWork.NetDHCP\", \"Ret\" : 107 }");
  EXPECT_EQ(resultOf(t3), 1);
  const uint32_t next = cfg(624, 40, {});
  EXPECT_EQ(reads(id).back(), "NetWork.Wifi");
  answerRead(id, w["answer"].asString());
  EXPECT_FALSE(answered(next));
  EXPECT_EQ(reads(id).back(), "Camera.Param.[0]");
  answerRead(id, "{ \"Name\" : \"Camera.Param.[0]\", \"Ret\" : 107 }");
  EXPECT_EQ(resultOf(next), 1);

  // The access-point list: as many entries as the device counts.
  const Json::Value ap = ref("wifi_ap");
  const uint32_t t4 = cfg(624, 4, {});
  auto sys = sentNum(id, 1020);
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ((*strictJson(sys[0].text))["Name"].asString(), "WifiAP");
  feedE(id, hzPacket(1021, ap["answer"].asString(), kSession));
  auto a4 = answersTo(t4);
  ASSERT_EQ(a4.size(), 1u);
  EXPECT_EQ(u32At(a4[0].body, 8), 4u + 2 * 104u);
  EXPECT_EQ(std::vector<uint8_t>(a4[0].body.begin() + 12, a4[0].body.end()), unhex(ap["record"].asString()));
}

TEST_F(HzxmCfgList, WirelessWriteSendsTheTemplatesAndAwaitsTheirAnswers) {
  const uint32_t id = login(kCam);
  for (const char* name : {"wifi_same_ssid", "wifi_new_ssid_known", "wifi_new_ssid_unknown", "wifi_disable"}) {
    SCOPED_TRACE(name);
    const Json::Value c = ref(name);
    const size_t sysBefore = sentNum(id, 1020).size(), setBefore = sentNum(id, 1040).size();
    const uint32_t t = cfg(625, 3, unhex(c["changed"].asString()));
    const auto r = reads(id);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2], "NetWork.NetDHCP");
    EXPECT_EQ(r.back(), "NetWork.Wifi");
    answerRead(id, c["dhcp_answer"].asString());
    answerRead(id, c["answer"].asString());
    // A new network is looked up first; a change of password alone is not.
    EXPECT_EQ(sentNum(id, 1020).size(), sysBefore + (c["ap_lookup"].asBool() ? 1 : 0));
    if (c["ap_lookup"].asBool()) {
      EXPECT_FALSE(answered(t));
      feedE(id, hzPacket(1021, c["ap_answer"].asString(), kSession));
    }
    auto sets = sentNum(id, 1040);
    const size_t want = c.isMember("written_dhcp") ? 2 : 1;
    ASSERT_EQ(sets.size(), setBefore + want);
    if (want == 2) {
      auto d = strictJson(sets[setBefore].text);
      ASSERT_TRUE(d);
      Json::Value want_d = c["written_dhcp"];
      want_d["SessionID"] = "0x0000abcd";
      EXPECT_EQ(canon(*d), canon(want_d));
    }
    auto wv = strictJson(sets.back().text);
    ASSERT_TRUE(wv) << sets.back().text;
    Json::Value want_w = c["written"];
    want_w["SessionID"] = "0x0000abcd";
    EXPECT_EQ(canon(*wv), canon(want_w));
    // Answered as soon as the document is out; the device's answers are still awaited.
    EXPECT_EQ(resultOf(t), 0);
    const uint32_t next = cfg(624, 40, {});
    const size_t readsBefore = reads(id).size();
    for (size_t i = 0; i < want; ++i) {
      EXPECT_EQ(reads(id).size(), readsBefore);
      feedE(id, hzPacket(1041, retText(100), kSession));
    }
    EXPECT_FALSE(answered(next));
    EXPECT_EQ(reads(id).size(), readsBefore + 1);
    answerRead(id, "{ \"Name\" : \"Camera.Param.[0]\", \"Ret\" : 107 }");
    EXPECT_EQ(resultOf(next), 1);
  }
}

TEST_F(HzxmCfgList, TitlesTimeAndInformationRequests) {
  const uint32_t id = login(kCam);
  const Json::Value ti = ref("titles");
  // Channel titles: read with their own request; a channel past the titles answers 220.
  for (int ch : {2, 4, 64}) {
    std::vector<uint8_t> rec = record(4100, ch);
    const uint32_t t = cfg(624, 22, rec);
    ASSERT_FALSE(sentNum(id, 1048).empty());
    feedE(id, hzPacket(1049, ti["answer"].asString(), kSession));
    auto a = answersTo(t);
    ASSERT_EQ(a.size(), 1u) << ch;
    if (ch == 2) {
      EXPECT_EQ(a[0].iResult, 0);
      EXPECT_EQ(std::vector<uint8_t>(a[0].body.begin() + 12, a[0].body.end()), unhex(ti["record"].asString()));
    } else {
      EXPECT_EQ(a[0].iResult, 220) << ch;
    }
  }
  // The title write: the record's first titles, as many as the device has.
  const uint32_t w = cfg(625, 22, unhex(ti["changed"].asString()));
  feedE(id, hzPacket(1049, ti["answer"].asString(), kSession));
  auto set = sentNum(id, 1046);
  ASSERT_EQ(set.size(), 1u);
  auto v = strictJson(set[0].text);
  ASSERT_TRUE(v) << set[0].text;
  EXPECT_EQ((*v)["ChannelTitle"], ti["written"]["ChannelTitle"]);
  EXPECT_FALSE(answered(w));
  feedE(id, hzPacket(1047, retText(100), kSession));
  EXPECT_EQ(resultOf(w), 0);
  // A refused title read answers a write 300; a refused time query answers 220.
  const uint32_t w2 = cfg(625, 22, unhex(ti["changed"].asString()));
  feedE(id, hzPacket(1049, retText(107), kSession));
  EXPECT_EQ(resultOf(w2), 300);
  const uint32_t tt = cfg(624, 20, {});
  ASSERT_EQ(sentNum(id, 1452).size(), 1u);
  feedE(id, hzPacket(1453, retText(107), kSession));
  EXPECT_EQ(resultOf(tt), 220);
  const Json::Value tq = ref("sys_time");
  const uint32_t tt2 = cfg(624, 20, {});
  feedE(id, hzPacket(1453, tq["answer"].asString(), kSession));
  auto at = answersTo(tt2);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(at[0].body.begin() + 12, at[0].body.end()), unhex(tq["record"].asString()));
  // Capability, system and storage information.
  struct {
    const char* ref;
    int32_t type;
    uint16_t req;
  } info[] = {{"encode_capability", 11, 1360}, {"system_info", 24, 1020}, {"storage_info", 60, 1020}};
  for (const auto& k : info) {
    const Json::Value c = ref(k.ref);
    const size_t before = sentNum(id, k.req).size();
    const uint32_t t = cfg(624, k.type, {});
    ASSERT_EQ(sentNum(id, k.req).size(), before + 1) << k.ref;
    feedE(id, hzPacket(static_cast<uint16_t>(k.req + 1), c["answer"].asString(), kSession));
    auto a = answersTo(t);
    ASSERT_EQ(a.size(), 1u) << k.ref;
    EXPECT_EQ(a[0].iResult, 0) << k.ref;
    EXPECT_EQ(std::vector<uint8_t>(a[0].body.begin() + 12, a[0].body.end()), unhex(c["record"].asString())) << k.ref;
  }
  // Writes of the types the device does not take, and reads of the write-only ones.
  for (int32_t type : {2, 4, 11, 20, 21, 24, 60}) {
    const size_t size = type == 2 ? 116 : type == 4 ? 3332 : type == 11 ? 420 : type == 20 ? 12 : type == 60 ? 196 : 212;
    EXPECT_EQ(resultOf(cfg(625, type, std::vector<uint8_t>(size, 0))), 112) << type;
  }
  EXPECT_EQ(resultOf(cfg(625, 61, {})), 112);
  EXPECT_EQ(resultOf(cfg(624, 61, {})), 112);
}

TEST_F(HzxmCfgList, ShortRecordsOfEveryWriterAnswer1001) {
  const uint32_t id = login(kCam);
  const struct {
    int32_t type;
    size_t size;
  } cases[] = {{3, 276}, {5, 268}, {10, 808}, {12, 8}, {22, 4100}, {71, 72964}};
  for (const auto& c : cases) EXPECT_EQ(resultOf(cfg(625, c.type, std::vector<uint8_t>(c.size - 1, 0))), 1001) << c.type;
  EXPECT_TRUE(sentNum(id, 1042).empty());
  EXPECT_TRUE(sentNum(id, 1040).empty());
}

TEST_F(HzxmCfgList, DeletedDeviceAnswersItsOrders) {
  const uint32_t id = login(kCam);
  const uint32_t a = cfg(624, 40, {});
  const uint32_t b = cfg(624, 50, {});
  const uint32_t c = cfg(625, 12, std::vector<uint8_t>(8, 0));
  EXPECT_FALSE(answered(a));
  EXPECT_EQ(reads(id).size(), 1u);
  // The last camera disconnects: the device record goes, and with it the orders.
  const uint32_t cam = kCam;
  EXPECT_EQ(resultOf(order(514, &cam, sizeof cam)), 0);
  EXPECT_EQ(resultOf(a), 4);
  EXPECT_EQ(resultOf(b), 4);
  EXPECT_EQ(resultOf(c), 4);

  // A login that never completes ends its device record: the orders waiting for it are answered.
  uint32_t trans = 0;
  startLogin(kCam + 1, &trans);
  const uint32_t d = cfg(624, 40, {}, kCam + 1);
  EXPECT_FALSE(answered(d));
  advance(121);
  EXPECT_EQ(resultOf(d), 4);
}

TEST_F(HzxmCfgList, OrdersWaitForTheLogin) {
  uint32_t trans = 0;
  const uint32_t id = startLogin(kCam, &trans);
  const uint32_t t = cfg(624, 40, {});
  EXPECT_TRUE(sentNum(id, 1042).empty());
  feedE(id, hzPacket(1001, loginOk(), kSession));
  tick();
  EXPECT_EQ(reads(id), std::vector<std::string>{"Camera.Param.[0]"});
  EXPECT_FALSE(answered(t));
}

}  // namespace
