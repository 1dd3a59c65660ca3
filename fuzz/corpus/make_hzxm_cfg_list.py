"""Writes the seed corpus of fuzz_hzxm_cfg_list: runs of configuration orders with the answers
the HZXM device simulator gives them (its stored documents with "Ret" 100, refusals, a write's
answer), each answer as [u8 message index][u16 length][text] behind the orders. Run from the
repository root: python3 fuzz/corpus/make_hzxm_cfg_list.py"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from sim import hzxm_config_docs as docs  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_hzxm_cfg_list")

# Indexes into the target's tables.
TYPES = [2, 3, 4, 5, 6, 7, 10, 11, 12, 20, 21, 22, 24, 40, 50, 60, 61, 71, 99]
ANSWERS = [1021, 1041, 1043, 1047, 1049, 1361, 1451, 1453, 1461, 1001]


def order(cfg_type, write=False, ch=0, fill=0):
    return bytes([TYPES.index(cfg_type), (1 if write else 0) | (ch << 1), fill])


def answer(num, doc, timer=False):
    text = json.dumps(doc, separators=(", ", " : ")).encode()
    return bytes([ANSWERS.index(num) | (0x80 if timer else 0)]) + struct.pack("<H", len(text)) + text


def stored(name):
    d = docs.document(name)
    d["Name"] = name
    d["Ret"] = 100
    d["SessionID"] = "0x55"
    return d


def seed(orders, answers):
    return bytes([len(orders) - 1]) + b"".join(orders) + b"".join(answers)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "read_encode": seed([order(5)], [answer(1043, stored("Simplify.Encode"))]),
        "write_motion": seed([order(6, True, 0, 1)], [answer(1043, stored("Detect.MotionDetect.[0]")),
                                                      answer(1041, {"Name": "", "Ret": 100, "SessionID": "0x55"})]),
        "three_pending": seed([order(7), order(50, True, 1, 7), order(40)],
                              [answer(1043, stored("Alarm.LocalAlarm.[0]")), answer(1043, stored("Record.[1]")),
                               answer(1041, {"Name": "", "Ret": 100}), answer(1043, stored("Camera.Param.[0]"))]),
        "refused_then_next": seed([order(10), order(71)],
                                  [answer(1043, {"Name": "NetWork.NetEmail", "Ret": 607}),
                                   answer(1043, stored("AVEnc.VideoWidget"))]),
        "network_and_info": seed([order(2), order(24), order(60), order(11)],
                                 [answer(1043, stored("NetWork.NetDHCP")), answer(1043, stored("NetWork.NetCommon")),
                                  answer(1021, stored("SystemInfo")), answer(1021, stored("StorageInfo")),
                                  answer(1361, stored("EncodeCapability"))]),
        "wifi_write": seed([order(3, True, 0, 3)],
                           [answer(1043, stored("NetWork.NetDHCP")), answer(1043, stored("NetWork.Wifi")),
                            answer(1021, stored("WifiAP")), answer(1041, {"Name": "", "Ret": 100})]),
        "time_titles": seed([order(20), order(22), order(22, True, 0, 9), order(61, True)],
                            [answer(1453, stored("OPTimeQuery")), answer(1049, stored("ChannelTitle")),
                             answer(1049, stored("ChannelTitle")), answer(1047, {"Name": "", "Ret": 100}),
                             answer(1461, {"Name": "OPStorageManager", "Ret": 100}, True)]),
        "wrong_answers_first": seed([order(5), order(6)],
                                    [answer(1041, {"Ret": 100}), answer(1043, stored("Detect.MotionDetect.[0]")),
                                     answer(1043, stored("Simplify.Encode")), answer(1001, {"Ret": 100})]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
