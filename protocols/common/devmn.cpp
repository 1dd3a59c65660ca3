// Device management shared by the protocols: the common LAN requests, the checked conversions of
// the callers' texts, wiping, and the VDC link (see devmn.h).
#include "protocols/common/devmn.h"

#include <cstdlib>
#include <cstring>

#include "net/lan_search.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

// Writes v least significant byte first whatever the host order: 0x0A000001 becomes the bytes 01
// 00 00 0A.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies text into a field of width bytes that keeps a NUL: 0 when it does not fit.
int PutField(uint8_t* p, int width, const char* text) {
  // A null text is written as an empty field. Nothing after the copied bytes is written, so the
  // NUL comes from the caller's zeroed body; each builder here clears its body before calling
  // this.
  const char* t = text ? text : "";
  const size_t n = strnlen(t, static_cast<size_t>(width));
  // One byte must stay free for the NUL: a 32-byte field takes at most 31 characters, and a
  // 32-character text returns 0 with nothing copied.
  if (n >= static_cast<size_t>(width)) return 0;
  std::memcpy(p, t, n);
  return 1;
}

// The common head of the three bodies: vendor id, device id (32) and MAC (6 at 36).
int PutHead(uint8_t* body, uint32_t vendorId, const char* devId, const char* mac) {
  // The device id must be given; a null or empty MAC still passes and leaves six zero bytes at 36.
  if (!devId) return 0;
  PutU32(body, vendorId);
  return PutField(body + 4, 32, devId) && NPC_F_MPI_MON_DEVMN_MacTextToBytes(mac, body + 36);
}

// Accepts either case; -1 marks any other character so the MAC parser can reject it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs one common request whose answer carries only its result; the body is zeroed after.
int RunTrans(int type, uint8_t* body, int len, int timeoutMs) {
  // Starts at -1 so an answer that never sets the result counts as a failure.
  int result = -1;
  const int got =
      NPC_F_MPI_MON_SEARCH_ExecuteTransRequest(type, body, len, nullptr, 0, nullptr, &result, timeoutMs);
  // Zeroed before the result is looked at, so the body is wiped on success and failure alike.
  NPC_F_MPI_MON_DEVMN_Wipe(body, static_cast<size_t>(len));
  return got && result == 0 ? 1 : 0;
}

}  // namespace

// --- Checked conversions ---------------------------------------------------------------------------

int NPC_F_MPI_MON_DEVMN_AddrTextToU32(const char* text, uint32_t* out) {
  if (!out) return 0;
  *out = 0;
  // Null or empty is the accepted no-address case: success with 0.
  if (!text || !text[0]) return 1;
  uint32_t v = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    // Each part after the first must be preceded by exactly one dot.
    if (part > 0 && *p++ != '.') return 0;
    int n = 0, x = 0;
    // At most three digits are read per part, so "1234.0.0.1" stops after "123" and fails at the
    // next dot check; leading zeros, as in "010", are read as decimal 10.
    while (n < 3 && *p >= '0' && *p <= '9') {
      x = x * 10 + (*p++ - '0');
      ++n;
    }
    // A part with no digit ("1..2.3") or above 255 rejects the whole text.
    if (n == 0 || x > 255) return 0;
    v = (v << 8) | static_cast<uint32_t>(x);
  }
  // Trailing characters, such as a fifth part or a space, reject the text; *out already holds 0
  // from the top.
  if (*p) return 0;
  *out = v;
  return 1;
}

int NPC_F_MPI_MON_DEVMN_MacTextToBytes(const char* text, uint8_t mac[6]) {
  if (!mac) return 0;
  // Parsed into a local copy so that a rejected text leaves the caller's mac unchanged.
  uint8_t m[6] = {};
  if (text && text[0]) {
    // Six pairs plus five separators make 17 characters; any other length fails before parsing.
    if (std::strlen(text) != 17) return 0;
    for (int i = 0; i < 6; ++i) {
      const int hi = HexValue(text[i * 3]), lo = HexValue(text[i * 3 + 1]);
      if (hi < 0 || lo < 0) return 0;
      // Each separator is checked on its own, so "-" and ":" may be mixed in one text.
      if (i < 5 && text[i * 3 + 2] != '-' && text[i * 3 + 2] != ':') return 0;
      m[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
  std::memcpy(mac, m, sizeof m);
  return 1;
}

void NPC_F_MPI_MON_DEVMN_Wipe(void* p, size_t n) {
  // The volatile stores keep the compiler from dropping the zeroing as dead writes; a null p wipes
  // nothing.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (p && n--) *v++ = 0;
}

void NPC_F_MPI_MON_DEVMN_WipeString(std::string* s) {
  if (!s) return;
  // Growing to the capacity reallocates nothing, so the whole buffer is what gets zeroed.
  s->resize(s->capacity());
  if (!s->empty()) NPC_F_MPI_MON_DEVMN_Wipe(&(*s)[0], s->size());
  s->clear();
}

// --- The common requests ---------------------------------------------------------------------------

int NPC_F_MPI_MON_DEVMN_Common_BuildIpaddr(uint8_t* body, int cap, uint32_t vendorId, const char* devId,
                                          const char* mac, const char* const addresses[4]) {
  // The cap must hold the whole fixed body; only that many bytes are zeroed and written.
  if (!body || cap < NPC_D_MPI_MON_DEVMN_IPADDR_BODY_LEN) return 0;
  std::memset(body, 0, NPC_D_MPI_MON_DEVMN_IPADDR_BODY_LEN);
  if (!PutHead(body, vendorId, devId, mac)) return 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = 0;
    // A null array gives four zero addresses; the first bad text returns 0 with the body partly
    // written.
    if (!NPC_F_MPI_MON_DEVMN_AddrTextToU32(addresses ? addresses[i] : nullptr, &v)) return 0;
    // Addresses sit at 44, 48, 52 and 56, after two zero bytes that follow the 42-byte head.
    PutU32(body + 44 + 4 * i, v);
  }
  return NPC_D_MPI_MON_DEVMN_IPADDR_BODY_LEN;
}

int NPC_F_MPI_MON_DEVMN_Common_BuildDhcp(uint8_t* body, int cap, uint32_t vendorId, const char* devId,
                                        const char* mac, const char* interfaceName, int enable) {
  if (!body || cap < NPC_D_MPI_MON_DEVMN_DHCP_BODY_LEN) return 0;
  std::memset(body, 0, NPC_D_MPI_MON_DEVMN_DHCP_BODY_LEN);
  // The interface name field runs from 42 to 73, so a name may have at most 31 characters.
  if (!PutHead(body, vendorId, devId, mac) || !PutField(body + 42, 32, interfaceName)) return 0;
  PutU32(body + 76, static_cast<uint32_t>(enable));
  return NPC_D_MPI_MON_DEVMN_DHCP_BODY_LEN;
}

int NPC_F_MPI_MON_DEVMN_Common_BuildPwd(uint8_t* body, int cap, uint32_t vendorId, const char* devId,
                                       const char* mac, const char* user, const char* password) {
  if (!body || cap < NPC_D_MPI_MON_DEVMN_PWD_BODY_LEN) return 0;
  std::memset(body, 0, NPC_D_MPI_MON_DEVMN_PWD_BODY_LEN);
  // A null password is rejected, whereas a null user is written as an empty name.
  if (!password || !PutHead(body, vendorId, devId, mac) || !PutField(body + 42, 64, user) ||
      !PutField(body + 106, 64, password)) {
    // Every failure zeroes the whole body, including any user name already copied, before
    // returning 0.
    NPC_F_MPI_MON_DEVMN_Wipe(body, NPC_D_MPI_MON_DEVMN_PWD_BODY_LEN);
    return 0;
  }
  return NPC_D_MPI_MON_DEVMN_PWD_BODY_LEN;
}

int NPC_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr(uint32_t vendorId, const char* devId, const char* mac,
                                              const char* address1, const char* address2, const char* address3,
                                              const char* address4) {
  uint8_t body[NPC_D_MPI_MON_DEVMN_IPADDR_BODY_LEN];
  const char* const a[4] = {address1, address2, address3, address4};
  const int n = NPC_F_MPI_MON_DEVMN_Common_BuildIpaddr(body, sizeof body, vendorId, devId, mac, a);
  if (!n) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DEVMN_Common_ModifyDevIpaddr param error.", 2);
    return 0;
  }
  // RunTrans wipes this stack body once the request returns.
  return RunTrans(NPC_D_MPI_MON_DEVMN_TRANS_MODIFY_IPADDR, body, n, NPC_D_MPI_MON_DEVMN_IPADDR_TIMEOUT_MS);
}

int NPC_F_MPI_MON_DEVMN_Common_ModifyDevDhcp(uint32_t vendorId, const char* devId, const char* mac,
                                            const char* interfaceName, int enable) {
  uint8_t body[NPC_D_MPI_MON_DEVMN_DHCP_BODY_LEN];
  const int n = NPC_F_MPI_MON_DEVMN_Common_BuildDhcp(body, sizeof body, vendorId, devId, mac, interfaceName, enable);
  if (!n) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DEVMN_Common_ModifyDevDhcp param error.", 2);
    return 0;
  }
  return RunTrans(NPC_D_MPI_MON_DEVMN_TRANS_MODIFY_DHCP, body, n, NPC_D_MPI_MON_DEVMN_DHCP_TIMEOUT_MS);
}

int NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd(uint32_t vendorId, const char* devId, const char* mac, const char* user,
                                           const char* password) {
  uint8_t body[NPC_D_MPI_MON_DEVMN_PWD_BODY_LEN];
  const int n = NPC_F_MPI_MON_DEVMN_Common_BuildPwd(body, sizeof body, vendorId, devId, mac, user, password);
  if (!n) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_DEVMN_Common_ModifyDevPwd param error.", 2);
    return 0;
  }
  return RunTrans(NPC_D_MPI_MON_DEVMN_TRANS_MODIFY_PWD, body, n, NPC_D_MPI_MON_DEVMN_PWD_TIMEOUT_MS);
}

// --- The VDC link ----------------------------------------------------------------------------------

int NPC_F_MPI_MON_DEVMN_CutPacket(std::vector<uint8_t>* stream, const NPC_F_MPI_MON_DEVMN_FRAMER& framer,
                                  std::vector<uint8_t>* packet, const char* fn) {
  if (!stream || !framer || !packet) return 0;
  while (!stream->empty()) {
    size_t n = 0;
    const int verdict = framer(stream->data(), stream->size(), &n);
    // A packet verdict whose n is 0 or beyond the buffered bytes is not cut; it falls to the next
    // check and is treated like need-more.
    if (verdict == NPC_D_MPI_MON_DEVMN_FRAME_PACKET && n > 0 && n <= stream->size()) {
      packet->assign(stream->begin(), stream->begin() + static_cast<std::ptrdiff_t>(n));
      stream->erase(stream->begin(), stream->begin() + static_cast<std::ptrdiff_t>(n));
      return 1;
    }
    if (verdict != NPC_D_MPI_MON_DEVMN_FRAME_DROP) return 0;  // a packet has begun: wait for the rest
    // A drop whose n is 0 or past the end discards the whole buffer, so each drop removes at least
    // one byte.
    if (n == 0 || n > stream->size()) n = stream->size();
    char line[160];
    snprintf(line, sizeof line, "%s drop %zu bytes.", fn ? fn : "NPC_F_MPI_MON_DEVMN", n);
    NPC_F_LOG_SR_WriteLog(line, 2);
    // After a drop the loop frames again: with 10 bytes buffered and a drop of 3, the framer next
    // sees the remaining 7.
    stream->erase(stream->begin(), stream->begin() + static_cast<std::ptrdiff_t>(n));
  }
  return 0;
}

// Closing here releases the connection and wipes the texts and buffers when the link goes out of
// scope.
NPC_S_MPI_MON_DEVMN_VDC_LINK::~NPC_S_MPI_MON_DEVMN_VDC_LINK() { NPC_F_MPI_MON_DEVMN_VdcClose(this); }

int NPC_F_MPI_MON_DEVMN_VdcOpen(NPC_S_MPI_MON_DEVMN_VDC_LINK* link, const char* devId, const char* fn) {
  // A link that is already open is refused rather than reconnected.
  if (!link || link->hConn) return 0;
  link->hConn =
      NPC_F_MPI_MON_DNCW_ConnectDevEx(devId, link->sText1, link->sText2, NPC_D_VDC_DEVMN_CONNECT_TIMEOUT_MS);
  if (!link->hConn) {
    std::string line = std::string(fn ? fn : "NPC_F_MPI_MON_DEVMN") + " NPC_F_MPI_MON_DNCW_ConnectDev fail.";
    NPC_F_LOG_SR_WriteLog(line.c_str(), 2);
    return 0;
  }
  // Clears the state of an earlier connection so its leftover bytes and disconnect flag do not
  // carry into this one.
  link->bClosed = false;
  link->tStream.clear();
  return 1;
}

int NPC_F_MPI_MON_DEVMN_VdcSend(NPC_S_MPI_MON_DEVMN_VDC_LINK* link, const uint8_t* data, size_t len) {
  if (!link || !link->hConn || (!data && len)) return 0;
  size_t off = 0;
  // A do-while, so a zero length still makes one send of no bytes.
  do {
    // With a length of two and a half maximum datagrams, three sends go out: two full ones and a
    // half one.
    const size_t n = len - off < static_cast<size_t>(NPC_D_VDC_MAX_DATA_LEN) ? len - off : NPC_D_VDC_MAX_DATA_LEN;
    // A failed send returns 0 even though earlier pieces may already have gone out.
    if (!NPC_F_MPI_MON_DNCW_SendData(link->hConn, data + off, static_cast<int>(n))) return 0;
    off += n;
  } while (off < len);
  return 1;
}

int NPC_F_MPI_MON_DEVMN_VdcReadPacket(NPC_S_MPI_MON_DEVMN_VDC_LINK* link, int64_t deadlineTick64,
                                      const NPC_F_MPI_MON_DEVMN_FRAMER& framer, std::vector<uint8_t>* packet,
                                      const char* fn) {
  if (!link || !link->hConn || !framer || !packet) return 0;
  for (;;) {
    // Cut what the buffer holds first: one datagram may carry several packets.
    if (NPC_F_MPI_MON_DEVMN_CutPacket(&link->tStream, framer, packet, fn)) return 1;
    // A disconnect ends the read only once no whole packet is left in the buffer.
    if (link->bClosed) return 0;
    const int64_t left = deadlineTick64 - NPC_F_SYS_GetTickCount64();
    if (left <= 0) return 0;
    int len = 0, disconnected = 0;
    // Waits at most one step, less near the deadline: with 250 ms left it waits 100, 100, then 50.
    const int waitMs = static_cast<int>(left < NPC_D_MPI_MON_DEVMN_STEP_MS ? left : NPC_D_MPI_MON_DEVMN_STEP_MS);
    // The receive buffer and its capacity are passed by address so the call may replace them; a
    // failed receive just loops back to the deadline check.
    if (!NPC_F_MPI_MON_DNCW_RecvData(link->hConn, &link->pRecv, &link->iRecvCap, &len, &disconnected, waitMs))
      continue;
    if (disconnected) {
      link->bClosed = true;
      continue;  // frames what came before the disconnect, then ends
    }
    // Appends to what is buffered, so a packet split across datagrams is framed once its last
    // bytes arrive.
    link->tStream.insert(link->tStream.end(), link->pRecv, link->pRecv + len);
  }
}

void NPC_F_MPI_MON_DEVMN_VdcClose(NPC_S_MPI_MON_DEVMN_VDC_LINK* link) {
  if (!link) return;
  // hConn is reset just after, so a second close, or the destructor after an explicit close,
  // disconnects nothing.
  if (link->hConn) NPC_F_MPI_MON_DNCW_DisconnectDev(link->hConn);
  link->hConn = nullptr;
  NPC_F_MPI_MON_DEVMN_Wipe(link->sText1, sizeof link->sText1);
  NPC_F_MPI_MON_DEVMN_Wipe(link->sText2, sizeof link->sText2);
  if (!link->tStream.empty()) NPC_F_MPI_MON_DEVMN_Wipe(link->tStream.data(), link->tStream.size());
  link->tStream.clear();
  // Wiped over its whole capacity, not just the last receive, then freed with std::free.
  if (link->pRecv) NPC_F_MPI_MON_DEVMN_Wipe(link->pRecv, static_cast<size_t>(link->iRecvCap));
  std::free(link->pRecv);
  link->pRecv = nullptr;
  link->iRecvCap = 0;
}
