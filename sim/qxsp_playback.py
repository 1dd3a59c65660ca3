"""QXSP device simulator: playback and download of recordings.

Installed into sim.qxsp_device.Device by install(); the handlers sit in Device.handlers by message
number like the session's. A recording's content is the device's media vectors (the --video and
--audio options: H.264 access units and audio frames, merged by time), --repeat passes (one at
least); every recording of sim/qxsp_orders.py holds it. Written from the wire format alone (offsets count from the start
of the packet, the 20-byte head included; integers little-endian; date-time: u16 year, u16 month,
u8 day, hour, minute, second, i32 ms):

    0x0311 P3_DOWNLOAD_OPEN          request (384): login id 20, file name 24 (128), 0 at 152, start
                                     offset (seconds) 156; answer (384): download id 160, the file's
                                     220-byte record from 164
    0x0318 P3_DOWNLOAD_OPEN_BY_TIME  request (308): login id 20, channel 24, stream 28, 0 at 32, second
                                     selector 36, event bytes 40 (4), position time 44, event length
                                     56, begin 60, end 72; answer (308): download id 84, record from 88
    0x0312 P3_DOWNLOAD_CLOSE         (28): login id 20, download id 24; the device sends it (flags 0)
                                     to end a download itself
    0x0313 P3_DOWNLOAD_GET           request (64): login id 20, download id 24, sequence 28, 0 at 32,
                                     1 at 33; answer: one frame per packet, the request's bytes 20..33
                                     echoed, media type 34 (1 video, 2 audio), 35 frame type (bits 0-3)
                                     and end bits (4-5: 1 end of a recorded second, 2 the last frame),
                                     codec 36, frame rate 37, 40 u32 0, play position (seconds) 44,
                                     recording time 48, data from 64. One GET brings one recorded
                                     second.
    0x0314 P3_DOWNLOAD_SEEK          (32): download id 24, position 28 (seconds from the file's start)
    0x0319 P3_DOWNLOAD_SEEK_BY_TIME  (40): download id 24, target time 28
    0x0316 P3_DOWNLOAD_ONLY_IFRAME   (40): value 28; answer: frame rate 32, GOP 36
    0x0317 P3_DOWNLOAD_RECOVER_ALLFRAME (28)
    0x031A P3_DOWNLOAD_SPEED_CTL     (36): direction 28, level 32; answer (36): result 0, or 155 (the
                                     client paces) with the direction and level at 28 and 32
    0x031B P3_DOWNLOAD_CHANGE_STREAM (64): stream 28

Options: download_open_result (result of every open), speed_result (0 or 155), first_get_delay
(seconds the answer to a download's first GET waits). Commands: {"cmd":
"close_download"} sends P3_DOWNLOAD_CLOSE to every playback connection. Events: DOWNLOAD_OPEN <id>
<name> <offset> <result> | OPEN_BY_TIME <id> <ch> <stream> <begin> <end> <pos> | GET <id> <seq> <frames>
| SEEK <id> <pos> | SEEK_TIME <id> <time> | ONLY_I <id> <value> | RECOVER <id> | SPEED <id> <dir>
<level> | CHANGE_STREAM <id> <stream> | DOWNLOAD_CLOSE <id>.
"""
import datetime
import struct

from sim import qxsp_orders

DOWNLOAD_OPEN = 0x0311
DOWNLOAD_CLOSE = 0x0312
DOWNLOAD_GET = 0x0313
DOWNLOAD_SEEK = 0x0314
DOWNLOAD_QVIDEO = 0x0315
DOWNLOAD_ONLY_IFRAME = 0x0316
DOWNLOAD_RECOVER = 0x0317
DOWNLOAD_OPEN_BY_TIME = 0x0318
DOWNLOAD_SEEK_BY_TIME = 0x0319
DOWNLOAD_SPEED_CTL = 0x031A
DOWNLOAD_CHANGE_STREAM = 0x031B

DEFAULTS = {
    "download_open_result": 0,
    "speed_result": 0,
    "first_get_delay": 0.0,  # seconds the answer to a download's first GET waits
}

GOP = 25


class Playback:
    """One playback connection's download: the content as (second, kind, key, payload), where it
    stands, the recording's begin time, and the I-frame-only flag."""

    def __init__(self, items, begin, did):
        self.first = True
        self.items = items
        self.index = 0
        self.begin = begin
        self.did = did
        self.only_i = False


def content(dev):
    """The recording content: (second, kind 0 video / 1 audio, key, payload), by time: the media
    vectors --repeat times over (0 counts as 1: a recording ends), each pass starting on the
    second after the last one's end. Made once per device."""
    cached = getattr(dev, "recording_content", None)
    if cached is not None:
        return cached
    src = dev.media_source()
    one = [(ts // 1000, kind, key, payload) for ts, kind, key, payload in src.items]
    span = seconds(one)
    items = []
    for n in range(max(1, int(dev.cfg["repeat"]))):
        items.extend((sec + n * span, kind, key, payload) for sec, kind, key, payload in one)
    dev.recording_content = items
    return items


def seconds(items):
    return (items[-1][0] + 1) if items else 0


def file_record(dev, name, begin, n_sec):
    """A 220-byte record for the content: total length in seconds, size in kilobytes."""
    src = dev.media_source()
    size_kb = (sum(len(it[3]) for it in content(dev)) + 1023) // 1024
    b = bytearray(220)
    nb = name[:127]
    b[0:len(nb)] = nb
    struct.pack_into("<III", b, 128, 1, 0, 1)
    b[140:152] = qxsp_orders.pack_dt(begin)
    b[152:164] = qxsp_orders.pack_dt(begin + datetime.timedelta(seconds=n_sec))
    struct.pack_into("<IIII", b, 164, n_sec, size_kb, 1, 1 if getattr(src, "audio_codec", 0) else 0)
    struct.pack_into("<IIIHH", b, 184, src.codec, src.fps, src.kbps, src.width, src.height)
    codec = getattr(src, "audio_codec", 0)
    struct.pack_into("<IIII", b, 200, codec, 64, src.audio_rate if codec else 0, 1 if codec else 0)
    struct.pack_into("<I", b, 216, 1)
    return bytes(b)


def install(dev):
    dev.playback_did = 0x0D000001
    h = dev.handlers
    for num, fn in ((DOWNLOAD_OPEN, on_open), (DOWNLOAD_OPEN_BY_TIME, on_open_by_time), (DOWNLOAD_CLOSE, on_close),
                    (DOWNLOAD_GET, on_get), (DOWNLOAD_SEEK, on_seek), (DOWNLOAD_SEEK_BY_TIME, on_seek_time),
                    (DOWNLOAD_ONLY_IFRAME, on_only_i), (DOWNLOAD_RECOVER, on_recover),
                    (DOWNLOAD_SPEED_CTL, on_speed), (DOWNLOAD_CHANGE_STREAM, on_change_stream),
                    (DOWNLOAD_QVIDEO, lambda d, c, h_, p: None)):
        h[num] = (lambda f: lambda conn, head, pkt: f(dev, conn, head, pkt))(fn)


def reply(dev, conn, head, body=b"", result=0):
    from sim.qxsp_device import encode
    dev.send_packet(conn, encode(head[0], body, result=result, trans=head[3], enc=conn.enc))


def recording_by_name(dev, name):
    """The begin time of the recording of that name in any channel, or None."""
    for ch in range(int(dev.cfg["channels"]) + 1):
        for r in qxsp_orders.recordings(dev.cfg, ch):
            # The name field holds up to 128 characters; a client sends at most 127 of them.
            if name and r[1].split(b"\0", 1)[0][:127] == name[:127]:
                return r[2]
    return None


def on_open(dev, conn, head, pkt):
    if len(pkt) < 160:
        dev.emit("ERR short download open %d" % len(pkt))
        return
    name = pkt[24:152].split(b"\0", 1)[0]
    offset = struct.unpack_from("<I", pkt, 156)[0]
    result = int(dev.cfg["download_open_result"])
    begin = recording_by_name(dev, name)
    if begin is None and result == 0:
        begin = qxsp_orders.BASE_TIME
        if name:
            result = 2  # no such file
    dev.emit("DOWNLOAD_OPEN %d %s %d %d" % (conn.id, name.decode("utf-8", "replace") or "-", offset, result))
    if result != 0:
        reply(dev, conn, head, result=result)
        return
    items = content(dev)
    dev.playback_did += 1
    pb = Playback(items, begin, dev.playback_did)
    pb.index = next((i for i, it in enumerate(items) if it[0] >= offset), len(items))
    conn.playback = pb
    body = bytearray(364)
    struct.pack_into("<I", body, 140, pb.did)
    body[144:364] = file_record(dev, name, begin, seconds(items))
    reply(dev, conn, head, bytes(body))


def on_open_by_time(dev, conn, head, pkt):
    if len(pkt) < 84:
        dev.emit("ERR short open by time %d" % len(pkt))
        return
    ch, stream = struct.unpack_from("<II", pkt, 24)
    pos = qxsp_orders.unpack_dt(pkt[44:56])
    begin = qxsp_orders.unpack_dt(pkt[60:72])
    end = qxsp_orders.unpack_dt(pkt[72:84])
    result = int(dev.cfg["download_open_result"])
    if begin is None and result == 0:
        result = 2
    dev.emit("OPEN_BY_TIME %d %d %d %s %s %s" % (conn.id, ch, stream, begin and begin.isoformat(),
                                                  end and end.isoformat(), pos and pos.isoformat()))
    if result != 0:
        reply(dev, conn, head, result=result)
        return
    items = content(dev)
    if end is not None:
        span = int((end - begin).total_seconds())
        items = [it for it in items if it[0] < max(0, span)]
    dev.playback_did += 1
    pb = Playback(items, begin, dev.playback_did)
    conn.playback = pb
    body = bytearray(288)
    struct.pack_into("<I", body, 64, pb.did)
    body[68:288] = file_record(dev, b"", begin, seconds(items))
    reply(dev, conn, head, bytes(body))


def on_close(dev, conn, head, pkt):
    if head[1] & 3 != 0:
        return  # the client's answer to the device's own close
    dev.emit("DOWNLOAD_CLOSE %d" % conn.id)
    conn.playback = None
    reply(dev, conn, head)


def frame_packet(pkt, pb, item, end):
    from sim.qxsp_device import encode
    sec, kind, key, payload = item
    body = bytearray(44)
    body[0:14] = pkt[20:34].ljust(14, b"\0")
    src_codec = 0  # the file's codec
    if kind == 0:
        body[14] = 1
        body[15] = (1 if key else 2) | end << 4
        body[17] = 25
    else:
        body[14] = 2
        body[15] = end << 4
    body[16] = src_codec
    struct.pack_into("<I", body, 24, sec)
    body[28:40] = qxsp_orders.pack_dt(pb.begin + datetime.timedelta(seconds=sec))
    return encode(DOWNLOAD_GET, bytes(body) + payload, flags=1)


def on_get(dev, conn, head, pkt):
    pb = getattr(conn, "playback", None)
    if pb is None or len(pkt) < 32:
        return
    seq = struct.unpack_from("<I", pkt, 28)[0]
    items = pb.items
    if pb.index >= len(items):
        dev.emit("GET %d %d 0" % (conn.id, seq))
        return
    sec = items[pb.index][0]
    portion = []
    while pb.index < len(items) and items[pb.index][0] == sec:
        it = items[pb.index]
        pb.index += 1
        if pb.only_i and it[1] == 0 and not it[2]:
            continue
        portion.append(it)
    last = pb.index >= len(items)
    out = []
    for i, it in enumerate(portion):
        end = 0
        if i == len(portion) - 1:
            end = 2 if last else 1
        out.append(frame_packet(pkt, pb, it, end))
    dev.emit("GET %d %d %d" % (conn.id, seq, len(out)))
    delay = float(dev.cfg["first_get_delay"]) if pb.first else 0.0
    pb.first = False
    if delay > 0:
        dev.at(delay, lambda: conn.playback is pb and [dev.send_packet(conn, p) for p in out])
        return
    for p in out:
        dev.send_packet(conn, p)


def seek_to(pb, pos):
    pb.index = next((i for i, it in enumerate(pb.items) if it[0] >= pos), len(pb.items))


def on_seek(dev, conn, head, pkt):
    pb = getattr(conn, "playback", None)
    pos = struct.unpack_from("<I", pkt, 28)[0] if len(pkt) >= 32 else 0
    dev.emit("SEEK %d %d" % (conn.id, pos))
    if pb is not None:
        seek_to(pb, pos)
    reply(dev, conn, head)


def on_seek_time(dev, conn, head, pkt):
    pb = getattr(conn, "playback", None)
    t = qxsp_orders.unpack_dt(pkt[28:40]) if len(pkt) >= 40 else None
    dev.emit("SEEK_TIME %d %s" % (conn.id, t and t.isoformat()))
    if pb is not None and t is not None:
        seek_to(pb, max(0, int((t - pb.begin).total_seconds())))
    reply(dev, conn, head)


def on_only_i(dev, conn, head, pkt):
    pb = getattr(conn, "playback", None)
    value = struct.unpack_from("<I", pkt, 28)[0] if len(pkt) >= 32 else 0
    dev.emit("ONLY_I %d %d" % (conn.id, value))
    if pb is not None:
        pb.only_i = True
    reply(dev, conn, head, bytes(12) + struct.pack("<ii", 25, GOP))


def on_recover(dev, conn, head, pkt):
    pb = getattr(conn, "playback", None)
    dev.emit("RECOVER %d" % conn.id)
    if pb is not None:
        pb.only_i = False
    reply(dev, conn, head)


def on_speed(dev, conn, head, pkt):
    d, lvl = struct.unpack_from("<ii", pkt, 28) if len(pkt) >= 36 else (0, 0)
    dev.emit("SPEED %d %d %d" % (conn.id, d, lvl))
    result = int(dev.cfg["speed_result"])
    reply(dev, conn, head, bytes(8) + struct.pack("<ii", d, lvl), result=result)


def on_change_stream(dev, conn, head, pkt):
    stream = struct.unpack_from("<I", pkt, 28)[0] if len(pkt) >= 32 else 0
    dev.emit("CHANGE_STREAM %d %d" % (conn.id, stream))
    reply(dev, conn, head)


def command(dev, cmd, c):
    if cmd != "close_download":
        return False
    from sim.qxsp_device import encode
    for conn in list(dev.conns.values()):
        pb = getattr(conn, "playback", None)
        if pb is not None:
            body = struct.pack("<II", int(dev.cfg["login_id"]), pb.did)
            dev.send_packet(conn, encode(DOWNLOAD_CLOSE, body, flags=0))
            conn.playback = None
    return True


def add_args(ap):
    ap.add_argument("--download-open-result", type=int, default=0, help="result of every download open")
    ap.add_argument("--speed-result", type=int, default=0, choices=[0, 155],
                    help="answer of the speed request: 0, or 155 (the client paces)")
    ap.add_argument("--first-get-delay", type=float, default=0.0,
                    help="seconds the answer to a download's first GET waits")


def options(a):
    return {"download_open_result": a.download_open_result, "speed_result": a.speed_result,
            "first_get_delay": a.first_get_delay}
