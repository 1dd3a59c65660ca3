// The monitor client record, shared by the client modules (mon_client.cpp, vp_com.cpp,
// camera_factory.cpp) and the client suite; applications only hold the handle.
//
// Field groups follow the record's order: worker, addresses, logged-in user, vendor flags, saved
// configuration, connection state, lists, queues, settings, bus. Settings and states are
// atomics (read by any thread); texts that the worker writes are guarded by tLock.
#ifndef KORVEN_CLIENT_MON_CLIENT_DATA_H
#define KORVEN_CLIENT_MON_CLIENT_DATA_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "client/mnld_local.h"
#include "client/mon_account.h"
#include "client/mnld_user.h"
#include "client/mon_client.h"
#include "client/vp_com.h"
#include "engine/nxtp_syn.h"
#include "net/netcom.h"

// One device parameter entry with what the client keeps about it in memory.
struct NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM {
  NPC_S_SMP_COM_BODY_MONA_DEV_PARAM tParam;
  int iDevState = 1;  // 1 on line, 0 off line
};

struct NPC_S_MPI_MON_CLIENT_DATA {
  // 1. Worker.
  std::atomic<int> bRunFlag{0};
  std::thread tWorker;
  void* hWaitObj = nullptr;
  void* hStopEvent = nullptr;  // wakes the worker at once when it must stop
  NPC_H_VP_COM hSrvConn = nullptr;  // guarded by tSrvConnLock
  std::mutex tSrvConnLock;
  std::atomic<int> iSaveMode{0};

  // 2. Addresses (written at creation only).
  char sSrvAddr[128] = {};
  unsigned short usSrvPort = 0;
  char sConnAddr[128] = {};  // guarded by tLock
  unsigned short usConnPort = 0;

  // 3. Logged-in user (the sign-in's).
  char sUserId[32] = {};
  char sUserName[32] = {};
  char sUserPwd[32] = {};
  int iUserPopNum = 0;

  // 4. Vendor client flags (tLock).
  char sVendorFlag1[32] = {};
  char sVendorFlag2[32] = {};
  char sCustomFlag[1024] = {};
  int iVendorFlagValue = 0;

  // 5. Saved configuration (tLock).
  NPC_S_MPI_MON_CLT_SAVE_CONFIG tSaveConfig{};
  bool bReadConfig = false;

  // 6. Connection.
  std::atomic<int> iConnState{0};
  std::atomic<int> iDiscause{0};
  std::atomic<int> iLoginNum{0};
  std::atomic<int> iCharset{0};

  // 7. Lists: the device parameter list (tUserDevListLock) and the local lists of local mode.
  std::mutex tUserDevListLock;
  std::vector<NPC_S_MPI_MON_CLT_DEV_PARAM_ITEM> tDevParams;
  std::mutex tDevListLock;
  bool bDevListLoaded = false;
  NPC_S_MPI_MON_MNLD_LOCAL_LISTS tLocalLists;  // its tLock is the local-request mutex

  // 8. Queues and the device-state-check thread.
  void* hMsgQueue = nullptr;
  void* hUpOrderQueue = nullptr;
  void* hBusEventQueue = nullptr;
  void* hStateEventQueue = nullptr;
  void* hNetRecvQueue = nullptr;
  void* hDevCheckRequQueue = nullptr;
  void* hDevCheckResultQueue = nullptr;
  std::thread tDevCheckThread;
  std::atomic<int> bDevCheckRun{0};
  void* hDevCheckStopEvent = nullptr;
  int iDevCheckWakeFd = -1;  // eventfd that ends the state-check thread's wait

  // 9. Socket event engine without a thread of its own.
  NPC_H_NETCOM hNetCom = nullptr;

  // 10. Settings.
  std::atomic<int> iDebugFlag{0};
  std::atomic<int> iMsgLanguage{1};
  std::atomic<int> iWaitRespTimeout{15000};
  std::atomic<int> iWaitMediaStreamTimeout{15};
  std::atomic<int> iCheckDevStateInterval{30};
  std::atomic<int> iPlayTimeout{NPC_D_MPI_MON_CLT_DEF_PLAY_TIMEOUT_MS};
  std::mutex tCfgLock;  // the two tables
  std::vector<NPC_S_MPI_MON_CLIENT_CONFIG_DATA> tConfigTable;
  std::vector<NPC_S_MPI_MON_CUSTOM_VENDOR_DATA> tCustomVendors;

  // 11. Bus.
  NPC_H_NXTP_SYN hBus = nullptr;
  uint32_t dwTransVersion = 1;

  std::mutex tLock;  // the client mutex

  // 12. The account: the user's tree, the signed-in user, the background login thread.
  NPC_S_MPI_MON_CLT_ACCOUNT tAccount;

  // Timer step (worker thread only).
  int64_t qwLastQueryTick = 0;
  bool bFirstQuerySent = false;
  int64_t qwLastProbeTick = 0;
  bool bFirstProbeSent = false;
};

#endif
