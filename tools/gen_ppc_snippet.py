#!/usr/bin/env python3
"""Assembles an instrumented PowerPC snippet with llvm-mc and writes its
words, one hex word and its source line a line, to
tests/arch/data/ppc_snippet.txt. The snippet is meant to be loaded at
0x10000: its block entry loads that address + 1."""
import os
import subprocess
import sys
import tempfile

SNIPPET = """\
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
li 17, 273
stwu 17, 4(15)
blr
"""


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "tests", "arch", "data", "ppc_snippet.txt")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "s.s")
        obj = os.path.join(tmp, "s.o")
        text = os.path.join(tmp, "s.bin")
        with open(src, "w") as f:
            f.write(SNIPPET)
        subprocess.run(["llvm-mc", "-triple=powerpc", "-filetype=obj", src, "-o", obj], check=True)
        subprocess.run(["llvm-objcopy", "-O", "binary", "--only-section=.text", obj, text],
                       check=True)
        data = open(text, "rb").read()
    lines = SNIPPET.strip().split("\n")
    if len(data) != 4 * len(lines):
        sys.exit("unexpected text size")
    with open(out, "w") as f:
        for i, line in enumerate(lines):
            word = int.from_bytes(data[4 * i:4 * i + 4], "big")
            f.write("%08X %s\n" % (word, line))


if __name__ == "__main__":
    main()
