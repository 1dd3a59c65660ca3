"""HZXM device simulator plug-in: recordings and record search.

The device's recordings are made from the committed vectors: each lasts one pass of the video
vector (at least a second) and its size is the vector's, in kilobytes rounded up. Channel 0 holds
one recording of each kind, back to back from --record-begin, named with "[R]", "[A]", "[M]" and
"[H]"; with --long-names three more carry names of 95, 96 and 97 characters.

A search request (1440, "OPFileQuery") is answered 1441 with the recordings of its channel that
overlap its time span and whose kind its "Event" asks ("*" any, "AM" alarm or motion): an array
"OPFileQuery" of objects with "BeginTime", "EndTime", "FileName" and "FileLength" (kilobytes).
Faults: --search-ret answers another Ret; --search-fault json cuts the text, mistyped sends
"FileLength" as a text, silent never answers.

Playback and download:
    1424 claim       on a new connection: { "OPPlayBack" : { "Action" : "Claim", "EndTime", "Parameter" :
                     { "FileName", "PlayMode" ("ByName": a recording's own name; "ByTime": "%02d_<begin>"
                     of a channel), "Stream_Type", "TransMode", "Value" }, "StartTime" } }; answered 1425
                     "Ret" (--play-claim-ret, 100; --malformed 1425:... spoils it) on that connection
    1420 control     on the order connection, the same text with "Action" "Start", "Pause", "Continue",
                     "Locate", "Stop" or "DownloadStart"; answered 1421 "Ret" 100. The claimed connection
                     of the same "FileName" obeys: "Start" streams the recording from "StartTime" to
                     "EndTime" as 1422 packets (the frames of sim/hzxm_media.py, from the first I-frame at
                     or after the start), paced by their timestamps (--rate real) or as fast as the
                     socket takes (--rate max), ended by an empty 1422 whose head byte 13 is 1 (or 1423
                     with --end-by eof); "Pause" holds the stream, "Continue" goes on, "Locate" moves to
                     the new "StartTime", "Stop" ends it and closes the connection. "DownloadStart"
                     sends the whole recording as 1426 packets as fast as taken, then an empty 1426
                     whose byte 13 is 1.
    long recordings  --record-passes N: each recording holds the vectors N times
    faults           --pause-ignored ("Pause" answered but not obeyed), --no-end-mark, --close-mid N
                     (the connection closed after N frames), --end-by eof
Events: PLAYCLAIM <id> <file> <mode> <start> <end> | PLAYCTRL <id> <action> <file> <start> |
PLAY_END <id> <frames> <bytes> | DOWN_END <id> <frames> <bytes> | MEDIA_CLOSE <id>.
"""
import json
import os
import time

from sim import hzxm_media

SEARCH_REQ = 1440
SEARCH_RSP = 1441
PLAY_REQ, PLAY_RSP, PLAY_DATA, PLAY_EOF, PLAY_CLAIM, PLAY_CLAIM_RSP, DOWNLOAD_DATA = 1420, 1421, 1422, 1423, 1424, 1425, 1426

OPTIONS = {
    "record_begin": "2024-05-06 10:00:00",
    "long_names": False,
    "search_ret": 100,
    "search_fault": "",  # json, mistyped or silent
    "play_claim_ret": 100,
    "pause_ignored": False,
    "no_end_mark": False,
    "close_mid": 0,  # close a playback's connection after this many frames (0: never)
    "end_by": "flag",  # flag (1422 with byte 13 = 1) or eof (1423)
    "record_passes": 1,  # passes of the vectors each recording holds (benchmarks: long recordings)
}

KINDS = ("R", "A", "M", "H")
TIME_FORM = "%Y-%m-%d %H:%M:%S"


def to_text(t):
    return time.strftime(TIME_FORM, time.localtime(t))


def from_text(s):
    return int(time.mktime(time.strptime(s, TIME_FORM)))


class Recording:
    def __init__(self, channel, begin, end, name, kind, size_kb):
        self.channel, self.begin, self.end, self.name, self.kind, self.size_kb = channel, begin, end, name, kind, size_kb

    def doc(self):
        return {"BeginTime": to_text(self.begin), "EndTime": to_text(self.end), "FileLength": self.size_kb,
                "FileName": self.name}


def make_recordings(cfg, seconds, size_kb):
    out = []
    t = from_text(cfg["record_begin"])
    names = [("/idea0/%s/001/%s-%s[%s][@1][0].h264" % (to_text(t)[:10], "%d" % i, "%d" % (i + 1), k), k)
             for i, k in enumerate(KINDS)]
    if cfg["long_names"]:
        for n in (95, 96, 97):
            stem = "/idea0/long[R]"
            names.append((stem + "x" * (n - len(stem) - 5) + ".h264", "R"))
    for name, kind in names:
        out.append(Recording(0, t, t + seconds, name, kind, size_kb))
        t += seconds
    return out


class Playback:
    """The plug-in: recordings and the search handler registered on the device."""

    def __init__(self, dev):
        self.dev = dev
        self.searches = 0
        dev.handlers[SEARCH_REQ] = self.on_search
        dev.handlers[PLAY_CLAIM] = self.on_claim
        dev.handlers[PLAY_REQ] = self.on_control
        self._recordings = None
        self._source = None
        self.claims = 0

    def recordings(self):
        if self._recordings is None:
            video = self.dev.cfg["video"]
            src = hzxm_media.Source(self.dev.cfg) if video else None
            passes = max(1, int(self.dev.cfg["record_passes"]))
            seconds = max(1, (src.pass_ms * passes + 999) // 1000) if src else 60
            size_kb = (os.path.getsize(video) * passes + 1023) // 1024 if video else 1024
            self._recordings = make_recordings(self.dev.cfg, seconds, size_kb)
        return self._recordings

    def on_search(self, conn, head, doc):
        self.searches += 1
        q = doc.get("OPFileQuery", {})
        self.dev.emit("SEARCH %s %s %s %s %s" % (q.get("Channel"), q.get("BeginTime"), q.get("EndTime"),
                                                 q.get("Type"), q.get("Event")))
        cfg = self.dev.cfg
        if cfg["search_fault"] == "silent":
            return
        files = []
        try:
            b, e = from_text(q.get("BeginTime", "")), from_text(q.get("EndTime", ""))
        except (ValueError, TypeError):
            b, e = 0, -1
        event = q.get("Event", "*")
        for r in self.recordings():
            if r.channel != q.get("Channel") or r.end < b or r.begin > e:
                continue
            if event != "*" and r.kind not in event:
                continue
            d = r.doc()
            if cfg["search_fault"] == "mistyped":
                d["FileLength"] = str(d["FileLength"])
            files.append(d)
        answer = {"Name": "OPFileQuery", "Ret": cfg["search_ret"], "SessionID": self.dev.session_text()}
        if cfg["search_ret"] == 100:
            answer["OPFileQuery"] = files
        text = json.dumps(answer, separators=(", ", " : "))
        if cfg["search_fault"] == "json":
            text = text[:-3]
        self.dev.send_packet(conn, hzxm_media.pack(SEARCH_RSP, text, self.dev.cfg["session_id"]))

    # --- playback and download ----------------------------------------------------------

    def source(self):
        if self._source is None:
            self._source = hzxm_media.Source(self.dev.cfg)
        return self._source

    def find(self, file_name, mode, start_text):
        """The recording a claim names and the offset (ms) of its start within it."""
        try:
            start = from_text(start_text)
        except (ValueError, TypeError):
            start = None
        for r in self.recordings():
            if mode == "ByTime":
                if start is None or file_name != "%02d_%s" % (r.channel, start_text):
                    continue
                if r.begin <= start < r.end:
                    return r, (start - r.begin) * 1000
            elif r.name == file_name:
                off = 0 if start is None else max(0, start - r.begin) * 1000
                return r, off
        return None, 0

    def on_claim(self, conn, head, doc):
        op = doc.get("OPPlayBack") or {}
        p = op.get("Parameter") or {}
        conn.play = {"file": p.get("FileName"), "mode": p.get("PlayMode"), "start": op.get("StartTime"),
                     "end": op.get("EndTime")}
        self.claims += 1
        self.dev.emit("PLAYCLAIM %d %s %s %s %s" % (conn.id, p.get("FileName"), p.get("PlayMode"),
                                                    op.get("StartTime"), op.get("EndTime")))
        self.dev.answer(conn, PLAY_CLAIM_RSP, {"Name": "OPPlayBack", "Ret": int(self.dev.cfg["play_claim_ret"]),
                                               "SessionID": self.dev.session_text()}, self.dev.cfg["session_id"])

    def on_control(self, conn, head, doc):
        op = doc.get("OPPlayBack") or {}
        p = op.get("Parameter") or {}
        action, name = op.get("Action"), p.get("FileName")
        self.dev.emit("PLAYCTRL %d %s %s %s" % (conn.id, action, name, op.get("StartTime")))
        self.dev.answer(conn, PLAY_RSP, {"Name": "OPPlayBack", "Ret": 100, "SessionID": self.dev.session_text()},
                        self.dev.cfg["session_id"])
        for c in list(self.dev.conns.values()):
            claim = getattr(c, "play", None)
            if not c.open or claim is None or claim["file"] != name:
                continue
            pb = getattr(c, "pb", None)
            if action in ("Start", "DownloadStart"):
                if pb is not None:
                    continue
                rec, off = self.find(name, claim["mode"], op.get("StartTime", claim["start"]))
                end_ms = None
                try:
                    if rec is not None:
                        end_ms = (from_text(op.get("EndTime", claim["end"])) - rec.begin) * 1000
                except (ValueError, TypeError):
                    end_ms = None
                c.pb = PlayStream(self.source(), off, end_ms, action == "DownloadStart",
                                  max(1, int(self.dev.cfg["record_passes"])))
                self.pump(c)
                return
            if pb is None:
                continue
            if action == "Pause" and not self.dev.cfg["pause_ignored"]:
                pb.pause()
            elif action == "Continue":
                pb.resume()
                self.pump(c)
            elif action == "Locate":
                rec, off = self.find(name, claim["mode"], op.get("StartTime"))
                pb.locate(off)
            elif action == "Stop":
                c.pb = None
                self.dev.emit("PLAY_END %d %d %d" % (c.id, pb.frames, pb.bytes))
                if c.open:
                    self.dev.emit("MEDIA_CLOSE %d" % c.id)
                    self.dev.drop(c)
            return

    def pump(self, conn):
        pb = getattr(conn, "pb", None)
        if pb is None or not conn.open or pb.paused or pb.finished:
            return
        pb.timer = False
        cfg = self.dev.cfg
        max_rate = pb.download or cfg["rate"] == "max"
        num = DOWNLOAD_DATA if pb.download else PLAY_DATA
        again = lambda c=conn, s=pb: getattr(c, "pb", None) is s and self.pump(c)
        out = []
        for data in hzxm_media.paced(self.dev, conn, pb, max_rate, pb.done, again):
            pb.carry += data
            out += [hzxm_media.pack(num, piece, cfg["session_id"])
                    for piece in hzxm_media.cut(pb.carry, cfg["packet_max"], not max_rate)]
            if not pb.download and cfg["close_mid"] and pb.frames >= int(cfg["close_mid"]):
                if out:
                    self.dev.send_now(conn, b"".join(out))
                self.dev.emit("MEDIA_CLOSE %d" % conn.id)
                self.dev.drop(conn)
                return
        if pb.done():
            if pb.carry:
                out.append(hzxm_media.pack(num, bytes(pb.carry), cfg["session_id"]))
                pb.carry.clear()
            pb.finished = True
            if not cfg["no_end_mark"] or pb.download:
                if not pb.download and cfg["end_by"] == "eof":
                    out.append(hzxm_media.pack(PLAY_EOF, json.dumps({"Name": "OPPlayBack"}), cfg["session_id"]))
                else:
                    out.append(hzxm_media.pack(num, b"", cfg["session_id"], cur=1))
            self.dev.emit("%s %d %d %d" % ("DOWN_END" if pb.download else "PLAY_END", conn.id, pb.frames, pb.bytes))
        if out:
            self.dev.send_now(conn, b"".join(out))
        if max_rate and not pb.finished and not pb.timer and conn.open and not conn.out:
            pb.timer = True
            self.dev.at(0, again)

    def on_writable(self, conn):
        pb = getattr(conn, "pb", None)
        if pb is not None and not pb.timer and not conn.out and (pb.download or self.dev.cfg["rate"] == "max"):
            self.pump(conn)

    def command(self, c):
        if c.get("cmd") == "searches":
            self.dev.emit("SEARCHES %d" % self.searches)
            return True
        return False


class PlayStream:
    """One playback or download: the source's frames from an offset to an end (ms), pausable."""

    def __init__(self, source, off_ms, end_ms, download, passes=1):
        self.source_items = source.items
        self.pass_ms = source.pass_ms
        self.total = len(source.items) * passes
        self.download = download
        self.end_ms = end_ms
        self.frames = self.bytes = 0
        self.carry = bytearray()
        self.paused = self.finished = self.timer = False
        self.locate(0 if download else off_ms)

    def item(self, i):
        """Item i of the recording: the source's items pass after pass, times running on."""
        n = len(self.source_items)
        ts, kind, data = self.source_items[i % n]
        return ts + (i // n) * self.pass_ms, kind, data

    def locate(self, off_ms):
        """From the first I-frame at or after off_ms (audio included from there)."""
        self.index = self.total
        n = len(self.source_items)
        first = (int(off_ms) // self.pass_ms) * n if self.pass_ms > 0 else 0
        for i in range(min(first, self.total), self.total):
            ts, kind, data = self.item(i)
            if ts >= off_ms and kind == 0 and data[3] == 0xFC:
                self.index = i
                break
        self.base_ms = self.item(self.index)[0] if self.index < self.total else 0
        self.t0 = time.monotonic()
        self.carry.clear()
        self.finished = False

    def pause(self):
        if not self.paused:
            self.paused = True
            self.paused_at = time.monotonic()

    def resume(self):
        if self.paused:
            self.paused = False
            self.t0 += time.monotonic() - self.paused_at

    def done(self):
        if self.index >= self.total:
            return True
        return not self.download and self.end_ms is not None and self.item(self.index)[0] >= self.end_ms

    def due(self):
        return self.t0 + (self.item(self.index)[0] - self.base_ms) / 1000.0

    def take(self):
        data = self.item(self.index)[2]
        self.index += 1
        self.frames += 1
        self.bytes += len(data)
        return data


def add_arguments(ap):
    ap.add_argument("--record-begin", default=OPTIONS["record_begin"])
    ap.add_argument("--long-names", action="store_true")
    ap.add_argument("--search-ret", type=int, default=100)
    ap.add_argument("--search-fault", default="", choices=["", "json", "mistyped", "silent"])
    ap.add_argument("--play-claim-ret", type=int, default=100)
    ap.add_argument("--pause-ignored", action="store_true")
    ap.add_argument("--no-end-mark", action="store_true")
    ap.add_argument("--close-mid", type=int, default=0)
    ap.add_argument("--end-by", default="flag", choices=["flag", "eof"])
    ap.add_argument("--record-passes", type=int, default=1, help="passes of the vectors in each recording")


def options_of(a):
    return {k: getattr(a, k) for k in OPTIONS}
