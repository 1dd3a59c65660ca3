// The account service client against sim/account_server.py: sign-in (remote, cached, local),
// result and call-failure texts, redirect, the tree and its cache files, node add with undo,
// pushes into application messages, and the background login thread's refusal rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "camera/nxtp_camera.h"
#include "client/camera_factory.h"
#include "client/mnld_pwdenc.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client_fixture.h"
#include "live_vectors.h"
#include "net/enc.h"
#include "runtime/clock.h"
#include "runtime/last_error.h"
#include "sim_process.h"

namespace {

using korven_client_test::FileServiceTest;
using korven_client_test::ScratchDir;

// Holds the code and the text of one reading of the last-error slot, so a test can check both
// fields of a refused call.
struct LastError {
  int code;
  std::string text;
};
// Both outputs start as 0 and an empty string, so the value is defined even when the getter writes
// nothing. Each call reads the slot again, which is why a test may call this twice in a row with
// no other call between.
LastError lastError() {
  char buf[512] = "";
  int code = 0;
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, buf, sizeof buf);
  return {code, buf};
}

// The simulator's user table, written to users.json in SetUp and passed with --users. The first
// user has global rights 3 and 7 and a folder (id 1) holding two devices: node 2 in connect mode 0
// with its own rights list, and node 3 in mode 2. The second user appears in "redirect" with a
// second loopback address. Tests count on this shape: two rights give iPopNum 2, three nodes give
// a node cache of 32 + 3 * 268 bytes, and two devices give a parameter cache of 32 + 2 * 316
// bytes.
const char* kUsers = R"({"users": {"alice": {"password": "secret", "all_pop": 0, "rights": [3, 7],
  "nodes": [{"id": 1, "parent": 0, "type": 0, "name": "home"},
            {"id": 2, "parent": 1, "type": 1, "name": "door", "dev_id": "QX0001", "vendor": 1009,
             "conn_mode": 0, "conn_param": "DevIp=127.0.0.1,DevPort=1,DevId=QX0001", "rights": [105, 6]},
            {"id": 3, "parent": 1, "type": 1, "name": "yard", "dev_id": "QX0002", "vendor": 1009,
             "conn_mode": 2, "conn_param": "DevId=QX0002"}]},
  "bob": {"password": "pw"}},
  "redirect": {"bob": "127.0.0.2"}})";

// Gives every field the login checks a non-empty value, so a test can spoil exactly one field and
// know which check should fire; memset leaves the remaining bytes zero.
NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM inParam(int clientType = 1) {
  NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
  memset(&in, 0, sizeof in);
  in.iClientType = clientType;
  strcpy(in.sClientLanguage, "en");
  strcpy(in.sClientCustomFlag, "korven");
  strcpy(in.sClientToken, "push-token");
  strcpy(in.sClientVerNo, "1.0");
  return in;
}

// A fixture with its own scratch folder and user file for each test. SetConnectSpecServer, the
// fake clock and the client environment take no client handle, so TearDown resets them all to keep
// one test's settings out of the next.
class AccountTest : public FileServiceTest {
 protected:
  // The user file has to exist before any startSim, which passes its path to the simulator.
  void SetUp() override {
    FileServiceTest::SetUp();
    usersFile_ = dir_.path + "/users.json";
    std::ofstream(usersFile_) << kUsers;
  }
  void TearDown() override {
    // The client environment goes down first, while the fake clock is still installed; then the
    // connect mode goes back to 0 and any fake clock is removed, so the next test starts on the
    // real clock.
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
    if (NPC_F_SYS_CLOCK_IsFake()) NPC_F_SYS_CLOCK_RemoveFake();
    FileServiceTest::TearDown();
  }
  // Port 0 lets the simulator pick a free port, which port() reports. Extra flags come after the
  // defaults, so a test can add --host or give --port a second time. A failed start is only an
  // EXPECT, so the pointer comes back either way.
  std::unique_ptr<korven_test::SimProcess> startSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port", "0", "--users", usersFile_};
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = std::make_unique<korven_test::SimProcess>("sim.account_server", args);
    EXPECT_TRUE(s->ok());
    return s;
  }
  // A server-mode client connected to the simulator.
  NPC_H_MPI_MON_CLIENT connect(unsigned short port, int waitMs = 5000) {
    // SetConnectSpecServer(1) is set before the client is created and cleared again in TearDown.
    EXPECT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
    NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", port, 0, 0, 1);
    EXPECT_NE(c, nullptr);
    // The answer timeout is a parameter so that tests of unanswered calls can fail fast: the
    // refusal test passes 400 ms and the silent-server test 2000 ms.
    NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c, waitMs);
    EXPECT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 5000), 1);
    return c;
  }
  // The local output struct takes the result when the caller passes none. The client id is always
  // "client-1".
  int login(NPC_H_MPI_MON_CLIENT c, const char* user, const char* pwd, NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out = nullptr,
            int clientType = 1) {
    const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = inParam(clientType);
    NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM o;
    return NPC_F_MPI_MON_CLT_LoginEx(c, user, pwd, "client-1", &in, out ? out : &o);
  }
  // Copies each node by value, so the vector stays valid after the list is released. A failed
  // query and an empty folder both give an empty vector.
  std::vector<NPC_S_MPI_MON_DEV_NODE> children(NPC_H_MPI_MON_CLIENT c, uint32_t parent) {
    std::vector<NPC_S_MPI_MON_DEV_NODE> v;
    NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_MPI_MON_CLT_DevList_Query(c, parent);
    if (!l) return v;
    NPC_F_MPI_MON_CLT_DevList_MoveFirst(l);
    while (const NPC_S_MPI_MON_DEV_NODE* n = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l)) v.push_back(*n);
    NPC_F_MPI_MON_CLT_DevList_Release(l);
    return v;
  }
  // Tests take a non-zero iLoginNum as the sign of a finished server sign-in; a sign-in answered
  // from the cache shows 0 until the background thread has signed in.
  int loginNum(NPC_H_MPI_MON_CLIENT c) {
    NPC_S_MPI_MON_CLT_SETTINGS s;
    NPC_F_MPI_MON_CLT_GetSettings(c, &s);
    return s.iLoginNum;
  }
  // Polls in 100 ms waits until a message of the wanted type comes or the time runs out. Messages
  // of other types are taken off the queue and dropped, so a later call cannot find them.
  bool nextMsg(NPC_H_MPI_MON_CLIENT c, int type, NPC_S_MPI_MON_CLT_PUSH_MSG* m, int waitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end)
      if (NPC_F_MPI_MON_CLT_GetPushMsg(c, m, 100) && m->iMsgType == type) return true;
    return false;
  }

  // Installs the fake clock at the current time and gives the threads that sit in a real-clock
  // wait (at most 500 ms) the time to come round to a wait on the fake clock.
  static void installFakeClock() {
    // Starting the fake clock at the current tick count and wall time keeps time moving on with no
    // jump, so deadlines that are already set neither fire early nor stall.
    NPC_F_SYS_CLOCK_InstallFake(NPC_F_SYS_GetTickCount64(), NPC_F_SYS_GetWallTime());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }

  ScratchDir dir_;
  std::string usersFile_;
};

// Each case spoils one input, and the expected text names the first check that fails. The first
// case has an empty user id with valid parameters, so the user id is checked before the parameter
// struct. Every refusal gives code 12.
TEST_F(AccountTest, ArgumentsAreCheckedInOrderBeforeAnyTraffic) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  struct Case {
    void (*spoil)(NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM*);
    const char* user;
    const char* text;
  } cases[] = {
      {[](NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM*) {}, "", "Param Error: in_pUserId"},
      {[](NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* p) { p->iClientType = 0; }, "alice",
       "Param Error: in_pPrInParam->iClientType"},
      {[](NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* p) { p->sClientLanguage[0] = 0; }, "alice",
       "Param Error: in_pPrInParam->sClientLanguage"},
      {[](NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* p) { p->sClientCustomFlag[0] = 0; }, "alice",
       "Param Error: in_pPrInParam->sClientCustomFlag"},
      {[](NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* p) { p->sClientToken[0] = 0; }, "alice",
       "Param Error: in_pPrInParam->sClientToken"},
      {[](NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* p) { p->sClientVerNo[0] = 0; }, "alice",
       "Param Error: in_pPrInParam->sClientVerNo"},
  };
  for (const Case& k : cases) {
    NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = inParam();
    k.spoil(&in);
    EXPECT_EQ(NPC_F_MPI_MON_CLT_LoginEx(c, k.user, "secret", "client-1", &in, nullptr), 0);
    EXPECT_EQ(lastError().code, 12);
    EXPECT_EQ(lastError().text, k.text);
  }
  const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = inParam();
  // The handle, the client id and the password length are checked too. Here a 65-character
  // password is refused locally with its own text.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_LoginEx(nullptr, "alice", "secret", "client-1", &in, nullptr), 0);
  EXPECT_EQ(lastError().text, "Param Error: in_hMonClient");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_LoginEx(c, "alice", "secret", "", &in, nullptr), 0);
  EXPECT_EQ(lastError().text, "Param Error: in_pClientId");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_LoginEx(c, "alice", std::string(65, 'p').c_str(), "client-1", &in, nullptr), 0);
  EXPECT_EQ(lastError().text, "Password is too long.");
  // None of the nine refused calls sent a request: the simulator logged no "REQ " line.
  EXPECT_EQ(srv->count("REQ "), 0u);
}

// A full remote sign-in, checked on the simulator's log lines, the output parameters, the tree,
// both cache files and the rights checks.
TEST_F(AccountTest, RemoteSignInLoadsTheTreeWritesTheCachesAndWalks) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
  ASSERT_EQ(login(c, "alice", "secret", &out), 1) << lastError().text;
  EXPECT_TRUE(srv->waitFor("LOGIN alice 0", 2000));
  EXPECT_TRUE(srv->waitFor("REQ 30152 8", 2000));
  EXPECT_EQ(out.bIfAllPop, 0);
  // The two global rights 3 and 7 from the user table; entry 1 of the table is 7.
  ASSERT_EQ(out.iPopNum, 2);
  EXPECT_EQ(out.ucPopTable[1], 7);
  EXPECT_NE(loginNum(c), 0);
  // Status 4 follows a finished server sign-in; a sign-in from the cache shows 2 instead (see the
  // refused background test).
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetLoginStatus(c), 4);
  EXPECT_TRUE(log_.contains("User login success!"));

  // Only the folder has parent 0. Its two devices come back in table order: node 2, then node 3.
  const auto root = children(c, 0);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_STREQ(root[0].sNodeName, "home");
  const auto kids = children(c, 1);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_STREQ(kids[0].sDevId, "QX0001");
  EXPECT_EQ(kids[0].usVendorId, 1009);
  EXPECT_EQ(kids[0].ucDevState, 1);
  EXPECT_EQ(srv->count("REQ 30154"), 0u);  // the sign-in brought the tree
  // Each node's connect mode comes from its device's parameter entry; a folder and a node from
  // elsewhere have none.
  NPC_H_MPI_MON_CLT_DEV_LIST l = NPC_F_MPI_MON_CLT_DevList_Query(c, 1);
  ASSERT_NE(l, nullptr);
  std::vector<int> modes;
  // The list is read from its start with no MoveFirst. The modes 0 and 2 match the conn_mode of
  // nodes 2 and 3 in the user table.
  while (const NPC_S_MPI_MON_DEV_NODE* n = NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l))
    modes.push_back(NPC_F_MPI_MON_CLT_DevList_GetConnMode(l, n));
  EXPECT_EQ(modes, (std::vector<int>{0, 2}));
  // kids[1] is a copy held in the test's vector. Node 3 has mode 2 in the list, yet this gives 0,
  // so the lookup does not go by device id alone.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_DevList_GetConnMode(l, &kids[1]), 0);
  NPC_F_MPI_MON_CLT_DevList_Release(l);
  l = NPC_F_MPI_MON_CLT_DevList_Query(c, 0);
  ASSERT_NE(l, nullptr);
  // The first node of the root list is the folder, which has no device entry.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_DevList_GetConnMode(l, NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(l)), 0);
  NPC_F_MPI_MON_CLT_DevList_Release(l);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "QX0002"), 1);

  // Both cache files, and the rights checks on the node's table.
  EXPECT_EQ(stored("npc_mpi_mon_v5_user_node_alice.dat").size(), 32u + 3 * 268);
  EXPECT_EQ(stored("npc_mpi_mon_v5_dev_param_alice.dat").size(), 32u + 2 * 316);
  // Global rights: 7 is in the user's list and 101 is not. Device rights use node 2's list [105,
  // 6]: 5 is refused, 6 is listed, and 3 passes although the node's list lacks it.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CheckGlobalPop(c, 7), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CheckGlobalPop(c, 101), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CheckDevPop(c, &kids[0], 5), 0);  // refusal number 105
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CheckDevPop(c, &kids[0], 6), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CheckDevPop(c, &kids[0], 3), 1);

  // The simulator sees the logout request. A second logout fails with code 124, the same code the
  // node add gives before any sign-in.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_Logout(c), 1);
  EXPECT_TRUE(srv->waitFor("REQ 30104 4", 2000));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_Logout(c), 0);
  EXPECT_EQ(lastError().code, 124);
}

// A 400 ms answer wait keeps the unanswered login short. Language 1 gives English texts and
// language 0 Chinese ones. A wrong password gives 102 and an unknown user 101.
TEST_F(AccountTest, RefusalsAndCallFailuresGiveTheirTextsInBothLanguages) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port(), 400);
  EXPECT_EQ(login(c, "alice", "wrong"), 0);
  EXPECT_EQ(lastError().code, 102);
  EXPECT_EQ(lastError().text, "User login failed because: Wrong password.");
  NPC_F_MPI_MON_CLT_SetMsgLanguage(c, 0);
  EXPECT_EQ(login(c, "nobody", "x"), 0);
  EXPECT_EQ(lastError().code, 101);
  EXPECT_EQ(lastError().text, "User login失败，原因：用户名错误.");
  NPC_F_MPI_MON_CLT_SetMsgLanguage(c, 1);
  // The simulator never answers function 196960. The login then fails with code 6 and a text that
  // carries the wait's own result, -5.
  ASSERT_TRUE(srv->command(R"({"cmd": "reply", "func": 196960, "action": "never"})"));
  EXPECT_EQ(login(c, "alice", "secret"), 0);
  EXPECT_EQ(lastError().code, 6);
  EXPECT_EQ(lastError().text, "User login call fail, [-5]Wait timeout.");

  // Each row maps a server result, in one language, to the return code and text: 33 gives 113, 13
  // gives 12 (the code of the argument checks), and an unlisted result such as 44 gives 9 with the
  // number written into the text.
  struct Row {
    int lang, result, code;
    const char* text;
  } rows[] = {
      {1, 33, 113, "Op failed because: Account has been used by other client login."},
      {1, 44, 9, "Op failed because: Other errors: 44."},
      {0, 44, 9, "Op失败，原因：系统错误: 44."},
      {0, 13, 12, "Op失败，原因：请求消息参数错误."},
  };
  for (const Row& r : rows) {
    char text[256];
    EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_GetRequFailText(r.lang, r.result, "Op", text, sizeof text), r.code);
    EXPECT_STREQ(text, r.text);
  }
}

TEST_F(AccountTest, TheAuthenticationServerQuerySendsTheUserToAnotherServer) {
  auto a = startSim();
  auto b = startSim({"--host", "127.0.0.2", "--port", std::to_string(a->port())});
  // The second instance shares the first one's port on another loopback address.
  NPC_H_MPI_MON_CLIENT c = connect(a->port());
  ASSERT_EQ(login(c, "bob", "pw"), 1) << lastError().text;
  EXPECT_TRUE(b->waitFor("LOGIN bob 0", 2000));
  EXPECT_EQ(a->count("LOGIN"), 0u);
}

// Each push function becomes an application message type: 197634 gives 2, 197635 gives 3, 197636
// gives 4, 197637 gives 5 and 197638 gives 6. The message body is checked and, where the push
// changes the tree or the rights, so is the client's state.
TEST_F(AccountTest, PushesBecomeApplicationMessages) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  // An 8-byte head and then NUL-terminated text; the test reads byte 0 of the head and the text at
  // offset 8.
  ASSERT_TRUE(srv->command(R"({"cmd": "push", "func": 197635, "body": "0102030405060708416c61726d00"})"));
  ASSERT_TRUE(nextMsg(c, 3, &m));
  EXPECT_EQ(m.ucBody[0], 1);
  EXPECT_STREQ(reinterpret_cast<char*>(m.ucBody + 8), "Alarm");
  ASSERT_TRUE(srv->command(R"({"cmd": "push", "func": 197635, "body": "01020304"})"));  // too short: dropped
  // An 8-byte zero head and then 1200 hex digits, that is 600 bytes of text. It arrives cut to 511
  // characters, and since the 4-byte push was dropped, this is the next type-3 message.
  ASSERT_TRUE(srv->command(R"({"cmd": "push", "func": 197635, "body": "0000000000000000)" + std::string(1200, '4') +
                           R"("})"));
  ASSERT_TRUE(nextMsg(c, 3, &m));
  EXPECT_EQ(strlen(reinterpret_cast<char*>(m.ucBody + 8)), 511u);

  // The node is copied from offset 4 of the body, and the tree takes it in: the folder now has
  // three children.
  ASSERT_TRUE(srv->command(R"({"cmd": "push_node", "func": 197636, "node": {"id": 9, "parent": 1, "type": 1, )"
                           R"("name": "gate", "dev_id": "QX0009", "vendor": 1009}})"));
  ASSERT_TRUE(nextMsg(c, 4, &m));
  NPC_S_MPI_MON_DEV_NODE n;
  memcpy(&n, m.ucBody + 4, sizeof n);
  EXPECT_EQ(n.dwNodeId, 9u);
  EXPECT_STREQ(n.sNodeName, "gate");
  EXPECT_EQ(children(c, 1).size(), 3u);

  // After message 5 both the root and the folder list nothing.
  ASSERT_TRUE(srv->command(R"({"cmd": "push", "func": 197637, "body": "01000000"})"));
  ASSERT_TRUE(nextMsg(c, 5, &m));
  EXPECT_TRUE(children(c, 0).empty());  // the root went with its subtree
  EXPECT_TRUE(children(c, 1).empty());

  // Bytes 0 and 4 of the body pass through, and global right 42, which was not in the user's list,
  // now checks as granted.
  ASSERT_TRUE(srv->command(R"({"cmd": "push", "func": 197638, "body": "3f01bf02000000020000002a05"})"));
  ASSERT_TRUE(nextMsg(c, 6, &m));
  EXPECT_EQ(m.ucBody[0], 1);
  EXPECT_EQ(m.ucBody[4], 2);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CheckGlobalPop(c, 42), 1);

  // The body passes through unchanged into message type 2.
  ASSERT_TRUE(srv->command(R"({"cmd": "push", "func": 197634, "body": "c0ffee"})"));
  ASSERT_TRUE(nextMsg(c, 2, &m));
  EXPECT_EQ(m.ucBody[0], 0xc0);
}

// Adding before any sign-in fails with 124. A successful add gives the device id the simulator
// made up. With the node step forced to fail (result 9), the call fails with the "Other errors."
// text, the simulator then sees a further request, and the tree keeps its three children.
TEST_F(AccountTest, NodeAddUndoesTheDeviceWhenTheNodeCannotBeMade) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  EXPECT_EQ(NPC_F_MPI_MON_CLT_AddDevNodeEx(c, 1, 1, "cam", 1009, 0, "DevIp=127.0.0.1", nullptr), 0);
  EXPECT_EQ(lastError().code, 124);
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  NPC_S_MPI_MON_DEV_NODE n;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_AddDevNodeEx(c, 1, 1, "cam", 1009, 0, "DevIp=127.0.0.1,DevPort=8000", &n), 1);
  EXPECT_STREQ(n.sDevId, "SIMDEV0001");
  EXPECT_EQ(children(c, 1).size(), 3u);
  ASSERT_TRUE(srv->command(R"({"cmd": "reply", "func": 197121, "result": 9})"));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_AddDevNodeEx(c, 1, 1, "cam2", 1009, 0, "DevIp=127.0.0.1,DevPort=8001", nullptr), 0);
  EXPECT_EQ(lastError().text, "Add node failed because: Other errors.");
  EXPECT_TRUE(srv->waitFor("REQ 30205 36", 2000));
  EXPECT_EQ(children(c, 1).size(), 3u);
  // Removing the first added node brings the folder back to its two children.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_DelDevNode(c, n.dwNodeId), 1);
  EXPECT_EQ(children(c, 1).size(), 2u);
}

// The second login with the same user and password is answered from the saved data. A background
// sign-in follows: message 9, a second LOGIN line on the simulator, then status 4 with a login
// number, and the tree read from the cache still holds two devices.
TEST_F(AccountTest, CachedSignInAnswersAtOnceAndTheBackgroundSignInFollows) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  ASSERT_EQ(login(c, "alice", "secret"), 1);  // same user and password: from the saved data
  // The cached sign-in has no login number until the background thread signed in.
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  ASSERT_TRUE(nextMsg(c, 9, &m, 8000));
  EXPECT_TRUE(srv->waitCount("LOGIN alice 0", 2, 5000));
  EXPECT_TRUE(korven_test::eventually([&] { return NPC_F_MPI_MON_CLT_GetLoginStatus(c) == 4 && loginNum(c) != 0; }));
  EXPECT_TRUE(log_.contains("Srv Monitor: Login Srv Success."));
  EXPECT_EQ(children(c, 1).size(), 2u);
}

// The first sign-in is real. After it, function 196960 answers result 4, so the cached second
// sign-in (login number 0, status 2) is followed by a background sign-in that the server refuses.
TEST_F(AccountTest, ARefusedBackgroundSignInQueuesMessage10OnceAndStops) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  ASSERT_TRUE(srv->command(R"({"cmd": "reply", "func": 196960, "result": 4})"));
  installFakeClock();
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  EXPECT_EQ(loginNum(c), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetLoginStatus(c), 2);
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  int relogins = 0;
  // Forty strides of 500 ms on the fake clock, with a 15 ms real pause for the thread, and the
  // queue drained each time. Message 10 has to come exactly once, with reason 2 in its first four
  // bytes.
  for (int i = 0; i < 40; ++i) {  // 20 s of the fake clock
    NPC_F_SYS_CLOCK_Advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    while (NPC_F_MPI_MON_CLT_GetPushMsg(c, &m, 0))
      if (m.iMsgType == 10) {
        ++relogins;
        int32_t reason;
        memcpy(&reason, m.ucBody, 4);
        EXPECT_EQ(reason, 2);
      }
  }
  EXPECT_EQ(relogins, 1);
  // After the refusal the saved password is empty, and the log holds the server's result 4.
  EXPECT_EQ(srv->count("REQ 30160"), 2u);
  NPC_S_MPI_MON_CLT_SAVE_CONFIG saved;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetSaveConfig(c, &saved), 1);
  EXPECT_EQ(saved.sUserPwd[0], 0);
  EXPECT_TRUE(log_.contains("Srv Monitor: Login Srv Fail, Failure Code: 4."));
}

// The bus seam of the adoption test: server state 2 and the second server's address.
struct BusSeam {
  static unsigned short port;
  static int state(NPC_H_NXTP_SYN) { return 2; }
  // Writes the loopback address, bounded by bufLen, and the stored port.
  static int getAuth(NPC_H_NXTP_SYN, char* buf, int bufLen, unsigned short* p) {
    snprintf(buf, static_cast<size_t>(bufLen), "127.0.0.1");
    *p = port;
    return 1;
  }
  static int waitLogin(NPC_H_NXTP_SYN, int) { return 1; }
};
unsigned short BusSeam::port = 0;

// Steps the fake clock in 500 ms strides (with a short real pause for the threads) until cond
// holds or the strides run out.
template <typename F>
bool stepUntil(F cond, int strides) {
  for (int i = 0; i < strides; ++i) {
    if (cond()) return true;
    NPC_F_SYS_CLOCK_Advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// The first server refuses new connections and closes the open one. The bus calls go in only after
// the disconnect is logged, so the thread's first attempts still aim at the first server. It then
// takes the bus address and signs in at the second server. SetBusCalls takes no client, so the
// calls are removed at the end.
TEST_F(AccountTest, AfterTheServerClosedTheThreadAdoptsTheBusAddressAndSignsInThere) {
  auto a = startSim();
  auto b = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(a->port());
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetLoginStatus(c), 4);
  installFakeClock();
  ASSERT_TRUE(a->command(R"({"cmd": "refuse", "on": true})"));
  ASSERT_TRUE(a->command(R"({"cmd": "close"})"));
  ASSERT_TRUE(stepUntil([&] { return log_.contains("Srv Monitor: Srv Disconnect."); }, 20));
  BusSeam::port = b->port();
  const NPC_S_MPI_MON_CLT_BUS_CALLS calls = {BusSeam::state, BusSeam::getAuth, BusSeam::waitLogin};
  NPC_F_MPI_MON_CLT_SetBusCalls(&calls);
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  ASSERT_TRUE(stepUntil([&] { return b->count("LOGIN alice 0") > 0; }, 80));
  EXPECT_TRUE(stepUntil([&] { return NPC_F_MPI_MON_CLT_GetLoginStatus(c) == 4; }, 20));
  EXPECT_TRUE(nextMsg(c, 9, &m, 2000));
  EXPECT_TRUE(log_.contains("Srv Monitor: Request Reconnect Srv."));
  EXPECT_TRUE(log_.contains("Srv Monitor: Connect Srv Success, Start Login Srv."));
  NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
}

// Three strides (1.5 s) after the network is marked down, the signed-in state still holds; within
// the next 5 s the disconnect is logged. Over the next 50 s at most one reconnect request is
// logged. Once the network is back, the test allows up to 60 s for a second LOGIN and status 4.
TEST_F(AccountTest, ANetworkDownForTwoSecondsEndsTheSignedInStateAndReconnectsAreSpacedBy60s) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  installFakeClock();
  NPC_F_MPI_MON_CLT_SetNetState(0, 0, 0);
  stepUntil([] { return false; }, 3);  // 1.5 s
  EXPECT_FALSE(log_.contains("Srv Monitor: Net State is Disconn."));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetLoginStatus(c), 4);
  ASSERT_TRUE(stepUntil([&] { return log_.contains("Srv Monitor: Net State is Disconn."); }, 10));
  // While the network is down, at most one reconnect request per 60 s (none without a local
  // address).
  stepUntil([] { return false; }, 100);  // 50 s
  EXPECT_LE(log_.count("Srv Monitor: Request Reconnect Srv."), 1);
  NPC_F_MPI_MON_CLT_SetNetState(1, 0, 0);
  EXPECT_TRUE(stepUntil([&] { return srv->count("LOGIN alice 0") >= 2 && NPC_F_MPI_MON_CLT_GetLoginStatus(c) == 4; },
                        120));
}

// A reconnect whose connection never comes up: the thread gives up waiting after 24 s and
// starts over from idle.
TEST_F(AccountTest, AReconnectThatNeverConnectsIsGivenUpAfter24s) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port());
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  installFakeClock();
  ASSERT_TRUE(srv->command(R"({"cmd": "refuse", "on": true})"));
  ASSERT_TRUE(srv->command(R"({"cmd": "close"})"));
  ASSERT_TRUE(stepUntil([&] { return log_.contains("Srv Monitor: Start Wait Conn Result."); }, 60));
  stepUntil([] { return false; }, 44);  // 22 s of waiting: not yet
  EXPECT_FALSE(log_.contains("Srv Monitor: TimeOut Connect Fail."));
  EXPECT_TRUE(stepUntil([&] { return log_.contains("Srv Monitor: TimeOut Connect Fail."); }, 10));
  EXPECT_NE(NPC_F_MPI_MON_CLT_GetLoginStatus(c), 4);
}

// The silent server answers nothing, so a sign-in fails by timeout and not by refusal: no message
// 10 is queued, and the login number stays 0. With answers back on, up to 160 strides (80 s) are
// allowed for a signed-in round.
TEST_F(AccountTest, ASilentServerKeepsTheThreadCyclingWithoutARefusal) {
  auto srv = startSim();
  NPC_H_MPI_MON_CLIENT c = connect(srv->port(), 2000);
  ASSERT_EQ(login(c, "alice", "secret"), 1);
  ASSERT_TRUE(srv->command(R"({"cmd": "silent", "on": true})"));
  installFakeClock();
  ASSERT_EQ(login(c, "alice", "secret"), 1);  // cached: state 2, the connection is up
  ASSERT_TRUE(stepUntil([&] { return log_.contains("Srv Monitor: Login Srv And DownLoad Dev Fail, Reconnect."); }, 40));
  ASSERT_TRUE(stepUntil([&] { return log_.count("Srv Monitor: Request Reconnect Srv.") > 0; }, 40));
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  while (NPC_F_MPI_MON_CLT_GetPushMsg(c, &m, 0)) EXPECT_NE(m.iMsgType, 10);
  EXPECT_EQ(loginNum(c), 0);
  // Back to normal: the next round signs in.
  ASSERT_TRUE(srv->command(R"({"cmd": "silent", "on": false})"));
  EXPECT_TRUE(stepUntil([&] { return NPC_F_MPI_MON_CLT_GetLoginStatus(c) == 4 && loginNum(c) != 0; }, 160));
}

// A local-mode client signs in with no account server. The device added with the device
// simulator's port can then be connected to and played.
TEST_F(AccountTest, LocalSignInListsADeviceThatThenPlaysFromTheDeviceSimulator) {
  korven_test::SimProcess dev("sim.qxsp_device",
                              {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 1);
  ASSERT_EQ(login(c, "local", "pw"), 1) << lastError().text;
  EXPECT_NE(loginNum(c), 0);
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(dev.port()) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
  NPC_S_MPI_MON_DEV_NODE n;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_AddDevNodeEx(c, 1, 0, "cam", 1009, 0, conn.c_str(), &n), 1) << lastError().text;
  // The local sign-in leaves the tree unloaded: the query downloads it from the local lists.
  const auto root = children(c, 0);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_STREQ(root[0].sNodeName, "cam");
  EXPECT_STREQ(root[0].sDevId, n.sDevId);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, n.sDevId), 1);

  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_CreateCamera(c, root[0].sDevId);
  ASSERT_NE(cam, nullptr) << lastError().text;
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(10000, nullptr, 0, 0), 0);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  int video = 0;
  // Up to 200 reads of at most 200 ms each, stopping after ten video frames. Every frame that
  // comes back is released, whatever its media type.
  for (int i = 0; i < 200 && video < 10; ++i) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(200);
    if (!f) continue;
    if (f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) ++video;
    cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  }
  EXPECT_GE(video, 10);
  // Stop, disconnect and destroy run in that order, before the device simulator goes out of scope.
  cam->NPC_F_MPI_MON_Camera_Stop(5000);
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
}

// A local client's list download writes both per-user cache files through the file service, as
// a remote one does, named with the user id that the local sign-in took; the Python reader reads
// them back as the tree and the parameter list. Before any sign-in there is no user to name the
// files after: that download still succeeds and writes none.
TEST_F(AccountTest, LocalListDownloadWritesBothPerUserCacheFiles) {
  ScratchDir data;
  serveFolder(data.path);
  // Home (folder 1) with three devices below it: 256 and 768 direct, 512 a cloud device.
  put("npc_mpi_mon_v4_local_dev_list.dat", korven_client_test::vector("v4old_dev.dat"));
  put("npc_mpi_mon_v4_local_node_list.dat", korven_client_test::vector("v4old_node.dat"));
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 1);

  // Before any sign-in, the root query still succeeds with the one folder, but no cache file named
  // with an empty user part is written.
  ASSERT_EQ(children(c, 0).size(), 1u) << lastError().text;
  for (const char* name : {"npc_mpi_mon_v5_user_node_.dat", "npc_mpi_mon_v5_dev_param_.dat"})
    EXPECT_EQ(writes(name), 0) << name;

  ASSERT_EQ(login(c, "ana", "pw"), 1) << lastError().text;
  ASSERT_EQ(children(c, 1).size(), 3u) << lastError().text;  // the sign-in left the tree to download
  struct Case {
    const char* kind;
    const char* file;
    std::vector<const char*> want;
  };
  const Case cases[] = {
      {"user_node", "npc_mpi_mon_v5_user_node_ana.dat",
       {"{\"dev\": \"\", \"id\": 1, \"name\": \"Home\", \"parent\": 0, \"state\": 1, \"type\": 0",
        "{\"dev\": \"256\", \"id\": 2, \"name\": \"Camera 1\", \"parent\": 1, \"state\": 1, \"type\": 1, \"vendor\": 1009}",
        "{\"dev\": \"512\", \"id\": 3, \"name\": \"Camera 2\", \"parent\": 1, \"state\": 1, \"type\": 1, \"vendor\": 1009}",
        "{\"dev\": \"768\", \"id\": 4, \"name\": \"Camera 3\", \"parent\": 1"}},
      {"dev_param", "npc_mpi_mon_v5_dev_param_ana.dat",
       {"\"dev\": \"256\", \"mode\": 0", "\"dev\": \"512\", \"mode\": 2", "\"dev\": \"768\", \"mode\": 0",
        "DevId=QX000001"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    // Each cache file is written once, and the test finds each wanted entry in the Python reader's
    // output.
    EXPECT_EQ(writes(k.file), 1);
    int rc = -1;
    const std::string out = korven_client_test::checkFiles({k.kind, data.path + "/" + k.file}, &rc);
    EXPECT_EQ(rc, 0) << out;
    for (const char* want : k.want) EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  // The files are the ones a cached load reads.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_LocalDeviceList(c), 1);
  EXPECT_EQ(children(c, 1).size(), 3u);
}

TEST(AccountPwdEnc, EncryptionsRefuseWhatTheirOutputCannotHold) {
  char field[256];
  // Worked lengths: 189 bytes give 189 / 3 * 4 = 252 characters, which fit 256 with the NUL. 190
  // bytes would give 64 * 4 = 256 characters plus the NUL, so that call is refused and the field
  // is left empty.
  EXPECT_EQ(NPC_F_MPI_MON_PWDENC_PwdEncrypt(std::string(189, 'a').c_str(), field, sizeof field), 1);
  EXPECT_EQ(strlen(field), 252u);
  EXPECT_EQ(NPC_F_MPI_MON_PWDENC_PwdEncrypt(std::string(190, 'a').c_str(), field, sizeof field), 0);
  EXPECT_EQ(field[0], 0);
  char big[400], token[200], pwd[100];
  const std::string tok(190, 't'), pw(63, 'p');
  ASSERT_EQ(NPC_F_MPI_MON_PWDENC_Encrypt(tok.c_str(), pw.c_str(), big, sizeof big), 1);  // 255 characters
  // A 64-character password is refused. The encryption is then done again, so that big holds the
  // valid 255-character text before it is decrypted.
  EXPECT_EQ(NPC_F_MPI_MON_PWDENC_Encrypt(tok.c_str(), (pw + "p").c_str(), big + 0, sizeof big), 0);
  ASSERT_EQ(NPC_F_MPI_MON_PWDENC_Encrypt(tok.c_str(), pw.c_str(), big, sizeof big), 1);
  ASSERT_EQ(NPC_F_MPI_MON_PWDENC_Decryption(big, static_cast<int>(strlen(big)), token, sizeof token, pwd, sizeof pwd), 1);
  EXPECT_EQ(token, tok);
  EXPECT_EQ(pwd, pw);
  // A single text with no separator encrypts, but it cannot be split into a token and a password,
  // so that decryption fails.
  ASSERT_EQ(NPC_F_MPI_MON_PWDENC_PwdEncrypt("no separator", field, sizeof field), 1);
  EXPECT_EQ(NPC_F_MPI_MON_PWDENC_Decryption(field, static_cast<int>(strlen(field)), token, sizeof token, pwd, sizeof pwd),
            0);
}

// The password encryption equals Base64(ARCFOUR(account_pwd_key, text)) as the JDK computes it.
TEST(AccountPwdEnc, MatchesJdkArcfourWithTheAccountKey) {
  ScratchDir dir;
  const std::vector<std::string> texts = {"a", "secret", "tok\r\npw", std::string(189, 'x'), "\xe5\xaf\x86\xe7\xa0\x81"};
  {
    std::ofstream f(dir.path + "/bodies", std::ios::binary);
    for (const auto& t : texts) {
      const uint32_t n = static_cast<uint32_t>(t.size());
      // A four-byte little-endian length with only the low two bytes set, which is enough for
      // these texts (189 gives 189, 0, 0, 0).
      const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), 0, 0};
      f.write(reinterpret_cast<const char*>(len), 4);
      f.write(t.data(), static_cast<long>(t.size()));
    }
  }
  const std::string src = korven_test::sourceDir();
  // Under sh -c, the first argument after the script becomes $0, so $0 to $3 are the Java source,
  // the key file, the bodies file and the output file, followed by the key name.
  const korven_test::ProgramResult r = korven_test::runProgram(
      "/bin/sh", {"-c", "exec java \"$0\" \"$1\" \"$2\" \"$3\" account_pwd_key", src + "/tests/data/net/Arcfour.java",
                  src + "/net/keys/packet_keys.txt", dir.path + "/bodies", dir.path + "/out"});
  std::ifstream res(dir.path + "/out");
  // With no output file, the reference never ran, and the message shows what the program printed.
  ASSERT_TRUE(res.good()) << "the JDK reference did not run: " << r.out << r.err;
  std::string line;
  size_t i = 0;
  for (; std::getline(res, line); ++i) {
    // A line past the last text fails at once. The count check after the loop makes sure that
    // every text got a line.
    ASSERT_LT(i, texts.size());
    char out[256];
    ASSERT_EQ(NPC_F_MPI_MON_PWDENC_PwdEncrypt(texts[i].c_str(), out, sizeof out), 1);
    EXPECT_EQ(line, out);
    char back[256];
    ASSERT_EQ(NPC_F_MPI_MON_PWDENC_PwdDecryption(line.c_str(), static_cast<int>(line.size()), back, sizeof back), 1);
    EXPECT_EQ(texts[i], back);
  }
  EXPECT_EQ(i, texts.size());
}

}  // namespace
