// Fuzz target for the LAN search module's datagram handler: the input is a list of datagrams,
// each as [u16 length][u8 flags][bytes], fed to a module without socket or thread with device
// and SDK tracing on. Flag bit 0 writes the module's id where a device log line carries it,
// bit 1 where an SDK log line does, so those paths are reached; bit 2 marks the datagram as
// coming from the previous sender. After the input every table entry and log line is checked:
// texts NUL-terminated inside their fields, counts inside their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/lan_search.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

template <size_t N>
void terminated(const char (&field)[N]) {
  require(memchr(field, '\0', N) != nullptr);
}

void checkTables(NPC_H_MPI_MON_SEARCH m) {
  int n = -1;
  NPC_S_MPI_MON_SEARCH_DEV_DATA* t = nullptr;
  require(NPC_F_MPI_MON_CLT_GetSearchDevTable(m, &n, &t) == 1);
  require(n >= 0 && n <= NPC_D_MPI_MON_SEARCH_TABLE_SIZE && (n == 0) == (t == nullptr));
  for (int i = 0; i < n; ++i) {
    const NPC_S_MPI_MON_SEARCH_DEV_DATA& e = t[i];
    require(e.iMsgVerNo >= 1 && e.iMsgVerNo <= 3);
    terminated(e.sDevModel);
    terminated(e.sQXDevModel);
    terminated(e.sDevName);
    terminated(e.sDevId);
    terminated(e.sDevUserName);
    terminated(e.sCloudServerAddr);
    terminated(e.sDevIpaddr);
    terminated(e.sEmpowerCode);
    terminated(e.sCustomFlag);
    require(e.connectState >= 0 && e.connectState < 4);
    require((e.iSrvConnResult >= 0 && e.iSrvConnResult < 5) || e.iSrvConnResult == 99);
    require(e.iAdapterNum >= 0 && e.iAdapterNum <= NPC_D_MPI_MON_SEARCH_ADAPTER_MAX);
    for (int a = 0; a < e.iAdapterNum; ++a) {
      terminated(e.tAdapter[a].sAdapterName);
      terminated(e.tAdapter[a].sMacAddr);
      terminated(e.tAdapter[a].sIpaddr);
      terminated(e.tAdapter[a].sNetmask);
      terminated(e.tAdapter[a].sGateway);
    }
  }
  NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA* s = nullptr;
  require(NPC_F_MPI_MON_CLT_GetSearchSdkDevTable(m, &n, &s) == 1);
  for (int i = 0; i < n; ++i) {
    terminated(s[i].sIpaddr);
    terminated(s[i].sText12);
    terminated(s[i].sText32A);
    terminated(s[i].sText32B);
  }
  char line[17];
  while (NPC_F_MPI_MON_CLT_GetDevLogInfo(m, line, 16) || NPC_F_MPI_MON_CLT_GetSdkDevLogInfo(m, line, 16))
    require(memchr(line, '\0', 16) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NPC_H_MPI_MON_SEARCH m = [] {
    NPC_H_MPI_MON_SEARCH mod = NPC_F_MPI_MON_SEARCH_CreateModule();
    NPC_F_MPI_MON_CLT_TraceDevLogInfo(mod, "02-4B-00-00-00-01", 1);
    NPC_F_MPI_MON_CLT_TraceSdkDevLogInfo(mod, 1, 1);
    return mod;
  }();
  require(m != nullptr);
  const uint32_t moduleId = NPC_F_MPI_MON_SEARCH_GetModuleId(m);
  uint32_t from = 0x0A4D0101;
  size_t pos = 0;
  std::vector<uint8_t> d;
  while (pos + 3 <= size) {
    const size_t len = data[pos] | (static_cast<size_t>(data[pos + 1]) << 8);
    const uint8_t flags = data[pos + 2];
    pos += 3;
    const size_t take = len < size - pos ? len : size - pos;
    d.assign(data + pos, data + pos + take);
    pos += take;
    if ((flags & 1) && d.size() >= 20) memcpy(&d[16], &moduleId, 4);
    if ((flags & 2) && d.size() >= 12) memcpy(&d[8], &moduleId, 4);
    if (!(flags & 4)) from = 0x0A4D0100u + (flags >> 3);
    NPC_F_MPI_MON_SEARCH_DoEvent(m, d.data(), static_cast<int>(d.size()), from, 28450);
  }
  checkTables(m);
  return 0;
}
