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
#include "account_client_fixture.h"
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

}  // namespace

#endif  // KORVEN_TEST_NO_JNI
