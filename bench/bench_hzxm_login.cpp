// Benchmark of an HZXM login round trip through the real protocol bus engine over loopback: the
// time from posting a camera-connect order until its answer comes up, against the HZXM device
// simulator. Each round trip is a whole login: the engine's TCP connect and the login exchange.
//
// Prints BENCH hzxm_login_ms_p50, _p99 and _max (milliseconds) over the measured rounds.
#include "protocols/hzxm/hzxm_protocol.h"
#include "bench_login.h"

int main(int argc, char** argv) {
  return korven_bench::runLoginBench({"hzxm_login", "sim.hzxm_device", 2060, 0.99}, argc, argv);
}
