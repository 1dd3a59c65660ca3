// The HZXM configuration list on the module: orders 624 and 625 worked one at a time, the
// requests they send, the records they answer with (against the reference conversions), the
// failure codes, and answers that are dropped, early, unexpected or late never answering the
// wrong order.
#include <gtest/gtest.h>

#include "hzxm_fixture.h"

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
