"""Toy live-view device: the smallest device a live-view module can talk to.

It serves the toy protocol below on 127.0.0.1 (port 0 by default), so that a module written only
by filling the module base's hooks can be proven end to end. The protocol is this fixture's own.

Every packet: an 8-byte head, then the body. All integers little-endian.
    0  u16  magic 0x4C54 ("TL")
    2  u8   type: 1 login, 2 keep-alive, 3 open, 4 close, 5 PTZ, 6 frame
    3  u8   result in answers (0 success)
    4  u32  body length
Bodies:
    login (client -> device, on the order connection): user name (32 bytes), password (32 bytes);
        answered with type 1 and result 0, or 1 when they are not the scripted ones
    keep-alive: no body, answered with a keep-alive
    open (on a new connection, which becomes that camera's media connection): u8 channel,
        u8 stream; answered with type 3 (result 0, or 2 for a channel above 15), then the frames
    close (on the order connection): u8 channel, u8 stream; the media of that channel stops
    PTZ (on the order connection): u32 command, u32 speed; not answered
    frame (device -> client, media connection): u8 kind (1 I-frame, 2 P-frame, 3 PCM audio),
        3 bytes 0, u32 timestamp in ms, then the data
The frames: a group of ten video frames (one I-frame, nine P-frames), each followed by an audio
frame, --frames video frames in all, 40 ms apart in time and sent --gap-ms apart; video frame i
carries the bytes b"V%04d" % i repeated to 200 bytes, audio frame i b"A%04d" % i to 320 bytes.

Run: python3 -m sim.toy_live_device --port 0 [--user admin --password admin] [--frames 30]
It prints "PORT <n>" first, then one event per line:
    LOGIN <user> <result> | BEAT | OPEN <ch> <stream> | CLOSE <ch> <stream> | PTZ <cmd> <speed> |
    SENT <ch> <frames> (a media connection sent all its frames) | DISC
The device ends when its standard input ends (unless --no-stdin).

Standard library only.
"""
import argparse
import socket
import struct
import sys
import threading
import time

MAGIC = 0x4C54
HEAD = struct.Struct("<HBBI")


def packet(ptype, body=b"", result=0):
    return HEAD.pack(MAGIC, ptype, result, len(body)) + body


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Device:
    def __init__(self, args):
        self.args = args
        self.closed = set()   # channels whose media must stop
        self.lock = threading.Lock()

    def read_packet(self, sock):
        head = b""
        while len(head) < HEAD.size:
            part = sock.recv(HEAD.size - len(head))
            if not part:
                return None
            head += part
        magic, ptype, _result, n = HEAD.unpack(head)
        if magic != MAGIC or n > 4096:
            return None
        body = b""
        while len(body) < n:
            part = sock.recv(n - len(body))
            if not part:
                return None
            body += part
        return ptype, body

    def serve(self, sock):
        try:
            while True:
                got = self.read_packet(sock)
                if got is None:
                    break
                ptype, body = got
                if ptype == 1 and len(body) == 64:
                    user = body[:32].split(b"\0")[0].decode("latin-1")
                    pwd = body[32:].split(b"\0")[0].decode("latin-1")
                    ok = user == self.args.user and pwd == self.args.password
                    say("LOGIN %s %d" % (user, 0 if ok else 1))
                    sock.sendall(packet(1, result=0 if ok else 1))
                elif ptype == 2:
                    say("BEAT")
                    sock.sendall(packet(2))
                elif ptype == 3 and len(body) == 2:
                    ch, stream = body[0], body[1]
                    say("OPEN %d %d" % (ch, stream))
                    if ch > 15:
                        sock.sendall(packet(3, result=2))
                        continue
                    with self.lock:
                        self.closed.discard(ch)
                    sock.sendall(packet(3))
                    self.stream(sock, ch)
                elif ptype == 4 and len(body) == 2:
                    say("CLOSE %d %d" % (body[0], body[1]))
                    with self.lock:
                        self.closed.add(body[0])
                elif ptype == 5 and len(body) == 8:
                    say("PTZ %d %d" % struct.unpack("<II", body))
        except OSError:
            pass
        say("DISC")
        sock.close()

    def stream(self, sock, ch):
        sent = 0
        for i in range(self.args.frames):
            with self.lock:
                if ch in self.closed:
                    break
            video = (b"V%04d" % i * 40)[:200]
            kind = 1 if i % 10 == 0 else 2
            sock.sendall(packet(6, struct.pack("<B3xI", kind, 40 * i) + video) +
                         packet(6, struct.pack("<B3xI", 3, 40 * i) + (b"A%04d" % i * 64)[:320]))
            sent += 1
            time.sleep(self.args.gap_ms / 1000.0)
        say("SENT %d %d" % (ch, sent))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    ap.add_argument("--frames", type=int, default=30)
    ap.add_argument("--gap-ms", type=int, default=5)
    ap.add_argument("--no-stdin", action="store_true")
    args = ap.parse_args()
    dev = Device(args)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(16)
    say("PORT %d" % srv.getsockname()[1])

    def accept():
        while True:
            try:
                sock, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=dev.serve, args=(sock,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    if args.no_stdin:
        while True:
            time.sleep(3600)
    for _ in sys.stdin:
        pass


if __name__ == "__main__":
    main()
