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
"""
import json
import os
import time

from sim import hzxm_media

SEARCH_REQ = 1440
SEARCH_RSP = 1441

OPTIONS = {
    "record_begin": "2024-05-06 10:00:00",
    "long_names": False,
    "search_ret": 100,
    "search_fault": "",  # json, mistyped or silent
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
        self._recordings = None

    def recordings(self):
        if self._recordings is None:
            video = self.dev.cfg["video"]
            src = hzxm_media.Source(self.dev.cfg) if video else None
            seconds = max(1, (src.pass_ms + 999) // 1000) if src else 60
            size_kb = (os.path.getsize(video) + 1023) // 1024 if video else 1024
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

    def command(self, c):
        if c.get("cmd") == "searches":
            self.dev.emit("SEARCHES %d" % self.searches)
            return True
        return False


def add_arguments(ap):
    ap.add_argument("--record-begin", default=OPTIONS["record_begin"])
    ap.add_argument("--long-names", action="store_true")
    ap.add_argument("--search-ret", type=int, default=100)
    ap.add_argument("--search-fault", default="", choices=["", "json", "mistyped", "silent"])


def options_of(a):
    return {k: getattr(a, k) for k in OPTIONS}
