// LAN device search: a module that finds devices on the local network by UDP broadcast and
// keeps a table of what answered, and the request-answer transactions that change a device's
// settings by broadcast.
//
// Two protocols. The maker's device search protocol (datagram head NPC_S_NSCOMMN_HEAD, mark
// 0x1FAC07FF, port 28450) fills the device table (4000 slots, keyed by MAC address and device
// id), answers the reachability probe (ECHO) and carries the devices' trace log lines and the
// transaction requests. The protocol of devices built on the maker's SDK (mark 0xAB8C02FF, port
// 28460) fills its own 4000-slot table.
//
// A module owns one UDP socket (any local port, broadcast on) and one worker thread, which waits
// up to 100 ms for a datagram (or at once for a wake-up), handles what arrived and runs the timer
// step: periodic search requests with auto refresh, expiry of entries not heard for more than
// 9 s, and the once-a-second trace settings. Every broadcast goes to the process-wide target of
// net/broadcast_addr.h. The worker and the API calls share the module under one mutex; the table
// copies handed out belong to the module and stay valid until the next copy of the same kind or
// the module's end. Transaction requests use a socket of their own, touch no module and may run
// on any thread.
//
// Everything a datagram carries is untrusted: a datagram is taken only when its length field
// equals the received length and it holds the whole layout of its kind; counts are clipped to
// what the datagram holds; texts are copied with a bound and a NUL.
#ifndef KORVEN_NET_LAN_SEARCH_H
#define KORVEN_NET_LAN_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "net/broadcast_addr.h"

// --- Wire constants --------------------------------------------------------------------------

constexpr uint32_t NPC_D_NSCOMMN_MARK = 0x1FAC07FFu;
constexpr uint32_t NPC_D_DPS_NPD_MARK = 0xAB8C02FFu;
constexpr unsigned short NPC_D_MPI_MON_SEARCH_DEV_PORT = 28450;
constexpr unsigned short NPC_D_MPI_MON_SEARCH_SDK_PORT = 28460;
constexpr int NPC_D_MPI_MON_SEARCH_TABLE_SIZE = 4000;
constexpr int NPC_D_MPI_MON_SEARCH_ADAPTER_MAX = 5;
constexpr int NPC_D_MPI_MON_SEARCH_LOG_QUEUE_SIZE = 10000;
constexpr int NPC_D_MPI_MON_SEARCH_RECV_BUF_SIZE = 65536;
// The request number of the library's reachability probe.
constexpr uint32_t NPC_D_MPI_MON_SEARCH_ECHO_REQU_NO = 200;

// Message types of the device search protocol.
enum NPC_E_NSCOMMN_MSG_TYPE : uint8_t {
  NPC_D_NSCOMMN_ECHO = 1,
  NPC_D_NSCOMMN_QUERY_NTS_DEV_PARAM = 7,
  NPC_D_NSCOMMN_MODIFY_DEV_REG_SRV_ADDR = 8,
  NPC_D_NSCOMMN_MODIFY_DEV_TRACE_PARAM = 9,
  NPC_D_NSCOMMN_NM_DEV_SEARCH_REQU = 10,
  NPC_D_NSCOMMN_NM_DEV_SEARCH_RSP = 11,
  NPC_D_NSCOMMN_MODIFY_DEV_NAME = 15,
  NPC_D_NSCOMMN_MODIFY_DEV_ID = 16,
  NPC_D_NSCOMMN_MODIFY_DEV_AUTH_CODE = 17,
  NPC_D_NSCOMMN_NM_DEV_SEARCH_RSP_V2 = 18,
  NPC_D_NSCOMMN_NM_DEV_SEARCH_RSP_V3 = 19,
  NPC_D_NSCOMMN_GET_DEV_EMPOWER = 20,
  NPC_D_NSCOMMN_SET_DEV_EMPOWER = 21,
  NPC_D_NSCOMMN_NM_SET_BROAD_TRACE_PARAM = 23,
  NPC_D_NSCOMMN_NM_BROAD_LOG_INFO = 24,
};

// Message types of the SDK device protocol.
enum NPC_E_DPS_NPD_MSG_TYPE : uint8_t {
  NPC_D_DPS_NPD_SEARCH_REQU = 2,
  NPC_D_DPS_NPD_SEARCH_RSP = 3,
  NPC_D_DPS_NPD_TRACE_PARAM = 10,
  NPC_D_DPS_NPD_LOG_INFO = 11,
  NPC_D_DPS_NPD_DEBUG_PARAM = 12,
};

// Head of every device search datagram (16 bytes, little-endian on the wire).
struct NPC_S_NSCOMMN_HEAD {
  uint32_t dwMark;       // 0x1FAC07FF
  uint16_t usLength;     // total length including the head
  uint8_t ucMsgType;
  uint8_t ucAnswerFlag;  // 0 request, 1 answer
  uint32_t dwRequNo;     // request number (ECHO: 200)
  int32_t iResult;       // result of a transaction answer
};
static_assert(sizeof(NPC_S_NSCOMMN_HEAD) == 16, "NPC_S_NSCOMMN_HEAD is 16 bytes");

// Head of every SDK datagram (8 bytes): mark, total length, type, one reserved byte.
struct NPC_S_DPS_NPD_HEAD {
  uint32_t dwMark;  // 0xAB8C02FF
  uint16_t usLength;
  uint8_t ucMsgType;
  uint8_t ucReserved;
};
static_assert(sizeof(NPC_S_DPS_NPD_HEAD) == 8, "NPC_S_DPS_NPD_HEAD is 8 bytes");

// --- Records handed out --------------------------------------------------------------------------

// One network adapter of a device entry (104 bytes).
struct NPC_S_MPI_MON_SEARCH_ADAPTER {
  char sAdapterName[32];
  char sMacAddr[20];   // "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X"
  char sIpaddr[16];
  char sNetmask[16];
  char sGateway[16];
  int32_t iReachState;  // 0 not yet reached, 2 reached by this client; answers may give more
};
static_assert(sizeof(NPC_S_MPI_MON_SEARCH_ADAPTER) == 104, "adapter is 104 bytes");

// One device entry, the unit of the table copy (928 bytes).
struct NPC_S_MPI_MON_SEARCH_DEV_DATA {
  int32_t iMsgVerNo;  // answer form 1, 2 or 3
  uint32_t dwVendorId;
  char sDevModel[32];
  char sQXDevModel[32];
  uint8_t ucAnswerData[16];  // 16 bytes of forms 2 and 3, kept uninterpreted
  char sDevName[32];
  char sDevId[32];
  char sDevUserName[32];
  int32_t bIfSetPwd;
  char sCloudServerAddr[64];
  uint16_t usCloudServerPort;
  char sDevIpaddr[16];  // forms 2 and 3
  uint16_t iDevPort;
  uint16_t usChNum;
  uint16_t iDevNtsUdpPort;
  int32_t iProtocolVer;  // form 3
  int32_t iEmpowerMode;
  char sEmpowerCode[64];
  int32_t iDevIdType;
  int32_t bIfAllowSetIpaddr;
  int32_t bIfEnableDhcp;
  int32_t bIfStateValid;  // 1 when connectState and iSrvConnResult are valid
  int32_t connectState;   // 0 to 3
  int32_t iSrvConnResult;  // 0 to 4, 99 for a value out of range
  char sCustomFlag[32];
  int32_t iAdapterNum;  // at most 5
  NPC_S_MPI_MON_SEARCH_ADAPTER tAdapter[NPC_D_MPI_MON_SEARCH_ADAPTER_MAX];
};
static_assert(sizeof(NPC_S_MPI_MON_SEARCH_DEV_DATA) == 928, "device entry is 928 bytes");
static_assert(offsetof(NPC_S_MPI_MON_SEARCH_DEV_DATA, sDevIpaddr) == 254 &&
                  offsetof(NPC_S_MPI_MON_SEARCH_DEV_DATA, iProtocolVer) == 276 &&
                  offsetof(NPC_S_MPI_MON_SEARCH_DEV_DATA, sCustomFlag) == 372 &&
                  offsetof(NPC_S_MPI_MON_SEARCH_DEV_DATA, tAdapter) == 408,
              "device entry layout");

// One SDK device entry (140 bytes): the slot, and the fields of the SDK answer.
struct NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA {
  int32_t iSlotNo;
  int32_t iDevNo;
  char sIpaddr[16];  // the answer's sender
  char sText12[12];
  char sText32A[32];
  char sText32B[32];
  uint8_t ucBlockA[16];
  uint8_t ucBlockB[16];
  int32_t iValueA;
  int32_t iValueB;
};
static_assert(sizeof(NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA) == 140, "SDK device entry is 140 bytes");

// The answer to the NTS parameter query (transaction type 7), 192 bytes.
struct NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM {
  char sDevId[32];
  char sText128[128];
  int32_t iValue[4];
  char sText16[16];
};
static_assert(sizeof(NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM) == 192, "NTS parameter answer is 192 bytes");

// --- The module ------------------------------------------------------------------------------------

struct NPC_S_MPI_MON_SEARCH_DEV_MODULE;
typedef NPC_S_MPI_MON_SEARCH_DEV_MODULE* NPC_H_MPI_MON_SEARCH;

// Creates and starts a module: socket, worker thread, auto refresh on or off, refresh interval in
// seconds (below 1 counts as 1). The handle, or null after logging
// "NPC_F_MPI_MON_CLT_StartSearchDev malloc fail." or
// "NPC_F_MPI_MON_CLT_StartSearchDev NPC_F_MPI_MON_SEARCH_StartDevSearchServer fail.".
NPC_H_MPI_MON_SEARCH NPC_F_MPI_MON_CLT_StartSearchDev(int autoRefresh, int refreshInterval);
// Wakes and joins the worker, closes the socket and frees the module and its copies.
void NPC_F_MPI_MON_CLT_StopSearchDev(NPC_H_MPI_MON_SEARCH module);
// Changes the refresh behaviour. Turning auto refresh on searches at the next pass. 1 or 0.
int NPC_F_MPI_MON_CLT_SetRefreshMode(NPC_H_MPI_MON_SEARCH module, int autoRefresh, int intervalSeconds);
// Broadcasts a search request (the pair) now. 1 when it went out.
int NPC_F_MPI_MON_CLT_RequRefresh(NPC_H_MPI_MON_SEARCH module);
// A copy of the device table: *count entries in slot order at *table (null for none). The copy
// belongs to the module and is replaced by the next call. 1, or 0 for bad arguments.
int NPC_F_MPI_MON_CLT_GetSearchDevTable(NPC_H_MPI_MON_SEARCH module, int* count,
                                        NPC_S_MPI_MON_SEARCH_DEV_DATA** table);
// Change the id or the name of the first entry with that device id, in the table only. 1 when
// an entry was changed.
int NPC_F_MPI_MON_CLT_ModifySearchDevId(NPC_H_MPI_MON_SEARCH module, const char* oldDevId, const char* newDevId);
int NPC_F_MPI_MON_CLT_ModifySearchDevName(NPC_H_MPI_MON_SEARCH module, const char* devId, const char* newName);
// Starts (on non-zero) or stops tracing the device with that MAC address ("AA-BB-CC-DD-EE-FF").
// 0 for a malformed address.
int NPC_F_MPI_MON_CLT_TraceDevLogInfo(NPC_H_MPI_MON_SEARCH module, const char* mac, int on);
// Takes one traced log line, cut to len - 1 characters. 1 when a line was taken.
int NPC_F_MPI_MON_CLT_GetDevLogInfo(NPC_H_MPI_MON_SEARCH module, char* text, int len);
// SDK search request to port 28460. 1 when it went out.
int NPC_F_MPI_MON_CLT_RequSearchSdkDev(NPC_H_MPI_MON_SEARCH module);
// A copy of the SDK device table, as GetSearchDevTable.
int NPC_F_MPI_MON_CLT_GetSearchSdkDevTable(NPC_H_MPI_MON_SEARCH module, int* count,
                                           NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA** table);
// SDK tracing of one device number; turning it off sends one off message and clears the debug
// values.
int NPC_F_MPI_MON_CLT_TraceSdkDevLogInfo(NPC_H_MPI_MON_SEARCH module, int devNo, int on);
int NPC_F_MPI_MON_CLT_GetSdkDevLogInfo(NPC_H_MPI_MON_SEARCH module, char* text, int len);
// Sets the six debug values for an SDK device; the worker sends the debug setting once a
// second while SDK tracing is on.
int NPC_F_MPI_MON_CLT_SetSdkDevParam(NPC_H_MPI_MON_SEARCH module, int devNo, const int32_t values[6]);

// --- Parts used by the engine and by tests ------------------------------------------------------------

// Allocates a module with its buffers, tables, queues and ids, without socket or thread (the
// datagram handler runs on it; sends are skipped). Null on failure.
NPC_H_MPI_MON_SEARCH NPC_F_MPI_MON_SEARCH_CreateModule();
// Frees a module made by CreateModule that was never started.
void NPC_F_MPI_MON_SEARCH_FreeModule(NPC_H_MPI_MON_SEARCH module);
// Start steps 1 to 5 on a created module: 1, or 0 after logging the failing step.
int NPC_F_MPI_MON_SEARCH_StartDevSearchServer(NPC_H_MPI_MON_SEARCH module, int autoRefresh, int refreshInterval);
// Handles one received datagram from fromAddr (IPv4, host byte order) and fromPort.
void NPC_F_MPI_MON_SEARCH_DoEvent(NPC_H_MPI_MON_SEARCH module, const uint8_t* data, int len, uint32_t fromAddr,
                                  unsigned short fromPort);
// The number of entries in the device table (without copying it).
int NPC_F_MPI_MON_SEARCH_GetDevCount(NPC_H_MPI_MON_SEARCH module);
// Whether two entries with different MAC addresses claim devId. Any LAN host can answer a search
// with another device's id, so such an id names no device the LAN can vouch for, and the engine
// dials none of its entries directly. The first time an id is found claimed twice it is logged
// ("LAN Search Dev Id Claimed By Two MAC Addresses: %s."); later calls say so silently. 1 or 0.
int NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(NPC_H_MPI_MON_SEARCH module, const char* devId);
// The bound local port (0 before the start), the search id and the module id.
unsigned short NPC_F_MPI_MON_SEARCH_GetLocalPort(NPC_H_MPI_MON_SEARCH module);
uint32_t NPC_F_MPI_MON_SEARCH_GetSearchId(NPC_H_MPI_MON_SEARCH module);
uint32_t NPC_F_MPI_MON_SEARCH_GetModuleId(NPC_H_MPI_MON_SEARCH module);

// --- Transaction requests ----------------------------------------------------------------------------

// Broadcasts one request of the given type with body[0..bodyLen) to port 28450 from a fresh
// socket and reads answers in steps of at most 200 ms until timeoutMs: the first answer with the
// same type and request number is taken. Its body (what follows the head; none for a 16-byte
// answer) is copied into answer (at most answerCap bytes; *answerLen the body's full length)
// and its result field into *result. 1 when an answer came, 0 otherwise (answer and result
// pointers may be null).
int NPC_F_MPI_MON_SEARCH_ExecuteTransRequest(int type, const void* body, int bodyLen, void* answer, int answerCap,
                                             int* answerLen, int* result, int timeoutMs);

// Reads one datagram as the answer to the transaction request of the given type and request
// number: 1 when its mark, length field, type and request number match; then its body (what
// follows the head) is copied into answer (at most answerCap bytes; *answerLen the body's full
// length) and its result field into *result. 0 leaves the outputs untouched. Pointers may be null.
int NPC_F_MPI_MON_SEARCH_ReadTransAnswer(const uint8_t* data, int len, int type, uint32_t requNo, void* answer,
                                         int answerCap, int* answerLen, int* result);

// The operations; each returns 1 only when an answer came and its result is 0. MAC addresses
// are texts of six hexadecimal pairs joined by "-".
int NPC_F_MPI_MON_CLT_QueryNtsDevParam(const char* devId, NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM* param);
int NPC_F_MPI_MON_CLT_ModifyDevRegSrvAddr(const char* devId, const char* address, unsigned short port);
int NPC_F_MPI_MON_CLT_ModifyDevTraceParam(const char* devId, const char* mac, int traceOn, const char* traceAddr,
                                          unsigned short tracePort);
int NPC_F_MPI_MON_CLT_ModifyDevName(uint32_t vendorId, const char* devId, const char* mac, const char* name);
int NPC_F_MPI_MON_CLT_ModifyDevId(const char* mac, const char* newDevId);
int NPC_F_MPI_MON_CLT_ModifyDevAuthCode(const char* devId, const char* mac, const char* authCode);
int NPC_F_MPI_MON_CLT_GetDevEmpower(const char* devId, const char* mac, int* empowerMode, char* empowerCode,
                                    int codeLen);
int NPC_F_MPI_MON_CLT_SetDevEmpower(const char* devId, const char* mac, int empowerMode, const char* empowerCode);

#endif
