"""Self-tests of the transfer server simulator, run as the process the C++ tests start."""
import json
import os
import socket
import struct
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ATTACH = 0x160101


def packet(func, ptype, trans, result, body):
    return struct.pack("<IIIHBBHHIIIiI", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0, 0x0100, ptype, func, trans, 0, result,
                       len(body)) + body


def attach(sid):
    return packet(ATTACH, 0, sid, 0, bytes(64) + struct.pack("<II", 0x7E1A, sid) + bytes(128))


def read_packet(sock):
    buf = b""
    while len(buf) < 40 or len(buf) < struct.unpack_from("<I", buf, 4)[0]:
        b = sock.recv(65536)
        if not b:
            return None
        buf += b
    return buf


class Server:
    def __init__(self, case, *args):
        self.proc = subprocess.Popen([sys.executable, "-u", "-m", "sim.transfer_server", "--port", "0", *args],
                                     cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        case.addCleanup(self.close)
        self.port = int(self.proc.stdout.readline().decode().split()[1])
        self.case = case

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.case.addCleanup(s.close)
        return s

    def command(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())
        self.proc.stdin.flush()
        while not self.proc.stdout.readline().decode().startswith("ACK "):
            pass

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)
        self.proc.stdout.close()


class TransferServerTest(unittest.TestCase):
    def test_pairs_by_session_and_relays_whole_packets(self):
        srv = Server(self)
        a, b, other = srv.connect(), srv.connect(), srv.connect()
        a.sendall(attach(7))
        other.sendall(attach(8))
        b.sendall(attach(7))
        for s in (a, b):
            ans = read_packet(s)
            self.assertEqual(struct.unpack_from("<HI", ans, 18), (1, ATTACH))
            self.assertEqual(struct.unpack_from("<i", ans, 32)[0], 0)
            self.assertEqual(struct.unpack_from("<I", ans, 40 + 68)[0], 7)
        p = packet(0x120103, 0, 0, 0, bytes(range(200)))
        a.sendall(p[:17])
        a.sendall(p[17:])
        self.assertEqual(read_packet(b), p)
        q = packet(0x120106, 1, 3, 0, b"A" * 32)
        b.sendall(q)
        self.assertEqual(read_packet(a), q)
        b.sendall(b"\x00" * 40)  # a bad frame head ends both sides
        self.assertIsNone(read_packet(a))

    def test_heartbeat_responses_must_carry_the_whole_key_and_stay_with_the_server(self):
        srv = Server(self)
        a, b = srv.connect(), srv.connect()
        for s in (a, b):
            s.sendall(attach(9))
        for s in (a, b):
            read_packet(s)
        srv.command({"cmd": "heartbeat"})
        keys = []
        for s in (a, b):
            req = read_packet(s)
            ptype, func, trans, seq = struct.unpack_from("<HIII", req, 18)
            self.assertEqual((ptype, func, len(req)), (0, 1, 40))
            self.assertNotEqual(seq, 0)
            keys.append((trans, seq))
        self.assertNotEqual(keys[0], keys[1], "every request its own key")
        # a answers with the whole key, b drops the sequence number.
        for s, (trans, seq) in ((a, keys[0]), (b, (keys[1][0], 0))):
            s.sendall(struct.pack("<IIIHBBHHIIIiI", 0xFFFFFFFF, 40, 0, 0, 0, 0, 0x0100, 1, 1, trans, seq, 0, 0))
        lines = []
        while sum(l.startswith("HEARTBEAT_RESP ") for l in lines) < 2:
            lines.append(srv.proc.stdout.readline().decode().strip())
        bad = [l for l in lines if l.startswith("CONFORMANCE")]
        self.assertEqual(len(bad), 1, lines)
        self.assertIn("trans %d seq 0" % keys[1][0], bad[0])
        # Neither response went to the other side: the next packet b reads is a's data.
        p = packet(0x120103, 0, 0, 0, b"data")
        a.sendall(p)
        self.assertEqual(read_packet(b), p)

    def test_refuse_and_close_after(self):
        srv = Server(self, "--fault", "refuse=9")
        s = srv.connect()
        s.sendall(attach(1))
        self.assertEqual(struct.unpack_from("<i", read_packet(s), 32)[0], 9)
        self.assertIsNone(read_packet(s))
        srv.command({"cmd": "fault", "name": "refuse", "on": False})
        srv.command({"cmd": "fault", "name": "close-after", "value": 100})
        a, b = srv.connect(), srv.connect()
        a.sendall(attach(2))
        b.sendall(attach(2))
        read_packet(a)
        read_packet(b)
        a.sendall(packet(0x120103, 0, 0, 0, bytes(80)))
        self.assertEqual(len(read_packet(b)), 120)
        self.assertIsNone(read_packet(b))


if __name__ == "__main__":
    unittest.main()
