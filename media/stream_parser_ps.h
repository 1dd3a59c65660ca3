// PSStream: MPEG-2 program streams. A pack (00 00 01 BA) is walked code by code up to its first
// audio (00 00 01 C0) or video (00 00 01 E0) PES packet, whose payload makes the record; a video
// PES packet without a pack in front (00 00 01 E0) makes one too. A system header or stream map
// in the pack makes its video a key frame. Frames split into PES packets of 65,532 bytes are
// put back together in a reassembly buffer of the parser's own.
#ifndef KORVEN_MEDIA_STREAM_PARSER_PS_H
#define KORVEN_MEDIA_STREAM_PARSER_PS_H

#include <memory>

#include "media/stream_parser.h"

// The reassembly buffer's size.
constexpr int64_t NPC_D_STREAM_PS_REASM_SIZE = 614400;

class PSStream : public StreamParser {
 public:
  explicit PSStream(unsigned char* workBuf);

  int CheckSign(const unsigned& sign) override;
  int ParseOneFrame() override;
  int CheckIfFrameValid() override;
  // As the base, and a frame being put back together is given up.
  int Reset(int flag) override;

  // The stream's video codec once the first video payload settled it: 0 not yet, 1 MPEG-4,
  // 4 H.264.
  int GetCodec() const { return m_iCodec; }

 protected:
  std::unique_ptr<unsigned char[]> m_pReasm;  // frames put back together are handed out from here

 private:
  void InspectVideo(STREAM_FRAME_INFO* f);
  void ReadKeyFrame(STREAM_FRAME_INFO* f);
  void SettleCodec(const unsigned char* p, uint64_t n);
  void Reassemble(STREAM_FRAME_INFO* f);

  int m_iCodec = 0;
  // The record under construction: did a pack start it, did the pack hold a system header or
  // stream map, where its PES packet begins (from the frame start) and the packet's length field.
  bool m_bPack = false;
  bool m_bKeyPack = false;
  int64_t m_qwPesAt = 0;
  uint32_t m_dwPesLen = 0;
  // A frame being put back together: its bytes so far, and the first part's size and rate.
  bool m_bReassembling = false;
  int64_t m_qwReasmLen = 0;
  uint32_t m_dwReasmWidth = 0;
  uint32_t m_dwReasmHeight = 0;
  uint32_t m_dwReasmRate = 0;
};

#endif
