// HZXM information documents (encode capability, system time, channel titles, system and
// storage information) and the video-widget document with its writer.
#include <json/json.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "protocols/hzxm/hzxm_cfg.h"
#include "protocols/hzxm/hzxm_cfg_node.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "runtime/systime.h"

using namespace hzxm_cfg;

namespace {

// Returns the root's member of that name only when it has the expected type, so a member of any
// other type reads as absent (nullptr).
Node* body(const Doc& d, const char* name, int type) {
  Node* n = key(d.root(), name);
  return isType(n, type) ? n : nullptr;
}

}  // namespace

int NPC_F_PVM_DP_HZXM_CFG_Read_EncodeCapability(const char* text, size_t len,
                                                NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY* r) {
  if (!r) return 0;
  Doc doc(text, len);
  Node* el[2];
  if (items(key(body(doc, "EncodeCapability", NPC_D_JSON_TYPE_OBJECT), "EncodeInfo"), el, 2) < 2) return 0;
  // The result is built in a local record and copied out only at the end, so a missing field in
  // either element returns 0 and leaves *r unchanged.
  NPC_S_PVM_IMD_CFG_DEV_ENCODE_CAPABILITY t;
  memset(&t, 0, sizeof t);
  // The stream count is fixed at two: only the first two EncodeInfo elements are read, and any
  // further ones are ignored.
  t.iStreamNum = 2;
  for (int i = 0; i < 2; ++i) {
    NPC_S_PVM_IMD_CFG_ENCODE_CAP_INFO& e = t.tInfo[i];
    if (!getField(key(el[i], "CompressionMask"), e.sCompressionMask, sizeof e.sCompressionMask) ||
        !getFlag(key(el[i], "Enable"), &e.bEnable) || !getFlag(key(el[i], "HaveAudio"), &e.bHaveAudio) ||
        !getField(key(el[i], "ResolutionMask"), e.sResolutionMask, sizeof e.sResolutionMask) ||
        !getField(key(el[i], "StreamType"), e.sStreamType, sizeof e.sStreamType))
      return 0;
  }
  *r = t;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Read_SysTime(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_SYS_TIME* r) {
  if (!r) return 0;
  Doc doc(text, len);
  const char* s = getText(key(doc.root(), "OPTimeQuery"));
  NPC_S_TD_DATE_TIME td = {};
  // The conversion must return exactly 1; any other result, or a missing OPTimeQuery text, fails
  // without touching *r.
  if (!s || NPC_F_SYS_StrTime_To_TdTime(s, &td) != 1) return 0;
  static_assert(sizeof td == sizeof *r, "the system time record is the date-time record");
  // The byte copy relies on both records having the same layout, and the assertion above checks
  // only their size.
  memcpy(r, &td, sizeof *r);
  // Milliseconds are set to 0 whatever the conversion left in that field.
  r->iMillisecond = 0;
  return 1;
}

int NPC_F_PVM_DP_HZXM_CFG_Read_ChannelTitles(const char* text, size_t len, NPC_S_PVM_IMD_CFG_CH_NAME* r, int* num) {
  if (!r || !num) return 0;
  Doc doc(text, len);
  constexpr int kMax = 64;
  Node* el[kMax];
  const int n = items(key(doc.root(), "ChannelTitle"), el, kMax);
  // A negative count from items fails the read, and the upper bound guards the fixed 64-entry
  // array.
  if (n < 0 || n > kMax) return 0;
  // Zeroed, so that slots past n reach the record empty: with 3 titles, entries 3 to 63 are all
  // zero and *num is 3.
  char titles[kMax][64] = {};
  for (int i = 0; i < n; ++i)
    if (!getField(el[i], titles[i], sizeof titles[i])) return 0;
  memcpy(r->sChName, titles, sizeof titles);
  *num = n;
  return 1;
}

std::string NPC_F_PVM_DP_HZXM_CFG_ChannelTitleText(const NPC_S_PVM_IMD_CFG_CH_NAME& r, int num, const char* sSessionId) {
  std::string s = "{ \"Name\" : \"ChannelTitle\", \"ChannelTitle\" : [ ";
  // A count above 64 is cut to 64, and a count of 0 or less yields an empty array. Each title is
  // read up to 64 bytes, so a full slot with no terminator is still bounded. With titles "A" and
  // "B" and num 2, the array is [ "A", "B" ].
  if (num > 64) num = 64;
  for (int i = 0; i < num; ++i) {
    if (i) s += ", ";
    s += '"';
    NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&s, std::string(r.sChName[i], strnlen(r.sChName[i], 64)).c_str());
    s += '"';
  }
  s += " ], \"SessionID\" : \"";
  // A null session id is sent as an empty string.
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&s, sSessionId ? sSessionId : "");
  s += "\" }";
  return s;
}

int NPC_F_PVM_DP_HZXM_CFG_Read_StorageInfo(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO* r) {
  if (!r) return 0;
  Doc doc(text, len);
  Node* first[1];
  if (items(key(doc.root(), "StorageInfo"), first, 1) < 1) return 0;
  int32_t num = 0;
  // More partitions than the record holds would overrun it.
  if (!getInt(key(first[0], "PartNumber"), &num) || num < 0 || num > NPC_D_PVM_CFG_STORAGE_PART_MAX) return 0;
  Node* part[NPC_D_PVM_CFG_STORAGE_PART_MAX];
  // Partition may hold more elements than PartNumber; only the first num are read, and fewer than
  // num fails the read.
  if (items(key(first[0], "Partition"), part, NPC_D_PVM_CFG_STORAGE_PART_MAX) < num) return 0;
  NPC_S_PVM_IMD_CFG_DEV_STORAGE_INFO t;
  memset(&t, 0, sizeof t);
  t.iStorageNum = num;
  for (int i = 0; i < num; ++i) {
    const char* total = getText(key(part[i], "TotalSpace"));
    const char* remain = getText(key(part[i], "RemainSpace"));
    if (!getInt(key(part[i], "LogicSerialNo"), &t.tPart[i].iSerialNo) || !total || !remain) return 0;
    // TotalSpace and RemainSpace arrive as text and are converted with NPC_F_SYS_HexStrToDWORD.
    t.tPart[i].dwStorageSize = NPC_F_SYS_HexStrToDWORD(total);
    t.tPart[i].dwRemainSize = NPC_F_SYS_HexStrToDWORD(remain);
  }
  *r = t;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Type 24 over jsoncpp: every member's type is checked before its as*() call.

int NPC_F_PVM_DP_HZXM_CFG_Read_SystemInfo(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO* r) {
  if (!r || !text) return 0;
  try {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value doc;
    std::string err;
    // Parsing stops at len bytes or at the first NUL, whichever comes first, and the root must be
    // an object.
    if (!reader->parse(text, text + strnlen(text, len), &doc, &err) || !doc.isObject()) return 0;
    const Json::Value* si = doc.find("SystemInfo", "SystemInfo" + strlen("SystemInfo"));
    if (!si || !si->isObject()) return 0;
    NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO t;
    memset(&t, 0, sizeof t);
    t.iAudioInChannel = r->iAudioInChannel;  // not taken from the document
    auto num = [&](const char* k, int32_t* v) {
      const Json::Value* m = si->find(k, k + strlen(k));
      // An absent member leaves its field at 0 from the memset. A member that is present but not
      // an int fails the whole read.
      if (!m) return true;
      if (!m->isInt()) return false;
      *v = m->asInt();
      return true;
    };
    auto txt = [&](const char* k, char* field, size_t cap) {
      const Json::Value* m = si->find(k, k + strlen(k));
      if (!m) return true;
      if (!m->isString()) return false;
      const std::string s = m->asString();
      // Copies at most cap - 1 bytes and stops at an embedded NUL. With cap 32, a 40-character
      // value keeps 31 characters plus the terminator.
      const size_t n = strnlen(s.c_str(), cap - 1);
      memcpy(field, s.data(), n);
      field[n] = '\0';
      return true;
    };
    if (!num("AlarmInChannel", &t.iAlarmInChannel) || !num("AlarmOutChannel", &t.iAlarmOutChannel) ||
        !txt("BuildTime", t.sBuildTime, sizeof t.sBuildTime) || !num("CombineSwitch", &t.iCombineSwitch) ||
        !txt("DeviceRunTime", t.sDeviceRunTime, sizeof t.sDeviceRunTime) ||
        !num("ExtraChannel", &t.iExtraChannel) || !txt("HardWare", t.sHardWare, sizeof t.sHardWare) ||
        !txt("SerialNo", t.sSerialNo, sizeof t.sSerialNo) ||
        !txt("SoftWareVersion", t.sSoftWareVersion, sizeof t.sSoftWareVersion) ||
        !num("TalkInChannel", &t.iTalkInChannel) || !num("TalkOutChannel", &t.iTalkOutChannel) ||
        !num("VideoInChannel", &t.iVideoInChannel) || !num("VideoOutChannel", &t.iVideoOutChannel))
      return 0;
    *r = t;
    return 1;
  } catch (...) {
    // Any exception thrown during parsing or reading returns 0, and *r keeps its previous
    // contents.
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Type 71, video widgets.

namespace {

bool readPos(Node* arr, NPC_S_PVM_IMD_CFG_RELATIVE_POS* p) {
  Node* el[4];
  // The position must have exactly four elements, each an integer. A failure can leave p partly
  // written.
  if (items(arr, el, 4) != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (!getInt(el[i], &p->iPos[i])) return false;
  return true;
}

// One title attribute: background colour, encode blend, foreground colour, preview blend, position.
bool readAttr(Node* a, char* back, int32_t* enc, char* front, int32_t* prev, NPC_S_PVM_IMD_CFG_RELATIVE_POS* pos) {
  // Both colour buffers are written with a fixed capacity of 32 bytes. The chain stops at the
  // first failing member, so members read before it stay written.
  return getField(key(a, "BackColor"), back, 32) && getFlag(key(a, "EncodeBlend"), enc) &&
         getField(key(a, "FrontColor"), front, 32) && getFlag(key(a, "PreviewBlend"), prev) &&
         readPos(key(a, "RelativePos"), pos);
}

// Each widget must list at least this many covers; exactly this many are read.
constexpr int kCovers = 8;

}  // namespace

int NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget(const char* text, size_t len, NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE* r) {
  if (!r) return 0;
  Doc doc(text, len);
  Node* el[NPC_D_PVM_CFG_VIDEO_WIDGET_MAX];
  const int n = items(key(doc.root(), "AVEnc.VideoWidget"), el, NPC_D_PVM_CFG_VIDEO_WIDGET_MAX);
  if (n < 0 || n > NPC_D_PVM_CFG_VIDEO_WIDGET_MAX) return 0;
  // The table is large: it is built in place and only published whole.
  std::unique_ptr<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE> t(new NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE(*r));
  t->iChannelNum = n;
  for (int i = 0; i < n; ++i) {
    NPC_S_PVM_IMD_CFG_VIDEO_WIDGET& w = t->tVideoWidget[i];
    Node* title = key(el[i], "ChannelTitle");
    Node* cov[kCovers];
    // CoversNum is stored as the document gives it and is not checked against the eight covers
    // read below.
    if (!getField(key(title, "Name"), w.sTitleName, sizeof w.sTitleName) ||
        !getField(key(title, "SerialNo"), w.sSerialNo, sizeof w.sSerialNo) ||
        !readAttr(key(el[i], "ChannelTitleAttribute"), w.sTitleBackColor, &w.bTitleEncodeBlend, w.sTitleFrontColor,
                  &w.bTitlePreviewBlend, &w.tTitlePos) ||
        items(key(el[i], "Covers"), cov, kCovers) < kCovers || !getInt(key(el[i], "CoversNum"), &w.iCoversNum) ||
        !readAttr(key(el[i], "TimeTitleAttribute"), w.sTimeBackColor, &w.bTimeEncodeBlend, w.sTimeFrontColor,
                  &w.bTimePreviewBlend, &w.tTimePos))
      return 0;
    for (int c = 0; c < kCovers; ++c) {
      NPC_S_PVM_IMD_CFG_COVERS& v = w.tCovers[c];
      if (!readAttr(cov[c], v.sBackColor, &v.bEncodeBlend, v.sFrontColor, &v.bPreviewBlend, &v.tRelativePos)) return 0;
    }
  }
  *r = *t;
  return 1;
}

// Changes only some values in the given document: the title name, the title and time encode-blend
// flags, and each cover's encode blend. A cover's position is written only when its blend is on.
// Everything else stays as read.
int NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget(const NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE& r, const char* text,
                                            size_t len, std::string* out) {
  if (!out) return 0;
  // A count past the record's 64 entries would read past it.
  if (r.iChannelNum < 0 || r.iChannelNum > NPC_D_PVM_CFG_VIDEO_WIDGET_MAX) return 0;
  Doc doc(text, len);
  Node* el[NPC_D_PVM_CFG_VIDEO_WIDGET_MAX];
  const int n = items(key(doc.root(), "AVEnc.VideoWidget"), el, NPC_D_PVM_CFG_VIDEO_WIDGET_MAX);
  // The document must already hold at least iChannelNum widgets; widgets past that count are left
  // unchanged.
  if (n < r.iChannelNum) return 0;
  for (int i = 0; i < r.iChannelNum; ++i) {
    const NPC_S_PVM_IMD_CFG_VIDEO_WIDGET& w = r.tVideoWidget[i];
    Node* cov[kCovers];
    if (!setField(key(key(el[i], "ChannelTitle"), "Name"), w.sTitleName, sizeof w.sTitleName) ||
        !setFlag(key(key(el[i], "ChannelTitleAttribute"), "EncodeBlend"), w.bTitleEncodeBlend) ||
        !setFlag(key(key(el[i], "TimeTitleAttribute"), "EncodeBlend"), w.bTimeEncodeBlend) ||
        items(key(el[i], "Covers"), cov, kCovers) < kCovers)
      return 0;
    for (int c = 0; c < kCovers; ++c) {
      const NPC_S_PVM_IMD_CFG_COVERS& v = w.tCovers[c];
      if (!setFlag(key(cov[c], "EncodeBlend"), v.bEncodeBlend)) return 0;
      // A cover whose blend is off keeps the document's own position.
      if (!v.bEncodeBlend) continue;
      Node* pos[4];
      if (items(key(cov[c], "RelativePos"), pos, 4) != 4) return 0;
      for (int k = 0; k < 4; ++k)
        if (!setInt(pos[k], v.tRelativePos.iPos[k])) return 0;
    }
  }
  // The edited document is written to *out only after every value has been set.
  return doc.output(out) ? 1 : 0;
}
