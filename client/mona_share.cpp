// Device sharing and camera thumbnails of the account service (see mona_share.h).
#include "client/mona_share.h"

#include <cstdlib>
#include <cstring>

#include "client/mona_requests.h"
#include "client/vp_com.h"
#include "runtime/list.h"
#include "runtime/text.h"

namespace {

using Client = NPC_H_MPI_MON_CLIENT;

// Every error in this file goes through here. The second text is optional and is left null for
// most errors.
void setError(Client c, int code, const char* en, const char* zh = nullptr) {
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, code, en, zh);
}

// Each public operation calls this first. A null client stores code 12 against a null client, so
// that error is not kept on any client.
bool checkClient(Client c) {
  if (c) return true;
  setError(nullptr, 12, "Param Error: in_hMonClient");
  return false;
}

// A null or empty id fails with code 12, and the given text becomes the message.
bool idOk(Client c, const char* id, const char* what) {
  if (id && id[0]) return true;
  setError(c, 12, what);
  return false;
}

// Returns 0 so that readers can write `return respLenError(c)`.
int respLenError(Client c) {
  setError(c, 1, "iRespDataLen error");
  return 0;
}

// The field is zeroed first, so a shorter or null text leaves zero padding. At most size - 1
// characters are copied: a 32-byte device field holds up to 31 characters.
void putText(uint8_t* body, int off, int size, const char* text) {
  memset(body + off, 0, static_cast<size_t>(size));
  if (text) NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(body + off), static_cast<size_t>(size), text, size - 1);
}

// A text field of an answer at off, of at most size bytes but never past the answer's end, into
// dst of dstSize bytes.
void getText(char* dst, size_t dstSize, const char* answer, int len, int off, int size) {
  // Clamps the read to the answer's end. For example, len 50, off 36 and size 32 gives 14 bytes.
  // An offset at or past the end gives 0 bytes.
  const int avail = len - off < size ? len - off : size;
  NPC_F_TEXT_CopyRaw(dst, dstSize, answer + off, avail > 0 ? static_cast<size_t>(avail) : 0);
}

// The thumbnail queries of one camera (0x30510, 0x30511).
int cameraThumb(Client c, uint32_t msgId, const char* cameraId, int* flag, char* url) {
  // Shared by the two single-camera thumbnail queries. They differ only in the message id.
  if (!checkClient(c) || !idOk(c, cameraId, "Param Error: in_pCameraId")) return 0;
  if (!url) return setError(c, 12, "Param Error: out_pThumbUrl"), 0;
  // The 44 bytes must equal the table's body size for msgId, or the request path fails with "Param
  // Error: in_pBody". Offset 0 is left for the login number the request path writes.
  uint8_t b[44] = {};
  putText(b, 4, 32, cameraId);
  char* ans = nullptr;
  int ansLen = 0;
  // On failure the request path has already stored the error and released its answer.
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, msgId, b, sizeof b, &ans, &ansLen)) return 0;
  int ok;
  // An empty answer fails with code 6, unlike the list readers, which use code 1.
  if (!ans || ansLen <= 0)
    ok = (setError(c, 6, "pRespDataBuf == NULL"), 0);
  else
    ok = NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbUrl(c, ans, ansLen, flag, url);
  // The URL has already been copied into the caller's buffer, so nothing points into the answer
  // after release.
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return ok;
}

}  // namespace

// ==== Sharing ===================================================================================

int NPC_F_MPI_MON_CLT_EMP_DevEmpower(NPC_H_MPI_MON_CLIENT c, const char* devId, const char* user, const char* rights) {
  if (!checkClient(c) || !idOk(c, devId, "Param Error: in_pDevId")) return 0;
  if (!idOk(c, user, "Param Error: in_pUserId")) return 0;
  // Layout is login number 0..3, device 4..35, user 36..163 and rights 164..419. A null rights
  // text leaves its field all zero.
  uint8_t b[420] = {};
  putText(b, 4, 32, devId);
  putText(b, 36, 128, user);
  putText(b, 164, 256, rights);
  // Passing no answer pointer makes the request path release the answer itself.
  return NPC_F_MPI_MON_CLT_CallRequest(c, 0x30214, b, sizeof b, nullptr, nullptr);
}

int NPC_F_MPI_MON_CLT_EMP_CancelDevEmpower(NPC_H_MPI_MON_CLIENT c, const char* devId, const char* users) {
  if (!checkClient(c) || !idOk(c, devId, "Param Error: in_pDevId")) return 0;
  if (!idOk(c, users, "Param Error: in_pUserId")) return 0;
  // 292 = 4 + 32 + 256. Here the 256-byte field takes the users text.
  uint8_t b[292] = {};
  putText(b, 4, 32, devId);
  putText(b, 36, 256, users);
  return NPC_F_MPI_MON_CLT_CallRequest(c, 0x30215, b, sizeof b, nullptr, nullptr);
}

int NPC_F_MPI_MON_CLT_EMP_PR_ReadAccepterList(NPC_H_MPI_MON_CLIENT c, const void* answer, int len,
                                              NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER** entries, int* count) {
  using Entry = NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER;
  // Without output pointers this returns 0 and stores no error.
  if (!entries || !count) return 0;
  *entries = nullptr;
  *count = 0;
  // 40 bytes is the least that holds the count at 36.
  if (!answer || len < 40) return respLenError(c);
  int32_t n;
  // memcpy reads the count without assuming the answer is aligned.
  memcpy(&n, static_cast<const uint8_t*>(answer) + 36, 4);
  // Handled before ReadListAnswer, which would reject a negative count. Zero or negative counts
  // both return 1 with a null block and a count of 0.
  if (n <= 0) return 1;  // nobody holds rights: no block
  const uint8_t* from = nullptr;
  // Requires 40 + n × 160 ≤ len. For example, n = 2 needs len ≥ 360.
  if (!NPC_F_MPI_MON_CLT_PR_ReadListAnswer(answer, len, 40, 36, static_cast<int>(sizeof(Entry)), &n, &from))
    return respLenError(c);
  // The block comes from calloc, so the release function's free matches it.
  auto* block = static_cast<Entry*>(calloc(static_cast<size_t>(n), sizeof(Entry)));
  if (!block) {
    setError(c, 1, "Query device receives the authorized user list failed, reason: memory allocation failure.",
             "查询设备的接收授权用户列表失败，原因：分配内存失败.");
    return 0;
  }
  // Each 160-byte entry has the user id at 0 (32 bytes) and the rights text at 32 (128 bytes).
  // They are copied field by field into the zeroed block.
  for (int32_t i = 0; i < n; ++i) {
    const char* e = reinterpret_cast<const char*>(from) + static_cast<size_t>(i) * sizeof(Entry);
    NPC_F_TEXT_CopyRaw(block[i].sUserId, sizeof block[i].sUserId, e, 32);
    NPC_F_TEXT_CopyRaw(block[i].sPopIdTable, sizeof block[i].sPopIdTable, e + 32, 128);
  }
  *entries = block;
  *count = n;
  return 1;
}

int NPC_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(NPC_H_MPI_MON_CLIENT c, const char* devId,
                                                   NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER** entries, int* count) {
  if (!checkClient(c) || !idOk(c, devId, "Param Error: in_pDevId")) return 0;
  // Outputs are cleared before any traffic, so a failed call leaves a null block and a count of 0.
  if (!entries || !count) return setError(c, 12, "Param Error: out_pUserList"), 0;
  *entries = nullptr;
  *count = 0;
  uint8_t b[40] = {};
  putText(b, 4, 32, devId);
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x30216, b, sizeof b, &ans, &ansLen)) return 0;
  // The reader copies the entries into its own block before the answer is released.
  const int ok = NPC_F_MPI_MON_CLT_EMP_PR_ReadAccepterList(c, ans, ansLen, entries, count);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return ok;
}

void NPC_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(NPC_S_MPI_MON_CLT_EMP_ACCEPTER_USER* entries) { free(entries); }

int NPC_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(NPC_H_MPI_MON_CLIENT c, const char* devId, char* userId) {
  if (!checkClient(c) || !idOk(c, devId, "Param Error: in_pDevId")) return 0;
  if (!userId) return setError(c, 12, "Param Error: out_pUserId"), 0;
  // 68 = login 4 + device 32 + 32 bytes for the answer's user id.
  uint8_t b[68] = {};
  putText(b, 4, 32, devId);
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x30217, b, sizeof b, &ans, &ansLen)) return 0;
  int ok = 1;
  // The answer must reach past 36. getText then reads at most 32 bytes, so an answer of 40 bytes
  // yields only 4.
  if (!ans || ansLen <= 36)
    ok = respLenError(c);
  else
    getText(userId, NPC_D_MPI_MON_CLT_EMP_USER_ID_SIZE, ans, ansLen, 36, 32);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return ok;
}

// ==== Thumbnails ================================================================================

int NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbUrl(NPC_H_MPI_MON_CLIENT c, const void* answer, int len, int* flag, char* url) {
  // The flag at 36 and the value at 40 both need the first 44 bytes.
  if (!answer || len < 44) return respLenError(c);
  const char* a = static_cast<const char*>(answer);
  int32_t f, value;
  memcpy(&f, a + 36, 4);
  memcpy(&value, a + 40, 4);
  // A value of 2 or more means a URL follows, so the answer must extend past 44.
  if (value >= 2 && len <= 44) return respLenError(c);
  // Outputs are written only after every length check, so a failure leaves them untouched.
  if (flag) *flag = f;
  if (url) {
    url[0] = 0;
    // The URL is cleared first, so a value below 2 gives an empty string. A value of 2 with len
    // 100 reads 56 bytes of URL.
    if (value >= 2) getText(url, NPC_D_MPI_MON_CLT_THUMB_URL_SIZE, a, len, 44, 128);
  }
  return 1;
}

int NPC_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(NPC_H_MPI_MON_CLIENT c, const char* cameraId, int* flag, char* url) {
  return cameraThumb(c, 0x30510, cameraId, flag, url);
}

int NPC_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(NPC_H_MPI_MON_CLIENT c, const char* cameraId, int* flag, char* url) {
  return cameraThumb(c, 0x30511, cameraId, flag, url);
}

NPC_H_MPI_MON_CLT_THUMB_LIST NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbList(NPC_H_MPI_MON_CLIENT c, const void* answer,
                                                                      int len) {
  using Entry = NPC_S_MPI_MON_CLT_THUMB_ENTRY;
  int n = 0;
  const uint8_t* from = nullptr;
  // Entries are 164 bytes from offset 40. A count of 0 passes and yields an empty list, not null.
  if (!NPC_F_MPI_MON_CLT_PR_ReadListAnswer(answer, len, 40, 36, static_cast<int>(sizeof(Entry)), &n, &from))
    return respLenError(c), nullptr;
  void* list = NPC_F_TOOLS_LIST_CreateList();
  if (!list) return setError(c, 1, "NPC_F_TOOLS_LIST_CreateList fail"), nullptr;
  for (int i = 0; i < n; ++i) {
    Entry e;
    // Each entry is copied into an aligned local. Its last bytes are forced to zero, so GetNext
    // copies terminated texts.
    memcpy(&e, from + static_cast<size_t>(i) * sizeof e, sizeof e);
    e.sCameraId[sizeof e.sCameraId - 1] = 0;
    e.sThumbUrl[sizeof e.sThumbUrl - 1] = 0;
    // A failed add releases the entries added so far, so no partial list is handed out.
    if (!NPC_F_TOOLS_LIST_AddData(list, &e, sizeof e)) {
      NPC_F_TOOLS_LIST_ReleaseList(list);
      return setError(c, 1, "NPC_F_TOOLS_LIST_AddData fail"), nullptr;
    }
  }
  // Rewinds the cursor so the caller's first GetNext returns the first entry.
  NPC_F_TOOLS_LIST_MoveFirst(list);
  return list;
}

NPC_H_MPI_MON_CLT_THUMB_LIST NPC_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(NPC_H_MPI_MON_CLIENT c,
                                                                               const char* userId) {
  if (!checkClient(c) || !idOk(c, userId, "Param Error: in_pUserId")) return nullptr;
  uint8_t b[40] = {};
  putText(b, 4, 32, userId);
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x30512, b, sizeof b, &ans, &ansLen)) return nullptr;
  NPC_H_MPI_MON_CLT_THUMB_LIST list = nullptr;
  // An empty answer stores code 1 and returns null.
  if (!ans || ansLen <= 0)
    setError(c, 1, "pRespDataBuf == NULL");
  else
    list = NPC_F_MPI_MON_CLT_THUMB_PR_ReadThumbList(c, ans, ansLen);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return list;
}

int NPC_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(NPC_H_MPI_MON_CLIENT c, const char* cameraId, int on) {
  if (!checkClient(c) || !idOk(c, cameraId, "Param Error: in_pCameraId")) return 0;
  uint8_t b[40] = {};
  putText(b, 4, 32, cameraId);
  const int32_t v = on;
  // The flag goes at 36 as an int32, after the device field.
  memcpy(b + 36, &v, 4);
  return NPC_F_MPI_MON_CLT_CallRequest(c, 0x30513, b, sizeof b, nullptr, nullptr);
}

void NPC_F_MPI_MON_CLT_THUMB_MoveFirst(NPC_H_MPI_MON_CLT_THUMB_LIST list) {
  if (list) NPC_F_TOOLS_LIST_MoveFirst(list);
}

int NPC_F_MPI_MON_CLT_THUMB_GetNext(NPC_H_MPI_MON_CLT_THUMB_LIST list, char* cameraId, char* url, int* flag) {
  if (!list) return 0;
  int len = 0;
  const void* node = NPC_F_TOOLS_LIST_QueryNextNode(list, &len);
  // A node of any other size ends the walk, as the end of the list does.
  if (!node || len != static_cast<int>(sizeof(NPC_S_MPI_MON_CLT_THUMB_ENTRY))) return 0;
  const auto* e = static_cast<const NPC_S_MPI_MON_CLT_THUMB_ENTRY*>(node);
  // Copies whole fields, including the terminator the reader set.
  if (cameraId) NPC_F_TEXT_CopyRaw(cameraId, sizeof e->sCameraId, e->sCameraId, sizeof e->sCameraId);
  if (url) NPC_F_TEXT_CopyRaw(url, sizeof e->sThumbUrl, e->sThumbUrl, sizeof e->sThumbUrl);
  if (flag) *flag = e->bIfEnable;
  return 1;
}

void NPC_F_MPI_MON_CLT_THUMB_ReleaseList(NPC_H_MPI_MON_CLT_THUMB_LIST list) {
  if (list) NPC_F_TOOLS_LIST_ReleaseList(list);
}
