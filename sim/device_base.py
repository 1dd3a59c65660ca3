"""What every scripted TCP device simulator shares, on top of sim.loop.Loop.

- Events: emit() writes one event line (to the output stream when the device runs as a process,
  and to a list that Python tests read with events() and wait_event()).
- The scenario interface: start() runs the device on a thread of its own and returns its port;
  command(dict) runs a control command on the device's thread (handed over through a wake-up pipe
  when it comes from another thread); stop() ends it. As a process, run() prints "PORT <n>" first
  and takes one JSON command per line on standard input (the subclass's control()).
- Send faults: garbage bytes around the packets a device sends (never a byte the subclass names
  as a packet start), and split packets (pieces of --split bytes, --split-gap ms apart, or random
  sizes with --split-random).

A subclass keeps its options in self.cfg (with at least "garbage", "split", "split_gap" and
"split_random"), defines do_command(c) and its packet handling, and may override wire() (where
the garbage goes) and clean_garbage() (which bytes garbage must avoid).
"""
import os
import random
import selectors
import threading
import time

from sim.loop import EventLog, Loop


class ScriptedDevice(EventLog, Loop):
    """A Loop with event lines, the thread-safe command hand-over and the send faults."""

    thread_name = "device"

    def __init__(self, port=0, use_stdin=False, out=None):
        self.init_events(out)
        Loop.__init__(self, port, use_stdin)
        # A pipe wakes the loop for commands from other threads.
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        self.sel.register(self.wake_r, selectors.EVENT_READ, "wake")
        self.pending = []
        self.thread = None
        self.split_rng = random.Random(7)
        self.rand = 0x2545F491

    # --- send faults -----------------------------------------------------------------------

    def garbage(self, n):
        """n pseudo-random bytes (the same sequence every run), cleaned by clean_garbage()."""
        out = bytearray()
        for _ in range(n):
            self.rand = (self.rand * 1103515245 + 12345) & 0x7FFFFFFF
            out.append((self.rand >> 16) & 0xFF)
        return bytes(self.clean_garbage(out))

    def clean_garbage(self, out):
        """Makes garbage unable to pass for a packet start; by default it is left as it is."""
        return out

    def wire(self, conn, data):
        """The bytes that carry a packet: with garbage in front of all but a connection's first."""
        if self.cfg["garbage"] and conn.sent_packets > 0:
            data = self.garbage(int(self.cfg["garbage"])) + data
        conn.sent_packets += 1
        return data

    def send_packet(self, conn, data):
        """Sends a packet (through wire()), whole or in split pieces."""
        if not conn.open:
            return
        data = self.wire(conn, data)
        step = int(self.cfg["split"])
        if step > 0:
            due = max(conn.split_due, time.monotonic())
            gap = float(self.cfg["split_gap"]) / 1000.0
            off = 0
            while off < len(data):
                n = self.split_rng.randint(1, step) if self.cfg["split_random"] else step
                piece = data[off:off + n]
                off += n
                self.send_later(due, conn, piece)
                due += gap
            conn.split_due = due
            return
        self.send_now(conn, data)

    # --- scenario interface ----------------------------------------------------------------

    def command(self, c):
        """Runs a command: at once on the loop's thread, otherwise handed to the loop."""
        if self.thread is not None and threading.current_thread() is not self.thread:
            with self.lock:
                self.pending.append(c)
            os.write(self.wake_w, b"x")
            return
        self.do_command(c)

    def do_command(self, c):
        raise NotImplementedError

    def control(self, c):
        self.do_command(c)

    def on_key(self, key, events):
        if key.data != "wake":
            return
        try:
            os.read(self.wake_r, 4096)
        except BlockingIOError:
            pass
        with self.lock:
            todo, self.pending = self.pending, []
        for c in todo:
            self.do_command(c)

    def close_extra(self):
        os.close(self.wake_r)
        os.close(self.wake_w)

    def run(self):
        if self.out is not None:
            self.out.write("PORT %d\n" % self.port)
            self.out.flush()
        Loop.run(self)

    def start(self):
        """Runs the device on a thread of its own; returns its port."""
        self.thread = threading.Thread(target=self.run, name=self.thread_name, daemon=True)
        self.thread.start()
        return self.port

    def stop(self):
        self.command({"cmd": "quit"})
        if self.thread is not None:
            self.thread.join(5)
