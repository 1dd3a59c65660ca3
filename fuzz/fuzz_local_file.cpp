// Fuzz target for the readers of stored local files. The first input byte picks the form and
// the record kind, the rest is the file as the application hands it over:
//   form 0: current format (masked 32-byte head and data), records of the head's version
//   form 1: version-3 file (masked 12-byte head and data)
//   form 2: oldest file (raw records)
//   bit 2 of the selector: node records instead of device records
// Checked properties: a file is taken only when its head, check sum and length rule hold; the
// records taken number exactly what the rule allows; every text of every record is terminated
// inside its field; stray bytes are fewer than one record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mnld_file.h"
#include "client/mnld_local.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

template <size_t N>
void terminated(const char (&field)[N]) {
  require(memchr(field, '\0', N) != nullptr);
}

void checkRecords(int format, size_t len, const uint32_t* count, bool ok, size_t n, size_t stray) {
  const size_t size = static_cast<size_t>(NPC_F_MPI_MON_MNLD_RecordSize(format));
  const bool rule = count ? len / size == *count : len % size == 0;
  require(ok == rule);
  if (!ok) return require(n == 0);
  require(n == len / size);
  require(stray == len - n * size && stray < size);
}

void decode(bool nodes, int devFormat, int nodeFormat, const uint8_t* data, size_t len, const uint32_t* count) {
  size_t stray = 0;
  if (nodes) {
    std::vector<NPC_S_MPI_MON_MNLD_LOCAL_NODE_DATA> out;
    const bool ok = NPC_F_MPI_MON_MNLD_DecodeNodeRecords(nodeFormat, data, len, count, &out, &stray) == 1;
    checkRecords(nodeFormat, len, count, ok, out.size(), stray);
    for (const auto& n : out) {
      terminated(n.sNodeName);
      terminated(n.sDevId);
    }
  } else {
    std::vector<NPC_S_MPI_MON_MNLD_LOCAL_DEV_DATA> out;
    const bool ok = NPC_F_MPI_MON_MNLD_DecodeDevRecords(devFormat, data, len, count, 99, &out, &stray) == 1;
    checkRecords(devFormat, len, count, ok, out.size(), stray);
    for (const auto& d : out) {
      terminated(d.sDevId);
      terminated(d.sConnParam);
      terminated(d.sP2pDevId);
      require(d.qwReserved == 0);
      if (devFormat == NPC_D_MPI_MON_MNLD_DEV_192) require(d.bIfConvert == 1 && d.tConvertTime == 99);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int form = input[0] & 3;
  const bool nodes = (input[0] & 4) != 0;
  std::vector<uint8_t> file(input + 1, input + size);

  if (form == 0) {
    NPC_F_MPI_MON_MNLD_ScrambleData(file.data(), file.size());
    NPC_S_MPI_MON_MNLD_FILE_HEAD head;
    const uint8_t* data = nullptr;
    int sumKind = 0;
    const int rc = NPC_F_MPI_MON_MNLD_ParseFileContent(file.data(), file.size(), &head, &data, &sumKind);
    if (rc != NPC_D_MPI_MON_MNLD_CONTENT_OK) return 0;
    require(head.dwFileHeadFlag == NPC_D_MPI_MON_MNLD_FILE_HEAD_FLAG);
    require(head.dwDataLen == file.size() - 32 && data == file.data() + 32);
    require(head.dwDataLen == 0 || NPC_F_MPI_MON_MNLD_MatchCheckSum(data, head.dwDataLen, head.usCheckSum) == sumKind);
    if (head.usRecordVer > NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER) return 0;
    const bool current = head.usRecordVer == NPC_D_MPI_MON_MNLD_LOCAL_LIST_VER;
    decode(nodes, current ? NPC_D_MPI_MON_MNLD_DEV_360 : NPC_D_MPI_MON_MNLD_DEV_232,
           current ? NPC_D_MPI_MON_MNLD_NODE_180 : NPC_D_MPI_MON_MNLD_NODE_80, data, head.dwDataLen,
           &head.dwRecordNum);
  } else if (form == 1) {
    NPC_F_MPI_MON_MNLD_ScrambleData(file.data(), file.size());
    const uint8_t* data = nullptr;
    size_t len = 0;
    if (!NPC_F_MPI_MON_MNLD_ParseV3Content(file.data(), file.size(), &data, &len)) return 0;
    require(len == file.size() - 12 && data == file.data() + 12);
    decode(nodes, NPC_D_MPI_MON_MNLD_DEV_232, NPC_D_MPI_MON_MNLD_NODE_88, data, len, nullptr);
  } else {
    decode(nodes, NPC_D_MPI_MON_MNLD_DEV_192, NPC_D_MPI_MON_MNLD_NODE_88, file.data(), file.size(), nullptr);
  }
  return 0;
}
