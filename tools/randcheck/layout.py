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
