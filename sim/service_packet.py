"""Service packets, as every simulator that speaks them reads and writes them.

Written from the packet layout alone (all integers little-endian):

    frame head (16 bytes):   u32 0xFFFFFFFF, u32 packet size (whole packet), u32 0,
                             u16 scramble flag ((v & 6) == 2: bytes 16.. scrambled), u8 encryption
                             type (0 plain, 2 body encrypted), u8 0
    service head (24 bytes): u16 version 0x0100, u16 packet type (0 request, 1 response),
                             u32 function id, u32 transaction id, u32 sequence number,
                             i32 result, u32 body length
    body

Packet encodes one (optionally scrambled, its body encrypted); parse_packets cuts whole packets
off the front of a receive buffer; heartbeat_echo gives the answer to a heartbeat request: the
very packet, its packet type set to 1. Standard library only.
"""
import struct

from sim import packet_keys

FRAME = struct.Struct("<IIIHBB")
SERVICE = struct.Struct("<HHIIIiI")
HEAD_LEN = 40
FLAG = 0xFFFFFFFF
MAX_PACKET = 20 * 1024 * 1024
HEARTBEAT = 0x000001


class Packet:
    """A decoded packet: frame fields, service fields and the plain body."""

    def __init__(self, func, trans, seq, ptype=0, result=0, body=b"", version=0x0100):
        self.func, self.trans, self.seq = func, trans, seq
        self.ptype, self.result, self.body, self.version = ptype, result, body, version

    def encode(self, scramble=False, encrypt=False):
        body, enc_type = self.body, 0
        if encrypt and len(body) <= 7677:
            body, enc_type = packet_keys.encrypt_body(body), 2
        service = SERVICE.pack(self.version, self.ptype, self.func, self.trans, self.seq, self.result, len(body)) + body
        if scramble:
            service = packet_keys.scramble(service)
        return FRAME.pack(FLAG, 16 + len(service), 0, 2 if scramble else 0, enc_type, 0) + service


class FramingError(Exception):
    pass


def parse_packets(buf):
    """Cuts whole packets off the front of buf (a bytearray, consumed in place); yields
    (Packet, raw bytes as received). Raises FramingError for a stream that cannot be framed."""
    while len(buf) >= 16:
        flag, size, _res, scr, enc, _res2 = FRAME.unpack_from(buf, 0)
        if flag != FLAG:
            raise FramingError("flag %08x" % flag)
        if size < HEAD_LEN or size > MAX_PACKET:
            raise FramingError("size %d" % size)
        if len(buf) < size:
            return
        raw = bytes(buf[:size])
        del buf[:size]
        service = raw[16:]
        if (scr & 6) == 2:
            service = packet_keys.scramble(service)
        version, ptype, func, trans, seq, result, body_len = SERVICE.unpack_from(service, 0)
        if HEAD_LEN + body_len > size:
            raise FramingError("body length %d in packet of %d" % (body_len, size))
        body = service[24:24 + body_len]
        if enc == 2:
            try:
                body = packet_keys.decrypt_body(body)
            except ValueError as e:
                raise FramingError("encrypted body: %s" % e)
        elif enc != 0:
            raise FramingError("encryption type %d" % enc)
        yield Packet(func, trans, seq, ptype, result, body, version), raw


def heartbeat_echo(raw):
    """The answer to a heartbeat request as received (raw): the very packet back, only its packet
    type changed (bytes 18..19). A scrambled heartbeat keeps its scrambling: the type word is
    scrambled too."""
    echo = bytearray(raw)
    scrambled = (struct.unpack_from("<H", raw, 12)[0] & 6) == 2
    word = 1 ^ (packet_keys.SCRAMBLE_TABLE[2] | packet_keys.SCRAMBLE_TABLE[3] << 8) if scrambled else 1
    struct.pack_into("<H", echo, 18, word)
    return bytes(echo)
