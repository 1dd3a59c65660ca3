// Key files: one scan over the file's text finds the section, the key and where a new key
// would go; reading copies the value out and writing edits the text and replaces the file
// through a temporary file in the same folder.
#include "runtime/configmg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/text.h"

namespace {

// Key files are small settings files; a larger one is not taken in whole.
constexpr uint64_t kMaxFileBytes = 16u << 20;

enum class Load { kOk, kMissing, kFailed };

// Reads the whole file into text; a missing file is kMissing, an unreadable or too large one
// kFailed.
Load loadFile(const char* path, std::string* text, struct stat* st) {
  text->clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Load::kMissing : Load::kFailed;
  Load result = Load::kFailed;
  if (fstat(fd, st) == 0 && S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_size) <= kMaxFileBytes) {
    result = Load::kOk;
    char chunk[16384];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        result = Load::kFailed;
        break;
      }
      if (text->size() + static_cast<uint64_t>(n) > kMaxFileBytes) {
        result = Load::kFailed;
        break;
      }
      text->append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return result;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// What one scan of the text found for a section and key.
struct Place {
  bool section = false;   // the section line was found
  bool key = false;       // the key was found in that section
  size_t valueBegin = 0;  // the value's bytes in the text (blanks and comment excluded)
  size_t valueEnd = 0;
  size_t insertAt = 0;  // where a new key line goes: after the section's last non-blank line
};

// Scans the text line by line: drops comments, trims blanks, finds the first section line of
// the name and in it the first line of the key.
Place scan(const std::string& text, const char* section, const char* key) {
  Place at;
  bool inSection = false;
  const size_t size = text.size();
  size_t pos = 0;
  while (pos < size) {
    const char* base = text.data();
    const void* nl = memchr(base + pos, '\n', size - pos);
    const size_t lineEnd = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : size;
    const size_t next = nl ? lineEnd + 1 : size;
    size_t end = pos;  // the line's text ends at its comment
    while (end < lineEnd && !(base[end] == '/' && end + 1 < lineEnd && base[end + 1] == '/')) ++end;
    size_t b = pos, e = end;
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    if (e > b && text[b] == '[' && text[e - 1] == ']' && e - b >= 2) {
      if (inSection) break;  // the section ended
      size_t nb = b + 1, ne = e - 1;
      while (nb < ne && isBlank(text[nb])) ++nb;
      while (ne > nb && isBlank(text[ne - 1])) --ne;
      if (!at.section && text.compare(nb, ne - nb, section) == 0) {
        at.section = inSection = true;
        at.insertAt = next;
      }
    } else if (inSection) {
      size_t rb = pos, re = lineEnd;
      while (rb < re && isBlank(text[rb])) ++rb;
      if (rb < re) at.insertAt = next;
      const void* eqp = memchr(base + b, '=', e - b);
      const size_t eq = eqp ? static_cast<size_t>(static_cast<const char*>(eqp) - base) : e;
      if (!at.key && eq < e) {
        size_t ke = eq;
        while (ke > b && isBlank(text[ke - 1])) --ke;
        if (text.compare(b, ke - b, key) == 0) {
          size_t vb = eq + 1;
          while (vb < e && isBlank(text[vb])) ++vb;
          at.key = true;
          at.valueBegin = vb;
          at.valueEnd = e;
        }
      }
    }
    pos = next;
  }
  return at;
}

// True when the text would read back as written in a key file line.
bool storable(const char* s, bool name) {
  const size_t n = strlen(s);
  if (strpbrk(s, "\r\n") || strstr(s, "//")) return false;
  if (n > 0 && (s[0] == ' ' || s[0] == '\t' || s[n - 1] == ' ' || s[n - 1] == '\t')) return false;
  return !name || n > 0;
}

// Writes text to a new file in the folder of path and renames it over path; on failure the
// temporary file is removed and path is untouched.
bool replaceFile(const char* path, const std::string& text, const struct stat* old) {
  std::string tmpl = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(&tmpl[0]);
  if (fd < 0) return false;
  bool ok = fchmod(fd, old ? (old->st_mode & 07777) : 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmpl.c_str(), path) != 0) ok = false;
  if (!ok) unlink(tmpl.c_str());
  return ok;
}

}  // namespace

int NPC_F_CONFIGMG_GetString(const char* section, const char* key, const char* def, char* buf, int size,
                             const char* path) {
  if (!buf || size < 1) return 0;
  std::string text;
  struct stat st;
  if (section && key && path && loadFile(path, &text, &st) == Load::kOk) {
    const Place at = scan(text, section, key);
    if (at.key) {
      NPC_F_TEXT_CopyRaw(buf, static_cast<size_t>(size), text.data() + at.valueBegin, at.valueEnd - at.valueBegin);
      return 1;
    }
  }
  NPC_F_TEXT_CopyRaw(buf, static_cast<size_t>(size), def ? def : "", SIZE_MAX);
  return 0;
}

int NPC_F_CONFIGMG_GetInt(const char* section, const char* key, int def, const char* path) {
  char defText[16], value[64];
  snprintf(defText, sizeof defText, "%d", def);
  NPC_F_CONFIGMG_GetString(section, key, defText, value, sizeof value, path);
  long long v = strtoll(value, nullptr, 10);
  if (v < INT_MIN) v = INT_MIN;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

double NPC_F_CONFIGMG_GetDouble(const char* section, const char* key, double def, const char* path) {
  char defText[32], value[128];
  snprintf(defText, sizeof defText, "%.17g", def);
  NPC_F_CONFIGMG_GetString(section, key, defText, value, sizeof value, path);
  return strtod(value, nullptr);
}

int NPC_F_CONFIGMG_SetString(const char* section, const char* key, const char* value, const char* path) {
  if (!section || !key || !path || !*path) return 0;
  if (!value) value = "";
  if (!storable(section, true) || !storable(key, true) || !storable(value, false)) return 0;
  if (strchr(key, '=') || key[0] == '[') return 0;
  std::string text;
  struct stat st;
  const Load load = loadFile(path, &text, &st);
  if (load == Load::kFailed) return 0;
  const Place at = scan(text, section, key);
  if (at.key) {
    if (text.compare(at.valueBegin, at.valueEnd - at.valueBegin, value) == 0) return 1;
    text.replace(at.valueBegin, at.valueEnd - at.valueBegin, value);
  } else if (at.section) {
    std::string line = (at.insertAt > 0 && text[at.insertAt - 1] != '\n') ? "\n" : "";
    line.append(key).append("=").append(value).append("\n");
    text.insert(at.insertAt, line);
  } else {
    text.append("\n[").append(section).append("]\n").append(key).append("=").append(value).append("\n");
  }
  if (text.size() > kMaxFileBytes) return 0;
  return replaceFile(path, text, load == Load::kOk ? &st : nullptr) ? 1 : 0;
}

int NPC_F_CONFIGMG_SetInt(const char* section, const char* key, int value, const char* path) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return NPC_F_CONFIGMG_SetString(section, key, text, path);
}

int NPC_F_CONFIGMG_SetDouble(const char* section, const char* key, double value, const char* path) {
  char text[32];
  snprintf(text, sizeof text, "%.17g", value);
  return NPC_F_CONFIGMG_SetString(section, key, text, path);
}
