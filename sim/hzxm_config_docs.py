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


def dhcp():
    return {"Name": "NetWork.NetDHCP", "NetWork.NetDHCP": [
        {"Enable": True, "Interface": "eth0"}, {"Enable": False, "Interface": "eth1"},
        {"Enable": False, "Interface": "eth2"}, {"Enable": False, "Interface": "bond0"}]}


def net_common():
    return {"Name": "NetWork.NetCommon", "NetWork.NetCommon": {
        "DeviceID": "", "GateWay": "0x0100A8C0", "HostIP": "0x0A00A8C0", "HostName": "LocalHost",
        "HttpPort": 80, "MAC": "00:12:34:56:78:9a", "MaxBps": 0, "MonMode": "TCP", "SSLPort": 8443,
        "Submask": "0x00FFFFFF", "TCPMaxConn": 10, "TCPPort": 34567, "TransferPlan": "Quality",
        "UDPPort": 34568, "UseHSDownLoad": False}}


def wifi():
    return {"Name": "NetWork.Wifi", "NetWork.Wifi": {
        "Auth": "WPA2", "Channel": 6, "Enable": True, "EncrypType": "AES", "GateWay": "0x0101A8C0",
        "HostIP": "0x0B01A8C0", "KeyType": 1, "Keys": "old-key", "NetType": "Infra", "SSID": "home",
        "Submask": "0x00FFFFFF"}}


def wifi_ap():
    """The access points the device sees (system-information request "WifiAP")."""
    return {"Name": "WifiAP", "WifiAP": {"Numbers": 2, "WifiAP": [
        {"Auth": "WPA2", "Channel": 6, "EncrypType": "AES", "NetType": "Infra", "RSSI": 70, "SSID": "home"},
        {"Auth": "WPA", "Channel": 11, "EncrypType": "TKIP", "NetType": "Adhoc", "RSSI": 40,
         "SSID": "office \"2\""}]}}


def system_info():
    return {"Name": "SystemInfo", "SystemInfo": {
        "AlarmInChannel": 4, "AlarmOutChannel": 1, "BuildTime": "2016-05-04 11:22:33", "CombineSwitch": 0,
        "DeviceRunTime": "0x00001234", "DeviceType": 7, "EncryptVersion": "Unknown", "ExtraChannel": 0,
        "HardWare": "HI3518E_50H10L_S38", "SerialNo": "abcdef0123456789", "SoftWareVersion":
        "V4.02.R11.00000117.10001.131900.00000", "TalkInChannel": 1, "TalkOutChannel": 1,
        "VideoInChannel": 4, "VideoOutChannel": 1}}


def storage_info():
    return {"Name": "StorageInfo", "StorageInfo": [{"PartNumber": 2, "Partition": [
        {"DirverType": 0, "IsCurrent": True, "LogicSerialNo": 0, "RemainSpace": "0x00003A98",
         "Status": 0, "TotalSpace": "0x0000EE6B"},
        {"DirverType": 1, "IsCurrent": False, "LogicSerialNo": 1, "RemainSpace": "0x00000000",
         "Status": 0, "TotalSpace": "0x00000400"}], "PlysicalNo": 0}]}


def encode_capability():
    return {"Name": "EncodeCapability", "EncodeCapability": {"EncodeInfo": [
        {"CompressionMask": "0x00000080", "Enable": True, "HaveAudio": True, "ResolutionMask": "0x00000090",
         "StreamType": "MAIN"},
        {"CompressionMask": "0x00000080", "Enable": True, "HaveAudio": False, "ResolutionMask": "0x00000045",
         "StreamType": "EXTRA_STREAM"}], "MaxBitrate": 8192}}


def time_query():
    return {"Name": "OPTimeQuery", "OPTimeQuery": "2026-12-13 10:11:12"}


def channel_title(channels=4):
    return {"Name": "ChannelTitle", "ChannelTitle": ["CAM%d" % (i + 1) for i in range(channels)]}


def attr(enc, prev, pos):
    return {"BackColor": "0x80000000", "EncodeBlend": enc, "FrontColor": "0xF0FFFFFF", "PreviewBlend": prev,
            "RelativePos": list(pos)}


def video_widget(channels=2):
    def element(ch):
        covers = [attr(c == 1, False, (c * 100, c * 100, c * 100 + 50, c * 100 + 50)) for c in range(8)]
        return {"ChannelTitle": {"Name": "CAM%d" % (ch + 1), "SerialNo": ""},
                "ChannelTitleAttribute": attr(True, True, (6144, 7680, 8191, 8191)),
                "Covers": covers, "CoversNum": 8,
                "TimeTitleAttribute": attr(True, True, (0, 0, 2048, 512))}
    return {"Name": "AVEnc.VideoWidget", "AVEnc.VideoWidget": [element(ch) for ch in range(channels)]}


def human_detection():
    """Written whole (never read by the library): kept so that a write can be checked."""
    return {"Detect.HumanDetection": [{"Enable": 0}], "Name": "Detect.HumanDetection"}


SINGLE = {"Detect.HumanDetection": human_detection, "Simplify.Encode": encode, "NetWork.NetEmail": email, "NetWork.NetDHCP": dhcp,
          "NetWork.NetCommon": net_common, "NetWork.Wifi": wifi, "WifiAP": wifi_ap, "SystemInfo": system_info,
          "StorageInfo": storage_info, "EncodeCapability": encode_capability, "OPTimeQuery": time_query,
          "ChannelTitle": channel_title, "AVEnc.VideoWidget": video_widget}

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
