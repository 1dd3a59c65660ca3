// The path-based JSON reader and writer over the document model of runtime/json_parser.h,
// used for the JSON messages of the HZXM devices.
//
// A document is an opaque handle. Every operation returns 0 on success or a code:
//   1 null document, 2 path not found (QueryClildNodeNum), 3 wrong node type,
//   4 text buffer too small, 6 path not found or memory failure.
//
// A path is a list of child names separated by '/'; a leading '/' is allowed and "/" (or an
// empty or null path) is the root. A name may stand in double quotes (inside them a backslash
// takes the next character as it is, as in the document text) and may be followed by one or
// more decimal indexes in square brackets, each selecting a child by position (0 first) of the
// node reached so far; blanks may stand after a closing bracket. A name no child bears, or an
// index past the last child, makes the path not found.
#ifndef KORVEN_RUNTIME_JSON_READER_H
#define KORVEN_RUNTIME_JSON_READER_H

#include "runtime/json_parser.h"

// The document handle: the document model with its output and error buffers.
struct NPC_S_JSON_DOCUMENT_DATA {
  NPC_S_JSON_DOC tDoc;
};

// Parses text into a new document (a null text gives an empty document). Null when the text is
// not a valid document or memory runs out.
void* NPC_F_JSON_READER_CreateJsonReader(const char* text);
void NPC_F_JSON_READER_DestroyJsonReader(void* doc);
// The document as text, owned by the document and valid until the next output or destruction;
// null for a null document or when memory runs out.
const char* NPC_F_JSON_READER_OutputJsonDoc(void* doc);
// The root object, for the node operations of runtime/json_parser.h.
NPC_S_JSON_NODE* NPC_F_JSON_READER_GetRootNode(void* doc);

int NPC_F_JSON_READER_GetValueDataTypeByPath(void* doc, const char* path, int* type);
// The number of children of the object or array at path (2 when the path is not found).
int NPC_F_JSON_READER_QueryClildNodeNum(void* doc, const char* path, int* count);
// Copies a string node's text into buf of size bytes; 4 when its length is size or more.
int NPC_F_JSON_READER_GetValueString(void* doc, const char* path, int size, char* buf);
// The 32 bits of a type 2 or 3 node, as signed or unsigned.
int NPC_F_JSON_READER_GetValueInt(void* doc, const char* path, int* value);
int NPC_F_JSON_READER_GetValueUint(void* doc, const char* path, unsigned int* value);
// The value of a type 4 node.
int NPC_F_JSON_READER_GetValueDouble(void* doc, const char* path, double* value);
// The value (0 or 1) of a type 7 node.
int NPC_F_JSON_READER_GetValueBool(void* doc, const char* path, int* value);

// Append a new child at the end of the object or array at parentPath (3 when it is neither).
// The name is kept for a child of an object (null is the empty name) and dropped for an array
// element. A new object or array deeper than the parser's nesting limit is refused with 3, and
// so is a double that is not finite.
int NPC_F_JSON_READER_AddNodeObject(void* doc, const char* parentPath, const char* name);
int NPC_F_JSON_READER_AddNodeArray(void* doc, const char* parentPath, const char* name);
int NPC_F_JSON_READER_AddNodeString(void* doc, const char* parentPath, const char* name, const char* value);
int NPC_F_JSON_READER_AddNodeInt(void* doc, const char* parentPath, const char* name, int value);
int NPC_F_JSON_READER_AddNodeUint(void* doc, const char* parentPath, const char* name, unsigned int value);
int NPC_F_JSON_READER_AddNodeDouble(void* doc, const char* parentPath, const char* name, double value);
int NPC_F_JSON_READER_AddNodeBoolean(void* doc, const char* parentPath, const char* name, int value);

// Gives a non-container node a new type (1, 2, 3, 4, 7 or 8) and a value parsed from text:
// integers as atoi reads them (held to the 32-bit range), a double as atof reads it (refused
// when not finite), a boolean only from "true" or "false"; anything else is 3 and leaves the
// node as it was.
int NPC_F_JSON_READER_ModifyNode(void* doc, const char* path, int type, const char* text);
// Set a non-container node to that type and value (objects and arrays give 3).
int NPC_F_JSON_READER_ModifyNodeString(void* doc, const char* path, const char* value);
int NPC_F_JSON_READER_ModifyNodeInt(void* doc, const char* path, int value);
int NPC_F_JSON_READER_ModifyNodeUint(void* doc, const char* path, unsigned int value);
int NPC_F_JSON_READER_ModifyNodeDouble(void* doc, const char* path, double value);
int NPC_F_JSON_READER_ModifyNodeBoolean(void* doc, const char* path, int value);
// Unlinks and frees the node at path with its children (the root cannot be deleted: 3).
int NPC_F_JSON_READER_DeleteNode(void* doc, const char* path);

#endif
