#!/usr/bin/env python3
"""Runs the JVM harness of the Java binding (tests/jni/java/KorvenHarness.java) under
java -Xcheck:jni and judges it: it passes when the harness exits 0, prints "N passed, 0 failed",
nothing of the JVM's output holds "WARNING" (what -Xcheck:jni prints for a misuse of JNI) and the
binding logged no field lookup failure other than those the missing-field test expects.

    run_harness.py --mode main|wrapper|hooks|lan --java JAVA --classes DIR --libdir DIR --src SRC_DIR
                   [--preload LIB]

Every run loads the harness's test build of the library (libKorvenTestTraced.so: the binding,
instrumented so that it knows which native methods ran, plus the test hooks) and, with --called, writes the exported
names of the native methods it called into that file and those the three classes declare (found by
reflection, each checked to be bound) beside it, with the suffix .natives.

main: the library opens the log network service on its fixed port 20139, so the run happens in a
private network namespace (unshare -rn, loopback only) with the QXSP device simulator, the
account server simulator, the alarm server simulator, and the UST login server with two
peer-to-peer devices registered with it (their event lines go to DATA_DIR/ust.txt and
DATA_DIR/<device id>.txt) inside it (the harness sends them
commands through a loopback control port, SimControl); the local device list that the harness's file service serves
names the device simulator's address, and the account (ACCOUNT below) serves the server-mode part.
wrapper: the same simulators and files as main, driven through the com.korven wrapper.
hooks: the test build of the library; two record containers made by sim/vuru.py.
lan: the LAN search entry points in the private LAN of tests/support/lan_netns with the LAN
device simulator (sim/lan_devices.py) on its pool addresses.

The libraries under test are built with sanitizers and the JVM is not: --preload names the
sanitizer runtime, which must be loaded before anything else (LD_PRELOAD). Leak detection is off
for the JVM host, whose own allocations at exit are not the library's leaks; under ThreadSanitizer
the reports from calls the JVM's own libraries make are suppressed (tsan_jvm.supp).
"""
import argparse
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading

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


# The account of the server-mode part: a folder, a device reached through the servers (connect
# mode 2) with PTZ, talk, coordinates, arming and recording set, and a direct device with none of
# them (its connect parameters name no address, so no reachability check changes its state).
ACCOUNT = {"users": {"nodes": {"password": "pw", "all_pop": 1, "nodes": [
    {"id": 10, "parent": 0, "type": 0, "name": "site"},
    {"id": 11, "parent": 0, "type": 1, "name": "gate", "dev_id": "P2PGATE1", "vendor": 1009, "conn_mode": 2,
     "conn_param": "VendorId=1009,DevId=P2PGATE1,DevChNo=0", "ptz": 1, "talk": 1, "longlat": 1, "arming": 1,
     "recording": 1, "longitude": 113950000, "latitude": 22540000},
    {"id": 12, "parent": 0, "type": 1, "name": "hall", "dev_id": "DIRHALL1", "vendor": 1009, "conn_mode": 0,
     "conn_param": "VendorId=1009,DevChNo=0"},
]},
    # Restricted rights: global rights 1 and 2 only; the camera grants right 3 and refuses
    # right 5 (105). Every field of the camera's node has a value of its own.
    "limited": {"password": "pw", "all_pop": 0, "rights": [1, 2], "nodes": [
        {"id": 20, "parent": 0, "type": 0, "name": "annex"},
        {"id": 21, "parent": 20, "type": 1, "name": "lobby", "dev_id": "LIMDEV01", "vendor": 1009, "conn_mode": 2,
         "conn_param": "VendorId=1009,DevId=LIMDEV01,DevChNo=0", "ptz": 2, "talk": 3, "longlat": 4, "arming": 5,
         "recording": 1, "longitude": 113000007, "latitude": 22000008, "prompt": 9, "rights": [3, 105]},
    ]},
    # The alarm entry points (AlarmChecks.java): one device with alarm records on two days, one of
    # them in Chinese, a granter, and nodes for the pushes to change.
    "alarms": {"password": "pw", "all_pop": 1, "nodes": [
        {"id": 30, "parent": 0, "type": 1, "name": "yard", "dev_id": "ALMDEV01", "vendor": 1009, "conn_mode": 2,
         "conn_param": "VendorId=1009,DevId=ALMDEV01,DevChNo=0"},
        {"id": 31, "parent": 0, "type": 1, "name": "shed", "dev_id": "ALMDEV02", "vendor": 1009, "conn_mode": 2,
         "conn_param": "VendorId=1009,DevId=ALMDEV02,DevChNo=0"},
    ]}},
    "records": [
        {"id": "REC0001", "dev_id": "ALMDEV01", "dev_name": "yard", "type": 3, "state": 1,
         "time": [2026, 12, 13, 23, 59, 58], "value": 41, "info": "motion"},
        {"id": "REC0002", "dev_id": "ALMDEV01", "dev_name": "\u9662\u5b50", "type": 4, "state": 2,
         "time": [2026, 12, 14, 9, 5, 3], "value": 42, "info": "\u6709\u4eba\u95ef\u5165"},
        {"id": "REC0003", "dev_id": "ALMDEV02", "dev_name": "shed", "type": 5, "state": 0,
         "time": [2026, 12, 14, 10, 0, 0], "value": 43, "info": "probe"},
    ],
    "granters": {"ALMDEV02": "owner77"},
    "arm": {"ALMDEV01": {"arm_state": 21, "notify_state": 22, "action_state": 23}}}


# The functions whose first requests the account simulator refuses (result 4, "Wrong password"),
# and how many: EntryPointChecks.refusals calls each method once to be refused, then again.
REFUSED = {0x30106: 1, 0x30109: 1, 0x3010A: 1, 0x3010F: 1, 0x30110: 1, 0x30112: 1, 0x30114: 2, 0x30115: 2,
           0x30117: 1, 0x30118: 1, 0x30119: 1, 0x3011A: 1, 0x3011B: 1, 0x30201: 1, 0x30204: 2, 0x30206: 1,
           0x30207: 1, 0x30208: 1, 0x30212: 1, 0x30213: 1, 0x30231: 2, 0x30232: 1, 0x30234: 2, 0x30235: 4,
           0x30304: 1, 0x30305: 1, 0x30401: 1, 0x3A10E: 1}


def account_scripts(refusals):
    """Scripted answers of the account simulator for the entry point checks: the first requests
    of each function of REFUSED get result 4 (then the simulator answers as usual, or with the
    fixed answer below; main mode only), the version query, the lists and the e-mail query get
    fixed answers."""
    def text(s, n, enc="utf-8"):
        return s.encode(enc)[:n - 1].ljust(n, b"\x00")
    ver = bytearray(844)
    ver[68:100] = text("2.5.1", 32)
    struct.pack_into("<i", ver, 100, 1)
    ver[104:232] = text("korven.apk", 128)
    struct.pack_into("<i", ver, 232, 123456)
    ver[236:620] = text("Please update", 384)
    ver[620:844] = text("http://127.0.0.1/korven.apk", 224)
    msgs = bytearray(36) + struct.pack("<i", 2)
    for mid, when, title, enc, content in (("m1", "2026-12-14 10:00:00", "Welcome", "utf-8", "Hello"),
                                           ("m2", "2026-12-14 11:00:00", "\u7cfb\u7edf\u901a\u77e5", "gb2312",
                                            "Body two")):
        msgs += text(mid, 32) + text(when, 20) + text(title, 128, enc) + text(content, 512)
    config = bytearray(296) + struct.pack("<i", 2)
    for name, value in (("PlayTimeout", "15000"), ("Theme", "dark")):
        config += text(name, 64) + text(value, 256)
    vendors = bytearray(296) + struct.pack("<i", 1) + struct.pack("<i", 3001) + text("Acme", 32) + struct.pack("<i", 1009)
    demo = bytearray(56) + struct.pack("<i", 1)
    demo += (text("Demo hall", 64) + text("shared", 64) + text("DEMO0001", 32) + struct.pack("<ii", 1009, 0)
             + text("VendorId=1009,DevIp=127.0.0.1,DevPort=1,DevUserName=a,DevUserPwd=b,DevChNo=0", 256)
             + text("http://127.0.0.1/demo.jpg", 256))
    email = text("nodes", 32) + text("nodes@example.com", 64)
    answers = {0x3010F: ver, 0x30305: msgs, 0x3A10E: config, 0x30401: vendors, 0x30304: demo, 0x30114: email}
    cmds = []
    refused = REFUSED if refusals else {}
    for f, n in sorted(refused.items()):
        c = {"cmd": "reply", "func": f, "result": 4, "times": n}
        if f in answers:
            c["then"] = {"result": 0, "body": answers[f].hex()}
        cmds.append(c)
    cmds += [{"cmd": "reply", "func": f, "result": 0, "body": b.hex()} for f, b in answers.items() if f not in refused]
    return "".join(json.dumps(c) + "\n" for c in cmds).encode()


def start_sim(args, module, extra):
    """A simulator started from the source tree; (process, port) or (process, None)."""
    proc = subprocess.Popen([sys.executable, "-m", module, "--port", "0"] + extra, cwd=args.src,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode().strip()
    if not line.startswith("PORT "):
        print("run_harness: %s did not start: %s" % (module, line))
        return proc, None
    # What it reports later is drained, so a full pipe never stalls it.
    threading.Thread(target=proc.stdout.read, daemon=True).start()
    return proc, int(line.split()[1])


def start_logged_sim(args, module, extra, log_path, wait_for=None):
    """A simulator whose event lines go to log_path (where the checks read what it saw); with
    wait_for, returns once that event line came. (process, port) or (process, None)."""
    proc = subprocess.Popen([sys.executable, "-m", module, "--port", "0"] + extra, cwd=args.src,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode().strip()
    if not line.startswith("PORT "):
        print("run_harness: %s did not start: %s" % (module, line))
        return proc, None
    port = int(line.split()[1])
    came = threading.Event()
    log = open(log_path, "ab", buffering=0)

    def drain():
        with log:
            for event in proc.stdout:
                log.write(event)
                if wait_for is not None and event.decode(errors="replace").strip() == wait_for:
                    came.set()
    threading.Thread(target=drain, daemon=True).start()
    if wait_for is not None and not came.wait(10):
        print("run_harness: %s never reported %s" % (module, wait_for))
        return proc, None
    return proc, port


# The peer-to-peer devices of the port mapping and pre-connection checks (DnpChecks.java): the
# first echoes what its logical connections carry, the second is bridged to the QXSP simulator.
DNP_DEV = "DNPDEV01"
PC_DEV = "PCDEV001"


def start_p2p_bed(args, tmp, qxsp_port, sims):
    """The UST login server and the two devices registered with it; the UST port, or None."""
    ust, ust_port = start_logged_sim(args, "sim.ust_login", ["--dev", "DNPSTAT1=1", "--dev", "DNPSTAT3=3"],
                                     os.path.join(tmp, "ust.txt"))
    sims.append(ust)
    if ust_port is None:
        return None
    server = "127.0.0.1:%d" % ust_port
    for dev_id, extra in ((DNP_DEV, []), (PC_DEV, ["--target", "127.0.0.1:%d" % qxsp_port])):
        dev, dev_port = start_logged_sim(args, "sim.p2p_device",
                                         ["--server", server, "--id", dev_id, "--fault", "not-local"] + extra,
                                         os.path.join(tmp, dev_id + ".txt"), wait_for="REGISTERED")
        sims.append(dev)
        if dev_port is None:
            return None
    return ust_port


class SimControl:
    """A loopback port through which the harness drives the simulators while it runs: each line
    "<name> <json command>" goes to that simulator's standard input, and is answered "OK" once
    written (or "NO" for a name not known)."""

    def __init__(self, sims):
        self.sims = sims
        self.lock = threading.Lock()
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn, conn.makefile("rwb") as f:
            for line in f:
                name, _, cmd = line.decode().strip().partition(" ")
                sim = self.sims.get(name)
                with self.lock:
                    if sim is not None:
                        sim.stdin.write(cmd.encode() + b"\n")
                        sim.stdin.flush()
                f.write(b"OK\n" if sim is not None else b"NO\n")
                f.flush()

    def close(self):
        self.server.close()


def java_command(args, extra):
    called = ["-Dkorven.called=" + args.called] if args.called else []
    return [args.java, "-Xcheck:jni", "-Xss4m", "-Djava.library.path=" + args.libdir] + called + [
        "-cp", args.classes, "KorvenHarness", args.mode] + extra


# Fields that the missing-field test of the hooks run leaves out of its partial frame class on
# purpose: their lookup failures are expected there and nowhere else.
EXPECTED_MISSING = {"hooks": {"nParam1", "nParam2", "iVideoWidth"}}
LOOKUP_FAILURE = re.compile(r"field (\S+) (\S+) (not found\.|not in the field table\.)")


def run_java(args, extra, env):
    env = dict(env)
    if args.called:
        os.makedirs(os.path.dirname(args.called), exist_ok=True)
        for stale in (args.called, os.path.splitext(args.called)[0] + ".natives"):
            if os.path.exists(stale):
                os.remove(stale)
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
    expected = EXPECTED_MISSING.get(args.mode, set())
    lookups = [l for l in out.splitlines()
               if LOOKUP_FAILURE.search(l) and LOOKUP_FAILURE.search(l).group(1) not in expected]
    ok = (proc.returncode == 0 and not warnings and not lookups and summary is not None
          and summary.group(2) == "0")
    if warnings:
        print("run_harness: %d JNI warning line(s)" % len(warnings))
    for l in lookups:
        print("run_harness: unexpected field lookup failure: " + l)
    if proc.returncode != 0:
        print("run_harness: java exited with %d" % proc.returncode)
    return 0 if ok else 1


def main_mode(args):
    if os.environ.get(NETNS_FLAG) != "1":
        # Where no namespace can be made (a chroot, a container) the run is skipped with the
        # reason (exit 77), except under CI, where it must run.
        probe = subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("run_harness: no private network namespace here (unshare -rn: %s)" %
                  (probe.stderr.strip() or "exit %d" % probe.returncode))
            return 1 if os.environ.get("CI") else 77
        env = dict(os.environ, **{NETNS_FLAG: "1"})
        return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="korven_jni_") as tmp:
        users = os.path.join(tmp, "users.json")
        with open(users, "w") as f:
            json.dump(ACCOUNT, f)
        sims = []
        try:
            sim, port = start_sim(args, "sim.qxsp_device", ["--quiet", "--video",
                                                            "tests/data/live/h264_640x360_25fps.h264",
                                                            "--rate", "max"])
            sims.append(sim)
            if port is None:
                return 1
            # Every request the account simulator receives goes to DATA_DIR/requests.txt, where
            # the checks find the values the binding read from the Java objects.
            account, account_port = start_sim(args, "sim.account_server",
                                              ["--users", users, "--requests", os.path.join(tmp, "requests.txt")])
            sims.append(account)
            if account_port is None:
                return 1
            account.stdin.write(account_scripts(args.mode == "main"))
            account.stdin.flush()
            # The alarm server answers its address query on the port of its alarm connection.
            alarm, alarm_port = start_sim(args, "sim.alarm_server", ["--udp-port", "-1", "--quiet"])
            sims.append(alarm)
            if alarm_port is None:
                return 1
            # The port mapping and pre-connection checks run in main mode only.
            ust_port = 0
            if args.mode == "main":
                ust_port = start_p2p_bed(args, tmp, port, sims)
                if ust_port is None:
                    return 1
            control = SimControl({"account": account, "alarm": alarm})
            write_local_lists(tmp, port, args.src)
            try:
                return run_java(args, [tmp, str(port), args.src, str(account_port), str(control.port),
                                       str(alarm_port), str(ust_port)], os.environ)
            finally:
                control.close()
        finally:
            for sim in sims:
                sim.kill()
                sim.wait()


def lan_mode(args):
    """The LAN search entry points inside the private LAN of tests/support/lan_netns, against
    three simulated devices on two pool addresses."""
    if os.environ.get("KORVEN_LAN_NETNS") != "1":
        lan = os.path.join(args.src, "tests", "support", "lan_netns")
        return subprocess.run([lan, "--pool", "2", "--", sys.executable] + sys.argv).returncode
    sim, port = start_sim(args, "sim.lan_devices", ["--devices", "3", "--pool", "2", "--pool-base", "10.77.1.1",
                                                    "--quiet"])
    try:
        if port is None:
            return 1
        return run_java(args, [args.src], os.environ)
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
    ap.add_argument("--mode", choices=["main", "wrapper", "hooks", "lan"], required=True)
    ap.add_argument("--java", required=True)
    ap.add_argument("--classes", required=True)
    ap.add_argument("--libdir", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--preload", default="")
    ap.add_argument("--called", default="", help="file that gets the native methods the run called")
    args = ap.parse_args()
    return {"main": main_mode, "wrapper": main_mode, "hooks": hooks_mode, "lan": lan_mode}[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
