#!/usr/bin/env python3
"""Checks that a JNI shared object exports exactly its JNI entry points, or that the JVM harness
called every native method.

    check_jni_symbols.py LIB HEADER_DIR
    check_jni_symbols.py --called CALLED_DIR

The expected set is JNI_OnLoad, JNI_OnUnload and every function that the javac -h headers in
HEADER_DIR declare (com_stream_*.h): each native method must be there, and nothing else may be
exported. Prints what is missing and what is extra; exits 1 when the two sets differ.

With --called: CALLED_DIR holds two files per harness run: <run>.natives, the exported names of
the native methods of Korven, NewAllStreamParser and FileDownloadParser as the run found them by
reflection on the loaded classes (each checked there to be bound), and <run>.txt, the names of the
native methods that the run called. Every reflected name must be in one of the called lists.
Prints the uncalled ones; exits 1 when any is, or when no run left its lists.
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


def read_names(paths):
    names = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            names.update(line.strip() for line in f if line.strip())
    return names


def check_called(called_dir):
    reflected = sorted(glob.glob(os.path.join(called_dir, "*.natives")))
    runs = sorted(glob.glob(os.path.join(called_dir, "*.txt")))
    if not reflected or not runs:
        print("no reflected natives or no runs in %s" % called_dir)
        return 1
    want = read_names(reflected)
    called = read_names(runs)
    missing = sorted(want - called)
    for name in missing:
        print("never called: " + name)
    print("%d native methods, %d called in %d runs, %d never called" % (len(want), len(want & called), len(runs),
                                                                         len(missing)))
    return 1 if missing else 0


def main(argv):
    if len(argv) == 2 and argv[0] == "--called":
        return check_called(argv[1])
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
