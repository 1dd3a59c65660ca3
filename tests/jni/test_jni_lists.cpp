// Native methods of the binding that hand out and free library lists, called from C++ with the
// list handles the Java side would hold: each run under the leak checker, which the JVM host
// cannot use, so a method that keeps a list it should free fails its test.
#include <gtest/gtest.h>

#ifndef KORVEN_TEST_NO_JNI

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_requests.h"
#include "client_fixture.h"
#include "com_stream_Korven.h"
#include "sim_process.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEN_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KORVEN_LEAK_CHECK)
#define KORVEN_LEAK_CHECK 1
#endif
#ifdef KORVEN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using korven_client_test::FileServiceTest;
using korven_client_test::ScratchDir;

class SysMsgListNativeTest : public FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    const std::string users = dir_.path + "/users.json";
    std::ofstream(users) << R"({"users": {"alice": {"password": "secret", "nodes": []}}})";
    sim_ = std::make_unique<korven_test::SimProcess>("sim.account_server",
                                                     std::vector<std::string>{"--port", "0", "--users", users});
    ASSERT_TRUE(sim_->ok());
    ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
    c_ = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", sim_->port(), 0, 0, 1);
    ASSERT_NE(c_, nullptr);
    NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c_, 5000);
    ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c_, 5000), 1);
    NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
    memset(&in, 0, sizeof in);
    in.iClientType = 1;
    strcpy(in.sClientLanguage, "en");
    strcpy(in.sClientCustomFlag, "korven");
    strcpy(in.sClientToken, "t");
    strcpy(in.sClientVerNo, "1.0");
    NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
    ASSERT_EQ(NPC_F_MPI_MON_CLT_LoginEx(c_, "alice", "secret", "client-1", &in, &out), 1);
    // Two messages after the 36-byte head and its count.
    std::string body = std::string(72, '0') + "02000000";
    for (int i = 0; i < 2; ++i) body += std::string(692 * 2, i ? '5' : '4');
    ASSERT_TRUE(sim_->command("{\"cmd\": \"reply\", \"func\": " + std::to_string(0x30305) + ", \"body\": \"" + body +
                              "\"}"));
  }
  void TearDown() override {
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
    FileServiceTest::TearDown();
  }

  ScratchDir dir_;
  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_MPI_MON_CLIENT c_ = nullptr;
};

// SMLRelSysMsgList frees the list: after query, walk and release nothing of it is left
// (a release that only rewound the list leaked it, and the leak check fails on that).
TEST_F(SysMsgListNativeTest, ReleaseFreesTheList) {
  const jlong h = reinterpret_cast<jlong>(c_);
  for (int round = 0; round < 3; ++round) {
    const jlong list = Java_com_stream_Korven_SMLQuerySysMsgList(nullptr, nullptr, h, nullptr);
    ASSERT_NE(list, 0);
    EXPECT_EQ(Java_com_stream_Korven_SMLQueryMsgNum(nullptr, nullptr, list), 2);
    EXPECT_EQ(Java_com_stream_Korven_SMLMoveFirstMsg(nullptr, nullptr, list), 0);
    EXPECT_EQ(Java_com_stream_Korven_SMLRelSysMsgList(nullptr, nullptr, list), 0);
  }
  EXPECT_EQ(Java_com_stream_Korven_SMLRelSysMsgList(nullptr, nullptr, 0), 0);
#ifdef KORVEN_LEAK_CHECK
  // Checked here, while the client and its threads still run, so the finding names this test.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace

#endif  // KORVEN_TEST_NO_JNI
