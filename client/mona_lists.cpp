// List requests and the second registration form (see mona_lists.h).
#include "client/mona_lists.h"

#include <cstring>
#include <new>
#include <vector>

#include "client/vp_com.h"
#include "runtime/text.h"

// Owns a copy of the answer's entries and a read cursor; made by queryList, freed only by
// NPC_F_MPI_MON_CLT_ItemList_Release.
struct NPC_S_MPI_MON_CLT_ITEM_LIST {
  std::vector<uint8_t> tData;
  size_t iEntrySize = 0;
  size_t iCount = 0;
  // Index of the next entry GetNext returns, from 0 up to iCount.
  size_t iPos = 0;
};

namespace {

// A null text is written as an empty one.
void putText(char* field, size_t size, const char* text) { NPC_F_TEXT_Copy(field, size, text ? text : ""); }

// Makes sure every text field of an entry ends within it.
void terminateEntry(uint8_t* e, size_t entrySize, const size_t* ends, size_t n) {
  // Each end is one past a text field, so byte end - 1 is zeroed; an end beyond the entry is
  // skipped.
  for (size_t i = 0; i < n; ++i)
    if (ends[i] <= entrySize) e[ends[i] - 1] = 0;
}

// Sends the request and copies the list answer: the record, the count at the record's size,
// the entries. Null (with the last error) on failure.
NPC_H_MPI_MON_CLT_ITEM_LIST queryList(NPC_H_MPI_MON_CLIENT c, uint32_t msgId, void* body, int bodySize,
                                      size_t entrySize, const size_t* textEnds, size_t textCount,
                                      const char* answerError) {
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, msgId, body, bodySize, &ans, &ansLen)) return nullptr;
  int n = 0;
  const uint8_t* entries = nullptr;
  NPC_H_MPI_MON_CLT_ITEM_LIST list = nullptr;
  // The head is the echoed request record plus a 4-byte count: for a 100-byte record the count
  // sits at 100 and the entries start at 104.
  if (!NPC_F_MPI_MON_CLT_PR_ReadListAnswer(ans, ansLen, bodySize + 4, bodySize, static_cast<int>(entrySize), &n,
                                           &entries)) {
    // A malformed answer gets code 1 with the caller's text.
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, answerError, nullptr);
  } else if (!(list = new (std::nothrow) NPC_S_MPI_MON_CLT_ITEM_LIST)) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 4, "Create list fail.", nullptr);
  } else {
    // assign can throw on allocation; the catch frees the list so nothing half built escapes.
    try {
      list->tData.assign(entries, entries + static_cast<size_t>(n) * entrySize);
      list->iEntrySize = entrySize;
      list->iCount = static_cast<size_t>(n);
      for (size_t i = 0; i < list->iCount; ++i)
        terminateEntry(&list->tData[i * entrySize], entrySize, textEnds, textCount);
    } catch (...) {
      delete list;
      list = nullptr;
      NPC_F_MPI_MON_CLT_PR_SetLastError(c, 4, "Create list fail.", nullptr);
    }
  }
  // The answer is released on every path after a successful call; the list keeps its own copy in
  // tData.
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return list;
}

NPC_S_SMP_COM_BODY_MONA_CUSTOM_TABLE_QUERY customQuery(int value, const char* text1, const char* text2) {
  NPC_S_SMP_COM_BODY_MONA_CUSTOM_TABLE_QUERY b;
  memset(&b, 0, sizeof b);
  b.iValue = value;
  putText(b.sText1, sizeof b.sText1, text1);
  putText(b.sText2, sizeof b.sText2, text2);
  return b;
}

}  // namespace

int NPC_F_MPI_MON_CLT_RegisterAccountByNoActive_V2(NPC_H_MPI_MON_CLIENT c, const char* user, int type,
                                                   const char* password, const char* email, const char* phone,
                                                   const char* nickName, const char* code, const char* extra) {
  if (!c) return NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient", nullptr), 0;
  // Only the user id is required; the other texts may be null and go out empty.
  if (!user || !user[0]) return NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: in_pUserId", nullptr), 0;
  NPC_S_SMP_COM_BODY_MONA_REGISTER_ACCOUNT_NO_ACTIVE_V2 b;
  memset(&b, 0, sizeof b);
  putText(b.sUserId, sizeof b.sUserId, user);
  b.iType = type;
  putText(b.sUserPwd, sizeof b.sUserPwd, password);
  putText(b.sEmail, sizeof b.sEmail, email);
  putText(b.sPhone, sizeof b.sPhone, phone);
  putText(b.sNickName, sizeof b.sNickName, nickName);
  putText(b.sCode, sizeof b.sCode, code);
  putText(b.sExtra, sizeof b.sExtra, extra);
  const int r = NPC_F_MPI_MON_CLT_CallRequest(c, 0x30117, &b, sizeof b, nullptr, nullptr);
  // Cleared whatever the result, so the password does not stay in the body.
  memset(&b, 0, sizeof b);  // the password
  return r;
}

void NPC_F_MPI_MON_CLT_ItemList_MoveFirst(NPC_H_MPI_MON_CLT_ITEM_LIST list) {
  if (list) list->iPos = 0;
}

const void* NPC_F_MPI_MON_CLT_ItemList_GetNext(NPC_H_MPI_MON_CLT_ITEM_LIST list) {
  if (!list || list->iPos >= list->iCount) return nullptr;
  // Returns the entry at iPos, then advances; the pointer stays valid until the list is released.
  return &list->tData[list->iPos++ * list->iEntrySize];
}

int NPC_F_MPI_MON_CLT_ItemList_GetCount(NPC_H_MPI_MON_CLT_ITEM_LIST list) {
  return list ? static_cast<int>(list->iCount) : 0;
}

// Deleting null does nothing, so a null list is accepted.
void NPC_F_MPI_MON_CLT_ItemList_Release(NPC_H_MPI_MON_CLT_ITEM_LIST list) { delete list; }

NPC_H_MPI_MON_CLT_ITEM_LIST NPC_F_MPI_MON_CLT_GetCustomConfigTable(NPC_H_MPI_MON_CLIENT c, int value,
                                                                   const char* text1, const char* text2) {
  if (!c) return NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient", nullptr), nullptr;
  NPC_S_SMP_COM_BODY_MONA_CUSTOM_TABLE_QUERY b = customQuery(value, text1, text2);
  // Two text fields: one ending where sParamValue begins, one ending at the item's last byte.
  const size_t ends[] = {offsetof(NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM, sParamValue),
                         sizeof(NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM)};
  return queryList(c, 0x3a10e, &b, sizeof b, sizeof(NPC_S_MPI_MON_CUSTOM_CONFIG_ITEM), ends, 2,
                   "Get custom config answer error.");
}

NPC_H_MPI_MON_CLT_ITEM_LIST NPC_F_MPI_MON_CLT_GetCustomVendorTable(NPC_H_MPI_MON_CLIENT c, int value,
                                                                   const char* text1, const char* text2) {
  if (!c) return NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient", nullptr), nullptr;
  NPC_S_SMP_COM_BODY_MONA_CUSTOM_TABLE_QUERY b = customQuery(value, text1, text2);
  // Only one text, ending where iTransVendorId begins.
  const size_t ends[] = {offsetof(NPC_S_MPI_MON_CUSTOM_VENDOR_DATA, iTransVendorId)};
  NPC_H_MPI_MON_CLT_ITEM_LIST list = queryList(c, 0x30401, &b, sizeof b, sizeof(NPC_S_MPI_MON_CUSTOM_VENDOR_DATA),
                                               ends, 1, "Get custom vendor answer error.");
  // A received table is also handed to NPC_F_MPI_MON_CLT_SetCustomVendorTable; its result is not
  // checked, and the list still goes to the caller.
  if (list)
    NPC_F_MPI_MON_CLT_SetCustomVendorTable(
        c, reinterpret_cast<const NPC_S_MPI_MON_CUSTOM_VENDOR_DATA*>(list->tData.data()),
        static_cast<int>(list->iCount));
  return list;
}

NPC_H_MPI_MON_CLT_ITEM_LIST NPC_F_MPI_MON_CLT_DemoList_QueryVideodemoList(NPC_H_MPI_MON_CLIENT c, const char* text,
                                                                          int value1, int value2) {
  if (!c) return NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient", nullptr), nullptr;
  NPC_S_SMP_COM_BODY_MONA_DEMO_LIST_QUERY b;
  memset(&b, 0, sizeof b);
  putText(b.sText, sizeof b.sText, text);
  b.iValue1 = value1;
  b.iValue2 = value2;
  // Each end is where the next field begins, the last the entry's size, so five texts are
  // terminated.
  const size_t ends[] = {offsetof(NPC_S_MPI_MON_DEMO_DEV, sShareName), offsetof(NPC_S_MPI_MON_DEMO_DEV, sCameraId),
                         offsetof(NPC_S_MPI_MON_DEMO_DEV, iVendorId), offsetof(NPC_S_MPI_MON_DEMO_DEV, sPicLink),
                         sizeof(NPC_S_MPI_MON_DEMO_DEV)};
  return queryList(c, 0x30304, &b, sizeof b, sizeof(NPC_S_MPI_MON_DEMO_DEV), ends, 5, "Query demo list answer error.");
}
