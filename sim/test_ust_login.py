"""Self-tests of the login server's plain datagrams; the client side is written here on a plain
socket from the wire layout (the stream side is covered by the library's end-to-end tests)."""
import socket
import struct
import threading
import time
import unittest

from sim.ust_login import LoginServer


def request(func_id, body, ptype=0):
    pkt = struct.pack("<IIIHBB", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0)
    pkt += struct.pack("<HHIIIiI", 0x0100, ptype, func_id, 7, 0, 0, len(body)) + body
    return struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, 0, 0, 0, 0, 0, 0, 0, 28 + len(pkt)) + pkt


class PlainTest(unittest.TestCase):
    def setUp(self):
        import io
        self.srv = LoginServer(0, use_stdin=False, out=io.StringIO())
        self.thread = threading.Thread(target=self.srv.run, daemon=True)
        self.thread.start()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(2)
        self.sock.bind(("127.0.0.1", 0))

    def tearDown(self):
        self.srv.running = False
        self.sock.sendto(b"x", ("127.0.0.1", self.srv.port))
        self.thread.join(2)
        self.sock.close()

    def answer(self, func_id, body):
        self.sock.sendto(request(func_id, body), ("127.0.0.1", self.srv.port))
        data, _ = self.sock.recvfrom(65536)
        func, ptype, blen = struct.unpack_from("<I", data, 48)[0], struct.unpack_from("<H", data, 46)[0], \
            struct.unpack_from("<I", data, 64)[0]
        return func, ptype, data[68:68 + blen]

    def test_check_answers_with_the_observed_address(self):
        func, ptype, body = self.answer(0x140006, b"CID".ljust(32, b"\0") + bytes(20))
        self.assertEqual((func, ptype, len(body)), (0x140006, 1, 52))
        self.assertEqual(body[32:41], b"127.0.0.1")
        self.assertEqual(struct.unpack_from("<H", body, 48)[0], self.sock.getsockname()[1])

    def test_restart_is_silent_for_its_time_then_answers_again(self):
        self.srv.control({"cmd": "restart", "ms": 500})
        self.sock.settimeout(0.3)
        self.sock.sendto(request(0x140006, bytes(52)), ("127.0.0.1", self.srv.port))
        with self.assertRaises(socket.timeout):
            self.sock.recvfrom(65536)
        time.sleep(0.3)
        self.sock.settimeout(2)
        self.assertEqual(self.answer(0x140006, bytes(52))[0], 0x140006)

    def test_activation_echo_and_short_requests(self):
        func, _, body = self.answer(0x110004, bytes(88))
        self.assertEqual((func, len(body)), (0x110004, 88))
        self.assertEqual(struct.unpack_from("<H", body, 36)[0], self.sock.getsockname()[1])
        self.sock.sendto(request(0x110004, bytes(87)), ("127.0.0.1", self.srv.port))
        with self.assertRaises(socket.timeout):
            self.sock.settimeout(0.3)
            self.sock.recvfrom(65536)

    def test_network_check_on_the_login_port(self):
        # The server test and the NAT request are answered on the login port; kinds 2 and 3
        # come from the alternative port.
        self.sock.sendto(request(0x110101, struct.pack("<IIB23x", 0x7F000001, 5, 0x10)),
                         ("127.0.0.1", self.srv.port))
        data, src = self.sock.recvfrom(65536)
        self.assertEqual((len(data), src[1], struct.unpack_from("<I", data, 48)[0]), (100, self.srv.port, 0x110101))
        self.sock.sendto(request(0x110001, struct.pack("<I", 0xC0FFEE) + bytes(40)), ("127.0.0.1", self.srv.port))
        got = {}
        for _ in range(3):
            data, src = self.sock.recvfrom(65536)
            body = data[68:]
            self.assertEqual(struct.unpack_from("<I", body, 0)[0], 0xC0FFEE)
            got[struct.unpack_from("<I", body, 4)[0]] = src[1]
        self.assertEqual(got, {1: self.srv.port, 2: self.srv.alt_port, 3: self.srv.alt_port})


class ResponseKeyTest(unittest.TestCase):
    """The server's check of the client's responses to its pushed requests."""

    class Conn:
        cid = 1

    def test_a_response_must_carry_the_whole_key_and_echo_the_body(self):
        import io
        from sim import ust_login
        hb, active, up_log = ust_login.HEARTBEAT, ust_login.STCP_ACTIVE, ust_login.UP_LOG
        cases = [
            ("the whole key", hb, 5, 0x1234, b"", True),
            ("sequence 0", hb, 5, 0, b"", False),
            ("another transaction", hb, 6, 0x1234, b"", False),
            ("active echoed", active, 7, 0x99, b"A" * 32, True),
            ("active without its body", active, 7, 0x99, b"", False),
            ("log upload answered without a body", up_log, 8, 0x55, b"", True),
        ]
        for what, func, trans, seq, body, ok in cases:
            with self.subTest(what):
                out = io.StringIO()
                srv = LoginServer(0, use_stdin=False, out=out)
                srv.running = False
                self.addCleanup(srv.run)  # with the flag clear it only closes its sockets
                srv.pushed = {(1, hb, 5): (0x1234, b""), (1, active, 7): (0x99, b"A" * 32),
                              (1, up_log, 8): (0x55, b"addr")}
                srv.check_response(self.Conn(), func, trans, seq, body)
                bad = [l for l in out.getvalue().splitlines() if l.startswith("CONFORMANCE")]
                self.assertEqual(bad == [], ok, bad)

    def test_a_plain_activation_answer_must_carry_the_whole_key(self):
        import io
        peer = ("127.0.0.1", 4000)
        cases = [
            ("the whole key", peer, 9, 0x4242, True),
            ("sequence 0", peer, 9, 0, False),
            ("another transaction", peer, 10, 0x4242, False),
            ("another sender", ("127.0.0.1", 4001), 9, 0x4242, False),
        ]
        for what, addr, trans, seq, ok in cases:
            with self.subTest(what):
                out = io.StringIO()
                srv = LoginServer(0, use_stdin=False, out=out)
                srv.running = False
                self.addCleanup(srv.run)
                srv.plain_pushed = {(peer, 9): 0x4242}
                srv.check_plain_response(addr, trans, seq)
                lines = out.getvalue().splitlines()
                bad = [l for l in lines if l.startswith("CONFORMANCE")]
                self.assertEqual(bad == [], ok, bad)
                self.assertTrue(lines[-1].startswith("ACTIVE_RESP "), lines)


if __name__ == "__main__":
    unittest.main()
