// Benchmarks of the direct transport:
//   engine_idle_rss_mib   resident memory of this process with an idle engine (no connections)
//   direct_tcp_mb_s       bytes a module receives over a direct connection to the TCP device
//                         fixture streaming at full speed
//   direct_tcp_vs_recv    that rate against a bare recv loop (8192-byte buffer) reading the same
//                         fixture in the same run
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/nxtp_mc.h"
#include "bus/pvm_msg.h"
#include "runtime/log.h"
#include "bench_conn_module.h"
#include "bench_support.h"

namespace {

constexpr uint32_t kVendor = 1009;
// Each reader stops after this many bytes. With pick's first value it is 256 × 1024 × 1024 =
// 268435456 bytes; with its second, 4 MiB.
const long long kBytesPerRun = korven_bench::pick(256LL, 4LL) * 1024 * 1024;

// --- The bare recv loop --------------------------------------------------------------------------

double bareRecvMbps(unsigned short port) {
  const int s = korven_bench::dialLoopback(port);
  if (s < 0) return 0;
  char buf[8192];
  long long got = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (got < kBytesPerRun) {
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    // A closed or failed socket ends the loop early, so the rate then covers only the bytes read
    // so far.
    if (n <= 0) break;
    got += n;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(s);
  // Reports MiB per second: 256 MiB read in 0.5 s gives 512.
  return static_cast<double>(got) / (1024.0 * 1024.0) / secs;
}

// --- The module ----------------------------------------------------------------------------------

std::atomic<long long> g_bytes{0};
// The module's callback writes these and engineMbps polls them from the main thread. A g_final of
// -1 means no final connect answer has come yet.
std::atomic<uint32_t> g_logicId{0};
std::atomic<int> g_final{-1};

class StreamModule final : public korven_bench::BenchModule<StreamModule> {
 public:
  int NPC_F_PVM_InputNetData(unsigned char* msg, int len) override {
    NPC_S_PVM_NET_MSG_VIEW v;
    if (!NPC_F_PVM_MSG_ReadNetMsg(msg, len, &v)) return 0;
    if (v.tHead.iMsgId == NET_SEND_DATA) {
      // Counts only the payload: the message length minus the size of the send-data struct at its
      // front.
      g_bytes.fetch_add(len - static_cast<int>(sizeof(NPC_S_PVM_NET_MSG_SEND_DATA)), std::memory_order_relaxed);
    } else if (v.tHead.iMsgId == NET_TCP_CONNECT) {
      NPC_S_PVM_NET_MSG_TCP_CONNECT c;
      // Connect answers can come in stages; only the final one records the connection id and
      // result.
      if (NPC_F_PVM_MSG_ReadNetFixed(v, &c) && c.iAnswerStage == NPC_D_PVM_NET_CONN_STAGE_FINAL) {
        // Stored before g_final, so once the poller sees g_final set, the id it loads later is
        // already current.
        g_logicId = c.dwLogicTcpConnId;
        g_final = v.tHead.iResult;
      }
    }
    return 1;
  }
};

NPC_I_PVM_DevProtocol* make() { return new StreamModule(); }
// Casts back to StreamModule so delete runs on the type make created.
void unmake(NPC_I_PVM_DevProtocol* m) { delete static_cast<StreamModule*>(m); }

NPC_H_NXTP_MC makeEngine(const NPC_S_NXTP_MODULE_TABLE* table) {
  NPC_S_NXTP_CREATE_PARAM p{};
  p.sServerIpaddr = "";
  p.sP2pSrvIpaddr = NPC_D_NXTP_NO_SERVER_IPADDR;
  p.sClientIdent = "bench";
  p.sUserId = "";
  p.sUserText = "";
  p.pModuleTable = table;
  return NPC_F_NXTP_CreateProtocolBusServerEx(&p);
}

double rssMib() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = atof(line + 6);
  fclose(f);
  // kB to MiB: 51200 kB gives 50.
  return kb / 1024.0;
}

// One streaming run through the engine: connect, count kBytesPerRun bytes, disconnect.
double engineMbps(unsigned short port, uint32_t protId) {
  StreamModule* m = StreamModule::instance();
  // Both are reset before the request so the wait and the count see only this run.
  g_final = -1;
  g_bytes = 0;
  NPC_S_PVM_NET_MSG_TCP_CONNECT req;
  NPC_F_PVM_MSG_InitNetTcpConnect(&req);
  // Copies 10 bytes, the nine characters and the terminating NUL.
  memcpy(req.sDevIpaddr, "127.0.0.1", 10);
  req.usDevPort = port;
  req.dwProtConnId = protId;
  m->send(&req, sizeof req);
  while (g_final.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A nonzero result from the engine makes this round's rate 0.
  if (g_final.load() != 0) return 0;
  // Timing starts after the connection is up, so connection setup is not counted. The 200 µs
  // polling can add up to that much to secs.
  const auto t0 = std::chrono::steady_clock::now();
  while (g_bytes.load(std::memory_order_relaxed) < kBytesPerRun)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // May exceed kBytesPerRun, because payloads arrive whole.
  const long long got = g_bytes.load();
  NPC_S_PVM_NET_MSG_CONN_IDS dis;
  // The disconnect names the connection by both this run's protId and the id the engine gave it.
  NPC_F_PVM_MSG_InitNetConnIds(&dis, NET_TCP_DISCONNECT, protId, g_logicId.load());
  m->send(&dis, sizeof dis);
  return static_cast<double>(got) / (1024.0 * 1024.0) / secs;
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfShowLog(0);
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);

  // An idle engine first, before anything else grows the process.
  {
    // A table with no modules, so the idle reading covers the engine alone.
    const NPC_S_NXTP_MODULE_TABLE none = {nullptr, 0};
    NPC_H_NXTP_MC idle = makeEngine(&none);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("BENCH engine_idle_rss_mib %.2f MiB\n", rssMib());
    NPC_F_NXTP_DestroyProtocolBusServer(idle);
  }

  korven_bench::Simulator fx;
  if (!fx.start("sim.tcp_device", {"--mode", "flood", "--quiet"})) {
    std::fprintf(stderr, "fixture did not start\n");
    return 1;
  }
  const NPC_S_PVM_MODULE_RECORD record = korven_bench::moduleRecord(kVendor, "QXSP", &make, &unmake);
  const NPC_S_PVM_MODULE_RECORD* const records[] = {&record};
  const NPC_S_NXTP_MODULE_TABLE table = {records, 1};
  NPC_H_NXTP_MC bus = makeEngine(&table);
  // A null instance means the engine created no StreamModule from the record.
  if (!bus || !StreamModule::instance()) return 1;

  // Rounds alternate the two readers of the same fixture, so a change in the machine's load
  // touches both; the figures are the medians of the rounds.
  std::vector<double> bare, engine, ratio;
  for (int round = 0; round < korven_bench::pick(5, 1); ++round) {
    bare.push_back(bareRecvMbps(fx.port()));
    // Each round uses its own connection id, 100 plus the round number.
    engine.push_back(engineMbps(fx.port(), 100 + static_cast<uint32_t>(round)));
    // A bare rate of 0 gives a ratio of 0 rather than a division by zero.
    ratio.push_back(bare.back() > 0 ? engine.back() / bare.back() : 0.0);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes a copy and picks the middle element: index 2 of five rounds, index 0 of one.
    return v[v.size() / 2];
  };
  std::printf("BENCH direct_tcp_mb_s %.0f MB/s\n", median(engine));
  std::printf("BENCH direct_tcp_vs_recv %.2f ratio\n", median(ratio));
  std::fprintf(stderr, "bare recv loop: %.0f MB/s (median)\n", median(bare));
  NPC_F_NXTP_DestroyProtocolBusServer(bus);
  return 0;
}
