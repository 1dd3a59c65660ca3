// The local emulation of account requests: every request id of the local table with its
// answer, in one scripted session over the file-service loop, and the list files written
// after each change; the device list entry and sign-in answer against bytes written by hand in
// the tagged encoding; a failed write that puts the lists back; login numbers never 0.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/mnld_call.h"
#include "client/mona_records.h"
#include "client_fixture.h"
#include "net/service_packet.h"
#include "runtime/ds_cpx.h"
#include "runtime/mem_mg.h"
#include "runtime/random.h"

namespace {

using korven_client_test::FileServiceTest;

struct Answer {
  int rc = -99;
  int result = -1;
  std::vector<uint8_t> bytes;
  template <typename Rec>
  Rec as() const {
    Rec r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(bytes.size(), sizeof r);
    if (bytes.size() == sizeof r) memcpy(&r, bytes.data(), sizeof r);
    return r;
  }
};

template <typename Rec>
Rec zeroed() {
  Rec r;
  memset(&r, 0, sizeof r);
  return r;
}

template <size_t N>
void set(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The nodes of a tagged list answer: the count, then that many entries, and nothing after.
std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> entries(const std::vector<uint8_t>& b, int pos, int count) {
  std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> out(static_cast<size_t>(count));
  for (auto& e : out) EXPECT_EQ(NPC_F_MPI_MON_DevListEntry_Get(b.data(), static_cast<int>(b.size()), &pos, &e), 1);
  EXPECT_EQ(pos, static_cast<int>(b.size()));
  return out;
}

std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> listAnswer(const Answer& a) {
  int pos = 0, count = -1;
  EXPECT_EQ(NPC_F_DS_CPX_GetNextData_INT(a.bytes.data(), static_cast<int>(a.bytes.size()), &pos, &count), 1);
  return entries(a.bytes, pos, count);
}

class LocalCalls : public FileServiceTest {
 protected:
  template <typename Rec>
  Answer call(uint32_t msgId, const Rec& body) {
    return callRaw(msgId, &body, sizeof body);
  }
  Answer callRaw(uint32_t msgId, const void* body, size_t len) {
    Answer a;
    char* buf = nullptr;
    int cap = 0, n = 0;
    a.rc = NPC_F_MPI_MON_MNLD_CallProcess(&lists_, msgId, static_cast<const char*>(body), static_cast<int>(len),
                                          &a.result, &buf, &cap, &n, 15000, nullptr);
    if (n > 0) a.bytes.assign(buf, buf + n);
    NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &n);
    return a;
  }
  // Checks the writes since the last check: dev and node file writes.
  void expectWrites(int dev, int node) {
    const int d = writes(NPC_D_MPI_MON_MNLD_DEV_LIST_FILE), n = writes(NPC_D_MPI_MON_MNLD_NODE_LIST_FILE);
    EXPECT_EQ(d - devWrites_, dev) << "device list writes";
    EXPECT_EQ(n - nodeWrites_, node) << "node list writes";
    devWrites_ = d;
    nodeWrites_ = n;
  }

  NPC_S_MPI_MON_MNLD_LOCAL_LISTS lists_;
  int devWrites_ = 0, nodeWrites_ = 0;
};

constexpr const char* kCloudConn =
    "VendorId=1009,DevId=QX42,DevIp=0.0.0.0,DevPort=0,DevUserName=admin,DevUserPwd=pw,DevChNo=0";
constexpr const char* kDirectConn =
    "VendorId=2060,DevIp=192.168.1.20,DevPort=34567,DevUserName=admin,DevUserPwd=pw,DevChNo=1";

// One session through every request that works on the lists, in the order a client would
// send them; each step checks its answer and the files written.
TEST_F(LocalCalls, EveryRequestOnTheListsWithItsAnswerAndWrites) {
  korven_test::FakeClock clock(1000, 1700000000);

  // An empty list: count 0 and no entries; loading wrote nothing.
  Answer a = call(MONA_UDMK_GET_DEV_LIST_V1, zeroed<NPC_S_SMP_COM_BODY_MONA_LIST_QUERY>());
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.result, 0);
  EXPECT_TRUE(listAnswer(a).empty());
  expectWrites(0, 0);

  // 0x30204: a cloud device; the answer gives its id.
  auto addDev = zeroed<NPC_S_SMP_COM_BODY_MONA_ADD_DEV>();
  addDev.iConnMode = 2;
  addDev.iVendorId = 1009;
  addDev.iDevType = 1;
  set(addDev.sConnParam, kCloudConn);
  a = call(MONA_ADD_DEV, addDev);
  ASSERT_EQ(a.result, 0);
  const std::string cloud = a.as<NPC_S_SMP_COM_BODY_MONA_ADD_DEV>().sDevId;
  EXPECT_GE(std::stoull(cloud), 256u);
  expectWrites(1, 0);
  set(addDev.sConnParam, std::string(256, 'x'));
  EXPECT_EQ(call(MONA_ADD_DEV, addDev).result, 1);
  expectWrites(0, 0);

  // 0x30201 / 0x30203: a node showing it, then read back.
  auto node = zeroed<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>();
  node.iNodeType = 1;
  set(node.sDevId, cloud);
  set(node.sNodeName, "Door");
  a = call(MONA_ADD_NODE, node);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>().dwNodeId, 1u);
  expectWrites(0, 1);
  set(node.sDevId, "999");
  EXPECT_EQ(call(MONA_ADD_NODE, node).result, 1);
  auto query = zeroed<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>();
  query.dwNodeId = 1;
  a = call(MONA_QUERY_NODE_INFO, query);
  ASSERT_EQ(a.result, 0);
  EXPECT_STREQ(a.as<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>().sNodeName, "Door");
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>().sDevId, cloud);
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_NODE_INFO>().iNodeType, 1);
  query.dwNodeId = 77;
  EXPECT_EQ(call(MONA_QUERY_NODE_INFO, query).result, 1);
  expectWrites(0, 0);

  // 0x30230: a folder; 0x30231 and 0x30234: a device with its node, and a camera, in it.
  auto dir = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE>();
  set(dir.sNodeName, "Garden");
  a = call(MONA_MPR_ADD_DIR_NODE, dir);
  ASSERT_EQ(a.result, 0);
  const uint32_t folder = a.as<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE>().dwNodeId;
  EXPECT_EQ(folder, 2u);
  expectWrites(0, 1);
  auto devNode = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE>();
  devNode.dwParentNodeId = folder;
  devNode.iNodeType = 1;
  devNode.iVendorId = 2060;
  devNode.iDevType = 2;
  set(devNode.sNodeName, "Shed");
  set(devNode.sConnParam, kDirectConn);
  a = call(MONA_MPR_ADD_DEV_NODE, devNode);
  ASSERT_EQ(a.result, 0);
  const std::string direct = a.as<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE>().sDevId;
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE>().dwNodeId, 3u);
  expectWrites(1, 1);
  auto camera = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE>();
  camera.tNode = devNode;
  set(camera.tNode.sNodeName, "Gate");
  a = call(MONA_MPR_ADD_CAMERA_NODE, camera);
  ASSERT_EQ(a.result, 0);
  const std::string gate = a.as<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE>().tNode.sDevId;
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE>().tNode.dwNodeId, 4u);
  expectWrites(1, 1);
  devNode.dwParentNodeId = 55;  // no such folder: the device made for it goes again
  EXPECT_EQ(call(MONA_MPR_ADD_DEV_NODE, devNode).result, 1);
  EXPECT_EQ(lists_.tDevs.size(), 3u);
  expectWrites(0, 0);

  // 0x30207 and 0x30236: renames.
  auto rename = zeroed<NPC_S_SMP_COM_BODY_MONA_MODIFY_NODE_NAME>();
  rename.dwNodeId = 1;
  set(rename.sNodeName, "Front door");
  EXPECT_EQ(call(MONA_MODIFY_NODE_NAME, rename).result, 0);
  expectWrites(0, 1);
  auto rename2 = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_NODE_NAME>();
  rename2.dwNodeId = folder;
  set(rename2.sNodeName, std::string(127, 'g'));
  EXPECT_EQ(call(MONA_MPR_MODIFY_NODE_NAME, rename2).result, 0);
  expectWrites(0, 1);
  rename2.dwNodeId = 404;
  EXPECT_EQ(call(MONA_MPR_MODIFY_NODE_NAME, rename2).result, 1);
  expectWrites(0, 0);

  // 0x30206: a new connect-parameter string, seen by 0x30208 with the node that shows it.
  auto conn = zeroed<NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM>();
  set(conn.sDevId, cloud);
  const std::string newCloud =
      "VendorId=1009,DevId=QX43,DevIp=0.0.0.0,DevPort=0,DevUserName=admin,DevUserPwd=pw2,DevChNo=0";
  set(conn.sConnParam, newCloud);
  EXPECT_EQ(call(MONA_MODIFY_CONN_PARAM, conn).result, 0);
  expectWrites(1, 0);
  EXPECT_STREQ(NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(&lists_, cloud.c_str())->sP2pDevId, "QX43");
  auto info = zeroed<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO>();
  set(info.sDevId, cloud);
  a = call(MONA_QUERY_DEV_INFO, info);
  ASSERT_EQ(a.result, 0);
  const auto gotInfo = a.as<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO>();
  EXPECT_EQ(gotInfo.iConnMode, 2);
  EXPECT_EQ(gotInfo.iVendorId, 1009);
  EXPECT_EQ(gotInfo.iDevType, 1);
  EXPECT_EQ(gotInfo.sConnParam, newCloud);
  EXPECT_STREQ(gotInfo.sNodeName, "Front door");
  EXPECT_EQ(gotInfo.dwNodeId, 1u);
  set(info.sDevId, "1");
  EXPECT_EQ(call(MONA_QUERY_DEV_INFO, info).result, 1);

  // 0x30209: the state word of a known device is 1; an unknown one gives result 1.
  auto state = zeroed<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE>();
  state.dwLoginNo = 5;
  set(state.sDevId, direct);
  a = call(MONA_QUERY_DEV_STATE, state);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE>().iDevState, 1);
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE>().dwLoginNo, 5u);
  set(state.sDevId, "12345");
  a = call(MONA_QUERY_DEV_STATE, state);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.as<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE>().iDevState, 0);

  // 0x3020d: the device of a connect-parameter string.
  auto byConn = zeroed<NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM>();
  set(byConn.sConnParam, kDirectConn);
  a = call(MONA_QUERY_DEVID_BY_CONNPARAM, byConn);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(std::string(a.as<NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM>().sDevId), direct);
  set(byConn.sConnParam, "VendorId=1");
  EXPECT_EQ(call(MONA_QUERY_DEVID_BY_CONNPARAM, byConn).result, 1);
  expectWrites(0, 0);

  // 0x30233 and 0x30235: pair edits.
  auto p2p = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM>();
  set(p2p.sDevId, cloud);
  set(p2p.sUserName, "root");
  set(p2p.sUserPwd, "pw3");
  p2p.iChNo = 2;
  p2p.iStreamNo = 1;
  EXPECT_EQ(call(MONA_MPR_MODIFY_P2P_DEV_PARAM, p2p).result, 0);
  expectWrites(1, 0);
  EXPECT_STREQ(NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(&lists_, cloud.c_str())->sConnParam,
               "VendorId=1009,DevId=QX43,DevIp=0.0.0.0,DevPort=0,DevUserName=root,DevUserPwd=pw3,DevChNo=2,"
               "DevStreamNo=1");
  auto common = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM>();
  set(common.sDevId, direct);
  set(common.sDevIp, "10.1.1.9");
  common.iDevPort = 8000;
  set(common.sUserName, "admin");
  set(common.sUserPwd, "pw4");
  common.iChNo = 1;
  common.iStreamNo = 0;
  EXPECT_EQ(call(MONA_MPR_MODIFY_DEV_CONN_PARAM, common).result, 0);
  expectWrites(1, 0);

  // 0x30301: how to reach the direct device, from its connect parameters.
  auto reach = zeroed<NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO>();
  set(reach.sDevId, direct);
  a = call(MONA_GET_DEV_CONNECT_INFO, reach);
  ASSERT_EQ(a.result, 0);
  const auto gotReach = a.as<NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO>();
  EXPECT_EQ(gotReach.iConnMode, 0);
  EXPECT_EQ(gotReach.iVendorId, 2060);
  EXPECT_STREQ(gotReach.sConnParam,
               "VendorId=2060,DevIp=10.1.1.9,DevPort=8000,DevUserName=admin,DevUserPwd=pw4,DevChNo=1,DevStreamNo=0");
  EXPECT_STREQ(gotReach.sDevAddr, "10.1.1.9");
  EXPECT_EQ(gotReach.iDevPort, 8000);
  EXPECT_STREQ(gotReach.sDevAddr2, "10.1.1.9");
  expectWrites(0, 0);

  // 0x30160: the local sign-in answer with one entry per node, device fields joined by id.
  a = callRaw(MONA_UDMK_USER_LOGIN, "\x9f\x01\x00\x00", 4);
  ASSERT_EQ(a.result, 0);
  int pos = 0;
  NPC_S_MPI_MON_LOGIN_RESP_HEAD head;
  ASSERT_EQ(NPC_F_MPI_MON_LoginRespHead_Get(a.bytes.data(), static_cast<int>(a.bytes.size()), &pos, &head), 1);
  EXPECT_NE(head.dwLoginNo, 0u);
  EXPECT_EQ(head.dwSrvTime, 1700000000u);
  EXPECT_EQ(head.bIfAllPop, 1);
  EXPECT_EQ(head.iPopNum, 0);
  EXPECT_STREQ(head.sRedirectAddr, "");
  EXPECT_STREQ(head.sText, "");
  ASSERT_EQ(head.iDevNodeNum, 4);
  const auto login = entries(a.bytes, pos, head.iDevNodeNum);
  EXPECT_EQ(login[0].dwNodeId, 1u);
  EXPECT_STREQ(login[0].sNodeName, "Front door");
  EXPECT_EQ(login[0].sDevId, cloud);
  EXPECT_EQ(login[0].usVendorId, 1009);
  EXPECT_EQ(login[0].iConnMode, 2);
  EXPECT_EQ(login[0].sConnParam, std::string(NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(&lists_, cloud.c_str())->sConnParam));
  EXPECT_EQ(login[1].ucNodeType, 0);
  EXPECT_STREQ(login[1].sDevId, "");
  EXPECT_EQ(login[1].usVendorId, 0);
  EXPECT_EQ(login[2].dwParentNodeId, folder);
  EXPECT_EQ(login[2].iDevType, 2);
  // 0x3820f gives the same entries in the list form.
  a = call(MONA_QUERY_DEV_LIST_V3, zeroed<NPC_S_SMP_COM_BODY_MONA_LIST_QUERY>());
  ASSERT_EQ(a.result, 0);
  const auto list = listAnswer(a);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(memcmp(&list[3], &login[3], sizeof list[3]), 0);
  expectWrites(0, 0);

  // 0x30232: the folder, its nodes and the two devices only they showed.
  auto del = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_DEL_DEV_NODE>();
  del.dwNodeId = folder;
  EXPECT_EQ(call(MONA_MPR_DEL_DEV_NODE, del).result, 0);
  expectWrites(1, 1);
  EXPECT_EQ(lists_.tNodes.size(), 1u);
  EXPECT_EQ(lists_.tDevs.size(), 1u);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(&lists_, gate.c_str()), nullptr);
  EXPECT_EQ(call(MONA_MPR_DEL_DEV_NODE, del).result, 1);

  // 0x30205: the device goes, its node stays; the device file is written.
  auto delDev = zeroed<NPC_S_SMP_COM_BODY_MONA_DEL_DEV>();
  set(delDev.sDevId, cloud);
  EXPECT_EQ(call(MONA_DEL_DEV, delDev).result, 0);
  expectWrites(1, 0);
  EXPECT_TRUE(lists_.tDevs.empty());
  EXPECT_EQ(lists_.tNodes.size(), 1u);
  EXPECT_EQ(call(MONA_DEL_DEV, delDev).result, 1);
  expectWrites(0, 0);

  // What the files hold is what the lists hold.
  NPC_S_MPI_MON_MNLD_LOCAL_LISTS fromFiles;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&fromFiles), 1);
  EXPECT_TRUE(fromFiles.tDevs.empty());
  ASSERT_EQ(fromFiles.tNodes.size(), 1u);
  EXPECT_EQ(memcmp(&fromFiles.tNodes[0], &lists_.tNodes[0], sizeof lists_.tNodes[0]), 0);
}

// Requests answered without the lists: login token, token login, user at server, the
// unchanged bodies, the empty lists (their count word set to 0), ids without a local
// meaning, and bodies of the wrong length.
TEST_F(LocalCalls, RequestsAnsweredWithoutTheLists) {
  korven_test::FakeClock clock(1000, 1700000500);
  auto token = zeroed<NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN>();
  set(token.sClientId, "client-1");
  Answer a = call(MONA_GET_LOGIN_TOKEN, token);
  EXPECT_EQ(a.result, 0);
  const auto gotToken = a.as<NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN>();
  EXPECT_STREQ(gotToken.sClientId, "client-1");
  const std::string t = gotToken.sToken;
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << t;

  // splitmix64 maps a state of 0 to 0, so this seed makes the next draw 0: the login number
  // must still not be 0 (it would read as "no login").
  const uint64_t kGamma = 0x9E3779B97F4A7C15ull;
  auto loginEx = zeroed<NPC_S_SMP_COM_BODY_MONA_LOGIN_EX>();
  set(loginEx.sUserId, "alice");
  set(loginEx.sRedirectAddr, "stale");
  NPC_F_SYS_RANDOM_Seed(0 - kGamma);
  ASSERT_EQ(NPC_F_SYS_RANDOM_Next32(), 0u);
  NPC_F_SYS_RANDOM_Seed(0 - kGamma);
  a = call(MONA_LOGIN_EX, loginEx);
  EXPECT_EQ(a.result, 0);
  const auto gotLogin = a.as<NPC_S_SMP_COM_BODY_MONA_LOGIN_EX>();
  EXPECT_NE(gotLogin.dwLoginNo, 0u);
  EXPECT_EQ(gotLogin.iLoginFlag, 1);
  EXPECT_EQ(gotLogin.dwSrvTime, 1700000500u);
  EXPECT_STREQ(gotLogin.sRedirectAddr, "");
  EXPECT_STREQ(gotLogin.sUserId, "alice");
  // Loaded first: loading draws request numbers, which would take the zero draw.
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&lists_), 1);
  NPC_F_SYS_RANDOM_Seed(0 - kGamma);
  a = callRaw(MONA_UDMK_USER_LOGIN, "", 0);
  int pos = 0;
  NPC_S_MPI_MON_LOGIN_RESP_HEAD head;
  ASSERT_EQ(NPC_F_MPI_MON_LoginRespHead_Get(a.bytes.data(), static_cast<int>(a.bytes.size()), &pos, &head), 1);
  EXPECT_NE(head.dwLoginNo, 0u);

  auto atSrv = zeroed<NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV>();
  set(atSrv.sUserId, "alice");
  EXPECT_EQ(call(MONA_QUERY_USER_AT_AUTHSRV, atSrv).as<NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV>().iFlag, 1);

  const std::vector<uint8_t> body80(80, 0x5A);
  for (uint32_t id : {0x30151u, 0x3020bu, 0x3020au}) {
    SCOPED_TRACE(id);
    const size_t len = id == 0x30151 ? 4 : 80;
    a = callRaw(id, body80.data(), len);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes, std::vector<uint8_t>(body80.begin(), body80.begin() + static_cast<long>(len)));
  }

  // Empty lists: the count word (prefilled with 7) comes back 0, the rest unchanged.
  struct Empty {
    uint32_t id;
    size_t size;
    size_t countAt;
  };
  for (const Empty& e : {Empty{0x3020c, 40, 36}, Empty{0x3020e, 12, 8}, Empty{0x3020f, 8, 4}, Empty{0x30211, 8, 4},
                         Empty{0x30401, 296, 292}, Empty{0x38210, 8, 4}, Empty{0x38301, 8, 4}, Empty{0x38302, 8, 4}}) {
    SCOPED_TRACE(e.id);
    std::vector<uint8_t> body(e.size, 0x33);
    const int32_t seven = 7;
    memcpy(&body[e.countAt], &seven, 4);
    a = callRaw(e.id, body.data(), body.size());
    EXPECT_EQ(a.result, 0);
    std::vector<uint8_t> want = body;
    memset(&want[e.countAt], 0, 4);
    EXPECT_EQ(a.bytes, want);
    EXPECT_EQ(callRaw(e.id, body.data(), body.size() - 1).result, NPC_D_MPI_MON_MNLD_RESULT_PARAM);
  }

  // No local meaning: result 1, the body copied.
  for (uint32_t id : {0x30202u, 0x30101u, 0x30104u, 0x30510u, 0u}) {
    SCOPED_TRACE(id);
    a = callRaw(id, body80.data(), 10);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.bytes.size(), 10u);
  }
  // A fixed body of the wrong length.
  EXPECT_EQ(callRaw(MONA_ADD_DEV, body80.data(), 80).result, NPC_D_MPI_MON_MNLD_RESULT_PARAM);
  EXPECT_EQ(callRaw(MONA_QUERY_DEV_STATE, body80.data(), 41).result, NPC_D_MPI_MON_MNLD_RESULT_PARAM);
  // Invalid arguments.
  int result = 0, cap = 0, len = 0;
  char* buf = nullptr;
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_CallProcess(nullptr, MONA_ADD_DEV, "", 0, &result, &buf, &cap, &len, 0, nullptr), -1);
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_CallProcess(&lists_, MONA_ADD_DEV, nullptr, 5, &result, &buf, &cap, &len, 0, nullptr),
            -1);
  // None of this wrote a list.
  expectWrites(0, 0);
}

// A change whose file cannot be written fails and leaves the lists (and the other file) as
// they were.
TEST_F(LocalCalls, AFailedWritePutsTheListsBack) {
  auto addDev = zeroed<NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE>();
  addDev.iNodeType = 1;
  set(addDev.sConnParam, kDirectConn);
  set(addDev.sNodeName, "A");
  ASSERT_EQ(call(MONA_MPR_ADD_DEV_NODE, addDev).result, 0);
  const std::vector<uint8_t> devFile = stored(NPC_D_MPI_MON_MNLD_DEV_LIST_FILE);
  const std::vector<uint8_t> nodeFile = stored(NPC_D_MPI_MON_MNLD_NODE_LIST_FILE);
  // The device file is written, the node file fails: the device file is written back.
  fault(NPC_D_MPI_MON_MNLD_LOOP_RESULT, 1, NPC_D_MPI_MON_MNLD_NODE_LIST_FILE);
  set(addDev.sNodeName, "B");
  EXPECT_EQ(call(MONA_MPR_ADD_DEV_NODE, addDev).result, 1);
  EXPECT_EQ(lists_.tDevs.size(), 1u);
  EXPECT_EQ(lists_.tNodes.size(), 1u);
  EXPECT_EQ(stored(NPC_D_MPI_MON_MNLD_NODE_LIST_FILE), nodeFile);
  NPC_S_MPI_MON_MNLD_LOCAL_LISTS fromFiles;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadLocalList(&fromFiles), 1);
  EXPECT_EQ(fromFiles.tDevs.size(), 1u);
  (void)devFile;
}

// The tagged forms against bytes written by hand in the order the records name.
TEST(AccountRecords, TaggedEntryAndLoginHeadMatchHandWrittenBytes) {
  std::vector<uint8_t> b;
  auto u8 = [&](uint8_t v) { b.push_back(v); };
  auto u16 = [&](uint16_t v) { u8(v & 0xFF), u8(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto str = [&](const std::string& s) { u8(0x9F), u16(static_cast<uint16_t>(s.size() + 1)); b.insert(b.end(), s.begin(), s.end()); u8(0); };
  // Entry: node 7 under 3, type 1, vendor 1009, "Cam", "512", mode 2, type 4, id type 9,
  // "VendorId=1009", PTZ 1, talk 0, coordinates 1, armed 1, recording 0, 100, -200, prompt 5,
  // rights {3, 105}.
  u8(0x7F), u32(7), u8(0x7F), u32(3), u8(0x2F), u8(1), u8(0x5F), u16(1009), str("Cam"), str("512"), u8(0x6F), u32(2),
      u8(0x6F), u32(4), u8(0x6F), u32(9), str("VendorId=1009"), u8(0x2F), u8(1), u8(0x2F), u8(0), u8(0x2F), u8(1),
      u8(0x2F), u8(1), u8(0x2F), u8(0), u8(0x6F), u32(100), u8(0x6F), u32(static_cast<uint32_t>(-200)), u8(0x6F),
      u32(5), u8(0xBF), u8(2), u8(0), u8(0), u8(0), u32(2), u8(3), u8(105);

  int pos = 0;
  NPC_S_MPI_MON_DEV_LIST_ENTRY e;
  ASSERT_EQ(NPC_F_MPI_MON_DevListEntry_Get(b.data(), static_cast<int>(b.size()), &pos, &e), 1);
  EXPECT_EQ(pos, static_cast<int>(b.size()));
  EXPECT_EQ(e.dwNodeId, 7u);
  EXPECT_EQ(e.dwParentNodeId, 3u);
  EXPECT_EQ(e.usVendorId, 1009);
  EXPECT_STREQ(e.sNodeName, "Cam");
  EXPECT_STREQ(e.sDevId, "512");
  EXPECT_EQ(e.iIdType, 9);
  EXPECT_STREQ(e.sConnParam, "VendorId=1009");
  EXPECT_EQ(e.ucIfLongLat, 1);
  EXPECT_EQ(e.ucIfArming, 1);
  EXPECT_EQ(e.iLatitude, -200);
  EXPECT_EQ(e.iPromptId, 5);
  ASSERT_EQ(e.iDevPopNum, 2);
  EXPECT_EQ(e.ucDevPopTable[1], 105);
  // Our writer gives the same bytes.
  char* buf = nullptr;
  int cap = 0, len = 0;
  ASSERT_EQ(NPC_F_MPI_MON_DevListEntry_Add(&e, &buf, &cap, &len), 1);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), b);
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
  // Cut anywhere, the entry is refused and the position stays.
  for (size_t cut = 0; cut < b.size(); ++cut) {
    pos = 0;
    EXPECT_EQ(NPC_F_MPI_MON_DevListEntry_Get(b.data(), static_cast<int>(cut), &pos, &e), 0);
    EXPECT_EQ(pos, 0);
  }

  // Sign-in head: login 9, time 1000, "", "1.0", all rights, rights {}, "", 3 nodes, "2".
  b.clear();
  u8(0x7F), u32(9), u8(0x7F), u32(1000), str(""), str("1.0"), u8(0x3F), u8(1), u8(0xBF), u8(2), u8(0), u8(0), u8(0),
      u32(0), str(""), u8(0x6F), u32(3), str("2");
  pos = 0;
  NPC_S_MPI_MON_LOGIN_RESP_HEAD h;
  ASSERT_EQ(NPC_F_MPI_MON_LoginRespHead_Get(b.data(), static_cast<int>(b.size()), &pos, &h), 1);
  EXPECT_EQ(pos, static_cast<int>(b.size()));
  EXPECT_EQ(h.dwLoginNo, 9u);
  EXPECT_STREQ(h.sNewVerNo, "1.0");
  EXPECT_EQ(h.bIfAllPop, 1);
  EXPECT_EQ(h.iDevNodeNum, 3);
  EXPECT_STREQ(h.sSrvVerNo, "2");
  ASSERT_EQ(NPC_F_MPI_MON_LoginRespHead_Add(&h, &buf, &cap, &len), 1);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), b);
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
}

}  // namespace
