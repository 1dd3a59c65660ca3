"""HZXM device simulator: the media plug-in (live view, PTZ, guard and alarms), written from the
wire format alone and plugged into sim/hzxm_device.py.

    1413 monitor claim   on a new connection: { "Name" : "OPMonitor", "OPMonitor" : { "Action" : "Claim",
                         "Parameter" : { "Channel", "CombinMode", "StreamType" ("Main" / "Extra1"),
                         "TransMode" } }, "SessionID" }; answered 1414 { "Name", "Ret" (--claim-ret,
                         100), "SessionID" } on that connection
    1410 monitor         on the order connection, "Action" "Start" or "Stop" with the same parameters;
                         answered 1411 "Ret" 100. "Start" streams on the claimed connection of the
                         channel; "Stop" ends that stream and closes the connection at once, after
                         --close-late seconds (streaming on meanwhile) or never (--media-close)
    1412 monitor data    the elementary stream, cut into packets of at most --packet-max bytes (head
                         included; frames span packets):
                           00 00 01 FC, codec (2: H.264), frame rate (bits 0-4), width / 8,
                             height / 8, u32 timestamp (ms), u32 length, the access unit (key units)
                           00 00 01 FD, u32 length, the access unit (other units)
                           00 00 01 FA, codec 14 (A-law), sample-rate code 2 (8000 Hz), u16 length,
                             320 A-law bytes
                         video from --video (H.264 Annex B, access units as sim/media_vectors.py cuts
                         them; frame rate, size from its .facts), audio from --audio (.alaw); paced by
                         their timestamps (--rate real) or as fast as the socket takes (--rate max);
                         --repeat passes (0: without end)
    stream faults        --stream-fault K every --fault-every frames: garbage (junk bytes), unknown
                         (a frame of type 0xFB), huge (a 0xFD head declaring 0xFFFFFFF0 bytes), info
                         (0xF9 heads of 16 and 24 bytes), picture (a small 0xFE frame)
    1400 PTZ             "OPPTZControl" / "Command", "Parameter" / "Channel", "Preset", "Step", "Tour";
                         answered 1401 "Ret" 100
    1500 / 1502          guard / unguard { "SessionID" }; answered 1501 / 1503 "Ret" 100
    1504 alarm           pushed on the order connections by the "alarm" command: { "AlarmInfo" : {
                         "Channel", "Event", "StartTime", "Status" }, "Name" : "AlarmInfo", "SessionID" };
                         the module's 1505 answer is read as JSON
    1562 force I-frame   { "Name" : "", "SessionID" }, channel and stream in head bytes 12 and 13
    1434 talk claim      on a new connection: { "OPTalk" : { "Action" : "Claim", "Channel", "AudioFormat" :
                         { "BitRate", "EncodeType", "SampleBit", "SampleRate" } } }; answered 1435
                         "Ret" (--talk-claim-ret, 100)
    1430 talk            on the order connection, "Action" "Start", "AcrossStart" or "Stop"; answered
                         1431 "Ret" (--talk-ret, 100); a start sends --talk-audio (A-law) on the talk
                         connection as 1433 packets of one 0xFA frame (codec 14, rate code 2, 320 bytes)
    1432 talk data       version 0, one 0xFA frame each: its bytes appended to --talk-record

Events: CLAIM <id> <ch> <stream type> | MONITOR <id> <action> <ch> <stream type> | STREAM <id> (a
stream started) | STREAM_END <id> <frames> <bytes> | MEDIA_CLOSE <id> | PTZ <id> <command> <ch>
<preset> <step> <tour> | GUARD <id> on|off | ALARMRSP <id> <Ret> | FORCEI <id> <ch> <stream> |
TALKCLAIM <id> <ch> <type> <bits> <rate> <bit rate> | TALK <id> <action> <ch> <type> | TALKFMT <id> <codec>
<rate code> (the first talk frame) | TALKBYTES <n> (command "talkbytes").
Commands: {"cmd": "alarm", "channel", "event", "status", "time"}, {"cmd": "talkbytes"}.
"""
import json
import struct
import time

from sim import media_stream

HEAD = struct.Struct("<BBHIIBBHI")
HEAD_LEN = 20

MONITOR_REQ, MONITOR_RSP, MONITOR_DATA, MONITOR_CLAIM, MONITOR_CLAIM_RSP = 1410, 1411, 1412, 1413, 1414
PTZ_REQ, PTZ_RSP = 1400, 1401
GUARD_REQ, GUARD_RSP, UNGUARD_REQ, UNGUARD_RSP = 1500, 1501, 1502, 1503
ALARM_REQ, ALARM_RSP = 1504, 1505
FORCE_IFRAME = 1562
TALK_REQ, TALK_RSP, TALK_TO_DEVICE, TALK_FROM_DEVICE, TALK_CLAIM, TALK_CLAIM_RSP = 1430, 1431, 1432, 1433, 1434, 1435

OPTIONS = {
    "video": "",
    "audio": "",
    "packet_max": 8192,
    "rate": "real",  # real or max
    "repeat": 1,
    "claim_ret": 100,
    "ignore_claim": False,  # never answer a claim
    "media_close": "now",  # now, late or never
    "close_late": 0.5,
    "stream_fault": "",
    "fault_every": 10,
    "talk_claim_ret": 100,
    "talk_ret": 100,
    "talk_audio": "",  # A-law file the device sends on its talk connection once the talk starts
    "talk_record": "",  # file the A-law bytes of the module's talk frames are appended to
    "talk_latency_file": "",  # benchmarks: each frame's first 8 bytes are its send time (CLOCK_MONOTONIC
                              # ns); the receipt time minus it is appended here, one line each
}

AUDIO_FRAME = 320


def pack(num, data=b"", session=0, seq=0, version=1, total=0, cur=0):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return HEAD.pack(0xFF, version, 0, session, seq, total, cur, num, len(data)) + data


def cut(carry, packet_max, all_of_it):
    """Takes the data of whole packets of at most packet_max bytes off carry (a bytearray); the
    tail shorter than a packet stays for more unless all_of_it."""
    room = max(1, int(packet_max) - HEAD_LEN)
    pieces = []
    while len(carry) >= room or (all_of_it and carry):
        pieces.append(bytes(carry[:room]))
        del carry[:room]
    return pieces


# The one pacing walker of the simulators (playback walks its recordings with it too).
paced = media_stream.paced


class Source(media_stream.VectorSource):
    """The elementary-stream frames of the vectors: items (due ms, kind, bytes) in time order, one
    pass; the frame rate and size come from the video's .facts."""

    def __init__(self, cfg):
        media_stream.VectorSource.__init__(self, {"video": cfg["video"], "audio": cfg["audio"], "audio_codec": 2,
                                                  "audio_rate": 8000, "audio_frame": AUDIO_FRAME})
        fps, w, h = self.fps, self.width, self.height
        items = []
        for ts, kind, key, data in self.items:
            if kind == 1:
                head = b"\0\0\1\xfa" + struct.pack("<BBH", 14, 2, len(data))
            elif key:
                head = b"\0\0\1\xfc" + struct.pack("<BBBBII", 2, fps & 0x1F, w // 8, h // 8, ts, len(data))
            else:
                head = b"\0\0\1\xfd" + struct.pack("<I", len(data))
            items.append((ts, kind, head + data))
        self.items = items

    def packet(self, item, offset_ms):
        return item[2]


def fault_bytes(kind, n):
    if kind == "garbage":
        return bytes((0x5A + 13 * i) & 0xFF or 0x11 for i in range(37))
    if kind == "unknown":
        return b"\0\0\1\xfb" + b"\x42" * 12
    if kind == "huge":
        return b"\0\0\1\xfd" + struct.pack("<I", 0xFFFFFFF0)
    if kind == "info":
        return (b"\0\0\1\xf9" + b"\x01" + b"\0" * 11) if n % 2 else (b"\0\0\1\xf9" + b"\x06" + b"\0" * 19)
    if kind == "picture":
        jpg = b"\xff\xd8picture\xff\xd9"
        return b"\0\0\1\xfe" + struct.pack("<BBBBII", 1, 0, 8, 8, 0, len(jpg)) + jpg
    return b""


class Stream(media_stream.Stream):
    """A live stream: the shared walk, with the stream fault put in front of every fault_every-th
    frame, and the bytes not yet cut into 1412 packets."""

    def __init__(self, source, cfg):
        media_stream.Stream.__init__(self, source, int(cfg["repeat"]))
        self.fault = cfg["stream_fault"]
        self.every = max(1, int(cfg["fault_every"]))
        self.taken = 0
        self.carry = bytearray()

    def take(self, only_i=False):
        data = media_stream.Stream.take(self, only_i)
        if data is not None:
            self.taken += 1
            if self.fault and self.taken % self.every == 0:
                data = fault_bytes(self.fault, self.taken // self.every) + data
        return data


class Media:
    """The plug-in: its handlers registered on the device, its streams per connection."""

    def __init__(self, dev):
        self.dev = dev
        self.source = None
        self.media_frames = 0
        self.talk_bytes = 0  # audio bytes of the module's talk frames, all connections
        for num, fn in ((MONITOR_CLAIM, self.on_claim), (MONITOR_REQ, self.on_monitor), (PTZ_REQ, self.on_ptz),
                        (GUARD_REQ, self.on_guard), (UNGUARD_REQ, self.on_guard), (ALARM_RSP, self.on_alarm_answer),
                        (FORCE_IFRAME, self.on_force_i), (TALK_CLAIM, self.on_talk_claim), (TALK_REQ, self.on_talk),
                        (TALK_TO_DEVICE, self.on_talk_data)):
            dev.handlers[num] = fn

    def cfg(self):
        return self.dev.cfg

    def session(self):
        return self.dev.cfg["session_id"]

    def answer(self, conn, num, name, ret=100):
        doc = {"Name": name, "Ret": ret, "SessionID": self.dev.session_text()}
        self.dev.send_packet(conn, pack(num, json.dumps(doc, separators=(", ", " : ")), self.session()))

    # --- live view -------------------------------------------------------------------------

    def on_claim(self, conn, head, doc):
        p = doc.get("OPMonitor", {}).get("Parameter", {})
        conn.claim = (p.get("Channel"), p.get("StreamType"))
        self.dev.emit("CLAIM %d %s %s" % (conn.id, p.get("Channel"), p.get("StreamType")))
        if self.cfg()["ignore_claim"]:
            return
        self.answer(conn, MONITOR_CLAIM_RSP, "OPMonitor", int(self.cfg()["claim_ret"]))

    def on_monitor(self, conn, head, doc):
        op = doc.get("OPMonitor", {})
        action, p = op.get("Action"), op.get("Parameter", {})
        ch, st = p.get("Channel"), p.get("StreamType")
        self.dev.emit("MONITOR %d %s %s %s" % (conn.id, action, ch, st))
        self.answer(conn, MONITOR_RSP, "OPMonitor")
        for c in list(self.dev.conns.values()):
            if getattr(c, "claim", None) != (ch, st) or not c.open:
                continue
            if action == "Start" and getattr(c, "stream", None) is None and not getattr(c, "stopped", False):
                self.start(c)
                break
            if action == "Stop" and not getattr(c, "stopped", False):
                self.stop(c)

    def start(self, conn):
        if self.source is None:
            self.source = Source(self.cfg())
        conn.stream = Stream(self.source, self.cfg())
        self.dev.emit("STREAM %d" % conn.id)
        self.pump(conn)

    def stop(self, conn):
        conn.stopped = True
        mode = self.cfg()["media_close"]
        if mode == "now":
            self.end(conn)
            self.close(conn)
        elif mode == "late":
            self.dev.at(float(self.cfg()["close_late"]), lambda c=conn: (self.end(c), self.close(c)))

    def close(self, conn):
        if conn.open:
            self.dev.emit("MEDIA_CLOSE %d" % conn.id)
            self.dev.drop(conn)

    def end(self, conn):
        s = getattr(conn, "stream", None)
        if s is None:
            return
        conn.stream = None
        self.flush_carry(conn, s, True)
        self.dev.emit("STREAM_END %d %d %d" % (conn.id, s.frames, s.bytes))

    def flush_carry(self, conn, s, all_of_it):
        """Cuts the stream bytes gathered so far into 1412 packets of at most --packet-max bytes;
        a tail shorter than a packet waits for more unless all_of_it."""
        out = [self.dev.wire(conn, pack(MONITOR_DATA, piece, self.session(), version=1))
               for piece in cut(s.carry, self.cfg()["packet_max"], all_of_it)]
        if out:
            self.dev.send_now(conn, b"".join(out))

    def pump(self, conn):
        s = getattr(conn, "stream", None)
        if s is None or not conn.open or conn.silent:
            return
        max_rate = self.cfg()["rate"] == "max"
        again = lambda c=conn, st=s: getattr(c, "stream", None) is st and self.pump(c)
        media_stream.pump(self.dev, conn, again, max_rate, pack=lambda st, data, mr, c=conn: self.packets(c, st, data, mr),
                          sent=self.counted, ended=self.end)

    def counted(self, s, data):
        self.media_frames += 1

    def packets(self, conn, s, data, max_rate):
        """One frame's bytes as 1412 packets: paced, every due frame goes out whole; at full rate
        packets are filled across frames."""
        s.carry += data
        return b"".join(self.dev.wire(conn, pack(MONITOR_DATA, piece, self.session(), version=1))
                        for piece in cut(s.carry, self.cfg()["packet_max"], not max_rate))

    def on_writable(self, conn):
        s = getattr(conn, "stream", None)
        if s is not None and not s.timer and not conn.out and self.cfg()["rate"] == "max":
            self.pump(conn)

    # --- PTZ, guard, alarms, forced I-frame -------------------------------------------------

    def on_ptz(self, conn, head, doc):
        op = doc.get("OPPTZControl", {})
        p = op.get("Parameter", {})
        self.dev.emit("PTZ %d %s %s %s %s %s" % (conn.id, op.get("Command"), p.get("Channel"), p.get("Preset"),
                                                p.get("Step"), p.get("Tour")))
        self.answer(conn, PTZ_RSP, "OPPTZControl")

    def on_guard(self, conn, head, doc):
        on = head[0] == GUARD_REQ
        self.dev.check_session(conn, doc)
        self.dev.emit("GUARD %d %s" % (conn.id, "on" if on else "off"))
        self.answer(conn, GUARD_RSP if on else UNGUARD_RSP, "")

    def on_alarm_answer(self, conn, head, doc):
        self.dev.emit("ALARMRSP %d %s" % (conn.id, doc.get("Ret")))

    def on_force_i(self, conn, head, doc):
        self.dev.emit("FORCEI %d %d %d" % (conn.id, head[4], head[5]))

    # --- talk ---------------------------------------------------------------------------------

    def on_talk_claim(self, conn, head, doc):
        op = doc.get("OPTalk", {})
        fmt = op.get("AudioFormat", {})
        conn.talk = op.get("Channel")
        self.dev.emit("TALKCLAIM %d %s %s %s %s %s" % (conn.id, op.get("Channel"), fmt.get("EncodeType"),
                                                       fmt.get("SampleBit"), fmt.get("SampleRate"), fmt.get("BitRate")))
        self.answer(conn, TALK_CLAIM_RSP, "OPTalk", int(self.cfg()["talk_claim_ret"]))

    def on_talk(self, conn, head, doc):
        op = doc.get("OPTalk", {})
        action, ch = op.get("Action"), op.get("Channel")
        self.dev.emit("TALK %d %s %s %s" % (conn.id, action, ch, op.get("AudioFormat", {}).get("EncodeType")))
        self.answer(conn, TALK_RSP, "OPTalk", int(self.cfg()["talk_ret"]))
        if action in ("Start", "AcrossStart") and self.cfg()["talk_audio"]:
            for c in list(self.dev.conns.values()):
                if getattr(c, "talk", None) == ch and c.open:
                    with open(self.cfg()["talk_audio"], "rb") as f:
                        data = f.read()
                    out = []
                    for off in range(0, len(data), AUDIO_FRAME):
                        chunk = data[off:off + AUDIO_FRAME]
                        frame = b"\0\0\1\xfa" + struct.pack("<BBH", 14, 2, len(chunk)) + chunk
                        out.append(self.dev.wire(c, pack(TALK_FROM_DEVICE, frame, self.session())))
                    self.dev.send_now(c, b"".join(out))

    def on_talk_data(self, conn, head, data):
        """The module's audio: one 0xFA frame per packet, version 0; its bytes recorded."""
        if head[1] != 0 or len(data) < 8 or data[:4] != b"\0\0\1\xfa":
            self.dev.emit("ERR talk packet %d %d" % (head[1], len(data)))
            return
        codec, rate, n = struct.unpack_from("<BBH", data, 4)
        if n != len(data) - 8:
            self.dev.emit("ERR talk frame length %d of %d" % (n, len(data) - 8))
            return
        if not getattr(conn, "talk_fmt", None):
            conn.talk_fmt = True
            self.dev.emit("TALKFMT %d %d %d" % (conn.id, codec, rate))
        self.talk_bytes += n
        path = self.cfg()["talk_latency_file"]
        if path and n >= 8:
            now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            with open(path, "a") as out:
                out.write("%d\n" % (now - struct.unpack_from("<Q", data, 8)[0]))
        if self.cfg()["talk_record"]:
            with open(self.cfg()["talk_record"], "ab") as f:
                f.write(data[8:])

    def push_alarm(self, c):
        doc = {"AlarmInfo": {"Channel": int(c.get("channel", 0)), "Event": str(c.get("event", "VideoMotion")),
                             "StartTime": str(c.get("time", "2024-01-02 03:04:05")),
                             "Status": str(c.get("status", "Start"))},
               "Name": "AlarmInfo", "SessionID": self.dev.session_text()}
        for conn in list(self.dev.conns.values()):
            if conn.logged_in and conn.open:
                self.dev.send_packet(conn, pack(ALARM_REQ, json.dumps(doc, ensure_ascii=False), self.session()))

    def command(self, c):
        """A control command of the plug-in; False when it is not one."""
        if c.get("cmd") == "alarm":
            self.push_alarm(c)
            return True
        if c.get("cmd") == "talkbytes":
            self.dev.emit("TALKBYTES %d" % self.talk_bytes)
            return True
        return False


def add_arguments(ap):
    ap.add_argument("--video", default="")
    ap.add_argument("--audio", default="")
    ap.add_argument("--packet-max", type=int, default=8192)
    ap.add_argument("--rate", default="real", choices=["real", "max"])
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--claim-ret", type=int, default=100)
    ap.add_argument("--ignore-claim", action="store_true")
    ap.add_argument("--media-close", default="now", choices=["now", "late", "never"])
    ap.add_argument("--close-late", type=float, default=0.5)
    ap.add_argument("--stream-fault", default="", choices=["", "garbage", "unknown", "huge", "info", "picture"])
    ap.add_argument("--fault-every", type=int, default=10)
    ap.add_argument("--talk-claim-ret", type=int, default=100)
    ap.add_argument("--talk-ret", type=int, default=100)
    ap.add_argument("--talk-audio", default="")
    ap.add_argument("--talk-record", default="")
    ap.add_argument("--talk-latency-file", default="")


def options_of(a):
    return {k: getattr(a, k) for k in OPTIONS}
