// The best-server query against the endpoint simulator (sim/best_server.py), which checks the
// request byte for byte and scripts the answer: the address and port of a good answer, and the
// code of every kind of bad one (an answer cut, of the wrong type, too short or too long, split
// across segments, slow, closed or silent). The answer's reading on its own: a buffer without a
// terminating NUL, the completeness rule that ends the read without waiting for the peer's close.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstring>
#include <memory>
#include <string>

#include "client/dnp_server.h"
#include "net/syscall.h"
#include "runtime/clock.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

using korven_test::SimProcess;

struct BestCase {
  const char* name;
  const char* fault;
  int e;
  int want;
};

class DnpBestSrv : public ::testing::TestWithParam<BestCase> {
 protected:
  static void SetUpTestSuite() { sim_ = new SimProcess("sim.best_server", {"--port", "0", "--quiet", "--pause-ms", "300"}); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void TearDown() override { NPC_F_MPI_MON_DNP_PR_SetBestSrvTimeouts(0, 0); }
  static SimProcess* sim_;
};
SimProcess* DnpBestSrv::sim_ = nullptr;

TEST_P(DnpBestSrv, AnswersGiveTheirCode) {
  const BestCase& c = GetParam();
  ASSERT_TRUE(sim_->ok());
  ASSERT_TRUE(sim_->command(std::string("{\"cmd\": \"set\", \"fault\": \"") + c.fault + "\", \"e\": " +
                            std::to_string(c.e) + "}"));
  // The silent endpoint is waited out; a shorter bound keeps the case quick.
  NPC_F_MPI_MON_DNP_PR_SetBestSrvTimeouts(0, 1000);
  const size_t mismatches = sim_->count("MISMATCH");
  char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN];
  strcpy(addr, "untouched");
  int port = -7;
  const int64_t t0 = NPC_F_SYS_GetTickCount64();
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetBestSrv("127.0.0.1", sim_->port(), addr, &port), c.want);
  const int64_t took = NPC_F_SYS_GetTickCount64() - t0;
  EXPECT_EQ(sim_->count("MISMATCH"), mismatches) << "the request differs from the expected bytes";
  if (c.want == 0) {
    EXPECT_STREQ(addr, "10.1.2.3");
    EXPECT_EQ(port, 7000);
    // The endpoint keeps the connection open: the read ends at the body's end, not at a close.
    EXPECT_LT(took, korven_test::scaledMs(900)) << c.name;
  } else {
    EXPECT_STREQ(addr, "untouched");
    EXPECT_EQ(port, -7);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DnpBestSrv,
    ::testing::Values(BestCase{"Good", "none", 200, 0},
                      // The rest of the answer comes 300 ms after "ust_ip": still whole.
                      BestCase{"Split", "split", 200, 0}, BestCase{"Slow", "slow", 200, 0},
                      // No Content-Length: the body ends where its JSON does.
                      BestCase{"NoLength", "no-length", 200, 0}, BestCase{"NotFound", "none", 404, 404},
                      BestCase{"CodeZero", "none", 0, 508}, BestCase{"CodeText", "e-string", 200, 508},
                      BestCase{"AddressNumber", "ip-number", 200, 509},
                      BestCase{"PortText", "port-string", 200, 509}, BestCase{"PortRange", "port-range", 200, 509},
                      BestCase{"NoBlankLine", "no-blank", 200, 507}, BestCase{"Short", "short", 200, 506},
                      BestCase{"Closed", "close", 200, 506}, BestCase{"Silent", "silence", 200, 506},
                      // 6000 bytes of body: the first 5119 are kept, the JSON is cut.
                      BestCase{"TooLong", "long", 200, 508}),
    [](const ::testing::TestParamInfo<BestCase>& i) { return std::string(i.param.name); });

TEST(DnpBestSrvConnect, RefusedEndpointIs503) {
  char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN] = {};
  int port = 0;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetBestSrv("127.0.0.1", korven_test::closedPort(), addr, &port), 503);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetBestSrv("127.0.0.1", 0, addr, &port), 503);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetBestSrv("127.0.0.1", 65536, addr, &port), 503);
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetBestSrv(nullptr, 80, addr, &port), 501);
}

// Failures of the system calls themselves, injected through the network layer's seam against a
// good endpoint: no socket, a send that fails, a receive that is reset.
struct SyscallCase {
  const char* name;
  void (*patch)(NPC_S_NET_SYSCALL_TABLE*);
  int want;
};

class DnpBestSrvSyscalls : public ::testing::TestWithParam<SyscallCase> {
 protected:
  void TearDown() override { NPC_F_NET_SYSCALL_Install(nullptr); }
};

TEST_P(DnpBestSrvSyscalls, FailuresGiveTheirCode) {
  SimProcess sim("sim.best_server", {"--port", "0", "--quiet"});
  ASSERT_TRUE(sim.ok());
  static NPC_S_NET_SYSCALL_TABLE table;
  table = *NPC_F_NET_SYSCALL_Default();
  GetParam().patch(&table);
  NPC_F_NET_SYSCALL_Install(&table);
  char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN] = "untouched";
  int port = -7;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_GetBestSrv("127.0.0.1", sim.port(), addr, &port), GetParam().want);
  NPC_F_NET_SYSCALL_Install(nullptr);
  EXPECT_STREQ(addr, "untouched");
  EXPECT_EQ(port, -7);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DnpBestSrvSyscalls,
    ::testing::Values(SyscallCase{"NoSocket",
                                  [](NPC_S_NET_SYSCALL_TABLE* t) {
                                    t->pfSocket = [](int, int, int) {
                                      errno = EMFILE;
                                      return -1;
                                    };
                                  },
                                  502},
                      SyscallCase{"SendFails",
                                  [](NPC_S_NET_SYSCALL_TABLE* t) {
                                    t->pfSend = [](int, const void*, size_t, int) -> ssize_t {
                                      errno = EPIPE;
                                      return -1;
                                    };
                                  },
                                  504},
                      SyscallCase{"ReceiveReset",
                                  [](NPC_S_NET_SYSCALL_TABLE* t) {
                                    t->pfRecv = [](int, void*, size_t, int) -> ssize_t {
                                      errno = ECONNRESET;
                                      return -1;
                                    };
                                  },
                                  505}),
    [](const ::testing::TestParamInfo<SyscallCase>& i) { return std::string(i.param.name); });

// The reading on its own: texts without a terminating NUL, and the address bound.
TEST(DnpBestSrvAnswer, ReadsOnlyWhatItIsGiven) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  const std::string good = head + "{\"h\":{\"e\":200},\"b\":{\"ust_ip\":\"1.2.3.4\",\"ust_port\":9}}";
  // A buffer exactly as long as the text, no NUL after it.
  std::unique_ptr<char[]> exact(new char[good.size()]);
  memcpy(exact.get(), good.data(), good.size());
  char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN];
  int port = 0;
  EXPECT_EQ(NPC_F_MPI_MON_DNP_PR_ParseBestSrvAnswer(exact.get(), static_cast<int>(good.size()), addr, sizeof addr,
                                                    &port),
            0);
  EXPECT_STREQ(addr, "1.2.3.4");
  EXPECT_EQ(port, 9);
  // An address longer than the caller's 128 bytes is cut and terminated.
  const std::string longIp(300, 'a');
  const std::string big = head + "{\"h\":{\"e\":200},\"b\":{\"ust_ip\":\"" + longIp + "\",\"ust_port\":9}}";
  ASSERT_EQ(NPC_F_MPI_MON_DNP_PR_ParseBestSrvAnswer(big.data(), static_cast<int>(big.size()), addr, sizeof addr,
                                                    &port),
            0);
  EXPECT_EQ(strlen(addr), sizeof addr - 1);
  // Completeness: by Content-Length, else by a body that parses.
  const std::string withLen = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n{\"h\":{}}";
  EXPECT_FALSE(NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(withLen.data(), static_cast<int>(withLen.size())));
  const std::string withLen2 = withLen + "  ";
  EXPECT_TRUE(NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(withLen2.data(), static_cast<int>(withLen2.size())));
  const std::string cut = head + "{\"h\":{\"e\":200},\"b\":{\"ust_ip\"";
  EXPECT_FALSE(NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(cut.data(), static_cast<int>(cut.size())));
  EXPECT_TRUE(NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(good.data(), static_cast<int>(good.size())));
}

}  // namespace
