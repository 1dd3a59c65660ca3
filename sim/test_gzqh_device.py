"""Self-tests of the GZQH device simulator: a client written here from the wire format asks for
the camera parameters and keeps the connection alive, and the faults do what they say."""
import socket
import struct
import time
import unittest

from sim.gzqh_device import GzqhDevice


def request(opcode):
    return b"MO_O" + struct.pack("<H", opcode) + bytes(9) + struct.pack("<I", 0) + bytes(4)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)

    def read_for(self, seconds, want=None):
        """Everything that arrives within the time, or as soon as `want` bytes came (the device
        answers at once, so a generous time only matters on a busy machine), then a short quiet
        spell that shows nothing more follows."""
        out = bytearray()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if want is not None and len(out) >= want:
                end = min(end, time.monotonic() + 0.2)
                want = None
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            out += data
        return bytes(out)

    def close(self):
        self.sock.close()


def packets(raw):
    """(magic, opcode, body) of each packet in raw, which holds whole packets only."""
    out = []
    while raw:
        magic, opcode, n = raw[:4], struct.unpack_from("<H", raw, 4)[0], struct.unpack_from("<I", raw, 15)[0]
        out.append((magic, opcode, raw[23:23 + n]))
        raw = raw[23 + n:]
    return out


class GzqhDeviceTest(unittest.TestCase):
    def start(self, **options):
        dev = GzqhDevice(0, **options)
        port = dev.start()
        self.addCleanup(dev.stop)
        client = Client(port)
        self.addCleanup(client.close)
        return dev, client

    def test_answers_the_camera_parameters_and_the_keep_alive(self):
        dev, c = self.start(param_len=10)
        c.sock.sendall(request(16))
        got = packets(c.read_for(5, 23 + 10))
        self.assertEqual(got, [(b"MO_O", 16, bytes(range(0x30, 0x3A)))])
        c.sock.sendall(request(255) + request(255))
        self.assertEqual(packets(c.read_for(5, 2 * 23)), [(b"MO_O", 255, b"")] * 2)
        dev.wait_event("KEEPALIVE 1 2")
        self.assertIn("PARAM 1", dev.events())

    def test_lone_answer_and_silence(self):
        dev, c = self.start(lone_answer=True)
        c.sock.sendall(request(16) + request(255) + request(16))
        self.assertEqual(len(packets(c.read_for(5, 23 + 64))), 1)
        dev, c = self.start(silent=True)
        c.sock.sendall(request(16))
        self.assertEqual(c.read_for(0.3), b"")
        dev.wait_event("IGNORED 1 16")

    def test_garbage_in_front_of_every_packet_holds_no_magic(self):
        _dev, c = self.start(garbage=40)
        c.sock.sendall(request(16))
        raw = c.read_for(5, 40 + 23 + 64)
        self.assertEqual(len(raw), 40 + 23 + 64)
        self.assertNotIn(b"M", raw[:40])
        self.assertEqual(raw[40:44], b"MO_O")

    def test_split_packets_arrive_whole(self):
        _dev, c = self.start(split=5, split_gap=2)
        c.sock.sendall(request(16))
        self.assertEqual(len(packets(c.read_for(5, 23 + 64))), 1)


if __name__ == "__main__":
    unittest.main()
