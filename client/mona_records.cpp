// Tagged forms of the account records: the device list entry and the head of the sign-in
// answer, written and read item by item in the order the records name (see mona_records.h).
#include "client/mona_records.h"

#include <cstring>

#include "runtime/ds_cpx.h"
#include "runtime/mem_mg.h"

namespace {

// A right table as a byte array (element type 2), count clamped to 0..64.
int addRights(const uint8_t* table, int32_t num, char** buf, int* cap, int* len) {
  const int n = num < 0 ? 0 : (num > 64 ? 64 : num);
  return NPC_F_DS_CPX_AddData_ARRAY(table, n, NPC_D_DS_CPX_ELEM_BYTE, n, buf, cap, len);
}

// Reads a byte array (element type 2) and keeps at most 64 of its elements.
bool getRights(const void* data, int len, int* pos, uint8_t* table, int32_t* num) {
  char* tmp = nullptr;
  int tmpCap = 0, tmpLen = 0, type = 0, count = 0;
  const bool ok = NPC_F_DS_CPX_GetNextData_ARRAY(data, len, pos, &type, &count, &tmp, &tmpCap, &tmpLen) &&
                  type == NPC_D_DS_CPX_ELEM_BYTE;
  if (ok) {
    const int kept = count > 64 ? 64 : count;
    memset(table, 0, 64);
    if (kept > 0) memcpy(table, tmp, static_cast<size_t>(kept));
    *num = kept;
  }
  NPC_F_MEM_MG_FreeDataBuf(&tmp, &tmpCap, &tmpLen);
  return ok;
}

// Reads a string of either kind into a fixed text field.
bool getText(const void* data, int len, int* pos, char* dst, int size) {
  return NPC_F_DS_CPX_GetNextData_PB_STRING(data, len, pos, size, dst) != 0;
}

bool getByte(const void* data, int len, int* pos, uint8_t* out) {
  unsigned char v = 0;
  if (!NPC_F_DS_CPX_GetNextData_BYTE(data, len, pos, &v)) return false;
  *out = v;
  return true;
}

bool getInt(const void* data, int len, int* pos, int32_t* out) {
  int v = 0;
  if (!NPC_F_DS_CPX_GetNextData_INT(data, len, pos, &v)) return false;
  *out = v;
  return true;
}

bool getUint(const void* data, int len, int* pos, uint32_t* out) {
  unsigned int v = 0;
  if (!NPC_F_DS_CPX_GetNextData_UINT(data, len, pos, &v)) return false;
  *out = v;
  return true;
}

// A text field that may lack its NUL, as a terminated copy for the writer.
template <size_t N>
struct Text {
  char s[N + 1];
  explicit Text(const char (&field)[N]) {
    memcpy(s, field, N);
    s[N] = '\0';
  }
};

}  // namespace

int NPC_F_MPI_MON_DevListEntry_Add(const NPC_S_MPI_MON_DEV_LIST_ENTRY* e, char** buf, int* cap, int* len) {
  if (!e || !buf || !cap || !len) return 0;
  const int start = *len;
  const bool ok = NPC_F_DS_CPX_AddData_UINT(e->dwNodeId, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_UINT(e->dwParentNodeId, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BYTE(e->ucNodeType, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_USHORT(e->usVendorId, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<128>(e->sNodeName).s, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<32>(e->sDevId).s, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(e->iConnMode, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(e->iDevType, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(e->iIdType, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<256>(e->sConnParam).s, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BYTE(e->ucIfPtz, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BYTE(e->ucIfVocTalk, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BYTE(e->ucIfLongLat, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BYTE(e->ucIfArming, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BYTE(e->ucIfRecording, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(e->iLongitude, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(e->iLatitude, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(e->iPromptId, buf, cap, len) &&
                  addRights(e->ucDevPopTable, e->iDevPopNum, buf, cap, len);
  if (!ok) *len = start;
  return ok ? 1 : 0;
}

int NPC_F_MPI_MON_DevListEntry_Get(const void* data, int len, int* pos, NPC_S_MPI_MON_DEV_LIST_ENTRY* entry) {
  if (!data || !pos || !entry) return 0;
  int p = *pos;
  NPC_S_MPI_MON_DEV_LIST_ENTRY e;
  memset(&e, 0, sizeof e);
  unsigned short vendor = 0;
  const bool ok = getUint(data, len, &p, &e.dwNodeId) && getUint(data, len, &p, &e.dwParentNodeId) &&
                  getByte(data, len, &p, &e.ucNodeType) &&
                  NPC_F_DS_CPX_GetNextData_USHORT(data, len, &p, &vendor) &&
                  getText(data, len, &p, e.sNodeName, sizeof e.sNodeName) &&
                  getText(data, len, &p, e.sDevId, sizeof e.sDevId) && getInt(data, len, &p, &e.iConnMode) &&
                  getInt(data, len, &p, &e.iDevType) && getInt(data, len, &p, &e.iIdType) &&
                  getText(data, len, &p, e.sConnParam, sizeof e.sConnParam) && getByte(data, len, &p, &e.ucIfPtz) &&
                  getByte(data, len, &p, &e.ucIfVocTalk) && getByte(data, len, &p, &e.ucIfLongLat) &&
                  getByte(data, len, &p, &e.ucIfArming) && getByte(data, len, &p, &e.ucIfRecording) &&
                  getInt(data, len, &p, &e.iLongitude) && getInt(data, len, &p, &e.iLatitude) &&
                  getInt(data, len, &p, &e.iPromptId) && getRights(data, len, &p, e.ucDevPopTable, &e.iDevPopNum);
  if (!ok) return 0;
  e.usVendorId = vendor;
  *entry = e;
  *pos = p;
  return 1;
}

int NPC_F_MPI_MON_LoginRespHead_Add(const NPC_S_MPI_MON_LOGIN_RESP_HEAD* h, char** buf, int* cap, int* len) {
  if (!h || !buf || !cap || !len) return 0;
  const int start = *len;
  const bool ok = NPC_F_DS_CPX_AddData_UINT(h->dwLoginNo, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_UINT(h->dwSrvTime, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<128>(h->sText).s, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<16>(h->sNewVerNo).s, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_BOOL(h->bIfAllPop, buf, cap, len) &&
                  addRights(h->ucPopTable, h->iPopNum, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<128>(h->sRedirectAddr).s, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_INT(h->iDevNodeNum, buf, cap, len) &&
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Text<16>(h->sSrvVerNo).s, buf, cap, len);
  if (!ok) *len = start;
  return ok ? 1 : 0;
}

int NPC_F_MPI_MON_LoginRespHead_Get(const void* data, int len, int* pos, NPC_S_MPI_MON_LOGIN_RESP_HEAD* head) {
  if (!data || !pos || !head) return 0;
  int p = *pos;
  NPC_S_MPI_MON_LOGIN_RESP_HEAD h;
  memset(&h, 0, sizeof h);
  int allPop = 0;
  const bool ok = getUint(data, len, &p, &h.dwLoginNo) && getUint(data, len, &p, &h.dwSrvTime) &&
                  getText(data, len, &p, h.sText, sizeof h.sText) &&
                  getText(data, len, &p, h.sNewVerNo, sizeof h.sNewVerNo) &&
                  NPC_F_DS_CPX_GetNextData_BOOL(data, len, &p, &allPop) &&
                  getRights(data, len, &p, h.ucPopTable, &h.iPopNum) &&
                  getText(data, len, &p, h.sRedirectAddr, sizeof h.sRedirectAddr) &&
                  getInt(data, len, &p, &h.iDevNodeNum) && h.iDevNodeNum >= 0 &&
                  getText(data, len, &p, h.sSrvVerNo, sizeof h.sSrvVerNo);
  if (!ok) return 0;
  h.bIfAllPop = allPop;
  *head = h;
  *pos = p;
  return 1;
}
