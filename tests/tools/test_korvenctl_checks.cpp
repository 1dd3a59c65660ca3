// korvenctl's checks before it connects, and its WAV output. A malformed connect-parameter
// string ends with exit code 2 and a line naming the key at fault, the device seeing nothing of
// it; a span whose --from is not before its --to ends with 2. Playback and download of one
// recording write the same WAV file, the device's G.711 or IMA audio decoded to 16-bit PCM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;

ProgramResult korvenctl(const std::vector<std::string>& args) { return korven_test::runProgram(KORVENCTL_PATH, args); }

TEST(KorvenctlChecks, MalformedConnectStringsEndWithTwoNamingTheKey) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const std::string port = std::to_string(sim.port());
  const std::string rest = ",DevUserName=admin,DevUserPwd=pw-do-not-print,DevChNo=0";
  struct Case {
    std::string conn;
    const char* says;
  } cases[] = {
      {"VendorId=1009,DevIp=127.0.0.1,DevPort=abc" + rest, "DevPort must be a port number from 1 to 65535 (got \"abc\")"},
      {"VendorId=1009,DevIp=127.0.0.1,DevPort=70000" + rest, "DevPort must be a port number from 1 to 65535"},
      {"VendorId=1009,DevIp=127.0.0.1,DevPort=0" + rest, "DevPort must be a port number"},
      {"VendorId=1009,DevIp=999.1.1.1,DevPort=" + port + rest, "DevIp must be a dotted IPv4 address"},
      {"VendorId=1009,DevIp=1.2.3,DevPort=" + port + rest, "DevIp must be a dotted IPv4 address"},
      {"VendorId=1009,DevIp=bad_host!,DevPort=" + port + rest, "DevIp must be a dotted IPv4 address"},
      {"VendorId=1009,DevPort=" + port + rest, "DevIp is missing"},
      {"VendorId=1009,DevIP=127.0.0.1,DevPort=" + port + rest, "unknown key \"DevIP\" (did you mean DevIp?)"},
      {"VendorId=1009,Colour=red,DevIp=127.0.0.1,DevPort=" + port + rest, "unknown key \"Colour\"; the keys are"},
      {"VendorId=1009,DevIp=127.0.0.1,DevPort=" + port + ",DevUserName=admin,DevChNo=0", "no password (DevUserPwd)"},
      {"VendorId=1009,DevIp=127.0.0.1,DevPort=" + port + ",DevUserName=admin,DevUserPwd=pw-do-not-print",
       "DevChNo is missing"},
      {"VendorId=1009,DevIp=127.0.0.1,DevPort=" + port + ",DevChNo=x" + rest.substr(0, rest.find(",DevChNo")),
       "DevChNo must be a whole number"},
      {"VendorId=abc,DevIp=127.0.0.1,DevPort=" + port + rest, "VendorId must be a positive whole number"},
      {"VendorId=1009,DevIp=127.0.0.1,DevIp=127.0.0.2,DevPort=" + port + rest, "DevIp is given twice"},
      {"VendorId=1009,DevIp,DevPort=" + port + rest, "\"DevIp\" is not a Key=value pair"},
      {"DevIp=127.0.0.1,DevPort=" + port + rest, "no VendorId pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conn);
    const ProgramResult r = korvenctl({"live", "--lan-search-addr", "127.0.0.1", "--conn", c.conn, "--timeout", "2000"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("korvenctl: --conn: " + std::string(c.says)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pw-do-not-print"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("pw-do-not-print"), std::string::npos) << r.out;
  }
  EXPECT_EQ(sim.count("CONN "), 0u);  // refused before anything was sent

  // Spaces around keys and "=" are taken away (not inside the password): the string connects.
  const ProgramResult r = korvenctl({"live", "--lan-search-addr", "127.0.0.1", "--conn",
                                     " VendorId = 1009 , DevIp= 127.0.0.1,DevPort = " + port +
                                         ", DevUserName =admin, DevUserPwd=admin123 , DevChNo = 0",
                                     "--seconds", "1", "--quiet", "--timeout", "5000"});
  EXPECT_EQ(r.exitCode, 4) << r.err;  // the password kept its trailing space, as typed
  EXPECT_NE(r.err.find("pwd error"), std::string::npos) << r.err;
  const ProgramResult ok = korvenctl({"live", "--lan-search-addr", "127.0.0.1", "--conn",
                                      " VendorId = 1009 , DevIp= 127.0.0.1,DevPort = " + port +
                                          ", DevUserName =admin, DevChNo = 0,DevUserPwd=admin123",
                                      "--seconds", "1", "--quiet", "--timeout", "5000"});
  EXPECT_EQ(ok.exitCode, 5) << ok.err;  // logged in; the simulator sends no media
}

TEST(KorvenctlChecks, ASpanWhoseFromIsNotBeforeItsToEndsWithTwo) {
  const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=x,DevChNo=0";
  for (const char* cmd : {"search", "playback", "download"}) {
    for (const char* to : {"2024-03-01 00:00:00", "2024-03-02 00:00:00"}) {
      SCOPED_TRACE(std::string(cmd) + " " + to);
      const ProgramResult r =
          korvenctl({cmd, "--lan-search-addr", "127.0.0.1", "--conn", conn, "--from", "2024-03-02 00:00:00", "--to", to});
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.err.find("--from (2024-03-02 00:00:00) must be before --to"), std::string::npos) << r.err;
    }
  }
}

// The QXSP simulator serves its recordings from the vectors; the audio of each audio vector
// comes as the device stored it. Playback (decoded by the module) and download (the frames as
// stored) both end in the same WAV file, whose samples are the reference decoding.
TEST(KorvenctlChecks, PlaybackAndDownloadWriteTheSameWav) {
  struct Case {
    const char* audio;
    const char* ref;
  } cases[] = {{"tests/data/live/tone_8k.alaw", "tests/data/live/tone_8k_alaw_ref.s16"},
               {"tests/data/live/tone_8k.ulaw", "tests/data/live/tone_8k_ulaw_ref.s16"},
               {"tests/data/live/tone_8k.ima", "tests/data/live/tone_8k_ima_ref.s16"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo,
                                                    "--audio", c.audio, "--rate", "max"});
    ASSERT_TRUE(sim.ok());
    const std::string conn = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                             ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0";
    const ProgramResult s = korvenctl({"search", "--lan-search-addr", "127.0.0.1", "--conn", conn, "--from",
                                       "2024-01-01 00:00:00", "--to", "2030-01-01 00:00:00"});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    const size_t at = s.out.find("ch00_rec000_");
    ASSERT_NE(at, std::string::npos) << s.out;
    const std::string name = s.out.substr(at, s.out.find('\n', at) - at);
    std::vector<std::vector<uint8_t>> wavs;
    for (const char* cmd : {"playback", "download"}) {
      const std::string wav = ::testing::TempDir() + "/korvenctl_wav_" + cmd + std::to_string(getpid()) + ".wav";
      const ProgramResult r = korvenctl({cmd, "--lan-search-addr", "127.0.0.1", "--conn", conn, "--file", name,
                                         "--audio", wav, "--quiet", "--seconds", "30"});
      ASSERT_EQ(r.exitCode, 0) << cmd << r.err;
      EXPECT_EQ(r.out.find("left out of the WAV file"), std::string::npos) << cmd << r.out;
      wavs.push_back(korven_test::readFileBytes(wav));
      remove(wav.c_str());
    }
    EXPECT_TRUE(wavs[0] == wavs[1]) << "playback and download wrote different WAV files";
    const std::vector<uint8_t> ref = korven_test::readSourceFile(c.ref);
    ASSERT_GT(wavs[1].size(), 44u);
    EXPECT_TRUE(std::vector<uint8_t>(wavs[1].begin() + 44, wavs[1].end()) == ref) << "the samples are not the reference";
  }
}

}  // namespace
