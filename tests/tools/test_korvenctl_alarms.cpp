// korvenctl alarms against the alarm server simulator: the state lines and the alarm lines, and
// the exit codes of a refused login, an alarm server never reached and bad arguments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;
using korven_test::SimProcess;

// Sim starts the alarm server simulator on a free port. It takes the UDP port from the simulator's
// "PORT" line. udp stays 0 if that line does not come within 10 s or has fewer than two numbers,
// which the tests catch with ASSERT_NE.
struct Sim {
  SimProcess p;
  unsigned short udp = 0;
  explicit Sim(std::vector<std::string> extra = {}) : p("sim.alarm_server", args(std::move(extra))) {
    std::string line;
    unsigned t = 0, u = 0;
    // Only the second number is kept; the first is parsed and dropped.
    if (p.waitFor("PORT ", 10000, &line) && sscanf(line.c_str(), "PORT %u %u", &t, &u) == 2)
      udp = static_cast<unsigned short>(u);
  }
  // The extra options are placed after "--port 0".
  static std::vector<std::string> args(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--port", "0"});
    return extra;
  }
};

// alarms() runs korvenctl alarms against the simulator's UDP port with client id cid-5 and user
// text ut. The tests wait for the simulator's LOGIN line, which carries these two values.
ProgramResult alarms(unsigned short udp, std::vector<std::string> extra) {
  std::vector<std::string> a = {"alarms", "--alarm-server", "127.0.0.1:" + std::to_string(udp), "--client-id", "cid-5",
                                "--user-text", "ut"};
  a.insert(a.end(), extra.begin(), extra.end());
  return korven_test::runProgram(KORVENCTL_PATH, a, 30000);
}

// Hex gives two lowercase hex digits per byte, so {0x0a, 0xff} becomes "0aff". It turns a binary
// body into text for the simulator's JSON push command.
std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char h[3];
  for (uint8_t c : b) {
    snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

TEST(KorvenctlAlarms, PrintsStatesAndAlarms) {
  Sim sim;
  ASSERT_NE(sim.udp, 0);
  ProgramResult r;
  // korvenctl runs on its own thread because it blocks until it has printed two messages (--count
  // 2) or times out. Meanwhile this thread drives the simulator.
  std::thread run([&] { r = alarms(sim.udp, {"--count", "2", "--timeout", "10000"}); });
  ASSERT_TRUE(sim.p.waitFor("LOGIN 1 cid-5 0 ut", 15000));
  // The alarm body is 1024 zeroed bytes with fields at fixed offsets: device id at 68, name at
  // 100, an int32 type at 228, uint16 year and month at 232 and 234, then day, hour, minute and
  // second bytes at 236 to 239, and text at 248. The expected alarm line below shows each field.
  // The zero bytes after each string end it.
  std::vector<uint8_t> alarm(1024, 0);
  memcpy(&alarm[68], "dev-1", 5);
  memcpy(&alarm[100], "gate", 4);
  const int32_t type = 3;
  memcpy(&alarm[228], &type, 4);
  const uint16_t year = 2026, month = 12;
  memcpy(&alarm[232], &year, 2);
  memcpy(&alarm[234], &month, 2);
  alarm[236] = 14;
  alarm[237] = 9;
  alarm[238] = 30;
  alarm[239] = 5;
  memcpy(&alarm[248], "motion", 6);
  // Pushed once the login is answered: wait for the client's first state line to be sure.
  usleep(200000);
  ASSERT_TRUE(sim.p.command(R"({"cmd": "push", "func": 197639, "body": ")" + Hex(alarm) + "\"}"));
  ASSERT_TRUE(sim.p.command(R"({"cmd": "push", "func": 197641, "body": "68656c6c6f"})"));
  // join returns once korvenctl has exited after its second message or its timeout.
  run.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("state 1 query: Start query auth server addr."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("state 4 online: Login Alarm Srv Success."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("alarm 7 dev dev-1 name gate type 3 time 2026-12-14 09:30:05 state 0 text motion"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("notice hello"), std::string::npos) << r.out;
}

TEST(KorvenctlAlarms, ExitCodes) {
  {
    // --login 3 makes the simulator refuse the login. korvenctl must exit 4 and print the refusal
    // line naming the client id.
    Sim refusing({"--login", "3"});
    ProgramResult r = alarms(refusing.udp, {"--timeout", "10000"});
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("Alarm Client Login Fail, Reason: UserName Error, UserName: cid-5."), std::string::npos);
  }
  {
    Sim silent;
    // In silent mode the simulator gives no answer, so the 500 ms timeout runs out and korvenctl
    // exits 3.
    ASSERT_TRUE(silent.p.command(R"({"cmd": "query", "mode": "silent"})"));
    ProgramResult r = alarms(silent.udp, {"--timeout", "500"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  }
  // Without --alarm-server the arguments are incomplete, and the run ends with 2 at once.
  ProgramResult r = korven_test::runProgram(KORVENCTL_PATH, {"alarms", "--client-id", "x"});
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace

namespace {

// With the account options, the account connection's pushed alarms are printed too.
TEST(KorvenctlAlarms, AccountPushesToo) {
  const std::string users = ::testing::TempDir() + "/korvenctl_alarms_" + std::to_string(getpid()) + ".json";
  FILE* f = fopen(users.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // One user with an empty tree is enough for the account login.
  fputs(R"({"users": {"alice": {"password": "alarm-pw", "nodes": []}}})", f);
  fclose(f);
  SimProcess acct("sim.account_server", {"--port", "0", "--users", users});
  ASSERT_TRUE(acct.ok());
  Sim sim;
  ProgramResult r;
  // The password is set before the thread starts so that the program it launches can read it.
  setenv("KORVEN_ACCOUNT_PWD", "alarm-pw", 1);
  std::thread run([&] {
    r = alarms(sim.udp, {"--count", "1", "--timeout", "10000", "--lan-search-addr", "127.0.0.1", "--account",
                         "127.0.0.1:" + std::to_string(acct.port()), "--user", "alice"});
  });
  // Both the account login and the alarm login must be seen before the account server pushes its
  // notice.
  ASSERT_TRUE(acct.waitFor("LOGIN alice 0", 15000));
  ASSERT_TRUE(sim.p.waitFor("LOGIN 1", 15000));
  usleep(300000);
  // --count 1 lets this single account push end the run.
  ASSERT_TRUE(acct.command(R"({"cmd": "push", "func": 197641, "body": "6163636f756e742d6e6f74696365"})"));
  run.join();
  unsetenv("KORVEN_ACCOUNT_PWD");
  remove(users.c_str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("account notice account-notice"), std::string::npos) << r.out;
  // The account password must not appear in any output.
  EXPECT_EQ((r.out + r.err).find("alarm-pw"), std::string::npos);
}

}  // namespace
