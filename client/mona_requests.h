// The account service's secondary requests: one table of every fixed-body request (id, the
// operation name used in messages, body size, whether the body begins with the login number),
// the one request path that every operation goes through, the bodies this library lays out for
// the requests whose layout the server leaves open, the checked reading of list answers, and
// the operations themselves (registration, passwords, rights, node and device edits, device
// information and state, coordinates, PTZ names, version query).
//
// The request path: the handle is checked ("Param Error: in_hMonClient", 12); a request whose
// body begins with the login number fails with "No Login" (124) before any traffic when there
// is none, and otherwise gets it written at offset 0; the call waits the client's wait-response
// time-out; a call failure stores the call-failure text (code 6), a nonzero result the result
// text and its code; on success the operation's line "<name> success!" is logged and 1 is
// returned. Answers are always released before an operation returns.
//
// Secret texts (registration user names and passwords, phone numbers) travel only encrypted by
// NPC_F_MPI_MON_PWDENC_PwdEncrypt in their 256-byte fields; a text that does not fit fails
// with "Password encryption failure." or "Mobile phone number encryption failure." (code 6).
//
// Threads: every operation may be called from any thread; it blocks for at most the client's
// wait-response time-out and touches the tree and the parameter list only under their mutexes.
#ifndef KORVEN_CLIENT_MONA_REQUESTS_H
#define KORVEN_CLIENT_MONA_REQUESTS_H

#include <cstddef>
#include <cstdint>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client/mona_records.h"

// ---- The request table ----------------------------------------------------------------------

struct NPC_S_MPI_MON_CLT_REQU_DEF {
  uint32_t dwMsgId;
  const char* sOperation;  // the operation's name in messages
  int iBodySize;           // bytes of the fixed request body
  int bNeedLogin;          // the body begins with the login number
  const char* sFailText;   // stored instead of the call-failure and result texts (or null)
};
// The definition of a request of the table, or null.
const NPC_S_MPI_MON_CLT_REQU_DEF* NPC_F_MPI_MON_CLT_PR_GetRequDef(uint32_t msgId);
// The whole table (its number of rows).
int NPC_F_MPI_MON_CLT_PR_GetRequDefTable(const NPC_S_MPI_MON_CLT_REQU_DEF** table);

// Sends one request of the table through the request pattern. body holds len bytes, len being
// the table's body size (else "Param Error: in_pBody", 12); the login number is written at its
// start when the request needs it. On success the answer is handed out in *answer (*answerLen
// bytes; release with NPC_F_VP_COM_TRANS_ReleaseDataBuf) when answer is non-null, else
// released. 1/0 with the last error stored.
int NPC_F_MPI_MON_CLT_CallRequest(NPC_H_MPI_MON_CLIENT client, uint32_t msgId, void* body, int len, char** answer,
                                  int* answerLen);
// The same with a wait of its own (waitMs > 0) instead of the client's wait-response time-out.
int NPC_F_MPI_MON_CLT_CallRequestWait(NPC_H_MPI_MON_CLIENT client, uint32_t msgId, void* body, int len, char** answer,
                                      int* answerLen, int waitMs);

// ---- List answers ---------------------------------------------------------------------------

// Reads the count of a list answer: an int32 at countOffset, followed from headSize on by count
// entries of entrySize bytes. 1 with *count and *entries (inside data) when the count is not
// negative and headSize + count x entrySize fits the answer (in 64-bit arithmetic); else 0.
int NPC_F_MPI_MON_CLT_PR_ReadListAnswer(const void* data, int len, int headSize, int countOffset, int entrySize,
                                        int* count, const uint8_t** entries);

// ---- Bodies this library lays out (see docs/account-records.md) -----------------------------

#define KORVEN_MONA_BODY(name, size) static_assert(sizeof(name) == (size), #name " size")

struct NPC_S_SMP_COM_BODY_MONA_REGISTER {  // 0x30101
  char sEncUserId[256];
  char sEncUserPwd[256];
  char sEmail[128];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_REGISTER, 640);

struct NPC_S_SMP_COM_BODY_MONA_UNREGISTER {  // 0x30102
  char sUserId[32];
  char sEncUserPwd[256];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_UNREGISTER, 288);

struct NPC_S_SMP_COM_BODY_MONA_UPDATE_CLIENT_INFO {  // 0x30105
  uint32_t dwLoginNo;
  char sClientId[128];
  uint8_t ucLoginInParam[844];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_UPDATE_CLIENT_INFO, 976);

struct NPC_S_SMP_COM_BODY_MONA_MODIFY_USER_PWD {  // 0x30106
  char sUserId[32];
  char sEncOldPwd[256];
  char sEncNewPwd[256];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_MODIFY_USER_PWD, 544);

struct NPC_S_SMP_COM_BODY_MONA_QUERY_USER_GLOBAL_POPEDOM {  // 0x30107
  uint32_t dwLoginNo;
  char sUserId[32];
  int32_t bIfAllPop;       // (answer)
  int32_t iPopNum;         // (answer) 0..64
  uint8_t ucPopTable[64];  // (answer)
  uint8_t ucReserved[448];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_QUERY_USER_GLOBAL_POPEDOM, 556);

struct NPC_S_SMP_COM_BODY_MONA_QUERY_USER_DEV_POPEDOM {  // 0x30108
  uint32_t dwLoginNo;
  char sUserId[32];
  char sDevId[32];
  int32_t iPopNum;         // (answer) 0..64
  uint8_t ucPopTable[64];  // (answer)
  uint8_t ucReserved[448];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_QUERY_USER_DEV_POPEDOM, 584);

struct NPC_S_SMP_COM_BODY_MONA_REQU_SEND_SECURITY_CODE {  // 0x30109
  char sEncPhone[256];
  int32_t iCodeId;  // (answer)
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_REQU_SEND_SECURITY_CODE, 260);

struct NPC_S_SMP_COM_BODY_MONA_REGISTER_BY_SECURITY_CODE {  // 0x3010a
  int32_t iCodeId;
  char sSecurityCode[32];
  char sEncUserPwd[256];  // "<user>\r\n<password>", encrypted together
  char sEmail[128];
  uint8_t ucReserved[32];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_REGISTER_BY_SECURITY_CODE, 452);

struct NPC_S_SMP_COM_BODY_MONA_GET_NEW_VER_INFO {  // 0x3010f
  int32_t iClientType;
  char sCustomFlag[32];
  char sCurVerNo[32];
  char sNewVerNo[32];  // (answer) and all below
  int32_t iUpRequire;
  char sFileName[128];
  int32_t iFileSize;
  char sUpPromptMsg[384];
  char sUpDownLinkAddr[224];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_GET_NEW_VER_INFO, 844);

struct NPC_S_SMP_COM_BODY_MONA_FORGET_PWD {  // 0x30110
  char sUserId[32];
  char sLanguage[32];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_FORGET_PWD, 64);

struct NPC_S_SMP_COM_BODY_MONA_REQU_ALLOC_USER_ID {  // 0x30111
  char sClientId[128];
  char sUserId[32];  // (answer)
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_REQU_ALLOC_USER_ID, 160);

struct NPC_S_SMP_COM_BODY_MONA_REGISTER_ACCOUNT_NO_ACTIVE {  // 0x30112
  char sUserId[32];
  int32_t iType;
  char sEncUserPwd[256];
  char sEmail[128];
  char sPhone[32];
  char sNickName[32];
  char sCode[32];
  uint8_t ucReserved[8];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_REGISTER_ACCOUNT_NO_ACTIVE, 524);

struct NPC_S_SMP_COM_BODY_MONA_QUERY_REG_EMAIL {  // 0x30114
  char sUserId[32];
  char sEmail[64];  // (answer)
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_QUERY_REG_EMAIL, 96);

struct NPC_S_SMP_COM_BODY_MONA_USER_ID {  // 0x30115
  char sUserId[32];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_USER_ID, 32);

struct NPC_S_SMP_COM_BODY_MONA_DEV_LIMIT_ADD_POP {  // 0x3011a (44): device, then three answers
  char sDevId[32];
  int32_t iLimitFlag;  // (answer)
  int32_t iIfSet;      // (answer)
  int32_t iValue;      // (answer)
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_DEV_LIMIT_ADD_POP, 44);

struct NPC_S_SMP_COM_BODY_MONA_SET_DEV_LIMIT_ADD_POP {  // 0x3011b
  char sDevId[32];
  int32_t iFlag;
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_SET_DEV_LIMIT_ADD_POP, 36);

struct NPC_S_SMP_COM_BODY_MONA_SET_PTZ_NAME {  // 0x3020b
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t iPresetNo;
  char sName[32];
  uint8_t ucReserved[8];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_SET_PTZ_NAME, 80);

struct NPC_S_SMP_COM_BODY_MONA_COORDINATE {  // 0x30212 (44) and, without the two numbers, 0x30213 (36)
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t iLongitude;
  int32_t iLatitude;
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_COORDINATE, 44);

// One entry of the 0x3020e answer (36 bytes) and of the PTZ name list answer of 0x3020c.
struct NPC_S_MPI_MON_CLT_DEV_LIST_ITEM {
  uint32_t dwNodeId;
  char sDevId[32];
};
KORVEN_MONA_BODY(NPC_S_MPI_MON_CLT_DEV_LIST_ITEM, 36);
struct NPC_S_MPI_MON_CLT_PTZ_NAME_ITEM {
  int32_t iPresetNo;
  char sName[32];
};
KORVEN_MONA_BODY(NPC_S_MPI_MON_CLT_PTZ_NAME_ITEM, 36);

// 0x30305: the login number and a text (at most 31 characters); the answer is this record, the
// int32 count at 36 and then count entries of 692 bytes.
struct NPC_S_SMP_COM_BODY_MONA_SYS_MSG_LIST_QUERY {
  uint32_t dwLoginNo;
  char sText[32];
};
KORVEN_MONA_BODY(NPC_S_SMP_COM_BODY_MONA_SYS_MSG_LIST_QUERY, 36);
struct NPC_S_MPI_MON_CLT_SYS_MSG {
  char sMsgId[32];
  char sMsgTime[20];
  char sMsgTitle[128];
  char sMsgContent[512];
};
KORVEN_MONA_BODY(NPC_S_MPI_MON_CLT_SYS_MSG, 692);
static_assert(offsetof(NPC_S_MPI_MON_CLT_SYS_MSG, sMsgTitle) == 52 && offsetof(NPC_S_MPI_MON_CLT_SYS_MSG, sMsgContent) == 180,
              "system message layout");

// ---- Operations -----------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_Register(NPC_H_MPI_MON_CLIENT client, const char* user, const char* password, const char* email);
int NPC_F_MPI_MON_CLT_Unregister(NPC_H_MPI_MON_CLIENT client, const char* user, const char* password);
int NPC_F_MPI_MON_CLT_UpdateClientInfo(NPC_H_MPI_MON_CLIENT client, const char* clientId,
                                       const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in);
int NPC_F_MPI_MON_CLT_ModifyUserPwd(NPC_H_MPI_MON_CLIENT client, const char* user, const char* oldPassword,
                                    const char* newPassword);
// The user's global rights: all-rights flag, count (0..64) and right numbers (64 bytes).
int NPC_F_MPI_MON_CLT_QueryUserGlobalPopedom(NPC_H_MPI_MON_CLIENT client, int* allPop, int* count, uint8_t* table);
int NPC_F_MPI_MON_CLT_QueryUserDevPopedom(NPC_H_MPI_MON_CLIENT client, const char* devId, int* count, uint8_t* table);
// Asks for an SMS verification code; *codeId gets the number the answer carries.
int NPC_F_MPI_MON_CLT_RequestSendSecurityCode(NPC_H_MPI_MON_CLIENT client, const char* phone, int* codeId);
int NPC_F_MPI_MON_CLT_RegisterBySecurityCode(NPC_H_MPI_MON_CLIENT client, int codeId, const char* securityCode,
                                             const char* user, const char* password, const char* email);
// The newest version for this client; fills the answer part of the record.
int NPC_F_MPI_MON_CLT_GetNewVerInfo(NPC_H_MPI_MON_CLIENT client, int clientType, const char* customFlag,
                                    const char* curVerNo, NPC_S_SMP_COM_BODY_MONA_GET_NEW_VER_INFO* info);
int NPC_F_MPI_MON_CLT_ForgetPwd(NPC_H_MPI_MON_CLIENT client, const char* user);
int NPC_F_MPI_MON_CLT_RequestAllocUserId(NPC_H_MPI_MON_CLIENT client, const char* clientId, char* userId, int userIdLen);
int NPC_F_MPI_MON_CLT_RegisterAccountByNoActive(NPC_H_MPI_MON_CLIENT client, const char* user, int type,
                                                const char* password, const char* email, const char* phone,
                                                const char* nickName, const char* code);
int NPC_F_MPI_MON_CLT_QueryRegEmail(NPC_H_MPI_MON_CLIENT client, const char* user, char* email, int emailLen);
int NPC_F_MPI_MON_CLT_SendResetPasswordEmail(NPC_H_MPI_MON_CLIENT client, const char* user);
// 1 bound, 0 not bound, -1 failure.
int NPC_F_MPI_MON_CLT_GetBindLoginUser(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_CLT_SetBindLoginUser(NPC_H_MPI_MON_CLIENT client, int flag);
int NPC_F_MPI_MON_CLT_GetDevLimitAddPop(NPC_H_MPI_MON_CLIENT client, const char* devId, int* limitFlag, int* ifSet,
                                        int* value);
int NPC_F_MPI_MON_CLT_SetDevLimitAddPop(NPC_H_MPI_MON_CLIENT client, const char* devId, int flag);

// Node and device edits; the tree and the parameter list follow the server's success.
int NPC_F_MPI_MON_CLT_QueryNodeInfo(NPC_H_MPI_MON_CLIENT client, uint32_t nodeId, NPC_S_SMP_COM_BODY_MONA_NODE_INFO* info);
int NPC_F_MPI_MON_CLT_ModifyNodeName(NPC_H_MPI_MON_CLIENT client, uint32_t nodeId, const char* name);
int NPC_F_MPI_MON_CLT_ModifyDevConnParam(NPC_H_MPI_MON_CLIENT client, const char* devId, const char* connParam);
int NPC_F_MPI_MON_CLT_AtSrvQueryDevInfo(NPC_H_MPI_MON_CLIENT client, const char* devId,
                                        NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO* info);
// The parameter list entry when the device is there, else request 0x30208.
int NPC_F_MPI_MON_CLT_QueryDevNodeInfo(NPC_H_MPI_MON_CLIENT client, const char* devId,
                                       NPC_S_SMP_COM_BODY_MONA_DEV_PARAM* param);
// 1 with *state (1 on line, 0 off line).
int NPC_F_MPI_MON_CLT_QueryDevState(NPC_H_MPI_MON_CLIENT client, const char* devId, int* state);
int NPC_F_MPI_MON_CLT_QueryDevIdByConnParam(NPC_H_MPI_MON_CLIENT client, const char* connParam, char* devId,
                                            int devIdLen);
// The {node id, device id} entries under parentNodeId, freed with ReleaseDevListBuf.
int NPC_F_MPI_MON_CLT_QueryDevList(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, int* count,
                                   NPC_S_MPI_MON_CLT_DEV_LIST_ITEM** items);
void NPC_F_MPI_MON_CLT_ReleaseDevListBuf(NPC_S_MPI_MON_CLT_DEV_LIST_ITEM* items);
int NPC_F_MPI_MON_CLT_SetPtzName(NPC_H_MPI_MON_CLIENT client, const char* devId, int presetNo, const char* name);
int NPC_F_MPI_MON_CLT_PtzNameList_Query(NPC_H_MPI_MON_CLIENT client, const char* devId, int* count,
                                        NPC_S_MPI_MON_CLT_PTZ_NAME_ITEM** items);
void NPC_F_MPI_MON_CLT_PtzNameList_Release(NPC_S_MPI_MON_CLT_PTZ_NAME_ITEM* items);
int NPC_F_MPI_MON_CLT_Coordinate_SetDevCoor(NPC_H_MPI_MON_CLIENT client, const char* devId, int longitude, int latitude);
int NPC_F_MPI_MON_CLT_Coordinate_DelDevCoor(NPC_H_MPI_MON_CLIENT client, const char* devId);
int NPC_F_MPI_MON_CLT_KPS_AddCatalogNode(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, const char* name,
                                         uint32_t* nodeId);
int NPC_F_MPI_MON_CLT_KPS_ModifyNodeName(NPC_H_MPI_MON_CLIENT client, uint32_t nodeId, const char* name);
// A device (0x30231) or a camera (0x30234) and the node that shows it, in one request; the
// answer gives the node id and the device id, and the node and its parameter entry join the
// tree. connParam is a connect-parameter string of at most 255 characters.
int NPC_F_MPI_MON_CLT_KPS_AddCommonDev(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, int nodeType, int vendorId,
                                       int connMode, int devType, const char* name, const char* connParam,
                                       NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_KPS_AddCommonCamera(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId, int nodeType,
                                          int vendorId, int connMode, int devType, const char* name,
                                          const char* connParam, NPC_S_MPI_MON_DEV_NODE* node);
// The user, password, channel and stream of a device (0x30233).
int NPC_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(NPC_H_MPI_MON_CLIENT client, const char* devId, const char* user,
                                                const char* password, int chNo, int streamNo);
// Address, port, user, password, channel, stream and vendor id (0 keeps it) of a device (0x30235).
int NPC_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(NPC_H_MPI_MON_CLIENT client, const char* devId, const char* addr,
                                                   int port, const char* user, const char* password, int chNo,
                                                   int streamNo, int vendorId);


// The system messages (0x30305) as a list walked like the device list; null on failure.
struct NPC_S_MPI_MON_CLT_SYS_MSG_LIST;
typedef NPC_S_MPI_MON_CLT_SYS_MSG_LIST* NPC_H_MPI_MON_CLT_SYS_MSG_LIST;
NPC_H_MPI_MON_CLT_SYS_MSG_LIST NPC_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(NPC_H_MPI_MON_CLIENT client, const char* text);
void NPC_F_MPI_MON_CLT_SysMsgList_MoveFirstMsg(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list);
// The next message (texts terminated within their fields) or null at the end.
const NPC_S_MPI_MON_CLT_SYS_MSG* NPC_F_MPI_MON_CLT_SysMsgList_GetNextMsg(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list);
int NPC_F_MPI_MON_CLT_SysMsgList_GetMsgNum(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list);
void NPC_F_MPI_MON_CLT_SysMsgList_ReleaseList(NPC_H_MPI_MON_CLT_SYS_MSG_LIST list);

#endif
