"""The shape every ISA's random program shares: how many blocks and
functions, and which runs of blocks loop (by which counter register)."""


def blocks_and_loops(rng, loop_regs):
    """(nblocks, nfuncs, loops, loop_of): loops are (head, tail, register)
    runs of blocks after the first, at most one per register; loop_of maps
    each looping block to its run."""
    nblocks = rng.randrange(3, 9)
    nfuncs = rng.randrange(0, 3)
    loops = []
    i = 1
    while i < nblocks and len(loops) < len(loop_regs):
        if rng.random() < 0.35:
            head = i
            tail = min(nblocks - 1, head + rng.randrange(0, 3))
            loops.append((head, tail, loop_regs[len(loops)]))
            i = tail + 1
        else:
            i += 1
    loop_of = {}
    for head, tail, reg in loops:
        for b in range(head, tail + 1):
            loop_of[b] = (head, tail, reg)
    return nblocks, nfuncs, loops, loop_of


def program(rng, loop_regs, first, entry, items, counter, loop_back, call, branch,
            done, ret, block_items=None):
    """A random program's lines, built from the ISA's pieces: entry(label)
    opens a block, items(rng, n) are its n random items, counter(reg, n)
    sets a loop's counter, loop_back(reg, head) closes a loop, call(fn) and
    branch(rng, target) end a block, done ends the main line, ret a
    function. first names block 0; block_items(rng, n), when given, makes
    main's blocks' items in place of items."""
    block_items = block_items or items
    nblocks, nfuncs, loops, loop_of = blocks_and_loops(rng, loop_regs)
    lines = []
    for b in range(nblocks):
        lines += entry(first if b == 0 else "blk%d" % b)
        if b == 0:
            lines += [counter(reg, rng.randrange(1, 4)) for _, _, reg in loops]
        lines += block_items(rng, rng.randrange(0, 4))
        loop = loop_of.get(b)
        if loop and loop[1] == b:
            lines += loop_back(loop[2], "blk%d" % loop[0])
            continue
        choice = rng.random()
        # A forward branch leaves a loop only past its tail.
        lo = b + 2 if not loop else loop[1] + 1
        if choice < 0.2 and nfuncs:
            lines += call("fn%d" % rng.randrange(nfuncs))
        elif choice < 0.45 and lo <= nblocks:
            lines += branch(rng, "blk%d" % rng.randrange(lo, nblocks + 1))
    # The last block: a branch is never followed by another, and every
    # branch target opens a block.
    lines += entry("blk%d" % nblocks) + done
    for f in range(nfuncs):
        lines += entry("fn%d" % f) + items(rng, rng.randrange(0, 3)) + [ret]
    return "\n".join(lines)


class Isa:
    """What the schedule and the judge need of an ISA. A module's class
    sets name, word, TEXT, LAYOUT (its snapshot's register layout),
    new_task (its Task), make_scenario, regs(task) (what a snapshot
    saves of a task) and registers(*regs) (the snapshot's values), and
    builds code, labels and insts."""

    def task(self, index, rng):
        return self.new_task(self.labels, self.insts, index, rng)

    def snapshot(self, kind, tid, tick, regs):
        return {"k": kind, "tid": tid, "t": tick,
                "compressed": {"layout": "0x%x" % self.LAYOUT, "mask": 0,
                               "values": self.registers(*regs)}}

    def fixup_data(self, stored):
        """A fix-up's data on a little-endian target: the bytes the
        stores' records give (the pre-images), lowest address first."""
        lo = min(a for a, _, _ in stored)
        out = bytearray(sum(n for _, n, _ in stored))
        for a, n, v in stored:
            out[a - lo:a - lo + n] = v.to_bytes(n, "little")
        return lo, bytes(out)

    def scenario(self, tasks, cores):
        """The scenario, its program one function, main, over the whole
        text."""
        s = self.make_scenario(self.code, self.labels, cores)
        end = self.labels["end"]
        program = s["programs"][0]
        program["textSize"] = "0x%x" % (end - self.TEXT)
        program["functions"] = [{"name": "main", "address": "0x%x" % self.TEXT,
                                 "size": end - self.TEXT}]
        return s
