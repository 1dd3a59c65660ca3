#!/usr/bin/env python3
"""The JSON corpora of the document-model tests, and their check with Python's json module.

    json_corpus.py                      rewrites json_comparable/ and json_hostile/ here
    json_corpus.py bench BYTES          prints one comparable document of at least BYTES bytes
    json_corpus.py check CORPUS OUT equal|valid
        for every CORPUS/<name>.json, loads OUT/<name>.json (our output) with json.loads;
        "equal" also requires it to equal the input as json.loads reads it (numbers compared
        by value, booleans only with booleans); prints "FAIL <name> <why>" per bad file and
        "CHECKED <n>", exit status 1 when any failed.

Comparable documents look like device configuration answers and stay inside what the
devices' dialect keeps exactly: no backslashes, integers within +-2^53, fractions of at most
six digits and fifteen significant digits. Hostile documents hold escapes, raw control
characters, nesting at the limit of 64 levels and numbers far outside 32 bits; for them only
validity is checked.
"""
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Num:
    """A number written exactly as its text."""

    def __init__(self, text):
        self.text = text


def dump(value, indent, style, level=0):
    """Serialises with the number texts as given and strings as raw UTF-8 (json.dumps for the
    quoting, which adds no backslash to texts without quotes, backslashes or controls)."""
    nl, pad, sep = style
    if isinstance(value, Num):
        return value.text
    if isinstance(value, dict):
        if not value:
            return "{}"
        inner = [pad * (level + 1) + json.dumps(k, ensure_ascii=False) + sep + dump(v, indent, style, level + 1)
                 for k, v in value.items()]
        return "{" + nl + ("," + nl).join(inner) + nl + pad * level + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        inner = [pad * (level + 1) + dump(v, indent, style, level + 1) for v in value]
        return "[" + nl + ("," + nl).join(inner) + nl + pad * level + "]"
    return json.dumps(value, ensure_ascii=False)


STYLES = [("", "", ":"), ("\n", "  ", " : "), ("\r\n", "\t", ": "), (" ", "", " :")]

WORDS = ["Camera", "NetWork", "General", "Record", "Alarm", "Encode", "Detect", "Storage", "PTZ", "Wifi",
         "\u524d\u7aef", "\u5f55\u50cf", "\u62a5\u8b66", "ch\u00e9", "Zone-1", "eth0", "H.264", "admin"]


def word(rng):
    return rng.choice(WORDS) + rng.choice(["", str(rng.randint(0, 99)), "_" + rng.choice(WORDS)])


def integer(rng):
    kind = rng.randint(0, 9)
    if kind < 5:
        return Num(str(rng.randint(0, 65535)))
    if kind == 5:
        return Num(str(rng.choice([0, 4294967295, 2147483647, 2147483648, 4294967296, 2 ** 53, 2 ** 53 - 1])))
    if kind == 6:
        return Num(str(rng.choice([-1, -2147483648, -2147483647, -2147483649, -3000000000, -(2 ** 53)])))
    if kind == 7:
        return Num(str(rng.randint(-(2 ** 53), 2 ** 53)))
    return Num(str(rng.randint(-100000, 0)))


def fraction(rng):
    digits = rng.randint(1, 6)
    whole = rng.randint(0, 10 ** rng.randint(0, 15 - digits) - 1)
    frac = rng.randint(0, 10 ** digits - 1)
    sign = rng.choice(["", "", "-"])
    return Num("%s%d.%0*d" % (sign, whole, digits, frac))


def scalar(rng):
    kind = rng.randint(0, 9)
    if kind < 3:
        return word(rng)
    if kind == 3:
        return rng.choice(["", "0x0000000A", "192.168.1.%d" % rng.randint(1, 254), "00:12:34:ab:cd:ef",
                           "2024-05-16 12:00:00", "50%", "{not an object}", "[1,2]", "\u2603 \U0001F600"])
    if kind in (4, 5):
        return integer(rng)
    if kind == 6:
        return fraction(rng)
    if kind == 7:
        return rng.choice([True, False])
    if kind == 8:
        return None
    return word(rng)


def config(rng, depth):
    """An object shaped like a device configuration answer."""
    obj = {}
    for i in range(rng.randint(2, 9)):
        name = word(rng) + ("" if rng.random() < 0.7 else ".%s" % word(rng))
        while name in obj:
            name += "_%d" % i
        roll = rng.random()
        if depth < 4 and roll < 0.2:
            obj[name] = config(rng, depth + 1)
        elif depth < 4 and roll < 0.3:
            obj[name] = [config(rng, depth + 1) for _ in range(rng.randint(0, 3))]
        elif roll < 0.38:
            obj[name] = [scalar(rng) for _ in range(rng.randint(0, 6))]
        else:
            obj[name] = scalar(rng)
    return obj


def comparable(rng, i):
    doc = {"Name": rng.choice(["NetWork.NetCommon", "Camera.Param", "Simplify.Encode", "Detect.MotionDetect"]),
           "Ret": Num("100"), "SessionID": "0x%08X" % rng.randint(0, 2 ** 32 - 1)}
    for _ in range(rng.randint(1, 2 + i % 4)):
        doc[word(rng) + ".%d" % len(doc)] = config(rng, 1)
    return doc


def bench_doc(size, rng):
    """A comparable document of at least size bytes: a list of device configurations."""
    parts, total, i = [], 0, 0
    while total < size:
        text = dump(comparable(rng, i), 0, STYLES[i % 2])
        parts.append(text)
        total += len(text.encode()) + 2
        i += 1
    return '{ "Name" : "Bench", "Configs" : [' + ", ".join(parts) + "] }"


HOSTILE = {
    "escapes": r'{"quote":"x\"y","back":"a\\","both":"\\\"","n":"\n\t\r\b\f","u":"\u0041\u00e9",'
               r'"sl\"ash\\":"\/","tail\\":{"k\\\\":"\\\\\\"}}',
    "controls": '{"tab":"a\tb","ctl":"\x01\x02\x1f","cr":"line\r\nnext","del":"\x7f","nul-ish":"\x1b[0m"}',
    "numbers": '{"a":4294967295,"b":4294967296,"c":-2147483648,"d":-2147483649,"e":-3000000000,'
               '"f":123456789012345678901234567890,"g":-98765432109876543210,"h":3.14159265358979323846264338,'
               '"i":0.0000001,"j":-0,"k":0.,"l":00012,"m":1.7976931348623157,"n":-0.000000000000000000001,'
               '"o":[1,-1,4294967295,4294967296,9007199254740993],"p":' + "9" * 300 + '}',
    "unicode": '{"\u6444\u50cf\u673a":"\u901a\u9053\U0001F4F7","":"empty name","dup":1,"dup":2,"x":"\u2028"}',
    "blanks": ' \r\n\t{ \t"a" \r\n:\n[ 1 ,\t2 , { } , [ ] , [ [ ] ] ] , "b"\t:\ttrue , "c":null,"d":false }\n\r\t ',
}


def deep(levels):
    """An object nested levels deep (the root counted), alternating objects and arrays."""
    text = '"bottom"'
    for i in range(levels - 1):
        text = ('{"level%d":%s}' % (levels - i, text)) if i % 2 else "[%s]" % text
    return "{\"root\":%s}" % text


def write_corpora():
    rng = random.Random(16)
    comp = os.path.join(HERE, "json_comparable")
    host = os.path.join(HERE, "json_hostile")
    for d in (comp, host):
        os.makedirs(d, exist_ok=True)
        for f in os.listdir(d):
            os.remove(os.path.join(d, f))
    for i in range(24):
        text = dump(comparable(rng, i), 0, STYLES[i % len(STYLES)])
        json.loads(text)
        with open(os.path.join(comp, "config%02d.json" % i), "w", encoding="utf-8", newline="") as f:
            f.write(text)
    docs = dict(HOSTILE)
    docs["deep64"] = deep(64)
    for name, text in docs.items():
        with open(os.path.join(host, name + ".json"), "w", encoding="utf-8", newline="") as f:
            f.write(text)


def strict_equal(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if isinstance(a, (int, float)) or isinstance(b, (int, float)):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and a == b
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(strict_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(strict_equal(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def check(corpus, out, mode):
    failed = checked = 0
    for name in sorted(os.listdir(corpus)):
        if not name.endswith(".json"):
            continue
        checked += 1
        try:
            with open(os.path.join(out, name), "rb") as f:
                ours = json.loads(f.read().decode("utf-8"))
            if mode == "equal":
                with open(os.path.join(corpus, name), "rb") as f:
                    want = json.loads(f.read().decode("utf-8"))
                if not strict_equal(ours, want):
                    raise ValueError("differs from the input")
        except Exception as e:  # any failure to load or compare is reported per file
            failed += 1
            print("FAIL %s %s" % (name, e))
    print("CHECKED %d" % checked)
    return 1 if failed else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "bench":
        sys.stdout.write(bench_doc(int(sys.argv[2]), random.Random(1616)))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3], sys.argv[4])
    write_corpora()
    return 0


if __name__ == "__main__":
    sys.exit(main())
