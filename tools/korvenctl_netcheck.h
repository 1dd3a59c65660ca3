// korvenctl netcheck: runs the network check against a UST server host and prints what it found.
//
//   korvenctl netcheck --server HOST[:PORT] [--skip-test] [--verbose] [--timeout S]
//
// Output, one fact per line:
//   server <addr>:<port> configured|named group=<g> load=<l> rtt_ms=<t0>,<t1>,<t2>   (- = none)
//   chosen <addr>:<port>
//   public <addr>:<port>
//   nat <iNetType> <name> detail <detail>
//   time <ms from start to result> ms
// Exit codes: 0 done, 1 no UDP port, 2 bad arguments, 3 host not resolved or no server
// answered, 5 no result in time.
#ifndef KORVEN_TOOLS_KORVENCTL_NETCHECK_H
#define KORVEN_TOOLS_KORVENCTL_NETCHECK_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/net_check.h"
#include "runtime/log.h"

namespace korvenctl_netcheck {

// Port used when --server has no ":PORT" part; Run starts with it and replaces it only when a port
// is given.
constexpr unsigned short kDefaultUstPort = 6100;

// Our names of the NAT classes.
inline const char* NatName(int type) {
  // Maps the result's iNetType to the name printed on the "nat" line. Any value outside 0..5
  // prints "unknown", and the number is still printed beside it.
  switch (type) {
    case 0: return "udp-blocked";
    case 1: return "no-nat";
    case 2: return "full-cone";
    case 3: return "address-restricted";
    case 4: return "port-restricted";
    case 5: return "symmetric";
    default: return "unknown";
  }
}

inline void Usage(FILE* out) {
  fprintf(out,
          "usage: korvenctl netcheck --server HOST[:PORT] [--skip-test] [--verbose] [--timeout S]\n"
          "\n"
          "Probes the UST servers of HOST (every address it resolves to and the servers they name),\n"
          "chooses one by response time and load, and classifies the NAT in front of this host.\n"
          "\n"
          "options:\n"
          "  --server HOST[:PORT]  UST server host name or address (port default 6100)\n"
          "  --skip-test           take HOST as the chosen server without the server test\n"
          "  --timeout S           how long to wait for the result, 1..3600 s (default 20)\n"
          "  --verbose             show the check's progress lines\n"
          "\n"
          "NAT classes: 0 udp-blocked, 1 no-nat, 2 full-cone, 3 address-restricted,\n"
          "4 port-restricted, 5 symmetric\n"
          "exit codes: 0 done, 1 no UDP port, 2 bad arguments, 3 host not resolved or no server\n"
          "answered, 5 no result in time\n");
}

inline int Run(int argc, char** argv) {
  std::string host;
  unsigned port = kDefaultUstPort;
  bool skip = false;
  bool verbose = false;
  long timeoutS = 20;
  // Starts at 2 because argv[0] is the program and argv[1] is the "netcheck" word. An option that
  // needs a value but comes last falls through to the unknown-or-incomplete error.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--server" && i + 1 < argc) {
      host = argv[++i];
      // rfind takes the last colon, so "host:6100" splits into name and port. The whole port text
      // must be digits, so "h:80x" leaves end at 'x' and exits 2, as do "h:0" and "h:70000".
      size_t colon = host.rfind(':');
      if (colon != std::string::npos) {
        char* end = nullptr;
        port = static_cast<unsigned>(strtoul(host.c_str() + colon + 1, &end, 10));
        if (*end != '\0' || port == 0 || port > 65535) {
          fprintf(stderr, "korvenctl: bad port in --server %s\n", host.c_str());
          return 2;
        }
        // Cuts ":PORT" off so only the host name is handed to the check.
        host.resize(colon);
      }
    } else if (a == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      timeoutS = strtol(argv[++i], &end, 10);
      if (*end != '\0' || timeoutS < 1 || timeoutS > 3600) {
        fprintf(stderr, "korvenctl: --timeout takes 1..3600 seconds\n");
        return 2;
      }
    } else if (a == "--skip-test") {
      skip = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      fprintf(stderr, "korvenctl: unknown or incomplete option %s (see korvenctl netcheck --help)\n", a.c_str());
      return 2;
    }
  }
  // An empty host means --server was never given. Names longer than 127 characters are refused as
  // bad arguments too.
  if (host.empty() || host.size() > 127) {
    fprintf(stderr, "korvenctl: netcheck needs --server HOST[:PORT]\n");
    return 2;
  }
  // Nothing goes to a log file. Progress lines are shown only with --verbose, so without it the
  // fact lines are all that is printed.
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);

  // t0 is where both the deadline and the printed "time" value are measured from.
  auto t0 = std::chrono::steady_clock::now();
  NPC_H_NET_STP s = NPC_F_NET_STP_MC_StartCheckServer(host.c_str(), static_cast<unsigned short>(port), 1,
                                                     verbose ? 1 : 0, 1, skip ? 1 : 0, 0);
  if (!s) {
    fprintf(stderr, "korvenctl: the network check could not be started\n");
    return 1;
  }
  NPC_S_NET_STP_CHECK_RESULT_DATA r{};
  auto deadline = t0 + std::chrono::seconds(timeoutS);
  bool done = false;
  // Polls every millisecond until the state query returns 1 (r filled) or the deadline passes. The
  // query runs before the clock is read, so each pass asks once more before giving up; done
  // records which way the loop ended.
  while (!(done = NPC_F_NET_STP_MC_QueryCheckState(s, &r) == 1) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The vector is sized to the most servers there can be, then shrunk to the count GetServerList
  // returns. The list is read before StopCheckServer, since s is not used after that call.
  std::vector<NPC_S_NET_STP_UST_SERVER_DATA> list(NPC_D_NET_STP_MAX_SERVER_NUM);
  list.resize(static_cast<size_t>(NPC_F_NET_STP_MC_GetServerList(s, list.data(), static_cast<int>(list.size()))));
  NPC_F_NET_STP_MC_StopCheckServer(s);

  // Server lines are printed even on timeout, so what was probed is still shown. rtt_ms joins one
  // value per probe slot, with "-" for a probe without an answer, e.g. "12,-,15".
  for (const auto& rec : list) {
    std::string times;
    for (const auto& slot : rec.tProbe) {
      if (!times.empty()) times += ",";
      times += (slot.usFlags & NPC_D_NET_STP_PROBE_ANSWERED) ? std::to_string(slot.usRespTime) : "-";
    }
    // dwIpaddr is read as a host-order 32-bit value, its top byte printed first.
    printf("server %u.%u.%u.%u:%u %s group=%u load=%u rtt_ms=%s\n", rec.dwIpaddr >> 24, (rec.dwIpaddr >> 16) & 0xFF,
           (rec.dwIpaddr >> 8) & 0xFF, rec.dwIpaddr & 0xFF, rec.usPort, rec.ucConfigured ? "configured" : "named",
           rec.usGroup, rec.usLoad, times.c_str());
  }
  if (!done) {
    printf("time %lld ms\n", ms);
    fprintf(stderr, "korvenctl: no result within %ld s\n", timeoutS);
    return 5;
  }
  // OK goes on to the fact lines. No address and no answer both exit 3; any other result code is
  // reported as no UDP port and exits 1.
  switch (r.iResult) {
    case NPC_D_NET_STP_RESULT_OK:
      break;
    case NPC_D_NET_STP_RESULT_NO_ADDR:
      fprintf(stderr, "korvenctl: %s did not resolve to an address\n", host.c_str());
      return 3;
    case NPC_D_NET_STP_RESULT_NO_ANSWER:
      fprintf(stderr, "korvenctl: no server answered\n");
      return 3;
    default:
      fprintf(stderr, "korvenctl: no UDP port could be opened\n");
      return 1;
  }
  printf("chosen %s:%u\n", r.sSrvIpaddr, r.usSrvPort);
  printf("public %s:%u\n", r.sPublicIpaddr, r.usPublicPort);
  printf("nat %d %s detail %d\n", r.iNetType, NatName(r.iNetType), r.iNetDetail);
  // On success the time comes last; on timeout it is printed alone after the server lines.
  printf("time %lld ms\n", ms);
  return 0;
}

}  // namespace korvenctl_netcheck

#endif
