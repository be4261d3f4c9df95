#!/usr/bin/env python3
"""Writes tools/scenarios/bundled_aarch64.json: the second bundled scenario,
an instrumented AArch64 task (64-bit, little-endian) beside a plain one.

The task's program is written here as assembly and assembled with
`llvm-mc -filetype=obj`; its ".text" goes into the scenario as the
program's code. The task's log is what that code writes on the run
described below (the registers and memory it starts with): every
`str xT, [x19, #8]!` appends the 64-bit value of xT (two u32 words, low word
first), so the words follow from the values the run gives. Run from the repository root after changing the code or the
path; the scenario is committed, so its users need no assembler.

The instrumentation (x19 the log pointer, x20/x21 scratch):
  block entry      adr x21, .+1; str x21, [x19, #8]!        -> block + 1
  8-byte store     ldr x20, [xA]; str x20, [x19, #8]!;
                   str xA, [x19, #8]!; str xD, [xA]          -> old value,
                   address (read backwards: the address first, then the
                   value the store overwrote; the address may be formed
                   in x21 first)
  timestamp        adr x21, 2f; str x21, ...; 2: mrs x21, cntpct_el0;
                   str x21, ...; movz x21, #417; str x21, ... -> PC, time, 417
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_backend_snippets  # noqa: E402

TEXT = 0x1000
SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        ldr x20, [x0]
        str x20, [x19, #8]!
        str x0, [x19, #8]!
        str x1, [x0]
        bl worker
back:   adr x21, .+1
        str x21, [x19, #8]!
        cbz x2, join
fall:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
join:   adr x21, .+1
        str x21, [x19, #8]!
        adr x21, stamp
        str x21, [x19, #8]!
stamp:  mrs x21, cntpct_el0
        str x21, [x19, #8]!
        movz x21, #417
        str x21, [x19, #8]!
done:   b done
worker: adr x21, .+1
        str x21, [x19, #8]!
        ldr x20, [x0, #8]
        str x20, [x19, #8]!
        add x21, x0, #8
        str x21, [x19, #8]!
        str x1, [x0, #8]
        ret
"""

# The run: x0 = DATA, x1 = STORED, x2 != 0 (cbz falls through); the memory
# held OLD and OLD2 before; the counter read gives STAMP.
DATA = 0x2100
STORED = 0x5A5A
OLD = 0x1111
OLD2 = 0x2222
STAMP = 1050
# The registers the kernel records when the task is switched in and out
# (PC, link register, stack pointer), by the layout at LAYOUT.
STACK = 0x8000
LAYOUT = 0x60000
CALLER = 0x1080


def assemble(source):
    """The code's bytes and the address of each label (a label names the
    instruction on its line)."""
    words = gen_backend_snippets.assemble("a64", source)
    labels = {}
    for i, line in enumerate(l.strip() for l in source.strip().split("\n")):
        if ":" in line.split()[0]:
            labels[line.split(":")[0]] = TEXT + 4 * i
    labels["end"] = TEXT + 4 * len(words)
    return b"".join(w.to_bytes(4, "little") for w, _ in words), labels


def task_words(labels):
    """The values the run writes, oldest first, as u32 words."""
    values = [labels["main"] + 1, OLD, DATA,         # block main, its store
              labels["worker"] + 1, OLD2, DATA + 8,  # the call, worker's store
              labels["back"] + 1,                    # the return
              labels["fall"] + 1,                    # cbz not taken
              labels["join"] + 1,
              labels["stamp"], STAMP, 417]           # the timestamp
    words = []
    for v in values:
        words += [v & 0xFFFFFFFF, v >> 32]
    return words


def scenario(code, labels):
    return {
        "elfClass": 64,
        "cpuMajor": 50,
        "numCores": 2,
        "programs": [
            {"file": "app.elf", "textAddress": "0x%x" % TEXT, "textSize": "0x100",
             "code": [{"address": "0x%x" % TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["worker"] - labels["main"]},
                           {"name": "worker", "address": "0x%x" % labels["worker"],
                            "size": labels["end"] - labels["worker"]}]},
            {"file": "plain.elf", "textAddress": "0x1000", "textSize": "0x100",
             "functions": [{"name": "poll", "address": "0x1000", "size": 64}],
             "logPoints": [{"address": "0x1010", "text": "count #"}]}],
        # The register snapshot's layout: the PC, the link register and the
        # stack pointer, 64 bits each.
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 192, "count": 1, "width": 8},
                                   {"first": 60, "count": 1, "width": 8},
                                   {"first": 62, "count": 1, "width": 8}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "uniquifier": 3, "number": 5, "executable": "@app.elf",
             "rewindor": True, "tasks": [{"tid": 65543, "name": "main task", "number": 6,
                                                 "paused": True}]},
            {"name": "plain", "aid": 49, "uniquifier": 4, "number": 8,
             "executable": "@plain.elf", "tasks": [{"tid": 65544, "name": "poller",
                                                     "number": 9}]}],
        "cores": [
            {"startTime": 1000, "records": [
                # The task's registers as it is switched in, at main.
                {"k": "REG_TO", "tid": 65543,
                 "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0,
                                "values": [labels["main"], CALLER, STACK]}},
                {"k": "TASK_DISPATCH_TO", "tid": 65543, "pc": "0x%x" % labels["main"]},
                {"task": "words", "words": task_words(labels)},
                # The task's registers as it is switched out: where its
                # stream starts when the log is read backwards.
                {"k": "REG_FROM", "tid": 65543, "t": 1090,
                 "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0,
                                "values": [labels["done"], labels["back"], STACK]}},
                {"k": "TASK_DISPATCH_FROM", "tid": 65543, "pc": "0x%x" % labels["done"],
                 "t": 1100},
                {"k": "ENTITY", "entity": 1, "id": 0, "domain": 0, "name": ""},
                {"k": "ENTITY", "id": 65543, "domain": 5, "entity": 6, "name": "main task",
                 "path": "@app.elf"},
                {"k": "ENTITY", "id": 48, "domain": 0, "entity": 5, "name": "app",
                 "path": "@app.elf", "flags": 2},
                {"k": "ENTITY", "id": 65544, "domain": 8, "entity": 9, "name": "poller",
                 "path": "@plain.elf"},
                {"k": "ENTITY", "id": 49, "domain": 0, "entity": 8, "name": "plain",
                 "path": "@plain.elf"}]},
            {"startTime": 1003, "records": [
                {"k": "TASK_DISPATCH_TO", "tid": 65544, "pc": "0x1000"},
                {"task": "logPoint", "address": "0x1010", "u32": 10},
                {"k": "LOCK_GOT", "u32": 1},
                {"task": "logPoint", "address": "0x1010", "u32": 11},
                {"k": "LOCK_REL", "u32": 1},
                {"k": "INT_USR", "u32": 9},
                {"k": "INT_END", "u32": 9},
                {"task": "logPoint", "address": "0x1010", "u32": 12},
                {"k": "TASK_DISPATCH_FROM", "tid": 65544, "pc": "0x1020"}]}]}


def main():
    code, labels = assemble(SOURCE)
    out = os.path.join("tools", "scenarios", "bundled_aarch64.json")
    with open(out, "w") as f:
        json.dump(scenario(code, labels), f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
