"""Self-tests of the peer-to-peer device simulator's own checks and options, driven in process
with datagrams and STCP_ packets written here from the wire layout: the keep-alive test message
must carry its send tick in the sequence fields (and the answer copies the transaction key), and
--ids chooses the order of the two ids in what the device writes; the client's responses to the
device's own requests must carry their whole transaction key."""
import io
import struct
import time
import unittest

from sim import p2p_device, rudp


def test_msg(kind, trans, seq, tick, head_seq):
    body = bytearray(96)
    struct.pack_into("<i", body, 92, kind)
    pkt = struct.pack("<IIIHBB", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0)
    pkt += struct.pack("<HHIIIiI", 0x0100, 0, p2p_device.TEST, trans, seq, 0, len(body)) + bytes(body)
    return struct.pack("<HHIIIIHHHH", 0xEFC1, 0xFFAB, tick, 0, head_seq, 0, 0, 0, 0, 28 + len(pkt)) + pkt


def stcp(func, ptype, trans, body):
    pkt = struct.pack("<IIIHBB", 0xFFFFFFFF, 40 + len(body), 0, 0, 0, 0)
    return pkt + struct.pack("<HHIIIiI", 0x0100, ptype, func, trans, 0, 0, len(body)) + body


class DeviceTest(unittest.TestCase):
    def make(self, ids="dev-first"):
        dev = p2p_device.Device(0, ("127.0.0.1", 9), "DEV-T", {}, 1 << 30, [], use_stdin=False, ids=ids)
        dev.running = False
        self.addCleanup(dev.run)  # with the flag clear it only closes its sockets
        dev.out = io.StringIO()
        dev.sent = []
        dev.sendto = lambda udp, data, addr: dev.sent.append(bytes(data))
        return dev

    def lines(self, dev):
        return dev.out.getvalue().splitlines()

    def test_keepalive_sequence_fields(self):
        cases = [
            ("tick in both sequence fields", 0, 777123, 777123, 777123, True),
            ("tick in the transaction id only", 777123, 0, 777123, 0, False),
            ("tick in the service head only", 0, 777123, 777123, 0, False),
            ("another value", 0, 5, 777123, 5, False),
        ]
        for what, trans, seq, tick, head_seq, ok in cases:
            with self.subTest(what):
                dev = self.make()
                dev.on_plain(dev.udp, test_msg(200, trans, seq, tick, head_seq), ("127.0.0.1", 5000))
                bad = [l for l in self.lines(dev) if l.startswith("CONFORMANCE")]
                self.assertEqual(bad == [], ok, bad)
                self.assertTrue(self.lines(dev)[-1].startswith("TEST_IN 200 "))
                # The answer: a response with result 200 and the request's whole key.
                ans = dev.sent[-1]
                ptype, func, a_trans, a_seq = struct.unpack_from("<HIII", ans, 46)
                self.assertEqual((ptype, func, a_trans, a_seq), (1, p2p_device.TEST, trans, seq))
                self.assertEqual(struct.unpack_from("<i", ans, 68 + 92)[0], 200)

    def test_restart_comes_back_on_a_new_port_and_registers(self):
        dev = self.make()
        old_port = dev.port
        dev.registered = True
        dev.restart(30)
        self.assertIsNone(dev.udp)
        self.assertFalse(dev.registered)
        dev.register(0)  # a timer of the earlier boot sends nothing
        self.assertEqual(dev.sent, [])
        time.sleep(0.05)
        dev.run_timers()
        self.assertIn("RESTARTED %d" % dev.port, self.lines(dev))
        self.assertNotEqual(dev.port, old_port)
        reg = [d for d in dev.sent if struct.unpack_from("<I", d, 48)[0] == p2p_device.DEV_REG]
        self.assertEqual(len(reg), 1)
        self.assertEqual(struct.unpack_from("<H", reg[0], 68 + 48)[0], dev.port)  # the new port

    def test_id_order_of_what_the_device_writes(self):
        for ids, first, second in (("dev-first", "dev", "logic"), ("logic-first", "logic", "dev")):
            with self.subTest(ids):
                dev = self.make(ids)
                conn = rudp.Conn(0x101, dev.udp, ("127.0.0.1", 1))
                out = []
                dev.send_stcp = lambda c, func, ptype, trans, result, body, seq=0: out.append((func, ptype, body))
                req = bytearray(36)
                struct.pack_into("<I", req, 0, 0x4242)
                dev.on_stcp(conn, 0, p2p_device.TCP_CONNECT, 1, 0, bytes(req))
                dev_id = struct.unpack_from("<I", out[-1][2], 32)[0]
                want = {"dev": dev_id, "logic": 0x4242}
                dev.send_data(dev.logics[conn.cid], b"xyz")
                dev.on_stcp(conn, 0, p2p_device.CLEAR_CACHE, 2, 0, struct.pack("<III", dev_id, 0x4242, 0))
                dev.on_stcp(conn, 0, p2p_device.TCP_DISCONNECT, 3, 0, struct.pack("<II", dev_id, 0x4242))
                self.assertEqual([(f, t) for f, t, _ in out[1:]],
                                 [(p2p_device.SEND_DATA, 0), (p2p_device.CLEAR_CACHE, 1),
                                  (p2p_device.TCP_DISCONNECT, 1)])
                for _, _, body in out[1:]:
                    self.assertEqual(struct.unpack_from("<II", body, 0), (want[first], want[second]))

    def test_responses_must_carry_the_requests_whole_key(self):
        """Each case makes the device send a request (or its clear-cache answer), then feeds the
        client's response with the key it names: the request's own (True) or a changed one."""
        def data(dev, conn, lg):
            dev.send_data(lg, b"xyz")
        def close(dev, conn, lg):
            dev.control({"cmd": "close_logic", "logic": lg.logic_id})
        def active(dev, conn, lg):
            dev.control({"cmd": "push_active"})
        def clear(dev, conn, lg):
            dev.on_stcp(conn, 0, p2p_device.CLEAR_CACHE, 0x77, 0, struct.pack("<III", lg.dev_id, 0x4242, 0), seq=0)
        cases = [
            ("data acknowledgement", p2p_device.SEND_DATA, data),
            ("disconnect echo", p2p_device.TCP_DISCONNECT, close),
            ("keep-alive echo", p2p_device.ACTIVE, active),
            ("clear-cache reply", p2p_device.CLEAR_CACHE, clear),
        ]
        for what, func, provoke in cases:
            for change, ok in (((0, 0), True), ((0, 1), False), ((1, 0), False)):
                with self.subTest(what=what, change=change):
                    dev = self.make()
                    conn = rudp.Conn(0x101, dev.udp, ("127.0.0.1", 1))
                    out = []
                    dev.send_stcp = lambda c, f, ptype, trans, result, body, seq=0: \
                        out.append((f, ptype, trans, seq))
                    dev.on_stcp(conn, 0, p2p_device.TCP_CONNECT, 1, 0, struct.pack("<I", 0x4242) + bytes(32))
                    provoke(dev, conn, dev.logics[conn.cid])
                    f, _, trans, seq = out[-1]
                    self.assertEqual(f, func)
                    if func != p2p_device.CLEAR_CACHE:
                        self.assertNotEqual(seq, 0, "the device's requests carry a non-zero sequence number")
                    dev.on_stcp(conn, 1, func, trans + change[0], 0, struct.pack("<III", 0, 0x4242, 3),
                                seq=seq + change[1])
                    bad = [l for l in self.lines(dev) if l.startswith("CONFORMANCE")]
                    self.assertEqual(bad == [], ok, bad)
                    lines = self.lines(dev)
                    self.assertTrue(any(l.startswith("RESP %06x " % func) for l in lines), lines)


    def test_connect_target_by_address_channel_or_port_index(self):
        def connect_body(addr, port, param, idx=0):
            body = bytearray(36)
            body[4:4 + len(addr)] = addr.encode()
            struct.pack_into("<HH", body, 20, port, param)
            body[24] = idx << 4
            return bytes(body)

        default = ("127.0.0.1", 9000)
        cases = [
            ("address allowed", True, connect_body("127.0.0.5", 8080, 0), ("127.0.0.5", 8080), "LDEST 127.0.0.5:8080"),
            ("address beyond loopback", True, connect_body("10.0.0.1", 80, 0), False, "LDEST refused"),
            ("address without --allow-dest", False, connect_body("127.0.0.5", 8080, 0), default, None),
            ("channel", True, connect_body("", 0, 3), ("127.0.0.1", 7003), "LCHAN 3"),
            ("unknown channel", True, connect_body("", 0, 4), default, None),
        ]
        for what, allow, body, want, line in cases:
            with self.subTest(what):
                dev = self.make()
                dev.targets = {None: default}
                dev.allow_dest = allow
                dev.channels = {3: ("127.0.0.1", 7003)}
                self.assertEqual(dev.choose_target(body, 0), want)
                if line:
                    self.assertTrue(self.lines(dev)[-1].startswith(line), self.lines(dev))


if __name__ == "__main__":
    unittest.main()
