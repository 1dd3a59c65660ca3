"""Self-tests of the best-server endpoint, run as the process the C++ tests start: the request is
checked byte for byte, the answer is scripted, and a connection stays open after the answer."""
import json
import os
import socket
import subprocess
import sys
import unittest

from sim.best_server import expected_request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class BestServerTest(unittest.TestCase):
    def setUp(self):
        # A long split pause, so that the split test reads the first piece alone even when the
        # machine is busy (only that test's fault pauses).
        self.proc = subprocess.Popen([sys.executable, "-u", "-m", "sim.best_server", "--port", "0", "--quiet",
                                      "--pause-ms", "1500"],
                                     cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        self.assertTrue(line.startswith("PORT "), line)
        self.port = int(line.split()[1])

    def tearDown(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)
        self.proc.stdout.close()

    def line(self):
        return self.proc.stdout.readline().decode().strip()

    def exchange(self, request):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(request)
        s.settimeout(2.0)  # the answer, then the quiet of a connection kept open
        got = b""
        try:
            while True:
                piece = s.recv(4096)
                if not piece:
                    break
                got += piece
        except socket.timeout:
            pass
        s.close()
        return got

    def test_exact_request_is_answered_and_kept_open(self):
        got = self.exchange(expected_request("127.0.0.1", self.port))
        self.assertEqual(self.line(), "REQUEST OK")
        head, body = got.split(b"\r\n\r\n", 1)
        self.assertIn(b"Content-Length: %d" % len(body), head)
        self.assertEqual(json.loads(body), {"h": {"v": 1, "e": 200}, "b": {"ust_ip": "10.1.2.3", "ust_port": 7000}})

    def test_any_difference_is_a_mismatch(self):
        for req in (expected_request("127.0.0.1", self.port).replace(b"\r\n", b"\n"),
                    expected_request("127.0.0.1", self.port + 1),
                    expected_request("127.0.0.1", self.port)[:-1] + b"!"):
            self.assertEqual(self.exchange(req), b"")
            self.assertTrue(self.line().startswith("MISMATCH"))

    def test_split_cuts_after_ust_ip(self):
        self.proc.stdin.write(b'{"cmd": "set", "fault": "split"}\n')
        self.proc.stdin.flush()
        self.assertEqual(self.line(), "ACK set")
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(expected_request("127.0.0.1", self.port))
        first = s.recv(4096)
        self.assertTrue(first.endswith(b'"ust_ip'), first)
        s.close()


if __name__ == "__main__":
    unittest.main()
