"""Self-test of the QXSP simulator's recording (--record): a client written here from the wire
format drives a session, and the file holds the answers it got, tagged with its requests, and
the stream it got, frame for frame with rising send times."""
import os
import struct
import tempfile
import unittest

from sim import qxsp_record
from sim.test_qxsp_live import Client, open_request, packet


class RecordTest(unittest.TestCase):
    def test_recording_holds_the_answers_and_the_first_stream(self):
        from sim.qxsp_device import Device
        path = os.path.join(tempfile.mkdtemp(), "cam.rec")
        dev = Device(bench_fps=50, bench_bitrate=80000, bench_frames=6, rate="max", record=path)
        self.addCleanup(dev.stop)
        c = Client(dev.start())
        self.addCleanup(c.close)
        c.send(packet(0x0001, b"0" * 32, trans=5))
        got = [c.read()]
        c.send(open_request()[:12] + struct.pack("<I", 0x77) + open_request()[16:])
        got += [c.read() for _ in range(7)]
        dev.wait_event("RECORDED")
        # A second stream is not recorded; its answer neither (the open was recorded already).
        c.send(open_request())
        c.read_until_quiet(0.2)
        recs = qxsp_record.read(path)
        answers = [r for r in recs if r[0] == qxsp_record.KIND_ANSWER]
        media = [r for r in recs if r[0] == qxsp_record.KIND_MEDIA]
        self.assertEqual([(r[1], r[2]) for r in answers], [(0x0001, 5), (0x0221, 0x77)])
        self.assertEqual([r[4] for r in answers], [g[3] for g in got[:2]])
        self.assertEqual([r[4] for r in media], [g[3] for g in got[2:]])
        self.assertEqual([struct.unpack_from("<I", r[4], 28)[0] for r in media], [i * 20 for i in range(6)])
        offsets = [r[3] for r in media]
        self.assertEqual(offsets, sorted(offsets))


if __name__ == "__main__":
    unittest.main()
