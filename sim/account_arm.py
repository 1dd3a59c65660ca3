"""Arming, alarm records, push settings, device sharing and camera thumbnails of the account
server simulator (sim/account_server.py), written from the wire layouts alone.

Every request body begins with the login number (4 bytes); offsets below are from the body's
start, texts are NUL-filled fields (a text as long as its field has no NUL).

State, from the users file (all optional) and changed by the requests:
    "arm": {"<dev>": {"armed": 0|1, "types": [..64 bytes..], "arm_state": n, "notify_state": n,
                      "action_state": n, "notify": [[type, "param"], ...],
                      "actions": [[a, b, c, d, e], ...]}}
    "records": [{"id": "R1", "dev_id": "D1", "dev_name": "door", "type": 1, "state": 0,
                 "time": [2026, 12, 14, 10, 0, 0], "value": 0, "info": "motion"}, ...]
    "gen_records": {"dev_id": "D1", "count": n}      n generated records of one device
    "grants": {"<dev>": {"<user>": "<rights>"}}      "granters": {"<dev>": "<user>"}
    "thumbs": {"<camera>": {"url": "...", "flag": 1, "value": 2, "user": "<user>"}}

Requests (each emits "BODY <func hex> <body hex>" first):
    0x30218 set alarm (100): device at 4, type table (64) at 36          event ARM SET <dev>
    0x30219 cancel alarm (100)                                            event ARM CANCEL <dev>
    0x3021a / 0x3021b notify parameter (168): device, type at 36, parameter (128) at 40
    0x3021c alarm action (56): device, five int32 at 36; 0x3021d cancel (40): type at 36
    0x3021e arming information (2884): armed 36, types 40, arm/notify/action state 104/108/112,
            notify count 116, 132-byte entries from 120, action count 2760, 20-byte entries
            from 2764 (as many as configured, even past 20 and 6)
    0x3021f arm control (40): value at 36 becomes the arm state          event ARM CTRL <dev> <v>
    0x30220 record query (72): device 4, value 36, range flag 40, from 44 and to 56 (12-byte
            date-time); answer: the request with the count at 68, then 244-byte entries (id 32,
            device 32, name 32, type, state, time 8, value, information 128)
    0x30221 delete record (36): id at 4; 0x30227 delete all (40): value 4, device 8
    0x30224 / 0x30225 notify language (232): value 4, text (128) 8, language (32) at 136
    0x30228 / 0x30229 alarm notify value, 0x3022b / 0x3022c push flag (8): value at 4
    0x3022a token (132): token at 4                                      event TOKEN <length>
    0x3022d push parameters (140): answer values 1 and 2 at 132, 136
    0x3022e push parameters (148): token at 4, four int32 at 132
    0x3022f push activation (144, no answer): event PUSH_ACTIVATE <login> <v1> <v2> <token length>
    0x30214 grant (420): device 4, user (128) 36, rights (256) 164       event GRANT <dev> <user> <rights>
    0x30215 cancel grants (292): device 4, users (256, comma-separated) 36
    0x30216 accepters (40): answer count at 36, 160-byte entries from 40 (user 32, rights 128)
    0x30217 granter (68): answer the granting user at 36
    0x30510 / 0x30511 camera thumbnail / upload URL (44): answer flag 36, value 40, URL (128) 44
    0x30512 user's thumbnails (40): user at 4; answer count at 36, 164-byte entries from 40
    0x30513 thumbnail flag (40): flag at 36

Commands (through the server's standard input):
    {"cmd": "push_alarm", "func": 0x30407..0x3040b, "fields": {...}, "size": n, "stamp": b}
        builds the push body from fields at their record places (body offset = record offset
        less 4) and cuts or zero-pads it to size bytes (default 1024). Fields: type 7 (0x30407,
        0x3040a, 0x3040b): camera_id, text2, value2, dev_id, dev_name, alarm_type, time, value,
        state, info, param1, param2; type 8 (0x30408): text1..text3, alarm_type, time, value1,
        value2, info, param1, param2, text4..text7; type 11 (0x30409): text. With "stamp" the
        monotonic clock at the write (ns) goes into param1 (low 32 bits) and param2 (high).
    {"cmd": "answer_fault", "func": F, "cut": n, "count": v, "times": k}
        the next k answers of F (default 1) are cut to n bytes and/or carry the count v
"""
import struct
import time

SET_ALARM, CANCEL_ALARM = 0x30218, 0x30219
SET_NOTIFY, CANCEL_NOTIFY = 0x3021A, 0x3021B
SET_ACTION, CANCEL_ACTION = 0x3021C, 0x3021D
ARM_INFO, ARM_CTRL = 0x3021E, 0x3021F
RECORD_QUERY, RECORD_DELETE, RECORD_DELETE_ALL = 0x30220, 0x30221, 0x30227
GET_LANGUAGE, SET_LANGUAGE = 0x30224, 0x30225
GET_NOTIFY_VALUE, SET_NOTIFY_VALUE = 0x30228, 0x30229
TOKEN = 0x3022A
GET_PUSH_FLAG, SET_PUSH_FLAG = 0x3022B, 0x3022C
GET_PUSH_PARAM, SET_PUSH_PARAM = 0x3022D, 0x3022E
PUSH_ACTIVATE = 0x3022F
GRANT, CANCEL_GRANT, ACCEPTERS, GRANTER = 0x30214, 0x30215, 0x30216, 0x30217
THUMB_URL, THUMB_UP_URL, THUMB_ALL, THUMB_ENABLE = 0x30510, 0x30511, 0x30512, 0x30513

# Where the count word of a list answer lies, for answer_fault.
COUNT_AT = {ARM_INFO: 116, RECORD_QUERY: 68, ACCEPTERS: 36, THUMB_ALL: 36}

SIZES = {SET_ALARM: 100, CANCEL_ALARM: 100, SET_NOTIFY: 168, CANCEL_NOTIFY: 168, SET_ACTION: 56,
         CANCEL_ACTION: 40, ARM_INFO: 2884, ARM_CTRL: 40, RECORD_QUERY: 72, RECORD_DELETE: 36,
         0x30222: 40, 0x30223: 100, GET_LANGUAGE: 232, SET_LANGUAGE: 232, 0x30226: 292,
         RECORD_DELETE_ALL: 40, GET_NOTIFY_VALUE: 8, SET_NOTIFY_VALUE: 8, TOKEN: 132, GET_PUSH_FLAG: 8,
         SET_PUSH_FLAG: 8, GET_PUSH_PARAM: 140, SET_PUSH_PARAM: 148, GRANT: 420, CANCEL_GRANT: 292,
         ACCEPTERS: 40, GRANTER: 68, THUMB_URL: 44, THUMB_UP_URL: 44, THUMB_ALL: 40, THUMB_ENABLE: 40}


def text(s, size):
    """A NUL-filled field; a text of size bytes or more fills it without a NUL."""
    return (s.encode("utf-8") if isinstance(s, str) else bytes(s))[:size].ljust(size, b"\x00")


def cstr(data):
    return data.split(b"\x00", 1)[0].decode("utf-8", "replace")


def date_time(t):
    """The 12-byte date-time: year, month (u16 each), day, hour, minute, second, milliseconds."""
    y, mo, d, h, mi, s = (list(t) + [0] * 6)[:6]
    return struct.pack("<HHBBBBi", y, mo, d, h, mi, s, 0)


def alarm_time(t):
    """The 8-byte alarm time: year, month (u16 each), day, hour, minute, second."""
    y, mo, d, h, mi, s = (list(t) + [0] * 6)[:6]
    return struct.pack("<HHBBBB", y, mo, d, h, mi, s)


def read_time(b):
    y, mo, d, h, mi, s, _ = struct.unpack("<HHBBBBi", b)
    return (y, mo, d, h, mi, s)


class Arm:
    def __init__(self, cfg, emit):
        self.emit = emit
        self.arm = cfg.get("arm", {})
        self.records = list(cfg.get("records", []))
        gen = cfg.get("gen_records")
        if gen:
            for i in range(int(gen.get("count", 0))):
                self.records.append({"id": "R%07d" % i, "dev_id": gen.get("dev_id", "D1"), "dev_name": "gen",
                                     "type": 1, "state": 0, "time": [2026, 1, 1, 0, 0, i % 60], "value": i,
                                     "info": "generated record %d" % i})
        self.grants = cfg.get("grants", {})
        self.granters = cfg.get("granters", {})
        self.thumbs = cfg.get("thumbs", {})
        self.language = "en"
        self.notify_value = 0
        self.push_flag = 1
        self.push_params = [0, 0, 0, 0]
        self.faults = {}

    def dev(self, d):
        rec = self.arm.setdefault(d, {})
        for k, v in (("armed", 0), ("types", []), ("arm_state", 0), ("notify_state", 0), ("action_state", 0),
                     ("notify", []), ("actions", [])):
            rec.setdefault(k, v)
        return rec

    # --- requests ------------------------------------------------------------------------

    def no_answer(self, func, body):
        if func == PUSH_ACTIVATE and len(body) == 144:
            login, = struct.unpack_from("<I", body, 0)
            v1, v2 = struct.unpack_from("<ii", body, 132)
            self.emit("PUSH_ACTIVATE %d %d %d %d" % (login, v1, v2, len(cstr(body[4:132]))))

    def handle(self, conn, func, body):
        """(result, answer) of a request of this group, or None for another request."""
        want = SIZES.get(func)
        if want is None:
            return None
        self.emit("BODY %x %s" % (func, bytes(body).hex()))
        if len(body) != want:
            self.emit("ERR size %x %d" % (func, len(body)))
            return 12, b""
        ans = self.answer(conn, func, body)
        fault = self.faults.get(func)
        if fault:
            ans = bytearray(ans)
            if fault.get("count") is not None and func in COUNT_AT and len(ans) >= COUNT_AT[func] + 4:
                struct.pack_into("<i", ans, COUNT_AT[func], int(fault["count"]))
            if fault.get("cut") is not None:
                ans = ans[:int(fault["cut"])]
            fault["times"] = fault.get("times", 1) - 1
            if fault["times"] <= 0:
                del self.faults[func]
            ans = bytes(ans)
        return 0, ans

    def answer(self, conn, func, body):
        dev_id = cstr(body[4:36])
        if func in (SET_ALARM, CANCEL_ALARM):
            d = self.dev(dev_id)
            d["armed"] = 1 if func == SET_ALARM else 0
            d["types"] = list(body[36:100]) if func == SET_ALARM else []
            self.emit("ARM %s %s" % ("SET" if func == SET_ALARM else "CANCEL", dev_id))
            return body
        if func in (SET_NOTIFY, CANCEL_NOTIFY):
            d = self.dev(dev_id)
            ntype, = struct.unpack_from("<i", body, 36)
            param = cstr(body[40:168])
            d["notify"] = [n for n in d["notify"] if n[0] != ntype]
            if func == SET_NOTIFY:
                d["notify"].append([ntype, param])
            return body
        if func == SET_ACTION:
            self.dev(dev_id)["actions"].append(list(struct.unpack_from("<5i", body, 36)))
            return body
        if func == CANCEL_ACTION:
            atype, = struct.unpack_from("<i", body, 36)
            d = self.dev(dev_id)
            d["actions"] = [a for a in d["actions"] if a[0] != atype]
            return body
        if func == ARM_INFO:
            d = self.dev(dev_id)
            out = bytearray(body[:36]) + bytearray(2884 - 36)
            struct.pack_into("<i", out, 36, d["armed"])
            out[40:104] = bytes(d["types"][:64]).ljust(64, b"\x00")
            struct.pack_into("<iiii", out, 104, d["arm_state"], d["notify_state"], d["action_state"],
                             len(d["notify"]))
            for i, (ntype, param) in enumerate(d["notify"][:20]):
                out[120 + 132 * i:120 + 132 * (i + 1)] = struct.pack("<i", ntype) + text(param, 128)
            struct.pack_into("<i", out, 2760, len(d["actions"]))
            for i, a in enumerate(d["actions"][:6]):
                struct.pack_into("<5i", out, 2764 + 20 * i, *a)
            return bytes(out)
        if func == ARM_CTRL:
            value, = struct.unpack_from("<i", body, 36)
            self.dev(dev_id)["arm_state"] = value
            self.emit("ARM CTRL %s %d" % (dev_id, value))
            return body
        if func == RECORD_QUERY:
            ranged, = struct.unpack_from("<i", body, 40)
            lo, hi = read_time(body[44:56]), read_time(body[56:68])
            hits = [r for r in self.records if r.get("dev_id") == dev_id and
                    (not ranged or lo <= tuple((list(r.get("time", [])) + [0] * 6)[:6]) <= hi)]
            self.emit("RECORDS %s %d %d" % (dev_id, ranged, len(hits)))
            out = bytearray(body[:68]) + struct.pack("<i", len(hits))
            for r in hits:
                out += (text(r.get("id", ""), 32) + text(r.get("dev_id", ""), 32) + text(r.get("dev_name", ""), 32)
                        + struct.pack("<ii", r.get("type", 0), r.get("state", 0)) + alarm_time(r.get("time", []))
                        + struct.pack("<i", r.get("value", 0)) + text(r.get("info", ""), 128))
            return bytes(out)
        if func == RECORD_DELETE:
            rid = cstr(body[4:36])
            self.records = [r for r in self.records if r.get("id") != rid]
            self.emit("RECORD DELETE %s" % rid)
            return body
        if func == RECORD_DELETE_ALL:
            dev = cstr(body[8:40])
            self.records = [r for r in self.records if r.get("dev_id") != dev]
            self.emit("RECORD DELETE_ALL %s" % dev)
            return body
        if func == GET_LANGUAGE:
            return body[:136] + text(self.language, 32) + body[168:]
        if func == SET_LANGUAGE:
            self.language = cstr(body[136:168])
            self.emit("LANGUAGE %s" % self.language)
            return body
        if func in (GET_NOTIFY_VALUE, GET_PUSH_FLAG):
            v = self.notify_value if func == GET_NOTIFY_VALUE else self.push_flag
            return body[:4] + struct.pack("<i", v)
        if func in (SET_NOTIFY_VALUE, SET_PUSH_FLAG):
            v, = struct.unpack_from("<i", body, 4)
            if func == SET_NOTIFY_VALUE:
                self.notify_value = v
            else:
                self.push_flag = v
            return body
        if func == TOKEN:
            self.emit("TOKEN %d" % len(cstr(body[4:132])))
            return body
        if func == GET_PUSH_PARAM:
            return body[:132] + struct.pack("<ii", *self.push_params[:2])
        if func == SET_PUSH_PARAM:
            self.push_params = list(struct.unpack_from("<4i", body, 132))
            return body
        if func == GRANT:
            user, rights = cstr(body[36:164]), cstr(body[164:420])
            self.grants.setdefault(dev_id, {})[user] = rights
            self.emit("GRANT %s %s %s" % (dev_id, user, rights))
            return body
        if func == CANCEL_GRANT:
            g = self.grants.setdefault(dev_id, {})
            for u in cstr(body[36:292]).split(","):
                g.pop(u.strip(), None)
            self.emit("UNGRANT %s %s" % (dev_id, cstr(body[36:292])))
            return body
        if func == ACCEPTERS:
            g = self.grants.get(dev_id, {})
            out = bytearray(body[:36]) + struct.pack("<i", len(g))
            for u, r in g.items():
                out += text(u, 32) + text(r, 128)
            return bytes(out)
        if func == GRANTER:
            return body[:36] + text(self.granters.get(dev_id, conn.user or ""), 32)
        if func in (THUMB_URL, THUMB_UP_URL):
            t = self.thumbs.get(dev_id, {})
            if func == THUMB_UP_URL:
                url, value = "http://127.0.0.1/upload/%s.jpg" % dev_id, 2
            else:
                url, value = t.get("url", ""), int(t.get("value", 2 if t.get("url") else 0))
            return body[:36] + struct.pack("<ii", int(t.get("flag", 0)), value) + text(url, 128)
        if func == THUMB_ALL:
            user = cstr(body[4:36])
            mine = [(c, t) for c, t in self.thumbs.items() if t.get("user", user) == user]
            out = bytearray(body[:36]) + struct.pack("<i", len(mine))
            for c, t in mine:
                out += text(c, 32) + text(t.get("url", ""), 128) + struct.pack("<i", int(t.get("flag", 0)))
            return bytes(out)
        if func == THUMB_ENABLE:
            flag, = struct.unpack_from("<i", body, 36)
            self.thumbs.setdefault(dev_id, {})["flag"] = flag
            self.emit("THUMB ENABLE %s %d" % (dev_id, flag))
            return body
        return body

    # --- pushes and faults -----------------------------------------------------------------

    def control(self, c, push):
        """True when the command is one of this group's (push(func, body) sends a push)."""
        cmd = c.get("cmd")
        if cmd == "push_alarm":
            func = int(c["func"])
            fields = dict(c.get("fields", {}))
            if c.get("stamp"):
                # The monotonic clock at the write, for latency measurements: param1 low, param2 high.
                ns = time.monotonic_ns()
                fields["param1"], fields["param2"] = ns & 0xFFFFFFFF, ns >> 32
            push(func, alarm_push(func, fields, int(c.get("size", 1024))))
            return True
        if cmd == "answer_fault":
            self.faults[int(c["func"])] = dict(c)
            return True
        return False


def alarm_push(func, f, size):
    """An alarm push body with the fields at their places (record offset less 4)."""
    b = bytearray(max(size, 1024))

    def put(off, data):
        b[off:off + len(data)] = data

    if func == 0x30409:
        put(0, text(f.get("text", ""), 1024))
    elif func == 0x30408:
        put(0, text(f.get("text1", ""), 32))
        put(32, text(f.get("text2", ""), 32))
        put(64, text(f.get("text3", ""), 128))
        put(192, struct.pack("<i", f.get("alarm_type", 0)) + alarm_time(f.get("time", []))
            + struct.pack("<ii", f.get("value1", 0), f.get("value2", 0)))
        put(212, text(f.get("info", ""), 128))
        put(340, struct.pack("<II", f.get("param1", 0) & 0xFFFFFFFF, f.get("param2", 0) & 0xFFFFFFFF))
        put(348, text(f.get("text4", ""), 32) + text(f.get("text5", ""), 32) + text(f.get("text6", ""), 20)
            + text(f.get("text7", ""), 68))
    else:
        put(0, text(f.get("camera_id", ""), 32))
        put(32, text(f.get("text2", ""), 32))
        put(64, struct.pack("<i", f.get("value2", 0)))
        put(68, text(f.get("dev_id", ""), 32) + text(f.get("dev_name", ""), 128))
        put(228, struct.pack("<i", f.get("alarm_type", 0)) + alarm_time(f.get("time", []))
            + struct.pack("<ii", f.get("value", 0), f.get("state", 0)))
        put(248, text(f.get("info", ""), 128)
            + struct.pack("<II", f.get("param1", 0) & 0xFFFFFFFF, f.get("param2", 0) & 0xFFFFFFFF))
    return bytes(b[:size])
