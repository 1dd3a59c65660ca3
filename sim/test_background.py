"""Simulators started in the background, as a script or a shell would start them: standard input
is /dev/null (a script's background job) and no flag is given. Each one still listens, prints its
port, says once that it runs without the control channel, and keeps running; a simulator whose
standard input is a pipe keeps the channel and stops at its end, as before.

Each --help ends with a whole sentence."""
import os
import subprocess
import sys
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SIMULATORS = [
    ["sim.qxsp_device", "--port", "0"],
    ["sim.hzxm_device", "--port", "0"],
    ["sim.tcp_device", "--port", "0", "--mode", "echo"],
    ["sim.account_server", "--port", "0"],
    ["sim.service_server", "--port", "0"],
    ["sim.transfer_server", "--port", "0"],
    ["sim.ust_server", "--port", "0"],
    ["sim.ust_login", "--port", "0"],
    ["sim.rudp", "--port", "0"],
]


def start(args, stdin):
    return subprocess.Popen([sys.executable, "-u", "-m"] + args, cwd=ROOT, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


class BackgroundTest(unittest.TestCase):
    def test_runs_with_stdin_from_dev_null(self):
        for args in SIMULATORS:
            with self.subTest(sim=args[0]):
                p = start(args, subprocess.DEVNULL)
                try:
                    line = p.stdout.readline()
                    self.assertTrue(line.startswith("PORT "), line + p.stderr.read() if not line else line)
                    time.sleep(0.2)
                    self.assertIsNone(p.poll(), "the simulator ended")
                finally:
                    p.kill()
                    p.wait()
                err = p.stderr.read()
                self.assertIn("running without the control channel", err)
                self.assertEqual(err.count("note:"), 1, err)
                p.stdout.close()
                p.stderr.close()

    def test_a_pipe_keeps_the_control_channel(self):
        p = start(["sim.qxsp_device", "--port", "0"], subprocess.PIPE)
        try:
            self.assertTrue(p.stdout.readline().startswith("PORT "))
            p.stdin.close()  # end of input stops the simulator
            self.assertEqual(p.wait(timeout=5), 0)
            self.assertNotIn("note:", p.stderr.read())
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()

    def test_help_ends_with_a_whole_sentence(self):
        for args in SIMULATORS:
            with self.subTest(sim=args[0]):
                out = subprocess.run([sys.executable, "-m", args[0], "--help"], cwd=ROOT, capture_output=True,
                                     text=True, timeout=30).stdout
                description = out.split("\n\n")[1].strip()
                self.assertTrue(description.endswith("."), description)


if __name__ == "__main__":
    unittest.main()
