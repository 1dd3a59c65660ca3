// korvenctl relay: a device's port reached through a local port (the port-mapping module, 1010).
//
//   korvenctl relay --conn "VendorId=1010,DevId=...,DevIp=...,DevPort=...,ExtParam1=K,ExtParam2=C,ExtParam3=P"
//                   [--server HOST[:PORT]] [--seconds N] [options]
//
// Connects the mapping and keeps it for N seconds (0, the default: until interrupted), printing
// the local port, the connection mode and where the device was reached; local clients of the
// port (127.0.0.1) are relayed to the device meanwhile: a line for each client once it ends, and
// at the end one for each client still open and the totals (bytes each way). Exit codes as
// live's.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus/vcp.h"
#include "camera/nxtp_camera.h"
#include "conn/nxtp_conn.h"
#include "engine/nxtp_syn.h"
#include "tools/korvenctl_device.h"
#include "tools/korvenctl_verbs.h"

namespace {

using namespace korvenctl_device;

volatile std::sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }

void relayUsage(FILE* out) {
  fprintf(out,
          "usage: korvenctl relay --conn \"VendorId=1010,DevId=ID,DevIp=ADDR,DevPort=PORT,ExtParam1=KIND,\"\n"
          "                             \"ExtParam2=CHANNEL,ExtParam3=LOCALPORT\" [--seconds N] [options]\n"
          "\n"
          "Maps a device's port to LOCALPORT on 127.0.0.1: kind 1 reaches ADDR:PORT (through the device\n"
          "ID when given), kind 0 the device's CHANNEL. Prints the local port, the connection mode and\n"
          "where the device was reached, and keeps the mapping for N seconds (0: until interrupted).\n"
          "\noptions:\n"
          "  --seconds N      how long to keep the mapping, 0..86400 (default 0: until Ctrl-C)\n"
          "%s\n%s",
          kCommonOptionsHelp, kExitCodesHelp);
}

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

// Counts of the relay's clients, printed one line per client as they end and at the end.
struct ClientReport {
  bool json = false;
  int clients = 0;
  uint64_t toDevice = 0;
  uint64_t fromDevice = 0;

  void line(const NPC_S_NXTP_LISTEN_CLIENT& c) {
    char peer[sizeof c.sPeerIpaddr + 1] = {};
    memcpy(peer, c.sPeerIpaddr, sizeof c.sPeerIpaddr);
    ++clients;
    toDevice += c.qwBytesFromClient;
    fromDevice += c.qwBytesToClient;
    if (json)
      printf("{\"client\":\"%s:%u\",\"toDevice\":%llu,\"fromDevice\":%llu,\"closed\":%s}\n", peer,
             static_cast<unsigned>(c.usPeerPort), static_cast<unsigned long long>(c.qwBytesFromClient),
             static_cast<unsigned long long>(c.qwBytesToClient), c.bClosed ? "true" : "false");
    else
      printf("client %s:%u%s: %llu bytes to the device, %llu bytes from it\n", peer, static_cast<unsigned>(c.usPeerPort),
             c.bClosed ? " ended" : "", static_cast<unsigned long long>(c.qwBytesFromClient),
             static_cast<unsigned long long>(c.qwBytesToClient));
    fflush(stdout);
  }
  // Ended clients since the last call, or (at the end) those and the open ones.
  void poll(NPC_H_NXTP_SYN syn, unsigned short port, bool withOpen) {
    std::vector<NPC_S_NXTP_LISTEN_CLIENT> got(256);
    const int n = NPC_F_NXTP_SYN_QueryListenClients(syn, port, got.data(), static_cast<int>(got.size()));
    for (int i = 0; i < n; ++i)
      if (got[i].bClosed || withOpen) line(got[i]);
  }
  void totals() const {
    if (json)
      printf("{\"clients\":%d,\"toDevice\":%llu,\"fromDevice\":%llu}\n", clients,
             static_cast<unsigned long long>(toDevice), static_cast<unsigned long long>(fromDevice));
    else
      printf("total: %d clients, %llu bytes to the device, %llu bytes from it\n", clients,
             static_cast<unsigned long long>(toDevice), static_cast<unsigned long long>(fromDevice));
  }
};

}  // namespace

namespace korvenctl_verbs {

int RunRelay(int argc, char** argv) {
  Options o;
  long seconds = 0;
  const int parsed = ParseArgs(argc, argv, &o,
                               {{"--seconds", true,
                                 [&](const char* v) {
                                   char* end = nullptr;
                                   const long n = strtol(v, &end, 10);
                                   if (*v && !*end && n >= 0 && n <= 86400) {
                                     seconds = n;
                                     return true;
                                   }
                                   fprintf(stderr, "korvenctl: --seconds must be a whole number from 0 to 86400\n");
                                   return false;
                                 }}},
                               relayUsage);
  if (parsed >= 0) return parsed;
  if (!o.args.empty()) {
    fprintf(stderr, "korvenctl: relay takes no words (see korvenctl relay --help)\n");
    return kExitUsage;
  }
  char devId[32] = "", addr[16] = "";
  int kind = 0, port = 0, channel = 0, local = 0;
  NPC_F_MPI_MON_VCP_EPMY_GetConnParam(o.conn.c_str(), devId, sizeof devId, &kind, addr, sizeof addr, &port, &channel,
                                      &local);
  if (local <= 0) {
    fprintf(stderr, "korvenctl: relay needs a local port (ExtParam3 from 1 to 65535)\n");
    return kExitUsage;
  }
  Session s;
  const int opened = s.open(o);
  if (opened >= 0) return opened;
  int mode = 0;
  if (s.camera()->NPC_F_MPI_MON_Camera_GetDevConnectMode(&mode) != 0) return s.fail("connection mode");
  // Where the device was reached (order 676) is asked of the protocol-bus camera itself.
  auto* bus = dynamic_cast<NPC_C_VPI_NXTP_Camera*>(s.camera());
  char pub[136] = {};
  int len = sizeof pub;
  if (!bus || bus->NPC_F_MPI_MON_Camera_Dev_PublicIpAddr(pub, &len) != 0) return s.fail("public address");
  uint16_t pubPort = 0;
  if (len >= 134) memcpy(&pubPort, pub + 132, 2);
  const std::string reached(pub + 4, strnlen(pub + 4, len > 4 ? static_cast<size_t>(len - 4) : 0));
  if (o.json) {
    printf("{\"localPort\":%d,\"mode\":%d,\"modeName\":\"%s\",\"reached\":%s,\"reachedPort\":%u}\n", local, mode,
           modeName(mode), JsonString(reached).c_str(), static_cast<unsigned>(pubPort));
  } else {
    printf("local port: 127.0.0.1:%d\n", local);
    printf("mode: %d (%s)\n", mode, modeName(mode));
    printf("device reached at: %s:%u\n", reached.c_str(), static_cast<unsigned>(pubPort));
  }
  fflush(stdout);
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  ClientReport report;
  report.json = o.json;
  const unsigned short localPort = static_cast<unsigned short>(local);
  auto nextPoll = std::chrono::steady_clock::now();
  while (!g_stop && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
    if (std::chrono::steady_clock::now() >= nextPoll) {
      report.poll(bus->CallLayer(), localPort, false);
      nextPoll += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The engine's view is at most a second old: one more second lets a client that just ended
  // arrive with its final counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  report.poll(bus->CallLayer(), localPort, true);
  report.totals();
  if (!o.json) printf("relay ended\n");
  return kExitOk;
}

}  // namespace korvenctl_verbs
