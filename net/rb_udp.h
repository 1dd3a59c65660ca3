// The reliable UDP module: ordered, acknowledged byte streams between two UDP endpoints, with
// a three-way handshake, byte sequence numbers, cumulative and selective acknowledgements,
// per-segment retransmission, a congestion window adjusted once per second, heartbeats, path
// MSS probing, FIN or RST close, and unreliable out-of-band datagrams on the same connection.
//
// The module owns no socket and no thread, and reads time only through the clock seam. Its
// owner feeds it every datagram that arrives for it (NPC_F_RB_UDP_InputRecvUdpData), calls
// NPC_F_RB_UDP_Timer on every pass of its loop, sends the datagrams handed to the send
// callback, and takes connection events with NPC_F_RB_UDP_GetMsgData. The owner's socket wait
// should not outlast NPC_F_RB_UDP_GetNextTimeout, so retransmissions and heartbeats leave on
// time. All calls come from the owner's one thread; the module has no locks.
#ifndef KORVEN_NET_RB_UDP_H
#define KORVEN_NET_RB_UDP_H

#include <cstddef>
#include <cstdint>

// --- Wire format --------------------------------------------------------------------------------

constexpr int NPC_D_RB_UDP_HEAD_LEN = 28;
constexpr uint16_t NPC_D_RB_UDP_MAGIC = 0xFFAB;
constexpr uint16_t NPC_D_RB_UDP_PACKET_ID_PLAIN = 0xEFC1;

// Flag bits of the head.
constexpr uint16_t NPC_D_RB_UDP_FLAG_OOB = 0x0010;
constexpr uint16_t NPC_D_RB_UDP_FLAG_EFS = 0x0020;
constexpr uint16_t NPC_D_RB_UDP_FLAG_PKTID = 0x0040;
constexpr uint16_t NPC_D_RB_UDP_FLAG_CAC = 0x0080;
constexpr uint16_t NPC_D_RB_UDP_FLAG_RUT = 0x0100;  // dwFlagRUT: set in every packet of the module
constexpr uint16_t NPC_D_RB_UDP_FLAG_CTRL = 0x0400;
constexpr uint16_t NPC_D_RB_UDP_FLAG_ACK = 0x0800;
constexpr uint16_t NPC_D_RB_UDP_FLAG_DATA = 0x1000;
constexpr uint16_t NPC_D_RB_UDP_FLAG_RST = 0x2000;
constexpr uint16_t NPC_D_RB_UDP_FLAG_SYN = 0x4000;
constexpr uint16_t NPC_D_RB_UDP_FLAG_FIN = 0x8000;

// The packet head, little-endian on the wire (the module reads and writes it byte by byte).
struct NPC_S_RB_UDP_PACKET_HEAD {
  uint16_t usPacketId;     // 0xEFC1, or the sender's running counter when the receiver asked for it
  uint16_t usMagic;        // 0xFFAB
  uint32_t dwPeerConnId;   // the receiver's connection id (0 in a connection request)
  uint32_t dwOwnConnId;    // the sender's connection id
  uint32_t dwSeqNo;        // first payload byte; the OOB counter in out-of-band datagrams
  uint32_t dwAckNo;        // next byte expected from the peer
  uint16_t usFlags;
  uint16_t usWindow;
  uint16_t usCheckSum;     // RFC 1071 over the 28-byte head with this field 0
  uint16_t usPacketSize;   // whole datagram length
};
static_assert(sizeof(NPC_S_RB_UDP_PACKET_HEAD) == 28, "reliable UDP head is 28 bytes");
static_assert(offsetof(NPC_S_RB_UDP_PACKET_HEAD, dwPeerConnId) == 4 &&
                  offsetof(NPC_S_RB_UDP_PACKET_HEAD, dwSeqNo) == 12 &&
                  offsetof(NPC_S_RB_UDP_PACKET_HEAD, usFlags) == 20 &&
                  offsetof(NPC_S_RB_UDP_PACKET_HEAD, usCheckSum) == 24 &&
                  offsetof(NPC_S_RB_UDP_PACKET_HEAD, usPacketSize) == 26,
              "reliable UDP head layout");

// Reads a head from 28 bytes / writes one (checksum as given) into 28 bytes.
void NPC_F_RB_UDP_DecodeHead(const uint8_t* in, NPC_S_RB_UDP_PACKET_HEAD* head);
void NPC_F_RB_UDP_EncodeHead(const NPC_S_RB_UDP_PACKET_HEAD* head, uint8_t* out);
// The checksum of a 28-byte head, computed with its checksum field taken as 0.
uint16_t NPC_F_RB_UDP_HeadCheckSum(const uint8_t* head28);

// --- Limits ---------------------------------------------------------------------------------

// Longest out-of-band payload: the head and it stay within one 1460-byte piece of the socket
// engine, which would otherwise cut the datagram into head-less pieces.
constexpr int NPC_D_RB_UDP_MAX_OOB_LEN = 1432;
// Connections still in SYN_RECV: a flood of forged requests cannot hold more; when a new one
// comes at the cap, the oldest half-open connection goes.
constexpr int NPC_D_RB_UDP_MAX_HALF_OPEN = 256;
// Connections a module holds at most. Connection ids carry the table index in their low 12
// bits and 20 random bits above it, so a sender that does not see our packets cannot guess
// them.
constexpr int NPC_D_RB_UDP_MAX_CONN_NUM = 4096;
// Capacity of the message queue.
constexpr int NPC_D_RB_UDP_MSG_QUEUE_SIZE = 100000;
// In-order bytes the owner has not read yet, beyond which the next in-order segment is only
// acknowledged (the sender resends it once the owner has read); and the bytes a connection
// keeps in its out-of-order cache (each entry counted with its bookkeeping).
constexpr uint32_t NPC_D_RB_UDP_MAX_UNREAD = 262144;
constexpr uint32_t NPC_D_RB_UDP_MAX_OOO_BYTES = 262144;

// --- Connection states and messages -----------------------------------------------------------

constexpr int NPC_D_RB_UDP_CONN_STATE_SYN_RECV = 2;
constexpr int NPC_D_RB_UDP_CONN_STATE_SYN_SEND = 3;
constexpr int NPC_D_RB_UDP_CONN_STATE_ESTABLISHED = 4;
constexpr int NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1 = 5;
// The peer sent FIN while the owner still had bytes to read: the connection stays until the
// owner has read them, then DISCONNECT is queued and it goes.
constexpr int NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED = 6;

constexpr uint32_t NPC_D_RB_UDP_MSG_CONNECT = 1;
constexpr uint32_t NPC_D_RB_UDP_MSG_DISCONNECT = 2;
constexpr uint32_t NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY = 3;
constexpr uint32_t NPC_D_RB_UDP_MSG_CONNECT_RESULT = 4;
constexpr uint32_t NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY = 5;

constexpr uint32_t NPC_D_RB_UDP_CONNECT_RESULT_OK = 0;
constexpr uint32_t NPC_D_RB_UDP_CONNECT_RESULT_NO_ANSWER = 2;

// A connection event, read by the owner.
struct NPC_S_RB_UDP_BODY_MSG_DATA {
  uint32_t dwMsgType;     // NPC_D_RB_UDP_MSG_...
  uint32_t dwConnId;
  uint32_t dwPortId;
  uint32_t dwPeerIpaddr;  // host order
  uint16_t usPeerPort;
  uint8_t ucEfsFlag;      // CONNECT only
  uint32_t dwResult;      // CONNECT_RESULT only: 0 connected, 2 no answer within 20 s
};
static_assert(sizeof(NPC_S_RB_UDP_BODY_MSG_DATA) == 24, "message record is 24 bytes");
static_assert(offsetof(NPC_S_RB_UDP_BODY_MSG_DATA, usPeerPort) == 16 &&
                  offsetof(NPC_S_RB_UDP_BODY_MSG_DATA, ucEfsFlag) == 18 &&
                  offsetof(NPC_S_RB_UDP_BODY_MSG_DATA, dwResult) == 20,
              "message record layout");

// Send priorities handed to the send callback (higher goes first in the socket queue).
constexpr int NPC_D_RB_UDP_PRIO_SACK = 9;
constexpr int NPC_D_RB_UDP_PRIO_CONTROL = 3;  // handshake, acknowledgement, FIN, RST
constexpr int NPC_D_RB_UDP_PRIO_HEARTBEAT = 2;  // heartbeats and MSS probes
constexpr int NPC_D_RB_UDP_PRIO_DATA = 0;       // data and out-of-band datagrams

// Sends one datagram: user, the owner's UDP port id, peer address (host order) and port, the
// datagram, its length, send priority, tag (0), notify flag (0) and the class label of the
// data. Called on the owner's thread from inside the module's operations; it must not call
// back into the module.
typedef void (*NPC_F_RB_UDP_SEND_CALLBACK)(void* user, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                           const char* data, int len, int priority, uint32_t tag, int notify,
                                           int dataClass);
// Hands an out-of-band payload up: user, connection id, peer address and port, the OOB
// sequence number, the payload (after the head) and its length. Same thread and rule.
typedef void (*NPC_F_RB_UDP_OOB_CALLBACK)(void* user, uint32_t connId, uint32_t peerIp, uint16_t peerPort,
                                          uint32_t oobSeq, const char* payload, int len);

// A connection's figures, for tests and benchmarks.
struct NPC_S_RB_UDP_CONN_STAT {
  int32_t iState;
  uint32_t dwCongestionWindow;  // bytes
  uint32_t dwThreshold;         // bytes
  uint32_t dwMss;
  uint32_t dwProbeSize;
  int32_t bProbing;
  uint32_t dwSmoothedRtt;  // ms
  uint32_t dwWaitBytes;    // built, not yet sent
  uint32_t dwFlightBytes;  // sent, not yet acknowledged
  uint32_t dwUnreadBytes;  // in order, not yet read by the owner
  uint32_t dwCachedSegments;  // out of order
  uint64_t qwSegmentsSent;    // first sendings of data segments
  uint64_t qwTimerResends;
  uint64_t qwFastResends;
  float fGrowthFactor;
};

struct NPC_S_RB_UDP_MODULE;
typedef NPC_S_RB_UDP_MODULE* NPC_H_RB_UDP;

// --- Operations -------------------------------------------------------------------------------

// A module. numberingMode 2 makes this side ask its peers for numbered packet ids.
NPC_H_RB_UDP NPC_F_RB_UDP_CreateRbUdpModule(NPC_F_RB_UDP_SEND_CALLBACK sendCb, void* sendUser,
                                            NPC_F_RB_UDP_OOB_CALLBACK oobCb, void* oobUser, int numberingMode);
// Deletes every connection (queuing nothing further: the queue goes with the module) and frees.
void NPC_F_RB_UDP_DestroyRbUdpModule(NPC_H_RB_UDP mod);
// For every connection: push waiting segments, then run the state timer.
void NPC_F_RB_UDP_Timer(NPC_H_RB_UDP mod);
// Milliseconds until the module next has something to do in NPC_F_RB_UDP_Timer (0: now), or
// -1 when nothing is scheduled.
int NPC_F_RB_UDP_GetNextTimeout(NPC_H_RB_UDP mod);
// One datagram that arrived on the owner's port portId from peerIp:peerPort. 1; 0 only when a
// new connection cannot be created.
int NPC_F_RB_UDP_InputRecvUdpData(NPC_H_RB_UDP mod, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                  const char* data, int len);
// Marks the owner's port portId as one that takes no inbound connections (flag 1) or takes
// them again (0); 1, or 0 without a module. A connection request arriving on such a port is
// dropped without any answer. Connects from the port work as before.
int NPC_F_RB_UDP_SetPortNoInbound(NPC_H_RB_UDP mod, uint32_t portId, int flag);
// Starts a connect from the owner's port to peerIp:peerPort (the second with EFS); 1 and the
// new connection id in *connId, or 0. The outcome comes as CONNECT_RESULT.
int NPC_F_RB_UDP_SetupLogicConnect(NPC_H_RB_UDP mod, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                   uint32_t* connId);
int NPC_F_RB_UDP_SetupEfsLogicConnect(NPC_H_RB_UDP mod, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                      uint32_t* connId);
// Starts the close (once). Data still waiting or in flight is delivered first; no DISCONNECT
// follows. 1, or 0 for an unknown or already closed connection.
int NPC_F_RB_UDP_CloseLogicConnect(NPC_H_RB_UDP mod, uint32_t connId);
// Takes the next message without waiting: 1, or 0 when there is none.
int NPC_F_RB_UDP_GetMsgData(NPC_H_RB_UDP mod, NPC_S_RB_UDP_BODY_MSG_DATA* msg);
// Copies up to room in-order bytes: their count (0 when none); -1 no module, -2 no such
// connection, -3 closed by the owner. The out values (each may be null) get the peer. One
// RECV_DATA_NOTIFY stands for everything that arrived since the owner's last read, so the owner
// reads until 0. After the peer's FIN, the read that empties the buffer queues DISCONNECT.
int NPC_F_RB_UDP_RecvData(NPC_H_RB_UDP mod, uint32_t connId, int room, char* buf, uint32_t* portId,
                          uint32_t* peerIp, uint16_t* peerPort);
// Cuts the data into segments of at most one MSS and queues them; 1 or 0.
int NPC_F_RB_UDP_SendData(NPC_H_RB_UDP mod, uint32_t connId, const char* data, int len, int dataClass);
// Waiting plus in-flight bytes (0 for an unknown connection).
int NPC_F_RB_UDP_GetWaitSendDataLen(NPC_H_RB_UDP mod, uint32_t connId);
// 1 while the waiting bytes are below the congestion window; a 0 makes a SEND_DATA_NOTIFY
// follow once they are below it again.
int NPC_F_RB_UDP_CheckConnIfAllowSend(NPC_H_RB_UDP mod, uint32_t connId);
// Cache-send (coalescing) mode on or off; switching it off sends what is coalesced.
int NPC_F_RB_UDP_SetCacheSend(NPC_H_RB_UDP mod, uint32_t connId, int flag);
// Current MSS (0 for an unknown connection).
int NPC_F_RB_UDP_GetConnMSS(NPC_H_RB_UDP mod, uint32_t connId);
// Sends one out-of-band datagram at once (1..1432 bytes, established connections); 1 or 0.
int NPC_F_RB_UDP_SendOobData(NPC_H_RB_UDP mod, uint32_t connId, const char* payload, int len);
// Statistics of kind 0 (data channel) or 1 (out-of-band): packets sent, packets received,
// packets the peer said it sent (last report), own loss percentage (from the last two
// reports), the loss percentage the peer measured, reports received. 1 or 0.
int NPC_F_RB_UDP_GetNetStatReport(NPC_H_RB_UDP mod, uint32_t connId, int kind, uint32_t* sent,
                                  uint32_t* received, uint32_t* peerSent, uint32_t* ownLossPct,
                                  uint32_t* peerLossPct, uint32_t* reports);
// A connection's figures; 1 or 0.
int NPC_F_RB_UDP_GetConnStat(NPC_H_RB_UDP mod, uint32_t connId, NPC_S_RB_UDP_CONN_STAT* stat);
// Number of connections the module holds.
int NPC_F_RB_UDP_GetConnCount(NPC_H_RB_UDP mod);

#endif
