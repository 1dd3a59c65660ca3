"""Out-of-band media of the peer-to-peer device simulator (sim/p2p_device.py).

A logical connection is in out-of-band mode when the client opened it with the module's
connect mode 1 (STCP_TCP_CONNECT flags bit 0 clear), or after the client's media switch asked for
mode 1. Then the QXSP media packets that the bridged device sends on it (0x0E01 video, 0x0E02
audio; the rest of its stream still goes as STCP_SEND_DATA) leave as out-of-band datagrams of the
connection's reliable UDP link, one piece of one frame each, with at most 1400 data bytes so a
datagram (28-byte head, piece head, data) stays under 1460 bytes. Every frame of a connection
gets the next frame number (audio and video share one count, starting at --oob-first-frame).

Out-of-band payloads (little-endian):

  video piece  type 1 at 0, frame number u32 at 4, piece count u16 at 8, piece index u16 at 10,
               codec u8 at 12 (the QXSP codec field), frame type u8 at 13 (1 key, 2 other),
               frame rate u8 at 14, width u16 at 16, height u16 at 18, timestamp u32 at 20, data
               from 24
  audio piece  type 2 at 0, frame number at 4, count at 8, index at 10, codec u8 at 12 (the QXSP
               codec field), channels u8 at 13, sample rate u16 at 14, timestamp u32 at 16, data
               from 20
  switch       from the client: 05 01 00 00, then the mode u32 (1 out of band, other values the
               stream); acknowledged with the same eight bytes (type 5)

Pieces leave paced at --oob-rate bytes a second (a burst would overflow the receiver's socket
buffer on loopback, where no congestion control stands between). --oob-loss P drops that share of
the pieces, chosen by a generator seeded with --oob-seed, so a lossy run repeats exactly.
Events: OOB_MODE <logic id> <0|1>, SWITCH <logic id> <mode>, and on a connection's close
OOB_STATS <logic id> <frames> <pieces> <lost>.
"""
import collections
import random
import struct
import time

from sim import rudp

QXSP_MAGIC = 0xFFFFEEEE
QXSP_HEAD = 20
PE_VIDEO = 0x0E01
PE_AUDIO = 0x0E02
PIECE_DATA = 1400
SWITCH = 5


def add_arguments(ap):
    ap.add_argument("--oob-rate", type=float, default=20e6, help="out-of-band bytes a second")
    ap.add_argument("--oob-loss", type=float, default=0.0, help="share of pieces dropped (0..1)")
    ap.add_argument("--oob-seed", type=int, default=1)
    ap.add_argument("--oob-first-frame", type=lambda s: int(s, 0), default=0)


class OobState:
    def __init__(self, first):
        self.on = False
        self.buf = bytearray()
        self.framing = True  # the bridged stream still reads as QXSP packets
        self.next_no = first & 0xFFFFFFFF
        self.frames = self.pieces = self.lost = 0


class OobMedia:
    def __init__(self, dev, rate=20e6, loss=0.0, seed=1, first_frame=0):
        self.dev = dev
        self.rate = max(1.0, float(rate))
        self.loss = float(loss)
        self.rng = random.Random(seed)
        self.first = first_frame
        self.queue = collections.deque()  # (conn, payload)
        self.pumping = False
        self.last = time.monotonic()
        self.budget = 0.0

    @classmethod
    def from_args(cls, dev, a):
        return cls(dev, a.oob_rate, a.oob_loss, a.oob_seed, a.oob_first_frame)

    def state(self, lg):
        if getattr(lg, "oob", None) is None:
            lg.oob = OobState(self.first)
        return lg.oob

    def set_mode(self, lg, on):
        st = self.state(lg)
        if st.on != on:
            st.on = on
            self.dev.emit("OOB_MODE %d %d" % (lg.logic_id, 1 if on else 0))

    def on_connect(self, lg, flags):
        """The module's connect mode 1 (flags bit 0 clear) opens the connection out of band, where
        it has a reliable UDP connection of its own (a relayed one has none and keeps the stream)."""
        self.set_mode(lg, not flags & 1 and isinstance(lg.conn, rudp.Conn))

    def on_close(self, lg):
        st = getattr(lg, "oob", None)
        if st is not None and st.frames:
            self.dev.emit("OOB_STATS %d %d %d %d" % (lg.logic_id, st.frames, st.pieces, st.lost))

    # --- the client's out-of-band payloads -----------------------------------------------------

    def take_datagram(self, data):
        """True when the datagram was an out-of-band switch for a connection, answered here."""
        try:
            h, payload = rudp.parse(data)
        except ValueError:
            return False
        if not h["flags"] & rudp.OOB or len(payload) < 8 or payload[0] != SWITCH:
            return False
        conn = self.dev.rconns.get(h["peer"])
        lg = self.dev.logics.get(conn.cid) if conn is not None else None
        if lg is None:
            return False
        mode = struct.unpack_from("<i", payload, 4)[0]
        self.dev.emit("SWITCH %d %d" % (lg.logic_id, mode))
        self.set_mode(lg, mode == 1)
        self.send_oob(conn, bytes(payload[:8]))
        return True

    # --- the bridged stream ------------------------------------------------------------------

    def filter(self, lg, data):
        """The bytes of the bridged stream that still go as stream data; media leaves out of band."""
        st = self.state(lg)
        if not st.on or not st.framing:
            if st.buf:
                data, st.buf = bytes(st.buf) + data, bytearray()
            return data
        st.buf += data
        out = bytearray()
        while len(st.buf) >= QXSP_HEAD:
            magic, size = struct.unpack_from("<Ii", st.buf, 0)
            if magic != QXSP_MAGIC or size < QXSP_HEAD:
                st.framing = False  # not QXSP: the rest passes as it comes
                out += st.buf
                st.buf = bytearray()
                break
            if len(st.buf) < size:
                break
            pkt = bytes(st.buf[:size])
            del st.buf[:size]
            num, enc = struct.unpack_from("<H", pkt, 8)[0], pkt[16]
            if num in (PE_VIDEO, PE_AUDIO) and enc == 0 and size > 32:
                self.send_frame(lg, st, num, pkt)
            else:
                out += pkt
        return bytes(out)

    def send_frame(self, lg, st, num, pkt):
        a, b, ts = struct.unpack_from("<III", pkt, 20)
        data = pkt[32:]
        chunks = [data[i:i + PIECE_DATA] for i in range(0, len(data), PIECE_DATA)]
        no = st.next_no
        st.next_no = (st.next_no + 1) & 0xFFFFFFFF
        st.frames += 1
        n = len(chunks)
        for idx, chunk in enumerate(chunks):
            if num == PE_VIDEO:
                head = struct.pack("<BxxxIHHBBBxHHI", 1, no, n, idx, a & 0x0F, 1 if (a >> 4) & 0x0F == 1 else 2,
                                   b & 0x7F, (a >> 8) & 0xFFF, (a >> 20) & 0xFFF, ts)
            else:
                channels = struct.unpack_from("<H", pkt, 26)[0]
                head = struct.pack("<BxxxIHHBBHI", 2, no, n, idx, a & 0x0F, channels & 0xFF, (a >> 4) & 0xFFFF, ts)
            st.pieces += 1
            if self.loss > 0 and self.rng.random() < self.loss:
                st.lost += 1
                continue
            self.queue.append((lg.conn, head + chunk))
        # The pieces leave on the loop's next pass, after the stream bytes read with them (the
        # answer to the open that asked for this media goes first, as the device wrote it).
        if not self.pumping:
            self.pumping = True
            self.dev.at(0.0, self.repump)

    # --- pacing ------------------------------------------------------------------------------

    def send_oob(self, conn, payload):
        self.dev.send(conn, rudp.OOB, conn.oob_seq, conn.rcv_nxt, payload)
        conn.oob_seq = (conn.oob_seq + 1) & 0xFFFFFFFF

    def pump(self):
        now = time.monotonic()
        self.budget = min(self.budget + (now - self.last) * self.rate, max(self.rate * 0.002, 3000.0))
        self.last = now
        while self.queue and self.budget > 0:
            conn, payload = self.queue.popleft()
            if not getattr(conn, "done", False):
                self.send_oob(conn, payload)
                self.budget -= len(payload) + 28
        if self.queue and not self.pumping:
            self.pumping = True
            self.dev.at(0.001, self.repump)

    def repump(self):
        self.pumping = False
        self.pump()
