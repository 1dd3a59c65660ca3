"""The login side of a UST server: the UST check and address activation as plain datagrams, and
over reliable UDP (sim/rudp.py) on the same port the registration, the server address queries,
device states, heartbeats, pass-through data and pushes.

Written from the wire layout. A plain datagram is the 28-byte reliable UDP head with the
transport flag (0x0100) clear, then a service packet: frame head (0xFFFFFFFF, size, 0, scramble
flag u16, encryption type u8, 0), service head (version u16, type u16 0 request / 1 response,
function id, transaction id, sequence, result i32, body length), body. Stream packets are the
same service packets written back to back. Bodies with encryption type 2 are decrypted.

Requests answered (body offsets):
  CINP_CLIENT_CHECK_UST 0x140006 (plain)  52 bytes: the client id echoed, the observed address at
                                          32 and port at 48
  USTP_NATC_NET_ACTIVE_MSG_EX 0x110004     the request echoed, observed port at 36, address at 38
  CINP_CLIENT_REG_SERVER 0x140003          360 bytes: test time (u16) at 326, client id at 328
  CINP_QUERY_AUTH_SRV_ADDR 0x140005        180 bytes: address at 160, port at 176
  CINP_QUERY_ALL_AUTH_SRV_ADDR 0x140007    address at 0, list flag 0, port at 20, 128-byte text at 24
  CINP_QUERY_STORAGE_SRV_ADDR 0x140008     count u16 at 0, 20-byte entries from 4
  CINP_QUERY_DEV_STATE 0x140004            count at 0, entries of 36 (id, state) from 8; states
                                           come from the device table (unknown ids: 0)
  GCOM_HEARTBEAT 0x000001                  an empty answer
  DINP_TRANS_DATA 0x070211                 the request's body echoed
Answers copy the request's whole transaction key (transaction id and sequence number).
Responses from the client (to the server's own requests) are reported as RESP lines. The server
pushes its requests with a non-zero sequence number that changes with every push; a response
must carry the whole key of a pushed request (transaction id and sequence number) and, for a
heartbeat or active message, the request's body: one that does not is reported first as
  CONFORMANCE <what>
and then as its RESP line. The answer to a plain activation request (push_plain_active) is
checked the same way before its ACTIVE_RESP line.

Run: python3 -m sim.ust_login --port 0 [--host H] [--client-id ID] [--auth ADDR:PORT]
     [--storage ADDR:PORT ...] [--dev ID=STATE ...] [--fault NAME ...] [--quiet]
     [--addr A ...] [--check-server ADDR,... ...] [--withhold KINDS] [--check-fault F]
Prints "PORT <main> <alt>" first, then one line per event:
  CHECK <peer>:<port>   ACTIVE <peer>:<port>   ACTIVE_RESP <peer>:<port> <trans>   LINK <cid>   REQ <funcid hex> <trans> <bodylen>
  RESP <funcid hex> <trans> <result>   CLOSED <cid>   BAD <why>   CONFORMANCE <what>
Control (JSON lines on standard input, acknowledged "ACK <cmd>"):
  {"cmd": "push_state", "id": D, "state": S}      CINP_PUSH_DEV_STATE on every link
  {"cmd": "push_alarm", "hex": H}                  CINP_PUSH_ALARM_INFO
  {"cmd": "push_log", "addr": A, "port": P}        CINP_REQU_UP_LOG_INFO
  {"cmd": "push_stop_log"}                         CINP_REQU_STOP_UP_LOG_INFO
  {"cmd": "push_heartbeat"} | {"cmd": "push_active"}   GCOM_HEARTBEAT / STCP_ACTIVE_MSG (32 x "A")
  {"cmd": "push_plain_active"}   a plain USTP_NATC_NET_ACTIVE_MSG_EX request (88 bytes, marker 0)
                                 to every address that sent the server an activation request;
                                 its answer is reported as ACTIVE_RESP <addr>:<port> <trans>
  {"cmd": "dev", "id": D, "state": S}              sets a device's state in the table
  {"cmd": "fault", "name": F, "on": true|false}    faults below
  {"cmd": "silent", "func": N, "on": b}            no answer to that function id
  {"cmd": "result", "func": N, "value": R}         answers that function id with result R
  {"cmd": "drop"}                                  resets every link (RST)
  {"cmd": "restart", "ms": N}                      a server restart: every link and login is
                                                   forgotten without a word, nothing is answered
                                                   for N ms, then logins are taken again (the
                                                   devices' registrations are kept, as their own
                                                   refreshes would restore them)
  {"cmd": "stats"}
Faults: wrong-state (an address answer before any registration), short (answers one byte
shorter than their fields), bad-count (device state and storage counts one above the entries),
no-heartbeat, no-activation, refuse (reliable UDP requests are ignored), small-frame (a stream
packet whose size field reads 39 goes before each answer).
The network check is answered on the same port too (sim/ust_server.py's CheckSide: the login
socket is the first server's main socket, an alternative socket sits beside it), so a login
that runs the check first need not wait out an unanswered one. --addr A adds a further server
address on the same port (login and check), --check-server ADDR,group=G,load=L,... sets one
server's check answers, --withhold 1,2,3,imm and --check-fault F are the farm's faults; commands
check_config, check_fault, check_withhold, check_stats; events TEST, MULT, IMM, ERR.
The first line reads "PORT <main> <alt>".
Peer-to-peer signalling (device registry, set-up answers, session offers): sim/ust_p2p.py.
"""
import argparse
import struct
import sys
import time

from sim import packet_keys
from sim import rudp
from sim import ust_p2p
from sim import ust_server

CHECK_UST = 0x140006
ACTIVE_EX = 0x110004
REG = 0x140003
DEV_STATE = 0x140004
AUTH = 0x140005
ALL_AUTH = 0x140007
STORAGE = 0x140008
HEARTBEAT = 0x000001
TRANS = 0x070211
UP_LOG = 0x140101
STOP_LOG = 0x140102
PUSH_ALARM = 0x140110
PUSH_STATE = 0x140111
STCP_ACTIVE = 0x120106

FAULTS = ("wrong-state", "short", "bad-count", "no-heartbeat", "no-activation", "refuse", "small-frame")


def text(s, n):
    raw = s.encode("ascii")[:n]
    return raw + b"\x00" * (n - len(raw))


def service_packet(func_id, ptype, trans, result, body, seq=0):
    frame = struct.pack("<IIIHBB", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0)
    return frame + struct.pack("<HHIIIiI", 0x0100, ptype, func_id, trans, seq, result, len(body)) + body


def packet_seq(pkt):
    """The sequence number of a whole service packet: the second half of its transaction key."""
    return struct.unpack_from("<I", pkt, 28)[0]


def parse_service(pkt):
    """(type, function id, transaction, result, body) of a whole service packet."""
    if len(pkt) < 40:
        raise ValueError("short packet")
    flag, size, _r, _scr, enc = struct.unpack_from("<IIIHB", pkt, 0)
    if flag != 0xFFFFFFFF:
        raise ValueError("bad frame flag")
    _ver, ptype, func, trans, _seq, result, blen = struct.unpack_from("<HHIIIiI", pkt, 16)
    if 40 + blen > len(pkt):
        raise ValueError("body past the packet")
    body = pkt[40:40 + blen]
    if enc == 2:
        body = packet_keys.decrypt_body(body)
    elif enc != 0:
        raise ValueError("encryption type %d" % enc)
    return ptype, func, trans, result, body


class LoginServer(rudp.Endpoint):
    def __init__(self, port=0, host="127.0.0.1", client_id="CLIENT-SIM-1", auth=("127.0.0.1", 9700),
                 storage=(), devs=None, quiet=False, use_stdin=True, out=None, addrs=(), check_servers=(),
                 withhold=(), check_fault=None, alt_port=0):
        rudp.Endpoint.__init__(self, port, host, "sink", 0, True, use_stdin, out)
        # The network check on the same port: the host's login socket is its first server's main
        # socket; every further address binds the same port (login and check alike) and each
        # address has an alternative socket on a second shared port.
        self.check = ust_server.CheckSide(self, self.emit, withhold, check_fault, quiet, take_all=False)
        alt = self.add_udp(alt_port, host)
        self.alt_port = alt.port
        self.check.add_server(host, self.udp, alt)
        for addr in addrs:
            if addr != host:
                self.check.add_server(addr, self.add_udp(self.port, addr), self.add_udp(self.alt_port, addr))
        for c in check_servers:
            self.check.servers[c["addr"]].configure(c)
        self.client_id = client_id
        self.auth = auth
        self.test_time = 8  # the peer-to-peer test time the registration answer gives (seconds)
        self.storage = list(storage)
        self.devs = dict(devs or {})
        self.faults = set()
        self.silent = set()
        self.results = {}
        self.streams = {}  # cid -> bytearray
        self.registered = set()
        self.push_trans = 1
        self.push_seq = 0x2F31
        self.pushed = {}  # (cid, func, trans) -> (seq, body) of requests pushed and not yet answered
        self.plain_peers = {}  # address -> socket of the clients that sent activation requests
        self.plain_pushed = {}  # (address, trans) -> seq of plain activation requests not yet answered
        self.quiet_login = quiet
        self.p2p = ust_p2p.Signalling(self)
        self.down_until = 0.0

    # --- plain datagrams --------------------------------------------------------------------

    def on_datagram(self, udp, data, addr):
        if time.monotonic() < self.down_until:
            return  # restarting: the datagram finds no server
        if self.check.on_datagram(udp, data, addr):
            return
        if len(data) >= 28 and struct.unpack_from("<H", data, 2)[0] == 0xFFAB and \
                not struct.unpack_from("<H", data, 20)[0] & rudp.RUT:
            try:
                self.on_plain(udp, data, addr)
            except (ValueError, struct.error) as e:
                self.emit("BAD %s" % e)
            return
        if "refuse" in self.faults:
            try:
                h, _ = rudp.parse(data)
                if h["peer"] == 0:
                    return
            except ValueError:
                pass
        rudp.Endpoint.on_datagram(self, udp, data, addr)

    def plain_answer(self, udp, addr, func, trans, result, body, seq=0):
        pkt = service_packet(func, 1, trans, result, body, seq)
        head = struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, int(time.monotonic() * 1000) & 0xFFFFFFFF,
                           int(time.time()) & 0xFFFFFFFF, 0, 0, 0, 0, 0, 28 + len(pkt))
        self.sendto(udp, head + pkt, addr)

    def plain_request(self, udp, addr, func, trans, body):
        pkt = service_packet(func, 0, trans, 0, body)
        head = struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, int(time.monotonic() * 1000) & 0xFFFFFFFF,
                           int(time.time()) & 0xFFFFFFFF, 0, 0, 0, 0, 0, 28 + len(pkt))
        self.sendto(udp, head + pkt, addr)

    def on_plain(self, udp, data, addr):
        _pt, func, trans, _res, body = parse_service(data[28:])
        seq = packet_seq(data[28:])
        if self.p2p.on_plain(udp, addr, func, trans, body):
            return
        if func == CHECK_UST:
            self.emit("CHECK %s:%d" % addr)
            if func in self.silent:
                return
            out = bytearray(52)
            out[0:32] = body[0:32].ljust(32, b"\x00")
            out[32:48] = text(addr[0], 16)
            struct.pack_into("<H", out, 48, addr[1])
            self.plain_answer(udp, addr, func, trans, self.results.get(func, 0), self.cut(bytes(out), 50), seq)
        elif func == ACTIVE_EX and _pt == 1:
            self.check_plain_response(addr, trans, seq)
        elif func == ACTIVE_EX:
            self.plain_peers[addr] = udp
            self.emit("ACTIVE %s:%d" % addr)
            if func in self.silent or "no-activation" in self.faults or len(body) < 88:
                return
            out = bytearray(body[:88])
            struct.pack_into("<H", out, 36, addr[1])
            out[38:54] = text(addr[0], 16)
            self.plain_answer(udp, addr, func, trans, 0, bytes(out), seq)

    def cut(self, body, least):
        return body[:least - 1] if "short" in self.faults else body

    # --- the stream ------------------------------------------------------------------------------

    def established(self, conn):
        rudp.Endpoint.established(self, conn)
        self.streams[conn.cid] = bytearray()
        self.emit("LINK %d" % conn.cid)

    def drop_conn(self, conn):
        if conn.cid in self.streams:
            self.streams.pop(conn.cid, None)
            self.registered.discard(conn.cid)
            self.emit("CLOSED %d" % conn.cid)
        rudp.Endpoint.drop_conn(self, conn)

    def deliver(self, conn, data):
        rudp.Endpoint.deliver(self, conn, data)
        buf = self.streams.setdefault(conn.cid, bytearray())
        buf += data
        while len(buf) >= 16:
            if struct.unpack_from("<I", buf, 0)[0] != 0xFFFFFFFF:
                self.emit("BAD stream resync")
                del buf[0]
                continue
            size = struct.unpack_from("<I", buf, 4)[0]
            if size < 40:
                self.emit("BAD stream size %d" % size)
                buf.clear()
                return
            if len(buf) < size:
                return
            pkt = bytes(buf[:size])
            del buf[:size]
            try:
                self.on_packet(conn, pkt)
            except (ValueError, struct.error) as e:
                self.emit("BAD %s" % e)

    def send_packet(self, conn, func, ptype, trans, result, body, seq=0):
        pkt = service_packet(func, ptype, trans, result, body, seq)
        if "small-frame" in self.faults:
            pkt = struct.pack("<II", 0xFFFFFFFF, 39) + bytes(8) + pkt
        conn.outbuf += pkt
        self.push(conn)

    def on_packet(self, conn, pkt):
        ptype, func, trans, result, body = parse_service(pkt)
        seq = packet_seq(pkt)
        if ptype == 1:
            self.check_response(conn, func, trans, seq, body)
            self.emit("RESP %06x %d %d" % (func, trans, result))
            return
        self.emit("REQ %06x %d %d" % (func, trans, len(body)))
        if func in self.silent:
            return
        if self.p2p.on_packet(conn, func, trans, body):
            return
        res = self.results.get(func, 0)
        if func == REG:
            out = bytearray(360)
            struct.pack_into("<H", out, 326, self.test_time)
            out[328:360] = text(self.client_id, 32)
            self.registered.add(conn.cid)
            self.send_packet(conn, func, 1, trans, res, self.cut(bytes(out), 360), seq)
            if "wrong-state" in self.faults:
                self.send_packet(conn, CHECK_UST, 1, 0, 0, bytes(52))
        elif func == AUTH:
            out = bytearray(180)
            out[160:176] = text(self.auth[0], 16)
            struct.pack_into("<H", out, 176, self.auth[1])
            self.send_packet(conn, func, 1, trans, res, self.cut(bytes(out), 178), seq)
        elif func == ALL_AUTH:
            out = bytearray(152)
            out[0:16] = text(self.auth[0], 16)
            struct.pack_into("<IH", out, 16, 0, self.auth[1])
            self.send_packet(conn, func, 1, trans, res, self.cut(bytes(out), 152), seq)
        elif func == STORAGE:
            n = len(self.storage) + (1 if "bad-count" in self.faults else 0)
            out = struct.pack("<H2x", n)
            for a, p in self.storage:
                out += text(a, 16) + struct.pack("<H2x", p)
            self.send_packet(conn, func, 1, trans, res, out, seq)
        elif func == DEV_STATE:
            if len(body) < 8:
                raise ValueError("short device state request")
            n = struct.unpack_from("<i", body, 0)[0]
            if n < 1 or 8 + 36 * n > len(body):
                raise ValueError("device state count %d" % n)
            out = bytearray(body[:8])
            for i in range(n):
                dev = body[8 + 36 * i:8 + 36 * i + 32].split(b"\x00")[0].decode("ascii", "replace")
                out += text(dev, 32) + struct.pack("<i", self.devs.get(dev, 0))
            if "bad-count" in self.faults:
                struct.pack_into("<i", out, 0, n + 1)
            self.send_packet(conn, func, 1, trans, res, bytes(out), seq)
        elif func == HEARTBEAT:
            if "no-heartbeat" not in self.faults:
                self.send_packet(conn, func, 1, trans, res, b"", seq)
        elif func == TRANS:
            self.send_packet(conn, func, 1, trans, res, body, seq)

    def links(self):
        return [c for c in self.rconns.values() if c.state == "est" and c.cid in self.streams]

    def push_all(self, func, body):
        for conn in self.links():
            self.push_trans += 1
            # A fresh non-zero sequence number for every push, so that an answer that drops it
            # (or takes another request's) shows.
            self.push_seq = (self.push_seq * 69069 + 0x3B9) & 0xFFFFFFFF or 1
            self.pushed[(conn.cid, func, self.push_trans)] = (self.push_seq, body)
            self.send_packet(conn, func, 0, self.push_trans, 0, body, self.push_seq)

    def check_response(self, conn, func, trans, seq, body):
        """A response from the client to a pushed request must carry that request's whole key;
        heartbeat and active messages come back as they were sent."""
        sent = self.pushed.pop((conn.cid, func, trans), None)
        if sent is None:
            # Only the server's own requests are answered by the client.
            if func in (HEARTBEAT, STCP_ACTIVE, UP_LOG, STOP_LOG):
                self.emit("CONFORMANCE response %06x trans %d matches no pushed request" % (func, trans))
            return
        if seq != sent[0]:
            self.emit("CONFORMANCE response %06x trans %d seq %d, request seq %d" % (func, trans, seq, sent[0]))
        if func in (HEARTBEAT, STCP_ACTIVE) and bytes(body) != bytes(sent[1]):
            self.emit("CONFORMANCE echo %06x trans %d body of %d bytes, request %d" %
                      (func, trans, len(body), len(sent[1])))

    def push_plain_active(self):
        for addr, udp in list(self.plain_peers.items()):
            self.push_trans += 1
            self.push_seq = (self.push_seq * 69069 + 0x3B9) & 0xFFFFFFFF or 1
            self.plain_pushed[(addr, self.push_trans)] = self.push_seq
            pkt = service_packet(ACTIVE_EX, 0, self.push_trans, 0, bytes(88), self.push_seq)
            head = struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, int(time.monotonic() * 1000) & 0xFFFFFFFF,
                               int(time.time()) & 0xFFFFFFFF, 0, 0, 0, 0, 0, 28 + len(pkt))
            self.sendto(udp, head + pkt, addr)

    def check_plain_response(self, addr, trans, seq):
        """The client's answer to a plain activation request must carry the request's whole key."""
        sent = self.plain_pushed.pop((addr, trans), None)
        if sent is None:
            self.emit("CONFORMANCE activation answer trans %d matches no request" % trans)
        elif seq != sent:
            self.emit("CONFORMANCE activation answer trans %d seq %d, request seq %d" % (trans, seq, sent))
        self.emit("ACTIVE_RESP %s:%d %d" % (addr[0], addr[1], trans))

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "push_state":
            self.push_all(PUSH_STATE, text(c["id"], 32) + struct.pack("<i", int(c["state"])))
        elif cmd == "push_alarm":
            self.push_all(PUSH_ALARM, bytes.fromhex(c.get("hex", "")))
        elif cmd == "push_log":
            self.push_all(UP_LOG, text(c["addr"], 16) + struct.pack("<H", int(c["port"])))
        elif cmd == "push_stop_log":
            self.push_all(STOP_LOG, b"")
        elif cmd == "push_heartbeat":
            self.push_all(HEARTBEAT, b"")
        elif cmd == "push_active":
            self.push_all(STCP_ACTIVE, b"A" * 32)
        elif cmd == "push_plain_active":
            self.push_plain_active()
        elif cmd == "dev":
            self.devs[c["id"]] = int(c["state"])
        elif cmd == "fault":
            if c["name"] not in FAULTS:
                raise ValueError("unknown fault %s" % c["name"])
            (self.faults.add if c.get("on", True) else self.faults.discard)(c["name"])
        elif cmd == "silent":
            (self.silent.add if c.get("on", True) else self.silent.discard)(int(c["func"]))
        elif cmd == "result":
            self.results[int(c["func"])] = int(c["value"])
        elif self.p2p.control(c):
            pass
        elif self.check.command(c, "check_"):
            pass
        elif cmd == "drop":
            for conn in list(self.links()):
                self.send(conn, rudp.RST, conn.snd_nxt, conn.rcv_nxt)
                self.drop_conn(conn)
        elif cmd == "restart":
            for conn in list(self.rconns.values()):
                self.drop_conn(conn)
            self.pushed.clear()
            self.down_until = time.monotonic() + max(int(c.get("ms", 0)), 0) / 1000.0
        else:
            rudp.Endpoint.control(self, c)
            return
        self.emit("ACK %s" % cmd)


def addr_port(s):
    a, p = s.rsplit(":", 1)
    return a, int(p)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--client-id", default="CLIENT-SIM-1")
    ap.add_argument("--auth", type=addr_port, default=("127.0.0.1", 9700))
    ap.add_argument("--storage", type=addr_port, action="append", default=[])
    ap.add_argument("--dev", action="append", default=[], help="ID=STATE")
    ap.add_argument("--fault", action="append", default=[], choices=FAULTS)
    ap.add_argument("--alt-port", type=int, default=0, help="the check's alternative port (0: any)")
    ap.add_argument("--addr", action="append", default=[], help="a further server address on the same port")
    ap.add_argument("--check-server", action="append", default=[], help="network check settings of one address")
    ap.add_argument("--withhold", default="", help="check answers not sent: 1,2,3,imm")
    ap.add_argument("--check-fault", choices=ust_server.FAULTS)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    ap.add_argument("--transfer", type=addr_port, help="the transfer server relay answers name")
    ap.add_argument("--test-time", type=int, default=8, help="the peer-to-peer test time (seconds) registration gives")
    a = ap.parse_args(argv)
    devs = {}
    for d in a.dev:
        k, v = d.split("=", 1)
        devs[k] = int(v)
    withhold = [int(k) if k.isdigit() else k for k in a.withhold.split(",") if k]
    srv = LoginServer(a.port, a.host, a.client_id, a.auth, a.storage, devs, a.quiet, not a.no_stdin, None, a.addr,
                      [ust_server.parse_server(x) for x in a.check_server], withhold, a.check_fault, a.alt_port)
    srv.faults.update(a.fault)
    srv.p2p.relay.addr = a.transfer
    srv.test_time = a.test_time
    print("PORT %d %d" % (srv.port, srv.alt_port), flush=True)
    try:
        srv.run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
