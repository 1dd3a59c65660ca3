// Device management without a camera session: what the protocols' address, DHCP and password
// changes share, and the three common LAN requests that any vendor's device may take.
//
// - The common requests (types 12, 13 and 14 of the LAN search's transaction requests) broadcast
//   one request each through NPC_F_MPI_MON_SEARCH_ExecuteTransRequest and succeed when an answer
//   came with result 0.
// - The checked conversions of the callers' texts: an address text becomes a number only when it
//   is a dotted IPv4 address (an empty text is 0), a MAC text only when it is six hexadecimal
//   pairs; anything else ends the change before a byte is sent.
// - The VDC link: a virtual device connection (net/vdc.h) opened within a bound, and a reader
//   that frames a protocol's packets out of the connection's byte stream (a packet may span
//   datagrams), drops what does not frame and waits on the clock seam up to a deadline.
// - Wiping: passwords and the texts that carry them are zeroed once used; they are never logged.
//
// Everything here blocks its caller; nothing keeps state between calls, so any thread may call.
#ifndef KORVEN_PROTOCOLS_COMMON_DEVMN_H
#define KORVEN_PROTOCOLS_COMMON_DEVMN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/vdc.h"

// The transaction types and time-outs of the common requests.
constexpr int NPC_D_MPI_MON_DEVMN_TRANS_MODIFY_IPADDR = 12;
constexpr int NPC_D_MPI_MON_DEVMN_TRANS_MODIFY_DHCP = 13;
constexpr int NPC_D_MPI_MON_DEVMN_TRANS_MODIFY_PWD = 14;
constexpr int NPC_D_MPI_MON_DEVMN_IPADDR_BODY_LEN = 60;
constexpr int NPC_D_MPI_MON_DEVMN_DHCP_BODY_LEN = 80;
constexpr int NPC_D_MPI_MON_DEVMN_PWD_BODY_LEN = 172;
constexpr int NPC_D_MPI_MON_DEVMN_IPADDR_TIMEOUT_MS = 10000;
constexpr int NPC_D_MPI_MON_DEVMN_DHCP_TIMEOUT_MS = 5000;
constexpr int NPC_D_MPI_MON_DEVMN_PWD_TIMEOUT_MS = 5000;
// The longest wait of one step of a device-management read: a ceiling, data wakes it at once.
constexpr int NPC_D_MPI_MON_DEVMN_STEP_MS = 100;

// --- The common requests ---------------------------------------------------------------------

// Type 12 (60 bytes): vendor id, device id (32), MAC (6), the four addresses as u32 in the
// call's order. 0 before sending when a text does not convert.
int NPC_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(uint32_t vendorId, const char* devId, const char* mac,
                                              const char* address1, const char* address2, const char* address3,
                                              const char* address4);
// Type 13 (80 bytes): vendor id, device id, MAC, interface name at 42 (at most 31 characters),
// enable at 76.
int NPC_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(uint32_t vendorId, const char* devId, const char* mac,
                                            const char* interfaceName, int enable);
// Type 14 (172 bytes): vendor id, device id, MAC, user name at 42 (64, empty for none), new
// password at 106 (64). The body is zeroed once sent.
int NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd(uint32_t vendorId, const char* devId, const char* mac, const char* user,
                                           const char* password);

// Builds a common request's body into body (cap bytes): its length, or 0 when a text does not
// convert, is too long for its field or a pointer that must be given is null.
int NPC_F_MPI_MON_DEVMN_Common_BuildIpaddr(uint8_t* body, int cap, uint32_t vendorId, const char* devId,
                                          const char* mac, const char* const addresses[4]);
int NPC_F_MPI_MON_DEVMN_Common_BuildDhcp(uint8_t* body, int cap, uint32_t vendorId, const char* devId,
                                        const char* mac, const char* interfaceName, int enable);
int NPC_F_MPI_MON_DEVMN_Common_BuildPwd(uint8_t* body, int cap, uint32_t vendorId, const char* devId,
                                       const char* mac, const char* user, const char* password);

// --- Checked conversions ---------------------------------------------------------------------

// A dotted IPv4 text ("192.168.0.1": four decimal numbers 0 to 255) as the number whose most
// significant byte is the first; null or empty gives 0. 0 for any other text.
int NPC_F_MPI_MON_DEVMN_AddrTextToU32(const char* text, uint32_t* out);
// A MAC text of six hexadecimal pairs joined by "-" (or ":") as 6 bytes; null or empty gives six
// zero bytes. 0 for any other text.
int NPC_F_MPI_MON_DEVMN_MacTextToBytes(const char* text, uint8_t mac[6]);

// Zeroes n bytes in a way the compiler keeps, and a string's whole buffer.
void NPC_F_MPI_MON_DEVMN_Wipe(void* p, size_t n);
void NPC_F_MPI_MON_DEVMN_WipeString(std::string* s);

// --- The VDC link ----------------------------------------------------------------------------

// What a framer says about the start of the buffered bytes.
enum NPC_E_MPI_MON_DEVMN_FRAME : int {
  NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE = 0,  // wait for more bytes
  NPC_D_MPI_MON_DEVMN_FRAME_PACKET = 1,     // a whole packet of *n bytes starts the buffer
  NPC_D_MPI_MON_DEVMN_FRAME_DROP = 2,       // drop *n bytes (at least 1): they start no packet
};
typedef std::function<int(const uint8_t* data, size_t len, size_t* n)> NPC_F_MPI_MON_DEVMN_FRAMER;

// A device's VDC connection, its received bytes and the two texts the device gave (user name
// and password; zeroed when the link closes).
struct NPC_S_MPI_MON_DEVMN_VDC_LINK {
  NPC_H_MPI_MON_DNCW hConn = nullptr;
  char sText1[NPC_D_VDC_TEXT_LEN] = {};
  char sText2[NPC_D_VDC_TEXT_LEN] = {};
  std::vector<uint8_t> tStream;  // bytes received and not yet taken
  uint8_t* pRecv = nullptr;      // NPC_F_MPI_MON_DNCW_RecvData's buffer
  int iRecvCap = 0;
  bool bClosed = false;          // the device disconnected

  NPC_S_MPI_MON_DEVMN_VDC_LINK() = default;
  NPC_S_MPI_MON_DEVMN_VDC_LINK(const NPC_S_MPI_MON_DEVMN_VDC_LINK&) = delete;
  NPC_S_MPI_MON_DEVMN_VDC_LINK& operator=(const NPC_S_MPI_MON_DEVMN_VDC_LINK&) = delete;
  ~NPC_S_MPI_MON_DEVMN_VDC_LINK();
};

// Connects to the device within NPC_D_VDC_DEVMN_CONNECT_TIMEOUT_MS. 1 or 0 (logged with fn).
int NPC_F_MPI_MON_DEVMN_VdcOpen(NPC_S_MPI_MON_DEVMN_VDC_LINK* link, const char* devId, const char* fn);
// Sends len bytes (split into datagrams of at most NPC_D_VDC_MAX_DATA_LEN). 1 or 0.
int NPC_F_MPI_MON_DEVMN_VdcSend(NPC_S_MPI_MON_DEVMN_VDC_LINK* link, const uint8_t* data, size_t len);
// Takes the next packet the framer finds, waiting until the seam's tick reaches deadlineTick64:
// 1 with the packet in *packet, 0 on the deadline or the device's disconnect. Dropped bytes are
// logged with fn, by count only.
int NPC_F_MPI_MON_DEVMN_VdcReadPacket(NPC_S_MPI_MON_DEVMN_VDC_LINK* link, int64_t deadlineTick64,
                                      const NPC_F_MPI_MON_DEVMN_FRAMER& framer, std::vector<uint8_t>* packet,
                                      const char* fn);
// Takes the next packet out of the buffered bytes of a stream: 1 with it in *packet (and out of
// *stream); 0 when none is whole yet. Bytes the framer drops go, logged with fn by count only.
int NPC_F_MPI_MON_DEVMN_CutPacket(std::vector<uint8_t>* stream, const NPC_F_MPI_MON_DEVMN_FRAMER& framer,
                                  std::vector<uint8_t>* packet, const char* fn);
// Disconnects (idempotent; the destructor does it too).
void NPC_F_MPI_MON_DEVMN_VdcClose(NPC_S_MPI_MON_DEVMN_VDC_LINK* link);

#endif
