// ASFStream: the data packets of an ASF file (without error-correction data). The base feeding
// algorithm finds the packets (length-type flags 0x10 or 0x11, property flags 0x5D) of the
// packet size the parser is built with; their payloads are collected in a buffer of the
// parser's own, the video stream's as they are and every other stream's behind an audio frame
// head of the 00 00 01 Fx family, and fed to an inner NewStream, whose frames are handed out.
#ifndef KORVEN_MEDIA_STREAM_PARSER_ASF_H
#define KORVEN_MEDIA_STREAM_PARSER_ASF_H

#include <memory>

#include "media/stream_parser.h"
#include "media/stream_parser_formats.h"

// Size of the buffer the payloads are collected in.
constexpr int64_t NPC_D_STREAM_ASF_COLLECT_SIZE = 262144;

class ASFStream : public StreamParser {
 public:
  // workBuf is the working buffer of the packet search; the inner NewStream gets one of the
  // ASFStream's own.
  ASFStream(unsigned char* workBuf, uint32_t packetSize, int videoStream);
  ~ASFStream() override;

  int CheckSign(const unsigned& sign) override;
  int ParseOneFrame() override;
  int CheckIfFrameValid() override;
  // As the base; a packet of the last piece still waiting to be collected is dropped with it.
  int ParseData(unsigned char* data, int len) override;
  // Collects the payloads of the packets found (as many as the collecting buffer takes at a time)
  // and hands out the inner NewStream's frames.
  STREAM_FRAME_INFO* GetNextFrame() override;
  STREAM_FRAME_INFO* GetNextKeyFrame() override { return nullptr; }
  int Reset(int flag) override;

 protected:
  // The inner NewStream's working buffer and the collected payloads: its frames lie in them.
  std::unique_ptr<unsigned char[]> m_pInnerBuf;
  std::unique_ptr<unsigned char[]> m_pCollect;

 private:
  // Appends a packet's payloads to the collected bytes; false when they would not fit (nothing
  // is appended then). A packet whose lengths do not fit it is passed over (true).
  bool Collect(const STREAM_FRAME_INFO* packet);
  void Append(int stream, const unsigned char* p, uint32_t n);

  const uint32_t m_dwPacketSize;
  const int m_iVideoStream;
  int64_t m_qwCollected = 0;
  NewStream m_tInner;
  STREAM_FRAME_INFO* m_pPending = nullptr;  // a packet taken from the queue that did not fit yet
};

#endif
