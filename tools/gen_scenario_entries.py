#!/usr/bin/env python3
"""Writes the scenarios of tasks cut around block entries and inside code
without block entries into tools/scenarios/ (entries_*.json):

  entries_arm_{kind}_{place}
      ARM: a block whose entry is the offset form (sub r6, pc, #7, then
      str r6, [r5, #4], then the pointer advance add r5, r5, #4: the entry
      reaches the log at the advance), cut with the task at each instruction
      from the one before the entry ("before") through the entry's sub,
      str and add ("sub", "str", "add") to the one after it ("body"). kind:
      "switch" switched out there and resumed on the same core; "move"
      resumed on core 1; "end" switched out there and the recording ends;
      "saved" an interrupt that gives back the task's registers (REG_FROM,
      INT_USR, INT_END, REG_TO); "interrupt" one that records none
      (INT_USR, INT_END); "kcall" a kernel call
  entries_arm273_{kind}_{place}
      the same with a block opened by the 273 marker (mov r6, #273, then
      the offset store and the advance), switched out, moved, ended or
      interrupted with the registers given back
  entries_a64_call_{kind}_{place}
      AArch64: main's block (its entry, a store, a direct call to "lib", a
      function without block entries, then a second store) and the block
      after it; the task is switched out inside lib ("lib1", at its ret
      "libret") and resumed there on the same core ("switch") or on core 1
      ("move"), or switched out at the call itself ("bl") or at the
      instruction the call returns to ("back"), the controls
  entries_a64_brcall_{kind}_{place}
      the same program entered through a block that ends with br into
      main's block

Every program is assembled with llvm-mc (through gen_backend_snippets) and
run here, instruction by instruction, by the interpreters of
gen_scenario_stores.py (extended with calls and returns). Each scenario
carries "dispatches": [[core, from, to, [pc, ...]], ...], the ticks each of
the task's dispatches began and ended at and the PCs of the instrumented
instructions it ran, in order (instructions of code without block entries
are not counted by anyone and are left out), and "stores": [[address, size,
data, dispatch], ...], the task's stores, oldest first, each with the
index of the dispatch that made it (on AArch64 the data is the value the
store overwrote, as its record gives it). Run from the repository
root after changing the programs; the scenarios are committed, so their
users need no assembler.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_scenario_stores as st  # noqa: E402

# ---------------------------------------------------------------- ARM

ARM_ENTRY_SOURCE = """
main:   sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        add r3, r3, #1
        add r3, r3, #1
entry:  {entry}
        str r6, [r5, #4]
        add r5, r5, #4
body:   add r4, r4, #1
        add r4, r4, #1
        add r4, r4, #1
        add r4, r4, #1
after:  sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        add r3, r3, #1
done:   b done
"""
ARM_ENTRY_FORMS = {"arm": "sub r6, pc, #7", "arm273": "mov r6, #273"}
ARM_PLACES = (("before", -4), ("sub", 0), ("str", 4), ("add", 8), ("body", 12))


def arm_snapshot(kind, tick, pc):
    return st.arm_snapshot(kind, tick, pc)


def cut_dispatch(records, t_in, resume, body, t_out, stop, snapshot):
    return records + st.dispatch_records(snapshot, t_in, resume, body, t_out, stop)


class Account:
    """The PCs each dispatch ran (of instrumented code) and the stores."""

    def __init__(self, counted=lambda pc: True):
        self.dispatches = []
        self.stores = []
        self.counted = counted

    def add(self, core, t_in, t_out, pcs):
        self.dispatches.append([core, t_in, t_out, [pc for pc in pcs if self.counted(pc)]])


class Tracked:
    """st.Run keeping the PCs run since the last take."""

    def __init__(self, task):
        self.run = st.Run(task)
        self.pcs = []

    def run_to(self, pc):
        while self.run.task.pc != pc:
            self.step()

    def step(self):
        self.pcs.append(self.run.task.pc)
        self.run.step()

    def take(self):
        ran, words = self.run.take()
        pcs, self.pcs = self.pcs, []
        if ran != len(pcs):
            sys.exit("lost count of the PCs run")
        return pcs, words


def cut_scenario(kind, tracked, stop, done, snapshot, make, start_pc, quiet=None):
    """The task run to stop, cut there by kind, then run to done. The
    records of the cores and the account. "quiet": a switch at quiet first
    (a dispatch of its own), so that the dispatch cut at stop logs nothing
    when stop is inside the entry."""
    account = Account(getattr(tracked, "counted", lambda pc: True))
    records = []
    if kind == "quiet":
        tracked.run_to(quiet)
        pcs_q, words_q = tracked.take()
        records = st.dispatch_records(snapshot, 500, start_pc, [{"task": "words", "words": words_q}],
                                      600, quiet)
        account.add(0, 500, 600, pcs_q)
        start_pc, kind = quiet, "switch"
    stored_q = len(tracked.run.stores)
    tracked.run_to(stop)
    pcs_a, words_a = tracked.take()
    stored_a = len(tracked.run.stores)
    tracked.run_to(done)
    pcs_b, words_b = tracked.take()
    # Each store with the dispatch that made it.
    base = len(account.dispatches)
    account.stores = [list(x) + [base - 1 if i < stored_q else
                                 base if i < stored_a or kind == "end" else base + 1]
                      for i, x in enumerate(tracked.run.stores)]
    if kind in ("saved", "interrupt", "kcall"):
        account.stores = [x[:3] + [0] for x in account.stores]
        body = ([{"task": "words", "words": words_a}]
                + st.cut_records(kind, snapshot, 1045, stop)
                + [{"task": "words", "words": words_b}])
        cores = [{"startTime": 1000, "records": st.dispatch_records(
            snapshot, 1000, start_pc, body, 1100, done)}]
        account.add(0, 1000, 1100, pcs_a + pcs_b)
        return make(cores), account
    # A dispatch that logged nothing has no log usage record.
    first = records + st.dispatch_records(snapshot, 1000, start_pc,
                                          [{"task": "words", "words": words_a}] if words_a else [],
                                          1100, stop)
    account.add(0, 1000, 1100, pcs_a)
    if kind == "end":
        account.stores = account.stores[:stored_a]
        return make([{"startTime": 1000, "records": first}]), account
    second = st.dispatch_records(snapshot, 2000, stop, [{"task": "words", "words": words_b}],
                                 2100, done)
    if kind == "move":
        account.add(1, 2000, 2100, pcs_b)
        return make(st.on_two_cores(first, second)), account
    account.add(0, 2000, 2100, pcs_b)
    return make([{"startTime": 1000, "records": first + second}]), account


def arm_entries(outputs):
    for form, entry in ARM_ENTRY_FORMS.items():
        source = ARM_ENTRY_SOURCE.format(entry=entry)
        code, labels, insts = st.assemble_fixed("arm", source, st.ARM_TEXT, "little")
        kinds = ("switch", "move", "end", "saved") + (
            ("interrupt", "kcall") if form == "arm" else ())
        for kind in kinds:
            for place, offset in ARM_PLACES:
                tracked = Tracked(st.ArmTask(labels, insts, st.ARM_REGS, None))
                s, account = cut_scenario(
                    kind, tracked, labels["entry"] + offset, labels["done"], arm_snapshot,
                    lambda cores: st.arm_scenario(code, labels, cores), labels["main"])
                s["dispatches"] = account.dispatches
                s["stores"] = account.stores
                outputs["entries_%s_%s_%s" % (form, kind, place)] = s


# ---------------------------------------------------------------- PowerPC
# and AArch64 block entries

# The block entry (PowerPC: lis, addi, stwu of the block's address plus
# one; AArch64: adr, str of it), cut at each of its instructions as ARM's.
PPC_ENTRY_SOURCE = """
main:   lis 9, {main+1@ha}
        addi 9, 9, {main+1@l}
        log 9
        addi 3, 3, 1
        addi 3, 3, 1
entry:  lis 9, {entry+1@ha}
        addi 9, 9, {entry+1@l}
        log 9
body:   addi 4, 4, 1
        addi 4, 4, 1
        addi 4, 4, 1
after:  lis 9, {after+1@ha}
        addi 9, 9, {after+1@l}
        log 9
        addi 3, 3, 1
done:   b done
"""
PPC_PLACES = (("lis", 0), ("addi", 4), ("stwu", 8))
A64_ENTRY_SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
        add x3, x3, #1
entry:  adr x21, .+1
        str x21, [x19, #8]!
body:   add x4, x4, #1
        add x4, x4, #1
        add x4, x4, #1
after:  adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
done:   b done
"""
A64_PLACES = (("adr", 0), ("str", 4))
ENTRY_KINDS = ("quiet", "move", "saved", "kcall")


def entries_of(outputs, prefix, places, build, snapshot, make_task, start):
    code, labels, insts = build()
    for kind in ENTRY_KINDS:
        for place, offset in places:
            tracked = Tracked(make_task(labels, insts))
            s, account = cut_scenario(
                kind, tracked, labels["entry"] + offset, labels["done"], snapshot,
                lambda cores: start(code, labels, cores), labels["main"],
                quiet=labels["entry"] - 8)
            s["dispatches"] = account.dispatches
            s["stores"] = account.stores
            outputs["entries_%s_%s_%s" % (prefix, kind, place)] = s


def ppc_a64_entries(outputs):
    entries_of(outputs, "ppc", PPC_PLACES, lambda: st.assemble_ppc(PPC_ENTRY_SOURCE),
               st.ppc_snapshot, lambda labels, insts: st.PpcTask(labels, insts, {}),
               st.ppc_scenario)
    entries_of(outputs, "a64", A64_PLACES,
               lambda: st.assemble_fixed("a64", A64_ENTRY_SOURCE, st.A64_TEXT, "little"),
               st.a64_snapshot, lambda labels, insts: st.A64Task(labels, insts, {}, {}),
               st.a64_scenario)


# ---------------------------------------------------------------- AArch64

# main's block: its entry, an 8-byte store (its pre-image and address
# logged before it), a direct call to lib (no block entry: the call is no
# branch and main's block goes on after it), a second store; then the
# block after it. lib: three instructions and ret. "brcall": main is
# entered from a block of its own that ends with br.
A64_CALL_SOURCE = """
{prefix}main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
        ldr x20, [x0]
        str x20, [x19, #8]!
        str x0, [x19, #8]!
        str x1, [x0]
bl:     bl lib
back:   add x3, x3, #1
        ldr x20, [x2]
        str x20, [x19, #8]!
        str x2, [x19, #8]!
        str x1, [x2]
        add x4, x4, #1
after:  adr x21, .+1
        str x21, [x19, #8]!
        add x5, x5, #1
done:   b done
lib:    add x6, x6, #1
lib1:   add x6, x6, #1
        add x6, x6, #1
libret: ret
"""
A64_BR_PREFIX = """start:  adr x21, .+1
        str x21, [x19, #8]!
        add x7, x7, #1
        adr x9, main
        br x9
"""
A64_CALL_REGS = {0: st.A64_DATA, 1: 0x5A5A, 2: st.A64_DATA + 8}
A64_CALL_MEMORY = {st.A64_DATA: 0x1111, st.A64_DATA + 8: 0x2222}


class A64CallTask(st.A64Task):
    """The store programs' interpreter with calls, returns, br and adr of
    any register."""

    def __init__(self, labels, insts):
        super().__init__(labels, insts, A64_CALL_REGS, A64_CALL_MEMORY)
        self.pc = labels.get("start", labels["main"])

    def step(self):
        text = self.insts[(self.pc - st.A64_TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.split(",")]
        if op == "bl":
            self.x[30] = self.pc + 4
            self.pc = self.labels[args[0]]
            return [], []
        if op == "ret":
            self.pc = self.x[30]
            return [], []
        if op == "br":
            self.pc = self.reg(args[0])
            return [], []
        if op == "adr" and args[0] != "x21":
            self.x[int(args[0][1:])] = self.labels[args[1]]
            self.pc += 4
            return [], []
        return super().step()


def a64_scenario(code, labels, cores):
    s = st.a64_scenario(code, labels, cores)
    s["programs"][0]["functions"] = [
        {"name": name, "address": "0x%x" % labels[name], "size": labels[end] - labels[name]}
        for name, end in (("main", "lib"), ("lib", "end"))]
    return s


def a64_calls(outputs):
    for form, prefix in (("call", ""), ("brcall", A64_BR_PREFIX)):
        source = A64_CALL_SOURCE.format(prefix=prefix)
        code, labels, insts = st.assemble_fixed("a64", source, st.A64_TEXT, "little")
        start = labels.get("start", labels["main"])

        def snapshot(kind, tick, pc):
            # The return address: the call's once it was made.
            lr = labels["back"] if pc >= labels["back"] else st.CALLER
            return {"k": kind, "tid": st.TID, "t": tick,
                    "compressed": {"layout": "0x%x" % st.LAYOUT, "mask": 0,
                                   "values": [pc, lr, st.STACK]}}

        places = [("bl", labels["bl"]), ("lib1", labels["lib1"]), ("libret", labels["libret"]),
                  ("back", labels["back"])]
        for kind in ("switch", "move"):
            for place, stop in places:
                task = A64CallTask(labels, insts)
                tracked = Tracked(task)
                tracked.counted = lambda pc: pc < labels["lib"]
                s, account = cut_scenario(
                    kind, tracked, stop, labels["done"], snapshot,
                    lambda cores: a64_scenario(code, labels, cores), start)
                s["dispatches"] = account.dispatches
                s["stores"] = account.stores
                outputs["entries_a64_%s_%s_%s" % (form, kind, place)] = s


def main():
    outputs = {}
    arm_entries(outputs)
    ppc_a64_entries(outputs)
    a64_calls(outputs)
    for name, s in outputs.items():
        with open(os.path.join("tools", "scenarios", name + ".json"), "w") as f:
            json.dump(s, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
