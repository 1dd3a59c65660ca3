// Native methods of the binding that hand out and free library lists, called from C++ with the
// list handles the Java side would hold: each run under the leak checker, which the JVM host
// cannot use, so a method that keeps a list it should free fails its test.
#include <gtest/gtest.h>

#ifndef KORVEN_TEST_NO_JNI

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_requests.h"
#include "client/mona_share.h"
#include "jni/jni_state.h"
#include "account_client_fixture.h"
#include "com_stream_Korven.h"
#include "com_stream_NewAllStreamParser.h"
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

using korven_client_test::AccountClientTest;

class SysMsgListNativeTest : public AccountClientTest {
 protected:
  void SetUp() override {
    AccountClientTest::SetUp();
    start(R"({"users": {"alice": {"password": "secret", "nodes": []}}})");
    ASSERT_EQ(signIn(c_), 1);
    // Two messages after the 36-byte head and its count.
    std::string body = std::string(72, '0') + "02000000";
    for (int i = 0; i < 2; ++i) body += std::string(692 * 2, i ? '5' : '4');
    ASSERT_TRUE(sim_->command("{\"cmd\": \"reply\", \"func\": " + std::to_string(0x30305) + ", \"body\": \"" + body +
                              "\"}"));
  }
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

// The accepter table of the binding: each query's table replaces the one before and frees it,
// and CLTReleaseDevAccepterUserList frees the last one (a replacement that only overwrote the
// pointer leaked every earlier table, and the leak check fails on that). The tables are read
// from an answer as the query reads them.
TEST(AccepterTableNativeTest, ANewTableFreesTheOneItReplaces) {
  std::vector<uint8_t> answer(40 + 2 * sizeof(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER), 0);
  const int32_t two = 2;
  memcpy(answer.data() + 36, &two, 4);
  memcpy(answer.data() + 40, "bob", 3);
  memcpy(answer.data() + 40 + sizeof(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER), "carol", 5);
  for (int round = 0; round < 3; ++round) {
    NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* table = nullptr;
    int count = 0;
    ASSERT_EQ(NPC_F_MPI_MON_CLT_EMP_PR_ReadAccepterList(nullptr, answer.data(), static_cast<int>(answer.size()),
                                                        &table, &count), 1);
    NPC_F_JNI_PR_SetAccepterList(table, count);
  }
#ifdef KORVEN_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  EXPECT_EQ(Java_com_stream_Korven_CLTGetAccepterUserByIndex(nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(Java_com_stream_Korven_CLTReleaseDevAccepterUserList(nullptr, nullptr), 1);
#ifdef KORVEN_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// The last pushed message is written by CLTGetPushMsg on one thread while a reader of it runs on
// another: both take the push lock, so the reader sees only values that were queued, and under
// ThreadSanitizer (which reports a writer and reader without the lock) no race is found.
TEST_F(AccountClientTest, PushRecordReadersNeverSeeAHalfWrittenMessage) {
  start(R"({"users": {"alice": {"password": "secret", "nodes": []}}})");
  ASSERT_EQ(signIn(c_), 1);
  const jlong h = reinterpret_cast<jlong>(c_);
  while (Java_com_stream_Korven_CLTGetPushMsg(nullptr, nullptr, h, 50) != -10) {
  }
  constexpr int kMessages = 2000;
  // Node deletion pushes (0x30405) whose ids alternate between two patterns: a read of half a
  // message would mix them.
  std::vector<uint8_t> packet(24 + 4, 0);
  const uint32_t func = 0x30405, bodyLen = 4;
  memcpy(packet.data() + 4, &func, 4);
  memcpy(packet.data() + 20, &bodyLen, 4);
  for (int i = 0; i < kMessages; ++i) {
    const uint32_t id = (i & 1) ? 0x22222222u : 0x11111111u;
    memcpy(packet.data() + 24, &id, 4);
    ASSERT_EQ(NPC_F_MPI_MON_CLT_PR_DoSrvPush(c_, packet.data(), static_cast<int>(packet.size())), 1);
  }
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done.load()) {
      const uint32_t v = static_cast<uint32_t>(Java_com_stream_NewAllStreamParser_CLTGetPushReLoginNotify(nullptr, nullptr));
      if (v != 0 && v != 0x11111111u && v != 0x22222222u) mixed.fetch_add(1);
    }
  });
  int taken = 0;
  while (Java_com_stream_Korven_CLTGetPushMsg(nullptr, nullptr, h, 0) == 5) ++taken;
  done.store(true);
  reader.join();
  EXPECT_EQ(taken, kMessages);
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace

#endif  // KORVEN_TEST_NO_JNI
