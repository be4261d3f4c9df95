#!/usr/bin/env python3
"""Writes the scenarios of PowerPC atomic sequences cut twice into
tools/scenarios/ (atomres_*.json), on the lwarx/stwcx. retry loop of
gen_scenario_atomics.py run by its interpreter (the stwcx. storing at
once, so one pass):

  atomres_ppc_{kind}_{i}_{j}
      switched out at s + 4i inside the operation's sequence (s the
      time-base read; i from 1, the stwcx.), resumed there, then cut at
      s + 4j (j > i) of the same sequence by an interrupt that records no
      registers (kind "interrupt": INT_USR, INT_END) or by a kernel call
      ("kcall"); then run to "b ."
  atomres_ppc_plain_{i}
      the control: the same switch, no second cut
  atomres_ppc_marker_{kind}_{k}
      one dispatch through a block whose entry is the kind-3 marker (li 17,
      273 and its log store), cut k instructions into it (k = 1: between
      the two) by an interrupt that records no registers or a kernel call

Every scenario carries "dispatches": [[from, to, [pc, ...]], ...], the
ticks at which each of the task's dispatches began and ended and the PCs
of the instructions it ran, in order (from the interpreter, never from the
program's output). Run from the repository root after changing the program
(needs llvm-mc); the scenarios are committed.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_scenario_interrupts as gi  # noqa: E402

CUTS = {"interrupt": ("INT_USR", "INT_END"), "kcall": ("KCALL", "KCALL_RET")}


def cut(kind, t):
    begin, end = CUTS[kind]
    return [{"k": begin, "u32": 9, "t": t}, {"k": end, "u32": 9, "t": t + 3}]


# (i, j): the switch at s + 4i, the second cut at s + 4j. The record's
# stores from s + 8: the time, the old value, the new one, the status (at
# s + 24, after mfcr), the address (s + 28), the PC (s + 40, after lis and
# addi) and the type (s + 48, after li); the retry branch at s + 52. The
# switch at the stwcx. (1) or at the record's first store (2): controls
# whose resume lies at or below that store.
PLACES = [(1, 5), (2, 6), (3, 4), (3, 10), (5, 7), (8, 9), (9, 10), (12, 13)]


def scenario(i, j, kind):
    isa, labels = gi.ppc_isa()
    s = labels["stamp"]
    dispatches = []
    records = gi.turn(isa, s + 4 * i, 1000, [1040], 1100, dispatches)
    breaks = [] if j is None else [(s + 4 * j, cut(kind, 2050))]
    records += gi.turn(isa, labels["done"], 2000, [], 2100, dispatches, breaks)
    return gi.with_dispatches(isa.make(records), dispatches)


# PowerPC: a block whose entry is the kind-3 marker (li 17, 273 and its
# log store) after main's block, five more instructions, the block after
# it and "b .".
MARKER_SOURCE = """
main:   lis 9, {main+1@ha}
        addi 9, 9, {main+1@l}
        log 9
        addi 3, 3, 1
mark:   li 17, 273
        log 17
        addi 3, 3, 1
        addi 4, 4, 1
        addi 5, 5, 1
        addi 6, 6, 1
        addi 7, 7, 1
after:  lis 9, {after+1@ha}
        addi 9, 9, {after+1@l}
        log 9
done:   b done
"""


def marker_isa():
    saved = gi.atom.PPC_SOURCE
    gi.atom.PPC_SOURCE = MARKER_SOURCE
    try:
        return gi.ppc_isa()
    finally:
        gi.atom.PPC_SOURCE = saved


def marker_scenario(k, kind):
    """Cut k instructions into the marker's block (between the li and its
    log store for k = 1) by an interrupt that records no registers or a
    kernel call."""
    isa, labels = marker_isa()
    at = labels["mark"] + 4 * k
    dispatches = []
    out = gi.turn(isa, labels["done"], 1000, [], 1100, dispatches, [(at, cut(kind, 1050))])
    return gi.with_dispatches(isa.make(out), dispatches)


def main():
    outputs = {}
    for k in range(1, 7):
        for kind in ("interrupt", "kcall"):
            outputs["atomres_ppc_marker_%s_%d" % (kind, k)] = marker_scenario(k, kind)
    for i, j in PLACES:
        for kind in ("interrupt", "kcall"):
            outputs["atomres_ppc_%s_%d_%d" % (kind, i, j)] = scenario(i, j, kind)
    for i in sorted({i for i, _ in PLACES}):
        outputs["atomres_ppc_plain_%d" % i] = scenario(i, None, None)
    for name, sc in outputs.items():
        with open(os.path.join("tools", "scenarios", name + ".json"), "w") as f:
            json.dump(sc, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
