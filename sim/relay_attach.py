"""The device's side of a relay (plugged into sim/p2p_device.py).

When the UST server simulator offers a relay (SIM_RELAY_OFFER 0x12F003, sim/ust_relay.py: session
flag (64) at 0, session id at 64, server value at 68, transfer address (16) at 72, port u16 at 88),
the device opens a TCP connection to the transfer server and attaches with
TRSP_HMA_SETUP_TCP_CONNECT 0x160101 (200-byte body: session flag (64) at 0, server value at 64,
session id at 68). Once the answer (result 0) comes, the connection carries the client's STCP_
packets back to back, all logical connections of the session on the one stream: each packet
names its logical connection (STCP_TCP_CONNECT at body offset 0, the others at 4), and the device
treats each as it treats one reliable UDP connection of a peer-to-peer link (the same handlers,
sim/p2p_device.py). STCP_ACTIVE_MSG requests are echoed on the stream, with the request's whole
transaction key; the client's echo of the device's own (push_active) is checked like the device's
other responses.

Events: RELAY_OFFER <sid>, RELAY_ATTACHED <sid>, RELAY_REFUSED <sid> <result>, RELAY_CLOSED <sid>,
and the device's own LCONN/LDATA/... lines.
"""
import itertools
import socket
import struct

from sim.ust_login import packet_seq, parse_service, service_packet

OFFER = 0x12F003
ATTACH = 0x160101
TCP_CONNECT = 0x120101
ACTIVE = 0x120106
_cids = itertools.count(0x100000)


def untext(b):
    return bytes(b).split(b"\x00")[0].decode("ascii", "replace")


class VConn:
    """One logical connection on a relay link: what the device's handlers know as a connection."""

    def __init__(self, link):
        self.link = link
        self.cid = next(_cids)


class Link:
    def __init__(self, dev, sid, flag, value, addr):
        self.dev, self.sid = dev, sid
        self.buf = bytearray()
        self.out = bytearray()
        self.attached = False
        self.by_logic = {}   # logical connection id -> VConn
        self.sock = socket.create_connection(addr, timeout=2)
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.key = "relay:%d" % sid
        dev.sel.register(self.sock, 1, self.key)
        body = bytes(flag) + struct.pack("<II", value, sid) + bytes(200 - 72)
        self.send(service_packet(ATTACH, 0, sid, 0, body))

    def send(self, pkt):
        self.out += pkt
        self.flush()

    def flush(self):
        while self.out:
            try:
                n = self.sock.send(self.out)
            except BlockingIOError:
                break
            except OSError:
                self.close()
                return
            del self.out[:n]
        try:
            self.dev.sel.modify(self.sock, 1 | (2 if self.out else 0), self.key)
        except (KeyError, ValueError, OSError):
            pass

    def close(self):
        if self.sock is None:
            return
        try:
            self.dev.sel.unregister(self.sock)
        except (KeyError, ValueError):
            pass
        self.sock.close()
        self.sock = None
        for vc in self.by_logic.values():
            lg = self.dev.logics.pop(vc.cid, None)
            if lg is not None:
                self.dev.close_target(lg)
        self.dev.relays.pop(self.sid, None)
        self.dev.emit("RELAY_CLOSED %d" % self.sid)

    def on_event(self, events):
        if events & 2:
            self.flush()
        if self.sock is None or not events & 1:
            return
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.close()
            return
        self.buf += data
        while self.sock is not None and len(self.buf) >= 16:
            flag, size = struct.unpack_from("<II", self.buf, 0)
            if flag != 0xFFFFFFFF or size < 40:
                self.dev.emit("BAD relay stream")
                self.close()
                return
            if len(self.buf) < size:
                return
            pkt = bytes(self.buf[:size])
            del self.buf[:size]
            try:
                self.on_packet(*parse_service(pkt), seq=packet_seq(pkt))
            except (ValueError, struct.error) as e:
                self.dev.emit("BAD %s" % e)

    def on_packet(self, ptype, func, trans, result, body, seq=0):
        if not self.attached:
            if func != ATTACH or ptype != 1:
                return
            if result != 0:
                self.dev.emit("RELAY_REFUSED %d %d" % (self.sid, result))
                self.close()
                return
            self.attached = True
            self.dev.emit("RELAY_ATTACHED %d" % self.sid)
            return
        if func == ACTIVE:
            if ptype == 0:
                self.send(service_packet(ACTIVE, 1, trans, 0, bytes(body), seq))
            else:
                self.dev.check_response(ACTIVE, trans, seq)
            return
        # The client's requests name the logical connection at 4; its responses echo the device's
        # own packets, whose order --ids chooses.
        at = 0 if func == TCP_CONNECT or (ptype == 1 and self.dev.logic_first) else 4
        if len(body) < at + 4:
            return
        logic_id = struct.unpack_from("<I", body, at)[0]
        vc = self.by_logic.get(logic_id)
        if vc is None:
            if func != TCP_CONNECT or ptype != 0:
                return
            vc = self.by_logic[logic_id] = VConn(self)
        self.dev.on_stcp(vc, ptype, func, trans, result, body, seq)


def on_offer(dev, body):
    """A relay offer from the UST server: attach to the transfer server it names."""
    if len(body) < 92:
        raise ValueError("short relay offer")
    flag = bytes(body[0:64])
    sid, value = struct.unpack_from("<II", body, 64)
    addr = (untext(body[72:88]), struct.unpack_from("<H", body, 88)[0])
    dev.emit("RELAY_OFFER %d" % sid)
    if not hasattr(dev, "relays"):
        dev.relays = {}
    try:
        dev.relays[sid] = Link(dev, sid, flag, value, addr)
    except OSError as e:
        dev.emit("BAD relay connect %s" % e)


def send_stcp(conn, pkt):
    """The device's STCP_ packet for a logical connection of a relay link; False for any other."""
    if not isinstance(conn, VConn):
        return False
    if conn.link.sock is not None:
        conn.link.send(pkt)
    return True


def on_key(dev, key, events):
    """A selector key of a relay link; False for any other key."""
    if not key.data.startswith("relay:"):
        return False
    link = getattr(dev, "relays", {}).get(int(key.data.split(":")[1]))
    if link is None:
        try:
            dev.sel.unregister(key.fileobj)
        except (KeyError, ValueError):
            pass
        return True
    link.on_event(events)
    return True
