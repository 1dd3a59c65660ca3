// Fuzz target for key files. The input is "<section>\t<key>\t<value>\n<file text>": the file
// text is written to a scratch file, read with the getters, and then the value is set. Checked
// properties: reads never fail to terminate their buffers; a set that succeeds reads back
// exactly, and a refused one leaves the file's bytes as they were.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/configmg.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

// A scratch file in memory-backed storage where there is one, so that the many writes stay
// cheap.
const std::string& scratchPath() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/korven_fuzz_keys_" + std::to_string(getpid()) + ".ini";
  }();
  return path;
}

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

void spill(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  require(f != nullptr);
  require(fwrite(text.data(), 1, text.size(), f) == text.size());
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string head = input.substr(0, nl);
  const std::string file = nl == std::string::npos ? "" : input.substr(nl + 1);
  const size_t t1 = head.find('\t');
  const size_t t2 = t1 == std::string::npos ? t1 : head.find('\t', t1 + 1);
  if (t2 == std::string::npos) return 0;
  // The texts end at a NUL as C texts do.
  const std::string section = head.substr(0, t1).c_str();
  const std::string key = head.substr(t1 + 1, t2 - t1 - 1).c_str();
  const std::string value = head.substr(t2 + 1).c_str();

  const std::string& path = scratchPath();
  spill(path, file);
  char small[4];
  memset(small, 0x7E, sizeof small);
  NPC_F_CONFIGMG_GetString(section.c_str(), key.c_str(), "default", small, 3, path.c_str());
  require(memchr(small, '\0', 3) != nullptr && small[3] == 0x7E);
  (void)NPC_F_CONFIGMG_GetInt(section.c_str(), key.c_str(), 1, path.c_str());
  (void)NPC_F_CONFIGMG_GetDouble(section.c_str(), key.c_str(), 1.5, path.c_str());

  if (NPC_F_CONFIGMG_SetString(section.c_str(), key.c_str(), value.c_str(), path.c_str())) {
    std::string back(value.size() + 2, '\0');
    require(NPC_F_CONFIGMG_GetString(section.c_str(), key.c_str(), "", &back[0], static_cast<int>(back.size()),
                                     path.c_str()) == 1);
    require(strcmp(back.c_str(), value.c_str()) == 0);
  } else {
    require(slurp(path) == file);
  }
  unlink(path.c_str());
  return 0;
}
