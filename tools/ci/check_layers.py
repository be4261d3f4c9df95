#!/usr/bin/env python3
"""Checks the library order of the tree.

Every `#include "<lib>/..."` in src/<lib2>/ must name a library at or below
<lib2> in the order below (the engine group is one level: its libraries call
each other by design). src/main.cpp stands above everything. A test under
tests/<lib>/ includes other libraries' headers (src/<other>/...) only, never
their test helpers: helpers shared by several libraries go in tests/support/.

Usage: check_layers.py [ROOT]   (ROOT defaults to the tree holding this script)
Prints one line per fault, "FILE:LINE: ..." naming both libraries, and exits
with 1 when there is any.
"""
import os
import re
import sys

# Bottom to top; libraries on one line share a level.
ORDER = [
    ["platform"],
    ["base"],
    ["util"],
    ["switches"],
    ["elf"],
    ["symtab"],
    ["stp"],
    ["services"],
    ["demux", "history", "dtrace", "arch"],
]
LEVEL = {lib: level for level, group in enumerate(ORDER) for lib in group}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def includes(path):
    """(line number, included name) of each quoted include of a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def source_files(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def library_of(name):
    """The library an include names by its first folder, or None."""
    head = name.split("/", 1)[0]
    return head if "/" in name and head in LEVEL else None


def resolved(root, path, name):
    """Where a quoted include found beside the including file lands, as
    (top folder, library) of the tree (("src", "util"), ("tests", "base")),
    or None when the name is not found there: a relative include such as
    "../other/x.h" is held to the same order as "other/x.h"."""
    candidate = os.path.normpath(os.path.join(os.path.dirname(path), name))
    if not os.path.isfile(candidate):
        return None
    parts = os.path.relpath(candidate, root).split(os.sep)
    if len(parts) < 3 or parts[0] not in ("src", "tests") or parts[1] not in LEVEL:
        return None
    return parts[0], parts[1]


def check_sources(root, faults):
    src = os.path.join(root, "src")
    if not os.path.isdir(src):
        return
    for entry in sorted(os.listdir(src)):
        top = os.path.join(src, entry)
        if not os.path.isdir(top):
            continue
        if entry not in LEVEL:
            faults.append(f"src/{entry}/: library {entry} is not in the library order "
                          f"(add it to tools/ci/check_layers.py and CMakeLists.txt)")
            continue
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            for number, name in includes(path):
                beside = resolved(root, path, name)
                lib = beside[1] if beside is not None else library_of(name)
                if lib is not None and LEVEL[lib] > LEVEL[entry]:
                    faults.append(f"{rel}:{number}: {entry} includes \"{name}\" of {lib}, "
                                  f"which stands above {entry} in the library order")


def check_tests(root, faults):
    tests = os.path.join(root, "tests")
    if not os.path.isdir(tests):
        return
    for entry in sorted(os.listdir(tests)):
        top = os.path.join(tests, entry)
        if not os.path.isdir(top) or entry not in LEVEL:
            continue
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            for number, name in includes(path):
                beside = resolved(root, path, name)
                if beside is not None:
                    if beside == ("tests", entry) or beside[0] == "src":
                        continue
                    faults.append(f"{rel}:{number}: a test of {entry} includes \"{name}\", "
                                  f"a test helper of {beside[1]}; shared helpers go in "
                                  f"tests/support/")
                    continue
                lib = library_of(name)
                if lib is None or lib == entry:
                    continue
                # The tests' include path holds src/ and tests/: a name that
                # is no library header is another library's test helper.
                if not os.path.isfile(os.path.join(root, "src", name)):
                    faults.append(f"{rel}:{number}: a test of {entry} includes \"{name}\", "
                                  f"a test helper of {lib}; shared helpers go in tests/support/")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    faults = []
    check_sources(root, faults)
    check_tests(root, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
