// korvenctl run as a program: the help text names every option, bad arguments end with exit
// code 2 and one line naming the problem, an output file that cannot be written ends with 1, a
// wrong password (against the QXSP device simulator) ends with 4 and a refused connection with 3,
// each with the camera's error text, and nothing it prints ever carries the password of the
// connect-parameter string. Against the streaming simulator it records the live view: the video
// file is the H.264 vector's access units one after another and the WAV file holds exactly the
// samples of the A-law vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "live_vectors.h"
#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::closedPort;
using korven_test::ProgramResult;
using korven_test::runProgram;

const std::string kConn = "VendorId=1009,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=pw-do-not-print,DevChNo=0";

// Runs korvenctl; a "live" run gets --lan-search-addr 127.0.0.1 first, so the LAN search of its
// bus stays on this machine.
ProgramResult korvenctl(std::vector<std::string> args) {
  if (!args.empty() && args[0] == "live") args.insert(args.begin() + 1, {"--lan-search-addr", "127.0.0.1"});
  return runProgram(KORVENCTL_PATH, args);
}

TEST(Korvenctl, HelpNamesEveryOptionAndTheExitCodes) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"live", "--help"}}) {
    const ProgramResult r = korvenctl(args);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* opt : {"--conn", "--seconds", "--out", "--audio", "--timeout", "--lan-search-addr", "--data-dir", "--quiet", "--verbose",
                            "--help"})
      EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    EXPECT_NE(r.out.find("exit codes"), std::string::npos);
  }
}

TEST(Korvenctl, BadArgumentsEndWithTwoAndOneClearLine) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "usage: korvenctl live"},
      {{"watch"}, "unknown command watch"},
      {{"live"}, "--conn is required"},
      {{"live", "--conn"}, "--conn needs a value"},
      {{"live", "--conn", kConn, "--colour"}, "unknown option --colour"},
      {{"live", "--conn", kConn, "--seconds", "0"}, "--seconds must be"},
      {{"live", "--conn", kConn, "--seconds", "ten"}, "--seconds must be"},
      {{"live", "--conn", kConn, "--seconds", "-3"}, "--seconds must be"},
      {{"live", "--conn", kConn, "--timeout", "5"}, "--timeout must be"},
      {{"live", "--conn", kConn, "--timeout", "99999999999"}, "--timeout must be"},
      {{"live", "--conn", kConn, "--lan-search-addr", "lan"}, "--lan-search-addr must be an IPv4 address"},
      {{"live", "--conn", kConn, "--data-dir"}, "--data-dir needs a value"},
      {{"live", "--conn", kConn, "--data-dir", "/nonexistent-dir/x"}, "--data-dir must name an existing folder"},
      {{"live", "--conn", "DevIp=127.0.0.1,DevPort=1,DevUserPwd=pw-do-not-print"}, "no VendorId"},
      {{"live", "--conn", "VendorId=4242,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=pw-do-not-print,DevChNo=0"},
       "no device protocol module for VendorId=4242"},
      // A registered module without live view is refused before anything connects.
      {{"live", "--conn", "VendorId=1004,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=pw-do-not-print,DevChNo=0"},
       "the OWSP module (VendorId=1004) has no live view; it supports no device session"},
      {{"live", "--conn", "VendorId=2140,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=pw-do-not-print,DevChNo=0"},
       "the GZQH module (VendorId=2140) has no live view; it supports only ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT"},
      {{"live", "--conn", std::string(1100, 'x')}, "--conn is longer than 1023"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = korvenctl(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a.substr(0, 40) + " ";
    EXPECT_EQ(r.exitCode, 2) << joined;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << "\n" << r.err;
    EXPECT_EQ(r.err.find("pw-do-not-print"), std::string::npos) << joined;
    EXPECT_EQ(r.out.find("pw-do-not-print"), std::string::npos) << joined;
  }
}

TEST(Korvenctl, OutputThatCannotBeWrittenEndsWithOne) {
  for (const char* opt : {"--out", "--audio"}) {
    const ProgramResult r = korvenctl({"live", "--conn", kConn, opt, "/nonexistent-dir/x/live.out"});
    EXPECT_EQ(r.exitCode, 1) << opt;
    EXPECT_NE(r.err.find("cannot write /nonexistent-dir/x/live.out"), std::string::npos) << r.err;
  }
}

std::string conn(unsigned short port, const std::string& pwd) {
  return "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(port) + ",DevUserName=admin,DevUserPwd=" + pwd +
         ",DevChNo=0,DevStreamNo=0";
}

TEST(Korvenctl, WrongPasswordEndsWithFourAndTheCamerasText) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const ProgramResult r = korvenctl({"live", "--conn", conn(sim.port(), "pw-do-not-print"), "--timeout", "5000"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("korvenctl: connect failed: Connect camera: pwd error. [camera error 102]"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("pw-do-not-print"), std::string::npos);
  EXPECT_EQ(r.out.find("pw-do-not-print"), std::string::npos);
}

TEST(Korvenctl, RefusedConnectionEndsWithThree) {
  const unsigned short port = closedPort();
  ASSERT_NE(port, 0);
  const ProgramResult r = korvenctl({"live", "--conn", conn(port, "admin123"), "--timeout", "5000"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("Connect camera: Network connection failure."), std::string::npos) << r.err;
}

// A device that opens the live view but never sends a frame: the run recorded nothing, so it
// ends with 5 and says so; the summary still comes, with the dropped frames.
TEST(Korvenctl, NoVideoFrameInTheWholeRunEndsWithFive) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const ProgramResult r = korvenctl({"live", "--conn", conn(sim.port(), "admin123"), "--seconds", "2", "--quiet"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("korvenctl: live view failed: no media from the device"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("0 video frames (0 key)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 frames dropped"), std::string::npos) << r.out;
}

// The password can stay out of --conn: from KORVEN_DEV_PWD or from standard input, replacing any
// DevUserPwd pair. The right one logs in (the run then ends with 5, as the device sends no
// media), a wrong one ends with 4; neither is printed.
TEST(Korvenctl, PasswordFromTheEnvironmentOrStandardInput) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const std::string noPwd = "VendorId=1009,DevIp=127.0.0.1,DevPort=" + std::to_string(sim.port()) +
                            ",DevUserName=admin,DevChNo=0,DevStreamNo=0";
  struct Case {
    const char* pwd;
    int exitCode;
  };
  for (const Case& c : {Case{"admin123", 5}, Case{"wrong-pw", 4}}) {
    SCOPED_TRACE(c.pwd);
    setenv("KORVEN_DEV_PWD", c.pwd, 1);
    ProgramResult r = korvenctl({"live", "--conn", noPwd + ",DevUserPwd=stale", "--seconds", "1", "--quiet"});
    unsetenv("KORVEN_DEV_PWD");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.find(c.pwd), std::string::npos);
    EXPECT_EQ(r.out.find(c.pwd), std::string::npos);
    // The shell starts korvenctl through the emulator of a cross build ($3, empty natively).
    std::vector<std::string> run = korven_test::programCommand(KORVENCTL_PATH);
    run.pop_back();
    std::string emulator;
    for (const std::string& w : run) emulator += (emulator.empty() ? "" : " ") + w;
    r = runProgram("/bin/sh", {"-c", std::string("printf '%s\\n' \"$1\" | $3 \"$0\" live --lan-search-addr 127.0.0.1 "
                                                 "--password-stdin --seconds 1 --quiet --conn \"$2\""),
                               KORVENCTL_PATH, c.pwd, noPwd, emulator});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.find(c.pwd), std::string::npos);
  }
}

// A little-endian field of a file header.
uint32_t le(const std::vector<uint8_t>& b, size_t off, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[off + static_cast<size_t>(i)];
  return v;
}

// The simulator streams the vectors flat out, so the whole of them has come long before the
// recording ends.
TEST(Korvenctl, LiveRecordsTheVectorsVideoAndAudio) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo,
                                                  "--audio", korven_test::kLiveAlaw, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  const std::string base = ::testing::TempDir() + "/korvenctl_live_" + std::to_string(getpid());
  const std::string h264 = base + ".h264", wav = base + ".wav";
  // The library's data files are served from a folder, as the application would.
  const ProgramResult r = korvenctl({"live", "--conn", conn(sim.port(), "admin123"), "--seconds", "4", "--out", h264,
                                     "--audio", wav, "--data-dir", ::testing::TempDir(), "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key), 101 audio frames"), std::string::npos) << r.out;

  std::vector<uint8_t> units;
  for (const korven_test::AccessUnit& u : korven_test::liveAccessUnits())
    units.insert(units.end(), u.bytes.begin(), u.bytes.end());
  ASSERT_EQ(units.size(), 432239u);
  EXPECT_TRUE(korven_test::readFileBytes(h264) == units) << "the video file is not the access units of the vector";

  // 16-bit mono PCM at 8 kHz, the header's sizes those of the samples written.
  const std::vector<uint8_t> w = korven_test::readFileBytes(wav);
  const std::vector<uint8_t> pcm = korven_test::readSourceFile(korven_test::kLiveAlawRef);
  ASSERT_EQ(w.size(), 44 + pcm.size());
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(le(w, 4, 4), 36 + pcm.size());
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(w, 20, 2), 1u);      // PCM
  EXPECT_EQ(le(w, 22, 2), 1u);      // channels
  EXPECT_EQ(le(w, 24, 4), 8000u);   // sample rate
  EXPECT_EQ(le(w, 28, 4), 16000u);  // bytes per second
  EXPECT_EQ(le(w, 34, 2), 16u);     // bits per sample
  EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
  EXPECT_EQ(le(w, 40, 4), pcm.size());
  EXPECT_TRUE(std::vector<uint8_t>(w.begin() + 44, w.end()) == pcm) << "the WAV samples are not the vector's";
  remove(h264.c_str());
  remove(wav.c_str());
}

// A device that closes the session once it has streamed the vector: exit code 6 with its line,
// and the video file still holds every access unit, the frames that were queued when the close
// was seen included.
TEST(Korvenctl, DeviceCloseEndsWithSixAndKeepsWhatCameBefore) {
  korven_test::SimProcess sim("sim.qxsp_device",
                              {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  const std::string h264 = ::testing::TempDir() + "/korvenctl_close_" + std::to_string(getpid()) + ".h264";
  ProgramResult r;
  std::thread run([&] {
    r = korvenctl({"live", "--conn", conn(sim.port(), "admin123"), "--seconds", "60", "--out", h264, "--quiet"});
  });
  // The simulator reports the end of its stream when the last packet is queued for sending. The
  // pause lets the library take in what is still in flight: once the order connection is seen
  // closed the session ends, and media bytes not read by then are gone with it.
  const bool streamed = sim.waitFor("STREAM_END ", 30000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(sim.command("{\"cmd\": \"close\"}"));
  run.join();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("korvenctl: live view failed: the device closed the session"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("100 video frames (4 key)"), std::string::npos) << r.out;
  EXPECT_TRUE(korven_test::readFileBytes(h264) == korven_test::readSourceFile(korven_test::kLiveVideo));
  remove(h264.c_str());
}

// korvenctl search against the simulator's recordings: one line each and the total; bad spans
// end with 2, a refused search with 6, a search answer that never comes (its length does not
// match its count, so the module drops it) with 5.
ProgramResult search(unsigned short port, std::vector<std::string> extra, const std::string& pwd = "admin123") {
  std::vector<std::string> args = {"search", "--lan-search-addr", "127.0.0.1", "--conn", conn(port, pwd), "--from",
                                   "2024-03-01 00:00:00", "--to", "2024-03-02 00:00:00"};
  args.insert(args.end(), extra.begin(), extra.end());
  return korvenctl(args);
}

TEST(Korvenctl, SearchListsTheRecordingsAndTheTotal) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--recordings", "4"});
  ASSERT_TRUE(sim.ok());
  const ProgramResult r = search(sim.port(), {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string name0 = std::string("ch00_rec000_") + "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"
                                                          "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"
                                                          "abcdefghijk";
  ASSERT_EQ(name0.size(), 127u);
  EXPECT_NE(r.out.find("2024-03-01 08:00:00  2024-03-01 08:05:00     300 s     1024000 bytes  type 1  " + name0 + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2024-03-01 08:30:00  2024-03-01 08:35:03     303 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("total: 4 recordings, 1206 s, 4.16 MB"), std::string::npos) << r.out;
  EXPECT_TRUE(sim.waitFor("QUERY_FILE 1 0 1 0 0 4", 5000));
  EXPECT_EQ(r.out.find("admin123"), std::string::npos);
}

TEST(Korvenctl, SearchFailures) {
  const ProgramResult help = korvenctl({"search", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* opt : {"--from", "--to", "--type", "korvenctl search"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;

  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"search", "--conn", kConn}, "search needs --from and --to"},
      {{"search", "--conn", kConn, "--from", "2024-03-01 00:00:00"}, "search needs --from and --to"},
      {{"search", "--conn", kConn, "--from", "yesterday", "--to", "2024-03-01 00:00:00"}, "--from must be a time"},
      {{"search", "--conn", kConn, "--from", "2024-03-01 00:00:00", "--to", "2024-13-01"}, "--to must be a time"},
      {{"search", "--conn", kConn, "--from", "2024-03-01 00:00:00", "--to", "2024-03-02 00:00:00", "--type", "70000"},
       "--type must be"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = korvenctl(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pw-do-not-print"), std::string::npos);
  }

  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  ProgramResult r = search(sim.port(), {"--timeout", "5000"}, "pw-do-not-print");
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_EQ(r.err.find("pw-do-not-print"), std::string::npos);
  EXPECT_EQ(search(closedPort(), {"--timeout", "5000"}).exitCode, 3);

  ASSERT_TRUE(sim.command("{\"cmd\": \"config\", \"search_result\": 8}"));
  r = search(sim.port(), {});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("korvenctl: search failed:"), std::string::npos) << r.err;

  ASSERT_TRUE(sim.command("{\"cmd\": \"config\", \"search_result\": 0, \"search_fault\": \"count\"}"));
  r = search(sim.port(), {"--timeout", "1000"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
}

// korvenctl talk against the simulator: a 16-bit mono PCM WAV file goes out in real time (the
// simulator counts the device's pieces), a WAV file of another format is refused with exit code 2
// before any connection is made, and a refused start ends with 6.
std::string writeWav(const std::string& name, int format, int channels, int bits, int rate, size_t dataBytes) {
  const std::string path = ::testing::TempDir() + name;
  std::vector<uint8_t> h(44, 0);
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  memcpy(h.data(), "RIFF", 4);
  le(4, static_cast<uint32_t>(36 + dataBytes), 4);
  memcpy(h.data() + 8, "WAVEfmt ", 8);
  le(16, 16, 4);
  le(20, static_cast<uint32_t>(format), 2);
  le(22, static_cast<uint32_t>(channels), 2);
  le(24, static_cast<uint32_t>(rate), 4);
  le(28, static_cast<uint32_t>(rate * channels * bits / 8), 4);
  le(32, static_cast<uint32_t>(channels * bits / 8), 2);
  le(34, static_cast<uint32_t>(bits), 2);
  memcpy(h.data() + 36, "data", 4);
  le(40, static_cast<uint32_t>(dataBytes), 4);
  for (size_t i = 0; i < dataBytes; ++i) h.push_back(static_cast<uint8_t>(i * 7));
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(h.data(), 1, h.size(), f);
    fclose(f);
  }
  return path;
}

ProgramResult talk(unsigned short port, const std::string& wav) {
  return korvenctl({"talk", "--lan-search-addr", "127.0.0.1", "--conn", conn(port, "admin123"), "--wav", wav,
                    "--timeout", "5000"});
}

TEST(Korvenctl, TalkSendsTheWavFileInRealTime) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--talk-codec", "2"});
  ASSERT_TRUE(sim.ok());
  // 1.5 s at 8000 Hz: 38 pieces of 40 ms (the last one half), 37 A-law pieces of 320 bytes.
  const auto t0 = std::chrono::steady_clock::now();
  const ProgramResult r = talk(sim.port(), writeWav("talk_ok.wav", 1, 1, 16, 8000, 24000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(ms, 1400);  // paced by the samples, not sent at once
  EXPECT_NE(r.out.find("talk: 1 s, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("talk: done, 38 packets, 24000 bytes"), std::string::npos) << r.out;
  EXPECT_TRUE(sim.waitCount("TALK_AUDIO ", 37, 5000));
  EXPECT_EQ(sim.count("TALK_AUDIO "), 37u);
  EXPECT_EQ(sim.count("TALK_START "), 1u);
  EXPECT_EQ(r.out.find("admin123"), std::string::npos);
}

TEST(Korvenctl, TalkRefusals) {
  const ProgramResult help = korvenctl({"talk", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* opt : {"--wav", "korvenctl talk"}) EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(korvenctl({"talk", "--conn", kConn}).exitCode, 2);

  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0", "--talk-result", "54"});
  ASSERT_TRUE(sim.ok());
  // Audio at another rate than the device's 8 kHz would play at the wrong speed.
  struct Case {
    int format, channels, bits, rate;
    const char* says;
  } cases[] = {{1, 2, 16, 8000, "found format 0x0001, 2 channel(s), 16 bits, 8000 Hz"},
               {1, 1, 8, 8000, "found format 0x0001, 1 channel(s), 8 bits"},
               {6, 1, 8, 8000, "found format 0x0006"},
               {1, 1, 16, 16000, "the audio is at 16000 Hz; talk takes 8000 Hz"},
               {1, 1, 16, 44100, "the audio is at 44100 Hz; talk takes 8000 Hz"}};
  for (const Case& c : cases) {
    const ProgramResult r = talk(sim.port(), writeWav("talk_bad.wav", c.format, c.channels, c.bits, c.rate, 800));
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(sim.count("CONN "), 0u);  // refused before anything was sent
  const ProgramResult r = talk(sim.port(), writeWav("talk_ok2.wav", 1, 1, 16, 8000, 1600));
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("korvenctl: start talk failed:"), std::string::npos) << r.err;
}

}  // namespace
