// The UST server link: the login state machine, the requests and answers on the reliable UDP
// connection, the plain datagrams (UST check, address activation) and the notices to the caller.
//
// Every answer is read only after its length is checked against the fields it carries; short
// or inconsistent answers are logged and dropped, and texts are cut at the end of their fields.
#include "conn/ust_link.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bus/pvm_msg.h"
#include "conn/nxtp_wire_pr.h"
#include "net/packet_ed.h"
#include "net/rb_udp.h"
#include "net/service_packet.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"

namespace {

// Every datagram on the main port starts with this head. DoMainUdpData tests its magic at byte 2
// and its flags at byte 20 before anything else, and a plain datagram's service frame begins right
// behind it.
constexpr int kUdpHeadLen = NPC_D_RB_UDP_HEAD_LEN;  // 28
// The net head plus the packet head. A frame's body starts this far in, and a stream or datagram
// frame whose size is below this is refused.
constexpr int kSvcHeadLen = NPC_D_SMP_COM_HEAD_LEN;  // 40
// Floor for the smoothed path delay. Init starts iPathDelayMs here, and onActiveAnswer never lets
// it fall below.
constexpr int kMinPathDelayMs = 50;

using namespace nxtp_wire;

// True only for dotted IPv4 text that inet_pton accepts. A host name or null gives false, so the
// net check's server address is used instead of the configured host.
bool isIpText(const char* s) {
  in_addr a{};
  return s && inet_pton(AF_INET, s, &a) == 1;
}

// Every state change stamps the tick, because each timeout in the timer is measured from
// qwStateTick. Setting iState alone would leave the old stamp, and a step timeout could fire at
// once.
void setState(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, int state) {
  link->iState = state;
  link->qwStateTick = env->qwNowTick;
}

// Link transaction ids count up in 31 bits and skip 0. After 0x7FFFFFFF the mask gives 0, which
// becomes 1.
uint32_t nextTrans(NPC_S_NXTP_UST_LINK* link) {
  link->dwTransSeq = (link->dwTransSeq + 1) & 0x7FFFFFFF;
  if (link->dwTransSeq == 0) link->dwTransSeq = 1;
  return link->dwTransSeq;
}

// Sends a whole service packet on the reliable UDP connection.
int sendOnLink(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const std::vector<uint8_t>& pkt) {
  // Nothing goes out before a connection exists or without a send hook. The 0 tells the caller the
  // packet did not go.
  if (link->dwAuthRbUdpConnId == 0 || !env->pfnRbSend) return 0;
  // When the module reports its waiting bytes, a packet that would push that backlog past the cap
  // is refused whole. This keeps a stalled server from making the link buffer without bound.
  if (env->pfnRbWaiting &&
      env->pfnRbWaiting(env->pUser, link->dwAuthRbUdpConnId) + static_cast<int64_t>(pkt.size()) >
          NPC_D_NXTP_UST_MAX_SEND_BACKLOG) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_SendMsgToAuthSrv send buffer full.", 2);
    return 0;
  }
  // The send hook's own result is returned as it stands.
  return env->pfnRbSend(env->pUser, link->dwAuthRbUdpConnId, pkt.data(), static_cast<int>(pkt.size()));
}

// A response to a server request: the request's head with the packet type 1, the same function
// id and the whole transaction key (transaction id and sequence number), the result filled in and
// its own body. A server matches its answers by that key.
int sendResponse(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const NPC_S_SMP_COM_PACKET_HEAD& requ,
                 int32_t result, const void* body, int bodyLen) {
  NPC_S_SMP_COM_PACKET_HEAD h = requ;
  h.usPacketType = NPC_D_SMP_COM_PACKET_TYPE_RESP;
  h.iResult = result;
  std::vector<uint8_t> pkt;
  // A packet that cannot be built is not sent, and the call gives 0. Encryption follows the
  // current settings.
  if (!buildPacketFromHead(&pkt, h, body, static_cast<uint32_t>(bodyLen), env->tSettings.iEncryptType)) return 0;
  return sendOnLink(link, env, pkt);
}

// A transaction id for a plain request: random and never 0, so that an answer naming it can
// only come from a host that saw the request.
uint32_t drawPlainTrans() {
  uint32_t id;
  do {
    // The top bit is masked off as for link ids. A draw of 0 is repeated, because takePending
    // treats 0 as a free slot that never matches.
    id = NPC_F_SYS_RANDOM_Next32() & 0x7FFFFFFF;
  } while (id == 0);
  return id;
}

// Notes a plain request's id among the pending ones; the oldest gives way when all are taken.
template <size_t N>
void addPending(uint32_t (&ids)[N], uint32_t id) {
  // Every id moves one place back and the last one falls out, then the new id goes first. With N
  // slots, answers to the N most recent requests stay acceptable.
  for (size_t i = N - 1; i > 0; --i) ids[i] = ids[i - 1];
  ids[0] = id;
}

// Whether id is pending; a match is removed, so one request takes one answer.
template <size_t N>
bool takePending(uint32_t (&ids)[N], uint32_t id) {
  // 0 marks a free or already used slot, so an answer naming 0 is never taken.
  if (id == 0) return false;
  for (size_t i = 0; i < N; ++i) {
    if (ids[i] != id) continue;
    // Clearing the slot makes a repeated answer with the same id fail the second time.
    ids[i] = 0;
    return true;
  }
  return false;
}

// Whether a plain answer comes from the UST server in use: its address and port exactly.
bool fromUstServer(const NPC_S_NXTP_UST_LINK* link, const char* peerIp, unsigned short peerPort) {
  // Both texts are parsed and compared as binary IPv4 addresses. A null or unparsable peer text
  // never matches, and neither does a link port of 0.
  in_addr a{};
  in_addr b{};
  return peerIp && peerPort == link->usUstPort && link->usUstPort != 0 && inet_pton(AF_INET, peerIp, &a) == 1 &&
         inet_pton(AF_INET, link->sUstIpaddr, &b) == 1 && a.s_addr == b.s_addr;
}

// A check or activation answer that fails the sender or transaction test: dropped, counted,
// and logged the first time only, so a flood cannot fill the log.
void dropAnswer(NPC_S_NXTP_UST_LINK* link, const char* what) {
  // The post-increment tests the count before this drop, so only the very first drop is logged.
  // Later ones only raise qwDroppedAnswers, which Disconnect leaves as it is and Init clears.
  if (link->qwDroppedAnswers++ == 0) NPC_F_LOG_SR_WriteLogF("UST %s Answer Not From Server, Dropped.", what);
}

// A plain datagram goes outside the reliable connection, to any address. It is built with the
// current encryption and transport version, and 0 comes back when the build fails or no datagram
// hook is set.
int sendPlain(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* ip, unsigned short port,
              uint32_t funcId, uint16_t packetType, uint32_t transId, const void* body, int bodyLen) {
  std::vector<uint8_t> d;
  if (!NPC_F_NXTP_UST_BuildPlainDatagram(&d, funcId, packetType, transId, 0, body, bodyLen,
                                         env->tSettings.iEncryptType, env->tSettings.iTransVersion,
                                         &link->usPacketIdSeq, env->qwNowTick))
    return 0;
  return env->pfnSendDatagram ? env->pfnSendDatagram(env->pUser, ip, port, d.data(), static_cast<int>(d.size())) : 0;
}

void sendUstCheck(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  // The body carries only the client id, cut to 32 bytes; the rest stays zero.
  uint8_t body[NPC_D_NXTP_UST_CHECK_BODY_LEN] = {};
  putText(body, 32, link->sClientId);
  const uint32_t trans = drawPlainTrans();
  // The id is recorded before the send, so an answer can never arrive ahead of its entry. The send
  // result is not tested here: in CHECK_UST the timer resends after CHECK_RESEND_MS.
  addPending(link->dwCheckTransIds, trans);
  sendPlain(link, env, link->sUstIpaddr, link->usUstPort, CINP_CLIENT_CHECK_UST, NPC_D_SMP_COM_PACKET_TYPE_REQU, trans,
            body, sizeof body);
  // The timer's resend interval counts from this tick.
  link->qwLastCheckSendTick = env->qwNowTick;
}

// The registration body from the identity given and what the link knows.
void sendRegistrationAs(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* userId,
                        const char* userText, int32_t userKind) {
  // Fixed layout: user id at 0 and user text at 32. NAT type and detail sit at 160 and 164, the
  // public address at 168 and its port at 184. Up to four 16-byte local addresses run from 188 to
  // 251, their count at 252, the local UDP port at 256 and the user kind at 264. Fields not set
  // stay zero.
  uint8_t body[NPC_D_NXTP_UST_REG_BODY_LEN] = {};
  putText(body + 0, 32, userId);
  putText(body + 32, 128, userText);
  put32(body + 160, static_cast<uint32_t>(link->iNatType));
  put32(body + 164, static_cast<uint32_t>(link->iNatDetail));
  putText(body + 168, 16, link->sPublicIpaddr);
  put16(body + 184, link->usPublicPort);
  // At most four local addresses fit between 188 and 252. The count written at 252 is iLocalIpNum
  // as it stands.
  for (int i = 0; i < link->iLocalIpNum && i < 4; ++i) putText(body + 188 + 16 * i, 16, link->sLocalIpaddr[i]);
  put32(body + 252, static_cast<uint32_t>(link->iLocalIpNum));
  put16(body + 256, link->usLocalUdpPort);
  put32(body + 264, static_cast<uint32_t>(userKind));
  // Sent as a link request with the next link transaction id. Without a connection,
  // ToAuthSrvSendRequMsg drops it and gives 0.
  NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(link, env, CINP_CLIENT_REG_SERVER, nextTrans(link), body, sizeof body);
}

// Registration with the current identity; taking it clears the identity-changed flag.
void sendRegistration(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  // Each buffer is one byte longer than its 32- or 128-byte field, so the hook's texts stay
  // terminated. Without a hook they stay empty.
  char userId[33] = {};
  char userText[129] = {};
  int32_t userKind = 0;
  if (env->pfnTakeIdentity) env->pfnTakeIdentity(env->pUser, userId, userText, &userKind);
  sendRegistrationAs(link, env, userId, userText, userKind);
}

// Sends two requests back to back: the auth-server query with the current identity, then the
// storage query with a zeroed fixed-size body. Each request takes its own link transaction id.
void sendServerQueries(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  uint8_t auth[NPC_D_NXTP_UST_QUERY_AUTH_BODY_LEN] = {};
  char userId[33] = {};
  char userText[129] = {};
  int32_t userKind = 0;
  if (env->pfnTakeIdentity) env->pfnTakeIdentity(env->pUser, userId, userText, &userKind);
  putText(auth, 32, userId);
  putText(auth + 32, 128, userText);
  NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(link, env, CINP_QUERY_AUTH_SRV_ADDR, nextTrans(link), auth, sizeof auth);
  uint8_t storage[NPC_D_NXTP_UST_STORAGE_BODY_LEN] = {};
  NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(link, env, CINP_QUERY_STORAGE_SRV_ADDR, nextTrans(link), storage,
                                     sizeof storage);
}

void sendActivation(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  // Layout: 0 at 0, the UST address at 4 and its port at 20, and the low 32 bits of the current
  // tick at 24.
  uint8_t body[NPC_D_NXTP_UST_ACTIVE_BODY_LEN] = {};
  put32(body, 0);
  putText(body + 4, 16, link->sUstIpaddr);
  put16(body + 20, link->usUstPort);
  put32(body + 24, static_cast<uint32_t>(env->qwNowTick));
  const uint32_t trans = drawPlainTrans();
  // A failed activation send resets the whole link, unlike the UST check, whose send result is not
  // tested.
  if (!sendPlain(link, env, link->sUstIpaddr, link->usUstPort, USTP_NATC_NET_ACTIVE_MSG_EX,
                 NPC_D_SMP_COM_PACKET_TYPE_REQU, trans, body, sizeof body)) {
    NPC_F_LOG_SR_WriteLog("UST Send Net Active Msg Fail.", 2);
    NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
    return;
  }
  // Only an activation that went out becomes pending. bActivePending lets the first matching
  // answer serve as a path delay sample.
  addPending(link->dwActiveTransIds, trans);
  link->qwLastActiveSendTick = env->qwNowTick;
  link->bActivePending = 1;
}

// A failed or timed-out network check, or a failed UST check, stops the check server, so the
// next attempt checks afresh instead of reading the same failure again.
void stopCheck(const NPC_S_NXTP_UST_ENV* env) {
  if (env->pfnCheckStop) env->pfnCheckStop(env->pUser);
}

void sendUp(const NPC_S_NXTP_UST_ENV* env, std::vector<uint8_t>& msg) {
  // An empty message, as a failed build leaves it, is never passed up.
  if (env->pfnSendUp && !msg.empty()) env->pfnSendUp(env->pUser, msg.data(), static_cast<int>(msg.size()));
}

void sendConnSrvInfo(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  NPC_S_PVM_ORDER_BODY_CONN_SRV_INFO_NOTIFY info{};
  // The address and id texts are copied as their first 15 or 31 bytes into a zero-initialised
  // record. The NAT type and detail go as the two bus values.
  memcpy(info.sP2pSrvIpaddr, link->sUstIpaddr, 15);
  info.usP2pSrvPort = link->usUstPort;
  info.usAuthSrvPort = link->usAuthPort;
  memcpy(info.sAuthSrvIpaddr, link->sAuthIpaddr, 15);
  memcpy(info.sClientIdent, link->sClientId, 31);
  info.iBusValue1 = link->iNatType;
  info.iBusValue2 = link->iNatDetail;
  std::vector<uint8_t> msg;
  if (NPC_F_PVM_MSG_BuildConnSrvInfoNotify(&msg, info)) sendUp(env, msg);
}

// --- Answers on the link -------------------------------------------------------------------------

void onRegAnswer(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const NPC_S_SMP_COM_PACKET_HEAD& h,
                 const uint8_t* body) {
  // A registration answer counts in REGISTERING and in LOGGED_IN, where a changed identity
  // registers again. In any other state it is stale and ignored.
  if (link->iState != NPC_D_NXTP_UST_STATE_REGISTERING && link->iState != NPC_D_NXTP_UST_STATE_LOGGED_IN) {
    NPC_F_LOG_SR_WriteLog("Client Reg Response Msg State Error.", 2);
    return;
  }
  // A refused repeat registration leaves a logged-in link up. Only a refused first registration
  // resets it.
  if (h.iResult != 0) {
    if (link->iState == NPC_D_NXTP_UST_STATE_REGISTERING) {
      NPC_F_LOG_SR_WriteLog("Login UST Srv Fail.", 2);
      NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
    }
    return;
  }
  // A short body is only logged and the state stays. While registering, the step timeout later
  // resets the link.
  if (h.dwBodyLen < NPC_D_NXTP_UST_REG_BODY_LEN) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_CLIENT_REG_SERVER body too short.", 2);
    return;
  }
  // The client id is the one the server assigns, cut to 32 bytes.
  takeText(link->sClientId, sizeof link->sClientId, body + 328, 32);
  // The server's peer-to-peer test time, never below 2. For example, an answer of 0 or 1 gives 2.
  link->iP2pTestTime = std::max<int>(2, get16(body + 326));
  if (link->iState == NPC_D_NXTP_UST_STATE_LOGGED_IN) return;  // a repeated registration: values updated
  NPC_F_LOG_SR_ShowInfo("Client Reg to Server Success.");
  sendServerQueries(link, env);
  // The two query answers come next. Only the auth address answer moves the state on.
  setState(link, env, NPC_D_NXTP_UST_STATE_QUERY_ADDR);
}

void onAuthAnswer(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const NPC_S_SMP_COM_PACKET_HEAD& h,
                  const uint8_t* body) {
  // This answer counts only while QUERY_ADDR. A refusal resets the link, because login cannot
  // finish without the address.
  if (link->iState != NPC_D_NXTP_UST_STATE_QUERY_ADDR) {
    NPC_F_LOG_SR_WriteLog("Query AUTH Srv Addr Response Msg State Error.", 2);
    return;
  }
  if (h.iResult != 0) {
    NPC_F_LOG_SR_WriteLog("Query AUTH Srv Addr Fail.", 2);
    NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
    return;
  }
  // The address sits at 160 and the port at 176, so 178 bytes are the least that can be read.
  if (h.dwBodyLen < 178) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_AUTH_SRV_ADDR body too short.", 2);
    return;
  }
  takeText(link->sAuthIpaddr, sizeof link->sAuthIpaddr, body + 160, 16);
  link->usAuthPort = get16(body + 176);
  // bAuthKnown keeps a later all-auth answer from overwriting this address.
  link->bAuthKnown = 1;
  // Logged in: from the next tick the timer runs identity checks, heartbeats and activation, and
  // the caller is told the servers below.
  setState(link, env, NPC_D_NXTP_UST_STATE_LOGGED_IN);
  NPC_F_LOG_SR_ShowInfoF("Login UST Srv Success, Client Id %s.", link->sClientId);
  sendConnSrvInfo(link, env);
}

void onAllAuthAnswer(NPC_S_NXTP_UST_LINK* link, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  // A failed answer is ignored without a log, and the answer is taken in any state.
  if (h.iResult != 0) return;
  if (h.dwBodyLen < 22) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_ALL_AUTH_SRV_ADDR body too short.", 2);
    return;
  }
  // The flag at 16 chooses the form. In the list form a count at 152 is followed by 16-byte
  // entries from 156; the text form needs 152 bytes.
  const uint32_t listFlag = get32(body + 16);
  if (listFlag) {
    if (h.dwBodyLen < 156) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_ALL_AUTH_SRV_ADDR list too short.", 2);
      return;
    }
    const uint32_t count = get32(body + 152);
    // The count is multiplied in 64 bits so a huge count cannot wrap, and 156 was checked first,
    // so the subtraction cannot underflow. For example, a count of 3 needs 156 + 48 = 204 bytes.
    if (static_cast<uint64_t>(count) * 16 > h.dwBodyLen - 156) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_ALL_AUTH_SRV_ADDR count error.", 2);
      return;
    }
  } else if (h.dwBodyLen < 152) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_ALL_AUTH_SRV_ADDR text too short.", 2);
    return;
  }
  // Only when the auth query has not set an address. In either form the address at 0 and the port
  // at 20 are taken.
  if (!link->bAuthKnown) {
    takeText(link->sAuthIpaddr, sizeof link->sAuthIpaddr, body, 16);
    link->usAuthPort = get16(body + 20);
  }
}

void onStorageAnswer(NPC_S_NXTP_UST_LINK* link, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  if (h.iResult != 0) return;
  if (h.dwBodyLen < 4) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_STORAGE_SRV_ADDR body too short.", 2);
    return;
  }
  // A 16-bit count at 0, then 20-byte entries from 4: a 16-byte address and 4 bytes copied
  // unchanged.
  const uint32_t count = get16(body);
  // The product is computed in 64 bits. For example, a count of 2 needs 4 + 40 = 44 bytes.
  if (4 + 20 * static_cast<uint64_t>(count) > h.dwBodyLen) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoRbUdpMsg_CINP_QUERY_STORAGE_SRV_ADDR count error.", 2);
    return;
  }
  // More entries than the link keeps are accepted, but only the first
  // NPC_D_NXTP_UST_STORAGE_MAX_NUM are stored, and the stored count says so.
  const uint32_t kept = std::min<uint32_t>(count, NPC_D_NXTP_UST_STORAGE_MAX_NUM);
  // The table is rebuilt whole, so no entry from an earlier answer survives a shorter one.
  memset(link->ucStorage, 0, sizeof link->ucStorage);
  put16(link->ucStorage, static_cast<uint16_t>(kept));
  for (uint32_t i = 0; i < kept; ++i) {
    uint8_t* e = link->ucStorage + 4 + 20 * i;
    const uint8_t* s = body + 4 + 20 * i;
    char ip[17];
    // Each address is read as text and written back as text instead of copied raw. The 4 bytes
    // after it go unchanged.
    takeText(ip, sizeof ip, s, 16);
    putText(e, 16, ip);
    memcpy(e + 16, s + 16, 4);
  }
  link->bStorageKnown = 1;
}

// A device state answer: exactly 48 + 36 x count bytes, count 1 to 10000; it goes up as the
// answer of order 257 with the request's transaction id.
void onDevStateAnswer(const NPC_S_NXTP_UST_ENV* env, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  // The count at 0 can only be read from 8 bytes on.
  if (h.dwBodyLen < 8) {
    NPC_F_LOG_SR_WriteLog("Recv Server Query Dev State Response Msg, Data Packet Error.", 2);
    return;
  }
  const uint32_t count = get32(body);
  if (count == 0) {
    NPC_F_LOG_SR_WriteLog("Recv Server Query Dev State Response Msg, Dev Num is 0.", 2);
    return;
  }
  if (count > static_cast<uint32_t>(NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM)) {
    NPC_F_LOG_SR_WriteLog("Recv Server Query Dev State Response Msg, Dev Num is Too Big.", 2);
    return;
  }
  // An exact length: any missing or trailing bytes reject the answer. For example, 2 devices need
  // exactly 8 + 72 = 80 bytes.
  if (h.dwBodyLen != 8 + 36 * count) {
    NPC_F_LOG_SR_WriteLog("Recv Server Query Dev State Response Msg, Data Packet Error.", 2);
    return;
  }
  std::vector<uint8_t> msg;
  // The order head carries the server's transaction id and result, so the caller can match the
  // answer to the order it sent through SendServerOrder.
  const NPC_S_PVM_ORDER_MSG_HEAD oh = NPC_F_PVM_MSG_OrderHead(ORDER_SRV_QUERY_DEV_STATE, NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE,
                                                              h.dwTransId, 0, h.iResult);
  if (NPC_F_PVM_MSG_BuildOrderMsg(&msg, oh, body, h.dwBodyLen)) sendUp(env, msg);
}

void onTransDataAnswer(const NPC_S_NXTP_UST_ENV* env, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  std::vector<uint8_t> msg;
  // The whole body goes up as received, under an order answer head with the server's transaction
  // id and result.
  const NPC_S_PVM_ORDER_MSG_HEAD oh = NPC_F_PVM_MSG_OrderHead(ORDER_SRV_TRANS_DATA_TO_DEV,
                                                              NPC_D_PVM_ORDER_MSG_TYPE_RESPONSE, h.dwTransId, 0, h.iResult);
  if (NPC_F_PVM_MSG_BuildOrderMsg(&msg, oh, body, h.dwBodyLen)) sendUp(env, msg);
}

// Requests from the server.
void onServerRequest(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const NPC_S_SMP_COM_PACKET_HEAD& h,
                     const uint8_t* body) {
  switch (h.dwFuncId) {
    case GCOM_HEARTBEAT:
    case STCP_ACTIVE_MSG:
      // Echoed as received: the same head (result included) and body, only the type set to 1.
      sendResponse(link, env, h, h.iResult, body, static_cast<int>(h.dwBodyLen));
      return;
    case CINP_REQU_UP_LOG_INFO: {
      // The result is 1 unless the body carries an address and port and the upload hook accepts
      // them. Either way the server gets a response.
      int32_t result = 1;
      // A 16-byte address at 0 and a 16-bit port at 16 need 18 bytes.
      if (h.dwBodyLen >= 18) {
        char ip[17];
        takeText(ip, sizeof ip, body, 16);
        if (env->pfnStartLogUpload && env->pfnStartLogUpload(env->pUser, ip, get16(body + 16))) result = 0;
      }
      sendResponse(link, env, h, result, nullptr, 0);
      return;
    }
    case CINP_REQU_STOP_UP_LOG_INFO:
      if (env->pfnStopLogUpload) env->pfnStopLogUpload(env->pUser);
      sendResponse(link, env, h, 0, nullptr, 0);
      return;
    // Alarm pushes are only logged and get no response.
    case CINP_PUSH_ALARM_INFO:
      NPC_F_LOG_SR_ShowInfo("Recv Server Push Alarm Info.");
      return;
    case CINP_PUSH_DEV_STATE: {
      // The device id at 0, read up to 31 characters, and the state at 32 need 36 bytes.
      if (h.dwBodyLen < 36) {
        NPC_F_LOG_SR_WriteLog("Recv Server Push Dev State Msg, Data Packet Error.", 2);
        return;
      }
      char devId[32];
      takeText(devId, sizeof devId, body, 31);
      std::vector<uint8_t> msg;
      if (NPC_F_PVM_MSG_BuildDevStateNotify(&msg, devId, static_cast<int32_t>(get32(body + 32)))) sendUp(env, msg);
      return;
    }
    // Requests not listed get no response.
    default:
      return;
  }
}

// The CINP function ids this link handles. doSinglePacket refuses any other id of that group
// before dispatch.
bool isKnownCinp(uint32_t id) {
  switch (id) {
    case CINP_CLIENT_REG_SERVER:
    case CINP_QUERY_DEV_STATE:
    case CINP_QUERY_AUTH_SRV_ADDR:
    case CINP_CLIENT_CHECK_UST:
    case CINP_QUERY_ALL_AUTH_SRV_ADDR:
    case CINP_QUERY_STORAGE_SRV_ADDR:
    case CINP_REQU_UP_LOG_INFO:
    case CINP_REQU_STOP_UP_LOG_INFO:
    case CINP_PUSH_ALARM_INFO:
    case CINP_PUSH_DEV_STATE:
      return true;
    default:
      return false;
  }
}

// One whole, opened packet of the stream (work thread).
void doSinglePacket(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const uint8_t* pkt, uint32_t size) {
  NPC_S_SMP_COM_PACKET_HEAD h;
  // The packet head follows the net head. A head that cannot be read drops the packet.
  if (!NPC_F_SMP_COM_ReadPacketHead(pkt + NPC_D_SMP_COM_NET_HEAD_LEN, size - NPC_D_SMP_COM_NET_HEAD_LEN, &h)) return;
  // Ids above this bound are refused outright, before any group test.
  if (h.dwFuncId > 0x14FFFF) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoSinglePacketData dwFuncId error.", 2);
    return;
  }
  const uint32_t group = NPC_F_SMP_COM_FuncIdGroup(h.dwFuncId);
  if (group == NPC_D_SMP_COM_FUNCGROUP_CINP && !isKnownCinp(h.dwFuncId)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoSinglePacketData NPC_D_SMP_COM_FUNCGROUP_CINP dwFuncId error.", 2);
    return;
  }
  // The body follows the whole service head.
  const uint8_t* body = pkt + kSvcHeadLen;
  if (group == NPC_D_SMP_COM_FUNCGROUP_STCP && h.dwFuncId != STCP_ACTIVE_MSG) {
    // The peer-to-peer set-up answers belong to the device connections.
    if (env->pfnOtherLinkPacket) env->pfnOtherLinkPacket(env->pUser, &h, body);
    return;
  }
  // Requests are split from answers first. A GCOM_HEARTBEAT request is echoed back, while a
  // GCOM_HEARTBEAT answer only marks the heartbeat time below.
  if (h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_REQU) {
    onServerRequest(link, env, h, body);
    return;
  }
  switch (h.dwFuncId) {
    case CINP_CLIENT_REG_SERVER:
      onRegAnswer(link, env, h, body);
      return;
    case CINP_QUERY_AUTH_SRV_ADDR:
      onAuthAnswer(link, env, h, body);
      return;
    case CINP_QUERY_ALL_AUTH_SRV_ADDR:
      onAllAuthAnswer(link, h, body);
      return;
    case CINP_QUERY_STORAGE_SRV_ADDR:
      onStorageAnswer(link, h, body);
      return;
    case CINP_QUERY_DEV_STATE:
      onDevStateAnswer(env, h, body);
      return;
    case DINP_TRANS_DATA:
      onTransDataAnswer(env, h, body);
      return;
    case GCOM_HEARTBEAT:
      // Any heartbeat answer refreshes the timeout clock. The timer counts from it only once a
      // first answer has arrived.
      link->qwLastHeartbeatAnswerTick = env->qwNowTick;
      return;
    default:
      return;
  }
}

// --- Plain datagrams -------------------------------------------------------------------------------

void onUstCheckAnswer(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* peerIp,
                      unsigned short peerPort, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  // Only the server checked may answer, and only a check that went out: anyone else could
  // otherwise set the public address that every peer-to-peer set-up carries.
  if (!fromUstServer(link, peerIp, peerPort) || !takePending(link->dwCheckTransIds, h.dwTransId)) {
    dropAnswer(link, "Check");
    return;
  }
  // A valid answer after the state moved on, such as after a timeout into NET_CHECK, uses up its
  // pending id but changes nothing.
  if (link->iState != NPC_D_NXTP_UST_STATE_CHECK_UST) {
    NPC_F_LOG_SR_WriteLog("UST Server Check Response Msg: State Change.", 2);
    return;
  }
  if (h.iResult != 0) {
    NPC_F_LOG_SR_WriteLog("UST Server Check Fail, Recheck Net.", 2);
    stopCheck(env);
    setState(link, env, NPC_D_NXTP_UST_STATE_NET_CHECK);
    return;
  }
  // The public address at 32 and its port at 48 need 50 bytes.
  if (h.dwBodyLen < 50) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_DoNotRbUdpMsg_CINP_CLIENT_CHECK_UST body too short.", 2);
    return;
  }
  takeText(link->sPublicIpaddr, sizeof link->sPublicIpaddr, body + 32, 16);
  link->usPublicPort = get16(body + 48);
  // The observed public address is stored before connecting, so the registration body carries it.
  NPC_F_NXTP_MC_LA_StartLoginUstServerFlow(link, env);
}

// An address activation answer: only from the UST server and for an activation still pending.
// Forged answers would otherwise move the public address and keep a silent server's link alive.
void onActiveAnswer(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* peerIp,
                    unsigned short peerPort, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  // The length test comes first, so a short answer is dropped without using a pending id or
  // counting as a forged answer.
  if (h.dwBodyLen < 54) return;
  if (!fromUstServer(link, peerIp, peerPort) || !takePending(link->dwActiveTransIds, h.dwTransId)) {
    dropAnswer(link, "Net Active");
    return;
  }
  // The observed port at 36 and address at 38 are taken even when the result at 0 is nonzero.
  link->usPublicPort = get16(body + 36);
  takeText(link->sPublicIpaddr, sizeof link->sPublicIpaddr, body + 38, 16);
  // Only a zero result counts as a live answer for the activation timeout and the delay sample.
  if (get32(body) != 0) return;
  const int64_t elapsed = env->qwNowTick - link->qwLastActiveSendTick;
  link->qwLastActiveAnswerTick = env->qwNowTick;
  if (link->bActivePending) {
    // The sample is half the round trip: 25 for a round trip of 50 ms or less, capped at 2^30. The
    // new delay is the sample plus half the old one, never below 50. For example, an old 50 and a
    // round trip of 200 give 100 + 25 = 125.
    const int sample = elapsed <= 50 ? 25 : static_cast<int>(std::min<int64_t>(elapsed / 2, 1 << 30));
    link->iPathDelayMs = std::max(kMinPathDelayMs, sample + link->iPathDelayMs / 2);
    // Only the first answer after each send is sampled.
    link->bActivePending = 0;
  }
}

// A plain activation request from anyone: the sender's observed address and port go into the
// body and the packet goes back to the sender alone, never larger than it came, as the response
// to it: the request's whole transaction key (transaction id and sequence number) and result.
void onActiveRequest(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* peerIp,
                     unsigned short peerPort, const NPC_S_SMP_COM_PACKET_HEAD& h, const uint8_t* body) {
  // Anything shorter than the activation body is ignored. The reply has exactly that length, so it
  // is never larger than the request, even one that carried more.
  if (h.dwBodyLen < NPC_D_NXTP_UST_ACTIVE_BODY_LEN) return;
  std::vector<uint8_t> echo(body, body + NPC_D_NXTP_UST_ACTIVE_BODY_LEN);
  // The observed port goes at 36 and the address at 38, the offsets onActiveAnswer reads.
  put16(echo.data() + 36, peerPort);
  putText(echo.data() + 38, 16, peerIp);
  std::vector<uint8_t> d;
  // Sent unencrypted, with the request's transaction id, result and sequence number.
  if (!NPC_F_NXTP_UST_BuildPlainDatagram(&d, USTP_NATC_NET_ACTIVE_MSG_EX, NPC_D_SMP_COM_PACKET_TYPE_RESP, h.dwTransId,
                                         h.iResult, echo.data(), static_cast<int>(echo.size()), NPC_D_ED_ENC_TYPE_NONE,
                                         env->tSettings.iTransVersion, &link->usPacketIdSeq, env->qwNowTick, h.dwSeqNo))
    return;
  if (env->pfnSendDatagram) env->pfnSendDatagram(env->pUser, peerIp, peerPort, d.data(), static_cast<int>(d.size()));
}

}  // namespace

// --- Building --------------------------------------------------------------------------------------

bool NPC_F_NXTP_UST_BuildPlainDatagram(std::vector<uint8_t>* out, uint32_t funcId, uint16_t packetType,
                                       uint32_t transId, int32_t result, const void* body, int bodyLen, int encType,
                                       int transVersion, uint16_t* packetIdSeq, int64_t nowTick, uint32_t seqNo) {
  std::vector<uint8_t> pkt;
  if (!buildPacket(&pkt, funcId, packetType, transId, result, body, static_cast<uint32_t>(bodyLen), encType, seqNo))
    return false;
  // The whole datagram length must fit the 16-bit length field at 26.
  if (pkt.size() + kUdpHeadLen > 0xFFFF) return false;
  out->assign(kUdpHeadLen, 0);
  uint16_t pid = NPC_D_RB_UDP_PACKET_ID_PLAIN;
  // Transport version 2 numbers each plain datagram by stepping the shared counter by 3, wrapping
  // at 16 bits. Otherwise the fixed plain id is used.
  if (transVersion == 2 && packetIdSeq) {
    *packetIdSeq = static_cast<uint16_t>(*packetIdSeq + 3);
    pid = *packetIdSeq;
  }
  uint8_t* p = out->data();
  // Id at 0, magic at 2, tick at 4, wall time at 8 and total length at 26. Bytes 12 to 25 stay
  // zero, so the RUT flag at 20 is clear and DoMainUdpData treats the datagram as plain.
  put16(p, pid);
  put16(p + 2, NPC_D_RB_UDP_MAGIC);
  put32(p + 4, static_cast<uint32_t>(nowTick));
  put32(p + 8, static_cast<uint32_t>(NPC_F_SYS_GetWallTime()));
  put16(p + 26, static_cast<uint16_t>(kUdpHeadLen + pkt.size()));
  out->insert(out->end(), pkt.begin(), pkt.end());
  return true;
}

// Collapses a connection state into three values: 3 and 5 give 1, 7 gives 2, and every other state
// gives 0.
int NPC_F_NXTP_UST_MapConnState(int s) {
  switch (s) {
    case 3:
    case 5:
      return 1;
    case 7:
      return 2;
    default:
      return 0;
  }
}

// --- Life --------------------------------------------------------------------------------------------

void NPC_F_NXTP_UST_Init(NPC_S_NXTP_UST_LINK* link, const char* host, unsigned short hostPort, const char* ustIpaddr,
                         unsigned short ustPort, int skipUstCheck, unsigned short localUdpPort, int32_t natType,
                         int32_t natDetail, int64_t nowTick) {
  link->sHost[0] = '\0';
  if (host) {
    // The host is cut to its field and always terminated.
    strncpy(link->sHost, host, sizeof link->sHost - 1);
    link->sHost[sizeof link->sHost - 1] = '\0';
  }
  link->usHostPort = hostPort;
  link->bSkipUstCheck = skipUstCheck;
  memset(link->sUstIpaddr, 0, sizeof link->sUstIpaddr);
  // The memset just before it keeps the UST address terminated, since strncpy copies at most one
  // byte less than the field.
  if (ustIpaddr) strncpy(link->sUstIpaddr, ustIpaddr, sizeof link->sUstIpaddr - 1);
  // "1.1.1.1" switches the link off; so does having no server at all (no UST address and no
  // configured host), where every attempt could only fail.
  link->bOff = strcmp(link->sUstIpaddr, "1.1.1.1") == 0 || (link->sUstIpaddr[0] == '\0' && link->sHost[0] == '\0');
  link->usUstPort = ustPort;
  memset(link->sClientId, 0, sizeof link->sClientId);
  memset(link->sPublicIpaddr, 0, sizeof link->sPublicIpaddr);
  link->usPublicPort = 0;
  link->iNatType = natType;
  link->iNatDetail = natDetail;
  link->bNatKnown = 0;
  memset(link->sLocalIpaddr, 0, sizeof link->sLocalIpaddr);
  link->iLocalIpNum = 0;
  link->usLocalUdpPort = localUdpPort;
  // This default stands until a registration answer brings the server's value.
  link->iP2pTestTime = 6;
  memset(link->sAuthIpaddr, 0, sizeof link->sAuthIpaddr);
  link->usAuthPort = 0;
  link->bAuthKnown = 0;
  memset(link->ucStorage, 0, sizeof link->ucStorage);
  link->bStorageKnown = 0;
  link->iState = NPC_D_NXTP_UST_STATE_IDLE;
  link->qwStateTick = nowTick;
  link->dwAuthRbUdpConnId = 0;
  // The first attempt goes at once.
  link->qwLastAttemptTick = nowTick - NPC_D_NXTP_UST_RETRY_MS;
  link->qwLastCheckSendTick = 0;
  // Back-dated in the same way, so the first no-network notice is logged at once.
  link->qwLastNoNetLogTick = nowTick - NPC_D_NXTP_UST_NO_NET_LOG_MS;
  link->qwLastNatQueryTick = 0;
  link->qwLastHeartbeatSendTick = 0;
  link->qwLastHeartbeatAnswerTick = 0;
  link->qwLastActiveSendTick = 0;
  link->qwLastActiveAnswerTick = 0;
  link->bActivePending = 0;
  link->iPathDelayMs = kMinPathDelayMs;
  // nextTrans makes the first link id 1.
  link->dwTransSeq = 0;
  link->usPacketIdSeq = 0;
  memset(link->dwCheckTransIds, 0, sizeof link->dwCheckTransIds);
  memset(link->dwActiveTransIds, 0, sizeof link->dwActiveTransIds);
  link->tRecvBuf.clear();
  link->dwRecvStart = 0;
  link->qwResets = 0;
  link->qwDroppedAnswers = 0;
}

// Every failure path ends here. It closes the connection only if one exists, but always drops
// relayed devices, clears the stream buffer and activation state, and starts the retry wait from
// now.
void NPC_F_NXTP_MC_LA_AuthSrvDisconnect(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  if (link->dwAuthRbUdpConnId != 0) {
    NPC_F_LOG_SR_ShowInfo("Disconnect UST Srv.......");
    if (env->pfnRbClose) env->pfnRbClose(env->pUser, link->dwAuthRbUdpConnId);
    link->dwAuthRbUdpConnId = 0;
  }
  NPC_F_LOG_SR_ShowInfo("Disconnect UST Srv， Disconnect Dev.");
  if (env->pfnDropRelayedDevs) env->pfnDropRelayedDevs(env->pUser);
  link->tRecvBuf.clear();
  link->dwRecvStart = 0;
  // The auth address must be learned again at the next login.
  link->bAuthKnown = 0;
  link->qwLastHeartbeatAnswerTick = 0;
  link->qwLastActiveAnswerTick = 0;
  link->bActivePending = 0;
  // Pending activation ids are cleared so answers from the old session are dropped. Check ids are
  // cleared when the next UST check starts.
  memset(link->dwActiveTransIds, 0, sizeof link->dwActiveTransIds);
  link->qwLastAttemptTick = env->qwNowTick;
  ++link->qwResets;
  // Back to IDLE. The NAT type, public address and client id are kept for the next registration.
  setState(link, env, NPC_D_NXTP_UST_STATE_IDLE);
}

void NPC_F_NXTP_MC_LA_StartLoginUstServerFlow(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  NPC_F_LOG_SR_ShowInfo("Start to Connect UST Srv.");
  // An earlier connection is closed first, so the link never holds two.
  if (link->dwAuthRbUdpConnId != 0) {
    if (env->pfnRbClose) env->pfnRbClose(env->pUser, link->dwAuthRbUdpConnId);
    link->dwAuthRbUdpConnId = 0;
  }
  link->tRecvBuf.clear();
  link->dwRecvStart = 0;
  NPC_F_LOG_SR_ShowInfoF("ust server IP：%s:%d.", link->sUstIpaddr, link->usUstPort);
  uint32_t connId = 0;
  // Set before the connect call because DoConnectResult ignores results in any other state. The
  // step timeout also counts from here.
  setState(link, env, NPC_D_NXTP_UST_STATE_CONNECTING);
  // A connection id of 0 counts as failure, since 0 means no connection everywhere in the link.
  if (!env->pfnRbConnect || !env->pfnRbConnect(env->pUser, link->sUstIpaddr, link->usUstPort, &connId) || connId == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_LA_StartLoginUstServerFlow NPC_F_RB_UDP_SetupLogicConnect fail.", 2);
    NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
    return;
  }
  link->dwAuthRbUdpConnId = connId;
}

int NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, uint32_t funcId,
                                       uint32_t transId, const void* body, int bodyLen) {
  if (link->dwAuthRbUdpConnId == 0) return 0;
  std::vector<uint8_t> pkt;
  // Link requests always go with result 0.
  if (!buildPacket(&pkt, funcId, NPC_D_SMP_COM_PACKET_TYPE_REQU, transId, 0, body, static_cast<uint32_t>(bodyLen),
                   env->tSettings.iEncryptType))
    return 0;
  return sendOnLink(link, env, pkt);
}

int NPC_F_NXTP_UST_SendServerOrder(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const uint8_t* msg,
                                   int len) {
  NPC_S_PVM_ORDER_MSG_VIEW v;
  if (!NPC_F_PVM_MSG_ReadOrderMsg(msg, len, &v)) return 0;
  // The order is parsed first and sent only while logged in; otherwise the call gives 0.
  if (link->iState != NPC_D_NXTP_UST_STATE_LOGGED_IN) return 0;
  // Device state queries go as CINP_QUERY_DEV_STATE and every other order as DINP_TRANS_DATA. The
  // caller's transaction id is kept, so the answer can be matched to the order.
  const uint32_t funcId = v.tHead.iMsgId == ORDER_SRV_QUERY_DEV_STATE ? static_cast<uint32_t>(CINP_QUERY_DEV_STATE)
                                                                       : static_cast<uint32_t>(DINP_TRANS_DATA);
  return NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(link, env, funcId, v.tHead.dwTransId, v.pBody, v.tHead.iBodyLen);
}

// --- Events ------------------------------------------------------------------------------------------

void NPC_F_NXTP_UST_DoConnectResult(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, uint32_t result) {
  // Results for a connection the link no longer waits on are ignored.
  if (link->iState != NPC_D_NXTP_UST_STATE_CONNECTING) return;
  if (result == 0) {
    NPC_F_LOG_SR_ShowInfo("Connect UST Srv Success.");
    // The next timer tick sends the registration.
    setState(link, env, NPC_D_NXTP_UST_STATE_CONNECTED);
    return;
  }
  NPC_F_LOG_SR_WriteLogF("Connect UST Srv Fail, Failure Code: %u.", result);
  // The module has dropped the connection; the close lets the engine free its record.
  if (env->pfnRbClose) env->pfnRbClose(env->pUser, link->dwAuthRbUdpConnId);
  link->dwAuthRbUdpConnId = 0;
  NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
}

void NPC_F_NXTP_UST_DoDisconnect(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  NPC_F_LOG_SR_WriteLog("UST Srv Reliable UDP Conn Recv Disconn Msg.", 2);
  // The module's connection is closed before the reset, which then finds no connection id and
  // closes nothing twice.
  if (env->pfnRbClose && link->dwAuthRbUdpConnId != 0) env->pfnRbClose(env->pUser, link->dwAuthRbUdpConnId);
  link->dwAuthRbUdpConnId = 0;
  NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
}

// Whole packets are cut from the stream by their size. Bytes that do not start a frame are
// dropped one at a time; a size below 40 or of 20 MiB and more drops the link.
void NPC_F_NXTP_MC_RbUdp_DoRecvData(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const uint8_t* data,
                                    int len) {
  // Data with no connection is ignored. connId is remembered because handling a packet may reset
  // the link, and the loop condition then stops.
  if (!data || len <= 0 || link->dwAuthRbUdpConnId == 0) return;
  const uint32_t connId = link->dwAuthRbUdpConnId;
  link->tRecvBuf.insert(link->tRecvBuf.end(), data, data + len);
  std::vector<uint8_t>& b = link->tRecvBuf;
  while (link->dwAuthRbUdpConnId == connId) {
    // dwRecvStart marks the consumed prefix. Bytes are erased in bulk after the loop, not per
    // packet.
    const size_t have = b.size() - link->dwRecvStart;
    if (have < 4) break;
    const uint8_t* p = b.data() + link->dwRecvStart;
    // Without the flag at the read position, one byte is skipped and the search goes on, so stray
    // bytes are discarded until a frame start.
    if (get32(p) != NPC_D_SMP_COM_NET_HEAD_FLAG) {
      ++link->dwRecvStart;
      continue;
    }
    if (have < NPC_D_SMP_COM_NET_HEAD_LEN) break;
    const uint32_t size = get32(p + 4);
    if (size >= NPC_D_NXTP_UST_MAX_STREAM_PACKET) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoRecvData iPacketDataLen >= 1024*1024*20.", 2);
      NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
      return;
    }
    if (size < static_cast<uint32_t>(kSvcHeadLen)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoRecvData iPacketDataLen error.", 2);
      NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
      return;
    }
    // A partial packet waits for more data.
    if (have < size) break;
    // A copy: handling may reset the link and clear the buffer.
    std::vector<uint8_t> pkt(p, p + size);
    // The position moves on before handling, so a packet that fails to decrypt or open is skipped,
    // not retried.
    link->dwRecvStart += size;
    unsigned char* plain = nullptr;
    int plainLen = 0;
    int type = 0;
    // A nonzero byte at 14 marks an encrypted packet. The decoder's buffer is copied, then freed.
    if (pkt[14] != 0) {
      if (!NPC_F_ED_DecNetPacket(pkt.data(), static_cast<int>(pkt.size()), &plain, &plainLen, &type) || !plain) {
        NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoRecvData NPC_F_ED_DecNetPacket fail.", 2);
        continue;
      }
      pkt.assign(plain, plain + plainLen);
      free(plain);
    }
    if (NPC_F_SMP_COM_OpenPacket(pkt.data(), static_cast<uint32_t>(pkt.size())) != NPC_D_SMP_COM_FRAME_OK) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NXTP_MC_RbUdp_DoRecvData packet body error.", 2);
      continue;
    }
    doSinglePacket(link, env, pkt.data(), static_cast<uint32_t>(pkt.size()));
  }
  // When everything is consumed the buffer is emptied. Otherwise the consumed prefix is erased
  // only past 64 KiB, so small leftovers do not move the buffer on every call.
  if (link->dwRecvStart > 0 && link->dwRecvStart == b.size()) {
    b.clear();
    link->dwRecvStart = 0;
  } else if (link->dwRecvStart > 65536) {
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(link->dwRecvStart));
    link->dwRecvStart = 0;
  }
}

void NPC_F_NXTP_UST_DoPlainDatagram(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, const char* peerIp,
                                    unsigned short peerPort, const uint8_t* data, int len) {
  // Without a server the main port answers nobody.
  if (link->bOff || !data || len < kUdpHeadLen + kSvcHeadLen) return;
  std::vector<uint8_t> pkt(data, data + len);
  // Byte 14 of the service head marks encryption, as on the stream. The whole datagram goes to the
  // UDP decoder, which gives back a new buffer.
  if (pkt[kUdpHeadLen + 14] != 0) {
    unsigned char* plain = nullptr;
    int plainLen = 0;
    int type = 0;
    if (!NPC_F_ED_DecUdpNetPacket(pkt.data(), len, &plain, &plainLen, &type) || !plain) return;
    pkt.assign(plain, plain + plainLen);
    free(plain);
  }
  uint8_t* sp = pkt.data() + kUdpHeadLen;
  const uint32_t spLen = static_cast<uint32_t>(pkt.size() - kUdpHeadLen);
  // A datagram whose service frame does not start with the net head flag is dropped.
  if (get32(sp) != NPC_D_SMP_COM_NET_HEAD_FLAG) return;
  // The frame's own size may not run past the datagram; the body must lie inside both.
  const uint32_t size = std::min<uint32_t>(get32(sp + 4), spLen);
  if (size < static_cast<uint32_t>(kSvcHeadLen)) return;
  if (NPC_F_SMP_COM_OpenPacket(sp, size) != NPC_D_SMP_COM_FRAME_OK) return;
  NPC_S_SMP_COM_PACKET_HEAD h;
  if (!NPC_F_SMP_COM_ReadPacketHead(sp + NPC_D_SMP_COM_NET_HEAD_LEN, size - NPC_D_SMP_COM_NET_HEAD_LEN, &h)) return;
  const uint8_t* body = sp + kSvcHeadLen;
  // Check answers, activation answers and activation requests are handled here. Everything else,
  // check requests included, goes to the other-packet hook with the service frame only.
  if (h.dwFuncId == CINP_CLIENT_CHECK_UST && h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_RESP) {
    onUstCheckAnswer(link, env, peerIp, peerPort, h, body);
  } else if (h.dwFuncId == USTP_NATC_NET_ACTIVE_MSG_EX) {
    if (h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_RESP)
      onActiveAnswer(link, env, peerIp, peerPort, h, body);
    else
      onActiveRequest(link, env, peerIp, peerPort, h, body);
  } else if (env->pfnOtherPlainPacket) {
    env->pfnOtherPlainPacket(env->pUser, peerIp, peerPort, sp, static_cast<int>(size));
  }
}

void NPC_F_NXTP_UST_DoMainUdpData(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, NPC_H_RB_UDP mod,
                                  uint32_t portId, const char* peerIp, unsigned short peerPort, const uint8_t* data,
                                  int len) {
  // Datagrams without the magic at 2 are dropped.
  if (!data || len < kUdpHeadLen || get16(data + 2) != NPC_D_RB_UDP_MAGIC) return;
  // With the RUT flag, the datagram belongs to the reliable UDP module. It is fed in with the peer
  // address in host order, and the module's messages are drained at once.
  if (get16(data + 20) & NPC_D_RB_UDP_FLAG_RUT) {
    in_addr a{};
    if (!mod || !peerIp || inet_pton(AF_INET, peerIp, &a) != 1) return;
    NPC_F_RB_UDP_InputRecvUdpData(mod, portId, ntohl(a.s_addr), peerPort, reinterpret_cast<const char*>(data), len);
    NPC_F_NXTP_UST_DoRbUdpMsgs(link, env, mod);
    return;
  }
  // A head with nothing behind it carries nothing.
  if (len > kUdpHeadLen) NPC_F_NXTP_UST_DoPlainDatagram(link, env, peerIp, peerPort, data, len);
}

void NPC_F_NXTP_UST_DoRbUdpMsgs(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env, NPC_H_RB_UDP mod) {
  if (!mod) return;
  NPC_S_RB_UDP_BODY_MSG_DATA m;
  std::vector<char> buf;
  while (NPC_F_RB_UDP_GetMsgData(mod, &m)) {
    const bool ours = m.dwConnId != 0 && m.dwConnId == link->dwAuthRbUdpConnId;
    // Messages for other connections, and send notices even for this link's own, go first to the
    // other-message hook; one it claims is not handled here. Connect messages never go to the
    // hook.
    if (m.dwMsgType != NPC_D_RB_UDP_MSG_CONNECT && (!ours || m.dwMsgType == NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY) &&
        env->pfnOtherRbUdpMsg && env->pfnOtherRbUdpMsg(env->pUser, &m))
      continue;
    switch (m.dwMsgType) {
      case NPC_D_RB_UDP_MSG_CONNECT:
        // Device connections over the main port are not accepted here.
        NPC_F_RB_UDP_CloseLogicConnect(mod, m.dwConnId);
        break;
      case NPC_D_RB_UDP_MSG_CONNECT_RESULT:
        if (ours) NPC_F_NXTP_UST_DoConnectResult(link, env, m.dwResult);
        break;
      case NPC_D_RB_UDP_MSG_DISCONNECT:
        if (ours) NPC_F_NXTP_UST_DoDisconnect(link, env);
        break;
      case NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY: {
        // One 64 KiB buffer is allocated at the first receive notice and reused.
        if (buf.empty()) buf.resize(65536);
        // Each notice is drained until RecvData gives nothing. Data for any connection but the
        // link's is read and discarded, and the test is repeated per read because handling may
        // reset the link.
        for (;;) {
          const int n = NPC_F_RB_UDP_RecvData(mod, m.dwConnId, static_cast<int>(buf.size()), buf.data(), nullptr,
                                              nullptr, nullptr);
          if (n <= 0) break;
          if (m.dwConnId == link->dwAuthRbUdpConnId)
            NPC_F_NXTP_MC_RbUdp_DoRecvData(link, env, reinterpret_cast<const uint8_t*>(buf.data()), n);
        }
        break;
      }
      default:
        break;
    }
  }
}

// --- Timer ---------------------------------------------------------------------------------------------

void NPC_F_NXTP_MC_LA_DoUstSrvConnTimer(NPC_S_NXTP_UST_LINK* link, const NPC_S_NXTP_UST_ENV* env) {
  if (link->bOff) return;
  const int64_t now = env->qwNowTick;
  const NPC_S_NXTP_UST_SETTINGS& s = env->tSettings;
  switch (link->iState) {
    case NPC_D_NXTP_UST_STATE_IDLE: {
      // With the interface down nothing is attempted. The notice is logged at most once per
      // NO_NET_LOG interval.
      if (s.iNicState == 0) {
        if (now - link->qwLastNoNetLogTick >= NPC_D_NXTP_UST_NO_NET_LOG_MS) {
          NPC_F_LOG_SR_WriteLog("DoUstSrvConnTimer network disconnect.", 2);
          link->qwLastNoNetLogTick = now;
        }
        return;
      }
      // Attempts from IDLE are spaced by the retry interval, counted from the last attempt or
      // reset.
      if (now - link->qwLastAttemptTick < NPC_D_NXTP_UST_RETRY_MS) return;
      link->qwLastAttemptTick = now;
      // Skipping the UST check goes straight to a network check. That check is started with its
      // last argument set to 1, and only when not already running.
      if (link->bSkipUstCheck) {
        if (env->pfnCheckRunning && !env->pfnCheckRunning(env->pUser) && env->pfnCheckStart)
          env->pfnCheckStart(env->pUser, link->sHost, link->usHostPort, 1);
        setState(link, env, NPC_D_NXTP_UST_STATE_NET_CHECK);
        return;
      }
      // Without a known UST address and port, the network check has to find the server.
      if (link->sUstIpaddr[0] == '\0' || link->usUstPort == 0) {
        NPC_F_LOG_SR_ShowInfo("Start Net Check Flow.");
        setState(link, env, NPC_D_NXTP_UST_STATE_NET_CHECK);
        return;
      }
      NPC_F_LOG_SR_ShowInfoF("Start UST Srv Check Flow 2, %s,%d.", link->sUstIpaddr, link->usUstPort);
      setState(link, env, NPC_D_NXTP_UST_STATE_CHECK_UST);
      // Ids from earlier rounds are forgotten, so only answers to this round count.
      memset(link->dwCheckTransIds, 0, sizeof link->dwCheckTransIds);
      sendUstCheck(link, env);
      return;
    }
    case NPC_D_NXTP_UST_STATE_CHECK_UST:
      // CHECK_TIMEOUT counts from entering CHECK_UST. Until then the check is resent every
      // CHECK_RESEND interval.
      if (now - link->qwStateTick >= NPC_D_NXTP_UST_CHECK_TIMEOUT_MS) {
        NPC_F_LOG_SR_WriteLog("Check UST Srv TimeOut, Start Net Check Flow.", 2);
        stopCheck(env);
        setState(link, env, NPC_D_NXTP_UST_STATE_NET_CHECK);
        return;
      }
      if (now - link->qwLastCheckSendTick >= NPC_D_NXTP_UST_CHECK_RESEND_MS) sendUstCheck(link, env);
      return;
    case NPC_D_NXTP_UST_STATE_NET_CHECK: {
      // A check that is not running is started again on each tick.
      if (env->pfnCheckRunning && !env->pfnCheckRunning(env->pUser)) {
        NPC_F_LOG_SR_ShowInfo("Unstart Net Check Flow.");
        if (env->pfnCheckStart) env->pfnCheckStart(env->pUser, link->sHost, link->usHostPort, link->bSkipUstCheck);
      }
      NPC_S_NET_STP_CHECK_RESULT_DATA r{};
      // A result is acted on only once the query hook reports one. Otherwise the state waits for
      // NET_CHECK_TIMEOUT.
      if (env->pfnCheckQuery && env->pfnCheckQuery(env->pUser, &r)) {
        if (r.iResult != 0) {
          NPC_F_LOG_SR_WriteLogF("Start Net Check Fail, Failure Code: %d.", r.iResult);
          stopCheck(env);
          NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
          return;
        }
        NPC_F_LOG_SR_ShowInfo("Net Check Success.");
        // An address text is at most 15 characters, so it fits the 16-byte field.
        if (s.iConnectSpecServer && isIpText(link->sHost))
          takeText(link->sUstIpaddr, sizeof link->sUstIpaddr, reinterpret_cast<const uint8_t*>(link->sHost), 16);
        else
          takeText(link->sUstIpaddr, sizeof link->sUstIpaddr, reinterpret_cast<const uint8_t*>(r.sSrvIpaddr), 16);
        // The server port always comes from the check result, even when the configured host
        // supplies the address.
        link->usUstPort = r.usSrvPort;
        link->iNatType = r.iNetType;
        link->iNatDetail = r.iNetDetail;
        link->bNatKnown = 1;
        NPC_F_NXTP_MC_LA_StartLoginUstServerFlow(link, env);
        return;
      }
      if (now - link->qwStateTick >= NPC_D_NXTP_UST_NET_CHECK_TIMEOUT_MS) {
        NPC_F_LOG_SR_WriteLog("Net Check TimeOut.", 2);
        stopCheck(env);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
      }
      return;
    }
    case NPC_D_NXTP_UST_STATE_CONNECTING:
      if (now - link->qwStateTick >= NPC_D_NXTP_UST_STEP_TIMEOUT_MS) {
        NPC_F_LOG_SR_WriteLog("Connect UST Srv TimeOut.", 2);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
      }
      return;
    // CONNECTED lasts only until the next tick: the registration goes out and the step timeout
    // starts.
    case NPC_D_NXTP_UST_STATE_CONNECTED:
      NPC_F_LOG_SR_ShowInfo("Connect Srv Success, Start Client Reg Srv Flow.");
      sendRegistration(link, env);
      setState(link, env, NPC_D_NXTP_UST_STATE_REGISTERING);
      return;
    case NPC_D_NXTP_UST_STATE_REGISTERING:
      if (now - link->qwStateTick >= NPC_D_NXTP_UST_STEP_TIMEOUT_MS) {
        NPC_F_LOG_SR_WriteLog("Wait Login UST Server Response TimeOut.", 2);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
      }
      return;
    case NPC_D_NXTP_UST_STATE_QUERY_ADDR:
      if (now - link->qwStateTick >= NPC_D_NXTP_UST_STEP_TIMEOUT_MS) {
        NPC_F_LOG_SR_WriteLog("Wait Query Srv Addr Response TimeOut.", 2);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
      }
      return;
    case NPC_D_NXTP_UST_STATE_LOGGED_IN: {
      // 1. The network down for more than a second.
      if (s.iNicState == 0 && now - s.qwNicStateChangeTick > NPC_D_NXTP_UST_NIC_DOWN_MS) {
        NPC_F_LOG_SR_WriteLog("NXTP Net Disconnect.", 2);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
        return;
      }
      // 2. The NAT classification, until known.
      if (!link->bNatKnown && now - link->qwLastNatQueryTick >= NPC_D_NXTP_UST_NAT_QUERY_MS) {
        link->qwLastNatQueryTick = now;
        NPC_S_NET_STP_CHECK_RESULT_DATA r{};
        if (env->pfnCheckQuery && env->pfnCheckQuery(env->pUser, &r) && r.iResult == 0) {
          if (r.iNetType == 0) NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_QueryCheckState iNetType == 0.", 2);
          link->iNatType = r.iNetType;
          link->iNatDetail = r.iNetDetail;
          link->bNatKnown = 1;
        }
      }
      // 3. A changed identity registers again (taking it clears the flag: once per change).
      if (env->pfnTakeIdentity) {
        char id[33] = {};
        char text[129] = {};
        int32_t kind = 0;
        if (env->pfnTakeIdentity(env->pUser, id, text, &kind)) sendRegistrationAs(link, env, id, text, kind);
      }
      // 4. Heartbeats.
      if (link->qwLastHeartbeatAnswerTick != 0 &&
          now - link->qwLastHeartbeatAnswerTick >= NPC_D_NXTP_UST_HEARTBEAT_TIMEOUT_MS) {
        NPC_F_LOG_SR_WriteLog("UST Srv Con HearBeat TimeOut.", 2);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
        return;
      }
      if (now - link->qwLastHeartbeatSendTick >= NPC_D_NXTP_UST_HEARTBEAT_MS) {
        link->qwLastHeartbeatSendTick = now;
        NPC_F_NXTP_MC_ToAuthSrvSendRequMsg(link, env, GCOM_HEARTBEAT, nextTrans(link), nullptr, 0);
      }
      // 5. Address activation, every interval.
      const int64_t interval = static_cast<int64_t>(s.iNetActionMsgTime > 0 ? s.iNetActionMsgTime : 10) * 1000;
      if (link->qwLastActiveAnswerTick != 0 && now - link->qwLastActiveAnswerTick > 3 * interval) {
        NPC_F_LOG_SR_WriteLog("UST Srv Con Net Active Msg TimeOut 1.", 2);
        NPC_F_NXTP_MC_LA_AuthSrvDisconnect(link, env);
        return;
      }
      // sendActivation resets the link itself if the send fails.
      if (now - link->qwLastActiveSendTick >= interval) sendActivation(link, env);
      return;
    }
    default:
      return;
  }
}
