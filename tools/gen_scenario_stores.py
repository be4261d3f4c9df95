#!/usr/bin/env python3
"""Writes the store and barrier scenarios into tools/scenarios/ (stores_*.json)
and what each of them ran into tools/scenarios/stores_expected.txt:
instrumented tasks whose store or memory-barrier record is cut by the kernel.

  stores_arm_stm3_*, stores_arm_stm16_*
      ARM: a task's stm of three (sixteen) registers, its record written
      before it, interrupted between the record and the stm, the kernel's
      fix-up carrying the stored words; the interrupt gives back the task's
      registers ("saved_fixup": REG_FROM, INT_USR, INT_END, REG_TO) or
      records none ("interrupt_fixup"); "kcall": a kernel call there and no
      fix-up (three registers only: a record of more than eight words has
      no form the decoder reads, so only a fix-up can give its data)
  stores_a64_*_fixup_*
      AArch64: switched out between an 8-byte store's two log stores (its
      pre-image logged, its address not), resumed there, the address logged,
      then interrupted at the store (INT_USR, INT_END) with the kernel's
      fix-up before the interrupt's records, between them or after them;
      the controls: no fix-up, a kernel call, an interrupt that gives back
      the registers
  stores_arm_barrier_{move,one_core}_*
      ARM: a memory-barrier record {PC, time, 417} whose words reach the log
      at its pointer advance; the task runs on core 0, is switched out after
      n instructions from the counter read on ("read1" .. "read4", the last
      at the advance itself) and resumes on core 1 ("move") or on core 0
      ("one_core"); the controls are switched out before the counter read
      ("before") and after the advance ("after")
  stores_{a64,arm,x64,ppc}_{kcall,interrupt,plain}_{inside,between,after}
      a kernel call or an interrupt (INT_USR, INT_END) early in a dispatch,
      then the same dispatch switched out inside a store's record
      ("inside"), between the record and the store ("between") or after
      the store ("after"); the task resumes in a second dispatch and runs
      to its end; "plain": no kernel call or interrupt

Every program is assembled with llvm-mc (through gen_backend_snippets; the
x86-64 one also linked by ld, through gen_scenario_code_x64) and run here, instruction by instruction, by the small interpreters below,
which know only the instructions the programs use; what the
instrumentation stores reaches the task's log as the target writes it. The
expectation file lists for each scenario (a "scenario NAME" line) its
dispatches ("dispatch CORE FROM TO COUNT": the ticks it starts and stops at
and the instructions the task ran in it) and the stores the task made,
oldest first ("store ADDRESS SIZE DATA", hexadecimal; on AArch64 the data
is the value the store overwrote, as its record gives it). Run from the
repository root after changing the programs; the scenarios are committed,
so their users need no assembler.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_backend_snippets  # noqa: E402

LAYOUT = 0x60000
STACK = 0x8000
CALLER = 0x1080
TID = 7

# A kernel call or an interrupt inside a dispatch: its two records.
INTERRUPTIONS = {"interrupt": ("INT_USR", "INT_END"), "kcall": ("KCALL", "KCALL_RET")}


def split_labels(source, base, size=4):
    """The labels of a source of fixed-size instructions (a label names the
    instruction on its line) and the instruction texts."""
    labels, insts = {}, []
    for i, line in enumerate(l.strip() for l in source.strip().split("\n")):
        text = line
        if ":" in line.split()[0]:
            label, text = line.split(":", 1)
            labels[label] = base + size * i
        insts.append(text.strip())
    labels["end"] = base + size * len(insts)
    return labels, insts


def assemble_fixed(arch, source, base, order):
    words = gen_backend_snippets.assemble(arch, source)
    labels, insts = split_labels(source, base)
    if len(words) != len(insts):
        sys.exit("assembled %d words for %d lines" % (len(words), len(insts)))
    return b"".join(w.to_bytes(4, order) for w, _ in words), labels, insts


class Run:
    """A task's run, cut into dispatches: each logs its words; the kernel
    records come between them."""

    def __init__(self, task):
        self.task = task
        self.ran = 0
        self.words = []
        self.stores = []

    def run_to(self, pc, arrival=1):
        """Runs until the task stands at pc for the arrival-th time (that
        instruction not run); counts what ran, keeps what it logged and
        stored."""
        while True:
            if self.task.pc == pc:
                arrival -= 1
                if arrival == 0:
                    return
            self.step()

    def step(self):
        logged, stores = self.task.step()
        self.ran += 1
        self.words += logged
        self.stores += stores

    def take(self):
        """The instructions run and the words logged since the last take."""
        out = (self.ran, self.words)
        self.ran, self.words = 0, []
        return out


# ---------------------------------------------------------------- ARM

ARM_TEXT = 0x10000
ARM_DATA = 0x20000


class ArmTask:
    """ARM (r5 the DTrace pointer, r6 its scratch register): what the
    instrumentation stores above the pointer reaches the log when the
    pointer moves past it."""

    def __init__(self, labels, insts, regs, clock):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.r = dict(regs)
        self.above = {}
        self.clock = clock

    def reg(self, name):
        name = {"sp": "r13", "lr": "r14", "pc": "r15"}.get(name, name)
        n = int(name.lstrip("r"))
        return self.pc + 8 if n == 15 else self.r.get(n, 0)

    def step(self):
        text = self.insts[(self.pc - ARM_TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("[", "").replace("]", "").split(",")]
        imm = lambda a: int(a.lstrip("#"), 0)  # noqa: E731
        logged, stores = [], []
        nxt = self.pc + 4
        if op == "sub" and args[1] == "pc":
            self.r[int(args[0][1:])] = self.pc + 8 - imm(args[2])
        elif op == "str" and args[1] == "r5" and len(args) == 3:
            self.above[imm(args[2])] = self.reg(args[0])
        elif op == "add" and args[0] == "r5":
            n = imm(args[2])
            logged = [self.above.pop(k) & 0xFFFFFFFF for k in range(4, n + 4, 4)]
            if self.above:
                sys.exit("a store above the pointer left behind")
            self.r[5] = self.r.get(5, 0) + n
        elif op == "add":
            self.r[int(args[0][1:])] = (self.reg(args[1]) + imm(args[2])) & 0xFFFFFFFF
        elif op in ("mov", "movw"):
            self.r[int(args[0][1:])] = imm(args[1])
        elif op == "mrc":
            self.r[6] = self.clock()
        elif op == "stm":
            regs = rest.split("{")[1].rstrip("}").split(",")
            address = self.reg(args[0])
            names = []
            for r in regs:
                r = r.strip()
                if "-" in r:
                    lo, hi = (int(x.strip().lstrip("r")) for x in r.split("-"))
                    names += ["r%d" % n for n in range(lo, hi + 1)]
                else:
                    names.append(r)
            for i, r in enumerate(names):
                stores.append((address + 4 * i, 4, self.reg(r) & 0xFFFFFFFF))
        elif op == "str":
            stores.append((self.reg(args[1]), 4, self.reg(args[0]) & 0xFFFFFFFF))
        elif op == "b":
            nxt = self.labels[args[0]]
        elif op != "nop":
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged, stores


def arm_snapshot(kind, tick, pc):
    return {"k": kind, "tid": TID, "t": tick,
            "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [pc]}}


def arm_scenario(code, labels, cores):
    return {
        "elfClass": 32, "bigEndian": False, "cpuMajor": 24, "cpuMinor": 0,
        "numCores": len(cores), "logVersion": 3,
        "programs": [
            {"file": "arm.elf", "textAddress": "0x%x" % ARM_TEXT, "textSize": "0x200",
             "dataAddress": "0x%x" % ARM_DATA,
             "code": [{"address": "0x%x" % ARM_TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["end"] - labels["main"]}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "number": 5, "executable": "@arm.elf", "rewindor": True,
             "tasks": [{"tid": TID, "name": "main", "number": 6, "paused": True}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 15, "count": 1, "width": 4}]}],
        "cores": with_entities(cores, "@arm.elf")}


def with_entities(cores, path):
    """The cores' records, the entity records after the last core's."""
    out = [dict(c) for c in cores]
    out[-1]["records"] = out[-1]["records"] + [
        {"k": "ENTITY", "id": TID, "domain": 5, "entity": 6, "name": "main", "path": path},
        {"k": "ENTITY", "id": 48, "domain": 0, "entity": 5, "flags": 2, "name": "app",
         "path": path}]
    return out



# ---------------------------------------------------------------- AArch64

A64_TEXT = 0x1000
A64_DATA = 0x2100


class A64Task:
    """AArch64 (x19 the DTrace pointer, x20 and x21 scratch): every
    str xT, [x19, #8]! logs xT's value (two u32 words, low word first). A
    store's record is its pre-image: the trace gives the value it
    overwrote."""

    def __init__(self, labels, insts, regs, memory):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.x = dict(regs)
        self.memory = dict(memory)

    def reg(self, name):
        return self.x.get(int(name.lstrip("xw")), 0)

    def step(self):
        text = self.insts[(self.pc - A64_TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("[", "").replace("]", "").replace("!", "").split(",")]
        logged, stores = [], []
        nxt = self.pc + 4
        if op == "adr":
            self.x[21] = self.pc + 1 if args[1] == ".+1" else self.labels[args[1]]
        elif op == "str" and args[1] == "x19":
            v = self.reg(args[0])
            logged = [v & 0xFFFFFFFF, v >> 32]
        elif op == "str":
            address = self.reg(args[1])
            stores.append((address, 8, self.memory.get(address, 0)))
            self.memory[address] = self.reg(args[0])
        elif op == "ldr":
            self.x[int(args[0][1:])] = self.memory.get(self.reg(args[1]), 0)
        elif op == "add":
            self.x[int(args[0][1:])] = self.reg(args[1]) + int(args[2].lstrip("#"))
        elif op == "b":
            nxt = self.labels[args[0]]
        else:
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged, stores


def a64_snapshot(kind, tick, pc):
    return {"k": kind, "tid": TID, "t": tick,
            "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [pc, CALLER, STACK]}}


def a64_scenario(code, labels, cores):
    return {
        "elfClass": 64, "cpuMajor": 50, "numCores": len(cores),
        "programs": [
            {"file": "app.elf", "textAddress": "0x%x" % A64_TEXT, "textSize": "0x100",
             "code": [{"address": "0x%x" % A64_TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["end"] - labels["main"]}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 192, "count": 1, "width": 8},
                                   {"first": 60, "count": 1, "width": 8},
                                   {"first": 62, "count": 1, "width": 8}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "number": 5, "executable": "@app.elf", "rewindor": True,
             "tasks": [{"tid": TID, "name": "main", "number": 6, "paused": True}]}],
        "cores": with_entities(cores, "@app.elf")}


# ---------------------------------------------------------------- PowerPC

PPC_TEXT = 0x10000
PPC_DATA = 0x20000
PPC_STACK = 0x7ff0


def assemble_ppc(source):
    """32-bit big-endian PowerPC through gen_scenario_code_ppc's forms: "log
    R" logs R (stwu R, 4(15)), "stword" is the word store."""
    import gen_scenario_code_ppc as ppc
    lines = [l.strip() for l in source.strip().split("\n")]
    ppc.BASE = PPC_TEXT
    labels = ppc.layout(lines)
    body = "\n".join(ppc.form(ppc.resolve(l, labels), "ppc32") for l in lines)
    words = gen_backend_snippets.assemble("ppc32", body)
    labels["end"] = PPC_TEXT + 4 * len(words)
    return (b"".join(w.to_bytes(4, "big") for w, _ in words), labels, [t for _, t in words])


class PpcTask:
    """PowerPC (r15 the DTrace pointer): every stwu R, 4(15) logs R."""

    def __init__(self, labels, insts, regs):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.r = dict(regs)

    def step(self):
        text = self.insts[(self.pc - PPC_TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("(", ",").replace(")", "").split(",")]
        r = lambda a: self.r.get(int(a), 0)  # noqa: E731
        logged, stores = [], []
        nxt = self.pc + 4
        if op == "lis":
            self.r[int(args[0])] = (int(args[1]) << 16) & 0xFFFFFFFF
        elif op == "addi":
            base = 0 if args[1] == "0" else r(args[1])
            self.r[int(args[0])] = (base + int(args[2])) & 0xFFFFFFFF
        elif op == "stwu":
            logged = [r(args[0])]
        elif op == "stw":
            stores.append((r(args[2]) + int(args[1]), 4, r(args[0])))
        elif op == "b":
            nxt = self.labels[args[0]]
        else:
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged, stores


def ppc_snapshot(kind, tick, pc):
    return {"k": kind, "tid": TID, "t": tick,
            "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [PPC_STACK, pc, pc]}}


def ppc_scenario(code, labels, cores):
    return {
        "elfClass": 32, "bigEndian": True, "cpuMajor": 16, "cpuMinor": 10,
        "numCores": len(cores),
        "programs": [
            {"file": "app.elf", "textAddress": "0x%x" % PPC_TEXT, "textSize": "0x100",
             "dataAddress": "0x%x" % PPC_DATA,
             "code": [{"address": "0x%x" % PPC_TEXT, "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["end"] - labels["main"]}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "uniquifier": 3, "number": 5, "executable": "@app.elf",
             "rewindor": True,
             "tasks": [{"tid": TID, "name": "main", "number": 6, "paused": True}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 1, "count": 1, "width": 4},
                                   {"first": 96, "count": 1, "width": 4},
                                   {"first": 98, "count": 1, "width": 4}]}],
        "cores": with_entities(cores, "@app.elf")}


# ---------------------------------------------------------------- x86-64

X64_STORE_SOURCE = """\
main:
{entry}mov $0x500000, %rbx
mov $0x1234, %rax
cut:
add $1, %rdx
record:
es nopl {length}(%rax)
es lea 0x40(%rbx), %r15
es mov %r15, 8(%r14)
es mov %rax, (%r14)
advance:
es lea 16(%r14), %r14
store:
mov %rax, 0x40(%rbx)
add $1, %rcx
after:
{entry}done:
jmp done
"""


def assemble_x64():
    """x86-64 through gen_scenario_code_x64 (llvm-mc and ld): a block, an
    8-byte store announced by an es sequence that stores its pair {data,
    address} above the log pointer r14 and advances it just before the
    store (the es nopl gives the sequence's length), the block after it and
    "jmp .". The text, the labels and, by address, each instruction's length
    and source line."""
    import tempfile
    import gen_scenario_code_x64 as x64
    length = 0x7F
    for _ in range(2):
        source = X64_STORE_SOURCE.format(entry=x64.BLOCK_ENTRY, length=length)
        with tempfile.TemporaryDirectory() as tmp:
            data, labels, insns = x64.build(tmp, source, "main")
        length = labels["store"] - labels["record"]
    if labels["store"] - labels["record"] != length:
        sys.exit("the es nopl does not give the sequence's length")
    lines = [l.strip() for l in source.splitlines() if l.strip() and not l.endswith(":")]
    if len(lines) != len(insns):
        sys.exit("%d instructions disassembled for %d lines" % (len(insns), len(lines)))
    labels["end"] = insns[-1][0] + insns[-1][1]
    return data, labels, {a: (n, lines[i]) for i, (a, n, _) in enumerate(insns)}


class X64Task:
    """x86-64 (r14 the DTrace pointer, r15 scratch): what the
    instrumentation stores above the pointer reaches the log when the
    pointer moves past it, 8 bytes a value (two u32 words, low first)."""

    def __init__(self, labels, insts):
        self.labels, self.insts = labels, insts
        self.pc = labels["main"]
        self.r = {}
        self.above = {}

    def step(self):
        n, text = self.insts[self.pc]
        nxt = self.pc + n
        logged, stores = [], []
        op, _, rest = text.replace("cs ", "").replace("es ", "").partition(" ")
        args = [a.strip() for a in rest.split(", ")]
        offset = lambda a: int(a.split("(")[0] or "0", 0)  # noqa: E731
        if op == "lea" and args[0] == "-7(%rip)":
            self.r["r15"] = nxt - 7
        elif op == "lea" and args[1] == "%r14":
            for at in range(0, offset(args[0]), 8):
                v = self.above.pop(at)
                logged += [v & 0xFFFFFFFF, v >> 32]
            if self.above:
                sys.exit("a store above the pointer left behind")
        elif op == "lea":
            self.r[args[1][1:]] = self.r.get(args[0].split("(%")[1].rstrip(")"), 0) + offset(
                args[0])
        elif op == "mov" and args[1].endswith("(%r14)"):
            self.above[offset(args[1])] = self.r.get(args[0][1:], 0)
        elif op == "mov" and args[0].startswith("$"):
            self.r[args[1][1:]] = int(args[0][1:], 0)
        elif op == "mov":
            base = args[1].split("(%")[1].rstrip(")")
            stores.append((self.r.get(base, 0) + offset(args[1]), 8, self.r.get(args[0][1:], 0)))
        elif op == "jmp":
            nxt = self.labels[args[0]]
        elif op not in ("add", "nopl"):
            sys.exit("cannot run " + text)
        self.pc = nxt
        return logged, stores


def x64_snapshot(kind, tick, pc):
    return {"k": kind, "tid": TID, "t": tick,
            "compressed": {"layout": "0x%x" % LAYOUT, "mask": 0, "values": [pc]}}


def x64_scenario(code, labels, cores):
    return {
        "elfClass": 64, "bigEndian": False, "cpuMajor": 4, "cpuMinor": 4,
        "numCores": len(cores), "logVersion": 3,
        "programs": [
            {"file": "x64.elf", "textAddress": "0x%x" % labels["main"], "textSize": "0x100",
             "code": [{"address": "0x%x" % labels["main"], "hex": code.hex()}],
             "functions": [{"name": "main", "address": "0x%x" % labels["main"],
                            "size": labels["end"] - labels["main"]}]}],
        "addressSpaces": [
            {"name": "app", "aid": 48, "number": 5, "executable": "@x64.elf", "rewindor": True,
             "tasks": [{"tid": TID, "name": "main", "number": 6, "paused": True}]}],
        "regLayouts": [{"address": "0x%x" % LAYOUT,
                        "groups": [{"first": 36, "count": 1, "width": 8}]}],
        "cores": with_entities(cores, "@x64.elf")}


# ---------------------------------------------------------------- scenarios

class Expected:
    def __init__(self):
        self.lines = []

    def add(self, name, dispatches, stores, address_bytes):
        self.lines.append("scenario %s" % name)
        for core, t_in, t_out, ran in dispatches:
            self.lines.append("dispatch %d %d %d %d" % (core, t_in, t_out, ran))
        for address, size, data in stores:
            self.lines.append("store 0x%x %d 0x%x" % (address, size, data))


def fixup_record(tick, pc, address, data, order):
    body = pc.to_bytes(8, order) + TID.to_bytes(8, order) + address.to_bytes(8, order) + data
    return {"k": "DTRACE_FIXUP", "t": tick, "payload": body.hex()}


def cut_records(kind, snapshot, tick, pc, fixup=None, order="before"):
    """The kernel's records where the task is cut at pc from tick on: a
    kernel call ("kcall": KCALL, KCALL_RET), an interrupt ("interrupt":
    INT_USR, INT_END), an interrupt that saves and gives back the task's
    registers ("saved": REG_FROM, INT_USR, INT_END, REG_TO), or one of the
    task's own ("task_int": TASK_INT_BEGIN, REG_FROM, REG_TO,
    TASK_INT_END; "task_int_bare" without the registers); the fix-up
    record of the store pending at pc, when given, written before them,
    between INT_USR and INT_END, or after them."""
    records = {"kcall": [{"k": "KCALL", "u32": 9}, {"k": "KCALL_RET", "u32": 9}],
               "interrupt": [{"k": "INT_USR", "u32": 9}, {"k": "INT_END", "u32": 9}],
               "saved": [snapshot("REG_FROM", 0, pc), {"k": "INT_USR", "u32": 9},
                         {"k": "INT_END", "u32": 9}, snapshot("REG_TO", 0, pc)],
               "task_int": [{"k": "TASK_INT_BEGIN", "tid": TID, "pc": "0x%x" % pc},
                            snapshot("REG_FROM", 0, pc), snapshot("REG_TO", 0, pc),
                            {"k": "TASK_INT_END", "tid": TID, "pc": "0x%x" % pc}],
               "task_int_bare": [{"k": "TASK_INT_BEGIN", "tid": TID, "pc": "0x%x" % pc},
                                 {"k": "TASK_INT_END", "tid": TID, "pc": "0x%x" % pc}]}[kind]
    if fixup is not None:
        between = next(i for i, r in enumerate(records) if r["k"] == "INT_END")
        records.insert({"before": 0, "between": between, "after": len(records)}[order], fixup)
    for i, r in enumerate(records):
        r["t"] = tick + i
    return records


def dispatch_records(snapshot, t_in, resume, body, t_out, stop):
    return ([{"k": "TASK_DISPATCH_TO", "tid": TID, "pc": "0x%x" % resume, "t": t_in},
             snapshot("REG_TO", t_in + 2, resume)]
            + body
            + [snapshot("REG_FROM", t_out, stop),
               {"k": "TASK_DISPATCH_FROM", "tid": TID, "pc": "0x%x" % stop, "t": t_out + 2}])


# ARM stm of three and of sixteen registers: the block's entry, the stm's
# record written with offset stores and one pointer advance just before it
# (three registers: {data0, address, data1, data2, 321}, the store of three
# consecutive words; sixteen: eighteen values, data0, the address, data1 to
# data15 and the address again), then the stm and one more instruction.
ARM_STM_SOURCE = {
    3: """
main:   sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        add r3, r3, #1
        str r1, [r5, #4]
        str r0, [r5, #8]
        str r2, [r5, #12]
        str r3, [r5, #16]
        movw r6, #321
        str r6, [r5, #20]
        add r5, r5, #20
store:  stm r0, {r1, r2, r3}
        add r4, r4, #1
after:  sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
done:   b done
""",
    16: """
main:   sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        add r3, r3, #1
        str r0, [r5, #4]
        str r0, [r5, #8]
""" + "".join("        str r%d, [r5, #%d]\n" % (n, 8 + 4 * n) for n in range(1, 16)) + """\
        str r0, [r5, #72]
        add r5, r5, #72
store:  stm r0, {r0-r15}
        add r4, r4, #1
after:  sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
done:   b done
"""}
ARM_REGS = {0: ARM_DATA, 1: 0x11111111, 2: 0x22222222, 3: 0x33333333, 4: 0x44, 5: 0x900000,
            7: 0x77777777, 8: 0x88, 9: 0x99, 10: 0xAA, 11: 0xBB, 12: 0xCC, 13: STACK,
            14: CALLER}


def arm_stm(expected, outputs):
    for count, source in ARM_STM_SOURCE.items():
        code, labels, insts = assemble_fixed("arm", source, ARM_TEXT, "little")
        for kind in ("saved_fixup", "interrupt_fixup", "kcall") if count == 3 else (
                "saved_fixup", "interrupt_fixup"):
            run = Run(ArmTask(labels, insts, ARM_REGS, None))
            run.run_to(labels["store"])
            ran_before, words_before = run.take()
            stored_from = len(run.stores)
            run.step()  # the stm
            data = b"".join(v.to_bytes(4, "little") for _, _, v in run.stores[stored_from:])
            run.run_to(labels["done"])
            ran_after, words_after = run.take()
            if kind != "kcall":
                cut = cut_records(kind.split("_")[0], arm_snapshot, 1045, labels["store"],
                                  fixup_record(0, labels["store"], ARM_DATA, data, "little"))
            else:
                cut = cut_records("kcall", arm_snapshot, 1045, labels["store"])
            body = ([{"task": "words", "words": words_before}] + cut
                    + [{"task": "words", "words": words_after}] if words_after else
                    [{"task": "words", "words": words_before}] + cut)
            name = "stores_arm_stm%d_%s" % (count, kind)
            outputs[name] = arm_scenario(code, labels, [{"startTime": 1000, "records": (
                dispatch_records(arm_snapshot, 1000, labels["main"], body, 1100, labels["done"]))}])
            expected.add(name, [(0, 1000, 1100, ran_before + ran_after)], run.stores, 4)


# AArch64: an 8-byte store whose record is its pre-image (ldr of the old
# value, then the value and the address logged), in main's block; the
# block after it and "b .".
A64_STORE_SOURCE = """
main:   adr x21, .+1
        str x21, [x19, #8]!
        add x3, x3, #1
        ldr x20, [x0]
        str x20, [x19, #8]!
resume: str x0, [x19, #8]!
store:  str x1, [x0]
        add x4, x4, #1
after:  adr x21, .+1
        str x21, [x19, #8]!
        add x5, x5, #1
done:   b done
"""
A64_REGS = {0: A64_DATA, 1: 0x5A5A}
A64_MEMORY = {A64_DATA: 0x1111}


def a64_fixup(expected, outputs):
    """Switched out between the record's two log stores, resumed there,
    interrupted at the store after the record's last log store."""
    code, labels, insts = assemble_fixed("a64", A64_STORE_SOURCE, A64_TEXT, "little")
    for kind, order in (("interrupt", "before"), ("interrupt", "between"), ("interrupt", "after"),
                        ("interrupt", "none"), ("saved", "before"), ("kcall", "none")):
        run = Run(A64Task(labels, insts, A64_REGS, A64_MEMORY))
        run.run_to(labels["resume"])
        first_ran, first_words = run.take()
        run.run_to(labels["store"])
        ran_before, words_before = run.take()
        run.run_to(labels["done"])
        ran_after, words_after = run.take()
        address, _, old = run.stores[0]
        fixup = None
        if order != "none":
            fixup = fixup_record(0, labels["store"], address, old.to_bytes(8, "little"), "little")
        second = ([{"task": "words", "words": words_before}]
                  + cut_records(kind, a64_snapshot, 2045, labels["store"], fixup, order)
                  + [{"task": "words", "words": words_after}])
        name = "stores_a64_%s_fixup_%s" % (kind, order)
        outputs[name] = a64_scenario(code, labels, [{"startTime": 1000, "records": (
            dispatch_records(a64_snapshot, 1000, labels["main"],
                             [{"task": "words", "words": first_words}], 1100, labels["resume"])
            + dispatch_records(a64_snapshot, 2000, labels["resume"], second, 2100,
                               labels["done"]))}])
        expected.add(name, [(0, 1000, 1100, first_ran), (0, 2000, 2100, ran_before + ran_after)],
                     run.stores, 8)


# ARM: a memory-barrier record {PC, time, 417} in main's block: its PC by
# sub (the record's own address), the counter read, the type by movw, all
# stored at offsets from the pointer and logged at its advance; then the
# block after it and "b .".
ARM_BARRIER_SOURCE = """
main:   sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
        add r3, r3, #1
bar:    sub r6, pc, #8
        str r6, [r5, #4]
read:   mrc p15, #0, r6, c9, c13, #0
        str r6, [r5, #8]
        movw r6, #417
        str r6, [r5, #12]
advance: add r5, r5, #12
        add r4, r4, #1
after:  sub r6, pc, #7
        str r6, [r5, #4]
        add r5, r5, #4
done:   b done
"""


def on_two_cores(first, second):
    """The first dispatch's records on core 0, the second's on core 1,
    which makes a kernel call of its own first (a core whose log begins
    after the other's last record is not read)."""
    return [{"startTime": 1000, "records": first},
            {"startTime": 990, "records": [{"k": "KCALL", "u32": 3, "t": 990},
                                           {"k": "KCALL_RET", "u32": 3, "t": 992}] + second}]


def arm_barrier_move(expected, outputs):
    """Switched out at each instruction from the counter read to the
    pointer advance (the read run, the advance not), and as controls before
    the read and after the advance; resumed on core 1, or on core 0."""
    code, labels, insts = assemble_fixed("arm", ARM_BARRIER_SOURCE, ARM_TEXT, "little")
    places = [("before", labels["read"])] + [
        ("read%d" % n, labels["read"] + 4 * n) for n in range(1, 5)] + [
        ("after", labels["advance"] + 4)]
    for cores in (2, 1):
        for place, stop in places:
            clock = iter([1040])
            run = Run(ArmTask(labels, insts, ARM_REGS, lambda: next(clock)))
            run.run_to(stop)
            first_ran, first_words = run.take()
            if next(clock, None) is None:
                clock = iter([])
            else:
                clock = iter([2040])
            run.task.clock = lambda: next(clock)
            run.run_to(labels["done"])
            second_ran, second_words = run.take()
            first = dispatch_records(arm_snapshot, 1000, labels["main"],
                                     [{"task": "words", "words": first_words}], 1100, stop)
            second = dispatch_records(arm_snapshot, 2000, stop,
                                      [{"task": "words", "words": second_words}], 2100,
                                      labels["done"])
            name = "stores_arm_barrier_%s_%s" % ("move" if cores == 2 else "one_core", place)
            outputs[name] = arm_scenario(code, labels, on_two_cores(first, second) if cores == 2
                                         else [{"startTime": 1000, "records": first + second}])
            expected.add(name, [(0, 1000, 1100, first_ran),
                                (cores - 1, 2000, 2100, second_ran)], run.stores, 4)


# PowerPC: a word store whose pair {data, address} is logged in front of it,
# in main's block; the block after it and "b .".
PPC_STORE_SOURCE = """
main:   lis 9, {main+1@ha}
        addi 9, 9, {main+1@l}
        log 9
        addi 3, 3, 1
        log 4
        addi 17, 5, 8
        log 17
store:  stword 4, 8(5)
        addi 6, 6, 1
after:  lis 9, {after+1@ha}
        addi 9, 9, {after+1@l}
        log 9
done:   b done
"""


def cut_then_switch(expected, outputs, prefix, build, snapshot, labels, make_task, word_bytes,
                    places):
    """A kernel call or an interrupt after the block's entry (at cut), then
    the same dispatch switched out at each of places (name, PC); resumed
    there in a second dispatch that runs to "done". The controls: no kernel
    call or interrupt ("plain"), and the switch after the store."""
    cut = labels["cut"]
    for kind in ("kcall", "interrupt", "plain"):
        for place, stop in places:
            run = Run(make_task())
            run.run_to(cut)
            ran_a, words_a = run.take()
            run.run_to(stop)
            ran_b, words_b = run.take()
            run.run_to(labels["done"])
            ran_c, words_c = run.take()
            body = [{"task": "words", "words": words_a}]
            if kind != "plain":
                body += cut_records(kind, snapshot, 1045, cut)
            body += [{"task": "words", "words": words_b}] if words_b else []
            name = "stores_%s_%s_%s" % (prefix, kind, place)
            outputs[name] = build([{"startTime": 1000, "records": (
                dispatch_records(snapshot, 1000, labels["main"], body, 1100, stop)
                + dispatch_records(snapshot, 2000, stop, [{"task": "words", "words": words_c}],
                                   2100, labels["done"]))}])
            expected.add(name, [(0, 1000, 1100, ran_a + ran_b), (0, 2000, 2100, ran_c)],
                         run.stores, word_bytes)


def switches_after_cuts(expected, outputs):
    """Switched out inside a store's record ("inside": AArch64 between its
    two log stores, ARM and x86-64 before the pointer advance, PowerPC
    before the address is logged), between the record and the store ("between") and,
    as the control, after the store ("after")."""
    code, labels, insts = assemble_fixed("a64", A64_STORE_SOURCE, A64_TEXT, "little")
    labels["cut"] = labels["main"] + 12
    cut_then_switch(expected, outputs, "a64", lambda cores: a64_scenario(code, labels, cores),
                    a64_snapshot, labels,
                    lambda: A64Task(labels, insts, A64_REGS, A64_MEMORY), 8,
                    [("inside", labels["resume"]), ("between", labels["store"]),
                     ("after", labels["store"] + 4)])
    code, labels, insts = assemble_fixed("arm", ARM_STM_SOURCE[3], ARM_TEXT, "little")
    labels["cut"] = labels["main"] + 16
    cut_then_switch(expected, outputs, "arm", lambda cores: arm_scenario(code, labels, cores),
                    arm_snapshot, labels, lambda: ArmTask(labels, insts, ARM_REGS, None), 4,
                    [("inside", labels["store"] - 4), ("between", labels["store"]),
                     ("after", labels["store"] + 4)])
    code, labels, insts = assemble_x64()
    cut_then_switch(expected, outputs, "x64", lambda cores: x64_scenario(code, labels, cores),
                    x64_snapshot, labels, lambda: X64Task(labels, insts), 8,
                    [("inside", labels["advance"]), ("between", labels["store"]),
                     ("after", labels["store"] + insts[labels["store"]][0])])
    code, labels, insts = assemble_ppc(PPC_STORE_SOURCE)
    labels["cut"] = labels["main"] + 16
    cut_then_switch(expected, outputs, "ppc", lambda cores: ppc_scenario(code, labels, cores),
                    ppc_snapshot, labels,
                    lambda: PpcTask(labels, insts, {4: 0x12345678, 5: PPC_DATA}), 4,
                    [("inside", labels["store"] - 4), ("between", labels["store"]),
                     ("after", labels["store"] + 4)])


def main():
    expected = Expected()
    outputs = {}
    arm_stm(expected, outputs)
    a64_fixup(expected, outputs)
    arm_barrier_move(expected, outputs)
    switches_after_cuts(expected, outputs)
    for name, s in outputs.items():
        with open(os.path.join("tools", "scenarios", name + ".json"), "w") as f:
            json.dump(s, f, indent=1)
            f.write("\n")
    with open(os.path.join("tools", "scenarios", "stores_expected.txt"), "w") as f:
        f.write("# Generated by tools/gen_scenario_stores.py; do not edit.\n")
        f.write("\n".join(expected.lines) + "\n")


if __name__ == "__main__":
    main()
