// The HZXM module's session on the fake engine and clock: login and its answer table, the time
// rules, keep-alive in both directions, order-connection loss, the reader under splits, junk and
// bad packets, and the session orders (password change, custom requests, serial port).
#include <gtest/gtest.h>

#include "hzxm_fixture.h"

namespace {

using namespace hzxm_test;

const uint32_t kCam = 0x00410001;

// A complete login: the connect asks for one connection, the login goes out on it, and the
// device's answer fills the device record.
TEST_F(HzxmSession, LoginSendsTheShortFormAndStoresTheAnswer) {
  uint32_t trans = 0;
  // startLogin returns the order connection's module id and sets trans to the connect transaction,
  // which stays unanswered (-1) until the login answer arrives.
  const uint32_t id = startLogin(kCam, &trans);
  auto reqs = connReqs();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].sAddr, "127.0.0.1");
  EXPECT_EQ(reqs[0].usPort, 34567);
  // The login is message 1000 with head version 1, and session and sequence are both 0 because no
  // session exists yet.
  auto login = sentNum(id, 1000);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].version, 1);
  EXPECT_EQ(login[0].session, 0u);
  EXPECT_EQ(login[0].seq, 0u);
  // The password field carries an encoded value, not the plain text; the log check at the end
  // makes sure "admin123" never shows up in the log.
  EXPECT_EQ(login[0].text,
            "{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"Ny2SRZzv\", \"UserName\" : "
            "\"admin\" }");
  EXPECT_EQ(resultOf(trans), -1);
  // The answer's head session field (0xCAFE) becomes dwSessionId and its SessionID text becomes
  // sSessionId; later requests carry both.
  feedE(id, hzPacket(1001, loginOk("0x0000abcd", "DVR"), 0xCAFE));
  EXPECT_EQ(resultOf(trans), 0);
  const auto* dev = mod.NPC_F_PVM_HZXM_QueryDevByCamera(kCam);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->dwSessionId, 0xCAFEu);
  EXPECT_STREQ(dev->sSessionId, "0x0000abcd");
  EXPECT_EQ(dev->iDevKind, 1);
  EXPECT_EQ(dev->iChannelNum, 4);
  EXPECT_EQ(dev->iExtraChannel, 1);
  EXPECT_EQ(dev->iAliveInterval, 21);
  EXPECT_TRUE(log.contains("Login XM Dev Success."));
  EXPECT_FALSE(log.contains("admin123"));
}

// The login text carries the user name whole, up to the 63 characters the connect takes (it used
// to be cut at 31); a longer one is refused at the connect with 1.
TEST_F(HzxmSession, LongUserNamesGoOutWholeOrAreRefused) {
  const std::string u40(40, 'u');
  // A 40-character name, past 31 but within 63, must show up whole in the login text.
  const uint32_t id = startLogin(kCam, nullptr, param(u40));
  auto login = sentNum(id, 1000);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_NE(login[0].text.find("\"UserName\" : \"" + u40 + "\""), std::string::npos) << login[0].text;

  // The number of connection requests is the same before and after, so the 64-character name is
  // refused before any connection is asked for.
  const size_t before = connReqs().size();
  EXPECT_EQ(resultOf(connect(kCam + 1, param(std::string(64, 'u')))), 1);
  EXPECT_EQ(connReqs().size(), before);
  EXPECT_TRUE(log.contains("NPC_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_CONNECT user name longer than 63 characters."));
}

TEST_F(HzxmSession, RefusedLoginIsAnsweredAtOnceAndTheRecordLingers) {
  struct Case {
    int ret;
    int32_t result;
    const char* line;
  };
  // Each refusal code has its own result and log line; 107 has no named reason, so it gets the
  // generic line with the failure code.
  const Case cases[] = {{106, 2004, "Login XM Dev Fail, Reason: UserPwd Error."},
                        {203, 2004, "Login XM Dev Fail, Reason: Pwd Error."},
                        {205, 2003, "Login XM Dev Fail, Reason: User Locked."},
                        {107, 1009, "Login XM Dev Fail, Failure Code: 107."}};
  // Each case uses a new camera (++cam), so all four refused records exist together and the count
  // is 4.
  uint32_t cam = kCam;
  for (const Case& c : cases) {
    uint32_t trans = 0;
    const uint32_t id = startLogin(++cam, &trans);
    feedE(id, hzPacket(1001, retText(c.ret)));
    EXPECT_EQ(resultOf(trans), c.result) << c.ret;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 4);
  // A refused record lingers until the 120-second mark: at 119 s all four remain and at 120 s all
  // are gone. Each was answered at once, so the time-out must not answer any of them again with
  // 1007.
  advance(119);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 4);
  advance(1);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 0);
  for (const Up& u : ups()) EXPECT_NE(u.iResult, 1007) << "a refused login is answered once";
}

TEST_F(HzxmSession, LoginTimeOuts) {
  // No login answer (a device type key without its blank fails the parse): 1007 after 120 s.
  uint32_t t1 = 0;
  const uint32_t id = startLogin(kCam, &t1);
  // With the third loginOk argument the answer fails to parse, so the failure is only logged and
  // the transaction keeps waiting.
  feedE(id, hzPacket(1001, loginOk("s", "IPC", "DeviceType")));
  EXPECT_EQ(resultOf(t1), -1);
  EXPECT_TRUE(log.contains("ParserBody_C1_LOGIN_RSP fail."));
  // An order connection that never comes up: 1006.
  const uint32_t t2 = connect(kCam + 1, param());
  advance(119);
  EXPECT_EQ(resultOf(t1), -1);
  EXPECT_EQ(resultOf(t2), -1);
  advance(1);
  EXPECT_EQ(resultOf(t1), 1007);
  EXPECT_EQ(resultOf(t2), 1006);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 0);
}

TEST_F(HzxmSession, OrderConnectionFailureCodes) {
  // Pairs of (failure code fed to accept, expected connect result): 1002 comes through unchanged,
  // while 1004 and 1003 both give 1003.
  const std::pair<int32_t, int32_t> cases[] = {{1002, 1002}, {1004, 1003}, {1003, 1003}};
  uint32_t cam = kCam;
  for (const auto& c : cases) {
    const uint32_t trans = connect(++cam, param());
    const uint32_t id = connReqs().back().dwModuleId;
    // Every failed connection removes its record, so no device is left once the loop is done.
    accept(id, kEngineId, c.first);
    EXPECT_EQ(resultOf(trans), c.second);
  }
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 0);
  EXPECT_TRUE(log.contains("Connect XM Order Channel Fail, Failure Code: 1002."));
}

TEST_F(HzxmSession, EveryConnectLogsInOnItsOwnRecord) {
  login(kCam);
  const uint32_t trans = connect(kCam + 1, param());
  // The second connect stays unanswered because it opened its own connection (two requests) and
  // its own record (two devices) instead of sharing the first login.
  EXPECT_EQ(resultOf(trans), -1) << "not answered from the first login";
  EXPECT_EQ(connReqs().size(), 2u);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 2);
}

TEST_F(HzxmSession, KeepAliveBothWays) {
  const uint32_t id = login(kCam);
  // The first tick after login sends a keep-alive (1006) with the session in both the head and the
  // text.
  tick();
  auto beats = sentNum(id, 1006);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].session, kSession);
  EXPECT_EQ(beats[0].text, "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x0000abcd\" }");
  // The next keep-alive waits for 5000 ms to pass: at 4999 ms none is sent, at 5000 ms the second
  // one goes out.
  clock.advance(4999);
  tick();
  EXPECT_EQ(sentNum(id, 1006).size(), 1u);
  clock.advance(1);
  tick();
  EXPECT_EQ(sentNum(id, 1006).size(), 2u);
  // The device's own keep-alive is answered with its session id text and head field.
  feedE(id, hzPacket(1006, keepAliveReq("0xdev"), 0x1111));
  auto answers = sentNum(id, 1007);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].session, 0x1111u);
  EXPECT_EQ(answers[0].text, "{ \"Name\" : \"KeepAlive\", \"Ret\" : 100, \"SessionID\" : \"0xdev\" }");
  // No keep-alive time-out: a silent device stays.
  advance(600);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 1);
}

// A device that echoes what it receives: the module's own requests coming back are requests it
// does not serve, dropped and logged without touching the login; the device's own keep-alive
// request and a custom answer (sequence 2 or more) still reach their handlers.
TEST_F(HzxmSession, EchoedRequestsAreDroppedAsRequestsNotServed) {
  uint32_t trans = 0;
  const uint32_t id = startLogin(kCam, &trans);
  struct Case {
    uint16_t num;
    uint32_t seq;
    const char* logged;  // the drop's line, or null when the packet is taken
  };
  // The log shows the numbers in hex: 1000 is 000003e8, 1410 is 00000582, 1432 is 00000598 and
  // 1042 is 00000412. 1042 with sequence 1 is dropped too; only the device's 1006 is served.
  const Case cases[] = {
      {1000, 0, "device request 000003e8 not served, dropped."},
      {1410, 0, "device request 00000582 not served, dropped."},
      {1432, 0, "device request 00000598 not served, dropped."},
      {1042, 1, "device request 00000412 not served, dropped."},
      {1006, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    // Clearing the log for each case means each check sees only the line for this packet.
    log.clear();
    const size_t answers = sentNum(id, 1007).size();
    feedE(id, hzPacket(c.num, c.num == 1006 ? keepAliveReq("0xdev") : "{ \"Name\" : \"x\" }", 0, c.seq));
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    } else {
      EXPECT_EQ(sentNum(id, 1007).size(), answers + 1);
    }
  }
  // None of the echoes touched the pending login: it still waits, and the real 1001 answer
  // completes it.
  EXPECT_EQ(resultOf(trans), -1);
  feedE(id, hzPacket(1001, loginOk("0x0000abcd", "DVR"), 0xCAFE));
  EXPECT_EQ(resultOf(trans), 0);
}

TEST_F(HzxmSession, OrderConnectionLoss) {
  const uint32_t id = login(kCam);
  uint32_t waiting = 0;
  const uint32_t id2 = startLogin(kCam + 1, &waiting);
  // Losing the logged-in connection gives one notice for kCam with cause 200. Losing the
  // connection still logging in gives no notice, but its connect fails with 1005.
  lost(id, kEngineId);
  lost(id2, kEngineId);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].camId, kCam);
  EXPECT_EQ(n[0].cause, 200);
  EXPECT_EQ(n[0].text, "命令通道断开连接");
  EXPECT_EQ(resultOf(waiting), 1005);
  EXPECT_TRUE(disconnects().empty());
}

// A stream of three packets for a logged-in device: two keep-alive requests and an answer.
std::vector<uint8_t> threePackets() {
  // Message 1411 is an answer that no request waits for; only the two 1006 requests produce 1007
  // answers.
  return concat({hzPacket(1006, keepAliveReq("k1")), hzPacket(1411, retText(100)), hzPacket(1006, keepAliveReq("k2"))});
}

TEST_F(HzxmSession, SplitsAtEveryOffsetAreSurvived) {
  const uint32_t id = login(kCam);
  const auto s = threePackets();
  // Each cut from 1 to size-1 splits the stream into two arrivals, and each round must give both
  // keep-alive answers. So 2*(size-1) answers in total show that no split loses or repeats a
  // packet and that no leftover bytes carry into the next round.
  for (size_t cut = 1; cut < s.size(); ++cut) {
    feedE(id, std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(cut)));
    feedE(id, std::vector<uint8_t>(s.begin() + static_cast<long>(cut), s.end()));
  }
  EXPECT_EQ(sentNum(id, 1007).size(), 2 * (s.size() - 1));
}

TEST_F(HzxmSession, BadPacketsAreDroppedAlone) {
  const uint32_t id = login(kCam);
  // Eleven bytes that form no packet head; the reader must find the next packet after them.
  const std::vector<uint8_t> junkBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Only the keep-alives with a SessionID (a, b, c) are answered. The cut-off 1411 text, the junk,
  // the keep-alive without SessionID and the unknown number 1999 are each dropped without stopping
  // the stream.
  feedE(id, concat({hzPacket(1006, keepAliveReq("a")), hzPacket(1411, "{ \"Ret\" : "), junkBytes,
                    hzPacket(1006, "{ \"Name\" : \"KeepAlive\" }"), hzPacket(1999, "{}"), hzPacket(1006, keepAliveReq("b")),
                    junkBytes, hzPacket(1006, keepAliveReq("c"))}));
  auto answers = sentNum(id, 1007);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NE(answers[2].text.find("\"c\""), std::string::npos);
  EXPECT_TRUE(log.contains("NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket usMessageId error, usMessageId: 1999."));
  // A head declaring 2 MiB or more empties the buffer; the stream goes on with the next arrival.
  feedE(id, concat({hzHead(1411, 0xFFFFFFF0u), hzPacket(1006, keepAliveReq("lost"))}));
  EXPECT_TRUE(log.contains("NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2."));
  feedE(id, hzPacket(1006, keepAliveReq("d")));
  EXPECT_EQ(sentNum(id, 1007).size(), 4u);
}

TEST_F(HzxmSession, OrdersAnsweredAtOnce) {
  login(kCam);
  // Pairs of (order code, result), each answered at once without traffic to the device.
  const std::pair<int32_t, int32_t> cases[] = {{534, 205}, {535, 205}, {536, 205}, {592, 0}, {593, 0}};
  for (const auto& c : cases) EXPECT_EQ(resultOf(camOrder(c.first, kCam)), c.second) << c.first;
  // For an unknown camera, 516 gives 2014 but 515 gives 0; 514 on the known camera removes its
  // record, leaving a count of 0.
  EXPECT_EQ(resultOf(camOrder(516, 0xDEAD)), 2014);
  EXPECT_EQ(resultOf(camOrder(515, 0xDEAD, 1)), 0);
  EXPECT_EQ(resultOf(camOrder(514, kCam)), 0);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_DevCount(), 0);
}

TEST_F(HzxmSession, PasswordChange) {
  const uint32_t id = login(kCam);
  NPC_S_PVM_ORDER_BODY_MODIFY_DEV_PWD body;
  memset(&body, 0, sizeof body);
  body.dwCameraConnId = kCam;
  // The request must carry exactly 32 'u' characters, read within the field even though it has no
  // NUL.
  memset(body.sUserName, 'u', sizeof body.sUserName);  // a full field without its NUL
  memcpy(body.sOldPwd, "admin123", 8);
  memcpy(body.sNewPwd, "abcdefghijklmnopqrstuvwxyz012345", 32);
  EXPECT_EQ(resultOf(order(640, &body, sizeof body)), 0);
  auto req = sentNum(id, 1488);
  ASSERT_EQ(req.size(), 1u);
  // Both passwords go out encoded; the expected text is what the encoding gives for these inputs.
  EXPECT_EQ(req[0].text, "{ \"EncryptType\" : \"MD5\", \"NewPassWord\" : \"tdehnsDS\", \"PassWord\" : \"Ny2SRZzv\", "
                         "\"SessionID\" : \"0x0000abcd\", \"UserName\" : \"" +
                             std::string(32, 'u') + "\" }");
  body.dwCameraConnId = 0xDEAD;
  EXPECT_EQ(resultOf(order(640, &body, sizeof body)), 1);
  // The device's refusal (Ret 104) only reaches the log; the order was already answered with 0.
  feedE(id, hzPacket(1489, retText(104)));
  EXPECT_TRUE(log.contains("Modify Dev Pwd Response: Fail: 104"));
}

// A custom order: the fixed part, then n (declared) and the text bytes.
std::vector<uint8_t> customBody(uint32_t cam, int32_t num, const std::string& text, int32_t declared) {
  // Layout: camera at 0, message number at 4, declared text length at 8, text from 12. The
  // declared length may differ from text.size(), which lets the refusal cases be built.
  std::vector<uint8_t> b(12 + text.size());
  putU32(b, 0, cam);
  putU32(b, 4, static_cast<uint32_t>(num));
  putU32(b, 8, static_cast<uint32_t>(declared));
  memcpy(b.data() + 12, text.data(), text.size());
  return b;
}

TEST_F(HzxmSession, CustomRequests) {
  const uint32_t id = login(kCam);
  const std::string with = "{ \"Name\" : \"OPTest\", \"SessionID\" : \"0x0\" }";
  auto b = customBody(kCam, 1360, with, static_cast<int32_t>(with.size()));
  const uint32_t t1 = order(656, b.data(), b.size());
  auto req = sentNum(id, 1360);
  ASSERT_EQ(req.size(), 1u);
  // Custom requests take sequence numbers from 0x10000 up, and their answers are matched by that
  // sequence.
  EXPECT_GE(req[0].seq, 0x10000u);
  EXPECT_EQ(req[0].session, kSession);
  auto v = strictJson(req[0].text);
  ASSERT_TRUE(v);
  // A text that has "SessionID" gets the session's own id in its place, so "0x0" becomes
  // "0x0000abcd".
  EXPECT_EQ((*v)["SessionID"].asString(), "0x0000abcd");
  // Without "SessionID" the text goes as it is.
  const std::string plain = "{ \"Name\" : \"OPOther\" }";
  b = customBody(kCam, 1020, plain, static_cast<int32_t>(plain.size()));
  const uint32_t t2 = order(656, b.data(), b.size());
  req = sentNum(id, 1020);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].text, plain);
  // The answers come back by their sequence field, in any order, whole.
  const auto answer2 = hzPacket(1021, "{ \"Ret\" : 100, \"Other\" : 1 }", kSession, req[0].seq);
  feedE(id, answer2);
  feedE(id, hzPacket(1361, "{ \"Ret\" : 100 }", kSession, sentNum(id, 1360)[0].seq));
  auto a2 = answersTo(t2);
  ASSERT_EQ(a2.size(), 1u);
  EXPECT_EQ(a2[0].iResult, 0);
  // The answer body is the 12-byte fixed part followed by the whole answer packet, head included;
  // the packet's size is stored at offset 8.
  ASSERT_EQ(a2[0].body.size(), 12 + answer2.size());
  EXPECT_EQ(u32At(a2[0].body, 8), answer2.size());
  EXPECT_EQ(std::vector<uint8_t>(a2[0].body.begin() + 12, a2[0].body.end()), answer2);
  EXPECT_EQ(resultOf(t1), 0);
  // An answer nobody waits for is dropped.
  const size_t before = ups().size();
  // A sequence that no request was sent with raises no answer.
  feedE(id, hzPacket(1361, "{}", kSession, 0x7FFF0001));
  EXPECT_EQ(ups().size(), before);
}

TEST_F(HzxmSession, CustomRequestRefusalsAndExpiry) {
  const uint32_t id = login(kCam);
  const std::string text = "{ \"Name\" : \"X\" }";
  const struct {
    const char* name;
    std::vector<uint8_t> body;
  } bad[] = {
      {"negative n", customBody(kCam, 1360, text, -1)},
      {"n past the order", customBody(kCam, 1360, text, static_cast<int32_t>(text.size()) + 1)},
      {"number beyond 16 bits", customBody(kCam, 70000, text, static_cast<int32_t>(text.size()))},
      {"unknown camera", customBody(0xDEAD, 1360, text, static_cast<int32_t>(text.size()))},
  };
  // Each bad body is refused with 1001 before anything is sent.
  for (const auto& c : bad) EXPECT_EQ(resultOf(order(656, c.body.data(), c.body.size())), 1001) << c.name;
  // A text making a packet of 2 MiB or more.
  const std::string huge(0x200000, 'x');
  auto hb = customBody(kCam, 1360, huge, static_cast<int32_t>(huge.size()));
  EXPECT_EQ(resultOf(order(656, hb.data(), hb.size())), 1001);
  EXPECT_TRUE(sentNum(id, 1360).empty());
  // None of the refused orders leaves a transaction behind.
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_TransCount(), 0);
  // An answer after the transaction expired is dropped; the order stays unanswered.
  auto b = customBody(kCam, 1360, text, static_cast<int32_t>(text.size()));
  const uint32_t t = order(656, b.data(), b.size());
  const uint32_t seq = sentNum(id, 1360).at(0).seq;
  // The custom transaction expires between 119 and 121 s. The late answer then finds no
  // transaction, so the order stays at -1.
  advance(119);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_TransCount(), 1);
  advance(2);
  EXPECT_EQ(mod.NPC_F_PVM_HZXM_TransCount(), 0);
  feedE(id, hzPacket(1361, "{}", kSession, seq));
  EXPECT_EQ(resultOf(t), -1);
}

TEST_F(HzxmSession, SerialPort) {
  const uint32_t id = login(kCam);
  NPC_S_PVM_ORDER_BODY_COM_OPEN open{};
  open.dwCameraConnId = kCam;
  open.iComPort = 1;
  // iComParam[1] and [2] come out as Attribute[0] and Attribute[2] of the 1040 request (9600 and
  // 8).
  open.iComParam[1] = 9600;
  open.iComParam[2] = 8;
  EXPECT_EQ(resultOf(order(641, &open, sizeof open)), 0);
  auto trans = sentNum(id, 1578);
  ASSERT_EQ(trans.size(), 1u);
  // The 1578 transport request uses head version 0x23, while the 1576 data write uses 0.
  EXPECT_EQ(trans[0].version, 0x23);
  auto tv = strictJson(trans[0].text);
  ASSERT_TRUE(tv);
  EXPECT_EQ((*tv)["OPTrans"]["Action"].asString(), "Start");
  EXPECT_EQ((*tv)["OPTrans"]["CommName"].asString(), "RS485");
  auto param = sentNum(id, 1040);
  ASSERT_EQ(param.size(), 1u);
  auto pv = strictJson(param[0].text);
  ASSERT_TRUE(pv) << param[0].text;
  EXPECT_EQ((*pv)["Uart.RS485.[0]"]["Attribute"][0].asInt(), 9600);
  EXPECT_EQ((*pv)["Uart.RS485.[0]"]["Attribute"][2].asInt(), 8);

  // Serial data layout: camera at 0, byte count at 12, data from 16. The 5 bytes include 0x00 and
  // 0xFF and must go out unchanged.
  std::vector<uint8_t> data(16 + 5);
  putU32(data, 0, kCam);
  putU32(data, 12, 5);
  memcpy(data.data() + 16, "\x01\x02\xFF\x00\x7E", 5);
  EXPECT_EQ(resultOf(order(643, data.data(), data.size())), 0);
  auto w = sentNum(id, 1576);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].version, 0);
  EXPECT_EQ(w[0].text, std::string("\x01\x02\xFF\x00\x7E", 5));
  // A count of -1, or one more than the 5 bytes present, is refused with 2002 and sends nothing.
  for (int32_t n : {-1, 6}) {
    putU32(data, 12, static_cast<uint32_t>(n));
    EXPECT_EQ(resultOf(order(643, data.data(), data.size())), 2002) << n;
  }
  EXPECT_EQ(sentNum(id, 1576).size(), 1u);

  // Close sends a second 1578 request with "Stop" that names RS232.
  NPC_S_PVM_ORDER_BODY_COM_CLOSE close{kCam, 0, 0};
  EXPECT_EQ(resultOf(order(642, &close, sizeof close)), 0);
  trans = sentNum(id, 1578);
  ASSERT_EQ(trans.size(), 2u);
  EXPECT_NE(trans[1].text.find("\"Stop\""), std::string::npos);
  EXPECT_NE(trans[1].text.find("\"RS232\""), std::string::npos);
  open.dwCameraConnId = 0xDEAD;
  // An unknown camera is refused at once with 1.
  EXPECT_EQ(resultOf(order(641, &open, sizeof open)), 1);
}

}  // namespace
