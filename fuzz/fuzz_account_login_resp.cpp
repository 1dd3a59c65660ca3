// Fuzz target for the account server's sign-in answer (tagged head, node count, device list
// entries): a count that the answer cannot hold and every text and array are refused or cut
// before use.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/mon_account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::vector<uint8_t> copy(data, data + size);
  NPC_S_MPI_MON_LOGIN_RESP_HEAD head;
  std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> entries;
  if (NPC_F_MPI_MON_CLT_PR_ParseLoginResp(copy.data(), static_cast<int>(copy.size()), &head, &entries)) {
    if (head.iDevNodeNum < 0 || entries.size() != static_cast<size_t>(head.iDevNodeNum)) abort();
    if (head.iPopNum < 0 || head.iPopNum > 64) abort();
    for (const auto& e : entries)
      if (e.iDevPopNum < 0 || e.iDevPopNum > 64 || e.sNodeName[127] != 0 || e.sConnParam[255] != 0) abort();
  }
  return 0;
}
