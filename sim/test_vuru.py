"""Self-tests of the container simulator: a container spelled out byte by byte reads as its layout
says, faults are found, and what `make` writes from the vectors reads back."""
import io
import os
import struct
import tempfile
import unittest
from contextlib import redirect_stdout

from sim import vuru

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VIDEO = os.path.join(ROOT, "tests/data/live/h264_640x360_25fps.h264")
ALAW = os.path.join(ROOT, "tests/data/live/tone_8k.alaw")


def spelled_out():
    head = (b"VURU" + (1).to_bytes(4, "little") + (64 + 12 + 31 + 10).to_bytes(4, "little")
            + (64 + 12).to_bytes(4, "little") + (9).to_bytes(4, "little")
            + b"\x01\0\0\0" + (4).to_bytes(4, "little") + bytes(16)
            + b"\x01\0\0\0" + (2).to_bytes(4, "little") + (16).to_bytes(4, "little")
            + (8000).to_bytes(4, "little") + (1).to_bytes(4, "little"))
    index = b"IV" + (12).to_bytes(2, "little") + (500).to_bytes(4, "little") + b"\xAA\xBB\xCC\xDD"
    video = (3 << 2 | 2).to_bytes(4, "little") + (40).to_bytes(4, "little") + (4).to_bytes(4, "little") + bytes(16) + b"\x41\x9A\x00"
    plain = (2 << 2 | 1).to_bytes(4, "little") + (80).to_bytes(4, "little") + b"\x12\x34"
    return head + index + video + plain


class ReadTest(unittest.TestCase):
    def test_spelled_out_container(self):
        head, index, records = vuru.read_container(spelled_out())
        self.assertEqual((head["file_size"], head["media_offset"], head["duration"]), (117, 76, 9))
        self.assertEqual((head["video_codec"], head["audio_codec"], head["audio_rate"]), (4, 2, 8000))
        self.assertEqual(index, [("IV", 500, b"\xAA\xBB\xCC\xDD")])
        self.assertEqual(records, [(2, 40, b"\x41\x9A\x00", 4), (1, 80, b"\x12\x34", -1)])

    def test_faults(self):
        good = spelled_out()
        cases = {
            "magic": b"VURX" + good[4:],
            "file size": good + b"\0",
            "media offset": good[:12] + (63).to_bytes(4, "little") + good[16:],
            "crosses the end": good[:8] + (116).to_bytes(4, "little") + good[12:116],
            "head word": good[:107] + (0x2800004).to_bytes(4, "little") + good[111:],
        }
        for what, data in cases.items():
            with self.subTest(what):
                with self.assertRaises(vuru.LayoutError):
                    vuru.read_container(data)


class MakeTest(unittest.TestCase):
    def test_vectors_read_back(self):
        for codec in (4, 2):
            with self.subTest(codec=codec), tempfile.TemporaryDirectory() as d:
                out = os.path.join(d, "a.vuru")
                with redirect_stdout(io.StringIO()):
                    self.assertEqual(vuru.main(["make", out, "--video", VIDEO, "--audio", ALAW,
                                                "--video-codec", str(codec)]), 0)
                with open(out, "rb") as f:
                    head, index, records = vuru.read_container(f.read())
                video = [r for r in records if r[0] == 2]
                audio = [r for r in records if r[0] == 3]
                self.assertEqual((len(video), len(audio), len(index)), (100, 101, 4))
                self.assertEqual(head["video_codec"], codec)
                self.assertEqual(video[0][2][:1] == b"\x67", codec == 4)  # SPS first, start code gone
                self.assertEqual([r[1] for r in video[:3]], [0, 40, 80])
                with open(ALAW, "rb") as f:
                    self.assertEqual(b"".join(r[2] for r in audio), f.read())
                # Each key frame's index record points at its media record.
                for tag, value, data in index:
                    off = head["media_offset"] + struct.unpack("<I", data)[0]
                    with open(out, "rb") as f:
                        f.seek(off + 4)
                        self.assertEqual(struct.unpack("<I", f.read(4))[0], value)


if __name__ == "__main__":
    unittest.main()
