"""Media test vectors cut for the device simulators: the NAL units and access units of an H.264
Annex B stream, and the facts file a reference tool wrote beside a vector."""


def nal_units(data):
    """(start, type, first byte after the NAL head) of each NAL unit of an Annex B stream; start is
    where its start code begins (a 4-byte start code counts its leading zero)."""
    out = []
    i = data.find(b"\0\0\1")
    while i >= 0:
        start = i - 1 if i > 0 and data[i - 1] == 0 else i
        head = i + 3
        if head < len(data):
            out.append((start, data[head] & 0x1F, data[head + 1] if head + 1 < len(data) else 0))
        i = data.find(b"\0\0\1", head)
    return out


def access_units(data):
    """Cuts an H.264 Annex B stream into access units: a unit ends before an access unit delimiter,
    SEI, SPS or PPS (types 6-9, 14-18) or before a slice whose first_mb_in_slice is 0 (the first bit
    of the slice head is 1), once the unit holds a slice. Returns [(bytes, key)], key when the
    unit holds an IDR slice."""
    units = []
    cur_start, has_vcl, key = 0, False, False
    for start, typ, first in nal_units(data):
        vcl = typ in (1, 5)
        begins = (typ in (6, 7, 8, 9) or 14 <= typ <= 18) or (vcl and first & 0x80)
        if has_vcl and begins and start > cur_start:
            units.append((data[cur_start:start], key))
            cur_start, has_vcl, key = start, False, False
        if vcl:
            has_vcl = True
            key = key or typ == 5
    if cur_start < len(data):
        units.append((data[cur_start:], key))
    return units


def read_facts(path):
    """The key=value lines of a .facts file ({} when there is none)."""
    facts = {}
    try:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#") and "=" in line:
                    k, v = line.split("=", 1)
                    facts[k] = v
    except OSError:
        pass
    return facts
