// The QXSP wire format of record search and of the transaction orders: search requests, answer
// checks, record conversions, configuration types, the device information record and the
// device's alarm messages. No module state lives here.
#include "protocols/qxsp/qxsp_order_packet.h"

#include <cstring>

#include "protocols/qxsp/qxsp_packet.h"
#include "runtime/reader.h"
#include "runtime/text.h"

namespace {

// Little-endian: the low byte goes first, so 0x1234 is written as 34 12.
void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian like putU16: byte i holds bits 8*i to 8*i+7.
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putI32(uint8_t* p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }
// Reads the two bytes back in the order putU16 writes them.
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// The wire layout is the in-memory layout of NPC_S_TD_DATE_TIME, copied raw. The builders place
// end 12 bytes after begin.
void putDateTime(uint8_t* p, const NPC_S_TD_DATE_TIME& t) { memcpy(p, &t, sizeof t); }
NPC_S_TD_DATE_TIME dateTimeAt(const uint8_t* p) {
  NPC_S_TD_DATE_TIME t;
  memcpy(&t, p, sizeof t);
  return t;
}

// The 128-byte name field of a device record into a 128-byte bus field: at most 127
// characters, the rest zero, so the field always ends in a NUL.
void copyName(char out[128], const uint8_t* rec) {
  // Zeroing first is what leaves every byte after the copied name as NUL.
  memset(out, 0, 128);
  // The cap of 127 keeps byte 127 zero even when the device fills all 128 bytes without a NUL.
  const size_t n = strnlen(reinterpret_cast<const char*>(rec), 127);
  memcpy(out, rec, n);
}

// Device codes 1 to 4 become 10 to 13; anything else becomes 10. For example, 3 gives 12, and 0 or
// 7 gives 10.
int32_t videoCodec(uint32_t c) { return c >= 1 && c <= 4 ? static_cast<int32_t>(c) + 9 : 10; }
// Device codes 1 to 6 become 20 to 25; anything else becomes 21. For example, 6 gives 25.
int32_t audioCodec(uint32_t c) { return c >= 1 && c <= 6 ? static_cast<int32_t>(c) + 19 : 21; }
// Values 1 to 15 pass unchanged; 0 and anything above 15 become 1.
int32_t recType(uint32_t t) { return t >= 1 && t <= 15 ? static_cast<int32_t>(t) : 1; }

// The mask table of order 544.
struct MaskRow {
  uint32_t dwMask;
  NPC_S_PVM_DP_QXSP_QUERY_KIND tKind;
};
// Masks are matched whole, not bit by bit. Masks 254 and 0xFE00 share the kinds of masks 2 and
// 512.
const MaskRow kMaskRows[] = {
    {1, {1, 3, 0}},        {2, {1, 1, 2}},       {254, {1, 1, 2}},     {4, {1, 2, 0}},
    {8, {1, 1, 5}},        {16, {1, 1, 6}},      {32, {1, 1, 7}},      {64, {1, 1, 10}},
    {128, {1, 1, 11}},     {256, {2, 3, 0}},     {512, {2, 1, 2}},     {0xFE00, {2, 1, 2}},
    {1024, {2, 2, 0}},     {2048, {2, 1, 5}},    {4096, {2, 1, 6}},    {8192, {2, 1, 7}},
    {0x4000, {2, 1, 10}},  {0x8000, {2, 1, 11}}, {0xFF00, {2, 0, 0}},
};

}  // namespace

// The first row whose mask equals the argument exactly wins. A mask not in the table, such as 3
// (bits 1 and 2 together), falls through to {1, 0, 0}.
NPC_S_PVM_DP_QXSP_QUERY_KIND NPC_F_PVM_QXSP_MaskToQueryKind(uint32_t dwFileTypeMask) {
  for (const MaskRow& r : kMaskRows) {
    if (r.dwMask == dwFileTypeMask) return r.tKind;
  }
  return {1, 0, 0};
}

int NPC_F_PVM_QXSP_NormAlarmEvents(const uint8_t in[16], int32_t iNum, uint8_t out[16]) {
  memset(out, 0, 16);
  // The count is clamped to 0..16. For example, iNum 20 gives 16 and iNum -3 gives 0; entries past
  // n stay zero from the memset.
  const int n = iNum < 0 ? 0 : (iNum > 16 ? 16 : iNum);
  for (int i = 0; i < n; ++i) out[i] = in[i] >= 16 ? 0 : in[i];
  return n;
}

uint32_t NPC_F_PVM_QXSP_NormFileType(uint32_t dwFileType) {
  return dwFileType == 1 || dwFileType == 2 ? dwFileType : 0;
}

void NPC_F_PVM_QXSP_PutQueryFile(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, uint32_t dwChannel,
                                 const NPC_S_PVM_DP_QXSP_QUERY_KIND& kind, const NPC_S_TD_DATE_TIME& begin,
                                 const NPC_S_TD_DATE_TIME& end) {
  // The caller's buffer must hold NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN bytes. The memset leaves bytes
  // 64 to 67, after the end time, zero.
  memset(p, 0, NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN);
  // The head must be written after the memset, which would otherwise erase it. It takes the first
  // 20 bytes, so every body field starts at 20.
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P3_QUERY_FILE, NPC_D_PVM_DP_QXSP_QUERY_FILE_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putU32(p + 24, dwChannel);
  putU32(p + 28, kind.dwKind);
  putU32(p + 32, kind.dwType);
  putU32(p + 36, kind.dwSubType);
  putDateTime(p + 40, begin);
  putDateTime(p + 52, end);
}

void NPC_F_PVM_QXSP_PutNspQueryFile(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, int32_t iChannel,
                                    int32_t iStream, uint32_t dwFileType, int32_t iCreateMode,
                                    const uint8_t events[16], int32_t iEventNum, const NPC_S_TD_DATE_TIME& begin,
                                    const NPC_S_TD_DATE_TIME& end) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P3_NSP_QUERY_FILE, NPC_D_PVM_DP_QXSP_NSP_QUERY_FILE_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iChannel);
  putI32(p + 28, iStream);
  putU32(p + 32, dwFileType);
  putI32(p + 36, iCreateMode);
  // All 16 event bytes go out. The count written at 56 tells the device how many of them are
  // meaningful.
  memcpy(p + 40, events, 16);
  putI32(p + 56, iEventNum);
  putDateTime(p + 60, begin);
  putDateTime(p + 72, end);
}

void NPC_F_PVM_QXSP_PutQueryFileRange(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, int32_t iChannel,
                                      int32_t iStream, int32_t iCreateMode, const uint8_t events[16],
                                      int32_t iEventNum, const NPC_S_TD_DATE_TIME& begin,
                                      const NPC_S_TD_DATE_TIME& end) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_QUERY_FILE_RANGE_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_RANGE, NPC_D_PVM_DP_QXSP_QUERY_FILE_RANGE_LEN, dwTransId);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iChannel);
  putI32(p + 28, iStream);
  putI32(p + 32, iCreateMode);
  // The same layout as the NSP search without its file-type field, so every later field sits 4
  // bytes earlier.
  memcpy(p + 36, events, 16);
  putI32(p + 52, iEventNum);
  putDateTime(p + 56, begin);
  putDateTime(p + 68, end);
}

void NPC_F_PVM_QXSP_PutQueryFileDateRange(uint8_t* p, uint32_t dwTransId, uint32_t dwLoginId, int32_t iChannel,
                                          int32_t iStream, int32_t iCreateMode, const uint8_t events[16],
                                          int32_t iEventNum, const NPC_S_TD_DATE& begin, const NPC_S_TD_DATE& end) {
  memset(p, 0, NPC_D_PVM_DP_QXSP_QUERY_FILE_DATE_RANGE_LEN);
  NPC_F_PVM_QXSP_PutHead(p, NPC_D_PVM_DP_QXSP_P3_QUERY_FILE_DATE_RANGE, NPC_D_PVM_DP_QXSP_QUERY_FILE_DATE_RANGE_LEN,
                         dwTransId);
  putU32(p + 20, dwLoginId);
  putI32(p + 24, iChannel);
  putI32(p + 28, iStream);
  putI32(p + 32, iCreateMode);
  memcpy(p + 36, events, 16);
  putI32(p + 52, iEventNum);
  // The dates are copied raw. The end date starts 4 bytes after the begin date and ends at the
  // packet's length of 68.
  memcpy(p + 56, &begin, sizeof begin);
  memcpy(p + 60, &end, sizeof end);
}

bool NPC_F_PVM_QXSP_CheckRecordAnswer(const uint8_t* pkt, size_t len, int countOff, int recLen, uint32_t* count) {
  // A null packet, a negative count offset or a record length of zero or less is refused before
  // anything is read.
  if (!pkt || countOff < 0 || recLen <= 0) return false;
  NPC_S_READER r(pkt, len);
  r.seek(static_cast<uint64_t>(countOff));
  const uint32_t n = r.u32();
  // Checking the reader after the read refuses a packet too short to hold the count at all.
  if (!r.ok()) return false;
  // For example, with countOff 64 and recLen 220, a count of 2 requires exactly 64 + 4 + 440 = 508
  // bytes; 507 or 509 fails.
  const uint64_t want = static_cast<uint64_t>(countOff) + 4 + static_cast<uint64_t>(n) * static_cast<uint64_t>(recLen);
  if (want != static_cast<uint64_t>(len)) return false;
  // count may be null, and it is written only on success.
  if (count) *count = n;
  return true;
}

void NPC_F_PVM_QXSP_DevFileToHeadInfo(const uint8_t* rec, int32_t iChNo, NPC_S_MON_FILE_HEAD_INFO* out) {
  memset(out, 0, sizeof *out);
  // The name occupies bytes 0 to 127 of the record; the fields below follow from 128.
  copyName(out->sFileName, rec);
  out->iChNo = iChNo;
  out->iStreamNo = 0;
  // A device kind of 2 stays 2; every other value becomes 1.
  out->iFileKind = u32At(rec + 128) == 2 ? 2 : 1;
  out->iFileAttr = static_cast<int32_t>(u32At(rec + 132));
  out->iRecType = recType(u32At(rec + 136));
  out->tBeginTime = dateTimeAt(rec + 140);
  out->tEndTime = dateTimeAt(rec + 152);
  // One copy fills four consecutive 32-bit fields of the file head, so the head must keep them
  // adjacent and in this order.
  memcpy(&out->iFileTotalLen, rec + 164, 16);  // length, size, video flag, audio flag
  out->iVideoCodecId = videoCodec(u32At(rec + 184));
  memcpy(&out->iVideoFrameRate, rec + 188, 8);  // frame rate, bit rate
  out->usVideoWidth = u16At(rec + 196);
  out->usVideoHeight = u16At(rec + 198);
  out->iAudioCodecId = audioCodec(u32At(rec + 200));
  memcpy(&out->iAudioBitRate, rec + 204, 8);  // bit rate, sample rate
  out->iAudioChNum = static_cast<int32_t>(u32At(rec + 212));
  // Only a device flag of 1 gives 1; every other value, 0 included, gives 2.
  out->iFileFlag = u32At(rec + 216) == 1 ? 1 : 2;
}

void NPC_F_PVM_QXSP_NspFileToHeadInfo(const uint8_t* rec, NPC_S_MON_FILE_HEAD_INFO* out) {
  memset(out, 0, sizeof *out);
  copyName(out->sFileName, rec);
  // Unlike the 220-byte record, the NSP record names its own channel, so no channel argument is
  // needed.
  out->iChNo = u16At(rec + 128);
  out->iStreamNo = rec[130];
  out->iFileKind = rec[131] == 2 ? 2 : 1;
  out->iFileAttr = rec[132];
  out->iRecType = recType(rec[133]);
  out->tBeginTime = dateTimeAt(rec + 136);
  out->tEndTime = dateTimeAt(rec + 148);
  // The eight bytes fill iFileTotalLen and the field that follows it in the file head.
  memcpy(&out->iFileTotalLen, rec + 160, 8);
  out->iHaveVideo = rec[168];
  out->iHaveAudio = rec[169];
  out->iVideoCodecId = videoCodec(rec[170]);
  out->iVideoFrameRate = rec[171];
  out->iVideoBitRate = static_cast<int32_t>(u32At(rec + 172));
  out->usVideoWidth = u16At(rec + 176);
  out->usVideoHeight = u16At(rec + 178);
  out->iAudioCodecId = audioCodec(u16At(rec + 180));
  out->iAudioBitRate = u16At(rec + 182);
  out->iAudioSampleRate = static_cast<int32_t>(u32At(rec + 184));
  out->iAudioChNum = u16At(rec + 188);
  out->iFileFlag = rec[190] == 1 ? 1 : 2;
}

void NPC_F_PVM_QXSP_DevFileToDevRecFile(const uint8_t* rec, NPC_S_MON_DEV_REC_FILE* out) {
  memset(out, 0, sizeof *out);
  copyName(out->sFileName, rec);
  const uint32_t kind = u32At(rec + 128);
  out->tBeginTime = dateTimeAt(rec + 140);
  out->tEndTime = dateTimeAt(rec + 152);
  // The record length is computed from the converted begin and end times, not read from the
  // device.
  out->iRecTimeLen = static_cast<int32_t>(NPC_F_SYS_ComputeTdTimeLen(&out->tBeginTime, &out->tEndTime));
  // The device value at 168 is multiplied by 1024, so 3 becomes 3072.
  out->iFileSize = static_cast<int32_t>(static_cast<uint32_t>(u32At(rec + 168) * 1024u));
  out->iReserve = static_cast<int32_t>(u32At(rec + 132));
  out->iFileType = static_cast<int32_t>(kind);
  // Kind 1 gives format 1; every other kind gives 258.
  out->iFileFormat = kind == 1 ? 1 : 258;
  out->iParam1 = 0;
  out->iParam2 = static_cast<int32_t>(u32At(rec + 136));
}

// ---------------------------------------------------------------------------------------------
// Configuration.

NPC_S_PVM_DP_QXSP_CFG_TYPE NPC_F_PVM_QXSP_GetCfgType(int32_t iCfgType) {
  switch (iCfgType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 20:
      return {NPC_D_PVM_DP_QXSP_CFG_PASS, 0, 0, 0};
    case 5:
      return {NPC_D_PVM_DP_QXSP_CFG_FIXED, 268, 268, 268};
    case 6:
      // Motion detection keeps a 1724-byte record but reads and writes only its first 696 bytes.
      return {NPC_D_PVM_DP_QXSP_CFG_FIXED, 1724, 696, 696};
    case 7:
      return {NPC_D_PVM_DP_QXSP_CFG_FIXED, 564, 564, 564};
    case 21:
      // The record length is the 212-byte record built by NPC_F_PVM_QXSP_PutDevInfo; no request or
      // write length is given.
      return {NPC_D_PVM_DP_QXSP_CFG_DEV_INFO, NPC_D_PVM_DP_QXSP_DEV_INFO_LEN, 0, 0};
    case 40:
      return {NPC_D_PVM_DP_QXSP_CFG_FIXED, 12, 12, 12};
    case 50:
      return {NPC_D_PVM_DP_QXSP_CFG_FIXED, 912, 912, 912};
    default:
      return {NPC_D_PVM_DP_QXSP_CFG_UNSUPPORTED, 0, 0, 0};
  }
}

void NPC_F_PVM_QXSP_PutDevInfo(uint8_t out[NPC_D_PVM_DP_QXSP_DEV_INFO_LEN], const NPC_S_PVM_DP_QXSP_DEV_INFO_SRC& src) {
  memset(out, 0, NPC_D_PVM_DP_QXSP_DEV_INFO_LEN);
  // (offset, width, login text index): texts one to three, then the fifth, sixth and fourth.
  struct Field {
    int iOff, iWidth, iText;
  };
  // The fields lie back to back from 0 to 175. Their third member indexes sText, so text 4 is
  // stored last, at 144.
  static const Field kFields[] = {{0, 8, 0}, {8, 36, 1}, {44, 32, 2}, {76, 36, 4}, {112, 32, 5}, {144, 32, 3}};
  for (const Field& f : kFields) {
    const char* s = src.sText[f.iText];
    // A null text leaves its field zero. A text as long as its field fills it with no NUL.
    if (s) memcpy(out + f.iOff, s, strnlen(s, static_cast<size_t>(f.iWidth)));
  }
  // The tail follows the texts: channel bytes at 176 to 191, three values at 192 to 203, the
  // ability at 204 and the version at 208. Bytes 210 and 211 stay zero.
  if (src.ucChannelInfo) memcpy(out + 176, src.ucChannelInfo, 16);
  if (src.dwValue) {
    putU32(out + 192, src.dwValue[0]);
    putU32(out + 196, src.dwValue[1]);
    putU32(out + 200, src.dwValue[2]);
  }
  putI32(out + 204, src.iAbility0);
  putU16(out + 208, src.usProVersion);
}

// ---------------------------------------------------------------------------------------------
// Device messages.

int NPC_F_PVM_QXSP_ReadAlarm(const uint8_t* pkt, size_t len, bool bSendAlarm, NPC_S_PVM_DP_QXSP_ALARM* out) {
  if (!out) return 0;
  // out is cleared before the length check, so every failure leaves it zero.
  memset(out, 0, sizeof *out);
  // In the up message the type comes before the time and a parameter follows, so its text starts 4
  // bytes later.
  const size_t textOff = bSendAlarm ? 40 : 44;
  // With len at least textOff, every fixed field read below lies inside the packet: at most byte
  // 39 for the send message and byte 43 for the up message.
  if (!pkt || len < textOff) return 0;
  out->iChannel = static_cast<int32_t>(u32At(pkt + 20));
  if (bSendAlarm) {
    out->tAlarmTime = dateTimeAt(pkt + 24);
    out->iAlarmType = static_cast<int32_t>(u32At(pkt + 36));
  } else {
    out->iAlarmType = static_cast<int32_t>(u32At(pkt + 24));
    out->tAlarmTime = dateTimeAt(pkt + 28);
    out->iAlarmParam = static_cast<int32_t>(u32At(pkt + 40));
  }
  // The text ends at its NUL, at the end of the packet, or after 511 characters.
  size_t avail = len - textOff;
  // Capping at 511 keeps the NUL written after the text inside the 512-byte array.
  if (avail > NPC_D_PVM_DP_QXSP_ALARM_TEXT_MAX - 1) avail = NPC_D_PVM_DP_QXSP_ALARM_TEXT_MAX - 1;
  // For example, len 100 with textOff 44 gives avail 56; with no NUL in the packet, 56 characters
  // are copied.
  const size_t n = strnlen(reinterpret_cast<const char*>(pkt + textOff), avail);
  memcpy(out->sAlarmText, pkt + textOff, n);
  out->sAlarmText[n] = '\0';
  return 1;
}
