"""Alarm server simulator: the address query over plain datagrams and the alarm connection.

Written from the wire formats alone:

    plain datagram:  28-byte head (u16 packet id, u16 magic 0xFFAB, u32, u32, u32, u32,
                     u16 flags with the transport bit 0x0100 clear, u16, u16, u16 datagram
                     length), then a service packet
    service packet:  16-byte frame head (u32 0xFFFFFFFF, u32 whole size, u32 0, u16 scramble
                     flag, u8 encryption type, u8 0), 24-byte service head (u16 version 0x0100,
                     u16 packet type 0 request / 1 response, u32 function id, u32 transaction,
                     u32 sequence, i32 result, u32 body length), body

UDP: the query CINP_QUERY_AUTH_SRV_ADDR (0x140005; body: client id 32, user text 128, zeros to
180) is answered with a 180-byte body whose address text (16) stands at 160 and port (u16) at
176: the alarm server's TCP address and port unless told otherwise, a scripted result, or
nothing (silence).

TCP: the login MONA_UDMK_ALARM_LOGIN (0x30153, 284-byte body: client id 32, value i32, user
text 128, texts 32, 32, 28, the value 2) is answered with result 0 (body: login value i32), 3,
11 (body: login value, redirect address 16 at 4, port u16 at 20) or another code. Heartbeats
(function 1): a request from the client is answered with the same packet as a response; the
server sends its own on command. Pushes 0x30407..0x3040b on command, a number of them, as fast
as the socket takes them or at a rate.

Run: python3 -m sim.alarm_server --port 0 [--udp-port 0|-1 (the TCP port's number)] [--login 0|3|11:ADDR:PORT|CODE]
     [--login-value V] [--quiet] [--host ADDR (default 127.0.0.1)]
Prints "PORT <tcp> <udp>" first. Events: CONN <id> | DISC <id> | QUERY <peer>:<port> <client id>
| LOGIN <id> <client id> <value> <user text> <text1> <text2> <text3> <two> | HB <id> (heartbeat
request from the client) | HBR <id> (the client's answer to ours) | PUSHED <n> | ERR <text>.
Control, one JSON object per line, acknowledged "ACK <cmd>":
    {"cmd": "query", "mode": "answer" | "silent", "result": R, "addr": A, "port": P}
    {"cmd": "login", "result": R, "addr": A, "port": P, "value": V}   (addr/port: redirect)
    {"cmd": "hb_answer", "on": b}              answer the client's heartbeats or not
    {"cmd": "silent", "on": b}                 send nothing at all on TCP (no answers, no pushes)
    {"cmd": "heartbeat"}                       a heartbeat request to every connection
    {"cmd": "push", "func": F, "body": "<hex>", "count": N, "rate": per_s (0: at once),
     "len": L (cut or zero-pad the body to L bytes), "stamp": b (with "rate": the monotonic
     clock in ns at each write, u64 at body offset 376)}
    {"cmd": "split", "n": bytes}               everything sent goes in pieces of n bytes
    {"cmd": "merge", "on": b}                  a push command's packets go out in one write
    {"cmd": "raw", "hex": "<bytes>"}           bytes as they are, to every connection
    {"cmd": "close"}                           closes every connection
    {"cmd": "restart", "refuse_ms": N}         closes every connection and the listener, refuses
                                               connects for N ms, then listens on the same port
    {"cmd": "move"}                            listens on a new port from now on (queries answer
                                               it); prints "MOVED <port>"
    {"cmd": "stats"}                           prints "STATS conns=<n> logins=<n> hbs=<n>"
"""
import argparse
import os
import socket
import struct
import sys
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from sim import packet_keys  # noqa: E402
from sim.loop import Loop  # noqa: E402

FRAME = struct.Struct("<IIIHBB")
SERVICE = struct.Struct("<HHIIIiI")
FLAG = 0xFFFFFFFF
MAGIC = 0xFFAB
FLAG_RUT = 0x0100
QUERY = 0x140005
LOGIN = 0x30153
HEARTBEAT = 0x000001
PUSHES = (0x30407, 0x30408, 0x30409, 0x3040A, 0x3040B)
MAX_PACKET = 0xFFFFF


def text(s, n):
    raw = s.encode("utf-8")[:n]
    return raw + b"\x00" * (n - len(raw))


def cstr(raw):
    return raw.split(b"\x00", 1)[0].decode("utf-8", "replace")


def packet(func, ptype, result, body, trans=0):
    return FRAME.pack(FLAG, 40 + len(body), 0, 0, 0, 0) + \
        SERVICE.pack(0x0100, ptype, func, trans, 0, result, len(body)) + body


def plain_datagram(pkt):
    now = int(time.monotonic() * 1000) & 0xFFFFFFFF
    return struct.pack("<HHIIIIHHHH", 0xEFC1, MAGIC, now, int(time.time()) & 0xFFFFFFFF, 0, 0, 0, 0, 0,
                       (28 + len(pkt)) & 0xFFFF) + pkt


def parse_datagram(data):
    """(function id, packet type, body) of a plain datagram; ValueError otherwise."""
    if len(data) < 68:
        raise ValueError("short datagram %d" % len(data))
    magic, = struct.unpack_from("<H", data, 2)
    flags, = struct.unpack_from("<H", data, 20)
    if magic != MAGIC or flags & FLAG_RUT:
        raise ValueError("not a plain datagram")
    flag, size, _r, _scr, enc, _r2 = FRAME.unpack_from(data, 28)
    if flag != FLAG or size < 40 or 28 + size > len(data):
        raise ValueError("bad frame")
    _v, ptype, func, _t, _s, _res, blen = SERVICE.unpack_from(data, 44)
    if 40 + blen > size:
        raise ValueError("body past the packet")
    body = data[68:68 + blen]
    if enc == 2:
        body = packet_keys.decrypt_body(body)
    return func, ptype, body


class Conn:
    def __init__(self, sock, cid):
        self.sock, self.id = sock, cid
        self.inbuf = bytearray()
        self.out = bytearray()
        self.open = True
        self.split_due = 0.0  # when the next split piece may leave


class AlarmServer(Loop):
    def __init__(self, port=0, udp_port=0, login="0", login_value=7, quiet=False, use_stdin=True, out=sys.stdout,
                 host="127.0.0.1"):
        self.out_file = out
        self.quiet = quiet
        Loop.__init__(self, port, use_stdin, host)
        # udp_port -1: the TCP listener's port number (for callers that read only the first port).
        self.udp = self.add_udp(self.port if udp_port == -1 else udp_port)
        self.query_mode = "answer"
        self.query_result = 0
        self.query_addr = None
        self.query_port = None
        self.login_value = login_value
        self.set_login(login)
        self.hb_answer = True
        self.silent = False
        self.split = 0
        self.merge = False
        self.logins = 0
        self.hbs = 0
        self.refusing_until = 0.0

    def set_login(self, spec):
        parts = str(spec).split(":")
        self.login_result = int(parts[0])
        self.redirect = (parts[1], int(parts[2])) if len(parts) == 3 else None

    def emit(self, line):
        self.out_file.write(line + "\n")
        self.out_file.flush()

    # --- sending ------------------------------------------------------------------------

    def send(self, conn, data):
        if self.silent or not conn.open:
            return
        if self.split > 0:
            # Pieces leave one by one, a millisecond apart, so that each arrives on its own; the
            # pieces of a later send queue behind those of an earlier one, so packets never mix.
            due = max(time.monotonic(), conn.split_due)
            for i in range(0, len(data), self.split):
                self.send_later(due, conn, bytes(data[i:i + self.split]))
                due += 0.001
            conn.split_due = due
        else:
            self.send_now(conn, data)

    # --- UDP: the address query ---------------------------------------------------------

    def on_datagram(self, udp, data, addr):
        try:
            func, ptype, body = parse_datagram(data)
        except ValueError as e:
            self.emit("ERR %s" % e)
            return
        if func != QUERY or ptype != 0:
            return
        self.emit("QUERY %s:%d %s" % (addr[0], addr[1], cstr(body[0:32])))
        if self.query_mode == "silent":
            return
        answer = bytearray(180)
        answer[0:len(body[:160])] = body[:160]
        answer[160:176] = text(self.query_addr or self.host, 16)
        struct.pack_into("<H", answer, 176, self.query_port or self.port)
        self.sendto(udp, plain_datagram(packet(QUERY, 1, self.query_result, bytes(answer))), addr)

    # --- TCP: the alarm connection ------------------------------------------------------

    def new_conn(self, sock, cid):
        return Conn(sock, cid)

    def on_readable(self, conn):
        data = self.receive(conn)
        if data is None:
            return
        conn.inbuf += data
        while len(conn.inbuf) >= 16:
            flag, size = struct.unpack_from("<II", conn.inbuf, 0)
            if flag != FLAG or size < 40 or size > MAX_PACKET:
                self.emit("ERR bad frame from client")
                self.drop(conn)
                return
            if len(conn.inbuf) < size:
                return
            raw = bytes(conn.inbuf[:size])
            del conn.inbuf[:size]
            self.on_packet(conn, raw)

    def on_packet(self, conn, raw):
        _v, ptype, func, trans, _seq, _res, blen = SERVICE.unpack_from(raw, 16)
        body = raw[40:40 + blen]
        if func == HEARTBEAT:
            if ptype == 0:
                self.hbs += 1
                if not self.quiet:
                    self.emit("HB %d" % conn.id)
                if self.hb_answer:
                    self.send(conn, raw[:18] + struct.pack("<H", 1) + raw[20:])
            else:
                self.emit("HBR %d" % conn.id)
            return
        if func == LOGIN and len(body) >= 260:
            self.logins += 1
            value, = struct.unpack_from("<i", body, 32)
            two, = struct.unpack_from("<i", body, 256)
            self.emit("LOGIN %d %s %d %s %s %s %s %d" % (
                conn.id, cstr(body[0:32]) or "-", value, cstr(body[36:164]) or "-", cstr(body[164:196]) or "-",
                cstr(body[196:228]) or "-", cstr(body[228:256]) or "-", two))
            answer = struct.pack("<i", self.login_value)
            if self.login_result == 11 and self.redirect:
                answer += text(self.redirect[0], 16) + struct.pack("<H", self.redirect[1])
            self.send(conn, packet(LOGIN, 1, self.login_result, answer, trans))

    def push(self, func, body, count, rate, stamp=False):
        data = packet(func, 0, 0, body)
        if stamp:
            # The monotonic clock (ns) at the write, at body offset 376 (the record's parameters),
            # for latency measurements.
            body = bytearray(body.ljust(384, b"\x00"))
        if rate and rate > 0:
            for i in range(count):
                if stamp:
                    self.at(i / float(rate), lambda b=body, f=func: self.to_all(self.stamped(f, b)))
                else:
                    self.at(i / float(rate), lambda d=data: self.to_all(d))
            self.at(count / float(rate), lambda n=count: self.emit("PUSHED %d" % n))
            return
        if self.merge:
            self.to_all(data * count)
        else:
            for _ in range(count):
                self.to_all(data)
        self.emit("PUSHED %d" % count)

    def stamped(self, func, body):
        struct.pack_into("<Q", body, 376, time.monotonic_ns())
        return packet(func, 0, 0, bytes(body))

    def to_all(self, data):
        for conn in list(self.conns.values()):
            self.send(conn, data)

    def close_all(self):
        for conn in list(self.conns.values()):
            self.drop(conn)

    def reopen(self, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.host, port))
        self.listener.listen(64)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.sel.register(self.listener, 1, "listen")

    def stop_listening(self):
        if self.listener:
            self.sel.unregister(self.listener)
            self.listener.close()
            self.listener = None

    # --- control ------------------------------------------------------------------------

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "query":
            self.query_mode = c.get("mode", "answer")
            self.query_result = int(c.get("result", 0))
            self.query_addr = c.get("addr")
            self.query_port = c.get("port")
        elif cmd == "login":
            self.login_result = int(c.get("result", 0))
            self.redirect = (c["addr"], int(c["port"])) if "addr" in c else None
            self.login_value = int(c.get("value", self.login_value))
        elif cmd == "hb_answer":
            self.hb_answer = bool(c.get("on", True))
        elif cmd == "silent":
            self.silent = bool(c.get("on", True))
        elif cmd == "heartbeat":
            self.to_all(packet(HEARTBEAT, 0, 0, b""))
        elif cmd == "push":
            body = bytes.fromhex(c.get("body", ""))
            if "len" in c:
                n = int(c["len"])
                body = body[:n] + b"\x00" * max(0, n - len(body))
            self.push(int(c["func"]), body, int(c.get("count", 1)), float(c.get("rate", 0)), bool(c.get("stamp")))
        elif cmd == "split":
            self.split = int(c.get("n", 0))
        elif cmd == "merge":
            self.merge = bool(c.get("on", True))
        elif cmd == "raw":
            self.to_all(bytes.fromhex(c["hex"]))
        elif cmd == "close":
            self.close_all()
        elif cmd == "restart":
            port = self.port
            self.close_all()
            self.stop_listening()
            self.at(int(c.get("refuse_ms", 0)) / 1000.0, lambda p=port: self.reopen(p))
        elif cmd == "move":
            self.close_all()
            self.stop_listening()
            self.reopen(0)
            self.emit("MOVED %d" % self.port)
        elif cmd == "stats":
            self.emit("STATS conns=%d logins=%d hbs=%d" % (len(self.conns), self.logins, self.hbs))
        elif cmd == "quit":
            self.running = False
        self.emit("ACK %s" % cmd)

    def run(self):
        self.emit("PORT %d %d" % (self.port, self.udp.port))
        Loop.run(self)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--udp-port", type=int, default=0, help="0: any; -1: the TCP port's number")
    ap.add_argument("--login", default="0", help="0, 3, 11:ADDR:PORT or another code")
    ap.add_argument("--login-value", type=int, default=7)
    ap.add_argument("--quiet", action="store_true", help="no HB event lines (benchmarks)")
    ap.add_argument("--no-stdin", action="store_true")
    ap.add_argument("--host", default="127.0.0.1", help="the address both sockets bind (and queries answer)")
    args = ap.parse_args(argv)
    AlarmServer(args.port, args.udp_port, args.login, args.login_value, args.quiet, not args.no_stdin,
                host=args.host).run()


if __name__ == "__main__":
    main()
