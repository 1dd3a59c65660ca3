"""LAN device simulator: N devices that answer the LAN device search protocol on UDP port 28450
and, optionally, M devices of the SDK protocol on port 28460.

Written from the datagram layouts of the search protocol (head: mark 0x1FAC07FF u32, total length
u16, type u8, answer flag u8, request number u32, result i32; little-endian), not from the
library's code. It runs inside a test's private network namespace (tests/support/lan_netns), where
the pool addresses live on one end of a veth pair:

    one UDP socket bound to each pool address at 28450 (a device's answers leave from its address,
    and the library's reachability probe, ECHO, goes to that address at 28450),
    one wildcard socket at 28450 for the broadcasts, all with SO_REUSEADDR;
    the same at 28460 when SDK devices are played.

Device i has MAC 02-4B-00-00-hh-ll (i + 1), id "<prefix><i+1 in 5 digits>" and the pool address
i modulo the pool size, so devices sharing an address differ in MAC and id.

Run: python3 -m sim.lan_devices --devices N --pool-base 10.77.1.1 --pool P [options]
Prints "PORT 28450" when its sockets are bound. Events, one per line on standard output:
    SEARCH <from> <port> <search id>         a search request that was answered (the second of a
                                             pair, the same bytes within 100 ms, is not)
    ECHO <device address> <from>             the library's reachability probe
    ECHO_BACK <from>                         the library reflected our ECHO request
    TRACE <mac> <on> <port> <module id>      a trace setting for one of our devices
    TRANS <type> <key> <body hex>            a transaction request that one device took
    SDK_SEARCH <module id> <value>           an SDK search request
    SDK_TRACE <dev no> <on> <port> <module id>
    SDK_DEBUG <draw> <dev no> <module id> <v1> ... <v6>
    SENT <n>                                 answers sent so far (on {"cmd": "stats"})
Control: one JSON object per line on standard input, each acknowledged with "ACK <cmd>":
    {"cmd": "config", <option>: value, ...}  any option below by its long name ("_" for "-")
    {"cmd": "fault", "kind": "none|short|mislabel|garbage", "len": N}   for the next search
            answers: cut to N bytes with a matching length field; a length field one more than
            the datagram; N random bytes that start with the mark
    {"cmd": "silent", "on": true}            answer no search or transaction (VDC still answers)
    {"cmd": "echo", "addr": A}               send an ECHO request from device address A to the
                                             last searcher
    {"cmd": "log", "text": T}                one log line now from every traced device
    {"cmd": "raw", "hex": H, "from": A}      a datagram from pool address A to the last searcher
    {"cmd": "stats"}
    {"cmd": "vdc_send", "hex": H}            VDC_DEV_SEND_DATA with H on every open VDC connection
    {"cmd": "vdc_disconnect"}                VDC_DEV_DISCONNECT on every open VDC connection
    {"cmd": "vdc_fault", "kind": K, "value": V}   for the next VDC_CONNECT answers: K is none,
            requ (request number + 1), result (result V), other_dev (another device id), short
            (cut to V bytes with a matching length field), silent (no answer); "bad_n" makes the
            next VDC_DEV_SEND_DATA carry n + 1
Virtual device connections (VDC, on the same port): a VDC_CONNECT request (type 2, 180 bytes)
naming one of our device ids is answered with 180 bytes (the request's number, result 0, device
id, connection id at 48, the user name at 52 and the password at 116, 64 bytes each), unicast to
the requester (--vdc-broadcast: to 255.255.255.255 at the requester's port, only inside the
private namespace). Each connection is bridged to --vdc-target HOST:PORT (a TCP connection made
at connect time) or, without one, echoes: VDC_SEND_DATA (type 4, n at 52, data from 56) goes to
the target, the target's bytes come back as VDC_DEV_SEND_DATA (type 6) datagrams of at most 1404
data bytes. VDC_DISCONNECT (type 3) ends it. Events:
    VDC_CONNECT <dev id> <conn id> <from>    a connection made (or REFUSED / IGNORED)
    VDC_DATA <conn id> <n>                   client data bytes that arrived
    VDC_DISCONNECT <conn id>                 the client's disconnect
With --dev-tcp, each pool address also listens on TCP --dev-port (the iDevPort of the answers),
bridged the same way. --adapter-addr A reports A as every device's first adapter address (a device
off the client's subnet: the library's probe of it gets no answer). --off-subnet A places device 1
at A itself (an address of the LAN outside the client's subnet, which the client has no route to):
its sockets are bound there (with --dev-tcp its device port too) and, inside the namespace, it
answers searches by broadcast.
HZXM address changes (--hzxm, only inside the private namespace): every device answers an HZXM
1530 query broadcast to UDP port 34569 (head: 0xFF, version 1, message u16 at 14, data length u32
at 16) with a 1531 holding {"NetWork.NetCommon": {DeviceID, GateWay, HostIP, HostName, HttpPort,
MAC ("02:4b:..."), MaxBps, MonMode, SSLPort, Submask, TCPMaxConn, TCPPort, TransferPlan, UDPPort,
UseHSDownLoad}, "Ret": 100, ...}, sent from its own address and port 34569 to the requester; a 1532
naming a device's MAC is answered with a 1533 {"Ret": 100}. A raw socket sees the port (the library
binds 34569 itself) and writes the answers' IP and UDP heads. Events:
    HZ_QUERY <from> <port>                   a 1530 query
    HZ_MODIFY <dev id or -> <JSON>           a 1532 change as python's json read it (sorted keys)
    HZ_MODIFY_BAD <hex>                      a 1532 whose text python's json refuses
Control: {"cmd": "hzxm", "fault": F, "host_name": T, "device": N}: F none, silent (no answers),
refuse (1533 Ret 102), other_first (another pool address answers 1533 Ret 100 first, then the
device refuses), bad_json (device 1 first sends a 1531 that is not JSON); T the HostName of device
N (default 1).
Transaction requests of types 12, 13 and 14 (the common address, DHCP and password changes: vendor
id, device id at 4, MAC at 36) are taken by the device with that id and MAC and recorded as TRANS.
Options: --form 1|2|3, --adapters K (1 to 8: what each answer lists; the first carries the
device address), --reach R (forms 2 and 3), --proto-version V, --conn-state S, --conn-result R,
--custom-flag T, --vendor V, --id-prefix P, --trans-result N, --window W (at most W answers not
yet followed by the library's ECHO; 0 no limit), --sdk-devices M, --quiet (no per-datagram
events), --log-interval S (seconds between log lines of a traced device).

Standard library only.
"""
import argparse
import ipaddress
import json
import os
import selectors
import socket
import struct
import sys
import time
from collections import deque

from sim.loop import Loop

MARK = 0x1FAC07FF
SDK_MARK = 0xAB8C02FF
PORT = 28450
SDK_PORT = 28460
HEAD = struct.Struct("<IHBBIi")  # mark, length, type, answer flag, request number, result

T_ECHO = 1
T_SEARCH = 10
T_RSP = {1: 11, 2: 18, 3: 19}
T_TRACE = 23
T_LOG = 24
TRANS_TYPES = (7, 8, 9, 12, 13, 14, 15, 16, 17, 20, 21)
# Types whose body opens with vendor id, device id (32) and MAC (6 at 36), and their lengths.
VENDOR_TRANS_LEN = {12: 60, 13: 80, 14: 172, 15: 74}


HZ_PORT = 34569
HZ_QUERY, HZ_ANSWER, HZ_MODIFY, HZ_MODIFY_RSP = 1530, 1531, 1532, 1533
HZ_FAULTS = ("none", "silent", "refuse", "other_first", "bad_json")


def hz_addr_text(addr):
    """An HZXM device address text: "0x%08X" of the address's bytes read little-endian."""
    return "0x%08X" % struct.unpack("<I", socket.inet_aton(addr))[0]


def hz_packet(msg, text):
    raw = text.encode() if isinstance(text, str) else text
    return struct.pack("<BBHIIBBHI", 0xFF, 1, 0, 0, 0, 0, 0, msg, len(raw)) + raw


def u32_addr(text):
    """An IPv4 text as the 32-bit number whose most significant byte is the first octet."""
    return int(ipaddress.IPv4Address(text))


def fixed(text, width):
    raw = text.encode() if isinstance(text, str) else bytes(text)
    return raw[:width].ljust(width, b"\0")


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def mac_text(mac):
    return "-".join("%02X" % b for b in mac)


class Device:
    def __init__(self, index, addr, prefix):
        n = index + 1
        self.index = index
        self.addr = addr
        self.mac = bytes([0x02, 0x4B, 0x00, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])
        self.dev_id = "%s%05d" % (prefix, n)
        self.name = "cam-%d" % n
        self.traced = None  # (address, port, module id) while traced
        self.log_seq = 0
        self.empower_mode = 1
        self.empower_code = "code-%d" % n
        self.hz_host_name = "cam-%d" % n


def head(length, mtype, flag=0, requ=0, result=0):
    return HEAD.pack(MARK, length, mtype, flag, requ & 0xFFFFFFFF, result)


def adapter(name, mac, addr, mask, gw):
    """One adapter of an answer: 92 bytes. Name (32), MAC (6 at 32), gateway at 44, address at
    52, netmask at 56, each u32 little-endian with the first octet as most significant byte."""
    b = bytearray(92)
    b[0:32] = fixed(name, 32)
    b[32:38] = mac
    struct.pack_into("<I", b, 44, u32_addr(gw))
    struct.pack_into("<I", b, 52, u32_addr(addr))
    struct.pack_into("<I", b, 56, u32_addr(mask))
    return bytes(b)


def search_answer(dev, o):
    """The answer of one device in form o.form (1, 2 or 3), from the offset table of the search
    answers."""
    form = o.form
    fixed_len = {1: 284, 2: 420, 3: 492}[form]
    b = bytearray(fixed_len)
    struct.pack_into("<I", b, 16, 0x5A5A0000 | dev.index)     # value kept with the entry
    b[20:26] = dev.mac
    struct.pack_into("<I", b, 28, o.vendor)
    b[32:64] = fixed("M-%d" % form, 32)                       # device model
    b[64:96] = fixed("QX-%d" % form, 32)                      # product device model
    n = max(0, min(8, o.adapters))
    adapters = []
    for k in range(n):
        addr = dev.addr if k == 0 else "10.78.%d.%d" % (k, dev.index % 250 + 1)
        amac = bytes(dev.mac[:5]) + bytes([(dev.mac[5] + k) & 0xFF])
        adapters.append(adapter("eth%d" % k, amac, addr, "255.255.0.0", "10.77.0.1"))
    if form == 1:
        b[96:128] = fixed(dev.name, 32)
        b[128:160] = fixed(dev.dev_id, 32)
        b[160:192] = fixed("admin", 32)
        struct.pack_into("<i", b, 192, 1)                     # password set
        b[196:260] = fixed("cloud.example", 64)
        struct.pack_into("<H", b, 260, 7000)                  # cloud server port
        struct.pack_into("<H", b, 262, 4)                     # channels
        struct.pack_into("<ii", b, 264, 2, 1)                 # id type, address may be set
        struct.pack_into("<i", b, 272, 1)                     # DHCP
        struct.pack_into("<i", b, 280, n)
    else:
        b[96:112] = bytes(range(16))
        b[112:144] = fixed(dev.name, 32)
        b[144:176] = fixed(dev.dev_id, 32)
        b[176:208] = fixed("admin", 32)
        struct.pack_into("<i", b, 208, 1)
        b[212:276] = fixed("cloud.example", 64)
        struct.pack_into("<H", b, 276, 7000)
        b[278:294] = fixed(dev.addr, 16)
        struct.pack_into("<H", b, 294, o.dev_port)            # device port
        struct.pack_into("<H", b, 296, 4)
        struct.pack_into("<i", b, 300, dev.empower_mode)
        b[304:368] = fixed(dev.empower_code, 64)
        struct.pack_into("<ii", b, 368, 2, 1)
        struct.pack_into("<i", b, 376, 1)
        struct.pack_into("<i", b, 384, n)
        b[388] = o.reach & 0xFF
        struct.pack_into("<H", b, 390, 6000)                  # NTS UDP port
        if form == 3:
            b[392:424] = fixed("srv-flag", 32)
            b[424] = o.conn_state & 0xFF
            b[425] = o.conn_result & 0xFF
            b[428:460] = fixed(o.custom_flag, 32)
            struct.pack_into("<i", b, 488, o.proto_version)
    body = bytes(b[16:]) + b"".join(adapters)
    return head(16 + len(body), T_RSP[form]) + body


def sdk_answer(devno, addr):
    """An SDK search answer: head (mark, length, type 3, reserved), device number, a 12-byte text,
    two 32-byte texts, two 16-byte blocks and two int32 values: 128 bytes."""
    body = struct.pack("<i", devno) + fixed("S%d" % devno, 12) + fixed("sdk-name-%d" % devno, 32) + \
        fixed(addr, 32) + bytes([devno & 0xFF] * 16) + bytes(range(16)) + struct.pack("<ii", 11, 22)
    return struct.pack("<IHBB", SDK_MARK, 8 + len(body), 3, 0) + body


T_VDC_CONNECT = 2
T_VDC_DISCONNECT = 3
T_VDC_SEND_DATA = 4
T_VDC_DEV_DISCONNECT = 5
T_VDC_DEV_SEND_DATA = 6
VDC_PIECE = 1404


class VdcConn:
    """One virtual connection (or one TCP connection on a device port): where its device data
    goes and the TCP target it is bridged to (None: echo)."""

    def __init__(self, cid, dev, peer, tcp):
        self.cid = cid
        self.dev = dev
        self.peer = peer      # (address, port) of the client; None for a device-port connection
        self.tcp = tcp        # bridged TCP socket, or None
        self.client = None   # device-port connection: the accepted socket


class LanDevices(Loop):
    def __init__(self, opts):
        super().__init__(0, use_stdin=not opts.no_stdin)
        self.o = opts
        base = int(ipaddress.IPv4Address(opts.pool_base))
        self.pool = [str(ipaddress.IPv4Address(base + i)) for i in range(max(1, opts.pool))]
        self.devices = []
        self.set_devices(opts.devices)
        self.socks = {}      # selector key text -> (socket, bound address or "", port)
        self.by_addr = {}    # pool address -> its 28450 socket
        self.sdk_by_addr = {}
        for addr in self.pool:
            self.by_addr[addr] = self.bind(addr, PORT)
        if opts.off_subnet:
            self.by_addr[opts.off_subnet] = self.bind(opts.off_subnet, PORT)
            if os.environ.get("KORVEN_LAN_NETNS"):
                self.by_addr[opts.off_subnet].setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.wild = self.bind("", PORT)
        if opts.sdk_devices:
            for addr in self.pool:
                self.sdk_by_addr[addr] = self.bind(addr, SDK_PORT)
            self.sdk_wild = self.bind("", SDK_PORT)
        self.fault = ("none", 0)
        self.silent = False
        self.last_search = (b"", 0.0, False)
        self.searcher = None
        self.pending = deque()   # (socket, datagram, destination) waiting for the window
        self.outstanding = 0
        self.sent = 0
        self.sdk_traced = {}  # device number -> (address, port, module id)
        self.sdk_seq = 0
        self.at(opts.log_interval, self.log_tick)
        self.vdc = {}          # connection id -> VdcConn
        self.vdc_keys = {}     # selector key -> (kind, VdcConn or listener)
        self.vdc_next = 1000
        self.vdc_fault = ("none", 0)
        self.vdc_bad_n = False
        self.hz_raw = None
        self.hz_fault = "none"
        self.hz_last = (b"", 0.0)
        if opts.hzxm and os.environ.get("KORVEN_LAN_NETNS"):
            self.open_hzxm()
        if opts.dev_tcp:
            for addr in self.pool + ([opts.off_subnet] if opts.off_subnet else []):
                ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                ls.bind((addr, opts.dev_port))
                ls.listen(16)
                ls.setblocking(False)
                key = "devtcp %s" % addr
                self.vdc_keys[key] = ("listen", ls)
                self.sel.register(ls, selectors.EVENT_READ, key)

    def set_devices(self, n):
        while len(self.devices) > n:
            self.devices.pop()
        while len(self.devices) < n:
            i = len(self.devices)
            addr = self.o.off_subnet if i == 0 and self.o.off_subnet else self.pool[i % len(self.pool)]
            self.devices.append(Device(i, addr, self.o.id_prefix))

    def bind(self, addr, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        s.bind((addr, port))
        s.setblocking(False)
        key = "udp %s %d" % (addr or "*", port)
        self.socks[key] = (s, addr, port)
        self.sel.register(s, selectors.EVENT_READ, key)
        return s

    def close_extra(self):
        if self.hz_raw:
            self.hz_raw.close()
        for s, _, _ in self.socks.values():
            s.close()
        for kind, obj in self.vdc_keys.values():
            if kind == "listen":
                obj.close()
        for c in self.vdc.values():
            for sk in (c.tcp, c.client):
                if sk:
                    sk.close()

    def emit(self, line):
        print(line, flush=True)

    def event(self, line):
        if not self.o.quiet:
            self.emit(line)

    # --- receiving --------------------------------------------------------------------------

    def on_key(self, key, events):
        if key.data == "hzraw":
            self.on_hz_raw()
            return
        if key.data in self.vdc_keys:
            self.on_vdc_key(key.data)
            return
        s, addr, port = self.socks[key.data]
        for _ in range(256):
            try:
                data, frm = s.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            if port == SDK_PORT:
                self.on_sdk(data, frm)
            elif addr:
                self.on_unicast(addr, s, data, frm)
            else:
                self.on_broadcast(data, frm)

    def parse(self, data):
        if len(data) < 16:
            return None
        mark, length, mtype, flag, requ, result = HEAD.unpack_from(data)
        if mark != MARK or length != len(data):
            return None
        return mtype, flag, requ, result

    def on_unicast(self, addr, s, data, frm):
        h = self.parse(data)
        if not h or h[0] != T_ECHO:
            return
        mtype, flag, requ, _ = h
        if flag == 0:
            self.event("ECHO %s %s" % (addr, frm[0]))
            self.send(s, head(16, T_ECHO, 1, requ), frm)
            if self.outstanding > 0:
                self.outstanding -= 1
            self.pump()
        else:
            self.event("ECHO_BACK %s" % frm[0])

    def on_broadcast(self, data, frm):
        h = self.parse(data)
        if not h:
            return
        mtype, flag, requ, _ = h
        if flag != 0:
            return
        if mtype == T_SEARCH and len(data) >= 28:
            # The library sends each request twice in a row: the second of a pair is not
            # answered (so one request gives one answer per device).
            now = time.monotonic()
            last, at, skipped = self.last_search
            if data == last and now - at < 0.1 and not skipped:
                self.last_search = (data, now, True)
                return
            self.last_search = (data, now, False)
            search_id, _, port, _ = struct.unpack_from("<IIHH", data, 16)
            self.searcher = (frm[0], port)
            self.event("SEARCH %s %d %d" % (frm[0], port, search_id))
            if not self.silent:
                self.answer_search((frm[0], port))
        elif mtype == T_TRACE and len(data) >= 32:
            mac = data[16:22]
            on, port, _ = struct.unpack_from("<HHH", data, 22)
            module_id, = struct.unpack_from("<I", data, 28)
            for d in self.devices:
                if d.mac == mac:
                    d.traced = (frm[0], port, module_id) if on else None
                    self.event("TRACE %s %d %d %d" % (mac_text(mac), on, port, module_id))
        elif mtype in TRANS_TYPES:
            self.on_trans(mtype, requ, data[16:], frm)
        elif mtype in (T_VDC_CONNECT, T_VDC_DISCONNECT, T_VDC_SEND_DATA):
            self.on_vdc(mtype, requ, data, frm)

    # --- virtual device connections -----------------------------------------------------------

    def vdc_dest(self, peer):
        if self.o.vdc_broadcast and os.environ.get("KORVEN_LAN_NETNS"):
            return ("255.255.255.255", peer[1])
        return peer

    def vdc_out(self, dev, data, peer):
        s = self.by_addr[dev.addr]
        if self.o.vdc_broadcast and os.environ.get("KORVEN_LAN_NETNS"):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.send(s, data, self.vdc_dest(peer))

    def on_vdc(self, mtype, requ, data, frm):
        if len(data) < 52:
            return
        dev_id = cstr(data[16:48])
        dev = self.find(dev_id=dev_id)
        if dev is None:
            return
        cid, = struct.unpack_from("<I", data, 48)
        if mtype == T_VDC_CONNECT:
            if len(data) != 180:
                return
            kind, value = self.vdc_fault
            if kind == "silent":
                self.event("VDC_CONNECT %s 0 %s IGNORED" % (dev_id, frm[0]))
                return
            result = value if kind == "result" else 0
            conn_id = 0
            if result == 0:
                conn_id = self.vdc_next
                self.vdc_next += 1
                tcp = self.bridge()
                c = VdcConn(conn_id, dev, frm, tcp)
                self.vdc[conn_id] = c
                if tcp:
                    key = "vdctcp %d" % conn_id
                    self.vdc_keys[key] = ("tcp", c)
                    self.sel.register(tcp, selectors.EVENT_READ, key)
            answer_id = dev.dev_id if kind != "other_dev" else "OTHER-DEVICE"
            ans = bytearray(head(180, T_VDC_CONNECT, 1, requ + (1 if kind == "requ" else 0), result))
            ans += fixed(answer_id, 32) + struct.pack("<I", conn_id) + fixed(self.o.vdc_user, 64) + \
                fixed(self.o.vdc_password, 64)
            if kind == "short":
                ans = ans[:value]
                if len(ans) >= 6:
                    struct.pack_into("<H", ans, 4, len(ans))
            self.event("VDC_CONNECT %s %d %s%s" % (dev_id, conn_id, frm[0], "" if result == 0 else " REFUSED"))
            self.vdc_out(dev, bytes(ans), frm)
        elif mtype == T_VDC_DISCONNECT:
            c = self.vdc.get(cid)
            if c and c.dev is dev:
                self.event("VDC_DISCONNECT %d" % cid)
                self.vdc_close(c)
        elif mtype == T_VDC_SEND_DATA:
            if len(data) < 56:
                return
            n, = struct.unpack_from("<I", data, 52)
            c = self.vdc.get(cid)
            if n + 56 != len(data) or not c or c.dev is not dev:
                return
            self.event("VDC_DATA %d %d" % (cid, n))
            self.vdc_to_target(c, data[56:])

    def bridge(self):
        if not self.o.vdc_target:
            return None
        host, _, port = self.o.vdc_target.rpartition(":")
        try:
            t = socket.create_connection((host, int(port)), timeout=3)
        except (OSError, ValueError):
            return None
        t.setblocking(False)
        return t

    def vdc_to_target(self, c, payload):
        if c.tcp is None:
            self.vdc_from_target(c, payload)   # echo
            return
        try:
            c.tcp.setblocking(True)
            c.tcp.sendall(payload)
            c.tcp.setblocking(False)
        except OSError:
            self.vdc_close(c, notify=True)

    def vdc_from_target(self, c, payload):
        if c.peer is None:
            try:
                c.client.setblocking(True)
                c.client.sendall(payload)
                c.client.setblocking(False)
            except OSError:
                self.vdc_close(c)
            return
        for off in range(0, len(payload), VDC_PIECE):
            piece = payload[off:off + VDC_PIECE]
            n = len(piece) + (1 if self.vdc_bad_n else 0)
            self.vdc_bad_n = False
            d = head(56 + len(piece), T_VDC_DEV_SEND_DATA, 1, 0, 0) + fixed(c.dev.dev_id, 32) + \
                struct.pack("<II", c.cid, n) + piece
            self.vdc_out(c.dev, d, c.peer)

    def vdc_close(self, c, notify=False):
        if notify and c.peer is not None:
            d = head(52, T_VDC_DEV_DISCONNECT, 1, 0, 0) + fixed(c.dev.dev_id, 32) + struct.pack("<I", c.cid)
            self.vdc_out(c.dev, d, c.peer)
        for sk in (c.tcp, c.client):
            if sk:
                try:
                    self.sel.unregister(sk)
                except (KeyError, ValueError):
                    pass
                sk.close()
        self.vdc.pop(c.cid, None)
        for k in [k for k, v in self.vdc_keys.items() if v[1] is c]:
            del self.vdc_keys[k]

    def on_vdc_key(self, key):
        kind, obj = self.vdc_keys[key]
        if kind == "listen":
            try:
                sk, _ = obj.accept()
            except OSError:
                return
            sk.setblocking(False)
            addr = obj.getsockname()[0]
            dev = next((d for d in self.devices if d.addr == addr), None)
            cid = self.vdc_next
            self.vdc_next += 1
            c = VdcConn(cid, dev, None, self.bridge())
            c.client = sk
            self.vdc[cid] = c
            self.event("DEV_TCP %s %d" % (addr, cid))
            k1 = "devclient %d" % cid
            self.vdc_keys[k1] = ("client", c)
            self.sel.register(sk, selectors.EVENT_READ, k1)
            if c.tcp:
                k2 = "vdctcp %d" % cid
                self.vdc_keys[k2] = ("tcp", c)
                self.sel.register(c.tcp, selectors.EVENT_READ, k2)
            return
        c = obj
        sk = c.tcp if kind == "tcp" else c.client
        try:
            data = sk.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.vdc_close(c, notify=(kind == "tcp"))
            return
        if kind == "tcp":
            self.vdc_from_target(c, data)
        elif c.tcp is None:
            self.vdc_from_target(c, data)   # echo on the device port
        else:
            try:
                c.tcp.setblocking(True)
                c.tcp.sendall(data)
                c.tcp.setblocking(False)
            except OSError:
                self.vdc_close(c)

    # --- answers ----------------------------------------------------------------------------

    def send(self, s, data, dest):
        try:
            s.sendto(data, dest)
            self.sent += 1
        except OSError:
            pass

    def answer_search(self, dest):
        kind, n = self.fault
        for d in self.devices:
            data = search_answer(d, self.o)
            if self.o.adapter_addr and len(data) >= 492 + 92 and self.o.form == 3:
                data = data[:492 + 52] + struct.pack("<I", u32_addr(self.o.adapter_addr)) + data[492 + 56:]
            if kind == "short":
                data = bytearray(data[:n])
                if len(data) >= 6:
                    struct.pack_into("<H", data, 4, len(data))
                data = bytes(data)
            elif kind == "mislabel":
                data = bytearray(data)
                struct.pack_into("<H", data, 4, (len(data) + 1) & 0xFFFF)
                data = bytes(data)
            elif kind == "garbage":
                data = struct.pack("<I", MARK) + os.urandom(max(0, n - 4))
            paced = self.o.window > 0 and (self.o.form == 1 or self.o.reach == 0) and kind == "none"
            to = dest
            if d.addr == self.o.off_subnet and os.environ.get("KORVEN_LAN_NETNS"):
                to = ("255.255.255.255", dest[1])  # no route to the searcher: by broadcast
            self.pending.append((self.by_addr[d.addr], data, to, paced))
        self.pump()

    def pump(self):
        while self.pending:
            s, data, dest, paced = self.pending[0]
            if paced and self.outstanding >= self.o.window:
                return
            self.pending.popleft()
            if paced:
                self.outstanding += 1
            self.send(s, data, dest)

    def on_trans(self, mtype, requ, body, frm):
        dev = None
        if mtype in VENDOR_TRANS_LEN and len(body) >= VENDOR_TRANS_LEN[mtype]:
            dev = self.find(dev_id=cstr(body[4:36]), mac=body[36:42])
            key = cstr(body[4:36])
        elif mtype == 16 and len(body) >= 38:
            dev = self.find(mac=body[0:6])
            key = mac_text(body[0:6])
        elif len(body) >= 32:
            key = cstr(body[0:32])
            dev = self.find(dev_id=key)
        if dev is None:
            return
        self.event("TRANS %d %s %s" % (mtype, key, body.hex()))
        if self.silent:
            return
        result = self.o.trans_result
        answer = b""
        if result == 0:
            if mtype == 15:
                dev.name = cstr(body[42:74])
            elif mtype == 16:
                dev.dev_id = cstr(body[6:38])
            elif mtype == 21 and len(body) >= 108:
                dev.empower_mode, = struct.unpack_from("<i", body, 40)
                dev.empower_code = cstr(body[44:108])
        if mtype == 7:
            # Device id (32), a 128-byte text, four small numbers and a 16-byte text.
            answer = fixed(dev.dev_id, 32) + fixed("nts.example:%d" % dev.index, 128) + \
                struct.pack("<iiii", 6000, 1, 2, 3) + fixed(dev.addr, 16)
        elif mtype == 20:
            answer = fixed(dev.dev_id, 32) + dev.mac + b"\0\0" + struct.pack("<i", dev.empower_mode) + \
                fixed(dev.empower_code, 64) + bytes(68)
        data = head(16 + len(answer), mtype, 1, requ, result) + answer
        self.send(self.by_addr[dev.addr], data, frm)

    def find(self, dev_id=None, mac=None):
        for d in self.devices:
            if (dev_id is None or d.dev_id == dev_id) and (mac is None or d.mac == bytes(mac)):
                return d
        return None

    # --- the HZXM broadcast port ---------------------------------------------------------------

    def open_hzxm(self):
        """A raw UDP socket sees every datagram to port 34569 (the library binds that port itself,
        so a socket of ours could not) and sends the answers with hand-made IP and UDP heads from
        the device's address and port 34569. Only inside the private namespace."""
        try:
            r = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
            r.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
            r.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            r.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        except OSError as e:
            self.emit("ERR hzxm raw socket: %s" % e)
            return
        r.setblocking(False)
        self.hz_raw = r
        self.sel.register(r, selectors.EVENT_READ, "hzraw")

    def on_hz_raw(self):
        for _ in range(256):
            try:
                pkt = self.hz_raw.recv(65536)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            if len(pkt) < 28:
                continue
            ihl = (pkt[0] & 15) * 4
            if len(pkt) < ihl + 8:
                continue
            sport, dport, ulen = struct.unpack_from(">HHH", pkt, ihl)
            if dport != HZ_PORT or ulen < 8:
                continue
            self.on_hz(pkt[ihl + 8:ihl + ulen], (socket.inet_ntoa(pkt[12:16]), sport))

    def hz_send(self, src, dest, payload):
        udp = struct.pack(">HHHH", HZ_PORT, dest[1], 8 + len(payload), 0) + payload
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(src), socket.inet_aton(dest[0]))
        try:
            self.hz_raw.sendto(ip + udp, (dest[0], 0))
            self.sent += 1
        except OSError as e:
            self.emit("ERR hzxm send: %s" % e)

    def hz_common(self, d):
        return {"Name": "NetWork.NetCommon", "Ret": 100, "SessionID": "0x00000000", "NetWork.NetCommon": {
            "DeviceID": d.dev_id, "GateWay": hz_addr_text("10.77.0.1"), "HostIP": hz_addr_text(d.addr),
            "HostName": d.hz_host_name, "HttpPort": 80, "MAC": ":".join("%02x" % b for b in d.mac), "MaxBps": 0,
            "MonMode": "TCP", "SSLPort": 8443, "Submask": hz_addr_text("255.255.0.0"), "TCPMaxConn": 10,
            "TCPPort": 34567, "TransferPlan": "Quality", "UDPPort": 34568, "UseHSDownLoad": False}}

    def on_hz(self, data, frm):
        if len(data) < 20 or data[0] != 0xFF:
            return
        msg, n = struct.unpack_from("<HI", data, 14)
        if msg not in (HZ_QUERY, HZ_MODIFY) or frm[0] in [d.addr for d in self.devices]:
            return  # answers, ours among them, are no requests
        now = time.monotonic()
        if self.hz_last[0] == data and now - self.hz_last[1] < 0.1:
            return  # the same request seen twice (a broadcast's copies)
        self.hz_last = (data, now)
        fault = self.hz_fault
        if msg == HZ_QUERY:
            self.event("HZ_QUERY %s %d" % frm)
            if self.silent or fault == "silent":
                return
            for d in self.devices:
                if fault == "bad_json" and d.index == 0:
                    self.hz_send(d.addr, frm, hz_packet(HZ_ANSWER, '{ "NetWork.NetCommon" : { "MAC" : "'))
                self.hz_send(d.addr, frm, hz_packet(HZ_ANSWER, json.dumps(self.hz_common(d))))
            return
        text = data[20:20 + n]
        try:
            doc = json.loads(text.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self.event("HZ_MODIFY_BAD %s" % text.hex())
            return
        mac = str(doc.get("MAC", "")) if isinstance(doc, dict) else ""
        dev = next((d for d in self.devices if mac.replace(":", "-").upper() == mac_text(d.mac)), None)
        if dev is None:
            self.event("HZ_MODIFY - %s" % json.dumps(doc, sort_keys=True))
            return
        self.event("HZ_MODIFY %s %s" % (dev.dev_id, json.dumps(doc, sort_keys=True)))
        if self.silent or fault == "silent":
            return
        if fault == "other_first":
            other = next((a for a in self.pool if a != dev.addr), None)
            if other:
                self.hz_send(other, frm, hz_packet(HZ_MODIFY_RSP, '{ "Name" : "", "Ret" : 100 }'))
        ret = 102 if fault in ("refuse", "other_first") else 100
        self.hz_send(dev.addr, frm, hz_packet(HZ_MODIFY_RSP, '{ "Name" : "", "Ret" : %d, "SessionID" : '
                                                             '"0x00000000" }' % ret))

    # --- logs -------------------------------------------------------------------------------

    def log_line(self, d, text):
        """A log line: head, module id (16), sequence (20), MAC (24, 6 + 2), text from 32."""
        addr, port, module_id = d.traced
        d.log_seq += 1
        body = struct.pack("<II", module_id, d.log_seq) + d.mac + b"\0\0" + text.encode() + b"\0"
        self.send(self.by_addr[d.addr], head(16 + len(body), T_LOG) + body, (addr, port))

    def log_tick(self):
        for d in self.devices:
            if d.traced and not self.silent:
                self.log_line(d, "tick of %s" % d.dev_id)
        for devno, (addr, port, module_id) in list(self.sdk_traced.items()):
            self.sdk_log(devno, addr, port, module_id, "sdk tick %d" % devno)
        self.at(self.o.log_interval, self.log_tick)

    # --- SDK devices ------------------------------------------------------------------------

    def sdk_addr(self, devno):
        return self.pool[(devno - 1) % len(self.pool)]

    def sdk_log(self, devno, addr, port, module_id, text):
        """An SDK log line: head (8), module id (8), sequence (12), device number (16), text."""
        self.sdk_seq += 1
        body = struct.pack("<IIi", module_id, self.sdk_seq, devno) + text.encode() + b"\0"
        data = struct.pack("<IHBB", SDK_MARK, 8 + len(body), 11, 0) + body
        self.send(self.sdk_by_addr[self.sdk_addr(devno)], data, (addr, port))

    def on_sdk(self, data, frm):
        if len(data) < 8:
            return
        mark, length, mtype, _ = struct.unpack_from("<IHBB", data)
        if mark != SDK_MARK or length != len(data):
            return
        if mtype == 2 and len(data) >= 28:
            module_id, value = struct.unpack_from("<II", data, 8)
            self.event("SDK_SEARCH %d %d" % (module_id, value))
            if not self.silent:
                for devno in range(1, self.o.sdk_devices + 1):
                    self.send(self.sdk_by_addr[self.sdk_addr(devno)], sdk_answer(devno, self.sdk_addr(devno)), frm)
        elif mtype == 10 and len(data) >= 28:
            devno, on, port, module_id = struct.unpack_from("<iIII", data, 8)
            self.event("SDK_TRACE %d %d %d %d" % (devno, on, port, module_id))
            if 1 <= devno <= self.o.sdk_devices:
                if on:
                    self.sdk_traced[devno] = (frm[0], port, module_id)
                else:
                    self.sdk_traced.pop(devno, None)
        elif mtype == 12 and len(data) >= 48:
            vals = struct.unpack_from("<IiI6i", data, 8)
            self.event("SDK_DEBUG " + " ".join(str(v) for v in vals))

    # --- control ----------------------------------------------------------------------------

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "config":
            for k, v in c.items():
                if k == "cmd":
                    continue
                if k == "devices":
                    self.set_devices(int(v))
                elif hasattr(self.o, k):
                    setattr(self.o, k, v)
                else:
                    raise KeyError(k)
        elif cmd == "fault":
            self.fault = (c.get("kind", "none"), int(c.get("len", 0)))
        elif cmd == "silent":
            self.silent = bool(c.get("on", True))
        elif cmd == "echo":
            if self.searcher:
                self.send(self.by_addr[c["addr"]], head(16, T_ECHO, 0, 77), self.searcher)
        elif cmd == "log":
            for d in self.devices:
                if d.traced:
                    self.log_line(d, c.get("text", ""))
        elif cmd == "raw":
            if self.searcher:
                self.send(self.by_addr[c.get("from", self.pool[0])], bytes.fromhex(c["hex"]), self.searcher)
        elif cmd == "stats":
            self.emit("SENT %d" % self.sent)
        elif cmd == "vdc_send":
            payload = bytes.fromhex(c.get("hex", ""))
            for conn in list(self.vdc.values()):
                if conn.peer is not None:
                    self.vdc_from_target(conn, payload)
        elif cmd == "vdc_disconnect":
            for conn in list(self.vdc.values()):
                if conn.peer is not None:
                    self.vdc_close(conn, notify=True)
        elif cmd == "hzxm":
            kind = c.get("fault", self.hz_fault)
            if kind not in HZ_FAULTS:
                raise KeyError(kind)
            self.hz_fault = kind
            if "host_name" in c:
                self.devices[int(c.get("device", 1)) - 1].hz_host_name = str(c["host_name"])
        elif cmd == "vdc_fault":
            if c.get("kind") == "bad_n":
                self.vdc_bad_n = True
            else:
                self.vdc_fault = (c.get("kind", "none"), int(c.get("value", 0)))
        else:
            raise KeyError(cmd)
        self.emit("ACK %s" % cmd)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0, help="ignored: the protocol's ports are fixed")
    ap.add_argument("--devices", type=int, default=4)
    ap.add_argument("--pool-base", default="10.77.1.1")
    ap.add_argument("--pool", type=int, default=4)
    ap.add_argument("--form", type=int, choices=(1, 2, 3), default=3)
    ap.add_argument("--adapters", type=int, default=1)
    ap.add_argument("--reach", type=int, default=0)
    ap.add_argument("--proto-version", type=int, default=258)
    ap.add_argument("--conn-state", type=int, default=2)
    ap.add_argument("--conn-result", type=int, default=1)
    ap.add_argument("--custom-flag", default="custom")
    ap.add_argument("--vendor", type=int, default=1009)
    ap.add_argument("--id-prefix", default="LAN")
    ap.add_argument("--trans-result", type=int, default=0)
    ap.add_argument("--window", type=int, default=0)
    ap.add_argument("--sdk-devices", type=int, default=0)
    ap.add_argument("--log-interval", type=float, default=0.2)
    ap.add_argument("--vdc-target", default="")
    ap.add_argument("--vdc-broadcast", action="store_true")
    ap.add_argument("--vdc-user", default="admin")
    ap.add_argument("--vdc-password", default="")
    ap.add_argument("--dev-tcp", action="store_true")
    ap.add_argument("--dev-port", type=int, default=5800)
    ap.add_argument("--adapter-addr", default="")
    ap.add_argument("--off-subnet", default="")
    ap.add_argument("--hzxm", action="store_true")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    opts = ap.parse_args()
    sim = LanDevices(opts)
    sim.emit("PORT %d" % PORT)
    try:
        sim.run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
