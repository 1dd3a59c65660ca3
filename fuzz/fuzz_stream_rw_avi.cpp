// Fuzz target for the RwStream parser in its AVI mode (with a template as an AVI header gives
// one) with fuzzer-chosen splits (see stream_parser_target.h).
#include "fuzz/stream_parser_target.h"

namespace {

STREAM_FRAME_INFO AviTemplate() {
  STREAM_FRAME_INFO t{};
  t.dwWidth = 640;
  t.dwHeight = 360;
  t.dwFrameRate = 50;
  t.dwBitsPerSample = 8;
  t.dwSamplesPerSec = 8000;
  return t;
}

class RwAviStream : public RwStream {
 public:
  explicit RwAviStream(unsigned char* work) : RwStream(work, MPEGTYPE_AVI, &kTemplate) {}

 private:
  static const STREAM_FRAME_INFO kTemplate;
};
const STREAM_FRAME_INFO RwAviStream::kTemplate = AviTemplate();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korven_fuzz::FuzzStreamParser<RwAviStream>(data, size);
}
