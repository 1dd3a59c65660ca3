// The account server connection: a transaction client in server mode, the local emulation in
// local mode. Answers of both kinds are handed out in malloc'd buffers so that one release
// function serves them.
#include "client/vp_com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/mnld_call.h"
#include "client/mon_client_data.h"
#include "net/trans_client.h"
#include "runtime/mem_mg.h"

// Per-connection state. bLocal is fixed once at start, and pTrans stays null in local mode, so
// every later call branches on bLocal and uses pTrans only in server mode.
struct NPC_S_VP_COM_DATA {
  char sSrvAddr[128] = {};
  unsigned short usSrvPort = 0;
  NPC_S_MPI_MON_CLIENT_DATA* pClient = nullptr;
  NPC_F_VP_COM_RECV_CALLBACK fnRecv = nullptr;
  void* pRecvUser = nullptr;
  bool bLocal = false;
  NPC_S_SMP_COM_TRANS_WORK_DATA* pTrans = nullptr;
};

namespace {

// Entry point the transaction client calls for unasked packets; user is the connection handed over
// at start, and the packet is dropped when no receive callback was given.
void onPacket(void* user, const uint8_t* packet, int len) {
  auto* c = static_cast<NPC_S_VP_COM_DATA*>(user);
  if (c->fnRecv) c->fnRecv(c->pRecvUser, packet, len);
}

}  // namespace

NPC_H_VP_COM NPC_F_VP_COM_StartServer(NPC_S_MPI_MON_CLIENT_DATA* client, const char* addr, unsigned short port,
                                      NPC_F_VP_COM_RECV_CALLBACK recvCb, void* recvUser, int timeoutMs) {
  if (!client || !addr) return nullptr;
  auto* c = new (std::nothrow) NPC_S_VP_COM_DATA;
  if (!c) return nullptr;
  snprintf(c->sSrvAddr, sizeof c->sSrvAddr, "%s", addr);
  c->usSrvPort = port;
  c->pClient = client;
  c->fnRecv = recvCb;
  c->pRecvUser = recvUser;
  // The save mode is read only here, so a later change of iSaveMode does not switch an open
  // connection between local and server handling.
  c->bLocal = client->iSaveMode.load() == NPC_D_MPI_MON_CLT_LOCAL_MODE;
  if (!c->bLocal) {
    // The connection itself is passed as the callback's user so onPacket can reach fnRecv and
    // pRecvUser; a failed connect frees the half-built connection and returns null.
    c->pTrans = NPC_F_SMP_COM_TRANS_StartClient(c->sSrvAddr, port, onPacket, c, timeoutMs);
    if (!c->pTrans) {
      delete c;
      return nullptr;
    }
  }
  return c;
}

void NPC_F_VP_COM_StopServer(NPC_H_VP_COM conn) {
  if (!conn) return;
  // In local mode pTrans is null and nothing on the network needs stopping.
  if (conn->pTrans) NPC_F_SMP_COM_TRANS_StopClient(conn->pTrans);
  delete conn;
}

int NPC_F_VP_COM_TRANS_CallRemoteProcess(NPC_H_VP_COM conn, uint32_t msgId, const void* body, int len, int* result,
                                         char** respBuf, int* respLen, int* reserved, int timeoutMs) {
  if (!conn) return NPC_D_VP_COM_NULL_CONN;
  if (!conn->pClient) return NPC_D_VP_COM_NO_CLIENT;
  // Outputs are cleared first, so every early return leaves *respBuf null and passing it to the
  // release function only calls free on null.
  if (respBuf) *respBuf = nullptr;
  if (respLen) *respLen = 0;
  if (conn->bLocal) {
    char* ans = nullptr;
    int cap = 0, ansLen = 0, res = 0;
    const int rc = NPC_F_MPI_MON_MNLD_CallProcess(&conn->pClient->tLocalLists, msgId, static_cast<const char*>(body),
                                                  len, &res, &ans, &cap, &ansLen, timeoutMs, reserved);
    if (rc == 0) {
      if (result) *result = res;
      // Hand the answer out in a buffer of its own, NUL-terminated like the transaction
      // client's, so that the caller releases both kinds the same way.
      if (respBuf) {
        // One byte more than the answer for the terminator: an empty answer (ansLen 0) yields a
        // 1-byte buffer holding just the NUL.
        char* out = static_cast<char*>(malloc(static_cast<size_t>(ansLen) + 1));
        if (!out) {
          NPC_F_MEM_MG_FreeDataBuf(&ans, &cap, &ansLen);
          // Out of memory gives -6 after the local answer buffer is released.
          return -6;
        }
        if (ansLen > 0) memcpy(out, ans, static_cast<size_t>(ansLen));
        out[ansLen] = 0;
        *respBuf = out;
        if (respLen) *respLen = ansLen;
      }
    }
    // The emulation's own buffer is always released here; the caller only ever gets the malloc'd
    // copy.
    NPC_F_MEM_MG_FreeDataBuf(&ans, &cap, &ansLen);
    return rc;
  }
  if (!NPC_F_SMP_COM_TRANS_CheckConnectState(conn->pTrans)) return NPC_D_VP_COM_NOT_CONNECTED;
  // The transaction client also reports a buffer size, which this wrapper discards.
  int bufSize = 0;
  return NPC_F_SMP_COM_TRANS_CallRemoteProcess(conn->pTrans, msgId, body, len, result, respBuf, &bufSize, respLen,
                                               timeoutMs);
}

int NPC_F_VP_COM_TRANS_SendRequData(NPC_H_VP_COM conn, uint32_t msgId, const void* body, int len, int timeoutMs) {
  // A null connection gives 0 here, not the -9 of CallRemoteProcess.
  if (!conn) return 0;
  if (conn->bLocal) {
    int result = 0;
    char* ans = nullptr;
    int ansLen = 0;
    // Local mode has no send-only path, so the request runs as a waited call and its answer is
    // thrown away; only success or failure is returned.
    const int rc = NPC_F_VP_COM_TRANS_CallRemoteProcess(conn, msgId, body, len, &result, &ans, &ansLen, nullptr,
                                                        timeoutMs);
    NPC_F_VP_COM_TRANS_ReleaseDataBuf(ans);
    return rc == 0 ? 1 : 0;
  }
  if (!NPC_F_SMP_COM_TRANS_CheckConnectState(conn->pTrans)) return NPC_D_VP_COM_NOT_CONNECTED;
  return NPC_F_SMP_COM_TRANS_SendRequData(conn->pTrans, msgId, body, len, nullptr, nullptr, timeoutMs);
}

void NPC_F_VP_COM_TRANS_ReleaseDataBuf(char* buf) { free(buf); }

int NPC_F_VP_COM_SetServerAddr(NPC_H_VP_COM conn, const char* addr, unsigned short port) {
  if (!conn || !addr) return 0;
  snprintf(conn->sSrvAddr, sizeof conn->sSrvAddr, "%s", addr);
  conn->usSrvPort = port;
  // In local mode the address is only stored and the call counts as done.
  return conn->bLocal ? 1 : NPC_F_SMP_COM_TRANS_SetServerAddr(conn->pTrans, addr, port);
}

int NPC_F_VP_COM_SetReConnect(NPC_H_VP_COM conn) {
  if (!conn) return 0;
  return conn->bLocal ? 1 : NPC_F_SMP_COM_TRANS_SetReConnect(conn->pTrans);
}

int NPC_F_VP_COM_GetReConnectFlag(NPC_H_VP_COM conn) {
  if (!conn) return 0;
  // Local mode never reports a pending reconnect.
  return conn->bLocal ? 0 : NPC_F_SMP_COM_TRANS_GetReConnectFlag(conn->pTrans);
}

int NPC_F_VP_COM_CheckAuthConnState(NPC_H_VP_COM conn) {
  if (!conn) return 0;
  // Local mode has no network link and always counts as connected.
  return conn->bLocal ? 1 : NPC_F_SMP_COM_TRANS_CheckConnectState(conn->pTrans);
}
