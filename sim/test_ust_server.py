"""Self-tests of the UST server farm: answers, their sources and lengths, and the faults.

The client side is written here on plain sockets from the wire layout."""
import socket
import struct
import unittest

from sim import packet_keys
from sim.ust_server import Farm, ip_number, parse_server

ADDRS = ("127.0.0.1", "127.0.0.2", "127.0.0.3")


def request(func_id, body, enc=False):
    enc_type = 0
    if enc:
        body = packet_keys.encrypt_body(body)
        enc_type = 2
    pkt = struct.pack("<IIIHBB", 0xFFFFFFFF, 40 + len(body), 0, 0, enc_type, 0)
    pkt += struct.pack("<HHIIIiI", 0x0100, 0, func_id, 0, 0, 0, len(body)) + body
    head = struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, 0, 0, 0, 0, 0, 0, 0, 28 + len(pkt))
    return head + pkt


def answer(data):
    """(function id, body, encryption type) of an answer datagram."""
    enc_type = data[42]
    func_id, body_len = struct.unpack_from("<I", data, 48)[0], struct.unpack_from("<I", data, 64)[0]
    body = data[68:68 + body_len]
    if enc_type == 2:
        body = packet_keys.decrypt_body(body)
    return func_id, body, enc_type


class FarmTest(unittest.TestCase):
    def start(self, **kw):
        self.farm = Farm(ADDRS, **kw)
        self.port = self.farm.start()
        self.addCleanup(self.farm.stop)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2)
        self.addCleanup(self.sock.close)

    def recv_all(self, wait=0.3):
        out = []
        self.sock.settimeout(wait)
        try:
            while True:
                data, src = self.sock.recvfrom(65536)
                out.append((data, src))
        except socket.timeout:
            pass
        return out

    def send_test(self, addr, flag=0x10, enc=False):
        body = struct.pack("<IIB23x", ip_number(addr), 1234, flag)
        self.sock.sendto(request(0x110101, body, enc), (addr, self.port))

    def test_test_answer_has_100_plus_8n_bytes(self):
        self.start(servers=[parse_server("127.0.0.2,group=7,load=9,named=10.0.0.5;10.0.0.6")])
        self.send_test("127.0.0.2", 0x12)
        (data, src), = self.recv_all()
        self.assertEqual(src, ("127.0.0.2", self.port))
        self.assertEqual(len(data), 116)
        func_id, body, _ = answer(data)
        self.assertEqual(func_id, 0x110101)
        addr, _tick, flag = struct.unpack_from("<IIB", body, 0)
        group, load, n = struct.unpack_from("<HHH", body, 18)
        self.assertEqual((addr, flag, group, load, n), (ip_number("127.0.0.2"), 0x12, 7, 9, 2))
        self.assertEqual(struct.unpack_from("<I", body, 40)[0], ip_number("10.0.0.6"))
        self.assertEqual(self.farm.wait_event("TEST 127.0.0.2"), "TEST 127.0.0.2 127.0.0.1:%d 2 1"
                         % self.sock.getsockname()[1])

    def test_encrypted_request_is_read(self):
        self.start()
        self.send_test("127.0.0.1", enc=True)
        (data, _), = self.recv_all()
        self.assertEqual(len(data), 100)

    def test_nat_kinds_come_from_their_sources(self):
        self.start()
        self.sock.sendto(request(0x110001, struct.pack("<I40x", 0xABCD0001)), ("127.0.0.1", self.port))
        got = {}
        for data, src in self.recv_all():
            func_id, body, _ = answer(data)
            self.assertEqual(func_id, 0x110001)
            check_id, kind = struct.unpack_from("<II", body, 0)
            self.assertEqual(check_id, 0xABCD0001)
            got[kind] = (src, body)
        mine = self.sock.getsockname()
        self.assertEqual(got[1][0], ("127.0.0.1", self.port))
        self.assertEqual(got[2][0], ("127.0.0.1", self.farm.alt_port))
        self.assertEqual(got[3][0], ("127.0.0.2", self.farm.alt_port))
        body = got[1][1]
        self.assertEqual(len(body), 44)
        self.assertEqual(body[8:24].rstrip(b"\0").decode(), mine[0])
        self.assertEqual(struct.unpack_from("<HH", body, 24), (mine[1], self.port))
        self.assertEqual(body[28:44].rstrip(b"\0").decode(), "127.0.0.2")
        # The second server answers IMM_RESP from its main port with what it saw.
        self.sock.sendto(request(0x110002, struct.pack("<I24x", 0xABCD0001)), ("127.0.0.2", self.port))
        (data, src), = self.recv_all()
        func_id, body, _ = answer(data)
        self.assertEqual((func_id, src), (0x110002, ("127.0.0.2", self.port)))
        self.assertGreaterEqual(len(body), 26)
        self.assertEqual(struct.unpack_from("<H", body, 24)[0], mine[1])

    def test_faults(self):
        cases = [
            ("withhold", {"withhold": (2, 3)}, lambda a: self.assertEqual(sorted(k for k, _ in a), [1])),
            ("wrong-id", {"fault": "wrong-id"}, lambda a: self.assertTrue(all(c == 0x11 for _, c in a))),
            ("short", {"fault": "short"}, None),
            ("encrypted", {"fault": "encrypted"}, None),
        ]
        for name, kw, check in cases:
            with self.subTest(name):
                self.start(**kw)
                self.sock.sendto(request(0x110001, struct.pack("<I40x", 0x10)), ("127.0.0.1", self.port))
                got = []
                for data, _ in self.recv_all():
                    func_id, body, enc = answer(data)
                    if name == "short":
                        self.assertIn(len(body), (43, 7))
                        continue
                    if name == "encrypted":
                        self.assertEqual(enc, 2)
                    got.append((struct.unpack_from("<I", body, 4)[0], struct.unpack_from("<I", body, 0)[0]))
                if check:
                    check(got)
                self.farm.stop()

    def test_wrong_n_long_garbage_silence_delay(self):
        self.start(servers=[parse_server("127.0.0.1,named=10.0.0.5"), parse_server("127.0.0.3,silent")])
        self.farm.command({"cmd": "fault", "name": "wrong-n"})
        self.farm.wait_event("ACK fault")
        self.send_test("127.0.0.1")
        (data, _), = self.recv_all()
        self.assertEqual(len(data), 108)
        self.assertEqual(struct.unpack_from("<H", answer(data)[1], 22)[0], 2)
        for fault, count, length in (("long", 1, 112), ("garbage", 2, None)):
            self.farm.command({"cmd": "fault", "name": fault})
            self.send_test("127.0.0.1")
            got = self.recv_all()
            self.assertEqual(len(got), count)
            if length:
                self.assertEqual(len(got[0][0]), length)
        self.farm.command({"cmd": "fault", "name": None})
        self.send_test("127.0.0.3")
        self.assertEqual(self.recv_all(), [])
        self.farm.command({"cmd": "config", "addr": "127.0.0.2", "delay": 150})
        self.send_test("127.0.0.2")
        self.assertEqual(self.recv_all(0.1), [])
        self.assertEqual(len(self.recv_all(0.3)), 1)

    def test_garbage_requests_are_counted(self):
        self.start()
        self.sock.sendto(b"\x01" * 30, ("127.0.0.1", self.port))
        self.sock.sendto(request(0x110101, b"\x00" * 4), ("127.0.0.1", self.port))
        self.assertIsNotNone(self.farm.wait_event("ERR", count=2))


class LoginFarmTest(unittest.TestCase):
    def test_login_option_answers_check_and_login_on_one_port(self):
        import subprocess
        import sys
        p = subprocess.Popen([sys.executable, "-m", "sim.ust_server", "--login", "--addr", "127.0.0.1", "--quiet",
                              "--", "--client-id", "CID-FARM"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        port = int(p.stdout.readline().split()[1])
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(2)
        sock.sendto(request(0x110101, struct.pack("<IIB23x", ip_number("127.0.0.1"), 1, 0x10)), ("127.0.0.1", port))
        self.assertEqual(answer(sock.recvfrom(65536)[0])[0], 0x110101)
        sock.sendto(request(0x140006, b"CID".ljust(32, b"\0") + bytes(20)), ("127.0.0.1", port))
        func, body, _ = answer(sock.recvfrom(65536)[0])
        self.assertEqual((func, body[32:41]), (0x140006, b"127.0.0.1"))


if __name__ == "__main__":
    unittest.main()
