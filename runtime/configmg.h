// Key files: sectioned text files of "key=value" lines under "[section]" lines. Text after
// "//" on a line is a comment; blanks around names and values are ignored. Used inside the
// library only (the shared library exports nothing but the JNI entry points).
//
// Reading finds the first section line of the name and in that section the first line of the
// key; a missing file, section or key gives the default. Writing reads the whole file (a
// missing file counts as empty), changes the one line (or adds the key or the section) and
// writes the text to a temporary file in the same folder that then replaces the old one, so a
// failed write never leaves half a file. A file larger than 16 MiB is not read.
#ifndef KORVEN_RUNTIME_CONFIGMG_H
#define KORVEN_RUNTIME_CONFIGMG_H

// Copies the value into buf of size bytes (size >= 1), cut to size - 1 bytes when longer, or
// the default (null is the empty text) when the file, section or key is missing. Returns 1 when
// the key was found, 0 when the default was given.
int NPC_F_CONFIGMG_GetString(const char* section, const char* key, const char* def, char* buf, int size,
                             const char* path);
// The value read as a decimal integer (held to the int range; a text without digits is 0), or
// the default.
int NPC_F_CONFIGMG_GetInt(const char* section, const char* key, int def, const char* path);
// The value read as a double, or the default.
double NPC_F_CONFIGMG_GetDouble(const char* section, const char* key, double def, const char* path);

// Sets the key's value: replaces a different value, adds a missing key under its section and
// appends a missing section as "\n[section]\nkey=value\n"; an equal value leaves the file
// untouched. Returns 1, or 0 with the file as it was when writing fails or when a text would
// not read back as written: an empty section or key, a section, key or value holding CR, LF or
// "//" or beginning or ending with a blank, a key holding '=' or beginning with '['.
int NPC_F_CONFIGMG_SetString(const char* section, const char* key, const char* value, const char* path);
// The value written as "%d".
int NPC_F_CONFIGMG_SetInt(const char* section, const char* key, int value, const char* path);
// The value written as "%.17g", which reads back as the same double.
int NPC_F_CONFIGMG_SetDouble(const char* section, const char* key, double value, const char* path);

#endif
