// The account operations on rows that had no function, against sim/account_server.py: each one's
// success, its refusal (result text and code), "No Login" before the sign-in, and its local-mode
// answer; the connect parameters of a listed device split into fields; the client configuration
// table fetched after the sign-in, whose key 50 sets the play time-out, and a failed fetch that
// keeps the defaults and the sign-in's outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_ops.h"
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

const char* kNodes = R"("nodes": [{"id": 1, "parent": 0, "type": 0, "name": "home"},
  {"id": 2, "parent": 1, "type": 1, "name": "door", "dev_id": "QX0001", "vendor": 1009, "conn_mode": 0, "data": "hello",
   "conn_param": "VendorId=1009,DevIp=192.0.2.7,DevPort=5800,DevUserName=admin,DevUserPwd=pw7,DevChNo=3,DevStreamNo=1"},
  {"id": 3, "parent": 1, "type": 1, "name": "yard", "dev_id": "QX0002", "vendor": 1009, "conn_mode": 2,
   "conn_param": "VendorId=1009,DevId=QX0002,DevChNo=0"}])";

class MonaOpsTest : public AccountClientTest {
 protected:
  // The simulator with the users file's extra members (after the user), and a connected client.
  void start(const std::string& extra = "") {
    // The literal closes alice's object and the users map before extra, so extra must start with a
    // comma and lands as further top-level members: start(", \"config\": [...]") yields {"users":
    // {...}, "config": [...]}.
    AccountClientTest::start(std::string(R"({"users": {"alice": {"password": "secret", )") + kNodes + "}}" + extra + "}");
  }
  // Defaults to alice's credentials from the users file; the tests expect 1 from a successful
  // sign-in.
  static int login(NPC_H_MPI_MON_CLIENT c, const char* user = "alice", const char* pwd = "secret") {
    return signIn(c, user, pwd);
  }
  // EXPECT_EQ rather than ASSERT_EQ because an ASSERT cannot return from a function that returns a
  // value.
  int playTimeout() {
    NPC_S_MPI_MON_CLT_SETTINGS s;
    EXPECT_EQ(NPC_F_MPI_MON_CLT_GetSettings(c_, &s), 1);
    return s.iPlayTimeout;
  }
};

// One operation with the request it sends, the event the simulator prints on success, and the
// operation's name in messages.
struct Op {
  // Text the client puts before " success!" in its log and before " failed because: " in the last
  // error.
  const char* name;
  // Request id that script() targets; a scripted answer with this id replaces the simulator's own
  // answer.
  uint32_t id;
  // When set, the call must fail with code 124 "No Login" before the sign-in, without sending
  // anything.
  bool needsLogin;
  // Returns the API call's own result: 1 on success, 0 on failure.
  std::function<int(NPC_H_MPI_MON_CLIENT)> run;
};

// A fresh list each call; only the connection parameter table query runs without the login, so the
// first loop of the test skips it.
std::vector<Op> ops() {
  return {
      {"Vendor_QueryConnParamTable", 0x30210, false,
       [](NPC_H_MPI_MON_CLIENT c) {
         int n = 0;
         NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM* t = nullptr;
         const int rc = NPC_F_MPI_MON_CLT_Vendor_QueryConnParamTable(c, 0, &n, &t);
         // Released before returning, so repeated runs of this op free each table they were given.
         NPC_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(t);
         return rc;
       }},
      {"The validity of the user settings", 0x30502, true,
       [](NPC_H_MPI_MON_CLIENT c) { return NPC_F_MPI_MON_CLT_SetUserValidity(c, "bob", 1, 30); }},
      {"Modify user info", 0x30503, true,
       [](NPC_H_MPI_MON_CLIENT c) { return NPC_F_MPI_MON_CLT_ModifyUserInfo(c, "bob", "Bobby", "bob@example.org"); }},
      {"Query node data", 0x38211, true,
       [](NPC_H_MPI_MON_CLIENT c) {
         uint8_t d[100];
         int len = 0;
         // Asks for node 2's data into a 100-byte buffer; the written length goes to len.
         return NPC_F_MPI_MON_CLT_QueryNodeData(c, 2, 1, d, sizeof d, &len);
       }},
      {"Delete common dev", 0x30232, true,
       [](NPC_H_MPI_MON_CLIENT c) { return NPC_F_MPI_MON_CLT_KPS_DeleteCommonDev(c, 3); }},
  };
}

TEST_F(MonaOpsTest, EachOperationSucceedsIsRefusedAndNeedsTheLogin) {
  start();
  for (const Op& op : ops()) {
    // The vendor table query needs no login, so it has no "No Login" case.
    if (!op.needsLogin) continue;
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(c_), 0);
    EXPECT_EQ(lastError(), std::make_pair(124, std::string("No Login")));
  }
  // No "REQ " line at the simulator, so every "No Login" refusal above was made inside the client.
  EXPECT_EQ(sim_->count("REQ "), 0u);
  ASSERT_EQ(login(c_), 1);
  for (const Op& op : ops()) {
    SCOPED_TRACE(op.name);
    char hex[16];
    snprintf(hex, sizeof hex, "%x", op.id);
    // "times": 1 makes the scripted answer apply once, so the second run of the op gets the
    // simulator's own answer and succeeds.
    script(op.id, "\"result\": 13, \"times\": 1");
    EXPECT_EQ(op.run(c_), 0);
    // Result 13 from the server becomes code 12, and its text is appended to the op's name and "
    // failed because: ".
    EXPECT_EQ(lastError(), std::make_pair(12, std::string(op.name) + " failed because: Request message parameter error."));
    EXPECT_EQ(op.run(c_), 1) << lastError().second;
    EXPECT_TRUE(log_.contains(std::string(op.name) + " success!"));
  }
  // Only these two ops print an event line with their arguments, which shows the strings reached
  // the simulator as given.
  EXPECT_TRUE(sim_->waitFor("VALIDITY bob 1 30", 5000));
  EXPECT_TRUE(sim_->waitFor("USERINFO bob Bobby bob@example.org", 5000));
}

TEST_F(MonaOpsTest, AnswersReachTheCallerChecked) {
  start();
  ASSERT_EQ(login(c_), 1);
  int n = 0;
  NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM* t = nullptr;
  // Asking for vendor 2060 alone gives exactly one row, whose name and template come from the
  // simulator's table.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_Vendor_QueryConnParamTable(c_, 2060, &n, &t), 1);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(t[0].iVendorId, 2060);
  EXPECT_STREQ(t[0].sVendorName, "HZXM");
  EXPECT_NE(std::string(t[0].sConnParamTemplate).find("DevPort=34567"), std::string::npos);
  NPC_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(t);

  uint8_t d[100] = {};
  int len = -1;
  // Node 2's data is "hello" but the caller offers 3 bytes.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryNodeData(c_, 2, 1, d, 3, &len), 1);
  EXPECT_EQ(len, 3);  // cut to the caller's room
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d), 3), "hel");
  // A length past its field is refused, not copied.
  script(0x38211, "\"body\": \"" + std::string(24, '0') + "65000000" + std::string(200, '4') + "\", \"times\": 1");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_QueryNodeData(c_, 2, 1, d, sizeof d, &len), 0);
  EXPECT_EQ(lastError(), std::make_pair(1, std::string("Query node data answer error.")));
  // A refused answer still resets len to 0, though the caller's buffer has 100 bytes of room.
  EXPECT_EQ(len, 0);

  // The deletion takes the node and the parameter entry of its device out of the client.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_KPS_DeleteCommonDev(c_, 2), 1);
  // Node 1 held devices 2 and 3; after the deletion only node 3 should come back.
  NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_MPI_MON_CLT_DevList_Query(c_, 1);
  ASSERT_NE(l, nullptr);
  int left = 0;
  while (const NPC_S_MPI_MON_DEV_NODE* x = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l)) {
    EXPECT_NE(x->dwNodeId, 2u);
    ++left;
  }
  NPC_F_MPI_MON_CLT_DevList_Release(l);
  EXPECT_EQ(left, 1);
  // Every output is null because the lookup of QX0001 is expected to fail first; code 132 shows
  // its parameter entry left with the node.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_QueryDirectDevConnParam(c_, "QX0001", nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                      0, nullptr, nullptr),
            0);
  EXPECT_EQ(lastError().first, 132);
}

TEST_F(MonaOpsTest, ConnectParametersOfAListedDeviceSplitIntoFields) {
  start();
  ASSERT_EQ(login(c_), 1);
  int vendor = 0, port = 0, ch = -1, stream = -1;
  char addr[64] = "", user[32] = "", pwd[32] = "";
  // Each key of QX0001's conn_param string lands in its own output: DevIp in addr, DevPort in
  // port, DevChNo in ch, DevStreamNo in stream.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryDirectDevConnParam(c_, "QX0001", &vendor, addr, sizeof addr, &port, user,
                                                      sizeof user, pwd, sizeof pwd, &ch, &stream),
            1)
      << lastError().second;
  EXPECT_EQ(vendor, 1009);
  EXPECT_STREQ(addr, "192.0.2.7");
  EXPECT_EQ(port, 5800);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(pwd, "pw7");
  EXPECT_EQ(ch, 3);
  EXPECT_EQ(stream, 1);
  // Reset so the next check proves the P2P query writes the channel itself.
  ch = -1;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(c_, "QX0001", &vendor, user, sizeof user, pwd, sizeof pwd, &ch,
                                                        &stream),
            1);
  EXPECT_EQ(ch, 3);
  // A string without the fields, and a device the list does not hold.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(c_, "QX0002", &vendor, user, sizeof user, pwd, sizeof pwd, &ch,
                                                        &stream),
            0);
  // QX0002's string carries VendorId, DevId and DevChNo only, with no user, password or stream
  // fields.
  EXPECT_EQ(lastError(), std::make_pair(1, std::string("Get dev conn param fail.")));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(c_, "NOPE", &vendor, user, sizeof user, pwd, sizeof pwd, &ch,
                                                        &stream),
            0);
  EXPECT_EQ(lastError(), std::make_pair(132, std::string("The query object does not exist.")));
}

TEST_F(MonaOpsTest, LocalModeAnswers) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  // Local mode uses the client's emulation instead of the simulator; no start() call is made in
  // this test.
  c_ = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
  ASSERT_NE(c_, nullptr);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c_, 1000), 1);
  ASSERT_EQ(login(c_, "local", "pw"), 1);
  // The local emulation knows none of these requests but the deletion: call result 1.
  for (const Op& op : ops()) {
    // The deletion is the one request the emulation handles, so it is checked below against a node
    // added locally.
    if (op.id == 0x30232) continue;
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(c_), 0);
    // Requests the emulation does not know fail with code 1 and the "System error." text.
    EXPECT_EQ(lastError(), std::make_pair(1, std::string(op.name) + " failed because: System error."));
  }
  NPC_S_MPI_MON_DEV_NODE n;
  // n receives the new node, whose id the deletion below uses.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_AddDevNodeEx(c_, 1, 0, "cam", 1009, 0,
                                           "VendorId=1009,DevIp=127.0.0.1,DevPort=1,DevUserName=a,DevUserPwd=b,DevChNo=0",
                                           &n),
            1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_KPS_DeleteCommonDev(c_, n.dwNodeId), 1) << lastError().second;
  NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_MPI_MON_CLT_DevList_Query(c_, 0);
  ASSERT_NE(l, nullptr);
  // Query of node 0 right after the deletion: the iteration is empty, so the added node is gone.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l), nullptr);
  NPC_F_MPI_MON_CLT_DevList_Release(l);
  // No configuration fetch in local mode: the play time-out keeps its default.
  EXPECT_FALSE(log_.contains("Failed to get the configuration parameters."));
  EXPECT_EQ(playTimeout(), NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
}

TEST_F(MonaOpsTest, TheConfigurationFetchedAfterTheSignInSetsThePlayTimeout) {
  start(R"(, "config": [{"key": 7, "name": "other", "type": 2, "text": "x"},
                        {"key": 50, "name": "PlayTimeOut", "type": 0, "int": 5000}])");
  // Before the sign-in the client has fetched nothing, so the default holds.
  EXPECT_EQ(playTimeout(), NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
  ASSERT_EQ(login(c_), 1);
  // The client sends the configuration request 0x3010e with a 4-byte body after the sign-in; the
  // time-out is read only after the simulator has seen it.
  EXPECT_TRUE(sim_->waitFor("REQ 3010e 4", 5000));
  // Key 50's int value 5000 becomes the play time-out; key 7 changes nothing here.
  EXPECT_EQ(playTimeout(), 5000);
  int count = 0;
  NPC_S_MPI_MON_CLIENT_CONFIG_DATA* items = nullptr;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetClientConfigTable(c_, &count, &items), 1);
  ASSERT_EQ(count, 2);
  // Items keep the server's order: items[0] is key 7 with its text, items[1] is key 50.
  EXPECT_STREQ(items[0].sTextValue, "x");
  EXPECT_STREQ(items[1].sName, "PlayTimeOut");
  NPC_F_MPI_MON_CLT_ReleaseClientConfigTable(items);
}

TEST_F(MonaOpsTest, AFailedFetchKeepsTheDefaultsAndTheSignIn) {
  start(R"(, "config": [{"key": 50, "type": 0, "int": 5000}])");
  // No "times", so every configuration request gets result 9.
  script(0x3010e, "\"result\": 9");
  // Cleared first, so the last check shows the failed fetch left no configuration text in the last
  // error.
  NPC_F_ERROR_LEI_SetLastErrorInfo(0, "");
  // The sign-in still returns 1 even though the fetch that follows it fails.
  ASSERT_EQ(login(c_), 1);
  EXPECT_TRUE(log_.contains("Failed to get the configuration parameters."));
  EXPECT_EQ(playTimeout(), NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
  EXPECT_EQ(lastError().second.find("configuration"), std::string::npos);
}

TEST_F(MonaOpsTest, AKey50OutOfRangeGivesTheDefault) {
  start(R"(, "config": [{"key": 50, "type": 0, "int": 150}])");
  // 7000 is set first, so the check below shows that 150 gives the default rather than keeping
  // 7000.
  NPC_F_MPI_MON_CLT_SetPlayTimeoutMs(c_, 7000);
  ASSERT_EQ(login(c_), 1);
  EXPECT_TRUE(sim_->waitFor("REQ 3010e 4", 5000));
  EXPECT_EQ(playTimeout(), NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS);
}

}  // namespace
