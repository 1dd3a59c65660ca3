// Fuzz target for the direct camera's recording search answer: the count and the 172-byte
// records behind it are checked against the answer's length, and every record the check admits
// is read into the caller's record (its name NUL-terminated).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "camera/nspb_wire.h"

namespace {
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 22) return 0;
  const int len = static_cast<int>(size);
  int count = -1;
  const int bad = NPC_F_VPI_NSPB_CheckSearchAnswer(data, len, &count);
  if (bad) {
    check(bad == 9 || bad == 19);
    return 0;
  }
  check(count >= 0 && NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET + static_cast<int64_t>(count) * NPC_D_VPI_NSPB_SEARCH_RECORD_LEN <=
                          len);
  for (int i = 0; i < count; ++i) {
    NPC_S_MPI_MON_REC_FILE r = NPC_F_VPI_NSPB_ReadRecFile(
        data + NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET + static_cast<size_t>(i) * NPC_D_VPI_NSPB_SEARCH_RECORD_LEN);
    check(memchr(r.sFileName, 0, sizeof r.sFileName) != nullptr && r.iReserve == 0);
  }
  return 0;
}
