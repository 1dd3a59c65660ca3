// Fuzz target for the record-file container parser. The input is container bytes as a download
// hands them over. They go through the cutter directly (fed in chunks, cut after each chunk until
// it needs more), where every frame is checked against the record it came from, and, for half of
// the inputs, through a whole parser with its worker thread, delivering to a callback or to the
// queue. Nothing may read out of bounds, hang, or buffer more than it was given.
//
// Input: byte 0 picks the scenario (bits 0-5: chunk size 1..64, bit 6 also run the threaded
// parser, bit 7 there without a frame callback, pulling from the queue); the rest is the container.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/vuru.h"
#include "media/vuru_cut.h"
#include "runtime/log.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void checkFrame(const NPC_S_VURU_MFRAME* f) {
  check(f->iDataLen >= 0 && f->iDataLen <= static_cast<int32_t>(NPC_D_VURU_MAX_PAYLOAD) + 4);
  check(f->pData[f->iDataLen] == 0);
  check(f->iAudioFlag == 0 || f->iAudioFlag == 1);
  if (f->iAudioFlag) {
    check(f->iFrameKind == 0);
  } else {
    check(f->iFrameKind == NPC_VURU_FrameKind(f->tVideoDesc.dwCodecId, f->pData, f->iDataLen));
  }
}

void runCutter(const uint8_t* data, size_t size, size_t chunk) {
  NPC_S_VURU_CUTTER c;
  uint64_t given = 0;
  bool done = false;
  for (size_t off = 0; off < size && !done; off += chunk) {
    const size_t n = size - off < chunk ? size - off : chunk;
    check(NPC_VURU_CUT_Input(&c, data + off, static_cast<int64_t>(n)) == NPC_D_VURU_OK);
    given += n;
    for (;;) {
      const uint64_t fillBefore = c.qwFill;
      int code = 0;
      const int r = NPC_VURU_CUT_Step(&c, &code);
      check(c.qwFill <= given);
      if (r == NPC_D_VURU_CUT_NEED_MORE) {
        check(c.qwFill == fillBefore);
        break;
      }
      if (r == NPC_D_VURU_CUT_HEAD) {
        check(c.tHead.dwMediaOffset >= NPC_D_VURU_HEAD_LEN && c.tHead.dwMediaOffset <= c.tHead.dwFileSize);
        check(c.dwIndexLen == c.tHead.dwMediaOffset - NPC_D_VURU_HEAD_LEN && c.pIndex[c.dwIndexLen] == 0);
        check(fillBefore - c.qwFill == c.tHead.dwMediaOffset);
        continue;
      }
      if (r == NPC_D_VURU_CUT_FRAME) {
        const NPC_S_VURU_MFRAME* f = NPC_VURU_CUT_Frame(&c);
        checkFrame(f);
        // The record taken is its head, its description and its payload (the frame less any prefix).
        const uint64_t taken = fillBefore - c.qwFill;
        check(taken >= NPC_D_VURU_PLAIN_HEAD_LEN && taken <= NPC_D_VURU_VIDEO_HEAD_LEN + NPC_D_VURU_MAX_PAYLOAD);
        check(static_cast<uint64_t>(f->iDataLen) <= taken - NPC_D_VURU_PLAIN_HEAD_LEN + 4);
        continue;
      }
      check(r == NPC_D_VURU_CUT_END || (r == NPC_D_VURU_CUT_FAIL && (code == 2 || code == 4)));
      done = true;
      break;
    }
  }
  NPC_VURU_CUT_Reset(&c);
}

void onFrame(void*, void*, NPC_S_VURU_MFRAME* f) { checkFrame(f); }

void runParser(const uint8_t* data, size_t size, size_t chunk, bool queue) {
  void* p = NPC_VURU_Parse_open(nullptr, nullptr, nullptr);
  check(p != nullptr);
  check(NPC_VURU_Parse_start(p, 0, queue ? nullptr : &onFrame, nullptr) == 0);
  for (size_t off = 0; off < size; off += chunk) {
    const size_t n = size - off < chunk ? size - off : chunk;
    check(NPC_VURU_Parse_input(p, data + off, static_cast<int>(n)) == 0);
    if (queue) {
      while (NPC_S_VURU_MFRAME* f = NPC_VURU_Parse_GetMFrameData(p)) {
        checkFrame(f);
        NPC_VURU_Parse_ReleaseMFrameData(&f);
      }
    }
  }
  check(NPC_VURU_Parse_close(p) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (NPC_F_LOG_SR_SetIfShowLog(0), NPC_F_LOG_SR_SetIfWriteLogToFile(0), true);
  (void)quiet;
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  const size_t chunk = static_cast<size_t>(mode & 0x3F) + 1;
  runCutter(data + 1, size - 1, chunk);
  if (mode & 0x40) runParser(data + 1, size - 1, chunk, (mode & 0x80) != 0);
  return 0;
}
