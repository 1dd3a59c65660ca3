// Account operations on rows of the request table (client/mona_requests.h) that had no function:
// the vendors' connect-parameter table, user validity and user information, node data, the
// deletion of a common device by its node, the connect parameters of a device of the parameter
// list split into their fields, and the client configuration table fetched after a sign-in.
//
// Every request goes through NPC_F_MPI_MON_CLT_CallRequest (the request pattern: "Param Error:
// in_hMonClient" 12, "No Login" 124 before any traffic where the body begins with the login
// number, call-failure and result texts, "<name> success!"). In local mode these requests are
// answered by the local emulation, which knows none of them but 0x30232 (call result 1: "<name>
// failed because: System error.", code 1). The bodies are laid out in docs/account-records.md.
//
// Threads: any thread; a call blocks for at most the client's wait-response time-out and takes
// the tree and parameter list mutexes only around its own copies.
#ifndef KORVEN_CLIENT_MONA_OPS_H
#define KORVEN_CLIENT_MONA_OPS_H

#include <cstddef>
#include <cstdint>

#include "client/mon_client.h"

#define KORVEN_MONA_OPS_BODY(name, size) static_assert(sizeof(name) == (size), #name " size")

// 0x30210: a vendor id (0: every vendor); the answer repeats it, then the int32 count at 4 and
// count entries of 296 bytes.
struct NPC_S_SMP_COM_BODY_MONA_VENDOR_CONN_PARAM_QUERY {
  int32_t iVendorId;
};
KORVEN_MONA_OPS_BODY(NPC_S_SMP_COM_BODY_MONA_VENDOR_CONN_PARAM_QUERY, 4);
struct NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM {
  int32_t iVendorId;
  char sVendorName[32];
  int32_t iConnMode;          // the connect mode the vendor's devices take
  char sConnParamTemplate[256];  // a connect-parameter string with the vendor's keys and defaults
};
KORVEN_MONA_OPS_BODY(NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM, 296);

// 0x30502: whether a user may sign in, and for how many days (0: without limit).
struct NPC_S_SMP_COM_BODY_MONA_SET_USER_VALIDITY {
  uint32_t dwLoginNo;
  char sUserId[32];
  int32_t iValid;
  int32_t iValidDays;
};
KORVEN_MONA_OPS_BODY(NPC_S_SMP_COM_BODY_MONA_SET_USER_VALIDITY, 44);

// 0x30503: a user's nick name and e-mail address.
struct NPC_S_SMP_COM_BODY_MONA_MODIFY_USER_INFO {
  uint32_t dwLoginNo;
  char sUserId[32];
  char sNickName[32];
  char sEmail[128];
  uint8_t ucReserved[20];
};
KORVEN_MONA_OPS_BODY(NPC_S_SMP_COM_BODY_MONA_MODIFY_USER_INFO, 216);

// 0x38211: a block of data the server keeps for a node, by data type; the answer fills the
// length (0..100) and the data.
struct NPC_S_SMP_COM_BODY_MONA_QUERY_NODE_DATA {
  uint32_t dwLoginNo;
  uint32_t dwNodeId;
  int32_t iDataType;
  int32_t iDataLen;       // (answer)
  uint8_t ucData[100];    // (answer)
};
KORVEN_MONA_OPS_BODY(NPC_S_SMP_COM_BODY_MONA_QUERY_NODE_DATA, 116);

// 0x3010e: the login number; the answer repeats it, then the int32 count at 4 and count client
// configuration entries of 152 bytes (NPC_S_MPI_MON_CLIENT_CONFIG_DATA).
constexpr int NPC_D_MONA_CLIENT_CONFIG_HEAD = 8;

// The vendors' connect-parameter table (all vendors for vendorId 0); the entries are freed
// with NPC_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable. Texts are terminated within their fields.
int NPC_F_MPI_MON_CLT_Vendor_QueryConnParamTable(NPC_H_MPI_MON_CLIENT client, int vendorId, int* count,
                                                 NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM** items);
void NPC_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(NPC_S_MPI_MON_CLT_VENDOR_CONN_PARAM* items);

int NPC_F_MPI_MON_CLT_SetUserValidity(NPC_H_MPI_MON_CLIENT client, const char* userId, int valid, int validDays);
int NPC_F_MPI_MON_CLT_ModifyUserInfo(NPC_H_MPI_MON_CLIENT client, const char* userId, const char* nickName,
                                     const char* email);

// The node's data of dataType: up to dataCap bytes into data, the length in *dataLen.
int NPC_F_MPI_MON_CLT_QueryNodeData(NPC_H_MPI_MON_CLIENT client, uint32_t nodeId, int dataType, uint8_t* data,
                                    int dataCap, int* dataLen);

// Deletes a common device on the server by its node (0x30232); on success the node, its
// subtree and the parameter entries no remaining node refers to leave the tree.
int NPC_F_MPI_MON_CLT_KPS_DeleteCommonDev(NPC_H_MPI_MON_CLIENT client, uint32_t nodeId);

// The connect parameters of a device of the parameter list, split into their fields (any
// output may be null): "The query object does not exist." (132) when the list does not hold
// the device, "Get dev conn param fail." (1) when its string lacks a field.
int NPC_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(NPC_H_MPI_MON_CLIENT client, const char* devId, int* vendorId,
                                                char* user, int userLen, char* password, int passwordLen, int* chNo,
                                                int* streamNo);
int NPC_F_MPI_MON_CLT_QueryDirectDevConnParam(NPC_H_MPI_MON_CLIENT client, const char* devId, int* vendorId,
                                              char* addr, int addrLen, int* port, char* user, int userLen,
                                              char* password, int passwordLen, int* chNo, int* streamNo);

// Fetches the client configuration table (0x3010e) into the client, which applies key 50 (the
// play time-out). Called after every remote sign-in in server mode; a failure logs "Failed to
// get the configuration parameters." and keeps the table and the play time-out as they were.
// The caller's last error is left as it was. 1 fetched.
int NPC_F_MPI_MON_CLT_PR_FetchClientConfig(NPC_H_MPI_MON_CLIENT client);

#endif
