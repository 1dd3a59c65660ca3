// Fuzz target for the reassembly of download records across fetch answers: the first byte sets
// the size of the pieces the rest is fed in (as successive answers' data). Every frame handed on
// must lie inside what was fed, the buffer must never hold more than one partial record and one
// piece, and a refused record length must leave nothing held.
#include <cstdint>
#include <cstdlib>

#include "camera/nspb_wire.h"

namespace {
void check(bool ok) {
  if (!ok) abort();
}

int onFrame(void* user, const NPC_S_MON_MEDIA_FRAME_HEAD* head, const uint8_t* data, int len) {
  check(head != nullptr && data != nullptr && len > 0 && len <= NPC_D_VPI_NSPB_DOWN_RECORD_MAX_LEN);
  volatile uint8_t sink = data[0] ^ data[len - 1];
  (void)sink;
  ++*static_cast<int*>(user);
  return 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const size_t piece = static_cast<size_t>(data[0]) * 37 + 1;
  NPC_S_VPI_NSPB_DOWN_REASM r;
  int total = 0;
  for (size_t off = 1; off < size; off += piece) {
    const size_t n = off + piece <= size ? piece : size - off;
    int frames = 0;
    const int ret = NPC_F_VPI_NSPB_FeedDownData(&r, data + off, static_cast<int>(n), &onFrame, &total, &frames);
    check(ret == NPC_D_VPI_NSPB_FEED_OK || ret == NPC_D_VPI_NSPB_FEED_BAD_RECORD);
    if (ret == NPC_D_VPI_NSPB_FEED_BAD_RECORD) {
      check(r.vBuf.empty() && r.iPercent == 0);
      continue;
    }
    check(r.iStart <= r.vBuf.size());
    check(r.vBuf.size() - r.iStart < static_cast<size_t>(NPC_D_VPI_NSPB_DOWN_RECORD_MAX_LEN) + piece);
  }
  return 0;
}
