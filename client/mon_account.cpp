// The account service client (see mon_account.h): sign-in, the device tree and its cache files,
// node add and delete, rights, pushes and the background login thread.
#include "client/mon_account.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "client/mnld_pwdenc.h"
#include "client/mona_arm.h"
#include "client/mnld_user.h"
#include "client/mona_ops.h"
#include "client/mon_client_data.h"
#include "client/vp_com.h"
#include "engine/nxtp_syn.h"
#include "net/enc.h"
#include "net/sys_socket.h"
#include "runtime/clock.h"
#include "runtime/ds_cpx.h"
#include "runtime/log.h"
#include "runtime/mem_mg.h"
#include "runtime/queue.h"
#include "runtime/text.h"

namespace {

// Clears a buffer that held a password or a token derived from one. The call goes through a
// volatile pointer, so the compiler cannot drop it as a store to memory about to go out of use.
void wipe(void* p, size_t n) {
  static void* (*const volatile doMemset)(void*, int, size_t) = memset;
  // Does nothing for a null pointer or a zero length, so a buffer that was never allocated (body
  // is still nullptr when no field was added) can be passed as it is.
  if (p && n) doMemset(p, 0, n);
}

using Client = NPC_H_MPI_MON_CLIENT;

// ---- Result texts ---------------------------------------------------------------------------------

struct ResultText {
  // iResult is the result number the server sends; iCode is the error code stored with the text,
  // and it differs from iResult (result 4 is stored as 102).
  int iResult;
  const char* en;
  const char* zh;
  int iCode;
};

// Searched in order by iResult; a result missing from the table (8, 16 or 77, for example) gets
// the "Other errors" text with its number and code 9.
const ResultText kResultTexts[] = {
    {1, "System error.", "系统错误.", 1},
    {2, "Network error.", "网络错误.", 10},
    {3, "The user name is incorrect.", "用户名错误.", 101},
    {4, "Wrong password.", "密码错误.", 102},
    {5, "User name or password error.", "用户名或密码错误.", 103},
    {6, "User is not logged.", "用户未登录.", 124},
    {7, "Access to the database fails.", "访问数据库失败.", 3},
    {9, "Other errors.", "其它错误.", 9},
    {10, "Device is offline.", "设备离线.", 112},
    {11, "redirection.", "重定向.", 11},
    {12, "Error function ID message.", "错误的功能ID消息.", 13},
    {13, "Request message parameter error.", "请求消息参数错误.", 12},
    {14, "The message ID is obsolete, i.e. obsolete.", "该消息ID已过时，即已作废.", 14},
    {15, "User name format error.", "用户名格式错误.", 17},
    {30, "No video files.", "无录像文件.", 8},
    {31, "Free streaming media server.", "无空闲流媒体服务器.", 123},
    {32, "Users registered.", "用户已注册.", 117},
    {33, "Account has been used by other client login.", "帐号已被其它客户端登录.", 113},
    {34, "The user account validity period.", "用户帐号已过有效期.", 114},
    {35, "The user account is not activated.", "用户帐号未激活.", 115},
    {36, "The user account has arrears down.", "用户帐号已欠费停机.", 116},
    {37, "Not allowed to register.", "不允许注册（不在许可表中）.", 118},
    {38, "Not allowed to register.", "不允许注册（在黑名单中）.", 119},
    {39, "Verification code has expired.", "验证码已过期.", 120},
    {40, "Verification code error.", "验证码错误.", 121},
    {41, "Account length error.", "帐号长度错误.", 125},
    {42, "Receive the authorized user ID does not exist.", "接收授权的用户ID不存在.", 126},
    {43, "IP address disable login.", "IP地址禁止登录.", 127},
    {45, "The client ID does not allow to login.", "客户端ID不允许登录.", 128},
    {46, "The time period is not allowed to access the camera.", "该时间段不允许访问该摄像机.", 129},
    {47, "The VOD file does not exist.", "VOD文件不存在.", 130},
    {48, "Login denied.", "拒绝登录.", 131},
    {49, "The query object does not exist.", "查询对象不存在.", 132},
    {50, "Nodes in the device group can not operate.", "设备组下的结点不能操作.", 137},
};

// A null client and any nonzero iMsgLanguage both count as English; only 0 picks the Chinese
// texts.
bool english(Client c) { return !c || c->iMsgLanguage.load() != 0; }

void setError(Client c, int code, const char* en, const char* zh = nullptr) {
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, code, en, zh);
}

// Stores the call-failure text of a failed call (code 6).
void setCallFail(Client c, const char* operation, int rc) {
  // The first argument picks the language: 1 fills the English text and 0 the Chinese one, and
  // both are stored under code 6.
  char en[512], zh[512];
  NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(1, operation, rc, en, sizeof en);
  NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(0, operation, rc, zh, sizeof zh);
  setError(c, 6, en, zh);
}

// ---- Small helpers --------------------------------------------------------------------------------

template <size_t N>
void copyText(char (&dst)[N], const char* src, size_t srcMax) {
  // The whole field is zeroed before the copy, so bytes after the text are NUL; a null source
  // leaves an empty field, and srcMax bounds how far the source is read.
  memset(dst, 0, N);
  if (src) NPC_F_TEXT_CopyRaw(dst, N, src, srcMax);
}

// A field of a record that need not be terminated, as a terminated copy.
template <size_t N>
struct Field {
  // One byte longer than the field, so a field filled with all N characters still gets its
  // terminator.
  char s[N + 1];
  explicit Field(const char (&f)[N]) { NPC_F_TEXT_CopyRaw(s, sizeof s, f, N); }
};

void queueMsg(Client c, int type, const void* body, size_t len) {
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  memset(&m, 0, sizeof m);
  m.iMsgType = type;
  // A body longer than ucBody is cut to ucBody's size; the queue always takes the whole fixed-size
  // message.
  if (body && len) memcpy(m.ucBody, body, len > sizeof m.ucBody ? sizeof m.ucBody : len);
  // A full or failing queue drops the message; the failure is only logged.
  if (!NPC_F_TOOLS_QUEUE_SetData(c->hMsgQueue, &m, sizeof m, 0))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_PutPushMsg NPC_F_TOOLS_QUEUE_SetData fail.", 2);
}

// One account call through the client's connection, held for the call so that a reconnect
// cannot free it underneath. Returns the call's code.
int call(Client c, uint32_t msgId, const void* body, int len, int* result, char** resp, int* respLen, int timeoutMs) {
  // The lock is held for the whole remote call. Calls on the connection therefore run one at a
  // time, and reconnectTo, which runs under the same lock, cannot stop and replace hSrvConn while
  // a call is still waiting for its answer.
  std::lock_guard<std::mutex> lk(c->tSrvConnLock);
  return NPC_F_VP_COM_TRANS_CallRemoteProcess(c->hSrvConn, msgId, body, len, result, resp, respLen, nullptr, timeoutMs);
}

int sendNoWait(Client c, uint32_t msgId, const void* body, int len) {
  std::lock_guard<std::mutex> lk(c->tSrvConnLock);
  // Callers treat 1 as sent; no answer is awaited.
  return NPC_F_VP_COM_TRANS_SendRequData(c->hSrvConn, msgId, body, len, c->iWaitRespTimeout.load());
}

// A request that answers nothing we keep: call failure and result texts, 1 on success.
int simpleRequest(Client c, uint32_t msgId, const void* body, int len, const char* operation, char** resp = nullptr,
                  int* respLen = nullptr) {
  int result = 0;
  char* buf = nullptr;
  int bufLen = 0;
  // A nonzero rc means the call itself failed (no answer, stored as a call failure with code 6). A
  // nonzero result means the server answered with a refusal, which is turned into text through
  // kResultTexts.
  const int rc = call(c, msgId, body, len, &result, &buf, &bufLen, c->iWaitRespTimeout.load());
  if (rc != 0) {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(buf);
    setCallFail(c, operation, rc);
    return 0;
  }
  if (result != 0) {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(buf);
    NPC_F_MPI_MON_CLT_PR_SetRequFailMsg(c, result, operation);
    return 0;
  }
  // On success with resp given, the answer buffer passes to the caller, who must release it with
  // NPC_F_VP_COM_TRANS_ReleaseDataBuf. On every other path it is released here.
  if (resp) {
    *resp = buf;
    if (respLen) *respLen = bufLen;
  } else {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(buf);
  }
  return 1;
}

// ---- Tree and parameter list ----------------------------------------------------------------------

NPC_S_MPI_MON_DEV_NODE nodeOf(const NPC_S_MPI_MON_DEV_LIST_ENTRY& e, bool keepRights) {
  // Turns one downloaded entry into a tree node. iIdType keeps only its low byte (0x1ff becomes
  // 0xff), ucDevState is always set to 1, and longitude and latitude keep their bits as unsigned
  // values.
  NPC_S_MPI_MON_DEV_NODE n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = e.dwNodeId;
  n.dwParentNodeId = e.dwParentNodeId;
  n.iNodeType = e.ucNodeType;
  n.usVendorId = e.usVendorId;
  n.ucIdType = static_cast<uint8_t>(e.iIdType & 0xff);
  copyText(n.sNodeName, e.sNodeName, sizeof e.sNodeName);
  copyText(n.sDevId, e.sDevId, sizeof e.sDevId);
  n.ucIfPtz = e.ucIfPtz;
  n.ucIfVocTalk = e.ucIfVocTalk;
  n.ucIfLongLat = e.ucIfLongLat;
  n.ucDevState = 1;
  n.ucIfArming = e.ucIfArming;
  n.dwLongitude = static_cast<uint32_t>(e.iLongitude);
  n.dwLatitude = static_cast<uint32_t>(e.iLatitude);
  n.iPromptId = e.iPromptId;
  // Without keepRights (the plain list download), bIfRecording and the right table stay zero. With
  // it, the count is held to 0..64 before the copy, so 70 copies 64 bytes and -2 copies none.
  if (keepRights) {
    n.bIfRecording = e.ucIfRecording;
    const int k = e.iDevPopNum < 0 ? 0 : (e.iDevPopNum > 64 ? 64 : e.iDevPopNum);
    memcpy(n.ucDevPopTable, e.ucDevPopTable, static_cast<size_t>(k));
    n.iDevPopNum = k;
  }
  return n;
}

// Only device entries reach this function (replaceTree skips node type 0); the 16-bit vendor id is
// widened to int.
NPC_S_SMP_COM_BODY_MONA_DEV_PARAM paramOf(const NPC_S_MPI_MON_DEV_LIST_ENTRY& e) {
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
  memset(&p, 0, sizeof p);
  copyText(p.sDevId, e.sDevId, sizeof e.sDevId);
  p.iConnMode = e.iConnMode;
  p.iDevType = e.iDevType;
  p.iVendorId = e.usVendorId;
  copyText(p.sConnParam, e.sConnParam, sizeof e.sConnParam);
  p.ucIfPtz = e.ucIfPtz;
  p.ucIfVocTalk = e.ucIfVocTalk;
  p.ucIfLongLat = e.ucIfLongLat;
  p.iLongitude = e.iLongitude;
  p.iLatitude = e.iLatitude;
  p.iPromptId = e.iPromptId;
  return p;
}

// Adds or updates the parameter entry of a device (caller holds tUserDevListLock).
void putParam(Client c, const NPC_S_SMP_COM_BODY_MONA_DEV_PARAM& p) {
  // Matches on the full width of the identifier field; the first matching entry is overwritten,
  // otherwise the entry is appended. The search is linear.
  for (NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams) {
    if (strncmp(it.tParam.sDevId, p.sDevId, sizeof p.sDevId) == 0) {
      it.tParam = p;
      return;
    }
  }
  NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM it;
  it.tParam = p;
  c->tDevParams.push_back(it);
}

void userIdOf(Client c, char (&out)[33]) {
  std::lock_guard<std::mutex> lk(c->tAccount.tLock);
  // The copy is taken under the account lock, so the id cannot change halfway through it. Cache
  // file names are built from this copy.
  memcpy(out, c->tAccount.sUserId, sizeof out);
}

// Writes both cache files of the signed-in user; 1 when both were written.
int writeCacheFiles(Client c, bool nodes, bool params) {
  // The user id is read first, so both files are named after the same user even if a sign-in
  // changes it during the write.
  char uid[33];
  userIdOf(c, uid);
  int ok = 1;
  if (nodes) {
    std::vector<NPC_S_MPI_MON_DEV_NODE> copy;
    {
      std::lock_guard<std::mutex> lk(c->tDevListLock);
      // A snapshot is taken under the lock and written without it, so file I/O never blocks the
      // tree. The dirty flag is cleared together with the snapshot; a change made after the copy
      // sets it again and is written by the login thread later.
      copy = c->tAccount.tNodes;
      c->tAccount.bTreeDirty = false;
    }
    if (!NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile(uid, copy)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_SaveDevNodeList fail.", 2);
      ok = 0;
    }
  }
  if (params) {
    std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM> copy;
    {
      std::lock_guard<std::mutex> lk(c->tUserDevListLock);
      // Only the parameter records are copied out of the list items for the file.
      for (const auto& it : c->tDevParams) copy.push_back(it.tParam);
    }
    if (!NPC_F_MPI_MON_MNLD_DM_WriteUserDevParamFile(uid, copy)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_SaveDevParamList fail.", 2);
      ok = 0;
    }
  }
  return ok;
}

// Replaces the parameter list: one entry per device (a later entry of the same device replaces
// the earlier), found through an index so that a large tree stays linear.
void setParams(Client c, const std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM>& in) {
  // Built outside the lock and swapped in at the end. Example: entries A, B, A2 for devices a, b,
  // a give [A2, B], with A2 in A's place, because the index maps each identifier to its first
  // position.
  std::vector<NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM> params;
  std::unordered_map<std::string, size_t> index;
  for (const auto& p : in) {
    NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM it;
    it.tParam = p;
    // The key stops at the first NUL or at the field's width, whichever comes first, so an
    // unterminated identifier is still read within its field.
    const std::string key(p.sDevId, strnlen(p.sDevId, sizeof p.sDevId));
    auto found = index.find(key);
    if (found != index.end()) {
      params[found->second].tParam = p;
    } else {
      index.emplace(key, params.size());
      params.push_back(it);
    }
  }
  std::lock_guard<std::mutex> lk(c->tUserDevListLock);
  c->tDevParams.swap(params);
}

// Replaces tree and parameter list by the entries.
void replaceTree(Client c, const std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY>& entries, bool keepRights) {
  std::vector<NPC_S_MPI_MON_DEV_NODE> nodes;
  nodes.reserve(entries.size());
  // Every entry becomes a node, folders included; only entries with a nonzero node type also get a
  // parameter entry.
  for (const auto& e : entries) nodes.push_back(nodeOf(e, keepRights));
  std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM> params;
  for (const auto& e : entries)
    if (e.ucNodeType != 0) params.push_back(paramOf(e));
  // The parameter list and the tree are swapped under their own locks, one after the other, not as
  // a single step.
  setParams(c, params);
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  c->tAccount.tNodes.swap(nodes);
  // bDevListLoaded tells DevList_Query that it need not download again.
  c->bDevListLoaded = true;
}

// Removes a node and every node below it from a node list.
void removeSubtree(std::vector<NPC_S_MPI_MON_DEV_NODE>* v, uint32_t nodeId) {
  // Collects the node and its descendants breadth-first: removing 5 when 7 has parent 5 and 9 has
  // parent 7 gives {5, 7, 9}. A node that names itself as its parent is skipped, so it is not
  // added again and again.
  std::vector<uint32_t> gone = {nodeId};
  for (size_t i = 0; i < gone.size(); ++i)
    for (const auto& n : *v)
      if (n.dwParentNodeId == gone[i] && n.dwNodeId != gone[i]) gone.push_back(n.dwNodeId);
  std::vector<NPC_S_MPI_MON_DEV_NODE> kept;
  for (const auto& n : *v) {
    bool drop = false;
    // Each node is checked against every collected id, so the cost grows with nodes times removed
    // ids.
    for (uint32_t g : gone) drop = drop || n.dwNodeId == g;
    if (!drop) kept.push_back(n);
  }
  v->swap(kept);
}

void markTreeChanged(Client c) {
  // Caller holds tDevListLock.
  c->tAccount.bTreeDirty = true;
  // The login thread writes the node file once the tree has been unchanged for more than 1000 ms
  // after this tick, so a burst of pushes becomes one write.
  c->tAccount.qwTreeChangedTick = NPC_F_SYS_GetTickCount64();
}

// Minimal size of one tagged device list entry: the item heads and fixed values of its 19 items.
constexpr int64_t kMinEntryBytes = 5 + 5 + 2 + 3 + 3 + 3 + 5 * 3 + 3 + 2 * 5 + 5 * 3 + 9;

bool parseEntries(const void* data, int len, int* pos, int count, std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY>* out) {
  // A negative count, or a count whose minimal size cannot fit in the bytes left, is refused
  // before any memory is reserved. Example with kMinEntryBytes = 73, len 1000 and pos 100: 12
  // entries (876 bytes) pass, 13 (949) are refused.
  if (count < 0) return false;
  if (static_cast<int64_t>(count) * kMinEntryBytes > static_cast<int64_t>(len) - *pos) return false;
  out->clear();
  try {
    out->reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Stops at the first entry that does not decode; out then holds the entries read so far, and the
  // caller discards them because the result is false.
  for (int i = 0; i < count; ++i) {
    NPC_S_MPI_MON_DEV_LIST_ENTRY e;
    if (!NPC_F_MPI_MON_DevListEntry_Get(data, len, pos, &e)) return false;
    out->push_back(e);
  }
  return true;
}

// ---- Remote sign-in ---------------------------------------------------------------------------------

struct LoginData {
  // Each text is one byte larger than the 32-, 64- and 128-character limits that LoginEx cuts to,
  // so it is always terminated.
  char sUserId[33];
  char sUserPwd[65];
  char sClientId[129];
  NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM tIn;
};

// The account's sign-in: user, password, client id and the caller's parameters. Caller holds
// the account's lock.
void putSignIn(NPC_S_MPI_MON_CLT_ACCOUNT* a, const LoginData& d) {
  // The password stored here is the one backgroundLogin reuses for every later automatic sign-in.
  memcpy(a->sUserId, d.sUserId, sizeof a->sUserId);
  memcpy(a->sUserPwd, d.sUserPwd, sizeof a->sUserPwd);
  memcpy(a->sClientId, d.sClientId, sizeof a->sClientId);
  a->tIn = d.tIn;
}

// Reconnects the account connection to addr (same port), 30000 ms. Caller holds tSrvConnLock.
bool reconnectTo(Client c, const char* addr) {
  unsigned short port;
  {
    std::lock_guard<std::mutex> lk(c->tLock);
    // Only the address changes; the port stays the one last set for the connection.
    port = c->usConnPort;
  }
  // The old connection is stopped before the new one starts. If StartServer fails, hSrvConn is
  // null and sConnAddr keeps the old address.
  NPC_F_VP_COM_StopServer(c->hSrvConn);
  // The client is the callback's user pointer, so pushes on the new connection reach
  // NPC_F_MPI_MON_CLT_PR_DoSrvPush for this client.
  c->hSrvConn = NPC_F_VP_COM_StartServer(c, addr, port, NPC_F_MPI_MON_CLT_PR_SrvPushCallback, c, 30000);
  if (!c->hSrvConn) return false;
  std::lock_guard<std::mutex> lk(c->tLock);
  NPC_F_TEXT_Copy(c->sConnAddr, sizeof c->sConnAddr, addr);
  return true;
}

bool addField(bool ok, const char* name, int rc) {
  // Only the first failing field is logged. Once ok is false, later failures are not logged,
  // although the AddData calls passed as arguments still run.
  if (ok && !rc) NPC_F_LOG_SR_WriteLogF("NPC_F_MPI_MON_CLT_PR_UserLogin %s fail.", name);
  return ok && rc;
}

// The remote sign-in against the server (or the local emulation). *result gets the result to
// report (0 on success). 1/0 with the last error stored.
int remoteLogin(Client c, const LoginData& d, int* result, bool background) {
  *result = 13;
  // Local mode still asks which authentication server holds the user, but it never reconnects, and
  // it takes no tree from the answer.
  const bool local = c->iSaveMode.load() == NPC_D_MPI_MON_CLT_LOCAL_MODE;
  if (strlen(d.sUserPwd) > 64) {
    setError(c, 6, "Password is too long.", "密码太长.");
    return 0;
  }
  const int waitMs = c->iWaitRespTimeout.load();
  // Held from the server query through the alarm registration, so no other call can use or replace
  // the connection between these steps.
  std::unique_lock<std::mutex> connLock(c->tSrvConnLock);
  // 1. Which authentication server holds the user.
  {
    NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV q;
    memset(&q, 0, sizeof q);
    copyText(q.sUserId, d.sUserId, 32);
    int res = 0;
    char* ans = nullptr;
    int ansLen = 0;
    const int rc = NPC_F_VP_COM_TRANS_CallRemoteProcess(c->hSrvConn, NPC_D_MONA_QUERY_USER_AT_AUTHSRV, &q, sizeof q,
                                                        &res, &ans, &ansLen, nullptr, waitMs);
    // The answer is used only when it is exactly the query's size; anything else leaves the
    // sign-in on the current connection. sSrvAddr is preferred and sSrvAddr2 is the fallback, and
    // a reconnect happens only when iFlag is 0.
    if (rc == 0 && res == 0 && ansLen == static_cast<int>(sizeof q)) {
      memcpy(&q, ans, sizeof q);
      Field<24> a1(q.sSrvAddr), a2(q.sSrvAddr2);
      const char* target = a1.s[0] ? a1.s : a2.s;
      if (q.iFlag == 0 && target[0] && !local) {
        if (!reconnectTo(c, target)) {
          NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
          *result = 2;
          setError(c, 6, "Reconnect auth server fail.", "重连认证服务器失败.");
          return 0;
        }
      }
    }
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  }
  // 2. The login body.
  char* body = nullptr;
  int cap = 0, len = 0;
  bool ok = true;
  {
    // The same wall time goes into the token text and, cut to 32 bits, into dwClientSysTime.
    const int64_t now = NPC_F_SYS_GetWallTime();
    char tokenText[256];
    snprintf(tokenText, sizeof tokenText, "%" PRId64 "%s%s", now, d.sUserId, d.sUserPwd);
    // The token stays within 128 bytes: at most 93 characters make 124 Base64 characters.
    tokenText[93] = '\0';
    char token[128];
    Base64encode(token, tokenText, static_cast<int>(strlen(tokenText)));
    // Sized for the encryption of the largest token-and-password text. Here that text is at most
    // 124 + 2 + 64 = 190 characters, well under the 255-character limit.
    char enc[Base64encode_len(NPC_D_MPI_MON_PWDENC_MAX_TEXT) + 1];
    ok = addField(ok, "sUserId", NPC_F_DS_CPX_AddData_STRING_SMALL(d.sUserId, &body, &cap, &len));
    // The short-circuit keeps the encryption from running after an earlier failure; the password
    // goes out only as the encryption of "<token>\r\n<password>".
    ok = addField(ok, "sUserPwd", ok && NPC_F_MPI_MON_PWDENC_Encrypt(token, d.sUserPwd, enc, sizeof enc) &&
                                      NPC_F_DS_CPX_AddData_STRING_SMALL(enc, &body, &cap, &len));
    ok = addField(ok, "sToken", NPC_F_DS_CPX_AddData_STRING_SMALL(token, &body, &cap, &len));
    ok = addField(ok, "sClientId", NPC_F_DS_CPX_AddData_STRING_SMALL(d.sClientId, &body, &cap, &len));
    ok = addField(ok, "iClientType", NPC_F_DS_CPX_AddData_INT(d.tIn.iClientType, &body, &cap, &len));
    ok = addField(ok, "sClientOwner",
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Field<32>(d.tIn.sClientOwner).s, &body, &cap, &len));
    ok = addField(ok, "sClientLanguage",
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Field<32>(d.tIn.sClientLanguage).s, &body, &cap, &len));
    ok = addField(ok, "sClientCustomFlag",
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Field<32>(d.tIn.sClientCustomFlag).s, &body, &cap, &len));
    ok = addField(ok, "sClientVerNo",
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Field<32>(d.tIn.sClientVerNo).s, &body, &cap, &len));
    ok = addField(ok, "dwClientSysTime",
                  NPC_F_DS_CPX_AddData_UINT(static_cast<unsigned>(now), &body, &cap, &len));
    ok = addField(ok, "sClientToken",
                  NPC_F_DS_CPX_AddData_STRING_SMALL(Field<128>(d.tIn.sClientToken).s, &body, &cap, &len));
    // The token text holds the password, the token and the encrypted password stand for it.
    wipe(tokenText, sizeof tokenText);
    wipe(token, sizeof token);
    wipe(enc, sizeof enc);
  }
  if (!ok) {
    // Wiped before it is freed, since the body holds the token and the encrypted password.
    wipe(body, static_cast<size_t>(len));
    NPC_F_MEM_MG_FreeDataBuf(&body, &cap, &len);
    setError(c, 1, "User Login Fail", "用户登录失败");
    return 0;
  }
  // 3. The call.
  int res = 0;
  char* ans = nullptr;
  int ansLen = 0;
  const int rc = NPC_F_VP_COM_TRANS_CallRemoteProcess(c->hSrvConn, NPC_D_MONA_USER_LOGIN, body, len, &res, &ans,
                                                      &ansLen, nullptr, waitMs);
  wipe(body, static_cast<size_t>(len));
  NPC_F_MEM_MG_FreeDataBuf(&body, &cap, &len);
  // A call failure reports result 6 and a server refusal reports the server's own result;
  // backgroundLogin retries on 6 and 13 and treats the other results as final.
  if (rc != 0) {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    *result = 6;
    setCallFail(c, "User login", rc);
    return 0;
  }
  if (res != 0) {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    *result = res;
    NPC_F_MPI_MON_CLT_PR_SetRequFailMsg(c, res, "User login");
    return 0;
  }
  // 4. The answer.
  NPC_S_MPI_MON_LOGIN_RESP_HEAD head;
  std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> entries;
  // The answer buffer is released right after parsing, because the head and the entries are
  // copies.
  const int parsed = NPC_F_MPI_MON_CLT_PR_ParseLoginResp(ans, ansLen, &head, &entries);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  if (!parsed) {
    setError(c, 1, "User Login Fail", "用户登录失败");
    return 0;
  }
  // 5. The signed-in user.
  {
    std::lock_guard<std::mutex> lk(c->tLock);
    // These three copies keep at most 31 characters.
    copyText(c->sUserId, d.sUserId, 31);
    copyText(c->sUserName, d.sUserId, 31);
    copyText(c->sUserPwd, d.sUserPwd, 31);
  }
  {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    NPC_S_MPI_MON_CLT_ACCOUNT& a = c->tAccount;
    putSignIn(&a, d);
    // The rights go both into the account and into tOut. tOut is what LoginEx saves in the
    // configuration record and hands back to its caller.
    a.bIfAllPop = head.bIfAllPop;
    memcpy(a.ucPopTable, head.ucPopTable, sizeof a.ucPopTable);
    a.iPopNum = head.iPopNum;
    memset(&a.tOut, 0, sizeof a.tOut);
    a.tOut.bIfAllPop = head.bIfAllPop;
    memcpy(a.tOut.ucPopTable, head.ucPopTable, sizeof a.tOut.ucPopTable);
    a.tOut.iPopNum = head.iPopNum;
    // Marks a sign-in done against the server, as opposed to the cached one in LoginEx.
    a.bCached = false;
  }
  c->iConnState.store(NPC_D_MPI_MON_CLT_STATE_READY);
  // Later requests carry this number, and a value of 0 is what Logout, AddDevNodeEx and DelDevNode
  // treat as not signed in.
  c->iLoginNum.store(static_cast<int>(head.dwLoginNo));
  // 6. The alarm notice registration.
  {
    const uint32_t notify[2] = {head.dwLoginNo, 0};
    // *result is still 13 here, so a background sign-in that fails at this point is retried. By
    // then the account and the ready state have already been updated.
    if (NPC_F_VP_COM_TRANS_SendRequData(c->hSrvConn, NPC_D_MONA_ALARM_NOTIFY, notify, sizeof notify, waitMs) != 1) {
      setError(c, 1, "SetAlarmNotify Fail", "SetAlarmNotify Fail");
      return 0;
    }
  }
  // Released before the tree work, which takes other locks and writes files.
  connLock.unlock();
  // 7. The tree.
  if (!local) {
    replaceTree(c, entries, true);
    writeCacheFiles(c, true, true);
  } else {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    // In local mode the tree is left unloaded, so the next DevList_Query downloads it.
    c->bDevListLoaded = false;
  }
  (void)background;
  *result = 0;
  NPC_F_LOG_SR_ShowInfo(english(c) ? "User login success!" : "用户登录成功!");
  // The client configuration table (the play time-out among it) after every sign-in to the
  // server, the background one after a reconnect included; a failure keeps the defaults.
  if (!local) NPC_F_MPI_MON_CLT_PR_FetchClientConfig(c);
  return 1;
}

// ---- Background login -------------------------------------------------------------------------------

int reasonOf(int result) {
  // Turns a server refusal into the reason carried in the relogin message: e.g. 4 (wrong password)
  // gives 2, both 43 and 48 give 7, and any result not listed gives 99.
  switch (result) {
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 35: return 4;
    case 34: return 5;
    case 45: return 6;
    case 43:
    case 48: return 7;
    default: return 99;
  }
}

void log(const char* text) { NPC_F_LOG_SR_ShowInfo(text); }

// The sign-in with the saved data. 1 signed in.
bool backgroundLogin(Client c) {
  // Reads the saved sign-in under the account lock and works on a copy; the copy's password is
  // wiped as soon as the attempt ends.
  log("Srv Monitor: Start Login Srv.");
  LoginData d;
  memset(&d, 0, sizeof d);
  {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    memcpy(d.sUserId, c->tAccount.sUserId, sizeof d.sUserId);
    memcpy(d.sUserPwd, c->tAccount.sUserPwd, sizeof d.sUserPwd);
    memcpy(d.sClientId, c->tAccount.sClientId, sizeof d.sClientId);
    d.tIn = c->tAccount.tIn;
  }
  int result = 0;
  const bool ok = remoteLogin(c, d, &result, true) != 0;
  wipe(d.sUserPwd, sizeof d.sUserPwd);
  if (ok) {
    log("Srv Monitor: Login Srv Success.");
    // Cleared so the logged-in step sends the push activation again on the new session.
    c->tAccount.bPushSent = false;
    queueMsg(c, NPC_D_MPI_MON_CLT_MSG_REFRESH, nullptr, 0);
    return true;
  }
  // A call failure (no result from the server) is retried; a refusal is final until LoginEx.
  if (result != 6 && result != 13 && result != 0) {
    NPC_F_LOG_SR_ShowInfoF("Srv Monitor: Login Srv Fail, Failure Code: %ld.", static_cast<long>(result));
    {
      std::lock_guard<std::mutex> lk(c->tLock);
      // After a refusal the saved user id and password are cleared, both in the configuration file
      // and in the account, so neither the next LoginEx nor this thread reuses them.
      memset(c->tSaveConfig.sUserId, 0, sizeof c->tSaveConfig.sUserId);
      memset(c->tSaveConfig.sUserPwd, 0, sizeof c->tSaveConfig.sUserPwd);
      if (!NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&c->tSaveConfig))
        NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_WriteConfigFile fail.", 2);
    }
    {
      std::lock_guard<std::mutex> lk(c->tAccount.tLock);
      memset(c->tAccount.sUserPwd, 0, sizeof c->tAccount.sUserPwd);
    }
    const int32_t reason = reasonOf(result);
    queueMsg(c, NPC_D_MPI_MON_CLT_MSG_RELOGIN, &reason, sizeof reason);
    // With bRefused set, the idle state stops requesting reconnects; only LoginEx clears it.
    c->tAccount.bRefused.store(true);
  }
  return false;
}

bool hasLocalAddr() {
  NPC_S_SYS_IPADDR_TABLE t;
  memset(&t, 0, sizeof t);
  // True only when the query returns 0 and lists at least one address.
  return NPC_F_SYS_SOCKET_QueryLocalIpaddrTable(&t) == 0 && t.iIpaddrNum > 0;
}

void setState(Client c, int s) {
  c->tAccount.iState.store(s);
  // Stamps the entry time that stateExpired measures from.
  c->tAccount.qwStateTick = NPC_F_SYS_GetTickCount64();
}

// A waiting state that has lasted 24 s: logged, and back to idle.
bool stateExpired(Client c, int64_t now, const char* text) {
  // 24000 ms after entering the state; e.g. entered at tick 10000, it expires at 34000 and goes
  // back to idle.
  if (now - c->tAccount.qwStateTick < 24000) return false;
  log(text);
  setState(c, NPC_D_MPI_MON_CLT_SLPS_IDLE);
  return true;
}

// One call on the account connection under its lock.
template <typename F>
auto withSrvConn(Client c, F f) {
  std::lock_guard<std::mutex> lk(c->tSrvConnLock);
  // The handle is read under the lock, so the call always uses the connection currently in place.
  return f(c->hSrvConn);
}

// One step of the state machine.
void loginStep(Client c) {
  // Makes at most one state change per call; loginThread calls it about every 500 ms.
  NPC_S_MPI_MON_CLT_ACCOUNT& a = c->tAccount;
  const int64_t now = NPC_F_SYS_GetTickCount64();
  const bool netUp = NPC_F_MPI_MON_CLT_PR_PeekNetState() != 0;
  // -1 while the network is up; otherwise it keeps the first tick at which the network was seen
  // down, so the logged-in state can measure how long it has been out.
  if (netUp) a.qwNetDownTick = -1;
  else if (a.qwNetDownTick < 0) a.qwNetDownTick = now;
  switch (a.iState.load()) {
    case NPC_D_MPI_MON_CLT_SLPS_IDLE: {
      if (a.bRefused.load()) return;
      // Reconnect requests are at least 5 s apart with the network up and 60 s apart with it down;
      // StartLoginServer backdates qwLastReconnTick so the first request is not held back.
      const int64_t pause = netUp ? 5000 : 60000;
      if (now - a.qwLastReconnTick < pause) return;
      if (!netUp && !hasLocalAddr()) return;
      const NPC_S_MPI_MON_CLT_BUS_CALLS calls = NPC_F_MPI_MON_CLT_GetBusCalls();
      // Only when the bus reports state 2 is its authentication server address taken; the
      // connection's target is changed only when the address or the port actually differs.
      if (c->hBus && calls.pfnQueryServerConnState(c->hBus) == 2) {
        char addr[16] = "";
        unsigned short port = 0;
        if (calls.pfnGetAuthSrvAddr(c->hBus, addr, sizeof addr, &port) && addr[0] && port) {
          // Forced terminator: the bus gets 16 bytes, room for a dotted IPv4 address of up to 15
          // characters.
          addr[sizeof addr - 1] = 0;
          bool changed;
          {
            std::lock_guard<std::mutex> lk(c->tLock);
            changed = strcmp(c->sConnAddr, addr) != 0 || c->usConnPort != port;
            if (changed) {
              NPC_F_TEXT_Copy(c->sConnAddr, sizeof c->sConnAddr, addr);
              c->usConnPort = port;
            }
          }
          if (changed) {
            std::lock_guard<std::mutex> lk(c->tSrvConnLock);
            NPC_F_VP_COM_SetServerAddr(c->hSrvConn, addr, port);
          }
        }
      }
      a.qwLastReconnTick = now;
      log("Srv Monitor: Request Reconnect Srv.");
      withSrvConn(c, NPC_F_VP_COM_SetReConnect);
      setState(c, NPC_D_MPI_MON_CLT_SLPS_RECONN_REQ);
      return;
    }
    case NPC_D_MPI_MON_CLT_SLPS_RECONN_REQ: {
      if (stateExpired(c, now, "Srv Monitor: TimeOut Not Reconn.")) return;
      // A zero flag means the reconnect request has been taken up; then the state machine waits
      // for the connection.
      if (!withSrvConn(c, NPC_F_VP_COM_GetReConnectFlag)) {
        log("Srv Monitor: Start Wait Conn Result.");
        setState(c, NPC_D_MPI_MON_CLT_SLPS_WAIT_CONN);
      }
      return;
    }
    case NPC_D_MPI_MON_CLT_SLPS_WAIT_CONN: {
      if (stateExpired(c, now, "Srv Monitor: TimeOut Connect Fail.")) return;
      // Stays in this state until the connection reports the server is reachable or the 24 s run
      // out.
      if (!withSrvConn(c, NPC_F_VP_COM_CheckAuthConnState)) return;
      log("Srv Monitor: Connect Srv Success, Start Login Srv.");
      const int32_t charset = c->iCharset.load();
      // The charset is sent before the sign-in. If that fails, the step goes back to the reconnect
      // request, whose 24 s are measured from this new state.
      if (sendNoWait(c, NPC_D_MONA_SET_CHARSET, &charset, sizeof charset) != 1) {
        log("Srv Monitor: Set Char Fail.");
        setState(c, NPC_D_MPI_MON_CLT_SLPS_RECONN_REQ);
        return;
      }
      if (backgroundLogin(c)) {
        log("Srv Monitor: Login Srv And DownLoad Dev Success.");
        // Restarted so the first connection check comes 3 s after the sign-in.
        a.qwLastCheckTick = NPC_F_SYS_GetTickCount64();
        setState(c, NPC_D_MPI_MON_CLT_SLPS_LOGGED_IN);
      } else {
        log("Srv Monitor: Login Srv And DownLoad Dev Fail, Reconnect.");
        setState(c, NPC_D_MPI_MON_CLT_SLPS_IDLE);
      }
      return;
    }
    case NPC_D_MPI_MON_CLT_SLPS_LOGGED_IN: {
      // The network must have been down for at least 2000 ms in a row before the session is given
      // up.
      if (!netUp && now - a.qwNetDownTick >= 2000) {
        log("Srv Monitor: Net State is Disconn.");
        setState(c, NPC_D_MPI_MON_CLT_SLPS_IDLE);
        return;
      }
      // The connection is checked every 3 s; a lost connection goes back to idle, and from there
      // to a reconnect.
      if (now - a.qwLastCheckTick >= 3000) {
        a.qwLastCheckTick = now;
        if (!withSrvConn(c, NPC_F_VP_COM_CheckAuthConnState)) {
          log("Srv Monitor: Srv Disconnect.");
          setState(c, NPC_D_MPI_MON_CLT_SLPS_IDLE);
          return;
        }
      }
      if (!a.bPushSent) {
        // Set before the send, so a client type that sends nothing, or a failed send, is not tried
        // again until the next sign-in.
        a.bPushSent = true;
        int type;
        // Body layout: bytes 0-3 the login number, 4-131 the client token, 132-135 and 136-139 the
        // two push values, and the rest zero.
        uint8_t body[144];
        memset(body, 0, sizeof body);
        {
          std::lock_guard<std::mutex> lk(a.tLock);
          type = a.tIn.iClientType;
          memcpy(body + 4, a.tIn.sClientToken, sizeof a.tIn.sClientToken);
          memcpy(body + 132, &a.iPushValue1, 4);
          memcpy(body + 136, &a.iPushValue2, 4);
        }
        if (type == 2 || type == 4) {
          const uint32_t loginNo = static_cast<uint32_t>(c->iLoginNum.load());
          memcpy(body, &loginNo, 4);
          sendNoWait(c, NPC_D_MONA_PUSH_ACTIVATE, body, sizeof body);
        }
      }
      // A refresh that AddDevNodeEx asked for runs 5000 ms after it was asked. The flag is cleared
      // first, so a failed download is not repeated.
      if (a.bRefreshPending.load() && now - a.qwRefreshTick.load() >= 5000) {
        a.bRefreshPending.store(false);
        if (NPC_F_MPI_MON_CLT_PR_DownloadDevList(c)) {
          log("Srv Monitor: DownLoad Usr Dev List Success.");
          queueMsg(c, NPC_D_MPI_MON_CLT_MSG_REFRESH, nullptr, 0);
        } else {
          log("Srv Monitor: DownLoad Usr Dev List Fail.");
        }
      }
      return;
    }
    default:
      return;
  }
}

void loginThread(Client c) {
  NPC_S_MPI_MON_CLT_ACCOUNT& a = c->tAccount;
  for (;;) {
    // The bus is told the network state on every round, before the step.
    if (c->hBus) NPC_F_NXTP_SYN_SetNicState(c->hBus, NPC_F_MPI_MON_CLT_PR_PeekNetState());
    loginStep(c);
    bool writeNodes = false;
    {
      std::lock_guard<std::mutex> lk(c->tDevListLock);
      // Only the node file is written here, once the tree has been unchanged for more than 1000
      // ms; parameter entries added by putParam are saved with the next download or sign-in.
      writeNodes = a.bTreeDirty && NPC_F_SYS_GetTickCount64() - a.qwTreeChangedTick > 1000;
    }
    if (writeNodes) writeCacheFiles(c, true, false);
    std::unique_lock<std::mutex> lk(a.tThreadLock);
    // Sleeps up to 500 ms, and wakes at once when StopLoginServer sets bStop and notifies.
    NPC_F_SYS_CLOCK_WaitUntil(lk, a.tThreadCv, NPC_F_SYS_GetTickCount64() + 500, [&a] { return a.bStop; });
    if (a.bStop) return;
  }
}

// ---- Lists handed out ---------------------------------------------------------------------------------

bool checkClient(Client c) {
  if (c) return true;
  // The error is stored against no client, because there is none.
  setError(nullptr, 12, "Param Error: in_hMonClient");
  return false;
}

}  // namespace

// A snapshot handed to the caller, which reads it without any client lock.
struct NPC_S_MPI_MON_CLT_DEV_LIST {
  std::vector<NPC_S_MPI_MON_DEV_NODE> tNodes;
  // tConnModes runs parallel to tNodes and is indexed the same way.
  std::vector<int32_t> tConnModes;  // per node: its device's connect mode at the query, 0 for folders
  // iPos is the cursor of GetNextDevNode; MoveFirst resets it to 0.
  size_t iPos = 0;
};

// ==== Texts ============================================================================================

int NPC_F_MPI_MON_CLT_PR_GetRequFailText(int language, int result, const char* operation, char* text, int textSize) {
  // Returns the code to store with the text. Example: result 4 in English gives "<op> failed
  // because: Wrong password." and code 102; result 77 gives the "Other errors: 77." text and code
  // 9.
  if (!text || textSize <= 0) return 0;
  const char* op = operation ? operation : "";
  for (const ResultText& r : kResultTexts) {
    if (r.iResult == result) {
      if (language)
        snprintf(text, static_cast<size_t>(textSize), "%s failed because: %s", op, r.en);
      else
        snprintf(text, static_cast<size_t>(textSize), "%s失败，原因：%s", op, r.zh);
      return r.iCode;
    }
  }
  if (language)
    snprintf(text, static_cast<size_t>(textSize), "%s failed because: Other errors: %ld.", op, static_cast<long>(result));
  else
    snprintf(text, static_cast<size_t>(textSize), "%s失败，原因：系统错误: %ld.", op, static_cast<long>(result));
  return 9;
}

void NPC_F_MPI_MON_CLT_PR_SetRequFailMsg(NPC_H_MPI_MON_CLIENT c, int result, const char* operation) {
  char text[512];
  const int code = NPC_F_MPI_MON_CLT_PR_GetRequFailText(english(c) ? 1 : 0, result, operation, text, sizeof text);
  // The text is made in one language only and is passed as both the English and the Chinese text.
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, code, text, text);
}

// ==== Parsers ==========================================================================================

int NPC_F_MPI_MON_CLT_PR_ParseLoginResp(const void* data, int len, NPC_S_MPI_MON_LOGIN_RESP_HEAD* head,
                                        std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY>* entries) {
  if (!data || len <= 0 || !head || !entries) return 0;
  int pos = 0;
  // The head carries the entry count, iDevNodeNum, which parseEntries checks against the bytes
  // left.
  if (!NPC_F_MPI_MON_LoginRespHead_Get(data, len, &pos, head)) return 0;
  return parseEntries(data, len, &pos, head->iDevNodeNum, entries) ? 1 : 0;
}

int NPC_F_MPI_MON_CLT_PR_ParseDevListResp(const void* data, int len,
                                          std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY>* entries) {
  if (!data || len <= 0 || !entries) return 0;
  int pos = 0, count = 0;
  // Here the count comes as a leading tagged integer before the entries.
  if (!NPC_F_DS_CPX_GetNextData_INT(data, len, &pos, &count)) return 0;
  return parseEntries(data, len, &pos, count, entries) ? 1 : 0;
}

int NPC_F_MPI_MON_CLT_PR_ParseSrvPush(uint32_t funcId, const uint8_t* body, int len, NPC_S_MPI_MON_CLT_PUSH_MSG* m,
                                      NPC_S_MPI_MON_DEV_NODE* node) {
  if (!m || len < 0 || (len > 0 && !body)) return 0;
  // m is zeroed first, so any unused part of ucBody is zero; an unknown funcId returns 0.
  memset(m, 0, sizeof *m);
  switch (funcId) {
    case NPC_D_MONA_PUSH_ORDER:
      m->iMsgType = NPC_D_MPI_MON_CLT_MSG_ORDER;
      // The order body is copied raw, up to 1024 bytes.
      if (len > 0) memcpy(m->ucBody, body, static_cast<size_t>(len > 1024 ? 1024 : len));
      return 1;
    case NPC_D_MONA_PUSH_PROMPT: {
      // 8 bytes, then the text (at most 511 characters kept, always terminated).
      if (len < 8) return 0;
      m->iMsgType = NPC_D_MPI_MON_CLT_MSG_PROMPT;
      memcpy(m->ucBody, body, 8);
      // The first 8 bytes are copied raw and the text follows from byte 8.
      NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(m->ucBody + 8), 512, reinterpret_cast<const char*>(body + 8),
                         static_cast<size_t>(len - 8));
      return 1;
    }
    case NPC_D_MONA_PUSH_NODE:
    case NPC_D_MONA_PUSH_NODE2: {
      NPC_S_MPI_MON_DEV_NODE n;
      if (funcId == NPC_D_MONA_PUSH_NODE) {
        // One device list entry.
        int pos = 0;
        NPC_S_MPI_MON_DEV_LIST_ENTRY e;
        if (!NPC_F_MPI_MON_DevListEntry_Get(body, len, &pos, &e)) return 0;
        // An entry push keeps its rights, unlike the plain list download.
        n = nodeOf(e, true);
      } else {
        // The 268-byte node record; its texts are cut to their fields.
        if (len < static_cast<int>(sizeof n)) return 0;
        memcpy(&n, body, sizeof n);
        // Only the last byte of each text field is forced to NUL, and the right count is held to
        // 0..64.
        n.sNodeName[sizeof n.sNodeName - 1] = 0;
        n.sDevId[sizeof n.sDevId - 1] = 0;
        if (n.iDevPopNum < 0 || n.iDevPopNum > 64) n.iDevPopNum = n.iDevPopNum < 0 ? 0 : 64;
      }
      m->iMsgType = NPC_D_MPI_MON_CLT_MSG_NODE;
      const int32_t flag = 0;
      // ucBody holds a 4-byte flag of 0 and then the node record.
      memcpy(m->ucBody, &flag, 4);
      memcpy(m->ucBody + 4, &n, sizeof n);
      if (node) *node = n;
      return 1;
    }
    case NPC_D_MONA_PUSH_NODE_DEL:
      if (len < 4) return 0;
      m->iMsgType = NPC_D_MPI_MON_CLT_MSG_NODE_DEL;
      // Only the 4-byte node id is read; node receives an otherwise zeroed record with just that
      // id.
      memcpy(m->ucBody, body, 4);
      if (node) {
        memset(node, 0, sizeof *node);
        memcpy(&node->dwNodeId, body, 4);
      }
      return 1;
    case NPC_D_MONA_PUSH_RIGHTS: {
      // All-rights flag (bool) and the right table (byte array), tagged.
      int pos = 0, all = 0, type = 0, count = 0;
      char* tmp = nullptr;
      int tmpCap = 0, tmpLen = 0;
      const bool ok = NPC_F_DS_CPX_GetNextData_BOOL(body, len, &pos, &all) &&
                      NPC_F_DS_CPX_GetNextData_ARRAY(body, len, &pos, &type, &count, &tmp, &tmpCap, &tmpLen) &&
                      type == NPC_D_DS_CPX_ELEM_BYTE && count >= 0;
      if (ok) {
        // At most 64 rights are kept: 80 in the table keep the first 64, and the body then holds
        // the flag, the kept count and the bytes.
        const int32_t kept = count > 64 ? 64 : count;
        const int32_t flag = all;
        m->iMsgType = NPC_D_MPI_MON_CLT_MSG_RIGHTS;
        memcpy(m->ucBody, &flag, 4);
        memcpy(m->ucBody + 4, &kept, 4);
        if (kept > 0) memcpy(m->ucBody + 8, tmp, static_cast<size_t>(kept));
      }
      // The array buffer is freed whether or not decoding succeeded.
      NPC_F_MEM_MG_FreeDataBuf(&tmp, &tmpCap, &tmpLen);
      return ok ? 1 : 0;
    }
    case NPC_D_MONA_PUSH_DEV_ALARM:
    case NPC_D_MONA_PUSH_DEV_ALARM_V2:
    case NPC_D_MONA_PUSH_NOTICE:
    case NPC_D_MONA_PUSH_CAMERA_ALARM:
    case NPC_D_MONA_PUSH_CAMERA_ALARM_V2:
      return NPC_F_MPI_MON_CLT_PR_ParseAlarmPush(funcId, body, len, m);
    default:
      return 0;
  }
}

int NPC_F_MPI_MON_CLT_PR_DoSrvPush(NPC_H_MPI_MON_CLIENT c, const uint8_t* packet, int len) {
  // Reads a 24-byte head: the type at byte 2 (only 0 is taken), the function id at 4 and the body
  // length at 20. The body must fit in what follows, so a 100-byte packet allows up to 76 bytes of
  // body.
  if (!c || !packet || len < 24) return 0;
  uint32_t funcId, bodyLen;
  uint16_t type;
  memcpy(&type, packet + 2, 2);
  memcpy(&funcId, packet + 4, 4);
  memcpy(&bodyLen, packet + 20, 4);
  if (type != 0 || static_cast<int64_t>(bodyLen) > static_cast<int64_t>(len) - 24) return 0;
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  NPC_S_MPI_MON_DEV_NODE node;
  if (!NPC_F_MPI_MON_CLT_PR_ParseSrvPush(funcId, packet + 24, static_cast<int>(bodyLen), &m, &node)) {
    // Only function ids from the order push up to the second node push are logged when they fail
    // to parse; other ids return 0 silently.
    if (funcId >= NPC_D_MONA_PUSH_ORDER && funcId <= NPC_D_MONA_PUSH_NODE2)
      NPC_F_LOG_SR_WriteLogF("NPC_F_MPI_MON_CLT_PR_DoSrvPush 0x%x body error.", funcId);
    return 0;
  }
  // Apply it to what the client keeps.
  if (m.iMsgType == NPC_D_MPI_MON_CLT_MSG_NODE) {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    bool found = false;
    // Every node with the pushed id is replaced; when none exists, the node is appended.
    for (auto& n : c->tAccount.tNodes)
      if (n.dwNodeId == node.dwNodeId) {
        n = node;
        found = true;
      }
    if (!found) c->tAccount.tNodes.push_back(node);
    markTreeChanged(c);
  } else if (m.iMsgType == NPC_D_MPI_MON_CLT_MSG_NODE_DEL) {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    removeSubtree(&c->tAccount.tNodes, node.dwNodeId);
    markTreeChanged(c);
  } else if (m.iMsgType == NPC_D_MPI_MON_CLT_MSG_RIGHTS) {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    int32_t flag, count;
    memcpy(&flag, m.ucBody, 4);
    memcpy(&count, m.ucBody + 4, 4);
    c->tAccount.bIfAllPop = flag;
    c->tAccount.iPopNum = count;
    memset(c->tAccount.ucPopTable, 0, 64);
    // count is at most 64 here, because the parser already held it to that.
    memcpy(c->tAccount.ucPopTable, m.ucBody + 8, static_cast<size_t>(count));
  }
  // The message is queued after the client's own copy has been updated, so a reader of the queue
  // finds the tree already changed.
  queueMsg(c, m.iMsgType, m.ucBody, sizeof m.ucBody);
  return 1;
}

void NPC_F_MPI_MON_CLT_PR_SrvPushCallback(void* user, const uint8_t* packet, int len) {
  // user is the client that reconnectTo registered with the connection.
  NPC_F_MPI_MON_CLT_PR_DoSrvPush(static_cast<NPC_H_MPI_MON_CLIENT>(user), packet, len);
}

// ==== Sign-in ==========================================================================================

int NPC_F_MPI_MON_CLT_LoginEx(NPC_H_MPI_MON_CLIENT c, const char* userId, const char* password, const char* clientId,
                              const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in,
                              NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out) {
  if (!checkClient(c)) return 0;
  if (!userId || !userId[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  if (!password) return setError(c, 12, "Param Error: in_pUserPwd"), 0;
  if (!clientId || !clientId[0]) return setError(c, 12, "Param Error: in_pClientId"), 0;
  if (!in || in->iClientType == 0) return setError(c, 12, "Param Error: in_pPrInParam->iClientType"), 0;
  if (!in->sClientLanguage[0]) return setError(c, 12, "Param Error: in_pPrInParam->sClientLanguage"), 0;
  if (!in->sClientCustomFlag[0]) return setError(c, 12, "Param Error: in_pPrInParam->sClientCustomFlag"), 0;
  if (!in->sClientToken[0]) return setError(c, 12, "Param Error: in_pPrInParam->sClientToken"), 0;
  if (!in->sClientVerNo[0]) return setError(c, 12, "Param Error: in_pPrInParam->sClientVerNo"), 0;

  LoginData d;
  memset(&d, 0, sizeof d);
  // A password over 64 characters is refused before it is copied, so it is never cut silently.
  if (strlen(password) > 64) {
    setError(c, 6, "Password is too long.", "密码太长.");
    return 0;
  }
  copyText(d.sUserId, userId, 32);
  copyText(d.sUserPwd, password, 64);
  copyText(d.sClientId, clientId, 128);
  d.tIn = *in;

  const bool local = c->iSaveMode.load() == NPC_D_MPI_MON_CLT_LOCAL_MODE;
  // A new LoginEx lifts an earlier refusal; the running background thread stops first.
  NPC_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(c);
  c->tAccount.bRefused.store(false);
  int result = 0;
  if (local) {
    // Local mode always makes the full sign-in and saves nothing to the configuration record.
    if (!remoteLogin(c, d, &result, false)) return 0;
  } else {
    bool same;
    NPC_S_MPI_MON_CLT_SAVE_CONFIG saved;
    {
      std::lock_guard<std::mutex> lk(c->tLock);
      saved = c->tSaveConfig;
    }
    // The saved texts are read within their fields: a 64-character password fills its field.
    Field<32> savedUser(saved.sUserId);
    Field<64> savedPwd(saved.sUserPwd);
    // The cached path needs a saved user id and the same user and password; any difference makes a
    // full sign-in against the server.
    same = savedUser.s[0] && strcmp(savedUser.s, d.sUserId) == 0 && strcmp(savedPwd.s, d.sUserPwd) == 0;
    if (!same) {
      if (!remoteLogin(c, d, &result, false)) return 0;
      std::lock_guard<std::mutex> lk(c->tLock);
      NPC_S_MPI_MON_CLT_SAVE_CONFIG& r = c->tSaveConfig;
      memcpy(r.sUserId, d.sUserId, sizeof r.sUserId);  // 32: the id was cut to 31 characters
      memcpy(r.sUserPwd, d.sUserPwd, sizeof r.sUserPwd);
      memcpy(r.sLoginClientId, d.sClientId, sizeof r.sLoginClientId);
      memcpy(r.ucLoginInParam, &d.tIn, sizeof r.ucLoginInParam);
      {
        std::lock_guard<std::mutex> alk(c->tAccount.tLock);
        r.tLoginOut = c->tAccount.tOut;
      }
      // A failed write is only logged; the sign-in itself still counts as done.
      if (!NPC_F_MPI_MON_MNLD_DM_WriteConfigFile(&r))
        NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_PR_WriteConfigFile fail.", 2);
      // The background thread then starts already signed in and only watches the connection.
      c->tAccount.iState.store(NPC_D_MPI_MON_CLT_SLPS_LOGGED_IN);
    } else {
      // The cached sign-in: no traffic; the background thread signs in later.
      {
        std::lock_guard<std::mutex> lk(c->tAccount.tLock);
        NPC_S_MPI_MON_CLT_ACCOUNT& a = c->tAccount;
        putSignIn(&a, d);
        a.tOut = saved.tLoginOut;
        a.bIfAllPop = a.tOut.bIfAllPop;
        // The saved right count comes from disk, so it is held to 0..64 before the right checks
        // use it.
        a.iPopNum = a.tOut.iPopNum < 0 ? 0 : (a.tOut.iPopNum > 64 ? 64 : a.tOut.iPopNum);
        memcpy(a.ucPopTable, a.tOut.ucPopTable, sizeof a.ucPopTable);
        a.bCached = true;
      }
      // No session number yet: calls that need one fail with code 124 until the background thread
      // signs in.
      c->iLoginNum.store(0);
      // The tree comes from the cache files saved for this user.
      NPC_F_MPI_MON_CLT_LocalDeviceList(c);
      // The thread's first step checks the connection and then signs in with these saved data.
      c->tAccount.iState.store(NPC_D_MPI_MON_CLT_SLPS_WAIT_CONN);
    }
  }
  wipe(d.sUserPwd, sizeof d.sUserPwd);
  if (out) {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    *out = c->tAccount.tOut;
  }
  if (!local) {
    // d.sUserId and d.sClientId are still intact here; only the password copy was wiped.
    if (c->hBus) NPC_F_NXTP_SYN_SetUserClientInfo(c->hBus, d.sUserId, in->iClientType, d.sClientId);
    if (!NPC_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(c))
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_LoginEx NPC_F_MPI_MON_CLT_PR_SLPS_StartLoginServer fail.", 2);
  }
  return 1;
}

int NPC_F_MPI_MON_CLT_Logout(NPC_H_MPI_MON_CLIENT c) {
  if (!checkClient(c)) return 0;
  const uint32_t loginNo = static_cast<uint32_t>(c->iLoginNum.load());
  // Refused with code 124 when there is no session. The number is reset only after the server has
  // accepted the logout.
  if (loginNo == 0) return setError(c, 124, "No Login", "未登录"), 0;
  if (!simpleRequest(c, NPC_D_MONA_LOGOUT, &loginNo, sizeof loginNo, "Client logout")) return 0;
  c->iLoginNum.store(0);
  return 1;
}

int NPC_F_MPI_MON_CLT_GetLoginStatus(NPC_H_MPI_MON_CLIENT c) {
  // -1 for a null client; otherwise the background thread's state number.
  if (!checkClient(c)) return -1;
  return c->tAccount.iState.load();
}

int NPC_F_MPI_MON_CLT_SetCharset(NPC_H_MPI_MON_CLIENT c, int charset) {
  if (!checkClient(c)) return 0;
  if (charset != 0 && charset != 1) return setError(c, 12, "NPC_F_MPI_MON_CLT_SetCharset in_iCharset error."), 0;
  const int32_t v = charset;
  if (sendNoWait(c, NPC_D_MONA_SET_CHARSET, &v, sizeof v) != 1)
    return setError(c, 6, "NPC_F_MPI_MON_CLT_SetCharset fail."), 0;
  // Stored only after a successful send; the login thread sends the stored value again on each
  // reconnect.
  c->iCharset.store(charset);
  return 1;
}

// ==== The tree ==========================================================================================

int NPC_F_MPI_MON_CLT_PR_DownloadDevList(NPC_H_MPI_MON_CLIENT c) {
  if (!checkClient(c)) return 0;
  // The body holds the session number followed by a zero word.
  const uint32_t body[2] = {static_cast<uint32_t>(c->iLoginNum.load()), 0};
  char* ans = nullptr;
  int ansLen = 0;
  if (!simpleRequest(c, NPC_D_MONA_GET_DEV_LIST, body, sizeof body, "Get user dev list", &ans, &ansLen)) return 0;
  std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY> entries;
  const int ok = NPC_F_MPI_MON_CLT_PR_ParseDevListResp(ans, ansLen, &entries);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  // A list that cannot be parsed empties the tree and marks it unloaded, so the next DevList_Query
  // downloads again.
  if (!ok) {
    {
      std::lock_guard<std::mutex> lk(c->tDevListLock);
      c->tAccount.tNodes.clear();
      c->bDevListLoaded = false;
    }
    setError(c, 1, "ParserDevListRespBody Fail");
    return 0;
  }
  // A plain download carries no per-device rights, so these nodes get empty right tables.
  replaceTree(c, entries, false);
  // Both per-user cache files follow every download, in local mode too (named with the user id
  // the local sign-in took), so a later cached load finds the tree whichever mode wrote it. A
  // local client that has not signed in has no user to name the files after and writes none.
  char uid[33];
  userIdOf(c, uid);
  if (uid[0] || c->iSaveMode.load() != NPC_D_MPI_MON_CLT_LOCAL_MODE) {
    std::vector<NPC_S_MPI_MON_DEV_NODE> nodes;
    {
      std::lock_guard<std::mutex> lk(c->tDevListLock);
      nodes = c->tAccount.tNodes;
      c->tAccount.bTreeDirty = false;
    }
    // With an empty user id (server mode before any sign-in) the file name is refused and the
    // download reports failure, although the tree in memory has already been replaced.
    if (!NPC_F_MPI_MON_MNLD_DM_WriteUserNodeFile(uid, nodes)) {
      setError(c, 1, "SaveDevNodeList Fail");
      return 0;
    }
    if (!writeCacheFiles(c, false, true)) {
      setError(c, 1, "SaveDevParamList Fail");
      return 0;
    }
  }
  return 1;
}

NPC_H_MPI_MON_CLT_DEV_LIST NPC_F_MPI_MON_CLT_DevList_Query(NPC_H_MPI_MON_CLIENT c, uint32_t parentNodeId) {
  if (!checkClient(c)) return nullptr;
  bool loaded;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    loaded = c->bDevListLoaded;
  }
  // The tree is downloaded only when nothing is loaded; otherwise the list is built from what is
  // in memory.
  if (!loaded && !NPC_F_MPI_MON_CLT_PR_DownloadDevList(c)) return nullptr;
  auto* list = new (std::nothrow) NPC_S_MPI_MON_CLT_DEV_LIST;
  if (!list) return setError(c, 4, "Create list fail."), nullptr;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    // Only the direct children of parentNodeId are taken; 0 or any other id matches by plain
    // equality.
    for (const auto& n : c->tAccount.tNodes)
      if (n.dwParentNodeId == parentNodeId) list->tNodes.push_back(n);
  }
  // Each device node's connect mode, from the parameter entry camera creation would use (the
  // first with its identifier), through one index so that a large tree stays linear.
  list->tConnModes.assign(list->tNodes.size(), 0);
  std::unordered_map<std::string, int32_t> modes;
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams)
      modes.emplace(std::string(it.tParam.sDevId, strnlen(it.tParam.sDevId, sizeof it.tParam.sDevId)),
                    it.tParam.iConnMode);
  }
  for (size_t i = 0; i < list->tNodes.size(); ++i) {
    const NPC_S_MPI_MON_DEV_NODE& n = list->tNodes[i];
    // Folders keep connect mode 0, and so does a device with no parameter entry.
    if (n.iNodeType == 0) continue;
    auto found = modes.find(std::string(n.sDevId, strnlen(n.sDevId, sizeof n.sDevId)));
    if (found != modes.end()) list->tConnModes[i] = found->second;
  }
  return list;
}

void NPC_F_MPI_MON_CLT_DevList_MoveFirst(NPC_H_MPI_MON_CLT_DEV_LIST list) {
  if (list) list->iPos = 0;
}

const NPC_S_MPI_MON_DEV_NODE* NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(NPC_H_MPI_MON_CLT_DEV_LIST list) {
  // The returned pointer stays valid until the list is released.
  if (!list || list->iPos >= list->tNodes.size()) return nullptr;
  return &list->tNodes[list->iPos++];
}

int NPC_F_MPI_MON_CLT_DevList_GetConnMode(NPC_H_MPI_MON_CLT_DEV_LIST list, const NPC_S_MPI_MON_DEV_NODE* node) {
  if (!list || !node || list->tNodes.empty()) return 0;
  const NPC_S_MPI_MON_DEV_NODE* first = list->tNodes.data();
  // Only a pointer into this list's own nodes is looked up; any other pointer gives 0.
  if (node < first || node >= first + list->tNodes.size()) return 0;
  return list->tConnModes[static_cast<size_t>(node - first)];
}

// Deleting a null list does nothing.
void NPC_F_MPI_MON_CLT_DevList_Release(NPC_H_MPI_MON_CLT_DEV_LIST list) { delete list; }

int NPC_F_MPI_MON_CLT_LocalDeviceList(NPC_H_MPI_MON_CLIENT c) {
  if (!checkClient(c)) return 0;
  char uid[33];
  userIdOf(c, uid);
  std::vector<NPC_S_MPI_MON_DEV_NODE> nodes;
  std::vector<NPC_S_SMP_COM_BODY_MONA_DEV_PARAM> params;
  // Both files are read for the account's user id; an empty id fails the file name and reads
  // nothing.
  const bool gotNodes = NPC_F_MPI_MON_MNLD_DM_ReadUserNodeFile(uid, &nodes) != 0;
  const bool gotParams = NPC_F_MPI_MON_MNLD_DM_ReadUserDevParamFile(uid, &params) != 0;
  // Each list is replaced only when its own file was read. A missing node file leaves the tree
  // unloaded, so the next query downloads it.
  if (gotParams) setParams(c, params);
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  if (gotNodes) c->tAccount.tNodes.swap(nodes);
  c->bDevListLoaded = gotNodes;
  return gotNodes ? 1 : 0;
}

int NPC_F_MPI_MON_CLT_AddDevNodeEx(NPC_H_MPI_MON_CLIENT c, int nodeType, uint32_t parentId, const char* name,
                                   int vendorId, int connMode, const char* connParam, NPC_S_MPI_MON_DEV_NODE* out) {
  if (!checkClient(c)) return 0;
  if (!name) return setError(c, 12, "Param Error: in_pNodeName"), 0;
  // Needs a session number; the cached sign-in has none until the background thread signs in.
  const uint32_t loginNo = static_cast<uint32_t>(c->iLoginNum.load());
  if (loginNo == 0) return setError(c, 124, "No Login", "未登录"), 0;
  char devId[33] = "";
  // 1. The device.
  if (nodeType != 0) {
    // The connect parameter must be 255 characters or fewer; folders (node type 0) need none and
    // skip the device request.
    if (!connParam || strlen(connParam) > 255) return setError(c, 12, "Param Error: in_pConnParam"), 0;
    NPC_S_SMP_COM_BODY_MONA_ADD_DEV b;
    memset(&b, 0, sizeof b);
    b.dwLoginNo = loginNo;
    b.iConnMode = connMode;
    b.iVendorId = vendorId;
    copyText(b.sConnParam, connParam, 1023);
    char* ans = nullptr;
    int ansLen = 0;
    if (!simpleRequest(c, NPC_D_MONA_ADD_DEV, &b, sizeof b, "Add dev", &ans, &ansLen)) return 0;
    // The answer must be exactly one device record; the new device's identifier is taken from it.
    const bool fits = ansLen == static_cast<int>(sizeof b);
    if (fits) memcpy(&b, ans, sizeof b);
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    if (!fits) return setError(c, 1, "Add dev fail."), 0;
    NPC_F_TEXT_CopyRaw(devId, sizeof devId, b.sDevId, sizeof b.sDevId);
  }
  // 2. The node; the device goes again when it cannot be made.
  NPC_S_SMP_COM_BODY_MONA_NODE_INFO nb;
  memset(&nb, 0, sizeof nb);
  nb.dwLoginNo = loginNo;
  nb.dwParentNodeId = parentId;
  nb.iNodeType = nodeType;
  copyText(nb.sDevId, devId, 31);
  copyText(nb.sNodeName, name, 31);
  char* ans = nullptr;
  int ansLen = 0;
  bool ok = simpleRequest(c, NPC_D_MONA_ADD_NODE, &nb, sizeof nb, "Add node", &ans, &ansLen) != 0;
  if (ok) {
    ok = ansLen == static_cast<int>(sizeof nb);
    if (ok) memcpy(&nb, ans, sizeof nb);
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    if (!ok) setError(c, 1, "Add node fail.");
  }
  if (!ok) {
    // If the node cannot be made, the device just added is deleted again. The outcome of that
    // delete is not checked, and the node failure is what gets reported.
    if (devId[0]) {
      NPC_S_SMP_COM_BODY_MONA_DEL_DEV db;
      memset(&db, 0, sizeof db);
      db.dwLoginNo = loginNo;
      copyText(db.sDevId, devId, 31);
      int result = 0;
      char* dans = nullptr;
      int dlen = 0;
      call(c, NPC_D_MONA_DEL_DEV, &db, sizeof db, &result, &dans, &dlen, c->iWaitRespTimeout.load());
      NPC_F_VP_COM_TRANS_ReleaseDataBuf(dans);
    }
    return 0;
  }
  // 3. The node and the parameter entry.
  NPC_S_MPI_MON_DEV_NODE n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = nb.dwNodeId;
  n.dwParentNodeId = parentId;
  n.iNodeType = nodeType;
  n.usVendorId = static_cast<uint16_t>(vendorId);
  copyText(n.sNodeName, name, 127);
  copyText(n.sDevId, devId, 31);
  n.ucIfPtz = 1;
  // A new node starts with PTZ and the device state set to 1, and with no rights; the refresh
  // download replaces it later.
  n.ucDevState = 1;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    c->tAccount.tNodes.push_back(n);
    markTreeChanged(c);
  }
  if (nodeType != 0) {
    NPC_S_SMP_COM_BODY_MONA_DEV_PARAM p;
    memset(&p, 0, sizeof p);
    copyText(p.sDevId, devId, 31);
    p.iConnMode = connMode;
    p.iVendorId = vendorId;
    copyText(p.sConnParam, connParam, 255);
    p.ucIfPtz = 1;
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    putParam(c, p);
  }
  // 4. The background thread downloads the list 5 s later.
  if (c->iSaveMode.load() != NPC_D_MPI_MON_CLT_LOCAL_MODE) {
    c->tAccount.qwRefreshTick.store(NPC_F_SYS_GetTickCount64());
    c->tAccount.bRefreshPending.store(true);
  }
  if (out) *out = n;
  NPC_F_LOG_SR_ShowInfo("Add dev node success!");
  return 1;
}

int NPC_F_MPI_MON_CLT_AddDevNode(NPC_H_MPI_MON_CLIENT c, int nodeType, uint32_t parentId, const char* name,
                                 int vendorId, int connMode, const char* connParam, NPC_S_MPI_MON_DEV_NODE* node) {
  // Passes everything on unchanged to NPC_F_MPI_MON_CLT_AddDevNodeEx.
  return NPC_F_MPI_MON_CLT_AddDevNodeEx(c, nodeType, parentId, name, vendorId, connMode, connParam, node);
}

int NPC_F_MPI_MON_CLT_DelDevNode(NPC_H_MPI_MON_CLIENT c, uint32_t nodeId) {
  if (!checkClient(c)) return 0;
  const uint32_t loginNo = static_cast<uint32_t>(c->iLoginNum.load());
  if (loginNo == 0) return setError(c, 124, "No Login", "未登录"), 0;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    bool found = false;
    // A node missing from the tree in memory is refused locally with code 132, without a server
    // call.
    for (const auto& n : c->tAccount.tNodes) found = found || n.dwNodeId == nodeId;
    if (!found) return setError(c, 132, "The query object does not exist."), 0;
  }
  const uint32_t body[2] = {loginNo, nodeId};
  if (!simpleRequest(c, NPC_D_MONA_DEL_DEV_NODE, body, sizeof body, "Delete common dev")) return 0;
  // The node and its subtree.
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  // After the server agrees, the node and everything below it leave the tree in memory; the
  // parameter entries stay.
  removeSubtree(&c->tAccount.tNodes, nodeId);
  markTreeChanged(c);
  return 1;
}

int NPC_F_MPI_MON_CLT_CheckGlobalPop(NPC_H_MPI_MON_CLIENT c, int right) {
  // Rights above 100 are always refused, since values from 101 upward are denials in a node's
  // table.
  if (!c || right > 100) return 0;
  std::lock_guard<std::mutex> lk(c->tAccount.tLock);
  if (c->tAccount.bIfAllPop) return 1;
  // Bounded by 64 even if iPopNum is larger.
  for (int i = 0; i < c->tAccount.iPopNum && i < 64; ++i)
    if (c->tAccount.ucPopTable[i] == right) return 1;
  return 0;
}

int NPC_F_MPI_MON_CLT_CheckDevPop(NPC_H_MPI_MON_CLIENT c, const NPC_S_MPI_MON_DEV_NODE* node, int right) {
  if (!c || !node || right > 100) return 0;
  const int num = node->iDevPopNum < 0 ? 0 : (node->iDevPopNum > 64 ? 64 : node->iDevPopNum);
  for (int i = 0; i < num; ++i)
    if (node->ucDevPopTable[i] == right + 100) return 0;
  if (NPC_F_MPI_MON_CLT_CheckGlobalPop(c, right)) return 1;
  for (int i = 0; i < num; ++i)
    if (node->ucDevPopTable[i] == right) return 1;
  return 0;
}

int NPC_F_MPI_MON_CLT_GetDevPromptList(NPC_H_MPI_MON_CLIENT c, int* count, int32_t** table) {
  if (!checkClient(c) || !count || !table) return 0;
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  const auto& v = c->tAccount.tPrompts;
  *count = static_cast<int>(v.size());
  *table = static_cast<int32_t*>(malloc((v.size() + 1) * sizeof(int32_t)));
  if (!*table) return setError(c, 4, "Create list fail."), 0;
  if (!v.empty()) memcpy(*table, v.data(), v.size() * sizeof(int32_t));
  return 1;
}

void NPC_F_MPI_MON_CLT_ReleaseDevPromptList(int32_t* table) { free(table); }

// ==== Messages ===========================================================================================

int NPC_F_MPI_MON_CLT_GetPushMsg(NPC_H_MPI_MON_CLIENT c, NPC_S_MPI_MON_CLT_PUSH_MSG* record, int waitMs) {
  if (!checkClient(c) || !record) return 0;
  int len = sizeof *record;
  // waitMs is passed to the queue as is; 1 when a message was taken.
  return NPC_F_TOOLS_QUEUE_GetData(c->hMsgQueue, record, &len, waitMs) ? 1 : 0;
}

// ==== Background login thread ============================================================================

int NPC_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return 0;
  // Any running thread is stopped and joined first, so at most one login thread exists.
  NPC_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(c);
  NPC_S_MPI_MON_CLT_ACCOUNT& a = c->tAccount;
  {
    std::lock_guard<std::mutex> lk(a.tThreadLock);
    a.bStop = false;
  }
  a.qwStateTick = NPC_F_SYS_GetTickCount64();
  // Set 1,000,000 ms in the past, so the idle state's 5 s or 60 s pause has already run out when
  // the thread starts.
  a.qwLastReconnTick = a.qwStateTick - 1000000;
  a.qwLastCheckTick = a.qwStateTick;
  a.qwNetDownTick = -1;
  a.bPushSent = false;
  try {
    a.tThread = std::thread(loginThread, c);
  } catch (...) {
    // Thread creation failure returns 0; bStop stays false, and the next start or stop handles it.
    return 0;
  }
  return 1;
}

void NPC_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(NPC_H_MPI_MON_CLIENT c) {
  if (!c) return;
  NPC_S_MPI_MON_CLT_ACCOUNT& a = c->tAccount;
  {
    std::lock_guard<std::mutex> lk(a.tThreadLock);
    // bStop is set under the same lock the thread waits with, so the notify cannot be missed
    // between its check and its wait.
    a.bStop = true;
  }
  a.tThreadCv.notify_all();
  // The join waits for the running step to finish, including a sign-in that may be waiting on the
  // server.
  if (a.tThread.joinable()) a.tThread.join();
}
