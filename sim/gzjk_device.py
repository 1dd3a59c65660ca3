"""GZJK device simulator (device management): a TCP device on 127.0.0.1 that takes the password
change, written from the wire format alone. All integers are little-endian.

    head (36 bytes): magic "JK_O" (commands) or "JK_V" (media) at 0, u32 opcode at 8, u32 body
        length at 12 (the packet is 36 + body length bytes), the rest 0
    a new connection may first carry an HTTP request text ("GET ..." up to its blank line): it is
        taken whole, not answered
    27 password change (80 bytes, body length 42, the two bytes behind the body zero; taken as
        80 bytes): user name at 36, old password at 50, new password
        at 64 (14 bytes each, NUL-padded); answered with opcode 28, body length 4, the result u32
        at 36: 0 when the user and the old password are --user and --password (the new password
        is kept), 1 otherwise, or the scripted --result (--flag 27:VALUE as well)

Run: python3 -m sim.gzjk_device --port 0 [--user admin --password admin123] [options]; it prints
"PORT <n>" first, then one event per line:
    CONN <id> | DISC <id> | HTTP <id> <bytes> <first line> | PWD <id> <user> <old> <new> <result>
    <ms since the HTTP text> | MSG <id> <opcode> | ERR <text>
Faults: --result N (every password answer carries N), --silent (no answers), --garbage N (junk
before every answer), --split N, and the receive faults every simulator shares
(sim/device_base.py: --slow-read, --drop, --delay, --flag, --silent-after, --close-after).
Control, one JSON object per line on standard input: {"cmd": "config", <option>: <value>},
{"cmd": "silent", "on": true|false}, {"cmd": "quit"}. The device ends when its standard input ends.

Standard library only.
"""
import argparse
import struct
import time

from sim.device_base import FAULT_OPTIONS, BaseConn, ScriptedDevice, run_main

HEAD_LEN = 36
OP_MODIFY_PWD, OP_MODIFY_PWD_RSP = 27, 28
MAX_BODY = 0x100000
MAGICS = (b"JK_O", b"JK_V")


def packet(opcode, body=b"", magic=b"JK_O"):
    head = bytearray(HEAD_LEN)
    head[0:4] = magic
    struct.pack_into("<II", head, 8, opcode, len(body))
    return bytes(head) + body


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


class Conn(BaseConn):
    def __init__(self, sock, cid):
        BaseConn.__init__(self, sock, cid)
        self.http_at = None  # when the HTTP text came


DEFAULTS = {
    "user": "admin",
    "password": "admin123",
    "result": -1,  # >= 0: every password answer carries it
    "silent": False,
    "garbage": 0,
    "split": 0,
    "split_gap": 2.0,
    "split_random": False,
}
DEFAULTS.update(FAULT_OPTIONS)


class GzjkDevice(ScriptedDevice):
    thread_name = "gzjk-device"

    def __init__(self, port=0, use_stdin=False, out=None, **options):
        self.cfg = dict(DEFAULTS)
        for k, v in options.items():
            if v is not None:
                if k not in DEFAULTS:
                    raise KeyError("unknown option %s" % k)
                self.cfg[k] = v
        ScriptedDevice.__init__(self, port, use_stdin, out)
        self.all_silent = bool(self.cfg["silent"])

    def new_conn(self, sock, cid):
        return Conn(sock, cid)

    def clean_garbage(self, out):
        return bytes(b if b != ord("J") else 0x20 for b in out)

    def on_readable(self, conn):
        data = self.read(conn)
        if not data:
            return
        conn.inbuf += data
        while conn.inbuf:
            if conn.inbuf[:4] in MAGICS:
                if len(conn.inbuf) < HEAD_LEN:
                    return
                opcode, n = struct.unpack_from("<II", conn.inbuf, 8)
                if n > MAX_BODY:
                    self.emit("ERR body length %d" % n)
                    self.drop(conn)
                    return
                # The password change is 80 bytes on the wire though its body length is 42: the
                # two bytes behind the body belong to it (zero).
                need = max(HEAD_LEN + n, 80) if opcode == OP_MODIFY_PWD else HEAD_LEN + n
                if len(conn.inbuf) < need:
                    return
                pkt = bytes(conn.inbuf[:need])
                del conn.inbuf[:need]
                self.deliver(conn, opcode, lambda o=opcode, p=pkt: self.on_packet(conn, o, p))
                if not conn.open:
                    return
            elif conn.inbuf[:4] == b"GET ":
                end = conn.inbuf.find(b"\r\n\r\n")
                if end < 0:
                    if len(conn.inbuf) > 4096:
                        self.emit("ERR http text too long")
                        self.drop(conn)
                    return
                raw = bytes(conn.inbuf[:end + 4])
                del conn.inbuf[:end + 4]
                conn.http_at = time.monotonic()
                self.emit("HTTP %d %d %s" % (conn.id, len(raw), raw.split(b"\r\n", 1)[0].decode("latin-1")))
            else:
                # Anything else is skipped up to the next magic or request text.
                cut = min([i for i in (conn.inbuf.find(m, 1) for m in MAGICS + (b"GET ",)) if i > 0] or
                          [len(conn.inbuf)])
                self.emit("ERR %d bytes skipped" % cut)
                del conn.inbuf[:cut]

    def on_packet(self, conn, opcode, pkt):
        if opcode != OP_MODIFY_PWD or len(pkt) < 78:
            self.emit("MSG %d %d" % (conn.id, opcode))
            return
        user, old, new = text(pkt[36:50]), text(pkt[50:64]), text(pkt[64:78])
        result = 0 if user == self.cfg["user"] and old == self.cfg["password"] else 1
        if int(self.cfg["result"]) >= 0:
            result = int(self.cfg["result"])
        result = self.scripted_flag(OP_MODIFY_PWD, result)
        if result == 0:
            self.cfg["password"] = new
        gap = -1 if conn.http_at is None else int((time.monotonic() - conn.http_at) * 1000)
        self.emit("PWD %d %s %s %s %d %d" % (conn.id, user or "-", old or "-", new or "-", result, gap))
        if struct.unpack_from("<I", pkt, 12)[0] != 42 or len(pkt) != 80 or pkt[78:80] != b"\0\0":
            self.emit("ERR password request layout")
        self.send_packet(conn, packet(OP_MODIFY_PWD_RSP, struct.pack("<I", result & 0xFFFFFFFF)))

    def do_command(self, c):
        cmd = c.get("cmd")
        if cmd == "config":
            for k, v in c.items():
                if k != "cmd":
                    if k not in DEFAULTS:
                        raise KeyError(k)
                    self.cfg[k] = v
        elif cmd == "silent":
            self.set_silent(c.get("on", True))
        elif cmd == "quit":
            self.running = False
        else:
            raise KeyError(cmd)
        self.emit("ACK %s" % cmd)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user")
    ap.add_argument("--password")
    for name in ("result", "garbage", "split"):
        ap.add_argument("--" + name, type=int)
    ap.add_argument("--split-gap", type=float)
    ap.add_argument("--silent", action="store_true", default=None)
    run_main(GzjkDevice, ap, argv)


if __name__ == "__main__":
    main()
