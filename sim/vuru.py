"""Record file container (".vuru") writer and reader, written from the container layout alone.

Layout, little-endian:

    head (64 bytes)   "VURU", u32 version 1, u32 file size (64 + index size + media size),
                      u32 media offset (64 + index size), u32 duration in seconds, u8 video flag,
                      3 zero bytes, the first video description (20 bytes), u8 audio flag, 3 zero
                      bytes, the first audio description (16 bytes)
    index records     from 64 to the media offset: "IV" or "IA", u16 record length (8 + n),
                      u32 value, n bytes
    media records     from the media offset to the file size: u32 head word (bits 2-31 payload
                      length, bits 0-1 kind), u32 time in ms from the start, then for kind 2
                      (video) a 20-byte video description, for kind 3 (audio) a 16-byte audio
                      description, for kinds 0 and 1 (plain) nothing; then the payload. A head
                      word above 0x2800003 (payload over 10 MiB) is invalid.
    video description u32 codec number, 16 further bytes (here: u32 width, height, frame rate,
                      bit rate in kbit/s). Codec numbers 1 and 4 carry video without its leading
                      start code.
    audio description u32 codec number, u32 value (here: bits per decoded sample), u32 samples
                      per second, u32 channels

Run:
    python3 -m sim.vuru make OUT [--video FILE.h264] [--video-codec N] [--fps N]
                                 [--audio FILE] [--audio-codec N] [--audio-rate N] [--audio-frame N]
        Writes a container of the H.264 access units (cut at access unit boundaries) and the audio
        file cut in frames, merged by time (video unit i at 1000 i / fps ms, audio by its sample
        offset), with an "IV" index record per key frame (value: its time; data: u32 offset of
        its record from the media offset). With codec 1 or 4 the leading 00 00 00 01 of each
        unit is left out. Prints "RECORDS <n>".
    python3 -m sim.vuru read FILE
        Checks the layout strictly and prints it: "HEAD <version> <file size> <media offset>
        <duration> <video flag> <video codec> <audio flag> <audio codec> <rate> <channels>", one
        "INDEX <IV|IA> <value> <n> <fnv>" per index record, one "REC <kind> <time> <payload length>
        <fnv> <codec>" per media record (codec: of the record's own description, -1 for plain
        records), then "END <records>". <fnv> is the FNV-1a 64-bit hash of the bytes in 16 hex
        digits. A layout fault prints "ERR <text>" and exits 1.
"""
import argparse
import os
import struct
import sys

from sim.qxsp_device import access_units, read_facts

MAX_HEAD_WORD = 0x2800003
START_CODE = b"\0\0\0\1"


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def video_desc(codec, width=0, height=0, fps=0, kbps=0):
    return struct.pack("<IIIII", codec, width, height, fps, kbps)


def audio_desc(codec, bits=16, rate=8000, channels=1):
    return struct.pack("<IIII", codec, bits, rate, channels)


def media_record(kind, time_ms, payload, desc=b""):
    return struct.pack("<II", len(payload) << 2 | kind, time_ms & 0xFFFFFFFF) + desc + payload


def index_record(audio, value, data=b""):
    return (b"IA" if audio else b"IV") + struct.pack("<HI", 8 + len(data), value & 0xFFFFFFFF) + data


def container(index, media, vdesc=None, adesc=None, duration=0):
    """The container bytes for the given index and media areas."""
    head = b"VURU" + struct.pack("<IIII", 1, 64 + len(index) + len(media), 64 + len(index), duration)
    head += struct.pack("<B3x", 1 if vdesc else 0) + (vdesc or bytes(20))
    head += struct.pack("<B3x", 1 if adesc else 0) + (adesc or bytes(16))
    assert len(head) == 64
    return head + index + media


AUDIO_CODECS = {".s16": 1, ".pcm": 1, ".alaw": 2, ".ulaw": 3, ".ima": 4}


def make(args):
    items = []  # (time, 0 video / 1 audio, key, payload)
    vdesc = adesc = None
    if args.video:
        facts = read_facts(os.path.splitext(args.video)[0] + ".facts")
        fps = args.fps or int(facts.get("fps", 25))
        vdesc = video_desc(args.video_codec, int(facts.get("width", 0)), int(facts.get("height", 0)), fps,
                           int(facts.get("bit_rate_kbps", 0)))
        with open(args.video, "rb") as f:
            units = access_units(f.read())
        for i, (au, key) in enumerate(units):
            if args.video_codec in (1, 4) and au.startswith(START_CODE):
                au = au[len(START_CODE):]
            items.append((int(round(i * 1000 / fps)), 0, key, au))
    if args.audio:
        codec = args.audio_codec or AUDIO_CODECS.get(os.path.splitext(args.audio)[1], 1)
        adesc = audio_desc(codec, 16, args.audio_rate, 1)
        with open(args.audio, "rb") as f:
            data = f.read()
        per = args.audio_frame or {4: 256, 1: 640}.get(codec, 320)
        for off in range(0, len(data), per):
            samples = off // 256 * 505 if codec == 4 else off // 2 if codec == 1 else off
            items.append((int(round(samples * 1000 / args.audio_rate)), 1, False, data[off:off + per]))
    items.sort(key=lambda it: (it[0], it[1]))
    index, media = b"", b""
    for t, kind, key, payload in items:
        if kind == 0:
            if key:
                index += index_record(False, t, struct.pack("<I", len(media)))
            media += media_record(2, t, payload, vdesc)
        else:
            media += media_record(3, t, payload, adesc)
    duration = (items[-1][0] // 1000) if items else 0
    with open(args.out, "wb") as f:
        f.write(container(index, media, vdesc, adesc, duration))
    print("RECORDS %d" % len(items))
    return 0


class LayoutError(Exception):
    pass


def read_container(data):
    """Parses a whole container strictly; returns (head dict, index list, record list)."""
    if len(data) < 64:
        raise LayoutError("short head: %d bytes" % len(data))
    if data[:4] != b"VURU":
        raise LayoutError("magic %r" % data[:4])
    version, file_size, media_offset, duration = struct.unpack_from("<IIII", data, 4)
    if file_size != len(data):
        raise LayoutError("file size %d, file has %d" % (file_size, len(data)))
    if not 64 <= media_offset <= file_size:
        raise LayoutError("media offset %d" % media_offset)
    if data[21:24] != b"\0\0\0" or data[45:48] != b"\0\0\0":
        raise LayoutError("reserved head bytes not zero")
    head = {
        "version": version, "file_size": file_size, "media_offset": media_offset, "duration": duration,
        "video_flag": data[20], "video_codec": struct.unpack_from("<I", data, 24)[0],
        "audio_flag": data[44], "audio_codec": struct.unpack_from("<I", data, 48)[0],
        "audio_rate": struct.unpack_from("<I", data, 56)[0], "audio_channels": struct.unpack_from("<I", data, 60)[0],
    }
    index = []
    pos = 64
    while pos < media_offset:
        if pos + 8 > media_offset:
            raise LayoutError("index record head at %d crosses the media offset" % pos)
        tag = data[pos:pos + 2]
        length, value = struct.unpack_from("<HI", data, pos + 2)
        if tag not in (b"IV", b"IA") or length < 8 or pos + length > media_offset:
            raise LayoutError("index record at %d: %r length %d" % (pos, tag, length))
        index.append((tag.decode(), value, data[pos + 8:pos + length]))
        pos += length
    records = []
    while pos < file_size:
        if pos + 8 > file_size:
            raise LayoutError("media record head at %d crosses the end" % pos)
        word, time_ms = struct.unpack_from("<II", data, pos)
        if word > MAX_HEAD_WORD:
            raise LayoutError("head word 0x%X at %d" % (word, pos))
        kind, n = word & 3, word >> 2
        desc_len = {2: 20, 3: 16}.get(kind, 0)
        end = pos + 8 + desc_len + n
        if end > file_size:
            raise LayoutError("media record at %d crosses the end" % pos)
        codec = struct.unpack_from("<I", data, pos + 8)[0] if desc_len else -1
        records.append((kind, time_ms, data[pos + 8 + desc_len:end], codec))
        pos = end
    return head, index, records


def read(args):
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        head, index, records = read_container(data)
    except LayoutError as e:
        print("ERR %s" % e)
        return 1
    print("HEAD %d %d %d %d %d %d %d %d %d %d" % (
        head["version"], head["file_size"], head["media_offset"], head["duration"], head["video_flag"],
        head["video_codec"], head["audio_flag"], head["audio_codec"], head["audio_rate"], head["audio_channels"]))
    for tag, value, payload in index:
        print("INDEX %s %d %d %016x" % (tag, value, len(payload), fnv1a64(payload)))
    for kind, time_ms, payload, codec in records:
        print("REC %d %d %d %016x %d" % (kind, time_ms, len(payload), fnv1a64(payload), codec))
    print("END %d" % len(records))
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m sim.vuru", description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    mk = sub.add_parser("make")
    mk.add_argument("out")
    mk.add_argument("--video")
    mk.add_argument("--video-codec", type=int, default=4)
    mk.add_argument("--fps", type=int, default=0)
    mk.add_argument("--audio")
    mk.add_argument("--audio-codec", type=int, default=0)
    mk.add_argument("--audio-rate", type=int, default=8000)
    mk.add_argument("--audio-frame", type=int, default=0)
    rd = sub.add_parser("read")
    rd.add_argument("file")
    args = ap.parse_args(argv)
    return make(args) if args.cmd == "make" else read(args)


if __name__ == "__main__":
    sys.exit(main())
