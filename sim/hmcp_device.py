"""HMCP device simulator.

A TCP device on 127.0.0.1 that speaks HMCP, written from the wire format alone: service packets
(sim/service_packet.py: 16-byte frame head, 24-byte service head, body; all integers
little-endian), the whole session on the one connection a camera opens.

    0x60001 login   request body 72: user name (32 bytes, NUL-padded), password (32), 8 bytes 0;
                    answered with the request's head as a response: result 0 (or --login-result
                    when the texts are not --user / --password, "admin" and "admin123"); a
                    success carries a body of 80 bytes with the session value (--session) as u32
                    at 104 of the packet (--short-login: a body of 60 bytes, ending before it)
    0x60003 open    request body 24: session, channel, stream as u32 at 0, 4, 8; answered with
                    result --open-result (0: success, then the media) unless --ignore-open
    0x60004 close   the open's body; answered with result --close-result; the media stop
    0x60102 media   from the device, packet type 0: a body of 4 bytes 0, the 68-byte media frame
                    head (seventeen i32: media type 0 video / 1 audio, timestamp ms, 0, video
                    codec 10 (H.264), width, height, bit rate kbps, frame rate, frame type 1 key /
                    2 other, 0, audio codec 21 (A-law), bits per sample 8, sample rate, channels 1,
                    frame flag 0, play position 0, file length 0), u32 data length, the data (so
                    the head lies at 44 of the packet and the data at 116)
                    video from --video (H.264 Annex B access units, size and rate from its .facts),
                    audio from --audio (A-law, 320 bytes a frame); paced by time (--rate real) or
                    as fast as the socket takes (--rate max); --repeat passes (0: without end);
                    --bench-fps F sends synthetic video frames that carry their send time (u64 ns,
                    CLOCK_MONOTONIC) in their first 8 data bytes
    0x000001        a heartbeat request is echoed as the response; --heartbeat S sends one every S
                    seconds, and the client's echo is recorded (HBR)

Faults: --login-result R, --short-login, --open-result R (refused), --ignore-open (never
answered), --media-type T with --media-every K (every K-th frame carries media type T instead of
its own), --short-media K (every K-th frame is preceded by a media packet of 100 bytes, under the
116 a frame head needs), --garbage N (junk bytes, never 0xFF, before every packet but the first),
--split N (packets in pieces of N bytes), and the receive faults every simulator shares
(sim/device_base.py): --slow-read N, --drop TYPE[:NTH], --delay TYPE:MS, --flag TYPE:VALUE (the
result of the answers to TYPE), --silent-after TYPE, --close-after TYPE, where TYPE is a function
id (0x60001, 0x60003, 0x60004, 1). --quiet prints only "PORT", command acknowledgements and
errors.

Run: python3 -m sim.hmcp_device --port 0 [options]; it prints "PORT <n>" first, then one event
per line: CONN <id> | DISC <id> | LOGIN <id> <user> ok|fail | OPEN <id> <session> <ch> <stream> |
CLOSE <id> <session> <ch> <stream> | HB <id> (heartbeat request echoed) | HBR <id> (heartbeat
response) | STREAM_END <id> <frames> | MSG <id> <func> | ERR <text>.
Control, one JSON object per line on standard input: {"cmd": "silent", "on": true|false},
{"cmd": "close"}, {"cmd": "quit"}. The device ends when its standard input ends.

Standard library only.
"""
import argparse
import struct

from sim import media_stream
from sim.device_base import FAULT_OPTIONS, BaseConn, OptionDevice, run_main
from sim.service_packet import HEARTBEAT, FramingError, Packet, heartbeat_echo, parse_packets

LOGIN, OPEN, CLOSE, MEDIA = 0x60001, 0x60003, 0x60004, 0x60102
FRAME_HEAD = struct.Struct("<17i")
VIDEO_CODEC_H264, AUDIO_CODEC_ALAW = 10, 21


def media_packet(media_type, ts, data, width=0, height=0, kbps=0, fps=0, key=False, rate=8000):
    """One frame as an HMCP media packet; media_type 1 writes an audio head, anything else a
    video head (with that type)."""
    if media_type == 1:
        head = FRAME_HEAD.pack(1, ts, 0, 0, 0, 0, 0, 0, 0, 0, AUDIO_CODEC_ALAW, 8, rate, 1, 0, 0, 0)
    else:
        head = FRAME_HEAD.pack(media_type, ts, 0, VIDEO_CODEC_H264, width, height, kbps, fps, 1 if key else 2, 0,
                               0, 0, 0, 0, 0, 0, 0)
    body = bytes(4) + head + struct.pack("<I", len(data)) + data
    return Packet(MEDIA, 0, 0, 0, 0, body).encode()


class HmcpSource(media_stream.VectorSource):
    """The committed vectors (or synthetic benchmark video) as HMCP media packets, with the media
    faults."""

    def __init__(self, cfg):
        media_stream.VectorSource.__init__(self, cfg)
        self.cfg = cfg
        self.count = 0

    def frame(self, kind, ts, key, data):
        self.count += 1
        cfg, k = self.cfg, self.count
        mtype = kind
        if cfg["media_every"] and k % cfg["media_every"] == 0:
            mtype = int(cfg["media_type"])
        out = media_packet(mtype, ts, data, self.width, self.height, self.kbps, self.fps, key)
        if cfg["short_media"] and k % cfg["short_media"] == 0:
            out = media_packet(kind, ts, b"", self.width, self.height, self.kbps, self.fps, key)[:100] + out
            out = bytearray(out)
            struct.pack_into("<I", out, 4, 100)
            struct.pack_into("<I", out, 36, 60)
            out = bytes(out)
        return out

    def packet(self, item, offset_ms):
        ts, kind, key, payload = item
        return self.frame(kind, ts + offset_ms, key, payload)

    def bench_packet(self, index):
        key = index % self.gop == 0
        return self.frame(0, 0, key, self.bench_payload(index)), key


class Conn(BaseConn):
    def __init__(self, sock, cid):
        BaseConn.__init__(self, sock, cid)
        self.stream = None
        self.beat_trans = 0


DEFAULTS = {
    "user": "admin", "password": "admin123", "quiet": False, "login_result": 1, "session": 0x5A5A0001,
    "short_login": False, "open_result": 0, "ignore_open": False, "close_result": 0, "heartbeat": 0.0,
    "media_type": 100, "media_every": 0, "short_media": 0,
    "video": "", "audio": "", "rate": "real", "repeat": 1,
    "bench_fps": 0.0, "bench_bitrate": 2000000, "bench_gop": 0, "bench_frames": 0,
    "garbage": 0, "split": 0, "split_gap": 1, "split_random": False,
    # What the shared media source reads.
    "fps": 0, "size": "", "video_kbps": 0, "video_codec": 1, "audio_codec": 2, "audio_rate": 8000,
    "audio_frame": 320,
}
DEFAULTS.update(FAULT_OPTIONS)  # slow reads, dropped and delayed messages, scripted results, silence


class HmcpDevice(media_stream.StreamSender, OptionDevice):
    defaults = DEFAULTS

    def __init__(self, port=0, use_stdin=False, out=None, **options):
        OptionDevice.__init__(self, port, use_stdin, out, **options)
        self.source = None

    def new_conn(self, sock, cid):
        conn = Conn(sock, cid)
        if float(self.cfg["heartbeat"]) > 0:
            self.at(float(self.cfg["heartbeat"]), lambda c=conn: self.beat(c))
        return conn

    def clean_garbage(self, out):
        # Junk never holds 0xFF, so it cannot pass for a frame head's flag.
        return bytes(b if b != 0xFF else 0xFE for b in out)

    def beat(self, conn):
        if not conn.open:
            return
        if not self.is_silent(conn):
            conn.beat_trans = (conn.beat_trans + 1) & 0x7FFFFFFF
            self.send_packet(conn, Packet(HEARTBEAT, 0x80000000 | conn.beat_trans, conn.beat_trans).encode())
        self.at(float(self.cfg["heartbeat"]), lambda c=conn: self.beat(c))

    def on_readable(self, conn):
        data = self.read(conn)
        if not data:
            return
        conn.inbuf += data
        try:
            for pkt, raw in parse_packets(conn.inbuf):
                self.deliver(conn, pkt.func, lambda p=pkt, r=raw: self.on_packet(conn, p, r))
                if not conn.open:
                    return
        except FramingError as e:
            self.emit("ERR framing %s" % e)
            self.drop(conn)

    def answer(self, conn, req, result, body=b""):
        self.send_packet(conn, Packet(req.func, req.trans, req.seq, 1, result, body, req.version).encode())

    def on_packet(self, conn, pkt, raw):
        if pkt.func == HEARTBEAT:
            if pkt.ptype == 0:
                self.emit("HB %d" % conn.id)
                self.send_packet(conn, heartbeat_echo(raw))
            else:
                self.emit("HBR %d" % conn.id)
            return
        if pkt.ptype != 0:
            self.emit("MSG %d %d" % (conn.id, pkt.func))
            return
        if pkt.func == LOGIN and len(pkt.body) >= 64:
            user = pkt.body[0:32].split(b"\0")[0].decode("latin-1")
            pwd = pkt.body[32:64].split(b"\0")[0].decode("latin-1")
            ok = user == self.cfg["user"] and pwd == self.cfg["password"]
            self.emit("LOGIN %d %s %s" % (conn.id, user, "ok" if ok else "fail"))
            result = self.scripted_flag(LOGIN, 0 if ok else int(self.cfg["login_result"]))
            if result != 0:
                self.answer(conn, pkt, result)
                return
            body = bytearray(60 if self.cfg["short_login"] else 80)
            if not self.cfg["short_login"]:
                struct.pack_into("<I", body, 104 - 40, int(self.cfg["session"]) & 0xFFFFFFFF)
            self.answer(conn, pkt, 0, bytes(body))
        elif pkt.func in (OPEN, CLOSE) and len(pkt.body) >= 12:
            session, ch, stream = struct.unpack_from("<III", pkt.body, 0)
            self.emit("%s %d %d %d %d" % ("OPEN" if pkt.func == OPEN else "CLOSE", conn.id, session, ch, stream))
            if pkt.func == OPEN:
                if self.cfg["ignore_open"]:
                    return
                result = self.scripted_flag(OPEN, int(self.cfg["open_result"]))
                self.answer(conn, pkt, result)
                if result == 0:
                    self.start_stream(conn)
            else:
                if conn.stream is not None:
                    self.end_stream(conn)
                self.answer(conn, pkt, self.scripted_flag(CLOSE, int(self.cfg["close_result"])))
        else:
            self.emit("MSG %d %d" % (conn.id, pkt.func))

    # --- media ---------------------------------------------------------------------------

    def new_source(self):
        return HmcpSource(self.cfg)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    for name in ("user", "password", "video", "audio"):
        ap.add_argument("--" + name)
    ap.add_argument("--rate", choices=["real", "max"])
    for name in ("login-result", "session", "open-result", "close-result", "media-type", "media-every",
                 "short-media", "repeat", "bench-frames", "bench-bitrate", "bench-gop", "garbage", "split",
                 "split-gap"):
        ap.add_argument("--" + name, type=lambda v: int(v, 0))
    for name in ("bench-fps", "heartbeat"):
        ap.add_argument("--" + name, type=float)
    for name in ("short-login", "ignore-open", "split-random", "quiet"):
        ap.add_argument("--" + name, action="store_true", default=None)
    run_main(HmcpDevice, ap, argv)


if __name__ == "__main__":
    main()
