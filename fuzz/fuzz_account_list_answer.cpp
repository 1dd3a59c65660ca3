// Fuzz target for the fixed list answers of the account requests (0x3020e's {node id, device
// id} entries, the PTZ name list, the system messages, the accepter and thumbnail lists and
// other count-and-entries answers):
// the first byte picks the answer's shape (head size, count offset, entry size), the rest is
// the answer. Checked property: an accepted count is not negative and its entries lie inside the answer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/mona_requests.h"

namespace {
struct Shape {
  int head, countOffset, entry;
};
const Shape kShapes[] = {{12, 8, 36}, {40, 36, 36}, {40, 36, 692}, {296, 292, 40}, {8, 4, 268}, {4, 0, 1},
                       {40, 36, 160}, {40, 36, 164}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const Shape& s = kShapes[data[0] % (sizeof kShapes / sizeof kShapes[0])];
  const std::vector<uint8_t> answer(data + 1, data + size);
  int count = -1;
  const uint8_t* entries = nullptr;
  if (NPC_F_MPI_MON_CLT_PR_ReadListAnswer(answer.data(), static_cast<int>(answer.size()), s.head, s.countOffset,
                                          s.entry, &count, &entries)) {
    if (count < 0 || entries != answer.data() + s.head) abort();
    if (static_cast<uint64_t>(s.head) + static_cast<uint64_t>(count) * static_cast<uint64_t>(s.entry) > answer.size())
      abort();
    // Touch every accepted byte, so that a wrong bound shows up under the sanitizer.
    volatile uint8_t sum = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(count) * s.entry; ++i) sum = static_cast<uint8_t>(sum + entries[i]);
  }
  return 0;
}
