#!/usr/bin/env python3
"""Writes the seed corpus of the generated STP interfaces' fuzz target.

Usage: gen_stp_interfaces_fuzz_seeds.py OUT_DIR

Each seed is three choice bytes (interface: 0 service router, 1 demuxer,
2 state manager, 3 plugin-info reply; message index + 1; flags: 1 reply
wanted, 2 low word first) and a body written from the wire layout: tag word
id * 256 + type code, 8-bit values padded to a word, strings as a length
that counts the NUL and the bytes, blocks as tag, length, content.
"""
import os
import struct
import sys


def w(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def tag(fid, code):
    return w(fid * 256 + code)


def u8(fid, v):
    return tag(fid, 0x21) + bytes([v, 0, 0, 0])


def u32(fid, v):
    return tag(fid, 0x24) + w(v)


def u64(fid, v):
    return tag(fid, 0x28) + w(v >> 32, v)


def string(fid, s):
    if s is None:
        return tag(fid, 0x10) + w(0)
    raw = s.encode() + b"\0"
    return tag(fid, 0x10) + w(len(raw)) + raw + b"\0" * (-len(raw) % 4)


def block(fid, content, code=0x40):
    return tag(fid, code) + w(len(content)) + content


def init_body():
    task = block(23, u64(43, 0x100000002) + u64(8, 5))
    space = block(23, u64(8, 5) + u32(48, 7) + u8(25, 1) + u8(40, 0) + string(21, "k.e"))
    ts = (u32(32, 1) + u32(22, 1) + task + u32(30, 1) + u32(22, 1) + space + u32(31, 2) +
          u8(10, 1) + u32(13, 3) + u32(14, 4) + u8(19, 0) + string(17, None) + string(0, None))
    hvs = u32(12, 2) + u32(22, 2) + string(23, "a") + string(23, "bc")
    return (u32(47, 0x1234) + block(41, ts) + string(44, "/t") + string(33, None) + block(22, hvs) +
            string(45, None) + u64(28, 1 << 32) + u8(20, 1) + u8(39, 0) + u8(18, 1) +
            string(6, None) + string(46, "h"))


SEEDS = {
    "demuxer_init": (1, 6, 1, init_body()),
    "demuxer_paused_2": (1, 3, 0, tag(34, 0x21) + bytes([2, 0, 0, 0])),
    "demuxer_ranges": (1, 5, 1, u8(23, 1) + u64(28, 9)),
    "plugin_rn_block": (0, 9, 0, block(54, u32(11, 3) + block(12, w(3, 10, 11, 12), 0x50))),
    "plugin_connection_requested": (
        0, 3, 0, u32(51, 1) + u32(52, 2) + u32(56, 3) + u32(50, 4) +
        block(37, u32(11, 1) + u32(22, 1) + string(23, "k=v")) + u8(16, 0) + u32(18, 0) +
        string(17, None)),
    "plugin_start_empty": (
        0, 13, 0, block(6, u32(11, 0) + u32(22, 0)) + u32(10, 9) + string(68, "/w") +
        block(20, u32(11, 0) + u32(22, 0))),
    "plugin_info_two": (
        3, 0, 0, u32(11, 2) + u32(22, 2) +
        block(23, u8(2, 1) + string(0, "a") + u32(3, 10) + u32(4, 11) + u8(1, 1)) +
        block(23, string(0, "b"))),
    "board_changes": (2, 0, 0, (
        'Changes bool_info_array:{ _count:0x1 _info:(0x1 )[ { _group:"g" _name:"b" _value:0x1  }  ]  } '
        'int32_info_array:{ _count:0x1 _info:(0x1 )[ { _group:"g" _name:"i" _value:0x2a  }  ]  } '
        'string_info_array:{ _count:0x1 _info:(0x1 )[ { _group:"g" _name:"s" _value:"v"  }  ]  } '
        'stringlist_info_array:{ _count:0x1 _info:(0x1 )[ { _group:"g" _name:"l" '
        '_value:(0x3 )[ "x" "y" "z"  ]  }  ]  } ').encode()),
    "board_set_bool": (2, 0, 0, b'SetBoolValue info:{ _group:"g" _name:"n" _value:0x2  } '),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (which, index, flags, body) in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([which, index, flags]) + body)


if __name__ == "__main__":
    main()
