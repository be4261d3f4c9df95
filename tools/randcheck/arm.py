"""32-bit little-endian ARM: random instrumented programs (r5 the DTrace
pointer, r6 its scratch register) and their interpreter, built on
gen_scenario_stores' ARM task and scenario.

Each program uses one of the two pointer forms, by the seed: offset stores
above the pointer and one advance after them (str rT, [r5, #4] ...;
add r5, r5, #n), or post-indexed stores (str rT, [r5], #4). The program's
shape is AArch64's (randcheck.a64): main's blocks (the entry logs its own
address + 1 from sub r6, pc, #7), arithmetic and stores, ended by falling
through, a forward b, beq or bne (after cmp of a condition register), a
call of a leaf function (bl; bx lr returns) or a loop's subs and bne back;
then "done: b done" and the functions. A word store logs {data, address},
a byte {address, data}, a half-word {address, 0xffff0000 + data}, strd
{low word, address, high word, address + 4}: the values the store writes.
"""
import os
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
from randcheck import layout  # noqa: E402
import gen_scenario_stores as stores  # noqa: E402

TEXT = stores.ARM_TEXT
LAYOUT = stores.LAYOUT
WORD = 4
DATA = 0x40000
DATA_STRIDE = 0x200
VALUE_REGS = [1, 2, 3, 8]
COND_REGS = [11, 12]
LOOP_REGS = [9, 10]
MASK32 = 0xFFFFFFFF


def logged(values, offset_form):
    """The instrumentation that logs the registers values."""
    if not offset_form:
        return ["str %s, [r5], #4" % v for v in values]
    return (["str %s, [r5, #%d]" % (v, 4 * (i + 1)) for i, v in enumerate(values)]
            + ["add r5, r5, #%d" % (4 * len(values))])


def store_lines(rng, width, offset_form):
    off = rng.randrange(0, DATA_STRIDE // 8 - 1) * 8
    d = rng.choice(VALUE_REGS)
    out = ["add r7, r0, #%d" % off]
    if width == 4:
        return out + logged(["r%d" % d, "r7"], offset_form) + ["str r%d, [r7]" % d]
    if width == 2:
        return out + ["lsl r6, r%d, #16" % d, "lsr r6, r6, #16", "orr r6, r6, #0xff000000",
                      "orr r6, r6, #0xff0000"] + logged(["r7", "r6"], offset_form) + [
            "strh r%d, [r7]" % d]
    if width == 1:
        return out + ["and r6, r%d, #255" % d] + logged(["r7", "r6"], offset_form) + [
            "strb r%d, [r7]" % d]
    # strd of r2 and r3: two word pairs, the word at the higher address last.
    return out + ["add r6, r7, #4"] + logged(["r2", "r7", "r3", "r6"], offset_form) + [
        "strd r2, r3, [r7]"]


BARRIERS = iter(range(1 << 30))


def barrier(label, offset_form):
    """The barrier's timestamp record {its own PC, the counter, 417}."""
    return ([label + ": sub r6, pc, #8"] + logged(["r6"], offset_form)[:1]
            + ["mrc p15, #0, r6, c9, c13, #0"]
            + (["str r6, [r5, #8]", "movw r6, #417", "str r6, [r5, #12]", "add r5, r5, #12"]
               if offset_form else ["str r6, [r5], #4", "movw r6, #417", "str r6, [r5], #4"]))


def items(rng, n, offset_form):
    out = []
    for _ in range(n):
        if rng.random() < 0.1:
            out += barrier("bar%d" % next(BARRIERS), offset_form)
        elif rng.random() < 0.6:
            out += store_lines(rng, rng.choice((1, 2, 4, 4, 8)), offset_form)
        else:
            r = rng.choice(VALUE_REGS + [4])
            out.append("add r%d, r%d, #%d" % (r, r, rng.randrange(1, 200)))
    return out


def entry(label, offset_form):
    return ([label + ": sub r6, pc, #7"]
            + (["str r6, [r5, #4]", "add r5, r5, #4"] if offset_form else ["str r6, [r5], #4"]))


def generate(rng):
    offset_form = rng.random() < 0.5
    return layout.program(
        rng, LOOP_REGS, "main", lambda label: entry(label, offset_form),
        lambda rng, n: items(rng, n, offset_form),
        counter=lambda reg, n: "mov r%d, #%d" % (reg, n),
        loop_back=lambda reg, head: ["subs r%d, r%d, #1" % (reg, reg), "bne " + head],
        call=lambda fn: ["bl " + fn],
        branch=lambda rng, name: (
            ["cmp r%d, #0" % rng.choice(COND_REGS), "%s %s" % (rng.choice(("beq", "bne")), name)]
            if rng.random() < 0.7 else ["b " + name]),
        done=["done: b done"], ret="bx lr")


class Task(stores.ArmTask):
    def __init__(self, labels, insts, index, rng):
        regs = {0: DATA + DATA_STRIDE * index, 5: 0x900000 + 0x10000 * index,
                13: stores.STACK, 14: stores.CALLER}
        for r in VALUE_REGS:
            regs[r] = rng.getrandbits(32)
        for r in COND_REGS:
            regs[r] = rng.randrange(2)
        super().__init__(labels, insts, regs, None)
        self.zero = False

    def step(self):
        text = self.insts[(self.pc - TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("[", "").replace("]", "").split(",")]
        imm = lambda a: int(a.lstrip("#"), 0)  # noqa: E731
        out, stored = [], []
        nxt = self.pc + 4
        if op == "str" and "], #" in text:
            out = [self.reg(args[0]) & MASK32]
            self.r[5] = self.r.get(5, 0) + 4
        elif op in ("strb", "strh"):
            n = 1 if op == "strb" else 2
            stored.append((self.reg(args[1]), n, self.reg(args[0]) & ((1 << (8 * n)) - 1)))
        elif op == "strd":
            a = self.reg(args[2])
            stored += [(a + 4, 4, self.reg(args[1]) & MASK32), (a, 4, self.reg(args[0]) & MASK32)]
        elif op in ("lsl", "lsr", "orr", "and"):
            v = self.reg(args[1])
            k = imm(args[2])
            v = v << k if op == "lsl" else v >> k if op == "lsr" else v | k if op == "orr" else v & k
            self.r[int(args[0][1:])] = v & MASK32
        elif op == "subs":
            self.r[int(args[0][1:])] = (self.reg(args[1]) - imm(args[2])) & MASK32
            self.zero = self.r[int(args[0][1:])] == 0
        elif op == "cmp":
            self.zero = self.reg(args[0]) == imm(args[1])
        elif op in ("beq", "bne"):
            if self.zero == (op == "beq"):
                nxt = self.labels[args[0]]
        elif op == "bl":
            self.r[14] = nxt
            nxt = self.labels[args[0]]
        elif op == "bx":
            nxt = self.reg(args[0])
        else:
            return super().step()
        self.pc = nxt
        return out, stored


class Isa(layout.Isa):
    name = "arm"
    word = WORD
    TEXT, LAYOUT = TEXT, LAYOUT
    new_task = Task
    make_scenario = staticmethod(stores.arm_scenario)

    def __init__(self, rng):
        self.source = generate(rng)
        self.code, self.labels, self.insts = stores.assemble_fixed(
            "arm", self.source, TEXT, "little")
        self.stores_at = {TEXT + 4 * i for i, t in enumerate(self.insts)
                          if t.split()[0] in ("strb", "strh", "strd")
                          or (t.startswith("str ") and "r5" not in t)}

    def regs(self, task):
        return (task.pc, task.reg("lr"))

    def registers(self, pc, lr):
        return [pc]
