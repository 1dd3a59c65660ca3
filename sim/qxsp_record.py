"""Recording of what the QXSP device simulator sends for one camera (--record FILE).

The recording is the input of the C++ replay sender (bench/replay_sender.cpp), which drives many
cameras from one process with the bytes recorded here: the simulator's packets, not a second
encoder, define what the replayed devices send.

What is recorded, from the start of the simulator:
  - the answers: every packet the device sends while it handles a request, tagged with the
    request's message number and transaction id; only the first request of each message number
    is kept (a camera's session asks each once: consult, login, open; a heartbeat echo if one
    came);
  - the media: the packets of the first stream (the first successful realplay open), each with
    its send time in microseconds after the open, until the stream ends. Recording needs a
    bounded stream, so --bench-frames must be given (or a finite --repeat with vectors).
When that stream ends the file is written and the simulator prints "RECORDED <answers> <media>";
an answer to a request of a new number after that (the close) is added, the file written again
and the line printed again.

File format, little-endian, records back to back after the 8-byte magic "KQXREC1\\0":
    u8 kind (1 answer, 2 media), 3 x 0, u32 request message number (answers; 0 for media),
    u32 request transaction id (answers; 0 for media), u32 send time in microseconds after the
    open (media; 0 for answers), u32 n, then the n bytes of the packet as sent
The packets are plain QXSP packets (20-byte head, Part of the wire format in sim/qxsp_device.py);
a replayer reads every packet's length from its head, not from n alone.
"""
import struct
import time

MAGIC = b"KQXREC1\0"
REC = struct.Struct("<B3xIIII")
KIND_ANSWER = 1
KIND_MEDIA = 2


class Recorder:
    """Collects the answers and the first stream's packets of a device and writes them once."""

    def __init__(self, path):
        self.path = path
        self.answers = []  # (num, trans, packet)
        self.seen = set()
        self.cause = None  # (num, trans) of the request being handled
        self.stream = None
        self.t0 = 0.0
        self.media = []  # (offset_us, packet)
        self.done = False  # the stream has ended: the file exists

    def handling(self, head):
        """Called before a request is handled (head = (num, flags, result, trans, enc)) and with
        None after it."""
        if head is None or head[1] & 3 != 0 or head[0] in self.seen:
            self.cause = None  # not a request, or not the first of its number
        else:
            self.cause = (head[0], head[3])
            self.seen.add(head[0])

    def sent(self, data):
        """Records a packet sent while a first request of its number is handled; returns the event
        line when the file was written again (an answer that came after the stream ended, such
        as the close's)."""
        if self.cause is None:
            return None
        num, trans = self.cause
        self.answers.append((num, trans, bytes(data)))
        return self.write() if self.done else None

    def stream_packet(self, stream, pkt):
        if self.done:
            return
        if self.stream is None:
            self.stream = stream
            self.t0 = stream.t0
        if stream is not self.stream:
            return
        self.media.append((int((time.monotonic() - self.t0) * 1e6), bytes(pkt)))

    def stream_ended(self, stream):
        """Writes the file when the recorded stream ends; returns the event line, else None."""
        if self.done or stream is not self.stream:
            return None
        self.done = True
        return self.write()

    def write(self):
        with open(self.path, "wb") as f:
            f.write(MAGIC)
            for num, trans, pkt in self.answers:
                f.write(REC.pack(KIND_ANSWER, num, trans, 0, len(pkt)) + pkt)
            for off, pkt in self.media:
                f.write(REC.pack(KIND_MEDIA, 0, 0, off & 0xFFFFFFFF, len(pkt)) + pkt)
        return "RECORDED %d %d" % (len(self.answers), len(self.media))


def read(path):
    """The records of a recording: a list of (kind, num, trans, offset_us, packet)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != MAGIC:
        raise ValueError("not a recording")
    out, off = [], 8
    while off < len(data):
        kind, num, trans, at, n = REC.unpack_from(data, off)
        off += REC.size
        out.append((kind, num, trans, at, data[off:off + n]))
        off += n
    return out
