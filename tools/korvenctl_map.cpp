// korvenctl map and bestsrv: the port mapping server and the best-server query.
//
//   korvenctl map --server HOST[:PORT] --dev ID (--channel N | --dest ADDR:PORT) [--port P]
//                 [--dev ID ...] [--bind ADDR] [--states] [--seconds N] [--timeout MS] [--verbose]
//   korvenctl bestsrv HOST PORT
//
// map logs a port mapping server in to the UST server (--server, as for live) and maps each
// --dev group (a channel of the device, or an address and port reached through it) to a local
// port, chosen unless --port gives one. It prints one line per mapping, "map <id> <target>
// <addr>:<port> mode <n>", then, with --states, "state <id> <n>" whenever a device's online state
// changes (asked every 2 s), until --seconds have passed (0, the default: until Ctrl-C); then it
// removes every mapping. Exit codes as live's: 0 done, 1 local failure, 2 bad arguments, 3 a
// mapping failed (the device unreachable or refused, or the port taken), 5 no server login within
// --timeout.
// bestsrv asks HOST:PORT for the best server and prints "<address> <port>", or "error <code>:
// <meaning>" and exits with 3.
#include <arpa/inet.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/dnp_server.h"
#include "client/file_loop.h"
#include "client/mon_client.h"
#include "net/broadcast_addr.h"
#include "net/sys_socket.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "tools/korvenctl_login.h"
#include "tools/korvenctl_verbs.h"

namespace {

// Set from the signal handler. sig_atomic_t keeps the handler's write indivisible, and volatile
// makes the main loop re-read the flag on each pass.
volatile std::sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }

constexpr int kExitOk = 0, kExitLocal = 1, kExitUsage = 2, kExitRefused = 3, kExitTimeout = 5;

void mapUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl map --server HOST[:PORT] --dev ID (--channel N | --dest ADDR:PORT) [--port P]\n"
          "                     [--dev ID ...] [--bind ADDR] [--states] [--seconds N] [--timeout MS]\n"
          "\n"
          "Maps a channel of each device, or an address and port reached through it, to a local port and\n"
          "prints \"map <id> <target> <addr>:<port> mode <n>\" for each; Ctrl-C removes them all.\n"
          "\n"
          "options:\n"
          "  --server HOST[:PORT]  the UST server (port default 6100)\n"
          "  --dev ID              starts a mapping of the device ID; --channel or --dest follow it\n"
          "  --channel N           the device's channel N (0..65535)\n"
          "  --dest ADDR:PORT      an IPv4 address and port reached through the device\n"
          "  --port P              the local port of this mapping (default: chosen in 32300..43298)\n"
          "  --bind ADDR           the address the local ports listen on (default 127.0.0.1)\n"
          "  --states              print the devices' online states as they change\n"
          "  --seconds N           how long to keep the mappings, 0 until Ctrl-C (default 0)\n"
          "  --timeout MS          how long to wait for the server login and each connect (default 20000)\n"
          "  --lan-search-addr ADDR  where the LAN search broadcasts go (127.0.0.1 keeps them here)\n"
          "  --verbose             show the library's log lines\n"
          "exit codes: 0 done, 1 local failure, 2 bad arguments, 3 a mapping failed, 5 no server login in time\n");
}

// After parsing, exactly one of channel (>= 0) and destAddr is set. port is the requested local
// port, 0 meaning choose one, and it holds the port actually used once the group is mapped.
struct Mapping {
  std::string dev;
  int channel = -1;
  std::string destAddr;
  int destPort = 0;
  unsigned short port = 0;
};

struct MapOptions {
  std::string server;
  unsigned serverPort = korvenctl_login::kDefaultUstPort;
  std::vector<Mapping> maps;
  std::string bind;
  bool states = false;
  // 0 keeps the mappings until SIGINT or SIGTERM.
  long seconds = 0;
  long timeoutMs = 20000;
  bool verbose = false;
};

// Accepts only a whole base-10 number within lo..hi. Empty text, trailing characters and
// out-of-range values fail, including the clamped result strtol gives on overflow, and *out is
// left unchanged.
bool number(const char* v, long lo, long hi, long* out) {
  char* end = nullptr;
  const long n = strtol(v, &end, 10);
  if (!*v || *end || n < lo || n > hi) return false;
  *out = n;
  return true;
}

// -1 when the options are good, else the exit code (after one line).
int parseMap(int argc, char** argv, MapOptions* o) {
  // Every option except the two flags takes the next argument as its value, so v is looked up
  // before the option is identified.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") {
      mapUsage(stdout);
      // Help returns 0, which the caller treats like any other non-negative exit code.
      return kExitOk;
    }
    if (a == "--states" || a == "--verbose") {
      (a == "--states" ? o->states : o->verbose) = true;
      continue;
    }
    if (!v) {
      fprintf(stderr, "korvenctl: %s needs a value\n", a.c_str());
      return kExitUsage;
    }
    // Consumes the value now, so each branch below only validates v.
    ++i;
    long n = 0;
    if (a == "--server") {
      if (!korvenctl_login::SplitHostPort(v, &o->server, &o->serverPort)) {
        fprintf(stderr, "korvenctl: --server takes HOST[:PORT]\n");
        return kExitUsage;
      }
    } else if (a == "--dev") {
      if (!*v || strlen(v) > 31) {
        fprintf(stderr, "korvenctl: --dev takes a device id of 1 to 31 characters\n");
        return kExitUsage;
      }
      // A --dev opens a new group. The --channel, --dest and --port after it apply to that group
      // until the next --dev, and repeating one of them overwrites the earlier value.
      o->maps.push_back(Mapping{});
      o->maps.back().dev = v;
    } else if (a == "--channel" || a == "--dest" || a == "--port") {
      if (o->maps.empty()) {
        fprintf(stderr, "korvenctl: %s belongs to a --dev that comes before it\n", a.c_str());
        return kExitUsage;
      }
      Mapping& m = o->maps.back();
      if (a == "--channel") {
        if (!number(v, 0, 65535, &n)) {
          fprintf(stderr, "korvenctl: --channel must be a whole number from 0 to 65535\n");
          return kExitUsage;
        }
        m.channel = static_cast<int>(n);
      } else if (a == "--port") {
        if (!number(v, 1, 65535, &n)) {
          fprintf(stderr, "korvenctl: --port must be a whole number from 1 to 65535\n");
          return kExitUsage;
        }
        m.port = static_cast<unsigned short>(n);
      } else {
        std::string host;
        unsigned port = 0;
        in_addr probe{};
        if (!korvenctl_login::SplitHostPort(v, &host, &port) || !strchr(v, ':') || port == 0 ||
            inet_pton(AF_INET, host.c_str(), &probe) != 1) {
          fprintf(stderr, "korvenctl: --dest takes an IPv4 ADDR:PORT\n");
          return kExitUsage;
        }
        m.destAddr = host;
        m.destPort = static_cast<int>(port);
      }
    } else if (a == "--bind") {
      in_addr probe{};
      if (inet_pton(AF_INET, v, &probe) != 1) {
        fprintf(stderr, "korvenctl: --bind must be an IPv4 address\n");
        return kExitUsage;
      }
      o->bind = v;
    } else if (a == "--seconds") {
      if (!number(v, 0, 86400, &o->seconds)) {
        fprintf(stderr, "korvenctl: --seconds must be a whole number from 0 to 86400\n");
        return kExitUsage;
      }
    } else if (a == "--timeout") {
      if (!number(v, 100, 3600000, &o->timeoutMs)) {
        fprintf(stderr, "korvenctl: --timeout must be a whole number of milliseconds from 100 to 3600000\n");
        return kExitUsage;
      }
    } else if (a == "--lan-search-addr") {
      // Applied immediately, while parsing continues.
      if (!NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(v)) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kExitUsage;
      }
    } else {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl map --help)\n", a.c_str());
      return kExitUsage;
    }
  }
  if (o->server.empty() || o->maps.empty()) {
    fprintf(stderr, "korvenctl: map needs --server and at least one --dev\n");
    return kExitUsage;
  }
  for (const Mapping& m : o->maps) {
    // Both set or neither set fails: a group given --channel 2 and a --dest is refused, and so is
    // a --dev with no target.
    if ((m.channel >= 0) == !m.destAddr.empty()) {
      fprintf(stderr, "korvenctl: --dev %s needs one of --channel and --dest\n", m.dev.c_str());
      return kExitUsage;
    }
  }
  return -1;
}

// Labels for the connect mode reported after a mapping. Any value other than 1 to 3 prints as
// other.
const char* modeName(int mode) {
  switch (mode) {
    case 1:
      return "peer-to-peer";
    case 2:
      return "relayed";
    case 3:
      return "direct";
    default:
      return "other";
  }
}

// Maps every group: the exit code (0 when all are mapped).
int addAll(NPC_H_MPI_MON_DNP_SERVER srv, MapOptions* o, const char* listenAddr) {
  // Groups are mapped in command-line order, and the first failure stops the rest. Groups already
  // mapped are not removed here.
  for (Mapping& m : o->maps) {
    // The same timeout, in milliseconds, is used for every group's connect.
    const int timeout = static_cast<int>(o->timeoutMs);
    const int r = m.channel >= 0
                      ? NPC_F_MPI_MON_DNP_AddPortByChNo(srv, m.dev.c_str(), m.channel, &m.port, timeout)
                      : NPC_F_MPI_MON_DNP_AddPortByDestAddr(srv, m.dev.c_str(), m.destAddr.c_str(), m.destPort,
                                                            &m.port, timeout);
    const std::string target =
        m.channel >= 0 ? "channel " + std::to_string(m.channel) : m.destAddr + ":" + std::to_string(m.destPort);
    // Result 7 is reported as a missing server login and exits 5. Result 8 is no free local port
    // and exits 1. Any other nonzero result exits 3, and those at 60000 and above are described as
    // the device refusing or being unreachable.
    if (r == 7) {
      fprintf(stderr, "korvenctl: no server login within %ld ms\n", o->timeoutMs);
      return kExitTimeout;
    }
    if (r != 0) {
      fprintf(stderr, "korvenctl: map %s %s failed (%d%s)\n", m.dev.c_str(), target.c_str(), r,
              r == 8 ? ": no free local port" : r >= 60000 ? ": the device refused or could not be reached" : "");
      return r == 8 ? kExitLocal : kExitRefused;
    }
    // Starts at 0, so if the lookup leaves it unchanged it prints as other.
    int mode = 0;
    NPC_F_MPI_MON_DNP_GetDevConnectMode(srv, m.port, &mode);
    printf("map %s %s %s:%u mode %d (%s)\n", m.dev.c_str(), target.c_str(), listenAddr,
           static_cast<unsigned>(m.port), mode, modeName(mode));
    fflush(stdout);
  }
  return kExitOk;
}

// Texts for the query's own failure codes 501 to 509. Any other nonzero code is reported as one
// the service answered with.
const char* bestSrvMeaning(int code) {
  switch (code) {
    case 501:
      return "the host name did not resolve";
    case 502:
      return "no socket";
    case 503:
      return "no connection within 2 s";
    case 504:
      return "the request could not be sent";
    case 505:
      return "the answer could not be received";
    case 506:
      return "no answer (fewer than 10 bytes)";
    case 507:
      return "the answer has no blank line after its head";
    case 508:
      return "the answer carries no usable code";
    case 509:
      return "the answer names no usable address or port";
    default:
      return "the service answered with this code";
  }
}

}  // namespace

namespace korvenctl_verbs {

int RunMap(int argc, char** argv) {
  MapOptions o;
  const int parsed = parseMap(argc, argv, &o);
  // parseMap returns -1 to go on. Help (0) or a usage code ends the run here.
  if (parsed >= 0) return parsed;
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) {
    fprintf(stderr, "korvenctl: the client environment could not be set up\n");
    return kExitLocal;
  }
  NPC_F_LOG_SR_SetIfShowLog(o.verbose ? 1 : 0);
  // Installed before any mapping exists. A Ctrl-C during the connects lets addAll finish, and then
  // the main loop ends at once and the mappings are removed.
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  void* fileLoop = NPC_F_MPI_MON_MNLD_LOOP_Start(nullptr);
  NPC_F_MPI_MON_CLT_SetBusCalls(nullptr);
  // The server is created only when the file loop started, so a null srv covers both failures with
  // one message.
  NPC_H_MPI_MON_DNP_SERVER srv =
      fileLoop ? NPC_F_MPI_MON_DNP_CreateDevNetPortServer(o.server.c_str(), static_cast<unsigned short>(o.serverPort),
                                                          "korvenctl", "", 1)
               : nullptr;
  int rc = kExitOk;
  if (!srv) {
    fprintf(stderr, "korvenctl: the port mapping server could not be started\n");
    rc = kExitLocal;
  } else if (!o.bind.empty() && !NPC_F_MPI_MON_DNP_SetListenAddr(srv, o.bind.c_str())) {
    fprintf(stderr, "korvenctl: the listen address %s was refused\n", o.bind.c_str());
    rc = kExitLocal;
  } else {
    rc = addAll(srv, &o, o.bind.empty() ? "127.0.0.1" : o.bind.c_str());
  }
  if (rc == kExitOk) {
    // The last state printed per device, so a state line appears on the first reading and on each
    // change.
    std::map<std::string, int> shown;
    if (o.states)
      for (const Mapping& m : o.maps) NPC_F_MPI_MON_DNP_DevState_AddDev(srv, m.dev.c_str());
    // end is unused when seconds is 0, because the loop condition then skips the deadline test.
    const int64_t end = NPC_F_SYS_GetTickCount64() + o.seconds * 1000;
    int64_t nextQuery = 0;
    while (!g_stop && (o.seconds == 0 || NPC_F_SYS_GetTickCount64() < end)) {
      const int64_t now = NPC_F_SYS_GetTickCount64();
      // States are requested at most every 2 s, and nextQuery starts at 0 so the first pass asks
      // at once. A failed request skips the whole round, and the next try comes 2 s later.
      if (o.states && now >= nextQuery) {
        nextQuery = now + 2000;
        int value = 0;
        if (NPC_F_MPI_MON_DNP_DevState_RequQueryDevState(srv, &value, 5000)) {
          for (const Mapping& m : o.maps) {
            int s = 0;
            // A device whose state cannot be read is skipped and keeps its last printed state.
            if (!NPC_F_MPI_MON_DNP_DevState_GetDevState(srv, m.dev.c_str(), &s)) continue;
            auto it = shown.find(m.dev);
            if (it == shown.end() || it->second != s) {
              shown[m.dev] = s;
              printf("state %s %d\n", m.dev.c_str(), s);
              fflush(stdout);
            }
          }
        }
      }
      // The 50 ms sleep bounds how late a stop signal or the deadline is noticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Runs only after every group was mapped. Each mapping is deleted by its local port.
    for (const Mapping& m : o.maps) NPC_F_MPI_MON_DNP_DelPort(srv, m.port);
    printf("mappings removed\n");
  }
  // Teardown runs in the reverse order of set-up: the server, then the file loop, then the client
  // environment.
  NPC_F_MPI_MON_DNP_DestroyDevNetPortServer(srv);
  NPC_F_MPI_MON_MNLD_LOOP_Stop(fileLoop);
  NPC_F_MPI_MON_CLT_UninitClientEnv();
  return rc;
}

int RunBestsrv(int argc, char** argv) {
  if (argc == 3 && (strcmp(argv[2], "--help") == 0 || strcmp(argv[2], "-h") == 0)) {
    printf("usage: korvenctl bestsrv HOST PORT\n\n"
           "Asks the best-server service at HOST:PORT which UST server to use and prints \"<address> <port>\",\n"
           "or \"error <code>: <meaning>\".\n"
           "exit codes: 0 done, 2 bad arguments, 3 the query failed\n");
    return kExitOk;
  }
  long port = 0;
  // Exactly a host and a port are required. The host must be non-empty and the port 1 to 65535.
  if (argc != 4 || !number(argv[3], 1, 65535, &port) || !*argv[2]) {
    fprintf(stderr, "usage: korvenctl bestsrv HOST PORT (PORT 1..65535)\n");
    return kExitUsage;
  }
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(0);
  // Zeroed and sized by the library's best-server address length.
  char addr[NPC_D_MPI_MON_DNP_BESTSRV_ADDR_LEN] = {};
  int outPort = 0;
  const int r = NPC_F_MPI_MON_DNP_GetBestSrv(argv[2], static_cast<int>(port), addr, &outPort);
  // A failure is printed on standard output, not standard error, as "error <code>: <meaning>", and
  // exits 3.
  if (r != 0) {
    printf("error %d: %s\n", r, bestSrvMeaning(r));
    return kExitRefused;
  }
  printf("%s %d\n", addr, outPort);
  return kExitOk;
}

}  // namespace korvenctl_verbs
