// Shared inside conn/: what a transport offers the connection tables. The tables reach a transport
// only through NPC_F_NXTP_CONN_PR_Transport, the one switch over the closed set of transport kinds
// (conn/transport.cpp); each transport lives in its own file and fills one of these records.
// Every operation runs on the engine's work thread.
#ifndef KORVEN_CONN_NXTP_TRANSPORT_PR_H
#define KORVEN_CONN_NXTP_TRANSPORT_PR_H

#include <cstdint>

#include "bus/pvm_msg.h"
#include "conn/nxtp_conn.h"

struct NPC_S_NXTP_TRANSPORT {
  // A NET_TCP_CONNECT request (its device id and address as texts): logs the request line and
  // sets a logical connection up (iTransport and iConnMode set), or returns null after closing
  // whatever it opened, silently: the tables then answer the request with result 8.
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA* (*pfnSetup)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                              uint32_t vendorId, const NPC_S_PVM_NET_MSG_TCP_CONNECT& req,
                                              const char* devId, const char* devIpaddr);
  // NET_SEND_DATA: queues the bytes toward the device. 0 (logged) when they cannot be queued; the
  // tables then delete the connection.
  int (*pfnSend)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic,
                 const NPC_S_PVM_NET_DATA_VIEW& d);
  // NET_TCP_DISCONNECT from the module: closes the connection toward the device; the connection
  // goes and its module hears once.
  void (*pfnClose)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
  // NET_REQU_CLEAR_CACHE accepted (the pending flag is set): asks the device. Null: the request is ignored.
  void (*pfnClearCache)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                        NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
  // NET_SWITCH_MEDIA_TRANS_MODE: asks the device. Null: the request is ignored.
  void (*pfnSwitchMediaMode)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                             NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic, int32_t mode);
  // Socket events of a port the transport registered: a connect's outcome (0 success; the
  // tables' connect time-out reports NPC_D_NXTP_CONNECT_RESULT_TIMEOUT), the peer's close, data.
  void (*pfnConnectResult)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                           NPC_S_NXTP_NET_PORT_DATA* port, int result);
  void (*pfnPortClosed)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port);
  void (*pfnPortData)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx, NPC_S_NXTP_NET_PORT_DATA* port,
                      int bUdp, const uint8_t* data, int len);
  // Every pass; null when the transport has no time rules of its own.
  void (*pfnTimer)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx);
  // A logical connection is being deleted (its socket port is gone already): what else it holds
  // goes (a reliable UDP connection, a broadcast port, a name still being resolved). Null: nothing.
  void (*pfnRelease)(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                     NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
  // Adds the transport's counters to the tables' statistics; null when it has none.
  void (*pfnStats)(const NPC_S_NXTP_CONN_TABLES* t, NPC_S_NXTP_CONN_STATS* out);
  // Frees what the transport keeps beside the tables (the tables are being destroyed; no message
  // to any module). Null: nothing.
  void (*pfnDestroy)(NPC_S_NXTP_CONN_TABLES* t);
};

// The transport of a kind, or null for no transport (0) and for a kind not built yet.
const NPC_S_NXTP_TRANSPORT* NPC_F_NXTP_CONN_PR_Transport(int kind);

// The transports (conn/<transport>.cpp).
extern const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_DIRECT_TRANSPORT;
extern const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_BROADCAST_TRANSPORT;
extern const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_P2P_TRANSPORT;
extern const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_RELAY_TRANSPORT;
extern const NPC_S_NXTP_TRANSPORT NPC_D_NXTP_LISTEN_TRANSPORT;

// The listen transport's own entries (conn/listen.cpp): the modules' NET_TCP_LISTEN,
// NET_TCP_ACCEPTED (a claim) and NET_TCP_LISTEN_CLOSED, and the socket engine's CONNECT event of
// a connection one of its listeners accepted (the event names the new socket, which has no
// network port yet).
void NPC_F_NXTP_LISTEN_PR_DoProtNetMsg(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                       uint32_t vendorId, uint8_t* msg, int len, const NPC_S_PVM_NET_MSG_VIEW& v);
void NPC_F_NXTP_LISTEN_PR_DoAccept(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                   const NPC_S_NETCOM_DATA_HEAD& h);

// Splices (conn/splice.cpp): NET_TCP_SPLICE from a module; a spliced connection's received
// bytes (true when they went to the other side rather than up); a send completed on a port; a
// connection leaving (its other side is unlinked and read again); the module's close of a
// spliced connection (true when the socket stays to drain what waits on it); the drain time
// rule of such a socket, from the second timer.
void NPC_F_NXTP_SPLICE_PR_DoProtNetMsg(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                       uint32_t vendorId, uint8_t* msg, int len, const NPC_S_PVM_NET_MSG_VIEW& v);
bool NPC_F_NXTP_SPLICE_PR_Relay(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                NPC_S_NXTP_LOGIC_TCP_CONN_DATA* from, const uint8_t* data, int len);
void NPC_F_NXTP_SPLICE_PR_SendComplete(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                       NPC_S_NXTP_NET_PORT_DATA* port);
void NPC_F_NXTP_SPLICE_PR_Unlink(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                 NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
bool NPC_F_NXTP_SPLICE_PR_CloseAfterDrain(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                          NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);
void NPC_F_NXTP_SPLICE_PR_DrainTimer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     NPC_S_NXTP_NET_PORT_DATA* port);
// Every pass: plain sides paused while too much waited toward their link side are read again
// once it has gone, and link sides left paused when their splice ended are read again. And what
// the splices keep beside the tables, freed with them.
void NPC_F_NXTP_SPLICE_PR_LinkTimer(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx);
void NPC_F_NXTP_SPLICE_PR_Destroy(NPC_S_NXTP_CONN_TABLES* t);

// The direct set-up (conn/direct.cpp), which the peer-to-peer transport's LAN shortcut uses.
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* NPC_F_NXTP_MC_SDDC_SetupDirectDevConnect(NPC_S_NXTP_CONN_TABLES* t,
                                                                         const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                                                         uint32_t vendorId, uint32_t protConnId,
                                                                         const char* ipaddr, unsigned short port);
// Starts the TCP connect of a logical connection to its peer address (a literal) and port and
// registers its network port (kind 2, the direct transport's); the peer-to-peer transport's LAN
// dial uses it too. 0 after logging: the caller deletes the connection.
int NPC_F_NXTP_MC_SDDC_StartConnect(NPC_S_NXTP_CONN_TABLES* t, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                    NPC_S_NXTP_LOGIC_TCP_CONN_DATA* logic);

#endif
