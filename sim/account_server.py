"""Account server simulator.

A TCP server on 127.0.0.1 (or --host) that speaks the account service over service packets,
written from the wire formats alone: the framing of sim/service_server.py, RC4, Base64 and the
password key of sim/packet_keys.py, and a tagged codec of its own (below).

Users and their trees come from a JSON file (--users):
    {"users": {"<id>": {"password": "<pw>", "all_pop": 1, "rights": [1, 2],
                        "nodes": [{"id": 1, "parent": 0, "type": 0, "name": "root"},
                                  {"id": 2, "parent": 1, "type": 1, "name": "cam", "dev_id": "D1",
                                   "vendor": 1009, "conn_mode": 0, "conn_param": "...",
                                   "dev_type": 0, "id_type": 0, "ptz": 1, "talk": 0, "rights": [105]}]}},
     "redirect": {"<id>": "<address>"},      0x3011d sends these users to another server
     "gen_nodes": n}                           a generated tree of n nodes for every user

Requests handled:
    0x3011d  user at authentication server (84 bytes): flag 1 here, or 0 and the address
    0x30160  sign-in (tagged): checks the user, decrypts the token-and-password text, checks the
             Base64 token; answers the tagged head and the user's device list entries
    0x30154  device list download (8 bytes): tagged node count and entries
    0x30104  logout; 0x30151 charset, 0x30152 alarm notice, 0x3022f push activation (no answer)
    0x30201  node creation (80), 0x30204 device creation (1072), 0x30205 device removal (36),
    0x30232  node deletion (8)
    0x30101  registration (640): decrypts the user and password fields, emits REGISTER
    0x30109  SMS code (260): decrypts the phone field, answers code id 4242 at offset 256
    0x30209  device state (40): the state of "states" (default 1) at offset 36
    0x3020e  device list under a parent (12): count at 8, then {node id, device id (32)} entries
    0x3010e  client configuration (4): count at 4, then the 152-byte entries of "config"
             ([{"key", "name", "type", "int", "float", "text"}]; none by default)
    0x30210  vendors' connect parameters (4): count at 4, then 296-byte entries of "vendors"
             ([{"id", "name", "conn_mode", "template"}]; QXSP and HZXM by default)
    0x30502, 0x30503  user validity (44), user information (216): emit VALIDITY, USERINFO
    0x38211  node data (116): the node's "data" text (none for another node), length at 12 and
             the bytes from 16
    0x30231, 0x30234  device or camera with its node (380, 412): node id at 24, device id at 28
    0x30214..0x30217, 0x30218..0x3022f, 0x30510..0x30513  sharing, arming, alarm records, push
             settings and thumbnails: sim/account_arm.py (its state, commands and events)
    anything else is answered with its own body
Heartbeats (function id 1) are echoed.

Run: python3 -m sim.account_server --port 0 [--host 127.0.0.1] [--users file.json] [--requests file]
It prints "PORT <n>" first. With --requests, every request (heartbeats aside) is appended to that
file as one line "<func hex> <body hex>", the body as received after decryption.
Commands, one JSON object per line on standard input, each acknowledged with "ACK <cmd>":
    {"cmd": "reply", "func": F, "result": R, "action": "answer"|"never"|"close", "times": n,
     "body": "<hex>", "then": {...}}                 script the next n (default all) requests F;
                                                      "then" (a script of the same keys) follows
                                                      once those n are used
    {"cmd": "push", "func": F, "body": "<hex>"}       a push to every connection
    {"cmd": "push_node", "func": 0x30404|0x3040c, "node": {...}}   a node update push
    {"cmd": "silent", "on": b}                        stop answering anything (heartbeats too)
    {"cmd": "close"}                                  close every connection
    {"cmd": "refuse", "on": b}                        close new connections at once
    {"cmd": "reset"}                                  forget scripts
Events: CONN <id> | DISC <id> | REQ <func hex> <bodylen> | LOGIN <user> <result> | ERR <text>
        | REGISTER <user> <password length> <email> | SMS <phone> | VALIDITY <user> <valid> <days>
        | USERINFO <user> <nick name> <email>
The users file may also carry "states": {"<device id>": 0|1} for request 0x30209.
"""
import argparse
import base64
import json
import struct
import sys

from sim import account_arm, packet_keys
from sim.loop import Loop
from sim.service_server import FramingError, HEARTBEAT, Packet, parse_packets

QUERY_AUTH = 0x3011D
LOGIN = 0x30160
GET_LIST = 0x30154
LOGOUT = 0x30104
NO_ANSWER = (0x30151, 0x30152, 0x3022F)
ADD_NODE = 0x30201
ADD_DEV = 0x30204
DEL_DEV = 0x30205
DEL_NODE = 0x30232
REGISTER = 0x30101
SMS_CODE = 0x30109
DEV_STATE = 0x30209
DEV_LIST = 0x3020E
ADD_DEV_NODE = 0x30231
ADD_CAMERA_NODE = 0x30234
CLIENT_CONFIG = 0x3010E
VENDOR_CONN_PARAM = 0x30210
USER_VALIDITY = 0x30502
USER_INFO = 0x30503
NODE_DATA = 0x38211

# The vendors' connect-parameter table of request 0x30210 unless the users file gives "vendors".
DEFAULT_VENDORS = [
    {"id": 1009, "name": "QXSP", "conn_mode": 0,
     "template": "VendorId=1009,DevIp=,DevPort=5800,DevUserName=admin,DevUserPwd=,DevChNo=0,DevStreamNo=0"},
    {"id": 2060, "name": "HZXM", "conn_mode": 0,
     "template": "VendorId=2060,DevIp=,DevPort=34567,DevUserName=admin,DevUserPwd=,DevChNo=0,DevStreamNo=0"},
]


def pwd_decrypt(field):
    """The text of a 256-byte encrypted field: Base64 up to the first NUL, then RC4."""
    text = field.split(b"\x00", 1)[0]
    return packet_keys.rc4(packet_keys.ACCOUNT_PWD_KEY, base64.b64decode(text, validate=True)).decode("utf-8")


# --- Tagged codec ------------------------------------------------------------------------------
# Items: a tag byte (type in the high nibble, 0xF in the low one) and the value, little-endian.

class Tagged:
    """Writer."""

    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b += struct.pack("<BB", 0x2F, v & 0xFF)
        return self

    def boolean(self, v):
        self.b += struct.pack("<BB", 0x3F, 1 if v else 0)
        return self

    def ushort(self, v):
        self.b += struct.pack("<BH", 0x5F, v & 0xFFFF)
        return self

    def int(self, v):
        self.b += struct.pack("<Bi", 0x6F, v)
        return self

    def uint(self, v):
        self.b += struct.pack("<BI", 0x7F, v & 0xFFFFFFFF)
        return self

    def string(self, s):
        raw = (s.encode("utf-8") if isinstance(s, str) else bytes(s)) + b"\x00"
        self.b += struct.pack("<BH", 0x9F, len(raw)) + raw
        return self

    def byte_array(self, values):
        self.b += struct.pack("<BB3xi", 0xBF, 2, len(values)) + bytes(v & 0xFF for v in values)
        return self


class TaggedReader:
    def __init__(self, data):
        self.d = bytes(data)
        self.p = 0

    def _take(self, fmt):
        n = struct.calcsize(fmt)
        if self.p + n > len(self.d):
            raise ValueError("short item")
        v = struct.unpack_from(fmt, self.d, self.p)
        self.p += n
        return v

    def _tag(self, want):
        (t,) = self._take("<B")
        if t != want:
            raise ValueError("tag %02x, wanted %02x" % (t, want))

    def int(self):
        self._tag(0x6F)
        return self._take("<i")[0]

    def uint(self):
        self._tag(0x7F)
        return self._take("<I")[0]

    def string(self):
        (t,) = self._take("<B")
        if t == 0x9F:
            (n,) = self._take("<H")
        elif t == 0xAF:
            (n,) = self._take("<I")
        else:
            raise ValueError("tag %02x, wanted a string" % t)
        if n < 1 or self.p + n > len(self.d):
            raise ValueError("string length %d" % n)
        raw = self.d[self.p:self.p + n]
        self.p += n
        return raw.split(b"\x00", 1)[0].decode("utf-8", "replace")


def entry(node):
    """One device list entry of a node description."""
    t = Tagged()
    t.uint(node.get("id", 0)).uint(node.get("parent", 0)).byte(node.get("type", 0)).ushort(node.get("vendor", 0))
    t.string(node.get("name", "")).string(node.get("dev_id", ""))
    t.int(node.get("conn_mode", 0)).int(node.get("dev_type", 0)).int(node.get("id_type", 0))
    t.string(node.get("conn_param", ""))
    for k in ("ptz", "talk", "longlat", "arming", "recording"):
        t.byte(node.get(k, 0))
    t.int(node.get("longitude", 0)).int(node.get("latitude", 0)).int(node.get("prompt", 0))
    t.byte_array(node.get("rights", []))
    return bytes(t.b)


def login_answer(login_no, user, nodes):
    t = Tagged()
    t.uint(login_no).uint(user.get("srv_time", 1700000000)).string("").string(user.get("new_ver", "2.0"))
    t.boolean(user.get("all_pop", 1)).byte_array(user.get("rights", []))
    t.string("").int(len(nodes)).string(user.get("srv_ver", "1.0"))
    return bytes(t.b) + b"".join(entry(n) for n in nodes)


def list_answer(nodes):
    return bytes(Tagged().int(len(nodes)).b) + b"".join(entry(n) for n in nodes)


def cstr(data):
    return data.split(b"\x00", 1)[0].decode("utf-8", "replace")


class Conn:
    def __init__(self, sock, cid):
        self.sock, self.id = sock, cid
        self.inbuf = bytearray()
        self.out = bytearray()
        self.open = True
        self.user = None


class Server(Loop):
    def __init__(self, port=0, host="127.0.0.1", users=None, out=sys.stdout, use_stdin=True, requests=None):
        self.out = out
        self.requests = requests
        Loop.__init__(self, port, use_stdin, host)
        cfg = users or {}
        self.users = cfg.get("users", {})
        self.redirect = cfg.get("redirect", {})
        self.states = cfg.get("states", {})
        self.config = cfg.get("config", [])
        self.vendors = cfg.get("vendors", DEFAULT_VENDORS)
        gen = int(cfg.get("gen_nodes", 0))
        if gen:
            for u in self.users.values():
                u["nodes"] = [{"id": 1, "parent": 0, "type": 0, "name": "root"}] + [
                    {"id": i, "parent": 1, "type": 1, "name": "camera %d" % i, "dev_id": "D%07d" % i,
                     "vendor": 1009, "conn_mode": 2, "conn_param": "VendorId=1009,DevId=D%07d,DevChNo=0" % i}
                    for i in range(2, gen + 1)]
                # Large trees are encoded once, before anyone signs in.
                u["_answer"] = login_answer(7777, u, u["nodes"])
        self.arm = account_arm.Arm(cfg, self.emit)
        self.scripts = {}
        self.silent = False
        self.refuse = False
        self.next_login = 1000
        self.next_node = 50000
        self.next_dev = 1

    def emit(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def send(self, conn, pkt):
        self.send_now(conn, pkt.encode())

    # --- requests --------------------------------------------------------------------------

    def check_login(self, body):
        """(result, user id) of a sign-in body."""
        r = TaggedReader(body)
        uid = r.string()
        enc = r.string()
        token = r.string()
        r.string()  # client id
        r.int()  # client type
        for _ in range(4):  # owner, language, custom flag, version
            r.string()
        r.uint()  # system time
        r.string()  # client token
        user = self.users.get(uid)
        if user is None:
            return 3, uid
        plain = packet_keys.rc4(packet_keys.ACCOUNT_PWD_KEY, base64.b64decode(enc.encode("ascii"), validate=True))
        tok, sep, pwd = plain.decode("utf-8", "replace").partition("\r\n")
        if not sep or tok != token:
            return 13, uid
        decoded = base64.b64decode(token.encode("ascii"), validate=True).decode("utf-8", "replace")
        digits = len(decoded) - len(decoded.lstrip("0123456789"))
        if digits == 0 or not (uid + pwd).startswith(decoded[digits:]):
            return 13, uid
        if pwd != user.get("password", ""):
            return 4, uid
        return 0, uid

    def handle(self, conn, pkt):
        f = pkt.func
        body = pkt.body
        arm = self.arm.handle(conn, f, body)
        if arm is not None:
            return arm
        if f == QUERY_AUTH:
            ans = bytearray(body[:84].ljust(84, b"\x00"))
            target = self.redirect.get(cstr(ans[:32]))
            if target:
                struct.pack_into("<i", ans, 32, 0)
                ans[36:60] = target.encode()[:23].ljust(24, b"\x00")
            else:
                struct.pack_into("<i", ans, 32, 1)
            return 0, bytes(ans)
        if f == LOGIN:
            try:
                result, uid = self.check_login(body)
            except (ValueError, UnicodeError) as e:
                self.emit("ERR login body: %s" % e)
                return 13, b""
            self.emit("LOGIN %s %d" % (uid, result))
            if result:
                return result, b""
            conn.user = uid
            self.next_login += 1
            if "_answer" in self.users[uid]:
                return 0, self.users[uid]["_answer"]
            return 0, login_answer(self.next_login, self.users[uid], self.users[uid].get("nodes", []))
        if f == GET_LIST:
            if conn.user is None:
                return 6, b""
            return 0, list_answer(self.users[conn.user].get("nodes", []))
        if f == ADD_NODE and len(body) == 80:
            ans = bytearray(body)
            self.next_node += 1
            struct.pack_into("<I", ans, 12, self.next_node)
            if conn.user is not None:
                parent, ntype = struct.unpack_from("<Ii", ans, 4)
                self.users[conn.user].setdefault("nodes", []).append(
                    {"id": self.next_node, "parent": parent, "type": ntype, "name": cstr(ans[48:80]),
                     "dev_id": cstr(ans[16:48])})
            return 0, bytes(ans)
        if f in (ADD_DEV_NODE, ADD_CAMERA_NODE) and len(body) == (380 if f == ADD_DEV_NODE else 412):
            ans = bytearray(body)
            self.next_node += 1
            dev = "SIMDEV%04d" % self.next_dev
            self.next_dev += 1
            struct.pack_into("<I", ans, 24, self.next_node)
            ans[28:60] = dev.encode().ljust(32, b"\x00")
            return 0, bytes(ans)
        if f == ADD_DEV and len(body) == 1072:
            ans = bytearray(body)
            dev = "SIMDEV%04d" % self.next_dev
            self.next_dev += 1
            ans[1040:1072] = dev.encode().ljust(32, b"\x00")
            return 0, bytes(ans)
        if f == REGISTER and len(body) == 640:
            try:
                user, pwd = pwd_decrypt(body[0:256]), pwd_decrypt(body[256:512])
            except (ValueError, UnicodeError) as e:
                self.emit("ERR register body: %s" % e)
                return 13, b""
            self.emit("REGISTER %s %d %s" % (user, len(pwd), cstr(body[512:640])))
            return 0, body
        if f == SMS_CODE and len(body) == 260:
            try:
                self.emit("SMS %s" % pwd_decrypt(body[0:256]))
            except (ValueError, UnicodeError) as e:
                self.emit("ERR sms body: %s" % e)
                return 13, b""
            return 0, body[:256] + struct.pack("<i", 4242)
        if f == DEV_STATE and len(body) == 40:
            return 0, body[:36] + struct.pack("<i", int(self.states.get(cstr(body[4:36]), 1)))
        if f == DEV_LIST and len(body) == 12 and conn.user is not None:
            (parent,) = struct.unpack_from("<I", body, 4)
            kids = [n for n in self.users[conn.user].get("nodes", []) if n.get("parent", 0) == parent]
            out = bytearray(body[:8]) + struct.pack("<i", len(kids))
            for n in kids:
                out += struct.pack("<I", n.get("id", 0)) + n.get("dev_id", "").encode()[:31].ljust(32, b"\x00")
            return 0, bytes(out)
        if f == CLIENT_CONFIG and len(body) == 4:
            # login number, count, then entries of 152 bytes: key, name (64), value type,
            # integer, 4 bytes of padding, floating value (double), text (64)
            out = bytearray(body) + struct.pack("<i", len(self.config))
            for e in self.config:
                out += struct.pack("<i64sii4xd64s", e.get("key", 0), e.get("name", "").encode()[:63],
                                   e.get("type", 0), e.get("int", 0), float(e.get("float", 0.0)),
                                   e.get("text", "").encode()[:63])
            return 0, bytes(out)
        if f == VENDOR_CONN_PARAM and len(body) == 4:
            # vendor id (0: all), count, then entries of 296 bytes: vendor id, name (32), connect
            # mode, connect-parameter template (256)
            (want,) = struct.unpack_from("<i", body, 0)
            rows = [v for v in self.vendors if want in (0, v.get("id"))]
            out = bytearray(body) + struct.pack("<i", len(rows))
            for v in rows:
                out += struct.pack("<i32si256s", v.get("id", 0), v.get("name", "").encode()[:31], v.get("conn_mode", 0),
                                   v.get("template", "").encode()[:255])
            return 0, bytes(out)
        if f == USER_VALIDITY and len(body) == 44:
            valid, days = struct.unpack_from("<ii", body, 36)
            self.emit("VALIDITY %s %d %d" % (cstr(body[4:36]), valid, days))
            return 0, body
        if f == USER_INFO and len(body) == 216:
            self.emit("USERINFO %s %s %s" % (cstr(body[4:36]), cstr(body[36:68]), cstr(body[68:196])))
            return 0, body
        if f == NODE_DATA and len(body) == 116 and conn.user is not None:
            # login number, node id, data type, then the length and up to 100 bytes of the node's
            # "data" (a text of the users file; empty for a node the user does not have)
            (nid,) = struct.unpack_from("<I", body, 4)
            node = next((n for n in self.users[conn.user].get("nodes", []) if n.get("id") == nid), None)
            data = (node or {}).get("data", "").encode()[:100]
            return 0, body[:12] + struct.pack("<i", len(data)) + data.ljust(100, b"\x00")
        if f == DEL_NODE and len(body) == 8 and conn.user is not None:
            (nid,) = struct.unpack_from("<I", body, 4)
            nodes = self.users[conn.user].get("nodes", [])
            self.users[conn.user]["nodes"] = [n for n in nodes if n.get("id") != nid]
        return 0, body

    def on_packet(self, conn, pkt, raw):
        if self.silent:
            return
        if pkt.func == HEARTBEAT:
            if pkt.ptype == 0:
                echo = bytearray(raw)
                struct.pack_into("<H", echo, 18, 1)
                self.send_now(conn, bytes(echo))
            return
        if pkt.ptype != 0:
            return
        self.emit("REQ %x %d" % (pkt.func, len(pkt.body)))
        if self.requests:
            with open(self.requests, "a") as f:
                f.write("%x %s\n" % (pkt.func, bytes(pkt.body).hex()))
        if pkt.func in NO_ANSWER:
            self.arm.no_answer(pkt.func, pkt.body)
            return
        script = self.scripts.get(pkt.func)
        while script is not None:
            times = script.get("times")
            if times is None:
                break
            if times > 0:
                script["times"] = times - 1
                break
            # Used up: the script that follows it, if any, takes its place.
            script = script.get("then")
            if script is None:
                del self.scripts[pkt.func]
            else:
                script = self.scripts[pkt.func] = dict(script)
        if script is not None:
            action = script.get("action", "answer")
            if action == "never":
                return
            if action == "close":
                self.drop(conn)
                return
            body = bytes.fromhex(script["body"]) if script.get("body") is not None else b""
            self.send(conn, Packet(pkt.func, pkt.trans, pkt.seq, 1, int(script.get("result", 0)), body, pkt.version))
            return
        result, body = self.handle(conn, pkt)
        self.send(conn, Packet(pkt.func, pkt.trans, pkt.seq, 1, result, body, pkt.version))

    def on_readable(self, conn):
        data = self.receive(conn)
        if not data:
            return
        conn.inbuf += data
        try:
            for pkt, raw in parse_packets(conn.inbuf):
                self.on_packet(conn, pkt, raw)
                if not conn.open:
                    return
        except FramingError as e:
            self.emit("ERR framing %s" % e)
            self.drop(conn)

    # --- control ---------------------------------------------------------------------------

    def push(self, func, body):
        for conn in list(self.conns.values()):
            self.send(conn, Packet(func, 0, 0, 0, 0, body))

    def control(self, c):
        cmd = c.get("cmd")
        if cmd == "reply":
            self.scripts[int(c["func"])] = dict(c)
        elif cmd == "push":
            self.push(int(c["func"]), bytes.fromhex(c.get("body", "")))
        elif cmd == "push_node":
            self.push(int(c["func"]), entry(c.get("node", {})))
        elif cmd == "silent":
            self.silent = bool(c.get("on", True))
        elif cmd == "refuse":
            self.refuse = bool(c.get("on", True))
        elif cmd == "close":
            for conn in list(self.conns.values()):
                self.drop(conn)
        elif cmd == "reset":
            self.scripts = {}
            self.silent = False
            self.refuse = False
        elif cmd == "quit":
            self.running = False
        elif self.arm.control(c, self.push):
            pass
        self.emit("ACK %s" % cmd)

    def new_conn(self, sock, cid):
        conn = Conn(sock, cid)
        if self.refuse:
            self.at(0, lambda: self.drop(conn))
        return conn

    def run(self):
        self.emit("PORT %d" % self.port)
        Loop.run(self)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--users", help="JSON file of users, trees and redirects")
    ap.add_argument("--requests", help="file that gets every request's function id and body")
    args = ap.parse_args(argv)
    users = None
    if args.users:
        with open(args.users, encoding="utf-8") as f:
            users = json.load(f)
    Server(args.port, args.host, users, requests=args.requests).run()


if __name__ == "__main__":
    main()
