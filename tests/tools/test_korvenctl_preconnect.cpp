// korvenctl preconnect against the UST, peer-to-peer device and QXSP device simulators: the
// devices of the list reach state 4; a connection the device closes comes back; --live plays a
// preconnected device; bad arguments are refused before anything starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;
using korven_test::runProgram;
using korven_test::SimProcess;

// Builds a path under the test temp directory from the process id and the name, so concurrent runs
// of this binary do not share files. The unnamed ofstream is destroyed at the end of the
// statement, which flushes and closes it, so the file is complete before the path is returned. A
// failed open is not reported.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/korvenctl_pc_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

// The UST login server, a QXSP device and two peer-to-peer devices in front of it.
class KorvenctlPreconnect : public ::testing::Test {
 protected:
  // The order matters: the UST and QXSP simulators must exist first, because server_ and the QXSP
  // port are part of each device's arguments. A fatal ASSERT here ends SetUp, and gtest then skips
  // the test body.
  void SetUp() override {
    ust_ = std::make_unique<SimProcess>("sim.ust_login", std::vector<std::string>{"--port", "0", "--quiet"});
    qxsp_ = std::make_unique<SimProcess>(
        "sim.qxsp_device",
        std::vector<std::string>{"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
    ASSERT_TRUE(ust_->ok() && qxsp_->ok());
    server_ = "127.0.0.1:" + std::to_string(ust_->port());
    // Each device must print REGISTERED within 5000 before the next starts, so korvenctl never
    // runs against an unregistered device.
    for (const char* id : {"DEV-PC0", "DEV-PC1"}) {
      devs_.push_back(std::make_unique<SimProcess>(
          "sim.p2p_device", std::vector<std::string>{"--port", "0", "--server", server_, "--id", id, "--target",
                                                     "127.0.0.1:" + std::to_string(qxsp_->port()), "--fault",
                                                     "not-local"}));
      ASSERT_TRUE(devs_.back()->ok());
      ASSERT_TRUE(devs_.back()->waitFor("REGISTERED", 5000));
    }
    // The list names both registered devices by uid, each with the same user and password.
    list_ = writeFile("list.json",
                      "{\"datas\":[{\"uid\":\"DEV-PC0\",\"user\":\"admin\",\"passwd\":\"admin123\"},"
                      "{\"uid\":\"DEV-PC1\",\"user\":\"admin\",\"passwd\":\"admin123\"}]}");
  }
  // Only the list file needs removing; the simulators are owned by unique_ptr members and go with
  // the fixture.
  void TearDown() override { remove(list_.c_str()); }
  // Every run gets the same leading preconnect arguments, pointing at this fixture's server and
  // list, and the test's own arguments are appended after them; the third runProgram argument is
  // 90000.
  ProgramResult run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"preconnect", "--lan-search-addr", "127.0.0.1", "--server", server_, "--list",
                                     list_};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(KORVENCTL_PATH, args, 90000);
  }

  std::unique_ptr<SimProcess> ust_, qxsp_;
  std::vector<std::unique_ptr<SimProcess>> devs_;
  std::string server_, list_;
};

TEST_F(KorvenctlPreconnect, DevicesConnectAndALostConnectionComesBack) {
  ProgramResult r;
  // korvenctl runs on its own thread for its 12 seconds, so this thread can watch DEV-PC0 and send
  // it a command meanwhile.
  std::thread t([&] { r = run({"--seconds", "12", "--verbose"}); });
  // Once DEV-PC0's camera is connected, the device closes its logical connection: the camera
  // hears of it, and the service connects it again.
  std::string line;
  const bool connected = devs_[0]->waitFor("LCONN ", 15000, &line);
  if (connected) {
    // The six characters of "LCONN " are skipped and the token up to the next space is kept; for
    // example, "LCONN 17 x" gives "17", which goes into the close_logic command as a bare number.
    const std::string logic = line.substr(6, line.find(' ', 6) - 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    devs_[0]->command("{\"cmd\": \"close_logic\", \"logic\": " + logic + "}");
  }
  // A second LCONN line within 10000 shows the connection was made again.
  const bool back = devs_[0]->waitCount("LCONN ", 2, 10000);
  // The join comes before any ASSERT, because a fatal assertion returns from the test, and
  // destroying a joinable std::thread calls std::terminate.
  t.join();
  ASSERT_TRUE(connected);
  EXPECT_TRUE(back) << r.out;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* id : {"DEV-PC0", "DEV-PC1"})
    EXPECT_NE(r.out.find(std::string("state ") + id + " 4\n"), std::string::npos) << r.out;
  // The service saw the loss and connected the camera again (faster than the state lines'
  // pace, so the log tells it).
  const size_t lost = r.out.find("PC_ConnectProc connection lost, retrying");
  ASSERT_NE(lost, std::string::npos) << r.out;
  // The search begins at the lost message, so a success line counts only if it comes after the
  // loss.
  EXPECT_NE(r.out.find("PC_ConnectProc connected successfully", lost), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("summary 2/2 connected"), std::string::npos) << r.out;
}

TEST_F(KorvenctlPreconnect, LivePlaysAPreconnectedDevice) {
  const ProgramResult r = run({"--live", "DEV-PC1", "--timeout", "30000"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("state DEV-PC1 4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("live DEV-PC1 first frame "), std::string::npos) << r.out;
}

// Cases run without --lan-search-addr. The one.json file names a single device by uid alone, with
// no user or password. Port 99999 is beyond the 16-bit port range. An unreadable list is the only
// case that exits with 1.
TEST(KorvenctlPreconnectArgs, BadArgumentsAreRefused) {
  const std::string empty = writeFile("empty.json", "{\"datas\":[]}");
  const std::string one = writeFile("one.json", "{\"datas\":[{\"uid\":\"A\"}]}");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"--list", one}, 2, "needs --server and --list"},
      {{"--server", "127.0.0.1:1"}, 2, "needs --server and --list"},
      {{"--server", "127.0.0.1:99999", "--list", one}, 2, "--server takes HOST[:PORT]"},
      {{"--server", "127.0.0.1:1", "--list", "/nonexistent/list.json"}, 1, "could not be read"},
      {{"--server", "127.0.0.1:1", "--list", empty}, 2, "names no device"},
      {{"--server", "127.0.0.1:1", "--list", one, "--live", "B"}, 2, "--live B is not in the list"},
      {{"--server", "127.0.0.1:1", "--list", one, "--seconds", "-1"}, 2, "--seconds must be"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"preconnect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = runProgram(KORVENCTL_PATH, args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  remove(empty.c_str());
  remove(one.c_str());
}

}  // namespace
