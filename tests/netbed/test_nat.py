"""The network check through each kind of NAT: korvenctl netcheck in the client namespace of a
NAT bed (tests/netbed/natbed.py) against the UST server farm (sim/ust_server.py) in the
internet namespace, three servers under the one name "ust.test" with different loads.

    test_nat.py --korvenctl PATH --kind KIND [--delay MS] [--runs N] [--bench]

Checks the NAT class, its detail, the public address and that the server test chose the
least-loaded server. --bench prints "BENCH netcheck_ms_<kind> <median> ms" over the runs.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import natbed  # noqa: E402
import netbed  # noqa: E402

# kind: (iNetType, detail, public address or None for any, korvenctl options)
EXPECT = {
    "nonat": (1, 0, natbed.CLIENT_NONAT, []),
    "full_cone": (2, 0, natbed.ROUTER_WAN, []),
    "addr_restricted": (3, 0, natbed.ROUTER_WAN, []),
    "port_restricted": (4, 0, natbed.ROUTER_WAN, []),
    "symmetric": (5, 2, natbed.ROUTER_WAN, []),
    # With UDP blocked the server test cannot answer; the NAT check alone runs against the host.
    "blocked": (0, 0, "", ["--skip-test"]),
}
LOADS = {"203.0.113.10": 30, "203.0.113.11": 10, "203.0.113.12": 20}
CHOSEN = "203.0.113.11"


def run_once(bed, korvenctl, kind):
    nat_type, detail, public, extra = EXPECT[kind]
    argv = [korvenctl, "netcheck", "--server", "ust.test:6100", "--timeout", "30"] + extra
    out = bed.run("c", argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    text = out.stdout
    problems = []
    if out.returncode != 0:
        problems.append("exit %d: %s" % (out.returncode, out.stderr.strip()))
    m = re.search(r"^nat (\d+) (\S+) detail (\d+)$", text, re.M)
    if not m or (int(m.group(1)), int(m.group(3))) != (nat_type, detail):
        problems.append("expected nat %d detail %d" % (nat_type, detail))
    if public:
        m = re.search(r"^public (\S+):(\d+)$", text, re.M)
        if not m or m.group(1) != public:
            problems.append("expected public address %s" % public)
    if "--skip-test" not in extra:
        if not re.search(r"^chosen %s:6100$" % re.escape(CHOSEN), text, re.M):
            problems.append("expected the least-loaded server %s chosen" % CHOSEN)
        if len(re.findall(r"^server 203\.0\.113\.1[012]:6100 configured", text, re.M)) != 3:
            problems.append("expected three configured servers")
    t = re.search(r"^time (\d+) ms$", text, re.M)
    return problems, (int(t.group(1)) if t else None), text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvenctl", required=True)
    ap.add_argument("--kind", required=True, choices=natbed.KINDS)
    ap.add_argument("--delay", type=float, default=2.0, help="one-way delay of the hop, ms")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--bench", action="store_true")
    args = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    korvenctl = os.path.abspath(args.korvenctl)
    try:
        bed_cm = natbed.NatBed(args.kind, delay_ms=args.delay)
        with bed_cm as bed:
            farm = [sys.executable, "-m", "sim.ust_server", "--port", "6100", "--no-stdin", "--quiet"]
            for addr in natbed.SERVERS:
                farm += ["--addr", addr, "--server", "%s,load=%d" % (addr, LOADS[addr])]
            srv = bed.popen("i", farm, stdout=subprocess.PIPE, cwd=ROOT)
            first = srv.stdout.readline().decode().strip()
            if not first.startswith("PORT 6100"):
                print("FAIL: the server farm did not start: %r" % first)
                return 1
            times = []
            for run in range(args.runs):
                problems, ms, text = run_once(bed, korvenctl, args.kind)
                if problems:
                    print(text)
                    print("FAIL %s run %d: %s" % (args.kind, run, "; ".join(problems)))
                    return 1
                times.append(ms)
            if args.bench:
                print("BENCH netcheck_ms_%s %d ms" % (args.kind, statistics.median(times)))
            print("OK %s: %d run(s), %s ms" % (args.kind, args.runs, ",".join(str(t) for t in times)))
            return 0
    except netbed.Unavailable as e:
        netbed.skip_or_fail(str(e))


if __name__ == "__main__":
    sys.exit(main())
