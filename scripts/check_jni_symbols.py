#!/usr/bin/env python3
"""Checks that a JNI shared object exports exactly its JNI entry points, or that the JVM harness
called every native method.

    check_jni_symbols.py LIB HEADER_DIR
    check_jni_symbols.py --called CALLED_DIR HEADER_DIR

The expected set is JNI_OnLoad, JNI_OnUnload and every function that the javac -h headers in
HEADER_DIR declare (com_stream_*.h): each native method must be there, and nothing else may be
exported. Prints what is missing and what is extra; exits 1 when the two sets differ.

With --called: CALLED_DIR holds one file per harness run listing the exported names of the native
methods that run called; every native method of Korven, NewAllStreamParser and FileDownloadParser
that the headers declare must be in one of them. Prints the uncalled ones; exits 1 when any is.
"""
import glob
import os
import re
import subprocess
import sys


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def declared(header_dir):
    names = {"JNI_OnLoad", "JNI_OnUnload"}
    pattern = re.compile(r"JNIEXPORT\s+\w+\s+JNICALL\s+(Java_\w+)")
    headers = sorted(glob.glob(os.path.join(header_dir, "com_stream_*.h")))
    for h in headers:
        with open(h, encoding="utf-8") as f:
            names.update(pattern.findall(f.read()))
    return names, headers


def check_called(called_dir, header_dir):
    want, headers = declared(header_dir)
    want = {n for n in want if n.startswith("Java_com_stream_") and "KorvenTestHooks" not in n}
    runs = sorted(glob.glob(os.path.join(called_dir, "*.txt")))
    if not headers or not runs:
        print("no headers in %s or no runs in %s" % (header_dir, called_dir))
        return 1
    called = set()
    for run in runs:
        with open(run, encoding="utf-8") as f:
            called.update(line.strip() for line in f if line.strip())
    missing = sorted(want - called)
    for name in missing:
        print("never called: " + name)
    print("%d native methods, %d called in %d runs, %d never called" % (len(want), len(want & called), len(runs),
                                                                         len(missing)))
    return 1 if missing else 0


def main(argv):
    if len(argv) == 3 and argv[0] == "--called":
        return check_called(argv[1], argv[2])
    if len(argv) != 2:
        print(__doc__.strip())
        return 2
    lib, header_dir = argv
    want, headers = declared(header_dir)
    if not headers:
        print("no com_stream_*.h in " + header_dir)
        return 1
    have = exported(lib)
    missing = sorted(want - have)
    extra = sorted(have - want)
    for name in missing:
        print("missing: " + name)
    for name in extra:
        print("extra: " + name)
    print("%d expected, %d exported, %d missing, %d extra" % (len(want), len(have), len(missing), len(extra)))
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
