"""Bed test: reliable UDP transfers between two namespaces through the impaired hop (2 ms one
way, the given loss, 1 % reordering and 1 % duplication), C++ peers at both ends:

1. 4 MiB each way at once; both sides close once they have everything.
2. 4 MiB from a to b, a closing right after its last send; b reads until the close arrives.

Every received file must be byte-identical to what was sent (SHA-256).

    python3 test_transfer.py --peer PATH/rudp_peer --loss PCT [--size BYTES]
Exit 0 on success, 1 on failure, 77 when namespaces cannot be made (1 under CI).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netbed  # noqa: E402

PORT = 7100


def run_pair(bed, peer, tmp, a_args, b_args, timeout):
    b = bed.popen("b", [peer, "serve", "--port", str(PORT), "--timeout", str(timeout)] + b_args,
                  stdout=subprocess.PIPE, text=True)
    if not b.stdout.readline().startswith("PORT"):
        raise AssertionError("the serving peer did not start")
    a = bed.popen("a", [peer, "connect", "--to", "b:%d" % PORT, "--timeout", str(timeout)] + a_args,
                  stdout=subprocess.PIPE, text=True)
    return netbed.finish((("a", a), ("b", b)), timeout + 10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer", required=True)
    ap.add_argument("--loss", type=float, required=True)
    ap.add_argument("--size", type=int, default=4 << 20)
    ap.add_argument("--timeout", type=int, default=120)
    a = ap.parse_args()
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    failures = []
    with tempfile.TemporaryDirectory(prefix="krvbed") as tmp:
        files, got = netbed.transfer_files(tmp, ("a", "b"), a.size, int(a.loss * 10) + 1)
        with netbed.Bed(delay_ms=2, jitter_ms=0.5, loss=a.loss, reorder=1, dup=1, seed=int(a.loss * 10) + 3) as bed:
            t0 = time.monotonic()
            outs = run_pair(bed, a.peer, tmp,
                            ["--send", files["a"], "--recv-out", got["a"], "--expect", str(a.size)],
                            ["--send", files["b"], "--recv-out", got["b"], "--expect", str(a.size)], a.timeout)
            t1 = time.monotonic()
            print("both ways: %.1f s, a: %s | b: %s" % (t1 - t0, outs["a"], outs["b"]), flush=True)
            for side, other in (("a", "b"), ("b", "a")):
                if outs[side][0] != 0:
                    failures.append("both ways: peer %s exited %s" % (side, outs[side][0]))
                if netbed.sha256_file(got[side]) != netbed.sha256_file(files[other]):
                    failures.append("both ways: %s received a different stream (%d bytes)"
                                    % (side, os.path.getsize(got[side])))
            for f in got.values():
                os.unlink(f)
            outs = run_pair(bed, a.peer, tmp, ["--send", files["a"], "--close-after-send"],
                            ["--recv-out", got["b"], "--expect", str(a.size)], a.timeout)
            t2 = time.monotonic()
            print("close after send: %.1f s, a: %s | b: %s" % (t2 - t1, outs["a"], outs["b"]), flush=True)
            if outs["a"][0] != 0 or outs["b"][0] != 0:
                failures.append("close after send: exits %s %s" % (outs["a"][0], outs["b"][0]))
            if netbed.sha256_file(got["b"]) != netbed.sha256_file(files["a"]):
                failures.append("close after send: b received a different stream (%d bytes)"
                                % os.path.getsize(got["b"]))
            print("hop: %s" % bed.hop_stats(), flush=True)
    for f in failures:
        print("FAIL: " + f, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
