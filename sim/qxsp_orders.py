"""QXSP device simulator: record search, configuration and the other orders.

Installed into sim.qxsp_device.Device by install(); the handlers sit in Device.handlers by message
number like the session's. Written from the wire format alone (offsets count from the start of the
packet, the 20-byte head included; integers little-endian):

    0x0301 P3_QUERY_FILE        request (68): login id 20, channel 24, kind 28, type 32, subtype 36,
                                begin 40, end 52 (date-time: u16 year, u16 month, u8 day, hour,
                                minute, second, i32 ms); answer: count 64, 220-byte records from 68
    0x0302 P3_NSP_QUERY_FILE    request (88): channel 24, stream 28, file type 32, create mode 36,
                                event bytes 40 (16), their number 56, begin 60, end 72; answer:
                                count 84, 192-byte records from 88
    0x0303 P3_QUERY_FILE_RANGE  request (84): channel 24, stream 28, create mode 32, events 36, number
                                52, begin 56, end 68; answer: count 80, 36-byte records from 84
    0x0304 P3_QUERY_FILE_DATE_RANGE request (68): channel 24, stream 28, create mode 32, events 36,
                                number 52, begin date 56, end date 60 (u16 year, u8 month, u8 day);
                                answer: count 64, 28-byte records from 68
    220-byte record: name 0 (128), kind 128, attribute 132, recording type 136, begin 140, end 152,
        length 164, size in KB 168, video flag 172, audio flag 176, 180 (4), video codec 184, frame
        rate 188, bit rate 192, width 196 (u16), height 198 (u16), audio codec 200, audio bit rate
        204, sample rate 208, channels 212, last field 216
    192-byte record: name 0, channel 128 (u16), stream 130, kind 131, file type 132, recording type
        133, begin 136, end 148, 8 bytes 160, 168, 169, video codec 170, frame rate 171, bit rate 172
        (u32), width 176, height 178, audio codec 180 (u16), audio bit rate 182 (u16), sample rate 184
        (u32), channels 188 (u16), last field 190

    0x0902 P9_GET_CONFIG   32 + n: login id 20, type 24, 0 at 28, request body 32 (channel first);
                           answer: type 24, the record from 32
    0x0903 P9_SET_CONFIG   32 + n: the record from 32 (result only)
    0x0904 P9_GET_DEF_CONFIG 36: type 24, selector 28; answer: data from 36
    0x0905 P9_IEC_IMP_CONFIG 28 + n: blob from 28;  0x0906 P9_IEC_EXP_CONFIG 28; answer: blob from 28
    0x0901 P9_MODIFY_USER_PWD 116: user 20, old password 52, new password 84
    0x0912 P9_MODIFY_NET_ADDR 110: interface 20 (32), MAC 52 (6), value 58 (u32), three address
                           texts 62, 78, 94 (16 each); result only (order_result), no login needed
    0x0921/0x0922/0x0923   serial open (six i32 from 24), close (port 24), data (port 24, n 32, data 36)
    0x0931..0x0934         users: add (user 24, password 56, flags 88, count 92, rights 96), delete
                           (user 24), get rights (user 24; answer flags 56, count 60, rights 64),
                           set rights (user 24, flags 56, count 60, rights 64)
    0x0A01 PA_CUSTOM       function id 20, n 24, data 28, both ways (flags 0 a request, 1 an answer)
    0x0B01 ability (type 24; answer data 32), 0x0B02 reboot, 0x0B03 stop, 0x0B21 version (answer 16
    bytes at 24), 0x0B22 request upgrade (u16 24, u16 26, i32 28 the file length; answer id at 32),
    0x0B23 progress and 0x0B24 position (id 20; answer i32 at 24), 0x0B25 data (id 20, n 24, data 28)
    0x0C01 PC_CHS_TIMER_SNAPSHOT 796: value 20, type 24; answer: four 64-byte blocks at 28..283
    0x0203 P2_PTZ 44: channel 24, command 28, three parameters;  0x0501/0x0502 guard, unguard
    0x0503 P5_UP_ALARM_INFO (device to client): channel 20, type 24, time 28, parameter 40, text 44
    0x0504 P5_SEND_ALARM_INFO: channel 20, time 24, type 36, text 40

Options (Device keyword arguments, --long-names on the command line, {"cmd": "config"} at run time):
ability (eight capability bytes of the login answer, "1,1,0,1,0,0,0,0"), recordings (per channel),
name_len (characters of a recording's name; 128 fills the field without a NUL), search_result,
order_result (the result of every other order), search_fault ("", "short", "long", "count": the
answers of the searches get a wrong length or count). Commands: {"cmd": "alarm", "channel": c,
"type": t, "param": p, "text": "...", "send": false}, {"cmd": "custom", "func": f, "hex": "..."}.
Events: QUERY_FILE <id> <ch> <kind> <type> <sub> <n> | NSP_QUERY <id> <ch> <stream> <ftype> <mode>
<events> <n> | RANGE_QUERY <id> <ch> <stream> <n> | DATE_QUERY <id> <ch> <n> | GET_CONFIG <id> <type>
<ch> <len> | SET_CONFIG <id> <type> <ch> <len> | DEF_CONFIG | IMP_CONFIG <len> | EXP_CONFIG |
MODIFY_PWD <user> <result> | MODIFY_PWD_VAL <user> <old> <new> | MODIFY_NET_ADDR <interface> <mac>
<value> <address1> <address2> <address3> <result> | COM_OPEN <port> | COM_CLOSE <port> | COM_DATA <port> <hex> | ADD_USER
<user> | DEL_USER <user> | GET_POP <user> | SET_POP <user> <count> | CUSTOM <id> <func> <hex> |
ABILITY <type> | REBOOT | STOP | VER_INFO | UPGRADE <id> <len> | UPGRADE_DATA <id> <n> <total> |
PROGRESS <id> | SNAPSHOT <type> | PTZ <ch> <cmd> | GUARD <id> | UNGUARD <id>.
"""
import datetime
import struct

QUERY_FILE = 0x0301
NSP_QUERY_FILE = 0x0302
QUERY_FILE_RANGE = 0x0303
QUERY_FILE_DATE = 0x0304
MODIFY_PWD = 0x0901
MODIFY_NET_ADDR = 0x0912
GET_CONFIG = 0x0902
SET_CONFIG = 0x0903
GET_DEF_CONFIG = 0x0904
IMP_CONFIG = 0x0905
EXP_CONFIG = 0x0906
COM_OPEN = 0x0921
COM_CLOSE = 0x0922
COM_DATA = 0x0923
ADD_USER = 0x0931
DEL_USER = 0x0932
GET_POP = 0x0933
SET_POP = 0x0934
CUSTOM = 0x0A01
ABILITY = 0x0B01
REBOOT = 0x0B02
STOP = 0x0B03
VER_INFO = 0x0B21
REQU_UPGRADE = 0x0B22
PROGRESS = 0x0B23
TRANS_POS = 0x0B24
UPGRADE_DATA = 0x0B25
SNAPSHOT = 0x0C01
PTZ = 0x0203
GUARD = 0x0501
UNGUARD = 0x0502
UP_ALARM = 0x0503
SEND_ALARM = 0x0504

DEFAULTS = {
    "ability": "1,1,0,1,0,0,0,0",
    "recordings": 3,
    "name_len": 128,
    "search_result": 0,
    "order_result": 0,
    "search_fault": "",
}

# Record lengths of the fixed configuration types.
CFG_RECORDS = {5: 268, 6: 1724, 7: 564, 40: 12, 50: 912}

DT = struct.Struct("<HHBBBBi")
BASE_TIME = datetime.datetime(2024, 3, 1, 8, 0, 0)


def pack_dt(t):
    return DT.pack(t.year, t.month, t.day, t.hour, t.minute, t.second, 0)


def unpack_dt(b):
    y, mo, d, h, mi, s, _ = DT.unpack(b)
    try:
        return datetime.datetime(y, mo, d, h, mi, s)
    except ValueError:
        return None


def ability_bytes(cfg):
    vals = [int(x, 0) for x in str(cfg["ability"]).split(",") if x.strip()]
    return bytes((vals + [0] * 8)[:8])


def name_of(ch, i, n):
    base = ("ch%02d_rec%03d_" % (ch, i)).encode()
    return (base + b"abcdefghijklmnopqrstuvwxyz" * 6)[:n]


def recordings(cfg, ch):
    """The recordings of a channel: (index, name, begin, end, kind, rec type, size KB)."""
    out = []
    for i in range(int(cfg["recordings"])):
        begin = BASE_TIME + datetime.timedelta(seconds=600 * i)
        end = begin + datetime.timedelta(seconds=300 + i)
        kind = 2 if i % 5 == 4 else 1
        out.append((i, name_of(ch, i, int(cfg["name_len"])), begin, end, kind, 1 + i % 15, 1000 + 10 * i))
    return out


def rec220(r, ch):
    i, name, begin, end, kind, rtype, size = r
    b = bytearray(220)
    b[0:len(name)] = name
    struct.pack_into("<III", b, 128, kind, 0x10 + i, rtype)
    b[140:152] = pack_dt(begin)
    b[152:164] = pack_dt(end)
    struct.pack_into("<IIII", b, 164, int((end - begin).total_seconds()) * 1000, size, 1, 1)
    struct.pack_into("<I", b, 180, ch)
    struct.pack_into("<IIIHH", b, 184, 1, 25, 1024, 1280, 720)
    struct.pack_into("<IIIII", b, 200, 2, 64, 8000, 1, 1)
    return bytes(b)


def rec192(r, ch, stream):
    i, name, begin, end, kind, rtype, size = r
    b = bytearray(192)
    b[0:len(name)] = name
    struct.pack_into("<HBBBB", b, 128, ch, stream, kind, 0, rtype)
    b[136:148] = pack_dt(begin)
    b[148:160] = pack_dt(end)
    struct.pack_into("<II", b, 160, int((end - begin).total_seconds()) * 1000, size)
    struct.pack_into("<BBBBIHHHHIHB", b, 168, 1, 1, 1, 25, 1024, 1280, 720, 2, 64, 8000, 1, 1)
    return bytes(b)


def overlapping(cfg, ch, begin, end, kinds=None):
    out = []
    for r in recordings(cfg, ch):
        if begin is not None and r[3] < begin:
            continue
        if end is not None and r[2] > end:
            continue
        if kinds is not None and r[4] not in kinds:
            continue
        out.append(r)
    return out


class OrderState:
    def __init__(self):
        self.config = {}  # (type, channel) -> bytes
        self.blob = b"KORVEN-SIM-CONFIG-BLOB"
        self.users = {"admin": [0xFF, list(range(1, 9))]}
        self.upgrades = {}  # id -> [expected, received]
        self.next_upgrade = 0x7E000001


def install(dev):
    dev.orders = OrderState()
    h = dev.handlers
    for num, fn in ((QUERY_FILE, on_query_file), (NSP_QUERY_FILE, on_nsp_query), (QUERY_FILE_RANGE, on_range_query),
                    (QUERY_FILE_DATE, on_date_query), (GET_CONFIG, on_get_config), (SET_CONFIG, on_set_config),
                    (GET_DEF_CONFIG, on_def_config), (IMP_CONFIG, on_imp_config), (EXP_CONFIG, on_exp_config),
                    (MODIFY_PWD, on_modify_pwd), (MODIFY_NET_ADDR, on_modify_net_addr), (COM_OPEN, on_com), (COM_CLOSE, on_com), (COM_DATA, on_com),
                    (ADD_USER, on_users), (DEL_USER, on_users), (GET_POP, on_users), (SET_POP, on_users),
                    (CUSTOM, on_custom), (ABILITY, on_remote), (REBOOT, on_remote), (STOP, on_remote),
                    (VER_INFO, on_upgrade), (REQU_UPGRADE, on_upgrade), (PROGRESS, on_upgrade),
                    (TRANS_POS, on_upgrade), (UPGRADE_DATA, on_upgrade), (SNAPSHOT, on_snapshot), (PTZ, on_ptz),
                    (GUARD, on_guard), (UNGUARD, on_guard)):
        h[num] = (lambda f: lambda conn, head, pkt: f(dev, conn, head, pkt))(fn)


def answer(dev, conn, head, body=b"", result=None):
    from sim.qxsp_device import encode
    if result is None:
        result = int(dev.cfg["order_result"])
    if result != 0:
        body = b""
    dev.send_packet(conn, encode(head[0], body, result=result, trans=head[3], enc=conn.enc))


def u32(pkt, off):
    return struct.unpack_from("<I", pkt, off)[0] if len(pkt) >= off + 4 else 0


def i32(pkt, off):
    return struct.unpack_from("<i", pkt, off)[0] if len(pkt) >= off + 4 else 0


def text(pkt, off, n=32):
    return pkt[off:off + n].split(b"\0", 1)[0].decode("utf-8", "replace")


# --- search ------------------------------------------------------------------------------------

def search_answer(dev, conn, head, pkt, count_off, records):
    """Echoes the request's fields up to the count, then the count and the records; the
    search_fault option spoils the length or the count."""
    result = int(dev.cfg["search_result"])
    if result != 0:
        answer(dev, conn, head, result=result)
        return
    prefix = bytearray(pkt[20:count_off].ljust(count_off - 20, b"\0"))
    n = len(records)
    fault = dev.cfg["search_fault"]
    body = bytes(prefix) + struct.pack("<I", n + (1 if fault == "count" else 0)) + b"".join(records)
    if fault == "short":
        body = body[:-1] if records else body[:-2]
    elif fault == "long":
        body += b"\0"
    answer(dev, conn, head, body, result=0)


def on_query_file(dev, conn, head, pkt):
    if len(pkt) < 64:
        dev.emit("ERR short query %d" % len(pkt))
        return
    ch, kind, typ, sub = struct.unpack_from("<IIII", pkt, 24)
    begin, end = unpack_dt(pkt[40:52]), unpack_dt(pkt[52:64])
    recs = overlapping(dev.cfg, ch, begin, end, {2} if kind == 2 else {1})
    dev.emit("QUERY_FILE %d %d %d %d %d %d" % (conn.id, ch, kind, typ, sub, len(recs)))
    search_answer(dev, conn, head, pkt, 64, [rec220(r, ch) for r in recs])


def on_nsp_query(dev, conn, head, pkt):
    if len(pkt) < 84:
        dev.emit("ERR short nsp query %d" % len(pkt))
        return
    ch, stream, ftype, mode = struct.unpack_from("<iiIi", pkt, 24)
    nev = i32(pkt, 56)
    begin, end = unpack_dt(pkt[60:72]), unpack_dt(pkt[72:84])
    kinds = {1: {1}, 2: {2}}.get(ftype)
    recs = overlapping(dev.cfg, ch, begin, end, kinds)
    dev.emit("NSP_QUERY %d %d %d %d %d %d %d" % (conn.id, ch, stream, ftype, mode, nev, len(recs)))
    search_answer(dev, conn, head, pkt, 84, [rec192(r, ch, stream) for r in recs])


def on_range_query(dev, conn, head, pkt):
    if len(pkt) < 80:
        dev.emit("ERR short range query %d" % len(pkt))
        return
    ch, stream = struct.unpack_from("<ii", pkt, 24)
    begin, end = unpack_dt(pkt[56:68]), unpack_dt(pkt[68:80])
    recs = overlapping(dev.cfg, ch, begin, end)
    dev.emit("RANGE_QUERY %d %d %d %d" % (conn.id, ch, stream, len(recs)))
    out = [pack_dt(r[2]) + pack_dt(r[3]) + struct.pack("<III", ch, stream, r[5]) for r in recs]
    search_answer(dev, conn, head, pkt, 80, out)


def on_date_query(dev, conn, head, pkt):
    if len(pkt) < 64:
        dev.emit("ERR short date query %d" % len(pkt))
        return
    ch = i32(pkt, 24)
    days = sorted({r[2].date() for r in recordings(dev.cfg, ch)})
    dev.emit("DATE_QUERY %d %d %d" % (conn.id, ch, len(days)))
    out = [struct.pack("<HBB", d.year, d.month, d.day) + struct.pack("<I", ch) + bytes(20) for d in days]
    search_answer(dev, conn, head, pkt, 64, out)


# --- configuration -----------------------------------------------------------------------------

def default_record(typ, ch):
    n = CFG_RECORDS.get(typ)
    if n is None:
        return ("CFG-TYPE-%d" % typ).encode()
    b = bytearray((typ * 7 + i) & 0xFF for i in range(n))
    struct.pack_into("<i", b, 0, ch)
    return bytes(b)


def on_get_config(dev, conn, head, pkt):
    typ = i32(pkt, 24)
    req = pkt[32:]
    ch = i32(pkt, 32) if typ in CFG_RECORDS else -1
    rec = dev.orders.config.get((typ, ch)) or default_record(typ, ch)
    if not dev.cfg["quiet"]:
        dev.emit("GET_CONFIG %d %d %d %d" % (conn.id, typ, ch, len(req)))
    answer(dev, conn, head, bytes(4) + struct.pack("<iI", typ, 0) + rec)


def on_set_config(dev, conn, head, pkt):
    typ = i32(pkt, 24)
    data = pkt[32:]
    ch = i32(pkt, 32) if typ in CFG_RECORDS else -1
    dev.emit("SET_CONFIG %d %d %d %d" % (conn.id, typ, ch, len(data)))
    if int(dev.cfg["order_result"]) == 0:
        if typ in CFG_RECORDS:
            old = dev.orders.config.get((typ, ch)) or default_record(typ, ch)
            data = data + old[len(data):]
        dev.orders.config[(typ, ch)] = bytes(data)
    answer(dev, conn, head)


def on_def_config(dev, conn, head, pkt):
    typ = i32(pkt, 24)
    dev.emit("DEF_CONFIG %d %d" % (typ, i32(pkt, 28)))
    answer(dev, conn, head, bytes(16) + default_record(typ, 0))


def on_imp_config(dev, conn, head, pkt):
    dev.emit("IMP_CONFIG %d" % (len(pkt) - 28))
    if int(dev.cfg["order_result"]) == 0:
        dev.orders.blob = bytes(pkt[28:])
    answer(dev, conn, head)


def on_exp_config(dev, conn, head, pkt):
    dev.emit("EXP_CONFIG")
    answer(dev, conn, head, bytes(8) + dev.orders.blob)


# --- users, serial port, custom, remote control --------------------------------------------------

def on_modify_pwd(dev, conn, head, pkt):
    user, old, new = text(pkt, 20), text(pkt, 52), text(pkt, 84)
    result = int(dev.cfg["order_result"])
    if result == 0 and user == dev.cfg["user"]:
        if old != dev.cfg["password"]:
            result = 4
        else:
            dev.cfg["password"] = new
    dev.emit("MODIFY_PWD %s %d" % (user, result))
    dev.emit("MODIFY_PWD_VAL %s %s %s" % (user or "-", old or "-", new or "-"))
    answer(dev, conn, head, result=result)


def on_modify_net_addr(dev, conn, head, pkt):
    if len(pkt) < 110:
        dev.emit("ERR modify net addr length %d" % len(pkt))
        return
    mac = "-".join("%02X" % b for b in pkt[52:58])
    result = int(dev.cfg["order_result"])
    dev.emit("MODIFY_NET_ADDR %s %s %d %s %s %s %d" % (text(pkt, 20) or "-", mac, u32(pkt, 58), text(pkt, 62, 16) or "-",
                                                      text(pkt, 78, 16) or "-", text(pkt, 94, 16) or "-", result))
    answer(dev, conn, head, result=result)


def on_com(dev, conn, head, pkt):
    num = head[0]
    port = i32(pkt, 24)
    if num == COM_OPEN:
        dev.emit("COM_OPEN %d %s" % (port, " ".join(str(i32(pkt, 28 + 4 * k)) for k in range(5))))
    elif num == COM_CLOSE:
        dev.emit("COM_CLOSE %d" % port)
    else:
        n = i32(pkt, 32)
        dev.emit("COM_DATA %d %s" % (port, pkt[36:36 + max(0, n)].hex()))
    answer(dev, conn, head)


def on_users(dev, conn, head, pkt):
    num = head[0]
    users = dev.orders.users
    result = int(dev.cfg["order_result"])
    if num == ADD_USER:
        user = text(pkt, 24)
        flags, count = struct.unpack_from("<Ii", pkt, 88)
        count = max(0, min(64, count))
        dev.emit("ADD_USER %s" % user)
        if result == 0:
            users[user] = [flags, list(struct.unpack_from("<%dI" % count, pkt, 96))]
        answer(dev, conn, head, result=result)
    elif num == DEL_USER:
        user = text(pkt, 24)
        dev.emit("DEL_USER %s" % user)
        if result == 0 and users.pop(user, None) is None:
            result = 3
        answer(dev, conn, head, result=result)
    elif num == GET_POP:
        user = text(pkt, 24)
        dev.emit("GET_POP %s" % user)
        if result == 0 and user not in users:
            result = 3
        body = bytearray(300)
        if result == 0:
            flags, rights = users[user]
            body[4:4 + len(user.encode())] = user.encode()
            struct.pack_into("<Ii", body, 36, flags, len(rights))
            struct.pack_into("<%dI" % len(rights), body, 44, *rights)
        answer(dev, conn, head, bytes(body), result=result)
    else:
        user = text(pkt, 24)
        flags, count = struct.unpack_from("<Ii", pkt, 56)
        count = max(0, min(64, count))
        dev.emit("SET_POP %s %d" % (user, count))
        if result == 0 and user not in users:
            result = 3
        if result == 0:
            users[user] = [flags, list(struct.unpack_from("<%dI" % count, pkt, 64))]
        answer(dev, conn, head, result=result)


def on_custom(dev, conn, head, pkt):
    if head[1] & 3 != 0:
        # The client's answer to a custom request of the device.
        dev.emit("CUSTOM_RESP %d %d" % (conn.id, head[2]))
        return
    func, n = i32(pkt, 20), i32(pkt, 24)
    data = pkt[28:28 + max(0, n)]
    dev.emit("CUSTOM %d %d %s" % (conn.id, func, data.hex()))
    answer(dev, conn, head, struct.pack("<ii", func, len(data) + 5) + b"ECHO:" + bytes(reversed(data)))


def on_remote(dev, conn, head, pkt):
    num = head[0]
    if num == ABILITY:
        typ = i32(pkt, 24)
        dev.emit("ABILITY %d" % typ)
        answer(dev, conn, head, bytes(4) + struct.pack("<iI", typ, 0) + ("ability-%d:" % typ).encode() + ability_bytes(dev.cfg))
    else:
        dev.emit("REBOOT" if num == REBOOT else "STOP")
        answer(dev, conn, head)


def on_upgrade(dev, conn, head, pkt):
    num = head[0]
    ups = dev.orders.upgrades
    if num == VER_INFO:
        dev.emit("VER_INFO")
        answer(dev, conn, head, bytes(4) + struct.pack("<HHHH", 2, 16, 0, 1) + b"SIMFW-r1")
    elif num == REQU_UPGRADE:
        a, b = struct.unpack_from("<HH", pkt, 24)
        total = i32(pkt, 28)
        uid = dev.orders.next_upgrade
        dev.orders.next_upgrade += 1
        ups[uid] = [total, 0]
        dev.emit("UPGRADE %d %d %d %d" % (uid, a, b, total))
        answer(dev, conn, head, bytes(12) + struct.pack("<I", uid))
    elif num in (PROGRESS, TRANS_POS):
        uid = u32(pkt, 20)
        total, got = ups.get(uid, [0, 0])
        value = got if num == TRANS_POS else (100 if total <= 0 else min(100, got * 100 // total))
        dev.emit("PROGRESS %d %d" % (uid, value))
        answer(dev, conn, head, bytes(4) + struct.pack("<i", value), result=None if uid in ups else 13)
    else:
        uid, n = u32(pkt, 20), i32(pkt, 24)
        data = pkt[28:28 + max(0, n)]
        if uid in ups:
            ups[uid][1] += len(data)
        dev.emit("UPGRADE_DATA %d %d %d" % (uid, len(data), ups.get(uid, [0, 0])[1]))
        answer(dev, conn, head, result=None if uid in ups else 13)


def on_snapshot(dev, conn, head, pkt):
    value, typ = i32(pkt, 20), i32(pkt, 24)
    dev.emit("SNAPSHOT %d %d" % (value, typ))
    blocks = b"".join(("snap%d-type%d" % (k, typ)).encode().ljust(64, b"\0") for k in range(4))
    answer(dev, conn, head, bytes(8) + blocks)


def on_ptz(dev, conn, head, pkt):
    ch, cmd, p1, p2, p3 = struct.unpack_from("<iiIII", pkt, 24) if len(pkt) >= 44 else (0, 0, 0, 0, 0)
    dev.emit("PTZ %d %d %d %d %d" % (ch, cmd, p1, p2, p3))
    answer(dev, conn, head)


def on_guard(dev, conn, head, pkt):
    conn.guard = head[0] == GUARD
    dev.emit("%s %d" % ("GUARD" if conn.guard else "UNGUARD", conn.id))
    answer(dev, conn, head)


# --- pushes ------------------------------------------------------------------------------------

def command(dev, cmd, c):
    """Runs the commands of this module; False for any other."""
    from sim.qxsp_device import encode
    if cmd == "alarm":
        ch, typ, param = int(c.get("channel", 0)), int(c.get("type", 1)), int(c.get("param", 0))
        txt = str(c.get("text", "")).encode("utf-8") + b"\0"
        t = pack_dt(datetime.datetime(2024, 3, 1, 9, 30, 0))
        if c.get("send"):
            pkt = encode(SEND_ALARM, struct.pack("<i", ch) + t + struct.pack("<i", typ) + txt, flags=0)
        else:
            pkt = encode(UP_ALARM, struct.pack("<ii", ch, typ) + t + struct.pack("<i", param) + txt, flags=0)
        for conn in list(dev.conns.values()):
            if conn.logged_in:
                dev.send_packet(conn, pkt)
        return True
    if cmd == "custom":
        data = bytes.fromhex(c.get("hex", ""))
        pkt = encode(CUSTOM, struct.pack("<ii", int(c.get("func", 0)), len(data)) + data, flags=0)
        for conn in list(dev.conns.values()):
            if conn.logged_in:
                dev.send_packet(conn, pkt)
        return True
    return False


def add_args(ap):
    ap.add_argument("--ability", default=DEFAULTS["ability"], help="the eight capability bytes of the login answer")
    ap.add_argument("--recordings", type=int, default=DEFAULTS["recordings"], help="recordings per channel")
    ap.add_argument("--name-len", type=int, default=DEFAULTS["name_len"], help="characters of a recording's name")
    ap.add_argument("--search-result", type=int, default=0, help="result of every search answer")
    ap.add_argument("--order-result", type=int, default=0, help="result of every other order's answer")
    ap.add_argument("--search-fault", default="", choices=["", "short", "long", "count"],
                    help="search answers one byte short, one byte long, or with one record too many counted")


def options(a):
    return {"ability": a.ability, "recordings": a.recordings, "name_len": a.name_len,
            "search_result": a.search_result, "order_result": a.order_result, "search_fault": a.search_fault}
