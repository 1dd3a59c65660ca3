// The check server (see net_check.h): the worker, the state machine of server test, selection
// and NAT classification, the plain datagrams it sends and the answers it reads.
#include "net/net_check.h"

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "net/netcom.h"
#include "net/packet_ed.h"
#include "net/plain_datagram.h"
#include "net/rb_udp.h"
#include "net/service_packet.h"
#include "net/sys_socket.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/reader.h"
#include "runtime/text.h"

namespace {

// The server test function and the two NAT functions, whose answers OnDatagram passes to the NAT
// module.
constexpr uint32_t kFuncTestServer = 0x110101;
constexpr uint32_t kFuncMultResp = 0x110001;
constexpr uint32_t kFuncImmResp = 0x110002;

constexpr int64_t kTestRetryMs = 60000;      // state 0: a failed resolve is retried after this
constexpr int64_t kProbePassMs = 200;        // state 1: one probe per server and pass
constexpr int64_t kTestTimeoutMs = 7000;     // state 1: no configured server answered
constexpr int64_t kSelectPassMs = 20;        // state 2
constexpr int64_t kNatMinGapMs = 600000;     // state 3: least time between NAT check starts
constexpr int64_t kNatRerunMs = 3600000;     // state 5: the hourly re-run
// The most events held between drains; beyond it, EventCallback drops the event with a log line.
constexpr int kEventQueueCap = 10000;
// Servers that answers may add to the list during one server test: a server names a few
// others of its cluster, and no answer may turn the probes into a flood towards third parties.
constexpr int kMaxNamedPerTest = 16;
// The longest wait NextWait returns (one hour), also the period of the NAT re-run.
constexpr int kMaxWaitMs = 3600000;

// The port counter g of the port rule, shared by every instance of the process.
std::atomic<unsigned> g_portCounter{0};

}  // namespace

// One check server: the configuration copied at start, the network engine and its UDP port, and
// the state machine that Step advances. Results reach observers through tResult, bDone and cvDone.
struct NPC_S_NET_STP_MC_SERVER_DATA {
  char sHost[128] = {};
  // The port given to every server record, configured or named.
  unsigned short usPort = 0;
  int bNetCheck = 0;
  int bVerbose = 0;
  // With value 2, SendPlain numbers datagrams with usPacketId stepping by 2; any other value uses
  // the plain packet id.
  int iNumberMode = 0;
  int bSkip = 0;
  // 0 sends packets unencrypted.
  int iEncType = 0;
  NPC_S_NET_STP_MC_OPTIONS tOptions = {};

  NPC_H_NETCOM hNet = nullptr;
  // The clock hook's handle, 0 when none; FreeInstance removes it.
  int iClockHook = 0;
  std::deque<std::vector<char>> events;  // filled by the engine's callback on the worker
  std::atomic<bool> bRunning{false};
  std::thread worker;

  unsigned short usUdpPort = 0;
  // 0 means no port is open. SendPlain refuses to send and DrainEvents drops every event then.
  uint32_t dwUdpPortId = 0;
  // usLocalPort is set to the NAT port each time a NAT check starts.
  NPC_S_NET_NC_LOCAL_ADDR_TABLE tLocal = {};

  // Guards everything below against the observers; the worker holds it while it steps.
  mutable std::mutex mtx;
  std::condition_variable cvDone;
  std::vector<NPC_S_NET_STP_UST_SERVER_DATA> servers;
  int iState = NPC_D_NET_STP_STATE_START;
  int64_t qwStateTick = 0;
  int64_t qwTestStart = -1;        // last server-test start, -1 before the first
  int64_t qwLastProbePass = -1;
  int64_t qwLastSelectPass = -1;
  // Set by any accepted test answer; it makes the next choosing pass run at once.
  bool bAnswerSinceSelect = false;
  // Set once a configured server answers; probing cannot move on to choosing without it.
  bool bConfiguredAnswer = false;
  int iNamedAdded = 0;             // servers added from answers in the running test
  int64_t qwConfiguredAnswerTick = 0;
  int64_t qwNatTime = -1;          // last NAT check start or completion, -1 when cleared
  // Set when tResult holds a server address; it enables the NAT check and the hourly re-run.
  bool bServerChosen = false;
  // Non-null only while a NAT check runs.
  NPC_H_NET_NC hNat = nullptr;
  NPC_S_NET_STP_CHECK_RESULT_DATA tResult = {};
  bool bDone = false;
  uint16_t usPacketId = 0;
  // The number of DoEvent passes, for observers.
  uint64_t qwPasses = 0;
};

namespace {

typedef NPC_S_NET_STP_MC_SERVER_DATA Inst;

// The 64-bit tick drives the state machine; probe timings use the 32-bit tick.
int64_t Now() { return NPC_F_SYS_GetTickCount64(); }

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

bool IpToNumber(const char* text, uint32_t* out) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

void NumberToIp(uint32_t ip, char* out, size_t outLen) {
  snprintf(out, outLen, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

// Every caller runs inside Step, so the hook runs with mtx held. bDone stays true afterwards, and
// a later Publish from a re-run overwrites iResult.
void Publish(Inst* s, int result) {
  s->tResult.iResult = result;
  s->bDone = true;
  s->cvDone.notify_all();
  if (s->tOptions.pfnResultHook) s->tOptions.pfnResultHook(s->tOptions.pResultHookUser);
}

void EnterState(Inst* s, int state) {
  s->iState = state;
  s->qwStateTick = Now();
}

// --- Sending -----------------------------------------------------------------------------------

// Builds a service packet, encrypts it when the instance encrypts, puts the 28-byte plain head
// in front and queues it for ip:port.
bool SendPlain(Inst* s, const char* ip, unsigned short port, const uint8_t* packet, int len) {
  std::vector<uint8_t> pkt(packet, packet + len);
  unsigned char* enc = nullptr;
  int encLen = 0;
  // With encryption off, enc stays null and the body is the copy as built.
  if (s->iEncType != 0) {
    if (!NPC_F_ED_EncNetPacket(pkt.data(), len, s->iEncType, &enc, &encLen)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_SendNotRbUdpPacketData NPC_F_ED_EncNetPacket error.", 2);
      return false;
    }
  }
  const uint8_t* body = enc ? enc : pkt.data();
  int bodyLen = enc ? encLen : len;
  uint16_t packetId = NPC_D_RB_UDP_PACKET_ID_PLAIN;
  // The id is raised by 2 before use, so the first datagram carries 2, then 4, wrapping in 16
  // bits.
  if (s->iNumberMode == 2) {
    s->usPacketId = static_cast<uint16_t>(s->usPacketId + 2);
    packetId = s->usPacketId;
  }
  std::vector<uint8_t> dg;
  const bool built = NPC_F_NET_PLAIN_BuildDatagram(body, bodyLen, packetId, &dg);
  // The encrypted buffer is released before the build result is checked, so both paths free it.
  NPC_F_ED_ReleasePacket(enc);
  if (!built) return false;

  // A send hook replaces the engine: the datagram goes to the hook and counts as sent, even with
  // no port open.
  if (s->tOptions.pfSendHook) {
    s->tOptions.pfSendHook(s->tOptions.pSendHookUser, ip, port, dg.data(), static_cast<int>(dg.size()));
    return true;
  }
  // With no open port, the send fails with a log line.
  if (!s->dwUdpPortId ||
      !NPC_F_NETCOM_SendUdpData(s->hNet, s->dwUdpPortId, ip, port, reinterpret_cast<const char*>(dg.data()),
                                static_cast<int>(dg.size()), 0, 0, 0, 0)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_SendNotRbUdpPacketData NPC_F_NETCOM_SendUdpData fail.", 2);
    return false;
  }
  return true;
}

bool BuildRequest(uint32_t funcId, const uint8_t* body, uint32_t bodyLen, std::vector<uint8_t>* out) {
  return NPC_F_NET_PLAIN_BuildRequest(funcId, body, bodyLen, out);
}

// Sends what the NAT module queued.
void FlushNatSends(Inst* s) {
  // One buffer is reused across the loop, and the single release below frees whichever buffer is
  // last.
  unsigned char* buf = nullptr;
  int cap = 0;
  int len = 0;
  char ip[16];
  unsigned short port = 0;
  while (s->hNat && NPC_F_NET_NC_GetSendUdpData(s->hNat, ip, &port, &buf, &len, &cap)) {
    // GetSendUdpData has already removed the entry, so a bad one is just skipped.
    if (ip[0] == '\0' || port == 0 || len <= 0) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_DoNetCheckSendData sPeerIpaddr error.", 2);
      continue;
    }
    // A failed send is not queued again here; the module's 200 ms resends repeat the request.
    SendPlain(s, ip, port, buf, len);
  }
  NPC_F_NET_NC_ReleaseDataBuf(buf);
}

// --- The UDP port -----------------------------------------------------------------------------

void CloseUdpPort(Inst* s) {
  // Both fields are reset, so later sends and the event filter see no port.
  if (s->dwUdpPortId) NPC_F_NETCOM_CloseUdpListenByPortId(s->hNet, s->dwUdpPortId);
  s->dwUdpPortId = 0;
  s->usUdpPort = 0;
}

// Port rule: a random offset below 1000 plus 1000 times the process-wide counter g (0..9 in
// turn) above 30132; a port that cannot be opened is followed by the one 3 higher, 10 tries.
bool OpenUdpPort(Inst* s) {
  // For example, g = 3 and a random 417 give 417+3000+30132 = 33549. Failed tries go on to 33552,
  // 33555, and so on up to 33576. The engine may change p, and the port it reports is the one
  // kept.
  CloseUdpPort(s);
  // Each open moves the shared counter on, so consecutive opens in the process start in different
  // blocks of a thousand.
  unsigned g = g_portCounter.fetch_add(1) % 10;
  unsigned port = NPC_F_SYS_RANDOM_Below(1000) + 1000 * g + 30132;
  for (int attempt = 0; attempt < 10; ++attempt, port += 3) {
    unsigned short p = static_cast<unsigned short>(port);
    uint32_t id = 0;
    if (NPC_F_NETCOM_StartUdpListen(s->hNet, &p, &id)) {
      s->usUdpPort = p;
      s->dwUdpPortId = id;
      return true;
    }
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartUdpListen NPC_F_NETCOM_StartUdpListen fail.", 2);
  }
  return false;
}

// --- Server test ---------------------------------------------------------------------------------

bool AddServer(Inst* s, uint32_t ip, uint8_t configured) {
  // The list is capped at NPC_D_NET_STP_MAX_SERVER_NUM, and usIndex is the record's position.
  if (static_cast<int>(s->servers.size()) >= NPC_D_NET_STP_MAX_SERVER_NUM) return false;
  NPC_S_NET_STP_UST_SERVER_DATA rec{};
  rec.dwIpaddr = ip;
  rec.usPort = s->usPort;
  rec.ucConfigured = configured;
  rec.usIndex = static_cast<uint16_t>(s->servers.size());
  s->servers.push_back(rec);
  return true;
}

// Records are matched by address only.
bool HasServer(const Inst* s, uint32_t ip) {
  for (const auto& r : s->servers) {
    if (r.dwIpaddr == ip) return true;
  }
  return false;
}

void StartTestFlow(Inst* s) {
  if (s->bVerbose) NPC_F_LOG_SR_ShowInfo("Start check net...");
  // Stamped before resolving, so a failure that publishes and stays in the start state is retried
  // 60 s later.
  s->qwTestStart = Now();
  std::vector<uint32_t> addrs;
  uint32_t one = 0;
  // An IPv4 literal is used as it is; anything else goes through the DNS table.
  if (NPC_F_SYS_SOCKET_CheckIpaddr(s->sHost) && IpToNumber(s->sHost, &one)) {
    addrs.push_back(one);
  } else {
    NPC_S_SYS_IPADDR* table = nullptr;
    int count = 0;
    int rc = NPC_F_SYS_SOCKET_GetDomainIpAddrTable(s->sHost, &table, &count);
    if (rc == 0) {
      for (int i = 0; i < count; ++i) {
        char text[33];
        NPC_F_TEXT_CopyRaw(text, sizeof text, table[i].sIpaddr, sizeof table[i].sIpaddr);
        uint32_t ip = 0;
        // Table entries that are not IPv4 texts are skipped.
        if (IpToNumber(text, &ip)) addrs.push_back(ip);
      }
    }
    NPC_F_SYS_SOCKET_ReleaseIpAddrTable(table);
    // The table is released in every case first. Return code 4 is treated like success; it can
    // still end as an empty list below.
    if (rc != 0 && rc != 4) {
      NPC_F_LOG_SR_WriteLog("Check net dns fail.", 2);
      Publish(s, NPC_D_NET_STP_RESULT_NO_ADDR);
      return;
    }
    if (addrs.empty()) {
      NPC_F_LOG_SR_WriteLog("Check net ip num error.", 2);
      Publish(s, NPC_D_NET_STP_RESULT_NO_ADDR);
      return;
    }
  }
  // The list is rebuilt for each test: duplicate addresses are skipped, and adding stops at the
  // cap.
  s->servers.clear();
  for (uint32_t ip : addrs) {
    if (HasServer(s, ip)) continue;
    if (!AddServer(s, ip, 1)) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartTestFlow NPC_F_NET_STP_MC_UstSrv_AddUstSrvData fail.", 2);
      break;
    }
  }
  // Without a port the result is NO_PORT, and the state stays at start for the 60 s retry.
  if (!OpenUdpPort(s)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartTestFlow NPC_F_NET_STP_MC_StartUdpListen fail.", 2);
    Publish(s, NPC_D_NET_STP_RESULT_NO_PORT);
    return;
  }
  s->bConfiguredAnswer = false;
  s->iNamedAdded = 0;
  // -1 makes the first probe pass and the first choosing pass run at once.
  s->qwLastProbePass = -1;
  s->qwLastSelectPass = -1;
  EnterState(s, NPC_D_NET_STP_STATE_PROBING);
  // Stamped again at the probing entry, so the 7000 ms limit excludes resolve time.
  s->qwTestStart = s->qwStateTick;
}

void SendProbe(Inst* s, NPC_S_NET_STP_UST_SERVER_DATA& rec, int index) {
  // The slot is marked sent before sending, so a failed send leaves it given up and ProbePass
  // never sends it again.
  NPC_S_NET_STP_PROBE_DATA& slot = rec.tProbe[index];
  slot.dwSendTick = NPC_F_SYS_GetTickCount();
  slot.usRespTime = 0;
  slot.usFlags = NPC_D_NET_STP_PROBE_SENT;
  uint8_t body[NPC_D_NET_STP_TEST_REQ_BODY] = {};
  PutU32(body, rec.dwIpaddr);
  PutU32(body + 4, slot.dwSendTick);
  // The body holds the server address, a 32-bit tick and this flag byte: the slot index in the low
  // bits and 0x10 for a configured record. OnTestAnswer reads the echo with masks 0x0F and 0x10.
  body[8] = static_cast<uint8_t>(index | (rec.ucConfigured ? 0x10 : 0));
  char ip[16];
  NumberToIp(rec.dwIpaddr, ip, sizeof ip);
  if (s->bVerbose) NPC_F_LOG_SR_ShowInfoF("Send test msg：%s:%d.", ip, rec.usPort);
  std::vector<uint8_t> pkt;
  if (!BuildRequest(kFuncTestServer, body, sizeof body, &pkt) ||
      !SendPlain(s, ip, rec.usPort, pkt.data(), static_cast<int>(pkt.size()))) {
    slot.usFlags |= NPC_D_NET_STP_PROBE_GIVEN_UP;
  }
}

void ProbePass(Inst* s) {
  s->qwLastProbePass = Now();
  // Each pass sends at most one probe per record, its lowest unsent slot. allSent stays true only
  // if no record sent anything but its last slot, so a named server added later holds the test in
  // probing until its slots are sent.
  bool allSent = true;
  for (auto& rec : s->servers) {
    for (int i = 0; i < NPC_D_NET_STP_PROBE_NUM; ++i) {
      if (!(rec.tProbe[i].usFlags & NPC_D_NET_STP_PROBE_SENT)) {
        SendProbe(s, rec, i);
        if (i < NPC_D_NET_STP_PROBE_NUM - 1) allSent = false;
        break;
      }
    }
  }
  // The 7000 ms limit applies only while no configured server has answered. After an answer,
  // probing ends once all probes are out.
  if (s->bConfiguredAnswer) {
    if (allSent) {
      s->qwLastSelectPass = -1;
      EnterState(s, NPC_D_NET_STP_STATE_CHOOSING);
    }
  } else if (Now() - s->qwTestStart > kTestTimeoutMs) {
    Publish(s, NPC_D_NET_STP_RESULT_NO_ANSWER);
    EnterState(s, NPC_D_NET_STP_STATE_IDLE);
  }
}

void SelectPass(Inst* s) {
  s->qwLastSelectPass = Now();
  s->bAnswerSinceSelect = false;
  // The fastest record is the one with the lowest response time over all answered slots.
  int fastest = -1;
  uint32_t minResp = 0;
  for (size_t r = 0; r < s->servers.size(); ++r) {
    for (const auto& slot : s->servers[r].tProbe) {
      if ((slot.usFlags & NPC_D_NET_STP_PROBE_ANSWERED) && (fastest < 0 || slot.usRespTime < minResp)) {
        fastest = static_cast<int>(r);
        minResp = slot.usRespTime;
      }
    }
  }
  // With no answer yet, the pass just waits for the next one.
  if (fastest < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_DoUdpRecvProc iMinRespSrvIndex fail.", 2);
    return;
  }
  uint32_t now = NPC_F_SYS_GetTickCount();
  bool pending = false;
  for (auto& rec : s->servers) {
    for (auto& slot : rec.tProbe) {
      if ((slot.usFlags & NPC_D_NET_STP_PROBE_SENT) &&
          !(slot.usFlags & (NPC_D_NET_STP_PROBE_ANSWERED | NPC_D_NET_STP_PROBE_GIVEN_UP))) {
        // Unanswered probes older than the fastest response are given up; younger ones keep the
        // pass pending. For example, with a fastest time of 40 ms, a probe sent 30 ms ago stays
        // pending and one sent 55 ms ago is given up.
        if (now - slot.dwSendTick > minResp) {
          slot.usFlags |= NPC_D_NET_STP_PROBE_GIVEN_UP;
        } else {
          pending = true;
        }
      }
    }
  }
  if (pending) return;
  // Only servers that answered take part: a silent record still holds group 0 and load 0.
  uint16_t group = s->servers[static_cast<size_t>(fastest)].usGroup;
  int best = -1;
  for (size_t r = 0; r < s->servers.size(); ++r) {
    const auto& rec = s->servers[r];
    bool answered = false;
    for (const auto& slot : rec.tProbe) answered = answered || (slot.usFlags & NPC_D_NET_STP_PROBE_ANSWERED);
    if (!answered || rec.usGroup != group || rec.usLoad == 0xFFFF) continue;
    if (best < 0 || rec.usLoad < s->servers[static_cast<size_t>(best)].usLoad) best = static_cast<int>(r);
  }
  if (best < 0) {
    // Nothing can be chosen and no later pass would change that: end the test once.
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_DoUdpRecvProc iMinLoadSrvIndex fail.", 2);
    CloseUdpPort(s);
    Publish(s, NPC_D_NET_STP_RESULT_NO_ANSWER);
    EnterState(s, NPC_D_NET_STP_STATE_IDLE);
    return;
  }
  const auto& chosen = s->servers[static_cast<size_t>(best)];
  // The choice goes into tResult. The port is closed and qwNatTime is cleared, so a NAT check can
  // start on the first step in the chosen state.
  NumberToIp(chosen.dwIpaddr, s->tResult.sSrvIpaddr, sizeof s->tResult.sSrvIpaddr);
  s->tResult.usSrvPort = chosen.usPort;
  s->bServerChosen = true;
  CloseUdpPort(s);
  s->qwNatTime = -1;
  EnterState(s, NPC_D_NET_STP_STATE_CHOSEN);
}

// A test answer that arrived from ip:port.
void OnTestAnswer(Inst* s, const char* ip, unsigned short port, const uint8_t* dg, int len) {
  NPC_S_NET_STP_TEST_ANSWER a;
  int rc = NPC_F_NET_STP_MC_ParseTestAnswer(dg, len, &a);
  // rc is 0 for an unusable answer, 1 for a whole one, and -1 when the fixed fields are good but
  // the named list is not; a -1 answer still times its probe.
  if (rc == 0) return;
  NPC_S_NET_STP_UST_SERVER_DATA* rec = nullptr;
  for (auto& r : s->servers) {
    if (r.dwIpaddr == a.dwSrvIpaddr) {
      rec = &r;
      break;
    }
  }
  if (!rec) return;
  // The answer counts only from the server it names, on the port our probes went to: the
  // address written inside it is anyone's to write, and a forged answer could otherwise
  // time a server, load it with any figures or name servers for us to probe.
  uint32_t sender = 0;
  if (!IpToNumber(ip, &sender) || sender != rec->dwIpaddr || port != rec->usPort) return;
  // The low nibble echoes the probe's slot index.
  int index = a.ucFlag & 0x0F;
  if (index >= NPC_D_NET_STP_PROBE_NUM) return;
  NPC_S_NET_STP_PROBE_DATA& slot = rec->tProbe[index];
  // Only a probe that went out and has no answer yet can be answered: a stray or repeated
  // answer would otherwise measure nothing.
  if (!(slot.usFlags & NPC_D_NET_STP_PROBE_SENT) || (slot.usFlags & NPC_D_NET_STP_PROBE_ANSWERED)) return;
  // The unsigned difference works across a tick wrap; a time above 65535 ms is held at 0xFFFF.
  uint32_t resp = NPC_F_SYS_GetTickCount() - slot.dwSendTick;
  slot.usRespTime = static_cast<uint16_t>(resp > 0xFFFF ? 0xFFFF : resp);
  slot.usFlags |= NPC_D_NET_STP_PROBE_ANSWERED;
  // Group and load always come from the latest answer.
  rec->usGroup = a.usGroup;
  rec->usLoad = a.usLoad;
  s->bAnswerSinceSelect = true;
  char srvIp[16];
  NumberToIp(rec->dwIpaddr, srvIp, sizeof srvIp);
  if (s->bVerbose) {
    NPC_F_LOG_SR_ShowInfoF("Recv resp msg: %s, time: %dms, srvnum: %d.", srvIp, static_cast<int>(slot.usRespTime),
                           static_cast<int>(a.usSrvNum));
  }
  // The configured bit echoes our request, which sets it only for a configured record.
  if ((a.ucFlag & 0x10) && rec->ucConfigured && !s->bConfiguredAnswer) {
    s->bConfiguredAnswer = true;
    s->qwConfiguredAnswerTick = Now();
  }
  // With no named servers, or with a bad list, only the timing is kept.
  if (a.usSrvNum == 0) return;
  if (rc < 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER in_iPacketDataLen fail.", 2);
    return;
  }
  // At most 16 additions per test, across all answers. Named records are not configured, so their
  // answers never set bConfiguredAnswer.
  for (int i = 0; i < a.iNamedNum && s->iNamedAdded < kMaxNamedPerTest; ++i) {
    uint32_t named = a.dwNamedIpaddr[i];
    if (HasServer(s, named)) continue;
    if (!AddServer(s, named, 0)) {
      NPC_F_LOG_SR_WriteLog(
          "NPC_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER NPC_F_NET_STP_MC_UstSrv_AddUstSrvData fail.", 2);
      break;
    }
    ++s->iNamedAdded;
    if (s->bVerbose) {
      char named_ip[16];
      NumberToIp(named, named_ip, sizeof named_ip);
      NPC_F_LOG_SR_ShowInfoF("Recv server addr: %s.", named_ip);
    }
  }
}

// --- NAT classification ----------------------------------------------------------------------------

bool ResolveSkipServer(Inst* s) {
  char ip[48] = {};
  // The socket layer picks one address of the host, and the configured port goes with it.
  if (NPC_F_SYS_SOCKET_GetRandomNetIpAddr(s->sHost, ip, sizeof ip) != 0 || ip[0] == '\0') {
    NPC_F_LOG_SR_ShowInfo("Check net type error: ip error .");
    return false;
  }
  NPC_F_TEXT_CopyRaw(s->tResult.sSrvIpaddr, sizeof s->tResult.sSrvIpaddr, ip, sizeof ip);
  s->tResult.usSrvPort = s->usPort;
  s->bServerChosen = true;
  return true;
}

void StartNetCheckFlow(Inst* s) {
  // Step has already stamped qwNatTime, so after any failure here the state stays chosen and the
  // start is retried after the 10-minute gap.
  if (s->tResult.sSrvIpaddr[0] == '\0' || s->tResult.usSrvPort == 0) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartNetCheckFlow sSrvIpaddr or usSrvPort error.", 2);
    return;
  }
  if (!OpenUdpPort(s)) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartNetCheckFlow NPC_F_NET_STP_MC_StartUdpListen fail.", 2);
    return;
  }
  // The module compares the observed port with the port the exchange runs on, so that a host
  // without NAT classifies as such.
  s->tLocal.usLocalPort = s->usUdpPort;
  // Any earlier module is freed before the new one is made.
  NPC_F_NET_NC_DestroyModule(s->hNat);
  s->hNat = NPC_F_NET_NC_CreateModule(s->tResult.sSrvIpaddr, s->tResult.usSrvPort, &s->tLocal);
  if (!s->hNat) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartNetCheckFlow NPC_F_NET_NC_CreateModule fail.", 2);
    CloseUdpPort(s);
    return;
  }
  EnterState(s, NPC_D_NET_STP_STATE_NAT_CHECK);
  if (s->bVerbose) NPC_F_LOG_SR_ShowInfo("Start check network type.");
  // Sends the first request, which CreateModule queued, at once.
  FlushNatSends(s);
}

void NatStep(Inst* s) {
  if (!s->hNat) {
    // Without a module there is nothing to step, so the state returns to chosen.
    EnterState(s, NPC_D_NET_STP_STATE_CHOSEN);
    return;
  }
  // The timer runs before the flush, so its resends go out in the same step.
  NPC_F_NET_NC_Timer(s->hNat);
  FlushNatSends(s);
  if (!NPC_F_NET_NC_IfCheckOver(s->hNat)) return;
  int type = 0;
  int detail = 0;
  char pubIp[16] = {};
  unsigned short pubPort = 0;
  NPC_F_NET_NC_GetCheckResult(s->hNat, &type, &detail, pubIp, &pubPort);
  NPC_F_NET_NC_DestroyModule(s->hNat);
  s->hNat = nullptr;
  CloseUdpPort(s);
  s->tResult.iNetType = type;
  s->tResult.iNetDetail = detail;
  memcpy(s->tResult.sPublicIpaddr, pubIp, sizeof pubIp);
  s->tResult.usPublicPort = pubPort;
  Publish(s, NPC_D_NET_STP_RESULT_OK);
  // Stamped at completion, so the 10-minute gap counts from the end of the check.
  s->qwNatTime = Now();
  EnterState(s, NPC_D_NET_STP_STATE_IDLE);
}

// One step of the state machine (lock held).
void Step(Inst* s) {
  int64_t now = Now();
  switch (s->iState) {
    case NPC_D_NET_STP_STATE_START:
      // The first entry starts at once; after a failed test, the next try comes 60 s later.
      if (s->qwTestStart < 0 || now - s->qwTestStart >= kTestRetryMs) {
        StartTestFlow(s);
        // The first probes leave at once rather than one pass later.
        if (s->iState == NPC_D_NET_STP_STATE_PROBING) ProbePass(s);
      }
      break;
    case NPC_D_NET_STP_STATE_PROBING:
      if (s->qwLastProbePass < 0 || now - s->qwLastProbePass >= kProbePassMs) ProbePass(s);
      break;
    case NPC_D_NET_STP_STATE_CHOOSING:
      if (s->qwLastSelectPass < 0 || s->bAnswerSinceSelect || now - s->qwLastSelectPass >= kSelectPassMs) {
        SelectPass(s);
      }
      break;
    case NPC_D_NET_STP_STATE_CHOSEN:
      // With the skip flag, the host is resolved once, on the first step in this state. A failure
      // leaves bServerChosen false, so the idle state never re-runs.
      if (!s->bServerChosen && s->bSkip) {
        // With the skip flag the host is resolved here, on the worker, rather than in the
        // caller of the start.
        if (!ResolveSkipServer(s)) {
          Publish(s, NPC_D_NET_STP_RESULT_NO_ADDR);
          EnterState(s, NPC_D_NET_STP_STATE_IDLE);
          break;
        }
      }
      if (s->bNetCheck) {
        if (s->qwNatTime < 0 || now - s->qwNatTime >= kNatMinGapMs) {
          s->qwNatTime = now;
          StartNetCheckFlow(s);
        }
      } else {
        // Without the NAT check, the result is published as soon as a server is known.
        Publish(s, NPC_D_NET_STP_RESULT_OK);
        EnterState(s, NPC_D_NET_STP_STATE_IDLE);
      }
      break;
    case NPC_D_NET_STP_STATE_NAT_CHECK:
      NatStep(s);
      break;
    case NPC_D_NET_STP_STATE_IDLE:
      // Only a chosen server has a NAT classification to repeat.
      if (s->bServerChosen && now - s->qwStateTick >= kNatRerunMs) EnterState(s, NPC_D_NET_STP_STATE_CHOSEN);
      break;
    default:
      break;
  }
}

int64_t Remaining(int64_t due, int64_t now) { return due > now ? due - now : 0; }

// Milliseconds until Step has something to do (lock held).
int NextWait(const Inst* s) {
  int64_t now = Now();
  int64_t wait = kMaxWaitMs;
  switch (s->iState) {
    case NPC_D_NET_STP_STATE_START:
      // 0 before the first start, so the test begins at once.
      wait = s->qwTestStart < 0 ? 0 : Remaining(s->qwTestStart + kTestRetryMs, now);
      break;
    case NPC_D_NET_STP_STATE_PROBING:
      wait = s->qwLastProbePass < 0 ? 0 : Remaining(s->qwLastProbePass + kProbePassMs, now);
      break;
    case NPC_D_NET_STP_STATE_CHOOSING:
      wait = s->qwLastSelectPass < 0 || s->bAnswerSinceSelect ? 0 : Remaining(s->qwLastSelectPass + kSelectPassMs, now);
      break;
    case NPC_D_NET_STP_STATE_CHOSEN:
      if (!s->bServerChosen && s->bSkip) {
        wait = 0;
      } else if (!s->bNetCheck || s->qwNatTime < 0) {
        wait = 0;
      } else {
        wait = Remaining(s->qwNatTime + kNatMinGapMs, now);
      }
      break;
    case NPC_D_NET_STP_STATE_NAT_CHECK: {
      int t = NPC_F_NET_NC_GetNextTimeout(s->hNat);
      // -1 from the module (done, or no module) becomes 0, so the next step handles the result.
      wait = t < 0 ? 0 : t;
      break;
    }
    case NPC_D_NET_STP_STATE_IDLE:
      if (s->bServerChosen) wait = Remaining(s->qwStateTick + kNatRerunMs, now);
      break;
    default:
      break;
  }
  // Every wait is capped at one hour.
  return static_cast<int>(wait < kMaxWaitMs ? wait : kMaxWaitMs);
}

// Handles one received datagram (lock held).
void OnDatagram(Inst* s, const char* ip, unsigned short port, const uint8_t* data, int len) {
  // Needs the plain head; datagrams with another magic or the RUT flag set are ignored.
  if (!data || len < NPC_D_RB_UDP_HEAD_LEN) return;
  NPC_S_RB_UDP_PACKET_HEAD h{};
  NPC_F_RB_UDP_DecodeHead(data, &h);
  if (h.usMagic != NPC_D_RB_UDP_MAGIC || (h.usFlags & NPC_D_RB_UDP_FLAG_RUT)) return;
  unsigned char* plain = nullptr;
  int plainLen = 0;
  int type = 0;
  if (!NPC_F_ED_DecUdpNetPacket(data, len, &plain, &plainLen, &type)) {
    NPC_F_LOG_SR_ShowInfo("NPC_F_NET_STP_MC_DoUdpRecvData NPC_F_ED_DecUdpNetPacket error");
    return;
  }
  // When no decoded buffer comes back, the datagram is used as it arrived.
  const uint8_t* dg = plain ? plain : data;
  int dgLen = plain ? plainLen : len;
  NPC_S_SMP_COM_PACKET_HEAD ph{};
  // The service head is read after the plain head plus 16, the same offsets the NAT module uses
  // once the plain head is removed.
  if (dgLen >= NPC_D_RB_UDP_HEAD_LEN + 40 &&
      NPC_F_SMP_COM_ReadPacketHead(dg + NPC_D_RB_UDP_HEAD_LEN + 16,
                                   static_cast<uint64_t>(dgLen) - NPC_D_RB_UDP_HEAD_LEN - 16, &ph)) {
    if (ph.dwFuncId == kFuncMultResp || ph.dwFuncId == kFuncImmResp) {
      if (s->hNat) {
        // The NAT module gets the datagram without the plain head, which puts its frame flag at
        // offset 0.
        NPC_F_NET_NC_InputRecvUdpData(s->hNat, ip, port, dg + NPC_D_RB_UDP_HEAD_LEN, dgLen - NPC_D_RB_UDP_HEAD_LEN);
        FlushNatSends(s);
      }
    } else if (ph.dwFuncId == kFuncTestServer) {
      // The test answer gets the whole datagram with its plain head, as ParseTestAnswer expects.
      OnTestAnswer(s, ip, port, dg, dgLen);
    }
  }
  NPC_F_ED_ReleasePacket(plain);
}

void EventCallback(void* user, const char* event, int eventLen) {
  // Runs inside NPC_F_NETCOM_DoNetEvent, which DoEvent calls before taking mtx. Events are only
  // copied here and handled in DrainEvents.
  auto* s = static_cast<Inst*>(user);
  if (static_cast<int>(s->events.size()) >= kEventQueueCap) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_NETCOM_EventCallback NPC_F_TOOLS_QUEUE_SetData fail.", 2);
    return;
  }
  s->events.emplace_back(event, event + eventLen);
}

void ClockHook(void* user) {
  auto* s = static_cast<Inst*>(user);
  // Wakes the engine's wait when the clock seam calls its hooks, so a waiting worker works out its
  // wait again.
  NPC_F_NETCOM_WakeUp(s->hNet);
}

void DrainEvents(Inst* s) {
  while (!s->events.empty()) {
    std::vector<char> ev = std::move(s->events.front());
    s->events.pop_front();
    // Keeps only UDP data events for the current port whose length fits the bytes behind the head.
    // The peer address is cut at its last byte.
    if (ev.size() < sizeof(NPC_S_NETCOM_DATA_HEAD)) continue;
    NPC_S_NETCOM_DATA_HEAD head;
    memcpy(&head, ev.data(), sizeof head);
    if (head.iEventType != NPC_D_NETCOM_EVENT_DATA || head.usTransType != NPC_D_NETCOM_TRANS_TYPE_UDP) continue;
    // Datagrams for a port that has since closed are dropped.
    if (!s->dwUdpPortId || head.dwPortId != s->dwUdpPortId) continue;
    int64_t dataLen = static_cast<int64_t>(ev.size()) - static_cast<int64_t>(sizeof head);
    if (head.iDataLen < 0 || head.iDataLen > dataLen) continue;
    head.szPeerIpaddr[sizeof head.szPeerIpaddr - 1] = '\0';
    OnDatagram(s, head.szPeerIpaddr, head.usPeerPort, reinterpret_cast<const uint8_t*>(ev.data()) + sizeof head,
               head.iDataLen);
  }
}

void WorkerMain(Inst* s) {
  // Each loop waits until NextWait's time, then steps. The flag is checked in between, so the wake
  // from StopCheckServer ends the loop without another step.
  while (s->bRunning.load()) {
    NPC_F_NET_STP_MC_DoEvent(s, -1);
    if (!s->bRunning.load()) break;
    NPC_F_NET_STP_MC_DoTimer(s);
  }
}

void FreeInstance(Inst* s) {
  // The hook goes first, so nothing wakes the engine after it closes. Then come the module, the
  // port and the engine.
  if (s->iClockHook) NPC_F_SYS_CLOCK_RemoveHook(s->iClockHook);
  NPC_F_NET_NC_DestroyModule(s->hNat);
  s->hNat = nullptr;
  CloseUdpPort(s);
  if (s->hNet) NPC_F_NETCOM_CloseNetServer(s->hNet);
  delete s;
}

}  // namespace

int NPC_F_NET_STP_MC_ParseTestAnswer(const uint8_t* dgram, int len, NPC_S_NET_STP_TEST_ANSWER* out) {
  if (!dgram || !out || len < static_cast<int>(NPC_D_NET_STP_TEST_ANSWER_BASE_LEN)) return 0;
  // Reset first, so the named count reads 0 whenever parsing fails.
  out->iNamedNum = 0;
  NPC_S_SMP_COM_PACKET_HEAD ph{};
  if (!NPC_F_SMP_COM_ReadPacketHead(dgram + NPC_D_RB_UDP_HEAD_LEN + 16, static_cast<uint64_t>(len) - 44, &ph)) return 0;
  if (ph.dwFuncId != kFuncTestServer) return 0;
  uint64_t bodyOff = NPC_D_RB_UDP_HEAD_LEN + 40;
  // The body must hold the answer's fixed fields and end within the datagram.
  if (ph.dwBodyLen < NPC_D_NET_STP_TEST_ANSWER_BODY || bodyOff + ph.dwBodyLen > static_cast<uint64_t>(len)) return 0;
  NPC_S_READER r(dgram + bodyOff, ph.dwBodyLen);
  // The fixed fields take 32 bytes: address, tick, flag, 3 padding bytes, 6 unused bytes, group,
  // load, count and 8 skipped bytes.
  out->dwSrvIpaddr = r.u32();
  r.u32();  // the server's tick count
  out->ucFlag = r.u8();
  r.skip(3);
  r.u32();  // server values not used here
  r.u16();
  out->usGroup = r.u16();
  out->usLoad = r.u16();
  out->usSrvNum = r.u16();
  r.skip(8);
  if (!r.ok()) return 0;
  if (out->usSrvNum == 0) return 1;
  // The whole datagram must hold exactly the named entries.
  uint64_t want = NPC_D_NET_STP_TEST_ANSWER_BASE_LEN + 8ull * out->usSrvNum;
  if (static_cast<uint64_t>(len) != want || bodyOff + ph.dwBodyLen != want) return -1;
  // Copies no more entries than a server list can hold.
  for (int i = 0; i < out->usSrvNum && i < NPC_D_NET_STP_MAX_SERVER_NUM; ++i) {
    out->dwNamedIpaddr[i] = r.u32();
    r.skip(4);
    out->iNamedNum = i + 1;
  }
  return r.ok() ? 1 : -1;
}

NPC_H_NET_STP NPC_F_NET_STP_MC_StartCheckServer(const char* host, unsigned short port, int netCheck,
                                               int verbose, int numberMode, int skip, int encType) {
  return NPC_F_NET_STP_MC_StartCheckServerEx(host, port, netCheck, verbose, numberMode, skip, encType, nullptr);
}

NPC_H_NET_STP NPC_F_NET_STP_MC_StartCheckServerEx(const char* host, unsigned short port, int netCheck,
                                                 int verbose, int numberMode, int skip, int encType,
                                                 const NPC_S_NET_STP_MC_OPTIONS* options) {
  auto* s = new (std::nothrow) Inst();
  if (!s) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartCheckServer malloc fail.", 2);
    return nullptr;
  }
  // A null host is taken as empty.
  NPC_F_TEXT_CopyRaw(s->sHost, sizeof s->sHost, host ? host : "", sizeof s->sHost);
  s->usPort = port;
  s->bNetCheck = netCheck ? 1 : 0;
  s->bVerbose = verbose ? 1 : 0;
  s->iNumberMode = numberMode;
  s->bSkip = skip ? 1 : 0;
  s->iEncType = encType;
  if (options) s->tOptions = *options;

  // A given table is clamped to 0..4 entries; otherwise the first four system addresses are
  // copied, and failing to query them makes no instance.
  if (s->tOptions.pLocalTable) {
    s->tLocal = *s->tOptions.pLocalTable;
    if (s->tLocal.iIpNum < 0) s->tLocal.iIpNum = 0;
    if (s->tLocal.iIpNum > 4) s->tLocal.iIpNum = 4;
  } else {
    NPC_S_SYS_IPADDR_TABLE table{};
    if (NPC_F_SYS_SOCKET_QueryLocalIpaddrTable(&table) != 0) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartCheckServer NPC_F_NET_STP_MC_GetLocalAddrInfo fail.", 2);
      delete s;
      return nullptr;
    }
    int n = table.iIpaddrNum < 4 ? table.iIpaddrNum : 4;
    for (int i = 0; i < n; ++i) {
      NPC_F_TEXT_CopyRaw(s->tLocal.sIpaddr[i], sizeof s->tLocal.sIpaddr[i], table.tIpaddr[i].sIpaddr,
                         sizeof table.tIpaddr[i].sIpaddr);
    }
    s->tLocal.iIpNum = n < 0 ? 0 : n;
  }
  // The local port stays 0 until a NAT check opens its port.
  s->tLocal.usLocalPort = 0;

  // The engine has no thread of its own; its events reach EventCallback during DoNetEvent.
  s->hNet = NPC_F_NETCOM_StartNetServerByNoThread(EventCallback, s, 0);
  if (!s->hNet) {
    NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartCheckServer NPC_F_NET_STP_MC_StartNetServer fail.", 2);
    delete s;
    return nullptr;
  }
  s->iClockHook = NPC_F_SYS_CLOCK_AddHook(ClockHook, s);
  // With the skip flag the host is the chosen server; it is resolved on the worker's first step.
  EnterState(s, s->bSkip ? NPC_D_NET_STP_STATE_CHOSEN : NPC_D_NET_STP_STATE_START);

  // With bNoThread set, the caller drives DoEvent and DoTimer itself.
  if (!s->tOptions.bNoThread) {
    s->bRunning = true;
    try {
      s->worker = std::thread(WorkerMain, s);
    } catch (...) {
      NPC_F_LOG_SR_WriteLog("NPC_F_NET_STP_MC_StartCheckServer NPC_F_NET_STP_MC_StartThread fail.", 2);
      s->bRunning = false;
      FreeInstance(s);
      return nullptr;
    }
  }
  return s;
}

void NPC_F_NET_STP_MC_StopCheckServer(NPC_H_NET_STP s) {
  if (!s) return;
  // The flag is cleared first and the engine woken, so the worker's wait returns and its loop sees
  // the flag before the join.
  s->bRunning = false;
  NPC_F_NETCOM_WakeUp(s->hNet);
  if (s->worker.joinable()) s->worker.join();
  FreeInstance(s);
}

int NPC_F_NET_STP_MC_QueryCheckState(NPC_H_NET_STP s, NPC_S_NET_STP_CHECK_RESULT_DATA* result) {
  if (!s || !result) return 0;
  std::lock_guard<std::mutex> lk(s->mtx);
  // 0 until the first publish; after that, the latest result, which a re-run overwrites.
  if (!s->bDone) return 0;
  *result = s->tResult;
  return 1;
}

int NPC_F_NET_STP_MC_SynCheckServer(const char* host, unsigned short port, int netCheck,
                                    NPC_S_NET_STP_CHECK_RESULT_DATA* result) {
  // Runs with verbose off, number mode 1, no skip and no encryption, on its own worker thread.
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServer(host, port, netCheck, 0, 1, 0, 0);
  if (!s) return 0;
  int ok = 0;
  {
    std::unique_lock<std::mutex> lk(s->mtx);
    // The predicate covers spurious wakes and a publish that came before the wait began. The
    // instance is stopped whatever the outcome.
    bool done = s->cvDone.wait_for(lk, std::chrono::seconds(20), [s] { return s->bDone; });
    if (!done) {
      NPC_F_LOG_SR_ShowInfo("Test auth server timeout.");
    } else {
      if (result) *result = s->tResult;
      if (s->tResult.iResult == NPC_D_NET_STP_RESULT_OK) {
        ok = 1;
      } else {
        NPC_F_LOG_SR_ShowInfo("Test auth server fail.");
      }
    }
  }
  NPC_F_NET_STP_MC_StopCheckServer(s);
  return ok;
}

int NPC_F_NET_STP_MC_DoEvent(NPC_H_NET_STP s, int waitMs) {
  if (!s) return 0;
  if (waitMs < 0) {
    std::lock_guard<std::mutex> lk(s->mtx);
    // The wait is computed under the lock, and the lock is released during the engine wait so
    // observers can run.
    waitMs = NextWait(s);
  }
  NPC_F_NETCOM_DoNetEvent(s->hNet, waitMs);
  std::lock_guard<std::mutex> lk(s->mtx);
  ++s->qwPasses;
  DrainEvents(s);
  return 1;
}

int NPC_F_NET_STP_MC_DoTimer(NPC_H_NET_STP s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lk(s->mtx);
  Step(s);
  return 1;
}

int NPC_F_NET_STP_MC_InputUdpData(NPC_H_NET_STP s, const char* peerIp, unsigned short peerPort,
                                  const uint8_t* data, int len) {
  if (!s) return 0;
  {
    std::lock_guard<std::mutex> lk(s->mtx);
    // Goes to the same handler as engine events, but without DrainEvents' port filter.
    OnDatagram(s, peerIp ? peerIp : "", peerPort, data, len);
  }
  // A worker, if one runs, steps at once on what the datagram changed.
  NPC_F_NETCOM_WakeUp(s->hNet);
  return 1;
}

int NPC_F_NET_STP_MC_GetState(NPC_H_NET_STP s) {
  if (!s) return -1;
  std::lock_guard<std::mutex> lk(s->mtx);
  return s->iState;
}

uint64_t NPC_F_NET_STP_MC_GetPassCount(NPC_H_NET_STP s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lk(s->mtx);
  return s->qwPasses;
}

unsigned short NPC_F_NET_STP_MC_GetUdpPort(NPC_H_NET_STP s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lk(s->mtx);
  return s->usUdpPort;
}

int NPC_F_NET_STP_MC_GetServerList(NPC_H_NET_STP s, NPC_S_NET_STP_UST_SERVER_DATA* out, int maxNum) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lk(s->mtx);
  // Returns the full count and copies at most maxNum records; a null out only counts.
  int n = static_cast<int>(s->servers.size());
  for (int i = 0; out && i < n && i < maxNum; ++i) out[i] = s->servers[static_cast<size_t>(i)];
  return n;
}

int NPC_F_NET_STP_MC_GetNextWait(NPC_H_NET_STP s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lk(s->mtx);
  return NextWait(s);
}
