// The account service's request table against sim/account_server.py: every row's body size on
// the wire, "No Login" before any traffic, the success line, result texts and codes in both
// languages, call-failure texts; the secret texts encrypted (and refused when too long); the
// list answers with their counts checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/mona_requests.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "account_client_fixture.h"
#include "runtime/last_error.h"
#include "sim_process.h"

namespace {

using korven_client_test::AccountClientTest;

std::pair<int, std::string> lastError() {
  char buf[512] = "";
  int code = 0;
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, buf, sizeof buf);
  return {code, buf};
}

// QX0002 has state 0 in "states"; QX0001, not listed, is reported as 1 by the simulator, as the
// test of the state query expects.
const char* kUsers = R"({"users": {"alice": {"password": "secret",
  "nodes": [{"id": 1, "parent": 0, "type": 0, "name": "home"},
            {"id": 2, "parent": 1, "type": 1, "name": "door", "dev_id": "QX0001"},
            {"id": 3, "parent": 1, "type": 1, "name": "yard", "dev_id": "QX0002"}]}},
  "states": {"QX0002": 0}})";

// Lower-case hex without a prefix, as in the simulator's "REQ <id> <size>" lines: 0x30209 gives
// "30209".
std::string hexId(uint32_t id) {
  char b[16];
  snprintf(b, sizeof b, "%x", id);
  return b;
}

class RequestTableTest : public AccountClientTest {
 protected:
  void SetUp() override {
    AccountClientTest::SetUp();
    // Every test of this fixture starts the simulator with kUsers.
    start(kUsers);
  }
  // An ASSERT inside a helper returns only from the helper, so the calling test goes on after a
  // failed sign-in.
  void login() { ASSERT_EQ(signIn(c_), 1); }
  // Sends an all-zero body of exactly the row's size, so the client's size check passes; the
  // answer outputs are null and ignored.
  int call(const NPC_S_MPI_MON_CLT_REQU_DEF& d) {
    std::vector<uint8_t> body(static_cast<size_t>(d.iBodySize), 0);
    return NPC_F_MPI_MON_CLT_CallRequest(c_, d.dwMsgId, body.data(), d.iBodySize, nullptr, nullptr);
  }
};

TEST_F(RequestTableTest, EveryRowSendsItsBodySizeAndNeedsTheLoginWhereTheBodyStartsWithIt) {
  const NPC_S_MPI_MON_CLT_REQU_DEF* table = nullptr;
  const int rows = NPC_F_MPI_MON_CLT_PR_GetRequDefTable(&table);
  ASSERT_GT(rows, 0);
  // Before the sign-in: the rows that need the login number fail without traffic.
  for (int i = 0; i < rows; ++i) {
    // Only rows marked bNeedLogin must refuse before the sign-in.
    if (!table[i].bNeedLogin) continue;
    SCOPED_TRACE(hexId(table[i].dwMsgId));
    EXPECT_EQ(call(table[i]), 0);
    EXPECT_EQ(lastError(), std::make_pair(124, std::string("No Login")));
  }
  login();
  for (int i = 0; i < rows; ++i) {
    const NPC_S_MPI_MON_CLT_REQU_DEF& d = table[i];
    SCOPED_TRACE(hexId(d.dwMsgId));
    EXPECT_EQ(call(d), 1);
    // The simulator logs each request with its id and the body size it got, so this checks the
    // wire size against the row.
    EXPECT_TRUE(sim_->waitFor("REQ " + hexId(d.dwMsgId) + " " + std::to_string(d.iBodySize), 5000));
    // The success line uses the row's sOperation text.
    EXPECT_TRUE(log_.contains(std::string(d.sOperation) + " success!"));
  }
  // A wrong body size never leaves.
  uint8_t small[4] = {};
  // 4 bytes is not the size of row 0x30209; code 12 with the request never sent.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CallRequest(c_, 0x30209, small, 4, nullptr, nullptr), 0);
  EXPECT_EQ(lastError().first, 12);
}

TEST_F(RequestTableTest, ResultCodesAndCallFailuresGiveTheirTextsInBothLanguages) {
  login();
  struct Case {
    uint32_t id;
    const char* reply;
    int language;
    int code;
    const char* text;
  } cases[] = {
      {0x30209, "\"result\": 33", 1, 113, "Query dev state failed because: Account has been used by other client login."},
      {0x30209, "\"result\": 33", 0, 113, "Query dev state失败，原因：帐号已被其它客户端登录."},
      {0x3020e, "\"result\": 44", 1, 9, "Query dev list failed because: Other errors: 44."},
      {0x3020e, "\"result\": 44", 0, 9, "Query dev list失败，原因：系统错误: 44."},
      {0x30106, "\"result\": 4", 1, 102, "Modify user pwd failed because: Wrong password."},
      {0x30112, "\"result\": 32", 1, 1, "Registered account failure."},
      {0x30207, "\"action\": \"never\"", 1, 6, "Modify node name call fail, [-5]Wait timeout."},
      {0x30207, "\"action\": \"never\"", 0, 6, "Modify node name调用失败, [-5]等待应答超时."},
  };
  // 300 ms of wait keeps the two time-out cases short.
  NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c_, 300);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    script(k.id, std::string(k.reply) + ", \"times\": 1");
    // Language 1 gives the English texts, 0 the Chinese ones.
    NPC_F_MPI_MON_CLT_SetMsgLanguage(c_, k.language);
    // The row is found by id for its body size; the pointer is used unchecked, so each case's id
    // must have a row.
    EXPECT_EQ(call(*NPC_F_MPI_MON_CLT_PR_GetRequDef(k.id)), 0);
    EXPECT_EQ(lastError(), std::make_pair(k.code, std::string(k.text)));
  }
}

TEST_F(RequestTableTest, SecretTextsTravelEncryptedAndATooLongOneNeverLeaves) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_Register(c_, "carol", "pw-1", "c@example.org"), 1);
  EXPECT_TRUE(sim_->waitFor("REGISTER carol 4 c@example.org", 5000));
  int codeId = 0;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_RequestSendSecurityCode(c_, "13800000000", &codeId), 1);
  // 4242 is the id the simulator hands back for the code it sends.
  EXPECT_EQ(codeId, 4242);
  EXPECT_TRUE(sim_->waitFor("SMS 13800000000", 5000));
  // 190 bytes encrypt to 256 Base64 characters, one more than the field holds with its NUL.
  const std::string longText(190, 'u');
  // Counts the registration requests so far, so the check below proves the too-long call sent
  // nothing.
  const size_t before = sim_->count("REQ 30101");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_Register(c_, longText.c_str(), "pw", ""), 0);
  EXPECT_EQ(lastError(), std::make_pair(6, std::string("Password encryption failure.")));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_RequestSendSecurityCode(c_, longText.c_str(), &codeId), 0);
  EXPECT_EQ(lastError(), std::make_pair(6, std::string("Mobile phone number encryption failure.")));
  EXPECT_EQ(sim_->count("REQ 30101"), before);
  // The count stays at the one request of the successful call above; the too-long number was never
  // sent.
  EXPECT_EQ(sim_->count("REQ 30109"), 1u);
}

TEST_F(RequestTableTest, ListAnswersAreReadOnlyWhenTheirCountFits) {
  login();
  int count = -1;
  NPC_S_MPI_MON_CLT_DEV_LIST_ITEM* items = nullptr;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDevList(c_, 1, &count, &items), 1);
  // Node 1 has two devices; items keep the simulator's order, node 2 first.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(items[0].dwNodeId, 2u);
  EXPECT_STREQ(items[1].sDevId, "QX0002");
  NPC_F_MPI_MON_CLT_ReleaseDevListBuf(items);
  int state = -1;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDevState(c_, "QX0002", &state), 1);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDevState(c_, "QX0001", &state), 1);
  // QX0001 has no entry in "states" and is reported as 1.
  EXPECT_EQ(state, 1);

  // Answers: 12-byte head with the count at 8, then 36-byte entries.
  const std::string head = "0000000001000000";  // login number and parent; the count follows
  struct Case {
    const char* name;
    std::string body;
  } bad[] = {
      {"negative count", head + "ffffffff"},
      {"count past the answer", head + "02000000" + std::string(72, '0')},
      {"count times size wraps 32 bits", head + "c8711c07" + std::string(72, '0')},
      {"short head", "0000000001000000"},
  };
  for (const Case& k : bad) {
    SCOPED_TRACE(k.name);
    script(0x3020e, "\"body\": \"" + k.body + "\", \"times\": 1");
    // Reset before each call so the next checks show a refused answer writes null items.
    count = -1;
    items = nullptr;
    EXPECT_EQ(NPC_F_MPI_MON_CLT_QueryDevList(c_, 1, &count, &items), 0);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(lastError(), std::make_pair(1, std::string("Query dev list answer error.")));
  }
  // A text without its NUL is cut to its field.
  script(0x3020e, "\"body\": \"" + head + "01000000" + "07000000" + std::string(64, '4') + "\", \"times\": 1");
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDevList(c_, 1, &count, &items), 1);
  ASSERT_EQ(count, 1);
  // The 32-byte field keeps 31 filler bytes and its terminating NUL.
  EXPECT_EQ(std::string(items[0].sDevId), std::string(31, 'D'));
  NPC_F_MPI_MON_CLT_ReleaseDevListBuf(items);
}

TEST_F(RequestTableTest, NodeEditsFollowTheServersAnswerIntoTheTree) {
  login();
  NPC_S_MPI_MON_DEV_NODE n;
  // The simulator sees a 412-byte body and answers with the new node's id and the device id it
  // assigned.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_KPS_AddCommonCamera(c_, 1, 2, 1009, 2, 0, "porch", "DevId=X", &n), 1);
  EXPECT_TRUE(sim_->waitFor("REQ 30234 412", 5000));
  EXPECT_GT(n.dwNodeId, 0u);
  EXPECT_STREQ(n.sDevId, "SIMDEV0001");
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDevNodeInfo(c_, "SIMDEV0001", &p), 1);  // from the list, no traffic
  EXPECT_STREQ(p.sConnParam, "DevId=X");
  // No 0x30208 request was sent: the answer above came from the client's own list.
  EXPECT_EQ(sim_->count("REQ 30208"), 0u);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ModifyNodeName(c_, n.dwNodeId, "front porch"), 1);
  bool renamed = false;
  NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_MPI_MON_CLT_DevList_Query(c_, 1);
  ASSERT_NE(l, nullptr);
  while (const NPC_S_MPI_MON_DEV_NODE* x = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l))
    renamed = renamed || (x->dwNodeId == n.dwNodeId && std::string(x->sNodeName) == "front porch");
  NPC_F_MPI_MON_CLT_DevList_Release(l);
  EXPECT_TRUE(renamed);
  // A device the list does not know is asked for (0x30208, answered here with its own body).
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDevNodeInfo(c_, "OTHER", &p), 1);
  // A device missing from the list is asked for with a 1612-byte body.
  EXPECT_TRUE(sim_->waitFor("REQ 30208 1612", 5000));
}

TEST_F(RequestTableTest, SystemMessagesAreAListWithTheirTextsCut) {
  login();
  // 4 zero bytes, 32 zero bytes, then the count field the test expects to read as 2.
  std::string body = "00000000" + std::string(64, '0') + "02000000";
  // Each entry is 692 filler bytes; the title field keeps 127 of them and the content field 511,
  // each with its NUL.
  for (int i = 0; i < 2; ++i) body += std::string(692 * 2, i ? '5' : '4');  // no NUL anywhere
  script(0x30305, "\"body\": \"" + body + "\", \"times\": 1");
  NPC_H_MPI_MON_CLT_SYS_MSG_LIST l = NPC_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(c_, "all");
  ASSERT_NE(l, nullptr);
  // The query itself goes out with a 36-byte body.
  EXPECT_TRUE(sim_->waitFor("REQ 30305 36", 5000));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SysMsgList_GetMsgNum(l), 2);
  const NPC_S_MPI_MON_CLT_SYS_MSG* m = NPC_F_MPI_MON_CLT_SysMsgList_GetNextMsg(l);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->sMsgTitle), std::string(127, 'D'));
  m = NPC_F_MPI_MON_CLT_SysMsgList_GetNextMsg(l);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->sMsgContent), std::string(511, 'U'));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SysMsgList_GetNextMsg(l), nullptr);
  NPC_F_MPI_MON_CLT_SysMsgList_ReleaseList(l);
  // One entry short of its count: refused.
  script(0x30305, "\"body\": \"" + body.substr(0, body.size() - 2) + "\", \"times\": 1");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(c_, "all"), nullptr);
  EXPECT_EQ(lastError(), std::make_pair(1, std::string("Query system message list answer error.")));
}

TEST(RequestListAnswer, CountsAreCheckedIn64Bits) {
  // Room for the 12-byte head and exactly one 36-byte entry: 48 bytes.
  std::vector<uint8_t> a(12 + 36, 0);
  int n = 0;
  const uint8_t* e = nullptr;
  auto withCount = [&](int32_t v) {
    // Writes the count field at offset 8, just after the 8 head bytes before it.
    memcpy(&a[8], &v, 4);
    // Arguments: buffer, its length, head size 12, count offset 8, entry size 36; n and e get the
    // count and the first entry.
    return NPC_F_MPI_MON_CLT_PR_ReadListAnswer(a.data(), static_cast<int>(a.size()), 12, 8, 36, &n, &e);
  };
  EXPECT_EQ(withCount(1), 1);
  // The entries start right after the head.
  EXPECT_EQ(e, a.data() + 12);
  EXPECT_EQ(withCount(0), 1);
  // Two entries need 12 + 2 * 36 = 84 bytes but only 48 are there.
  EXPECT_EQ(withCount(2), 0);
  EXPECT_EQ(withCount(-1), 0);
  // 0x7fffffff * 36 wraps a 32-bit product; computed in 64 bits it is far past 48 bytes and
  // refused.
  EXPECT_EQ(withCount(0x7fffffff), 0);
  // A 10-byte answer ends before the 12-byte head.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_ReadListAnswer(a.data(), 10, 12, 8, 36, &n, &e), 0);
}

}  // namespace
