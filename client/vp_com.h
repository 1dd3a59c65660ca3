// The account server connection: every account request of a monitor client goes through it. In
// server mode it owns a transaction client (net/trans_client.h) connected to the account
// server; in local mode (iSaveMode 1) it hands each request to the local emulation
// (client/mnld_call.h) and opens no network connection.
#ifndef KORVEN_CLIENT_VP_COM_H
#define KORVEN_CLIENT_VP_COM_H

#include <cstdint>

struct NPC_S_MPI_MON_CLIENT_DATA;
struct NPC_S_VP_COM_DATA;
typedef NPC_S_VP_COM_DATA* NPC_H_VP_COM;

// Receives a service packet that the server sent without being asked (from its service head).
// Runs on the transaction client's worker thread; must not make a waited call.
typedef void (*NPC_F_VP_COM_RECV_CALLBACK)(void* user, const uint8_t* packet, int len);

// Results of CallRemoteProcess beyond the transaction client's own.
constexpr int NPC_D_VP_COM_NOT_CONNECTED = -2;
constexpr int NPC_D_VP_COM_NO_CLIENT = -8;
constexpr int NPC_D_VP_COM_NULL_CONN = -9;

// Opens the connection for client (server mode: connects with the time-out; local mode: no
// network). Null when the server cannot be reached or the arguments are bad.
NPC_H_VP_COM NPC_F_VP_COM_StartServer(NPC_S_MPI_MON_CLIENT_DATA* client, const char* addr, unsigned short port,
                                      NPC_F_VP_COM_RECV_CALLBACK recvCb, void* recvUser, int timeoutMs);
void NPC_F_VP_COM_StopServer(NPC_H_VP_COM conn);

// One request and its answer: 0 with *result and *respBuf (*respLen bytes, released with
// NPC_F_VP_COM_TRANS_ReleaseDataBuf); -2 not connected, -8 no client, -9 null connection, or
// the transaction client's negative code.
int NPC_F_VP_COM_TRANS_CallRemoteProcess(NPC_H_VP_COM conn, uint32_t msgId, const void* body, int len, int* result,
                                         char** respBuf, int* respLen, int* reserved, int timeoutMs);
// A request nobody waits for: 1 sent, -2 not connected, 0 otherwise.
int NPC_F_VP_COM_TRANS_SendRequData(NPC_H_VP_COM conn, uint32_t msgId, const void* body, int len, int timeoutMs);
void NPC_F_VP_COM_TRANS_ReleaseDataBuf(char* buf);

int NPC_F_VP_COM_SetServerAddr(NPC_H_VP_COM conn, const char* addr, unsigned short port);
int NPC_F_VP_COM_SetReConnect(NPC_H_VP_COM conn);
int NPC_F_VP_COM_GetReConnectFlag(NPC_H_VP_COM conn);
int NPC_F_VP_COM_CheckAuthConnState(NPC_H_VP_COM conn);

#endif
