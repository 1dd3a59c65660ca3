"""Self-tests of the HMCP device simulator: a small client written here from the service-packet
layout logs in, opens and closes the live stream and reads the media packets, and the faults do
what they say."""
import os
import socket
import struct
import unittest

from sim.hmcp_device import HmcpDevice
from sim.media_vectors import access_units

FRAME = struct.Struct("<IIIHBB")
SERVICE = struct.Struct("<HHIIIiI")
VECTORS = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "live")
VIDEO = os.path.join(VECTORS, "h264_640x360_25fps.h264")
AUDIO = os.path.join(VECTORS, "tone_8k.alaw")


def request(func, trans, body):
    service = SERVICE.pack(0x0100, 0, func, trans, trans + 1, 0, len(body)) + body
    return FRAME.pack(0xFFFFFFFF, 16 + len(service), 0, 0, 0, 0) + service


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.raw = bytearray()

    def take(self, n):
        while len(self.raw) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.raw += data
        out = bytes(self.raw[:n])
        del self.raw[:n]
        return out

    def packet(self):
        """(packet type, function id, transaction id, sequence, result, whole packet)."""
        head = self.take(16)
        flag, size = struct.unpack_from("<II", head)
        assert flag == 0xFFFFFFFF
        pkt = head + self.take(size - 16)
        _v, ptype, func, trans, seq, result, _n = SERVICE.unpack_from(pkt, 16)
        return ptype, func, trans, seq, result, pkt

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def login(user="admin", pwd="admin123"):
    return request(0x60001, 0x80000001, user.encode().ljust(32, b"\0") + pwd.encode().ljust(32, b"\0") + bytes(8))


def realplay(func, session, ch=1, stream=0):
    return request(func, 0x80000002, struct.pack("<III", session, ch, stream) + bytes(12))


class HmcpDeviceTest(unittest.TestCase):
    def start(self, **options):
        self.dev = HmcpDevice(**options)
        port = self.dev.start()
        self.addCleanup(self.dev.stop)
        c = Client(port)
        self.addCleanup(c.close)
        return c

    def test_login_results_and_the_session(self):
        for opts, user, result, size in (({"session": 0x1234}, "admin", 0, 120), ({}, "x", 1, 40),
                                         ({"login_result": 9}, "x", 9, 40), ({"short_login": True}, "admin", 0, 100)):
            c = self.start(**opts)
            c.send(login(user))
            ptype, func, trans, seq, r, pkt = c.packet()
            self.assertEqual((ptype, func, trans, seq, r, len(pkt)), (1, 0x60001, 0x80000001, 0x80000002, result, size))
            if size >= 108:
                self.assertEqual(struct.unpack_from("<I", pkt, 104)[0], 0x1234)

    def test_open_streams_the_vectors_and_close_stops(self):
        c = self.start(video=VIDEO, audio=AUDIO, rate="max", session=7)
        c.send(login())
        c.packet()
        c.send(realplay(0x60003, 7, 2, 1))
        self.assertEqual(c.packet()[:5], (1, 0x60003, 0x80000002, 0x80000003, 0))
        with open(VIDEO, "rb") as f:
            units = access_units(f.read())
        with open(AUDIO, "rb") as f:
            alaw = f.read()
        video, sound = [], b""
        while len(video) < len(units) or len(sound) < len(alaw):
            ptype, func, _t, _s, _r, pkt = c.packet()
            self.assertEqual((ptype, func), (0, 0x60102))
            head = struct.unpack_from("<17i", pkt, 44)
            data = pkt[116:]
            self.assertEqual(struct.unpack_from("<I", pkt, 112)[0], len(data))
            if head[0] == 0:
                self.assertEqual((head[3], head[4], head[5], head[7]), (10, 640, 360, 25))
                video.append((data, head[8] == 1))
            else:
                self.assertEqual((head[0], head[10], head[12]), (1, 21, 8000))
                sound += data
        self.assertEqual(video, [(au, key) for au, key in units])
        self.assertEqual(sound, alaw)
        self.assertTrue(self.dev.wait_event("OPEN 1 7 2 1"))
        c.send(realplay(0x60004, 7))
        while True:
            ptype, func, _t, _s, r, _p = c.packet()
            if func == 0x60004:
                self.assertEqual((ptype, r), (1, 0))
                break

    def test_faults(self):
        c = self.start(video=VIDEO, rate="max", open_result=5)
        c.send(login())
        c.packet()
        c.send(realplay(0x60003, 0))
        self.assertEqual(c.packet()[4], 5)
        c = self.start(video=VIDEO, rate="max", media_type=100, media_every=2, short_media=3)
        c.send(login())
        c.packet()
        c.send(realplay(0x60003, 0))
        c.packet()
        seen = [c.packet()[5] for _ in range(8)]
        self.assertEqual([len(p) < 116 for p in seen], [False, False, True, False, False, False, True, False])
        types = [struct.unpack_from("<i", p, 44)[0] for p in seen if len(p) >= 116]
        self.assertEqual(types, [0, 100, 0, 100, 0, 100])

    def test_heartbeats_are_echoed_and_sent(self):
        c = self.start(heartbeat=0.05)
        ptype, func, trans, _s, _r, pkt = c.packet()
        self.assertEqual((ptype, func, len(pkt)), (0, 1, 40))
        echo = bytearray(pkt)
        struct.pack_into("<H", echo, 18, 1)
        c.send(bytes(echo))
        self.assertTrue(self.dev.wait_event("HBR 1"))
        c.send(request(1, 5, b""))
        while True:
            ptype, func, trans, _s, _r, _p = c.packet()
            if ptype == 1:
                self.assertEqual((func, trans), (1, 5))
                break


if __name__ == "__main__":
    unittest.main()
