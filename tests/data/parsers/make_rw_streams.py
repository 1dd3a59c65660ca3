#!/usr/bin/env python3
"""Makes the test streams of the MPEG-4 code-scanning parsers (RwStream, ShStream) and lists the
records each must give. Pure Python, written from the frame layouts, not from the C++ parsers.

A record of these parsers runs from its code to the next code: 00 00 01 B6 (a picture), 00 00 01
F0 (audio), 00 00 01 F1 (data) and, in AVI files, "01wb" (an audio chunk). A picture with a
sequence (00 00 01 B0), object (00 00 01 00 or 01) or layer (00 00 01 20) header beginning within
the 60 bytes in front of it, and after the code of the record before it, is a key frame that
begins at the earliest such header. In AVI files a record with the 8-byte tag "Dahua_ZH" 42 bytes
in front of it begins at the tag. The last record of a stream is open (nothing closes it), so it
is not listed.

Reads the committed vectors (mpeg4_640x360_25fps.m4v with its packet list, mpeg4_alaw.avi with
its packet list, tests/data/live/tone_8k.alaw) and writes, next to this script:
  mpeg4_640x360_25fps.frames.csv  the raw MPEG-4 stream's records when the file is followed by the
                                  4 bytes 00 00 01 B6 (which close its last picture): its 100
                                  access units; key frames with their time code, the frame rate
                                  the user data's byte 10 gives, and the size ffprobe reports
  rw_stream.bin                   the MPEG-4 stream with 00 00 01 F0 audio (320-byte A-law pieces,
                                  some with bytes behind the payload) and 00 00 01 F1 data records
                                  of every kind interleaved, and its .frames.csv
  mpeg4_alaw.frames.csv           the AVI's records (ffprobe's packets; the "01wb" fourccs in the
                                  header's index chunk and the index are records of audio chunks
                                  of size 0 and 16, which are dropped), for the template its header
                                  gives (640 x 360, 50 frames a second from ffmpeg's 20,000
                                  microseconds per frame, 8 bits, 8000 samples a second)
  mpeg4_alaw_tagged.avi           the AVI with a 42-byte header opening with the tag in front of
                                  some records (inserted into the byte stream; chunk sizes are not
                                  changed), one such header 43 bytes in front of a record, and its
                                  .frames.csv
  sh_stream.bin                   00 00 01 F2 video blocks (12 header bytes: frame rate, the packed
                                  size of every width and height of the recognition table, a UTC
                                  time, the block number; 1024 payload bytes) carrying the MPEG-4
                                  stream, and 00 00 01 F0 audio blocks; a block numbered like the
                                  one before, a lower-numbered block, a gap in the numbers and a
                                  block that is no block (no code behind its payload), and its
                                  .frames.csv
  rw_streams.facts                sizes and record counts

Columns as in make_streams.py. In sh_stream.frames.csv a video record's payload is a run of the
MPEG-4 stream: its src is "m4v@OFFSET" and frame_off/payload_off are "-". Time stamps are local
times of the zone CST-8 (UTC+8, no daylight saving).

Usage: python3 tests/data/parsers/make_rw_streams.py
"""
import calendar
import os
import random
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_streams import COLUMNS, START, UTC_OFFSET, access_units, bits_of, rate_of, time_code, write_rows  # noqa: E402

LIVE = os.path.join(HERE, "..", "live")
M4V = os.path.join(HERE, "mpeg4_640x360_25fps.m4v")
AVI = os.path.join(HERE, "mpeg4_alaw.avi")
AUDIO_PIECE = 320
PICTURE = b"\x00\x00\x01\xb6"
TAG = bytes([0x44, 0x61, 0x68, 0x75, 0x61, 0x5F, 0x5A, 0x48])
HEADER_CODES = (0x00, 0x01, 0xB0, 0x20)
# The template the tests hand the AVI-mode parser, as the AVI header gives it (avi_template()):
# 1,000,000 / the "avih" microseconds per frame (ffmpeg writes 20,000), its width and height, the
# audio stream's block align x 8 bits and its samples a second.
AVI_TEMPLATE = dict(width=640, height=360, fps=50, bits=8, rate=8000)
# Sizes of the ShStream recognition table.
SH_SIZES = [(176, 144), (352, 240), (352, 288), (704, 480), (704, 576), (720, 480), (720, 576), (176, 240)]


def facts_of(name):
    out = {}
    for line in open(os.path.join(HERE, name)):
        if "=" in line and not line.startswith("#"):
            k, v = line.strip().split("=", 1)
            out[k] = v
    return out


def m4v_units():
    return access_units(M4V, os.path.join(HERE, "mpeg4_640x360_25fps.packets.csv"))


def alaw_pieces():
    alaw = open(os.path.join(LIVE, "tone_8k.alaw"), "rb").read()
    return [alaw[i:i + AUDIO_PIECE] for i in range(0, len(alaw), AUDIO_PIECE)]


def filler(rng, n):
    # Bytes 0x80..0xFF: no code can begin among them.
    return bytes(rng.randrange(0x80, 0x100) for _ in range(n))


def codes(data, start=0, end=None):
    """(offset, fourth byte) of every 00 00 01 xx in data[start:end]."""
    end = len(data) if end is None else end
    out, i = [], data.find(b"\x00\x00\x01", start)
    while 0 <= i and i + 3 < end:
        out.append((i, data[i + 3]))
        i = data.find(b"\x00\x00\x01", i + 1)
    return out


def key_start(data, pic, bound):
    """The first byte of a key frame whose picture code is at pic, or None."""
    for k in range(max(pic - 60, bound), pic - 3):
        if data[k:k + 3] == b"\x00\x00\x01" and data[k + 3] in HEADER_CODES:
            return k
    return None


def raw_key_fields(head):
    """What the codes of a raw key frame's headers (its bytes up to the picture) give."""
    out = {}
    skip_user_data = False
    for i, code in codes(head):
        c = head[i:]
        if code == 0xB3 and len(c) >= 7:
            h, m, s = time_code(c)
            out.update(hour=h, minute=m, second=s, timestamp=h * 3600 + m * 60 + s)
        elif code == 0xB2 and len(c) >= 11 and not skip_user_data:
            out["fps"] = (1 if c[10] == 255 else 25) if c[10] > 150 else c[10]
        elif code == 0x20 and len(c) >= 7:
            if c[5] == 0xC8 and c[6] == 0x88:
                den = (c[9] & 0x1F) * 1024 + c[10] * 4 + c[11] // 64
                if den:
                    out["fps"] = ((c[7] & 0x7F) * 512 + c[8] * 2 + c[9] // 128) // den
            elif c[4] == 0 and c[5] == 0x86:
                out["fps"] = min_rate(((c[6] << 16 | c[7] << 8 | c[8]) // 4) & 0xFFFF)
            elif c[4] == 0 and c[5] == 0xCA:
                out["fps"] = c[9] // 8
                skip_user_data = True
            elif c[4] == 0 and c[5] == 0xC8 and c[6] == 0x08 and c[7] == 0x80:
                out["fps"] = ((c[8] * 2) & 0x1F) + c[9] // 128
    return out


def min_rate(r):
    return 25 if r > 30 else r


# --- Streams of records ---------------------------------------------------------------------------

class Records:
    """Pieces of a stream, each opening one record; lengths are settled by the next record."""

    def __init__(self):
        self.out = bytearray()
        self.rows = []

    def add(self, data, payload_at=None, payload_len=None, src="-", **fields):
        """Appends a record; payload_len None means "up to the record's end"."""
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=len(self.out), src=src, **fields)
        row["payload_off"] = len(self.out) + (payload_at or 0)
        row["_payload_len"] = payload_len
        self.out += data
        self.rows.append(row)

    def extend(self, data):
        self.out += data

    def settle(self, closing):
        """Appends the record that stays open and fixes every other record's lengths."""
        end_marks = [r["frame_off"] for r in self.rows[1:]] + [len(self.out)]
        self.out += closing
        rows = []
        for row, end in zip(self.rows, end_marks):
            row["frame_len"] = end - row["frame_off"]
            row["payload_len"] = end - row["payload_off"] if row["_payload_len"] is None else row["_payload_len"]
            del row["_payload_len"]
            rows.append(row)
        return rows


def m4v_rows(units, size):
    """The raw MPEG-4 stream's records: its access units."""
    rows, off = [], 0
    for i, (unit, key) in enumerate(units):
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=off, frame_len=len(unit), payload_off=off, payload_len=len(unit), type=1, encode=1,
                   subtype=0 if key else 1, src="m4v:%d:0" % i)
        if key:
            pic = unit.find(PICTURE)
            assert key_start(unit, pic, 0) == 0, i
            row.update(width=size[0], height=size[1], **raw_key_fields(unit[:pic]))
        else:
            assert unit.startswith(PICTURE) and key_start(unit, 0, 0) is None
        rows.append(row)
        off += len(unit)
    return rows


def make_rw(units, pieces, size):
    """The MPEG-4 stream with audio and data records interleaved."""
    rng = random.Random(28001)
    s = Records()
    data_kinds = [  # kind, flag, bytes behind the flag, fields
        (1, 1, struct.pack("<HHH", 0x1234, 40, 23) + filler(rng, 20), dict(param1=0x1234, width=640, height=368)),
        (2, 5, struct.pack("<HHH", 7, 11, 9) + filler(rng, 9), dict(param1=7, width=176, height=144)),
        (6, 1, struct.pack("<HHHH", 2024, 5, 640, 360) + bytes([13, 45, 50]) + filler(rng, 6),
         dict(year=2024, month=5, width=640, height=360, hour=13, minute=45, second=50)),
        (6, 0, filler(rng, 12), {}),
        (9, 1, filler(rng, 12), {}),
        (1, 0, filler(rng, 12), {}),
    ]
    for i, (unit, key) in enumerate(units):
        if key:
            pic = unit.find(PICTURE)
            fields = dict(subtype=0, width=size[0], height=size[1], **raw_key_fields(unit[:pic]))
        else:
            fields = dict(subtype=1)
        s.add(unit, 0, None, "m4v:%d:0" % i, type=1, encode=1, **fields)
        if i < len(pieces):
            code = [10, 7, 14, 30][i % 4]
            rate = [0, 3, 9, 200][i % 4]
            piece = pieces[i]
            s.add(b"\x00\x00\x01\xf0" + bytes([code, rate]) + struct.pack("<H", len(piece)) + piece, 8, len(piece),
                  "alaw:%d" % i, type=2, encode=code, channels=1, bits=bits_of(code), rate=rate_of(rate))
            if i % 3 == 1:
                s.extend(filler(rng, 5))  # bytes behind the payload stay in the record
        if key or i % 10 == 3:
            kind, flag, rest, fields = data_kinds[(i // 3) % len(data_kinds)]
            rec = b"\x00\x00\x01\xf1" + bytes([kind, flag]) + rest
            if flag and kind in (1, 2):
                s.add(rec, 12, None, type=3, subtype=kind, param2=flag, **fields)
            elif flag and kind == 6:
                s.add(rec, 0, None, type=3, subtype=kind, param2=flag, **fields)
            else:
                s.add(rec, 4, 2, type=3, subtype=kind, param2=0)
    for j in range(len(units), len(pieces)):  # the audio left over
        s.add(b"\x00\x00\x01\xf0" + bytes([7, 0]) + struct.pack("<H", len(pieces[j])) + pieces[j], 8,
              len(pieces[j]), "alaw:%d" % j, type=2, encode=7, channels=1, bits=8, rate=8000)
    rows = s.settle(b"\x00\x00\x01\xf1\x00\x00")
    starts = {r["frame_off"] for r in rows} | {len(s.out) - 6}
    for off, code in codes(s.out):  # every code is a record's, or a key frame's header or picture
        if code in (0xB6, 0xF0, 0xF1):
            assert off in starts or (off - 54 in starts and s.out[off - 54:off - 50] == b"\x00\x00\x01\xb0"), off
    return s.out, rows


# --- AVI -------------------------------------------------------------------------------------------

def riff_chunks(data, start, end, out):
    """(fourcc, data offset, size) of every chunk between start and end, LISTs walked into."""
    i = start
    while i + 8 <= end:
        fourcc, size = data[i:i + 4], struct.unpack("<I", data[i + 4:i + 8])[0]
        if fourcc in (b"RIFF", b"LIST"):
            out.append((fourcc + data[i + 8:i + 12], i + 12, size - 4))
            riff_chunks(data, i + 12, i + 8 + size, out)
        else:
            out.append((fourcc, i + 8, size))
        i += 8 + size + (size & 1)
    return out


def avi_records(data, packets):
    """Record starts of the AVI: (start, kind, packet index or None)."""
    recs = []
    for n, (stream, size, pos, flags) in enumerate(packets):
        recs.append((pos if stream == 0 else pos - 8, "v" if stream == 0 else "a", n))
    chunks = riff_chunks(data, 0, len(data), [])
    for fourcc, off, size in chunks:
        if fourcc in (b"00dc", b"01wb") or fourcc.startswith((b"RIFF", b"LIST")):
            continue
        i = data.find(b"01wb", off, off + size)
        while i >= 0:  # an index entry naming the audio chunks: a record of its own
            recs.append((i, "m", None))
            i = data.find(b"01wb", i + 1, off + size)
    return sorted(recs)


def avi_rows(data, packets, units, moved=lambda off: off, inserted=frozenset(), stream=None):
    """The records of an AVI byte stream: those of the file `data`, where `stream` is the file
    with tag headers inserted (moved() maps the file's offsets into it; inserted holds the
    offsets of the headers that sit 42 bytes in front of a record and so open it)."""
    stream = data if stream is None else stream
    recs = [(moved(start), kind, n) for start, kind, n in avi_records(data, packets)]
    video_index = audio_index = 0
    out = []
    for k, (start, kind, n) in enumerate(recs[:-1]):  # the last record stays open
        frame_off = start - 42 if start - 42 in inserted else start
        nxt = recs[k + 1][0]
        end = nxt - 42 if nxt - 42 in inserted else nxt
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=frame_off, frame_len=end - frame_off)
        if kind == "v":
            key = packets[n][3].startswith("K")
            assert stream[start:start + packets[n][1]] == units[video_index][0]
            row.update(payload_off=start, payload_len=end - start, type=1, encode=1, subtype=0 if key else 1,
                       src="m4v:%d:0" % video_index)
            if key:
                row.update(width=AVI_TEMPLATE["width"], height=AVI_TEMPLATE["height"], fps=AVI_TEMPLATE["fps"])
            video_index += 1
        else:
            size = struct.unpack("<H", stream[start + 4:start + 6])[0]
            if size <= 31 or size > end - start - 8:
                assert kind == "m"
                continue
            assert kind == "a" and size == packets[n][1]
            row.update(payload_off=start + 8, payload_len=size, type=2, encode=31, channels=1,
                       bits=AVI_TEMPLATE["bits"], rate=AVI_TEMPLATE["rate"], src="alaw:%d" % audio_index)
            audio_index += 1
        out.append(row)
    assert video_index == len(units)
    # No other code of the parser occurs: every picture, audio and data code opens a record or is
    # the picture of a key frame that its headers open.
    starts = {start for start, _, _ in recs}
    for off, code in codes(stream):
        if code in (0xB6, 0xF0, 0xF1):
            assert any(off - 54 <= start <= off for start in starts), off
    return out


def avi_template(data):
    """The template fields the AVI header gives: "avih" and the audio stream's "strf"."""
    chunks = riff_chunks(data, 0, len(data), [])
    avih = next(off for fourcc, off, _ in chunks if fourcc == b"avih")
    us, width, height = struct.unpack("<I", data[avih:avih + 4])[0], *struct.unpack("<II", data[avih + 32:avih + 40])
    out = dict(width=width, height=height, fps=1000000 // us)
    for k, (fourcc, off, _) in enumerate(chunks):
        if fourcc == b"strh" and data[off:off + 4] == b"auds":
            strf = chunks[k + 1][1]
            rate, align = struct.unpack("<I", data[strf + 4:strf + 8])[0], struct.unpack("<H", data[strf + 12:strf + 14])[0]
            out.update(bits=align * 8, rate=rate)
    return out


def make_avi(units):
    data = open(AVI, "rb").read()
    assert avi_template(data) == AVI_TEMPLATE, avi_template(data)
    packets = []
    for line in open(AVI + ".packets.csv").read().split():
        stream, size, pos, flags = line.split(",")
        packets.append((int(stream), int(size), int(pos), flags))
    rows = avi_rows(data, packets, units)
    # The tagged copy: a header in front of every 9th record of a packet, and one header a byte
    # further away (43 bytes in front of its record, which then does not open with it).
    rng = random.Random(28002)
    recs = [start for start, kind, _ in avi_records(data, packets) if kind != "m"]
    picks = set(recs[0::9])
    loose = recs[4]
    assert loose not in picks
    tagged = bytearray()
    inserted = set()
    last = 0
    for start in sorted(picks | {loose}):
        tagged += data[last:start]
        if start != loose:
            inserted.add(len(tagged))
        tagged += TAG + filler(rng, 34 if start != loose else 35)
        last = start
    tagged += data[last:]
    grown = sorted((start, 42 if start != loose else 43) for start in picks | {loose})

    def moved(off):
        return off + sum(n for start, n in grown if start <= off)

    tagged_rows = avi_rows(data, packets, units, moved, inserted, bytes(tagged))
    return rows, bytes(tagged), tagged_rows


# --- ShStream --------------------------------------------------------------------------------------

def sh_packed_size(width, height):
    """Bytes 2 and 3 of a video block for a size: the values the layout's formulas turn into it."""
    for b3 in range(256):
        if (b3 * 8) & 0x7F0 != height:
            continue
        for b2 in range(256):
            if ((b3 * 256 + b2) * 2) & 0x3F0 == width:
                return b2, b3
    raise ValueError((width, height))


class ShModel:
    """The inner parser as the layout describes it: the payloads of the blocks passed on, one run
    of bytes; a reset drops the record being cut and nothing before it may begin a record."""

    def __init__(self):
        self.buf = bytearray()
        self.origin = []  # (offset in buf, offset in the MPEG-4 stream) of each run passed on
        self.open = None
        self.floor = 0
        self.scan = 0
        self.rows = []

    def reset(self):
        self.open = None
        self.floor = self.scan = len(self.buf)

    def es_offset(self, pos):
        best = max(o for o in self.origin if o[0] <= pos)
        return best[1] + pos - best[0]

    def feed(self, payload, es_at, tmpl):
        self.origin.append((len(self.buf), es_at))
        self.buf += payload
        p = self.scan
        while p + 3 < len(self.buf):
            if self.buf[p:p + 4] == PICTURE:
                self.picture(p, tmpl)
                p += 4
            else:
                p += 1
        self.scan = p

    def picture(self, p, tmpl):
        bound = self.open["code"] + 4 if self.open else self.floor
        k = key_start(self.buf, p, bound)
        start = p if k is None else k
        self.close(start)
        self.open = dict(start=start, code=p, key=k is not None, tmpl=dict(tmpl))

    def close(self, end):
        if not self.open:
            return
        o = self.open
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_len=end - o["start"], payload_len=end - o["start"], type=1, encode=1,
                   subtype=0 if o["key"] else 1, src="m4v@%d" % self.es_offset(o["start"]))
        if o["key"]:
            row.update(param1=2, **o["tmpl"])
        self.rows.append(row)


def make_sh(m4v, pieces):
    rng = random.Random(28003)
    es = m4v + PICTURE  # the code behind the last picture closes it
    es += filler(rng, -len(es) % 1024)
    out = bytearray()
    model = ShModel()
    utc0 = calendar.timegm(START + (0, 0, 0)) - UTC_OFFSET
    number = 1
    last = 0  # the model's last block number (0: none yet)
    audio_index = 0
    faults = []

    def video_header(num, size_index, fps_byte, utc):
        b2, b3 = sh_packed_size(*SH_SIZES[size_index % len(SH_SIZES)])
        return b"\x00\x00\x01\xf2" + bytes([0, fps_byte, b2, b3]) + struct.pack("<II", utc, num)

    def template(size_index, fps_byte, utc):
        w, h = SH_SIZES[size_index % len(SH_SIZES)]
        dt = tuple(time.gmtime(utc)[:6])
        return dict(zip(["year", "month", "day", "hour", "minute", "second"], dt), timestamp=utc - UTC_OFFSET,
                    width=w, height=h, fps=fps_byte // 8)

    blocks = len(es) // 1024
    for b in range(blocks):
        payload = es[b * 1024:(b + 1) * 1024]
        utc = utc0 + b // 20
        fps_byte = 25 * 8 + b % 8
        if b == 30:  # a lower number, on a block that carries no stream: the record being cut is lost
            out += video_header(number // 2, b, fps_byte, utc) + filler(rng, 1024)
            model.reset()
            last = 0
            faults.append("lower number before block %d" % b)
        if b == 70:  # a block that is no block (no code behind its payload): the record is lost
            # Its number is lower than the last, so that a parser that takes it as whole (its
            # check running out at a piece's end) does the same.
            out += video_header(1, b, fps_byte, utc) + filler(rng, 1024 + 3)
            model.reset()
            faults.append("no block before block %d" % b)
        if b == 50:  # the number of the block before again: in order
            num = number - 1
            faults.append("repeated number at block %d" % b)
        elif b == 110:  # a gap: this block's bytes are not passed on, the record being cut is lost
            num = number + 1
            number = num + 1
            faults.append("gap at block %d" % b)
        else:
            num = number
            number += 1
        out += video_header(num, b, fps_byte, utc) + payload
        if last == 0:
            model.reset()
            last = num
            passed = True
        elif num < last:
            model.reset()
            last = 0
            passed = False
        elif num > last + 1:
            model.reset()
            last = num
            passed = False
        else:
            last = num
            passed = True
        if passed:
            model.feed(payload, b * 1024, template(b, fps_byte, utc))
        if b % 2 == 1 and audio_index < len(pieces):
            code = [7, 10, 14, 30][audio_index % 4]
            rate = [0, 4, 8, 1][audio_index % 4]
            piece = pieces[audio_index]
            row = dict.fromkeys(COLUMNS, "-")
            row.update(frame_off=len(out), frame_len=len(piece) + 16, payload_off=len(out) + 16,
                       payload_len=len(piece), type=2, encode=code, channels=1, bits=bits_of(code),
                       rate=rate_of(rate), src="alaw:%d" % audio_index)
            out += b"\x00\x00\x01\xf0" + bytes([code, rate]) + struct.pack("<H", len(piece)) + bytes(8) + piece
            model.rows.append(row)
            audio_index += 1
    while audio_index < len(pieces):
        piece = pieces[audio_index]
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=len(out), frame_len=len(piece) + 16, payload_off=len(out) + 16, payload_len=len(piece),
                   type=2, encode=7, channels=1, bits=8, rate=8000, src="alaw:%d" % audio_index)
        out += b"\x00\x00\x01\xf0" + bytes([7, 0]) + struct.pack("<H", len(piece)) + bytes(8) + piece
        model.rows.append(row)
        audio_index += 1
    return bytes(out), model.rows, faults


def main():
    units = m4v_units()
    pieces = alaw_pieces()
    mp4_facts = facts_of("mpeg4_640x360_25fps.facts")
    size = (int(mp4_facts["width"]), int(mp4_facts["height"]))
    facts = ["tz=CST-8 (UTC+8)"]

    rows = m4v_rows(units, size)
    write_rows(os.path.join(HERE, "mpeg4_640x360_25fps.frames.csv"), rows)
    facts.append("mpeg4_640x360_25fps.m4v + 00 00 01 B6: %d records" % len(rows))

    data, rows = make_rw(units, pieces, size)
    open(os.path.join(HERE, "rw_stream.bin"), "wb").write(data)
    write_rows(os.path.join(HERE, "rw_stream.frames.csv"), rows)
    facts.append("rw_stream: %d bytes, %d records" % (len(data), len(rows)))

    rows, tagged, tagged_rows = make_avi(units)
    write_rows(os.path.join(HERE, "mpeg4_alaw.frames.csv"), rows)
    open(os.path.join(HERE, "mpeg4_alaw_tagged.avi"), "wb").write(tagged)
    write_rows(os.path.join(HERE, "mpeg4_alaw_tagged.frames.csv"), tagged_rows)
    facts.append("mpeg4_alaw.avi: %d records" % len(rows))
    facts.append("mpeg4_alaw_tagged.avi: %d bytes, %d records, %d of them opening with a tag header"
                 % (len(tagged), len(tagged_rows),
                    sum(1 for r in tagged_rows if r["payload_off"] - r["frame_off"] == (42 if r["type"] == 1 else 50))))

    m4v = open(M4V, "rb").read()
    data, rows, faults = make_sh(m4v, pieces)
    open(os.path.join(HERE, "sh_stream.bin"), "wb").write(data)
    write_rows(os.path.join(HERE, "sh_stream.frames.csv"), rows)
    facts.append("sh_stream: %d bytes, %d records (%d video); %s" % (len(data), len(rows),
                                                                     sum(1 for r in rows if r["type"] == 1),
                                                                     "; ".join(faults)))
    with open(os.path.join(HERE, "rw_streams.facts"), "w") as f:
        f.write("\n".join(facts) + "\n")


if __name__ == "__main__":
    main()
