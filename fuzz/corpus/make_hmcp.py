"""Writes the seeds of fuzz_hmcp: the scenario head (mode, chunk size less one, u32 backlog),
then what the device sends on the camera's connection, written with the simulator's own packet
code (sim/service_packet.py, sim/hmcp_device.py).

- login_wait: while the login answer is awaited, a heartbeat, junk and an answer nobody asked for
- login_answer: mode 8, the first chunk the body of the login's answer (result 0, session at 104)
- media: mode 1 (playing), video, audio and a stream reset in 64-byte chunks, timer after each
- media_garbage: mode 5 (playing, open and close between chunks), short packets and junk
Run: python3 fuzz/corpus/make_hmcp.py (from the repository root).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from sim.hmcp_device import LOGIN, media_packet  # noqa: E402
from sim.service_packet import HEARTBEAT, Packet  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_hmcp")


def head(mode, chunk, backlog=0):
    return bytes([mode, chunk - 1]) + struct.pack("<I", backlog)


def main():
    os.makedirs(HERE, exist_ok=True)
    beat = Packet(HEARTBEAT, 0x80000005, 5).encode()
    stray = Packet(LOGIN, 0x80001234, 1, 1, 0, bytes(68)).encode()
    video = media_packet(0, 40, b"\x00\x00\x00\x01\x65" + bytes(range(60)), 640, 360, 512, 25, True)
    delta = media_packet(0, 80, b"\x00\x00\x00\x01\x41" + bytes(30), 640, 360, 512, 25, False)
    audio = media_packet(1, 40, bytes(range(0x55, 0x95)))
    reset = media_packet(100, 0, bytes(8))
    short = bytearray(video[:100])
    struct.pack_into("<I", short, 4, 100)
    struct.pack_into("<I", short, 36, 60)
    seeds = {
        "login_wait": head(2, 32) + beat + b"\x01\x02junk" + stray + beat,
        "login_answer": head(8, 68) + bytes(64) + struct.pack("<I", 0x1234) + beat,
        "media": head(3, 64, 100000) + video + audio + delta + reset + beat + video,
        "media_garbage": head(5, 200) + video + b"\xff\xff\xff\xff\x10" + bytes(11) + bytes(short) + audio + b"xx"
        + delta,
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
