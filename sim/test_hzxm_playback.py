"""Self-tests of the HZXM simulator's recordings and search, through a client written here from
the wire format: the recordings' kinds, times and name lengths, the search filters and the
faults."""
import json
import os
import socket
import unittest

from sim import hzxm_playback
from sim.test_hzxm_device import Client, login, packet
from sim.hzxm_device import Device

VIDEO = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "live", "h264_640x360_25fps.h264")


def query(ch, begin, end, event="*", typ="h264", sid="0x00000009"):
    return packet(1440, json.dumps({"Name": "OPFileQuery", "OPFileQuery": {
        "BeginTime": begin, "Channel": ch, "DriverTypeMask": "0x0000FFFF", "EndTime": end, "Event": event,
        "Type": typ}, "SessionID": sid}), 9)


class SearchTest(unittest.TestCase):
    def search(self, q, **options):
        dev = Device(session_id=9, **options)
        port = dev.start()
        self.addCleanup(dev.stop)
        c = Client(port)
        self.addCleanup(c.close)
        c.send(login())
        c.read()
        c.send(q)
        num, session, _, text = c.read()
        self.assertEqual((num, session), (1441, 9))
        return text

    def test_filters_kinds_and_long_names(self):
        day = ("2024-05-06 00:00:00", "2024-05-06 23:59:59")
        for event, kinds in (("*", "RAMH"), ("A", "A"), ("AM", "AM"), ("H", "H")):
            with self.subTest(event=event):
                doc = json.loads(self.search(query(0, *day, event=event)))
                self.assertEqual(doc["Ret"], 100)
                names = [f["FileName"] for f in doc["OPFileQuery"]]
                self.assertEqual("".join(n[n.index("[") + 1] for n in names), kinds)
                for f in doc["OPFileQuery"]:
                    self.assertIsInstance(f["FileLength"], int)
                    self.assertLess(f["BeginTime"], f["EndTime"])
        self.assertEqual(json.loads(self.search(query(1, *day)))["OPFileQuery"], [])
        self.assertEqual(json.loads(self.search(query(0, "2024-05-07 00:00:00", "2024-05-07 01:00:00")))
                         ["OPFileQuery"], [])
        doc = json.loads(self.search(query(0, *day), long_names=True))
        self.assertEqual(sorted(len(f["FileName"]) for f in doc["OPFileQuery"])[-3:], [95, 96, 97])

    def test_recordings_last_one_pass_of_the_vector(self):
        if not os.path.exists(VIDEO):
            self.skipTest("no vector")
        doc = json.loads(self.search(query(0, "2024-05-06 00:00:00", "2024-05-06 23:59:59"), video=VIDEO))
        f = doc["OPFileQuery"][0]
        self.assertEqual(f["FileLength"], (os.path.getsize(VIDEO) + 1023) // 1024)
        self.assertEqual(f["BeginTime"], "2024-05-06 10:00:00")

    def test_faults(self):
        day = ("2024-05-06 00:00:00", "2024-05-06 23:59:59")
        self.assertEqual(json.loads(self.search(query(0, *day), search_ret=103)), {
            "Name": "OPFileQuery", "Ret": 103, "SessionID": "0x00000009"})
        with self.assertRaises(ValueError):
            json.loads(self.search(query(0, *day), search_fault="json"))
        doc = json.loads(self.search(query(0, *day), search_fault="mistyped"))
        self.assertIsInstance(doc["OPFileQuery"][0]["FileLength"], str)


def pb_text(action, name, mode="ByName", start="2024-05-06 10:00:00", end="2024-05-06 23:00:00"):
    return json.dumps({"Name": "OPPlayBack", "OPPlayBack": {
        "Action": action, "EndTime": end, "Parameter": {"FileName": name, "PlayMode": mode, "Stream_Type": 1,
                                                         "TransMode": "TCP", "Value": 0},
        "StartTime": start}, "SessionID": "0x00000009"})


def read_raw(c):
    """The next packet as (number, byte 13, data)."""
    while True:
        if len(c.raw) >= 20:
            n = int.from_bytes(c.raw[16:20], "little")
            if len(c.raw) >= 20 + n:
                num, cur = int.from_bytes(c.raw[14:16], "little"), c.raw[13]
                data = bytes(c.raw[20:20 + n])
                del c.raw[:20 + n]
                return num, cur, data
        data = c.sock.recv(65536)
        if not data:
            raise EOFError
        c.raw += data


@unittest.skipUnless(os.path.exists(VIDEO), "no vector")
class PlaybackTest(unittest.TestCase):
    def setUp(self):
        self.opts = {"video": VIDEO, "session_id": 9}

    def device(self, **options):
        dev = Device(**dict(self.opts, **options))
        port = dev.start()
        self.addCleanup(dev.stop)
        order = Client(port)
        self.addCleanup(order.close)
        order.send(login())
        order.read()
        return dev, port, order

    def claim(self, port, name, mode="ByName", start="2024-05-06 10:00:00"):
        c = Client(port)
        self.addCleanup(c.close)
        c.send(packet(1424, pb_text("Claim", name, mode, start), 9))
        num, _, data = read_raw(c)
        self.assertEqual(num, 1425)
        self.assertEqual(json.loads(data)["Ret"], 100)
        return c

    def first_name(self, dev):
        return dev.playback.recordings()[0].name

    def expected(self, dev, kinds=(0, 1)):
        return b"".join(d for _, k, d in dev.playback.source().items if k in kinds)

    def collect(self, c, num):
        out = bytearray()
        while True:
            n, cur, data = read_raw(c)
            self.assertEqual(n, num)
            if cur == 1:
                self.assertEqual(data, b"")
                return bytes(out)
            out += data

    def test_play_by_name_and_by_time_stream_the_recording_then_mark_the_end(self):
        for mode in ("ByName", "ByTime"):
            with self.subTest(mode=mode):
                dev, port, order = self.device(rate="max")
                rec = dev.playback.recordings()[0]
                name = rec.name if mode == "ByName" else "00_" + hzxm_playback.to_text(rec.begin)
                c = self.claim(port, name, mode, hzxm_playback.to_text(rec.begin))
                order.send(packet(1420, pb_text("Start", name, mode, hzxm_playback.to_text(rec.begin),
                                                hzxm_playback.to_text(rec.end)), 9))
                self.assertEqual(order.read()[0], 1421)
                self.assertEqual(self.collect(c, 1422), self.expected(dev))

    def test_download_sends_everything_then_marks_the_end(self):
        dev, port, order = self.device()
        name = self.first_name(dev)
        c = self.claim(port, name)
        order.send(packet(1420, pb_text("DownloadStart", name), 9))
        self.assertEqual(self.collect(c, 1426), self.expected(dev))
        self.assertTrue(dev.wait_event("DOWN_END"))

    def test_pause_holds_the_stream_unless_ignored_and_stop_closes(self):
        got = {}
        for ignored in (False, True):
            dev, port, order = self.device(pause_ignored=ignored)
            name = self.first_name(dev)
            c = self.claim(port, name)
            order.send(packet(1420, pb_text("Start", name), 9))
            read_raw(c)
            order.send(packet(1420, pb_text("Pause", name), 9))
            self.assertEqual(order.read()[0], 1421)
            frames = 0
            c.sock.settimeout(0.4)
            try:
                while True:
                    frames += 1 if read_raw(c)[2][:3] == b"\0\0\1" else 0
            except (socket.timeout, OSError):
                pass
            got[ignored] = frames
            c.sock.settimeout(5)
            order.send(packet(1420, pb_text("Stop", name), 9))
            self.assertTrue(dev.wait_event("MEDIA_CLOSE"))
        # Paced at 25 frames a second: about ten frames in 0.4 s unless held.
        self.assertLessEqual(got[False], 1)
        self.assertGreaterEqual(got[True], 5)

    def test_close_mid_stream(self):
        dev, port, order = self.device(rate="max", close_mid=5)
        name = self.first_name(dev)
        c = self.claim(port, name)
        order.send(packet(1420, pb_text("Start", name), 9))
        with self.assertRaises(EOFError):
            self.collect(c, 1422)


if __name__ == "__main__":
    unittest.main()
