// Private to the HZXM configuration code (hzxm_cfg*.cpp): a parsed document and typed access to
// its nodes. Readers and writers walk the tree node by node from the member they stand on, so a
// document of N members costs one parse and N short lookups instead of N walks from the root.
//
// Every getter checks the node's type first and returns false for a missing node or a wrong
// type; every setter refuses a node of another type, so a document keeps its shape.
#ifndef KORVEN_PROTOCOLS_HZXM_HZXM_CFG_NODE_H
#define KORVEN_PROTOCOLS_HZXM_HZXM_CFG_NODE_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/json_parser.h"

namespace hzxm_cfg {

using Node = NPC_S_JSON_NODE;

// One parsed document, released on every path.
class Doc {
 public:
  Doc(const char* text, size_t len) {
    if (text) ok_ = NPC_F_JSON_PARSER_ParserJsonDoc(&doc_, text, len) == 1 && doc_.pRoot;
  }
  ~Doc() { NPC_F_JSON_PARSER_ReleaseJsonDoc(&doc_); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  bool ok() const { return ok_; }
  Node* root() const { return ok_ ? doc_.pRoot : nullptr; }
  // Deletes the top-level "Ret" (absent is fine) and returns the text.
  bool output(std::string* out) {
    if (!ok_) return false;
    if (Node* ret = NPC_F_JSON_PARSER_QueryChildNodeByName(doc_.pRoot, "Ret")) NPC_F_JSON_PARSER_DelNode(ret);
    int n = 0;
    const char* t = NPC_F_JSON_PARSER_OutputJsonDoc(&doc_, &n);
    if (!t || n < 0) return false;
    out->assign(t, static_cast<size_t>(n));
    return true;
  }

 private:
  NPC_S_JSON_DOC doc_ = {};
  bool ok_ = false;
};

inline Node* key(Node* obj, const char* name) { return NPC_F_JSON_PARSER_QueryChildNodeByName(obj, name); }
inline bool isType(const Node* n, int t) { return n && n->iType == t; }
inline bool isInt(const Node* n) { return n && (n->iType == NPC_D_JSON_TYPE_INT || n->iType == NPC_D_JSON_TYPE_UINT); }

// The children of an array, up to max, into out; the number of children (which may exceed max),
// or -1 when the node is not an array.
inline int items(Node* arr, Node** out, int max) {
  if (!isType(arr, NPC_D_JSON_TYPE_ARRAY)) return -1;
  int n = 0;
  for (Node* c = arr->pFirstChild; c; c = c->pNext, ++n)
    if (n < max) out[n] = c;
  return n;
}
// An array of exactly n children, into out.
inline bool itemsExactly(Node* arr, Node** out, int n) { return items(arr, out, n) == n; }

inline bool getInt(const Node* n, int32_t* v) {
  if (!isInt(n)) return false;
  *v = n->iValue;
  return true;
}
// A flag: a boolean, or an integer whose nonzero value gives 1.
inline bool getFlag(const Node* n, int32_t* v) {
  if (isType(n, NPC_D_JSON_TYPE_BOOL)) {
    *v = n->bValue ? 1 : 0;
  } else if (isInt(n)) {
    *v = n->iValue != 0 ? 1 : 0;
  } else {
    return false;
  }
  return true;
}
inline const char* getText(const Node* n) { return isType(n, NPC_D_JSON_TYPE_STRING) ? n->sValue : nullptr; }
// A text into a fixed field, cut to the field's width.
inline bool getField(const Node* n, char* field, size_t cap) {
  const char* s = getText(n);
  if (!s) return false;
  const size_t len = strnlen(s, cap - 1);
  memcpy(field, s, len);
  field[len] = '\0';
  return true;
}

inline bool setInt(Node* n, int32_t v) {
  if (!isInt(n)) return false;
  n->iType = NPC_D_JSON_TYPE_INT;
  n->iValue = v;
  return true;
}
// A flag keeps the type the device sent it in.
inline bool setFlag(Node* n, int32_t v) {
  if (isType(n, NPC_D_JSON_TYPE_BOOL)) {
    n->bValue = v != 0 ? 1 : 0;
    return true;
  }
  return setInt(n, v != 0 ? 1 : 0);
}
inline bool setText(Node* n, const char* s, size_t len) {
  if (!isType(n, NPC_D_JSON_TYPE_STRING)) return false;
  char* copy = static_cast<char*>(malloc(len + 1));
  if (!copy) return false;
  memcpy(copy, s, len);
  copy[len] = '\0';
  NPC_F_JSON_PARSER_ClearNodeValue(n);
  n->iType = NPC_D_JSON_TYPE_STRING;
  n->sValue = copy;
  return true;
}
inline bool setText(Node* n, const std::string& s) { return setText(n, s.data(), s.size()); }
// A text field of a caller's record, read with its bound (the caller may leave no terminator).
inline bool setField(Node* n, const char* field, size_t cap) { return setText(n, field, strnlen(field, cap)); }

}  // namespace hzxm_cfg

#endif
