"""Live view through the relay across a NAT bed (tests/netbed/natbed.py): korvenctl in the client
namespace, behind a router of the given NAT kind, logs in to the UST server simulator in the
internet namespace, which answers "relay only" and names the transfer server simulator there;
the device simulator (sim/p2p_device.py, bridging to a QXSP device simulator) attaches too. The
video file korvenctl writes must be the vector byte for byte.

    test_relay_bed.py --korvenctl PATH [--kind KIND] [--delay MS] [--ids ORDER] [--bench] [--bench-relay PATH]

--ids dev-first|logic-first: the order in which the device writes the two ids of its STCP_
bodies (sim/p2p_device.py); the engine takes either.

--bench prints "BENCH relay_camera_connect_ms_bed <ms> ms": the camera's connect as korvenctl
reports it (the relay's set-up and the QXSP login over it). --bench-relay runs bench/bench_relay
in the client namespace against five more device simulators: request to final response.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import natbed  # noqa: E402
import netbed  # noqa: E402

UST = natbed.SERVERS[0]
TRANSFER = natbed.SERVERS[1]
VECTOR = os.path.join(ROOT, "tests", "data", "live", "h264_640x360_25fps.h264")


class Sim:
    """A simulator in a namespace: its port, and its event lines read on a thread of their own."""

    def __init__(self, bed, where, argv, stdin=False):
        self.proc = bed.popen(where, [sys.executable, "-u", "-m"] + argv, cwd=ROOT, stdout=subprocess.PIPE,
                              stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        first = self.proc.stdout.readline().decode().strip()
        if not first.startswith("PORT "):
            raise RuntimeError("%s did not start: %r" % (argv[0], first))
        self.port = int(first.split()[1])
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cv:
                self.lines.append(raw.decode(errors="replace").strip())
                self.cv.notify_all()

    def wait(self, prefix, timeout=10.0):
        with self.cv:
            return self.cv.wait_for(lambda: any(l.startswith(prefix) for l in self.lines), timeout)

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvenctl", required=True)
    ap.add_argument("--kind", default="symmetric", choices=natbed.KINDS)
    ap.add_argument("--delay", type=float, default=20.0, help="one-way delay of the hop, ms")
    ap.add_argument("--ids", default="dev-first", choices=["dev-first", "logic-first"])
    ap.add_argument("--bench", action="store_true")
    ap.add_argument("--bench-relay")
    args = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    korvenctl = os.path.abspath(args.korvenctl)
    try:
        with natbed.NatBed(args.kind, delay_ms=args.delay) as bed:
            qxsp = Sim(bed, "i", ["sim.qxsp_device", "--port", "0", "--quiet", "--no-stdin", "--video", VECTOR,
                                  "--rate", "max"])
            transfer = Sim(bed, "i", ["sim.transfer_server", "--port", "7000", "--host", TRANSFER, "--no-stdin"])
            ust = Sim(bed, "i", ["sim.ust_login", "--port", "6100", "--host", UST, "--transfer",
                                 "%s:%d" % (TRANSFER, transfer.port)], stdin=True)
            ust.command('{"cmd": "p2p", "relay_only": true}')
            dev = Sim(bed, "i", ["sim.p2p_device", "--port", "0", "--no-stdin", "--server", "%s:6100" % UST, "--id",
                                 "DEV-BED", "--target", "127.0.0.1:%d" % qxsp.port, "--ids", args.ids])
            if not ust.wait("ACK p2p") or not dev.wait("REGISTERED"):
                print("FAIL: the simulators did not come up")
                return 1
            if args.bench_relay:
                more = [Sim(bed, "i", ["sim.p2p_device", "--port", "0", "--no-stdin", "--server", "%s:6100" % UST,
                                       "--id", "DEV-BR%d" % n]) for n in range(5)]
                if not all(d.wait("REGISTERED") for d in more):
                    print("FAIL: the benchmark's devices did not register")
                    return 1
                r = bed.run("c", [os.path.abspath(args.bench_relay), "--server", "%s:6100" % UST, "--ids", "5",
                                  "--prefix", "DEV-BR"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=120, cwd=ROOT)
                sys.stdout.write(r.stdout)
                if r.returncode != 0:
                    print("FAIL: bench_relay: %s" % r.stderr.strip())
                    return 1
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "relay.h264")
                conn = ("VendorId=1009,DevId=DEV-BED,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,"
                        "DevUserPwd=admin123,DevChNo=0")
                r = bed.run("c", [korvenctl, "live", "--lan-search-addr", "127.0.0.1", "--server", "%s:6100" % UST,
                                  "--conn", conn, "--seconds", "4", "--out", out, "--quiet", "--timeout", "30000"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
                problems = []
                if r.returncode != 0:
                    problems.append("exit %d: %s" % (r.returncode, r.stderr.strip()))
                if not ust.wait("TRANS DEV-BED", 1) or not transfer.wait("PAIRED", 1):
                    problems.append("the connect did not go through the relay")
                with open(VECTOR, "rb") as f:
                    want = f.read()
                got = open(out, "rb").read() if os.path.exists(out) else b""
                if got != want:
                    problems.append("the video file is not the vector (%d of %d bytes)" % (len(got), len(want)))
                problems += [l for s in (ust, dev) for l in s.lines if l.startswith("CONFORMANCE")]
                if problems:
                    print(r.stdout)
                    print("\n".join(dev.lines[-20:]))
                    print("FAIL %s: %s" % (args.kind, "; ".join(problems)))
                    return 1
                m = re.search(r"^connect: .*, (\d+) ms$", r.stdout, re.M)
                if args.bench and m:
                    print("BENCH relay_camera_connect_ms_bed %s ms" % m.group(1))
                print("OK %s through the relay (ids %s): %d bytes, connect %s ms" %
                      (args.kind, args.ids, len(got), m.group(1) if m else "?"))
                return 0
    except netbed.Unavailable as e:
        netbed.skip_or_fail(str(e))


if __name__ == "__main__":
    sys.exit(main())
