// Fuzz target for the account server's device list answer (tagged node count and entries).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/mon_account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::vector<uint8_t> copy(data, data + size);
  std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> entries;
  if (NPC_F_MPI_MON_CLT_PR_ParseDevListResp(copy.data(), static_cast<int>(copy.size()), &entries)) {
    for (const auto& e : entries)
      if (e.iDevPopNum < 0 || e.iDevPopNum > 64 || e.sDevId[31] != 0) abort();
  }
  return 0;
}
