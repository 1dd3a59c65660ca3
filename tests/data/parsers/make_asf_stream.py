#!/usr/bin/env python3
"""Makes the ASF test stream and lists the frames ASFStream must give for it. Pure Python, written
from the ASF layout the format uses, not from the C++ parser; no tool writes these packets (the
parser takes packets without error-correction data, length-type flags 0x10 or 0x11 and property
flags 0x5D).

asf_stream.bin:
  - the header object (its GUID; the file properties object first, so that the minimum packet
    size lies 122 bytes after the header GUID's start; then two stream properties objects, the
    audio stream first as stream 1, then the video stream as stream 2) and the data object's
    header;
  - fixed-size data packets of PACKET bytes, each opening with the length-type flags and the
    property flags 0x5D, the padding length at bytes 2-3: single-payload packets (flags 0x10: the
    stream number in byte 10, the payload from byte 25 to the padding) and multiple-payload
    packets (flags 0x11: the payload count in byte 10, from byte 11 a 17-byte header per payload,
    stream number first and length last, then its bytes), padding behind the payloads;
  - stream 2 carries the NewStream framing (make_streams.new_key / new_predicted) of the committed
    H.264 vector, cut into payloads anywhere; stream 1 carries 320-byte pieces of the committed
    A-law vector, each a payload of its own, between video frames.
asf_stream.frames.csv: the frames the parser hands out: the inner NewStream's, video frames with
  every field of their headers and audio frames behind the 00 00 01 F0 0E 02 head (encode type
  14, rate code 2). frame_off and payload_off are "-" (the frames lie in the parser's own buffer);
  src names the payload's source as in make_streams.py.

Usage: python3 tests/data/parsers/make_asf_stream.py
       python3 tests/data/parsers/make_asf_stream.py --bench FILE [--min-bytes N]
The second form writes the stream repeated (with times and numbers going on) to at least N bytes
(default 16 MiB) and FILE.count with the number of frames it gives.
"""
import argparse
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_streams import (COLUMNS, FPS, HEIGHT, WIDTH, bits_of, clock, local_stamp, new_key, new_predicted,  # noqa: E402
                          sources, write_rows)

PACKET = 1600
AUDIO_STREAM, VIDEO_STREAM = 1, 2
HEADER_GUID = bytes.fromhex("3026B2758E66CF11A6D900AA0062CE6C")
FILE_PROPERTIES_GUID = bytes.fromhex("A1DCAB8C47A9CF118EE400C00C205365")
STREAM_PROPERTIES_GUID = bytes.fromhex("9107DCB7B7A9CF118EE600C00C205365")
VIDEO_MEDIA_GUID = bytes.fromhex("C0EF19BC4D5BCF11A8FD00805F5CE72B")
AUDIO_MEDIA_GUID = bytes.fromhex("409E69F84D5BCF11A8FD00805F5C442B")
NO_ERROR_CORRECTION_GUID = bytes.fromhex("0057FB20555BCF11A8FD00805F5C442B")
DATA_GUID = bytes.fromhex("3626B2758E66CF11A6D900AA0062CE6C")


def stream_properties(media, number, specific):
    body = media + NO_ERROR_CORRECTION_GUID + struct.pack("<QIIHI", 0, len(specific), 0, number, 0) + specific
    return STREAM_PROPERTIES_GUID + struct.pack("<Q", 24 + len(body)) + body


def header_object(packets):
    file_props = bytes(16) + struct.pack("<QQQQQQII", 0, 0, packets, 0, 0, 0, 2, PACKET) + struct.pack("<II", PACKET,
                                                                                                     1000000)
    file_props = FILE_PROPERTIES_GUID + struct.pack("<Q", 24 + len(file_props)) + file_props
    # WAVEFORMATEX of A-law (tag 6), and a BITMAPINFOHEADER-like block for the video.
    audio = stream_properties(AUDIO_MEDIA_GUID, AUDIO_STREAM, struct.pack("<HHIIHHH", 6, 1, 8000, 8000, 1, 8, 0))
    video = stream_properties(VIDEO_MEDIA_GUID, VIDEO_STREAM, struct.pack("<IIBH", WIDTH, HEIGHT, 2, 40) + bytes(40))
    objects = file_props + audio + video
    head = HEADER_GUID + struct.pack("<QIBB", 30 + len(objects), 3, 1, 2) + objects
    assert head[122:126] == struct.pack("<I", PACKET)
    return head


def video_frames(h264, rep, seq, video_index):
    """The NewStream framing of the H.264 access units: (bytes, row)."""
    out = []
    for i, (unit, key) in enumerate(h264):
        seq = (seq + 1) % 256
        row = dict.fromkeys(COLUMNS, "-")
        row.update(type=1, encode=4, frame_len=len(unit) + (16 if key else 8), payload_len=len(unit),
                   src="h264:%d:0" % i)
        if key:
            dt = clock(video_index)
            top = (i // 25) % 8
            p2 = 0x20 + i // 25
            frame = new_key(0xFD, seq, unit, dt, top, p2)
            row.update(subtype=0, fps=FPS, width=WIDTH, height=HEIGHT, param1=top, param2=p2, timestamp=local_stamp(dt),
                       **dict(zip(["year", "month", "day", "hour", "minute", "second"], dt)))
        else:
            frame = new_predicted(0xFC, seq, unit)
            row.update(subtype=1)
        out.append((frame, row))
        video_index += 1
    return out, seq, video_index


class Packets:
    def __init__(self, seed):
        self.out = bytearray()
        self.rng = random.Random(seed)
        self.count = 0
        self.media_number = 0

    def single(self, stream, data):
        padding = PACKET - 25 - len(data)
        assert padding >= 0
        head = bytes([0x10, 0x5D]) + struct.pack("<HIH", padding, self.count * 40, 40)
        head += bytes([stream, self.media_number & 0xFF]) + struct.pack("<IB", 0, 8) + struct.pack("<II", len(data), 0)
        assert len(head) == 25
        self.out += head + data + bytes(padding)
        self.count += 1

    def multiple(self, payloads):
        body = bytearray()
        for stream, data in payloads:
            body += bytes([stream, self.media_number & 0xFF]) + struct.pack("<IB", 0, 8) + struct.pack("<II", len(data), 0)
            body += struct.pack("<H", len(data)) + data
        padding = PACKET - 11 - len(body)
        assert padding >= 0
        head = bytes([0x11, 0x5D]) + struct.pack("<HIH", padding, self.count * 40, 40) + bytes([0x80 | len(payloads)])
        self.out += head + body + bytes(padding)
        self.count += 1


def make(repeat=1):
    h264, _, pieces = sources()
    frames = []
    seq, video_index, audio_index = 200, 0, 0
    for _ in range(repeat):
        vf, seq, video_index = video_frames(h264, 0, seq, video_index)
        for k, (frame, row) in enumerate(vf):
            frames.append(("v", frame, row))
            if k < len(pieces):
                piece = pieces[k]
                r = dict.fromkeys(COLUMNS, "-")
                r.update(type=2, encode=14, channels=1, bits=bits_of(14), rate=8000, frame_len=len(piece) + 8,
                         payload_len=len(piece), src="alaw:%d" % k)
                frames.append(("a", piece, r))
                audio_index += 1
    pk = Packets(30001)
    # Packets: mostly several payloads; every 7th with one payload (a whole audio piece, or a piece
    # of video cut to fill it); video cut anywhere, audio never.
    pending = bytearray()  # video bytes not yet in a packet
    queue = list(frames)
    while queue or pending:
        single = pk.count % 7 == 3
        if single:
            if not pending and queue and queue[0][0] == "a":
                pk.single(AUDIO_STREAM, queue.pop(0)[1])
                continue
            while len(pending) < PACKET - 25 and queue and queue[0][0] == "v":
                pending += queue.pop(0)[1]
            if pending:
                n = min(len(pending), PACKET - 25 - pk.count % 5)  # some padding now and then
                pk.single(VIDEO_STREAM, bytes(pending[:n]))
                del pending[:n]
                continue
        payloads, room = [], PACKET - 11
        while room > 17 + 16 and len(payloads) < 31:
            if pending:
                n = min(len(pending), room - 17)
                payloads.append((VIDEO_STREAM, bytes(pending[:n])))
                del pending[:n]
                room -= 17 + n
            elif queue and queue[0][0] == "v":
                pending += queue.pop(0)[1]
            elif queue and queue[0][0] == "a" and room >= 17 + len(queue[0][1]):
                payloads.append((AUDIO_STREAM, queue.pop(0)[1]))
                room -= 17 + len(payloads[-1][1])
            else:
                break
        pk.multiple(payloads)
    head = header_object(pk.count)
    data_head = DATA_GUID + struct.pack("<Q", 50 + len(pk.out)) + bytes(16) + struct.pack("<QH", pk.count, 0x0101)
    out = head + data_head + bytes(pk.out)
    # No packet signature in the header objects.
    front = head + data_head
    for sig in (b"\x10\x5d", b"\x11\x5d"):
        assert sig not in front
    return out, [row for _, _, row in frames]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", metavar="FILE")
    ap.add_argument("--min-bytes", type=int, default=16 << 20)
    args = ap.parse_args()
    if args.bench:
        once, _ = make(1)
        data, rows = make(-(-args.min_bytes // len(once)))
        open(args.bench, "wb").write(data)
        open(args.bench + ".count", "w").write("%d\n" % len(rows))
        return
    data, rows = make(1)
    open(os.path.join(HERE, "asf_stream.bin"), "wb").write(data)
    write_rows(os.path.join(HERE, "asf_stream.frames.csv"), rows)
    with open(os.path.join(HERE, "asf_stream.facts"), "w") as f:
        f.write("asf_stream: %d bytes, packet size %d, video stream %d, audio stream %d, %d frames\n"
                % (len(data), PACKET, VIDEO_STREAM, AUDIO_STREAM, len(rows)))
        f.write("tz=CST-8 (UTC+8)\n")


if __name__ == "__main__":
    main()
