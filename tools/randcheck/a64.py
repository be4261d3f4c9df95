"""AArch64: random instrumented programs (x19 the DTrace pointer, x20 and
x21 scratch) and their interpreter, built on gen_scenario_stores' AArch64
task and scenario.

A program is main's blocks, each opened by the block entry (adr x21, .+1;
str x21, [x19, #8]!), holding register arithmetic and stores, and ended by
falling into the next block, a forward b, cbz or cbnz, a call of a leaf
function (bl; the return point opens a block) or a loop's subs/b.ne back to
an earlier block; then "done: b done" and the leaf functions (their entry,
arithmetic and stores, ret). A barrier logs its timestamp record {its own
PC, the counter, 417}. Stores of 1, 2, 4, 8 bytes (strb, strh, str w,
str x) and 16 (stp) are announced by their pre-image record, logged in
front of them: a full word as {old value, address}, a narrower one as
{address, coded old value} (a byte as itself, a half-word as
0xfffffffe00000000 + value << 16, a word as its complement with the upper
half all ones), a pair as two full-word records, the lower address first.
Every register a task reads is its own: x0 its data area, x1 and x4 to x8
the values it stores, x13 to x15 its branch conditions, x9 to x12 its loop
counters (set in main's first block). Between two items of a block, main
may call (bl) a leaf without instrumentation, as a library's code is: no
block entry, no record, arithmetic on x2 and ret. The call does not end the
calling block, and the leaf's instructions are counted by nobody (a block
is counted by its addresses): a switch or interruption inside the leaf
resumes, for the decoder, at the call's return address.
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
from randcheck import layout  # noqa: E402
import gen_scenario_stores as stores  # noqa: E402

TEXT = stores.A64_TEXT
LAYOUT = stores.LAYOUT
STACK = stores.STACK
CALLER = stores.CALLER
WORD = 8
DATA = 0x4000
DATA_STRIDE = 0x200
VALUE_REGS = [1, 4, 5, 6, 7, 8]
COND_REGS = [13, 14, 15]
LOOP_REGS = [9, 10, 11, 12]
MASK64 = (1 << 64) - 1


def initial_byte(address):
    """What memory holds before any task stored there."""
    return (address * 0x9E3779B1 >> 7) & 0xFF


def store_lines(rng, width):
    """The record and the store of WIDTH bytes at a random offset of x0."""
    off = rng.randrange(0, DATA_STRIDE // max(width, 8) - 1) * max(width, 8)
    if width == 16:
        d1, d2 = rng.sample(VALUE_REGS, 2)
        out = []
        for o in (off, off + 8):
            out += ["ldr x20, [x0, #%d]" % o, "str x20, [x19, #8]!",
                    "add x21, x0, #%d" % o, "str x21, [x19, #8]!"]
        return out + ["stp x%d, x%d, [x0, #%d]" % (d1, d2, off)]
    d = rng.choice(VALUE_REGS)
    if width == 8:
        return ["ldr x20, [x0, #%d]" % off, "str x20, [x19, #8]!",
                "add x21, x0, #%d" % off, "str x21, [x19, #8]!",
                "str x%d, [x0, #%d]" % (d, off)]
    load, code, store = {
        1: ("ldrb w20", [], "strb w%d"),
        2: ("ldrh w20", ["lsl x20, x20, #16", "movk x20, #0xfffe, lsl #32",
                         "movk x20, #0xffff, lsl #48"], "strh w%d"),
        4: ("ldr w20", ["mvn x20, x20"], "str w%d")}[width]
    return (["%s, [x0, #%d]" % (load, off)] + code
            + ["add x21, x0, #%d" % off, "str x21, [x19, #8]!", "str x20, [x19, #8]!",
               (store % d) + ", [x0, #%d]" % off])


BARRIERS = iter(range(1 << 30))


def barrier(label):
    """The barrier's timestamp record {its own PC, the counter, 417}."""
    return [label + ": adr x21, " + label, "str x21, [x19, #8]!", "mrs x21, cntpct_el0",
            "str x21, [x19, #8]!", "movz x21, #417", "str x21, [x19, #8]!"]


def items(rng, n):
    out = []
    for _ in range(n):
        if rng.random() < 0.1:
            out += barrier("bar%d" % next(BARRIERS))
        elif rng.random() < 0.6:
            out += store_lines(rng, rng.choice((1, 2, 4, 8, 8, 16)))
        else:
            r = rng.choice(VALUE_REGS + [3])
            out.append("add x%d, x%d, #%d" % (r, r, rng.randrange(1, 200)))
    return out


def entry(label):
    return [label + ": adr x21, .+1", "str x21, [x19, #8]!"]


def generate(rng):
    """A random program's source (one instruction a line, "label: " before
    an instruction naming its address)."""
    # The calls into code without instrumentation draw from a stream of
    # their own, so that the rest of the program is what the seed made
    # before.
    urng = random.Random(str(rng.getstate()[1][:8]))
    nplain = urng.randrange(0, 3)

    def block_items(rng, n):
        body = [items(rng, 1) for _ in range(n)]
        if nplain and urng.random() < 0.5:
            body.insert(urng.randrange(len(body) + 1), ["bl plain%d" % urng.randrange(nplain)])
        return [line for item in body for line in item]

    lines = [layout.program(
        rng, LOOP_REGS, "blk0", entry, items,
        counter=lambda reg, n: "movz x%d, #%d" % (reg, n),
        loop_back=lambda reg, head: ["subs x%d, x%d, #1" % (reg, reg), "b.ne " + head],
        call=lambda fn: ["bl " + fn],
        branch=lambda rng, name: [
            "%s x%d, %s" % (rng.choice(("cbz", "cbnz")), rng.choice(COND_REGS), name)
            if rng.random() < 0.7 else "b " + name],
        done=["done: b done"], ret="ret", block_items=block_items)]
    # Leaf functions without instrumentation (a library's): register
    # arithmetic on x2 only, nothing logged.
    for f in range(nplain):
        n = urng.randrange(1, 6)
        lines += ["plain%d: add x2, x2, #%d" % (f, urng.randrange(1, 200))]
        lines += ["add x2, x2, #%d" % urng.randrange(1, 200) for _ in range(n - 1)] + ["ret"]
    return "\n".join(lines)


class Task(stores.A64Task):
    """One task running the program: its registers (x0 its data area) and
    the memory, bytewise."""

    def __init__(self, labels, insts, index, rng):
        regs = {0: DATA + DATA_STRIDE * index, 30: CALLER, 31: STACK}
        for r in VALUE_REGS:
            regs[r] = rng.getrandbits(64)
        for r in COND_REGS:
            regs[r] = rng.randrange(2)
        super().__init__(labels, insts, regs, {})
        self.bytes = {}
        self.zero = False

    def load(self, address, n):
        return sum(self.bytes.get(address + i, initial_byte(address + i)) << (8 * i)
                   for i in range(n))

    def put(self, address, n, value):
        for i in range(n):
            self.bytes[address + i] = (value >> (8 * i)) & 0xFF

    def set(self, name, value):
        n = int(name.lstrip("xw"))
        self.x[n] = value & (0xFFFFFFFF if name[0] == "w" else MASK64)

    def lr(self):
        return self.x.get(30, CALLER)

    def step(self):
        text = self.insts[(self.pc - TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("[", "").replace("]", "").replace("!", "").split(",")]
        imm = lambda a: int(a.lstrip("#"), 0)  # noqa: E731
        stored = []
        nxt = self.pc + 4
        sizes = {"ldrb": 1, "ldrh": 2, "strb": 1, "strh": 2}
        if op in ("ldr", "ldrb", "ldrh"):
            n = sizes.get(op, 4 if args[0][0] == "w" else 8)
            self.set(args[0], self.load(self.reg(args[1]) + imm(args[2]), n))
        elif op in ("str", "strb", "strh") and args[1] != "x19":
            n = sizes.get(op, 4 if args[0][0] == "w" else 8)
            address = self.reg(args[1]) + imm(args[2])
            stored.append((address, n, self.load(address, n)))
            self.put(address, n, self.reg(args[0]))
        elif op == "stp":
            address = self.reg(args[2]) + imm(args[3])
            stored += [(address + 8, 8, self.load(address + 8, 8)), (address, 8, self.load(address, 8))]
            self.put(address, 8, self.reg(args[0]))
            self.put(address + 8, 8, self.reg(args[1]))
        elif op == "mvn":
            self.set(args[0], ~self.reg(args[1]))
        elif op == "lsl":
            self.set(args[0], self.reg(args[1]) << imm(args[2]))
        elif op == "movk":
            shift = int(args[2].split("#")[1])
            v = self.reg(args[0]) & ~(0xFFFF << shift)
            self.set(args[0], v | imm(args[1]) << shift)
        elif op == "mrs":
            self.x[21] = self.clock()
        elif op == "movz":
            self.set(args[0], imm(args[1]))
        elif op == "subs":
            self.set(args[0], self.reg(args[1]) - imm(args[2]))
            self.zero = self.reg(args[0]) == 0
        elif op == "b.ne":
            nxt = nxt if self.zero else self.labels[args[0]]
        elif op in ("cbz", "cbnz"):
            if (self.reg(args[0]) == 0) == (op == "cbz"):
                nxt = self.labels[args[1]]
        elif op == "bl":
            self.x[30] = nxt
            nxt = self.labels[args[0]]
        elif op == "ret":
            nxt = self.x[30]
        elif op == "add" and args[0] == "x21":
            self.x[21] = self.reg(args[1]) + imm(args[2])
        else:
            return super().step()
        self.pc = nxt
        return [], stored


class Isa(layout.Isa):
    """What the schedule and the judge need of AArch64."""
    name = "a64"
    word = WORD
    TEXT, LAYOUT = TEXT, LAYOUT
    new_task = Task
    make_scenario = staticmethod(stores.a64_scenario)

    def __init__(self, rng):
        self.source = generate(rng)
        self.code, self.labels, self.insts = stores.assemble_fixed(
            "a64", self.source, TEXT, "little")
        self.labels["main"] = TEXT
        # The calls' targets run without instrumentation: nothing there is
        # counted (a block is counted by its addresses, the call does not
        # end it).
        self.uncounted = set()
        for name, at in self.labels.items():
            if name.startswith("plain"):
                while self.insts[(at - TEXT) // 4] != "ret":
                    self.uncounted.add(at)
                    at += 4
                self.uncounted.add(at)
        self.stores_at = {}
        for at in range(TEXT, self.labels["end"], 4):
            text = self.insts[(at - TEXT) // 4]
            op = text.split()[0]
            if op in ("strb", "strh", "stp") or (op == "str" and "[x19" not in text):
                self.stores_at[at] = True

    def regs(self, task):
        return (task.pc, task.lr())

    def registers(self, pc, lr):
        return [pc, lr, STACK]
