"""The hop part of bench_rudp: sets up the namespace bed with 20 ms one way and runs
bench_rudp's roles in the two end namespaces; prints BENCH lines.

    python3 bench/bench_rudp_hop.py --self build/release/bench/bench_rudp [--seconds 45] [--losses 0,1,5]

RTT is the median of a bare UDP echo through the same hop in the same run (hop_rtt_ms). The
roles and the hop run at a raised priority, so that other work on a shared machine adds no delay.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "netbed"))
import netbed  # noqa: E402


def result(line):
    return {k: float(v) for k, v in (f.split("=") for f in line.split()[1:])}


# The roles run at a raised priority, as the hop does, so that other work on a shared machine
# does not show up as protocol latency.
PRIORITY = ["nice", "-n", "-10"]


def pair(bed, server_argv, client_argv, timeout):
    server_argv, client_argv = PRIORITY + server_argv, PRIORITY + client_argv
    srv = bed.popen("b", server_argv, stdout=subprocess.PIPE, text=True)
    if srv.stdout.readline().strip() != "READY":
        raise RuntimeError("server role did not start: %s" % server_argv)
    cli = bed.run("a", client_argv, stdout=subprocess.PIPE, text=True, timeout=timeout)
    out, _ = srv.communicate(timeout=timeout)
    res = {}
    for line in (cli.stdout + out).splitlines():
        if line.startswith("RESULT"):
            res.update(result(line))
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--self", required=True)
    ap.add_argument("--seconds", type=float, default=45)
    ap.add_argument("--losses", default="0,1,5")
    ap.add_argument("--parts", default="connect,goodput,tcp,latency")
    a = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        print("# hop figures skipped: %s" % reason)
        return 0
    me = a.self
    for loss in [float(x) for x in a.losses.split(",")]:
        tag = "loss%g" % loss
        with netbed.Bed(delay_ms=20, loss=loss, seed=11) as bed:
            rtt = netbed.udp_rtt_ms(bed)
            parts = a.parts.split(",")
            if loss == 0 and "connect" in parts:
                print("BENCH hop_rtt_ms %.2f ms" % rtt, flush=True)
                r = pair(bed, [me, "role", "sink", "--port", "7200", "--seconds", "10", "--exit-on-close", "0"],
                         [me, "role", "connect-rtt", "--to", "b:7200", "--count", "50"], 120)
                print("BENCH rudp_connect_rtt_p50 %.3f rtt" % (r["p50"] / rtt), flush=True)
            if "goodput" in parts:
                goodput_part(bed, me, a, tag, rtt)
            if "tcp" in parts:
                tcp_part(bed, me, tag, rtt)
            if "latency" in parts:
                latency_part(bed, me, tag, rtt)
            print("# %s hop: %s" % (tag, bed.hop_stats()), flush=True)
    return 0


def goodput_part(bed, me, a, tag, rtt):
    r = pair(bed, [me, "role", "sink", "--port", "7201", "--seconds", str(a.seconds + 10)],
             [me, "role", "send", "--to", "b:7201", "--seconds", str(a.seconds), "--measure-last", "20"],
             a.seconds + 60)
    goodput, cwnd = r.get("goodput", 0), r.get("cwnd", 0)
    use = goodput * rtt / 1000 / cwnd if cwnd else 0
    print("BENCH rudp_window_use_%s %.3f ratio" % (tag, use))
    print("BENCH rudp_goodput_kib_s_%s %.1f KiB/s" % (tag, goodput / 1024))
    print("# %s: mean window %.0f bytes, smoothed RTT %.1f ms, %d resends in the last 20 s"
          % (tag, cwnd, r.get("srtt", 0), r.get("resends", 0)), flush=True)
    bed.goodput = goodput


def tcp_part(bed, me, tag, rtt):
    goodput = getattr(bed, "goodput", 0)
    t = pair(bed, [me, "role", "tcp-sink", "--port", "7300", "--measure-last", "10"],
             [me, "role", "tcp-send", "--to", "b:7300", "--seconds", "20"], 90)
    tcp = t.get("goodput", 0)
    print("BENCH tcp_goodput_kib_s_%s %.1f KiB/s" % (tag, tcp / 1024))
    if goodput:
        print("BENCH rudp_vs_tcp_%s %.3f ratio" % (tag, goodput / tcp if tcp else 0), flush=True)


def latency_part(bed, me, tag, rtt):
    r = pair(bed, [me, "role", "sink", "--port", "7202", "--latency", "1", "--seconds", "80"],
             [me, "role", "latency", "--to", "b:7202", "--seconds", "65", "--warmup", "5"], 150)
    print("BENCH rudp_latency_p99_rtt_%s %.2f rtt" % (tag, r.get("p99", 0) / rtt))
    print("# %s: latency p50 %.1f ms, p99 %.1f ms over %d messages, hop rtt %.2f ms"
          % (tag, r.get("p50", 0), r.get("p99", 0), r.get("count", 0), rtt), flush=True)


if __name__ == "__main__":
    sys.exit(main())
