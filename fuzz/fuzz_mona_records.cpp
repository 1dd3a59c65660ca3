// Fuzz target for the tagged account records: the input is a sign-in answer as an account
// server would send it (the answer head, then device list entries). Checked properties: a
// refused read leaves the position alone, a taken one moves forward inside the body; texts are
// terminated inside their fields and rights are at most 64; an entry that was read, written
// again with our writer and read back gives the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/mona_records.h"
#include "runtime/mem_mg.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

template <size_t N>
void terminated(const char (&field)[N]) {
  require(memchr(field, '\0', N) != nullptr);
}

bool same(const NPC_S_MPI_MON_DEV_LIST_ENTRY& a, const NPC_S_MPI_MON_DEV_LIST_ENTRY& b) {
  return a.dwNodeId == b.dwNodeId && a.dwParentNodeId == b.dwParentNodeId && a.ucNodeType == b.ucNodeType &&
         a.usVendorId == b.usVendorId && strcmp(a.sNodeName, b.sNodeName) == 0 && strcmp(a.sDevId, b.sDevId) == 0 &&
         a.iConnMode == b.iConnMode && a.iDevType == b.iDevType && a.iIdType == b.iIdType &&
         strcmp(a.sConnParam, b.sConnParam) == 0 && a.ucIfPtz == b.ucIfPtz && a.ucIfVocTalk == b.ucIfVocTalk &&
         a.ucIfLongLat == b.ucIfLongLat && a.ucIfArming == b.ucIfArming && a.ucIfRecording == b.ucIfRecording &&
         a.iLongitude == b.iLongitude && a.iLatitude == b.iLatitude && a.iPromptId == b.iPromptId &&
         a.iDevPopNum == b.iDevPopNum && memcmp(a.ucDevPopTable, b.ucDevPopTable, 64) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int len = static_cast<int>(size);
  int pos = 0;
  NPC_S_MPI_MON_LOGIN_RESP_HEAD head;
  if (NPC_F_MPI_MON_LoginRespHead_Get(data, len, &pos, &head)) {
    require(pos > 0 && pos <= len);
    terminated(head.sText);
    terminated(head.sNewVerNo);
    terminated(head.sRedirectAddr);
    terminated(head.sSrvVerNo);
    require(head.iPopNum >= 0 && head.iPopNum <= 64 && head.iDevNodeNum >= 0);
  } else {
    require(pos == 0);
  }
  char* buf = nullptr;
  int cap = 0, blen = 0;
  for (;;) {
    const int before = pos;
    NPC_S_MPI_MON_DEV_LIST_ENTRY e;
    if (!NPC_F_MPI_MON_DevListEntry_Get(data, len, &pos, &e)) {
      require(pos == before);
      break;
    }
    require(pos > before && pos <= len);
    terminated(e.sNodeName);
    terminated(e.sDevId);
    terminated(e.sConnParam);
    require(e.iDevPopNum >= 0 && e.iDevPopNum <= 64);
    blen = 0;
    require(NPC_F_MPI_MON_DevListEntry_Add(&e, &buf, &cap, &blen) == 1);
    int p2 = 0;
    NPC_S_MPI_MON_DEV_LIST_ENTRY again;
    require(NPC_F_MPI_MON_DevListEntry_Get(buf, blen, &p2, &again) == 1 && p2 == blen);
    require(same(e, again));
  }
  NPC_F_MEM_MG_FreeDataBuf(&buf, &cap, &blen);
  return 0;
}
