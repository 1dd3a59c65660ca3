// Playback and download wire format and rules (see qxsp_backplay_packet.h).
#include "protocols/qxsp/qxsp_backplay_packet.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "protocols/qxsp/qxsp_packet.h"

namespace {

// Writes v least significant byte first, the same byte order that u32At and u16At read back.
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Copies the wire bytes straight into the struct, so the device's layout must match
// NPC_S_TD_DATE_TIME byte for byte.
NPC_S_TD_DATE_TIME dateTimeAt(const uint8_t* p) {
  NPC_S_TD_DATE_TIME t;
  memcpy(&t, p, sizeof t);
  return t;
}
void putDateTime(uint8_t* p, const NPC_S_TD_DATE_TIME& t) { memcpy(p, &t, sizeof t); }

// Head and zeroed body of a request of len bytes.
void begin(uint8_t* p, uint16_t usMsgId, int len, uint32_t dwLoginId) {
  // The whole request is zeroed first, so every field a builder leaves unset goes out as zero and
  // every copied text keeps its terminating NUL.
  memset(p, 0, static_cast<size_t>(len));
  // The transaction id is always 0 here; the login id follows the head at byte 20.
  NPC_F_PVM_QXSP_PutHead(p, usMsgId, len, 0);
  putU32(p + 20, dwLoginId);
}

}  // namespace

void NPC_F_PVM_QXSP_ReadFileInfo(const uint8_t* rec, size_t n, NPC_S_PVM_DP_QXSP_FILE_INFO* out) {
  uint8_t r[NPC_D_PVM_DP_QXSP_FILE_REC_LEN] = {};
  // A short record lands in a zeroed 220-byte copy, so every fixed offset below can be read and a
  // field beyond n reads as 0.
  memcpy(r, rec, std::min<size_t>(n, sizeof r));
  memset(out, 0, sizeof *out);
  // Only 127 bytes are copied into the zeroed struct, so sFileName[127] stays NUL even when the
  // record's name fills its field.
  memcpy(out->sFileName, r, 127);
  out->tBeginTime = dateTimeAt(r + 140);
  out->tEndTime = dateTimeAt(r + 152);
  out->tBeginSec = NPC_F_SYS_TdTime_To_Timet(&out->tBeginTime);
  out->tEndSec = NPC_F_SYS_TdTime_To_Timet(&out->tEndTime);
  out->dwTotalLen = u32At(r + 164);
  out->dwSizeKb = u32At(r + 168);
  out->bHasVideo = u32At(r + 172) != 0;
  out->bHasAudio = u32At(r + 176) != 0;
  out->dwVideoCodec = u32At(r + 184);
  out->iFrameRate = static_cast<int32_t>(u32At(r + 188));
  out->iVideoBitRate = static_cast<int32_t>(u32At(r + 192));
  out->iWidth = u16At(r + 196);
  out->iHeight = u16At(r + 198);
  out->dwAudioCodec = u32At(r + 200);
  out->iAudioBitRate = static_cast<int32_t>(u32At(r + 204));
  out->iAudioSampleRate = static_cast<int32_t>(u32At(r + 208));
  out->iAudioChNum = static_cast<int32_t>(u32At(r + 212));
}

void NPC_F_PVM_QXSP_PutDownloadOpen(uint8_t* p, uint32_t dwLoginId, const char* sFileName, uint32_t dwStartOffset) {
  begin(p, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_OPEN, NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_LEN, dwLoginId);
  // A name of 127 characters or more is cut to 127; the zeroed request supplies the terminator,
  // and a null name leaves the field empty.
  if (sFileName) memcpy(p + 24, sFileName, strnlen(sFileName, 127));
  putU32(p + 156, dwStartOffset);
}

void NPC_F_PVM_QXSP_PutDownloadOpenByTime(uint8_t* p, uint32_t dwLoginId, const NPC_S_PVM_DP_QXSP_OPEN_BY_TIME_REQ& r) {
  begin(p, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_OPEN_BY_TIME, NPC_D_PVM_DP_QXSP_DOWNLOAD_OPEN_BY_TIME_LEN, dwLoginId);
  putU32(p + 24, r.dwChannel);
  putU32(p + 28, r.dwStreamSel);
  putU32(p + 36, r.dwSecondSel);
  // The event data length is clamped to 0..4, and the clamped count, not the caller's, is what
  // goes out at 56.
  const int n = std::max(0, std::min(4, r.iEventDataLen));
  memcpy(p + 40, r.ucEventData, static_cast<size_t>(n));
  putDateTime(p + 44, r.tPosTime);
  putU32(p + 56, static_cast<uint32_t>(n));
  putDateTime(p + 60, r.tBeginTime);
  putDateTime(p + 72, r.tEndTime);
}

void NPC_F_PVM_QXSP_PutDownloadIdOnly(uint8_t* p, uint16_t usMsgId, uint32_t dwLoginId, uint32_t dwDownloadId) {
  // Both messages share one 28-byte shape, so usMsgId does not change the length.
  begin(p, usMsgId, NPC_D_PVM_DP_QXSP_DOWNLOAD_CLOSE_LEN, dwLoginId);
  putU32(p + 24, dwDownloadId);
}

void NPC_F_PVM_QXSP_PutDownloadGet(uint8_t* p, uint32_t dwLoginId, uint32_t dwDownloadId, uint32_t dwSeq) {
  begin(p, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_GET, NPC_D_PVM_DP_QXSP_DOWNLOAD_GET_LEN, dwLoginId);
  putU32(p + 24, dwDownloadId);
  putU32(p + 28, dwSeq);
  p[32] = 0;
  p[33] = 1;
}

void NPC_F_PVM_QXSP_PutDownloadValue(uint8_t* p, uint16_t usMsgId, int len, uint32_t dwLoginId, uint32_t dwDownloadId,
                                     uint32_t dwValue) {
  begin(p, usMsgId, len, dwLoginId);
  putU32(p + 24, dwDownloadId);
  putU32(p + 28, dwValue);
}

void NPC_F_PVM_QXSP_PutDownloadSeekByTime(uint8_t* p, uint32_t dwLoginId, uint32_t dwDownloadId,
                                          const NPC_S_TD_DATE_TIME& tTarget) {
  begin(p, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SEEK_BY_TIME, NPC_D_PVM_DP_QXSP_DOWNLOAD_SEEK_BY_TIME_LEN, dwLoginId);
  putU32(p + 24, dwDownloadId);
  putDateTime(p + 28, tTarget);
}

void NPC_F_PVM_QXSP_PutDownloadSpeedCtl(uint8_t* p, uint32_t dwLoginId, uint32_t dwDownloadId, int32_t iDirection,
                                        int32_t iLevel) {
  begin(p, NPC_D_PVM_DP_QXSP_P3_DOWNLOAD_SPEED_CTL, NPC_D_PVM_DP_QXSP_DOWNLOAD_SPEED_CTL_LEN, dwLoginId);
  putU32(p + 24, dwDownloadId);
  putU32(p + 28, static_cast<uint32_t>(iDirection));
  putU32(p + 32, static_cast<uint32_t>(iLevel));
}

bool NPC_F_PVM_QXSP_ReadDownloadOpenResp(const uint8_t* pkt, size_t len, bool bByTime,
                                         NPC_S_PVM_DP_QXSP_OPEN_RESP* out) {
  memset(out, 0, sizeof *out);
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, len, &h)) return false;
  out->ucResult = h.ucResult;
  // The download id sits at 84 in a by-time answer and at 160 in a file answer; the file record
  // follows it directly.
  const size_t idOff = bByTime ? 84 : 160;
  const size_t recOff = idOff + 4;
  const size_t minLen = bByTime ? NPC_D_PVM_DP_QXSP_OPEN_BY_TIME_RESP_MIN_LEN : NPC_D_PVM_DP_QXSP_OPEN_RESP_MIN_LEN;
  // A short answer still yields its result with bComplete false, so a failure answer without a
  // body is still read.
  if (len < minLen) return true;
  out->bComplete = true;
  out->dwDownloadId = u32At(pkt + idOff);
  // Because len reached minLen, at least 208 record bytes remain (file open: 372 - 164) and at
  // most 220 are taken; the rest stays zero from the memset.
  memcpy(out->ucFileRec, pkt + recOff, std::min<size_t>(NPC_D_PVM_DP_QXSP_FILE_REC_LEN, len - recOff));
  return true;
}

bool NPC_F_PVM_QXSP_ReadDownloadData(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_DOWNLOAD_DATA* out) {
  memset(out, 0, sizeof *out);
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, len, &h)) return false;
  out->ucResult = h.ucResult;
  // Unlike the open and two-value readers, a data answer shorter than the 64-byte head is rejected
  // outright.
  if (len < static_cast<size_t>(NPC_D_PVM_DP_QXSP_DOWNLOAD_DATA_OFFSET)) return false;
  out->ucMediaType = pkt[34];
  out->ucFrameType = pkt[35] & 0x0F;
  out->ucIfDataEnd = (pkt[35] >> 4) & 0x03;
  out->ucCodec = pkt[36];
  out->ucFrameRate = pkt[37];
  out->dwFilePos = u32At(pkt + 40);
  out->dwPlayPos = u32At(pkt + 44);
  out->tFrameTime = dateTimeAt(pkt + 48);
  out->pData = pkt + NPC_D_PVM_DP_QXSP_DOWNLOAD_DATA_OFFSET;
  // iDataLen is never negative here, and is 0 for a packet of exactly 64 bytes.
  out->iDataLen = static_cast<int64_t>(len) - NPC_D_PVM_DP_QXSP_DOWNLOAD_DATA_OFFSET;
  return true;
}

namespace {

bool readTwo(const uint8_t* pkt, size_t len, size_t off, NPC_S_PVM_DP_QXSP_TWO_VALUES* out) {
  memset(out, 0, sizeof *out);
  NPC_S_PVM_DP_QXSP_MSG_HEAD h;
  if (!NPC_F_PVM_QXSP_ReadHead(pkt, len, &h)) return false;
  out->ucResult = h.ucResult;
  // Complete needs off + 8 bytes: 40 for the I-frame-only answer (off 32) and 36 for the speed
  // answer (off 28).
  if (len < off + 8) return true;
  out->bComplete = true;
  out->iValue1 = static_cast<int32_t>(u32At(pkt + off));
  out->iValue2 = static_cast<int32_t>(u32At(pkt + off + 4));
  return true;
}

}  // namespace

bool NPC_F_PVM_QXSP_ReadOnlyIFrameResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TWO_VALUES* out) {
  return readTwo(pkt, len, 32, out);
}

bool NPC_F_PVM_QXSP_ReadSpeedCtlResp(const uint8_t* pkt, size_t len, NPC_S_PVM_DP_QXSP_TWO_VALUES* out) {
  return readTwo(pkt, len, 28, out);
}

// ---------------------------------------------------------------------------------------------
// Rules.

std::vector<int> NPC_F_PVM_QXSP_OrderFileList(const std::vector<NPC_S_PVM_DP_QXSP_FILE_INFO>& recs,
                                               int64_t tReqBeginSec) {
  std::vector<int> order;
  const int n = static_cast<int>(recs.size());
  if (n == 0) return order;
  // Repeated selection of the smallest begin above the one taken last: equal begins once.
  const int chosen = n >= NPC_D_PVM_DP_QXSP_FILE_LIST_SORT_LIMIT ? 1 : n;
  bool haveLast = false;
  int64_t last = 0;
  // Each pass scans all n records for the smallest begin strictly above the last one taken, with
  // ties going to the lower index. Begins {20, 10, 10, 30} give order 1, 0, 3, and index 2 is
  // dropped.
  for (int k = 0; k < chosen; ++k) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
      if (haveLast && recs[i].tBeginSec <= last) continue;
      if (best < 0 || recs[i].tBeginSec < recs[best].tBeginSec) best = i;
    }
    // No begin above the last one is left, so the remaining passes would find nothing either.
    if (best < 0) break;
    order.push_back(best);
    last = recs[best].tBeginSec;
    haveLast = true;
  }
  // With 300 or more records only one selection pass ran; all other indexes follow in answer
  // order, and duplicates are kept.
  if (chosen < n) {
    for (int i = 0; i < n; ++i)
      if (i != order.front()) order.push_back(i);
  }
  std::vector<int> out;
  bool found = false;
  for (int i : order) {
    // Skipping stops at the first record accepted. With a requested begin of 100 and records
    // 50-90, 80-120 and 130-150, only the first is dropped; any later record ending before 100 is
    // kept.
    if (!found && recs[i].tEndSec <= tReqBeginSec && recs[i].tBeginSec < tReqBeginSec) continue;
    found = true;
    out.push_back(i);
  }
  return out;
}

int NPC_F_PVM_QXSP_PacingInterval(int iPresetInterval, int iCurFrameRate) {
  if (iPresetInterval > 0) return iPresetInterval;
  if (iCurFrameRate <= 0) return 50;
  // The 1020 numerator gives 40 ms at 25 fps and 10 ms at 100 fps.
  if (iCurFrameRate <= 100) return 1020 / iCurFrameRate;
  return 1000;
}

int NPC_F_PVM_QXSP_OnlyIFrameInterval(int iGop, int iRate, int iOnlyIFrameValue) {
  if (iRate <= 0) return 1000;
  // The division is done first, in integers. A GOP of 50 at 25 fps with value 1 gives 2 x 1000 x 2
  // = 4000 ms. A GOP of 30 at 25 fps truncates to 1000 ms, and a GOP below the rate yields 0,
  // which the clamp raises to 1.
  const int64_t v = int64_t{iGop} / iRate * 1000 * (int64_t{iOnlyIFrameValue} + 1);
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(v, INT32_MAX)));
}

bool NPC_F_PVM_QXSP_EnoughBuffered(bool bHasVideo, bool bHasAudio, bool bOnlyIFrame, int64_t v, int64_t a, int d) {
  if (bHasVideo) {
    if (bOnlyIFrame) return v > 0;
    if (d <= 0) return v >= 50;
    // v / d > 1 in integers means v >= 2d, so at 25 fps 50 buffered video frames are enough.
    if (d <= 100) return v / d > 1;
    return v * (d - 100) > 1;
  }
  // A file with neither video nor audio always counts as buffered.
  if (!bHasAudio) return true;
  return a >= 40;
}

int NPC_F_PVM_QXSP_SpeedCode(int iDirection, int iLevel, int nCurrent) {
  switch (iDirection) {
    case -2:
      // Direction -2 maps levels 0..5 to codes 32..37 and falls back to 32, while -1 and 1 fall
      // back to 0.
      return iLevel >= 0 && iLevel <= 5 ? 32 + iLevel : 32;
    case -1:
      return iLevel >= 1 && iLevel <= 5 ? 16 + iLevel : 0;
    case 1:
      return iLevel >= 0 && iLevel <= 5 ? iLevel : 0;
    default:
      return nCurrent;
  }
}

void NPC_F_PVM_QXSP_SpeedByApp(int iDirection, int iLevel, int nCurrent, int* nSpeed, float* fMultiple) {
  static const float kSlow[6] = {1.0f, 0.6f, 0.4f, 0.2f, 0.1f, 0.1f};
  static const float kFast[6] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f};
  const bool inRange = iLevel >= 0 && iLevel <= 5;
  *nSpeed = nCurrent;
  *fMultiple = 1.0f;
  // Level 3 slow gives code 19 and multiple 0.2. Level 0 slow gives code 0 and multiple 1.0. An
  // out-of-range level gives code 0 and keeps 1.0.
  if (iDirection == -1) {
    *nSpeed = inRange && iLevel > 0 ? 16 + iLevel : 0;
    if (inRange) *fMultiple = kSlow[iLevel];
  } else if (iDirection == 1) {
    *nSpeed = inRange ? iLevel : 0;
    if (inRange) *fMultiple = kFast[iLevel];
  }
}

int NPC_F_PVM_QXSP_DownloadPercent(uint64_t qwPos, uint64_t qwTotal) {
  // Example: pos 250 of 1000 gives 25, and any pos at or past total gives 100.
  if (qwTotal == 0) return 0;
  const uint64_t pct = qwPos >= qwTotal ? 100 : qwPos * 100 / qwTotal;  // qwPos < qwTotal < 2^64 / 100 in practice
  return static_cast<int>(std::min<uint64_t>(pct, 100));
}
