// The device port mapping server: creation and teardown, the file-order worker, port choice,
// mappings over the port relay, the device-state list, and the best-server query.
#include "client/dnp_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bus/vcp.h"
#include "camera/nxtp_camera.h"
#include "client/mnld_file.h"
#include "client/mon_client_data.h"
#include "engine/nxtp_syn.h"
#include "net/sys_socket.h"
#include "net/syscall.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/random.h"
#include "runtime/text.h"

struct NPC_MPI_MON_DNP_PORT_MAP_DATA {
  uint32_t dwId = 0;              // random number in the high 16 bits, the slot in the low 16 bits
  unsigned short usLocalPort = 0;  // 0 for a cloud connection
  NPC_C_VPI_NXTP_Camera* pCamera = nullptr;  // owned
};

struct NPC_MPI_MON_DNP_MCSERVER_DATA {
  std::atomic<bool> bRunFlag{false};
  std::thread tWorker;
  char sSrvAddr[128] = {};
  unsigned short usSrvPort = 0;
  char sUserName[64] = {};
  char sUserPwd[64] = {};
  NPC_H_MPI_MON_CLIENT hMonClient = nullptr;
  // Guards the mapping table, the device-state list, the listen address and the port generator.
  std::mutex tLock;
  NPC_MPI_MON_DNP_PORT_MAP_DATA* pPortMap[NPC_D_MPI_MON_DNP_MAX_PORT_MAP] = {};
  std::vector<NPC_S_PVM_DEV_STATE_ENTRY> tDevStates;
  uint64_t qwDevStateGen = 0;  // bumped whenever the list changes
  int iLastQueryValue = 0;
  int iSeedCount = 0;
  // Port choice draws from a generator of its own, so no other user of randomness moves it and
  // it never touches the process's.
  std::minstd_rand tPortRandom;
  char sListenAddr[16] = {};  // empty: 127.0.0.1
};

namespace {

using Server = NPC_MPI_MON_DNP_MCSERVER_DATA;
using Entry = NPC_MPI_MON_DNP_PORT_MAP_DATA;

constexpr int kOrderHeadLen = static_cast<int>(sizeof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD));
constexpr int kWorkerWaitMs = 100;
// The connect result that ends a mapping call with success and no failure handling.
constexpr int kConnectKeepResult = -3000;
constexpr int kMappingErrorBase = 3000;
constexpr int kChannelErrorBase = 60000;

// Internal outcome of a mapping attempt (beside the camera's connect result + 3000).
constexpr int kMapBadParam = 1;
constexpr int kMapTableFull = 4;

void copyText(char* dst, size_t dstSize, const char* src) { NPC_F_TEXT_Copy(dst, dstSize, src ? src : ""); }

// The file-order worker: answers every order of the local file service while the server runs.
void workerLoop(Server* s) {
  char* buf = nullptr;
  int len = 0, cap = 0;
  while (s->bRunFlag.load()) {
    if (!NPC_F_MPI_MON_MNLD_DM_GetOpFileOrder(&buf, &len, &cap, kWorkerWaitMs)) continue;
    if (len < kOrderHeadLen) continue;
    NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
    memcpy(&head, buf, sizeof head);
    if (head.dwOrderId == NPC_D_MPI_MON_MNLD_OP_FILE_READ) {
      head.dwOrderId = NPC_D_MPI_MON_MNLD_OP_FILE_READ_RESP;
    } else if (head.dwOrderId == NPC_D_MPI_MON_MNLD_OP_FILE_WRITE) {
      head.dwOrderId = NPC_D_MPI_MON_MNLD_OP_FILE_WRITE_RESP;
    } else {
      head.dwResult = 8;
    }
    memcpy(buf, &head, sizeof head);
    NPC_F_MPI_MON_MNLD_DM_ReturnOpFileResp(buf, len);
  }
  NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
}

// Disconnects and destroys an entry's camera and frees the entry (already out of the table).
void releaseEntry(Entry* e) {
  if (!e) return;
  if (e->pCamera) {
    e->pCamera->NPC_F_MPI_MON_Camera_Disconnect();
    delete e->pCamera;
  }
  delete e;
}

// Takes the entry out of the table when the table holds it. The handle is compared, never read,
// so that one the server no longer holds is refused without touching freed memory. Caller holds
// tLock.
bool unlinkLocked(Server* s, const Entry* e) {
  for (Entry*& slot : s->pPortMap) {
    if (slot != e) continue;
    slot = nullptr;
    return true;
  }
  return false;
}

bool portInTableLocked(const Server* s, unsigned short port) {
  for (const Entry* e : s->pPortMap)
    if (e && e->usLocalPort == port) return true;
  return false;
}

// Whether a listener could bind the port now: a port another program holds counts as used.
bool portBindable(const char* listenAddr, unsigned short port) {
  const int sock = NPC_F_SYS_SOCKET_Create(0);
  if (sock < 0) return true;  // nothing to judge by; the relay's own bind decides
  const int ok = NPC_F_SYS_SOCKET_BindEx(sock, listenAddr[0] ? listenAddr : "127.0.0.1", port, 1);
  NPC_F_SYS_SOCKET_Close(sock);
  return ok != 0;
}

// Chooses a free local port: 0 with *port, or 8 after 1000 used candidates. The by-channel and
// by-destination calls reseed before each try with the seed counter, which grows by one.
int choosePort(Server* s, bool reseed, unsigned short* port) {
  char listenAddr[16];
  for (int i = 0; i < NPC_D_MPI_MON_DNP_PORT_TRIES; ++i) {
    unsigned short cand;
    {
      std::lock_guard<std::mutex> lk(s->tLock);
      if (reseed) s->tPortRandom.seed(static_cast<uint32_t>(s->iSeedCount++));
      cand = static_cast<unsigned short>(i + static_cast<int>(s->tPortRandom() % NPC_D_MPI_MON_DNP_PORT_SPAN) +
                                         NPC_D_MPI_MON_DNP_PORT_BASE);
      if (portInTableLocked(s, cand)) continue;
      memcpy(listenAddr, s->sListenAddr, sizeof listenAddr);
    }
    if (!portBindable(listenAddr, cand)) continue;
    *port = cand;
    return 0;
  }
  return 8;
}

// A protocol-bus camera of the port relay for the client, as the camera factory builds one.
NPC_C_VPI_NXTP_Camera* buildCamera(NPC_H_MPI_MON_CLIENT c, const char* devId, const char* connParam) {
  char flag1[32], flag2[32], custom[1024];
  int value;
  {
    std::lock_guard<std::mutex> lk(c->tLock);
    memcpy(flag1, c->sVendorFlag1, sizeof flag1);
    memcpy(flag2, c->sVendorFlag2, sizeof flag2);
    memcpy(custom, c->sCustomFlag, sizeof custom);
    value = c->iVendorFlagValue;
  }
  auto* cam = new (std::nothrow)
      NPC_C_VPI_NXTP_Camera(c->hBus, devId, NPC_D_MPI_MON_DNP_VENDOR_ID, flag1, flag2, custom, value, connParam, 0,
                            NPC_D_MPI_MON_DNP_PLAY_TIMEOUT_MS, 0);
  if (!cam) return nullptr;
  cam->iClientFlag = NPC_F_MPI_MON_CLT_GetClientFlag();
  cam->iConnectMode = NPC_D_MPI_MON_CONNECT_MODE_P2P;
  cam->dwVendorId = NPC_D_MPI_MON_DNP_VENDOR_ID;
  cam->pMonClient = c;
  copyText(cam->sCameraId, sizeof cam->sCameraId, devId);
  copyText(cam->sConnParam, sizeof cam->sConnParam, connParam);
  return cam;
}

// Creates a mapping and stores it in the first empty slot: 0 with *out, 1 when the connect string cannot be built, 3000 + the connect result when the connect
// fails, 4 when the table is full or memory runs out.
int createMapping(Server* s, const char* devId, int kind, const char* destAddr, int destPort, int chNo,
                  unsigned short localPort, int timeoutMs, Entry** out) {
  *out = nullptr;
  char connParam[1024];
  if (!NPC_F_MPI_MON_VCP_EPMY_SetConnParam(connParam, sizeof connParam, devId, kind, destAddr, destPort, chNo,
                                           localPort))
    return kMapBadParam;
  NPC_C_VPI_NXTP_Camera* cam = buildCamera(s->hMonClient, devId, connParam);
  if (!cam) return kMapTableFull;
  const int r = cam->NPC_F_MPI_MON_Camera_Connect(timeoutMs, nullptr, 0, 0);
  if (r != 0 && r != kConnectKeepResult) {
    cam->NPC_F_MPI_MON_Camera_Disconnect();
    delete cam;
    return r + kMappingErrorBase;
  }
  // A camera never answers −3000 (its codes are 0 and positive); were it to, the camera is kept
  // in an entry like a success, so that it is released with the mapping.
  auto* e = new (std::nothrow) Entry;
  if (e) {
    e->usLocalPort = localPort;
    e->pCamera = cam;
    std::lock_guard<std::mutex> lk(s->tLock);
    for (int slot = 0; slot < NPC_D_MPI_MON_DNP_MAX_PORT_MAP; ++slot) {
      if (s->pPortMap[slot]) continue;
      e->dwId = (NPC_F_SYS_RANDOM_Next32() << 16) | static_cast<uint32_t>(slot);
      s->pPortMap[slot] = e;
      *out = e;
      return 0;
    }
  }
  delete e;
  cam->NPC_F_MPI_MON_Camera_Disconnect();
  delete cam;
  return kMapTableFull;
}

// The three AddPort calls: 0 with *port, 9, 7, 8, or a mapping's code (above).
int addPort(Server* s, const char* devId, int kind, const char* destAddr, int destPort, int chNo,
            unsigned short* port, int timeoutMs, bool reseed) {
  if (!s || !s->hMonClient || !port) return 9;
  unsigned short local = *port;
  if (local == 0) {
    NPC_H_NXTP_SYN bus = NPC_F_MPI_MON_CLT_GetBus(s->hMonClient);
    if (!NPC_F_MPI_MON_CLT_GetBusCalls().pfnWaitLoginServerState(bus, timeoutMs)) return 7;
    const int r = choosePort(s, reseed, &local);
    if (r != 0) return r;
  }
  Entry* e = nullptr;
  const int r = createMapping(s, devId ? devId : "", kind, destAddr, destPort, chNo, local, timeoutMs, &e);
  if (r != 0) return r;
  *port = local;
  return 0;
}

NPC_H_NXTP_SYN busOf(Server* s) { return s && s->hMonClient ? NPC_F_MPI_MON_CLT_GetBus(s->hMonClient) : nullptr; }

}  // namespace

// --- Server ---------------------------------------------------------------------------------------

NPC_H_MPI_MON_DNP_SERVER NPC_F_MPI_MON_DNP_CreateDevNetPortServer(const char* addr, unsigned short port,
                                                                  const char* user, const char* pwd,
                                                                  int connectSpecServer) {
  auto* s = new (std::nothrow) Server;
  if (!s) return nullptr;
  NPC_F_TEXT_Copy(s->sSrvAddr, sizeof s->sSrvAddr, addr ? addr : "");
  s->usSrvPort = port;
  NPC_F_TEXT_Copy(s->sUserName, sizeof s->sUserName, user ? user : "");
  NPC_F_TEXT_Copy(s->sUserPwd, sizeof s->sUserPwd, pwd ? pwd : "");
  s->tPortRandom.seed(NPC_F_SYS_RANDOM_Next32());
  s->hMonClient = NPC_F_MPI_MON_RTS_CreateClientLog(s->sSrvAddr, s->usSrvPort, connectSpecServer, 1, 0, 1);
  if (!s->hMonClient) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DNP_CreateDevNetPortServer NPC_F_MPI_MON_RTS_CreateClientLog fail.", 2);
    delete s;
    return nullptr;
  }
  NPC_F_MPI_MON_CLT_SetIfUdpTransConn(s->hMonClient, strcmp(s->sUserName, NPC_D_MPI_MON_DNP_UDP_TRANS_USER) == 0);
  s->bRunFlag = true;
  try {
    s->tWorker = std::thread(workerLoop, s);
  } catch (...) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DNP_CreateDevNetPortServer create thread fail.", 2);
    s->bRunFlag = false;
    NPC_F_MPI_MON_RTS_DestroyClient(s->hMonClient);
    delete s;
    return nullptr;
  }
  return s;
}

void NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(NPC_H_MPI_MON_DNP_SERVER s) {
  if (!s) return;
  // Every mapping's camera runs on the client destroyed below: they go first.
  std::vector<Entry*> left;
  {
    std::lock_guard<std::mutex> lk(s->tLock);
    for (Entry*& e : s->pPortMap) {
      if (e) left.push_back(e);
      e = nullptr;
    }
  }
  for (Entry* e : left) releaseEntry(e);
  s->bRunFlag = false;
  if (s->tWorker.joinable()) s->tWorker.join();
  NPC_F_MPI_MON_RTS_DestroyClient(s->hMonClient);
  delete s;
}

int NPC_F_MPI_MON_DNP_SetListenAddr(NPC_H_MPI_MON_DNP_SERVER s, const char* addr) {
  NPC_H_NXTP_SYN bus = busOf(s);
  if (!bus) return 0;
  if (!NPC_F_NXTP_SYN_SetListenIpaddr(bus, addr)) return 0;
  std::lock_guard<std::mutex> lk(s->tLock);
  NPC_F_TEXT_Copy(s->sListenAddr, sizeof s->sListenAddr, addr ? addr : "");
  return 1;
}

NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_DNP_GetClient(NPC_H_MPI_MON_DNP_SERVER s) { return s ? s->hMonClient : nullptr; }

// --- Mappings -------------------------------------------------------------------------------------

int NPC_F_MPI_MON_DNP_AddPort(NPC_H_MPI_MON_DNP_SERVER s, const char* devId, unsigned short* port, int timeoutMs) {
  const int r = addPort(s, devId, 0, nullptr, 0, 0, port, timeoutMs, false);
  return r == 0 || r == 9 || r == 7 || r == 8 ? r : 6;
}

int NPC_F_MPI_MON_DNP_AddPortByChNo(NPC_H_MPI_MON_DNP_SERVER s, const char* devId, int chNo, unsigned short* port,
                                    int timeoutMs) {
  const int r = addPort(s, devId, 0, nullptr, 0, chNo, port, timeoutMs, true);
  return r == 0 || r == 9 || r == 7 || r == 8 ? r : kChannelErrorBase + r;
}

int NPC_F_MPI_MON_DNP_AddPortByDestAddr(NPC_H_MPI_MON_DNP_SERVER s, const char* devId, const char* destAddr,
                                        int destPort, unsigned short* port, int timeoutMs) {
  const int r = addPort(s, devId, 1, destAddr, destPort, 0, port, timeoutMs, true);
  return r == 0 || r == 9 || r == 7 || r == 8 ? r : kChannelErrorBase + r;
}

void NPC_F_MPI_MON_DNP_DelPort(NPC_H_MPI_MON_DNP_SERVER s, int port) {
  if (!s) return;
  Entry* found = nullptr;
  {
    std::lock_guard<std::mutex> lk(s->tLock);
    for (Entry*& e : s->pPortMap) {
      if (e && e->usLocalPort == static_cast<unsigned short>(port & 0xFFFF)) {
        found = e;
        e = nullptr;
        break;
      }
    }
  }
  releaseEntry(found);
}

NPC_H_MPI_MON_DNP_PORT_MAP NPC_F_MPI_MON_DNP_ConnDevAtCloud(NPC_H_MPI_MON_DNP_SERVER s, const char* devId,
                                                            int timeoutMs) {
  if (!s || !s->hMonClient) return nullptr;
  Entry* e = nullptr;
  return createMapping(s, devId ? devId : "", 0, nullptr, 0, 0, 0, timeoutMs, &e) == 0 ? e : nullptr;
}

void NPC_F_MPI_MON_DNP_DisconnectDevAtCloud(NPC_H_MPI_MON_DNP_SERVER s, NPC_H_MPI_MON_DNP_PORT_MAP entry) {
  if (!s || !entry) return;
  bool held;
  {
    std::lock_guard<std::mutex> lk(s->tLock);
    held = unlinkLocked(s, entry);
  }
  if (held) releaseEntry(entry);
}

int NPC_F_MPI_MON_DNP_GetDevConnectMode(NPC_H_MPI_MON_DNP_SERVER s, int port, int* mode) {
  if (!s) return 12;
  // Held across the camera's short question so that a concurrent DelPort cannot free it meanwhile.
  std::lock_guard<std::mutex> lk(s->tLock);
  for (Entry* e : s->pPortMap)
    if (e && e->usLocalPort == static_cast<unsigned short>(port & 0xFFFF))
      return e->pCamera->NPC_F_MPI_MON_Camera_GetDevConnectMode(mode);
  return 12;
}

int NPC_F_MPI_MON_DNP_GetPortList(NPC_H_MPI_MON_DNP_SERVER s, unsigned short* ports, int max) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lk(s->tLock);
  int n = 0;
  for (const Entry* e : s->pPortMap) {
    if (!e) continue;
    if (ports && n < max) ports[n] = e->usLocalPort;
    ++n;
  }
  return ports ? std::min(n, std::max(max, 0)) : n;
}

// --- The server link ------------------------------------------------------------------------------

int NPC_F_MPI_MON_DNP_CheckSrvConnState(NPC_H_MPI_MON_DNP_SERVER s) {
  if (!s) return 9;
  if (!s->hMonClient) return 8;
  NPC_H_NXTP_SYN bus = NPC_F_MPI_MON_CLT_GetBus(s->hMonClient);
  if (!bus) return 7;
  return NPC_F_NXTP_SYN_QueryServerConnState(bus);
}

int NPC_F_MPI_MON_DNP_SetPrivateTrans(NPC_H_MPI_MON_DNP_SERVER s, int value1, int value2) {
  if (!s) return 9;
  if (!s->hMonClient) return 8;
  NPC_H_NXTP_SYN bus = NPC_F_MPI_MON_CLT_GetBus(s->hMonClient);
  if (!bus) return 7;
  return NPC_F_NXTP_SYN_SetPrivateTrans(bus, value1, value2);
}

// --- Pass-through ---------------------------------------------------------------------------------

int NPC_F_MPI_MON_DNP_SendData(NPC_H_MPI_MON_DNP_PORT_MAP e, const unsigned char* data, int length, int value) {
  if (!e || !e->pCamera) return 0;
  return e->pCamera->NPC_F_MPI_MON_Camera_SendP2PPortData(data, length, value) == 0 ? 1 : 0;
}

int NPC_F_MPI_MON_DNP_GetData(NPC_H_MPI_MON_DNP_PORT_MAP e, char* buf, int* length, int waitMs) {
  if (!e || !e->pCamera || !buf || !length) return 0;
  NPC_S_MPI_MON_P2PPORT_DATA* d = e->pCamera->NPC_F_MPI_MON_Camera_GetP2pPortData(waitMs);
  if (!d) return 0;
  int ret = 0;
  if (d->pData && d->iDataLen > 0) {
    // The piece's last byte is the list's terminating zero; the rest is the data. A piece larger
    // than the buffer cannot come from the relay, and is cut to it rather than overrun it.
    const int n = std::min(d->iDataLen - 1, NPC_D_MPI_MON_DNP_DATA_BUF_LEN - 1);
    memcpy(buf, d->pData, static_cast<size_t>(n));
    buf[n] = 0;
    *length = n;
    ret = 1;
  }
  e->pCamera->NPC_F_MPI_MON_Camera_ReleaseP2pPortBuf(d);
  return ret;
}

int NPC_F_MPI_MON_DNP_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK cb, void* user,
                                             NPC_H_MPI_MON_DNP_PORT_MAP e) {
  if (!e || !e->pCamera) return 0;
  return e->pCamera->NPC_F_MPI_MON_Camera_SetP2pPortDataCallback(cb, user, e);
}

int NPC_F_MPI_MON_DNP_Dev_PublicIpAddr(NPC_H_MPI_MON_DNP_PORT_MAP e, char* buf, int* length) {
  if (!e || !e->pCamera) return 12;
  return e->pCamera->NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(buf, length);
}

// --- Device-state list ----------------------------------------------------------------------------

void NPC_F_MPI_MON_DNP_DevState_ClearList(NPC_H_MPI_MON_DNP_SERVER s) {
  if (!s) return;
  std::lock_guard<std::mutex> lk(s->tLock);
  s->tDevStates.clear();
  ++s->qwDevStateGen;
}

namespace {
// The identifier as the list stores it: cut to 31 bytes at a UTF-8 boundary.
void listId(const char* devId, char (&out)[32]) {
  memset(out, 0, sizeof out);
  const size_t n = NPC_F_TEXT_Utf8CutLen(devId, strnlen(devId, sizeof out), sizeof out - 1);
  memcpy(out, devId, n);
}
}  // namespace

int NPC_F_MPI_MON_DNP_DevState_AddDev(NPC_H_MPI_MON_DNP_SERVER s, const char* devId) {
  if (!s || !devId) return 0;
  NPC_S_PVM_DEV_STATE_ENTRY e{};
  listId(devId, e.sDevId);
  try {
    std::lock_guard<std::mutex> lk(s->tLock);
    s->tDevStates.push_back(e);
    ++s->qwDevStateGen;
  } catch (...) {
    return 0;
  }
  return 1;
}

int NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(NPC_H_MPI_MON_DNP_SERVER s, int* value, int timeoutMs) {
  NPC_H_NXTP_SYN bus = busOf(s);
  if (!bus) return 0;
  std::vector<NPC_S_PVM_DEV_STATE_ENTRY> list;
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lk(s->tLock);
    if (s->tDevStates.empty()) return 0;
    list = s->tDevStates;
    gen = s->qwDevStateGen;
  }
  // The query runs without the lock; its states belong to the list only if it did not change.
  int v = 0;
  if (!NPC_F_NXTP_SYN_QueryDevState(bus, list.data(), static_cast<int>(list.size()), &v, timeoutMs)) return 0;
  std::lock_guard<std::mutex> lk(s->tLock);
  if (gen != s->qwDevStateGen) return 0;
  s->tDevStates = std::move(list);
  s->iLastQueryValue = v;
  if (value) *value = v;
  return 1;
}

int NPC_F_MPI_MON_DNP_DevState_GetDevState(NPC_H_MPI_MON_DNP_SERVER s, const char* devId, int* state) {
  if (!s || !devId) return 0;
  char id[32];
  listId(devId, id);
  std::lock_guard<std::mutex> lk(s->tLock);
  for (const auto& e : s->tDevStates) {
    if (memcmp(e.sDevId, id, sizeof id) == 0) {
      if (state) *state = e.iDevState;
      return 1;
    }
  }
  return 0;
}

int NPC_F_MPI_MON_DNP_GetLogData(int len, int* level, char* text, int waitMs) {
  return NPC_F_MPI_MON_CLT_GetLogData(len, level, text, waitMs);
}

// --- Best-server query ----------------------------------------------------------------------------

namespace {

constexpr int kBestSrvBufLen = 5120;  // the answer buffer; its last byte ends the text
constexpr int kBestSrvReadPiece = 1024;
std::atomic<int> g_bestSrvConnectMs{2000};
std::atomic<int> g_bestSrvReceiveMs{5000};

const char kBestSrvBody[] = "{\"h\":{\"v\":1,\"i\":100},\"b\":{\"user_id\":\"\",\"ip\":\"\",\"custom_flag\":\"\"}}";

// Where the body starts (past CR LF CR LF), or -1.
int bodyOffset(const char* text, int len) {
  for (int i = 0; i + 4 <= len; ++i)
    if (memcmp(text + i, "\r\n\r\n", 4) == 0) return i + 4;
  return -1;
}

// The head's Content-Length value, or -1 without a readable one.
long long contentLength(const char* text, int headLen) {
  static const char kName[] = "content-length:";
  const int nameLen = static_cast<int>(sizeof kName - 1);
  for (int i = 0; i + nameLen <= headLen; ++i) {
    if (i != 0 && text[i - 1] != '\n') continue;
    int k = 0;
    while (k < nameLen && tolower(static_cast<unsigned char>(text[i + k])) == kName[k]) ++k;
    if (k != nameLen) continue;
    int p = i + nameLen;
    while (p < headLen && (text[p] == ' ' || text[p] == '\t')) ++p;
    long long v = 0;
    int digits = 0;
    while (p < headLen && text[p] >= '0' && text[p] <= '9' && digits < 12) {
      v = v * 10 + (text[p] - '0');
      ++p;
      ++digits;
    }
    return digits ? v : -1;
  }
  return -1;
}

bool parseJson(const char* text, int len, Json::Value* v) {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  try {
    return r->parse(text, text + len, v, &err);
  } catch (...) {
    return false;
  }
}

const Json::Value* member(const Json::Value& obj, const char* key) {
  if (!obj.isObject()) return nullptr;
  return obj.find(key, key + strlen(key));
}

}  // namespace

bool NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(const char* text, int len) {
  if (!text || len <= 0) return false;
  const int body = bodyOffset(text, len);
  if (body < 0) return false;
  const long long want = contentLength(text, body);
  if (want >= 0) return static_cast<long long>(len - body) >= want;
  Json::Value v;
  return len > body && parseJson(text + body, len - body, &v);
}

int NPC_F_MPI_MON_DNP_PR_ParseBestSrvAnswer(const char* text, int len, char* addr, int addrLen, int* outPort) {
  if (!text || len < 10) return 506;
  const int body = bodyOffset(text, len);
  if (body < 0) return 507;
  Json::Value root;
  if (!parseJson(text + body, len - body, &root)) return 508;
  const Json::Value* h = member(root, "h");
  const Json::Value* e = h ? member(*h, "e") : nullptr;
  // "e" must be an integer; 0 would report success with no address.
  if (!e || !e->isInt() || e->asInt() == 0) return 508;
  if (e->asInt() != 200) return e->asInt();
  const Json::Value* b = member(root, "b");
  const Json::Value* ip = b ? member(*b, "ust_ip") : nullptr;
  const Json::Value* port = b ? member(*b, "ust_port") : nullptr;
  if (!ip || !ip->isString() || !port || !port->isInt() || port->asInt() < 1 || port->asInt() > 65535) return 509;
  if (addr && addrLen > 0) {
    const std::string s = ip->asString();
    NPC_F_TEXT_CopyN(addr, static_cast<size_t>(addrLen), s.data(), s.size());
  }
  if (outPort) *outPort = port->asInt();
  return 0;
}

void NPC_F_MPI_MON_DNP_PR_SetBestSrvTimeouts(int connectMs, int receiveMs) {
  g_bestSrvConnectMs = connectMs > 0 ? connectMs : 2000;
  g_bestSrvReceiveMs = receiveMs > 0 ? receiveMs : 5000;
}

int NPC_F_MPI_MON_DNP_GetBestSrv(const char* host, int port, char* addr, int* outPort) {
  char ip[64] = {};
  if (!host || NPC_F_SYS_SOCKET_GetRandomNetIpAddr(host, ip, sizeof ip) != 0) return 501;
  if (port < 1 || port > 65535) return 503;  // nothing to connect to
  char req[1024];
  const int bodyLen = static_cast<int>(sizeof kBestSrvBody - 1);
  const int n = snprintf(req, sizeof req,
                         "POST /talvex_api HTTP/1.0\r\n"
                         "Accept: */*\r\n"
                         "User-Agent: vavuzedarura\r\n"
                         "Content-Type: application/octet-stream\r\n"
                         "Host: %s:%d\r\n"
                         "Connection: Keep-Alive\r\n"
                         "Content-Length: %d\r\n"
                         "\r\n%s",
                         ip, port, bodyLen, kBestSrvBody);
  if (n <= 0 || n >= static_cast<int>(sizeof req)) return 504;
  const int sock = NPC_F_SYS_SOCKET_Create(0);
  if (sock < 0) return 502;
  int result = 0;
  std::vector<char> buf(kBestSrvBufLen, 0);
  int got = 0;
  int state = 0;
  if (!NPC_F_SYS_SOCKET_Connect(sock, ip, static_cast<unsigned short>(port), g_bestSrvConnectMs.load())) {
    result = 503;
  } else if (!NPC_F_SYS_SOCKET_WaitSend(sock, req, n, g_bestSrvConnectMs.load(), &state, nullptr, 0)) {
    result = 504;
  } else {
    // Read until the answer is whole, the peer closes, the buffer is full or the time is up;
    // each wait ends as soon as bytes come.
    const int64_t end = NPC_F_SYS_GetTickCount64() + g_bestSrvReceiveMs.load();
    while (got < kBestSrvBufLen - 1) {
      const int64_t left = end - NPC_F_SYS_GetTickCount64();
      if (left <= 0) break;
      pollfd p{sock, POLLIN, 0};
      const int pr = NPC_F_NET_SYSCALL_Get()->pfPoll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
      if (pr < 0) {
        if (errno == EINTR) continue;
        result = 505;
        break;
      }
      if (pr == 0) continue;
      const int room = std::min(kBestSrvReadPiece, kBestSrvBufLen - 1 - got);
      const int k = NPC_F_SYS_SOCKET_Recv(sock, buf.data() + got, room, &state, nullptr, 0);
      if (k > 0) {
        got += k;
        if (NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(buf.data(), got)) break;
        continue;
      }
      if (state == 0) break;  // the peer closed
      if (state == 1) continue;
      result = 505;
      break;
    }
  }
  NPC_F_SYS_SOCKET_Close(sock);
  if (result != 0) return result;
  buf[static_cast<size_t>(got)] = 0;
  char tmpAddr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN];
  int tmpPort = 0;
  result = NPC_F_MPI_MON_DNP_PR_ParseBestSrvAnswer(buf.data(), got, tmpAddr, sizeof tmpAddr, &tmpPort);
  if (result == 0) {
    if (addr) NPC_F_TEXT_Copy(addr, NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN, tmpAddr);
    if (outPort) *outPort = tmpPort;
  }
  return result;
}
