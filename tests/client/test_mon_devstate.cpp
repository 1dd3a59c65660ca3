// Device states: by the bus (an injected server state 2, order 257 answered by the test's own
// server order link, 337 notices and malformed answers posted through the engine's event
// callback) and by the direct probes (an open port, a refused one and a black hole whose accept
// queue is full), each change giving one message 4 and the node file written about a second
// later; the 8 s limit runs on the fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bus/pvm_msg.h"
#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mon_client_data.h"
#include "client_fixture.h"
#include "engine/nxtp_mc.h"
#include "runtime/clock.h"

namespace {

using korven_client_test::FileServiceTest;
using korven_test::eventually;

const char* const kNodeFile = "npc_mpi_mon_v5_user_node_u1.dat";

// The bus seam: server state 2, and order 257 answered with the states of `states`.
struct BusSeam {
  static std::atomic<int> srvState;
  static std::atomic<int> queries;
  static std::map<std::string, int> states;  // set before the client exists
  static int state(NPC_H_NXTP_SYN) { return srvState.load(); }
  static int sendOrder(void*, NPC_H_NXTP_MC bus, const unsigned char* msg, int len) {
    NPC_S_PVM_ORDER_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v) || v.tHead.iMsgId != ORDER_SRV_QUERY_DEV_STATE) return 0;
    ++queries;
    std::vector<uint8_t> body(v.pBody, v.pBody + v.tHead.iBodyLen);
    for (size_t off = 8; off + 36 <= body.size(); off += 36) {
      const std::string id(reinterpret_cast<const char*>(&body[off]));
      const int32_t s = states.count(id) ? states[id] : 1;
      memcpy(&body[off + 32], &s, 4);
    }
    std::vector<uint8_t> ans;
    NPC_F_PVM_MSG_BuildOrderResp(&ans, msg, len, 0, body.data(), body.size());
    NPC_F_NXTP_MC_SendDataToUpApp(bus, ans.data(), static_cast<int>(ans.size()));
    return 1;
  }
};
std::atomic<int> BusSeam::srvState{0};
std::atomic<int> BusSeam::queries{0};
std::map<std::string, int> BusSeam::states;

NPC_S_MPI_MON_DEV_NODE node(uint32_t id, int type, const char* devId, int state = 1) {
  NPC_S_MPI_MON_DEV_NODE n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = id;
  n.dwParentNodeId = 1;
  n.iNodeType = type;
  snprintf(n.sDevId, sizeof n.sDevId, "%s", devId);
  n.ucDevState = static_cast<uint8_t>(state);
  return n;
}

NPC_S_SMP_COM_BODY_MONA_DEV_PARAM param(const char* devId, int connMode, const char* connParam = "") {
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
  memset(&p, 0, sizeof p);
  snprintf(p.sDevId, sizeof p.sDevId, "%s", devId);
  p.iConnMode = connMode;
  snprintf(p.sConnParam, sizeof p.sConnParam, "%s", connParam);
  return p;
}

// A listening socket on 127.0.0.1 with the given backlog; its port in *port.
int listener(int backlog, unsigned short* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

class DevStateTest : public FileServiceTest {
 protected:
  void TearDown() override {
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
    NPC_F_MPI_MON_CLT_SetBusSrvOrderLink(nullptr);
    if (NPC_F_SYS_CLOCK_IsFake()) NPC_F_SYS_CLOCK_RemoveFake();
    for (int fd : fds_) close(fd);
    FileServiceTest::TearDown();
  }
  // A local-mode client with the given tree and parameter list, signed in as "u1".
  NPC_H_MPI_MON_CLIENT client(const std::vector<NPC_S_MPI_MON_DEV_NODE>& nodes,
                              const std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM>& params) {
    EXPECT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
    NPC_H_MPI_MON_CLIENT c = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE, 0, 1);
    EXPECT_NE(c, nullptr);
    {
      std::lock_guard<std::mutex> lk(c->tAccount.tLock);
      snprintf(c->tAccount.sUserId, sizeof c->tAccount.sUserId, "u1");
    }
    {
      std::lock_guard<std::mutex> lk(c->tDevListLock);
      c->tAccount.tNodes = nodes;
      c->bDevListLoaded = true;
    }
    EXPECT_EQ(NPC_F_MPI_MON_CLT_SetDevParamList(c, params.data(), static_cast<int>(params.size())), 1);
    return c;
  }
  static int nodeState(NPC_H_MPI_MON_CLIENT c, uint32_t id) {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    for (const auto& n : c->tAccount.tNodes)
      if (n.dwNodeId == id) return n.ucDevState;
    return -1;
  }
  // The node ids of the state messages (type 4, flag 1) queued so far.
  static std::vector<uint32_t> stateMsgs(NPC_H_MPI_MON_CLIENT c) {
    std::vector<uint32_t> ids;
    NPC_S_MPI_MON_CLT_PUSH_MSG m;
    while (NPC_F_MPI_MON_CLT_GetPushMsg(c, &m, 0)) {
      int32_t flag;
      NPC_S_MPI_MON_DEV_NODE n;
      memcpy(&flag, m.ucBody, 4);
      memcpy(&n, m.ucBody + 4, sizeof n);
      if (m.iMsgType == NPC_D_MPI_MON_CLT_MSG_NODE && flag == 1) ids.push_back(n.dwNodeId);
    }
    return ids;
  }
  void post(NPC_H_MPI_MON_CLIENT c, const std::vector<uint8_t>& msg) {
    NPC_F_NXTP_MC_PVM_EventCallback(NPC_F_NXTP_SYN_GetBusHandle(NPC_F_MPI_MON_CLT_GetBus(c)), 1, 0,
                                    const_cast<uint8_t*>(msg.data()), static_cast<int>(msg.size()));
  }
  std::vector<int> fds_;
};

TEST_F(DevStateTest, BusAnswersAndNoticesSetEntriesAndNodesWithOneMessagePerChange) {
  BusSeam::srvState = 0;
  BusSeam::queries = 0;
  BusSeam::states = {{"cloud-1", 0}};
  const NPC_S_MPI_MON_CLT_BUS_CALLS calls = {BusSeam::state, nullptr, nullptr};
  NPC_F_MPI_MON_CLT_SetBusCalls(&calls);
  const NPC_S_NXTP_SRV_ORDER_LINK link = {BusSeam::sendOrder, nullptr};
  NPC_F_MPI_MON_CLT_SetBusSrvOrderLink(&link);
  // Two nodes show cloud-1 (types 1 and 3), one of type 0 carries the id but is no device.
  NPC_H_MPI_MON_CLIENT c =
      client({node(1, 0, "cloud-1"), node(2, 1, "cloud-1"), node(3, 3, "cloud-1"), node(4, 2, "cloud-2")},
             {param("cloud-1", 2), param("cloud-2", 2)});
  const int writes = this->writes(kNodeFile);
  BusSeam::srvState = 2;
  ASSERT_TRUE(eventually([&] { return nodeState(c, 3) == 0; }));
  EXPECT_EQ(nodeState(c, 2), 0);
  EXPECT_EQ(nodeState(c, 1), 1);
  EXPECT_EQ(nodeState(c, 4), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-1"), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-2"), 1);
  ASSERT_TRUE(eventually([&] { return this->writes(kNodeFile) > writes; }));
  std::vector<NPC_S_MPI_MON_DEV_NODE> saved;
  ASSERT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile("u1", &saved), 1);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[1].ucDevState, 0);
  EXPECT_EQ(stateMsgs(c), (std::vector<uint32_t>{2, 3}));

  // 337: cloud-2 goes off line (one message); the same notice again changes nothing.
  std::vector<uint8_t> msg;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildDevStateNotify(&msg, "cloud-2", 0), 1);
  post(c, msg);
  post(c, msg);
  ASSERT_TRUE(eventually([&] { return nodeState(c, 4) == 0; }));
  ASSERT_TRUE(eventually([&] { return NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-2") == 0; }));

  // Malformed or failed answers change nothing and are logged.
  NPC_S_PVM_DEV_STATE_ENTRY on{};
  snprintf(on.sDevId, sizeof on.sDevId, "cloud-1");
  on.iDevState = 1;
  std::vector<uint8_t> body, requ, ans;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, &on, 1, 0), 1);
  ASSERT_EQ(NPC_F_PVM_MSG_BuildRequest(&requ, ORDER_SRV_QUERY_DEV_STATE, 0, 0, body.data(), body.size()), 1);
  struct Case {
    const char* name;
    int32_t result;
    int32_t count;
    size_t cut;  // bytes taken off the body's end
  } cases[] = {
      {"non-zero result carrying the request's entries", 3, 1, 0},
      {"count past the answer", 0, 2, 0},
      {"negative count", 0, -1, 0},
      {"entry cut short", 0, 1, 4},
  };
  const int logged = log_.count("NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent fail.");
  int malformed = 0;
  for (const Case& k : cases) {
    std::vector<uint8_t> b = body;
    memcpy(b.data(), &k.count, 4);
    b.resize(b.size() - k.cut);
    ASSERT_EQ(NPC_F_PVM_MSG_BuildOrderResp(&ans, requ.data(), static_cast<int64_t>(requ.size()), k.result, b.data(),
                                           b.size()),
              1);
    post(c, ans);
    if (k.result == 0) ++malformed;
  }
  std::vector<uint8_t> shortNotice;
  ASSERT_EQ(NPC_F_PVM_MSG_BuildEventNotify(&shortNotice, DEV_STATE_NOTIFY, 0, &on, 35), 1);
  post(c, shortNotice);
  ++malformed;
  ASSERT_TRUE(eventually([&] { return log_.count("NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent fail.") == logged + malformed; }));
  EXPECT_EQ(nodeState(c, 2), 0);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud-1"), 0);
  EXPECT_EQ(stateMsgs(c), (std::vector<uint32_t>{4}));
}

TEST_F(DevStateTest, DirectProbesJudgeOpenRefusedAndSilentDevices) {
  unsigned short openPort = 0, refusedPort = 0, holePort = 0;
  const int open = listener(8, &openPort);
  const int closed = listener(1, &refusedPort);
  ASSERT_GE(open, 0);
  ASSERT_GE(closed, 0);
  close(closed);  // nothing listens there now: connects are refused
  // The black hole: a backlog of one, filled, and never accepted, so further connects hang.
  const int hole = listener(0, &holePort);
  ASSERT_GE(hole, 0);
  fds_ = {open, hole};
  for (int i = 0; i < 2; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(holePort);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds_.push_back(f);
  }
  usleep(50000);
  auto cp = [](unsigned short port) { return "DevIp=127.0.0.1,DevPort=" + std::to_string(port) + ",DevId=x"; };
  NPC_H_MPI_MON_CLIENT c = client({node(2, 1, "open", 0), node(3, 1, "refused"), node(4, 2, "hole")},
                                  {param("open", 0, cp(openPort).c_str()), param("refused", 0, cp(refusedPort).c_str()),
                                   param("hole", 0, cp(holePort).c_str()), param("cloud", 2, cp(openPort).c_str())});
  ASSERT_TRUE(eventually([&] { return nodeState(c, 2) == 1 && nodeState(c, 3) == 0; }));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "open"), 1);
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "refused"), 0);
  EXPECT_EQ(nodeState(c, 4), 1);  // still pending
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "cloud"), 1);

  // The silent device is off line once its 8 s are up, with one message.
  NPC_F_SYS_CLOCK_InstallFake(NPC_F_SYS_GetTickCount64(), NPC_F_SYS_GetWallTime());
  NPC_F_SYS_CLOCK_Advance(7000);
  usleep(100000);
  EXPECT_EQ(nodeState(c, 4), 1);
  NPC_F_SYS_CLOCK_Advance(1000);
  ASSERT_TRUE(eventually([&] { return nodeState(c, 4) == 0; }));
  EXPECT_EQ(NPC_F_MPI_MON_CLT_GetDevParamState(c, "hole"), 0);
  const int writes = this->writes(kNodeFile);
  NPC_F_SYS_CLOCK_Advance(1100);
  ASSERT_TRUE(eventually([&] { return this->writes(kNodeFile) > writes; }));
  std::vector<uint32_t> ids = stateMsgs(c);
  std::sort(ids.begin(), ids.end());  // the open and the refused device settle in either order
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4}));
}

}  // namespace
