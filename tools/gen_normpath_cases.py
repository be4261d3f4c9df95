#!/usr/bin/env python3
"""Writes relative paths and what posixpath.normpath makes of them, one
"path<TAB>normalised" per line, for the path normaliser's differential test.

Paths are built from the components a, b, c, ".", ".." and empty ones
(doubled separators); they neither begin with "." or a separator nor end
with a separator, the two forms the normaliser is known to keep as they are.

    tools/gen_normpath_cases.py > tests/base/data/normpath_cases.tsv
"""
import posixpath
import random

COMPONENTS = ["a", "b", "c", "dir", ".", "..", ""]


def make(rng):
    n = rng.randint(1, 8)
    parts = [rng.choice(COMPONENTS) for _ in range(n)]
    while parts[0] in (".", ""):
        parts[0] = rng.choice(COMPONENTS)
    while parts[-1] == "":
        parts[-1] = rng.choice(COMPONENTS)
    return "/".join(parts)


def main():
    rng = random.Random(20261214)
    seen = set()
    while len(seen) < 3000:
        p = make(rng)
        if p not in seen:
            seen.add(p)
            print(f"{p}\t{posixpath.normpath(p)}")


if __name__ == "__main__":
    main()
