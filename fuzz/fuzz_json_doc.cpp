// Fuzz target for the JSON document model: the parser, path reads and edits, and the output.
// The input is "<paths>\x01<document>" (paths one per line) or, without a \x01 byte, a
// document read with a fixed set of paths. Checked properties:
//  - a refused document leaves an error text of the form "<step> ErrDoc: <excerpt>.";
//  - getters, adders, modifiers and delete return only their documented codes, and texts
//    they copy are terminated inside the caller's buffer;
//  - the output, after any of these edits, parses again, and one round later the output no
//    longer changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/json_parser.h"
#include "runtime/json_reader.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

bool codeIn(int rc, std::initializer_list<int> codes) {
  for (int c : codes)
    if (rc == c) return true;
  return false;
}

std::string outputOf(void* doc) {
  const char* t = NPC_F_JSON_READER_OutputJsonDoc(doc);
  require(t != nullptr);
  return t;
}

void readAndEdit(void* doc, const std::string& path, unsigned salt) {
  const char* p = path.c_str();
  int type = 0, count = 0, i = 0, b = 0;
  unsigned u = 0;
  double f = 0;
  require(codeIn(NPC_F_JSON_READER_GetValueDataTypeByPath(doc, p, &type), {0, 6}));
  require(codeIn(NPC_F_JSON_READER_QueryClildNodeNum(doc, p, &count), {0, 2, 3}));
  char small[6];
  memset(small, 0x7E, sizeof small);
  const int rs = NPC_F_JSON_READER_GetValueString(doc, p, 5, small);
  require(codeIn(rs, {0, 3, 4, 6}));
  if (rs == 0) require(memchr(small, '\0', 5) != nullptr);
  require(small[5] == 0x7E);
  require(codeIn(NPC_F_JSON_READER_GetValueInt(doc, p, &i), {0, 3, 6}));
  require(codeIn(NPC_F_JSON_READER_GetValueUint(doc, p, &u), {0, 3, 6}));
  require(codeIn(NPC_F_JSON_READER_GetValueDouble(doc, p, &f), {0, 3, 6}));
  require(codeIn(NPC_F_JSON_READER_GetValueBool(doc, p, &b), {0, 3, 6}));
  switch (salt % 8) {
    case 0: require(codeIn(NPC_F_JSON_READER_AddNodeString(doc, p, "k\"\\", "v\n\x01\"\\"), {0, 3, 6})); break;
    case 1: require(codeIn(NPC_F_JSON_READER_AddNodeObject(doc, p, "o"), {0, 3, 6})); break;
    case 2: require(codeIn(NPC_F_JSON_READER_AddNodeArray(doc, p, nullptr), {0, 3, 6})); break;
    case 3: require(codeIn(NPC_F_JSON_READER_ModifyNode(doc, p, 1 + static_cast<int>(salt / 8 % 9), path.c_str()),
                           {0, 3, 6}));
      break;
    case 4: require(codeIn(NPC_F_JSON_READER_ModifyNodeUint(doc, p, 4294967295u), {0, 3, 6})); break;
    case 5: require(codeIn(NPC_F_JSON_READER_ModifyNodeDouble(doc, p, -1e300), {0, 3, 6})); break;
    case 6: require(codeIn(NPC_F_JSON_READER_DeleteNode(doc, p), {0, 3, 6})); break;
    default: require(codeIn(NPC_F_JSON_READER_AddNodeDouble(doc, p, "d", 0.1), {0, 3, 6}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  std::string text = input;
  const size_t split = input.find('\x01');
  if (split != std::string::npos) {
    text = input.substr(split + 1);
    size_t start = 0;
    for (size_t nl; (nl = input.find('\n', start)) < split && paths.size() < 16; start = nl + 1)
      paths.push_back(input.substr(start, nl - start));
    if (start < split) paths.push_back(input.substr(start, split - start));
  } else {
    paths = {"/", "a", "a[0]", "list[1]/name", "\"x y\"[0] [1]", "b/c"};
  }

  // The parser level, on a buffer of exactly the text's size.
  std::vector<char> exact(text.begin(), text.end());
  NPC_S_JSON_DOC raw{};
  if (!NPC_F_JSON_PARSER_ParserJsonDoc(&raw, exact.empty() ? "" : exact.data(), exact.size())) {
    require(raw.pErrText != nullptr && strstr(raw.pErrText, " ErrDoc: ") != nullptr);
    require(raw.pErrText[strlen(raw.pErrText) - 1] == '.');
  }
  NPC_F_JSON_PARSER_ReleaseJsonDoc(&raw);

  void* doc = NPC_F_JSON_READER_CreateJsonReader(text.c_str());
  if (!doc) return 0;
  unsigned salt = size;
  for (const std::string& p : paths) readAndEdit(doc, p, salt++);

  const std::string first = outputOf(doc);
  void* again = NPC_F_JSON_READER_CreateJsonReader(first.c_str());
  require(again != nullptr);
  const std::string second = outputOf(again);
  void* third = NPC_F_JSON_READER_CreateJsonReader(second.c_str());
  require(third != nullptr);
  require(outputOf(third) == second);
  NPC_F_JSON_READER_DestroyJsonReader(third);
  NPC_F_JSON_READER_DestroyJsonReader(again);
  NPC_F_JSON_READER_DestroyJsonReader(doc);
  return 0;
}
