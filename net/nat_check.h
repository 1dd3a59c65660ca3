// The NAT check module: the exchange that classifies the NAT in front of this host, held as a
// pure state machine without sockets or threads. Its owner (the check server, net/net_check.h)
// feeds it the service packets that arrive for it, calls its timer, and sends the datagrams it
// queues; the module never touches the network itself, so every rule below is testable by
// handing it packets and moving the clock.
//
// The exchange: a USTP_NATC_REQU_MULT_RESP request (repeated every 200 ms) asks the server for
// up to three answers: kind 1 from the addressed server (this host's address and port as seen
// there, plus a second server), kind 2 from the same address and another port, kind 3 from
// another address. Whichever answers get through tell the class; when only the first one does,
// a USTP_NATC_REQU_IMM_RESP request to the second server shows whether the mapping depends on
// the destination.
//
// Classes (iNetType): 0 UDP blocked, 1 no NAT, 2 full cone, 3 address-restricted cone,
// 4 port-restricted cone, 5 symmetric (detail 3: the second server saw another address,
// 2: only another port).
//
// Waits run on the millisecond tick of the clock seam (runtime/clock.h).
#ifndef KORVEN_NET_NAT_CHECK_H
#define KORVEN_NET_NAT_CHECK_H

#include <cstdint>

// Module states.
constexpr int NPC_D_NET_NC_STATE_IDLE = 0;
constexpr int NPC_D_NET_NC_STATE_WAIT_FIRST_RESP = 1;
constexpr int NPC_D_NET_NC_STATE_WAIT_SECOND_RESP = 2;
constexpr int NPC_D_NET_NC_STATE_DONE = 3;

// NAT classes.
constexpr int NPC_D_NET_NC_NET_TYPE_BLOCKED = 0;
constexpr int NPC_D_NET_NC_NET_TYPE_NO_NAT = 1;
constexpr int NPC_D_NET_NC_NET_TYPE_FULL_CONE = 2;
constexpr int NPC_D_NET_NC_NET_TYPE_ADDR_RESTRICTED = 3;
constexpr int NPC_D_NET_NC_NET_TYPE_PORT_RESTRICTED = 4;
constexpr int NPC_D_NET_NC_NET_TYPE_SYMMETRIC = 5;

// Pacing and waits (milliseconds).
constexpr uint32_t NPC_D_NET_NC_RESEND_MS = 200;
constexpr uint32_t NPC_D_NET_NC_DEFAULT_WAIT_MS = 8000;

// Body lengths of the requests and the least body lengths of the answers that are read.
constexpr uint32_t NPC_D_NET_NC_MULT_RESP_REQ_BODY = 44;
constexpr uint32_t NPC_D_NET_NC_IMM_RESP_REQ_BODY = 28;
constexpr uint32_t NPC_D_NET_NC_ANSWER_KIND1_BODY = 44;
constexpr uint32_t NPC_D_NET_NC_ANSWER_KIND23_BODY = 8;
constexpr uint32_t NPC_D_NET_NC_ANSWER_IMM_BODY = 26;

// This host's address table: up to 4 IPv4 address texts, their count and the local UDP port
// the exchange runs on (an observed address and port equal to one of these means no NAT).
struct NPC_S_NET_NC_LOCAL_ADDR_TABLE {
  char sIpaddr[4][16];
  int iIpNum;
  unsigned short usLocalPort;
};

struct NPC_S_NET_NC_MODULE_DATA;
typedef NPC_S_NET_NC_MODULE_DATA* NPC_H_NET_NC;

// Makes a module for the server srvIp:srvPort and queues its first request (the check id is
// drawn here). Null, with a log line, for an empty address, port 0 or a table count outside
// 0..4 (counts above 4 are cut to 4).
NPC_H_NET_NC NPC_F_NET_NC_CreateModule(const char* srvIp, unsigned short srvPort,
                                       const NPC_S_NET_NC_LOCAL_ADDR_TABLE* localTable);
// Frees the module and whatever it still has queued (null is ignored).
void NPC_F_NET_NC_DestroyModule(NPC_H_NET_NC m);
// One timer step: resends, time-outs and the move to the second server. Returns 1 (0 for null).
int NPC_F_NET_NC_Timer(NPC_H_NET_NC m);
// Milliseconds until the timer has something to do (0: now); -1 once done. Lets the owner
// sleep exactly until then instead of polling.
int NPC_F_NET_NC_GetNextTimeout(NPC_H_NET_NC m);
// Hands the module a received service packet (frame head first) from peerIp:peerPort. Returns
// 0 when the packet does not begin with the frame flag 0xFFFFFFFF (or for null), else 1:
// answers of the two NAT functions are handled, anything else (and any answer that is short,
// has a body running past the packet or the wrong check id) is ignored.
int NPC_F_NET_NC_InputRecvUdpData(NPC_H_NET_NC m, const char* peerIp, unsigned short peerPort,
                                  const unsigned char* packet, int len);
// Takes the oldest queued datagram: its destination into peerIp (16 bytes) and *peerPort, its
// bytes into *buf (reused when *bufCap is large enough, else replaced by a new buffer that the
// caller releases with NPC_F_NET_NC_ReleaseDataBuf; *bufCap follows) and its length into *len.
// 1, or 0 when nothing is queued.
int NPC_F_NET_NC_GetSendUdpData(NPC_H_NET_NC m, char* peerIp, unsigned short* peerPort,
                                unsigned char** buf, int* len, int* bufCap);
void NPC_F_NET_NC_ReleaseDataBuf(unsigned char* buf);
// 1 once the classification is made.
int NPC_F_NET_NC_IfCheckOver(NPC_H_NET_NC m);
// The class, its detail and the public address (16 bytes) and port seen by the server: 1 once
// done, else 0 with nothing written. Any output pointer may be null.
int NPC_F_NET_NC_GetCheckResult(NPC_H_NET_NC m, int* netType, int* netDetail, char* publicIp,
                                unsigned short* publicPort);
// The module's state (NPC_D_NET_NC_STATE_...) and check id, for its owner's log and tests.
int NPC_F_NET_NC_GetState(NPC_H_NET_NC m);
uint32_t NPC_F_NET_NC_GetCheckId(NPC_H_NET_NC m);

#endif
