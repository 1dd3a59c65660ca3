// The account service client of the monitor client: sign-in (remote, cached and local),
// sign-out, the charset, the user's device tree with its walk, the per-user cache files, node
// add and delete, the rights checks, the background login thread and the application message
// queue that the server's pushes and the background work feed.
//
// Results follow the monitor client's rule: 1 or 0 (or a handle / null) and a last-error code
// and text (client/mon_client.h, NPC_F_MPI_MON_CLT_PR_SetLastError), in Chinese when the
// client's message language is 0.
//
// Threads. API calls come from any thread and block at most for the client's wait-response
// time-out (30000 ms for a reconnect to another authentication server). The background login
// thread (one per client, server mode) runs from a sign-in until DisconnectServer or the
// client's destruction, which wake and join it. The server's pushes are parsed on the
// transaction client's worker thread and only queued there. The tree is guarded by the
// client's device-list mutex, the parameter list by its user-device-list mutex; lists handed
// out are copies.
#ifndef KORVEN_CLIENT_MON_ACCOUNT_H
#define KORVEN_CLIENT_MON_ACCOUNT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "client/mon_client.h"
#include "client/mona_records.h"

// --- Records -----------------------------------------------------------------------------------

// The login input record (844 bytes): the client's description sent with every sign-in and
// kept in the configuration record for the cached and the background sign-in.
struct NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM {
  int32_t iClientType;  // must be nonzero
  char sDevVendorName[32];
  char sDevName[32];
  char sDevModel[32];
  char sDevVersion[32];
  char sDevParam1[32];
  char sDevParam2[32];
  char sDevParam3[32];
  char sDevInfo[64];
  char sClientOwner[32];
  char sClientLanguage[32];    // required
  char sClientCustomFlag[32];  // required
  char sClientToken[128];      // required
  char sClientVerNo[32];       // required
  uint8_t ucReserved[296];
};
static_assert(sizeof(NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM) == 844, "login input record is 844 bytes");
KORVEN_MONA_PIN(NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM, sDevInfo, 228);
KORVEN_MONA_PIN(NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM, sClientOwner, 292);
KORVEN_MONA_PIN(NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM, sClientToken, 388);
KORVEN_MONA_PIN(NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM, sClientVerNo, 516);

// One application message (1028 bytes): type and body.
struct NPC_S_MPI_MON_CLT_PUSH_MSG {
  int32_t iMsgType;
  uint8_t ucBody[1024];
};
static_assert(sizeof(NPC_S_MPI_MON_CLT_PUSH_MSG) == 1028, "application message is 1028 bytes");

// Application message types.
constexpr int NPC_D_MPI_MON_CLT_MSG_ORDER = 2;
constexpr int NPC_D_MPI_MON_CLT_MSG_PROMPT = 3;
constexpr int NPC_D_MPI_MON_CLT_MSG_NODE = 4;
constexpr int NPC_D_MPI_MON_CLT_MSG_NODE_DEL = 5;
constexpr int NPC_D_MPI_MON_CLT_MSG_RIGHTS = 6;
constexpr int NPC_D_MPI_MON_CLT_MSG_ALARM = 7;     // device or camera alarm (client/mona_arm.h)
constexpr int NPC_D_MPI_MON_CLT_MSG_ALARM_V2 = 8;  // device alarm of the second form
constexpr int NPC_D_MPI_MON_CLT_MSG_REFRESH = 9;
constexpr int NPC_D_MPI_MON_CLT_MSG_RELOGIN = 10;
constexpr int NPC_D_MPI_MON_CLT_MSG_NOTICE = 11;  // announcement text

// Account request ids of this module.
constexpr uint32_t NPC_D_MONA_LOGOUT = 0x30104;
constexpr uint32_t NPC_D_MONA_QUERY_USER_AT_AUTHSRV = 0x3011d;
constexpr uint32_t NPC_D_MONA_SET_CHARSET = 0x30151;
constexpr uint32_t NPC_D_MONA_ALARM_NOTIFY = 0x30152;
constexpr uint32_t NPC_D_MONA_GET_DEV_LIST = 0x30154;
constexpr uint32_t NPC_D_MONA_USER_LOGIN = 0x30160;
constexpr uint32_t NPC_D_MONA_ADD_NODE = 0x30201;
constexpr uint32_t NPC_D_MONA_ADD_DEV = 0x30204;
constexpr uint32_t NPC_D_MONA_DEL_DEV = 0x30205;
constexpr uint32_t NPC_D_MONA_PUSH_ACTIVATE = 0x3022f;
constexpr uint32_t NPC_D_MONA_DEL_DEV_NODE = 0x30232;
// Pushes of the server.
constexpr uint32_t NPC_D_MONA_PUSH_ORDER = 0x30402;
constexpr uint32_t NPC_D_MONA_PUSH_PROMPT = 0x30403;
constexpr uint32_t NPC_D_MONA_PUSH_NODE = 0x30404;
constexpr uint32_t NPC_D_MONA_PUSH_NODE_DEL = 0x30405;
constexpr uint32_t NPC_D_MONA_PUSH_RIGHTS = 0x30406;
constexpr uint32_t NPC_D_MONA_PUSH_DEV_ALARM = 0x30407;
constexpr uint32_t NPC_D_MONA_PUSH_DEV_ALARM_V2 = 0x30408;
constexpr uint32_t NPC_D_MONA_PUSH_NOTICE = 0x30409;
constexpr uint32_t NPC_D_MONA_PUSH_CAMERA_ALARM = 0x3040a;
constexpr uint32_t NPC_D_MONA_PUSH_CAMERA_ALARM_V2 = 0x3040b;
constexpr uint32_t NPC_D_MONA_PUSH_NODE2 = 0x3040c;

// Background login states.
constexpr int NPC_D_MPI_MON_CLT_SLPS_IDLE = 0;
constexpr int NPC_D_MPI_MON_CLT_SLPS_RECONN_REQ = 1;
constexpr int NPC_D_MPI_MON_CLT_SLPS_WAIT_CONN = 2;
constexpr int NPC_D_MPI_MON_CLT_SLPS_LOGGED_IN = 4;

// What the client keeps about the account (a member of the client record).
struct NPC_S_MPI_MON_CLT_ACCOUNT {
  // The device tree (the client's tDevListLock; bDevListLoaded there).
  std::vector<NPC_S_MPI_MON_DEV_NODE> tNodes;
  bool bTreeDirty = false;
  int64_t qwTreeChangedTick = 0;
  std::vector<int32_t> tPrompts;  // the device prompt list

  // The signed-in user (tLock).
  std::mutex tLock;
  NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM tIn{};
  NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM tOut{};
  char sUserId[33] = {};
  char sUserPwd[65] = {};
  char sClientId[129] = {};
  bool bCached = false;
  int bIfAllPop = 0;
  uint8_t ucPopTable[64] = {};
  int iPopNum = 0;

  // The background login thread.
  std::thread tThread;
  std::mutex tThreadLock;
  std::condition_variable tThreadCv;
  bool bStop = false;
  std::atomic<int> iState{0};
  std::atomic<bool> bRefused{false};  // the server refused the saved user: wait for LoginEx
  std::atomic<bool> bRefreshPending{false};
  std::atomic<int64_t> qwRefreshTick{0};
  // Thread-only step data.
  int64_t qwStateTick = 0;
  int64_t qwLastReconnTick = -1000000;
  int64_t qwNetDownTick = -1;
  int64_t qwLastCheckTick = 0;
  // Cleared by a sign-in and by NPC_F_MPI_MON_CLT_ARM_ActivateUserPush (any thread), so the
  // thread sends the push activation again with the two push values (tLock) below.
  std::atomic<bool> bPushSent{false};
  int32_t iPushValue1 = 0;
  int32_t iPushValue2 = 0;
};

// --- Sign-in ---------------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_LoginEx(NPC_H_MPI_MON_CLIENT client, const char* userId, const char* password,
                              const char* clientId, const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in,
                              NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out);
int NPC_F_MPI_MON_CLT_Logout(NPC_H_MPI_MON_CLIENT client);
// The background login state; -1 for a null handle.
int NPC_F_MPI_MON_CLT_GetLoginStatus(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_CLT_SetCharset(NPC_H_MPI_MON_CLIENT client, int charset);

// --- The device tree -------------------------------------------------------------------------------

struct NPC_S_MPI_MON_CLT_DEV_LIST;
typedef NPC_S_MPI_MON_CLT_DEV_LIST* NPC_H_MPI_MON_CLT_DEV_LIST;
// A copy of the nodes whose parent is parentNodeId (the tree is downloaded first when it is not
// loaded). Null on failure.
NPC_H_MPI_MON_CLT_DEV_LIST NPC_F_MPI_MON_CLT_DevList_Query(NPC_H_MPI_MON_CLIENT client, uint32_t parentNodeId);
void NPC_F_MPI_MON_CLT_DevList_MoveFirst(NPC_H_MPI_MON_CLT_DEV_LIST list);
// The next node or null at the end (valid until the list is released).
const NPC_S_MPI_MON_DEV_NODE* NPC_F_MPI_MON_CLT_DevList_GetNextDevNode(NPC_H_MPI_MON_CLT_DEV_LIST list);
// The connect mode of a node that GetNextDevNode gave from this list: the mode of its device's
// parameter entry when the list was made (the entry camera creation takes it from); 0 for a
// folder, a device without an entry, or a node that is not the list's.
int NPC_F_MPI_MON_CLT_DevList_GetConnMode(NPC_H_MPI_MON_CLT_DEV_LIST list, const NPC_S_MPI_MON_DEV_NODE* node);
void NPC_F_MPI_MON_CLT_DevList_Release(NPC_H_MPI_MON_CLT_DEV_LIST list);
// Reloads the tree and the parameter list from the signed-in user's cache files.
int NPC_F_MPI_MON_CLT_LocalDeviceList(NPC_H_MPI_MON_CLIENT client);
// Downloads the tree (request 0x30154) and writes both cache files.
int NPC_F_MPI_MON_CLT_PR_DownloadDevList(NPC_H_MPI_MON_CLIENT client);

int NPC_F_MPI_MON_CLT_AddDevNodeEx(NPC_H_MPI_MON_CLIENT client, int nodeType, uint32_t parentId, const char* name,
                                   int vendorId, int connMode, const char* connParam, NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_AddDevNode(NPC_H_MPI_MON_CLIENT client, int nodeType, uint32_t parentId, const char* name,
                                 int vendorId, int connMode, const char* connParam, NPC_S_MPI_MON_DEV_NODE* node);
int NPC_F_MPI_MON_CLT_DelDevNode(NPC_H_MPI_MON_CLIENT client, uint32_t nodeId);

int NPC_F_MPI_MON_CLT_CheckGlobalPop(NPC_H_MPI_MON_CLIENT client, int right);
int NPC_F_MPI_MON_CLT_CheckDevPop(NPC_H_MPI_MON_CLIENT client, const NPC_S_MPI_MON_DEV_NODE* node, int right);
// A copy of the device prompt list (freed with ReleaseDevPromptList).
int NPC_F_MPI_MON_CLT_GetDevPromptList(NPC_H_MPI_MON_CLIENT client, int* count, int32_t** table);
void NPC_F_MPI_MON_CLT_ReleaseDevPromptList(int32_t* table);

// --- Messages ----------------------------------------------------------------------------------------

// Takes the next application message, waiting up to waitMs. 1, or 0 when none came.
int NPC_F_MPI_MON_CLT_GetPushMsg(NPC_H_MPI_MON_CLIENT client, NPC_S_MPI_MON_CLT_PUSH_MSG* record, int waitMs);
// Turns one server push (a packet from its 24-byte service head) into an application message
// and applies it to the tree. 1 when a message was queued, 0 for a malformed or unknown push.
// The account connection's receive callback (transaction client's worker thread).
int NPC_F_MPI_MON_CLT_PR_DoSrvPush(NPC_H_MPI_MON_CLIENT client, const uint8_t* packet, int len);
void NPC_F_MPI_MON_CLT_PR_SrvPushCallback(void* user, const uint8_t* packet, int len);
// Parses a push body into a message without a client (the fuzz target's entry): 1 when it is
// well formed; *node is set for the node pushes. The alarm pushes (0x30407..0x3040b) become
// messages 7, 8, 11, 7 and 7 whose body is the push's first 1024 bytes: a shorter push is
// zero-filled (and logged), and every text field ends inside its field.
int NPC_F_MPI_MON_CLT_PR_ParseSrvPush(uint32_t funcId, const uint8_t* body, int len, NPC_S_MPI_MON_CLT_PUSH_MSG* msg,
                                      NPC_S_MPI_MON_DEV_NODE* node);

// --- Answers (the fuzz targets' entries) -----------------------------------------------------------

// Parses a sign-in answer: its head and every device list entry (the count checked against
// what the answer can hold). 1/0.
int NPC_F_MPI_MON_CLT_PR_ParseLoginResp(const void* data, int len, NPC_S_MPI_MON_LOGIN_RESP_HEAD* head,
                                        std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY>* entries);
// Parses a list download answer (node count, entries). 1/0.
int NPC_F_MPI_MON_CLT_PR_ParseDevListResp(const void* data, int len,
                                          std::vector<NPC_S_MPI_MON_DEV_LIST_ENTRY>* entries);

// --- Texts ---------------------------------------------------------------------------------------------

// Stores the result text of a nonzero server result for the operation (last error and log).
void NPC_F_MPI_MON_CLT_PR_SetRequFailMsg(NPC_H_MPI_MON_CLIENT client, int result, const char* operation);
// The text and code of a server result without storing them.
int NPC_F_MPI_MON_CLT_PR_GetRequFailText(int language, int result, const char* operation, char* text, int textSize);

// --- Background login thread -------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(NPC_H_MPI_MON_CLIENT client);
// Wakes and joins the thread (nothing when it does not run).
void NPC_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(NPC_H_MPI_MON_CLIENT client);

#endif
