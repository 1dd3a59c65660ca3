// HZXM configuration documents: value encodings, document readers and writers over the parsed
// document (hzxm_cfg_node.h), and the answer queue of the configuration list.
#include "protocols/hzxm/hzxm_cfg.h"

#include <cstdio>
#include <cstring>

#include <json/json.h>

#include <memory>

#include "protocols/hzxm/hzxm_cfg_node.h"
#include "runtime/systime.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Small text helpers.

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only called after isHex has passed, so a character that is neither a decimal digit nor 'a'..'f'
// reaching the last line is one of 'A'..'F'.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// atoi without its overflow: optional sign, decimal digits, held to the 32-bit range; *end
// (optional) receives the first character after the digits.
int boundedAtoi(const char* p, const char** end = nullptr) {
  while (*p == ' ' || *p == '\t') ++p;
  // One leading '+' or '-' is taken; "-5" gives neg true with p on '5', and a lone "-" gives 0.
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Once v reaches 2^31, further digits are still consumed but no longer added, so v stays below
    // about 2^35 and the int64 cannot overflow. The clamps below then give the 32-bit bound:
    // "99999999999" ends as INT32_MAX and "-2147483648" as INT32_MIN.
    if (v < 0x80000000LL) v = v * 10 + (*p - '0');
    ++p;
  }
  // *end points past the digits even when they were too many to count, so a caller parsing
  // "99999999999:05" still lands on the ':'.
  if (end) *end = p;
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int>(v);
}

// Truncates and always terminates; cap counts the NUL and must be at least 1, so a 40-character
// src into cap 16 keeps 15 characters.
void copyText(char* dst, size_t cap, const char* src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Documents: one parse, then node by node from the member the code stands on (hzxm_cfg_node.h).

using hzxm_cfg::Doc;
using hzxm_cfg::getField;
using hzxm_cfg::getFlag;
using hzxm_cfg::getInt;
using hzxm_cfg::getText;
using hzxm_cfg::isType;
using hzxm_cfg::items;
using hzxm_cfg::key;
using hzxm_cfg::Node;
using hzxm_cfg::setField;
using hzxm_cfg::setFlag;
using hzxm_cfg::setInt;
using hzxm_cfg::setText;

// The document's own name (a non-empty text) and the object of that name; null when either is
// missing. With bChannel the name must carry a valid channel, into *ch.
Node* docBody(const Doc& d, std::string* name, bool bChannel = false, int* ch = nullptr) {
  // The root's "Name" text names the member holding the body: with Name "X.[2]" the body is
  // root["X.[2]"] and, with bChannel, the channel is 2.
  const char* n = getText(key(d.root(), "Name"));
  if (!n || !*n) return nullptr;
  int c = 0;
  // A name without a valid "[n]" ending fails here before *ch or *name is written, so callers'
  // outputs stay as they were.
  if (bChannel && NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(n, &c) != 1) return nullptr;
  if (ch) *ch = c;
  if (name) name->assign(n);
  Node* b = key(d.root(), n);
  return isType(b, NPC_D_JSON_TYPE_OBJECT) ? b : nullptr;
}

// A week table: an array of 7 arrays of 6 texts, its 42 texts day-major into out.
bool weekNodes(Node* arr, Node** out) {
  // out must have room for the whole week; day d's six sections start at out[d * 6], so day 2
  // section 3 lands at out[15].
  Node* days[NPC_D_PVM_CFG_WEEK_DAYS];
  if (!hzxm_cfg::itemsExactly(arr, days, NPC_D_PVM_CFG_WEEK_DAYS)) return false;
  for (int day = 0; day < NPC_D_PVM_CFG_WEEK_DAYS; ++day) {
    Node** row = out + day * NPC_D_PVM_CFG_DAY_SECTS;
    if (!hzxm_cfg::itemsExactly(days[day], row, NPC_D_PVM_CFG_DAY_SECTS)) return false;
    // Every cell is checked to be a string here, so readers may use sValue directly afterwards.
    for (int s = 0; s < NPC_D_PVM_CFG_DAY_SECTS; ++s)
      if (!isType(row[s], NPC_D_JSON_TYPE_STRING)) return false;
  }
  return true;
}

// All 42 cells are validated before any is read, so a malformed table leaves sects untouched.
bool readWeek(Node* arr, NPC_S_PVM_IMD_CFG_TIME_SECT* sects) {
  Node* n[NPC_D_PVM_CFG_WEEK_SECTS];
  if (!weekNodes(arr, n)) return false;
  // Each text is parsed by TextToTimeSect, which keeps a section's old times when its text is
  // shorter than three characters.
  for (int i = 0; i < NPC_D_PVM_CFG_WEEK_SECTS; ++i) NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(n[i]->sValue, &sects[i]);
  return true;
}

// Writes section by section; a setText failure stops the loop with earlier cells already changed,
// and the writers then skip output because ok is false.
bool writeWeek(Node* arr, const NPC_S_PVM_IMD_CFG_TIME_SECT* sects) {
  Node* n[NPC_D_PVM_CFG_WEEK_SECTS];
  if (!weekNodes(arr, n)) return false;
  for (int i = 0; i < NPC_D_PVM_CFG_WEEK_SECTS; ++i) {
    const NPC_S_PVM_IMD_CFG_TIME_SECT& t = sects[i];
    if (!setText(n[i], NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(t.bEnable, t.tBeginTime, t.tEndTime))) return false;
  }
  return true;
}

// 16 bytes hold "0x" plus eight hex digits and the NUL with room to spare.
std::string fmtHex(const char* f, uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value encodings.

int NPC_F_PVM_DP_HZXM_CFG_AddrTextToIp(const char* text, char ip[16]) {
  // Accepts exactly ten characters, "0x" or "0X" followed by eight hex digits; strnlen with 11
  // keeps the length check from scanning a long text to its end.
  if (!text || !ip || strnlen(text, 11) != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  for (int i = 2; i < 10; ++i)
    if (!isHex(text[i])) return 0;
  int oct[4];
  // The last pair is the first octet.
  for (int i = 0; i < 4; ++i) oct[i] = hexVal(text[8 - 2 * i]) * 16 + hexVal(text[9 - 2 * i]);
  char tmp[48];  // octets are below 256, so the text fits ip's 16 bytes
  snprintf(tmp, sizeof tmp, "%d.%d.%d.%d", oct[0] & 0xFF, oct[1] & 0xFF, oct[2] & 0xFF, oct[3] & 0xFF);
  copyText(ip, 16, tmp);
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_IpToAddrText(const char* ip, char out[11]) {
  if (!ip || !out) return 0;
  uint32_t oct[4];
  const char* p = ip;
  for (int i = 0; i < 4; ++i) {
    // Each octet must start with a digit, so "", ".1.2.3" and "1..2.3" fail here.
    if (*p < '0' || *p > '9') return 0;
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p++ - '0');
      // More than three digits or a value over 255 fails: "0255" and "256" are both rejected,
      // while "010" reads as 10.
      if (++digits > 3 || v > 255) return 0;
    }
    oct[i] = v;
    // The dot after each of the first three octets is consumed here; "1.2.3" fails when the third
    // octet is followed by the NUL instead of a dot.
    if (i < 3 && *p++ != '.') return 0;
  }
  if (*p != '\0') return 0;
  snprintf(out, 11, "0x%8.8X", oct[0] | oct[1] << 8 | oct[2] << 16 | oct[3] << 24);
  return 1;
}

// Reads "h:m:s" field by field; once a field is not followed by ':', the later fields are 0, so
// "12:30" gives 12:30:00 and "7" gives 07:00:00.
void NPC_F_PVM_DP_HZXM_CFG_TextToTime(const char* text, NPC_S_TD_TIME* t) {
  if (!text || !t) return;
  const char* p = text;
  uint8_t* f[3] = {&t->ucHour, &t->ucMinute, &t->ucSecond};
  for (int i = 0; i < 3; ++i) {
    *f[i] = 0;
    if (p) {
      *f[i] = static_cast<uint8_t>(boundedAtoi(p, &p));
      p = (*p == ':') ? p + 1 : nullptr;
    }
  }
  t->ucReserve = 0;
}

std::string NPC_F_PVM_DP_HZXM_CFG_TimeToText(const NPC_S_TD_TIME& t) {
  char b[32];
  // Two-digit zero-padded fields, the form TextToTime reads back: 7:05:00 becomes "07:05:00".
  snprintf(b, sizeof b, "%2.2d:%2.2d:%2.2d", t.ucHour, t.ucMinute, t.ucSecond);
  return b;
}

// The section text is "F hh:mm:ss-hh:mm:ss", for example "1 08:00:00-18:00:00": flag 1, begin
// 08:00:00, end 18:00:00.
void NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(const char* text, NPC_S_PVM_IMD_CFG_TIME_SECT* s) {
  if (!text || !s) return;
  // Only a leading '1' enables; '0', a blank or any other character gives 0.
  s->bEnable = text[0] == '1' ? 1 : 0;
  if (strnlen(text, 3) < 3) return;  // nothing past the flag and its blank: the times stay
  // The begin time starts at the third character, after the flag and its blank.
  NPC_F_PVM_DP_HZXM_CFG_TextToTime(text + 2, &s->tBeginTime);
  // The end time follows the first '-'; a text without one keeps the old end time.
  const char* dash = strchr(text, '-');
  if (dash) NPC_F_PVM_DP_HZXM_CFG_TextToTime(dash + 1, &s->tEndTime);
}

// Writes the form TextToTimeSect reads, with the flag as "1 " or "0 ".
std::string NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(int bEnable, const NPC_S_TD_TIME& b, const NPC_S_TD_TIME& e) {
  return std::string(bEnable ? "1 " : "0 ") + NPC_F_PVM_DP_HZXM_CFG_TimeToText(b) + "-" +
         NPC_F_PVM_DP_HZXM_CFG_TimeToText(e);
}

uint32_t NPC_F_PVM_DP_HZXM_CFG_RegionWord(const char* text) { return text ? NPC_F_SYS_HexStrToDWORD(text) : 0; }
// Region texts use upper-case hex digits, while the mask and flag texts below use lower case.
std::string NPC_F_PVM_DP_HZXM_CFG_RegionText(uint32_t v) { return fmtHex("0x%8.8X", v); }
uint32_t NPC_F_PVM_DP_HZXM_CFG_MaskWord(const char* text) { return text ? NPC_F_SYS_HexStrToDWORD(text) : 0; }
std::string NPC_F_PVM_DP_HZXM_CFG_MaskText(uint32_t v) { return fmtHex("0x%8.8x", v); }

int NPC_F_PVM_DP_HZXM_CFG_FlagWord(const char* text) {
  if (!text) return 0;
  // The "0x" prefix is stripped and the rest read as a decimal number, so "0x00000001" gives 1 and
  // "0x00000000" gives 0; any non-zero value reduces to 1.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  return boundedAtoi(text) != 0 ? 1 : 0;
}
std::string NPC_F_PVM_DP_HZXM_CFG_FlagText(uint32_t v) { return fmtHex("0x%8.8x", v); }

int NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(const char* name, int* ch) {
  if (!name || !ch) return 0;
  const size_t n = strlen(name);
  // The name must end in ']' and be at least three characters long; the last '[' opens the
  // channel, so "A.[3].[12]" gives 12.
  if (n < 3 || name[n - 1] != ']') return 0;
  const char* open = strrchr(name, '[');
  if (!open) return 0;
  const char* p = open + 1;
  if (p == name + n - 1) return 0;  // "[]"
  int64_t v = 0;
  for (; p < name + n - 1; ++p) {
    // Only a plain decimal number: a negative channel (-1 in particular) would index past the
    // device's tables.
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    // Checked after every digit, so v never exceeds INT32_MAX * 10 + 9 and the int64 cannot
    // overflow before a too-large channel is rejected.
    if (v > INT32_MAX) return 0;
  }
  *ch = static_cast<int>(v);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Type 6, motion detection.

int NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT* r) {
  if (!r) return 0;
  Doc d(text, len);
  // Fields are read into a copy; *r is replaced only after every field has read, so a document
  // that fails partway leaves *r unchanged.
  NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT t = *r;
  Node* b = docBody(d, nullptr, true, &t.iChNo);
  Node* eh = key(b, "EventHandler");
  // Region must hold exactly 32 texts; each is kept both as its word and as its raw text.
  Node* region[32];
  if (!b || !getFlag(key(b, "Enable"), &t.bIfEnable) || !getInt(key(b, "Level"), &t.iLevel) ||
      !getFlag(key(eh, "SnapEnable"), &t.bPhotoEnable) || !getFlag(key(eh, "RecordEnable"), &t.bRecordEnable) ||
      !getInt(key(eh, "RecordLatch"), &t.iRecordDelayedTime) ||
      !getFlag(key(eh, "AlarmOutEnable"), &t.bAlarmOutEnable) ||
      !getInt(key(eh, "AlarmOutLatch"), &t.iAlarmOutDelayedTime) || !getFlag(key(eh, "BeepEnable"), &t.bBeepEnable) ||
      !getFlag(key(eh, "MailEnable"), &t.bEmailEnable) || !readWeek(key(eh, "TimeSection"), t.tWeekSects) ||
      !hzxm_cfg::itemsExactly(key(b, "Region"), region, 32))
    return 0;
  for (int i = 0; i < 32; ++i) {
    const char* s = getText(region[i]);
    if (!s) return 0;
    t.dwRegion[i] = NPC_F_PVM_DP_HZXM_CFG_RegionWord(s);
    copyText(t.sRegion[i], sizeof t.sRegion[i], s);
  }
  // Every function flag is set because a successful read filled each of these fields; the writer
  // writes a field only when its flag is set.
  t.bFuncEnable_Level = t.bFuncEnable_Region = t.bFuncEnable_Photo = t.bFuncEnable_Record = 1;
  t.bFuncEnable_AlarmOut = t.bFuncEnable_Beep = t.bFuncEnable_TimeSect = 1;
  *r = t;
  return 1;
}

// Edits the parsed document in place and outputs it whole, so members this code does not touch,
// and fields whose bFuncEnable flag is 0, keep the document's own values.
int NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect(const NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT& r, const char* text,
                                             size_t len, std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  Node* b = docBody(d, nullptr, true);
  Node* eh = key(b, "EventHandler");
  // Enable is always written; MailEnable also has no function flag and is written whenever the
  // steps before it succeeded.
  bool ok = b && setFlag(key(b, "Enable"), r.bIfEnable);
  if (ok && r.bFuncEnable_Level) ok = setInt(key(b, "Level"), r.iLevel);
  if (ok && r.bFuncEnable_Region) {
    Node* region[32];
    ok = hzxm_cfg::itemsExactly(key(b, "Region"), region, 32);
    // The region is written from dwRegion; sRegion is not used by the writer.
    for (int i = 0; ok && i < 32; ++i) ok = setText(region[i], NPC_F_PVM_DP_HZXM_CFG_RegionText(r.dwRegion[i]));
  }
  if (ok && r.bFuncEnable_Photo) ok = setFlag(key(eh, "SnapEnable"), r.bPhotoEnable);
  if (ok) ok = setFlag(key(eh, "MailEnable"), r.bEmailEnable);
  if (ok && r.bFuncEnable_Record)
    ok = setFlag(key(eh, "RecordEnable"), r.bRecordEnable) && setInt(key(eh, "RecordLatch"), r.iRecordDelayedTime);
  if (ok && r.bFuncEnable_AlarmOut)
    ok = setFlag(key(eh, "AlarmOutEnable"), r.bAlarmOutEnable) &&
         setInt(key(eh, "AlarmOutLatch"), r.iAlarmOutDelayedTime);
  if (ok && r.bFuncEnable_Beep) ok = setFlag(key(eh, "BeepEnable"), r.bBeepEnable);
  if (ok && r.bFuncEnable_TimeSect) ok = writeWeek(key(eh, "TimeSection"), r.tWeekSects);
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 7, probe alarm.

int NPC_F_PVM_DP_HZXM_CFG_Read_Probe(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE* r) {
  // Same copy-then-commit rule as the motion reader: *r changes only on success.
  if (!r) return 0;
  Doc d(text, len);
  NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE t = *r;
  Node* b = docBody(d, nullptr, true, &t.iChNo);
  Node* eh = key(b, "EventHandler");
  const char* sensor = getText(key(b, "SensorType"));
  if (!b || !getFlag(key(b, "Enable"), &t.bIfEnable) || !sensor || !getFlag(key(eh, "SnapEnable"), &t.bPhotoEnable) ||
      !getFlag(key(eh, "RecordEnable"), &t.bRecordEnable) || !getInt(key(eh, "RecordLatch"), &t.iRecordDelayedTime) ||
      !getFlag(key(eh, "AlarmOutEnable"), &t.bAlarmOutEnable) ||
      !getInt(key(eh, "AlarmOutLatch"), &t.iAlarmOutDelayedTime) || !getFlag(key(eh, "BeepEnable"), &t.bBeepEnable) ||
      !readWeek(key(eh, "TimeSection"), t.tWeekSects))
    return 0;
  // SensorType "NC" reads as 0 and "NO" as 1; any other text fails the whole read.
  if (strcmp(sensor, "NC") == 0) {
    t.iSensorType = 0;
  } else if (strcmp(sensor, "NO") == 0) {
    t.iSensorType = 1;
  } else {
    return 0;
  }
  t.bFuncEnable_SensorType = t.bFuncEnable_Photo = t.bFuncEnable_Record = 1;
  t.bFuncEnable_AlarmOut = t.bFuncEnable_Beep = t.bFuncEnable_TimeSect = 1;
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_Probe(const NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE& r, const char* text, size_t len,
                                      std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  Node* b = docBody(d, nullptr, true);
  Node* eh = key(b, "EventHandler");
  bool ok = b && setFlag(key(b, "Enable"), r.bIfEnable);
  // Sensor type 0 writes "NC" and any non-zero value writes "NO", each two characters long.
  if (ok && r.bFuncEnable_SensorType) ok = setText(key(b, "SensorType"), r.iSensorType ? "NO" : "NC", 2);
  if (ok && r.bFuncEnable_Photo) ok = setFlag(key(eh, "SnapEnable"), r.bPhotoEnable);
  if (ok && r.bFuncEnable_Record)
    ok = setFlag(key(eh, "RecordEnable"), r.bRecordEnable) && setInt(key(eh, "RecordLatch"), r.iRecordDelayedTime);
  if (ok && r.bFuncEnable_AlarmOut)
    ok = setFlag(key(eh, "AlarmOutEnable"), r.bAlarmOutEnable) &&
         setInt(key(eh, "AlarmOutLatch"), r.iAlarmOutDelayedTime);
  if (ok && r.bFuncEnable_Beep) ok = setFlag(key(eh, "BeepEnable"), r.bBeepEnable);
  if (ok && r.bFuncEnable_TimeSect) ok = writeWeek(key(eh, "TimeSection"), r.tWeekSects);
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 40, camera parameters.

int NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam(const char* text, size_t len, NPC_S_PVM_IMD_CFG_CAMERA_PARAM* r) {
  if (!r) return 0;
  Doc d(text, len);
  int ch = 0;
  Node* b = docBody(d, nullptr, true, &ch);
  const char* flip = getText(key(b, "PictureFlip"));
  const char* mirror = getText(key(b, "PictureMirror"));
  // Nothing is written to *r until the body and both texts are present.
  if (!b || !flip || !mirror) return 0;
  r->iChNo = ch;
  // FlagWord reduces each text to 0 or 1.
  r->iIfPictureFlip = NPC_F_PVM_DP_HZXM_CFG_FlagWord(flip);
  r->bIfPictureMirror = NPC_F_PVM_DP_HZXM_CFG_FlagWord(mirror);
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_CameraParam(const NPC_S_PVM_IMD_CFG_CAMERA_PARAM& r, const char* text, size_t len,
                                            std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  Node* b = docBody(d, nullptr, true);
  // Each flag is written as a 32-bit lower-case hex text: 1 becomes "0x00000001".
  const bool ok = b &&
                  setText(key(b, "PictureFlip"), NPC_F_PVM_DP_HZXM_CFG_FlagText(static_cast<uint32_t>(r.iIfPictureFlip))) &&
                  setText(key(b, "PictureMirror"),
                          NPC_F_PVM_DP_HZXM_CFG_FlagText(static_cast<uint32_t>(r.bIfPictureMirror)));
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 50, recording plan.

int NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN* r) {
  if (!r) return 0;
  Doc d(text, len);
  NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN t = *r;
  Node* b = docBody(d, nullptr, true, &t.iChNo);
  Node* mask[NPC_D_PVM_CFG_WEEK_SECTS];
  Node* sect[NPC_D_PVM_CFG_WEEK_SECTS];
  // Mask and TimeSection must each be a full 7 x 6 table of texts, or the read fails before *r
  // changes.
  if (!b || !getInt(key(b, "PacketLength"), &t.iPacketLength) || !getInt(key(b, "PreRecord"), &t.iPreRecord) ||
      !getField(key(b, "RecordMode"), t.sRecordMode, sizeof t.sRecordMode) ||
      !getFlag(key(b, "Redundancy"), &t.bRedundancy) || !weekNodes(key(b, "Mask"), mask) ||
      !weekNodes(key(b, "TimeSection"), sect))
    return 0;
  for (int i = 0; i < NPC_D_PVM_CFG_WEEK_SECTS; ++i) {
    NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT& p = t.tSects[i];
    // Bits 0 to 2 of the mask word become the section's three flags: m = 5 gives bit0 1, bit1 0,
    // bit2 1.
    const uint32_t m = NPC_F_PVM_DP_HZXM_CFG_MaskWord(mask[i]->sValue);
    p.bMaskBit0 = m & 1;
    p.bMaskBit1 = (m >> 1) & 1;
    p.bMaskBit2 = (m >> 2) & 1;
    // Only the times: the section text's own flag is not part of the plan.
    NPC_S_PVM_IMD_CFG_TIME_SECT ts = {0, p.tBeginTime, p.tEndTime};
    // ts is seeded with the section's current times, so a text too short to carry times keeps
    // them.
    NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(sect[i]->sValue, &ts);
    p.tBeginTime = ts.tBeginTime;
    p.tEndTime = ts.tEndTime;
  }
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan(const NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN& r, const char* text, size_t len,
                                           std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  Node* b = docBody(d, nullptr, true);
  Node* mask[NPC_D_PVM_CFG_WEEK_SECTS];
  Node* sect[NPC_D_PVM_CFG_WEEK_SECTS];
  // Redundancy is always written; PreRecord and PacketLength are written only when non-zero, so 0
  // keeps the document's value.
  bool ok = b && setFlag(key(b, "Redundancy"), r.bRedundancy);
  if (ok && r.iPreRecord) ok = setInt(key(b, "PreRecord"), r.iPreRecord);
  if (ok && r.iPacketLength) ok = setInt(key(b, "PacketLength"), r.iPacketLength);
  if (ok) ok = setField(key(b, "RecordMode"), r.sRecordMode, sizeof r.sRecordMode);
  // Both tables must have the full week shape before any section is written.
  ok = ok && weekNodes(key(b, "Mask"), mask) && weekNodes(key(b, "TimeSection"), sect);
  for (int i = 0; ok && i < NPC_D_PVM_CFG_WEEK_SECTS; ++i) {
    const NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT& p = r.tSects[i];
    const uint32_t b0 = p.bMaskBit0 ? 1 : 0, b1 = p.bMaskBit1 ? 1 : 0, b2 = p.bMaskBit2 ? 1 : 0;
    // The section flag is 1 when any mask bit is set, and the mask text is b0 + 2*b1 + 4*b2: bits
    // 1,0,1 write "1 hh:mm:ss-hh:mm:ss" and "0x00000005".
    ok = setText(sect[i], NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(b0 | b1 | b2, p.tBeginTime, p.tEndTime)) &&
         setText(mask[i], NPC_F_PVM_DP_HZXM_CFG_MaskText(b0 + 2 * b1 + 4 * b2));
  }
  return ok && d.output(out) ? 1 : 0;
}

int NPC_F_PVM_DP_HZXM_CFG_ReadAnswerHead(const char* text, size_t len, int* iRet, char* name, size_t cap) {
  // name is cleared first, so an answer without a Name member leaves it empty.
  if (name && cap) name[0] = '\0';
  Doc d(text, len);
  int32_t ret = 0;
  // Only Ret is required; Name is optional and its absence does not fail the head.
  if (!d.ok() || !getInt(key(d.root(), "Ret"), &ret)) return 0;
  if (iRet) *iRet = ret;
  if (name && cap) getField(key(d.root(), "Name"), name, cap);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The answer queue.

int NPC_F_PVM_DP_HZXM_CFG_ExpectPush(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int iKind, uint16_t usMessageId,
                                     const char* sName, int64_t nowSecs) {
  // A full queue, or a count outside 0..MAX, refuses the entry.
  if (!q || q->iNum < 0 || q->iNum >= NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX) return 0;
  if (!sName) sName = "";
  // The name must fit with its NUL: with EXPECT_NAME_LEN N, a name of N-1 characters fits and one
  // of N is refused.
  if (strnlen(sName, NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN) >= static_cast<size_t>(NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN))
    return 0;
  // Entries are appended, so the queue holds them in send order.
  NPC_S_PVM_DP_HZXM_CFG_EXPECT& e = q->tEntry[q->iNum++];
  e.iKind = iKind;
  e.usMessageId = usMessageId;
  copyText(e.sName, sizeof e.sName, sName);
  e.tSentSecs = nowSecs;
  return 1;
}

namespace {
// Later entries shift down one place, which keeps the send order that both take functions rely on
// to find the oldest match first.
void takeAt(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int i, NPC_S_PVM_DP_HZXM_CFG_EXPECT* out) {
  if (out) *out = q->tEntry[i];
  for (int j = i + 1; j < q->iNum; ++j) q->tEntry[j - 1] = q->tEntry[j];
  --q->iNum;
}
}  // namespace

int NPC_F_PVM_DP_HZXM_CFG_ExpectTake(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, uint16_t usMessageId, const char* sName,
                                     NPC_S_PVM_DP_HZXM_CFG_EXPECT* out) {
  if (!q) return 0;
  // Bounded by MAX as well as iNum, so a count out of range never reads past tEntry.
  for (int i = 0; i < q->iNum && i < NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX; ++i) {
    const NPC_S_PVM_DP_HZXM_CFG_EXPECT& e = q->tEntry[i];
    // The message id must match first; a null sName accepts any entry's name.
    if (e.usMessageId != usMessageId) continue;
    // An entry without a name (a write's answer) matches whatever name its answer carries.
    if (sName && e.sName[0] && strcmp(e.sName, sName) != 0) continue;
    takeAt(q, i, out);
    return 1;
  }
  return 0;
}

// Takes at most one late entry per call; a caller drains several by calling again until it returns
// 0.
int NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int64_t nowSecs,
                                         NPC_S_PVM_DP_HZXM_CFG_EXPECT* out) {
  if (!q) return 0;
  for (int i = 0; i < q->iNum && i < NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX; ++i) {
    // Strictly greater: with a limit of L, an entry sent at 100 is late from 101 + L on.
    if (nowSecs - q->tEntry[i].tSentSecs > NPC_D_PVM_DP_HZXM_CFG_EXPECT_LIMIT_SECS) {
      takeAt(q, i, out);
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Type 10, e-mail.

int NPC_F_PVM_DP_HZXM_CFG_Read_Email(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL* r) {
  if (!r) return 0;
  Doc d(text, len);
  // Copy-then-commit again: *r is replaced only when every member has read.
  NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL t = *r;
  Node* b = docBody(d, nullptr);
  Node* ms = key(b, "MailServer");
  if (!b || !getField(key(ms, "Name"), t.sEMailServerName, sizeof t.sEMailServerName) ||
      !getField(key(ms, "UserName"), t.sUserName, sizeof t.sUserName) ||
      !getField(key(ms, "Password"), t.sUserPwd, sizeof t.sUserPwd) || !getFlag(key(ms, "Anonymity"), &t.bAanonymity) ||
      !getInt(key(ms, "Port"), &t.iPort) || !getField(key(b, "SendAddr"), t.sSendEMail, sizeof t.sSendEMail) ||
      !getField(key(b, "Title"), t.sTitle, sizeof t.sTitle) || !getFlag(key(b, "UseSSL"), &t.bEnableSSL) ||
      !getFlag(key(b, "Enable"), &t.bEnable))
    return 0;
  // Up to 5 receivers are read; the first is kept.
  Node* rcv[5];
  // nr is the count items reports for at most five nodes; fewer than one receiver fails the read.
  const int nr = items(key(b, "Recievers"), rcv, 5);
  if (nr < 1) return 0;
  for (int i = 0; i < nr && i < 5; ++i)
    if (!getText(rcv[i])) return 0;
  // Only the first receiver is kept; the others are only checked to be texts.
  copyText(t.sReceiverEMail, sizeof t.sReceiverEMail, rcv[0]->sValue);
  Node* sch[2];
  // At least two schedule texts are required, and only the first two are read.
  if (items(key(b, "Schedule"), sch, 2) < 2) return 0;
  for (int i = 0; i < 2; ++i) {
    const char* s = getText(sch[i]);
    if (!s) return 0;
    // The flag is taken only from a text that starts with '0' or '1'.
    const int32_t keep = t.tSchedule[i].bEnable;
    NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(s, &t.tSchedule[i]);
    // TextToTimeSect sets the flag to 0 for any first character other than '1'; for a text
    // starting with neither '0' nor '1', the previous flag is restored while the times are still
    // read from the third character on.
    if (s[0] != '0' && s[0] != '1') t.tSchedule[i].bEnable = keep;
  }
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_Email(const NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL& r, const char* text, size_t len,
                                      std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  Node* b = docBody(d, nullptr);
  Node* ms = key(b, "MailServer");
  // Enable is always written; the server, receiver, title, sender and SSL members are written only
  // when enabling, so disabling keeps the document's values.
  bool ok = b && setFlag(key(b, "Enable"), r.bEnable);
  if (ok && r.bEnable) {
    Node* rcv[1];
    ok = setFlag(key(ms, "Anonymity"), r.bAanonymity) &&
         setField(key(ms, "Name"), r.sEMailServerName, sizeof r.sEMailServerName) &&
         setInt(key(ms, "Port"), r.iPort) && setField(key(ms, "UserName"), r.sUserName, sizeof r.sUserName) &&
         setField(key(ms, "Password"), r.sUserPwd, sizeof r.sUserPwd) && items(key(b, "Recievers"), rcv, 1) >= 1 &&
         setField(rcv[0], r.sReceiverEMail, sizeof r.sReceiverEMail) &&
         setField(key(b, "Title"), r.sTitle, sizeof r.sTitle) &&
         setField(key(b, "SendAddr"), r.sSendEMail, sizeof r.sSendEMail) && setFlag(key(b, "UseSSL"), r.bEnableSSL);
  }
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 5, codec settings, over jsoncpp: every member is type-checked before its as*() call, and
// nothing jsoncpp may throw leaves these functions.

namespace {

// The table index plus 10 gives the codec id, so "MPEG4" at index 1 becomes 11.
const char* const kCompression[] = {"H.264", "MPEG4", "MJPG"};  // 10, 11, 12
const char* const kResolution[] = {"1080P", "720P", "D1",   "HD1",   "BCIF",  "CIF",  "QCIF",
                                   "VGA",   "QVGA", "SVCD", "QQVGA", "SXVGA", "UXGA"};  // 1 ... 13
const char* const kBitRateCtrl[] = {"CBR", "VBR", "MBR"};                              // 1, 2, 3

// Exact, case-sensitive match; -1 when the text is not in the table.
int lookup(const char* const* table, int n, const std::string& s) {
  for (int i = 0; i < n; ++i)
    if (s == table[i]) return i;
  return -1;
}

bool jsonParse(const char* text, size_t len, Json::Value* v) {
  if (!text) return false;
  Json::CharReaderBuilder b;
  // Comments in the text are not kept; a parse failure returns false with the reason left in err.
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  return r->parse(text, text + len, v, &err);
}

// A non-object yields null rather than a lookup; the key is taken whole, so "Simplify.Encode"
// names one member and is not treated as a path.
const Json::Value* member(const Json::Value& obj, const char* key) {
  if (!obj.isObject()) return nullptr;
  return obj.find(key, key + strlen(key));
}

// Accepts a bool or an int; any non-zero int reads as 1, and other types fail.
bool jsonFlag(const Json::Value* v, int32_t* out) {
  if (!v) return false;
  if (v->isBool()) {
    *out = v->asBool() ? 1 : 0;
  } else if (v->isInt()) {
    *out = v->asInt() != 0 ? 1 : 0;
  } else {
    return false;
  }
  return true;
}
// Only an int value is taken; a string such as "25" fails.
bool jsonInt(const Json::Value* v, int32_t* out) {
  if (!v || !v->isInt()) return false;
  *out = v->asInt();
  return true;
}
bool jsonText(const Json::Value* v, std::string* out) {
  if (!v || !v->isString()) return false;
  *out = v->asString();
  return true;
}

// One stream: 0, a code 131..133, or -1 for a member missing or mistyped.
int readStream(const Json::Value& fmt, NPC_S_PVM_IMD_CFG_CODEC_STREAM* s) {
  // Fields are written into *s as they are read, so a failed stream leaves *s partly updated. An
  // unknown enum text returns its own code, while a missing or mistyped member returns -1.
  const Json::Value* video = member(fmt, "Video");
  std::string comp, res, brc;
  if (!video || !video->isObject()) return -1;
  if (!jsonFlag(member(fmt, "VideoEnable"), &s->bVideoEnable) || !jsonFlag(member(fmt, "AudioEnable"), &s->bAudioEnable))
    return -1;
  if (!jsonText(member(*video, "Compression"), &comp)) return -1;
  const int c = lookup(kCompression, 3, comp);
  if (c < 0) return NPC_D_PVM_DP_HZXM_CFG_CODEC_COMPRESSION;
  // Codes come from the table positions: "H.264" gives 10, "720P" gives resolution 2, "VBR" gives
  // control 2.
  s->iVideoCodecId = 10 + c;
  if (!jsonText(member(*video, "Resolution"), &res)) return -1;
  const int rr = lookup(kResolution, 13, res);
  if (rr < 0) return NPC_D_PVM_DP_HZXM_CFG_CODEC_RESOLUTION;
  s->iResolution = 1 + rr;
  if (!jsonText(member(*video, "BitRateControl"), &brc)) return -1;
  const int b = lookup(kBitRateCtrl, 3, brc);
  if (b < 0) return NPC_D_PVM_DP_HZXM_CFG_CODEC_BITRATE_CTRL;
  s->iBitRateCtrl = 1 + b;
  if (!jsonInt(member(*video, "BitRate"), &s->iVideoBitRate) || !jsonInt(member(*video, "FPS"), &s->iVideoFrameRate) ||
      !jsonInt(member(*video, "GOP"), &s->iGop) || !jsonInt(member(*video, "Quality"), &s->iQuality))
    return -1;
  return 0;
}

bool writeStream(Json::Value* fmt, const NPC_S_PVM_IMD_CFG_CODEC_STREAM& s) {
  if (!fmt->isObject()) return false;
  // member returns a const pointer into *fmt; fmt is non-const here, so the cast lets the stream
  // be edited in place.
  Json::Value* video = const_cast<Json::Value*>(member(*fmt, "Video"));
  if (!video || !video->isObject()) return false;
  (*video)["Quality"] = s.iQuality;
  // Out-of-range control and resolution codes leave those members as the document has them; the
  // codec id, bit rate, GOP and VideoEnable are not written.
  if (s.iBitRateCtrl >= 1 && s.iBitRateCtrl <= 3) (*video)["BitrateControl"] = kBitRateCtrl[s.iBitRateCtrl - 1];
  (*video)["FPS"] = s.iVideoFrameRate;
  (*fmt)["AudioEnable"] = s.bAudioEnable ? 1 : 0;
  if (s.iResolution >= 1 && s.iResolution <= 13) (*video)["Resolution"] = kResolution[s.iResolution - 1];
  return true;
}

}  // namespace

int NPC_F_PVM_DP_HZXM_CFG_Read_Codec(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_CODEC* r) {
  if (!r) return -1;
  try {
    Json::Value doc;
    if (!jsonParse(text, len, &doc)) return -1;
    // The array sits under the literal member name "Simplify.Encode" at the root.
    const Json::Value* arr = member(doc, "Simplify.Encode");
    if (!arr || !arr->isArray()) return -1;
    // At most 64 elements count, so with 100 elements channel 70 still returns the channel code.
    const int n = arr->size() > 64 ? 64 : static_cast<int>(arr->size());
    if (r->iChNo < 0 || r->iChNo >= n) return NPC_D_PVM_DP_HZXM_CFG_CODEC_CHANNEL;
    const Json::Value& el = (*arr)[static_cast<Json::ArrayIndex>(r->iChNo)];
    const Json::Value* mainFmt = member(el, "MainFormat");
    const Json::Value* extraFmt = member(el, "ExtraFormat");
    if (!mainFmt || !extraFmt) return -1;
    // The main stream is read first; the sub stream is not read when the main one fails, and its
    // code is returned.
    const int rc = readStream(*mainFmt, &r->tMain);
    if (rc != 0) return rc;
    return readStream(*extraFmt, &r->tSub);
  } catch (...) {
    return -1;
  }
}

int NPC_F_PVM_DP_HZXM_CFG_Write_Codec(const NPC_S_PVM_IMD_CFG_DEV_CODEC& r, const char* text, size_t len,
                                      std::string* out) {
  if (!out) return 0;
  try {
    Json::Value doc;
    if (!jsonParse(text, len, &doc) || !doc.isObject()) return 0;
    const Json::Value* arr = member(doc, "Simplify.Encode");
    // The channel must name an existing element: indexing past the end would grow the array.
    if (!arr || !arr->isArray() || r.iChNo < 0 || static_cast<int64_t>(r.iChNo) >= static_cast<int64_t>(arr->size()))
      return 0;
    // A copy of the element: the edits are made on it, and it is put back under its own name
    // below.
    Json::Value el = (*arr)[static_cast<Json::ArrayIndex>(r.iChNo)];
    if (!el.isObject()) return 0;
    Json::Value* mainFmt = const_cast<Json::Value*>(member(el, "MainFormat"));
    if (!mainFmt || !writeStream(mainFmt, r.tMain)) return 0;
    Json::Value* extraFmt = const_cast<Json::Value*>(member(el, "ExtraFormat"));
    if (!extraFmt || !writeStream(extraFmt, r.tSub)) return 0;
    // The output names the single element: channel 1 gives "Simplify.Encode.[1]", both as the
    // member holding the edited element and as the document's Name.
    const std::string name = "Simplify.Encode.[" + std::to_string(r.iChNo) + "]";
    doc[name] = el;
    doc["Name"] = name;
    // The whole array and the answer's Ret are dropped, so the output carries only the one
    // channel.
    doc.removeMember("Simplify.Encode");
    doc.removeMember("Ret");
    std::string styled = doc.toStyledString();
    // Too long an output fails without touching *out.
    if (styled.size() > NPC_D_PVM_DP_HZXM_CFG_CODEC_TEXT_MAX) return 0;
    *out = std::move(styled);
    return 1;
  } catch (...) {
    return 0;
  }
}
