// The path-based JSON reader and writer: path resolution, typed getters, adders, modifiers and
// delete over the document model. Values are prepared before a node is touched, so a refused
// or failed operation leaves the document as it was.
#include "runtime/json_reader.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

bool isContainer(int type) { return type == NPC_D_JSON_TYPE_OBJECT || type == NPC_D_JSON_TYPE_ARRAY; }

NPC_S_JSON_DOC* docOf(void* doc) { return doc ? &static_cast<NPC_S_JSON_DOCUMENT_DATA*>(doc)->tDoc : nullptr; }

// The first child of an object whose name is the n bytes at s.
NPC_S_JSON_NODE* childByName(NPC_S_JSON_NODE* parent, const char* s, size_t n) {
  if (parent->iType != NPC_D_JSON_TYPE_OBJECT) return nullptr;
  for (NPC_S_JSON_NODE* c = parent->pFirstChild; c; c = c->pNext)
    if (c->sName && strncmp(c->sName, s, n) == 0 && c->sName[n] == '\0') return c;
  return nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The node at path below root, or null when the path does not lead to one.
NPC_S_JSON_NODE* resolve(NPC_S_JSON_NODE* root, const char* path) {
  if (!root) return nullptr;
  if (!path) return root;
  const char* p = path;
  if (*p == '/') ++p;
  NPC_S_JSON_NODE* node = root;
  std::string quoted;
  while (*p) {
    bool named = false;
    if (*p == '"') {
      quoted.clear();
      for (++p; *p && *p != '"'; ++p) {
        if (*p == '\\' && p[1]) ++p;
        quoted += *p;
      }
      if (*p != '"') return nullptr;
      ++p;
      if (!(node = childByName(node, quoted.data(), quoted.size()))) return nullptr;
      named = true;
      while (isBlank(*p)) ++p;
    } else {
      const char* s = p;
      while (*p && *p != '/' && *p != '[') ++p;
      if (p > s) {
        if (!(node = childByName(node, s, static_cast<size_t>(p - s)))) return nullptr;
        named = true;
      }
    }
    bool indexed = false;
    while (*p == '[') {
      ++p;
      int64_t index = 0;
      int digits = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 18) return nullptr;
        index = index * 10 + (*p - '0');
      }
      if (digits == 0 || *p != ']') return nullptr;
      ++p;
      if (!(node = NPC_F_JSON_PARSER_QueryClildNodeByIndex(node, index))) return nullptr;
      indexed = true;
      while (isBlank(*p)) ++p;
    }
    if (!named && !indexed) return nullptr;  // an empty name between two slashes
    if (*p == '/')
      ++p;
    else if (*p)
      return nullptr;
  }
  return node;
}

// Finds the node at path for an operation: 0 with *out set, or the operation's code.
int find(void* doc, const char* path, NPC_S_JSON_NODE** out, int notFound = 6) {
  NPC_S_JSON_DOC* d = docOf(doc);
  if (!d) return 1;
  *out = resolve(d->pRoot, path);
  return *out ? 0 : notFound;
}

// As find, and 3 unless the node is of type a or b.
int findOfType(void* doc, const char* path, int a, int b, NPC_S_JSON_NODE** out) {
  int rc = find(doc, path, out);
  if (rc == 0 && (*out)->iType != a && (*out)->iType != b) rc = 3;
  return rc;
}

// A scalar value prepared before it replaces a node's value.
struct Scalar {
  int type = NPC_D_JSON_TYPE_NULL;
  char* s = nullptr;  // owned until assigned
  int32_t i = 0;
  uint32_t u = 0;
  double d = 0;
  int b = 0;
};

void assign(NPC_S_JSON_NODE* n, Scalar& v) {
  NPC_F_JSON_PARSER_ClearNodeValue(n);
  n->iType = v.type;
  switch (v.type) {
    case NPC_D_JSON_TYPE_STRING:
      n->sValue = v.s;
      v.s = nullptr;
      break;
    case NPC_D_JSON_TYPE_INT: n->iValue = v.i; break;
    case NPC_D_JSON_TYPE_UINT: n->dwValue = v.u; break;
    case NPC_D_JSON_TYPE_DOUBLE: n->dValue = v.d; break;
    case NPC_D_JSON_TYPE_BOOL: n->bValue = v.b; break;
    default: n->dValue = 0;
  }
}

// Sets the node at path to the prepared value: 3 for an object or array.
int modify(void* doc, const char* path, Scalar& v) {
  NPC_S_JSON_NODE* n;
  int rc = find(doc, path, &n);
  if (rc == 0 && isContainer(n->iType)) rc = 3;
  if (rc == 0) assign(n, v);
  free(v.s);
  return rc;
}

// Number of levels from the root (1) down to node.
int depthOf(const NPC_S_JSON_NODE* node) {
  int depth = 0;
  for (; node; node = node->pParent) ++depth;
  return depth;
}

// Appends a new child of the type (holding the value for a scalar) to the container at
// parentPath.
int add(void* doc, const char* parentPath, const char* name, int type, Scalar* v) {
  NPC_S_JSON_NODE* parent;
  int rc = find(doc, parentPath, &parent);
  if (rc == 0 && !isContainer(parent->iType)) rc = 3;
  if (rc == 0 && isContainer(type) && depthOf(parent) + 1 > NPC_D_JSON_MAX_DEPTH) rc = 3;
  NPC_S_JSON_NODE* node = nullptr;
  if (rc == 0) {
    // An array element keeps no name; a member of an object always has one.
    const char* keep = parent->iType == NPC_D_JSON_TYPE_ARRAY ? nullptr : (name ? name : "");
    node = NPC_F_JSON_PARSER_NewNode(keep, isContainer(type) ? type : NPC_D_JSON_TYPE_NULL);
    if (!node) rc = 6;
  }
  if (rc == 0) {
    if (v) assign(node, *v);
    NPC_F_JSON_PARSER_AddNode(parent, node);
  }
  if (v) free(v->s);
  return rc;
}

// A string scalar holding a copy of text (null is the empty text); false when memory runs out.
bool stringScalar(const char* text, Scalar* v) {
  if (!text) text = "";
  const size_t n = strlen(text);
  v->type = NPC_D_JSON_TYPE_STRING;
  v->s = static_cast<char*>(malloc(n + 1));
  if (!v->s) return false;
  memcpy(v->s, text, n + 1);
  return true;
}

// atoi's reading of text (leading blanks, an optional sign, digits), held to [lo, hi].
long long parseInteger(const char* text, long long lo, long long hi) {
  long long v = strtoll(text, nullptr, 10);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

}  // namespace

void* NPC_F_JSON_READER_CreateJsonReader(const char* text) {
  auto* data = static_cast<NPC_S_JSON_DOCUMENT_DATA*>(calloc(1, sizeof(NPC_S_JSON_DOCUMENT_DATA)));
  if (!data) return nullptr;
  NPC_S_JSON_DOC* d = &data->tDoc;
  const int ok = text ? NPC_F_JSON_PARSER_ParserJsonDoc(d, text, strlen(text))
                      : (d->pRoot = NPC_F_JSON_PARSER_NewNode(nullptr, NPC_D_JSON_TYPE_OBJECT)) != nullptr;
  if (!ok) {
    NPC_F_JSON_PARSER_ReleaseJsonDoc(d);
    free(data);
    return nullptr;
  }
  return data;
}

void NPC_F_JSON_READER_DestroyJsonReader(void* doc) {
  if (!doc) return;
  NPC_F_JSON_PARSER_ReleaseJsonDoc(docOf(doc));
  free(doc);
}

const char* NPC_F_JSON_READER_OutputJsonDoc(void* doc) { return NPC_F_JSON_PARSER_OutputJsonDoc(docOf(doc), nullptr); }

NPC_S_JSON_NODE* NPC_F_JSON_READER_GetRootNode(void* doc) {
  NPC_S_JSON_DOC* d = docOf(doc);
  return d ? d->pRoot : nullptr;
}

int NPC_F_JSON_READER_GetValueDataTypeByPath(void* doc, const char* path, int* type) {
  NPC_S_JSON_NODE* n;
  const int rc = find(doc, path, &n);
  if (rc == 0 && type) *type = n->iType;
  return rc;
}

int NPC_F_JSON_READER_QueryClildNodeNum(void* doc, const char* path, int* count) {
  NPC_S_JSON_NODE* n;
  int rc = find(doc, path, &n, 2);
  if (rc == 0 && !isContainer(n->iType)) rc = 3;
  if (rc == 0 && count) *count = NPC_F_JSON_PARSER_QueryClildNodeNum(n);
  return rc;
}

int NPC_F_JSON_READER_GetValueString(void* doc, const char* path, int size, char* buf) {
  NPC_S_JSON_NODE* n;
  const int rc = findOfType(doc, path, NPC_D_JSON_TYPE_STRING, NPC_D_JSON_TYPE_STRING, &n);
  if (rc != 0) return rc;
  const size_t len = strlen(n->sValue);
  if (!buf || size < 1 || len >= static_cast<size_t>(size)) return 4;
  memcpy(buf, n->sValue, len + 1);
  return 0;
}

int NPC_F_JSON_READER_GetValueInt(void* doc, const char* path, int* value) {
  NPC_S_JSON_NODE* n;
  const int rc = findOfType(doc, path, NPC_D_JSON_TYPE_INT, NPC_D_JSON_TYPE_UINT, &n);
  if (rc == 0 && value) *value = n->iValue;
  return rc;
}

int NPC_F_JSON_READER_GetValueUint(void* doc, const char* path, unsigned int* value) {
  NPC_S_JSON_NODE* n;
  const int rc = findOfType(doc, path, NPC_D_JSON_TYPE_INT, NPC_D_JSON_TYPE_UINT, &n);
  if (rc == 0 && value) *value = n->dwValue;
  return rc;
}

int NPC_F_JSON_READER_GetValueDouble(void* doc, const char* path, double* value) {
  NPC_S_JSON_NODE* n;
  const int rc = findOfType(doc, path, NPC_D_JSON_TYPE_DOUBLE, NPC_D_JSON_TYPE_DOUBLE, &n);
  if (rc == 0 && value) *value = n->dValue;
  return rc;
}

int NPC_F_JSON_READER_GetValueBool(void* doc, const char* path, int* value) {
  NPC_S_JSON_NODE* n;
  const int rc = findOfType(doc, path, NPC_D_JSON_TYPE_BOOL, NPC_D_JSON_TYPE_BOOL, &n);
  if (rc == 0 && value) *value = n->bValue;
  return rc;
}

int NPC_F_JSON_READER_AddNodeObject(void* doc, const char* parentPath, const char* name) {
  return add(doc, parentPath, name, NPC_D_JSON_TYPE_OBJECT, nullptr);
}

int NPC_F_JSON_READER_AddNodeArray(void* doc, const char* parentPath, const char* name) {
  return add(doc, parentPath, name, NPC_D_JSON_TYPE_ARRAY, nullptr);
}

int NPC_F_JSON_READER_AddNodeString(void* doc, const char* parentPath, const char* name, const char* value) {
  Scalar v;
  if (!docOf(doc)) return 1;
  if (!stringScalar(value, &v)) return 6;
  return add(doc, parentPath, name, v.type, &v);
}

int NPC_F_JSON_READER_AddNodeInt(void* doc, const char* parentPath, const char* name, int value) {
  Scalar v;
  v.type = NPC_D_JSON_TYPE_INT;
  v.i = value;
  return add(doc, parentPath, name, v.type, &v);
}

int NPC_F_JSON_READER_AddNodeUint(void* doc, const char* parentPath, const char* name, unsigned int value) {
  Scalar v;
  v.type = NPC_D_JSON_TYPE_UINT;
  v.u = value;
  return add(doc, parentPath, name, v.type, &v);
}

int NPC_F_JSON_READER_AddNodeDouble(void* doc, const char* parentPath, const char* name, double value) {
  if (!docOf(doc)) return 1;
  if (!std::isfinite(value)) return 3;
  Scalar v;
  v.type = NPC_D_JSON_TYPE_DOUBLE;
  v.d = value;
  return add(doc, parentPath, name, v.type, &v);
}

int NPC_F_JSON_READER_AddNodeBoolean(void* doc, const char* parentPath, const char* name, int value) {
  Scalar v;
  v.type = NPC_D_JSON_TYPE_BOOL;
  v.b = value ? 1 : 0;
  return add(doc, parentPath, name, v.type, &v);
}

int NPC_F_JSON_READER_ModifyNode(void* doc, const char* path, int type, const char* text) {
  NPC_S_JSON_NODE* n;
  const int rc = find(doc, path, &n);
  if (rc != 0) return rc;
  if (isContainer(n->iType)) return 3;
  if (!text) text = "";
  Scalar v;
  v.type = type;
  switch (type) {
    case NPC_D_JSON_TYPE_STRING:
      if (!stringScalar(text, &v)) return 6;
      break;
    case NPC_D_JSON_TYPE_INT:
      v.i = static_cast<int32_t>(parseInteger(text, INT32_MIN, INT32_MAX));
      break;
    case NPC_D_JSON_TYPE_UINT:
      // A negative text keeps its 32 bits, as atoi's result stored in an unsigned field does.
      v.u = static_cast<uint32_t>(parseInteger(text, INT32_MIN, UINT32_MAX));
      break;
    case NPC_D_JSON_TYPE_DOUBLE:
      v.d = strtod(text, nullptr);
      if (!std::isfinite(v.d)) return 3;
      break;
    case NPC_D_JSON_TYPE_BOOL:
      if (strcmp(text, "true") == 0)
        v.b = 1;
      else if (strcmp(text, "false") == 0)
        v.b = 0;
      else
        return 3;
      break;
    case NPC_D_JSON_TYPE_NULL:
      break;
    default:
      return 3;
  }
  assign(n, v);
  return 0;
}

int NPC_F_JSON_READER_ModifyNodeString(void* doc, const char* path, const char* value) {
  if (!docOf(doc)) return 1;
  Scalar v;
  if (!stringScalar(value, &v)) return 6;
  return modify(doc, path, v);
}

int NPC_F_JSON_READER_ModifyNodeInt(void* doc, const char* path, int value) {
  Scalar v;
  v.type = NPC_D_JSON_TYPE_INT;
  v.i = value;
  return modify(doc, path, v);
}

int NPC_F_JSON_READER_ModifyNodeUint(void* doc, const char* path, unsigned int value) {
  Scalar v;
  v.type = NPC_D_JSON_TYPE_UINT;
  v.u = value;
  return modify(doc, path, v);
}

int NPC_F_JSON_READER_ModifyNodeDouble(void* doc, const char* path, double value) {
  if (!docOf(doc)) return 1;
  if (!std::isfinite(value)) return 3;
  Scalar v;
  v.type = NPC_D_JSON_TYPE_DOUBLE;
  v.d = value;
  return modify(doc, path, v);
}

int NPC_F_JSON_READER_ModifyNodeBoolean(void* doc, const char* path, int value) {
  Scalar v;
  v.type = NPC_D_JSON_TYPE_BOOL;
  v.b = value ? 1 : 0;
  return modify(doc, path, v);
}

int NPC_F_JSON_READER_DeleteNode(void* doc, const char* path) {
  NPC_S_JSON_NODE* n;
  const int rc = find(doc, path, &n);
  if (rc != 0) return rc;
  if (!n->pParent) return 3;  // the root
  NPC_F_JSON_PARSER_DelNode(n);
  return 0;
}
