// HZXM configuration documents without a module: the value encodings with their failure rules,
// the readers and writers against the reference conversions in
// tests/data/protocols/hzxm_cfg_reference.json (made by the script beside it from the
// simulator's documents), malformed and mistyped documents, and the answer queue.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <functional>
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
    TypeOps o = opsFor(c["type"].asInt());
    ASSERT_TRUE(o.read) << "no reader for type " << c["type"].asInt();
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
