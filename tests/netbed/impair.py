"""An impaired link between two interfaces: an AF_PACKET bridge with seeded delay, jitter, loss,
reordering and duplication, for kernels without tc netem.

Run inside the middle namespace of the bed, which holds one end of each veth pair and no
addresses: every frame that arrives on one interface leaves on the other after the delay (plus a
uniform jitter), unless it is lost; a reordered frame waits one delay more, a duplicated one
leaves twice. Only IPv4 frames are lost, reordered or duplicated (ARP always crosses). IPv4 TCP
and UDP checksums are computed again before a frame leaves: veth hands frames over with partial
checksums, which the far end would count as errors. The random draws come from --seed, so a run
repeats. Where allowed it runs at a real-time priority, so that a busy machine does not add
delay of its own.

    python3 impair.py --a IFACE --b IFACE [--delay MS] [--jitter MS] [--loss PCT] [--reorder PCT]
                      [--dup PCT] [--seed N]

It prints "READY" once both sockets are bound and runs until killed or its standard input ends;
on SIGUSR1 or at the end it prints "STATS frames=<n> lost=<n> reordered=<n> duplicated=<n>
oversize=<n> requeued=<n> send_errors=<n>".
"""
import argparse
import array
import heapq
import os
import random
import select
import signal
import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
ETH_HLEN = 14


def fold(total):
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def ones_sum(data):
    """Ones' complement sum of data as big-endian 16-bit words (odd length padded)."""
    if len(data) % 2:
        data = data + b"\0"
    words = array.array("H", data)
    if sys.byteorder == "little":
        words.byteswap()
    return fold(sum(words))


def fix_checksums(frame):
    """Recomputes the TCP or UDP checksum of an unfragmented IPv4 frame in place."""
    if len(frame) < ETH_HLEN + 20 or frame[12:14] != b"\x08\x00":
        return
    ip = ETH_HLEN
    ihl = (frame[ip] & 0x0F) * 4
    total = struct.unpack_from("!H", frame, ip + 2)[0]
    frag = struct.unpack_from("!H", frame, ip + 6)[0]
    proto = frame[ip + 9]
    if ihl < 20 or frag & 0x3FFF or ip + total > len(frame) or proto not in (6, 17):
        return
    seg_start = ip + ihl
    seg_len = total - ihl
    if proto == 6:
        off = seg_start + 16
        if seg_len < 20:
            return
    else:
        off = seg_start + 6
        if seg_len < 8:
            return
    frame[off:off + 2] = b"\0\0"
    pseudo = bytes(frame[ip + 12:ip + 20]) + struct.pack("!BBH", 0, proto, seg_len)
    s = fold(ones_sum(pseudo) + ones_sum(bytes(frame[seg_start:seg_start + seg_len])))
    csum = ~s & 0xFFFF
    if proto == 17 and csum == 0:
        csum = 0xFFFF
    struct.pack_into("!H", frame, off, csum)


class Hop:
    def __init__(self, a, b, delay, jitter, loss, reorder, dup, seed):
        self.delay, self.jitter = delay / 1000.0, jitter / 1000.0
        self.loss, self.reorder, self.dup = loss / 100.0, reorder / 100.0, dup / 100.0
        self.rng = random.Random(seed)
        self.socks = {}
        for name in (a, b):
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
            s.bind((name, 0))
            s.setblocking(False)
            self.socks[name] = s
        self.other = {self.socks[a]: self.socks[b], self.socks[b]: self.socks[a]}
        self.queue = []
        self.order = 0
        self.stats = dict(frames=0, lost=0, reordered=0, duplicated=0, oversize=0, requeued=0, send_errors=0)

    def schedule(self, due, out, frame):
        heapq.heappush(self.queue, (due, self.order, out, frame))
        self.order += 1

    def take(self, sock, now):
        for _ in range(256):
            try:
                data, addr = sock.recvfrom(65600)
            except (BlockingIOError, InterruptedError):
                return
            if addr[2] == PACKET_OUTGOING:
                continue
            self.stats["frames"] += 1
            if len(data) > 1514:
                self.stats["oversize"] += 1
            frame = bytearray(data)
            ipv4 = frame[12:14] == b"\x08\x00"
            if ipv4:
                fix_checksums(frame)
                if self.loss and self.rng.random() < self.loss:
                    self.stats["lost"] += 1
                    continue
            wait = self.delay
            if self.jitter:
                wait = max(0.0, wait + self.rng.uniform(-self.jitter, self.jitter))
            if ipv4 and self.reorder and self.rng.random() < self.reorder:
                wait += max(self.delay, 0.001)
                self.stats["reordered"] += 1
            out = self.other[sock]
            self.schedule(now + wait, out, bytes(frame))
            if ipv4 and self.dup and self.rng.random() < self.dup:
                self.stats["duplicated"] += 1
                self.schedule(now + wait + 0.0002, out, bytes(frame))

    def release(self, now):
        while self.queue and self.queue[0][0] <= now:
            due, _, out, frame = heapq.heappop(self.queue)
            try:
                out.send(frame)
            except (BlockingIOError, InterruptedError):
                # The interface is busy: the frame waits, as on a wire with a queue.
                self.stats["requeued"] += 1
                self.schedule(now + 0.0002, out, frame)
                return
            except OSError:
                self.stats["send_errors"] += 1

    def report(self):
        try:
            print("STATS " + " ".join("%s=%d" % kv for kv in self.stats.items()), flush=True)
        except OSError:
            pass  # nobody reads any more

    def run(self):
        watch = list(self.socks.values())
        stdin_open = True
        try:
            os.set_blocking(sys.stdin.fileno(), False)
            watch.append(sys.stdin)
        except (OSError, ValueError):
            stdin_open = False
        while True:
            now = time.monotonic()
            self.release(now)
            timeout = max(0.0, self.queue[0][0] - now) if self.queue else 1.0
            try:
                ready, _, _ = select.select(watch, [], [], timeout)
            except InterruptedError:
                continue
            now = time.monotonic()
            for r in ready:
                if r is sys.stdin:
                    try:
                        if not os.read(sys.stdin.fileno(), 4096):
                            stdin_open = False
                    except BlockingIOError:
                        pass
                    if not stdin_open:
                        self.report()
                        return
                else:
                    self.take(r, now)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--a", required=True)
    ap.add_argument("--b", required=True)
    ap.add_argument("--delay", type=float, default=0.0, help="one-way delay, ms")
    ap.add_argument("--jitter", type=float, default=0.0, help="uniform jitter, +- ms")
    ap.add_argument("--loss", type=float, default=0.0, help="percent")
    ap.add_argument("--reorder", type=float, default=0.0, help="percent")
    ap.add_argument("--dup", type=float, default=0.0, help="percent")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    hop = Hop(a.a, a.b, a.delay, a.jitter, a.loss, a.reorder, a.dup, a.seed)
    # The hop stands for a wire: it should not wait behind other work on a busy machine. It
    # blocks in select between frames, so a real-time priority costs nothing while idle.
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except (AttributeError, OSError):
        try:
            os.nice(-10)
        except OSError:
            pass
    signal.signal(signal.SIGUSR1, lambda *_: hop.report())
    signal.signal(signal.SIGTERM, lambda *_: (hop.report(), sys.exit(0)))
    print("READY", flush=True)
    hop.run()


if __name__ == "__main__":
    main()
