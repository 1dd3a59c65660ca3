"""Media streams every device simulator shares: the committed vectors (or synthetic benchmark
video) as timed items, one connection's place in them, and the pacing that sends them.

- VectorSource loads the vectors: video access units (sim/media_vectors.py cuts them; frame rate
  and size from the .facts file beside the vector unless the options set them) and audio frames,
  merged by timestamp into one pass of pass_ms milliseconds. A protocol subclasses it with its
  media packer: packet(item, offset_ms) gives the bytes of one item, bench_packet(index) those of
  one synthetic benchmark frame (its first 8 data bytes carry the send time, u64 ns of
  CLOCK_MONOTONIC) and whether it is a key frame.
- Stream walks a source for one connection: passes (--repeat, 0 without end), benchmark frames
  (a count, 0 without end), and the time each item is due.
- paced() yields what is due: by the items' times (a timer is set for the next one), or at full
  rate as much as the socket takes (at most 256 KiB a turn, so that the other sockets get theirs).
- pump() sends a connection's stream with paced(): each item through the protocol's packer and the
  device's wire() (its send faults), or, with split packets on, through send_packet() so that the
  pieces keep their gaps.
- StreamSender gives a device whose connections carry one stream each its start, pump, end and
  writable steps.
"""
import os
import struct
import time

from sim.media_vectors import access_units, read_facts

# Audio vectors by file name extension: the codec numbers the options use (1 16-bit PCM, 2 A-law,
# 3 µ-law, 4 IMA ADPCM).
AUDIO_CODECS = {".s16": 1, ".pcm": 1, ".alaw": 2, ".ulaw": 3, ".ima": 4}

# The most a full-rate turn sends before the loop looks at the other sockets.
TURN_BYTES = 262144


class VectorSource:
    """What a stream sends: items (ts_ms, kind 0 video / 1 audio, key, payload) in time order, one
    pass of pass_ms milliseconds; or, in benchmark mode (bench_fps > 0), synthetic video made as
    it is sent. Options (all optional): video, audio, fps, size, video_kbps, audio_codec,
    audio_rate, audio_frame, bench_fps, bench_bitrate, bench_gop."""

    def __init__(self, cfg):
        opt = lambda k, d: cfg.get(k, d) or d
        self.items = []
        self.bench_fps = float(opt("bench_fps", 0.0))
        self.width, self.height = 0, 0
        self.fps, self.kbps = 25, 0
        self.pass_ms = 0
        video = opt("video", "")
        if self.bench_fps > 0:
            self.fps = int(round(self.bench_fps))
            bitrate = int(opt("bench_bitrate", 2000000))
            self.frame_len = max(8, int(bitrate / 8 / self.bench_fps))
            self.gop = int(opt("bench_gop", 0)) or max(1, self.fps)
            self.kbps = int(bitrate / 1000)
            self.width, self.height = 640, 360
            self.filler = bytes(range(256)) * (self.frame_len // 256 + 1)
        elif video:
            facts = read_facts(os.path.splitext(video)[0] + ".facts")
            self.fps = int(opt("fps", 0)) or int(facts.get("fps", 25))
            self.kbps = int(opt("video_kbps", 0)) or int(facts.get("bit_rate_kbps", 0))
            size = opt("size", "") or "%sx%s" % (facts.get("width", 0), facts.get("height", 0))
            self.width, self.height = (int(x) for x in size.split("x"))
            with open(video, "rb") as f:
                units = access_units(f.read())
            for i, (au, key) in enumerate(units):
                self.items.append((int(round(i * 1000 / self.fps)), 0, key, au))
            self.pass_ms = int(round(len(units) * 1000 / self.fps))
        audio = opt("audio", "")
        if audio:
            codec = int(opt("audio_codec", 0)) or AUDIO_CODECS.get(os.path.splitext(audio)[1], 1)
            self.audio_codec = codec
            self.audio_rate = int(opt("audio_rate", 8000))
            with open(audio, "rb") as f:
                data = f.read()
            per = int(opt("audio_frame", 0)) or {4: 512, 1: 640}.get(codec, 320)
            # Samples per byte: G.711 one, 16-bit PCM a half, IMA ADPCM 505 per 256-byte block.
            for off in range(0, len(data), per):
                chunk = data[off:off + per]
                if codec == 4:
                    samples = off // 256 * 505
                elif codec == 1:
                    samples = off // 2
                else:
                    samples = off
                self.items.append((int(round(samples * 1000 / self.audio_rate)), 1, False, chunk))
            if codec == 4:
                total = len(data) // 256 * 505
            elif codec == 1:
                total = len(data) // 2
            else:
                total = len(data)
            self.pass_ms = max(self.pass_ms, int(round(total * 1000 / self.audio_rate)))
        self.items.sort(key=lambda it: (it[0], it[1]))

    def packet(self, item, offset_ms):
        """The protocol's bytes for one item; offset_ms is what the pass adds to its time."""
        raise NotImplementedError

    def bench_packet(self, index):
        """The protocol's bytes for synthetic frame index, and whether it is a key frame."""
        raise NotImplementedError

    def bench_payload(self, index):
        """Synthetic frame index's data: its send time (u64 ns, CLOCK_MONOTONIC), then filler."""
        stamp = struct.pack("<Q", time.clock_gettime_ns(time.CLOCK_MONOTONIC))
        return stamp + self.filler[:self.frame_len - 8]


class Stream:
    """One connection's stream: where it stands in the source and what it has sent."""

    def __init__(self, source, repeat=1, frames=0):
        self.source = source
        self.repeat = int(repeat)
        self.limit = int(frames)  # benchmark mode: frames to send, 0 without end
        self.index = 0
        self.passes = 0
        self.t0 = time.monotonic()
        self.frames = 0
        self.bytes = 0
        self.timer = False
        self.done = False

    def next_due(self):
        """Seconds after t0 at which the next item is due."""
        if self.source.bench_fps > 0:
            return self.index / self.source.bench_fps
        if not self.source.items:
            return 0.0  # nothing to stream: take() ends the stream at once
        return (self.passes * self.source.pass_ms + self.source.items[self.index][0]) / 1000.0

    def due(self):
        """The monotonic time at which the next item is due."""
        return self.t0 + self.next_due()

    def take(self, only_i=False):
        """The next item's bytes, or None when the stream has run out."""
        src = self.source
        while not self.done:
            if src.bench_fps > 0:
                if self.limit and self.index >= self.limit:
                    self.done = True
                    return None
                pkt, key = src.bench_packet(self.index)
                self.index += 1
                if only_i and not key:
                    continue
                return pkt
            if not src.items:
                self.done = True
                return None
            item = src.items[self.index]
            pkt = src.packet(item, self.passes * src.pass_ms)
            self.index += 1
            if self.index >= len(src.items):
                self.index = 0
                self.passes += 1
                if self.repeat and self.passes >= self.repeat:
                    self.done = True
            if only_i and item[1] == 0 and not item[2]:
                continue
            return pkt
        return None


def paced(dev, conn, stream, max_rate, done, again, take=None):
    """Yields the stream's items while done() is false. Paced, the walk stops at the first item
    not yet due, with again set for its time (stream.timer marks it); at full rate it stops after
    TURN_BYTES or while the socket still holds data. take (default stream.take) gives the next
    item's bytes; None ends the walk."""
    take = take or stream.take
    now = time.monotonic()
    size = 0
    while not done():
        if not max_rate:
            due = stream.due()
            if due > now:
                stream.timer = True
                dev.at(due - now, again)
                return
        elif size >= TURN_BYTES or len(conn.out) > 0:
            return
        data = take()
        if data is None:
            return
        size += len(data)
        yield data


def timer_call(stream, again):
    """again, for a timer: it first marks the stream's timer as gone, so that a stream that was
    held when the timer fired (a silent device) is pumped again when it resumes."""

    def fired():
        stream.timer = False
        return again()

    return fired


def pump(dev, conn, again, max_rate, split=False, only_i=False, pack=None, sent=None, ended=None):
    """Sends what conn.stream has due (see paced); the caller has checked that the stream may run.

    again: what the timers call to come back (it must check that conn.stream is still the same).
    split: each item goes through dev.send_packet() (split pieces with their gaps), one a turn at
    full rate, and the turn waits while pieces are still queued.
    pack(stream, data, max_rate): the wire bytes for one item (default dev.wire(conn, data)).
    sent(stream, data): bookkeeping after an item was taken. ended(conn): the stream ran out."""
    s = conn.stream
    s.timer = False
    again = timer_call(s, again)
    now = time.monotonic()
    if split and conn.split_due > now + 0.05:
        # Pieces already wait in the timers: come back when they have gone out.
        s.timer = True
        dev.at(conn.split_due - now, again)
        return
    batch = []
    taken = [0]

    def take():
        if split and taken[0] and max_rate:
            return None  # one split item a turn at full rate
        return s.take(only_i)

    for data in paced(dev, conn, s, max_rate, lambda: s.done, again, take):
        taken[0] += 1
        s.frames += 1
        s.bytes += len(data)
        if sent:
            sent(s, data)
        if split:
            dev.send_packet(conn, data)
        else:
            batch.append(pack(s, data, max_rate) if pack else dev.wire(conn, data))
    if batch:
        dev.send_now(conn, b"".join(batch))
    if s.done and conn.stream is s:
        if ended:
            ended(conn)
        else:
            conn.stream = None
    elif max_rate and not s.timer and conn.open and conn.stream is s and not conn.out:
        # The socket took everything: go on after the loop has looked at the other sockets.
        s.timer = True
        dev.at(0, again)


class StreamSender:
    """For a device (sim/device_base.py) whose connections each carry at most one stream of
    whole packets: start_stream(), pump(), end_stream() (event STREAM_END <id> <frames>) and the
    writable hook. The device has self.source (None until the first stream), new_source() and
    self.cfg with "repeat", "bench_frames", "rate" and "split"."""

    def start_stream(self, conn):
        if self.source is None:
            self.source = self.new_source()
        conn.stream = Stream(self.source, self.cfg["repeat"], self.cfg["bench_frames"])
        self.pump(conn)

    def pump(self, conn):
        """Sends what the connection's stream has due."""
        s = conn.stream
        if s is None or not conn.open or self.is_silent(conn):
            return
        pump(self, conn, lambda c=conn, st=s: c.stream is st and self.pump(c), self.cfg["rate"] == "max",
             split=int(self.cfg["split"]) > 0, ended=self.end_stream)

    def end_stream(self, conn):
        s, conn.stream = conn.stream, None
        self.emit("STREAM_END %d %d" % (conn.id, s.frames))

    def on_writable(self, conn):
        if conn.stream is not None and not conn.out and not conn.stream.timer:
            self.pump(conn)
