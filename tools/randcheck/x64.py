"""x86-64: random instrumented programs (r14 the DTrace pointer, r15 and
r13 scratch) and their interpreter, built on gen_scenario_stores' x86-64
task and scenario and gen_scenario_code_x64's block entry, assembled by
llvm-mc.

The program's shape is AArch64's (randcheck.a64): main's blocks, each
opened by the block entry (cs lea -7(%rip), %r15; cs mov %r15, (%r14);
cs lea 8(%r14), %r14), with arithmetic, fences and stores, ended by falling
through, a forward jmp, je or jne (after cmp of the condition register
r11), a call of a leaf function (ret returns; the return point opens a
block) or a loop's sub and jne back; then "done: jmp done" and the
functions. Every store is announced by an es sequence: es nopl d(%rax)
(d its length up to the store), the pair written above the pointer, the
pointer advanced by 16 just before the store. The pair: a byte {address,
data}, 2 bytes {address, 0xfffffffe00000000 + data << 16}, 4 bytes
{address, 0xffffffff00000000 + ~data}, 8 bytes {data, address} (the word
at the higher address last): the value the store writes. The stores: mov
of 1, 2, 4 and 8 bytes, stos of each width, push (popped again) and the
call's push of its return address. A locked read-modify-write is the
compiler's ss sequence around cmpxchg (its own PC into r13, a fence,
rdtsc, the exchange, the record {time, pre, post, status, address, PC,
type 372 or 364} and ss nopl of its length); it always stores, and the
trace gives the value it overwrote. Every register a task reads is its
own: rbx its data area (its stack at the area's top), r8 to r10 the values
it stores, r11 its branch condition, rbp and rcx its loop counters (set in
main's first block).
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
import gen_scenario_code_x64 as code_x64  # noqa: E402
from randcheck import layout  # noqa: E402
import gen_scenario_stores as stores  # noqa: E402

TEXT = code_x64.BASE
LAYOUT = stores.LAYOUT
WORD = 8
DATA = 0x40000
DATA_STRIDE = 0x400
STORE_SPAN = 0x300  # the stores' offsets; the stack lies above
VALUE_REGS = ["r8", "r9", "r10"]
COND_REG = "r11"
LOOP_REGS = ["rbp", "rcx"]
MASK64 = (1 << 64) - 1
ATOMIC_TYPES = (372, 364)
SUFFIX = {1: "b", 2: "w", 4: "l", 8: "q"}
ACC = {1: "al", 2: "ax", 4: "eax", 8: "rax"}

NAMES = iter(range(1 << 30))

# A switch saves the task's context and the kernel's register snapshot
# gives it: rip, rflags (IF and the always-set bit, and the zero flag,
# the only one a program here tests) and the general registers, one
# 8-byte group each by its register-state slot. The decoder reads more
# than the PC from it: where a task stops inside a locked
# read-modify-write's record, the old value, the address, the flags and
# the time the record has still to log. r14, the log pointer, which the
# interpreter does not follow and the decoder never reads from a
# snapshot, is left out.
CONTEXT = ([("rip", 36), ("rflags", 44), ("rdi", 0), ("rsi", 4), ("rbp", 8), ("rbx", 16),
            ("rdx", 20), ("rcx", 24), ("rax", 28), ("rsp", 48)]
           + [("r%d" % n, 300 + 4 * (n - 8)) for n in range(8, 16) if n != 14])
RFLAGS = 0x202
ZF = 0x40


def part(reg, width):
    """reg's low width bytes by their AT&T name (r8 .. r15 and rax only)."""
    if reg == "rax":
        return ACC[width]
    return reg + {1: "b", 2: "w", 4: "d", 8: ""}[width]


def record(address, data, width):
    """The es sequence announcing a store of width bytes: address is the
    lea operand giving the store's address, data the register it stores."""
    n = next(NAMES)
    lines = ["rec%d:" % n, ".byte 0x26, 0x0f, 0x1f, 0x40, st%d - rec%d" % (n, n),
             "es lea %s, %%r15" % address]
    if width == 8:
        lines += ["es mov %r15, 8(%r14)", "es mov %%%s, (%%r14)" % data]
    else:
        lines.append("es mov %r15, (%r14)")
        if width == 4:
            lines += ["es mov %%%s, %%r15d" % part(data, 4), "es not %r15"]
        elif width == 2:
            lines += ["es movzwl %%%s, %%r15d" % part(data, 2), "es shl $16, %r15",
                      "es movabs $0xfffffffe00000000, %r13", "es or %r13, %r15"]
        else:
            lines.append("es movzbl %%%s, %%r15d" % part(data, 1))
        lines.append("es mov %r15, 8(%r14)")
    return lines + ["es lea 16(%r14), %r14", "st%d:" % n]


def offset(rng, width):
    return rng.randrange(0, STORE_SPAN // 8) * 8 + rng.randrange(0, 8 // width) * width


def store_lines(rng, width):
    d = rng.choice(VALUE_REGS)
    off = offset(rng, width)
    form = rng.random()
    if form < 0.6:
        return record("%d(%%rbx)" % off, d, width) + [
            "mov%s %%%s, %d(%%rbx)" % (SUFFIX[width], part(d, width), off)]
    if form < 0.85:
        return ["lea %d(%%rbx), %%rdi" % off, "mov %%%s, %%rax" % d] + record(
            "(%rdi)", "rax", width) + ["stos" + SUFFIX[width]]
    return record("-8(%rsp)", d, 8) + ["push %%%s" % d, "pop %%%s" % d]


def atomic_lines(rng):
    """A locked read-modify-write of 8 bytes at a random offset of rbx."""
    n = next(NAMES)
    return ["lea %d(%%rbx), %%rdi" % offset(rng, 8), "mov (%rdi), %rsi",
            "lea %d(%%rsi), %%r10" % rng.randrange(1, 100),
            "atom%d:" % n, "ss lea -8(%rip), %r13", "ss " + rng.choice(("mfence", "lfence")),
            "ss rdtsc", "ss mov %rax, %r15", "ss mov %rsi, %rax", "ss cmpxchg %r10, (%rdi)",
            "ss nopl (%rax)", "mov %rax, %r12", "setne %al", "movzbl %al, %eax",
            "ss mov %r15, (%r14)", "ss mov %r12, 8(%r14)", "ss mov %r10, 16(%r14)",
            "ss mov %rax, 24(%r14)", "ss mov %rdi, 32(%r14)", "ss mov %r13, 40(%r14)",
            "ss movq $%d, 48(%%r14)" % rng.choice(ATOMIC_TYPES), "ss lea 56(%r14), %r14",
            "atomend%d:" % n, ".byte 0x36, 0x0f, 0x1f, 0x41, atomend%d - atom%d" % (n, n)]


def items(rng, n):
    out = []
    for _ in range(n):
        p = rng.random()
        if p < 0.08:
            out += atomic_lines(rng)
        elif p < 0.13:
            out.append(rng.choice(("mfence", "lfence", "sfence")))
        elif p < 0.7:
            out += store_lines(rng, rng.choice((1, 2, 4, 8, 8)))
        else:
            r = rng.choice(VALUE_REGS)
            out.append("add $%d, %%%s" % (rng.randrange(1, 200), r))
    return out


def entry(label):
    return [label + ":"] + code_x64.BLOCK_ENTRY.rstrip("\n").split("\n")


def call(fn):
    n = next(NAMES)
    # The call's record: its push of the return address.
    return ["rec%d:" % n, ".byte 0x26, 0x0f, 0x1f, 0x40, st%d - rec%d" % (n, n),
            "es lea -8(%rsp), %r15", "es mov %r15, 8(%r14)",
            "es lea ret%d(%%rip), %%r15" % n, "es mov %r15, (%r14)",
            "es lea 16(%r14), %r14", "st%d:" % n, "call " + fn] + entry("ret%d" % n)


def generate(rng):
    """A random program's source (one instruction a line; "label:" lines
    name the next instruction's address)."""
    global NAMES
    NAMES = iter(range(1 << 30))
    return layout.program(
        rng, LOOP_REGS, "main", entry, items,
        counter=lambda reg, n: "mov $%d, %%%s" % (n, reg),
        loop_back=lambda reg, head: ["sub $1, %%%s" % reg, "jne " + head],
        call=call,
        branch=lambda rng, name: (
            ["cmp $0, %%%s" % COND_REG, "%s %s" % (rng.choice(("je", "jne")), name)]
            if rng.random() < 0.7 else ["jmp " + name]),
        done=["done:", "jmp done"], ret="ret")


def assemble(source):
    """The text at TEXT, the labels and, by address, each instruction's
    length and line. llvm-mc alone (a label at every instruction; the text
    refers to nothing outside itself, so the object's text is final): the
    linking of gen_scenario_code_x64.build would triple the time a seed
    takes."""
    lines = source.split("\n")
    numbered = []
    k = 0
    for l in lines:
        if l.endswith(":"):
            numbered.append(l)
        else:
            numbered.append("_i%d: %s" % (k, l))
            k += 1
    with tempfile.TemporaryDirectory() as tmp:
        src, obj = os.path.join(tmp, "p.s"), os.path.join(tmp, "p.o")
        with open(src, "w") as f:
            f.write(".text\n" + "\n".join(numbered) + "\n")
        subprocess.run(["llvm-mc", "-triple=x86_64", "-filetype=obj", src, "-o", obj], check=True)
        with open(obj, "rb") as f:
            elf = f.read()
    text, symbols = text_and_symbols(elf)
    labels = {name: TEXT + value for name, value in symbols.items()}
    labels["end"] = TEXT + len(text)
    starts = [labels["_i%d" % i] for i in range(k)] + [labels["end"]]
    insts = {}
    for i, line in enumerate(l for l in lines if not l.endswith(":")):
        insts[starts[i]] = (starts[i + 1] - starts[i], line)
    if text[:len(code_x64.ENTRY_BYTES)] != code_x64.ENTRY_BYTES:
        sys.exit("main: the block-entry sequence differs")
    return text, labels, insts


def text_and_symbols(elf):
    """An ELF64 relocatable object's .text and its symbols' offsets in it."""
    u = lambda at, n: int.from_bytes(elf[at:at + n], "little")  # noqa: E731
    shoff, shentsize, shnum, shstrndx = u(0x28, 8), u(0x3A, 2), u(0x3C, 2), u(0x3E, 2)
    sections = []
    for i in range(shnum):
        h = shoff + i * shentsize
        sections.append((u(h, 4), u(h + 4, 4), u(h + 0x18, 8), u(h + 0x20, 8), u(h + 0x28, 4)))
    names = sections[shstrndx]
    name = lambda s: elf[names[2] + s[0]:elf.index(b"\0", names[2] + s[0])].decode()  # noqa
    by_name = {name(s): (i, s) for i, s in enumerate(sections)}
    if ".rela.text" in by_name:
        sys.exit("the text refers to something outside itself")
    ti, t = by_name[".text"]
    _, symtab = by_name[".symtab"]
    strtab = sections[symtab[4]]
    symbols = {}
    for at in range(symtab[2], symtab[2] + symtab[3], 24):
        if u(at + 6, 2) == ti:
            start = strtab[2] + u(at, 4)
            symbols[elf[start:elf.index(b"\0", start)].decode()] = u(at + 8, 8)
    return elf[t[2]:t[2] + t[3]], symbols


# Sub-registers by name: (the 64-bit register, width in bytes).
SUBREGS = {"al": ("rax", 1), "ax": ("rax", 2), "eax": ("rax", 4)}
for _r in ("r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"):
    SUBREGS.update({_r + "b": (_r, 1), _r + "w": (_r, 2), _r + "d": (_r, 4)})


class Task(stores.X64Task):
    """One task running the program: its registers (rbx its data area, rsp
    its stack) and the memory, bytewise. The block entry's lea and the
    pointer advance (which logs what lies above the pointer) are the
    scenario task's."""

    def __init__(self, labels, insts, index, rng):
        super().__init__(labels, insts)
        base = DATA + DATA_STRIDE * index
        self.r.update({"rbx": base, "rsp": base + DATA_STRIDE - 0x10})
        for r in VALUE_REGS:
            self.r[r] = rng.getrandbits(64)
        self.r[COND_REG] = rng.randrange(2)
        self.bytes = {}
        self.zero = False

    def load(self, address, n):
        return sum(self.bytes.get(address + i, 0) << (8 * i) for i in range(n))

    def put(self, address, n, value):
        for i in range(n):
            self.bytes[address + i] = (value >> (8 * i)) & 0xFF

    def get(self, name):
        name = name.lstrip("%")
        if name.startswith("$"):
            return int(name[1:], 0) & MASK64
        if name in SUBREGS:
            reg, n = SUBREGS[name]
            return self.r.get(reg, 0) & ((1 << (8 * n)) - 1)
        return self.r.get(name, 0)

    def set(self, name, value):
        name = name.lstrip("%")
        if name in SUBREGS:
            reg, n = SUBREGS[name]
            if n == 4:
                self.r[reg] = value & 0xFFFFFFFF
            else:
                mask = (1 << (8 * n)) - 1
                self.r[reg] = (self.r.get(reg, 0) & ~mask) | (value & mask)
        else:
            self.r[name] = value & MASK64

    def address(self, operand, nxt):
        """A memory operand's address ("off(%reg)", "label(%rip)")."""
        off, _, base = operand.partition("(")
        base = base.rstrip(")").lstrip("%")
        if base == "rip":
            return self.labels[off] if off in self.labels else nxt + int(off, 0)
        return self.get(base) + int(off or "0", 0)

    def push(self, value, stored):
        self.r["rsp"] -= 8
        stored.append((self.r["rsp"], 8, value))
        self.put(self.r["rsp"], 8, value)

    def step(self):
        n, text = self.insts[self.pc]
        nxt = self.pc + n
        op, _, rest = text.replace("cs ", "").replace("es ", "").replace("ss ", "").partition(" ")
        args = [a.strip() for a in rest.split(", ")]
        stored = []
        if op == "lea" and (args[1] == "%r14" or args[0] == "-7(%rip)") and text[:3] != "ss ":
            return super().step()
        if op == "lea" and args[1] == "%r14":
            # The atomic record's advance: what lies above the pointer is logged.
            logged = []
            for at in range(0, int(args[0].split("(")[0], 0), 8):
                v = self.above.pop(at)
                logged += [v & 0xFFFFFFFF, v >> 32]
            self.pc = nxt
            return logged, stored
        if op == "lea":
            self.set(args[1], self.address(args[0], nxt))
        elif op in ("mov", "movq") and args[1].endswith("(%r14)"):
            self.above[int(args[1].split("(")[0] or "0", 0)] = self.get(args[0])
        elif op in ("movb", "movw", "movl", "movq"):
            width = {"b": 1, "w": 2, "l": 4, "q": 8}[op[-1]]
            address = self.address(args[1], nxt)
            value = self.get(args[0])
            stored.append((address, width, value))
            self.put(address, width, value)
        elif op == "mov" and "(" in args[0]:
            self.set(args[1], self.load(self.address(args[0], nxt), 8))
        elif op in ("mov", "movabs"):
            self.set(args[1], self.get(args[0]))
        elif op in ("movzbl", "movzwl"):
            self.set(args[1], self.get(args[0]))
        elif op == "shl":
            self.set(args[1], self.get(args[1]) << self.get(args[0]))
        elif op == "or":
            self.set(args[1], self.get(args[1]) | self.get(args[0]))
        elif op == "not":
            self.set(args[0], ~self.get(args[0]))
        elif op == "add":
            self.set(args[1], self.get(args[1]) + self.get(args[0]))
        elif op in ("sub", "cmp"):
            v = (self.get(args[1]) - self.get(args[0])) & MASK64
            if op == "sub":
                self.set(args[1], v)
            self.zero = v == 0
        elif op in ("je", "jne"):
            if self.zero == (op == "je"):
                nxt = self.labels[args[0]]
        elif op == "jmp":
            nxt = self.labels[args[0]]
        elif op == "call":
            self.push(nxt, stored)
            nxt = self.labels[args[0]]
        elif op == "ret":
            nxt = self.load(self.r["rsp"], 8)
            self.r["rsp"] += 8
        elif op == "push":
            self.push(self.get(args[0]), stored)
        elif op == "pop":
            self.set(args[0], self.load(self.r["rsp"], 8))
            self.r["rsp"] += 8
        elif op.startswith("stos"):
            width = {"b": 1, "w": 2, "l": 4, "q": 8}[op[-1]]
            value = self.get(ACC[width])
            stored.append((self.r["rdi"], width, value))
            self.put(self.r["rdi"], width, value)
            self.r["rdi"] += width
        elif op == "rdtsc":
            self.r["rax"] = self.clock() & 0xFFFFFFFF
            self.r["rdx"] = 0
        elif op == "cmpxchg":
            address = self.address(args[1], nxt)
            old = self.load(address, 8)
            self.zero = old == self.r.get("rax", 0)
            if self.zero:
                # The record gives the value the exchange overwrote.
                stored.append((address, 8, old))
                self.put(address, 8, self.get(args[0]))
            else:
                self.r["rax"] = old
        elif op == "setne":
            self.set(args[0], 0 if self.zero else 1)
        elif op not in (".byte", "nopl", "mfence", "lfence", "sfence"):
            sys.exit("cannot run " + text)
        self.pc = nxt
        return [], stored


class Isa(layout.Isa):
    """What the schedule and the judge need of x86-64."""
    name = "x64"
    word = WORD
    TEXT, LAYOUT = TEXT, LAYOUT
    new_task = Task
    make_scenario = staticmethod(stores.x64_scenario)

    def __init__(self, rng):
        self.source = generate(rng)
        self.code, self.labels, self.insts = assemble(self.source)
        self.stores_at = {at for at, (_, line) in self.insts.items()
                          if line.split()[0] in ("movb", "movw", "movl", "movq", "push", "call")
                          and "(%r14)" not in line or line.startswith("stos")}

    def regs(self, task):
        flags = RFLAGS | (ZF if task.zero else 0)
        return (task.pc, flags) + tuple(task.r.get(name, 0) for name, _ in CONTEXT[2:])

    def registers(self, *values):
        return list(values)

    def scenario(self, tasks, cores):
        s = super().scenario(tasks, cores)
        s["regLayouts"] = [{"address": "0x%x" % LAYOUT,
                            "groups": [{"first": slot, "count": 1, "width": 8}
                                       for _, slot in CONTEXT]}]
        return s
