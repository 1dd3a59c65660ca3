"""Writes the seed corpus of fuzz_lan_search from the LAN device simulator's encoders: answers in
the three forms (with 8 adapters, cut short, mislabelled), ECHO answers, log lines and SDK
answers, each wrapped as [u16 length][u8 flags][bytes]. Run from the repository root:
python3 fuzz/corpus/make_lan_search.py"""
import os
import struct
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from sim import lan_devices as ld  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_lan_search")


def wrap(data, flags=0):
    return struct.pack("<HB", len(data), flags) + data


def opts(**kw):
    base = dict(form=3, adapters=2, reach=0, proto_version=258, conn_state=2, conn_result=1,
                custom_flag="custom", vendor=1009)
    base.update(kw)
    return types.SimpleNamespace(**base)


def main():
    os.makedirs(OUT, exist_ok=True)
    devs = [ld.Device(i, "10.77.1.%d" % (i % 3 + 1), "LAN") for i in range(4)]
    seeds = {}
    for form in (1, 2, 3):
        seeds["form%d" % form] = b"".join(wrap(ld.search_answer(d, opts(form=form))) for d in devs)
        seeds["form%d_8_adapters" % form] = wrap(ld.search_answer(devs[0], opts(form=form, adapters=8)))
        a = bytearray(ld.search_answer(devs[1], opts(form=form)))
        cut = a[:100]
        struct.pack_into("<H", cut, 4, len(cut))
        seeds["form%d_short" % form] = wrap(bytes(cut))
    echo = ld.head(16, ld.T_ECHO, 1, 200)
    seeds["echo"] = wrap(ld.search_answer(devs[0], opts(form=1)), 8) + wrap(echo, 4) + wrap(ld.head(16, ld.T_ECHO, 0, 5))
    body = struct.pack("<II", 0, 1) + devs[0].mac + b"\0\0" + b"log text\0"
    seeds["dev_log"] = wrap(ld.head(16 + len(body), ld.T_LOG) + body, 1)
    sdk = ld.sdk_answer(1, "10.77.1.1")
    body = struct.pack("<IIi", 0, 3, 1) + b"sdk log\0"
    sdk_log = struct.pack("<IHBB", ld.SDK_MARK, 8 + len(body), 11, 0) + body
    seeds["sdk"] = wrap(sdk) + wrap(sdk_log, 2)
    v3 = bytearray(ld.search_answer(devs[2], opts(form=3, proto_version=300, conn_state=9, conn_result=7)))
    seeds["form3_states"] = wrap(bytes(v3))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("SEEDS %d" % len(seeds))


if __name__ == "__main__":
    main()
