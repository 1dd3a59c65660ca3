// The account service's secondary requests (see mona_requests.h): the request table, the one
// request path, the checked list answers and the operations built on them.
#include "client/mona_requests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/mnld_pwdenc.h"
#include "client/mon_client_data.h"
#include "client/vp_com.h"
#include "engine/nxtp_syn.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

using Client = NPC_H_MPI_MON_CLIENT;

// Every fixed-body request of the account service that an operation sends and waits for. The
// sign-in (tagged body) and the requests sent without waiting are not here. Names in messages
// are the service's; where a request has none, the operation's own name stands in.
const NPC_S_MPI_MON_CLT_REQU_DEF kRequDefs[] = {
    {0x30101, "Register account", 640, 0, nullptr},
    {0x30102, "Unregister account", 288, 0, nullptr},
    {0x30104, "Client logout", 4, 1, nullptr},
    {0x30105, "Update client info", 976, 1, nullptr},
    {0x30106, "Modify user pwd", 544, 0, nullptr},
    {0x30107, "Query user global popedom", 556, 1, nullptr},
    {0x30108, "Query user dev popedom", 584, 1, nullptr},
    {0x30109, "The request send SMS verification code", 260, 0, nullptr},
    {0x3010a, "Register account by verification code", 452, 0, nullptr},
    {0x3010c, "Access token", 192, 0, nullptr},
    {0x3010e, "Get the client configuration parameters", 4, 1, nullptr},
    {0x3010f, "The latest version information", 844, 0, nullptr},
    {0x30110, "ForgetPwd", 64, 0, nullptr},
    {0x30111, "The user ID request distribution", 160, 0, nullptr},
    {0x30112, "Registered account", 524, 0, "Registered account failure."},
    {0x30114, "The query registration account email", 96, 0, nullptr},
    {0x30115, "Send the password reset email", 32, 0, nullptr},
    {0x30117, "Registered account(V2)", 684, 0, nullptr},
    {0x30118, "Bind on acquire user login", 4, 0, nullptr},
    {0x30119, "Bind the logged in user", 4, 0, nullptr},
    {0x3011a, "Get dev add limit pop", 44, 0, nullptr},
    {0x3011b, "Set dev add limit pop", 36, 0, nullptr},
    {0x30154, "Get user dev list", 8, 1, nullptr},
    {0x30201, "Add node", 80, 1, nullptr},
    {0x30203, "Query node info", 80, 1, nullptr},
    {0x30204, "Add dev", 1072, 1, nullptr},
    {0x30205, "Delete dev", 36, 1, nullptr},
    {0x30206, "Modify dev connect param", 1060, 1, nullptr},
    {0x30207, "Modify node name", 40, 1, nullptr},
    {0x30208, "Query dev node info", 1612, 1, nullptr},
    {0x30209, "Query dev state", 40, 1, nullptr},
    {0x3020b, "Set ptz name", 80, 1, nullptr},
    {0x3020c, "Query ptz name list", 40, 1, nullptr},
    {0x3020d, "QueryDevIdByConnParam", 1060, 1, nullptr},
    {0x3020e, "Query dev list", 12, 1, nullptr},
    {0x30210, "Vendor_QueryConnParamTable", 4, 0, nullptr},
    {0x30212, "Set the device's latitude and longitude coordinates", 44, 1, nullptr},
    {0x30213, "Remove the device's latitude and longitude coordinates", 36, 1, nullptr},
    {0x30230, "Add catalog node", 140, 1, nullptr},
    {0x30231, "Add common dev", 380, 1, nullptr},
    {0x30232, "Delete common dev", 8, 1, nullptr},
    {0x30233, "Modify p2p dev conn param", 144, 1, nullptr},
    {0x30234, "Add common camera", 412, 1, nullptr},
    {0x30235, "Modify common dev connect param", 244, 1, nullptr},
    {0x30236, "Modify node name", 136, 1, nullptr},
    {0x30301, "Query dev connect param", 1464, 1, nullptr},
    {0x30304, "DemoList_QueryVideodemoList", 56, 0, nullptr},
    {0x30305, "Query system message list", 36, 1, nullptr},
    {0x30401, "Get custom vendor", 296, 1, nullptr},
    {0x30502, "The validity of the user settings", 44, 1, nullptr},
    {0x30503, "Modify user info", 216, 1, nullptr},
    {0x3820f, "Download dev list", 8, 1, nullptr},
    {0x38210, "Download dev list", 8, 1, nullptr},
    {0x38211, "Query node data", 116, 1, nullptr},
    {0x38302, "Query dev param list", 8, 1, nullptr},
    {0x3a10e, "Get custom config", 296, 1, nullptr},
    // Sharing, arming, alarm records, push settings and thumbnails (client/mona_arm.cpp,
    // client/mona_share.cpp).
    {0x30214, "Equipment authorization", 420, 1, nullptr},
    {0x30215, "Lifting equipment authorization", 292, 1, nullptr},
    {0x30216, "Query device receives an authorized user list", 40, 1, nullptr},
    {0x30217, "Query device authorization", 68, 1, nullptr},
    {0x30218, "Deployment", 100, 1, nullptr},
    {0x30219, "Disarm", 100, 1, nullptr},
    {0x3021a, "Setting deployment notification parameters", 168, 1, nullptr},
    {0x3021b, "Cancel the deployment notification parameters", 168, 1, nullptr},
    {0x3021c, "Set the alarm", 56, 1, nullptr},
    {0x3021d, "Cancel alarm linkage", 40, 1, nullptr},
    {0x3021e, "Query deployment information table", 2884, 1, nullptr},
    {0x3021f, "Protection control", 40, 1, nullptr},
    {0x30220, "Query alarm record", 72, 1, nullptr},
    {0x30221, "Delete alarm record", 36, 1, nullptr},
    {0x30222, "Query alarm record", 40, 1, nullptr},
    {0x30223, "Set alarm result", 100, 1, nullptr},
    {0x30224, "Get notify language", 232, 1, nullptr},
    {0x30225, "Set notify language", 232, 1, nullptr},
    {0x30226, "Deployment2", 292, 1, nullptr},
    {0x30227, "Delete all alarm record", 40, 1, nullptr},
    {0x30228, "Get client alarm notify param", 8, 1, nullptr},
    {0x30229, "Set client alarm notify param", 8, 1, nullptr},
    {0x3022a, "Update client token", 132, 1, nullptr},
    {0x3022b, "Get the client to receive push", 8, 1, nullptr},
    {0x3022c, "Sets the client to receive push", 8, 1, nullptr},
    {0x3022d, "Get client push param", 140, 1, nullptr},
    {0x3022e, "Set client push param", 148, 1, nullptr},
    {0x30510, "Query camera thumbnail url", 44, 1, nullptr},
    {0x30511, "Request up camera thumbnail url", 44, 1, nullptr},
    {0x30512, "Query user all camera thumbnail url", 40, 1, nullptr},
    {0x30513, "Set the camera thumbnail URL is available", 40, 1, nullptr},
};

bool english(Client c) { return !c || c->iMsgLanguage.load() != 0; }

void setError(Client c, int code, const char* en, const char* zh = nullptr) {
  NPC_F_MPI_MON_CLT_PR_SetLastError(c, code, en, zh);
}

bool checkClient(Client c) {
  if (c) return true;
  setError(nullptr, 12, "Param Error: in_hMonClient");
  return false;
}

template <size_t N>
void putText(char (&dst)[N], const char* src) {
  memset(dst, 0, N);
  if (src) NPC_F_TEXT_CopyRaw(dst, N, src, N - 1);
}

// A field of an answer that need not be terminated, copied with a bound.
template <size_t N>
void getText(char* dst, int dstLen, const char (&src)[N]) {
  if (!dst || dstLen <= 0) return;
  char tmp[N + 1];
  NPC_F_TEXT_CopyRaw(tmp, sizeof tmp, src, N);
  NPC_F_TEXT_CopyRaw(dst, static_cast<size_t>(dstLen), tmp, static_cast<size_t>(dstLen) - 1);
}

// Encrypts a secret text into its 256-byte field; false with the failure text stored.
bool encrypt(Client c, const char* text, char (&field)[256], bool phone = false) {
  memset(field, 0, sizeof field);
  if (text && NPC_F_MPI_MON_PWDENC_PwdEncrypt(text, field, sizeof field)) return true;
  if (phone)
    setError(c, 6, "Mobile phone number encryption failure.", "手机号码加密失败.");
  else
    setError(c, 6, "Password encryption failure.", "密码加密失败.");
  return false;
}

// The request path for a record: sends it and, on success, copies the answer over it. An
// answer shorter than the record carries no outputs and is refused when the operation reads
// outputs ("<name> answer error.", code 1).
template <typename T>
int request(Client c, uint32_t msgId, T* body, bool readsAnswer) {
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, msgId, body, static_cast<int>(sizeof *body), &ans, &ansLen)) return 0;
  const bool fits = ansLen >= static_cast<int>(sizeof *body);
  if (fits) memcpy(body, ans, sizeof *body);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  if (readsAnswer && !fits) {
    const NPC_S_MPI_MON_CLT_REQU_DEF* d = NPC_F_MPI_MON_CLT_PR_GetRequDef(msgId);
    char text[160];
    snprintf(text, sizeof text, "%s answer error.", d ? d->sOperation : "");
    setError(c, 1, text);
    return 0;
  }
  return 1;
}

void markTreeChanged(Client c) {
  // Caller holds tDevListLock.
  c->tAccount.bTreeDirty = true;
  c->tAccount.qwTreeChangedTick = NPC_F_SYS_GetTickCount64();
}

void renameNode(Client c, uint32_t nodeId, const char* name) {
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  for (NPC_S_MPI_MON_DEV_NODE& n : c->tAccount.tNodes)
    if (n.dwNodeId == nodeId) {
      putText(n.sNodeName, name);
      markTreeChanged(c);
    }
}

// A list answer of fixed entries into a new array the caller frees (malloc). 1/0.
template <typename Item>
int listOut(Client c, const char* ans, int ansLen, int headSize, int countOffset, const char* operation, int* count,
            Item** items) {
  int n = 0;
  const uint8_t* entries = nullptr;
  if (!NPC_F_MPI_MON_CLT_PR_ReadListAnswer(ans, ansLen, headSize, countOffset, static_cast<int>(sizeof(Item)), &n,
                                           &entries)) {
    char text[160];
    snprintf(text, sizeof text, "%s answer error.", operation);
    setError(c, 1, text);
    return 0;
  }
  Item* out = static_cast<Item*>(malloc((static_cast<size_t>(n) + 1) * sizeof(Item)));
  if (!out) return setError(c, 4, "Create list fail."), 0;
  if (n > 0) memcpy(out, entries, static_cast<size_t>(n) * sizeof(Item));
  *count = n;
  *items = out;
  return 1;
}

}  // namespace

// ==== The table and the request path =========================================================

const NPC_S_MPI_MON_CLT_REQU_DEF* NPC_F_MPI_MON_CLT_PR_GetRequDef(uint32_t msgId) {
  for (const NPC_S_MPI_MON_CLT_REQU_DEF& d : kRequDefs)
    if (d.dwMsgId == msgId) return &d;
  return nullptr;
}

int NPC_F_MPI_MON_CLT_PR_GetRequDefTable(const NPC_S_MPI_MON_CLT_REQU_DEF** table) {
  if (table) *table = kRequDefs;
  return static_cast<int>(sizeof kRequDefs / sizeof kRequDefs[0]);
}

int NPC_F_MPI_MON_CLT_CallRequest(NPC_H_MPI_MON_CLIENT c, uint32_t msgId, void* body, int len, char** answer,
                                  int* answerLen) {
  return NPC_F_MPI_MON_CLT_CallRequestWait(c, msgId, body, len, answer, answerLen, 0);
}

int NPC_F_MPI_MON_CLT_CallRequestWait(NPC_H_MPI_MON_CLIENT c, uint32_t msgId, void* body, int len, char** answer,
                                      int* answerLen, int waitMs) {
  if (answer) *answer = nullptr;
  if (answerLen) *answerLen = 0;
  if (!checkClient(c)) return 0;
  const NPC_S_MPI_MON_CLT_REQU_DEF* d = NPC_F_MPI_MON_CLT_PR_GetRequDef(msgId);
  if (!d) return setError(c, 12, "Param Error: in_dwMsgId"), 0;
  if (!body || len != d->iBodySize) return setError(c, 12, "Param Error: in_pBody"), 0;
  if (d->bNeedLogin) {
    const uint32_t loginNo = static_cast<uint32_t>(c->iLoginNum.load());
    if (loginNo == 0) return setError(c, 124, "No Login", "未登录"), 0;
    memcpy(body, &loginNo, 4);
  }
  int result = 0;
  char* ans = nullptr;
  int ansLen = 0;
  int rc;
  {
    std::lock_guard<std::mutex> lk(c->tSrvConnLock);
    rc = NPC_F_VP_COM_TRANS_CallRemoteProcess(c->hSrvConn, msgId, body, len, &result, &ans, &ansLen, nullptr,
                                              waitMs > 0 ? waitMs : c->iWaitRespTimeout.load());
  }
  if (rc != 0 || result != 0) {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    if (d->sFailText) {
      setError(c, rc != 0 ? 6 : 1, d->sFailText);
    } else if (rc != 0) {
      char en[512], zh[512];
      NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(1, d->sOperation, rc, en, sizeof en);
      NPC_F_MPI_MON_CLT_PR_GetCallFailInfo(0, d->sOperation, rc, zh, sizeof zh);
      setError(c, 6, en, zh);
    } else {
      NPC_F_MPI_MON_CLT_PR_SetRequFailMsg(c, result, d->sOperation);
    }
    return 0;
  }
  if (answer) {
    *answer = ans;
    if (answerLen) *answerLen = ansLen;
  } else {
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  }
  char line[192];
  if (english(c))
    snprintf(line, sizeof line, "%s success!", d->sOperation);
  else
    snprintf(line, sizeof line, "%s成功!", d->sOperation);
  NPC_F_LOG_SR_ShowInfo(line);
  return 1;
}

int NPC_F_MPI_MON_CLT_PR_ReadListAnswer(const void* data, int len, int headSize, int countOffset, int entrySize,
                                        int* count, const uint8_t** entries) {
  if (!data || len < 0 || headSize < 0 || countOffset < 0 || entrySize <= 0 || !count || !entries) return 0;
  if (static_cast<int64_t>(countOffset) + 4 > len || headSize > len) return 0;
  int32_t n;
  memcpy(&n, static_cast<const uint8_t*>(data) + countOffset, 4);
  if (n < 0) return 0;
  if (static_cast<int64_t>(headSize) + static_cast<int64_t>(n) * entrySize > static_cast<int64_t>(len)) return 0;
  *count = n;
  *entries = static_cast<const uint8_t*>(data) + headSize;
  return 1;
}

// ==== Registration, passwords and the user ====================================================

int NPC_F_MPI_MON_CLT_Register(NPC_H_MPI_MON_CLIENT c, const char* user, const char* password, const char* email) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  if (!password) return setError(c, 12, "Param Error: in_pUserPwd"), 0;
  NPC_S_SMP_COM_BODY_MONA_REGISTER b;
  memset(&b, 0, sizeof b);
  if (!encrypt(c, user, b.sEncUserId) || !encrypt(c, password, b.sEncUserPwd)) return 0;
  putText(b.sEmail, email);
  const int ok = request(c, 0x30101, &b, false);
  memset(&b, 0, sizeof b);
  return ok;
}

int NPC_F_MPI_MON_CLT_Unregister(NPC_H_MPI_MON_CLIENT c, const char* user, const char* password) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  NPC_S_SMP_COM_BODY_MONA_UNREGISTER b;
  memset(&b, 0, sizeof b);
  putText(b.sUserId, user);
  if (!encrypt(c, password, b.sEncUserPwd)) return 0;
  return request(c, 0x30102, &b, false);
}

int NPC_F_MPI_MON_CLT_UpdateClientInfo(NPC_H_MPI_MON_CLIENT c, const char* clientId,
                                       const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in) {
  if (!checkClient(c)) return 0;
  if (!in) return setError(c, 12, "Param Error: in_pPrInParam"), 0;
  NPC_S_SMP_COM_BODY_MONA_UPDATE_CLIENT_INFO b;
  memset(&b, 0, sizeof b);
  putText(b.sClientId, clientId);
  memcpy(b.ucLoginInParam, in, sizeof b.ucLoginInParam);
  return request(c, 0x30105, &b, false);
}

int NPC_F_MPI_MON_CLT_ModifyUserPwd(NPC_H_MPI_MON_CLIENT c, const char* user, const char* oldPassword,
                                    const char* newPassword) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  NPC_S_SMP_COM_BODY_MONA_MODIFY_USER_PWD b;
  memset(&b, 0, sizeof b);
  putText(b.sUserId, user);
  if (!encrypt(c, oldPassword, b.sEncOldPwd) || !encrypt(c, newPassword, b.sEncNewPwd)) return 0;
  return request(c, 0x30106, &b, false);
}

int NPC_F_MPI_MON_CLT_QueryUserGlobalPopedom(NPC_H_MPI_MON_CLIENT c, int* allPop, int* count, uint8_t* table) {
  if (!checkClient(c)) return 0;
  NPC_S_SMP_COM_BODY_MONA_QUERY_USER_GLOBAL_POPEDOM b;
  memset(&b, 0, sizeof b);
  {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    putText(b.sUserId, c->tAccount.sUserId);
  }
  if (!request(c, 0x30107, &b, true)) return 0;
  if (b.iPopNum < 0 || b.iPopNum > 64) return setError(c, 1, "Query user global popedom answer error."), 0;
  if (allPop) *allPop = b.bIfAllPop;
  if (count) *count = b.iPopNum;
  if (table) memcpy(table, b.ucPopTable, sizeof b.ucPopTable);
  return 1;
}

int NPC_F_MPI_MON_CLT_QueryUserDevPopedom(NPC_H_MPI_MON_CLIENT c, const char* devId, int* count, uint8_t* table) {
  if (!checkClient(c)) return 0;
  if (!devId) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_QUERY_USER_DEV_POPEDOM b;
  memset(&b, 0, sizeof b);
  {
    std::lock_guard<std::mutex> lk(c->tAccount.tLock);
    putText(b.sUserId, c->tAccount.sUserId);
  }
  putText(b.sDevId, devId);
  if (!request(c, 0x30108, &b, true)) return 0;
  if (b.iPopNum < 0 || b.iPopNum > 64) return setError(c, 1, "Query user dev popedom answer error."), 0;
  if (count) *count = b.iPopNum;
  if (table) memcpy(table, b.ucPopTable, sizeof b.ucPopTable);
  return 1;
}

int NPC_F_MPI_MON_CLT_RequestSendSecurityCode(NPC_H_MPI_MON_CLIENT c, const char* phone, int* codeId) {
  if (!checkClient(c)) return 0;
  if (!phone || !phone[0]) return setError(c, 12, "Param Error: in_pPhoneNum"), 0;
  NPC_S_SMP_COM_BODY_MONA_REQU_SEND_SECURITY_CODE b;
  memset(&b, 0, sizeof b);
  if (!encrypt(c, phone, b.sEncPhone, true)) return 0;
  if (!request(c, 0x30109, &b, true)) return 0;
  if (codeId) *codeId = b.iCodeId;
  return 1;
}

int NPC_F_MPI_MON_CLT_RegisterBySecurityCode(NPC_H_MPI_MON_CLIENT c, int codeId, const char* securityCode,
                                             const char* user, const char* password, const char* email) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  if (!password) return setError(c, 12, "Param Error: in_pUserPwd"), 0;
  NPC_S_SMP_COM_BODY_MONA_REGISTER_BY_SECURITY_CODE b;
  memset(&b, 0, sizeof b);
  b.iCodeId = codeId;
  putText(b.sSecurityCode, securityCode);
  if (!NPC_F_MPI_MON_PWDENC_Encrypt(user, password, b.sEncUserPwd, sizeof b.sEncUserPwd))
    return setError(c, 6, "Password encryption failure.", "密码加密失败."), 0;
  putText(b.sEmail, email);
  const int ok = request(c, 0x3010a, &b, false);
  memset(&b, 0, sizeof b);
  return ok;
}

int NPC_F_MPI_MON_CLT_GetNewVerInfo(NPC_H_MPI_MON_CLIENT c, int clientType, const char* customFlag,
                                    const char* curVerNo, NPC_S_SMP_COM_BODY_MONA_GET_NEW_VER_INFO* info) {
  if (!checkClient(c)) return 0;
  if (!info) return setError(c, 12, "Param Error: out_pNewVerInfo"), 0;
  NPC_S_SMP_COM_BODY_MONA_GET_NEW_VER_INFO b;
  memset(&b, 0, sizeof b);
  b.iClientType = clientType;
  putText(b.sCustomFlag, customFlag);
  putText(b.sCurVerNo, curVerNo);
  if (!request(c, 0x3010f, &b, true)) return 0;
  // Every text of the answer is cut to its field.
  b.sCustomFlag[sizeof b.sCustomFlag - 1] = 0;
  b.sCurVerNo[sizeof b.sCurVerNo - 1] = 0;
  b.sNewVerNo[sizeof b.sNewVerNo - 1] = 0;
  b.sFileName[sizeof b.sFileName - 1] = 0;
  b.sUpPromptMsg[sizeof b.sUpPromptMsg - 1] = 0;
  b.sUpDownLinkAddr[sizeof b.sUpDownLinkAddr - 1] = 0;
  *info = b;
  return 1;
}

int NPC_F_MPI_MON_CLT_ForgetPwd(NPC_H_MPI_MON_CLIENT c, const char* user) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  NPC_S_SMP_COM_BODY_MONA_FORGET_PWD b;
  memset(&b, 0, sizeof b);
  putText(b.sUserId, user);
  putText(b.sLanguage, english(c) ? "en" : "zh");
  return request(c, 0x30110, &b, false);
}

int NPC_F_MPI_MON_CLT_RequestAllocUserId(NPC_H_MPI_MON_CLIENT c, const char* clientId, char* userId, int userIdLen) {
  if (!checkClient(c)) return 0;
  if (!userId || userIdLen <= 0) return setError(c, 12, "Param Error: out_pUserId"), 0;
  NPC_S_SMP_COM_BODY_MONA_REQU_ALLOC_USER_ID b;
  memset(&b, 0, sizeof b);
  putText(b.sClientId, clientId);
  if (!request(c, 0x30111, &b, true)) return 0;
  getText(userId, userIdLen, b.sUserId);
  return 1;
}

int NPC_F_MPI_MON_CLT_RegisterAccountByNoActive(NPC_H_MPI_MON_CLIENT c, const char* user, int type,
                                                const char* password, const char* email, const char* phone,
                                                const char* nickName, const char* code) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  NPC_S_SMP_COM_BODY_MONA_REGISTER_ACCOUNT_NO_ACTIVE b;
  memset(&b, 0, sizeof b);
  putText(b.sUserId, user);
  b.iType = type;
  if (!encrypt(c, password, b.sEncUserPwd)) return 0;
  putText(b.sEmail, email);
  putText(b.sPhone, phone);
  putText(b.sNickName, nickName);
  putText(b.sCode, code);
  const int ok = request(c, 0x30112, &b, false);
  memset(&b, 0, sizeof b);
  return ok;
}

int NPC_F_MPI_MON_CLT_QueryRegEmail(NPC_H_MPI_MON_CLIENT c, const char* user, char* email, int emailLen) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  if (!email || emailLen <= 0) return setError(c, 12, "Param Error: out_pEmail"), 0;
  NPC_S_SMP_COM_BODY_MONA_QUERY_REG_EMAIL b;
  memset(&b, 0, sizeof b);
  putText(b.sUserId, user);
  if (!request(c, 0x30114, &b, true)) return 0;
  getText(email, emailLen, b.sEmail);
  return 1;
}

int NPC_F_MPI_MON_CLT_SendResetPasswordEmail(NPC_H_MPI_MON_CLIENT c, const char* user) {
  if (!checkClient(c)) return 0;
  if (!user || !user[0]) return setError(c, 12, "Param Error: in_pUserId"), 0;
  NPC_S_SMP_COM_BODY_MONA_USER_ID b;
  putText(b.sUserId, user);
  return request(c, 0x30115, &b, false);
}

int NPC_F_MPI_MON_CLT_GetBindLoginUser(NPC_H_MPI_MON_CLIENT c) {
  if (!checkClient(c)) return -1;
  int32_t flag = 0;
  if (!request(c, 0x30118, &flag, true)) return -1;
  return flag ? 1 : 0;
}

int NPC_F_MPI_MON_CLT_SetBindLoginUser(NPC_H_MPI_MON_CLIENT c, int flag) {
  if (!checkClient(c)) return 0;
  int32_t v = flag;
  return request(c, 0x30119, &v, false);
}

int NPC_F_MPI_MON_CLT_GetDevLimitAddPop(NPC_H_MPI_MON_CLIENT c, const char* devId, int* limitFlag, int* ifSet,
                                        int* value) {
  if (!checkClient(c)) return 0;
  if (!devId) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_DEV_LIMIT_ADD_POP b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  if (!request(c, 0x3011a, &b, true)) return 0;
  if (limitFlag) *limitFlag = b.iLimitFlag;
  if (ifSet) *ifSet = b.iIfSet;
  if (value) *value = b.iValue;
  return 1;
}

int NPC_F_MPI_MON_CLT_SetDevLimitAddPop(NPC_H_MPI_MON_CLIENT c, const char* devId, int flag) {
  if (!checkClient(c)) return 0;
  if (!devId) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_SET_DEV_LIMIT_ADD_POP b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  b.iFlag = flag;
  return request(c, 0x3011b, &b, false);
}

// ==== Nodes and devices ========================================================================

int NPC_F_MPI_MON_CLT_QueryNodeInfo(NPC_H_MPI_MON_CLIENT c, uint32_t nodeId, NPC_S_SMP_COM_BODY_MONA_NODE_INFO* info) {
  if (!checkClient(c)) return 0;
  if (!info) return setError(c, 12, "Param Error: out_pNodeInfo"), 0;
  NPC_S_SMP_COM_BODY_MONA_NODE_INFO b;
  memset(&b, 0, sizeof b);
  b.dwNodeId = nodeId;
  if (!request(c, 0x30203, &b, true)) return 0;
  b.sDevId[sizeof b.sDevId - 1] = 0;
  b.sNodeName[sizeof b.sNodeName - 1] = 0;
  *info = b;
  return 1;
}

int NPC_F_MPI_MON_CLT_ModifyNodeName(NPC_H_MPI_MON_CLIENT c, uint32_t nodeId, const char* name) {
  if (!checkClient(c)) return 0;
  if (!name) return setError(c, 12, "Param Error: in_pNodeName"), 0;
  NPC_S_SMP_COM_BODY_MONA_MODIFY_NODE_NAME b;
  memset(&b, 0, sizeof b);
  b.dwNodeId = nodeId;
  putText(b.sNodeName, name);
  if (!request(c, 0x30207, &b, false)) return 0;
  renameNode(c, nodeId, name);
  return 1;
}

int NPC_F_MPI_MON_CLT_ModifyDevConnParam(NPC_H_MPI_MON_CLIENT c, const char* devId, const char* connParam) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  if (!connParam || strlen(connParam) > 255) return setError(c, 12, "Param Error: in_pConnParam"), 0;
  NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  putText(b.sConnParam, connParam);
  if (!request(c, 0x30206, &b, false)) return 0;
  std::lock_guard<std::mutex> lk(c->tUserDevListLock);
  for (NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams)
    if (strncmp(it.tParam.sDevId, devId, sizeof it.tParam.sDevId) == 0) putText(it.tParam.sConnParam, connParam);
  return 1;
}

int NPC_F_MPI_MON_CLT_AtSrvQueryDevInfo(NPC_H_MPI_MON_CLIENT c, const char* devId,
                                        NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO* info) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  if (!info) return setError(c, 12, "Param Error: out_pDevInfo"), 0;
  auto* b = static_cast<NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO*>(calloc(1, sizeof *info));
  if (!b) return setError(c, 4, "Alloc memory fail."), 0;
  putText(b->sDevId, devId);
  const int ok = request(c, 0x30208, b, true);
  if (ok) {
    b->sDevId[sizeof b->sDevId - 1] = 0;
    b->sConnParam[sizeof b->sConnParam - 1] = 0;
    b->sNodeName[sizeof b->sNodeName - 1] = 0;
    *info = *b;
  }
  free(b);
  return ok;
}

int NPC_F_MPI_MON_CLT_QueryDevNodeInfo(NPC_H_MPI_MON_CLIENT c, const char* devId,
                                       NPC_S_SMP_COM_BODY_MONA_DEV_PARAM* param) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  if (!param) return setError(c, 12, "Param Error: out_pDevParam"), 0;
  {
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    for (const NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& it : c->tDevParams)
      if (strncmp(it.tParam.sDevId, devId, sizeof it.tParam.sDevId) == 0) {
        *param = it.tParam;
        return 1;
      }
  }
  NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO info;
  if (!NPC_F_MPI_MON_CLT_AtSrvQueryDevInfo(c, devId, &info)) return 0;
  memset(param, 0, sizeof *param);
  putText(param->sDevId, devId);
  param->iConnMode = info.iConnMode;
  param->iDevType = info.iDevType;
  param->iVendorId = info.iVendorId;
  putText(param->sConnParam, info.sConnParam);
  param->ucIfPtz = info.ucIfPtz;
  param->ucIfVocTalk = info.ucIfVocTalk;
  param->ucIfLongLat = info.ucIfLongLat;
  param->iLongitude = info.iLongitude;
  param->iLatitude = info.iLatitude;
  param->iPromptId = info.iPromptId;
  return 1;
}

int NPC_F_MPI_MON_CLT_QueryDevState(NPC_H_MPI_MON_CLIENT c, const char* devId, int* state) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  if (!request(c, 0x30209, &b, true)) return 0;
  if (state) *state = b.iDevState;
  return 1;
}

int NPC_F_MPI_MON_CLT_QueryDevIdByConnParam(NPC_H_MPI_MON_CLIENT c, const char* connParam, char* devId,
                                            int devIdLen) {
  if (!checkClient(c)) return 0;
  if (!connParam || strlen(connParam) > 1023) return setError(c, 12, "Param Error: in_pConnParam"), 0;
  if (!devId || devIdLen <= 0) return setError(c, 12, "Param Error: out_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM b;
  memset(&b, 0, sizeof b);
  putText(b.sConnParam, connParam);
  if (!request(c, 0x3020d, &b, true)) return 0;
  getText(devId, devIdLen, b.sDevId);
  return 1;
}

int NPC_F_MPI_MON_CLT_QueryDevList(NPC_H_MPI_MON_CLIENT c, uint32_t parentNodeId, int* count,
                                   NPC_S_MPI_MON_CLT_DEV_LIST_ITEM** items) {
  if (!checkClient(c)) return 0;
  if (!count || !items) return setError(c, 12, "Param Error: out_pDevList"), 0;
  *count = 0;
  *items = nullptr;
  NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_LIST b;
  memset(&b, 0, sizeof b);
  b.dwParentNodeId = parentNodeId;
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x3020e, &b, sizeof b, &ans, &ansLen)) return 0;
  const int ok = listOut(c, ans, ansLen, static_cast<int>(sizeof b), 8, "Query dev list", count, items);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  if (ok)
    for (int i = 0; i < *count; ++i) (*items)[i].sDevId[sizeof(*items)[i].sDevId - 1] = 0;
  return ok;
}

void NPC_F_MPI_MON_CLT_ReleaseDevListBuf(NPC_S_MPI_MON_CLT_DEV_LIST_ITEM* items) { free(items); }

int NPC_F_MPI_MON_CLT_SetPtzName(NPC_H_MPI_MON_CLIENT c, const char* devId, int presetNo, const char* name) {
  if (!checkClient(c)) return 0;
  if (!devId || !name) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_SET_PTZ_NAME b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  b.iPresetNo = presetNo;
  putText(b.sName, name);
  return request(c, 0x3020b, &b, false);
}

int NPC_F_MPI_MON_CLT_PtzNameList_Query(NPC_H_MPI_MON_CLIENT c, const char* devId, int* count,
                                        NPC_S_MPI_MON_CLT_PTZ_NAME_ITEM** items) {
  if (!checkClient(c)) return 0;
  if (!devId || !count || !items) return setError(c, 12, "Param Error: in_pDevId"), 0;
  *count = 0;
  *items = nullptr;
  NPC_S_SMP_COM_BODY_MONA_QUERY_PTZ_NAME_LIST b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x3020c, &b, sizeof b, &ans, &ansLen)) return 0;
  const int ok = listOut(c, ans, ansLen, static_cast<int>(sizeof b), 36, "Query ptz name list", count, items);
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  if (ok)
    for (int i = 0; i < *count; ++i) (*items)[i].sName[sizeof(*items)[i].sName - 1] = 0;
  return ok;
}

void NPC_F_MPI_MON_CLT_PtzNameList_Release(NPC_S_MPI_MON_CLT_PTZ_NAME_ITEM* items) { free(items); }

int NPC_F_MPI_MON_CLT_Coordinate_SetDevCoor(NPC_H_MPI_MON_CLIENT c, const char* devId, int longitude, int latitude) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_COORDINATE b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  b.iLongitude = longitude;
  b.iLatitude = latitude;
  return request(c, 0x30212, &b, false);
}

int NPC_F_MPI_MON_CLT_Coordinate_DelDevCoor(NPC_H_MPI_MON_CLIENT c, const char* devId) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_DEL_DEV b;  // login number and device id, 36 bytes
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  return request(c, 0x30213, &b, false);
}

int NPC_F_MPI_MON_CLT_KPS_AddCatalogNode(NPC_H_MPI_MON_CLIENT c, uint32_t parentNodeId, const char* name,
                                         uint32_t* nodeId) {
  if (!checkClient(c)) return 0;
  if (!name) return setError(c, 12, "Param Error: in_pNodeName"), 0;
  NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE b;
  memset(&b, 0, sizeof b);
  b.dwParentNodeId = parentNodeId;
  putText(b.sNodeName, name);
  if (!request(c, 0x30230, &b, true)) return 0;
  if (nodeId) *nodeId = b.dwNodeId;
  NPC_S_MPI_MON_DEV_NODE n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = b.dwNodeId;
  n.dwParentNodeId = parentNodeId;
  putText(n.sNodeName, name);
  n.ucDevState = 1;
  std::lock_guard<std::mutex> lk(c->tDevListLock);
  c->tAccount.tNodes.push_back(n);
  markTreeChanged(c);
  return 1;
}

int NPC_F_MPI_MON_CLT_KPS_ModifyNodeName(NPC_H_MPI_MON_CLIENT c, uint32_t nodeId, const char* name) {
  if (!checkClient(c)) return 0;
  if (!name) return setError(c, 12, "Param Error: in_pNodeName"), 0;
  NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_NODE_NAME b;
  memset(&b, 0, sizeof b);
  b.dwNodeId = nodeId;
  putText(b.sNodeName, name);
  if (!request(c, 0x30236, &b, false)) return 0;
  renameNode(c, nodeId, name);
  return 1;
}

namespace {

int addCommon(Client c, uint32_t msgId, uint32_t parentNodeId, int nodeType, int vendorId, int connMode, int devType,
              const char* name, const char* connParam, NPC_S_MPI_MON_DEV_NODE* out) {
  if (!checkClient(c)) return 0;
  if (!name) return setError(c, 12, "Param Error: in_pNodeName"), 0;
  if (!connParam || strlen(connParam) > 255) return setError(c, 12, "Param Error: in_pConnParam"), 0;
  NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE b;  // 0x30231 sends its first 380 bytes
  memset(&b, 0, sizeof b);
  NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE& r = b.tNode;
  r.dwParentNodeId = parentNodeId;
  r.iNodeType = nodeType;
  r.iVendorId = vendorId;
  r.iConnMode = connMode;
  r.iDevType = devType;
  putText(r.sNodeName, name);
  putText(r.sConnParam, connParam);
  const int ok = msgId == 0x30234 ? request(c, msgId, &b, true) : request(c, msgId, &r, true);
  if (!ok) return 0;
  NPC_S_MPI_MON_DEV_NODE n;
  memset(&n, 0, sizeof n);
  n.dwNodeId = r.dwNodeId;
  n.dwParentNodeId = parentNodeId;
  n.iNodeType = nodeType;
  n.usVendorId = static_cast<uint16_t>(vendorId);
  putText(n.sNodeName, name);
  getText(n.sDevId, sizeof n.sDevId, r.sDevId);
  n.ucIfPtz = 1;
  n.ucDevState = 1;
  {
    std::lock_guard<std::mutex> lk(c->tDevListLock);
    c->tAccount.tNodes.push_back(n);
    markTreeChanged(c);
  }
  if (nodeType != 0 && n.sDevId[0]) {
    NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM it;
    memset(&it.tParam, 0, sizeof it.tParam);
    putText(it.tParam.sDevId, n.sDevId);
    it.tParam.iConnMode = connMode;
    it.tParam.iDevType = devType;
    it.tParam.iVendorId = vendorId;
    putText(it.tParam.sConnParam, connParam);
    it.tParam.ucIfPtz = 1;
    std::lock_guard<std::mutex> lk(c->tUserDevListLock);
    bool found = false;
    for (NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM& e : c->tDevParams)
      if (strncmp(e.tParam.sDevId, it.tParam.sDevId, sizeof e.tParam.sDevId) == 0) {
        e.tParam = it.tParam;
        found = true;
      }
    if (!found) c->tDevParams.push_back(it);
  }
  if (out) *out = n;
  return 1;
}

}  // namespace

int NPC_F_MPI_MON_CLT_KPS_AddCommonDev(NPC_H_MPI_MON_CLIENT c, uint32_t parentNodeId, int nodeType, int vendorId,
                                       int connMode, int devType, const char* name, const char* connParam,
                                       NPC_S_MPI_MON_DEV_NODE* node) {
  return addCommon(c, 0x30231, parentNodeId, nodeType, vendorId, connMode, devType, name, connParam, node);
}

int NPC_F_MPI_MON_CLT_KPS_AddCommonCamera(NPC_H_MPI_MON_CLIENT c, uint32_t parentNodeId, int nodeType,
                                          int vendorId, int connMode, int devType, const char* name,
                                          const char* connParam, NPC_S_MPI_MON_DEV_NODE* node) {
  return addCommon(c, 0x30234, parentNodeId, nodeType, vendorId, connMode, devType, name, connParam, node);
}

int NPC_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(NPC_H_MPI_MON_CLIENT c, const char* devId, const char* user,
                                                const char* password, int chNo, int streamNo) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  putText(b.sUserName, user);
  putText(b.sUserPwd, password);
  b.iChNo = chNo;
  b.iStreamNo = streamNo;
  const int ok = request(c, 0x30233, &b, false);
  memset(&b, 0, sizeof b);
  return ok;
}

int NPC_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(NPC_H_MPI_MON_CLIENT c, const char* devId, const char* addr,
                                                   int port, const char* user, const char* password, int chNo,
                                                   int streamNo, int vendorId) {
  if (!checkClient(c)) return 0;
  if (!devId || !devId[0]) return setError(c, 12, "Param Error: in_pDevId"), 0;
  NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM b;
  memset(&b, 0, sizeof b);
  putText(b.sDevId, devId);
  putText(b.sDevIp, addr);
  b.iDevPort = port;
  putText(b.sUserName, user);
  putText(b.sUserPwd, password);
  b.iChNo = chNo;
  b.iStreamNo = streamNo;
  b.iVendorId = vendorId;
  const int ok = request(c, 0x30235, &b, false);
  memset(&b, 0, sizeof b);
  return ok;
}

// ==== System messages ==========================================================================

struct NPC_S_MPI_MON_CLT_SYS_MSG_LIST {
  std::vector<NPC_S_MPI_MON_CLT_SYS_MSG> tMsgs;
  size_t iPos = 0;
};

NPC_H_MPI_MON_CLT_SYS_MSG_LIST NPC_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(NPC_H_MPI_MON_CLIENT c, const char* text) {
  if (!checkClient(c)) return nullptr;
  NPC_S_SMP_COM_BODY_MONA_SYS_MSG_LIST_QUERY b;
  memset(&b, 0, sizeof b);
  putText(b.sText, text);
  char* ans = nullptr;
  int ansLen = 0;
  if (!NPC_F_MPI_MON_CLT_CallRequest(c, 0x30305, &b, sizeof b, &ans, &ansLen)) return nullptr;
  int n = 0;
  const uint8_t* entries = nullptr;
  NPC_S_MPI_MON_CLT_SYS_MSG_LIST* list = nullptr;
  if (!NPC_F_MPI_MON_CLT_PR_ReadListAnswer(ans, ansLen, 40, 36, static_cast<int>(sizeof(NPC_S_MPI_MON_CLT_SYS_MSG)), &n,
                                           &entries)) {
    setError(c, 1, "Query system message list answer error.");
  } else if (!(list = new (std::nothrow) NPC_S_MPI_MON_CLT_SYS_MSG_LIST)) {
    setError(c, 4, "Create list fail.");
  } else {
    try {
      list->tMsgs.resize(static_cast<size_t>(n));
    } catch (...) {
      delete list;
      list = nullptr;
      setError(c, 4, "Create list fail.");
    }
    for (int i = 0; list && i < n; ++i) {
      NPC_S_MPI_MON_CLT_SYS_MSG& m = list->tMsgs[static_cast<size_t>(i)];
      memcpy(&m, entries + static_cast<size_t>(i) * sizeof m, sizeof m);
      m.sMsgId[sizeof m.sMsgId - 1] = 0;
      m.sMsgTime[sizeof m.sMsgTime - 1] = 0;
      m.sMsgTitle[sizeof m.sMsgTitle - 1] = 0;
      m.sMsgContent[sizeof m.sMsgContent - 1] = 0;
    }
  }
  NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
  return list;
}

void NPC_F_MPI_MON_CLT_SysMsgList_MoveFirstMsg(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list) {
  if (list) list->iPos = 0;
}

const NPC_S_MPI_MON_CLT_SYS_MSG* NPC_F_MPI_MON_CLT_SysMsgList_GetNextMsg(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list) {
  if (!list || list->iPos >= list->tMsgs.size()) return nullptr;
  return &list->tMsgs[list->iPos++];
}

int NPC_F_MPI_MON_CLT_SysMsgList_GetMsgNum(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list) {
  return list ? static_cast<int>(list->tMsgs.size()) : 0;
}

void NPC_F_MPI_MON_CLT_SysMsgList_ReleaseList(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list) { delete list; }
