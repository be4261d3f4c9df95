#!/usr/bin/env python3
"""Writes the hand-made seeds of two fuzz corpora. Run from the worktree root.

tests/fuzz/corpus/instblock/: block descriptions as
tests/fuzz/fuzz_instblock.cpp takes them: a set-up byte (bit 0 big endian,
bit 1 8-byte words, bit 2 the back end patches blocks, bit 3 implicit block
starts, bits 4-7 the patch's place in its block) then the description.

tests/fuzz/corpus/x64_code/: x86-64 code as tests/fuzz/fuzz_x64_code.cpp
takes it: a script (its length, the text's start past 0x400000 and which 16
offsets the walk takes, offsets of the image's own block starts) then the
code bytes of the assembled snippets in tests/support/x64_snippets.inc, alone
and joined; each code once per 16 offsets, so that together the seeds walk
every offset of every snippet.
"""
import os
import re
import struct

ROOT = os.path.join("tests", "fuzz", "corpus")
SNIPPETS = os.path.join("tests", "support", "x64_snippets.inc")


def put(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ------------------------------------------------------------ descriptions

class Desc:
    def __init__(self, big, wide):
        self.big, self.wide, self.data = big, wide, b""

    def byte(self, *values):
        self.data += bytes(values)
        return self

    def word(self, v):
        fmt = (">" if self.big else "<") + ("Q" if self.wide else "I")
        self.data += struct.pack(fmt, v & (0xFFFFFFFFFFFFFFFF if self.wide else 0xFFFFFFFF))
        return self

    def half(self, v):
        self.data += struct.pack(">H" if self.big else "<H", v)
        return self


def descriptions(big, wide):
    D = lambda: Desc(big, wide)
    return {
        "c_then_a": D().byte(ord("C"), ord("A")),
        "entries": D().byte(ord("C"), ord("C"), ord("B"), ord("A")),
        "store_value": D().byte(4).word(0x1014).word(0x40),
        "next_pc": D().byte(5).word(0x1018).byte(6).word(0x101C).byte(7).word(0x1020),
        "sized_store": D().byte(8).word(0x1014).word(0x30).byte(2, 7),
        "implicit_store": D().byte(ord("D")).word(0x1014).word(0x48).byte(5, 1),
        "unistore": D().byte(ord("H")).word(0x1014).word(0x18).byte(4).half(0x0102),
        "unistore_move": D().byte(ord("H")).word(0x1014).word(0x18).byte(8).half(0xFFFF),
        "branch_list": D().byte(128).word(0x3008).byte(129).word(0x3100).word(0x3200).word(0),
        "branch_cut": D().byte(128).word(0x3008).byte(129).word(0x3100).byte(0x32),
        "implicit_start": D().byte(ord("I")).word(0x1000).byte(ord("C")),
        "implicit_b": D().byte(ord("I")).word(0x1040).byte(ord("B"), ord("C")),
        "full": D().byte(ord("I")).word(0x1000).byte(ord("B"), 4).word(0x1014).word(1)
                   .byte(8).word(0x1014).word(2).byte(4, 0)
                   .byte(ord("D")).word(0x1014).word(3).byte(1, 1)
                   .byte(ord("H")).word(0x1014).word(4).byte(2).half(7)
                   .byte(128).word(0x1008).byte(129).word(0x1004).word(0x1008).word(0),
    }


def instblock_seeds():
    for flags, tag in ((0, "le4"), (3, "be8")):
        for name, desc in descriptions(flags & 1, flags & 2).items():
            put("instblock", f"{tag}_{name}", bytes([flags]) + desc.data)
    # Block patches, implicit starts and a later patch: the richest ones.
    for flags, tag in ((2 | 4 | 8, "le8_patch"), (1 | 8 | 0x30, "be4_late")):
        for name in ("full", "implicit_b"):
            desc = descriptions(flags & 1, flags & 2)[name]
            put("instblock", f"{tag}_{name}", bytes([flags]) + desc.data)
    # The fatal entries, each behind a valid one.
    for name, entry in (("type1", 1), ("type3", 3), ("mid_i", ord("I"))):
        put("instblock", f"fatal_{name}", bytes([0, ord("C"), entry, ord("C")]))


# ------------------------------------------------------------ x86-64 code

def snippets():
    text = open(SNIPPETS).read()
    found = re.findall(r"inline constexpr uint8_t (k\w+)Bytes\[\] = \{([^}]*)\}", text)
    return [(name, bytes(int(v, 16) for v in body.split(","))) for name, body in found]


# The target reads at most this much code and walks 16 offsets of it.
X64_MAX_CODE = 256
X64_WALK = 16


def code_seed(code, base_offset=0, starts=(), window=0):
    script = bytes([window << 4 | base_offset]) + b"".join(struct.pack("<H", s) for s in starts)
    return bytes([len(script)]) + script + code


def put_code(name, code, base_offset=0, starts=()):
    """The code once per window of offsets; the first keeps the plain name."""
    shown = min(len(code), X64_MAX_CODE)
    for w in range((shown + X64_WALK - 1) // X64_WALK):
        put("x64_code", name if w == 0 else f"{name}@{w}", code_seed(code, base_offset, starts, w))


def x64_seeds():
    parts = snippets()
    for i, (name, code) in enumerate(parts):
        put_code(name[1:], code, i % 16)
    # Neighbouring snippets back to back, the second one an image block start.
    for (a, ca), (b, cb) in list(zip(parts, parts[1:]))[::2]:
        put_code(f"{a[1:]}+{b[1:]}", ca + cb, 3, (len(ca),))
    nop_pair = bytes([0x0F, 0x1F, 0x44, 0x00, 0x00]) * 2
    entry = dict(parts)["kBlockEntry"][:17]
    # A disabled FEE: a jmp over two 5-byte no-ops inside a block.
    put_code("disabled_fee", entry + b"\xEB\x0A" + nop_pair + b"\xC3")


if __name__ == "__main__":
    instblock_seeds()
    x64_seeds()
