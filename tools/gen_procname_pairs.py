#!/usr/bin/env python3
"""Writes the c++filt pairs that check procedure names without arguments.

Usage: gen_procname_pairs.py PAIRS.txt DIFFER.txt [LIBRARY.so]

Takes the defined code symbols of the system libstdc++ (`nm -D
--defined-only`, types T, W and i, mangled names only; the library is the
one `g++ -print-file-name=libstdc++.so` names unless given), sorts them and
keeps a fixed selection: every STEP-th name, plus the first few of any
kind (templates, operators, nested classes, const member functions,
function-pointer arguments, call operators, thunks) the stride left thin. Each is demangled by `c++filt` (full) and
`c++filt -p` (no parameters).

PAIRS.txt: one "full<TAB>no-parameters" line per name.

DIFFER.txt: the rows where the name without its argument list differs from
the -p form by design, as "full<TAB>expected<TAB>reason"; the expected text
also comes from c++filt, never from the code under test:
- a template function's return type: -p drops it, the name part keeps
  everything before the argument list; expected is the full form up to the
  end of its -p form;
- thunks and transaction clones: -p leaves these special names whole; the
  argument list of the target is cut; expected is the special prefix and
  the -p form of the target's own mangled name.
A row of neither kind is refused: the script then fails, so a new library
cannot slip an unexplained difference into the files.

The test reads only the committed files; CI does not run this script.
"""
import re
import subprocess
import sys

STEP = 15
MIN_PER_KIND = 5

# Special names whose target's encoding follows the prefix:
# transaction clone _ZGTt<enc>, _ZTh<nv>_<enc>, _ZTv<v>_<v>_<enc>,
# _ZTc<call-offset><call-offset><enc>.
CALL_OFFSET = r"(?:h n?\d+_|v n?\d+_ n?\d+_)".replace(" ", "")
SPECIAL = [
    ("transaction clone for ", re.compile(r"^_ZGTt(.*)$")),
    ("non-virtual thunk to ", re.compile(r"^_ZThn?\d+_(.*)$")),
    ("virtual thunk to ", re.compile(r"^_ZTvn?\d+_n?\d+_(.*)$")),
    ("covariant return thunk to ", re.compile(r"^_ZTc" + CALL_OFFSET + CALL_OFFSET + r"(.*)$")),
]

KINDS = {
    "template": lambda f: "<" in f,
    "operator": lambda f: "::operator" in f or f.startswith("operator"),
    "nested class": lambda f: f.split("(")[0].count("::") >= 3,
    "const member": lambda f: f.endswith(") const"),
    "function-pointer argument": lambda f: "(*)" in f,
    "call operator": lambda f: "operator()" in f,
    "thunk or clone": lambda f: f.startswith(tuple(p for p, _ in SPECIAL)),
}


def run(args, text):
    return subprocess.run(args, input=text, capture_output=True, text=True,
                          check=True).stdout


def demangle(names, *flags):
    out = run(["c++filt", *flags], "".join(n + "\n" for n in names)).split("\n")
    if len(out) < len(names):
        sys.exit("c++filt answered fewer lines than it was given")
    return out[: len(names)]


def library_symbols(path):
    text = run(["nm", "-D", "--defined-only", path], "")
    names = set()
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("T", "W", "i") and parts[2].startswith("_Z"):
            names.add(parts[2].split("@")[0])
    return sorted(names)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    library = sys.argv[3] if len(sys.argv) == 4 else run(
        ["g++", "-print-file-name=libstdc++.so"], "").strip()
    names = library_symbols(library)
    full = demangle(names)
    bare = demangle(names, "-p")
    # Only procedures: a demangled form with an argument list.
    rows = [(n, f, p) for n, f, p in zip(names, full, bare) if "(" in f]

    chosen = set(range(0, len(rows), STEP))
    for kind, test in KINDS.items():
        have = sum(1 for i in chosen if test(rows[i][1]))
        for i, (_, f, _) in enumerate(rows):
            if have >= MIN_PER_KIND:
                break
            if i not in chosen and test(f):
                chosen.add(i)
                have += 1
    selection = [rows[i] for i in sorted(chosen)]

    # The target of each special name, demangled -p in one call.
    targets = {}
    for n, f, _ in selection:
        for prefix, pattern in SPECIAL:
            m = pattern.match(n)
            if f.startswith(prefix) and m:
                targets[n] = (prefix, "_Z" + m.group(1))
                break
    target_bare = dict(zip([t for _, t in targets.values()],
                           demangle([t for _, t in targets.values()], "-p")))

    differ = []
    for n, f, p in selection:
        if n in targets:
            prefix, target = targets[n]
            expected = prefix + target_bare[target]
            if expected != p:
                differ.append((f, expected, "special name: -p keeps it whole, the target's "
                               "argument list is cut"))
            continue
        if f.startswith(p + "(") or f == p:
            continue
        at = f.find(" " + p + "(")
        if at > 0:
            differ.append((f, f[: at + 1 + len(p)], "template return type: kept, the name is "
                           "everything before the argument list"))
            continue
        sys.exit("unexplained difference: %s | %s" % (f, p))

    for f, p in ((f, p) for _, f, p in selection):
        if "\t" in f or "\t" in p:
            sys.exit("a tab in a demangled name: %s" % f)
    with open(sys.argv[1], "w") as out:
        out.write("# ST_ProcNameWithoutArgs oracle: c++filt full<TAB>c++filt -p, libstdc++ "
                  "code symbols, written by tools/gen_procname_pairs.py\n")
        for _, f, p in selection:
            out.write(f + "\t" + p + "\n")
    with open(sys.argv[2], "w") as out:
        out.write("# Rows of procname_pairs.txt that differ from c++filt -p by design: "
                  "full<TAB>expected<TAB>reason\n")
        for f, e, reason in differ:
            out.write(f + "\t" + e + "\t" + reason + "\n")
    counts = ", ".join("%s %d" % (k, sum(1 for _, f, _ in selection if t(f)))
                       for k, t in KINDS.items())
    print("%d pairs (%s), %d differ by design" % (len(selection), counts, len(differ)))


if __name__ == "__main__":
    main()
