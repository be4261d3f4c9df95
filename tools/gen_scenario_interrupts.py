#!/usr/bin/env python3
"""Writes the scenarios of tasks interrupted, or making kernel calls, around
their switches into tools/scenarios/, on the programs of
gen_scenario_atomics.py (the retry loop storing at once, so one pass) and a
small AArch64 loop of its own:

  {isa}_resume_interrupt.json, {isa}_resume_kcall.json
                         (isa: a64, ppc, arm, x64) switched out two or three
                         instructions into main's block, after its entry
                         was logged; resumed there, the task enters the
                         retry loop's block, logs its entry and is
                         interrupted (TASK_INT_BEGIN, REG_FROM, REG_TO,
                         TASK_INT_END at the instruction after the entry)
                         or makes a kernel call there (KCALL, KCALL_RET),
                         then runs to "b ."
  {isa}_resume_uninterrupted.json
                         the same two dispatches without the interruption
  a64_loop_pass_N.json   (N = 0, 1, 2) the loop program: switched out at
                         the loop's first entry, resumed there, N whole
                         passes run and switched out at the entry again,
                         then resumed to "b ."
  {isa}_entry_switch_{kind}_N.json
                         (isa: a64, ppc; kind: kcall, interrupt) the program
                         with a block after the retry loop: a kernel call,
                         or an interrupt, at the instruction that logs the
                         operation's record's last word, then switched out
                         N instructions into the entry sequence of the
                         block after it (its entry not yet logged); resumed
                         there to "b ."

Every scenario carries "dispatches": [[from, to, [pc, ...]], ...], the
ticks at which each of the task's dispatches began and ended and the PCs of
the instructions it ran, in order, for the tests to check that each
instruction is counted once, in the dispatch that ran it. Run from the
repository root after changing the code (needs llvm-mc, and for x86-64 what
gen_scenario_code_x64 needs); the scenarios are committed.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_scenario_atomics as atom  # noqa: E402
import gen_scenario_switches as sw  # noqa: E402

A64_TID = 65543


def counted(task, step_words):
    """A runner for TASK: run(stop_pc, clock) runs to stop_pc and returns
    (u32 words logged, the PCs of the instructions run); step_words turns
    what one step returns into its words."""
    def run(stop_pc, clock):
        words, pcs = [], []
        while task.pc != stop_pc:
            pcs.append(task.pc)
            words += step_words(task.step(clock))
        return words, pcs
    return run


def a64_words(v):
    return [] if v is None else [v & 0xFFFFFFFF, v >> 32]


def ppc_words(v):
    return [] if v is None else [v]


def arm_words(v):
    return v


class Isa:
    """What the scenarios need of one ISA: the task's runner, its register
    states and its scenario."""

    def __init__(self, name, task, words, snapshot, make, tid=7):
        self.name, self.task, self.tid = name, task, tid
        self.run = counted(task, words)
        self.step_words = words
        self.snapshot, self.make = snapshot, make


def a64_isa():
    code, labels, insts = atom.assemble()
    task = atom.Task(labels, insts, [True])
    one = [(A64_TID, 6, "main task")]
    return Isa("a64", task, a64_words,
               lambda kind, t, pc: {"k": kind, "tid": A64_TID, "t": t,
                                    "compressed": sw.regs(pc, sw.CALLER)},
               lambda records: sw.scenario(code, labels, one, records), A64_TID), labels


def ppc_isa():
    code, labels, insts = atom.assemble_ppc()
    task = atom.PpcTask(labels, insts, [True])
    return Isa("ppc", task, ppc_words,
               lambda kind, t, pc: {"k": kind, "tid": 7, "t": t,
                                    "compressed": atom.ppc_regs(pc)},
               lambda records: atom.ppc_scenario(code, labels, records)), labels


def arm_isa():
    code, labels, insts = atom.assemble_arm()
    task = atom.ArmTask(labels, insts, [True])
    return Isa("arm", task, arm_words,
               lambda kind, t, pc: atom.arm_snapshot(kind, t, pc, 7),
               lambda records: atom.arm_scenario(code, labels, records)), labels


class X64Task:
    """The x86-64 program has no interpreter: its one pass runs straight
    from main to "jmp .", logging the blocks' entries and the operation's
    record; the words are given by where they are logged."""

    def __init__(self, data, labels, insns):
        self.labels = labels
        self.order = [at for at, _, _ in insns]
        self.pc = labels["main"]
        # The words logged by the instruction at each address.
        self.logged = {}
        flat = [(at, text.replace(" ", "")) for at, _, text in insns]
        entries = [at for at, text in flat if text.startswith("csmov%r15,(%r14)")]
        for at, name in zip(entries, ("main", "retry", "after")):
            self.logged[at] = atom.x64_words([labels[name] + 1])
        record = [at for at, text in flat if text.startswith("sslea0x38(%r14)")]
        self.logged[record[0]] = atom.x64_words(atom.x64_pass(labels, 0, atom.OLD, atom.OLD))
        self.record_at = record[0]

    def step(self, clock):
        words = list(self.logged.get(self.pc, []))
        if self.pc == self.labels["stamp"]:
            self.time = clock()
        if self.pc == self.record_at:
            words = atom.x64_words(atom.x64_pass(self.labels, self.time, atom.OLD, atom.OLD))
        self.pc = self.order[self.order.index(self.pc) + 1]
        return words


def x64_isa():
    data, labels, insns = atom.assemble_x64()
    task = X64Task(data, labels, insns)
    return Isa("x64", task, lambda w: w,
               lambda kind, t, pc: atom.x64_snapshot(kind, t, pc),
               lambda records: atom.x64_scenario(data, labels, records)), labels


def turn(isa, stop_pc, t_in, stamps, t_out, dispatches, breaks=(), through=0):
    """One dispatch from the task's PC at t_in (its registers two ticks
    later) to stop_pc, switched out there at t_out; through: the task
    passes stop_pc that many times first. breaks: (pc, records) in the
    order the task reaches them: the task runs to pc, the records follow
    and it runs on. [t_in, t_out, the PCs of the instructions it ran, in
    order] is appended to dispatches."""
    clock = iter(stamps)
    resume = isa.task.pc
    out = [{"k": "TASK_DISPATCH_TO", "tid": isa.tid, "pc": "0x%x" % resume, "t": t_in},
           isa.snapshot("REG_TO", t_in + 2, resume)]
    ran = []
    for pc, records in breaks:
        words, pcs = isa.run(pc, lambda: next(clock))
        out += [{"task": "words", "words": words}] + records
        ran += pcs
    words, pcs = isa.run(stop_pc, lambda: next(clock))
    for _ in range(through):
        ran += pcs + [isa.task.pc]
        words += isa.step_words(isa.task.step(lambda: next(clock)))
        more, pcs = isa.run(stop_pc, lambda: next(clock))
        words += more
    if next(clock, None) is not None:
        sys.exit("a counter value left unread")
    dispatches.append([t_in, t_out, ran + pcs])
    return out + [{"task": "words", "words": words},
                  isa.snapshot("REG_FROM", t_out, stop_pc),
                  {"k": "TASK_DISPATCH_FROM", "tid": isa.tid, "pc": "0x%x" % stop_pc,
                   "t": t_out + 2}]


def interruption(isa, kind, pc, t):
    """The records of an interrupt of the task at pc from tick t (its
    registers kept and given back), or of a kernel call it makes there."""
    if kind == "kcall":
        return [{"k": "KCALL", "u32": 9, "t": t}, {"k": "KCALL_RET", "u32": 9, "t": t + 3}]
    at = "0x%x" % pc
    return [{"k": "TASK_INT_BEGIN", "tid": isa.tid, "pc": at, "t": t},
            isa.snapshot("REG_FROM", t + 1, pc),
            isa.snapshot("REG_TO", t + 5, pc),
            {"k": "TASK_INT_END", "tid": isa.tid, "pc": at, "t": t + 6}]


def with_dispatches(s, dispatches):
    s["dispatches"] = dispatches
    return s


# Where main's block is left in the first turn (its entry logged) and where
# the retry block is interrupted (its entry logged), per ISA: instructions
# from the block's start.
RESUME_AT = {"a64": (2, 2), "ppc": (3, 3), "arm": (3, 3), "x64": (3, 3)}


def resume_scenarios(make_isa, outputs):
    for kind in ("interrupt", "kcall", "uninterrupted"):
        isa, labels = make_isa()
        left, into = RESUME_AT[isa.name]
        x64 = isa.name == "x64"
        order = isa.task.order if x64 else None
        at = (lambda label, n: order[order.index(labels[label]) + n]) if x64 else \
            (lambda label, n: labels[label] + 4 * n)
        dispatches = []
        records = turn(isa, at("main", left), 1000, [], 1100, dispatches)
        breaks = []
        if kind != "uninterrupted":
            breaks = [(at("retry", into), interruption(isa, kind, at("retry", into), 2030))]
        records += turn(isa, labels["done"], 2000, [2040], 2100, dispatches, breaks)
        outputs["%s_resume_%s.json" % (isa.name, kind)] = with_dispatches(isa.make(records),
                                                                        dispatches)


# The loop program: main's block, a loop of one block that logs its entry
# and counts x2 down, the block after it and "b .".
LOOP_SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
loop:   adr x21, .+1
        str x21, [x19, #8]!
        add x4, x4, #1
        subs x2, x2, #1
        b.ne loop
after:  adr x21, .+1
        str x21, [x19, #8]!
        add x5, x5, #1
done:   b done
"""
LOOP_PASSES = 3


def loop_scenarios(outputs):
    saved = sw.SOURCE
    sw.SOURCE = LOOP_SOURCE
    try:
        code, labels, insts = sw.assemble()
    finally:
        sw.SOURCE = saved
    one = [(A64_TID, 6, "main task")]
    for n in (0, 1, 2):
        task = sw.Task(labels, insts)
        task.x2 = LOOP_PASSES
        isa = Isa("a64", task, a64_words,
                  lambda kind, t, pc: {"k": kind, "tid": A64_TID, "t": t,
                                       "compressed": sw.regs(pc, sw.CALLER)},
                  None, A64_TID)
        dispatches = []
        loop = labels["loop"]
        records = turn(isa, loop, 1000, [], 1100, dispatches)
        records += turn(isa, loop, 2000, [], 2100, dispatches, through=n)
        records += turn(isa, labels["done"], 3000, [], 3100, dispatches)
        outputs["a64_loop_pass_%d.json" % n] = with_dispatches(
            sw.scenario(code, labels, one, records), dispatches)


# The AArch64 program with a block after the retry loop, as the other ISAs'
# programs have.
A64_AFTER = """
after:  adr x21, .+1
        str x21, [x19, #8]!
        add x5, x5, #1
done:   b done
"""


def a64_after_isa():
    saved = atom.SOURCE
    atom.SOURCE = saved.replace("done:   b done\n", A64_AFTER.lstrip("\n"))
    try:
        return a64_isa()
    finally:
        atom.SOURCE = saved


# The instructions of the after block's entry sequence before its entry is
# logged, at which the task is switched out.
ENTRY_SEQUENCE = {"a64": (1,), "ppc": (1, 2)}


def entry_switch_scenarios(make_isa, outputs):
    for kind in ("kcall", "interrupt"):
        for n in ENTRY_SEQUENCE[make_isa()[0].name]:
            isa, labels = make_isa()
            # The record's type word is logged by the instruction before the
            # retry branch.
            at = labels["after"] - 8
            dispatches = []
            records = turn(isa, labels["after"] + 4 * n, 1000, [1020], 1100, dispatches,
                           [(at, interruption(isa, kind, at, 1030))])
            records += turn(isa, labels["done"], 2000, [], 2100, dispatches)
            outputs["%s_entry_switch_%s_%d.json" % (isa.name, kind, n)] = with_dispatches(
                isa.make(records), dispatches)


def main():
    outputs = {}
    for make_isa in (a64_isa, ppc_isa, arm_isa, x64_isa):
        resume_scenarios(make_isa, outputs)
    loop_scenarios(outputs)
    for make_isa in (a64_after_isa, ppc_isa):
        entry_switch_scenarios(make_isa, outputs)
    for name, s in outputs.items():
        with open(os.path.join("tools", "scenarios", name), "w") as f:
            json.dump(s, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
