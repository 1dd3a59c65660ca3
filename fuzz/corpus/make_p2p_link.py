"""Writes the seeds of fuzz_p2p_link that drive a record through the flow states the first seeds
do not reach: 0 (the server link refuses or is logged off), 5 (the wire drops the reliable UDP
handshake), 10 (connect option 2) and the LAN dial (a test answer with reach result 2).

A seed is a list of records: kind (1 byte), length (u16), bytes. Kinds modulo 6: 0 set-up answer
(the request echoed, these bytes from offset 328), 1 test message (these bytes from offset 72 of
the last test message: address, port, result at 20), 2 clock step (10 ms units, x1000 with bit
0x80; bits 0x40/0x20/0x10 switch login, refusal, wire loss), 4 a module's network message.
Run: python3 fuzz/corpus/make_p2p_link.py (from the repository root).
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_p2p_link")


def rec(kind, data):
    return bytes([kind]) + struct.pack("<H", len(data)) + data


def text(s, n):
    return s.encode() + b"\x00" * (n - len(s))


def setup_answer(flags=0x01, mode=0):
    """The server's fields from offset 328: value, device addresses, local table, mode, test
    address, flags."""
    b = bytearray(196)
    struct.pack_into("<I", b, 0, 0x5EED)
    b[12:28] = text("10.0.0.2", 16)
    struct.pack_into("<HH", b, 28, 40002, 40002)
    b[32:48] = text("10.0.0.9", 16)
    struct.pack_into("<IH", b, 96, 1, 30000)
    struct.pack_into("<I", b, 104, mode)
    b[144:160] = text("10.0.0.2", 16)
    struct.pack_into("<H", b, 160, 40002)
    b[162] = flags
    return rec(0, bytes(b))


def test_answer(result, addr="10.0.0.2", port=40002):
    return rec(1, text(addr, 16) + struct.pack("<HHi", port, 0, result))


def clock(units, thousand=False, flip=0):
    """A clock record: the switch bits as asked, the low 4 bits chosen so the kind is 2 modulo 6."""
    high = (0x80 if thousand else 0) | flip
    kind = next(high | low for low in range(16) if (high | low) % 6 == 2)
    return rec(kind, bytes([units]))


def connect_request(dev_id, option, flags=0x02):
    m = bytearray(344)
    struct.pack_into("<iiIii", m, 0, 1, 0, 0, 0, 344 - 20)
    m[20:20 + len(dev_id)] = dev_id.encode()
    m[52:61] = b"127.0.0.1"
    struct.pack_into("<H", m, 180, 9000)
    struct.pack_into("<I", m, 316, 2)
    m[320] = flags
    struct.pack_into("<H", m, 322, option)
    return rec(4, bytes(m))


SEEDS = {
    # Option 2: a NAT answer waits in state 10, a LAN answer moves the link.
    "option2_state10": connect_request("DEV-F2", 2) + setup_answer() + test_answer(1) + clock(15) +
    test_answer(2, "10.0.0.9", 30000) + clock(30),
    # Reach result 2: the LAN dial (no socket engine here: the connect fails and is answered).
    "lan_reach": setup_answer() + test_answer(2) + clock(50),
    # Punching without answer while the link is logged off: the re-request waits in state 0, goes
    # out once the link is back, and is answered.
    "server_down": setup_answer() + clock(0, flip=0x40) + clock(7, True) + clock(2, True) +
    clock(0, flip=0x40) + clock(2, True) + setup_answer(),
    # A link that refuses the first request: state 0 from the start of a new record.
    "refused_request": clock(0, flip=0x20) + connect_request("DEV-RF", 0) + clock(2, True) +
    clock(0, flip=0x20) + clock(2, True) + setup_answer() + test_answer(1) + clock(20),
    # The wire drops the reliable UDP handshake: state 5 until the limits.
    "wire_drop_state5": setup_answer() + clock(0, flip=0x10) + test_answer(1) + clock(25, True) +
    test_answer(1) + clock(40, True),
}

if __name__ == "__main__":
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
