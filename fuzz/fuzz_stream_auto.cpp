// Fuzz target for AutoStreamParser::InputData with fuzzer-chosen splits: byte 0 is the mode (bits
// 0-3: the largest piece is 2^n bytes; bit 4: fetch with GetNextKeyFrame; bit 5: now and then a
// Reset or SetStreamType between pieces), bytes 1-4 seed the piece sizes. Each piece lives in a
// buffer of exactly its size, freed after its frames were fetched; the first and last byte of
// every payload handed out are read, so that a frame pointing outside live memory is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/stream_parser_auto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 21)) return 0;
  const uint8_t mode = data[0];
  uint32_t state = 0;
  memcpy(&state, data + 1, 4);
  state |= 1;
  data += 5;
  size -= 5;
  const size_t maxPiece = size_t{1} << (mode & 15);
  AutoStreamParser parser(0, 0);
  volatile unsigned sink = 0;
  for (size_t off = 0; off < size;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    size_t n = 1 + state % maxPiece;
    if (n > size - off) n = size - off;
    std::unique_ptr<unsigned char[]> piece(new unsigned char[n]);
    memcpy(piece.get(), data + off, n);
    const int r = parser.InputData(piece.get(), n);
    if (r != 0 && r != -1) abort();
    while (STREAM_FRAME_INFO* f = (mode & 16) ? parser.GetNextKeyFrame() : parser.GetNextFrame()) {
      if (f->iType < 1 || f->iType > 3) abort();
      if (f->qwPayloadLen == 0) continue;
      if (!f->pPayload) abort();
      sink = sink + f->pPayload[0] + f->pPayload[f->qwPayloadLen - 1];
    }
    if ((mode & 32) && (state & 15) == 0) {
      switch ((state >> 8) % 4) {
        case 0: parser.Reset(static_cast<int>(state >> 12) % 3, static_cast<int>(state >> 16) % 10); break;
        case 1: parser.SetStreamType(static_cast<int>(state >> 12) % 10); break;
        default: break;
      }
    }
    off += n;
  }
  return 0;
}
