// Benchmark of an ALRS login round trip through the real protocol bus engine over loopback: the
// time from posting a camera-connect order until its answer comes up, against the ALRS device
// simulator. Each round trip is a whole login: the engine's TCP connect and the login exchange.
//
// Prints BENCH alrs_login_ms_p50, _p99 and _max (milliseconds) over the measured rounds.
#include "bench_login.h"

int main(int argc, char** argv) { return korven_bench::runLoginBench({"alrs_login", "sim.alrs_device", 2150, 0.99}, argc, argv); }
