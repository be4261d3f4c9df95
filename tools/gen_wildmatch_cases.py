#!/usr/bin/env python3
"""Writes wildcard-matching cases decided by glibc's fnmatch.

Usage: gen_wildmatch_cases.py OUT.txt

Draws patterns of "*", "?" and a few literal characters (never "@" or "[",
whose meaning differs from fnmatch's) and texts of literal characters and
"?" (never "*": a "*" in the text is first taken literally by the pattern's
"*", which fnmatch does not do), from a fixed seed, and asks fnmatch
through ctypes with FNM_NOESCAPE, once exactly and once with FNM_CASEFOLD.
Each line is "pattern<TAB>text<TAB>exact<TAB>no-case" (1 match, 0 none).
The test reads only the committed file; CI does not run this script.
"""
import ctypes
import ctypes.util
import random
import sys

FNM_NOESCAPE = 1 << 1
FNM_CASEFOLD = 1 << 4
COUNT = 600


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.fnmatch.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    libc.fnmatch.restype = ctypes.c_int

    def matches(pattern, text, flags):
        return 1 if libc.fnmatch(pattern.encode(), text.encode(), flags) == 0 else 0

    rng = random.Random(41)
    pattern_chars = "**??abAB/\\.x"
    text_chars = "abAB/\\.x?"
    rows = set()
    # A few fixed ones first: empty pattern and text, lone wildcards.
    for pattern, text in [("", ""), ("", "a"), ("*", ""), ("?", ""), ("*", "ab"), ("g?t", "gt"),
                          ("get*", "get"), ("get*", "getter"), ("**", "x"), ("a*b*c", "aXbYc")]:
        rows.add((pattern, text))
    while len(rows) < COUNT:
        pattern = "".join(rng.choice(pattern_chars) for _ in range(rng.randint(0, 7)))
        text = "".join(rng.choice(text_chars) for _ in range(rng.randint(0, 9)))
        # About half are made to match by building the text from the pattern.
        if rng.random() < 0.5:
            text = "".join(rng.choice(text_chars) * rng.randint(0, 2) if c == "*" else
                           (rng.choice(text_chars) if c == "?" else
                            (c.swapcase() if rng.random() < 0.2 else c))
                           for c in pattern)
        rows.add((pattern, text))
    with open(sys.argv[1], "w") as f:
        f.write("# pattern<TAB>text<TAB>fnmatch<TAB>fnmatch FNM_CASEFOLD (FNM_NOESCAPE both); "
                "written by tools/gen_wildmatch_cases.py\n")
        for pattern, text in sorted(rows):
            f.write("%s\t%s\t%d\t%d\n" % (pattern, text, matches(pattern, text, FNM_NOESCAPE),
                                           matches(pattern, text, FNM_NOESCAPE | FNM_CASEFOLD)))


if __name__ == "__main__":
    main()
