// The check server: picks a UST server and classifies the NAT in front of this host.
//
// An instance owns a socket event engine without a thread of its own, one UDP port at a time
// and a worker thread. The worker resolves the configured host, probes every address (and the
// further servers the answers name) with USTP_CNRM_TEST_SERVER datagrams, chooses the
// least-loaded server in the fastest server's group, then runs the NAT check module
// (net/nat_check.h) against it and publishes the result. It keeps running afterwards and
// repeats the NAT classification every hour until stopped.
//
// States: 0 start, 1 probing, 2 choosing, 3 chosen, 4 NAT check, 5 idle.
//
// Threads: the worker alone runs the engine, the state machine and the NAT module. Other
// threads read the result through NPC_F_NET_STP_MC_QueryCheckState, which copies the whole
// record under the instance's lock, so a reader sees one complete record, old or new. The
// worker sleeps in the engine's socket wait until its next deadline (probe pacing, selection,
// NAT waits, the hourly re-run); stopping wakes it and joins it.
//
// Every datagram is a plain datagram: the 28-byte reliable UDP head (flags 0) in front of a
// service packet, whose body may be encrypted.
#ifndef KORVEN_NET_NET_CHECK_H
#define KORVEN_NET_NET_CHECK_H

#include <cstdint>

#include "net/nat_check.h"

// Result codes.
constexpr int NPC_D_NET_STP_RESULT_OK = 0;
constexpr int NPC_D_NET_STP_RESULT_NO_ADDR = 1;     // host not resolved, or to no address
constexpr int NPC_D_NET_STP_RESULT_NO_ANSWER = 2;   // no configured server answered in time
constexpr int NPC_D_NET_STP_RESULT_NO_PORT = 3;     // no UDP port opened

// States.
constexpr int NPC_D_NET_STP_STATE_START = 0;
constexpr int NPC_D_NET_STP_STATE_PROBING = 1;
constexpr int NPC_D_NET_STP_STATE_CHOOSING = 2;
constexpr int NPC_D_NET_STP_STATE_CHOSEN = 3;
constexpr int NPC_D_NET_STP_STATE_NAT_CHECK = 4;
constexpr int NPC_D_NET_STP_STATE_IDLE = 5;

constexpr int NPC_D_NET_STP_MAX_SERVER_NUM = 200;
constexpr int NPC_D_NET_STP_PROBE_NUM = 3;

// Probe slot flags.
constexpr uint16_t NPC_D_NET_STP_PROBE_SENT = 0x1;
constexpr uint16_t NPC_D_NET_STP_PROBE_ANSWERED = 0x2;
constexpr uint16_t NPC_D_NET_STP_PROBE_GIVEN_UP = 0x4;

// Test message sizes: the request body, the least answer body and the answer datagram without
// named servers (28-byte head, 40-byte service packet head, 32-byte body).
constexpr uint32_t NPC_D_NET_STP_TEST_REQ_BODY = 32;
constexpr uint32_t NPC_D_NET_STP_TEST_ANSWER_BODY = 32;
constexpr uint32_t NPC_D_NET_STP_TEST_ANSWER_BASE_LEN = 100;

// The published result.
struct NPC_S_NET_STP_CHECK_RESULT_DATA {
  int32_t iResult;
  char sSrvIpaddr[16];
  uint16_t usSrvPort;
  int32_t iNetType;
  int32_t iNetDetail;
  char sPublicIpaddr[16];
  uint16_t usPublicPort;
};

// One UST server record.
struct NPC_S_NET_STP_PROBE_DATA {
  uint32_t dwSendTick;
  uint16_t usRespTime;
  uint16_t usFlags;
};
struct NPC_S_NET_STP_UST_SERVER_DATA {
  uint32_t dwIpaddr;  // first octet in the most significant byte
  uint16_t usPort;
  uint8_t ucConfigured;
  uint16_t usIndex;
  uint16_t usGroup;
  uint16_t usLoad;
  NPC_S_NET_STP_PROBE_DATA tProbe[NPC_D_NET_STP_PROBE_NUM];
};

// A parsed USTP_CNRM_TEST_SERVER answer (decrypted datagram, reliable UDP head first).
struct NPC_S_NET_STP_TEST_ANSWER {
  uint32_t dwSrvIpaddr;
  uint8_t ucFlag;
  uint16_t usGroup;
  uint16_t usLoad;
  uint16_t usSrvNum;
  uint32_t dwNamedIpaddr[NPC_D_NET_STP_MAX_SERVER_NUM];  // the first named servers (at most 200)
  int iNamedNum;
};
// Parses a test answer. 1 when well formed: function id 0x110101, a body of at least 32 bytes
// inside the datagram, and for n > 0 a datagram of exactly 100 + 8 n bytes; 0 when malformed;
// -1 when only the named-server list has the wrong length (the server's own fields are then
// valid and iNamedNum is 0).
int NPC_F_NET_STP_MC_ParseTestAnswer(const uint8_t* dgram, int len, NPC_S_NET_STP_TEST_ANSWER* out);

// Test seam: where outgoing datagrams go instead of the UDP port, the local address table to
// use instead of the host's, and whether to run a worker thread.
typedef void (*NPC_F_NET_STP_MC_SEND_HOOK)(void* user, const char* ip, unsigned short port,
                                           const uint8_t* data, int len);
struct NPC_S_NET_STP_MC_OPTIONS {
  int bNoThread;                                    // the caller drives DoEvent / DoTimer
  NPC_F_NET_STP_MC_SEND_HOOK pfSendHook;            // null: send on the UDP port
  void* pSendHookUser;
  const NPC_S_NET_NC_LOCAL_ADDR_TABLE* pLocalTable;  // null: the host's addresses
  // Called on the worker each time a result is published (null: nobody is told), so an owner
  // that polls NPC_F_NET_STP_MC_QueryCheckState can wake at once instead. It runs under the
  // instance's lock: it must not call back into the instance.
  void (*pfnResultHook)(void* user);
  void* pResultHookUser;
};

struct NPC_S_NET_STP_MC_SERVER_DATA;
typedef NPC_S_NET_STP_MC_SERVER_DATA* NPC_H_NET_STP;

// Starts a check server for host:port. netCheck: classify the NAT after choosing; verbose: show
// the progress texts; numberMode 2: plain datagrams carry a running packet id; skip: take the
// host (resolved on the worker, one address picked at random) as the chosen server without the
// server test; encType: packet encryption type of what is sent (0 plain). Null on failure.
NPC_H_NET_STP NPC_F_NET_STP_MC_StartCheckServer(const char* host, unsigned short port, int netCheck,
                                               int verbose, int numberMode, int skip, int encType);
NPC_H_NET_STP NPC_F_NET_STP_MC_StartCheckServerEx(const char* host, unsigned short port, int netCheck,
                                                 int verbose, int numberMode, int skip, int encType,
                                                 const NPC_S_NET_STP_MC_OPTIONS* options);
// Wakes and joins the worker, closes the engine, the port and the NAT module, frees everything.
void NPC_F_NET_STP_MC_StopCheckServer(NPC_H_NET_STP inst);
// 1 and a copy of the result once a result is published, else 0.
int NPC_F_NET_STP_MC_QueryCheckState(NPC_H_NET_STP inst, NPC_S_NET_STP_CHECK_RESULT_DATA* result);
// Blocking variant: check for up to 20 seconds. 1 with the record on result code 0; 0 otherwise
// (the record is copied when a result came).
int NPC_F_NET_STP_MC_SynCheckServer(const char* host, unsigned short port, int netCheck,
                                    NPC_S_NET_STP_CHECK_RESULT_DATA* result);
// One socket-engine pass of up to waitMs (negative: until the next deadline) with the queue
// drained, and one state step. The worker does the same; tests without a worker call them.
int NPC_F_NET_STP_MC_DoEvent(NPC_H_NET_STP inst, int waitMs);
int NPC_F_NET_STP_MC_DoTimer(NPC_H_NET_STP inst);
// Hands the instance a datagram as if it had arrived on its UDP port (tests, fuzzing).
int NPC_F_NET_STP_MC_InputUdpData(NPC_H_NET_STP inst, const char* peerIp, unsigned short peerPort,
                                  const uint8_t* data, int len);

// Observation (any thread): the state, the worker's passes so far, the UDP port (0 when
// closed), and a copy of the server list (returns the count, at most maxNum copied).
int NPC_F_NET_STP_MC_GetState(NPC_H_NET_STP inst);
uint64_t NPC_F_NET_STP_MC_GetPassCount(NPC_H_NET_STP inst);
unsigned short NPC_F_NET_STP_MC_GetUdpPort(NPC_H_NET_STP inst);
int NPC_F_NET_STP_MC_GetServerList(NPC_H_NET_STP inst, NPC_S_NET_STP_UST_SERVER_DATA* out, int maxNum);
// Milliseconds until the state machine's next deadline (the worker's socket wait).
int NPC_F_NET_STP_MC_GetNextWait(NPC_H_NET_STP inst);

#endif
