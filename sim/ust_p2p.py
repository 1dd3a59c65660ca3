"""Peer-to-peer signalling of the UST server simulator (plugged into sim/ust_login.py).

Written from the wire layout of the link messages (bodies after the 40-byte service head,
little-endian):

  STCP_REQU_SETUP_CONNECT 0x120001 request (524 bytes): device id (32) at 0, user information
      (128) at 32, session flag (64) at 160, session id at 224, NAT pair (8) at 228, public address
      (16) at 236, public port u16 at 252, local address table (4 x 16) at 256, local count at 320
      and local UDP port u16 at 324, flags u16 at 490, encryption type at 502.
  Its answer is the request body with: server value at 328, device public address (16) at 340,
      ports u16 at 356 and 358, device local table (4 x 16) at 360, its count at 424 and local port
      u16 at 428, server mode at 432, test address (16) at 472 and port u16 at 488, flags byte at
      490 (bits 0-3 retries, bit 5 prefer LAN, bit 7 relay only), alternative port count (low 4
      bits of 491) and ports u16 from 494, link encryption type at 506; the result in the head.
  STCP_CLOSE_SESSION 0x120003 (104 bytes): device id, session flag at 32, server value at 96,
      session id at 100.

The device side is the simulator's own (docs/simulators.md), as plain datagrams on the server's
UDP port, so the server learns each device's public mapping from the datagram's source:

  SIM_DEV_REG 0x12F001 request: device id (32), local address (16), local port u16; answered with
      the same body.
  SIM_SESSION_OFFER 0x12F002 request to the device: session flag (64) at 0, session id at 64,
      client public address (16) at 68 and port u16 at 84, client local table (4 x 16) at 88,
      local count at 152, local port u16 at 156 (160 bytes).

Control (JSON lines through the login server): {"cmd": "p2p", "result": N, "flags": F, "mode": M,
"relay_only": b, "alt": [ports]} sets how the next set-up requests are answered (result 0, flags
0x01, mode 0 by default); {"cmd": "p2p_silent", "on": b} leaves set-up requests unanswered.
Events: DEVREG <id> <addr>:<port>, SETUP <id> <sid> <flags490>, OFFER <id> <sid>, CLOSE_SESSION <sid>.
"""
import struct

from sim import ust_relay
from sim.ust_relay import text, untext

SETUP = 0x120001
CLOSE_SESSION = 0x120003
DEV_REG = 0x12F001
OFFER = 0x12F002


class Signalling:
    def __init__(self, server):
        self.srv = server
        self.devices = {}  # id -> (public addr, local addr, local port)
        self.result = 0
        self.flags = 0x01
        self.mode = 0
        self.alt = []
        self.silent = False
        self.value = 0x5EED
        self.relay = ust_relay.Relay(self)  # STCP_REQU_SETUP_TCP_TRANS_CONNECT: sim/ust_relay.py

    def on_plain(self, udp, addr, func, trans, body):
        if func != DEV_REG:
            return False
        if len(body) < 50:
            raise ValueError("short device registration")
        dev = untext(body[0:32])
        self.devices[dev] = (addr, untext(body[32:48]), struct.unpack_from("<H", body, 48)[0])
        self.srv.emit("DEVREG %s %s:%d" % (dev, addr[0], addr[1]))
        self.srv.plain_answer(udp, addr, func, trans, 0, bytes(body[:50]))
        return True

    def on_packet(self, conn, func, trans, body):
        if self.relay.on_packet(conn, func, trans, body):
            return True
        if func == CLOSE_SESSION:
            if len(body) < 104:
                raise ValueError("short close session")
            self.srv.emit("CLOSE_SESSION %d" % struct.unpack_from("<I", body, 100)[0])
            return True
        if func != SETUP:
            return False
        if len(body) < 524:
            raise ValueError("short set-up request")
        dev = untext(body[0:32])
        sid = struct.unpack_from("<I", body, 224)[0]
        self.srv.emit("SETUP %s %d %d" % (dev, sid, struct.unpack_from("<H", body, 490)[0]))
        if self.silent:
            return True
        out = bytearray(body[:524])
        reg = self.devices.get(dev)
        result = self.result if reg is not None or self.result != 0 else 1
        struct.pack_into("<I", out, 328, self.value)
        if reg is not None:
            (paddr, pport), laddr, lport = reg
            out[340:356] = text(paddr, 16)
            struct.pack_into("<HH", out, 356, pport, pport)
            out[360:376] = text(laddr, 16)
            struct.pack_into("<I", out, 424, 1)
            struct.pack_into("<H", out, 428, lport)
            struct.pack_into("<I", out, 432, self.mode)
            out[472:488] = text(paddr, 16)
            struct.pack_into("<H", out, 488, pport)
        out[490] = self.flags & 0xFF
        out[491] = len(self.alt[:4])
        for i, p in enumerate(self.alt[:4]):
            struct.pack_into("<H", out, 494 + 2 * i, p)
        out[506] = 0
        self.srv.send_packet(conn, SETUP, 1, trans, result, bytes(out))
        if result == 0 and reg is not None:
            offer = bytearray(160)
            offer[0:64] = body[160:224]
            struct.pack_into("<I", offer, 64, sid)
            offer[68:84] = text(conn.addr[0], 16)
            struct.pack_into("<H", offer, 84, conn.addr[1])
            offer[88:152] = body[256:320]
            struct.pack_into("<IH", offer, 152, struct.unpack_from("<I", body, 320)[0],
                             struct.unpack_from("<H", body, 324)[0])
            self.srv.plain_request(self.srv.udp, reg[0], OFFER, sid, bytes(offer))
            self.srv.emit("OFFER %s %d" % (dev, sid))
        return True

    def control(self, c):
        if self.relay.control(c):
            return True
        cmd = c.get("cmd")
        if cmd == "p2p":
            self.result = int(c.get("result", self.result))
            self.flags = int(c.get("flags", self.flags))
            self.mode = int(c.get("mode", self.mode))
            if c.get("relay_only"):
                self.flags |= 0x80
            self.alt = [int(p) for p in c.get("alt", self.alt)]
            return True
        if cmd == "p2p_silent":
            self.silent = bool(c.get("on", True))
            return True
        return False
