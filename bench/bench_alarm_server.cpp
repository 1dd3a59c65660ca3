// The alarm receive server against the alarm server simulator on loopback, same run:
//  - alarm_push_per_s: pushes as fast as TCP takes them, records taken by a reader, against a bare
//    framing loop (the shared framer on a plain socket) over the same stream: alarm_push_vs_frame;
//  - alarm_push_latency_p99_ms: push written (the simulator's monotonic stamp) to GetAlarmMsg;
//  - alarm_relogin_ms: logged in for 10 s, the server drops the connection and accepts again,
//    until the object is logged in again;
//  - alarm_idle_wakeups_per_s: the process's voluntary context switches per second while logged
//    in and idle, less the same window before the object started;
//  - alarm_rss_kib: resident memory logged in and idle, above the process before the start.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_quick.h"
#include "bench_support.h"
#include "client/alarm_srv.h"
#include "net/service_packet.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace {

long voluntarySwitches() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_nvcsw;
}

std::string pushCommand(int count, double rate, bool stamp) {
  std::string body(2 * 1024, '0');
  body.replace(136, 10, "6465762d31");  // "dev-1" at body offset 68
  char cmd[256];
  snprintf(cmd, sizeof cmd, R"({"cmd": "push", "func": 197639, "count": %d, "rate": %g, "stamp": %s, "body": ")", count,
           rate, stamp ? "true" : "false");
  return std::string(cmd) + body + "\"}";
}

bool waitOnline(NPC_H_MPI_MON_ALARM_RECV_SRV h, int64_t timeoutNs) {
  const int64_t t0 = korven_bench::monoNs();
  int st = 0;
  while (korven_bench::monoNs() - t0 < timeoutNs) {
    if (NPC_F_MPI_MON_AS_QuerySrvConnState(h, &st) && st == 2) return true;
    usleep(500);
  }
  return false;
}

// Entries into the logged-in state and the time of the last one (the state callback, worker thread).
std::atomic<int> g_online{0};
std::atomic<int64_t> g_onlineNs{0};
void onState(void*, int state, const char*) {
  if (state != NPC_D_MPI_MON_AS_STATE_ONLINE) return;
  g_onlineNs.store(korven_bench::monoNs());
  g_online.fetch_add(1);
}

}  // namespace

int main() {
  NPC_F_LOG_SR_SetIfWriteLogToFile(0);
  NPC_F_LOG_SR_SetIfShowLog(0);
  const int pushes = korven_bench::pick(200000, 2000);
  korven_bench::Simulator sim;
  if (!sim.start("sim.alarm_server", {"--quiet", "--udp-port", "-1"})) {
    fprintf(stderr, "bench_alarm_server: the simulator did not start\n");
    return 1;
  }

  // --- The bare framing loop over the same stream -------------------------------------------------
  double bareRate = 0;
  {
    const int fd = korven_bench::dialLoopback(sim.port());
    if (fd < 0) return 1;
    usleep(100000);
    const int64_t t0 = korven_bench::monoNs();
    sim.command(pushCommand(pushes, 0, false));
    NPC_S_SMP_COM_FRAMER f;
    std::vector<char> buf(65536);
    int got = 0;
    while (got < pushes) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      NPC_F_SMP_COM_FRAMER_Append(&f, buf.data(), static_cast<size_t>(n));
      uint8_t* p;
      uint32_t size;
      while (NPC_F_SMP_COM_FRAMER_Next(&f, &p, &size) == NPC_D_SMP_COM_FRAME_OK) ++got;
    }
    bareRate = got * 1e9 / static_cast<double>(korven_bench::monoNs() - t0);
    close(fd);
    usleep(100000);
  }

  const double rss0 = korven_bench::rssMiB();
  const int idleMs = korven_bench::pick(5000, 500);
  const long idle0 = voluntarySwitches();
  usleep(idleMs * 1000);
  const long idleBase = voluntarySwitches() - idle0;

  const NPC_S_MPI_MON_AS_START_OPTIONS options = {0, onState, nullptr};
  NPC_H_MPI_MON_ALARM_RECV_SRV h = NPC_F_MPI_MON_AS_StartAlarmRecvServerEx("127.0.0.1", sim.port(), "bench", 0, "", "",
                                                                           "", "", &options);
  if (!h || !waitOnline(h, 10000000000LL)) {
    fprintf(stderr, "bench_alarm_server: not logged in\n");
    return 1;
  }

  // --- Idle: wake-ups and memory ----------------------------------------------------------------
  usleep(200000);
  const long s0 = voluntarySwitches();
  usleep(idleMs * 1000);
  const double wakeups = std::max(0L, voluntarySwitches() - s0 - idleBase) * 1000.0 / idleMs;
  const double rssKiB = (korven_bench::rssMiB() - rss0) * 1024.0;

  // --- Throughput -------------------------------------------------------------------------------
  NPC_S_MPI_MON_CLT_PUSH_MSG m;
  int64_t t0 = korven_bench::monoNs();
  sim.command(pushCommand(pushes, 0, false));
  int got = 0;
  while (got < pushes && NPC_F_MPI_MON_AS_GetAlarmMsg(h, &m, 5000)) ++got;
  const double rate = got * 1e9 / static_cast<double>(korven_bench::monoNs() - t0);

  // --- Latency ----------------------------------------------------------------------------------
  const int samples = korven_bench::pick(2000, 50);
  std::vector<int64_t> lat;
  sim.command(pushCommand(samples, 500, true));
  for (int i = 0; i < samples && NPC_F_MPI_MON_AS_GetAlarmMsg(h, &m, 5000); ++i) {
    uint64_t stamp;
    memcpy(&stamp, m.ucBody + 376, 8);
    lat.push_back(korven_bench::monoNs() - static_cast<int64_t>(stamp));
  }

  // --- Re-login after a drop ----------------------------------------------------------------------
  usleep(korven_bench::pick(10000, 10000) * 1000);
  const int onlineBefore = g_online.load();
  t0 = korven_bench::monoNs();
  sim.command(R"({"cmd": "close"})");
  while (g_online.load() == onlineBefore && korven_bench::monoNs() - t0 < 20000000000LL) usleep(200);
  const bool back = g_online.load() > onlineBefore;
  const double reloginMs = static_cast<double>(g_onlineNs.load() - t0) / 1e6;
  NPC_F_MPI_MON_AS_StopAlarmRecvServer(h);

  printf("BENCH alarm_push_per_s %.0f per_s\n", rate);
  printf("BENCH alarm_frame_per_s %.0f per_s\n", bareRate);
  printf("BENCH alarm_push_vs_frame %.2f ratio\n", bareRate > 0 ? rate / bareRate : 0);
  printf("BENCH alarm_push_latency_p99_ms %.3f ms\n", korven_bench::percentile(lat, 0.99) / 1e6);
  printf("BENCH alarm_relogin_ms %.1f ms\n", back ? reloginMs : -1.0);
  printf("BENCH alarm_idle_wakeups_per_s %.2f per_s\n", wakeups);
  printf("BENCH alarm_rss_kib %.0f KiB\n", rssKiB);
  return got == pushes && back ? 0 : 1;
}
