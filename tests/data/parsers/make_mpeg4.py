#!/usr/bin/env python3
"""Makes the MPEG-4 Part 2 test vector with ffmpeg (and checks it with ffprobe).

Writes, next to this script:
  mpeg4_640x360_25fps.m4v          the committed H.264 vector (tests/data/live) re-encoded by
                                   ffmpeg's mpeg4 encoder as a raw MPEG-4 Part 2 elementary stream
                                   (-f m4v): 640x360, 25 fps, a fixed group of 25 frames, no
                                   B-frames; every key frame opens with the visual object sequence,
                                   visual object, video object and video object layer headers and a
                                   group-of-pictures header (checked below)
  mpeg4_640x360_25fps.packets.csv  the packet list "ffprobe -show_packets" reports for it: one
                                   line per access unit, "size,flags" ("K_" for a key frame)
  mpeg4_640x360_25fps.facts        key=value facts: size, rate, frames, key frames, file size and
                                   the tool versions

Tests and the stream generator (make_streams.py) read only these files; ffmpeg is needed only to
run this script again. Usage: python3 tests/data/parsers/make_mpeg4.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "live"))
from make_vectors import run, tool_version  # noqa: E402  (the live-view vector script's tool helpers)

SOURCE = os.path.join(HERE, "..", "live", "h264_640x360_25fps.h264")
NAME = "mpeg4_640x360_25fps"
WIDTH, HEIGHT, FPS, GOP = 640, 360, 25, 25


def start_codes(data):
    """(offset, code byte) of every 00 00 01 xx in data."""
    out, i = [], data.find(b"\x00\x00\x01")
    while 0 <= i < len(data) - 3:
        out.append((i, data[i + 3]))
        i = data.find(b"\x00\x00\x01", i + 3)
    return out


def main():
    path = os.path.join(HERE, NAME + ".m4v")
    run(["ffmpeg", "-v", "error", "-y", "-f", "h264", "-i", SOURCE, "-an", "-c:v", "mpeg4", "-threads", "1",
         "-g", str(GOP), "-bf", "0", "-b:v", "200k", "-f", "m4v", path])
    packets = run(["ffprobe", "-v", "error", "-show_packets", "-show_entries", "packet=size,flags", "-of", "csv=p=0",
                   path])
    rows = [line.split(",") for line in packets.split()]
    data = open(path, "rb").read()
    assert sum(int(r[0]) for r in rows) == len(data), "the access units cover the file"
    keys = [i for i, r in enumerate(rows) if r[1].startswith("K")]
    assert keys == list(range(0, len(rows), GOP)), keys
    off = 0
    for i, r in enumerate(rows):
        unit = data[off:off + int(r[0])]
        off += int(r[0])
        codes = [c for _, c in start_codes(unit)]
        if i in keys:
            # The layer headers, in order, before the first picture.
            head = codes[:codes.index(0xB6)]
            assert head[:2] == [0xB0, 0xB5] and 0x00 in head and 0x20 in head and 0xB3 in head, (i, head)
            assert head.index(0x00) < head.index(0x20) < head.index(0xB3), (i, head)
            assert unit.find(b"\x00\x00\x01\x00") == 11, i  # B0 (5 bytes) and B5 (6 bytes) before it
        else:
            assert unit.startswith(b"\x00\x00\x01\xb6"), i
    # None of the signatures the stream parsers hunt for occurs inside the stream.
    assert not [c for _, c in start_codes(data) if c >= 0xF0]
    assert b"DHAV" not in data and b"DHPT" not in data
    stream = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,r_frame_rate",
                  "-of", "default=noprint_wrappers=1", path])
    with open(os.path.join(HERE, NAME + ".packets.csv"), "w") as f:
        f.write(packets)
    with open(os.path.join(HERE, NAME + ".facts"), "w") as f:
        f.write("# ffprobe stream facts:\n")
        for line in stream.split():
            f.write("# %s\n" % line)
        f.write("width=%d\nheight=%d\nfps=%d\ngop=%d\nframes=%d\nkey_frames=%d\nfile_size=%d\n"
                % (WIDTH, HEIGHT, FPS, GOP, len(rows), len(keys), len(data)))
        f.write("key_frame_headers=B0 B5 00 20 B2 B3 then B6; the video object code at byte 11\n")
        f.write("encoder=%s\nprobe=%s\n" % (tool_version("ffmpeg"), tool_version("ffprobe")))


if __name__ == "__main__":
    main()
