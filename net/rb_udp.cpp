// The reliable UDP module: connections, their segments and timers, the input dispatch and the
// operations of net/rb_udp.h.
//
// Each connection keeps two singly linked segment lists with tail pointers: the waiting list
// (built, not yet sent) and the in-flight list (sent, not yet acknowledged, in sequence
// order). A segment is allocated once with room for its head and resent from the same buffer,
// with the current acknowledgement number, packet id and checksum filled in again. Received
// bytes go to an in-order buffer the owner reads, or to an out-of-order cache sorted by
// sequence number. Every time is a 64-bit millisecond tick of the clock seam.
#include "net/rb_udp.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/mit.h"
#include "runtime/reader.h"
#include "runtime/systime.h"

namespace {

constexpr uint16_t kInitialMss = 920;
constexpr uint32_t kInitialWindow = 3640;
constexpr uint32_t kInitialThreshold = 65536;
constexpr uint32_t kMaxThreshold = 65536;
constexpr uint32_t kMinWindowFactor = 7;
constexpr uint32_t kRecvWindow = 65536;
constexpr int64_t kHandshakeResendMs = 500;
constexpr int64_t kHandshakeLimitMs = 20000;
constexpr int64_t kFinResendMs = 500;
constexpr int64_t kFinWaitLimitMs = 60000;
constexpr int64_t kPeerClosedLimitMs = 60000;
constexpr int64_t kSecondMs = 1000;
constexpr int64_t kProbeEveryMs = 4000;
constexpr int kProbeTries = 3;
constexpr int kProbeDrops = 3;
constexpr uint16_t kProbeStep = 100;
constexpr uint16_t kProbeStopAbove = 1419;
constexpr int64_t kHeartbeatRepeatMs = 4000;
constexpr int64_t kHeartbeatBusyMs = 2000;
constexpr int64_t kHeartbeatIdleMs = 30000;
constexpr int64_t kHeartbeatTimeoutMs = 120000;
constexpr uint32_t kMaxRto = 5000;
constexpr uint32_t kStallSends = 500;
constexpr int64_t kCoalesceMs = 200;
constexpr uint32_t kSackEntryLen = 24;
constexpr uint8_t kProbeByte = 0xBB;
constexpr uint8_t kPeerReportType = 7;
constexpr int kPeerReportMinLen = 24;
// Bookkeeping counted for each out-of-order entry against NPC_D_RB_UDP_MAX_OOO_BYTES.
constexpr uint32_t kOooEntryCost = 64;
// Index bits of the connection table: room for NPC_D_RB_UDP_MAX_CONN_NUM connections, and the
// 20 bits above the index of every connection id are random.
constexpr int kConnIndexBits = 12;
static_assert((1 << kConnIndexBits) == NPC_D_RB_UDP_MAX_CONN_NUM, "table size");
// Bytes of SYN+ACK sent to a requester that has not shown it receives them, per byte it sent.
constexpr uint32_t kSynAckBudget = 3;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Sequence comparisons modulo 2^32.
bool seqLt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
bool seqGt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// A data segment: the datagram (head and payload) follows the record in one allocation.
struct Seg {
  Seg* next;
  uint32_t seq;
  uint16_t payLen;
  int dataClass;
  int64_t lastSent;
  uint32_t rto;
  uint32_t sends;
  uint32_t dupAcks;
  bool sacked;
  uint8_t* dgram() { return reinterpret_cast<uint8_t*>(this + 1); }
  int dgramLen() const { return NPC_D_RB_UDP_HEAD_LEN + payLen; }
};

struct SegList {
  Seg* head = nullptr;
  Seg* tail = nullptr;
  uint32_t bytes = 0;
  uint32_t count = 0;

  bool empty() const { return head == nullptr; }
  void pushBack(Seg* s) {
    s->next = nullptr;
    if (tail) tail->next = s;
    else head = s;
    tail = s;
    bytes += s->payLen;
    ++count;
  }
  Seg* popFront() {
    Seg* s = head;
    if (!s) return nullptr;
    head = s->next;
    if (!head) tail = nullptr;
    bytes -= s->payLen;
    --count;
    s->next = nullptr;
    return s;
  }
  // Unlinks s, whose predecessor is prev (null when s is the head).
  void unlink(Seg* prev, Seg* s) {
    if (prev) prev->next = s->next;
    else head = s->next;
    if (tail == s) tail = prev;
    bytes -= s->payLen;
    --count;
    s->next = nullptr;
  }
  void append(SegList& other) {
    if (other.empty()) return;
    if (tail) tail->next = other.head;
    else head = other.head;
    tail = other.tail;
    bytes += other.bytes;
    count += other.count;
    other = SegList();
  }
  void freeAll() {
    while (Seg* s = popFront()) free(s);
  }
};

Seg* newSeg(const char* data, uint16_t len, int dataClass) {
  auto* s = static_cast<Seg*>(malloc(sizeof(Seg) + NPC_D_RB_UDP_HEAD_LEN + len));
  if (!s) return nullptr;
  memset(s, 0, sizeof(Seg));
  s->payLen = len;
  s->dataClass = dataClass;
  memset(s->dgram(), 0, NPC_D_RB_UDP_HEAD_LEN);
  if (len) memcpy(s->dgram() + NPC_D_RB_UDP_HEAD_LEN, data, len);
  return s;
}

// An out-of-order segment held by the receiver.
struct OooSeg {
  OooSeg* next;
  uint32_t seq;
  uint32_t len;
  bool listed;  // named in a selective list already
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Peer report figures of one kind (0 data channel, 1 out-of-band).
struct ReportStat {
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t peerSent = 0;
  uint32_t recvAtReport = 0;
  uint32_t ownLoss = 0;
  uint32_t peerLoss = 0;
  uint32_t reports = 0;
};

}  // namespace

struct NPC_S_RB_UDP_LOGIC_CONN_DATA {
  NPC_S_RB_UDP_LOGIC_CONN_DATA* prev = nullptr;
  NPC_S_RB_UDP_LOGIC_CONN_DATA* next = nullptr;
  uint32_t id = 0;
  // Peer tuple.
  uint32_t portId = 0;
  uint32_t peerIp = 0;
  uint16_t peerPort = 0;
  uint32_t peerConnId = 0;
  // State.
  int state = 0;
  int64_t stateTime = 0;
  int64_t lastResend = 0;  // handshake and FIN resends
  bool everEstablished = false;
  bool hbOutstanding = false;
  bool closedNoticeQueued = false;
  bool stalled = false;
  bool hbNow = false;  // a stall asks for the next heartbeat at once
  bool probing = false;
  bool efs = false;
  bool ownPktId = false;
  bool peerPktId = false;
  bool cac = false;
  bool appClosed = false;
  bool finSent = false;
  uint32_t finSeq = 0;
  // SYN_RECV: bytes the unverified requester sent us (its request and repeats) and bytes of
  // SYN+ACK we sent back; answers stop once they would pass kSynAckBudget times the first.
  uint32_t synBytesIn = 0;
  uint32_t synBytesOut = 0;
  // Timing.
  uint32_t srtt = 0;
  int64_t lastHbSent = 0;
  int64_t firstUnansweredHb = 0;
  int64_t lastHbAnswer = 0;
  bool probeEverSent = false;
  uint16_t mss = kInitialMss;
  uint16_t probeSize = kInitialMss;
  int probeTries = 0;
  int probeDrops = 0;
  // Receive side.
  uint32_t rcvNext = 0;
  std::vector<uint8_t> rbuf;
  size_t rpos = 0;
  OooSeg* ooo = nullptr;
  uint32_t oooCount = 0;
  uint32_t oooCost = 0;
  uint32_t oooUnlisted = 0;
  bool recvNoticePending = false;
  uint16_t peerWindow = 0;
  bool peerWindowKnown = false;
  // Send side.
  uint32_t sndNext = 0;
  SegList waiting;
  SegList flight;
  uint32_t cwnd = kInitialWindow;
  float growth = 3.0f;
  uint32_t threshold = kInitialThreshold;
  bool cacheSend = false;
  std::vector<char> coalesce;
  int64_t coalesceStart = 0;
  int coalesceClass = 0;
  bool blocked = false;
  uint32_t oobCounter = 0;
  // Per second.
  int64_t secondStart = 0;
  uint32_t secNew = 0;
  uint32_t secTimerRe = 0;
  uint32_t secFastRe = 0;
  int lossyRun = 0;
  int cleanRun = 0;
  int cleanBeforeLoss = 0;
  // Statistics.
  uint64_t totalNew = 0;
  uint64_t totalTimerRe = 0;
  uint64_t totalFastRe = 0;
  ReportStat report[2];

  uint32_t unread() const { return static_cast<uint32_t>(rbuf.size() - rpos); }
};
using Conn = NPC_S_RB_UDP_LOGIC_CONN_DATA;

struct NPC_S_RB_UDP_MODULE {
  NPC_F_RB_UDP_SEND_CALLBACK sendCb = nullptr;
  void* sendUser = nullptr;
  NPC_F_RB_UDP_OOB_CALLBACK oobCb = nullptr;
  void* oobUser = nullptr;
  int numberingMode = 0;
  void* table = nullptr;
  Conn* first = nullptr;
  Conn* last = nullptr;
  int halfOpen = 0;
  std::vector<uint32_t> noInboundPorts;  // the owner's ports that take no inbound connections
  std::deque<NPC_S_RB_UDP_BODY_MSG_DATA> msgs;
  uint16_t packetIdCounter = 0;
  int64_t now = 0;  // one clock reading per operation
};
using Module = NPC_S_RB_UDP_MODULE;

// --- Head ------------------------------------------------------------------------------------

void NPC_F_RB_UDP_DecodeHead(const uint8_t* in, NPC_S_RB_UDP_PACKET_HEAD* h) {
  NPC_S_READER r(in, NPC_D_RB_UDP_HEAD_LEN);
  h->usPacketId = r.u16();
  h->usMagic = r.u16();
  h->dwPeerConnId = r.u32();
  h->dwOwnConnId = r.u32();
  h->dwSeqNo = r.u32();
  h->dwAckNo = r.u32();
  h->usFlags = r.u16();
  h->usWindow = r.u16();
  h->usCheckSum = r.u16();
  h->usPacketSize = r.u16();
}

void NPC_F_RB_UDP_EncodeHead(const NPC_S_RB_UDP_PACKET_HEAD* h, uint8_t* out) {
  put16(out + 0, h->usPacketId);
  put16(out + 2, h->usMagic);
  put32(out + 4, h->dwPeerConnId);
  put32(out + 8, h->dwOwnConnId);
  put32(out + 12, h->dwSeqNo);
  put32(out + 16, h->dwAckNo);
  put16(out + 20, h->usFlags);
  put16(out + 22, h->usWindow);
  put16(out + 24, h->usCheckSum);
  put16(out + 26, h->usPacketSize);
}

uint16_t NPC_F_RB_UDP_HeadCheckSum(const uint8_t* head28) {
  uint8_t tmp[NPC_D_RB_UDP_HEAD_LEN];
  memcpy(tmp, head28, sizeof tmp);
  tmp[24] = tmp[25] = 0;
  return static_cast<uint16_t>(NPC_F_SYS_CheckSum(tmp, sizeof tmp));
}

namespace {

// --- Messages ----------------------------------------------------------------------------------

void pushMsg(Module* m, uint32_t type, const Conn* c, uint32_t result = 0) {
  if (m->msgs.size() >= static_cast<size_t>(NPC_D_RB_UDP_MSG_QUEUE_SIZE)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_PushMsgData NPC_F_TOOLS_QUEUE_SetData fail.", 2);
    return;
  }
  NPC_S_RB_UDP_BODY_MSG_DATA msg{};
  msg.dwMsgType = type;
  msg.dwConnId = c->id;
  msg.dwPortId = c->portId;
  msg.dwPeerIpaddr = c->peerIp;
  msg.usPeerPort = c->peerPort;
  msg.ucEfsFlag = (type == NPC_D_RB_UDP_MSG_CONNECT && c->efs) ? 1 : 0;
  msg.dwResult = result;
  m->msgs.push_back(msg);
}

// --- Sending -------------------------------------------------------------------------------------

uint16_t freeRoom(const Conn* c) {
  uint32_t unread = c->unread();
  uint32_t room = unread >= kRecvWindow ? 0 : kRecvWindow - unread;
  return static_cast<uint16_t>(std::min<uint32_t>(room, 65535));
}

uint16_t nextPacketId(Module* m, const Conn* c) {
  if (!c->peerPktId) return NPC_D_RB_UDP_PACKET_ID_PLAIN;
  return ++m->packetIdCounter;
}

// Fills the head of a datagram of len bytes for connection c and computes its checksum.
void fillHead(Module* m, const Conn* c, uint8_t* dg, int len, uint16_t flags, uint32_t seq, uint32_t ack,
              uint16_t window) {
  NPC_S_RB_UDP_PACKET_HEAD h{};
  h.usPacketId = nextPacketId(m, c);
  h.usMagic = NPC_D_RB_UDP_MAGIC;
  h.dwPeerConnId = c->peerConnId;
  h.dwOwnConnId = c->id;
  h.dwSeqNo = seq;
  h.dwAckNo = ack;
  h.usFlags = static_cast<uint16_t>(flags | NPC_D_RB_UDP_FLAG_RUT | (c->ownPktId ? NPC_D_RB_UDP_FLAG_PKTID : 0));
  h.usWindow = window;
  h.usCheckSum = 0;
  h.usPacketSize = static_cast<uint16_t>(len);
  NPC_F_RB_UDP_EncodeHead(&h, dg);
  put16(dg + 24, NPC_F_RB_UDP_HeadCheckSum(dg));
}

void emit(Module* m, const Conn* c, const uint8_t* dg, int len, int prio, int dataClass) {
  if (m->sendCb)
    m->sendCb(m->sendUser, c->portId, c->peerIp, c->peerPort, reinterpret_cast<const char*>(dg), len, prio, 0, 0,
              dataClass);
}

// A packet without stored segment: handshake, acknowledgement, FIN, RST, heartbeat, probe,
// selective list or out-of-band datagram.
void sendPacket(Module* m, const Conn* c, uint16_t flags, uint32_t seq, uint32_t ack, const uint8_t* payload,
                int payLen, int prio) {
  uint8_t stackBuf[NPC_D_RB_UDP_HEAD_LEN + 1472];
  std::vector<uint8_t> heapBuf;
  uint8_t* dg = stackBuf;
  int len = NPC_D_RB_UDP_HEAD_LEN + payLen;
  if (len > static_cast<int>(sizeof stackBuf)) {
    heapBuf.resize(len);
    dg = heapBuf.data();
  }
  if (payLen) memcpy(dg + NPC_D_RB_UDP_HEAD_LEN, payload, payLen);
  fillHead(m, c, dg, len, flags, seq, ack, freeRoom(c));
  emit(m, c, dg, len, prio, 0);
}

void sendAck(Module* m, const Conn* c, uint32_t ack) {
  sendPacket(m, c, NPC_D_RB_UDP_FLAG_ACK, c->sndNext, ack, nullptr, 0, NPC_D_RB_UDP_PRIO_CONTROL);
}

// (Re)sends a data segment with the current acknowledgement number, packet id and checksum.
void sendSeg(Module* m, const Conn* c, Seg* s) {
  fillHead(m, c, s->dgram(), s->dgramLen(), NPC_D_RB_UDP_FLAG_DATA | NPC_D_RB_UDP_FLAG_ACK, s->seq, c->rcvNext,
           static_cast<uint16_t>(kRecvWindow % 65536));
  emit(m, c, s->dgram(), s->dgramLen(), NPC_D_RB_UDP_PRIO_DATA, s->dataClass);
}

void sendHeartbeat(Module* m, Conn* c) {
  sendPacket(m, c, NPC_D_RB_UDP_FLAG_CTRL, c->sndNext, c->rcvNext, nullptr, 0, NPC_D_RB_UDP_PRIO_HEARTBEAT);
  c->lastHbSent = m->now;
  if (!c->hbOutstanding) {
    c->hbOutstanding = true;
    c->firstUnansweredHb = m->now;
  }
  c->hbNow = false;
}

void sendProbe(Module* m, Conn* c) {
  std::vector<uint8_t> pad(c->probeSize, kProbeByte);
  sendPacket(m, c, NPC_D_RB_UDP_FLAG_CTRL, c->sndNext, c->rcvNext, pad.data(), static_cast<int>(pad.size()),
             NPC_D_RB_UDP_PRIO_HEARTBEAT);
  c->lastHbSent = m->now;
  c->probeEverSent = true;
  ++c->probeTries;
}

// --- Connections -----------------------------------------------------------------------------------

Conn* findConn(Module* m, uint32_t id) {
  return id ? static_cast<Conn*>(NPC_F_MIT_QueryDataItemByDataId(m->table, id)) : nullptr;
}

Conn* newConn(Module* m, uint32_t portId, uint32_t peerIp, uint16_t peerPort) {
  Conn* c = new (std::nothrow) Conn;
  if (!c) return nullptr;
  c->id = NPC_F_MIT_AddDataItem(m->table, c);
  if (!c->id) {
    delete c;
    return nullptr;
  }
  c->portId = portId;
  c->peerIp = peerIp;
  c->peerPort = peerPort;
  c->ownPktId = m->numberingMode == 2;
  c->stateTime = c->lastResend = m->now;
  c->prev = m->last;
  if (m->last) m->last->next = c;
  else m->first = c;
  m->last = c;
  return c;
}

void setState(Module* m, Conn* c, int state) {
  if (c->state == NPC_D_RB_UDP_CONN_STATE_SYN_RECV) --m->halfOpen;
  if (state == NPC_D_RB_UDP_CONN_STATE_SYN_RECV) ++m->halfOpen;
  c->state = state;
  c->stateTime = m->now;
}

// Removes the connection and frees it. With notify, the owner hears of the loss: DISCONNECT
// for a connection it was told about (unless it closed it or was told already),
// CONNECT_RESULT 2 for its own connect still in progress; a half-open connection it never
// heard of goes silently.
void deleteConn(Module* m, Conn* c, bool notify) {
  if (notify && !c->appClosed) {
    if (c->state == NPC_D_RB_UDP_CONN_STATE_SYN_SEND) {
      pushMsg(m, NPC_D_RB_UDP_MSG_CONNECT_RESULT, c, NPC_D_RB_UDP_CONNECT_RESULT_NO_ANSWER);
    } else if (c->everEstablished && !c->closedNoticeQueued) {
      c->closedNoticeQueued = true;
      pushMsg(m, NPC_D_RB_UDP_MSG_DISCONNECT, c);
    }
  }
  if (c->state == NPC_D_RB_UDP_CONN_STATE_SYN_RECV) --m->halfOpen;
  NPC_F_MIT_DeleteDataItem(m->table, c->id);
  if (c->prev) c->prev->next = c->next;
  else m->first = c->next;
  if (c->next) c->next->prev = c->prev;
  else m->last = c->prev;
  c->waiting.freeAll();
  c->flight.freeAll();
  while (OooSeg* o = c->ooo) {
    c->ooo = o->next;
    free(o);
  }
  delete c;
}

void enterEstablished(Module* m, Conn* c, int64_t handshakeStart) {
  int64_t rtt = m->now - handshakeStart;
  c->srtt = rtt > 0 ? static_cast<uint32_t>(std::min<int64_t>(rtt, 60000)) : 30;
  setState(m, c, NPC_D_RB_UDP_CONN_STATE_ESTABLISHED);
  c->everEstablished = true;
  c->probing = true;
  c->probeEverSent = false;
  c->lastHbSent = m->now;
  c->lastHbAnswer = m->now;
  c->secondStart = m->now;
}

// --- Sending data ------------------------------------------------------------------------------------

bool canPush(const Conn* c) {
  if (c->state == NPC_D_RB_UDP_CONN_STATE_ESTABLISHED) return true;
  return c->state == NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1 && !c->finSent;
}

// Moves waiting segments in flight while the window has room for them.
void pushWaiting(Module* m, Conn* c) {
  if (!canPush(c)) return;
  while (c->waiting.head && c->flight.bytes + c->waiting.head->payLen <= c->cwnd) {
    Seg* s = c->waiting.popFront();
    s->seq = c->sndNext;
    s->sends = 1;
    s->lastSent = m->now;
    s->rto = 2 * c->srtt;
    s->sacked = false;
    s->dupAcks = 0;
    sendSeg(m, c, s);
    c->sndNext += s->payLen;
    c->flight.pushBack(s);
    ++c->secNew;
    ++c->totalNew;
    ++c->report[0].sent;
  }
  if (c->blocked && c->waiting.bytes < c->cwnd) {
    c->blocked = false;
    pushMsg(m, NPC_D_RB_UDP_MSG_SEND_DATA_NOTIFY, c);
  }
}

// Cuts data into segments of at most one MSS onto list (class label on the last piece).
bool cutSegments(const char* data, size_t len, uint16_t mss, int dataClass, SegList* list) {
  size_t off = 0;
  while (off < len) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(mss, len - off));
    Seg* s = newSeg(data + off, n, off + n == len ? dataClass : 0);
    if (!s) {
      list->freeAll();
      return false;
    }
    list->pushBack(s);
    off += n;
  }
  return true;
}

// Moves the coalescing buffer onto the waiting list as one segment.
bool flushCoalesce(Conn* c) {
  if (c->coalesce.empty()) return true;
  Seg* s = newSeg(c->coalesce.data(), static_cast<uint16_t>(c->coalesce.size()), c->coalesceClass);
  if (!s) return false;
  c->waiting.pushBack(s);
  c->coalesce.clear();
  return true;
}

// --- Receiving data ------------------------------------------------------------------------------------

void appendInOrder(Conn* c, const uint8_t* p, uint32_t n) {
  if (c->rpos > 0 && c->rpos >= c->rbuf.size() / 2) {
    c->rbuf.erase(c->rbuf.begin(), c->rbuf.begin() + static_cast<std::ptrdiff_t>(c->rpos));
    c->rpos = 0;
  }
  c->rbuf.insert(c->rbuf.end(), p, p + n);
  c->rcvNext += n;
}

// Appends cached segments that now continue the stream.
void drainCache(Conn* c) {
  while (OooSeg* o = c->ooo) {
    if (seqGt(o->seq, c->rcvNext)) break;
    uint32_t skip = c->rcvNext - o->seq;
    if (skip < o->len) {
      if (c->unread() + (o->len - skip) > NPC_D_RB_UDP_MAX_UNREAD) break;
      appendInOrder(c, o->data() + skip, o->len - skip);
    }
    c->ooo = o->next;
    --c->oooCount;
    c->oooCost -= o->len + kOooEntryCost;
    if (!o->listed) --c->oooUnlisted;
    free(o);
  }
}

// Inserts a segment that lies ahead of the next expected byte (duplicates ignored).
void cacheSegment(Conn* c, uint32_t seq, const uint8_t* p, uint32_t n) {
  OooSeg** link = &c->ooo;
  while (*link && seqLt((*link)->seq, seq)) link = &(*link)->next;
  if (*link && (*link)->seq == seq) return;
  if (c->oooCost + n + kOooEntryCost > NPC_D_RB_UDP_MAX_OOO_BYTES) return;
  auto* o = static_cast<OooSeg*>(malloc(sizeof(OooSeg) + n));
  if (!o) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED malloc fail.", 2);
    return;
  }
  o->seq = seq;
  o->len = n;
  o->listed = false;
  memcpy(o->data(), p, n);
  o->next = *link;
  *link = o;
  ++c->oooCount;
  ++c->oooUnlisted;
  c->oooCost += n + kOooEntryCost;
}

// A data segment in ESTABLISHED: accept it within the window, then acknowledge.
void recvData(Module* m, Conn* c, uint32_t seq, const uint8_t* p, uint32_t n) {
  uint32_t off = seq - c->rcvNext;
  if (off < kRecvWindow) {
    if (off == 0) {
      if (c->unread() + n <= NPC_D_RB_UDP_MAX_UNREAD) {
        appendInOrder(c, p, n);
        drainCache(c);
        if (!c->recvNoticePending) {
          c->recvNoticePending = true;
          pushMsg(m, NPC_D_RB_UDP_MSG_RECV_DATA_NOTIFY, c);
        }
      }
    } else {
      cacheSegment(c, seq, p, n);
    }
  }
  sendAck(m, c, c->rcvNext);
}

// --- Acknowledgements ------------------------------------------------------------------------------------

void updateRttSample(Conn* c, int64_t sample) {
  uint64_t s = static_cast<uint64_t>(std::max<int64_t>(sample, 0));
  uint64_t base = 7ull * c->srtt;
  if (base + s < 80) c->srtt = 10;
  else c->srtt = static_cast<uint32_t>(std::min<uint64_t>((base + std::max<uint64_t>(s, 1)) / 8, 60000));
}

void fastResend(Module* m, Conn* c, Seg* s) {
  ++s->sends;
  s->lastSent = m->now;
  sendSeg(m, c, s);
  ++c->secFastRe;
  ++c->totalFastRe;
  ++c->report[0].sent;
}

// An acknowledgement number. pureAck: no payload and the peer's window unchanged, the only
// kind that counts as a duplicate (a data segment of a peer that sends too repeats the
// acknowledgement without telling of any loss).
void processAck(Module* m, Conn* c, uint32_t ack, bool pureAck) {
  if (seqGt(ack, c->sndNext)) return;
  Seg* first = c->flight.head;
  if (first && pureAck && ack == first->seq && first->sends == 1) {
    if (++first->dupAcks == 3) fastResend(m, c, first);
  }
  while (Seg* s = c->flight.head) {
    if (seqGt(s->seq + s->payLen, ack)) break;
    if (s->seq + s->payLen == ack && s->sends == 1) updateRttSample(c, m->now - s->lastSent);
    c->flight.popFront();
    free(s);
  }
  pushWaiting(m, c);
}

// A selective list: entries of 24 bytes, each a sequence number the peer holds out of order.
void processSack(Conn* c, const uint8_t* p, uint32_t n) {
  NPC_S_READER r(p, n);
  uint64_t entries = n / kSackEntryLen;
  for (uint64_t i = 0; i < entries; ++i) {
    r.seek(i * kSackEntryLen);
    uint32_t seq = r.u32();
    Seg* prev = nullptr;
    for (Seg* s = c->flight.head; s; prev = s, s = s->next) {
      if (s->seq != seq) continue;
      s->sacked = true;
      if (s != c->flight.tail) {
        c->flight.unlink(prev, s);
        free(s);
      }
      break;
    }
  }
}

// --- Peer reports ------------------------------------------------------------------------------------

void processPeerReport(Conn* c, const uint8_t* p, uint32_t n) {
  NPC_S_READER r(p, n);
  r.skip(4);
  uint32_t kind = r.u32();
  uint32_t peerSent = r.u32();
  r.skip(4);
  uint32_t reset = r.u32();
  uint32_t loss = r.u32();
  if (!r.ok() || kind > 1) return;
  ReportStat& st = c->report[kind];
  if (st.reports > 0 && !reset) {
    uint32_t dSent = peerSent - st.peerSent;
    uint32_t dRecv = st.received - st.recvAtReport;
    st.ownLoss = (dSent && dSent > dRecv) ? static_cast<uint32_t>((uint64_t(dSent - dRecv) * 100) / dSent) : 0;
  }
  st.peerSent = peerSent;
  st.recvAtReport = st.received;
  st.peerLoss = loss;
  ++st.reports;
}

// --- Receiving by state ------------------------------------------------------------------------------------

// ESTABLISHED: the steps 1-5 are exclusive; otherwise DATA and ACK run their steps 6 and 7.
void recvEstablished(Module* m, Conn* c, const NPC_S_RB_UDP_PACKET_HEAD& h, const uint8_t* p, uint32_t n) {
  uint16_t f = h.usFlags;
  if ((f & NPC_D_RB_UDP_FLAG_CTRL) && (f & NPC_D_RB_UDP_FLAG_CAC)) {
    processSack(c, p, n);
    return;
  }
  if ((f & NPC_D_RB_UDP_FLAG_CTRL) && (f & NPC_D_RB_UDP_FLAG_ACK)) {
    // The same smoothing as a data sample, with its 10 ms floor: without it answers on a fast
    // path drive the smoothed RTT, and with it the retransmission time-out, towards 0.
    updateRttSample(c, m->now - c->lastHbSent);
    if (c->probing) {
      c->mss = c->probeSize;
      c->probeTries = 0;
      if (c->probeSize > kProbeStopAbove) c->probing = false;
      else c->probeSize = static_cast<uint16_t>(c->probeSize + kProbeStep);
    } else {
      c->hbOutstanding = false;
      c->lastHbAnswer = m->now;
      c->stalled = false;
    }
    return;
  }
  if (f & NPC_D_RB_UDP_FLAG_CTRL) {
    sendPacket(m, c, NPC_D_RB_UDP_FLAG_CTRL | NPC_D_RB_UDP_FLAG_ACK, c->sndNext, c->rcvNext, nullptr, 0,
               NPC_D_RB_UDP_PRIO_HEARTBEAT);
    return;
  }
  if (f & NPC_D_RB_UDP_FLAG_FIN) {
    // A FIN ahead of bytes still missing waits for them: the peer repeats it.
    if (seqGt(h.dwSeqNo, c->rcvNext)) return;
    sendAck(m, c, h.dwSeqNo + 1);
    c->waiting.freeAll();
    c->flight.freeAll();
    c->coalesce.clear();
    if (c->unread() == 0) {
      deleteConn(m, c, true);
    } else {
      setState(m, c, NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED);
    }
    return;
  }
  if ((f & NPC_D_RB_UDP_FLAG_SYN) && (f & NPC_D_RB_UDP_FLAG_ACK)) {
    sendAck(m, c, c->rcvNext);
    return;
  }
  bool hasData = (f & NPC_D_RB_UDP_FLAG_DATA) != 0;
  if (hasData && n == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED iSjDataLen <= 0.", 2);
    return;
  }
  bool windowChanged = !c->peerWindowKnown || h.usWindow != c->peerWindow;
  c->peerWindow = h.usWindow;
  c->peerWindowKnown = true;
  if (hasData && !c->appClosed) recvData(m, c, h.dwSeqNo, p, n);
  if (f & NPC_D_RB_UDP_FLAG_ACK) processAck(m, c, h.dwAckNo, !hasData && n == 0 && !windowChanged);
}

// FIN_WAIT1: the owner closed; what it queued is still delivered before our FIN.
void recvFinWait(Module* m, Conn* c, const NPC_S_RB_UDP_PACKET_HEAD& h, const uint8_t* p, uint32_t n) {
  uint16_t f = h.usFlags;
  if (f & NPC_D_RB_UDP_FLAG_FIN) {
    // Both owners closed: the peer reads nothing more and ends on this ACK, so nothing is left
    // to deliver either way. Waiting for the ACK of our own FIN as well would wait for a peer
    // that may be gone (its FIN may have crossed ours, and ours been lost).
    sendAck(m, c, h.dwSeqNo + 1);
    deleteConn(m, c, false);
    return;
  }
  if (f & NPC_D_RB_UDP_FLAG_CTRL) {
    if (f & NPC_D_RB_UDP_FLAG_CAC) processSack(c, p, n);
    else if (!(f & NPC_D_RB_UDP_FLAG_ACK))
      sendPacket(m, c, NPC_D_RB_UDP_FLAG_CTRL | NPC_D_RB_UDP_FLAG_ACK, c->sndNext, c->rcvNext, nullptr, 0,
                 NPC_D_RB_UDP_PRIO_HEARTBEAT);
    return;
  }
  if ((f & NPC_D_RB_UDP_FLAG_DATA) && n > 0) {
    // The owner will not read any more: in-order bytes are taken and dropped, so the peer's
    // sender does not stall while ours finishes.
    if (h.dwSeqNo == c->rcvNext) c->rcvNext += n;
    sendAck(m, c, c->rcvNext);
  }
  if (f & NPC_D_RB_UDP_FLAG_ACK) {
    // The ACK of our FIN (acknowledgement = the FIN's sequence + 1) ends the connection. A data
    // segment carries the ACK flag too but answers nothing: its sender may still wait for our
    // acknowledgement of it, which it would never get from a deleted connection. A late copy
    // of an earlier acknowledgement (a resent segment acknowledged again) stops short of the
    // FIN: taking it for the FIN's answer would end our side while a lost FIN leaves the peer
    // waiting for its heartbeat time-out; the FIN is repeated instead.
    if (c->finSent) {
      if (!(f & NPC_D_RB_UDP_FLAG_DATA) && seqGt(h.dwAckNo, c->finSeq)) deleteConn(m, c, false);
      return;
    }
    bool hasData = (f & NPC_D_RB_UDP_FLAG_DATA) != 0;
    bool windowChanged = !c->peerWindowKnown || h.usWindow != c->peerWindow;
    c->peerWindow = h.usWindow;
    c->peerWindowKnown = true;
    processAck(m, c, h.dwAckNo, !hasData && n == 0 && !windowChanged);
  }
}

void recvByState(Module* m, Conn* c, const NPC_S_RB_UDP_PACKET_HEAD& h, const uint8_t* p, uint32_t n) {
  uint16_t f = h.usFlags;
  switch (c->state) {
    case NPC_D_RB_UDP_CONN_STATE_SYN_SEND:
      if ((f & NPC_D_RB_UDP_FLAG_SYN) && (f & NPC_D_RB_UDP_FLAG_ACK) && h.dwOwnConnId != 0) {
        c->peerConnId = h.dwOwnConnId;
        c->rcvNext = h.dwSeqNo + 1;
        c->peerPktId = (f & NPC_D_RB_UDP_FLAG_PKTID) != 0;
        c->cac = (f & NPC_D_RB_UDP_FLAG_CAC) != 0;
        enterEstablished(m, c, c->lastResend);
        sendAck(m, c, c->rcvNext);
        pushMsg(m, NPC_D_RB_UDP_MSG_CONNECT_RESULT, c, NPC_D_RB_UDP_CONNECT_RESULT_OK);
        pushWaiting(m, c);
      }
      return;
    case NPC_D_RB_UDP_CONN_STATE_SYN_RECV:
      if (f & NPC_D_RB_UDP_FLAG_FIN) {
        sendAck(m, c, h.dwSeqNo + 1);
        deleteConn(m, c, false);
        return;
      }
      if ((f & NPC_D_RB_UDP_FLAG_ACK) && !(f & (NPC_D_RB_UDP_FLAG_SYN | NPC_D_RB_UDP_FLAG_CTRL))) {
        enterEstablished(m, c, c->lastResend);
        pushMsg(m, NPC_D_RB_UDP_MSG_CONNECT, c);
        // The handshake's last ACK may have been lost and this be the first data segment.
        if (f & NPC_D_RB_UDP_FLAG_DATA) recvEstablished(m, c, h, p, n);
      }
      return;
    case NPC_D_RB_UDP_CONN_STATE_ESTABLISHED:
      recvEstablished(m, c, h, p, n);
      return;
    case NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1:
      recvFinWait(m, c, h, p, n);
      return;
    case NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED:
      if (f & NPC_D_RB_UDP_FLAG_FIN) sendAck(m, c, h.dwSeqNo + 1);
      return;
    default:
      return;
  }
}

// Whether a packet of connection c that comes from an address other than the peer's may move
// the connection there: its sequence is the next one we expect (as every packet of the peer
// carries once we hold all it sent, a SYN+ACK included), or it acknowledges bytes we have in
// flight (our FIN counting as one byte). A sender that only knows the two ids has neither.
bool mayFollowPeer(const Conn* c, const NPC_S_RB_UDP_PACKET_HEAD& h) {
  if (h.dwSeqNo == c->rcvNext) return true;
  if (!(h.usFlags & NPC_D_RB_UDP_FLAG_ACK)) return false;
  const uint32_t oldest = c->flight.head ? c->flight.head->seq : c->sndNext;
  const uint32_t top = c->finSent ? c->finSeq + 1 : c->sndNext;
  return seqGt(h.dwAckNo, oldest) && !seqGt(h.dwAckNo, top);
}

// A bare ACK that answers a FIN for a connection we do not hold, addressed from the id the FIN
// named, so that the peer can finish.
void answerStrayFin(Module* m, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                    const NPC_S_RB_UDP_PACKET_HEAD& in) {
  uint8_t dg[NPC_D_RB_UDP_HEAD_LEN];
  NPC_S_RB_UDP_PACKET_HEAD h{};
  h.usPacketId = NPC_D_RB_UDP_PACKET_ID_PLAIN;
  h.usMagic = NPC_D_RB_UDP_MAGIC;
  h.dwPeerConnId = in.dwOwnConnId;
  h.dwOwnConnId = in.dwPeerConnId;
  h.dwSeqNo = in.dwAckNo;
  h.dwAckNo = in.dwSeqNo + 1;
  h.usFlags = NPC_D_RB_UDP_FLAG_ACK | NPC_D_RB_UDP_FLAG_RUT;
  h.usWindow = 65535;
  h.usPacketSize = NPC_D_RB_UDP_HEAD_LEN;
  NPC_F_RB_UDP_EncodeHead(&h, dg);
  put16(dg + 24, NPC_F_RB_UDP_HeadCheckSum(dg));
  if (m->sendCb)
    m->sendCb(m->sendUser, portId, peerIp, peerPort, reinterpret_cast<const char*>(dg), sizeof dg,
              NPC_D_RB_UDP_PRIO_CONTROL, 0, 0, 0);
}

// A requester's address may be forged: what we send it before its ACK arrives stays within
// kSynAckBudget times what it sent, so a forged request cannot turn this port into an
// amplifier. A real peer that lost our answers repeats its SYN, which widens the budget.
bool synAckAllowed(const Conn* c) {
  return static_cast<uint64_t>(c->synBytesOut) + NPC_D_RB_UDP_HEAD_LEN <=
         static_cast<uint64_t>(kSynAckBudget) * c->synBytesIn;
}

void sendSynAck(Module* m, Conn* c) {
  c->lastResend = m->now;
  if (!synAckAllowed(c)) return;
  sendPacket(m, c,
             NPC_D_RB_UDP_FLAG_SYN | NPC_D_RB_UDP_FLAG_ACK | NPC_D_RB_UDP_FLAG_CAC |
                 (c->efs ? NPC_D_RB_UDP_FLAG_EFS : 0),
             0, c->rcvNext, nullptr, 0, NPC_D_RB_UDP_PRIO_CONTROL);
  c->synBytesOut += NPC_D_RB_UDP_HEAD_LEN;
}

void sendSyn(Module* m, Conn* c) {
  sendPacket(m, c, NPC_D_RB_UDP_FLAG_SYN | NPC_D_RB_UDP_FLAG_CAC | (c->efs ? NPC_D_RB_UDP_FLAG_EFS : 0), 0, 0,
             nullptr, 0, NPC_D_RB_UDP_PRIO_CONTROL);
  c->lastResend = m->now;
}

void sendFin(Module* m, Conn* c) {
  if (!c->finSent) {
    c->finSent = true;
    c->finSeq = c->sndNext;
  }
  sendPacket(m, c, NPC_D_RB_UDP_FLAG_FIN, c->finSeq, c->rcvNext, nullptr, 0, NPC_D_RB_UDP_PRIO_CONTROL);
  c->lastResend = m->now;
}

bool takesNoInbound(const Module* m, uint32_t portId) {
  return std::find(m->noInboundPorts.begin(), m->noInboundPorts.end(), portId) != m->noInboundPorts.end();
}

// A connection request (peer connection id 0, SYN without ACK) of len bytes.
int acceptRequest(Module* m, uint32_t portId, uint32_t peerIp, uint16_t peerPort, const NPC_S_RB_UDP_PACKET_HEAD& h,
                  int len) {
  if (h.dwOwnConnId == 0) return 1;  // answers to it would look like requests themselves
  // A port whose owner takes no inbound connections answers no request at all: nothing it
  // would send could be of use, and a forged request must not make it send anything.
  if (takesNoInbound(m, portId)) return 1;
  for (Conn* c = m->first; c; c = c->next) {
    if (c->portId == portId && c->peerIp == peerIp && c->peerPort == peerPort && c->peerConnId == h.dwOwnConnId) {
      if (c->state == NPC_D_RB_UDP_CONN_STATE_SYN_RECV) {
        c->synBytesIn += static_cast<uint32_t>(len);
        sendSynAck(m, c);
      }
      return 1;
    }
  }
  if (m->halfOpen >= NPC_D_RB_UDP_MAX_HALF_OPEN) {
    for (Conn* c = m->first; c; c = c->next) {
      if (c->state == NPC_D_RB_UDP_CONN_STATE_SYN_RECV) {
        deleteConn(m, c, false);
        break;
      }
    }
  }
  Conn* c = newConn(m, portId, peerIp, peerPort);
  if (!c) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_InputRecvUdpData NPC_F_RB_UDP_PR_CreateLogicConn malloc fail.", 2);
    return 0;
  }
  c->peerConnId = h.dwOwnConnId;
  c->rcvNext = h.dwSeqNo + 1;
  c->efs = (h.usFlags & NPC_D_RB_UDP_FLAG_EFS) != 0;
  c->peerPktId = (h.usFlags & NPC_D_RB_UDP_FLAG_PKTID) != 0;
  c->cac = (h.usFlags & NPC_D_RB_UDP_FLAG_CAC) != 0;
  c->synBytesIn = static_cast<uint32_t>(len);
  setState(m, c, NPC_D_RB_UDP_CONN_STATE_SYN_RECV);
  sendSynAck(m, c);
  c->sndNext = 1;
  return 1;
}

// --- Timers ----------------------------------------------------------------------------------------

void sendSackList(Module* m, Conn* c) {
  if (!c->cac || c->oooUnlisted == 0) return;
  uint32_t maxEntries = std::max<uint32_t>(1, c->probeSize / kSackEntryLen);
  std::vector<uint8_t> list;
  for (OooSeg* o = c->ooo; o && list.size() / kSackEntryLen < maxEntries; o = o->next) {
    if (o->listed) continue;
    size_t at = list.size();
    list.resize(at + kSackEntryLen, 0);
    put32(list.data() + at, o->seq);
    o->listed = true;
    --c->oooUnlisted;
  }
  if (!list.empty())
    sendPacket(m, c, NPC_D_RB_UDP_FLAG_CTRL | NPC_D_RB_UDP_FLAG_CAC, c->sndNext, c->rcvNext, list.data(),
               static_cast<int>(list.size()), NPC_D_RB_UDP_PRIO_SACK);
}

// The window law, once per second while new segments went out.
void secondTick(Module* m, Conn* c) {
  if (m->now - c->secondStart < kSecondMs) return;
  c->secondStart = m->now;
  if (c->secNew > 0) {
    int64_t mss = c->mss;
    int64_t minWin = kMinWindowFactor * mss;
    if (c->secTimerRe + c->secFastRe > 0) {
      if (c->lossyRun == 0) c->cleanBeforeLoss = c->cleanRun;
      ++c->lossyRun;
      c->cleanRun = 0;
      if (c->cwnd > minWin) c->cwnd = static_cast<uint32_t>(c->cwnd - mss);
      if (c->lossyRun == 3) {
        c->growth = 1.0f;
        if (c->cleanBeforeLoss > 9) c->threshold = static_cast<uint32_t>(std::max<int64_t>(c->cwnd - mss, mss));
        c->cwnd = static_cast<uint32_t>(std::max<int64_t>(minWin, static_cast<int64_t>(c->cwnd) - 3 * mss));
      }
    } else {
      ++c->cleanRun;
      c->lossyRun = 0;
      if (static_cast<int64_t>(c->cwnd) < static_cast<int64_t>(c->threshold) - mss)
        c->cwnd = static_cast<uint32_t>(c->cwnd + static_cast<int64_t>(c->growth * static_cast<float>(mss)));
      else if (c->threshold < kMaxThreshold)
        c->threshold = static_cast<uint32_t>(c->threshold + mss / 5);
    }
  }
  c->secNew = c->secTimerRe = c->secFastRe = 0;
}

void probeTimer(Module* m, Conn* c) {
  if (c->probeEverSent && m->now - c->lastHbSent < kProbeEveryMs) return;
  if (c->probeTries >= kProbeTries) {
    c->probeTries = 0;
    c->probeSize = static_cast<uint16_t>(c->probeSize - kProbeStep);
    if (++c->probeDrops >= kProbeDrops) {
      c->probing = false;
      return;
    }
  }
  sendProbe(m, c);
}

// Returns false when the connection was reset and deleted.
bool heartbeatTimer(Module* m, Conn* c) {
  if (c->hbOutstanding) {
    if (m->now - c->firstUnansweredHb >= kHeartbeatTimeoutMs) {
      NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_DoStateTimer_ESTABLISHED heartbeat timeout, closeconnect.", 2);
      if (!c->appClosed && !c->closedNoticeQueued) {
        c->closedNoticeQueued = true;
        pushMsg(m, NPC_D_RB_UDP_MSG_DISCONNECT, c);
      }
      sendPacket(m, c, NPC_D_RB_UDP_FLAG_RST, c->sndNext, c->rcvNext, nullptr, 0, NPC_D_RB_UDP_PRIO_CONTROL);
      deleteConn(m, c, false);
      return false;
    }
    if (m->now - c->lastHbSent >= kHeartbeatRepeatMs) sendHeartbeat(m, c);
    return true;
  }
  if (c->stalled) c->stalled = false;  // no heartbeat outstanding: retransmitting resumes
  int64_t every = (c->waiting.bytes + c->flight.bytes + c->coalesce.size() > 0) ? kHeartbeatBusyMs : kHeartbeatIdleMs;
  if (c->hbNow || m->now - c->lastHbSent >= every) sendHeartbeat(m, c);
  return true;
}

void retransmitTimer(Module* m, Conn* c) {
  if (c->stalled) return;
  for (Seg* s = c->flight.head; s; s = s->next) {
    if (s->sacked || m->now - s->lastSent < s->rto) continue;
    ++s->sends;
    s->lastSent = m->now;
    if (s->rto < kMaxRto) s->rto += c->srtt;
    sendSeg(m, c, s);
    ++c->secTimerRe;
    ++c->totalTimerRe;
    ++c->report[0].sent;
    if (s->sends >= kStallSends) {
      c->stalled = true;
      if (!c->hbOutstanding) c->hbNow = true;
      break;
    }
  }
}

void coalesceTimer(Module* m, Conn* c) {
  if (!c->coalesce.empty() && m->now - c->coalesceStart >= kCoalesceMs) flushCoalesce(c);
}

// One connection's timer pass. Returns false when the connection was deleted.
bool connTimer(Module* m, Conn* c) {
  switch (c->state) {
    case NPC_D_RB_UDP_CONN_STATE_SYN_SEND:
      if (m->now - c->stateTime >= kHandshakeLimitMs) {
        deleteConn(m, c, true);
        return false;
      }
      if (m->now - c->lastResend >= kHandshakeResendMs) sendSyn(m, c);
      return true;
    case NPC_D_RB_UDP_CONN_STATE_SYN_RECV:
      if (m->now - c->stateTime >= kHandshakeLimitMs) {
        deleteConn(m, c, false);
        return false;
      }
      if (m->now - c->lastResend >= kHandshakeResendMs) sendSynAck(m, c);
      return true;
    case NPC_D_RB_UDP_CONN_STATE_ESTABLISHED:
      coalesceTimer(m, c);
      pushWaiting(m, c);
      sendSackList(m, c);
      secondTick(m, c);
      if (c->probing) probeTimer(m, c);
      else if (!heartbeatTimer(m, c)) return false;
      retransmitTimer(m, c);
      return true;
    case NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1:
      if (m->now - c->stateTime >= kFinWaitLimitMs) {
        deleteConn(m, c, false);
        return false;
      }
      if (!c->finSent) {
        pushWaiting(m, c);
        secondTick(m, c);
        retransmitTimer(m, c);
        if (c->waiting.empty() && c->flight.empty()) sendFin(m, c);
      } else if (m->now - c->lastResend >= kFinResendMs) {
        sendFin(m, c);
      }
      return true;
    case NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED:
      if (m->now - c->stateTime >= kPeerClosedLimitMs) {
        deleteConn(m, c, true);
        return false;
      }
      return true;
    default:
      return true;
  }
}

// The earliest tick at which connTimer has something to do for c (INT64_MAX: nothing).
int64_t connDue(const Conn* c, int64_t now) {
  int64_t due = INT64_MAX;
  auto at = [&due](int64_t t) { due = std::min(due, t); };
  auto retrans = [&]() {
    if (c->stalled) return;
    for (const Seg* s = c->flight.head; s; s = s->next)
      if (!s->sacked) at(s->lastSent + s->rto);
  };
  switch (c->state) {
    case NPC_D_RB_UDP_CONN_STATE_SYN_SEND:
    case NPC_D_RB_UDP_CONN_STATE_SYN_RECV:
      if (c->state == NPC_D_RB_UDP_CONN_STATE_SYN_SEND || synAckAllowed(c)) at(c->lastResend + kHandshakeResendMs);
      at(c->stateTime + kHandshakeLimitMs);
      break;
    case NPC_D_RB_UDP_CONN_STATE_ESTABLISHED:
      if (c->cac && c->oooUnlisted > 0) at(now);
      if (!c->coalesce.empty()) at(c->coalesceStart + kCoalesceMs);
      if (c->waiting.head && c->flight.bytes + c->waiting.head->payLen <= c->cwnd) at(now);
      if (c->secNew > 0) at(c->secondStart + kSecondMs);
      if (c->probing) {
        at(c->probeEverSent ? c->lastHbSent + kProbeEveryMs : now);
      } else if (c->hbOutstanding) {
        at(c->lastHbSent + kHeartbeatRepeatMs);
        at(c->firstUnansweredHb + kHeartbeatTimeoutMs);
      } else if (c->hbNow || c->stalled) {
        at(now);
      } else {
        bool busy = c->waiting.bytes + c->flight.bytes + c->coalesce.size() > 0;
        at(c->lastHbSent + (busy ? kHeartbeatBusyMs : kHeartbeatIdleMs));
      }
      retrans();
      break;
    case NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1:
      at(c->stateTime + kFinWaitLimitMs);
      if (c->finSent) {
        at(c->lastResend + kFinResendMs);
      } else {
        if (c->waiting.empty() && c->flight.empty()) at(now);
        if (c->waiting.head && c->flight.bytes + c->waiting.head->payLen <= c->cwnd) at(now);
        if (c->secNew > 0) at(c->secondStart + kSecondMs);
        retrans();
      }
      break;
    case NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED:
      at(c->stateTime + kPeerClosedLimitMs);
      break;
    default:
      break;
  }
  return due;
}

int startConnect(Module* m, uint32_t portId, uint32_t peerIp, uint16_t peerPort, uint32_t* connId, bool efs) {
  if (!m || !peerIp || !peerPort) return 0;
  m->now = NPC_F_SYS_GetTickCount64();
  Conn* c = newConn(m, portId, peerIp, peerPort);
  if (!c) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_SetupLogicConnect malloc fail.", 2);
    return 0;
  }
  c->efs = efs;
  setState(m, c, NPC_D_RB_UDP_CONN_STATE_SYN_SEND);
  sendSyn(m, c);
  c->sndNext = 1;
  if (connId) *connId = c->id;
  return 1;
}

}  // namespace

// --- Operations ------------------------------------------------------------------------------------

NPC_H_RB_UDP NPC_F_RB_UDP_CreateRbUdpModule(NPC_F_RB_UDP_SEND_CALLBACK sendCb, void* sendUser,
                                            NPC_F_RB_UDP_OOB_CALLBACK oobCb, void* oobUser, int numberingMode) {
  Module* m = new (std::nothrow) Module;
  if (!m) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_CreateRbUdpModule malloc fail.", 2);
    return nullptr;
  }
  m->table = NPC_F_MIT_CreateIndexTableModuleEx(kConnIndexBits);
  if (!m->table) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_CreateRbUdpModule NPC_F_MIT_CreateIndexTableModule malloc fail.", 2);
    delete m;
    return nullptr;
  }
  m->sendCb = sendCb;
  m->sendUser = sendUser;
  m->oobCb = oobCb;
  m->oobUser = oobUser;
  m->numberingMode = numberingMode;
  m->now = NPC_F_SYS_GetTickCount64();
  return m;
}

void NPC_F_RB_UDP_DestroyRbUdpModule(NPC_H_RB_UDP m) {
  if (!m) return;
  while (m->first) deleteConn(m, m->first, true);
  NPC_F_MIT_DestroyIndexTableModule(m->table);
  delete m;
}

void NPC_F_RB_UDP_Timer(NPC_H_RB_UDP m) {
  if (!m) return;
  m->now = NPC_F_SYS_GetTickCount64();
  for (Conn* c = m->first; c;) {
    Conn* next = c->next;
    connTimer(m, c);
    c = next;
  }
}

int NPC_F_RB_UDP_GetNextTimeout(NPC_H_RB_UDP m) {
  if (!m) return -1;
  int64_t now = NPC_F_SYS_GetTickCount64();
  int64_t due = INT64_MAX;
  for (const Conn* c = m->first; c; c = c->next) due = std::min(due, connDue(c, now));
  if (due == INT64_MAX) return -1;
  return static_cast<int>(std::clamp<int64_t>(due - now, 0, INT_MAX));
}

int NPC_F_RB_UDP_InputRecvUdpData(NPC_H_RB_UDP m, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                  const char* data, int len) {
  if (!m) return 0;
  if (!data || len < NPC_D_RB_UDP_HEAD_LEN) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_InputRecvUdpData dwPacketFlag or usPacketSize error.", 2);
    return 1;
  }
  const auto* dg = reinterpret_cast<const uint8_t*>(data);
  NPC_S_RB_UDP_PACKET_HEAD h;
  NPC_F_RB_UDP_DecodeHead(dg, &h);
  if (h.usMagic != NPC_D_RB_UDP_MAGIC || h.usPacketSize != len) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_InputRecvUdpData dwPacketFlag or usPacketSize error.", 2);
    return 1;
  }
  if (NPC_F_RB_UDP_HeadCheckSum(dg) != h.usCheckSum) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_InputRecvUdpData NPC_F_SYS_CheckSum fail.", 2);
    return 1;
  }
  if (!(h.usFlags & NPC_D_RB_UDP_FLAG_RUT)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_PR_InputRecvUdpData dwFlagRUT is 0.", 2);
    return 1;
  }
  m->now = NPC_F_SYS_GetTickCount64();
  const uint8_t* payload = dg + NPC_D_RB_UDP_HEAD_LEN;
  uint32_t payLen = static_cast<uint32_t>(len - NPC_D_RB_UDP_HEAD_LEN);

  if (h.dwPeerConnId != 0) {
    Conn* c = findConn(m, h.dwPeerConnId);
    // A known connection hears only from its own peer connection once that is known.
    if (c && (c->portId != portId || (c->peerConnId != 0 && h.dwOwnConnId != c->peerConnId))) c = nullptr;
    if (!c) {
      if (h.usFlags & NPC_D_RB_UDP_FLAG_FIN) answerStrayFin(m, portId, peerIp, peerPort, h);
      return 1;
    }
    if (h.usFlags & NPC_D_RB_UDP_FLAG_OOB) {
      ++c->report[1].received;
      if (payLen >= static_cast<uint32_t>(kPeerReportMinLen) && payload[0] == kPeerReportType)
        processPeerReport(c, payload, payLen);
      if (m->oobCb)
        m->oobCb(m->oobUser, c->id, c->peerIp, c->peerPort, h.dwSeqNo, reinterpret_cast<const char*>(payload),
                 static_cast<int>(payLen));
      return 1;
    }
    // The connection ids alone do not make the sender the peer: from another address the
    // packet must also continue the peer's stream or acknowledge what we have in flight, as
    // the peer's own packets do after a NAT gave it a new address. Anything else is dropped.
    if ((peerIp != c->peerIp || peerPort != c->peerPort) && !mayFollowPeer(c, h)) return 1;
    ++c->report[0].received;
    if (h.usFlags & NPC_D_RB_UDP_FLAG_RST) {
      // A reset counts only inside the receive window, where the peer's next sequence lies.
      if (h.dwSeqNo - c->rcvNext >= kRecvWindow) return 1;
      deleteConn(m, c, true);
      return 1;
    }
    c->peerIp = peerIp;
    c->peerPort = peerPort;
    recvByState(m, c, h, payload, payLen);
    return 1;
  }
  if ((h.usFlags & NPC_D_RB_UDP_FLAG_SYN) && !(h.usFlags & NPC_D_RB_UDP_FLAG_ACK))
    return acceptRequest(m, portId, peerIp, peerPort, h, len);
  if (h.usFlags & NPC_D_RB_UDP_FLAG_FIN) answerStrayFin(m, portId, peerIp, peerPort, h);
  return 1;
}

int NPC_F_RB_UDP_SetPortNoInbound(NPC_H_RB_UDP m, uint32_t portId, int flag) {
  if (!m) return 0;
  auto& v = m->noInboundPorts;
  v.erase(std::remove(v.begin(), v.end(), portId), v.end());
  if (flag) v.push_back(portId);
  return 1;
}

int NPC_F_RB_UDP_SetupLogicConnect(NPC_H_RB_UDP m, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                   uint32_t* connId) {
  return startConnect(m, portId, peerIp, peerPort, connId, false);
}

int NPC_F_RB_UDP_SetupEfsLogicConnect(NPC_H_RB_UDP m, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                                      uint32_t* connId) {
  return startConnect(m, portId, peerIp, peerPort, connId, true);
}

int NPC_F_RB_UDP_CloseLogicConnect(NPC_H_RB_UDP m, uint32_t connId) {
  if (!m) return 0;
  Conn* c = findConn(m, connId);
  if (!c || c->appClosed) return 0;
  m->now = NPC_F_SYS_GetTickCount64();
  c->appClosed = true;
  switch (c->state) {
    case NPC_D_RB_UDP_CONN_STATE_SYN_SEND:
      sendPacket(m, c, NPC_D_RB_UDP_FLAG_RST, c->sndNext, c->rcvNext, nullptr, 0, NPC_D_RB_UDP_PRIO_CONTROL);
      deleteConn(m, c, false);
      return 1;
    case NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED:
      deleteConn(m, c, false);
      return 1;
    case NPC_D_RB_UDP_CONN_STATE_SYN_RECV:
      setState(m, c, NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1);
      c->waiting.freeAll();
      sendFin(m, c);
      return 1;
    default:
      flushCoalesce(c);
      setState(m, c, NPC_D_RB_UDP_CONN_STATE_FIN_WAIT1);
      // Our FIN follows once everything queued has been acknowledged.
      pushWaiting(m, c);
      if (c->waiting.empty() && c->flight.empty()) sendFin(m, c);
      return 1;
  }
}

int NPC_F_RB_UDP_GetMsgData(NPC_H_RB_UDP m, NPC_S_RB_UDP_BODY_MSG_DATA* msg) {
  if (!m || !msg || m->msgs.empty()) return 0;
  *msg = m->msgs.front();
  m->msgs.pop_front();
  return 1;
}

int NPC_F_RB_UDP_RecvData(NPC_H_RB_UDP m, uint32_t connId, int room, char* buf, uint32_t* portId,
                          uint32_t* peerIp, uint16_t* peerPort) {
  if (!m) return -1;
  Conn* c = findConn(m, connId);
  if (!c) return -2;
  if (c->appClosed) return -3;
  if (portId) *portId = c->portId;
  if (peerIp) *peerIp = c->peerIp;
  if (peerPort) *peerPort = c->peerPort;
  c->recvNoticePending = false;
  if (!buf || room <= 0) return 0;
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(room), c->unread());
  if (n) memcpy(buf, c->rbuf.data() + c->rpos, n);
  c->rpos += n;
  if (c->rpos == c->rbuf.size()) {
    c->rbuf.clear();
    c->rpos = 0;
  }
  if (c->state == NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED && c->unread() == 0) {
    m->now = NPC_F_SYS_GetTickCount64();
    deleteConn(m, c, true);
  }
  return static_cast<int>(n);
}

int NPC_F_RB_UDP_SendData(NPC_H_RB_UDP m, uint32_t connId, const char* data, int len, int dataClass) {
  if (!m) return 0;
  Conn* c = findConn(m, connId);
  if (!c) return 0;
  if (c->appClosed) {
    NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_SendData bIfAppCloseConn is TRUE.", 2);
    return 0;
  }
  if (c->state == NPC_D_RB_UDP_CONN_STATE_PEER_CLOSED || len < 0 || (len > 0 && !data)) return 0;
  if (len == 0) return 1;
  m->now = NPC_F_SYS_GetTickCount64();
  SegList fresh;
  if (!c->cacheSend) {
    if (!cutSegments(data, static_cast<size_t>(len), c->mss, dataClass, &fresh)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_SendData malloc fail.", 2);
      return 0;
    }
  } else {
    // Cache-send: the coalesced bytes and the new ones form one stream; whole MSS pieces go
    // out, a shorter rest waits in the coalescing buffer.
    std::vector<char> all(c->coalesce);
    all.insert(all.end(), data, data + len);
    size_t full = all.size() / c->mss * c->mss;
    size_t tail = all.size() - full;
    if (!cutSegments(all.data(), full, c->mss, dataClass, &fresh)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_RB_UDP_SendData malloc fail.", 2);
      return 0;
    }
    if (tail && (full > 0 || c->coalesce.empty())) c->coalesceStart = m->now;
    c->coalesce.assign(all.end() - static_cast<std::ptrdiff_t>(tail), all.end());
    c->coalesceClass = dataClass;
  }
  c->waiting.append(fresh);
  if (c->waiting.bytes >= c->cwnd) c->blocked = true;
  pushWaiting(m, c);
  return 1;
}

int NPC_F_RB_UDP_GetWaitSendDataLen(NPC_H_RB_UDP m, uint32_t connId) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  if (!c) return 0;
  uint64_t n = uint64_t(c->waiting.bytes) + c->flight.bytes + c->coalesce.size();
  return static_cast<int>(std::min<uint64_t>(n, INT_MAX));
}

int NPC_F_RB_UDP_CheckConnIfAllowSend(NPC_H_RB_UDP m, uint32_t connId) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  if (!c) return 0;
  if (c->waiting.bytes < c->cwnd) return 1;
  c->blocked = true;
  return 0;
}

int NPC_F_RB_UDP_SetCacheSend(NPC_H_RB_UDP m, uint32_t connId, int flag) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  if (!c) return 0;
  c->cacheSend = flag != 0;
  if (!c->cacheSend && !c->coalesce.empty()) {
    m->now = NPC_F_SYS_GetTickCount64();
    if (!flushCoalesce(c)) return 0;
    pushWaiting(m, c);
  }
  return 1;
}

int NPC_F_RB_UDP_GetConnMSS(NPC_H_RB_UDP m, uint32_t connId) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  return c ? c->mss : 0;
}

int NPC_F_RB_UDP_SendOobData(NPC_H_RB_UDP m, uint32_t connId, const char* payload, int len) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  if (!c || c->state != NPC_D_RB_UDP_CONN_STATE_ESTABLISHED || c->appClosed) return 0;
  if (!payload || len <= 0 || len > NPC_D_RB_UDP_MAX_OOB_LEN) return 0;
  m->now = NPC_F_SYS_GetTickCount64();
  sendPacket(m, c, NPC_D_RB_UDP_FLAG_OOB, c->oobCounter++, c->rcvNext, reinterpret_cast<const uint8_t*>(payload),
             len, NPC_D_RB_UDP_PRIO_DATA);
  ++c->report[1].sent;
  return 1;
}

int NPC_F_RB_UDP_GetNetStatReport(NPC_H_RB_UDP m, uint32_t connId, int kind, uint32_t* sent, uint32_t* received,
                                  uint32_t* peerSent, uint32_t* ownLossPct, uint32_t* peerLossPct,
                                  uint32_t* reports) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  if (!c || kind < 0 || kind > 1) return 0;
  const ReportStat& st = c->report[kind];
  if (sent) *sent = st.sent;
  if (received) *received = st.received;
  if (peerSent) *peerSent = st.peerSent;
  if (ownLossPct) *ownLossPct = st.ownLoss;
  if (peerLossPct) *peerLossPct = st.peerLoss;
  if (reports) *reports = st.reports;
  return 1;
}

int NPC_F_RB_UDP_GetConnStat(NPC_H_RB_UDP m, uint32_t connId, NPC_S_RB_UDP_CONN_STAT* st) {
  Conn* c = m ? findConn(m, connId) : nullptr;
  if (!c || !st) return 0;
  st->iState = c->state;
  st->dwCongestionWindow = c->cwnd;
  st->dwThreshold = c->threshold;
  st->dwMss = c->mss;
  st->dwProbeSize = c->probeSize;
  st->bProbing = c->probing ? 1 : 0;
  st->dwSmoothedRtt = c->srtt;
  st->dwWaitBytes = c->waiting.bytes + static_cast<uint32_t>(c->coalesce.size());
  st->dwFlightBytes = c->flight.bytes;
  st->dwUnreadBytes = c->unread();
  st->dwCachedSegments = c->oooCount;
  st->qwSegmentsSent = c->totalNew;
  st->qwTimerResends = c->totalTimerRe;
  st->qwFastResends = c->totalFastRe;
  st->fGrowthFactor = c->growth;
  return 1;
}

int NPC_F_RB_UDP_GetConnCount(NPC_H_RB_UDP m) { return m ? NPC_F_MIT_GetItemCount(m->table) : 0; }
