// The JSON document model: number typing, the backslash rule, the error texts, paths, every
// getter, adder, modifier and delete with their result codes, and the exact output (escaping
// included). The corpus comparisons with independent parsers are in test_json_corpus.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/json_parser.h"
#include "runtime/json_reader.h"

namespace {

// A reader document freed at the end of the test.
struct Doc {
  // The handle from CreateJsonReader; it is null when the text fails to parse.
  void* h;
  // A null text gives an empty document whose output is "{  }".
  explicit Doc(const char* text) : h(NPC_F_JSON_READER_CreateJsonReader(text)) {}
  ~Doc() { NPC_F_JSON_READER_DestroyJsonReader(h); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  // "<null>" tells a null result apart from an empty text.
  std::string out() const {
    const char* t = NPC_F_JSON_READER_OutputJsonDoc(h);
    return t ? t : "<null>";
  }
  // One int carries both results: the node type when rc is 0, else minus rc, so a missing path
  // gives -6.
  int type(const char* path) const {
    int t = -1;
    const int rc = NPC_F_JSON_READER_GetValueDataTypeByPath(h, path, &t);
    return rc ? -rc : t;
  }
  // A non-zero result code comes back in angle brackets, as "<6>" for a missing path.
  std::string str(const char* path) const {
    char buf[256];
    const int rc = NPC_F_JSON_READER_GetValueString(h, path, sizeof buf, buf);
    return rc ? "<" + std::to_string(rc) + ">" : buf;
  }
};

// The error text a parse of text leaves ("" when it parses).
std::string parseError(const std::string& text) {
  // Zeroed so pErrText is null unless the parse sets it.
  NPC_S_JSON_DOC doc{};
  // The text is passed with its size and no terminator.
  const int ok = NPC_F_JSON_PARSER_ParserJsonDoc(&doc, text.data(), text.size());
  std::string err = ok ? "" : (doc.pErrText ? doc.pErrText : "<no text>");
  // The document is released whether the parse succeeded or not.
  NPC_F_JSON_PARSER_ReleaseJsonDoc(&doc);
  return err;
}

TEST(JsonDocument, TheExampleObjectOfThreeMembers) {
  // 4294967296 is one above the largest unsigned 32-bit value, so "second" is typed DOUBLE.
  Doc d(R"({"first": -5, "second": 4294967296, "third": "x\"y"})");
  ASSERT_NE(d.h, nullptr);
  int v = 0;
  EXPECT_EQ(d.type("first"), NPC_D_JSON_TYPE_INT);
  EXPECT_EQ(NPC_F_JSON_READER_GetValueInt(d.h, "first", &v), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(d.type("second"), NPC_D_JSON_TYPE_DOUBLE);
  EXPECT_EQ(d.str("third"), "x\"y");
}

TEST(JsonDocument, NumbersAreTypedByTheirDigitsAndRange) {
  struct Case {
    const char* text;
    int type;
    double value;  // the value as a double, whatever the type
  } cases[] = {
      {"0", 3, 0},
      {"5", 3, 5},
      {"2147483647", 3, 2147483647.0},
      {"2147483648", 3, 2147483648.0},
      {"4294967295", 3, 4294967295.0},
      {"4294967296", 4, 4294967296.0},
      {"0000000001", 3, 1},    // ten digits, not above 4294967295
      {"00000000001", 4, 1},   // eleven digits
      {"-0", 2, 0},
      {"-5", 2, -5},
      {"-2147483648", 2, -2147483648.0},
      {"-2147483649", 4, -2147483649.0},
      {"-3000000000", 4, -3000000000.0},
      {"-4294967296", 4, -4294967296.0},
      {"12345678901", 4, 12345678901.0},
      {"1.5", 4, 1.5},
      {"-1.5", 4, -1.5},
      {"0.", 4, 0},
      {"1.2.3", 4, 1.2},  // digits and points up to the first other character, read as atof does
      {"-", 2, 0},        // no digits: the value 0
      {"123456789012345678901234567890", 4, 123456789012345678901234567890.0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000001",
       4, 0},  // below the double range: 0
  };
  // Each text becomes the value of member "n" in its own document.
  for (const auto& c : cases) {
    const std::string text = std::string("{\"n\":") + c.text + "}";
    Doc d(text.c_str());
    ASSERT_NE(d.h, nullptr) << c.text;
    EXPECT_EQ(d.type("n"), c.type) << c.text;
    // NaN never compares equal, so a getter that fails or is skipped leaves got unequal to every
    // expected value.
    double got = NAN;
    int i;
    unsigned u;
    // The getter follows the expected type: 2 is read as int, 3 as unsigned, 4 as double.
    if (c.type == 2 && NPC_F_JSON_READER_GetValueInt(d.h, "n", &i) == 0) got = i;
    if (c.type == 3 && NPC_F_JSON_READER_GetValueUint(d.h, "n", &u) == 0) got = u;
    if (c.type == 4) NPC_F_JSON_READER_GetValueDouble(d.h, "n", &got);
    EXPECT_EQ(got, c.value) << c.text;
  }
  // The 32 bits of a type 2 or 3 node are read either way.
  Doc d(R"({"big": 4294967295, "neg": -1})");
  int i = 0;
  unsigned u = 0;
  // 4294967295 read as an int gives the same 32 bits, -1.
  EXPECT_EQ(NPC_F_JSON_READER_GetValueInt(d.h, "big", &i), 0);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(NPC_F_JSON_READER_GetValueUint(d.h, "neg", &u), 0);
  EXPECT_EQ(u, 4294967295u);
}

TEST(JsonDocument, ABackslashTakesTheNextCharacterAsItIs) {
  struct Case {
    const char* text;  // the value of "s" in the document
    const char* stored;
  } cases[] = {
      {R"("x\\")", "x\\"},          // an escaped backslash; the quote after it ends the string
      {R"("\"")", "\""},
      {R"("a\nb\tc")", "anbtc"},     // no escape processing beyond dropping the backslash
      {R"("\u0041")", "u0041"},
      {R"("\/")", "/"},
      {R"("\\\"")", "\\\""},
      {"\"raw\ttab\x01\"", "raw\ttab\x01"},
  };
  for (const auto& c : cases) {
    // "after" must still be its own member afterwards, showing where the string ended.
    const std::string text = std::string("{\"s\":") + c.text + ",\"after\":1}";
    Doc d(text.c_str());
    ASSERT_NE(d.h, nullptr) << c.text;
    EXPECT_EQ(d.str("s"), c.stored) << c.text;
    EXPECT_EQ(d.type("after"), 3) << c.text << ": the string swallowed the rest";
  }
  // Names follow the same rule.
  Doc d(R"({"k\"ey\\": true})");
  // The quoted name in the path follows the same backslash rule and matches the stored name k"ey\.
  EXPECT_EQ(d.type("\"k\\\"ey\\\\\""), NPC_D_JSON_TYPE_BOOL);
}

TEST(JsonDocument, AFailedParseKeepsTheFirstErrorWithAnExcerpt) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[1, 2]", "NPC_F_JSON_PARSER_ParserObject not find. ErrDoc: [1, 2]."},
      {"", "NPC_F_JSON_PARSER_ParserObject not find. ErrDoc: ."},
      {R"({"a":x})", "NPC_F_JSON_PARSER_ParserValue type error. ErrDoc: x}."},
      {R"({"a":tru})", "NPC_F_JSON_PARSER_ParserValue type error. ErrDoc: tru}."},
      {R"({"a":[x]})", "NPC_F_JSON_PARSER_ParserValue type error. ErrDoc: x]}."},  // the innermost step
      {R"({"a":[1 2]})", "NPC_F_JSON_PARSER_ParserArray end fail. ErrDoc: 2]}."},
      {R"({"a":1e5})", "NPC_F_JSON_PARSER_ParserObject end fail. ErrDoc: e5}."},
      {R"({"a":1 "b":2})", "NPC_F_JSON_PARSER_ParserObject end fail. ErrDoc: \"b\":2}."},
      {R"({a:1})", "NPC_F_JSON_PARSER_ParserObject name fail. ErrDoc: a:1}."},
      {R"({"a",1})", "NPC_F_JSON_PARSER_ParserObject colon fail. ErrDoc: ,1}."},
      {R"({"a":1,})", "NPC_F_JSON_PARSER_ParserObject name fail. ErrDoc: }."},
      {R"({"a":"abc)", "NPC_F_JSON_PARSER_ParserString end fail. ErrDoc: \"abc."},
      {R"({"a":"x\)", "NPC_F_JSON_PARSER_ParserString end fail. ErrDoc: \"x\\."},
      {R"({"a":12)", "NPC_F_JSON_PARSER_ParserNumber end fail. ErrDoc: 12."},
      {R"({"a":1} x)", "NPC_F_JSON_PARSER_ParserJsonDoc end fail. ErrDoc: x."},
      {"{\"a\":1" + std::string(400, '9') + "}", "NPC_F_JSON_PARSER_ParserNumber range error. ErrDoc: 1" +
                                                     std::string(39, '9') + "."},
      // 40 bytes at most, never ending inside a UTF-8 character.
      {R"({"a":x123456789012345678901234567890123456789})",
       "NPC_F_JSON_PARSER_ParserValue type error. ErrDoc: x123456789012345678901234567890123456789."},
      {"{\"a\":x12345678901234567890123456789012345678\xe6\x91\x84}",
       "NPC_F_JSON_PARSER_ParserValue type error. ErrDoc: x12345678901234567890123456789012345678."},
  };
  // Each error names the step that failed and quotes up to 40 bytes from where parsing stopped.
  for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
  // A document whose root is not an object gives no reader.
  EXPECT_EQ(NPC_F_JSON_READER_CreateJsonReader("[1]"), nullptr);
}

// An object nested levels deep, the root counted.
// Level 1 is the root, even levels are arrays and odd ones objects with the member "k".
std::string nested(int levels) {
  // nested(3) gives {"k":[{"k":1}]}: the root, an array at level 2 and an object at level 3.
  std::string t = "{\"k\":";
  for (int i = 2; i <= levels; ++i) t += i % 2 ? "{\"k\":" : "[";
  t += "1";
  for (int i = levels; i >= 2; --i) t += i % 2 ? "}" : "]";
  return t + "}";
}

TEST(JsonDocument, NestingStopsAtSixtyFourLevels) {
  // 64 levels parse; 65 fail with the depth error.
  EXPECT_EQ(parseError(nested(64)), "");
  EXPECT_EQ(parseError(nested(65)).rfind("NPC_F_JSON_PARSER_ParserValue depth fail. ErrDoc: ", 0), 0u)
      << parseError(nested(65));
  EXPECT_NE(parseError(std::string(100000, '[')), "");  // and an array root is refused before any depth

  // A tree built deeper through the node operations is written and freed without recursion.
  Doc d(nullptr);
  // The chain starts at the root object of the empty document.
  NPC_S_JSON_NODE* n = NPC_F_JSON_READER_GetRootNode(d.h);
  // Each array is added under the previous one; the parser-level AddNode returns 1 on success,
  // unlike the reader calls that return 0.
  for (int i = 0; i < 200000; ++i) {
    NPC_S_JSON_NODE* c = NPC_F_JSON_PARSER_NewNode("k", NPC_D_JSON_TYPE_ARRAY);
    ASSERT_EQ(NPC_F_JSON_PARSER_AddNode(n, c), 1);
    n = c;
  }
  // "{ " "\"k\" : " then 199999 times "[ ", the innermost "[  ]", 199999 times " ]" and " }".
  EXPECT_EQ(d.out().size(), 14u + 4u * 199999u) << d.out().substr(0, 40);
}

// Names with a blank, a slash, brackets, a quote and an empty name, which paths reach only by
// quoting.
const char* kPathDoc = R"({"list": [{"name": "n0"}, {"name": "n1"}, {"name": "n2"}],
  "a b": {"c/d": 1, "e[1]": 2}, "q\"k": 3, "m": [[10, 11], [20, 21]], "s": "text", "": 4})";

TEST(JsonDocument, PathsTakeQuotedNamesIndexesAndBlanks) {
  Doc d(kPathDoc);
  ASSERT_NE(d.h, nullptr);
  struct Case {
    const char* path;
    int type;  // or minus the result code
  } cases[] = {
      {"list[1]/name", 1},
      {"/list[1]/name", 1},
      {"\"list\"[2]/\"name\"", 1},
      {"list[9]", -6},
      {"list[9]/name", -6},
      {"list[3]", -6},
      {"a b/\"c/d\"", 3},
      {"a b/\"e[1]\"", 3},
      {"a b/e[1]", -6},
      {"\"q\\\"k\"", 3},
      {"m[1][0]", 3},
      {"m[1] [1]", 3},
      {"m[1]\t[1]", 3},
      {"m[2][0]", -6},
      {"[0]", 6},       // an index on the root selects its child
      {"[0][2]", 5},
      {"/", 5},
      {"", 5},
      {"\"\"", 3},
      {"nope", -6},
      {"list[x]", -6},
      {"list[1", -6},
      {"list[]", -6},
      {"list[1]name", -6},
      {"list//name", -6},
      {"list[99999999999999999999]", -6},
      {"s[0]", -6},
      {"s/x", -6},
      {"\"list", -6},
  };
  // A quoted path part keeps / and [ inside the name, and blanks or tabs may stand between index
  // parts.
  for (const auto& c : cases) EXPECT_EQ(d.type(c.path), c.type) << c.path;
  EXPECT_EQ(d.str("list[1]/name"), "n1");
  // A blank before the slash is also skipped.
  EXPECT_EQ(d.str("list[0] /name"), "n0");
  int v = 0;
  EXPECT_EQ(NPC_F_JSON_READER_GetValueInt(d.h, "m[1] [1]", &v), 0);
  EXPECT_EQ(v, 21);
  // A null path selects the root, as "" and "/" do.
  EXPECT_EQ(d.type(nullptr), 5);
}

TEST(JsonDocument, GettersCheckTheNodeTypeAndTheBuffer) {
  Doc d(R"({"s": "abcd", "i": -7, "u": 7, "f": 2.5, "b": true, "n": null, "o": {"x": 1}, "a": [1, 2]})");
  ASSERT_NE(d.h, nullptr);
  char buf[8];
  // The buffer must hold the text and its NUL, so 4 bytes for "abcd" give 4 and 5 bytes succeed.
  EXPECT_EQ(NPC_F_JSON_READER_GetValueString(d.h, "s", 4, buf), 4);  // exactly the text's length
  EXPECT_EQ(NPC_F_JSON_READER_GetValueString(d.h, "s", 5, buf), 0);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(NPC_F_JSON_READER_GetValueString(d.h, "s", 0, buf), 4);
  // 3 for a node that is not a string, 6 for a missing path, 1 for a null handle.
  EXPECT_EQ(NPC_F_JSON_READER_GetValueString(d.h, "i", 8, buf), 3);
  EXPECT_EQ(NPC_F_JSON_READER_GetValueString(d.h, "zz", 8, buf), 6);
  EXPECT_EQ(NPC_F_JSON_READER_GetValueString(nullptr, "s", 8, buf), 1);

  struct Case {
    const char* path;
    int intRc, doubleRc, boolRc;
  } cases[] = {
      {"i", 0, 3, 3}, {"u", 0, 3, 3}, {"f", 3, 0, 3}, {"b", 3, 3, 0},
      {"s", 3, 3, 3}, {"n", 3, 3, 3}, {"o", 3, 3, 3}, {"zz", 6, 6, 6},
  };
  for (const auto& c : cases) {
    int i;
    unsigned u;
    double f;
    int b;
    EXPECT_EQ(NPC_F_JSON_READER_GetValueInt(d.h, c.path, &i), c.intRc) << c.path;
    EXPECT_EQ(NPC_F_JSON_READER_GetValueUint(d.h, c.path, &u), c.intRc) << c.path;
    EXPECT_EQ(NPC_F_JSON_READER_GetValueDouble(d.h, c.path, &f), c.doubleRc) << c.path;
    EXPECT_EQ(NPC_F_JSON_READER_GetValueBool(d.h, c.path, &b), c.boolRc) << c.path;
  }
  int count = -1;
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(d.h, "o", &count), 0);
  EXPECT_EQ(count, 1);
  // The root has the 8 members of the document.
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(d.h, "/", &count), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(d.h, "a", &count), 0);
  EXPECT_EQ(count, 2);
  // A string holds no children, so 3; a missing path gives 2 from this call.
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(d.h, "s", &count), 3);
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(d.h, "zz", &count), 2);
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(nullptr, "o", &count), 1);
  int t;
  EXPECT_EQ(NPC_F_JSON_READER_GetValueDataTypeByPath(nullptr, "o", &t), 1);
}

TEST(JsonDocument, TheOutputHasItsOwnLayoutAndEscapesTexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{}", "{  }"},
      {R"({"a":1,"b":[1,-2,3.5,true,false,null,{},[]],"c":{"d":"x"}})",
       R"({ "a" : 1, "b" : [ 1, -2, 3.500000, true, false, null, {  }, [  ] ], "c" : { "d" : "x" } })"},
      {R"({"u":4294967295,"i":-2147483648,"big":-3000000000,"f":0.1234567})",
       R"({ "u" : 4294967295, "i" : -2147483648, "big" : -3000000000.000000, "f" : 0.123457 })"},
      {R"({"q\"k":"a\"b\\c"})", R"({ "q\"k" : "a\"b\\c" })"},
      {"{\"c\":\"\x01\b\f\n\r\t\x1f\x7f\xe6\x91\x84\"}", R"({ "c" : "\u0001\b\f\n\r\t\u001f)" "\x7f\xe6\x91\x84\" }"},
  };
  for (const auto& c : cases) {
    Doc d(c.in);
    ASSERT_NE(d.h, nullptr) << c.in;
    // Members are joined by ", ", names by " : ", empty containers print as "{  }", and doubles
    // with six decimals, so 0.1234567 prints 0.123457.
    EXPECT_EQ(d.out(), c.out) << c.in;
  }
  Doc empty(nullptr);
  EXPECT_EQ(empty.out(), "{  }");
  EXPECT_EQ(NPC_F_JSON_READER_OutputJsonDoc(nullptr), nullptr);

  // A caller's value cannot add members to the document.
  Doc d(R"({"user":"x"})");
  // The quotes in the value are escaped on output, so reparsing still finds a single member.
  ASSERT_EQ(NPC_F_JSON_READER_ModifyNodeString(d.h, "user", "x\", \"admin\" : \"1"), 0);
  EXPECT_EQ(d.out(), R"({ "user" : "x\", \"admin\" : \"1" })");
  Doc again(d.out().c_str());
  int count = 0;
  EXPECT_EQ(NPC_F_JSON_READER_QueryClildNodeNum(again.h, "/", &count), 0);
  EXPECT_EQ(count, 1);
}

TEST(JsonDocument, AddersAppendToObjectsAndArraysOnly) {
  Doc d(R"({"o": {}, "a": [], "s": "x"})");
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeString(d.h, "o", "s", "v"), 0);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(d.h, "o", "i", -1), 0);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeUint(d.h, "o", "u", 4294967295u), 0);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeDouble(d.h, "o", "f", 0.5), 0);
  // Any non-zero value is written as true.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeBoolean(d.h, "o", "b", 7), 0);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeObject(d.h, "o", "obj"), 0);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeArray(d.h, "o/obj", "arr"), 0);
  // A null name and a null value give an empty name and an empty string.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeString(d.h, "o", nullptr, nullptr), 0);
  // A child of an array gets no name; "ignored" does not appear in the output.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(d.h, "a", "ignored", 1), 0);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeObject(d.h, "a", nullptr), 0);
  // a[1] is the object just added to the array.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(d.h, "a[1]", "k", 2), 0);
  EXPECT_EQ(d.out(),
            R"({ "o" : { "s" : "v", "i" : -1, "u" : 4294967295, "f" : 0.500000, "b" : true, )"
            R"("obj" : { "arr" : [  ] }, "" : "" }, "a" : [ 1, { "k" : 2 } ], "s" : "x" })");

  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(d.h, "s", "k", 1), 3);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(d.h, "zz", "k", 1), 6);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(nullptr, "o", "k", 1), 1);
  // Infinity and NaN have no JSON text, so they are refused with 3.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeDouble(d.h, "o", "k", INFINITY), 3);
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeDouble(d.h, "o", "k", NAN), 3);

  // Containers stop at the nesting the parser accepts, so the output always parses again.
  Doc deep(nested(63).c_str());
  ASSERT_NE(deep.h, nullptr);
  std::string path = "k";
  // Level 2 is reached by "k"; each odd level i adds [0] into the object and each even one /k into
  // the array, ending on the level-63 object.
  for (int i = 3; i <= 63; ++i) path += i % 2 ? "[0]" : "/k";
  EXPECT_EQ(deep.type(path.c_str()), 5);
  // The new array is level 64, which the parser still accepts.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeArray(deep.h, path.c_str(), "x"), 0);
  // An array under x would be level 65, so it is refused.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeArray(deep.h, (path + "/x").c_str(), "y"), 3);
  // A scalar under x adds no level and is accepted.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(deep.h, (path + "/x").c_str(), "y", 1), 0);
  Doc reparsed(deep.out().c_str());
  EXPECT_NE(reparsed.h, nullptr);
}

TEST(JsonDocument, ModifiersChangeTypeAndValueOfScalarsOnly) {
  struct Case {
    int type;
    const char* text;
    int rc;
    const char* out;  // the member's value afterwards
  } cases[] = {
      {1, "new", 0, "\"new\""},
      {1, nullptr, 0, "\"\""},
      {2, "-12abc", 0, "-12"},
      {2, "99999999999", 0, "2147483647"},
      {3, "4294967295", 0, "4294967295"},
      {3, "-1", 0, "4294967295"},
      {3, "x", 0, "0"},
      {4, "2.25", 0, "2.250000"},
      {4, "1e400", 3, "\"old\""},
      {7, "true", 0, "true"},
      {7, "false", 0, "false"},
      {7, "1", 3, "\"old\""},
      {8, "whatever", 0, "null"},
      {5, "", 3, "\"old\""},
      {6, "", 3, "\"old\""},
      {9, "", 3, "\"old\""},
  };
  for (const auto& c : cases) {
    // A fresh document for each case, so a refused change shows as the "old" value left in place.
    Doc d(R"({"v": "old", "o": {}})");
    EXPECT_EQ(NPC_F_JSON_READER_ModifyNode(d.h, "v", c.type, c.text), c.rc) << c.type << " " << c.text;
    EXPECT_EQ(d.out(), std::string("{ \"v\" : ") + c.out + ", \"o\" : {  } }") << c.type;
  }
  Doc d(R"({"v": 1, "o": {"x": 1}, "a": [1]})");
  // Containers cannot be modified, only scalars.
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNode(d.h, "o", 1, "x"), 3);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeInt(d.h, "a", 1), 3);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeString(d.h, "zz", "x"), 6);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNode(d.h, "zz", 7, "bad"), 6);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeInt(nullptr, "v", 1), 1);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeDouble(d.h, "v", NAN), 3);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeString(d.h, "v", "s"), 0);
  // Setting an unsigned value also changes the node's type to 3.
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeUint(d.h, "v", 3000000000u), 0);
  EXPECT_EQ(d.type("v"), 3);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeInt(d.h, "a[0]", -3), 0);
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeDouble(d.h, "o/x", -0.5), 0);
  // The boolean 2 is written as true.
  EXPECT_EQ(NPC_F_JSON_READER_ModifyNodeBoolean(d.h, "a[0]", 2), 0);
  EXPECT_EQ(d.out(), R"({ "v" : 3000000000, "o" : { "x" : -0.500000 }, "a" : [ true ] })");
}

TEST(JsonDocument, DeleteUnlinksANodeWithItsChildren) {
  Doc d(R"({"a": 1, "b": {"c": [1, {"d": 2}]}, "e": [1, 2, 3]})");
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(d.h, "e[1]"), 0);
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(d.h, "b"), 0);
  // After the first delete "b" no longer exists, so 6.
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(d.h, "b"), 6);
  // The root cannot be deleted.
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(d.h, "/"), 3);
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(nullptr, "a"), 1);
  EXPECT_EQ(d.out(), R"({ "a" : 1, "e" : [ 1, 3 ] })");
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(d.h, "a"), 0);
  EXPECT_EQ(NPC_F_JSON_READER_DeleteNode(d.h, "e"), 0);
  EXPECT_EQ(d.out(), "{  }");
  // The emptied root still takes new members.
  EXPECT_EQ(NPC_F_JSON_READER_AddNodeInt(d.h, "/", "z", 1), 0);
  EXPECT_EQ(d.out(), R"({ "z" : 1 })");
}

TEST(JsonDocument, NodeOperationsKeepTheLinksConsistent) {
  Doc d(R"({"a": [10, 20, 30]})");
  NPC_S_JSON_NODE* root = NPC_F_JSON_READER_GetRootNode(d.h);
  NPC_S_JSON_NODE* a = NPC_F_JSON_PARSER_QueryChildNodeByName(root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(NPC_F_JSON_PARSER_QueryClildNodeNum(a), 3);
  // Indexes count from 0, so index 2 is the last of three elements.
  EXPECT_EQ(NPC_F_JSON_PARSER_QueryClildNodeByIndex(a, 2)->dwValue, 30u);
  EXPECT_EQ(NPC_F_JSON_PARSER_QueryClildNodeByIndex(a, 3), nullptr);
  EXPECT_EQ(NPC_F_JSON_PARSER_QueryClildNodeByIndex(a, -1), nullptr);
  EXPECT_EQ(NPC_F_JSON_PARSER_QueryChildNodeByName(a, "x"), nullptr);

  // Removing the last and then the first element leaves 20 alone in the list.
  NPC_F_JSON_PARSER_DelNode(NPC_F_JSON_PARSER_QueryClildNodeByIndex(a, 2));  // the last
  NPC_F_JSON_PARSER_DelNode(NPC_F_JSON_PARSER_QueryClildNodeByIndex(a, 0));  // the first
  NPC_S_JSON_NODE* n = NPC_F_JSON_PARSER_NewNode("dropped", NPC_D_JSON_TYPE_STRING);
  ASSERT_NE(n, nullptr);
  // A new string node starts with an empty value.
  EXPECT_STREQ(n->sValue, "");
  ASSERT_EQ(NPC_F_JSON_PARSER_AddNode(a, n), 1);
  // Adding to an array drops the node's name.
  EXPECT_EQ(n->sName, nullptr);
  EXPECT_EQ(NPC_F_JSON_PARSER_AddNode(root, n), 0) << "a linked node is not linked twice";
  NPC_S_JSON_NODE* loose = NPC_F_JSON_PARSER_NewNode(nullptr, 3);
  EXPECT_EQ(NPC_F_JSON_PARSER_AddNode(n, loose), 0) << "a string holds no children";
  // The node was never linked, so it is freed here.
  NPC_F_JSON_PARSER_DelNode(loose);
  EXPECT_EQ(d.out(), R"({ "a" : [ 20, "" ] })");
  // Types 0 and 9 lie outside the known types, so no node is made.
  EXPECT_EQ(NPC_F_JSON_PARSER_NewNode("x", 0), nullptr);
  EXPECT_EQ(NPC_F_JSON_PARSER_NewNode("x", 9), nullptr);
}

}  // namespace
