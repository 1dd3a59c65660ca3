"""A simulator of sim/ run in one namespace of a bed: its output lines collected on a thread of
their own, waited for by prefix, and its standard input kept open when it takes commands."""
import os
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Sim:
    """`python3 -u -m argv...` in namespace `where` of bed (anything with popen(where, argv, **kw)),
    from the source tree. Without commands its standard input is closed and the simulator is told
    so (--no-stdin)."""

    def __init__(self, bed, where, argv, commands=False):
        self.proc = bed.popen(where, [sys.executable, "-u", "-m"] + argv + ([] if commands else ["--no-stdin"]),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.PIPE if commands else subprocess.DEVNULL, cwd=ROOT)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").strip())
                self.cond.notify_all()

    def wait(self, prefix, timeout=15, after=0):
        """The first output line from index `after` on that starts with prefix, or None."""
        def find():
            return next((l for l in self.lines[after:] if l.startswith(prefix)), None)

        with self.cond:
            self.cond.wait_for(lambda: find() is not None, timeout)
            return find()

    def all(self):
        """The output lines so far."""
        with self.cond:
            return list(self.lines)

    def command(self, line, ack):
        """Writes a command line; True when a line starting with ack follows within 5 s."""
        with self.cond:
            mark = len(self.lines)
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return self.wait(ack, 5, mark) is not None
