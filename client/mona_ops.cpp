// Account operations on request-table rows that had no function (see mona_ops.h).
#include "client/mona_ops.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bus/vcp.h"
#include "client/mon_client_data.h"
#include "client/mona_requests.h"
#include "client/vp_com.h"
#include "runtime/clock.h"
#include "runtime/last_error.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

using Client = NPC_H_MPI_MON_CLIENT;

// Message ids of the requests this file sends. Each one selects a row of the request table, and
// answerError takes that row's operation name for its error text.
constexpr uint32_t kVendorConnParam = 0x30210;
constexpr uint32_t kClientConfig = 0x3010e;
constexpr uint32_t kSetUserValidity = 0x30502;
constexpr uint32_t kModifyUserInfo = 0x30503;
constexpr uint32_t kQueryNodeData = 0x38211;
constexpr uint32_t kDeleteCommonDev = 0x30232;

// The whole field is zeroed first, so a null source leaves it empty and no earlier bytes reach the
// wire. The copy is given N - 1 as its source limit, so the last byte is left as the terminator.
template <size_t N>
void putText(char (&dst)[N], const char* src) {
  memset(dst, 0, N);
  if (src) NPC_F_TEXT_CopyRaw(dst, N, src, N - 1);
}

// Terminates a text field of an answer within its field.
template <size_t N>
void endText(char (&field)[N]) {
  // Writing the last byte means a field the server filled to its very end still reads as a
  // terminated text, one character shorter.
  field[N - 1] = 0;
}

// The shared null-handle check. Code 12 is stored against no client, because there is none to hold
// it.
bool checkClient(Client c) {
  if (c) return true;
  NPC_F_MPI_MON_CLT_PR_SetLastError(nullptr, 12, "Param Error: in_hMonClient", nullptr);
  return false;
}

// Stores code 1 with "<operation> answer error.", taking the name from the request table. An id
// missing from the table gives just " answer error.".
void answerError(Client c, uint32_t msgId) {
  const NPC_S_MPI_MON_CLT_REQU_DEF* d = NPC_F_MPI_MON_CLT_PR_GetRequDef(msgId);
  const std::string text = std::string(d ? d->sOperation : "") + " answer error.";
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, text.c_str(), nullptr);
}

// A request whose answer is a list: the head (headSize bytes, the count at countOffset), then
// the entries; the entries are copied into *out. 0 with the last error stored.
template <typename Body, typename Entry>
int listRequest(Client c, uint32_t msgId, Body* body, int headSize, int countOffset, std::vector<Entry>* out) {
  char* ans = nullptr;
  int ansLen = 0;
  // A failed call has already stored its own error, so this returns 0 without touching ans or
  // *out.
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, msgId, body, static_cast<int>(sizeof *body), &ans, &ansLen)) return 0;
  int count = 0;
  const uint8_t* entries = nullptr;
  // Only a result of 1 counts as a readable list. Any other result becomes the operation's answer
  // error below. The entries are read before ans is released.
  const bool ok = NPC_F_MPI_MON_CLT_PR_ReadListAnswer(ans, ansLen, headSize, countOffset, static_cast<int>(sizeof(Entry)),
                                                      &count, &entries) == 1;
  if (ok) {
    try {
      // A huge count can make resize throw. The exception is turned into code 4 here, and the
      // answer buffer is freed first so it does not leak.
      out->resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
      NPC_F_MPI_MON_CLT_PR_SetLastError(c, 4, "Alloc memory fail.", nullptr);
      return 0;
    }
    // The copy runs only when count is above 0, because data() of an empty vector may be null. For
    // example, 3 vendor entries of 296 bytes copy 888 bytes.
    if (count > 0) memcpy(out->data(), entries, static_cast<size_t>(count) * sizeof(Entry));
  }
  // The buffer is released on success and on a bad answer alike. The answer error is stored only
  // after the release.
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  if (!ok) answerError(c, msgId);
  return ok ? 1 : 0;
}

// The parameter list entry of devId; false with "The query object does not exist." stored.
bool findParam(Client c, const char* devId, NPC_S_SMP_COM_BODY_MONA_DEV_PARAM* out) {
  // A null or empty id skips the search and falls through to the not-found error.
  if (devId && devId[0]) {
    // This is the same mutex DeleteCommonDev holds while it erases parameter entries. The entry is
    // copied out under it, so the caller works on its own copy.
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams) {
      // The comparison is bounded by the field size, so an id that fills its field without a
      // terminator still compares correctly.
      if (strncmp(it.tParam.sDevId, devId, sizeof it.tParam.sDevId) == 0) {
        *out = it.tParam;
        return true;
      }
    }
  }
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, 132, "The query object does not exist.", "查询对象不存在.");
  return false;
}

}  // namespace

int NPC_F_MPI_MON_CLT_Vendor_QueryConnParamTable(NPC_H_MPI_MON_CLIENT c, int vendorId, int* count,
                                                 NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM** items) {
  // The outputs are cleared before any check, so every failure path leaves 0 and null behind.
  if (count) *count = 0;
  if (items) *items = nullptr;
  if (!checkClient(c)) return 0;
  if (!count || !items) return NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: out_pItems", nullptr), 0;
  NPC_S_SMP_COM_BODY_MONA_VENDOR_CONN_PARAM_QUERY body{vendorId};
  std::vector<NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM> v;
  // The head is 8 bytes: the repeated vendor id, then the count at offset 4.
  if (!listRequest(c, kVendorConnParam, &body, 8, 4, &v)) return 0;
  // At least one entry is allocated, so an empty table still yields a block the caller frees. For
  // example, 0 vendors gives one zeroed 296-byte block with *count 0.
  auto* out = static_cast<NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM*>(calloc(v.empty() ? 1 : v.size(), sizeof v[0]));
  if (!out) return NPC_F_MPI_MON_CLT_PR_SetLastError(c, 4, "Alloc memory fail.", nullptr), 0;
  for (size_t i = 0; i < v.size(); ++i) {
    out[i] = v[i];
    endText(out[i].sVendorName);
    endText(out[i].sConnParamTemplate);
  }
  *count = static_cast<int>(v.size());
  *items = out;
  return 1;
}

// This pairs with the calloc above. A null pointer is accepted, as free allows.
void NPC_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM* items) { free(items); }

int NPC_F_MPI_MON_CLT_SetUserValidity(NPC_H_MPI_MON_CLIENT c, const char* userId, int valid, int validDays) {
  if (!checkClient(c)) return 0;
  if (!userId || !userId[0]) return NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: in_pUserId", nullptr), 0;
  NPC_S_SMP_COM_BODY_MONA_SET_USER_VALIDITY body;
  memset(&body, 0, sizeof body);
  putText(body.sUserId, userId);
  // Any nonzero valid is sent as 1.
  body.iValid = valid ? 1 : 0;
  body.iValidDays = validDays;
  // No answer buffer is asked for. The result is CallRequest's own 1 or 0.
  return NPC_F_MPI_MON_CLT_CallRequest(c, kSetUserValidity, &body, sizeof body, nullptr, nullptr);
}

int NPC_F_MPI_MON_CLT_ModifyUserInfo(NPC_H_MPI_MON_CLIENT c, const char* userId, const char* nickName,
                                     const char* email) {
  if (!checkClient(c)) return 0;
  if (!userId || !userId[0]) return NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: in_pUserId", nullptr), 0;
  NPC_S_SMP_COM_BODY_MONA_MODIFY_USER_INFO body;
  memset(&body, 0, sizeof body);
  putText(body.sUserId, userId);
  // A null nick name or e-mail is sent as an empty field, through putText.
  putText(body.sNickName, nickName);
  putText(body.sEmail, email);
  return NPC_F_MPI_MON_CLT_CallRequest(c, kModifyUserInfo, &body, sizeof body, nullptr, nullptr);
}

int NPC_F_MPI_MON_CLT_QueryNodeData(NPC_H_MPI_MON_CLIENT c, uint32_t nodeId, int dataType, uint8_t* data, int dataCap,
                                    int* dataLen) {
  if (dataLen) *dataLen = 0;
  if (!checkClient(c)) return 0;
  // A zero capacity with null data is accepted. The call then succeeds with *dataLen 0.
  if (!dataLen || dataCap < 0 || (dataCap > 0 && !data))
    return NPC_F_MPI_MON_CLT_PR_SetLastError(c, 12, "Param Error: out_pData", nullptr), 0;
  NPC_S_SMP_COM_BODY_MONA_QUERY_NODE_DATA body;
  memset(&body, 0, sizeof body);
  body.dwNodeId = nodeId;
  body.iDataType = dataType;
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, kQueryNodeData, &body, sizeof body, &ans, &ansLen)) return 0;
  // An answer shorter than the body is treated as an answer error. The body is reused to hold the
  // copied answer.
  const bool fits = ansLen >= static_cast<int>(sizeof body);
  if (fits) memcpy(&body, ans, sizeof body);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  // The length the server gives is checked against its field before anything is copied.
  if (!fits || body.iDataLen < 0 || body.iDataLen > static_cast<int>(sizeof body.ucData)) {
    answerError(c, kQueryNodeData);
    return 0;
  }
  // *dataLen reports the bytes copied, not the server's length. For example, a server length of 80
  // with dataCap 50 copies 50 bytes and stores 50.
  const int n = body.iDataLen < dataCap ? body.iDataLen : dataCap;
  if (n > 0) memcpy(data, body.ucData, static_cast<size_t>(n));
  *dataLen = n;
  return 1;
}

int NPC_F_MPI_MON_CLT_KPS_DeleteCommonDev(NPC_H_MPI_MON_CLIENT c, uint32_t nodeId) {
  if (!checkClient(c)) return 0;
  // The body is two 32-bit words: 0 first, then the node id.
  uint32_t body[2] = {0, nodeId};
  // The local tree changes only after the server has accepted the deletion.
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, kDeleteCommonDev, body, sizeof body, nullptr, nullptr)) return 0;
  // The node and its subtree leave the tree; a parameter entry goes with them when no node
  // that stays shows its device.
  std::vector<std::string> devIds;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    std::vector<NPC_S_MPI_MON_DEV_NODE>& nodes = c->tAccount.tNodes;
    std::vector<uint32_t> gone = {nodeId};
    // gone grows while it is walked, which collects the whole subtree breadth-first. The
    // self-parent test keeps a node that names itself as parent from being added again and again.
    // Deleting 5, with children 7 and 8 and 9 under 7, gives {5, 7, 8, 9}.
    for (size_t i = 0; i < gone.size(); ++i)
      for (const NPC_S_MPI_MON_DEV_NODE& n : nodes)
        if (n.dwParentNodeId == gone[i] && n.dwNodeId != gone[i]) gone.push_back(n.dwNodeId);
    std::vector<NPC_S_MPI_MON_DEV_NODE> kept;
    bool changed = false;
    for (const NPC_S_MPI_MON_DEV_NODE& n : nodes) {
      bool drop = false;
      for (uint32_t g : gone) drop = drop || n.dwNodeId == g;
      if (drop) {
        changed = true;
        // The ids are taken with their length bounded by the field, so an unterminated id is still
        // read within it.
        if (n.sDevId[0]) devIds.emplace_back(n.sDevId, strnlen(n.sDevId, sizeof n.sDevId));
      } else {
        kept.push_back(n);
      }
    }
    nodes.swap(kept);
    // An id that a kept node still shows is removed from the list, so its parameter entry
    // survives. For example, a device shown under two folders keeps its entry when one folder is
    // deleted.
    for (auto it = devIds.begin(); it != devIds.end();) {
      bool shown = false;
      for (const NPC_S_MPI_MON_DEV_NODE& n : nodes) shown = shown || strncmp(n.sDevId, it->c_str(), sizeof n.sDevId) == 0;
      it = shown ? devIds.erase(it) : it + 1;
    }
    // The dirty flag and change tick are set only if at least one node was actually removed.
    if (changed) {
      c->tAccount.bTreeDirty = true;
      c->tAccount.qwTreeChangedTick = NPC_F_SYS_GetTickCount64();
    }
  }
  // The parameter list is locked only after the tree lock has been released, so the two mutexes
  // are never held together here.
  if (!devIds.empty()) {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    std::vector<NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM>& params = c->tDevParams;
    for (const std::string& id : devIds)
      for (auto it = params.begin(); it != params.end();)
        it = strncmp(it->tParam.sDevId, id.c_str(), sizeof it->tParam.sDevId) == 0 ? params.erase(it) : it + 1;
  }
  return 1;
}

int NPC_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(NPC_H_MPI_MON_CLIENT c, const char* devId, int* vendorId, char* user,
                                                int userLen, char* password, int passwordLen, int* chNo,
                                                int* streamNo) {
  // This is the direct query with no address or port outputs.
  return NPC_F_MPI_MON_CLT_QueryDirectDevConnParam(c, devId, vendorId, nullptr, 0, nullptr, user, userLen, password,
                                                   passwordLen, chNo, streamNo);
}

int NPC_F_MPI_MON_CLT_QueryDirectDevConnParam(NPC_H_MPI_MON_CLIENT c, const char* devId, int* vendorId, char* addr,
                                              int addrLen, int* port, char* user, int userLen, char* password,
                                              int passwordLen, int* chNo, int* streamNo) {
  if (!checkClient(c)) return 0;
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
  if (!findParam(c, devId, &p)) return 0;
  // The buffer is one byte larger than the field, so a field filled to its end still becomes a
  // terminated text before it is parsed.
  char conn[sizeof p.sConnParam + 1];
  NPC_F_TEXT_CopyRaw(conn, sizeof conn, p.sConnParam, sizeof p.sConnParam);
  char a[128] = "", u[NPC_D_MPI_MON_VCP_VALUE_MAX_LEN + 1] = "", w[NPC_D_MPI_MON_VCP_VALUE_MAX_LEN + 1] = "";
  int po = 0, ch = 0, st = 0;
  // The fields are parsed into local buffers first. Nothing reaches the caller unless parsing
  // succeeds.
  if (!NPC_F_MPI_MON_VCP_P2PGeneral_GetConnParam(conn, nullptr, nullptr, 0, a, sizeof a, &po, u, sizeof u, w, sizeof w,
                                                 &ch, &st)) {
    NPC_F_MPI_MON_CLT_PR_SetLastError(c, 1, "Get dev conn param fail.", nullptr);
    return 0;
  }
  if (vendorId) *vendorId = p.iVendorId;
  // Each text output is optional. A non-positive length skips it, and otherwise the copy is
  // bounded by the caller's length.
  if (addr && addrLen > 0) NPC_F_TEXT_CopyRaw(addr, static_cast<size_t>(addrLen), a, sizeof a);
  if (port) *port = po;
  if (user && userLen > 0) NPC_F_TEXT_CopyRaw(user, static_cast<size_t>(userLen), u, sizeof u);
  if (password && passwordLen > 0) NPC_F_TEXT_CopyRaw(password, static_cast<size_t>(passwordLen), w, sizeof w);
  if (chNo) *chNo = ch;
  if (streamNo) *streamNo = st;
  // The local copy of the password is cleared before returning.
  memset(w, 0, sizeof w);
  return 1;
}

int NPC_F_MPI_MON_CLT_PR_FetchClientConfig(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return 0;
  int savedCode = 0;
  char savedText[512] = "";
  NPC_F_ERROR_LEI_GetLastErrorInfo(&savedCode, savedText, sizeof savedText);
  // The body is the single login-number word, sent as 0.
  uint32_t body = 0;
  std::vector<NPC_S_MPI_MON_CLIENT_CONFIG_DATA> v;
  // The head is 8 bytes, with the count at offset 4, like the vendor table.
  const int ok = listRequest(c, kClientConfig, &body, NPC_D_MONA_CLIENT_CONFIG_HEAD, 4, &v);
  NPC_F_ERROR_LEI_SetLastErrorInfo(savedCode, savedText);
  // The table is handed to the client only when the fetch succeeded. A fetch failure and a
  // rejected table both log the same text at level 2.
  if (!ok || !NPC_F_MPI_MON_CLT_SetClientConfigTable(c, v.data(), static_cast<int>(v.size()))) {
    NPC_F_LOG_SR_WriteLog("Failed to get the configuration parameters.", 2);
    return 0;
  }
  return 1;
}
