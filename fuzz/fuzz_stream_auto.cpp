// Fuzz target for AutoStreamParser::InputData with fuzzer-chosen splits (the split of
// stream_parser_target.h; bit 5 of the mode also calls Reset or SetStreamType now and then). The
// first and last byte of every payload handed out are read, so that a frame pointing outside live
// memory is caught.
#include "fuzz/stream_parser_target.h"
#include "media/stream_parser_auto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AutoStreamParser parser(0, 0);
  volatile unsigned sink = 0;
  korven_fuzz::ForEachPiece(data, size, [&](uint8_t mode, uint32_t state, unsigned char* piece, size_t n) {
    const int r = parser.InputData(piece, n);
    if (r != 0 && r != -1) abort();
    while (STREAM_FRAME_INFO* f = (mode & 16) ? parser.GetNextKeyFrame() : parser.GetNextFrame()) {
      if (f->iType < 1 || f->iType > 3) abort();
      if (f->qwPayloadLen == 0) continue;
      if (!f->pPayload) abort();
      sink = sink + f->pPayload[0] + f->pPayload[f->qwPayloadLen - 1];
    }
    if ((mode & 32) && (state & 15) == 0) {
      if ((state >> 8) % 4 == 0) parser.Reset(static_cast<int>(state >> 12) % 3, static_cast<int>(state >> 16) % 10);
      if ((state >> 8) % 4 == 1) parser.SetStreamType(static_cast<int>(state >> 12) % 10);
    }
  });
  return 0;
}
