#!/usr/bin/env python3
"""Makes the ffmpeg vectors of the MPEG-4 code-scanning parsers (and checks them with ffprobe).

Writes, next to this script:
  mpeg4_alaw.avi                   an AVI file (ffmpeg -f avi) holding the committed MPEG-4 stream
                                   (mpeg4_640x360_25fps.m4v, copied) as "00dc" chunks and the
                                   committed A-law audio (tests/data/live/tone_8k.alaw, copied) as
                                   "01wb" chunks
  mpeg4_alaw.avi.packets.csv       its "ffprobe -show_packets" list: one line per packet,
                                   "stream_index,size,pos,flags" (ffprobe's field order; pos is the
                                   offset of the packet's data)
  mpeg4_vol_<W>x<H>.bin            the headers in front of the first picture (00 00 01 B6) of a
                                   one-picture MPEG-4 encoding at W x H: visual object sequence,
                                   visual object, video object, video object layer, user data and
                                   group of pictures
  mpeg4_vol_headers.csv            "file,width,height,sar,rate,options": the size ffprobe reports
                                   for each of them and how it was encoded
  rw_vectors.facts                 tool versions and the AVI's stream facts

Tests and the generator (make_rw_streams.py) read only these files; ffmpeg is needed only to run
this script again. Usage: python3 tests/data/parsers/make_rw_vectors.py
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LIVE = os.path.join(HERE, "..", "live")
sys.path.insert(0, LIVE)
from make_vectors import run, tool_version  # noqa: E402  (the live-view vector script's tool helpers)

M4V = os.path.join(HERE, "mpeg4_640x360_25fps.m4v")
ALAW = os.path.join(LIVE, "tone_8k.alaw")
H264 = os.path.join(LIVE, "h264_640x360_25fps.h264")

# Layer headers: size, frame rate and extra encoder options (B-frames give a version 5 layer,
# -aspect an extended pixel aspect ratio).
VOL_CASES = [(176, 144, "15", []), (352, 288, "30000/1001", ["-bf", "2"]), (640, 360, "25", ["-aspect", "4:3"]),
             (704, 576, "25", ["-flags", "+mv4"])]


def probe(path, entries):
    return run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path]).split()


def make_avi(facts):
    path = os.path.join(HERE, "mpeg4_alaw.avi")
    run(["ffmpeg", "-v", "error", "-y", "-f", "m4v", "-i", M4V, "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", ALAW,
         "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "copy", "-f", "avi", path])
    packets = run(["ffprobe", "-v", "error", "-show_packets", "-show_entries", "packet=stream_index,pos,size,flags",
                   "-of", "csv=p=0", path])
    data = open(path, "rb").read()
    video = open(M4V, "rb").read()
    alaw = open(ALAW, "rb").read()
    rows = [line.split(",") for line in packets.split()]
    # Each packet is the copied stream's next bytes, behind its chunk header.
    at = {"0": 0, "1": 0}
    for stream, size, pos, _ in rows:
        pos, size = int(pos), int(size)
        src = video if stream == "0" else alaw
        assert data[pos:pos + size] == src[at[stream]:at[stream] + size], (stream, pos)
        assert data[pos - 8:pos - 4] == (b"00dc" if stream == "0" else b"01wb"), pos
        at[stream] += size
    assert at == {"0": len(video), "1": len(alaw)}, at
    with open(path + ".packets.csv", "w") as f:
        f.write(packets)
    streams = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,r_frame_rate,sample_rate,"
                   "bits_per_sample,block_align", "-of", "csv=p=0", path])
    facts.append("avi_streams=" + ";".join(streams.split()))
    facts.append("avi_packets=%d video, %d audio" % (sum(r[0] == "0" for r in rows), sum(r[0] == "1" for r in rows)))
    facts.append("avi_size=%d" % len(data))


def make_vol_headers(facts):
    lines = ["file,width,height,sar,rate,options"]
    with tempfile.TemporaryDirectory() as tmp:
        for w, h, rate, extra in VOL_CASES:
            out = os.path.join(tmp, "one.m4v")
            run(["ffmpeg", "-v", "error", "-y", "-f", "h264", "-i", H264, "-frames:v", "1", "-vf", "scale=%d:%d" % (w, h),
                 "-r", rate, "-c:v", "mpeg4"] + extra + ["-f", "m4v", out])
            width, height, sar = probe(out, "stream=width,height,sample_aspect_ratio")[0].split(",")
            data = open(out, "rb").read()
            head = data[:data.index(b"\x00\x00\x01\xb6")]
            assert b"\x00\x00\x01\x20" in head
            name = "mpeg4_vol_%dx%d.bin" % (w, h)
            open(os.path.join(HERE, name), "wb").write(head)
            lines.append("%s,%s,%s,%s,%s,%s" % (name, width, height, sar, rate, " ".join(extra)))
    with open(os.path.join(HERE, "mpeg4_vol_headers.csv"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    facts = []
    make_avi(facts)
    make_vol_headers(facts)
    facts.append("encoder=%s" % tool_version("ffmpeg"))
    facts.append("probe=%s" % tool_version("ffprobe"))
    with open(os.path.join(HERE, "rw_vectors.facts"), "w") as f:
        f.write("\n".join(facts) + "\n")


if __name__ == "__main__":
    main()
