// Fuzz target for the RwStream parser on an elementary stream (its raw mode) with fuzzer-chosen
// splits (see stream_parser_target.h).
#include "fuzz/stream_parser_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korven_fuzz::FuzzStreamParser<RwStream>(data, size);
}
