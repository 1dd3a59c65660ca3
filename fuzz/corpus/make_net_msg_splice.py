"""Writes the fuzz_net_msg seed "splice": a direct connect still pending, then NET_TCP_SPLICE (23)
naming it and an unknown connection (refused with 8), a splice sent as a response (dropped), one
cut short of its 36 bytes (dropped), and a clock step with the timer passes after them.

Records: kind byte, u16 little-endian length, the bytes (see fuzz/fuzz_net_msg.cpp); kind 5 writes
the last connection id the engine answered at offset 24, the splice's first logical id."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
NET_TCP_SPLICE = 23


def record(kind, body):
    return struct.pack("<BH", kind, len(body)) + body


def splice(msg_type, a_logic=0, b_logic=0x00123456):
    head = struct.pack("<iiiii", NET_TCP_SPLICE, msg_type, 0, 0, 16)
    return head + struct.pack("<IIII", 1, a_logic, 2, b_logic)


def first_record(path):
    data = open(path, "rb").read()
    n = data[1] | data[2] << 8
    return data[:3 + n]


def main():
    seeds = os.path.join(HERE, "fuzz_net_msg")
    out = first_record(os.path.join(seeds, "connect_then_send"))  # a direct connect to 127.0.0.1
    out += record(5, splice(0))
    out += record(1, splice(1))
    out += record(1, splice(0)[:28])
    out += record(4, b"")
    with open(os.path.join(seeds, "splice"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
