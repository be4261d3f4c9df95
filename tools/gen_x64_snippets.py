#!/usr/bin/env python3
"""Assembles the x86-64 instrumentation sequences the back-end tests run on
and writes them to tests/support/x64_snippets.inc (shared by the arch and
dtrace tests) as byte tables, with the start offset of every instruction and
its disassembly.

Each snippet is assembled by llvm-mc; objdump then disassembles the object
and must find exactly the snippet's instructions (one per source line), and
the compiler's fixed sequences must come out byte for byte as the back end
knows them. Run it again after changing a snippet and commit the output."""
import os
import re
import subprocess
import sys
import tempfile

BLOCK_ENTRY = """\
cs lea -7(%rip), %r15
cs mov %r15, (%r14)
cs lea 8(%r14), %r14
"""

# name -> assembly; every non-empty line is one instruction.
SNIPPETS = {
    # A block that begins at the block-entry record.
    "block_entry": BLOCK_ENTRY + """\
mov %rax, %rbx
add $1, %rbx
ret
""",
    # A marker record in front of a block entry: its own two-instruction
    # block, then the entry's block.
    "marker_then_entry": """\
cs movq $0x111, (%r14)
cs lea 8(%r14), %r14
""" + BLOCK_ENTRY + """\
mov %rax, %rbx
ret
""",
    # A control-word record (0x123) inside a block.
    "control_word": BLOCK_ENTRY + """\
cs movq $0x123, (%r14)
cs lea 8(%r14), %r14
mov %rax, %rbx
ret
""",
    # Sequence starts, found as blocks through the image's block starts.
    "sequence_starts": """\
ds mov $0x114, %r15
mov %rax, %rbx
ret
ds mov $0x115, %r15
mov %rax, %rbx
ret
""",
    # A narrow (cmpxchg) atomic sequence with its ss-marked end; the control
    # word is 368.
    "atomic_narrow": BLOCK_ENTRY + """\
ss lea -8(%rip), %r13
ss mfence
ss rdtsc
ss mov %rax, %r15
ss mov %rcx, %rax
ss lock cmpxchg %rdx, (%rbx)
ss nopl (%rax)
mov %rax, %r8
sete %al
movzbl %al, %eax
ss mov %rbx, (%r14)
ss mov %rdx, 8(%r14)
ss mov %rcx, 16(%r14)
ss mov %rax, 24(%r14)
ss mov %r8, 32(%r14)
ss mov %r13, 40(%r14)
ss movq $0x170, 48(%r14)
ss lea 56(%r14), %r14
ss nopl 0x55(%rcx)
mov %rax, %rbx
ret
""",
    # The same with control word 376, which the simulation leaves to the log.
    "atomic_narrow_376": None,
    # A wide (cmpxchg8b) atomic sequence; control word 369.
    "atomic_wide": BLOCK_ENTRY + """\
ss lea -8(%rip), %r13
ss lfence
ss rdtsc
ss mov %rax, %r15
ss mov %rcx, %rax
ss mov %rbx, %rdx
ss lock cmpxchg8b (%rsi)
ss nopl (%rax)
sete %al
movzbl %al, %eax
ss mov %rsi, (%r14)
ss mov %rdx, 8(%r14)
ss mov %rcx, 16(%r14)
ss mov %rbx, 24(%r14)
ss mov %rax, 32(%r14)
ss mov %r8, 40(%r14)
ss mov %r13, 48(%r14)
ss movq $0x171, 56(%r14)
ss lea 64(%r14), %r14
ss nopl 0x5a(%rcx)
ret
""",
    # A wide sequence may not copy the old value.
    "atomic_wide_copy": None,
    # A volatile load (kind 352) announced by an ss-marked record.
    "volatile_load": BLOCK_ENTRY + """\
mov (%rbx), %rax
ss mov %rax, (%r14)
ss movq $0x160, 8(%r14)
ss lea 16(%r14), %r14
ss nopl 0x12(%rcx)
ret
""",
    # An es-marked sequence: a record of a store that has not happened yet.
    "es_sequence": BLOCK_ENTRY + """\
es nopl 0x0e(%rax)
es mov %rbx, (%r14)
es lea 8(%r14), %r14
mov %rax, (%rbx)
ret
""",
    # A disabled FEE: a 2-byte jmp over two 5-byte no-ops.
    "disabled_fee": BLOCK_ENTRY + """\
jmp 1f
{disp8} nopl 0(%rax,%rax,1)
{disp8} nopl 0(%rax,%rax,1)
1: mov %rax, %rbx
ret
""",
    # Store-and-branch calls of deferred DTrace: a descriptor address moved
    # straight in, and a zero move after the lea that holds it.
    "store_and_branch": BLOCK_ENTRY + """\
es movq $0x2000, 16(%r14)
es lea 24(%r14), %r14
call 1f
1: """ + BLOCK_ENTRY + """\
es lea -7(%rip), %r15
es movq $0, 16(%r14)
es lea 24(%r14), %r14
call 2f
2: ret
""",
    # Compare-exchanges, rdtsc and a plain register move, for the questions
    # about single instructions.
    "singles": BLOCK_ENTRY + """\
lock cmpxchg %rdx, (%rbx)
lock cmpxchg8b (%rbx)
rdtsc
mov 8(%rbx), %rcx
mov %rax, %rbx
fxsave (%rax)
syscall
incl %fs:(%rax)
ret
""",
    # A function's epilogue: the control word 274, then leave.
    "epilogue": BLOCK_ENTRY + """\
cs movq $0x112, (%r14)
cs lea 8(%r14), %r14
leave
ret
""",
    # A direct jump into code outside the instrumented ranges.
    "uninstrumented_jump": BLOCK_ENTRY + """\
jmp 1f
mov %rcx, %rdx
1: mov %rax, %rbx
ret
""",
    # es-marked records in front of instructions whose flags or registers
    # the simulation cannot follow.
    "es_bts": BLOCK_ENTRY + """\
es nopl 0x0e(%rax)
es mov %rbx, (%r14)
es lea 8(%r14), %r14
bts %rax, (%rbx)
ret
""",
    "es_fxsave": BLOCK_ENTRY + """\
es nopl 0x0e(%rax)
es mov %rbx, (%r14)
es lea 8(%r14), %r14
fxsave (%rbx)
ret
""",
    # A deferred-block descriptor (a move of its address, then the pointer
    # advance) in a block that ends in a plain ret.
    "descriptor_block": BLOCK_ENTRY + """\
es movq $0x2000, 16(%r14)
es lea 24(%r14), %r14
mov %rax, %rbx
add $1, %rbx
ret
""",
    # Control-word records 274 and 275 after the block's first instruction.
    "marked_block": BLOCK_ENTRY + """\
mov %rax, %rbx
cs movq $0x112, (%r14)
cs lea 8(%r14), %r14
cs movq $0x113, (%r14)
cs lea 8(%r14), %r14
ret
""",
    # Application stores of 2, 4 and 8 bytes off a base register, and one to
    # an absolute address (a move with no base), as deferred descriptions
    # name them.
    "app_stores": BLOCK_ENTRY + """\
mov %ax, 0x18(%rbx)
mov %eax, 0x18(%rbx)
mov %rax, 0x18(%rbx)
mov %rax, 0x2010
ret
""",
    # A jump whose return address is set up in r15 first.
    "branch_and_link": BLOCK_ENTRY + """\
lea 1f(%rip), %r15
jmp 2f
1: ret
2: ret
""",
}

SNIPPETS["atomic_narrow_376"] = SNIPPETS["atomic_narrow"].replace("$0x170", "$0x178")
SNIPPETS["atomic_wide_copy"] = SNIPPETS["atomic_wide"].replace(
    "ss nopl (%rax)\n", "ss nopl (%rax)\nmov %rax, %r8\n")

# The fixed sequences the back end recognises, and where they must appear.
FIXED = {
    "block_entry": ("2E 4C 8D 3D F9 FF FF FF 2E 4D 89 3E 2E 4D 8D 76 08", 0),
    "marker_then_entry": ("2E 49 C7 06 11 01 00 00 2E 4D 8D 76 08", 0),
    "sequence_starts": ("3E 49 C7 C7 14 01 00 00", 0),
    "disabled_fee": ("0F 1F 44 00 00 0F 1F 44 00 00", 19),
}

INSN = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
CONT = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*$")


def assemble(tmp, name, source):
    src = os.path.join(tmp, name + ".s")
    obj = os.path.join(tmp, name + ".o")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run(["llvm-mc", "-triple=x86_64", "-filetype=obj", src, "-o", obj], check=True)
    dump = subprocess.run(["objdump", "-d", "--insn-width=16", obj], check=True,
                          capture_output=True, text=True).stdout
    data = bytearray()
    insns = []  # (offset, text)
    started = False
    for line in dump.splitlines():
        if line.endswith(">:"):
            started = True
            continue
        m = INSN.match(line)
        if not started or m is None:
            continue
        offset = int(m.group(1), 16)
        raw = bytes(int(b, 16) for b in m.group(2).split())
        if offset != len(data):
            sys.exit("%s: gap at 0x%x" % (name, offset))
        data += raw
        insns.append((offset, m.group(3).split("#")[0].strip()))
    lines = [l for l in source.splitlines() if l.strip()]
    if len(insns) != len(lines):
        sys.exit("%s: %d instructions disassembled for %d lines" % (name, len(insns), len(lines)))
    return bytes(data), insns


def ident(name):
    return "k" + "".join(p.capitalize() for p in name.split("_"))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "tests", "support", "x64_snippets.inc")
    parts = [
        "// Generated by tools/gen_x64_snippets.py (llvm-mc, checked with objdump); do not edit.\n",
        "// x86-64 instrumentation sequences: each snippet's bytes, the start offset\n",
        "// of each of its instructions, and their disassembly.\n",
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, source in SNIPPETS.items():
            data, insns = assemble(tmp, name, source)
            if name in FIXED:
                want, at = FIXED[name]
                want = bytes(int(b, 16) for b in want.split())
                if data[at:at + len(want)] != want:
                    sys.exit("%s: fixed sequence differs" % name)
            parts.append("\n// %s\n" % name)
            for offset, text in insns:
                parts.append("//   %3d  %s\n" % (offset, text))
            parts.append("inline constexpr uint8_t %sBytes[] = {" % ident(name))
            parts.append(", ".join("0x%02X" % b for b in data))
            parts.append("};\n")
            parts.append("inline constexpr uint32_t %sStarts[] = {" % ident(name))
            parts.append(", ".join(str(o) for o, _ in insns))
            parts.append("};\n")
    with open(out, "w") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
