// Benchmark of a GZQH connect round trip through the real protocol bus engine over loopback: the
// time from posting a camera-connect order until its answer comes up, against the GZQH device
// simulator. Each round trip is a whole connect: the engine's TCP connect, the camera-parameter
// request and its answer, which is the last packet the device sends (so the round trip also shows
// that the answer is taken without waiting for a next packet).
//
// Prints BENCH gzqh_connect_ms_p50, _p99 and _max (milliseconds) over the measured rounds.
#include "bench_login.h"

int main(int argc, char** argv) {
  return korven_bench::runLoginBench({"gzqh_connect", "sim.gzqh_device", 2140, 0.99}, argc, argv);
}
