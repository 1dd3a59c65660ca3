// The JSON document model of the HZXM messages: a tree of nodes under a root object, the
// parser that builds it from text, the output that writes it back, and the node operations the
// path-based reader (runtime/json_reader.h) is built on.
//
// The dialect is the devices' own: a backslash takes the next character as it is (no other
// escape processing), numbers are typed by their digits, exponents are not numbers, and the
// output writes doubles with six fraction digits. The output escapes '"', '\' and control
// characters, so whatever a document holds comes out as valid JSON.
//
// Nothing here locks: a document belongs to one caller at a time.
#ifndef KORVEN_RUNTIME_JSON_PARSER_H
#define KORVEN_RUNTIME_JSON_PARSER_H

#include <cstddef>
#include <cstdint>

// Node types.
enum {
  NPC_D_JSON_TYPE_STRING = 1,
  NPC_D_JSON_TYPE_INT = 2,     // signed 32-bit
  NPC_D_JSON_TYPE_UINT = 3,    // unsigned 32-bit, in the same 32 bits
  NPC_D_JSON_TYPE_DOUBLE = 4,  // a fraction, or too large for its 32-bit type
  NPC_D_JSON_TYPE_OBJECT = 5,
  NPC_D_JSON_TYPE_ARRAY = 6,
  NPC_D_JSON_TYPE_BOOL = 7,
  NPC_D_JSON_TYPE_NULL = 8,
};

// The deepest nesting of objects and arrays a parsed document may have, the root object
// counted as level 1. A deeper document fails to parse.
constexpr int NPC_D_JSON_MAX_DEPTH = 64;

struct NPC_S_JSON_NODE {
  char* sName;  // owned (or in the document's store); null for array elements and the root
  int iType;
  union {
    char* sValue;  // type 1, owned (or in the document's store), never null
    int32_t iValue;
    uint32_t dwValue;
    double dValue;
    int bValue;
  };
  NPC_S_JSON_NODE* pFirstChild;
  NPC_S_JSON_NODE* pLastChild;  // kept so that appending does not walk the children
  NPC_S_JSON_NODE* pParent;
  NPC_S_JSON_NODE* pPrev;
  NPC_S_JSON_NODE* pNext;
  // Which parts live in the document's block store instead of on their own heap blocks
  // (NPC_D_JSON_IN_STORE_*); parsed nodes do, nodes made by NewNode do not.
  int iStoreFlags;
};

enum {
  NPC_D_JSON_IN_STORE_NODE = 1,
  NPC_D_JSON_IN_STORE_NAME = 2,
  NPC_D_JSON_IN_STORE_VALUE = 4,
};

struct NPC_S_JSON_DOC {
  NPC_S_JSON_NODE* pRoot;  // an object; owned
  char* pOutBuf;           // the text of the last output, owned
  int iOutBufCap;
  int iOutLen;
  char* pErrText;  // the first parse error, "<step message> ErrDoc: <excerpt>."
  int iErrTextCap;
  // Large blocks that hold the parsed nodes and their texts, so that parsing costs a few
  // allocations instead of two or three per node. A parsed node that is deleted keeps its
  // space here until the document is released.
  void* pStore;
};

// Parses text (len bytes, or up to its first NUL when that comes earlier) into doc, which must
// be zero-initialised or released. Returns 1, or 0 with the first error kept in doc->pErrText
// (the nodes made so far stay in the document until it is released).
int NPC_F_JSON_PARSER_ParserJsonDoc(NPC_S_JSON_DOC* doc, const char* text, size_t len);
// Frees every node and buffer of doc and zeroes it.
void NPC_F_JSON_PARSER_ReleaseJsonDoc(NPC_S_JSON_DOC* doc);
// Writes the document as text into its output buffer and returns it (NUL-terminated, valid
// until the next output or the release); *len (optional) receives its length. Null for a null
// document or when memory runs out.
const char* NPC_F_JSON_PARSER_OutputJsonDoc(NPC_S_JSON_DOC* doc, int* len);

// The first child of an object bearing the name, or null.
NPC_S_JSON_NODE* NPC_F_JSON_PARSER_QueryChildNodeByName(NPC_S_JSON_NODE* parent, const char* name);
// The child at index (0 first) of an object or array, or null.
NPC_S_JSON_NODE* NPC_F_JSON_PARSER_QueryClildNodeByIndex(NPC_S_JSON_NODE* parent, int64_t index);
// The number of children of an object or array (0 for any other node).
int NPC_F_JSON_PARSER_QueryClildNodeNum(NPC_S_JSON_NODE* parent);
// A new detached node of the type with a copy of the name (null for none). Its value is 0,
// false, or the empty text for a string. Null when memory runs out or the type is unknown.
NPC_S_JSON_NODE* NPC_F_JSON_PARSER_NewNode(const char* name, int type);
// Appends a detached node as the last child of an object or array and returns 1; 0 when the
// parent is neither or the node is already linked. A child of an array loses its name; a child
// of an object without a name is given the empty name, so the output stays valid JSON.
int NPC_F_JSON_PARSER_AddNode(NPC_S_JSON_NODE* parent, NPC_S_JSON_NODE* node);
// Unlinks the node from its parent and frees it with its children. Never pass a document's
// root: release the document instead.
void NPC_F_JSON_PARSER_DelNode(NPC_S_JSON_NODE* node);
// Frees a string node's text (unless it lives in the document's store) and makes the node a
// null node, ready to be given a new value.
void NPC_F_JSON_PARSER_ClearNodeValue(NPC_S_JSON_NODE* node);

#endif
