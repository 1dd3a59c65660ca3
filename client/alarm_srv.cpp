// The alarm receive server (see alarm_srv.h): the work record, the worker's state machine, the
// address query, the alarm connection's login, heartbeats, framing and pushes.
#include "client/alarm_srv.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "client/mona_arm.h"
#include "net/plain_datagram.h"
#include "net/service_packet.h"
#include "net/sys_socket.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/text.h"

namespace {

// Minimum gap between rounds started from the idle state. Step stamps qwRestartTick when a round
// starts, and FallBack leaves that stamp alone, so a server that keeps refusing is tried at most
// once per 10 s.
constexpr int64_t kRestartGapMs = 10000;
// Gap between query datagrams in the query state. Each datagram goes to the next address of the
// host's table, in rotation.
constexpr int64_t kQueryGapMs = 2000;
// After this many datagrams with no accepted answer, SendQuery ends the round. At one datagram per
// 2 s, that is 3599 × 2 s, about two hours of querying.
constexpr int kQueryMaxSends = 3599;
// Time allowed in the connect state, counted from the qwStateTick that EnterState sets in
// StartConnect.
constexpr int64_t kConnectWaitMs = 20000;
// Time allowed for the login answer, counted from the qwStateTick set when SendLogin enters the
// login state.
constexpr int64_t kLoginWaitMs = 30000;
// In the online state, a heartbeat request is sent once this much time has passed since the last
// one.
constexpr int64_t kHeartbeatGapMs = 20000;
// In the online state, the connection is dropped when no bytes at all have arrived for this long.
// DoHisRecvData refreshes qwRecvTick on every receive.
constexpr int64_t kSilenceMs = 60000;
// Used as SendAll's wait for the login, for heartbeat requests and for echoed heartbeats.
constexpr int kLoginSendWaitMs = 8000;
// How long OnPush waits for room in the queue. Detached objects pass 0 and do not wait.
constexpr int kQueueWaitMs = 100;
constexpr int kMaxFailsOnKnown = 3;  // failed connects or logins in a row before a known address goes
// Function ids that OnPacket and ParseQueryAnswer compare against: the query datagram, the login
// order and the heartbeat.
constexpr uint32_t kFuncQuery = 0x140005;
constexpr uint32_t kFuncLogin = 0x30153;
constexpr uint32_t kFuncHeartbeat = 0x000001;
// Size of each read in ReadConnection. WorkThread sizes recvPiece to this once, before its loop.
constexpr int kRecvPiece = 65536;

// Reads 4 bytes in host byte order through memcpy, so p needs no alignment.
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

// The record behind a handle. The worker thread owns most fields. The fields that API calls touch
// from other threads are atomics, or sit behind cbMtx.
struct NPC_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA {
  // From the start call.
  char sHost[128] = {};
  // Port the query datagrams go to. ReadQueryAnswers also requires answers to come from this port.
  unsigned short usPort = 0;
  char sClientId[32] = {};
  // Written into the login body at offset 32.
  int32_t iValue = 0;
  char sUserText[128] = {};
  char sText1[32] = {};
  char sText2[32] = {};
  char sText3[28] = {};

  // Atomic because IfShowInfoTraceInfo can change it from the caller's thread while the worker
  // reads it in Info.
  std::atomic<int> bShowInfo{0};
  std::thread worker;
  // Cleared by Stop. WorkThread's loop and SendAll's wait both check it, so a stop ends either
  // one.
  std::atomic<bool> bRunning{false};
  // Set only by CreateDetached. Such an object has no worker and no connection: SendAll stores
  // bytes in sent, and FallBack and FreeRecord leave iTcpSock alone.
  bool bDetached = false;
  // An eventfd. Wake writes to it to end the worker's poll early.
  int iWakeFd = -1;
  // Id returned by NPC_F_SYS_CLOCK_AddHook. It is non-zero only while registered, and FreeRecord
  // removes it.
  int iClockHook = 0;

  // The address table of the host and the rotating index into it; which addresses the current
  // query round has asked (only their answers count).
  std::vector<std::string> ipTable;
  // Runs parallel to ipTable. An entry is 1 once SendQuery has sent to that address in this round,
  // and StartRound resets them all to 0.
  std::vector<char> ipAsked;
  // Next table entry SendQuery uses. StartRound sets its start from the wall time.
  size_t iIpIndex = 0;
  int iUdpSock = -1;
  int iTcpSock = -1;
  // False while the non-blocking connect is pending, so the worker polls for POLLOUT. Once the
  // connect is done it polls for POLLIN.
  bool bTcpConnected = false;
  // One of the NPC_D_MPI_MON_AS_STATE_* values. It is atomic because QuerySrvConnState reads it
  // from the caller's thread.
  std::atomic<int> iWorkState{0};

  // The server to connect to without a query (a query answer or a redirect).
  bool bKnownSrv = false;
  // Holds dotted IPv4 text and its terminator. ParseQueryAnswer refuses IPv6 text.
  char sSrvIp[16] = {};
  unsigned short usSrvPort = 0;
  // Connect and login failures in a row against the known server. FallBack forgets the server at
  // kMaxFailsOnKnown, and a successful query answer or login resets the count.
  int iKnownFails = 0;
  // The first 4 bytes of a successful login answer's body. A shorter body keeps the old value.
  int32_t iSrvLoginValue = 0;

  // Buffers the connection's byte stream until whole packets can be taken out. It is reset on
  // every fall back, so a dropped connection's bytes are never parsed as the start of the next
  // one.
  NPC_S_SMP_COM_FRAMER tRecv;
  std::vector<char> recvPiece;

  bool bRestarted = false;  // a round has started: the 10 s pace applies
  // Stamped by EnterState. The connect and login time-outs count from it.
  int64_t qwStateTick = 0;
  int64_t qwRestartTick = 0;
  // 0 means the first query of the round goes out on the next Step.
  int64_t qwQueryTick = 0;
  int64_t qwHeartbeatTick = 0;
  int64_t qwRecvTick = 0;
  // Datagrams sent in this round, compared against kQueryMaxSends.
  int iQueryNum = 0;

  // Queue of NPC_S_MPI_MON_CLT_PUSH_MSG records that GetAlarmMsg reads.
  void* hQueue = nullptr;

  // Guards the four callback fields and is held while a callback runs. Since std::mutex is not
  // recursive, a callback must not call the Set*Callback functions on the same object.
  std::mutex cbMtx;
  NPC_F_MPI_MON_AS_ALARM_CALLBACK pfAlarm = nullptr;
  void* pAlarmUser = nullptr;
  NPC_F_MPI_MON_AS_STATE_CALLBACK pfState = nullptr;
  void* pStateUser = nullptr;

  std::vector<uint8_t> sent;  // detached objects keep what they would send
};

namespace {

using Srv = NPC_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA;

// Millisecond tick used by every time-out here.
int64_t Now() { return NPC_F_SYS_GetTickCount64(); }

// Shows the text only while bShowInfo is on.
void Info(Srv* s, const char* text) {
  if (s->bShowInfo.load()) NPC_F_LOG_SR_ShowInfo(text);
}

// Adds 1 to the eventfd counter, which makes its fd readable and ends a pending poll. The result
// is ignored because a failed write only loses an early wake.
void Wake(Srv* s) {
  if (s->iWakeFd >= 0) {
    uint64_t one = 1;
    ssize_t n = ::write(s->iWakeFd, &one, sizeof one);
    (void)n;
  }
}

// Registered with the clock module in StartAlarmRecvServerEx, with the record as user. It only
// wakes the worker, which then recomputes its deadlines.
void ClockHook(void* user) { Wake(static_cast<Srv*>(user)); }

// The state is stored and stamped before the callback runs. The callback runs on the thread that
// changed the state: the worker, or the feeding caller for a detached object.
void EnterState(Srv* s, int state, const char* why) {
  s->iWorkState.store(state);
  s->qwStateTick = Now();
  std::lock_guard<std::mutex> lk(s->cbMtx);
  if (s->pfState) s->pfState(s->pStateUser, state, why);
}

void CloseUdp(Srv* s) {
  NPC_F_SYS_SOCKET_Close(s->iUdpSock);
  s->iUdpSock = -1;
}

// Every fall back to state 0: the connection and the query socket closed, the receive buffer
// emptied, counters and times reset. The time of the last restart stays, so that a refusing
// server is dialled at most every 10 s.
void FallBack(Srv* s, const char* why, bool failedOnKnown) {
  // A detached object has no socket of its own to close.
  if (!s->bDetached) {
    NPC_F_SYS_SOCKET_Close(s->iTcpSock);
    s->iTcpSock = -1;
  }
  s->bTcpConnected = false;
  CloseUdp(s);
  NPC_F_SMP_COM_FRAMER_Reset(&s->tRecv);
  s->iQueryNum = 0;
  s->qwQueryTick = s->qwHeartbeatTick = s->qwRecvTick = 0;
  // Only failures flagged as against the known server count. For example, three refused connects
  // in a row give counts 1, 2 and 3; at 3 the server is forgotten and the next round queries
  // again.
  if (failedOnKnown && s->bKnownSrv && ++s->iKnownFails >= kMaxFailsOnKnown) {
    // An alarm server that moved, or a dead redirect target: ask again on the next round.
    s->bKnownSrv = false;
    s->iKnownFails = 0;
  }
  // Back to idle. Step starts the next round once kRestartGapMs has passed since the last round
  // began.
  EnterState(s, NPC_D_MPI_MON_AS_STATE_IDLE, why);
}

// Logs the text at level 2, then passes the same text to the state callback as the reason.
void Fail(Srv* s, const char* text, bool failedOnKnown) {
  NPC_F_LOG_SR_WriteLog(text, 2);
  FallBack(s, text, failedOnKnown);
}

// Sends the whole buffer on the alarm connection, waiting at most waitMs for room; a stop
// ends the wait at once. Detached objects keep the bytes.
bool SendAll(Srv* s, const uint8_t* data, size_t len, int waitMs) {
  // A detached object's "send" always succeeds and only collects the bytes for TakeSent.
  if (s->bDetached) {
    s->sent.insert(s->sent.end(), data, data + len);
    return true;
  }
  if (s->iTcpSock < 0) return false;
  // One deadline covers the whole buffer, not each partial send.
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + waitMs;
  size_t done = 0;
  while (done < len) {
    int sent = 0, state = 0;
    NPC_F_SYS_SOCKET_SendEx(s->iTcpSock, reinterpret_cast<const char*>(data + done), static_cast<int>(len - done),
                            &sent, &state, nullptr, 0);
    // Partial sends move the offset forward, and the loop sends the rest.
    if (sent > 0) done += static_cast<size_t>(sent);
    if (done >= len) break;
    // Checked between tries, so a socket error or a stop ends the send at once.
    if (state == NPC_D_SYS_SOCKET_STATE_ERROR || !s->bRunning.load()) return false;
    const int64_t left = deadline - NPC_F_SYS_GetTickCount64();
    if (left <= 0) return false;
    // Waits for room to write or for a wake. Each wait lasts at most 1 s, so the deadline and
    // bRunning are checked again at least once a second.
    pollfd fds[2] = {{s->iTcpSock, POLLOUT, 0}, {s->iWakeFd, POLLIN, 0}};
    // A poll error gives up; a timed-out poll simply tries again.
    if (::poll(fds, 2, static_cast<int>(left > 1000 ? 1000 : left)) < 0) return false;
  }
  return true;
}

bool BuildPacket(uint32_t funcId, uint16_t type, const void* body, uint32_t bodyLen, std::vector<uint8_t>* out) {
  // The {} initializer zeroes the head fields not set here.
  NPC_S_SMP_COM_PACKET_HEAD head{};
  head.usVersion = NPC_D_SMP_COM_VERSION;
  head.usPacketType = type;
  head.dwFuncId = funcId;
  return NPC_F_SMP_COM_BuildPacket(out, head, body, bodyLen);
}

// --- State 0 and 1: finding the alarm server -------------------------------------------------

void StartConnect(Srv* s) {
  // Type 0 here; the query socket uses type 1.
  s->iTcpSock = NPC_F_SYS_SOCKET_Create(0);
  // The connect is non-blocking. WorkThread sees it finish through POLLOUT and
  // NPC_F_SYS_SOCKET_GetConnectError.
  if (s->iTcpSock < 0 || !NPC_F_SYS_SOCKET_SetBlockMode(s->iTcpSock, 0) ||
      !NPC_F_SYS_SOCKET_StartConnect(s->iTcpSock, s->sSrvIp, s->usSrvPort)) {
    // Passes true: a connect that fails to start counts against the known server.
    Fail(s, "Connect server fail.", true);
    return;
  }
  s->bTcpConnected = false;
  // The connect state starts the kConnectWaitMs time-out.
  EnterState(s, NPC_D_MPI_MON_AS_STATE_CONNECT, "connecting");
}

void StartRound(Srv* s) {
  // A server taken from a query answer or a redirect skips the DNS lookup and the query.
  if (s->bKnownSrv) {
    StartConnect(s);
    return;
  }
  NPC_S_SYS_IPADDR* table = nullptr;
  int count = 0;
  // The table is read only when rc is 0. With rc 4 it stays empty, so that case logs "DNS ip table
  // error." rather than "DNS fail.".
  const int rc = NPC_F_SYS_SOCKET_GetDomainIpAddrTable(s->sHost, &table, &count);
  s->ipTable.clear();
  for (int i = 0; rc == 0 && i < count; ++i) {
    char ip[33];
    NPC_F_TEXT_CopyRaw(ip, sizeof ip, table[i].sIpaddr, sizeof table[i].sIpaddr);
    s->ipTable.emplace_back(ip);
  }
  NPC_F_SYS_SOCKET_ReleaseIpAddrTable(table);
  // These early returns keep the idle state. Since Step has already stamped qwRestartTick, the
  // next try comes kRestartGapMs later.
  if (rc != 0 && rc != 4) {
    NPC_F_LOG_SR_WriteLog("DNS fail.", 2);
    return;
  }
  if (s->ipTable.empty()) {
    NPC_F_LOG_SR_WriteLog("DNS ip table error.", 2);
    return;
  }
  s->ipAsked.assign(s->ipTable.size(), 0);
  // For example, with 3 addresses and a wall time of 1000, the rotation starts at index 1.
  s->iIpIndex = static_cast<size_t>(NPC_F_SYS_GetWallTime() % static_cast<int64_t>(s->ipTable.size()));
  // Bound before any query is sent, so answers can be read back on this socket.
  s->iUdpSock = NPC_F_SYS_SOCKET_Create(1);
  if (s->iUdpSock < 0 || !NPC_F_SYS_SOCKET_BindEx(s->iUdpSock, nullptr, 0, 0) ||
      !NPC_F_SYS_SOCKET_SetBlockMode(s->iUdpSock, 0)) {
    CloseUdp(s);
    NPC_F_LOG_SR_WriteLog("Alarm server start udp listen fail.", 2);
    return;
  }
  // A qwQueryTick of 0 makes Step send the first query on its next pass.
  s->iQueryNum = 0;
  s->qwQueryTick = 0;
  Info(s, "Start query auth server addr.");
  EnterState(s, NPC_D_MPI_MON_AS_STATE_QUERY, "Start query auth server addr.");
}

void SendQuery(Srv* s, int64_t now) {
  // A query round that gets no answer is not counted against a known server; none is set while
  // querying.
  if (s->iQueryNum >= kQueryMaxSends) {
    Fail(s, "Query auth server fail, no answer.", false);
    return;
  }
  std::vector<uint8_t> dg;
  // For example, with 3 addresses and iIpIndex 1, queries go to entries 1, 2, 0, 1 and so on.
  const size_t at = s->iIpIndex % s->ipTable.size();
  const std::string& ip = s->ipTable[at];
  // Marked so ReadQueryAnswers accepts answers from this address.
  s->ipAsked[at] = 1;
  s->iIpIndex = (at + 1) % s->ipTable.size();
  // A failed build still counts as a send and still paces the next query.
  if (NPC_F_MPI_MON_AS_PR_BuildQuery(s->sClientId, s->sUserText, &dg))
    NPC_F_SYS_SOCKET_SendTo(s->iUdpSock, ip.c_str(), s->usPort, reinterpret_cast<const char*>(dg.data()),
                            static_cast<int>(dg.size()));
  ++s->iQueryNum;
  s->qwQueryTick = now;
}

// Datagrams on the query socket: only an answer from an address of the host that this round has
// asked, at the port the queries go to, counts.
void ReadQueryAnswers(Srv* s) {
  uint8_t buf[2048];
  // Reads at most 64 datagrams per wake, so the worker gets back to Step. The loop also stops once
  // CloseUdp has run.
  for (int i = 0; i < 64 && s->iUdpSock >= 0; ++i) {
    char peer[NPC_D_SYS_SOCKET_ADDR_TEXT_LEN] = {};
    unsigned short peerPort = 0;
    const int n = NPC_F_SYS_SOCKET_RecvFrom(s->iUdpSock, reinterpret_cast<char*>(buf), sizeof buf, peer, sizeof peer,
                                            &peerPort);
    // A negative result means there is nothing more to read.
    if (n < 0) return;
    bool known = false;
    // The sender must be an address of the table that this round has sent to.
    for (size_t k = 0; k < s->ipTable.size(); ++k) known = known || (s->ipAsked[k] && s->ipTable[k] == peer);
    if (!known || peerPort != s->usPort) continue;
    char ip[16];
    unsigned short port = 0;
    if (!NPC_F_MPI_MON_AS_PR_ParseQueryAnswer(buf, n, ip, &port)) continue;
    if (s->bShowInfo.load()) NPC_F_LOG_SR_ShowInfoF("Query auth server success, server ip: %s, port: %d.", ip, port);
    // Once an answer is accepted, the query is over. The server is remembered as known, with its
    // failure count cleared, so later rounds connect to it directly.
    CloseUdp(s);
    memcpy(s->sSrvIp, ip, sizeof s->sSrvIp);
    s->usSrvPort = port;
    s->bKnownSrv = true;
    s->iKnownFails = 0;
    StartConnect(s);
    return;
  }
}

// --- The alarm connection --------------------------------------------------------------------

void SendLogin(Srv* s) {
  std::vector<uint8_t> pkt;
  // The login body is built from the start call's arguments.
  if (!NPC_F_MPI_MON_AS_PR_BuildLogin(s->sClientId, s->iValue, s->sUserText, s->sText1, s->sText2, s->sText3, &pkt) ||
      !SendAll(s, pkt.data(), pkt.size(), kLoginSendWaitMs)) {
    Fail(s, "Send login fail.", true);
    return;
  }
  // Entering the login state starts the kLoginWaitMs time-out.
  EnterState(s, NPC_D_MPI_MON_AS_STATE_LOGIN, "Connect server success.");
}

void OnLoginAnswer(Srv* s, int32_t result, const uint8_t* body, uint32_t bodyLen) {
  if (result == 0) {
    if (bodyLen >= 4) memcpy(&s->iSrvLoginValue, body, 4);
    s->iKnownFails = 0;
    // Both ticks start now: the first heartbeat goes out 20 s later, and silence is measured from
    // here.
    s->qwHeartbeatTick = s->qwRecvTick = Now();
    Info(s, "Login Alarm Srv Success.");
    EnterState(s, NPC_D_MPI_MON_AS_STATE_ONLINE, "Login Alarm Srv Success.");
    return;
  }
  char text[256];
  // Result 3 logs the client id. It forgets the known server, so the next round queries again, and
  // it does not count as a failure on the known server.
  if (result == 3) {
    snprintf(text, sizeof text, "Alarm Client Login Fail, Reason: UserName Error, UserName: %s.", s->sClientId);
    s->bKnownSrv = false;
    s->iKnownFails = 0;
    Fail(s, text, false);
    return;
  }
  // A redirect needs 22 bytes of body: 16 bytes of address text at offset 4 and a 2-byte port, in
  // host order, at offset 20.
  if (result == 11 && bodyLen >= 22) {
    char ip[16];
    NPC_F_TEXT_CopyRaw(ip, sizeof ip, reinterpret_cast<const char*>(body + 4), 16);
    uint16_t port;
    memcpy(&port, body + 20, 2);
    // A redirect with an empty address, port 0 or an invalid address falls through to the generic
    // failure text.
    if (ip[0] && port != 0 && NPC_F_SYS_SOCKET_CheckIpaddr(ip)) {
      snprintf(text, sizeof text, "Alarm Client Login Fail, Need Redirect Srv: %s:%d.", ip, port);
      memcpy(s->sSrvIp, ip, sizeof s->sSrvIp);
      s->usSrvPort = port;
      s->bKnownSrv = true;
      s->iKnownFails = 0;
      // Ends this connection. The next round, after the 10 s gap, connects straight to the
      // redirect target.
      Fail(s, text, false);
      return;
    }
  }
  snprintf(text, sizeof text, "Login server fail, code: %ld.", static_cast<long>(result));
  Fail(s, text, false);
}

void OnPush(Srv* s, uint32_t funcId, const uint8_t* body, uint32_t bodyLen) {
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  // A push that cannot be parsed is dropped without a log.
  if (!NPC_F_MPI_MON_CLT_PR_ParseAlarmPush(funcId, body, static_cast<int>(bodyLen), &m)) return;
  // Only this kind of push goes to the alarm callback, and only while one is set. It runs on the
  // worker thread under cbMtx. Every other push goes to the queue.
  if (funcId == NPC_D_MONA_PUSH_CAMERA_ALARM_V2) {
    std::lock_guard<std::mutex> lk(s->cbMtx);
    if (s->pfAlarm) {
      s->pfAlarm(s->pAlarmUser, &m);
      return;
    }
  }
  // If the queue is still full after the wait, the message is dropped and the failure logged.
  if (!NPC_F_TOOLS_QUEUE_SetData(s->hQueue, &m, sizeof m, s->bDetached ? 0 : kQueueWaitMs))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_PR_ARWD_DoAlarmPush NPC_F_TOOLS_QUEUE_SetData fail.", 2);
}

// One whole, opened packet of the alarm connection.
void OnPacket(Srv* s, uint8_t* pkt, uint32_t size) {
  // The head fields are read starting 16 bytes into the packet. The body starts at
  // NPC_D_SMP_COM_HEAD_LEN.
  NPC_S_SMP_COM_PACKET_HEAD h{};
  NPC_F_SMP_COM_ReadPacketHead(pkt + 16, size - 16, &h);
  const uint8_t* body = pkt + NPC_D_SMP_COM_HEAD_LEN;
  // A heartbeat answer to our own request needs no handling. Its bytes have already refreshed
  // qwRecvTick.
  if (h.dwFuncId == kFuncHeartbeat) {
    if (h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_REQU) {
      // The server's heartbeat goes back as its answer.
      std::vector<uint8_t> echo(pkt, pkt + size);
      // Rewriting bytes 18 and 19 turns the copied request into an answer: the type becomes RESP
      // and the next byte 0. Every other byte goes back unchanged.
      echo[18] = NPC_D_SMP_COM_PACKET_TYPE_RESP;
      echo[19] = 0;
      if (!SendAll(s, echo.data(), echo.size(), kLoginSendWaitMs)) Fail(s, "Send heartbeat fail.", false);
    }
    return;
  }
  if (h.dwFuncId == kFuncLogin) {
    // A login answer that arrives outside the login state is ignored.
    if (s->iWorkState.load() == NPC_D_MPI_MON_AS_STATE_LOGIN && h.usPacketType == NPC_D_SMP_COM_PACKET_TYPE_RESP)
      OnLoginAnswer(s, h.iResult, body, h.dwBodyLen);
    return;
  }
  // Both ends of the push range are included.
  if (h.dwFuncId >= NPC_D_MONA_PUSH_DEV_ALARM && h.dwFuncId <= NPC_D_MONA_PUSH_CAMERA_ALARM_V2)
    OnPush(s, h.dwFuncId, body, h.dwBodyLen);
}

// Received bytes of the alarm connection: appended, then whole packets taken from the front.
// A broken frame drops the connection.
void DoHisRecvData(Srv* s, const uint8_t* data, size_t len) {
  // Any bytes, even part of a packet, count as life for the silence check.
  s->qwRecvTick = Now();
  NPC_F_SMP_COM_FRAMER_Append(&s->tRecv, data, len);
  for (;;) {
    // A handler may have called Fail and moved to idle. The loop then stops instead of parsing the
    // rest of the dropped connection's bytes.
    const int state = s->iWorkState.load();
    if (state != NPC_D_MPI_MON_AS_STATE_LOGIN && state != NPC_D_MPI_MON_AS_STATE_ONLINE) return;
    const size_t avail = NPC_F_SMP_COM_FRAMER_Buffered(&s->tRecv);
    const uint8_t* at = s->tRecv.buf.data() + s->tRecv.start;
    // Checked before the framer, so a wrong flag is caught as soon as 4 bytes have arrived rather
    // than after a whole packet.
    if (avail >= 4 && GetU32(at) != NPC_D_SMP_COM_NET_HEAD_FLAG) {
      Fail(s, "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwNetHeadFlag error", false);
      return;
    }
    // The size word must lie between the head length and NPC_D_MPI_MON_AS_MAX_PACKET_SIZE. It is
    // checked once 8 bytes have arrived.
    if (avail >= 8 && (GetU32(at + 4) > NPC_D_MPI_MON_AS_MAX_PACKET_SIZE ||
                       GetU32(at + 4) < static_cast<uint32_t>(NPC_D_SMP_COM_HEAD_LEN))) {
      Fail(s, "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwPacketSize error", false);
      return;
    }
    uint8_t* pkt = nullptr;
    uint32_t size = 0;
    const int rc = NPC_F_SMP_COM_FRAMER_Next(&s->tRecv, &pkt, &size);
    // The packet is not yet complete; the next read adds to the buffer.
    if (rc == NPC_D_SMP_COM_FRAME_NEED_MORE) return;
    if (rc == NPC_D_SMP_COM_FRAME_BAD_FLAG) {
      Fail(s, "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwNetHeadFlag error", false);
      return;
    }
    if (rc != NPC_D_SMP_COM_FRAME_OK) {
      Fail(s, rc == NPC_D_SMP_COM_FRAME_BAD_BODY ? "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwBodyLen error"
                                                 : "NPC_F_MPI_MON_PR_ARWD_DoHisRecvData dwPacketSize error",
           false);
      return;
    }
    OnPacket(s, pkt, size);
  }
}

void ReadConnection(Srv* s) {
  // Reads at most 16 times per wake.
  for (int i = 0; i < 16 && s->iTcpSock >= 0; ++i) {
    int state = 0, reason = 0;
    const int n = NPC_F_SYS_SOCKET_RecvEx(s->iTcpSock, s->recvPiece.data(), kRecvPiece, &state, &reason, nullptr, 0);
    if (n > 0) {
      DoHisRecvData(s, reinterpret_cast<const uint8_t*>(s->recvPiece.data()), static_cast<size_t>(n));
      // A short read means the socket is empty. A full 64 KiB read may leave more, so the loop
      // reads again.
      if (n < kRecvPiece) return;
      continue;
    }
    // No data is the normal end for a non-blocking read.
    if (reason == NPC_D_SYS_SOCKET_RECV_NODATA) return;
    // Closed or failed before the login answer counts against a known address, like a refused
    // connect; a drop after login does not.
    const bool beforeLogin = s->iWorkState.load() == NPC_D_MPI_MON_AS_STATE_LOGIN;
    Fail(s, "NPC_F_MPI_MON_PR_ARWD_DoWork NPC_F_SYS_SOCKET_Recv fail.", beforeLogin);
    return;
  }
}

// --- The worker -------------------------------------------------------------------------------

// Advances the state machine on the clock.
void Step(Srv* s, int64_t now) {
  switch (s->iWorkState.load()) {
    case NPC_D_MPI_MON_AS_STATE_IDLE:
      // The first round starts at once; later rounds start at least 10 s apart. For example, a
      // round starting at t=0 that fails at t=3000 is followed by the next round at t=10000.
      if (s->bRestarted && now - s->qwRestartTick < kRestartGapMs) return;
      s->bRestarted = true;
      s->qwRestartTick = now;
      StartRound(s);
      return;
    case NPC_D_MPI_MON_AS_STATE_QUERY:
      // For example, queries go out at 0, 2000, 4000 ms and so on, until an answer or the send
      // limit.
      if (s->qwQueryTick == 0 || now - s->qwQueryTick >= kQueryGapMs) SendQuery(s, now);
      return;
    case NPC_D_MPI_MON_AS_STATE_CONNECT:
      if (now - s->qwStateTick >= kConnectWaitMs) Fail(s, "Connect server timeout.", true);
      return;
    case NPC_D_MPI_MON_AS_STATE_LOGIN:
      if (now - s->qwStateTick >= kLoginWaitMs) Fail(s, "Login server timeout.", true);
      return;
    case NPC_D_MPI_MON_AS_STATE_ONLINE: {
      // Silence is checked first, so a silent link is dropped rather than sent another heartbeat.
      if (now - s->qwRecvTick >= kSilenceMs) {
        Fail(s, "Connect heartbeat timeout.", false);
        return;
      }
      // Stamped before sending, so the next heartbeat is due 20 s from now whether or not this one
      // goes out.
      if (now - s->qwHeartbeatTick >= kHeartbeatGapMs) {
        s->qwHeartbeatTick = now;
        std::vector<uint8_t> hb;
        if (!BuildPacket(kFuncHeartbeat, NPC_D_SMP_COM_PACKET_TYPE_REQU, nullptr, 0, &hb) ||
            !SendAll(s, hb.data(), hb.size(), kLoginSendWaitMs))
          Fail(s, "Send heartbeat fail.", false);
      }
      return;
    }
    default:
      return;
  }
}

// The tick at which Step has something to do next.
int64_t NextDeadline(const Srv* s, int64_t now) {
  // Must match Step's conditions, so the poll ends when Step has work to do.
  switch (s->iWorkState.load()) {
    case NPC_D_MPI_MON_AS_STATE_IDLE:
      // For example, a round started at 5000 gives 15000; before any round has started, the
      // deadline is now.
      return s->bRestarted ? s->qwRestartTick + kRestartGapMs : now;
    case NPC_D_MPI_MON_AS_STATE_QUERY:
      return s->qwQueryTick == 0 ? now : s->qwQueryTick + kQueryGapMs;
    case NPC_D_MPI_MON_AS_STATE_CONNECT:
      return s->qwStateTick + kConnectWaitMs;
    case NPC_D_MPI_MON_AS_STATE_LOGIN:
      return s->qwStateTick + kLoginWaitMs;
    case NPC_D_MPI_MON_AS_STATE_ONLINE: {
      const int64_t hb = s->qwHeartbeatTick + kHeartbeatGapMs;
      const int64_t silence = s->qwRecvTick + kSilenceMs;
      return hb < silence ? hb : silence;
    }
    default:
      // An unknown state is looked at again in 1 s.
      return now + 1000;
  }
}

// Each pass runs Step, computes the wait until the next deadline, then polls the wake fd and
// whichever socket the current state uses.
void WorkThread(Srv* s) {
  s->recvPiece.resize(kRecvPiece);
  while (s->bRunning.load()) {
    int64_t now = Now();
    Step(s, now);
    // Stop may have cleared the flag while Step ran.
    if (!s->bRunning.load()) break;
    now = Now();
    int64_t wait = NextDeadline(s, now) - now;
    if (wait < 0) wait = 0;
    // The wait is clamped to 0..60000 ms. A deadline already past gives 0, which loops straight
    // back to Step.
    if (wait > 60000) wait = 60000;
    pollfd fds[3];
    int n = 0;
    fds[n++] = {s->iWakeFd, POLLIN, 0};
    const int state = s->iWorkState.load();
    int udpAt = -1, tcpAt = -1;
    if (state == NPC_D_MPI_MON_AS_STATE_QUERY && s->iUdpSock >= 0) {
      udpAt = n;
      fds[n++] = {s->iUdpSock, POLLIN, 0};
    }
    // Every state numbered CONNECT or above uses the connection socket.
    if (state >= NPC_D_MPI_MON_AS_STATE_CONNECT && s->iTcpSock >= 0) {
      tcpAt = n;
      fds[n++] = {s->iTcpSock, static_cast<short>(s->bTcpConnected ? POLLIN : POLLOUT), 0};
    }
    // A timeout or a poll error goes back to Step.
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait)) <= 0) continue;
    // Reading empties the eventfd counter, so the next poll blocks again.
    if (fds[0].revents) {
      uint64_t v;
      ssize_t r = ::read(s->iWakeFd, &v, sizeof v);
      (void)r;
    }
    if (udpAt >= 0 && fds[udpAt].revents) ReadQueryAnswers(s);
    // Skipped when the state changed after the poll set was built, so events of a socket that was
    // closed or replaced are not acted on.
    if (tcpAt >= 0 && fds[tcpAt].revents && s->iWorkState.load() == state) {
      if (!s->bTcpConnected) {
        // A failed connect counts against the known server.
        if (NPC_F_SYS_SOCKET_GetConnectError(s->iTcpSock, fds[tcpAt].revents) != 0) {
          Fail(s, "Connect server fail.", true);
        } else {
          s->bTcpConnected = true;
          Info(s, "Connect server success.");
          SendLogin(s);
        }
      } else {
        ReadConnection(s);
      }
    }
  }
}

// Returns null when allocation fails.
Srv* NewRecord() { return new (std::nothrow) Srv(); }

// Handles records only partly set up: the hook is removed only if one was added, and the wake fd
// is closed only if one was opened.
void FreeRecord(Srv* s) {
  if (s->iClockHook) NPC_F_SYS_CLOCK_RemoveHook(s->iClockHook);
  if (!s->bDetached) NPC_F_SYS_SOCKET_Close(s->iTcpSock);
  NPC_F_SYS_SOCKET_Close(s->iUdpSock);
  if (s->iWakeFd >= 0) ::close(s->iWakeFd);
  NPC_F_TOOLS_QUEUE_FreeQueue(&s->hQueue);
  delete s;
}

// Returns true for a null handle and logs the calling function's name.
bool NullHandle(const void* h, const char* fn) {
  if (h) return false;
  NPC_F_LOG_SR_WriteLogF("%s in_hAlarmRecvServer error.", fn);
  return true;
}

// A null text is copied as an empty one.
void CopyText(char* dst, size_t size, const char* src) { NPC_F_TEXT_Copy(dst, size, src ? src : ""); }

}  // namespace

// ---- Packets ----------------------------------------------------------------------------------

bool NPC_F_MPI_MON_AS_PR_BuildQuery(const char* clientId, const char* userText, std::vector<uint8_t>* out) {
  // Query body layout: the client id in 32 bytes at offset 0, the user text in 128 bytes at offset
  // 32, and zeroes after that.
  uint8_t body[NPC_D_MPI_MON_AS_QUERY_BODY_LEN] = {};
  CopyText(reinterpret_cast<char*>(body), 32, clientId);
  CopyText(reinterpret_cast<char*>(body + 32), 128, userText);
  std::vector<uint8_t> pkt;
  // The body is first built into a request packet, then wrapped into a datagram.
  return NPC_F_NET_PLAIN_BuildRequest(kFuncQuery, body, sizeof body, &pkt) &&
         NPC_F_NET_PLAIN_BuildDatagram(pkt.data(), static_cast<int>(pkt.size()), 0xEFC1, out);
}

bool NPC_F_MPI_MON_AS_PR_BuildLogin(const char* clientId, int value, const char* userText, const char* text1,
                                    const char* text2, const char* text3, std::vector<uint8_t>* out) {
  // Login body layout: the client id at 0 (32 bytes), the value at 32 (4 bytes), the user text at
  // 36 (128 bytes), then the three texts at 164, 196 and 228 (32, 32 and 28 bytes).
  uint8_t body[NPC_D_MPI_MON_AS_LOGIN_LEN - NPC_D_SMP_COM_HEAD_LEN] = {};
  CopyText(reinterpret_cast<char*>(body), 32, clientId);
  const int32_t v = value;
  memcpy(body + 32, &v, 4);
  CopyText(reinterpret_cast<char*>(body + 36), 128, userText);
  CopyText(reinterpret_cast<char*>(body + 164), 32, text1);
  CopyText(reinterpret_cast<char*>(body + 196), 32, text2);
  CopyText(reinterpret_cast<char*>(body + 228), 28, text3);
  // The constant 2 is written at offset 256.
  const int32_t two = 2;
  memcpy(body + 256, &two, 4);
  return BuildPacket(kFuncLogin, NPC_D_SMP_COM_PACKET_TYPE_REQU, body, sizeof body, out);
}

// Returns 1, and fills ip and port, only for a successful query answer with a usable address.
// Otherwise it returns 0 and leaves both untouched.
int NPC_F_MPI_MON_AS_PR_ParseQueryAnswer(const uint8_t* data, int len, char ip[16], unsigned short* port) {
  if (!data || !ip || !port) return 0;
  std::vector<uint8_t> pkt;
  if (!NPC_F_NET_PLAIN_ReadDatagram(data, len, &pkt)) return 0;
  NPC_S_SMP_COM_PACKET_HEAD h{};
  if (!NPC_F_SMP_COM_ReadPacketHead(pkt.data() + 16, pkt.size() - 16, &h)) return 0;
  // Requires the query function id, an answer type, result 0, and a body long enough to reach the
  // port field.
  if (h.dwFuncId != kFuncQuery || h.usPacketType != NPC_D_SMP_COM_PACKET_TYPE_RESP || h.iResult != 0 ||
      h.dwBodyLen < NPC_D_MPI_MON_AS_QUERY_ANSWER_PORT + 2)
    return 0;
  const uint8_t* body = pkt.data() + NPC_D_SMP_COM_HEAD_LEN;
  char text[16];
  NPC_F_TEXT_CopyRaw(text, sizeof text, reinterpret_cast<const char*>(body + NPC_D_MPI_MON_AS_QUERY_ANSWER_IP), 16);
  uint16_t p;
  memcpy(&p, body + NPC_D_MPI_MON_AS_QUERY_ANSWER_PORT, 2);
  // Refuses empty text, port 0, IPv6 text and any address that fails the check.
  if (!text[0] || p == 0 || NPC_F_SYS_SOCKET_Ipv6(text) || !NPC_F_SYS_SOCKET_CheckIpaddr(text)) return 0;
  memcpy(ip, text, 16);
  *port = p;
  return 1;
}

// ---- The object -------------------------------------------------------------------------------

NPC_H_MPI_MON_ALARM_RECV_SRV NPC_F_MPI_MON_AS_StartAlarmRecvServer(const char* host, unsigned short port,
                                                                   const char* clientId, int value,
                                                                   const char* userText, const char* text1,
                                                                   const char* text2, const char* text3) {
  // Without options, information lines stay off and no state callback is set.
  return NPC_F_MPI_MON_AS_StartAlarmRecvServerEx(host, port, clientId, value, userText, text1, text2, text3, nullptr);
}

NPC_H_MPI_MON_ALARM_RECV_SRV NPC_F_MPI_MON_AS_StartAlarmRecvServerEx(const char* host, unsigned short port,
                                                                     const char* clientId, int value,
                                                                     const char* userText, const char* text1,
                                                                     const char* text2, const char* text3,
                                                                     const NPC_S_MPI_MON_AS_START_OPTIONS* options) {
  Srv* s = NewRecord();
  if (!s) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_AS_StartAlarmRecvServer malloc fail.", 2);
    return nullptr;
  }
  CopyText(s->sHost, sizeof s->sHost, host);
  s->usPort = port;
  CopyText(s->sClientId, sizeof s->sClientId, clientId);
  s->iValue = value;
  CopyText(s->sUserText, sizeof s->sUserText, userText);
  CopyText(s->sText1, sizeof s->sText1, text1);
  CopyText(s->sText2, sizeof s->sText2, text2);
  CopyText(s->sText3, sizeof s->sText3, text3);
  if (options) {
    s->bShowInfo.store(options->bShowInfo ? 1 : 0);
    s->pfState = options->pfState;
    s->pStateUser = options->pStateUser;
  }
  // Initialises the socket library before any socket is made.
  NPC_F_SYS_SOCKET_InitSocketLib();
  // Non-blocking, so neither Wake's write nor the worker's draining read can block.
  s->iWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On failure, FreeRecord releases whatever had been made so far.
  if (s->iWakeFd < 0 || !NPC_F_TOOLS_QUEUE_InitQueue(&s->hQueue, NPC_D_MPI_MON_AS_QUEUE_CAP)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_AS_StartAlarmRecvServer NPC_F_MPI_MON_PR_ARWD_InitWorkData fail.", 2);
    FreeRecord(s);
    return nullptr;
  }
  s->iClockHook = NPC_F_SYS_CLOCK_AddHook(ClockHook, s);
  // Set before the thread starts, so its loop runs from the first check.
  s->bRunning.store(true);
  // std::thread throws if it cannot start a thread. The record, clock hook included, is then freed
  // and null returned.
  try {
    s->worker = std::thread(WorkThread, s);
  } catch (...) {
    s->bRunning.store(false);
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_AS_StartAlarmRecvServer NPC_F_MPI_MON_PR_ARWD_StartWorkThread fail.", 2);
    FreeRecord(s);
    return nullptr;
  }
  return s;
}

// Stops by clearing the flag, waking the worker and joining it, then frees the record. A call from
// the worker itself is refused because the join could never return; the record stays. A detached
// object has no thread and is freed at once.
int NPC_F_MPI_MON_AS_StopAlarmRecvServer(NPC_H_MPI_MON_ALARM_RECV_SRV s) {
  if (NullHandle(s, "NPC_F_MPI_MON_AS_StopAlarmRecvServer")) return 0;
  if (s->worker.joinable()) {
    if (s->worker.get_id() == std::this_thread::get_id()) {
      NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_AS_StopAlarmRecvServer called from its own worker fail.", 2);
      return 0;
    }
    s->bRunning.store(false);
    Wake(s);
    s->worker.join();
  }
  FreeRecord(s);
  return 1;
}

// Takes cbMtx, so the change never lands in the middle of a callback. A null callback sends every
// push to the queue.
int NPC_F_MPI_MON_AS_SetAlarmCallback(NPC_H_MPI_MON_ALARM_RECV_SRV s, NPC_F_MPI_MON_AS_ALARM_CALLBACK callback,
                                      void* user) {
  if (NullHandle(s, "NPC_F_MPI_MON_AS_SetAlarmCallback")) return 0;
  std::lock_guard<std::mutex> lk(s->cbMtx);
  s->pfAlarm = callback;
  s->pAlarmUser = user;
  return 1;
}

int NPC_F_MPI_MON_AS_SetStateCallback(NPC_H_MPI_MON_ALARM_RECV_SRV s, NPC_F_MPI_MON_AS_STATE_CALLBACK callback,
                                      void* user) {
  if (NullHandle(s, "NPC_F_MPI_MON_AS_SetStateCallback")) return 0;
  std::lock_guard<std::mutex> lk(s->cbMtx);
  s->pfState = callback;
  s->pStateUser = user;
  return 1;
}

// A negative wait is treated as 0. Returns 1 only when a record of exactly the expected size comes
// out of the queue.
int NPC_F_MPI_MON_AS_GetAlarmMsg(NPC_H_MPI_MON_ALARM_RECV_SRV s, NPC_S_MPI_MON_CLT_PUSH_MSG* record, int waitMs) {
  if (NullHandle(s, "NPC_F_MPI_MON_AS_GetAlarmMsg")) return 0;
  if (!record) return 0;
  int len = static_cast<int>(sizeof *record);
  return NPC_F_TOOLS_QUEUE_GetData(s->hQueue, record, &len, waitMs < 0 ? 0 : waitMs) && len == sizeof *record ? 1 : 0;
}

int NPC_F_MPI_MON_AS_QuerySrvConnState(NPC_H_MPI_MON_ALARM_RECV_SRV s, int* state) {
  if (NullHandle(s, "NPC_F_MPI_MON_AS_QuerySrvConnState")) return 0;
  if (!state) return 0;
  const int w = s->iWorkState.load();
  *state = w == NPC_D_MPI_MON_AS_STATE_ONLINE ? 2 : (w >= NPC_D_MPI_MON_AS_STATE_QUERY ? 1 : 0);
  return 1;
}

int NPC_F_MPI_MON_AS_IfShowInfoTraceInfo(NPC_H_MPI_MON_ALARM_RECV_SRV s, int on) {
  if (NullHandle(s, "NPC_F_MPI_MON_AS_IfShowInfoTraceInfo")) return 0;
  // Takes effect from the next Info call or query-success line.
  s->bShowInfo.store(on ? 1 : 0);
  return 1;
}

// A detached object has no worker, socket, wake fd or clock hook. It starts in the given state,
// counted as connected, with its ticks set to now. FeedStream drives the same framing and handlers
// the worker uses, and TakeSent returns what it would have sent.
NPC_H_MPI_MON_ALARM_RECV_SRV NPC_F_MPI_MON_AS_PR_CreateDetached(int state) {
  Srv* s = NewRecord();
  if (!s) return nullptr;
  s->bDetached = true;
  s->bRunning.store(true);
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&s->hQueue, NPC_D_MPI_MON_AS_QUEUE_CAP)) {
    FreeRecord(s);
    return nullptr;
  }
  s->iWorkState.store(state);
  s->qwStateTick = s->qwRecvTick = s->qwHeartbeatTick = Now();
  s->bTcpConnected = true;
  return s;
}

int NPC_F_MPI_MON_AS_PR_FeedStream(NPC_H_MPI_MON_ALARM_RECV_SRV s, const uint8_t* data, int len) {
  if (!s || !s->bDetached) return 0;
  // Returns the state after the bytes are handled. For example, it is idle after a broken frame.
  if (data && len > 0) DoHisRecvData(s, data, static_cast<size_t>(len));
  return s->iWorkState.load();
}

void NPC_F_MPI_MON_AS_PR_TakeSent(NPC_H_MPI_MON_ALARM_RECV_SRV s, std::vector<uint8_t>* out) {
  if (!s || !out) return;
  // Swapping hands over the collected bytes. Clearing then drops the old contents of out, which
  // the swap moved into sent.
  out->swap(s->sent);
  s->sent.clear();
}
