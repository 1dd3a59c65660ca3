// The protocol bus engine's connection tables and the direct transport: network ports (the
// engine's sockets, by socket port id), device connections and their logical connections, the
// handling of the modules' network messages (connect, disconnect, send, clear cache, media mode
// switch), the socket events of those ports, and the time rules (connect time-out, delayed
// close).
//
// Everything here runs on the engine's work thread; the tables have no locks. The engine hands
// every call a narrow context (NPC_S_NXTP_CONN_CONTEXT): its socket event engine, the function
// that delivers a network message to a module by vendor id, and the pass's clock reading. This
// layer never reaches into the engine itself.
//
// Transports: 1 direct TCP, 2 peer-to-peer or relay, 3 LAN broadcast (LAN virtual connections)
// reuse the same records. The tables never name a transport: a connect request's transport is
// chosen in one place (NPC_F_NXTP_CONN_ChooseTransport), and the modules' messages, the socket
// events of a port and the timers reach a transport through one switch over the closed set of
// transport kinds (conn/transport.cpp), each transport in its own file (conn/direct.cpp).
#ifndef KORVEN_CONN_NXTP_CONN_H
#define KORVEN_CONN_NXTP_CONN_H

#include <cstdint>
#include <memory>
#include <vector>

#include "conn/udp_media.h"
#include "net/lan_search.h"
#include "net/netcom.h"
#include "net/rb_udp.h"

struct NPC_S_NXTP_RB_UDP_TABLE;
struct NPC_S_NXTP_UST_LINK;

// Table sizes.
// One network port per socket slot of the socket event engine, so that every socket the engine
// hands out can be registered (512 cameras with an order and a media connection each need 1024).
constexpr int NPC_D_NXTP_NET_PORT_NUM = NPC_D_NETCOM_MAX_SOCKET_NUM;
constexpr int NPC_D_NXTP_DEV_CONN_NUM = 1024;
constexpr int NPC_D_NXTP_LOGIC_CONN_NUM = 2048;  // per device connection

// Network port kinds and states.
constexpr int NPC_D_NXTP_PORT_KIND_MAIN_UDP = 1;
constexpr int NPC_D_NXTP_PORT_KIND_DIRECT_TCP = 2;
constexpr int NPC_D_NXTP_PORT_KIND_BROADCAST_UDP = 3;
constexpr int NPC_D_NXTP_PORT_KIND_TRANSFER_TCP = 4;
constexpr int NPC_D_NXTP_PORT_KIND_ACCEPTED_TCP = 5;  // a connection a module's listener accepted
constexpr int NPC_D_NXTP_PORT_STATE_CONNECTING = 1;
constexpr int NPC_D_NXTP_PORT_STATE_CONNECTED = 2;

// Device connection record kinds.
constexpr int NPC_D_NXTP_DEV_KIND_DIRECT = 1;
constexpr int NPC_D_NXTP_DEV_KIND_SERVER = 2;
constexpr int NPC_D_NXTP_DEV_KIND_LISTEN = 3;  // holds the connections the listeners accepted

// Transports of a logical connection (and of the network ports a transport registers), one closed
// set: (value, name). 0 is no transport (the engine's own main UDP port). 4 owns only the TCP
// connections to transfer servers: the logical connections of a relayed device stay transport 2.
// 5 carries the connections that a module's local listeners accept (conn/listen.cpp).
#define NPC_NXTP_TRANSPORT_LIST(X)    \
  X(1, NPC_D_NXTP_TRANSPORT_DIRECT)  \
  X(2, NPC_D_NXTP_TRANSPORT_P2P)     \
  X(3, NPC_D_NXTP_TRANSPORT_BROADCAST) \
  X(4, NPC_D_NXTP_TRANSPORT_RELAY)   \
  X(5, NPC_D_NXTP_TRANSPORT_LISTEN)

enum NPC_E_NXTP_TRANSPORT : int {
  NPC_D_NXTP_TRANSPORT_NONE = 0,
#define KORVEN_NXTP_X(value, name) name = value,
  NPC_NXTP_TRANSPORT_LIST(KORVEN_NXTP_X)
#undef KORVEN_NXTP_X
};

// Logical connection states.
constexpr int NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN = 1;
constexpr int NPC_D_NXTP_LOGIC_CONN_STATE_RBUDP_CONNECTING = 2;
constexpr int NPC_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT = 3;
constexpr int NPC_D_NXTP_LOGIC_CONN_STATE_CONNECTED = 4;
constexpr int NPC_D_NXTP_LOGIC_CONN_STATE_CLOSING = 5;

// Transport 3: the sub-state of a connection that looks for its device in the LAN search table,
// how long it looks and how often, how long a VDC connect may wait for the device's answer, and
// the most module data one VDC_SEND_DATA carries (56 + 1404 = 1460, the socket engine's
// datagram size, so no datagram is ever cut).
constexpr int NPC_D_NXTP_LOGIC_SUB_STATE_WAIT_SEARCH_DEV = 1;
constexpr int64_t NPC_D_NXTP_BROAD_SEARCH_WAIT_MS = 2000;
constexpr int64_t NPC_D_NXTP_BROAD_SEARCH_STEP_MS = 200;
constexpr int64_t NPC_D_NXTP_BROAD_CONN_TIMEOUT_MS = 30000;
constexpr int NPC_D_NXTP_BROAD_MAX_SEND_DATA_LEN = 1404;
// A pending TCP connect fails after this long (checked once a second); an accepted connection
// that its module has not claimed in this time is closed the same way.
constexpr int64_t NPC_D_NXTP_TCP_CONN_TIMEOUT_MS = 15000;
// The most listeners the modules of one engine hold open at once.
constexpr int NPC_D_NXTP_LISTEN_NUM = 64;
// The direct record is torn down on this failure of its life.
constexpr int NPC_D_NXTP_DIRECT_FAIL_MAX = 3;
// Result codes the engine puts into connect responses.
constexpr int32_t NPC_D_NXTP_CONN_RESULT_SETUP_FAIL = 8;
constexpr int32_t NPC_D_NXTP_CONN_RESULT_NET_FAIL = 1003;
constexpr int32_t NPC_D_NXTP_CONN_RESULT_OTHER_FAIL = 1009;
// The connect result the connect time-out reports (any non-zero result is a failure).
constexpr int NPC_D_NXTP_CONNECT_RESULT_TIMEOUT = 5;

// What the engine hands every call.
struct NPC_S_NXTP_CONN_CONTEXT {
  NPC_H_NETCOM hNetcom;
  // Delivers a network message to the InputNetData of the module registered under vendorId
  // (synchronously; the message may be changed by the module). 0 when there is no such module.
  int (*pfnSendNetDataToProtocol)(void* user, uint32_t vendorId, unsigned char* msg, int len);
  void* pUser;
  int64_t qwNowTick;  // the pass's reading of the monotonic millisecond tick
  // Wakes the work thread's socket wait from any thread (a name lookup finished on the resolver's
  // thread); null when nothing need be woken (the tables are then driven by their timer alone).
  void (*pfnWakeUp)(void* user);
  // The engine's LAN search module, started first when it is not running; null when it cannot
  // start (or when the engine offers none). Its table feeds the broadcast transport's look-ups.
  NPC_H_MPI_MON_SEARCH (*pfnInnerSearch)(void* user);
  // The server side (null or 0 in an engine without one): the reliable UDP module on the main
  // UDP port and the engine's records of its connections, the UST link (read only here), and
  // the operations of the peer-to-peer transport: a request on the UST link (1 when sent), a
  // plain datagram from the main port (28-byte head included), an order message for the caller.
  NPC_H_RB_UDP hRbUdp;
  uint32_t dwMainUdpPortId;
  NPC_S_NXTP_RB_UDP_TABLE* pRbUdpTable;
  const NPC_S_NXTP_UST_LINK* pUstLink;
  int (*pfnUstSend)(void* user, uint32_t funcId, uint32_t transId, const void* body, int bodyLen);
  int (*pfnSendDatagram)(void* user, const char* ip, unsigned short port, const uint8_t* data, int len);
  void (*pfnSendUp)(void* user, uint8_t* msg, int len);
  // Copies the client's user information text (128 bytes, NUL-ended) into out.
  void (*pfnGetUserText)(void* user, char* out128);
  // A snapshot of the settings this pass: the local UDP mode (non-zero switches the LAN shortcut
  // off), the idle time of a device link without logical connections (seconds), the
  // private-transfer switch and value, the packet encryption type, the UDP transfer setting (0
  // switches the peer-to-peer test off), the transport version.
  int iLocalUdpMode;
  int iIdleDevP2pConnTimeout;
  int bPrivateTrans;
  int iPrivateTrans;
  int iUdpTransConn;
  int iEncryptType;
  int iTransVersion;
  // Where a module's listener binds when it names no address: when set, this IPv4 address
  // (network byte order), else 127.0.0.1.
  int bListenIpaddrSet;
  uint32_t dwListenIpaddr;
};

struct NPC_S_NXTP_NET_DEV_CONN_DATA;

// A network port: one socket of the engine.
struct NPC_S_NXTP_NET_PORT_DATA {
  uint32_t dwPortId;
  int bUdp;
  int iPortKind;
  int iTransport;  // the transport that registered it, which its socket events go to (0: the engine's own)
  int iPortState;
  int64_t qwStateTick;
  uint32_t dwLinkId;  // kind 4: the device connection it serves
  unsigned short usLocalPort;
  char sPeerIpaddr[16];
  unsigned short usPeerPort;
  std::vector<uint8_t> tRecvBuf;  // kind 4
  uint32_t dwLogicTcpConnId;      // kind 2: the logical connection it carries
  // A spliced connection's socket its module closed while bytes still waited on it: it stays,
  // unread and without a connection, until they are written (or the drain time runs out).
  int bDrainClose;
  int64_t qwDrainTick;
};

// A logical connection, owned by its device connection.
struct NPC_S_NXTP_LOGIC_TCP_CONN_DATA {
  int iSlotIndex;
  NPC_S_NXTP_NET_DEV_CONN_DATA* pDevConn;
  char sPeerIpaddr[16];
  unsigned short usPeerPort;
  uint32_t dwVendorId;
  int iTransport;
  int32_t iConnMode;  // the connection mode its final NET_TCP_CONNECT response reports
  uint32_t dwRbUdpConnId;
  uint32_t dwLogicTcpConnId;
  uint32_t dwPeerConnId;
  uint32_t dwProtConnId;
  int iLogicConnFailCode;
  int bResolving;         // its host name is being looked up off the work thread (no socket yet)
  uint32_t dwResolveSeq;  // which lookup it waits for (an older connection's late answer never matches)
  uint32_t dwSocketPortId;
  uint32_t dwUdpPortId;
  int iLogicConnState;
  int64_t qwStateTick;
  int64_t qwCloseDeadlineTick;  // state 5
  int bClearCachePending;
  std::vector<uint8_t> tConnRequ;  // the module's NET_TCP_CONNECT request
  int bFinalRespSent;
  int bMediaSwitchPending;
  int iMediaSwitchMode;
  int64_t qwMediaSwitchTick;
  // Transport 2: the media frames arriving out of band, being reassembled (conn/oob_media.cpp);
  // made with the first piece, freed with the connection.
  std::unique_ptr<NPC_S_NXTP_UDP_MEDIA_LIST, NPC_S_NXTP_UDP_MEDIA_LIST_DELETER> pUdpMedia;
  uint64_t qwRecvBytes;
  uint64_t qwSentBytes;  // bytes queued toward its peer (the module's and, spliced, the relayed)
  unsigned short usListenPort;  // accepted by a listener (transport 5): the listener's port
  // Transport 2: what the module's request asked of the device (connect parameter, flags: mode,
  // no-direct bit, port index; the EFS wish; the connect option), and the bytes received since
  // the last acknowledgement to the device.
  uint16_t usConnParam;
  uint8_t ucConnFlags;
  uint8_t ucEfsWish;
  uint16_t usConnOption;
  uint64_t qwAckBytes;
  // Transport 2: module data sent before the device accepted the connection (no peer id yet),
  // sent in order once it does; at most 1 MiB.
  std::vector<uint8_t> tPendingSend;
  // Spliced to another logical connection (conn/splice.cpp): the engine id of the other side
  // (0 when none), whether it ever was (its close then waits for its queued bytes), and whether
  // reading it is paused because too much waits toward the other side.
  uint32_t dwSpliceConnId;
  int bSpliced;
  int bSplicePaused;
  // Transport 3 (LAN broadcast): the requested device id, the sub-state WAIT_SEARCH_DEV with the
  // tick it began and the tick of the last search table look-up, the request number of the
  // VDC_CONNECT and the connection id the device gave. The broadcast socket is dwSocketPortId
  // (a kind-3 port naming this connection).
  char sBroadDevId[32];
  int iLogicSubConnState;
  int64_t qwSubStateTick;
  int64_t qwLastSearchTick;
  uint32_t dwBroadRequNo;
  uint32_t dwBroadDevConnId;
};

// What a device connection of kind 2 (reached over the servers, conn/p2p.cpp) keeps of its flow.
struct NPC_S_NXTP_P2P_DEV_DATA {
  int64_t qwFlowTick;           // when iDevConnFlowState was entered
  int64_t qwLastStepTick;       // the last test pass, set-up resend or state-0 look
  uint32_t dwSessionId;         // 16 random bits above the record's slot
  char sSessionFlag[64];
  uint32_t dwServerValue;
  // From the set-up answer.
  char sDevPublicIpaddr[16];
  unsigned short usDevPublicPort;
  unsigned short usDevSecondPort;
  char sDevLocalIpaddr[4][16];
  int iDevLocalNum;
  unsigned short usDevLocalPort;
  char sTestIpaddr[16];
  unsigned short usTestPort;
  int iServerMode;
  int iAllowedRetries;
  int bRelayAllowed;
  int bPreferLan;
  unsigned short usAltPort[4];
  int iAltPortNum;
  int iLinkEncType;
  // The test result and the request's options.
  int iReachKind;               // 1 through NAT, 2 on the LAN, 0 other
  int iConnOption;
  int iReRequests;              // relay-grade re-requests sent (at most one)
  int bRelayGradeNext;          // state 0: the request it sends is the relay-grade one
  // Keep-alive of an established link.
  int64_t qwLastTestAnswerTick;
  int64_t qwLastTrafficTick;
  int64_t qwLastKeepAliveTick;
  int iKeepAliveDelayMs;
  int64_t qwNoLogicSinceTick;   // when the last logical connection ended (0: some exist)
  // Relay (conn/relay.cpp): the transfer server from the relay answer, the socket port id of the
  // TCP connection to it, and when the last STCP_ACTIVE_MSG went.
  char sTransIpaddr[16];
  unsigned short usTransPort;
  uint32_t dwTransPortId;
  int64_t qwLastActiveSendTick;
};

// A device connection: the one direct record (kind 1) or a device reached over the servers.
struct NPC_S_NXTP_NET_DEV_CONN_DATA {
  uint32_t dwNxtpNetDevPosId;
  int iSlotIndex;
  char sDevId[32];
  int iRecordKind;
  int iDevConnFlowState;
  int iNetDevConnMode;
  int iFailCode;
  int iDirectConnFailNum;
  char sConnIpaddr[16];
  unsigned short usConnPort;
  // The 2048 logical connection slots, allocated with the first logical connection.
  NPC_S_NXTP_LOGIC_TCP_CONN_DATA** ppLogicConn;
  int iLogicConnNum;
  int iClosingNum;  // logical connections in state 5
  NPC_S_NXTP_P2P_DEV_DATA tP2p;  // kind 2
  // Packets for no logical connection of the link (a device still sending on a connection that
  // was closed): logged once a second at most, with how many came, so a flood cannot fill the log.
  int64_t qwStrayLogTick;
  uint32_t dwStrayNum;
};

struct NPC_S_NXTP_CONN_TABLES;

// Counts for tests and reports.
struct NPC_S_NXTP_CONN_STATS {
  int iNetPortNum;
  int iDevConnNum;
  int iLogicConnNum;
  int iDirectConnFailNum;  // of the direct record, 0 without one
};

// --- Tables ------------------------------------------------------------------------------------

// Empty tables: the fixed port and device tables hold pointers only; records and the logical
// connection slots are allocated when first needed.
NPC_S_NXTP_CONN_TABLES* NPC_F_NXTP_CONN_CreateTables();
// Frees every record without a message to any module (the engine has stopped and its socket
// engine closes the sockets).
void NPC_F_NXTP_CONN_DestroyTables(NPC_S_NXTP_CONN_TABLES* tables);
int NPC_F_NXTP_CONN_GetStats(const NPC_S_NXTP_CONN_TABLES* tables, NPC_S_NXTP_CONN_STATS* out);

// A client a module's listener accepted, with its bytes each way: received from it and queued
// toward it. bClosed: it has ended (its final counts).
struct NPC_S_NXTP_LISTEN_CLIENT {
  unsigned short usLocalPort;  // the listener's port
  char sPeerIpaddr[16];
  unsigned short usPeerPort;
  uint64_t qwBytesFromClient;
  uint64_t qwBytesToClient;
  int bClosed;
};
// At most this many ended clients wait to be taken; older ones are dropped first.
constexpr size_t NPC_D_NXTP_LISTEN_CLIENT_DONE_MAX = 1024;
// Appends the open clients to *open and moves the ended ones, in the order they ended, to
// *done (work thread).
void NPC_F_NXTP_CONN_TakeListenClients(NPC_S_NXTP_CONN_TABLES* tables, std::vector<NPC_S_NXTP_LISTEN_CLIENT>* open,
                                       std::vector<NPC_S_NXTP_LISTEN_CLIENT>* done);

// --- Dispatch from the engine ------------------------------------------------------------------

// One network message from a module (event kind 0): checked, then handled by its code.
void NPC_F_NXTP_CONN_DoProtNetMsg(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                  uint32_t vendorId, unsigned char* msg, int len);
// One socket event of the engine's socket event engine.
void NPC_F_NXTP_CONN_DoNetEvent(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                const char* event, int len);
// Every pass: device connection timers and the delayed close of logical connections.
void NPC_F_NXTP_CONN_DoTimer(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx);
// A message of the reliable UDP module for a connection the tables opened (a device link's
// connect result, loss or data). 1 when taken.
int NPC_F_NXTP_CONN_DoRbUdpMsg(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                               const NPC_S_RB_UDP_BODY_MSG_DATA* msg);
// A service packet on the UST link that the link does not take itself (the peer-to-peer
// set-up answers): its head and body (dwBodyLen bytes, checked by the link).
void NPC_F_NXTP_CONN_DoUstLinkPacket(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     uint32_t funcId, uint16_t packetType, uint32_t transId, int32_t result,
                                     const uint8_t* body, uint32_t bodyLen);
// A plain service packet on the main UDP port that the UST link does not take (a peer-to-peer
// test message), decrypted, from its frame head on; its sizes are checked. 1 when taken.
int NPC_F_NXTP_CONN_DoMainUdpPacket(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                    const char* peerIp, unsigned short peerPort, const uint8_t* pkt, int len);
// The server link is gone: every device connection relayed through a transfer server is torn
// down, its logical connections ending with 1003 (or the record's own failure code).
void NPC_F_NXTP_CONN_DropRelayedDevs(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx);
// Once a second: the connect time-out of pending TCP connects.
void NPC_F_NXTP_CONN_DoSecondTimer(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx);

// --- Records -----------------------------------------------------------------------------------

// Registers a network port for a socket whose port id has its slot inside the table (a stale
// record in that slot is deleted first), for a transport's sockets or (transport 0) the engine's own. The
// record, or null.
NPC_S_NXTP_NET_PORT_DATA* NPC_F_NXTP_MC_CreateNetPortData(NPC_S_NXTP_CONN_TABLES* tables,
                                                          const NPC_S_NXTP_CONN_CONTEXT* ctx, uint32_t portId,
                                                          int bUdp, int portKind, int portState, int transport = 0);
// Closes the port's socket (UDP or TCP), deletes the logical connection the port carries (with
// its message to the module) and frees the record.
void NPC_F_NXTP_MC_DeleteNetPortData(NPC_S_NXTP_CONN_TABLES* tables, const NPC_S_NXTP_CONN_CONTEXT* ctx,
                                     NPC_S_NXTP_NET_PORT_DATA* port);
NPC_S_NXTP_NET_PORT_DATA* NPC_F_NXTP_MC_QueryNetPortDataByPortId(NPC_S_NXTP_CONN_TABLES* tables, uint32_t portId);
// The logical connection with exactly this id, or null (negative ids are refused).
NPC_S_NXTP_LOGIC_TCP_CONN_DATA* NPC_F_NXTP_MC_LOGIC_QueryLogicTcpConnDataByLogicTcpConnId(
    NPC_S_NXTP_CONN_TABLES* tables, uint32_t logicTcpConnId);

// --- LAN look-ups --------------------------------------------------------------------------------

// The addresses of a LAN search entry (72 bytes).
struct NPC_S_NTS_CMN_LOCAL_ADDR_TABLE {
  char sIpaddr[4][16];
  int32_t iIpaddrNum;
  uint16_t iDevNtsUdpPort;
  uint16_t iDevPort;
};
static_assert(sizeof(NPC_S_NTS_CMN_LOCAL_ADDR_TABLE) == 72, "local address table is 72 bytes");

// Copies every non-empty adapter address of the entry (at most 5 adapters looked at, at most 4
// kept) and its UDP and TCP ports into table; the first kept address with reachability 2 goes to
// useAddr (16 bytes; empty when none). 1 when at least one address was copied.
int NPC_F_NXTP_MC_INSS_GetLocalAddrTableBySearchDevData(const NPC_S_MPI_MON_SEARCH_DEV_DATA* entry,
                                                        NPC_S_NTS_CMN_LOCAL_ADDR_TABLE* table, char* useAddr);
// The LAN address and TCP port of a device: the first search table entry with that id and a
// non-zero iDevPort, its first adapter with an address and reachability 2. Starts the engine's
// search module when needed. 1 with addr (16 bytes) and *port filled, else 0.
int NPC_F_NXTP_MC_INSS_QueryNetAgentDevInnerAddr(const NPC_S_NXTP_CONN_CONTEXT* ctx, const char* devId, char* addr,
                                                 unsigned short* port);

// The transport a NET_TCP_CONNECT request asks for: broadcast for a device id with the address
// "255.255.255.255", peer-to-peer or relay for a device id with any other address, direct for
// an empty device id.
NPC_E_NXTP_TRANSPORT NPC_F_NXTP_CONN_ChooseTransport(const char* devId, const char* devIpaddr);

#endif
