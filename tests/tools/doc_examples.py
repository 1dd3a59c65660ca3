"""Runs, as written, every example of README.md and docs/*.md that starts a simulator in the
background ("python3 -m sim.NAME ... &") from a shell script: the block is run by sh in a scratch
folder that sees the repository's sim/ and tests/, with build/release/korvenctl standing for the
korvenctl of this build. The examples use fixed ports, so the script runs in a private network
namespace with only loopback; where none can be made it exits 77 (skipped), or 1 under CI.

Usage: doc_examples.py --src DIR --korvenctl PATH
Exit 0 when every block ends with 0."""
import argparse
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile

SKIP = 77
BACKGROUND_SIM = re.compile(r"^python3 (-u )?-m sim\.\w+ .*&\s*$", re.M)


def blocks(path):
    """The fenced code blocks of a Markdown file."""
    text = open(path, encoding="utf-8").read()
    return re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S)


def namespace_prefix():
    flag = "-n" if os.geteuid() == 0 else "-rn"
    probe = subprocess.run(["unshare", flag, "ip", "link", "set", "lo", "up"], capture_output=True)
    if probe.returncode != 0:
        return None, probe.stderr.decode(errors="replace").strip() or "unshare %s failed" % flag
    return ["unshare", flag, "sh", "-c", 'ip link set lo up && exec "$@"', "doc_examples"], ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--src", required=True)
    ap.add_argument("--korvenctl", required=True)
    a = ap.parse_args()
    files = [os.path.join(a.src, "README.md")] + sorted(glob.glob(os.path.join(a.src, "docs", "*.md")))
    found = [(f, b) for f in files for b in blocks(f) if BACKGROUND_SIM.search(b)]
    if not found:
        print("doc_examples: no example starts a simulator in the background")
        return 1
    prefix, why = namespace_prefix()
    if prefix is None:
        print("doc_examples: no private network namespace here (%s)" % why)
        return 1 if os.environ.get("CI") else SKIP
    failed = 0
    for path, block in found:
        name = os.path.relpath(path, a.src)
        script = block.replace("build/release/korvenctl", a.korvenctl)
        with tempfile.TemporaryDirectory(prefix="doc_examples_") as tmp:
            for d in ("sim", "tests"):
                os.symlink(os.path.join(a.src, d), os.path.join(tmp, d))
            # stdin /dev/null, as in any script run from ctest, CI or cron; a session of its own,
            # so that whatever the example left running (a simulator, when a step failed before
            # its kill) is stopped with it.
            p = subprocess.Popen(prefix + ["sh", "-e", "-c", script], cwd=tmp, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                p.wait(timeout=120)  # the examples print a few lines only: the pipes never fill
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            out, err = p.communicate()
            r = subprocess.CompletedProcess(p.args, p.returncode, out, err)
        status = "ok" if r.returncode == 0 else "FAILED (exit %d)" % r.returncode
        sim = re.search(r"sim\.\w+", BACKGROUND_SIM.search(block).group(0)).group(0)
        print("%s: the example that starts %s: %s" % (name, sim, status))
        if r.returncode != 0:
            failed += 1
            sys.stdout.write(r.stdout + r.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
