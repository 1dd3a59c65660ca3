// Readers of what the media service sends the direct camera: the two pushes (media data 0x40102,
// alarm 0x40101), the recording search answer's records and the stream of download data records
// carried by the download fetch answers. Each checks every offset and length against the bytes
// received before use and refuses what does not fit; none keeps a pointer past its call except
// where it says so.
#ifndef KORVEN_CAMERA_NSPB_WIRE_H
#define KORVEN_CAMERA_NSPB_WIRE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/pvm_records.h"
#include "runtime/systime.h"

// Request body sizes and answer offsets of the media service functions.
constexpr int NPC_D_VPI_NSPB_CONNECT_BODY_LEN = 1064;
constexpr int NPC_D_VPI_NSPB_CONNECT_SESSION_OFFSET = 1060;
constexpr int NPC_D_VPI_NSPB_REALPLAY_BODY_LEN = 172;
constexpr int NPC_D_VPI_NSPB_TALK_BODY_LEN = 168;
constexpr int NPC_D_VPI_NSPB_TALK_ID_OFFSET = 164;
constexpr int NPC_D_VPI_NSPB_STOP_MEDIA_BODY_LEN = 20;
constexpr int NPC_D_VPI_NSPB_PTZ_BODY_LEN = 52;
constexpr int NPC_D_VPI_NSPB_SEARCH_BODY_LEN = 36;
constexpr int NPC_D_VPI_NSPB_SEARCH_COUNT_OFFSET = 32;
constexpr int NPC_D_VPI_NSPB_SEARCH_RECORDS_OFFSET = 36;
constexpr int NPC_D_VPI_NSPB_SEARCH_RECORD_LEN = 172;
constexpr int NPC_D_VPI_NSPB_PLAYFILE_BODY_LEN = 300;
constexpr int NPC_D_VPI_NSPB_PLAYBACK_ID_OFFSET = 136;
constexpr int NPC_D_VPI_NSPB_START_DOWN_BODY_LEN = 140;
constexpr int NPC_D_VPI_NSPB_DOWNLOAD_ID_OFFSET = 132;
constexpr int NPC_D_VPI_NSPB_FETCH_BODY_LEN = 20;
constexpr int NPC_D_VPI_NSPB_FETCH_STATE_OFFSET = 16;
constexpr int NPC_D_VPI_NSPB_FETCH_DATA_OFFSET = 20;
constexpr int NPC_D_VPI_NSPB_FETCH_MAX_LEN = 65536;
constexpr int NPC_D_VPI_NSPB_MODIFY_PWD_BODY_LEN = 100;
// Media push: +4 stream or talk id, +8 frame head, +76 data length, +80 data.
constexpr int NPC_D_VPI_NSPB_MEDIA_HEAD_LEN = 80;
// Alarm push: +4 type, +8 time, +20 text.
constexpr int NPC_D_VPI_NSPB_ALARM_TEXT_OFFSET = 20;
// Download data record: +4 length (head included), +9 percent, +12 frame head, +80 data.
constexpr int NPC_D_VPI_NSPB_DOWN_RECORD_HEAD_LEN = 80;
// The longest download record taken; a longer length is a broken stream.
constexpr int NPC_D_VPI_NSPB_DOWN_RECORD_MAX_LEN = 8 * 1024 * 1024;

// Little-endian fields at any alignment.
inline int32_t NPC_F_VPI_NSPB_GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline void NPC_F_VPI_NSPB_PutI32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

// A media push read in place: the frame head copied out, the data pointing into the body.
struct NPC_S_VPI_NSPB_MEDIA_PUSH {
  int32_t iStreamId;
  NPC_S_MON_MEDIA_FRAME_HEAD tHead;
  const uint8_t* pData;
  int iDataLen;
};
// 1 when the body (len bytes) holds the 80-byte part and a data length from 0 to what follows
// it; 0 otherwise.
int NPC_F_VPI_NSPB_ReadMediaPush(const uint8_t* body, int len, NPC_S_VPI_NSPB_MEDIA_PUSH* out);

// An alarm push: type, time and the text (pointing into the body, NUL-terminated there; the
// length without the NUL).
struct NPC_S_VPI_NSPB_ALARM_PUSH {
  int32_t iAlarmType;
  NPC_S_TD_DATE_TIME tAlarmTime;
  const char* pText;
  int iTextLen;
};
// 1 when the body holds the 20-byte part and a NUL-terminated text after it; 0 otherwise.
int NPC_F_VPI_NSPB_ReadAlarmPush(const uint8_t* body, int len, NPC_S_VPI_NSPB_ALARM_PUSH* out);

// One record of a recording search answer (172 bytes at rec) as the caller's record, field by
// field; the reserved field stays 0 and the name is NUL-terminated.
NPC_S_MPI_MON_REC_FILE NPC_F_VPI_NSPB_ReadRecFile(const uint8_t* rec);

// Checks a search answer of len bytes: 19 when it is shorter than the count's end, 9 when the
// count is negative or its records do not fit the answer (in 64 bits), else 0 with *count.
int NPC_F_VPI_NSPB_CheckSearchAnswer(const uint8_t* body, int len, int* count);

// The reassembly of download records from the data of successive fetch answers. Records may be
// cut at any byte between answers; a record's head is read only when all 80 bytes of it are held.
struct NPC_S_VPI_NSPB_DOWN_REASM {
  std::vector<uint8_t> vBuf;  // bytes held, from iStart on
  size_t iStart = 0;
  int iPercent = 0;           // the percent byte of the last whole record
  void clear() {
    std::vector<uint8_t>().swap(vBuf);
    iStart = 0;
    iPercent = 0;
  }
};
// Called for each whole record that carries data (length above 80): its frame head and data.
// Returns 1 to go on, 0 to fail the feed (the frame could not be kept).
typedef int (*NPC_F_VPI_NSPB_DOWN_FRAME_CALLBACK)(void* user, const NPC_S_MON_MEDIA_FRAME_HEAD* head,
                                                 const uint8_t* data, int len);
// Results of NPC_F_VPI_NSPB_FeedDownData.
constexpr int NPC_D_VPI_NSPB_FEED_OK = 0;
constexpr int NPC_D_VPI_NSPB_FEED_NO_MEMORY = 1;   // the bytes could not be held
constexpr int NPC_D_VPI_NSPB_FEED_BAD_RECORD = 2;  // a record length below 80 or above 8 MiB
constexpr int NPC_D_VPI_NSPB_FEED_FRAME_FAIL = 3;  // the callback refused a frame
// Appends n bytes and hands every whole record on, keeping the rest for the next feed. A refused
// record length clears what is held (the stream cannot be resynchronised). *frames counts the
// frames handed on.
int NPC_F_VPI_NSPB_FeedDownData(NPC_S_VPI_NSPB_DOWN_REASM* r, const uint8_t* data, int n,
                                NPC_F_VPI_NSPB_DOWN_FRAME_CALLBACK cb, void* user, int* frames);

#endif
