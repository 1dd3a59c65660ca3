// Shared inside conn/: the tables record, the record operations and the messages to the
// modules, which the transports (conn/direct.cpp) and the table code (conn/nxtp_conn.cpp) both use.
#ifndef KORVEN_CONN_NXTP_CONN_PR_H
#define KORVEN_CONN_NXTP_CONN_PR_H

#include <cstdint>
#include <cstdlib>

#include "conn/nxtp_conn.h"

struct NPC_S_NXTP_CONN_TABLES {
  NPC_S_NXTP_NET_PORT_DATA* pPorts[NPC_D_NXTP_NET_PORT_NUM];
  NPC_S_NXTP_NET_DEV_CONN_DATA* pDevConns[NPC_D_NXTP_DEV_CONN_NUM];
  uint16_t usLastDevTag[NPC_D_NXTP_DEV_CONN_NUM];
  // The last tag of every logical slot of a device slot (2048 bytes each), made with the first
  // logical connection in that device slot and kept when the device record goes, so a stale id
  // never matches a logical connection of a later record in the same slot.
  uint8_t* pLogicTags[NPC_D_NXTP_DEV_CONN_NUM];
  int iPortNum;
  int iBroadcastNum;  // logical connections on transport 3 (the broadcast transport's timer skips when 0)
  int iBroadcastLingerNum;  // kind-3 ports kept after their connection went, until their VDC_DISCONNECT left
  int iDevConnNum;
  // One past the highest device slot in use: the walks over the device records, some of which
  // run on every engine pass, stop there instead of going through all 1024 slots.
  int iDevConnBound;
  int iLogicConnNum;
  int iClosingNum;  // logical connections in the delayed-close state, over all device connections
  // Messages to modules are built here (work thread only; deliveries never re-enter).
  uint8_t* pMsgBuf;
  size_t dwMsgBufCap;
  // Host names are looked up here, off the work thread; made with the first name (conn/resolver.cpp).
  struct NPC_S_NXTP_RESOLVER* pResolver;
  uint32_t dwResolveSeq;  // numbers the lookups
  // The modules' local listeners (conn/listen.cpp); made with the first one.
  struct NPC_S_NXTP_LISTEN_TABLE* pListen;
  // Listener clients that ended since the engine last took them (their final byte counts).
  std::vector<NPC_S_NXTP_LISTEN_CLIENT>* pListenClientsDone;
  // Spliced plain sides not read while too much waits toward their link side (conn/splice.cpp).
  std::vector<uint32_t>* pSpliceLinkWaits;
};

// A buffer of at least n bytes in the tables' message buffer, or null when memory runs out.
uint8_t* NPC_F_NXTP_CONN_PR_MsgBuf(NPC_S_NXTP_CONN_TABLES* t, size_t n);

// Device connections.
NPC_S_NXTP_NET_DEV_CONN_DATA* NPC_F_NXTP_MC_NETDEV_CreateNetDevConnData(NPC_S_NXTP_CONN_TABLES* t, int kind,
                                                                        const char* devId);
// Removes the record from the table, deletes each of its logical connections with the record's
// failure code (each reported to its module) and frees it.
void NPC_F_NXTP_MC_NETDEV_DeleteNetDevConnData(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                               NPC_S_NXTP_NET_DEV_CONN_DATA* dev);

// Logical connections.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* NPC_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(NPC_S_NXTP_CONN_TABLES* t,
                                                                           NPC_S_NXTP_NET_DEV_CONN_DATA* dev,
                                                                           uint32_t vendorId, const char* ipaddr,
                                                                           unsigned short port, uint32_t protConnId);
// Unlinks the logical connection from its device connection, deletes its network port
// (closing the socket; the port no longer points back, so it does not delete the logical
// connection again) and frees it. With notify, the module hears of it first: a connection that
// was connected or closing gets NET_TCP_DISCONNECT; one that never had its final connect
// response gets it now, with its failure code or 1009. Without notify (a set-up that failed and
// answers on its own) nothing is sent.
void NPC_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, bool notify);
void NPC_F_NXTP_CONN_PR_SetLogicState(NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, int state,
                                      int64_t tick);

// Messages to the module of a logical connection.
// The final NET_TCP_CONNECT response, built from the saved request, at most once. 1 when the
// module took it; 0 when it could not be delivered (no such module, no memory) or went before.
int NPC_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(NPC_S_NXTP_CONN_TABLES* t,
                                                            const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                            NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, int32_t result,
                                                            int32_t connMode);
void NPC_F_NXTP_MC_SendNetRequDataToProtocol_NET_TCP_DISCONNECT(NPC_S_NXTP_CONN_TABLES* t,
                                                                const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                                NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
void NPC_F_NXTP_MC_SendNetRequDataToProtocol_NET_REDIRECT_DATA(NPC_S_NXTP_CONN_TABLES* t,
                                                               const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                               NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
void NPC_F_NXTP_MC_SendLogicConnRecvDataToProtocol(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                   NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, uint32_t channel,
                                                   const uint8_t* data, int len);

#endif
