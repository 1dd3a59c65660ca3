// AutoStreamParser: the facade that recognises the kind of a stream from its bytes and drives one
// concrete parser, lending it a working buffer held inside the facade.
#ifndef KORVEN_MEDIA_STREAM_PARSER_AUTO_H
#define KORVEN_MEDIA_STREAM_PARSER_AUTO_H

#include <memory>

#include "media/stream_parser.h"

// Stream types: which parser the facade drives.
enum NPC_E_STREAM_TYPE : int {
  NPC_D_STREAM_KIND_NONE = 0,    // none yet
  NPC_D_STREAM_KIND_RW = 1,      // RwStream: a raw MPEG-4 stream or an AVI file
  NPC_D_STREAM_KIND_NEW = 4,     // NewStream
  NPC_D_STREAM_KIND_SH = 5,      // ShStream
  NPC_D_STREAM_KIND_AUDIO = 6,   // NewStream, found by its audio frames alone
  NPC_D_STREAM_KIND_PS = 7,      // PSStream
  NPC_D_STREAM_KIND_STD = 8,     // StdStream
  NPC_D_STREAM_KIND_ASF = 9,     // ASFStream
};

// Bytes of a block past which the first hit of a frame code ends the recognition scan.
constexpr int64_t NPC_D_STREAM_SCAN_WINDOW = 51200;

class AutoStreamParser {
 public:
  AutoStreamParser(int, int);  // both unused
  ~AutoStreamParser();
  AutoStreamParser(const AutoStreamParser&) = delete;
  AutoStreamParser& operator=(const AutoStreamParser&) = delete;

  // Feeds a block: the parser's ParseData result, or -1. While the type is 0 or 6 the block is
  // first scanned to recognise the stream (see AutoScanStream). A block longer than INT_MAX
  // bytes is refused (-1).
  int InputData(unsigned char* data, unsigned long len);
  STREAM_FRAME_INFO* GetNextFrame();
  STREAM_FRAME_INFO* GetNextKeyFrame();
  // With a type set: flag != 0 forwards Reset(flag) to the parser (-1 without one); flag 0 and
  // type 4 put a new NewStream in place (type 4); flag 0 and any other type set the type to 0,
  // keeping the parser until the next scan replaces it; these return 0. With type 0: flag 0 and
  // type 4 create a NewStream (type 4); the call returns -1 in every case.
  int Reset(int flag, int type);
  // Destroys the parser; 1 creates a raw RwStream (type 1), 0 a StdStream (type 8), any other
  // value is stored with no parser. Returns 1.
  int SetStreamType(int t);
  int GetStreamType() const { return m_iStreamType; }
  // MPEG-4 picture codes the last scan counted.
  int GetPictureCount() const { return m_iPictureCount; }
  // The parser driven now, or null.
  StreamParser* GetParser() const { return m_pParser.get(); }

 private:
  // Recognises the stream in a block and sets up its parser: returns the new type, the kept one
  // (an audio-only stream at type 6), or -1 when nothing was recognised.
  int AutoScanStream(const unsigned char* data, uint64_t len);

  std::unique_ptr<unsigned char[]> m_pWorkBuf;  // declared first: the parser goes before it
  std::unique_ptr<StreamParser> m_pParser;
  int m_iStreamType = NPC_D_STREAM_KIND_NONE;
  int m_iPictureCount = 0;
};

#endif
