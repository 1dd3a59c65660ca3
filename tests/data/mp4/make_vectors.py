#!/usr/bin/env python3
"""Makes the small video vectors of korvenctl's container tests with ffmpeg (checked with ffprobe).

Writes, next to this script:
  h264_320x180_25fps.h264   20 frames of H.264 (Annex B, Baseline, 320x180, 25 fps, a key frame
                            every 10 frames, no B-frames) by libx264 from testsrc2
  h265_320x180_25fps.h265   the same picture as H.265 (Annex B, Main, no B-frames) by libx265
  <name>.packets.csv        the packet list "ffprobe -show_packets" reports: "size,flags" per
                            access unit ("K_" for a key frame)
  <name>.facts              key=value facts: codec, width, height, frames, key frames, the tools
  tone_8k.aac               2.048 s of the tone vector of tests/data/live (8 kHz mono) as AAC-LC
                            in ADTS frames by FFmpeg's AAC encoder (device audio of codec 20)

With the 640x360 H.264 vector of tests/data/live they give a change of picture size and a change
of codec in the middle of a stream. Tests read only these files; ffmpeg is needed only to run
this script again.
Usage: python3 tests/data/mp4/make_vectors.py
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMES, GOP = 20, 10
SOURCE = ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", str(FRAMES), "-an", "-pix_fmt", "yuv420p",
          "-threads", "1"]
VECTORS = [
    ("h264_320x180_25fps.h264", ["-c:v", "libx264", "-profile:v", "baseline", "-x264-params",
                                 "keyint=%d:min-keyint=%d:scenecut=0:bframes=0" % (GOP, GOP), "-f", "h264"]),
    ("h265_320x180_25fps.h265", ["-c:v", "libx265", "-x265-params",
                                 "keyint=%d:min-keyint=%d:scenecut=0:bframes=0:log-level=error" % (GOP, GOP),
                                 "-f", "hevc"]),
]


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    for name, codec in VECTORS:
        path = os.path.join(HERE, name)
        run(["ffmpeg", "-v", "error", "-y"] + SOURCE + codec + [path])
        packets = run(["ffprobe", "-v", "error", "-show_packets", "-show_entries", "packet=size,flags", "-of",
                       "csv=p=0", path])
        rows = [line.split(",") for line in packets.split()]
        assert sum(int(r[0]) for r in rows) == os.path.getsize(path), "the access units cover the file"
        keys = [i for i, r in enumerate(rows) if r[1].startswith("K")]
        assert len(rows) == FRAMES and keys == list(range(0, FRAMES, GOP)), (len(rows), keys)
        base = os.path.splitext(path)[0]
        with open(base + ".packets.csv", "w") as f:
            f.write("".join("%s,%s\n" % (r[0], r[1]) for r in rows))
        stream = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                      "default=noprint_wrappers=1", path])
        with open(base + ".facts", "w") as f:
            f.write(stream)
            f.write("frames=%d\nkey_frames=%d\n" % (len(rows), len(keys)))
            f.write("encoder=%s\n" % run(["ffmpeg", "-version"]).splitlines()[0])


    tone = os.path.join(HERE, "..", "live", "tone_8k.s16")
    run(["ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i", tone, "-t", "2.048", "-c:a",
         "aac", "-b:a", "32k", "-f", "adts", os.path.join(HERE, "tone_8k.aac")])


if __name__ == "__main__":
    main()
