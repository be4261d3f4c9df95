#!/usr/bin/env python3
"""Builds the object file whose symbol names exercise the name display.

Compiles tools/elf_fixtures/symnames.c for a big-endian 32-bit PowerPC
target (clang --target=powerpc-unknown-linux-gnu -c), so its symbol table
holds mangled C++ names and encoded local names as the target tool chain
writes them. Writes tests/elf/fixtures/symnames_ppc32be.o (or the path given).

Usage: tools/gen_symbol_name_fixture.py [output]
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "elf_fixtures", "symnames.c")
DEFAULT_OUT = os.path.join(HERE, "..", "tests", "elf", "fixtures", "symnames_ppc32be.o")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    subprocess.run(["clang", "--target=powerpc-unknown-linux-gnu", "-c", "-O1", "-ffreestanding",
                    "-fno-asynchronous-unwind-tables", "-o", out, SOURCE], check=True)


if __name__ == "__main__":
    main()
