// The local device and node lists: record decoding for every stored format, loading with the
// fall-back from the version-4 files to the version-3 and oldest ones, writing, new device ids
// and the edits (see mnld_local.h).
#include "client/mnld_local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "bus/vcp.h"
#include "client/mnld_file.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/mem_mg.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace {

using Dev = NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA;
using Node = NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA;

// The older device record of the version-4 files below version 259 and of the version-3 files.
struct Dev232 {
  char sDevId[32];
  int32_t iDevType;
  int32_t iVendorId;
  char sConnParam[128];
  int32_t iConnMode;
  int32_t iReserved1;
  int32_t iReserved2;
  char sP2pDevId[32];
  int32_t bIfConvert;
  // The offsets in the static_assert follow from packing with no gaps: 32+4+4+128 puts iConnMode
  // at 168, three ints end at 180 where sP2pDevId starts, bIfConvert sits at 212, and this 8-byte
  // field lands at 216, so qwLink ends the record at exactly 232.
  int64_t tConvertTime;
  uint64_t qwLink;
};
static_assert(sizeof(Dev232) == 232 && offsetof(Dev232, iConnMode) == 168 && offsetof(Dev232, sP2pDevId) == 180 &&
                  offsetof(Dev232, tConvertTime) == 216,
              "232-byte device record layout");

// The oldest device record; the bytes behind the reserved word are not used.
struct Dev192 {
  char sDevId[32];
  int32_t iDevType;
  int32_t iVendorId;
  char sConnParam[128];
  int32_t iConnMode;
  int32_t iReserved1;
  int32_t iReserved2;
  // Pads the record to 192 bytes (168+12 of ints, then 12) so that records are found at multiples
  // of 192; fromDev192 never reads these bytes.
  uint8_t ucIgnored[12];
};
static_assert(sizeof(Dev192) == 192 && offsetof(Dev192, iConnMode) == 168, "192-byte device record layout");

// The older node records: 80 bytes in version-4 files below 259, 88 in the version-3 and
// oldest files. They differ only in the reserved tail.
template <size_t Reserved>
struct NodeOld {
  // The named fields take 4+4+4+32+32 = 76 bytes, so a reserved tail of 4 gives the 80-byte record
  // and 12 gives the 88-byte one; neither tail is read.
  uint32_t dwNodeId;
  uint32_t dwParentNodeId;
  int32_t iNodeType;
  char sNodeName[32];
  char sDevId[32];
  uint8_t ucReserved[Reserved];
};
using Node80 = NodeOld<4>;
using Node88 = NodeOld<12>;
static_assert(sizeof(Node80) == 80 && sizeof(Node88) == 88, "older node record sizes");

template <size_t N, size_t M>
void copyText(char (&dst)[N], const char (&src)[M]) {
  // Hands both arrays' own extents to NPC_F_TEXT_CopyRaw, so a text field can be copied between
  // records whose arrays may differ in size without anyone repeating the sizes.
  NPC_F_TEXT_CopyRaw(dst, N, src, M);
}

// The bytes are copied into a local first because p points into a byte buffer and need not be
// aligned for Dev. The text fields are then copied again through copyText, and the reserved word
// is cleared so nothing stored there survives the load.
Dev fromDev360(const uint8_t* p) {
  Dev in;
  memcpy(&in, p, sizeof in);
  Dev d = in;
  copyText(d.sDevId, in.sDevId);
  copyText(d.sConnParam, in.sConnParam);
  copyText(d.sP2pDevId, in.sP2pDevId);
  d.qwReserved = 0;
  return d;
}

// Starts from an all-zero record, so every field that the 232-byte record lacks stays zero.
// iReserved1, iReserved2 and qwLink are not carried over.
Dev fromDev232(const uint8_t* p) {
  Dev232 in;
  memcpy(&in, p, sizeof in);
  Dev d;
  memset(&d, 0, sizeof d);
  copyText(d.sDevId, in.sDevId);
  d.iDevType = in.iDevType;
  d.iVendorId = in.iVendorId;
  copyText(d.sConnParam, in.sConnParam);
  d.iConnMode = in.iConnMode;
  copyText(d.sP2pDevId, in.sP2pDevId);
  d.bIfConvert = in.bIfConvert;
  d.tConvertTime = in.tConvertTime;
  return d;
}

// The oldest record has no convert fields, so each one is marked converted, stamped with
// convertTime (ReadLocalList passes the wall time at load) and left with an empty P2P id.
Dev fromDev192(const uint8_t* p, int64_t convertTime) {
  Dev192 in;
  memcpy(&in, p, sizeof in);
  Dev d;
  memset(&d, 0, sizeof d);
  copyText(d.sDevId, in.sDevId);
  d.iDevType = in.iDevType;
  d.iVendorId = in.iVendorId;
  copyText(d.sConnParam, in.sConnParam);
  d.iConnMode = in.iConnMode;
  d.bIfConvert = 1;
  d.tConvertTime = convertTime;
  return d;
}

Node fromNode180(const uint8_t* p) {
  Node in;
  memcpy(&in, p, sizeof in);
  Node n = in;
  copyText(n.sNodeName, in.sNodeName);
  copyText(n.sDevId, in.sDevId);
  // The reserved bytes of a 180-byte node are cleared, so only the named fields are kept from the
  // file.
  memset(n.ucReserved, 0, sizeof n.ucReserved);
  return n;
}

template <typename Old>
Node fromNodeOld(const uint8_t* p) {
  // Copied into a local for alignment, as with the device records; the zeroed result keeps none of
  // the old reserved tail.
  Old in;
  memcpy(&in, p, sizeof in);
  Node n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = in.dwNodeId;
  n.dwParentNodeId = in.dwParentNodeId;
  n.iNodeType = in.iNodeType;
  copyText(n.sNodeName, in.sNodeName);
  copyText(n.sDevId, in.sDevId);
  return n;
}

// The number of records the data holds under the format's rule, or -1 when it breaks the rule
// (see DecodeDevRecords).
int64_t recordCount(int format, size_t len, const uint32_t* count, size_t* stray) {
  // Format codes other than the six known sizes give 0 here, which is refused before any division
  // by it can happen.
  const size_t size = static_cast<size_t>(NPC_F_MPI_MON_MNLD_RecordSize(format));
  if (size == 0) return -1;
  const uint64_t n = len / size;
  // With a head count the data may run past count*size, and the surplus is reported as stray.
  // Without a count the data must divide evenly. Example: 232-byte records, len 500, count 2 gives
  // n 2 and stray 36; the same 500 bytes with no count give -1, since 500 % 232 is 36.
  if (count ? n != *count : len % size != 0) return -1;
  if (stray) *stray = len - static_cast<size_t>(n) * size;
  return static_cast<int64_t>(n);
}

// Appends the records of the data that the format's rule allows, each converted by convert
// from its bytes; 1, or 0 with *out unchanged.
template <typename Rec, typename Convert>
int decodeRecords(int format, const uint8_t* data, size_t len, const uint32_t* count, std::vector<Rec>* out,
                  size_t* stray, Convert convert) {
  // Null data is accepted only for len 0, which yields zero records and returns 1 when the count
  // is absent or 0.
  if (!out || (len && !data)) return 0;
  const int64_t n = recordCount(format, len, count, stray);
  if (n < 0) return 0;
  const size_t size = static_cast<size_t>(NPC_F_MPI_MON_MNLD_RecordSize(format));
  // Records are appended, not replaced, so whatever *out already held stays in front of them.
  out->reserve(out->size() + static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out->push_back(convert(data + static_cast<size_t>(i) * size));
  return 1;
}

// The device identifier of a record: the "DevId" pair for connect mode 2, else empty.
void refreshP2pDevId(Dev* d) {
  // The identifier is always derived again from sConnParam, so whatever sP2pDevId held before,
  // including a value read from a file, is replaced. Any connect mode other than 2, or a parameter
  // string the VCP parser rejects, leaves it empty.
  char id[sizeof d->sP2pDevId] = "";
  if (d->iConnMode != 2 ||
      !NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam(d->sConnParam, nullptr, id, sizeof id, nullptr, 0, nullptr, nullptr,
                                                 0, nullptr, 0, nullptr, nullptr))
    id[0] = '\0';
  // The field is cleared first so that no bytes of a longer earlier identifier remain behind the
  // new one.
  memset(d->sP2pDevId, 0, sizeof d->sP2pDevId);
  NPC_F_TEXT_CopyRaw(d->sP2pDevId, sizeof d->sP2pDevId, id, sizeof id);
}

Dev* findDev(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId) {
  // A null or empty id never matches, so a record whose sDevId is empty cannot be found through
  // this function. The compare is bounded by the 32-byte field, so an id that fills the whole
  // field without a NUL still compares.
  if (!devId || !*devId) return nullptr;
  for (Dev& d : lists->tDevs)
    if (strncmp(d.sDevId, devId, sizeof d.sDevId) == 0) return &d;
  return nullptr;
}

Node* findNode(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId) {
  // Only the first node carrying the id is returned; the lists read from files are not checked for
  // duplicates.
  for (Node& n : lists->tNodes)
    if (n.dwNodeId == nodeId) return &n;
  return nullptr;
}

// An unsigned 64-bit decimal text (1 to 20 digits, nothing else), or 0 for any other text.
uint64_t decimalId(const char* text, size_t max) {
  const size_t n = strnlen(text, max);
  if (n == 0 || n > 20) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Rejects before the multiply and add could wrap. Example: "18446744073709551615" passes,
    // because at the last digit v is 1844674407370955161 and (UINT64_MAX-5)/10 equals it; with a
    // final digit 6 the bound is one smaller, so that text gives 0.
    if (v > (UINT64_MAX - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  // A text of "0" also gives 0, the same as a non-numeric id, which is harmless for NewDevId's
  // maximum.
  return v;
}

// Reads a version-4 list file (name) and hands its data to decode(current, data, len, count,
// &stray), current telling whether the record version is 259. A higher version gives nothing.
// 1 when the file was read (whatever its records gave), 0 when it could not be read.
// *oldRecords tells whether it held older records.
template <typename Decode>
int readV4File(const char* fn, const char* name, bool* oldRecords, Decode decode) {
  NPC_S_MPI_MON_MNLD_FILE_HEAD head;
  char* data = nullptr;
  int cap = 0, len = 0;
  // Returns 0 only when the file itself could not be read. This 0 is what lets ReadLocalList fall
  // back to the version-3 and oldest device files.
  if (!NPC_F_MPI_MON_MNLD_DM_ReadFileData(name, &head, &data, &cap, &len)) return 0;
  // A too-new version and a failed decode both still return 1 below. That ends the fall-back, so
  // the list stays empty rather than being filled from an older generation.
  if (head.usRecordVer > NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER) {
    NPC_F_LOG_SR_WriteLogF("%s ver no error.", fn);
  } else {
    const bool current = head.usRecordVer == NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER;
    size_t stray = 0;
    // The head's dwRecordNum is passed as the count, so bytes past the counted records are
    // tolerated and only logged.
    if (!decode(current, reinterpret_cast<uint8_t*>(data), static_cast<size_t>(len), &head.dwRecordNum, &stray)) {
      NPC_F_LOG_SR_WriteLogF("%s dwRecordNum error.", fn);
    } else {
      if (stray) NPC_F_LOG_SR_WriteLogF("%s %zu stray bytes ignored.", fn, stray);
      *oldRecords = !current;
    }
  }
  // The buffer that ReadFileData handed out is freed on every path once the read has succeeded.
  NPC_F_MEM_MG_FreeDataBuf(&data, &cap, &len);
  return 1;
}

// Reads an older file without the 32-byte head: version 3 (12-byte head, scrambled) or the
// oldest (raw). 1 with the records, or 0 (logged) when it cannot be read or breaks its rule.
template <typename Decode>
int readOldFile(const char* fn, const char* name, bool v3, Decode decode) {
  std::vector<uint8_t> raw;
  if (!NPC_F_MPI_MON_MNLD_DM_ReadRawFile(fn, name, v3, &raw)) return 0;
  const uint8_t* data = raw.data();
  size_t len = raw.size();
  // Only the version-3 file has a head: ReadRawFile has already unscrambled it, and the parse
  // points data and len at the body behind the head. The oldest file is taken as raw records.
  if (v3 && !NPC_F_MPI_MON_MNLD_ParseV3Content(raw.data(), raw.size(), &data, &len)) {
    NPC_F_LOG_SR_WriteLogF("%s file head error.", fn);
    return 0;
  }
  if (!decode(data, len)) {
    NPC_F_LOG_SR_WriteLogF("%s record size error.", fn);
    return 0;
  }
  return 1;
}

// Reads the node file of the generation the devices came from into *nodes; failures leave it
// empty. *oldRecords tells whether a version-4 file held older records.
void readNodes(int format, std::vector<Node>* nodes, bool* oldRecords) {
  // Formats 1 and 3 both store 88-byte nodes and use no count, so their data must be an exact
  // multiple of 88. *oldRecords is left alone here because any format other than 4 already causes
  // a migration.
  if (format == 1 || format == 3) {
    const bool v3 = format == 3;
    const char* fn = v3 ? "NPC_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile"
                        : "NPC_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile";
    const int ok = readOldFile(fn, v3 ? NPC_D_MPI_MON_MNLD_V3_NODE_LIST_FILE : NPC_D_MPI_MON_MNLD_OLD_NODE_LIST_FILE, v3,
                               [&](const uint8_t* d, size_t n) {
                                 return NPC_F_MPI_MON_MNLD_DecodeNodeRecords(NPC_D_MPI_MON_MNLD_NODE_88, d, n, nullptr,
                                                                             nodes, nullptr) == 1;
                               });
    if (!ok) NPC_F_LOG_SR_WriteLogF("ReadNodeListFromFile %s Fail.", fn);
    return;
  }
  readV4File("NPC_F_MPI_MON_MNLD_DM_ReadNodeListFromFile", NPC_D_MPI_MON_MNLD_NODE_LIST_FILE, oldRecords,
             [nodes](bool current, const uint8_t* d, size_t n, const uint32_t* count, size_t* stray) {
               return NPC_F_MPI_MON_MNLD_DecodeNodeRecords(
                          current ? NPC_D_MPI_MON_MNLD_NODE_180 : NPC_D_MPI_MON_MNLD_NODE_80, d, n, count, nodes,
                          stray) == 1;
             });
}

}  // namespace

int NPC_F_MPI_MON_MNLD_RecordSize(int format) {
  switch (format) {
    case NPC_D_MPI_MON_MNLD_DEV_360: return 360;
    case NPC_D_MPI_MON_MNLD_DEV_232: return 232;
    case NPC_D_MPI_MON_MNLD_DEV_192: return 192;
    case NPC_D_MPI_MON_MNLD_NODE_180: return 180;
    case NPC_D_MPI_MON_MNLD_NODE_80: return 80;
    case NPC_D_MPI_MON_MNLD_NODE_88: return 88;
    default: return 0;
  }
}

int NPC_F_MPI_MON_MNLD_ParseV3Content(const uint8_t* content, size_t len, const uint8_t** data, size_t* dataLen) {
  // This check comes before the length compare, which guarantees that len minus the head length
  // below cannot wrap.
  if (!content || len < static_cast<size_t>(NPC_D_MPI_MON_MNLD_V3_HEAD_LEN)) return 0;
  uint32_t flag, bodyLen;
  uint16_t sum;
  memcpy(&flag, content, 4);
  memcpy(&bodyLen, content + 4, 4);
  memcpy(&sum, content + 8, 2);
  if (flag != NPC_D_MPI_MON_MNLD_FILE_HEAD_FLAG) return 0;
  // The body length is compared in 64 bits, so a 32-bit field can never falsely equal a truncated
  // size_t length.
  if (static_cast<uint64_t>(bodyLen) != static_cast<uint64_t>(len) - NPC_D_MPI_MON_MNLD_V3_HEAD_LEN) return 0;
  const uint8_t* body = content + NPC_D_MPI_MON_MNLD_V3_HEAD_LEN;
  // Both the current sum and the wrapped 32-bit sum are accepted, since older writers may have
  // produced either.
  if (NPC_F_MPI_MON_MNLD_MatchCheckSum(body, bodyLen, sum) == NPC_D_MPI_MON_MNLD_SUM_BAD) return 0;
  if (data) *data = body;
  if (dataLen) *dataLen = bodyLen;
  return 1;
}

int NPC_F_MPI_MON_MNLD_DecodeDevRecords(int format, const uint8_t* data, size_t len, const uint32_t* count,
                                        int64_t convertTime, std::vector<Dev>* out, size_t* stray) {
  // Only the three device formats get through, so a node format code can never be decoded as
  // devices.
  if (format != NPC_D_MPI_MON_MNLD_DEV_360 && format != NPC_D_MPI_MON_MNLD_DEV_232 &&
      format != NPC_D_MPI_MON_MNLD_DEV_192)
    return 0;
  return decodeRecords(format, data, len, count, out, stray, [format, convertTime](const uint8_t* p) {
    return format == NPC_D_MPI_MON_MNLD_DEV_360   ? fromDev360(p)
           : format == NPC_D_MPI_MON_MNLD_DEV_232 ? fromDev232(p)
                                                  : fromDev192(p, convertTime);
  });
}

int NPC_F_MPI_MON_MNLD_DecodeNodeRecords(int format, const uint8_t* data, size_t len, const uint32_t* count,
                                         std::vector<Node>* out, size_t* stray) {
  if (format != NPC_D_MPI_MON_MNLD_NODE_180 && format != NPC_D_MPI_MON_MNLD_NODE_80 &&
      format != NPC_D_MPI_MON_MNLD_NODE_88)
    return 0;
  return decodeRecords(format, data, len, count, out, stray, [format](const uint8_t* p) {
    return format == NPC_D_MPI_MON_MNLD_NODE_180  ? fromNode180(p)
           : format == NPC_D_MPI_MON_MNLD_NODE_80 ? fromNodeOld<Node80>(p)
                                                  : fromNodeOld<Node88>(p);
  });
}

// Loads the devices (version 4, else 3, else the oldest), then the nodes of the same
// generation, adds every record, and writes both lists back when anything came in an older
// format.
int NPC_F_MPI_MON_MNLD_DM_ReadLocalList(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists) {
  if (!lists) return 0;
  // An already loaded list is kept as it is; ReleaseLocalList clears bLoaded, and only then does
  // the next call read the files again.
  if (lists->bLoaded) return 1;
  std::vector<Dev> devs;
  std::vector<Node> nodes;
  bool oldDevRecords = false, oldNodeRecords = false;
  // Stays 4 when no device file could be read at all. The node file of version 4 is then tried,
  // and with nothing old found no write-back happens.
  int format = 4;
  const int v4 = readV4File(
      "NPC_F_MPI_MON_MNLD_DM_ReadDevListFromFile", NPC_D_MPI_MON_MNLD_DEV_LIST_FILE, &oldDevRecords,
      [&devs](bool current, const uint8_t* d, size_t n, const uint32_t* count, size_t* stray) {
        return NPC_F_MPI_MON_MNLD_DecodeDevRecords(current ? NPC_D_MPI_MON_MNLD_DEV_360 : NPC_D_MPI_MON_MNLD_DEV_232, d,
                                                   n, count, 0, &devs, stray) == 1;
      });
  if (!v4) {
    const auto decodeInto = [&devs](int recordFormat, int64_t now) {
      return [&devs, recordFormat, now](const uint8_t* d, size_t n) {
        return NPC_F_MPI_MON_MNLD_DecodeDevRecords(recordFormat, d, n, nullptr, now, &devs, nullptr) == 1;
      };
    };
    // Version-3 devices use the 232-byte record with convert time 0, while the oldest ones get the
    // current wall time through fromDev192.
    if (readOldFile("NPC_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile", NPC_D_MPI_MON_MNLD_V3_DEV_LIST_FILE, true,
                    decodeInto(NPC_D_MPI_MON_MNLD_DEV_232, 0)))
      format = 3;
    else if (readOldFile("NPC_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile", NPC_D_MPI_MON_MNLD_OLD_DEV_LIST_FILE, false,
                         decodeInto(NPC_D_MPI_MON_MNLD_DEV_192, NPC_F_SYS_GetWallTime())))
      format = 1;
  }
  readNodes(format, &nodes, &oldNodeRecords);

  lists->tDevs.clear();
  lists->tNodes = std::move(nodes);
  // Every device goes through AddDevRecord, so each one has qwReserved cleared and its P2P id
  // derived again from its connect parameters; the nodes are taken as decoded.
  for (const Dev& d : devs) NPC_F_MPI_MON_MNLD_DM_AddDevRecord(lists, &d);
  lists->iFormat = format;
  lists->bLoaded = true;
  // Writing both lists in the current format means the next load takes the version-4 path. A
  // failed write is only logged, and the loaded lists are still returned with 1.
  if (format != 4 || oldDevRecords || oldNodeRecords) {
    NPC_F_LOG_SR_ShowInfoF("NPC_F_MPI_MON_MNLD_DM_ReadLocalList migrating the local lists, format: %d.", format);
    if (!NPC_F_MPI_MON_MNLD_DM_DevListWriteFile(lists))
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_MNLD_DM_ReadLocalList NPC_F_MPI_MON_MNLD_DM_DevListWriteFile fail.", 2);
    if (!NPC_F_MPI_MON_MNLD_DM_NodeListWriteFile(lists))
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_MNLD_DM_ReadLocalList NPC_F_MPI_MON_MNLD_DM_NodeListWriteFile fail.", 2);
  }
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_DevListWriteFile(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists) {
  // The record count written is the vector size, and the record version is the current one that
  // readV4File treats as current.
  return lists ? NPC_F_MPI_MON_MNLD_DM_WriteRecordFile(NPC_D_MPI_MON_MNLD_DEV_LIST_FILE,
                                                       NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER, lists->tDevs)
               : 0;
}

int NPC_F_MPI_MON_MNLD_DM_NodeListWriteFile(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists) {
  return lists ? NPC_F_MPI_MON_MNLD_DM_WriteRecordFile(NPC_D_MPI_MON_MNLD_NODE_LIST_FILE,
                                                       NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER, lists->tNodes)
               : 0;
}

void NPC_F_MPI_MON_MNLD_DM_ReleaseLocalList(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists) {
  if (!lists) return;
  lists->tDevs.clear();
  lists->tDevs.shrink_to_fit();
  lists->tNodes.clear();
  lists->tNodes.shrink_to_fit();
  // Clearing bLoaded is what makes a later ReadLocalList read the files again instead of returning
  // at once.
  lists->bLoaded = false;
  lists->iFormat = 0;
}

int NPC_F_MPI_MON_MNLD_DM_NewDevId(const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, char* out, size_t outSize) {
  if (!lists || !out || outSize == 0) return 0;
  uint64_t m = 0;
  // Only ids that are purely decimal count, and every other id adds 0, so with no numeric ids at
  // all m stays 0.
  for (const Dev& d : lists->tDevs) m = std::max(m, decimalId(d.sDevId, sizeof d.sDevId));
  if (m > UINT64_MAX - 256) return 0;
  const uint64_t low = (static_cast<uint64_t>(NPC_F_SYS_GetRandomNumber()) +
                        static_cast<uint64_t>(NPC_F_SYS_GetWallTime())) & 0xFF;
  // Rounds m+256 down to a multiple of 256, which is always above m, then puts the random byte
  // below it. Example: m 1000 gives 1256 & ~0xFF = 1024, so the new id lies in 1024..1279; m 0
  // gives 256..511.
  const uint64_t id = ((m + 256) & ~uint64_t{0xFF}) | low;
  // 1 only when the whole decimal text fit in outSize; a 64-bit value needs at most 20 digits.
  return snprintf(out, outSize, "%llu", static_cast<unsigned long long>(id)) < static_cast<int>(outSize) ? 1 : 0;
}

int NPC_F_MPI_MON_MNLD_DM_AddDev(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, int devType, int vendorId, int connMode,
                                 const char* connParam, char* devIdOut, size_t devIdOutSize) {
  if (!lists || !connParam) return 0;
  Dev d;
  memset(&d, 0, sizeof d);
  // The parameter must leave room for a terminating NUL inside the record; a longer one is refused
  // before an id is made.
  if (strnlen(connParam, sizeof d.sConnParam) >= sizeof d.sConnParam) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_MNLD_DM_AddDev connect param too long.", 2);
    return 0;
  }
  if (!NPC_F_MPI_MON_MNLD_DM_NewDevId(lists, d.sDevId, sizeof d.sDevId)) return 0;
  d.iDevType = devType;
  d.iVendorId = vendorId;
  d.iConnMode = connMode;
  NPC_F_TEXT_CopyRaw(d.sConnParam, sizeof d.sConnParam, connParam, sizeof d.sConnParam);
  if (!NPC_F_MPI_MON_MNLD_DM_AddDevRecord(lists, &d)) return 0;
  // devIdOut is written only after the record was stored, so on failure the caller's buffer is
  // unchanged.
  if (devIdOut && devIdOutSize) NPC_F_TEXT_CopyRaw(devIdOut, devIdOutSize, d.sDevId, sizeof d.sDevId);
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_AddDevRecord(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const Dev* record) {
  if (!lists || !record) return 0;
  // Works on a copy, so the caller's record is left as given while the stored one gets qwReserved
  // cleared and its P2P id derived again.
  Dev d = *record;
  d.qwReserved = 0;
  refreshP2pDevId(&d);
  try {
    lists->tDevs.push_back(d);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_DelDev(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId) {
  if (!lists) return 0;
  Dev* d = findDev(lists, devId);
  if (!d) return 0;
  // findDev returns a pointer into the vector, so the difference from data() is the index to
  // erase. Only that first match goes, and nodes that name the device are left in place.
  lists->tDevs.erase(lists->tDevs.begin() + (d - lists->tDevs.data()));
  return 1;
}

const Dev* NPC_F_MPI_MON_MNLD_DM_QueryDevByDevId(const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId) {
  return lists ? findDev(const_cast<NPC_S_MPI_MON_MNLD_LOCAL_LISTS*>(lists), devId) : nullptr;
}

int NPC_F_MPI_MON_MNLD_DM_AddNode(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t parentId, int nodeType,
                                  const char* name, const char* devId, uint32_t* nodeId) {
  if (!lists || !name) return 0;
  // A parent of 0 means a node at the top. A non-zero node type needs an existing device, while
  // type 0 carries no device id.
  if (parentId != 0 && !findNode(lists, parentId)) return 0;
  if (nodeType != 0 && !findDev(lists, devId)) return 0;
  uint32_t maxId = 0;
  for (const Node& n : lists->tNodes) maxId = std::max(maxId, n.dwNodeId);
  uint32_t id = maxId + 1;
  // Once the largest id is UINT32_MAX, max+1 would wrap to 0. Instead the sorted ids are scanned
  // for the smallest free one. Example: ids {1,2,5,UINT32_MAX} move id from 1 to 3, then 5 ends
  // the scan, giving 3. Duplicates below id are skipped.
  if (maxId == UINT32_MAX) {
    // Every id up to the largest is not taken: look for the smallest free one.
    std::vector<uint32_t> ids;
    for (const Node& n : lists->tNodes) ids.push_back(n.dwNodeId);
    std::sort(ids.begin(), ids.end());
    id = 1;
    for (uint32_t taken : ids) {
      if (taken == id) ++id;
      else if (taken > id) break;
    }
  }
  Node n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = id;
  n.dwParentNodeId = parentId;
  n.iNodeType = nodeType;
  NPC_F_TEXT_CopyRaw(n.sNodeName, sizeof n.sNodeName, name, sizeof n.sNodeName);
  // A node of type 0 keeps a zero sDevId, which is what DelNode takes to mean "shows no device".
  if (nodeType != 0) NPC_F_TEXT_CopyRaw(n.sDevId, sizeof n.sDevId, devId, sizeof n.sDevId);
  try {
    lists->tNodes.push_back(n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (nodeId) *nodeId = id;
  return 1;
}

// Collects the node and every node below it (through a parent-to-children map, so a loop of
// parents read from a file ends), removes them, and with delDevs removes the devices that
// only they showed.
int NPC_F_MPI_MON_MNLD_DM_DelNode(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId, bool delDevs,
                                  bool* devsRemoved) {
  if (devsRemoved) *devsRemoved = false;
  if (!lists || !findNode(lists, nodeId)) return 0;
  std::unordered_multimap<uint32_t, uint32_t> children;
  // Every node is keyed by its parent, so finding the children of any id is a single lookup.
  for (const Node& n : lists->tNodes) children.emplace(n.dwParentNodeId, n.dwNodeId);
  std::unordered_set<uint32_t> gone{nodeId};
  std::vector<uint32_t> todo{nodeId};
  while (!todo.empty()) {
    const uint32_t id = todo.back();
    todo.pop_back();
    const auto range = children.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
      if (gone.insert(it->second).second) todo.push_back(it->second);
  }
  std::unordered_set<std::string> shownByGone, shownByKept;
  std::vector<Node> kept;
  for (const Node& n : lists->tNodes) {
    const std::string dev(n.sDevId, strnlen(n.sDevId, sizeof n.sDevId));
    if (gone.count(n.dwNodeId)) {
      if (!dev.empty()) shownByGone.insert(dev);
    } else {
      kept.push_back(n);
      if (!dev.empty()) shownByKept.insert(dev);
    }
  }
  lists->tNodes.swap(kept);
  if (delDevs) {
    const size_t before = lists->tDevs.size();
    lists->tDevs.erase(std::remove_if(lists->tDevs.begin(), lists->tDevs.end(),
                                      [&](const Dev& d) {
                                        const std::string id(d.sDevId, strnlen(d.sDevId, sizeof d.sDevId));
                                        // A device goes only when a removed node showed it and no
                                        // kept node does. Example: a device shown by one removed
                                        // node and by one kept node stays.
                                        return shownByGone.count(id) && !shownByKept.count(id);
                                      }),
                       lists->tDevs.end());
    if (devsRemoved) *devsRemoved = lists->tDevs.size() != before;
  }
  return 1;
}

const Node* NPC_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId) {
  return lists ? findNode(const_cast<NPC_S_MPI_MON_MNLD_LOCAL_LISTS*>(lists), nodeId) : nullptr;
}

int NPC_F_MPI_MON_MNLD_DM_ModifyNodeName(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, uint32_t nodeId, const char* name) {
  Node* n = lists && name ? findNode(lists, nodeId) : nullptr;
  if (!n) return 0;
  // The name field is cleared before the copy, so no tail of a longer old name remains.
  memset(n->sNodeName, 0, sizeof n->sNodeName);
  NPC_F_TEXT_CopyRaw(n->sNodeName, sizeof n->sNodeName, name, sizeof n->sNodeName);
  return 1;
}

// Parses the string, replaces the first pair of each slot to change (or appends one), builds
// the string again and takes it when it fits the record.
int NPC_F_MPI_MON_MNLD_DM_ModifyDvrParam(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId,
                                         const NPC_S_MPI_MON_MNLD_CONN_PARAM_EDIT* edit) {
  Dev* d = lists && edit ? findDev(lists, devId) : nullptr;
  if (!d) return 0;
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  NPC_F_MPI_MON_VCP_ParseConnParam(d->sConnParam, &set);
  // A value longer than the VCP limit, or a new slot with no room left, sets ok to false. The
  // record is not touched until every edit has passed.
  bool ok = true;
  const auto put = [&](int slot, const char* text) {
    if (strlen(text) > static_cast<size_t>(NPC_D_MPI_MON_VCP_VALUE_MAX_LEN)) {
      ok = false;
      return;
    }
    for (int i = 0; i < set.iParamNum; ++i) {
      if (set.tParam[i].iParamId == slot) {
        NPC_F_TEXT_CopyRaw(set.tParam[i].sValue, sizeof set.tParam[i].sValue, text, strlen(text));
        return;
      }
    }
    if (set.iParamNum >= NPC_D_MPI_MON_VCP_MAX_PARAM_NUM) {
      ok = false;
      return;
    }
    set.tParam[set.iParamNum].iParamId = slot;
    NPC_F_TEXT_CopyRaw(set.tParam[set.iParamNum].sValue, sizeof set.tParam[0].sValue, text, strlen(text));
    ++set.iParamNum;
  };
  const auto putInt = [&](int slot, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    put(slot, text);
  };
  // The edit marks a field as unchanged by vendor id 0, a negative port, channel or stream, or a
  // null string; only the other fields are written into the set.
  if (edit->iVendorId != 0) putInt(NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, edit->iVendorId);
  if (edit->sDevIp) put(NPC_D_MPI_MON_VCP_PARAM_DEV_IP, edit->sDevIp);
  if (edit->iDevPort >= 0) putInt(NPC_D_MPI_MON_VCP_PARAM_DEV_PORT, edit->iDevPort);
  if (edit->sUserName) put(NPC_D_MPI_MON_VCP_PARAM_DEV_USER_NAME, edit->sUserName);
  if (edit->sUserPwd) put(NPC_D_MPI_MON_VCP_PARAM_DEV_USER_PWD, edit->sUserPwd);
  if (edit->iChNo >= 0) putInt(NPC_D_MPI_MON_VCP_PARAM_DEV_CH_NO, edit->iChNo);
  if (edit->iStreamNo >= 0) putInt(NPC_D_MPI_MON_VCP_PARAM_DEV_STREAM_NO, edit->iStreamNo);
  if (!ok) return 0;
  NPC_S_MPI_MON_VCP_BUILDER b;
  NPC_F_MPI_MON_VCP_InitBuilder(&b);
  for (int i = 0; i < set.iParamNum; ++i) NPC_F_MPI_MON_VCP_AddParamText(&b, set.tParam[i].iParamId, set.tParam[i].sValue);
  // The rebuilt string goes to a local buffer first, so a result too long for the record returns 0
  // with the old parameters still in place.
  char text[sizeof d->sConnParam];
  if (!NPC_F_MPI_MON_VCP_CopyOut(&b, text, sizeof text)) return 0;
  memset(d->sConnParam, 0, sizeof d->sConnParam);
  memcpy(d->sConnParam, text, strlen(text));
  // The vendor id lives both in the string and in the record, so both are updated, and the P2P id
  // is derived again from the new string.
  if (edit->iVendorId != 0) d->iVendorId = edit->iVendorId;
  refreshP2pDevId(d);
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, const char* devId,
                                               const char* connParam) {
  Dev* d = lists && connParam ? findDev(lists, devId) : nullptr;
  // The whole string is replaced, and it must leave room for a terminating NUL inside the record.
  if (!d || strnlen(connParam, sizeof d->sConnParam) >= sizeof d->sConnParam) return 0;
  memset(d->sConnParam, 0, sizeof d->sConnParam);
  memcpy(d->sConnParam, connParam, strlen(connParam));
  refreshP2pDevId(d);
  return 1;
}

int NPC_F_MPI_MON_MNLD_DM_CopyLocalDevList(const NPC_S_MPI_MON_MNLD_LOCAL_LISTS* lists, Dev** devs, int* count) {
  if (!lists || !devs || !count) return 0;
  *devs = nullptr;
  *count = 0;
  // An empty list is a success that leaves *devs null and *count 0.
  if (lists->tDevs.empty()) return 1;
  auto* copy = static_cast<Dev*>(malloc(lists->tDevs.size() * sizeof(Dev)));
  if (!copy) return 0;
  memcpy(copy, lists->tDevs.data(), lists->tDevs.size() * sizeof(Dev));
  *devs = copy;
  *count = static_cast<int>(lists->tDevs.size());
  return 1;
}

// Frees a copy made by CopyLocalDevList with malloc; the null pointer given for an empty list is
// accepted by free.
void NPC_F_MPI_MON_MNLD_DM_ReleaseDevList(Dev* devs) { free(devs); }
