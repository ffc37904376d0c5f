#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ from the tool's worked examples: the request frames,
the replies to them, and the texts an operator types. Run it after changing a program format;
the files it writes are committed."""

import hashlib
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def crc16(data: bytes) -> bytes:
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def frame(hexbody: str) -> bytes:
    body = bytes.fromhex(hexbody)
    return body + crc16(body)


def write(target: str, seeds: dict) -> None:
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for name, data in seeds.items():
        digest = hashlib.sha1(data).hexdigest()[:8]
        (folder / f"{name}-{digest}").write_bytes(data)


def text(t) -> bytes:
    b = t.encode() if isinstance(t, str) else t
    assert len(b) < 255
    return bytes([len(b)]) + b


# Texts from the examples and the bad inputs an operator may type.
TEXTS = [
    "1", "3", "0", "15", "1000", "80.5", "-1.5", "12.345", "12.355", "-0.004", "-0.006",
    "-655.35", "2.0001", "9600.4", "38400", "15.9", "16", "2.5", "3.5", "1.9", "300", "250.9",
    "0.5", "255", "49.9", "60001", "50", " 12 ", "1e3", ".5", "5.", "+7", "15E-1", "",
    "  ", "abc", "12a", "0x10", "1,5", "1e400", "1e-400", "inf", "nan", "-0", "１２", "1e39",
    "-0.01", "327.68", "-327.67", "\t7\t", "1e", ".", "-", "1e+", "00012", "1.5e-2",
]

# ---------------------------------------------------------------- number rules: plain texts
write("fuzz_number_rules", {f"text{i:02d}": t.encode() for i, t in enumerate(TEXTS)})

# ---------------------------------------------------------------- receive handler programs
MODE = {"none": 0, "registers": 1, "change": 2, "address": 3, "info": 4}


def mode(name):
    return bytes([0, MODE[name]])


def threshold(n):
    return bytes([1, n])


def start(t):
    return bytes([2]) + text(t)


def piece(data: bytes):
    return bytes([6, len(data)]) + data


REGISTERS = frame("01031E162E0BB800011F4007D00096FF06000125800001"
                  "0FA00FFF2710000000 02".replace(" ", ""))
assert REGISTERS.hex().upper().endswith("22B1"), REGISTERS.hex()
INFO = frame("01260B" + "4142434445464748494A4B")
receive = {
    "registers": mode("registers") + threshold(35) + piece(REGISTERS),
    "registers-start2": start("2") + mode("registers") + threshold(35) + piece(REGISTERS),
    "registers-start3": start("3") + mode("registers") + threshold(35) + piece(REGISTERS),
    "registers-start-neg": start("-1") + mode("registers") + threshold(35) + piece(REGISTERS),
    "registers-start-abc": start("abc") + mode("registers") + threshold(35) + piece(REGISTERS),
    "registers-11": mode("registers") + threshold(27) + piece(frame("010316" + "0001" * 11)),
    "registers-edges": mode("registers") + threshold(15)
    + piece(frame("01030A" + "4E204E21FFFFFF068000")),
    "registers-split": mode("registers") + threshold(1) + piece(REGISTERS[:17])
    + piece(REGISTERS[17:]),
    "address": mode("address") + threshold(6) + piece(frame("0103020001")),
    "write-echo": mode("address") + threshold(6) + piece(frame("01060A001F40")),
    "address-FA": mode("address") + threshold(6) + piece(frame("FA03020001")),
    "change": mode("change") + threshold(6) + piece(frame("01060B070007")),
    "change-echo": mode("change") + threshold(6) + piece(frame("01060B000007")),
    "change-short": mode("change") + threshold(3) + piece(bytes.fromhex("01060B")),
    "info": mode("info") + threshold(16) + piece(INFO),
    "info-short": mode("info") + threshold(13) + piece(INFO[:13]),
    "info-zero": mode("info") + threshold(16) + piece(frame("01260B" + "4142004344454647484A4B")),
    "dump-only": mode("none") + threshold(7) + piece(frame("0103020001")),
    "exception": mode("registers") + threshold(5) + piece(frame("018302")),
    "error": bytes([5, 0]) + bytes([5, 1]),
    "count-end": bytes([4, 0]) + threshold(1) + piece(b"\x01"),
}
write("fuzz_receive_handler", receive)

# ---------------------------------------------------------------- field handler programs
FIELD = {"station": 0, "function": 1, "start": 2, "length": 3, "old": 4, "new": 5, "v3": 6,
         "v4": 7, "v5": 8, "v6": 9, "v7": 10, "v8": 11, "timer": 12, "baud": 13}
PRESS = {"open": 0, "close": 1, "once": 2, "cycle": 3, "stop": 4, "tick": 5, "set": 6,
         "readaddr": 7, "change": 8, "info": 9, "port": 10, "pickbaud": 11, "typedbaud": 12}


def put(field, t):
    return bytes([0, FIELD[field]]) + text(t)


def press(name, arg=None):
    return bytes([4, PRESS[name]]) + (bytes([arg]) if arg is not None else b"")


fields = {
    "read": press("once"),
    "read-length-15.9": put("length", "15.9") + press("once"),
    "read-length-16": put("length", "16") + press("once"),
    "read-length-0": put("length", "0") + press("once"),
    "read-function-2.5": put("function", "2.5") + press("once"),
    "read-function-6": put("function", "6") + press("once"),
    "read-station-300": put("station", "300") + press("once"),
    "read-closed": press("close") + press("once") + press("once"),
    "read-behind": bytes([2, 0, 0, 0, 3, 0, 0, 0, 5]) + press("once"),
    "cycle-wrap": put("timer", "50") + press("cycle") + bytes([2, 0, 1, 0, 0, 0, 1, 0, 0])
    + put("length", "") + press("tick") + press("tick"),
    "cycle-interval-abc": put("timer", "abc") + press("cycle"),
    "cycle-interval-49.9": put("timer", "49.9") + press("cycle"),
    "set-80.5": put("v3", "80.5") + press("set", 0),
    "set-calibration": put("v6", "-1.5") + press("set", 3),
    "set-mode": put("v7", "1") + press("set", 4) + put("v7", "2.0001") + press("set", 4),
    "set-baud": put("v8", "9600") + press("set", 5) + put("v8", "9600.4") + press("set", 5),
    "set-rounding": put("v3", "12.345") + press("set", 0) + put("v3", "12.355") + press("set", 0),
    "set-small": put("v4", "-0.004") + press("set", 1) + put("v4", "-0.006") + press("set", 1),
    "set-letters": put("v5", "12a") + press("set", 2),
    "set-1e39": put("v5", "1e39") + press("set", 2),
    "set-hidden": press("set", 9),
    "address-read": press("readaddr"),
    "address-change": put("old", "7") + put("new", "12") + press("change"),
    "address-251": put("new", "251") + press("change"),
    "address-250.9": put("new", "250.9") + press("change"),
    "address-0.5": put("old", "0.5") + press("change"),
    "address-255": put("old", "255") + press("change"),
    "address-empty": put("old", "") + put("new", "300") + press("change"),
    "info": press("info"),
    "info-station": put("station", "2.5") + press("info") + put("station", "3.5") + press("info"),
    "port-none": press("port", 0),
    "port-com3-missing": bytes([3, 1]) + press("port", 3),
    "baud-19200": press("pickbaud", 3),
    "baud-typed": put("baud", "3") + press("typedbaud"),
    "open-twice": press("open") + press("open") + bytes([3, 0]) + press("open"),
}
for i, t in enumerate(TEXTS):
    for f in ("station", "v3", "v8", "old", "timer"):
        fields[f"text{i:02d}-{f}"] = put(f, t) + press(
            {"station": "once", "v3": "set", "v8": "set", "old": "change", "timer": "cycle"}[f],
            *([0] if f == "v3" else [5] if f == "v8" else []))
fields["long-text"] = bytes([0, FIELD["station"], 255, 3]) + b"123" + bytes([255]) + press("once")
write("fuzz_field_handlers", fields)
