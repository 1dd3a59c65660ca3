"""Bed test: a reliable UDP connection follows its peer through a NAT rebinding.

The client (rudp_peer connect) sits behind the NAT bed's symmetric router (masquerade
fully-random), the server (rudp_peer serve) in the internet namespace. While 4 MiB cross each
way, the router's connection tracking is flushed a few times: the client's next datagram then
leaves from a new random port, the server's datagrams to the old mapping are dropped, and the
server must move the connection to the new port on the client's next packet that continues its
stream or acknowledges the server's data in flight. Both received files must match what was
sent (SHA-256), and the server must have seen its peer move at least once.

    python3 test_rebind.py --peer PATH/rudp_peer [--size BYTES]
Exit 0 on success, 1 on failure, 77 when namespaces cannot be made (1 under CI).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import natbed  # noqa: E402
import netbed  # noqa: E402

PORT = 7100

# Deletes every connection-tracking entry of the namespace it runs in: a ctnetlink delete
# request without attributes (subsystem 1, message 2) for IPv4, acknowledged by the kernel.
FLUSH = r"""
import socket, struct, sys
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 12)
s.bind((0, 0))
body = struct.pack("BBH", socket.AF_INET, 0, 0)
s.send(struct.pack("=IHHII", 16 + len(body), (1 << 8) | 2, 0x1 | 0x4, 1, 0) + body)
ack = s.recv(4096)
err = struct.unpack_from("=i", ack, 16)[0] if len(ack) >= 20 else -1
sys.exit(0 if err == 0 else 1)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer", required=True)
    ap.add_argument("--size", type=int, default=4 << 20)
    ap.add_argument("--timeout", type=int, default=90)
    a = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    if not shutil.which("nft"):
        netbed.skip_or_fail("no nft command (Debian package nftables)")
    failures = []
    with tempfile.TemporaryDirectory(prefix="krvbed") as tmp:
        files, got = netbed.transfer_files(tmp, ("c", "i"), a.size, 5)
        with natbed.NatBed("symmetric", delay_ms=2) as bed:
            server = bed.popen("i", [a.peer, "serve", "--port", str(PORT), "--timeout", str(a.timeout),
                                     "--send", files["i"], "--recv-out", got["i"], "--expect", str(a.size)],
                               stdout=subprocess.PIPE, text=True)
            if not server.stdout.readline().startswith("PORT"):
                raise AssertionError("the serving peer did not start")
            client = bed.popen("c", [a.peer, "connect", "--to", "%s:%d" % (natbed.SERVERS[0], PORT),
                                     "--timeout", str(a.timeout), "--send", files["c"], "--recv-out", got["c"],
                                     "--expect", str(a.size)],
                               stdout=subprocess.PIPE, text=True)
            # Rebind while the data flows: flush the router's table every 0.8 s from 0.3 s on.
            flushes = 0
            time.sleep(0.3)
            while client.poll() is None and flushes < 5:
                r = netbed.sh(sys.executable, "-c", FLUSH, ns=bed.ns["r"], check=False)
                if r.returncode != 0:
                    failures.append("conntrack flush failed: %s" % r.stderr.strip())
                    break
                flushes += 1
                time.sleep(0.8)
            outs = netbed.finish((("c", client), ("i", server)), a.timeout + 10)
            print("flushes: %d, client: %s | server: %s" % (flushes, outs["c"], outs["i"]), flush=True)
            for side, other in (("c", "i"), ("i", "c")):
                if outs[side][0] != 0:
                    failures.append("peer %s exited %s" % (side, outs[side][0]))
                elif netbed.sha256_file(got[side]) != netbed.sha256_file(files[other]):
                    failures.append("%s received a different stream (%d bytes)" % (side, os.path.getsize(got[side])))
            m = re.search(r"peer_moves=(\d+)", outs["i"][1])
            if not m or int(m.group(1)) < 1:
                failures.append("the server never saw its peer move (%s flushes)" % flushes)
    for f in failures:
        print("FAIL: " + f, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
