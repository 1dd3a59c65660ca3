"""Self-tests of the HZXM device simulator: a small client written here from the wire format logs
in over loopback, keeps alive, makes custom calls, and the faults do what they say."""
import json
import socket
import struct
import unittest

from sim.hzxm_device import Device, short_form

HEAD = struct.Struct("<BBHIIBBHI")


def packet(num, text, session=0, seq=0, version=1):
    data = text.encode() if isinstance(text, str) else text
    return HEAD.pack(0xFF, version, 0, session, seq, 0, 0, num, len(data)) + data


def login(user="admin", pwd="admin123"):
    return packet(1000, json.dumps({"EncryptType": "MD5", "LoginType": "DVRIP-Web", "PassWord": short_form(pwd),
                                    "UserName": user}))


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.raw = bytearray()

    def send(self, data):
        self.sock.sendall(data)

    def read(self):
        """The next packet as (number, session, sequence, text), skipping junk that has no 0xFF."""
        while True:
            start = self.raw.find(b"\xff")
            if start > 0:
                del self.raw[:start]
            if len(self.raw) >= 20:
                _, _, _, session, seq, _, _, num, n = HEAD.unpack_from(self.raw, 0)
                if len(self.raw) >= 20 + n:
                    text = bytes(self.raw[20:20 + n])
                    del self.raw[:20 + n]
                    return num, session, seq, text
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.raw += data

    def close(self):
        self.sock.close()


class DeviceTest(unittest.TestCase):
    def start(self, **options):
        self.dev = Device(**options)
        self.port = self.dev.start()
        self.addCleanup(self.dev.stop)
        c = Client(self.port)
        self.addCleanup(c.close)
        return c

    def test_login_answers_and_refusals(self):
        for kwargs, pwd, user, ret in [({}, "admin123", "admin", 100), ({}, "wrong", "admin", 203),
                                       ({}, "admin123", "root", 106), ({"locked": True}, "admin123", "admin", 205),
                                       ({"login_ret": 7}, "admin123", "admin", 7)]:
            with self.subTest(kwargs=kwargs, pwd=pwd, user=user):
                c = self.start(session_id=0x1234, **kwargs)
                c.send(login(user, pwd))
                num, session, _, text = c.read()
                doc = json.loads(text)
                self.assertEqual((num, doc["Ret"]), (1001, ret))
                if ret == 100:
                    self.assertEqual(session, 0x1234)
                    self.assertEqual(doc["SessionID"], "0x00001234")
                    self.assertIn("DeviceType ", doc)
                else:
                    self.assertEqual(list(doc), ["Ret"])

    def test_keepalive_custom_serial_and_json_check(self):
        c = self.start(session_id=9, garbage=7, false_heads=True)
        c.send(login())
        c.read()
        sid = "0x00000009"
        c.send(packet(1006, json.dumps({"Name": "KeepAlive", "SessionID": sid}), 9))
        num, session, _, text = c.read()
        while num == 2000:  # the false heads
            num, session, _, text = c.read()
        self.assertEqual((num, session, json.loads(text)["Ret"]), (1007, 9, 100))
        c.send(packet(1360, json.dumps({"Name": "X", "SessionID": sid}), 9, seq=0x10003))
        num, _, seq, text = c.read()
        while num == 2000:
            num, _, seq, text = c.read()
        self.assertEqual((num, seq), (1361, 0x10003))
        c.send(packet(1576, b"\x01\xff", 9, version=0))
        c.send(packet(1578, "{ \"Name\" : \"OPTrans\" ", 9, version=0x23))
        self.assertIsNotNone(self.dev.wait_event("SERIALDATA 1 01ff"))
        self.assertIsNotNone(self.dev.wait_event("JSONERR 1 1578"))
        self.assertIsNotNone(self.dev.wait_event("CUSTOM 1 1360 65539 " + sid))

    def test_garbage_never_holds_a_head_byte(self):
        self.start(garbage=1)
        self.assertNotIn(0xFF, self.dev.garbage(50000))


if __name__ == "__main__":
    unittest.main()


class ConfigTest(DeviceTest):
    def logged_in(self):
        c = self.start()
        c.send(login())
        num, session, _, _ = c.read()
        self.assertEqual(num, 1001)
        self.sid = "0x%08X" % session
        return c

    def get(self, c, name):
        c.send(packet(1042, json.dumps({"Name": name, "SessionID": self.sid})))
        num, _, _, text = c.read()
        self.assertEqual(num, 1043)
        return text

    def set(self, c, doc):
        c.send(packet(1040, json.dumps(doc)))
        num, _, _, text = c.read()
        self.assertEqual(num, 1041)
        return json.loads(text)["Ret"]

    def test_documents_change_only_when_types_are_kept(self):
        c = self.logged_in()
        doc = json.loads(self.get(c, "Camera.Param.[2]"))
        self.assertEqual(doc["Ret"], 100)
        self.assertEqual(doc["Camera.Param.[2]"]["PictureMirror"], "0x00000001")
        doc["Camera.Param.[2]"]["PictureMirror"] = "0x00000000"
        self.assertEqual(self.set(c, doc), 100)
        self.assertEqual(json.loads(self.get(c, "Camera.Param.[2]"))["Camera.Param.[2]"]["PictureMirror"], "0x00000000")
        doc["Camera.Param.[2]"]["PictureFlip"] = 1  # a text made a number
        self.assertNotEqual(self.set(c, doc), 100)
        self.assertEqual(json.loads(self.get(c, "Nothing.[0]"))["Ret"], 607)
        # The codec write's own form.
        enc = json.loads(self.get(c, "Simplify.Encode"))
        el = enc["Simplify.Encode"][1]
        el["MainFormat"]["AudioEnable"] = 0
        el["ExtraFormat"]["AudioEnable"] = 1
        el["MainFormat"]["Video"]["BitrateControl"] = "MBR"
        el["MainFormat"]["Video"]["FPS"] = 12
        self.assertEqual(self.set(c, {"Name": "Simplify.Encode.[1]", "Simplify.Encode.[1]": el,
                                      "SessionID": self.sid}), 100)
        again = json.loads(self.get(c, "Simplify.Encode"))
        self.assertEqual(again["Simplify.Encode"][1]["MainFormat"]["Video"]["FPS"], 12)
        self.assertNotEqual(self.set(c, {"Name": "Simplify.Encode.[5]", "Simplify.Encode.[5]": el}), 100)

    def test_faults_per_document(self):
        c = self.logged_in()
        name = "Record.[0]"
        acks = 0

        def fault(kind):
            nonlocal acks
            acks += 1
            self.dev.command({"cmd": "cfgfault", "name": name, "kind": kind})
            self.assertIsNotNone(self.dev.wait_event("ACK cfgfault", count=acks))

        for kind, check in (("json", lambda t: self.assertRaises(ValueError, json.loads, t)),
                            ("ret:105", lambda t: self.assertEqual(json.loads(t)["Ret"], 105)),
                            ("missing", lambda t: self.assertNotIn("Mask", json.loads(t)[name])),
                            ("mistyped", lambda t: self.assertEqual(json.loads(t)[name]["Mask"], "x")),
                            ("size", lambda t: self.assertEqual(len(json.loads(t)[name]["Mask"]), 6))):
            fault(kind)
            check(self.get(c, name))
        fault("")
        self.assertEqual(json.loads(self.get(c, name))["Ret"], 100)
