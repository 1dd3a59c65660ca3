// Records of the account service that more than one part of the client shares: the device node
// of the user's tree (also the record of the per-user node file), the device parameter entry
// (the record of the per-user parameter file), the login output record, the fixed-size request
// and answer bodies of the account requests that the local emulation answers, and the tagged
// forms of the device list entry and the sign-in answer.
//
// The fixed bodies are plain little-endian records pinned here by static_assert; the account
// service client fills them for the server, the local emulation answers them from the local
// lists, and the account server simulator reads them from the table in
// docs/account-records.md, which lists the same offsets. A request is the whole record with the
// request's fields filled; the answer is the same record with the answer's fields filled in.
// Texts are NUL-terminated within their field; a text read from a body goes through a bounded
// copy (NPC_F_TEXT_CopyRaw), since a peer need not terminate it.
#ifndef KORVEN_CLIENT_MONA_RECORDS_H
#define KORVEN_CLIENT_MONA_RECORDS_H

#include <cstddef>
#include <cstdint>

#define KORVEN_MONA_PIN(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// ---- The user's device tree and parameter list ---------------------------------------------

// A node of the user's device tree (268 bytes), also the record of the per-user node file.
struct NPC_S_MPI_MON_DEV_NODE {
  uint32_t dwNodeId;
  uint32_t dwParentNodeId;  // 0 at the root
  int32_t iNodeType;        // 1..3: devices and cameras, whose state is tracked
  uint8_t ucNodeKind;       // 0 for nodes from the server
  uint8_t ucReserved1;
  uint16_t usVendorId;
  uint8_t ucIdType;  // low byte of the server's identifier type
  char sNodeName[128];
  char sDevId[32];
  uint8_t ucIfPtz;
  uint8_t ucIfVocTalk;
  uint8_t ucIfLongLat;
  uint8_t ucDevState;  // 1 on line (on creation), 0 off line
  uint8_t bIfRecording;
  uint8_t ucIfArming;
  uint8_t ucReserved2[5];
  uint32_t dwLongitude;
  uint32_t dwLatitude;
  uint8_t ucDevPopTable[64];
  int32_t iDevPopNum;
  int32_t iPromptId;
};
static_assert(sizeof(NPC_S_MPI_MON_DEV_NODE) == 268, "device node is 268 bytes");
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, ucNodeKind, 12);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, usVendorId, 14);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, ucIdType, 16);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, sNodeName, 17);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, sDevId, 145);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, ucIfPtz, 177);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, ucDevState, 180);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, ucIfArming, 182);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, dwLongitude, 188);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, ucDevPopTable, 196);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, iDevPopNum, 260);
KORVEN_MONA_PIN(NPC_S_MPI_MON_DEV_NODE, iPromptId, 264);

// A device parameter entry (316 bytes), the record of the per-user parameter file. The three
// flag bytes are followed by one pad byte so that the numbers behind them stay aligned.
struct NPC_S_SMP_COM_BODY_MONA_DEV_PARAM {
  char sDevId[32];
  int32_t iConnMode;
  int32_t iDevType;
  int32_t iVendorId;
  char sConnParam[256];
  uint8_t ucIfPtz;
  uint8_t ucIfVocTalk;
  uint8_t ucIfLongLat;
  uint8_t ucReserved;
  int32_t iLongitude;
  int32_t iLatitude;
  int32_t iPromptId;
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM) == 316, "device parameter entry is 316 bytes");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM, iConnMode, 32);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM, sConnParam, 44);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM, ucIfPtz, 300);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM, iLongitude, 304);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_DEV_PARAM, iPromptId, 312);

// The login output record (72 bytes).
struct NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM {
  int32_t bIfAllPop;       // all rights
  uint8_t ucPopTable[64];  // right numbers
  int32_t iPopNum;
};
static_assert(sizeof(NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM) == 72, "login output record is 72 bytes");

// ---- Fixed request and answer bodies -------------------------------------------------------
// "(answer)" marks the fields the answer fills; the others are the request's.

// 0x3010c MONA_GET_LOGIN_TOKEN (192).
struct NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN {
  char sClientId[128];
  char sToken[64];  // (answer) the login token
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN) == 192, "0x3010c body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_LOGIN_TOKEN, sToken, 128);

// 0x3010d MONA_LOGIN_EX, the token login (1668). The login input record is carried as its 844
// bytes.
struct NPC_S_SMP_COM_BODY_MONA_LOGIN_EX {
  uint32_t dwLoginNo;    // (answer) login number, never 0 on success
  int32_t iLoginFlag;    // (answer) 1 signed in
  uint32_t dwSrvTime;    // (answer) server time, seconds
  char sUserId[32];
  char sClientId[128];
  char sToken[64];          // the token of 0x3010c
  char sEncTokenPwd[256];   // token and password encrypted together
  uint8_t ucLoginInParam[844];
  char sRedirectAddr[128];  // (answer) with result 11: the server to go to
  int32_t iRedirectPort;    // (answer)
  char sNewVerNo[16];       // (answer) newest client version
  char sSrvVerNo[16];       // (answer) server version
  NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM tLoginOut;  // (answer) the user's rights
  uint8_t ucReserved[96];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX) == 1668, "0x3010d body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sUserId, 12);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sClientId, 44);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sToken, 172);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sEncTokenPwd, 236);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, ucLoginInParam, 492);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sRedirectAddr, 1336);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, iRedirectPort, 1464);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sNewVerNo, 1468);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, sSrvVerNo, 1484);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, tLoginOut, 1500);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_LOGIN_EX, ucReserved, 1572);

// 0x3011d MONA_QUERY_USER_AT_AUTHSRV (84).
struct NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV {
  char sUserId[32];
  int32_t iFlag;         // (answer) 1: this server holds the user; 0: go to sSrvAddr
  char sSrvAddr[24];     // (answer) the server that holds the user
  char sSrvAddr2[24];    // (answer) its second address
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV) == 84, "0x3011d body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV, iFlag, 32);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_USER_AT_AUTHSRV, sSrvAddr2, 60);

// The 8-byte list query: 0x30154 (the answer is the tagged list below), 0x3820f, 0x38210,
// 0x3020f, 0x30211, 0x38301, 0x38302. Where the answer is a fixed list, iCount is its count
// and the entries follow the record.
struct NPC_S_SMP_COM_BODY_MONA_LIST_QUERY {
  uint32_t dwLoginNo;
  int32_t iCount;  // (answer) number of entries; 0 in the request
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_LIST_QUERY) == 8, "list query body");

// 0x30201 MONA_ADD_NODE and 0x30203 MONA_QUERY_NODE_INFO (80). Adding: parent, type, device
// id and name in, node id out. Querying: node id in, the rest out.
struct NPC_S_SMP_COM_BODY_MONA_NODE_INFO {
  uint32_t dwLoginNo;
  uint32_t dwParentNodeId;
  int32_t iNodeType;
  uint32_t dwNodeId;
  char sDevId[32];
  char sNodeName[32];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_NODE_INFO) == 80, "0x30201/0x30203 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_NODE_INFO, sDevId, 16);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_NODE_INFO, sNodeName, 48);

// 0x30204 MONA_ADD_DEV (1072).
struct NPC_S_SMP_COM_BODY_MONA_ADD_DEV {
  uint32_t dwLoginNo;
  int32_t iConnMode;
  int32_t iVendorId;
  int32_t iDevType;
  char sConnParam[1024];
  char sDevId[32];  // (answer) the new device's id
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_ADD_DEV) == 1072, "0x30204 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_ADD_DEV, sConnParam, 16);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_ADD_DEV, sDevId, 1040);

// 0x30205 MONA_DEL_DEV (36).
struct NPC_S_SMP_COM_BODY_MONA_DEL_DEV {
  uint32_t dwLoginNo;
  char sDevId[32];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_DEL_DEV) == 36, "0x30205 body");

// 0x30206 MONA_MODIFY_CONN_PARAM (device id and new string in) and 0x3020d
// MONA_QUERY_DEVID_BY_CONNPARAM (string in, device id out) (1060).
struct NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM {
  uint32_t dwLoginNo;
  char sDevId[32];
  char sConnParam[1024];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM) == 1060, "0x30206/0x3020d body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_DEV_CONN_PARAM, sConnParam, 36);

// 0x30207 MONA_MODIFY_NODE_NAME (40).
struct NPC_S_SMP_COM_BODY_MONA_MODIFY_NODE_NAME {
  uint32_t dwLoginNo;
  uint32_t dwNodeId;
  char sNodeName[32];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MODIFY_NODE_NAME) == 40, "0x30207 body");

// 0x30208 MONA_QUERY_DEV_INFO (1612): device id in; the device's parameters and the first node
// that shows it out.
struct NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO {
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t iConnMode;   // (answer) and all below
  int32_t iDevType;
  int32_t iVendorId;
  char sConnParam[1024];
  uint8_t ucIfPtz;
  uint8_t ucIfVocTalk;
  uint8_t ucIfLongLat;
  uint8_t ucReserved1;
  int32_t iLongitude;
  int32_t iLatitude;
  int32_t iPromptId;
  char sNodeName[128];
  uint32_t dwNodeId;
  uint32_t dwParentNodeId;
  int32_t iNodeType;
  uint8_t ucReserved2[384];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO) == 1612, "0x30208 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, iConnMode, 36);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, sConnParam, 48);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, ucIfPtz, 1072);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, iLongitude, 1076);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, sNodeName, 1088);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, dwNodeId, 1216);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_INFO, ucReserved2, 1228);

// 0x30209 MONA_QUERY_DEV_STATE (40).
struct NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE {
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t iDevState;  // (answer) 1 on line
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE) == 40, "0x30209 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_STATE, iDevState, 36);

// 0x3020c MONA_QUERY_PTZ_NAME_LIST (40).
struct NPC_S_SMP_COM_BODY_MONA_QUERY_PTZ_NAME_LIST {
  uint32_t dwLoginNo;
  char sDevId[32];
  int32_t iCount;  // (answer) number of entries that follow
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_QUERY_PTZ_NAME_LIST) == 40, "0x3020c body");

// 0x3020e MONA_QUERY_DEV_LIST (12).
struct NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_LIST {
  uint32_t dwLoginNo;
  uint32_t dwParentNodeId;
  int32_t iCount;  // (answer) number of {node id, device id} entries that follow
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_QUERY_DEV_LIST) == 12, "0x3020e body");

// 0x30401 MONA_GET_CUSTOM_VENDOR_TABLE (296).
struct NPC_S_SMP_COM_BODY_MONA_GET_CUSTOM_VENDOR_TABLE {
  uint32_t dwLoginNo;
  char sCustomFlag[256];
  char sLanguage[32];
  int32_t iCount;  // (answer) number of vendor entries that follow
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_GET_CUSTOM_VENDOR_TABLE) == 296, "0x30401 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_CUSTOM_VENDOR_TABLE, iCount, 292);

// 0x30230 MONA_MPR_ADD_DIR_NODE (140).
struct NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE {
  uint32_t dwLoginNo;
  uint32_t dwParentNodeId;
  uint32_t dwNodeId;  // (answer)
  char sNodeName[128];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DIR_NODE) == 140, "0x30230 body");

// 0x30231 MONA_MPR_ADD_DEV_NODE (380): a device and the node that shows it.
struct NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE {
  uint32_t dwLoginNo;
  uint32_t dwParentNodeId;
  int32_t iNodeType;
  int32_t iVendorId;
  int32_t iConnMode;
  int32_t iDevType;
  uint32_t dwNodeId;  // (answer)
  char sDevId[32];    // (answer)
  char sNodeName[64];
  char sConnParam[256];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE) == 380, "0x30231 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE, dwNodeId, 24);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE, sDevId, 28);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE, sNodeName, 60);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE, sConnParam, 124);

// 0x30232 MONA_MPR_DEL_DEV_NODE (8): the node, its subtree and the devices only they showed.
struct NPC_S_SMP_COM_BODY_MONA_MPR_DEL_DEV_NODE {
  uint32_t dwLoginNo;
  uint32_t dwNodeId;
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_DEL_DEV_NODE) == 8, "0x30232 body");

// 0x30233 MONA_MPR_MODIFY_P2P_DEV_PARAM (144): the user, password, channel and stream pairs of
// a device's connect parameters.
struct NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM {
  uint32_t dwLoginNo;
  char sDevId[32];
  char sUserName[32];
  char sUserPwd[64];
  int32_t iChNo;
  int32_t iStreamNo;
  int32_t iReserved;
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM) == 144, "0x30233 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM, sUserPwd, 68);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_P2P_DEV_PARAM, iChNo, 132);

// 0x30234 MONA_MPR_ADD_CAMERA_NODE (412): the record of 0x30231 and 32 reserved bytes.
struct NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE {
  NPC_S_SMP_COM_BODY_MONA_MPR_ADD_DEV_NODE tNode;
  uint8_t ucReserved[32];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_ADD_CAMERA_NODE) == 412, "0x30234 body");

// 0x30235 MONA_MPR_MODIFY_DEV_CONN_PARAM (244): the address, port, user, password, channel and
// stream pairs of a device's connect parameters, and its vendor id (0 keeps it).
struct NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM {
  uint32_t dwLoginNo;
  char sDevId[32];
  char sDevIp[64];
  int32_t iDevPort;
  char sUserName[32];
  char sUserPwd[64];
  int32_t iChNo;
  int32_t iStreamNo;
  int32_t iVendorId;
  uint8_t ucReserved[32];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM) == 244, "0x30235 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM, iDevPort, 100);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM, sUserName, 104);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM, sUserPwd, 136);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM, iChNo, 200);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_DEV_CONN_PARAM, iVendorId, 208);

// 0x30236 MONA_MPR_MODIFY_NODE_NAME (136).
struct NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_NODE_NAME {
  uint32_t dwLoginNo;
  uint32_t dwNodeId;
  char sNodeName[128];
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_MPR_MODIFY_NODE_NAME) == 136, "0x30236 body");

// 0x30301 MONA_GET_DEV_CONNECT_INFO (1464): how to reach a device.
struct NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO {
  uint32_t dwLoginNo;
  char sDevId[32];
  char sSrvAddr[128];
  int32_t iSrvPort;
  int32_t iConnMode;      // (answer) and all below
  int32_t iVendorId;
  char sConnParam[1024];
  char sDevAddr[128];     // direct address (connect modes 1 and 3)
  int32_t iDevPort;
  char sDevAddr2[128];    // second address
  int32_t iDevPort2;
};
static_assert(sizeof(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO) == 1464, "0x30301 body");
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, iSrvPort, 164);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, iConnMode, 168);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, sConnParam, 176);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, sDevAddr, 1200);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, iDevPort, 1328);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, sDevAddr2, 1332);
KORVEN_MONA_PIN(NPC_S_SMP_COM_BODY_MONA_GET_DEV_CONNECT_INFO, iDevPort2, 1460);

// ---- Tagged forms --------------------------------------------------------------------------

// A device list entry of the sign-in answer and the list download, as read or written.
struct NPC_S_MPI_MON_DEV_LIST_ENTRY {
  uint32_t dwNodeId;
  uint32_t dwParentNodeId;
  uint8_t ucNodeType;
  uint16_t usVendorId;
  char sNodeName[128];
  char sDevId[32];
  int32_t iConnMode;
  int32_t iDevType;
  int32_t iIdType;
  char sConnParam[256];
  uint8_t ucIfPtz;
  uint8_t ucIfVocTalk;
  uint8_t ucIfLongLat;
  uint8_t ucIfArming;
  uint8_t ucIfRecording;
  int32_t iLongitude;
  int32_t iLatitude;
  int32_t iPromptId;
  uint8_t ucDevPopTable[64];
  int32_t iDevPopNum;  // 0..64
};

// Appends one entry in the tagged encoding (runtime/ds_cpx.h), in the order node id (uint),
// parent (uint), node type (byte), vendor id (ushort), name, device id (strings), connect mode,
// device type, identifier type (int), connect parameters (string), PTZ, talk, coordinates,
// armed, recording (byte), longitude, latitude, prompt id (int), device rights (byte array).
// 1, or 0 with the buffer as it was.
int NPC_F_MPI_MON_DevListEntry_Add(const NPC_S_MPI_MON_DEV_LIST_ENTRY* entry, char** buf, int* cap, int* len);
// Reads one entry at *pos; texts are cut to their fields and at most 64 rights are kept. 1 with
// *pos moved past the entry, or 0 with *pos unchanged.
int NPC_F_MPI_MON_DevListEntry_Get(const void* data, int len, int* pos, NPC_S_MPI_MON_DEV_LIST_ENTRY* entry);

// The head of the sign-in answer (request 0x30160), before its device list entries.
struct NPC_S_MPI_MON_LOGIN_RESP_HEAD {
  uint32_t dwLoginNo;
  uint32_t dwSrvTime;
  char sText[128];  // not used by the client
  char sNewVerNo[16];
  int32_t bIfAllPop;
  uint8_t ucPopTable[64];
  int32_t iPopNum;  // 0..64
  char sRedirectAddr[128];
  int32_t iDevNodeNum;
  char sSrvVerNo[16];
};
// Appends the head (login number, server time (uint), text, newest version (strings), all-rights
// flag (bool), right table (byte array), redirect address (string), node count (int), server
// version (string)). 1, or 0 with the buffer as it was.
int NPC_F_MPI_MON_LoginRespHead_Add(const NPC_S_MPI_MON_LOGIN_RESP_HEAD* head, char** buf, int* cap, int* len);
// Reads the head at *pos. 1 with *pos moved past it, or 0 with *pos unchanged. A negative node
// count is refused.
int NPC_F_MPI_MON_LoginRespHead_Get(const void* data, int len, int* pos, NPC_S_MPI_MON_LOGIN_RESP_HEAD* head);

#endif
