// korvenctl relay: a device port (the TCP device fixture's echo) mapped to a local port; a local
// client is relayed while the program runs, and the program prints the local port, the mode and
// where the device was reached. A mapping whose port is taken ends with the camera's refusal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

unsigned short freePort() { return korven_test::closedPort(); }

// Connects to 127.0.0.1:port (retrying while the program starts), sends text and reads as many
// bytes back; the echo, or "" when nothing came.
std::string echoThrough(unsigned short port, const std::string& text) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[256];
    while (got.size() < text.size()) {
      const ssize_t k = recv(fd, buf, sizeof buf, 0);
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
    close(fd);
    return got;
  }
  return "";
}

std::string epmyConn(unsigned short devPort, unsigned short local) {
  return "VendorId=1010,DevId=,DevIp=127.0.0.1,DevPort=" + std::to_string(devPort) +
         ",ExtParam1=1,ExtParam2=0,ExtParam3=" + std::to_string(local);
}

TEST(KorvenctlEpmy, RelayMapsTheDevicePortWhileItRuns) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo"});
  ASSERT_TRUE(dev.ok());
  const unsigned short local = freePort();
  korven_test::ProgramResult r;
  std::thread run([&] {
    r = korven_test::runProgram(KORVENCTL_PATH, {"relay", "--lan-search-addr", "127.0.0.1", "--conn",
                                                 epmyConn(dev.port(), local), "--seconds", "3"});
  });
  EXPECT_EQ(echoThrough(local, "through the mapping"), "through the mapping");
  // A second client stays open until the program ends.
  int open = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(local);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(open, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(send(open, "12345", 5, MSG_NOSIGNAL), 5);
  char back[5];
  EXPECT_EQ(recv(open, back, sizeof back, MSG_WAITALL), 5);
  run.join();
  close(open);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("local port: 127.0.0.1:" + std::to_string(local)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mode: 3 (direct)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("device reached at: 127.0.0.1:" + std::to_string(dev.port())), std::string::npos) << r.out;
  // A line per client with its bytes each way (the ended one marked), then the totals.
  EXPECT_NE(r.out.find(" ended: 19 bytes to the device, 19 bytes from it\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 5 bytes to the device, 5 bytes from it\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("total: 2 clients, 24 bytes to the device, 24 bytes from it\n"), std::string::npos) << r.out;
}

TEST(KorvenctlEpmy, BadFormsAndATakenPortEndTheRun) {
  korven_test::SimProcess dev("sim.tcp_device", {"--port", "0", "--mode", "echo"});
  ASSERT_TRUE(dev.ok());
  // The device's own port is taken on 127.0.0.1: the listener cannot be opened there.
  const struct {
    std::string conn;
    int exitCode;
  } cases[] = {
      {"VendorId=1010,DevIp=127.0.0.1,DevPort=80", 2},                       // no ExtParams
      {"VendorId=1010,DevId=,DevIp=127.0.0.1,DevPort=80,ExtParam1=7,ExtParam2=0,ExtParam3=1", 2},  // kind
      {epmyConn(dev.port(), 0), 2},                                          // no local port
      {epmyConn(dev.port(), dev.port()), 6},                                 // port taken (2010)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conn);
    const korven_test::ProgramResult r = korven_test::runProgram(
        KORVENCTL_PATH, {"relay", "--lan-search-addr", "127.0.0.1", "--conn", c.conn, "--seconds", "1"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  }
}

}  // namespace
