#!/usr/bin/env python3
"""Makes the program-stream vectors with ffmpeg (and lists their PES packets with ffprobe).

Writes, next to this script:
  ps_mpeg4.vob             the committed MPEG-4 stream (mpeg4_640x360_25fps.m4v) copied into an
                           MPEG-2 program stream by ffmpeg -f vob (2048-byte packs, one PES packet
                           each, video stream 00 00 01 E0)
  ps_h264.vob              the committed H.264 stream (tests/data/live/h264_640x360_25fps.h264)
                           copied the same way; ffmpeg writes H.264 as stream 00 00 01 E2, which
                           the program-stream format of the parsers does not use, so this script
                           gives every PES packet of that stream the id E0 (one byte each; nothing
                           else changes)
  <name>.vob.pes.csv       "ffprobe -fflags +noparse -show_packets" of each: one line per PES
                           packet, "stream_index,size,pos,flags" (ffprobe's field order; size is
                           the PES payload's)
  ps_vectors.facts         tool versions, sizes, pack and PES counts

ffmpeg cuts a stream into packs by size, not by frame: a PES packet holds a piece of a frame, or
the end of one and the start of the next. The parsers' records are PES packets, so these files
test the pack walk and the payloads' order; make_ps_streams.py writes what no tool writes (one
PES packet per frame, system headers on key packs, pack bytes 80 and 81, reassembly).

Tests and the generator read only these files; ffmpeg is needed only to run this script again.
Usage: python3 tests/data/parsers/make_ps_vectors.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIVE = os.path.join(HERE, "..", "live")
sys.path.insert(0, LIVE)
from make_vectors import run, tool_version  # noqa: E402  (the live-view vector script's tool helpers)


def packs(data):
    """(pack offset, [(code, offset, length)] of the packets in it) of a program stream."""
    out, i = [], 0
    while i + 4 <= len(data):
        assert data[i:i + 3] == b"\x00\x00\x01", i
        code = data[i + 3]
        if code == 0xB9:
            i += 4
            continue
        assert code == 0xBA, (i, code)
        j = i + 14 + (data[i + 13] & 7)
        items = []
        while j + 4 <= len(data) and data[j + 3] not in (0xBA, 0xB9):
            assert data[j:j + 3] == b"\x00\x00\x01", j
            length = struct.unpack(">H", data[j + 4:j + 6])[0]
            items.append((data[j + 3], j, length))
            j += 6 + length
        out.append((i, items))
        i = j
    return out


def make(name, args, facts, renumber=False):
    path = os.path.join(HERE, name)
    run(["ffmpeg", "-v", "error", "-y"] + args + ["-c:v", "copy", "-f", "vob", path])
    data = bytearray(open(path, "rb").read())
    if renumber:
        for _, items in packs(data):
            for code, off, _ in items:
                if code == 0xE2:
                    data[off + 3] = 0xE0
        open(path, "wb").write(data)
    pes = run(["ffprobe", "-v", "error", "-fflags", "+noparse", "-show_packets", "-show_entries",
               "packet=stream_index,size,pos,flags", "-of", "csv=p=0", path])
    with open(path + ".pes.csv", "w") as f:
        f.write(pes)
    walked = packs(data)
    video = [p for _, items in walked for p in items if p[0] == 0xE0]
    assert len(video) == len(pes.split()), (len(video), len(pes.split()))
    facts.append("%s: %d bytes, %d packs, %d video PES packets, %d system headers" % (
        name, len(data), len(walked), len(video), sum(1 for _, items in walked for p in items if p[0] == 0xBB)))


def main():
    facts = []
    make("ps_mpeg4.vob", ["-f", "m4v", "-i", os.path.join(HERE, "mpeg4_640x360_25fps.m4v")], facts)
    make("ps_h264.vob", ["-f", "h264", "-i", os.path.join(LIVE, "h264_640x360_25fps.h264")], facts, renumber=True)
    facts.append("encoder=%s" % tool_version("ffmpeg"))
    facts.append("probe=%s" % tool_version("ffprobe"))
    with open(os.path.join(HERE, "ps_vectors.facts"), "w") as f:
        f.write("\n".join(facts) + "\n")


if __name__ == "__main__":
    main()
