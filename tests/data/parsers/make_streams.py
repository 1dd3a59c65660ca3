#!/usr/bin/env python3
"""Makes the stream-parser test streams from the committed elementary streams, and lists the
frames a parser must hand out for each.

Written from the frame layouts of the three formats, not from the C++ parsers:
  std_stream.bin   frames behind the bytes 44 48 41 56: a 24-byte header (kind, sequence number,
                   frame length, packed time, extension length, checksum), an extension, the
                   payload and an 8-byte tail. H.264 key frames of kinds 0xFD (with the extension
                   entries 0x80, 0x81, 0x82, 0x88 and an entry list ended by another byte) and 0xFB
                   (with the 0xFF entry, and with a first extension byte 0x72), predicted frames of
                   kinds 0xFC and 0xFE, 0xF0 audio, 0xF1 data; and the faults: a bad checksum, a
                   frame length too short for its header, a sequence jump of two, a repeated
                   sequence number, a 0xFD frame with an unknown codec, an extension entry running
                   past the extension, audio with a short extension.
  new_stream.bin   00 00 01 Fx frames: H.264 under 0x1FD and 0x1FE key frames and 0x1FC predicted
                   frames, then the MPEG-4 stream under 0x1FB and 0x1FA; 0x1F0 audio; 0x1F1 data in
                   both forms; sequence numbers that wrap from 255 to 0, and a jump of two.
  old_stream.bin   00 00 01 F0 audio and 44 48 50 54 video carrying the MPEG-4 stream (key-frame
                   payloads from the video object code on, predicted ones from the picture code),
                   and a video frame whose payload begins with neither.
  <name>.frames.csv  one line per record the parser hands out, in order (header line first):
                   offsets of the frame and its payload in the .bin file, the field values, and
                   the source of the payload ("h264:N:S" access unit N of the H.264 vector from
                   byte S, "m4v:N:S" the same for the MPEG-4 vector, "alaw:N" the N-th 320-byte
                   piece of the A-law vector, "-" filler). "-" marks a field the format does not
                   set. Time stamps are local times of the zone CST-8 (UTC+8, no daylight saving).
  streams.facts    sizes and frame counts.

Video payloads are the access units of tests/data/live/h264_640x360_25fps.h264 and of
mpeg4_640x360_25fps.m4v (cut by the sizes of their .packets.csv lists); audio payloads are
320-byte pieces of tests/data/live/tone_8k.alaw.

Usage: python3 tests/data/parsers/make_streams.py
       python3 tests/data/parsers/make_streams.py --bench DIR [--min-bytes N]
The second form writes DIR/std.bin, DIR/new.bin, DIR/old.bin (the same content repeated, with
sequence numbers and times going on, to at least N bytes each; default 16 MiB) and
DIR/<name>.count with the number of records each gives, for the benchmarks.
"""
import argparse
import calendar
import os
import random
import struct
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIVE = os.path.join(HERE, "..", "live")
WIDTH, HEIGHT, FPS = 640, 360, 25
AUDIO_PIECE = 320  # 40 ms of 8 kHz A-law: one piece per video frame
START = (2024, 5, 17, 13, 45, 50)
UTC_OFFSET = 8 * 3600  # the zone CST-8 the tests set

COLUMNS = ["frame_off", "frame_len", "payload_off", "payload_len", "type", "subtype", "encode", "year", "month",
           "day", "hour", "minute", "second", "timestamp", "fps", "width", "height", "channels", "bits", "rate",
           "param1", "param2", "src"]


def access_units(es, csv):
    data = open(es, "rb").read()
    units, off = [], 0
    for line in open(csv).read().split():
        size, flags = line.split(",")
        units.append((data[off:off + int(size)], flags.startswith("K")))
        off += int(size)
    assert off == len(data)
    return units


def sources():
    h264 = access_units(os.path.join(LIVE, "h264_640x360_25fps.h264"),
                        os.path.join(LIVE, "h264_640x360_25fps.packets.csv"))
    m4v = access_units(os.path.join(HERE, "mpeg4_640x360_25fps.m4v"),
                       os.path.join(HERE, "mpeg4_640x360_25fps.packets.csv"))
    alaw = open(os.path.join(LIVE, "tone_8k.alaw"), "rb").read()
    pieces = [alaw[i:i + AUDIO_PIECE] for i in range(0, len(alaw), AUDIO_PIECE)]
    return h264, m4v, pieces


# --- Values as the formats define them -------------------------------------------------------

def clock(frame_index):
    """Local date and time of a frame, 25 frames a second from START."""
    t = calendar.timegm(START + (0, 0, 0)) + frame_index // FPS
    return tuple(time.gmtime(t)[:6])


def packed_time(dt):
    y, mo, d, h, mi, s = dt
    return s | mi << 6 | h << 12 | d << 17 | mo << 22 | (y - 2000) << 26


def local_stamp(dt):
    return calendar.timegm(dt + (0, 0, 0)) - UTC_OFFSET


def rate_of(code):
    return {1: 4000, 3: 11025, 4: 16000, 5: 20000, 6: 22050, 7: 32000, 8: 44100, 9: 48000}.get(code, 8000)


def bits_of(encode):
    return 8 if encode in (7, 30) else 16


def time_code(code):
    """Hours, minutes and seconds of a group-of-pictures header (bytes from its 00 00 01 B3 on)."""
    b4, b5, b6 = code[4], code[5], code[6]
    return b4 >> 3, (b4 & 7) << 3 | b5 >> 5, (b5 & 0x0F) << 2 | b6 >> 6


def old_key_fields(payload):
    """What the codes of an OldStream key-frame payload give, up to its first picture code."""
    out = {}
    i = 4
    while i + 4 <= len(payload):
        if payload[i:i + 3] != b"\x00\x00\x01":
            i += 1
            continue
        c = payload[i:]
        code = c[3]
        if code == 0xB6:
            break
        if code == 0xB3 and len(c) >= 7:
            h, m, s = time_code(c)
            out.update(hour=h, minute=m, second=s, timestamp=h * 3600 + m * 60 + s)
        elif code == 0xB2 and len(c) >= 11:
            rate = c[10]
            out["fps"] = (1 if rate == 255 else 25) if rate > 150 else rate
        elif code == 0x20 and len(c) >= 6:
            if c[5] == 6:
                out.update(width=c[10] * 8, height=c[12] * 2)
            elif c[5] == 4:
                out.update(width=c[9] * 4 + c[10] // 64, height=(c[10] & 0x0F) * 256 + c[11])
            else:
                out.update(width=352, height=288)
        i += 4
    return out


class Stream:
    def __init__(self, seed):
        self.out = bytearray()
        self.rows = []
        self.rng = random.Random(seed)

    def filler(self, n):
        # Bytes 0x80..0xFF: no signature of any format can begin among them.
        return bytes(self.rng.randrange(0x80, 0x100) for _ in range(n))

    def add(self, frame, payload_at, payload_len, src="-", **fields):
        """Appends a frame and its row; payload_at is the payload's offset inside the frame."""
        off = len(self.out)
        self.out += frame
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=off, payload_off=off + payload_at, payload_len=payload_len, src=src)
        row.update(fields)
        self.rows.append(row)

    def add_raw(self, data):
        self.out += data

    def check_signs(self, signs):
        """Every occurrence of a signature is the start of a listed frame."""
        starts = {r["frame_off"] for r in self.rows}
        for sign in signs:
            i = self.out.find(sign)
            while i >= 0:
                assert i in starts, (sign, i)
                i = self.out.find(sign, i + 1)


# --- 44 48 41 56 -------------------------------------------------------------------------------

def std_header(kind, seq, frame_len, packed, ext_len, bad_sum=False):
    h = bytearray(b"DHAV" + bytes([kind, 0, 0, 0]) + struct.pack("<iII", seq, frame_len, packed) + bytes([0, 0, ext_len]))
    h.append((sum(h) + (1 if bad_sum else 0)) & 0xFF)
    return bytes(h)


def std_frame(kind, seq, packed, ext, payload):
    frame_len = 24 + len(ext) + len(payload) + 8
    return std_header(kind, seq, frame_len, packed, len(ext)) + ext + payload + b"dhav" + struct.pack("<I", frame_len)


def make_std(h264, pieces, repeat=1):
    s = Stream(27001)
    seq = 1
    video_index = 0
    audio_index = 0
    w, h = WIDTH, HEIGHT
    for rep in range(repeat):
        for i, (unit, key) in enumerate(h264):
            dt = clock(video_index)
            packed = packed_time(dt)
            when = dict(zip(["year", "month", "day", "hour", "minute", "second"], dt), timestamp=local_stamp(dt))
            src = "h264:%d:0" % i
            if i == 60:  # a predicted frame out of sequence: handed out with payload length 0
                seq += 2
                filler = s.filler(500)
                s.add(std_frame(0xFC, seq, packed, b"", filler), 24, 0, type=1, subtype=1, encode=4,
                      frame_len=24 + 500 + 8, **when)
            if i == 85:  # a 0xFD key frame with a codec code the format does not name
                ext = bytes([0x81, 0, 3, 25])
                s.add(std_frame(0xFD, seq, packed, ext, s.filler(300)), 28, 0, type=3)
            if i == 90:  # an extension entry (0x82, 8 bytes) running past a 6-byte extension
                ext = bytes([0x82, 0, 0, 0, 0x80, 0x02])
                s.add(std_frame(0xFD, seq, packed, ext, s.filler(300)), 30, 0, type=3)
            if key:
                seq += 1
                g = (i // 25) % 4
                fields = dict(type=1, subtype=0, encode=4, **when)
                at = None
                if g == 0:
                    ext = bytes([0x80, 0, w // 8, h // 8, 0x81, 0, 8, FPS, 0x00, 0x11, 0x22, 0x33])
                    fields.update(width=w, height=h, fps=FPS)
                    kind = 0xFD
                elif g == 1:
                    ext = bytes([0x81, 0, 8, 30, 0x82, 0, 0, 0]) + struct.pack("<HH", w, h) + bytes([0x88] + [0x55] * 7)
                    fields.update(width=w, height=h, fps=30)
                    kind = 0xFD
                elif g == 2:
                    ext = bytes([0xFF, 0]) + struct.pack("<HH", w, h) + bytes([FPS]) + bytes(9)
                    fields.update(width=w, height=h, fps=FPS)
                    kind = 0xFB
                else:
                    ext = bytes([0x72, 1, 2, 3])
                    kind = 0xFB
                    at = 28
                frame = std_frame(kind, seq, packed, ext, unit)
                s.add(frame, at or 24 + len(ext), len(unit), src, frame_len=len(frame), **fields)
                data = s.filler(16)  # another kind: type 3, delivered with its payload
                frame = std_frame(0xF1, 0, packed, b"", data)
                s.add(frame, 24, len(data), frame_len=len(frame), type=3, **when)
            else:
                if i != 70:  # frame 70 repeats the number before it, which is in order
                    seq += 1
                kind = 0xFE if i % 5 == 0 else 0xFC
                frame = std_frame(kind, seq, packed, b"", unit)
                s.add(frame, 24, len(unit), src, frame_len=len(frame), type=1, subtype=1 if kind == 0xFC else 2,
                      encode=4, **when)
            if i == 10:  # a header whose checksum is wrong, then bytes that are no frame
                s.add(std_header(0xFC, seq, 100, packed, 0, bad_sum=True), 4, 0, type=3)
                s.add_raw(s.filler(60))
            if i == 35:  # a header (checksum right) whose frame length cannot hold header and tail
                s.add(std_header(0xFC, seq, 24 + 4 + 7, packed, 4), 4, 0, type=3)
                s.add_raw(s.filler(60))
            if i == 40:  # audio with an extension too short for its fields
                s.add(std_frame(0xF0, 0, packed, bytes([0x83, 1]), s.filler(100)), 26, 0, type=3)
            if audio_index < len(pieces) * (rep + 1):
                j = audio_index % len(pieces)
                piece = pieces[j]
                code = [10, 7, 14, 30][audio_index % 4]
                rate_code = [0, 3, 9, 200][audio_index % 4]
                frame = std_frame(0xF0, 0, packed, bytes([0x83, 1, code, rate_code]), piece)
                encode = 22 if code == 10 else code
                s.add(frame, 28, len(piece), "alaw:%d" % j, frame_len=len(frame), type=2, encode=encode,
                      channels=1, bits=bits_of(encode), rate=rate_of(rate_code), **when)
                audio_index += 1
            video_index += 1
        while audio_index < len(pieces) * (rep + 1):  # the audio left over
            j = audio_index % len(pieces)
            dt = clock(video_index)
            frame = std_frame(0xF0, 0, packed_time(dt), bytes([0x83, 1, 14, 0]), pieces[j])
            s.add(frame, 28, len(pieces[j]), "alaw:%d" % j, frame_len=len(frame), type=2, encode=14, channels=1,
                  bits=16, rate=8000, **dict(zip(["year", "month", "day", "hour", "minute", "second"], dt)),
                  timestamp=local_stamp(dt))
            audio_index += 1
    s.check_signs([b"DHAV"])
    return s


# --- 00 00 01 Fx -------------------------------------------------------------------------------

def new_audio(code, rate_code, piece):
    return b"\x00\x00\x01\xf0" + bytes([code, rate_code]) + struct.pack("<H", len(piece)) + piece


def new_key(code, seq, unit, dt, top, p2):
    """A 00 00 01 FB/FD/FE key frame: parameter 2, rate and top bits, size / 8, packed time,
    24-bit length, sequence number."""
    head = bytes([p2, FPS | top << 5, WIDTH // 8, HEIGHT // 8]) + struct.pack("<I", packed_time(dt))
    head += struct.pack("<I", len(unit))[:3] + bytes([seq])
    return b"\x00\x00\x01" + bytes([code]) + head + unit


def new_predicted(code, seq, unit):
    """A 00 00 01 FA/FC predicted frame: 24-bit length, sequence number."""
    return b"\x00\x00\x01" + bytes([code]) + struct.pack("<I", len(unit))[:3] + bytes([seq]) + unit


def make_new(h264, m4v, pieces, repeat=1):
    s = Stream(27002)
    seq = 200
    video_index = 0
    audio_index = 0
    key_count = 0
    for rep in range(repeat):
        units = [("h264", i, u, k) for i, (u, k) in enumerate(h264)] + [("m4v", i, u, k) for i, (u, k) in enumerate(m4v)]
        for n, (name, i, unit, key) in enumerate(units):
            src = "%s:%d:0" % (name, i)
            h264_part = name == "h264"
            if n == 130:  # a predicted frame numbered two ahead: handed out with payload length 0
                seq = (seq + 2) % 256
                filler = s.filler(400)
                s.add(b"\x00\x00\x01\xfa" + struct.pack("<I", len(filler))[:3] + bytes([seq]) + filler, 8, 0,
                      type=1, subtype=1, encode=1, frame_len=len(filler) + 8)
            seq = (seq + 1) % 256
            if key:
                gop = (i // 25) % 4
                code = (0xFE if gop == 1 else 0xFD) if h264_part else 0xFB
                encode = {0xFB: 1, 0xFD: 4, 0xFE: 3}[code]
                dt = clock(video_index)
                top = key_count % 8
                p2 = 0x10 + key_count
                s.add(new_key(code, seq, unit, dt, top, p2), 16, len(unit), src, type=1, subtype=0,
                      encode=encode, frame_len=len(unit) + 16, param1=top, param2=p2, fps=FPS, width=WIDTH,
                      height=HEIGHT, timestamp=local_stamp(dt),
                      **dict(zip(["year", "month", "day", "hour", "minute", "second"], dt)))
                key_count += 1
                # Data records in both forms behind each key frame.
                data = s.filler(20)
                s.add(b"\x00\x00\x01\xf1" + bytes([8, 1, 2, 3, 4, 5, 6, 7]) + struct.pack("<I", len(data)) + data,
                      16, len(data), type=3, frame_len=len(data) + 16)
                s.add(b"\x00\x00\x01\xf1" + bytes([5, 1, 2, 3]) + s.filler(4), 8, 4, type=3, frame_len=0)
            else:
                code = 0xFC if h264_part else 0xFA
                s.add(new_predicted(code, seq, unit), 8, len(unit), src, type=1, subtype=1,
                      encode=4 if h264_part else 1, frame_len=len(unit) + 8)
            if audio_index < len(pieces) * (rep + 1):
                j = audio_index % len(pieces)
                code = [10, 7, 14, 30][audio_index % 4]
                rate_code = [0, 4, 8, 1][audio_index % 4]
                encode = 22 if code == 10 else code
                s.add(new_audio(code, rate_code, pieces[j]), 8, len(pieces[j]), "alaw:%d" % j, type=2,
                      encode=encode, channels=1, bits=bits_of(encode), rate=rate_of(rate_code),
                      frame_len=len(pieces[j]) + 8)
                audio_index += 1
            video_index += 1
    s.check_signs([b"\x00\x00\x01" + bytes([c]) for c in (0xF0, 0xF1, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE)])
    return s


# --- 00 00 01 F0 and 44 48 50 54 ---------------------------------------------------------------

def make_old(m4v, pieces, repeat=1):
    s = Stream(27003)
    audio_index = 0
    for rep in range(repeat):
        for i, (unit, key) in enumerate(m4v):
            skip = unit.find(b"\x00\x00\x01\x00") if key else 0
            payload = unit[skip:]
            frame = b"DHPT" + struct.pack("<I", len(payload)) + payload
            fields = dict(type=1, encode=1, frame_len=len(payload) + 8)
            if key:
                fields.update(subtype=0, **old_key_fields(payload))
            else:
                fields.update(subtype=1)
            s.add(frame, 8, len(payload), "m4v:%d:%d" % (i, skip), **fields)
            if i == 30:  # a video payload that begins with neither code: payload length 0
                filler = b"\x00\x00\x01\xb3" + s.filler(200)
                s.add(b"DHPT" + struct.pack("<I", len(filler)) + filler, 8, 0, type=1, encode=1,
                      frame_len=len(filler) + 8)
            if audio_index < len(pieces) * (rep + 1):
                j = audio_index % len(pieces)
                code = [10, 7, 14, 30][audio_index % 4]
                rate_code = [0, 5, 6, 7][audio_index % 4]
                s.add(new_audio(code, rate_code, pieces[j]), 8, len(pieces[j]), "alaw:%d" % j, type=2, encode=code,
                      channels=1, bits=bits_of(code), rate=rate_of(rate_code), frame_len=len(pieces[j]) + 8)
                audio_index += 1
        while audio_index < len(pieces) * (rep + 1):  # the audio left over
            j = audio_index % len(pieces)
            s.add(new_audio(7, 0, pieces[j]), 8, len(pieces[j]), "alaw:%d" % j, type=2, encode=7, channels=1, bits=8,
                  rate=8000, frame_len=len(pieces[j]) + 8)
            audio_index += 1
    s.check_signs([b"DHPT", b"\x00\x00\x01\xf0"])
    return s


def write_rows(path, rows):
    with open(path, "w") as f:
        f.write(",".join(COLUMNS) + "\n")
        for r in rows:
            f.write(",".join(str(r[c]) for c in COLUMNS) + "\n")


def build(repeat=1):
    h264, m4v, pieces = sources()
    return {"std_stream": make_std(h264, pieces, repeat), "new_stream": make_new(h264, m4v, pieces, repeat),
            "old_stream": make_old(m4v, pieces, repeat)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", metavar="DIR")
    ap.add_argument("--min-bytes", type=int, default=16 << 20)
    args = ap.parse_args()
    if args.bench:
        os.makedirs(args.bench, exist_ok=True)
        once = build(1)
        for name, s in once.items():
            repeat = -(-args.min_bytes // len(s.out))
            big = build_one(name, repeat)
            short = name.split("_")[0]
            open(os.path.join(args.bench, short + ".bin"), "wb").write(big.out)
            open(os.path.join(args.bench, short + ".count"), "w").write("%d\n" % len(big.rows))
        return
    streams = build(1)
    facts = ["tz=CST-8 (UTC+8)"]
    for name, s in streams.items():
        open(os.path.join(HERE, name + ".bin"), "wb").write(s.out)
        write_rows(os.path.join(HERE, name + ".frames.csv"), s.rows)
        rejected = sum(1 for r in s.rows if r["payload_len"] == 0)
        facts.append("%s: %d bytes, %d records, %d of them with payload length 0" % (name, len(s.out), len(s.rows),
                                                                                     rejected))
    with open(os.path.join(HERE, "streams.facts"), "w") as f:
        f.write("\n".join(facts) + "\n")


def build_one(name, repeat):
    h264, m4v, pieces = sources()
    if name == "std_stream":
        return make_std(h264, pieces, repeat)
    if name == "new_stream":
        return make_new(h264, m4v, pieces, repeat)
    return make_old(m4v, pieces, repeat)


if __name__ == "__main__":
    main()
