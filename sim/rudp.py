"""Reliable UDP endpoint.

A peer of the reliable UDP transport written from its wire format alone:

    head (28 bytes, little-endian): u16 packet id (0xEFC1, or a running counter when the receiver
    asked for numbered ids), u16 magic 0xFFAB, u32 receiver's connection id (0 in a request),
    u32 sender's connection id, u32 sequence number (first payload byte; the OOB counter in
    out-of-band datagrams), u32 acknowledgement number (next byte expected), u16 flags, u16 window,
    u16 checksum (RFC 1071 over the head as little-endian words, this field 0), u16 datagram size
    flags: 0x0010 OOB, 0x0020 EFS, 0x0040 PKTID (send me numbered ids), 0x0080 CAC (selective lists;
    with CTRL: the packet is one), 0x0100 RUT (always set), 0x0400 CTRL (heartbeat or probe;
    with ACK its answer), 0x0800 ACK, 0x1000 DATA, 0x2000 RST, 0x4000 SYN, 0x8000 FIN
    selective list: 24-byte entries, a held segment's sequence number and 20 zero bytes

It plays both handshake roles (it accepts requests; {"cmd": "connect"} dials), carries data both
ways with its own retransmission (fixed window, time-out from its measured round trip),
acknowledges every data segment, sends and reads selective lists, answers heartbeats and MSS probes,
closes with FIN (after its data is acknowledged) or RST, and carries out-of-band datagrams.

Run: python3 -m sim.rudp --port 0 [--host H] [--quiet] [echo | sink | source N]
  echo      sends back every byte (and every out-of-band payload) it receives
  sink      keeps a count and SHA-256 of what it receives
  source N  sends N pattern bytes (byte i is i % 251) on each connection, then closes
It prints "PORT <n>" first (the UDP port). Control: one JSON object per line on standard input,
acknowledged with "ACK <cmd>"; events on standard output, one per line:
    CONN <cid> <flags>         a request was accepted and the handshake completed (flags in hex)
    CONNECTED <cid>            our connect completed
    RECV <cid> <bytes> <sha>   on FIN, on close and on {"cmd": "report"}
    OOB <cid> <seq> <hex>      an out-of-band payload
    SACK <cid> <seq>...        a selective list from the peer
    SACK_SENT <cid> <n>        we sent a list of n entries
    PROBE <cid> <size> ok|dropped      an MSS probe
    HB <cid>                   a heartbeat
    FIN <cid> | RST <cid>      from the peer
    CLOSED <cid>               our FIN was acknowledged
    SENT_ALL <cid> <bytes>     all our data is acknowledged (source mode)
    BAD <reason>               a datagram that failed the checks
Commands:
    {"cmd": "connect", "host": H, "port": P, "pktid": b, "efs": b}
    {"cmd": "config", "isn": N, "window": bytes, "mss": n, "probe_cap": n, "withhold_acks": n,
     "drop_out": [k...], "dup_out": [k...], "reorder_out": [k...], "drop_in": [k...],
     "pktid": b}      k counts first sendings / arrivals of data segments from 1
    {"cmd": "send", "cid": C, "hex": H | "len": N}    N pattern bytes continuing the stream
    {"cmd": "oob", "cid": C, "hex": H}
    {"cmd": "close", "cid": C} | {"cmd": "rst", "cid": C}
    {"cmd": "forge_rst", "cid": C, "seq_offset": N}   an RST whose sequence lies N past our next
                               one, as a forger guessing it would send; the connection stays
    {"cmd": "move_port"}       send from (and read) a new port from now on
    {"cmd": "malformed", "cid": C}   sends datagrams with bad heads (checksum, size, magic, RUT, short)
    {"cmd": "heartbeat", "cid": C}
    {"cmd": "report"}          RECV lines for every connection
    {"cmd": "stats"}           "STATS conns= data_in= data_out= resends= sacks_in= sacks_out=
                               pktid_plain= pktid_numbered= bad="
"""
import argparse
import hashlib
import itertools
import struct
import sys
import time

from sim.loop import Loop

HEAD = struct.Struct("<HHIIIIHHHH")
HEAD_LEN = 28
MAGIC = 0xFFAB
PLAIN_ID = 0xEFC1
OOB, EFS, PKTID, CAC, RUT = 0x0010, 0x0020, 0x0040, 0x0080, 0x0100
CTRL, ACK, DATA, RST, SYN, FIN = 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000
SACK_ENTRY = 24
MOD = 1 << 32


def checksum(head):
    """RFC 1071 over 28 head bytes as little-endian words, the checksum field counted as 0."""
    total = 0
    for i in range(0, HEAD_LEN, 2):
        if i != 24:
            total += head[i] | (head[i + 1] << 8)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def build(pkt_id, peer_conn, own_conn, seq, ack, flags, window, payload=b""):
    size = HEAD_LEN + len(payload)
    head = bytearray(HEAD.pack(pkt_id, MAGIC, peer_conn, own_conn, seq % MOD, ack % MOD, flags | RUT, window, 0,
                               size))
    struct.pack_into("<H", head, 24, checksum(head))
    return bytes(head) + payload


def parse(data):
    """(fields dict, payload) or raises ValueError with the reason."""
    if len(data) < HEAD_LEN:
        raise ValueError("short")
    pid, magic, peer, own, seq, ack, flags, window, csum, size = HEAD.unpack_from(data, 0)
    if magic != MAGIC or size != len(data):
        raise ValueError("size")
    if checksum(data[:HEAD_LEN]) != csum:
        raise ValueError("checksum")
    if not flags & RUT:
        raise ValueError("rut")
    return dict(pid=pid, peer=peer, own=own, seq=seq, ack=ack, flags=flags, window=window), data[HEAD_LEN:]


def pattern(start, n):
    return bytes((start + i) % 251 for i in range(n))


def seq_lt(a, b):
    return ((a - b) % MOD) >= (1 << 31)


class Seg:
    __slots__ = ("seq", "data", "sent", "sends", "sacked")

    def __init__(self, seq, data):
        self.seq, self.data, self.sent, self.sends, self.sacked = seq, data, 0.0, 0, False


class Conn:
    def __init__(self, cid, udp, addr):
        self.cid, self.udp, self.addr = cid, udp, addr
        self.peer = 0
        self.state = "new"
        self.isn = 0
        self.snd_nxt = 0
        self.snd_una = 0
        self.rcv_nxt = 0
        self.outbuf = bytearray()
        self.flight = []  # Seg in sequence order
        self.ooo = {}  # seq -> bytes
        self.listed = set()
        self.received = 0
        self.sha = hashlib.sha256()
        self.cac = False
        self.peer_pktid = False
        self.flags_in = 0
        self.srtt = 0.05
        self.oob_seq = 0
        self.closing = False
        self.fin_seq = None
        self.fin_sent = 0.0
        self.done = False
        self.started = time.monotonic()
        self.syn_sent = 0.0
        self.source_left = 0
        self.source_pos = 0
        self.sent_all_reported = False
        self.hb_sent = 0.0
        self.data_out = 0
        self.data_in = 0
        self.held = None  # a segment held back for reordering
        self.syn_flags = 0


class Endpoint(Loop):
    def __init__(self, port=0, host="127.0.0.1", mode="echo", count=0, quiet=False, use_stdin=True, out=None):
        Loop.__init__(self, port, use_stdin, host=host, tcp=False)
        self.udp = self.add_udp(port)
        self.port = self.udp.port
        self.mode, self.count, self.quiet = mode, count, quiet
        self.out = out or sys.stdout
        self.rconns = {}
        self.by_peer = {}
        self.cids = itertools.count(0x100)
        self.pkt_counter = 0
        self.cfg = dict(isn=0, window=65536, mss=1024, probe_cap=1420, withhold_acks=0, drop_out=[], dup_out=[],
                        reorder_out=[], drop_in=[], pktid=False)
        self.out_index = 0
        self.in_index = 0
        self.stats = dict(data_in=0, data_out=0, resends=0, sacks_in=0, sacks_out=0, pktid_plain=0,
                          pktid_numbered=0, bad=0)
        self.at(0.005, self.tick)

    # --- output ----------------------------------------------------------------------------

    def emit(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def packet_id(self, conn):
        if not conn.peer_pktid:
            return PLAIN_ID
        self.pkt_counter = (self.pkt_counter + 1) & 0xFFFF
        return self.pkt_counter

    def send(self, conn, flags, seq, ack, payload=b"", window=None):
        if self.cfg["pktid"]:
            flags |= PKTID
        if window is None:
            window = 0 if flags & DATA else 65535
        self.sendto(conn.udp, build(self.packet_id(conn), conn.peer, conn.cid, seq, ack, flags, window, payload),
                    conn.addr)

    def send_ack(self, conn, ack=None):
        if self.cfg["withhold_acks"] > 0:
            self.cfg["withhold_acks"] -= 1
            return
        self.send(conn, ACK, conn.snd_nxt, conn.rcv_nxt if ack is None else ack)

    def send_seg(self, conn, seg, first):
        seg.sent = time.monotonic()
        seg.sends += 1
        if first:
            self.out_index += 1
            k = self.out_index
            if k in self.cfg["drop_out"]:
                return
            if k in self.cfg["reorder_out"]:
                conn.held = seg
                return
            self.send(conn, DATA | ACK, seg.seq, conn.rcv_nxt, seg.data)
            if k in self.cfg["dup_out"]:
                self.send(conn, DATA | ACK, seg.seq, conn.rcv_nxt, seg.data)
            if conn.held is not None and conn.held is not seg:
                held, conn.held = conn.held, None
                self.send(conn, DATA | ACK, held.seq, conn.rcv_nxt, held.data)
        else:
            self.stats["resends"] += 1
            self.send(conn, DATA | ACK, seg.seq, conn.rcv_nxt, seg.data)

    # --- connections -----------------------------------------------------------------------

    def new_conn(self, udp, addr):
        conn = Conn(next(self.cids), udp, addr)
        self.rconns[conn.cid] = conn
        return conn

    def drop_conn(self, conn):
        conn.done = True
        self.rconns.pop(conn.cid, None)
        self.by_peer.pop((conn.addr, conn.peer), None)

    def established(self, conn):
        conn.state = "est"
        conn.hb_sent = time.monotonic()
        if self.mode == "source":
            conn.source_left = self.count
        self.push(conn)

    def report(self, conn):
        self.emit("RECV %d %d %s" % (conn.cid, conn.received, conn.sha.hexdigest()))

    # --- input -------------------------------------------------------------------------------

    def on_datagram(self, udp, data, addr):
        try:
            h, payload = parse(data)
        except ValueError as e:
            self.stats["bad"] += 1
            self.emit("BAD %s" % e)
            return
        if h["peer"] == 0:
            if h["flags"] & SYN and not h["flags"] & ACK:
                self.on_request(udp, addr, h)
            return
        conn = self.rconns.get(h["peer"])
        if conn is None:
            if h["flags"] & FIN:
                self.sendto(udp, build(PLAIN_ID, h["own"], h["peer"], h["ack"], h["seq"] + 1, ACK, 65535), addr)
            return
        if conn.peer and h["own"] != conn.peer:
            return
        if self.cfg["pktid"]:
            self.stats["pktid_plain" if h["pid"] == PLAIN_ID else "pktid_numbered"] += 1
        conn.addr = addr  # follow the peer
        f = h["flags"]
        if f & OOB:
            self.emit("OOB %d %d %s" % (conn.cid, h["seq"], payload.hex()))
            if self.mode == "echo" and conn.state == "est":
                self.send(conn, OOB, conn.oob_seq, conn.rcv_nxt, payload)
                conn.oob_seq += 1
            return
        if f & RST:
            self.emit("RST %d" % conn.cid)
            self.drop_conn(conn)
            return
        if conn.state == "syn_sent":
            if f & SYN and f & ACK:
                conn.peer = h["own"]
                conn.rcv_nxt = (h["seq"] + 1) % MOD
                conn.peer_pktid = bool(f & PKTID)
                conn.cac = bool(f & CAC)
                conn.srtt = max(0.001, time.monotonic() - conn.syn_sent)
                self.send(conn, ACK, conn.snd_nxt, conn.rcv_nxt)
                self.emit("CONNECTED %d" % conn.cid)
                self.established(conn)
            return
        if conn.state == "syn_recv":
            if f & FIN:
                self.send(conn, ACK, conn.snd_nxt, h["seq"] + 1)
                self.drop_conn(conn)
                return
            if f & ACK and not f & (SYN | CTRL):
                self.emit("CONN %d %04x" % (conn.cid, conn.flags_in))
                self.established(conn)
                if not f & DATA:
                    return
            else:
                return
        if conn.state == "fin_wait":
            if f & FIN:
                self.send(conn, ACK, conn.snd_nxt, h["seq"] + 1)
                return
            # Only the acknowledgement of the FIN itself (its sequence + 1) ends the close; a late
            # acknowledgement of data stops short of it and the FIN is repeated.
            if (f & ACK and conn.fin_seq is not None and not f & (DATA | CTRL)
                    and (h["ack"] - conn.fin_seq - 1) % (1 << 32) < (1 << 31)):
                self.emit("CLOSED %d" % conn.cid)
                self.drop_conn(conn)
                return
        if f & CTRL:
            self.on_ctrl(conn, f, payload)
            return
        if f & FIN:
            if seq_lt(conn.rcv_nxt, h["seq"]):
                return  # bytes still missing: the peer repeats its FIN
            self.send(conn, ACK, conn.snd_nxt, h["seq"] + 1)
            self.emit("FIN %d" % conn.cid)
            self.report(conn)
            self.drop_conn(conn)
            return
        if f & SYN and f & ACK:
            self.send(conn, ACK, conn.snd_nxt, conn.rcv_nxt)
            return
        if f & DATA and payload:
            self.on_data(conn, h["seq"], payload)
        if f & ACK:
            self.on_ack(conn, h["ack"])

    def on_request(self, udp, addr, h):
        key = (addr, h["own"])
        old = self.by_peer.get(key)
        if old is not None:
            if old.state == "syn_recv":
                self.send(old, SYN | ACK | CAC, old.isn, old.rcv_nxt)
            return
        conn = self.new_conn(udp, addr)
        conn.peer = h["own"]
        conn.flags_in = h["flags"]
        conn.rcv_nxt = (h["seq"] + 1) % MOD
        conn.cac = bool(h["flags"] & CAC)
        conn.peer_pktid = bool(h["flags"] & PKTID)
        conn.isn = self.cfg["isn"] % MOD
        conn.snd_nxt = conn.snd_una = (conn.isn + 1) % MOD
        conn.state = "syn_recv"
        conn.syn_sent = time.monotonic()
        self.by_peer[key] = conn
        self.send(conn, SYN | ACK | CAC | (h["flags"] & EFS), conn.isn, conn.rcv_nxt)

    def on_ctrl(self, conn, f, payload):
        if f & CAC:
            seqs = [struct.unpack_from("<I", payload, i)[0] for i in range(0, len(payload) - SACK_ENTRY + 1, SACK_ENTRY)]
            self.stats["sacks_in"] += 1
            self.emit("SACK %d %s" % (conn.cid, " ".join(str(s) for s in seqs)))
            for seg in conn.flight:
                if seg.seq in seqs:
                    seg.sacked = True
            return
        if f & ACK:
            conn.srtt = 0.875 * conn.srtt + 0.125 * (time.monotonic() - conn.hb_sent)
            return
        if payload:
            ok = len(payload) <= self.cfg["probe_cap"]
            self.emit("PROBE %d %d %s" % (conn.cid, len(payload), "ok" if ok else "dropped"))
            if not ok:
                return
        elif not self.quiet:
            self.emit("HB %d" % conn.cid)
        self.send(conn, CTRL | ACK, conn.snd_nxt, conn.rcv_nxt)

    def on_data(self, conn, seq, payload):
        self.in_index += 1
        if self.in_index in self.cfg["drop_in"]:
            return
        self.stats["data_in"] += 1
        conn.data_in += 1
        off = (seq - conn.rcv_nxt) % MOD
        if off == 0:
            self.deliver(conn, payload)
            while conn.rcv_nxt in conn.ooo:
                s = conn.rcv_nxt
                chunk = conn.ooo.pop(s)
                conn.listed.discard(s)
                self.deliver(conn, chunk)
        elif off < 65536 and seq not in conn.ooo:
            conn.ooo[seq] = payload
        self.send_ack(conn)
        if conn.cac:
            fresh = [s for s in sorted(conn.ooo, key=lambda s: (s - conn.rcv_nxt) % MOD) if s not in conn.listed]
            if fresh:
                fresh = fresh[:38]
                conn.listed.update(fresh)
                body = b"".join(struct.pack("<I", s) + bytes(20) for s in fresh)
                self.send(conn, CTRL | CAC, conn.snd_nxt, conn.rcv_nxt, body)
                self.stats["sacks_out"] += 1
                self.emit("SACK_SENT %d %d" % (conn.cid, len(fresh)))

    def deliver(self, conn, data):
        conn.rcv_nxt = (conn.rcv_nxt + len(data)) % MOD
        conn.received += len(data)
        conn.sha.update(data)
        if self.mode == "echo":
            conn.outbuf += data
            self.push(conn)

    def on_ack(self, conn, ack):
        if seq_lt(conn.snd_nxt, ack):
            return
        now = time.monotonic()
        while conn.flight and not seq_lt(ack, (conn.flight[0].seq + len(conn.flight[0].data)) % MOD):
            seg = conn.flight.pop(0)
            if seg.sends == 1:
                conn.srtt = 0.875 * conn.srtt + 0.125 * (now - seg.sent)
        conn.snd_una = ack
        self.push(conn)

    # --- output side ---------------------------------------------------------------------------

    def push(self, conn):
        if conn.state not in ("est", "fin_wait") or conn.fin_seq is not None:
            return
        if conn.source_left > 0 and len(conn.outbuf) < 65536:
            n = min(conn.source_left, 65536)
            conn.outbuf += pattern(conn.source_pos, n)
            conn.source_pos += n
            conn.source_left -= n
        inflight = sum(len(s.data) for s in conn.flight)
        mss = self.cfg["mss"]
        while conn.outbuf and inflight + min(mss, len(conn.outbuf)) <= self.cfg["window"]:
            chunk = bytes(conn.outbuf[:mss])
            del conn.outbuf[:mss]
            seg = Seg(conn.snd_nxt, chunk)
            conn.snd_nxt = (conn.snd_nxt + len(chunk)) % MOD
            conn.flight.append(seg)
            inflight += len(chunk)
            self.stats["data_out"] += 1
            conn.data_out += 1
            self.send_seg(conn, seg, True)
            if conn.source_left > 0 and len(conn.outbuf) < mss:
                n = min(conn.source_left, 65536)
                conn.outbuf += pattern(conn.source_pos, n)
                conn.source_pos += n
                conn.source_left -= n
        if not conn.outbuf and not conn.flight and conn.source_left == 0:
            if self.mode == "source" and not conn.sent_all_reported and conn.source_pos > 0:
                conn.sent_all_reported = True
                self.emit("SENT_ALL %d %d" % (conn.cid, conn.source_pos))
                conn.closing = True
            if conn.closing:
                conn.state = "fin_wait"
                conn.fin_seq = conn.snd_nxt
                self.send(conn, FIN, conn.fin_seq, conn.rcv_nxt)
                conn.fin_sent = time.monotonic()

    def tick(self):
        now = time.monotonic()
        for conn in list(self.rconns.values()):
            if conn.state == "syn_sent" and now - conn.syn_sent >= 0.5:
                if now - conn.started > 20:
                    self.emit("TIMEOUT %d" % conn.cid)
                    self.drop_conn(conn)
                    continue
                conn.syn_sent = now
                self.send(conn, SYN | CAC | conn.syn_flags, conn.isn, 0)
            elif conn.state == "syn_recv" and now - conn.syn_sent >= 0.5:
                conn.syn_sent = now
                self.send(conn, SYN | ACK | CAC | (conn.flags_in & EFS), conn.isn, conn.rcv_nxt)
            elif conn.state == "fin_wait" and conn.fin_seq is not None and now - conn.fin_sent >= 0.5:
                conn.fin_sent = now
                self.send(conn, FIN, conn.fin_seq, conn.rcv_nxt)
            if conn.state in ("est", "fin_wait"):
                if conn.held is not None and now - conn.held.sent > 0.05:
                    held, conn.held = conn.held, None
                    self.send(conn, DATA | ACK, held.seq, conn.rcv_nxt, held.data)
                rto = max(0.02, 3 * conn.srtt)
                for seg in conn.flight:
                    if not seg.sacked and seg is not conn.held and now - seg.sent >= rto * min(seg.sends, 8):
                        self.send_seg(conn, seg, False)
                # Selectively listed segments are resent only once everything before them is.
                if conn.flight and conn.flight[0].sacked and now - conn.flight[0].sent >= 1.0:
                    conn.flight[0].sacked = False
                self.push(conn)
        self.at(0.005, self.tick)

    # --- control -----------------------------------------------------------------------------------

    def control(self, c):
        cmd = c.get("cmd")
        conn = self.rconns.get(c.get("cid")) if "cid" in c else (next(iter(self.rconns.values()), None))
        if cmd == "connect":
            conn = self.new_conn(self.udp, (c.get("host", "127.0.0.1"), int(c["port"])))
            conn.syn_flags = (PKTID if c.get("pktid") else 0) | (EFS if c.get("efs") else 0)
            conn.isn = self.cfg["isn"] % MOD
            conn.snd_nxt = conn.snd_una = (conn.isn + 1) % MOD
            conn.state = "syn_sent"
            conn.syn_sent = time.monotonic()
            self.send(conn, SYN | CAC | conn.syn_flags, conn.isn, 0)
            self.emit("ACK connect %d" % conn.cid)
            return
        if cmd == "config":
            for k, v in c.items():
                if k != "cmd":
                    self.cfg[k] = v
        elif cmd == "send" and conn:
            data = bytes.fromhex(c["hex"]) if "hex" in c else pattern(conn.source_pos, int(c["len"]))
            if "hex" not in c:
                conn.source_pos += len(data)
            conn.outbuf += data
            self.push(conn)
        elif cmd == "oob" and conn:
            self.send(conn, OOB, conn.oob_seq, conn.rcv_nxt, bytes.fromhex(c["hex"]))
            conn.oob_seq += 1
        elif cmd == "close" and conn:
            conn.closing = True
            self.push(conn)
        elif cmd == "rst" and conn:
            self.send(conn, RST, conn.snd_nxt, conn.rcv_nxt)
            self.drop_conn(conn)
        elif cmd == "forge_rst" and conn:
            self.send(conn, RST, (conn.snd_nxt + int(c["seq_offset"])) % MOD, conn.rcv_nxt)
        elif cmd == "heartbeat" and conn:
            conn.hb_sent = time.monotonic()
            self.send(conn, CTRL, conn.snd_nxt, conn.rcv_nxt)
        elif cmd == "move_port":
            old = self.udp
            self.udp = self.add_udp(0)
            for cn in self.rconns.values():
                cn.udp = self.udp
            self.emit("MOVED %d %d" % (old.port, self.udp.port))
        elif cmd == "malformed" and conn:
            good = bytearray(build(PLAIN_ID, conn.peer, conn.cid, conn.snd_nxt, conn.rcv_nxt, DATA | ACK, 0, b"zz"))
            bad_sum = bytearray(good)
            bad_sum[24] ^= 0xFF
            bad_size = bytearray(good)
            struct.pack_into("<H", bad_size, 26, 29)
            struct.pack_into("<H", bad_size, 24, checksum(bad_size[:HEAD_LEN]))
            bad_magic = bytearray(good)
            struct.pack_into("<H", bad_magic, 2, 0xFFAA)
            struct.pack_into("<H", bad_magic, 24, checksum(bad_magic[:HEAD_LEN]))
            no_rut = bytearray(good)
            struct.pack_into("<H", no_rut, 20, DATA | ACK)
            struct.pack_into("<H", no_rut, 24, checksum(no_rut[:HEAD_LEN]))
            for d in (bad_sum, bad_size, bad_magic, no_rut, good[:20], good[:28]):
                self.sendto(conn.udp, bytes(d), conn.addr)
        elif cmd == "report":
            for cn in self.rconns.values():
                self.report(cn)
        elif cmd == "stats":
            self.emit("STATS conns=%d %s" % (len(self.rconns), " ".join("%s=%d" % kv for kv in self.stats.items())))
        self.emit("ACK %s" % cmd)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    ap.add_argument("--isn", type=int, default=0)
    ap.add_argument("--probe-cap", type=int, default=1420)
    ap.add_argument("mode", nargs="?", default="echo", choices=["echo", "sink", "source"])
    ap.add_argument("count", nargs="?", type=int, default=0)
    a = ap.parse_args()
    ep = Endpoint(a.port, a.host, a.mode, a.count, a.quiet, use_stdin=not a.no_stdin)
    ep.cfg["isn"] = a.isn
    ep.cfg["probe_cap"] = a.probe_cap
    print("PORT %d" % ep.port, flush=True)
    try:
        ep.run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
