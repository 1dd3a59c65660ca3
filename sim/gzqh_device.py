"""GZQH device simulator.

A TCP device on 127.0.0.1 that speaks GZQH, written from the wire format alone. All integers are
little-endian.

    packet head (23 bytes): 0 magic "MO_O" (commands) or "MO_V" (media), 4 u16 opcode, 6..14 0,
        15 u32 body length, 19..22 0; the body follows
    16   camera parameters: the request is the bare head; answered with an "MO_O" packet of opcode
         16 and a body of --param-len bytes (the camera parameters, a counting pattern here)
    255  keep-alive: the bare head; answered with the bare head of opcode 255 (not with
         --lone-answer)

The device sends nothing on its own: the answer to opcode 16 is the last packet it sends until
the client asks again, so a client that waits for the next packet to end the current one hangs.

Faults: --silent (no answer at all), --garbage N (N junk bytes in front of every packet the
device sends, the first included; junk never holds an "M", so it cannot pass for a magic),
--split N (packets sent in pieces of N bytes, --split-gap ms apart, --split-random), --lone-answer
(only the first opcode-16 request is answered: nothing ever follows that answer), and the receive
faults every simulator shares (sim/device_base.py): --slow-read N, --drop OPCODE[:NTH],
--delay OPCODE:MS, --silent-after OPCODE, --close-after OPCODE.

Run: python3 -m sim.gzqh_device --port 0 [options]; it prints "PORT <n>" first, then one event per
line: CONN <id> | DISC <id> | PARAM <id> | KEEPALIVE <id> <n> (the n-th of the connection) |
MSG <id> <opcode> | ERR <text>. Control, one JSON object per line on standard input:
{"cmd": "silent", "on": true|false}, {"cmd": "close"}, {"cmd": "quit"}. The device ends when its
standard input ends.

Standard library only.
"""
import argparse
import struct

from sim.device_base import FAULT_OPTIONS, BaseConn, OptionDevice, run_main

HEAD_LEN = 23
MAGIC_O, MAGIC_V = b"MO_O", b"MO_V"
CAMERA_PARAM, KEEP_ALIVE = 16, 255
MAX_BODY = 0x1FFFFF


def packet(opcode, body=b"", magic=MAGIC_O):
    """A whole packet: the 23-byte head and the body."""
    return magic + struct.pack("<H", opcode) + bytes(9) + struct.pack("<I", len(body)) + bytes(4) + body


class Conn(BaseConn):
    def __init__(self, sock, cid):
        BaseConn.__init__(self, sock, cid)
        self.keepalives = 0
        self.params = 0


DEFAULTS = {
    "quiet": False, "param_len": 64, "lone_answer": False,
    "garbage": 0, "split": 0, "split_gap": 1, "split_random": False,
}
DEFAULTS.update(FAULT_OPTIONS)


class GzqhDevice(OptionDevice):
    defaults = DEFAULTS

    def __init__(self, port=0, use_stdin=False, out=None, silent=False, **options):
        OptionDevice.__init__(self, port, use_stdin, out, **options)
        self.all_silent = bool(silent)

    def new_conn(self, sock, cid):
        c = Conn(sock, cid)
        c.silent = self.all_silent
        return c

    def clean_garbage(self, out):
        return bytes(ord("m") if b == ord("M") else b for b in out)

    def wire(self, conn, data):
        # Junk goes in front of every packet, the first included: the connect's only answer must
        # be found behind it.
        if self.cfg["garbage"]:
            data = self.garbage(int(self.cfg["garbage"])) + data
        conn.sent_packets += 1
        return data

    def on_readable(self, conn):
        data = self.read(conn)
        if not data:
            return
        conn.inbuf += data
        while len(conn.inbuf) >= HEAD_LEN:
            magic = bytes(conn.inbuf[:4])
            if magic not in (MAGIC_O, MAGIC_V):
                self.emit("ERR magic %r" % magic)
                self.drop(conn)
                return
            opcode = struct.unpack_from("<H", conn.inbuf, 4)[0]
            n = struct.unpack_from("<I", conn.inbuf, 15)[0]
            if n > MAX_BODY:
                self.emit("ERR body length %d" % n)
                self.drop(conn)
                return
            if len(conn.inbuf) < HEAD_LEN + n:
                break
            del conn.inbuf[:HEAD_LEN + n]
            self.deliver(conn, opcode, lambda op=opcode: self.on_message(conn, op))
            if not conn.open:
                return

    def on_message(self, conn, opcode):
        if opcode == CAMERA_PARAM:
            conn.params += 1
            self.emit("PARAM %d" % conn.id)
            if self.cfg["lone_answer"] and conn.params > 1:
                return
            body = bytes((0x30 + i) & 0xFF for i in range(int(self.cfg["param_len"])))
            self.send_packet(conn, packet(CAMERA_PARAM, body))
        elif opcode == KEEP_ALIVE:
            conn.keepalives += 1
            self.emit("KEEPALIVE %d %d" % (conn.id, conn.keepalives))
            if not self.cfg["lone_answer"]:
                self.send_packet(conn, packet(KEEP_ALIVE))
        else:
            self.emit("MSG %d %d" % (conn.id, opcode))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    for name in ("param-len", "garbage", "split", "split-gap"):
        ap.add_argument("--" + name, type=int)
    for name in ("silent", "lone-answer", "split-random", "quiet"):
        ap.add_argument("--" + name, action="store_true", default=None)
    run_main(GzqhDevice, ap, argv)


if __name__ == "__main__":
    main()
