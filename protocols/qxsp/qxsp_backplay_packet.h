// The QXSP wire format of playback and download (the P3_DOWNLOAD_* family) and the rules of
// playback that need no module state: the request builders, the checked readers of the
// device's answers, the device file record, the ordering of an old device's file list, the
// pacing interval, the "enough buffered" rule, the speed tables and the download percentage.
// Like qxsp_packet.h it holds no module state, so the tests and the fuzz target reach it
// directly.
//
// Every reader takes untrusted bytes and checks each fixed offset against the received length
// before it reads (64-bit arithmetic throughout).
#ifndef KORVEN_PROTOCOLS_QXSP_QXSP_BACKPLAY_PACKET_H
#define KORVEN_PROTOCOLS_QXSP_QXSP_BACKPLAY_PACKET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/pvm_records.h"
#include "runtime/systime.h"

// Request lengths (head included).
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_LEN = 384;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_BY_TIME_LEN = 308;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_CLOSE_LEN = 28;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_GET_LEN = 64;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_SEEK_LEN = 32;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_SEEK_BY_TIME_LEN = 40;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_ONLY_IFRAME_LEN = 40;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_RECOVER_LEN = 28;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_SPEED_CTL_LEN = 36;
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_CHANGE_STREAM_LEN = 64;

// Version and capability gates of playback.
constexpr uint16_t NPC_D_PVM_DP_QXSP_VER_020F = 0x020F;  // above (with capability byte 1): playback by time
constexpr uint16_t NPC_D_PVM_DP_QXSP_VER_0212 = 0x0212;  // from here: seek by time
constexpr int NPC_D_PVM_DP_QXSP_ABILITY_RECORD_TIME = 1;    // capability byte: open by time
constexpr int NPC_D_PVM_DP_QXSP_ABILITY_SPEED = 3;          // capability byte: speed control
constexpr int NPC_D_PVM_DP_QXSP_ABILITY_CHANGE_STREAM = 7;  // capability byte: stream change

// The device's answer results that playback reads itself.
constexpr uint8_t NPC_D_PVM_DP_QXSP_RESULT_NO_IDLE = 12;       // resource no idle
constexpr uint8_t NPC_D_PVM_DP_QXSP_RESULT_SPEED_BY_APP = 155;  // the client paces the speed

// The 220-byte device file record, read.
constexpr int NPC_D_PVM_DP_QXSP_FILE_REC_LEN = 220;
// What a success of the file open must carry at least: the id and the first 208 bytes of the
// record (older devices send no more); up to 220 are taken when they came.
constexpr int NPC_D_PVM_DP_QXSP_OPEN_RESP_MIN_LEN = 164 + 208;
constexpr int NPC_D_PVM_DP_QXSP_OPEN_BY_TIME_RESP_MIN_LEN = 88 + NPC_D_PVM_DP_QXSP_FILE_REC_LEN;

struct NPC_S_PVM_DP_QXSP_FILE_INFO {
  char sFileName[128];  // NUL-terminated (at most 127 characters)
  NPC_S_TD_DATE_TIME tBeginTime;
  NPC_S_TD_DATE_TIME tEndTime;
  int64_t tBeginSec;  // local time seconds of the two times
  int64_t tEndSec;
  uint32_t dwTotalLen;  // iFileTotalLen of playback frames
  uint32_t dwSizeKb;
  int bHasVideo;
  int bHasAudio;
  uint32_t dwVideoCodec;  // device codes 1..4
  int32_t iFrameRate;
  int32_t iVideoBitRate;
  int32_t iWidth;
  int32_t iHeight;
  uint32_t dwAudioCodec;  // device codes 1..6
  int32_t iAudioBitRate;
  int32_t iAudioSampleRate;
  int32_t iAudioChNum;
};
// Reads a record of n bytes (n up to 220; the missing tail reads as zeros).
void NPC_F_PVM_QXSP_ReadFileInfo(const uint8_t* rec, size_t n, NPC_S_PVM_DP_QXSP_FILE_INFO* out);

// Request builders: each writes the whole packet (head included, transaction id 0) at p.
void NPC_F_PVM_QXSP_PutDownloadOpen(uint8_t* p, uint32_t dwLoginId, const char* sFileName, uint32_t dwStartOffset);
struct NPC_S_PVM_DP_QXSP_OPEN_BY_TIME_REQ {
  uint32_t dwChannel;
  uint32_t dwStreamSel;
  uint32_t dwSecondSel;
  uint8_t ucEventData[4];
  int32_t iEventDataLen;  // 0..4
  NPC_S_TD_DATE_TIME tPosTime;
  NPC_S_TD_DATE_TIME tBeginTime;
  NPC_S_TD_DATE_TIME tEndTime;
};
void NPC_F_PVM_QXSP_PutDownloadOpenByTime(uint8_t* p, uint32_t dwLoginId, const NPC_S_PVM_DP_QXSP_OPEN_BY_TIME_REQ& r);
// The requests of the form login id, download id (28 bytes): P3_DOWNLOAD_CLOSE and
// P3_DOWNLOAD_RECOVER_ALLFRAME.
void NPC_F_PVM_QXSP_PutDownloadIdOnly(uint8_t* p, uint16_t usMsgId, uint32_t dwLoginId, uint32_t dwDownloadId);
void NPC_F_PVM_QXSP_PutDownloadGet(uint8_t* p, uint32_t dwLoginId, uint32_t dwDownloadId, uint32_t dwSeq);
// The requests of the form login id, download id, one u32 at 28, zero-padded to len:
// P3_DOWNLOAD_SEEK (32), P3_DOWNLOAD_ONLY_IFRAME (40) and P3_DOWNLOAD_CHANGE_STREAM (64).
void NPC_F_PVM_QXSP_PutDownloadValue(uint8_t* p, uint16_t usMsgId, int len, uint32_t dwLoginId, uint32_t dwDownloadId,
                                     uint32_t dwValue);
void NPC_F_PVM_QXSP_PutDownloadSeekByTime(uint8_t* p, uint32_t dwLoginId, uint32_t dwDownloadId,
                                          const NPC_S_TD_DATE_TIME& tTarget);
void NPC_F_PVM_QXSP_PutDownloadSpeedCtl(uint8_t* p, uint32_t dwLoginId, uint32_t dwDownloadId, int32_t iDirection,
                                        int32_t iLevel);

// The open answers. bComplete: a success carries what must be read (the minimum lengths above).
struct NPC_S_PVM_DP_QXSP_OPEN_RESP {
  uint8_t ucResult;
  bool bComplete;
  uint32_t dwDownloadId;
  uint8_t ucFileRec[NPC_D_PVM_DP_QXSP_FILE_REC_LEN];  // zero where the answer had less
};
bool NPC_F_PVM_QXSP_ReadDownloadOpenResp(const uint8_t* pkt, size_t len, bool bByTime, NPC_S_PVM_DP_QXSP_OPEN_RESP* out);

// A P3_DOWNLOAD_GET answer: one frame, its data from 64 to the end of the packet. False when
// the packet is shorter than 64 bytes.
constexpr int NPC_D_PVM_DP_QXSP_DOWNLOAD_DATA_OFFSET = 64;
constexpr int NPC_D_PVM_DP_QXSP_DATA_END_SECOND = 1;  // the frame closes a recorded second
constexpr int NPC_D_PVM_DP_QXSP_DATA_END_LAST = 2;    // the frame is the last of the recording
struct NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA {
  uint8_t ucResult;
  uint8_t ucMediaType;  // 1 video, 2 audio, 3 file data
  uint8_t ucFrameType;  // bits 0-3 of byte 35
  uint8_t ucIfDataEnd;  // bits 4-5 of byte 35
  uint8_t ucCodec;
  uint8_t ucFrameRate;
  uint32_t dwFilePos;   // at 40, media type 3
  uint32_t dwPlayPos;   // at 44, seconds
  NPC_S_TD_DATE_TIME tFrameTime;
  const uint8_t* pData;
  int64_t iDataLen;
};
bool NPC_F_PVM_QXSP_ReadDownloadData(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA* out);

// The P3_DOWNLOAD_ONLY_IFRAME answer (frame rate at 32, GOP at 36; complete from 40 bytes) and
// the P3_DOWNLOAD_SPEED_CTL answer (direction at 28, level at 32; complete from 36 bytes).
struct NPC_S_PVM_DP_QXSP_TWO_VALUES {
  uint8_t ucResult;
  bool bComplete;
  int32_t iValue1;
  int32_t iValue2;
};
bool NPC_F_PVM_QXSP_ReadOnlyIFrameResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TWO_VALUES* out);
bool NPC_F_PVM_QXSP_ReadSpeedCtlResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TWO_VALUES* out);

// ---------------------------------------------------------------------------------------------
// Rules.

// The files of an old device's P3_QUERY_FILE answer in play order: ordered by begin time (equal
// begin times taken once; from 300 records on only the first is chosen so, the others follow in
// answer order), then, until the first is accepted, records that end at or before the requested
// begin while beginning before it are skipped. Returns the indexes into recs.
constexpr int NPC_D_PVM_DP_QXSP_FILE_LIST_SORT_LIMIT = 300;
std::vector<int> NPC_F_PVM_QXSP_OrderFileList(const std::vector<NPC_S_PVM_DP_QXSP_FILE_INFO>& recs, int64_t tReqBeginSec);

// The pacing interval in milliseconds: the preset one when above 0, else 50 without a rate,
// 1020 / rate for 1..100, 1000 above 100.
int NPC_F_PVM_QXSP_PacingInterval(int iPresetInterval, int iCurFrameRate);
// The timer interval of I-frame-only play: GOP / rate x 1000 x (value + 1) ms in 64 bits,
// kept within 1..INT32_MAX.
int NPC_F_PVM_QXSP_OnlyIFrameInterval(int iGop, int iRate, int iOnlyIFrameValue);
// Whether the frame list holds enough to skip a request: v video frames (a frames of audio
// when the file has no video), d the device's frame rate.
bool NPC_F_PVM_QXSP_EnoughBuffered(bool bHasVideo, bool bHasAudio, bool bOnlyIFrame, int64_t v, int64_t a, int d);
// The speed code a speed order sets (dir, level); returns the current code for another direction.
int NPC_F_PVM_QXSP_SpeedCode(int iDirection, int iLevel, int nCurrent);
// The speed the module paces itself (answer 155): the code and multiple of (dir, level). For a
// direction other than -1 and 1 the code stays nCurrent and the multiple is 1.0.
void NPC_F_PVM_QXSP_SpeedByApp(int iDirection, int iLevel, int nCurrent, int* nSpeed, float* fMultiple);
// Download percentage: pos x 100 / total in 64 bits, 0 when total is 0, clamped to 0..100.
int NPC_F_PVM_QXSP_DownloadPercent(uint64_t qwPos, uint64_t qwTotal);

#endif
