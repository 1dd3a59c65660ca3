// korvenctl config and info.
//
//   korvenctl config get TYPE --conn "..." [--out FILE] [--json] [options]
//   korvenctl config set TYPE FILE --conn "..." [options]
//   korvenctl info --conn "..." [--json] [options]
//
// config get prints a configuration record as one JSON object: {"type": N, "fields": {...}} with
// the record's fields by name for the types korvenctl knows the layout of, {"type": N, "hex":
// "..."} (the record's bytes) for the others. config set takes the same form: the named fields
// given replace those of the device's current record (read first, so fields left out and reserved
// bytes stay as they are), or the hex replaces the record. So the output of get, edited, is the
// input of set. A field that the type does not have, a value of the wrong kind or out of range,
// a text too long for its field, a file that is missing or not JSON, all end with exit code 2
// before anything is written to the device.
//
// info prints the device information (type 21), the system information (type 24, where the
// device gives it) and the version numbers.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "bus/pvm_cfg_records.h"
#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

// One field of a record: name, offset and kind (i int32, u uint32, h uint16, b uint8, s text of
// size bytes, x bytes shown as hex).
struct Field {
  // Key of the field in the JSON "fields" object and in the text lines info prints.
  const char* name;
  // Byte position of the field inside the record, as the record's struct lays it out.
  size_t offset;
  char kind;
  // For an 's' field the whole buffer, terminating zero included, so a text holds size - 1 bytes;
  // for an 'x' field the exact byte count its hex must give.
  size_t size;
};

// Ties a record type to its byte size and field list; toJson and applyJson both go by this table,
// so a field listed here is readable and writable by name.
struct RecordLayout {
  int type;
  // Shown in the usage text and in error messages about the type.
  const char* title;
  // sizeof the record's struct: toJson names fields only for records at least this long, and
  // applyJson zero-pads a shorter record to it.
  size_t size;
  std::vector<Field> fields;
};

// The name is the stringified member designator and the size is sizeof that member, so each entry
// follows the struct it names; KS and KX are the same with the kind fixed.
#define KF(T, f, k) {#f, offsetof(T, f), k, sizeof(T::f)}
#define KS(T, f) {#f, offsetof(T, f), 's', sizeof(T::f)}
#define KX(T, f) {#f, offsetof(T, f), 'x', sizeof(T::f)}
// Expands to the thirteen fields of one stream's settings under member s; KCODEC(tMain) gives
// names such as "tMain.iGop", so main and sub stream fields stay apart in the JSON.
#define KCODEC(s)                                                                                        \
  KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.bVideoEnable, 'i'), KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.bAudioEnable, 'i'), \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iVideoCodecId, 'i'), KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iResolution, 'i'), \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iBitRateCtrl, 'i'), KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iVideoBitRate, 'i'), \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iVideoFrameRate, 'i'), KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iGop, 'i'),     \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iQuality, 'i'), KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iAudioCodecId, 'i'),   \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iAudioBitRate, 'i'),                                                     \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iAudioSampleRate, 'i'),                                                  \
      KF(NPC_S_PVM_IMD_CFG_DEV_CODEC, s.iAudioMaxVolume, 'i')

const std::vector<RecordLayout>& layouts() {
  using Wired = NPC_S_PVM_IMD_CFG_DEV_NETWORK_WIRED;
  using Codec = NPC_S_PVM_IMD_CFG_DEV_CODEC;
  using Time = NPC_S_PVM_IMD_CFG_DEV_SYS_TIME;
  using Info = NPC_S_PVM_IMD_CFG_DEV_INFO;
  using Sys = NPC_S_PVM_IMD_CFG_DEV_SYSTEM_INFO;
  using Cam = NPC_S_PVM_IMD_CFG_CAMERA_PARAM;
  // Built once on the first call and never changed, so the pointers layoutOf returns and the
  // address comparison in configUsage hold for the whole run.
  static const std::vector<RecordLayout> kLayouts = {
      {NPC_D_PVM_CFG_FUNCID_DEV_NETWORK_WIRED, "wired network", sizeof(Wired),
       {KS(Wired, sNetcardName), KS(Wired, sMac), KF(Wired, bDhcpEnable, 'i'), KS(Wired, sIpaddr), KS(Wired, sNetmask),
        KS(Wired, sGateway)}},
      {NPC_D_PVM_CFG_FUNCID_DEV_CODEC, "codec", sizeof(Codec),
       {KF(Codec, iChNo, 'i'), KCODEC(tMain), KCODEC(tSub)}},
      {NPC_D_PVM_CFG_FUNCID_DEV_SYS_TIME, "system time", sizeof(Time),
       {KF(Time, usYear, 'h'), KF(Time, usMonth, 'h'), KF(Time, ucDay, 'b'), KF(Time, ucHour, 'b'),
        KF(Time, ucMinute, 'b'), KF(Time, ucSecond, 'b'), KF(Time, iMillisecond, 'i')}},
      {NPC_D_PVM_CFG_FUNCID_DEV_INFO, "device information", sizeof(Info),
       {KS(Info, sText1), KS(Info, sText2), KS(Info, sText3), KS(Info, sText5), KS(Info, sText6), KS(Info, sText4),
        KX(Info, ucChInfo), KF(Info, dwValue536, 'u'), KF(Info, dwValue540, 'u'), KF(Info, dwValue544, 'u'),
        KF(Info, iCapability0, 'i'), KF(Info, usProVersion, 'h')}},
      {NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO, "system information", sizeof(Sys),
       {KF(Sys, iAlarmInChannel, 'i'), KF(Sys, iAlarmOutChannel, 'i'), KF(Sys, iAudioInChannel, 'i'),
        KS(Sys, sBuildTime), KF(Sys, iCombineSwitch, 'i'), KS(Sys, sDeviceRunTime), KF(Sys, iExtraChannel, 'i'),
        KS(Sys, sHardWare), KS(Sys, sSerialNo), KS(Sys, sSoftWareVersion), KF(Sys, iTalkInChannel, 'i'),
        KF(Sys, iTalkOutChannel, 'i'), KF(Sys, iVideoInChannel, 'i'), KF(Sys, iVideoOutChannel, 'i')}},
      {NPC_D_PVM_CFG_FUNCID_CAMERA_PARAM, "camera parameters", sizeof(Cam),
       {KF(Cam, iChNo, 'i'), KF(Cam, iIfPictureFlip, 'i'), KF(Cam, bIfPictureMirror, 'i')}},
  };
  return kLayouts;
}

// Linear search over the table; null means korvenctl knows no field names for the type, and the
// record travels as hex.
const RecordLayout* layoutOf(int type) {
  for (const RecordLayout& l : layouts())
    if (l.type == type) return &l;
  return nullptr;
}

// Two lowercase digits per byte, high nibble first: the byte 0xA7 becomes "a7".
std::string toHex(const uint8_t* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

bool fromHex(const std::string& s, std::vector<uint8_t>* out) {
  // An odd digit count cannot make whole bytes; an empty string passes with out emptied, which
  // applyJson then rejects.
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = s[i + static_cast<size_t>(k)];
      // Either case is taken: "0aF3" gives the bytes 0x0a and 0xf3.
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      // out may be left holding the bytes parsed before the bad digit.
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// memcpy reads the value at any offset without alignment or aliasing trouble, in the host's byte
// order; the caller keeps off + sizeof(T) within b.
template <typename T>
T readAt(const std::vector<uint8_t>& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// The record as JSON: named fields where the layout is known (and the record is long enough),
// else its bytes as hex.
Json::Value toJson(int type, const std::vector<uint8_t>& rec) {
  Json::Value v(Json::objectValue);
  v["type"] = type;
  const RecordLayout* l = layoutOf(type);
  // Checking the length against the layout first keeps every read below inside rec; a short record
  // is shown whole as hex instead.
  if (!l || rec.size() < l->size) {
    v["hex"] = toHex(rec.data(), rec.size());
    return v;
  }
  Json::Value f(Json::objectValue);
  for (const Field& d : l->fields) {
    switch (d.kind) {
      case 'i': f[d.name] = readAt<int32_t>(rec, d.offset); break;
      case 'u': f[d.name] = readAt<uint32_t>(rec, d.offset); break;
      case 'h': f[d.name] = readAt<uint16_t>(rec, d.offset); break;
      case 'b': f[d.name] = rec[d.offset]; break;
      // strnlen stops at the field's end, so a text with no terminating zero is taken as all size
      // bytes.
      case 's': f[d.name] = std::string(reinterpret_cast<const char*>(rec.data() + d.offset),
                                        strnlen(reinterpret_cast<const char*>(rec.data() + d.offset), d.size));
        break;
      default: f[d.name] = toHex(rec.data() + d.offset, d.size); break;
    }
  }
  v["fields"] = f;
  return v;
}

// Applies the JSON's fields (or hex) onto rec. False with *why naming what is wrong.
bool applyJson(int type, const Json::Value& in, std::vector<uint8_t>* rec, std::string* why) {
  // Each failure sets *why and yields false through the comma operator.
  if (!in.isObject()) return *why = "the file is not a JSON object", false;
  // Matching the command-line type keeps a file saved from one record type from being written as
  // another.
  if (!in.isMember("type") || !in["type"].isInt() || in["type"].asInt() != type)
    return *why = "\"type\" must be " + std::to_string(type) + ", the type given on the command line", false;
  // A "hex" member takes precedence over "fields" and replaces the whole record, its length
  // included; fromHex clears rec first.
  if (in.isMember("hex")) {
    if (!in["hex"].isString() || !fromHex(in["hex"].asString(), rec) || rec->empty())
      return *why = "\"hex\" must be the record's bytes as an even number of hex digits", false;
    return true;
  }
  const RecordLayout* l = layoutOf(type);
  if (!l) return *why = "type " + std::to_string(type) + " is set as \"hex\" (korvenctl knows no field names for it)", false;
  if (!in.isMember("fields") || !in["fields"].isObject()) return *why = "\"fields\" must be an object", false;
  // A record shorter than the layout is zero-padded so every offset below lies inside it; bytes
  // past the layout are kept.
  if (rec->size() < l->size) rec->resize(l->size, 0);
  const Json::Value& f = in["fields"];
  // Only the fields named in the JSON are written; the rest of rec, reserved bytes included, keeps
  // what it held.
  for (const std::string& name : f.getMemberNames()) {
    const Field* d = nullptr;
    for (const Field& x : l->fields)
      if (name == x.name) d = &x;
    if (!d) return *why = "type " + std::to_string(type) + " (" + l->title + ") has no field \"" + name + "\"", false;
    const Json::Value& v = f[name];
    uint8_t* at = rec->data() + d->offset;
    // Accepts only integral JSON values within [lo, hi]: 3.5, or 70000 for a uint16 field, fails
    // with the allowed range in *why.
    auto number = [&](int64_t lo, int64_t hi, int64_t* out) {
      if (!v.isIntegral() || v.asLargestInt() < lo || v.asLargestInt() > hi) {
        *why = "\"" + name + "\" must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
      }
      *out = v.asLargestInt();
      return true;
    };
    int64_t n = 0;
    switch (d->kind) {
      case 'i': {
        if (!number(INT32_MIN, INT32_MAX, &n)) return false;
        const int32_t x = static_cast<int32_t>(n);
        memcpy(at, &x, 4);
        break;
      }
      case 'u': {
        if (!number(0, UINT32_MAX, &n)) return false;
        const uint32_t x = static_cast<uint32_t>(n);
        memcpy(at, &x, 4);
        break;
      }
      case 'h': {
        if (!number(0, 65535, &n)) return false;
        const uint16_t x = static_cast<uint16_t>(n);
        memcpy(at, &x, 2);
        break;
      }
      case 'b':
        if (!number(0, 255, &n)) return false;
        *at = static_cast<uint8_t>(n);
        break;
      case 's': {
        if (!v.isString()) return *why = "\"" + name + "\" must be a text", false;
        const std::string s = v.asString();
        // One byte is kept for the terminating zero: a 16-byte field takes at most 15 bytes of
        // text.
        if (s.size() >= d->size)
          return *why = "\"" + name + "\" holds at most " + std::to_string(d->size - 1) + " bytes", false;
        // Clearing the whole field first leaves nothing of a longer previous text behind the new
        // one.
        memset(at, 0, d->size);
        memcpy(at, s.data(), s.size());
        break;
      }
      default: {
        std::vector<uint8_t> bytes;
        // An 'x' field must be given whole, exactly size bytes, so the copy never runs into the
        // next field.
        if (!v.isString() || !fromHex(v.asString(), &bytes) || bytes.size() != d->size)
          return *why = "\"" + name + "\" must be " + std::to_string(d->size) + " bytes as hex", false;
        memcpy(at, bytes.data(), d->size);
      }
    }
  }
  return true;
}

// Reads a configuration record from the camera. -1 with rec filled, else the exit code.
int getRecord(const Session& s, int type, std::vector<uint8_t>* rec) {
  // On success the library's buffer is copied into rec and handed back through ReleaseBuf; a
  // negative len gives an empty record. The -1 follows the rule of ParseArgs and s.open: negative
  // means go on, anything else is the exit code.
  char* buf = nullptr;
  int len = 0;
  if (s.camera()->NPC_F_MPI_MON_Camera_GetConfig(type, &buf, &len) != 0) return s.fail("config get");
  rec->assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + (len > 0 ? len : 0));
  s.camera()->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
  return -1;
}

std::string writeJson(const Json::Value& v, bool compact) {
  Json::StreamWriterBuilder b;
  // compact gives a single line with no indentation; emitUTF8 keeps non-ASCII text as it is
  // instead of escaping it.
  b["indentation"] = compact ? "" : "  ";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

void configUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl config get TYPE --conn \"<connect-parameter string>\" [--out FILE] [options]\n"
          "       korvenctl config set TYPE FILE --conn \"<connect-parameter string>\" [options]\n"
          "\n"
          "get prints the configuration record of TYPE as JSON: {\"type\": N, \"fields\": {...}} with\n"
          "the fields by name, or {\"type\": N, \"hex\": \"...\"} for a type without field names. set\n"
          "takes that form from FILE: the fields given replace those of the current record.\n"
          "Types with field names:");
  // Lists each known type as "N (title)", comma-separated, with a full stop after the last.
  for (const RecordLayout& l : layouts()) fprintf(out, " %d (%s)%s", l.type, l.title, &l == &layouts().back() ? ".\n" : ",");
  fprintf(out, "\noptions:\n  --out FILE       get: write the JSON to FILE instead of standard output\n%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

void infoUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl info --conn \"<connect-parameter string>\" [options]\n"
          "\n"
          "Prints the device information, the system information (where the device gives it) and\n"
          "the version numbers: one line per field, or with --json one object per record.\n"
          "\noptions:\n%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

// Decimal only; rejects an empty string, trailing characters such as "21x", overflow, and anything
// outside 1..65535.
bool parseType(const std::string& s, int* type) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(s.c_str(), &end, 10);
  if (s.empty() || errno || *end || v < 1 || v > 65535) return false;
  *type = static_cast<int>(v);
  return true;
}

void printRecord(const char* what, const Json::Value& v, bool json) {
  // With json each record becomes one compact line carrying a "record" member that names it.
  if (json) {
    Json::Value line = v;
    line["record"] = what;
    printf("%s\n", writeJson(line, true).c_str());
    return;
  }
  printf("%s (type %d):\n", what, v["type"].asInt());
  if (v.isMember("hex")) {
    printf("  hex %s\n", v["hex"].asString().c_str());
    return;
  }
  // Fields come in the object's name order; texts print bare, other values as compact JSON.
  for (const std::string& name : v["fields"].getMemberNames()) {
    const Json::Value& f = v["fields"][name];
    printf("  %-18s %s\n", name.c_str(), f.isString() ? f.asString().c_str() : writeJson(f, true).c_str());
  }
}

}  // namespace

namespace korvenctl_verbs {

int RunConfig(int argc, char** argv) {
  Options o;
  std::string outPath;
  // --out takes a value; the remaining words land in o.args as the verb, TYPE and FILE.
  const int parsed = ParseArgs(argc, argv, &o,
                               {{"--out", true,
                                 [&](const char* v) {
                                   outPath = v;
                                   return true;
                                 }}},
                               configUsage);
  if (parsed >= 0) return parsed;
  const bool get = !o.args.empty() && o.args[0] == "get";
  const bool set = !o.args.empty() && o.args[0] == "set";
  int type = 0;
  // The word count is checked before parseType, so o.args[1] exists when it is read: "get" needs
  // two words, "set" three.
  if ((!get && !set) || o.args.size() != (get ? 2u : 3u) || !parseType(o.args[1], &type)) {
    fprintf(stderr, "korvenctl: config takes \"get TYPE\" or \"set TYPE FILE\", TYPE a number from 1 to 65535\n");
    return kExitUsage;
  }
  Json::Value in;
  // The file is read and its form tried on a zeroed scratch record before connecting, so a bad
  // file ends with kExitUsage and the device is never touched.
  if (set) {
    std::ifstream f(o.args[2]);
    if (!f) {
      fprintf(stderr, "korvenctl: config set: cannot read %s: %s\n", o.args[2].c_str(), strerror(errno));
      return kExitUsage;
    }
    Json::CharReaderBuilder rb;
    std::string errs;
    if (!Json::parseFromStream(rb, f, &in, &errs)) {
      // Only the first line of the parser's messages is printed.
      std::string first = errs.substr(0, errs.find('\n'));
      fprintf(stderr, "korvenctl: config set: %s is not JSON: %s\n", o.args[2].c_str(), first.c_str());
      return kExitUsage;
    }
    // The form is checked before the device is asked for anything.
    std::vector<uint8_t> probe(layoutOf(type) ? layoutOf(type)->size : 0);
    std::string why;
    if (!applyJson(type, in, &probe, &why)) {
      fprintf(stderr, "korvenctl: config set: %s: %s\n", o.args[2].c_str(), why.c_str());
      return kExitUsage;
    }
  }
  FILE* out = stdout;
  // The output file is opened before the session, so an unwritable path fails with kExitLocal
  // without connecting.
  if (get && !outPath.empty() && !(out = fopen(outPath.c_str(), "w"))) {
    fprintf(stderr, "korvenctl: cannot write %s: %s\n", outPath.c_str(), strerror(errno));
    return kExitLocal;
  }
  // Closes the --out file on every return below; for stdout the pointer is null, which unique_ptr
  // never passes to fclose.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(out == stdout ? nullptr : out, fclose);
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  std::vector<uint8_t> rec;
  // A set starts from the current record, so that fields left out keep their values.
  if (layoutOf(type) || get) {
    // Read for every get and for a set of a type with a layout; a set by hex of an unknown type
    // starts from an empty rec, which the hex fills whole.
    const int rc = getRecord(s, type, &rec);
    if (rc >= 0) return rc;
  }
  if (get) {
    // With --json the JSON comes on one line, else indented.
    fprintf(out, "%s\n", writeJson(toJson(type, rec), o.json).c_str());
    return kExitOk;
  }
  std::string why;
  // The fields the probe took are now applied to the record just read from the device.
  if (!applyJson(type, in, &rec, &why)) {
    fprintf(stderr, "korvenctl: config set: %s\n", why.c_str());
    return kExitUsage;
  }
  // The whole record goes back, changed fields and untouched ones alike.
  if (s.camera()->NPC_F_MPI_MON_Camera_SetConfig(type, rec.data(), static_cast<int>(rec.size())) != 0)
    return s.fail("config set");
  printf("config set: type %d, %zu bytes written\n", type, rec.size());
  return kExitOk;
}

int RunInfo(int argc, char** argv) {
  Options o;
  const int parsed = ParseArgs(argc, argv, &o, {}, infoUsage);
  if (parsed >= 0) return parsed;
  if (!o.args.empty()) {
    fprintf(stderr, "korvenctl: info takes no words (see korvenctl info --help)\n");
    return kExitUsage;
  }
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  std::vector<uint8_t> rec;
  // The device information is required: a failure here ends info with that exit code.
  int rc = getRecord(s, NPC_D_PVM_CFG_FUNCID_DEV_INFO, &rec);
  if (rc >= 0) return rc;
  printRecord("device", toJson(NPC_D_PVM_CFG_FUNCID_DEV_INFO, rec), o.json);
  // Not every device gives the system information: its absence is noted, not a failure.
  char* buf = nullptr;
  int len = 0;
  // Asked for directly instead of through getRecord, so a refusal is not turned into a failure
  // exit.
  if (s.camera()->NPC_F_MPI_MON_Camera_GetConfig(NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO, &buf, &len) == 0) {
    rec.assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + (len > 0 ? len : 0));
    s.camera()->NPC_F_MPI_MON_Camera_ReleaseBuf(buf);
    printRecord("system", toJson(NPC_D_PVM_CFG_FUNCID_DEV_SYSTEM_INFO, rec), o.json);
  } else if (!o.json) {
    printf("system information: not given by this device\n");
  }
  uint16_t versions[4] = {};
  unsigned char data[16] = {};
  if (s.camera()->NPC_F_MPI_MON_Camera_QueryDevVerInfo(versions, data) == 0) {
    // strnlen bounds the text at the 16 bytes of data when no zero ends it.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), sizeof data));
    if (o.json) {
      printf("{\"record\":\"versions\",\"numbers\":[%u,%u,%u,%u],\"text\":%s}\n", versions[0], versions[1], versions[2],
             versions[3], JsonString(text).c_str());
    } else {
      printf("versions: %u %u %u %u %s\n", versions[0], versions[1], versions[2], versions[3], text.c_str());
    }
  } else if (!o.json) {
    printf("versions: not given by this device\n");
  }
  return kExitOk;
}

}  // namespace korvenctl_verbs
