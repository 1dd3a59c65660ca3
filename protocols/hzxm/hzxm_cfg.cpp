// HZXM configuration documents: value encodings, document readers and writers over the JSON
// reader of runtime/json_reader.h, and the answer queue of the configuration list.
#include "protocols/hzxm/hzxm_cfg.h"

#include <cstdio>
#include <cstring>

#include <json/json.h>

#include <memory>

#include "runtime/json_reader.h"
#include "runtime/systime.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Small text helpers.

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// atoi without its overflow: optional sign, decimal digits, held to the 32-bit range; *end
// (optional) receives the first character after the digits.
int boundedAtoi(const char* p, const char** end = nullptr) {
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 0x80000000LL) v = v * 10 + (*p - '0');
    ++p;
  }
  if (end) *end = p;
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int>(v);
}

void copyText(char* dst, size_t cap, const char* src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// A text field of a caller's record, read with its bound (the caller may leave no terminator).
std::string fieldText(const char* field, size_t cap) { return std::string(field, strnlen(field, cap)); }

// ---------------------------------------------------------------------------------------------
// The document: the JSON reader's handle, released on every path.

class Doc {
 public:
  Doc(const char* text, size_t len) {
    if (!text) return;
    std::string s(text, strnlen(text, len));
    h_ = NPC_F_JSON_READER_CreateJsonReader(s.c_str());
  }
  ~Doc() {
    if (h_) NPC_F_JSON_READER_DestroyJsonReader(h_);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  bool ok() const { return h_ != nullptr; }

  int type(const std::string& path) const {
    int t = 0;
    return NPC_F_JSON_READER_GetValueDataTypeByPath(h_, path.c_str(), &t) == 0 ? t : 0;
  }
  bool getInt(const std::string& path, int32_t* v) const {
    const int t = type(path);
    if (t != NPC_D_JSON_TYPE_INT && t != NPC_D_JSON_TYPE_UINT) return false;
    int x = 0;
    if (NPC_F_JSON_READER_GetValueInt(h_, path.c_str(), &x) != 0) return false;
    *v = x;
    return true;
  }
  // A flag: a boolean, or an integer whose nonzero value gives 1.
  bool getFlag(const std::string& path, int32_t* v) const {
    const int t = type(path);
    int x = 0;
    if (t == NPC_D_JSON_TYPE_BOOL) {
      if (NPC_F_JSON_READER_GetValueBool(h_, path.c_str(), &x) != 0) return false;
    } else if (t == NPC_D_JSON_TYPE_INT || t == NPC_D_JSON_TYPE_UINT) {
      if (NPC_F_JSON_READER_GetValueInt(h_, path.c_str(), &x) != 0) return false;
    } else {
      return false;
    }
    *v = x != 0 ? 1 : 0;
    return true;
  }
  bool getStr(const std::string& path, std::string* out) const {
    if (type(path) != NPC_D_JSON_TYPE_STRING) return false;
    // The reader copies into a caller's buffer; device texts of configuration documents are
    // short, and a text longer than this is refused as malformed.
    char buf[1024];
    if (NPC_F_JSON_READER_GetValueString(h_, path.c_str(), sizeof buf, buf) != 0) return false;
    out->assign(buf);
    return true;
  }
  // A text into a fixed field, cut to the field's width.
  bool getField(const std::string& path, char* field, size_t cap) const {
    std::string s;
    if (!getStr(path, &s)) return false;
    copyText(field, cap, s.c_str());
    return true;
  }
  int count(const std::string& path) const {
    int n = 0;
    return NPC_F_JSON_READER_QueryClildNodeNum(h_, path.c_str(), &n) == 0 ? n : -1;
  }

  bool setInt(const std::string& path, int32_t v) {
    const int t = type(path);
    if (t != NPC_D_JSON_TYPE_INT && t != NPC_D_JSON_TYPE_UINT) return false;
    return NPC_F_JSON_READER_ModifyNodeInt(h_, path.c_str(), v) == 0;
  }
  // A flag keeps the type the device sent it in.
  bool setFlag(const std::string& path, int32_t v) {
    const int t = type(path);
    if (t == NPC_D_JSON_TYPE_BOOL) return NPC_F_JSON_READER_ModifyNodeBoolean(h_, path.c_str(), v != 0) == 0;
    if (t == NPC_D_JSON_TYPE_INT || t == NPC_D_JSON_TYPE_UINT)
      return NPC_F_JSON_READER_ModifyNodeInt(h_, path.c_str(), v != 0 ? 1 : 0) == 0;
    return false;
  }
  bool setStr(const std::string& path, const std::string& v) {
    if (type(path) != NPC_D_JSON_TYPE_STRING) return false;
    return NPC_F_JSON_READER_ModifyNodeString(h_, path.c_str(), v.c_str()) == 0;
  }
  // Deletes the top-level "Ret" (absent is fine) and returns the text.
  bool output(std::string* out) {
    if (type("Ret") != 0 && NPC_F_JSON_READER_DeleteNode(h_, "Ret") != 0) return false;
    const char* t = NPC_F_JSON_READER_OutputJsonDoc(h_);
    if (!t) return false;
    out->assign(t);
    return true;
  }

 private:
  void* h_ = nullptr;
};

// The document's own name, quoted for a reader path (inside quotes a backslash takes the next
// character as it is).
bool docName(const Doc& d, std::string* name, std::string* quoted) {
  if (!d.ok() || !d.getStr("Name", name) || name->empty()) return false;
  quoted->assign("\"");
  for (char c : *name) {
    if (c == '"' || c == '\\') quoted->push_back('\\');
    quoted->push_back(c);
  }
  quoted->push_back('"');
  return true;
}

// A per-channel document's name carries a valid channel.
bool hasChannel(const std::string& name) {
  int ch = 0;
  return NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(name.c_str(), &ch) == 1;
}

std::string idx(const std::string& base, int i) { return base + "[" + std::to_string(i) + "]"; }
std::string idx2(const std::string& base, int i, int j) { return idx(idx(base, i), j); }

// A week table: an array of 7 arrays of 6 texts.
bool weekShape(const Doc& d, const std::string& path) {
  if (d.type(path) != NPC_D_JSON_TYPE_ARRAY || d.count(path) != NPC_D_PVM_CFG_WEEK_DAYS) return false;
  for (int day = 0; day < NPC_D_PVM_CFG_WEEK_DAYS; ++day) {
    const std::string p = idx(path, day);
    if (d.type(p) != NPC_D_JSON_TYPE_ARRAY || d.count(p) != NPC_D_PVM_CFG_DAY_SECTS) return false;
    for (int s = 0; s < NPC_D_PVM_CFG_DAY_SECTS; ++s)
      if (d.type(idx(p, s)) != NPC_D_JSON_TYPE_STRING) return false;
  }
  return true;
}

bool readWeek(const Doc& d, const std::string& path, NPC_S_PVM_IMD_CFG_TIME_SECT* sects) {
  if (!weekShape(d, path)) return false;
  for (int day = 0; day < NPC_D_PVM_CFG_WEEK_DAYS; ++day)
    for (int s = 0; s < NPC_D_PVM_CFG_DAY_SECTS; ++s) {
      std::string t;
      if (!d.getStr(idx2(path, day, s), &t)) return false;
      NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(t.c_str(), &sects[day * NPC_D_PVM_CFG_DAY_SECTS + s]);
    }
  return true;
}

bool writeWeek(Doc& d, const std::string& path, const NPC_S_PVM_IMD_CFG_TIME_SECT* sects) {
  if (!weekShape(d, path)) return false;
  for (int day = 0; day < NPC_D_PVM_CFG_WEEK_DAYS; ++day)
    for (int s = 0; s < NPC_D_PVM_CFG_DAY_SECTS; ++s) {
      const NPC_S_PVM_IMD_CFG_TIME_SECT& t = sects[day * NPC_D_PVM_CFG_DAY_SECTS + s];
      if (!d.setStr(idx2(path, day, s), NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(t.bEnable, t.tBeginTime, t.tEndTime)))
        return false;
    }
  return true;
}

std::string fmtHex(const char* f, uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value encodings.

int NPC_F_PVM_DP_HZXM_CFG_AddrTextToIp(const char* text, char ip[16]) {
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
    if (*p < '0' || *p > '9') return 0;
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p++ - '0');
      if (++digits > 3 || v > 255) return 0;
    }
    oct[i] = v;
    if (i < 3 && *p++ != '.') return 0;
  }
  if (*p != '\0') return 0;
  snprintf(out, 11, "0x%8.8X", oct[0] | oct[1] << 8 | oct[2] << 16 | oct[3] << 24);
  return 1;
}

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
  snprintf(b, sizeof b, "%2.2d:%2.2d:%2.2d", t.ucHour, t.ucMinute, t.ucSecond);
  return b;
}

void NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(const char* text, NPC_S_PVM_IMD_CFG_TIME_SECT* s) {
  if (!text || !s) return;
  s->bEnable = text[0] == '1' ? 1 : 0;
  if (strnlen(text, 3) < 3) return;  // nothing past the flag and its blank: the times stay
  NPC_F_PVM_DP_HZXM_CFG_TextToTime(text + 2, &s->tBeginTime);
  const char* dash = strchr(text, '-');
  if (dash) NPC_F_PVM_DP_HZXM_CFG_TextToTime(dash + 1, &s->tEndTime);
}

std::string NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(int bEnable, const NPC_S_TD_TIME& b, const NPC_S_TD_TIME& e) {
  return std::string(bEnable ? "1 " : "0 ") + NPC_F_PVM_DP_HZXM_CFG_TimeToText(b) + "-" +
         NPC_F_PVM_DP_HZXM_CFG_TimeToText(e);
}

uint32_t NPC_F_PVM_DP_HZXM_CFG_RegionWord(const char* text) { return text ? NPC_F_SYS_HexStrToDWORD(text) : 0; }
std::string NPC_F_PVM_DP_HZXM_CFG_RegionText(uint32_t v) { return fmtHex("0x%8.8X", v); }
uint32_t NPC_F_PVM_DP_HZXM_CFG_MaskWord(const char* text) { return text ? NPC_F_SYS_HexStrToDWORD(text) : 0; }
std::string NPC_F_PVM_DP_HZXM_CFG_MaskText(uint32_t v) { return fmtHex("0x%8.8x", v); }

int NPC_F_PVM_DP_HZXM_CFG_FlagWord(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  return boundedAtoi(text) != 0 ? 1 : 0;
}
std::string NPC_F_PVM_DP_HZXM_CFG_FlagText(uint32_t v) { return fmtHex("0x%8.8x", v); }

int NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(const char* name, int* ch) {
  if (!name || !ch) return 0;
  const size_t n = strlen(name);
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
  std::string name, n;
  if (!docName(d, &name, &n) || !hasChannel(name)) return 0;
  NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT t = *r;
  if (!NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(name.c_str(), &t.iChNo)) return 0;
  const std::string eh = n + "/EventHandler/";
  const std::string region = n + "/Region";
  if (!d.getFlag(n + "/Enable", &t.bIfEnable) || !d.getInt(n + "/Level", &t.iLevel) ||
      !d.getFlag(eh + "SnapEnable", &t.bPhotoEnable) || !d.getFlag(eh + "RecordEnable", &t.bRecordEnable) ||
      !d.getInt(eh + "RecordLatch", &t.iRecordDelayedTime) || !d.getFlag(eh + "AlarmOutEnable", &t.bAlarmOutEnable) ||
      !d.getInt(eh + "AlarmOutLatch", &t.iAlarmOutDelayedTime) || !d.getFlag(eh + "BeepEnable", &t.bBeepEnable) ||
      !d.getFlag(eh + "MailEnable", &t.bEmailEnable) || !readWeek(d, eh + "TimeSection", t.tWeekSects))
    return 0;
  if (d.type(region) != NPC_D_JSON_TYPE_ARRAY || d.count(region) != 32) return 0;
  for (int i = 0; i < 32; ++i) {
    std::string s;
    if (!d.getStr(idx(region, i), &s)) return 0;
    t.dwRegion[i] = NPC_F_PVM_DP_HZXM_CFG_RegionWord(s.c_str());
    copyText(t.sRegion[i], sizeof t.sRegion[i], s.c_str());
  }
  t.bFuncEnable_Level = t.bFuncEnable_Region = t.bFuncEnable_Photo = t.bFuncEnable_Record = 1;
  t.bFuncEnable_AlarmOut = t.bFuncEnable_Beep = t.bFuncEnable_TimeSect = 1;
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect(const NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT& r, const char* text,
                                             size_t len, std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  std::string name, n;
  if (!docName(d, &name, &n) || !hasChannel(name)) return 0;
  const std::string eh = n + "/EventHandler/";
  bool ok = d.setFlag(n + "/Enable", r.bIfEnable);
  if (ok && r.bFuncEnable_Level) ok = d.setInt(n + "/Level", r.iLevel);
  if (ok && r.bFuncEnable_Region) {
    const std::string region = n + "/Region";
    ok = d.type(region) == NPC_D_JSON_TYPE_ARRAY && d.count(region) == 32;
    for (int i = 0; ok && i < 32; ++i) ok = d.setStr(idx(region, i), NPC_F_PVM_DP_HZXM_CFG_RegionText(r.dwRegion[i]));
  }
  if (ok && r.bFuncEnable_Photo) ok = d.setFlag(eh + "SnapEnable", r.bPhotoEnable);
  if (ok) ok = d.setFlag(eh + "MailEnable", r.bEmailEnable);
  if (ok && r.bFuncEnable_Record)
    ok = d.setFlag(eh + "RecordEnable", r.bRecordEnable) && d.setInt(eh + "RecordLatch", r.iRecordDelayedTime);
  if (ok && r.bFuncEnable_AlarmOut)
    ok = d.setFlag(eh + "AlarmOutEnable", r.bAlarmOutEnable) && d.setInt(eh + "AlarmOutLatch", r.iAlarmOutDelayedTime);
  if (ok && r.bFuncEnable_Beep) ok = d.setFlag(eh + "BeepEnable", r.bBeepEnable);
  if (ok && r.bFuncEnable_TimeSect) ok = writeWeek(d, eh + "TimeSection", r.tWeekSects);
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 7, probe alarm.

int NPC_F_PVM_DP_HZXM_CFG_Read_Probe(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE* r) {
  if (!r) return 0;
  Doc d(text, len);
  std::string name, n, sensor;
  if (!docName(d, &name, &n)) return 0;
  NPC_S_PVM_IMD_CFG_DEV_ALARM_PROBE t = *r;
  if (!NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(name.c_str(), &t.iChNo)) return 0;
  const std::string eh = n + "/EventHandler/";
  if (!d.getFlag(n + "/Enable", &t.bIfEnable) || !d.getStr(n + "/SensorType", &sensor) ||
      !d.getFlag(eh + "SnapEnable", &t.bPhotoEnable) || !d.getFlag(eh + "RecordEnable", &t.bRecordEnable) ||
      !d.getInt(eh + "RecordLatch", &t.iRecordDelayedTime) || !d.getFlag(eh + "AlarmOutEnable", &t.bAlarmOutEnable) ||
      !d.getInt(eh + "AlarmOutLatch", &t.iAlarmOutDelayedTime) || !d.getFlag(eh + "BeepEnable", &t.bBeepEnable) ||
      !readWeek(d, eh + "TimeSection", t.tWeekSects))
    return 0;
  if (sensor == "NC") {
    t.iSensorType = 0;
  } else if (sensor == "NO") {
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
  std::string name, n;
  if (!docName(d, &name, &n) || !hasChannel(name)) return 0;
  const std::string eh = n + "/EventHandler/";
  bool ok = d.setFlag(n + "/Enable", r.bIfEnable);
  if (ok && r.bFuncEnable_SensorType) ok = d.setStr(n + "/SensorType", r.iSensorType ? "NO" : "NC");
  if (ok && r.bFuncEnable_Photo) ok = d.setFlag(eh + "SnapEnable", r.bPhotoEnable);
  if (ok && r.bFuncEnable_Record)
    ok = d.setFlag(eh + "RecordEnable", r.bRecordEnable) && d.setInt(eh + "RecordLatch", r.iRecordDelayedTime);
  if (ok && r.bFuncEnable_AlarmOut)
    ok = d.setFlag(eh + "AlarmOutEnable", r.bAlarmOutEnable) && d.setInt(eh + "AlarmOutLatch", r.iAlarmOutDelayedTime);
  if (ok && r.bFuncEnable_Beep) ok = d.setFlag(eh + "BeepEnable", r.bBeepEnable);
  if (ok && r.bFuncEnable_TimeSect) ok = writeWeek(d, eh + "TimeSection", r.tWeekSects);
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 40, camera parameters.

int NPC_F_PVM_DP_HZXM_CFG_Read_CameraParam(const char* text, size_t len, NPC_S_PVM_IMD_CFG_CAMERA_PARAM* r) {
  if (!r) return 0;
  Doc d(text, len);
  std::string name, n, flip, mirror;
  if (!docName(d, &name, &n)) return 0;
  int ch = 0;
  if (!NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(name.c_str(), &ch) || !d.getStr(n + "/PictureFlip", &flip) ||
      !d.getStr(n + "/PictureMirror", &mirror))
    return 0;
  r->iChNo = ch;
  r->iIfPictureFlip = NPC_F_PVM_DP_HZXM_CFG_FlagWord(flip.c_str());
  r->bIfPictureMirror = NPC_F_PVM_DP_HZXM_CFG_FlagWord(mirror.c_str());
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_CameraParam(const NPC_S_PVM_IMD_CFG_CAMERA_PARAM& r, const char* text, size_t len,
                                            std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  std::string name, n;
  if (!docName(d, &name, &n) || !hasChannel(name)) return 0;
  const bool ok = d.setStr(n + "/PictureFlip", NPC_F_PVM_DP_HZXM_CFG_FlagText(static_cast<uint32_t>(r.iIfPictureFlip))) &&
                  d.setStr(n + "/PictureMirror", NPC_F_PVM_DP_HZXM_CFG_FlagText(static_cast<uint32_t>(r.bIfPictureMirror)));
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 50, recording plan.

int NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN* r) {
  if (!r) return 0;
  Doc d(text, len);
  std::string name, n;
  if (!docName(d, &name, &n) || !hasChannel(name)) return 0;
  NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN t = *r;
  if (!NPC_F_PVM_DP_HZXM_CFG_ChannelFromName(name.c_str(), &t.iChNo) ||
      !d.getInt(n + "/PacketLength", &t.iPacketLength) || !d.getInt(n + "/PreRecord", &t.iPreRecord) ||
      !d.getField(n + "/RecordMode", t.sRecordMode, sizeof t.sRecordMode) ||
      !d.getFlag(n + "/Redundancy", &t.bRedundancy) || !weekShape(d, n + "/Mask") || !weekShape(d, n + "/TimeSection"))
    return 0;
  for (int day = 0; day < NPC_D_PVM_CFG_WEEK_DAYS; ++day)
    for (int s = 0; s < NPC_D_PVM_CFG_DAY_SECTS; ++s) {
      std::string mask, sect;
      if (!d.getStr(idx2(n + "/Mask", day, s), &mask) || !d.getStr(idx2(n + "/TimeSection", day, s), &sect)) return 0;
      NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT& p = t.tSects[day * NPC_D_PVM_CFG_DAY_SECTS + s];
      const uint32_t m = NPC_F_PVM_DP_HZXM_CFG_MaskWord(mask.c_str());
      p.bMaskBit0 = m & 1;
      p.bMaskBit1 = (m >> 1) & 1;
      p.bMaskBit2 = (m >> 2) & 1;
      // Only the times: the section text's own flag is not part of the plan.
      NPC_S_PVM_IMD_CFG_TIME_SECT ts = {0, p.tBeginTime, p.tEndTime};
      NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(sect.c_str(), &ts);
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
  std::string name, n;
  if (!docName(d, &name, &n) || !hasChannel(name)) return 0;
  bool ok = d.setFlag(n + "/Redundancy", r.bRedundancy);
  if (ok && r.iPreRecord) ok = d.setInt(n + "/PreRecord", r.iPreRecord);
  if (ok && r.iPacketLength) ok = d.setInt(n + "/PacketLength", r.iPacketLength);
  if (ok) ok = d.setStr(n + "/RecordMode", fieldText(r.sRecordMode, sizeof r.sRecordMode));
  ok = ok && weekShape(d, n + "/Mask") && weekShape(d, n + "/TimeSection");
  for (int day = 0; ok && day < NPC_D_PVM_CFG_WEEK_DAYS; ++day)
    for (int s = 0; ok && s < NPC_D_PVM_CFG_DAY_SECTS; ++s) {
      const NPC_S_PVM_IMD_CFG_RECORD_PLAN_SECT& p = r.tSects[day * NPC_D_PVM_CFG_DAY_SECTS + s];
      const uint32_t b0 = p.bMaskBit0 ? 1 : 0, b1 = p.bMaskBit1 ? 1 : 0, b2 = p.bMaskBit2 ? 1 : 0;
      ok = d.setStr(idx2(n + "/TimeSection", day, s),
                    NPC_F_PVM_DP_HZXM_CFG_TimeSectToText(b0 | b1 | b2, p.tBeginTime, p.tEndTime)) &&
           d.setStr(idx2(n + "/Mask", day, s), NPC_F_PVM_DP_HZXM_CFG_MaskText(b0 + 2 * b1 + 4 * b2));
    }
  return ok && d.output(out) ? 1 : 0;
}

int NPC_F_PVM_DP_HZXM_CFG_ReadAnswerHead(const char* text, size_t len, int* iRet, char* name, size_t cap) {
  if (name && cap) name[0] = '\0';
  Doc d(text, len);
  int32_t ret = 0;
  if (!d.ok() || !d.getInt("Ret", &ret)) return 0;
  if (iRet) *iRet = ret;
  std::string n;
  if (name && cap && d.getStr("Name", &n)) copyText(name, cap, n.c_str());
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The answer queue.

int NPC_F_PVM_DP_HZXM_CFG_ExpectPush(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int iKind, uint16_t usMessageId,
                                     const char* sName, int64_t nowSecs) {
  if (!q || q->iNum < 0 || q->iNum >= NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX) return 0;
  if (!sName) sName = "";
  if (strnlen(sName, NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN) >= static_cast<size_t>(NPC_D_PVM_DP_HZXM_CFG_EXPECT_NAME_LEN))
    return 0;
  NPC_S_PVM_DP_HZXM_CFG_EXPECT& e = q->tEntry[q->iNum++];
  e.iKind = iKind;
  e.usMessageId = usMessageId;
  copyText(e.sName, sizeof e.sName, sName);
  e.tSentSecs = nowSecs;
  return 1;
}

namespace {
void takeAt(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int i, NPC_S_PVM_DP_HZXM_CFG_EXPECT* out) {
  if (out) *out = q->tEntry[i];
  for (int j = i + 1; j < q->iNum; ++j) q->tEntry[j - 1] = q->tEntry[j];
  --q->iNum;
}
}  // namespace

int NPC_F_PVM_DP_HZXM_CFG_ExpectTake(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, uint16_t usMessageId, const char* sName,
                                     NPC_S_PVM_DP_HZXM_CFG_EXPECT* out) {
  if (!q) return 0;
  for (int i = 0; i < q->iNum && i < NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX; ++i) {
    const NPC_S_PVM_DP_HZXM_CFG_EXPECT& e = q->tEntry[i];
    if (e.usMessageId != usMessageId) continue;
    // An entry without a name (a write's answer) matches whatever name its answer carries.
    if (sName && e.sName[0] && strcmp(e.sName, sName) != 0) continue;
    takeAt(q, i, out);
    return 1;
  }
  return 0;
}

int NPC_F_PVM_DP_HZXM_CFG_ExpectTakeLate(NPC_S_PVM_DP_HZXM_CFG_EXPECT_QUEUE* q, int64_t nowSecs,
                                         NPC_S_PVM_DP_HZXM_CFG_EXPECT* out) {
  if (!q) return 0;
  for (int i = 0; i < q->iNum && i < NPC_D_PVM_DP_HZXM_CFG_EXPECT_MAX; ++i) {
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
  std::string name, n;
  if (!docName(d, &name, &n)) return 0;
  NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL t = *r;
  const std::string ms = n + "/MailServer/";
  const std::string rcv = n + "/Recievers";
  const std::string sch = n + "/Schedule";
  if (!d.getField(ms + "Name", t.sEMailServerName, sizeof t.sEMailServerName) ||
      !d.getField(ms + "UserName", t.sUserName, sizeof t.sUserName) ||
      !d.getField(ms + "Password", t.sUserPwd, sizeof t.sUserPwd) || !d.getFlag(ms + "Anonymity", &t.bAanonymity) ||
      !d.getInt(ms + "Port", &t.iPort) || !d.getField(n + "/SendAddr", t.sSendEMail, sizeof t.sSendEMail) ||
      !d.getField(n + "/Title", t.sTitle, sizeof t.sTitle) || !d.getFlag(n + "/UseSSL", &t.bEnableSSL) ||
      !d.getFlag(n + "/Enable", &t.bEnable))
    return 0;
  // Up to 5 receivers are read; the first is kept.
  const int nr = d.count(rcv);
  if (d.type(rcv) != NPC_D_JSON_TYPE_ARRAY || nr < 1) return 0;
  for (int i = 0; i < nr && i < 5; ++i) {
    std::string s;
    if (!d.getStr(idx(rcv, i), &s)) return 0;
    if (i == 0) copyText(t.sReceiverEMail, sizeof t.sReceiverEMail, s.c_str());
  }
  if (d.type(sch) != NPC_D_JSON_TYPE_ARRAY || d.count(sch) < 2) return 0;
  for (int i = 0; i < 2; ++i) {
    std::string s;
    if (!d.getStr(idx(sch, i), &s)) return 0;
    // The flag is taken only from a text that starts with '0' or '1'.
    const int32_t keep = t.tSchedule[i].bEnable;
    NPC_F_PVM_DP_HZXM_CFG_TextToTimeSect(s.c_str(), &t.tSchedule[i]);
    if (s[0] != '0' && s[0] != '1') t.tSchedule[i].bEnable = keep;
  }
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Write_Email(const NPC_S_PVM_IMD_CFG_DEV_NETWORK_EMAIL& r, const char* text, size_t len,
                                      std::string* out) {
  if (!out) return 0;
  Doc d(text, len);
  std::string name, n;
  if (!docName(d, &name, &n)) return 0;
  const std::string ms = n + "/MailServer/";
  bool ok = d.setFlag(n + "/Enable", r.bEnable);
  if (ok && r.bEnable) {
    ok = d.setFlag(ms + "Anonymity", r.bAanonymity) &&
         d.setStr(ms + "Name", fieldText(r.sEMailServerName, sizeof r.sEMailServerName)) &&
         d.setInt(ms + "Port", r.iPort) && d.setStr(ms + "UserName", fieldText(r.sUserName, sizeof r.sUserName)) &&
         d.setStr(ms + "Password", fieldText(r.sUserPwd, sizeof r.sUserPwd)) &&
         d.setStr(idx(n + "/Recievers", 0), fieldText(r.sReceiverEMail, sizeof r.sReceiverEMail)) &&
         d.setStr(n + "/Title", fieldText(r.sTitle, sizeof r.sTitle)) &&
         d.setStr(n + "/SendAddr", fieldText(r.sSendEMail, sizeof r.sSendEMail)) &&
         d.setFlag(n + "/UseSSL", r.bEnableSSL);
  }
  return ok && d.output(out) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Type 5, codec settings, over jsoncpp: every member is type-checked before its as*() call, and
// nothing jsoncpp may throw leaves these functions.

namespace {

const char* const kCompression[] = {"H.264", "MPEG4", "MJPG"};  // 10, 11, 12
const char* const kResolution[] = {"1080P", "720P", "D1",   "HD1",   "BCIF",  "CIF",  "QCIF",
                                   "VGA",   "QVGA", "SVCD", "QQVGA", "SXVGA", "UXGA"};  // 1 ... 13
const char* const kBitRateCtrl[] = {"CBR", "VBR", "MBR"};                              // 1, 2, 3

int lookup(const char* const* table, int n, const std::string& s) {
  for (int i = 0; i < n; ++i)
    if (s == table[i]) return i;
  return -1;
}

bool jsonParse(const char* text, size_t len, Json::Value* v) {
  if (!text) return false;
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  return r->parse(text, text + len, v, &err);
}

const Json::Value* member(const Json::Value& obj, const char* key) {
  if (!obj.isObject()) return nullptr;
  return obj.find(key, key + strlen(key));
}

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
  const Json::Value* video = member(fmt, "Video");
  std::string comp, res, brc;
  if (!video || !video->isObject()) return -1;
  if (!jsonFlag(member(fmt, "VideoEnable"), &s->bVideoEnable) || !jsonFlag(member(fmt, "AudioEnable"), &s->bAudioEnable))
    return -1;
  if (!jsonText(member(*video, "Compression"), &comp)) return -1;
  const int c = lookup(kCompression, 3, comp);
  if (c < 0) return NPC_D_PVM_DP_HZXM_CFG_CODEC_COMPRESSION;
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
  Json::Value* video = const_cast<Json::Value*>(member(*fmt, "Video"));
  if (!video || !video->isObject()) return false;
  (*video)["Quality"] = s.iQuality;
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
    const Json::Value* arr = member(doc, "Simplify.Encode");
    if (!arr || !arr->isArray()) return -1;
    const int n = arr->size() > 64 ? 64 : static_cast<int>(arr->size());
    if (r->iChNo < 0 || r->iChNo >= n) return NPC_D_PVM_DP_HZXM_CFG_CODEC_CHANNEL;
    const Json::Value& el = (*arr)[static_cast<Json::ArrayIndex>(r->iChNo)];
    const Json::Value* mainFmt = member(el, "MainFormat");
    const Json::Value* extraFmt = member(el, "ExtraFormat");
    if (!mainFmt || !extraFmt) return -1;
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
    Json::Value el = (*arr)[static_cast<Json::ArrayIndex>(r.iChNo)];
    if (!el.isObject()) return 0;
    Json::Value* mainFmt = const_cast<Json::Value*>(member(el, "MainFormat"));
    if (!mainFmt || !writeStream(mainFmt, r.tMain)) return 0;
    Json::Value* extraFmt = const_cast<Json::Value*>(member(el, "ExtraFormat"));
    if (!extraFmt || !writeStream(extraFmt, r.tSub)) return 0;
    const std::string name = "Simplify.Encode.[" + std::to_string(r.iChNo) + "]";
    doc[name] = el;
    doc["Name"] = name;
    doc.removeMember("Simplify.Encode");
    doc.removeMember("Ret");
    std::string styled = doc.toStyledString();
    if (styled.size() > NPC_D_PVM_DP_HZXM_CFG_CODEC_TEXT_MAX) return 0;
    *out = std::move(styled);
    return 1;
  } catch (...) {
    return 0;
  }
}
