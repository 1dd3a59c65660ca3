// The device port mapping server: one real-time stream client logged in to a P2P server, and a
// table of up to 256 port mappings. Each mapping owns a protocol-bus camera of the port relay
// (vendor 1010) connected to one device; the relay listens on the mapping's local port and
// splices every local client to a logical connection to the device's channel or to an address
// behind the device. A mapping without a local port (a cloud connection) carries only the
// camera's pass-through data. The server also keeps a list of device identifiers whose online
// states it asks the P2P server for, and answers the local file service while it runs (reads find
// nothing, writes are acknowledged and dropped). GetBestSrv is a stand-alone HTTP query for the
// best server to use.
//
// Threads. One worker thread per server serves file orders. API calls come from any thread; the
// mapping table and the device-state list are guarded by the server's mutex, which is never held
// across a camera connect or a server query. None of these functions calls back into the
// application, except the pass-through callback a caller sets on a mapping's camera, which runs on
// the engine's thread with the call layer's lock held: it must not call into the camera or the
// call layer (a call made there fails at once).
//
// Ownership. The server owns its client, its mappings and their cameras. Destroying the server
// deletes every mapping left, then stops the worker and destroys the client, so no camera outlives
// the bus it runs on. Entries handed out (ConnDevAtCloud) stay the server's: they are freed by
// DisconnectDevAtCloud or by the server's destruction, and must not be used after either.
#ifndef KORVEN_CLIENT_DNP_SERVER_H
#define KORVEN_CLIENT_DNP_SERVER_H

#include <cstdint>

#include "camera/frame_list.h"
#include "camera/mon_camera.h"
#include "client/mon_client.h"

struct NPC_MPI_MON_DNP_MCSERVER_DATA;
struct NPC_MPI_MON_DNP_PORT_MAP_DATA;
// A port mapping server handle and a mapping (entry) handle.
typedef NPC_MPI_MON_DNP_MCSERVER_DATA* NPC_H_MPI_MON_DNP_SERVER;
typedef NPC_MPI_MON_DNP_PORT_MAP_DATA* NPC_H_MPI_MON_DNP_PORT_MAP;

// Mappings one server holds at most.
constexpr int NPC_D_MPI_MON_DNP_MAX_PORT_MAP = 256;
// Local ports chosen by the server lie in 32300..43298: try i (0..999) takes
// i + (random mod 10000) + 32300.
constexpr int NPC_D_MPI_MON_DNP_PORT_BASE = 32300;
constexpr int NPC_D_MPI_MON_DNP_PORT_SPAN = 10000;
constexpr int NPC_D_MPI_MON_DNP_PORT_TRIES = 1000;
// Vendor id of the port relay module.
constexpr uint32_t NPC_D_MPI_MON_DNP_VENDOR_ID = 1010;
// Play time-out of a mapping's camera (ms).
constexpr int NPC_D_MPI_MON_DNP_PLAY_TIMEOUT_MS = 32000;
// Bytes of the buffer NPC_F_MPI_MON_DNP_GetData writes at most: a pass-through piece of the port
// relay (at most 65,523 bytes with its 12-byte head) and the terminating zero byte.
constexpr int NPC_D_MPI_MON_DNP_DATA_BUF_LEN = 64 * 1024;
// Bytes of the address buffer NPC_F_MPI_MON_DNP_GetBestSrv writes at most (NUL included).
constexpr int NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN = 128;
// Bytes of the buffer NPC_F_MPI_MON_DNP_Dev_PublicIpAddr fills (the answer of order 676).
constexpr int NPC_D_MPI_MON_DNP_PUBLIC_IPADDR_LEN = 136;

// User name that switches the server's client to UDP transfer.
#define NPC_D_MPI_MON_DNP_UDP_TRANS_USER "udptransuser"

// --- Server -------------------------------------------------------------------------------------

// Logs in to the P2P server as a real-time stream client and starts the worker. Texts are cut
// (address 127, user name and password 63 characters each). Null when any step fails; what was
// made so far is released.
NPC_H_MPI_MON_DNP_SERVER NPC_F_MPI_MON_DNP_CreateDevNetPortServer(const char* addr, unsigned short port,
                                                                  const char* user, const char* pwd,
                                                                  int connectSpecServer);
// Deletes every mapping left (disconnecting and destroying their cameras), stops and joins the
// worker, destroys the client and frees the server. Null is ignored.
void NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(NPC_H_MPI_MON_DNP_SERVER server);

// Where the mappings created from now on listen: an IPv4 literal, or null/empty for 127.0.0.1
// (the default; another address opens the mapped devices to whoever reaches it). 1 when the bus
// took the setting, 0 otherwise (no server, no bus, or a text that is no IPv4 literal).
int NPC_F_MPI_MON_DNP_SetListenAddr(NPC_H_MPI_MON_DNP_SERVER server, const char* addr);

// The server's real-time stream client (null for a null server). Our addition, for tools and
// tests; the client stays the server's.
NPC_H_MPI_MON_CLIENT NPC_F_MPI_MON_DNP_GetClient(NPC_H_MPI_MON_DNP_SERVER server);

// --- Mappings -----------------------------------------------------------------------------------

// Maps the device's default service to a local port. With *port 0 the server waits for its
// client's server login (up to timeoutMs) and chooses a free port; a nonzero *port is used as
// given. 0 with *port set; 9 no server or client; 7 not logged in within the time-out; 8 no free
// port; 6 the mapping failed (the camera's connect or the table).
int NPC_F_MPI_MON_DNP_AddPort(NPC_H_MPI_MON_DNP_SERVER server, const char* devId, unsigned short* port,
                              int timeoutMs);
// As AddPort for a channel of the device; a failed mapping gives 60000 + its code: 1 the connect
// string could not be built, 4 the table is full, 3000 + the camera's connect error otherwise.
int NPC_F_MPI_MON_DNP_AddPortByChNo(NPC_H_MPI_MON_DNP_SERVER server, const char* devId, int chNo,
                                    unsigned short* port, int timeoutMs);
// As AddPortByChNo for an address and port reached through the device.
int NPC_F_MPI_MON_DNP_AddPortByDestAddr(NPC_H_MPI_MON_DNP_SERVER server, const char* devId, const char* destAddr,
                                        int destPort, unsigned short* port, int timeoutMs);
// Deletes the mapping with that local port (the one in the lowest slot), if any.
void NPC_F_MPI_MON_DNP_DelPort(NPC_H_MPI_MON_DNP_SERVER server, int port);
// A mapping without a local port whose camera is connected to the device, or null.
NPC_H_MPI_MON_DNP_PORT_MAP NPC_F_MPI_MON_DNP_ConnDevAtCloud(NPC_H_MPI_MON_DNP_SERVER server, const char* devId,
                                                            int timeoutMs);
// Deletes that mapping (an entry the server does not hold is ignored).
void NPC_F_MPI_MON_DNP_DisconnectDevAtCloud(NPC_H_MPI_MON_DNP_SERVER server, NPC_H_MPI_MON_DNP_PORT_MAP entry);
// The connect mode of the mapping on that local port (the camera's answer); 12 without server or
// mapping.
int NPC_F_MPI_MON_DNP_GetDevConnectMode(NPC_H_MPI_MON_DNP_SERVER server, int port, int* mode);
// The mappings the server holds and the local port of each (in slot order), at most max of
// them: their number. Our addition, for tools and tests.
int NPC_F_MPI_MON_DNP_GetPortList(NPC_H_MPI_MON_DNP_SERVER server, unsigned short* ports, int max);

// --- The server link ----------------------------------------------------------------------------

// NPC_F_NXTP_SYN_QueryServerConnState of the client's bus; 9 no server, 8 no client, 7 no bus.
int NPC_F_MPI_MON_DNP_CheckSrvConnState(NPC_H_MPI_MON_DNP_SERVER server);
// NPC_F_NXTP_SYN_SetPrivateTrans of the client's bus; 9, 8, 7 as above.
int NPC_F_MPI_MON_DNP_SetPrivateTrans(NPC_H_MPI_MON_DNP_SERVER server, int value1, int value2);

// --- Pass-through on a mapping's camera ---------------------------------------------------------

// 1 when the camera's SendP2PPortData(data, length, value) returned 0, else 0 (0 for null).
int NPC_F_MPI_MON_DNP_SendData(NPC_H_MPI_MON_DNP_PORT_MAP entry, const unsigned char* data, int length, int value);
// Takes one pass-through piece (waiting up to waitMs) into buf, which holds
// NPC_D_MPI_MON_DNP_DATA_BUF_LEN bytes: its length − 1 bytes and a zero byte; *length gets
// length − 1. 1, or 0 when nothing came or the piece was empty. The piece is always released.
int NPC_F_MPI_MON_DNP_GetData(NPC_H_MPI_MON_DNP_PORT_MAP entry, char* buf, int* length, int waitMs);
// Forwards to the camera's SetP2pPortDataCallback (0 for a null entry).
int NPC_F_MPI_MON_DNP_SetP2pPortDataCallback(NPC_F_MPI_MON_P2P_PORT_DATA_CALLBACK cb, void* user,
                                             NPC_H_MPI_MON_DNP_PORT_MAP entry);
// Forwards to the camera's Dev_PublicIpAddr: buf holds NPC_D_MPI_MON_DNP_PUBLIC_IPADDR_LEN bytes.
// 12 for a null entry.
int NPC_F_MPI_MON_DNP_Dev_PublicIpAddr(NPC_H_MPI_MON_DNP_PORT_MAP entry, char* buf, int* length);

// --- Device-state list --------------------------------------------------------------------------

void NPC_F_MPI_MON_DNP_DevState_ClearList(NPC_H_MPI_MON_DNP_SERVER server);
// Appends a device (identifier cut to 31 characters, state 0): 1, or 0 (no server or id).
int NPC_F_MPI_MON_DNP_DevState_AddDev(NPC_H_MPI_MON_DNP_SERVER server, const char* devId);
// Asks the server for the states of the listed devices: 1 with *value the answer's value and the
// states filled in, 0 when the list is empty (nothing is asked), the query failed or its answer
// did not match the list, or the list changed while the query ran (the states are then dropped).
int NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(NPC_H_MPI_MON_DNP_SERVER server, int* value, int timeoutMs);
// 1 and the state of the first entry with that identifier; 0 when there is none.
int NPC_F_MPI_MON_DNP_DevState_GetDevState(NPC_H_MPI_MON_DNP_SERVER server, const char* devId, int* state);

// --- Others -------------------------------------------------------------------------------------

// NPC_F_MPI_MON_CLT_GetLogData.
int NPC_F_MPI_MON_DNP_GetLogData(int len, int* level, char* text, int waitMs);

// Best-server query: an HTTP/1.0 POST "/talvex_api" to host:port. 0 with the address (at most
// 127 characters into NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN bytes) and the port; otherwise a code:
// 501 the host did not resolve, 502 no socket, 503 no connect within 2000 ms (or a port outside
// 1..65535), 504 the request did not go, 505 a receive error, 506 fewer than 10 bytes came, 507
// no blank line after the head, 508 the body is not a JSON object with an integer "h"."e" (or
// "e" is 0), 509 "b"."ust_ip" is not text or "b"."ust_port" not an integer in 1..65535; any "e"
// other than 200 and 0 is returned as it is. The out values are written only on success.
int NPC_F_MPI_MON_DNP_GetBestSrv(const char* host, int port, char* addr, int* outPort);
// Parses a gathered answer (head and body, len bytes, need not be terminated) as GetBestSrv
// does: 0 with the address and port, or 506..509 or "e". Shared with the fuzz target.
int NPC_F_MPI_MON_DNP_PR_ParseBestSrvAnswer(const char* text, int len, char* addr, int addrLen, int* outPort);
// Whether a gathered answer is whole: its head is complete and the body holds Content-Length
// bytes, or, without that field, the body parses as JSON.
bool NPC_F_MPI_MON_DNP_PR_BestSrvAnswerComplete(const char* text, int len);
// Connect and receive bounds of the query (ms), for tests: 0 or less restores 2000 and 5000.
void NPC_F_MPI_MON_DNP_PR_SetBestSrvTimeouts(int connectMs, int receiveMs);

#endif
