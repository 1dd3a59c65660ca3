// The protocol bus engine's own record and the operations its source files share (private to
// engine/nxtp_mc*.cpp): creation parameters and settings, the three queues, the vendor table, the
// work thread's state and the socket event engine it drives.
#ifndef KORVEN_ENGINE_NXTP_MC_DATA_H
#define KORVEN_ENGINE_NXTP_MC_DATA_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/nxtp_mc.h"
#include "conn/nxtp_conn.h"
#include "conn/rb_udp_table.h"
#include "conn/ust_link.h"
#include "net/net_check.h"
#include "net/rb_udp.h"
#include "net/lan_search.h"
#include "net/netcom.h"

// One registered module.
struct NPC_S_NXTP_VENDOR_DATA {
  uint32_t dwVendorId;
  NPC_I_PVM_DevProtocol* pVendorProtObj;
  const NPC_S_PVM_MODULE_RECORD* pRecord;  // how to destroy it, its options and capabilities
};

struct NPC_S_NXTP_MCSERVER_DATA {
  // Creation parameters (texts copied, bounded).
  unsigned short usLocalUdpPort;  // the port actually bound
  char sServerIpaddr[128];
  unsigned short usServerPort;
  char sP2pSrvIpaddr[16];
  unsigned short usP2pSrvPort;
  char sClientIdent[32];
  int iBusValue1;
  int iBusValue2;
  int iSkipNetCheck;
  int iTransVersion;
  NPC_F_NXTP_UPPER_CALLBACK fnUpperCallback;
  void* pUpperUser;
  NPC_F_NXTP_SECOND_CALLBACK fnSecondCallback;
  void* pSecondUser;
  NPC_S_NXTP_SRV_ORDER_LINK tSrvOrderLink;
  const NPC_S_NXTP_MODULE_TABLE* pModuleTable;

  // Settings: single values that other threads write and read without a lock.
  std::atomic<int> iIdleDevP2pConnTimeout;
  std::atomic<int> iNetActionMsgTime;
  std::atomic<int64_t> qwNetActionMsgSetTick;
  std::atomic<int> iNicState;
  std::atomic<int64_t> qwNicStateChangeTick;
  std::atomic<int> iConnectSpecServer;
  std::atomic<int> iUdpTransConn;
  std::atomic<int> iLocalUdpMode;
  // Where modules' listeners bind when they name no address: bit 32 set and the IPv4 address in
  // network byte order below it, or 0 for the default, 127.0.0.1 (0.0.0.0 is a setting of its
  // own). Any thread sets it; the work thread reads it per listener.
  std::atomic<uint64_t> qwListenIpaddr{0};
  // The listener clients as the work thread last saw them (once a second): those open then, and
  // those that ended since a caller last took them. Any thread reads them under the mutex.
  std::mutex tListenClientsMutex;
  std::vector<NPC_S_NXTP_LISTEN_CLIENT> tListenClientsOpen;
  std::vector<NPC_S_NXTP_LISTEN_CLIENT> tListenClientsDone;
  std::atomic<int> iLocalUdpTimeout;
  std::atomic<int> iPrivateTrans1;
  std::atomic<int> iPrivateTrans2;
  std::atomic<int> iEncryptType;
  // The user client information is three fields set together.
  std::mutex tUserInfoMutex;
  int bUserClientInfoSet;
  char sUserId[32];
  int iUserValue;
  char sUserText[128];

  // The three queues.
  void* pNetDataQueue;
  void* pMsgQueue;
  void* pProEventQueue;
  // Work buffers for log texts (work thread only).
  char* pLogBuf1;
  char* pLogBuf2;
  // The drains' one growing buffer (work thread only).
  char* pDrainBuf;
  int iDrainBufCap;

  // Vendor table, in registration order.
  NPC_S_NXTP_VENDOR_DATA* pVendorTable[NPC_D_NXTP_MC_MAX_VENDOR_NUM];
  int iVendorNum;

  // Network side. hNetcom is set and cleared under tWakeMutex, which wake-ups from other threads
  // hold, so no wake-up reaches a closed socket engine; the work thread reads it freely.
  std::mutex tWakeMutex;
  NPC_H_NETCOM hNetcom;
  uint32_t dwUdpPortId;
  int iClockHookId;
  // The connection tables (network ports, device and logical connections): work thread only.
  NPC_S_NXTP_CONN_TABLES* pConnTables;
  // The LAN search module of the inner-network look-ups and the tick it started at; started by
  // the start sequence (or later by a look-up, on the work thread), stopped by the stop.
  NPC_H_MPI_MON_SEARCH hInnerSearch;
  int64_t qwInnerSearchStartTick;

  // Work thread. bInNetWait is set while the loop looks at its queues and waits on its sockets,
  // so a producer wakes it only then: the producer posts under the queue's mutex and reads the
  // flag afterwards; the loop sets the flag before it counts the queued items under the same
  // mutex. Either the loop sees the item or the producer sees the flag.
  std::atomic<bool> bInNetWait;
  void* hThread;
  std::atomic<int> iRunFlag;
  std::atomic<int> iQuitState;
  void* hQuitDoneEvent;   // set when the loop has done the server disconnect (quit state 2)
  int64_t qwNextSecondTick;  // monotonic tick at which the next once-a-second step is due
  // The pass's one reading of the tick, taken when the pass first needs it (after its socket
  // wait) and shared by its socket events, module messages and timer step.
  int64_t qwPassTick;
  bool bPassTickRead;
  // A module sent an order message up at once (not through the module event queue) since the
  // pass's module event drain; the next socket wait does not wait, as for a queued event.
  bool bUpSinceDrain;

  // Server login.
  std::atomic<int> iLoginServerOver;
  void* hLoginOverEvent;  // manual reset; set while the login attempt has ended
  // The reliable UDP module on the main UDP port, the network check server and the UST link
  // (work thread only; the check server is started and stopped on the work thread once it runs).
  NPC_H_RB_UDP hRbUdp;
  // The engine's records of its reliable UDP connections, with their send buffers.
  NPC_S_NXTP_RB_UDP_TABLE* pRbUdpTable;
  NPC_H_NET_STP hNetCheck;
  NPC_S_NXTP_UST_LINK* pUstLink;
  // The log-off at quit has started, and when.
  bool bLogoffStarted;
  int64_t qwLogoffTick;
  // SetUserClientInfo raises it; the link takes and clears it when it registers.
  std::atomic<int> bIdentityChanged;
  // What the login learned, published after each timer step for the getters of other threads.
  std::mutex tSrvInfoMutex;
  std::atomic<int> iUstState;
  int bSrvIpKnown;
  char sSrvIpaddr[16];
  unsigned short usSrvPort;
  char sAuthSrvIpaddr[16];
  unsigned short usAuthSrvPort;
  int bAuthSrvKnown;
  uint8_t ucStorageInfo[NPC_D_NXTP_STORAGE_SRV_INFO_LEN];
  int bStorageKnown;
  char sClientId[32];
  char sPublicIpaddr[16];
  unsigned short usPublicPort;
  int32_t iNatType;
  int32_t iNatDetail;
};

// Start and stop (nxtp_mc.cpp).
int NPC_F_NXTP_MC_StartProtocolBusServer(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_StopProtocolBusServer(NPC_H_NXTP_MC bus);
int NPC_F_NXTP_MC_InitData(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_UninitData(NPC_H_NXTP_MC bus);

// The inner-network search (nxtp_mc.cpp): started with a 5 s refresh interval, no client and
// auto refresh on, unless it runs; 1, or 0 after logging. The stop stops it if it runs.
int NPC_F_NXTP_MC_INSS_StartInnerDevSearchServer(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_INSS_StopInnerDevSearchServer(NPC_H_NXTP_MC bus);

// Module registration (nxtp_mc_vendor.cpp).
int NPC_F_NXTP_MC_InitVendorModule(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_UninitVendorModule(NPC_H_NXTP_MC bus);
int NPC_F_NXTP_MC_AddVendorAndInit(NPC_H_NXTP_MC bus, const NPC_S_PVM_MODULE_RECORD* record,
                                   NPC_I_PVM_DevProtocol* module);
void NPC_F_NXTP_MC_DeleteVendorData(NPC_H_NXTP_MC bus, NPC_S_NXTP_VENDOR_DATA* vendor);
NPC_S_NXTP_VENDOR_DATA* NPC_F_NXTP_MC_QueryVendorDataByVendorId(NPC_H_NXTP_MC bus, uint32_t vendorId);

// Work thread (nxtp_mc_loop.cpp).
int NPC_F_NXTP_MC_StartThread(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_QuitThread(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_ThreadWork(void* arg);
void NPC_F_NXTP_MC_DoTimer(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_DoNetDataQueue(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_DoMsgQueue(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_DoProEventQueue(NPC_H_NXTP_MC bus);
int NPC_F_NXTP_MC_SendOrderDataToProtocol(NPC_H_NXTP_MC bus, uint32_t vendorId, unsigned char* msg, int len);
void NPC_F_NXTP_MC_WPVM_DoVendorProtEvent(NPC_H_NXTP_MC bus, int eventKind, uint32_t vendorId, unsigned char* msg,
                                          int len);
// The socket event engine's callback (work thread, inside the socket pass).
void NPC_F_NXTP_MC_NETCOM_EventCallback(void* user, const char* event, int eventLen);
// The context the connection tables get: the socket engine, delivery to the modules, the tick.
NPC_S_NXTP_CONN_CONTEXT NPC_F_NXTP_MC_ConnContext(NPC_H_NXTP_MC bus, int64_t nowTick);
// The current pass's tick (read once per pass; work thread).
int64_t NPC_F_NXTP_MC_PassTick(NPC_H_NXTP_MC bus);
// True on the work thread of this engine.
bool NPC_F_NXTP_MC_IsWorkThread(NPC_H_NXTP_MC bus);
// The server side (nxtp_mc_srv.cpp): the reliable UDP module on the main port, the network check
// at start and stop, the UST link and its context, the main port's datagrams, the server orders.
int NPC_F_NXTP_MC_StartRbUdp(NPC_H_NXTP_MC bus);
int NPC_F_NXTP_MC_NC_StartNetCheckFlow(NPC_H_NXTP_MC bus);
void NPC_F_NXTP_MC_StopServerSide(NPC_H_NXTP_MC bus);
NPC_S_NXTP_UST_ENV NPC_F_NXTP_MC_UstEnv(NPC_H_NXTP_MC bus, int64_t nowTick);
// Timer step 1 and 2: the module's timer and messages, then the link's timer; publishes the state.
void NPC_F_NXTP_MC_DoServerTimer(NPC_H_NXTP_MC bus, int64_t nowTick);
// Quit: log off from the UST server.
void NPC_F_NXTP_MC_ServerLogoff(NPC_H_NXTP_MC bus, int64_t nowTick);
// True once the reliable UDP module holds no connection (the log-off's close is done).
bool NPC_F_NXTP_MC_LogoffDone(NPC_H_NXTP_MC bus);
// A DATA event of the main UDP port.
void NPC_F_NXTP_MC_DoMainUdpData(NPC_H_NXTP_MC bus, const NPC_S_NETCOM_DATA_HEAD& h, const uint8_t* data);
// The server side's part of the connection tables' context (the module, the records, the link).
void NPC_F_NXTP_MC_FillConnServerSide(NPC_H_NXTP_MC bus, NPC_S_NXTP_CONN_CONTEXT* ctx);
// Milliseconds until the reliable UDP module next needs the timer (-1: nothing scheduled).
int NPC_F_NXTP_MC_RbUdpNextTimeout(NPC_H_NXTP_MC bus);

// Wakes the work thread's socket wait (any thread).
void NPC_F_NXTP_MC_WakeUp(NPC_H_NXTP_MC bus);
// After posting into a queue: wakes the work thread only when it is about to wait or waiting.
void NPC_F_NXTP_MC_WakeUpForQueue(NPC_H_NXTP_MC bus);

#endif
