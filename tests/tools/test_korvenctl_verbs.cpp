// korvenctl's device verbs (info, config, ptz, users, reboot) against the QXSP device simulator,
// and info against the HZXM one: the help lists every verb; config get, edited, is config set's
// input and the next get shows the change; bad input ends with 2 (or the camera's refusal with
// its code) and nothing is written to the device; no verb prints a password.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "run_program.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using korven_test::ProgramResult;

// Tests pair the default vendor 1009 with sim.qxsp_device and 2060 with sim.hzxm_device. The
// password is a parameter, so a test can pass a wrong one and check that it is never printed.
std::string conn(unsigned short port, int vendor = 1009, const std::string& pwd = "admin123") {
  return "VendorId=" + std::to_string(vendor) + ",DevIp=127.0.0.1,DevPort=" + std::to_string(port) +
         ",DevUserName=admin,DevUserPwd=" + pwd + ",DevChNo=0";
}

ProgramResult korvenctl(std::vector<std::string> args) {
  if (args.size() > 1) args.insert(args.begin() + 1, {"--lan-search-addr", "127.0.0.1"});
  return korven_test::runProgram(KORVENCTL_PATH, args);
}

// A file name reused within one process, such as cam.json or bad.json in a loop, is overwritten by
// each call.
std::string tempFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/korvenctl_verbs_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(KorvenctlVerbs, HelpListsEveryVerbAndEachVerbItsOptions) {
  const ProgramResult top = korvenctl({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  const char* verbs[] = {"live", "search", "playback", "download", "talk", "devices", "account", "info", "config",
                         "ptz",  "users",  "snapshot", "serial",   "reboot",   "netcheck", "login", "devstate"};
  // A verb counts as listed only at the start of a line, indented two spaces and followed by a
  // space.
  for (const char* v : verbs) EXPECT_NE(top.out.find("\n  " + std::string(v) + " "), std::string::npos) << v;
  for (const char* v : {"devices", "account", "info", "config", "ptz", "users", "snapshot", "serial", "reboot"}) {
    SCOPED_TRACE(v);
    // runProgram is called directly, because the korvenctl helper would insert --lan-search-addr
    // into this two-argument call.
    const ProgramResult r = korven_test::runProgram(KORVENCTL_PATH, {v, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: korvenctl " + std::string(v)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("options:"), std::string::npos);
    EXPECT_NE(r.out.find("exit codes"), std::string::npos);
  }
}

TEST(KorvenctlVerbs, ConfigGetEditSetGetRoundTrip) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const std::string c = conn(sim.port());
  ProgramResult r = korvenctl({"config", "get", "5", "--conn", c, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NE(r.out.find("\"tMain.iQuality\":"), std::string::npos) << r.out;
  // Edit two fields of the output and give it back.
  std::string edited = r.out;
  auto replaceValue = [&](const std::string& field, const std::string& value) {
    const size_t at = edited.find("\"" + field + "\":");
    ASSERT_NE(at, std::string::npos);
    // This skips the field's two quotes and the colon. For example, with "\"tMain.iQuality\":" at
    // position p, field.size() is 14 and from is p+17, the first character of the value. The value
    // then runs up to the next comma or closing brace. The ASSERT above returns only from this
    // lambda.
    const size_t from = at + field.size() + 3;
    edited.replace(from, edited.find_first_of(",}", from) - from, value);
  };
  replaceValue("tMain.iQuality", "3");
  replaceValue("tSub.iVideoBitRate", "512");
  r = korvenctl({"config", "set", "5", tempFile("codec.json", edited), "--conn", c});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("config set: type 5, 268 bytes written"), std::string::npos) << r.out;
  r = korvenctl({"config", "get", "5", "--conn", c, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Byte-for-byte equality means a get after the set prints exactly the edited text, keys and
  // layout included.
  EXPECT_EQ(r.out, edited);

  // A type without field names goes as hex, both ways.
  r = korvenctl({"config", "set", "3", tempFile("hex.json", R"({"type": 3, "hex": "6e616d653d646f6f72"})"), "--conn", c});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = korvenctl({"config", "get", "3", "--conn", c, "--json"});
  // The same hex comes back, with the keys in the order "hex" then "type".
  EXPECT_EQ(r.out, "{\"hex\":\"6e616d653d646f6f72\",\"type\":3}\n");
}

// Serial pass-through on an HZXM device: port 1 is its RS485 port, with the line settings.
TEST(KorvenctlVerbs, SerialOnHzxm) {
  korven_test::SimProcess sim("sim.hzxm_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const ProgramResult r = korvenctl({"serial", "send", "--text", "AT", "--port", "1", "--baud", "115200", "--conn",
                                     conn(sim.port(), 2060)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("serial: 2 bytes sent to port 1 (115200 baud, 8 data bits)"), std::string::npos) << r.out;
  // The immediately invoked lambda joins every simulator line, so a failure shows the whole device
  // log.
  EXPECT_TRUE(sim.waitFor("SERIAL 1 Uart.RS485.[0] 115200 8", 5000)) << [&] {
    std::string all;
    for (const std::string& l : sim.lines()) all += l + "\n";
    return all;
  }();
  EXPECT_TRUE(sim.waitFor("SERIALDATA 1 4154", 5000)) << [&] {
    std::string all;
    for (const std::string& l : sim.lines()) all += l + "\n";
    return all + r.out + r.err;
  }();
  EXPECT_TRUE(sim.waitFor("TRANS 1 Stop RS485", 5000));
}

// The camera parameters (type 40) of both modules: a file naming only the fields to change.
TEST(KorvenctlVerbs, ConfigSetOfSomeFieldsOnBothModules) {
  struct Case {
    const char* sim;
    int vendor;
  } cases[] = {{"sim.qxsp_device", 1009}, {"sim.hzxm_device", 2060}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sim);
    korven_test::SimProcess sim(k.sim, {"--port", "0"});
    ASSERT_TRUE(sim.ok());
    const std::string c = conn(sim.port(), k.vendor);
    const std::string file = tempFile("cam.json", R"({"type": 40, "fields": {"iIfPictureFlip": 1, "bIfPictureMirror": 0}})");
    ProgramResult r = korvenctl({"config", "set", "40", file, "--conn", c});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = korvenctl({"config", "get", "40", "--conn", c, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The get lists iChNo as well, though the file named only the two changed fields.
    EXPECT_EQ(r.out, "{\"fields\":{\"bIfPictureMirror\":0,\"iChNo\":0,\"iIfPictureFlip\":1},\"type\":40}\n");
  }
}

TEST(KorvenctlVerbs, BadConfigInputChangesNothingOnTheDevice) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const std::string c = conn(sim.port());
  struct Case {
    std::string type;
    std::string file;  // contents, or "" for a file that does not exist
    const char* says;
  } cases[] = {
      {"40", R"({"type": 40, "fields": {"iColour": 1}})", "type 40 (camera parameters) has no field \"iColour\""},
      {"40", R"({"type": 40, "fields": {"iIfPictureFlip": "yes"}})", "\"iIfPictureFlip\" must be a whole number"},
      {"20", R"({"type": 20, "fields": {"ucHour": 300}})", "\"ucHour\" must be a whole number from 0 to 255"},
      {"2", R"({"type": 2, "fields": {"sIpaddr": "192.168.100.100.1"}})", "\"sIpaddr\" holds at most 15 bytes"},
      {"40", R"({"type": 5, "fields": {}})", "\"type\" must be 40"},
      {"40", R"({"type": 40, "fields": )", "is not JSON"},
      {"40", "", "cannot read"},
      {"3", R"({"type": 3, "hex": "abc"})", "\"hex\" must be the record's bytes"},
      {"3", R"({"type": 3, "fields": {}})", "type 3 is set as \"hex\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.says);
    // An empty contents field stands for a path inside a directory that does not exist, giving the
    // "cannot read" case.
    const std::string path = k.file.empty() ? "/nonexistent-dir/cfg.json" : tempFile("bad.json", k.file);
    const ProgramResult r = korvenctl({"config", "set", k.type, path, "--conn", c});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
  }
  // No CONN line after all nine refusals shows that every check ran before korvenctl connected.
  EXPECT_EQ(sim.count("CONN "), 0u);  // checked before anything connects
  // A type the module does not offer is the camera's refusal; a wrong password and an
  // unreachable device end as they do for live.
  ProgramResult r = korvenctl({"config", "get", "8", "--conn", c});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("korvenctl: config get failed:"), std::string::npos) << r.err;
  r = korvenctl({"config", "get", "40", "--conn", conn(sim.port(), 1009, "pw-do-not-print")});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_EQ(r.err.find("pw-do-not-print"), std::string::npos);
  r = korvenctl({"config", "get", "40", "--conn", conn(korven_test::closedPort()), "--timeout", "3000"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(sim.count("SET_CONFIG"), 0u);
}

TEST(KorvenctlVerbs, InfoOfBothModules) {
  struct Case {
    const char* sim;
    int vendor;
    const char* says;
  } cases[] = {{"sim.qxsp_device", 1009, "sText1             QXSPSIM1"}, {"sim.hzxm_device", 2060, "device (type 21):"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sim);
    korven_test::SimProcess sim(k.sim, {"--port", "0"});
    ASSERT_TRUE(sim.ok());
    ProgramResult r = korvenctl({"info", "--conn", conn(sim.port(), k.vendor)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("admin123"), std::string::npos);
    r = korvenctl({"info", "--conn", conn(sim.port(), k.vendor), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // rfind with a start position of 0 matches only at the very beginning, so this checks that the
    // output starts with the fields object.
    EXPECT_EQ(r.out.rfind("{\"fields\":", 0), 0u) << r.out;  // one object per line
  }
}

TEST(KorvenctlVerbs, PtzUsersSnapshotSerialAndReboot) {
  korven_test::SimProcess sim("sim.qxsp_device", {"--port", "0"});
  ASSERT_TRUE(sim.ok());
  const std::string c = conn(sim.port());
  ProgramResult r = korvenctl({"ptz", "right-up", "--conn", c, "--speed", "7", "--seconds", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A timed move yields two PTZ lines, the move with speed 7 and then an all-zero stop after the
  // --seconds elapse.
  EXPECT_TRUE(sim.waitFor("PTZ 0 26 7 0 0", 5000));
  EXPECT_TRUE(sim.waitFor("PTZ 0 0 0 0 0", 5000));
  r = korvenctl({"ptz", "preset-go", "3", "--conn", c});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(sim.waitFor("PTZ 0 39 3 0 0", 5000));
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"ptz", "sideways"},
                                              std::vector<std::string>{"ptz", "preset-go"},
                                              std::vector<std::string>{"ptz", "left", "--speed", "0"}}) {
    std::vector<std::string> args = bad;
    args.insert(args.end(), {"--conn", c});
    EXPECT_EQ(korvenctl(args).exitCode, 2) << bad[1];
  }

  // The new user's password comes from the environment and is never printed.
  setenv("KORVEN_USER_PWD", "user-pw-secret", 1);
  r = korvenctl({"users", "add", "guest", "--conn", c, "--flags", "5", "--rights", "1,2,9"});
  // The variable is removed right after the add, so the later "users add nopw" runs without it and
  // must fail.
  unsetenv("KORVEN_USER_PWD");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ((r.out + r.err).find("user-pw-secret"), std::string::npos);
  r = korvenctl({"users", "get", "guest", "--conn", c, "--json"});
  EXPECT_EQ(r.out, "{\"user\":\"guest\",\"flags\":5,\"rights\":[1,2,9]}\n");
  ASSERT_EQ(korvenctl({"users", "modify", "guest", "--conn", c, "--rights", "4"}).exitCode, 0);
  r = korvenctl({"users", "get", "guest", "--conn", c});
  // Modify was given only --rights, yet flags read 0x0 afterwards, not the 5 set by add.
  EXPECT_NE(r.out.find("user guest: flags 0x0, rights 4"), std::string::npos) << r.out;
  ASSERT_EQ(korvenctl({"users", "delete", "guest", "--conn", c}).exitCode, 0);
  r = korvenctl({"users", "get", "guest", "--conn", c});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  r = korvenctl({"users", "add", "nopw", "--conn", c});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("KORVEN_USER_PWD"), std::string::npos);
  EXPECT_EQ(sim.count("ADD_USER nopw"), 0u);

  r = korvenctl({"snapshot", "--type", "3", "--conn", c, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"type\":3,\"blocks\":[\"snap0-type3\",\"snap1-type3\",\"snap2-type3\",\"snap3-type3\"]}\n");
  EXPECT_TRUE(sim.waitFor("SNAPSHOT 1 3", 5000));

  // What the devices cannot give is refused before anything connects, with the reason.
  struct Refusal {
    std::vector<std::string> args;
    const char* why;
  };
  const std::string jpg = ::testing::TempDir() + "/korvenctl_verbs_" + std::to_string(getpid()) + "_snap.jpg";
  for (const Refusal& k : {Refusal{{"snapshot", "--out", jpg}, "no picture to write"},
                           Refusal{{"users", "list"}, "offers no list of its users"}}) {
    SCOPED_TRACE(k.args[0]);
    // The LOGIN count is taken before each refusal and compared after it, showing that the refusal
    // happened without logging in.
    const size_t logins = sim.count("LOGIN");
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--conn", c});
    r = korvenctl(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(k.why), std::string::npos) << r.err;
    EXPECT_EQ(sim.count("LOGIN"), logins);
  }
  // A nonzero result means the snapshot refusal created no picture file.
  EXPECT_NE(access(jpg.c_str(), F_OK), 0);

  r = korvenctl({"serial", "send", "--hex", "a501ff", "--port", "2", "--conn", c});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only --port 2 was given, so the open line shows the settings korvenctl used for everything
  // else.
  EXPECT_TRUE(sim.waitFor("COM_OPEN 2 0 9600 8 0 0", 5000));
  EXPECT_TRUE(sim.waitFor("COM_DATA 2 a501ff", 5000));
  EXPECT_TRUE(sim.waitFor("COM_CLOSE 2", 5000));
  EXPECT_EQ(korvenctl({"serial", "send", "--hex", "a5z", "--conn", c}).exitCode, 2);
  EXPECT_EQ(korvenctl({"serial", "send", "--conn", c}).exitCode, 2);

  // Without --yes, reboot exits 2 and sends nothing, which the zero REBOOT count confirms before
  // the confirmed run.
  r = korvenctl({"reboot", "--conn", c});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("give --yes"), std::string::npos);
  EXPECT_EQ(sim.count("REBOOT"), 0u);
  r = korvenctl({"reboot", "--conn", c, "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(sim.waitFor("REBOOT", 5000));
}

}  // namespace
