#!/usr/bin/env python3
"""Builds the object-file identification and archive test fixtures.

Objects of several ELF targets (clang), COFF objects, a PE executable, a DLL
and its import library (clang for windows-msvc, lld-link), and archives made
by GNU ar and llvm-ar holding ELF members, a member with a long name and
members of odd size. Beside them the oracle texts:

  FILE.readelf   `readelf -h FILE` of each ELF object
  FILE.objdump   `objdump -f FILE` of each COFF/PE file
  ARCH.artv      `ar tv ARCH` of each archive (member names and sizes)
  ARCH.N.bin     `ar p ARCH` (`ar xN` for repeated names) of the N-th member (from 0, in `ar t` order)

Usage: tools/gen_objfile_fixtures.py [output directory]
(default tests/elf/fixtures/objfile). Needs clang, lld-link, ar, llvm-ar,
readelf, objdump.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "tests", "elf", "fixtures", "objfile")

ELF_TARGETS = [
    ("mips", "mips-unknown-linux-gnu"),
    ("mipsel", "mipsel-unknown-linux-gnu"),
    ("sparc", "sparc-unknown-linux-gnu"),
    ("sparcv9", "sparcv9-unknown-linux-gnu"),
    ("riscv32", "riscv32-unknown-elf"),
    ("riscv64", "riscv64-unknown-elf"),
    ("aarch64", "aarch64-unknown-linux-gnu"),
    ("armbe", "armebv7a-none-eabi"),
    ("hexagon", "hexagon-unknown-elf"),
]

SRC_A = "int counter = 3;\nint add(int a, int b) { return a + b + counter; }\n"
SRC_B = ('static const char msg[] = "odd";\n'
         "const char* hello(void) { return msg; }\n"
         "int mainCRTStartup(void) { return 0; }\n")
CFLAGS = ["-fintegrated-as", "-O1", "-fno-asynchronous-unwind-tables", "-g0"]


def run(cmd, cwd=None, capture=False):
    r = subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.PIPE if capture else None,
                       env=dict(os.environ, LC_ALL="C", TZ="UTC"))
    return r.stdout


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in (("a.c", SRC_A), ("b.c", SRC_B)):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)

        # ELF objects of targets the ELF reader fixtures do not cover.
        for prefix, target in ELF_TARGETS:
            obj = prefix + ".o"
            run(["clang", "--target=" + target] + CFLAGS + ["-c", "a.c", "-o", obj], cwd=tmp)
            save(obj, open(os.path.join(tmp, obj), "rb").read())
            save(obj + ".readelf", run(["readelf", "-h", obj], cwd=tmp, capture=True))

        # COFF objects, a PE executable, a DLL and the DLL's import library.
        run(["clang", "--target=x86_64-pc-windows-msvc"] + CFLAGS + ["-c", "a.c", "-o", "coff_x64.obj"], cwd=tmp)
        run(["clang", "--target=i686-pc-windows-msvc"] + CFLAGS + ["-c", "a.c", "-o", "coff_x86.obj"], cwd=tmp)
        run(["clang", "--target=x86_64-pc-windows-msvc"] + CFLAGS + ["-c", "b.c", "-o", "b.obj"], cwd=tmp)
        run(["lld-link", "/nodefaultlib", "/entry:mainCRTStartup", "/subsystem:console",
             "/out:prog.exe", "coff_x64.obj", "b.obj"], cwd=tmp)
        run(["lld-link", "/dll", "/noentry", "/nodefaultlib", "/export:add", "/out:lib.dll",
             "/implib:lib.lib", "coff_x64.obj"], cwd=tmp)
        for f in ("coff_x64.obj", "coff_x86.obj", "prog.exe", "lib.dll"):
            save(f, open(os.path.join(tmp, f), "rb").read())
            save(f + ".objdump", run(["objdump", "-f", f], cwd=tmp, capture=True))

        # Archive members: ELF objects (one under a long name) and data of
        # odd sizes.
        run(["clang", "--target=x86_64-unknown-linux-gnu"] + CFLAGS + ["-c", "a.c", "-o", "first.o"], cwd=tmp)
        run(["clang", "--target=powerpc-unknown-linux-gnu"] + CFLAGS + ["-c", "a.c",
             "-o", "a_member_with_a_long_name.o"], cwd=tmp)
        with open(os.path.join(tmp, "odd.txt"), "wb") as f:
            f.write(b"odd\n\n")
        with open(os.path.join(tmp, "fifteen_chars.x"), "wb") as f:
            f.write(b"seven!\n")
        members = ["first.o", "odd.txt", "a_member_with_a_long_name.o", "fifteen_chars.x"]
        run(["ar", "rcD", "gnu.a"] + members, cwd=tmp)
        run(["ar", "sD", "gnu.a"], cwd=tmp)
        run(["llvm-ar", "rcsD", "--format=gnu", "llvm.a"] + members, cwd=tmp)
        for archive in ("gnu.a", "llvm.a", "lib.lib"):
            save(archive, open(os.path.join(tmp, archive), "rb").read())
            save(archive + ".artv", run(["ar", "tv", archive], cwd=tmp, capture=True))
            names = run(["ar", "t", archive], cwd=tmp, capture=True).decode().split("\n")
            names = [n for n in names if n]
            for i, n in enumerate(names):
                # Members of the same name are told apart by their count.
                count = names[: i + 1].count(n)
                if names.count(n) == 1:
                    data = run(["ar", "p", archive, n], cwd=tmp, capture=True)
                else:
                    scratch = os.path.join(tmp, "x")
                    os.makedirs(scratch, exist_ok=True)
                    run(["ar", "xN", str(count), os.path.join(tmp, archive), n], cwd=scratch)
                    data = open(os.path.join(scratch, n), "rb").read()
                save("%s.%d.bin" % (archive, i), data)


if __name__ == "__main__":
    main()
