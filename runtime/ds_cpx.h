// The tagged binary encoding: a buffer is a sequence of items, each a tag byte (type in the
// high nibble, 0xF in the low nibble) followed by the item's little-endian, unaligned payload.
// Account-service request and answer bodies are written in it.
//
// Writers append one item to a growable buffer (runtime/mem_mg.h: data pointer, capacity and
// fill length, all caller-owned) and return 1, or 0 with the buffer unchanged when the item is
// refused or memory runs out.
//
// Readers take the received bytes, their length and a position. They return 1 and move the
// position past the item when the item at the position carries the expected tag and lies
// wholly inside the bytes; otherwise they return 0 and leave the position and the outputs as
// they were. Every length and count is checked in 64-bit arithmetic before it is used. A null
// output pointer skips the value.
#ifndef KORVEN_RUNTIME_DS_CPX_H
#define KORVEN_RUNTIME_DS_CPX_H

#include <cstdint>

// Item tags.
enum {
  NPC_D_DS_CPX_TAG_NULL = 0x0F,
  NPC_D_DS_CPX_TAG_CHAR = 0x1F,
  NPC_D_DS_CPX_TAG_BYTE = 0x2F,
  NPC_D_DS_CPX_TAG_BOOL = 0x3F,
  NPC_D_DS_CPX_TAG_SHORT = 0x4F,
  NPC_D_DS_CPX_TAG_USHORT = 0x5F,
  NPC_D_DS_CPX_TAG_INT = 0x6F,
  NPC_D_DS_CPX_TAG_UINT = 0x7F,
  NPC_D_DS_CPX_TAG_FLOAT = 0x8F,
  NPC_D_DS_CPX_TAG_STRING_SMALL = 0x9F,
  NPC_D_DS_CPX_TAG_STRING_BIG = 0xAF,
  NPC_D_DS_CPX_TAG_ARRAY = 0xBF,
  NPC_D_DS_CPX_TAG_COMPLEX = 0xCF,
};

// Array element types (element sizes 1, 1, 1, 2, 2, 4, 4, 8).
enum {
  NPC_D_DS_CPX_ELEM_CHAR = 1,
  NPC_D_DS_CPX_ELEM_BYTE = 2,
  NPC_D_DS_CPX_ELEM_BOOL = 3,
  NPC_D_DS_CPX_ELEM_SHORT = 4,
  NPC_D_DS_CPX_ELEM_USHORT = 5,
  NPC_D_DS_CPX_ELEM_INT = 6,
  NPC_D_DS_CPX_ELEM_UINT = 7,
  NPC_D_DS_CPX_ELEM_FLOAT = 8,
};

// Size in bytes of one array element of the type, 0 for a type outside 1..8.
int NPC_F_DS_CPX_ArrayElementSize(int elementType);

// ---- Writers ----
int NPC_F_DS_CPX_AddData_NULL(char** buf, int* cap, int* len);
int NPC_F_DS_CPX_AddData_CHAR(char ch, char** buf, int* cap, int* len);
int NPC_F_DS_CPX_AddData_BYTE(unsigned char value, char** buf, int* cap, int* len);
// Writes 1 for any non-zero value.
int NPC_F_DS_CPX_AddData_BOOL(int value, char** buf, int* cap, int* len);
int NPC_F_DS_CPX_AddData_SHORT(short value, char** buf, int* cap, int* len);
int NPC_F_DS_CPX_AddData_USHORT(unsigned short value, char** buf, int* cap, int* len);
int NPC_F_DS_CPX_AddData_INT(int value, char** buf, int* cap, int* len);
int NPC_F_DS_CPX_AddData_UINT(unsigned int value, char** buf, int* cap, int* len);
// A 64-bit IEEE double.
int NPC_F_DS_CPX_AddData_FLOAT(double value, char** buf, int* cap, int* len);
// The text with its NUL behind a u16 length; a null text is written as the empty text (length
// 1). Refused when the text with its NUL is 65535 bytes or more.
int NPC_F_DS_CPX_AddData_STRING_SMALL(const char* text, char** buf, int* cap, int* len);
// As STRING_SMALL with a u32 length.
int NPC_F_DS_CPX_AddData_STRING_BIG(const char* text, char** buf, int* cap, int* len);
// count elements of elementType (1..8) packed in data of length bytes. Refused unless the type
// is valid, count is 0 or more and length equals count times the element size.
int NPC_F_DS_CPX_AddData_ARRAY(const void* data, int length, int elementType, int count, char** buf, int* cap,
                               int* len);
// A complex head and the nested bytes; an empty complex (length 0) when data is null or length
// is below 1.
int NPC_F_DS_CPX_AddData_COMPLEX(const void* data, int length, char** buf, int* cap, int* len);
// Sets the length of the complex whose head starts at item to totalLength - 5, for a complex
// written head first and filled afterwards (totalLength counts the head and the nested bytes).
// Refused below 5 and when item does not hold a complex tag.
int NPC_F_DS_CPX_ModifyComplexDataLen(char* item, int totalLength);

// ---- Readers ----
int NPC_F_DS_CPX_GetNextData_NULL(const void* data, int len, int* pos);
int NPC_F_DS_CPX_GetNextData_CHAR(const void* data, int len, int* pos, char* ch);
int NPC_F_DS_CPX_GetNextData_BYTE(const void* data, int len, int* pos, unsigned char* value);
// Gives 1 for any non-zero byte.
int NPC_F_DS_CPX_GetNextData_BOOL(const void* data, int len, int* pos, int* value);
int NPC_F_DS_CPX_GetNextData_SHORT(const void* data, int len, int* pos, short* value);
int NPC_F_DS_CPX_GetNextData_USHORT(const void* data, int len, int* pos, unsigned short* value);
int NPC_F_DS_CPX_GetNextData_INT(const void* data, int len, int* pos, int* value);
int NPC_F_DS_CPX_GetNextData_UINT(const void* data, int len, int* pos, unsigned int* value);
int NPC_F_DS_CPX_GetNextData_FLOAT(const void* data, int len, int* pos, double* value);
// Reads a string of either kind into a growable buffer as a NUL-terminated text: the item's n
// bytes, plus a NUL when they do not end in one (n = 0 gives the empty text).
int NPC_F_DS_CPX_GetNextData_STRING(const void* data, int len, int* pos, char** buf, int* cap);
// Reads a string of either kind into dst of size bytes (size >= 1): at most size - 1 bytes of
// its text, always NUL-terminated. The position moves past the whole item even when the text
// is cut.
int NPC_F_DS_CPX_GetNextData_PB_STRING(const void* data, int len, int* pos, int size, char* dst);
// Reads an array: its element type, its count and its elements copied into a growable buffer
// (*length bytes; the buffer is left alone when the count is 0). Refused for an element type
// outside 1..8 and for a negative count.
int NPC_F_DS_CPX_GetNextData_ARRAY(const void* data, int len, int* pos, int* elementType, int* count, char** buf,
                                   int* cap, int* length);
// Checks a complex head and that all its nested bytes are present, then moves the position to
// the first nested item; nestedLen (optional) receives the nested length.
int NPC_F_DS_CPX_GetNextData_COMPLEX(const void* data, int len, int* pos, int* nestedLen = nullptr);

// 1 when the bytes are a sequence of whole items ending exactly at their end (an empty
// sequence included); 0 for a tag whose low nibble is not 0xF, an ARRAY tag, a tag of 0xD0 or
// above, or an item cut short. The nested bytes of a complex are checked for their length
// only.
int NPC_F_DS_CPX_CheckComplex(const void* data, int len);

#endif
