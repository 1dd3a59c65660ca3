// korvenctl devices inside the private test LAN: the LAN device simulator's devices are listed,
// one line (or JSON object) each, and --watch prints them as they appear and goes when they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lan_net.h"
#include "run_program.h"
#include "sim_process.h"

namespace {

// Runs once at static initialisation; the value is never read.
[[maybe_unused]] static const bool kLan = korven_test::requireLanNamespace(16);

// Counts only the matches that start a line, at offset 0 or right after a newline. Each search
// resumes past the match, so overlapping matches are not counted. Example: "+ A\nx+ B\n+ C" with
// "+ " gives 2, because the middle match follows 'x'.
size_t lines(const std::string& s, const std::string& prefix) {
  size_t n = 0, pos = 0;
  while ((pos = s.find(prefix, pos)) != std::string::npos) {
    if (pos == 0 || s[pos - 1] == '\n') ++n;
    pos += prefix.size();
  }
  return n;
}

class KorvenctlDevicesLan : public ::testing::Test {
 protected:
  void SetUp() override { KORVEN_REQUIRE_LAN_NAMESPACE(); }
};

TEST_F(KorvenctlDevicesLan, ListsTheSimulatedDevices) {
  korven_test::SimProcess sim("sim.lan_devices", {"--form", "3", "--devices", "3", "--pool", "3", "--reach", "2"});
  ASSERT_TRUE(sim.ok());
  korven_test::ProgramResult r = korven_test::runProgram(KORVENCTL_PATH, {"devices", "--seconds", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each id must start exactly one line: no device is missing or listed twice.
  for (const char* id : {"LAN00001", "LAN00002", "LAN00003"}) EXPECT_EQ(lines(r.out, id), 1u) << id << "\n" << r.out;
  EXPECT_NE(r.out.find("10.77.1.1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("devices: 3 found"), std::string::npos) << r.out;

  r = korven_test::runProgram(KORVENCTL_PATH, {"devices", "--seconds", "2", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // JSON output puts one object per device per line, each beginning with its id field.
  EXPECT_EQ(lines(r.out, "{\"id\":\"LAN0000"), 3u) << r.out;
  EXPECT_NE(r.out.find("\"vendor\":1009"), std::string::npos) << r.out;
}

TEST_F(KorvenctlDevicesLan, WatchPrintsTheDevicesAsTheyCome) {
  korven_test::SimProcess sim("sim.lan_devices", {"--form", "2", "--devices", "2", "--pool", "2"});
  ASSERT_TRUE(sim.ok());
  const korven_test::ProgramResult r =
      korven_test::runProgram(KORVENCTL_PATH, {"devices", "--watch", "--seconds", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With --watch, each device that appears prints one "+ " line; both devices stay up for the 3 s,
  // so no "- " line is allowed.
  EXPECT_EQ(lines(r.out, "+ LAN0000"), 2u) << r.out;
  EXPECT_EQ(lines(r.out, "- "), 0u) << r.out;
}

}  // namespace
