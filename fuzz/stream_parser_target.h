// The body shared by the stream-parser fuzz targets. The input chooses how the rest is cut into
// pieces: byte 0 is the mode (bits 0-3: the largest piece is 2^n bytes; bit 4: fetch with
// GetNextKeyFrame; bit 5: now and then a Reset between pieces), bytes 1-4 seed the piece sizes.
// Each piece lives in a buffer of exactly its size, freed after its frames were fetched, and the
// working buffer has exactly the documented size, so that any read outside them is caught. Every
// frame handed out must lie wholly inside the current piece, the working buffer or (for a parser
// with a buffer of its own, told by an ownBuffer overload found by argument lookup) that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/stream_parser.h"
#include "media/stream_parser_formats.h"
#include "media/stream_parser_rw.h"

namespace korven_fuzz {

inline bool inside(const unsigned char* p, uint64_t n, const unsigned char* base, uint64_t size) {
  return p >= base && p <= base + size && n <= static_cast<uint64_t>(base + size - p);
}

// Does the parser's own buffer hold these bytes? Most parsers have none.
inline bool ownBuffer(const StreamParser&, const unsigned char*, uint64_t) { return false; }

// The split shared by the stream-parser targets: reads the mode and seed bytes, then calls
// piece(mode, state, bytes, n) for each piece in a buffer of exactly its size, freed afterwards.
// Returns false when the input is too short or too long to use.
template <typename Fn>
bool ForEachPiece(const uint8_t* data, size_t size, Fn&& piece) {
  if (size < 5 || size > (1u << 21)) return false;
  const uint8_t mode = data[0];
  uint32_t state = 0;
  memcpy(&state, data + 1, 4);
  state |= 1;
  data += 5;
  size -= 5;
  const size_t maxPiece = size_t{1} << (mode & 15);
  for (size_t off = 0; off < size;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    size_t n = 1 + state % maxPiece;
    if (n > size - off) n = size - off;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[n]);
    memcpy(bytes.get(), data + off, n);
    piece(mode, state, bytes.get(), n);
    off += n;
  }
  return true;
}

template <typename Parser>
int FuzzStreamParser(const uint8_t* data, size_t size) {
  static unsigned char* const work = new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)];
  Parser parser(work);
  volatile unsigned sink = 0;
  ForEachPiece(data, size, [&](uint8_t mode, uint32_t state, unsigned char* piece, size_t n) {
    if (parser.ParseData(piece, static_cast<int>(n)) != 0) abort();
    while (STREAM_FRAME_INFO* f = (mode & 16) ? parser.GetNextKeyFrame() : parser.GetNextFrame()) {
      if (f->iType < 1 || f->iType > 3) abort();
      if (f->qwPayloadLen == 0) continue;
      const bool ok = inside(f->pPayload, f->qwPayloadLen, piece, n) ||
                      inside(f->pPayload, f->qwPayloadLen, work, static_cast<uint64_t>(NPC_D_STREAM_WORK_BUF_SIZE)) ||
                      ownBuffer(parser, f->pPayload, f->qwPayloadLen);
      if (!ok || !f->pFrameStart) abort();
      sink = sink + f->pPayload[0] + f->pPayload[f->qwPayloadLen - 1] + f->pFrameStart[0];
    }
    if ((mode & 32) && (state & 7) == 0) parser.Reset(static_cast<int>(state >> 8) % 3);
  });
  return 0;
}

}  // namespace korven_fuzz
