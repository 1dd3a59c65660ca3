"""Self-tests of the alarm server simulator, run as its own process and driven through its
control lines: the address query, the login answers, heartbeats both ways, pushes whole, split and
merged, the faults that break framing, and restart and move. The client side is written here on
plain sockets from the wire layout."""
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def packet(func, ptype, body=b"", result=0):
    return struct.pack("<IIIHBB", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0) + \
        struct.pack("<HHIIIiI", 0x0100, ptype, func, 0, 0, result, len(body)) + body


def datagram(pkt):
    return struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, 0, 0, 0, 0, 0, 0, 0, 28 + len(pkt)) + pkt


def query(client_id, user=""):
    return datagram(packet(0x140005, 0, client_id.encode().ljust(32, b"\0") + user.encode().ljust(148, b"\0")))


def login(client_id="cid", value=5, user="u", t1="a", t2="b", t3="c"):
    body = client_id.encode().ljust(32, b"\0") + struct.pack("<i", value) + user.encode().ljust(128, b"\0")
    body += t1.encode().ljust(32, b"\0") + t2.encode().ljust(32, b"\0") + t3.encode().ljust(28, b"\0")
    body += struct.pack("<i", 2) + bytes(24)
    return packet(0x30153, 0, body)


def head(pkt):
    """(function id, packet type, result, body) of one whole service packet."""
    _v, ptype, func, _t, _s, result, blen = struct.unpack_from("<HHIIIiI", pkt, 16)
    return func, ptype, result, pkt[40:40 + blen]


class Sim:
    """The simulator as a process; a thread collects its lines."""

    def __init__(self, *args):
        self.p = subprocess.Popen([sys.executable, "-u", "-m", "sim.alarm_server", "--port", "0"] + list(args),
                                  cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        self.tcp, self.udp = (int(x) for x in self.wait("PORT", 10).split()[1:3])

    def read(self):
        for text in self.p.stdout:
            with self.cond:
                self.lines.append(text.rstrip("\n"))
                self.cond.notify_all()

    def wait(self, prefix, timeout=5.0):
        """Takes the first line not taken yet that starts with prefix."""
        def find():
            return next((t for t in self.lines if t.startswith(prefix)), None)

        with self.cond:
            if not self.cond.wait_for(lambda: find() is not None, timeout):
                raise AssertionError("no line %r from the simulator; so far: %r" % (prefix, self.lines))
            text = find()
            self.lines.remove(text)
            return text

    def cmd(self, **c):
        self.p.stdin.write(json.dumps(c) + "\n")
        self.p.stdin.flush()
        self.wait("ACK %s" % c["cmd"])

    def stop(self):
        self.p.stdin.close()
        try:
            self.p.wait(3)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p.stdout.close()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.raw = b""

    def send(self, data):
        self.sock.sendall(data)

    def packet(self):
        while len(self.raw) < 8 or len(self.raw) < struct.unpack_from("<I", self.raw, 4)[0]:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.raw += data
        size = struct.unpack_from("<I", self.raw, 4)[0]
        pkt, self.raw = self.raw[:size], self.raw[size:]
        return pkt

    def closed(self):
        try:
            while True:
                if not self.sock.recv(65536):
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


class AlarmServerTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.stop)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(2)
        self.addCleanup(self.udp.close)

    def client(self):
        c = Client(self.sim.tcp)
        self.addCleanup(c.close)
        self.sim.wait("CONN")
        return c

    def ask(self):
        self.udp.sendto(query("client-1", "user"), ("127.0.0.1", self.sim.udp))
        data, src = self.udp.recvfrom(65536)
        self.assertEqual(src, ("127.0.0.1", self.sim.udp))
        self.assertEqual(struct.unpack_from("<H", data, 2)[0], 0xFFAB)
        self.assertEqual(struct.unpack_from("<H", data, 26)[0], len(data))
        return head(data[28:])

    def test_query_answer_result_and_silence(self):
        func, ptype, result, body = self.ask()
        self.assertEqual((func, ptype, result, len(body)), (0x140005, 1, 0, 180))
        self.assertEqual(body[160:176].rstrip(b"\0"), b"127.0.0.1")
        self.assertEqual(struct.unpack_from("<H", body, 176)[0], self.sim.tcp)
        self.assertTrue(self.sim.wait("QUERY 127.0.0.1:%d client-1" % self.udp.getsockname()[1]))
        self.sim.cmd(cmd="query", result=4, addr="10.1.2.3", port=9)
        _, _, result, body = self.ask()
        self.assertEqual((result, body[160:168], struct.unpack_from("<H", body, 176)[0]), (4, b"10.1.2.3", 9))
        self.sim.cmd(cmd="query", mode="silent")
        self.udp.sendto(query("client-1"), ("127.0.0.1", self.sim.udp))
        self.sim.wait("QUERY")
        self.udp.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            self.udp.recvfrom(65536)

    def test_login_answers(self):
        cases = [
            ({"result": 0, "value": 77}, 0, struct.pack("<i", 77)),
            ({"result": 3}, 3, None),
            ({"result": 11, "addr": "127.0.0.5", "port": 7005}, 11, None),
            ({"result": 9}, 9, None),
        ]
        for script, want, body_want in cases:
            with self.subTest(script=script):
                self.sim.cmd(cmd="login", **script)
                c = self.client()
                c.send(login("client-9", -3, "user", "x", "y", "z"))
                self.assertTrue(self.sim.wait("LOGIN").endswith(" client-9 -3 user x y z 2"))
                func, ptype, result, body = head(c.packet())
                self.assertEqual((func, ptype, result), (0x30153, 1, want))
                if body_want is not None:
                    self.assertEqual(body, body_want)
                if want == 11:
                    self.assertEqual(body[4:20].rstrip(b"\0"), b"127.0.0.5")
                    self.assertEqual(struct.unpack_from("<H", body, 20)[0], 7005)
                c.close()
                self.sim.wait("DISC")

    def test_heartbeats_both_ways_and_pushes_whole_split_and_merged(self):
        c = self.client()
        c.send(packet(1, 0))
        self.assertEqual(head(c.packet())[:2], (1, 1))
        self.sim.wait("HB")
        self.sim.cmd(cmd="heartbeat")
        self.assertEqual(head(c.packet())[:2], (1, 0))
        c.send(packet(1, 1))
        self.sim.wait("HBR")
        self.sim.cmd(cmd="hb_answer", on=False)
        c.send(packet(1, 0))
        self.sim.wait("HB")
        for mode in ({}, {"cmd": "split", "n": 7}, {"cmd": "merge", "on": True}):
            if mode:
                self.sim.cmd(**mode)
            self.sim.cmd(cmd="push", func=0x30408, body="6162", count=3, len=600)
            self.sim.wait("PUSHED 3")
            for _ in range(3):
                func, ptype, _, body = head(c.packet())
                self.assertEqual((func, ptype, len(body), body[:3]), (0x30408, 0, 600, b"ab\0"))

    def test_framing_faults_and_a_bad_client_frame(self):
        c = self.client()
        bad_flag = b"\xfe" + packet(1, 0)[1:]
        self.sim.cmd(cmd="raw", hex=(bad_flag + struct.pack("<II", 0xFFFFFFFF, 39)).hex())
        raw = b""
        while len(raw) < 48:
            raw += c.sock.recv(65536)
        self.assertEqual(raw[:4], b"\xfe\xff\xff\xff")
        self.assertEqual(struct.unpack_from("<I", raw, 44)[0], 39)
        # A frame the server cannot read from the client drops the connection.
        c.send(struct.pack("<II", 0xFFFFFFFF, 0x100000) + bytes(32))
        self.sim.wait("ERR bad frame from client")
        self.assertTrue(c.closed())

    def test_restart_refuses_then_listens_and_move_is_answered(self):
        c = self.client()
        self.sim.cmd(cmd="restart", refuse_ms=400)
        self.assertTrue(c.closed())
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.sim.tcp), timeout=1).close()
        time.sleep(0.6)
        self.client()
        self.sim.cmd(cmd="move")
        moved = int(self.sim.wait("MOVED").split()[1])
        self.assertNotEqual(moved, self.sim.tcp)
        self.assertEqual(struct.unpack_from("<H", self.ask()[3], 176)[0], moved)
        socket.create_connection(("127.0.0.1", moved), timeout=2).close()


if __name__ == "__main__":
    unittest.main()
