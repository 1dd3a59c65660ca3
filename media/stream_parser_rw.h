// The two MPEG-4 parsers that cut frames by start codes rather than by lengths:
//
// RwStream: an MPEG-4 Part 2 elementary stream with the audio (00 00 01 F0) and data
// (00 00 01 F1) frames of the 00 00 01 Fx family, or the chunks of an AVI file ("01wb" audio).
// A frame runs from its code to the next code; a picture with a sequence, object or layer header
// within 60 bytes in front of it is a key frame that begins at the earliest of those headers.
//
// ShStream: blocks of 00 00 01 F2 (video, 1024 payload bytes each) and 00 00 01 F0 (audio),
// found by the base feeding algorithm; the video blocks' payloads are fed to an inner RwStream,
// which cuts the pictures.
#ifndef KORVEN_MEDIA_STREAM_PARSER_RW_H
#define KORVEN_MEDIA_STREAM_PARSER_RW_H

#include <memory>

#include "media/stream_parser.h"

// The mode of an RwStream.
enum MPEGTYPE : int {
  MPEGTYPE_RAW = 0,  // an elementary stream fed by the caller
  MPEGTYPE_SH = 1,   // the inner parser of an ShStream
  MPEGTYPE_AVI = 2,  // the chunks of an AVI file
};

// Frames are handed out as by every parser (see media/stream_parser.h). In the raw and AVI modes
// the input is scanned in place: a frame that lies inside one piece points into it, and only the
// frame still open at the end of a piece is carried in the working buffer. In the inner mode
// every payload fed is appended to the working buffer and the frames point there; the frames
// queued stay until they are fetched or the next ReSet(1), so that an ShStream can feed many
// blocks before its caller fetches.
//
// The last frame of a stream is handed out only when a code behind it closes it.
class RwStream : public StreamParser {
 public:
  // tmpl (copied when given) seeds key frames: in the inner mode GetShFrameInfo replaces it; in
  // the AVI mode it gives the width, height and frame rate of key frames and the bits per sample
  // and samples per second of audio.
  explicit RwStream(unsigned char* workBuf, MPEGTYPE type = MPEGTYPE_RAW, const STREAM_FRAME_INFO* tmpl = nullptr);

  int CheckSign(const unsigned&) override { return 1; }
  int ParseData(unsigned char* data, int len) override;
  int Reset(int flag) override;

  // 1 keeps the open frame and moves it to the start of the working buffer, dropping the frames
  // still queued; 0 drops the open frame and the carried bytes (queued frames stay).
  void ReSet(int flag);
  // Queues a copy of a finished record (an ShStream's audio frame).
  void AddFrameInfo(const STREAM_FRAME_INFO* info);
  // Stores the template that the next key frame takes its time, size and frame rate from.
  void GetShFrameInfo(const STREAM_FRAME_INFO* info);

  MPEGTYPE GetMpegType() const { return m_eType; }

 protected:
  // Fills the record of a frame that a code just closed, from its bytes (start, len), and says
  // whether it is handed out: 1 queue it, 0 drop it (fields that lie beyond its bytes, or audio
  // too short to be a chunk).
  int CheckIfIFrame(STREAM_FRAME_INFO* info, unsigned char* start, int64_t len);

 private:
  // A record's code, as the scan found it.
  enum Code { kPicture, kAudio, kData, kAviAudio };

  void ScanPiece(unsigned char* in, int64_t n);
  void ScanInPlace(int64_t from);
  unsigned char ByteAt(int64_t pos) const { return pos < 0 ? m_pCarryEnd[pos] : m_pIn[pos]; }
  bool HeaderAt(int64_t pos) const;
  // A code at position pos (relative to the piece; negative in the carried bytes).
  void OnCode(int64_t pos, Code code);
  // Closes the open record so that it ends right before pos.
  void CloseOpen(int64_t pos);
  void DropOpen();
  // After a piece: carries the open record (or, with none, the last bytes scanned).
  void CarryInPlace();
  void CarryAppended();
  void KeepLookback();
  // Where `len` carried bytes can go without touching a queued frame's bytes; -1 when nowhere.
  int64_t PlaceFor(int64_t len) const;
  void DropQueued();
  void NoteQueued(const unsigned char* p, int64_t len);
  void ReadKeyFrame(STREAM_FRAME_INFO* info, unsigned char* start, int64_t len);

  const MPEGTYPE m_eType;
  STREAM_FRAME_INFO m_tTemplate{};

  // The carried bytes: the open record from its first byte, or (with none open) the last bytes
  // scanned, which a key frame's headers or an AVI tag in front of the next code may lie in.
  int64_t m_qwCarryOff = 0;
  int64_t m_qwCarryLen = 0;
  int m_iPending = 0;  // the carried bytes' last ones that may still begin a code (0..3)

  // The open record (m_pCurFrame): offsets from its first byte.
  Code m_eOpenCode = kPicture;
  int64_t m_qwOpenCodeOff = 0;  // its code
  int64_t m_qwOpenPayOff = 0;   // a video record's payload: the key frame's first header or the picture
  int64_t m_qwOpenPos = 0;      // during a scan: where it begins, relative to the piece

  // Buffer bytes that queued records point into: [m_qwQueuedLo, m_qwQueuedHi).
  int64_t m_qwQueuedLo = 0;
  int64_t m_qwQueuedHi = 0;

  // The piece being scanned.
  unsigned char* m_pIn = nullptr;
  int64_t m_qwIn = 0;
  unsigned char* m_pCarryEnd = nullptr;  // the byte after the carried ones: position 0
  int64_t m_qwAppended = 0;              // bytes of the piece that also lie behind the carried ones
};

// The scanning buffer ShStream runs the base algorithm over (held before the base is built).
struct ShStreamScanBuffer {
  std::unique_ptr<unsigned char[]> pScanBuf{new unsigned char[static_cast<size_t>(NPC_D_STREAM_WORK_BUF_SIZE)]};
};

class ShStream : protected ShStreamScanBuffer, public StreamParser {
 public:
  // workBuf goes to the inner RwStream; the blocks are found in a buffer of the ShStream's own.
  explicit ShStream(unsigned char* workBuf);

  int CheckSign(const unsigned& sign) override;
  int ParseOneFrame() override;
  int CheckIfFrameValid() override;
  int ParseData(unsigned char* data, int len) override;
  STREAM_FRAME_INFO* GetNextFrame() override;
  STREAM_FRAME_INFO* GetNextKeyFrame() override;
  int Reset(int flag) override;

 private:
  void PassOn(STREAM_FRAME_INFO* block);
  void SetBlockTime(STREAM_FRAME_INFO* info, uint32_t utc);

  RwStream m_tInner;
  uint32_t m_dwLastBlock = 0;  // 0: none yet
  // The last block time converted, and what it gave.
  bool m_bTimeCached = false;
  uint32_t m_dwCachedUtc = 0;
  STREAM_FRAME_INFO m_tCachedTime{};
};

#endif
