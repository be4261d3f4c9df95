#!/usr/bin/env python3
"""Writes the AArch64 atomic-operation scenarios into tools/scenarios/: an
instrumented task (64-bit, little-endian) that increments a counter in
memory with an exclusive pair, its instrumentation writing the operation's
atomic record after the store-exclusive:

  a64_atomic_once.json     one dispatch, the pair succeeds at once
  a64_atomic_retry.json    one dispatch, the store-exclusive fails once and
                           the loop retries it
  a64_atomic_switch.json   two dispatches: switched out after the counter
                           read, before the store-exclusive, and resumed
                           there
  a64_atomic_switch_fail.json, a64_atomic_switch_two_tasks.json,
  a64_atomic_switch_two_cores.json
                           the switch at the same place: the
                           store-exclusive failing after it and storing on
                           the retry; another task's turn between the two;
                           the second turn on the other core
  a64_atomic_interrupt_N.json, a64_atomic_kcall_N.json
                           the retry run interrupted (INT_USR, INT_END), or
                           making a kernel call, once N instructions of the
                           failing attempt's pass of the loop have run (N =
                           16: at the loop's second entry)
  a64_atomic_switch_stored.json
                           the same, switched out after the store-exclusive,
                           before the record's first store
  a64_atomic_last_sN.json  one dispatch that ends at s + N inside the
                           sequence (s the counter read; N = 0, 4, 8, 12, 24,
                           36, 40), its register records carrying the registers
                           the instrumentation stores
  a64_atomic_resume_once.json, a64_atomic_resume_fail.json
                           two dispatches: switched out at the counter read
                           and resumed there; the pair stores at once, or
                           fails once first
  a64_atomic_block_end.json, a64_atomic_block_end_retry.json
                           one dispatch of the once and retry runs with an
                           operation type that ends its block (364)

  ppc_atomic_once.json, ppc_atomic_retry.json, ppc_atomic_switch.json
                           the same three on 32-bit big-endian PowerPC: a
                           lwarx/stwcx. pair, switched out between the
                           time-base read and the stwcx.
  ppc_atomic_switch_fail.json, ppc_atomic_switch_two_tasks.json,
  ppc_atomic_switch_two_cores.json, ppc_atomic_interrupt_N.json,
  ppc_atomic_kcall_N.json (N = 0 to 19)
  ppc_atomic_last_sN.json (N = 0, 4, 8, 28, 44), ppc_atomic_resume_once.json,
  ppc_atomic_resume_fail.json, ppc_atomic_block_end.json,
  ppc_atomic_block_end_retry.json
                           as on AArch64 (the block-ending type 363)

  arm_atomic_once.json, arm_atomic_retry.json, arm_atomic_switch_fail.json,
  arm_atomic_switch_two_tasks.json, arm_atomic_switch_two_cores.json,
  arm_atomic_interrupt_N.json, arm_atomic_kcall_N.json (N = 0 to 19),
  arm_atomic_resume_once.json, arm_atomic_resume_fail.json,
  arm_atomic_switch_s8.json, arm_atomic_switch_s24.json
                           as on PowerPC, on 32-bit little-endian ARM: a
                           ldrex/strex pair whose instrumentation stores
                           at offsets from its pointer and moves it once
                           after the record, so the record reaches the log
                           whole (an interruption never splits it); the
                           last two switched out after the strex stored,
                           at s + 8 and s + 24 (among the record's stores)

  x64_atomic_once.json, x64_atomic_retry.json, x64_atomic_switch.json
                           the same three on x86-64: the compiler's
                           cmpxchg sequence (its compare fails once when
                           another writer changed the counter after the
                           task loaded it), switched out between the rdtsc
                           and the cmpxchg
  x64_atomic_switch_expect.json, x64_atomic_switch_exchange.json
                           switched out at the two instructions after the
                           one past the rdtsc (the second the cmpxchg)
  x64_atomic_switch_fail.json, x64_atomic_switch_two_tasks.json,
  x64_atomic_switch_two_cores.json, x64_atomic_interrupt_N.json,
  x64_atomic_kcall_N.json (N = 0 to 25)
                           as on AArch64
  x64_atomic_last_rdtsc.json, x64_atomic_last_after_rdtsc.json,
  x64_atomic_last_record.json
                           one dispatch that ends at the rdtsc, after it, or
                           after the cmpxchg at the record's first store
  x64_atomic_resume_once.json, x64_atomic_resume_fail.json
                           switched out at the rdtsc and resumed there
  x64_atomic_block_end.json, x64_atomic_block_end_retry.json
                           the once and retry runs with type 364

The program is assembled with `llvm-mc -filetype=obj` (through
gen_backend_snippets) and run here, instruction by instruction, by the small
interpreter below, which knows only the instructions the program uses. Every
`str xT, [x19, #8]!` appends xT's value (two u32 words, low word first) to
the running task's log. Run from the repository root after changing the
code; the scenarios are committed, so their users need no assembler.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_backend_snippets  # noqa: E402
import gen_scenario_code_ppc  # noqa: E402
import gen_scenario_code_x64  # noqa: E402
from gen_scenario_switches import CALLER, LAYOUT, STACK, entities, regs, scenario  # noqa: E402

TEXT = 0x1000
# main: a block, then the retry loop's block: load-exclusive, add, counter
# read (the sequence's start s), store-exclusive (s + 4), the record
# {type 372, PC s, address, status, post, pre, time} written forwards from
# s + 8, and the retry branch; then "b ." where the task ends its turn.
SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
retry:  adr x21, .+1
        str x21, [x19, #8]!
        ldxr x10, [x1]
        add x11, x10, #1
stamp:  mrs x21, cntpct_el0
        stxr w13, x11, [x1]
        str x21, [x19, #8]!
        str x10, [x19, #8]!
        str x11, [x19, #8]!
        str x13, [x19, #8]!
        str x1, [x19, #8]!
        adr x21, stamp
        str x21, [x19, #8]!
        movz x21, #{TYPE}
        str x21, [x19, #8]!
        cbnz w13, retry
done:   b done
"""

DATA = 0x2100  # x1: the counter
OLD = 0x41     # the counter before the task runs


def assemble(atomic_type=372):
    source = SOURCE.replace("{TYPE}", str(atomic_type))
    words = gen_backend_snippets.assemble("a64", source)
    labels, insts = {}, []
    for i, line in enumerate(l.strip() for l in source.strip().split("\n")):
        text = line
        if ":" in line.split()[0]:
            label, text = line.split(":", 1)
            labels[label] = TEXT + 4 * i
        insts.append(text.strip())
    code = b"".join(w.to_bytes(4, "little") for w, _ in words)
    return code, labels, insts


class Task:
    """The task running the program: its registers, the counter in memory
    and the outcomes still to give its store-exclusives (True: stored)."""

    def __init__(self, labels, insts, outcomes):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.x = {1: DATA}
        self.memory = {DATA: OLD}
        self.outcomes = list(outcomes)

    def reg(self, name):
        return self.x.get(int(name.lstrip("xw")), 0)

    def step(self, clock):
        """Runs one instruction; returns the value it logs, or None."""
        text = self.insts[(self.pc - TEXT) // 4]
        op, _, args = text.partition(" ")
        args = [a.strip() for a in args.replace("[", "").replace("]", "").split(",")]
        logged = None
        nxt = self.pc + 4
        if op == "adr":
            self.x[21] = self.pc + 1 if args[1] == ".+1" else self.labels[args[1]]
        elif op == "str":
            logged = self.reg(args[0])
        elif op == "mrs":
            self.x[21] = clock()
        elif op == "movz":
            self.x[21] = int(args[1].lstrip("#"))
        elif op == "add":
            self.x[int(args[0][1:])] = self.reg(args[1]) + int(args[2].lstrip("#"))
        elif op == "ldxr":
            self.x[10] = self.memory[self.reg(args[1])]
        elif op == "stxr":
            stored = self.outcomes.pop(0)
            if stored:
                self.memory[self.reg(args[2])] = self.reg(args[1])
            self.x[13] = 0 if stored else 1
        elif op == "cbnz":
            if self.reg(args[0]) != 0:
                nxt = self.labels[args[1]]
        elif op == "b":
            nxt = self.labels[args[0]]
        else:
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged

    def run_until(self, stop_pc, clock, step_first=False):
        """Runs until it reaches stop_pc (the instruction there not run;
        with step_first, the one it stands at runs first); the u32 words
        logged."""
        words = []
        if step_first:
            v = self.step(clock)
            if v is not None:
                words += [v & 0xFFFFFFFF, v >> 32]
        while self.pc != stop_pc:
            v = self.step(clock)
            if v is not None:
                words += [v & 0xFFFFFFFF, v >> 32]
        return words


# A second register layout: besides PC, link register and stack pointer,
# the registers the atomic sequence's instrumentation stores, as register
# states number them (xN's 32-bit halves in slots 2N and 2N + 1): the
# address x1, the old value x10, the status w13 and the scratch x21 (slots
# 42 and 43).
A64_ATOMIC_LAYOUT = LAYOUT + 0x100
A64_ATOMIC_REGS = [1, 10, 13, 21]
A64_ATOMIC_SLOTS = [2 * n for n in A64_ATOMIC_REGS]


def atomic_regs(task, pc):
    """The register state at PC: every value as 32-bit halves, low first
    (PC, link register and stack pointer as one 8-byte group each)."""
    values = [pc, CALLER, STACK] + [task.x.get(n, 0) for n in A64_ATOMIC_REGS]
    return {"layout": "0x%x" % A64_ATOMIC_LAYOUT, "mask": 0, "width": 4,
            "values": [h for v in values for h in (v & 0xFFFFFFFF, v >> 32)]}


def with_atomic_layout(s, address, slots, width, count=1):
    """The scenario S with the second register layout at ADDRESS: the first
    layout's registers and then a group at each of SLOTS, of COUNT values of
    WIDTH bytes."""
    s["regLayouts"].append({
        "address": "0x%x" % address,
        "groups": s["regLayouts"][0]["groups"]
        + [{"first": n, "count": count, "width": width} for n in slots]})
    return s


def dispatch(task, tid, stop_pc, t_in, stamps, t_out, snapshot=False):
    """The kernel and task records of one turn: switched in at the task's
    PC at t_in (its registers two ticks later), run to stop_pc reading the
    counter values in stamps, switched out there at t_out. With snapshot,
    the register records carry the atomic sequence's registers too."""
    clock = iter(stamps)
    resume = task.pc
    state = (lambda pc: atomic_regs(task, pc)) if snapshot else (lambda pc: regs(pc, CALLER))
    reg_to = state(resume)
    words = task.run_until(stop_pc, lambda: next(clock))
    if next(clock, None) is not None:
        sys.exit("a counter value left unread")
    return [
        {"k": "TASK_DISPATCH_TO", "tid": tid, "pc": "0x%x" % resume, "t": t_in},
        {"k": "REG_TO", "tid": tid, "t": t_in + 2, "compressed": reg_to},
        {"task": "words", "words": words},
        {"k": "REG_FROM", "tid": tid, "t": t_out, "compressed": state(stop_pc)},
        {"k": "TASK_DISPATCH_FROM", "tid": tid, "pc": "0x%x" % stop_pc, "t": t_out + 2},
    ]


# An interruption of a running task: an interrupt, or a kernel call the
# task makes; its two kernel records at t and t + 3.
INTERRUPTIONS = {"interrupt": ("INT_USR", "INT_END"), "kcall": ("KCALL", "KCALL_RET")}


def split_words(records, words_before, kind, t):
    """The turn RECORDS with its task words split after WORDS_BEFORE words
    by an interruption of KIND at tick t."""
    begin, end = INTERRUPTIONS[kind]
    out = []
    for r in records:
        if r.get("task") == "words":
            out += [{"task": "words", "words": r["words"][:words_before]},
                    {"k": begin, "u32": 9, "t": t}, {"k": end, "u32": 9, "t": t + 3},
                    {"task": "words", "words": r["words"][words_before:]}]
        else:
            out.append(r)
    return out


# PowerPC, 32-bit: the same loop around lwarx/stwcx. (r5 the counter's
# address, r4 the old value, r6 the new). The sequence from the time-base
# read s: stwcx. (s + 4), the record {type 371, PC s, address, CR, post, pre,
# time} written forwards from s + 8 with the CR copied by mfcr, the PC
# loaded by lis/addi; bne- retries when the stwcx. did not store. The block
# after the loop holds "b ." (a conditional branch followed by a branch
# would end its block only at the second one).
PPC_TEXT = 0x10000
PPC_SOURCE = """
main:   lis 9, {main+1@ha}
        addi 9, 9, {main+1@l}
        log 9
        addi 3, 3, 1
retry:  lis 9, {retry+1@ha}
        addi 9, 9, {retry+1@l}
        log 9
        lwarx 4, 0, 5
        addi 6, 4, 1
stamp:  mftb 17
        stwcx. 6, 0, 5
        log 17
        log 4
        log 6
        mfcr 17
        log 17
        log 5
        lis 17, {stamp@ha}
        addi 17, 17, {stamp@l}
        log 17
        li 17, {TYPE}
        log 17
        bne- retry
after:  lis 9, {after+1@ha}
        addi 9, 9, {after+1@l}
        log 9
done:   b done
"""
PPC_DATA = 0x20000
PPC_STACK = 0x7ff0
CR_EQ = 0x20000000  # CR0's EQ bit: the stwcx. stored


def assemble_ppc(atomic_type=371):
    lines = [l.strip() for l in PPC_SOURCE.replace("{TYPE}", str(atomic_type)).strip().split("\n")]
    gen_scenario_code_ppc.BASE = PPC_TEXT
    labels = gen_scenario_code_ppc.layout(lines)
    body = "\n".join(gen_scenario_code_ppc.form(gen_scenario_code_ppc.resolve(l, labels), "ppc32")
                     for l in lines)
    words = gen_backend_snippets.assemble("ppc32", body)
    code = b"".join(w.to_bytes(4, "big") for w, _ in words)
    insts = [t for _, t in words]
    return code, labels, insts


class PpcTask:
    """The PowerPC task: its registers, CR0's EQ bit, the counter and the
    outcomes still to give its stwcx. instructions."""

    def __init__(self, labels, insts, outcomes):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.r = {5: PPC_DATA}
        self.cr = 0
        self.memory = {PPC_DATA: OLD}
        self.outcomes = list(outcomes)

    def step(self, clock):
        text = self.insts[(self.pc - PPC_TEXT) // 4]
        op, _, args = text.partition(" ")
        args = [a.strip() for a in args.replace("(", ",").replace(")", "").split(",")]
        logged = None
        nxt = self.pc + 4
        r = lambda a: self.r.get(int(a), 0)  # noqa: E731
        if op == "lis":
            self.r[int(args[0])] = (int(args[1]) << 16) & 0xFFFFFFFF
        elif op == "addi":
            base = 0 if args[1] == "0" else r(args[1])
            self.r[int(args[0])] = (base + int(args[2])) & 0xFFFFFFFF
        elif op == "li":
            self.r[int(args[0])] = int(args[1])
        elif op == "stwu":
            logged = r(args[0])
        elif op == "lwarx":
            self.r[int(args[0])] = self.memory[r(args[2])]
        elif op == "mftb":
            self.r[int(args[0])] = clock()
        elif op == "stwcx.":
            stored = self.outcomes.pop(0)
            if stored:
                self.memory[r(args[2])] = r(args[0])
            self.cr = CR_EQ if stored else 0
        elif op == "mfcr":
            self.r[int(args[0])] = self.cr
        elif op == "bne-":
            if not self.cr & CR_EQ:
                nxt = self.labels[args[0]]
        elif op == "b":
            nxt = self.labels[args[0]]
        else:
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged

    def run_until(self, stop_pc, clock, step_first=False):
        """Runs until it reaches stop_pc (with step_first, the instruction
        it stands at runs first); the u32 words logged."""
        words = []
        if step_first:
            v = self.step(clock)
            if v is not None:
                words.append(v)
        while self.pc != stop_pc:
            v = self.step(clock)
            if v is not None:
                words.append(v)
        return words


def ppc_regs(pc):
    return {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [PPC_STACK, pc, pc]}


# The second layout: the registers the atomic sequence's instrumentation
# stores too (the old value r4, the address r5, the scratch r17) and the CR.
PPC_ATOMIC_LAYOUT = LAYOUT + 0x100
PPC_ATOMIC_REGS = [4, 5, 17]
PPC_CR = 97


def ppc_atomic_regs(task, pc):
    return {"layout": "0x%x" % PPC_ATOMIC_LAYOUT, "mask": 0,
            "values": [PPC_STACK, pc, pc] + [task.r.get(n, 0) for n in PPC_ATOMIC_REGS]
            + [task.cr]}


def ppc_dispatch(task, stop_pc, t_in, stamps, t_out, snapshot=False, tid=7):
    clock = iter(stamps)
    resume = task.pc
    state = (lambda pc: ppc_atomic_regs(task, pc)) if snapshot else ppc_regs
    reg_to = state(resume)
    words = task.run_until(stop_pc, lambda: next(clock))
    if next(clock, None) is not None:
        sys.exit("a time-base value left unread")
    return [
        {"k": "TASK_DISPATCH_TO", "tid": tid, "pc": "0x%x" % resume, "t": t_in},
        {"k": "REG_TO", "tid": tid, "t": t_in + 2, "compressed": reg_to},
        {"task": "words", "words": words},
        {"k": "REG_FROM", "tid": tid, "t": t_out, "compressed": state(stop_pc)},
        {"k": "TASK_DISPATCH_FROM", "tid": tid, "pc": "0x%x" % stop_pc, "t": t_out + 2},
    ]


def ppc_scenario(code, labels, records):
    return {
        "elfClass": 32, "bigEndian": True, "cpuMajor": 16, "cpuMinor": 10, "numCores": 1,
        "programs": [
            {"file": "app.elf", "textAddress": "0x%x" % PPC_TEXT, "textSize": "0x100",
             "dataAddress": "0x%x" % PPC_DATA,
             "code": [{"address": "0x%x" % PPC_TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["done"] + 4 - labels["main"]}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "uniquifier": 3, "number": 1, "executable": "@app.elf",
             "rewindor": True, "tasks": [{"tid": 7, "name": "main"}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 1, "count": 1, "width": 4},
                                   {"first": 96, "count": 1, "width": 4},
                                   {"first": 98, "count": 1, "width": 4}]}],
        "cores": [{"startTime": 1000, "records": records + [
            {"k": "ENTITY", "id": 7, "domain": 5, "entity": 6, "name": "main",
             "path": "@app.elf"},
            {"k": "ENTITY", "flags": 2, "id": 48, "domain": 0, "entity": 5, "name": "app",
             "path": "@app.elf"}]}]}


# x86-64: the loop's block loads the counter (rbx its address) into rcx and
# the new value into rsi; the atomic sequence (ss-marked) from its own
# address (lea into r13): fence, rdtsc, the time kept in r15, the expected
# value into rax, cmpxchg, nop, the old value copied to r12, the status
# (setne: 0 when it stored) into rax, then the record {time, pre, post,
# status, address, PC, type 372} stored at r14 and r14 advanced, closed by
# ss nopl giving the sequence's length; jne retries. The block after the
# loop holds "jmp ." where the task ends its turn.
X64_BLOCK_ENTRY = """\
cs lea -7(%rip), %r15
cs mov %r15, (%r14)
cs lea 8(%r14), %r14
"""
X64_SOURCE = """\
block_a:
main:
""" + X64_BLOCK_ENTRY + """\
mov $0x2100, %rbx
retry:
""" + X64_BLOCK_ENTRY + """\
mov (%rbx), %rcx
lea 1(%rcx), %rsi
atomic:
ss lea -8(%rip), %r13
ss mfence
stamp:
ss rdtsc
after_stamp:
ss mov %rax, %r15
expect:
ss mov %rcx, %rax
exchange:
ss cmpxchg %rsi, (%rbx)
ss nopl (%rax)
mov %rax, %r12
setne %al
movzbl %al, %eax
record:
ss mov %r15, (%r14)
ss mov %r12, 8(%r14)
ss mov %rsi, 16(%r14)
ss mov %rax, 24(%r14)
ss mov %rbx, 32(%r14)
ss mov %r13, 40(%r14)
ss movq ${TYPE}, 48(%r14)
ss lea 56(%r14), %r14
sequence_end:
ss nopl {LENGTH}(%rcx)
jne retry
after:
""" + X64_BLOCK_ENTRY + """\
done:
jmp done
"""
X64_LABELS = ["main", "retry", "atomic", "stamp", "after_stamp", "expect", "exchange", "after",
              "done"]
X64_OTHER = 0x77  # what another writer leaves in the counter in the retry case


def assemble_x64(atomic_type=372):
    """The text, the labels and the instructions (address, length, text);
    the closing nopl gives the length of the sequence before it. (The
    linking step starts the program at block_a.)"""
    import tempfile
    template = X64_SOURCE.replace("{TYPE}", str(atomic_type))
    source = template.replace("{LENGTH}", "0")
    for _ in range(2):
        gen_scenario_code_x64.SOURCE = source
        with tempfile.TemporaryDirectory() as tmp:
            data, labels, insns = gen_scenario_code_x64.build(tmp)
        length = labels["sequence_end"] - labels["atomic"]
        source = template.replace("{LENGTH}", str(length))
    if data[labels["sequence_end"] - gen_scenario_code_x64.BASE + 4] != length:
        sys.exit("the closing nopl does not give the sequence's length")
    return data, labels, insns


def x64_words(values):
    out = []
    for v in values:
        out += [v & 0xFFFFFFFF, v >> 32]
    return out


def x64_pass(labels, time, old, expected, atomic_type=372):
    """The record of one pass of the sequence: the counter held old when
    the cmpxchg ran, the task expected `expected`."""
    stored = old == expected
    return [time, old, expected + 1, 0 if stored else 1, DATA, labels["atomic"], atomic_type]


def x64_snapshot(kind, tick, pc, tid=7):
    return {"k": kind, "tid": tid, "t": tick,
            "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [pc]}}


# The second layout: the registers the record's stores take, where the
# task stops before the first of them (the time r15, the old value r12,
# the address rbx) and the flags of the cmpxchg.
X64_ATOMIC_LAYOUT = LAYOUT + 0x100
X64_ATOMIC_SLOTS = [328, 316, 16, 44]  # r15, r12, rbx, eflags


def x64_atomic_snapshot(kind, tick, pc, values):
    return {"k": kind, "tid": 7, "t": tick,
            "compressed": {"layout": "0x%x" % X64_ATOMIC_LAYOUT, "mask": 0,
                           "values": [pc] + values}}


def x64_dispatch(resume, words, stop_pc, t_in, t_out, stop_regs=None, tid=7):
    return [
        {"k": "TASK_DISPATCH_TO", "tid": tid, "pc": "0x%x" % resume, "t": t_in},
        x64_snapshot("REG_TO", t_in + 2, resume, tid),
        {"task": "words", "words": x64_words(words)},
        x64_snapshot("REG_FROM", t_out, stop_pc, tid) if stop_regs is None
        else x64_atomic_snapshot("REG_FROM", t_out, stop_pc, stop_regs),
        {"k": "TASK_DISPATCH_FROM", "tid": tid, "pc": "0x%x" % stop_pc, "t": t_out + 2},
    ]


def x64_scenario(data, labels, records):
    base = gen_scenario_code_x64.BASE
    return {
        "elfClass": 64, "bigEndian": False, "cpuMajor": 4, "cpuMinor": 4, "numCores": 1,
        "logVersion": 3,
        "programs": [
            {"file": "x64.elf", "textAddress": "0x%x" % base, "textSize": "0x100",
             "code": [{"address": "0x%x" % base, "hex": data.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["done"] + 2 - labels["main"]}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "number": 5, "executable": "@x64.elf", "rewindor": True,
             "tasks": [{"tid": 7, "name": "main", "number": 6, "paused": True}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 36, "count": 1, "width": 8}]}],
        "cores": [{"startTime": 1000, "records": records + [
            {"k": "ENTITY", "id": 7, "domain": 5, "entity": 6, "name": "main",
             "path": "@x64.elf"},
            {"k": "ENTITY", "id": 48, "domain": 0, "entity": 5, "flags": 2, "name": "app",
             "path": "@x64.elf"}]}]}


# ARM, 32-bit little-endian: the same loop around ldrex/strex (r2 the
# counter's address, r4 the old value, r7 the new, r8 the strex status).
# The instrumentation stores at offsets from the DTrace pointer r5 and
# moves it once afterwards, so what it stores reaches the log only at that
# move: a block's entry (sub r6, pc, #7 gives its address + 1) at its third
# instruction, the whole record {type 371, PC s, address, status, post,
# pre, time} at the move after the record's last store (s + 44). The
# sequence from the counter read s: strex (s + 4), the record's stores from
# s + 8 with its PC made by sub at s + 28 and its type by movw at s + 36;
# then the move, cmp and bne to retry. The block after the loop holds
# "b ." as on PowerPC.
ARM_TEXT = 0x10000
ARM_SOURCE = """
main:   sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        add r3, r3, #1
retry:  sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        ldrex r4, [r2]
        add r7, r4, #1
stamp:  mrc p15, #0, r6, c9, c13, #0
        strex r8, r7, [r2]
        str r6, [r5, #4]
        str r4, [r5, #8]
        str r7, [r5, #12]
        str r8, [r5, #16]
        str r2, [r5, #20]
        sub r6, pc, #36
        str r6, [r5, #24]
        movw r6, #{TYPE}
        str r6, [r5, #28]
        add r5, r5, #28
        cmp r8, #0
        bne retry
after:  sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
done:   b done
"""
ARM_DATA = 0x20000


def assemble_arm(atomic_type=371):
    source = ARM_SOURCE.replace("{TYPE}", str(atomic_type))
    words = gen_backend_snippets.assemble("arm", source)
    labels, insts = {}, []
    for i, line in enumerate(l.strip() for l in source.strip().split("\n")):
        text = line
        if ":" in line.split()[0]:
            label, text = line.split(":", 1)
            labels[label] = ARM_TEXT + 4 * i
        insts.append(text.strip())
    if len(words) != len(insts):
        sys.exit("assembled %d words for %d lines" % (len(words), len(insts)))
    code = b"".join(w.to_bytes(4, "little") for w, _ in words)
    return code, labels, insts


class ArmTask:
    """The ARM task: its registers, what its instrumentation stored above
    the DTrace pointer and not yet passed by it, the counter and the
    outcomes still to give its strex instructions."""

    def __init__(self, labels, insts, outcomes):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.r = {2: ARM_DATA}
        self.above = {}
        self.zero = False
        self.memory = {ARM_DATA: OLD}
        self.outcomes = list(outcomes)

    def step(self, clock):
        """Runs one instruction; returns the words the pointer move passes."""
        text = self.insts[(self.pc - ARM_TEXT) // 4]
        op, _, args = text.partition(" ")
        args = [a.strip() for a in args.replace("[", "").replace("]", "").split(",")]
        r = lambda a: self.r.get(int(a.lstrip("r")), 0)  # noqa: E731
        imm = lambda a: int(a.lstrip("#"))  # noqa: E731
        logged = []
        nxt = self.pc + 4
        if op == "sub" and args[1] == "pc":
            self.r[int(args[0][1:])] = self.pc + 8 - imm(args[2])
        elif op == "str" and args[1] == "r5":
            self.above[imm(args[2])] = r(args[0])
        elif op == "add" and args[0] == "r5":
            n = imm(args[2])
            logged = [self.above.pop(k) for k in range(4, n + 4, 4)]
            if self.above:
                sys.exit("a store above the pointer left behind")
        elif op == "add":
            self.r[int(args[0][1:])] = (r(args[1]) + imm(args[2])) & 0xFFFFFFFF
        elif op == "ldrex":
            self.r[int(args[0][1:])] = self.memory[r(args[1])]
        elif op == "mrc":
            self.r[6] = clock()
        elif op == "strex":
            stored = self.outcomes.pop(0)
            if stored:
                self.memory[r(args[2])] = r(args[1])
            self.r[int(args[0][1:])] = 0 if stored else 1
        elif op == "movw":
            self.r[int(args[0][1:])] = imm(args[1])
        elif op == "cmp":
            self.zero = r(args[0]) == imm(args[1])
        elif op == "bne":
            if not self.zero:
                nxt = self.labels[args[0]]
        elif op == "b":
            nxt = self.labels[args[0]]
        else:
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged

    def run_until(self, stop_pc, clock, step_first=False):
        """Runs until it reaches stop_pc (with step_first, the instruction
        it stands at runs first); the u32 words logged."""
        words = []
        if step_first:
            words += self.step(clock)
        while self.pc != stop_pc:
            words += self.step(clock)
        return words


def arm_snapshot(kind, tick, pc, tid):
    return {"k": kind, "tid": tid, "t": tick,
            "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [pc]}}


def arm_dispatch(task, stop_pc, t_in, stamps, t_out, tid=7):
    clock = iter(stamps)
    resume = task.pc
    words = task.run_until(stop_pc, lambda: next(clock))
    if next(clock, None) is not None:
        sys.exit("a counter value left unread")
    return [
        {"k": "TASK_DISPATCH_TO", "tid": tid, "pc": "0x%x" % resume, "t": t_in},
        arm_snapshot("REG_TO", t_in + 2, resume, tid),
        {"task": "words", "words": words},
        arm_snapshot("REG_FROM", t_out, stop_pc, tid),
        {"k": "TASK_DISPATCH_FROM", "tid": tid, "pc": "0x%x" % stop_pc, "t": t_out + 2},
    ]


def arm_scenario(code, labels, records):
    return {
        "elfClass": 32, "bigEndian": False, "cpuMajor": 24, "cpuMinor": 0, "numCores": 1,
        "logVersion": 3,
        "programs": [
            {"file": "arm.elf", "textAddress": "0x%x" % ARM_TEXT, "textSize": "0x100",
             "dataAddress": "0x%x" % ARM_DATA,
             "code": [{"address": "0x%x" % ARM_TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["done"] + 4 - labels["main"]}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "number": 5, "executable": "@arm.elf", "rewindor": True,
             "tasks": [{"tid": 7, "name": "main", "number": 6, "paused": True}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 15, "count": 1, "width": 4}]}],
        "cores": [{"startTime": 1000, "records": records + [
            {"k": "ENTITY", "id": 7, "domain": 5, "entity": 6, "name": "main",
             "path": "@arm.elf"},
            {"k": "ENTITY", "id": 48, "domain": 0, "entity": 5, "flags": 2, "name": "app",
             "path": "@arm.elf"}]}]}


# A second task of the same program (PowerPC and x86-64 scenarios; the
# AArch64 ones name their tasks): its task and entity records.
SECOND_TID, SECOND_NUMBER = 9, 8


def with_second_task(s):
    space = s["addressSpaces"][0]
    first = space["tasks"][0]
    space["tasks"].append(dict(first, tid=SECOND_TID, name="second",
                               **({"number": SECOND_NUMBER} if "number" in first else {})))
    records = s["cores"][0]["records"]
    entity = next(r for r in records if r.get("k") == "ENTITY" and r["id"] == first["tid"])
    at = records.index(entity)
    records.insert(at + 1, dict(entity, id=SECOND_TID, entity=SECOND_NUMBER, name="second"))
    return s


def on_two_cores(s, first_records):
    """The scenario S with its first FIRST_RECORDS records (a task's first
    turn) on core 0 and the rest (its second turn and the entity records)
    on core 1: the task moves to the other core between its turns. Core 1
    makes a kernel call of its own before the task's first turn (a core
    whose log begins after the other's last record is not read)."""
    records = s["cores"][0]["records"]
    s["numCores"] = 2
    s["cores"] = [{"startTime": 1000, "records": records[:first_records]},
                  {"startTime": 990, "records": [{"k": "KCALL", "u32": 3, "t": 990},
                                                 {"k": "KCALL_RET", "u32": 3, "t": 992}]
                   + records[first_records:]}]
    return s


def main():
    code, labels, insts = assemble()
    one = [(65543, 6, "main task")]
    outputs = {}

    # The pair stores at once, or fails once first; also with an operation
    # type that ends its block at the sequence's first record store (8
    # bytes).
    for atomic_type, once, retry in (
            (372, "a64_atomic_once.json", "a64_atomic_retry.json"),
            (364, "a64_atomic_block_end.json", "a64_atomic_block_end_retry.json")):
        c, l, i = assemble(atomic_type)
        for name, outcomes, stamps in ((once, [True], [1040]),
                                       (retry, [False, True], [1030, 1060])):
            outputs[name] = scenario(c, l, one, (
                dispatch(Task(l, i, outcomes), 65543, l["done"], 1000, stamps, 1100)))

    # The counter read runs in the first turn, the store-exclusive and the
    # record in the second.
    t = Task(labels, insts, [True])
    outputs["a64_atomic_switch.json"] = scenario(code, labels, one, (
        dispatch(t, 65543, labels["stamp"] + 4, 1000, [1040], 1100)
        + dispatch(t, 65543, labels["done"], 2000, [], 2100)))
    # The same switch, the store-exclusive failing in the second turn and
    # storing on its retry; with another task's turn between the two; with
    # the second turn on the other core.
    t = Task(labels, insts, [False, True])
    outputs["a64_atomic_switch_fail.json"] = scenario(code, labels, one, (
        dispatch(t, 65543, labels["stamp"] + 4, 1000, [1040], 1100)
        + dispatch(t, 65543, labels["done"], 2000, [2060], 2100)))
    two = one + [(65545, 7, "second task")]
    a = Task(labels, insts, [True])
    outputs["a64_atomic_switch_two_tasks.json"] = scenario(code, labels, two, (
        dispatch(a, 65543, labels["stamp"] + 4, 1000, [1040], 1100)
        + dispatch(Task(labels, insts, []), 65545, labels["retry"], 1200, [], 1300)
        + dispatch(a, 65543, labels["done"], 2000, [], 2100)))
    t = Task(labels, insts, [True])
    outputs["a64_atomic_switch_two_cores.json"] = on_two_cores(scenario(code, labels, one, (
        dispatch(t, 65543, labels["stamp"] + 4, 1000, [1040], 1100)
        + dispatch(t, 65543, labels["done"], 2000, [], 2100))), 5)
    # The retry run interrupted, or making a kernel call, at each
    # instruction of the failing attempt's pass of the loop and at the
    # loop's second entry: the pass's counter read before the interruption
    # (at 1030) or after it (at 1050).
    for kind in INTERRUPTIONS:
        for n in range(17):
            stop = labels["retry"] + 4 * (n % 16)
            probe = Task(labels, insts, [False, True])
            read = []
            before = len(probe.run_until(stop, lambda: read.append(0) or 0))
            if n == 16:
                before += len(probe.run_until(stop, lambda: read.append(0) or 0, step_first=True))
            stamps = [1030, 1060] if read else [1050, 1060]
            t = Task(labels, insts, [False, True])
            outputs["a64_atomic_%s_%d.json" % (kind, n)] = scenario(code, labels, one, split_words(
                dispatch(t, 65543, labels["done"], 1000, stamps, 1100), before, kind, 1045))
    # The store-exclusive runs in the first turn too, the record in the
    # second.
    t = Task(labels, insts, [True])
    outputs["a64_atomic_switch_stored.json"] = scenario(code, labels, one, (
        dispatch(t, 65543, labels["stamp"] + 8, 1000, [1040], 1100)
        + dispatch(t, 65543, labels["done"], 2000, [], 2100)))

    # The task's last turn ends inside the sequence, s + n (the instruction
    # there not run): its newest register state, where its stream starts.
    for n in (0, 4, 8, 12, 24, 36, 40):
        t = Task(labels, insts, [True])
        stamps = [1040] if n > 0 else []
        outputs["a64_atomic_last_s%d.json" % n] = with_atomic_layout(scenario(code, labels, one, (
            dispatch(t, 65543, labels["stamp"] + n, 1000, stamps, 1100, snapshot=True))),
            A64_ATOMIC_LAYOUT, A64_ATOMIC_SLOTS, 4, 2)
    # Switched out at the counter read, resumed there: the pair stores at
    # once, or fails once first.
    for name, outcomes, stamps in (("a64_atomic_resume_once.json", [True], [2040]),
                                   ("a64_atomic_resume_fail.json", [False, True], [2030, 2060])):
        t = Task(labels, insts, outcomes)
        outputs[name] = scenario(code, labels, one, (
            dispatch(t, 65543, labels["stamp"], 1000, [], 1100)
            + dispatch(t, 65543, labels["done"], 2000, stamps, 2100)))

    # As on AArch64; the operation type that ends its block is 363.
    for atomic_type, once, retry in (
            (371, "ppc_atomic_once.json", "ppc_atomic_retry.json"),
            (363, "ppc_atomic_block_end.json", "ppc_atomic_block_end_retry.json")):
        c, l, i = assemble_ppc(atomic_type)
        for name, outcomes, stamps in ((once, [True], [1040]),
                                       (retry, [False, True], [1030, 1060])):
            outputs[name] = ppc_scenario(c, l, (
                ppc_dispatch(PpcTask(l, i, outcomes), l["done"], 1000, stamps, 1100)))
    code, labels, insts = assemble_ppc()
    t = PpcTask(labels, insts, [True])
    outputs["ppc_atomic_switch.json"] = ppc_scenario(code, labels, (
        ppc_dispatch(t, labels["stamp"] + 4, 1000, [1040], 1100)
        + ppc_dispatch(t, labels["done"], 2000, [], 2100)))
    t = PpcTask(labels, insts, [False, True])
    outputs["ppc_atomic_switch_fail.json"] = ppc_scenario(code, labels, (
        ppc_dispatch(t, labels["stamp"] + 4, 1000, [1040], 1100)
        + ppc_dispatch(t, labels["done"], 2000, [2060], 2100)))
    a = PpcTask(labels, insts, [True])
    outputs["ppc_atomic_switch_two_tasks.json"] = with_second_task(ppc_scenario(code, labels, (
        ppc_dispatch(a, labels["stamp"] + 4, 1000, [1040], 1100)
        + ppc_dispatch(PpcTask(labels, insts, []), labels["retry"], 1200, [], 1300,
                       tid=SECOND_TID)
        + ppc_dispatch(a, labels["done"], 2000, [], 2100))))
    t = PpcTask(labels, insts, [True])
    outputs["ppc_atomic_switch_two_cores.json"] = on_two_cores(ppc_scenario(code, labels, (
        ppc_dispatch(t, labels["stamp"] + 4, 1000, [1040], 1100)
        + ppc_dispatch(t, labels["done"], 2000, [], 2100))), 5)
    # Interrupted at each instruction of the failing attempt's pass and at
    # the loop's second entry, as on AArch64.
    loop = (labels["after"] - labels["retry"]) // 4
    for kind in INTERRUPTIONS:
        for n in range(loop + 1):
            stop = labels["retry"] + 4 * (n % loop)
            probe = PpcTask(labels, insts, [False, True])
            read = []
            before = len(probe.run_until(stop, lambda: read.append(0) or 0))
            if n == loop:
                before += len(probe.run_until(stop, lambda: read.append(0) or 0, step_first=True))
            stamps = [1030, 1060] if read else [1050, 1060]
            t = PpcTask(labels, insts, [False, True])
            outputs["ppc_atomic_%s_%d.json" % (kind, n)] = ppc_scenario(code, labels, split_words(
                ppc_dispatch(t, labels["done"], 1000, stamps, 1100), before, kind, 1045))
    for n in (0, 4, 8, 28, 44):
        t = PpcTask(labels, insts, [True])
        stamps = [1040] if n > 0 else []
        outputs["ppc_atomic_last_s%d.json" % n] = with_atomic_layout(ppc_scenario(
            code, labels, ppc_dispatch(t, labels["stamp"] + n, 1000, stamps, 1100,
                                       snapshot=True)),
            PPC_ATOMIC_LAYOUT, PPC_ATOMIC_REGS + [PPC_CR], 4)
    for name, outcomes, stamps in (("ppc_atomic_resume_once.json", [True], [2040]),
                                   ("ppc_atomic_resume_fail.json", [False, True], [2030, 2060])):
        t = PpcTask(labels, insts, outcomes)
        outputs[name] = ppc_scenario(code, labels, (
            ppc_dispatch(t, labels["stamp"], 1000, [], 1100)
            + ppc_dispatch(t, labels["done"], 2000, stamps, 2100)))

    # The compare stores at once, or fails once first (another writer left
    # X64_OTHER); also with an operation type that ends its block at the
    # instruction after the cmpxchg.
    # The blocks' words by their labels, of the code assembled last.
    blocks = lambda *names: [labels[n] + 1 for n in names]  # noqa: E731
    for atomic_type, once, retry in (
            (372, "x64_atomic_once.json", "x64_atomic_retry.json"),
            (364, "x64_atomic_block_end.json", "x64_atomic_block_end_retry.json")):
        data, labels, insns = assemble_x64(atomic_type)
        outputs[once] = x64_scenario(data, labels, x64_dispatch(
            labels["main"],
            blocks("main", "retry") + x64_pass(labels, 1040, OLD, OLD, atomic_type)
            + blocks("after"),
            labels["done"], 1000, 1100))
        outputs[retry] = x64_scenario(data, labels, x64_dispatch(
            labels["main"],
            blocks("main", "retry") + x64_pass(labels, 1030, X64_OTHER, OLD, atomic_type)
            + blocks("retry") + x64_pass(labels, 1060, X64_OTHER, X64_OTHER, atomic_type)
            + blocks("after"),
            labels["done"], 1000, 1100))
    data, labels, insns = assemble_x64()
    # The rdtsc runs in the first turn, the cmpxchg and the record in the
    # second.
    outputs["x64_atomic_switch.json"] = x64_scenario(data, labels, (
        x64_dispatch(labels["main"], blocks("main", "retry"), labels["after_stamp"], 1000, 1100)
        + x64_dispatch(labels["after_stamp"], x64_pass(labels, 1040, OLD, OLD) + blocks("after"),
                       labels["done"], 2000, 2100)))
    # ... or at the instruction after it or at the cmpxchg; failing after the
    # switch at the first of the three and storing on its retry; with
    # another task's turn between the two; with the second turn on the
    # other core.
    second_turn = x64_pass(labels, 1040, OLD, OLD) + blocks("after")
    for name, stop in (("x64_atomic_switch_expect.json", "expect"),
                       ("x64_atomic_switch_exchange.json", "exchange")):
        outputs[name] = x64_scenario(data, labels, (
            x64_dispatch(labels["main"], blocks("main", "retry"), labels[stop], 1000, 1100)
            + x64_dispatch(labels[stop], second_turn, labels["done"], 2000, 2100)))
    outputs["x64_atomic_switch_fail.json"] = x64_scenario(data, labels, (
        x64_dispatch(labels["main"], blocks("main", "retry"), labels["after_stamp"], 1000, 1100)
        + x64_dispatch(labels["after_stamp"], x64_pass(labels, 1040, X64_OTHER, OLD)
                       + blocks("retry") + x64_pass(labels, 2060, X64_OTHER, X64_OTHER)
                       + blocks("after"), labels["done"], 2000, 2100)))
    outputs["x64_atomic_switch_two_tasks.json"] = with_second_task(x64_scenario(data, labels, (
        x64_dispatch(labels["main"], blocks("main", "retry"), labels["after_stamp"], 1000, 1100)
        + x64_dispatch(labels["main"], blocks("main"), labels["retry"], 1200, 1300,
                       tid=SECOND_TID)
        + x64_dispatch(labels["after_stamp"], second_turn, labels["done"], 2000, 2100))))
    outputs["x64_atomic_switch_two_cores.json"] = on_two_cores(x64_scenario(data, labels, (
        x64_dispatch(labels["main"], blocks("main", "retry"), labels["after_stamp"], 1000, 1100)
        + x64_dispatch(labels["after_stamp"], second_turn, labels["done"], 2000, 2100))), 5)
    with open(os.path.join("tools", "scenarios", "x64_atomic_code.txt"), "w") as f:
        f.write("# The x86-64 task of x64_atomic_*.json (tools/gen_scenario_atomics.py).\n")
        names = {v: k for k, v in labels.items() if k in X64_LABELS}
        for at, _, text in insns:
            f.write("%s%06x  %s\n" % (names[at] + ":\n" if at in names else "", at, text))
    # The task's last turn ends at the rdtsc, or after it, before the
    # cmpxchg.
    for name, stop in (("x64_atomic_last_rdtsc.json", "stamp"),
                       ("x64_atomic_last_after_rdtsc.json", "after_stamp")):
        outputs[name] = x64_scenario(data, labels, x64_dispatch(
            labels["main"], blocks("main", "retry"), labels[stop], 1000, 1100))
    # Switched out at the rdtsc, resumed there: the compare stores at once,
    # or fails once first.
    outputs["x64_atomic_resume_once.json"] = x64_scenario(data, labels, (
        x64_dispatch(labels["main"], blocks("main", "retry"), labels["stamp"], 1000, 1100)
        + x64_dispatch(labels["stamp"], x64_pass(labels, 2040, OLD, OLD) + blocks("after"),
                       labels["done"], 2000, 2100)))
    outputs["x64_atomic_resume_fail.json"] = x64_scenario(data, labels, (
        x64_dispatch(labels["main"], blocks("main", "retry"), labels["stamp"], 1000, 1100)
        + x64_dispatch(labels["stamp"], x64_pass(labels, 2030, X64_OTHER, OLD) + blocks("retry")
                       + x64_pass(labels, 2060, X64_OTHER, X64_OTHER) + blocks("after"),
                       labels["done"], 2000, 2100)))
    # The retry run interrupted at each instruction of the failing
    # attempt's pass of the loop and at the loop's second entry: the
    # values logged before it are the main block's entry and those of the
    # pass's stores to the log (through r14) before it; the rdtsc before
    # the interruption reads 1030, after it 1050.
    pass_insns = [(at, text) for at, _, text in insns if labels["retry"] <= at < labels["after"]]
    for kind in INTERRUPTIONS:
        for n in range(len(pass_insns) + 1):
            ran = pass_insns[:n]
            values = 1 + sum(1 for _, text in ran if "(%r14)" in text.split(",")[-1])
            first = 1030 if any(at == labels["stamp"] for at, _ in ran) else 1050
            words = (blocks("main", "retry") + x64_pass(labels, first, X64_OTHER, OLD)
                     + blocks("retry") + x64_pass(labels, 1060, X64_OTHER, X64_OTHER)
                     + blocks("after"))
            outputs["x64_atomic_%s_%d.json" % (kind, n)] = x64_scenario(data, labels, split_words(
                x64_dispatch(labels["main"], words, labels["done"], 1000, 1100), 2 * values,
                kind, 1045))
    # ... or after the cmpxchg stored, before the record's first store: the
    # record's values in the registers (the flags: IF, ZF and PF set).
    outputs["x64_atomic_last_record.json"] = with_atomic_layout(x64_scenario(
        data, labels, x64_dispatch(labels["main"], blocks("main", "retry"), labels["record"],
                                   1000, 1100, [1040, OLD, DATA, 0x246])),
        X64_ATOMIC_LAYOUT, X64_ATOMIC_SLOTS, 8)

    # ARM: as on PowerPC (the record reaches the log whole, at the pointer
    # move after its last store).
    for atomic_type, once, retry in ((371, "arm_atomic_once.json", "arm_atomic_retry.json"),):
        c, l, i = assemble_arm(atomic_type)
        for name, outcomes, stamps in ((once, [True], [1040]),
                                       (retry, [False, True], [1030, 1060])):
            outputs[name] = arm_scenario(c, l, (
                arm_dispatch(ArmTask(l, i, outcomes), l["done"], 1000, stamps, 1100)))
    code, labels, insts = assemble_arm()
    t = ArmTask(labels, insts, [False, True])
    outputs["arm_atomic_switch_fail.json"] = arm_scenario(code, labels, (
        arm_dispatch(t, labels["stamp"] + 4, 1000, [1040], 1100)
        + arm_dispatch(t, labels["done"], 2000, [2060], 2100)))
    a = ArmTask(labels, insts, [True])
    outputs["arm_atomic_switch_two_tasks.json"] = with_second_task(arm_scenario(code, labels, (
        arm_dispatch(a, labels["stamp"] + 4, 1000, [1040], 1100)
        + arm_dispatch(ArmTask(labels, insts, []), labels["retry"], 1200, [], 1300,
                       tid=SECOND_TID)
        + arm_dispatch(a, labels["done"], 2000, [], 2100))))
    t = ArmTask(labels, insts, [True])
    outputs["arm_atomic_switch_two_cores.json"] = on_two_cores(arm_scenario(code, labels, (
        arm_dispatch(t, labels["stamp"] + 4, 1000, [1040], 1100)
        + arm_dispatch(t, labels["done"], 2000, [], 2100))), 5)
    loop = (labels["after"] - labels["retry"]) // 4
    for kind in INTERRUPTIONS:
        for n in range(loop + 1):
            stop = labels["retry"] + 4 * (n % loop)
            probe = ArmTask(labels, insts, [False, True])
            read = []
            before = len(probe.run_until(stop, lambda: read.append(0) or 0))
            if n == loop:
                before += len(probe.run_until(stop, lambda: read.append(0) or 0, step_first=True))
            stamps = [1030, 1060] if read else [1050, 1060]
            t = ArmTask(labels, insts, [False, True])
            outputs["arm_atomic_%s_%d.json" % (kind, n)] = arm_scenario(code, labels, split_words(
                arm_dispatch(t, labels["done"], 1000, stamps, 1100), before, kind, 1045))
    # Switched out after the strex stored, before the record's first store
    # or among its stores: the whole record lies in the second turn.
    for n in (8, 24):
        t = ArmTask(labels, insts, [True])
        outputs["arm_atomic_switch_s%d.json" % n] = arm_scenario(code, labels, (
            arm_dispatch(t, labels["stamp"] + n, 1000, [1040], 1100)
            + arm_dispatch(t, labels["done"], 2000, [], 2100)))
    for name, outcomes, stamps in (("arm_atomic_resume_once.json", [True], [2040]),
                                   ("arm_atomic_resume_fail.json", [False, True], [2030, 2060])):
        t = ArmTask(labels, insts, outcomes)
        outputs[name] = arm_scenario(code, labels, (
            arm_dispatch(t, labels["stamp"], 1000, [], 1100)
            + arm_dispatch(t, labels["done"], 2000, stamps, 2100)))

    for name, s in outputs.items():
        with open(os.path.join("tools", "scenarios", name), "w") as f:
            json.dump(s, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
