// The tagged binary encoding against independent references: the vectors that
// tests/data/runtime/tagged_vectors.py wrote with Python's struct module (our writers must give
// the same bytes and our readers the same items), and random item sequences written by ours and
// decoded by that script. Then the readers' refusals: every tag against every reader, items cut
// at every length, counts and lengths near 2^31 and 2^32, unterminated strings, and CheckComplex.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/ds_cpx.h"
#include "runtime/mem_mg.h"
#include "support/run_program.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

// A growable buffer freed at the end of the test.
struct Buf {
  // The writers take p, cap and len by address and may move p while growing it; cap is the size of
  // the block and len the number of encoded bytes in it.
  char* p = nullptr;
  int cap = 0;
  int len = 0;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  // Freeing in the destructor returns each buffer through the runtime's own allocator, also when
  // an ASSERT leaves the test early.
  ~Buf() { NPC_F_MEM_MG_FreeDataBuf(&p, &cap, &len); }
  // Copies exactly len bytes, so the NUL bytes inside an encoding are kept; a buffer never written
  // (null p, len 0) gives an empty string.
  std::string bytes() const { return std::string(p ? p : "", static_cast<size_t>(len)); }
};

// Two lowercase digits per byte, high nibble first, so a byte 0x9F gives "9f" and the results
// compare directly with the script's hex.
std::string hexOf(const std::string& b) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string fromHex(const std::string& h) {
  std::string out;
  // Reads the digits in pairs; a trailing odd digit is dropped, so "abc" gives the single byte
  // 0xab.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16));
  return out;
}

// getline gives no field after a trailing separator, so "SSTR:" would split into {"SSTR"} alone.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  // Adds the empty last field back, so an empty string item "SSTR:" still has f[1] (empty hex) for
  // writeToken to read.
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// Writes one item given in the script's notation with our writers. A complex is written head
// first and its length set afterwards, as callers that fill a complex in place do.
bool writeToken(const std::string& tok, Buf& b) {
  // f[0] is the item name; the fields after it are the value, or for ARRAY the type, count and hex
  // data.
  const std::vector<std::string> f = split(tok, ':');
  const std::string& k = f[0];
  if (k == "NULL") return NPC_F_DS_CPX_AddData_NULL(&b.p, &b.cap, &b.len);
  // stoi then a cast, so the script's signed value -5 becomes the char whose byte is 0xFB whatever
  // the signedness of plain char.
  if (k == "CHAR") return NPC_F_DS_CPX_AddData_CHAR(static_cast<char>(std::stoi(f[1])), &b.p, &b.cap, &b.len);
  if (k == "BYTE") return NPC_F_DS_CPX_AddData_BYTE(static_cast<unsigned char>(std::stoi(f[1])), &b.p, &b.cap, &b.len);
  if (k == "BOOL") return NPC_F_DS_CPX_AddData_BOOL(std::stoi(f[1]), &b.p, &b.cap, &b.len);
  if (k == "SHORT") return NPC_F_DS_CPX_AddData_SHORT(static_cast<short>(std::stoi(f[1])), &b.p, &b.cap, &b.len);
  if (k == "USHORT")
    return NPC_F_DS_CPX_AddData_USHORT(static_cast<unsigned short>(std::stoul(f[1])), &b.p, &b.cap, &b.len);
  if (k == "INT") return NPC_F_DS_CPX_AddData_INT(static_cast<int>(std::stol(f[1])), &b.p, &b.cap, &b.len);
  if (k == "UINT") return NPC_F_DS_CPX_AddData_UINT(static_cast<unsigned>(std::stoul(f[1])), &b.p, &b.cap, &b.len);
  // The token carries the double's 64-bit pattern as 16 hex digits, so the value, including -0 and
  // NaN payloads, crosses between the script and the test exactly.
  if (k == "FLOAT") {
    const uint64_t bits = std::stoull(f[1], nullptr, 16);
    double d;
    memcpy(&d, &bits, sizeof d);
    return NPC_F_DS_CPX_AddData_FLOAT(d, &b.p, &b.cap, &b.len);
  }
  // c_str() hands the writer the text up to its first NUL; randomHex draws string bytes from 1
  // upwards so the generated texts never hold one.
  if (k == "SSTR") return NPC_F_DS_CPX_AddData_STRING_SMALL(fromHex(f[1]).c_str(), &b.p, &b.cap, &b.len);
  if (k == "BSTR") return NPC_F_DS_CPX_AddData_STRING_BIG(fromHex(f[1]).c_str(), &b.p, &b.cap, &b.len);
  if (k == "ARRAY") {
    const std::string data = fromHex(f[3]);
    // The data length passed is the hex byte count, which the writer checks against count times
    // the element size of the type.
    return NPC_F_DS_CPX_AddData_ARRAY(data.data(), static_cast<int>(data.size()), std::stoi(f[1]), std::stoi(f[2]),
                                      &b.p, &b.cap, &b.len);
  }
  if (k == "COMPLEX") {
    // The offset of the head is taken before the call, since the call may move b.p while growing
    // it.
    const int at = b.len;
    // The head is written with an empty body (5 bytes), then its length set to the nested byte
    // count plus 5; the nested items are written by the tokens that follow.
    return NPC_F_DS_CPX_AddData_COMPLEX(nullptr, 0, &b.p, &b.cap, &b.len) &&
           NPC_F_DS_CPX_ModifyComplexDataLen(b.p + at, std::stoi(f[1]) + 5);
  }
  // An unknown item name fails the test and returns false, so the caller's ASSERT stops there.
  ADD_FAILURE() << "unknown item " << tok;
  return false;
}

// The reader kinds, one per reader function.
enum Kind { kNull, kChar, kByte, kBool, kShort, kUshort, kInt, kUint, kFloat, kString, kPbString, kArray, kComplex };
// Lets the refusal test try every reader on every sample.
constexpr Kind kAllKinds[] = {kNull,  kChar,  kByte,   kBool,     kShort, kUshort, kInt,
                              kUint,  kFloat, kString, kPbString, kArray, kComplex};

// Reads one item with the reader of the kind and gives it in the script's notation ("" when
// the reader refuses). Strings are given as SSTR or BSTR after the tag that was read.
std::string readAs(Kind kind, const std::string& body, int* pos) {
  const char* d = body.data();
  const int n = static_cast<int>(body.size());
  // Kept so the string cases can look at the tag byte of the item they just read.
  const int start = *pos;
  // Room for the FLOAT text: "FLOAT:", 16 hex digits and the NUL.
  char text[64];
  switch (kind) {
    case kNull:
      return NPC_F_DS_CPX_GetNextData_NULL(d, n, pos) ? "NULL" : "";
    case kChar: {
      // A CHAR item is a signed byte; plain char is unsigned on AArch64, so read it as int8_t.
      char v;
      return NPC_F_DS_CPX_GetNextData_CHAR(d, n, pos, &v)
                 ? "CHAR:" + std::to_string(static_cast<int>(static_cast<int8_t>(v)))
                 : "";
    }
    case kByte: {
      unsigned char v;
      return NPC_F_DS_CPX_GetNextData_BYTE(d, n, pos, &v) ? "BYTE:" + std::to_string(v) : "";
    }
    case kBool: {
      int v;
      return NPC_F_DS_CPX_GetNextData_BOOL(d, n, pos, &v) ? "BOOL:" + std::to_string(v) : "";
    }
    case kShort: {
      short v;
      return NPC_F_DS_CPX_GetNextData_SHORT(d, n, pos, &v) ? "SHORT:" + std::to_string(v) : "";
    }
    case kUshort: {
      unsigned short v;
      return NPC_F_DS_CPX_GetNextData_USHORT(d, n, pos, &v) ? "USHORT:" + std::to_string(v) : "";
    }
    case kInt: {
      int v;
      return NPC_F_DS_CPX_GetNextData_INT(d, n, pos, &v) ? "INT:" + std::to_string(v) : "";
    }
    case kUint: {
      unsigned v;
      return NPC_F_DS_CPX_GetNextData_UINT(d, n, pos, &v) ? "UINT:" + std::to_string(v) : "";
    }
    case kFloat: {
      double v;
      if (!NPC_F_DS_CPX_GetNextData_FLOAT(d, n, pos, &v)) return "";
      uint64_t bits;
      memcpy(&bits, &v, sizeof bits);
      snprintf(text, sizeof text, "FLOAT:%016" PRIx64, bits);
      return text;
    }
    case kString: {
      Buf s;
      // The reader grows s.p to fit and gives no length, so the text is taken up to its first NUL.
      if (!NPC_F_DS_CPX_GetNextData_STRING(d, n, pos, &s.p, &s.cap)) return "";
      // Only the tag byte 0x9F is written back as SSTR; any other tag the string reader accepted
      // is given as BSTR.
      return std::string(static_cast<uint8_t>(d[start]) == 0x9F ? "SSTR:" : "BSTR:") + hexOf(s.p);
    }
    case kPbString: {
      // A fixed buffer larger than the 65534-byte limit of a small string checked below, so no
      // text the tests read here is cut.
      std::vector<char> dst(70000);
      if (!NPC_F_DS_CPX_GetNextData_PB_STRING(d, n, pos, static_cast<int>(dst.size()), dst.data())) return "";
      return std::string(static_cast<uint8_t>(d[start]) == 0x9F ? "SSTR:" : "BSTR:") + hexOf(dst.data());
    }
    case kArray: {
      Buf a;
      int type = -1, count = -1, length = -1;
      // type, count and length start at -1 so a reader that reports success without setting them
      // shows in the comparison.
      if (!NPC_F_DS_CPX_GetNextData_ARRAY(d, n, pos, &type, &count, &a.p, &a.cap, &length)) return "";
      return "ARRAY:" + std::to_string(type) + ":" + std::to_string(count) + ":" +
             hexOf(std::string(a.p ? a.p : "", static_cast<size_t>(length)));
    }
    case kComplex: {
      int nested = -1;
      // nested is the byte count of the complex's body; the body's items are read by the following
      // calls, not here.
      return NPC_F_DS_CPX_GetNextData_COMPLEX(d, n, pos, &nested) ? "COMPLEX:" + std::to_string(nested) : "";
    }
  }
  // Reached only for a value outside the enumeration.
  return "";
}

// The reader kind that reads an item given in the script's notation.
Kind kindOf(const std::string& tok) {
  // The name before the first colon; a token without a colon is taken whole, as "NULL" is.
  const std::string k = tok.substr(0, tok.find(':'));
  static const std::pair<const char*, Kind> kMap[] = {
      {"NULL", kNull}, {"CHAR", kChar},   {"BYTE", kByte},   {"BOOL", kBool},   {"SHORT", kShort},
      {"USHORT", kUshort}, {"INT", kInt}, {"UINT", kUint},   {"FLOAT", kFloat}, {"SSTR", kString},
      {"BSTR", kString},  {"ARRAY", kArray}, {"COMPLEX", kComplex}};
  for (const auto& m : kMap)
    if (k == m.first) return m.second;
  // kNull is returned only so the function has a value; the added failure already marks the test.
  ADD_FAILURE() << "unknown item " << tok;
  return kNull;
}

// One line of the vector file: a name, the expected hex, and the items that produce it.
struct Vector {
  std::string name, hex;
  std::vector<std::string> tokens;
};

std::vector<Vector> loadVectors() {
  std::vector<Vector> out;
  std::ifstream in(korven_test::sourceDir() + "/tests/data/runtime/tagged_vectors.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are not vectors.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Vector v;
    ls >> v.name >> v.hex;
    std::string t;
    while (ls >> t) v.tokens.push_back(t);
    out.push_back(v);
  }
  return out;
}

std::string python() { return korven_test::SimProcess::interpreter(); }

TEST(TaggedEncoding, WritersGiveTheReferenceBytesAndReadersTheReferenceItems) {
  const std::vector<Vector> vectors = loadVectors();
  // A floor on the number of vectors, so a truncated or empty file fails instead of passing with
  // nothing checked.
  ASSERT_GE(vectors.size(), 50u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    Buf b;
    for (const std::string& t : v.tokens) ASSERT_TRUE(writeToken(t, b)) << t;
    EXPECT_EQ(hexOf(b.bytes()), v.hex);

    // Readers decode the reference hex, not our output, so a writer fault cannot hide a matching
    // reader fault.
    const std::string body = fromHex(v.hex);
    int pos = 0;
    // Set once an array is met while no complex is open.
    bool topArray = false;          // CheckComplex refuses arrays outside any complex
    std::vector<int> complexEnds;  // where the complexes around the position end
    for (const std::string& t : v.tokens) {
      while (!complexEnds.empty() && complexEnds.back() <= pos) complexEnds.pop_back();
      const Kind k = kindOf(t);
      // complexEnds is emptied of every complex that ended at or before pos by the loop above, so
      // empty means the item stands at the top level.
      topArray |= k == kArray && complexEnds.empty();
      // The growable-buffer string reader and the fixed-buffer one read the same text.
      int pbPos = pos;
      // pbPos is a copy, so the fixed-buffer reader starts where the other does and only pos moves
      // on.
      if (k == kString) {
        EXPECT_EQ(readAs(kPbString, body, &pbPos), t);
      }
      EXPECT_EQ(readAs(k, body, &pos), t);
      // t.substr(8) skips "COMPLEX:"; a head read at 0 with 6 nested bytes leaves pos 5 and
      // records the end 11.
      if (k == kComplex) complexEnds.push_back(pos + std::stoi(t.substr(8)));
    }
    // Every byte of the vector must belong to exactly one read item.
    EXPECT_EQ(pos, static_cast<int>(body.size()));
    EXPECT_EQ(NPC_F_DS_CPX_CheckComplex(body.data(), static_cast<int>(body.size())), topArray ? 0 : 1);
  }
}

// Random item lists in the script's notation; a complex is followed by its nested items.
std::vector<std::string> randomTokens(std::mt19937& rng, int depth) {
  // A quarter of the draws give lo, a quarter hi and half a uniform value, so boundary values come
  // up often.
  auto pick = [&](int64_t lo, int64_t hi) {
    std::uniform_int_distribution<int64_t> u(lo, hi);
    switch (rng() % 4) {
      case 0: return lo;
      case 1: return hi;
      default: return u(rng);
    }
  };
  // Strings use lo 1 so no NUL cuts the text; array data uses 0.
  auto randomHex = [&](size_t n, int lo) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(pick(lo, 255));
    return hexOf(s);
  };
  std::vector<std::string> out;
  // Between 1 and 10 items at this level.
  const int items = 1 + static_cast<int>(rng() % 10);
  for (int i = 0; i < items; ++i) {
    // Thirteen cases: 0 to 11 are scalar, string and array items, and the default, one draw in 13,
    // is a complex.
    switch (rng() % 13) {
      case 0: out.push_back("NULL"); break;
      case 1: out.push_back("CHAR:" + std::to_string(pick(-128, 127))); break;
      case 2: out.push_back("BYTE:" + std::to_string(pick(0, 255))); break;
      case 3: out.push_back("BOOL:" + std::to_string(pick(0, 1))); break;
      case 4: out.push_back("SHORT:" + std::to_string(pick(-32768, 32767))); break;
      case 5: out.push_back("USHORT:" + std::to_string(pick(0, 65535))); break;
      case 6: out.push_back("INT:" + std::to_string(pick(INT32_MIN, INT32_MAX))); break;
      case 7: out.push_back("UINT:" + std::to_string(pick(0, UINT32_MAX))); break;
      case 8: {
        const double d = std::uniform_real_distribution<double>(-1e12, 1e12)(rng);
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        char t[32];
        snprintf(t, sizeof t, "FLOAT:%016" PRIx64, bits);
        out.push_back(t);
        break;
      }
      case 9: out.push_back("SSTR:" + randomHex(rng() % 40, 1)); break;
      case 10: out.push_back("BSTR:" + randomHex(rng() % 40, 1)); break;
      case 11: {
        // Types 1 to 8 and counts 0 to 5; the data length is count times the element size, so
        // every generated array is one the writer accepts.
        const int type = 1 + static_cast<int>(rng() % 8), count = static_cast<int>(rng() % 6);
        out.push_back("ARRAY:" + std::to_string(type) + ":" + std::to_string(count) + ":" +
                      randomHex(static_cast<size_t>(count * NPC_F_DS_CPX_ArrayElementSize(type)), 0));
        break;
      }
      default: {
        // Nesting stops at depth 2, so a complex at that depth is always empty and the recursion
        // ends.
        std::vector<std::string> nested = depth < 2 ? randomTokens(rng, depth + 1) : std::vector<std::string>{};
        Buf b;
        // Written only to measure the nested items' byte length for the COMPLEX token; the bytes
        // themselves are dropped.
        for (const auto& t : nested) writeToken(t, b);
        out.push_back("COMPLEX:" + std::to_string(b.len));
        // The nested items follow their head in the list, in the order the encoding holds them.
        out.insert(out.end(), nested.begin(), nested.end());
      }
    }
  }
  return out;
}

TEST(TaggedEncoding, TheReferenceScriptDecodesWhatOurWritersWrite) {
  // A fixed seed, so a failing list is produced again on every run.
  std::mt19937 rng(1603);
  std::vector<std::vector<std::string>> lists;
  // The process id in the name keeps parallel test runs from sharing the file.
  const std::string path = ::testing::TempDir() + "korven_tagged_" + std::to_string(getpid()) + ".hex";
  {
    // The stream closes at the end of the block, so every line is flushed before the script reads
    // the file.
    std::ofstream out(path);
    for (int i = 0; i < 200; ++i) {
      lists.push_back(randomTokens(rng, 0));
      Buf b;
      for (const auto& t : lists.back()) ASSERT_TRUE(writeToken(t, b)) << t;
      out << hexOf(b.bytes()) << "\n";
    }
  }
  const korven_test::ProgramResult r =
      korven_test::runProgram(python(), {korven_test::sourceDir() + "/tests/data/runtime/tagged_vectors.py", "decode", path});
  // Removed before any assertion can return, so the file is gone whatever the result.
  unlink(path.c_str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  for (const auto& list : lists) {
    // One output line per written list; a missing line stops the test instead of misaligning the
    // rest.
    ASSERT_TRUE(std::getline(lines, line));
    std::string want;
    for (const auto& t : list) want += (want.empty() ? "" : " ") + t;
    EXPECT_EQ(line, want);
  }
}

// One item of every type, each with the reader kinds that accept it.
struct Sample {
  // The token written for the sample and every reader kind that must read it back.
  std::string token;
  std::vector<Kind> readers;
};
// Built once on first use and shared by the tests.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> s = {
      {"NULL", {kNull}},
      {"CHAR:-5", {kChar}},
      {"BYTE:200", {kByte}},
      {"BOOL:1", {kBool}},
      {"SHORT:-300", {kShort}},
      {"USHORT:60000", {kUshort}},
      {"INT:-70000", {kInt}},
      {"UINT:4000000000", {kUint}},
      {"FLOAT:400921fb54442d18", {kFloat}},
      {"SSTR:616263", {kString, kPbString}},
      {"BSTR:78797a", {kString, kPbString}},
      {"ARRAY:4:2:0100ffff", {kArray}},
      {"COMPLEX:0", {kComplex}},
  };
  return s;
}

TEST(TaggedEncoding, EachReaderTakesOnlyItsOwnTagAndNothingCutShort) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.token);
    Buf b;
    // BYTE:9 is 2 bytes, so the sample item starts at 2.
    ASSERT_TRUE(writeToken("BYTE:9", b));  // items are read at a position other than 0
    ASSERT_TRUE(writeToken(s.token, b));
    const std::string body = b.bytes();
    for (Kind k : kAllKinds) {
      const bool accepts = std::find(s.readers.begin(), s.readers.end(), k) != s.readers.end();
      int pos = 2;
      // A reader that does not accept the item must give "" and leave pos at 2.
      EXPECT_EQ(readAs(k, body, &pos), accepts ? s.token : "") << "reader " << k;
      EXPECT_EQ(pos, accepts ? static_cast<int>(body.size()) : 2) << "reader " << k;
      // Every shorter cut of the item is refused, and the position stays.
      for (size_t cut = 2; accepts && cut < body.size(); ++cut) {
        // Each cut from 2 (no item at all) up to one byte short of the whole.
        int p = 2;
        EXPECT_EQ(readAs(k, body.substr(0, cut), &p), "") << "cut at " << cut;
        EXPECT_EQ(p, 2);
        // The string samples are checked through kString already, so kPbString skips the repeat.
        if (k != kPbString) {
          // CheckComplex sees only the cut item; cut 2 is an empty sequence, which it accepts.
          EXPECT_EQ(NPC_F_DS_CPX_CheckComplex(body.data() + 2, static_cast<int>(cut - 2)), cut == 2 ? 1 : 0);
        }
      }
    }
  }
}

TEST(TaggedEncoding, TheFormatsOwnExamples) {
  Buf b;
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_INT(5, &b.p, &b.cap, &b.len));
  // The INT tag, then the value in four bytes, lowest first.
  EXPECT_EQ(hexOf(b.bytes()), "6f05000000");
  Buf e;
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_STRING_SMALL("", &e.p, &e.cap, &e.len));
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_STRING_SMALL(nullptr, &e.p, &e.cap, &e.len));
  // The empty text and a null pointer both write the tag, a length of 1 and a single NUL byte.
  EXPECT_EQ(hexOf(e.bytes()), "9f010000" "9f010000");

  Buf u;
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_UINT(5, &u.p, &u.cap, &u.len));
  int pos = 0, v = 0;
  // A UINT item is refused by the INT reader and the position stays at 0.
  EXPECT_EQ(NPC_F_DS_CPX_GetNextData_INT(u.p, u.len, &pos, &v), 0);
  EXPECT_EQ(pos, 0);

  const uint16_t three[3] = {1, 2, 3};
  Buf a;
  // 3 elements of 2 bytes need a length of 6, so a length of 5 is refused and nothing is written.
  EXPECT_EQ(NPC_F_DS_CPX_AddData_ARRAY(three, 5, NPC_D_DS_CPX_ELEM_USHORT, 3, &a.p, &a.cap, &a.len), 0);
  EXPECT_EQ(a.len, 0);
}

TEST(TaggedEncoding, WritersRefuseWhatTheFormatCannotHold) {
  const std::string fits(65533, 'x'), tooLong(65534, 'x');  // 65534 and 65535 bytes with the NUL
  Buf b;
  // tooLong with its NUL is 65535 bytes, one more than a small string takes.
  EXPECT_EQ(NPC_F_DS_CPX_AddData_STRING_SMALL(tooLong.c_str(), &b.p, &b.cap, &b.len), 0);
  EXPECT_EQ(b.len, 0);
  ASSERT_EQ(NPC_F_DS_CPX_AddData_STRING_SMALL(fits.c_str(), &b.p, &b.cap, &b.len), 1);
  // The tag, then the length 65534 as feff, lowest byte first.
  EXPECT_EQ(hexOf(b.bytes().substr(0, 3)), "9ffeff");
  ASSERT_EQ(NPC_F_DS_CPX_AddData_STRING_BIG(tooLong.c_str(), &b.p, &b.cap, &b.len), 1);
  // The small item is 3 + 65534 bytes (tag, 2-byte length, text) and the big item 5 + 65535 (tag,
  // 4-byte length, text).
  EXPECT_EQ(b.len, 3 + 65534 + 5 + 65535);

  const uint8_t data[16] = {};
  struct ArrayCase {
    int length, type, count;
  } refused[] = {{0, 0, 0}, {0, 9, 0}, {1, 2, -1}, {-1, 2, -1}, {8, 6, 1}, {4, 6, 2}};
  Buf a;
  for (const auto& c : refused)
    EXPECT_EQ(NPC_F_DS_CPX_AddData_ARRAY(data, c.length, c.type, c.count, &a.p, &a.cap, &a.len), 0)
        << c.length << " " << c.type << " " << c.count;
  // Null data is refused when the length is not 0.
  EXPECT_EQ(NPC_F_DS_CPX_AddData_ARRAY(nullptr, 4, 6, 1, &a.p, &a.cap, &a.len), 0);
  EXPECT_EQ(a.len, 0);
  // Null data is accepted for an empty array of length and count 0.
  ASSERT_EQ(NPC_F_DS_CPX_AddData_ARRAY(nullptr, 0, 8, 0, &a.p, &a.cap, &a.len), 1);
  // The tag, the type in 4 bytes and the count in 4 bytes, with no data.
  EXPECT_EQ(hexOf(a.bytes()), "bf0800000000000000");

  // A complex with a null body or a length below 1 is an empty complex.
  Buf c;
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_COMPLEX(nullptr, 7, &c.p, &c.cap, &c.len));
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_COMPLEX(data, 0, &c.p, &c.cap, &c.len));
  ASSERT_TRUE(NPC_F_DS_CPX_AddData_COMPLEX(data, 2, &c.p, &c.cap, &c.len));
  // Only the last call writes a body: a head giving length 2, then the 2 bytes.
  EXPECT_EQ(hexOf(c.bytes()), "cf00000000" "cf00000000" "cf020000000000");

  // The head's length is set afterwards; below 5 or on another tag it is refused.
  EXPECT_EQ(NPC_F_DS_CPX_ModifyComplexDataLen(c.p, 4), 0);
  // c.p + 1 is not on a complex tag.
  EXPECT_EQ(NPC_F_DS_CPX_ModifyComplexDataLen(c.p + 1, 9), 0);
  ASSERT_EQ(NPC_F_DS_CPX_ModifyComplexDataLen(c.p, 5 + 0x01020304), 1);
  // The 5 head bytes are taken off the argument, so 5 + 0x01020304 stores 0x01020304 lowest byte
  // first.
  EXPECT_EQ(hexOf(c.bytes().substr(0, 5)), "cf04030201");

  // A buffer whose variables do not describe a buffer is not written.
  char* bad = nullptr;
  int cap = 10, len = 0;
  // A null buffer with a capacity of 10 is inconsistent, so nothing is written.
  EXPECT_EQ(NPC_F_DS_CPX_AddData_NULL(&bad, &cap, &len), 0);
  EXPECT_EQ(NPC_F_DS_CPX_AddData_NULL(nullptr, &cap, &len), 0);
}

// Builds a body from hex with the item placed after a BYTE item (2 bytes).
std::string body(const std::string& itemHex) { return fromHex("2f09" + itemHex); }

TEST(TaggedEncoding, CountsAndLengthsNearTheIntegerLimitsAreRefused) {
  struct Case {
    const char* what;
    const char* itemHex;
    Kind kind;
  } cases[] = {
      {"array count 2^31-1", "bf02000000ffffff7f00", kArray},
      {"array count -2^31", "bf020000000000008000", kArray},
      {"array count -1", "bf02000000ffffffff00", kArray},
      {"array count 2^29 doubles (2^32 bytes)", "bf080000000000002000", kArray},
      {"array count 2^28 ints (2^30 bytes)", "bf060000000000001000", kArray},
      {"array element type 0", "bf000000000000000000", kArray},
      {"array element type 9", "bf090000000100000000", kArray},
      {"big string length 2^32-1", "afffffffff6100", kString},
      {"big string length 2^31", "af000000806100", kString},
      {"big string length 2^31, fixed buffer", "af000000806100", kPbString},
      {"small string length 65535", "9fffff6100", kString},
      {"complex length 2^32-1", "cfffffffff00", kComplex},
      {"complex length 2^31", "cf0000008000", kComplex},
      {"complex length one past the end", "cf020000000f", kComplex},
  };
  // Each case must fail three ways: the reader refuses, pos stays at 2, and CheckComplex refuses
  // the whole body.
  for (const auto& c : cases) {
    const std::string b = body(c.itemHex);
    int pos = 2;
    EXPECT_EQ(readAs(c.kind, b, &pos), "") << c.what;
    EXPECT_EQ(pos, 2) << c.what;
    EXPECT_EQ(NPC_F_DS_CPX_CheckComplex(b.data(), static_cast<int>(b.size())), 0) << c.what;
  }
  // Positions outside the bytes are refused.
  const std::string b = body("0f");
  // The body is 3 bytes, so -1, 4 and INT_MAX all lie outside it.
  for (int bad : {-1, 4, INT_MAX}) {
    int pos = bad;
    EXPECT_EQ(NPC_F_DS_CPX_GetNextData_NULL(b.data(), static_cast<int>(b.size()), &pos), 0) << bad;
    EXPECT_EQ(pos, bad);
  }
  int pos = 0;
  // Null data and a negative size are refused before any byte is read.
  EXPECT_EQ(NPC_F_DS_CPX_GetNextData_NULL(nullptr, 1, &pos), 0);
  EXPECT_EQ(NPC_F_DS_CPX_GetNextData_NULL(b.data(), -1, &pos), 0);
}

TEST(TaggedEncoding, StringsWithoutTheirNulReadAsTheirBytes) {
  struct Case {
    const char* itemHex;
    const char* text;
  } cases[] = {
      {"9f0000", ""},             // n = 0
      {"9f0300616263", "abc"},    // no NUL
      {"af03000000616263", "abc"},
      {"9f0400616200cc", "ab"},   // an inner NUL ends the text
      {"9f0100" "00", ""},
  };
  for (const auto& c : cases) {
    const std::string b = body(c.itemHex);
    Buf s;
    s.cap = 0;
    int pos = 2;
    // The reader allocates the text into s.p, starting from the empty Buf.
    ASSERT_EQ(NPC_F_DS_CPX_GetNextData_STRING(b.data(), static_cast<int>(b.size()), &pos, &s.p, &s.cap), 1)
        << c.itemHex;
    EXPECT_STREQ(s.p, c.text);
    // pos ends after all n bytes, also when a NUL inside them ended the text earlier.
    EXPECT_EQ(pos, static_cast<int>(b.size()));
    // 8 bytes hold every text in the cases, so none of these reads is cut.
    char dst[8];
    pos = 2;
    ASSERT_EQ(NPC_F_DS_CPX_GetNextData_PB_STRING(b.data(), static_cast<int>(b.size()), &pos, sizeof dst, dst), 1);
    EXPECT_STREQ(dst, c.text);
  }

  // The fixed buffer takes at most size - 1 bytes and moves past the whole item; size 0 is refused.
  const std::string b = body("9f0700616263646566" "00") + fromHex("0f");
  struct Cut {
    int size;
    const char* text;
  } cuts[] = {{1, ""}, {2, "a"}, {4, "abc"}, {7, "abcdef"}, {8, "abcdef"}};
  for (const auto& c : cuts) {
    char dst[16];
    memset(dst, 'Z', sizeof dst);
    int pos = 2;
    ASSERT_EQ(NPC_F_DS_CPX_GetNextData_PB_STRING(b.data(), static_cast<int>(b.size()), &pos, c.size, dst), 1);
    EXPECT_STREQ(dst, c.text);
    // Nothing is written at or beyond index size.
    EXPECT_EQ(dst[c.size], 'Z') << "wrote past size " << c.size;
    // pos stops on the trailing NULL item, whatever the buffer size.
    EXPECT_EQ(pos, static_cast<int>(b.size()) - 1);
  }
  char dst[4];
  int pos = 2;
  // Size 0 leaves no room even for the NUL, so the read is refused and pos stays.
  EXPECT_EQ(NPC_F_DS_CPX_GetNextData_PB_STRING(b.data(), static_cast<int>(b.size()), &pos, 0, dst), 0);
  EXPECT_EQ(pos, 2);
}

TEST(TaggedEncoding, ArraysCopyTheirElementsAndAnEmptyArrayLeavesTheBufferAlone) {
  // A type 5 array of 2 elements in 4 bytes, then an empty type 1 array.
  const std::string b = body("bf0500000002000000" "0100ffff" "bf0100000000000000");
  Buf a;
  int pos = 2, type = 0, count = -1, length = -1;
  ASSERT_EQ(NPC_F_DS_CPX_GetNextData_ARRAY(b.data(), static_cast<int>(b.size()), &pos, &type, &count, &a.p, &a.cap,
                                           &length),
            1);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(hexOf(std::string(a.p, 4)), "0100ffff");
  // The empty array must not free, move or overwrite this block.
  char* kept = a.p;
  ASSERT_EQ(NPC_F_DS_CPX_GetNextData_ARRAY(b.data(), static_cast<int>(b.size()), &pos, &type, &count, &a.p, &a.cap,
                                           &length),
            1);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(a.p, kept);
  EXPECT_EQ(hexOf(std::string(a.p, 4)), "0100ffff");
  EXPECT_EQ(pos, static_cast<int>(b.size()));
}

TEST(TaggedEncoding, CheckComplexAcceptsOnlyWholeSequencesOfItsItems) {
  struct Case {
    const char* hex;
    int want;
  } cases[] = {
      {"", 1},
      {"0f", 1},
      {"cf00000000", 1},
      {"cf050000006f010000000f", 1},
      {"cf02000000ffff", 1},  // the nested bytes are checked for their length only
      {"0e", 0},              // low nibble not F
      {"df", 0},              // tag 0xD0 and above
      {"ff", 0},
      {"bf0200000000000000", 0},  // ARRAY
      {"0f6f0100", 0},            // a cut item at the end
      {"cf06000000" "6f01000000", 0},
  };
  for (const auto& c : cases) {
    const std::string b = fromHex(c.hex);
    EXPECT_EQ(NPC_F_DS_CPX_CheckComplex(b.data(), static_cast<int>(b.size())), c.want) << c.hex;
  }
  // Null data is refused even with a size of 0.
  EXPECT_EQ(NPC_F_DS_CPX_CheckComplex(nullptr, 0), 0);
  // A negative size is refused.
  EXPECT_EQ(NPC_F_DS_CPX_CheckComplex("\x0f", -1), 0);
}

}  // namespace
