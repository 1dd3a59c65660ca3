// HZXM device management: the address change by broadcast on UDP 34569, and the DHCP and
// password changes over a virtual device connection after a login (see hzxm_packet.h). No module
// state: any thread may call; each call owns its socket or connection and closes it on every path.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/broadcast_addr.h"
#include "net/sys_socket.h"
#include "protocols/common/devmn.h"
#include "protocols/common/md5.h"
#include "protocols/hzxm/hzxm_cfg.h"
#include "protocols/hzxm/hzxm_cfg_node.h"
#include "protocols/hzxm/hzxm_packet.h"
#include "protocols/hzxm/hzxm_protocol.h"
#include "runtime/clock.h"
#include "runtime/log.h"

using namespace hzxm_cfg;

namespace {

// One receive buffer of this size holds any UDP datagram whole, so no answer is cut before
// ParserMsg or ReadRet sees it.
constexpr int kRecvBufSize = 65536;

// Writes "<fn> <step>" at log level 2; snprintf cuts a longer line at 199 characters, so a long
// step cannot overrun the buffer.
void Log(const char* fn, const char* step) {
  char line[200];
  snprintf(line, sizeof line, "%s %s", fn, step);
  NPC_F_LOG_SR_WriteLog(line, 2);
}

// "0x%8.8X" of the address with its bytes reversed (192.168.0.1 gives "0x0100A8C0").
std::string DeviceAddrText(uint32_t v) {
  // Each byte is shifted to its mirrored place and the masks keep only that byte, so 0xAABBCCDD
  // becomes 0xDDCCBBAA.
  const uint32_t r = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  // Eleven bytes hold exactly "0x", eight hex digits and the terminator.
  char t[11];
  snprintf(t, sizeof t, "0x%8.8X", r);
  return t;
}

// Appends "name" : "value" with the value escaped for JSON and a comma after it unless last is
// set; ModifyAddrText never sets last, because it writes its final member by hand.
void AddText(std::string* s, const char* name, const std::string& v, bool last = false) {
  *s += "\"";
  *s += name;
  *s += "\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(s, v.c_str());
  *s += last ? "\" " : "\", ";
}

// Always ends with a comma, so an integer member can never close an object; 64 bytes hold the
// short member names used here plus any int32 value.
void AddInt(std::string* s, const char* name, int32_t v) {
  char t[64];
  snprintf(t, sizeof t, "\"%s\" : %d, ", name, v);
  *s += t;
}

// One HZXM packet with a JSON text.
std::vector<uint8_t> Packet(uint16_t msg, uint32_t session, const std::string& text) {
  // The buffer is sized for the head plus the text; the resize to the builder's count shrinks it
  // to the real packet, and a count of 0 leaves it empty, which SendBroadcast and SendText both
  // refuse to send.
  std::vector<uint8_t> out(NPC_D_PVM_DP_HZXM_HEAD_LEN + text.size());
  const size_t n = NPC_F_PVM_DP_HZXM_PGT_CreateProDataPacket(msg, session, text.data(), text.size(), out.data(),
                                                             out.size(), 0);
  out.resize(n);
  return out;
}

// The bytes are overwritten before the vector is cleared, so a password in the packet does not
// stay in freed memory; an empty packet is just cleared.
void WipePacket(std::vector<uint8_t>* p) {
  if (!p->empty()) NPC_F_MPI_MON_DEVMN_Wipe(p->data(), p->size());
  p->clear();
}

// --- The broadcast port ------------------------------------------------------------------------

struct BroadcastSock {
  // -1 means no socket yet; the destructor closes a created socket on every return from
  // ModifyDevIpaddr.
  int iSock = -1;
  ~BroadcastSock() {
    if (iSock >= 0) NPC_F_SYS_SOCKET_Close(iSock);
  }
};

// Returns 1 only when every byte went out in one send to the broadcast address on the device port;
// an empty packet from a failed build returns 0 without a send.
int SendBroadcast(int sock, const std::vector<uint8_t>& pkt) {
  char addr[16];
  NPC_F_MPI_MON_SEARCH_GetBroadcastAddr(addr, sizeof addr);
  return !pkt.empty() &&
         NPC_F_SYS_SOCKET_SendTo_WaitSend(sock, addr, NPC_D_PVM_DP_HZXM_DEVMN_BROADCAST_PORT,
                                          reinterpret_cast<const char*>(pkt.data()), static_cast<int>(pkt.size()),
                                          NPC_D_PVM_DP_HZXM_DEVMN_WAIT_MS) == static_cast<int>(pkt.size());
}

// Reads datagrams until the deadline; take() decides each: 1 done, -1 failed, 0 read on.
int ReadUntil(int sock, int64_t deadline, const std::function<int(const uint8_t*, int, const char*)>& take) {
  // Allocated once per call and reused for every datagram of the wait.
  std::vector<uint8_t> buf(kRecvBufSize);
  for (;;) {
    // The time left is recomputed on each turn, so neither a slow peer nor a flood of foreign
    // datagrams stretches the wait past the deadline.
    const int64_t left = deadline - NPC_F_SYS_GetTickCount64();
    if (left <= 0) return 0;
    char peer[64] = "";
    unsigned short port = 0;
    // Each receive waits at most one step, or less near the deadline, so the loop checks the
    // deadline again at least once per step.
    const int n = NPC_F_SYS_SOCKET_RecvFrom_WaitRecv(
        sock, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), peer, sizeof peer, &port,
        static_cast<int>(left < NPC_D_MPI_MON_DEVMN_STEP_MS ? left : NPC_D_MPI_MON_DEVMN_STEP_MS));
    // A failed or timed-out receive reads on; only the deadline ends the loop.
    if (n < 0) continue;
    const int verdict = take(buf.data(), n, peer);
    // A verdict of -1 returns 0, the same as a timeout, so callers cannot tell a bad answer from
    // no answer by this value.
    if (verdict) return verdict > 0 ? 1 : 0;
  }
}

// --- The VDC session ---------------------------------------------------------------------------

struct Session {
  // Filled by VdcOpen; sText1 and sText2 are sent as the login's user name and password, and
  // sText1 again in the password change.
  NPC_S_MPI_MON_DEVMN_VDC_LINK tLink;
  // 0 until the login answer sets it from its head; every later packet on the session carries it.
  uint32_t dwSessionId = 0;
  // One extra byte keeps the text terminated even when the device sends a full-width session id.
  char sSessionId[NPC_D_PVM_DP_HZXM_SESSION_ID_LEN + 1] = {};
};

// Waits for a packet of message msg, answering the device's keep-alive requests meanwhile.
int WaitFor(Session* s, uint16_t msg, std::vector<uint8_t>* pkt, const char* fn) {
  // One deadline covers the whole wait, so answering keep-alives does not extend it.
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + NPC_D_PVM_DP_HZXM_DEVMN_WAIT_MS;
  while (NPC_F_MPI_MON_DEVMN_VdcReadPacket(&s->tLink, deadline, NPC_F_MPI_MON_DEVMN_HZXM_Frame, pkt, fn)) {
    NPC_S_PVM_DP_HZXM_PRO_HEAD h;
    // A packet whose head cannot be read is dropped and the wait goes on.
    if (!NPC_F_PVM_DP_HZXM_ReadHead(pkt->data(), pkt->size(), &h)) continue;
    if (h.usMessageId == NPC_D_PVM_DP_HZXM_MSG_C1_KEEPALIVE_REQ) {
      NPC_S_PVM_DP_HZXM_PARSED p{};
      if (NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(pkt->data(), pkt->size(), &p) == NPC_D_PVM_DP_HZXM_PARSE_OK) {
        // The answer uses the request head's session number and echoes the session id text from
        // its body.
        const std::vector<uint8_t> ans =
            Packet(NPC_D_PVM_DP_HZXM_MSG_C1_KEEPALIVE_RSP, h.dwSessionId,
                   NPC_F_PVM_DP_HZXM_PGT_KeepAliveAnswerText(NPC_D_PVM_DP_HZXM_RET_OK, p.tKeepAlive.sSessionId));
        NPC_F_MPI_MON_DEVMN_VdcSend(&s->tLink, ans.data(), ans.size());
      }
      continue;
    }
    // Packets of any other message are dropped while waiting.
    if (h.usMessageId == msg) return 1;
  }
  Log(fn, "no answer.");
  return 0;
}

// Sends one JSON request on the session; the packet is wiped after (it may carry a password).
int SendText(Session* s, uint16_t msg, std::string* text, const char* fn) {
  // The packet is built before the text is wiped; the text is wiped whatever happens next, and the
  // packet after the send.
  std::vector<uint8_t> pkt = Packet(msg, s->dwSessionId, *text);
  NPC_F_MPI_MON_DEVMN_WipeString(text);
  const int ok = !pkt.empty() && NPC_F_MPI_MON_DEVMN_VdcSend(&s->tLink, pkt.data(), pkt.size());
  WipePacket(&pkt);
  if (!ok) Log(fn, "NPC_F_MPI_MON_DNCW_SendData fail.");
  return ok;
}

}  // namespace

// Opens the VDC connection and logs in with the user name and password the device gave.
static int NPC_F_MPI_MON_DEVMN_HZXM_RequLoginDev(Session* s, const char* devId, const char* fn) {
  // A failed open returns 0 before any password is handled.
  if (!NPC_F_MPI_MON_DEVMN_VdcOpen(&s->tLink, devId, fn)) return 0;
  char shortPwd[9];
  // The short form goes into a 9-byte buffer that is wiped as soon as the login text holds it.
  NPC_F_PVM_DP_PwdShortForm(s->tLink.sText2, shortPwd);
  std::string text = NPC_F_PVM_DP_HZXM_PGT_LoginText(s->tLink.sText1, shortPwd);
  NPC_F_MPI_MON_DEVMN_Wipe(shortPwd, sizeof shortPwd);
  // SendText wipes the login text, so the password lives only in the packet until it is sent.
  if (!SendText(s, NPC_D_PVM_DP_HZXM_MSG_C1_LOGIN_REQ, &text, fn)) return 0;
  std::vector<uint8_t> pkt;
  if (!WaitFor(s, NPC_D_PVM_DP_HZXM_MSG_C1_LOGIN_RSP, &pkt, fn)) return 0;
  NPC_S_PVM_DP_HZXM_PARSED p{};
  // A login answer that does not parse, or whose Ret is not OK, fails the call and leaves the
  // session numbers unset.
  if (NPC_F_PVM_DP_HZXM_PPR_ParserSinglePacket(pkt.data(), pkt.size(), &p) != NPC_D_PVM_DP_HZXM_PARSE_OK ||
      p.tLogin.iRet != NPC_D_PVM_DP_HZXM_RET_OK) {
    Log(fn, "login fail.");
    return 0;
  }
  s->dwSessionId = p.tHead.dwSessionId;
  // The copy is followed by a forced terminator because the answer's field may fill every byte.
  std::memcpy(s->sSessionId, p.tLogin.sSessionId, sizeof s->sSessionId);
  s->sSessionId[sizeof s->sSessionId - 1] = '\0';
  return 1;
}

// Reads "NetWork.NetDHCP" (1042, answer 1043): 1 with the answer's JSON text in *text.
static int NPC_F_MPI_MON_DEVMN_HZXM_QueryConfigInfo(Session* s, std::string* text, const char* fn) {
  // The session id is escaped into the JSON string; the request asks only for the NetWork.NetDHCP
  // member.
  std::string req = "{ \"Name\" : \"NetWork.NetDHCP\", \"SessionID\" : \"";
  NPC_F_PVM_DP_HZXM_PGT_EscapeJson(&req, s->sSessionId);
  req += "\" }";
  if (!SendText(s, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET, &req, fn)) return 0;
  std::vector<uint8_t> pkt;
  if (!WaitFor(s, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP, &pkt, fn)) return 0;
  int ret = 0;
  // The answer must carry a Ret that equals OK; an answer without Ret counts as a failure.
  if (!NPC_F_MPI_MON_DEVMN_HZXM_ReadRet(pkt.data(), pkt.size(), NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_GET_RSP, &ret) ||
      ret != NPC_D_PVM_DP_HZXM_RET_OK) {
    Log(fn, "get config fail.");
    return 0;
  }
  // The text kept is every byte after the head, which DhcpChangeText then parses.
  text->assign(reinterpret_cast<const char*>(pkt.data()) + NPC_D_PVM_DP_HZXM_HEAD_LEN,
               pkt.size() - NPC_D_PVM_DP_HZXM_HEAD_LEN);
  return 1;
}

// Sends a request and takes its answer's "Ret": 1 when it is 100.
static int RequAndCheck(Session* s, uint16_t msg, uint16_t rsp, std::string* text, const char* fn) {
  if (!SendText(s, msg, text, fn)) return 0;
  std::vector<uint8_t> pkt;
  if (!WaitFor(s, rsp, &pkt, fn)) return 0;
  int ret = 0;
  if (!NPC_F_MPI_MON_DEVMN_HZXM_ReadRet(pkt.data(), pkt.size(), rsp, &ret) || ret != NPC_D_PVM_DP_HZXM_RET_OK) {
    char step[64];
    snprintf(step, sizeof step, "Response: Fail: %d", ret);
    Log(fn, step);
    return 0;
  }
  return 1;
}

// Sends the new configuration text and succeeds only on an OK Ret in the set answer.
static int NPC_F_MPI_MON_DEVMN_HZXM_RequSetConfig(Session* s, std::string* text, const char* fn) {
  return RequAndCheck(s, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET, NPC_D_PVM_DP_HZXM_MSG_C3_CONFIG_SET_RSP, text, fn);
}

static int NPC_F_MPI_MON_DEVMN_HZXM_RequModifyDevPwd(Session* s, const char* oldPassword, const char* newPassword,
                                                     const char* fn) {
  char oldShort[9], newShort[9];
  NPC_F_PVM_DP_PwdShortForm(oldPassword, oldShort);
  NPC_F_PVM_DP_PwdShortForm(newPassword, newShort);
  // The short forms are passed new first, then old, with the session id and the login user name.
  std::string text = NPC_F_PVM_DP_HZXM_PGT_ModifyPasswordText(newShort, oldShort, s->sSessionId, s->tLink.sText1);
  NPC_F_MPI_MON_DEVMN_Wipe(oldShort, sizeof oldShort);
  NPC_F_MPI_MON_DEVMN_Wipe(newShort, sizeof newShort);
  return RequAndCheck(s, NPC_D_PVM_DP_HZXM_MSG_C20_MODIFYPASSWORD_REQ, NPC_D_PVM_DP_HZXM_MSG_C20_MODIFYPASSWORD_RSP,
                      &text, fn);
}

// --- Readers and texts ---------------------------------------------------------------------------

int NPC_F_MPI_MON_DEVMN_HZXM_ParserMsg(const uint8_t* data, size_t len, const uint8_t mac[6],
                                       NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON* out) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD h;
  // Nulls, a short buffer and an unreadable head all give 0, meaning "not this device's answer".
  if (!data || !mac || !out || !NPC_F_PVM_DP_HZXM_ReadHead(data, len, &h)) return 0;
  // Only an address answer with the HZXM head flag is read; any other datagram on the port gives
  // 0.
  if (h.ucHeadFlag != NPC_D_PVM_DP_HZXM_HEAD_FLAG || h.usMessageId != NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_ANSWER) return 0;
  // The JSON text is what the head declares, within what came.
  const uint64_t avail = len - NPC_D_PVM_DP_HZXM_HEAD_LEN;
  // When the head declares 500 text bytes but only 300 came, 300 are parsed.
  const size_t textLen = static_cast<size_t>(h.dwDataLen < avail ? h.dwDataLen : avail);
  Doc doc(reinterpret_cast<const char*>(data) + NPC_D_PVM_DP_HZXM_HEAD_LEN, textLen);
  Node* c = key(doc.root(), "NetWork.NetCommon");
  if (!isType(c, NPC_D_JSON_TYPE_OBJECT)) return 0;
  const char* macText = getText(key(c, "MAC"));
  uint8_t m[6];
  // An answer without a MAC, with an unreadable one, or with another device's MAC gives 0, so
  // ReadUntil waits for the asked device.
  if (!macText || !macText[0] || !NPC_F_MPI_MON_DEVMN_MacTextToBytes(macText, m) || std::memcmp(m, mac, 6) != 0)
    return 0;
  // The record is filled locally, and *out is written only once every member has been read.
  NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON t;
  t.sMAC = macText;
  struct TextMember {
    const char* name;
    std::string* field;
  } texts[] = {{"DeviceID", &t.sDeviceID}, {"GateWay", &t.sGateWay},   {"HostIP", &t.sHostIP},
               {"HostName", &t.sHostName}, {"MonMode", &t.sMonMode},   {"Submask", &t.sSubmask},
               {"TransferPlan", &t.sTransferPlan}};
  for (const TextMember& m2 : texts) {
    const char* v = getText(key(c, m2.name));
    // From here on the answer is the asked device's, so a missing or mistyped member gives -1 and
    // ends the wait.
    if (!v) return -1;
    *m2.field = v;
  }
  struct IntMember {
    const char* name;
    int32_t* field;
  } ints[] = {{"HttpPort", &t.iHttpPort},     {"MaxBps", &t.iMaxBps},   {"SSLPort", &t.iSSLPort},
              {"TCPMaxConn", &t.iTCPMaxConn}, {"TCPPort", &t.iTCPPort}, {"UDPPort", &t.iUDPPort}};
  for (const IntMember& m2 : ints)
    if (!getInt(key(c, m2.name), m2.field)) return -1;
  Node* hs = key(c, "UseHSDownLoad");
  // Only a JSON boolean is accepted here; an integer in its place gives -1.
  if (!isType(hs, NPC_D_JSON_TYPE_BOOL)) return -1;
  t.bUseHSDownLoad = hs->bValue != 0;
  *out = t;
  return 1;
}

int NPC_F_MPI_MON_DEVMN_HZXM_ModifyAddrText(const NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON& c, const char* sHostIP,
                                            const char* sSubmask, const char* sGateWay, std::string* out) {
  if (!out) return 0;
  uint32_t host = 0, mask = 0, gw = 0;
  // All three addresses must parse before any text is built, so a bad address leaves *out
  // untouched.
  if (!NPC_F_MPI_MON_DEVMN_AddrTextToU32(sHostIP, &host) || !NPC_F_MPI_MON_DEVMN_AddrTextToU32(sSubmask, &mask) ||
      !NPC_F_MPI_MON_DEVMN_AddrTextToU32(sGateWay, &gw))
    return 0;
  // Every member but the three addresses is copied back unchanged from the device's own answer.
  std::string s = "{ ";
  AddText(&s, "DeviceID", c.sDeviceID);
  AddText(&s, "GateWay", DeviceAddrText(gw));
  AddText(&s, "HostIP", DeviceAddrText(host));
  AddText(&s, "HostName", c.sHostName);
  AddInt(&s, "HttpPort", c.iHttpPort);
  AddText(&s, "MAC", c.sMAC);
  AddInt(&s, "MaxBps", c.iMaxBps);
  AddText(&s, "MonMode", c.sMonMode);
  AddInt(&s, "SSLPort", c.iSSLPort);
  AddText(&s, "Submask", DeviceAddrText(mask));
  AddInt(&s, "TCPMaxConn", c.iTCPMaxConn);
  AddInt(&s, "TCPPort", c.iTCPPort);
  AddText(&s, "TransferPlan", c.sTransferPlan);
  AddInt(&s, "UDPPort", c.iUDPPort);
  // The last member is written by hand without a comma, which closes the object validly.
  s += "\"UseHSDownLoad\" : ";
  s += c.bUseHSDownLoad ? "true" : "false";
  s += " }";
  *out = s;
  return 1;
}

int NPC_F_MPI_MON_DEVMN_HZXM_ReadRet(const uint8_t* pkt, size_t len, uint16_t usMessageId, int* iRet) {
  NPC_S_PVM_DP_HZXM_PRO_HEAD h;
  // The head flag and the expected message id must both match, or nothing is read.
  if (!pkt || !NPC_F_PVM_DP_HZXM_ReadHead(pkt, len, &h) || h.ucHeadFlag != NPC_D_PVM_DP_HZXM_HEAD_FLAG ||
      h.usMessageId != usMessageId)
    return 0;
  const uint64_t avail = len - NPC_D_PVM_DP_HZXM_HEAD_LEN;
  const size_t textLen = static_cast<size_t>(h.dwDataLen < avail ? h.dwDataLen : avail);
  int has = 0, ret = 0;
  // The Ret must be present (has set) for a 1; the length is bounded by what arrived, as in
  // ParserMsg.
  if (NPC_F_PVM_DP_HZXM_PPR_ParserBody_Ret(reinterpret_cast<const char*>(pkt) + NPC_D_PVM_DP_HZXM_HEAD_LEN, textLen,
                                           true, &has, &ret) != NPC_D_PVM_DP_HZXM_PARSE_OK ||
      !has)
    return 0;
  // iRet may be null when only the presence of Ret matters.
  if (iRet) *iRet = ret;
  return 1;
}

int NPC_F_MPI_MON_DEVMN_HZXM_DhcpChangeText(const char* text, size_t len, const char* interfaceName, int enable,
                                            const char* sSessionId, std::string* out) {
  // -1 for bad input or an unreadable member, 0 when there is nothing to write, 1 with the write
  // text in *out.
  if (!out) return -1;
  out->clear();
  NPC_S_PVM_DP_HZXM_CFG_DHCP d{};
  // A list of more than four entries is refused whole: a shortened write would drop an
  // interface's setting.
  if (!NPC_F_PVM_DP_HZXM_CFG_Read_NetDhcp(text, len, &d)) return -1;
  // A null interface name matches only an entry whose name is empty.
  const char* name = interfaceName ? interfaceName : "";
  for (int i = 0; i < d.iNum; ++i) {
    // The compare is bounded by the field's width because the field may lack a terminator.
    if (std::strncmp(d.sInterface[i], name, sizeof d.sInterface[i]) != 0) continue;
    // Compared as truth values, so enable 5 matches an entry that is already on.
    if ((d.bEnable[i] != 0) == (enable != 0)) return 0;
    d.bEnable[i] = enable ? 1 : 0;
    *out = NPC_F_PVM_DP_HZXM_CFG_DhcpText(d, sSessionId);
    return 1;
  }
  return 0;
}

int NPC_F_MPI_MON_DEVMN_HZXM_Frame(const uint8_t* data, size_t len, size_t* n) {
  // Without a buffer or an out count, the link is told to wait for more.
  if (!data || !n) return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  uint32_t packetLen = 0;
  size_t skip = 0;
  // Maps the packet parser's outcome onto the link's framing codes: a whole packet, bytes to drop,
  // or wait.
  switch (NPC_F_PVM_DP_HZXM_PPR_ParserNextProPacket(data, len, &packetLen, &skip)) {
    case NPC_D_PVM_DP_HZXM_FRAME_PACKET:
      *n = packetLen;
      return NPC_D_MPI_MON_DEVMN_FRAME_PACKET;
    case NPC_D_PVM_DP_HZXM_FRAME_SKIP:
      *n = skip;
      return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
    case NPC_D_PVM_DP_HZXM_FRAME_TOO_LONG:
      *n = len;
      return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
    default:
      // Any other outcome drops the bytes the parser could skip, if any, before waiting for more.
      if (skip > 0) {
        *n = skip;
        return NPC_D_MPI_MON_DEVMN_FRAME_DROP;
      }
      return NPC_D_MPI_MON_DEVMN_FRAME_NEED_MORE;
  }
}

// --- The address change by broadcast ------------------------------------------------------------

// Broadcasts 1530 and takes the device's 1531: 1 with its settings and the sender's address.
static int NPC_F_MPI_MON_DEVMN_HZXM_RequDevAddr(int sock, const uint8_t mac[6],
                                                NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON* c, std::string* from,
                                                const char* fn) {
  // The query has an empty body and session 0; no login precedes it.
  if (!SendBroadcast(sock, Packet(NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_QUERY, 0, std::string()))) {
    Log(fn, "NPC_F_SYS_SOCKET_SendTo 1530 fail.");
    return 0;
  }
  const int got = ReadUntil(sock, NPC_F_SYS_GetTickCount64() + NPC_D_PVM_DP_HZXM_DEVMN_WAIT_MS,
                            [&](const uint8_t* d, int n, const char* peer) {
                              const int v = NPC_F_MPI_MON_DEVMN_HZXM_ParserMsg(d, static_cast<size_t>(n), mac, c);
                              // The sender's address is kept so that the modify step listens to
                              // this host only.
                              if (v > 0) *from = peer;
                              if (v < 0) Log(fn, "1531 member error.");
                              return v;
                            });
  if (!got && from->empty()) Log(fn, "no 1531 answer.");
  return got;
}

// Broadcasts 1532 and takes 1533 from the device's address only: 1 when its "Ret" is 100.
static int NPC_F_MPI_MON_DEVMN_HZXM_RequModifyAddr(int sock, const std::string& text, const std::string& from,
                                                   const char* fn) {
  // The modify request is broadcast too; only the answer from the address noted in the query step
  // counts.
  if (!SendBroadcast(sock, Packet(NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_MODIFY, 0, text))) {
    Log(fn, "NPC_F_SYS_SOCKET_SendTo 1532 fail.");
    return 0;
  }
  int ret = 0;
  const int got = ReadUntil(sock, NPC_F_SYS_GetTickCount64() + NPC_D_PVM_DP_HZXM_DEVMN_WAIT_MS,
                            [&](const uint8_t* d, int n, const char* peer) {
                              // Another host's answer does not decide this device's change.
                              if (from != peer) return 0;
                              // An unreadable answer from the device gives 0 and the wait goes on
                              // until the deadline.
                              return NPC_F_MPI_MON_DEVMN_HZXM_ReadRet(d, static_cast<size_t>(n),
                                                                      NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_MODIFY_RSP, &ret)
                                         ? 1
                                         : 0;
                            });
  if (!got) {
    Log(fn, "no 1533 answer.");
    return 0;
  }
  // A readable answer whose Ret is not OK refuses the change.
  if (ret != NPC_D_PVM_DP_HZXM_RET_OK) {
    char step[64];
    snprintf(step, sizeof step, "1533 Ret %d.", ret);
    Log(fn, step);
    return 0;
  }
  return 1;
}

int NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr(const char* /*devId*/, const char* mac, const char* /*extra*/,
                                             const char* address1, const char* address2, const char* address3,
                                             int /*value*/) {
  const char* fn = "NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevIpaddr";
  // Everything the caller gave is checked before a datagram leaves.
  uint8_t m[6];
  // A MAC of all zero bytes is refused.
  static const uint8_t kZero[6] = {};
  // v only receives the parsed values; they are parsed again when the text is built.
  uint32_t v = 0;
  if (!NPC_F_MPI_MON_DEVMN_MacTextToBytes(mac, m) || std::memcmp(m, kZero, 6) == 0 ||
      !NPC_F_MPI_MON_DEVMN_AddrTextToU32(address1, &v) || !NPC_F_MPI_MON_DEVMN_AddrTextToU32(address2, &v) ||
      !NPC_F_MPI_MON_DEVMN_AddrTextToU32(address3, &v)) {
    Log(fn, "param error.");
    return 0;
  }
  BroadcastSock s;
  s.iSock = NPC_F_SYS_SOCKET_Create(1);
  // The socket is non-blocking, allowed to broadcast and bound to the device port so the answers
  // sent there reach it.
  if (s.iSock < 0 || !NPC_F_SYS_SOCKET_SetBlockMode(s.iSock, 0) || !NPC_F_SYS_SOCKET_SetBroadcastParam(s.iSock, 1) ||
      !NPC_F_SYS_SOCKET_BindEx(s.iSock, nullptr, NPC_D_PVM_DP_HZXM_DEVMN_BROADCAST_PORT, 0)) {
    Log(fn, "NPC_F_SYS_SOCKET_BindEx fail.");
    return 0;
  }
  NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON c;
  std::string from;
  // Fills c with the device's current settings and from with its address; either missing fails the
  // call.
  if (!NPC_F_MPI_MON_DEVMN_HZXM_RequDevAddr(s.iSock, m, &c, &from, fn)) return 0;
  std::string text;
  if (!NPC_F_MPI_MON_DEVMN_HZXM_ModifyAddrText(c, address1, address2, address3, &text)) return 0;
  // The same socket sends the change and takes its answer.
  return NPC_F_MPI_MON_DEVMN_HZXM_RequModifyAddr(s.iSock, text, from, fn);
}

// --- DHCP and password over VDC -----------------------------------------------------------------

int NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp(const char* devId, const char* /*mac*/, const char* interfaceName,
                                           int enable) {
  const char* fn = "NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevDhcp";
  Session s;
  if (!NPC_F_MPI_MON_DEVMN_HZXM_RequLoginDev(&s, devId, fn)) return 0;
  std::string answer;
  // The change is a read, modify and write of the whole NetWork.NetDHCP member.
  if (!NPC_F_MPI_MON_DEVMN_HZXM_QueryConfigInfo(&s, &answer, fn)) return 0;
  std::string write;
  const int change =
      NPC_F_MPI_MON_DEVMN_HZXM_DhcpChangeText(answer.data(), answer.size(), interfaceName, enable, s.sSessionId, &write);
  if (change < 0) {
    Log(fn, "NetWork.NetDHCP error.");
    return 0;
  }
  if (change == 0) return 1;  // absent, or already as wanted: nothing to write
  // The write text carries the session id and is wiped by SendText once the packet is built.
  return NPC_F_MPI_MON_DEVMN_HZXM_RequSetConfig(&s, &write, fn);
}

int NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd(const char* devId, const char* /*mac*/, const char* /*extra*/,
                                          const char* oldPassword, const char* newPassword) {
  const char* fn = "NPC_F_MPI_MON_DEVMN_HZXM_ModifyDevPwd";
  Session s;
  if (!NPC_F_MPI_MON_DEVMN_HZXM_RequLoginDev(&s, devId, fn)) return 0;
  // The login must succeed first; the change uses the session's id and the login user name.
  return NPC_F_MPI_MON_DEVMN_HZXM_RequModifyDevPwd(&s, oldPassword, newPassword, fn);
}
