// Fuzz target for the ASFStream parser with fuzzer-chosen splits (see stream_parser_target.h): the
// input's first 3 bytes give the packet size (16 bits) and the video stream number. Its frames lie
// in the collected payloads or the inner parser's working buffer.
#include "fuzz/stream_parser_target.h"
#include "media/stream_parser_asf.h"

namespace {
uint32_t gPacketSize = 0;
int gVideoStream = 0;
}  // namespace

class AsfProbe : public ASFStream {
 public:
  explicit AsfProbe(unsigned char* work) : ASFStream(work, gPacketSize, gVideoStream) {}
  bool Holds(const unsigned char* p, uint64_t n) const {
    return korven_fuzz::inside(p, n, m_pCollect.get(), static_cast<uint64_t>(NPC_D_STREAM_ASF_COLLECT_SIZE)) ||
           korven_fuzz::inside(p, n, m_pInnerBuf.get(), static_cast<uint64_t>(NPC_D_STREAM_WORK_BUF_SIZE));
  }
};

bool ownBuffer(const AsfProbe& parser, const unsigned char* p, uint64_t n) { return parser.Holds(p, n); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  gPacketSize = static_cast<uint32_t>(data[0] | data[1] << 8);
  gVideoStream = data[2] & 0x7F;
  return korven_fuzz::FuzzStreamParser<AsfProbe>(data + 3, size - 3);
}
