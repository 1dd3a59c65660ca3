"""The hop part of bench_rudp: sets up the namespace bed with 20 ms one way and runs
bench_rudp's roles in the two end namespaces; prints BENCH lines.

    python3 bench/bench_rudp_hop.py --self build/release/bench/bench_rudp [--seconds 45] [--losses 0,1,5]

RTT is the median of a bare UDP echo through the same hop in the same run (hop_rtt_ms).
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "netbed"))
import netbed  # noqa: E402


def result(line):
    return {k: float(v) for k, v in (f.split("=") for f in line.split()[1:])}


def pair(bed, server_argv, client_argv, timeout):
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
            if loss == 0:
                print("BENCH hop_rtt_ms %.2f ms" % rtt, flush=True)
                r = pair(bed, [me, "role", "sink", "--port", "7200", "--seconds", "10", "--exit-on-close", "0"],
                         [me, "role", "connect-rtt", "--to", "b:7200", "--count", "50"], 120)
                print("BENCH rudp_connect_rtt_p50 %.3f rtt" % (r["p50"] / rtt), flush=True)
            r = pair(bed, [me, "role", "sink", "--port", "7201", "--seconds", str(a.seconds + 10)],
                     [me, "role", "send", "--to", "b:7201", "--seconds", str(a.seconds), "--measure-last", "20"],
                     a.seconds + 60)
            goodput, cwnd = r.get("goodput", 0), r.get("cwnd", 0)
            use = goodput * rtt / 1000 / cwnd if cwnd else 0
            print("BENCH rudp_window_use_%s %.3f ratio" % (tag, use))
            print("BENCH rudp_goodput_kib_s_%s %.1f KiB/s" % (tag, goodput / 1024))
            print("# %s: mean window %.0f bytes, smoothed RTT %.1f ms, %d resends in the last 20 s"
                  % (tag, cwnd, r.get("srtt", 0), r.get("resends", 0)), flush=True)
            t = pair(bed, [me, "role", "tcp-sink", "--port", "7300", "--measure-last", "10"],
                     [me, "role", "tcp-send", "--to", "b:7300", "--seconds", "20"], 90)
            tcp = t.get("goodput", 0)
            print("BENCH tcp_goodput_kib_s_%s %.1f KiB/s" % (tag, tcp / 1024))
            print("BENCH rudp_vs_tcp_%s %.3f ratio" % (tag, goodput / tcp if tcp else 0), flush=True)
            r = pair(bed, [me, "role", "sink", "--port", "7202", "--latency", "1", "--seconds", "40"],
                     [me, "role", "latency", "--to", "b:7202", "--seconds", "25", "--warmup", "5"], 90)
            print("BENCH rudp_latency_p99_rtt_%s %.2f rtt" % (tag, r.get("p99", 0) / rtt))
            print("# %s: latency p50 %.1f ms, p99 %.1f ms over %d messages, hop rtt %.2f ms"
                  % (tag, r.get("p50", 0), r.get("p99", 0), r.get("count", 0), rtt), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
