"""The EPMY port relay over a peer-to-peer link through two NATs: korvenctl relay by device id in
the client namespace of a peer-to-peer bed (tests/netbed/p2pbed.py), the UST server and transfer
server simulators in the internet namespace, and in the device namespace a peer-to-peer device
(sim/p2p_device.py) in front of two TCP device fixtures (sim/tcp_device.py) on its loopback.

    test_epmy_bed.py --korvenctl PATH [--client KIND] [--device KIND] [--delay MS]

Two mappings, one after the other, each a korvenctl relay with a local port in the client
namespace and a client of that port there:
- kind 1 (a destination address and port): the device bridges the connect to the address it
  names (--allow-dest) on its own loopback, an echo; 1 MiB in random pieces comes back equal by
  SHA-256;
- kind 0 (a channel): the device bridges channel 3 (--channel) to a fixture that sends 3 MB and
  ends the connection; the device's end reaches the client through the engine's closing state
  for vendor 1010 after every byte, in order.
korvenctl's summary must name peer-to-peer and count the client's bytes.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import netbed  # noqa: E402
import p2pbed  # noqa: E402
from simproc import Sim  # noqa: E402

DEV_ID = "DEV-EPMY"
PORT = 6100
CHANNEL = 3
FLOOD_BYTES = 3000000
ECHO_BYTES = 1 << 20

# The local client, run in the client namespace: "echo PORT N" sends N random bytes in random
# pieces while reading the echo; "drain PORT N" reads until the end. Prints one line: OK or why not.
CLIENT = r"""
import hashlib, random, socket, sys, threading, time
mode, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port), timeout=30)
got = bytearray()
def read(limit):
    while len(got) < limit:
        b = s.recv(65536)
        if not b:
            return True
        got.extend(b)
    return False
if mode == "echo":
    rng = random.Random(7)
    data = bytes(rng.getrandbits(8) for _ in range(n))
    t = threading.Thread(target=read, args=(n,))
    t.start()
    at = 0
    while at < n:
        k = min(n - at, rng.randint(1, 70000))
        s.sendall(data[at:at + k])
        at += k
    t.join(40)
    ok = hashlib.sha256(bytes(got)).digest() == hashlib.sha256(data).digest()
    print("OK" if ok else "echo: %d of %d bytes, not equal" % (len(got), n))
else:
    ended = read(1 << 40)
    bad = next((i for i in range(len(got)) if got[i] != i % 256), None)
    if not ended or len(got) != n or bad is not None:
        print("drain: %d of %d bytes, ended %s, first wrong byte %s" % (len(got), n, ended, bad))
    else:
        print("OK")
"""


def relay(bed, args, conn_extra, local, client_argv):
    """korvenctl relay with the mapping, a client of its local port, then korvenctl's summary: the
    problems found."""
    conn = "VendorId=1010,DevId=%s,%s,ExtParam3=%d" % (DEV_ID, conn_extra, local)
    ctl = bed.popen("c", [args.korvenctl, "relay", "--lan-search-addr", "127.0.0.1", "--server", "ust.test:%d" % PORT,
                          "--conn", conn, "--seconds", "20", "--timeout", "30000"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    head = []
    for raw in ctl.stdout:
        head.append(raw.decode("utf-8", "replace").rstrip())
        if head[-1].startswith("device reached at:"):
            break
    problems = []
    if not any(l.startswith("mode: 1 ") for l in head):
        problems.append("the mapping is not peer-to-peer: %s" % " | ".join(head))
    r = bed.run("c", [sys.executable, "-c", CLIENT] + client_argv + [], stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, timeout=90)
    verdict = r.stdout.decode("utf-8", "replace").strip()
    if verdict != "OK":
        problems.append(verdict or "the client failed")
    ctl.terminate()
    rest = ctl.communicate(timeout=30)[0].decode("utf-8", "replace")
    if not re.search(r"^client 127\.0\.0\.1:\d+.*: (\d+) bytes to the device, (\d+) bytes from it$", rest, re.M):
        problems.append("korvenctl named no client")
    if problems:
        print("\n".join(head) + "\n" + rest[-3000:])
    return problems


def run(args):
    with p2pbed.P2pBed(args.client, args.device, delay_ms=args.delay) as bed:
        transfer = Sim(bed, "i", ["sim.transfer_server", "--port", "7000", "--host", p2pbed.TRANSFER])
        ust = Sim(bed, "i", ["sim.ust_login", "--port", str(PORT), "--host", p2pbed.SERVER,
                             "--transfer", "%s:7000" % p2pbed.TRANSFER])
        echo = Sim(bed, "d", ["sim.tcp_device", "--port", "0", "--mode", "echo", "--quiet"])
        flood = Sim(bed, "d", ["sim.tcp_device", "--port", "0", "--mode", "flood", "--flood-bytes", str(FLOOD_BYTES),
                               "--quiet"])
        if not all(s.wait("PORT", 10) for s in (transfer, ust, echo, flood)):
            return ["a simulator did not start"]
        echo_port, flood_port = (int(s.wait("PORT").split()[1]) for s in (echo, flood))
        dev = Sim(bed, "d", ["sim.p2p_device", "--port", "0", "--bind", "0.0.0.0", "--local-addr", p2pbed.DEVICE,
                             "--server", "%s:%d" % (p2pbed.SERVER, PORT), "--id", DEV_ID, "--allow-dest",
                             "--channel", "%d=127.0.0.1:%d" % (CHANNEL, flood_port), "--quiet"])
        if not dev.wait("REGISTERED", 10):
            return ["the device did not register"]
        problems = []
        by_address = relay(bed, args, "DevIp=127.0.0.1,DevPort=%d,ExtParam1=1,ExtParam2=0" % echo_port, 7201,
                           ["echo", "7201", str(ECHO_BYTES)])
        problems += ["kind 1: " + p for p in by_address]
        if not dev.wait("LDEST 127.0.0.1:%d" % echo_port, 1):
            problems.append("kind 1: the device was not asked for the destination")
        by_channel = relay(bed, args, "DevIp=,DevPort=0,ExtParam1=0,ExtParam2=%d" % CHANNEL, 7202,
                           ["drain", "7202", str(FLOOD_BYTES)])
        problems += ["kind 0: " + p for p in by_channel]
        if not dev.wait("LCHAN %d" % CHANNEL, 1):
            problems.append("kind 0: the device was not asked for the channel")
        problems += [l for l in ust.all() + dev.all() if l.startswith("CONFORMANCE")]
        if problems:
            print("\n".join(["device: " + l for l in dev.all()[-20:]]))
        return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvenctl", required=True)
    ap.add_argument("--client", default="port_restricted", choices=p2pbed.NAT_KINDS)
    ap.add_argument("--device", default="port_restricted", choices=p2pbed.NAT_KINDS)
    ap.add_argument("--delay", type=float, default=2.0, help="one-way delay of each hop, ms")
    args = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    args.korvenctl = os.path.abspath(args.korvenctl)
    try:
        problems = run(args)
    except netbed.Unavailable as e:
        netbed.skip_or_fail(str(e))
    if problems:
        print("FAIL %s/%s: %s" % (args.client, args.device, "; ".join(problems)))
        return 1
    print("OK %s/%s: kind 1 echoed %d bytes, kind 0 drained %d bytes and the device's end" %
          (args.client, args.device, ECHO_BYTES, FLOOD_BYTES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
