// Fuzz target for the ShStream parser (and the RwStream inside it) with fuzzer-chosen splits
// (see stream_parser_target.h). Audio frames may point into the ShStream's scanning buffer.
#include "fuzz/stream_parser_target.h"

class ShProbe : public ShStream {
 public:
  using ShStream::ShStream;
  bool Holds(const unsigned char* p, uint64_t n) const {
    return korven_fuzz::inside(p, n, pScanBuf.get(), static_cast<uint64_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  }
};

bool ownBuffer(const ShProbe& parser, const unsigned char* p, uint64_t n) { return parser.Holds(p, n); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korven_fuzz::FuzzStreamParser<ShProbe>(data, size);
}
