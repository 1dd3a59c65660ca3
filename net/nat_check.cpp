// The NAT check module (see nat_check.h): the state machine, the two requests it builds and the
// answers it reads.
#include "net/nat_check.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "net/service_packet.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/reader.h"
#include "runtime/text.h"

namespace {

// One queued outgoing datagram: the destination address text (16 bytes, as copied in
// QueueRequest), its port, and the finished service packet bytes that GetSendUdpData hands out.
struct NcSendItem {
  char sPeerIpaddr[16];
  unsigned short usPeerPort;
  std::vector<uint8_t> data;
};

}  // namespace

// The state of one check. Every member starts zeroed or false, so a module stays idle until
// CreateModule queues the first request and enters the first wait.
struct NPC_S_NET_NC_MODULE_DATA {
  char sSrvIpaddr[16] = {};
  unsigned short usSrvPort = 0;
  // A copy of the caller's table, with the count clamped to 0..4 and each of the four texts cut at
  // its last byte; IsLocalEndpoint compares the observed address and port against it.
  NPC_S_NET_NC_LOCAL_ADDR_TABLE tLocal = {};
  // A first-in, first-out queue that GetSendUdpData drains from the front. Each resend adds one
  // entry, so it grows while the owner does not drain it.
  std::deque<NcSendItem> sendList;

  int iState = NPC_D_NET_NC_STATE_IDLE;
  // The tick at which the current state was entered. The wait limit and the first response time
  // are both measured from it.
  uint32_t dwStateTick = 0;
  // The tick of the latest queued request; the 200 ms resend pacing counts from here.
  uint32_t dwLastSendTick = 0;
  // 0 until a kind 1 answer arrives, then the measured time that sets WaitLimit.
  uint32_t dwFirstRespTime = 0;
  uint32_t dwCheckId = 0;

  int iNetType = 0;
  int iNetDetail = 0;
  char sPublicIpaddr[16] = {};
  unsigned short usPublicPort = 0;
  // The second server named in the kind 1 answer; while it is empty, SendImmResp queues nothing.
  char sSecondSrvIpaddr[16] = {};
  unsigned short usSecondSrvPort = 0;

  bool bFirstResp = false;
  bool bSecondKindResp = false;
  bool bThirdKindResp = false;
};

namespace {

// Writes v low byte first; for example, 0x11223344 becomes 44 33 22 11.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Queues a request of funcId with the check id at body offset 0 and zeros behind it.
bool QueueRequest(NPC_S_NET_NC_MODULE_DATA* m, uint32_t funcId, uint32_t bodyLen, const char* ip,
                  unsigned short port) {
  // Both callers pass at least 28 bytes, so the 4-byte check id always fits at offset 0.
  std::vector<uint8_t> body(bodyLen, 0);
  PutU32(body.data(), m->dwCheckId);
  NPC_S_SMP_COM_PACKET_HEAD head{};
  head.usVersion = 0x0100;
  head.usPacketType = NPC_D_SMP_COM_PACKET_TYPE_REQU;
  head.dwFuncId = funcId;
  NcSendItem item{};
  NPC_F_TEXT_CopyRaw(item.sPeerIpaddr, sizeof item.sPeerIpaddr, ip, sizeof item.sPeerIpaddr);
  item.usPeerPort = port;
  // On a build failure nothing is queued and dwLastSendTick is left as it was, so the next timer
  // step tries again.
  if (!NPC_F_SMP_COM_BuildPacket(&item.data, head, body.data(), bodyLen)) return false;
  m->sendList.push_back(std::move(item));
  // Stamping the tick here is what paces the resends in NPC_F_NET_NC_Timer.
  m->dwLastSendTick = NPC_F_SYS_GetTickCount();
  return true;
}

// The request to the configured server. Its answers of kinds 1 to 3 drive OnMultResp.
bool SendMultResp(NPC_S_NET_NC_MODULE_DATA* m) {
  if (m->sSrvIpaddr[0] == '\0' || m->usSrvPort == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_NC_PR_SendMsg_USTP_NATC_REQU_MULT_RESP sSrvIpaddr or usSrvPort error.", 2);
    return false;
  }
  return QueueRequest(m, 0x110001, NPC_D_NET_NC_MULT_RESP_REQ_BODY, m->sSrvIpaddr, m->usSrvPort);
}

// Does nothing until a kind 1 answer has named a second server. A second wait without one then
// only runs to its limit and ends as port-restricted.
void SendImmResp(NPC_S_NET_NC_MODULE_DATA* m) {
  if (m->sSecondSrvIpaddr[0] == '\0' || m->usSecondSrvPort == 0) return;
  QueueRequest(m, 0x110002, NPC_D_NET_NC_IMM_RESP_REQ_BODY, m->sSecondSrvIpaddr, m->usSecondSrvPort);
}

// Every state change restarts the state tick. StateElapsed, WaitLimit and the first response
// measurement all depend on this.
void EnterState(NPC_S_NET_NC_MODULE_DATA* m, int state) {
  m->iState = state;
  m->dwStateTick = NPC_F_SYS_GetTickCount();
}

// The class is stored before the state becomes done, so GetCheckResult never sees a done state
// without its class.
void Finish(NPC_S_NET_NC_MODULE_DATA* m, int netType, int detail) {
  m->iNetType = netType;
  m->iNetDetail = detail;
  EnterState(m, NPC_D_NET_NC_STATE_DONE);
}

// Milliseconds spent in the current state; a tick that ran backwards restarts the state's tick.
uint32_t StateElapsed(NPC_S_NET_NC_MODULE_DATA* m, uint32_t now) {
  // A signed difference catches a tick that ran backwards. For example, a state tick of 1000 and
  // now at 900 give -100, so the tick resets to 900 and the elapsed time is 0 instead of a value
  // near 2^32.
  if (static_cast<int32_t>(now - m->dwStateTick) < 0) m->dwStateTick = now;
  return now - m->dwStateTick;
}

// Either wait state ends after twice the first response time plus 200 ms once that time is
// known, otherwise after 8000 ms.
uint32_t WaitLimit(const NPC_S_NET_NC_MODULE_DATA* m) {
  // For example, a first answer after 150 ms gives a limit of 2*150+200 = 500 ms.
  return m->dwFirstRespTime ? 2 * m->dwFirstRespTime + 200 : NPC_D_NET_NC_DEFAULT_WAIT_MS;
}

bool IsLocalEndpoint(const NPC_S_NET_NC_MODULE_DATA* m, const char* ip, unsigned short port) {
  // The port must equal the exchange's local port. Then the address must match one of the first
  // iIpNum non-empty entries, compared over 16 bytes.
  if (port != m->tLocal.usLocalPort) return false;
  for (int i = 0; i < m->tLocal.iIpNum && i < 4; ++i) {
    if (m->tLocal.sIpaddr[i][0] && strncmp(m->tLocal.sIpaddr[i], ip, 16) == 0) return true;
  }
  return false;
}

void OnMultResp(NPC_S_NET_NC_MODULE_DATA* m, NPC_S_READER& body, uint32_t bodyLen) {
  // Answers that arrive outside the first wait, whether late or after the result, are dropped.
  if (m->iState != NPC_D_NET_NC_STATE_WAIT_FIRST_RESP) return;
  // 8 bytes (check id and kind) are the least any kind needs; a kind 1 answer needs 44.
  if (bodyLen < NPC_D_NET_NC_ANSWER_KIND23_BODY) return;
  uint32_t checkId = body.u32();
  uint32_t kind = body.u32();
  if (checkId != m->dwCheckId) return;
  if (kind == 1) {
    // A repeated kind 1 answer is ignored, so the first one's timing and addresses stand.
    if (bodyLen < NPC_D_NET_NC_ANSWER_KIND1_BODY || m->bFirstResp) return;
    uint32_t now = NPC_F_SYS_GetTickCount();
    // The time is measured from the state tick, that is, from the first request rather than the
    // latest resend. A backwards tick gives 2000 ms. A zero gives 200 ms, because 0 would read as
    // "unknown" in WaitLimit.
    int32_t spent = static_cast<int32_t>(now - m->dwStateTick);
    if (spent < 0) {
      m->dwFirstRespTime = 2000;
    } else if (spent == 0) {
      m->dwFirstRespTime = 200;
    } else {
      m->dwFirstRespTime = static_cast<uint32_t>(spent);
    }
    // After the id and kind come: a 16-byte public address text, the public port, the second
    // server's port and its 16-byte address text. That is 8+16+2+2+16 = 44 bytes, the kind 1
    // minimum.
    body.text(m->sPublicIpaddr, sizeof m->sPublicIpaddr, 16);
    m->usPublicPort = body.u16();
    m->usSecondSrvPort = body.u16();
    body.text(m->sSecondSrvIpaddr, sizeof m->sSecondSrvIpaddr, 16);
    m->bFirstResp = true;
    // If the server saw one of this host's own endpoints, there is no NAT, and the check ends at
    // once without waiting for kinds 2 and 3.
    if (IsLocalEndpoint(m, m->sPublicIpaddr, m->usPublicPort)) {
      Finish(m, NPC_D_NET_NC_NET_TYPE_NO_NAT, 0);
      return;
    }
  } else if (kind == 2) {
    // Kinds 2 and 3 only set their flags. They may arrive before kind 1.
    m->bSecondKindResp = true;
  } else if (kind == 3) {
    m->bThirdKindResp = true;
  } else {
    // An unknown kind returns before the completion test.
    return;
  }
  // Once all three kinds have arrived, the class is full cone at once rather than when the limit
  // runs out.
  if (m->bFirstResp && m->bSecondKindResp && m->bThirdKindResp) Finish(m, NPC_D_NET_NC_NET_TYPE_FULL_CONE, 0);
}

void OnImmResp(NPC_S_NET_NC_MODULE_DATA* m, NPC_S_READER& body, uint32_t bodyLen) {
  // Only the second wait accepts these answers.
  if (m->iState != NPC_D_NET_NC_STATE_WAIT_SECOND_RESP) return;
  if (bodyLen < NPC_D_NET_NC_ANSWER_IMM_BODY) return;
  uint32_t checkId = body.u32();
  body.u32();  // the answer kind is not read in these answers
  char ip[16];
  body.text(ip, sizeof ip, 16);
  unsigned short port = body.u16();
  if (checkId != m->dwCheckId) return;
  // If the second server saw the same address and port as the first, the mapping does not depend
  // on the destination (port-restricted). Otherwise the NAT is symmetric, with detail 2 for
  // another port only and 3 for another address.
  bool sameIp = strncmp(ip, m->sPublicIpaddr, sizeof ip) == 0;
  if (sameIp && port == m->usPublicPort) {
    Finish(m, NPC_D_NET_NC_NET_TYPE_PORT_RESTRICTED, 0);
  } else {
    Finish(m, NPC_D_NET_NC_NET_TYPE_SYMMETRIC, sameIp ? 2 : 3);
  }
}

}  // namespace

NPC_H_NET_NC NPC_F_NET_NC_CreateModule(const char* srvIp, unsigned short srvPort,
                                       const NPC_S_NET_NC_LOCAL_ADDR_TABLE* localTable) {
  // The inputs are checked before anything is allocated.
  if (!srvIp || srvIp[0] == '\0' || srvPort == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_NC_CreateModule in_pSrvIpaddr or in_usSrvPort error.", 2);
    return nullptr;
  }
  auto* m = new (std::nothrow) NPC_S_NET_NC_MODULE_DATA();
  if (!m) return nullptr;
  NPC_F_TEXT_CopyRaw(m->sSrvIpaddr, sizeof m->sSrvIpaddr, srvIp, sizeof m->sSrvIpaddr);
  m->usSrvPort = srvPort;
  if (localTable) {
    m->tLocal = *localTable;
    if (m->tLocal.iIpNum < 0) m->tLocal.iIpNum = 0;
    if (m->tLocal.iIpNum > 4) m->tLocal.iIpNum = 4;
    // All four texts are cut at their last byte, including entries beyond the count.
    for (auto& ip : m->tLocal.sIpaddr) ip[sizeof ip - 1] = '\0';
  }
  // The check id is all random: its answers come from other ports and addresses of the
  // servers by design, so the id is what tells them from forgeries, and a time in its upper
  // half would leave only 16 bits to guess. Never 0, which a zeroed body would match.
  do {
    m->dwCheckId = NPC_F_SYS_RANDOM_Next32();
  } while (m->dwCheckId == 0);
  // The first request is queued before the state is set. Since address and port were checked
  // above, only the packet builder can fail here.
  if (!SendMultResp(m)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_NC_CreateModule NPC_F_NET_NC_PR_StartFlow fail.", 2);
    delete m;
    return nullptr;
  }
  EnterState(m, NPC_D_NET_NC_STATE_WAIT_FIRST_RESP);
  return m;
}

// Deleting null does nothing, which is how a null handle is ignored.
void NPC_F_NET_NC_DestroyModule(NPC_H_NET_NC m) { delete m; }

int NPC_F_NET_NC_Timer(NPC_H_NET_NC m) {
  if (!m) return 0;
  uint32_t now = NPC_F_SYS_GetTickCount();
  if (m->iState == NPC_D_NET_NC_STATE_WAIT_FIRST_RESP) {
    // At the limit, the class follows from which kinds arrived. No kind 1 means blocked, whatever
    // else came. Kind 1 and 2 means address-restricted; kind 1 and 3 means full cone. Kind 1 alone
    // moves on to the second server.
    if (StateElapsed(m, now) >= WaitLimit(m)) {
      if (!m->bFirstResp) {
        Finish(m, NPC_D_NET_NC_NET_TYPE_BLOCKED, 0);
      } else if (m->bSecondKindResp && !m->bThirdKindResp) {
        Finish(m, NPC_D_NET_NC_NET_TYPE_ADDR_RESTRICTED, 0);
      } else if (m->bThirdKindResp && !m->bSecondKindResp) {
        Finish(m, NPC_D_NET_NC_NET_TYPE_FULL_CONE, 0);
      } else {
        SendImmResp(m);
        EnterState(m, NPC_D_NET_NC_STATE_WAIT_SECOND_RESP);
      }
    } else if (now - m->dwLastSendTick >= NPC_D_NET_NC_RESEND_MS) {
      SendMultResp(m);
    }
  } else if (m->iState == NPC_D_NET_NC_STATE_WAIT_SECOND_RESP) {
    if (StateElapsed(m, now) >= WaitLimit(m)) {
      // A second server that never answers within the limit leaves the class port-restricted.
      Finish(m, NPC_D_NET_NC_NET_TYPE_PORT_RESTRICTED, 0);
    } else if (now - m->dwLastSendTick >= NPC_D_NET_NC_RESEND_MS) {
      SendImmResp(m);
    }
  }
  // Returns 1 even when idle or done, since nothing is left to do.
  return 1;
}

int NPC_F_NET_NC_GetNextTimeout(NPC_H_NET_NC m) {
  // -1 tells the owner the module needs no more timer steps.
  if (!m || m->iState == NPC_D_NET_NC_STATE_DONE || m->iState == NPC_D_NET_NC_STATE_IDLE) return -1;
  uint32_t now = NPC_F_SYS_GetTickCount();
  int32_t inState = static_cast<int32_t>(now - m->dwStateTick);
  int32_t sinceSend = static_cast<int32_t>(now - m->dwLastSendTick);
  // A backwards tick returns 0, so the timer runs at once and StateElapsed resets the state tick.
  if (inState < 0 || sinceSend < 0) return 0;
  // 64-bit arithmetic keeps a passed deadline negative. For example, a limit of 8000, 8100 ms in
  // state and a send 50 ms ago give -100 and 150; the smaller is -100, returned as 0.
  int64_t toLimit = static_cast<int64_t>(WaitLimit(m)) - inState;
  int64_t toResend = static_cast<int64_t>(NPC_D_NET_NC_RESEND_MS) - sinceSend;
  int64_t next = toLimit < toResend ? toLimit : toResend;
  return next < 0 ? 0 : static_cast<int>(next);
}

int NPC_F_NET_NC_InputRecvUdpData(NPC_H_NET_NC m, const char* peerIp, unsigned short peerPort,
                                  const unsigned char* packet, int len) {
  (void)peerIp;
  (void)peerPort;
  if (!m || !packet || len < 4) return 0;
  NPC_S_READER r(packet, static_cast<uint64_t>(len));
  // The 4-byte frame flag at offset 0 is checked first; a mismatch is the only case that returns 0
  // for a live module.
  if (r.u32() != 0xFFFFFFFFu) return 0;
  // The service head is read at offset 16 and the body starts at offset 40, so a shorter packet
  // has nothing to dispatch.
  if (len < 40) return 1;  // no whole service head: nothing to handle
  NPC_S_SMP_COM_PACKET_HEAD head{};
  if (!NPC_F_SMP_COM_ReadPacketHead(packet + 16, static_cast<uint64_t>(len) - 16, &head)) return 1;
  // The 64-bit sum keeps a huge dwBodyLen from wrapping below len.
  uint64_t bodyEnd = 40 + static_cast<uint64_t>(head.dwBodyLen);
  if (bodyEnd > static_cast<uint64_t>(len)) return 1;
  // Each handler gets a reader bounded to the body and compares its own minimum length before
  // reading.
  NPC_S_READER body(packet + 40, head.dwBodyLen);
  if (head.dwFuncId == 0x110001) {
    OnMultResp(m, body, head.dwBodyLen);
  } else if (head.dwFuncId == 0x110002) {
    OnImmResp(m, body, head.dwBodyLen);
  }
  return 1;
}

int NPC_F_NET_NC_GetSendUdpData(NPC_H_NET_NC m, char* peerIp, unsigned short* peerPort,
                                unsigned char** buf, int* len, int* bufCap) {
  // A null output, a null module or an empty queue returns 0 and touches nothing.
  if (!m || !peerIp || !peerPort || !buf || !len || !bufCap || m->sendList.empty()) return 0;
  NcSendItem& item = m->sendList.front();
  int n = static_cast<int>(item.data.size());
  // A buffer that is large enough is reused. Otherwise a new one is allocated first and the old
  // one freed only on success, so a failed allocation leaves *buf and the queued item intact.
  // *bufCap becomes exactly n.
  if (!*buf || *bufCap < n) {
    auto* fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(n)));
    if (!fresh) return 0;
    free(*buf);
    *buf = fresh;
    *bufCap = n;
  }
  memcpy(*buf, item.data.data(), static_cast<size_t>(n));
  *len = n;
  // All 16 bytes are copied, so peerIp must hold 16.
  memcpy(peerIp, item.sPeerIpaddr, sizeof item.sPeerIpaddr);
  *peerPort = item.usPeerPort;
  // The item is removed only after everything has been copied out.
  m->sendList.pop_front();
  return 1;
}

// Pairs with the malloc in GetSendUdpData; free of null does nothing.
void NPC_F_NET_NC_ReleaseDataBuf(unsigned char* buf) { free(buf); }

int NPC_F_NET_NC_IfCheckOver(NPC_H_NET_NC m) { return m && m->iState == NPC_D_NET_NC_STATE_DONE ? 1 : 0; }

int NPC_F_NET_NC_GetCheckResult(NPC_H_NET_NC m, int* netType, int* netDetail, char* publicIp,
                                unsigned short* publicPort) {
  // Nothing is written unless the check is done.
  if (!m || m->iState != NPC_D_NET_NC_STATE_DONE) return 0;
  if (netType) *netType = m->iNetType;
  if (netDetail) *netDetail = m->iNetDetail;
  if (publicIp) memcpy(publicIp, m->sPublicIpaddr, sizeof m->sPublicIpaddr);
  if (publicPort) *publicPort = m->usPublicPort;
  return 1;
}

int NPC_F_NET_NC_GetState(NPC_H_NET_NC m) { return m ? m->iState : -1; }

// A live module never has id 0, because CreateModule draws again on 0.
uint32_t NPC_F_NET_NC_GetCheckId(NPC_H_NET_NC m) { return m ? m->dwCheckId : 0; }
