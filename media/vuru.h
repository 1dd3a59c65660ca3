// The ".vuru" record file container: its layout, the writers that assemble a container from two
// temporary files, and the download parser that cuts container bytes into delivered frames on a
// worker thread of its own.
//
// Layout (little-endian): a 64-byte head (NPC_S_VURU_FILE_HEAD), the index area of index records
// ("IV"/"IA", record length 8 + n, a 32-bit value, n bytes) from offset 64 up to the media
// offset, then the media records: a head word (bits 2..31 payload length, bits 0..1 kind), a
// 32-bit time value in milliseconds from the start, for kind 2 (video) a 20-byte video
// description and for kind 3 (audio) a 16-byte audio description, then the payload. A head word
// above 0x2800003 (a payload over 10 MiB) is invalid.
//
// The writers write the files their caller names (the container and its two temporary files);
// they are not the library's data files, which the application serves.
//
// The parser is driven from any thread; its worker calls back on its own thread. Callbacks may
// call NPC_VURU_Parse_input, _CtrlMedia, _GetMFrameData and _close on their own parser; a close
// made there only marks the parser, and the worker frees it when it leaves (after the last
// callback, the abnormal code 255). Callbacks must not close another parser whose own callbacks
// may close this one: each close would wait for the other's worker.
#ifndef KORVEN_MEDIA_VURU_H
#define KORVEN_MEDIA_VURU_H

#include <cstddef>
#include <cstdint>

// --- Container layout ------------------------------------------------------------------------

constexpr uint32_t NPC_D_VURU_VERSION = 1;
constexpr uint32_t NPC_D_VURU_HEAD_LEN = 64;
// The largest valid media record head word (payload 10 MiB, kind 3).
constexpr uint32_t NPC_D_VURU_MAX_HEAD_WORD = 0x2800003;
constexpr uint32_t NPC_D_VURU_MAX_PAYLOAD = NPC_D_VURU_MAX_HEAD_WORD >> 2;  // 10 MiB
// Media record kinds (bits 1 and 0 of the head word). Kinds 0 and 1 are plain records (8-byte
// head); bit 0 of a plain record is a flag of the writer's caller.
constexpr uint32_t NPC_D_VURU_KIND_VIDEO = 2;
constexpr uint32_t NPC_D_VURU_KIND_AUDIO = 3;
constexpr uint32_t NPC_D_VURU_PLAIN_HEAD_LEN = 8;
constexpr uint32_t NPC_D_VURU_VIDEO_HEAD_LEN = 28;
constexpr uint32_t NPC_D_VURU_AUDIO_HEAD_LEN = 24;
constexpr uint32_t NPC_D_VURU_INDEX_HEAD_LEN = 8;

// Description of a video stream (20 bytes). Codec numbers 1 and 4 denote video carried without
// its leading start code; the parser puts 00 00 00 01 in front of such frames. The 16 further
// bytes belong to the writer's caller and are carried unchanged.
struct NPC_S_VURU_VIDEO_DESC {
  uint32_t dwCodecId;
  uint8_t ucParam[16];
};
static_assert(sizeof(NPC_S_VURU_VIDEO_DESC) == 20, "video description is 20 bytes");

// Description of an audio stream (16 bytes).
struct NPC_S_VURU_AUDIO_DESC {
  uint32_t dwCodecId;
  uint32_t dwValue;
  uint32_t dwSamplesPerSec;
  uint32_t dwChannels;
};
static_assert(sizeof(NPC_S_VURU_AUDIO_DESC) == 16, "audio description is 16 bytes");

// The 64-byte container head as it stands in the file.
struct NPC_S_VURU_FILE_HEAD {
  char sMagic[4];        // "VURU"
  uint32_t dwVersion;    // 1
  uint32_t dwFileSize;   // 64 + index size + media size
  uint32_t dwMediaOffset;  // 64 + index size
  uint32_t dwDuration;   // seconds
  uint8_t ucVideoFlag;
  uint8_t ucReserved1[3];
  NPC_S_VURU_VIDEO_DESC tVideoDesc;  // the first video stream
  uint8_t ucAudioFlag;
  uint8_t ucReserved2[3];
  NPC_S_VURU_AUDIO_DESC tAudioDesc;  // the first audio stream
};
static_assert(sizeof(NPC_S_VURU_FILE_HEAD) == 64, "container head is 64 bytes");
static_assert(offsetof(NPC_S_VURU_FILE_HEAD, dwDuration) == 16 && offsetof(NPC_S_VURU_FILE_HEAD, ucVideoFlag) == 20 &&
                  offsetof(NPC_S_VURU_FILE_HEAD, tVideoDesc) == 24 && offsetof(NPC_S_VURU_FILE_HEAD, ucAudioFlag) == 44 &&
                  offsetof(NPC_S_VURU_FILE_HEAD, tAudioDesc) == 48,
              "container head layout");

// --- Writers ---------------------------------------------------------------------------------

constexpr int NPC_D_VURU_MAX_STREAM_NUM = 8;
constexpr int NPC_D_VURU_PATH_LEN = 256;

// The generation record: filled by the writer's caller, the byte counts kept by the writers.
struct NPC_S_VURU_GEN_INFO {
  char sFileName[NPC_D_VURU_PATH_LEN];       // the container
  char sMediaTmpFileName[NPC_D_VURU_PATH_LEN];  // media records, appended by the TF writers
  char sIndexTmpFileName[NPC_D_VURU_PATH_LEN];  // index records
  uint8_t ucVideoFlag;
  NPC_S_VURU_VIDEO_DESC tVideoDesc[NPC_D_VURU_MAX_STREAM_NUM];
  uint8_t ucAudioFlag;
  NPC_S_VURU_AUDIO_DESC tAudioDesc[NPC_D_VURU_MAX_STREAM_NUM];
  int64_t qwStartTimeMs;
  int64_t qwEndTimeMs;
  uint64_t qwIndexSize;  // bytes in the index temporary file
  uint64_t qwMediaSize;  // bytes in the media temporary file
};

// Append one media record to the media temporary file and add its size to the media byte count:
// a video record with the description of video stream `index`, an audio record with that of
// audio stream `index`, or a plain record whose head word carries `flag` (nonzero: bit 0 set).
// Return 0; 1 for a null record, a stream index outside the table, a negative length, null data
// with a length, or a payload over 10 MiB; 2 when the file cannot be opened or the record is not
// written whole (then the file is cut back to its old length and nothing is counted).
int NPC_VURU_TF_WriteVideoData(NPC_S_VURU_GEN_INFO* gen, int index, uint32_t time, const void* data, int len);
int NPC_VURU_TF_WriteAudioData(NPC_S_VURU_GEN_INFO* gen, int index, uint32_t time, const void* data, int len);
int NPC_VURU_TF_WriteMediaData(NPC_S_VURU_GEN_INFO* gen, int flag, uint32_t time, const void* data, int len);
// Append one index record ("IA" when audio is nonzero, else "IV") to the index temporary file and
// add its size to the index byte count. Results as above; 1 also when 8 + len exceeds 65535.
int NPC_VURU_TF_WriteINode(NPC_S_VURU_GEN_INFO* gen, int audio, uint32_t value, const void* data, int len);

// Create the container, write its head and copy the index temporary file behind it in blocks of
// 10240 bytes, then delete the temporary file. Returns 0; 1 for a null record; 2 when a file
// cannot be opened, a write is short, the temporary file does not hold exactly the counted bytes
// or the sizes do not fit the head's 32-bit fields (the temporary file is then kept).
int NPC_VURU_WriteHead(NPC_S_VURU_GEN_INFO* gen);
// Append the media temporary file to the container the same way and delete it; results as above.
int NPC_VURU_WriteMediaData(NPC_S_VURU_GEN_INFO* gen);

// --- Download parser -------------------------------------------------------------------------

// The input buffer: bytes handed in and not yet cut into frames.
constexpr int64_t NPC_D_VURU_INPUT_BUF_LEN = 20971520;
// Frames the queue holds (used when no frame callback is given); the worker waits while this
// many or more are queued.
constexpr int NPC_D_VURU_FRAME_QUEUE_LEN = 1000;
constexpr int NPC_D_VURU_FRAME_QUEUE_HIGH = 512;

// Abnormal-event codes.
constexpr int NPC_D_VURU_EVENT_BAD_HEAD = 2;     // bad magic or media offset
constexpr int NPC_D_VURU_EVENT_NO_MEMORY = 3;
constexpr int NPC_D_VURU_EVENT_BAD_RECORD = 4;   // invalid media record head word
constexpr int NPC_D_VURU_EVENT_QUEUE_FULL = 5;   // the frame queue refused a frame
constexpr int NPC_D_VURU_EVENT_END = 255;        // the worker ended (also on a normal end)

// Results of the parser functions.
constexpr int NPC_D_VURU_OK = 0;
constexpr int NPC_D_VURU_ERR_ARG = 1;
constexpr int NPC_D_VURU_ERR_NO_ROOM = 6;
constexpr int NPC_D_VURU_ERR_THREAD = 7;

// A delivered frame: one allocation, this head followed by the data (pData points behind it).
struct NPC_S_VURU_MFRAME {
  int32_t iAudioFlag;  // 1 audio, 0 video (plain records are video)
  int32_t iTime;       // the record's time value, milliseconds from the start
  NPC_S_VURU_VIDEO_DESC tVideoDesc;  // video: the current video description
  // Video of codec 1 or 4: 2 when the first NAL unit after the leading 00 00 00 01 has type 1,
  // 1 otherwise, -1 when the data does not begin with 00 00 00 01. 0 for other codecs and audio.
  int32_t iFrameKind;
  NPC_S_VURU_AUDIO_DESC tAudioDesc;  // audio: the current audio description
  uint8_t* pData;
  int32_t iDataLen;
};

// Abnormal events (worker thread): parser, the user value given to NPC_VURU_Parse_open, the code.
typedef void (*NPC_F_VURU_ABNORMAL_CALLBACK)(void* parser, void* user, int code);
// Frames (worker thread): the frame is lent for the call and freed by the worker afterwards.
typedef void (*NPC_F_VURU_FRAME_CALLBACK)(void* parser, void* user, NPC_S_VURU_MFRAME* frame);
// Called once with the open's user value when the parser is freed, after its last callback (on
// the closing thread, or on the worker when the close came from one of its callbacks). A
// binding that keeps a reference per parser as the user value releases it here.
typedef void (*NPC_F_VURU_USER_RELEASE)(void* user);

// Creates a parser for the container `fileName` (it must contain ".vuru" and be at most 255
// characters; the bytes still come through NPC_VURU_Parse_input) or, with a null name, for a
// stream. Returns the parser, or null.
void* NPC_VURU_Parse_open(const char* fileName, NPC_F_VURU_ABNORMAL_CALLBACK abnormal, void* user);
// Sets the function that releases the open's user value; call it before start. 1 for a null parser.
int NPC_VURU_Parse_SetUserRelease(void* parser, NPC_F_VURU_USER_RELEASE release);
// The user value given to NPC_VURU_Parse_open (null for a null parser).
void* NPC_VURU_Parse_GetUserValue(void* parser);
// Starts the worker. Mode 1 paces delivery by the frames' time values; any other mode delivers
// as fast as possible. Without a frame callback the frames are queued for
// NPC_VURU_Parse_GetMFrameData. Returns 0; 1 for a null parser; 7 when the worker cannot be
// started or was started before.
int NPC_VURU_Parse_start(void* parser, int mode, NPC_F_VURU_FRAME_CALLBACK frame, void* user);
// Copies len bytes of container into the input buffer. Returns 0; 1 for a null parser, null
// data or len <= 0; 6 when the buffer has no room for len more bytes (nothing is taken).
int NPC_VURU_Parse_input(void* parser, const void* data, int len);
// play 0 holds delivery, nonzero resumes it; in mode 1 the pacing origin moves on by the pause.
int NPC_VURU_Parse_CtrlMedia(void* parser, int play);
// The next queued frame without waiting, or null; the caller frees it with
// NPC_VURU_Parse_ReleaseMFrameData.
NPC_S_VURU_MFRAME* NPC_VURU_Parse_GetMFrameData(void* parser);
void NPC_VURU_Parse_ReleaseMFrameData(NPC_S_VURU_MFRAME** frame);
// Stops the worker, waits until it has ended and frees the parser. From one of the parser's own
// callbacks it only marks the parser (see above). Returns 0; 1 for a null parser.
int NPC_VURU_Parse_close(void* parser);

#endif
