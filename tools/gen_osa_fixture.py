#!/usr/bin/env python3
"""Writes the OS-awareness fixture: a committed ELF file with the debug
information of the kernel's awareness code stored in its ".osa" section.

Usage: tools/gen_osa_fixture.py [output directory]

objcopy adds the section from tests/symtab/data/dbg/full41.dbg onto
tests/history/fixtures/kavro_64le.elf; readelf -SW gives the section's file
offset, written beside it as kernel.osa-offset (hexadecimal, one line).
"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ELF = os.path.join(ROOT, "tests", "history", "fixtures", "kavro_64le.elf")
DBG = os.path.join(ROOT, "tests", "symtab", "data", "dbg", "full41.dbg")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "symtab", "data", "osa")
    os.makedirs(out, exist_ok=True)
    kernel = os.path.join(out, "kernel.elf")
    shutil.copyfile(ELF, kernel)
    subprocess.run(["objcopy", "--add-section", ".osa=" + DBG, kernel], check=True)
    sections = subprocess.run(["readelf", "-SW", kernel], check=True, capture_output=True,
                              text=True).stdout
    for line in sections.splitlines():
        m = re.search(r"\]\s+\.osa\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m:
            with open(os.path.join(out, "kernel.osa-offset"), "w") as f:
                f.write("0x%s\n" % m.group(1))
            return 0
    sys.stderr.write("no .osa section in readelf's listing\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
