"""Self-tests of what every device simulator shares (sim/device_base.py, sim/media_stream.py), on
a toy device made here: messages of a u16 type, a u16 body length and the body, each answered with
its type and body (the answer's flag from scripted_flag()); a "media" message starts a stream of
small timed items."""
import socket
import struct
import time
import unittest

from sim import media_stream
from sim.device_base import FAULT_OPTIONS, ScriptedDevice

MSG = struct.Struct("<HH")
MEDIA = 9


class ToySource(media_stream.VectorSource):
    """Five items 40 ms apart, each its index as one byte framed like a message of type 100."""

    def __init__(self):
        media_stream.VectorSource.__init__(self, {})
        self.items = [(i * 40, 0, i == 0, bytes([i])) for i in range(5)]
        self.pass_ms = 200

    def packet(self, item, offset_ms):
        return MSG.pack(100, 1) + item[3]


class Conn:
    def __init__(self, sock, cid):
        self.sock, self.id = sock, cid
        self.inbuf, self.out = bytearray(), bytearray()
        self.open = self.reading = True
        self.silent = False
        self.sent_packets, self.split_due = 0, 0.0
        self.stream = None


class ToyDevice(ScriptedDevice):
    def __init__(self, **options):
        self.cfg = {"garbage": 0, "split": 0, "split_gap": 0, "split_random": False, "rate": "real"}
        self.cfg.update(FAULT_OPTIONS)
        self.cfg.update(options)
        ScriptedDevice.__init__(self)

    def new_conn(self, sock, cid):
        return Conn(sock, cid)

    def on_readable(self, conn):
        data = self.read(conn)
        if not data:
            return
        self.emit("READ %d" % len(data))
        conn.inbuf += data
        while len(conn.inbuf) >= 4:
            mtype, n = MSG.unpack_from(conn.inbuf)
            if len(conn.inbuf) < 4 + n:
                break
            body = bytes(conn.inbuf[4:4 + n])
            del conn.inbuf[:4 + n]
            self.deliver(conn, mtype, lambda t=mtype, b=body: self.answer(conn, t, b))

    def answer(self, conn, mtype, body):
        if mtype == MEDIA:
            conn.stream = media_stream.Stream(ToySource(), 1)
            self.pump(conn)
            return
        flag = self.scripted_flag(mtype, 0)
        self.send_packet(conn, MSG.pack(mtype, len(body) + 1) + bytes([flag]) + body)

    def pump(self, conn):
        s = conn.stream
        if s is None or not conn.open or self.is_silent(conn):
            return
        media_stream.pump(self, conn, lambda c=conn, st=s: c.stream is st and self.pump(c), self.cfg["rate"] == "max",
                          ended=lambda c: self.emit("STREAM_END %d" % c.stream.frames))

    def do_command(self, c):
        if c.get("cmd") == "silent":
            self.set_silent(c.get("on", True))
        elif c.get("cmd") == "quit":
            self.running = False
        self.emit("ACK %s" % c.get("cmd"))


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=3)
        self.raw = bytearray()

    def send(self, mtype, body=b""):
        self.sock.sendall(MSG.pack(mtype, len(body)) + body)

    def take(self, n):
        while len(self.raw) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.raw += data
        out = bytes(self.raw[:n])
        del self.raw[:n]
        return out

    def message(self):
        """(type, flag, body) of the next message and when it was complete."""
        mtype, n = MSG.unpack(self.take(4))
        data = self.take(n)
        return mtype, data[0] if mtype != 100 else None, data[1:] if mtype != 100 else data, time.monotonic()

    def quiet(self, wait=0.15):
        """True when nothing more arrives within wait seconds."""
        self.sock.settimeout(wait)
        try:
            return not self.sock.recv(1, socket.MSG_PEEK)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(3)


class DeviceBaseTest(unittest.TestCase):
    def start(self, **options):
        self.dev = ToyDevice(**options)
        port = self.dev.start()
        self.addCleanup(self.dev.stop)
        c = Client(port)
        self.addCleanup(c.sock.close)
        return c

    def test_dropped_delayed_and_scripted_messages(self):
        c = self.start(drop=["5:2"], delay=["6:150"], flag=["7:3", "7:4"])
        for mtype, body in ((5, b"a"), (5, b"b"), (5, b"c"), (6, b"d"), (7, b"e")):
            c.send(mtype, body)
        sent = time.monotonic()
        got = [c.message() for _ in range(4)]
        # The second 5 is gone, the 6 comes after the 7 that was sent later, and 7 carries the
        # last flag scripted for it.
        self.assertEqual([(t, f, b) for t, f, b, _ in got], [(5, 0, b"a"), (5, 0, b"c"), (7, 4, b"e"), (6, 0, b"d")])
        self.assertGreaterEqual(got[3][3] - sent, 0.14)
        self.assertTrue(self.dev.wait_event("DROPPED 1 5"))
        self.assertTrue(self.dev.wait_event("DELAYED 1 6 150"))

    def test_silence_and_close_after_a_message(self):
        c = self.start(silent_after=["1"])
        c.send(1, b"x")
        self.assertEqual(c.message()[:3], (1, 0, b"x"))
        c.send(2, b"y")
        self.assertTrue(self.dev.wait_event("IGNORED 1 2"))
        self.assertTrue(c.quiet())
        c2 = self.start(close_after=["3"])
        c2.send(3)
        self.assertEqual(c2.message()[0], 3)
        self.assertTrue(self.dev.wait_event("DISC 1"))

    def test_slow_reads_still_take_whole_messages(self):
        c = self.start(slow_read=3)
        c.send(4, b"0123456789abcdef")
        self.assertEqual(c.message()[:3], (4, 0, b"0123456789abcdef"))
        reads = [int(line.split()[1]) for line in self.dev.events() if line.startswith("READ")]
        self.assertEqual((sum(reads), max(reads)), (20, 3))

    def test_paced_stream_silenced_and_resumed(self):
        c = self.start()
        c.send(MEDIA)
        start = time.monotonic()
        first = [c.message() for _ in range(2)]
        # Items go out no earlier than their times (0 and 40 ms after the stream began).
        self.assertEqual([m[2] for m in first], [b"\x00", b"\x01"])
        self.assertGreaterEqual(first[1][3] - start, 0.035)
        self.dev.command({"cmd": "silent"})
        self.assertTrue(self.dev.wait_event("ACK silent"))
        time.sleep(0.2)
        held = c.quiet(0.05)
        self.dev.command({"cmd": "silent", "on": False})
        rest = [c.message()[2] for _ in range(3)]
        self.assertTrue(held, "the stream went on while the device was silent")
        self.assertEqual(rest, [b"\x02", b"\x03", b"\x04"])
        self.assertTrue(self.dev.wait_event("STREAM_END 5"))

    def test_full_rate_stream_in_split_pieces(self):
        c = self.start(rate="max", split=3, split_gap=0)
        c.send(MEDIA)
        self.assertEqual([c.message()[2] for _ in range(5)], [bytes([i]) for i in range(5)])
        self.assertTrue(self.dev.wait_event("STREAM_END 5"))


if __name__ == "__main__":
    unittest.main()
