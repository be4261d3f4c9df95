#!/usr/bin/env python3
"""Assembles the instrumented x86-64 task of the end-to-end DTrace scenario
and writes tests/demux/fixtures/x64_scenario_code.inc: the text bytes at
their link address, the address of every label the test names, and the
disassembly.

The task, as the compiler instruments it (cs: block-entry records, es: a
record of a store that has not happened yet, written before the store):

  block_a   block entry; an 8-byte store of 0x1234 to 0x20018 (its record
            logs data, then address); a compare and a conditional jump
            that is taken to block_c
  block_b   block entry; never reached on the scenario's path
  block_c   block entry; the record of the call's push (return address to
            rsp - 8), then the call of helper
  helper    block entry; add; ret back to block_r
  block_r   no block entry of its own: a deferred block. Its start is an
            implicit block start, and its one logged word is the address
            of its descriptor (the kind-10 patch entry at desc_r) just
            before the ret that leaves for uninstrumented code

llvm-mc assembles, ld places the text at 0x10000, objdump must find the
source's instructions one per line and the fixed sequences byte for byte,
and every es sequence must announce its own length. Run it again after
changing the source and commit the output; the tests need no assembler."""
import os
import re
import subprocess
import sys
import tempfile

BASE = 0x10000

BLOCK_ENTRY = """\
cs lea -7(%rip), %r15
cs mov %r15, (%r14)
cs lea 8(%r14), %r14
"""

SOURCE = """\
block_a:
""" + BLOCK_ENTRY + """\
mov $0x1234, %rax
mov $0x20000, %rbx
store_record_a:
es nopl 0x18(%rax)
es lea 0x18(%rbx), %r15
es mov %r15, 8(%r14)
es mov %rax, (%r14)
es lea 16(%r14), %r14
store_a:
mov %rax, 0x18(%rbx)
cmp $0x1000, %rax
branch_a:
jae block_c
block_b:
""" + BLOCK_ENTRY + """\
mov %rax, %rcx
jmp block_c
block_c:
""" + BLOCK_ENTRY + """\
mov %rax, %rdx
call_record_c:
es nopl 0x21(%rax)
es lea -8(%rsp), %r15
es mov %r15, 8(%r14)
es lea block_r(%rip), %r15
es mov %r15, (%r14)
es lea 16(%r14), %r14
call_c:
call helper
block_r:
mov %rax, %rcx
desc_r:
es movq $desc_r, (%r14)
advance_r:
es lea 8(%r14), %r14
ret_r:
ret
helper:
""" + BLOCK_ENTRY + """\
add $1, %rax
ret_helper:
ret
"""

# Labels the test names, in address order.
LABELS = ["block_a", "store_a", "branch_a", "block_b", "block_c", "call_c", "block_r",
          "desc_r", "advance_r", "ret_r", "helper", "ret_helper"]
ES_SEQUENCES = ["store_record_a", "call_record_c"]
ENTRY_BYTES = bytes.fromhex("2E4C8D3DF9FFFFFF2E4D893E2E4D8D7608")
ENTRIES = ["block_a", "block_b", "block_c", "helper"]

INSN = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def build(tmp, source=None, entry="block_a"):
    source = SOURCE if source is None else source
    src = os.path.join(tmp, "task.s")
    obj = os.path.join(tmp, "task.o")
    exe = os.path.join(tmp, "task")
    raw = os.path.join(tmp, "task.bin")
    with open(src, "w") as f:
        f.write(".text\n.globl %s\n" % entry + "".join(
            l + "\n" if l.endswith(":") else "  " + l + "\n" for l in source.splitlines()))
    run(["llvm-mc", "-triple=x86_64", "-filetype=obj", src, "-o", obj])
    run(["ld", "-o", exe, "-Ttext=0x%x" % BASE, "-e", entry, "--no-relax", obj])
    run(["objcopy", "-O", "binary", "-j", ".text", exe, raw])
    with open(raw, "rb") as f:
        data = f.read()
    labels = {}
    for line in run(["nm", exe]).splitlines():
        value, _, name = line.split()
        labels[name] = int(value, 16)
    dump = run(["objdump", "-d", "--insn-width=16", "-j", ".text", exe])
    insns = []
    for line in dump.splitlines():
        m = INSN.match(line)
        if m is None:
            continue
        at = int(m.group(1), 16)
        if at != BASE + sum(n for _, n, _ in insns):
            sys.exit("gap in the disassembly at 0x%x" % at)
        insns.append((at, len(m.group(2).split()), m.group(3).split("#")[0].strip()))
    return data, labels, insns


def check(data, labels, insns):
    lines = [l for l in SOURCE.splitlines() if l.strip() and not l.endswith(":")]
    if len(insns) != len(lines):
        sys.exit("%d instructions disassembled for %d lines" % (len(insns), len(lines)))
    starts = {a for a, _, _ in insns}
    for name in LABELS + ES_SEQUENCES:
        if labels.get(name) not in starts:
            sys.exit("%s is not an instruction start" % name)
    for name in ENTRIES:
        at = labels[name] - BASE
        if data[at:at + len(ENTRY_BYTES)] != ENTRY_BYTES:
            sys.exit("%s: the block-entry sequence differs" % name)
    for name in ES_SEQUENCES:
        at = labels[name] - BASE
        if data[at:at + 4] != bytes.fromhex("260F1F40"):
            sys.exit("%s: no es nopl" % name)
        # The sequence runs from the nopl up to the instruction it records.
        end = next(a for a, _, _ in insns if a > labels[name] and a - BASE >= at + data[at + 4])
        if end - BASE != at + data[at + 4] or data[end - BASE] == 0x26:
            sys.exit("%s: its length byte does not reach the recorded instruction" % name)
    desc = labels["desc_r"] - BASE
    if data[desc:desc + 4] != bytes.fromhex("2649C706") or \
            int.from_bytes(data[desc + 4:desc + 8], "little") != labels["desc_r"]:
        sys.exit("desc_r does not log its own address")


def ident(name):
    return "k" + "".join(p.capitalize() for p in name.split("_"))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "tests", "demux", "fixtures", "x64_scenario_code.inc")
    with tempfile.TemporaryDirectory() as tmp:
        data, labels, insns = build(tmp)
    check(data, labels, insns)
    parts = [
        "// Generated by tools/gen_scenario_code_x64.py (llvm-mc and ld, checked with\n",
        "// objdump); do not edit. The instrumented x86-64 task of the end-to-end\n",
        "// DTrace scenario, linked at its text address.\n//\n",
    ]
    names = {v: k for k, v in labels.items() if k in LABELS + ES_SEQUENCES}
    for at, _, text in insns:
        if at in names:
            parts.append("// %s:\n" % names[at])
        parts.append("//   %06x  %s\n" % (at, text))
    parts.append("\ninline constexpr uint64_t kTextAddress = 0x%x;\n" % BASE)
    parts.append("inline constexpr const char kTextHex[] =\n")
    hexed = data.hex()
    for i in range(0, len(hexed), 64):
        parts.append("    \"%s\"%s\n" % (hexed[i:i + 64], ";" if i + 64 >= len(hexed) else ""))
    for name in LABELS:
        parts.append("inline constexpr uint64_t %s = 0x%x;\n" % (ident(name), labels[name]))
    with open(out, "w") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
