// Arming, alarm records, push settings, device sharing and camera thumbnails against
// sim/account_server.py: every request's bytes on the wire, result and call-failure texts, the
// answer readers with short answers and counts that do not fit, and the alarm pushes of the
// account connection as application messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_arm.h"
#include "client/mona_share.h"
#include "account_client_fixture.h"
#include "runtime/last_error.h"
#include "sim_process.h"

namespace {

using korven_client_test::AccountClientTest;

// Pairs the runtime's last error code with its text so one EXPECT_EQ checks both. The buffer
// starts empty and the code starts at zero, and the text is read into at most 512 bytes.
std::pair<int, std::string> lastError() {
  char buf[512] = "";
  int code = 0;
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, buf, sizeof buf);
  return {code, buf};
}

// The code and text that the answer readers below report when an answer's length does not fit its
// fixed layout or its announced count. Every short-answer case and every bad-count case compares
// against this pair.
const std::pair<int, std::string> kLenError{1, "iRespDataLen error"};

// The four raw bytes of v in host order, which is how the expected bodies below lay out their
// integer fields. On a little-endian host, i32(3) is 03 00 00 00.
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Lower-case hex with two characters per byte, the form in which the simulator's "BODY" lines
// print a request body. For example, bytes 0x01 0xff give "01ff". The 3-byte buffer holds the two
// digits and their NUL.
std::string hex(const std::string& raw) {
  std::string out;
  char b[3];
  for (unsigned char ch : raw) {
    snprintf(b, sizeof b, "%02x", ch);
    out += b;
  }
  return out;
}

// Hex without leading zeros or prefix, as a function number appears in the simulator's lines. For
// example, 0x30218 gives "30218".
std::string hexId(uint32_t id) {
  char b[16];
  snprintf(b, sizeof b, "%x", id);
  return b;
}

// The users file: one user, the arming of DEVARM with one notify entry and one action more
// than the answer holds, records of D1 and D2, the granter of DEVG, three thumbnails.
std::string usersFile() {
  // The notify list gets 21 entries and the action list gets 7, one more of each than the arming
  // reader keeps (20 and 6 below). Notify entry 0 carries a 130-character parameter so its cut to
  // 127 characters can be seen.
  std::string notify, actions;
  for (int i = 0; i < 21; ++i)
    notify += std::string(i ? ", " : "") + "[" + std::to_string(i) + ", \"" +
              (i ? "param" + std::to_string(i) : std::string(130, 'p')) + "\"]";
  // Each action is [i, 1, 2, 3, 100 + i]. In action 5, the fourth number is 2 and the last is 105,
  // and the arming test checks both.
  for (int i = 0; i < 7; ++i)
    actions += std::string(i ? ", " : "") + "[" + std::to_string(i) + ", 1, 2, 3, " + std::to_string(100 + i) + "]";
  // The first record's id and name, the granter and the CAML url are all longer than their fields
  // on the client. They exercise the cuts to 31, 32, 31 and 127 characters checked in later tests.
  return R"({"users": {"alice": {"password": "secret", "nodes": [{"id": 1, "parent": 0, "type": 0, "name": "home"}]}},
  "arm": {"DEVARM": {"armed": 1, "types": [1, 2, 3], "arm_state": 2, "notify_state": 1, "action_state": 3,
                     "notify": [)" +
         notify + R"(], "actions": [)" + actions + R"(]}},
  "records": [
    {"id": ")" + std::string(40, 'r') + R"(", "dev_id": "D1", "dev_name": ")" + std::string(40, 'n') +
         R"(", "type": 5, "state": 1, "time": [2026, 12, 14, 10, 20, 30], "value": 77, "info": "motion"},
    {"id": "R2", "dev_id": "D1", "dev_name": "door", "type": 6, "state": 0, "time": [2026, 12, 20, 8, 0, 0],
     "value": 0, "info": "probe"},
    {"id": "R3", "dev_id": "D2", "dev_name": "yard", "type": 1, "state": 0, "time": [2026, 12, 15, 0, 0, 0]}],
  "granters": {"DEVG": ")" + std::string(40, 'g') + R"("},
  "thumbs": {"CAM1": {"url": "http://127.0.0.1/t/1.jpg", "flag": 1, "value": 2, "user": "alice"},
             "CAM2": {"url": "http://127.0.0.1/t/2.jpg", "flag": 3, "value": 1, "user": "alice"},
             "CAML": {"url": "http://127.0.0.1/)" + std::string(200, 'u') + R"(", "flag": 0, "value": 2,
                      "user": "alice"}}})";
}

// SetUp runs the base fixture first and then starts the simulator on usersFile(), so every test
// begins from the same server state.
class ArmShareTest : public AccountClientTest {
 protected:
  void SetUp() override {
    AccountClientTest::SetUp();
    start(usersFile());
  }
  // Signs in with token "tok". That token appears at offset 4 of the push-parameter bodies and as
  // the 3-character token in the activation lines.
  void login(int clientType = 1) { ASSERT_EQ(signIn(c_, "alice", "secret", clientType, "tok"), 1); }
  void command(const std::string& json) { ASSERT_TRUE(sim_->command(json)); }
  // Asks the simulator to spoil its answers to func. The JSON fields in rest, such as a false
  // count or a cut length, say how.
  void fault(uint32_t func, const std::string& rest) {
    command("{\"cmd\": \"answer_fault\", \"func\": " + std::to_string(func) + ", " + rest + "}");
  }
  // Scripts the reply to the next request of func only ("times": 1). Later requests to func are
  // answered normally again.
  void script(uint32_t func, const std::string& rest) {
    command("{\"cmd\": \"reply\", \"func\": " + std::to_string(func) + ", " + rest + ", \"times\": 1}");
  }
};

// Checks, byte for byte, the body each call sends, once with no session and once after signing in.
TEST_F(ArmShareTest, EveryRequestLaysOutItsBodyWithTextsCutToTheirFields) {
  // id40 is longer than every id field. A body must hold only id31, the first 31 characters,
  // followed by the zero byte that the zero-filled expected body already has.
  const std::string id40(40, 'd'), id31(31, 'd');
  std::string types;
  // Alarm types 1 to 64 fill the 64-byte type table that SetAlarm's body holds from offset 36 up
  // to its size of 100.
  for (int i = 0; i < 64; ++i) types += static_cast<char>(i + 1);
  const auto* t = reinterpret_cast<const uint8_t*>(types.data());
  NPC_S_TD_DATE_TIME from = {2026, 12, 1, 0, 0, 0, 0}, to = {2026, 12, 31, 23, 59, 59, 0};
  // Only the first 12 bytes of each date-time struct are expected on the wire, so the expected
  // bytes follow the struct's own layout.
  const std::string fromRaw(reinterpret_cast<const char*>(&from), 12), toRaw(reinterpret_cast<const char*>(&to), 12);
  // 36 characters with no terminator. Passed through data(), they fill the Village query body from
  // offset 4 to its size of 40.
  const std::string query(36, 'q');
  char out[128];
  int a = 0, b = 0;
  struct Case {
    const char* name;
    std::function<bool()> call;
    uint32_t func;
    int size;
    // Each offset counts from the start of the whole body, including its 4-byte login number. That
    // is why the check subtracts 4 before laying a field into the expected bytes.
    std::vector<std::pair<int, std::string>> fields;  // after the login number
  };
  NPC_H_MPI_MON_CLIENT c = c_;
  const std::vector<Case> cases = {
      {"SetAlarm", [&] { return NPC_F_MPI_MON_CLT_ARM_SetAlarm(c, id40.c_str(), t); }, 0x30218, 100,
       {{4, id31}, {36, types}}},
      {"CancelAlarm", [&] { return NPC_F_MPI_MON_CLT_ARM_CancelAlarm(c, id40.c_str()); }, 0x30219, 100, {{4, id31}}},
      {"SetNotifyParam", [&] { return NPC_F_MPI_MON_CLT_ARM_SetNotifyParam(c, id40.c_str(), 3, "mail@x"); },
       0x3021a, 168, {{4, id31}, {36, i32(3)}, {40, "mail@x"}}},
      {"CancelNotifyParam", [&] { return NPC_F_MPI_MON_CLT_ARM_CancelNotifyParam(c, id40.c_str(), 3, "mail@x"); },
       0x3021b, 168, {{4, id31}, {36, i32(3)}, {40, "mail@x"}}},
      {"SetAlarmAction", [&] { return NPC_F_MPI_MON_CLT_ARM_SetAlarmAction(c, id40.c_str(), 1, 2, 3, 4, 5); },
       0x3021c, 56, {{4, id31}, {36, i32(1) + i32(2) + i32(3) + i32(4) + i32(5)}}},
      {"CancelAlarmAction", [&] { return NPC_F_MPI_MON_CLT_ARM_CancelAlarmAction(c, id40.c_str(), 9); }, 0x3021d,
       40, {{4, id31}, {36, i32(9)}}},
      {"QueryArmInfo",
       [&] {
         NPC_S_MPI_MON_CLT_ARM_INFO info;
         return NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(c, id40.c_str(), &info);
       },
       0x3021e, 2884, {{4, id31}}},
      {"ArmCtrl", [&] { return NPC_F_MPI_MON_CLT_ARM_ArmCtrl(c, id40.c_str(), 1); }, 0x3021f, 40,
       {{4, id31}, {36, i32(1)}}},
      {"AlarmRecord_Query",
       [&] {
         void* l = NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c, id40.c_str(), 7, &from, &to);
         NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);
         return l != nullptr;
       },
       0x30220, 72, {{4, id31}, {36, i32(7) + i32(1) + fromRaw + toRaw}}},
      {"AlarmRecord_Delete", [&] { return NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(c, id40.c_str()); }, 0x30221, 36,
       {{4, id31}}},
      {"AlarmRecord_Village_Query",
       [&] { return NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(c, query.data(), nullptr, nullptr); }, 0x30222,
       40, {{4, query}}},
      {"Village_SetAlarmResult",
       [&] { return NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Village_SetAlarmResult(c, id40.c_str(), "done"); }, 0x30223,
       100, {{4, id31}, {36, "done"}}},
      {"GetNotifyLanguage", [&] { return NPC_F_MPI_MON_CLT_ARM_GetNotifyLanguage(c, 2, "hello", out); }, 0x30224,
       232, {{4, i32(2) + "hello"}}},
      {"SetNotifyLanguage", [&] { return NPC_F_MPI_MON_CLT_ARM_SetNotifyLanguage(c, 2, "hello", "de"); }, 0x30225,
       232, {{4, i32(2) + "hello"}, {136, "de"}}},
      {"SetAlarmEx", [&] { return NPC_F_MPI_MON_CLT_ARM_SetAlarmEx(c, id40.c_str(), t, "text"); }, 0x30226, 292,
       {{4, id31}, {36, types}, {100, "text"}}},
      {"AlarmRecord_DeleteAll", [&] { return NPC_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(c, 5, id40.c_str()); },
       0x30227, 40, {{4, i32(5) + id31}}},
      {"GetClientAlarmNotifyParam", [&] { return NPC_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(c, &a); }, 0x30228,
       8, {}},
      {"SetClientAlarmNotifyParam", [&] { return NPC_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(c, 6); }, 0x30229,
       8, {{4, i32(6)}}},
      {"UpdateClientToken", [&] { return NPC_F_MPI_MON_CLT_ARM_UpdateClientToken(c, "tok-1"); }, 0x3022a, 132,
       {{4, "tok-1"}}},
      {"GetClientIfRecvPush", [&] { return NPC_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(c, &a); }, 0x3022b, 8, {}},
      {"SetClientIfRecvPush", [&] { return NPC_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(c, 1); }, 0x3022c, 8,
       {{4, i32(1)}}},
      {"GetClientPushParam", [&] { return NPC_F_MPI_MON_CLT_ARM_GetClientPushParam(c, &a, &b); }, 0x3022d, 140,
       {{4, "tok"}}},
      {"SetClientPushParam", [&] { return NPC_F_MPI_MON_CLT_ARM_SetClientPushParam(c, 1, 2, 3, 4); }, 0x3022e, 148,
       {{4, "tok"}, {132, i32(1) + i32(2) + i32(3) + i32(4)}}},
      {"DevEmpower", [&] { return NPC_F_MPI_MON_CLT_EMP_DevEmpower(c, id40.c_str(), "bob", "1,2"); }, 0x30214, 420,
       {{4, id31}, {36, "bob"}, {164, "1,2"}}},
      {"CancelDevEmpower", [&] { return NPC_F_MPI_MON_CLT_EMP_CancelDevEmpower(c, id40.c_str(), "bob"); }, 0x30215,
       292, {{4, id31}, {36, "bob"}}},
      {"QueryDevAccepterUserList",
       [&] {
         NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* e = nullptr;
         int n = -1;
         const int ok = NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(c, id40.c_str(), &e, &n);
         NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(e);
         return ok != 0;
       },
       0x30216, 40, {{4, id31}}},
      {"QueryDevEmpowerUserId", [&] { return NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(c, id40.c_str(), out); },
       0x30217, 68, {{4, id31}}},
      {"QueryCameraThumbUrl", [&] { return NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c, id40.c_str(), &a, out); },
       0x30510, 44, {{4, id31}}},
      {"RequUpCameraThumbUrl", [&] { return NPC_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(c, id40.c_str(), &a, out); },
       0x30511, 44, {{4, id31}}},
      {"QueryUserAllCameraThumbUrl",
       [&] {
         void* l = NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c, id40.c_str());
         NPC_F_MPI_MON_CLT_THUMB_ReleaseList(l);
         return l != nullptr;
       },
       0x30512, 40, {{4, id31}}},
      {"SetCameraThumbUrlIfEnable",
       [&] { return NPC_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(c, id40.c_str(), 1); }, 0x30513, 40,
       {{4, id31}, {36, i32(1)}}},
  };
  // Without a login nothing leaves.
  for (const Case& k : cases) {
    // Before sign-in, every call must fail with 124 "No Login". The count after the loop shows
    // that no request body reached the server.
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(k.call());
    EXPECT_EQ(lastError(), std::make_pair(124, std::string("No Login")));
  }
  EXPECT_EQ(sim_->count("BODY "), 0u);
  login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(k.call());
    std::string line;
    // Waits for this function's BODY line. The line's last word is the hex of the whole body.
    ASSERT_TRUE(sim_->waitFor("BODY " + hexId(k.func) + " ", 5000, &line));
    // Builds size − 4 zero bytes and lays each field over them at its offset − 4. For
    // SetNotifyParam, that is 164 bytes, with id31 at 0, i32(3) at 32 and "mail@x" at 36.
    std::string want(static_cast<size_t>(k.size) - 4, '\0');
    for (const auto& f : k.fields) want.replace(static_cast<size_t>(f.first) - 4, f.second.size(), f.second);
    const std::string got = line.substr(line.rfind(' ') + 1);
    // The size includes the login number and each byte prints as two characters. So SetAlarm's
    // 100-byte body gives 200 hex characters.
    ASSERT_EQ(got.size(), static_cast<size_t>(k.size) * 2);
    // The first 8 hex characters are the login number given by the server. Only their being
    // non-zero is checked.
    EXPECT_NE(got.substr(0, 8), "00000000");  // the login number
    EXPECT_EQ(got.substr(8), hex(want));
  }
}

TEST_F(ArmShareTest, ResultsAndCallFailuresGiveTheOperationsTextsInBothLanguages) {
  login();
  // A 300 ms wait, so the cases whose server never answers fail quickly.
  NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c_, 300);
  // Each case scripts one reply for func. With language 1 the texts are English and with 0 they
  // are Chinese. Result 33 maps to code 113 with its reason, and the unknown result 44 falls to
  // code 9 "Other errors". A reply that never comes gives code 6 with "[-5]" and the timeout text.
  struct Case {
    uint32_t func;
    const char* reply;
    int language;
    int code;
    const char* text;
  } cases[] = {
      {0x3021f, "\"result\": 33", 1, 113, "Protection control failed because: Account has been used by other client login."},
      {0x3021f, "\"result\": 33", 0, 113, "Protection control失败，原因：帐号已被其它客户端登录."},
      {0x30214, "\"result\": 44", 1, 9, "Equipment authorization failed because: Other errors: 44."},
      {0x30510, "\"action\": \"never\"", 1, 6, "Query camera thumbnail url call fail, [-5]Wait timeout."},
      {0x30510, "\"action\": \"never\"", 0, 6, "Query camera thumbnail url调用失败, [-5]等待应答超时."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    script(k.func, k.reply);
    NPC_F_MPI_MON_CLT_SetMsgLanguage(c_, k.language);
    int flag = -1;
    char url[128] = "x";
    // Picks the call by function number. flag and url start at sentinels, and the checks after the
    // call show that a failed call wrote neither.
    const int ok = k.func == 0x3021f   ? NPC_F_MPI_MON_CLT_ARM_ArmCtrl(c_, "DEVARM", 1)
                   : k.func == 0x30214 ? NPC_F_MPI_MON_CLT_EMP_DevEmpower(c_, "DEVARM", "bob", "1")
                                       : NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c_, "CAM1", &flag, url);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(lastError(), std::make_pair(k.code, std::string(k.text)));
    EXPECT_EQ(flag, -1);
    EXPECT_STREQ(url, "x");
  }
  // Restores English and the normal wait, so the last successful ArmCtrl can be checked against
  // its English success line.
  NPC_F_MPI_MON_CLT_SetMsgLanguage(c_, 1);
  NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c_, 5000);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_ArmCtrl(c_, "DEVARM", 1), 1);
  EXPECT_TRUE(sim_->waitFor("ARM CTRL DEVARM 1", 5000));
  EXPECT_TRUE(log_.contains("Protection control success!"));
}

TEST_F(ArmShareTest, AlarmRecordsAreListedFieldByFieldAndBadCountsAreRefused) {
  login();
  // No type and no time range. The simulator's line shows range flag 0 and the two records of D1;
  // R3 belongs to D2 and is left out.
  void* l = NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c_, "D1", 0, nullptr, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(sim_->waitFor("RECORDS D1 0 2", 5000));
  NPC_S_MPI_MON_CLT_ALARM_RECORD r;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r), 1);
  EXPECT_EQ(std::string(r.sAlarmRecordId), std::string(31, 'r'));  // 32 bytes without a NUL
  EXPECT_STREQ(r.sDevId, "D1");
  EXPECT_EQ(std::string(r.sDevName), std::string(32, 'n'));  // kept whole in its larger field
  EXPECT_EQ(r.iAlarmType, 5);
  EXPECT_EQ(r.iAlarmState, 1);
  EXPECT_EQ(r.tAlarmTime.usYear, 2026);
  EXPECT_EQ(r.tAlarmTime.usMonth, 12);
  EXPECT_EQ(r.tAlarmTime.ucDay, 14);
  EXPECT_EQ(r.tAlarmTime.ucHour, 10);
  EXPECT_EQ(r.tAlarmTime.ucMinute, 20);
  EXPECT_EQ(r.tAlarmTime.ucSecond, 30);
  EXPECT_EQ(r.iValue, 77);
  EXPECT_STREQ(r.sAlarmInfo, "motion");
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r), 1);
  EXPECT_STREQ(r.sAlarmRecordId, "R2");
  // After both records, GetNext returns 0. MoveFirst rewinds the cursor, so the next GetNext gives
  // the first record again.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r), 0);
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(l);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r), 1);
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);

  // The time range reaches the server.
  NPC_S_TD_DATE_TIME from = {2026, 12, 15, 0, 0, 0, 0}, to = {2026, 12, 31, 0, 0, 0, 0};
  // The range starts after the first record's time, so only R2 falls inside it, and the
  // simulator's line shows range flag 1 and one record.
  l = NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c_, "D1", 0, &from, &to);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(sim_->waitFor("RECORDS D1 1 1", 5000));
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r), 1);
  EXPECT_STREQ(r.sAlarmRecordId, "R2");
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);

  // Two records carried; counts that do not say so.
  struct Case {
    const char* name;
    std::string fault;
  } bad[] = {
      {"announcing 3, carrying 2", "\"count\": 3"},
      {"72 + 244 x count wraps 32 bits to the answer's length", "\"count\": 1073741826"},
      {"negative count that wraps the same way", "\"count\": -1073741822"},
      {"shorter than the echoed request", "\"cut\": 71"},
  };
  // Each fault makes the answer misstate its records. For count 1073741826, 244 × 1073741826 wraps
  // modulo 2^32 to 488, and 72 + 488 = 560 is the true length of two records. Count −1073741822
  // wraps to the same 488. Each of the four cases must still fail with kLenError.
  for (const Case& k : bad) {
    SCOPED_TRACE(k.name);
    fault(0x30220, k.fault);
    EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c_, "D1", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(lastError(), kLenError);
  }

  // Delete takes a record id and DeleteAll takes a device id. After both, the query succeeds with
  // an empty list instead of failing.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(c_, "R2"), 1);
  EXPECT_TRUE(sim_->waitFor("RECORD DELETE R2", 5000));
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(c_, 0, "D1"), 1);
  EXPECT_TRUE(sim_->waitFor("RECORD DELETE_ALL D1", 5000));
  l = NPC_F_MPI_MON_CLT_ARM_AlarmRecord_Query(c_, "D1", 0, nullptr, nullptr);
  ASSERT_NE(l, nullptr);  // no records is a list without entries
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(l, &r), 0);
  NPC_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(l);
}

TEST_F(ArmShareTest, ArmingInformationClampsItsCountsAndNeedsItsWholeLength) {
  login();
  NPC_S_MPI_MON_CLT_ARM_INFO info;
  // The server announces 21 notify entries and 7 actions, and the reader keeps 20 and 6. The
  // 130-character first parameter arrives cut to 127 characters.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(c_, "DEVARM", &info), 1);
  EXPECT_EQ(info.bArmed, 1);
  EXPECT_EQ(info.ucAlarmTypeTable[2], 3);
  EXPECT_EQ(info.iArmState, 2);
  EXPECT_EQ(info.iNotifyState, 1);
  EXPECT_EQ(info.iActionState, 3);
  EXPECT_EQ(info.iNotifyNum, 20);  // 21 announced
  EXPECT_EQ(info.iActionNum, 6);   // 7 announced
  EXPECT_EQ(std::string(info.tNotify[0].sNotifyParam), std::string(127, 'p'));
  EXPECT_EQ(info.tNotify[19].iNotifyType, 19);
  EXPECT_STREQ(info.tNotify[19].sNotifyParam, "param19");
  EXPECT_EQ(info.tAction[5].iActionType, 5);
  // Action 5 is [5, 1, 2, 3, 105]. Its photo interval comes from the fourth number and iValue2
  // from the last.
  EXPECT_EQ(info.tAction[5].iPhotoInterval, 2);
  EXPECT_EQ(info.tAction[5].iValue2, 105);

  // Counts out of range the other way, and an answer one byte short.
  fault(0x3021e, "\"count\": -4");
  // A count of −4 is raised to 0 and the call still succeeds.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(c_, "DEVARM", &info), 1);
  EXPECT_EQ(info.iNotifyNum, 0);
  // A 2883-byte answer is one byte short of the 2884 this reader needs. Filling info with 0x5a
  // beforehand shows that the failed call copied nothing into it.
  fault(0x3021e, "\"cut\": 2883");
  memset(&info, 0x5a, sizeof info);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(c_, "DEVARM", &info), 0);
  EXPECT_EQ(lastError(), kLenError);
  EXPECT_EQ(info.bArmed, 0x5a5a5a5a);

  // Arming and disarming reach the server's state.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_CancelAlarm(c_, "DEVARM"), 1);
  // After CancelAlarm, the server's stored arming reads back as not armed.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_QueryArmInfo(c_, "DEVARM", &info), 1);
  EXPECT_EQ(info.bArmed, 0);
  EXPECT_TRUE(log_.contains("Disarm success!"));
}

TEST_F(ArmShareTest, GettersReadTheirValuesOnlyFromAnswersThatHoldThem) {
  login();
  // Four values are set but the getter returns only two. It gives back the first two values, 11
  // and 22.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_SetClientPushParam(c_, 11, 22, 33, 44), 1);
  int v1 = 0, v2 = 0;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_GetClientPushParam(c_, &v1, &v2), 1);
  EXPECT_EQ(std::make_pair(v1, v2), std::make_pair(11, 22));
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_SetClientAlarmNotifyParam(c_, 9), 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(c_, &v1), 1);
  EXPECT_EQ(v1, 9);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_SetClientIfRecvPush(c_, 0), 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(c_, &v1), 1);
  EXPECT_EQ(v1, 0);
  char language[32];
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_SetNotifyLanguage(c_, 0, "", "de"), 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_GetNotifyLanguage(c_, 0, "", language), 1);
  EXPECT_STREQ(language, "de");
  // A language text that fills its field ends inside it.
  script(0x30224, "\"body\": \"" + std::string(272, '0') + std::string(64, '7') + std::string(128, '0') + "\"");
  // The scripted body is given in hex: 136 zero bytes, 32 non-zero bytes, then 64 zero bytes, 232
  // bytes in all. The language field is full with no NUL, so the reader keeps 31 characters.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_GetNotifyLanguage(c_, 0, "", language), 1);
  EXPECT_EQ(std::string(language), std::string(31, 'w'));

  struct Case {
    uint32_t func;
    int cut;
  } shorts[] = {{0x30228, 7}, {0x3022b, 4}, {0x3022d, 139}, {0x30224, 167}};
  // Each cut leaves the answer shorter than its getter reads. The outputs preset to −7 and "keep"
  // must come back unchanged along with kLenError.
  for (const Case& k : shorts) {
    SCOPED_TRACE(hexId(k.func));
    fault(k.func, "\"cut\": " + std::to_string(k.cut));
    v1 = v2 = -7;
    strcpy(language, "keep");
    const int ok = k.func == 0x30228   ? NPC_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(c_, &v1)
                   : k.func == 0x3022b ? NPC_F_MPI_MON_CLT_ARM_GetClientIfRecvPush(c_, &v1)
                   : k.func == 0x3022d ? NPC_F_MPI_MON_CLT_ARM_GetClientPushParam(c_, &v1, &v2)
                                       : NPC_F_MPI_MON_CLT_ARM_GetNotifyLanguage(c_, 0, "", language);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(lastError(), kLenError);
    EXPECT_EQ(std::make_pair(v1, v2), std::make_pair(-7, -7));
    EXPECT_STREQ(language, "keep");
  }
}

TEST_F(ArmShareTest, SharingListsAcceptersAndTheGranterWithBoundedTexts) {
  login();
  // e starts as a non-null dummy and n as −1. So the nullptr and 0 seen for an empty list must
  // have been written by the call.
  NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* e = reinterpret_cast<NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER*>(1);
  int n = -1;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(c_, "DEVS", &e, &n), 1);  // nobody yet
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(n, 0);

  const std::string longUser(40, 'u'), longRights(200, 'x');
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_DevEmpower(c_, "DEVS", "bob", "1,2,3"), 1);
  EXPECT_TRUE(sim_->waitFor("GRANT DEVS bob 1,2,3", 5000));
  // The 40-character user and the 200-character rights come back cut to 31 and 127 characters.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_DevEmpower(c_, "DEVS", longUser.c_str(), longRights.c_str()), 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(c_, "DEVS", &e, &n), 1);
  ASSERT_EQ(n, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e[0].sUserId, "bob");
  EXPECT_STREQ(e[0].sPopIdTable, "1,2,3");
  EXPECT_EQ(std::string(e[1].sUserId), std::string(31, 'u'));
  EXPECT_EQ(std::string(e[1].sPopIdTable), std::string(127, 'x'));
  NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(e);

  // A count of 3 with two entries carried fails, and e is still left as nullptr.
  fault(0x30216, "\"count\": 3");  // two entries carried
  EXPECT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(c_, "DEVS", &e, &n), 0);
  EXPECT_EQ(lastError(), kLenError);
  EXPECT_EQ(e, nullptr);
  // Here a count of −1 is read as an empty list and succeeds. The thumbnail list below refuses −1
  // instead.
  fault(0x30216, "\"count\": -1");  // no block, as for 0
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(c_, "DEVS", &e, &n), 1);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(n, 0);

  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_CancelDevEmpower(c_, "DEVS", "bob"), 1);
  EXPECT_TRUE(sim_->waitFor("UNGRANT DEVS bob", 5000));

  // Eight bytes past the stated size, filled with 0x41, reveal any write beyond it. The
  // 40-character granter must end in 31 characters and a NUL inside the size.
  char user[NPC_D_MPI_MON_CLT_EMP_USER_ID_SIZE + 8];
  memset(user, 0x41, sizeof user);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(c_, "DEVS", user), 1);
  EXPECT_STREQ(user, "alice");
  ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(c_, "DEVG", user), 1);
  EXPECT_EQ(std::string(user), std::string(31, 'g'));
  EXPECT_EQ(user[NPC_D_MPI_MON_CLT_EMP_USER_ID_SIZE], 0x41);  // nothing past the stated size
  // A 36-byte answer fails with kLenError and the caller's buffer is kept.
  fault(0x30217, "\"cut\": 36");
  strcpy(user, "keep");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(c_, "DEVG", user), 0);
  EXPECT_EQ(lastError(), kLenError);
  EXPECT_STREQ(user, "keep");
}

TEST_F(ArmShareTest, ThumbnailsGiveTheirUrlByValueAndListTheUsersCameras) {
  login();
  // The same guard bytes past the stated size check the url copy.
  char url[NPC_D_MPI_MON_CLT_THUMB_URL_SIZE + 8];
  int flag = -1;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c_, "CAM1", &flag, url), 1);
  EXPECT_STREQ(url, "http://127.0.0.1/t/1.jpg");
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c_, "CAM2", &flag, url), 1);  // value 1: no URL
  EXPECT_STREQ(url, "");
  EXPECT_EQ(flag, 3);
  memset(url, 0x41, sizeof url);
  // The long url is cut to 127 characters, and the guard byte right after the stated size is
  // untouched.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c_, "CAML", &flag, url), 1);
  EXPECT_EQ(strlen(url), 127u);
  EXPECT_EQ(url[NPC_D_MPI_MON_CLT_THUMB_URL_SIZE], 0x41);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(c_, "CAM1", &flag, url), 1);
  EXPECT_STREQ(url, "http://127.0.0.1/upload/CAM1.jpg");

  // An answer with no body fails with "pRespDataBuf == NULL" and code 6 for this query. The list
  // query at the end reports the same text with code 1.
  fault(0x30510, "\"cut\": 0");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c_, "CAM1", &flag, url), 0);
  EXPECT_EQ(lastError(), std::make_pair(6, std::string("pRespDataBuf == NULL")));
  // 43 bytes, one short of the 44 this reader needs.
  fault(0x30510, "\"cut\": 43");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(c_, "CAM1", &flag, url), 0);
  EXPECT_EQ(lastError(), kLenError);

  ASSERT_EQ(NPC_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(c_, "CAM1", 0), 1);
  EXPECT_TRUE(sim_->waitFor("THUMB ENABLE CAM1 0", 5000));
  // CAM1 was disabled just before, so its flag now reads 0. Each line shows a camera id, its url
  // length and its flag.
  void* l = NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c_, "alice");
  ASSERT_NE(l, nullptr);
  char cam[32];
  std::vector<std::string> seen;
  while (NPC_F_MPI_MON_CLT_THUMB_GetNext(l, cam, url, &flag))
    seen.push_back(std::string(cam) + " " + std::to_string(strlen(url)) + " " + std::to_string(flag));
  EXPECT_EQ(seen, (std::vector<std::string>{"CAM1 24 0", "CAM2 24 3", "CAML 127 0"}));
  NPC_F_MPI_MON_CLT_THUMB_MoveFirst(l);
  // GetNext accepts null outputs. On a null list, it returns 0.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_THUMB_GetNext(l, nullptr, nullptr, nullptr), 1);
  NPC_F_MPI_MON_CLT_THUMB_ReleaseList(l);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_THUMB_GetNext(nullptr, cam, url, &flag), 0);

  // A count of 4 when 3 entries are carried, a count of −1, and a 39-byte answer all fail with
  // kLenError.
  for (const char* f : {"\"count\": 4", "\"count\": -1", "\"cut\": 39"}) {
    SCOPED_TRACE(f);
    fault(0x30512, f);
    EXPECT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c_, "alice"), nullptr);
    EXPECT_EQ(lastError(), kLenError);
  }
  fault(0x30512, "\"cut\": 0");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(c_, "alice"), nullptr);
  EXPECT_EQ(lastError(), std::make_pair(1, std::string("pRespDataBuf == NULL")));
}

// A record field at its offset from the message record's start.
int32_t at32(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, int off) {
  // memcpy reads an int32 at any byte offset without relying on alignment. Offsets count from the
  // record's start, where the 4-byte iMsgType sits.
  int32_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(&m) + off, 4);
  return v;
}
// Reads the text that starts at that offset up to its NUL. So the tests below also show that each
// text ends inside its record.
std::string atText(const NPC_S_MPI_MON_CLT_PUSH_MSG& m, int off) {
  return reinterpret_cast<const char*>(&m) + off;
}

TEST_F(ArmShareTest, AlarmPushesBecomeMessagesWithTheirFieldsInPlace) {
  login();
  const std::string time = "\"time\": [2026, 12, 14, 9, 8, 7]";
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  // Has the simulator push one alarm with func, body size and fields. m is first filled with 0x5a
  // so untouched bytes show. The lambda returns what GetPushMsg gives within 5 s.
  auto push = [&](uint32_t func, const std::string& fields, int size = 1024) {
    command("{\"cmd\": \"push_alarm\", \"func\": " + std::to_string(func) + ", \"size\": " + std::to_string(size) +
            ", \"fields\": {" + fields + "}}");
    memset(&m, 0x5a, sizeof m);
    return NPC_F_MPI_MON_CLT_GetPushMsg(c_, &m, 5000);
  };
  // The layout of the type 7 record. Year and month share the int at 236, and day, hour, minute
  // and second are one byte each at 240. For a day of 14 at 9:08:07, that is 14 | 9 << 8 | 8 << 16
  // | 7 << 24.
  auto checkType7 = [&](const char* devId) {
    EXPECT_EQ(m.iMsgType, 7);
    EXPECT_EQ(atText(m, 72), devId);
    EXPECT_EQ(atText(m, 104), "front door");
    EXPECT_EQ(at32(m, 232), 4);
    EXPECT_EQ(at32(m, 236) & 0xffff, 2026);
    EXPECT_EQ(at32(m, 236) >> 16, 12);
    EXPECT_EQ(at32(m, 240), 14 | 9 << 8 | 8 << 16 | 7 << 24);
    EXPECT_EQ(at32(m, 244), 55);
    EXPECT_EQ(at32(m, 248), 1);
    EXPECT_EQ(atText(m, 252), "intrusion");
    EXPECT_EQ(at32(m, 380), 101);
    EXPECT_EQ(at32(m, 384), 102);
  };
  const std::string type7 = "\"dev_name\": \"front door\", \"alarm_type\": 4, " + time +
                            ", \"value\": 55, \"state\": 1, \"info\": \"intrusion\", \"param1\": 101, \"param2\": 102";

  // Function 0x30407 carries the device alarm, and its 40-character device id is cut to 31
  // characters.
  ASSERT_EQ(push(0x30407, "\"dev_id\": \"" + std::string(40, 'D') + "\", " + type7), 1);
  checkType7(std::string(31, 'D').c_str());

  // Function 0x3040a adds a camera id at offset 4. Function 0x3040b below also adds a second text
  // at 36 and a value at 68, and both keep the type 7 fields.
  ASSERT_EQ(push(0x3040a, "\"camera_id\": \"CAM9\", \"dev_id\": \"DEV9\", " + type7), 1);
  checkType7("DEV9");
  EXPECT_EQ(atText(m, 4), "CAM9");

  ASSERT_EQ(push(0x3040b, "\"camera_id\": \"CAM9\", \"text2\": \"second\", \"value2\": 66, \"dev_id\": \"DEV9\", " +
                              type7),
            1);
  checkType7("DEV9");
  EXPECT_EQ(atText(m, 36), "second");
  EXPECT_EQ(at32(m, 68), 66);

  // Function 0x30408 gives a type 8 record with its own layout. text6 has a 20-byte field, so its
  // 25 characters arrive as 19.
  ASSERT_EQ(push(0x30408, "\"text1\": \"a\", \"text2\": \"b\", \"text3\": \"c\", \"alarm_type\": 3, " + time +
                              ", \"value1\": 8, \"value2\": 9, \"info\": \"smoke\", \"param1\": 1, \"param2\": 2, "
                              "\"text4\": \"d\", \"text5\": \"e\", \"text6\": \"" +
                              std::string(25, 'f') + "\", \"text7\": \"g\""),
            1);
  EXPECT_EQ(m.iMsgType, 8);
  EXPECT_EQ(atText(m, 4), "a");
  EXPECT_EQ(atText(m, 36), "b");
  EXPECT_EQ(atText(m, 68), "c");
  EXPECT_EQ(at32(m, 196), 3);
  EXPECT_EQ(at32(m, 200) & 0xffff, 2026);
  EXPECT_EQ(at32(m, 208), 8);
  EXPECT_EQ(at32(m, 212), 9);
  EXPECT_EQ(atText(m, 216), "smoke");
  EXPECT_EQ(at32(m, 344), 1);
  EXPECT_EQ(at32(m, 348), 2);
  EXPECT_EQ(atText(m, 352), "d");
  EXPECT_EQ(atText(m, 384), "e");
  EXPECT_EQ(atText(m, 416), std::string(19, 'f'));  // 20-byte field
  EXPECT_EQ(atText(m, 436), "g");

  // An announcement of its text only: what came, zeros behind it, and a log line.
  ASSERT_EQ(push(0x30409, "\"text\": \"hello\"", 6), 1);
  // The body fills the record from offset 4. A 6-byte body covers offsets 4 to 9, so the remaining
  // 1018 bytes up to 1028 must be zero, and the short size is logged.
  EXPECT_EQ(m.iMsgType, 11);
  EXPECT_EQ(atText(m, 4), "hello");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m) + 10, 1018), std::string(1018, '\0'));
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_CLT_PR_ParseAlarmPush 0x30409 short body: 6 bytes."));
  // A longer one is cut at the record's end, its text inside it.
  ASSERT_EQ(push(0x30409, "\"text\": \"" + std::string(1500, 't') + "\"", 1500), 1);
  // 1500 bytes are cut to the record's 1024 body bytes, ending in 1023 characters and a NUL.
  EXPECT_EQ(atText(m, 4), std::string(1023, 't'));
  // A device alarm shorter than the record keeps its head and zeros the rest.
  ASSERT_EQ(push(0x30407, "\"dev_id\": \"DEVS\", " + type7, 106), 1);
  // A 106-byte body reaches offset 4 + 106 = 110. So the name at 104 keeps 6 characters, "front ",
  // and the alarm type at 232 is zero.
  EXPECT_EQ(m.iMsgType, 7);
  EXPECT_EQ(atText(m, 72), "DEVS");
  EXPECT_EQ(atText(m, 104), "front ");
  EXPECT_EQ(at32(m, 232), 0);
}

TEST_F(ArmShareTest, ActivateUserPushSendsItsValuesWithTheNextActivation) {
  // Client type 2 makes the client send activations that the simulator logs as PUSH_ACTIVATE
  // lines. The first line carries values 0 and 0 and the 3-character token.
  login(2);
  std::string line;
  ASSERT_TRUE(sim_->waitFor("PUSH_ACTIVATE ", 10000, &line));
  EXPECT_NE(line.find(" 0 0 3"), std::string::npos) << line;  // no values yet; the 3-character token
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ARM_ActivateUserPush(nullptr, 1, 2), 0);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ARM_ActivateUserPush(c_, 5, -6), 1);
  ASSERT_TRUE(sim_->waitCount("PUSH_ACTIVATE ", 2, 10000));
  const std::vector<std::string> lines = sim_->lines();
  // Keeps the last PUSH_ACTIVATE line, which must carry the values 5 and −6 set by
  // ActivateUserPush. A null client is refused with 0.
  std::string last;
  for (const std::string& l : lines)
    if (l.rfind("PUSH_ACTIVATE ", 0) == 0) last = l;
  EXPECT_NE(last.find(" 5 -6 3"), std::string::npos) << last;
}

TEST(AlarmPushParse, OtherIdsAreNotAlarmsAndEveryTextEndsInsideItsField) {
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  const std::vector<uint8_t> body(1024, 'z');
  // Id 0x30406 is not an alarm, and a null body is refused. Both return 0.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_ParseAlarmPush(0x30406, body.data(), 1024, &m), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_ParseAlarmPush(0x30407, nullptr, 4, &m), 0);
  struct Case {
    uint32_t func;
    std::vector<std::pair<int, size_t>> texts;  // record offset, characters kept
  } cases[] = {
      {0x30407, {{72, 31}, {104, 127}, {252, 127}}},
      {0x3040a, {{4, 31}, {72, 31}, {104, 127}, {252, 127}}},
      {0x3040b, {{4, 31}, {36, 31}, {72, 31}, {104, 127}, {252, 127}}},
      {0x30408, {{4, 31}, {36, 31}, {68, 127}, {216, 127}, {352, 31}, {384, 31}, {416, 19}, {436, 67}}},
      {0x30409, {{4, 1023}}},
  };
  // A 1024-byte body of 'z' with no NUL fills every text. Each text must end one character short
  // of its field, for example 19 characters for the 20-byte field at 416.
  for (const Case& k : cases) {
    SCOPED_TRACE(hexId(k.func));
    // ParseSrvPush also accepts these alarm ids and returns 1 here, with a null last argument.
    ASSERT_EQ(NPC_F_MPI_MON_CLT_PR_ParseSrvPush(k.func, body.data(), 1024, &m, nullptr), 1);
    for (const auto& t : k.texts) EXPECT_EQ(strlen(reinterpret_cast<const char*>(&m) + t.first), t.second);
  }
}

}  // namespace
