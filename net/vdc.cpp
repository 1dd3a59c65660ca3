// LAN virtual device connections: the wire format and the blocking client (see net/vdc.h).
#include "net/vdc.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <vector>

#include "net/broadcast_addr.h"
#include "net/lan_search.h"
#include "net/sys_socket.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "runtime/reader.h"
#include "runtime/text.h"

namespace {

// Length of the common head every datagram starts with: mark (4 bytes), total length (2), type
// (1), answer flag (1), request number (4) and result (4).
constexpr int kHeadLen = 16;

// Little-endian: the low byte goes first, and PutU32 does the same.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies a NUL-terminated text field of at most fieldLen bytes (bounded, always terminated).
void GetText(char* dst, size_t dstSize, const uint8_t* src, size_t fieldLen) {
  NPC_F_TEXT_CopyRaw(dst, dstSize, reinterpret_cast<const char*>(src), fieldLen);
}

// The minimum size of each type (data types: their head).
int MinSize(uint8_t type) {
  // Any type not listed gives -1, which makes NPC_F_VDC_ParseDatagram reject the datagram.
  switch (type) {
    case NPC_D_VDC_CONNECT:
      return NPC_D_VDC_CONNECT_LEN;
    case NPC_D_VDC_DISCONNECT:
    case NPC_D_VDC_DEV_DISCONNECT:
      return NPC_D_VDC_DISCONNECT_LEN;
    case NPC_D_VDC_SEND_DATA:
    case NPC_D_VDC_DEV_SEND_DATA:
      return NPC_D_VDC_DATA_HEAD_LEN;
    default:
      return -1;
  }
}

// A request number: a random draw plus the tick, which no other host can guess.
uint32_t DrawRequNo() { return NPC_F_SYS_RANDOM_Next32() + NPC_F_SYS_GetTickCount(); }

}  // namespace

// One open device connection. It holds the device id the connect was sent for, the socket all
// traffic goes through, the request number of the last connect or disconnect, the connection id
// taken from the connect answer, and a receive buffer that is sized once and reused by every read.
struct NPC_S_MPI_MON_DNCW_HANDLE {
  char sDevId[NPC_D_VDC_DEVID_LEN];
  int iSock;
  uint32_t dwRequNo;
  uint32_t dwConnId;
  std::vector<uint8_t> tRecvBuf;
};

// --- Wire format ---------------------------------------------------------------------------------

int NPC_F_VDC_BuildRequest(uint8_t* buf, int cap, uint8_t type, uint32_t requNo, const char* devId, uint32_t connId,
                           const uint8_t* data, int n) {
  // The length is an int64_t so that the data head length plus n cannot overflow before it is
  // compared with cap. The function returns 0 for an unknown type, a bad n, a null buf or a cap
  // that is too small; otherwise it returns the bytes written. For example, SEND_DATA with n = 100
  // writes NPC_D_VDC_DATA_HEAD_LEN + 100 bytes.
  int64_t len;
  switch (type) {
    case NPC_D_VDC_CONNECT:
      len = NPC_D_VDC_CONNECT_LEN;
      break;
    case NPC_D_VDC_DISCONNECT:
      len = NPC_D_VDC_DISCONNECT_LEN;
      break;
    case NPC_D_VDC_SEND_DATA:
      // data may be null only when n is 0.
      if (n < 0 || n > NPC_D_VDC_MAX_DATA_LEN || (!data && n > 0)) return 0;
      len = static_cast<int64_t>(NPC_D_VDC_DATA_HEAD_LEN) + n;
      break;
    default:
      return 0;
  }
  if (!buf || cap < len) return 0;
  // For data requests only the head is zeroed, because the payload overwrites the rest. Fixed-size
  // requests are zeroed whole, so their unused fields go out as zero bytes.
  std::memset(buf, 0, static_cast<size_t>(type == NPC_D_VDC_SEND_DATA ? NPC_D_VDC_DATA_HEAD_LEN : len));
  PutU32(buf, NPC_D_NSCOMMN_MARK);
  PutU16(buf + 4, static_cast<uint16_t>(len));
  buf[6] = type;
  buf[7] = 0;
  PutU32(buf + 8, requNo);
  // The result field is always 0 in a request.
  PutU32(buf + 12, 0);
  if (devId) {
    size_t i = 0;
    // At most NPC_D_VDC_DEVID_LEN - 1 bytes are copied, so the field keeps a zero byte from the
    // memset.
    for (; i < NPC_D_VDC_DEVID_LEN - 1 && devId[i]; ++i) buf[NPC_D_VDC_DEVID_OFFSET + i] = static_cast<uint8_t>(devId[i]);
  }
  // A connect leaves the connection id field zero; every other type carries the id from the
  // connect answer.
  if (type != NPC_D_VDC_CONNECT) PutU32(buf + NPC_D_VDC_CONNID_OFFSET, connId);
  if (type == NPC_D_VDC_SEND_DATA) {
    PutU32(buf + NPC_D_VDC_DATALEN_OFFSET, static_cast<uint32_t>(n));
    if (n > 0) std::memcpy(buf + NPC_D_VDC_DATA_HEAD_LEN, data, static_cast<size_t>(n));
  }
  return static_cast<int>(len);
}

// All six fields of the common head are read first. The datagram is rejected if the mark is wrong,
// if its stored total length differs from the received length, or if the type is unknown or
// shorter than its minimum. Otherwise the device id, the connection id and the type's own part
// (texts or the data range) are filled in. Returns 1 on success.
int NPC_F_VDC_ParseDatagram(const uint8_t* data, int len, NPC_S_VDC_DATAGRAM* out) {
  if (!data || len < kHeadLen || !out) return 0;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  const uint32_t mark = r.u32();
  const uint16_t total = r.u16();
  out->ucType = r.u8();
  out->ucAnswerFlag = r.u8();
  out->dwRequNo = r.u32();
  out->iResult = r.i32();
  // len was already checked to be at least kHeadLen, so this check mostly tests the mark and the
  // length.
  if (!r.ok() || mark != NPC_D_NSCOMMN_MARK || total != len) return 0;
  const int minSize = MinSize(out->ucType);
  if (minSize < 0 || len < minSize) return 0;
  GetText(out->sDevId, sizeof out->sDevId, data + NPC_D_VDC_DEVID_OFFSET, NPC_D_VDC_DEVID_LEN);
  // The reader jumps past the device id, which was copied straight from data.
  r.seek(NPC_D_VDC_CONNID_OFFSET);
  out->dwConnId = r.u32();
  // Fields a type does not carry are cleared, so a caller never sees values from an earlier parse.
  out->sText1[0] = out->sText2[0] = '\0';
  out->iDataOffset = 0;
  out->iDataLen = 0;
  if (out->ucType == NPC_D_VDC_CONNECT) {
    GetText(out->sText1, sizeof out->sText1, data + NPC_D_VDC_TEXT1_OFFSET, NPC_D_VDC_TEXT_LEN);
    GetText(out->sText2, sizeof out->sText2, data + NPC_D_VDC_TEXT2_OFFSET, NPC_D_VDC_TEXT_LEN);
  } else if (out->ucType == NPC_D_VDC_SEND_DATA || out->ucType == NPC_D_VDC_DEV_SEND_DATA) {
    // n is read as 64 bits, so adding the head length cannot wrap. The datagram must end exactly
    // where the data ends: for a 120-byte datagram, n must be 120 - NPC_D_VDC_DATA_HEAD_LEN.
    const uint64_t n = r.u32();
    if (!r.ok() || n + NPC_D_VDC_DATA_HEAD_LEN != static_cast<uint64_t>(len)) return 0;
    out->iDataOffset = NPC_D_VDC_DATA_HEAD_LEN;
    out->iDataLen = static_cast<int>(n);
  }
  // Any read past the end of the datagram shows up here as a failure.
  return r.ok() ? 1 : 0;
}

// --- The blocking client -----------------------------------------------------------------------------

int NPC_F_MPI_MON_DNCW_CreateSocket() {
  const int sock = NPC_F_SYS_SOCKET_Create(1);
  // A result of 0 or less counts as failure, and the creator then returns 0.
  if (sock <= 0) {
    NPC_F_SYS_SOCKET_Close(sock);
    return 0;
  }
  // The socket is also set up for broadcast and bound with no address and port 0. A failure in any
  // step closes it, so callers only need to test for 0.
  if (!NPC_F_SYS_SOCKET_SetBlockMode(sock, 0) || !NPC_F_SYS_SOCKET_SetBroadcastParam(sock, 1) ||
      !NPC_F_SYS_SOCKET_BindEx(sock, nullptr, 0, 0)) {
    NPC_F_SYS_SOCKET_Close(sock);
    return 0;
  }
  return sock;
}

int NPC_F_MPI_MON_DNCW_SendUdpData(int sock, const uint8_t* data, int len) {
  if (sock <= 0 || !data || len <= 0) return 0;
  char addr[16];
  // Every datagram goes to the broadcast address at the device search port, never to a single
  // device. The result is 1 only when all len bytes were sent.
  NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(addr, sizeof addr);
  return NPC_F_SYS_SOCKET_SendTo_WaitSend(sock, addr, NPC_D_MPI_MON_SEARCH_DEV_PORT, reinterpret_cast<const char*>(data),
                                          len, NPC_D_VDC_SEND_WAIT_MS) == len
             ? 1
             : 0;
}

// Returns 1 when the answer is accepted and -1 when the device answered with a nonzero result.
// Returns 0 when the datagram is not ours: a different type, not an answer, or another request
// number or device. The outputs are written only on 1.
int NPC_F_MPI_MON_DNCW_CheckConnectAnswer(const uint8_t* data, int len, uint32_t requNo, const char* devId,
                                          uint32_t* connId, char* text1, char* text2) {
  NPC_S_VDC_DATAGRAM d;
  if (!NPC_F_VDC_ParseDatagram(data, len, &d) || d.ucType != NPC_D_VDC_CONNECT || d.ucAnswerFlag != 1 ||
      d.dwRequNo != requNo)
    return 0;
  // Another device's answer that happens to carry our number is not ours.
  char want[NPC_D_VDC_DEVID_LEN];
  // A null devId is compared as empty text.
  NPC_F_TEXT_Copy(want, sizeof want, devId ? devId : "");
  if (std::strcmp(want, d.sDevId) != 0) return 0;
  if (d.iResult != 0) return -1;
  if (connId) *connId = d.dwConnId;
  // text1 and text2 must each hold NPC_D_VDC_TEXT_LEN bytes.
  if (text1) NPC_F_TEXT_Copy(text1, NPC_D_VDC_TEXT_LEN, d.sText1);
  if (text2) NPC_F_TEXT_Copy(text2, NPC_D_VDC_TEXT_LEN, d.sText2);
  return 1;
}

// Returns 1 for data the device sent on this connection, with its offset and length in data.
// Returns 2 when the device ended the connection. Returns 0 for anything else, including other
// connection ids and the client's own SEND_DATA type.
int NPC_F_MPI_MON_DNCW_CheckRecvData(const uint8_t* data, int len, uint32_t connId, int* dataOff, int* dataLen,
                                     int* disconnected) {
  NPC_S_VDC_DATAGRAM d;
  if (!NPC_F_VDC_ParseDatagram(data, len, &d) || d.dwConnId != connId) return 0;
  if (d.ucType == NPC_D_VDC_DEV_SEND_DATA) {
    if (dataOff) *dataOff = d.iDataOffset;
    if (dataLen) *dataLen = d.iDataLen;
    if (disconnected) *disconnected = 0;
    return 1;
  }
  if (d.ucType == NPC_D_VDC_DEV_DISCONNECT) {
    if (dataLen) *dataLen = 0;
    if (disconnected) *disconnected = 1;
    return 2;
  }
  return 0;
}

namespace {

// Reads one datagram waiting up to waitMs: its length, or -1.
int RecvOne(NPC_S_MPI_MON_DNCW_HANDLE* h, int waitMs) {
  // The sender's address is not checked; the connection id is the only filter.
  char peer[64];
  unsigned short peerPort = 0;
  return NPC_F_SYS_SOCKET_RecvFrom_WaitRecv(h->iSock, reinterpret_cast<char*>(h->tRecvBuf.data()),
                                            static_cast<int>(h->tRecvBuf.size()), peer, sizeof peer, &peerPort,
                                            waitMs);
}

void FreeHandle(NPC_S_MPI_MON_DNCW_HANDLE* h) {
  if (!h) return;
  NPC_F_SYS_SOCKET_Close(h->iSock);
  delete h;
}

}  // namespace

NPC_H_MPI_MON_DNCW NPC_F_MPI_MON_DNCW_ConnectDev(const char* devId, char* text1, char* text2) {
  return NPC_F_MPI_MON_DNCW_ConnectDevEx(devId, text1, text2, NPC_D_VDC_CONNECT_TIMEOUT_MS);
}

NPC_H_MPI_MON_DNCW NPC_F_MPI_MON_DNCW_ConnectDevEx(const char* devId, char* text1, char* text2, int64_t timeoutMs) {
  if (!devId || !devId[0]) return nullptr;
  NPC_S_MPI_MON_DNCW_HANDLE* h = new (std::nothrow) NPC_S_MPI_MON_DNCW_HANDLE{};
  if (!h) return nullptr;
  h->iSock = 0;
  h->tRecvBuf.resize(NPC_D_VDC_RECV_BUF_SIZE);
  NPC_F_TEXT_Copy(h->sDevId, sizeof h->sDevId, devId);
  h->iSock = NPC_F_MPI_MON_DNCW_CreateSocket();
  if (!h->iSock) {
    FreeHandle(h);
    return nullptr;
  }
  // The request number drawn here is also stamped on every data request sent later.
  h->dwRequNo = DrawRequNo();
  uint8_t req[NPC_D_VDC_CONNECT_LEN];
  const int n = NPC_F_VDC_BuildRequest(req, sizeof req, NPC_D_VDC_CONNECT, h->dwRequNo, h->sDevId, 0, nullptr, 0);
  if (!NPC_F_MPI_MON_DNCW_SendUdpData(h->iSock, req, n)) {
    FreeHandle(h);
    return nullptr;
  }
  // With a timeout of 0 or less the loop ends at once: the connect is sent, nothing is read, and
  // the result is null.
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + (timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    const int64_t left = deadline - NPC_F_SYS_GetTickCount64();
    if (left <= 0) break;
    // The wait is split into steps of at most NPC_D_VDC_CONNECT_STEP_MS, and the last step shrinks
    // to fit the time that is left.
    const int got = RecvOne(h, static_cast<int>(left < NPC_D_VDC_CONNECT_STEP_MS ? left : NPC_D_VDC_CONNECT_STEP_MS));
    // A read that timed out or failed just loops back and rechecks the deadline.
    if (got < 0) continue;
    const int verdict =
        NPC_F_MPI_MON_DNCW_CheckConnectAnswer(h->tRecvBuf.data(), got, h->dwRequNo, h->sDevId, &h->dwConnId, text1, text2);
    if (verdict == 1) return h;
    if (verdict < 0) break;  // the device refused: no point waiting out the ceiling
  }
  FreeHandle(h);
  return nullptr;
}

int NPC_F_MPI_MON_DNCW_SendData(NPC_H_MPI_MON_DNCW h, const uint8_t* data, int len) {
  // These checks match NPC_F_VDC_BuildRequest, so the vector is exactly the length the request
  // will take.
  if (!h || len < 0 || len > NPC_D_VDC_MAX_DATA_LEN || (!data && len > 0)) return 0;
  std::vector<uint8_t> d(static_cast<size_t>(NPC_D_VDC_DATA_HEAD_LEN + len));
  const int n = NPC_F_VDC_BuildRequest(d.data(), static_cast<int>(d.size()), NPC_D_VDC_SEND_DATA, h->dwRequNo,
                                       h->sDevId, h->dwConnId, data, len);
  return n > 0 && NPC_F_MPI_MON_DNCW_SendUdpData(h->iSock, d.data(), n);
}

// Returns 1 for a data datagram (its bytes in *buf) or for a disconnect (*disconnected set to 1).
// Returns 0 when the wait ends or when growing the buffer fails. *buf belongs to the caller: it is
// grown with malloc, and the old buffer is released with free.
int NPC_F_MPI_MON_DNCW_RecvData(NPC_H_MPI_MON_DNCW h, uint8_t** buf, int* cap, int* len, int* disconnected,
                                int waitMs) {
  if (!h || !buf || !cap || !len || !disconnected) return 0;
  *len = 0;
  *disconnected = 0;
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + (waitMs > 0 ? waitMs : 0);
  for (;;) {
    const int64_t left = deadline - NPC_F_SYS_GetTickCount64();
    // Once the deadline has passed, reads still run with a zero wait. With waitMs 0, datagrams
    // that are skipped are drained until none is queued, and then 0 is returned.
    const int got = RecvOne(h, static_cast<int>(left > 0 ? left : 0));
    if (got >= 0) {
      int off = 0, n = 0, disc = 0;
      const int verdict = NPC_F_MPI_MON_DNCW_CheckRecvData(h->tRecvBuf.data(), got, h->dwConnId, &off, &n, &disc);
      if (verdict == 2) {
        *disconnected = 1;
        return 1;
      }
      if (verdict == 1) {
        // *cap counts the terminating byte. For n = 100 and *cap = 100, a new 101-byte buffer
        // replaces the old one, and the old contents are not kept.
        if (!*buf || n >= *cap) {
          uint8_t* bigger = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + 1));
          if (!bigger) return 0;
          std::free(*buf);
          *buf = bigger;
          *cap = n + 1;
        }
        if (n > 0) std::memcpy(*buf, h->tRecvBuf.data() + off, static_cast<size_t>(n));
        (*buf)[n] = 0;
        *len = n;
        return 1;
      }
      continue;  // skipped: read on without waiting while datagrams are queued
    }
    if (left <= 0) return 0;
  }
}

void NPC_F_MPI_MON_DNCW_DisconnectDev(NPC_H_MPI_MON_DNCW h) {
  if (!h) return;
  // The disconnect gets a fresh request number. Whether its send fails is ignored, and the handle
  // is freed either way.
  h->dwRequNo = DrawRequNo();
  uint8_t d[NPC_D_VDC_DISCONNECT_LEN];
  const int n = NPC_F_VDC_BuildRequest(d, sizeof d, NPC_D_VDC_DISCONNECT, h->dwRequNo, h->sDevId, h->dwConnId, nullptr, 0);
  NPC_F_MPI_MON_DNCW_SendUdpData(h->iSock, d, n);
  FreeHandle(h);
}

// Returns 0 for a null handle.
uint32_t NPC_F_MPI_MON_DNCW_GetConnId(NPC_H_MPI_MON_DNCW h) { return h ? h->dwConnId : 0; }
