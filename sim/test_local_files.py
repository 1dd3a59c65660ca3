"""Self-tests of sim/local_files.py: the check sum against RFC 1071's worked example, the two
sums telling a wrapped accumulator apart, and the checker refusing what it should."""
import struct
import unittest

from sim import local_files as lf


class CheckSumTest(unittest.TestCase):
    def test_rfc1071_example(self):
        # RFC 1071 section 3: the bytes 00 01 f2 03 f4 f5 f6 f7 sum to ddf2 as big-endian words;
        # read as little-endian words the sum is byte-swapped (f2dd), its complement 0d22.
        self.assertEqual(lf.checksum(bytes.fromhex("0001f203f4f5f6f7")), 0x0D22)

    def test_edges(self):
        self.assertEqual(lf.checksum(b""), 0xFFFF)
        self.assertEqual(lf.checksum(b"\x01\x00"), 0xFFFE)
        self.assertEqual(lf.checksum(b"\x01"), 0xFFFE)  # an odd byte is the low byte

    def test_wrapped_sum_differs_only_when_the_accumulator_wraps(self):
        small = bytes(range(256)) * 4
        self.assertEqual(lf.checksum(small), lf.checksum_32bit(small))
        big = b"\xff\xff" * 70000  # word sum above 2**32
        self.assertNotEqual(lf.checksum(big), lf.checksum_32bit(big))


class CheckFileTest(unittest.TestCase):
    def node_file(self, **change):
        rec = lf.node_record(lf.NODE_180, 1, 0, 1, "Cam", "256")
        data = rec * 2
        return lf.current_file(change.get("version", lf.LIST_VERSION), change.get("count", 2), data)

    def test_good_file(self):
        result = lf.check_file("node", self.node_file())
        self.assertTrue(result["ok"], result["problems"])
        self.assertEqual(result["records"][1]["name"], "Cam")

    def test_refusals(self):
        self.assertFalse(lf.check_file("node", self.node_file(count=3))["ok"])
        self.assertFalse(lf.check_file("node", self.node_file(version=257))["ok"])
        damaged = bytearray(self.node_file())
        damaged[40] ^= 1
        self.assertFalse(lf.check_file("node", bytes(damaged))["ok"])
        unmasked = lf.mask(self.node_file())
        self.assertFalse(lf.check_file("node", unmasked)["ok"])
        # A record text without its NUL.
        rec = bytearray(lf.node_record(lf.NODE_180, 1, 0, 1, "", ""))
        rec[140:172] = b"x" * 32
        self.assertFalse(lf.check_file("node", lf.current_file(lf.LIST_VERSION, 1, bytes(rec)))["ok"])

    def test_v3_head(self):
        stored = lf.v3_file(b"abc")
        flag, length, s, _ = struct.unpack("<IIHH", lf.mask(stored)[:12])
        self.assertEqual((flag, length, s), (lf.HEAD_FLAG, 3, lf.checksum(b"abc")))


if __name__ == "__main__":
    unittest.main()
