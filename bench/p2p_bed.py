"""Peer-to-peer, relay and out-of-band figures on the peer-to-peer bed (tests/netbed/p2pbed.py): the
client and the devices each behind a port-restricted NAT, 10 ms one way from the internet
namespace to each router (client-server round trip 20 ms, client-device 40 ms). The UST server
simulator and the transfer server simulator run in the internet namespace; in the device
namespace run the devices the benchmarks expect:

    DEV-B0..DEV-B19, DEV-RSS  echoing (sim/p2p_device.py)
    DEV-LIVE                  bridged to a QXSP device simulator in its benchmark mode (25 frames
                              a second, 2 Mbit/s, without end)
    DEV-OOB-L0, -L1, -L5      bridged to another one that sends 200 such frames a connection; they
                              send the media out of band when asked and drop 0, 1 and 5 % of the
                              pieces (seeded)

Phases, in this order (--phases picks some):
    links  bench_p2p --bed --phase links: peer-to-peer connect times and RSS per connection
    portmap  bench_dnp --bed: port mappings to 10 echoing devices, the time to add one until it
           relays, and a new local client's first echoed byte
    relay  the UST simulator answers "relay only" for the phase; bench_relay connects to the 20
           echoing devices one after another through the transfer server: BENCH relay_connect_ms_*
           (request to final response; five sequential round trips, about 120 ms on this bed)
    live   bench_p2p --bed --phase live: live latency over the reliable UDP link
    oob    bench_oob_live --bed: out-of-band live latency and the frames that come up per loss
    preconnect
           bench_preconnect --bed: the first frame of DEV-LIVE with the device not preconnected and
           preconnected (BENCH preconnect_vs_cold); then korvenctl preconnect keeps DEV-LIVE
           connected while its simulator restarts (new ports, registered again) a few times:
           BENCH preconnect_recover_ms, the median from the device's state 3 line (the loss)
           to its state 4 line
The echoing devices stop after the relay phase, so that their Python timers do not load the 2
cores while latency is measured. Each phase's BENCH lines are followed by the machine's load.
Needs root (network namespaces) and the nftables package. Kept out of ctest: these are figures.

    python3 bench/p2p_bed.py [--build build/release] [--phases links,relay,live,oob,preconnect]
                             [--delay MS] [--warmup S] [--window S] [--restarts N]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "netbed"))

import netbed  # noqa: E402
import p2pbed  # noqa: E402
from simproc import Sim  # noqa: E402

PORT = 6100
TRANSFER_PORT = 7000
DEVICES = 20
PHASES = ("links", "portmap", "relay", "live", "oob", "preconnect")
OOB_LOSSES = (0, 1, 5)


def run(bed, argv, timeout=600):
    """A benchmark in the client namespace: its output, then the load; True when it succeeded."""
    r = bed.run("c", argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout, cwd=ROOT)
    sys.stdout.write(r.stdout)
    with open("/proc/loadavg") as f:
        print("load after %s: %s" % (os.path.basename(argv[0]), " ".join(f.read().split()[:3])))
    sys.stdout.flush()
    return r.returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--phases", default=",".join(PHASES))
    ap.add_argument("--delay", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=30.0)
    ap.add_argument("--window", type=float, default=10.0)
    ap.add_argument("--restarts", type=int, default=3)
    a = ap.parse_args()
    phases = [p for p in a.phases.split(",") if p]
    if any(p not in PHASES for p in phases):
        ap.error("--phases takes a list of %s" % ",".join(PHASES))
    ok, reason = netbed.available()
    if not ok:
        print("p2p_bed: network namespaces unavailable: %s" % reason)
        return 77
    bench = {name: os.path.join(os.path.abspath(a.build), "bench", name)
             for name in ("bench_p2p", "bench_relay", "bench_oob_live", "bench_preconnect", "bench_dnp")}
    korvenctl = os.path.join(os.path.abspath(a.build), "korvenctl")
    server = "%s:%d" % (p2pbed.SERVER, PORT)
    with p2pbed.P2pBed("port_restricted", "port_restricted", delay_ms=a.delay) as bed:
        transfer = Sim(bed, "i", ["sim.transfer_server", "--port", str(TRANSFER_PORT), "--host", p2pbed.TRANSFER])
        ust = Sim(bed, "i", ["sim.ust_login", "--port", str(PORT), "--host", p2pbed.SERVER, "--quiet", "--transfer",
                             "%s:%d" % (p2pbed.TRANSFER, TRANSFER_PORT)], commands=True)
        live = Sim(bed, "d", ["sim.qxsp_device", "--port", "0", "--quiet", "--bench-fps", "25", "--bench-bitrate",
                              "2000000"])
        oob = Sim(bed, "d", ["sim.qxsp_device", "--port", "0", "--quiet", "--bench-fps", "25", "--bench-bitrate",
                             "2000000", "--bench-frames", "200", "--rate", "real"])
        ports = [s.wait("PORT") for s in (transfer, ust, live, oob)]
        if not all(ports):
            print("p2p_bed: a server or QXSP device simulator did not start")
            return 1
        common = ["--port", "0", "--bind", "0.0.0.0", "--local-addr", p2pbed.DEVICE, "--server", server]
        echoes = []
        if "links" in phases or "portmap" in phases or "relay" in phases:
            echoes = [Sim(bed, "d", ["sim.p2p_device"] + common + ["--id", dev_id])
                      for dev_id in ["DEV-B%d" % i for i in range(DEVICES)] + ["DEV-RSS"]]
        others = [Sim(bed, "d", ["sim.p2p_device"] + common +
                      ["--id", "DEV-LIVE", "--target", "127.0.0.1:%s" % ports[2].split()[1]], commands=True)]
        others += [Sim(bed, "d", ["sim.p2p_device"] + common +
                       ["--id", "DEV-OOB-L%d" % loss, "--target", "127.0.0.1:%s" % ports[3].split()[1],
                        "--oob-loss", str(loss / 100.0), "--oob-seed", "3"]) for loss in OOB_LOSSES]
        if not all(d.wait("REGISTERED") for d in echoes + others):
            print("p2p_bed: a device did not register")
            return 1
        rc = 0
        bed_args = ["--bed", server, "--warmup", str(a.warmup), "--window", str(a.window)]
        if "links" in phases:
            rc |= not run(bed, [bench["bench_p2p"]] + bed_args + ["--phase", "links"])
        if "portmap" in phases:
            rc |= not run(bed, [bench["bench_dnp"], "--bed", server, "--devices", "10"])
        if "relay" in phases:
            if not ust.command('{"cmd": "p2p", "relay_only": true}', "ACK p2p"):
                print("p2p_bed: the UST simulator did not take relay only")
                return 1
            print("relay: UST and transfer server in the internet namespace, devices behind their NAT")
            paired = sum(l.startswith("PAIRED") for l in transfer.all())
            rc |= not run(bed, [bench["bench_relay"], "--server", server, "--ids", str(DEVICES), "--prefix", "DEV-B",
                                "--name", "relay_connect_ms"], timeout=300)
            paired = sum(l.startswith("PAIRED") for l in transfer.all()) - paired
            if paired < DEVICES:
                print("p2p_bed: only %d of the %d connects went through the transfer server" % (paired, DEVICES))
                rc = 1
            if not ust.command('{"cmd": "p2p", "flags": 1}', "ACK p2p"):
                print("p2p_bed: the UST simulator did not leave relay only")
                return 1
        for d in echoes:
            d.proc.kill()
        if "live" in phases:
            rc |= not run(bed, [bench["bench_p2p"]] + bed_args + ["--phase", "live"])
        if "oob" in phases:
            rc |= not run(bed, [bench["bench_oob_live"], "--bed", server])
        if "preconnect" in phases:
            rc |= not run(bed, [bench["bench_preconnect"], "--bed", server, "--device", "DEV-LIVE"], timeout=900)
            rc |= not recover(bed, korvenctl, server, others[0], a.restarts)
        return 1 if rc else 0


def recover(bed, korvenctl, server, dev, restarts):
    """korvenctl preconnect keeps DEV-LIVE connected; each restart of its simulator is timed from
    the line reporting the loss to the next state 4 line. True when every round came back."""
    lines, cond = [], threading.Condition()

    def wait(pred, timeout, after):
        def find():
            return next((t for t, l in lines if t >= after and pred(l)), None)
        with cond:
            cond.wait_for(lambda: find() is not None, timeout)
            return find()

    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"datas": [{"uid": "DEV-LIVE", "user": "admin", "passwd": "admin123"}]}, f)
    pc = bed.popen("c", [korvenctl, "preconnect", "--lan-search-addr", "127.0.0.1", "--server", server, "--list",
                         f.name, "--seconds", str(60 + restarts * 90)],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def read():
        for raw in pc.stdout:
            with cond:
                lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                cond.notify_all()

    threading.Thread(target=read, daemon=True).start()
    state4 = lambda l: l == "state DEV-LIVE 4"  # noqa: E731
    lost = lambda l: l == "state DEV-LIVE 3"  # noqa: E731  the service's line for the loss
    times = []
    try:
        if wait(state4, 30, 0) is None:
            print("p2p_bed: korvenctl preconnect never connected DEV-LIVE")
            return False
        for _ in range(restarts):
            start = time.monotonic()
            if not dev.command(json.dumps({"cmd": "restart", "ms": 200}), "ACK restart"):
                print("p2p_bed: the device did not take the restart")
                return False
            noticed = wait(lost, 60, start)
            back = wait(state4, 30, noticed) if noticed else None
            if back is None:
                print("p2p_bed: DEV-LIVE did not come back after a restart (%s)" %
                      ("loss noticed" if noticed else "loss not noticed"))
                with cond:
                    print("\n".join("%7.1f %s" % (t - start, l) for t, l in lines[-30:]))
                return False
            times.append((back - noticed) * 1000.0)
            time.sleep(2)
    finally:
        pc.terminate()
        pc.wait(10)
        os.unlink(f.name)
    print("BENCH preconnect_recover_ms %.0f ms" % statistics.median(times))
    print("preconnect_recover_ms rounds: %s" % " ".join("%.0f" % t for t in times))
    return True


if __name__ == "__main__":
    sys.exit(main())
