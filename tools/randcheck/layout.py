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


def little_endian_fixup(stored):
    """A fix-up's data on a little-endian target: the bytes the stores'
    records give (the pre-images), lowest address first."""
    lo = min(a for a, _, _ in stored)
    out = bytearray(sum(n for _, n, _ in stored))
    for a, n, v in stored:
        out[a - lo:a - lo + n] = v.to_bytes(n, "little")
    return lo, bytes(out)


def one_function_scenario(s, text, end):
    """The scenario's program as one function, main, over the whole text."""
    program = s["programs"][0]
    program["textSize"] = "0x%x" % (end - text)
    program["functions"] = [{"name": "main", "address": "0x%x" % text,
                             "size": end - text}]
    return s
