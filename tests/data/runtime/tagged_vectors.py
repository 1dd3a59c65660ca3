#!/usr/bin/env python3
"""Reference vectors for the tagged binary encoding, written with the struct module straight
from the format's table (tag byte = type << 4 | 0xF; little-endian, unaligned payloads).

    tagged_vectors.py                 rewrites tagged_vectors.txt next to this script
    tagged_vectors.py decode FILE     reads one hex body per line of FILE and prints its items

A vector line is "<name> <hex bytes> <item> <item> ...". Items:
    NULL  CHAR:<-128..127>  BYTE:<0..255>  BOOL:<0|1>  SHORT:<n>  USHORT:<n>  INT:<n>  UINT:<n>
    FLOAT:<the double's 64 bits in hex>  SSTR:<text hex>  BSTR:<text hex>  (strings without
    their NUL)  ARRAY:<element type>:<count>:<element bytes hex>  COMPLEX:<nested length>
A complex is followed by its nested items, so the item list is the order in which a reader
meets them. decode prints the item list of each body, or "ERROR <offset>" where the bytes stop
being items.
"""
import os
import random
import struct
import sys

FIXED = {  # type nibble: (name, struct format)
    0x0: ("NULL", ""),
    0x1: ("CHAR", "<b"),
    0x2: ("BYTE", "<B"),
    0x3: ("BOOL", "<B"),
    0x4: ("SHORT", "<h"),
    0x5: ("USHORT", "<H"),
    0x6: ("INT", "<i"),
    0x7: ("UINT", "<I"),
}
TAG = {name: (t << 4) | 0xF for t, (name, _) in FIXED.items()}
TAG.update(FLOAT=0x8F, SSTR=0x9F, BSTR=0xAF, ARRAY=0xBF, COMPLEX=0xCF)
ELEM_SIZE = {1: 1, 2: 1, 3: 1, 4: 2, 5: 2, 6: 4, 7: 4, 8: 8}


def encode(items):
    """Bytes of an item list (as the tokens above, parsed)."""
    out = bytearray()
    for kind, *args in items:
        tag = TAG[kind]
        if kind == "NULL":
            out += bytes([tag])
        elif kind in ("CHAR", "BYTE", "BOOL", "SHORT", "USHORT", "INT", "UINT"):
            fmt = FIXED[tag >> 4][1]
            out += bytes([tag]) + struct.pack(fmt, args[0])
        elif kind == "FLOAT":
            out += bytes([tag]) + struct.pack("<Q", args[0])
        elif kind == "SSTR":
            text = args[0] + b"\0"
            out += struct.pack("<BH", tag, len(text)) + text
        elif kind == "BSTR":
            text = args[0] + b"\0"
            out += struct.pack("<BI", tag, len(text)) + text
        elif kind == "ARRAY":
            etype, count, data = args
            out += struct.pack("<BB3xi", tag, etype, count) + data
        elif kind == "COMPLEX":
            out += struct.pack("<BI", tag, args[0])
    return bytes(out)


def token(item):
    kind, *args = item
    if kind == "NULL":
        return "NULL"
    if kind == "FLOAT":
        return "FLOAT:%016x" % args[0]
    if kind in ("SSTR", "BSTR"):
        return "%s:%s" % (kind, args[0].hex())
    if kind == "ARRAY":
        return "ARRAY:%d:%d:%s" % (args[0], args[1], args[2].hex())
    return "%s:%d" % (kind, args[0])


def decode(body):
    """The item list of a body, or (items so far, offset of the first bad byte)."""
    items, pos = [], 0
    while pos < len(body):
        tag = body[pos]
        t = tag >> 4
        if tag & 0xF != 0xF or t > 0xC:
            return items, pos
        try:
            if t in FIXED:
                name, fmt = FIXED[t]
                size = struct.calcsize(fmt) if fmt else 0
                if pos + 1 + size > len(body):
                    return items, pos
                if fmt:
                    value = struct.unpack_from(fmt, body, pos + 1)[0]
                    if name == "BOOL":
                        value = 1 if value else 0
                    items.append((name, value))
                else:
                    items.append(("NULL",))
                pos += 1 + size
            elif t == 0x8:
                items.append(("FLOAT", struct.unpack_from("<Q", body, pos + 1)[0]))
                pos += 9
            elif t in (0x9, 0xA):
                if t == 0x9:
                    (n,) = struct.unpack_from("<H", body, pos + 1)
                    start = pos + 3
                else:
                    (n,) = struct.unpack_from("<I", body, pos + 1)
                    start = pos + 5
                if start + n > len(body):
                    return items, pos
                text = body[start:start + n]
                if text.endswith(b"\0"):
                    text = text[:-1]
                items.append(("SSTR" if t == 0x9 else "BSTR", text))
                pos = start + n
            elif t == 0xB:
                etype, count = struct.unpack_from("<B3xi", body, pos + 1)
                if etype not in ELEM_SIZE or count < 0:
                    return items, pos
                end = pos + 9 + count * ELEM_SIZE[etype]
                if end > len(body):
                    return items, pos
                items.append(("ARRAY", etype, count, body[pos + 9:end]))
                pos = end
            else:  # complex: the nested items follow as part of the list
                (n,) = struct.unpack_from("<I", body, pos + 1)
                if pos + 5 + n > len(body):
                    return items, pos
                items.append(("COMPLEX", n))
                pos += 5
        except struct.error:
            return items, pos
    return items, None


# ---- Vector generation ----

def fixed_cases():
    """The format's own examples and the edges of every type."""
    f = lambda x: struct.unpack("<Q", struct.pack("<d", x))[0]
    return [
        ("int5", [("INT", 5)]),
        ("empty_string", [("SSTR", b"")]),
        ("null", [("NULL",)]),
        ("char_edges", [("CHAR", -128), ("CHAR", 0), ("CHAR", 127)]),
        ("byte_edges", [("BYTE", 0), ("BYTE", 255)]),
        ("bools", [("BOOL", 0), ("BOOL", 1)]),
        ("short_edges", [("SHORT", -32768), ("SHORT", -1), ("SHORT", 32767)]),
        ("ushort_edges", [("USHORT", 0), ("USHORT", 0xBEEF), ("USHORT", 65535)]),
        ("int_edges", [("INT", -2147483648), ("INT", -1), ("INT", 2147483647)]),
        ("uint_edges", [("UINT", 0), ("UINT", 2147483648), ("UINT", 4294967295)]),
        ("floats", [("FLOAT", f(0.0)), ("FLOAT", f(-0.0)), ("FLOAT", f(1.5)), ("FLOAT", f(-123456.789)),
                    ("FLOAT", f(float("inf"))), ("FLOAT", f(5e-324))]),
        ("strings", [("SSTR", b"admin"), ("BSTR", b""), ("BSTR", "\u6444\u50cf\u673a".encode())]),
        ("arrays", [("ARRAY", 2, 3, bytes([1, 2, 3])), ("ARRAY", 5, 2, struct.pack("<2H", 1, 65535)),
                    ("ARRAY", 6, 0, b""), ("ARRAY", 8, 1, struct.pack("<d", 2.5))]),
        ("complex_empty", [("COMPLEX", 0)]),
        ("complex_nested", [("COMPLEX", 5 + 10), ("INT", 7), ("COMPLEX", 5), ("UINT", 9), ("BYTE", 1)]),
    ]


def random_value(rng, kind):
    edges = {
        "CHAR": (-128, 127), "BYTE": (0, 255), "BOOL": (0, 1), "SHORT": (-32768, 32767),
        "USHORT": (0, 65535), "INT": (-2**31, 2**31 - 1), "UINT": (0, 2**32 - 1),
    }
    lo, hi = edges[kind]
    return rng.choice([lo, hi, 0, rng.randint(lo, hi), rng.randint(lo, hi)])


def random_items(rng, depth=0):
    """A random item list; a complex holds a random nested list of its own."""
    items = []
    for _ in range(rng.randint(1, 10)):
        kind = rng.choice(["NULL", "CHAR", "BYTE", "BOOL", "SHORT", "USHORT", "INT", "UINT", "FLOAT",
                           "SSTR", "BSTR", "ARRAY", "COMPLEX"])
        if kind == "NULL":
            items.append(("NULL",))
        elif kind == "FLOAT":
            items.append(("FLOAT", struct.unpack("<Q", struct.pack("<d", rng.uniform(-1e9, 1e9)))[0]))
        elif kind in ("SSTR", "BSTR"):
            n = rng.choice([0, 1, rng.randint(0, 40)])
            items.append((kind, bytes(rng.randint(1, 255) for _ in range(n))))
        elif kind == "ARRAY":
            etype = rng.randint(1, 8)
            count = rng.randint(0, 6)
            items.append(("ARRAY", etype, count, bytes(rng.randint(0, 255) for _ in range(count * ELEM_SIZE[etype]))))
        elif kind == "COMPLEX":
            nested = random_items(rng, depth + 1) if depth < 2 else []
            items.append(("COMPLEX", len(encode(nested))))
            items.extend(nested)
        else:
            items.append((kind, random_value(rng, kind)))
    return items


def write_vectors(path):
    rng = random.Random(20240516)
    cases = fixed_cases() + [("random%02d" % i, random_items(rng)) for i in range(40)]
    with open(path, "w") as out:
        out.write("# Made by tagged_vectors.py; each line: name, hex bytes, items (see the script).\n")
        for name, items in cases:
            out.write("%s %s %s\n" % (name, encode(items).hex(), " ".join(token(i) for i in items)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "decode":
        with open(sys.argv[2]) as f:
            for line in f:
                items, bad = decode(bytes.fromhex(line.strip()))
                text = " ".join(token(i) for i in items)
                print(text if bad is None else "ERROR %d %s" % (bad, text))
        return
    write_vectors(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tagged_vectors.txt"))


if __name__ == "__main__":
    main()
