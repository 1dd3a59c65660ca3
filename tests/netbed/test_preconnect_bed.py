"""The preconnect service on the peer-to-peer bed (tests/netbed/p2pbed.py): korvenctl preconnect in
the client namespace keeps a peer-to-peer device (bridged to a QXSP device simulator) connected,
both sides behind port-restricted NATs, 10 ms one way per hop, while two faults come and go:

1. the device's site is cut off for 60 s (its router forwards nothing): the link's keep-alive
   notices the silence, the service retries every second, and once the site is back the device
   is in state 4 again within 10 s;
2. the device's NAT turns symmetric and the device restarts (its new flows get random ports):
   punching cannot pass any more, so the device comes back over the relay, in state 4 within
   10 s of the loss being noticed.

    test_preconnect_bed.py --korvenctl PATH
Exit 77 (skipped) where namespaces or nft are unavailable, as the other bed tests. On failure it
prints the timeline of the state lines and the service's log lines.

The outage leaves the engine waiting for the device to attach to a relay offer it never got;
once no camera waits on that attach any more and it is 5 s old, the record goes, so the next
retry starts a fresh flow that reaches the device as soon as its site is back.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import natbed  # noqa: E402
import netbed  # noqa: E402
import p2pbed  # noqa: E402
from simproc import Sim  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
VECTOR = os.path.join(ROOT, "tests", "data", "live", "h264_640x360_25fps.h264")
DEV_ID = "DEV-PCBED"
PORT = 6100
CUT_TABLE = """table ip pccut {
  chain cut {
    type filter hook forward priority -10; policy drop;
  }
}
"""


class Lines:
    """korvenctl's output lines with the monotonic time each came."""

    def __init__(self, proc):
        self.proc, self.lines, self.cond = proc, [], threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()

    def wait(self, pred, timeout, after=0.0):
        """The time of the first line after `after` that pred accepts, or None."""
        def find():
            return next((t for t, l in self.lines if t >= after and pred(l)), None)

        with self.cond:
            self.cond.wait_for(lambda: find() is not None, timeout)
            return find()

    def timeline(self, start):
        """The state lines and the service's own log lines, each with its time since start."""
        keep = ("state ", "PC_", "TimeOut", "Relay", "relay")
        with self.cond:
            return "\n".join("%7.1f %s" % (t - start, l.strip()) for t, l in self.lines
                             if any(k in l for k in keep))


def nft(bed, role, text):
    p = subprocess.run(["ip", "netns", "exec", bed.ns[role], "nft", "-f", "-"], input=text, text=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError("nft: %s" % p.stderr.strip())


def state4(line):
    return line == "state %s 4" % DEV_ID


def lost(line):
    return "PC_ConnectProc connection lost, retrying" in line


def run(korvenctl):
    problems = []
    with p2pbed.P2pBed("port_restricted", "port_restricted", delay_ms=10) as bed:
        transfer = Sim(bed, "i", ["sim.transfer_server", "--port", "7000", "--host", p2pbed.TRANSFER])
        # A punching test time of 3 s: two punching rounds and the relay fit the 10 s the NAT
        # change is given (at the usual 6 to 8 s the two rounds alone take longer).
        ust = Sim(bed, "i", ["sim.ust_login", "--port", str(PORT), "--host", p2pbed.SERVER,
                             "--transfer", "%s:7000" % p2pbed.TRANSFER, "--test-time", "3"])
        if not ust.wait("PORT", 10) or not transfer.wait("PORT", 10):
            return ["the UST or transfer server simulator did not start"]
        qxsp = Sim(bed, "d", ["sim.qxsp_device", "--port", "0", "--quiet", "--video", VECTOR, "--rate", "real",
                              "--repeat", "0"])
        line = qxsp.wait("PORT", 10)
        if not line:
            return ["the QXSP device simulator did not start"]
        dev = Sim(bed, "d", ["sim.p2p_device", "--port", "0", "--bind", "0.0.0.0", "--local-addr", p2pbed.DEVICE,
                             "--server", "%s:%d" % (p2pbed.SERVER, PORT), "--id", DEV_ID,
                             "--target", "127.0.0.1:%s" % line.split()[1]], commands=True)
        if not dev.wait("REGISTERED", 10):
            return ["the device did not register"]
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump({"datas": [{"uid": DEV_ID, "user": "admin", "passwd": "admin123"}]}, f)
        try:
            pc = bed.popen("c", [korvenctl, "preconnect", "--lan-search-addr", "127.0.0.1", "--server",
                                 "ust.test:%d" % PORT, "--list", f.name, "--seconds", "240", "--verbose"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = Lines(pc)
            start = time.monotonic()
            try:
                if out.wait(state4, 30) is None:
                    return ["the device never reached state 4"]
                # 1. The device's site cut off for 60 s.
                nft(bed, "s", CUT_TABLE)
                cut = time.monotonic()
                print("%7.1f cut off" % (cut - start))
                time.sleep(60)
                nft(bed, "s", "delete table ip pccut\n")
                back_at = time.monotonic()
                print("%7.1f back" % (back_at - start))
                if out.wait(lost, 1, after=cut) is None:
                    problems.append("the 60 s outage was not noticed")
                t = out.wait(state4, 10, after=back_at)
                if t is None:
                    problems.append("not back in state 4 within 10 s of the outage's end")
                else:
                    print("outage: back in state 4 %.1f s after the site came back" % (t - back_at))
                # 2. The device's NAT turns symmetric and the device restarts behind it.
                time.sleep(2)
                nft(bed, "s", "delete table ip krvnat\n")
                natbed.load_ruleset(bed.ns["s"], "symmetric", p2pbed.DEVICE)
                change = time.monotonic()
                print("%7.1f symmetric" % (change - start))
                if not dev.command(json.dumps({"cmd": "restart", "ms": 500}), "ACK restart"):
                    problems.append("the device did not take the restart")
                noticed = out.wait(lost, 60, after=change)
                if noticed is None:
                    problems.append("the loss after the NAT change was not noticed")
                else:
                    t = out.wait(state4, 10, after=noticed)
                    if t is None:
                        problems.append("not back in state 4 within 10 s of the loss being noticed")
                    else:
                        print("symmetric NAT: back in state 4 %.1f s after the loss was noticed" % (t - noticed))
                    if not any(l.startswith("PAIRED") for l in transfer.all()):
                        problems.append("the device did not come back over the relay")
            finally:
                pc.terminate()
                pc.wait(10)
        finally:
            os.unlink(f.name)
        problems += [l for l in ust.all() + dev.all() if l.startswith("CONFORMANCE")]
        if problems:
            print(out.timeline(start))
            print("\n".join(["server: " + l for l in ust.all()[-20:]] + ["device: " + l for l in dev.all()[-20:]]))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvenctl", required=True)
    args = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    try:
        problems = run(os.path.abspath(args.korvenctl))
    except netbed.Unavailable as e:
        netbed.skip_or_fail(str(e))
    if problems:
        print("FAIL preconnect bed: %s" % "; ".join(problems))
        return 1
    print("OK preconnect bed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
