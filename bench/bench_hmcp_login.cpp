// Benchmark of an HMCP login round trip through the real protocol bus engine over loopback: the
// time from posting a camera-connect order until its answer comes up, against the HMCP device
// simulator. Each round trip is a whole login: the engine's TCP connect (a connection per camera)
// and the login exchange.
//
// Prints BENCH hmcp_login_ms_p50, _p99 and _max (milliseconds) over the measured rounds.
#include "bench_login.h"

int main(int argc, char** argv) { return korven_bench::runLoginBench({"hmcp_login", "sim.hmcp_device", 1007, 0.99}, argc, argv); }
