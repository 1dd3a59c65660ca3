// korvenctl devices: the devices the LAN search finds.
//
//   korvenctl devices [--seconds N] [--watch] [--json] [--lan-search-addr ADDR] [--verbose]
//
// Runs the LAN search for N seconds (default 3) and prints one line per device: id, address,
// port, vendor, model, MAC address and reachability ("reached" when this machine's probe came
// back through the device, "unreached" otherwise). With --watch it keeps searching for the N
// seconds (default: until interrupted) and prints a line per change: "+" a new device, "-" one
// no longer heard, "~" one whose line changed. Exit codes: 0 done (also when nothing answered),
// 1 the search could not start, 2 bad arguments.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "net/lan_search.h"
#include "runtime/log.h"
#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

// Written only by onStop from SIGINT or SIGTERM. It is volatile sig_atomic_t so the search loop
// sees the change.
volatile std::sig_atomic_t g_stopDevices = 0;
void onStop(int) { g_stopDevices = 1; }

void devicesUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl devices [--seconds N] [--watch] [--json] [--lan-search-addr ADDR]\n"
          "\n"
          "Searches the LAN for N seconds and prints one line per device: id, address, port,\n"
          "vendor, model, MAC address, reachability. --watch prints a line per change instead\n"
          "(\"+\" new, \"-\" gone, \"~\" changed), until N seconds have passed or it is interrupted.\n"
          "\noptions:\n"
          "  --seconds N      how long to search, 1..86400 (default 3; with --watch: until interrupted)\n"
          "  --watch          print the changes as they come\n"
          "  --json           one JSON object per device\n"
          "  --lan-search-addr ADDR  where the search broadcasts go (default 255.255.255.255)\n"
          "  --verbose        show the library's log lines\n"
          "exit codes: 0 done, 1 the search could not start, 2 bad arguments\n");
}

// Device fields are fixed char arrays that may fill the array with no terminator; strnlen stops at
// N, so a full field gives exactly N characters.
template <size_t N>
std::string text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// One device's line (or JSON object), keyed by MAC address and id.
std::string describe(const NPC_S_MPI_MON_SEARCH_DEV_DATA& d, bool json) {
  // Only the first adapter supplies the MAC. The address falls back to that adapter's address when
  // the device's own is empty.
  const bool hasAdapter = d.iAdapterNum > 0;
  const std::string mac = hasAdapter ? text(d.tAdapter[0].sMacAddr) : "";
  const std::string addr = text(d.sDevIpaddr).empty() && hasAdapter ? text(d.tAdapter[0].sIpaddr) : text(d.sDevIpaddr);
  bool reached = false;
  // The loop is bounded by both the reported adapter count and the array size. A device counts as
  // reached if any adapter's state is 2.
  for (int i = 0; i < d.iAdapterNum && i < NPC_D_MPI_MON_SEARCH_ADAPTER_MAX; ++i)
    reached = reached || d.tAdapter[i].iReachState == 2;
  const std::string model = text(d.sDevModel);
  // snprintf cuts a line longer than 511 characters.
  char b[512];
  if (json) {
    snprintf(b, sizeof b,
             "{\"id\":%s,\"address\":%s,\"port\":%u,\"vendor\":%u,\"model\":%s,\"mac\":%s,\"name\":%s,\"reached\":%s}",
             JsonString(text(d.sDevId)).c_str(), JsonString(addr).c_str(), d.iDevPort, d.dwVendorId,
             JsonString(model).c_str(), JsonString(mac).c_str(), JsonString(text(d.sDevName)).c_str(),
             reached ? "true" : "false");
  } else {
    snprintf(b, sizeof b, "%-20s %-15s %5u  vendor %-5u %-16s %-17s %s", text(d.sDevId).c_str(), addr.c_str(),
             d.iDevPort, d.dwVendorId, model.empty() ? "-" : model.c_str(), mac.empty() ? "-" : mac.c_str(),
             reached ? "reached" : "unreached");
  }
  return b;
}

// The key is id plus "/" plus the first adapter's MAC, so one id seen with two MACs gives two
// entries. A device with no adapter gets a key such as "CAM1/". Equal keys keep the later row. A
// failed table fetch returns an empty map.
std::map<std::string, std::string> snapshot(NPC_H_MPI_MON_SEARCH m, bool json) {
  std::map<std::string, std::string> out;
  int n = 0;
  NPC_S_MPI_MON_SEARCH_DEV_DATA* t = nullptr;
  if (!NPC_F_MPI_MON_CLT_GetSearchDevTable(m, &n, &t) || !t) return out;
  for (int i = 0; i < n; ++i) {
    const std::string key = text(t[i].sDevId) + "/" + (t[i].iAdapterNum > 0 ? text(t[i].tAdapter[0].sMacAddr) : "");
    out[key] = describe(t[i], json);
  }
  return out;
}

}  // namespace

namespace korvenctl_verbs {

int RunDevices(int argc, char** argv) {
  int seconds = 0;
  bool watch = false, json = false, verbose = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      devicesUsage(stdout);
      return kExitOk;
    } else if (a == "--seconds") {
      char* end = nullptr;
      // If --seconds is the last word, end stays null and the option is rejected. An empty value
      // parses as 0 with *end at the terminator, and fails the range check.
      const long v = i + 1 < argc ? strtol(argv[++i], &end, 10) : 0;
      if (!end || *end || v < 1 || v > 86400) {
        fprintf(stderr, "korvenctl: --seconds must be a whole number from 1 to 86400\n");
        return kExitUsage;
      }
      seconds = static_cast<int>(v);
    } else if (a == "--lan-search-addr") {
      if (i + 1 >= argc || !NPC_F_MPI_MON_SEARCH_SetBroadcastAddr(argv[++i])) {
        fprintf(stderr, "korvenctl: --lan-search-addr must be an IPv4 address\n");
        return kExitUsage;
      }
    } else if (a == "--watch") {
      watch = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      fprintf(stderr, "korvenctl: unknown option %s (see korvenctl devices --help)\n", a.c_str());
      return kExitUsage;
    }
  }
  // seconds is 0 only when --seconds was not given. With --watch, 0 means search until a signal
  // arrives.
  if (seconds == 0 && !watch) seconds = 3;
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(verbose ? 1 : 0);
  // The handlers are installed before the search starts, so an interrupt ends the loop and
  // StopSearchDev still runs.
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  NPC_H_MPI_MON_SEARCH m = NPC_F_MPI_MON_CLT_StartSearchDev(1, 1);
  if (!m) {
    fprintf(stderr, "korvenctl: the LAN search could not start\n");
    return kExitLocal;
  }
  NPC_F_MPI_MON_CLT_RequRefresh(m);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::map<std::string, std::string> shown;
  // Without --watch the loop only sleeps until the deadline; the table is read once after it.
  while (!g_stopDevices && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!watch) continue;
    const std::map<std::string, std::string> now = snapshot(m, json);
    // Each pass compares the new table with the last one shown: unseen keys print "+", changed
    // text prints "~", and keys no longer present print "-". A device whose MAC changes shows as
    // "-" and "+", because the MAC is part of its key.
    for (const auto& kv : now) {
      auto it = shown.find(kv.first);
      if (it == shown.end()) printf("+ %s\n", kv.second.c_str());
      else if (it->second != kv.second) printf("~ %s\n", kv.second.c_str());
    }
    for (const auto& kv : shown)
      if (!now.count(kv.first)) printf("- %s\n", kv.second.c_str());
    fflush(stdout);
    shown = now;
  }
  if (!watch) {
    const std::map<std::string, std::string> now = snapshot(m, json);
    for (const auto& kv : now) printf("%s\n", kv.second.c_str());
    // The count line is left out with --json, so that output holds only device objects.
    if (!json) printf("devices: %zu found\n", now.size());
  }
  NPC_F_MPI_MON_CLT_StopSearchDev(m);
  // Finding no device still exits 0.
  return kExitOk;
}

}  // namespace korvenctl_verbs
