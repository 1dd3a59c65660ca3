#!/usr/bin/env python3
"""The README's examples of the idiomatic layers, extracted and run so that they cannot rot.

    readme_examples.py extract README.md OUT_DIR
        writes each fenced block whose first line is "// NAME.java: ..." or "// NAME.cpp: ..."
        to OUT_DIR/NAME.java or OUT_DIR/NAME.cpp (unchanged files are not rewritten)
    readme_examples.py run --which java|cpp --src SRC_DIR [--java JAVA --cp CLASSPATH
        --libdir DIR --preload LIB] [--exe PROGRAM]
        runs the example against the QXSP device simulator; it passes when the example exits 0
        and its output file holds the vector's first frames

The library's LAN search broadcasts as soon as a client exists, so a run happens in a private
network namespace with only loopback; where none can be made the test is skipped (exit 77),
except under CI. The JVM is not built with the sanitizer of the library: --preload names its
runtime (LD_PRELOAD), and leak detection is off for the JVM host.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

NETNS_FLAG = "KORVEN_README_NETNS"
BLOCK = re.compile(r"^```(?:java|cpp)\n(// (\w+\.(?:java|cpp)):[^\n]*\n.*?)^```$", re.M | re.S)


def extract(readme, out_dir):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    os.makedirs(out_dir, exist_ok=True)
    found = BLOCK.findall(text)
    if not found:
        print("readme_examples: no example in " + readme)
        return 1
    for body, name in found:
        path = os.path.join(out_dir, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != body:
            with open(path, "w", encoding="utf-8") as f:
                f.write(body)
    return 0


def run(a):
    if os.environ.get(NETNS_FLAG) != "1":
        probe = subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("readme_examples: no private network namespace here (unshare -rn: %s)" %
                  (probe.stderr.strip() or "exit %d" % probe.returncode))
            return 1 if os.environ.get("CI") else 77
        env = dict(os.environ, **{NETNS_FLAG: "1"})
        return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    vector = os.path.join(a.src, "tests", "data", "live", "h264_640x360_25fps.h264")
    sim = subprocess.Popen([sys.executable, "-u", "-m", "sim.qxsp_device", "--port", "0", "--quiet", "--video",
                            vector, "--rate", "max"],
                           cwd=a.src, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = sim.stdout.readline()
        if not line.startswith("PORT "):
            print("readme_examples: the simulator did not start")
            return 1
        port = line.split()[1]
        with tempfile.TemporaryDirectory(prefix="korven_readme_") as tmp:
            out = os.path.join(tmp, "out.h264")
            env = dict(os.environ)
            if a.which == "java":
                if a.preload:
                    env["LD_PRELOAD"] = a.preload
                opts = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("detect_leaks=")]
                env["ASAN_OPTIONS"] = ":".join(opts + ["detect_leaks=0"])
                supp = os.path.join(a.src, "tests", "jni", "tsan_jvm.supp")
                env["TSAN_OPTIONS"] = ":".join([o for o in env.get("TSAN_OPTIONS", "").split(":") if o] +
                                               ["suppressions=" + supp])
                cmd = [a.java, "-Xcheck:jni", "-Djava.library.path=" + a.libdir, "-cp", a.cp, "KorvenExample",
                       tmp, "127.0.0.1", port, "admin", "admin123", out]
            else:
                cmd = [a.exe, "127.0.0.1", port, "admin", "admin123", out]
            r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
            sys.stdout.write(r.stdout + r.stderr)
            if r.returncode != 0 or "WARNING" in r.stdout + r.stderr:
                print("readme_examples: the %s example failed (exit %d)" % (a.which, r.returncode))
                return 1
            with open(out, "rb") as f:
                got = f.read()
            with open(vector, "rb") as f:
                want = f.read()
            n = min(len(got), len(want))
            if n == 0 or got[:n] != want[:n]:
                print("readme_examples: the %s example's output (%d bytes) is not the vector's first frames"
                      % (a.which, len(got)))
                return 1
            return 0
    finally:
        sim.stdin.close()
        try:
            sim.wait(timeout=5)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "extract":
        return extract(sys.argv[2], sys.argv[3])
    ap = argparse.ArgumentParser()
    ap.add_argument("cmd", choices=["run"])
    ap.add_argument("--which", choices=["java", "cpp"], required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--java", default="")
    ap.add_argument("--cp", default="")
    ap.add_argument("--libdir", default="")
    ap.add_argument("--preload", default="")
    ap.add_argument("--exe", default="")
    return run(ap.parse_args())


if __name__ == "__main__":
    sys.exit(main())
