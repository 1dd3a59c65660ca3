"""A device reachable by peer-to-peer connect.

One UDP socket carries everything: its registration with the UST server simulator (SIM_DEV_REG,
sim/ust_p2p.py), the server's session offers, the test messages, and the reliable UDP connections
(sim/rudp.py) the client opens to it. On each reliable UDP connection it speaks STCP_ packets
(service packets back to back; bodies little-endian, after the 40-byte head):

  STCP_TCP_CONNECT 0x120101     request 36 bytes: logical connection id at 0, address (16) at 4,
                                port u16 at 20, connect parameter u16 at 22, flags at 24 (bits 4-7
                                the port index); answer: the request with the device's connection
                                id at 32, result in the head
  STCP_TCP_DISCONNECT 0x120102  8 bytes: the peer's connection id, the logical connection id
  STCP_SEND_DATA 0x120103       16 + data: the receiver's id at 0, the logical connection id at 4,
                                data length at 8, channel at 12; an answer (acknowledgement) carries
                                the received byte count at 8
  STCP_REQU_CLEAR_CACHE 0x120105  12 bytes: ids, state word at 8 (0 asked, 2 done)
The two ids go as the layout gives them from the client's side: the device's own connection id
at 0, the logical connection id at 4 (--ids dev-first, the default). --ids logic-first writes
them the other way round, as a device that reads the layout from its own side does, in the
device's requests and in its answers alike.
  STCP_ACTIVE_MSG 0x120106      32 bytes of 0x41
Test messages (plain datagrams, STCP_SEND_TEST_MSG 0x120002, 96-byte body): session flag (64) at
0, session id at 64 in the device's requests (at 68 in the client's), target address (16) at 72,
port u16 at 88, kind or result at 92. The device answers the client's requests with result 2
when they were sent to its local address (kind 2), 200 for keep-alives (kind 200), else 1; with
the fault not-local every such answer is 1 (the client is not on the device's LAN). An answer
copies the request's transaction key (transaction id and sequence number). A keep-alive must
carry the client's send tick in the sequence fields: the service head's sequence number (and the
datagram head's, offset 12) equal to the tick count of the datagram head (offset 4); one that
does not is reported as "CONFORMANCE keep-alive ..." before its TEST_IN line.

Transaction keys on the STCP_ links: the device's answers copy the client's request key
(transaction id and sequence number). Its own requests (data, disconnects, keep-alives) carry a
transaction id and a non-zero sequence number that change with every request; the client's
response to one (the data acknowledgement, the disconnect and keep-alive echoes) must carry that
request's whole key, and the client's reply to the device's clear-cache answer the answer's key.
A response that does not is reported as "CONFORMANCE response ..." before its RESP line:
  RESP <function id hex> <trans>

--tcp-port P opens the device's own TCP service on its bound address (P 0: any port, printed as
the event TCPPORT <n>), which a client that reached the device on its LAN dials directly: each
connection is bridged to the default TCP target (--target without index), otherwise it echoes.
--bind and --local-addr (default 127.0.0.1, and the bound address) are for runs in network
namespaces, where the device sits behind a NAT on an address of its own.

A connect is bridged to the TCP target of its port index (--target [IDX=]HOST:PORT), otherwise
the connection echoes. With --allow-dest, a connect that names an address and port is bridged to
them instead, when the address is a loopback one (127.0.0.0/8; any other is refused with result
1): event LDEST <addr>:<port>. A connect with an empty address, port 0 and a connect parameter N
for which --channel N=HOST:PORT is given is bridged to that channel's target: event LCHAN <n>.
Bytes for a bridged target are written whole, however slowly it reads (the device reads its
link no further meanwhile). Data toward the client is paced on the client's acknowledgements: at most
--ack-window bytes unacknowledged.

Run: python3 -m sim.p2p_device --port 0 --server HOST:PORT --id DEV [--target [IDX=]HOST:PORT ...]
     [--ack-window N] [--fault NAME ...] [--tcp-port P] [--bind ADDR] [--local-addr ADDR]
     [--ids dev-first|logic-first] [--allow-dest] [--channel N=HOST:PORT ...] [--quiet]
Prints "PORT <n>" first, then events: REGISTERED, OFFER <sid>, TEST_IN <kind> <addr>:<port>,
LCONN <logic id> <port index>, LDATA <logic id> <bytes>, LCLOSE <logic id>, ACKED <logic id> <count>,
TCPPORT <n>, TCPCONN <addr>:<port>, TCPCLOSE, RESP <function id hex> <trans>.
Control (JSON lines on standard input): {"cmd": "push_active"} sends an STCP_ACTIVE_MSG request
on every logical connection; {"cmd": "close_logic", "logic": ID} closes that logical connection
from the device's side (STCP_TCP_DISCONNECT request); {"cmd": "fault", "name": F, "on": b};
{"cmd": "restart", "ms": N} reboots the device as one behind a NAT: every session and logical
connection goes without a word, the UDP port closes, and after N ms the device comes back on a
new UDP port (event RESTARTED <port>) and registers again.
Faults: ignore-tests, refuse-connect, no-keepalive, drop-link (RST on the first connection after
its connect answer), bad-length (data packets whose length field is one too large), other-id
(data packets naming logical connection id + 1), not-local (every test answer says 1).
Out-of-band media (sim/p2p_oob.py): a connection opened with the module's connect mode 1, or
switched to mode 1, sends the bridged device's media as out-of-band pieces (--oob-rate, --oob-loss,
--oob-seed, --oob-first-frame).
"""
import argparse
import selectors
import socket
import struct
import time

from sim import p2p_oob, relay_attach
from sim import rudp
from sim.ust_login import addr_port, packet_seq, parse_service, service_packet

TEST = 0x120002
DEV_REG = 0x12F001
OFFER = 0x12F002
TCP_CONNECT = 0x120101
TCP_DISCONNECT = 0x120102
SEND_DATA = 0x120103
CLEAR_CACHE = 0x120105
ACTIVE = 0x120106
REG_REFRESH = 20.0  # seconds between registrations once registered
FAULTS = ("ignore-tests", "refuse-connect", "no-keepalive", "drop-link", "bad-length", "other-id", "not-local")
ID_ORDERS = ("dev-first", "logic-first")
KEEPALIVE = 200


def text(s, n):
    raw = s.encode("ascii")[:n]
    return raw + b"\x00" * (n - len(raw))


def untext(b):
    return bytes(b).split(b"\x00")[0].decode("ascii", "replace")


def plain(func, ptype, trans, body, seq=0):
    pkt = service_packet(func, ptype, trans, 0, body, seq)
    return struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, int(time.monotonic() * 1000) & 0xFFFFFFFF,
                       int(time.time()) & 0xFFFFFFFF, 0, 0, 0, 0, 0, 28 + len(pkt)) + pkt


class Logic:
    def __init__(self, conn, logic_id, dev_id):
        self.conn, self.logic_id, self.dev_id = conn, logic_id, dev_id
        self.sock = None
        self.sent = 0
        self.acked = 0
        self.pending = bytearray()


class Device(rudp.Endpoint):
    def __init__(self, port, server, dev_id, targets, ack_window, faults, quiet=False, use_stdin=True, oob=None,
                 bind="127.0.0.1", local_addr=None, tcp_port=None, ids="dev-first", allow_dest=False,
                 channels=None):
        rudp.Endpoint.__init__(self, port, bind, "sink", 0, True, use_stdin)
        self.server, self.dev_id, self.targets = server, dev_id, targets
        self.allow_dest = allow_dest
        self.channels = channels or {}
        self.local_addr = local_addr or bind
        self.tcp = None
        self.bridges = {}   # socket -> its partner (TCP service connections and their targets)
        if tcp_port is not None:
            self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.tcp.bind((bind, tcp_port))
            self.tcp.listen(16)
            self.tcp.setblocking(False)
            self.sel.register(self.tcp, selectors.EVENT_READ, "tcplisten")
            self.at(0.0, lambda: self.emit("TCPPORT %d" % self.tcp.getsockname()[1]))
        self.ack_window = ack_window
        if ids not in ID_ORDERS:
            raise ValueError("id order %s" % ids)
        self.logic_first = ids == "logic-first"
        self.faults = set(faults)
        self.registered = False
        self.streams = {}   # cid -> bytearray
        self.logics = {}    # cid -> Logic
        self.next_dev_conn = 0x7000
        self.next_trans = 0x100
        self.seq = 0x51A7
        self.awaiting = {}  # (function id, trans) -> seq of requests whose response must carry their key
        self.sessions = []
        self.oob = oob or p2p_oob.OobMedia(self)
        self.oob.dev = self
        self.bind = bind
        self.boot = 0       # counts restarts; timers of an earlier boot do nothing
        self.at(0.0, self.register)

    # --- the server and the test messages -------------------------------------------------------

    def register(self, boot=0):
        """Registers every half second until the server answers, then again every REG_REFRESH
        seconds, as a device keeps its place with its server: behind a NAT the mapping the server
        sends offers to lapses after a few minutes of silence (Linux conntrack: 120 s)."""
        if boot != self.boot or self.udp is None:
            return
        body = text(self.dev_id, 32) + text(self.local_addr, 16) + struct.pack("<H", self.port)
        self.sendto(self.udp, plain(DEV_REG, 0, 1, body), self.server)
        self.at(REG_REFRESH if self.registered else 0.5, lambda: self.register(boot))

    def restart(self, ms):
        """A reboot: sessions, logical connections and the UDP port go without a word (a device
        that lost power sends nothing); after ms milliseconds it binds a new port, as a device
        behind a NAT gets a new mapping, and registers again."""
        self.boot += 1
        for lg in list(self.logics.values()):
            self.close_target(lg)
        self.logics.clear()
        self.streams.clear()
        self.awaiting.clear()
        for conn in list(self.rconns.values()):
            self.drop_conn(conn)
        for link in list(getattr(self, "relays", {}).values()):
            link.close()  # the transfer server sees the TCP connection end, as when power goes
        self.relays = {}
        self.registered = False
        if self.udp is not None:
            self.close_udp(self.udp)
            self.udp = None
        boot = self.boot

        def back():
            if boot != self.boot:
                return
            self.udp = self.add_udp(0, self.bind)
            self.port = self.udp.port
            self.emit("RESTARTED %d" % self.port)
            self.register(boot)
        self.at(max(ms, 0) / 1000.0, back)

    def on_datagram(self, udp, data, addr):
        if len(data) >= 28 and struct.unpack_from("<H", data, 2)[0] == 0xFFAB and \
                not struct.unpack_from("<H", data, 20)[0] & rudp.RUT:
            try:
                self.on_plain(udp, data, addr)
            except (ValueError, struct.error) as e:
                self.emit("BAD %s" % e)
            return
        if self.oob.take_datagram(data):
            return
        rudp.Endpoint.on_datagram(self, udp, data, addr)

    def on_plain(self, udp, data, addr):
        ptype, func, trans, _res, body = parse_service(data[28:])
        if func == DEV_REG and ptype == 1:
            if not self.registered:
                self.emit("REGISTERED")
            self.registered = True
        elif func == OFFER and ptype == 0 and len(body) >= 160:
            flag, sid = bytes(body[0:64]), struct.unpack_from("<I", body, 64)[0]
            peers = [(untext(body[68:84]), struct.unpack_from("<H", body, 84)[0])]
            n = min(struct.unpack_from("<I", body, 152)[0], 4)
            lport = struct.unpack_from("<H", body, 156)[0]
            peers += [(untext(body[88 + 16 * i:104 + 16 * i]), lport) for i in range(n)]
            self.emit("OFFER %d" % sid)
            if "ignore-tests" not in self.faults:
                self.send_tests(flag, sid, [p for p in peers if p[0] and p[1]], 10)
        elif func == relay_attach.OFFER and ptype == 0:
            relay_attach.on_offer(self, body)
        elif func == TEST and ptype == 0 and len(body) >= 96:
            kind = struct.unpack_from("<i", body, 92)[0]
            seq = packet_seq(data[28:])
            if kind == KEEPALIVE:
                tick, head_seq = struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 12)[0]
                if seq != tick or head_seq != tick:
                    self.emit("CONFORMANCE keep-alive sequence %d, head sequence %d, tick %d (trans %d)" %
                              (seq, head_seq, tick, trans))
            self.emit("TEST_IN %d %s:%d" % (kind, addr[0], addr[1]))
            if "ignore-tests" in self.faults or (kind == KEEPALIVE and "no-keepalive" in self.faults):
                return
            out = bytearray(body[:96])
            lan = kind == 2 and "not-local" not in self.faults
            struct.pack_into("<i", out, 92, KEEPALIVE if kind == KEEPALIVE else (2 if lan else 1))
            self.sendto(udp, plain(TEST, 1, trans, bytes(out), seq), addr)

    def send_tests(self, flag, sid, peers, left):
        if self.udp is None:
            return
        for ip, port in peers:
            body = bytearray(96)
            body[0:64] = flag
            struct.pack_into("<I", body, 64, sid)
            body[72:88] = text(ip, 16)
            struct.pack_into("<Hxxi", body, 88, port, 0)
            self.sendto(self.udp, plain(TEST, 0, sid, bytes(body)), (ip, port))
        if left > 1:
            self.at(0.1, lambda: self.send_tests(flag, sid, peers, left - 1))

    # --- STCP_ on the reliable UDP connections ---------------------------------------------------

    def send_stcp(self, conn, func, ptype, trans, result, body, seq=0):
        if relay_attach.send_stcp(conn, service_packet(func, ptype, trans, result, body, seq)):
            return
        conn.outbuf += service_packet(func, ptype, trans, result, body, seq)
        self.push(conn)

    def new_key(self, func):
        """A fresh transaction key (trans, seq) for one of the device's requests, remembered so
        that the response can be checked; the oldest are forgotten beyond 4096 (data packets that
        no acknowledgement names)."""
        self.next_trans = (self.next_trans + 1) & 0x7FFFFFFF or 1
        self.seq = (self.seq * 69069 + 0x3B9) & 0xFFFFFFFF or 1
        self.expect(func, self.next_trans, self.seq)
        return self.next_trans, self.seq

    def expect(self, func, trans, seq):
        self.awaiting[(func, trans)] = seq
        while len(self.awaiting) > 4096:
            del self.awaiting[next(iter(self.awaiting))]

    def check_response(self, func, trans, seq):
        sent = self.awaiting.pop((func, trans), None)
        if sent is None:
            self.emit("CONFORMANCE response %06x trans %d matches no request" % (func, trans))
        elif seq != sent:
            self.emit("CONFORMANCE response %06x trans %d seq %d, request seq %d" % (func, trans, seq, sent))
        self.emit("RESP %06x %d" % (func, trans))

    def deliver(self, conn, data):
        rudp.Endpoint.deliver(self, conn, data)
        buf = self.streams.setdefault(conn.cid, bytearray())
        buf += data
        while len(buf) >= 40:
            size = struct.unpack_from("<I", buf, 4)[0]
            if struct.unpack_from("<I", buf, 0)[0] != 0xFFFFFFFF or size < 40:
                self.emit("BAD stream")
                buf.clear()
                return
            if len(buf) < size:
                return
            pkt = bytes(buf[:size])
            del buf[:size]
            try:
                self.on_stcp(conn, *parse_service(pkt), seq=packet_seq(pkt))
            except (ValueError, struct.error) as e:
                self.emit("BAD %s" % e)

    def on_stcp(self, conn, ptype, func, trans, result, body, seq=0):
        lg = self.logics.get(conn.cid)
        if func == TCP_CONNECT and ptype == 0 and len(body) >= 36:
            logic_id, idx = struct.unpack_from("<I", body, 0)[0], body[24] >> 4
            self.emit("LCONN %d %d" % (logic_id, idx))
            out = bytearray(body[:36])
            if "refuse-connect" in self.faults:
                self.send_stcp(conn, func, 1, trans, 1, bytes(out), seq)
                return
            self.next_dev_conn += 1
            lg = Logic(conn, logic_id, self.next_dev_conn)
            target = self.choose_target(body, idx)
            if target is False:
                self.send_stcp(conn, func, 1, trans, 1, bytes(out), seq)
                return
            if target is not None:
                try:
                    lg.sock = socket.create_connection(target, timeout=2)
                except OSError:
                    self.send_stcp(conn, func, 1, trans, 1, bytes(out), seq)
                    return
                lg.sock.setblocking(False)
                self.sel.register(lg.sock, 1, "target:%d" % conn.cid)
            self.logics[conn.cid] = lg
            self.oob.on_connect(lg, body[24])
            struct.pack_into("<I", out, 32, lg.dev_id)
            self.send_stcp(conn, func, 1, trans, 0, bytes(out), seq)
            if "drop-link" in self.faults:
                self.faults.discard("drop-link")
                self.at(0.05, lambda: self.control({"cmd": "rst", "cid": conn.cid}))
        elif lg is None:
            return
        elif func == SEND_DATA and ptype == 0 and len(body) >= 16:
            data = bytes(body[16:])
            self.emit("LDATA %d %d" % (lg.logic_id, len(data)))
            if lg.sock is not None:
                try:
                    # Whole, however slowly the target reads: a byte dropped here would be one
                    # the client never gets, and the link waits meanwhile, as a device's would.
                    lg.sock.setblocking(True)
                    lg.sock.sendall(data)
                    lg.sock.setblocking(False)
                except OSError:
                    pass
            else:
                self.send_data(lg, data)
        elif func == SEND_DATA and ptype == 1 and len(body) >= 12:
            # The acknowledgement is the data packet that crossed the client's mark, turned round.
            self.check_response(func, trans, seq)
            n = struct.unpack_from("<I", body, 8)[0]
            lg.acked += n
            self.emit("ACKED %d %d" % (lg.logic_id, n))
            self.pump_target(lg)
        elif func == TCP_DISCONNECT and ptype == 0:
            self.emit("LCLOSE %d" % lg.logic_id)
            self.send_stcp(conn, func, 1, trans, 0, self.id_pair(lg) if self.logic_first else bytes(body[:8]), seq)
            self.close_target(lg)
        elif func == CLEAR_CACHE and ptype == 0 and len(body) >= 12:
            out = bytearray(body[:12])
            if self.logic_first:
                out[0:8] = self.id_pair(lg)
            struct.pack_into("<I", out, 8, 2)
            # The client sends this answer back, which must keep its key.
            self.expect(func, trans, seq)
            self.send_stcp(conn, func, 1, trans, 0, bytes(out), seq)
        elif func == ACTIVE and ptype == 0:
            self.send_stcp(conn, func, 1, trans, 0, bytes(body), seq)
        elif func in (TCP_DISCONNECT, CLEAR_CACHE, ACTIVE) and ptype == 1:
            self.check_response(func, trans, seq)

    def choose_target(self, body, idx):
        """Where a connect goes: the address and port it names (--allow-dest, loopback only; False
        refuses it), the channel its connect parameter names, or the target of its port index."""
        addr, port, param = untext(body[4:20]), struct.unpack_from("<H", body, 20)[0], \
            struct.unpack_from("<H", body, 22)[0]
        if self.allow_dest and addr and port:
            if not addr.startswith("127."):
                self.emit("LDEST refused %s:%d" % (addr, port))
                return False
            self.emit("LDEST %s:%d" % (addr, port))
            return (addr, port)
        if not addr and not port and param in self.channels:
            self.emit("LCHAN %d" % param)
            return self.channels[param]
        return self.targets.get(idx, self.targets.get(None))

    def send_disconnect(self, lg):
        trans, seq = self.new_key(TCP_DISCONNECT)
        self.send_stcp(lg.conn, TCP_DISCONNECT, 0, trans, 0, self.id_pair(lg), seq)

    def id_pair(self, lg, logic_id=None):
        """The two ids of an STCP_ body in this device's order."""
        lid = lg.logic_id if logic_id is None else logic_id
        return struct.pack("<II", lid, lg.dev_id) if self.logic_first else struct.pack("<II", lg.dev_id, lid)

    def send_data(self, lg, data):
        for i in range(0, len(data), 8192):
            chunk = data[i:i + 8192]
            n = len(chunk) + (1 if "bad-length" in self.faults else 0)
            lid = lg.logic_id + (1 if "other-id" in self.faults else 0)
            trans, seq = self.new_key(SEND_DATA)
            self.send_stcp(lg.conn, SEND_DATA, 0, trans, 0, self.id_pair(lg, lid) + struct.pack("<II", n, 0) + chunk,
                           seq)
            lg.sent += len(chunk)

    def close_target(self, lg):
        self.oob.on_close(lg)
        if lg.sock is not None:
            try:
                self.sel.unregister(lg.sock)
            except (KeyError, ValueError):
                pass
            lg.sock.close()
            lg.sock = None

    # The target's bytes go out while fewer than the window wait for an acknowledgement.
    def pump_target(self, lg):
        if lg.sock is None:
            return
        # Sending may end the connection under us (a relayed link hands the client's
        # disconnect in while it writes), so the target is looked at on every round.
        while lg.sock is not None and lg.sent - lg.acked < self.ack_window:
            try:
                data = lg.sock.recv(16384)
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if not data:
                self.close_target(lg)
                self.send_disconnect(lg)
                return
            data = self.oob.filter(lg, data)
            if data:
                self.send_data(lg, data)

    # --- the device's own TCP service (a client on its LAN dials it) ----------------------------

    def tcp_accept(self):
        try:
            sock, addr = self.tcp.accept()
        except BlockingIOError:
            return
        self.emit("TCPCONN %s:%d" % addr)
        target = self.targets.get(None)
        peer = None
        if target is not None:
            try:
                peer = socket.create_connection(target, timeout=2)
            except OSError:
                sock.close()
                self.emit("TCPCLOSE")
                return
        for s in (sock, peer):
            if s is not None:
                s.setblocking(False)
                self.bridges[s] = peer if s is sock else sock
                self.sel.register(s, selectors.EVENT_READ, "bridge")
        if peer is None:
            self.bridges[sock] = sock  # echo

    def tcp_relay(self, sock):
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        partner = self.bridges.get(sock)
        if data and partner is not None:
            try:
                partner.setblocking(True)
                partner.sendall(data)
                partner.setblocking(False)
                return
            except OSError:
                pass
        for s in {sock, partner} - {None}:
            self.bridges.pop(s, None)
            try:
                self.sel.unregister(s)
            except (KeyError, ValueError):
                pass
            s.close()
        self.emit("TCPCLOSE")

    def on_key(self, key, events):
        if key.data == "tcplisten":
            self.tcp_accept()
            return
        if key.data == "bridge":
            self.tcp_relay(key.fileobj)
            return
        if relay_attach.on_key(self, key, events):
            return
        if isinstance(key.data, str) and key.data.startswith("target:"):
            lg = self.logics.get(int(key.data.split(":")[1]))
            if lg is None or lg.sock is not key.fileobj:
                # The connection went (its socket closed earlier in this round of events).
                try:
                    self.sel.unregister(key.fileobj)
                except (KeyError, ValueError):
                    pass
                return
            if lg.sent - lg.acked >= self.ack_window:
                self.sel.unregister(key.fileobj)  # paused until an acknowledgement
                self.at(0.01, lambda: self.resume(lg))
                return
            self.pump_target(lg)

    def resume(self, lg):
        if lg.sock is None:
            return
        if lg.sent - lg.acked < self.ack_window:
            try:
                self.sel.register(lg.sock, 1, "target:%d" % lg.conn.cid)
            except (KeyError, ValueError):
                pass
            self.pump_target(lg)
        else:
            self.at(0.01, lambda: self.resume(lg))

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "fault":
            (self.faults.add if c.get("on", True) else self.faults.discard)(c["name"])
        elif cmd == "push_active":
            for lg in list(self.logics.values()):
                trans, seq = self.new_key(ACTIVE)
                self.send_stcp(lg.conn, ACTIVE, 0, trans, 0, b"A" * 32, seq)
        elif cmd == "restart":
            self.restart(int(c.get("ms", 0)))
        elif cmd == "close_logic":
            for lg in [x for x in self.logics.values() if x.logic_id == int(c["logic"])]:
                self.emit("LCLOSE %d" % lg.logic_id)
                self.close_target(lg)
                self.send_disconnect(lg)
        else:
            rudp.Endpoint.control(self, c)
            return
        self.emit("ACK %s" % cmd)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--server", type=addr_port, required=True)
    ap.add_argument("--id", required=True)
    ap.add_argument("--target", action="append", default=[])
    ap.add_argument("--ack-window", type=int, default=1 << 30)
    ap.add_argument("--fault", action="append", default=[], choices=FAULTS)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    ap.add_argument("--tcp-port", type=int, default=None)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--local-addr", default=None)
    ap.add_argument("--ids", choices=ID_ORDERS, default="dev-first", help="order of the two ids in STCP_ bodies")
    ap.add_argument("--allow-dest", action="store_true", help="bridge a connect to the loopback address it names")
    ap.add_argument("--channel", action="append", default=[], help="N=HOST:PORT: the target of channel N")
    p2p_oob.add_arguments(ap)
    a = ap.parse_args(argv)
    channels = {}
    for c in a.channel:
        k, t = c.split("=", 1)
        channels[int(k)] = addr_port(t)
    targets = {}
    for t in a.target:
        idx = None
        if "=" in t:
            k, t = t.split("=", 1)
            idx = int(k)
        targets[idx] = addr_port(t)
    dev = Device(a.port, a.server, a.id, targets, a.ack_window, a.fault, a.quiet, not a.no_stdin,
                 bind=a.bind, local_addr=a.local_addr, tcp_port=a.tcp_port, ids=a.ids, allow_dest=a.allow_dest,
                 channels=channels)
    dev.oob = p2p_oob.OobMedia.from_args(dev, a)
    print("PORT %d" % dev.port, flush=True)
    try:
        dev.run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
