// The port mapping server without a reachable server: null handles, the UDP transfer switch of
// its client, a mapping that cannot wait for a login, the device-state list's local rules, and
// the worker that answers the local file service while the server runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/dnp_server.h"
#include "client/mon_client.h"
#include "client_fixture.h"
#include "engine/nxtp_mc.h"
#include "engine/nxtp_syn.h"
#include "runtime/mem_mg.h"

namespace {

TEST(DnpServerNull, EveryOperationFailsWithoutEffect) {
  unsigned short port = 0;
  int mode = -1, state = -1, value = -1, len = 0;
  char buf[NPC_D_MPI_MON_DNP_PUBLIC_IPADDR_LEN];
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(nullptr, "D", &port, 100), 9);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(nullptr, "D", 0, &port, 100), 9);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPortByDestAddr(nullptr, "D", "10.0.0.1", 80, &port, 100), 9);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_ConnDevAtCloud(nullptr, "D", 100), nullptr);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetDevConnectMode(nullptr, 1, &mode), 12);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_CheckSrvConnState(nullptr), 9);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_SetPrivateTrans(nullptr, 1, 2), 9);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_SendData(nullptr, reinterpret_cast<const unsigned char*>("x"), 1, 0), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetData(nullptr, buf, &len, 0), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_Dev_PublicIpAddr(nullptr, buf, &len), 12);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_AddDev(nullptr, "D"), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(nullptr, &value, 100), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(nullptr, "D", &state), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_SetListenAddr(nullptr, "127.0.0.1"), 0);
  NPC_F_MPI_MON_DNP_DelPort(nullptr, 1);
  NPC_F_MPI_MON_DNP_DisconnectDevAtCloud(nullptr, nullptr);
  NPC_F_MPI_MON_DNP_DevState_ClearList(nullptr);
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(nullptr);
}

// A server whose UST server never answers: its client runs, but never logs in.
class DnpServerOffline : public korven_client_test::FileServiceTest {
 protected:
  NPC_H_MPI_MON_DNP_SERVER make(const char* user) {
    return NPC_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", korven_test::closedPort(), user, "pw", 1);
  }
  void TearDown() override {
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    FileServiceTest::TearDown();
  }
  static int udpTrans(NPC_H_MPI_MON_DNP_SERVER s) {
    NPC_S_NXTP_SETTINGS bs{};
    EXPECT_EQ(NPC_F_NXTP_MC_GetSettings(NPC_F_NXTP_SYN_GetBusHandle(
                                            NPC_F_MPI_MON_CLT_GetBus(NPC_F_MPI_MON_DNP_GetClient(s))),
                                        &bs),
              1);
    return bs.iUdpTransConn;
  }
};

TEST_F(DnpServerOffline, TheUdpTransferUserSwitchesTheClientToUdpTransfer) {
  for (const char* user : {"udptransuser", "admin", "udptransuser2"}) {
    NPC_H_MPI_MON_DNP_SERVER s = make(user);
    ASSERT_NE(s, nullptr) << user;
    EXPECT_EQ(udpTrans(s), strcmp(user, "udptransuser") == 0 ? 1 : 0) << user;
    NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(s);
  }
}

TEST_F(DnpServerOffline, NoLoginWithinTheTimeOutIsSeven) {
  NPC_H_MPI_MON_DNP_SERVER s = make("admin");
  ASSERT_NE(s, nullptr);
  unsigned short port = 0;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPort(s, "DEV-1", &port, 300), 7);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPortByChNo(s, "DEV-1", 1, &port, 300), 7);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_AddPortByDestAddr(s, "DEV-1", "10.0.0.1", 80, &port, 300), 7);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetPortList(s, nullptr, 0), 0);
  int mode = -1;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetDevConnectMode(s, 40000, &mode), 12);
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(s);
}

TEST_F(DnpServerOffline, DeviceStateListKeepsItsEntriesLocally) {
  NPC_H_MPI_MON_DNP_SERVER s = make("admin");
  ASSERT_NE(s, nullptr);
  int value = -1, state = -1;
  // An empty list asks nobody.
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(s, &value, 200), 0);
  EXPECT_EQ(value, -1);
  const std::string longId(40, 'L');
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_AddDev(s, "DEV-A"), 1);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_AddDev(s, longId.c_str()), 1);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_AddDev(s, nullptr), 0);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(s, "DEV-A", &state), 1);
  EXPECT_EQ(state, 0);
  // The identifier is kept cut to 31 characters; the same long text finds it.
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(s, longId.c_str(), &state), 1);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(s, longId.substr(0, 31).c_str(), &state), 1);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(s, "DEV-B", &state), 0);
  NPC_F_MPI_MON_DNP_DevState_ClearList(s);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_DevState_GetDevState(s, "DEV-A", &state), 0);
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(s);
}

// While the server runs, its worker answers the file service when the application does not:
// writes are acknowledged and dropped, reads find nothing.
TEST_F(DnpServerOffline, TheWorkerAnswersFileOrders) {
  NPC_H_MPI_MON_DNP_SERVER s = make("admin");
  ASSERT_NE(s, nullptr);
  NPC_F_MPI_MON_MNLD_LOOP_Stop(loop_);
  loop_ = nullptr;
  const char data[] = "record";
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("dnp_probe.dat", 1, 1, data, sizeof data), 1);
  NPC_S_MPI_MON_MNLD_FILE_HEAD head{};
  char* buf = nullptr;
  int cap = 0, len = 0;
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_ReadFileData("dnp_probe.dat", &head, &buf, &cap, &len), 0);
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &len);
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(s);
  // Once it is gone nobody answers.
  EXPECT_EQ(NPC_F_MPI_MON_MNLD_DM_WriteFileData("dnp_probe.dat", 1, 1, data, sizeof data), 0);
}

}  // namespace
