// Fuzz target for the preconnect service's two list parsers (device list and removal list), which
// read JSON text the application hands in. Checked properties: a refused text gives no devices;
// every accepted device has a non-empty uid and all three texts are terminated inside their
// 32-byte fields; every removal uid is non-empty and at most 31 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/preconnect.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

bool terminated(const char (&field)[32]) { return memchr(field, '\0', sizeof field) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // a NUL inside ends the text
  std::vector<NPC_S_MPI_MON_PC_DEV_ITEM> devs;
  if (NPC_F_MPI_MON_PC_PR_ParseDevList(text.c_str(), &devs)) {
    for (const NPC_S_MPI_MON_PC_DEV_ITEM& d : devs) {
      require(terminated(d.sUid) && terminated(d.sUser) && terminated(d.sPasswd));
      require(d.sUid[0] != '\0');
    }
  } else {
    require(devs.empty());
  }
  std::vector<std::string> uids;
  if (NPC_F_MPI_MON_PC_PR_ParseUidList(text.c_str(), &uids)) {
    for (const std::string& u : uids) require(!u.empty() && u.size() <= 31);
  } else {
    require(uids.empty());
  }
  return 0;
}
