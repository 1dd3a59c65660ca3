// Fuzz target for Mpeg4_Analyse: any bytes, in a buffer of exactly their size; a success gives a
// size within the 13-bit fields of a layer header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/stream_parser_mpeg4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size ? size : 1]);
  if (size) memcpy(buf.get(), data, size);
  int w = -1, h = -1, extra = -1;
  const int r = Mpeg4_Analyse(size ? buf.get() : nullptr, static_cast<int>(size), &w, &h, &extra);
  if (r == 0 && (w <= 0 || w >= 8192 || h <= 0 || h >= 8192 || extra <= 0 || extra > 65535)) abort();
  if (r != 0 && r != -1) abort();
  return 0;
}
