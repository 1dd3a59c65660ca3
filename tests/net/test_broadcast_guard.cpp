// The broadcast guard that every test and benchmark process arms: a send to a target outside
// 127.0.0.0/8 ends the process unless it runs in a private network namespace (one of the
// namespace flags set), while an unarmed process (an application) broadcasts as configured.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "net/broadcast_addr.h"
#include "net/sys_socket.h"

namespace {

class BroadcastGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(saved_, sizeof saved_);
  }
  void TearDown() override {
    NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(saved_);
    NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(1);
  }
  char saved_[16] = "";
};

// Clears every namespace flag, then sets the one named (if any), in this process: each case
// runs in the child of a death test or after the guard check, so the suite's own environment is
// restored by the child's exit or by the caller.
void onlyFlag(const char* name) {
  for (const char* f : {"KORVEN_PRIVATE_NETNS", "KORVEN_LAN_NETNS", "KORVEN_JNI_NETNS"}) unsetenv(f);
  if (name) setenv(name, "1", 1);
}

TEST_F(BroadcastGuard, SendsOutsideLoopbackEndTheProcessUnlessInANamespace) {
  struct Case {
    const char* target;  // nullptr: the default, 255.255.255.255
    const char* flag;    // the namespace flag set, if any
    bool dies;
  } cases[] = {
      {"127.0.0.1", nullptr, false},
      {"127.35.1.2", nullptr, false},
      {nullptr, nullptr, true},
      {"10.77.255.255", nullptr, true},
      {"192.168.1.255", nullptr, true},
      {nullptr, "KORVEN_PRIVATE_NETNS", false},
      {nullptr, "KORVEN_LAN_NETNS", false},
      {"10.77.255.255", "KORVEN_JNI_NETNS", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.target ? k.target : "default") + " / " + (k.flag ? k.flag : "no flag"));
    ASSERT_EQ(NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(k.target), 1);
    if (k.dies) {
      EXPECT_DEATH(
          {
            onlyFlag(k.flag);
            NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue();
          },
          "outside a private network namespace refused");
    } else {
      EXPECT_EXIT(
          {
            onlyFlag(k.flag);
            char text[16];
            NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(text, sizeof text);
            exit(NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue() != 0 ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

// The socket layer's broadcast helper is guarded on its way out: nothing is sent.
TEST_F(BroadcastGuard, TheBroadcastHelperDiesBeforeSendingToTheDefaultTarget) {
  ASSERT_EQ(NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr), 1);
  EXPECT_DEATH(
      {
        onlyFlag(nullptr);
        NPC_F_SYS_SOCKET_SendBroadcastMsg(28450, "x", 1);
      },
      "broadcast to 255.255.255.255 outside a private network namespace refused");
}

// An application never arms the guard: its broadcasts go to the target it set, 255.255.255.255
// included, and a loopback target still reaches a peer on this machine.
TEST_F(BroadcastGuard, UnarmedTheTargetIsReadAsSet) {
  NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(0);
  ASSERT_EQ(NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(nullptr), 1);
  EXPECT_EQ(NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue(), 0xFFFFFFFFu);
  char text[16];
  NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(text, sizeof text);
  EXPECT_STREQ(text, "255.255.255.255");

  NPC_F_MPI_MON_SEARCH_ArmBroadcastGuard(1);
  ASSERT_EQ(NPC_F_MPI_MON_SEARCH_SetBroadcastAddr("127.0.0.1"), 1);
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(NPC_F_SYS_SOCKET_SendBroadcastMsg(ntohs(a.sin_port), "guard", 5), 1);
  char buf[16];
  EXPECT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 5);
  close(peer);
}

}  // namespace
