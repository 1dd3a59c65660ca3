"""Self-tests of the simulator's talk connection: a small client written here from the wire format
starts a talk of each kind, sends media and sees the device record them."""
import struct
import unittest

from sim.test_qxsp_device import Client, packet
from sim.qxsp_device import Device

LOGIN_ID = 0x10203040


class TalkTest(unittest.TestCase):
    def start(self, **options):
        self.dev = Device(**options)
        port = self.dev.start()
        self.addCleanup(self.dev.stop)
        c = Client(port)
        self.addCleanup(c.close)
        return c

    def test_plain_start_names_the_device_format_and_media_is_recorded(self):
        c = self.start(talk_codec=4, talk_rate=16000)
        c.send(packet(0x0401, struct.pack("<Ii16x", LOGIN_ID, 3)))
        num, _, result, _, pkt = c.read()
        self.assertEqual((num, result, len(pkt)), (0x0401, 0, 44))
        self.assertEqual(struct.unpack_from("<iiii", pkt, 28), (4, 32, 16000, 1))
        self.dev.wait_event("TALK_START 1 plain 3 0")
        fields = 4 | 16000 << 4 | 16 << 20
        c.send(packet(0x0E02, struct.pack("<IHHI", fields, 32, 1, 77) + b"\x01\x02\x03"))
        self.dev.wait_event("TALK_AUDIO 1 4 16000 16 32 1 77 3 ")
        line = [l for l in self.dev.events() if l.startswith("TALK_AUDIO")][0]
        self.assertTrue(line.endswith(" 010203"))

    def test_extended_and_version_two_starts_and_faults(self):
        c = self.start(talk_codec=3)
        c.send(packet(0x0403, struct.pack("<Ii9i", LOGIN_ID, 1, 21, 64, 8000, 1, 2, 352, 288, 300, 0) + bytes(76)))
        num, _, result, _, pkt = c.read()
        self.assertEqual((num, result, len(pkt)), (0x0403, 0, 108))
        self.assertEqual(struct.unpack_from("<i", pkt, 68)[0], 3)
        self.assertEqual(struct.unpack_from("<iii", pkt, 88), (2, 352, 288))
        c.send(packet(0x0405, struct.pack("<Iiii", LOGIN_ID, 1, 2, 2) + bytes(80) + b"xy"))
        num, _, result, _, pkt = c.read()
        self.assertEqual((num, result, len(pkt)), (0x0405, 0, 20))
        c.send(packet(0x0401, struct.pack("<Ii16x", 0x999, 1)))  # another login id
        num, _, result, _, pkt = c.read()
        self.assertEqual((num, result), (0x0401, 6))
        self.dev.command({"cmd": "config", "talk_fault": "short"})
        self.assertIsNotNone(self.dev.wait_event("ACK config"))
        c.send(packet(0x0401, struct.pack("<Ii16x", LOGIN_ID, 1)))
        num, _, result, _, pkt = c.read()
        self.assertEqual((num, result, len(pkt)), (0x0401, 0, 43))


if __name__ == "__main__":
    unittest.main()
