#!/usr/bin/env python3
"""Assembles the instruction words the PowerPC, ARM and AArch64 back ends
recognise, and small instrumented code snippets written as assembly, with
`llvm-mc -filetype=obj`, and writes the ".text" of each object to
tests/arch/data/backend_snippets.txt: a "== ARCH NAME" line per snippet, then
one "WORD<TAB>source line" line per instruction. The back-end tests load
the snippets from there, so they need no assembler. Every snippet is meant
to be loaded at 0x10000 (the PowerPC block entries load that address + 1).
Run from the repository root after changing SNIPPETS."""
import os
import subprocess
import sys
import tempfile

TRIPLES = {
    "ppc": ["-triple=powerpc"],
    "ppc32": ["-triple=powerpc"],
    "ppc64": ["-triple=powerpc64"],
    "arm": ["-triple=armv7", "-mattr=+v7,+vfp3,+neon"],
    "a64": ["-triple=aarch64", "-mattr=+neon"],
}
BIG_ENDIAN = {"ppc", "ppc32", "ppc64"}

SNIPPETS = [
    # The single words the back ends recognise.
    ("ppc", "constants", """
        mftb 17
        mfspr 17, 268
        li 17, 273
        li 17, 276
        li 17, 277
        li 17, 358
        stwu 9, 4(15)
        stdu 17, 8(15)
        stfsu 1, 4(15)
        stfsu 1, 8(15)
        stfdu 1, 8(15)
        mflr 17
        mfcr 17
        addis 17, 2, 1
        ld 17, 8(17)
        addi 17, 12, 9
        evmergehi 17, 3, 4
        sc
        b .+4
        bl .+4
        b .+12
        nop
        mtlr 0
    """),
    ("arm", "constants", """
        str r6, [r5, #12]
        str r6, [r5], #4
        sub r6, pc, #7
        eor r6, r6, #0
        eor r6, r6, #1
        mov r6, #273
        mrc p15, #0, r6, c9, c13, #0
        mrrc p15, #0, r6, r0, c14
        svc #0
        b .+12
        nop
        ldr lr, [sp], #4
        mov lr, r12
    """),
    ("a64", "constants", """
        str x0, [x19, #8]!
        str x21, [x19, #8]!
        mrs x21, cntpct_el0
        adr x21, .+1
        movz x21, #273
        adr x21, .-28
        svc #0
        b .+12
        nop
        mov x30, x16
    """),
    # A 32-bit block entry (its own address + 1), a control word, a store
    # recorded before it happens, the atomic sequence of 13 words with its
    # status and operation code, a separated volatile, and a marker.
    ("ppc32", "instrumented", """
        lis 9, 1
        addi 9, 9, 1
        stwu 9, 4(15)
        li 17, 321
        stwu 17, 4(15)
        stw 3, 8(1)
        mftb 17
        stwcx. 5, 0, 4
        stwu 17, 4(15)
        stwu 5, 4(15)
        stwu 17, 4(15)
        mfcr 17
        stwu 17, 4(15)
        stwu 6, 4(15)
        addis 17, 2, 1
        addi 17, 17, 8
        stwu 17, 4(15)
        li 17, 364
        stwu 17, 4(15)
        mfcr 17
        stwu 17, 4(15)
        li 17, 352
        stwu 17, 4(15)
        li 17, 273
        stwu 17, 4(15)
        blr
    """),
    # Fragmented stores with 4-byte DTrace words: an 8-byte store whose
    # value goes out in three words, one logged through r16, and a
    # pre-image loaded in front of a fragmented store.
    ("ppc32", "fragmented", """
        stwu 16, 4(15)
        stfd 1, 8(1)
        stwu 16, 4(15)
        stw 3, 8(1)
        blr
        stwu 9, 4(15)
        stwu 16, 4(15)
        stfd 1, 8(1)
        blr
    """),
    # The 64-bit block entries: the link register, r12 + 9, and a
    # table-of-contents load (a block entry, then the same load in front of
    # an atomic operation code: none).
    ("ppc64", "block_entries", """
        mflr 17
        stdu 17, 8(15)
        addi 17, 12, 9
        stdu 17, 8(15)
        addis 17, 2, 1
        ld 17, 8(17)
        stdu 17, 8(15)
        addis 17, 2, 1
        ld 17, 8(17)
        stdu 17, 8(15)
        li 17, 365
        blr
    """),
    # The 64-bit atomic sequence: stdcx., the sequence address from the
    # table of contents.
    ("ppc64", "atomic", """
        mftb 17
        stdcx. 5, 0, 4
        stdu 17, 8(15)
        stdu 5, 8(15)
        stdu 17, 8(15)
        mfcr 17
        stdu 17, 8(15)
        stdu 6, 8(15)
        addis 17, 2, 1
        ld 17, 8(17)
        stdu 17, 8(15)
        li 17, 365
        stdu 17, 8(15)
        blr
    """),
    # A block entry, a control word and the store it announces, the atomic
    # sequence of 11 words, a marker, a conditional branch ending its block.
    ("arm", "instrumented", """
        sub r6, pc, #7
        str r6, [r5, #4]
        movw r6, #320
        str r6, [r5, #8]
        str r1, [r2]
        mrc p15, #0, r6, c9, c13, #0
        strex r3, r1, [r0]
        str r6, [r5, #12]
        str r1, [r5, #16]
        str r6, [r5, #20]
        str r3, [r5, #24]
        str r2, [r5, #28]
        sub r6, pc, #36
        str r6, [r5, #32]
        movw r6, #364
        str r6, [r5, #36]
        mov r6, #273
        str r6, [r5, #40]
        cmp r0, #0
        bne 1f
        add r0, r0, #1
    1:  bx lr
    """),
    # A block entry, a movz/movk control word, a store recorded before it
    # happens, the atomic sequence of 11 words, a marker and a fragmented
    # 16-byte store pair.
    ("a64", "instrumented", """
        adr x21, .+1
        str x21, [x19, #8]!
        movz x21, #0x1234
        movk x21, #0x5678, lsl #16
        str x21, [x19, #8]!
        movz x21, #320
        str x21, [x19, #8]!
        str x1, [x2]
        mrs x21, cntpct_el0
        stxr w3, x1, [x0]
        str x21, [x19, #8]!
        str x1, [x19, #8]!
        str x21, [x19, #8]!
        str x21, [x19, #8]!
        str x3, [x19, #8]!
        adr x21, .-28
        str x21, [x19, #8]!
        movz x21, #364
        str x21, [x19, #8]!
        movz x21, #273
        str x21, [x19, #8]!
        str x1, [x19, #8]!
        stp x1, x2, [sp, #16]!
        cbz x0, 1f
        add x0, x0, #1
    1:  ret
    """),
    # A segmented pre-image: its size word, the segmented form's control
    # word, then the store; a movz whose store lies two words on; a plain
    # pre-image logged in front of its store.
    ("a64", "preimage", """
        movz x21, #0x40
        str x21, [x19, #8]!
        movz x21, #334
        str x21, [x19, #8]!
        stp q0, q1, [x0]
        nop
        movz x21, #321
        str x21, [x19, #8]!
        ret
        str x1, [x19, #8]!
        str x2, [x19, #8]!
        str x3, [x2]
        ret
    """),
]


def assemble(arch, body):
    lines = [l.strip() for l in body.strip().split("\n")]
    with tempfile.TemporaryDirectory() as tmp:
        src, obj, text = (os.path.join(tmp, n) for n in ("s.s", "s.o", "s.bin"))
        with open(src, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run(["llvm-mc", "-filetype=obj"] + TRIPLES[arch] + [src, "-o", obj], check=True)
        subprocess.run(["llvm-objcopy", "-O", "binary", "--only-section=.text", obj, text],
                       check=True)
        data = open(text, "rb").read()
    # A label shares its line with the instruction it names.
    insts = [l.split(":", 1)[1].strip() if ":" in l.split()[0] else l for l in lines]
    if len(data) != 4 * len(insts):
        sys.exit(f"{arch}: {len(data)} bytes for {len(insts)} instructions")
    order = "big" if arch in BIG_ENDIAN else "little"
    return [(int.from_bytes(data[4 * i:4 * i + 4], order), t) for i, t in enumerate(insts)]


def main():
    out = ["# Generated by tools/gen_backend_snippets.py (llvm-mc -filetype=obj); do not edit.\n"]
    for arch, name, body in SNIPPETS:
        out.append(f"== {arch} {name}\n")
        out.extend(f"{w:08X}\t{t}\n" for w, t in assemble(arch, body))
    with open("tests/arch/data/backend_snippets.txt", "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
