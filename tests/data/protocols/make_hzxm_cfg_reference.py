#!/usr/bin/env python3
"""Reference conversions of HZXM configuration documents, written from the documents' rules.

For every case: the device's document (from sim.hzxm_config_docs) as the 1042 answer carries it,
the record a read derives from it (bytes, little-endian, in the configuration record layout), a
changed record, and the document a write of that record makes from the answer (top-level "Ret"
removed). The output, hzxm_cfg_reference.json next to this script, is committed; the C++ tests
compare the module's readers and writers with it.

Run from the repository root: python3 tests/data/protocols/make_hzxm_cfg_reference.py
"""
import copy
import json
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from sim import hzxm_config_docs as docs  # noqa: E402

SESSION = "0x00000011"


# ---- value encodings -------------------------------------------------------------------------

def c_atoi(s):
    m = re.match(r"[+-]?\d*", s)
    t = m.group(0)
    if t in ("", "+", "-"):
        return 0, s[len(t):]
    return int(t), s[len(t):]


def parse_time(s, old=(0, 0, 0)):
    """Three decimal values separated by colons after blanks and tabs; a missing one is 0."""
    s = s.lstrip(" \t")
    vals = []
    rest = s
    for i in range(3):
        if rest is None:
            vals.append(0)
            continue
        v, rest = c_atoi(rest.lstrip(" \t") if i == 0 else rest)
        vals.append(v & 0xFF)
        rest = rest[1:] if rest.startswith(":") else None
    return tuple(vals)


def parse_sect(s, old):
    flag = 1 if s[:1] == "1" else 0
    begin, end = old[1], old[2]
    if len(s) >= 3:
        begin = parse_time(s[2:])
        if "-" in s:
            end = parse_time(s[s.index("-") + 1:])
    return (flag, begin, end)


def time_text(t):
    return "%2.2d:%2.2d:%2.2d" % t


def sect_text(flag, b, e):
    return "%d %s-%s" % (1 if flag else 0, time_text(b), time_text(e))


def flag(v):
    return 1 if v else 0


def channel(name):
    assert name.endswith("]")
    return int(name[name.rindex("[") + 1:-1])


def pack_sect(s):
    f, b, e = s
    return struct.pack("<i4B4B", f, b[0], b[1], b[2], 0, e[0], e[1], e[2], 0)


def text_field(s, n):
    b = s.encode()[: n - 1]
    return b + b"\0" * (n - len(b))


ZERO_SECT = (0, (0, 0, 0), (0, 0, 0))


# ---- type 6 ----------------------------------------------------------------------------------

def read_motion(doc):
    n = doc["Name"]
    d = doc[n]
    eh = d["EventHandler"]
    r = {
        "ch": channel(n), "enable": flag(d["Enable"]), "valid": [1] * 7, "level": d["Level"],
        "region": [int(x, 16) for x in d["Region"]], "photo": flag(eh["SnapEnable"]),
        "rec": flag(eh["RecordEnable"]), "reclatch": eh["RecordLatch"], "aout": flag(eh["AlarmOutEnable"]),
        "aoutlatch": eh["AlarmOutLatch"], "beep": flag(eh["BeepEnable"]),
        "week": [parse_sect(eh["TimeSection"][i // 6][i % 6], ZERO_SECT) for i in range(42)],
        "mail": flag(eh["MailEnable"]), "texts": list(d["Region"]),
    }
    return r


def pack_motion(r):
    b = struct.pack("<9ii", r["ch"], r["enable"], *r["valid"], r["level"])
    b += struct.pack("<32I", *r["region"])
    b += struct.pack("<6i", r["photo"], r["rec"], r["reclatch"], r["aout"], r["aoutlatch"], r["beep"])
    b += b"".join(pack_sect(s) for s in r["week"])
    b += struct.pack("<i", r["mail"])
    b += b"".join(text_field(t, 32) for t in r["texts"])
    assert len(b) == 1724
    return b


def set_flag(obj, key, v):
    obj[key] = bool(v) if isinstance(obj[key], bool) else (1 if v else 0)


def write_motion(answer, r):
    doc = copy.deepcopy(answer)
    n = doc["Name"]
    d = doc[n]
    eh = d["EventHandler"]
    lvl, reg, photo, rec, aout, beep, tsv = r["valid"]
    set_flag(d, "Enable", r["enable"])
    if lvl:
        d["Level"] = r["level"]
    if reg:
        d["Region"] = ["0x%8.8X" % v for v in r["region"]]
    if photo:
        set_flag(eh, "SnapEnable", r["photo"])
    set_flag(eh, "MailEnable", r["mail"])
    if rec:
        set_flag(eh, "RecordEnable", r["rec"])
        eh["RecordLatch"] = r["reclatch"]
    if aout:
        set_flag(eh, "AlarmOutEnable", r["aout"])
        eh["AlarmOutLatch"] = r["aoutlatch"]
    if beep:
        set_flag(eh, "BeepEnable", r["beep"])
    if tsv:
        eh["TimeSection"] = [[sect_text(*r["week"][d6 * 6 + s]) for s in range(6)] for d6 in range(7)]
    doc.pop("Ret", None)
    return doc


# ---- type 7 ----------------------------------------------------------------------------------

def read_probe(doc):
    n = doc["Name"]
    d = doc[n]
    eh = d["EventHandler"]
    return {
        "ch": channel(n), "enable": flag(d["Enable"]), "valid": [1] * 6,
        "sensor": {"NC": 0, "NO": 1}[d["SensorType"]], "photo": flag(eh["SnapEnable"]),
        "rec": flag(eh["RecordEnable"]), "reclatch": eh["RecordLatch"], "aout": flag(eh["AlarmOutEnable"]),
        "aoutlatch": eh["AlarmOutLatch"], "beep": flag(eh["BeepEnable"]),
        "week": [parse_sect(eh["TimeSection"][i // 6][i % 6], ZERO_SECT) for i in range(42)],
    }


def pack_probe(r):
    b = struct.pack("<8i", r["ch"], r["enable"], *r["valid"])
    b += struct.pack("<7i", r["sensor"], r["photo"], r["rec"], r["reclatch"], r["aout"], r["aoutlatch"], r["beep"])
    b += b"".join(pack_sect(s) for s in r["week"])
    assert len(b) == 564
    return b


def write_probe(answer, r):
    doc = copy.deepcopy(answer)
    n = doc["Name"]
    d = doc[n]
    eh = d["EventHandler"]
    sensor, photo, rec, aout, beep, tsv = r["valid"]
    set_flag(d, "Enable", r["enable"])
    if sensor:
        d["SensorType"] = "NO" if r["sensor"] else "NC"
    if photo:
        set_flag(eh, "SnapEnable", r["photo"])
    if rec:
        set_flag(eh, "RecordEnable", r["rec"])
        eh["RecordLatch"] = r["reclatch"]
    if aout:
        set_flag(eh, "AlarmOutEnable", r["aout"])
        eh["AlarmOutLatch"] = r["aoutlatch"]
    if beep:
        set_flag(eh, "BeepEnable", r["beep"])
    if tsv:
        eh["TimeSection"] = [[sect_text(*r["week"][d6 * 6 + s]) for s in range(6)] for d6 in range(7)]
    doc.pop("Ret", None)
    return doc


# ---- type 40 ---------------------------------------------------------------------------------

def flag_text_value(s):
    if s.startswith("0x"):
        s = s[2:]
    return 1 if c_atoi(s)[0] else 0


def read_camera(doc):
    n = doc["Name"]
    d = doc[n]
    return {"ch": channel(n), "flip": flag_text_value(d["PictureFlip"]), "mirror": flag_text_value(d["PictureMirror"])}


def pack_camera(r):
    return struct.pack("<3i", r["ch"], r["flip"], r["mirror"])


def write_camera(answer, r):
    doc = copy.deepcopy(answer)
    d = doc[doc["Name"]]
    d["PictureFlip"] = "0x%8.8x" % (r["flip"] & 0xFFFFFFFF)
    d["PictureMirror"] = "0x%8.8x" % (r["mirror"] & 0xFFFFFFFF)
    doc.pop("Ret", None)
    return doc


# ---- type 50 ---------------------------------------------------------------------------------

def read_record(doc):
    n = doc["Name"]
    d = doc[n]
    sects = []
    for i in range(42):
        m = int(d["Mask"][i // 6][i % 6], 16)
        _, b, e = parse_sect(d["TimeSection"][i // 6][i % 6], ZERO_SECT)
        sects.append((m & 1, (m >> 2) & 1, (m >> 1) & 1, b, e))
    return {"ch": channel(n), "packet": d["PacketLength"], "pre": d["PreRecord"], "sects": sects,
            "mode": d["RecordMode"], "redundancy": flag(d["Redundancy"])}


def pack_record(r):
    b = struct.pack("<9i", r["ch"], 0, r["packet"], r["pre"], 0, 0, 0, 0, 0)
    for f0, f2, f1, bt, et in r["sects"]:
        b += struct.pack("<3i4B4B", f0, f2, f1, bt[0], bt[1], bt[2], 0, et[0], et[1], et[2], 0)
    b += text_field(r["mode"], 32) + struct.pack("<i", r["redundancy"])
    assert len(b) == 912
    return b


def write_record(answer, r):
    doc = copy.deepcopy(answer)
    d = doc[doc["Name"]]
    set_flag(d, "Redundancy", r["redundancy"])
    if r["pre"]:
        d["PreRecord"] = r["pre"]
    if r["packet"]:
        d["PacketLength"] = r["packet"]
    d["RecordMode"] = r["mode"]
    for i, (f0, f2, f1, bt, et) in enumerate(r["sects"]):
        b0, b1, b2 = flag(f0), flag(f1), flag(f2)
        d["TimeSection"][i // 6][i % 6] = sect_text(b0 | b1 | b2, bt, et)
        d["Mask"][i // 6][i % 6] = "0x%8.8x" % (b0 + 2 * b1 + 4 * b2)
    doc.pop("Ret", None)
    return doc


# ---- type 10 --------------------------------------------------------------------------------

def read_email(doc):
    d = doc[doc["Name"]]
    ms = d["MailServer"]
    sched = []
    for t in d["Schedule"][:2]:
        f, b, e = parse_sect(t, ZERO_SECT)
        if t[:1] not in ("0", "1"):
            f = 0
        sched.append((f, b, e))
    return {"server": ms["Name"], "user": ms["UserName"], "pwd": ms["Password"], "anon": flag(ms["Anonymity"]),
            "port": ms["Port"], "rcv": d["Recievers"][0], "send": d["SendAddr"], "title": d["Title"],
            "sched": sched, "ssl": flag(d["UseSSL"]), "enable": flag(d["Enable"])}


def pack_email(r):
    b = text_field(r["server"], 128) + text_field(r["user"], 128) + text_field(r["pwd"], 128)
    b += struct.pack("<ii", r["anon"], r["port"])
    b += text_field(r["rcv"], 128) + text_field(r["send"], 128) + text_field(r["title"], 128)
    b += b"".join(pack_sect(s) for s in r["sched"]) + struct.pack("<ii", r["ssl"], r["enable"])
    assert len(b) == 808
    return b


def write_email(answer, r):
    doc = copy.deepcopy(answer)
    d = doc[doc["Name"]]
    set_flag(d, "Enable", r["enable"])
    if r["enable"]:
        ms = d["MailServer"]
        set_flag(ms, "Anonymity", r["anon"])
        ms["Name"], ms["Port"], ms["UserName"], ms["Password"] = r["server"], r["port"], r["user"], r["pwd"]
        d["Recievers"][0] = r["rcv"]
        d["Title"], d["SendAddr"] = r["title"], r["send"]
        set_flag(d, "UseSSL", r["ssl"])
    doc.pop("Ret", None)
    return doc


# ---- type 5 ---------------------------------------------------------------------------------

COMPRESSION = {"H.264": 10, "MPEG4": 11, "MJPG": 12}
RESOLUTION = ["1080P", "720P", "D1", "HD1", "BCIF", "CIF", "QCIF", "VGA", "QVGA", "SVCD", "QQVGA", "SXVGA", "UXGA"]
BRC = {"CBR": 1, "VBR": 2, "MBR": 3}
STREAM_KEYS = ["ven", "aen", "codec", "res", "brc", "bitrate", "fps", "gop", "quality",
               "acodec", "abitrate", "asample", "avol"]


def read_codec(doc, ch):
    """(result code, record); fields not reached stay 0."""
    r = {"ch": ch, "main": dict.fromkeys(STREAM_KEYS, 0), "sub": dict.fromkeys(STREAM_KEYS, 0)}
    arr = doc["Simplify.Encode"][:64]
    if not 0 <= ch < len(arr):
        return 130, r
    for key, fmt in (("main", "MainFormat"), ("sub", "ExtraFormat")):
        f = arr[ch][fmt]
        s = r[key]
        v = f["Video"]
        s["ven"], s["aen"] = flag(f["VideoEnable"]), flag(f["AudioEnable"])
        if v["Compression"] not in COMPRESSION:
            return 131, r
        s["codec"] = COMPRESSION[v["Compression"]]
        if v["Resolution"] not in RESOLUTION:
            return 132, r
        s["res"] = RESOLUTION.index(v["Resolution"]) + 1
        if v["BitRateControl"] not in BRC:
            return 133, r
        s["brc"] = BRC[v["BitRateControl"]]
        s["bitrate"], s["fps"], s["gop"], s["quality"] = v["BitRate"], v["FPS"], v["GOP"], v["Quality"]
    return 0, r


def pack_codec(r):
    b = struct.pack("<ii", r["ch"], 0)
    for key in ("main", "sub"):
        b += struct.pack("<13i", *[r[key][k] for k in STREAM_KEYS])
    b += b"\0" * 156
    assert len(b) == 268
    return b


def write_codec(answer, r):
    doc = copy.deepcopy(answer)
    ch = r["ch"]
    el = copy.deepcopy(doc["Simplify.Encode"][ch])
    for key, fmt in (("main", "MainFormat"), ("sub", "ExtraFormat")):
        s = r[key]
        f = el[fmt]
        v = f["Video"]
        v["Quality"] = s["quality"]
        if s["brc"] in (1, 2, 3):
            v["BitrateControl"] = {3: "MBR", 2: "VBR", 1: "CBR"}[s["brc"]]
        v["FPS"] = s["fps"]
        f["AudioEnable"] = 1 if s["aen"] else 0
        if 1 <= s["res"] <= 13:
            v["Resolution"] = RESOLUTION[s["res"] - 1]
    name = "Simplify.Encode.[%d]" % ch
    doc[name] = el
    doc["Name"] = name
    doc.pop("Simplify.Encode", None)
    doc.pop("Ret", None)
    return doc


# ---- types 2, 3, 4: network documents --------------------------------------------------------

def addr_ip(text):
    """A device address text ("0x" and eight hexadecimal digits, last pair first octet)."""
    assert len(text) == 10 and text[:2] in ("0x", "0X")
    v = int(text[2:], 16)
    return "%d.%d.%d.%d" % (v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24)


def ip_addr(ip):
    o = [int(x) for x in ip.split(".")]
    return "0x%8.8X" % (o[0] | o[1] << 8 | o[2] << 16 | o[3] << 24)


def dhcp_flag(dhcp_doc, iface):
    for e in dhcp_doc["NetWork.NetDHCP"]:
        if e["Interface"] == iface:
            return flag(e["Enable"])
    return 0


def read_wired(dhcp_doc, doc):
    d = doc["NetWork.NetCommon"]
    return {"dhcp": dhcp_flag(dhcp_doc, "eth0"), "ip": addr_ip(d["HostIP"]), "mask": addr_ip(d["Submask"]),
            "gw": addr_ip(d["GateWay"])}


def pack_wired(r):
    b = b"\0" * 64 + struct.pack("<i", r["dhcp"]) + text_field(r["ip"], 16) + text_field(r["mask"], 16)
    b += text_field(r["gw"], 16)
    assert len(b) == 116
    return b


WIFI_KEYS = ["enable", "ssid", "pwd", "v_auth", "v_enc", "v_ch", "v_rssi", "auth", "enc", "ch", "rssi", "setnet",
             "dhcp", "ip", "mask", "gw"]


def read_wifi(dhcp_doc, doc):
    d = doc["NetWork.Wifi"]
    return {"enable": flag(d["Enable"]), "ssid": d["SSID"], "pwd": d["Keys"], "v_auth": 1, "v_enc": 1, "v_ch": 1,
            "v_rssi": 0, "auth": d["Auth"], "enc": d["EncrypType"], "ch": d["Channel"], "rssi": 0, "setnet": 1,
            "dhcp": dhcp_flag(dhcp_doc, "eth2"), "ip": addr_ip(d["HostIP"]), "mask": addr_ip(d["Submask"]),
            "gw": addr_ip(d["GateWay"])}


def pack_wifi(r):
    b = b"\0" * 64 + struct.pack("<i", r["enable"]) + text_field(r["ssid"], 32) + text_field(r["pwd"], 32)
    b += struct.pack("<4i", r["v_auth"], r["v_enc"], r["v_ch"], r["v_rssi"])
    b += text_field(r["auth"], 32) + text_field(r["enc"], 32)
    b += struct.pack("<4i", r["ch"], r["rssi"], r["setnet"], r["dhcp"])
    b += text_field(r["ip"], 16) + text_field(r["mask"], 16) + text_field(r["gw"], 16)
    assert len(b) == 276
    return b


def write_wifi(dhcp_doc, wifi_doc, ap_doc, r):
    """(access point looked up, the wireless document, the DHCP document or None)."""
    cur = copy.deepcopy(wifi_doc["NetWork.Wifi"])
    ap = None
    looked_up = bool(r["enable"]) and r["ssid"] != cur["SSID"]
    if looked_up:
        for e in ap_doc["WifiAP"]["WifiAP"][:ap_doc["WifiAP"]["Numbers"]]:
            if e["SSID"] == r["ssid"]:
                ap = e
                break
    cur["Enable"] = bool(r["enable"])
    if r["enable"]:
        cur["SSID"], cur["Keys"] = r["ssid"], r["pwd"]
        if ap:
            cur["Auth"], cur["EncrypType"], cur["NetType"] = ap["Auth"], ap["EncrypType"], ap["NetType"]
    dhcp_out = None
    if r["setnet"]:
        entries = copy.deepcopy(dhcp_doc["NetWork.NetDHCP"])
        for e in entries:
            if e["Interface"] == "eth2":
                if flag(e["Enable"]) != flag(r["dhcp"]):
                    e["Enable"] = bool(r["dhcp"])
                    dhcp_out = {"Name": "NetWork.NetDHCP", "NetWork.NetDHCP": entries, "SessionID": SESSION}
                break
        cur["HostIP"], cur["Submask"], cur["GateWay"] = ip_addr(r["ip"]), ip_addr(r["mask"]), ip_addr(r["gw"])
    cur["KeyType"] = 1
    return looked_up, {"Name": "NetWork.Wifi", "NetWork.Wifi": cur, "SessionID": SESSION}, dhcp_out


def read_ap(doc):
    w = doc["WifiAP"]
    n = w["Numbers"]
    assert 0 <= n <= 32
    b = struct.pack("<i", n)
    for e in w["WifiAP"][:n]:
        b += text_field(e["SSID"], 32) + text_field(e["Auth"], 32) + text_field(e["EncrypType"], 32)
        b += struct.pack("<ii", e["Channel"], 100)
    return b


# ---- types 11, 20, 22, 24, 60 ----------------------------------------------------------------

def read_capability(doc):
    b = struct.pack("<i", 2)
    for e in doc["EncodeCapability"]["EncodeInfo"][:2]:
        b += text_field(e["CompressionMask"], 32) + struct.pack("<ii", flag(e["Enable"]), flag(e["HaveAudio"]))
        b += text_field(e["ResolutionMask"], 32) + text_field(e["StreamType"], 32)
    b += b"\0" * (2 * 104)
    assert len(b) == 420
    return b


def read_time(doc):
    m = re.match(r"(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)$", doc["OPTimeQuery"])
    y, mo, d, h, mi, se = (int(x) for x in m.groups())
    return struct.pack("<HH4Bi", y, mo, d, h, mi, se, 0)


def read_titles(doc, ch):
    t = doc["ChannelTitle"]
    assert len(t) <= 64
    b = struct.pack("<i", ch) + b"".join(text_field(x, 64) for x in t) + b"\0" * (64 * (64 - len(t)))
    assert len(b) == 4100
    return b


def write_titles(doc, titles):
    n = len(doc["ChannelTitle"])
    return {"Name": "ChannelTitle", "ChannelTitle": titles[:n], "SessionID": SESSION}


def read_sysinfo(doc):
    d = doc["SystemInfo"]
    g = lambda k: d.get(k, 0)  # noqa: E731
    t = lambda k, n: text_field(d.get(k, ""), n)  # noqa: E731
    b = struct.pack("<3i", g("AlarmInChannel"), g("AlarmOutChannel"), 0) + t("BuildTime", 32)
    b += struct.pack("<i", g("CombineSwitch")) + t("DeviceRunTime", 16) + struct.pack("<i", g("ExtraChannel"))
    b += t("HardWare", 32) + t("SerialNo", 32) + t("SoftWareVersion", 64)
    b += struct.pack("<4i", g("TalkInChannel"), g("TalkOutChannel"), g("VideoInChannel"), g("VideoOutChannel"))
    assert len(b) == 212
    return b


def read_storage(doc):
    s = doc["StorageInfo"][0]
    n = s["PartNumber"]
    assert 0 <= n <= 16
    b = struct.pack("<i", n)
    for p in s["Partition"][:n]:
        b += struct.pack("<iII", p["LogicSerialNo"], int(p["TotalSpace"], 16), int(p["RemainSpace"], 16))
    b += b"\0" * (12 * (16 - n))
    assert len(b) == 196
    return b


# ---- type 71 ---------------------------------------------------------------------------------

def read_widgets(doc):
    arr = doc["AVEnc.VideoWidget"]
    assert len(arr) <= 64
    ws = []
    for el in arr:
        ws.append({"name": el["ChannelTitle"]["Name"], "serial": el["ChannelTitle"]["SerialNo"],
                   "title": dict(el["ChannelTitleAttribute"]), "covers": [dict(c) for c in el["Covers"][:8]],
                   "num": el["CoversNum"], "time": dict(el["TimeTitleAttribute"])})
    return {"count": len(arr), "w": ws}


def pack_attr(a, pos_first=False):
    return (text_field(a["BackColor"], 32) + struct.pack("<i", flag(a["EncodeBlend"])) + text_field(a["FrontColor"], 32)
            + struct.pack("<i", flag(a["PreviewBlend"])) + struct.pack("<4i", *a["RelativePos"]))


def pack_widgets(r):
    b = struct.pack("<i", r["count"])
    for w in r["w"]:
        e = text_field(w["name"], 128) + text_field(w["serial"], 128) + pack_attr(w["title"])
        e += b"".join(pack_attr(c) for c in w["covers"]) + struct.pack("<i", w["num"]) + pack_attr(w["time"])
        assert len(e) == 1140
        b += e
    b += b"\0" * (1140 * (64 - len(r["w"])))
    assert len(b) == 72964
    return b


def write_widgets(answer, r):
    doc = copy.deepcopy(answer)
    arr = doc["AVEnc.VideoWidget"]
    for i in range(r["count"]):
        w, el = r["w"][i], arr[i]
        el["ChannelTitle"]["Name"] = w["name"]
        set_flag(el["ChannelTitleAttribute"], "EncodeBlend", flag(w["title"]["EncodeBlend"]))
        set_flag(el["TimeTitleAttribute"], "EncodeBlend", flag(w["time"]["EncodeBlend"]))
        for c in range(8):
            set_flag(el["Covers"][c], "EncodeBlend", flag(w["covers"][c]["EncodeBlend"]))
            if flag(w["covers"][c]["EncodeBlend"]):
                el["Covers"][c]["RelativePos"] = list(w["covers"][c]["RelativePos"])
    doc.pop("Ret", None)
    return doc


def widgets_change(r):
    w = r["w"][1]
    w["name"] = "Gate \"B\""
    w["title"]["EncodeBlend"] = False
    w["covers"][1]["RelativePos"] = [1, 2, 3, 4]   # blended: written
    w["covers"][2]["RelativePos"] = [5, 6, 7, 8]   # not blended: left
    w["covers"][3]["EncodeBlend"] = True
    w["covers"][3]["RelativePos"] = [9, 10, 11, 12]
    r["w"][0]["name"] = "left alone"  # below the count only
    r["count"] = 2
    return r


# ---- cases -----------------------------------------------------------------------------------

def answer(doc):
    a = dict(doc)
    a["Ret"] = 100
    a["SessionID"] = SESSION
    return a


def case(name, ctype, doc, read, pack, change, write):
    a = answer(doc)
    rec = read(a)
    changed = change(copy.deepcopy(rec))
    return {
        "name": name, "type": ctype, "answer": json.dumps(a),
        "record": pack(rec).hex(), "changed": pack(changed).hex(), "written": write(a, changed),
    }


def motion_all(r):
    r.update(enable=0, level=5, photo=1, rec=0, reclatch=7, aout=1, aoutlatch=3, beep=0, mail=1)
    r["region"] = [(i * 0x1111) & 0x3FFFFF for i in range(32)]
    r["week"][3] = (1, (6, 5, 4), (23, 59, 58))
    return r


def motion_beep_only(r):
    r = motion_all(r)
    r["valid"] = [0, 0, 0, 0, 0, 1, 0]
    return r


def probe_change(r):
    r.update(enable=1, sensor=5, photo=1, rec=0, reclatch=9, beep=0)
    r["week"][41] = (1, (1, 2, 3), (4, 5, 6))
    return r


def probe_nc(r):
    r.update(sensor=0)
    r["valid"] = [1, 0, 0, 0, 0, 0]
    return r


def camera_change(r):
    r.update(flip=1, mirror=0)
    return r


def record_change(r):
    r.update(pre=0, packet=30, redundancy=1, mode="ManualRecord")
    r["sects"][0] = (1, 1, 0, (1, 0, 0), (2, 0, 0))   # mask bits 0 and 2: 0x00000005
    r["sects"][1] = (0, 0, 0, (3, 0, 0), (4, 0, 0))
    return r


def codec_case(name, doc, ch, change):
    a = answer(doc)
    code, rec = read_codec(a, ch)
    c = {"name": name, "type": 5, "answer": json.dumps(a), "read_ch": ch, "read_result": code,
         "record": pack_codec(rec).hex()}
    if change:
        changed = change(copy.deepcopy(rec))
        c["changed"] = pack_codec(changed).hex()
        c["written"] = write_codec(a, changed)
    return c


def codec_change(r):
    r["main"].update(quality=6, brc=3, fps=20, aen=0, res=1, bitrate=4096, gop=9)
    r["sub"].update(quality=2, brc=7, fps=10, aen=1, res=14)  # control and resolution out of range: left
    return r


def codec_960h():
    d = docs.encode(2)
    d["Simplify.Encode"][1]["MainFormat"]["Video"]["Resolution"] = "960H"
    return d


def email_enable(r):
    r.update(enable=1, server="mail.\"quoted\".example", port=465, user="u\\ser", pwd="secret",
             rcv="me@example.com", send="cam2@example.com", title="Motion \"alarm\"", ssl=1, anon=1)
    return r


def email_disable(r):
    r.update(enable=0, server="changed", port=1, title="changed", ssl=1)
    return r


def network_cases():
    """Types 2 and 3 read two documents (the DHCP list first); the wireless write is checked as
    the documents it sends and whether it looked the network up."""
    dh, nc, wf, ap = answer(docs.dhcp()), answer(docs.net_common()), answer(docs.wifi()), answer(docs.wifi_ap())
    out = [{"name": "wired", "type": 2, "dhcp_answer": json.dumps(dh), "answer": json.dumps(nc),
            "record": pack_wired(read_wired(dh, nc)).hex()}]
    rec = read_wifi(dh, wf)
    out.append({"name": "wifi_read", "type": 3, "dhcp_answer": json.dumps(dh), "answer": json.dumps(wf),
                "record": pack_wifi(rec).hex()})
    changes = {
        "wifi_same_ssid": dict(pwd="new \"key\""),
        "wifi_new_ssid_known": dict(ssid="office \"2\"", pwd="k2", dhcp=1, ip="10.0.0.7"),
        "wifi_new_ssid_unknown": dict(ssid="cafe", pwd="k3", setnet=0),
        "wifi_disable": dict(enable=0, ssid="ignored"),
    }
    for name, ch in changes.items():
        r = dict(rec)
        r.update(ch)
        looked_up, w, d = write_wifi(dh, wf, ap, r)
        c = {"name": name, "type": 3, "dhcp_answer": json.dumps(dh), "answer": json.dumps(wf),
             "ap_answer": json.dumps(ap), "changed": pack_wifi(r).hex(), "ap_lookup": looked_up, "written": w}
        if d:
            c["written_dhcp"] = d
        out.append(c)
    out.append({"name": "wifi_ap", "type": 4, "answer": json.dumps(ap), "record": read_ap(ap).hex()})
    return out


def info_cases():
    cap, tq, ti = answer(docs.encode_capability()), answer(docs.time_query()), answer(docs.channel_title(4))
    si, st, vw = answer(docs.system_info()), answer(docs.storage_info()), answer(docs.video_widget(3))
    si_partial = answer(docs.system_info())
    for k in ("HardWare", "TalkOutChannel"):
        del si_partial["SystemInfo"][k]
    titles = ["Front \"door\"", "Yard\\2", "C", "D", "E"]
    wr = read_widgets(vw)
    return [
        {"name": "encode_capability", "type": 11, "answer": json.dumps(cap), "record": read_capability(cap).hex()},
        {"name": "sys_time", "type": 20, "answer": json.dumps(tq), "record": read_time(tq).hex()},
        {"name": "titles", "type": 22, "answer": json.dumps(ti), "read_ch": 2, "record": read_titles(ti, 2).hex(),
         "changed": (struct.pack("<i", 0) + b"".join(text_field(t, 64) for t in titles)
                     + b"\0" * (64 * 59)).hex(), "written": write_titles(ti, titles)},
        {"name": "system_info", "type": 24, "answer": json.dumps(si), "record": read_sysinfo(si).hex()},
        {"name": "system_info_partial", "type": 24, "answer": json.dumps(si_partial),
         "record": read_sysinfo(si_partial).hex()},
        {"name": "storage_info", "type": 60, "answer": json.dumps(st), "record": read_storage(st).hex()},
        {"name": "video_widget", "type": 71, "answer": json.dumps(vw), "record": pack_widgets(wr).hex(),
         "changed": pack_widgets(widgets_change(copy.deepcopy(wr))).hex(),
         "written": write_widgets(vw, widgets_change(copy.deepcopy(wr)))},
    ]


def main():
    cases = [
        case("motion_all_valid", 6, docs.motion(1), read_motion, pack_motion, motion_all, write_motion),
        case("motion_beep_only", 6, docs.motion(0), read_motion, pack_motion, motion_beep_only, write_motion),
        case("probe_sensor_5", 7, docs.probe(2), read_probe, pack_probe, probe_change, write_probe),
        case("probe_nc_only", 7, docs.probe(0), read_probe, pack_probe, probe_nc, write_probe),
        case("camera_param", 40, docs.camera_param(3), read_camera, pack_camera, camera_change, write_camera),
        case("record_plan_mask5", 50, docs.record(0), read_record, pack_record, record_change, write_record),
        case("email_enabled", 10, docs.email(), read_email, pack_email, email_enable, write_email),
        case("email_disabled_only_enable", 10, docs.email(), read_email, pack_email, email_disable, write_email),
        codec_case("codec_ch1", docs.encode(2), 1, codec_change),
        codec_case("codec_ch2_of_2", docs.encode(2), 2, None),
        codec_case("codec_960h", codec_960h(), 1, None),
    ]
    cases += network_cases() + info_cases()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hzxm_cfg_reference.json")
    with open(out, "w") as f:
        json.dump(cases, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
