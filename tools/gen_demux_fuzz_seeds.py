#!/usr/bin/env python3
"""Writes the hand-made seeds of the demux-input fuzz corpus
(tests/fuzz/corpus/demux_inputs/): feeder reply streams, recorded replies
("demux_inputs.mem") and recorded inputs ("demux_inputs.json") in the forms
the transcript tests use. Run from the worktree root.
"""
import json
import os
import struct

DIR = os.path.join("tests", "fuzz", "corpus", "demux_inputs")


def put(name, data):
    os.makedirs(DIR, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(DIR, name), "wb") as f:
        f.write(data)


def scripted(script, data):
    return bytes([len(script)]) + bytes(script) + data


def frame(body):
    return struct.pack("<I", len(body)) + body


def sizes(*s):
    """The read count and size bytes of a script."""
    return [len(s)] + list(s)


# Reads of 4, 4 (failed), 2 and 64 bytes (0x81 = 1 * 64).
REPLIES = frame(b"\x78\x56\x34\x12") + frame(b"") + frame(b"\x12\x34") + frame(bytes(range(64)))
READS = sizes(4, 4, 2, 0x81)

# Feeder stream: whole, in small pieces, several replies in one piece, a
# reply of the wrong size, a reply nobody asked for.
put("feeder_whole", scripted([0] + READS, REPLIES))
put("feeder_pieces", scripted([0] + READS + [3, 1, 5, 2, 7, 1, 40], REPLIES))
put("feeder_wrong_size", scripted([0] + sizes(4), frame(b"\x01\x02\x03")))
put("feeder_unasked", scripted([0] + sizes(), frame(b"\x01")))

# Recorded replies: whole, cut in the length, cut in the body, a length
# beyond the file.
put("replies_whole", scripted([1] + READS, REPLIES))
put("replies_cut_length", scripted([1] + sizes(4), b"\x04\x00"))
put("replies_cut_body", scripted([1] + sizes(4), frame(b"\x01\x02\x03\x04")[:6]))
put("replies_huge_length", scripted([1] + sizes(4), b"\xff\xff\xff\x7fabcd"))

# Recorded inputs, compact as the recording writes them.
STATE = {
    "Num CPUs": 2, "BigEndian": True, "CPU Major": 24, "CPU Minor": 3, "FlatLog": False,
    "Fake Checksum mismatch AS name": "(null)", "IDE install dir": "/opt/ide",
    "Tasks": [{"TID": 257, "AID": 2, "Name": "idle", "Callstack": "(null)"}],
    "Address Spaces": [{"AID": 2, "Uniquifier": 7, "Kernel": True, "SupportsDTrace": False,
                        "ExecName": "/img/kernel.elf", "Name": "kernel"}],
}


def inputs(extra):
    d = dict(STATE)
    d.update(extra)
    return json.dumps(d, separators=(", ", " : "))


put("inputs_full", scripted([2], inputs({"hvs_args": ["coreStacks=1", "quiet"],
                                         "act_like_version": "{ \"Version\" : 2 }"}).encode()))
put("inputs_no_args", scripted([2], inputs({}).encode()))
put("inputs_bad_args", scripted([2], inputs({"hvs_args": ["a", 1]}).encode()))
put("inputs_flat", scripted([2], inputs({"FlatLog": True, "Tasks": [], "hvs_args": []}).encode()))
put("inputs_array", scripted([2], b"[ 1 ]"))


# The entity UID table (".uids" beside the kernel executable), with lookups.
def lookups(*uids):
    out = [3, len(uids)]
    for u in uids:
        out += list(struct.pack("<Q", u))
    return out


UIDS = [
    {"UID": 1, "name": "kernel", "exec": "/img/kernel.elf"},
    {"UID": 2, "parentUID": 1, "name": "idle"},
    {"UID": 3},
    {"UID": 2, "name": "second entry with the same UID"},
    {"UID": 4, "name": "n" * 2000, "exec": "/long/name/leaves/no/room"},
    {"UID": 5, "name": "m" * 1085, "exec": "/path/cut/short"},
]
put("uids_table", scripted(lookups(1, 2, 3, 4, 5, 6), json.dumps(UIDS).encode()))
put("uids_no_uid", scripted(lookups(1), json.dumps([{"UID": 1}, {"name": "x"}]).encode()))
put("uids_not_array", scripted(lookups(1), b"{ \"UID\" : 1 }"))
put("uids_not_json", scripted(lookups(1), b"[ { \"UID\" : "))
