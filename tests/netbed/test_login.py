"""Server login on the NAT bed (tests/netbed/natbed.py): korvenctl login in the client namespace
against the UST server simulator (sim/ust_login.py, which answers the network check and the
login on one port) in the internet namespace, three servers under the one name "ust.test" with
different loads.

    test_login.py --korvenctl PATH --kind KIND
        The network check picks the least-loaded server and classifies the NAT, the login
        reaches state 7 on that server, and the address activation learns the public address.
    test_login.py --korvenctl PATH --keepalive
        The router's conntrack UDP time-outs (nf_conntrack_udp_timeout and ..._stream, in the
        router's namespace) are 6 s; two port-restricted beds run at once, one with address
        activations every 2 s, one every 30 s. Each waits until the reliable UDP link's own
        start-up traffic (its MSS probes, every 4 s for about 20 s) is over, then 7 s more, so
        the NAT mapping of the second has expired while the first's activations kept it; the
        server then pushes a device state, at least 15 s after the login. With activations every
        2 s it must arrive within 1 s; with every 30 s it must not (it arrives once the next
        activation reopens the mapping).
    test_login.py --bench PATH
        Runs the benchmark program PATH (bench/bench_ust_login) with --server in the client
        namespace of a port-restricted bed, 10 ms one way, and prints its BENCH lines.
Exit 0 on success, 1 on failure, 77 when namespaces cannot be made (1 under CI).
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import natbed  # noqa: E402
import netbed  # noqa: E402
from test_nat import CHOSEN, EXPECT, LOADS  # noqa: E402

PORT = 6100
CONNTRACK_S = 6
QUIET_AFTER_PROBES_S = 7.0
PUSH_WITHIN_S = 1.0


class Lines:
    """The lines a process prints, each with the monotonic time it was read."""

    def __init__(self, stream):
        self.cond = threading.Condition()
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()

    def wait(self, pattern, timeout, since=0.0):
        """(time, match) of the first line at or after `since` matching pattern, or None."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for t, line in self.lines:
                    m = rx.match(line)
                    if t >= since and m:
                        return t, m
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "\n".join(line for _, line in self.lines)


def start_server(bed):
    """The UST simulator on the three server addresses; returns (process, its Lines)."""
    argv = [sys.executable, "-u", "-m", "sim.ust_login", "--port", str(PORT), "--host", natbed.SERVERS[0],
            "--client-id", "CLIENT-BED", "--auth", "203.0.113.20:9700", "--quiet"]
    for addr in natbed.SERVERS[1:]:
        argv += ["--addr", addr]
    for addr in natbed.SERVERS:
        argv += ["--check-server", "%s,load=%d" % (addr, LOADS[addr])]
    srv = bed.popen("i", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=ROOT)
    out = Lines(srv.stdout)
    if not out.wait(r"PORT %d " % PORT, 10):
        raise AssertionError("the UST simulator did not start: %s" % out.text())
    return srv, out


def check_kind(korvenctl, kind):
    nat_type, detail, public, _extra = EXPECT[kind]
    with natbed.NatBed(kind) as bed:
        start_server(bed)
        r = bed.run("c", [korvenctl, "login", "--server", "ust.test:%d" % PORT, "--seconds", "5"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    text = r.stdout
    problems = []
    if r.returncode != 0:
        problems.append("exit %d: %s" % (r.returncode, r.stderr.strip()))
    if "state 2\n" not in text or "state 7\n" not in text:
        problems.append("expected the network check (state 2) and then state 7")
    if not re.search(r"^ust %s:%d$" % (re.escape(CHOSEN), PORT), text, re.M):
        problems.append("expected the login on the least-loaded server %s" % CHOSEN)
    if not re.search(r"^client CLIENT-BED$", text, re.M):
        problems.append("expected the client id of the registration")
    if not re.search(r"^nat %d %d$" % (nat_type, detail), text, re.M):
        problems.append("expected nat %d %d" % (nat_type, detail))
    m = re.search(r"^public (\S+):(\d+)$", text, re.M)
    if not m or m.group(1) != public:
        problems.append("expected public address %s" % public)
    if problems:
        print(text)
        print("FAIL %s: %s" % (kind, "; ".join(problems)))
        return 1
    print("OK login through %s" % kind)
    return 0


def keepalive_half(korvenctl, active_s, result):
    """One bed: login with activations every active_s seconds, then the late push. Fills
    result with the push delay in seconds (None: not within the window) or an error."""
    try:
        with natbed.NatBed("port_restricted") as bed:
            for name in ("nf_conntrack_udp_timeout", "nf_conntrack_udp_timeout_stream"):
                netbed.sh("sysctl", "-qw", "net.netfilter.%s=%d" % (name, CONNTRACK_S), ns=bed.ns["r"])
            srv, srv_out = start_server(bed)
            cli = bed.popen("c", [korvenctl, "login", "--server", "ust.test:%d" % PORT, "--seconds", "80",
                                  "--active-secs", str(active_s)], stdout=subprocess.PIPE)
            cli_out = Lines(cli.stdout)
            logged = cli_out.wait(r"state 7$", 20)
            if not logged:
                raise AssertionError("no login: %s" % cli_out.text())
            # The link's MSS probing ends with the first answered probe above 1419 bytes.
            probes_done = srv_out.wait(r"PROBE \d+ (14[2-9]\d|1[5-9]\d\d) ok$", 40)
            if not probes_done:
                raise AssertionError("the link's MSS probing did not end: %s" % srv_out.text()[-2000:])
            due = probes_done[0] + QUIET_AFTER_PROBES_S
            time.sleep(max(0.0, due - time.monotonic()))
            sent = time.monotonic()
            result["idle"] = sent - logged[0]
            srv.stdin.write(b'{"cmd": "push_state", "id": "CAM-7", "state": 1}\n')
            srv.stdin.flush()
            got = cli_out.wait(r"push CAM-7 1$", PUSH_WITHIN_S + 0.1, since=sent)
            result["delay"] = None if got is None else got[0] - sent
            if got is None:
                # The push still arrives once the next activation reopens the mapping.
                later = cli_out.wait(r"push CAM-7 1$", active_s + 5, since=sent)
                result["later"] = None if later is None else later[0] - sent
    except Exception as e:  # reported by the caller
        result["error"] = "%s: %s" % (type(e).__name__, e)


def check_keepalive(korvenctl):
    halves = {2: {}, 30: {}}
    threads = [threading.Thread(target=keepalive_half, args=(korvenctl, s, r)) for s, r in halves.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    problems = []
    for active_s, r in sorted(halves.items()):
        if "error" in r:
            problems.append("activations every %d s: %s" % (active_s, r["error"]))
            continue
        if r["idle"] < 15:
            problems.append("the push came only %.1f s after the login" % r["idle"])
        print("activations every %d s: push %.1f s after the login, %s" % (
            active_s, r["idle"], "arrived after %.3f s" % r["delay"] if r["delay"] is not None else
            "not within %.1f s (later after %s s)" % (PUSH_WITHIN_S, "%.1f" % r["later"] if r.get("later") else "-")))
    short, long_ = halves[2], halves[30]
    if "error" not in short and (short["delay"] is None or short["delay"] > PUSH_WITHIN_S):
        problems.append("with activations every 2 s the push did not arrive within %.1f s" % PUSH_WITHIN_S)
    if "error" not in long_ and long_["delay"] is not None and long_["delay"] <= PUSH_WITHIN_S:
        problems.append("with activations every 30 s the push arrived though the mapping had expired")
    if problems:
        print("FAIL keepalive: %s" % "; ".join(problems))
        return 1
    print("OK keepalive")
    return 0


def bench(program):
    with natbed.NatBed("port_restricted", delay_ms=10.0) as bed:
        start_server(bed)
        r = bed.run("c", [program, "--server", "ust.test:%d" % PORT], stdout=subprocess.PIPE, text=True,
                    timeout=300)
    sys.stdout.write(r.stdout)
    return r.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvenctl")
    what = ap.add_mutually_exclusive_group(required=True)
    what.add_argument("--kind", choices=[k for k in natbed.KINDS if k != "blocked"])
    what.add_argument("--keepalive", action="store_true")
    what.add_argument("--bench", metavar="PROGRAM")
    args = ap.parse_args()
    if not args.bench and not args.korvenctl:
        ap.error("--korvenctl is needed")
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    try:
        if args.bench:
            return bench(os.path.abspath(args.bench))
        korvenctl = os.path.abspath(args.korvenctl)
        if args.keepalive:
            return check_keepalive(korvenctl)
        return check_kind(korvenctl, args.kind)
    except netbed.Unavailable as e:
        netbed.skip_or_fail(str(e))


if __name__ == "__main__":
    sys.exit(main())
