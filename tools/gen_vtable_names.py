#!/usr/bin/env python3
"""Writes the virtual-table names that check the class-name rule of mangle
style 5 against binutils.

Usage: gen_vtable_names.py OUT.txt [LIBRARY.so ...]

Takes every defined "_ZTV" symbol of the given shared libraries (`nm -D
--defined-only`; by default the system libstdc++, whose classes are all
nested in a namespace, and libapt-pkg, which has classes at global scope)
and demangles it with `c++filt`, which answers "vtable for X". Each line is
"mangled<TAB>X<TAB>expected class":
- X without "::" (a class at global scope): the expected class is X, cut
  before its template argument list when it has one;
- X with "::" (a nested class): the rule parses no class, expected "".
The test reads only the committed file; CI does not run this script.
"""
import subprocess
import sys

DEFAULT_LIBRARIES = [
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libapt-pkg.so.6.0",
]


def vtable_symbols(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2].startswith("_ZTV"):
            names.add(fields[2].split("@")[0])
    return sorted(names)


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    libraries = sys.argv[2:] or DEFAULT_LIBRARIES
    rows = []
    for library in libraries:
        names = vtable_symbols(library)
        for name, text in zip(names, demangle(names)):
            prefix = "vtable for "
            if not text.startswith(prefix):
                sys.exit("unexpected c++filt answer for %s: %s" % (name, text))
            cls = text[len(prefix):]
            expected = "" if "::" in cls else cls.split("<")[0]
            rows.append((name, cls, expected, library.rsplit("/", 1)[-1]))
    with open(sys.argv[1], "w") as f:
        f.write("# mangled<TAB>c++filt class<TAB>expected class<TAB>library; "
                "written by tools/gen_vtable_names.py\n")
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
