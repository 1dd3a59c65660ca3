// HZXM record search on the module: the request each mask asks, the answer turned into 176- and
// 224-byte records with recording file names, names too long for their records skipped, and the
// one-search-per-device limit ending with the answer, a bad answer, the time-out or the order
// connection. The recording file names are read back as the playback orders will.
#include <gtest/gtest.h>

#include <cstring>

#include "bus/pvm_records.h"
#include "hzxm_fixture.h"
#include "protocols/hzxm/hzxm_search.h"
#include "runtime/systime.h"
#include "tests/camera/ops_support.h"

namespace {

using namespace hzxm_test;

const uint32_t kCam = 0x00420001;

using camtest::dateTime;

std::string file(const std::string& name, const std::string& begin, const std::string& end, const std::string& kb) {
  return "{ \"BeginTime\" : \"" + begin + "\", \"EndTime\" : \"" + end + "\", \"FileLength\" : " + kb +
         ", \"FileName\" : \"" + name + "\" }";
}
std::string answer(const std::vector<std::string>& files, int ret = 100) {
  std::string t = "{ \"Name\" : \"OPFileQuery\", \"OPFileQuery\" : [ ";
  for (size_t i = 0; i < files.size(); ++i) t += (i ? ", " : "") + files[i];
  return t + " ], \"Ret\" : " + std::to_string(ret) + ", \"SessionID\" : \"0x0000abcd\" }";
}

class HzxmSearch : public HzxmSession {
 protected:
  void SetUp() override {
    HzxmSession::SetUp();
    orderId = login(kCam);
  }
  uint32_t search544(uint32_t mask, uint32_t cam = kCam) {
    NPC_S_PVM_ORDER_BODY_QUERY_RECFILE b = {};
    b.dwCameraConnId = cam;
    b.tBeginTime = dateTime(2024, 5, 6, 0, 0, 0);
    b.tEndTime = dateTime(2024, 5, 6, 23, 59, 59);
    b.dwFileType = mask;
    return order(ORDER_QUERY_RECFILE, &b, sizeof b);
  }
  uint32_t searchNsp(int32_t code, uint32_t mask) {
    NPC_S_PVM_ORDER_BODY_NSP_QUERY_FILE b = {};
    b.dwCameraConnId = kCam;
    b.dwFileType = mask;
    b.tBeginTime = dateTime(2024, 1, 2, 3, 4, 5);
    b.tEndTime = dateTime(2024, 1, 2, 13, 14, 15);
    return order(code, &b, sizeof b);
  }
  Json::Value lastQuery() {
    auto s = sentNum(orderId, 1440);
    EXPECT_FALSE(s.empty());
    if (s.empty()) return Json::Value();
    auto j = strictJson(s.back().text);
    EXPECT_TRUE(j) << s.back().text;
    return j ? *j : Json::Value();
  }
  void reply(const std::string& text) { feedE(orderId, hzPacket(1441, text, kSession)); }
  uint32_t orderId = 0;
};

TEST_F(HzxmSearch, MaskTableAndRequestLayouts) {
  struct Case {
    uint32_t mask;
    const char* type;
    const char* event;
  } cases[] = {{1, "h264", "R"},   {2, "h264", "M"},   {4, "h264", "H"},      {8, "h264", "A"},
               {254, "h264", "AM"}, {256, "jpg", "R"},  {512, "jpg", "M"},     {1024, "jpg", "H"},
               {2048, "jpg", "A"},  {4096, "jpg", "*"}, {0x8000, "jpg", "*"},  {65280, "jpg", "*"},
               {0xFE00, "jpg", "AM"}, {0, "h264", "*"}, {3, "h264", "*"},      {0xFFFFFFFF, "h264", "*"}};
  for (const Case& c : cases) {
    const uint32_t t = search544(c.mask);
    Json::Value q = lastQuery();
    EXPECT_EQ(q["OPFileQuery"]["Type"].asString(), c.type) << c.mask;
    EXPECT_EQ(q["OPFileQuery"]["Event"].asString(), c.event) << c.mask;
    reply(answer({}));
    EXPECT_EQ(resultOf(t), 0);
  }
  Json::Value q = lastQuery();
  EXPECT_EQ(q["Name"].asString(), "OPFileQuery");
  EXPECT_EQ(q["SessionID"].asString(), "0x0000abcd");
  EXPECT_EQ(q["OPFileQuery"]["BeginTime"].asString(), "2024-05-06 00:00:00");
  EXPECT_EQ(q["OPFileQuery"]["EndTime"].asString(), "2024-05-06 23:59:59");
  EXPECT_EQ(q["OPFileQuery"]["Channel"].asInt(), 0);
  EXPECT_EQ(q["OPFileQuery"]["DriverTypeMask"].asString(), "0x0000FFFF");
  // 545 and 771 take begin, end and mask from their own layout.
  for (int32_t code : {ORDER_NSP_QUERY_FILE, ORDER_NSP_QUERY_FILE_RANGE}) {
    const uint32_t t = searchNsp(code, 2048);
    q = lastQuery();
    EXPECT_EQ(q["OPFileQuery"]["BeginTime"].asString(), "2024-01-02 03:04:05");
    EXPECT_EQ(q["OPFileQuery"]["EndTime"].asString(), "2024-01-02 13:14:15");
    EXPECT_EQ(q["OPFileQuery"]["Type"].asString(), "jpg");
    reply(answer({}));
    ASSERT_EQ(answersTo(t).size(), 1u);
    EXPECT_EQ(answersTo(t)[0].body.size(), 68u);  // 0 files: the order's body alone, count 0
    EXPECT_EQ(u32At(answersTo(t)[0].body, 64), 0u);
  }
}

TEST_F(HzxmSearch, AnswerBecomesRecordsWithRecordingNames) {
  const std::string n95(95 - 8, 'x'), n96(96 - 8, 'y'), n97(97 - 8, 'z');  // "/a/" and ".h264" make 8
  const std::string b = "2024-05-06 10:00:00", e = "2024-05-06 10:30:00";
  const std::vector<std::string> files = {
      file("/a/[H]1.h264", b, e, "100"),       file("/a/[R]2.h264", b, e, "1"),
      file("/a/[A]3.h264", b, e, "2"),         file("/a/[M]4.h264", b, e, "3"),
      file("/a/plain.h264", b, e, "4"),        file("/a/" + n95 + ".h264", b, e, "5"),
      file("/a/" + n96 + ".h264", b, e, "6"), file("/a/" + n97 + ".h264", b, e, "7"),
      file("/a/[R]big.h264", b, e, "4194304"),  // 4 GiB: clamped, not wrapped
      file("", b, e, "8"),                      // no name to ask the device for: skipped
  };
  const int64_t tb = NPC_F_SYS_Str_To_Time(b.c_str()), te = NPC_F_SYS_Str_To_Time(e.c_str());
  ASSERT_GT(tb, 0);

  uint32_t t = search544(4);
  reply(answer(files));
  ASSERT_EQ(answersTo(t).size(), 1u);
  std::vector<uint8_t> body = answersTo(t)[0].body;
  ASSERT_EQ(body.size(), 36u + 7 * 176u);  // the 96- and 97-character and empty names are skipped
  EXPECT_EQ(u32At(body, 32), 7u);
  const int types[] = {1, 1, 8, 2, 4, 4, 1};
  for (int i = 0; i < 7; ++i) {
    NPC_S_MON_DEV_REC_FILE r;
    memcpy(&r, body.data() + 36 + 176 * i, sizeof r);
    EXPECT_EQ(r.iParam2, types[i]) << i;
    EXPECT_EQ(r.iRecTimeLen, 1800);
    EXPECT_EQ(r.iFileType, 1);
    EXPECT_EQ(r.iFileFormat, 1);
    EXPECT_EQ(r.tBeginTime.iHour, 10);
    EXPECT_EQ(r.tEndTime.iMinute, 30);
    EXPECT_EQ(r.sFileName[127], '\0');
    uint32_t pb = 0, pe = 0, ps = 0;
    char dev[128];
    ASSERT_TRUE(NPC_F_PVM_HZXM_ParserBackplayFileName(r.sFileName, sizeof r.sFileName, &pb, &pe, &ps, dev)) << i;
    EXPECT_EQ(pb, static_cast<uint32_t>(tb));
    EXPECT_EQ(pe, static_cast<uint32_t>(te));
    if (i == 0) {
      EXPECT_EQ(r.iFileSize, 100 * 1024);
      EXPECT_EQ(ps, 100u * 1024u);
      EXPECT_STREQ(dev, "/a/[H]1.h264");
    }
    if (i == 5) {
      EXPECT_EQ(strlen(r.sFileName), 127u);
    }
    if (i == 6) {
      EXPECT_EQ(r.iFileSize, INT32_MAX);
      EXPECT_EQ(ps, UINT32_MAX);
    }
  }

  t = searchNsp(ORDER_NSP_QUERY_FILE, 256);
  reply(answer({files[0], files[4]}));
  ASSERT_EQ(answersTo(t).size(), 1u);
  body = answersTo(t)[0].body;
  ASSERT_EQ(body.size(), 68u + 2 * 224u);
  NPC_S_MON_FILE_HEAD_INFO h;
  memcpy(&h, body.data() + 68, sizeof h);
  EXPECT_EQ(h.iRecType, 1);
  EXPECT_EQ(h.iFileKind, 2);  // a "jpg" search
  EXPECT_EQ(h.iFileTotalLen, 1800);
  EXPECT_EQ(h.iFileSize, 100);
  memcpy(&h, body.data() + 68 + 224, sizeof h);
  EXPECT_EQ(h.iRecType, 1);  // the mask 256 is no recording type
}

TEST_F(HzxmSearch, OneAtATimeAndEveryWayASearchEnds) {
  EXPECT_EQ(resultOf(search544(1, 0x99)), 1);  // unknown camera
  const uint32_t first = search544(1);
  EXPECT_EQ(resultOf(search544(1)), 1);  // busy
  reply(retText(100).substr(0, 5));      // not JSON
  EXPECT_EQ(resultOf(first), 2001);

  struct Case {
    const char* what;
    std::string text;
    int32_t result;
  } cases[] = {
      {"refused", answer({}, 103), 2008},
      {"no Ret", "{ \"OPFileQuery\" : [ ] }", 2001},
      {"files not an array", "{ \"OPFileQuery\" : 5, \"Ret\" : 100 }", 2001},
      // A file the device describes badly is skipped alone: the answer holds the others (none here).
      {"file without length", answer({"{ \"BeginTime\" : \"2024-01-01 00:00:00\", \"EndTime\" : \"2024-01-01 "
                                      "00:00:01\", \"FileName\" : \"a\" }"}),
       0},
      {"bad time", answer({file("a", "2024-13-01 00:00:00", "2024-01-01 00:00:01", "1")}), 0},
      {"no files member", "{ \"Ret\" : 100 }", 0},
  };
  for (const Case& c : cases) {
    const uint32_t t = search544(1);
    reply(c.text);
    EXPECT_EQ(resultOf(t), c.result) << c.what;
  }
  // An answer nobody waits for is dropped.
  reply(answer({}));

  // The time-out frees the device for the next search.
  uint32_t t = search544(1);
  advance(29);
  EXPECT_EQ(resultOf(t), -1);
  advance(1);
  EXPECT_EQ(resultOf(t), 1007);
  t = search544(1);
  lost(orderId, kEngineId);
  EXPECT_EQ(resultOf(t), 1005);
  EXPECT_EQ(resultOf(search544(1)), 2);  // no order connection
}

// The answer gives its members no type: a length comes as a number or as a decimal or "0x" text,
// and "Ret" likewise. A file with a member that cannot be read is skipped alone; the files around
// it stay. Only an unreadable "Ret" or a list that is no list fails the answer.
TEST(HzxmSearchAnswer, MembersReadLenientlyAndABadFileSkippedAlone) {
  const std::string b = "2024-05-06 10:00:00", e = "2024-05-06 10:30:00";
  const std::string before = file("/a/1.h264", b, e, "1"), after = file("/a/3.h264", b, e, "3");
  struct Case {
    std::string middle;  // the second file of three (or what stands in its place)
    int64_t kb;          // its size in kilobytes; -1: it is skipped
  };
  const Case cases[] = {
      {file("/a/2.h264", b, e, "130"), 130},
      {file("/a/2.h264", b, e, "\"130\""), 130},
      {file("/a/2.h264", b, e, "\"0x00000082\""), 130},
      {file("/a/2.h264", b, e, "\"0XFF\""), 255},
      {file("/a/2.h264", b, e, "130.0"), 130},
      {file("/a/2.h264", b, e, "\"12ab\""), -1},
      {file("/a/2.h264", b, e, "\"\""), -1},
      {file("/a/2.h264", b, e, "\"0x\""), -1},
      {file("/a/2.h264", b, e, "\"-5\""), -1},
      {file("/a/2.h264", b, e, "\"99999999999999999999\""), -1},
      {file("/a/2.h264", b, e, "true"), -1},
      {file("/a/2.h264", b, e, "-1"), -1},
      {file("/a/2.h264", "no time", e, "1"), -1},
      {"{ \"BeginTime\" : \"" + b + "\", \"EndTime\" : \"" + e + "\", \"FileLength\" : 1 }", -1},
      {"\"text\"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middle);
    const std::string t = "{ \"OPFileQuery\" : [ " + before + ", " + c.middle + ", " + after + " ], \"Ret\" : \"100\" }";
    int ret = 0;
    std::vector<NPC_S_PVM_DP_HZXM_FILE> files;
    korven_test::LogCapture log;
    ASSERT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(t.c_str(), t.size(), &ret, &files),
              NPC_D_PVM_DP_HZXM_PARSE_OK);
    EXPECT_EQ(ret, 100);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.sName);
    if (c.kb < 0) {
      EXPECT_EQ(names, (std::vector<std::string>{"/a/1.h264", "/a/3.h264"}));
      EXPECT_TRUE(log.contains("file 1 skipped"));
    } else {
      ASSERT_EQ(names, (std::vector<std::string>{"/a/1.h264", "/a/2.h264", "/a/3.h264"}));
      EXPECT_EQ(files[1].qwSizeKb, c.kb);
    }
  }
  for (const std::string& t : {"{ \"OPFileQuery\" : [ " + before + " ], \"Ret\" : \"1x0\" }",
                              "{ \"OPFileQuery\" : [ " + before + " ] }",
                              std::string("{ \"OPFileQuery\" : \"none\", \"Ret\" : 100 }")}) {
    int ret = 0;
    std::vector<NPC_S_PVM_DP_HZXM_FILE> files;
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP(t.c_str(), t.size(), &ret, &files),
              NPC_D_PVM_DP_HZXM_PARSE_FAIL) << t;
    EXPECT_TRUE(files.empty()) << t;
  }
}

TEST(HzxmSearchNames, ReadBackRefusesWhatIsNoRecordingName) {
  char out[128];
  ASSERT_TRUE(NPC_F_PVM_HZXM_CreateBackplayFileName(0x1234, 0xABCDEF01, 7, "n", out));
  EXPECT_STREQ(out, "XMRF[00001234-ABCDEF01-00000007]n");
  // A name without a device name could not be read back.
  EXPECT_FALSE(NPC_F_PVM_HZXM_CreateBackplayFileName(0x1234, 0xABCDEF01, 7, "", out));
  EXPECT_STREQ(out, "");
  const std::string bad[] = {"", "XMRF", "XMRF[1-2-3]", "XMRF[1-2]x", "XMRF[g-2-3]x", "XMRF[123456789-2-3]x",
                             "xmrf[1-2-3]x", "XMRF[-2-3]x"};
  uint32_t b, e, s;
  for (const std::string& n : bad) EXPECT_FALSE(NPC_F_PVM_HZXM_ParserBackplayFileName(n.c_str(), n.size() + 1, &b, &e, &s, out)) << n;
  // A caller's 128 bytes without NUL are read within their bounds.
  char full[128];
  memset(full, 'q', sizeof full);
  memcpy(full, "XMRF[1-2-3]", 11);
  ASSERT_TRUE(NPC_F_PVM_HZXM_ParserBackplayFileName(full, sizeof full, &b, &e, &s, out));
  EXPECT_EQ(strlen(out), 128u - 11u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(s, 3u);
}

}  // namespace
