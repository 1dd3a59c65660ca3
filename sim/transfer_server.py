"""A transfer server: a TCP relay between a client and a device that both attach to one session.

Written from the wire layout. The stream on every connection is service packets back to back:
frame head (0xFFFFFFFF, whole packet size u32, 0, scramble flag u16, encryption type u8, 0), service
head (version u16, type u16 0 request / 1 response, function id, transaction id, sequence, result
i32, body length u32), body; little-endian. A packet is at most 20971519 bytes.

Each connection first sends TRSP_HMA_SETUP_TCP_CONNECT 0x160101 as a request (200-byte body:
session flag (64) at 0, server value u32 at 64, session id u32 at 68). The first two connections
with the same session id are paired; each is then answered (the request's head as a response,
result 0, the same body), and from then on every whole packet one side sends goes to the other,
unchanged. A bad frame head (flag other than 0xFFFFFFFF, size below 40 or above 20971519) ends
both connections. A connection whose first packet is anything else is closed. The server keeps
no time limits of its own: a lone attach waits until its peer comes or it closes.

Run: python3 -m sim.transfer_server --port 0 [--fault NAME[=VALUE] ...] [--quiet] [--no-stdin]
Prints "PORT <n>" first, then events:
  CONN <id>   ATTACH <id> <session id>   PAIRED <session id>   REFUSED <session id> <result>
  RELAYED <session id> <bytes so far>  (with --verbose, after each packet)   BAD <id> <why>
  DISC <id>
Control (JSON lines on standard input, acknowledged "ACK <cmd>"):
  {"cmd": "fault", "name": F, "on": true|false, "value": N}   faults below
  {"cmd": "close"}                                            closes every connection
  {"cmd": "stats"}      prints "STATS conns=<n> pairs=<n> relayed=<n>"
  {"cmd": "heartbeat"}  sends a GCOM_HEARTBEAT request (empty body, a transaction id and a non-zero
                        sequence number that change with every request) on every paired
                        connection. A heartbeat response is the server's own, never relayed: it
                        must carry the whole key (transaction id and sequence number) of a request
                        sent on that connection, or "CONFORMANCE heartbeat ..." is printed before
                        its "HEARTBEAT_RESP <id> <trans>" line.
Faults:
  refuse=R        attaches are answered with result R (default 1) and the connection is closed
  silent          attaches are never answered (nor paired)
  close-after=N   a pair is closed once N bytes have been relayed through it (both directions)
  slow=MS         each relayed packet leaves MS milliseconds after it arrived
  bad-frame       once a pair is answered, a packet with a broken frame head goes to both sides
"""
import argparse
import struct
import sys
import time

from sim import loop

ATTACH = 0x160101
HEARTBEAT = 0x000001
MAX_PACKET = 20971519
FAULTS = ("refuse", "silent", "close-after", "slow", "bad-frame")


class Conn:
    def __init__(self, sock, cid):
        self.sock, self.id = sock, cid
        self.out = bytearray()
        self.open = True
        self.buf = bytearray()
        self.sid = None      # session id once attached
        self.peer = None     # the paired connection
        self.due = 0.0       # when the last slowed packet toward this side leaves


class TransferServer(loop.Loop):
    def __init__(self, port=0, host="127.0.0.1", use_stdin=True, verbose=False, out=None):
        loop.Loop.__init__(self, port, use_stdin, host=host)
        self.out = out or sys.stdout
        self.verbose = verbose
        self.faults = {}
        self.waiting = {}    # session id -> the connection that attached first
        self.relayed = {}    # session id -> bytes relayed
        self.pairs = 0
        self.hb_trans = 0x300
        self.hb_seq = 0x1F0B
        self.hb_sent = {}    # (connection id, trans) -> seq of heartbeat requests not yet answered

    def emit(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def new_conn(self, sock, cid):
        return Conn(sock, cid)

    def drop(self, conn):
        if not conn.open:
            return
        loop.Loop.drop(self, conn)
        if conn.sid is not None and self.waiting.get(conn.sid) is conn:
            del self.waiting[conn.sid]
        peer, conn.peer = conn.peer, None
        if peer is not None:
            peer.peer = None
            self.close_soon(peer)

    def close_soon(self, conn):
        """Closes conn once what is queued for it has gone (at once when nothing is)."""
        if not conn.open:
            return
        if conn.out:
            self.flush(conn)
        if conn.out:
            self.at(0.01, lambda: self.close_soon(conn))
        else:
            self.drop(conn)

    # --- reading ---------------------------------------------------------------------------

    def on_readable(self, conn):
        data = self.receive(conn)
        if not data:
            return
        conn.buf += data
        while conn.open and len(conn.buf) >= 16:
            flag, size = struct.unpack_from("<II", conn.buf, 0)
            if flag != 0xFFFFFFFF or size < 40 or size > MAX_PACKET:
                self.emit("BAD %d frame head" % conn.id)
                self.drop(conn)
                return
            if len(conn.buf) < size:
                return
            pkt = bytes(conn.buf[:size])
            del conn.buf[:size]
            if conn.sid is None:
                self.on_attach(conn, pkt)
            elif self.heartbeat_answer(conn, pkt):
                pass
            elif conn.peer is not None:
                self.relay(conn, pkt)
            # Packets of a lone attached connection have nowhere to go and are dropped.

    def on_attach(self, conn, pkt):
        ptype = struct.unpack_from("<H", pkt, 18)[0]
        func, blen = struct.unpack_from("<I", pkt, 20)[0], struct.unpack_from("<I", pkt, 36)[0]
        if func != ATTACH or ptype != 0 or blen < 72 or 40 + blen > len(pkt):
            self.emit("BAD %d not an attach" % conn.id)
            self.drop(conn)
            return
        sid = struct.unpack_from("<I", pkt, 40 + 68)[0]
        conn.sid = sid
        conn.attach = pkt
        self.emit("ATTACH %d %d" % (conn.id, sid))
        if "silent" in self.faults:
            return
        if "refuse" in self.faults:
            result = self.faults["refuse"] or 1
            self.send_now(conn, answer(pkt, result))
            self.emit("REFUSED %d %d" % (sid, result))
            self.close_soon(conn)
            return
        first = self.waiting.pop(sid, None)
        if first is None or not first.open:
            self.waiting[sid] = conn
            return
        first.peer, conn.peer = conn, first
        self.pairs += 1
        self.relayed[sid] = 0
        self.emit("PAIRED %d" % sid)
        for side in (first, conn):
            self.send_now(side, answer(side.attach, 0))
            if "bad-frame" in self.faults:
                self.send_now(side, struct.pack("<II", 0x12345678, 40) + bytes(32))

    # --- the server's own heartbeats ----------------------------------------------------------

    def send_heartbeats(self):
        for conn in list(self.conns.values()):
            if not conn.open or conn.peer is None:
                continue
            self.hb_trans += 1
            self.hb_seq = (self.hb_seq * 69069 + 0x3B9) & 0xFFFFFFFF or 1
            self.hb_sent[(conn.id, self.hb_trans)] = self.hb_seq
            frame = struct.pack("<IIIHBB", 0xFFFFFFFF, 40, 0, 0, 0, 0)
            self.send_now(conn, frame + struct.pack("<HHIIIiI", 0x0100, 0, HEARTBEAT, self.hb_trans, self.hb_seq, 0, 0))

    def heartbeat_answer(self, conn, pkt):
        """True for a heartbeat response (taken here, checked against the requests sent)."""
        ptype, func = struct.unpack_from("<H", pkt, 18)[0], struct.unpack_from("<I", pkt, 20)[0]
        if func != HEARTBEAT or ptype != 1:
            return False
        trans, seq = struct.unpack_from("<II", pkt, 24)
        sent = self.hb_sent.pop((conn.id, trans), None)
        if sent is None:
            self.emit("CONFORMANCE heartbeat response trans %d matches no request" % trans)
        elif seq != sent:
            self.emit("CONFORMANCE heartbeat response trans %d seq %d, request seq %d" % (trans, seq, sent))
        self.emit("HEARTBEAT_RESP %d %d" % (conn.id, trans))
        return True

    # --- relaying --------------------------------------------------------------------------

    def relay(self, conn, pkt):
        peer = conn.peer
        slow = self.faults.get("slow")
        if slow:
            peer.due = max(peer.due, time.monotonic()) + slow / 1000.0
            self.send_later(peer.due, peer, pkt)
        else:
            self.send_now(peer, pkt)
        self.relayed[conn.sid] = self.relayed.get(conn.sid, 0) + len(pkt)
        if self.verbose:
            self.emit("RELAYED %d %d" % (conn.sid, self.relayed[conn.sid]))
        limit = self.faults.get("close-after")
        if limit and self.relayed[conn.sid] >= limit:
            self.emit("CLOSE_AFTER %d" % conn.sid)
            self.drop(conn)

    # --- control ---------------------------------------------------------------------------

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "fault":
            name = c["name"]
            if name not in FAULTS:
                raise KeyError(name)
            if c.get("on", True):
                self.faults[name] = int(c.get("value", 0))
            else:
                self.faults.pop(name, None)
        elif cmd == "close":
            for conn in list(self.conns.values()):
                self.drop(conn)
        elif cmd == "heartbeat":
            self.send_heartbeats()
        elif cmd == "stats":
            self.emit("STATS conns=%d pairs=%d relayed=%d" % (len(self.conns), self.pairs, sum(self.relayed.values())))
        else:
            raise KeyError(cmd)
        self.emit("ACK %s" % cmd)


def answer(request, result):
    """The request's packet turned into its response: type 1 and the result, same body."""
    out = bytearray(request)
    struct.pack_into("<H", out, 18, 1)
    struct.pack_into("<i", out, 32, result)
    return bytes(out)


def parse_fault(s):
    name, _, value = s.partition("=")
    if name not in FAULTS:
        raise argparse.ArgumentTypeError("unknown fault %s" % name)
    return name, int(value or 0)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--fault", type=parse_fault, action="append", default=[])
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    a = ap.parse_args(argv)
    srv = TransferServer(a.port, a.host, not a.no_stdin, a.verbose)
    srv.faults.update(dict(a.fault))
    print("PORT %d" % srv.port, flush=True)
    try:
        srv.run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
