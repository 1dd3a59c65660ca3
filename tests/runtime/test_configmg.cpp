// Key files: reading (comments, blanks, first section and first key, cut values, defaults),
// writing (replace in place, add a key under its section, append a section, leave an equal
// value alone), refusal of texts that would not read back, the file replaced whole, and
// Python's configparser reading what we write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/configmg.h"
#include "support/run_program.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

// Each test gets a fresh directory from mkdtemp with settings.ini as its key file; TearDown
// removes every listed entry and then the directory, and rmdir only succeeds once the directory is
// empty.
class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing six X characters in place, so the template must end in them
    // and live in a writable buffer; &t[0] gives that buffer.
    std::string t = ::testing::TempDir() + "korven_keys_XXXXXX";
    ASSERT_NE(mkdtemp(&t[0]), nullptr);
    dir_ = t;
    path_ = dir_ + "/settings.ini";
  }
  void TearDown() override {
    for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }

  // Names beginning with '.' are skipped, which drops "." and ".."; the tests compare this list
  // with just settings.ini to check that writing left nothing else behind.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  // Binary mode keeps a "\r\n" in the text exactly as given.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Gives 0 when stat fails; a different inode after a write means the file was replaced by
  // another rather than rewritten in place.
  ino_t inode() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Always passes "DEF" as the default, so a returned "DEF" means not found; found receives the
  // call's result (1 or 0 in these tests), and the text is taken up to the first NUL.
  std::string get(const char* section, const char* key, int size = 64, int* found = nullptr) {
    std::vector<char> buf(static_cast<size_t>(size));
    const int rc = NPC_F_CONFIGMG_GetString(section, key, "DEF", buf.data(), size, path_.c_str());
    if (found) *found = rc;
    return buf.data();
  }

  std::string dir_, path_;
};

// Covers a key before any section, a header with spaces and a trailing // comment, a CRLF line, an
// empty value, a value holding ':' and '/' but no "//", a line without '=', "key==v", a commented
// key, and a second [net] section.
const char* kSample =
    "top=before any section\n"
    "[ net ]  // the network\n"
    "  ip = 192.168.1.2   // the address\n"
    "port=8000\r\n"
    "empty=\n"
    "url = http:x/y\n"
    "\n"
    "[other]\n"
    "port = 9\n"
    "a line without equals\n"
    "key==v\n"
    "// port = 10\n"
    "[net]\n"
    "late=1\n";

TEST_F(KeyFile, ReadingFindsTheFirstSectionAndKeyAndGivesDefaultsOtherwise) {
  write(kSample);
  struct Case {
    const char *section, *key, *value;
    int found;
  } cases[] = {
      {"net", "ip", "192.168.1.2", 1},
      {"net", "port", "8000", 1},
      {"net", "empty", "", 1},
      {"net", "url", "http:x/y", 1},
      {"other", "port", "9", 1},
      {"other", "key", "=v", 1},
      {"net", "late", "DEF", 0},  // only the first section of the name is searched
      {"net", "top", "DEF", 0},
      {"", "top", "DEF", 0},
      {"other", "a line without equals", "DEF", 0},
      {"missing", "ip", "DEF", 0},
      {"net", "missing", "DEF", 0},
      {"NET", "ip", "DEF", 0},
  };
  for (const auto& c : cases) {
    int found = -1;
    // "key==v" splits at the first '=', giving "=v"; "late" sits only in the second [net], and
    // "NET" does not match "net".
    EXPECT_EQ(get(c.section, c.key, 64, &found), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(found, c.found) << c.section << "/" << c.key;
  }
  // A value longer than the buffer is cut to size - 1 bytes.
  EXPECT_EQ(get("net", "ip", 4), "192");
  // A size of 1 leaves room only for the terminating NUL.
  EXPECT_EQ(get("net", "ip", 1), "");
  EXPECT_EQ(get("net", "ip", 12), "192.168.1.2");
  EXPECT_EQ(NPC_F_CONFIGMG_GetInt("net", "port", 5, path_.c_str()), 8000);
  // The key exists but "http:x/y" is not a number, so GetInt gives 0 and not the default 5.
  EXPECT_EQ(NPC_F_CONFIGMG_GetInt("net", "url", 5, path_.c_str()), 0);
  EXPECT_EQ(NPC_F_CONFIGMG_GetInt("net", "nope", -5, path_.c_str()), -5);
  EXPECT_EQ(NPC_F_CONFIGMG_GetDouble("net", "nope", 0.1, path_.c_str()), 0.1);

  // With the file gone, each read falls back to its default.
  unlink(path_.c_str());
  EXPECT_EQ(get("net", "ip"), "DEF");
  EXPECT_EQ(NPC_F_CONFIGMG_GetInt("net", "ip", 42, path_.c_str()), 42);
  char buf[4];
  // A null default yields an empty string and a result of 0.
  EXPECT_EQ(NPC_F_CONFIGMG_GetString("net", "ip", nullptr, buf, sizeof buf, path_.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(NPC_F_CONFIGMG_GetString("net", "ip", "DEF", buf, 0, path_.c_str()), 0);
}

TEST_F(KeyFile, WritingChangesOnlyWhatItMust) {
  // A missing file gets the section and the key.
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "1.2.3.4", path_.c_str()), 1);
  // A new file starts with a blank line before the section header, as every appended section does.
  EXPECT_EQ(read(), "\n[net]\nip=1.2.3.4\n");

  write(kSample);
  // Only the value changes: the leading spaces, the spacing and the trailing comment stay.
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "10.0.0.1", path_.c_str()), 1);  // in place, comment kept
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "port", "80", path_.c_str()), 1);       // CR kept
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "empty", "now", path_.c_str()), 1);
  // The new key follows the last line of the first [net] section ("url"), ahead of the blank line.
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "mask", "255.0.0.0", path_.c_str()), 1);  // after the last line
  // "count" lands after "// port = 10", the last line before the next header.
  ASSERT_EQ(NPC_F_CONFIGMG_SetInt("other", "count", -3, path_.c_str()), 1);
  // The double is written with 17 significant digits, "0.10000000000000001", so reading it back
  // gives exactly 0.1.
  ASSERT_EQ(NPC_F_CONFIGMG_SetDouble("new", "ratio", 0.1, path_.c_str()), 1);
  EXPECT_EQ(read(),
            "top=before any section\n"
            "[ net ]  // the network\n"
            "  ip = 10.0.0.1   // the address\n"
            "port=80\r\n"
            "empty=now\n"
            "url = http:x/y\n"
            "mask=255.0.0.0\n"
            "\n"
            "[other]\n"
            "port = 9\n"
            "a line without equals\n"
            "key==v\n"
            "// port = 10\n"
            "count=-3\n"
            "[net]\n"
            "late=1\n"
            "\n[new]\nratio=0.10000000000000001\n");
  EXPECT_EQ(NPC_F_CONFIGMG_GetDouble("new", "ratio", 0, path_.c_str()), 0.1);
  EXPECT_EQ(NPC_F_CONFIGMG_GetInt("other", "count", 0, path_.c_str()), -3);

  // An equal value leaves the file itself alone; a changed one replaces it whole.
  const ino_t before = inode();
  // Setting the value already there leaves the file untouched, so its inode stays the same.
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "10.0.0.1", path_.c_str()), 1);
  EXPECT_EQ(inode(), before);
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "10.0.0.2", path_.c_str()), 1);
  EXPECT_NE(inode(), before);
  EXPECT_EQ(files(), std::vector<std::string>{"settings.ini"}) << "no temporary file is left";

  // A section that is the last line without a line end gets its key on a line of its own.
  write("[s]");
  ASSERT_EQ(NPC_F_CONFIGMG_SetString("s", "k", "v", path_.c_str()), 1);
  EXPECT_EQ(read(), "[s]\nk=v\n");
}

TEST_F(KeyFile, TextsThatWouldNotReadBackAreRefusedAndTheFileStaysAsItWas) {
  // Each refused call must leave both the text and the inode unchanged.
  write(kSample);
  const ino_t before = inode();
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"net", "ip", "a\nb"},        {"net", "ip", "a\rb"},         {"net", "ip", "http://x"},
      {"net\n[x]", "ip", "v"},      {"net", "ip\nport", "v"},      {"net", "i//p", "v"},
      {"n//et", "ip", "v"},         {"net", "k=ey", "v"},          {"net", "[k", "v"},
      {"", "ip", "v"},              {"net", "", "v"},              {" net", "ip", "v"},
      {"net", "ip ", "v"},          {"net", "ip", " v"},           {"net", "ip", "v\t"},
      {"new", "ip", "x\r\n[evil]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NPC_F_CONFIGMG_SetString(c.section, c.key, c.value, path_.c_str()), 0)
        << c.section << "/" << c.key << "/" << c.value;
  }
  EXPECT_EQ(read(), kSample);
  EXPECT_EQ(inode(), before);
  // A null section, key or path is refused.
  EXPECT_EQ(NPC_F_CONFIGMG_SetString(nullptr, "ip", "v", path_.c_str()), 0);
  EXPECT_EQ(NPC_F_CONFIGMG_SetString("net", nullptr, "v", path_.c_str()), 0);
  EXPECT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "v", nullptr), 0);
  EXPECT_EQ(files(), std::vector<std::string>{"settings.ini"});

  // A file that cannot be read or written is not replaced by a new one.
  EXPECT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "v", (dir_ + "/missing/settings.ini").c_str()), 0);
  // The path names a directory, which cannot be read or written as a key file; reading it gives
  // the default.
  EXPECT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "v", dir_.c_str()), 0);
  EXPECT_EQ(NPC_F_CONFIGMG_GetInt("net", "ip", 7, dir_.c_str()), 7);
  // Nor is a file too large to take in whole (a sparse file of 16 MiB + 1).
  ASSERT_EQ(truncate(path_.c_str(), (16 << 20) + 1), 0);
  EXPECT_EQ(NPC_F_CONFIGMG_SetString("net", "ip", "v", path_.c_str()), 0);
  EXPECT_EQ(get("net", "ip"), "DEF");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (16 << 20) + 1);
}

// Writes entries holding UTF-8 names, a key with a space and a value with '%', ';', '#' and
// brackets, then has an external script read the file.
TEST_F(KeyFile, ConfigparserReadsWhatWeWrite) {
  struct Entry {
    const char *section, *key, *value;
  } entries[] = {
      {"General", "Language", "1"},
      {"General", "Server", "talvex.example:8080"},
      {"General", "Motto", "50% off; #1 = best [really]"},
      {"Network", "Ip", "192.168.1.20"},
      {"Network", "Empty", ""},
      {"\xe7\xbd\x91\xe7\xbb\x9c", "\xe5\x90\x8d\xe7\xa7\xb0", "\xe6\x91\x84\xe5\x83\x8f\xe6\x9c\xba 1"},
      {"General", "Language", "0"},  // rewritten
      {"Network", "Ip", "10.0.0.9"},
      {"Paths", "Log Dir", "/sdcard/korven logs/"},
  };
  for (const auto& e : entries) ASSERT_EQ(NPC_F_CONFIGMG_SetString(e.section, e.key, e.value, path_.c_str()), 1);
  ASSERT_EQ(NPC_F_CONFIGMG_SetDouble("Paths", "Scale", 1e-7, path_.c_str()), 1);

  // Runs the script under the support code's interpreter and parses its standard output as JSON.
  const korven_test::ProgramResult r = korven_test::runProgram(
      korven_test::SimProcess::interpreter(),
      {korven_test::sourceDir() + "/tests/data/runtime/read_key_file.py", path_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json::Value got;
  std::string errs;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(r.out.data(), r.out.data() + r.out.size(), &got, &errs)) << errs << r.out;

  Json::Value want(Json::objectValue);
  // Later entries overwrite earlier ones in want, matching the rewrites of Language and Ip.
  for (const auto& e : entries) want[e.section][e.key] = e.value;
  // 1e-7 is written with 17 significant digits, which gives this text.
  want["Paths"]["Scale"] = "9.9999999999999995e-08";
  EXPECT_EQ(got, want) << r.out;
  // And we read the same.
  for (const auto& section : want.getMemberNames())
    for (const auto& key : want[section].getMemberNames())
      EXPECT_EQ(get(section.c_str(), key.c_str()), want[section][key].asString()) << section << "/" << key;
}

}  // namespace
