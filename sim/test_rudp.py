"""Self-test of the reliable UDP endpoint: two endpoints, each in its own process, carry a
stream across 2^32 with segments dropped, duplicated and reordered, and close with FIN."""
import hashlib
import subprocess
import sys
import threading
import unittest


class Proc:
    def __init__(self, *args):
        self.p = subprocess.Popen([sys.executable, "-u", "-m", "sim.rudp", "--port", "0"] + list(args),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.cv = threading.Condition()
        first = self.p.stdout.readline()
        self.port = int(first.split()[1])
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append(line.strip())
                self.cv.notify_all()

    def cmd(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

    def wait(self, prefix, timeout=20):
        with self.cv:
            ok = self.cv.wait_for(lambda: any(l.startswith(prefix) for l in self.lines), timeout)
            return next((l for l in self.lines if l.startswith(prefix)), None) if ok else None

    def stop(self):
        self.p.stdin.close()
        try:
            self.p.wait(3)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p.stdout.close()


class RudpSelfTest(unittest.TestCase):
    def test_source_to_sink_across_the_wrap_with_faults(self):
        n = 300000
        sink = Proc("--quiet", "sink")
        source = Proc("--quiet", "--isn", str((1 << 32) - 5000), "source", str(n))
        try:
            source.cmd('{"cmd": "config", "drop_out": [3, 40], "dup_out": [5], "reorder_out": [9]}')
            source.cmd('{"cmd": "connect", "port": %d}' % sink.port)
            self.assertIsNotNone(source.wait("CONNECTED"))
            self.assertIsNotNone(source.wait("SENT_ALL"))
            line = sink.wait("RECV")
            self.assertIsNotNone(line)
            expected = hashlib.sha256(bytes(i % 251 for i in range(n))).hexdigest()
            self.assertEqual(line.split()[2:], [str(n), expected])
            self.assertIsNotNone(source.wait("CLOSED"))
            self.assertIsNotNone(sink.wait("SACK_SENT"))
        finally:
            source.stop()
            sink.stop()


if __name__ == "__main__":
    unittest.main()
