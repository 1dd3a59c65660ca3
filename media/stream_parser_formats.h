// The stream formats that run on the base feeding algorithm as it stands: StdStream (frames
// opening with the bytes 44 48 41 56), NewStream (the 00 00 01 Fx family), OldStream (00 00 01 F0
// audio and 44 48 50 54 MPEG-4 video) and the TSStream placeholder, which yields nothing.
//
// Each is constructed with the working buffer it borrows (see media/stream_parser.h).
#ifndef KORVEN_MEDIA_STREAM_PARSER_FORMATS_H
#define KORVEN_MEDIA_STREAM_PARSER_FORMATS_H

#include "media/stream_parser.h"

// Frames of a 24-byte header behind 44 48 41 56 (kind, sequence number, frame length, packed
// time, extension length, checksum), an extension, the payload and an 8-byte tail.
class StdStream : public StreamParser {
 public:
  explicit StdStream(unsigned char* workBuf) : StreamParser(workBuf) {}
  int CheckSign(const unsigned& sign) override;
  int ParseOneFrame() override;
  int CheckIfFrameValid() override;

 private:
  // The encode type of the last key frame, which the predicted frames after it carry.
  int32_t m_iKeyEncodeType = 0;
};

// Start codes 00 00 01 F0 (audio), F1 (data), FB, FD, FE (key frames) and FA, FC (predicted).
class NewStream : public StreamParser {
 public:
  explicit NewStream(unsigned char* workBuf) : StreamParser(workBuf) {}
  int CheckSign(const unsigned& sign) override;
  int ParseOneFrame() override;
  int CheckIfFrameValid() override;
};

// 00 00 01 F0 audio as in NewStream, and 44 48 50 54 MPEG-4 video whose payload tells a key
// frame (00 00 01 00, with the codes read up to the first picture) from a predicted one
// (00 00 01 B6).
class OldStream : public StreamParser {
 public:
  explicit OldStream(unsigned char* workBuf) : StreamParser(workBuf) {}
  int CheckSign(const unsigned& sign) override;
  int ParseOneFrame() override;
  int CheckIfFrameValid() override;

 private:
  void InspectVideoPayload(STREAM_FRAME_INFO* info);
};

// A transport-stream placeholder: no signature, so every byte fed is passed over.
class TSStream : public StreamParser {
 public:
  explicit TSStream(unsigned char* workBuf) : StreamParser(workBuf) {}
  int CheckSign(const unsigned&) override { return 0; }
};

#endif
