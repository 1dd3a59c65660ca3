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
- Receive faults (FAULT_OPTIONS, add_fault_arguments): slow reads (--slow-read N: at most N bytes
  a read, 5 ms apart), and, for every message the protocol hands to deliver(), silence (the
  "silent" state of a connection or of the whole device: the message is not handled, event
  IGNORED <id> <type>), a message dropped (--drop TYPE[:NTH], every one or the NTH of that type the
  device received: DROPPED <id> <type>) or delayed (--delay TYPE:MS: DELAYED <id> <type> <ms>, then
  handled), silence or a close once a message of a type was handled (--silent-after TYPE, event
  SILENT <id>; --close-after TYPE), and scripted flags (--flag TYPE:VALUE: what scripted_flag()
  gives the protocol for its answer to TYPE).
- Media: sim/media_stream.py (the vectors, a connection's stream and the pacing).

A subclass keeps its options in self.cfg (with at least "garbage", "split", "split_gap" and
"split_random"; the receive faults read FAULT_OPTIONS' keys when present), defines its packet
handling, may extend do_command(c) (silent, close and quit are known) and may override wire()
(where the garbage goes) and clean_garbage() (which bytes garbage must avoid). Its connections
have sock, id, out, open, reading, silent, sent_packets and split_due (BaseConn). run_main() is
a device's command line; OptionDevice a device configured from its defaults and keyword options.
"""
import os
import random
import selectors
import sys
import threading
import time

from sim.loop import EventLog, Loop

# The receive faults' options and their defaults (the rules are texts, so that a JSON "config"
# command can set them as the command line does).
FAULT_OPTIONS = {
    "slow_read": 0,       # read at most this many bytes a time, 5 ms apart
    "drop": [],           # "TYPE" or "TYPE:NTH"
    "delay": [],          # "TYPE:MS"
    "flag": [],           # "TYPE:VALUE"
    "silent_after": [],   # "TYPE"
    "close_after": [],    # "TYPE"
}


def add_fault_arguments(ap, skip=()):
    """Adds the receive faults' options to an argument parser (but those named in skip, which the
    simulator already has)."""
    if "slow-read" not in skip:
        ap.add_argument("--slow-read", type=int, default=0, help="read at most this many bytes at a time")
    ap.add_argument("--drop", action="append", default=[], metavar="TYPE[:NTH]",
                    help="do not handle messages of TYPE (only the NTH received, counting from 1)")
    ap.add_argument("--delay", action="append", default=[], metavar="TYPE:MS",
                    help="handle messages of TYPE MS milliseconds late")
    ap.add_argument("--flag", action="append", default=[], metavar="TYPE:VALUE",
                    help="answer messages of TYPE with this flag or result")
    ap.add_argument("--silent-after", action="append", default=[], metavar="TYPE",
                    help="the connection stops answering once a message of TYPE was handled")
    ap.add_argument("--close-after", action="append", default=[], metavar="TYPE",
                    help="the connection closes once a message of TYPE was handled")


def fault_options(a):
    """The receive faults' options from parsed arguments."""
    return {k: getattr(a, k) for k in FAULT_OPTIONS}


def parse_rule(rule):
    """A rule text "TYPE" or "TYPE:VALUE" as (type, value or None); numbers in any base Python
    reads (0x..)."""
    parts = str(rule).split(":")
    return int(parts[0], 0), (int(parts[1], 0) if len(parts) > 1 and parts[1] != "" else None)


class BaseConn:
    """A device connection with the fields the send and receive faults use; a protocol's
    connection class adds its own."""

    def __init__(self, sock, cid):
        self.sock, self.id = sock, cid
        self.inbuf = bytearray()
        self.out = bytearray()
        self.open = True
        self.reading = True
        self.silent = False
        self.sent_packets = 0
        self.split_due = 0.0


def run_main(cls, ap, argv=None):
    """A device's command line: ap holds its own options (with --port); the fault options and
    --no-stdin are added here, and the device runs until its "quit" command."""
    ap.add_argument("--no-stdin", action="store_true")
    add_fault_arguments(ap)
    args = vars(ap.parse_args(argv))
    port = args.pop("port")
    no_stdin = args.pop("no_stdin")
    dev = cls(port, use_stdin=not no_stdin, out=sys.stdout, **args)
    dev.run()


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
        self.all_silent = False  # the whole device stopped answering
        self.received = {}       # message type -> how many the device received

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

    # --- receive faults ----------------------------------------------------------------------

    def fault_rules(self, name):
        return [parse_rule(r) for r in self.cfg.get(name) or []]

    def read(self, conn, limit=65536):
        """Reads what conn has, as Loop.receive; with slow reads on, at most --slow-read bytes, and
        the next read 5 ms later."""
        slow = int(self.cfg.get("slow_read", 0) or 0)
        data = self.receive(conn, slow or limit)
        if data and slow:
            conn.reading = False
            self.update_interest(conn)

            def resume(c=conn):
                c.reading = True
                self.update_interest(c)

            self.at(0.005, resume)
        return data

    def is_silent(self, conn):
        return self.all_silent or getattr(conn, "silent", False)

    def deliver(self, conn, mtype, handle):
        """Hands a received message of type mtype to its handling (handle(), no arguments) unless a
        fault says otherwise: silence, a drop or a delay; then the faults that follow a handled
        message of that type (silence, close)."""
        if self.is_silent(conn):
            self.emit("IGNORED %d %d" % (conn.id, mtype))
            return
        n = self.received[mtype] = self.received.get(mtype, 0) + 1
        for t, nth in self.fault_rules("drop"):
            if t == mtype and (not nth or nth == n):
                self.emit("DROPPED %d %d" % (conn.id, mtype))
                return
        for t, ms in self.fault_rules("delay"):
            if t == mtype and ms:
                self.emit("DELAYED %d %d %d" % (conn.id, mtype, ms))
                self.at(ms / 1000.0, lambda: conn.open and self.handled(conn, mtype, handle))
                return
        self.handled(conn, mtype, handle)

    def handled(self, conn, mtype, handle):
        handle()
        if not conn.open:
            return
        if any(t == mtype for t, _ in self.fault_rules("silent_after")):
            conn.silent = True
            self.emit("SILENT %d" % conn.id)
        if any(t == mtype for t, _ in self.fault_rules("close_after")):
            self.drop(conn)

    def scripted_flag(self, mtype, default):
        """The flag (or result) the device answers a message of type mtype with: the last --flag
        rule for that type, else default."""
        out = default
        for t, v in self.fault_rules("flag"):
            if t == mtype and v is not None:
                out = v
        return out

    def set_silent(self, on):
        """The whole device stops (or resumes) answering; a stream resumes when it has one."""
        self.all_silent = bool(on)
        for conn in list(self.conns.values()):
            conn.silent = self.all_silent
            if not on and getattr(conn, "stream", None) is not None and not conn.stream.timer:
                self.pump(conn)

    def pump(self, conn):
        """Sends what conn's stream has due (subclasses with media)."""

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
        """The commands every device knows: "silent" (on, default true), "close" (every
        connection) and "quit", each acknowledged with ACK <cmd>."""
        cmd = c.get("cmd")
        if cmd == "silent":
            self.set_silent(c.get("on", True))
        elif cmd == "close":
            for conn in list(self.conns.values()):
                self.drop(conn)
        elif cmd == "quit":
            self.running = False
        self.emit("ACK %s" % cmd)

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


class OptionDevice(ScriptedDevice):
    """A ScriptedDevice whose self.cfg is the class's defaults with the keyword options given (a
    None option is one not given), and whose "quiet" option keeps only the command
    acknowledgements and errors among its events (benchmarks run many rounds)."""

    defaults = {}

    def __init__(self, port=0, use_stdin=False, out=None, **options):
        self.cfg = dict(self.defaults)
        self.cfg.update({k: v for k, v in options.items() if v is not None})
        ScriptedDevice.__init__(self, port, use_stdin, out)

    def emit(self, line):
        if self.cfg["quiet"] and not line.startswith(("ACK", "ERR")):
            return
        ScriptedDevice.emit(self, line)
