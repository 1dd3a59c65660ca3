"""QXSP device simulator: talk.

Installed into sim.qxsp_device.Device by install(); the handlers sit in Device.handlers by message
number like the session's. A client talks over a connection of its own, on which it sends a start
request first and then its media. Written from the wire format alone (offsets count from the start
of the packet, the 20-byte head included; integers little-endian):

    0x0401 P4_TALK_START     request (44): login id 20, talk channel 24; answer (44): the device's
                             audio format from 28: codec, bit rate, sample rate, channels (i32 each)
    0x0403 P4_TALK_START_EX  request (140): login id 20, talk channel 24, audio codec 28, audio bit
                             rate 32, sample rate 36, channels 40, video codec 44, width 48, height
                             52, video bit rate 56, last field 60; answer (108): the 44-byte talk
                             format at 64: 64 talk channel, audio codec 68, bit rate 72, sample
                             rate 76, channels 80, 84 0, video codec 88, width 92, height 96, video
                             bit rate 100, frame rate 104
    0x0405 P4_TALK_V2_START  request (116 + n): login id 20, talk channel 24, talk mode 28, n 32,
                             the n bytes of extra data from 116; answered with the head alone
    0x0404 P4_TALK_CTRL_EX   request (36): login id 20, channel 24, media type 28, control type 32;
                             answered with the head alone
    0x0E02 PE_AUDIO_FRAME    to the device: u32 at 20 (bits 0-3 codec, 4-19 sample rate, 20-31 bits
                             per sample), u16 bit rate 24, u16 channels (bits 0-1) 26, timestamp 28,
                             the data from 32
    0x0E01 PE_VIDEO_FRAME    to the device: u32 at 20 (bits 0-3 codec, 4-7 frame type, 8-19 width,
                             20-31 height), u32 at 24 (bits 0-6 frame rate, 7-21 bit rate),
                             timestamp 28, the data from 32

A start with another login id than the device's is answered with result 6.

Options (Device keyword arguments, --long-names on the command line, {"cmd": "config"} at run
time): talk_codec (the device codec the start answers name: 1, 2, 3, 4 or 6), talk_rate (their
sample rate), talk_result (the result of every start answer), talk_fault ("": answer; "silent":
no answer to a start; "short": a start answer one byte too short for its format), ctrl_talk_result,
talk_latency_file (for benchmarks: each audio payload starts with its send time, CLOCK_MONOTONIC
nanoseconds as u64; the receipt time minus that is appended to this file, one number per line).
Events: TALK_START <id> plain|ex|v2 <ch> <result> | TALK_CTRL <id> <ch> <media> <ctrl> |
TALK_AUDIO <id> <codec> <rate> <bits> <kbps> <chs> <ts> <n> <recv_ns> <hex data> | TALK_VIDEO <id>
<codec> <frame type> <w> <h> <fps> <kbps> <ts> <n> <recv_ns>. recv_ns is the CLOCK_MONOTONIC time
of receipt in nanoseconds.
"""
import struct
import time

TALK_START = 0x0401
TALK_START_EX = 0x0403
TALK_CTRL_EX = 0x0404
TALK_V2_START = 0x0405
PE_VIDEO = 0x0E01
PE_AUDIO = 0x0E02

DEFAULTS = {
    "talk_codec": 2,
    "talk_rate": 8000,
    "talk_result": 0,
    "talk_fault": "",
    "ctrl_talk_result": 0,
    "talk_latency_file": "",
}


def install(dev):
    h = dev.handlers
    for num, fn in ((TALK_START, on_start), (TALK_START_EX, on_start), (TALK_V2_START, on_start),
                    (TALK_CTRL_EX, on_ctrl), (PE_AUDIO, on_audio), (PE_VIDEO, on_video)):
        h[num] = (lambda f: lambda conn, head, pkt: f(dev, conn, head, pkt))(fn)


def u32(pkt, off):
    return struct.unpack_from("<I", pkt, off)[0] if len(pkt) >= off + 4 else 0


def i32(pkt, off):
    return struct.unpack_from("<i", pkt, off)[0] if len(pkt) >= off + 4 else 0


def send(dev, conn, num, body=b"", result=0, trans=0):
    from sim.qxsp_device import encode
    dev.send_packet(conn, encode(num, body, result=result, trans=trans))


def on_start(dev, conn, head, pkt):
    num = head[0]
    kind = {TALK_START: "plain", TALK_START_EX: "ex", TALK_V2_START: "v2"}[num]
    need = {TALK_START: 44, TALK_START_EX: 140, TALK_V2_START: 116}[num]
    if len(pkt) < need or (num == TALK_V2_START and len(pkt) != 116 + max(0, i32(pkt, 32))):
        dev.emit("ERR short talk start %d" % len(pkt))
        return
    ch = i32(pkt, 24)
    result = int(dev.cfg["talk_result"])
    if u32(pkt, 20) != int(dev.cfg["login_id"]):
        result = 6
    dev.emit("TALK_START %d %s %d %d" % (conn.id, kind, ch, result))
    fault = dev.cfg["talk_fault"]
    if fault == "silent":
        return
    codec, rate = int(dev.cfg["talk_codec"]), int(dev.cfg["talk_rate"])
    body = b""
    if result == 0 and num == TALK_START:
        body = struct.pack("<8xiiii", codec, 64 if codec in (2, 3) else 32, rate, 1)
    elif result == 0 and num == TALK_START_EX:
        fmt = struct.pack("<iiiiiiiiiii", ch, codec, 64 if codec in (2, 3) else 32, rate, 1, 0,
                          i32(pkt, 44), i32(pkt, 48), i32(pkt, 52), i32(pkt, 56), 25)
        body = bytes(44) + fmt
    if fault == "short" and body:
        body = body[:-1]
    send(dev, conn, num, body, result=result)


def on_ctrl(dev, conn, head, pkt):
    if len(pkt) < 36:
        dev.emit("ERR short talk control %d" % len(pkt))
        return
    dev.emit("TALK_CTRL %d %d %d %d" % (conn.id, i32(pkt, 24), i32(pkt, 28), i32(pkt, 32)))
    send(dev, conn, TALK_CTRL_EX, result=int(dev.cfg["ctrl_talk_result"]))


def on_audio(dev, conn, head, pkt):
    now = time.monotonic_ns()
    if len(pkt) < 32:
        dev.emit("ERR short talk audio %d" % len(pkt))
        return
    f = u32(pkt, 20)
    kbps, chs = struct.unpack_from("<HH", pkt, 24)
    data = pkt[32:]
    path = dev.cfg["talk_latency_file"]
    if path and len(data) >= 8:
        with open(path, "a") as out:
            out.write("%d\n" % (now - struct.unpack_from("<Q", data, 0)[0]))
    dev.emit("TALK_AUDIO %d %d %d %d %d %d %d %d %d %s" % (
        conn.id, f & 0xF, (f >> 4) & 0xFFFF, f >> 20, kbps, chs & 3, u32(pkt, 28), len(data), now, data.hex()))


def on_video(dev, conn, head, pkt):
    now = time.monotonic_ns()
    if len(pkt) < 32:
        dev.emit("ERR short talk video %d" % len(pkt))
        return
    a, b = u32(pkt, 20), u32(pkt, 24)
    dev.emit("TALK_VIDEO %d %d %d %d %d %d %d %d %d %d" % (
        conn.id, a & 0xF, (a >> 4) & 0xF, (a >> 8) & 0xFFF, a >> 20, b & 0x7F, (b >> 7) & 0x7FFF, u32(pkt, 28),
        len(pkt) - 32, now))


def add_args(ap):
    ap.add_argument("--talk-codec", type=int, default=DEFAULTS["talk_codec"],
                    help="device audio codec the talk start answers name (1, 2, 3, 4, 6)")
    ap.add_argument("--talk-rate", type=int, default=DEFAULTS["talk_rate"])
    ap.add_argument("--talk-result", type=int, default=0, help="result of every talk start answer")
    ap.add_argument("--talk-fault", default="", choices=["", "silent", "short"],
                    help="no answer to a talk start, or an answer one byte short")
    ap.add_argument("--ctrl-talk-result", type=int, default=0)
    ap.add_argument("--talk-latency-file", default="", help="append each audio payload's latency (ns) here")


def options(a):
    return {"talk_codec": a.talk_codec, "talk_rate": a.talk_rate, "talk_result": a.talk_result,
            "talk_fault": a.talk_fault, "ctrl_talk_result": a.ctrl_talk_result,
            "talk_latency_file": a.talk_latency_file}
