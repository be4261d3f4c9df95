#!/usr/bin/env python3
"""Writes the seed corpus of the STP transport's fuzz target.

Usage: gen_stp_fuzz_seeds.py OUT_DIR

Each seed is two selector bytes (piece sizes) followed by a byte stream of
STP packets built from the wire layout: eleven little-endian 32-bit words
{header length, body length, localRN, remoteRN, sequence, requestSequence,
kind, messageId, flags, transactionId, depth}, the body, padding to 4.
"""
import os
import struct
import sys


def packet(body=b"", hl=44, bl=None, lrn=1, rrn=2, seq=2, req=0, kind=15, mid=1,
           flags=0, tx=0, depth=0, pad=True):
    if bl is None:
        body = body + b"\0" * (-len(body) % 4) + b"\0\0\0\0"
        bl = len(body)
    words = [hl, bl, lrn, rrn, seq, req, kind, mid, flags, tx, depth]
    head = b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words[: hl // 4])
    head += b"\xee" * (hl - len(head))
    out = head + body
    if pad:
        out += b"\0" * (-len(out) % 4)
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    golden_request = packet(struct.pack("<I", 0xDEADBEEF), lrn=0x11, rrn=0x22, mid=5, flags=1,
                            tx=0x00070003, depth=2)
    golden_reply = packet(b"OK", lrn=0x22, rrn=0x11, req=2, kind=-1, mid=-1, tx=0x00070003,
                          depth=2)
    golden_sync = packet(lrn=0x11, rrn=0x22, seq=3, kind=5, mid=0, tx=0x00070003, depth=2)
    stream = b"".join(packet(bytes([s]) * (3 * s), seq=s) for s in range(2, 5))
    seeds = {
        "golden": golden_request + golden_reply + golden_sync,
        "split": stream,
        "kinds": b"".join(packet(kind=k, seq=i + 2) for i, k in enumerate([4, 5, 6, 12, 13, 14, -1])),
        "replies": b"".join(packet(b"r", seq=s, req=s) for s in range(2, 12)),
        "short_header": packet(b"abcd", hl=32, bl=4) + packet(b"efgh", hl=48, bl=4),
        "three_byte_body": packet(b"xyz", bl=3, pad=False) + b"\0",
        "invalid_header": packet(hl=30, bl=4, body=b"\0\0\0\0"),
        "negative_body": packet(bl=-4),
        "oversized": packet(bl=1 << 20),
        "truncated": stream[:-5],
        "queued_other_key": packet(b"q", lrn=5, rrn=6) + packet(b"w", lrn=3, rrn=4, kind=14),
    }
    selectors = {"split": b"\x00\x00", "truncated": b"\x07\x02"}
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(selectors.get(name, b"\x3f\x07") + data)


if __name__ == "__main__":
    main()
