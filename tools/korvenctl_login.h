// korvenctl login and devstate: a protocol bus logs in to a UST server.
//
//   korvenctl login --server HOST[:PORT] [--ust ADDR:PORT] [--skip-check] [--seconds N]
//                   [--active-secs S] [--verbose]
//   korvenctl devstate --server HOST[:PORT] [--ust ADDR:PORT] [--timeout S] [--active-secs S] ID...
//
// login prints "state <n>" each time the link's state (0..7) changes, then, once logged in,
// "client <id>", "ust <addr>:<port>", "auth <addr>:<port>", "nat <type> <detail>", and
// "public <addr>:<port>" once the public address is known (again when it changes); it keeps the
// login for --seconds (default 10), printing the states and "push <id> <state>" for each device
// state the server pushes. devstate logs in and prints "<id> <state>" for each device.
// --active-secs sets the address activation interval (the NAT keep-alive).
// Exit codes: 0 done, 2 bad arguments, 3 not logged in, 5 no answer in time, 1 no bus.
#ifndef KORVEN_TOOLS_KORVENCTL_LOGIN_H
#define KORVEN_TOOLS_KORVENCTL_LOGIN_H

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/pvm_msg.h"
#include "engine/nxtp_mc.h"
#include "runtime/log.h"

namespace korvenctl_login {

// Used when --server has no port, and by map as its server port default.
constexpr unsigned short kDefaultUstPort = 6100;

inline void Usage(FILE* out) {
  fprintf(out,
          "usage: korvenctl login --server HOST[:PORT] [--ust ADDR:PORT] [--skip-check] [--seconds N]\n"
          "                       [--active-secs S] [--verbose]\n"
          "       korvenctl devstate --server HOST[:PORT] [--ust ADDR:PORT] [--timeout S] [--active-secs S] ID...\n"
          "\n"
          "login: logs a protocol bus in to the UST server and shows the link states as they change,\n"
          "then the client id, the servers, the NAT pair and the public address, and \"push <id> <state>\"\n"
          "for each device state the server pushes.\n"
          "devstate: logs in and asks the server for the state of each device id.\n"
          "\n"
          "options:\n"
          "  --server HOST[:PORT]  server host for the network check (port default 6100); given as an\n"
          "                        address, also the UST server unless --ust names another\n"
          "  --ust ADDR:PORT       UST server address to check and log in to first\n"
          "  --skip-check          network check first, without its server test\n"
          "  --seconds N           how long login keeps the login, 1..86400 (default 10)\n"
          "  --timeout S           how long devstate waits for the login and the answer (default 20)\n"
          "  --active-secs S       seconds between the address activations that keep the NAT mapping\n"
          "                        (default 10)\n"
          "  --verbose             show the log lines\n"
          "exit codes: 0 done, 1 no bus, 2 bad arguments, 3 not logged in, 5 no answer in time\n");
}

inline bool SplitHostPort(std::string s, std::string* host, unsigned* port) {
  const size_t colon = s.rfind(':');
  if (colon != std::string::npos) {
    char* end = nullptr;
    const unsigned long p = strtoul(s.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || p == 0 || p > 65535) return false;
    *port = static_cast<unsigned>(p);
    s.resize(colon);
  }
  *host = s;
  return !s.empty() && s.size() <= 127;
}

// Collects the bus's upward messages.
struct Up {
  std::mutex mu;
  std::condition_variable cv;
  // Messages are only appended, never removed. login tracks how many it has handled by index, and
  // devstate rescans the whole list on each wake-up.
  std::vector<std::vector<uint8_t>> msgs;
  // Copies the n bytes so the entry does not depend on m after the callback returns. It wakes
  // every waiter so whichever wait loop is running re-checks its predicate.
  static void Cb(void* u, unsigned char* m, int n) {
    Up* self = static_cast<Up*>(u);
    std::lock_guard<std::mutex> lk(self->mu);
    self->msgs.emplace_back(m, m + n);
    self->cv.notify_all();
  }
};

// Flushes so that a reader on a pipe sees the login details as soon as they are printed.
inline void PrintInfo(const NPC_S_NXTP_LOGIN_INFO& i) {
  printf("client %s\n", i.sClientId);
  printf("ust %s:%u\n", i.sUstIpaddr, i.usUstPort);
  printf("auth %s:%u\n", i.sAuthIpaddr, i.usAuthPort);
  printf("nat %d %d\n", i.iNatType, i.iNatDetail);
  fflush(stdout);
}

inline int Run(int argc, char** argv) {
  // argv[1] is the verb. One parser serves both verbs: --seconds and --skip-check are accepted
  // only for login, and --timeout and device ids only for devstate.
  const bool devstate = std::string(argv[1]) == "devstate";
  std::string host;
  unsigned port = kDefaultUstPort;
  std::string ust;
  unsigned ustPort = 0;
  bool skip = false;
  bool verbose = false;
  long seconds = 10;
  long timeoutS = 20;
  // 0 means not given, and the activation interval is then left to the bus.
  long activeSecs = 0;
  std::vector<std::string> ids;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    char* end = nullptr;
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--server" && i + 1 < argc) {
      if (!SplitHostPort(argv[++i], &host, &port)) {
        fprintf(stderr, "korvenctl: bad --server %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--ust" && i + 1 < argc) {
      // Reset so that an --ust without a port is caught by the ustPort == 0 test, since
      // SplitHostPort leaves the port alone when there is no colon. 15 characters is the length of
      // the longest dotted IPv4 address.
      ustPort = 0;
      if (!SplitHostPort(argv[++i], &ust, &ustPort) || ustPort == 0 || ust.size() > 15) {
        fprintf(stderr, "korvenctl: --ust takes ADDR:PORT\n");
        return 2;
      }
    } else if (a == "--seconds" && i + 1 < argc && !devstate) {
      // *end catches trailing text. An empty value parses as 0 and fails the range check.
      seconds = strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 86400) {
        fprintf(stderr, "korvenctl: --seconds takes 1..86400\n");
        return 2;
      }
    } else if (a == "--timeout" && i + 1 < argc && devstate) {
      timeoutS = strtol(argv[++i], &end, 10);
      if (*end != '\0' || timeoutS < 1 || timeoutS > 3600) {
        fprintf(stderr, "korvenctl: --timeout takes 1..3600 seconds\n");
        return 2;
      }
    } else if (a == "--active-secs" && i + 1 < argc) {
      activeSecs = strtol(argv[++i], &end, 10);
      if (*end != '\0' || activeSecs < 1 || activeSecs > 3600) {
        fprintf(stderr, "korvenctl: --active-secs takes 1..3600 seconds\n");
        return 2;
      }
    } else if (a == "--skip-check" && !devstate) {
      skip = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (devstate && !a.empty() && a[0] != '-') {
      if (a.size() > 31) {
        fprintf(stderr, "korvenctl: device id %s is longer than 31 characters\n", a.c_str());
        return 2;
      }
      ids.push_back(a);
    } else {
      fprintf(stderr, "korvenctl: unknown or incomplete option %s (see korvenctl %s --help)\n", a.c_str(), argv[1]);
      return 2;
    }
  }
  if (host.empty()) {
    fprintf(stderr, "korvenctl: %s needs --server HOST[:PORT]\n", argv[1]);
    return 2;
  }
  // The number of ids is bounded by the protocol's query limit.
  if (devstate && (ids.empty() || ids.size() > static_cast<size_t>(NPC_D_PVM_SRV_QUERY_DEV_MAX_NUM))) {
    fprintf(stderr, "korvenctl: devstate needs 1..10000 device ids\n");
    return 2;
  }
  in_addr hostAddr{};
  if (ust.empty() && !skip && inet_pton(AF_INET, host.c_str(), &hostAddr) == 1) {
    // A server given by address is itself the UST server to check first; a host name goes
    // through the network check, which resolves it and picks one of its servers.
    ust = host;
    ustPort = port;
  }
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);

  Up up;
  // The callback and its user pointer are filled in after the parameters are built and before the
  // bus is created, so every upward message the bus delivers reaches up. up lives until after the
  // bus is destroyed.
  NPC_S_NXTP_CREATE_PARAM p = NPC_F_NXTP_MakeCreateParam(0, host.c_str(), static_cast<unsigned short>(port),
                                                         ust.c_str(), static_cast<unsigned short>(ustPort), "", 0, 0,
                                                         "korvenctl", 0, "", 0, skip ? 1 : 0, 0, 1, 0);
  p.fnUpperCallback = &Up::Cb;
  p.pUpperUser = &up;
  NPC_H_NXTP_MC bus = NPC_F_NXTP_CreateProtocolBusServerEx(&p);
  if (!bus) {
    fprintf(stderr, "korvenctl: the protocol bus could not be started\n");
    return 1;
  }
  int rc = 0;
  if (activeSecs > 0) NPC_F_NXTP_SetNetActionMsgTime(bus, static_cast<int>(activeSecs));
  if (!devstate) {
    // login polls until the deadline even after logging in, so --seconds is how long the login is
    // kept, not a timeout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // -1 is outside 0..7, so the first poll always prints a state line.
    int last = -1;
    bool shown = false;
    size_t seen = 0;
    std::string lastPublic;
    while (std::chrono::steady_clock::now() < end) {
      NPC_S_NXTP_LOGIN_INFO info{};
      NPC_F_NXTP_GetLoginInfo(bus, &info);
      if (info.iLinkState != last) {
        last = info.iLinkState;
        printf("state %d\n", last);
        fflush(stdout);
      }
      // State 7 is the one this loop treats as logged in. The login details print once, the first
      // time it is reached.
      if (last == 7 && !shown) {
        shown = true;
        PrintInfo(info);
      }
      // The public address comes with the UST check's answer, or after a network check with
      // the first address activation answer; shown once known and again when it changes.
      const std::string pub = std::string(info.sPublicIpaddr) + ":" + std::to_string(info.usPublicPort);
      // Printed only after the login details, and only when the address is non-empty and differs
      // from the last pair printed. For example, a port change from 40001 to 40002 prints a second
      // line.
      if (shown && info.sPublicIpaddr[0] && pub != lastPublic) {
        lastPublic = pub;
        printf("public %s\n", pub.c_str());
        fflush(stdout);
      }
      // Before login, each pass also blocks briefly in the login wait, so the loop does not spin.
      if (last != 7) NPC_F_NXTP_MC_WaitLoginServerOver(bus, 20);
      // Pushed device states as they arrive; the wait ends early when one comes.
      std::unique_lock<std::mutex> lk(up.mu);
      // The lock is held from here to the end of the pass, so the callback blocks while pushes are
      // printed. The wait is 5 ms before login and 100 ms after, and it returns early when a
      // message beyond seen arrives.
      up.cv.wait_for(lk, std::chrono::milliseconds(last == 7 ? 100 : 5), [&] { return up.msgs.size() > seen; });
      for (; seen < up.msgs.size(); ++seen) {
        NPC_S_PVM_ORDER_MSG_VIEW v;
        const std::vector<uint8_t>& m = up.msgs[seen];
        // Messages that fail to parse, are not device-state notices, or have a body shorter than
        // one entry are skipped, and seen still moves past them. Only the first entry of a notice
        // is printed.
        if (!NPC_F_PVM_MSG_ReadOrderMsg(m.data(), static_cast<int64_t>(m.size()), &v) ||
            v.tHead.iMsgId != DEV_STATE_NOTIFY || v.tHead.iBodyLen < static_cast<int>(sizeof(NPC_S_PVM_DEV_STATE_ENTRY)))
          continue;
        NPC_S_PVM_DEV_STATE_ENTRY e;
        memcpy(&e, v.pBody, sizeof e);
        // Forces the id to be terminated, whatever the server put in the field.
        e.sDevId[31] = '\0';
        printf("push %s %d\n", e.sDevId, e.iDevState);
        fflush(stdout);
      }
    }
    // Not reaching state 7 before the deadline exits with 3, even though the states seen were
    // printed.
    if (!shown) {
      fprintf(stderr, "korvenctl: not logged in within %ld s\n", seconds);
      rc = 3;
    }
  } else if (!NPC_F_NXTP_MC_WaitLoginServerOver(bus, static_cast<int>(timeoutS * 1000))) {
    fprintf(stderr, "korvenctl: not logged in within %ld s\n", timeoutS);
    rc = 3;
  } else {
    std::vector<NPC_S_PVM_DEV_STATE_ENTRY> entries(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      // Each entry is zeroed first. Ids are at most 31 bytes, so the zero byte after the copy
      // terminates them.
      memset(&entries[i], 0, sizeof entries[i]);
      memcpy(entries[i].sDevId, ids[i].data(), ids[i].size());
    }
    std::vector<uint8_t> body;
    std::vector<uint8_t> order;
    // The transaction id the answer is matched by, because other upward messages can arrive in the
    // same list.
    const uint32_t trans = 0x80000101u;
    NPC_F_PVM_MSG_BuildSrvQueryDevStateBody(&body, entries.data(), static_cast<int32_t>(entries.size()), 0);
    NPC_F_PVM_MSG_BuildRequest(&order, ORDER_SRV_QUERY_DEV_STATE, trans, 0, body.data(), body.size());
    NPC_F_NXTP_SendMsgData(bus, order.data(), static_cast<int>(order.size()), 1000);
    std::vector<uint8_t> ans;
    {
      std::unique_lock<std::mutex> lk(up.mu);
      // Scans every collected message on each wake-up, so an answer that arrived before the wait
      // began is still found. The first message with this order and transaction id is copied out
      // under the lock.
      up.cv.wait_for(lk, std::chrono::seconds(timeoutS), [&] {
        for (auto& m : up.msgs) {
          NPC_S_PVM_ORDER_MSG_VIEW v;
          if (NPC_F_PVM_MSG_ReadOrderMsg(m.data(), static_cast<int64_t>(m.size()), &v) &&
              v.tHead.iMsgId == ORDER_SRV_QUERY_DEV_STATE && v.tHead.dwTransId == trans) {
            ans = m;
            return true;
          }
        }
        return false;
      });
    }
    NPC_S_PVM_ORDER_MSG_VIEW v;
    // An empty ans means the wait timed out. The view built inside the predicate was local to it,
    // so the copy is parsed again here.
    if (ans.empty() || !NPC_F_PVM_MSG_ReadOrderMsg(ans.data(), static_cast<int64_t>(ans.size()), &v)) {
      fprintf(stderr, "korvenctl: no answer within %ld s\n", timeoutS);
      rc = 5;
    } else if (v.tHead.iResult != 0) {
      fprintf(stderr, "korvenctl: the server answered with result %d\n", v.tHead.iResult);
      rc = 3;
    } else {
      // The body is read as an 8-byte head followed by 36-byte entries. For example, iBodyLen 80
      // gives (80 - 8) / 36 = 2 entries. A body under 8 bytes gives none, and the integer division
      // drops a partial trailing entry.
      const int64_t n = v.tHead.iBodyLen >= 8 ? (v.tHead.iBodyLen - 8) / 36 : 0;
      for (int64_t i = 0; i < n; ++i) {
        NPC_S_PVM_DEV_STATE_ENTRY e;
        memcpy(&e, v.pBody + 8 + 36 * i, sizeof e);
        e.sDevId[31] = '\0';
        printf("%s %d\n", e.sDevId, e.iDevState);
      }
    }
  }
  // Reached on every path after the bus was created, before up goes out of scope.
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  return rc;
}

}  // namespace korvenctl_login

#endif
