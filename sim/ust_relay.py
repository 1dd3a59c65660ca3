"""Relay answers of the UST server simulator (plugged into sim/ust_p2p.py).

Written from the wire layout (bodies after the 40-byte service head, little-endian):

  STCP_REQU_SETUP_TCP_TRANS_CONNECT 0x120004 request (252 bytes): device id (32) at 0, user
      information (124) at 32, private-transfer value at 156, session flag (64) at 160, session id
      at 224. Its answer is the request with the transfer server's address (16) at 228, port u16
      at 244 and the server value at 248; the result in the head.

The device learns of the relay in the simulator's own way (docs/simulators.md), as a plain
datagram to the address it registered from:

  SIM_RELAY_OFFER 0x12F003 request to the device: session flag (64) at 0, session id at 64, server
      value at 68, transfer address (16) at 72, port u16 at 88 (92 bytes).

A device that has not registered is answered with result 1 (off line), as is every request while
no transfer server is known.
Control (JSON lines through the login server): {"cmd": "relay", "addr": A, "port": P, "result": R,
"silent": b} sets the transfer server, the result of the next answers and whether they are left
unanswered. Events: TRANS <id> <sid>, RELAY_OFFER <id> <sid>.
"""
import struct

TRANS = 0x120004
RELAY_OFFER = 0x12F003


def text(s, n):
    """A fixed text field of n bytes (ASCII, cut, zero-filled); ust_p2p.py uses it too."""
    raw = s.encode("ascii")[:n]
    return raw + b"\x00" * (n - len(raw))


def untext(b):
    return bytes(b).split(b"\x00")[0].decode("ascii", "replace")


class Relay:
    def __init__(self, signalling):
        self.sig = signalling
        self.srv = signalling.srv
        self.addr = None      # (host, port) of the transfer server
        self.result = 0
        self.silent = False
        self.value = 0x7E1A

    def on_packet(self, conn, func, trans, body):
        if func != TRANS:
            return False
        if len(body) < 252:
            raise ValueError("short relay request")
        dev = untext(body[0:32])
        sid = struct.unpack_from("<I", body, 224)[0]
        self.srv.emit("TRANS %s %d" % (dev, sid))
        if self.silent:
            return True
        reg = self.sig.devices.get(dev)
        result = self.result if reg is not None and self.addr is not None else (self.result or 1)
        out = bytearray(body[:252])
        if self.addr is not None:
            out[228:244] = text(self.addr[0], 16)
            struct.pack_into("<HxxI", out, 244, self.addr[1], self.value)
        self.srv.send_packet(conn, TRANS, 1, trans, result, bytes(out))
        if result == 0:
            offer = bytes(body[160:224]) + struct.pack("<II", sid, self.value) + text(self.addr[0], 16) + \
                struct.pack("<Hxx", self.addr[1])
            self.srv.plain_request(self.srv.udp, reg[0], RELAY_OFFER, sid, offer)
            self.srv.emit("RELAY_OFFER %s %d" % (dev, sid))
        return True

    def control(self, c):
        if c.get("cmd") != "relay":
            return False
        if "addr" in c or "port" in c:
            self.addr = (c.get("addr", "127.0.0.1"), int(c["port"]))
        self.result = int(c.get("result", self.result))
        self.silent = bool(c.get("silent", self.silent))
        return True
