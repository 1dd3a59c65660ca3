// Fuzz target for the PSStream parser with fuzzer-chosen splits (see stream_parser_target.h).
// Frames put back together lie in the parser's reassembly buffer.
#include "fuzz/stream_parser_target.h"
#include "media/stream_parser_ps.h"

class PsProbe : public PSStream {
 public:
  using PSStream::PSStream;
  bool Holds(const unsigned char* p, uint64_t n) const {
    return korven_fuzz::inside(p, n, m_pReasm.get(), static_cast<uint64_t>(NPC_D_STREAM_PS_REASM_SIZE));
  }
};

bool ownBuffer(const PsProbe& parser, const unsigned char* p, uint64_t n) { return parser.Holds(p, n); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korven_fuzz::FuzzStreamParser<PsProbe>(data, size);
}
