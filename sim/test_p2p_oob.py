"""Self-test of the peer-to-peer device's out-of-band media (sim/p2p_oob.py) with a stand-in
device: QXSP media packets of the bridged stream become pieces with the heads of the out-of-band
format, other packets stay in the stream, a switch is acknowledged and changes the mode."""
import struct
import unittest

from sim import p2p_oob, rudp


class Conn(rudp.Conn):
    def __init__(self):
        rudp.Conn.__init__(self, 0x101, None, ("127.0.0.1", 1))


class Logic:
    def __init__(self, conn):
        self.conn, self.logic_id = conn, 0x123


class Dev:
    def __init__(self):
        self.sent, self.events, self.timers = [], [], []
        self.rconns, self.logics = {}, {}

    def emit(self, line):
        self.events.append(line)

    def send(self, conn, flags, seq, ack, payload):
        self.sent.append((flags, seq, payload))

    def at(self, delay, fn):
        self.timers.append(fn)

    def run(self):
        while self.timers:
            self.timers.pop(0)()


def qxsp(num, body):
    return struct.pack("<IiHBBIB3x", 0xFFFFEEEE, 20 + len(body), num, 0, 0, 0, 0) + body


class OobTest(unittest.TestCase):
    def setUp(self):
        self.dev = Dev()
        self.oob = p2p_oob.OobMedia(self.dev, rate=1e9, first_frame=0xFFFFFFFF)
        self.lg = Logic(Conn())

    def test_media_leaves_as_pieces_and_the_rest_stays_in_the_stream(self):
        self.oob.on_connect(self.lg, 0x00)  # mode 1: bit 0 clear
        data = bytes(range(256)) * 12  # 3072 bytes: three pieces
        a = 1 | (1 << 4) | (640 << 8) | (360 << 20)
        video = qxsp(0x0E01, struct.pack("<III", a, 25, 4000) + data)
        audio = qxsp(0x0E02, struct.pack("<IHHI", 2 | (8000 << 4), 64, 1, 4040) + b"\x55" * 320)
        answer = qxsp(0x0201, b"")
        stream = answer + video + audio
        out = self.oob.filter(self.lg, stream[:30]) + self.oob.filter(self.lg, stream[30:])
        self.assertEqual(out, answer)
        self.dev.run()
        pieces = [p for f, _, p in self.dev.sent if f & rudp.OOB]
        self.assertEqual(len(pieces), 4)
        for i, p in enumerate(pieces[:3]):
            t, no, count, idx, codec, ftype, fps, w, h, ts = struct.unpack_from("<BxxxIHHBBBxHHI", p)
            self.assertEqual((t, no, count, idx, codec, ftype, fps, w, h, ts), (1, 0xFFFFFFFF, 3, i, 1, 1, 25, 640, 360, 4000))
        self.assertEqual(b"".join(p[24:] for p in pieces[:3]), data)
        self.assertTrue(all(len(p) - 24 <= 1400 for p in pieces[:3]))
        t, no, count, idx, codec, ch, rate, ts = struct.unpack_from("<BxxxIHHBBHI", pieces[3])
        self.assertEqual((t, no, count, idx, codec, ch, rate, ts), (2, 0, 1, 0, 2, 1, 8000, 4040), "numbers wrap")
        self.assertEqual(pieces[3][20:], b"\x55" * 320)

    def test_stream_mode_passes_everything_and_a_switch_is_acknowledged(self):
        self.oob.on_connect(self.lg, 0x01)
        video = qxsp(0x0E01, struct.pack("<III", 0x11, 25, 0) + b"x" * 10)
        self.assertEqual(self.oob.filter(self.lg, video), video)
        conn = self.lg.conn
        self.dev.rconns[conn.cid] = conn
        self.dev.logics[conn.cid] = self.lg
        switch = b"\x05\x01\x00\x00" + struct.pack("<i", 1)
        dgram = rudp.build(0xEFC1, conn.cid, 0x55, 0, 0, rudp.OOB, 65535, switch)
        self.assertTrue(self.oob.take_datagram(dgram))
        self.assertEqual(self.dev.sent[-1][2], switch)
        self.assertIn("OOB_MODE %d 1" % self.lg.logic_id, self.dev.events)
        self.assertEqual(self.oob.filter(self.lg, video), b"")


if __name__ == "__main__":
    unittest.main()
