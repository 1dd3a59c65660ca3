"""Self-tests of the HZXM simulator's recordings and search, through a client written here from
the wire format: the recordings' kinds, times and name lengths, the search filters and the
faults."""
import json
import os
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


if __name__ == "__main__":
    unittest.main()
