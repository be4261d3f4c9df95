#!/usr/bin/env python3
"""Reads a ".pro" profile file and prints it as JSON.

    read_profile.py FILE.pro

Every form the file's version (2 to 8) and address width select is read.
The byte order is taken from the version word: a file whose version reads
2 to 8 big-endian is big-endian (the swapped form), else little-endian.
64-bit values are two 32-bit words, low word first. The reader checks that
the header size and each section's file offset match where the buckets
really start and that nothing follows the last record; a mismatch is an
error (exit status 1). Exit status 2 on a usage error. A reader that stops
early (`| head`) ends the printing quietly, with status 0.
"""
import argparse
import json
import os
import struct
import sys


class ProfileError(Exception):
    pass


class Reader:
    def __init__(self, data, order):
        self.data = data
        self.order = order
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProfileError("file ends at %d, %d bytes needed at %d" %
                               (len(self.data), n, self.pos))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self):
        return struct.unpack(self.order + "I", self.take(4))[0]

    def u64(self):
        low = self.u32()
        high = self.u32()
        return low | (high << 32)

    def sized(self, wide):
        return self.u64() if wide else self.u32()

    def bucket(self, size):
        b = self.take(size)
        if size in (1, 2, 4, 8):
            fmt = {1: "B", 2: "H", 4: "I", 8: "Q"}[size]
            return struct.unpack(self.order + fmt, b)[0]
        return int.from_bytes(b, "little")

    def name(self, n):
        raw = self.take(n)
        return raw.split(b"\0", 1)[0].decode("latin-1")


def section(r, wide):
    return {
        "low": r.sized(wide),
        "high": r.sized(wide),
        "bucketSize": r.u32(),
        "bytesPerBucket": r.u32(),
        "fileOffset": r.u32(),
        "tick": r.u64(),
    }


def buckets_of(s):
    per = s["bytesPerBucket"]
    if per == 0 or s["high"] <= s["low"]:
        return 0
    return (s["high"] + per - s["low"] - 1) // per


def read_profile(data):
    if len(data) < 32:
        raise ProfileError("file too short for a header")
    order = ">" if 2 <= struct.unpack(">I", data[28:32])[0] <= 8 else "<"
    r = Reader(data, order)
    names = ["monMerges", "bmonMerges", "gmonMerges", "sectionCount", "mcountCount",
             "bcountCount", "graphTupleCount", "version", "headerSize", "createTime",
             "modifyTime", "swapped"]
    p = {"bigEndian": order == ">"}
    for n in names:
        p[n] = r.u32()
    p["runTime"] = r.u64()
    v = p["version"]
    if not 2 <= v <= 8:
        raise ProfileError("version %d" % v)
    p["addressBits"] = r.u32() if v >= 4 else 32
    if v >= 7:
        p["checksum"] = r.u32()
        p["checksumValid"] = r.u32()
    wide = p["addressBits"] == 64
    wide_counts = v >= 5
    for n, c in (("monTimes", "monMerges"), ("bmonTimes", "bmonMerges"),
                 ("gmonTimes", "gmonMerges")):
        p[n] = [r.u32() for _ in range(p[c])]
    p["sections"] = [section(r, wide) for _ in range(p["sectionCount"])]
    p["executable"] = r.name(255)
    p["directory"] = r.name(255)
    p["host"] = r.name(255)
    for n, c in (("mcounts", "mcountCount"), ("bcounts", "bcountCount")):
        p[n] = [{"address": r.sized(wide), "count": r.sized(wide_counts)}
                for _ in range(p[c])]
    p["graph"] = [{"from": r.sized(wide), "self": r.sized(wide), "count": r.u32()}
                  for _ in range(p["graphTupleCount"])]
    counters = []
    p["groups"] = []
    if v >= 3:
        p["counterGroups"] = r.u32()
        p["counterTotal"] = r.u32()
        for _ in range(p["counterGroups"]):
            g = {"counterCount": r.u32(), "secondWord": r.u32(), "name": r.name(64)}
            g["counters"] = [section(r, wide) for _ in range(g["counterCount"])]
            counters.extend(g["counters"])
            p["groups"].append(g)
    if v >= 8:
        p["blockDestinationCount"] = r.u32()
    if r.pos != p["headerSize"]:
        raise ProfileError("header size %d, buckets start at %d" % (p["headerSize"], r.pos))
    for s in p["sections"] + counters:
        if r.pos != s["fileOffset"]:
            raise ProfileError("section at %d, file offset %d" % (r.pos, s["fileOffset"]))
        s["buckets"] = [r.bucket(s["bucketSize"]) for _ in range(buckets_of(s))]
    if v >= 8:
        blocks = []
        for _ in range(p["blockDestinationCount"]):
            b = {"address": r.u64(), "type": r.u32()}
            count = r.u32()
            b["destinations"] = [{"address": r.u64(), "count": r.u32()} for _ in range(count)]
            blocks.append(b)
        p["blocks"] = blocks
    if r.pos != len(data):
        raise ProfileError("%d bytes after the last record" % (len(data) - r.pos))
    p["size"] = len(data)
    return p


def main(argv):
    ap = argparse.ArgumentParser(prog="read_profile.py",
                                 description="Prints a .pro profile file as JSON.")
    ap.add_argument("file", help="the profile (FILE.pro)")
    args = ap.parse_args(argv[1:])
    try:
        with open(args.file, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.stderr.write("read_profile: cannot read %s: %s\n" % (args.file, e.strerror))
        return 1
    try:
        profile = read_profile(data)
    except ProfileError as e:
        sys.stderr.write("read_profile: %s\n" % e)
        return 1
    try:
        json.dump(profile, sys.stdout, indent=1, sort_keys=True)
        sys.stdout.write("\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader has what it wanted. Nothing more can go to it, not even
        # what the interpreter would flush at its exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
