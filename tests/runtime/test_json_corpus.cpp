// The JSON document model against independent parsers, over the two committed corpora of
// tests/data/runtime (made by json_corpus.py there).
//  - Comparable documents: jsoncpp and cJSON parse each in-process and must agree with our tree
//    on structure and values; our output must load in Python's json equal to the input.
//  - Hostile documents (escapes, control characters, nesting at the limit, huge numbers): our
//    output must load in Python's json and parse again in ours to the same document, where a
//    stored control character comes back as the letter of its escape (the dialect keeps the
//    letter after a backslash).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/json_parser.h"
#include "runtime/json_reader.h"
#include "support/run_program.h"
#include "support/sim_process.h"
#include "support/test_support.h"

namespace {

std::string dataDir() { return korven_test::sourceDir() + "/tests/data/runtime/"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> corpus(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir((dataDir() + dir).c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder for our outputs, removed with its files at the end.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = ::testing::TempDir() + "korven_json_XXXXXX";
    path = mkdtemp(&t[0]) ? t : "";
  }
  ~TempDir() {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(path.c_str());
  }
};

// Runs the corpus script's check of our outputs; "" when every file passed.
std::string pythonCheck(const std::string& dir, const std::string& outDir, const char* mode) {
  const korven_test::ProgramResult r = korven_test::runProgram(
      korven_test::SimProcess::interpreter(), {dataDir() + "json_corpus.py", "check", dataDir() + dir, outDir, mode});
  if (r.exitCode != 0) return r.out + r.err;
  return r.out.find("CHECKED ") == std::string::npos ? "no check ran: " + r.out + r.err : "";
}

std::string where(const std::string& path, const std::string& what) { return path + ": " + what; }

// Compares our node with jsoncpp's value; "" when they agree.
std::string compareJsoncpp(const NPC_S_JSON_NODE* n, const Json::Value& v, const std::string& path) {
  switch (n->iType) {
    case NPC_D_JSON_TYPE_STRING:
      return v.isString() && v.asString() == n->sValue ? "" : where(path, "string");
    case NPC_D_JSON_TYPE_INT:
      return v.isInt64() && v.asInt64() == n->iValue ? "" : where(path, "int");
    case NPC_D_JSON_TYPE_UINT:
      return v.isUInt64() && v.asUInt64() == n->dwValue ? "" : where(path, "uint");
    case NPC_D_JSON_TYPE_DOUBLE:
      return v.isNumeric() && !v.isBool() && v.asDouble() == n->dValue ? "" : where(path, "double");
    case NPC_D_JSON_TYPE_BOOL:
      return v.isBool() && v.asBool() == (n->bValue != 0) ? "" : where(path, "bool");
    case NPC_D_JSON_TYPE_NULL:
      return v.isNull() ? "" : where(path, "null");
    case NPC_D_JSON_TYPE_OBJECT: {
      if (!v.isObject() || v.size() != static_cast<Json::ArrayIndex>(NPC_F_JSON_PARSER_QueryClildNodeNum(
                                             const_cast<NPC_S_JSON_NODE*>(n))))
        return where(path, "object size");
      for (const NPC_S_JSON_NODE* c = n->pFirstChild; c; c = c->pNext) {
        if (!v.isMember(c->sName)) return where(path, std::string("member ") + c->sName);
        const std::string r = compareJsoncpp(c, v[c->sName], path + "/" + c->sName);
        if (!r.empty()) return r;
      }
      return "";
    }
    case NPC_D_JSON_TYPE_ARRAY: {
      if (!v.isArray()) return where(path, "array");
      Json::ArrayIndex i = 0;
      for (const NPC_S_JSON_NODE* c = n->pFirstChild; c; c = c->pNext, ++i) {
        if (i >= v.size()) return where(path, "array size");
        const std::string r = compareJsoncpp(c, v[i], path + "[" + std::to_string(i) + "]");
        if (!r.empty()) return r;
      }
      return i == v.size() ? "" : where(path, "array size");
    }
  }
  return where(path, "type");
}

// Compares our node with cJSON's item, children in order; "" when they agree.
std::string compareCjson(const NPC_S_JSON_NODE* n, const cJSON* v, const std::string& path) {
  switch (n->iType) {
    case NPC_D_JSON_TYPE_STRING:
      return cJSON_IsString(v) && strcmp(v->valuestring, n->sValue) == 0 ? "" : where(path, "string");
    case NPC_D_JSON_TYPE_INT:
      return cJSON_IsNumber(v) && v->valuedouble == n->iValue ? "" : where(path, "int");
    case NPC_D_JSON_TYPE_UINT:
      return cJSON_IsNumber(v) && v->valuedouble == n->dwValue ? "" : where(path, "uint");
    case NPC_D_JSON_TYPE_DOUBLE:
      return cJSON_IsNumber(v) && v->valuedouble == n->dValue ? "" : where(path, "double");
    case NPC_D_JSON_TYPE_BOOL:
      return cJSON_IsBool(v) && cJSON_IsTrue(v) == (n->bValue != 0) ? "" : where(path, "bool");
    case NPC_D_JSON_TYPE_NULL:
      return cJSON_IsNull(v) ? "" : where(path, "null");
    case NPC_D_JSON_TYPE_OBJECT:
    case NPC_D_JSON_TYPE_ARRAY: {
      const bool object = n->iType == NPC_D_JSON_TYPE_OBJECT;
      if (object ? !cJSON_IsObject(v) : !cJSON_IsArray(v)) return where(path, "container");
      const cJSON* item = v->child;
      for (const NPC_S_JSON_NODE* c = n->pFirstChild; c; c = c->pNext, item = item->next) {
        if (!item) return where(path, "fewer children");
        if (object && strcmp(item->string, c->sName) != 0) return where(path, std::string("name ") + c->sName);
        const std::string r = compareCjson(c, item, path + "/" + (object ? c->sName : "[]"));
        if (!r.empty()) return r;
      }
      return item ? where(path, "more children") : "";
    }
  }
  return where(path, "type");
}

struct DocHandle {
  void* h;
  explicit DocHandle(const std::string& text) : h(NPC_F_JSON_READER_CreateJsonReader(text.c_str())) {}
  ~DocHandle() { NPC_F_JSON_READER_DestroyJsonReader(h); }
  DocHandle(const DocHandle&) = delete;
  DocHandle& operator=(const DocHandle&) = delete;
};

TEST(JsonCorpus, ComparableDocumentsAgreeWithJsoncppCjsonAndPython) {
  const std::vector<std::string> names = corpus("json_comparable");
  ASSERT_GE(names.size(), 20u);
  TempDir out;
  ASSERT_FALSE(out.path.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string text = readFile(dataDir() + "json_comparable/" + name);
    ASSERT_EQ(text.find('\\'), std::string::npos) << "the comparable corpus holds no backslash";
    DocHandle doc(text);
    ASSERT_NE(doc.h, nullptr);
    const NPC_S_JSON_NODE* root = NPC_F_JSON_READER_GetRootNode(doc.h);

    Json::Value v;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs;
    EXPECT_EQ(compareJsoncpp(root, v, ""), "");

    cJSON* c = cJSON_Parse(text.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(compareCjson(root, c, ""), "");
    cJSON_Delete(c);

    std::ofstream(out.path + "/" + name, std::ios::binary) << NPC_F_JSON_READER_OutputJsonDoc(doc.h);
  }
  EXPECT_EQ(pythonCheck("json_comparable", out.path, "equal"), "");
}

// What a stored text becomes after our output and our parser: a control character is written
// as an escape, and the parser keeps the letters after the backslash.
std::string afterRoundTrip(const char* s) {
  std::string r;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 0x20) {
      r += *s;
      continue;
    }
    switch (c) {
      case '\b': r += 'b'; break;
      case '\f': r += 'f'; break;
      case '\n': r += 'n'; break;
      case '\r': r += 'r'; break;
      case '\t': r += 't'; break;
      default: {
        char u[8];
        snprintf(u, sizeof u, "u%04x", c);
        r += u;
      }
    }
  }
  return r;
}

// Compares the reparsed tree b with the original a, texts after the round trip.
std::string sameDocument(const NPC_S_JSON_NODE* a, const NPC_S_JSON_NODE* b, const std::string& path) {
  // A type 2 value of 0 or more is written without a sign and comes back as type 3.
  auto integer = [](const NPC_S_JSON_NODE* n) {
    return n->iType == NPC_D_JSON_TYPE_INT ? static_cast<int64_t>(n->iValue) : static_cast<int64_t>(n->dwValue);
  };
  const bool aInt = a->iType == NPC_D_JSON_TYPE_INT || a->iType == NPC_D_JSON_TYPE_UINT;
  const bool bInt = b->iType == NPC_D_JSON_TYPE_INT || b->iType == NPC_D_JSON_TYPE_UINT;
  if (a->iType != b->iType && !(aInt && bInt)) return where(path, "type");
  if ((a->sName == nullptr) != (b->sName == nullptr) || (a->sName && afterRoundTrip(a->sName) != b->sName))
    return where(path, "name");
  switch (a->iType) {
    case NPC_D_JSON_TYPE_STRING:
      return afterRoundTrip(a->sValue) == b->sValue ? "" : where(path, "string");
    case NPC_D_JSON_TYPE_INT:
    case NPC_D_JSON_TYPE_UINT:
      return integer(a) == integer(b) ? "" : where(path, "integer");
    case NPC_D_JSON_TYPE_DOUBLE: {
      // Written with six fraction digits: equal as "%f" shows them.
      char x[400], y[400];
      snprintf(x, sizeof x, "%f", a->dValue);
      snprintf(y, sizeof y, "%f", b->dValue);
      return strcmp(x, y) == 0 ? "" : where(path, std::string("double ") + x + " " + y);
    }
    case NPC_D_JSON_TYPE_BOOL:
      return a->bValue == b->bValue ? "" : where(path, "bool");
    case NPC_D_JSON_TYPE_NULL:
      return "";
  }
  const NPC_S_JSON_NODE* y = b->pFirstChild;
  int i = 0;
  for (const NPC_S_JSON_NODE* x = a->pFirstChild; x; x = x->pNext, y = y->pNext, ++i) {
    if (!y) return where(path, "fewer children");
    const std::string r = sameDocument(x, y, path + "/" + std::to_string(i));
    if (!r.empty()) return r;
  }
  return y ? where(path, "more children") : "";
}

TEST(JsonCorpus, HostileDocumentsGiveValidJsonThatParsesAgainToTheSameDocument) {
  const std::vector<std::string> names = corpus("json_hostile");
  ASSERT_GE(names.size(), 6u);
  TempDir out;
  ASSERT_FALSE(out.path.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    DocHandle doc(readFile(dataDir() + "json_hostile/" + name));
    ASSERT_NE(doc.h, nullptr);
    const std::string text = NPC_F_JSON_READER_OutputJsonDoc(doc.h);
    std::ofstream(out.path + "/" + name, std::ios::binary) << text;
    DocHandle again(text);
    ASSERT_NE(again.h, nullptr) << text.substr(0, 200);
    EXPECT_EQ(sameDocument(NPC_F_JSON_READER_GetRootNode(doc.h), NPC_F_JSON_READER_GetRootNode(again.h), ""), "");
    // One round later the text no longer changes.
    const std::string second = NPC_F_JSON_READER_OutputJsonDoc(again.h);
    DocHandle third(second);
    ASSERT_NE(third.h, nullptr);
    EXPECT_EQ(std::string(NPC_F_JSON_READER_OutputJsonDoc(third.h)), second);
  }
  EXPECT_EQ(pythonCheck("json_hostile", out.path, "valid"), "");
}

}  // namespace
