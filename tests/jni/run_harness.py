#!/usr/bin/env python3
"""Runs the JVM harness of the Java binding (tests/jni/java/KorvenHarness.java) under
java -Xcheck:jni and judges it: it passes when the harness exits 0, prints "N passed, 0 failed"
and nothing of the JVM's output holds "WARNING" (what -Xcheck:jni prints for a misuse of JNI).

    run_harness.py --mode main|hooks --java JAVA --classes DIR --libdir DIR --src SRC_DIR
                   [--preload LIB]

main: the library opens the log network service on its fixed port 20139, so the run happens in a
private network namespace (unshare -rn, loopback only) with the QXSP device simulator inside it;
the local device list that the harness's file service serves names the simulator's address.
hooks: the test build of the library; two record containers made by sim/vuru.py.

The libraries under test are built with sanitizers and the JVM is not: --preload names the
sanitizer runtime, which must be loaded before anything else (LD_PRELOAD). Leak detection is off
for the JVM host, whose own allocations at exit are not the library's leaks; under ThreadSanitizer
the reports from calls the JVM's own libraries make are suppressed (tsan_jvm.supp).
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

NETNS_FLAG = "KORVEN_JNI_NETNS"


def write_local_lists(directory, sim_port, src):
    """The local device and node lists with one QXSP device at the simulator's address."""
    sys.path.insert(0, src)
    from sim import local_files as lf
    conn = ("VendorId=1009,DevIp=127.0.0.1,DevPort=%d,DevUserName=admin,DevUserPwd=admin123,DevChNo=0,"
            "DevStreamNo=0" % sim_port)
    dev = lf.dev_record(lf.DEV_360, "jnicam1", 1, 1009, conn, 0)
    node = lf.node_record(lf.NODE_180, 7, 0, 1, "JNI camera", "jnicam1")
    with open(os.path.join(directory, "npc_mpi_mon_v4_local_dev_list.dat"), "wb") as f:
        f.write(lf.current_file(lf.LIST_VERSION, 1, dev))
    with open(os.path.join(directory, "npc_mpi_mon_v4_local_node_list.dat"), "wb") as f:
        f.write(lf.current_file(lf.LIST_VERSION, 1, node))


def java_command(args, extra):
    return [args.java, "-Xcheck:jni", "-Xss4m", "-Djava.library.path=" + args.libdir, "-cp", args.classes,
            "KorvenHarness", args.mode] + extra


def run_java(args, extra, env):
    env = dict(env)
    if args.preload:
        env["LD_PRELOAD"] = args.preload
    asan = env.get("ASAN_OPTIONS", "")
    opts = [o for o in asan.split(":") if o and not o.startswith("detect_leaks=")]
    env["ASAN_OPTIONS"] = ":".join(opts + ["detect_leaks=0"])
    supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan_jvm.supp")
    env["TSAN_OPTIONS"] = ":".join([o for o in env.get("TSAN_OPTIONS", "").split(":") if o] + ["suppressions=" + supp])
    proc = subprocess.run(java_command(args, extra), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=280)
    out = proc.stdout.decode("utf-8", "replace")
    sys.stdout.write(out)
    warnings = [l for l in out.splitlines() if "WARNING" in l]
    summary = re.search(r"^(\d+) passed, (\d+) failed$", out, re.M)
    ok = proc.returncode == 0 and not warnings and summary is not None and summary.group(2) == "0"
    if warnings:
        print("run_harness: %d JNI warning line(s)" % len(warnings))
    if proc.returncode != 0:
        print("run_harness: java exited with %d" % proc.returncode)
    return 0 if ok else 1


def main_mode(args):
    if os.environ.get(NETNS_FLAG) != "1":
        env = dict(os.environ, **{NETNS_FLAG: "1"})
        return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="korven_jni_") as tmp:
        sim = subprocess.Popen(
            [sys.executable, "-m", "sim.qxsp_device", "--port", "0", "--quiet", "--video",
             "tests/data/live/h264_640x360_25fps.h264", "--rate", "max"],
            cwd=args.src, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            line = sim.stdout.readline().decode().strip()
            if not line.startswith("PORT "):
                print("run_harness: the simulator did not start: " + line)
                return 1
            port = int(line.split()[1])
            write_local_lists(tmp, port, args.src)
            return run_java(args, [tmp, str(port), args.src], os.environ)
        finally:
            sim.kill()
            sim.wait()


def hooks_mode(args):
    with tempfile.TemporaryDirectory(prefix="korven_jni_") as tmp:
        video = os.path.join(tmp, "video.vuru")
        audio = os.path.join(tmp, "audio.vuru")
        subprocess.run([sys.executable, "-m", "sim.vuru", "make", video, "--video",
                        "tests/data/live/h264_640x360_25fps.h264", "--video-codec", "4"],
                       cwd=args.src, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([sys.executable, "-m", "sim.vuru", "make", audio, "--audio", "tests/data/live/tone_8k.alaw"],
                       cwd=args.src, check=True, stdout=subprocess.DEVNULL)
        return run_java(args, [args.src, video, audio], os.environ)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", choices=["main", "hooks"], required=True)
    ap.add_argument("--java", required=True)
    ap.add_argument("--classes", required=True)
    ap.add_argument("--libdir", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--preload", default="")
    args = ap.parse_args()
    return main_mode(args) if args.mode == "main" else hooks_mode(args)


if __name__ == "__main__":
    sys.exit(main())
