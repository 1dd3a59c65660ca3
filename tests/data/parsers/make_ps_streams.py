#!/usr/bin/env python3
"""Makes the program-stream test streams and lists the records PSStream must give for them and
for ffmpeg's program streams. Pure Python, written from the MPEG-2 program-stream layout and the
format's rules, not from the C++ parser.

A record is made by a pack (00 00 01 BA: 14 bytes and stuffing, then codes up to the first audio
00 00 01 C0 or video 00 00 01 E0 PES packet) or by a video PES packet on its own. Its payload
follows the PES header (9 bytes and the header data); payload length = PES packet length - header
data length - 3. The record is handed out whole only when 00 00 01 BA or 00 00 01 E0 (or the end)
follows its payload; otherwise with payload length 0. A system header (00 00 01 BB) or stream map
(00 00 01 BC) in the pack makes its video a key frame. The first video payload settles the codec
(00 00 01 61 or 67 before 00 00 01 B0: H.264). H.264 key frames take their size from pack byte 80
and their rate from byte 81; MPEG-4 key frames their rate from byte 81 and their size and time code
from the codes before the first picture. A video PES packet of length 65,532 starts a frame put
back together from the PES packets behind it.

Writes, next to this script:
  ps_h264.bin       the committed H.264 stream, one video PES packet per access unit, each in a
                    pack; key packs with a system header and a stream map whose bytes at pack
                    offsets 80 and 81 give a size code (0, 3, 13 and 99, which names no size) and a
                    frame rate; 320-byte A-law pieces in audio packs, the first one before any video
  ps_mpeg4.bin      the committed MPEG-4 stream the same way (byte 81: 25, then 0); audio pieces of
                    288 and 320 bytes; a 282,068-byte key frame in a PES packet of 65,532 bytes and
                    continuations with payloads of 65,510, 65,512, 65,522 and 20,000 bytes; one
                    whose first continuation has byte 14 above 85 (given up); a video PES packet
                    whose length is shorter than its header data
  <name>.frames.csv for these two and for ffmpeg's ps_mpeg4.vob and ps_h264.vob (made by
                    make_ps_vectors.py)

Columns as in make_streams.py. src: "h264:N:0", "m4v:N:0" - access unit N of the elementary
stream (as in make_streams.py); "NAME@OFFSET" - the payload is the bytes of the elementary
stream NAME (m4v: mpeg4_640x360_25fps.m4v, h264: tests/data/live/h264_640x360_25fps.h264) from
OFFSET on; "NAME@OFFSET+LEN" - a record whose fate depends on where a piece ends (a code other than
a signature follows it, and a check that runs out at a piece's end counts as passed): its payload
is those LEN bytes or nothing; "alawSIZE:N" - the N-th SIZE-byte piece of tests/data/live/tone_8k.alaw; "big:OFF+LEN|OFF+LEN..." - a frame put back together: the file's bytes at
those places, in order.

Usage: python3 tests/data/parsers/make_ps_streams.py
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_rw_streams import codes  # noqa: E402
from make_streams import COLUMNS, access_units, time_code, write_rows  # noqa: E402

LIVE = os.path.join(HERE, "..", "live")
SIZES = [(704, 576), (352, 576), (704, 288), (352, 288), (176, 144), (640, 480), (320, 240), (480, 480), (800, 592),
         (1024, 768), (1280, 800), (1280, 1024), (1600, 1024), (1600, 1200)]
FIRST_PART = 65532
MORE = (65510, 65512, 65522)


def vol_size(data):
    """Width and height of the first rectangular video object layer header, or None: the bits in
    ISO/IEC 14496-2 order."""
    at = next((i for i, c in codes(data) if 0x20 <= c <= 0x2F), None)
    if at is None:
        return None
    bits = "".join(format(b, "08b") for b in data[at + 4:])
    pos = 0

    def get(n):
        nonlocal pos
        if pos + n > len(bits):
            raise ValueError
        v = int(bits[pos:pos + n], 2) if n else 0
        pos += n
        return v

    try:
        get(9)
        if get(1):
            get(7)
        if get(4) == 15:
            get(16)
        if get(1):
            get(3)
            if get(1):
                get(79)
        if get(2) != 0 or get(1) != 1:
            return None
        res = get(16)
        if get(1) != 1:
            return None
        if get(1):
            get(max(1, (res - 1).bit_length()))
        if get(1) != 1:
            return None
        w = get(13)
        if get(1) != 1:
            return None
        h = get(13)
        if get(1) != 1 or not (res and w and h):
            return None
        return w, h
    except ValueError:
        return None


def key_fields(codec, pack, payload):
    """The fields of a key frame whose record a pack started (pack: the bytes from the pack code
    to the payload's end)."""
    out = {}
    if codec == 4:
        if len(pack) >= 82:
            if pack[80] < len(SIZES):
                out.update(width=SIZES[pack[80]][0], height=SIZES[pack[80]][1])
            out["fps"] = pack[81]
        return out
    if len(pack) >= 82:
        out["fps"] = pack[81]
    pic = next((i for i, c in codes(payload) if c == 0xB6), len(payload))
    sized = False
    for i, c in codes(payload, 0, pic + 3):
        if i + 4 > pic:
            break
        if c == 0xB3 and len(payload) - i >= 7:
            h, m, s = time_code(payload[i:])
            out.update(hour=h, minute=m, second=s, timestamp=h * 3600 + m * 60 + s)
        elif c in (0x20, 0x21) and not sized:
            size = vol_size(payload[i:pic])
            if size:
                out.update(width=size[0], height=size[1])
                sized = True
            if not out.get("fps") and len(payload) - i >= 10 and payload[i + 4] == 0 and payload[i + 5] == 0xCA:
                out["fps"] = payload[i + 9] // 8
    if not sized:
        out.update(width=352, height=288)
    return out


def settle(payload):
    for _, c in codes(payload):
        if c in (0x61, 0x67):
            return 4
        if c == 0xB0:
            return 1
    return 1


# --- ffmpeg's program streams --------------------------------------------------------------------

def vob_rows(data, es_name):
    """The records of a program stream whose packs each hold at most one audio or video PES packet
    (and whose video payloads are an elementary stream, in order)."""
    rows = []
    codec = 0
    es_at = 0
    i = 0
    while i + 4 <= len(data):
        if data[i + 3] == 0xB9:
            i += 4
            continue
        assert data[i + 3] == 0xBA
        j = i + 14 + (data[i + 13] & 7)
        key = False
        while data[j + 3] not in (0xC0, 0xE0):
            key |= data[j + 3] in (0xBB, 0xBC)
            j += 6 + struct.unpack(">H", data[j + 4:j + 6])[0]
        assert data[j + 3] == 0xE0
        pes_len = struct.unpack(">H", data[j + 4:j + 6])[0]
        head = j + 9 + data[j + 8]
        n = pes_len - data[j + 8] - 3
        end = head + n
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=i, frame_len=end - i, payload_off=head, type=1, param1=1)
        follows = data[end:end + 4]
        valid = len(follows) < 4 or follows in (b"\x00\x00\x01\xba", b"\x00\x00\x01\xe0")
        if valid:
            if codec == 0:
                codec = settle(data[head:end])
            row.update(payload_len=n, subtype=0 if key else 1, encode=codec, src="%s@%d" % (es_name, es_at))
            if codec == 4:
                row["param2"] = 1
            if key:
                row.update(key_fields(codec, data[i:end], data[head:end]))
        else:
            row["src"] = "%s@%d+%d" % (es_name, es_at, n)
        rows.append(row)
        es_at += n
        # The rest of the pack (padding) and the end code are no records.
        k = end
        while k + 4 <= len(data) and data[k + 3] not in (0xBA,):
            k += 4 if data[k + 3] == 0xB9 else 6 + struct.unpack(">H", data[k + 4:k + 6])[0]
        i = k
    return rows


# --- Generated program streams -------------------------------------------------------------------

class PsWriter:
    def __init__(self, seed, stream_type):
        self.out = bytearray()
        self.rows = []
        self.rng = random.Random(seed)
        self.stream_type = stream_type
        self.pts = 0

    def filler(self, n, low=0x80, high=0x100):
        return bytes(self.rng.randrange(low, high) for _ in range(n))

    def pes(self, code, payload, length=None, head_data=None):
        head_data = self.pts_bytes() if head_data is None else head_data
        length = len(payload) + 3 + len(head_data) if length is None else length
        return b"\x00\x00\x01" + bytes([code]) + struct.pack(">H", length) + bytes([0x81, 0x80, len(head_data)]) + \
            head_data + payload

    def pts_bytes(self):
        self.pts += 3600
        p = self.pts
        return bytes([0x21 | (p >> 29) & 0x0E, (p >> 22) & 0xFF, (p >> 14) & 0xFE | 1, (p >> 7) & 0xFF, (p << 1) & 0xFE | 1])

    def pack_head(self, key, b80=0x99, b81=0x99):
        head = b"\x00\x00\x01\xba" + bytes([0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8])
        if key:
            head += b"\x00\x00\x01\xbb" + struct.pack(">H", 12) + bytes(
                [0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20])
            # A stream map whose program descriptors hold pack bytes 80 and 81.
            info = bytearray(self.filler(48))
            info[0], info[1] = 0x05, 46
            info[80 - 38 - 4], info[81 - 38 - 4] = b80, b81
            body = bytes([0x80, 0x01]) + struct.pack(">H", len(info)) + bytes(info) + struct.pack(">H", 4) + \
                bytes([self.stream_type, 0xE0, 0, 0]) + bytes(4)
            head += b"\x00\x00\x01\xbc" + struct.pack(">H", len(body)) + body
            assert len(head) > 82
        return head

    def add(self, data, payload_at, payload_len, **fields):
        row = dict.fromkeys(COLUMNS, "-")
        row.update(frame_off=len(self.out), payload_off=len(self.out) + payload_at, payload_len=payload_len)
        row.update(fields)
        if row["frame_len"] == "-":
            row["frame_len"] = payload_at + payload_len
        self.out += data
        self.rows.append(row)
        return row

    def video(self, payload, key, fields, pack=True, **kw):
        head = self.pack_head(key, **kw) if pack else b""
        pes = self.pes(0xE0, payload)
        return self.add(head + pes, len(head) + len(pes) - len(payload), len(payload), type=1,
                        subtype=0 if key else 1, param1=1 if pack else "-", **fields)

    def audio(self, piece, fields):
        head = self.pack_head(False)
        pes = self.pes(0xC0, piece)
        return self.add(head + pes, len(head) + len(pes) - len(piece), len(piece), type=2, param1=1, bits=16, **fields)


def alaw_pieces(n):
    alaw = open(os.path.join(LIVE, "tone_8k.alaw"), "rb").read()
    return [alaw[i:i + n] for i in range(0, len(alaw) - n + 1, n)]


def make_h264(units):
    w = PsWriter(29001, 0x1B)
    pieces = alaw_pieces(320)
    # Audio before any video: the codec is not settled yet.
    w.audio(pieces[0], dict(encode=21, channels=1, rate=16000, src="alaw320:0"))
    key_count = 0
    for i, (unit, key) in enumerate(units):
        fields = dict(encode=4, param2=1, src="h264:%d:0" % i)
        kw = {}
        if key:
            code = [0, 3, 13, 99][key_count % 4]
            fps = [25, 30, 15, 12][key_count % 4]
            kw = dict(b80=code, b81=fps)
            fields["fps"] = fps
            if code < len(SIZES):
                fields.update(width=SIZES[code][0], height=SIZES[code][1])
            else:
                fields.update(width=0, height=0)  # a code that names no size leaves it
            key_count += 1
        w.video(unit, key, fields, **kw)
        if i + 1 < len(pieces):
            w.audio(pieces[i + 1], dict(encode=14, rate=8000, src="alaw320:%d" % (i + 1)))
    return w


def make_mpeg4(units):
    w = PsWriter(29002, 0x10)
    alaw = open(os.path.join(LIVE, "tone_8k.alaw"), "rb").read()
    key_count = 0

    def big_frame(parts, give_up):
        """A key frame in a 65,532-byte PES packet and continuations with these payload lengths."""
        head = units[0][0][:units[0][0].find(b"\x00\x00\x01\xb6") + 4]
        total = 65532 - 8 + sum(parts)
        frame = head + w.filler(total - len(head), 0x02, 0x56)
        first = frame[:65532 - 8]
        key = key_fields(1, b"", first)
        pack = w.pack_head(True, b81=25)
        pes = w.pes(0xE0, first)
        assert struct.unpack(">H", pes[4:6])[0] == FIRST_PART
        places = ["%d+%d" % (len(w.out) + len(pack) + 14, len(first))]
        row = w.add(pack + pes, len(pack) + 14, len(first), type=3, subtype=0, encode=1, param1=1, frame_len=0, fps=25,
                    **{k: v for k, v in key.items() if k != "fps"})
        at = len(first)
        for k, n in enumerate(parts):
            piece = bytearray(frame[at:at + n])
            if give_up and k == 0:
                piece[0] = 0x60  # byte 14 of the packet: above 85
            pes = w.pes(0xE0, bytes(piece))
            places.append("%d+%d" % (len(w.out) + 14, n))
            if give_up and k == 0:
                w.add(pes, 14, 0, type=1, subtype=1, encode=1, frame_len=14 + n)
            elif give_up:
                w.add(pes, 14, n, type=1, subtype=1, encode=1)
            elif n in MORE:
                w.add(pes, 14, n, type=3, subtype=1, encode=1, frame_len=0)
            else:
                w.add(pes, 14, total, type=1, subtype=0, encode=1, fps=25, frame_len=total, payload_off="-",
                      src="big:" + "|".join(places), **{k2: v for k2, v in key.items() if k2 in ("width", "height")})
            at += n
        del row

    for i, (unit, key) in enumerate(units):
        fields = dict(encode=1, src="m4v:%d:0" % i)
        kw = {}
        if key:
            fps = [25, 0][key_count % 2]
            kw = dict(b81=fps)
            fields.update(key_fields(1, b"", unit))
            fields["fps"] = fps if fps else fields.get("fps", 0)
            key_count += 1
        w.video(unit, key, fields, **kw)
        if i == 40:
            big_frame([65510, 65512, 65522, 20000], give_up=False)
        if i == 70:
            big_frame([65510, 3000], give_up=True)
        if i == 80:  # a PES packet whose length is shorter than its header data
            pes = w.pes(0xE0, b"", length=4)
            w.add(pes, 14, 0, type=3, frame_len=0)
        # Audio pieces of 288 and 320 bytes in turn.
        size = 288 if i % 2 == 0 else 320
        piece = alaw[i // 2 * size:i // 2 * size + size]
        if len(piece) == size:
            w.audio(piece, dict(encode=21, channels=1, rate=32000 if size == 288 else 16000,
                                src="alaw%d:%d" % (size, i // 2)))
    return w


def main():
    h264 = access_units(os.path.join(LIVE, "h264_640x360_25fps.h264"), os.path.join(LIVE, "h264_640x360_25fps.packets.csv"))
    m4v = access_units(os.path.join(HERE, "mpeg4_640x360_25fps.m4v"), os.path.join(HERE, "mpeg4_640x360_25fps.packets.csv"))
    for name, es in (("ps_mpeg4.vob", "m4v"), ("ps_h264.vob", "h264")):
        write_rows(os.path.join(HERE, name[:-4] + ".vob.frames.csv"), vob_rows(open(os.path.join(HERE, name), "rb").read(), es))
    for name, w in (("ps_h264", make_h264(h264)), ("ps_mpeg4", make_mpeg4(m4v))):
        # Signatures occur only where records begin (or inside a key pack's header).
        starts = {r["frame_off"] for r in w.rows}
        for off, c in codes(w.out):
            if c == 0xBA:
                assert off in starts, off
            if c == 0xE0:
                assert any(0 <= off - s <= 200 for s in starts), off
        open(os.path.join(HERE, name + ".bin"), "wb").write(w.out)
        write_rows(os.path.join(HERE, name + ".frames.csv"), w.rows)


if __name__ == "__main__":
    main()
