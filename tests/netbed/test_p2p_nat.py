"""Peer-to-peer device connect through two NATs: korvenctl live by device id in the client
namespace of a peer-to-peer bed (tests/netbed/p2pbed.py), the UST server simulator
(sim/ust_login.py with its signalling) and the transfer server simulator (sim/transfer_server.py)
in the internet namespace, and in the device namespace a peer-to-peer device (sim/p2p_device.py)
bridged to a QXSP device simulator streaming the live vector.

    test_p2p_nat.py --korvenctl PATH --client KIND --device KIND --expect p2p|relay [--delay MS]
                    [--oob-loss P] [--ids ORDER]

--expect p2p: the connect reaches the device peer-to-peer (the summary names P2P, the device saw
the STCP_ connect). --expect relay: hole punching cannot pass these NATs, so after the one
relay-grade re-request the engine starts the relay, and the connect goes through the transfer
server (the summary names the relay, the transfer server paired the two). Either way the
recording is the vector byte for byte.

--ids dev-first|logic-first: the order in which the device writes the two ids of its STCP_
bodies (sim/p2p_device.py); the engine takes either.

--oob-loss P (with --expect p2p): korvenctl asks for the media out of band (--media-mode 1), the
device sends every frame as out-of-band pieces at the vector's own pace and drops the share P of
the pieces (seeded, so a run repeats). At 0 the recording is the vector byte for byte; above 0
the vector plays twice and the recording must be whole frames of it in their order, each one
byte for byte a frame of the vector (a lost piece costs frames up to the next whole key frame),
and fewer than were sent.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import netbed  # noqa: E402
import p2pbed  # noqa: E402
from simproc import Sim  # noqa: E402

VECTOR = os.path.join(ROOT, "tests", "data", "live", "h264_640x360_25fps.h264")
# The vector's access units as ffprobe listed them (one "size,flags" line each).
PACKETS = os.path.join(ROOT, "tests", "data", "live", "h264_640x360_25fps.packets.csv")
DEV_ID = "DEV-BED"
PORT = 6100
RELAY_START = "NPC_F_NXTP_MC_DTT_StartDevTcpTransConnectFlow Start."


def access_units():
    """The vector cut into its access units by the sizes ffprobe listed."""
    with open(VECTOR, "rb") as f:
        data = f.read()
    units, at = [], 0
    with open(PACKETS) as f:
        for line in f:
            size = line.split(",")[0].strip()
            if size.isdigit():
                units.append(data[at:at + int(size)])
                at += int(size)
    if at != len(data):
        raise RuntimeError("the packet list does not cover the vector")
    return units


def whole_frames_in_order(recorded, units, passes):
    """Cuts the recording into frames of the vector played `passes` times, each matched by its
    SHA-256 against the next vector frame at or after the previous match: the number of frames,
    or a problem text when something is not a whole vector frame in order."""
    sums = [hashlib.sha256(u).digest() for u in units]
    pos, at, frames = 0, 0, 0
    while pos < len(recorded):
        while at < passes * len(units):
            u = units[at % len(units)]
            if hashlib.sha256(recorded[pos:pos + len(u)]).digest() == sums[at % len(units)]:
                break
            at += 1
        else:
            return "the bytes at %d (after %d frames) are not the next whole frame of the vector" % (pos, frames)
        pos += len(units[at % len(units)])
        at += 1
        frames += 1
    return frames


def run(args):
    with p2pbed.P2pBed(args.client, args.device, delay_ms=args.delay) as bed:
        transfer = Sim(bed, "i", ["sim.transfer_server", "--port", "7000", "--host", p2pbed.TRANSFER])
        ust = Sim(bed, "i", ["sim.ust_login", "--port", str(PORT), "--host", p2pbed.SERVER,
                             "--transfer", "%s:7000" % p2pbed.TRANSFER])
        if not ust.wait("PORT", 10) or not transfer.wait("PORT", 10):
            return ["the UST or transfer server simulator did not start"]
        oob = args.oob_loss is not None
        # Out of band nothing paces the pieces but the device: the vector goes at its own pace.
        pace = ["--rate", "real", "--repeat", "2" if oob and args.oob_loss > 0 else "1"] if oob else ["--rate", "max"]
        qxsp = Sim(bed, "d", ["sim.qxsp_device", "--port", "0", "--quiet", "--video", VECTOR] + pace)
        line = qxsp.wait("PORT", 10)
        if not line:
            return ["the QXSP device simulator did not start"]
        dev = Sim(bed, "d", ["sim.p2p_device", "--port", "0", "--bind", "0.0.0.0",
                             "--local-addr", p2pbed.DEVICE, "--server", "%s:%d" % (p2pbed.SERVER, PORT),
                             "--id", DEV_ID, "--target", "127.0.0.1:%s" % line.split()[1], "--ids", args.ids] +
                  (["--oob-loss", str(args.oob_loss), "--oob-seed", "5"] if oob else []))
        if not dev.wait("REGISTERED", 10):
            return ["the device did not register"]
        out = tempfile.NamedTemporaryFile(suffix=".h264", delete=False)
        out.close()
        try:
            conn = ("VendorId=1009,DevId=%s,DevIp=127.0.0.1,DevPort=1,DevUserName=admin,DevUserPwd=admin123,"
                    "DevChNo=0" % DEV_ID)
            extra = ["--media-mode", "1", "--seconds", "10" if args.oob_loss else "6"] if oob else ["--seconds", "4"]
            r = bed.run("c", [args.korvenctl, "live", "--lan-search-addr", "127.0.0.1", "--server",
                              "ust.test:%d" % PORT, "--conn", conn, "--out", out.name, "--quiet", "--verbose",
                              "--timeout", "45000"] + extra,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
            text = r.stdout.decode("utf-8", "replace")
            with open(out.name, "rb") as f:
                recorded = f.read()
        finally:
            os.unlink(out.name)
        problems = []
        if r.returncode != 0:
            problems.append("korvenctl exit %d" % r.returncode)
        detail = ""
        if oob and args.oob_loss > 0:
            units = access_units()
            frames = whole_frames_in_order(recorded, units, 2)
            if isinstance(frames, str):
                problems.append(frames)
            elif frames == 0:
                problems.append("no frame came through")
            elif frames >= 2 * len(units):
                problems.append("every frame came through although pieces were lost")
            else:
                detail = ", %d of %d frames whole and in order" % (frames, 2 * len(units))
        else:
            with open(VECTOR, "rb") as f:
                if recorded != f.read():
                    problems.append("the recording (%d bytes) is not the vector" % len(recorded))
        if oob and not any(l.startswith("OOB_MODE ") and l.endswith(" 1") for l in dev.all()):
            problems.append("the device did not send the media out of band")
        problems += [l for l in ust.all() + dev.all() if l.startswith("CONFORMANCE")]
        setups = [l for l in ust.all() if l.startswith("SETUP %s " % DEV_ID)]
        paired = any(l.startswith("PAIRED") for l in transfer.all())
        if args.expect == "p2p":
            if not re.search(r"^connect: P2P ", text, re.M):
                problems.append("the summary does not name P2P")
            if paired or RELAY_START in text:
                problems.append("the relay was used")
        else:
            if RELAY_START not in text:
                problems.append("the relay was not started")
            if not any(int(l.split()[3]) & 0x10 for l in setups):
                problems.append("no relay-grade re-request before the relay")
            if not re.search(r"^connect: relay ", text, re.M) or not paired:
                problems.append("the connect did not go through the transfer server")
        if problems:
            print(text[-6000:])
            print("\n".join(["server: " + l for l in ust.all()[-20:]] + ["device: " + l for l in dev.all()[-20:]]))
        else:
            summary = re.search(r"^connect: .*$", text, re.M)
            print("OK %s/%s %s%s, ids %s: %s%s" % (args.client, args.device, args.expect,
                                          " out of band, %g loss" % args.oob_loss if oob else "", args.ids,
                                          summary.group(0) if summary else "?", detail))
        return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvenctl", required=True)
    ap.add_argument("--client", required=True, choices=p2pbed.NAT_KINDS)
    ap.add_argument("--device", required=True, choices=p2pbed.NAT_KINDS)
    ap.add_argument("--expect", required=True, choices=["p2p", "relay"])
    ap.add_argument("--delay", type=float, default=2.0, help="one-way delay of each hop, ms")
    ap.add_argument("--oob-loss", type=float, help="media out of band, this share of the pieces lost (0..1)")
    ap.add_argument("--ids", default="dev-first", choices=["dev-first", "logic-first"])
    args = ap.parse_args()
    if args.oob_loss is not None and (args.expect != "p2p" or not 0 <= args.oob_loss < 1):
        ap.error("--oob-loss takes a share from 0 to below 1, with --expect p2p")
    ok, reason = netbed.available()
    if not ok:
        netbed.skip_or_fail(reason)
    args.korvenctl = os.path.abspath(args.korvenctl)
    try:
        problems = run(args)
    except netbed.Unavailable as e:
        netbed.skip_or_fail(str(e))
    if problems:
        print("FAIL %s/%s: %s" % (args.client, args.device, "; ".join(problems)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
