#!/usr/bin/env python3
"""Checks that binaries neither depend on FFmpeg's libraries nor refer to their symbols.

    check_no_ffmpeg.py FILE...              every FILE must be free of FFmpeg (exit 1 otherwise)
    check_no_ffmpeg.py --expect-ffmpeg FILE the probe: FILE must be found to use FFmpeg

Only korvenctl links libavformat, libavcodec and libavutil; the core library and libKorven.so
never do. A shared object or program is checked by its dynamic section (readelf -d: no NEEDED
libav*, libsw*, libpostproc) and its symbols (nm -D); a static archive by its symbols (nm). A
symbol counts as FFmpeg's when it begins with av_, avcodec_, avformat_, avio_, avutil_, swr_ or
sws_.
"""
import re
import subprocess
import sys

LIBS = re.compile(r"\[(lib(?:av\w+|sw\w+|postproc)\.so[^\]]*)\]")
SYMBOLS = re.compile(r"^(?:av_|avcodec_|avformat_|avio_|avutil_|swr_|sws_)")


def ffmpeg_uses(path):
    found = []
    if not path.endswith(".a"):
        dyn = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
        found += ["NEEDED " + m for line in dyn.splitlines() if "(NEEDED)" in line for m in LIBS.findall(line)]
    nm = ["nm", "-D"] if not path.endswith(".a") else ["nm"]
    out = subprocess.run(nm + [path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts and SYMBOLS.match(parts[-1].split("@")[0]):
            found.append("symbol " + parts[-1])
    return found


def main(argv):
    expect = argv[:1] == ["--expect-ffmpeg"]
    files = argv[1:] if expect else argv
    if not files:
        print(__doc__)
        return 2
    bad = 0
    for path in files:
        uses = ffmpeg_uses(path)
        if expect and not uses:
            print("%s: expected to use FFmpeg, found nothing (the check would miss it)" % path)
            bad = 1
        elif not expect and uses:
            print("%s uses FFmpeg: %s" % (path, ", ".join(sorted(set(uses))[:10])))
            bad = 1
    if not bad:
        print("ok: %s" % " ".join(files))
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
