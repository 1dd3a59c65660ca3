"""Writes the seed corpus of fuzz_lan_trans_answer: transaction answers as the LAN device
simulator builds them (the NTS parameter answer, the empower answer, a bare result), each
behind [u8 type][u32 request number][u8 mode]. Run from the repository root:
python3 fuzz/corpus/make_lan_trans_answer.py"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from sim import lan_devices as ld  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_lan_trans_answer")


def seed(mtype, requ, mode, answer, result=0, length=None):
    data = ld.head(16 + len(answer) if length is None else length, mtype, 1, requ, result) + answer
    return struct.pack("<BIB", mtype, requ, mode) + data


def main():
    os.makedirs(OUT, exist_ok=True)
    nts = ld.fixed("DEV-1", 32) + ld.fixed("nts.example:1", 128) + struct.pack("<iiii", 6000, 1, 2, 3) + \
        ld.fixed("10.77.1.2", 16)
    empower = ld.fixed("DEV-1", 32) + bytes(6) + b"\0\0" + struct.pack("<i", 1) + ld.fixed("code-1", 64) + bytes(68)
    seeds = {
        "nts_param": seed(7, 0x1234, 0, nts),
        "empower": seed(20, 0x99, 1, empower),
        "bare_result": seed(15, 7, 2, b"", result=3),
        "long_body_small_buffer": seed(7, 0x1234, 3, nts + bytes(400)),
        "other_number": seed(7, 0x1234, 0, nts)[:1] + struct.pack("<I", 0x1235) + seed(7, 0x1234, 0, nts)[5:],
        "length_field_off": seed(20, 0x99, 1, empower, length=100),
        "forced_head": seed(9, 5, 4, bytes(40)),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
