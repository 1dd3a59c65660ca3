// The monitor client's front door: the one process-wide client environment, the monitor client
// (creation, the keep-one-client rules, destruction), its settings, the forwarding setters, the
// worker thread over its five queues, the saved 1580-byte configuration record, the connection
// to the account server and the real-time stream client (RTS_) that does all of that in one call.
// The camera factory is in client/camera_factory.h, the account server connection in
// client/vp_com.h.
//
// Results: operations return 1 or 0 and leave a last-error code and text (runtime/last_error.h,
// per thread) together with one log line "[%d]%s"; the Chinese texts are used when the client's
// message language is 0. Handles are the caller's: a null handle fails without effect, a freed
// one must not be passed.
//
// Threads. API calls come from any thread. Each client runs a worker thread (its five queues
// and the timer step), a device-state-check thread, and its bus's threads. Settings are atomics;
// texts the worker writes (the configuration record) are guarded by the client's mutex.
#ifndef KORVEN_CLIENT_MON_CLIENT_H
#define KORVEN_CLIENT_MON_CLIENT_H

#include <cstdint>
#include <vector>

#include "bus/pvm_msg.h"
#include "client/mnld_user.h"
#include "client/mona_records.h"
#include "engine/nxtp_syn.h"
#include "net/lan_search.h"

struct NPC_S_MPI_MON_CLIENT_DATA;
// A monitor client handle.
typedef NPC_S_MPI_MON_CLIENT_DATA* NPC_H_MPI_MON_CLIENT;

#define NPC_D_MPI_MON_CLT_VERSION "2.8.3"
#define NPC_D_MPI_MON_CLT_BUILD_TEXT "4.1.2.0"
constexpr uint32_t NPC_D_MPI_MON_CLT_CONFIG_VERSION = 258;

// Connection states of a client.
constexpr int NPC_D_MPI_MON_CLT_STATE_NONE = 0;
constexpr int NPC_D_MPI_MON_CLT_STATE_CONNECTING = 1;
constexpr int NPC_D_MPI_MON_CLT_STATE_CONNECTED = 2;
constexpr int NPC_D_MPI_MON_CLT_STATE_READY = 3;
constexpr int NPC_D_MPI_MON_CLT_STATE_DISCONNECTED = 4;

// iSaveMode.
constexpr int NPC_D_MPI_MON_CLT_SERVER_MODE = 0;
constexpr int NPC_D_MPI_MON_CLT_LOCAL_MODE = 1;

// Queue sizes.
constexpr int NPC_D_MPI_MON_CLT_MSG_QUEUE_SIZE = 20000;
constexpr int NPC_D_MPI_MON_CLT_UP_ORDER_QUEUE_SIZE = 10000;
constexpr int NPC_D_MPI_MON_CLT_EVENT_QUEUE_SIZE = 20000;
constexpr int NPC_D_MPI_MON_CLT_DEV_CHECK_QUEUE_SIZE = 10000;
constexpr int NPC_D_MPI_MON_CLT_LOG_QUEUE_SIZE = 500;
// Ceiling of one worker wait (work or a stop request ends it at once).
constexpr int NPC_D_MPI_MON_CLT_WORKER_WAIT_MS = 100;
// Play time-out of a new client and after a server connection.
constexpr int NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS = 15000;

// A client configuration entry (152 bytes).
struct NPC_S_MPI_MON_CLIENT_CONFIG_DATA {
  int32_t iKey;
  char sName[64];
  int32_t iValueType;  // 0 integer, 1 floating point, 2 text
  int32_t iIntValue;
  double dFloatValue;
  char sTextValue[64];
};
static_assert(sizeof(NPC_S_MPI_MON_CLIENT_CONFIG_DATA) == 152, "client configuration entry is 152 bytes");
// Key of the play time-out entry and its accepted range.
constexpr int NPC_D_MPI_MON_CLT_CFG_KEY_PLAY_TIMEOUT = 50;

// A custom vendor table entry.
struct NPC_S_MPI_MON_CUSTOM_VENDOR_DATA {
  int32_t iVendorId;
  char sVendorName[32];
  int32_t iTransVendorId;
};

// --- The bus seam ----------------------------------------------------------------------------------
// What the client asks its bus about the server login, through a table that tests replace (by
// default the call layer's functions). The server order link, when set, is handed to every bus
// a client creates afterwards. The retry pause is the 100 ms between two questions for the
// authentication server's address.
struct NPC_S_MPI_MON_CLT_BUS_CALLS {
  int (*pfnQueryServerConnState)(NPC_H_NXTP_SYN bus);
  int (*pfnGetAuthSrvAddr)(NPC_H_NXTP_SYN bus, char* buf, int bufLen, unsigned short* port);
  int (*pfnWaitLoginServerState)(NPC_H_NXTP_SYN bus, int timeoutMs);
};
// Installs a table (null restores the call layer's; a null entry keeps the call layer's).
void NPC_F_MPI_MON_CLT_SetBusCalls(const NPC_S_MPI_MON_CLT_BUS_CALLS* calls);
// Installs the server order link for buses created from now on (null removes it).
void NPC_F_MPI_MON_CLT_SetBusSrvOrderLink(const NPC_S_NXTP_SRV_ORDER_LINK* link);
// The pause between two authentication-address questions (ms; 0 or less restores 100).
void NPC_F_MPI_MON_CLT_SetAuthAddrRetryMs(int ms);
// The table in use.
NPC_S_MPI_MON_CLT_BUS_CALLS NPC_F_MPI_MON_CLT_GetBusCalls();

// --- Environment -----------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_InitClientEnv(void* reserved1, void* reserved2);
int NPC_F_MPI_MON_CLT_InitClientLog(int receiveLog);
// Stops and destroys the current client first, then frees the environment.
void NPC_F_MPI_MON_CLT_UninitClientEnv();
int NPC_F_MPI_MON_CLT_SetEncrypt(int type);
void NPC_F_MPI_MON_CLT_SetNetState(int state, int idleP2pTimeout, int netActionMsgTime);
void NPC_F_MPI_MON_CLT_SetClientFlag(int flag);
void NPC_F_MPI_MON_CLT_SetConnectSpecServer(int flag);
// The environment's flags (0 without environment).
int NPC_F_MPI_MON_CLT_GetClientFlag();
int NPC_F_MPI_MON_CLT_GetConnectSpecServer();
int NPC_F_MPI_MON_CLT_GetNetState();
// The last network state set, without the environment's lock (for the client's own threads,
// which a teardown under that lock joins).
int NPC_F_MPI_MON_CLT_PR_PeekNetState();
int NPC_F_MPI_MON_CLT_GetLogData(int len, int* level, char* text, int waitMs);
void* NPC_F_MPI_MON_CLT_GetLogNotifyEvent();
int NPC_F_MPI_MON_CLT_SetLogQueueSize(int reserved, int n);
void NPC_F_MPI_MON_CLT_SetIfWriteLogToFile(int flag);
void NPC_F_MPI_MON_CLT_SetLogDir(const char* dir);
// The log network service and the log upload client of the log service.
int NPC_F_MPI_MON_CLT_StartLogNetServer(unsigned short port);
void NPC_F_MPI_MON_CLT_StopLogNetServer();
// Whether the Java binding starts the log network service (127.0.0.1:20139, readable by any
// application on the handset) when it creates a client: on by default; an application that does
// not want it switches it off before creating the client. Switching it off also stops a service
// already running.
void NPC_F_MPI_MON_CLT_SetLogNetServerOnCreate(int on);
int NPC_F_MPI_MON_CLT_GetLogNetServerOnCreate();
int NPC_F_MPI_MON_CLT_StartLogUpServer(const char* name, const char* ident, const char* srvAddr,
                                       unsigned short srvPort);
void NPC_F_MPI_MON_CLT_StopLogUpServer();
int NPC_F_MPI_MON_CLT_GetLastError(NPC_H_MPI_MON_CLIENT client, int len, char* text);
int NPC_F_MPI_MON_CLT_GetLastErrorEx(int len, char* text);
const char* NPC_F_MPI_MON_CLT_VERSION();

// --- Monitor client --------------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_StartClient(const char* addr, unsigned short port);
int NPC_F_MPI_MON_CLT_StartClientEx(const char* addr, unsigned short port, int saveMode, int intercomMode,
                                    uint32_t transportVersion);
NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_CLT_CreateClient(const char* addr, unsigned short port, int saveMode,
                                                    int intercomMode, uint32_t transportVersion);
// The current client of the environment (null when none).
NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_CLT_GetCurrentClient();
void NPC_F_MPI_MON_CLT_StopClient();
void NPC_F_MPI_MON_CLT_DestroyClient(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_CLT_ConnectServer(NPC_H_MPI_MON_CLIENT client, int timeoutMs);
void NPC_F_MPI_MON_CLT_DisconnectServer(NPC_H_MPI_MON_CLIENT client);

// Settings (the setters that only store do nothing for a null handle).
void NPC_F_MPI_MON_CLT_SetMsgLanguage(NPC_H_MPI_MON_CLIENT client, int lang);
void NPC_F_MPI_MON_CLT_SetWaitRespTimeout(NPC_H_MPI_MON_CLIENT client, int ms);
void NPC_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(NPC_H_MPI_MON_CLIENT client, int ms);
void NPC_F_MPI_MON_RTS_SetWaitMediaStreamTimeout(NPC_H_MPI_MON_CLIENT client, int ms);
void NPC_F_MPI_MON_RTS_SetPlayTimeout(NPC_H_MPI_MON_CLIENT client, int seconds);
// The play time-out in milliseconds (1..3600000, else nothing changes and 0 is returned), for
// hosts that need a time-out finer than RTS_SetPlayTimeout's whole seconds. Our addition.
int NPC_F_MPI_MON_CLT_SetPlayTimeoutMs(NPC_H_MPI_MON_CLIENT client, int ms);
int NPC_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(NPC_H_MPI_MON_CLIENT client, int seconds);
void NPC_F_MPI_MON_CLT_SetDebugFlag(NPC_H_MPI_MON_CLIENT client, int flag);
void NPC_F_MPI_MON_CLT_SetVendorClientFlag(NPC_H_MPI_MON_CLIENT client, const char* flag1, const char* flag2,
                                           const char* customFlag, int value);

// A snapshot of the settings (tests, the camera factory).
struct NPC_S_MPI_MON_CLT_SETTINGS {
  int iDebugFlag;
  int iMsgLanguage;
  int iWaitRespTimeout;
  int iWaitMediaStreamTimeout;
  int iCheckDevStateInterval;
  int iPlayTimeout;
  int iSaveMode;
  int iConnState;
  int iLoginNum;
};
int NPC_F_MPI_MON_CLT_GetSettings(NPC_H_MPI_MON_CLIENT client, NPC_S_MPI_MON_CLT_SETTINGS* out);

// Forwarding setters: the call layer's result; without client or bus one log line and 0.
int NPC_F_MPI_MON_CLT_SetLocalUDP(NPC_H_MPI_MON_CLIENT client, int mode, int timeout);
int NPC_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout(NPC_H_MPI_MON_CLIENT client, int seconds);
int NPC_F_MPI_MON_CLT_SetIfUdpTransConn(NPC_H_MPI_MON_CLIENT client, int flag);
int NPC_F_MPI_MON_RTS_SetPrivateTrans(NPC_H_MPI_MON_CLIENT client, int value1, int value2);
int NPC_F_MPI_MON_CLT_GetStorageSrvAddr(NPC_H_MPI_MON_CLIENT client, unsigned char* buf, int bufLen);
int NPC_F_MPI_MON_CLT_QueryP2pServerConnState(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_RTS_QueryP2pServerConnState(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_RTS_SendTransDataToDevice(NPC_H_MPI_MON_CLIENT client, const char* devId, int value,
                                            const unsigned char* data, int len, char** outBuf, int* outLen,
                                            int timeoutMs);

int NPC_F_MPI_MON_CLT_GetClientState(void* x);
int NPC_F_MPI_MON_CLT_GetClientDiscause(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_CLT_GetClientConfigTable(NPC_H_MPI_MON_CLIENT client, int* count,
                                           NPC_S_MPI_MON_CLIENT_CONFIG_DATA** items);
void NPC_F_MPI_MON_CLT_ReleaseClientConfigTable(NPC_S_MPI_MON_CLIENT_CONFIG_DATA* items);
// Looks a configuration entry up by key: 1 with the value of its type, 0 when there is none.
int NPC_F_MPI_MON_CLT_CfgParam_GetParam(NPC_H_MPI_MON_CLIENT client, int key, int* type, int* intValue,
                                        double* floatValue, char* text, int textLen);
// Replaces the configuration table (what the server's answer fills) and applies key 50.
int NPC_F_MPI_MON_CLT_SetClientConfigTable(NPC_H_MPI_MON_CLIENT client, const NPC_S_MPI_MON_CLIENT_CONFIG_DATA* items,
                                           int count);
// Replaces the client's custom vendor table (what GetCustomVendorTable fills).
int NPC_F_MPI_MON_CLT_SetCustomVendorTable(NPC_H_MPI_MON_CLIENT client, const NPC_S_MPI_MON_CUSTOM_VENDOR_DATA* items,
                                           int count);
// The client's bus (null when none).
NPC_H_NXTP_SYN NPC_F_MPI_MON_CLT_GetBus(NPC_H_MPI_MON_CLIENT client);
// A copy of the saved configuration record.
int NPC_F_MPI_MON_CLT_GetSaveConfig(NPC_H_MPI_MON_CLIENT client, NPC_S_MPI_MON_CLT_SAVE_CONFIG* out);

// The device parameter list that CreateCamera consults (filled by the sign-in and list download;
// tests fill it here). Replaces the list.
int NPC_F_MPI_MON_CLT_SetDevParamList(NPC_H_MPI_MON_CLIENT client, const NPC_S_SMP_COM_BODY_MONA_DEV_PARAM* items,
                                      int count);
// A device's state in the parameter list: 1 on line, 0 off line, -1 when the device is not there.
int NPC_F_MPI_MON_CLT_GetDevParamState(NPC_H_MPI_MON_CLIENT client, const char* devId);

// LAN search with a client whose bus reports its server flag.
NPC_H_MPI_MON_SEARCH NPC_F_MPI_MON_CLT_StartSearchDevEx(NPC_H_MPI_MON_CLIENT client, int autoRefresh,
                                                        int refreshInterval);

// --- Real-time stream client -----------------------------------------------------------------------

NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_RTS_CreateClientLog(const char* addr, unsigned short port, int specServer,
                                                       int receiveLog, int intercomMode, uint32_t transportVersion);
NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_RTS_CreateClient(const char* addr, unsigned short port);
NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_RTS_CreateClientEx(const char* addr, unsigned short port);
void NPC_F_MPI_MON_RTS_DestroyClient(NPC_H_MPI_MON_CLIENT client);
int NPC_F_MPI_MON_RTS_SetEncrypt(int type);

// --- The worker's bus events ------------------------------------------------------------------------

// One bus event as the worker reads it (the parser takes untrusted lengths and counts).
struct NPC_S_MPI_MON_CLT_NXTP_EVENT {
  int32_t iMsgId = 0;
  // 257 (a successful answer) and 337: devices and states; ids NUL-terminated, each at most 31.
  std::vector<NPC_S_PVM_DEV_STATE_ENTRY> tStates;
  // 338 as it came (its texts need not be terminated; the worker copies them with bounds).
  NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY tSrvInfo{};
};
// Parses one event: 1 for 257, 337 or 338 with a body of its size (a failed 257 answer gives
// no states), 0 for a malformed message or body, -1 for any other order.
int NPC_F_MPI_MON_CLT_PR_ParseNxtpEvent(const void* msg, int len, NPC_S_MPI_MON_CLT_NXTP_EVENT* out);

// --- Shared with the other client modules -----------------------------------------------------------

// Stores a failure: last-error code and text and the log line "[%d]%s". With a client, the
// Chinese text is taken when its language is 0 (zh may be null: en is used).
void NPC_F_MPI_MON_CLT_PR_SetLastError(NPC_H_MPI_MON_CLIENT client, int code, const char* en, const char* zh);

#endif
