"""Peer-to-peer figures on the peer-to-peer bed (tests/netbed/p2pbed.py): the client and the
devices each behind a port-restricted NAT, 10 ms one way from the internet namespace to each
router (client-device round trip 40 ms). Starts the UST server simulator in the internet
namespace, and in the device namespace the devices bench_p2p --bed expects (DEV-B0..DEV-B19 and
DEV-RSS echoing, DEV-LIVE bridged to a QXSP device simulator in its benchmark mode: 25 frames
per second, 2 Mbit/s), then runs bench_p2p --bed in the client namespace and prints its BENCH
lines with the machine's load. The connect and RSS phase runs first; the 21 echoing devices stop
before the live phase, so that their Python timers do not load the 2 cores while latency is
measured. Needs root (network namespaces) and the nftables package.

    python3 bench/p2p_bed.py [--bench build/release/bench/bench_p2p] [--delay MS] [--warmup S] [--window S]
"""
import argparse
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "netbed"))

import netbed  # noqa: E402
import p2pbed  # noqa: E402

PORT = 6100
DEVICES = 20


def start(bed, where, argv):
    """A simulator in a namespace; returns the process and a function that waits for an output
    line starting with a prefix."""
    p = bed.popen(where, [sys.executable, "-m"] + argv + ["--no-stdin"], stdout=subprocess.PIPE,
                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=ROOT)
    lines, cond = [], threading.Condition()

    def read():
        for raw in p.stdout:
            with cond:
                lines.append(raw.decode("utf-8", "replace").strip())
                cond.notify_all()

    threading.Thread(target=read, daemon=True).start()

    def wait(prefix, timeout=15):
        with cond:
            cond.wait_for(lambda: any(l.startswith(prefix) for l in lines), timeout)
            return next((l for l in lines if l.startswith(prefix)), None)

    return p, wait


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "release", "bench", "bench_p2p"))
    ap.add_argument("--delay", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=30.0)
    ap.add_argument("--window", type=float, default=10.0)
    a = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        print("p2p_bed: network namespaces unavailable: %s" % reason)
        return 77
    bench = os.path.abspath(a.bench)
    server = "%s:%d" % (p2pbed.SERVER, PORT)
    with p2pbed.P2pBed("port_restricted", "port_restricted", delay_ms=a.delay) as bed:
        _, wait = start(bed, "i", ["sim.ust_login", "--port", str(PORT), "--host", p2pbed.SERVER, "--quiet"])
        if not wait("PORT"):
            print("p2p_bed: the UST server simulator did not start")
            return 1
        _, wait = start(bed, "d", ["sim.qxsp_device", "--port", "0", "--quiet", "--bench-fps", "25",
                                   "--bench-bitrate", "2000000"])
        line = wait("PORT")
        if not line:
            print("p2p_bed: the QXSP device simulator did not start")
            return 1
        common = ["--port", "0", "--bind", "0.0.0.0", "--local-addr", p2pbed.DEVICE, "--server", server]
        waits, echoes = [], []
        for dev_id in ["DEV-B%d" % i for i in range(DEVICES)] + ["DEV-RSS"]:
            proc, w = start(bed, "d", ["sim.p2p_device"] + common + ["--id", dev_id])
            echoes.append(proc)
            waits.append(w)
        waits.append(start(bed, "d", ["sim.p2p_device"] + common +
                           ["--id", "DEV-LIVE", "--target", "127.0.0.1:%s" % line.split()[1]])[1])
        if not all(w("REGISTERED") for w in waits):
            print("p2p_bed: a device did not register")
            return 1
        rc = 0
        for phase in ("links", "live"):
            r = bed.run("c", [bench, "--bed", server, "--warmup", str(a.warmup), "--window", str(a.window),
                              "--phase", phase],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600, cwd=ROOT)
            sys.stdout.write(r.stdout)
            with open("/proc/loadavg") as f:
                print("load after %s: %s" % (phase, " ".join(f.read().split()[:3])))
            rc = rc or r.returncode
            for p in echoes:
                p.kill()
        return rc


if __name__ == "__main__":
    sys.exit(main())
