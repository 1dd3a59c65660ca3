"""Bed test: the bed itself. Names resolve through the per-namespace hosts files; TCP and UDP
cross the impaired hop without checksum errors at the far end (veth hands partial checksums to
the hop); a bed whose process was killed leaves namespaces that the next bed removes.

    python3 test_bed.py
Exit 0 on success, 1 on failure, 77 when namespaces cannot be made (1 under CI).
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netbed  # noqa: E402

TCP_SERVER = ("import socket\ns=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
              "s.bind(('0.0.0.0',7400));s.listen(1);print('UP',flush=True)\nc,_=s.accept();n=0\n"
              "while True:\n d=c.recv(65536)\n if not d: break\n n+=len(d)\nprint(n,flush=True)\n")
TCP_CLIENT = ("import socket\ns=socket.create_connection(('b',7400))\ns.sendall(bytes(range(256))*8192)\n"
              "s.close()\n")


def csum_errors(bed, where):
    """InCsumErrors of TCP and UDP in a namespace."""
    out = bed.run(where, ["cat", "/proc/net/snmp"], stdout=subprocess.PIPE, text=True).stdout.splitlines()
    errors = {}
    for i in range(0, len(out) - 1, 2):
        names, values = out[i].split(), out[i + 1].split()
        if names[0] in ("Tcp:", "Udp:") and "InCsumErrors" in names:
            errors[names[0]] = int(values[names.index("InCsumErrors")])
    return errors


def main():
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    failures = []
    with netbed.Bed(delay_ms=1, loss=0, reorder=2, dup=2, seed=5) as bed:
        got = bed.run("a", [sys.executable, "-c", "import socket;print(socket.gethostbyname('b'))"],
                      stdout=subprocess.PIPE, text=True).stdout.strip()
        if got != netbed.ADDR["b"]:
            failures.append("name b resolves to %r in a" % got)
        srv = bed.popen("b", [sys.executable, "-c", TCP_SERVER], stdout=subprocess.PIPE, text=True)
        srv.stdout.readline()
        bed.run("a", [sys.executable, "-c", TCP_CLIENT], timeout=60)
        n = srv.stdout.readline().strip()
        if n != str(256 * 8192):
            failures.append("TCP through the hop delivered %r bytes" % n)
        rtt = netbed.udp_rtt_ms(bed, count=20)
        if not 2.0 <= rtt < 20:
            failures.append("UDP echo round trip %.2f ms through a 1 ms hop" % rtt)
        for where in ("a", "b"):
            errors = csum_errors(bed, where)
            if any(errors.values()):
                failures.append("checksum errors in %s: %s" % (where, errors))
        stats = bed.hop_stats()
        if not stats.get("reordered") or not stats.get("duplicated") or stats.get("oversize"):
            failures.append("hop counters %s" % stats)

    # A bed whose process is killed: its namespaces stay until the next bed starts.
    child = subprocess.Popen([sys.executable, "-c",
                              "import sys; sys.path.insert(0, %r)\nimport netbed, time\n"
                              "b = netbed.Bed(); b.up(); print(' '.join(b.ns.values()), flush=True)\n"
                              "time.sleep(60)\n" % os.path.dirname(os.path.abspath(__file__))],
                             stdout=subprocess.PIPE, text=True)
    names = child.stdout.readline().split()
    child.send_signal(signal.SIGKILL)
    child.wait()
    child.stdout.close()
    left = [n for n in names if n in netbed.list_namespaces()]
    if len(names) != 3 or len(left) != 3:
        failures.append("killed bed left %s of %s" % (left, names))
    with netbed.Bed():
        still = [n for n in names if n in netbed.list_namespaces() or os.path.exists("/etc/netns/" + n)]
        if still:
            failures.append("a new bed did not remove %s" % still)
    for f in failures:
        print("FAIL: " + f, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
