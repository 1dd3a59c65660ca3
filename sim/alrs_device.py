"""ALRS device simulator.

A TCP device on 127.0.0.1 that speaks ALRS, written from the wire format alone. All integers are
little-endian.

    message head (16 bytes): 0 u16 0, 2 u16 acknowledge flag (answers; 0 success), 4 u16 type,
        6 u16 PTZ command code, 8 u32 body length, 12 u32 0
    31 login      request (96): user name (36 bytes, NUL-padded) at 16, password (36) at 52, two
                  u32 0; answered with flag 0 (or --login-flag when the texts are not --user /
                  --password, "admin" and "admin123") and, on success, a 200-byte answer: u32 session value (--session) at
                  176, u8 second value at 182 (--short-login: a 16-byte answer with flag 0)
    32 heartbeat  16 bytes; answered with the same head (--silent stops all answers)
    71 realplay   on a new connection (28 bytes): u32 channel at 16, u8 stream at 20, u32 session at
                  24; answered with a head of flag --realplay-flag (0: success, then the media)
    101 PTZ       28 bytes: command code at 6, u32 channel at 16, u32 1 for a stop at 20, u32 class
                  at 24; not answered
    media         each frame in packets of at most --packet-max bytes (12-byte head included):
                  2 u16 packet count, 8 u16 packet number (0 first), 10 u16 payload length; packet
                  0's payload opens with the 40-byte frame head: "RSFm", frame type ('I', 'P',
                  'A'), 28 bytes 0, width u16 and height u16 (audio: u32 sample rate), frame rate
                  (audio: channels 1), audio bit rate value (64), 2 bytes 0
                  video from --video (H.264 Annex B access units, size and rate from its .facts),
                  audio from --audio (A-law, 320 bytes a frame); paced by time (--rate real) or as
                  fast as the socket takes (--rate max); --repeat passes (0: without end);
                  --bench-fps F sends synthetic video frames that carry their send time (u64 ns,
                  CLOCK_MONOTONIC) in their first 8 data bytes

--quiet prints only "PORT", command acknowledgements and errors. Faults: --garbage N (junk bytes before every packet on the order connection but the first),
--split N (packets sent in pieces of N bytes), --reorder K (every K-th video frame has its packets
1 and 2 swapped), --bad-tag K (every K-th frame's tag is "XXXX"), --count0 K (every K-th frame
declares 0 packets), --first-answer T (the realplay connection first gets a message of type T),
--realplay-flag F (refused), --ignore-realplay (never answered), --close-after-login, and the
receive faults every simulator shares (sim/device_base.py): --slow-read N, --drop TYPE[:NTH],
--delay TYPE:MS, --flag TYPE:VALUE (the acknowledge flag of the answers to TYPE: 31, 32, 71),
--silent-after TYPE, --close-after TYPE (events IGNORED, DROPPED, DELAYED, SILENT).

Run: python3 -m sim.alrs_device --port 0 [options]; it prints "PORT <n>" first, then one event per
line: CONN <id> | DISC <id> | LOGIN <id> <user> ok|fail | HB <id> | REALPLAY <id> <ch> <stream>
<session> | PTZ <id> <code> <ch> <stop> <class> | STREAM_END <id> <frames> | MSG <id> <type>.
Control, one JSON object per line on standard input: {"cmd": "silent", "on": true|false},
{"cmd": "close"}, {"cmd": "quit"}. The device ends when its standard input ends.

Standard library only.
"""
import argparse
import struct

from sim import media_stream
from sim.device_base import FAULT_OPTIONS, BaseConn, OptionDevice, ScriptedDevice, run_main

HEAD = struct.Struct("<HHHHII")
HEAD_LEN = 16
LOGIN, HEARTBEAT, REALPLAY, PTZ = 31, 32, 71, 101
MEDIA_HEAD_LEN = 12
FRAME_HEAD_LEN = 40
MAX_BODY = 0x1FFFFF


def head(mtype, body_len=0, flag=0, ptz_code=0):
    return HEAD.pack(0, flag, mtype, ptz_code, body_len, 0)


def frame_packets(ftype, data, packet_max, width=0, height=0, rate=25, tag=b"RSFm", count=None):
    """A frame as ALRS media packets (a list of bytes, in order)."""
    if ftype == b"A":
        info = struct.pack("<IBB2x", 8000, 1, 64)
    else:
        info = struct.pack("<HHBB2x", width, height, rate, 0)
    frame_head = tag + ftype + bytes(27) + info
    assert len(frame_head) == FRAME_HEAD_LEN
    payload = frame_head + data
    step = max(1, packet_max - MEDIA_HEAD_LEN)
    pieces = [payload[i:i + step] for i in range(0, len(payload), step)] or [b""]
    n = len(pieces) if count is None else count
    return [struct.pack("<HHIHH", 0, n, 0, i, len(p)) + p for i, p in enumerate(pieces)]


class AlrsSource(media_stream.VectorSource):
    """The committed vectors (or synthetic benchmark video) as ALRS frames, with the media faults."""

    def __init__(self, cfg):
        media_stream.VectorSource.__init__(self, cfg)
        self.cfg = cfg
        self.count = 0

    def frame(self, ftype, data):
        self.count += 1
        cfg, k = self.cfg, self.count
        tag = b"XXXX" if cfg["bad_tag"] and k % cfg["bad_tag"] == 0 else b"RSFm"
        count = 0 if cfg["count0"] and k % cfg["count0"] == 0 else None
        pkts = frame_packets(ftype, data, cfg["packet_max"], self.width, self.height, self.fps, tag, count)
        if cfg["reorder"] and ftype != b"A" and k % cfg["reorder"] == 0 and len(pkts) > 2:
            pkts[1], pkts[2] = pkts[2], pkts[1]
        return b"".join(pkts)

    def packet(self, item, offset_ms):
        _ts, kind, key, payload = item
        return self.frame(b"A" if kind == 1 else (b"I" if key else b"P"), payload)

    def bench_packet(self, index):
        key = index % self.gop == 0
        return self.frame(b"I" if key else b"P", self.bench_payload(index)), key


class Conn(BaseConn):
    def __init__(self, sock, cid):
        BaseConn.__init__(self, sock, cid)
        self.stream = None
        self.is_media = False


DEFAULTS = {
    "user": "admin", "password": "admin123", "quiet": False, "login_flag": 1, "session": 0x5A5A0001, "short_login": False,
    "realplay_flag": 0, "ignore_realplay": False, "first_answer": 0, "close_after_login": False,
    "packet_max": 1400, "video": "", "audio": "", "rate": "real", "repeat": 1,
    "bench_fps": 0.0, "bench_bitrate": 2000000, "bench_gop": 0, "bench_frames": 0,
    "reorder": 0, "bad_tag": 0, "count0": 0,
    "garbage": 0, "split": 0, "split_gap": 1, "split_random": False,
    # What the shared media source reads.
    "fps": 0, "size": "", "video_kbps": 0, "video_codec": 1, "audio_codec": 14, "audio_rate": 8000,
    "audio_frame": 320,
}
DEFAULTS.update(FAULT_OPTIONS)  # slow reads, dropped and delayed messages, scripted flags, silence


class AlrsDevice(media_stream.StreamSender, OptionDevice):
    defaults = DEFAULTS

    def __init__(self, port=0, use_stdin=False, out=None, **options):
        OptionDevice.__init__(self, port, use_stdin, out, **options)
        self.source = None

    def new_conn(self, sock, cid):
        return Conn(sock, cid)

    def wire(self, conn, data):
        # Garbage goes on the order connection only: media has no magic to resynchronise on.
        if conn.is_media:
            conn.sent_packets += 1
            return data
        return ScriptedDevice.wire(self, conn, data)

    def on_readable(self, conn):
        data = self.read(conn)
        if not data:
            return
        conn.inbuf += data
        while len(conn.inbuf) >= HEAD_LEN:
            _z, _flag, mtype, code, n, _z2 = HEAD.unpack_from(conn.inbuf)
            if n > MAX_BODY:
                self.emit("ERR body length %d" % n)
                self.drop(conn)
                return
            if len(conn.inbuf) < HEAD_LEN + n:
                break
            pkt = bytes(conn.inbuf[:HEAD_LEN + n])
            del conn.inbuf[:HEAD_LEN + n]
            self.deliver(conn, mtype, lambda t=mtype, k=code, p=pkt: self.on_message(conn, t, k, p))
            if not conn.open:
                return

    def on_message(self, conn, mtype, code, pkt):
        if mtype == LOGIN and len(pkt) >= 88:
            user = pkt[16:52].split(b"\0")[0].decode("latin-1")
            pwd = pkt[52:88].split(b"\0")[0].decode("latin-1")
            ok = user == self.cfg["user"] and pwd == self.cfg["password"]
            self.emit("LOGIN %d %s %s" % (conn.id, user, "ok" if ok else "fail"))
            flag = self.scripted_flag(LOGIN, 0 if ok else int(self.cfg["login_flag"]))
            if not ok or flag:
                self.send_packet(conn, head(LOGIN, 0, flag))
            elif self.cfg["short_login"]:
                self.send_packet(conn, head(LOGIN))
            else:
                body = bytearray(200 - HEAD_LEN)
                struct.pack_into("<I", body, 176 - HEAD_LEN, int(self.cfg["session"]) & 0xFFFFFFFF)
                body[182 - HEAD_LEN] = 3
                self.send_packet(conn, head(LOGIN, len(body)) + bytes(body))
            if ok and not flag and self.cfg["close_after_login"]:
                self.at(0.05, lambda c=conn: self.drop(c))
        elif mtype == HEARTBEAT:
            self.emit("HB %d" % conn.id)
            self.send_packet(conn, head(HEARTBEAT, 0, self.scripted_flag(HEARTBEAT, 0)))
        elif mtype == REALPLAY and len(pkt) >= 28:
            ch, stream, session = struct.unpack_from("<I", pkt, 16)[0], pkt[20], struct.unpack_from("<I", pkt, 24)[0]
            self.emit("REALPLAY %d %d %d %d" % (conn.id, ch, stream, session))
            conn.is_media = True
            if self.cfg["ignore_realplay"]:
                return
            if self.cfg["first_answer"]:
                self.send_packet(conn, head(int(self.cfg["first_answer"])))
            flag = self.scripted_flag(REALPLAY, int(self.cfg["realplay_flag"]))
            self.send_packet(conn, head(REALPLAY, 0, flag))
            if flag == 0:
                self.start_stream(conn)
        elif mtype == PTZ and len(pkt) >= 28:
            ch, stop, cls = struct.unpack_from("<III", pkt, 16)
            self.emit("PTZ %d %d %d %d %d" % (conn.id, code, ch, stop, cls))
        else:
            self.emit("MSG %d %d" % (conn.id, mtype))

    # --- media ---------------------------------------------------------------------------

    def new_source(self):
        return AlrsSource(self.cfg)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    for name in ("user", "password", "video", "audio"):
        ap.add_argument("--" + name)
    ap.add_argument("--rate", choices=["real", "max"])
    for name in ("login-flag", "session", "realplay-flag", "first-answer", "packet-max", "repeat", "bench-frames",
                 "bench-bitrate", "bench-gop", "reorder", "bad-tag", "count0", "garbage", "split", "split-gap"):
        ap.add_argument("--" + name, type=int)
    ap.add_argument("--bench-fps", type=float)
    for name in ("short-login", "ignore-realplay", "close-after-login", "split-random", "quiet"):
        ap.add_argument("--" + name, action="store_true", default=None)
    run_main(AlrsDevice, ap, argv)


if __name__ == "__main__":
    main()
