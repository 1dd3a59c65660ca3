// Fuzz target for the NewStream parser with fuzzer-chosen splits (see stream_parser_target.h).
#include "fuzz/stream_parser_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korven_fuzz::FuzzStreamParser<NewStream>(data, size);
}
