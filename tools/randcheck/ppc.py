"""32-bit big-endian PowerPC: random instrumented programs (r15 the DTrace
pointer, r16 and r17 scratch, r9 the block entry's register) and their
interpreter, built on gen_scenario_stores' PowerPC task and scenario and
gen_scenario_code_ppc's forms ("log R" is stwu R, 4(15)).

The program's shape is AArch64's (randcheck.a64): main's blocks, each
opened by the entry (lis/addi of its own address + 1, logged), with
arithmetic and stores, ended by falling through, a forward b, beq or bne
(after cmpwi of a condition register), a call of a leaf function (bl; blr
returns) or a loop's counter test and bne back; then "done: b done" and the
functions. A word store logs {data, address}, a byte {address, data}, a
half-word {address, 0xffff0000 + data}: the values the store writes; each
record's last word is logged from r16 (a word store's address, computed
before its two logs).
"""
import os
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
import gen_backend_snippets  # noqa: E402
import gen_scenario_code_ppc as ppc  # noqa: E402
from randcheck import layout  # noqa: E402
import gen_scenario_stores as stores  # noqa: E402

TEXT = stores.PPC_TEXT
LAYOUT = stores.LAYOUT
STACK = stores.PPC_STACK
WORD = 4
DATA = 0x40000
DATA_STRIDE = 0x200
VALUE_REGS = [4, 5, 6, 7, 8]
COND_REGS = [24, 25, 26]
LOOP_REGS = [20, 21, 22, 23]
MASK32 = 0xFFFFFFFF


def store_lines(rng, width):
    off = rng.randrange(0, DATA_STRIDE // 4 - 1) * 4
    d = rng.choice(VALUE_REGS)
    address = ["addi 17, 3, %d" % off, "log 17"]
    if width == 4:
        # The back end's form: the address in r16 first, then the two logs
        # back to back (a word store after a log of another register is no
        # store record to it).
        return ["addi 16, 3, %d" % off, "log %d" % d, "log 16", "stword %d, %d(3)" % (d, off)]
    if width == 2:
        return address + ["clrlwi 16, %d, 16" % d, "oris 16, 16, 65535", "log 16",
                          "sth %d, %d(3)" % (d, off)]
    return address + ["clrlwi 16, %d, 24" % d, "log 16", "stb %d, %d(3)" % (d, off)]


BARRIERS = iter(range(1 << 30))


def barrier(label):
    """The barrier's timestamp record {its own PC, the time base, 417}."""
    return ["lis 16, {%s@ha}" % label, "addi 16, 16, {%s@l}" % label, "log 16",
            label + ": mftb 17", "log 17", "li 17, 417", "log 17"]


def items(rng, n):
    out = []
    for _ in range(n):
        if rng.random() < 0.1:
            out += barrier("bar%d" % next(BARRIERS))
        elif rng.random() < 0.6:
            out += store_lines(rng, rng.choice((1, 2, 4, 4)))
        else:
            r = rng.choice(VALUE_REGS + [10])
            out.append("addi %d, %d, %d" % (r, r, rng.randrange(1, 200)))
    return out


def entry(label):
    return [label + ": lis 9, {%s+1@ha}" % label, "addi 9, 9, {%s+1@l}" % label, "log 9"]


def generate(rng):
    return layout.program(
        rng, LOOP_REGS, "main", entry, items,
        counter=lambda reg, n: "li %d, %d" % (reg, n),
        loop_back=lambda reg, head: ["addi %d, %d, -1" % (reg, reg), "cmpwi %d, 0" % reg,
                                     "bne " + head],
        call=lambda fn: ["bl " + fn],
        branch=lambda rng, name: (
            ["cmpwi %d, 0" % rng.choice(COND_REGS), "%s %s" % (rng.choice(("beq", "bne")), name)]
            if rng.random() < 0.7 else ["b " + name]),
        done=["done: b done"], ret="blr")


class Task(stores.PpcTask):
    def __init__(self, labels, insts, index, rng):
        regs = {1: STACK, 3: DATA + DATA_STRIDE * index}
        for r in VALUE_REGS:
            regs[r] = rng.getrandbits(32)
        for r in COND_REGS:
            regs[r] = rng.randrange(2)
        super().__init__(labels, insts, regs)
        self.lr = 0x10080
        self.eq = False
        self.memory = {}

    def load(self, address, n):
        return sum(self.memory.get(address + i, 0) << (8 * (n - 1 - i)) for i in range(n))

    def step(self):
        text = self.insts[(self.pc - TEXT) // 4]
        op, _, rest = text.partition(" ")
        args = [a.strip() for a in rest.replace("(", ",").replace(")", "").split(",")]
        r = lambda a: self.r.get(int(a), 0)  # noqa: E731
        stored = []
        nxt = self.pc + 4
        if op in ("stb", "sth", "stw"):
            n = {"stb": 1, "sth": 2, "stw": 4}[op]
            address = r(args[2]) + int(args[1])
            value = r(args[0]) & ((1 << (8 * n)) - 1)
            stored.append((address, n, value))
            for i in range(n):
                self.memory[address + i] = (value >> (8 * (n - 1 - i))) & 0xFF
        elif op == "mftb":
            self.r[int(args[0])] = self.clock()
        elif op == "clrlwi":
            self.r[int(args[0])] = r(args[1]) & (MASK32 >> int(args[2]))
        elif op == "oris":
            self.r[int(args[0])] = r(args[1]) | (int(args[2]) << 16)
        elif op == "li":
            self.r[int(args[0])] = int(args[1]) & MASK32
        elif op == "cmpwi":
            self.eq = r(args[0]) == int(args[1])
        elif op in ("beq", "bne"):
            if self.eq == (op == "beq"):
                nxt = self.labels[args[0]]
        elif op == "bl":
            self.lr = nxt
            nxt = self.labels[args[0]]
        elif op == "blr":
            nxt = self.lr
        elif op == "addi" and args[1] != "0":
            self.r[int(args[0])] = (r(args[1]) + int(args[2])) & MASK32
        else:
            return super().step()
        self.pc = nxt
        return [], stored


class Isa(layout.Isa):
    name = "ppc"
    word = WORD
    TEXT, LAYOUT = TEXT, LAYOUT
    new_task = Task
    make_scenario = staticmethod(stores.ppc_scenario)
    big_endian = True

    def __init__(self, rng):
        self.source = generate(rng)
        lines = [l.strip() for l in self.source.split("\n")]
        ppc.BASE = TEXT
        self.labels = ppc.layout(lines)
        self.insts = []
        for l in lines:
            text = ppc.form(ppc.resolve(l, self.labels), "ppc32")
            self.insts.append(text.split(":", 1)[1].strip() if text.split()[0].endswith(":")
                              else text)
        words = gen_backend_snippets.assemble("ppc32", "\n".join(
            ppc.form(ppc.resolve(l, self.labels), "ppc32") for l in lines))
        self.code = b"".join(w.to_bytes(4, "big") for w, _ in words)
        self.labels["end"] = TEXT + 4 * len(words)
        self.stores_at = {TEXT + 4 * i for i, t in enumerate(self.insts)
                          if t.split()[0] in ("stb", "sth", "stw")}

    def regs(self, task):
        return (task.pc, task.lr)

    def registers(self, pc, lr):
        return [STACK, pc, lr]

    def fixup_data(self, stored):
        (address, n, value), = stored
        return address, value.to_bytes(n, "big")
