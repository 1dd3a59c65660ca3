// The link to the UST server: the checks before it, the login state machine with its time-outs,
// the requests and answers on the reliable UDP connection from the engine's main UDP port, the
// plain datagrams that keep the NAT mapping alive, and the notices handed up to the caller.
//
// Everything runs on the engine's work thread. The link never reaches into the engine: the
// engine hands each call a context (NPC_S_NXTP_UST_ENV) with the operations the link needs
// (plain datagrams, the reliable UDP connection, the network check, upward delivery, the
// teardown of relayed device connections) and a snapshot of the settings. All time rules run on
// the monotonic millisecond tick the context carries.
//
// Link states: 0 idle, 1 UST check sent, 2 network check, 3 reliable UDP connect, 4 connected,
// 5 registering, 6 waiting for the server addresses, 7 logged in.
#ifndef KORVEN_CONN_UST_LINK_H
#define KORVEN_CONN_UST_LINK_H

#include <cstdint>
#include <vector>

#include "net/net_check.h"
#include "net/rb_udp.h"
#include "net/service_packet.h"

constexpr int NPC_D_NXTP_UST_STATE_IDLE = 0;
constexpr int NPC_D_NXTP_UST_STATE_CHECK_UST = 1;
constexpr int NPC_D_NXTP_UST_STATE_NET_CHECK = 2;
constexpr int NPC_D_NXTP_UST_STATE_CONNECTING = 3;
constexpr int NPC_D_NXTP_UST_STATE_CONNECTED = 4;
constexpr int NPC_D_NXTP_UST_STATE_REGISTERING = 5;
constexpr int NPC_D_NXTP_UST_STATE_QUERY_ADDR = 6;
constexpr int NPC_D_NXTP_UST_STATE_LOGGED_IN = 7;

// Time rules (milliseconds of the monotonic tick).
constexpr int64_t NPC_D_NXTP_UST_RETRY_MS = 4000;           // next attempt after a reset
constexpr int64_t NPC_D_NXTP_UST_NO_NET_LOG_MS = 10000;     // "network disconnect." repeat
constexpr int64_t NPC_D_NXTP_UST_CHECK_RESEND_MS = 1000;    // UST check resend
constexpr int64_t NPC_D_NXTP_UST_CHECK_TIMEOUT_MS = 5000;   // UST check without answer
constexpr int64_t NPC_D_NXTP_UST_NET_CHECK_TIMEOUT_MS = 300000;
constexpr int64_t NPC_D_NXTP_UST_STEP_TIMEOUT_MS = 20000;   // connect, registration, addresses
constexpr int64_t NPC_D_NXTP_UST_NAT_QUERY_MS = 4000;
constexpr int64_t NPC_D_NXTP_UST_HEARTBEAT_MS = 30000;
constexpr int64_t NPC_D_NXTP_UST_HEARTBEAT_TIMEOUT_MS = 120000;
constexpr int64_t NPC_D_NXTP_UST_NIC_DOWN_MS = 1000;

// Body sizes on the link.
constexpr int NPC_D_NXTP_UST_REG_BODY_LEN = 360;
constexpr int NPC_D_NXTP_UST_QUERY_AUTH_BODY_LEN = 180;
constexpr int NPC_D_NXTP_UST_STORAGE_BODY_LEN = 644;
constexpr int NPC_D_NXTP_UST_ACTIVE_BODY_LEN = 88;
constexpr int NPC_D_NXTP_UST_CHECK_BODY_LEN = 52;
constexpr int NPC_D_NXTP_UST_STORAGE_MAX_NUM = 32;
// Plain requests whose answers the link still takes: the UST checks of one check round (resent
// once a second for 5 s) and the address activations of the last three intervals.
constexpr int NPC_D_NXTP_UST_CHECK_PENDING_MAX = 8;
constexpr int NPC_D_NXTP_UST_ACTIVE_PENDING_MAX = 4;
// A stream packet announcing this many bytes or more drops the link.
constexpr uint32_t NPC_D_NXTP_UST_MAX_STREAM_PACKET = 20u * 1024u * 1024u;
// Bytes the link lets wait toward the server before it refuses more.
constexpr int NPC_D_NXTP_UST_MAX_SEND_BACKLOG = 1024 * 1024;

// The settings the link reads, as the engine sees them this pass.
struct NPC_S_NXTP_UST_SETTINGS {
  int iNicState;                // 0: no network
  int64_t qwNicStateChangeTick;
  int iNetActionMsgTime;        // seconds between address activations
  int iConnectSpecServer;
  int iEncryptType;             // 0 plain, 2 encrypted
  int iTransVersion;            // 2: plain datagrams carry a running packet id
};

// What the engine gives every call. Every operation runs on the work thread and never calls
// back into the link.
struct NPC_S_NXTP_UST_ENV {
  void* pUser;
  int64_t qwNowTick;
  NPC_S_NXTP_UST_SETTINGS tSettings;
  // Sends a whole plain datagram (28-byte head included) from the main UDP port. 1 when queued.
  int (*pfnSendDatagram)(void* user, const char* ip, unsigned short port, const uint8_t* data, int len);
  // The reliable UDP connection: open (1 and the id), close, queue stream bytes (1 when taken),
  // bytes waiting or in flight.
  int (*pfnRbConnect)(void* user, const char* ip, unsigned short port, uint32_t* connId);
  void (*pfnRbClose)(void* user, uint32_t connId);
  int (*pfnRbSend)(void* user, uint32_t connId, const uint8_t* data, int len);
  int (*pfnRbWaiting)(void* user, uint32_t connId);
  // The network check: start one (1 when it runs), whether one runs, its result (1 with a
  // result, 0 while none), stop it.
  int (*pfnCheckStart)(void* user, const char* host, unsigned short port, int skip);
  int (*pfnCheckRunning)(void* user);
  int (*pfnCheckQuery)(void* user, NPC_S_NET_STP_CHECK_RESULT_DATA* out);
  void (*pfnCheckStop)(void* user);
  // An order message for the caller (a notice or an answer).
  void (*pfnSendUp)(void* user, uint8_t* msg, int len);
  // Tears down every device connection relayed through a transfer server (may be null).
  void (*pfnDropRelayedDevs)(void* user);
  // The identity: copies it and reports (and clears) whether it changed since the last take.
  int (*pfnTakeIdentity)(void* user, char* userId32, char* userText128, int32_t* userKind);
  // Starts (1 on success) or stops the log upload (may be null: the upload then fails).
  int (*pfnStartLogUpload)(void* user, const char* ip, unsigned short port);
  void (*pfnStopLogUpload)(void* user);
  // A message of the reliable UDP module that is not the link's own (another connection's
  // result, loss or data, and every SEND_DATA_NOTIFY): 1 when the engine took it. May be null;
  // data of a connection nobody takes is read and dropped.
  int (*pfnOtherRbUdpMsg)(void* user, const NPC_S_RB_UDP_BODY_MSG_DATA* msg);
  // A plain service packet the link does not take (decrypted, frame head first, its sizes
  // checked), with its sender. May be null.
  void (*pfnOtherPlainPacket)(void* user, const char* ip, unsigned short port, const uint8_t* pkt, int len);
  // An answer or request on the link in a family the link does not handle itself (the
  // peer-to-peer set-up answers): head and body. May be null.
  void (*pfnOtherLinkPacket)(void* user, const NPC_S_SMP_COM_PACKET_HEAD* head, const uint8_t* body);
};

struct NPC_S_NXTP_UST_LINK {
  // Configuration.
  char sHost[128];                // the configured server host (network check)
  unsigned short usHostPort;
  int bSkipUstCheck;
  int bOff;                       // "1.1.1.1", or no server at all: the link never leaves state 0
  // The UST server in use.
  char sUstIpaddr[16];
  unsigned short usUstPort;
  // What the login learned.
  char sClientId[32];
  char sPublicIpaddr[16];
  unsigned short usPublicPort;
  int32_t iNatType;
  int32_t iNatDetail;
  int bNatKnown;
  char sLocalIpaddr[4][16];
  int iLocalIpNum;
  unsigned short usLocalUdpPort;
  int iP2pTestTime;               // seconds
  char sAuthIpaddr[16];
  unsigned short usAuthPort;
  int bAuthKnown;
  uint8_t ucStorage[NPC_D_NXTP_UST_STORAGE_BODY_LEN];
  int bStorageKnown;
  // State.
  int iState;
  int64_t qwStateTick;
  uint32_t dwAuthRbUdpConnId;
  int64_t qwLastAttemptTick;
  int64_t qwLastCheckSendTick;
  int64_t qwLastNoNetLogTick;
  int64_t qwLastNatQueryTick;
  int64_t qwLastHeartbeatSendTick;
  int64_t qwLastHeartbeatAnswerTick;  // 0: never
  int64_t qwLastActiveSendTick;
  int64_t qwLastActiveAnswerTick;     // 0: never
  int bActivePending;
  int iPathDelayMs;
  uint32_t dwTransSeq;
  uint16_t usPacketIdSeq;
  // Transaction ids of the plain requests still awaiting an answer (0: free). A check or
  // activation answer is taken only from the UST server's address and port and with one of
  // these ids; the ids are drawn at random, so an off-path host cannot guess them.
  uint32_t dwCheckTransIds[NPC_D_NXTP_UST_CHECK_PENDING_MAX];
  uint32_t dwActiveTransIds[NPC_D_NXTP_UST_ACTIVE_PENDING_MAX];
  // The receive stream of the reliable UDP connection.
  std::vector<uint8_t> tRecvBuf;
  size_t dwRecvStart;
  // Counters for tests and reports.
  uint64_t qwResets;
  uint64_t qwDroppedAnswers;  // check or activation answers from another sender or transaction
};

// Sets the link up from the creation values: the configured host and port, the UST server
// address and port, the skip flag, the engine's local UDP port. State 0, first attempt at once.
void NPC_F_NXTP_UST_Init(NPC_S_NXTP_UST_LINK* link, const char* host, unsigned short hostPort, const char* ustIpaddr,
                         unsigned short ustPort, int skipUstCheck, unsigned short localUdpPort, int32_t natType,
                         int32_t natDetail, int64_t nowTick);

// Once per engine pass (NPC_F_NXTP_MC_LA_DoUstSrvConnTimer).
void NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env);
// Drops the link, tears down relayed device connections and goes to state 0.
void NPC_F_NXTP_MC_LA_AuthSrvDisconnect(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env);
// Starts the reliable UDP connect to the UST server (state 3).
void NPC_F_NXTP_MC_LA_StartLoginUstServerFlow(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env);

// A plain datagram (reliable UDP head with the transport flag clear) on the main UDP port.
void NPC_F_NXTP_UST_DoPlainDatagram(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* peerIp,
                                    unsigned short peerPort, const uint8_t* data, int len);
// Events of the link's reliable UDP connection.
void NPC_F_NXTP_UST_DoConnectResult(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, uint32_t result);
void NPC_F_NXTP_UST_DoDisconnect(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env);
// Stream bytes read from the link's reliable UDP connection.
void NPC_F_NXTP_MC_RbUdp_DoRecvData(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const uint8_t* data,
                                    int len);

// One datagram on the engine's main UDP port, told apart by its head: magic 0xFFAB with the
// transport flag goes to the reliable UDP module, magic 0xFFAB without it and longer than the
// head is a plain service packet for the link, anything else is dropped.
void NPC_F_NXTP_UST_DoMainUdpData(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, NPC_H_RB_UDP mod,
                                  uint32_t portId, const char* peerIp, unsigned short peerPort, const uint8_t* data,
                                  int len);
// Takes every message of the reliable UDP module: the link's connect result, loss and stream
// bytes go to the link; a connection a peer opened toward us is closed at once.
void NPC_F_NXTP_UST_DoRbUdpMsgs(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, NPC_H_RB_UDP mod);

// Sends a request on the link (function id, transaction id, body); 0 without a link.
int NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, uint32_t funcId,
                                       uint32_t transId, const void* body, int bodyLen);
// The server orders 257 (as CINP_QUERY_DEV_STATE) and 258 (as DINP_TRANS_DATA), each with the
// order's body and transaction id: 1 when sent, 0 when there is no link (the engine answers).
int NPC_F_NXTP_UST_SendServerOrder(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const uint8_t* msg,
                                   int len);

// The server-state mapping of the call layer: 3 -> 1, 4 -> 0, 5 -> 1, 6 -> 0, 7 -> 2, else 0.
int NPC_F_NXTP_UST_MapConnState(int linkState);

// Builds a plain datagram (head, then the service packet, encrypted with encType when it can
// be) into out. packetIdSeq steps by 3 in numbering mode 2. seqNo is the service head's sequence
// number, the second half of the transaction key.
bool NPC_F_NXTP_UST_BuildPlainDatagram(std::vector<uint8_t>* out, uint32_t funcId, uint16_t packetType,
                                       uint32_t transId, int32_t result, const void* body, int bodyLen, int encType,
                                       int transVersion, uint16_t* packetIdSeq, int64_t nowTick, uint32_t seqNo = 0);

#endif
