"""Self-tests of the media-service simulator over a real loopback connection: the connect results,
the session id rule, the pushes of a live view, and the download record stream against its layout."""
import io
import socket
import struct
import threading
import unittest

from sim import media_vectors
from sim.media_service import AUDIO, MediaService, VIDEO
from sim.service_server import parse_packets


def request(func, trans, body):
    return struct.pack("<IIIHBBHHIIIiI", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0, 0x0100, 0, func, trans | 0x80000000,
                       trans, 0, len(body)) + body


def connect_body(user, pwd):
    text = ("DevUserName=%s,DevUserPwd=%s" % (user, pwd)).encode()
    return b"cam".ljust(32, b"\0") + struct.pack("<i", 1009) + text.ljust(1028, b"\0")


class MediaServiceTest(unittest.TestCase):
    def setUp(self):
        self.out = io.StringIO()
        self.server = MediaService(0, quiet=True, use_stdin=False, out=self.out, user="admin", password="pw")
        self.thread = threading.Thread(target=self.server.run, daemon=True)
        self.thread.start()
        self.sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        self.buf = bytearray()
        self.trans = 0
        self.pushes = []  # pushes read while waiting for an answer

    def tearDown(self):
        self.sock.close()
        self.server.running = False
        try:
            socket.create_connection(("127.0.0.1", self.server.port)).close()
        except OSError:
            pass
        self.thread.join(5)

    def packets(self):
        while True:
            got = [p for p, _ in parse_packets(self.buf)]
            if got:
                return got
            self.buf += self.sock.recv(65536)

    def call(self, func, body):
        self.trans += 1
        self.sock.sendall(request(func, self.trans, body))
        while True:
            answer = None
            # The whole batch is kept: pushes behind the answer in the same read are not lost.
            for p in self.packets():
                if p.ptype == 1 and p.func == func and answer is None:
                    answer = p
                elif p.ptype == 0:
                    self.pushes.append(p)
            if answer is not None:
                return answer

    def test_connect_results(self):
        for user, pwd, result in (("nobody", "pw", 3), ("admin", "bad", 4), ("admin", "pw", 0)):
            ans = self.call(0x40001, connect_body(user, pwd))
            self.assertEqual((ans.result, len(ans.body)), (result, 1064))
        self.assertNotEqual(struct.unpack_from("<i", ans.body, 1060)[0], 0)
        # A request under another session id is refused.
        self.assertEqual(self.call(0x40008, bytes(52)).result, 9)

    def test_live_pushes_and_download_records(self):
        sid = struct.unpack_from("<i", self.call(0x40001, connect_body("admin", "pw")).body, 1060)[0]
        self.call(0x40005, struct.pack("<iii", sid, 0, 1).ljust(172, b"\0"))
        with open(VIDEO, "rb") as f:
            units = media_vectors.access_units(f.read())
        while not self.pushes:
            self.pushes += [p for p in self.packets() if p.func == 0x40102]
        push = self.pushes[0]
        self.assertEqual(push.trans & 0x80000000, 0)
        n = struct.unpack_from("<i", push.body, 76)[0]
        self.assertEqual((struct.unpack_from("<i", push.body, 8)[0], push.body[80:80 + n]), (0, units[0][0]))
        self.call(0x40007, struct.pack("<ii", sid, 1).ljust(20, b"\0"))
        self.server.control({"cmd": "download", "cut": 1000, "frames": 3})
        did = struct.unpack_from("<i", self.call(0x40011, struct.pack("<i", sid).ljust(140, b"\0")).body, 132)[0]
        stream = b""
        while True:
            ans = self.call(0x40013, struct.pack("<iiiii", sid, did, 65536, 0, 0))
            self.assertLessEqual(len(ans.body) - 20, 1000)
            stream += ans.body[20:]
            if struct.unpack_from("<i", ans.body, 16)[0] == 1:
                break
        off, got = 0, []
        while off < len(stream):
            length, pct = struct.unpack_from("<i", stream, off + 4)[0], stream[off + 9]
            got.append((stream[off + 80:off + length], pct))
            off += length
        self.assertEqual(got, [(units[i][0], (i + 1) * 100 // 3) for i in range(3)])
        self.assertTrue(AUDIO.endswith(".alaw"))


if __name__ == "__main__":
    unittest.main()
