#!/usr/bin/env python3
"""Runs every benchmark program of a build, past any that fails, and checks its figures.

    scripts/run_benchmarks.py BUILD_DIR [--quick] [--timeout S] [--figures FILE] [filter]

Each program bench/bench_* of BUILD_DIR whose name holds the filter runs in turn (with
KORVEN_BENCH_QUICK=1 when --quick), its output passed through as it comes. A program fails when
it exits non-zero, runs past the time-out, or leaves out a figure that the figures file
(bench/figures.txt: "<program> <figure> [netns]" per line) expects of it; a program that the file
does not name must print at least one BENCH line. Figures marked netns need a private network
namespace of their own (the benchmark makes one with `unshare -rn`): where the machine allows
none, their absence is reported as skipped, not as a failure. The last line sums up the run;
the exit status is 1 when any program failed.
"""
import argparse
import os
import re
import selectors
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_LINE = re.compile(r"^BENCH (\S+) \S+ \S+")
# Programs that run a JVM in their process: the JVM keeps memory to its end, so a sanitizer build
# does not look for leaks there (as the JVM harness of the tests does).
JVM_PROGRAMS = {"bench_jni"}


def env_for(name, env):
    if name not in JVM_PROGRAMS:
        return env
    opts = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("detect_leaks=")]
    return dict(env, ASAN_OPTIONS=":".join(opts + ["detect_leaks=0"]))


def read_figures(path):
    wanted = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            wanted.setdefault(line[0], []).append((line[1], "netns" in line[2:]))
    return wanted


def namespaces_available():
    return subprocess.run(["unshare", "-rn", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run_one(path, env, timeout):
    """Runs one program; returns (exit status or None on time-out, figures printed, seconds)."""
    start = time.monotonic()
    figures = set()
    proc = subprocess.Popen([path], stdout=subprocess.PIPE, env=env, cwd=ROOT, text=True, errors="replace",
                            start_new_session=True)
    deadline = start + timeout if timeout else None
    timed_out = False
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    while True:
        wait = None if deadline is None else max(0.0, deadline - time.monotonic())
        if deadline is not None and wait == 0.0:
            timed_out = True
            break
        if not sel.select(wait):
            continue
        line = proc.stdout.readline()
        if not line:
            break
        sys.stdout.write(line)
        sys.stdout.flush()
        m = BENCH_LINE.match(line)
        if m:
            figures.add(m.group(1))
    if timed_out:
        os.killpg(proc.pid, 9)
    proc.wait()
    sel.close()
    return (None if timed_out else proc.returncode), figures, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("filter", nargs="?", default="")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--timeout", type=float, default=0)
    ap.add_argument("--figures", default=os.path.join(ROOT, "bench", "figures.txt"))
    args = ap.parse_args()

    bench_dir = os.path.join(args.build, "bench")
    programs = sorted(p for p in os.listdir(bench_dir) if p.startswith("bench_") and args.filter in p and
                      os.access(os.path.join(bench_dir, p), os.X_OK) and
                      os.path.isfile(os.path.join(bench_dir, p)))
    wanted = read_figures(args.figures)
    env = dict(os.environ, KORVEN_SOURCE_DIR=ROOT)
    if args.quick:
        env["KORVEN_BENCH_QUICK"] = "1"
    have_ns = namespaces_available()
    failed, skipped = [], []
    for name in programs:
        print("== %s%s" % (name, " (quick)" if args.quick else ""), flush=True)
        status, figures, took = run_one(os.path.join(bench_dir, name), env_for(name, env), args.timeout)
        missing = [f for f, ns in wanted.get(name, []) if f not in figures and not (ns and not have_ns)]
        left_out = [f for f, ns in wanted.get(name, []) if f not in figures and ns and not have_ns]
        if left_out:
            skipped.append("%s (%s: no network namespace here)" % (name, " ".join(left_out)))
        if status is None:
            failed.append("%s (time-out after %.0f s)" % (name, args.timeout))
        elif status != 0:
            failed.append("%s (exit %d)" % (name, status))
        elif missing:
            failed.append("%s (no %s)" % (name, " ".join(missing)))
        elif name not in wanted and not figures:
            failed.append("%s (no BENCH line)" % name)
        print("== %s: %s, %.1f s" % (name, "exit %s" % status if status is not None else "time-out", took),
              flush=True)
    for s in skipped:
        print("benchmarks: skipped %s" % s)
    if failed:
        print("benchmarks: %d run, %d failed: %s" % (len(programs), len(failed), "; ".join(failed)))
        return 1
    if not programs:
        print("benchmarks: no program matched")
        return 1
    print("benchmarks: %d run, all printed their figures" % len(programs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
