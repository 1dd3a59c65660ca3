// The HZXM media request texts, the PTZ command table and the device alarm's reading: free of
// module state, so the tests and the fuzz target reach them directly.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocols/hzxm/hzxm_live.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "runtime/json_reader.h"
#include "runtime/text.h"

namespace {

// Formats printf-style into a std::string in two passes: it measures with a null buffer, prints
// into a buffer one byte longer so the terminating NUL fits, then trims that byte. The attribute
// lets the compiler check each call's arguments against its format.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf consumes ap, so the second pass needs this copy; reusing ap would be
  // undefined.
  va_copy(ap2, ap);
  const int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // An empty result or a formatting error (negative n) returns an empty string.
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&out[0], out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

// The pointer lives only until the end of the full expression that holds it. It stays valid
// through the Format call it is passed to, but must not be stored.
#define ESC(x) NPC_F_PVM_DP_HZXM_PGT_Escaped(x).c_str()

}  // namespace

// Any stream number other than 0, negative ones included, selects "Extra1".
const char* NPC_F_PVM_DP_HZXM_StreamTypeText(int iStreamNo) { return iStreamNo == 0 ? "Main" : "Extra1"; }

std::string NPC_F_PVM_DP_HZXM_PGT_MonitorClaimText(int iChNo, int iStreamNo, const char* sSessionId) {
  return Format(
      "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : { \"Channel\" : %d, "
      "\"CombinMode\" : \"NONE\", \"StreamType\" : \"%s\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : \"%s\" }",
      iChNo, NPC_F_PVM_DP_HZXM_StreamTypeText(iStreamNo), ESC(sSessionId));
}

// The action comes from the caller and is escaped; the stream type comes from the fixed pair above
// and is not.
std::string NPC_F_PVM_DP_HZXM_PGT_MonitorText(const char* sAction, int iChNo, int iStreamNo, const char* sSessionId) {
  return Format(
      "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"%s\", \"Parameter\" : { \"Channel\" : %d, "
      "\"CombinMode\" : \"NONE\", \"StreamType\" : \"%s\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : \"%s\" }",
      ESC(sAction), iChNo, NPC_F_PVM_DP_HZXM_StreamTypeText(iStreamNo), ESC(sSessionId));
}

std::string NPC_F_PVM_DP_HZXM_PGT_PtzText(const char* sCommand, int iChNo, int iPreset, int iStep, int iTour,
                                          const char* sSessionId) {
  // Only command, channel, preset, step and tour vary. AUX, MenuOpts, POINT and Pattern are fixed
  // in every PTZ request.
  return Format(
      "{ \"Name\" : \"OPPTZControl\", \"OPPTZControl\" : { \"Command\" : \"%s\", \"Parameter\" : { \"AUX\" : { "
      "\"Number\" : 0, \"Status\" : \"On\" }, \"Channel\" : %d, \"MenuOpts\" : \"Enter\", \"POINT\" : { \"bottom\" : "
      "0, \"left\" : 0, \"right\" : 0, \"top\" : 0 }, \"Pattern\" : \"SetBegin\", \"Preset\" : %d, \"Step\" : %d, "
      "\"Tour\" : %d } }, \"SessionID\" : \"%s\" }",
      ESC(sCommand), iChNo, iPreset, iStep, iTour, ESC(sSessionId));
}

std::string NPC_F_PVM_DP_HZXM_PGT_SessionOnlyText(const char* sSessionId) {
  return Format("{ \"SessionID\" : \"%s\" }", ESC(sSessionId));
}

std::string NPC_F_PVM_DP_HZXM_PGT_AlarmAnswerText(const char* sSessionId, int iRet) {
  return Format("{ \"SessionID\" : \"%s\", \"Ret\" : %d }", ESC(sSessionId), iRet);
}

// The Name member is sent as an empty string; only the session varies.
std::string NPC_F_PVM_DP_HZXM_PGT_ForceIFrameText(const char* sSessionId) {
  return Format("{ \"Name\" : \"\", \"SessionID\" : \"%s\" }", ESC(sSessionId));
}

// ---------------------------------------------------------------------------------------------
// PTZ.

namespace {

// For each of step, preset and tour, a source (C, P1 or P3) and the constant used when the source
// is C.
struct PtzRow {
  int iCode;
  const char* sCommand;
  int iStepSrc, iStep;
  int iPresetSrc, iPreset;
  int iTourSrc, iTour;
};
constexpr int C = NPC_D_PVM_DP_HZXM_PTZ_CONST;
constexpr int P1 = NPC_D_PVM_DP_HZXM_PTZ_P1;
constexpr int P3 = NPC_D_PVM_DP_HZXM_PTZ_P3;

// Code 30 (AddTour) gives step 4, preset from the third parameter and tour from the first. The
// direction, zoom, focus and iris rows take their step from the first parameter and fix preset at
// 65535. Codes not listed, 0 among them, make the lookup fail.
const PtzRow kPtz[] = {
    {8, "SetPreset", C, 1, P1, 0, C, 0},          {9, "ClearPreset", C, 1, P1, 0, C, 0},
    {11, "ZoomTile", P1, 0, C, 65535, C, 0},      {12, "ZoomWide", P1, 0, C, 65535, C, 0},
    {13, "FocusFar", P1, 0, C, 65535, C, 0},      {14, "FocusNear", P1, 0, C, 65535, C, 0},
    {15, "IRISLarge", P1, 0, C, 65535, C, 0},     {16, "IRISSmall", P1, 0, C, 65535, C, 0},
    {21, "DirectionUp", P1, 0, C, 65535, C, 0},   {22, "DirectionDown", P1, 0, C, 65535, C, 0},
    {23, "DirectionLeft", P1, 0, C, 65535, C, 0}, {24, "DirectionRight", P1, 0, C, 65535, C, 0},
    {25, "DirectionLeftUp", P1, 0, C, 65535, C, 0}, {26, "DirectionRightUp", P1, 0, C, 65535, C, 0},
    {27, "DirectionLeftDown", P1, 0, C, 65535, C, 0}, {28, "DirectionRightDown", P1, 0, C, 65535, C, 0},
    {29, "AutoPanOn", C, 0, C, 0, C, 0},          {30, "AddTour", C, 4, P3, 0, P1, 0},
    {33, "DeleteTour", C, 0, P3, 0, P1, 0},       {37, "StartTour", C, 0, C, 0, P1, 0},
    {38, "StopTour", C, 0, C, 0, P1, 0},          {39, "GotoPreset", C, 1, P1, 0, C, 0},
    {40, "ClearTour", C, 1, C, 0, P1, 0},
};

// Any source other than P1 or P3 falls back to the row's constant.
int pick(int src, int value, uint32_t p1, uint32_t p3) {
  if (src == P1) return static_cast<int>(p1);
  if (src == P3) return static_cast<int>(p3);
  return value;
}

}  // namespace

// Linear scan where the first row with the code wins; *out is left untouched when false is
// returned.
bool NPC_F_PVM_DP_HZXM_PtzRequest(int iPtzCmd, uint32_t dwParam1, uint32_t dwParam3, NPC_S_PVM_DP_HZXM_PTZ_REQ* out) {
  for (const PtzRow& r : kPtz) {
    if (r.iCode != iPtzCmd) continue;
    out->sCommand = r.sCommand;
    out->iStep = pick(r.iStepSrc, r.iStep, dwParam1, dwParam3);
    out->iPreset = pick(r.iPresetSrc, r.iPreset, dwParam1, dwParam3);
    out->iTour = pick(r.iTourSrc, r.iTour, dwParam1, dwParam3);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Device alarms.

int NPC_F_PVM_DP_HZXM_PPR_ParserBody_C21_ALARM_REQ(const char* text, size_t len, NPC_S_PVM_DP_HZXM_ALARM* out) {
  // Zeroing first means a failed read still leaves NUL-terminated empty strings and channel 0.
  memset(out, 0, sizeof *out);
  if (!text) return 0;
  // The input need not end in a NUL, so the reader gets a terminated copy.
  const std::string t(text, len);  // NUL-terminated copy for the reader
  void* doc = NPC_F_JSON_READER_CreateJsonReader(t.c_str());
  if (!doc) return 0;
  // The && chain stops at the first member that fails, leaving later members zeroed. The reader is
  // destroyed on both paths.
  const bool ok = NPC_F_JSON_READER_GetValueString(doc, "SessionID", sizeof out->sSessionId, out->sSessionId) == 0 &&
                  NPC_F_JSON_READER_GetValueInt(doc, "AlarmInfo/Channel", &out->iChannel) == 0 &&
                  NPC_F_JSON_READER_GetValueString(doc, "AlarmInfo/Event", sizeof out->sEvent, out->sEvent) == 0 &&
                  NPC_F_JSON_READER_GetValueString(doc, "AlarmInfo/StartTime", sizeof out->sStartTime,
                                                   out->sStartTime) == 0 &&
                  NPC_F_JSON_READER_GetValueString(doc, "AlarmInfo/Status", sizeof out->sStatus, out->sStatus) == 0;
  NPC_F_JSON_READER_DestroyJsonReader(doc);
  return ok ? 1 : 0;
}

void NPC_F_PVM_DP_HZXM_AlarmConvert(const NPC_S_PVM_DP_HZXM_ALARM& a, int32_t* iType, int32_t* iParam, char* text,
                                    size_t size, NPC_S_TD_DATE_TIME* time) {
  static const struct {
    const char* sEvent;
    int32_t iType;
    const char* sText;
  } kEvents[] = {
      {"VideoMotion", 2, "移动侦测报警"},
      {"VideoBlind", 3, "视频遮挡报警"},
      {"VideoLoss", 4, "视频丢失报警"},
      {"LocalIO", 5, "探头报警"},
  };
  *iType = 1;
  const char* base = "设备故障报警";
  // An event not in the table keeps type 1 and the device-fault text. The names are distinct, so
  // at most one row matches.
  for (const auto& e : kEvents) {
    if (strcmp(a.sEvent, e.sEvent) == 0) {
      *iType = e.iType;
      base = e.sText;
    }
  }
  const char* suffix = "";
  *iParam = 0;
  // Start adds its suffix with parameter 0, and Stop adds its suffix with parameter 1. Any other
  // status adds no suffix and keeps parameter 0.
  if (strcmp(a.sStatus, "Start") == 0) {
    suffix = "开始";
  } else if (strcmp(a.sStatus, "Stop") == 0) {
    suffix = "停止";
    *iParam = 1;
  }
  // The text is cut to size - 1 bytes and NUL-terminated when size is above zero.
  snprintf(text, size, "%s%s", base, suffix);
  // Cleared first, so any time string that fails to read or check leaves the whole time zero.
  memset(time, 0, sizeof *time);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // All six fields must read, and each must fall within its range. Month and day accept 0, and
  // second accepts 60.
  if (sscanf(a.sStartTime, "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) == 6 && y >= 0 && y <= 65535 &&
      mo >= 0 && mo <= 12 && d >= 0 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 60) {
    // The range checks above guarantee each value fits its narrower field.
    time->iYear = static_cast<uint16_t>(y);
    time->iMonth = static_cast<uint16_t>(mo);
    time->iDay = static_cast<uint8_t>(d);
    time->iHour = static_cast<uint8_t>(h);
    time->iMinute = static_cast<uint8_t>(mi);
    time->iSecond = static_cast<uint8_t>(s);
  }
}
