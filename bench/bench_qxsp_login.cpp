// Benchmark of a QXSP login round trip through the real protocol bus engine over loopback: the
// time from posting a camera-connect order until its answer comes up, against the QXSP device
// simulator. Each round trip is a whole login: the engine's TCP connect, the version consult and the login exchange.
//
// Prints BENCH qxsp_login_ms_p50, _p90 and _max (milliseconds) over the measured rounds.
#include "protocols/qxsp/qxsp_protocol.h"
#include "bench_login.h"

int main(int argc, char** argv) {
  return korven_bench::runLoginBench({"qxsp_login", "sim.qxsp_device", 1009, 0.9}, argc, argv);
}
