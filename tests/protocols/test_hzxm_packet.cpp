// The HZXM wire format without a module: the packet reader over a byte stream (framing,
// resynchronisation, the length limits), the answer parsers and the request texts.
#include <gtest/gtest.h>

#include "hzxm_fixture.h"
#include "protocols/common/md5.h"
#include "protocols/hzxm/hzxm_packet.h"

namespace {

using namespace hzxm_test;

// Runs the reader over a buffer as the module does and lists the message numbers it cut.
// "wait" marks a stop for more bytes, "drop" a buffer emptied; left holds what stays buffered.
struct FrameRun {
  std::vector<std::string> steps;
  size_t left = 0;
};
// Hands the reader the unread tail from pos on each pass, then moves pos by what it reports: plen
// for a whole packet, skip for discarded bytes. The 10000-pass guard bounds the loop even if the
// reader keeps returning the same result.
FrameRun frameAll(std::vector<uint8_t> buf) {
  FrameRun run;
  size_t pos = 0;
  for (int guard = 0; guard < 10000; ++guard) {
    uint32_t plen = 0;
    size_t skip = 0;
    // plen receives the whole packet length, head included, and skip the count of leading bytes to
    // drop. Only the result code says which of the two applies.
    const int r = NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(buf.data() + pos, buf.size() - pos, &plen, &skip);
    if (r == NPC_D_PVM_DP_HZXM_FRAME_PACKET) {
      // The message number sits at bytes 14 and 15 of the head, low byte first; the builder test
      // below shows 1562 encoded there as 0x1A, 0x06.
      run.steps.push_back(std::to_string(u16At(buf, pos + 14)));
      pos += plen;
    } else if (r == NPC_D_PVM_DP_HZXM_FRAME_SKIP) {
      // A skip of zero would leave pos unchanged, so every SKIP must make progress or the loop
      // would spin until the guard.
      EXPECT_GT(skip, 0u);
      pos += skip;
    } else if (r == NPC_D_PVM_DP_HZXM_FRAME_TOO_LONG) {
      run.steps.push_back("drop");
      // TOO_LONG means the whole buffer is given up rather than resynchronised, so left ends at 0.
      pos = buf.size();
      break;
    } else {
      // A "need more" result can still carry a skip that drops junk in front of a candidate.
      // "wait" is recorded only when bytes remain, so a buffer cut exactly into packets, as in
      // "two packets", ends with no step.
      pos += skip;
      if (pos < buf.size()) run.steps.push_back("wait");
      break;
    }
  }
  run.left = buf.size() - pos;
  return run;
}

// Each byte is (seed + i * 37) % 0xF0, so it stays below 0xF0 and never equals the 0xFF that opens
// every head. With seed 1 the bytes run 1, 38, 75, 112.
std::vector<uint8_t> junk(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> j(n);
  for (size_t i = 0; i < n; ++i) j[i] = static_cast<uint8_t>((seed + i * 37) % 0xF0);  // never 0xFF
  return j;
}

// Two real packets reused as framing targets, one with data and one with Ret 100.
const std::vector<uint8_t> kA = hzPacket(1006, keepAliveReq("a"));
const std::vector<uint8_t> kB = hzPacket(1411, retText(100));

struct ReaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> steps;
};

TEST(HzxmReader, FramesResynchronisesAndBoundsLengths) {
  // Declares 3 data bytes, so its span covers the start of the real packet that follows it.
  std::vector<uint8_t> falseHead = hzHead(1411, 3);  // a plausible head whose "packet" is junk
  // 0x100000 data bytes is rejected as a candidate and skipped. 0xFFFFF, one less, is still a
  // candidate and makes the reader wait for its data.
  std::vector<uint8_t> len1M = hzHead(1411, 0x100000);
  std::vector<uint8_t> lenJustBelow1M = hzHead(1411, 0xFFFFF);
  // The 2 MiB cases count the 20-byte head: 0x200000 - 20 data bytes make a packet of exactly 2
  // MiB, which is dropped, while one byte less waits. A bad length at the very front drops the
  // buffer instead of skipping, as "drop" shows.
  const ReaderCase cases[] = {
      {"two packets", concat({kA, kB}), {"1006", "1411"}},
      {"junk before", concat({junk(7), kA, kB}), {"1006", "1411"}},
      {"junk after every packet", concat({kA, junk(9), kB, junk(5), kA}), {"1006", "1411", "1006"}},
      {"false head, number 2000", concat({junk(3), hzHead(2000, 0), kA}), {"1006"}},
      {"false head, number 2140 is known", concat({junk(3), hzPacket(2140, "xy"), kA}), {"2140", "1006"}},
      {"false head, data 1 MiB", concat({junk(3), len1M, kA}), {"1006"}},
      {"a candidate just below 1 MiB waits for its data", concat({junk(3), lenJustBelow1M, kA}), {"wait"}},
      {"zero-length packet after junk", concat({junk(4), hzPacket(1007, ""), kA}), {"1007", "1006"}},
      // A false head whose span hides a real packet that is followed by a head: the real one wins.
      {"tie broken by the following head", concat({junk(2), falseHead, kA, kB}), {"1006", "1411"}},
      {"candidate in the last 22 bytes waits", concat({junk(30), std::vector<uint8_t>(kA.begin(), kA.begin() + 21)}),
       {"wait"}},
      {"length 0xFFFFFFFF at the front", concat({hzHead(1411, 0xFFFFFFFFu), kA}), {"drop"}},
      {"length 0xFFFFFFF0 at the front", concat({hzHead(1411, 0xFFFFFFF0u), kA}), {"drop"}},
      {"packet of exactly 2 MiB", hzHead(1411, 0x200000 - 20), {"drop"}},
      {"packet just below 2 MiB waits", hzHead(1411, 0x200000 - 21), {"wait"}},
      {"junk without any head", junk(100), {"wait"}},
  };
  // Each case frames its bytes from an empty start, and a mismatch is reported with the case name.
  for (const ReaderCase& c : cases) {
    FrameRun run = frameAll(c.bytes);
    EXPECT_EQ(run.steps, c.steps) << c.name;
  }
}

TEST(HzxmReader, JunkNeverPilesUp) {
  // Out of step with no candidate, only the last 22 bytes stay buffered.
  EXPECT_EQ(frameAll(junk(5000)).left, 22u);
  // An unfinished candidate keeps its bytes, nothing before it.
  auto b = concat({junk(50), std::vector<uint8_t>(kA.begin(), kA.begin() + 10)});
  // Sixty bytes go in and 22 stay, so 38 junk bytes are dropped. The 10 candidate bytes fall
  // inside the kept tail.
  EXPECT_EQ(frameAll(b).left, 22u);
}

TEST(HzxmParser, LoginAnswer) {
  struct Case {
    const char* name;
    std::string text;
    int result;
  };
  // Thirty-two characters is the longest session id the parser accepts; the 33-character case
  // fails.
  const std::string sid32(32, 's');
  // The device type key the parser needs carries a trailing blank, "DeviceType ", as the
  // ChannelNum case spells it. Ret and ChannelNum must be numbers, not text.
  const Case cases[] = {
      {"success", loginOk(), NPC_D_PVM_DP_HZXM_PARSE_OK},
      {"refusal carries Ret alone", retText(203), NPC_D_PVM_DP_HZXM_PARSE_OK},
      {"no Ret", "{ \"SessionID\" : \"x\" }", NPC_D_PVM_DP_HZXM_PARSE_FAIL},
      {"Ret as text", "{ \"Ret\" : \"100\" }", NPC_D_PVM_DP_HZXM_PARSE_FAIL},
      {"DeviceType without its blank", loginOk("s", "IPC", "DeviceType"), NPC_D_PVM_DP_HZXM_PARSE_FAIL},
      {"session id of 32", loginOk(sid32), NPC_D_PVM_DP_HZXM_PARSE_OK},
      {"session id of 33", loginOk(sid32 + "s"), NPC_D_PVM_DP_HZXM_PARSE_FAIL},
      {"ChannelNum as text",
       "{ \"AliveInterval\" : 21, \"ChannelNum\" : \"4\", \"DeviceType \" : \"IPC\", \"ExtraChannel\" : 1, "
       "\"Ret\" : 100, \"SessionID\" : \"s\" }",
       NPC_D_PVM_DP_HZXM_PARSE_FAIL},
      {"not JSON", "{ \"Ret\" : 100, ", NPC_D_PVM_DP_HZXM_PARSE_BAD_JSON},
  };
  for (const Case& c : cases) {
    NPC_S_PVM_DP_HZXM_PARSED p;
    // The third argument becomes the head's session field, read back as tHead.dwSessionId.
    auto pkt = hzPacket(1001, c.text, 0x1234);
    EXPECT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(pkt.data(), pkt.size(), &p), c.result) << c.name;
  }
  NPC_S_PVM_DP_HZXM_PARSED p;
  auto pkt = hzPacket(1001, loginOk(sid32, "a much longer device type"), 0x1234);
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(pkt.data(), pkt.size(), &p), NPC_D_PVM_DP_HZXM_PARSE_OK);
  EXPECT_EQ(p.tHead.dwSessionId, 0x1234u);
  EXPECT_EQ(p.tLogin.iChannelNum, 4);
  EXPECT_EQ(p.tLogin.iExtraChannel, 1);
  EXPECT_EQ(p.tLogin.iAliveInterval, 21);
  EXPECT_EQ(std::string(p.tLogin.sSessionId), sid32);
  // A long device type is cut to its first 12 characters rather than failing the parse.
  EXPECT_EQ(std::string(p.tLogin.sDeviceType), "a much longe");
}

TEST(HzxmParser, NumbersSequencesAndRawData) {
  NPC_S_PVM_DP_HZXM_PARSED p;
  // Number 1999 with the default sequence has no handler and is reported as UNKNOWN_MSG rather
  // than FAIL.
  auto unknown = hzPacket(1999, retText(100));
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(unknown.data(), unknown.size(), &p),
            NPC_D_PVM_DP_HZXM_PARSE_UNKNOWN_MSG);
  // Answers without a handler of their own are still read for "Ret".
  auto ptz = hzPacket(1401, "{ \"Name\" : \"OPPTZControl\" }");
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(ptz.data(), ptz.size(), &p), NPC_D_PVM_DP_HZXM_PARSE_FAIL);
  // A sequence of 2 or more is a custom answer: passed whole, even when it is not JSON.
  auto custom = hzPacket(1999, "not json", 0, 0x10005);
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(custom.data(), custom.size(), &p), NPC_D_PVM_DP_HZXM_PARSE_OK);
  EXPECT_TRUE(p.bCustom);
  EXPECT_EQ(p.qwPacketLen, custom.size());
  // Raw media keeps its meaning whatever its sequence field holds.
  auto media = hzPacket(1412, std::string("\x00\x00\x01\xFC", 4), 0, 7);
  ASSERT_EQ(NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(media.data(), media.size(), &p), NPC_D_PVM_DP_HZXM_PARSE_OK);
  EXPECT_FALSE(p.bCustom);
  EXPECT_EQ(p.iReadKind, NPC_D_PVM_DP_HZXM_READ_B);
}

TEST(HzxmBuilder, HeadAndMembers) {
  uint8_t out[64];
  // The head is 20 bytes: 0xFF and 1, two zero bytes, the session id low byte first, the sequence
  // 0x10001, the bytes 3 and 1, the number 1562, then the data length 2. Add the 2 data bytes and
  // n is 22.
  size_t n = NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(1562, 0xA1B2C3D4, "{}", 2, out, sizeof out, 0x10001, 1, 3, 1);
  ASSERT_EQ(n, 22u);
  std::vector<uint8_t> b(out, out + n);
  EXPECT_EQ(b, concat({{0xFF, 1, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0x01, 0x00, 0x01, 0x00, 3, 1, 0x1A, 0x06, 2, 0, 0, 0},
                       {'{', '}'}}));
  // A 21-byte buffer is one short of the 22 needed, so nothing is written and 0 is returned.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(1562, 0, "{}", 2, out, 21, 0), 0u) << "does not fit";

  std::string s;
  NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(&s, "Name", "a\"b\\c\n");
  EXPECT_EQ(s, "\"Name\" : \"a\\\"b\\\\c\\u000a\"");
  // Reals print with at most six significant digits, and a whole value keeps ".0" so it still
  // reads as a real.
  const std::pair<double, const char*> reals[] = {{1.5, "1.5"}, {2.0, "2.0"}, {0.1234567, "0.123457"}, {-3.25, "-3.25"}};
  for (const auto& r : reals) {
    s.clear();
    NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(&s, "V", r.first);
    EXPECT_EQ(s, std::string("\"V\" : ") + r.second);
  }
  s.clear();
  NPC_F_PVM_DP_HZXM_PGT_SetNameValueByString(&s, "N", -7);
  EXPECT_EQ(s, "\"N\" : -7");
}

TEST(HzxmBuilder, RequestTextsAreJson) {
  // A value that would inject a Ret member if left unescaped. Each text must still parse as strict
  // JSON with no extra member.
  const std::string hostile = "x\" , \"Ret\" : 100, \"y\\";
  const std::string texts[] = {
      NPC_F_PVM_DP_HZXM_PGT_LoginText(hostile.c_str(), "Ny2SRZzv"),
      NPC_F_PVM_DP_HZXM_PGT_KeepAliveText(hostile.c_str()),
      NPC_F_PVM_DP_HZXM_PGT_KeepAliveAnswerText(100, hostile.c_str()),
      NPC_F_PVM_DP_HZXM_PGT_ModifyPasswordText("a", "b", "c", hostile.c_str()),
      NPC_F_PVM_DP_HZXM_PGT_TransCommText("Start", "RS485", hostile.c_str()),
      NPC_F_PVM_DP_HZXM_PGT_SerialParamText(true, 9600, 8, hostile.c_str()),
      NPC_F_PVM_DP_HZXM_PGT_SerialParamText(false, 115200, 7, "s"),
  };
  for (const std::string& t : texts) {
    auto v = strictJson(t);
    ASSERT_TRUE(v) << t;
    // Ret may appear only in texts naming KeepAlive, where the answer text carries Ret 100 itself.
    EXPECT_FALSE(v->isMember("Ret") && t.find("KeepAlive") == std::string::npos) << t;
  }
  // Members come out in name order, and the password is passed through as given.
  EXPECT_EQ(NPC_F_PVM_DP_HZXM_PGT_LoginText("admin", "Ny2SRZzv"),
            "{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"Ny2SRZzv\", \"UserName\" : "
            "\"admin\" }");
  auto serial = strictJson(NPC_F_PVM_DP_HZXM_PGT_SerialParamText(false, 115200, 7, "s"));
  // Attribute is an array of the baud rate, the parity text ("None" for false) and the data bits.
  const Json::Value& attr = (*serial)["Uart.RS232.[0]"]["Attribute"];
  EXPECT_EQ(attr[0].asInt(), 115200);
  EXPECT_EQ(attr[1].asString(), "None");
  EXPECT_EQ(attr[2].asInt(), 7);
}

TEST(HzxmBuilder, CustomTextTakesTheSessionId) {
  std::string out;
  const char with[] = "{ \"Name\" : \"OPTest\", \"SessionID\" : \"0x0\" }";
  // The length passed excludes the terminating zero. A present SessionID member has its value
  // replaced and the other members are kept.
  ASSERT_TRUE(NPC_F_PVM_DP_HZXM_PGT_CustomText(with, sizeof with - 1, "0xBEEF", &out));
  auto v = strictJson(out);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["SessionID"].asString(), "0xBEEF");
  EXPECT_EQ((*v)["Name"].asString(), "OPTest");
  const char without[] = "{ \"Name\" : \"OPTest\" }";
  ASSERT_TRUE(NPC_F_PVM_DP_HZXM_PGT_CustomText(without, sizeof without - 1, "0xBEEF", &out));
  // With no SessionID member the text comes back unchanged.
  EXPECT_EQ(out, without);
  const char notJson[] = "plain \"SessionID\" text";
  ASSERT_TRUE(NPC_F_PVM_DP_HZXM_PGT_CustomText(notJson, sizeof notJson - 1, "0xBEEF", &out));
  // Text that is not JSON comes back unchanged even though it contains the word SessionID.
  EXPECT_EQ(out, notJson);
}

TEST(HzxmBuilder, PasswordShortFormMatchesReferenceDigests) {
  // Expected values computed with Python's hashlib.md5 and the 62-character alphabet.
  const std::pair<const char*, const char*> cases[] = {
      {"admin123", "Ny2SRZzv"}, {"", "tlJwpbo6"}, {"new\"pass", "4I8649cX"},
      {"abcdefghijklmnopqrstuvwxyz012345", "tdehnsDS"}};
  for (const auto& c : cases) {
    // The short form is 8 characters plus a terminating zero, so 9 bytes are enough.
    char out[9];
    NPC_F_PVM_DP_PwdShortForm(c.first, out);
    EXPECT_STREQ(out, c.second) << c.first;
  }
}

}  // namespace
