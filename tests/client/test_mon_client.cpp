// The client environment, the monitor client and the camera factory, with the file-service loop
// playing the application: keeping one client, creation failures, settings and their clamps,
// the configuration record (wrong size, wrong version, another server, notice 338), the worker's
// bus events (257 through a server order link of the test's own, 337), the connection to the
// account server in local and server mode (the service-packet fixture as the account server,
// the bus seam for the authentication address), vendor ids and translation, every builder's
// camera id and success line, the direct-camera placeholder, and the faults mended: the
// environment outliving its client, the play time-out of a client that never connected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "camera/nspb_camera.h"
#include "camera/nxtp_camera.h"
#include "client/camera_factory.h"
#include "client/mnld_user.h"
#include "client/mon_client.h"
#include "client/mon_client_data.h"
#include "client_fixture.h"
#include "engine/nxtp_mc.h"
#include "live_vectors.h"
#include "runtime/last_error.h"
#include "runtime/log.h"
#include "sim_process.h"

namespace {

using korven_client_test::FileServiceTest;
using korven_test::eventually;

// Exercises the monitor client's C API under gtest: FileServiceTest supplies the file-service
// loop, a captured log (log_) and per-file write counters, and kCfg names the configuration file
// whose writes those counters track. Seam swaps the client's bus calls and server order link for
// static functions whose behaviour each test sets through atomics, so a test can choose when the
// authentication address appears, what state the server link reports and whether the login wait
// ends. MonClientTest installs and removes these hooks around each test. Tests that need a live
// peer start a simulator process on port 0 and use the port it reports.
const char* const kCfg = NPC_D_MPI_MON_MNLD_CONFIG_FILE;

// The library's last error, copied out so that checks on code and text can each call lastError()
// afresh.
struct LastError {
  int code;
  std::string text;
};
// Reads into a zeroed 512-byte buffer, so the text is empty if nothing is written. Tests call this
// twice in a row and expect the same pair both times, so reading must not clear the stored error.
LastError lastError() {
  char buf[512] = "";
  int code = 0;
  NPC_F_ERROR_LEI_GetLastErrorInfo(&code, buf, sizeof buf);
  return {code, buf};
}

// The bus seam of one test: an authentication address after a number of questions, a server
// connection state, and the server order link that answers order 257 with "off line".
struct Seam {
  // Counts calls of getAuth, counting from 1. installSeam resets it so each test can check exactly
  // how many times the client asked.
  static std::atomic<int> askCount;
  static std::atomic<int> answerOnTry;  // 0: never
  // The value that state() hands the client as the bus's server connection state. StateQuery
  // starts it at 0 and raises it to 2 to let the worker send its query.
  static std::atomic<int> srvState;
  static unsigned short authPort;
  // Increments before comparing, so the first call sees n = 1. With answerOnTry 3, calls 1 and 2
  // return 0 and call 3 writes the address and port and returns 1; a test then expects askCount to
  // stay at 3, showing the client stops asking once it has an answer.
  static int getAuth(NPC_H_NXTP_SYN, char* buf, int bufLen, unsigned short* port) {
    const int n = ++askCount;
    if (answerOnTry == 0 || n < answerOnTry) return 0;
    snprintf(buf, static_cast<size_t>(bufLen), "127.0.0.1");
    *port = authPort;
    return 1;
  }
  static int state(NPC_H_NXTP_SYN) { return srvState.load(); }
  // The login wait, shortened: the real one with a tenth of the time-out.
  static std::atomic<int> waitAsked;
  // Records the time-out the client asked for, then runs the real wait with that value divided by
  // 100: a 20000 ms request waits 200 ms, and tests compare waitAsked with 20000.
  static int waitLogin(NPC_H_NXTP_SYN bus, int timeoutMs) {
    waitAsked = timeoutMs;
    return NPC_F_NXTP_SYN_WaitLoginServerState(bus, timeoutMs / 100);
  }
  // A bus whose server login has ended (these clients have no UST server to log in to).
  static int loginDone(NPC_H_NXTP_SYN, int) { return 1; }
  // Fills only the third slot, the login wait (the same order as installSeam's {state, getAuth,
  // waitLogin}), and leaves the other two null. Camera builders that wait for the login then get 1
  // at once.
  static void installLoginDone() {
    const NPC_S_MPI_MON_CLT_BUS_CALLS calls = {nullptr, nullptr, &Seam::loginDone};
    NPC_F_MPI_MON_CLT_SetBusCalls(&calls);
  }
  static std::atomic<int> ordersSeen;
  // Send function of the server order link. Anything that does not parse as an order, or is not
  // the device-state query, returns 0. For the query, the body is copied and walked in 36-byte
  // records after an 8-byte head, and 4 bytes at offset 32 of each record are zeroed. An 80-byte
  // body, for example, holds records at 8 and 44, so bytes 40..43 and 76..79 become zero. The
  // answer, with result 0, is then pushed up the bus as if the server had replied.
  static int sendOrder(void*, NPC_H_NXTP_MC bus, const unsigned char* msg, int len) {
    ++ordersSeen;
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v) || v.tHead.iMsgId != ORDER_SRV_QUERY_DEV_STATE) return 0;
    // Every device is reported off line.
    std::vector<uint8_t> body(v.pBody, v.pBody + v.tHead.iBodyLen);
    for (size_t off = 8; off + 36 <= body.size(); off += 36) memset(&body[off + 32], 0, 4);
    std::vector<uint8_t> ans;
    NPC_F_PVM_MSG_BuildOrderResp(&ans, msg, len, 0, body.data(), body.size());
    NPC_F_NXTP_MC_SendDataToUpApp(bus, ans.data(), static_cast<int>(ans.size()));
    return 1;
  }
};
// Static data members declared in the struct need one definition outside it. All start at zero;
// tests reset what they rely on (ordersSeen, waitAsked) before use.
std::atomic<int> Seam::askCount{0};
std::atomic<int> Seam::answerOnTry{0};
std::atomic<int> Seam::srvState{0};
unsigned short Seam::authPort = 0;
std::atomic<int> Seam::ordersSeen{0};
std::atomic<int> Seam::waitAsked{0};

// Adds seam installation, client creation and config-record helpers on top of the file-service
// fixture.
class MonClientTest : public FileServiceTest {
 protected:
  // A 1 ms delay between questions to the bus for the authentication address keeps loops such as
  // the 100 asks of ServerModeFails short. TearDown sets it back to 0.
  void SetUp() override {
    FileServiceTest::SetUp();
    NPC_F_MPI_MON_CLT_SetAuthAddrRetryMs(1);
  }
  // The environment is taken down first, so any client a test left is destroyed while its seams
  // are still in place. The bus calls and order link are cleared afterwards so they do not carry
  // over into the next test.
  void TearDown() override {
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
    NPC_F_MPI_MON_CLT_SetBusSrvOrderLink(nullptr);
    NPC_F_MPI_MON_CLT_SetAuthAddrRetryMs(0);
    FileServiceTest::TearDown();
  }
  // Resets only askCount. waitAsked and ordersSeen are reset by the tests that read them.
  void installSeam(int answerOnTry, int srvState = 0) {
    Seam::askCount = 0;
    Seam::answerOnTry = answerOnTry;
    Seam::srvState = srvState;
    const NPC_S_MPI_MON_CLT_BUS_CALLS calls = {Seam::state, Seam::getAuth, Seam::waitLogin};
    NPC_F_MPI_MON_CLT_SetBusCalls(&calls);
  }
  // Log level 0 keeps log lines out of GetLogData (see the log test). EXPECT is used rather than
  // ASSERT because gtest's ASSERT cannot return a value; callers check the handle again with
  // ASSERT_NE.
  NPC_H_MPI_MON_CLIENT localClient() {
    EXPECT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
    NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // A record as the file would hold it.
  NPC_S_MPI_MON_CLT_SAVE_CONFIG record(const char* srv, unsigned short port, uint32_t version = 258) {
    // Zeroed first, so every field not set below is zero or an empty string. The config-file test
    // compares against exactly those values when a record is refused. Version 258 is the one
    // accepted; 257 is refused.
    NPC_S_MPI_MON_CLT_SAVE_CONFIG r;
    memset(&r, 0, sizeof r);
    r.dwVersion = version;
    snprintf(r.sSrvAddr, sizeof r.sSrvAddr, "%s", srv);
    r.usSrvPort = port;
    snprintf(r.sP2pSrvAddr, sizeof r.sP2pSrvAddr, "10.1.2.3");
    r.usP2pSrvPort = 6000;
    snprintf(r.sAuthSrvAddr, sizeof r.sAuthSrvAddr, "10.1.2.4");
    r.usAuthSrvPort = 6001;
    snprintf(r.sClientId, sizeof r.sClientId, "client-7");
    r.iBusValue[0] = 11;
    r.iBusValue[1] = 22;
    snprintf(r.sUserId, sizeof r.sUserId, "user");
    return r;
  }
  // EXPECT rather than ASSERT because a value is returned; if the read fails, r is returned
  // unfilled and the caller's comparisons fail.
  NPC_S_MPI_MON_CLT_SAVE_CONFIG saved(NPC_H_MPI_MON_CLIENT c) {
    NPC_S_MPI_MON_CLT_SAVE_CONFIG r;
    EXPECT_EQ(NPC_F_MPI_MON_CLT_GetSaveConfig(c, &r), 1);
    return r;
  }
};

// --- Environment and keeping one client ----------------------------------------------------------------

TEST_F(MonClientTest, WithoutEnvironmentNothingIsCreated) {
  // Before InitClientEnv, every entry point refuses: StartClient returns 0, CreateClient returns
  // null with code 1, and SetEncrypt returns 0 and logs.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, 1, 0, 1), nullptr);
  EXPECT_EQ(lastError().code, 1);
  EXPECT_EQ(lastError().text, "Client env not init");
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetEncrypt(2), 0);
  EXPECT_TRUE(log_.contains("Set Encrypt Fail! pClientEnvData is NULL"));
  // Both arguments may be null. Once the environment exists, a null server address becomes the
  // creation error.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientEnv(nullptr, nullptr), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CreateClient(nullptr, 9000, 1, 0, 1), nullptr);
  EXPECT_EQ(lastError().text, "Srv addr is null");
  EXPECT_STREQ(NPC_F_MPI_MON_CLT_VERSION(), "2.8.3");
}

TEST_F(MonClientTest, LogReceptionNetStateAndEncryptType) {
  // Level 1 routes log lines to the queue read by GetLogData.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(1), 1);
  NPC_F_LOG_SR_WriteLog("a line for the application", 2);
  int level = 0;
  char text[16];
  // The text buffer holds 16 bytes, so the 26-character line comes back as its first 15 characters
  // plus the terminating NUL.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetLogData(sizeof text, &level, text, 1000), 1);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(strlen(text), sizeof text - 1);  // cut to len - 1
  // Switched off by a later call: nothing more arrives.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_F_LOG_SR_WriteLog("not for the application", 2);
  // Nothing was queued after delivery was switched off, so a 50 ms wait returns 0.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetLogData(sizeof text, &level, text, 50), 0);

  NPC_F_MPI_MON_CLT_SetNetState(1, 0, 0);  // unchanged: ignored
  EXPECT_FALSE(log_.contains("Network Connect."));
  // Going from connected to 0 is a change and is logged. The test only checks the state, not the
  // other two arguments.
  NPC_F_MPI_MON_CLT_SetNetState(0, 30, 20);
  EXPECT_TRUE(log_.contains("Network Disconnect."));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetNetState(), 0);

  // Without a current client the type is only stored (result 1).
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetEncrypt(2), 1);
  EXPECT_TRUE(log_.contains("Set Encrypt type [2]"));
  // The type stored while no client existed is applied to the new client's bus. It is reached
  // through the client's synchronous bus handle and then its message-channel handle.
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, 1, 0, 1);
  ASSERT_NE(c, nullptr);
  NPC_S_NXTP_SETTINGS bs;
  ASSERT_EQ(NPC_F_NXTP_MC_GetSettings(NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c)), &bs), 1);
  EXPECT_EQ(bs.iEncryptType, 2);
}

TEST_F(MonClientTest, StartClientKeepsTheFirstAndCreateClientReplacesOnlyForAnotherServer) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 1);
  NPC_H_MPI_MON_CLIENT first = NPC_F_MPI_MON_CLT_GetCurrentClient();
  ASSERT_NE(first, nullptr);
  // Unlike CreateClient, a second StartClient for another server still returns 1 and keeps the
  // first client.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.2", 9001), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), first);
  EXPECT_TRUE(log_.contains("[Video Surveillance mode]!"));
  EXPECT_TRUE(log_.contains("4.1.2.0"));

  // Same server: the same handle, only the save mode changes.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, 1, 0, 1), first);
  NPC_S_MPI_MON_CLT_SETTINGS s;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetSettings(first, &s), 1);
  EXPECT_EQ(s.iSaveMode, 1);
  // Another server: a new client, the old one destroyed.
  log_.clear();
  // Port 9001 differs from the current client's 9000, so the current client is replaced and the
  // delete and create lines are logged.
  NPC_H_MPI_MON_CLIENT second = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9001, 1, 1, 5);
  ASSERT_NE(second, nullptr);
  // (The allocator may hand the old address out again: the new client is told by its server.)
  EXPECT_EQ(saved(second).usSrvPort, 9001);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), second);
  EXPECT_TRUE(log_.contains("Delete Monitor Client!"));
  EXPECT_TRUE(log_.contains("Create Monitor Client!"));
  EXPECT_TRUE(log_.contains("[Building intercom mode]!"));
  EXPECT_EQ(second->dwTransVersion, 1u);

  // With the specified-server flag any address keeps the current client.
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  // Address, port and save mode all differ here, yet the handle is unchanged because the flag is
  // set.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_CreateClient("127.0.0.9", 1234, 0, 0, 1), second);
  // StopClient leaves no current client.
  NPC_F_MPI_MON_CLT_StopClient();
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), nullptr);
}

TEST_F(MonClientTest, CreationRefusesABadAddressOrPort) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  const std::string longAddr(128, 'a');
  struct Case {
    std::string addr;
    unsigned short port;
  } cases[] = {{"127.0.0.1", 0}, {longAddr, 9000}};
  for (const Case& c : cases) {
    EXPECT_EQ(NPC_F_MPI_MON_CLT_CreateClient(c.addr.c_str(), c.port, 1, 0, 1), nullptr) << c.addr.size();
    EXPECT_EQ(lastError().code, 1);
    EXPECT_EQ(lastError().text, "Create Monitor Client Fail, Reason: Param Error.");
  }
  // The log line carries the error code in brackets before the text, the same form
  // StartSearchDevEx's check uses.
  EXPECT_TRUE(log_.contains("[1]Create Monitor Client Fail, Reason: Param Error."));
  // 127 characters are accepted.
  EXPECT_NE(NPC_F_MPI_MON_CLT_CreateClient(std::string(127, 'a').c_str(), 9000, 1, 0, 1), nullptr);
}

// --- Settings -----------------------------------------------------------------------------------------

TEST_F(MonClientTest, SettingsStartAsSpecifiedAndAreClamped) {
  // Settings right after creation in local mode, before any connection.
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  NPC_S_MPI_MON_CLT_SETTINGS s;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetSettings(c, &s), 1);
  EXPECT_EQ(s.iMsgLanguage, 1);
  EXPECT_EQ(s.iWaitRespTimeout, 15000);
  EXPECT_EQ(s.iWaitMediaStreamTimeout, 15);
  EXPECT_EQ(s.iCheckDevStateInterval, 30);
  // A client that never connected still gives its cameras a usable call time-out.
  EXPECT_EQ(s.iPlayTimeout, 15000);
  EXPECT_EQ(s.iConnState, 0);

  struct Case {
    void (*set)(NPC_H_MPI_MON_CLIENT, int);
    int value;
    // A pointer to a settings member, so one loop can check a different field for each setter.
    int NPC_S_MPI_MON_CLT_SETTINGS::*field;
    int expect;
  } cases[] = {
      {NPC_F_MPI_MON_CLT_SetWaitRespTimeout, 0, &NPC_S_MPI_MON_CLT_SETTINGS::iWaitRespTimeout, 20000},
      {NPC_F_MPI_MON_CLT_SetWaitRespTimeout, 700, &NPC_S_MPI_MON_CLT_SETTINGS::iWaitRespTimeout, 700},
      {NPC_F_MPI_MON_CLT_SetWaitMediaStreamTimeout, -5, &NPC_S_MPI_MON_CLT_SETTINGS::iWaitMediaStreamTimeout, 10000},
      {NPC_F_MPI_MON_RTS_SetWaitMediaStreamTimeout, 42, &NPC_S_MPI_MON_CLT_SETTINGS::iWaitMediaStreamTimeout, 42},
      {NPC_F_MPI_MON_RTS_SetPlayTimeout, 4, &NPC_S_MPI_MON_CLT_SETTINGS::iPlayTimeout, 15000},
      {NPC_F_MPI_MON_RTS_SetPlayTimeout, 3600, &NPC_S_MPI_MON_CLT_SETTINGS::iPlayTimeout, 3600000},
      {NPC_F_MPI_MON_RTS_SetPlayTimeout, 3601, &NPC_S_MPI_MON_CLT_SETTINGS::iPlayTimeout, 15000},
      {NPC_F_MPI_MON_CLT_SetMsgLanguage, 0, &NPC_S_MPI_MON_CLT_SETTINGS::iMsgLanguage, 0},
  };
  for (const Case& k : cases) {
    k.set(c, k.value);
    ASSERT_EQ(NPC_F_MPI_MON_CLT_GetSettings(c, &s), 1);
    EXPECT_EQ(s.*k.field, k.expect) << k.value;
  }
  // The interval setter reports whether it took the value. 3601 and 4 are refused, 5 is taken, and
  // a later refusal leaves 5 in place.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(c, 3601), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(c, 4), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(c, 5), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(c, 3601), 0);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetSettings(c, &s), 1);
  EXPECT_EQ(s.iCheckDevStateInterval, 5);

  // Null handles: stores do nothing, forwarding setters log and return 0.
  NPC_F_MPI_MON_CLT_SetWaitRespTimeout(nullptr, 5);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_SetIfUdpTransConn(nullptr, 1), 0);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_CLT_SetIfUdpTransConn in_hMonClient error."));
  // A null client here reports its own text, "UST Disconnect.", as the last error.
  EXPECT_EQ(NPC_F_MPI_MON_RTS_SendTransDataToDevice(nullptr, "x", 0, nullptr, 0, nullptr, nullptr, 10), 0);
  EXPECT_EQ(lastError().text, "UST Disconnect.");
  // A local client that never connected reports state 3 from GetClientState, while its settings
  // still show iConnState 0.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetClientState(c), 3);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetClientState(nullptr), 0);
}

TEST_F(MonClientTest, PlayTimeoutEntryIsTakenOnlyInRange) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  struct Case {
    int value;
    int expect;
  } cases[] = {{150, 15000}, {200, 200}, {3600000, 3600000}, {3600001, 15000}};
  for (const Case& k : cases) {
    NPC_S_MPI_MON_CLIENT_CONFIG_DATA e;
    memset(&e, 0, sizeof e);
    e.iKey = 50;
    e.iIntValue = k.value;
    // Each call passes one entry. Four calls still leave a table of one entry, so a call replaces
    // the table rather than adding to it.
    ASSERT_EQ(NPC_F_MPI_MON_CLT_SetClientConfigTable(c, &e, 1), 1);
    NPC_S_MPI_MON_CLT_SETTINGS s;
    NPC_F_MPI_MON_CLT_GetSettings(c, &s);
    EXPECT_EQ(s.iPlayTimeout, k.expect) << k.value;
  }
  int count = 0;
  NPC_S_MPI_MON_CLIENT_CONFIG_DATA* items = nullptr;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetClientConfigTable(c, &count, &items), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(items[0].iKey, 50);
  // The table handed out must be given back through the library's release call.
  NPC_F_MPI_MON_CLT_ReleaseClientConfigTable(items);
  // A connection resets the table and the play time-out.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetClientConfigTable(c, &count, &items), 1);
  EXPECT_EQ(count, 0);
}

// --- The configuration record ------------------------------------------------------------------------------

TEST_F(MonClientTest, ConfigurationFileIsTakenOnlyWhenItFitsThisServer) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  struct Case {
    const char* name;
    std::function<void()> write;
    bool taken;
    bool readFail;
  };
  // 1000 bytes cannot be a whole record, so this writer produces a file of the wrong size.
  const std::vector<uint8_t> shortData(1000, 1);
  // readFail marks files refused as unreadable (wrong size or version), which log "Read Config
  // File Fail!". "other server" and "other address" read cleanly but belong to another server, so
  // nothing is taken and nothing is logged.
  Case cases[] = {
      {"fits", [&] { auto r = record("127.0.0.1", 9000); NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r); }, true, false},
      {"wrong size",
       [&] { NPC_F_MPI_MON_MNLD_DM_WriteFileData(kCfg, 257, 1, shortData.data(), static_cast<int>(shortData.size())); },
       false, true},
      {"wrong version", [&] { auto r = record("127.0.0.1", 9000, 257); NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r); }, false,
       true},
      {"other server", [&] { auto r = record("127.0.0.1", 9001); NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r); }, false,
       false},
      {"other address", [&] { auto r = record("127.0.0.2", 9000); NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r); }, false,
       false},
  };
  // Each case writes the file, clears the log so that only this start's lines count, starts a
  // client that reads the file, and stops it, so the next StartClient creates a new client that
  // reads again.
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.write();
    log_.clear();
    ASSERT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 1);
    NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_GetCurrentClient();
    const NPC_S_MPI_MON_CLT_SAVE_CONFIG r = saved(c);
    EXPECT_EQ(log_.contains("Read Config File Fail!"), k.readFail);
    // Address and port always come from the StartClient arguments, never from the file.
    EXPECT_STREQ(r.sSrvAddr, "127.0.0.1");
    EXPECT_EQ(r.usSrvPort, 9000);
    EXPECT_STREQ(r.sP2pSrvAddr, k.taken ? "10.1.2.3" : "");
    EXPECT_STREQ(r.sAuthSrvAddr, k.taken ? "10.1.2.4" : "");
    EXPECT_STREQ(r.sClientId, k.taken ? "client-7" : "");
    EXPECT_EQ(r.iBusValue[1], k.taken ? 22 : 0);
    EXPECT_STREQ(r.sUserId, k.taken ? "user" : "");
    NPC_F_MPI_MON_CLT_StopClient();
  }
}

TEST_F(MonClientTest, WithoutFileServiceCreationStillSucceeds) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  // The loop never answers, so the read fails, but creation still returns 1 and only logs the
  // failure.
  fault(NPC_D_MPI_MON_MNLD_LOOP_NO_ANSWER);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 1);
  EXPECT_TRUE(log_.contains("Read Config File Fail!"));
}

TEST_F(MonClientTest, SpecifiedServerSkipsTheFileAndServesAsBothServers) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  auto r = record("127.0.0.1", 9000);
  NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r);
  // An unchanged order count after StartClient shows the specified-server flag keeps the client
  // from asking the loop for the file at all.
  const int orders = NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(loop_);
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 1);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(loop_), orders);
  const NPC_S_MPI_MON_CLT_SAVE_CONFIG s = saved(NPC_F_MPI_MON_CLT_GetCurrentClient());
  EXPECT_STREQ(s.sP2pSrvAddr, "127.0.0.1");
  EXPECT_EQ(s.usP2pSrvPort, 9000);
  EXPECT_STREQ(s.sAuthSrvAddr, "127.0.0.1");
  EXPECT_EQ(s.usAuthSrvPort, 9000);
}

TEST_F(MonClientTest, NoticeOf338IsSavedAndWrittenWith337And257UpdatingStates) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  NPC_H_NXTP_MC bus = NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c));
  ASSERT_NE(bus, nullptr);

  // After the memset, every string field is all 'x' with no NUL; only the ports and the two bus
  // values are set.
  NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY info;
  memset(&info, 'x', sizeof info);  // texts without a NUL must be cut to their fields
  info.usP2pSrvPort = 7001;
  info.usAuthSrvPort = 7002;
  info.iBusValue1 = 5;
  info.iBusValue2 = 6;
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildConnSrvInfoNotify(&msg, info), 1);
  // Write count taken before the event. The notice is handled by the client's worker, so the test
  // waits for a later write rather than reading at once.
  const int writes = this->writes(kCfg);
  NPC_F_NXTP_MC_PVM_EventCallback(bus, 1, 0, msg.data(), static_cast<int>(msg.size()));
  ASSERT_TRUE(eventually([&] { return this->writes(kCfg) > writes; }));
  NPC_S_MPI_MON_CLT_SAVE_CONFIG r;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(&r), 1);
  EXPECT_EQ(r.dwVersion, 258u);
  // The copies keep 16, 16 and 31 characters of 'x', so each string is cut to its destination
  // field with room for the NUL.
  EXPECT_EQ(std::string(r.sP2pSrvAddr), std::string(16, 'x'));
  EXPECT_EQ(r.usP2pSrvPort, 7001);
  EXPECT_EQ(std::string(r.sAuthSrvAddr), std::string(16, 'x'));
  EXPECT_EQ(r.usAuthSrvPort, 7002);
  EXPECT_EQ(std::string(r.sClientId), std::string(31, 'x'));
  EXPECT_EQ(r.iBusValue[0], 5);
  EXPECT_EQ(r.iBusValue[1], 6);
  // The record keeps the client's own server address and version 258; only the notice's fields
  // change.
  EXPECT_STREQ(r.sSrvAddr, "127.0.0.1");

  // 337 sets one device's state; an unknown order is logged.
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM devs[2];
  memset(devs, 0, sizeof devs);
  snprintf(devs[0].sDevId, sizeof devs[0].sDevId, "cloud-1");
  devs[0].iConnMode = 2;
  snprintf(devs[1].sDevId, sizeof devs[1].sDevId, "cloud-2");
  devs[1].iConnMode = 2;
  // Both devices use connect mode 2 and read as state 1 until told otherwise; cloud-2 shows this
  // by staying 1.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_SetDevParamList(c, devs, 2), 1);
  ASSERT_EQ(NPC_F_PVM_MSG_BuildDevStateNotify(&msg, "cloud-1", 0), 1);
  NPC_F_NXTP_MC_PVM_EventCallback(bus, 1, 0, msg.data(), static_cast<int>(msg.size()));
  EXPECT_TRUE(eventually([&] { return NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-1") == 0; }));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-2"), 1);
  // Order 999 is not one the worker knows. Its handling runs on the worker, so the test waits up
  // to 5 s for the log line.
  ASSERT_EQ(NPC_F_PVM_MSG_BuildEventNotify(&msg, 999, 0, "abcd", 4), 1);
  NPC_F_NXTP_MC_PVM_EventCallback(bus, 1, 0, msg.data(), static_cast<int>(msg.size()));
  EXPECT_TRUE(log_.waitFor("NPC_F_MPI_MON_CLT_PR_DoNxtpEventQueue iMsgId error.", 5000));
}

TEST_F(MonClientTest, StateQueryGoesThroughTheServerLinkOnceTheBusIsConnected) {
  // The seam reports the server as not connected and never gives an authentication address. The
  // order link is installed before the client is created.
  installSeam(0, 0);
  Seam::ordersSeen = 0;
  const NPC_S_NXTP_SRV_ORDER_LINK link = {Seam::sendOrder, nullptr};
  NPC_F_MPI_MON_CLT_SetBusSrvOrderLink(&link);
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM devs[2];
  memset(devs, 0, sizeof devs);
  snprintf(devs[0].sDevId, sizeof devs[0].sDevId, "cloud-1");
  devs[0].iConnMode = 2;
  snprintf(devs[1].sDevId, sizeof devs[1].sDevId, "direct-1");
  devs[1].iConnMode = 0;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_SetDevParamList(c, devs, 2), 1);
  // Not connected: no query.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(Seam::ordersSeen.load(), 0);
  Seam::srvState = 2;
  // Once state 2 is reported, the worker sends one query through Seam::sendOrder, whose answer
  // sets cloud-1 to 0. The exact count of 1 is read straight after the state changes.
  ASSERT_TRUE(eventually([&] { return NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-1") == 0; }));
  EXPECT_EQ(Seam::ordersSeen.load(), 1);
  // The mode-0 device is left at 1.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "direct-1"), 1);
}

// --- The account server connection -------------------------------------------------------------------------

TEST_F(MonClientTest, LocalModeConnectsWithoutNetworkAndIsReady) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  // A null client fails with code 12 and names the parameter.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(nullptr, 1000), 0);
  EXPECT_EQ(lastError().code, 12);
  EXPECT_EQ(lastError().text, "NPC_F_MPI_MON_CLT_ConnectServer Param Error: in_hMonClient");
  // In local mode the connection needs no network, ends in state 3, and logs both the start and
  // the success line.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 1);
  NPC_S_MPI_MON_CLT_SETTINGS s;
  NPC_F_MPI_MON_CLT_GetSettings(c, &s);
  EXPECT_EQ(s.iConnState, 3);
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_CLT_ConnectServer Start......"));
  EXPECT_TRUE(log_.contains("Connect auth server success!"));
  // Disconnecting brings the state back to 0.
  NPC_F_MPI_MON_CLT_DisconnectServer(c);
  NPC_F_MPI_MON_CLT_GetSettings(c, &s);
  EXPECT_EQ(s.iConnState, 0);
}

TEST_F(MonClientTest, ServerModeWithSpecifiedServerConnectsToIt) {
  // Port 0 lets the simulator choose a free port, which srv.port() reports.
  korven_test::SimProcess srv("sim.service_server", {"--port", "0", "--quiet"});
  ASSERT_TRUE(srv.ok());
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", srv.port(), 0, 0, 1);
  ASSERT_NE(c, nullptr);
  // Language 0 picks the Chinese log text checked below.
  NPC_F_MPI_MON_CLT_SetMsgLanguage(c, 0);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 5000), 1);
  NPC_S_MPI_MON_CLT_SETTINGS s;
  NPC_F_MPI_MON_CLT_GetSettings(c, &s);
  // A server-mode connection ends in state 2, not the 3 of local mode. "CONN" is the simulator's
  // own output line for an incoming connection.
  EXPECT_EQ(s.iConnState, 2);
  EXPECT_TRUE(srv.waitFor("CONN", 5000));
  EXPECT_TRUE(log_.contains("NPC_F_MPI_MON_CLT_ConnectServer Start!,127.0.0.1," + std::to_string(srv.port())));
  EXPECT_TRUE(log_.contains("连接认证服务器成功!"));
}

TEST_F(MonClientTest, ServerModeAsksTheBusForTheAuthenticationServer) {
  korven_test::SimProcess srv("sim.service_server", {"--port", "0", "--quiet"});
  ASSERT_TRUE(srv.ok());
  Seam::authPort = srv.port();
  installSeam(3);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, 0, 0, 1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 5000), 1);
  EXPECT_EQ(Seam::askCount.load(), 3);
  EXPECT_TRUE(log_.contains("获取认证服务器IP地址成功!,127.0.0.1," + std::to_string(srv.port())));
  EXPECT_TRUE(srv.waitFor("CONN", 5000));
}

TEST_F(MonClientTest, ServerModeFailsWhenTheBusNeverKnowsTheServer) {
  installSeam(0);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, 0, 0, 1);
  ASSERT_NE(c, nullptr);
  // getAuth never answers. Within the 1000 ms call the client asks 100 times, gives up with code 2
  // and stays in state 0.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 0);
  EXPECT_EQ(Seam::askCount.load(), 100);
  EXPECT_EQ(lastError().code, 2);
  EXPECT_EQ(lastError().text, "Get auth server addr fail.");
  NPC_S_MPI_MON_CLT_SETTINGS s;
  NPC_F_MPI_MON_CLT_GetSettings(c, &s);
  EXPECT_EQ(s.iConnState, 0);
}

TEST_F(MonClientTest, RefusedConnectionForgetsTheSavedAuthenticationServer) {
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  auto r = record("127.0.0.1", 9000);
  snprintf(r.sAuthSrvAddr, sizeof r.sAuthSrvAddr, "127.0.0.1");
  // closedPort gives a port the test expects to be refused. The saved authentication server points
  // there.
  r.usAuthSrvPort = korven_test::closedPort();
  NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, 0, 0, 1);
  ASSERT_NE(c, nullptr);
  const int writes = this->writes(kCfg);
  // The refused connection fails with code 2 and writes the file once more, with the
  // authentication entry cleared but the P2P entry kept.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 0);
  EXPECT_EQ(lastError().code, 2);
  EXPECT_EQ(lastError().text, "Connect server fail.");
  EXPECT_EQ(this->writes(kCfg), writes + 1);
  NPC_S_MPI_MON_CLT_SAVE_CONFIG back;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadConfigFile(&back), 1);
  EXPECT_STREQ(back.sAuthSrvAddr, "");
  EXPECT_EQ(back.usAuthSrvPort, 0);
  EXPECT_STREQ(back.sP2pSrvAddr, "10.1.2.3");
}

// --- Vendor ids -----------------------------------------------------------------------------------------------

TEST(CameraFactoryVendor, IdentifierGivesTheVendor) {
  struct Case {
    const char* id;
    int vendor;
  } cases[] = {{"zn12345678", 2190}, {"ab12345678", 1009}, {"ZN12345678", 1009}, {"0123456789abcdef", 2060},
               {"xm0123456789", 2060}, {"020123456789", 2060}, {"dh0123456789", 2020}, {"zn0123456789", 2190},
               {"ab0123456789", 1009}, {"ab012345678", 1009}, {"", 1009}};
  // Traced from the table: lowercase zn, dh and xm prefixes, an id starting "02" and the
  // 16-character id give 2190, 2020, 2060, 2060 and 2060. Uppercase "ZN", "ab" ids and the empty
  // id all give 1009, so the prefix match is case sensitive and 1009 is the fallback.
  for (const Case& c : cases) EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_ParserVendorIdByQxid(c.id), c.vendor) << c.id;
}

TEST_F(MonClientTest, CustomVendorTableTranslatesExceptToZero) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  // Each entry is a vendor, a name and its translation. The test expects 1009 (target 0) to stay
  // 1009, and 2060 to become 1009 from the first of its two entries, not 2150 from the second.
  NPC_S_MPI_MON_CUSTOM_VENDOR_DATA t[3] = {{1009, "a", 0}, {2060, "b", 1009}, {2060, "c", 2150}};
  ASSERT_EQ(NPC_F_MPI_MON_CLT_SetCustomVendorTable(c, t, 3), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_TransVendorId(c, 1009), 1009);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_TransVendorId(c, 2060), 1009);
  // A vendor missing from the table, or a null client, leaves the id unchanged.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_TransVendorId(c, 2020), 2020);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_PR_TransVendorId(nullptr, 2060), 2060);
}

// A camera identifier against a pattern whose "#" at the end stands for a decimal number.
bool idMatches(const std::string& id, const std::string& pattern) {
  // A pattern without a trailing '#' must equal the id exactly, so "" matches only "".
  if (pattern.empty() || pattern.back() != '#') return id == pattern;
  const std::string prefix = pattern.substr(0, pattern.size() - 1);
  // The id must start with the prefix and have at least one character after it. For example,
  // "5800:3:" against "5800:3:#" fails.
  if (id.compare(0, prefix.size(), prefix) != 0 || id.size() == prefix.size()) return false;
  // Every remaining character must be a decimal digit: "5800:3:42" matches and "5800:3:4a" does
  // not.
  return id.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// --- Builders -------------------------------------------------------------------------------------------------

TEST_F(MonClientTest, EveryBuilderGivesItsCameraIdModeAndSuccessLine) {
  // The login wait returns 1 at once, so builders that wait for the server login do not block.
  Seam::installLoginDone();
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  // The global flag 77 is checked in every non-direct camera. The vendor flags set next are not
  // checked.
  NPC_F_MPI_MON_CLT_SetClientFlag(77);
  NPC_F_MPI_MON_CLT_SetVendorClientFlag(c, "f1", "f2", "custom", 3);
  struct Case {
    const char* name;
    std::function<NPC_I_MPI_MON_Camera*()> build;
    const char* idPattern;  // the identifier, where "#" stands for a random decimal number at its end
    int mode;
    int vendor;
    bool direct;
  };
  // Builders that take an address and port, or name a stream, are expected to give direct cameras
  // (NSPB). The rest give NXTP cameras whose iClientFlag is read through a cast.
  Case cases[] = {
      {"CreateCfgCamera", [&] { return NPC_F_MPI_MON_CreateCfgCamera(c, 1009, "dev-1", "admin", "pw"); }, "dev-1:0",
       2, 1009, false},
      {"CameraOfAddr",
       [&] { return NPC_F_MPI_MON_RTS_CreateCameraOfAddr(c, 1009, "127.0.0.1", 5800, "admin", "pw", 3, 1); },
       "5800:3:#", 0, 1009, false},
      {"CameraOfCloud", [&] { return NPC_F_MPI_MON_RTS_CreateCameraOfCloud(c, "dh0123456789", "a", "p", 2, 0); },
       "2:#", 2, 2020, false},
      {"CfgCameraOfCloud", [&] { return NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud(c, "0123456789abcdef", "a", "p"); },
       "0:#", 2, 2060, false},
      {"CameraOfStream",
       [&] { return NPC_F_MPI_MON_RTS_CreateCameraOfStream(c, "127.0.0.1", 7000, "127.0.0.2", 7001, "x=1"); }, "", 1,
       0, true},
      {"ConnParam mode 0",
       [&] {
         return NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 0, 1009, "cam-9", "VendorId=1009,DevIp=127.0.0.1",
                                                          nullptr, 0);
       },
       "cam-9", 0, 1009, false},
      {"ConnParam mode 3",
       [&] { return NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 3, 1009, "cam-8", "", "127.0.0.1", 7000); },
       "cam-8", 3, 1009, true},
  };
  // Every builder runs under language 1 and then language 0, which selects the English or the
  // Chinese success line and error text.
  for (int lang : {1, 0}) {
    NPC_F_MPI_MON_CLT_SetMsgLanguage(c, lang);
    for (Case& k : cases) {
      SCOPED_TRACE(k.name);
      log_.clear();
      NPC_I_MPI_MON_Camera* cam = k.build();
      ASSERT_NE(cam, nullptr);
      EXPECT_TRUE(idMatches(cam->sCameraId, k.idPattern)) << cam->sCameraId;
      EXPECT_EQ(cam->iConnectMode, k.mode);
      EXPECT_EQ(static_cast<int>(cam->dwVendorId), k.vendor);
      EXPECT_EQ(cam->pMonClient, c);
      EXPECT_TRUE(log_.contains(lang ? "Create camera success!" : "创建摄像机对象成功!"));
      if (k.direct) {
        // The direct camera, in the client's language, not connected yet.
        EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 107);
        char text[128];
        EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text), 107);
        EXPECT_STREQ(text, lang ? "Realplay no connect camera." : "开始实时预览失败，原因：未连接设备.");
        int mode = 0;
        EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode), 0);
        EXPECT_EQ(mode, 4);
        EXPECT_EQ(cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(0), nullptr);
      } else {
        EXPECT_EQ(static_cast<NPC_C_VPI_NXTP_Camera*>(cam)->iClientFlag, 77);
      }
      // Each camera is destroyed before the next build, so the id and log checks see only one
      // camera at a time.
      NPC_F_MPI_MON_DestroyCamera(c, cam);
    }
  }
  // The direct camera gets the address given twice for ConnParam, and needs one.
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 1, 1009, "x", "", "127.0.0.1", 7000);
  ASSERT_NE(cam, nullptr);
  auto* direct = static_cast<NPC_C_VPI_NSPB_Camera*>(cam);
  EXPECT_STREQ(direct->sAddress2, "127.0.0.1");
  EXPECT_EQ(direct->usPort2, 7000);
  // The direct camera takes the play time-out and the stream wait from the client's settings
  // (15000 and 15 when unchanged).
  EXPECT_EQ(direct->iPlayTimeoutMs, 15000);
  EXPECT_EQ(direct->iWaitMediaStreamTimeout, 15);
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
  // Port 0 makes the direct build fail with "Param Error.".
  EXPECT_EQ(NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 1, 1009, "x", "", "127.0.0.1", 0), nullptr);
  EXPECT_EQ(lastError().text, "Param Error.");
}

TEST_F(MonClientTest, BuilderFailures) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  // A null client fails with code 12, and the error text names the parameter.
  EXPECT_EQ(NPC_F_MPI_MON_RTS_CreateCameraOfCloud(nullptr, "x", "a", "p", 0, 0), nullptr);
  EXPECT_EQ(lastError().code, 12);
  EXPECT_EQ(lastError().text, "Param Error: in_hMonClient.");
  EXPECT_EQ(NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud(c, nullptr, "a", "p"), nullptr);
  EXPECT_EQ(lastError().text, "Param Error: in_pQxid.");
  EXPECT_EQ(NPC_F_MPI_MON_CreateCamera(nullptr, "x"), nullptr);
  EXPECT_EQ(lastError().text, "Monitor Client Handle is NULL.");
  // A password with a comma cannot go into a connect-parameter string.
  EXPECT_EQ(NPC_F_MPI_MON_RTS_CreateCameraOfAddr(c, 1009, "127.0.0.1", 5800, "admin", "p,w", 0, 0), nullptr);
  EXPECT_EQ(lastError().code, 1);
  EXPECT_EQ(lastError().text, "Set P2P Conn Param Fail.");
  // The server login has not ended: the cloud config camera waits 20000 ms (shortened here)
  // and gives up.
  installSeam(0);
  NPC_F_NXTP_MC_SetLoginServerOver(NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c)), 0);
  EXPECT_EQ(NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud(c, "dev", "a", "p"), nullptr);
  EXPECT_EQ(lastError().code, 2);
  EXPECT_EQ(lastError().text, "Srv DisConnect.");
  EXPECT_EQ(Seam::waitAsked.load(), 20000);
  // A ConnParam build in mode 2 waits the same way and fails with the same text.
  EXPECT_EQ(NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 2, 1009, "x", "VendorId=1009", nullptr, 0), nullptr);
  EXPECT_EQ(lastError().text, "Srv DisConnect.");
  // Once it ends, the camera is built.
  NPC_F_NXTP_MC_SetLoginServerOver(NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c)), 1);
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCfgCameraOfCloud(c, "dev", "a", "p");
  ASSERT_NE(cam, nullptr);
  NPC_F_MPI_MON_DestroyCamera(c, cam);
}

TEST_F(MonClientTest, CreateCameraTakesTheListEntryUnlessItIsDirect) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  // The connection comes first, so the device list is set on a connected local client.
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 1);
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM devs[2];
  memset(devs, 0, sizeof devs);
  snprintf(devs[0].sDevId, sizeof devs[0].sDevId, "cloud-1");
  devs[0].iConnMode = 2;
  devs[0].iVendorId = 2060;
  snprintf(devs[0].sConnParam, sizeof devs[0].sConnParam, "VendorId=2060,DevId=cloud-1");
  snprintf(devs[1].sDevId, sizeof devs[1].sDevId, "direct-3");
  devs[1].iConnMode = 3;
  ASSERT_EQ(NPC_F_MPI_MON_CLT_SetDevParamList(c, devs, 2), 1);
  // A mode-2 list entry gives its vendor, id and connect parameters straight to the camera.
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_CreateCamera(c, "cloud-1");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->iConnectMode, 2);
  EXPECT_EQ(cam->dwVendorId, 2060u);
  EXPECT_STREQ(cam->sCameraId, "cloud-1");
  EXPECT_STREQ(cam->sConnParam, "VendorId=2060,DevId=cloud-1");
  NPC_F_MPI_MON_DestroyCamera(c, cam);
  // Mode 3 in the list: the server (here the local emulation, which does not know it) is asked.
  EXPECT_EQ(NPC_F_MPI_MON_CreateCamera(c, "direct-3"), nullptr);
  EXPECT_EQ(lastError().code, 2);
  EXPECT_EQ(lastError().text, "QueryDevConnParam Fail.");
}

// The account server (the service-packet fixture) answers 0x30301: connect mode 3 builds the
// direct camera with the two addresses of the answer; a refusal fails the creation.
TEST_F(MonClientTest, CreateCameraAsksTheAccountServerForConnectParameters) {
  korven_test::SimProcess srv("sim.service_server", {"--port", "0"});
  ASSERT_TRUE(srv.ok());
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", srv.port(), 0, 0, 1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 5000), 1);

  NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO ans;
  memset(&ans, 0, sizeof ans);
  ans.iConnMode = 3;
  ans.iVendorId = 1009;
  snprintf(ans.sConnParam, sizeof ans.sConnParam, "VendorId=1009");
  snprintf(ans.sDevAddr, sizeof ans.sDevAddr, "127.0.0.5");
  ans.iDevPort = 7000;
  snprintf(ans.sDevAddr2, sizeof ans.sDevAddr2, "127.0.0.6");
  ans.iDevPort2 = 7001;
  std::string hex;
  const auto* b = reinterpret_cast<const unsigned char*>(&ans);
  // The answer struct is sent as raw bytes, two lowercase hex digits per byte, in the simulator's
  // "reply" command.
  for (size_t i = 0; i < sizeof ans; ++i) {
    char h[3];
    snprintf(h, sizeof h, "%02x", b[i]);
    hex += h;
  }
  // 197377 is 0x30301 in decimal. Result 0 with this body is the reply the simulator gives to the
  // next request for that function.
  ASSERT_TRUE(srv.command("{\"cmd\": \"reply\", \"func\": 197377, \"result\": 0, \"body\": \"" + hex + "\"}"));
  // "dev-x" is in no device list, so the client asks the server, and the simulator logs the
  // request as "REQ 197377".
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_CreateCamera(c, "dev-x");
  ASSERT_NE(cam, nullptr);
  EXPECT_TRUE(srv.waitFor("REQ 197377 ", 1000));
  EXPECT_EQ(cam->iConnectMode, 3);
  EXPECT_STREQ(cam->sCameraId, "dev-x");
  auto* direct = static_cast<NPC_C_VPI_NSPB_Camera*>(cam);
  EXPECT_STREQ(direct->sAddress, "127.0.0.5");
  EXPECT_EQ(direct->usPort, 7000);
  EXPECT_STREQ(direct->sAddress2, "127.0.0.6");
  EXPECT_EQ(direct->usPort2, 7001);
  NPC_F_MPI_MON_DestroyCamera(c, cam);

  // Result 10 with no body is a refusal, so creation fails with code 2.
  ASSERT_TRUE(srv.command("{\"cmd\": \"reply\", \"func\": 197377, \"result\": 10, \"body\": null}"));
  EXPECT_EQ(NPC_F_MPI_MON_CreateCamera(c, "dev-x"), nullptr);
  EXPECT_EQ(lastError().code, 2);
  EXPECT_EQ(lastError().text, "QueryDevConnParam Fail.");
}

// --- End to end -----------------------------------------------------------------------------------------------

// Connects, plays and takes frames until n video frames came.
void playAndTakeFrames(NPC_I_MPI_MON_Camera* cam, int n) {
  // Connect has up to 10000 ms. ASSERT works here because the helper returns void.
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Connect(10000, nullptr, 0, 0), 0);
  ASSERT_EQ(cam->NPC_F_MPI_MON_Camera_Play(0, 0, 0), 0);
  int video = 0;
  // At most 200 reads of up to 200 ms each, stopping once n video frames are counted. Every frame,
  // video or not, is released.
  for (int i = 0; i < 200 && video < n; ++i) {
    NPC_S_MPI_MON_MEDIA_FRAME* f = cam->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(200);
    if (!f) continue;
    if (f->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO) ++video;
    cam->NPC_F_MPI_MON_Camera_ReleaseFrameData(f);
  }
  EXPECT_GE(video, n);
  // Play is stopped before the connection closes.
  cam->NPC_F_MPI_MON_Camera_Stop(5000);
  cam->NPC_F_MPI_MON_Camera_Disconnect();
}

TEST_F(MonClientTest, LocalClientPlaysFromTheDeviceSimulatorThroughBothBuilders) {
  korven_test::SimProcess sim("sim.qxsp_device",
                              {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  // No server ends the login here, so the seam ends it at once.
  Seam::installLoginDone();
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c, 1000), 1);

  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfAddr(c, 1009, "127.0.0.1", sim.port(), "admin",
                                                                  "admin123", 0, 0);
  ASSERT_NE(cam, nullptr);
  playAndTakeFrames(cam, 10);
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);

  // The same device as the address builder, given as a connect-parameter string.
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                           ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0";
  cam = NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, 0, 1009, "cam-1", conn.c_str(), nullptr, 0);
  ASSERT_NE(cam, nullptr);
  playAndTakeFrames(cam, 10);
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
}

// --- Real-time stream client and teardown ---------------------------------------------------------------------------

TEST_F(MonClientTest, RealTimeStreamClientIsReadyInLocalModeAndDestroysEverything) {
  // A client created through the RTS entry is already in state 3 with save mode 1, and becomes the
  // current client.
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_RTS_CreateClient("127.0.0.1", 9000);
  ASSERT_NE(c, nullptr);
  NPC_S_MPI_MON_CLT_SETTINGS s;
  NPC_F_MPI_MON_CLT_GetSettings(c, &s);
  EXPECT_EQ(s.iSaveMode, 1);
  EXPECT_EQ(s.iConnState, 3);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), c);
  // Destroying it also takes the environment down: no current client remains, and StartClient
  // returns 0.
  NPC_F_MPI_MON_RTS_DestroyClient(c);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), nullptr);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 0);  // the environment is gone too
}

// Creating the real-time stream client twice for one server gives the same client: it lives until
// both handles are destroyed, and a handle destroyed once more, or whose client another server
// replaced, is not touched (under the address sanitizer the old teardown read freed memory).
TEST_F(MonClientTest, RealTimeStreamClientOfTwoCreationsLivesUntilBothAreDestroyed) {
  NPC_H_MPI_MON_CLIENT a = NPC_F_MPI_MON_RTS_CreateClient("127.0.0.1", 9000);
  NPC_H_MPI_MON_CLIENT b = NPC_F_MPI_MON_RTS_CreateClient("127.0.0.1", 9000);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(b, a);
  // One destroy of two creations leaves the client current and still in state 3.
  NPC_F_MPI_MON_RTS_DestroyClient(a);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), b);
  NPC_S_MPI_MON_CLT_SETTINGS s;
  NPC_F_MPI_MON_CLT_GetSettings(b, &s);
  EXPECT_EQ(s.iConnState, 3);
  NPC_F_MPI_MON_RTS_DestroyClient(b);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), nullptr);
  // A third destroy of the same handle does nothing; the StartClient below still sees no
  // environment.
  NPC_F_MPI_MON_RTS_DestroyClient(b);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartClient("127.0.0.1", 9000), 0);  // the environment is gone

  // Another server replaces the client: the first handle is stale and its destroy leaves the new
  // one. (Where the allocator hands the new client the old one's address, as it may without the
  // address sanitizer's quarantine, the two handles are the same and cannot be told apart.)
  NPC_H_MPI_MON_CLIENT first = NPC_F_MPI_MON_RTS_CreateClient("127.0.0.1", 9000);
  NPC_H_MPI_MON_CLIENT second = NPC_F_MPI_MON_RTS_CreateClient("127.0.0.1", 9001);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The stale-handle check runs only when the two handles differ.
  if (second != first) {
    NPC_F_MPI_MON_RTS_DestroyClient(first);
    EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), second);
  }
  NPC_F_MPI_MON_RTS_DestroyClient(second);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), nullptr);
}

// A local-mode client may have no server that would ever end the bus's login: the first camera
// of a device named by its address alone is built at once (the login wait it skips lasts 20 s).
TEST_F(MonClientTest, LocalModeCameraOfAnAddressIsBuiltWithoutWaitingForTheServerLogin) {
  const auto t0 = std::chrono::steady_clock::now();
  // No seam is installed, so a real 20 s login wait would break the 5 s limit below.
  NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_RTS_CreateClientLog("127.0.0.1", 9000, 0, 0, 0, 1);
  ASSERT_NE(c, nullptr);
  // The conn string has an address but no DevId.
  NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(
      c, 0, 1009, "cam", "VendorId=1009,DevIp=127.0.0.1,DevPort=5800,DevChNo=0", nullptr, 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_NE(cam, nullptr) << lastError().text;
  EXPECT_LT(took, std::chrono::seconds(5));
  NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
}

// Who still waits for the login (it never ends here, and the wait is shortened): a device reached
// by its identifier goes through the servers, and a server-mode client keeps the wait.
TEST_F(MonClientTest, OnlyALocalModeCameraOfAnAddressSkipsTheLoginWait) {
  struct Case {
    const char* name;
    int saveMode;
    int connectMode;
    const char* conn;
    bool waits;
  } cases[] = {
      {"local, address", NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, "VendorId=1009,DevIp=127.0.0.1,DevPort=5800", false},
      {"local, empty DevId", NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, "VendorId=1009,DevId=,DevIp=127.0.0.1", false},
      {"local, device id", NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, "VendorId=1009,DevId=DEV-1,DevIp=127.0.0.1", true},
      {"local, mode 2", NPC_D_MPI_MON_CLT_LOCAL_MODE, 2, "VendorId=1009,DevIp=127.0.0.1,DevPort=5800", true},
      {"server, address", NPC_D_MPI_MON_CLT_SERVER_MODE, 0, "VendorId=1009,DevIp=127.0.0.1,DevPort=5800", true},
  };
  // The wait goes through Seam::waitLogin, so waits are shortened and their requested time-out
  // recorded.
  installSeam(0);
  ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The same server: the current client is kept with the save mode replaced.
    NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, k.saveMode, 0, 1);
    ASSERT_NE(c, nullptr);
    // Each case marks the login as not ended and clears waitAsked before building.
    NPC_F_NXTP_MC_SetLoginServerOver(NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c)), 0);
    Seam::waitAsked = 0;
    NPC_I_MPI_MON_Camera* cam = NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(c, k.connectMode, 1009, "cam", k.conn, nullptr, 0);
    // Traced: only local mode with connect mode 0 and no DevId, or an empty one, builds without
    // asking for the wait. A device id, mode 2, or server mode each ask for 20000 ms and fail with
    // "Srv DisConnect.".
    if (k.waits) {
      EXPECT_EQ(cam, nullptr);
      EXPECT_EQ(Seam::waitAsked.load(), 20000);
      EXPECT_EQ(lastError().text, "Srv DisConnect.");
    } else {
      ASSERT_NE(cam, nullptr);
      EXPECT_EQ(Seam::waitAsked.load(), 0);
      EXPECT_EQ(cam->iConnectMode, 0);
    }
    NPC_F_MPI_MON_RTS_DestroyCamera(c, cam);
  }
}

TEST_F(MonClientTest, UninitWithARunningClientStopsItFirst) {
  NPC_H_MPI_MON_CLIENT c = localClient();
  ASSERT_NE(c, nullptr);
  // Work queued for the worker while the environment goes away.
  NPC_H_NXTP_MC bus = NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c));
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildDevStateNotify(&msg, "dev", 0), 1);
  // Fifty device-state notices are queued for the worker just before UninitClientEnv, so teardown
  // happens with work still pending.
  for (int i = 0; i < 50; ++i) NPC_F_NXTP_MC_PVM_EventCallback(bus, 1, 0, msg.data(), static_cast<int>(msg.size()));
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetCurrentClient(), nullptr);
  // And the environment comes back clean.
  EXPECT_NE(localClient(), nullptr);
}

TEST_F(MonClientTest, StartSearchDevExNeedsAClient) {
  // A null client fails with code 12, and the log line carries the code in brackets.
  EXPECT_EQ(NPC_F_MPI_MON_CLT_StartSearchDevEx(nullptr, 1, 2), nullptr);
  EXPECT_EQ(lastError().code, 12);
  EXPECT_EQ(lastError().text, "Param Error: in_hMonClient");
  EXPECT_TRUE(log_.contains("[12]Param Error: in_hMonClient"));
}

}  // namespace
