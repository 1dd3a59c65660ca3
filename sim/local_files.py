"""Local data files of the client, written and checked from their stored layouts.

The library keeps its configuration record, the per-user cache and the local device and node
lists in files that the application stores for it. This module knows those files independently
of the library's own code: the 32-byte file head (flag 0xFFAABBCC, data length, check sum,
record version, record count, 16 reserved bytes), the RFC 1071 check sum over the data read as
little-endian 16-bit words, the one-byte XOR mask of net/keys/packet_keys.txt, and the record
layouts of every format: the current version-4 lists (360-byte devices, 180-byte nodes), the
older records inside version-4 files (232 and 80 bytes), the version-3 files (12-byte head,
232 and 88 bytes) and the oldest files (raw 192 and 88 bytes).

Two uses:

  python3 -m sim.local_files make DIR     writes the older-format files the tests load
                                          (tests/data/client/) and a facts file describing them
  python3 -m sim.local_files check KIND FILE [KIND FILE ...]
                                          checks files the library wrote (KIND: dev, node,
                                          config, user_node, dev_param): flag, length, check
                                          sum, mask, record version, record count and each
                                          record; prints one JSON object per file and exits 1
                                          when any file is wrong
"""
import json
import os
import struct
import sys

from sim.packet_keys import FILE_MASK

HEAD_FLAG = 0xFFAABBCC
LIST_VERSION = 259
USER_VERSION = 257

# Record sizes by format.
DEV_360, DEV_232, DEV_192 = 360, 232, 192
NODE_180, NODE_80, NODE_88 = 180, 80, 88


# ---- Check sum and mask ----------------------------------------------------------------------

def checksum(data):
    """RFC 1071: ones'-complement sum of little-endian 16-bit words (an odd last byte is the low
    byte of a last word), carries folded until none is left, complemented. Empty data: 0xFFFF."""
    total = 0
    for i in range(0, len(data) - 1, 2):
        total += data[i] | (data[i + 1] << 8)
    if len(data) % 2:
        total += data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def checksum_32bit(data):
    """The same sum taken in a 32-bit accumulator that wraps, then folded twice: what an earlier
    writer stored for files whose word sum passed 2**32."""
    total = 0
    for i in range(0, len(data) - 1, 2):
        total = (total + (data[i] | (data[i + 1] << 8))) & 0xFFFFFFFF
    if len(data) % 2:
        total = (total + data[-1]) & 0xFFFFFFFF
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def mask(data):
    return bytes(b ^ FILE_MASK for b in data)


# ---- File contents -------------------------------------------------------------------------

def current_file(version, count, data, sum32=False):
    """A current-format file as stored: 32-byte head and data, masked."""
    s = checksum_32bit(data) if sum32 else checksum(data)
    head = struct.pack("<IIHHI16s", HEAD_FLAG, len(data), s, version, count, b"\0" * 16)
    return mask(head + data)


def v3_file(data):
    """A version-3 file as stored: 12-byte head (flag, length, check sum, 2 bytes) and data,
    masked."""
    head = struct.pack("<IIHH", HEAD_FLAG, len(data), checksum(data), 0)
    return mask(head + data)


def text(value, size):
    raw = value.encode("utf-8")
    if len(raw) >= size:
        raise ValueError("text too long for its field: %r" % value)
    return raw + b"\0" * (size - len(raw))


def untext(field):
    """A text field up to its first NUL; None when it has none (an unterminated field)."""
    end = field.find(b"\0")
    return None if end < 0 else field[:end].decode("utf-8", "replace")


# ---- Records -------------------------------------------------------------------------------

def dev_record(fmt, dev_id, dev_type, vendor, conn, mode, p2p_id="", converted=0, conv_time=0):
    if fmt == DEV_360:
        return (text(dev_id, 32) + struct.pack("<ii", dev_type, vendor) + text(conn, 256) +
                struct.pack("<iii", mode, 0, 0) + text(p2p_id, 32) + struct.pack("<iqQ", converted, conv_time, 0))
    if fmt == DEV_232:
        return (text(dev_id, 32) + struct.pack("<ii", dev_type, vendor) + text(conn, 128) +
                struct.pack("<iii", mode, 0, 0) + text(p2p_id, 32) + struct.pack("<iqQ", converted, conv_time, 0))
    if fmt == DEV_192:
        return (text(dev_id, 32) + struct.pack("<ii", dev_type, vendor) + text(conn, 128) +
                struct.pack("<iii", mode, 0, 0) + b"\x5a" * 12)
    raise ValueError(fmt)


def node_record(fmt, node_id, parent, node_type, name, dev_id, reserved=b""):
    name_size = 128 if fmt == NODE_180 else 32
    tail = {NODE_180: 8, NODE_80: 4, NODE_88: 12}[fmt]
    rec = struct.pack("<IIi", node_id, parent, node_type) + text(name, name_size) + text(dev_id, 32)
    return rec + (reserved + b"\0" * tail)[:tail]


def parse_dev(rec):
    if len(rec) != DEV_360:
        raise ValueError("device record of %d bytes" % len(rec))
    dev_type, vendor = struct.unpack_from("<ii", rec, 32)
    mode, r1, r2 = struct.unpack_from("<iii", rec, 296)
    converted, conv_time, link = struct.unpack_from("<iqQ", rec, 340)
    out = {"id": untext(rec[0:32]), "type": dev_type, "vendor": vendor, "conn": untext(rec[40:296]),
           "mode": mode, "p2p_id": untext(rec[308:340]), "converted": converted, "conv_time": conv_time}
    problems = [name for name in ("id", "conn", "p2p_id") if out[name] is None]
    if r1 or r2 or link:
        problems.append("reserved words not zero")
    return out, problems


def parse_node(rec):
    node_id, parent, node_type = struct.unpack_from("<IIi", rec, 0)
    out = {"id": node_id, "parent": parent, "type": node_type, "name": untext(rec[12:140]),
           "dev": untext(rec[140:172])}
    problems = [name for name in ("name", "dev") if out[name] is None]
    if rec[172:180] != b"\0" * 8:
        problems.append("reserved bytes not zero")
    return out, problems


def parse_user_node(rec):
    node_id, parent, node_type = struct.unpack_from("<IIi", rec, 0)
    vendor = struct.unpack_from("<H", rec, 14)[0]
    out = {"id": node_id, "parent": parent, "type": node_type, "vendor": vendor, "name": untext(rec[17:145]),
           "dev": untext(rec[145:177]), "state": rec[180]}
    return out, [name for name in ("name", "dev") if out[name] is None]


def parse_dev_param(rec):
    mode, dev_type, vendor = struct.unpack_from("<iii", rec, 32)
    out = {"dev": untext(rec[0:32]), "mode": mode, "type": dev_type, "vendor": vendor,
           "conn": untext(rec[44:300]), "ptz": rec[300]}
    return out, [name for name in ("dev", "conn") if out[name] is None]


KINDS = {
    # kind: (record version, record size or None for one record, record parser)
    "dev": (LIST_VERSION, DEV_360, parse_dev),
    "node": (LIST_VERSION, NODE_180, parse_node),
    "config": (USER_VERSION, None, None),
    "user_node": (USER_VERSION, 268, parse_user_node),
    "dev_param": (USER_VERSION, 316, parse_dev_param),
}


def check_file(kind, stored):
    """Checks one stored file of a kind; returns a dict with "ok", "problems" and the records."""
    version, size, parser = KINDS[kind]
    plain = mask(stored)
    problems = []
    result = {"kind": kind, "ok": False, "problems": problems, "records": []}
    if len(plain) < 32:
        problems.append("shorter than the file head")
        return result
    flag, length, stored_sum, rec_version, count = struct.unpack_from("<IIHHI", plain, 0)
    data = plain[32:]
    if flag != HEAD_FLAG:
        problems.append("head flag %08x" % flag)
    if length != len(data):
        problems.append("data length %d, file has %d" % (length, len(data)))
    if plain[16:32] != b"\0" * 16:
        problems.append("reserved head bytes not zero")
    if stored_sum != checksum(data):
        problems.append("check sum %04x, data gives %04x" % (stored_sum, checksum(data)))
    if rec_version != version:
        problems.append("record version %d, expected %d" % (rec_version, version))
    if size is None:
        if count != 0:
            problems.append("record count %d for a one-record file" % count)
        if kind == "config" and len(data) != 1580:
            problems.append("configuration record of %d bytes" % len(data))
    else:
        if len(data) != count * size:
            problems.append("%d bytes for %d records of %d" % (len(data), count, size))
        for i in range(min(count, len(data) // size)):
            rec, rec_problems = parser(data[i * size:(i + 1) * size])
            result["records"].append(rec)
            problems.extend("record %d: %s" % (i, p) for p in rec_problems)
    result["ok"] = not problems
    return result


# ---- Test vectors --------------------------------------------------------------------------

def sample_devs(fmt, n):
    """n devices: ids 256, 512, ... (as older lists numbered them), alternating a direct device
    (connect mode 0) and a cloud one (mode 2, whose "DevId" pair becomes its identifier)."""
    devs = []
    for i in range(n):
        dev_id = str(256 * (i + 1))
        if i % 2 == 0:
            conn = "VendorId=1009,DevIp=192.168.1.%d,DevPort=5800,DevUserName=admin,DevUserPwd=pw%d,DevChNo=0" % (
                10 + i, i)
            mode = 0
        else:
            conn = ("VendorId=1009,DevId=QX%06d,DevIp=0.0.0.0,DevPort=0,DevUserName=admin,DevUserPwd=pw%d,"
                    "DevChNo=0" % (i, i))
            mode = 2
        devs.append(dict(dev_id=dev_id, dev_type=1, vendor=1009, conn=conn, mode=mode))
    return [dev_record(fmt, **d) for d in devs]


def sample_nodes(fmt, n_devs):
    """A folder node 1 and one device node per device below it (ids 2..), named "Camera <i>"."""
    recs = [node_record(fmt, 1, 0, 0, "Home", "")]
    for i in range(n_devs):
        recs.append(node_record(fmt, 2 + i, 1, 1, "Camera %d" % (i + 1), str(256 * (i + 1))))
    return recs


def long_node_file():
    """A version-4 node file of 2000 records whose word sum passes 2**32, stored with the
    32-bit sum (names filled with '~' and 0xFF reserved bytes make the words large)."""
    recs = []
    for i in range(2000):
        name = ("node %04d " % i).ljust(127, "~")
        recs.append(node_record(NODE_180, i + 1, 0, 0, name, "", reserved=b"\xff" * 8))
    data = b"".join(recs)
    assert checksum(data) != checksum_32bit(data), "the long file must tell the two sums apart"
    return current_file(LIST_VERSION, len(recs), data, sum32=True), len(recs)


def make(directory):
    os.makedirs(directory, exist_ok=True)
    files = {}

    def put(name, content, **facts):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content)
        facts["bytes"] = len(content)
        files[name] = facts

    devs232 = sample_devs(DEV_232, 3)
    nodes80 = sample_nodes(NODE_80, 3)
    devs192 = sample_devs(DEV_192, 2)
    nodes88 = sample_nodes(NODE_88, 2)
    # Version-4 files holding the older records (record version 258).
    put("v4old_dev.dat", current_file(258, 3, b"".join(devs232)), devices=3)
    put("v4old_node.dat", current_file(258, 4, b"".join(nodes80)), nodes=4)
    put("v4old_dev_short.dat", current_file(258, 3, b"".join(devs232))[:20], devices=0)
    put("v4old_dev_odd.dat", current_file(258, 3, b"".join(devs232) + b"\x01" * 7), devices=3, stray=7)
    # The current records, 725 bytes for 2 records: 5 stray bytes.
    put("v4_dev_725.dat", current_file(LIST_VERSION, 2, b"".join(sample_devs(DEV_360, 2)) + b"\x01" * 5),
        devices=2, stray=5)
    # Version-3 files.
    put("v3_dev.dat", v3_file(b"".join(devs232)), devices=3)
    put("v3_node.dat", v3_file(b"".join(sample_nodes(NODE_88, 3))), nodes=4)
    put("v3_dev_short.dat", v3_file(b"".join(devs232))[:8], devices=0)
    put("v3_dev_odd.dat", v3_file(b"".join(devs232) + b"\x01" * 5), devices=0)
    # Oldest files.
    put("old_dev.dat", b"".join(devs192), devices=2)
    put("old_node.dat", b"".join(nodes88), nodes=3)
    put("old_dev_short.dat", b"".join(devs192)[:100], devices=0)
    put("old_dev_odd.dat", b"".join(devs192) + b"\x01" * 3, devices=0)
    # A long current node file with the 32-bit sum.
    content, count = long_node_file()
    put("v4_node_long_sum32.dat", content, nodes=count)

    with open(os.path.join(directory, "facts.json"), "w", encoding="ascii") as f:
        json.dump({"mask": FILE_MASK, "files": files}, f, indent=1, sort_keys=True)
        f.write("\n")


def main(argv):
    if len(argv) == 2 and argv[0] == "make":
        make(argv[1])
        return 0
    if len(argv) >= 3 and argv[0] == "check" and len(argv) % 2 == 1:
        bad = False
        for kind, path in zip(argv[1::2], argv[2::2]):
            if kind not in KINDS:
                print(json.dumps({"kind": kind, "ok": False, "problems": ["unknown kind"]}))
                bad = True
                continue
            with open(path, "rb") as f:
                result = check_file(kind, f.read())
            result["file"] = os.path.basename(path)
            print(json.dumps(result, sort_keys=True))
            bad = bad or not result["ok"]
        return 1 if bad else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
