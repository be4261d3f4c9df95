#!/usr/bin/env python3
"""Writes the AArch64 task-switch scenarios into tools/scenarios/: an
instrumented task (64-bit, little-endian) that the kernel switches out and in
again, in three runs:

  a64_redispatch.json   one task dispatched twice, switched out at a block
                        entry
  a64_alternate.json    two tasks of one program taking turns, two
                        dispatches each
  a64_barrier_split.json one task switched out right after the adr of a
                        barrier sequence and resumed at its first store
  a64_barrier_late_core.json two cores: a task runs its barriers on a core
                        whose log begins after the other core's, while a
                        turn of another task on that other core is still
                        to be decoded

The program is assembled with `llvm-mc -filetype=obj` (through
gen_backend_snippets) and run here, instruction by instruction, by the small
interpreter below, which knows only the instructions the program uses. Every
`str x21, [x19, #8]!` appends x21's value (two u32 words, low word first) to
the running task's log; the kernel records at each switch carry the
registers (PC, link register, stack pointer) where the task stopped or
resumes. Run from the repository root after changing the code; the
scenarios are committed, so their users need no assembler.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_backend_snippets  # noqa: E402

TEXT = 0x1000
# main: a block, then a loop of two passes whose body holds a barrier
# timestamp {PC, time, 417} with the PC of its own adr; after the loop one
# more block and "b ." where the task ends its turn.
SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
loop:   adr x21, .+1
        str x21, [x19, #8]!
        add x4, x4, #1
bar:    adr x21, bar
        str x21, [x19, #8]!
        mrs x21, cntpct_el0
        str x21, [x19, #8]!
        movz x21, #417
        str x21, [x19, #8]!
        subs x2, x2, #1
        b.ne loop
after:  adr x21, .+1
        str x21, [x19, #8]!
        add x5, x5, #1
done:   b done
"""

LAYOUT = 0x60000
STACK = 0x8000
CALLER = 0x1080
PASSES = 2


def assemble():
    words = gen_backend_snippets.assemble("a64", SOURCE)
    labels, insts = {}, []
    for i, line in enumerate(l.strip() for l in SOURCE.strip().split("\n")):
        text = line
        if ":" in line.split()[0]:
            label, text = line.split(":", 1)
            labels[label] = TEXT + 4 * i
        insts.append(text.strip())
    code = b"".join(w.to_bytes(4, "little") for w, _ in words)
    return code, labels, insts


class Task:
    """One task running the program: its PC, the registers the program
    reads and the values it has logged but not yet handed to a dispatch."""

    def __init__(self, labels, insts):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.x2 = PASSES
        self.x21 = 0
        self.zero = False

    def step(self, clock):
        """Runs one instruction; returns the value it logs, or None."""
        text = self.insts[(self.pc - TEXT) // 4]
        op, _, args = text.partition(" ")
        args = [a.strip() for a in args.split(",")]
        logged = None
        nxt = self.pc + 4
        if op == "adr":
            self.x21 = self.pc + 1 if args[1] == ".+1" else self.labels[args[1]]
        elif op == "str":
            logged = self.x21
        elif op == "mrs":
            self.x21 = clock()
        elif op == "movz":
            self.x21 = int(args[1].lstrip("#"))
        elif op == "subs":
            self.x2 -= 1
            self.zero = self.x2 == 0
        elif op == "b.ne":
            if not self.zero:
                nxt = self.labels[args[0]]
        elif op == "b":
            nxt = self.labels[args[0]]
        elif op != "add":
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged

    def run_until(self, stop_pc, arrival, clock):
        """Runs until it reaches stop_pc for the arrival-th time (the
        instruction there not run); the u32 words logged."""
        words = []
        while True:
            if self.pc == stop_pc:
                arrival -= 1
                if arrival == 0:
                    break
            v = self.step(clock)
            if v is not None:
                words += [v & 0xFFFFFFFF, v >> 32]
        return words


def regs(pc, lr):
    return {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [pc, lr, STACK]}


def dispatch(task, tid, stop_pc, arrival, t_in, stamps, t_out):
    """The kernel and task records of one turn: switched in at the task's
    PC at t_in (the registers it resumes with just after), the program runs until its arrival-th time at stop_pc
    (counting the resume point itself) reading the counter values in stamps,
    and is switched out there at t_out."""
    clock = iter(stamps)
    resume = task.pc
    words = task.run_until(stop_pc, arrival, lambda: next(clock))
    if next(clock, None) is not None:
        sys.exit("a counter value left unread")
    return [
        {"k": "TASK_DISPATCH_TO", "tid": tid, "pc": "0x%x" % resume, "t": t_in},
        {"k": "REG_TO", "tid": tid, "t": t_in + 2, "compressed": regs(resume, CALLER)},
        {"task": "words", "words": words},
        {"k": "REG_FROM", "tid": tid, "t": t_out, "compressed": regs(stop_pc, CALLER)},
        {"k": "TASK_DISPATCH_FROM", "tid": tid, "pc": "0x%x" % stop_pc, "t": t_out + 2},
    ]


def entities(tasks):
    out = [{"k": "ENTITY", "entity": 1, "id": 0, "domain": 0, "name": ""}]
    for tid, number, name in tasks:
        out.append({"k": "ENTITY", "id": tid, "domain": 5, "entity": number, "name": name,
                    "path": "@app.elf"})
    out.append({"k": "ENTITY", "id": 48, "domain": 0, "entity": 5, "name": "app",
                "path": "@app.elf", "flags": 2})
    return out


def scenario(code, labels, tasks, records, more_cores=()):
    return {
        "elfClass": 64,
        "cpuMajor": 50,
        "numCores": 1 + len(more_cores),
        "programs": [
            {"file": "app.elf", "textAddress": "0x%x" % TEXT, "textSize": "0x100",
             "code": [{"address": "0x%x" % TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["done"] + 4 - labels["main"]}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 192, "count": 1, "width": 8},
                                   {"first": 60, "count": 1, "width": 8},
                                   {"first": 62, "count": 1, "width": 8}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "uniquifier": 3, "number": 5, "executable": "@app.elf",
             "rewindor": True,
             "tasks": [{"tid": tid, "name": name, "number": number, "paused": True}
                       for tid, number, name in tasks]}],
        "cores": [{"startTime": 1000, "records": records + entities(tasks)}]
        + [{"startTime": 1000, "records": r} for r in more_cores]}


def main():
    code, labels, insts = assemble()
    one = [(65543, 6, "main task")]
    two = one + [(65545, 7, "second task")]
    outputs = {}

    # Dispatched twice: the first turn ends at the loop's block entry on
    # its second pass, the second runs from there to "b .".
    t = Task(labels, insts)
    outputs["a64_redispatch.json"] = scenario(code, labels, one, (
        dispatch(t, 65543, labels["loop"], 2, 1000, [1040], 1100)
        + dispatch(t, 65543, labels["done"], 1, 2000, [2040], 2100)))

    # Two tasks taking turns: each is switched out at its loop's second
    # pass, then runs to "b .".
    a, b = Task(labels, insts), Task(labels, insts)
    outputs["a64_alternate.json"] = scenario(code, labels, two, (
        dispatch(a, 65543, labels["loop"], 2, 1000, [1040], 1100)
        + dispatch(b, 65545, labels["loop"], 2, 1200, [1240], 1300)
        + dispatch(a, 65543, labels["done"], 1, 1400, [1440], 1500)
        + dispatch(b, 65545, labels["done"], 1, 1600, [1640], 1700)))

    # Switched out after the barrier's adr on the second pass (the adr has
    # run, its store has not), resumed at that store: the whole record
    # {PC, time, 417} lies in the second turn.
    t = Task(labels, insts)
    outputs["a64_barrier_split.json"] = scenario(code, labels, one, (
        dispatch(t, 65543, labels["bar"] + 4, 2, 1000, [1040], 1100)
        + dispatch(t, 65543, labels["done"], 1, 2000, [2040], 2100)))

    # The barriers' counter values find no time correlation on their core:
    # the look for one walks to the start of the core's log (at 1020), past
    # the start of core 1's (kernel calls at 1000 and 1010) while the turn of
    # the other task there (1030 to 1080) is still to be decoded.
    a, b = Task(labels, insts), Task(labels, insts)
    outputs["a64_barrier_late_core.json"] = scenario(
        code, labels, two, dispatch(b, 65545, labels["done"], 1, 1020, [1060, 1090], 1120),
        [[{"k": "KCALL", "u32": 3, "t": 1000}, {"k": "KCALL_RET", "u32": 3, "t": 1010}]
         + dispatch(a, 65543, labels["loop"], 2, 1030, [1050], 1080)])

    for name, s in outputs.items():
        with open(os.path.join("tools", "scenarios", name), "w") as f:
            json.dump(s, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
