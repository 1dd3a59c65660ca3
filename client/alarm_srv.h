// The alarm receive server: an object that finds the alarm server of a client id (an address
// query by plain datagram to the configured host's addresses in turn), connects to it over
// TCP, logs in, keeps the connection alive with heartbeats both ways and queues the alarms the
// server pushes as 1028-byte application messages (types 7, 8 and 11, as the account
// connection's pushes).
//
// Work states: 0 idle (a new round at most every 10 s), 1 asking for the alarm server (a query
// every 2 s, 3599 at most), 2 connecting (20 s), 3 logging in (30 s), 4 logged in (a heartbeat
// every 20 s, 60 s of silence drops the connection). Every fall back to state 0 closes the
// connection and empties the receive buffer; a known server address (from a query answer or a
// redirect) is used without a new query until three connects or logins in a row fail on it.
//
// Threads: one worker per object owns the sockets, the receive buffer and the state; it waits
// on its sockets until its state's next deadline and follows the fake clock of the clock seam.
// Every call may come from any thread. The alarm and state callbacks run on the worker thread:
// they must return soon and must not call NPC_F_MPI_MON_AS_StopAlarmRecvServer on their own
// object (a stop from there would wait for itself and fails at once instead).
#ifndef KORVEN_CLIENT_ALARM_SRV_H
#define KORVEN_CLIENT_ALARM_SRV_H

#include <cstdint>
#include <vector>

#include "client/mon_account.h"

struct NPC_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA;
typedef NPC_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* NPC_H_MPI_MON_ALARM_RECV_SRV;

// Receives the second-form camera alarms (0x3040b) instead of the queue once set (worker thread).
typedef void (*NPC_F_MPI_MON_AS_ALARM_CALLBACK)(void* user, const NPC_S_MPI_MON_CLT_PUSH_MSG* msg);
// Told every change of the work state with the reason, a log text of the change (worker thread).
typedef void (*NPC_F_MPI_MON_AS_STATE_CALLBACK)(void* user, int state, const char* why);

constexpr int NPC_D_MPI_MON_AS_STATE_IDLE = 0;
constexpr int NPC_D_MPI_MON_AS_STATE_QUERY = 1;
constexpr int NPC_D_MPI_MON_AS_STATE_CONNECT = 2;
constexpr int NPC_D_MPI_MON_AS_STATE_LOGIN = 3;
constexpr int NPC_D_MPI_MON_AS_STATE_ONLINE = 4;

// Queue capacity, in messages.
constexpr int NPC_D_MPI_MON_AS_QUEUE_CAP = 10000;
// Largest packet taken from the alarm connection; a head announcing more drops the connection.
constexpr uint32_t NPC_D_MPI_MON_AS_MAX_PACKET_SIZE = 0xFFFFF;
// The address query: 180-byte body, 248-byte datagram; the answer's address and port.
constexpr int NPC_D_MPI_MON_AS_QUERY_BODY_LEN = 180;
constexpr int NPC_D_MPI_MON_AS_QUERY_ANSWER_IP = 160;
constexpr int NPC_D_MPI_MON_AS_QUERY_ANSWER_PORT = 176;
// The login packet (0x30153): 324 bytes.
constexpr int NPC_D_MPI_MON_AS_LOGIN_LEN = 324;

// Starts the object and its worker; texts are copied (cut to their fields: client id 32, user
// text 128, texts 32, 32 and 28). The handle, or null (logged) on failure.
NPC_H_MPI_MON_ALARM_RECV_SRV NPC_F_MPI_MON_AS_StartAlarmRecvServer(const char* host, unsigned short port,
                                                                   const char* clientId, int value,
                                                                   const char* userText, const char* text1,
                                                                   const char* text2, const char* text3);
// What may be set before the worker starts, so that its first lines and states are seen too.
struct NPC_S_MPI_MON_AS_START_OPTIONS {
  int bShowInfo;
  NPC_F_MPI_MON_AS_STATE_CALLBACK pfState;
  void* pStateUser;
};
// NPC_F_MPI_MON_AS_StartAlarmRecvServer with options (null: none).
NPC_H_MPI_MON_ALARM_RECV_SRV NPC_F_MPI_MON_AS_StartAlarmRecvServerEx(const char* host, unsigned short port,
                                                                     const char* clientId, int value,
                                                                     const char* userText, const char* text1,
                                                                     const char* text2, const char* text3,
                                                                     const NPC_S_MPI_MON_AS_START_OPTIONS* options);
// Wakes the worker, joins it, closes the sockets and frees everything. 1, or 0 for a null handle.
int NPC_F_MPI_MON_AS_StopAlarmRecvServer(NPC_H_MPI_MON_ALARM_RECV_SRV server);
int NPC_F_MPI_MON_AS_SetAlarmCallback(NPC_H_MPI_MON_ALARM_RECV_SRV server, NPC_F_MPI_MON_AS_ALARM_CALLBACK callback,
                                      void* user);
// The next message of the queue, waiting up to waitMs. 1, or 0 when none came.
int NPC_F_MPI_MON_AS_GetAlarmMsg(NPC_H_MPI_MON_ALARM_RECV_SRV server, NPC_S_MPI_MON_CLT_PUSH_MSG* record, int waitMs);
// *state: 0 idle, 1 finding or connecting or logging in (work states 1..3), 2 logged in. 1 or 0.
int NPC_F_MPI_MON_AS_QuerySrvConnState(NPC_H_MPI_MON_ALARM_RECV_SRV server, int* state);
// Turns the worker's information lines on or off. 1 or 0.
int NPC_F_MPI_MON_AS_IfShowInfoTraceInfo(NPC_H_MPI_MON_ALARM_RECV_SRV server, int on);
// Sets the state callback (korvenctl's state lines). 1 or 0.
int NPC_F_MPI_MON_AS_SetStateCallback(NPC_H_MPI_MON_ALARM_RECV_SRV server, NPC_F_MPI_MON_AS_STATE_CALLBACK callback,
                                      void* user);

// ---- Pieces without the worker (tests and fuzz targets) -------------------------------------

// Reads an address query answer datagram (plain head, service packet 0x140005, response, result
// 0, a body that reaches the port): 1 with the address text (bounded, NUL-terminated, a valid
// IPv4 text) and a non-zero port, else 0.
int NPC_F_MPI_MON_AS_PR_ParseQueryAnswer(const uint8_t* data, int len, char ip[16], unsigned short* port);
// Builds the address query datagram (248 bytes) / the login packet (324 bytes).
bool NPC_F_MPI_MON_AS_PR_BuildQuery(const char* clientId, const char* userText, std::vector<uint8_t>* out);
bool NPC_F_MPI_MON_AS_PR_BuildLogin(const char* clientId, int value, const char* userText, const char* text1,
                                    const char* text2, const char* text3, std::vector<uint8_t>* out);
// An object without worker or sockets, standing in the given work state as if connected: bytes
// fed with NPC_F_MPI_MON_AS_PR_FeedStream go through the connection's framing and packet
// handling, and what it would send is kept for NPC_F_MPI_MON_AS_PR_TakeSent. Released with
// NPC_F_MPI_MON_AS_StopAlarmRecvServer.
NPC_H_MPI_MON_ALARM_RECV_SRV NPC_F_MPI_MON_AS_PR_CreateDetached(int state);
// Feeds received bytes; returns the work state afterwards (0 once the connection was dropped).
int NPC_F_MPI_MON_AS_PR_FeedStream(NPC_H_MPI_MON_ALARM_RECV_SRV server, const uint8_t* data, int len);
void NPC_F_MPI_MON_AS_PR_TakeSent(NPC_H_MPI_MON_ALARM_RECV_SRV server, std::vector<uint8_t>* out);

#endif
