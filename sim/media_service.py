"""Media-service simulator: the peer of the direct camera (connect modes 1 and 3).

A TCP server on 127.0.0.1 speaking service packets (the framing of sim/service_server.py) with the
direct camera function family 0x04, written from the wire format alone. Every request body but the
connect's starts with the session id the connect answer gave (at +1060 of its 1064-byte answer).

    0x40001 connect       1064: camera id char[32], vendor i32, connect text char[1028]
                          ("DevUserName=..,DevUserPwd=.."). Results: 0, 3 (user), 4 (password);
                          5 and 33 by script.
    0x40005 live view     172: session, stream, index (0 video+audio, 1 video, 2 audio)
    0x40006 start talk    168: session, +12 1, +140 codec, +144 bits, +148 rate, +152 1 -> +164 talk id
    0x40007 stop media    20: session, +4 live flag, +8 talk flag, +16 talk id
    0x40008 PTZ           52: session, command, three parameters
    0x40009/0x4000A       manual recording on (8) / off (4)
    0x4000B search        36: session, +4 begin, +16 end, +28 type -> +32 count, +36 records of 172
    0x4000C play file     300: session, +4 name char[128], +132 index -> +136 playback id
    0x4000D stop playback 8: session, playback id
    0x4000E play control  16: session, playback id, type, value
    0x4000F alarms        8: session, 1 on / 0 off
    0x40010 stream ctrl   12: session, on/off, 0 video / 1 audio
    0x40011 download      140: session, +4 name -> +132 download id
    0x40012 stop download 8: session, download id
    0x40013 fetch         20: session, download id, max bytes -> +16 state (0 running, 1 done),
                          +20 the next bytes of the record stream (records: +4 length with the
                          80-byte head, +9 percent, +12 frame head, +80 data), cut anywhere
    0x40014 password      100: session, +4 user, +36 old, +68 new (char[32] each)
    0x40101 alarm push    +4 type, +8 time (12 bytes), +20 text with its NUL
    0x40102 media push    +4 stream or talk id, +8 frame head (68 bytes), +76 length, +80 data;
                          transaction id bit 31 clear. From the client: talk audio.

Media: the H.264 vector cut into access units (video, codec 1) and the A-law tone in 40 ms pieces
(audio, codec 2), looped, at 25 fps (--rate N fps, or --rate max: as fast as the socket takes).
--bench sends 10000-byte video frames at 25 fps (2 Mbit/s) with the send time (monotonic
microseconds) in the frame head's two reserved words, for latency measurements.

Run: python3 -m sim.media_service --port 0 [--user U --password P] [--quiet] [--no-stdin]
It prints "PORT <n>". Events: CONN, DISC, REQ <func> <trans> <seq> <bodylen> <conn>, CONNECT <user>
<result>, PLAY <stream> <index>, STOP, TALK <codec> <bits> <rate> <channels>, VOC <talk id> <len>,
TALKSTOP, PTZ <cmd> <p1> <p2> <p3>, RECORD <0|1>, ALARMCTRL <0|1>, CTRL <on> <audio>,
PLAYFILE <name> <index>, PBSTOP <id>, PBCTRL <type> <value>, SEARCH <type>, DOWN <name>,
DOWNSTOP <id>, FETCH <bytes>, PWD <user>, BADSESSION <func>. Passwords are never printed.
Commands (one JSON object per line, acknowledged "ACK <cmd>"), beside service_server's (reply with
"result", "body", "action" never/close, "delay_ms"; mode silent/split/merge; push; raw; close):
    {"cmd": "reply", "func": F, "short": n}          cut the answer body to n bytes
    {"cmd": "reply", "func": 0x4000B, "count": n}    the count field of the search answer
    {"cmd": "files", "list": [{"name": s, "size": n, "type": t, "len": s}, ...]}
    {"cmd": "download", "cut": n, "record_len": L, "at": i, "frames": n}
                       fetch answers carry at most n bytes; record i gets length field L; the
                       download holds the first n access units (default all)
    {"cmd": "alarm", "type": T, "text": s, "nul": true}   pushes an alarm (nul false: no NUL)
    {"cmd": "restart"}  closes every connection and forgets every session
    {"cmd": "talk"}     prints "TALKDATA <hex>" with all talk audio received since the last one
    {"cmd": "frames", "n": n}  stops the stream after n more video frames (-1: no limit)
"""
import argparse
import os
import struct
import sys
import time

from sim import media_vectors
from sim.service_server import Packet, Server

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VIDEO = os.path.join(ROOT, "tests/data/live/h264_640x360_25fps.h264")
AUDIO = os.path.join(ROOT, "tests/data/live/tone_8k.alaw")

HEAD = struct.Struct("<17i")  # the 68-byte media frame head
DATE_TIME = struct.Struct("<HHBBBBi")
F_CONNECT, F_REALPLAY, F_TALK, F_STOP, F_PTZ = 0x40001, 0x40005, 0x40006, 0x40007, 0x40008
F_REC_ON, F_REC_OFF, F_SEARCH, F_PLAYFILE, F_PBSTOP = 0x40009, 0x4000A, 0x4000B, 0x4000C, 0x4000D
F_PBCTRL, F_ALARM, F_STREAM, F_DOWN, F_DOWNSTOP = 0x4000E, 0x4000F, 0x40010, 0x40011, 0x40012
F_FETCH, F_PWD, P_ALARM, P_MEDIA = 0x40013, 0x40014, 0x40101, 0x40102
AUDIO_PIECE = 320  # 40 ms of 8 kHz A-law
BENCH_FRAME = 10000  # 25 fps x 10000 bytes = 2 Mbit/s
MAX_RECORD_OUT = 256 * 1024  # bytes queued per connection before --rate max waits


def cstr(b):
    return b.split(b"\0", 1)[0].decode("utf-8", "replace")


def i32(body, off):
    return struct.unpack_from("<i", body, off)[0] if len(body) >= off + 4 else 0


def frame_head(media_type, ts, key=False, reserve1=0, reserve2=0, play_pos=0):
    if media_type == 0:
        return HEAD.pack(0, ts, reserve1, 1, 640, 360, 800, 25, 1 if key else 2, reserve2, 0, 0, 0, 0, 0, play_pos, 0)
    return HEAD.pack(1, ts, reserve1, 0, 0, 0, 0, 0, 0, reserve2, 2, 8, 8000, 1, 0, play_pos, 0)


class Session:
    def __init__(self, sid):
        self.sid = sid
        self.video = self.audio = False
        self.stream_id = 0
        self.playing = False
        self.vi = self.ai = 0  # next vector unit
        self.ts = 0
        self.limit = -1  # video frames still to send (-1: no limit)
        self.talk_id = 0
        self.down = None  # (id, bytes, offset)


class Conn:
    def __init__(self, sock, cid):
        self.sock, self.id = sock, cid
        self.inbuf = bytearray()
        self.out = bytearray()
        self.held = []
        self.split_due = 0.0
        self.open = True
        self.session = None


class MediaService(Server):
    def __init__(self, port=0, quiet=False, use_stdin=True, out=sys.stdout, user=None, password=None, rate="25",
                 bench=False):
        self.user, self.password = user, password
        self.rate_max = rate == "max"
        self.fps = 25 if self.rate_max else max(1, int(rate))
        self.bench = bench
        with open(VIDEO, "rb") as f:
            self.units = media_vectors.access_units(f.read())
        with open(AUDIO, "rb") as f:
            alaw = f.read()
        self.audio_pieces = [alaw[i:i + AUDIO_PIECE] for i in range(0, len(alaw), AUDIO_PIECE)]
        self.next_sid = 1000
        self.next_id = 500
        self.push_trans = 1
        self.talk_data = bytearray()
        self.files = [{"name": "rec_%d.h264" % i, "size": 1000 * (i + 1), "type": 1, "len": 60 + i} for i in range(3)]
        Server.__init__(self, port, quiet, use_stdin, out)
        self.tick_due = None

    def reset(self):
        Server.reset(self)
        self.cut = 65536
        self.record_len = None
        self.record_at = 0
        self.down_frames = None

    def new_conn(self, sock, cid):
        return Conn(sock, cid)

    # --- media ---------------------------------------------------------------------------

    def push(self, conn, func, body):
        trans = self.push_trans & 0x7FFFFFFF
        self.push_trans += 1
        self.send_packet(conn, Packet(func, trans, trans, 0, 0, body))

    def media_body(self, s, media_type, data, ts, key=False, r1=0, r2=0):
        return struct.pack("<ii", s.sid, s.stream_id) + frame_head(media_type, ts, key, r1, r2) + \
            struct.pack("<i", len(data)) + data

    def send_tick(self, conn):
        """One 40 ms step of a playing session: a video frame and an audio piece, as wanted."""
        s = conn.session
        if s.video and s.limit != 0:
            if self.bench:
                us = time.monotonic_ns() // 1000
                data = bytes(BENCH_FRAME)
                body = self.media_body(s, 0, data, s.ts, True, us & 0x7FFFFFFF, us >> 31)
            else:
                data, key = self.units[s.vi % len(self.units)]
                body = self.media_body(s, 0, data, s.ts, key)
            s.vi += 1
            if s.limit > 0:
                s.limit -= 1
            self.push(conn, P_MEDIA, body)
        if s.audio and not self.bench and s.limit != 0:
            piece = self.audio_pieces[s.ai % len(self.audio_pieces)]
            s.ai += 1
            self.push(conn, P_MEDIA, self.media_body(s, 1, piece, s.ts))
        s.ts += 40

    def streaming(self):
        return [c for c in self.conns.values() if c.open and c.session and c.session.playing and not self.silent]

    def select_timeout(self):
        if not self.streaming():
            self.tick_due = None
            return None
        if self.rate_max:
            return 0.05
        now = time.monotonic()
        if self.tick_due is None:
            self.tick_due = now
        return max(0.0, self.tick_due - now)

    def run_timers(self):
        now = Server.run_timers(self)
        conns = self.streaming()
        if self.rate_max:
            for c in conns:
                while c.open and len(c.out) < MAX_RECORD_OUT and c.session.playing and c.session.limit != 0:
                    self.send_tick(c)
        elif conns and self.tick_due is not None and now >= self.tick_due:
            for c in conns:
                self.send_tick(c)
            self.tick_due += 1.0 / self.fps
            if self.tick_due < now - 1.0:
                self.tick_due = now
        return now

    # --- downloads -----------------------------------------------------------------------

    def build_download(self):
        units = self.units if self.down_frames is None else self.units[:self.down_frames]
        out = bytearray()
        for i, (data, key) in enumerate(units):
            pct = (i + 1) * 100 // len(units)
            length = 80 + len(data)
            if self.record_len is not None and i == self.record_at:
                length = self.record_len
            rec = struct.pack("<iiBBBB", 0, length, 0, pct, 0, 0) + frame_head(0, i * 40, key) + data
            out += rec
        return bytes(out)

    # --- requests ------------------------------------------------------------------------

    def answer(self, conn, pkt, body, result=0):
        script = self.scripts.get(pkt.func, {})
        if "result" in script:
            result = script["result"]
        if script.get("body") is not None:
            body = bytes.fromhex(script["body"])
        if "short" in script:
            body = body[:int(script["short"])]
        resp = Packet(pkt.func, pkt.trans, pkt.seq, 1, result, body, pkt.version)
        self.at(script.get("delay_ms", 0) / 1000.0, lambda: self.send_packet(conn, resp))

    def on_packet(self, conn, pkt, raw):
        if pkt.func == 1 or pkt.ptype != 0:
            Server.on_packet(self, conn, pkt, raw)
            return
        self.reqs += 1
        if not self.quiet:
            self.emit("REQ %d %d %d %d %d" % (pkt.func, pkt.trans, pkt.seq, len(pkt.body), conn.id))
        if self.silent:
            return
        script = self.scripts.get(pkt.func, {})
        action = script.get("action", "answer")
        if action == "never":
            return
        if action == "close":
            self.drop(conn)
            return
        b = pkt.body
        s = conn.session
        if pkt.func != F_CONNECT and (s is None or i32(b, 0) != s.sid):
            self.emit("BADSESSION %d" % pkt.func)
            if pkt.func != P_MEDIA:
                self.answer(conn, pkt, b"", 9)
            return
        handler = getattr(self, "do_%x" % pkt.func, None)
        if handler is None:
            self.answer(conn, pkt, b"", 1)
            return
        handler(conn, pkt, b, s)

    def do_40001(self, conn, pkt, b, s):
        if len(b) < 1064:
            self.answer(conn, pkt, b"", 1)
            return
        params = dict(kv.split("=", 1) for kv in cstr(b[36:1064]).split(",") if "=" in kv)
        user, pwd = params.get("DevUserName", ""), params.get("DevUserPwd", "")
        result = 0
        if self.user is not None and user != self.user:
            result = 3
        elif self.password is not None and pwd != self.password:
            result = 4
        script = self.scripts.get(pkt.func, {})
        result = script.get("result", result)
        self.emit("CONNECT %s %d" % (user, result))
        body = bytearray(1064)
        if result == 0:
            conn.session = Session(self.next_sid)
            self.next_sid += 1
            struct.pack_into("<i", body, 1060, conn.session.sid)
        self.answer(conn, pkt, bytes(body), result)

    def do_40005(self, conn, pkt, b, s):
        stream, index = i32(b, 4), i32(b, 8)
        self.emit("PLAY %d %d" % (stream, index))
        s.stream_id = self.next_id
        self.next_id += 1
        s.video, s.audio = index in (0, 1), index in (0, 2)
        self.answer(conn, pkt, bytes(8))
        s.playing = True

    def do_40006(self, conn, pkt, b, s):
        self.emit("TALK %d %d %d %d" % (i32(b, 140), i32(b, 144), i32(b, 148), i32(b, 152)))
        s.talk_id = self.next_id
        self.next_id += 1
        body = bytearray(168)
        struct.pack_into("<i", body, 164, s.talk_id)
        self.answer(conn, pkt, bytes(body))

    def do_40007(self, conn, pkt, b, s):
        if i32(b, 4) == 1:
            s.playing = False
            self.emit("STOP")
        if i32(b, 8) == 1:
            self.emit("TALKSTOP %d" % i32(b, 16))
        self.answer(conn, pkt, b"")

    def do_40008(self, conn, pkt, b, s):
        self.emit("PTZ %d %d %d %d" % (i32(b, 4), i32(b, 8), i32(b, 12), i32(b, 16)))
        self.answer(conn, pkt, b"")

    def do_40009(self, conn, pkt, b, s):
        self.emit("RECORD 1")
        self.answer(conn, pkt, b"")

    def do_4000a(self, conn, pkt, b, s):
        self.emit("RECORD 0")
        self.answer(conn, pkt, b"")

    def do_4000b(self, conn, pkt, b, s):
        self.emit("SEARCH %d" % i32(b, 28))
        recs = b""
        for i, f in enumerate(self.files):
            begin = DATE_TIME.pack(2026, 12, 14, 10, i, 0, 0)
            end = DATE_TIME.pack(2026, 12, 14, 10, i, 59, 0)
            name = f["name"].encode()[:127].ljust(128, b"\0")
            recs += name + struct.pack("<iii", f.get("len", 60), f.get("size", 0), f.get("type", 1)) + begin + end + \
                struct.pack("<HHi", 1, 2, 3)
        count = self.scripts.get(pkt.func, {}).get("count", len(self.files))
        self.answer(conn, pkt, b[:32].ljust(32, b"\0") + struct.pack("<i", count) + recs)

    def do_4000c(self, conn, pkt, b, s):
        index = i32(b, 132)
        self.emit("PLAYFILE %s %d" % (cstr(b[4:132]), index))
        s.stream_id = self.next_id
        self.next_id += 1
        s.video, s.audio = index in (0, 1), index in (0, 2)
        body = bytearray(300)
        struct.pack_into("<i", body, 136, s.stream_id)
        self.answer(conn, pkt, bytes(body))
        s.playing = True

    def do_4000d(self, conn, pkt, b, s):
        self.emit("PBSTOP %d" % i32(b, 4))
        s.playing = False
        self.answer(conn, pkt, b"")

    def do_4000e(self, conn, pkt, b, s):
        self.emit("PBCTRL %d %d" % (i32(b, 8), i32(b, 12)))
        self.answer(conn, pkt, b"")

    def do_4000f(self, conn, pkt, b, s):
        self.emit("ALARMCTRL %d" % i32(b, 4))
        self.answer(conn, pkt, b"")

    def do_40010(self, conn, pkt, b, s):
        on, audio = i32(b, 4), i32(b, 8)
        self.emit("CTRL %d %d" % (on, audio))
        if audio:
            s.audio = bool(on)
        else:
            s.video = bool(on)
        self.answer(conn, pkt, b"")

    def do_40011(self, conn, pkt, b, s):
        self.emit("DOWN %s" % cstr(b[4:132]))
        did = self.next_id
        self.next_id += 1
        s.down = [did, self.build_download(), 0]
        body = bytearray(136)
        struct.pack_into("<i", body, 132, did)
        self.answer(conn, pkt, bytes(body))

    def do_40012(self, conn, pkt, b, s):
        self.emit("DOWNSTOP %d" % i32(b, 4))
        s.down = None
        self.answer(conn, pkt, b"")

    def do_40013(self, conn, pkt, b, s):
        if not s.down or s.down[0] != i32(b, 4):
            self.answer(conn, pkt, bytes(20), 1)
            return
        data, off = s.down[1], s.down[2]
        n = max(0, min(self.cut, i32(b, 8), len(data) - off))
        s.down[2] = off + n
        self.emit("FETCH %d" % n)
        state = 1 if s.down[2] >= len(data) else 0
        self.answer(conn, pkt, b[:16].ljust(16, b"\0") + struct.pack("<i", state) + data[off:off + n])

    def do_40014(self, conn, pkt, b, s):
        self.emit("PWD %s" % cstr(b[4:36]))
        if self.password is not None and cstr(b[36:68]) != self.password:
            self.answer(conn, pkt, b"", 4)
            return
        if self.password is not None:
            self.password = cstr(b[68:100])
        self.answer(conn, pkt, b"")

    def do_40102(self, conn, pkt, b, s):
        if len(b) < 80:
            return
        n = i32(b, 76)
        data = b[80:80 + max(0, n)]
        self.talk_data += data
        if not self.quiet:
            self.emit("VOC %d %d" % (i32(b, 4), len(data)))

    # --- control -------------------------------------------------------------------------

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "reply":
            self.scripts[int(c["func"])] = c
            self.emit("ACK reply")
        elif cmd == "files":
            self.files = c.get("list", [])
            self.emit("ACK files")
        elif cmd == "download":
            if "cut" in c:
                self.cut = max(1, int(c["cut"]))
            if "record_len" in c:
                self.record_len, self.record_at = int(c["record_len"]), int(c.get("at", 0))
            if "frames" in c:
                self.down_frames = int(c["frames"])
            self.emit("ACK download")
        elif cmd == "alarm":
            text = c.get("text", "").encode()
            if c.get("nul", True):
                text += b"\0"
            for conn in list(self.conns.values()):
                if conn.session:
                    body = struct.pack("<ii", conn.session.sid, int(c.get("type", 1))) + \
                        DATE_TIME.pack(2026, 12, 14, 11, 0, 0, 0) + text
                    self.push(conn, P_ALARM, body)
            self.emit("ACK alarm")
        elif cmd == "restart":
            for conn in list(self.conns.values()):
                self.drop(conn)
            self.emit("ACK restart")
        elif cmd == "talk":
            self.emit("TALKDATA %s" % self.talk_data.hex())
            self.talk_data = bytearray()
            self.emit("ACK talk")
        elif cmd == "frames":
            for conn in self.conns.values():
                if conn.session:
                    conn.session.limit = int(c.get("n", -1))
            self.emit("ACK frames")
        else:
            self.command(c)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--rate", default="25", help="video frames per second, or max")
    ap.add_argument("--bench", action="store_true", help="10000-byte frames stamped with the send time")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    args = ap.parse_args(argv)
    MediaService(args.port, args.quiet, not args.no_stdin, user=args.user, password=args.password, rate=args.rate,
                 bench=args.bench).run()


if __name__ == "__main__":
    main()
