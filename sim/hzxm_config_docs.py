"""The HZXM device simulator's configuration documents, as the device keeps them.

One document per name (and channel): the members the device sends in a 1042 answer, under the
document's own name. Flags are JSON booleans, numbers integers, texts strings; week tables are
7 arrays of 6 texts "<flag> HH:MM:SS-HH:MM:SS". The simulator answers reads from these and
accepts a write only when every member keeps its stored type; the reference script
(tests/data/protocols/make_hzxm_cfg_reference.py) derives the expected records from them.
"""
import copy


def week(first="1 00:00:00-24:00:00", rest="0 00:00:00-24:00:00"):
    return [[first if s == 0 else rest for s in range(6)] for _ in range(7)]


def event_handler():
    return {
        "AlarmOutEnable": False,
        "AlarmOutLatch": 10,
        "BeepEnable": True,
        "MailEnable": False,
        "RecordEnable": True,
        "RecordLatch": 30,
        "SnapEnable": False,
        "TimeSection": week(),
    }


def motion(ch):
    name = "Detect.MotionDetect.[%d]" % ch
    return {name: {
        "Enable": True,
        "EventHandler": event_handler(),
        "Level": 3,
        "Region": ["0x%08X" % ((0x3FFFFF >> (i % 5)) & 0x3FFFFF) for i in range(32)],
    }, "Name": name}


def probe(ch):
    name = "Alarm.LocalAlarm.[%d]" % ch
    return {name: {
        "Enable": False,
        "EventHandler": event_handler(),
        "SensorType": "NO",
    }, "Name": name}


def camera_param(ch):
    name = "Camera.Param.[%d]" % ch
    return {name: {
        "AeSensitivity": 5,
        "PictureFlip": "0x00000000",
        "PictureMirror": "0x00000001",
    }, "Name": name}


def record(ch):
    name = "Record.[%d]" % ch
    mask = [["0x00000007" if s == 0 else "0x00000000" for s in range(6)] for _ in range(7)]
    mask[2][1] = "0x00000005"
    sect = week("1 00:00:00-24:00:00", "0 00:00:00-00:00:00")
    sect[2][1] = "1 08:30:00-17:45:10"
    return {name: {
        "Mask": mask,
        "PacketLength": 60,
        "PreRecord": 5,
        "RecordMode": "ConfigRecord",
        "Redundancy": False,
        "TimeSection": sect,
    }, "Name": name}


def stream(res, brc, fps, audio):
    return {"AudioEnable": audio, "Video": {
        "BitRate": 1024 if res != "CIF" else 256, "BitRateControl": brc, "Compression": "H.264", "FPS": fps,
        "GOP": 2, "Quality": 4, "Resolution": res}, "VideoEnable": True}


def encode(channels=2):
    return {"Name": "Simplify.Encode", "Simplify.Encode": [
        {"ExtraFormat": stream("CIF", "VBR", 15, False), "MainFormat": stream("720P", "CBR", 25, True)}
        for _ in range(channels)]}


def email():
    return {"Name": "NetWork.NetEmail", "NetWork.NetEmail": {
        "Enable": False,
        "MailServer": {"Anonymity": False, "Name": "smtp.example.com", "Password": "", "Port": 25,
                       "UserName": "camera"},
        "Recievers": ["owner@example.com", "", "", "", ""],
        "Schedule": ["0 00:00:00-24:00:00", "1 08:00:00-18:00:00"],
        "SendAddr": "camera@example.com",
        "Title": "Alarm Message",
        "UseSSL": False,
    }}


SINGLE = {"Simplify.Encode": encode, "NetWork.NetEmail": email}

PER_CHANNEL = {
    "Detect.MotionDetect": motion,
    "Alarm.LocalAlarm": probe,
    "Camera.Param": camera_param,
    "Record": record,
}


def document(name):
    """The stored document of a full name ("Record.[1]"), or None for a name the device lacks."""
    if name in SINGLE:
        return SINGLE[name]()
    for prefix, make in PER_CHANNEL.items():
        if name.startswith(prefix + ".[") and name.endswith("]"):
            try:
                ch = int(name[len(prefix) + 2:-1])
            except ValueError:
                return None
            return make(ch) if 0 <= ch < 64 else None
    return None


def same_types(stored, sent):
    """True when sent has every member of stored with the same JSON type (bool is not int)."""
    if isinstance(stored, dict):
        return isinstance(sent, dict) and stored.keys() <= sent.keys() and all(
            same_types(v, sent[k]) for k, v in stored.items())
    if isinstance(stored, list):
        return isinstance(sent, list) and len(sent) == len(stored) and all(
            same_types(a, b) for a, b in zip(stored, sent))
    return type(stored) is type(sent)


def fresh(doc):
    return copy.deepcopy(doc)
