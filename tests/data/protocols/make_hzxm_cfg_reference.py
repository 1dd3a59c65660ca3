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
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hzxm_cfg_reference.json")
    with open(out, "w") as f:
        json.dump(cases, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
