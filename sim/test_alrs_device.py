"""Self-tests of the ALRS device simulator: a small client written here from the wire format logs
in, beats, opens a realplay and reassembles the frames, and the media faults do what they say."""
import os
import socket
import struct
import unittest

from sim.alrs_device import AlrsDevice
from sim.media_vectors import access_units

HEAD = struct.Struct("<HHHHII")
VECTORS = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "live")
VIDEO = os.path.join(VECTORS, "h264_640x360_25fps.h264")
AUDIO = os.path.join(VECTORS, "tone_8k.alaw")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.raw = bytearray()

    def need(self, n):
        while len(self.raw) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.raw += data

    def take(self, n):
        self.need(n)
        out = bytes(self.raw[:n])
        del self.raw[:n]
        return out

    def message(self):
        h = self.take(16)
        _, flag, mtype, _, n, _ = HEAD.unpack(h)
        return flag, mtype, h + self.take(n)

    def media_packet(self):
        h = self.take(12)
        count, no, n = struct.unpack_from("<H", h, 2)[0], struct.unpack_from("<H", h, 8)[0], struct.unpack_from("<H", h, 10)[0]
        return count, no, h + self.take(n)

    def frame(self):
        """The next whole frame as (type, data); None for a broken one (its packets read)."""
        count, no, pkt = self.media_packet()
        if no != 0 or pkt[12:16] != b"RSFm" or count == 0:
            return None
        ftype, data = pkt[16:17], pkt[52:]
        for i in range(1, count):
            _, no, pkt = self.media_packet()
            if no != i:
                return None
            data += pkt[12:]
        return ftype, data

    def close(self):
        self.sock.close()


def login_req(user, pwd):
    return HEAD.pack(0, 0, 31, 0, 80, 0) + user.encode().ljust(36, b"\0") + pwd.encode().ljust(36, b"\0") + bytes(8)


def realplay_req(ch, stream, session):
    return HEAD.pack(0, 0, 71, 0, 12, 0) + struct.pack("<IB3xI", ch, stream, session)


class AlrsDeviceTest(unittest.TestCase):
    def start(self, **options):
        self.dev = AlrsDevice(**options)
        port = self.dev.start()
        self.addCleanup(self.dev.stop)
        c = Client(port)
        self.addCleanup(c.close)
        return c, port

    def test_login_heartbeat_and_ptz(self):
        c, _ = self.start(session=0x1234)
        c.sock.sendall(login_req("admin", "admin123"))
        flag, mtype, pkt = c.message()
        self.assertEqual((flag, mtype, len(pkt)), (0, 31, 200))
        self.assertEqual(struct.unpack_from("<I", pkt, 176)[0], 0x1234)
        c.sock.sendall(HEAD.pack(0, 0, 32, 0, 0, 0))
        self.assertEqual(c.message()[1], 32)
        c.sock.sendall(HEAD.pack(0, 0, 101, 13, 12, 0) + struct.pack("<III", 1, 0, 2))
        self.assertTrue(self.dev.wait_event("PTZ 1 13 1 0 2"))
        c2, port = self.start()
        c2.sock.sendall(login_req("admin", "nope"))
        self.assertEqual(c2.message()[:2], (1, 31))

    def test_frames_are_the_vectors_access_units(self):
        c, _ = self.start(video=VIDEO, audio=AUDIO, rate="max", packet_max=500)
        c.sock.sendall(realplay_req(1, 0, 7))
        self.assertEqual(c.message()[:2], (0, 71))
        self.assertTrue(self.dev.wait_event("REALPLAY 1 1 0 7"))
        with open(VIDEO, "rb") as f:
            units = access_units(f.read())
        with open(AUDIO, "rb") as f:
            audio = f.read()
        video, sound = [], b""
        while len(video) < len(units) or len(sound) < len(audio):
            ftype, data = c.frame()
            if ftype == b"A":
                sound += data
            else:
                video.append((data, ftype == b"I"))
        self.assertEqual(video, units)
        self.assertEqual(sound, audio)

    def test_media_faults(self):
        c, _ = self.start(video=VIDEO, rate="max", packet_max=300, reorder=3, bad_tag=5, count0=7)
        c.sock.sendall(realplay_req(1, 0, 0))
        c.message()
        # Packets grouped into frames at each packet 0; a group is broken when its tag, count or
        # numbering is wrong.
        groups = []
        while len(groups) < 11:
            count, no, pkt = c.media_packet()
            if no == 0:
                groups.append([])
            groups[-1].append((count, no, pkt))
        broken = [i + 1 for i, g in enumerate(groups[:10])
                  if g[0][2][12:16] != b"RSFm" or g[0][0] == 0 or [p[1] for p in g] != list(range(len(g)))]
        self.assertEqual(broken, [3, 5, 6, 7, 9, 10])  # reorder 3, bad tag 5, count 0 7

    def test_refused_and_first_answer(self):
        c, _ = self.start(realplay_flag=4, first_answer=32)
        c.sock.sendall(realplay_req(1, 0, 0))
        self.assertEqual(c.message()[:2], (0, 32))
        self.assertEqual(c.message()[:2], (4, 71))


if __name__ == "__main__":
    unittest.main()
