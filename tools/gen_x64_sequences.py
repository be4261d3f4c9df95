#!/usr/bin/env python3
"""Assembles the x86-64 instrumentation byte sequences the back end
recognises by shape with llvm-mc, checks each one's instruction count with
objdump, and writes tests/arch/data/x64_sequences.txt: one line per
sequence, "name<TAB>hex bytes<TAB>assembly"."""
import os
import subprocess
import sys
import tempfile

SEQUENCES = [
    ("BlockEntrySequence",
     ["cs leaq -7(%rip), %r15", "cs movq %r15, (%r14)", "cs leaq 8(%r14), %r14"]),
    ("MarkerRecordSequence", ["cs movq $0x111, (%r14)", "cs leaq 8(%r14), %r14"]),
    ("SequenceStartMove", ["ds movq $0x114, %r15"]),
    ("NopPair10", ["{disp8} nopl 0(%rax,%rax,1)", "{disp8} nopl 0(%rax,%rax,1)"]),
    ("NopRun15", ["nop", "nopl (%rax)", "xchg %ax, %ax", "{disp32} nopw 0(%rax,%rax,1)"]),
]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def assemble(lines, tmp):
    src = os.path.join(tmp, "seq.s")
    obj = os.path.join(tmp, "seq.o")
    raw = os.path.join(tmp, "seq.bin")
    with open(src, "w") as f:
        f.write("\n".join(lines) + "\n")
    run(["llvm-mc", "-triple", "x86_64", "-filetype=obj", "-o", obj, src])
    run(["objcopy", "-O", "binary", "-j", ".text", obj, raw])
    dis = run(["objdump", "-d", "--no-show-raw-insn", obj])
    # A segment prefix may print on a line of its own.
    count = sum(1 for l in dis.splitlines()
                if l.startswith("   ") and ":\t" in l and l.split("\t")[-1].strip() not in ("cs", "ds"))
    with open(raw, "rb") as f:
        return f.read(), count


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "tests", "arch", "data", "x64_sequences.txt")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, lines in SEQUENCES:
            data, count = assemble(lines, tmp)
            if count != len(lines):
                sys.exit(f"{name}: objdump sees {count} instructions, expected {len(lines)}")
            rows.append(f"{name}\t{data.hex(' ')}\t{'; '.join(lines)}")
    with open(out, "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
