#!/usr/bin/env python3
"""Writes the store-cut scenarios into tools/scenarios/ (store_cuts_*.json)
and what each of them ran into tools/scenarios/store_cuts_expected.txt (the
form of stores_expected.txt, each store followed by "in D", the dispatch that
made it, counted from 0): a task interrupted early in a dispatch, then
running one or more whole stores, then cut inside a later store's record,
all in one block.

  store_cuts_{a64,arm,ppc,x64}_{kcall,interrupt,plain}_s{K}_p{N}_{inside,between}
      after the block's entry a kernel call or an interrupt (INT_USR,
      INT_END; "plain": neither), then K whole stores (each its record and
      the store), then a store of N pairs whose record is cut by a switch
      inside it ("inside": AArch64 and PowerPC between its two log stores,
      ARM and x86-64 before the pointer advance) or between the
      record and the store ("between"); the task resumes there in a second
      dispatch and runs to its end. N is 2 and 4 on ARM (an stm of N
      registers, its record in the N-register form) and 2 on AArch64 (an
      stp of two x registers)
  store_cuts_{arm,ppc}_{kcall,interrupt}_fixup_s{K}_p{N}
      the same program, the cut an interrupt or kernel call at the later
      store carrying the kernel's fix-up of it, in one dispatch (N is 2 on
      ARM only)
  store_cuts_a64_widths_{kcall,interrupt}_{in8,in8_next}_{in4,after},
  store_cuts_a64_widths_plain_in4
      AArch64: an 8-byte store, then a 4-byte stlr; a kernel call or an
      interrupt inside the 8-byte store's record ("in8", between its two
      log stores) or just after it ("in8_next"), then a switch inside the
      stlr's record ("in4") or after the stlr ("after"); "plain": the
      switch alone
  store_cuts_{a64,arm,ppc}_twice_kcall, store_cuts_a64_twice_{none,kcall_after}
      one dispatch: a kernel call inside the whole store's record ("none":
      no kernel call; "kcall_after": after the whole store), an interrupt
      saving the registers inside the next store's record, another at that
      store

  store_cuts_a64_pair_{switch_in1,switch_in2,kcall_whole_switch_in2,
      saved_in1_switch_in2}
      AArch64, the stp of two x registers after one whole store: a switch
      inside its record after its first value or its first pair; a kernel
      call at the whole store, or an interrupt saving the registers after
      the stp's first value, then a switch after its first pair
  store_cuts_arm_ended_at_store_{kcall,interrupt}
      ARM: a dispatch that ends at the whole store before it runs, the
      next switched out one instruction before the cut store, resumed there
      and stopped at that store by a kernel call or an interrupt
  store_cuts_{ppc,a64}_resume_{task_int,task_int_bare}_{inside,inside_store}
      switched out inside the cut store's record (K = 1), resumed there and
      interrupted at once by a task interrupt (with its registers or
      without); then run to the end, or switched out again at the store
  store_cuts_arm_post_{w4e,w1,w8,after}
      ARM, the post-indexed record form (each record store moves the
      pointer): a word store whose record directly follows the block
      entry's word, then a word, a byte, a half-word store and an strd; the
      task switched out between a store's record and the store (the first
      word store, the byte store, the strd: the store runs in the next
      dispatch, its record lies in the older one) or, the control, after
      the strd
  store_cuts_arm_post_resumed_{empty,saved_task_int,task_int_at}
      the same program: switched out between the byte store's record and
      the store, resumed there, and switched out again two instructions on
      ("empty"); an interrupt that saves the registers there, then one of
      the task's own two instructions on ("saved_task_int"); switched out
      there, then the task's own interrupt where it resumes
      ("task_int_at")

The programs are assembled and run by the interpreters of
gen_scenario_stores.py; the expected counts and stores come from them. Run
from the repository root after changing the programs; the scenarios are
committed, so their users need no assembler.
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_scenario_stores as st  # noqa: E402
from randcheck import arm as rc_arm  # noqa: E402

PREFIX = "store_cuts"


# ---------------------------------------------------------------- programs

def arm_source(k, n):
    """ARM: the entry, the cut, K word stores (data r1, address r0, which
    moves on 4 after each), then the cut store: a str of r2 or an stm of N
    registers from r7 on."""
    lines = ["main:   sub r6, pc, #7", "str r6, [r5, #4]", "add r5, r5, #4",
             "add r3, r3, #1", "cut:    add r4, r4, #1"]
    for _ in range(k):
        lines += ["str r1, [r5, #4]", "str r0, [r5, #8]", "add r5, r5, #8", "str r1, [r0]",
                  "add r0, r0, #4"]
    if n == 1:
        lines += ["str r2, [r5, #4]", "str r0, [r5, #8]", "add r5, r5, #8",
                  "store:  str r2, [r0]"]
    else:
        regs = ["r%d" % (7 + i) for i in range(n)]
        lines += ["str r7, [r5, #4]", "str r0, [r5, #8]"]
        lines += ["str %s, [r5, #%d]" % (r, 8 + 4 * i) for i, r in enumerate(regs) if i > 0]
        lines += ["movw r6, #%d" % (318 + n), "str r6, [r5, #%d]" % (8 + 4 * n),
                  "add r5, r5, #%d" % (8 + 4 * n), "store:  stm r0, {%s}" % ", ".join(regs)]
    lines += ["add r4, r4, #1", "after:  sub r6, pc, #7", "str r6, [r5, #4]", "add r5, r5, #4",
              "done:   b done"]
    return "\n".join(lines)


ARM_REGS = dict(st.ARM_REGS); ARM_REGS.update({2: 0x2222AAAA, 7: 0x77777777, 8: 0x88888888, 9: 0x99999999,
                 10: 0xAAAA0000})


def arm_isa(k, n):
    code, labels, insts = st.assemble_fixed("arm", arm_source(k, n), st.ARM_TEXT, "little")
    inside = labels["store"] - 4
    return dict(code=code, labels=labels, inside=inside, snapshot=st.arm_snapshot, bytes=4,
                task=lambda: st.ArmTask(labels, insts, ARM_REGS, None),
                build=lambda cores: st.arm_scenario(code, labels, cores))


def a64_source(k, n=1):
    """AArch64: the entry, the cut, K 8-byte stores (pre-image, address; x0
    moves on 8 after each), then the cut store: an str or an stp of two x
    registers (its record a pre-image and address pair for each 8 bytes,
    lowest first)."""
    lines = ["main:   adr x21, .+1", "str x21, [x19, #8]!", "add x3, x3, #1",
             "cut:    add x4, x4, #1"]
    for _ in range(k):
        lines += ["ldr x20, [x0]", "str x20, [x19, #8]!", "str x0, [x19, #8]!", "str x1, [x0]",
                  "add x0, x0, #8"]
    if n == 1:
        lines += ["ldr x20, [x0]", "str x20, [x19, #8]!", "resume: str x0, [x19, #8]!",
                  "store:  str x2, [x0]", "add x5, x5, #1", "after:  adr x21, .+1",
                  "str x21, [x19, #8]!", "done:   b done"]
        return "\n".join(lines)
    for i in range(n - 1):
        lines += ["ldr x20, [x0, #%d]" % (8 * i), "str x20, [x19, #8]!", "add x6, x0, #%d" % (8 * i),
                  "str x6, [x19, #8]!"]
    last = 8 * (n - 1)
    lines += ["ldr x20, [x0, #%d]" % last, "str x20, [x19, #8]!", "add x6, x0, #%d" % last,
              "resume: str x6, [x19, #8]!",
              "store:  " + {1: "str x2, [x0]", 2: "stp x1, x2, [x0]", 4: "stp q1, q2, [x0]"}[n],
              "add x5, x5, #1", "after:  adr x21, .+1", "str x21, [x19, #8]!", "done:   b done"]
    return "\n".join(lines)


A64_REGS = {0: st.A64_DATA, 1: 0x5A5A, 2: 0xC3C3}
A64_MEMORY = {st.A64_DATA + 8 * i: 0x1111 * (i + 1) for i in range(8)}


class A64PairTask(st.A64Task):
    """The stores' AArch64 interpreter with loads at an offset and stp of x
    registers (8-byte stores, the lower address first)."""

    def step(self):
        text = self.insts[(self.pc - st.A64_TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("[", "").replace("]", "").split(",")]
        if op == "ldr" and len(args) == 3:
            address = self.reg(args[1]) + int(args[2].lstrip("#"))
            self.x[int(args[0][1:])] = self.memory.get(address, 0)
        elif op == "stp":
            base = self.reg(args[2])
            values = [self.reg(args[0]), self.reg(args[1])]
            stores = []
            for i, v in enumerate(values):
                stores.append((base + 8 * i, 8, self.memory.get(base + 8 * i, 0)))
                self.memory[base + 8 * i] = v
            self.pc += 4
            return [], stores
        else:
            return super().step()
        self.pc += 4
        return [], []


def a64_isa(k, n):
    code, labels, insts = st.assemble_fixed("a64", a64_source(k, n), st.A64_TEXT, "little")
    return dict(code=code, labels=labels, inside=labels["resume"], snapshot=st.a64_snapshot,
                bytes=8, task=lambda: A64PairTask(labels, insts, A64_REGS, A64_MEMORY),
                build=lambda cores: st.a64_scenario(code, labels, cores))


def ppc_source(k):
    """PowerPC: the entry, the cut, K word stores (data r20 + i at 8 + 4i
    from r5), then the cut store of r24. A word store's record is its data,
    then its address, computed into r16 before the two logs (the back end
    takes a word store whose record ends with another register for no
    store record)."""
    lines = ["main:   lis 9, {main+1@ha}", "addi 9, 9, {main+1@l}", "log 9", "addi 3, 3, 1",
             "cut:    addi 6, 6, 1"]
    for i in range(k):
        o = 8 + 4 * i
        lines += ["addi 16, 5, %d" % o, "log %d" % (20 + i), "log 16",
                  "stword %d, %d(5)" % (20 + i, o)]
    o = 8 + 4 * k
    lines += ["addi 16, 5, %d" % o, "log 24", "inside: log 16", "store:  stword 24, %d(5)" % o,
              "addi 6, 6, 1", "after:  lis 9, {after+1@ha}", "addi 9, 9, {after+1@l}", "log 9",
              "done:   b done"]
    return "\n".join(lines)


PPC_REGS = {5: st.PPC_DATA, 20: 0x20202020, 21: 0x21212121, 22: 0x22222222, 24: 0x24242424}


def ppc_isa(k, n):
    code, labels, insts = st.assemble_ppc(ppc_source(k))
    return dict(code=code, labels=labels, inside=labels["inside"], snapshot=st.ppc_snapshot,
                bytes=4, task=lambda: st.PpcTask(labels, insts, PPC_REGS),
                build=lambda cores: st.ppc_scenario(code, labels, cores))


def x64_source(k):
    """x86-64: the entry, the cut, K 8-byte stores of rax at 0x40 + 8i from
    rbx, then the cut store of rdx; each record an es sequence whose nopl
    gives its length."""
    import gen_scenario_code_x64 as x64
    lines = ["main:", x64.BLOCK_ENTRY.rstrip("\n"), "mov $0x500000, %rbx", "mov $0x1234, %rax",
             "mov $0x5678, %rdx", "cut:", "add $1, %rcx"]
    for i in range(k + 1):
        o = 0x40 + 8 * i
        reg = "%rax" if i < k else "%rdx"
        lines += ["record%d:" % i, "es nopl {length%d}(%%rax)" % i,
                  "es lea 0x%x(%%rbx), %%r15" % o, "es mov %r15, 8(%r14)",
                  "es mov %s, (%%r14)" % reg]
        lines += ["advance:" if i == k else "advance%d:" % i, "es lea 16(%r14), %r14"]
        lines += ["store:" if i == k else "store%d:" % i, "mov %s, 0x%x(%%rbx)" % (reg, o)]
    lines += ["add $1, %rcx", "after:", x64.BLOCK_ENTRY.rstrip("\n"), "done:", "jmp done"]
    return "\n".join(lines) + "\n", k + 1


def x64_isa(k, n):
    import gen_scenario_code_x64 as x64
    template, records = x64_source(k)
    lengths = {"length%d" % i: 0x7F for i in range(records)}
    for _ in range(2):
        source = template.format(**lengths)
        with tempfile.TemporaryDirectory() as tmp:
            data, labels, insns = x64.build(tmp, source, "main")
        store_of = lambda i: labels["store" if i == records - 1 else "store%d" % i]  # noqa: E731
        lengths = {"length%d" % i: store_of(i) - labels["record%d" % i] for i in range(records)}
    if source != template.format(**lengths):
        sys.exit("the es nopl does not give the sequence's length")
    lines = [l.strip() for l in source.splitlines() if l.strip() and not l.endswith(":")]
    if len(lines) != len(insns):
        sys.exit("%d instructions disassembled for %d lines" % (len(insns), len(lines)))
    labels["end"] = insns[-1][0] + insns[-1][1]
    insts = {a: (m, lines[i]) for i, (a, m, _) in enumerate(insns)}
    return dict(code=data, labels=labels, inside=labels["advance"], snapshot=st.x64_snapshot,
                bytes=8, task=lambda: st.X64Task(labels, insts),
                build=lambda cores: st.x64_scenario(data, labels, cores))


ISAS = {"a64": a64_isa, "arm": arm_isa, "ppc": ppc_isa, "x64": x64_isa}


# AArch64: an 8-byte store, its record the pre-image then the address, then
# a 4-byte stlr whose record is the address then the pre-image coded as a
# 4-byte value (its complement, the upper half all ones).
A64_WIDTHS_SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
        ldr x20, [x0]
        str x20, [x19, #8]!
in8:    str x0, [x19, #8]!
        str x1, [x0]
        add x4, x4, #1
        add x6, x0, #8
        str x6, [x19, #8]!
        ldr w20, [x6]
        mvn x20, x20
in4:    str x20, [x19, #8]!
st4:    stlr w2, [x6]
        add x5, x5, #1
after:  adr x21, .+1
        str x21, [x19, #8]!
done:   b done
"""


class A64WidthsTask(st.A64Task):
    """The stores' AArch64 interpreter with the 4-byte load, mvn and the
    4-byte store-release."""

    def step(self):
        text = self.insts[(self.pc - st.A64_TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("[", "").replace("]", "").split(",")]
        if op == "ldr" and args[0].startswith("w"):
            self.x[int(args[0][1:])] = self.memory.get(self.reg(args[1]), 0) & 0xFFFFFFFF
        elif op == "mvn":
            self.x[int(args[0][1:])] = ~self.reg(args[1]) & 0xFFFFFFFFFFFFFFFF
        elif op == "stlr":
            address = self.reg(args[1])
            old = self.memory.get(address, 0)
            self.memory[address] = (old & ~0xFFFFFFFF) | (self.reg(args[0]) & 0xFFFFFFFF)
            self.pc += 4
            return [], [(address, 4, old & 0xFFFFFFFF)]
        else:
            return super().step()
        self.pc += 4
        return [], []


# ARM, post-indexed record stores: every width the back end records, the
# first record directly after the entry's word.
ARM_POST_SOURCE = """
main:   sub r6, pc, #7
        str r6, [r5], #4
        str r1, [r5], #4
        str r0, [r5], #4
w4e:    str r1, [r0]
        add r7, r0, #8
        str r2, [r5], #4
        str r7, [r5], #4
w4:     str r2, [r7]
        add r7, r0, #16
        and r6, r2, #255
        str r7, [r5], #4
        str r6, [r5], #4
w1:     strb r2, [r7]
        add r7, r0, #24
        lsl r6, r3, #16
        lsr r6, r6, #16
        orr r6, r6, #0xff000000
        orr r6, r6, #0xff0000
        str r7, [r5], #4
        str r6, [r5], #4
w2:     strh r3, [r7]
        add r7, r0, #32
        add r6, r7, #4
        str r2, [r5], #4
        str r7, [r5], #4
        str r3, [r5], #4
        str r6, [r5], #4
w8:     strd r2, r3, [r7]
after:  add r4, r4, #1
        sub r6, pc, #7
        str r6, [r5], #4
done:   b done
"""


class ArmPostTask(rc_arm.Task):
    """The random check's ARM interpreter (post-indexed record stores,
    byte, half-word and double-word stores) with fixed registers."""

    def __init__(self, labels, insts):
        st.ArmTask.__init__(self, labels, insts, ARM_REGS, None)
        self.zero = False

    def step(self):
        # An strd's two words as the stream gives them: the lower first.
        out, stored = super().step()
        return out, sorted(stored)


def arm_post(expected, outputs):
    """Switched out between each store's post-indexed record and the store;
    the control: after the last store."""
    code, labels, insts = st.assemble_fixed("arm", ARM_POST_SOURCE, st.ARM_TEXT, "little")
    p = dict(labels=labels, snapshot=st.arm_snapshot, task=lambda: ArmPostTask(labels, insts),
             build=lambda cores: st.arm_scenario(code, labels, cores))
    for place in ("w4e", "w1", "w8", "after"):
        turns(expected, outputs, "%s_arm_post_%s" % (PREFIX, place), p,
              [("switch", labels[place])])
    # The stretch that resumes at the byte store runs it and logs nothing
    # before its next kernel record (a switch; an interrupt of the task's
    # own after an interrupt that saved the registers there): the record in
    # the older stretch gives the store. A dispatch that logged nothing has
    # no place for it: the store is written with the older dispatch, where
    # its record lies. "task_int_at": the task's own interrupt where it
    # resumes, then words, which take the store for the newer dispatch.
    w1 = labels["w1"]
    for name, stops in (("empty", [("switch", w1), ("switch", w1 + 8)]),
                        ("saved_task_int", [("saved", w1), ("task_int", w1 + 8)]),
                        ("task_int_at", [("switch", w1), ("task_int", w1)])):
        turns(expected, outputs, "%s_arm_post_resumed_%s" % (PREFIX, name), p, stops)
        if name == "empty":
            at = expected.lines.index("scenario %s_arm_post_resumed_empty" % PREFIX)
            expected.lines[at:] = [l.replace(" 1 0xaa in 1", " 1 0xaa in 0")
                                   for l in expected.lines[at:]]


# ---------------------------------------------------------------- scenarios

class Expected:
    """The account of stores_expected.txt, each store followed by the
    dispatch that made it ("in D", D counted from 0)."""

    def __init__(self):
        self.lines = []

    def add(self, name, dispatches, stores, made_in):
        self.lines.append("scenario %s" % name)
        for core, t_in, t_out, ran in dispatches:
            self.lines.append("dispatch %d %d %d %d" % (core, t_in, t_out, ran))
        for (address, size, data), d in zip(stores, made_in):
            self.lines.append("store 0x%x %d 0x%x in %d" % (address, size, data, d))


def places(isa, p):
    """Where the cut store's record is cut."""
    return [("inside", p["inside"]), ("between", p["labels"]["store"])]


def switched(expected, outputs, isa, k, n):
    """Interrupted (or not) at cut, then switched out inside the cut
    store's record or between it and the store; resumed there."""
    p = ISAS[isa](k, n)
    labels, snapshot = p["labels"], p["snapshot"]
    for kind in ("kcall", "interrupt", "plain"):
        for place, stop in places(isa, p):
            run = st.Run(p["task"]())
            run.run_to(labels["cut"])
            ran_a, words_a = run.take()
            run.run_to(stop)
            ran_b, words_b = run.take()
            older = len(run.stores)
            run.run_to(labels["done"])
            ran_c, words_c = run.take()
            body = [{"task": "words", "words": words_a}]
            if kind != "plain":
                body += st.cut_records(kind, snapshot, 1045, labels["cut"])
            body += [{"task": "words", "words": words_b}] if words_b else []
            name = "%s_%s_%s_s%d_p%d_%s" % (PREFIX, isa, kind, k, n, place)
            outputs[name] = p["build"]([{"startTime": 1000, "records": (
                st.dispatch_records(snapshot, 1000, labels["main"], body, 1100, stop)
                + st.dispatch_records(snapshot, 2000, stop,
                                      [{"task": "words", "words": words_c}], 2100,
                                      labels["done"]))}])
            expected.add(name, [(0, 1000, 1100, ran_a + ran_b), (0, 2000, 2100, ran_c)],
                         run.stores, [0] * older + [1] * (len(run.stores) - older))


def with_fixup(records, fixup):
    """The fix-up written before a kernel call's or an interrupt's records."""
    out = [fixup] + records
    for i, r in enumerate(out):
        r["t"] = records[0]["t"] + i
    return out


def fixed_up(expected, outputs, isa, k, n):
    """ARM and PowerPC: interrupted at cut, then at the cut store (its
    record whole in the log, the store not run) by an interrupt or a kernel
    call that writes the store's fix-up (its data in the target's byte
    order); one dispatch."""
    p = ISAS[isa](k, n)
    labels = p["labels"]
    order = "big" if isa == "ppc" else "little"
    for kind in ("interrupt", "kcall"):
        run = st.Run(p["task"]())
        run.run_to(labels["cut"])
        ran_a, words_a = run.take()
        run.run_to(labels["store"])
        ran_b, words_b = run.take()
        stored_from = len(run.stores)
        run.step()
        data = b"".join(v.to_bytes(4, order) for _, _, v in run.stores[stored_from:])
        address = run.stores[stored_from][0]
        run.run_to(labels["done"])
        ran_c, words_c = run.take()
        fixup = st.fixup_record(0, labels["store"], address, data, order)
        body = ([{"task": "words", "words": words_a}]
                + st.cut_records(kind, p["snapshot"], 1045, labels["cut"])
                + [{"task": "words", "words": words_b}]
                + with_fixup(st.cut_records(kind, p["snapshot"], 1060, labels["store"]), fixup)
                + [{"task": "words", "words": words_c}])
        name = "%s_%s_%s_fixup_s%d_p%d" % (PREFIX, isa, kind, k, n)
        outputs[name] = p["build"]([{"startTime": 1000, "records": st.dispatch_records(
            p["snapshot"], 1000, labels["main"], body, 1100, labels["done"])}])
        expected.add(name, [(0, 1000, 1100, ran_a + ran_b + ran_c)], run.stores,
                     [0] * len(run.stores))


def turns(expected, outputs, name, p, stops, made_in_order=True, gap=None):
    """The task run through stops in order: ("switch", PC) ends a dispatch
    there and the next resumes there; ("kcall", "interrupt" or "saved", PC)
    cuts the dispatch there, ("task_int" or "task_int_bare", PC) by a task
    interrupt. The last dispatch runs to "done". Each dispatch on core 0,
    1000 ticks after the one before; with gap, its cuts gap ticks apart
    (room for the words between them)."""
    labels, snapshot = p["labels"], p["snapshot"]
    run = st.Run(p["task"]())
    records, dispatches, made_in = [], [], []
    start, t, body, ran, cuts = labels["main"], 1000, [], 0, 0
    for kind, pc in list(stops) + [("switch", labels["done"])]:
        run.run_to(pc)
        n, words = run.take()
        ran += n
        body += [{"task": "words", "words": words}] if words else []
        made_in += [len(dispatches)] * (len(run.stores) - len(made_in))
        if kind == "switch":
            records += st.dispatch_records(snapshot, t, start, body, t + 100, pc)
            dispatches.append((0, t, t + 100, ran))
            start, t, body, ran, cuts = pc, t + 1000, [], 0, 0
        elif kind.startswith("task_int"):
            body += st.cut_records(kind, snapshot, t + 40 + len(body), pc)
        else:
            cuts += 1
            tick = t + 40 + len(body) if gap is None else t + gap * cuts
            body += st.cut_records(kind, snapshot, tick, pc)
    outputs[name] = p["build"]([{"startTime": 1000, "records": records}])
    expected.add(name, dispatches, run.stores, made_in)


def a64_widths(expected, outputs):
    """An interruption inside the 8-byte store's record, then a switch
    inside the 4-byte store's; the controls: no interruption, the switch
    after the 4-byte store, the interruption after the 8-byte record."""
    code, labels, insts = st.assemble_fixed("a64", A64_WIDTHS_SOURCE, st.A64_TEXT, "little")
    p = dict(labels=labels, snapshot=st.a64_snapshot,
             task=lambda: A64WidthsTask(labels, insts, A64_REGS, A64_MEMORY),
             build=lambda cores: st.a64_scenario(code, labels, cores))
    for kind in ("kcall", "interrupt"):
        for cut, switch in (("in8", "in4"), ("in8", "after"), ("in8+4", "in4")):
            cut_pc = labels[cut.split("+")[0]] + (4 if "+" in cut else 0)
            name = "%s_a64_widths_%s_%s_%s" % (PREFIX, kind, cut.replace("+4", "_next"), switch)
            turns(expected, outputs, name, p, [(kind, cut_pc), ("switch", labels[switch])])
    turns(expected, outputs, "%s_a64_widths_plain_in4" % PREFIX, p, [("switch", labels["in4"])])


def twice_in_record(expected, outputs):
    """One dispatch: a kernel call inside the whole store's record (between
    its data and its address), then an interrupt that saves the registers
    inside the next store's record at the same place, then another at that
    store; AArch64 also without the kernel call (the control) and with the
    kernel call after the whole store."""
    for isa in ("a64", "arm", "ppc"):
        p = ISAS[isa](1, 1)
        labels = p["labels"]
        # Each ISA's two records have one layout; the later one is whole
        # at "store".
        later = labels["store"] - 8 if isa == "arm" else p["inside"]
        step = {"a64": 20, "arm": 20, "ppc": (labels["store"] - labels["cut"]) // 2}[isa]
        first, after = later - step, labels["store"] - step + 4
        shapes = (("kcall", first), ("none", None), ("kcall_after", after))
        for cut, at in shapes if isa == "a64" else shapes[:1]:
            stops = ([("kcall", at)] if at is not None else []) + [
                ("saved", later), ("saved", labels["store"])]
            name = "%s_%s_twice_%s" % (PREFIX, isa, cut)
            turns(expected, outputs, name, p, stops, gap=20)


def a64_pair_stops(expected, outputs):
    """AArch64, the stp of two x registers (k = 1): switched out inside its
    record after its first value ("in1") or its first pair ("in2"), alone,
    or after an interruption at the whole store before it ("kcall_whole")
    or inside the stp's record ("saved_in1": an interrupt saving the
    registers)."""
    p = ISAS["a64"](1, 2)
    labels = p["labels"]
    at = {"in1": p["inside"] - 20, "in2": p["inside"] - 12, "whole": labels["cut"] + 16}
    for name, stops in (("switch_in1", [("switch", "in1")]),
                        ("switch_in2", [("switch", "in2")]),
                        ("kcall_whole_switch_in2", [("kcall", "whole"), ("switch", "in2")]),
                        ("saved_in1_switch_in2", [("saved", "in1"), ("switch", "in2")])):
        turns(expected, outputs, "%s_a64_pair_%s" % (PREFIX, name), p,
              [(kind, at[place]) for kind, place in stops])


def arm_ended_at_store(expected, outputs):
    """ARM (k = 1): a dispatch that ends at the whole store, before it ran;
    the next switched out one instruction before the cut store (its pointer
    advance); resumed there and stopped at that store by a kernel call or
    an interrupt."""
    p = ISAS["arm"](1, 1)
    labels = p["labels"]
    for kind in ("kcall", "interrupt"):
        name = "%s_arm_ended_at_store_%s" % (PREFIX, kind)
        turns(expected, outputs, name, p,
              [("switch", labels["cut"] + 16), ("switch", labels["store"] - 4),
               (kind, labels["store"])])
        # The middle dispatch ran the whole store and logged nothing (the
        # cut store's record is not advanced over): as in "empty" above,
        # the store is written with the older dispatch, where its record lies.
        at = expected.lines.index("scenario %s" % name)
        expected.lines[at:] = [l.replace(" 4 0x11111111 in 1", " 4 0x11111111 in 0")
                               for l in expected.lines[at:]]


def resumed_interrupts(expected, outputs):
    """Switched out inside the cut store's record (k = 1), resumed there
    and interrupted by a task interrupt at once, with and without its
    registers; then run to the end ("inside") or switched out again at the
    store ("inside_store"). The control: the switch alone (the store-cut
    scenarios above)."""
    for isa in ("ppc", "a64"):
        p = ISAS[isa](1, 1)
        inside = p["inside"]
        for kind in ("task_int", "task_int_bare"):
            for shape, stops in (("inside", []), ("inside_store", [("switch", p["labels"]["store"])])):
                name = "%s_%s_resume_%s_%s" % (PREFIX, isa, kind, shape)
                turns(expected, outputs, name, p,
                      [("switch", inside), (kind, inside)] + stops)


def call_then_stops(expected, outputs):
    """A kernel call after the block's entry, then the task stopped twice at
    the cut store (K = 1, 0 for "inside_store"): switched out inside its record and again one
    instruction on ("inside_store"; the newer dispatch takes the store at
    the later place, the call's return names the earlier one), or switched
    out between the record and the store and again after the store
    ("store_after": the record in the older dispatch gives the store). The
    controls: the stops without the kernel call (the store-cut scenarios
    above)."""
    for isa in ("a64", "arm", "ppc"):
        shapes = (("store_after", 1, lambda p: [("switch", p["labels"]["store"]),
                                                ("switch", p["labels"]["store"] + 4)]),)
        if isa != "arm":
            # No whole store between: the cut store's is the only record.
            shapes = (("inside_store", 0, lambda p: [("switch", p["inside"]),
                                                     ("switch", p["labels"]["store"])]),) + shapes
        for name, k, stops_of in shapes:
            p = ISAS[isa](k, 1)
            labels = p["labels"]
            stops = stops_of(p)
            full = "%s_%s_call_%s" % (PREFIX, isa, name)
            turns(expected, outputs, full, p, [("kcall", labels["cut"])] + stops, gap=20)
            if name == "store_after":
                # The dispatch that ran the store logged nothing: the store
                # is written with the older one, where its record lies.
                at = expected.lines.index("scenario " + full)
                expected.lines[at:] = [l.replace(" in 1", " in 0") for l in expected.lines[at:]]


def main():
    expected = Expected()
    outputs = {}
    for isa in ISAS:
        for k in (1, 2, 3):
            switched(expected, outputs, isa, k, 1)
    for n in (2, 4):
        switched(expected, outputs, "arm", 1, n)
    switched(expected, outputs, "a64", 1, 2)
    for k in (1, 2):
        for n in (1, 2):
            fixed_up(expected, outputs, "arm", k, n)
        fixed_up(expected, outputs, "ppc", k, 1)
    a64_widths(expected, outputs)
    twice_in_record(expected, outputs)
    resumed_interrupts(expected, outputs)
    a64_pair_stops(expected, outputs)
    arm_ended_at_store(expected, outputs)
    arm_post(expected, outputs)
    call_then_stops(expected, outputs)
    for name, s in outputs.items():
        with open(os.path.join("tools", "scenarios", name + ".json"), "w") as f:
            json.dump(s, f, indent=1)
            f.write("\n")
    with open(os.path.join("tools", "scenarios", PREFIX + "_expected.txt"), "w") as f:
        f.write("# Generated by tools/gen_scenario_store_cuts.py; do not edit.\n")
        f.write("\n".join(expected.lines) + "\n")


if __name__ == "__main__":
    main()
