#!/usr/bin/env python3
"""Makes the talk audio reference vectors with sox and ffmpeg.

Writes, next to this script:
  talk_pcm.s16          the talk input: 32320 samples (4.04 s at 8000 Hz, 101 pieces of 320
                        samples, 64 blocks of 505), signed 16-bit little-endian: a 440 Hz sine at
                        about -4 dBFS with a slow second tone, a silent stretch, a full-scale
                        square stretch (both limits, -32768 included) and a quiet stretch.
  talk_alaw.bin         sox's A-law of talk_pcm.s16 (one byte per sample).
  talk_ulaw.bin         sox's µ-law of it.
  talk_adpcm.bin        our IMA ADPCM blocks of it: 64 blocks of 256 bytes (505 samples each, the
                        step index carried from block to block, starting at 0), as the module
                        sends them to a device of codec 4.
  talk_adpcm_ffmpeg.s16 ffmpeg's adpcm_ima_wav decode of those blocks (in a WAVE file of format
                        0x11, block align 256).
  talk_facts.txt        where sox and our G.711 coders disagree over all 65536 inputs (and that
                        the input avoids them), ffprobe's facts of the ADPCM file, and the SNR of
                        ffmpeg's decode against the input (20 dB or better is required).

Our coders are compiled from media/g711.cpp and media/adpcm.cpp into a throw-away helper (g++), so
the blocks are exactly the library's. The tests read only these files; sox, ffmpeg and g++ are
needed only to run this script again.
Usage: python3 tests/data/talk/make_talk_vectors.py
"""
import math
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
RATE = 8000
SAMPLES = 32320
BLOCK_ALIGN = 256
SAMPLES_PER_BLOCK = 505

HELPER = r"""
#include <cstdio>
#include <cstdint>
#include <vector>
#include "media/g711.h"
#include "media/adpcm.h"
// table: our A-law and mu-law codes of every 16-bit input, -32768 first.
// adpcm <n>: reads n blocks' samples from stdin, writes the blocks.
int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == 't') {
    for (int v = -32768; v <= 32767; ++v) {
      int16_t s = static_cast<int16_t>(v);
      uint8_t a, u;
      g711a_encode(&a, &s, 1);
      g711u_encode(&u, &s, 1);
      std::putchar(a);
      std::putchar(u);
    }
    return 0;
  }
  std::vector<int16_t> in(505);
  adpcm_hdr hdr{0};
  uint8_t out[256];
  while (std::fread(in.data(), 2, 505, stdin) == 505) {
    ima_adpcm_encoder(0, 0, &hdr, in.data(), out, 505, 1);
    std::fwrite(out, 1, 256, stdout);
  }
  return 0;
}
"""


def build_helper(work):
    src = os.path.join(work, "helper.cpp")
    exe = os.path.join(work, "helper")
    with open(src, "w") as f:
        f.write(HELPER)
    subprocess.run(["g++", "-std=c++17", "-O1", "-I", ROOT, src, os.path.join(ROOT, "media", "g711.cpp"),
                    os.path.join(ROOT, "media", "adpcm.cpp"), "-o", exe], check=True)
    return exe


def sox_encode(raw_path, out_path, encoding):
    subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16", "-c", "1", "-L",
                    raw_path, "-t", "raw", "-e", encoding, "-b", "8", out_path], check=True)


def signal():
    out = []
    for i in range(SAMPLES):
        t = i / RATE
        v = 20000 * math.sin(2 * math.pi * 440 * t) + 1500 * math.sin(2 * math.pi * 97 * t)
        if 8000 <= i < 9000:
            v = 0  # silence
        elif 16000 <= i < 16400:
            v = 45000 * math.sin(2 * math.pi * 440 * t)  # driven past full scale: both limits
        elif 24000 <= i < 25000:
            v = 40 * math.sin(2 * math.pi * 300 * t)  # quiet
        out.append(max(-32768, min(32767, int(round(v)))))
    return out


def main():
    with tempfile.TemporaryDirectory() as work:
        helper = build_helper(work)
        ours = subprocess.run([helper, "t"], check=True, stdout=subprocess.PIPE).stdout
        ramp = os.path.join(work, "ramp.s16")
        with open(ramp, "wb") as f:
            f.write(struct.pack("<65536h", *range(-32768, 32768)))
        tables = {}
        for enc in ("a-law", "u-law"):
            out = os.path.join(work, "ramp." + enc)
            sox_encode(ramp, out, enc)
            tables[enc] = open(out, "rb").read()
        assert all(len(t) == 65536 for t in tables.values())
        differ = {enc: [v for v in range(-32768, 32768) if tables[enc][v + 32768] != ours[2 * (v + 32768) + k]]
                  for k, enc in enumerate(("a-law", "u-law"))}
        avoid = set(differ["a-law"]) | set(differ["u-law"])

        samples = signal()
        moved = 0
        for i, v in enumerate(samples):
            while v in avoid:  # one step towards zero until both coders agree
                v += 1 if v < 0 else -1
                moved += 1
            samples[i] = v
        pcm = struct.pack("<%dh" % SAMPLES, *samples)
        pcm_path = os.path.join(HERE, "talk_pcm.s16")
        with open(pcm_path, "wb") as f:
            f.write(pcm)
        for enc, name in (("a-law", "talk_alaw.bin"), ("u-law", "talk_ulaw.bin")):
            sox_encode(pcm_path, os.path.join(HERE, name), enc)
        for enc, name, k in (("a-law", "talk_alaw.bin", 0), ("u-law", "talk_ulaw.bin", 1)):
            got = open(os.path.join(HERE, name), "rb").read()
            mine = bytes(ours[2 * (v + 32768) + k] for v in samples)
            assert got == mine, "sox and our %s disagree on the input" % enc

        blocks = subprocess.run([helper, "a"], input=pcm, check=True, stdout=subprocess.PIPE).stdout
        assert len(blocks) == SAMPLES // SAMPLES_PER_BLOCK * BLOCK_ALIGN
        with open(os.path.join(HERE, "talk_adpcm.bin"), "wb") as f:
            f.write(blocks)
        wav_path = os.path.join(work, "talk_adpcm.wav")
        fmt = struct.pack("<HHIIHHHH", 0x11, 1, RATE, RATE * BLOCK_ALIGN // SAMPLES_PER_BLOCK, BLOCK_ALIGN, 4, 2,
                          SAMPLES_PER_BLOCK)
        fact = struct.pack("<I", SAMPLES)
        body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4) + fact +
                b"data" + struct.pack("<I", len(blocks)) + blocks)
        with open(wav_path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        dec_path = os.path.join(HERE, "talk_adpcm_ffmpeg.s16")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav_path, "-f", "s16le", "-c:a", "pcm_s16le", dec_path],
                       check=True)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,sample_rate,channels,block_align,duration_ts",
                                "-of", "default=noprint_wrappers=1", wav_path],
                               check=True, stdout=subprocess.PIPE, text=True).stdout
        dec = open(dec_path, "rb").read()
        assert len(dec) == len(pcm), len(dec)
        got = struct.unpack("<%dh" % SAMPLES, dec)
        sig = sum(v * v for v in samples)
        err = sum((a - b) ** 2 for a, b in zip(samples, got))
        snr = 10 * math.log10(sig / err) if err else float("inf")
        assert snr >= 20.0, snr

    with open(os.path.join(HERE, "talk_facts.txt"), "w") as f:
        f.write("Made by make_talk_vectors.py with sox, ffmpeg and the library's own coders.\n\n")
        f.write("Inputs where sox and our coder disagree (of 65536):\n")
        for enc in ("a-law", "u-law"):
            d = differ[enc]
            f.write("  %s: %d%s\n" % (enc, len(d), (": " + " ".join(str(v) for v in d)) if d else ""))
        f.write("The input avoids them (samples moved one step towards zero, %d steps in all);\n" % moved)
        f.write("talk_alaw.bin and talk_ulaw.bin are sox's codes and equal ours on every input sample.\n\n")
        f.write("ffprobe of the ADPCM blocks in a WAVE file of format 0x11:\n")
        for line in probe.strip().splitlines():
            f.write("  " + line + "\n")
        f.write("\nffmpeg adpcm_ima_wav decode against the input: SNR %.2f dB (20 dB or better required).\n" % snr)
        f.write("ffmpeg computes the IMA step with one truncation, our coder with the reference's three\n")
        f.write("(docs/codecs.md), so its samples drift from ours; only the SNR is compared.\n")


if __name__ == "__main__":
    main()
