"""A farm of UST servers for the network check: server test and NAT classification.

All servers run in one process on one selector loop. Each server address gets two UDP sockets:
its main socket on the farm's shared port (the first address binds the port asked for, 0 for
any, and the others bind the same port) and an alternative socket on a second shared port. The
servers answer plain datagrams (28-byte reliable UDP head with no flags, then a service packet
whose body may be encrypted) as follows:

- USTP_CNRM_TEST_SERVER (0x110101): group, load and the named further servers of the addressed
  server; the answer body is 32 bytes plus 8 per named server, so the whole datagram is
  100 + 8 n bytes. Offset 0 and 8 echo the request's address and flag byte.
- USTP_NATC_REQU_MULT_RESP (0x110001): kind 1 from the addressed server's main socket (the
  address and port seen by recvfrom, and the second server's address and main port), kind 2 from
  the same address's alternative socket, kind 3 from the second server's alternative socket
  (never its main port: a dropped answer from that port would leave a conntrack entry on the
  client's NAT that changes the mapping of the later IMM_RESP flow).
- USTP_NATC_REQU_IMM_RESP (0x110002): from the addressed (second) server's main socket, with the
  address and port it saw.

Run as a process: `python3 -m sim.ust_server --addr 127.0.0.1 --addr 127.0.0.2 --port 0
[--server ADDR,group=G,load=L,named=X;Y,delay=MS,silent,second=ADDR] [--withhold 2,3]
[--fault NAME] [--quiet] [--login [-- LOGIN-OPTIONS]]`; with --login the farm is the whole UST
server (sim/ust_login.py, with these options and the login options after --), answering the
check and the login on the main port; it prints `PORT <main> <alt>` first and one event per request:
`TEST <server> <peer>:<port> <index> <configured>`, `MULT <server> <peer>:<port> <checkid>`,
`IMM <server> <peer>:<port> <checkid>`, `ERR <text>`. Control: JSON lines on standard input
(`{"cmd": "config", "addr": A, ...}` with the per-server keys, `{"cmd": "fault", "name": F}`,
`{"cmd": "withhold", "kinds": [..]}`, `{"cmd": "stats"}`), acknowledged with `ACK <cmd>`.

Faults (`--fault`, applied to every answer of the kinds they concern):
  wrong-id   NAT answers carry the check id plus one
  short      answers one byte shorter than their least body (test 31, kind 1 43, kinds 2 and 3
             7, IMM 25 bytes)
  long       four bytes more behind every answer datagram
  encrypted  answer bodies encrypted (type byte 2)
  wrong-n    test answers announce one named server more than they carry
  garbage    a datagram of random bytes goes before every answer
  late       every answer goes out 10 s late
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from sim import packet_keys  # noqa: E402
from sim.loop import EventLog, Loop  # noqa: E402

FUNC_TEST_SERVER = 0x110101
FUNC_MULT_RESP = 0x110001
FUNC_IMM_RESP = 0x110002
MAGIC = 0xFFAB
FLAG_RUT = 0x0100

FAULTS = ("wrong-id", "short", "long", "encrypted", "wrong-n", "garbage", "late")
CHECK_FUNCS = (FUNC_TEST_SERVER, FUNC_MULT_RESP, FUNC_IMM_RESP)


def ip_number(text):
    return struct.unpack("!I", socket.inet_aton(text))[0]


def ip_text(number):
    return socket.inet_ntoa(struct.pack("!I", number & 0xFFFFFFFF))


def text16(text):
    raw = text.encode("ascii")[:16]
    return raw + b"\x00" * (16 - len(raw))


def service_packet(func_id, body, enc=False):
    """A service answer: frame head, service head, body (encrypted when asked)."""
    enc_type = 0
    if enc:
        body = packet_keys.encrypt_body(body)
        enc_type = 2
    size = 40 + len(body)
    frame = struct.pack("<IIIHBB", 0xFFFFFFFF, size, 0, 0, enc_type, 0)
    head = struct.pack("<HHIIIiI", 0x0100, 1, func_id, 0, 0, 0, len(body))
    return frame + head + body


def plain_datagram(packet):
    """The 28-byte head of a plain datagram in front of packet."""
    now = int(time.monotonic() * 1000) & 0xFFFFFFFF
    head = struct.pack("<HHIIIIHHHH", 0xEFC1, MAGIC, now, int(time.time()) & 0xFFFFFFFF, 0, 0, 0, 0, 0,
                       (28 + len(packet)) & 0xFFFF)
    return head + packet


def parse_request(data):
    """(function id, body) of a plain request datagram; ValueError when it is not one."""
    if len(data) < 68:
        raise ValueError("short datagram %d" % len(data))
    _pid, magic = struct.unpack_from("<HH", data, 0)
    flags = struct.unpack_from("<H", data, 20)[0]
    if magic != MAGIC or flags & FLAG_RUT:
        raise ValueError("not a plain datagram")
    flag, _size, _res, _scr, enc_type = struct.unpack_from("<IIIHB", data, 28)
    if flag != 0xFFFFFFFF:
        raise ValueError("bad frame flag")
    _ver, _ptype, func_id, _trans, _seq, _result, body_len = struct.unpack_from("<HHIIIiI", data, 44)
    if 68 + body_len > len(data):
        raise ValueError("body runs past the datagram")
    body = data[68:68 + body_len]
    if enc_type == 2:
        body = packet_keys.decrypt_body(body)
    elif enc_type != 0:
        raise ValueError("encryption type %d" % enc_type)
    return func_id, body


def is_check_request(data):
    """Whether data is a plain datagram (magic, transport flag clear) carrying one of the check's
    function ids; its other fields are not checked here."""
    return len(data) >= 52 and struct.unpack_from("<H", data, 2)[0] == MAGIC and \
        not struct.unpack_from("<H", data, 20)[0] & FLAG_RUT and struct.unpack_from("<I", data, 48)[0] in CHECK_FUNCS


class UstServer:
    """One server of the farm: its address, sockets and scripted answers."""

    def __init__(self, addr):
        self.addr = addr
        self.main = None
        self.alt = None
        self.group = 1
        self.load = 0
        self.named = []
        self.delay_ms = 0
        self.silent = False
        self.second = None
        self.values = (0, 0)  # the two server values at body offsets 12 and 16

    def configure(self, c):
        for key in ("group", "load", "delay_ms", "silent", "second"):
            if key in c:
                setattr(self, key, c[key])
        if "delay" in c:
            self.delay_ms = int(c["delay"])
        if "named" in c:
            self.named = list(c["named"])


class CheckSide:
    """The network check answers of a set of servers, on sockets a loop owns.

    Used by the farm below and by the login server (sim/ust_login.py), which answers the check
    on its login port. loop gives sendto() and at(); emit(line) reports events. With take_all
    every datagram on the servers' sockets is the check's (anything else gives ERR); without it
    the main sockets pass on whatever is not a check request."""

    def __init__(self, loop, emit, withhold=(), fault=None, quiet=False, take_all=True):
        self.loop = loop
        self.take_all = take_all
        self.emit = emit
        self.withhold = set(withhold)
        self.fault = fault
        self.quiet = quiet
        self.stats = {"test": 0, "mult": 0, "imm": 0, "bad": 0}
        self.servers = {}
        self.by_sock = {}
        self.order = []

    def add_server(self, addr, main, alt):
        """A server at addr answering on its main and alternative sockets. Each server's second
        server is the next one added (the first for the last; itself when alone)."""
        srv = UstServer(addr)
        srv.main, srv.alt = main, alt
        self.servers[addr] = srv
        self.by_sock[main] = srv
        self.by_sock[alt] = srv
        self.order.append(addr)
        for i, a in enumerate(self.order):
            self.servers[a].second = self.order[(i + 1) % len(self.order)]
        return srv

    # --- answers --------------------------------------------------------------------------

    def send(self, srv, udp, data, peer):
        delay = srv.delay_ms / 1000.0
        if self.fault == "late":
            delay += 10.0
        out = []
        if self.fault == "garbage":
            out.append(os.urandom(61))
        if self.fault == "long":
            data = data + b"\x00\x01\x02\x03"
        out.append(data)
        for d in out:
            if delay > 0:
                self.loop.at(delay, lambda u=udp, d=d, p=peer: self.loop.sendto(u, d, p))
            else:
                self.loop.sendto(udp, d, peer)

    def answer(self, func_id, body, min_body):
        """The answer datagram, shortened by the short fault below its least body length."""
        if self.fault == "short":
            body = body[:min_body - 1]
        return plain_datagram(service_packet(func_id, body, self.fault == "encrypted"))

    def on_test(self, srv, body, peer):
        if len(body) < 9:
            raise ValueError("short test request")
        addr_field, _tick, flag = struct.unpack_from("<IIB", body, 0)
        self.stats["test"] += 1
        if not self.quiet:
            self.emit("TEST %s %s:%d %d %d" % (srv.addr, peer[0], peer[1], flag & 0x0F, (flag >> 4) & 1))
        if srv.silent:
            return
        n = len(srv.named)
        n_field = n + 1 if self.fault == "wrong-n" else n
        tick = int(time.monotonic() * 1000) & 0xFFFFFFFF
        out = struct.pack("<IIB3xIHHHH8x", addr_field, tick, flag, srv.values[0], srv.values[1], srv.group,
                          srv.load, n_field)
        for named in srv.named:
            out += struct.pack("<I4x", ip_number(named))
        self.send(srv, srv.main, self.answer(FUNC_TEST_SERVER, out, 32), peer)

    def nat_body(self, check_id, kind, peer, second=None):
        if self.fault == "wrong-id":
            check_id = (check_id + 1) & 0xFFFFFFFF
        body = struct.pack("<II", check_id, kind) + text16(peer[0]) + struct.pack("<H", peer[1])
        if second is not None:
            body += struct.pack("<H", second.main.port) + text16(second.addr)
        else:
            body += b"\x00" * 18
        return body

    def on_mult(self, srv, body, peer):
        if len(body) < 4:
            raise ValueError("short NAT request")
        check_id = struct.unpack_from("<I", body, 0)[0]
        self.stats["mult"] += 1
        if not self.quiet:
            self.emit("MULT %s %s:%d %08x" % (srv.addr, peer[0], peer[1], check_id))
        if srv.silent:
            return
        second = self.servers.get(srv.second, srv)
        if 1 not in self.withhold:
            self.send(srv, srv.main, self.answer(FUNC_MULT_RESP, self.nat_body(check_id, 1, peer, second), 44), peer)
        if 2 not in self.withhold:
            self.send(srv, srv.alt, self.answer(FUNC_MULT_RESP, self.nat_body(check_id, 2, peer), 8), peer)
        if 3 not in self.withhold:
            self.send(second, second.alt, self.answer(FUNC_MULT_RESP, self.nat_body(check_id, 3, peer), 8), peer)

    def on_imm(self, srv, body, peer):
        if len(body) < 4:
            raise ValueError("short NAT request")
        check_id = struct.unpack_from("<I", body, 0)[0]
        self.stats["imm"] += 1
        if not self.quiet:
            self.emit("IMM %s %s:%d %08x" % (srv.addr, peer[0], peer[1], check_id))
        if srv.silent or "imm" in self.withhold:
            return
        self.send(srv, srv.main, self.answer(FUNC_IMM_RESP, self.nat_body(check_id, 0, peer)[:28], 26), peer)

    def on_datagram(self, udp, data, addr):
        """Answers a check request on one of the servers' sockets: True when the datagram was
        one (a malformed one gives ERR), False when it is something else for the caller."""
        srv = self.by_sock.get(udp)
        if srv is None:
            return False
        if not self.take_all and udp is srv.main and not is_check_request(data):
            return False
        try:
            func_id, body = parse_request(data)
            if func_id == FUNC_TEST_SERVER:
                self.on_test(srv, body, addr)
            elif func_id == FUNC_MULT_RESP:
                self.on_mult(srv, body, addr)
            elif func_id == FUNC_IMM_RESP:
                self.on_imm(srv, body, addr)
        except (ValueError, struct.error) as e:
            self.stats["bad"] += 1
            self.emit("ERR %s" % e)
        return True

    def command(self, c, prefix=""):
        """Runs a check command (config, fault, withhold, stats, each name behind prefix):
        True when c was one."""
        cmd = c.get("cmd", "")
        if not cmd.startswith(prefix):
            return False
        cmd = cmd[len(prefix):]
        if cmd == "config":
            self.servers[c["addr"]].configure(c)
        elif cmd == "fault":
            name = c.get("name")
            if name not in FAULTS and name is not None:
                raise ValueError("unknown fault %s" % name)
            self.fault = name
        elif cmd == "withhold":
            self.withhold = set(c.get("kinds", []))
        elif cmd == "stats":
            self.emit("%sSTATS test=%d mult=%d imm=%d bad=%d" % (
                prefix.upper(), self.stats["test"], self.stats["mult"], self.stats["imm"], self.stats["bad"]))
        else:
            return False
        return True


class Farm(EventLog, Loop):
    def __init__(self, addrs=("127.0.0.1",), port=0, alt_port=0, servers=(), withhold=(), fault=None,
                 quiet=False, use_stdin=False, out=None):
        Loop.__init__(self, 0, use_stdin, addrs[0], tcp=False)
        self.init_events(out)
        self.check = CheckSide(self, self.emit, withhold, fault, quiet)
        for addr in addrs:
            main = self.add_udp(port, addr)
            port = main.port
            alt = self.add_udp(alt_port, addr)
            alt_port = alt.port
            self.check.add_server(addr, main, alt)
        self.port = port
        self.alt_port = alt_port
        for c in servers:
            self.check.servers[c["addr"]].configure(c)
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        self.sel.register(self.wake_r, 1, "wake")
        self.pending = []
        self.thread = None

    @property
    def servers(self):
        return self.check.servers

    @property
    def stats(self):
        return self.check.stats

    def on_datagram(self, udp, data, addr):
        self.check.on_datagram(udp, data, addr)

    # --- control --------------------------------------------------------------------------

    def command(self, c):
        """Runs a command: at once on the loop's thread, otherwise handed to the loop."""
        if self.thread is not None and threading.current_thread() is not self.thread:
            with self.lock:
                self.pending.append(c)
            os.write(self.wake_w, b"x")
            return
        self.do_command(c)

    def do_command(self, c):
        cmd = c.get("cmd")
        if cmd == "quit":
            self.running = False
        else:
            self.check.command(c)
        self.emit("ACK %s" % cmd)

    def control(self, c):
        self.do_command(c)

    def on_key(self, key, events):
        if key.data == "wake":
            try:
                os.read(self.wake_r, 4096)
            except BlockingIOError:
                pass
            with self.lock:
                todo, self.pending = self.pending, []
            for c in todo:
                self.do_command(c)

    def close_extra(self):
        os.close(self.wake_r)
        os.close(self.wake_w)

    def run(self):
        self.emit("PORT %d %d" % (self.port, self.alt_port))
        Loop.run(self)

    def start(self):
        """Runs the farm on a thread of its own; returns the shared main port."""
        self.thread = threading.Thread(target=self.run, name="ust-farm", daemon=True)
        self.thread.start()
        return self.port

    def stop(self):
        if self.thread is None or not self.thread.is_alive():
            return
        self.command({"cmd": "quit"})
        self.thread.join(5)


def parse_server(text):
    """ADDR[,group=G][,load=L][,named=X;Y][,delay=MS][,silent][,second=ADDR] as a config dict."""
    parts = text.split(",")
    c = {"addr": parts[0]}
    for p in parts[1:]:
        if p == "silent":
            c["silent"] = True
        elif "=" in p:
            k, v = p.split("=", 1)
            if k in ("group", "load", "delay"):
                c[k] = int(v)
            elif k == "named":
                c["named"] = [x for x in v.split(";") if x]
            elif k == "second":
                c["second"] = v
            else:
                raise ValueError("unknown server key %s" % k)
    return c


def run_login(args):
    """The farm's options handed to the login server, which answers the check on its login port."""
    from sim import ust_login
    addrs = args.addr or ["127.0.0.1"]
    la = ["--port", str(args.port), "--alt-port", str(args.alt_port), "--host", addrs[0], "--withhold", args.withhold]
    for addr in addrs[1:]:
        la += ["--addr", addr]
    for srv in args.server:
        la += ["--check-server", srv]
    if args.fault:
        la += ["--check-fault", args.fault]
    if args.quiet:
        la.append("--quiet")
    if args.no_stdin:
        la.append("--no-stdin")
    return ust_login.main(la + args.login_args)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--addr", action="append", help="a server address (repeat; default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=0, help="shared main port (0: any)")
    ap.add_argument("--alt-port", type=int, default=0, help="shared alternative port (0: any)")
    ap.add_argument("--server", action="append", default=[], help="per-server settings")
    ap.add_argument("--withhold", default="", help="answers not sent: 1,2,3,imm")
    ap.add_argument("--fault", choices=FAULTS)
    ap.add_argument("--quiet", action="store_true", help="no per-request event lines")
    ap.add_argument("--no-stdin", action="store_true", help="run without the control channel")
    ap.add_argument("--login", action="store_true",
                    help="the whole UST server: the login side too, on the main port (sim/ust_login.py)")
    ap.add_argument("login_args", nargs="*", help="with --login, after --: options of sim/ust_login.py")
    args = ap.parse_args(argv)
    if args.login:
        return run_login(args)
    withhold = [int(k) if k.isdigit() else k for k in args.withhold.split(",") if k]
    farm = Farm(tuple(args.addr or ["127.0.0.1"]), args.port, args.alt_port, [parse_server(s) for s in args.server],
                withhold, args.fault, args.quiet, not args.no_stdin, sys.stdout)
    farm.run()


if __name__ == "__main__":
    main()
