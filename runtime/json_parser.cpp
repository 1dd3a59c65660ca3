// The JSON document model: the recursive-descent parser (nesting bounded, so recursion is
// too), the output, and the node operations. Releasing and writing walk the tree through its
// parent links instead of recursing, because a caller may build a tree deeper than the parser
// would accept.
#include "runtime/json_parser.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/text.h"

namespace {

// Longest excerpt of the text at an error position kept in the error text, in bytes.
constexpr size_t kErrExcerpt = 40;

bool isContainer(int type) { return type == NPC_D_JSON_TYPE_OBJECT || type == NPC_D_JSON_TYPE_ARRAY; }

char* copyText(const char* text, size_t n) {
  char* s = static_cast<char*>(malloc(n + 1));
  if (!s) return nullptr;
  if (n) memcpy(s, text, n);
  s[n] = '\0';
  return s;
}

// Frees what the node holds on the heap; parts in the document's store stay there.
void freeNode(NPC_S_JSON_NODE* n) {
  if (!(n->iStoreFlags & NPC_D_JSON_IN_STORE_NAME)) free(n->sName);
  if (n->iType == NPC_D_JSON_TYPE_STRING && !(n->iStoreFlags & NPC_D_JSON_IN_STORE_VALUE)) free(n->sValue);
  if (!(n->iStoreFlags & NPC_D_JSON_IN_STORE_NODE)) free(n);
}

// ---- The document's store: a chain of blocks handed out front to back ----

struct StoreBlock {
  StoreBlock* pNext;
  size_t used, cap;
  alignas(std::max_align_t) char data[1];
};

constexpr size_t kFirstStoreBlock = 16 * 1024;
constexpr size_t kLargestStoreBlock = 1024 * 1024;

// n bytes (aligned for any type) from the document's store, or null when memory runs out.
void* storeAlloc(NPC_S_JSON_DOC* doc, size_t n) {
  n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  auto* head = static_cast<StoreBlock*>(doc->pStore);
  if (!head || head->cap - head->used < n) {
    size_t cap = head ? head->cap * 2 : kFirstStoreBlock;
    if (cap > kLargestStoreBlock) cap = kLargestStoreBlock;
    if (cap < n) cap = n;
    auto* b = static_cast<StoreBlock*>(malloc(offsetof(StoreBlock, data) + cap));
    if (!b) return nullptr;
    b->pNext = head;
    b->used = 0;
    b->cap = cap;
    doc->pStore = head = b;
  }
  void* p = head->data + head->used;
  head->used += n;
  return p;
}

void storeRelease(NPC_S_JSON_DOC* doc) {
  for (auto* b = static_cast<StoreBlock*>(doc->pStore); b;) {
    StoreBlock* next = b->pNext;
    free(b);
    b = next;
  }
  doc->pStore = nullptr;
}

// Frees top and everything below it, leaves first: descend to a leaf, free it, go on with its
// next sibling or, after the last one, with its parent (whose children are then all gone).
void freeTree(NPC_S_JSON_NODE* top) {
  NPC_S_JSON_NODE* n = top;
  for (;;) {
    while (n->pFirstChild) n = n->pFirstChild;
    NPC_S_JSON_NODE* next = n->pNext;
    NPC_S_JSON_NODE* parent = n->pParent;
    const bool last = n == top;
    freeNode(n);
    if (last) return;
    if (next) {
      n = next;
    } else {
      n = parent;
      n->pFirstChild = nullptr;
      n->pLastChild = nullptr;
    }
  }
}

void linkChild(NPC_S_JSON_NODE* parent, NPC_S_JSON_NODE* child) {
  child->pParent = parent;
  child->pNext = nullptr;
  child->pPrev = parent->pLastChild;
  if (parent->pLastChild)
    parent->pLastChild->pNext = child;
  else
    parent->pFirstChild = child;
  parent->pLastChild = child;
}

NPC_S_JSON_NODE* allocNode(char* name, int type) {
  auto* n = static_cast<NPC_S_JSON_NODE*>(calloc(1, sizeof(NPC_S_JSON_NODE)));
  if (!n) return nullptr;
  n->sName = name;
  n->iType = type;
  return n;
}

// ---- Parser ----

struct Parser {
  NPC_S_JSON_DOC* doc;
  const char* p;
  const char* end;
  std::string* scratch;  // reused for strings that hold backslashes

  // Keeps the first error: "<message> ErrDoc: <up to 40 bytes of text at the position>.".
  bool fail(const char* message, const char* at) {
    if (doc->pErrText && doc->pErrText[0]) return false;
    const size_t rest = static_cast<size_t>(end - at);
    const size_t n = NPC_F_TEXT_Utf8CutLen(at, rest, kErrExcerpt);
    const int need = snprintf(nullptr, 0, "%s ErrDoc: %.*s.", message, static_cast<int>(n), at);
    if (need < 0) return false;
    if (!doc->pErrText || doc->iErrTextCap < need + 1) {
      char* buf = static_cast<char*>(malloc(static_cast<size_t>(need) + 1));
      if (!buf) return false;
      free(doc->pErrText);
      doc->pErrText = buf;
      doc->iErrTextCap = need + 1;
    }
    snprintf(doc->pErrText, static_cast<size_t>(doc->iErrTextCap), "%s ErrDoc: %.*s.", message, static_cast<int>(n),
             at);
    return false;
  }

  void skipBlanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  }

  // A copy of n bytes of text, NUL-terminated, in the document's store.
  char* storeText(const char* text, size_t n, const char* at) {
    char* s = static_cast<char*>(storeAlloc(doc, n + 1));
    if (!s) {
      fail("NPC_F_JSON_PARSER_ParserString malloc fail.", at);
      return nullptr;
    }
    if (n) memcpy(s, text, n);
    s[n] = '\0';
    return s;
  }

  // A quoted text at p (p on the opening quote) into the document's store. A backslash takes
  // the next character as it is and is itself dropped.
  char* parseString() {
    const char* start = p;
    const char* q = ++p;
    while (q < end && *q != '"' && *q != '\\') ++q;
    if (q < end && *q == '"') {  // no backslash: copy as it stands
      p = q + 1;
      return storeText(start + 1, static_cast<size_t>(q - start - 1), start);
    }
    scratch->assign(p, static_cast<size_t>(q - p));
    p = q;
    while (p < end && *p != '"') {
      if (*p == '\\') {
        if (p + 1 >= end) break;
        ++p;
      }
      const char* run = p + 1;
      while (run < end && *run != '"' && *run != '\\') ++run;
      scratch->append(p, static_cast<size_t>(run - p));
      p = run;
    }
    if (p >= end || *p != '"') {  // the text ended inside the string or after a backslash
      fail("NPC_F_JSON_PARSER_ParserString end fail.", start);
      return nullptr;
    }
    ++p;
    return storeText(scratch->data(), scratch->size(), start);
  }

  // An optional minus sign, then digits and decimal points, up to the first other character.
  // Integers that fit their 32-bit type are types 2 (with the sign) and 3 (without); anything
  // with a decimal point, more than 10 digits or out of its 32-bit range is a double.
  bool parseNumber(NPC_S_JSON_NODE* node) {
    const char* start = p;
    const bool neg = *p == '-';
    if (neg) ++p;
    const char* digits = p;
    int count = 0;
    bool point = false;
    uint64_t magnitude = 0;
    for (; p < end; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9') {
        if (++count <= 19) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      } else if (c == '.') {
        point = true;
      } else {
        break;
      }
    }
    if (p >= end) return fail("NPC_F_JSON_PARSER_ParserNumber end fail.", start);
    const uint64_t limit = neg ? 2147483648ull : 4294967295ull;
    if (!point && count <= 10 && magnitude <= limit) {
      if (neg) {
        node->iType = NPC_D_JSON_TYPE_INT;
        node->iValue = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
      } else {
        node->iType = NPC_D_JSON_TYPE_UINT;
        node->dwValue = static_cast<uint32_t>(magnitude);
      }
      return true;
    }
    double v = 0;
    const auto r = std::from_chars(digits, p, v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small to hold rounds to 0; too large to hold (beyond the double range, so with a
      // non-zero digit before the point) is refused, since no output could give it back.
      for (const char* q = digits; q < p && *q != '.'; ++q)
        if (*q != '0') return fail("NPC_F_JSON_PARSER_ParserNumber range error.", start);
      v = 0;
    } else if (r.ec != std::errc()) {
      v = 0;  // no digits at all ("-", "."): the value 0
    }
    node->iType = NPC_D_JSON_TYPE_DOUBLE;
    node->dValue = neg ? -v : v;
    return true;
  }

  bool parseValue(NPC_S_JSON_NODE* parent, char* name, int depth);

  bool parseObject(NPC_S_JSON_NODE* obj, int depth) {
    ++p;  // '{'
    skipBlanks();
    if (p < end && *p == '}') {
      ++p;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (p >= end || *p != '"') return fail("NPC_F_JSON_PARSER_ParserObject name fail.", p);
      char* name = parseString();
      if (!name) return false;
      skipBlanks();
      if (p >= end || *p != ':') return fail("NPC_F_JSON_PARSER_ParserObject colon fail.", p);
      ++p;
      skipBlanks();
      if (!parseValue(obj, name, depth)) return false;
      skipBlanks();
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p < end && *p == '}') {
        ++p;
        return true;
      }
      return fail("NPC_F_JSON_PARSER_ParserObject end fail.", p);
    }
  }

  bool parseArray(NPC_S_JSON_NODE* arr, int depth) {
    ++p;  // '['
    skipBlanks();
    if (p < end && *p == ']') {
      ++p;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (!parseValue(arr, nullptr, depth)) return false;
      skipBlanks();
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p < end && *p == ']') {
        ++p;
        return true;
      }
      return fail("NPC_F_JSON_PARSER_ParserArray end fail.", p);
    }
  }

  bool word(const char* w, size_t n) {
    if (static_cast<size_t>(end - p) < n || memcmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
};

// Parses the value at p as a new child of parent named name (a text in the store, or null).
// The node is linked before it is filled, so whatever was made goes with the document on
// failure.
bool Parser::parseValue(NPC_S_JSON_NODE* parent, char* name, int depth) {
  const char* at = p;
  auto* node = static_cast<NPC_S_JSON_NODE*>(storeAlloc(doc, sizeof(NPC_S_JSON_NODE)));
  if (!node) return fail("NPC_F_JSON_PARSER_ParserValue malloc fail.", at);
  memset(node, 0, sizeof *node);
  node->sName = name;
  node->iType = NPC_D_JSON_TYPE_NULL;
  node->iStoreFlags = NPC_D_JSON_IN_STORE_NODE | NPC_D_JSON_IN_STORE_NAME | NPC_D_JSON_IN_STORE_VALUE;
  linkChild(parent, node);
  if (p >= end) return fail("NPC_F_JSON_PARSER_ParserValue type error.", at);
  const char c = *p;
  if (c == '"') {
    char* s = parseString();
    if (!s) return false;
    node->iType = NPC_D_JSON_TYPE_STRING;
    node->sValue = s;
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(node);
  if (c == '{' || c == '[') {
    if (depth + 1 > NPC_D_JSON_MAX_DEPTH) return fail("NPC_F_JSON_PARSER_ParserValue depth fail.", at);
    if (c == '{') {
      node->iType = NPC_D_JSON_TYPE_OBJECT;
      return parseObject(node, depth + 1);
    }
    node->iType = NPC_D_JSON_TYPE_ARRAY;
    return parseArray(node, depth + 1);
  }
  if (word("true", 4) || word("false", 5)) {
    node->iType = NPC_D_JSON_TYPE_BOOL;
    node->bValue = c == 't';
    return true;
  }
  if (word("null", 4)) return true;
  return fail("NPC_F_JSON_PARSER_ParserValue type error.", at);
}

// ---- Output ----

struct Writer {
  NPC_S_JSON_DOC* doc;
  size_t len = 0;
  bool ok = true;

  bool reserve(size_t more) {
    if (!ok) return false;
    const size_t need = len + more + 1;  // with the closing NUL
    if (need > static_cast<size_t>(INT_MAX)) return ok = false;
    if (doc->pOutBuf && need <= static_cast<size_t>(doc->iOutBufCap)) return true;
    size_t cap = doc->iOutBufCap > 0 ? static_cast<size_t>(doc->iOutBufCap) * 2 : 256;
    if (cap < need) cap = need;
    if (cap > static_cast<size_t>(INT_MAX)) cap = static_cast<size_t>(INT_MAX);
    char* b = static_cast<char*>(realloc(doc->pOutBuf, cap));
    if (!b) return ok = false;
    doc->pOutBuf = b;
    doc->iOutBufCap = static_cast<int>(cap);
    return true;
  }
  void put(const char* s, size_t n) {
    if (!reserve(n)) return;
    memcpy(doc->pOutBuf + len, s, n);
    len += n;
  }
  void put(const char* s) { put(s, strlen(s)); }
  void putChar(char c) {
    if (!reserve(1)) return;
    doc->pOutBuf[len++] = c;
  }

  // A text in double quotes with '"', '\' and control characters escaped; other bytes as they
  // are.
  void putQuoted(const char* s) {
    static const char kHex[] = "0123456789abcdef";
    putChar('"');
    const char* run = s;
    for (const char* q = s;; ++q) {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      put(run, static_cast<size_t>(q - run));
      if (c == 0) break;
      run = q + 1;
      char esc[7] = {'\\', 0};
      size_t n = 2;
      switch (c) {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case '\b': esc[1] = 'b'; break;
        case '\f': esc[1] = 'f'; break;
        case '\n': esc[1] = 'n'; break;
        case '\r': esc[1] = 'r'; break;
        case '\t': esc[1] = 't'; break;
        default:
          memcpy(esc + 1, "u00", 3);
          esc[4] = kHex[c >> 4];
          esc[5] = kHex[c & 15];
          n = 6;
      }
      put(esc, n);
    }
    putChar('"');
  }

  void putScalar(const NPC_S_JSON_NODE* n) {
    char num[400];
    switch (n->iType) {
      case NPC_D_JSON_TYPE_STRING:
        putQuoted(n->sValue ? n->sValue : "");
        return;
      case NPC_D_JSON_TYPE_INT: {
        const auto r = std::to_chars(num, num + sizeof num, n->iValue);
        put(num, static_cast<size_t>(r.ptr - num));
        return;
      }
      case NPC_D_JSON_TYPE_UINT: {
        const auto r = std::to_chars(num, num + sizeof num, n->dwValue);
        put(num, static_cast<size_t>(r.ptr - num));
        return;
      }
      case NPC_D_JSON_TYPE_DOUBLE: {
        // Six fraction digits, as "%f" writes them; a value that is not finite has no JSON
        // form and is written as null.
        if (!std::isfinite(n->dValue)) {
          put("null", 4);
          return;
        }
        const auto r = std::to_chars(num, num + sizeof num, n->dValue, std::chars_format::fixed, 6);
        put(num, static_cast<size_t>(r.ptr - num));
        return;
      }
      case NPC_D_JSON_TYPE_BOOL:
        put(n->bValue ? "true" : "false");
        return;
      default:
        put("null", 4);
    }
  }

  static char closer(const NPC_S_JSON_NODE* n) { return n->iType == NPC_D_JSON_TYPE_ARRAY ? ']' : '}'; }
  static char opener(const NPC_S_JSON_NODE* n) { return n->iType == NPC_D_JSON_TYPE_ARRAY ? '[' : '{'; }

  // Writes root as "{ <children> }", each child as its name (inside an object) and value,
  // children joined by ", ". Walks the tree through its links, depth first.
  void putTree(const NPC_S_JSON_NODE* root) {
    put("{ ", 2);
    const NPC_S_JSON_NODE* n = root->pFirstChild;
    while (n) {
      if (n->pPrev) put(", ", 2);
      if (n->pParent->iType == NPC_D_JSON_TYPE_OBJECT) {
        putQuoted(n->sName ? n->sName : "");
        put(" : ", 3);
      }
      if (isContainer(n->iType)) {
        putChar(opener(n));
        putChar(' ');
        if (n->pFirstChild) {
          n = n->pFirstChild;
          continue;
        }
        putChar(' ');
        putChar(closer(n));
      } else {
        putScalar(n);
      }
      // Move on: the next sibling, or close the containers whose last child this was.
      while (!n->pNext) {
        n = n->pParent;
        if (n == root) break;
        putChar(' ');
        putChar(closer(n));
      }
      n = n == root ? nullptr : n->pNext;
    }
    put(" }", 2);
  }
};

}  // namespace

int NPC_F_JSON_PARSER_ParserJsonDoc(NPC_S_JSON_DOC* doc, const char* text, size_t len) {
  if (!doc || !text) return 0;
  if (!doc->pRoot) {
    doc->pRoot = allocNode(nullptr, NPC_D_JSON_TYPE_OBJECT);
    if (!doc->pRoot) return 0;
  }
  if (doc->pErrText) doc->pErrText[0] = '\0';
  std::string scratch;
  Parser ps{doc, text, text + strnlen(text, len), &scratch};
  ps.skipBlanks();
  if (ps.p >= ps.end || *ps.p != '{') {
    ps.fail("NPC_F_JSON_PARSER_ParserObject not find.", ps.p);
    return 0;
  }
  if (!ps.parseObject(doc->pRoot, 1)) return 0;
  ps.skipBlanks();
  if (ps.p != ps.end) {
    ps.fail("NPC_F_JSON_PARSER_ParserJsonDoc end fail.", ps.p);
    return 0;
  }
  return 1;
}

void NPC_F_JSON_PARSER_ReleaseJsonDoc(NPC_S_JSON_DOC* doc) {
  if (!doc) return;
  if (doc->pRoot) freeTree(doc->pRoot);
  storeRelease(doc);
  free(doc->pOutBuf);
  free(doc->pErrText);
  memset(doc, 0, sizeof *doc);
}

const char* NPC_F_JSON_PARSER_OutputJsonDoc(NPC_S_JSON_DOC* doc, int* len) {
  if (!doc) return nullptr;
  if (!doc->pRoot) {
    doc->pRoot = allocNode(nullptr, NPC_D_JSON_TYPE_OBJECT);
    if (!doc->pRoot) return nullptr;
  }
  Writer w{doc};
  w.putTree(doc->pRoot);
  if (!w.ok || !w.reserve(0)) return nullptr;
  doc->pOutBuf[w.len] = '\0';
  doc->iOutLen = static_cast<int>(w.len);
  if (len) *len = doc->iOutLen;
  return doc->pOutBuf;
}

NPC_S_JSON_NODE* NPC_F_JSON_PARSER_QueryChildNodeByName(NPC_S_JSON_NODE* parent, const char* name) {
  if (!parent || !name || parent->iType != NPC_D_JSON_TYPE_OBJECT) return nullptr;
  for (NPC_S_JSON_NODE* c = parent->pFirstChild; c; c = c->pNext)
    if (c->sName && strcmp(c->sName, name) == 0) return c;
  return nullptr;
}

NPC_S_JSON_NODE* NPC_F_JSON_PARSER_QueryClildNodeByIndex(NPC_S_JSON_NODE* parent, int64_t index) {
  if (!parent || index < 0 || !isContainer(parent->iType)) return nullptr;
  NPC_S_JSON_NODE* c = parent->pFirstChild;
  for (; c && index > 0; --index) c = c->pNext;
  return c;
}

int NPC_F_JSON_PARSER_QueryClildNodeNum(NPC_S_JSON_NODE* parent) {
  if (!parent || !isContainer(parent->iType)) return 0;
  int n = 0;
  for (NPC_S_JSON_NODE* c = parent->pFirstChild; c; c = c->pNext) ++n;
  return n;
}

NPC_S_JSON_NODE* NPC_F_JSON_PARSER_NewNode(const char* name, int type) {
  if (type < NPC_D_JSON_TYPE_STRING || type > NPC_D_JSON_TYPE_NULL) return nullptr;
  char* ownName = nullptr;
  if (name && !(ownName = copyText(name, strlen(name)))) return nullptr;
  NPC_S_JSON_NODE* n = allocNode(ownName, type);
  if (!n) {
    free(ownName);
    return nullptr;
  }
  if (type == NPC_D_JSON_TYPE_STRING && !(n->sValue = copyText("", 0))) {
    free(ownName);
    free(n);
    return nullptr;
  }
  return n;
}

int NPC_F_JSON_PARSER_AddNode(NPC_S_JSON_NODE* parent, NPC_S_JSON_NODE* node) {
  if (!parent || !node || !isContainer(parent->iType) || node->pParent || node == parent) return 0;
  if (parent->iType == NPC_D_JSON_TYPE_ARRAY) {
    if (!(node->iStoreFlags & NPC_D_JSON_IN_STORE_NAME)) free(node->sName);
    node->sName = nullptr;
  } else if (!node->sName) {
    if (!(node->sName = copyText("", 0))) return 0;
    node->iStoreFlags &= ~NPC_D_JSON_IN_STORE_NAME;
  }
  linkChild(parent, node);
  return 1;
}

void NPC_F_JSON_PARSER_DelNode(NPC_S_JSON_NODE* node) {
  if (!node) return;
  if (NPC_S_JSON_NODE* parent = node->pParent) {
    if (node->pPrev)
      node->pPrev->pNext = node->pNext;
    else
      parent->pFirstChild = node->pNext;
    if (node->pNext)
      node->pNext->pPrev = node->pPrev;
    else
      parent->pLastChild = node->pPrev;
    node->pParent = node->pPrev = node->pNext = nullptr;
  }
  freeTree(node);
}

void NPC_F_JSON_PARSER_ClearNodeValue(NPC_S_JSON_NODE* node) {
  if (!node || isContainer(node->iType)) return;
  if (node->iType == NPC_D_JSON_TYPE_STRING && !(node->iStoreFlags & NPC_D_JSON_IN_STORE_VALUE)) free(node->sValue);
  node->iStoreFlags &= ~NPC_D_JSON_IN_STORE_VALUE;
  node->iType = NPC_D_JSON_TYPE_NULL;
  node->dValue = 0;
}
