// The LAN search module (see lan_search.h): its record and tables, start and stop, the worker
// loop and timer step, the datagram handlers, the table copies and edits, tracing, and the
// transaction requests.
//
// Threads and locks. The worker alone receives; it handles each datagram and runs the timer
// step under the module mutex. API calls take the same mutex; sends from either side go out on
// the module's non-blocking socket while it is held. The worker sleeps in poll() on its socket
// and an eventfd that stop, the refresh and trace calls and fake clock advances write to, so a
// stop ends the worker at once and the stop joins it before anything is freed.
//
// Look-ups. The tables are fixed arrays of 4000 slots searched linearly; the search runs over a
// compact key array (used flag, MAC address, adapter addresses) so that 4000 answers or echoes
// against a full table stay within a few milliseconds, and the 928-byte entries are touched only
// for a slot whose key matched.
#include "net/lan_search.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "net/syscall.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/queue.h"
#include "runtime/random.h"
#include "runtime/reader.h"
#include "runtime/systime.h"
#include "runtime/text.h"
#include "runtime/thread.h"

namespace {

// Every socket, fcntl, poll and close call on the module's sockets goes through the table this
// returns, not straight to the system.
const NPC_S_NET_SYSCALL_TABLE& Sys() { return *NPC_F_NET_SYSCALL_Get(); }

// --- Wire layouts --------------------------------------------------------------------------------

constexpr int kHeadLen = 16;
// An NPD head is the mark (4 bytes), the length (2), the type (1) and a zero byte, as PutNpdHead
// writes it.
constexpr int kNpdHeadLen = 8;
// Search request: the 16-byte head, the search id at 16, a zero word at 20, the local port at 24
// and the constant 3 at 26.
constexpr int kSearchRequLen = 28;
constexpr int kTraceParamLen = 32;
constexpr int kDevLogTextOff = 32;   // module id 16, sequence 20, MAC 24 (6 + 2), text
// NPD search request: the 8-byte head, the module id at 8, the constant 1 at 12, and zeros up to
// 28.
constexpr int kNpdSearchRequLen = 28;
constexpr int kNpdTraceLen = 28;
// NPD debug datagram: the head, the draw at 8, the device number at 12, the module id at 16, and
// six 32-bit values from 20 to 43.
constexpr int kNpdDebugLen = 48;
// The shortest NPD answer DoSdkAnswer reads. Its fields run from the device number at 8 to the
// second value at 124, ending at 128.
constexpr int kNpdAnswerLen = 128;
constexpr int kNpdLogTextOff = 20;   // module id 8, sequence 12, device number 16, text
// One adapter on the wire: a 32-byte name, the MAC at 32, then the gateway, IP and netmask words
// at 44, 52 and 56.
constexpr int kWireAdapterLen = 92;
constexpr int kLogLineMax = 1024;
// The poll time-out of the worker. The timer step runs after each poll, so it runs at least this
// often even when nothing arrives.
constexpr int kWorkerWaitMs = 100;
// At most this many datagrams are handled per poll pass, so a flood cannot hold off the timer
// step.
constexpr int kRecvBatch = 256;
// A device not heard from for longer than this is dropped by the once-a-second sweep, which runs
// only while auto refresh is on.
constexpr int64_t kExpiryAfterMs = 9000;
constexpr int64_t kOncePerSecondMs = 1000;
// The longest single poll while a transaction waits; the time left is worked out again after each
// poll.
constexpr int kTransStepMs = 200;
// The module's receive buffer: a refresh of a full table makes 4000 devices answer at once
// (about 1.2 KiB of kernel memory each), and each reachability probe brings one more datagram.
constexpr int kModuleRecvBufBytes = 4 << 20;

// Offsets of one search answer form (offsets from the datagram's start; -1: absent).
struct AnswerForm {
  // Copied into the entry's message version, and tested for form-specific steps (the form 3
  // fields, echo probes, reachability).
  int iForm;
  int iMinLen;  // the whole fixed part: the first adapter's offset
  int iAnswerData16, iName, iDevId, iUser, iSetPwd, iCloud, iCloudPort, iDevIp, iDevPort, iChNum;
  int iEmpowerMode, iEmpowerCode, iIdType, iDhcp, iAdapterNum, iReach, iNtsPort;
  int iState, iCustomFlag, iProtoVer, iAdapters;
  const char* sCreateFailLog;
};

// Form 1 has no answer block, device IP, port or reach byte. So its reach is always 0, and every
// form 1 answer draws an echo probe.
constexpr AnswerForm kForm1 = {1,   284, -1,  96,  128, 160, 192, 196, 260, -1,  -1,  262, -1, -1,
                               264, 272, 280, -1,  -1,  -1,  -1,  -1,  284,
                               "NPC_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP NPC_F_MPI_MON_SEARCH_CreateDevData fail."};
// Form 2 moves the name and the following fields 16 bytes further on, to make room for the 16-byte
// answer block at 96. It adds the device IP, the port, the empowerment fields, the reach byte at
// 388 and the NTS port.
constexpr AnswerForm kForm2 = {2,   420, 96,  112, 144, 176, 208, 212, 276, 278, 294, 296, 300, 304,
                               368, 376, 384, 388, 390, -1,  -1,  -1,  420,
                               "NPC_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP_V2 NPC_F_MPI_MON_SEARCH_CreateDevData fail."};
// Form 3 is form 2 plus the state bytes at 424, the custom flag at 428 and the protocol version at
// 488. Its adapters therefore start at 492.
constexpr AnswerForm kForm3 = {3,   492, 96,  112, 144, 176, 208, 212, 276, 278, 294, 296, 300, 304,
                               368, 376, 384, 388, 390, 424, 428, 488, 492,
                               "NPC_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP_V3 NPC_F_MPI_MON_SEARCH_CreateDevData fail."};

// --- Little-endian writers ------------------------------------------------------------------------

void PutU16(uint8_t* p, uint16_t v) {
  // Little-endian: 0x1234 is written as 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  // Byte i takes bits 8*i to 8*i+7, so 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies text into a fixed field of fieldLen bytes: at most fieldLen - 1 bytes and a NUL (the
// field is zeroed first).
void PutText(uint8_t* p, int fieldLen, const char* text) {
  std::memset(p, 0, static_cast<size_t>(fieldLen));
  // A null text leaves the field all zeros.
  if (text) NPC_F_TEXT_CopyRaw(reinterpret_cast<char*>(p), static_cast<size_t>(fieldLen), text, std::strlen(text));
}
// The 16-byte common head: the mark, the total length, the type, the answer flag, the request
// number and the result, all little-endian.
void PutHead(uint8_t* p, uint16_t len, uint8_t type, uint8_t answerFlag, uint32_t requNo, int32_t result) {
  PutU32(p, NPC_D_NSCOMMN_MARK);
  PutU16(p + 4, len);
  p[6] = type;
  p[7] = answerFlag;
  PutU32(p + 8, requNo);
  PutU32(p + 12, static_cast<uint32_t>(result));
}
void PutNpdHead(uint8_t* p, uint16_t len, uint8_t type) {
  PutU32(p, NPC_D_DPS_NPD_MARK);
  PutU16(p + 4, len);
  p[6] = type;
  p[7] = 0;
}

// "%d.%d.%d.%d" of an address whose most significant byte is the first octet, into a 16-byte
// field.
void AddrText(uint32_t v, char (&out)[16]) { NPC_F_SYS_GetIpaddrStrByHost(v, out); }

// One datagram to addr (host byte order):port on sock. 1 when the whole datagram went.
int SendDatagram(int sock, uint32_t addr, unsigned short port, const uint8_t* data, int len) {
  // A closed module socket (-1) reports a failed send without a call.
  if (sock < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(addr);
  // MSG_NOSIGNAL keeps a send error from raising SIGPIPE in the process.
  const ssize_t n = Sys().pfSendTo(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A short send counts as a failure, the same as an error.
  return n == len ? 1 : 0;
}

// A UDP socket on any local port with broadcast on, non-blocking: the descriptor, or -1. With
// recvBuf > 0 the receive buffer is raised to that (as far as the system allows; a refusal is
// not a failure).
int OpenBroadcastSocket(unsigned short port, unsigned short* boundPort, int recvBuf = 0) {
  int sock = Sys().pfSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  // The steps run in order: non-blocking, broadcast allowed, bind, then getsockname. The last one
  // reads back the port the system chose when port is 0. The first failure closes the socket.
  const int fl = Sys().pfFcntl(sock, F_GETFL, 0);
  if (fl < 0 || Sys().pfFcntl(sock, F_SETFL, fl | O_NONBLOCK) != 0 ||
      Sys().pfSetSockOpt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      Sys().pfBind(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      Sys().pfGetSockName(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Sys().pfClose(sock);
    return -1;
  }
  // The SO_RCVBUF result is ignored, so a smaller buffer granted by the system still gives a
  // working socket.
  if (recvBuf > 0) Sys().pfSetSockOpt(sock, SOL_SOCKET, SO_RCVBUF, &recvBuf, sizeof recvBuf);
  // The port is reported in host byte order.
  if (boundPort) *boundPort = ntohs(a.sin_port);
  return sock;
}

// One datagram from sock into buf: its length (>= 0) with the sender, or -1 when none waits.
int RecvDatagram(int sock, uint8_t* buf, int cap, uint32_t* fromAddr, unsigned short* fromPort) {
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  // The socket is non-blocking, so an empty queue returns -1 here at once, and so does any other
  // receive error.
  const ssize_t n = Sys().pfRecvFrom(sock, buf, static_cast<size_t>(cap), 0, reinterpret_cast<sockaddr*>(&from), &fl);
  if (n < 0) return -1;
  *fromAddr = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
  *fromPort = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
  return static_cast<int>(n);
}

}  // namespace

// --- The module record ----------------------------------------------------------------------------

namespace {

// The compact key of a device slot, scanned by every look-up.
struct DevKey {
  // Every look-up tests this flag first. A slot whose flag is clear is free, whatever its DevSlot
  // still holds.
  uint8_t bUsed;
  uint8_t ucAdapterNum;
  uint8_t ucMac[6];
  uint32_t dwAdapterAddr[NPC_D_MPI_MON_SEARCH_ADAPTER_MAX];  // host byte order
};

struct DevSlot {
  // Indexed the same way as tDevKeys: slot i's key and entry are tDevKeys[i] and tDevSlots[i].
  NPC_S_MPI_MON_SEARCH_DEV_DATA tData;
  uint32_t dwAnswerValue;  // the value at offset 16 of the answer, kept uninterpreted
  // Refreshed on each answer and compared by the expiry sweep in TimerStep.
  int64_t qwLastHeardTick;
};

}  // namespace

struct NPC_S_MPI_MON_SEARCH_DEV_MODULE {
  // Guards the tables, counts, trace flags and settings. The worker holds it per datagram and for
  // the timer step, and the API calls hold it too.
  std::mutex tMutex;
  // Atomic because the worker tests it without the mutex. StopServer clears it before the wake-up.
  std::atomic<bool> bRun{false};
  void* hThread = nullptr;
  int iSock = -1;
  int iWakeFd = -1;
  int iClockHookId = 0;

  // The port the system gave the module socket. It is put into search and trace requests as the
  // port to answer.
  unsigned short usLocalPort = 0;
  unsigned short usDevSearchPort = NPC_D_MPI_MON_SEARCH_DEV_PORT;
  unsigned short usSdkSearchPort = NPC_D_MPI_MON_SEARCH_SDK_PORT;
  // Random per module. It goes into each search request.
  uint32_t dwSearchId = 0;
  // Trace log datagrams must carry this id, or DoDevLog and DoSdkLog drop them.
  uint32_t dwModuleId = 0;

  // Refresh.
  int bAutoRefresh = 0;
  // In seconds, never below 1. TimerStep multiplies it by 1000 to get milliseconds.
  int iRefreshInterval = 1;
  // When set, the next timer step searches whatever the elapsed time.
  bool bFirstSearch = true;
  int64_t qwLastSearchTick = 0;
  int64_t qwLastExpiryTick = 0;

  std::vector<uint8_t> tRecvBuf;
  std::vector<DevSlot> tDevSlots;
  std::vector<DevKey> tDevKeys;
  // Always equals the number of keys whose bUsed is set: each setting and clearing of the flag
  // moves it by one.
  int iDevCount = 0;
  std::vector<NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA> tSdkSlots;
  // One byte per SDK slot, 1 when that slot of tSdkSlots is taken.
  std::vector<uint8_t> tSdkUsed;
  int iSdkCount = 0;

  // Device tracing.
  bool bTraceOn = false;
  // Set when tracing is turned off. The next timer step sends a single "off" and clears it.
  bool bTraceOffPending = false;
  uint8_t ucTraceMac[6] = {};
  int64_t qwLastTraceTick = 0;
  // SDK tracing and debug values.
  bool bSdkTraceOn = false;
  bool bSdkTraceOffPending = false;
  int iSdkTraceDevNo = 0;
  // Set by NPC_F_MPI_MON_CLT_SetSdkDevParam and cleared when SDK tracing stops. While set, each
  // trace send is followed by the debug datagram.
  bool bSdkDebugSet = false;
  int iSdkDebugDevNo = 0;
  uint32_t dwSdkDebugDraw = 0;
  int32_t iSdkDebugValues[6] = {};
  int64_t qwLastSdkTraceTick = 0;

  // Traced log lines wait here until NPC_F_MPI_MON_CLT_GetDevLogInfo takes them.
  void* pDevLogQueue = nullptr;
  void* pSdkLogQueue = nullptr;

  // The table copy handed to callers. Its buffer is reused, so a returned pointer lasts until the
  // next copy or until the module is freed.
  std::vector<NPC_S_MPI_MON_SEARCH_DEV_DATA> tDevCopy;
  std::vector<NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA> tSdkCopy;

  // Device ids already logged as claimed by two MAC addresses (logged once each; bounded by
  // the table size, then started afresh).
  std::set<std::string> tTwiceClaimedLogged;
};

namespace {

using Module = NPC_S_MPI_MON_SEARCH_DEV_MODULE;

// Adds 1 to the eventfd counter, which makes the worker's poll return. The worker then drains the
// counter.
void WakeWorker(Module* m) {
  if (m->iWakeFd < 0) return;
  const uint64_t one = 1;
  ssize_t r = write(m->iWakeFd, &one, sizeof one);
  (void)r;
}

// Receives the module given to NPC_F_SYS_CLOCK_AddHook at start.
void ClockHook(void* user) { WakeWorker(static_cast<Module*>(user)); }

// --- Sends (mutex held) ------------------------------------------------------------------------------

int SendBroadcast(Module* m, unsigned short port, const uint8_t* data, int len) {
  // The target is read at each send, so a change made by NPC_F_MPI_MON_SEARCH_SetBroadcastAddr
  // applies to the next send. The broadcast guard also checks it at that point.
  return SendDatagram(m->iSock, NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue(), port, data, len);
}

void ClearDevTable(Module* m) {
  // Only the keys are cleared. The stale DevSlot data stays in place but is never read, because
  // every look-up tests bUsed first.
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE; ++i) m->tDevKeys[static_cast<size_t>(i)].bUsed = 0;
  m->iDevCount = 0;
}

// The search request, broadcast twice in a row; a failed send empties the device table.
int SendSearchRequest(Module* m) {
  uint8_t d[kSearchRequLen];
  std::memset(d, 0, sizeof d);
  PutHead(d, kSearchRequLen, NPC_D_NSCOMMN_NM_DEV_SEARCH_REQU, 0, 0, 0);
  PutU32(d + 16, m->dwSearchId);
  PutU32(d + 20, 0);
  PutU16(d + 24, m->usLocalPort);
  PutU16(d + 26, 3);
  // The && skips the second send if the first one fails. Either failure empties the table.
  const int ok = SendBroadcast(m, m->usDevSearchPort, d, kSearchRequLen) &&
                 SendBroadcast(m, m->usDevSearchPort, d, kSearchRequLen);
  if (!ok) ClearDevTable(m);
  return ok;
}

void SendTraceParam(Module* m, bool on) {
  uint8_t d[kTraceParamLen];
  std::memset(d, 0, sizeof d);
  PutHead(d, kTraceParamLen, NPC_D_NSCOMMN_NM_SET_BROAD_TRACE_PARAM, 0, 0, 0);
  // Offsets: the traced MAC at 16, the on/off word at 22, the local port at 24 and the module id
  // at 28, so trace logs come back to this module.
  std::memcpy(d + 16, m->ucTraceMac, 6);
  PutU16(d + 22, on ? 1 : 0);
  PutU16(d + 24, m->usLocalPort);
  PutU32(d + 28, m->dwModuleId);
  SendBroadcast(m, m->usDevSearchPort, d, kTraceParamLen);
}

void SendSdkTrace(Module* m, bool on) {
  uint8_t d[kNpdTraceLen];
  std::memset(d, 0, sizeof d);
  PutNpdHead(d, kNpdTraceLen, NPC_D_DPS_NPD_TRACE_PARAM);
  // The device number, the on/off word, the local port and the module id, as four 32-bit words
  // from offset 8.
  PutU32(d + 8, static_cast<uint32_t>(m->iSdkTraceDevNo));
  PutU32(d + 12, on ? 1 : 0);
  PutU32(d + 16, m->usLocalPort);
  PutU32(d + 20, m->dwModuleId);
  SendBroadcast(m, m->usSdkSearchPort, d, kNpdTraceLen);
}

void SendSdkDebug(Module* m) {
  uint8_t d[kNpdDebugLen];
  std::memset(d, 0, sizeof d);
  PutNpdHead(d, kNpdDebugLen, NPC_D_DPS_NPD_DEBUG_PARAM);
  PutU32(d + 8, m->dwSdkDebugDraw);
  PutU32(d + 12, static_cast<uint32_t>(m->iSdkDebugDevNo));
  PutU32(d + 16, m->dwModuleId);
  for (int i = 0; i < 6; ++i) PutU32(d + 20 + 4 * i, static_cast<uint32_t>(m->iSdkDebugValues[i]));
  SendBroadcast(m, m->usSdkSearchPort, d, kNpdDebugLen);
}

void SendEchoRequest(Module* m, uint32_t addr) {
  uint8_t d[kHeadLen];
  // The request number is fixed, so DoEcho can tell our probes' answers from any other echo.
  PutHead(d, kHeadLen, NPC_D_NSCOMMN_ECHO, 0, NPC_D_MPI_MON_SEARCH_ECHO_REQU_NO, 0);
  if (m->iSock >= 0 && !SendDatagram(m->iSock, addr, m->usDevSearchPort, d, kHeadLen))
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_SEARCH_SendUdpMsg_ECHO_RequMsg NPC_F_MPI_MON_SEARCH_SendLiveMsg fail.", 2);
}

// --- Timer step (mutex held) ---------------------------------------------------------------------------

void TimerStep(Module* m) {
  const int64_t now = NPC_F_SYS_GetTickCount64();
  if (m->bAutoRefresh) {
    // With an interval of 5, a search goes out when 5000 ms or more have passed since the last
    // one, or at once on the first step.
    if (m->bFirstSearch || now - m->qwLastSearchTick >= static_cast<int64_t>(m->iRefreshInterval) * 1000) {
      m->bFirstSearch = false;
      m->qwLastSearchTick = now;
      SendSearchRequest(m);
    }
    // The sweep runs at most once a second. Example: a device last heard at tick 1000 is still
    // kept at 10000 and is dropped by the first sweep after 10000.
    if (now - m->qwLastExpiryTick >= kOncePerSecondMs) {
      m->qwLastExpiryTick = now;
      for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE; ++i) {
        DevKey& k = m->tDevKeys[static_cast<size_t>(i)];
        if (k.bUsed && now - m->tDevSlots[static_cast<size_t>(i)].qwLastHeardTick > kExpiryAfterMs) {
          k.bUsed = 0;
          --m->iDevCount;
        }
      }
    }
  }
  if (m->bTraceOn) {
    // While tracing is on, the trace parameters are sent again every second.
    if (now - m->qwLastTraceTick >= kOncePerSecondMs) {
      m->qwLastTraceTick = now;
      SendTraceParam(m, true);
    }
  } else if (m->bTraceOffPending) {
    m->bTraceOffPending = false;
    SendTraceParam(m, false);
  }
  if (m->bSdkTraceOn) {
    if (now - m->qwLastSdkTraceTick >= kOncePerSecondMs) {
      m->qwLastSdkTraceTick = now;
      SendSdkTrace(m, true);
      // The debug values go out in the same second as the SDK trace, and only while it is on.
      if (m->bSdkDebugSet) SendSdkDebug(m);
    }
  } else if (m->bSdkTraceOffPending) {
    m->bSdkTraceOffPending = false;
    SendSdkTrace(m, false);
  }
}

// --- Datagram handlers (mutex held) -----------------------------------------------------------------------

// Queues one traced log line, formatted "%-6d  %s" (sequence number, text).
void QueueLogLine(void* queue, uint32_t seq, const uint8_t* text, int textLen) {
  // The text is cut to fit this buffer, 1023 characters at most plus a NUL.
  char t[kLogLineMax];
  NPC_F_TEXT_CopyRaw(t, sizeof t, reinterpret_cast<const char*>(text), static_cast<size_t>(textLen));
  char line[kLogLineMax + 16];
  // The sequence number is left-aligned in six columns and followed by two spaces: sequence 42
  // gives "42" plus six spaces, then the text.
  const int n = snprintf(line, sizeof line, "%-6d  %s", static_cast<int>(seq), t);
  // The queued length includes the NUL and is capped at the buffer size. The queue result is
  // ignored, so a line the queue refuses is lost.
  if (n > 0) NPC_F_TOOLS_QUEUE_SetData(queue, line, n + 1 < static_cast<int>(sizeof line) ? n + 1 : static_cast<int>(sizeof line), 0);
}

// Reads an address field of a wire adapter (little-endian u32, most significant byte = first
// octet).
uint32_t AdapterAddr(NPC_S_READER r, int off) {
  // The reader is a by-value copy, so this seek does not move the caller's reader.
  r.seek(static_cast<uint64_t>(off));
  return r.u32();
}

void DoSearchAnswer(Module* m, const AnswerForm& f, const uint8_t* data, int len, uint32_t fromAddr) {
  // A datagram shorter than its form's fixed part would leave the entry half stale.
  if (len < f.iMinLen) return;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  uint8_t mac[6];
  // In every form the MAC is at offset 20.
  std::memcpy(mac, data + 20, 6);
  char devId[32];
  NPC_F_TEXT_CopyRaw(devId, sizeof devId, reinterpret_cast<const char*>(data + f.iDevId), 32);

  int slot = -1, freeSlot = -1;
  // One scan finds the first free slot and the matching slot together. A match needs both the MAC
  // and the device id, so an answer with the same MAC but a new id takes a new slot, and the old
  // slot waits for expiry.
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE; ++i) {
    const DevKey& k = m->tDevKeys[static_cast<size_t>(i)];
    if (!k.bUsed) {
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    if (std::memcmp(k.ucMac, mac, 6) == 0 &&
        std::strcmp(m->tDevSlots[static_cast<size_t>(i)].tData.sDevId, devId) == 0) {
      slot = i;
      break;
    }
  }
  const bool fresh = slot < 0;
  if (fresh) {
    // With all 4000 slots taken and no match, the answer is logged and dropped, and no slot
    // changes.
    if (freeSlot < 0) {
      NPC_F_LOG_SR_WriteLog(f.sCreateFailLog, 2);
      return;
    }
    slot = freeSlot;
  }
  DevSlot& s = m->tDevSlots[static_cast<size_t>(slot)];
  DevKey& k = m->tDevKeys[static_cast<size_t>(slot)];
  NPC_S_MPI_MON_SEARCH_DEV_DATA& e = s.tData;

  // The reachability of the adapters is this client's knowledge, not a wire field: it stays
  // with an adapter address across answers.
  uint32_t oldAddr[NPC_D_MPI_MON_SEARCH_ADAPTER_MAX];
  int32_t oldReach[NPC_D_MPI_MON_SEARCH_ADAPTER_MAX];
  // A fresh slot has no adapters to carry over, whatever its stale key holds.
  const int oldNum = fresh ? 0 : k.ucAdapterNum;
  for (int i = 0; i < oldNum; ++i) {
    oldAddr[i] = k.dwAdapterAddr[i];
    oldReach[i] = e.tAdapter[i].iReachState;
  }

  // The whole entry is zeroed, so fields missing from this form or from a short text read as zero.
  std::memset(&e, 0, sizeof e);
  // A field absent from the form (offset -1) keeps the zero left by the memset. The same holds for
  // i32 and u16 below.
  auto text = [&](char* dst, size_t dstSize, int off, int width) {
    if (off >= 0) NPC_F_TEXT_CopyRaw(dst, dstSize, reinterpret_cast<const char*>(data + off), static_cast<size_t>(width));
  };
  auto i32 = [&](int off) -> int32_t {
    if (off < 0) return 0;
    r.seek(static_cast<uint64_t>(off));
    return r.i32();
  };
  auto u16 = [&](int off) -> uint16_t {
    if (off < 0) return 0;
    r.seek(static_cast<uint64_t>(off));
    return r.u16();
  };
  e.iMsgVerNo = f.iForm;
  r.seek(16);
  // The word at 16 is kept in the slot, outside the copied entry.
  s.dwAnswerValue = r.u32();
  r.seek(28);
  e.dwVendorId = r.u32();
  text(e.sDevModel, sizeof e.sDevModel, 32, 32);
  text(e.sQXDevModel, sizeof e.sQXDevModel, 64, 32);
  if (f.iAnswerData16 >= 0) std::memcpy(e.ucAnswerData, data + f.iAnswerData16, 16);
  text(e.sDevName, sizeof e.sDevName, f.iName, 32);
  // The id was already cut to 31 characters and a NUL when it was read for the look-up.
  NPC_F_TEXT_CopyRaw(e.sDevId, sizeof e.sDevId, devId, sizeof devId);
  text(e.sDevUserName, sizeof e.sDevUserName, f.iUser, 32);
  e.bIfSetPwd = i32(f.iSetPwd);
  text(e.sCloudServerAddr, sizeof e.sCloudServerAddr, f.iCloud, 64);
  e.usCloudServerPort = u16(f.iCloudPort);
  text(e.sDevIpaddr, sizeof e.sDevIpaddr, f.iDevIp, 16);
  e.iDevPort = u16(f.iDevPort);
  e.usChNum = u16(f.iChNum);
  e.iDevNtsUdpPort = u16(f.iNtsPort);
  e.iEmpowerMode = i32(f.iEmpowerMode);
  text(e.sEmpowerCode, sizeof e.sEmpowerCode, f.iEmpowerCode, 64);
  e.iDevIdType = i32(f.iIdType);
  // The word 4 bytes after the id type. All three forms have an id type offset.
  e.bIfAllowSetIpaddr = i32(f.iIdType + 4);
  e.bIfEnableDhcp = i32(f.iDhcp);
  if (f.iForm == 3) {
    // At most 31 characters, so the 32-byte field keeps its NUL.
    text(e.sCustomFlag, sizeof e.sCustomFlag, f.iCustomFlag, 32);
    e.iProtocolVer = i32(f.iProtoVer);
    // The two state bytes are read only for protocol version 258 and above. Example: state 5
    // becomes 0, and result 7 becomes 99.
    if (e.iProtocolVer >= 258) {
      const uint8_t state = data[f.iState];
      const uint8_t result = data[f.iState + 1];
      e.bIfStateValid = 1;
      e.connectState = state < 4 ? state : 0;
      e.iSrvConnResult = result < 5 ? result : 99;
    }
  }
  // Form 1 has no reach byte, so its reach is 0.
  const uint8_t reach = f.iReach >= 0 ? data[f.iReach] : 0;

  // Adapters: the count the answer gives (a negative count is none), at most 5, and no more
  // than the datagram holds.
  int64_t num = i32(f.iAdapterNum);
  // Three limits apply in turn. Example: form 2 with a count of 9 and a 654-byte datagram holds
  // (654 - 420) / 92 = 2 whole adapters, so 2 are read.
  if (num < 0) num = 0;
  const int64_t held = (static_cast<int64_t>(len) - f.iAdapters) / kWireAdapterLen;
  if (num > held) num = held;
  if (num > NPC_D_MPI_MON_SEARCH_ADAPTER_MAX) num = NPC_D_MPI_MON_SEARCH_ADAPTER_MAX;
  e.iAdapterNum = static_cast<int32_t>(num);
  for (int i = 0; i < e.iAdapterNum; ++i) {
    const int base = f.iAdapters + i * kWireAdapterLen;
    NPC_S_MPI_MON_SEARCH_ADAPTER& a = e.tAdapter[i];
    text(a.sAdapterName, sizeof a.sAdapterName, base, 32);
    NPC_F_SYS_GetStringMacAddr(data + base + 32, a.sMacAddr);
    // The three addresses are read at fixed offsets inside the 92-byte adapter. Each is a
    // little-endian word whose most significant byte is the first octet.
    const uint32_t gw = AdapterAddr(r, base + 44);
    const uint32_t ip = AdapterAddr(r, base + 52);
    const uint32_t mask = AdapterAddr(r, base + 56);
    AddrText(gw, a.sGateway);
    AddrText(ip, a.sIpaddr);
    AddrText(mask, a.sNetmask);
    k.dwAdapterAddr[i] = ip;
    // A known address takes back its old reachability. A new address starts at 0 from the memset.
    for (int j = 0; j < oldNum; ++j)
      if (oldAddr[j] == ip) {
        a.iReachState = oldReach[j];
        break;
      }
    // Only the adapter the answer came from can be raised by the device's own reach byte, and this
    // never lowers a value held from before.
    if (f.iForm >= 2 && ip == fromAddr && reach > a.iReachState) a.iReachState = reach;
  }
  k.ucAdapterNum = static_cast<uint8_t>(e.iAdapterNum);
  std::memcpy(k.ucMac, mac, 6);
  // An answer renews the slot's life, whether the slot is new or old.
  s.qwLastHeardTick = NPC_F_SYS_GetTickCount64();
  if (fresh) {
    k.bUsed = 1;
    ++m->iDevCount;
  }
  // A probe goes to the sender when the form has no reach byte or the device reported 0. DoEcho
  // sets reach 2 when the answer comes back.
  if (f.iForm == 1 || reach == 0) SendEchoRequest(m, fromAddr);
}

void DoEcho(Module* m, const uint8_t* data, int len, uint32_t fromAddr, unsigned short fromPort) {
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  // The answer flag is byte 7, and the request number follows it at 8.
  r.seek(7);
  const uint8_t answerFlag = r.u8();
  const uint32_t requNo = r.u32();
  if (answerFlag == 0) {
    // The peer's reachability probe: an ECHO is its 16-byte head alone, so only that head goes
    // back, with the answer flag set and the length field saying 16. Whatever a sender appends
    // is not reflected: the answer is never larger than an ECHO, however large the request.
    if (len < kHeadLen) return;
    uint8_t back[kHeadLen];
    std::memcpy(back, data, kHeadLen);
    PutU16(back + 4, kHeadLen);
    back[7] = 1;
    if (m->iSock >= 0) SendDatagram(m->iSock, fromAddr, fromPort, back, kHeadLen);
    return;
  }
  // Only answers to our own probes count.
  if (requNo != NPC_D_MPI_MON_SEARCH_ECHO_REQU_NO) return;
  // Every used slot with an adapter at the sender's address is marked reachable (2), not only the
  // first one found.
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE; ++i) {
    const DevKey& k = m->tDevKeys[static_cast<size_t>(i)];
    if (!k.bUsed) continue;
    for (int j = 0; j < k.ucAdapterNum; ++j)
      if (k.dwAdapterAddr[j] == fromAddr) m->tDevSlots[static_cast<size_t>(i)].tData.tAdapter[j].iReachState = 2;
  }
}

void DoDevLog(Module* m, const uint8_t* data, int len) {
  // The datagram must hold at least one text byte past offset 32, and device tracing must be on.
  if (len <= kDevLogTextOff || !m->bTraceOn) return;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  r.seek(16);
  const uint32_t moduleId = r.u32();
  const uint32_t seq = r.u32();
  if (moduleId != m->dwModuleId) return;
  QueueLogLine(m->pDevLogQueue, seq, data + kDevLogTextOff, len - kDevLogTextOff);
}

void DoSdkAnswer(Module* m, const uint8_t* data, int len, uint32_t fromAddr) {
  // Answers shorter than 128 bytes are dropped before any field is read.
  if (len < kNpdAnswerLen) return;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  r.seek(8);
  const int32_t devNo = r.i32();
  int slot = -1, freeSlot = -1;
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE; ++i) {
    if (!m->tSdkUsed[static_cast<size_t>(i)]) {
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    if (m->tSdkSlots[static_cast<size_t>(i)].iDevNo == devNo) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    // A full SDK table drops new devices without a log.
    if (freeSlot < 0) return;
    slot = freeSlot;
    m->tSdkUsed[static_cast<size_t>(slot)] = 1;
    ++m->iSdkCount;
  }
  NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA& e = m->tSdkSlots[static_cast<size_t>(slot)];
  std::memset(&e, 0, sizeof e);
  // The reader now stands at 12. The fields follow one after another: a 12-byte text, two 32-byte
  // texts, two 16-byte blocks and two words, ending at 128.
  e.iSlotNo = slot;
  e.iDevNo = devNo;
  AddrText(fromAddr, e.sIpaddr);
  r.text(e.sText12, sizeof e.sText12, 12);
  r.text(e.sText32A, sizeof e.sText32A, 32);
  r.text(e.sText32B, sizeof e.sText32B, 32);
  r.bytes(e.ucBlockA, 16);
  r.bytes(e.ucBlockB, 16);
  e.iValueA = r.i32();
  e.iValueB = r.i32();
}

void DoSdkLog(Module* m, const uint8_t* data, int len) {
  // Like DoDevLog, but the NPD layout puts the module id at 8, the sequence at 12 and the text at
  // 20.
  if (len <= kNpdLogTextOff || !m->bSdkTraceOn) return;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  r.seek(8);
  const uint32_t moduleId = r.u32();
  const uint32_t seq = r.u32();
  if (moduleId != m->dwModuleId) return;
  QueueLogLine(m->pSdkLogQueue, seq, data + kNpdLogTextOff, len - kNpdLogTextOff);
}

void DoEventLocked(Module* m, const uint8_t* data, int len, uint32_t fromAddr, unsigned short fromPort) {
  if (len <= 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_SEARCH_DoEvent iRecvDataLen <= 0.", 2);
    return;
  }
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  const uint32_t mark = r.u32();
  const uint16_t lenField = r.u16();
  const uint8_t type = r.u8();
  // The length field must equal the datagram length exactly. A 30-byte datagram whose field says
  // 28 is dropped, and so is a head cut short.
  if (!r.ok() || lenField != len) return;
  if (mark == NPC_D_DPS_NPD_MARK) {
    if (len < kNpdHeadLen) return;
    if (type == NPC_D_DPS_NPD_SEARCH_RSP) DoSdkAnswer(m, data, len, fromAddr);
    else if (type == NPC_D_DPS_NPD_LOG_INFO) DoSdkLog(m, data, len);
    return;
  }
  // For the common mark only the 16-byte head is required here. Each handler checks any longer
  // minimum it needs.
  if (mark != NPC_D_NSCOMMN_MARK || len < kHeadLen) return;
  switch (type) {
    case NPC_D_NSCOMMN_ECHO: DoEcho(m, data, len, fromAddr, fromPort); break;
    case NPC_D_NSCOMMN_NM_DEV_SEARCH_RSP: DoSearchAnswer(m, kForm1, data, len, fromAddr); break;
    case NPC_D_NSCOMMN_NM_DEV_SEARCH_RSP_V2: DoSearchAnswer(m, kForm2, data, len, fromAddr); break;
    case NPC_D_NSCOMMN_NM_DEV_SEARCH_RSP_V3: DoSearchAnswer(m, kForm3, data, len, fromAddr); break;
    case NPC_D_NSCOMMN_NM_BROAD_LOG_INFO: DoDevLog(m, data, len); break;
    default: break;
  }
}

// --- Worker ----------------------------------------------------------------------------------------------

void Worker(void* arg) {
  Module* m = static_cast<Module*>(arg);
  while (m->bRun.load()) {
    pollfd fds[2] = {{m->iSock, POLLIN, 0}, {m->iWakeFd, POLLIN, 0}};
    const int r = Sys().pfPoll(fds, 2, kWorkerWaitMs);
    // Checked again after poll, so a stop ends the loop without handling what woke it.
    if (!m->bRun.load()) break;
    if (r > 0 && (fds[1].revents & POLLIN)) {
      uint64_t v;
      // Reading the eventfd resets its counter, so the next poll does not return at once for the
      // same wake-up.
      ssize_t n = read(m->iWakeFd, &v, sizeof v);
      (void)n;
    }
    if (r > 0 && (fds[0].revents & POLLIN)) {
      for (int i = 0; i < kRecvBatch; ++i) {
        uint32_t fromAddr = 0;
        unsigned short fromPort = 0;
        // Receiving happens without the mutex. The mutex is taken for each datagram on its own, so
        // API calls can run between datagrams.
        const int n = RecvDatagram(m->iSock, m->tRecvBuf.data(), static_cast<int>(m->tRecvBuf.size()), &fromAddr,
                                   &fromPort);
        if (n < 0) break;
        std::lock_guard<std::mutex> lk(m->tMutex);
        DoEventLocked(m, m->tRecvBuf.data(), n, fromAddr, fromPort);
      }
    }
    // The timer step runs after every pass, whether the poll timed out, was woken or brought data.
    std::lock_guard<std::mutex> lk(m->tMutex);
    TimerStep(m);
  }
}

int CopyTable(Module* m, int* count, NPC_S_MPI_MON_SEARCH_DEV_DATA** table) {
  std::lock_guard<std::mutex> lk(m->tMutex);
  // The copy is sized to the device count, and the scan stops once that many used slots are
  // copied. An empty table gives a null pointer and a count of 0.
  m->tDevCopy.resize(static_cast<size_t>(m->iDevCount));
  size_t n = 0;
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE && n < m->tDevCopy.size(); ++i)
    if (m->tDevKeys[static_cast<size_t>(i)].bUsed) m->tDevCopy[n++] = m->tDevSlots[static_cast<size_t>(i)].tData;
  *count = static_cast<int>(n);
  *table = n ? m->tDevCopy.data() : nullptr;
  return 1;
}

// The first used slot in slot order with an equal id. Another slot claiming the same id is never
// returned.
DevSlot* FindByDevId(Module* m, const char* devId) {
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE; ++i)
    if (m->tDevKeys[static_cast<size_t>(i)].bUsed &&
        std::strcmp(m->tDevSlots[static_cast<size_t>(i)].tData.sDevId, devId) == 0)
      return &m->tDevSlots[static_cast<size_t>(i)];
  return nullptr;
}

// Takes one line from a log queue into text (cut to len - 1 characters).
int TakeLogLine(void* queue, char* text, int len) {
  if (!text || len <= 0) return 0;
  char line[kLogLineMax + 16];
  // n goes in as the buffer's capacity and comes back as the line's length. The wait of 0 makes an
  // empty queue return 0 at once.
  int n = sizeof line;
  if (!NPC_F_TOOLS_QUEUE_GetData(queue, line, &n, 0)) return 0;
  NPC_F_TEXT_CopyRaw(text, static_cast<size_t>(len), line, static_cast<size_t>(n));
  return 1;
}

}  // namespace

// --- Creation, start and stop ---------------------------------------------------------------------------

NPC_H_MPI_MON_SEARCH NPC_F_MPI_MON_SEARCH_CreateModule() {
  Module* m = new (std::nothrow) Module();
  if (!m) return nullptr;
  // The vector resizes throw std::bad_alloc on failure. A half-built module is deleted here.
  try {
    m->tRecvBuf.resize(NPC_D_MPI_MON_SEARCH_RECV_BUF_SIZE);
    m->tDevSlots.resize(NPC_D_MPI_MON_SEARCH_TABLE_SIZE);
    m->tDevKeys.assign(NPC_D_MPI_MON_SEARCH_TABLE_SIZE, DevKey{});
    m->tSdkSlots.resize(NPC_D_MPI_MON_SEARCH_TABLE_SIZE);
    m->tSdkUsed.assign(NPC_D_MPI_MON_SEARCH_TABLE_SIZE, 0);
  } catch (const std::bad_alloc&) {
    delete m;
    return nullptr;
  }
  if (!NPC_F_TOOLS_QUEUE_InitQueue(&m->pDevLogQueue, NPC_D_MPI_MON_SEARCH_LOG_QUEUE_SIZE) ||
      !NPC_F_TOOLS_QUEUE_InitQueue(&m->pSdkLogQueue, NPC_D_MPI_MON_SEARCH_LOG_QUEUE_SIZE)) {
    NPC_F_MPI_MON_SEARCH_FreeModule(m);
    return nullptr;
  }
  m->dwSearchId = NPC_F_SYS_RANDOM_Next32();
  // The low 16 bits of the wall time fill the upper half and 16 random bits the lower half.
  // Example: 0x1234 and 0xABCD give 0x1234ABCD.
  m->dwModuleId = static_cast<uint32_t>(NPC_F_SYS_GetWallTime() << 16) | (NPC_F_SYS_RANDOM_Next32() & 0xFFFFu);
  return m;
}

// Frees the queues and the record only. The worker, socket and hook must already be stopped by
// StopServer, as NPC_F_MPI_MON_CLT_StopSearchDev does.
void NPC_F_MPI_MON_SEARCH_FreeModule(NPC_H_MPI_MON_SEARCH m) {
  if (!m) return;
  NPC_F_TOOLS_QUEUE_FreeQueue(&m->pDevLogQueue);
  NPC_F_TOOLS_QUEUE_FreeQueue(&m->pSdkLogQueue);
  delete m;
}

namespace {

// Closes what the start opened: the worker (woken and joined), the clock hook, the socket and
// the wake-up descriptor.
void StopServer(Module* m) {
  if (m->hThread) {
    // The flag is cleared before the wake-up, so the worker's check after poll sees the stop.
    m->bRun.store(false);
    WakeWorker(m);
    NPC_F_THREAD_WaitExitThread(m->hThread, 1000);
    m->hThread = nullptr;
  }
  // The hook is removed after the worker is joined, and before the eventfd it writes to is closed.
  if (m->iClockHookId) {
    NPC_F_SYS_CLOCK_RemoveHook(m->iClockHookId);
    m->iClockHookId = 0;
  }
  if (m->iSock >= 0) Sys().pfClose(m->iSock);
  m->iSock = -1;
  if (m->iWakeFd >= 0) close(m->iWakeFd);
  m->iWakeFd = -1;
}

}  // namespace

int NPC_F_MPI_MON_SEARCH_StartDevSearchServer(NPC_H_MPI_MON_SEARCH m, int autoRefresh, int refreshInterval) {
  NPC_F_LOG_SR_ShowInfo("NPC_F_MPI_MON_SEARCH_StartDevSearchServer Start.");
  if (!m) return 0;
  // The eventfd is made first. Each later failure goes through StopServer, which closes whatever
  // was already open.
  m->iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m->iWakeFd < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_SEARCH_StartDevSearchServer NPC_F_MPI_MON_SEARCH_InitData fail.", 2);
    return 0;
  }
  m->bAutoRefresh = autoRefresh ? 1 : 0;
  m->iRefreshInterval = refreshInterval < 1 ? 1 : refreshInterval;
  m->bFirstSearch = true;
  // Port 0 lets the system pick the local port, and usLocalPort receives it.
  m->iSock = OpenBroadcastSocket(0, &m->usLocalPort, kModuleRecvBufBytes);
  if (m->iSock < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_SEARCH_StartDevSearchServer NPC_F_MPI_MON_SEARCH_StartNetServer fail.", 2);
    StopServer(m);
    return 0;
  }
  m->iClockHookId = NPC_F_SYS_CLOCK_AddHook(&ClockHook, m);
  // The flag is set before the thread exists, so the worker's first loop test passes.
  m->bRun.store(true);
  m->hThread = NPC_F_THREAD_CreateThread(&Worker, m);
  if (!m->hThread) {
    m->bRun.store(false);
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_SEARCH_StartDevSearchServer NPC_F_MPI_MON_SEARCH_StartThread fail.", 2);
    StopServer(m);
    return 0;
  }
  return 1;
}

NPC_H_MPI_MON_SEARCH NPC_F_MPI_MON_CLT_StartSearchDev(int autoRefresh, int refreshInterval) {
  NPC_H_MPI_MON_SEARCH m = NPC_F_MPI_MON_SEARCH_CreateModule();
  if (!m) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_StartSearchDev malloc fail.", 2);
    return nullptr;
  }
  if (!NPC_F_MPI_MON_SEARCH_StartDevSearchServer(m, autoRefresh, refreshInterval)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_MPI_MON_CLT_StartSearchDev NPC_F_MPI_MON_SEARCH_StartDevSearchServer fail.", 2);
    NPC_F_MPI_MON_SEARCH_FreeModule(m);
    return nullptr;
  }
  return m;
}

void NPC_F_MPI_MON_CLT_StopSearchDev(NPC_H_MPI_MON_SEARCH m) {
  if (!m) return;
  StopServer(m);
  NPC_F_MPI_MON_SEARCH_FreeModule(m);
}

void NPC_F_MPI_MON_SEARCH_DoEvent(NPC_H_MPI_MON_SEARCH m, const uint8_t* data, int len, uint32_t fromAddr,
                                  unsigned short fromPort) {
  // A null buffer with a length of 0 or less is let through. DoEventLocked logs it and returns.
  if (!m || (!data && len > 0)) return;
  std::lock_guard<std::mutex> lk(m->tMutex);
  DoEventLocked(m, data, len, fromAddr, fromPort);
}

int NPC_F_MPI_MON_SEARCH_GetDevCount(NPC_H_MPI_MON_SEARCH m) {
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  return m->iDevCount;
}

int NPC_F_MPI_MON_SEARCH_IsDevIdClaimedTwice(NPC_H_MPI_MON_SEARCH m, const char* devId) {
  if (!m || !devId || devId[0] == '\0') return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  const uint8_t* firstMac = nullptr;
  bool twice = false;
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE && !twice; ++i) {
    const DevKey& k = m->tDevKeys[static_cast<size_t>(i)];
    if (!k.bUsed) continue;
    const NPC_S_MPI_MON_SEARCH_DEV_DATA& e = m->tDevSlots[static_cast<size_t>(i)].tData;
    // The comparison stops at the field size, so a longer caller id matches an entry on its first
    // 32 bytes.
    if (std::strncmp(e.sDevId, devId, sizeof e.sDevId) != 0) continue;
    if (!firstMac)
      firstMac = k.ucMac;
    else if (std::memcmp(firstMac, k.ucMac, 6) != 0)
      twice = true;
  }
  if (!twice) return 0;
  const std::string id(devId, strnlen(devId, sizeof(NPC_S_MPI_MON_SEARCH_DEV_DATA::sDevId)));
  // insert reports true only for an id not yet in the set, so each id is logged once. Past 4000
  // ids the set starts afresh with just this one.
  if (m->tTwiceClaimedLogged.insert(id).second) {
    if (m->tTwiceClaimedLogged.size() > static_cast<size_t>(NPC_D_MPI_MON_SEARCH_TABLE_SIZE)) {
      m->tTwiceClaimedLogged.clear();
      m->tTwiceClaimedLogged.insert(id);
    }
    NPC_F_LOG_SR_WriteLogF("LAN Search Dev Id Claimed By Two MAC Addresses: %s.", id.c_str());
  }
  return 1;
}

unsigned short NPC_F_MPI_MON_SEARCH_GetLocalPort(NPC_H_MPI_MON_SEARCH m) { return m ? m->usLocalPort : 0; }
uint32_t NPC_F_MPI_MON_SEARCH_GetSearchId(NPC_H_MPI_MON_SEARCH m) { return m ? m->dwSearchId : 0; }
uint32_t NPC_F_MPI_MON_SEARCH_GetModuleId(NPC_H_MPI_MON_SEARCH m) { return m ? m->dwModuleId : 0; }

// --- Settings, requests and copies --------------------------------------------------------------------------

int NPC_F_MPI_MON_CLT_SetRefreshMode(NPC_H_MPI_MON_SEARCH m, int autoRefresh, int intervalSeconds) {
  if (!m) return 0;
  {
    std::lock_guard<std::mutex> lk(m->tMutex);
    // Switching auto refresh from off to on searches at the next timer step, not after a full
    // interval.
    if (autoRefresh && !m->bAutoRefresh) m->bFirstSearch = true;
    m->bAutoRefresh = autoRefresh ? 1 : 0;
    // Below a second every pass would search again: a broadcast storm.
    m->iRefreshInterval = intervalSeconds < 1 ? 1 : intervalSeconds;
  }
  // The worker is woken so the new mode applies now, not after the current poll times out.
  WakeWorker(m);
  return 1;
}

int NPC_F_MPI_MON_CLT_RequRefresh(NPC_H_MPI_MON_SEARCH m) {
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  // The last-search tick is not moved, so the automatic search stays on its own schedule.
  return SendSearchRequest(m);
}

int NPC_F_MPI_MON_CLT_GetSearchDevTable(NPC_H_MPI_MON_SEARCH m, int* count, NPC_S_MPI_MON_SEARCH_DEV_DATA** table) {
  if (!m || !count || !table) return 0;
  return CopyTable(m, count, table);
}

int NPC_F_MPI_MON_CLT_ModifySearchDevId(NPC_H_MPI_MON_SEARCH m, const char* oldDevId, const char* newDevId) {
  if (!m || !oldDevId || !newDevId) return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  // Only the local table changes. Since the look-up in DoSearchAnswer matches the id too, the
  // device's next answer under its old id takes a new slot.
  DevSlot* s = FindByDevId(m, oldDevId);
  if (!s) return 0;
  NPC_F_TEXT_CopyRaw(s->tData.sDevId, sizeof s->tData.sDevId, newDevId, std::strlen(newDevId));
  return 1;
}

// Local only: the device's next answer rewrites the whole entry, name included.
int NPC_F_MPI_MON_CLT_ModifySearchDevName(NPC_H_MPI_MON_SEARCH m, const char* devId, const char* newName) {
  if (!m || !devId || !newName) return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  DevSlot* s = FindByDevId(m, devId);
  if (!s) return 0;
  NPC_F_TEXT_Copy(s->tData.sDevName, sizeof s->tData.sDevName, newName);
  return 1;
}

int NPC_F_MPI_MON_CLT_TraceDevLogInfo(NPC_H_MPI_MON_SEARCH m, const char* mac, int on) {
  if (!m) return 0;
  uint8_t bytes[6] = {};
  // The MAC text is parsed only when tracing is turned on. A malformed text returns 0 and leaves
  // everything as it was.
  if (on && !NPC_F_SYS_GetBitMacAddr(mac, bytes)) return 0;
  {
    std::lock_guard<std::mutex> lk(m->tMutex);
    if (on) {
      std::memcpy(m->ucTraceMac, bytes, 6);
      m->bTraceOn = true;
      m->bTraceOffPending = false;
      // The last-send tick is set one second back, so the next timer step sends the trace at once.
      // The wake-up makes that step come now.
      m->qwLastTraceTick = NPC_F_SYS_GetTickCount64() - kOncePerSecondMs;
    } else if (m->bTraceOn) {
      m->bTraceOn = false;
      m->bTraceOffPending = true;
    }
  }
  WakeWorker(m);
  return 1;
}

int NPC_F_MPI_MON_CLT_GetDevLogInfo(NPC_H_MPI_MON_SEARCH m, char* text, int len) {
  return m ? TakeLogLine(m->pDevLogQueue, text, len) : 0;
}

int NPC_F_MPI_MON_CLT_RequSearchSdkDev(NPC_H_MPI_MON_SEARCH m) {
  if (!m) return 0;
  uint8_t d[kNpdSearchRequLen];
  std::memset(d, 0, sizeof d);
  PutNpdHead(d, kNpdSearchRequLen, NPC_D_DPS_NPD_SEARCH_REQU);
  std::lock_guard<std::mutex> lk(m->tMutex);
  // The module id goes in at 8 and the constant 1 at 12, under the mutex that guards the module's
  // fields.
  PutU32(d + 8, m->dwModuleId);
  PutU32(d + 12, 1);
  return SendBroadcast(m, m->usSdkSearchPort, d, kNpdSearchRequLen);
}

int NPC_F_MPI_MON_CLT_GetSearchSdkDevTable(NPC_H_MPI_MON_SEARCH m, int* count,
                                           NPC_S_MPI_MON_SEARCH_SDK_DEV_DATA** table) {
  if (!m || !count || !table) return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  m->tSdkCopy.resize(static_cast<size_t>(m->iSdkCount));
  size_t n = 0;
  for (int i = 0; i < NPC_D_MPI_MON_SEARCH_TABLE_SIZE && n < m->tSdkCopy.size(); ++i)
    if (m->tSdkUsed[static_cast<size_t>(i)]) m->tSdkCopy[n++] = m->tSdkSlots[static_cast<size_t>(i)];
  *count = static_cast<int>(n);
  *table = n ? m->tSdkCopy.data() : nullptr;
  return 1;
}

int NPC_F_MPI_MON_CLT_TraceSdkDevLogInfo(NPC_H_MPI_MON_SEARCH m, int devNo, int on) {
  if (!m) return 0;
  {
    std::lock_guard<std::mutex> lk(m->tMutex);
    if (on) {
      m->iSdkTraceDevNo = devNo;
      m->bSdkTraceOn = true;
      m->bSdkTraceOffPending = false;
      // As for device tracing, one second back makes the first trace datagram go at the next timer
      // step.
      m->qwLastSdkTraceTick = NPC_F_SYS_GetTickCount64() - kOncePerSecondMs;
    } else if (m->bSdkTraceOn) {
      m->bSdkTraceOn = false;
      m->bSdkTraceOffPending = true;
      // Turning SDK tracing off also drops the debug values, so they do not go out when tracing is
      // turned on again.
      m->bSdkDebugSet = false;
    }
  }
  WakeWorker(m);
  return 1;
}

int NPC_F_MPI_MON_CLT_GetSdkDevLogInfo(NPC_H_MPI_MON_SEARCH m, char* text, int len) {
  return m ? TakeLogLine(m->pSdkLogQueue, text, len) : 0;
}

int NPC_F_MPI_MON_CLT_SetSdkDevParam(NPC_H_MPI_MON_SEARCH m, int devNo, const int32_t values[6]) {
  if (!m || !values) return 0;
  std::lock_guard<std::mutex> lk(m->tMutex);
  m->iSdkDebugDevNo = devNo;
  // Each call takes a fresh random draw. The values go out only with the SDK trace, once a second
  // while it is on.
  m->dwSdkDebugDraw = NPC_F_SYS_RANDOM_Next32();
  std::memcpy(m->iSdkDebugValues, values, sizeof m->iSdkDebugValues);
  m->bSdkDebugSet = true;
  return 1;
}

// --- Transaction requests ----------------------------------------------------------------------------------

int NPC_F_MPI_MON_SEARCH_ReadTransAnswer(const uint8_t* data, int len, int type, uint32_t requNo, void* answer,
                                         int answerCap, int* answerLen, int* result) {
  if (!data || len < kHeadLen) return 0;
  NPC_S_READER r(data, static_cast<uint64_t>(len));
  const uint32_t mark = r.u32();
  const uint16_t lenField = r.u16();
  const uint8_t t = r.u8();
  // This skips the answer flag at byte 7.
  r.u8();
  const uint32_t no = r.u32();
  const int32_t res = r.i32();
  // Mark, length field, type and request number must all match, or the datagram is not the answer.
  if (!r.ok() || mark != NPC_D_NSCOMMN_MARK || lenField != len || t != type || no != requNo) return 0;
  const int bodyGot = len - kHeadLen;
  if (answer && answerCap > 0 && bodyGot > 0)
    std::memcpy(answer, data + kHeadLen, static_cast<size_t>(bodyGot < answerCap ? bodyGot : answerCap));
  if (answerLen) *answerLen = bodyGot;
  if (result) *result = res;
  return 1;
}

int NPC_F_MPI_MON_SEARCH_ExecuteTransRequest(int type, const void* body, int bodyLen, void* answer, int answerCap,
                                             int* answerLen, int* result, int timeoutMs) {
  // The outputs are reset first, so any failure leaves a length of 0 and a result of -1.
  if (answerLen) *answerLen = 0;
  if (result) *result = -1;
  // The body is capped at 65519 bytes, so that with the head the total fits the 16-bit length
  // field.
  if (type < 0 || type > 255 || bodyLen < 0 || (!body && bodyLen > 0) || bodyLen > 65535 - kHeadLen) return 0;
  std::vector<uint8_t> d(static_cast<size_t>(kHeadLen + bodyLen));
  // An answer must carry this number: the tick plus a random draw, which no other host knows.
  const uint32_t requNo = NPC_F_SYS_GetTickCount() + NPC_F_SYS_RANDOM_Next32();
  PutHead(d.data(), static_cast<uint16_t>(d.size()), static_cast<uint8_t>(type), 0, requNo, 0);
  if (bodyLen) std::memcpy(d.data() + kHeadLen, body, static_cast<size_t>(bodyLen));
  // The transaction uses a socket of its own, apart from any module, and closes it on every path
  // after this point.
  const int sock = OpenBroadcastSocket(0, nullptr);
  if (sock < 0) return 0;
  int got = 0;
  // The time-out counts from the request.
  const int64_t deadline = NPC_F_SYS_GetTickCount64() + (timeoutMs > 0 ? timeoutMs : 0);
  if (SendDatagram(sock, NPC_F_MPI_MON_SEARCH_GetBroadcastAddrValue(), NPC_D_MPI_MON_SEARCH_DEV_PORT, d.data(),
                   static_cast<int>(d.size()))) {
    std::vector<uint8_t> buf(NPC_D_MPI_MON_SEARCH_RECV_BUF_SIZE);
    for (;;) {
      const int64_t left = deadline - NPC_F_SYS_GetTickCount64();
      if (left <= 0) break;
      pollfd p{sock, POLLIN, 0};
      // Polls are at most 200 ms long. Example: with 450 ms left the waits are 200, 200 and then
      // 50 ms.
      if (Sys().pfPoll(&p, 1, static_cast<int>(left < kTransStepMs ? left : kTransStepMs)) <= 0) continue;
      uint32_t fromAddr = 0;
      unsigned short fromPort = 0;
      int n;
      // Every datagram waiting is read. Ones that are not our answer are skipped, and the first
      // match ends the wait.
      while ((n = RecvDatagram(sock, buf.data(), static_cast<int>(buf.size()), &fromAddr, &fromPort)) >= 0) {
        if (!NPC_F_MPI_MON_SEARCH_ReadTransAnswer(buf.data(), n, type, requNo, answer, answerCap, answerLen, result))
          continue;
        got = 1;
        break;
      }
      if (got) break;
    }
  }
  Sys().pfClose(sock);
  return got;
}

namespace {

// Runs one transaction whose answer needs no body; 1 when it came with result 0.
int SimpleTrans(int type, const uint8_t* body, int len, int timeoutMs) {
  // The answer body is not kept. Only a result of 0 counts as success.
  int result = -1;
  return NPC_F_MPI_MON_SEARCH_ExecuteTransRequest(type, body, len, nullptr, 0, nullptr, &result, timeoutMs) &&
         result == 0;
}

// Writes a MAC address text as 6 bytes at p; 0 for a malformed text.
int PutMac(uint8_t* p, const char* mac) { return NPC_F_SYS_GetBitMacAddr(mac, p); }

}  // namespace

// The 200-byte body carries the device id in its first 32 bytes and zeros after. The wait is 10
// seconds.
int NPC_F_MPI_MON_CLT_QueryNtsDevParam(const char* devId, NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM* param) {
  if (!devId || !param) return 0;
  uint8_t body[200] = {};
  PutText(body, 32, devId);
  NPC_S_MPI_MON_SEARCH_NTS_DEV_PARAM ans{};
  int result = -1, got = 0;
  if (!NPC_F_MPI_MON_SEARCH_ExecuteTransRequest(NPC_D_NSCOMMN_QUERY_NTS_DEV_PARAM, body, sizeof body, &ans,
                                                sizeof ans, &got, &result, 10000) ||
      result != 0)
    return 0;
  // A short answer leaves the rest zero; every text keeps its NUL.
  ans.sDevId[sizeof ans.sDevId - 1] = '\0';
  ans.sText128[sizeof ans.sText128 - 1] = '\0';
  ans.sText16[sizeof ans.sText16 - 1] = '\0';
  *param = ans;
  return 1;
}

int NPC_F_MPI_MON_CLT_ModifyDevRegSrvAddr(const char* devId, const char* address, unsigned short port) {
  if (!devId || !address) return 0;
  // Layout: the device id (32 bytes), the address (128 bytes) at 32, and the port at 160.
  uint8_t body[164] = {};
  PutText(body, 32, devId);
  PutText(body + 32, 128, address);
  PutU16(body + 160, port);
  return SimpleTrans(NPC_D_NSCOMMN_MODIFY_DEV_REG_SRV_ADDR, body, sizeof body, 10000);
}

int NPC_F_MPI_MON_CLT_ModifyDevTraceParam(const char* devId, const char* mac, int traceOn, const char* traceAddr,
                                          unsigned short tracePort) {
  if (!devId) return 0;
  uint8_t body[68] = {};
  PutText(body, 32, devId);
  // A malformed MAC text returns 0 before anything is sent. The same holds for the other requests
  // that take a MAC.
  if (!PutMac(body + 32, mac)) return 0;
  PutU32(body + 40, traceOn ? 1 : 0);
  PutText(body + 44, 16, traceAddr);
  PutU16(body + 60, tracePort);
  return SimpleTrans(NPC_D_NSCOMMN_MODIFY_DEV_TRACE_PARAM, body, sizeof body, 10000);
}

// The vendor id comes first, so the id, MAC and name sit 4 bytes later than in the other bodies.
// This request waits 5 seconds, not 10.
int NPC_F_MPI_MON_CLT_ModifyDevName(uint32_t vendorId, const char* devId, const char* mac, const char* name) {
  if (!devId || !name) return 0;
  uint8_t body[76] = {};
  PutU32(body, vendorId);
  PutText(body + 4, 32, devId);
  if (!PutMac(body + 36, mac)) return 0;
  PutText(body + 42, 32, name);
  return SimpleTrans(NPC_D_NSCOMMN_MODIFY_DEV_NAME, body, sizeof body, 5000);
}

// Here the MAC leads, and the new id follows it at 6.
int NPC_F_MPI_MON_CLT_ModifyDevId(const char* mac, const char* newDevId) {
  if (!newDevId) return 0;
  uint8_t body[38] = {};
  if (!PutMac(body, mac)) return 0;
  PutText(body + 6, 32, newDevId);
  return SimpleTrans(NPC_D_NSCOMMN_MODIFY_DEV_ID, body, sizeof body, 10000);
}

int NPC_F_MPI_MON_CLT_ModifyDevAuthCode(const char* devId, const char* mac, const char* authCode) {
  if (!devId || !authCode) return 0;
  uint8_t body[70] = {};
  PutText(body, 32, devId);
  if (!PutMac(body + 32, mac)) return 0;
  PutText(body + 38, 32, authCode);
  return SimpleTrans(NPC_D_NSCOMMN_MODIFY_DEV_AUTH_CODE, body, sizeof body, 10000);
}

int NPC_F_MPI_MON_CLT_GetDevEmpower(const char* devId, const char* mac, int* empowerMode, char* empowerCode,
                                    int codeLen) {
  if (!devId) return 0;
  uint8_t body[176] = {};
  PutText(body, 32, devId);
  if (!PutMac(body + 32, mac)) return 0;
  uint8_t ans[176] = {};
  int result = -1, got = 0;
  if (!NPC_F_MPI_MON_SEARCH_ExecuteTransRequest(NPC_D_NSCOMMN_GET_DEV_EMPOWER, body, sizeof body, ans, sizeof ans,
                                                &got, &result, 10000) ||
      result != 0 || got < 108)
    return 0;
  // The answer must hold at least 108 bytes, through the mode at 40 and the 64-byte code at 44.
  // Anything past a short answer reads as zero from the cleared buffer.
  NPC_S_READER r(ans, sizeof ans);
  r.seek(40);
  if (empowerMode) *empowerMode = r.i32();
  if (empowerCode && codeLen > 0) r.text(empowerCode, static_cast<size_t>(codeLen), 64);
  return 1;
}

int NPC_F_MPI_MON_CLT_SetDevEmpower(const char* devId, const char* mac, int empowerMode, const char* empowerCode) {
  if (!devId || !empowerCode) return 0;
  uint8_t body[176] = {};
  PutText(body, 32, devId);
  if (!PutMac(body + 32, mac)) return 0;
  // The same layout as the get request: the mode at 40 and the code at 44.
  PutU32(body + 40, static_cast<uint32_t>(empowerMode));
  PutText(body + 44, 64, empowerCode);
  return SimpleTrans(NPC_D_NSCOMMN_SET_DEV_EMPOWER, body, sizeof body, 10000);
}
