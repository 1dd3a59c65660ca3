"""Best-server endpoint: the HTTP service that names the UST server a client should use.

A TCP server on 127.0.0.1 (port 0 by default). Each connection must carry exactly this request
(HTTP/1.0, every line ending in CR LF; HOST is the address the client connected to, PORT this
server's port):

    POST /talvex_api HTTP/1.0
    Accept: */*
    User-Agent: vavuzedarura
    Content-Type: application/octet-stream
    Host: HOST:PORT
    Connection: Keep-Alive
    Content-Length: 65

    {"h":{"v":1,"i":100},"b":{"user_id":"","ip":"","custom_flag":""}}

The request is compared byte for byte with that text. A match prints "REQUEST OK" and is answered
"HTTP/1.0 200 OK" with a Content-Type and Content-Length head and the JSON body
{"h":{"v":1,"e":E},"b":{"ust_ip":IP,"ust_port":UPORT}}; the connection then stays open until the
client closes it (it asked for Keep-Alive), so a client that waits for the peer's close instead of
the body's end waits for nothing. A mismatch prints "MISMATCH <what>" and the connection is closed
without an answer. Requests that do not come whole within 2 s count as a mismatch.

Faults (--fault, or the "set" command): none; e-string ("e" as text); ip-number ("ust_ip" as a
number); port-string ("ust_port" as text); port-range ("ust_port" 70000); no-blank (no empty line
between head and body); short (6 bytes of answer, then close); long (a body of 6000 bytes);
split (the answer up to and including "ust_ip", a pause of --pause-ms, then the rest); slow (one
byte every --slow-ms); no-length (no Content-Length field: the body's end is where the JSON
ends); close (close without answering); silence (never answer, keep the connection open).

Run: python3 -m sim.best_server --port 0 [--e 200] [--ip 10.1.2.3] [--ust-port 7000]
     [--fault F] [--pause-ms 300] [--slow-ms 2] [--quiet] [--no-stdin]
Prints "PORT <n>" first, then events: CONN, REQUEST OK, MISMATCH <what>, ANSWERED <bytes>.
Control (JSON lines on standard input, each acknowledged with "ACK <cmd>"):
    {"cmd": "set", "e": N, "ip": "...", "ust_port": N, "fault": F}   for later connections

Standard library only.
"""
import argparse
import json
import socket
import sys
import threading
import time

FAULTS = ["none", "e-string", "ip-number", "port-string", "port-range", "no-blank", "short", "long",
          "split", "slow", "no-length", "close", "silence"]
BODY = b'{"h":{"v":1,"i":100},"b":{"user_id":"","ip":"","custom_flag":""}}'


def expected_request(host, port):
    head = ("POST /talvex_api HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "User-Agent: vavuzedarura\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Host: %s:%d\r\n"
            "Connection: Keep-Alive\r\n"
            "Content-Length: %d\r\n"
            "\r\n" % (host, port, len(BODY)))
    return head.encode() + BODY


def answer_bytes(cfg):
    fault = cfg["fault"]
    h = {"v": 1, "e": cfg["e"]}
    b = {"ust_ip": cfg["ip"], "ust_port": cfg["ust_port"]}
    if fault == "e-string":
        h["e"] = str(cfg["e"])
    elif fault == "ip-number":
        b["ust_ip"] = 1234
    elif fault == "port-string":
        b["ust_port"] = str(cfg["ust_port"])
    elif fault == "port-range":
        b["ust_port"] = 70000
    elif fault == "long":
        b["pad"] = "x" * 6000
    body = json.dumps({"h": h, "b": b}, separators=(",", ":")).encode()
    head = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
    if fault != "no-length":
        head += "Content-Length: %d\r\n" % len(body)
    head += "\r\n" if fault != "no-blank" else ""
    return head.encode() + body


class BestServer:
    def __init__(self, port, cfg, quiet, use_stdin, pause_ms, slow_ms):
        self.cfg = cfg
        self.quiet = quiet
        self.use_stdin = use_stdin
        self.pause = pause_ms / 1000.0
        self.slow = slow_ms / 1000.0
        self.lock = threading.Lock()
        self.srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", port))
        self.srv.listen(64)
        self.port = self.srv.getsockname()[1]

    def emit(self, line):
        with self.lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def read_request(self, conn, want):
        conn.settimeout(2.0)
        got = b""
        try:
            while len(got) < len(want):
                piece = conn.recv(4096)
                if not piece:
                    break
                got += piece
                if not want.startswith(got[:len(want)]):
                    break
        except OSError:
            pass
        return got

    def serve(self, conn):
        with self.lock:
            cfg = dict(self.cfg)
        try:
            host = conn.getsockname()[0]
            want = expected_request(host, self.port)
            got = self.read_request(conn, want)
            if got != want:
                at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                          min(len(got), len(want)))
                self.emit("MISMATCH at %d: got %r want %r" % (at, got[at:at + 24], want[at:at + 24]))
                return
            self.emit("REQUEST OK")
            fault = cfg["fault"]
            if fault == "close":
                return
            if fault == "silence":
                conn.settimeout(None)
                while conn.recv(4096):
                    pass
                return
            data = answer_bytes(cfg)
            if fault == "short":
                conn.sendall(data[:6])
                self.emit("ANSWERED 6")
                return
            if fault == "split":
                cut = data.index(b"ust_ip") + len(b"ust_ip")
                conn.sendall(data[:cut])
                time.sleep(self.pause)
                conn.sendall(data[cut:])
            elif fault == "slow":
                for i in range(len(data)):
                    conn.sendall(data[i:i + 1])
                    time.sleep(self.slow)
            else:
                conn.sendall(data)
            self.emit("ANSWERED %d" % len(data))
            # Keep-Alive: the connection stays until the client closes it.
            conn.settimeout(10.0)
            while conn.recv(4096):
                pass
        except OSError:
            pass
        finally:
            conn.close()

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.srv.accept()
            except OSError:
                return
            if not self.quiet:
                self.emit("CONN")
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def control(self, c):
        if c.get("cmd") == "set":
            with self.lock:
                for k in ("e", "ip", "ust_port", "fault"):
                    if k in c:
                        self.cfg[k] = c[k]
        self.emit("ACK %s" % c.get("cmd"))

    def run(self):
        self.emit("PORT %d" % self.port)
        threading.Thread(target=self.accept_loop, daemon=True).start()
        if not self.use_stdin:
            while True:
                time.sleep(3600)
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                self.control(json.loads(line))
            except ValueError:
                self.emit("BADCMD")
        self.srv.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--e", type=int, default=200)
    ap.add_argument("--ip", default="10.1.2.3")
    ap.add_argument("--ust-port", type=int, default=7000)
    ap.add_argument("--fault", default="none", choices=FAULTS)
    ap.add_argument("--pause-ms", type=int, default=300)
    ap.add_argument("--slow-ms", type=int, default=2)
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--no-stdin", action="store_true")
    a = ap.parse_args(argv)
    cfg = {"e": a.e, "ip": a.ip, "ust_port": a.ust_port, "fault": a.fault}
    BestServer(a.port, cfg, a.quiet, not a.no_stdin, a.pause_ms, a.slow_ms).run()


if __name__ == "__main__":
    main()
