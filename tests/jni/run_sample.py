#!/usr/bin/env python3
"""Runs the Java sample (java/sample/KorvenSample.java) against the QXSP device simulator, as the
README's "Trying the Java binding" shows: korven.jar and the sample on the class path, libKorven.so
on the library path; it passes when the sample exits 0 having pulled a frame.

    run_sample.py --java JAVA --jar korven.jar --classes DIR --libdir DIR --src SRC_DIR [--preload LIB]

The library's LAN search broadcasts from inside the JVM, so the run happens in a private network
namespace with only loopback; where none can be made the test is skipped (exit 77), except under
CI. The library under test may be built with a sanitizer and the JVM is not: --preload names the
sanitizer runtime (LD_PRELOAD), and leak detection is off for the JVM host.
"""
import argparse
import os
import subprocess
import sys

NETNS_FLAG = "KORVEN_PRIVATE_NETNS"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--java", "--jar", "--classes", "--libdir", "--src"):
        ap.add_argument(name, required=True)
    ap.add_argument("--preload", default="")
    a = ap.parse_args()
    if os.environ.get(NETNS_FLAG) != "1":
        probe = subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("run_sample: no private network namespace here (unshare -rn: %s)" %
                  (probe.stderr.strip() or "exit %d" % probe.returncode))
            return 1 if os.environ.get("CI") else 77
        env = dict(os.environ, **{NETNS_FLAG: "1"})
        return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    sim = subprocess.Popen([sys.executable, "-u", "-m", "sim.qxsp_device", "--port", "0", "--quiet", "--video",
                            "tests/data/live/h264_640x360_25fps.h264", "--rate", "max", "--repeat", "0"],
                           cwd=a.src, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = sim.stdout.readline()
        if not line.startswith("PORT "):
            print("run_sample: the simulator did not start")
            return 1
        conn = ("VendorId=1009,DevIp=127.0.0.1,DevPort=%d,DevUserName=admin,DevUserPwd=admin123,DevChNo=0,"
                "DevStreamNo=0" % int(line.split()[1]))
        env = dict(os.environ)
        if a.preload:
            env["LD_PRELOAD"] = a.preload
        opts = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("detect_leaks=")]
        env["ASAN_OPTIONS"] = ":".join(opts + ["detect_leaks=0"])
        supp = os.path.join(a.src, "tests", "jni", "tsan_jvm.supp")
        env["TSAN_OPTIONS"] = ":".join([o for o in env.get("TSAN_OPTIONS", "").split(":") if o] +
                                       ["suppressions=" + supp])
        r = subprocess.run([a.java, "-Xcheck:jni", "-Djava.library.path=" + a.libdir, "-cp",
                            a.jar + os.pathsep + a.classes, "KorvenSample", conn], env=env, capture_output=True,
                           text=True, timeout=120)
        sys.stdout.write(r.stdout + r.stderr)
        if r.returncode != 0 or "frame: " not in r.stdout or "WARNING" in r.stdout + r.stderr:
            print("run_sample: the sample failed (exit %d)" % r.returncode)
            return 1
        return 0
    finally:
        sim.stdin.close()
        try:
            sim.wait(timeout=5)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


if __name__ == "__main__":
    sys.exit(main())
