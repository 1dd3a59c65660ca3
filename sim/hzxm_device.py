"""HZXM device simulator.

A TCP device on 127.0.0.1 that speaks the HZXM session, written from the wire format alone:

    head (20 bytes, little-endian): u8 0xFF, u8 version (1; 0 for raw data to the device, 0x23
    for the serial pass-through request), 2 reserved, u32 session id (0 in the login request),
    u32 sequence (0, or a custom request's transaction id), u8 total packets, u8 current packet,
    u16 message number, u32 length of the data that follows (JSON text without a NUL, or raw bytes)

    1000 login           { "EncryptType" : "MD5", "LoginType" : "DVRIP-Web", "PassWord" : <8-character
                         short form: MD5 of the password, character i from (d[2i] + d[2i+1]) mod 62 over
                         0-9 A-Z a-z>, "UserName" : <user> }
    1001 login answer    { "AliveInterval", "ChannelNum", "DeviceType " (with its blank), "ExtraChannel",
                         "Ret" : 100, "SessionID" } with the session id in the head too; a refusal
                         carries "Ret" alone (106 user unknown, 203 wrong password, 205 locked, or
                         --login-ret)
    1006 / 1007          keep-alive { "Name" : "KeepAlive", "SessionID" } in both directions, answered
                         { "Name" : "KeepAlive", "Ret" : 100, "SessionID" } with the request's head
                         session id
    1488 / 1489          password change: "PassWord" and "NewPassWord" in the short form
    1578 / 1579          serial pass-through { "OPTrans" : { "Action", "CommName" } } (version 0x23)
    1040 / 1041          configuration set; "Uart.RS485.[0]" / "Uart.RS232.[0]" are the serial parameters;
                         a configuration document (sim/hzxm_config_docs.py) is stored when every member
                         keeps its stored type (the codec's "Simplify.Encode.[n]" form: one element,
                         integer "AudioEnable", "BitrateControl" as sent), else refused with Ret 603
    1042 / 1043          configuration read: the stored document with "Ret" 100, or Ret 607 for an
                         unknown name; 1020 (system information), 1360 (encode capability), 1452 (time
                         query) and 1048 (channel titles) are answered the same way with number + 1,
                         1046 (titles written) like 1040
    1576                 serial data (version 0), recorded
    sequence >= 2        a custom call: answered with number + 1, the sequence echoed, "Ret" 100

Run: python3 -m sim.hzxm_device --port 0 [options]; it prints "PORT <n>" first. Options: --user,
--password, --session-id, --session-text, --channels, --device-type, --login-ret, --locked,
--beat S (the device's own keep-alive every S seconds), and faults: --silent-after-login,
--close-at login|after-login, --garbage N (junk without 0xFF after every packet), --false-heads
(a head of an unknown number with junk behind it after every packet), --split N, --split-gap,
--split-random, --malformed NUM:json|missing|mistyped (answers of that number, repeatable),
--no-type-blank ("DeviceType" without its blank), --dhcp-entries N ("NetWork.NetDHCP" with 1 to 5
entries; the fifth "wlan0"), and the receive faults every simulator shares
(sim/device_base.py: --slow-read, --drop, --delay, --flag, --silent-after, --close-after).
Live view, PTZ, guard, alarms and talk: sim/hzxm_media.py (--video, --audio, --packet-max, --rate,
--repeat, --claim-ret, --ignore-claim, --media-close, --close-late, --stream-fault, --fault-every;
talk: the claim (1434) and the start (1430) answered with --talk-claim-ret and --talk-ret, so that
--talk-ret 101 takes the claim and refuses the start; the audio of the module's 1432 frames counted
(TALKBYTES) and appended to --talk-record; --talk-audio sent back; {"cmd": "alarm", ...}).
Control: one JSON object per line on standard input, each acknowledged with "ACK <cmd>":
    {"cmd": "config", <option>: <value>}  {"cmd": "silent", "on": true|false}  {"cmd": "close"}
    {"cmd": "cfgfault", "name": <document>, "kind": json|missing|mistyped|size|ret:N|silent|""}
    {"cmd": "cfgdoc", "name": <document>} (emits CFGDOC <json>)
    {"cmd": "beat"}  {"cmd": "raw", "hex": "<bytes>"}  {"cmd": "badlen", "value": <u32>} (a head of
    1411 declaring that length, nothing behind it)  {"cmd": "stats"}  {"cmd": "quit"}
Events, one per line: CONN <id> | DISC <id> | LOGIN <id> ok|fail <ret> | KA <id> <session text> (a
keep-alive request received) | KAR <id> (an answer to the device's own) | PWD <id> ok|fail |
PWDVAL <id> <JSON of the change's
UserName, PassWord, NewPassWord, EncryptType> | CFGVAL <id> <name> <JSON of the document written> |
CUSTOM <id> <number> <sequence> <SessionID or -> | TRANS <id> <action> <comm> | SERIAL <id> <name>
<baud> <bits> | SERIALDATA <id> <hex> | MSG <id> <number> | JSONERR <id> <number> <reason> (a JSON
text python's json refuses) | ERR <text> | STATS ...

The scenario interface for Python tests is the Device class: Device(**options), start() in a
thread (returns the port), command(dict), events(), wait_event(prefix), stop().
"""
import argparse
import copy
import hashlib
import json
import struct
import sys

from sim import hzxm_config_docs, hzxm_media, hzxm_playback

from sim.device_base import FAULT_OPTIONS, BaseConn, ScriptedDevice, add_fault_arguments, fault_options
from sim.loop import Loop

HEAD = struct.Struct("<BBHIIBBHI")
HEAD_LEN = 20
MAX_PACKET = 0x200000
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

LOGIN_REQ, LOGIN_RSP = 1000, 1001
KEEPALIVE_REQ, KEEPALIVE_RSP = 1006, 1007
CONFIG_SET, CONFIG_SET_RSP = 1040, 1041
CONFIG_GET, CONFIG_GET_RSP = 1042, 1043
# Requests answered from the stored documents with number + 1: the system information
# ("WifiAP", "SystemInfo", "StorageInfo"), the encode capability, the time query and the channel
# titles (read, and written like a configuration document).
SYSINFO_REQ, ABILITY_GET, TIMEQUERY_REQ, TITLE_SET, TITLE_GET = 1020, 1360, 1452, 1046, 1048
MONITOR_RSP = 1411
PWD_REQ, PWD_RSP = 1488, 1489
SERIAL_WRITE = 1576
TRANS_REQ, TRANS_RSP = 1578, 1579
RAW_TO_DEVICE = {1432, SERIAL_WRITE}


def short_form(pwd):
    """The 8-character short form of a password."""
    d = hashlib.md5(pwd.encode("utf-8")).digest()
    return "".join(ALPHABET[(d[2 * i] + d[2 * i + 1]) % 62] for i in range(8))


def encode(num, data=b"", session=0, seq=0, version=1, total=0, cur=0):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return HEAD.pack(0xFF, version, 0, session, seq, total, cur, num, len(data)) + data


class FramingError(Exception):
    pass


def parse_packets(buf):
    """Takes whole packets from the front of buf (a bytearray); yields (head fields, data). The
    module must send well-framed packets: anything else is a framing error."""
    while len(buf) >= HEAD_LEN:
        flag, version, _, session, seq, total, cur, num, length = HEAD.unpack_from(buf, 0)
        if flag != 0xFF:
            raise FramingError("bad head byte %02x" % flag)
        if length + HEAD_LEN >= MAX_PACKET:
            raise FramingError("bad length %d" % length)
        if len(buf) < HEAD_LEN + length:
            return
        data = bytes(buf[HEAD_LEN:HEAD_LEN + length])
        del buf[:HEAD_LEN + length]
        yield (num, version, session, seq, total, cur), data


class Conn(BaseConn):
    def __init__(self, sock, cid):
        BaseConn.__init__(self, sock, cid)
        self.want_write = False
        self.logged_in = False


DEFAULTS = {
    "user": "admin",
    "password": "admin123",
    "session_id": 0x5E55,
    "session_text": "",  # empty: "0x%08X" of the session id
    "channels": 4,
    "extra_channels": 0,
    "device_type": "IPC",
    "alive_interval": 21,
    "login_ret": 0,  # non-zero: every login refused with this Ret
    "locked": False,  # refuse with 205
    "beat": 0.0,
    "silent_after_login": False,
    "close_at": "",  # login or after-login
    "garbage": 0,
    "false_heads": False,
    "split": 0,
    "split_gap": 2.0,
    "split_random": False,
    "malformed": {},  # message number -> json | missing | mistyped
    "no_type_blank": False,
    "quiet": False,
    "dhcp_entries": 4,  # entries of "NetWork.NetDHCP" (1 to 5; the fifth is "wlan0")
}
DEFAULTS.update(FAULT_OPTIONS)  # slow reads, dropped and delayed messages, scripted flags (sim/device_base.py)
DEFAULTS.update(hzxm_media.OPTIONS)  # live view, PTZ and alarms (sim/hzxm_media.py)
DEFAULTS.update(hzxm_playback.OPTIONS)  # recordings and search (sim/hzxm_playback.py)


class Device(ScriptedDevice):
    """One simulated HZXM device: a listener and its connections, run by one selector loop."""

    thread_name = "hzxm-device"

    def __init__(self, port=0, use_stdin=False, out=None, **options):
        self.cfg = dict(DEFAULTS)
        self.cfg["malformed"] = {}
        self.configure(options)
        ScriptedDevice.__init__(self, port, use_stdin, out)
        self.logins = self.kas = self.kars = self.fails = self.json_errors = 0
        self.next_beat = 0.0
        self.pwd_short = short_form(self.cfg["password"])
        self.store = {}        # configuration documents by name, made on first use
        self.cfg_faults = {}   # document name -> json | missing | mistyped | size | ret:N | silent
        self.handlers = {
            LOGIN_REQ: self.on_login,
            KEEPALIVE_REQ: self.on_keepalive,
            KEEPALIVE_RSP: self.on_keepalive_answer,
            PWD_REQ: self.on_password,
            TRANS_REQ: self.on_trans,
            CONFIG_SET: self.on_config_set,
            CONFIG_GET: self.on_config_get,
            SYSINFO_REQ: self.on_config_get,
            ABILITY_GET: self.on_config_get,
            TIMEQUERY_REQ: self.on_config_get,
            TITLE_GET: self.on_config_get,
            TITLE_SET: self.on_config_set,
            SERIAL_WRITE: self.on_serial_write,
        }
        self.media = hzxm_media.Media(self)
        self.playback = hzxm_playback.Playback(self)

    def configure(self, options):
        for k, v in options.items():
            if k not in DEFAULTS:
                raise KeyError("unknown option %s" % k)
            if k == "malformed":
                v = {int(n): kind for n, kind in dict(v).items()}
            self.cfg[k] = v
        if "password" in options:
            self.pwd_short = short_form(self.cfg["password"])

    def session_text(self):
        return self.cfg["session_text"] or "0x%08X" % self.cfg["session_id"]

    # --- sending -------------------------------------------------------------------------

    def clean_garbage(self, out):
        return bytes(b if b != 0xFF else 0x7F for b in out)

    def wire(self, conn, data):
        """Junk behind every packet: garbage without 0xFF, or a false head of an unknown number."""
        conn.sent_packets += 1
        tail = b""
        if self.cfg["false_heads"]:
            tail += encode(2000, self.garbage(3))
        if self.cfg["garbage"]:
            tail += self.garbage(int(self.cfg["garbage"]))
        return data + tail

    def answer(self, conn, num, doc, session, seq=0, required=("Ret",)):
        """Sends a JSON answer, spoiled when --malformed names its number."""
        kind = self.cfg["malformed"].get(num)
        if kind == "missing":
            for key in required:
                doc.pop(key, None)
        elif kind == "mistyped":
            for key in required:
                if key in doc:
                    doc[key] = str(doc[key]) if not isinstance(doc[key], str) else 7
        text = json.dumps(doc, separators=(", ", " : "))
        if kind == "json":
            text = text[:-3]
        self.send_packet(conn, encode(num, text, session, seq))

    # --- timers --------------------------------------------------------------------------

    def run_timers(self):
        now = Loop.run_timers(self)
        beat = float(self.cfg["beat"])
        if beat > 0 and now >= self.next_beat:
            self.next_beat = now + beat
            self.beat_all()

    def beat_all(self):
        for conn in list(self.conns.values()):
            if conn.logged_in and not conn.silent:
                doc = {"Name": "KeepAlive", "SessionID": self.session_text()}
                self.send_packet(conn, encode(KEEPALIVE_REQ, json.dumps(doc), self.cfg["session_id"]))

    def select_timeout(self):
        return 0.05 if float(self.cfg["beat"]) > 0 else None

    # --- packets -------------------------------------------------------------------------

    def read_json(self, conn, num, data):
        try:
            doc = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            self.json_errors += 1
            self.emit("JSONERR %d %d %s" % (conn.id, num, str(e).replace("\n", " ")))
            return None
        if not isinstance(doc, dict):
            self.json_errors += 1
            self.emit("JSONERR %d %d not an object" % (conn.id, num))
            return None
        return doc

    def check_session(self, conn, doc):
        if doc.get("SessionID") != self.session_text():
            self.emit("ERR session %d %r" % (conn.id, doc.get("SessionID")))

    def on_login(self, conn, head, doc):
        if self.cfg["close_at"] == "login":
            self.drop(conn)
            return
        ret = 100
        if doc.get("EncryptType") != "MD5" or doc.get("LoginType") != "DVRIP-Web":
            ret = 106
        elif doc.get("UserName") != self.cfg["user"]:
            ret = 106
        elif self.cfg["locked"]:
            ret = 205
        elif doc.get("PassWord") != self.pwd_short:
            ret = 203
        if self.cfg["login_ret"]:
            ret = int(self.cfg["login_ret"])
        if ret != 100:
            self.fails += 1
            self.emit("LOGIN %d fail %d" % (conn.id, ret))
            self.answer(conn, LOGIN_RSP, {"Ret": ret}, 0)
            return
        self.logins += 1
        conn.logged_in = True
        doc = {"AliveInterval": int(self.cfg["alive_interval"]), "ChannelNum": int(self.cfg["channels"]),
               "DeviceType ": self.cfg["device_type"], "ExtraChannel": int(self.cfg["extra_channels"]),
               "Ret": 100, "SessionID": self.session_text()}
        if self.cfg["no_type_blank"]:
            doc["DeviceType"] = doc.pop("DeviceType ")
        self.emit("LOGIN %d ok 100" % conn.id)
        self.answer(conn, LOGIN_RSP, doc, self.cfg["session_id"], required=("SessionID",))
        if self.cfg["silent_after_login"]:
            conn.silent = True
        if self.cfg["close_at"] == "after-login":
            self.at(0.05, lambda c=conn: self.drop(c))

    def on_keepalive(self, conn, head, doc):
        self.kas += 1
        if not self.cfg["quiet"]:
            self.emit("KA %d %s" % (conn.id, doc.get("SessionID")))
        self.check_session(conn, doc)
        if head[2] != self.cfg["session_id"]:
            self.emit("ERR head session %d %d" % (conn.id, head[2]))
        self.answer(conn, KEEPALIVE_RSP, {"Name": "KeepAlive", "Ret": 100, "SessionID": doc.get("SessionID", "")},
                    head[2])

    def on_keepalive_answer(self, conn, head, doc):
        self.kars += 1
        if not self.cfg["quiet"]:
            self.emit("KAR %d" % conn.id)
        if doc.get("Ret") != 100 or doc.get("Name") != "KeepAlive":
            self.emit("ERR keep-alive answer %d" % conn.id)
        self.check_session(conn, doc)

    def on_password(self, conn, head, doc):
        self.check_session(conn, doc)
        ok = (doc.get("UserName") == self.cfg["user"] and doc.get("PassWord") == self.pwd_short and
              doc.get("EncryptType") == "MD5" and isinstance(doc.get("NewPassWord"), str))
        if ok:
            self.pwd_short = doc["NewPassWord"]
        self.emit("PWD %d %s" % (conn.id, "ok" if ok else "fail"))
        self.emit("PWDVAL %d %s" % (conn.id, json.dumps({k: doc.get(k) for k in
                                                         ("UserName", "PassWord", "NewPassWord", "EncryptType")},
                                                        sort_keys=True)))
        self.answer(conn, PWD_RSP, {"Name": "", "Ret": 100 if ok else 203, "SessionID": self.session_text()},
                    self.cfg["session_id"])

    def on_trans(self, conn, head, doc):
        op = doc.get("OPTrans") or {}
        self.emit("TRANS %d %s %s" % (conn.id, op.get("Action"), op.get("CommName")))
        if head[1] != 0x23:
            self.emit("ERR trans version %d" % head[1])
        self.check_session(conn, doc)
        self.answer(conn, TRANS_RSP, {"Name": "OPTrans", "Ret": 100, "SessionID": self.session_text()},
                    self.cfg["session_id"])

    # --- configuration documents -----------------------------------------------------------

    def stored(self, name):
        if name not in self.store:
            doc = hzxm_config_docs.document(name)
            if doc is None:
                return None
            if name == "NetWork.NetDHCP":
                entries = doc[name] + [{"Enable": False, "Interface": "wlan0"}]
                doc[name] = entries[:max(1, min(5, int(self.cfg["dhcp_entries"])))]
            self.store[name] = doc
        return self.store[name]

    def spoil(self, name, doc):
        """The answer to a read of name, spoiled as its fault says; None for no answer."""
        kind = self.cfg_faults.get(name, "")
        body = doc.get(name)
        if kind == "silent":
            return None
        if kind.startswith("ret:"):
            return {"Name": name, "Ret": int(kind[4:]), "SessionID": self.session_text()}
        if isinstance(body, dict) and body:
            key = sorted(body)[0]
            if kind == "missing":
                del body[key]
            elif kind == "mistyped":
                body[key] = [] if not isinstance(body[key], list) else "x"
            elif kind == "size":
                for k in sorted(body):
                    if isinstance(body[k], list):
                        body[k] = body[k][:-1]
                        break
        elif isinstance(body, list) and kind in ("missing", "mistyped", "size"):
            doc[name] = {} if kind == "mistyped" else body[:0] if kind == "size" else body
            if kind == "missing":
                del doc[name]
        return doc

    def on_config_get(self, conn, head, doc):
        name = doc.get("Name", "")
        self.check_session(conn, doc)
        self.emit("CFGGET %d %s" % (conn.id, name))
        stored = self.stored(name)
        if stored is None:
            out = {"Name": name, "Ret": 607, "SessionID": self.session_text()}
        else:
            out = copy.deepcopy(stored)
            out["Ret"] = 100
            out["SessionID"] = self.session_text()
            out = self.spoil(name, out)
            if out is None:
                return
        text = json.dumps(out, separators=(", ", " : "))
        if self.cfg_faults.get(name) == "json":
            text = text[:-3]
        self.send_packet(conn, encode(head[0] + 1, text, self.cfg["session_id"]))

    def apply_config(self, name, doc):
        """True when a written document keeps every stored member's type; the store changes."""
        if name.startswith("Simplify.Encode.[") and name.endswith("]"):
            # The codec write: one channel's element under its own name, "AudioEnable" as an
            # integer and "BitrateControl" kept as sent.
            stored = self.stored("Simplify.Encode")
            try:
                ch = int(name[len("Simplify.Encode.["):-1])
                element = stored["Simplify.Encode"][ch]
            except (ValueError, IndexError, TypeError):
                return False
            sent = doc.get(name)
            if not isinstance(sent, dict):
                return False
            relaxed = copy.deepcopy(element)
            for fmt in ("MainFormat", "ExtraFormat"):
                if isinstance(relaxed.get(fmt), dict):
                    relaxed[fmt]["AudioEnable"] = 0
            if not hzxm_config_docs.same_types(relaxed, sent):
                return False
            stored["Simplify.Encode"][ch] = sent
            return True
        stored = self.stored(name)
        if stored is None or not hzxm_config_docs.same_types(stored.get(name), doc.get(name)):
            return False
        stored[name] = doc[name]
        return True

    def on_config_set(self, conn, head, doc):
        name = doc.get("Name", "")
        ret = 100
        if name.startswith("Uart."):
            attr = (doc.get(name) or {}).get("Attribute") or [None, None, None]
            self.emit("SERIAL %d %s %s %s" % (conn.id, name, attr[0], attr[2] if len(attr) > 2 else None))
        elif isinstance(name, str) and (self.stored(name) is not None or name.startswith("Simplify.Encode.[")):
            ret = 100 if self.apply_config(name, doc) else 603
            self.emit("CFGSET %d %s %s" % (conn.id, name, "ok" if ret == 100 else "refused"))
            self.emit("CFGVAL %d %s %s" % (conn.id, name, json.dumps(doc.get(name), sort_keys=True)))
        else:
            self.emit("MSG %d %d" % (conn.id, CONFIG_SET))
        self.check_session(conn, doc)
        self.answer(conn, head[0] + 1, {"Name": name, "Ret": ret, "SessionID": self.session_text()},
                    self.cfg["session_id"])

    def on_serial_write(self, conn, head, data):
        self.emit("SERIALDATA %d %s" % (conn.id, data.hex()))
        if head[1] != 0:
            self.emit("ERR serial version %d" % head[1])

    def on_custom(self, conn, head, doc):
        num, _, _, seq, _, _ = head
        sid = doc.get("SessionID", "-")
        self.emit("CUSTOM %d %d %d %s" % (conn.id, num, seq, sid))
        self.answer(conn, num + 1, {"Name": doc.get("Name", ""), "Ret": 100, "SessionID": self.session_text()},
                    self.cfg["session_id"], seq)

    def on_readable(self, conn):
        data = self.read(conn)
        if not data:
            return
        conn.inbuf += data
        try:
            for head, body in parse_packets(conn.inbuf):
                if conn.silent:
                    continue
                num, version, session, seq = head[0], head[1], head[2], head[3]
                if num in RAW_TO_DEVICE:
                    handler = self.handlers.get(num)
                    if handler:
                        self.deliver(conn, num, lambda h=handler, hd=head, b=body: h(conn, hd, b))
                    continue
                doc = self.read_json(conn, num, body)
                if doc is None:
                    continue
                if seq >= 2:
                    self.on_custom(conn, head, doc)
                elif num in self.handlers:
                    self.deliver(conn, num, lambda h=self.handlers[num], hd=head, d=doc: h(conn, hd, d))
                elif not self.cfg["quiet"]:
                    self.emit("MSG %d %d" % (conn.id, num))
                if not conn.open:
                    return
        except FramingError as e:
            self.emit("ERR framing %s" % e)
            self.drop(conn)

    # --- control -------------------------------------------------------------------------

    def do_command(self, c):
        cmd = c.get("cmd")
        try:
            if cmd == "config":
                self.configure({k: v for k, v in c.items() if k != "cmd"})
            elif cmd == "silent":
                for conn in self.conns.values():
                    conn.silent = bool(c.get("on", True))
            elif cmd == "close":
                for conn in list(self.conns.values()):
                    self.drop(conn)
            elif cmd == "beat":
                self.beat_all()
            elif cmd == "raw":
                data = bytes.fromhex(c["hex"])
                for conn in list(self.conns.values()):
                    self.send_now(conn, data)
            elif cmd == "badlen":
                head = HEAD.pack(0xFF, 1, 0, self.cfg["session_id"], 0, 0, 0, MONITOR_RSP, int(c["value"]) & 0xFFFFFFFF)
                for conn in list(self.conns.values()):
                    self.send_now(conn, head)
            elif cmd == "cfgfault":
                if c.get("kind"):
                    self.cfg_faults[str(c["name"])] = str(c["kind"])
                else:
                    self.cfg_faults.pop(str(c["name"]), None)
            elif cmd == "cfgdoc":
                self.emit("CFGDOC %s" % json.dumps(self.stored(str(c["name"]))))
            elif cmd == "stats":
                self.emit("STATS conns=%d logins=%d kas=%d kars=%d fails=%d json_errors=%d" %
                          (len(self.conns), self.logins, self.kas, self.kars, self.fails, self.json_errors))
            elif cmd == "quit":
                self.running = False
            elif self.playback.command(c):
                pass
            elif self.media.command(c):
                pass
            self.emit("ACK %s" % cmd)
        except (ValueError, KeyError, TypeError) as e:
            self.emit("ERR command %s" % e)

    def on_writable(self, conn):
        self.media.on_writable(conn)
        self.playback.on_writable(conn)

    def new_conn(self, sock, cid):
        return Conn(sock, cid)


def parse_malformed(items):
    out = {}
    for item in items:
        num, kind = item.split(":", 1)
        if kind not in ("json", "missing", "mistyped"):
            raise argparse.ArgumentTypeError("malformed kind %s" % kind)
        out[int(num)] = kind
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin123")
    ap.add_argument("--session-id", type=lambda s: int(s, 0), default=0x5E55)
    ap.add_argument("--session-text", default="")
    ap.add_argument("--channels", type=int, default=4)
    ap.add_argument("--device-type", default="IPC")
    ap.add_argument("--login-ret", type=int, default=0, help="refuse every login with this Ret")
    ap.add_argument("--locked", action="store_true", help="refuse logins with 205 (user locked)")
    ap.add_argument("--beat", type=float, default=0.0, help="seconds between the device's keep-alive requests")
    ap.add_argument("--silent-after-login", action="store_true")
    ap.add_argument("--close-at", default="", choices=["", "login", "after-login"])
    ap.add_argument("--garbage", type=int, default=0, help="junk bytes (never 0xFF) after every packet")
    ap.add_argument("--false-heads", action="store_true", help="a head of number 2000 and junk after every packet")
    ap.add_argument("--split", type=int, default=0)
    ap.add_argument("--split-gap", type=float, default=2.0)
    ap.add_argument("--split-random", action="store_true")
    ap.add_argument("--malformed", action="append", default=[], help="NUM:json|missing|mistyped")
    ap.add_argument("--no-type-blank", action="store_true", help='"DeviceType" without its trailing blank')
    ap.add_argument("--dhcp-entries", type=int, default=4, help='entries of "NetWork.NetDHCP" (1 to 5)')
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    add_fault_arguments(ap)
    hzxm_media.add_arguments(ap)
    hzxm_playback.add_arguments(ap)
    a = ap.parse_args(argv)
    dev = Device(a.port, use_stdin=not a.no_stdin, out=sys.stdout, user=a.user, password=a.password,
                 session_id=a.session_id, session_text=a.session_text, channels=a.channels,
                 device_type=a.device_type, login_ret=a.login_ret, locked=a.locked, beat=a.beat,
                 silent_after_login=a.silent_after_login, close_at=a.close_at, garbage=a.garbage,
                 false_heads=a.false_heads, split=a.split, split_gap=a.split_gap, split_random=a.split_random,
                 malformed=parse_malformed(a.malformed), no_type_blank=a.no_type_blank, quiet=a.quiet,
                 dhcp_entries=a.dhcp_entries,
                 **hzxm_media.options_of(a), **hzxm_playback.options_of(a), **fault_options(a))
    dev.run()


if __name__ == "__main__":
    main()
