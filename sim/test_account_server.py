"""Self-tests of the account server simulator: its tagged codec against hand-built bytes and a
sign-in over a real loopback connection, with the password encrypted as the client does."""
import base64
import io
import json
import socket
import struct
import threading
import unittest

from sim import account_arm, account_server, packet_keys
from sim.service_server import parse_packets


def request(func, body, trans=0x80000001):
    return struct.pack("<IIIHBBHHIIIiI", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0, 0x0100, 0, func, trans, 1, 0,
                       len(body)) + body


class CodecTest(unittest.TestCase):
    def test_items_by_hand(self):
        t = account_server.Tagged().uint(7).string("ab").byte_array([1, 2]).boolean(1)
        self.assertEqual(bytes(t.b), bytes.fromhex("7f07000000" "9f0300616200" "bf020000000200000001 02".replace(" ", ""))
                         + bytes.fromhex("3f01"))
        r = account_server.TaggedReader(bytes(account_server.Tagged().int(-2).string("xyz").b))
        self.assertEqual((r.int(), r.string()), (-2, "xyz"))
        with self.assertRaises(ValueError):
            account_server.TaggedReader(b"\x6f\x01").int()


class SignInTest(unittest.TestCase):
    def test_sign_in_and_wrong_password(self):
        users = {"users": {"u": {"password": "pw", "nodes": [{"id": 1, "parent": 0, "name": "n"}]}}}
        srv = account_server.Server(0, "127.0.0.1", users, out=io.StringIO(), use_stdin=False)
        th = threading.Thread(target=srv.run, daemon=True)
        th.start()
        try:
            for pwd, want in (("pw", 0), ("bad", 4)):
                token = base64.b64encode(b"1700000000u" + pwd.encode()).decode()
                enc = base64.b64encode(packet_keys.rc4(packet_keys.ACCOUNT_PWD_KEY,
                                                       (token + "\r\n" + pwd).encode())).decode()
                t = account_server.Tagged().string("u").string(enc).string(token).string("cid").int(1)
                for s in ("", "en", "flag", "1.0"):
                    t.string(s)
                t.uint(1700000000).string("tok")
                with socket.create_connection(("127.0.0.1", srv.port), timeout=5) as s:
                    s.sendall(request(0x30160, bytes(t.b)))
                    buf = bytearray()
                    pkts = []
                    while not pkts:
                        buf += s.recv(65536)
                        pkts = [p for p, _ in parse_packets(buf)]
                self.assertEqual(pkts[0].result, want)
                if want == 0:
                    r = account_server.TaggedReader(pkts[0].body)
                    self.assertNotEqual(r.uint(), 0)
        finally:
            srv.running = False


class RequestTest(unittest.TestCase):
    """The fixed-body answers, from hand-built request bodies."""

    def exchange(self, srv, func, body):
        with socket.create_connection(("127.0.0.1", srv.port), timeout=5) as s:
            s.sendall(request(func, body))
            buf = bytearray()
            pkts = []
            while not pkts:
                buf += s.recv(65536)
                pkts = [p for p, _ in parse_packets(buf)]
        return pkts[0]

    def test_state_sms_and_register(self):
        out = io.StringIO()
        srv = account_server.Server(0, "127.0.0.1", {"states": {"D2": 0}}, out=out, use_stdin=False)
        th = threading.Thread(target=srv.run, daemon=True)
        th.start()
        try:
            for dev, want in ((b"D1", 1), (b"D2", 0)):
                body = struct.pack("<I", 5) + dev.ljust(32, b"\x00") + struct.pack("<i", 7)
                ans = self.exchange(srv, 0x30209, body)
                self.assertEqual((ans.result, len(ans.body)), (0, 40))
                self.assertEqual(struct.unpack_from("<i", ans.body, 36)[0], want)
            enc = base64.b64encode(packet_keys.rc4(packet_keys.ACCOUNT_PWD_KEY, b"139")).ljust(256, b"\x00")
            ans = self.exchange(srv, 0x30109, enc + b"\x00" * 4)
            self.assertEqual(struct.unpack_from("<i", ans.body, 256)[0], 4242)
            user = base64.b64encode(packet_keys.rc4(packet_keys.ACCOUNT_PWD_KEY, b"eve")).ljust(256, b"\x00")
            pwd = base64.b64encode(packet_keys.rc4(packet_keys.ACCOUNT_PWD_KEY, b"pw")).ljust(256, b"\x00")
            self.assertEqual(self.exchange(srv, 0x30101, user + pwd + b"e@x".ljust(128, b"\x00")).result, 0)
            self.assertIn("SMS 139", out.getvalue())
            self.assertIn("REGISTER eve 2 e@x", out.getvalue())
        finally:
            srv.running = False


    def test_follow_up_script_and_request_file(self):
        import os
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "requests.txt")
            srv = account_server.Server(0, "127.0.0.1", {}, out=io.StringIO(), use_stdin=False, requests=log)
            srv.control({"cmd": "reply", "func": 0x30304, "result": 4, "times": 2,
                         "then": {"result": 0, "body": "abcd"}})
            th = threading.Thread(target=srv.run, daemon=True)
            th.start()
            try:
                got = [self.exchange(srv, 0x30304, bytes([i]) * 56) for i in range(4)]
                self.assertEqual([(a.result, a.body) for a in got],
                                 [(4, b""), (4, b""), (0, b"\xab\xcd"), (0, b"\xab\xcd")])
                with open(log) as f:
                    lines = f.read().split("\n")
                self.assertEqual(lines[:4], ["30304 " + (bytes([i]) * 56).hex() for i in range(4)])
            finally:
                srv.running = False


if __name__ == "__main__":
    unittest.main()


class ArmTest(unittest.TestCase):
    def test_alarm_push_places_fields_by_record_offset(self):
        b = account_arm.alarm_push(0x30407, {"dev_id": "D" * 40, "dev_name": "door", "alarm_type": 4,
                                             "time": [2026, 12, 14, 9, 8, 7], "value": 5, "state": 1,
                                             "info": "x", "param1": -1, "param2": 2}, 1024)
        self.assertEqual(len(b), 1024)
        # Record offsets less the 4-byte type.
        self.assertEqual(b[68:100], b"D" * 32)
        self.assertEqual(b[100:105], b"door\x00")
        self.assertEqual(struct.unpack_from("<iHHBBBBii", b, 228), (4, 2026, 12, 14, 9, 8, 7, 5, 1))
        self.assertEqual(b[248:250], b"x\x00")
        self.assertEqual(struct.unpack_from("<Ii", b, 376), (0xFFFFFFFF, 2))
        self.assertEqual(account_arm.alarm_push(0x30409, {"text": "hi"}, 3), b"hi\x00")

    def test_record_query_filters_by_time_and_faults_rewrite_the_count(self):
        arm = account_arm.Arm({"records": [
            {"id": "R1", "dev_id": "D1", "time": [2026, 12, 1, 0, 0, 0]},
            {"id": "R2", "dev_id": "D1", "time": [2026, 12, 20, 0, 0, 0]},
            {"id": "R3", "dev_id": "D2", "time": [2026, 12, 20, 0, 0, 0]}]}, lambda line: None)
        q = bytearray(72)
        q[4:6] = b"D1"
        result, ans = arm.handle(None, 0x30220, bytes(q))
        self.assertEqual((result, len(ans), struct.unpack_from("<i", ans, 68)[0]), (0, 72 + 2 * 244, 2))
        struct.pack_into("<i", q, 40, 1)
        q[44:56] = account_arm.date_time([2026, 12, 10, 0, 0, 0])
        q[56:68] = account_arm.date_time([2026, 12, 31, 0, 0, 0])
        result, ans = arm.handle(None, 0x30220, bytes(q))
        self.assertEqual(ans[72:74], b"R2")
        arm.control({"cmd": "answer_fault", "func": 0x30220, "count": 3, "cut": 100}, None)
        result, ans = arm.handle(None, 0x30220, bytes(q))
        self.assertEqual((len(ans), struct.unpack_from("<i", ans, 68)[0]), (100, 3))
        self.assertEqual(arm.handle(None, 0x30220, bytes(71)), (12, b""))
