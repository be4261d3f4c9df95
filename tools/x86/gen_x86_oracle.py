#!/usr/bin/env python3
"""Decodes x86 instruction samples with objdump, the oracle of the x86 decoder.

Usage: gen_x86_oracle.py OUT_DIR [--full] [--seed N] [--sample N]

Writes OUT_DIR/x86_oracle.txt: one case a line,
    MODE <tab> ADDRESS <tab> HEX <tab> LENGTH <tab> TEXT
MODE is 16, 32 or 64, ADDRESS where objdump saw the case (hex), HEX the case's bytes (the instruction and the bytes
after it that a decoder may read), LENGTH and TEXT objdump's length and
AT&T text of the first instruction of HEX ("-" when objdump did not stop at
an instruction boundary there).

Cases: every one-byte, 0F, 0F 38 and 0F 3A opcode with ModRM and SIB samples
(all mods, rm 4 and 5, SIB base 5), legacy prefixes, REX bits and segment
overrides, VEX fields, in 64-, 32- and 16-bit modes; the ".text" of the
machine's libc and libstdc++ and of a program built with -O2 -mavx2; a
table of instructions of each family. Without --full a seeded sample of
--sample cases per group is kept (what CI runs); with --full everything.

Each case sits in its own 32-byte slot of one blob per mode, padded with
one-byte nops, so that objdump starts every slot afresh.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

SLOT = 32
TAIL = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC])
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}
MODRMS = [(mod << 6) | (reg << 3) | rm for mod in range(4) for reg in range(8) for rm in (0, 3, 4, 5, 6)]
SIBS = [0x24, 0x25, 0x48, 0x8D, 0xE5, 0x65]
MACHINES = {64: "i386:x86-64", 32: "i386", 16: "i8086"}
HERE = os.path.dirname(os.path.abspath(__file__))


def with_modrm(opcode, modrm):
    out = [bytes(opcode) + bytes([modrm]) + TAIL]
    if (modrm >> 6) != 3 and (modrm & 7) == 4:
        out = [bytes(opcode) + bytes([modrm, sib]) + TAIL for sib in SIBS]
    return out


def opcode_sweep(mode):
    cases = []
    maps = [[b] for b in range(256) if b not in PREFIXES and b != 0x0F and not (mode == 64 and 0x40 <= b <= 0x4F)]
    maps += [[0x0F, b] for b in range(256) if b not in (0x38, 0x3A)]
    maps += [[0x0F, 0x38, b] for b in range(256)]
    maps += [[0x0F, 0x3A, b] for b in range(256)]
    for op in maps:
        for m in MODRMS:
            cases += with_modrm(op, m)
    return cases


def prefix_sweep(mode, rng):
    base = opcode_sweep(mode)
    pfx = [[0x66], [0x67], [0xF2], [0xF3], [0x64], [0x2E], [0xF0], [0x66, 0x66], [0xF3, 0xF2]]
    if mode == 64:
        pfx += [[0x48], [0x41], [0x44], [0x42], [0x4F], [0x66, 0x48], [0xF3, 0x48], [0x48, 0x66]]
    return [bytes(rng.choice(pfx)) + c for c in rng.sample(base, min(len(base), 60000))]


def vex_sweep(mode):
    cases = []
    for opc in range(256):
        for mmmmm in (1, 2, 3):
            for pp in range(4):
                for L in (0, 1):
                    for W in (0, 1):
                        for modrm in (0xC1, 0x01, 0x44, 0xD1, 0xE1, 0xF1):
                            rxb = 0xE0 if mode != 64 else 0x60
                            vvvv = 0xF if mode != 64 else 0x9
                            p1 = rxb | mmmmm
                            p2 = (W << 7) | ((~vvvv & 15) << 3) | (L << 2) | pp
                            c = bytes([0xC4, p1, p2, opc, modrm]) + TAIL
                            if (modrm & 7) == 4 and modrm < 0xC0:
                                c = bytes([0xC4, p1, p2, opc, modrm, 0x48]) + TAIL
                            cases.append(c)
                if mmmmm == 1:
                    c5 = (0x80 if mode != 64 else 0x00) | ((~3 & 15) << 3) | pp
                    cases.append(bytes([0xC5, c5, opc, 0xC2]) + TAIL)
    return cases


def text_of(path):
    """Bytes of the .text section of an ELF file, through objcopy."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "text.bin")
        subprocess.run(["objcopy", "-O", "binary", "--only-section=.text", path, out],
                       check=True, capture_output=True)
        return open(out, "rb").read()


def avx2_program():
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "x86_avx2_sample")
        subprocess.run(["g++", "-O2", "-mavx2", "-mbmi", "-mbmi2", "-mlzcnt", "-o", exe,
                        os.path.join(HERE, "x86_avx2_sample.cpp")], check=True)
        return text_of(exe)


def linear_cases(blob, mode):
    """Instructions of real code: objdump's linear sweep gives the starts."""
    lines = run_objdump(blob, mode)
    starts = sorted(lines)
    cases = []
    for s in starts:
        if lines[s][0] is None:
            continue
        cases.append(blob[s:s + 24])
    return cases


LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")


def run_objdump(blob, mode):
    """Offset -> (length, text) of every line objdump prints."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "blob.bin")
        open(path, "wb").write(blob)
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", MACHINES[mode],
                              "--insn-width=16", "-w", path],
                             check=True, capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        off = int(m.group(1), 16)
        length = len(m.group(2).split())
        result[off] = (length, m.group(3).strip())
    return result


def oracle(cases, mode):
    blob = bytearray()
    for c in cases:
        slot = bytes(c[:SLOT])
        blob += slot + bytes([0x90]) * (SLOT - len(slot))
    lines = run_objdump(bytes(blob), mode)
    out = []
    for i, c in enumerate(cases):
        got = lines.get(i * SLOT)
        c = bytes(c[:SLOT])
        if got is None:
            out.append((mode, i * SLOT, c.hex(), "-", "-"))
        else:
            out.append((mode, i * SLOT, c.hex(), str(got[0]), got[1]))
    return out


def families():
    """The printing table: instructions of each family, one hex string a line."""
    rows = []
    for line in open(os.path.join(HERE, "x86_families.txt")):
        line = line.split("#", 1)[0].strip()
        if line:
            mode, hexbytes = line.split(None, 1)
            rows.append((int(mode), bytes.fromhex(hexbytes.replace(" ", ""))))
    return rows


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    out_dir = args[0]
    full = "--full" in args
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else 62
    sample = int(args[args.index("--sample") + 1]) if "--sample" in args else 2500
    rng = random.Random(seed)

    def keep(cases):
        return cases if full or len(cases) <= sample else rng.sample(cases, sample)

    result = []
    for mode in (64, 32, 16):
        result += oracle(keep(opcode_sweep(mode)), mode)
        result += oracle(keep(prefix_sweep(mode, rng)), mode)
        result += oracle(keep(vex_sweep(mode)), mode)
    real = []
    for lib in ("/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"):
        real += linear_cases(text_of(os.path.realpath(lib)), 64)
    real += linear_cases(avx2_program(), 64)
    result += oracle(keep(real), 64)
    fam = families()
    for mode in (64, 32, 16):
        result += oracle([h + TAIL for m, h in fam if m == mode], mode)
    with open(os.path.join(out_dir, "x86_oracle.txt"), "w") as f:
        for mode, address, hexbytes, length, text in result:
            f.write("%d\t%x\t%s\t%s\t%s\n" % (mode, address, hexbytes, length, text))


if __name__ == "__main__":
    main()
