"""The network namespace test bed: two end namespaces, "a" and "b", joined through a middle
namespace by two veth pairs, with an impaired hop between them.

    a (10.211.0.1/24) veth0 ---- ha [hop] hb ---- veth0 (10.211.0.2/24) b

The hop namespace has no addresses: tests/netbed/impair.py bridges ha and hb at layer 2 with a
seeded delay, jitter, loss, reordering and duplication (or, with netem=True where the kernel has
it, a Linux bridge with tc netem on both hop ends, to cross-check impair.py). The end veths carry
gso_max_segs 1, so TCP sends frames of one MTU as real links do. Names resolve through the hosts
file that "ip netns exec" mounts for each namespace: "a" and "b" name the two ends.

Namespaces are named "krvb<pid>x<n><role>", so a later bed finds and removes what a killed run
left (its pid is gone). Everything a bed made goes when it is closed, also after an error.
Traffic never leaves the bed's namespaces.

Use:
    with Bed(delay_ms=2, loss=1, reorder=1, dup=1, seed=7) as bed:
        p = bed.popen("b", [prog, ...], stdout=subprocess.PIPE)
Command line: python3 netbed.py cleanup | check [--delay MS] [--netem]
"""
import argparse
import hashlib
import itertools
import os
import random
import shutil
import subprocess
import sys
import time

PREFIX = "krvb"
ADDR = {"a": "10.211.0.1", "b": "10.211.0.2"}
HERE = os.path.dirname(os.path.abspath(__file__))
SKIP_CODE = 77
_count = itertools.count()


class Unavailable(Exception):
    pass


def sh(*argv, check=True, ns=None):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + list(argv)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), r.stderr.strip()))
    return r


def list_namespaces():
    r = sh("ip", "netns", "list", check=False)
    return [line.split()[0] for line in r.stdout.splitlines() if line.strip()]


def remove_namespace(name):
    pids = sh("ip", "netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), 9)
        except (ProcessLookupError, ValueError):
            pass
    sh("ip", "netns", "del", name, check=False)
    shutil.rmtree("/etc/netns/%s" % name, ignore_errors=True)


def cleanup_stale():
    """Removes the namespaces of beds whose process is gone."""
    for name in list_namespaces():
        if not name.startswith(PREFIX):
            continue
        digits = name[len(PREFIX):].split("x", 1)[0]
        if not digits.isdigit():
            continue
        try:
            os.kill(int(digits), 0)
            continue
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        remove_namespace(name)


def available():
    """(True, "") when this process may make namespaces, else (False, reason)."""
    if os.geteuid() != 0:
        return False, "not root"
    if not shutil.which("ip"):
        return False, "no ip command"
    probe = "%s%dxprobe" % (PREFIX, os.getpid())
    r = sh("ip", "netns", "add", probe, check=False)
    if r.returncode != 0:
        return False, r.stderr.strip() or "ip netns add failed"
    r = sh("ip", "link", "add", "p0", "netns", probe, "type", "veth", "peer", "name", "p1", "netns", probe,
           check=False)
    sh("ip", "netns", "del", probe, check=False)
    if r.returncode != 0:
        return False, r.stderr.strip() or "veth pairs unavailable"
    return True, ""


def skip_or_fail(reason):
    """Ends a bed test that cannot run: the skip code, but a failure under CI."""
    print("SKIPPED: network namespaces unavailable: %s" % reason, flush=True)
    sys.exit(1 if os.environ.get("CI") else SKIP_CODE)


class Bed:
    def __init__(self, delay_ms=0.0, jitter_ms=0.0, loss=0.0, reorder=0.0, dup=0.0, seed=1, netem=False):
        self.opts = dict(delay=delay_ms, jitter=jitter_ms, loss=loss, reorder=reorder, dup=dup, seed=seed)
        self.netem = netem
        tag = "%s%dx%d" % (PREFIX, os.getpid(), next(_count))
        self.ns = {"a": tag + "a", "hop": tag + "h", "b": tag + "b"}
        self.procs = []
        self.hop = None

    # --- life cycle ------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.up()
        except BaseException:
            self.down()
            raise
        return self

    def __exit__(self, *exc):
        self.down()

    def up(self):
        cleanup_stale()
        for name in self.ns.values():
            sh("ip", "netns", "add", name)
        a, hop, b = self.ns["a"], self.ns["hop"], self.ns["b"]
        sh("ip", "link", "add", "veth0", "netns", a, "type", "veth", "peer", "name", "ha", "netns", hop)
        sh("ip", "link", "add", "veth0", "netns", b, "type", "veth", "peer", "name", "hb", "netns", hop)
        for name in self.ns.values():
            sh("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", ns=name, check=False)
            sh("sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1", ns=name, check=False)
            sh("ip", "link", "set", "lo", "up", ns=name)
        for end in ("a", "b"):
            ns = self.ns[end]
            sh("ip", "link", "set", "veth0", "gso_max_segs", "1", ns=ns)
            sh("ip", "addr", "add", ADDR[end] + "/24", "dev", "veth0", ns=ns)
            sh("ip", "link", "set", "veth0", "up", ns=ns)
            os.makedirs("/etc/netns/%s" % ns, exist_ok=True)
            with open("/etc/netns/%s/hosts" % ns, "w") as f:
                f.write("127.0.0.1 localhost\n%s a\n%s b\n" % (ADDR["a"], ADDR["b"]))
        for dev in ("ha", "hb"):
            sh("ip", "link", "set", dev, "promisc", "on", ns=hop)
            sh("ip", "link", "set", dev, "up", ns=hop)
        if self.netem:
            self.start_netem()
        else:
            self.start_impair()
        self.wait_link()

    def start_impair(self):
        o = self.opts
        argv = [sys.executable, "-u", os.path.join(HERE, "impair.py"), "--a", "ha", "--b", "hb",
                "--delay", str(o["delay"]), "--jitter", str(o["jitter"]), "--loss", str(o["loss"]),
                "--reorder", str(o["reorder"]), "--dup", str(o["dup"]), "--seed", str(o["seed"])]
        self.hop = self.popen("hop", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.hop.stdout.readline()
        if line.strip() != b"READY":
            raise RuntimeError("impair.py did not start: %r" % line)

    def start_netem(self):
        hop = self.ns["hop"]
        sh("ip", "link", "add", "br0", "type", "bridge", ns=hop)
        for dev in ("ha", "hb"):
            sh("ip", "link", "set", dev, "master", "br0", ns=hop)
        sh("ip", "link", "set", "br0", "up", ns=hop)
        o = self.opts
        for dev in ("ha", "hb"):
            argv = ["tc", "qdisc", "add", "dev", dev, "root", "netem", "delay", "%gms" % o["delay"]]
            if o["jitter"]:
                argv.append("%gms" % o["jitter"])
            if o["loss"]:
                argv += ["loss", "%g%%" % o["loss"]]
            if o["reorder"]:
                argv += ["reorder", "%g%%" % o["reorder"]]
            if o["dup"]:
                argv += ["duplicate", "%g%%" % o["dup"]]
            r = sh(*argv, ns=hop, check=False)
            if r.returncode != 0:
                raise Unavailable("tc netem: %s" % r.stderr.strip())

    def wait_link(self, limit=10.0):
        """Waits until a reaches b (ARP and the hop working)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            r = sh("ping", "-c", "1", "-W", "1", ADDR["b"], ns=self.ns["a"], check=False) if shutil.which(
                "ping") else None
            if r is None or r.returncode == 0:
                return
        raise RuntimeError("the bed's link does not carry traffic")

    def down(self):
        for p in self.procs:
            if p.poll() is None:
                try:
                    p.kill()
                except OSError:
                    pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                pass
            for stream in (p.stdin, p.stdout, p.stderr):
                if stream:
                    try:
                        stream.close()
                    except OSError:
                        pass
        self.procs = []
        for name in self.ns.values():
            remove_namespace(name)

    # --- use -----------------------------------------------------------------------------------

    def popen(self, where, argv, **kw):
        """Starts argv inside namespace "a", "b" or "hop"."""
        p = subprocess.Popen(["ip", "netns", "exec", self.ns[where]] + list(argv), **kw)
        self.procs.append(p)
        return p

    def run(self, where, argv, timeout=60, **kw):
        return subprocess.run(["ip", "netns", "exec", self.ns[where]] + list(argv), timeout=timeout, **kw)

    def hop_stats(self):
        """impair.py's counters (frames, lost, reordered, duplicated, oversize, requeued, send
        errors); the hop stops."""
        if not self.hop or self.hop.poll() is not None:
            return {}
        self.hop.stdin.close()
        line = self.hop.stdout.readline().decode()
        self.hop.wait(5)
        return {k: int(v) for k, v in (f.split("=") for f in line.split()[1:])}



# --- Transfers between the bed's peers ----------------------------------------------------------

def sha256_file(path):
    """The SHA-256 of a file, read in 1 MiB pieces."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def transfer_files(tmp, sides, size, seed):
    """For each side, a file of size random bytes to send (<side>.bin) and the path its peer's
    stream is written to (<side>.got), in tmp: (files, got), both keyed by side."""
    rng = random.Random(seed)
    files = {}
    for side in sides:
        files[side] = os.path.join(tmp, side + ".bin")
        with open(files[side], "wb") as f:
            f.write(rng.randbytes(size))
    return files, {side: os.path.join(tmp, side + ".got") for side in sides}


def finish(procs, timeout):
    """Waits for each named process (killed when it runs past timeout) and gives, by name, its
    exit code and the last line it printed."""
    outs = {}
    for name, p in procs:
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        outs[name] = (p.returncode, out.strip().splitlines()[-1] if out.strip() else "")
    return outs


def udp_rtt_ms(bed, count=50):
    """The median round trip of a bare UDP echo from a to b through the hop."""
    server = ("import socket,sys\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
              "s.bind(('0.0.0.0',7999))\nprint('UP',flush=True)\n"
              "while True:\n d,a=s.recvfrom(2048)\n s.sendto(d,a)\n")
    # Each request carries its number and only its own answer counts, so a duplicated or late
    # answer from the hop is never taken for the next one.
    client = ("import socket,time,statistics\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
              "s.settimeout(2)\nr=[]\nfor i in range(%d):\n q=b'%%08d'%%i+b'x'*56\n t=time.monotonic()\n"
              " s.sendto(q,('b',7999))\n try:\n  while s.recvfrom(2048)[0]!=q: pass\n"
              "  r.append((time.monotonic()-t)*1000)\n except OSError:\n  pass\n"
              " time.sleep(0.01)\nprint(statistics.median(r))\n" % count)
    srv = bed.popen("b", [sys.executable, "-c", server], stdout=subprocess.PIPE)
    srv.stdout.readline()
    out = bed.run("a", [sys.executable, "-c", client], stdout=subprocess.PIPE, text=True, timeout=60)
    srv.kill()
    return float(out.stdout.strip())


def main():
    ap = argparse.ArgumentParser(description="network namespace test bed")
    ap.add_argument("what", choices=["cleanup", "check"])
    ap.add_argument("--delay", type=float, default=20.0)
    ap.add_argument("--netem", action="store_true", help="also measure the hop built with tc netem")
    a = ap.parse_args()
    if a.what == "cleanup":
        cleanup_stale()
        return
    ok, reason = available()
    if not ok:
        skip_or_fail(reason)
    with Bed(delay_ms=a.delay) as bed:
        print("impair.py: udp rtt p50 %.2f ms (expected %.1f)" % (udp_rtt_ms(bed), 2 * a.delay))
    if a.netem:
        try:
            with Bed(delay_ms=a.delay, netem=True) as bed:
                print("netem:     udp rtt p50 %.2f ms (expected %.1f)" % (udp_rtt_ms(bed), 2 * a.delay))
        except Unavailable as e:
            print("netem: %s" % e)


if __name__ == "__main__":
    main()
