// LAN virtual device connections (VDC): a connection to a device on the local network carried
// by datagrams of the device search protocol (head NPC_S_NSCOMMN_HEAD, port 28450). A client
// broadcasts a connect request naming a device id; the device answers with a connection id; then
// both sides exchange data datagrams until one of them disconnects.
//
// This header holds the wire format (builders and the checked readers shared with the protocol
// bus engine's broadcast transport in conn/) and the blocking VDC client (NPC_F_MPI_MON_DNCW_),
// through which the device-management requests talk to a device. Every client datagram goes to
// the process-wide broadcast target of net/broadcast_addr.h, port 28450.
//
// Everything a datagram carries is untrusted: each type's fixed size is checked before a field is
// read, the total length field must equal the received length, and a data datagram's n must add
// up to its length (computed in 64 bits).
#ifndef KORVEN_NET_VDC_H
#define KORVEN_NET_VDC_H

#include <cstdint>

// Message types.
constexpr uint8_t NPC_D_VDC_CONNECT = 2;
constexpr uint8_t NPC_D_VDC_DISCONNECT = 3;
constexpr uint8_t NPC_D_VDC_SEND_DATA = 4;
constexpr uint8_t NPC_D_VDC_DEV_DISCONNECT = 5;
constexpr uint8_t NPC_D_VDC_DEV_SEND_DATA = 6;

// Sizes and offsets.
constexpr int NPC_D_VDC_CONNECT_LEN = 180;
constexpr int NPC_D_VDC_DISCONNECT_LEN = 52;
constexpr int NPC_D_VDC_DATA_HEAD_LEN = 56;
constexpr int NPC_D_VDC_DEVID_OFFSET = 16;
constexpr int NPC_D_VDC_DEVID_LEN = 32;
constexpr int NPC_D_VDC_CONNID_OFFSET = 48;
constexpr int NPC_D_VDC_DATALEN_OFFSET = 52;
constexpr int NPC_D_VDC_TEXT1_OFFSET = 52;
constexpr int NPC_D_VDC_TEXT2_OFFSET = 116;
constexpr int NPC_D_VDC_TEXT_LEN = 64;
// The most data one VDC_SEND_DATA can carry (the total length field is 16 bits).
constexpr int NPC_D_VDC_MAX_DATA_LEN = 65535 - NPC_D_VDC_DATA_HEAD_LEN;
// The client's connect ceiling and its wait step.
constexpr int64_t NPC_D_VDC_CONNECT_TIMEOUT_MS = 300000;
// The bound of the device-management requests' connect: they promise an answer within seconds.
constexpr int64_t NPC_D_VDC_DEVMN_CONNECT_TIMEOUT_MS = 10000;
constexpr int NPC_D_VDC_CONNECT_STEP_MS = 1000;
constexpr int NPC_D_VDC_SEND_WAIT_MS = 3000;
constexpr int NPC_D_VDC_RECV_BUF_SIZE = 65536;

// --- Wire format ---------------------------------------------------------------------------------

// Writes a client datagram (answer flag 0, result 0) of the given type into buf: VDC_CONNECT
// (180 bytes, connId ignored), VDC_DISCONNECT (52) or VDC_SEND_DATA (56 + n with n data bytes).
// The device id is copied with a bound (at most 31 characters and a NUL). Returns the length, or
// 0 when buf is too small, the type is not a client type or n is out of range.
int NPC_F_VDC_BuildRequest(uint8_t* buf, int cap, uint8_t type, uint32_t requNo, const char* devId, uint32_t connId,
                           const uint8_t* data, int n);

// A checked VDC datagram: what a reader of any side needs.
struct NPC_S_VDC_DATAGRAM {
  uint8_t ucType;
  uint8_t ucAnswerFlag;
  uint32_t dwRequNo;
  int32_t iResult;
  char sDevId[NPC_D_VDC_DEVID_LEN + 1];  // NUL-terminated copy
  uint32_t dwConnId;                      // types 2 (answer), 3, 4, 5, 6
  char sText1[NPC_D_VDC_TEXT_LEN];        // type 2, NUL-terminated
  char sText2[NPC_D_VDC_TEXT_LEN];
  int iDataOffset;  // types 4 and 6: the data bytes, at this offset
  int iDataLen;
};

// Reads one received datagram: 1 when its mark is 0x1FAC07FF, its total length field equals len,
// it holds its type's fixed size (connect 180, disconnects 52, data 56 with n + 56 equal to len)
// and the type is one of 2 to 6; 0 otherwise (out is then unspecified).
int NPC_F_VDC_ParseDatagram(const uint8_t* data, int len, NPC_S_VDC_DATAGRAM* out);

// --- The blocking client -----------------------------------------------------------------------------

struct NPC_S_MPI_MON_DNCW_HANDLE;
typedef NPC_S_MPI_MON_DNCW_HANDLE* NPC_H_MPI_MON_DNCW;

// A UDP socket, non-blocking, broadcast allowed, bound to any local port: the descriptor, or 0
// when any step fails (the socket is closed again).
int NPC_F_MPI_MON_DNCW_CreateSocket();
// Broadcasts any datagram to port 28450 from sock (waiting up to 3000 ms for the socket). 1 or 0.
int NPC_F_MPI_MON_DNCW_SendUdpData(int sock, const uint8_t* data, int len);

// Connects to the device with that id: broadcasts VDC_CONNECT and waits up to 300 s for the
// device's answer. The first answer with the request's number and the device id decides: result
// 0 gives the handle and copies the two device texts (64 bytes each, NUL-terminated; either
// pointer may be null); any other result is a refusal and fails at once. Null on failure.
NPC_H_MPI_MON_DNCW NPC_F_MPI_MON_DNCW_ConnectDev(const char* devId, char* text1, char* text2);
// ConnectDev with its own ceiling (timeoutMs on the clock seam, at least 0) in place of 300 s.
NPC_H_MPI_MON_DNCW NPC_F_MPI_MON_DNCW_ConnectDevEx(const char* devId, char* text1, char* text2, int64_t timeoutMs);
// One VDC_SEND_DATA with len bytes (at most 65479). 1 when sent.
int NPC_F_MPI_MON_DNCW_SendData(NPC_H_MPI_MON_DNCW h, const uint8_t* data, int len);
// Waits up to waitMs for device data or the device's disconnect on this connection. Data: the
// n bytes are copied to *buf (when n does not fit *cap, *buf is freed with free() and replaced by
// a malloc'd buffer of n + 1 bytes, *cap updated; the caller frees it), *len = n, *disconnected
// = 0. Disconnect: *disconnected = 1, *len = 0. 1 when either arrived, else 0.
int NPC_F_MPI_MON_DNCW_RecvData(NPC_H_MPI_MON_DNCW h, uint8_t** buf, int* cap, int* len, int* disconnected,
                                int waitMs);
// Broadcasts VDC_DISCONNECT, closes the socket and frees the handle (null is ignored).
void NPC_F_MPI_MON_DNCW_DisconnectDev(NPC_H_MPI_MON_DNCW h);

// The connection id the device gave (0 for null).
uint32_t NPC_F_MPI_MON_DNCW_GetConnId(NPC_H_MPI_MON_DNCW h);

// The client's answer filter, one received datagram at a time (shared by ConnectDev and tests):
// 1 an answer that connects (connection id and texts filled), -1 a refusal from that device for
// that request (non-zero result), 0 anything else (skipped).
int NPC_F_MPI_MON_DNCW_CheckConnectAnswer(const uint8_t* data, int len, uint32_t requNo, const char* devId,
                                          uint32_t* connId, char* text1, char* text2);
// RecvData's filter: 1 data for connId (*dataOff, *dataLen set, *disconnected 0), 2 the device's
// disconnect of connId (*disconnected 1), 0 anything else.
int NPC_F_MPI_MON_DNCW_CheckRecvData(const uint8_t* data, int len, uint32_t connId, int* dataOff, int* dataLen,
                                     int* disconnected);

#endif
